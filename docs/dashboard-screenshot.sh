#!/usr/bin/env bash
# Takes docs/dashboard.png: the dashboard running under Xvfb against the
# simulated controller for a while, so the charts have a curve.
#   bash docs/dashboard-screenshot.sh [build-dir] [seconds]   (default: build/release 90)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sim-session.sh
build="${1:-build/release}"
seconds="${2:-90}"
bin="$(realpath "$build/src/ambrevo")"
sim_bin="$(realpath "$build/sim/ambrevo-sim")"
out="$PWD/docs/dashboard.png"

start_session shot

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/data"
# A sunny, breezy afternoon, sped up so the curves move.
start_sim "$sim_bin" "$work/com7" "$work/sim.log" --seed 5 --start 13:00 --speed 30
pids+=("$SIM_PID")
remember_port COM7

(cd "$work/data" && exec "$bin") &
pids+=($!)
sleep "$seconds"
win="$(shown_main_window)" || { echo "no Ambrevo window" >&2; exit 1; }
import -window "$win" "$out"
echo "wrote $out"
