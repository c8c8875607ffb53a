#!/usr/bin/env bash
# Measures the dashboard against the simulated controller:
#  1. CPU share of one core and peak resident memory over a steady run
#     (offscreen, default 60 s), read from /proc;
#  2. time from start to the first shown window, under Xvfb (median of 5).
# Goals: <= 0.5 % of one core, <= 80 MB peak RSS, <= 0.5 s to the first window.
#   bash bench/bench_dashboard.sh [build-dir] [seconds]   (default: build/release 60)
source "$(dirname "$0")/common.sh"
build=$(bench_build "${1:-}")
cd "$bench_root"
seconds="${2:-60}"
bin="$build/src/ambrevo"
sim_bin="$build/sim/ambrevo-sim"
bench_need "$bin" "$sim_bin"
hz="$(getconf CLK_TCK)"

start_session bench

export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/data"
start_sim "$sim_bin" "$work/com7" "$work/sim.log" --seed 5
pids+=("$SIM_PID")
remember_port COM7

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now_ns() { date +%s%N; }

# --- 1. CPU and memory, offscreen --------------------------------------------
(cd "$work/data" && QT_QPA_PLATFORM=offscreen exec "$bin") &
app=$!
pids+=($app)
sleep 3 # start-up and first connection are not part of the steady state
t0="$(now_ns)"
c0="$(cpu_ticks "$app")"
sleep "$seconds"
c1="$(cpu_ticks "$app")"
t1="$(now_ns)"
hwm_kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$app/status")"
rss_kb="$(awk '/^VmRSS:/ {print $2}' "/proc/$app/status")"
kill "$app"
wait "$app" 2>/dev/null || true
rows="$(sqlite3 "$work/data/data.db" 'SELECT COUNT(*) FROM NONAME' 2>/dev/null || echo '?')"

cpu_pct="$(awk -v c="$((c1 - c0))" -v hz="$hz" -v ns="$((t1 - t0))" 'BEGIN {printf "%.3f", 100 * (c / hz) / (ns / 1e9)}')"
echo "steady run:        ${seconds} s offscreen against ambrevo-sim (${rows} samples stored)"
echo "CPU share:         ${cpu_pct} % of one core   (goal <= 0.5 %; clock ticks: $((c1 - c0)) at ${hz}/s)"
echo "peak RSS:          $((hwm_kb / 1024)) MB (VmHWM ${hwm_kb} kB; RSS at the end ${rss_kb} kB)   (goal <= 80 MB)"

# --- 2. Time to the first shown window, under Xvfb ------------------------------
if ! command -v Xvfb >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "first window:      skipped (Xvfb or xwininfo missing)"
  exit 0
fi
display=":$((150 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

times=()
for run in 1 2 3 4 5; do
  start="$(now_ns)"
  (cd "$work/data" && exec "$bin") &
  app=$!
  shown=""
  for _ in $(seq 1000); do
    if shown_main_window >/dev/null; then
      shown="$(now_ns)"
      break
    fi
    sleep 0.005
  done
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  [[ -n "$shown" ]] || { echo "first window: run $run never showed a window" >&2; exit 1; }
  times+=("$(((shown - start) / 1000000))")
done
sorted="$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')"
median="$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)"
echo "first window:      median ${median} ms of 5 runs (${sorted}ms; goal <= 500 ms)"
