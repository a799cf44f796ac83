#!/usr/bin/env bash
# Configures and builds both trees: build/win64 (MinGW-w64: the program, the
# stand-in service, their tests) and build/native (the EVTX library, tools,
# sanitizer tests and the fuzzer).  `release` builds only the program for
# Windows users, optimised and without debug information, into
# build/release/ui/tarnwick.exe.  Usage: scripts/build.sh [win64|native|release]...
# TARNWICK_JOBS sets the number of parallel compile jobs (default: every core).
# A build/release that holds a tree of another kind (a native or win64 tree,
# or one of another checkout) is made anew.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNWICK_BUILD:-$top/build}
trees=("$@"); [ ${#trees[@]} -gt 0 ] || trees=(native win64)
jobs=${TARNWICK_JOBS:-$(nproc)}

# The tree's CMakeCache.txt names this checkout, the MinGW toolchain and an
# optimised build without debug information.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -n1; }
is_release_tree() {
  [ "$(cache_value "$1" CMAKE_HOME_DIRECTORY)" = "$top" ] &&
    [ "$(cache_value "$1" CMAKE_TOOLCHAIN_FILE)" = "$top/cmake/mingw-w64.cmake" ] &&
    [ "$(cache_value "$1" CMAKE_BUILD_TYPE)" = Release ]
}
for t in "${trees[@]}"; do
  case $t in
    win64)
      [ -f "$build/win64/CMakeCache.txt" ] || cmake -S "$top" -B "$build/win64" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ;;
    release)
      if [ -f "$build/release/CMakeCache.txt" ] && ! is_release_tree "$build/release"; then
        echo "$build/release is not this checkout's MinGW release tree; making it anew."
        rm -rf "$build/release"
      fi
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
