#!/usr/bin/env bash
# The Debian package as a user meets it: built from the build folder,
# checked by lintian (no errors), resolved by apt-get on this system,
# installed with dpkg into a throwaway root, started from there on the test
# desktop (it finds its helper and its icons; its launcher, metadata and
# manual page are valid), then upgraded by a build with a higher version,
# removed and purged, while the user's settings, history, meetings and models
# stay as they were. Run it through tools/testenv/run-in-desktop.sh --x --dbus.
#
#   package_test.sh <build folder> <close_window> <screenshot folder>
#
# Exits 77 (skipped) when not run as root: dpkg installs as root only.
set -uo pipefail
build=$1 close_window=$2 shots=$3
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
source "$top/apps/desktop/tests/integration/checks.sh"
[ "$(id -u)" -eq 0 ] || { echo "skip - dpkg --root needs root"; exit 77; }
unset VOCIRA_DIARIZER

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
first=$("$here/package.sh" "$build" "$VOCIRA_TEST_ROOT/first") || { echo "FAIL - package.sh"; exit 1; }
# The upgrade's package is built while the first one is checked.
"$here/package.sh" "$build" "$VOCIRA_TEST_ROOT/second" "$version+1" >"$VOCIRA_TEST_ROOT/second.path" &
second_build=$!
# Nothing started here outlives the test.
pid=''
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null; wait; }
trap cleanup EXIT
check "the package is named vocira_<version>_<arch>.deb" \
  test "$(basename "$first")" = "vocira_${version}_$(dpkg --print-architecture).deb"
echo "package: $(basename "$first"), $(stat -c %s "$first") bytes"
echo "$(dpkg-deb -f "$first" Depends | sed 's/^/Depends: /')"

# What the package holds: no maintainer scripts (nothing runs on the user's
# folders), and nothing outside /usr.
control_files=$(dpkg-deb --ctrl-tarfile "$first" | tar -t | sed 's|^\./||;/^$/d' | sort | tr '\n' ' ')
check "the package has no maintainer scripts" test "$control_files" = "control md5sums "
outside_usr() { dpkg-deb -c "$first" | awk '{print $6}' | grep -Ev '^\./(usr(/.*)?)?$'; }
check "everything it installs is under /usr" test -z "$(outside_usr)"

lintian_log="$VOCIRA_TEST_ROOT/lintian.log"
lintian --fail-on error --display-info "$first" >"$lintian_log" 2>&1
lintian_status=$?
sed 's/^/lintian: /' "$lintian_log"
check "lintian finds no errors" test "$lintian_status" = 0

# The dependencies resolve against this system's packages.
apt_log="$VOCIRA_TEST_ROOT/apt.log"
apt_simulate() { apt-get install --simulate -q "$first" >"$apt_log" 2>&1; }
check "apt-get resolves the package's dependencies" apt_simulate
check "apt-get would install it" grep -q "^Inst vocira " "$apt_log"
[ "$failures" -eq 0 ] || cat "$apt_log"

# A throwaway root: dpkg's database of its own, the system's libraries
# standing in for the dependencies it does not hold.
root="$VOCIRA_TEST_ROOT/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-depends "$@" >>"$VOCIRA_TEST_ROOT/dpkg.log" 2>&1; }
installed_version() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version} ${Status}' vocira 2>/dev/null; }
check "dpkg installs the package" dpkg_root -i "$first"
check "dpkg lists it installed" test "$(installed_version)" = "$version install ok installed"

entry="$root/usr/share/applications/app.vocira.Vocira.desktop"
check "the launcher is a valid desktop entry" desktop-file-validate "$entry"
check "the launcher starts the installed program" grep -qxF 'Exec="/usr/bin/vocira-desktop"' "$entry"
check "the launcher names the windows' class" grep -qxF 'StartupWMClass=app.vocira.Vocira' "$entry"
check "the launcher's icon is in the hicolor theme" \
  test -f "$root/usr/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$entry").svg"
