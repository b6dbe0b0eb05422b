#!/usr/bin/env bash
# Starts the real vocira-desktop (run through tools/testenv/run-in-desktop.sh
# --x --dbus) over each kind of damaged file a user can end up with: a
# settings value of the wrong type, a settings file cut off, one that is not
# UTF-8, one over the read limit, one damaged item in the history and in the
# activity, and a meeting file the reader refuses. Checks that every damaged
# file is kept byte for byte beside the original, that a meeting's recording
# stays and the meeting is listed as failed, that the user is told once per
# file (naming the kept copy) and the main window took the message for its
# toast, and that a second start tells nothing again.
#
#   damaged_files_test.sh <vocira-desktop> <screenshot folder>
set -uo pipefail
app=$1 shots=$2
mkdir -p "$shots"

source "$(dirname "$0")/checks.sh"
main_visible() { xdotool search --onlyvisible --name '^Vocira$' >/dev/null 2>&1; }
# The one kept copy of a file: "<file>.damaged-<UTC time>".
kept_copy() { ls -d "$1".damaged-* 2>/dev/null; }
same_bytes() { cmp -s "$1" "$2"; }
told_lines() { grep -c 'told the user: ' "$1"; }

# run <case> <expected messages>: one start over $XDG_CONFIG_HOME and
# $XDG_DATA_HOME, until the main window has taken the messages; then quit.
run() {
  local name=$1 expected=$2 log="$VOCIRA_TEST_ROOT/$1.log"
  VOCIRA_LOG='warn,vocira=info' "$app" >"$log" 2>&1 &
  pid=$!
  check "$name: main window shown" wait_for 120 main_visible
  check "$name: the main window took the $expected messages" \
    wait_for 120 grep -q "handed $expected errors to the page" "$log"
  /usr/bin/import -window root "$shots/$name.png" 2>/dev/null
  kill -TERM "$pid"
  wait "$pid"; local status=$?
  check "$name: quits with status 0" test "$status" = 0
  check "$name: told $expected times" test "$(told_lines "$log")" = "$expected"
  [ "$failures" -eq 0 ] || { echo "--- $name log"; cat "$log"; }
}

# use <case>: fresh configuration and data folders for one case.
use() {
  export XDG_CONFIG_HOME="$VOCIRA_TEST_ROOT/$1/config" XDG_DATA_HOME="$VOCIRA_TEST_ROOT/$1/data"
  config="$XDG_CONFIG_HOME/app.vocira.Vocira" data="$XDG_DATA_HOME/app.vocira.Vocira"
  mkdir -p "$config" "$data/meetings" "$VOCIRA_TEST_ROOT/$1/originals"
  originals="$VOCIRA_TEST_ROOT/$1/originals"
}

# A wrong type in the settings, one bad item in the history and the
# activity, and a meeting file cut off, beside its recording.
use mixed
printf '{\n  "onboarded": true,\n  "vocabulary": ["Kubernetes", "Zoë"],\n  "sounds": "yes"\n}' >"$config/settings.json"
item='{"id":1,"timestampMs":1,"text":"first words","rawText":"first words","appName":null,"engine":"local:small","audioMs":900,"processingMs":40}'
bad_item='{"id":2,"timestampMs":2,"text":"second","rawText":"second","appName":null,"engine":"local:small","audioMs":-5,"processingMs":40}'
printf '{"items":[%s,%s]}' "$bad_item" "$item" >"$data/history.json"
printf '{"entries":[{"timestampMs":1,"words":2,"audioMs":900},{"timestampMs":2,"words":"two","audioMs":1}]}' >"$data/activity.json"
printf '{\n  "id": 1700000000000,\n  "title": "Planning",\n  "titleSource": "user",\n  "startedMs": 1700000000000,\n  "durationMs": 0,\n  "status": "recor' >"$data/meetings/1700000000000.json"
head -c 64044 /dev/urandom >"$data/meetings/1700000000000.wav"
cp "$config/settings.json" "$data/history.json" "$data/activity.json" "$data/meetings/1700000000000.json" \
  "$data/meetings/1700000000000.wav" "$originals/"
run mixed 4
for file in "$config/settings.json" "$data/history.json" "$data/activity.json" "$data/meetings/1700000000000.json"; do
  base=$(basename "$file")
  copy=$(kept_copy "$file")
  check "mixed: $base kept aside" test -n "$copy"
  check "mixed: $base kept byte for byte" same_bytes "$originals/$base" "$copy"
  check "mixed: the message names the kept $base" grep -qF "was kept as $copy." "$VOCIRA_TEST_ROOT/mixed.log"
done
check "mixed: the recording stays, untouched" same_bytes "$originals/1700000000000.wav" "$data/meetings/1700000000000.wav"
check "mixed: the meeting is listed as failed, naming the kept file" \
  grep -q '"status": "failed"' "$data/meetings/1700000000000.json"
check "mixed: the recovered meeting keeps its recording" \
  grep -q '"audioPath": "1700000000000.wav"' "$data/meetings/1700000000000.json"
check "mixed: the settings were not saved over" test ! -e "$config/settings.json"

# A second start has nothing more to tell, and the kept copies stay.
run mixed-again 0
for file in "$config/settings.json" "$data/history.json" "$data/activity.json" "$data/meetings/1700000000000.json"; do
  check "mixed-again: $(basename "$file") still kept" same_bytes "$originals/$(basename "$file")" "$(kept_copy "$file")"
done

# The settings file cut off, not UTF-8, or over the 16 MiB read limit.
use cut
printf '{\n  "onboarded": true,\n  "shortcut": "Ctrl+Alt+Space",\n  "vocabulary": [\n    "Kuber' >"$config/settings.json"
use not-utf8
printf '{"onboarded": true, "vocabulary": ["caf\xe9"]}' >"$config/settings.json"
use too-large
{ printf '{"onboarded": true, "vocabulary": ["'; head -c $((17 << 20)) /dev/zero | tr '\0' 'a'; printf '"]}'; } \
  >"$config/settings.json"
for name in cut not-utf8 too-large; do
  use "$name"
  cp "$config/settings.json" "$originals/"
  run "$name" 1
  copy=$(kept_copy "$config/settings.json")
  check "$name: settings.json kept aside" test -n "$copy"
  check "$name: settings.json kept byte for byte" same_bytes "$originals/settings.json" "$copy"
  check "$name: the message names the kept file" grep -qF "was kept as $copy." "$VOCIRA_TEST_ROOT/$name.log"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
