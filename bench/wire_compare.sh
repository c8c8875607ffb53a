#!/usr/bin/env bash
# Does a change alter what the programs send to the controller? Runs the desktop program (offscreen) and
# `ambrevo-cli log` of two builds, BEFORE and AFTER, all four at the same time for the same seconds, each
# against its own simulator (the AFTER build's ambrevo-sim for all four, as only it may have --wire-log;
# the same --seed, so every controller starts from the same day), and compares, program by program:
#  - the request frames, byte for byte and in order (the simulator's --wire-log, lines "> "). Each log
#    starts at the program's first request, as its simulator serves nobody else; the runs start and stop
#    a few milliseconds apart, so one may hold a request or two more at its end than the other: the
#    frames common to both (the shorter log's count) must be the same bytes in the same order, and the
#    counts may differ by at most END_SLACK (default 2). Also listed: each distinct frame with its count.
#  - the poll cadence (the simulator's --frame-log): median, 99th percentile and longest gap between two
#    requests, for information: timing is never byte-identical, and a change of cadence shows here.
# The answers are not compared: they carry the plant's live values, which move with the moment each
# request arrives. What a program sends back depends on the answers only through their content, and
# both builds get answers from the same seeded plant.
# Exit status: 0 identical, 1 different (the first differing frame is shown), 2 missing builds or tools.
#   bash bench/wire_compare.sh BEFORE-BUILD AFTER-BUILD [seconds]   (default 60)
# e.g. a build of an earlier commit in a worktree of its own:
#   git worktree add /tmp/base <commit> && (cd /tmp/base && cmake --preset default &&
#     cmake --build --preset default --target ambrevo ambrevo-cli)
#   bash bench/wire_compare.sh /tmp/base/build/default build/default 60
source "$(dirname "$0")/common.sh"
[[ $# -ge 2 ]] || { sed -n '2,/^source/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
before=$(bench_build "$1")
after=$(bench_build "$2")
seconds="${3:-60}"
end_slack="${END_SLACK:-2}"
cd "$bench_root"
sim_bin="$after/sim/ambrevo-sim"
bench_need "$sim_bin" "$before/src/ambrevo" "$before/cli/ambrevo-cli" "$after/src/ambrevo" "$after/cli/ambrevo-cli"
bench_need_cmd python3
"$sim_bin" --help | grep -q -- --wire-log || { echo "$sim_bin has no --wire-log: give a newer AFTER build" >&2; exit 2; }

start_session wire-compare

runs=(before-desktop after-desktop before-logger after-logger)
# Every program in a folder of its own: its settings (COM7 is its simulator), its data.db, its socket.
for run in "${runs[@]}"; do
  dir="$work/$run"
  export XDG_CONFIG_HOME="$dir/config"
  mkdir -p "$dir/data" "$dir/run"
  start_sim "$sim_bin" "$dir/com7" "$dir/sim.log" --seed 5 --wire-log "$dir/wire.log" --frame-log "$dir/frames.log"
  pids+=("$SIM_PID")
  remember_port COM7 # the desktop program's start-up choice; the logger is given --port
done

# Started back to back and stopped with one signal, so both builds see the same load for the same time.
declare -A prog
for run in "${runs[@]}"; do
  dir="$work/$run"
  build="$before"
  [[ $run == after-* ]] && build="$after"
  if [[ $run == *-desktop ]]; then
    (cd "$dir/data" && XDG_CONFIG_HOME="$dir/config" QT_QPA_PLATFORM=offscreen exec "$build/src/ambrevo" \
      2>"$dir/err") &
  else
    (cd "$dir/data" && XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" \
      exec "$build/cli/ambrevo-cli" log --port COM7 2>"$dir/err") &
  fi
  prog[$run]=$!
  pids+=($!)
done
sleep "$seconds"
for run in "${runs[@]}"; do
  kill -0 "${prog[$run]}" 2>/dev/null || { echo "$run stopped before the end of the run:" >&2; cat "$work/$run/err" >&2; exit 1; }
done
kill -TERM "${prog[@]}"
for run in "${runs[@]}"; do wait "${prog[$run]}" 2>/dev/null || true; done

echo "wire comparison: ${seconds} s, each program against its own ambrevo-sim --seed 5 (from $sim_bin)"
echo "  before: $before"
echo "  after:  $after"
python3 - "$work" "$end_slack" <<'EOF'
import collections, statistics, sys

work, slack = sys.argv[1], int(sys.argv[2])

def requests(run):
    with open(f"{work}/{run}/wire.log") as f:
        return [line[2:].strip() for line in f if line.startswith("> ")]

def gaps(run):
    with open(f"{work}/{run}/frames.log") as f:
        times = [int(line) for line in f if line.strip()]
    return [b - a for a, b in zip(times, times[1:])]

def cadence(g):
    if not g:
        return "no gaps"
    s = sorted(g)
    p99 = s[min(len(s) - 1, int(0.99 * len(s)))]
    return f"median {statistics.median(s):.0f} ms, p99 {p99} ms, longest {s[-1]} ms"

identical = True
for program in ("desktop", "logger"):
    b, a = requests(f"before-{program}"), requests(f"after-{program}")
    common = min(len(b), len(a))
    first_diff = next((i for i in range(common) if b[i] != a[i]), None)
    ok = common > 0 and first_diff is None and abs(len(b) - len(a)) <= slack
    identical &= ok
    name = "ambrevo (offscreen)" if program == "desktop" else "ambrevo-cli log"
    print(f"\n{name}: request frames {'IDENTICAL' if ok else 'DIFFERENT'}")
    print(f"  requests: before {len(b)}, after {len(a)}; the first {common} compared byte for byte", end="")
    if first_diff is None:
        print(": all the same")
    else:
        print(f": frame {first_diff + 1} differs")
        for i in range(max(0, first_diff - 2), min(common, first_diff + 3)):
            print(f"    {i + 1:6d}  before {b[i]}\n            after  {a[i]}")
    if abs(len(b) - len(a)) > slack:
        print(f"  the counts differ by {abs(len(b) - len(a))}, more than the {slack} a run's ends explain")
    if common == 0:
        print("  no requests: did the program open its port? see its log")
    counts_b, counts_a = collections.Counter(b), collections.Counter(a)
    order = list(dict.fromkeys(b + a))  # distinct frames in the order they were first sent
    print("  distinct frames (first sent order):   before   after")
    for frame in order:
        print(f"    {frame:<34} {counts_b[frame]:6d}  {counts_a[frame]:6d}")
    print(f"  poll cadence before: {cadence(gaps(f'before-{program}'))}")
    print(f"  poll cadence after:  {cadence(gaps(f'after-{program}'))}")

print(f"\nverdict: the wire traffic (request frames) of both programs is {'IDENTICAL' if identical else 'DIFFERENT'}")
sys.exit(0 if identical else 1)
EOF
