#!/usr/bin/env bash
# How the run command puts the user's own logs into its prefix
# (scripts/link-user-logs.sh, which scripts/run.sh calls): a scratch case
# folder with mixed-case extensions, the same file name in two folders (and
# in two folders of the same name), an empty file, a file that is not a log,
# and a file that is not named .evtx.  Checks the links made, the line per
# file (channel name and tree place), the naming notes, the warnings, that
# a second run replaces the first run's links, that a case folder's
# subfolders are searched, and that logs of the same name from several
# hosts are grouped in a folder per host.  With evtx-dump: a log holding
# records in its unused space gets a line with their number and the command
# that shows them, a log without none.
#   user_logs_test.sh TOP SAMPLES_DIR [EVTX_DUMP]
set -u
top=$1 samples=$2 dump=${3:-}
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
# Security comes from several folders: every file is shown in its host's
# folder by its own name; the second folder named host42 is "host42 (2)".
links=$(cd "$scratch/logs" && find . -maxdepth 1 -type l -printf '%f\n' | LC_ALL=C sort | tr '\n' '|')
check '[ "$links" = "host42 (2)%4security.evtx|host42%4Empty.evtx|host42%4Security.evtx|host42%4notes.evtx|host42-Microsoft-Windows-Sysmon%4Operational.evtx|host43%4SECURITY.evtx|" ]' \
      "links: $links"
check '[ -e "$scratch/logs/stale.evtx.keep" ]' "a file that is not a link was removed"
check '[ "$(readlink "$scratch/logs/host43%4SECURITY.evtx")" = "$case/host43/SECURITY.EVTX" ]' "upper-case link target"
# One line per file: path, channel, place in the tree.
line() { printf '%s\n' "$out" | grep -F -- "$1 -> " ; }
check '[ "$(line "$case/host42/Security.evtx")" = "  $case/host42/Security.evtx -> channel \"host42/Security\" in Applications and Service Logs > host42 > Security" ]' \
      "Security line: $(line "$case/host42/Security.evtx")"
check '[ "$(line "$case/host43/SECURITY.EVTX")" = "  $case/host43/SECURITY.EVTX -> channel \"host43/SECURITY\" in Applications and Service Logs > host43 > SECURITY" ]' \
      "SECURITY line: $(line "$case/host43/SECURITY.EVTX")"
check '[ "$(line "$case/host42/Microsoft-Windows-Sysmon%4Operational.Evtx")" = "  $case/host42/Microsoft-Windows-Sysmon%4Operational.Evtx -> channel \"host42-Microsoft-Windows-Sysmon/Operational\" in Applications and Service Logs > host42 > Microsoft > Windows-Sysmon > Operational" ]' \
      "Sysmon line: $(line "$case/host42/Microsoft-Windows-Sysmon%4Operational.Evtx")"
check '[ "$(printf "%s\n" "$out" | grep -c -- " -> channel ")" -eq 6 ]' "lines per file: $out"
check 'printf "%s\n" "$out" | grep -qF "each folder'"'"'s logs are shown together"' "grouping not said: $out"
check 'printf "%s\n" "$out" | grep -qF "note: the folder $scratch/other/host42 is shown as \"host42 (2)\""' \
      "naming note: $out"
check 'printf "%s\n" "$err" | grep -qF "warning: $case/host42/Empty.evtx is empty"' "empty warning: $err"
check 'printf "%s\n" "$err" | grep -qF "warning: $case/host42/notes.evtx is not an EVTX log"' "non-EVTX warning: $err"
check '[ "$(printf "%s\n" "$err" | grep -c warning)" -eq 2 ]' "warnings: $err"

# The case folder itself: its subfolders' files are taken, and the line per
# folder says so.  A folder whose files were all named on the command line
# too is no folder without logs; a "-" in a host folder's name becomes "_".
mkdir -p "$case/web-01/empty-dir"
cp "$samples/format/system.evtx" "$case/web-01/Security.evtx"
out=$("$link" "$scratch/logs" "$case/host43/SECURITY.EVTX" "$case/host43" "$case" 2>"$scratch/err")
err=$(cat "$scratch/err")
check '[ "$(printf "%s\n" "$out" | grep -c -- " -> channel ")" -eq 6 ]' "lines per file in the case folder: $out"
check 'printf "%s\n" "$out" | grep -qF "from $case: 6 .evtx file(s) in it and its subfolders"' "folder line: $out"
check 'printf "%s\n" "$out" | grep -qF -- "$case/web-01/Security.evtx -> channel \"web_01/Security\" in Applications and Service Logs > web_01 > Security"' \
      "hyphenated host: $out"
