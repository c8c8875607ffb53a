#!/usr/bin/env bash
# Measures reconnecting after the device goes away, against the simulated controller:
#  1. CYCLES times (default 100): the simulator is stopped (its device node disappears) and, after
#     0.6-1.6 s, started again on another pseudo-terminal behind the same COM7; the time from the
#     device being there to "Connected" in the status bar, and the rows stored while it was away
#     (bench_reconnect_driver, the real window offscreen);
#  2. the program's CPU share while the device is away, beside the share while it is connected
#     (the real program offscreen, read from /proc over SECONDS each, default 20).
# Goals: connected again within 2 s every time, 0 stale rows, no more CPU while away than idle.
#   bash bench/bench_reconnect.sh [build-dir] [cycles] [seconds]   (default: build/release 100 20)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sim-session.sh
build="${1:-build/release}"
cycles="${2:-100}"
seconds="${3:-20}"
bin="$(realpath "$build/src/ambrevo")"
driver="$(realpath "$build/bench/bench_reconnect_driver")"
sim_bin="$(realpath "$build/sim/ambrevo-sim")"
hz="$(getconf CLK_TCK)"

start_session reconnect
export XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME/ambrevo" "$work/cycles" "$work/idle"
remember_port COM7

# --- 1. Cycles --------------------------------------------------------------
echo "== $cycles cycles of pulling and re-creating the device"
(cd "$work/cycles" && "$driver" "$sim_bin" "$work/com7" "$cycles") | tee "$work/cycles.log" | grep -v '^cycle '
cycles_ok=${PIPESTATUS[0]}

# --- 2. CPU while away and while connected ------------------------------------
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now_ns() { date +%s%N; }
# cpu_share PID: prints the CPU share of one core over $seconds.
cpu_share() {
  local t0 c0 c1 t1
  t0="$(now_ns)"; c0="$(cpu_ticks "$1")"
  sleep "$seconds"
  c1="$(cpu_ticks "$1")"; t1="$(now_ns)"
  awk -v c="$((c1 - c0))" -v hz="$hz" -v ns="$((t1 - t0))" 'BEGIN {printf "%.3f %% of one core (%d ticks at %d/s)", 100 * (c / hz) / (ns / 1e9), c, hz}'
}
start_sim "$sim_bin" "$work/com7" "$work/sim.log" --seed 5
sim_pid=$SIM_PID
pids+=("$sim_pid")
(cd "$work/idle" && exec "$bin") &
app=$!
pids+=($app)
sleep 3
connected="$(cpu_share "$app")"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sleep 2 # the loss is noticed at once; what is measured is the waiting
away="$(cpu_share "$app")"
wakeups="$(awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}' /proc/"$app"/task/*/status)"
echo "CPU connected:     $connected"
echo "CPU device away:   $away"
echo "(voluntary context switches of all its threads so far: $wakeups)"
kill "$app"
wait "$app" 2>/dev/null || true
exit "$cycles_ok"
