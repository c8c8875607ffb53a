#!/usr/bin/env bash
# Measures what a history export of a 1,000,000-sample range does to the
# polling and the sample logging, before and after the export moved off the
# window's thread, in one run:
#  - the longest gap between two poll requests on the wire (ambrevo-sim's
#    --frame-log) from OK to the dialog's close;
#  - the seconds of that span without a stored sample in data.db;
#  - how long the export took, and whether both CSV files are the same bytes.
# Goal after: longest poll gap <= 300 ms, no second of logging lost.
#
#   bash bench/bench_export_gap.sh [after-build-dir] [before-rev]
#   (defaults: build/release, the commit before the export got its own thread)
#   env: ROWS (default 1000000), WORKBOOK=0 to leave the office out, SIDES="after"
#        to run one side only (default "before after"),
#        BEFORE_BUILD=dir to reuse a configured build of before-rev,
#        DISPLAY_MODE=xvfb to run the window and a visible office on an X server
#        (Xvfb) as a user sees them instead of offscreen with a headless office,
#        XLS_TOOL=path to make the workbook with another build of ambrevo-xls.
#   A small box: run the whole script under `taskset -c 0,1`.
#
# Each side runs the real main window offscreen (bench_export_driver) in a
# copy of the same database against its own simulator. The database is put
# in WAL journal mode first, as the sample store keeps it, so a reader does
# not hold up the store's inserts; both sides get the same file. With the
# office installed, the workbook step runs headless with a private profile,
# as a first export of a session does (a cold office start); with
# DISPLAY_MODE=xvfb the office is visible on the same X server as the window,
# still with a private profile and a cold start.
source "$(dirname "$0")/common.sh"
after_build=$(bench_build "${1:-}")
cd "$bench_root"
root="$bench_root"
# The job's file under its first path and its path in the desktop layer: the oldest commit that added it.
first_threaded="$(git log --diff-filter=A --format=%H -- src/store/QtHistoryExportJob.cpp \
  src/desktop/store/QtHistoryExportJob.cpp | tail -1)"
before_rev="${2:-${first_threaded:+$first_threaded^}}"
[[ -n "$before_rev" ]] || { echo "give the commit to compare with" >&2; exit 2; }
rows="${ROWS:-1000000}"
workbook="${WORKBOOK:-1}"
bench_need_cmd sqlite3 git cmake

start_session export-gap
export XDG_CONFIG_HOME="$work/config"

# --- builds --------------------------------------------------------------------
targets=(bench_export_driver bench_store_gen ambrevo-sim ambrevo-xls)
if [[ ! -f "$after_build/CMakeCache.txt" ]]; then
  cmake -S . -B "$after_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREVO_BUILD_BENCH=ON >/dev/null
fi
cmake -S . -B "$after_build" -DAMBREVO_BUILD_BENCH=ON >/dev/null
cmake --build "$after_build" -j4 --target "${targets[@]}" >/dev/null 2>"$work/build-after.log" ||
  { cat "$work/build-after.log" >&2; exit 1; }

sides="${SIDES:-before after}"
before_build="${BEFORE_BUILD:-$work/before-build}"
if [[ " $sides " == *" before "* ]]; then
  before_src="$work/before-src"
  git worktree add --detach "$before_src" "$before_rev" >/dev/null 2>&1
  cleanup_worktree() { git -C "$root" worktree remove --force "$before_src" >/dev/null 2>&1 || true; }
  # The driver's source is this tree's; it only uses what both trees have.
  mkdir -p "$before_src/bench/ui"
  cp bench/ui/bench_export_driver.cpp "$before_src/bench/ui/"
  grep -q bench_export_driver "$before_src/bench/CMakeLists.txt" ||
    printf '\nif(AMBREVO_BUILD_UI)\n  add_executable(bench_export_driver %s)\n  target_link_libraries(bench_export_driver PRIVATE ambrevo_ui)\nendif()\n' \
      '${CMAKE_CURRENT_SOURCE_DIR}/ui/bench_export_driver.cpp' >>"$before_src/bench/CMakeLists.txt"
  cmake -S "$before_src" -B "$before_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREVO_BUILD_TESTS=OFF \
    -DAMBREVO_BUILD_BENCH=ON >/dev/null
  if ! cmake --build "$before_build" -j4 --target bench_export_driver >/dev/null 2>"$work/build-before.log"; then
    cat "$work/build-before.log" >&2
    cleanup_worktree
    exit 1
  fi
  cleanup_worktree
fi

# --- the database: ROWS samples, one a second, ending two days ago -------------
now="$(date +%s)"
first=$((now - 2 * 86400 - rows))
"$after_build/bench/bench_store_gen" "$work/base.db" "$rows" "$first" >/dev/null
sqlite3 "$work/base.db" 'PRAGMA journal_mode=WAL;' >/dev/null
start_date="$(date -d "@$first" +%F)"
end_date="$(date -d "@$((now - 2 * 86400))" +%F)"
in_range="$(sqlite3 "$work/base.db" "SELECT COUNT(*) FROM NONAME WHERE RealTime BETWEEN \
  $(date -d "$start_date 00:00:00" +%s) AND $(date -d "$end_date 23:59:59" +%s);")"

