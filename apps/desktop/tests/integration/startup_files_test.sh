#!/usr/bin/env bash
# Starts the real vocira-desktop (through tools/testenv/run-in-desktop.sh
# --x --dbus) as a user's accidents leave things, and checks from the outside:
#   - under umask 000, with folders and files an older version left open
#     (0755 / 0644), every folder and file holding the user's words or voice
#     ends up private (0700 / 0600);
#   - when the data or the settings folder cannot be made, a dialog names
#     the folder and the reason, and the program ends with status 101 once
#     the dialog is closed or a SIGTERM arrives.
#
#   startup_files_test.sh <vocira-desktop> <close_window>
set -uo pipefail
app=$1 close_window=$2

source "$(dirname "$0")/checks.sh"
mode() { stat -c %a "$1"; }
main_visible() { xdotool search --onlyvisible --name '^Vocira$' >/dev/null 2>&1; }
dialog_window() { xdotool search --onlyvisible --name '^Vocira cannot start$' 2>/dev/null | head -n1; }
dialog_visible() { [ -n "$(dialog_window)" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# --- Modes: an open umask and what an older version left behind.
data="$XDG_DATA_HOME/app.vocira.Vocira"
config="$XDG_CONFIG_HOME/app.vocira.Vocira"
mkdir -p "$data/meetings" "$data/models" "$config"
chmod 755 "$data" "$data/meetings" "$config"
echo '{"items":[]}' >"$data/history.json"
echo '{"entries":[]}' >"$data/activity.json"
printf 'GGML' >"$data/models/ggml-base.bin.part"
chmod 644 "$data/history.json" "$data/activity.json" "$data/models/ggml-base.bin.part"

log="$VOCIRA_TEST_ROOT/modes.log"
(umask 000; exec "$app") >"$log" 2>&1 &
pid=$!
check "starts under umask 000" wait_for 120 main_visible
for folder in "$data" "$data/meetings" "$config"; do
  check "$folder is 0700" test "$(mode "$folder")" = 700
done
for file in "$data/history.json" "$data/activity.json" "$data/models/ggml-base.bin.part"; do
  check "$file is 0600" test "$(mode "$file")" = 600
done
kill -TERM "$pid"
wait "$pid"
check "ends with status 0" test $? = 0
rm -rf "$data" "$config"

# --- Folders that cannot be made: <which> <folder that must fail>
refused() {
  local which=$1 folder=$2 out="$VOCIRA_TEST_ROOT/refused-$1.log"
  "$app" >"$out" 2>&1 &
  local pid=$!
  check "$which: a dialog says why Vocira cannot start" wait_for 120 dialog_visible
  check "$which: no main window" bash -c "! xdotool search --onlyvisible --name '^Vocira\$' >/dev/null 2>&1"
  check "$which: standard error names the folder" grep -q "fatal: The $which folder $folder cannot be used: Not a directory (os error 20)" "$out"
  check "$which: still waiting while the dialog is open" kill -0 "$pid"
  "$close_window" "$(dialog_window)"
  check "$which: ends once the dialog is closed" wait_for 30 ended "$pid"
  wait "$pid"
  check "$which: exit status 101" test $? = 101
  [ "$failures" -eq 0 ] || cat "$out"
}

# The data folder's name is taken by a file.
echo 'not a folder' >"$data"
refused data "$data"

# A session that ends while the dialog is open ends the program too.
"$app" >"$VOCIRA_TEST_ROOT/refused-term.log" 2>&1 &
pid=$!
check "SIGTERM: the dialog is open" wait_for 120 dialog_visible
kill -TERM "$pid"
check "SIGTERM: ends the program under the dialog" wait_for 30 ended "$pid"
wait "$pid"
check "SIGTERM: exit status 101" test $? = 101
rm -f "$data"

# The settings folder cannot be made: its parent is a file.
saved_config_home=$XDG_CONFIG_HOME
export XDG_CONFIG_HOME="$VOCIRA_TEST_ROOT/config-is-a-file"
echo 'not a folder' >"$XDG_CONFIG_HOME"
refused settings "$XDG_CONFIG_HOME/app.vocira.Vocira"
export XDG_CONFIG_HOME=$saved_config_home

if [ "$failures" -ne 0 ]; then
  echo "--- application log"; cat "$log"
  exit 1
fi
