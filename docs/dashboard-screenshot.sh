#!/usr/bin/env bash
# Takes docs/dashboard.png: the dashboard running under Xvfb against the
# simulated controller for a while, so the charts have a curve.
#   bash docs/dashboard-screenshot.sh [build-dir] [seconds]   (default: build/release 90)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
seconds="${2:-90}"
bin="$(realpath "$build/src/ambrevo")"
sim_bin="$(realpath "$build/sim/ambrevo-sim")"
out="$PWD/docs/dashboard.png"

work="$(mktemp -d "${TMPDIR:-/tmp}/ambrevo-shot.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/ambrevo" "$work/data"
# A sunny, breezy afternoon, sped up so the curves move.
"$sim_bin" --link "$work/com7" --map COM7 --seed 5 --start 13:00 --speed 30 </dev/null >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -e "$work/com7" ]] && break; sleep 0.05; done
printf '[General]\nLastCOMM_num=COM7\n' >>"$XDG_CONFIG_HOME/ambrevo/ambrevo.conf"

(cd "$work/data" && exec "$bin") &
pids+=($!)
sleep "$seconds"
win=""
for id in $(xwininfo -root -tree | awk '/"Ambrevo"/ {print $1}'); do
  if xwininfo -id "$id" | grep -q IsViewable; then win="$id"; break; fi
done
[[ -n "$win" ]] || { echo "no Ambrevo window" >&2; exit 1; }
import -window "$win" "$out"
echo "wrote $out"
