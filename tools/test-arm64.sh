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
# What qemu-user does not emulate, so these run on real hardware only: it
# starts a posix_spawn child as a fork, so an exec that fails is seen as the
# child's exit status 127 instead of an error from the spawn.
emulator_limits='Spawn\.ProgramThatCannotStartIsAnError|HelperDiarizerTest\.RefusalsBeforeAnyProcessStarts'
# Transcriptions of the long recording take over 15 minutes each under
# emulation. The short cases run the same kernels on the same models; the
# windowing the long ones add is the same code on every processor and is
# checked by make test.
emulator_limits+='|ReferenceTranscription\.FollowsTheReferenceLibrary/.*_long_|TranscriptionControl\.'
echo "left out under qemu-user (see above): $emulator_limits"
stage "tests (arm64, qemu)" ctest --test-dir "$top/build/arm64" -j "$jobs" --output-on-failure -L "unit|reference" \
  -E "$emulator_limits"
echo "== all arm64 tests passed in $(( $(date +%s) - started )) s"
