#!/bin/sh
# Checks the logger's unit with systemd's own checker; skipped (77) where systemd-analyze is missing.
# The checker reports many mistakes (an unknown key, a bad value) only as a message, with status 0:
# any message about the unit fails the check too. The man page it names is checked in the package
# (tests/package/install_test.sh), not here, where it is not installed.
# Then its hardening: an exposure of at most 2.0 of 10 in systemd's own review (the threshold is
# given in tenths), where this systemd-analyze can review a unit file offline.
unit="$1"
command -v systemd-analyze >/dev/null 2>&1 || exit 77
out=$(systemd-analyze verify --man=no "$unit" 2>&1)
rc=$?
if [ $rc -ne 0 ] || printf '%s\n' "$out" | grep -q "$(basename "$unit")"; then
    printf '%s\n' "$out"
    exit 1
fi
if systemd-analyze security --help 2>/dev/null | grep -q -- '--threshold'; then
    if ! out=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1); then
        printf '%s\n' "$out"
        echo "verify_unit: the unit's exposure is above 2.0" >&2
        exit 1
    fi
    printf '%s\n' "$out" | tail -n 1
fi
exit 0
