#!/bin/sh
# xml_speed.sh EVTX_DUMP [FILE...]
# Times `evtx-dump --xml` and libevtx's `evtxexport -f xml` on the same
# files (default: every sample log) and prints both times and the ratio.
# evtx-dump takes every file in one run; evtxexport takes one file a run.
# Use an evtx-dump built without sanitizers.
set -eu
dump=$1; shift
samples=${EVTX_SAMPLES:-$(cd "$(dirname "$0")/../../../shared/samples/evtx" && pwd)}
if [ $# -eq 0 ]; then set -- "$samples"/format/*.evtx "$samples"/attack/*.evtx; fi
now() { date +%s.%N; }
t0=$(now)
"$dump" --xml "$@" >/dev/null 2>&1 || true   # one run over all files, as it is used
t1=$(now)
for f in "$@"; do evtxexport -f xml "$f" >/dev/null 2>&1 || true; done
t2=$(now)
echo "$t0 $t1 $t2 $#" | awk '{ ours = $2 - $1; ref = $3 - $2;
  printf "files %d\nevtx-dump --xml: %.3f s\nevtxexport -f xml: %.3f s\nratio: %.1fx\n", $4, ours, ref, ref / ours }'
