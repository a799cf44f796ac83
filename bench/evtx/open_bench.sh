#!/bin/sh
# open_bench.sh NATIVE_BENCH WIN64_BENCH REPEATS FILE...
# Runs evtx_bench_open on each file natively and under Wine (through
# cmake/wine-run.sh), REPEATS opens each, and prints both results.  Use a
# native build without sanitizers (e.g. build/tools/evtx/evtx_bench_open).
set -eu
native=$1 win=$2 repeats=$3
shift 3
top=$(cd "$(dirname "$0")/../.." && pwd)
for f in "$@"; do
  echo "== $f"
  echo "-- native"
  "$native" "$f" "$repeats" ${OPEN_BENCH_FLAGS:-}
  echo "-- wine"
  "$top/cmake/wine-run.sh" "$win" "Z:$(echo "$f" | tr / '\\')" "$repeats" ${OPEN_BENCH_FLAGS:-} 2>&1 | tr -d '\r'
done
