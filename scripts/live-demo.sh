#!/usr/bin/env bash
# Appends a few events to the demo's Application log every few seconds, so
# that the viewer's new-events notice can be seen.  Usage: live-demo.sh BUILD LOGDIR
set -u
build=$1 logs=$2
evtlog="$build/tools/tools/evtlog/evtlog"
levels=(4 4 3 2 4)
i=0
while sleep 5; do
  i=$((i + 1))
  "$evtlog" append "$logs/Application.evtx" --provider "Tarnwick-Live" --id $((3000 + i % 7)) \
    --level "${levels[$((i % 5))]}" --time now --pid $((4000 + i % 13)) --tid 17 \
    --data "Sequence=$i" --data "Note=appended by the live demo" >/dev/null 2>&1 || true
done
