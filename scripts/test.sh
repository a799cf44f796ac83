#!/usr/bin/env bash
# The test command: installs what is missing, builds both trees and runs every
# test (native tests under ASan/UBSan, Windows tests under Wine with Xvfb).
# Prints ctest's summary for each tree; exits non-zero when any test fails.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNWICK_BUILD:-$top/build}
"$top/scripts/deps.sh" || exit 1
"$top/scripts/build.sh" native win64 || exit 1
rc=0
jobs=${TARNWICK_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}
for t in native win64; do
  echo "== ctest: $t"
  (cd "$build/$t" && ctest --output-on-failure -j "$jobs" --timeout 900) || rc=1
done
exit $rc
