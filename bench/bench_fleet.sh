#!/usr/bin/env bash
# A fleet on one machine: N simulated controllers and N loggers publishing to one mosquitto broker and
# forwarding their rows to one VictoriaMetrics, both on free loopback ports, and one subscriber on
# ambrevo/+/state. Over a window of the given seconds it prints
#   - the state messages delivered against the rows the loggers stored for the same whole seconds;
#   - the latency from the controller's answer to the subscriber, p50 / p99 / max: each message's
#     "answer_time" (when its logger read the answer whose values it carries) to the instant the
#     subscriber read it, all on one clock. A sample is made from an answer the moment it is read (the
#     first whole live block of a new second), so the answer's age at the sample is nil and the figure
#     is storing the row (the message goes out once the row is committed), the hand-over to the MQTT
#     thread, the broker and the delivery;
#   - the CPU share of one core per logger (mean over the N loggers).
# Then it stops the simulators (no new rows), waits up to 60 s for every forwarder to reach the newest
# row of its data.db, has VictoriaMetrics flush, and compares the rows it holds per device (the raw
# samples of ambrevo_battery_voltage_v) with COUNT(*) of each whole data.db.
#   bash bench/bench_fleet.sh [build-dir] [N] [seconds]   (default: build/release 200 60)
# BROKER_NODELAY=1 sets mosquitto's set_tcp_nodelay: without it the broker's writes to the one
# subscriber that takes the whole fleet's messages wait for Nagle's algorithm, which is most of the
# latency at N = 200.
source "$(dirname "$0")/common.sh"
build=$(bench_build "${1:-}")
n="${2:-200}"
seconds="${3:-60}"
cli_bin="$build/cli/ambrevo-cli"
sim_bin="$build/sim/ambrevo-sim"
bench_need "$cli_bin" "$sim_bin"
bench_need_cmd mosquitto mosquitto_sub victoria-metrics sqlite3 curl stdbuf python3

