#!/usr/bin/env bash
# Measures the dashboard against the simulated controller:
#  1. CPU share of one core and peak resident memory over a steady run
#     (offscreen, default 60 s), read from /proc;
#  2. time from start to the first shown window, under Xvfb (median of 5).
# Goals: <= 0.5 % of one core, <= 80 MB peak RSS, <= 0.5 s to the first window.
#   bash bench/bench_dashboard.sh [build-dir] [seconds] [other-build-dir]
#   (default: build/release 60)
# With a second build folder (say, a worktree of an earlier commit built in
# release) both are measured in the same run and printed side by side: the two
# steady runs go at the same time, each against its own simulator, and the
# first-window runs alternate, so the machine's load weighs on both alike.
source "$(dirname "$0")/common.sh"
builds=("$(bench_build "${1:-}")")
[[ -n ${3:-} ]] && builds+=("$(bench_build "$3")")
cd "$bench_root"
seconds="${2:-60}"
for build in "${builds[@]}"; do
  bench_need "$build/src/ambrevo" "$build/sim/ambrevo-sim"
done
hz="$(getconf CLK_TCK)"
n="${#builds[@]}"

start_session bench

# Each build has its own settings, data folder and simulator: config$i names
# COM7 as the link sim$i/com7 serves.
for i in "${!builds[@]}"; do
  export XDG_CONFIG_HOME="$work/config$i"
  mkdir -p "$work/data$i"
  start_sim "${builds[$i]}/sim/ambrevo-sim" "$work/com7-$i" "$work/sim$i.log" --seed 5
  pids+=("$SIM_PID")
  remember_port COM7
done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now_ns() { date +%s%N; }
# side_by_side A B: the values of the builds in one line, in the order of the builds.
side_by_side() {
  if ((n == 1)); then echo "$1"; else printf '%-22s %s' "[1] $1" "[2] $2"; fi
}

# --- 1. CPU and memory, offscreen --------------------------------------------
apps=()
for i in "${!builds[@]}"; do
  (cd "$work/data$i" && XDG_CONFIG_HOME="$work/config$i" QT_QPA_PLATFORM=offscreen exec "${builds[$i]}/src/ambrevo") &
  apps+=($!)
  pids+=($!)
done
sleep 3 # start-up and first connection are not part of the steady state
c0=() c1=()
t0="$(now_ns)"
for app in "${apps[@]}"; do c0+=("$(cpu_ticks "$app")"); done
sleep "$seconds"
for app in "${apps[@]}"; do c1+=("$(cpu_ticks "$app")"); done
t1="$(now_ns)"
cpu=() ticks=() peak=() rss=() rows=()
for i in "${!builds[@]}"; do
  app="${apps[$i]}"
  hwm_kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$app/status")"
  rss_kb="$(awk '/^VmRSS:/ {print $2}' "/proc/$app/status")"
  kill "$app"
  wait "$app" 2>/dev/null || true
  rows+=("$(sqlite3 "$work/data$i/data.db" 'SELECT COUNT(*) FROM NONAME' 2>/dev/null || echo '?')")
  ticks+=("$((c1[i] - c0[i]))")
  cpu+=("$(awk -v c="${ticks[$i]}" -v hz="$hz" -v ns="$((t1 - t0))" 'BEGIN {printf "%.3f %%", 100 * (c / hz) / (ns / 1e9)}')")
  peak+=("$((hwm_kb / 1024)) MB")
  rss+=("VmHWM ${hwm_kb} kB; RSS at the end ${rss_kb} kB")
done

if ((n == 1)); then
  echo "steady run:        ${seconds} s offscreen against ambrevo-sim (${rows[0]} samples stored)"
  echo "CPU share:         ${cpu[0]} of one core   (goal <= 0.5 %; clock ticks: ${ticks[0]} at ${hz}/s)"
  echo "peak RSS:          ${peak[0]} (${rss[0]})   (goal <= 80 MB)"
else
  echo "builds:            [1] ${builds[0]}"
  echo "                   [2] ${builds[1]}"
  echo "steady run:        ${seconds} s offscreen, both at once, each against its own ambrevo-sim" \
    "(${rows[0]} and ${rows[1]} samples stored)"
  echo "CPU share:         $(side_by_side "${cpu[0]}" "${cpu[1]}")   of one core" \
    "(goal <= 0.5 %; clock ticks: ${ticks[0]} and ${ticks[1]} at ${hz}/s)"
  echo "peak RSS:          $(side_by_side "${peak[0]}" "${peak[1]}")   (goal <= 80 MB)"
fi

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

times=() # run r of build i at r * n + i
for run in 1 2 3 4 5; do
  for i in "${!builds[@]}"; do
    start="$(now_ns)"
    (cd "$work/data$i" && XDG_CONFIG_HOME="$work/config$i" exec "${builds[$i]}/src/ambrevo") &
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
    [[ -n "$shown" ]] || { echo "first window: run $run of build $((i + 1)) never showed a window" >&2; exit 1; }
    times+=("$(((shown - start) / 1000000))")
  done
done
for i in "${!builds[@]}"; do
  mine="$(for ((k = i; k < ${#times[@]}; k += n)); do echo "${times[$k]}"; done | sort -n)"
  sorted="$(echo "$mine" | tr '\n' ' ')"
  median="$(echo "$mine" | sed -n 3p)"
  label=""
  ((n == 1)) || label="[$((i + 1))] "
  echo "first window:      ${label}median ${median} ms of 5 runs (${sorted}ms; goal <= 500 ms)"
done
