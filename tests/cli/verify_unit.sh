#!/bin/sh
# Checks the logger's unit with systemd's own checker; skipped (77) where systemd-analyze is missing.
# The checker reports many mistakes (an unknown key, a bad value) only as a message, with status 0:
# any message about the unit fails the check too.
unit="$1"
command -v systemd-analyze >/dev/null 2>&1 || exit 77
out=$(systemd-analyze verify "$unit" 2>&1)
rc=$?
if [ $rc -ne 0 ] || printf '%s\n' "$out" | grep -q "$(basename "$unit")"; then
    printf '%s\n' "$out"
    exit 1
fi
exit 0
