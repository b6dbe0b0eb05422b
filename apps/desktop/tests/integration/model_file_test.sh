#!/usr/bin/env bash
# The first start without a network, in the real vocira-desktop (through
# tools/testenv/run-in-desktop.sh --x --dbus): the model host refuses every
# connection (a free loopback port), so the automatic download fails and is
# logged with the transport's words; then "Use a model file on this
# computer" opens the desktop's file chooser, the file typed into it is
# checked and copied into the models folder.
#
#   model_file_test.sh <vocira-desktop>
set -uo pipefail
app=$1

source "$(dirname "$0")/checks.sh"
log="$VOCIRA_TEST_ROOT/app.log"
data="$XDG_DATA_HOME/app.vocira.Vocira"
config="$XDG_CONFIG_HOME/app.vocira.Vocira"
main_window() { xdotool search --onlyvisible --name '^Vocira$' 2>/dev/null | head -n1; }
main_visible() { [ -n "$(main_window)" ]; }
chooser_visible() { xdotool search --onlyvisible --name '^Choose a Speech Model File$' >/dev/null 2>&1; }
logged() { grep -q "$1" "$log"; }
window_sum() { /usr/bin/import -window "$(main_window)" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
differs_from() { [ "$(window_sum)" != "$1" ]; }
settled() { local a; a=$(window_sum); sleep 0.5; [ "$(window_sum)" = "$a" ]; }
# Clicks at a point of the 920 × 640 window and waits for the page to change and settle.
click_and_settle() {  # click_and_settle <what> <x> <y>
  local before; before=$(window_sum)
  xdotool mousemove --window "$window" "$2" "$3" click 1
  check "$1" wait_for 120 differs_from "$before"
  wait_for 120 settled
}

# A loopback port nobody listens on.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$config"
printf '{"localModel": "fast"}\n' >"$config/settings.json"
# The model the user has: the Fast model's size and header.
model="$VOCIRA_TEST_ROOT/Downloads/ggml-base.bin"
mkdir -p "$(dirname "$model")"
printf 'lmgg' >"$model"
truncate -s 147951465 "$model"

VOCIRA_MODEL_HOST="http://127.0.0.1:$port" VOCIRA_LOG='warn,vocira=info,vocira_desktop_lib=debug' \
  "$app" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null' EXIT
check "main window shown" wait_for 180 main_visible
window=$(main_window)
check "the page asked for the settings" wait_for 180 logged 'command get_settings from main'
wait_for 120 settled

click_and_settle "Get started leads to the permissions" 635 594
click_and_settle "Continue leads to the model step" 649 437
check "the automatic download failed, logged with the transport's words" \
  wait_for 120 logged 'download failed model=fast: host unreachable: '
wait_for 120 settled

xdotool mousemove --window "$window" 325 527 click 1
check "the file chooser opens" wait_for 120 chooser_visible
# The test desktop has no window manager to hand the dialog the focus.
xdotool search --onlyvisible --name '^Choose a Speech Model File$' windowfocus --sync
xdotool key --clearmodifiers ctrl+l
xdotool type --delay 20 "$model"
# Then its Use button, at the dialog's bottom right.
dialog=$(xdotool search --onlyvisible --name '^Choose a Speech Model File$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" $((WIDTH - 50)) $((HEIGHT - 24)) click 1
check "the file chooser closes" wait_for 60 bash -c "! xdotool search --onlyvisible --name '^Choose a Speech Model File\$' >/dev/null 2>&1"
check "the file is installed" wait_for 120 logged 'model installed from a file model=fast'
check "the model is in the models folder" test "$(stat -c %s "$data/models/ggml-base.bin" 2>/dev/null)" = 147951465
check "no staging copy is left" test ! -e "$data/models/ggml-base.bin.import"
check "the user's file stays" test -f "$model"

kill -TERM "$pid"
wait "$pid"
check "quitting ends with status 0" test $? = 0
if [ "$failures" -ne 0 ]; then
  echo "--- application log"; cat "$log"
  exit 1
fi