xls="${XLS_TOOL:-$after_build/src/ambrevo-xls}"
if [[ "$workbook" == 1 && -x "$xls" ]] && command -v soffice >/dev/null; then
  export AMBREVO_XLS="$xls"
  if [[ "${DISPLAY_MODE:-}" == xvfb ]]; then
    office="LibreOffice (visible on Xvfb, cold start)"
  else
    export AMBREVO_XLS_HEADLESS=1
    office="LibreOffice (headless, cold start)"
  fi
else
  export AMBREVO_XLS="$work/no-office" # not executable: the CSV is the result
  office="none (CSV only)"
fi

# run NAME DRIVER: one export; sets gap_ms, lost, longest_store_gap, took_ms, csv.
run() {
  local name="$1" driver="$2" dir="$work/$1"
  mkdir -p "$dir/data"
  cp "$work/base.db" "$dir/data.db"
  export AMBREVO_XLS_PROFILE="$work/profile-$name"
  start_sim "$after_build/sim/ambrevo-sim" "$work/com7" "$work/sim-$name.log" --seed 5 \
    --frame-log "$dir/frames.log"
  local sim_pid="$SIM_PID"
  pids+=("$sim_pid")
  remember_port COM7
  local launch=(env QT_QPA_PLATFORM=offscreen)
  if [[ "${DISPLAY_MODE:-}" == xvfb ]]; then
    launch=(xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb)
  fi
  (cd "$dir" && timeout 900 "${launch[@]}" "$driver" "$start_date" "$end_date" 3000 2000) \
    >"$dir/driver.log" 2>"$dir/driver.err" || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  [[ "$AMBREVO_XLS" == "$xls" ]] && "$xls" --terminate >/dev/null 2>&1 || true
  # click and end stay set for the report
  click="$(awk '$1 == "click" {print $2}' "$dir/driver.log")"
  end="$(awk '$1 == "end" {print $2}' "$dir/driver.log")"
  if [[ -z "$click" || -z "$end" ]]; then
    echo "$name: the export did not run:" >&2
    cat "$dir/driver.log" "$dir/driver.err" >&2
    exit 1
  fi
  took_ms=$((end - click))
  # Poll requests from one before OK to the first after the dialog closed.
  gap_ms="$(awk -v a="$click" -v b="$end" '
    { t = $1 }
    t <= a { prev = t; next }
    { if (prev != "" && t - prev > max) max = t - prev; prev = t; if (t > b) exit }
    END { print max + 0 }' "$dir/frames.log")"
  local s0=$((click / 1000 + 1)) s1=$((end / 1000 - 1))
  local stored=0
  if ((s1 >= s0)); then
    stored="$(sqlite3 "$dir/data.db" "SELECT COUNT(DISTINCT RealTime) FROM NONAME WHERE RealTime BETWEEN $s0 AND $s1;")"
  fi
  lost=$((s1 >= s0 ? s1 - s0 + 1 - stored : 0))
  longest_store_gap="$(sqlite3 "$dir/data.db" "SELECT COALESCE(MAX(d), 0) FROM (SELECT RealTime - LAG(RealTime) \
    OVER (ORDER BY RealTime) AS d FROM NONAME WHERE RealTime BETWEEN $((click / 1000 - 2)) AND $((end / 1000 + 2)));")"
  csv="$(ls "$dir"/data/*.csv 2>/dev/null | head -1 || true)"
  boxes="$(awk '$1 == "box" {sub(/^box /, ""); printf "%s%s", sep, $0; sep = " | "}' "$dir/driver.log")"
}

report() {
  printf '%-7s export %6d ms   longest poll gap %6d ms   seconds without a sample %3d (longest gap between samples %d s)\n' \
    "$1" "$took_ms" "$gap_ms" "$lost" "$longest_store_gap"
  [[ -z "$boxes" ]] || printf '        message: %s\n' "$boxes"
  # When each stage of the progress window began (where the export has one).
  awk -v c="$click" '$1 == "stage" && $3 " " $4 != seen {
      seen = $3 " " $4; t = $2; $1 = ""; $2 = ""; sub(/^  /, ""); printf "        +%5d ms  %s\n", t - c, $0 }
    # The window thread ran nothing for that long (over 60 ms): it shows where a poll waited.
    $1 == "stall" && $2 >= c && $2 <= e + 2000 { printf "        +%5d ms  window thread held %d ms\n", $2 - c, $3 }' \
    e="$end" "$work/$1/driver.log"
}

echo "range:   $start_date .. $end_date 23:59:59, $in_range samples; workbook: $office"
echo "before:  $(git rev-parse --short "$before_rev")   after: working tree"
csvs=()
for side in $sides; do
  if [[ "$side" == before ]]; then run before "$before_build/bench/bench_export_driver"; else run after "$after_build/bench/bench_export_driver"; fi
  report "$side"
  csvs+=("$csv")
done
if ((${#csvs[@]} == 2)); then
  if [[ -n "${csvs[0]}" && -n "${csvs[1]}" ]] && cmp -s "${csvs[0]}" "${csvs[1]}"; then
    echo "CSV:     the same $(stat -c %s "${csvs[1]}") bytes before and after ($(($(wc -l <"${csvs[1]}") - 1)) rows)"
  else
    echo "CSV:     DIFFERENT (or missing): '${csvs[0]}' '${csvs[1]}'"
  fi
fi
echo "goal after: longest poll gap <= 300 ms, 0 seconds without a sample"
