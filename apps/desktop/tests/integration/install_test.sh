#!/usr/bin/env bash
# Installs the build into a temporary prefix (`cmake --install`), checks the
# layout a desktop reads (program, speaker helper, launcher, icons in the
# hicolor theme, AppStream metadata, manual page, nothing else), then runs
# the installed program through the build tree's checks (run_app_test.sh):
# it starts, shows its icon, and finds its speaker helper without
# VOCIRA_DIARIZER. Run it through
# tools/testenv/run-in-desktop.sh --x --dbus.
#
#   install_test.sh <build folder> <close_window> <screenshot folder>
set -uo pipefail
build=$1 close_window=$2 shots=$3
here=$(cd "$(dirname "$0")" && pwd)
prefix="$VOCIRA_TEST_ROOT/installed here"  # a space in the path, as users have
unset VOCIRA_DIARIZER

if ! cmake --install "$build" --prefix "$prefix" >"$VOCIRA_TEST_ROOT/install.log" 2>&1; then
  echo "FAIL - cmake --install"; cat "$VOCIRA_TEST_ROOT/install.log"; exit 1
fi

source "$here/checks.sh"

sizes="16 22 24 32 48 64 128 256 512"
expected=$(
  echo "bin/vocira-desktop"
  echo "libexec/vocira/vocira-diarizer"
  echo "libexec/vocira/vocira-clipboard-keeper"
  echo "share/applications/app.vocira.Vocira.desktop"
  echo "share/metainfo/app.vocira.Vocira.metainfo.xml"
  echo "share/man/man1/vocira-desktop.1"
  for name in app.vocira.Vocira app.vocira.Vocira-recording; do
    echo "share/icons/hicolor/scalable/apps/$name.svg"
    for size in $sizes; do echo "share/icons/hicolor/${size}x${size}/apps/$name.png"; done
  done | sort)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
check "the installation holds exactly the program, the helpers, the launcher and the icons" \
  test "$installed" = "$(sort <<<"$expected")"
[ "$installed" = "$(sort <<<"$expected")" ] || diff <(sort <<<"$expected") <(echo "$installed")
check "the program and the helpers are executable" \
  test -x "$prefix/bin/vocira-desktop" -a -x "$prefix/libexec/vocira/vocira-diarizer" \
  -a -x "$prefix/libexec/vocira/vocira-clipboard-keeper"

png_size() { /usr/bin/identify -format '%wx%h' "$1" 2>/dev/null; }
for name in app.vocira.Vocira app.vocira.Vocira-recording; do
  for size in $sizes; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$name.png"
    check "$name at ${size} px is a ${size}x${size} PNG" test "$(png_size "$png")" = "${size}x${size}"
  done
done

entry="$prefix/share/applications/app.vocira.Vocira.desktop"
if command -v desktop-file-validate >/dev/null; then
  check "the launcher is a valid desktop entry" desktop-file-validate "$entry"
else
  echo "skip - desktop-file-validate is not installed (tools/install/debian/testenv.list)"
fi
check "the launcher starts the installed program" grep -qxF "Exec=\"$prefix/bin/vocira-desktop\"" "$entry"
check "the launcher shows the application's icon" grep -qx "Icon=app.vocira.Vocira" "$entry"

if [ "$failures" -ne 0 ]; then exit 1; fi
exec "$here/run_app_test.sh" "$prefix/bin/vocira-desktop" "$close_window" "$shots"