check 'printf "%s\n" "$out" | grep -qF "note: the folder $case/web-01 is shown as \"web_01\""' "hyphen note: $out"
check '! printf "%s\n" "$err" | grep -qF "holds no .evtx file"' "a folder of named files said to hold none: $err"
"$link" "$scratch/logs" "$case/web-01/empty-dir" >/dev/null 2>"$scratch/err"
check 'grep -qF "warning: $case/web-01/empty-dir holds no .evtx file" "$scratch/err"' "empty folder: $(cat "$scratch/err")"
rm -r "$case/web-01"

# The same name twice in one folder (and nowhere else): a number.
mkdir -p "$scratch/one"
cp "$samples/format/security.evtx" "$scratch/one/Security.evtx"
cp "$samples/format/security.evtx" "$scratch/one/SECURITY.EVTX"
out=$("$link" "$scratch/logs" "$scratch/one" 2>&1)
links=$(cd "$scratch/logs" && find . -maxdepth 1 -type l -printf '%f\n' | LC_ALL=C sort | tr '\n' '|')
check '[ "$links" = "SECURITY.evtx|Security (2).evtx|" ]' "one-folder links: $links"
check 'printf "%s\n" "$out" | grep -qF "note: \"Security\" names more than one file in $scratch/one; $scratch/one/Security.evtx is shown as \"Security (2)\""' \
      "numbering note: $out"

# A classic log alone keeps its name and sits under Windows Logs; the next
# run's links replace this run's.
out=$("$link" "$scratch/logs" "$case/host43/SECURITY.EVTX" "$scratch/other/host42/security.evtx" "$case/host42/readme.txt" 2>&1)
links=$(cd "$scratch/logs" && find . -maxdepth 1 -type l -printf '%f\n' | LC_ALL=C sort | tr '\n' '|')
check '[ "$links" = "host42 (2)%4readme.txt.evtx|host42%4security.evtx|host43%4SECURITY.evtx|" ]' "second run links: $links"
out=$("$link" "$scratch/logs" "$case/host42/Security.evtx" 2>&1)
check 'printf "%s\n" "$out" | grep -qF -- "-> channel \"Security\" in Windows Logs > Security"' "classic line: $out"
"$link" "$scratch/logs" "$scratch/missing" >/dev/null 2>"$scratch/err"
rc=$?
check '[ $rc -eq 2 ] && grep -qF "No such file or folder: $scratch/missing" "$scratch/err"' "missing input: exit $rc"

# Records in a log's unused space: one line, whose command shows them.
if [ -n "$dump" ]; then
  mkdir -p "$scratch/kept"
  cp "$samples/attack/Defense_Evasion_de_PsScriptBlockLogging_disabled_sysmon12_13.evtx" "$scratch/kept/Application.evtx"
  cp "$samples/format/security.evtx" "$scratch/kept/Security.evtx"
  echo "not a log" > "$scratch/kept/notes.evtx"
  out=$(TARNWICK_EVTX_DUMP=$dump "$link" "$scratch/logs" "$scratch/kept" 2>/dev/null)
  more=$(printf '%s\n' "$out" | grep -F "more record(s) in its unused space")
  check '[ "$(printf "%s\n" "$more" | grep -c .)" -eq 1 ]' "recovered lines: $out"
  expected=$($dump --recovered --jsonl "$scratch/kept/Application.evtx" 2>/dev/null | grep -c '^{"recovered": true')
  check '[ "$expected" -gt 0 ] && printf "%s\n" "$more" | grep -qF "it holds $expected more record(s)"' "count: $more (expected $expected)"
  # The line follows its file's line, and its command shows those records.
  check 'printf "%s\n" "$out" | grep -A1 -F "$scratch/kept/Application.evtx -> " | tail -1 | grep -qF "more record(s)"' "order: $out"
  cmd=${more##*to see them: }
  shown=$(eval "$cmd" 2>/dev/null | grep -c "^<Recovered ")
  check '[ "$shown" -eq "$expected" ]' "the command shows $shown records: $cmd"
fi

[ $fail -eq 0 ] && echo "user logs: names, lines and warnings checked"
exit $fail
