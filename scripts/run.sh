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
mkdir -p "$XDG_CONFIG_HOME/ambrevo"
conf="$XDG_CONFIG_HOME/ambrevo/ambrevo.conf"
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

"$sim_bin" --link "$link" --map COM7 </dev/null >"$run_dir/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -e "$link" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$run_dir/sim.log" >&2; exit 1; }
  sleep 0.05
done
[[ -e "$link" ]] || { echo "run: the simulator did not come up" >&2; exit 1; }

# Remember COM7, so the start-up choice takes it even where the machine has a
# lower-named port of its own.
if grep -q '^LastCOMM_num=' "$conf" 2>/dev/null; then
  sed -i 's/^LastCOMM_num=.*/LastCOMM_num=COM7/' "$conf"
elif grep -q '^\[General\]' "$conf" 2>/dev/null; then
  sed -i 's/^\[General\]$/[General]\nLastCOMM_num=COM7/' "$conf"
else
  printf '[General]\nLastCOMM_num=COM7\n' >>"$conf"
fi

cd "$data_home"
"$bin"
