#!/usr/bin/env bash
# The viewer's memory over a session (a benchmark run by hand, never a test):
# `tarnwick.exe` opened by the run command on ten copies of a large log and
# one small log, each large channel shown in turn for 12 s, then the small
# one, then the first large one again; after each step the process's
# resident and private memory and its thread count are printed.
#
#   bench/viewer/memory_after_channels.sh BIG.evtx SMALL.evtx [WORK_DIR]
#
# Needs a free X display in DISPLAY (e.g. `Xvfb :5 &` and DISPLAY=:5) and
# about eleven times the big log's size in WORK_DIR (default a scratch folder).
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
big=$1 small=$2
work=${3:-$(mktemp -d)}
: "${DISPLAY:?set DISPLAY to a free X display}"
logs=$work/logs
mkdir -p "$logs"
for i in 0 1 2 3 4 5 6 7 8 9; do cp "$big" "$logs/Large$i.evtx"; done
cp "$small" "$logs/Small.evtx"
TARNWICK_RUN_DIR=$work/run "$top/scripts/run.sh" "$logs" > "$work/run.log" 2>&1 &
win=
for _ in $(seq 1 300); do
  win=$(xdotool search --name '^Tarnwick$' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  sleep 1
done
[ -n "$win" ] || { echo "the viewer's window did not appear (see $work/run.log)" >&2; exit 1; }
pid=
for p in $(pgrep -f "$top/build/win64/ui/tarnwick.exe"); do
  tr '\0' '\n' < "/proc/$p/environ" | grep -qx "WINEPREFIX=$work/run/logs" && pid=$p
done
[ -n "$pid" ] || { echo "the viewer's process was not found" >&2; exit 1; }
measure() {
  printf '%-14s rss %6d KiB  private %6d KiB  threads %d\n' "$1" \
    "$(awk '/^VmRSS/{print $2}' "/proc/$pid/status")" \
    "$(awk '/^Private_(Clean|Dirty)/{s+=$2} END{print s}' "/proc/$pid/smaps_rollup")" \
    "$(ls "/proc/$pid/task" | wc -l)"
}
sleep 3
measure "start"
# The tree: its root, everything expanded, Applications and Service Logs
# (Large0 ... Large9, Small).
xdotool mousemove --window "$win" 60 58 click 1
sleep 0.3
xdotool key KP_Multiply
sleep 1
xdotool key Home Down
for i in 0 1 2 3 4 5 6 7 8 9; do
  xdotool key Down
  sleep 12
  measure "Large$i"
done
xdotool key Down
sleep 12
measure "Small"
sleep 15
measure "Small, 15 s on"
xdotool key Home Down Down
sleep 12
measure "Large0 again"
import -window root "$work/large0-again.png" 2>/dev/null || true
kill "$pid"
echo "screenshot of Large0 shown again: $work/large0-again.png"
