#!/usr/bin/env bash
# The logger under its service unit's restrictions, checked without systemd as PID 1 (a container, CI):
# ambrevo-cli log is started as the unit's ExecStart= starts it (the command line with the options
# file's variables, the credentials folder, the working folder, the umask, a notification socket),
# under strace, while it
#   - stores rows from the simulator,
#   - answers on its control socket,
#   - publishes over MQTT with TLS to a real mosquitto that asks for its password,
#   - forwards to a real VictoriaMetrics that asks for its password,
#   - serves its web dashboard over HTTPS with a sign-in, a live stream and a settings read,
# both on free loopback ports. Then every system call it made must be one the unit's
# SystemCallFilter= lines allow (as systemd-analyze syscall-filter lists the groups), every socket
# one of RestrictAddressFamilies=, and no mapping writable and executable (MemoryDenyWriteExecute=).
# The device policy is not checked here: the simulator's line is a pseudo-terminal.
#
# Usage: logger_syscalls.sh AMBREVO_CLI AMBREVO_SIM UNIT_FILE SHIPPED_OPTIONS_FILE
# Exit 77 (skipped) when a tool it needs is missing.
set -euo pipefail
cli="$1" sim="$2" unit="$3" shipped="$4"

for tool in strace systemd-analyze mosquitto mosquitto_sub mosquitto_passwd openssl victoria-metrics sqlite3 \
  python3 curl; do
  command -v "$tool" >/dev/null 2>&1 || { echo "logger_syscalls: skipped, no $tool"; exit 77; }
done

fail() { echo "logger_syscalls: FAIL: $*" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ambrevo-syscalls.XXXXXX")"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# until SECONDS_MAX COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after the time.
until_ok() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- The options file: the unit, the shipped file and this test name the same variables and options.
unit_vars="$(grep '^ExecStart=' "$unit" | grep -o '\$[A-Z_]*' | tr -d '$' | sort)"
shipped_vars="$(sed -n 's/^#\([A-Z_]*\)=.*/\1/p' "$shipped" | sort)"
[[ -n "$unit_vars" && "$unit_vars" == "$shipped_vars" ]] ||
  fail "ExecStart's variables ($(echo $unit_vars)) differ from those in $shipped ($(echo $shipped_vars))"

mport="$(free_port)"
vport="$(free_port)"
wport="$(free_port)"
mqtt_secret="Mq-5f3a-secret"
vm_secret="Vm-81c2-secret"
cat >"$work/options" <<OPTIONS
MQTT="--mqtt mqtts://pole@localhost:$mport"
MQTT_CA="--mqtt-ca $work/ca.pem"
MQTT_KEEPALIVE="--mqtt-keepalive 30"
MQTT_DISCOVERY_PREFIX="--mqtt-discovery-prefix homeassistant"
MQTT_ALLOW_SETTINGS="--mqtt-allow-settings"
DEVICE_ID="--device-id pole-7"
VM_URL="--vm-url http://127.0.0.1:$vport"
VM_USER="--vm-user pole"
ALERT_WEBHOOK="--alert-webhook http://127.0.0.1:$vport/alert"
ALERT_MAIL_URL="--alert-mail-url smtp://127.0.0.1:$mport"
ALERT_MAIL_FROM="--alert-mail-from pole@example.org"
ALERT_MAIL_TO="--alert-mail-to ops@example.org"
ALERT_MAIL_USER="--alert-mail-user pole"
ALERT_MAIL_CA="--alert-mail-ca $work/ca.pem"
ALERT_RETRY_FIRST="--alert-retry-first 1"
ALERT_RETRY_MAX="--alert-retry-max 60"
ALERTS="--grace-min 20 --cooldown-min 120"
HTTP="--http 127.0.0.1:$wport"
WEB_TLS="--http-cert $work/server.pem --http-key $work/server.key"
WEB_READ_LOGIN="--http-read-login"
OPTIONS
for var in $shipped_vars; do
  want="$(sed -n "s/^#$var=\"\\(--[a-z-]*\\).*/\\1/p" "$shipped")"
  got="$(sed -n "s/^$var=\"\\(--[a-z-]*\\).*/\\1/p" "$work/options")"
  [[ -n "$want" && "$want" == "$got" ]] || fail "$var: $shipped names '$want', the test '$got'"
done

# --- The servers.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout "$work/ca.key" -out "$work/ca.pem" \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$work/server.key" -out "$work/server.csr" \
  2>/dev/null
echo "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null
mosquitto_passwd -b -c "$work/passwd" pole "$mqtt_secret"
# Started as root, the broker would switch to its own user and not read the test's files. Clients
# without a user name (the test's subscriber) are let in; a named one must give its password.
cat >"$work/mosquitto.conf" <<CONF
user $(id -un)
persistence false
log_dest stderr
listener $mport 127.0.0.1
allow_anonymous true
password_file $work/passwd
cafile $work/ca.pem
certfile $work/server.pem
keyfile $work/server.key
CONF
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
pids+=("$!")
victoria-metrics -storageDataPath="$work/vm" -httpListenAddr="127.0.0.1:$vport" -loggerLevel=ERROR \
  -retentionPeriod=100y -httpAuth.username=pole -httpAuth.password="$vm_secret" >"$work/vm.log" 2>&1 &
