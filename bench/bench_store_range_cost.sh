#!/usr/bin/env bash
# Range cost against database size: the same one-hour export from a database
# of one year at one row a second (31.5 million rows) and from one of a day.
# With the RealTime index the cost follows the range, not the table: goal
# <= 2x. Times are measured inside the export tool (median of REPEAT exports,
# warm cache), plus the first export after opening, and printed as a ratio.
#
#   bench/bench_store_range_cost.sh [build-dir] [work-dir]
#   env: REPEAT (default 21). The one-year database is generated once into
#   the work folder (about a minute, 1.5 GB) and reused afterwards.
source "$(dirname "$0")/common.sh"
build=$(bench_build "${1:-}")
work=${2:-${TMPDIR:-/tmp}/ambrevo-bench}
repeat=${REPEAT:-21}
gen=$build/bench/bench_store_gen
exp=$build/bench/bench_store_export
bench_need "$gen" "$exp"
mkdir -p "$work"
start=1735689600 # 2025-01-01 00:00:00 UTC
year=$work/year.db day=$work/day.db
[[ -s $year ]] || "$gen" "$year" 31536000 "$start"
[[ -s $day ]] || "$gen" "$day" 86400 "$start"

# One hour around noon: in the middle of the year, and of the day.
ys=$((start + 182 * 86400 + 12 * 3600)); ds=$((start + 12 * 3600))
measure() { # db from -> "rows step min median first"
  local first; first=$("$exp" "$1" "$2" $(($2 + 3599)) "$work/hour.csv" 1 | awk '{print $6}')
  "$exp" "$1" "$2" $(($2 + 3599)) "$work/hour.csv" "$repeat" | awk -v f="$first" '{print $2, $4, $6, $8, f}'
}
read -r yrows ystep ymin ymed yfirst < <(measure "$year" "$ys")
read -r drows dstep dmin dmed dfirst < <(measure "$day" "$ds")
echo "one-year db: $(du -h "$year" | cut -f1), one-day db: $(du -h "$day" | cut -f1)"
echo "one hour from the one-year db: $yrows rows, median $ymed ms, min $ymin ms, first $yfirst ms"
echo "one hour from the one-day db:  $drows rows, median $dmed ms, min $dmin ms, first $dfirst ms"
awk -v a="$ymed" -v b="$dmed" 'BEGIN{r=a/b; printf "ratio year/day: %.2f (goal <= 2): %s\n", r, (r <= 2 ? "met" : "NOT met")}'
