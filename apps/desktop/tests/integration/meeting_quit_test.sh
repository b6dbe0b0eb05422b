#!/usr/bin/env bash
# Starts the real vocira-desktop with meetings on (through
# tools/testenv/run-in-desktop.sh --x --dbus --pulse), records a meeting from
# the private sound server's microphone, ends the program with SIGTERM as a
# session's end does, and checks from the outside: the program ends with
# status 0, the recording's header is finished, the meeting is kept for the
# next start, and the next start processes it.
#
#   meeting_quit_test.sh <vocira-desktop> <shared folder>
set -uo pipefail
app=$1 shared=$2

source "$(dirname "$0")/checks.sh"
log="$VOCIRA_TEST_ROOT/app.log"
data="$XDG_DATA_HOME/app.vocira.Vocira"
config="$XDG_CONFIG_HOME/app.vocira.Vocira"
main_window() { xdotool search --onlyvisible --name '^Vocira$' 2>/dev/null | head -n1; }
main_visible() { [ -n "$(main_window)" ]; }
logged() { grep -q "$1" "$log"; }
# The window's picture as a checksum, to see that a click changed it.
window_sum() { /usr/bin/import -window "$(main_window)" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
differs_from() { [ "$(window_sum)" != "$1" ]; }
settled() { local a; a=$(window_sum); sleep 0.5; [ "$(window_sum)" = "$a" ]; }
# The one meeting's file and recording.
meeting_json() { ls "$data"/meetings/*.json 2>/dev/null | head -n1; }
meeting_wav() { ls "$data"/meetings/*.wav 2>/dev/null | head -n1; }
# More than the shortest recording kept (2 s of 16 kHz 16-bit mono) reached the disk.
recorded_enough() { local wav; wav=$(meeting_wav); [ -n "$wav" ] && [ "$(stat -c %s "$wav")" -gt 100000 ]; }
json_field() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2]))' "$(meeting_json)" "$1"; }
# The RIFF and data sizes the header states, against the file's length.
header_finished() {
  /usr/bin/python3 - "$(meeting_wav)" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
riff = struct.unpack_from('<I', data, 4)[0]
at = 12
while at + 8 <= len(data):
    kind, size = data[at:at + 4], struct.unpack_from('<I', data, at + 4)[0]
    if kind == b'data':
        sys.exit(0 if riff == len(data) - 8 and size == len(data) - at - 8 and size > 0 else 1)
    at += 8 + size + (size & 1)
sys.exit(1)
EOF
}
processed() { [ "$(json_field status)" = done ]; }
logged_marker() { grep -q 'It is processed when Vocira starts again' "$(meeting_json)"; }

if [ ! -f "$shared/tools/make_random_whisper.py" ]; then
  echo "SKIP: the shared folder has no model generator ($shared)"
  exit 0
fi
# A small random speech model stands in for the chosen one.
mkdir -p "$data/models" "$config"
/usr/bin/python3 "$shared/tools/make_random_whisper.py" -o "$data/models/ggml-base.bin" --seed 202 --ftype q8_0 \
  --n-vocab 51865 --n-mels 80 --n-audio-ctx 1500 --n-audio-state 64 --n-audio-head 1 --n-audio-layer 2 \
  --n-text-ctx 448 --n-text-state 64 --n-text-head 1 --n-text-layer 3 >/dev/null
printf '{"onboarded": true, "localModel": "fast"}\n' >"$config/settings.json"

start_app() {
  VOCIRA_MEETINGS=1 VOCIRA_LOG='warn,vocira=info,vocira_desktop_lib=debug' "$app" >>"$log" 2>&1 &
  pid=$!
  check "main window shown" wait_for 180 main_visible
}
trap 'kill "${pid:-}" 2>/dev/null' EXIT

start_app
window=$(main_window)
# The sidebar shows Meetings once the page knows the build has them.
check "the page asked for the app information" wait_for 180 logged 'command get_app_info from main'
# The Meetings row of the sidebar; once the window shows the new screen and
# stops changing, Record on it.
before=$(window_sum)
xdotool mousemove --window "$window" 80 104 click 1
check "the meetings screen is shown" wait_for 120 differs_from "$before"
check "the meetings screen settles" wait_for 120 settled
# The middle of the Record button in a 920 × 640 window.
xdotool mousemove --window "$window" 818 200 click 1
check "a meeting is recording" wait_for 120 logged 'meeting recording started'
check "some seconds reached the disk" wait_for 120 recorded_enough

kill -TERM "$pid"
wait "$pid"
check "SIGTERM while recording ends with status 0" test $? = 0
check "the recording's header is finished" header_finished
check "the meeting is kept for the next start" logged_marker
check "the quit was logged" logged 'meeting recording closed at quit'

start_app
check "the next start processes the meeting" wait_for 300 processed
check "the processing was logged" logged 'processing the meeting recorded before the last quit'
kill -TERM "$pid"
wait "$pid"
check "the second run ends with status 0" test $? = 0

if [ "$failures" -ne 0 ]; then
  echo "--- application log"; cat "$log"
  exit 1
fi
