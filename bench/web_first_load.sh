#!/usr/bin/env bash
# What a browser downloads on the dashboard's first load, compressed: index.html and every file it names
# (script, style sheet, icon), as gzip, summed and held against the goal of 100 KB (100,000 bytes).
#
#   bash bench/web_first_load.sh [BUILD] [URL]
#
# With URL (a running logger's --http address, e.g. http://127.0.0.1:8080) the files are asked of it
# with Accept-Encoding: gzip and the bytes it sends are counted; without, the gzip copies the build
# compiled into the program are counted (BUILD/web/dist, written beside BUILD/web/WebAssets.cpp).
source "$(dirname "$0")/common.sh"
build=$(bench_build "${1:-}")
url=${2:-}
goal=100000

total=0
line() { printf '%-48s %8d B\n' "$1" "$2"; total=$((total + $2)); }

if [[ -n $url ]]; then
  bench_need_cmd curl
  url=${url%/}
  fetch_size() { curl -fsS -H 'Accept-Encoding: gzip' -o /dev/null -w '%{size_download}' "$url$1"; }
  index=$(curl -fsS "$url/")
  echo "first load from $url"
  line "/ (index.html)" "$(fetch_size /)"
  for path in $(grep -oE '(href|src)="/assets/[^"]+"' <<<"$index" | sed -E 's/^[a-z]+="(.*)"$/\1/'); do
    line "$path" "$(fetch_size "$path")"
  done
else
  dist=$build/web/dist
  [[ -f $dist/index.html ]] || { echo "missing $dist/index.html: build $build first" >&2; exit 2; }
  gz_size() { if [[ -f $dist$1.gz ]]; then stat -c %s "$dist$1.gz"; else stat -c %s "$dist$1"; fi; }
  echo "first load from the assets built into $build"
  line "/ (index.html)" "$(gz_size /index.html)"
  for path in $(grep -oE '(href|src)="/assets/[^"]+"' "$dist/index.html" | sed -E 's/^[a-z]+="(.*)"$/\1/'); do
    line "$path" "$(gz_size "$path")"
  done
fi

printf '%-48s %8d B (goal <= %d B: %s)\n' "total" "$total" "$goal" "$([[ $total -le $goal ]] && echo met || echo MISSED)"
