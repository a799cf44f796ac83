#!/usr/bin/env bash
# `scripts/build.sh release` where build/release holds a tree of another kind:
# a native tree configured there (as `cmake -B build/release` without the
# toolchain makes one) is replaced by the MinGW release tree and the program
# is built; a second run reuses that tree.
#   build_release_test.sh TOP
set -u
top=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAIL: $2"; fail=1; fi; }
value() { sed -n "s/^$1:[A-Z]*=//p" "$scratch/release/CMakeCache.txt" | head -n1; }

CC=clang CXX=clang++ cmake -S "$top" -B "$scratch/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
  { echo "the native tree could not be configured"; exit 1; }
out=$(TARNWICK_BUILD=$scratch TARNWICK_JOBS=${TARNWICK_JOBS:-4} "$top/scripts/build.sh" release 2>&1)
rc=$?
check '[ $rc -eq 0 ]' "build.sh release failed ($rc): $(printf '%s\n' "$out" | tail -n 5)"
check 'printf "%s\n" "$out" | grep -qF "is not this checkout'"'"'s MinGW release tree; making it anew"' "no word about the tree: $out"
check '[ "$(value CMAKE_TOOLCHAIN_FILE)" = "$top/cmake/mingw-w64.cmake" ]' "toolchain: $(value CMAKE_TOOLCHAIN_FILE)"
check '[ "$(value CMAKE_BUILD_TYPE)" = Release ]' "build type: $(value CMAKE_BUILD_TYPE)"
check '[ -s "$scratch/release/ui/tarnwick.exe" ]' "no tarnwick.exe"

# The right tree is kept: nothing is configured or said again.
touch "$scratch/release/kept"
out=$(TARNWICK_BUILD=$scratch TARNWICK_JOBS=${TARNWICK_JOBS:-4} "$top/scripts/build.sh" release 2>&1)
rc=$?
check '[ $rc -eq 0 ] && [ -e "$scratch/release/kept" ]' "the release tree was not reused ($rc): $out"
check '! printf "%s\n" "$out" | grep -qF "making it anew"' "the release tree was called foreign: $out"

[ $fail -eq 0 ] && echo "build.sh release: a foreign tree made anew, the release tree reused"
exit $fail
