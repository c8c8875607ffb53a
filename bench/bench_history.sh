#!/usr/bin/env bash
# The history chart and the night report on a year of one-second samples
# (31.5 million rows, made once by bench_store_gen into the work folder):
#   - the summary build for that existing year (one-off) and the cost per
#     stored sample of keeping the summaries afterwards;
#   - the chart of the whole year, request to finished picture (goal <= 0.5 s),
#     beside a plain GROUP BY over the raw rows in the sqlite3 tool;
#   - one wheel zoom step (goal <= 100 ms);
#   - the night report of 365 nights (goal <= 2 s), in-process and through ambrevo-cli;
#   - the lamp's counters and the battery's figures over the year, in-process and through ambrevo-cli.
#
#   bench/bench_history.sh [build-dir] [work-dir]      (release preset: build/release)
source "$(dirname "$0")/common.sh"
build=$(bench_build "${1:-}")
work=${2:-${TMPDIR:-/tmp}/ambrevo-bench-history}
gen=$build/bench/bench_store_gen
hist=$build/bench/bench_history
chart=$build/bench/bench_history_chart
cli=$build/cli/ambrevo-cli
bench_need "$gen" "$hist" "$chart" "$cli"
bench_need_cmd sqlite3
mkdir -p "$work"
start=1735689600 # 2025-01-01 00:00:00 UTC
year=$work/year.db
export TZ=UTC
if [[ ! -s $year ]]; then
  echo "making the one-year database (once)..."
  "$gen" "$year" 31536000 "$start"
fi
echo "database: $(du -h "$year" | cut -f1), $(sqlite3 "$year" 'SELECT count(*) FROM NONAME') rows"

if [[ $(sqlite3 "$year" "SELECT count(*) FROM sqlite_master WHERE name='NONAME_SUMMARY_STATE'") == 0 ]]; then
  "$hist" build "$year"
else
  echo "summary build: already done in $year (delete the file to measure it again)"
fi
"$hist" insert-cost "$year" 20000

"$hist" chart "$year" 1216
QT_QPA_PLATFORM=offscreen "$chart" "$year"
# The same picture's numbers from the raw rows: min, max and mean of the four
# series in 1216 columns, as one GROUP BY.
span=31536000
t0=$(date +%s%N)
sqlite3 "$year" "SELECT (RealTime-$start)*1216/$span AS c,
  min(vbat),max(vbat),avg(vbat), min(vbat*isolar),max(vbat*isolar),avg(vbat*isolar),
  min(vbat*iwind),max(vbat*iwind),avg(vbat*iwind), min(vbat*iout),max(vbat*iout),avg(vbat*iout)
  FROM NONAME GROUP BY c;" >/dev/null
t1=$(date +%s%N)
echo "plain GROUP BY over the raw rows (sqlite3 tool): $(( (t1 - t0) / 1000000 )) ms"

"$hist" nights "$year" 2025-01-01 2025-12-31
t0=$(date +%s%N)
n=$("$cli" report --db "$year" --from 2025-01-01 --to 2025-12-31 --json | grep -c '"date"' || true)
t1=$(date +%s%N)
echo "ambrevo-cli report --json, $n nights: $(( (t1 - t0) / 1000000 )) ms (whole process)"

"$hist" counters "$year"
t0=$(date +%s%N)
"$cli" counters --db "$year" --json >/dev/null
t1=$(date +%s%N)
echo "ambrevo-cli counters --json: $(( (t1 - t0) / 1000000 )) ms (whole process)"
