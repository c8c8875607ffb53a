#!/bin/sh
# Usage: version_test.sh VERSION PROGRAM...
# Every program answers --version with "<its name> VERSION" and exit 0, also
# with no display at all (package checks and scripts run it that way).
version="$1"; shift
status=0
for exe in "$@"; do
  name="$(basename "$exe")"
  got="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --version 2>&1)" || {
    echo "$name --version failed: $got"; status=1; continue; }
  if [ "$got" != "$name $version" ]; then
    echo "$name --version said '$got', expected '$name $version'"; status=1
  fi
done
exit $status
