#!/bin/sh
# Fails when a file includes across the layers: the core includes no Qt and nothing from desktop/ or
# headless/; headless/ includes no Qt and nothing from desktop/; desktop/ includes nothing from
# headless/. Every include of a project header names its layer, so a grep of the includes finds all.
# Usage: check_layers.sh <src folder>
src=${1:-$(dirname "$0")}
cd "$src" || exit 2
bad=$(
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]*|Qt[A-Za-z]*/[^">]*)[">]|^[[:space:]]*#[[:space:]]*include[[:space:]]*"(desktop|headless)/' \
    --include='*.h' --include='*.cpp' core | sed 's/$/   <- the core includes Qt or another layer/'
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]*|Qt[A-Za-z]*/[^">]*)[">]|^[[:space:]]*#[[:space:]]*include[[:space:]]*"desktop/' \
    --include='*.h' --include='*.cpp' headless | sed 's/$/   <- the headless layer includes Qt or the desktop layer/'
  grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"headless/' \
    --include='*.h' --include='*.cpp' desktop | sed 's/$/   <- the desktop layer includes the headless layer/'
)
if [ -n "$bad" ]; then
  printf '%s\n' "$bad" >&2
  exit 1
fi
exit 0
