#!/usr/bin/env bash
# Builds the Debian package vocira_<version>_<arch>.deb from a build folder:
# the tree `cmake --install` lays out under /usr, its programs stripped, the
# manual page and the changelog compressed, the copyright file beside them,
# and a control file whose Depends come from dpkg-shlibdeps plus the programs
# Vocira starts. The package has no maintainer scripts: everything the user
# keeps (settings, history, meetings, models) lives in the home folder, which
# installing, upgrading, removing and purging never touch.
#
#   package.sh <build folder> <output folder> [version]
#
# The version defaults to the build's project version. Prints the package's
# path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
out=$(realpath -m "$2")
version=${3:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
[ -n "$version" ] || { echo "package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
umask 022

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }

programs=("$root"/usr/bin/* "$root"/usr/libexec/vocira/*)
# Debug information stays in the build; the package carries the code only.
for program in "${programs[@]}"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$program"
done
gzip -9n "$root"/usr/share/man/man1/*.1
doc="$root/usr/share/doc/vocira"
install -D -m 644 "$here/copyright" "$doc/copyright"
gzip -9nc "$here/changelog" >"$doc/changelog.gz"
chmod -R u+rwX,go=rX "$root"

# dpkg-shlibdeps reads the package names from a debian/control.
mkdir -p "$work/debian"
printf 'Source: vocira\n\nPackage: vocira\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${programs[@]/#"$work/"/}" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; exit 1; }

# Started by the program: xdg-open for web addresses, gdbus to show a saved
# file in the file manager.
depends="$shlibs, xdg-utils, libglib2.0-bin"
# A sound server for the microphone; the desktop portals for shortcuts and
# pasting on Wayland desktops; the layer-shell library for the overlay on
# wlroots compositors, unless the program links it already.
recommends="pulseaudio | pipewire-pulse, xdg-desktop-portal"
recommends+=", xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-backend"
[[ $shlibs == *libgtk-layer-shell0* ]] || recommends+=", libgtk-layer-shell0"

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<EOF
Package: vocira
Version: $version
Architecture: $arch
Maintainer: The Vocira developers <packages@vocira.app>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: $recommends
Suggests: gnome-keyring
Section: sound
Priority: optional
Homepage: https://vocira.app
Description: private voice dictation into any application
 Vocira turns speech into text on this computer. Hold the shortcut, speak,
 and release it: the words are recognised locally by Whisper models on
 Vocira's own inference runtime and pasted into the focused application,
 on X11 and Wayland desktops.
 .
 It keeps a searchable history of what was dictated and a personal
 vocabulary, and, with meetings turned on, records meetings and writes
 their transcripts with speaker labels and summaries.
EOF
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
package="$out/vocira_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >/dev/null
echo "$package"
