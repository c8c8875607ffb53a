#!/usr/bin/env bash
# Takes docs/web-{live,history,nights}-{phone,desktop}[-dark].png: the logger's web dashboard in
# Debian's chromium (headless, driven by playwright-core from the build's npm install) against the
# simulator, over a simulated month with a few faulty nights.
#   bash docs/web-screenshots.sh [build-dir]   (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build/default}")"
AMBREVO_CLI="$build/cli/ambrevo-cli" AMBREVO_SIM="$build/sim/ambrevo-sim" \
  AMBREVO_WEB_NODE_MODULES="$build/web/npm/node_modules" node tests/web/screenshots.mjs "$PWD/docs"
