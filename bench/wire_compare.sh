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
#    With ASK=1, half way through the run `ambrevo-cli params get` of each build asks its logger for the
#    settings (through the logger's control socket), so the settings reads are compared too, and so are
#    the two printed settings. Where such a read falls among the live reads depends on the moment it
#    was asked: when the frames differ only there, they count as identical if every frame but the
#    live read is the same in the same order and the live reads' counts are within END_SLACK (said so).
#  - the poll cadence (the simulator's --frame-log): mean, median, 99th percentile, longest and shortest
#    gap between two requests. Timing is never byte-identical: the mean gaps (the polling rate) must
#    agree within 5 % (at least 5 ms). The other figures follow the machine's load and are printed for
#    reading; a median more than 5 % apart is pointed out but not counted: the desktop program queues
#    its poll every 200 ms and writes it at the next tick of its 100 ms pacing timer, so its gaps fall
#    in two groups (about 140 and 240 ms) whose mix follows the two timers' phase, and moves the median.
# The answers are not compared (the wire log holds them, lines "< "): they carry the plant's live
# values, which move with the moment each request arrives. Both builds are answered by the same seeded
# plant, so what they send in return is compared on equal terms.
# Exit status: 0 identical, 1 different (the first differing frame is shown), 2 missing builds or tools.
#   [ASK=1] [END_SLACK=2] bash bench/wire_compare.sh BEFORE-BUILD AFTER-BUILD [seconds]   (default 60)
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
ask="${ASK:-0}"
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
if [[ $ask == 1 ]]; then
  sleep $((seconds / 2))
  askers=()
  for side in before after; do
    dir="$work/$side-logger"
    build="$before"
    [[ $side == after ]] && build="$after"
    (cd "$dir/data" && XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" \
      exec "$build/cli/ambrevo-cli" params get --port COM7 >"$dir/asked.out" 2>&1) &
    askers+=($!)
  done
  sleep $((seconds - seconds / 2))
  for a in "${askers[@]}"; do wait "$a" || echo "params get exited with status $? (see the settings below)"; done
else
  sleep "$seconds"
fi
for run in "${runs[@]}"; do
  kill -0 "${prog[$run]}" 2>/dev/null || { echo "$run stopped before the end of the run:" >&2; cat "$work/$run/err" >&2; exit 1; }
done
kill -TERM "${prog[@]}"
for run in "${runs[@]}"; do wait "${prog[$run]}" 2>/dev/null || true; done

echo "wire comparison: ${seconds} s, each program against its own ambrevo-sim --seed 5 (from $sim_bin)"
echo "  before: $before"
echo "  after:  $after"
python3 - "$work" "$end_slack" "$ask" <<'EOF'
import collections, statistics, sys

work, slack, ask = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
LIVE_READ = "A5 03 0A 03 "  # a read of block 10, the live block

def requests(run):
    with open(f"{work}/{run}/wire.log") as f:
        return [line[2:].strip() for line in f if line.startswith("> ")]

def gaps(run):
    with open(f"{work}/{run}/frames.log") as f:
        times = [int(line) for line in f if line.strip()]
    return [b - a for a, b in zip(times, times[1:])]

def mean(g):
    return statistics.fmean(g) if g else 0

def median(g):
    return statistics.median(g) if g else 0

def near(x, y):
    return abs(x - y) <= max(5, 0.05 * y)

def cadence(g):
    if not g:
        return "no gaps"
    s = sorted(g)
    p99 = s[min(len(s) - 1, int(0.99 * len(s)))]
    return f"mean {mean(s):.1f} ms, median {statistics.median(s):.0f} ms, p99 {p99} ms, longest {s[-1]} ms, shortest {s[0]} ms"

identical = True
for program in ("desktop", "logger"):
    b, a = requests(f"before-{program}"), requests(f"after-{program}")
    common = min(len(b), len(a))
    first_diff = next((i for i in range(common) if b[i] != a[i]), None)
    ok = common > 0 and first_diff is None and abs(len(b) - len(a)) <= slack
    # Asked reads may fall between other live reads in the two runs: the same frames in the same
    # order once the live reads are set aside, and as many live reads, is the same traffic.
    others_b = [f for f in b if not f.startswith(LIVE_READ)]
    others_a = [f for f in a if not f.startswith(LIVE_READ)]
    shifted = (not ok and ask and others_b and others_b == others_a
               and abs((len(b) - len(others_b)) - (len(a) - len(others_a))) <= slack)
    identical &= ok or shifted
    name = "ambrevo (offscreen)" if program == "desktop" else "ambrevo-cli log"
    verdict = "IDENTICAL" if ok else ("IDENTICAL apart from where the asked reads fall among the live reads"
                                      if shifted else "DIFFERENT")
    print(f"\n{name}: request frames {verdict}")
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
    gb, ga = gaps(f"before-{program}"), gaps(f"after-{program}")
    print(f"  poll cadence before: {cadence(gb)}")
    print(f"  poll cadence after:  {cadence(ga)}")
    # The polling rate is the program's; the tail of the gaps is the machine's load.
    same_pace = bool(gb and ga) and near(mean(ga), mean(gb))
    identical &= same_pace
    if not same_pace:
        print("  poll cadence DIFFERENT: the mean gaps are more than 5 % apart")
    elif not near(median(ga), median(gb)):
        print("  note: the median gaps are more than 5 % apart (the mix of short and long gaps moved)")
    if ask and program == "logger":
        said = [open(f"{work}/{side}-logger/asked.out").read() for side in ("before", "after")]
        same = said[0] == said[1] and said[0].strip() != ""
        identical &= same
        print(f"  params get through the logger: {'the same text' if same else 'DIFFERENT'} "
              f"({len(said[0].splitlines())} and {len(said[1].splitlines())} lines)")
        if not same:
            print("  before:\n" + said[0] + "  after:\n" + said[1])

print(f"\nverdict: the wire traffic of both programs (request frames and polling rate) is "
      f"{'IDENTICAL' if identical else 'DIFFERENT'}")
sys.exit(0 if identical else 1)
EOF
