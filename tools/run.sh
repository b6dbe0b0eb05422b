#!/usr/bin/env bash
# Starts the desktop application from the release build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
app="$top/build/release/apps/desktop/vocira-desktop"
if [ -x "$app" ]; then
  exec "$app"
fi
echo "Everything is built; the desktop application (vocira-desktop) is not built yet."
