#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, installs them into THIS
# machine with apt-get, runs the installed programs (the desktop program
# offscreen against the installed simulator until a sample is stored), checks
# the logger unit, and purges the packages again, expecting no file left behind.
#
# It changes the machine it runs on, so it runs only under CI=true or when asked:
#   bash tests/package/install_test.sh --install-here
# The packages are purged on every way out, also after a failure. The system
# user "ambrevo" made on install stays, as Debian leaves system users in place.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"

if [[ "${CI:-}" != true && "${1:-}" != --install-here ]]; then
  echo "install_test: skipped (installs into this machine; set CI=true or pass --install-here)"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

fail() { echo "install_test: FAIL: $*" >&2; exit 1; }

cmake --preset release
cmake --build --preset release --target package -j 4
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)"
arch="$(dpkg --print-architecture)"
debs=("$root/build/release/ambrevo_${version}_${arch}.deb")
[[ -f "${debs[0]}" ]] || fail "no ${debs[0]##*/}"
workbook="$root/build/release/ambrevo-workbook_${version}_${arch}.deb"
[[ -f "$workbook" ]] && debs+=("$workbook")
names=()
for d in "${debs[@]}"; do names+=("$(dpkg-deb -f "$d" Package)"); done

echo "install_test: lintian ${debs[*]##*/}"
# Errors fail the test; warnings are printed for the reader.
lintian --fail-on error "${debs[@]}"

for n in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q installed; then
    fail "$n is installed already; remove it first so the purge check means something"
  fi
done

# The files the check compares: everything under the folders a package writes
# to, without the package manager's own records.
snapshot() {
  find /usr /etc /var/lib /opt \( -path /var/lib/apt -o -path /var/lib/dpkg \) -prune -o -print 2>/dev/null | sort
}
. scripts/sim-session.sh
start_session pkgtest
cleanup() {
  local rc=$?
  end_session
  $SUDO apt-get purge -y "${names[@]}" >/dev/null 2>&1 || true
  rm -f "${before:-}" "${after:-}"
  exit "$rc"
}
trap cleanup EXIT

# A first install and purge brings in the dependencies (and whatever their own
# scripts and triggers make), so the comparison below sees only our packages.
$SUDO apt-get install -y "${debs[@]}"
$SUDO apt-get purge -y "${names[@]}"
before="$(mktemp)"; after="$(mktemp)"
snapshot >"$before"

$SUDO apt-get install -y "${debs[@]}"
echo "install_test: installed ${names[*]}"

for exe in ambrevo ambrevo-cli ambrevo-sim $([[ -f "$workbook" ]] && echo ambrevo-xls); do
  got="$("/usr/bin/$exe" --version)"
  [[ "$got" == "$exe $version" ]] || fail "$exe --version said '$got', not '$exe $version'"
done
echo "install_test: every installed program says version $version"
id ambrevo | grep -q '(dialout)' || fail "the user ambrevo is not in group dialout: $(id ambrevo)"

# The installed desktop program against the installed simulator, until one
# sample is in data.db; settings and data live in the session's folder.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen
start_sim /usr/bin/ambrevo-sim "$work/ttyCOM7" "$work/sim.log" --seed 1
pids+=("$SIM_PID")
remember_port COM7
mkdir -p "$work/run"
(cd "$work/run" && exec /usr/bin/ambrevo) >"$work/ambrevo.log" 2>&1 &
pids+=("$!")
rows=0
for _ in $(seq 300); do
  rows="$(sqlite3 "$work/run/data.db" 'SELECT COUNT(*) FROM NONAME' 2>/dev/null || echo 0)"
  ((rows > 0)) && break
  sleep 0.1
done
((rows > 0)) || { cat "$work/ambrevo.log" >&2; fail "no sample stored in 30 s"; }
echo "install_test: the installed program stored a sample from the installed simulator"

unit=/usr/lib/systemd/system/ambrevo-logger@.service
[[ -f "$unit" ]] || fail "no $unit"
if command -v systemd-analyze >/dev/null; then
  # A template is checked through an instance of it. The man page it names is not looked up: images
  # without documentation (dpkg path-exclude) have none, and the package's contents are checked above.
  cp "$unit" "$work/ambrevo-logger@COM7.service"
  systemd-analyze verify --man=no "$work/ambrevo-logger@COM7.service"
  echo "install_test: systemd-analyze verify passed"
  # Hardened: an exposure of at most 2.0 (the threshold is in tenths), where the review exists.
  if systemd-analyze security --help 2>/dev/null | grep -q -- '--threshold'; then
    systemd-analyze security --offline=true --threshold=20 "$work/ambrevo-logger@COM7.service" |
      tail -n 1 || fail "the installed unit's exposure is above 2.0"
  fi
fi
# The service's options: one conffile, every option in it commented out, as installed.
options=/etc/default/ambrevo-logger
[[ -f "$options" ]] || fail "no $options"
dpkg-query -W -f='${Conffiles}\n' ambrevo | grep -q " $options " || fail "$options is not a conffile"
if grep -v '^[[:space:]]*\(#\|$\)' "$options"; then fail "$options sets an option as installed"; fi
grep -q "^EnvironmentFile=-$options\$" "$unit" || fail "the unit does not read $options"
echo "install_test: $options is a conffile with every option commented out"

end_session
trap - EXIT
$SUDO apt-get purge -y "${names[@]}"
snapshot >"$after"
left="$(comm -13 "$before" "$after" || true)"
gone="$(comm -23 "$before" "$after" || true)"
rm -f "$before" "$after"
[[ -z "$left" ]] || fail "left behind after purge:
$left"
[[ -z "$gone" ]] || fail "removed by install/purge although there before:
$gone"
echo "install_test: purged, nothing left behind"
