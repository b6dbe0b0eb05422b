#!/usr/bin/env bash
# Builds and runs every test: the release build's whole suite, then the
# libraries' unit tests under ASan+UBSan, then each fuzz target for a fixed
# number of inputs. Prints the time of each stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
export SHARED JOBS

started=$(date +%s)
source "$top/tools/stage.sh"

shared=$(cd "$top" && realpath -m "${SHARED:-../shared}")
if [ ! -d "$shared" ]; then
  echo "test: shared test data not found at $shared; tests that need it are reported skipped"
fi

# C++ lines changed since main that .clang-format would lay out otherwise.
# Reported only: it takes a second, and a layout is no reason to stop a run.
format_report() {
  local base
  base=$(git -C "$top" merge-base HEAD origin/main 2>/dev/null || git -C "$top" merge-base HEAD main 2>/dev/null) ||
    { echo "no main branch to compare with"; return 0; }
  local changes
  changes=$(git -C "$top" diff -U0 "$base" -- '*.cpp' '*.hpp' '*.h' | (cd "$top" && clang-format-diff-14 -p1) || true)
  if [ -n "$changes" ]; then
    echo "$(grep -c '^+++ ' <<<"$changes") changed C++ files have lines off the .clang-format layout:"
    grep '^+++ ' <<<"$changes" | sed 's|^+++ b/|  |'
  else
    echo "changed C++ lines follow .clang-format"
  fi
}

stage "format of changed lines" format_report
stage "build (release)"     "$top/tools/build.sh" release
stage "tests (release)"     ctest --test-dir "$top/build/release" -j "$jobs" --output-on-failure --label-exclude fuzz
stage "build (sanitizers)"  "$top/tools/build.sh" sanitize
stage "unit tests (ASan+UBSan)" ctest --test-dir "$top/build/sanitize" -j "$jobs" --output-on-failure -L unit
stage "fuzz targets"        ctest --test-dir "$top/build/sanitize" -j "$jobs" --output-on-failure -L fuzz --no-tests=ignore
echo "== all tests passed in $(( $(date +%s) - started )) s"
