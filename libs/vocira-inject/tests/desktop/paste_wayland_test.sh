#!/usr/bin/env bash
# Pastes through the paste library on sway without XWayland: into foot in
# its stock configuration, with an image on the clipboard before and then
# with text offered in several forms, then with text from an owner that
# leaves one of its forms unanswered, as GTK does; afterwards, once the
# pasting program has exited, the clipboard offers what it offered before,
# served by the clipboard keeper until something else is copied.
#   paste_wayland_test.sh PASTE_ONCE KEEPER GTK_LIKE_OWNER
set -uo pipefail
paste_once=$1 keeper=$(realpath "$2") gtk_like_owner=$3
source "$(dirname "$0")/common.sh"
export VOCIRA_CLIPBOARD_KEEPER=$keeper
unset DISPLAY
dir=$VOCIRA_TEST_ROOT/paste
mkdir -p "$dir"

for tool in foot wl-copy wl-paste; do
  command -v "$tool" >/dev/null || { echo "SKIP - $tool is not installed (tools/install/debian/testenv.list)"; exit 0; }
done

make_picture "$dir/picture.png"
offers_picture() {
  [ "$(wl-paste -l 2>/dev/null)" = image/png ] && wl-paste -t image/png 2>/dev/null | cmp -s - "$dir/picture.png"
}
wl-copy --foreground -t image/png <"$dir/picture.png" &
pids+=($!)
check "the picture is on the clipboard" wait_for 20 offers_picture

# Each paste goes to a new foot: the test's seat has no keyboard but the
# pasting program's virtual one, so a window mapped while none exists gets
# the keyboard focus when the next one appears.
paste_into_foot() {
  text=$1
  start_terminal "$dir" ${#text} foot sh "$dir/reader.sh"
  check "foot runs its reader" test -e "$dir/ready"
  output=$("$paste_once" "$text" 2>&1)
  check "the paste succeeds ($output)" test "${output##*$'\n'}" = PASTED
  check "foot received the text and nothing else" wait_for 30 typed_is "$dir" "$text"
  kill "$terminal_pid"
}
paste_into_foot "echo pasted into foot"
check "the picture is back on the clipboard after the program exited" offers_picture
check "the keeper serves it" test -n "$(keepers)"

# Text in several forms: each comes back.
wl-copy --foreground "the user's words" &
pids+=($!)
words() { [ "$(wl-paste -n 2>/dev/null)" = "the user's words" ]; }
check "the user's words are on the clipboard" wait_for 20 words
check "the keeper gave way" wait_for 20 no_keeper
forms=$(wl-paste -l | sort)
paste_into_foot "echo more"
check "every form of the words is back" test "$(wl-paste -l | sort)" = "$forms"
check "the words are back" words

# The form the owner never answers is left out; its text comes back.
"$gtk_like_owner" "the field's words" &
pids+=($!)
field_words() { [ "$(wl-paste -n -t UTF8_STRING 2>/dev/null)" = "the field's words" ]; }
check "the field's words are on the clipboard" wait_for 20 field_words
check "the keeper gave way" wait_for 20 no_keeper
paste_into_foot "echo once more"
check "the field's words are back" field_words
answered=$(printf '%s\n' "text/plain;charset=utf-8" UTF8_STRING | sort)
check "as every form the owner answered" test "$(wl-paste -l | sort)" = "$answered"

wl-copy "copied later"
check "the keeper leaves once something else is copied" wait_for 20 no_keeper
[ "$failures" -eq 0 ]
