#!/usr/bin/env bash
# Builds everything and runs the dashboard.
#
#   bash scripts/run.sh            against the simulated controller (ambrevo-sim)
#   bash scripts/run.sh --no-sim   against the machine's own serial ports
#
# With the simulator, ambrevo-sim serves a pseudo-terminal that is listed as
# COM7 in a settings file of the demo's own (so the user's remembered port and
# port numbers stay as they are) and remembered as the port to open, so the
# dashboard connects at once. The simulator is stopped when the program exits.
# The program runs in $XDG_DATA_HOME/ambrevo (default ~/.local/share/ambrevo),
# where it keeps data.db and the export folder data/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sim-session.sh

use_sim=1
case "${1:-}" in
  --no-sim) use_sim=0 ;;
  "") ;;
  *) echo "usage: scripts/run.sh [--no-sim]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
bin="$PWD/build/release/src/ambrevo"
sim_bin="$PWD/build/release/sim/ambrevo-sim"

data_home="${XDG_DATA_HOME:-$HOME/.local/share}/ambrevo"
mkdir -p "$data_home"

if [[ $use_sim -eq 0 ]]; then
  cd "$data_home"
  exec "$bin"
fi

# The demo's own settings: the simulator's port map and the remembered port.
export XDG_CONFIG_HOME="$data_home/demo-config"
run_dir="$(mktemp -d "${TMPDIR:-/tmp}/ambrevo-run.XXXXXX")"
link="$run_dir/com7"

sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_sim "$sim_bin" "$link" "$run_dir/sim.log" || exit 1
sim_pid="$SIM_PID"
remember_port COM7

cd "$data_home"
"$bin"
