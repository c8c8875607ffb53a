#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test.
# Usage: scripts/test.sh [preset]   (default | release | asan; default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
# The GUI tests run offscreen; nothing needs a display.
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset"
