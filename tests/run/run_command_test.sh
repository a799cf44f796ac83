#!/usr/bin/env bash
# Runs the README's run command without a display, in a scratch run folder,
# and checks the viewer it opened through its controls: the channel tree is
# populated with the demo channels, the Application log lists its events, and
# the demo source's event shows its formatted description, and the prefix's
# fonts let the "Loaded: " label show its text whole.
set -u
top=$1 probe=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset DISPLAY
TARNWICK_RUN_DIR="$scratch" "$top/scripts/run.sh" --screenshot "$scratch/shot.png" \
  --check "$probe --min-tree 20 --min-rows 6000 --details Processed --label-fits"
rc=$?
[ $rc -eq 0 ] || { echo "run command failed ($rc)"; exit 1; }
[ -s "$scratch/shot.png" ] || { echo "no screenshot written"; exit 1; }
echo "run command: viewer checked, screenshot written"
