#!/usr/bin/env bash
# Starts the real vocira-desktop on a private X display and D-Bus session
# (run through tools/testenv/run-in-desktop.sh --x --dbus) and checks, from
# the outside: the folders and files it creates, a command round trip and an
# event through the real webview (the bridge probe), that closing the main
# window hides it, that a second launch shows it again and exits, and that
# the program ends with status 0 when asked to quit.
#
#   run_app_test.sh <vocira-desktop> <close_window> <screenshot folder>
set -uo pipefail
app=$1 close_window=$2 shots=$3
log="$VOCIRA_TEST_ROOT/app.log"
mkdir -p "$shots"

source "$(dirname "$0")/checks.sh"
main_visible() { xdotool search --onlyvisible --name '^Vocira$' >/dev/null 2>&1; }
main_hidden() { ! main_visible; }
probe_line() { grep -m1 'bridge probe from main: ' "$log" | sed 's/.*bridge probe from main: //'; }

VOCIRA_LOG='warn,vocira=debug' VOCIRA_BRIDGE_PROBE=1 "$app" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT

data="$XDG_DATA_HOME/app.vocira.Vocira"
config="$XDG_CONFIG_HOME/app.vocira.Vocira"
check "main window shown at start" wait_for 30 main_visible
check "bridge probe reported" wait_for 30 grep -q 'bridge probe from main' "$log"
probe=$(probe_line)
echo "probe: $probe"
expected='{"label":"main","shortcut":"Ctrl+Alt+Space","phase":"idle","helperInstalled":true,"unknown":"Command no_such_command not found","invalid":"invalid args `id` for command `delete_history_item`: invalid type: a string, expected u64","event":"probe"}'
check "command round trip, errors and event through the webview; the speaker helper found" \
  test "$probe" = "$expected"

check "data folder is private" test "$(stat -c %a "$data")" = 700
check "configuration folder is private" test "$(stat -c %a "$config")" = 700
check "activity seeded from the empty history" test "$(cat "$data/activity.json" 2>/dev/null)" = '{"entries":[]}'
check "webview storage kept inside the data folder" \
  test ! -e "$XDG_DATA_HOME/vocira-desktop" -a ! -e "$data/webkitgtk"

# The probe shows the overlay once it is done, bottom-centre of the work
# area, and sends it a listening state to draw.
overlay_geometry() { xdotool search --onlyvisible --name '^Vocira overlay$' getwindowgeometry 2>/dev/null; }
check "overlay shown" wait_for 10 overlay_geometry
geometry=$(overlay_geometry)
echo "$geometry"
check "overlay placed bottom-centre, 14 px above the bottom" grep -q 'Position: 740,886' <<<"$geometry"
sleep 1
check "the overlay did not take the focus" test "$(xdotool getwindowfocus getwindowname 2>/dev/null)" != "Vocira overlay"
/usr/bin/import -window root "$shots/screen.png"
/usr/bin/import -window "$(xdotool search --onlyvisible --name '^Vocira overlay$' | head -n1)" "$shots/overlay.png"

window=$(xdotool search --onlyvisible --name '^Vocira$' | head -n1)
# The launcher's application id names the windows, as StartupWMClass matches them.
check "the main window's class is the application id" \
  test "$(xprop -id "$window" WM_CLASS 2>/dev/null)" = 'WM_CLASS(STRING) = "app.vocira.Vocira", "app.vocira.Vocira"'
# Read whole before looking: grep -q ending early would fail xprop under pipefail.
window_icon() { local icons; icons=$(xprop -id "$1" _NET_WM_ICON 2>/dev/null); [[ $icons == *"Icon ("* ]]; }
check "the main window has the application's icon" window_icon "$window"
"$close_window" "$window"
check "closing the main window hides it" wait_for 10 main_hidden
check "the program keeps running after the close" kill -0 "$pid"

# A filter that is not understood: the default one is used, and said once.
VOCIRA_LOG=verbose "$app" >"$VOCIRA_TEST_ROOT/second.log" 2>&1 &
second=$!
check "a second launch ends by itself" wait_for 20 bash -c "! kill -0 $second 2>/dev/null"
wait "$second"; second_status=$?
check "the second launch exits with status 0" test "$second_status" = 0
check "a second launch shows the main window again" wait_for 10 main_visible
not_understood() { grep -c 'VOCIRA_LOG="verbose" was not understood; logging with "warn,vocira=info"' "$VOCIRA_TEST_ROOT/second.log"; }
check "a mistyped VOCIRA_LOG is reported once" test "$(not_understood)" = 1
check "the first instance is still the one running" kill -0 "$pid"

kill -TERM "$pid"
wait "$pid"; status=$?
trap - EXIT
check "quitting ends with status 0" test "$status" = 0

if [ "$failures" -ne 0 ]; then
  echo "--- application log"; cat "$log"
  exit 1
fi