start_session bench-fleet

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# wait_http URL: up to 20 s for a 2xx answer.
wait_http() {
  local _
  for _ in $(seq 200); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

port="$(free_port)"
printf 'user %s\npersistence false\nlistener %s 127.0.0.1\nallow_anonymous true\nmax_connections -1\n' \
  "$(id -un)" "$port" >"$work/mosquitto.conf"
[[ ${BROKER_NODELAY:-0} == 1 ]] && echo 'set_tcp_nodelay true' >>"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.err" &
pids+=($!)
for _ in $(seq 100); do
  (echo >/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.05
done

vm_port="$(free_port)"
vm="http://127.0.0.1:$vm_port"
victoria-metrics -storageDataPath="$work/vm" -httpListenAddr="127.0.0.1:$vm_port" -loggerLevel=ERROR \
  -retentionPeriod=100y >"$work/vm.log" 2>&1 &
pids+=($!)
wait_http "$vm/health"

sims=()
loggers=()
for i in $(seq "$n"); do
  d="$work/c$i"
  mkdir -p "$d/run"
  export XDG_CONFIG_HOME="$d/config"
  start_sim "$sim_bin" "$d/com7" "$d/sim.log" --seed "$i"
  sims+=("$SIM_PID")
  pids+=("$SIM_PID")
  (cd "$d" && XDG_RUNTIME_DIR="$d/run" exec "$cli_bin" log --port COM7 --db "$d/data.db" \
    --mqtt "mqtt://127.0.0.1:$port" --vm-url "$vm" --device-id "pole$i" 2>"$d/log.err") &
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

# The subscriber stamps each line with its own clock the moment it reads it (mosquitto_sub line-buffered).
cat >"$work/stamp.py" <<'EOF'
import signal, subprocess, sys, time
sub = subprocess.Popen(["stdbuf", "-oL"] + sys.argv[2:], stdout=subprocess.PIPE)
out = open(sys.argv[1], "w")
def stop(*_):
    sub.terminate()
    sub.wait(5)
    out.close()
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
for line in sub.stdout:
    out.write("%.6f %s" % (time.time(), line.decode()))
EOF
python3 "$work/stamp.py" "$work/states" mosquitto_sub -h 127.0.0.1 -p "$port" -v -t 'ambrevo/+/state' &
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
wait "$sub" 2>/dev/null || true

nodelay=""
[[ ${BROKER_NODELAY:-0} == 1 ]] && nodelay=" (set_tcp_nodelay)"
echo "fleet: $n controllers and loggers, one broker$nodelay, one VictoriaMetrics, ${seconds} s"
stored="$(rows "$a" "$b")"
python3 - "$a" "$b" "$work/states" "$stored" <<'EOF'
import datetime, json, sys
a, b, stored = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[4])
delivered, latencies = 0, []
for line in open(sys.argv[3]):
    stamp, topic, payload = line.split(" ", 2)
    state = json.loads(payload)
    t = datetime.datetime.fromisoformat(state["time"]).timestamp()
    if not a <= t < b:
        continue
    delivered += 1
    answered = datetime.datetime.fromisoformat(state["answer_time"]).timestamp()
    latencies.append((float(stamp) - answered) * 1000)
print("rows stored for those seconds: %d; state messages delivered for them: %d" % (stored, delivered))
if latencies:
    latencies.sort()
    pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
    print("answer to subscriber: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%d messages)"
          % (pick(0.50), pick(0.99), latencies[-1], len(latencies)))
EOF
awk -v c=$((c1 - c0)) -v ns=$((t1 - t0)) -v n="$n" \
  'BEGIN {printf "CPU per logger: %.3f %% of one core (mean over %d)\n", 100 * c / ns / n, n}'

# No new rows from here on: each data.db is final once its logger has stored what it held.
for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; done
sleep 2
python3 - "$work" "$n" "$vm" <<'EOF'
import json, sqlite3, sys, time, urllib.parse, urllib.request
work, n, vm = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def db_state(i):
    c = sqlite3.connect("file:%s/c%d/data.db?mode=ro" % (work, i), uri=True, timeout=10)
    rows, newest = c.execute("SELECT COUNT(*), COALESCE(MAX(rowid), 0) FROM NONAME").fetchone()
    try:
        cursor = c.execute("SELECT COALESCE(MAX(last_rowid), 0) FROM forward_cursor").fetchone()[0]
    except sqlite3.OperationalError: # no forward_cursor yet: nothing accepted so far
        cursor = 0
    c.close()
    return rows, newest, cursor
deadline = time.time() + 60
while True:
    states = {i: db_state(i) for i in range(1, n + 1)}
    behind = [i for i, (_, newest, cursor) in states.items() if cursor < newest]
    if not behind or time.time() >= deadline:
        break
    time.sleep(1)
if behind:
    print("forwarders still behind after 60 s: %s" % ", ".join("pole%d" % i for i in behind))
urllib.request.urlopen(vm + "/internal/force_flush", timeout=30).read()
query = urllib.parse.urlencode({"match[]": "ambrevo_battery_voltage_v"})
in_vm = {}
with urllib.request.urlopen(vm + "/api/v1/export?" + query, timeout=60) as answer:
    for line in answer:
        series = json.loads(line)
        device = series["metric"].get("device", "")
        in_vm[device] = in_vm.get(device, 0) + len(series["timestamps"])
db_rows = {"pole%d" % i: states[i][0] for i in states}
print("rows in VictoriaMetrics: %d; rows in the %d databases: %d" % (sum(in_vm.values()), n, sum(db_rows.values())))
differ = sorted(d for d in set(db_rows) | set(in_vm) if db_rows.get(d, 0) != in_vm.get(d, 0))
if differ:
    print("differ: " + ", ".join("%s (%d in VictoriaMetrics, %d stored)" % (d, in_vm.get(d, 0), db_rows.get(d, 0)) for d in differ))
else:
    print("per device: equal")
EOF
