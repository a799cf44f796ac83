#!/usr/bin/env bash
# Runs a Windows executable under Wine for ctest (CMAKE_CROSSCOMPILING_EMULATOR).
#
# Each run gets a fresh Wine prefix of its own, hard-linked from a base prefix
# that is made once per build tree, so tests never share registry or log
# folders and never touch ~/.wine.  The base prefix gets the font substitutes of
# scripts/wine-fonts.sh and the classic look of scripts/wine-theme.sh, so texts
# are measured and drawn as the run command shows them.  The stand-in
# wevtapi.dll of the build tree is installed into the prefix's system32 with a
# native DLL override.  When no X display is given (or TARNWICK_XVFB=1), a
# private Xvfb is started on a free display for the run.  Everything started
# here is stopped before it returns.
#
# Environment:
#   TARNWICK_BUILD_DIR   build tree (default: derived from the executable's path)
#   TARNWICK_PREFIX      use this prefix as is instead of a fresh one
#   TARNWICK_KEEP_PREFIX keep the fresh prefix after the run (for debugging)
#   TARNWICK_XVFB=1      always start a private Xvfb
set -u
exe=$1; shift

find_build_dir() {
  local d
  d=$(cd "$(dirname "$exe")" && pwd)
  while [ "$d" != / ]; do
    [ -f "$d/CMakeCache.txt" ] && { echo "$d"; return; }
    d=$(dirname "$d")
  done
  echo "$(cd "$(dirname "$exe")" && pwd)"
}
build=${TARNWICK_BUILD_DIR:-$(find_build_dir)}
scripts="$(cd "$(dirname "$0")/../scripts" && pwd)"
root="$build/wine"
mkdir -p "$root/prefixes"

. "$scripts/wine-env.sh"

# The base prefix, made once; concurrent runs wait on the lock.
base="$root/base"
(
  flock 9
  if [ ! -f "$base/.tarnwick-ready-4" ]; then
    rm -rf "$base"
    if ! WINEPREFIX="$base" "$wine_bin" wineboot.exe -i >/dev/null 2>&1; then
      echo "wine-run: wineboot could not make the base prefix $base" >&2
      exit 1
    fi
    # A Wine virtual desktop stands in for the window manager that Xvfb
    # lacks: without one, hiding or destroying a top-level window waits
    # about two seconds for an answer that never comes.
    WINEPREFIX="$base" "$wine_bin" reg.exe add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    WINEPREFIX="$base" "$wine_bin" reg.exe add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x800 /f >/dev/null 2>&1
    # The fonts the program's texts are measured for (scripts/wine-fonts.sh).
    if ! WINEPREFIX="$base" "$scripts/wine-fonts.sh" "$wine_bin"; then
      echo "wine-run: the font substitutes could not be set in $base" >&2
      exit 1
    fi
    # The classic look, as the run command shows it (scripts/wine-theme.sh).
    if ! WINEPREFIX="$base" "$scripts/wine-theme.sh" "$wine_bin"; then
      echo "wine-run: the theme could not be turned off in $base" >&2
      exit 1
    fi
    WINEPREFIX="$base" "$wineserver_bin" -w
    touch "$base/.tarnwick-ready-4"
  fi
) 9>"$root/base.lock" || exit 1

cleanup_prefix=
if [ -n "${TARNWICK_PREFIX:-}" ]; then
  prefix=$TARNWICK_PREFIX
else
  name=$(basename "$exe"); name=${name%.exe}
  prefix="$root/prefixes/$name.$$"
  rm -rf "$prefix"
  cp -al "$base" "$prefix"
  # wineserver rewrites the registry files in place, so they must be real
  # copies: a hard link would carry one run's registry into the base.
  for reg in "$base"/*.reg; do cp --remove-destination "$reg" "$prefix/$(basename "$reg")"; done
  [ -n "${TARNWICK_KEEP_PREFIX:-}" ] || cleanup_prefix=$prefix
fi
export WINEPREFIX=$prefix

# Install the stand-in Event Log service (a new inode: the base stays untouched).
sys32="$prefix/drive_c/windows/system32"
if [ -f "$build/standin/wevtapi.dll" ]; then
  rm -f "$sys32/wevtapi.dll"
  cp "$build/standin/wevtapi.dll" "$sys32/wevtapi.dll"
fi
mkdir -p "$sys32/winevt/Logs"

# A private X server: Xvfb picks a free display and writes its number to fd 5
# once it accepts connections.  Tried twice; a run without one fails clearly
# instead of letting window creation fail inside the test.
start_xvfb() {
  local dfile
  dfile=$(mktemp)
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$dfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$dfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -s "$dfile" ]; then
    export DISPLAY=":$(head -n1 "$dfile")"
    rm -f "$dfile"
    return 0
  fi
  rm -f "$dfile"
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  return 1
}
xvfb_pid=
if [ -z "${DISPLAY:-}" ] || [ "${TARNWICK_XVFB:-}" = 1 ]; then
  if ! start_xvfb && ! start_xvfb; then
    echo "wine-run: Xvfb did not start" >&2
    [ -n "$cleanup_prefix" ] && rm -rf "$cleanup_prefix"
    exit 1
  fi
fi

"$wine_bin" "$exe" "$@" 2> >(grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-architecture' -e 'apt-get install wine32' >&2)
rc=$?

"$wineserver_bin" -k >/dev/null 2>&1
"$wineserver_bin" -w >/dev/null 2>&1
[ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
[ -n "$cleanup_prefix" ] && rm -rf "$cleanup_prefix"
exit $rc
