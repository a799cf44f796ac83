#!/usr/bin/env bash
# The run command: installs what is missing, builds the viewer and the
# stand-in Event Log service, prepares the project's own Wine prefix with the
# demo logs (made once per prefix), and opens the viewer.
#
#   scripts/run.sh                      the demo logs
#   scripts/run.sh FOLDER | FILE...     your own .evtx logs, a folder's with its
#                                       subfolders' (linked, never modified; see
#                                       scripts/link-user-logs.sh for the names)
#   scripts/run.sh --live [...]         the demo, and append demo events every few seconds
#   scripts/run.sh --screenshot PNG     run under Xvfb, write PNG and exit
#   scripts/run.sh --check "EXE ARGS"   with --screenshot: then run EXE in the
#                                       same prefix and display; its exit code
#                                       is the command's (used by the tests)
#   TARNWICK_RUN_DIR=DIR                keep the prefixes there (default build/run)
#
# With a DISPLAY the viewer opens there and the command returns when it is
# closed.  Without one it runs under a private Xvfb, writes a screenshot and
# prints its path.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNWICK_BUILD:-$top/build}
live=0
shot=
check=
inputs=()
while [ $# -gt 0 ]; do
  case $1 in
    --live) live=1 ;;
    --screenshot) shot=$2; shift ;;
    --check) check=$2; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) inputs+=("$1") ;;
  esac
  shift
done

# The live demo writes into Application and Security: never into the user's files.
if [ $live = 1 ] && [ ${#inputs[@]} -gt 0 ]; then
  echo "--live appends demo events, so it runs with the demo logs only, not with your own." >&2
  exit 2
fi

"$top/scripts/deps.sh"
echo "Building the viewer and the stand-in service..."
if [ ! -f "$build/win64/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build/win64" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build/win64" -j "$(nproc)" --target tarnwick tarnwick_wevtapi tarnwick_demo_messages >/dev/null
# The demo-log tool and the dump tool run natively, without sanitizers, in a
# tree of their own.
if [ ! -f "$build/tools/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build/tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARNWICK_SANITIZE=OFF >/dev/null
fi
cmake --build "$build/tools" -j "$(nproc)" --target tarnwick-demo evtx-dump >/dev/null

exe="$build/win64/ui/tarnwick.exe"
[ -f "$exe" ] || { echo "tarnwick.exe was not built" >&2; exit 1; }

. "$top/scripts/wine-env.sh"

# One prefix for the demo, one for the user's logs (its links are replaced
# on every run).
run_dir=${TARNWICK_RUN_DIR:-$build/run}
if [ ${#inputs[@]} -eq 0 ]; then
  prefix="$run_dir/demo"
else
  prefix="$run_dir/logs"
  # Earlier versions made one prefix per argument list.
  for old in "$run_dir"/logs-*; do
    [ -d "$old" ] && echo "An old prefix is no longer used and can be removed: rm -rf '$old'"
  done
fi
export WINEPREFIX=$prefix
if [ ! -f "$prefix/.tarnwick-ready" ]; then
  echo "Creating the Wine prefix $prefix (once): Wine sets up its Windows folders, registry and services there, which takes 10-20 s..."
  mkdir -p "$prefix"
  made=$(date +%s)
  # Made in the background (wineboot, then the wait for Wine's own start-up
  # processes to end), so that the wait shows it is going on.
  ( "$wine_bin" wineboot.exe -i >/dev/null 2>&1 && "$wineserver_bin" -w ) &
  boot=$!
  ticks=0
  while kill -0 "$boot" 2>/dev/null; do
    sleep 1
    ticks=$((ticks + 1))
    if [ $((ticks % 5)) -eq 0 ] && kill -0 "$boot" 2>/dev/null; then
      echo "  still setting up the Wine prefix: $(( $(date +%s) - made )) s"
    fi
  done
  if ! wait "$boot"; then
    echo "wineboot could not make the prefix $prefix; remove it and try again." >&2
    exit 1
  fi
  touch "$prefix/.tarnwick-ready"
  echo "The Wine prefix is ready ($(( $(date +%s) - made )) s)."
fi
# The fonts the viewer's texts are measured for (scripts/wine-fonts.sh), once
# per prefix, prefixes made before them included.
if [ ! -f "$prefix/.tarnwick-fonts-1" ]; then
  "$top/scripts/wine-fonts.sh" "$wine_bin" || { echo "The font substitutes could not be set in $prefix." >&2; exit 1; }
  touch "$prefix/.tarnwick-fonts-1"
fi
# The classic look (scripts/wine-theme.sh: Wine's theme makes every change of
# the list's row count cost 5-18 ms), once per prefix.
if [ ! -f "$prefix/.tarnwick-theme-1" ]; then
  "$top/scripts/wine-theme.sh" "$wine_bin" || { echo "The theme could not be turned off in $prefix." >&2; exit 1; }
  touch "$prefix/.tarnwick-theme-1"
fi
sys32="$prefix/drive_c/windows/system32"
rm -f "$sys32/wevtapi.dll"
cp "$build/win64/standin/wevtapi.dll" "$sys32/wevtapi.dll"
logs="$sys32/winevt/Logs"
mkdir -p "$logs"

started=$(date +%s)
if [ ${#inputs[@]} -eq 0 ]; then
  if [ ! -f "$prefix/.tarnwick-demo" ]; then
    echo "Making the demo logs..."
    WINE_BIN=$wine_bin "$top/scripts/make-demo.sh" "$build" "$prefix"
    touch "$prefix/.tarnwick-demo"
  fi
else
  # The user's logs: symbolic links in the log folder, replaced on every run.
  # A log with records in its unused space gets a line saying how many.
  TARNWICK_EVTX_DUMP="$build/tools/tools/evtx-dump/evtx-dump" \
    "$top/scripts/link-user-logs.sh" "$logs" "${inputs[@]}" || exit $?
fi
echo "Set-up took $(( $(date +%s) - started )) s."

live_pid=
if [ $live = 1 ]; then
  "$build/tools/tools/demo/tarnwick-demo" --live "$logs" --interval 5 >/dev/null 2>&1 &
  live_pid=$!
fi

xvfb_pid=
if [ -z "${DISPLAY:-}" ] || [ -n "$shot" ]; then
  [ -n "$shot" ] || shot="$run_dir/screenshot.png"
  dfile=$(mktemp)
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$dfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$dfile" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$dfile")"
  rm -f "$dfile"
fi

stop_all() {
  [ -n "$live_pid" ] && kill "$live_pid" 2>/dev/null || true
  "$wineserver_bin" -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_all EXIT

if [ -z "$xvfb_pid" ]; then
  echo "Opening Tarnwick on $DISPLAY (close the window to end)."
  "$wine_bin" "$exe" 2>/dev/null
  exit 0
fi

echo "No display: running under Xvfb ($DISPLAY) for a screenshot."
"$wine_bin" "$exe" 2>/dev/null &
viewer=$!
"$top/scripts/show-demo-channel.sh" "$shot" || { echo "The viewer's window did not appear." >&2; exit 1; }
echo "Screenshot: $shot"
rc=0
if [ -n "$check" ]; then
  read -ra check_args <<< "$check"
  "$wine_bin" "${check_args[@]}" 2>/dev/null || rc=$?
fi
kill "$viewer" 2>/dev/null || true
exit $rc
