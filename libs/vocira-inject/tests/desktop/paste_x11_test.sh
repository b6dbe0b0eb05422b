#!/usr/bin/env bash
# Pastes through the paste library into terminals in their stock
# configuration on an X server with a window manager (openbox), so focus and
# the active window are the manager's. Before each paste an image is on the
# clipboard; afterwards, once the pasting program has exited, the clipboard
# offers the image again, served by the clipboard keeper until something
# else is copied.
#   paste_x11_test.sh PASTE_ONCE KEEPER
set -uo pipefail
paste_once=$1 keeper=$(realpath "$2")
source "$(dirname "$0")/common.sh"
export VOCIRA_CLIPBOARD_KEEPER=$keeper
dir=$VOCIRA_TEST_ROOT/paste
mkdir -p "$dir"

for tool in openbox xclip xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP - $tool is not installed (tools/install/debian/testenv.list)"; exit 0; }
done
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
pids+=($!)
wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 60 wm_runs || { echo "FAIL - openbox did not start"; exit 1; }

make_picture "$dir/picture.png"
offers_picture() {
  xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx image/png &&
    xclip -o -selection clipboard -t image/png 2>/dev/null | cmp -s - "$dir/picture.png"
}
# The class (WM_CLASS) of the window the manager made active.
active_class() {
  local window
  window=$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
  [ -n "$window" ] && xprop -id "$window" WM_CLASS 2>/dev/null | sed -n 's/.*", "\(.*\)"$/\1/p'
}
active_is() { [ "$(active_class)" = "$1" ]; }

# Each terminal with its reader, and its class (WM_CLASS).
launch() {
  case $1 in
    xterm) xterm -e sh "$dir/reader.sh" ;;
    urxvt) urxvt -e sh "$dir/reader.sh" ;;
    lxterminal) lxterminal --no-remote --command="sh $dir/reader.sh" ;;
  esac
}
declare -A classes=([xterm]=XTerm [urxvt]=URxvt [lxterminal]=Lxterminal)
for name in xterm urxvt lxterminal; do
  class=${classes[$name]}
  if ! command -v "$name" >/dev/null; then
    echo "SKIP - $name is not installed (tools/install/debian/testenv.list)"
    continue
  fi
  # Whatever served the clipboard before (the keeper of the last round)
  # gives way to the picture.
  xclip -quiet -selection clipboard -t image/png -i "$dir/picture.png" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 20 offers_picture
  text="echo pasted into $name"
  start_terminal "$dir" ${#text} launch "$name"
  check "$name runs its reader" test -e "$dir/ready"
  check "$name is the active window" wait_for 30 active_is "$class"
  output=$("$paste_once" "$text" 2>&1)
  check "$name: the paste succeeds ($output)" test "${output##*$'\n'}" = PASTED
  check "$name received the text and nothing else" wait_for 30 typed_is "$dir" "$text"
  check "$name: the picture is back on the clipboard after the program exited" offers_picture
  check "$name: the keeper serves it" test -n "$(keepers)"
  kill "$terminal_pid" 2>/dev/null
done

echo "copied later" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
pids+=($!)
check "the keeper leaves once something else is copied" wait_for 20 no_keeper
check "the new text is on the clipboard" test "$(xclip -o -selection clipboard)" = "copied later"
[ "$failures" -eq 0 ]