pids+=("$!")
vm_get() { curl -sf -u "pole:$vm_secret" "http://127.0.0.1:$vport$1"; }
until_ok 30 vm_get /health || fail "VictoriaMetrics did not come up: $(cat "$work/vm.log")"
until_ok 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$mport" || fail "mosquitto did not come up: $(cat "$work/mosquitto.log")"

export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/ambrevo"
"$sim" --link "$work/com7" --map COM7 --seed 3 </dev/null >"$work/sim.log" 2>&1 &
sim_pid=$!
pids+=("$sim_pid")
until_ok 30 test -e "$work/com7" || fail "the simulator did not come up: $(cat "$work/sim.log")"

# --- What systemd would set up: credentials (the passwords' files), state and runtime folders, the
# notification socket, and the environment (the options file's variables among it).
creds="$work/credentials"
mkdir -m 0700 "$creds"
printf '%s\n' "$mqtt_secret" >"$creds/mqtt-password"
printf '%s\n' "$vm_secret" >"$creds/vm-password"
printf '%s\n' "Wh-0c1d-secret" >"$creds/alert-webhook-token"
printf '%s\n' "Ml-9e2b-secret" >"$creds/alert-mail-password"
web_secret="Wb-4d7e-secret"
printf '%s\n' "$web_secret" | "$cli" web passwd admin --users "$creds/web-users" >/dev/null ||
  fail "web passwd could not make the users file"
state="$work/state/COM7"
mkdir -p "$state" "$work/run/ambrevo"
chmod 0700 "$work/run/ambrevo"
notify="$work/notify.sock"
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
with open(sys.argv[2], "a") as out:
    while True:
        out.write(s.recv(4096).decode() + "\n")
        out.flush()
' "$notify" "$work/notified" &
pids+=("$!")
until_ok 30 test -S "$notify" || fail "no notification socket"

exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
exec_start="${exec_start//%i/COM7}"
exec_start="${exec_start//%d/$creds}"
# The options as systemd reads them: each $VAR splits into words, an unset one is dropped.
mapfile -t cmd < <(set -a; . "$work/options"; set +a; eval "printf '%s\n' $exec_start")
[[ "${cmd[1]}" == log ]] || fail "ExecStart is not 'ambrevo-cli log ...': ${cmd[*]}"
grep -q '^UMask=0077$' "$unit" || fail "the unit sets no UMask=0077"

# The service runs as its own user, never as root (SQLite, for one, hands a root process's new
# journal files to the database's owner with fchown). Run as root, this test runs it as nobody,
# with what the service would own given to nobody.
as_service=()
if [[ $(id -u) -eq 0 ]]; then
  as_service=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chmod 0755 "$work"
  : >"$work/trace"
  chown -R 65534:65534 "$creds" "$work/state" "$work/run" "$XDG_CONFIG_HOME" "$work/trace" "$work/server.key"
  chmod 0666 "$notify" "$(readlink -f "$work/com7")"
fi
(
  cd "$state"
  umask 0077
  set -a
  . "$work/options"
  exec env PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
    CREDENTIALS_DIRECTORY="$creds" NOTIFY_SOCKET="$notify" \
    "${as_service[@]}" strace -f -C -qq -o "$work/trace" -- "${cmd[@]}"
) 2>"$work/logger.log" &
strace_pid=$!
pids+=("$strace_pid")
# The logger is strace's one child.
children() { cat "/proc/$strace_pid/task/$strace_pid/children" 2>/dev/null; }
until_ok 30 bash -c "[[ -n \"\$(cat /proc/$strace_pid/task/$strace_pid/children 2>/dev/null)\" ]]" ||
  fail "the logger did not start: $(cat "$work/logger.log")"
logger_pid="$(children | tr -d ' ')"
shown() { echo "--- logger:"; cat "$work/logger.log"; }

# --- It logs, serves its socket, publishes over TLS and forwards.
until_ok 60 grep -q READY=1 "$work/notified" || fail "no READY=1 $(shown)"
rows() { sqlite3 "$state/data.db" 'SELECT count(*) FROM NONAME' 2>/dev/null || echo 0; }
until_ok 60 bash -c "(( \$(sqlite3 '$state/data.db' 'SELECT count(*) FROM NONAME' 2>/dev/null || echo 0) >= 3 ))" ||
  fail "fewer than 3 rows stored $(shown)"
echo "logger_syscalls: $(rows) rows stored"
[[ -S "$work/run/ambrevo/COM7.sock" ]] || fail "no control socket $(shown)"
status="$(XDG_RUNTIME_DIR="$work/run" timeout 20 "${as_service[@]}" "$cli" status --port COM7)" || fail "status failed $(shown)"
echo "logger_syscalls: status through the control socket: $(echo "$status" | head -n 1)"
msg="$(timeout 40 mosquitto_sub -h 127.0.0.1 -p "$mport" --cafile "$work/ca.pem" -t ambrevo/pole-7/state -C 1 -W 30)" ||
  fail "no state published over TLS $(shown) $(cat "$work/mosquitto.log")"
