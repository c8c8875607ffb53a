#!/usr/bin/env bash
# The headless logger beside the dashboard, in the same run and for the same time, each against its
# own simulated controller: CPU share of one core and peak resident memory, read from /proc.
# The dashboard runs offscreen. Goal for the logger: <= 0.1 % of one core and <= 15 MB.
# A third simulator serves logger_floor (bench/reference), the least any program spends on the same
# polls and commits on this machine: what is left above it is the logger's own.
#   bash bench/bench_logger.sh [build-dir] [seconds]   (default: build/release 60)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sim-session.sh
build="${1:-build/release}"
seconds="${2:-60}"
cli_bin="$(realpath "$build/cli/ambrevo-cli")"
app_bin="$(realpath "$build/src/ambrevo")"
floor_bin="$(realpath "$build/bench/logger_floor")"
sim_bin="$(realpath "$build/sim/ambrevo-sim")"
hz="$(getconf CLK_TCK)"

start_session bench-logger

# Two simulators, each COM7 in its own settings folder: one for the logger, one for the dashboard.
for who in floor logger desktop; do
  export XDG_CONFIG_HOME="$work/$who/config"
  mkdir -p "$work/$who/data"
  start_sim "$sim_bin" "$work/$who/com7" "$work/$who/sim.log" --seed 5
  pids+=("$SIM_PID")
done
remember_port COM7 # the dashboard's settings (the last XDG_CONFIG_HOME set)

mkdir -p "$work/logger/run"
(cd "$work/logger/data" && XDG_CONFIG_HOME="$work/logger/config" XDG_RUNTIME_DIR="$work/logger/run" \
  exec "$cli_bin" log --port COM7 2>"$work/logger/log.err") &
logger=$!
pids+=($logger)
(cd "$work/desktop/data" && XDG_CONFIG_HOME="$work/desktop/config" QT_QPA_PLATFORM=offscreen exec "$app_bin" 2>"$work/desktop/app.err") &
app=$!
pids+=($app)
(cd "$work/floor/data" && exec "$floor_bin" "$work/floor/com7" data.db 2>"$work/floor/floor.err") &
floor=$!
pids+=($floor)

# CPU time in ns of every thread (the per-thread run time of the scheduler, finer than clock ticks),
# and user + system clock ticks of the whole process as a cross-check.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {print s}'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now_ns() { date +%s%N; }

sleep 3 # start-up and first connection are not part of the steady state
t0="$(now_ns)"
l0="$(cpu_ns "$logger")"; lt0="$(cpu_ticks "$logger")"
a0="$(cpu_ns "$app")"; at0="$(cpu_ticks "$app")"
f0="$(cpu_ns "$floor")"; ft0="$(cpu_ticks "$floor")"
sleep "$seconds"
l1="$(cpu_ns "$logger")"; lt1="$(cpu_ticks "$logger")"
a1="$(cpu_ns "$app")"; at1="$(cpu_ticks "$app")"
f1="$(cpu_ns "$floor")"; ft1="$(cpu_ticks "$floor")"
t1="$(now_ns)"
hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
l_hwm="$(hwm "$logger")"
a_hwm="$(hwm "$app")"
f_hwm="$(hwm "$floor")"
kill -TERM "$logger" "$app" "$floor"
status=0
wait "$logger" || status=$?
wait "$app" 2>/dev/null || true
rows() { sqlite3 "$1" "SELECT COUNT(*) FROM ${2:-NONAME}" 2>/dev/null || echo '?'; }

pct() { awk -v c="$1" -v ns="$((t1 - t0))" 'BEGIN {printf "%.3f", 100 * c / ns}'; }
pct_ticks() { awk -v c="$1" -v hz="$hz" -v ns="$((t1 - t0))" 'BEGIN {printf "%.3f", 100 * (c / hz) / (ns / 1e9)}'; }
echo "steady run: ${seconds} s, each against its own ambrevo-sim"
printf '%-22s %-14s %-16s %-10s %s\n' "" "CPU % of core" "(clock ticks)" "peak RSS" "rows stored"
printf '%-22s %-14s %-16s %-10s %s\n' "ambrevo-cli log" "$(pct $((l1 - l0)))" "($(pct_ticks $((lt1 - lt0))))" \
  "$((l_hwm / 1024)).$(((l_hwm % 1024) * 10 / 1024)) MB" "$(rows "$work/logger/data/data.db")"
printf '%-22s %-14s %-16s %-10s %s\n' "ambrevo (offscreen)" "$(pct $((a1 - a0)))" "($(pct_ticks $((at1 - at0))))" \
  "$((a_hwm / 1024)).$(((a_hwm % 1024) * 10 / 1024)) MB" "$(rows "$work/desktop/data/data.db")"
printf '%-22s %-14s %-16s %-10s %s\n' "logger_floor" "$(pct $((f1 - f0)))" "($(pct_ticks $((ft1 - ft0))))" \
  "$((f_hwm / 1024)).$(((f_hwm % 1024) * 10 / 1024)) MB" "$(rows "$work/floor/data/data.db" floor)"
echo "goal for the logger: <= 0.1 % of one core, <= 15 MB; it exited with status $status on SIGTERM"
