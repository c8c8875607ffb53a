#!/usr/bin/env bash
# System calls per stored second: N seconds stored into a fresh data.db the
# program's way (WAL, synchronous=FULL, one transaction a second) and the old
# way (one autocommit INSERT a second in rollback-journal mode), each under
# `strace -f -c`. Prints the calls per stored second that touch the disk's
# durability and the file set (fsync/fdatasync, open, unlink) and all calls.
#
#   bench/bench_store_syscalls.sh [build-dir] [seconds]
source "$(dirname "$0")/common.sh"
build=$(bench_build "${1:-}")
n=${2:-1000}
tool=$build/bench/bench_store_insert
bench_need "$tool"
bench_need_cmd strace
start_session syscalls

count() { # label args... -> one line of per-second figures
  local label=$1; shift
  rm -f "$work"/data.db*
  # A first run makes the file and its table; the measured run only appends.
  "$tool" "$work/data.db" 1 "$@" >/dev/null
  local start end
  start=$(date +%s.%N)
  strace -f -c -o "$work/strace.txt" "$tool" "$work/data.db" "$n" "$@"
  end=$(date +%s.%N)
  awk -v n="$n" -v label="$label" -v secs="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" '
    $NF ~ /^(fsync|fdatasync)$/ { sync += $4 }
    $NF ~ /^(open|openat)$/ { open += $4 }
    $NF ~ /^(unlink|unlinkat)$/ { unlink += $4 }
    $NF == "total" { total = $4 }
    END { printf "%-11s per second: %.2f fsync/fdatasync, %.2f open, %.2f unlink, %.1f calls in all; %.2f ms wall (under strace)\n",
                 label, sync / n, open / n, unlink / n, total / n, secs * 1000 / n }' "$work/strace.txt"
}
count autocommit --autocommit
count recorder