[[ "$msg" == *battery_voltage_v* ]] || fail "the state message is not the state object: $msg"
echo "logger_syscalls: state published over TLS"
forwarded() {
  vm_get /internal/force_flush >/dev/null &&
    vm_get '/api/v1/export?match%5B%5D=%7Bdevice%3D%22pole-7%22%7D' | grep -q ambrevo_battery_voltage_v
}
until_ok 60 forwarded || fail "nothing forwarded to VictoriaMetrics $(shown)"
echo "logger_syscalls: rows forwarded to VictoriaMetrics"
web() { curl -sf --max-time 20 --cacert "$work/ca.pem" -b "$work/cookies" -c "$work/cookies" "$@"; }
web "https://127.0.0.1:$wport/" | grep -q '<html' || fail "no dashboard page over HTTPS $(shown)"
login="$(web -H 'Content-Type: application/json' --data "{\"user\": \"admin\", \"password\": \"$web_secret\"}" \
  "https://127.0.0.1:$wport/api/login")" || fail "the sign-in failed $(shown)"
[[ "$login" == *csrf* ]] || fail "the sign-in gave no CSRF token: $login"
# The stream is cut by curl's time limit once it has said something.
events="$(curl -s --max-time 4 -N --cacert "$work/ca.pem" -b "$work/cookies" "https://127.0.0.1:$wport/api/live/stream" || true)"
[[ "$events" == *"event: reading"* ]] || fail "no reading on the live stream: $events $(shown)"
web "https://127.0.0.1:$wport/api/settings" | grep -q '"settings"' || fail "no settings through the dashboard $(shown)"
echo "logger_syscalls: the dashboard served over HTTPS, signed in, streamed and read the settings"

kill -TERM "$logger_pid"
rc=0
wait "$strace_pid" || rc=$?
((rc == 0)) || fail "the logger ended with $rc $(shown)"
if grep -q -e "$mqtt_secret" -e "$vm_secret" -e Wh-0c1d-secret -e Ml-9e2b-secret -e "$web_secret" "$work/logger.log"; then fail "a password is in the log"; fi

# --- What it called, against what the unit allows.
expand() { # the system calls of a group, nested groups expanded
  systemd-analyze syscall-filter "$1" | tail -n +2 | sed 's/^ *//' | grep -v '^#' | grep -v '^$' |
    while read -r name; do
      if [[ "$name" == @* ]]; then expand "$name"; else echo "$name"; fi
    done
}
allowed="$work/allowed"
: >"$allowed"
first=1
while read -r line; do
  value="${line#SystemCallFilter=}"
  if [[ "$value" == "~"* ]]; then
    ((first == 0)) || fail "the unit's first SystemCallFilter= is a deny list; this check wants an allow list"
    for g in ${value#\~}; do
      if [[ "$g" == @* ]]; then expand "$g"; else echo "$g"; fi
    done | sort -u >"$work/deny"
    comm -23 "$allowed" "$work/deny" >"$allowed.new"
    mv "$allowed.new" "$allowed"
  else
    for g in $value; do
      if [[ "$g" == @* ]]; then expand "$g"; else echo "$g"; fi
    done | cat - "$allowed" | sort -u >"$allowed.new"
    mv "$allowed.new" "$allowed"
  fi
  first=0
done < <(grep '^SystemCallFilter=' "$unit")
[[ -s "$allowed" ]] || fail "the unit has no SystemCallFilter="

# strace -C ends the trace with its summary table; the name is the table's last column.
sed -n '/^% time/,$p' "$work/trace" | awk 'NF >= 5 && $NF != "total" && $NF != "syscall" && $1 !~ /^-/ {print $NF}' |
  sort -u >"$work/called"
[[ -s "$work/called" ]] || fail "no summary in the trace"
echo "logger_syscalls: $(wc -l <"$work/called") distinct system calls made, $(wc -l <"$allowed") allowed by the unit:"
echo "  $(echo $(cat "$work/called"))"
outside="$(comm -23 "$work/called" "$allowed")"
[[ -z "$outside" ]] || fail "system calls outside the unit's SystemCallFilter=: $(echo $outside)"

families="$(grep -o 'socket(AF_[A-Z0-9]*' "$work/trace" | sed 's/socket(//' | sort -u)"
allowed_families="$(sed -n 's/^RestrictAddressFamilies=//p' "$unit")"
for f in $families; do
  [[ " $allowed_families " == *" $f "* ]] || fail "a socket of family $f, outside RestrictAddressFamilies=$allowed_families"
done
echo "logger_syscalls: socket families $(echo $families)"
if grep -E '(mmap|mprotect|pkey_mprotect)\(.*PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE|(mmap|mprotect).*PROT_READ\|PROT_WRITE\|PROT_EXEC' \
  "$work/trace"; then
  fail "a mapping both writable and executable, which MemoryDenyWriteExecute= refuses"
fi
echo "logger_syscalls: every system call within the unit's filter, no writable and executable mapping"
