#!/usr/bin/env bash
# Shows every screen of the interface inside the real vocira-desktop
# (WebKitGTK on a private X display; run through tools/testenv/run-in-desktop.sh
# --x --dbus) and saves a screenshot of each for a look: onboarding on a
# first start, then, with onboarding done, each sidebar section reached by a
# click on it and the settings by Ctrl+comma. Checks that each click changed
# what the window shows and that the program stays up and quits cleanly.
#
#   screens_smoke.sh <vocira-desktop> <screenshot folder>
set -uo pipefail
app=$1 shots=$2
mkdir -p "$shots"

source "$(dirname "$0")/checks.sh"
main_window() { xdotool search --onlyvisible --name '^Vocira$' 2>/dev/null | head -n1; }
main_visible() { [ -n "$(main_window)" ]; }
# The window's picture as a checksum, to see that a step changed it.
window_sum() { /usr/bin/import -window "$(main_window)" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
differs_from() { [ "$(window_sum)" != "$1" ]; }
# Waits until the window has stopped changing for a second (entry animations
# done, lists loaded), then saves it and prints its checksum. The limits are
# generous: on a loaded machine a click can take many seconds to show.
shoot() {  # shoot <name>
  local last='' now same=0 deadline=$(( $(date +%s) + 120 ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    now=$(window_sum)
    if [ "$now" = "$last" ]; then same=$((same + 1)); [ $same -ge 2 ] && break; else same=0; fi
    last=$now
    sleep 0.5
  done
  /usr/bin/import -window "$(main_window)" "$shots/$1.png"
  window_sum
}
# Waits until the page has asked for what its first screen shows: the
# settings and the app information.
asked() { grep -q "command $1 from main" "$VOCIRA_TEST_ROOT/app.log"; }
wait_loaded() {
  check "the page asked for the settings" wait_for 180 asked get_settings
  check "the page asked for the app information" wait_for 180 asked get_app_info
}
# A step changes the window: wait for the change, then for it to settle.
shoot_changed() {  # shoot_changed <name> <checksum before the step>
  wait_for 120 differs_from "$2"
  shoot "$1"
}

start_app() {
  : >"$VOCIRA_TEST_ROOT/app.log"
  VOCIRA_LOG='warn,vocira=info,vocira_desktop_lib=debug' "$app" >>"$VOCIRA_TEST_ROOT/app.log" 2>&1 &
  pid=$!
  check "main window shown" wait_for 180 main_visible
}
stop_app() {
  kill -TERM "$pid"
  wait "$pid"; local status=$?
  check "quitting ends with status 0" test "$status" = 0
}
trap 'kill "${pid:-}" 2>/dev/null' EXIT

# First start: onboarding.
start_app
wait_loaded
shoot onboarding >/dev/null
stop_app

# Onboarding done: the sections.
config="$XDG_CONFIG_HOME/app.vocira.Vocira"
printf '{"onboarded": true}\n' >"$config/settings.json"
start_app
window=$(main_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "main window ${WIDTH}x${HEIGHT}"
wait_loaded
first=$(shoot dictation)
previous=$first

# The middle of each sidebar row, from the top of the window.
section_y() {
  case $1 in dictation) echo 70 ;; dictionary) echo 104 ;; insights) echo 138 ;; esac
}
for section in dictionary insights; do
  xdotool mousemove --window "$window" 80 "$(section_y "$section")" click 1
  sum=$(shoot_changed "$section" "$previous")
  check "the $section screen replaced the one before" test "$sum" != "$previous"
  previous=$sum
done
xdotool mousemove --window "$window" 80 "$(section_y dictation)" click 1
looks_as_at_start() { [ "$(window_sum)" = "$first" ]; }
wait_for 120 looks_as_at_start
check "back on dictation the window looks as at start" test "$(shoot dictation-again)" = "$first"
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --window "$window" ctrl+comma
sum=$(shoot_changed settings "$previous")
check "Ctrl+comma opened the settings" test "$sum" != "$previous"
check "the program is still running" kill -0 "$pid"
stop_app
trap - EXIT

if [ "$failures" -ne 0 ]; then
  echo "--- application log"; cat "$VOCIRA_TEST_ROOT/app.log"
  exit 1
fi
