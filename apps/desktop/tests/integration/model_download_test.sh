#!/usr/bin/env bash
# Speech model downloads in the real vocira-desktop (through
# tools/testenv/run-in-desktop.sh --x --dbus) against a loopback model host
# (tools/testenv/model_host.py) that serves zeros of the Fast model's size
# and holds the body after its first MiB while told to:
# - Download again right after Cancel runs; Cancel right after Download
#   stops it; the host then sees every transfer but the running one closed.
# - A body that fails the digest installs nothing and leaves no staging file.
# - Settings › On this computer lists an unfinished download planted in the
#   models folder, and its Delete removes the file.
# - On a 16 MB tmpfs data folder the download is refused for the free space
#   before the host is asked, and the disk stays empty.
#
#   model_download_test.sh <vocira-desktop> <model_host.py>
set -uo pipefail
app=$1
host_script=$2

source "$(dirname "$0")/checks.sh"
log="$VOCIRA_TEST_ROOT/app.log"
data="$XDG_DATA_HOME/app.vocira.Vocira"
config="$XDG_CONFIG_HOME/app.vocira.Vocira"
control="$VOCIRA_TEST_ROOT/host"
requests="$control/requests.log"
main_window() { xdotool search --onlyvisible --name '^Vocira$' 2>/dev/null | head -n1; }
main_visible() { [ -n "$(main_window)" ]; }
logged() { grep -q "$1" "$log"; }
count() { grep -c "$1" "$2" 2>/dev/null; }
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }
window_sum() { /usr/bin/import -window "$(main_window)" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
differs_from() { [ "$(window_sum)" != "$1" ]; }
settled() { local a; a=$(window_sum); sleep 0.5; [ "$(window_sum)" = "$a" ]; }
# Clicks at a point of the 920 × 640 window and waits for the page to change.
click_and_change() {  # click_and_change <what> <x> <y>
  local before; before=$(window_sum)
  xdotool mousemove --window "$window" "$2" "$3" click 1
  check "$1" wait_for 120 differs_from "$before"
}
click_and_settle() {
  click_and_change "$@"
  wait_for 120 settled
}
# Every transfer the host began is closed, but for `running` of them.
transfers_open() { [ $(($(count '^GET ' "$requests") - $(count '^closed ' "$requests"))) -eq "$1" ]; }
start_app() {
  VOCIRA_MODEL_HOST="http://127.0.0.1:$(cat "$control/port")" VOCIRA_LOG='warn,vocira=info,vocira_desktop_lib=debug' \
    "$app" >>"$log" 2>&1 &
  pid=$!
  check "main window shown" wait_for 180 main_visible
  window=$(main_window)
  check "the page asked for the settings" wait_for 180 logged 'command get_settings from main'
  wait_for 120 settled
}
# Onboarding's first two steps; the model step starts the chosen model's download.
to_model_step() {
  click_and_settle "Get started leads to the permissions" 635 594
  click_and_settle "Continue leads to the model step" 649 437
}
stop_app() {
  kill -TERM "$pid"
  wait "$pid"
  check "quitting ends with status 0" test $? = 0
  pid=
}

mkdir -p "$control" "$config" "$data/models"
touch "$control/hold"
/usr/bin/python3 "$host_script" "$control" ggml-base.bin=147951465 &
host=$!
pid=
mounted=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$host" 2>/dev/null; [ -n "$mounted" ] && umount "$data"' EXIT
check "the model host listens" wait_for 60 test -f "$control/port"
printf '{"localModel": "fast"}\n' >"$config/settings.json"
# What an interrupted download of the Balanced model left.
head -c 3000000 /dev/zero >"$data/models/ggml-small.bin.part"

start_app
to_model_step
check "the model step started the download" wait_for 60 at_least '^GET ' "$requests" 1
wait_for 120 settled

# Cancel, and Download the moment its button is back (both at the card's right).
click_and_change "Cancel brings Download back" 648 210
xdotool mousemove --window "$window" 638 210 click 1
check "the cancelled transfer ends" wait_for 60 at_least '^closed ' "$requests" 1
check "Download right after Cancel runs" wait_for 60 at_least '^GET ' "$requests" 2
wait_for 120 settled
click_and_change "Cancel stops the second download" 648 210
check "its transfer ends" wait_for 60 transfers_open 0
wait_for 120 settled

# Download, and Cancel the moment its button shows.
click_and_change "Download shows Cancel" 638 210
xdotool mousemove --window "$window" 648 210 click 1
check "the cancel was sent" wait_for 60 at_least 'command cancel_model_download from main' "$log" 3
wait_for 120 settled
check "Cancel right after Download leaves no transfer running" wait_for 60 transfers_open 0
check "a cancel removes the staging file" wait_for 30 test ! -e "$data/models/ggml-base.bin.part"

# Once the host sends it whole, the body of zeros fails the digest.
rm "$control/hold"
click_and_change "Download starts again" 638 210
check "the wrong body is refused" wait_for 120 logged \
  'download failed model=fast: the downloaded model did not match its checksum; nothing was installed'
check "the host sent the body once" wait_for 30 at_least '^sent ' "$requests" 1
check "and only once" test "$(count '^sent ' "$requests")" = 1
check "every other transfer was closed" transfers_open 1
check "no model is installed" test ! -e "$data/models/ggml-base.bin"
check "no staging file is left" test ! -e "$data/models/ggml-base.bin.part"
wait_for 120 settled

# Past onboarding, to the settings' list of what is on this computer.
click_and_settle "Set up later leads on" 520 593
click_and_settle "Skip ends onboarding" 512 487
xdotool windowfocus --sync "$window" 2>/dev/null
before=$(window_sum)
xdotool key --window "$window" ctrl+comma
check "Ctrl+comma opens the settings" wait_for 60 differs_from "$before"
wait_for 120 settled
for _ in $(seq 10); do xdotool mousemove --window "$window" 500 400 click --repeat 5 5; done
wait_for 120 settled
check "the storage list was asked for" logged 'command storage_report from main'
check "the unfinished download is still there" test -f "$data/models/ggml-small.bin.part"
click_and_settle "Delete of the unfinished download changes the list" 453 198
check "Delete was sent" logged 'command delete_partial_download from main'
check "the unfinished download is gone" test ! -e "$data/models/ggml-small.bin.part"
stop_app

# A data folder on a small disk: the download does not fit.
if mount -t tmpfs -o size=16m tmpfs "$data" 2>/dev/null; then
  mounted=1
  printf '{"localModel": "fast"}\n' >"$config/settings.json"
  touch "$control/hold"
  asked=$(count '^GET ' "$requests")
  start_app
  to_model_step
  check "the download is refused with the free space" wait_for 60 logged \
    'download failed model=fast: Not enough free disk space: the download needs 148 MB and only '
  check "the host was not asked" test "$(count '^GET ' "$requests")" = "$asked"
  check "nothing was staged" test ! -e "$data/models/ggml-base.bin.part"
  used=$(df --output=used -k "$data" | tail -n1)
  check "the disk stays nearly empty (${used} KiB used)" test "$used" -lt 4096
  stop_app
  umount "$data" && mounted=
else
  echo "skipped - the small disk: mounting a tmpfs is not permitted here"
fi

if [ "$failures" -ne 0 ]; then
  echo "--- model host"; cat "$requests"
  echo "--- application log"; cat "$log"
  exit 1
fi
