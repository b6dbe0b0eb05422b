# Shared by the desktop tests: checks, waiting for a condition, and the
# processes a test starts (stopped by their PIDs when it ends).
failures=0
pids=()
check() {
  local what=$1; shift
  if "$@"; then echo "ok - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
}
trap stop_started EXIT

# Polls the command until it succeeds, up to $1 seconds.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# A small file of bytes that are not text, standing in for a PNG image.
make_picture() {
  { printf '\x89PNG\r\n\x1a\n'; head -c 20000 /dev/urandom; } >"$1"
}

# The PIDs of clipboard keepers started in this test's desktop.
keepers() {
  local pid
  for pid in $(pidof "$keeper"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "VOCIRA_TEST_ROOT=$VOCIRA_TEST_ROOT" && echo "$pid"
  done
}
no_keeper() { [ -z "$(keepers)" ]; }

# Starts a terminal running a shell script that reads what is typed into it
# raw, `size` bytes, into $dir/typed; returns once the script runs.
start_terminal() {
  local dir=$1 size=$2; shift 2
  rm -f "$dir/ready" "$dir/typed"
  cat >"$dir/reader.sh" <<SCRIPT
stty raw -echo
: >'$dir/ready'
exec timeout --foreground 60 dd bs=1 count=$size status=none of='$dir/typed'
SCRIPT
  "$@" >"$dir/terminal.log" 2>&1 &
  pids+=($!)
  terminal_pid=$!
  wait_for 60 test -e "$dir/ready"
}

typed_is() { [ "$(cat "$1/typed" 2>/dev/null)" = "$2" ]; }
