#!/usr/bin/env bash
# The command line of the real vocira-desktop (run through
# tools/testenv/run-in-desktop.sh --dbus, with no Vocira running): the help,
# the version, an unknown option named with status 2, and a dictation option
# that finds no Vocira, which says so on standard error and in a desktop
# notification (watched on the private bus).
#
#   command_line_test.sh <vocira-desktop>
set -uo pipefail
app=$1
out="$VOCIRA_TEST_ROOT/out" err="$VOCIRA_TEST_ROOT/err" bus="$VOCIRA_TEST_ROOT/bus.log"
source "$(dirname "$0")/checks.sh"

run() { "$app" "$@" >"$out" 2>"$err"; echo $? >"$VOCIRA_TEST_ROOT/status"; }
status_is() { test "$(cat "$VOCIRA_TEST_ROOT/status")" = "$1"; }

for help in --help -h; do
  run "$help"
  check "$help: status 0" status_is 0
  check "$help: usage first" grep -qx 'Usage: vocira-desktop \[OPTION\]' "$out"
  for option in --toggle-dictation --start-dictation --stop-dictation --cancel-dictation --version; do
    check "$help: $option described" grep -qE "^ +(-h, )?$option +[a-z]" "$out"
  done
  check "$help: nothing on standard error" test ! -s "$err"
done

run --version
check "--version: status 0" status_is 0
check "--version: name and version" grep -qxE 'Vocira [0-9]+\.[0-9]+\.[0-9]+' "$out"

run --foo
check "unknown option: status 2" status_is 2
check "unknown option: named" grep -qF "vocira-desktop: unknown option '--foo'" "$err"
check "unknown option: points to --help" grep -qF "Try 'vocira-desktop --help'" "$err"
check "unknown option: nothing on standard output" test ! -s "$out"

run --toggle-dictation extra
check "a second argument: status 2" status_is 2
check "a second argument: named" grep -qF "'extra'" "$err"

dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >"$bus" 2>&1 &
monitor=$!
trap 'kill "$monitor" 2>/dev/null; wait "$monitor" 2>/dev/null' EXIT
check "the bus is watched" wait_for 10 grep -q NameAcquired "$bus"
run --toggle-dictation
check "not running: status 1" status_is 1
check "not running: said on standard error" grep -qF "Vocira is not running" "$err"
check "not running: a desktop notification says so" wait_for 10 grep -qF 'string "Vocira isn’t running"' "$bus"
check "the notification names the launcher" grep -qF 'string "app.vocira.Vocira"' "$bus"

[ "$failures" -eq 0 ]
