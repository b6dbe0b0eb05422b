#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet on this machine:
# the Debian packages listed in tools/install/debian/*.list, then the npm
# packages of each web interface from its committed lock file.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

wanted=$(cat "$top"/tools/install/debian/*.list | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# A name without ":arch" means this machine's architecture (or "all"); with
# a second architecture enabled dpkg lists one line per installed one.
native=$(dpkg --print-architecture)
missing=()
for pkg in $wanted; do
  name=${pkg%%:*} arch=$native
  [ "$name" = "$pkg" ] || arch=${pkg#*:}
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
    grep -Eq "^($arch|all) install ok installed$" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install: Debian packages missing: ${missing[*]}"
  # Packages of another architecture (the cross build's :arm64 libraries)
  # need that architecture enabled first.
  for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  done
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages: reinstall only when the lock file is newer than the install.
for lock in "$top"/apps/*/ui/package-lock.json; do
  [ -f "$lock" ] || continue
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    echo "install: npm ci in ${dir#"$top"/}"
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
