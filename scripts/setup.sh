#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo run need.
# Idempotent: packages already installed are skipped, and the package lists are
# refreshed only when something is missing and cannot be found without it.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  # libraries
  qt6-base-dev libsqlite3-dev
  # tests and measurements
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 python3 python3-xlrd
  # the alert mail tests' SMTP server (STARTTLS and login)
  python3-aiosmtpd
  xvfb xauth x11-utils imagemagick
  # fonts asked for by name, with their metric-compatible fallbacks
  fonts-wqy-zenhei fonts-arphic-ukai fonts-arphic-uming fonts-liberation2 fonts-dejavu-core
  # the workbook step: LibreOffice Calc driven over UNO by ambrevo-xls
  libreoffice-calc libreoffice-dev
  # the logger's MQTT publishing, and the broker and certificates its tests run
  libmosquitto-dev mosquitto mosquitto-clients openssl
  # the web dashboard: its HTTP server, password hashing, the front end's build (Node.js, npm) and
  # the browser its tests drive
  libmicrohttpd-dev libsodium-dev nodejs chromium
  # history forwarding: HTTP to VictoriaMetrics, and the server its tests start
  libcurl4-openssl-dev victoria-metrics
  # the logger unit's checks: systemd-analyze (verify, security, syscall-filter) and the system calls
  # the logger makes, traced
  systemd strace curl
  # the Debian package: its icons rendered from SVG, dpkg-shlibdeps, and its checks
  librsvg2-bin dpkg-dev fakeroot file lintian
)

missing=()
# Debian's own nodejs comes without npm (a separate package); a Node.js from NodeSource has it built in
# and conflicts with Debian's npm: ask for the package only when no npm is there.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi

for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${missing[*]}"
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  # The package lists may be missing or stale on a fresh machine.
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
