#!/usr/bin/env bash
# Configures and builds both trees: build/win64 (MinGW-w64: the program, the
# stand-in service, their tests) and build/native (the EVTX library, tools,
# sanitizer tests and the fuzzer).  `release` builds only the program for
# Windows users, optimised and without debug information, into
# build/release/ui/tarnwick.exe.  Usage: scripts/build.sh [win64|native|release]...
# TARNWICK_JOBS sets the number of parallel compile jobs (default: every core).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNWICK_BUILD:-$top/build}
trees=("$@"); [ ${#trees[@]} -gt 0 ] || trees=(native win64)
jobs=${TARNWICK_JOBS:-$(nproc)}
for t in "${trees[@]}"; do
  case $t in
    win64)
      [ -f "$build/win64/CMakeCache.txt" ] || cmake -S "$top" -B "$build/win64" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ;;
    release)
      [ -f "$build/release/CMakeCache.txt" ] || cmake -S "$top" -B "$build/release" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$build/release" -j "$jobs" --target tarnwick
      continue ;;
    native)
      [ -f "$build/native/CMakeCache.txt" ] || CC=clang CXX=clang++ cmake -S "$top" -B "$build/native" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ;;
    *) echo "unknown tree $t" >&2; exit 2 ;;
  esac
  cmake --build "$build/$t" -j "$jobs"
done