metainfo="$root/usr/share/metainfo/app.vocira.Vocira.metainfo.xml"
validate_metainfo() { appstreamcli validate --no-net "$metainfo" >"$VOCIRA_TEST_ROOT/appstream.log" 2>&1; }
check "the AppStream metadata is valid" validate_metainfo
check "the metadata names the launcher" grep -qF '<launchable type="desktop-id">app.vocira.Vocira.desktop</launchable>' "$metainfo"
check "the metadata's latest release is the package's version" \
  test "$(grep -om1 '<release version="[^"]*"' "$metainfo")" = "<release version=\"$version\""
check "the changelog's latest entry is the package's version" \
  test "$(dpkg-parsechangelog -l "$here/changelog" -S Version)" = "$version"
# Each screenshot named in the metadata is one committed, of the size said.
screenshot_sizes() {
  local url width height seen=0
  while read -r width height url; do
    [ "$(/usr/bin/identify -format '%wx%h' "$top/apps/desktop/screenshots/$(basename "$url")")" = "${width}x$height" ] || return 1
    seen=$((seen + 1))
  done < <(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">\(.*\)</image>.*|\1 \2 \3|p' "$metainfo")
  [ "$seen" -gt 0 ]
}
check "the metadata's screenshots are the committed ones, of their sizes" screenshot_sizes
check "the metadata provides the program" grep -qF '<binary>vocira-desktop</binary>' "$metainfo"
man_warnings() { MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/vocira-desktop.1.gz" 2>&1 >/dev/null; }
check "the manual page reads without warnings" test -z "$(man_warnings)"
check "the copyright file is machine-readable" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$root/usr/share/doc/vocira/copyright"
if [ "$failures" -ne 0 ]; then cat "$VOCIRA_TEST_ROOT/dpkg.log" "$VOCIRA_TEST_ROOT/appstream.log"; exit 1; fi

# The installed program on the test desktop: it starts, finds its speaker
# helper and its icons from where the package put them, and quits cleanly.
"$top/apps/desktop/tests/integration/run_app_test.sh" "$root/usr/bin/vocira-desktop" "$close_window" "$shots" ||
  { echo "FAIL - the installed program"; exit 1; }

# What the user has made by now, kept byte for byte for the comparisons.
config="$XDG_CONFIG_HOME/app.vocira.Vocira" data="$XDG_DATA_HOME/app.vocira.Vocira"
mkdir -p "$data/meetings" "$data/models"
printf '{\n  "onboarded": true,\n  "vocabulary": ["Kubernetes"]\n}' >"$config/settings.json"
printf '{"items":[{"id":1,"timestampMs":1,"text":"kept words","rawText":"kept words","appName":null,"engine":"local:small","audioMs":900,"processingMs":40}]}' \
  >"$data/history.json"
head -c 4096 /dev/urandom >"$data/meetings/1700000000000.wav"
head -c 4096 /dev/urandom >"$data/models/ggml-small.bin"
user_files=("$config/settings.json" "$data/history.json" "$data/meetings/1700000000000.wav" "$data/models/ggml-small.bin")
kept="$VOCIRA_TEST_ROOT/kept"
mkdir -p "$kept"
cp "${user_files[@]}" "$kept/"
unchanged() {
  local file
  for file in "${user_files[@]}"; do cmp -s "$file" "$kept/$(basename "$file")" || return 1; done
}

wait "$second_build" || { echo "FAIL - package.sh for the second version"; exit 1; }
second=$(cat "$VOCIRA_TEST_ROOT/second.path")
check "dpkg installs the second version over the first" dpkg_root -i "$second"
check "dpkg lists the second version" test "$(installed_version)" = "$version+1 install ok installed"
check "the upgrade left the settings, history, meeting and model as they were" unchanged

# The upgraded program reads them: the history item reaches the page.
main_visible() { xdotool search --onlyvisible --name '^Vocira$' >/dev/null 2>&1; }
log="$VOCIRA_TEST_ROOT/upgraded.log"
VOCIRA_LOG='warn,vocira=info,vocira_desktop_lib=debug' "$root/usr/bin/vocira-desktop" >"$log" 2>&1 &
pid=$!
check "the upgraded program shows its window" wait_for 120 main_visible
check "the upgraded program's page asked for the history" wait_for 120 grep -q 'command get_history from main' "$log"
kill -TERM "$pid"
wait "$pid"; status=$?
pid=''
check "the upgraded program quits with status 0" test "$status" = 0
check "the program's version is the package's" grep -q "starting Vocira $version\$" "$log"
check "the history item is still there" grep -qF "kept words" "$data/history.json"
check "the vocabulary is still there" grep -qF '"Kubernetes"' "$config/settings.json"

# Removing and purging touch nothing in the user's folders.
user_state() { (cd "$VOCIRA_TEST_ROOT" && find home config data -type f -print0 | sort -z | xargs -0 md5sum); }
before_removal=$(user_state)
check "dpkg removes the package" dpkg_root -r vocira
check "the program is gone" test ! -e "$root/usr/bin/vocira-desktop"
check "removing left the user's folders as they were" test "$(user_state)" = "$before_removal"
check "dpkg purges the package" dpkg_root -P vocira
check "nothing of the package is left" test -z "$(cd "$root" && find usr -type f 2>/dev/null)"
check "purging left the user's folders as they were" test "$(user_state)" = "$before_removal"

if [ "$failures" -ne 0 ]; then
  echo "--- dpkg"; cat "$VOCIRA_TEST_ROOT/dpkg.log"
  echo "--- upgraded program"; cat "$log"
  exit 1
fi
