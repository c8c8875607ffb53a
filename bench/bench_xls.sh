#!/usr/bin/env bash
# Times the whole history export of 60,000 rows - the CSV from data.db, then
# the formatted workbook made by ambrevo-xls in LibreOffice Calc - against
# LibreOffice's own `soffice --headless --convert-to xls` of the same CSV, in
# one run, and prints the ratios. Ours does more work: it formats the sheet
# (number formats, bold centred header, widths, row height, frozen pane) and,
# outside this headless measurement, shows the workbook.
#
#   bench/bench_xls.sh [build-dir] [work-dir]
#   env: RUNS (default 3)
#
# Both sides run headless with private profiles made once beforehand. "cold"
# starts a fresh office for our export, as the first export of a session does;
# "warm" reuses the office an earlier export left running, as every later one
# does. soffice --convert-to starts its own office every time.
source "$(dirname "$0")/common.sh"
build=$(bench_build "${1:-}")
work=${2:-${TMPDIR:-/tmp}/ambrevo-bench-xls}
runs=${RUNS:-3}
gen=$build/bench/bench_store_gen
exp=$build/bench/bench_store_export
xls=$build/src/ambrevo-xls
bench_need "$gen" "$exp" "$xls"
bench_need_cmd soffice sqlite3

rm -rf "$work"
mkdir -p "$work/data" "$work/conv"
ours_profile=$work/profile-ours
theirs_profile=$work/profile-convert
cleanup() { "$xls" --profile "$ours_profile" --terminate >/dev/null 2>&1 || true; }
trap cleanup EXIT

db=$work/bench-60k.db
"$gen" "$db" 60000 >/dev/null
start=$(sqlite3 "$db" "SELECT min(RealTime) FROM NONAME;")
end=$(sqlite3 "$db" "SELECT max(RealTime) FROM NONAME;")
csv=$work/data/export.csv

export_ours() {
  "$exp" "$db" "$start" "$end" "$csv" >/dev/null
  "$xls" --headless --profile "$ours_profile" --csv "$csv" --rows 60001
}
convert_theirs() {
  soffice -env:UserInstallation="file://$theirs_profile" --headless --convert-to xls \
    --outdir "$work/conv" "$work/same.csv" >/dev/null 2>&1
}

# Make both profiles (the first start of a profile is slower) and the CSV.
export_ours
cleanup
cp "$csv" "$work/same.csv"
convert_theirs
[[ -s $work/conv/same.xls && -s $work/data/export.xls ]] || { echo "no workbook was made" >&2; exit 1; }

ns() { date +%s%N; }
cold=(); warm=(); theirs=()
for ((i = 0; i < runs; i++)); do
  cleanup
  t0=$(ns); export_ours;    t1=$(ns); cold+=($(( (t1 - t0) / 1000000 )))
  t0=$(ns); export_ours;    t1=$(ns); warm+=($(( (t1 - t0) / 1000000 )))
  t0=$(ns); convert_theirs; t1=$(ns); theirs+=($(( (t1 - t0) / 1000000 )))
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
c=$(median "${cold[@]}"); w=$(median "${warm[@]}"); t=$(median "${theirs[@]}")
echo "rows 60000, runs $runs (medians)"
echo "ours, office started:   ${c} ms   (CSV + workbook)"
echo "ours, office reused:    ${w} ms"
echo "soffice --convert-to:   ${t} ms   (same CSV to .xls, no formatting)"
awk -v c="$c" -v w="$w" -v t="$t" 'BEGIN { printf "ratio cold %.2f, warm %.2f (ours / convert-to)\n", c / t, w / t }'
