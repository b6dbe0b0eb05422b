#!/usr/bin/env bash
# Cross builds the runtime libraries for 64-bit ARM and runs their unit and
# reference tests under qemu-aarch64 (ctest starts each test program through
# the emulator named in the toolchain file).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
export SHARED JOBS

started=$(date +%s)
source "$top/tools/stage.sh"

stage "build (arm64)" "$top/tools/build.sh" arm64
stage "tests (arm64, qemu)" ctest --test-dir "$top/build/arm64" -j "$jobs" --output-on-failure -L "unit|reference"
echo "== all arm64 tests passed in $(( $(date +%s) - started )) s"
