# Sourced by the integration scripts: numbered checks and waits for a
# condition.
#   check <description> <command...>   runs the command; counts a failure
#   wait_for <seconds> <command...>    retries the command until it succeeds
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
wait_for() {
  local deadline=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
