#!/usr/bin/env bash
# Times the history export of 60,000 rows against the sqlite3 command-line
# tool running the same row query into a CSV file, in one run, and prints the
# ratio (goal: <= 1.5). Both are timed as whole processes, warm cache,
# alternating, median of RUNS.
#
#   bench/bench_store_export_vs_sqlite3.sh [build-dir] [work-dir]
#   env: RUNS (default 7), DB (an existing data.db to use instead of a generated one)
source "$(dirname "$0")/common.sh"
build=$(bench_build "${1:-}")
work=${2:-${TMPDIR:-/tmp}/ambrevo-bench}
runs=${RUNS:-7}
gen=$build/bench/bench_store_gen
exp=$build/bench/bench_store_export
bench_need "$gen" "$exp"
bench_need_cmd sqlite3
mkdir -p "$work"

db=${DB:-$work/bench-200k.db}
if [[ ! -s $db ]]; then
  "$gen" "$db" 200000 >/dev/null
fi
first=$(sqlite3 "$db" "SELECT min(RealTime) FROM NONAME;")
start=$((first + 10000))
end=$((start + 59999))
rows=$(sqlite3 "$db" "SELECT count(*) FROM NONAME WHERE RealTime BETWEEN $start AND $end;")
query=$("$exp" --query "$start" "$end")

ns() { date +%s%N; }
ours=() ; theirs=()
run_ours()   { "$exp" "$db" "$start" "$end" "$work/ours.csv" >/dev/null; }
run_theirs() { sqlite3 -csv "$db" "$query" > "$work/sqlite3.csv"; }
run_ours; run_theirs # warm the page cache and the binaries
for ((i = 0; i < runs; i++)); do
  t0=$(ns); run_ours;   t1=$(ns); ours+=($(( (t1 - t0) / 1000 )))
  t0=$(ns); run_theirs; t1=$(ns); theirs+=($(( (t1 - t0) / 1000 )))
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
echo "rows in range:        $rows ($(($(wc -l < "$work/ours.csv") - 1)) exported, $(wc -l < "$work/sqlite3.csv") from sqlite3)"
echo "ambrevo export:       $(awk -v u="$mo" 'BEGIN{printf "%.1f", u/1000}') ms (median of $runs)"
echo "sqlite3 -csv query:   $(awk -v u="$mt" 'BEGIN{printf "%.1f", u/1000}') ms (median of $runs)"
awk -v a="$mo" -v b="$mt" 'BEGIN{r=a/b; printf "ratio export/sqlite3: %.2f (goal <= 1.5): %s\n", r, (r <= 1.5 ? "met" : "NOT met")}'
