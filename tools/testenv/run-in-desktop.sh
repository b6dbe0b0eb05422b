#!/usr/bin/env bash
# Runs one command inside a private desktop: its own HOME and XDG folders, and
# on request an X server, a D-Bus session, a PulseAudio server with a virtual
# microphone, a keyring, and a Wayland compositor (headless sway). Everything started here is stopped by its PID
# when the command ends; the command's exit status is passed on.
#
#   run-in-desktop.sh [--x] [--wm] [--dbus] [--pulse] [--keyring] [--wayland] -- command [args...]
#
# --wm runs a window manager (openbox) on the X server, so that focus and
# _NET_ACTIVE_WINDOW come from it as on a user's desktop.
#
# The virtual microphone is the source "virt_mic" (description "VirtualMic"),
# the monitor-remap of the null sink "virt_sink": whatever is played into
# virt_sink (paplay --device=virt_sink) is heard by it.
#
# With --wayland the command runs in a Wayland session: sway with its
# headless backend (one 1280x720 output, no input devices, no XWayland),
# WAYLAND_DISPLAY naming its socket by full path, XDG_SESSION_TYPE=wayland and
# SWAYSOCK its IPC socket (for swaymsg).
# sway refuses to run as root, so it runs as "nobody" with a runtime folder
# of its own; programs running as root reach its socket all the same.
set -uo pipefail

want_x=0 want_wm=0 want_dbus=0 want_pulse=0 want_keyring=0 want_wayland=0
while [ $# -gt 0 ]; do
  case "$1" in
    --x) want_x=1 ;;
    --wm) want_x=1; want_wm=1 ;;
    --dbus) want_dbus=1 ;;
    --pulse) want_pulse=1 ;;
    --keyring) want_keyring=1; want_dbus=1 ;;
    --wayland) want_wayland=1 ;;
    --) shift; break ;;
    *) echo "run-in-desktop: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "run-in-desktop: no command" >&2; exit 2; }

T=$(mktemp -d /tmp/vocira-desktop.XXXXXX)
mkdir -p "$T/home" "$T/config" "$T/data" "$T/run"
chmod 700 "$T/run"
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_RUNTIME_DIR="$T/run"
export VOCIRA_TEST_ROOT="$T"
pids=()

cleanup() {
  local i
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill "${pids[$i]}" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$T"
  [ -z "${sway_dir:-}" ] || rm -rf "$sway_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Polls until the command succeeds; gives up after $1 seconds. The limits are
# generous: on a loaded machine a server can take many seconds to come up.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}
start_limit=120

fail() { echo "run-in-desktop: $*" >&2; [ -f "$T/$2.log" ] && cat "$T/$2.log" >&2; exit 1; }

if [ $want_dbus -eq 1 ]; then
  dbus-daemon --session --nofork --print-pid=1 --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    >"$T/dbus.log" 2>&1 &
  pids+=($!)
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  wait_for "$start_limit" test -S "$XDG_RUNTIME_DIR/bus" || fail "D-Bus did not start" dbus
fi

if [ $want_x -eq 1 ]; then
  # Xvfb takes the first free display itself (by its lock file) and writes
  # the number once it listens: tests started in parallel never share one.
  # -noreset: by default the server resets when its last client leaves (the
  # xdpyinfo below, or a test's helper), and a program connecting meanwhile
  # is refused ("cannot open display").
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$T/xvfb.display" >"$T/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" test -s "$T/xvfb.display"
  display=$(head -n1 "$T/xvfb.display" 2>/dev/null || true)
  [ -n "$display" ] || fail "Xvfb did not start" xvfb
  export DISPLAY=":$display"
  xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 || fail "Xvfb did not start" xvfb
fi

if [ $want_wm -eq 1 ]; then
  openbox --sm-disable >"$T/openbox.log" 2>&1 &
  pids+=($!)
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_for "$start_limit" wm_ready || fail "openbox did not start" openbox
fi

if [ $want_pulse -eq 1 ]; then
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=virt_sink" \
    >"$T/pulse.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" pactl info >/dev/null 2>&1 || fail "PulseAudio did not start" pulse
  pactl load-module module-remap-source master=virt_sink.monitor source_name=virt_mic \
    channels=1 channel_map=mono source_properties=device.description=VirtualMic >/dev/null
  pactl set-default-source virt_mic
fi

if [ $want_keyring -eq 1 ]; then
  printf 'test-pass' | gnome-keyring-daemon --foreground --components=secrets --unlock \
    >"$T/keyring.log" 2>&1 &
  pids+=($!)
  # No secret-tool call before our daemon owns the name: the bus would start
  # a second, locked keyring for it, and ours would exit. Ready once an item
  # can be stored: searches are answered before the login collection exists.
  keyring_named() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
  }
  keyring_stores() { printf 'probe' | secret-tool store --label=probe vocira-probe x >/dev/null 2>&1; }
  wait_for "$start_limit" keyring_named && wait_for "$start_limit" keyring_stores ||
    fail "the keyring did not start" keyring
  secret-tool clear vocira-probe x >/dev/null 2>&1
fi

if [ $want_wayland -eq 1 ]; then
  sway_dir=$(mktemp -d /tmp/vocira-sway.XXXXXX)
  chown nobody "$sway_dir"
  chmod 700 "$sway_dir"
  printf 'output HEADLESS-1 resolution 1280x720\nxwayland disable\n' >"$sway_dir/config"
  chown nobody "$sway_dir/config"
  # sway itself, not a runuser parent: its PID is the one to stop.
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- env -i PATH="$PATH" HOME="$sway_dir" \
    XDG_RUNTIME_DIR="$sway_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$sway_dir/config" >"$T/sway.log" 2>&1 &
  pids+=($!)
  sway_socket() { for s in "$sway_dir"/wayland-[0-9]; do [ -S "$s" ] && echo "$s" && return 0; done; return 1; }
  wait_for "$start_limit" sway_socket >/dev/null || fail "sway did not start" sway
  export WAYLAND_DISPLAY="$(sway_socket)" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
  ipc_socket() { for s in "$sway_dir"/sway-ipc.*.sock; do [ -S "$s" ] && echo "$s" && return 0; done; return 1; }
  wait_for "$start_limit" ipc_socket >/dev/null || fail "sway did not open its IPC socket" sway
  export SWAYSOCK="$(ipc_socket)"
fi

"$@"
