# Sourced by the demo run, the dashboard benchmark and the screenshot script:
# the one way they connect the dashboard to the simulated controller.

# start_session NAME: makes the temporary folder $work (ambrevo-NAME.XXXXXX) and
# the list $pids; on exit every process in $pids is stopped and $work removed.
start_session() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/ambrevo-$1.XXXXXX")"
  pids=()
  trap end_session EXIT
}
end_session() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# start_sim SIM_BIN LINK LOG [ambrevo-sim options...]
# Starts ambrevo-sim serving a pseudo-terminal at LINK, listed as COM7 in the
# settings file under $XDG_CONFIG_HOME, and waits for the link to appear.
# Sets SIM_PID; when it does not come up, stops it and fails with its log.
start_sim() {
  local sim_bin="$1" link="$2" log="$3"
  shift 3
  mkdir -p "$XDG_CONFIG_HOME/ambrevo"
  "$sim_bin" --link "$link" --map COM7 "$@" </dev/null >"$log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do
    [[ -e "$link" ]] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  kill "$SIM_PID" 2>/dev/null || true
  cat "$log" >&2
  echo "the simulator did not come up" >&2
  return 1
}

# remember_port NAME: makes NAME the remembered port in the settings file, so
# the start-up choice takes it even where the machine has a lower-named port.
remember_port() {
  local conf="$XDG_CONFIG_HOME/ambrevo/ambrevo.conf"
  if grep -q '^LastCOMM_num=' "$conf" 2>/dev/null; then
    sed -i "s/^LastCOMM_num=.*/LastCOMM_num=$1/" "$conf"
  elif grep -q '^\[General\]' "$conf" 2>/dev/null; then
    sed -i "s/^\[General\]\$/[General]\nLastCOMM_num=$1/" "$conf"
  else
    printf '[General]\nLastCOMM_num=%s\n' "$1" >>"$conf"
  fi
}

# shown_main_window: prints the X id of the viewable "Ambrevo" main window (Qt
# also makes hidden windows of that name); fails when there is none yet.
shown_main_window() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Ambrevo"/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
