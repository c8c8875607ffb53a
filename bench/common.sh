# Sourced first by every benchmark script:
#
#   source "$(dirname "$0")/common.sh"
#   build=$(bench_build "${1:-}")        # the build folder: the argument, else the release preset's
#   bench_need "$build/bench/bench_store_gen" ...
#   start_session NAME                    # a temporary folder $work, removed on exit with $pids stopped
#   start_sim "$build/sim/ambrevo-sim" "$work/com7" "$work/sim.log" --seed 5
#
# Strict mode for the script that sources it; the session and simulator
# helpers are the ones the demo run and the screenshot script use.
set -euo pipefail

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../scripts/sim-session.sh
source "$bench_root/scripts/sim-session.sh"

# bench_build [DIR]: DIR as an absolute path, else the release preset's build folder
# (cmake --preset release && cmake --build --preset release builds every benchmark).
bench_build() {
  realpath -m "${1:-$bench_root/build/release}"
}

# bench_need FILE...: each must be an executable of the build; exits 2 otherwise.
bench_need() {
  local f
  for f in "$@"; do
    [[ -x $f ]] || { echo "missing $f: build the release preset (cmake --build --preset release)" >&2; exit 2; }
  done
}

# bench_need_cmd NAME...: each must be a command on PATH; exits 2 otherwise.
bench_need_cmd() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null || { echo "$c not found" >&2; exit 2; }
  done
}
