#!/usr/bin/env bash
# Builds and runs every test: the release build's whole suite, then the
# libraries' unit tests under ASan+UBSan, then each fuzz target briefly.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
export SHARED JOBS

started=$(date +%s)
stage() {
  local name=$1; shift
  local t0; t0=$(date +%s)
  echo "== $name"
  "$@"
  echo "== $name: $(( $(date +%s) - t0 )) s"
}

shared=$(cd "$top" && realpath -m "${SHARED:-../shared}")
if [ ! -d "$shared" ]; then
  echo "test: shared test data not found at $shared; tests that need it are reported skipped"
fi

stage "build (release)"     "$top/tools/build.sh" release
stage "tests (release)"     ctest --test-dir "$top/build/release" -j "$jobs" --output-on-failure --label-exclude fuzz
stage "build (sanitizers)"  "$top/tools/build.sh" sanitize
stage "unit tests (ASan+UBSan)" ctest --test-dir "$top/build/sanitize" -j "$jobs" --output-on-failure -L unit
stage "fuzz targets"        ctest --test-dir "$top/build/sanitize" -j "$jobs" --output-on-failure -L fuzz --no-tests=ignore
echo "== all tests passed in $(( $(date +%s) - started )) s"
