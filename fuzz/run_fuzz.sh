#!/bin/sh
# run_fuzz.sh FUZZER SAMPLES_DIR CORPUS_DIR SECONDS [LIBFUZZER_FLAG...]
# Seeds the corpus with the first chunks of the sample logs (cut to their
# first 8 KiB, and a few whole chunks), a few whole one-chunk files (file
# header included) and the inputs in fuzz/regressions/ (each once made the
# target fail; named after the fault), and runs the fuzzer for SECONDS.  Flags after SECONDS go
# to the fuzzer as they are (e.g. -fork=3 for three processes at once).
set -eu
fuzzer=$1 samples=$2 corpus=$3 seconds=$4
shift 4
mkdir -p "$corpus"
i=0
for f in "$samples"/format/*.evtx "$samples"/attack/*.evtx; do
  [ -f "$f" ] || continue
  i=$((i + 1))
  dd if="$f" of="$corpus/seed-$i-c0" bs=4096 skip=1 count=2 2>/dev/null
  if [ $((i % 8)) -eq 0 ]; then dd if="$f" of="$corpus/seed-$i-full" bs=4096 skip=1 count=16 2>/dev/null; fi
  if [ $((i % 8)) -eq 4 ]; then dd if="$f" of="$corpus/seed-$i-file" bs=4096 count=17 2>/dev/null; fi
done
for f in "$(dirname "$0")"/regressions/*; do
  [ -f "$f" ] && cp "$f" "$corpus/regression-$(basename "$f")"
done
exec "$fuzzer" -max_total_time="$seconds" -max_len=69632 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 "$@" "$corpus"
