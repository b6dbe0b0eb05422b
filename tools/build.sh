#!/usr/bin/env bash
# Configures and builds one build folder under build/:
#   release   the application, libraries, tests and benchmarks (GCC)
#   sanitize  the libraries' unit tests and fuzz targets with ASan+UBSan (clang)
#   arm64     the runtime libraries and their tests for 64-bit ARM (cross
#             compiled; ctest runs them under qemu-aarch64)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
shared=$(cd "$top" && realpath -m "${SHARED:-../shared}")
jobs=${JOBS:-$(nproc)}
# The libraries that need neither the desktop nor the sound server.
arm64_libs="vocira-base;vocira-core;vocira-infer;vocira-whisper;vocira-gemma;vocira-diarize;vocira-summarize"

case "$kind" in
  release)
    cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVOCIRA_SHARED_DIR="$shared" >/dev/null ;;
  sanitize)
    CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$top/build/sanitize" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCIRA_SANITIZE=ON \
      -DVOCIRA_SHARED_DIR="$shared" >/dev/null ;;
  arm64)
    cmake -S "$top" -B "$top/build/arm64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/aarch64-linux-gnu.cmake" \
      -DVOCIRA_LIBS="$arm64_libs" -DVOCIRA_SHARED_DIR="$shared" >/dev/null ;;
  *) echo "build.sh: unknown build kind '$kind'" >&2; exit 2 ;;
esac
cmake --build "$top/build/$kind" -j "$jobs"
