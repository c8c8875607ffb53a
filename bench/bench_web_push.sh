#!/usr/bin/env bash
# The logger with its web dashboard and 10 live pages connected, beside the logger alone, in the same
# run and for the same time, each against its own simulated controller:
#  - CPU share of one core (scheduler run time of every thread) and peak resident memory, from /proc;
#  - the polling cadence at the wire (each simulator's --frame-log: mean and 99th-percentile gap) and
#    the rows stored per second: the dashboard must leave both unchanged;
#  - sample to client: each of the 10 clients (a Server-Sent Events reader in Python, outside the
#    logger) takes its arrival time minus the answer_ms the event carries (the instant the controller's
#    answer came in): median, 99th percentile and worst over every event of every client.
# Goals: sample to client <= 1 s at p99; cadence and rows a second as the logger alone.
#   bash bench/bench_web_push.sh [build-dir] [seconds] [clients]   (default: build/release 60 10)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sim-session.sh
build="${1:-build/release}"
seconds="${2:-60}"
clients="${3:-10}"
cli_bin="$(realpath "$build/cli/ambrevo-cli")"
sim_bin="$(realpath "$build/sim/ambrevo-sim")"
for f in "$cli_bin" "$sim_bin"; do [[ -x $f ]] || { echo "missing $f" >&2; exit 2; }; done
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 2; }

start_session bench-web-push
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

for who in alone web; do
  export XDG_CONFIG_HOME="$work/$who/config"
  mkdir -p "$work/$who/data" "$work/$who/run"
  start_sim "$sim_bin" "$work/$who/com7" "$work/$who/sim.log" --seed 5 --frame-log "$work/$who/frames.log"
  pids+=("$SIM_PID")
done
(cd "$work/alone/data" && XDG_CONFIG_HOME="$work/alone/config" XDG_RUNTIME_DIR="$work/alone/run" \
  exec "$cli_bin" log --port COM7 2>"$work/alone/log.err") &
alone=$!
pids+=($alone)
(cd "$work/web/data" && XDG_CONFIG_HOME="$work/web/config" XDG_RUNTIME_DIR="$work/web/run" \
  exec "$cli_bin" log --port COM7 --http "127.0.0.1:$port" 2>"$work/web/log.err") &
web=$!
pids+=($web)
for _ in $(seq 100); do
  grep -q "web dashboard at" "$work/web/log.err" 2>/dev/null && break
  sleep 0.1
done
grep -q "web dashboard at" "$work/web/log.err" || { cat "$work/web/log.err" >&2; exit 1; }

# One live page: reads the event stream and writes, per reading, arrival ms minus answer_ms.
cat >"$work/client.py" <<'PY'
import http.client, json, sys, time
port, seconds, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
c.request("GET", "/api/live/stream")
r = c.getresponse()
end = time.time() + seconds
event = None
first = True  # the stream opens with the latest reading, taken before the client came: not counted
with open(out, "w") as f:
    while time.time() < end:
        line = r.fp.readline()
        if not line:
            break
        line = line.decode().rstrip("\n")
        if line.startswith("event: "):
            event = line[7:]
        elif line.startswith("data: ") and event == "reading":
            now = time.time() * 1000
            if first:
                first = False
                continue
            d = json.loads(line[6:])
            f.write("%.1f\n" % (now - d["answer_ms"]))
            f.flush()
PY
sleep 3 # start-up and first connection are not part of the steady state
for i in $(seq "$clients"); do
  python3 "$work/client.py" "$port" "$((seconds + 1))" "$work/web/client$i.txt" &
  pids+=($!)
done

cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {print s}'; }
now_ns() { date +%s%N; }
rows() { sqlite3 "$1" "SELECT COUNT(*) FROM NONAME" 2>/dev/null || echo 0; }
t0="$(now_ns)"
a0="$(cpu_ns "$alone")"; w0="$(cpu_ns "$web")"
ra0="$(rows "$work/alone/data/data.db")"; rw0="$(rows "$work/web/data/data.db")"
fa0="$(wc -l <"$work/alone/frames.log")"; fw0="$(wc -l <"$work/web/frames.log")"
sleep "$seconds"
a1="$(cpu_ns "$alone")"; w1="$(cpu_ns "$web")"
ra1="$(rows "$work/alone/data/data.db")"; rw1="$(rows "$work/web/data/data.db")"
t1="$(now_ns)"
hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
a_hwm="$(hwm "$alone")"; w_hwm="$(hwm "$web")"
connected="$(ls "$work"/web/client*.txt 2>/dev/null | wc -l)"
kill -TERM "$alone" "$web"
wait "$alone" "$web" 2>/dev/null || true

pct() { awk -v c="$1" -v ns="$((t1 - t0))" 'BEGIN {printf "%.3f", 100 * c / ns}'; }
mb() { echo "$(($1 / 1024)).$((($1 % 1024) * 10 / 1024)) MB"; }
# Gaps between the requests of the measured window (the frame log's lines after the start marks).
cadence() {
  tail -n +"$(($2 + 1))" "$1" | awk 'NR > 1 {print $1 - prev} {prev = $1}' | sort -n |
    awk '{g[NR] = $1; s += $1} END {k = int(NR * 0.99); if (k < 1) k = 1; if (NR) printf "mean %.1f ms, p99 %.0f ms, longest %.0f ms", s / NR, g[k], g[NR]; else print "no frames"}'
}
secs=$(awk -v ns="$((t1 - t0))" 'BEGIN {printf "%.1f", ns / 1e9}')
echo "steady run: ${secs} s, each logger against its own ambrevo-sim; ${connected} live clients on the dashboard"
printf '%-34s %-14s %-10s %-14s %s\n' "" "CPU % of core" "peak RSS" "rows / second" "poll gaps at the wire"
printf '%-34s %-14s %-10s %-14s %s\n' "ambrevo-cli log" "$(pct $((a1 - a0)))" "$(mb "$a_hwm")" \
  "$(awk -v r=$((ra1 - ra0)) -v s="$secs" 'BEGIN {printf "%.2f", r / s}')" "$(cadence "$work/alone/frames.log" "$fa0")"
printf '%-34s %-14s %-10s %-14s %s\n' "ambrevo-cli log --http, $clients clients" "$(pct $((w1 - w0)))" "$(mb "$w_hwm")" \
  "$(awk -v r=$((rw1 - rw0)) -v s="$secs" 'BEGIN {printf "%.2f", r / s}')" "$(cadence "$work/web/frames.log" "$fw0")"
[[ -z "${KEEP:-}" ]] || cat "$work"/web/client*.txt >"$KEEP"
cat "$work"/web/client*.txt | sort -n | awk '{v[NR] = $1} END {
  if (!NR) { print "sample to client: no events"; exit }
  k = int(NR * 0.99); if (k < 1) k = 1; m = int((NR + 1) / 2)
  printf "sample to client over %d events: median %.0f ms, p99 %.0f ms, worst %.0f ms (goal: p99 <= 1000 ms)\n",
    NR, v[m], v[k], v[NR] }'
