#!/usr/bin/env bash
# A fleet on one machine: N simulated controllers, N loggers publishing to one mosquitto broker on a
# free loopback port, and one subscriber on ambrevo/+/state. Prints the state messages delivered
# against the rows the loggers stored in the same window, and the CPU share of one core per logger.
#   bash bench/bench_fleet_mqtt.sh [build-dir] [N] [seconds]   (default: build/release 200 60)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sim-session.sh
build="${1:-build/release}"
n="${2:-200}"
seconds="${3:-60}"
cli_bin="$(realpath "$build/cli/ambrevo-cli")"
sim_bin="$(realpath "$build/sim/ambrevo-sim")"

start_session bench-fleet-mqtt

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf 'user %s\npersistence false\nlistener %s 127.0.0.1\nallow_anonymous true\nmax_connections -1\n' \
  "$(id -un)" "$port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.err" &
pids+=($!)
sleep 0.5

loggers=()
for i in $(seq "$n"); do
  d="$work/c$i"
  mkdir -p "$d/run"
  export XDG_CONFIG_HOME="$d/config"
  start_sim "$sim_bin" "$d/com7" "$d/sim.log" --seed "$i"
  pids+=("$SIM_PID")
  (cd "$d" && XDG_RUNTIME_DIR="$d/run" exec "$cli_bin" log --port COM7 --db "$d/data.db" \
    --mqtt "mqtt://127.0.0.1:$port" --device-id "pole$i" 2>"$d/log.err") &
  loggers+=($!)
  pids+=($!)
done

sleep 5 # start-up and first connections are not part of the steady state
# Rows and messages are compared for the same whole seconds [a, b): each state message carries its
# sample's second, each row its RealTime.
rows() { local s=0 d; for d in "$work"/c*/; do
  s=$((s + $(sqlite3 "$d/data.db" "SELECT COUNT(*) FROM NONAME WHERE RealTime >= $1 AND RealTime < $2"))); done; echo "$s"; }
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {print s + 0}'; }
total_cpu() { local s=0 p; for p in "${loggers[@]}"; do s=$((s + $(cpu_ns "$p"))); done; echo "$s"; }

mosquitto_sub -h 127.0.0.1 -p "$port" -t 'ambrevo/+/state' >"$work/states" &
sub=$!
pids+=($sub)
a=$(($(date +%s) + 2))
b=$((a + seconds))
sleep $((a - $(date +%s)))
c0="$(total_cpu)"; t0="$(date +%s%N)"
sleep $((b - $(date +%s)))
c1="$(total_cpu)"; t1="$(date +%s%N)"
sleep 2 # the last second's messages on their way, the last rows committed
kill "$sub"
delivered="$(python3 -c '
import json, sys, datetime
a, b = int(sys.argv[1]), int(sys.argv[2])
n = 0
for line in open(sys.argv[3]):
    t = datetime.datetime.fromisoformat(json.loads(line)["time"]).timestamp()
    n += a <= t < b
print(n)' "$a" "$b" "$work/states")"
echo "fleet: $n controllers and loggers, one broker, ${seconds} s"
echo "rows stored for those seconds: $(rows "$a" "$b"); state messages delivered for them: $delivered"
awk -v c=$((c1 - c0)) -v ns=$((t1 - t0)) -v n="$n" \
  'BEGIN {printf "CPU per logger: %.3f %% of one core (mean over %d)\n", 100 * c / ns / n, n}'
