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
# What qemu-user does not emulate, so these few run on real hardware only:
# a forked child hangs (death tests), posix_spawn reports no failed exec, no
# pidfd reaper, and four writers beside a busy reader do not finish there.
emulator_limits='NamedLock\.(FailedHolder|OnlyAFailedWriter)|Spawn\.(DetachedChildren|ProgramThatCannotStart)|MeetingStoreTest\.Concurrent'
echo "left out under qemu-user, for what it does not emulate: $emulator_limits"
stage "tests (arm64, qemu)" ctest --test-dir "$top/build/arm64" -j "$jobs" --output-on-failure -L "unit|reference" \
  -E "$emulator_limits"
echo "== all arm64 tests passed in $(( $(date +%s) - started )) s"
