#!/usr/bin/env bash
# How the run command puts the user's own logs into its prefix
# (scripts/link-user-logs.sh, which scripts/run.sh calls): a scratch case
# folder with mixed-case extensions, the same file name in two folders (and
# in two folders of the same name), an empty file, a file that is not a log,
# and a file that is not named .evtx.  Checks the links made, the line per
# file (channel name and tree place), the naming notes, the warnings, and
# that a second run replaces the first run's links.
#   user_logs_test.sh TOP SAMPLES_DIR
set -u
top=$1 samples=$2
link=$top/scripts/link-user-logs.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAIL: $2"; fail=1; fi; }

case=$scratch/case
mkdir -p "$case/host42" "$case/host43" "$scratch/other/host42" "$scratch/logs"
cp "$samples/format/security.evtx" "$case/host42/Security.evtx"
cp "$samples/format/security.evtx" "$case/host43/SECURITY.EVTX"
cp "$samples/format/system.evtx" "$scratch/other/host42/security.evtx"
cp "$samples/format/sysmon.evtx" "$case/host42/Microsoft-Windows-Sysmon%4Operational.Evtx"
: > "$case/host42/Empty.evtx"
echo "not a log" > "$case/host42/notes.evtx"
echo "readme" > "$case/host42/readme.txt"
touch "$scratch/logs/stale.evtx.keep"
ln -s "$case/host42/readme.txt" "$scratch/logs/Old.evtx"   # a link from an earlier run

out=$("$link" "$scratch/logs" "$case/host42/" "$case/host43" "$case/host42/Security.evtx" "$scratch/other/host42" \
      2>"$scratch/err")
rc=$?
err=$(cat "$scratch/err")
check '[ $rc -eq 0 ]' "exit $rc: $err"
links=$(cd "$scratch/logs" && find . -maxdepth 1 -type l -printf '%f\n' | LC_ALL=C sort | tr '\n' '|')
check '[ "$links" = "Empty.evtx|Microsoft-Windows-Sysmon%4Operational.evtx|SECURITY (host43).evtx|Security (host42).evtx|notes.evtx|security (host42, 2).evtx|" ]' \
      "links: $links"
check '[ -e "$scratch/logs/stale.evtx.keep" ]' "a file that is not a link was removed"
check '[ "$(readlink "$scratch/logs/SECURITY (host43).evtx")" = "$case/host43/SECURITY.EVTX" ]' "upper-case link target"
# One line per file: path, channel, place in the tree.
line() { printf '%s\n' "$out" | grep -F -- "$1 -> " ; }
check '[ "$(line "$case/host42/Security.evtx")" = "  $case/host42/Security.evtx -> channel \"Security (host42)\" in Applications and Service Logs > Security (host42)" ]' \
      "Security line: $(line "$case/host42/Security.evtx")"
check '[ "$(line "$case/host42/Microsoft-Windows-Sysmon%4Operational.Evtx")" = "  $case/host42/Microsoft-Windows-Sysmon%4Operational.Evtx -> channel \"Microsoft-Windows-Sysmon/Operational\" in Applications and Service Logs > Microsoft > Windows > Sysmon > Operational" ]' \
      "Sysmon line: $(line "$case/host42/Microsoft-Windows-Sysmon%4Operational.Evtx")"
check '[ "$(printf "%s\n" "$out" | grep -c -- " -> channel ")" -eq 6 ]' "lines per file: $out"
check 'printf "%s\n" "$out" | grep -qF "$scratch/other/host42/security.evtx is shown as \"security (host42, 2)\""' \
      "naming note: $out"
check 'printf "%s\n" "$err" | grep -qF "warning: $case/host42/Empty.evtx is empty"' "empty warning: $err"
check 'printf "%s\n" "$err" | grep -qF "warning: $case/host42/notes.evtx is not an EVTX log"' "non-EVTX warning: $err"
check '[ "$(printf "%s\n" "$err" | grep -c warning)" -eq 2 ]' "warnings: $err"

# A classic log alone keeps its name and sits under Windows Logs; the next
# run's links replace this run's.
out=$("$link" "$scratch/logs" "$case/host43/SECURITY.EVTX" "$scratch/other/host42/security.evtx" "$case/host42/readme.txt" 2>&1)
links=$(cd "$scratch/logs" && find . -maxdepth 1 -type l -printf '%f\n' | LC_ALL=C sort | tr '\n' '|')
check '[ "$links" = "SECURITY (host43).evtx|readme.txt.evtx|security (host42).evtx|" ]' "second run links: $links"
out=$("$link" "$scratch/logs" "$case/host42/Security.evtx" 2>&1)
check 'printf "%s\n" "$out" | grep -qF -- "-> channel \"Security\" in Windows Logs > Security"' "classic line: $out"
"$link" "$scratch/logs" "$scratch/missing" >/dev/null 2>"$scratch/err"
rc=$?
check '[ $rc -eq 2 ] && grep -qF "No such file or folder: $scratch/missing" "$scratch/err"' "missing input: exit $rc"

[ $fail -eq 0 ] && echo "user logs: names, lines and warnings checked"
exit $fail
