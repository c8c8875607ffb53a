#!/usr/bin/env bash
# Takes docs/history-chart-WxH.png and docs/night-report-WxH.png (1366x768 and
# 1920x1080, each window filling the screen): both windows over a
# simulated month (ambrevo-sim --write-history) with a few faulty nights, the
# summaries built first, drawn offscreen with QWidget::grab().
#   bash docs/history-screenshots.sh [build-dir]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
work="$(mktemp -d "${TMPDIR:-/tmp}/ambrevo-shots.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build/sim/ambrevo-sim" --write-history "$work/data.db" --days 30 --from 2026-03-01 --seed 7 \
  --lamp-fail-nights 4,17 --cut-off-nights 9,23 --day-lamp-nights 13 --gap-nights 20
"$build/cli/ambrevo-cli" report --db "$work/data.db" --from 2026-03-01 --to 2026-03-01 --build-summaries >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/bench_history_chart" "$work/data.db" --shots "$PWD/docs" 2026-03-01 2026-03-30
