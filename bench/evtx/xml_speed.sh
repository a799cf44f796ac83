#!/bin/sh
# xml_speed.sh EVTX_DUMP [FILE...]
# Times `evtx-dump --xml` (one thread and all), `evtx-dump --jsonl` (one
# thread) and libevtx's `evtxexport -f xml` on the same files (default:
# every sample log) and prints the times and ratios.  A large log for it:
# bench/evtx/make_big_log.py.
# evtx-dump takes every file in one run; evtxexport takes one file a run.
# Use an evtx-dump built without sanitizers.
set -eu
dump=$1; shift
samples=${EVTX_SAMPLES:-$(cd "$(dirname "$0")/../../../shared/samples/evtx" && pwd)}
if [ $# -eq 0 ]; then set -- "$samples"/format/*.evtx "$samples"/attack/*.evtx; fi
now() { date +%s.%N; }
t0=$(now)
"$dump" --xml --threads=1 "$@" >/dev/null 2>&1 || true   # one run over all files, one thread
ta=$(now)
"$dump" --xml "$@" >/dev/null 2>&1 || true   # the same, one thread per core
tj=$(now)
"$dump" --jsonl --threads=1 "$@" >/dev/null 2>&1 || true
t1=$(now)
for f in "$@"; do evtxexport -f xml "$f" >/dev/null 2>&1 || true; done
t2=$(now)
echo "$t0 $ta $tj $t1 $t2 $# $(nproc)" | awk '{ one = $2 - $1; all = $3 - $2; json = $4 - $3; ref = $5 - $4;
  printf "files %d, cores %d\nevtxexport -f xml: %.3f s\n", $6, $7, ref;
  printf "evtx-dump --xml, 1 thread: %.3f s (ratio %.1fx)\n", one, ref / one;
  printf "evtx-dump --xml, %d threads: %.3f s (ratio %.1fx, %.1fx one thread)\n", $7, all, ref / all, one / all;
  printf "evtx-dump --jsonl, 1 thread: %.3f s (%.2fx the XML speed)\n", json, one / json }'
