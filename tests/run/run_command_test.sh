#!/usr/bin/env bash
# Runs the README's run command without a display, in a scratch run folder,
# and checks the viewer it opened through its controls: the channel tree is
# populated with the demo channels, the Application log lists its events, and
# the demo source's event shows its formatted description, and the prefix's
# fonts let the "Loaded: " label show its text whole.  Then runs it on
# a scratch case folder of the user's own logs (two files of the same name in
# two folders, one upper-case .EVTX, an empty file and one that is not a log)
# and checks what it says about each file and that the viewer's tree holds
# every one of them.
set -u
top=$1 probe=$2 samples=${3:-$1/../shared/samples/evtx}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset DISPLAY
first=$(TARNWICK_RUN_DIR="$scratch" "$top/scripts/run.sh" --screenshot "$scratch/shot.png" \
  --check "$probe --min-tree 20 --min-rows 6000 --details Processed --label-fits" 2>&1)
rc=$?
[ $rc -eq 0 ] || { printf '%s\n' "$first"; echo "run command failed ($rc)"; exit 1; }
[ -s "$scratch/shot.png" ] || { echo "no screenshot written"; exit 1; }
# The first run makes the prefix, which takes a while: it says so, and when
# it is done.
for said in "Creating the Wine prefix $scratch/demo (once): Wine sets up" "The Wine prefix is ready ("; do
  printf '%s\n' "$first" | grep -qF -- "$said" || { printf '%s\n' "$first"; echo "first run never said: $said"; exit 1; }
done
echo "run command: viewer checked, screenshot written"

case=$scratch/case
mkdir -p "$case/host42" "$case/host43"
cp "$samples/format/security.evtx" "$case/host42/Security.evtx"
cp "$samples/format/security.evtx" "$case/host43/SECURITY.EVTX"
cp "$samples/format/sysmon.evtx" "$case/host42/Microsoft-Windows-Sysmon%4Operational.evtx"
: > "$case/host42/empty.evtx"
echo "not a log" > "$case/host43/notes.evtx"
# The tree: root, Windows Logs, Applications and Service Logs, under the
# latter the folders host42 (Security, empty, Microsoft > Windows-Sysmon >
# Operational) and host43 (SECURITY, notes).
out=$(TARNWICK_RUN_DIR="$scratch" "$top/scripts/run.sh" --screenshot "$scratch/own.png" \
  --check "$probe --min-tree 12" "$case/" 2>&1)
rc=$?
fail=0
expect() { printf '%s\n' "$out" | grep -qF -- "$1" || { echo "missing: $1"; fail=1; }; }
expect "from $case/: 5 .evtx file(s) in it and its subfolders"
expect "$case/host42/Security.evtx -> channel \"host42/Security\" in Applications and Service Logs > host42 > Security"
expect "$case/host43/SECURITY.EVTX -> channel \"host43/SECURITY\" in Applications and Service Logs > host43 > SECURITY"
expect "-> channel \"host42-Microsoft-Windows-Sysmon/Operational\" in Applications and Service Logs > host42 > Microsoft > Windows-Sysmon > Operational"
expect "warning: $case/host42/empty.evtx is empty"
expect "warning: $case/host43/notes.evtx is not an EVTX log"
expect "tree items: 12"
[ $rc -eq 0 ] || { echo "run command on own logs failed ($rc)"; fail=1; }
[ -d "$scratch/logs" ] || { echo "no prefix $scratch/logs for the user's logs"; fail=1; }
[ $fail -eq 0 ] || { printf '%s\n' "$out"; exit 1; }
echo "run command: own logs named, warned about and shown"
