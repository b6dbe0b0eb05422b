#!/usr/bin/env bash
# Takes the screenshots the AppStream metadata shows from the real program
# on the test desktop: the dictation screen with a few dictations in the
# history, and the dictionary with a vocabulary. Run it through
# tools/testenv/run-in-desktop.sh --x --dbus:
#
#   tools/testenv/run-in-desktop.sh --x --dbus -- tools/package/screenshots.sh \
#     build/release/apps/desktop/vocira-desktop apps/desktop/screenshots
set -euo pipefail
app=$1 shots=$2
mkdir -p "$shots"
source "$(dirname "$0")/../../apps/desktop/tests/integration/checks.sh"

config="$XDG_CONFIG_HOME/app.vocira.Vocira" data="$XDG_DATA_HOME/app.vocira.Vocira"
mkdir -p "$config" "$data"
printf '{"onboarded": true, "vocabulary": ["Kubernetes", "PostgreSQL", "Zoë", "Vocira"]}\n' >"$config/settings.json"
now=$(( $(date +%s) * 1000 ))
item() {  # item <id> <minutes ago> <application> <text>
  printf '{"id":%d,"timestampMs":%d,"text":"%s","rawText":"%s","appName":"%s","engine":"local:small","audioMs":%d,"processingMs":420}' \
    "$1" $((now - $2 * 60000)) "$4" "$4" "$3" $(( ${#4} * 70 ))
}
printf '{"items":[%s,%s,%s]}\n' \
  "$(item 3 2 'Text Editor' 'Move the Kubernetes upgrade to Thursday and tell the team before the stand-up.')" \
  "$(item 2 14 'Mail' 'Thanks, Zoë. The PostgreSQL numbers look right to me; send them on.')" \
  "$(item 1 55 'Terminal' 'Remember to renew the certificates next week.')" >"$data/history.json"

VOCIRA_LOG='warn,vocira=info,vocira_desktop_lib=debug' "$app" >"$VOCIRA_TEST_ROOT/app.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null' EXIT
main_window() { xdotool search --onlyvisible --name '^Vocira$' 2>/dev/null | head -n1; }
main_visible() { [ -n "$(main_window)" ]; }
window_sum() { /usr/bin/import -window "$(main_window)" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
# Saves the window once it has looked the same for a second.
shoot() {
  local last='' now same=0
  for _ in $(seq 240); do
    now=$(window_sum)
    if [ "$now" = "$last" ]; then same=$((same + 1)); [ $same -ge 2 ] && break; else same=0; fi
    last=$now
    sleep 0.5
  done
  /usr/bin/import -window "$(main_window)" "$shots/$1.png"
}
wait_for 180 main_visible
wait_for 180 grep -q 'command get_history from main' "$VOCIRA_TEST_ROOT/app.log"
shoot home
before=$(window_sum)
xdotool mousemove --window "$(main_window)" 80 104 click 1
differs() { [ "$(window_sum)" != "$before" ]; }
wait_for 120 differs
shoot dictionary
kill -TERM "$pid"
wait "$pid"
trap - EXIT
