#!/usr/bin/env bash
# Configures and builds one build folder under build/:
#   release   the application, libraries, tests and benchmarks (GCC)
#   sanitize  the libraries' unit tests and fuzz targets with ASan+UBSan (clang)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
shared=$(cd "$top" && realpath -m "${SHARED:-../shared}")
jobs=${JOBS:-$(nproc)}

case "$kind" in
  release)
    cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVOCIRA_SHARED_DIR="$shared" >/dev/null ;;
  sanitize)
    CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$top/build/sanitize" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCIRA_SANITIZE=ON \
      -DVOCIRA_SHARED_DIR="$shared" >/dev/null ;;
  *) echo "build.sh: unknown build kind '$kind'" >&2; exit 2 ;;
esac
cmake --build "$top/build/$kind" -j "$jobs"
