#!/bin/sh
# Fails when a file includes across the layers: the core includes no Qt and nothing from desktop/ or
# headless/; headless/ includes no Qt and nothing from desktop/; desktop/ includes nothing from
# headless/. Every include of a project header names its layer, so a grep of the includes finds all.
# It also fails when a file leaves the one namespace scheme (the README's developer notes): a file's
# names are in ambrevo, or in ambrevo::<its folder> for service, fleet, web, report, resources (res), chart
# and the programs beside src/ (cli, sim, xls, fuzz); the log categories' ambrevo::logcat in
# core/common/Log.h are the one exception. Another of those namespaces may be opened only to
# forward-declare classes; nothing nests deeper; a namespace is opened as "namespace ambrevo::x {"
# and closed by "} // namespace ambrevo::x". Anonymous namespaces and aliases are free.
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
  # the programs beside src/ follow the same scheme
  programs=; for d in ../cli ../sim ../xls ../fuzz; do [ -d "$d" ] && programs="$programs $d"; done
  find core desktop headless $programs \( -name '*.h' -o -name '*.cpp' \) -print | sort | xargs awk '
    function own(path,   n, part) {
      n = split(path, part, "/")
      if (part[n - 1] == "resources") return "ambrevo::res"
      if (part[n - 1] ~ /^(service|fleet|web|report|chart|cli|sim|xls|fuzz)$/) return "ambrevo::" part[n - 1]
      return "ambrevo"
    }
    function bad(why) { print FILENAME ":" FNR ": " $0 "   <- " why; failed = 1 }
    function unclosed() { if (depth > 0) { print file ": namespace " stack[depth] " is not closed by \"} // namespace " stack[depth] "\""; failed = 1 } }
    FNR == 1 { unclosed(); depth = 0; file = FILENAME; mine = own(FILENAME) }
    /^[ \t]*namespace[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=/ { next }
    /^namespace \{$/ { stack[++depth] = ""; fwd[depth] = 0; next }
    /^namespace / {
      name = $2
      mode = (name == mine || (name == "ambrevo::logcat" && FILENAME ~ /(^|\/)core\/common\/Log\.h$/)) ? 0 : 1
      if ($0 !~ /^namespace ambrevo(::[a-z]+)? \{$/) { bad("not a namespace of the scheme, or not opened as \"namespace ambrevo::x {\""); mode = 0 }
      else if (depth > 0 && stack[depth] != "") { bad("opened inside namespace " stack[depth]); mode = 0 }
      else if (mode && name !~ /^ambrevo(::(service|fleet|web|report|res|chart|cli|sim|xls|fuzz))?$/) bad("not a namespace of the scheme")
      stack[++depth] = name
      fwd[depth] = mode
      next
    }
    /^[ \t]*namespace/ { bad("a namespace opened inside another or in a form the scheme does not use"); next }
    /^\}[ \t]*\/\/[ \t]*namespace/ {
      closing = $0; sub(/^\}[ \t]*\/\/[ \t]*namespace[ \t]*/, "", closing); sub(/[ \t]+$/, "", closing)
      if (depth == 0) bad("closes a namespace that is not open")
      else if (closing != stack[depth]) bad("closes namespace " (stack[depth] == "" ? "{anonymous}" : stack[depth]) ": write \"} // namespace" (stack[depth] == "" ? "" : " " stack[depth]) "\"")
      if (depth > 0) depth--
      next
    }
    depth > 0 && fwd[depth] && $0 !~ /^[ \t]*$/ && $0 !~ /^[ \t]*\/\// && $0 !~ /^(class|struct) [A-Za-z_][A-Za-z0-9_]*;$/ {
      bad("this folder'"'"'s names go in " mine "; " stack[depth] " may be opened here only to forward-declare classes")
      fwd[depth] = 0
    }
    END { unclosed(); exit failed }
  '
)
if [ -n "$bad" ]; then
  printf '%s\n' "$bad" >&2
  exit 1
fi
exit 0
