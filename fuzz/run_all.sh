#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while from its seeds (fuzz/corpus/<target>/) with its
# dictionary (fuzz/dict/<target>.dict). A finding (a crash, an AddressSanitizer or
# UndefinedBehaviorSanitizer report, a failed check, a hang or runaway memory) makes libFuzzer exit
# non-zero: this script then prints its report, keeps the input in <build>/findings/ and fails.
# Where clang is not installed it says so and succeeds: the fuzz build needs clang's libFuzzer.
#
# Usage: fuzz/run_all.sh [SECONDS [TARGET...]]   (default: 30 s each, every fuzz_<name>.cpp)
#   AMBREVO_FUZZ_BUILD   build folder (default build/fuzz)
#   AMBREVO_FUZZ_JOBS    targets run side by side, and build jobs (default: the CPUs this may use)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
build="${AMBREVO_FUZZ_BUILD:-build/fuzz}"
jobs="${AMBREVO_FUZZ_JOBS:-$(nproc)}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ is not installed; the fuzz targets are skipped"
    exit 0
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 with debug lines, as libFuzzer advises: several times the inputs per second of -O0, asserts kept.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O1 -g" \
    -DAMBREVO_FUZZ=ON -DAMBREVO_BUILD_UI=OFF -DAMBREVO_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target fuzz_all -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in fuzz/fuzz_*.cpp; do
        name="$(basename "$src" .cpp)"
        targets+=("${name#fuzz_}")
    done
fi

findings="$build/findings"
mkdir -p "$findings"
# One target: its own working corpus (new inputs go there, the seeds stay as they are) and log.
run_one() {
    local t="$1"
    local corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                -artifact_prefix="$findings/$t-")
    if [ -f "fuzz/dict/$t.dict" ]; then
        args+=(-dict="fuzz/dict/$t.dict")
    fi
    "$build/fuzz/fuzz_$t" "${args[@]}" "$corpus" "fuzz/corpus/$t" >"$findings/$t.log" 2>&1
}

failed=()
pids=()
names=()
# Waits for the oldest running target and reports it.
reap() {
    local pid="${pids[0]}" t="${names[0]}"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
    if wait "$pid"; then
        local runs
        runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$findings/$t.log" | grep -o '[0-9]*$' || true)"
        echo "fuzz_$t: no finding in ${seconds} s (${runs:-?} inputs)"
    else
        echo "fuzz_$t: FINDING (input kept in $findings/$t-*)"
        grep -v -E '^#[0-9]+|^INFO:|^\s*$' "$findings/$t.log" | tail -n 40
        failed+=("$t")
    fi
}
for t in "${targets[@]}"; do
    if [ ! -x "$build/fuzz/fuzz_$t" ]; then
        echo "fuzz: no target fuzz_$t" >&2
        exit 2
    fi
    run_one "$t" &
    pids+=("$!")
    names+=("$t")
    if [ ${#pids[@]} -ge "$jobs" ]; then
        reap
    fi
done
while [ ${#pids[@]} -gt 0 ]; do
    reap
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
