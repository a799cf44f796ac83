#!/usr/bin/env bash
# Makes the demo set in a prefix: every demo channel's log in the prefix's
# log folder, the demo event source's message-table DLL in its system32, and
# the registry entries (channel registrations, access descriptors, event
# sources).  Usage: make-demo.sh BUILD PREFIX   (WINEPREFIX etc. set by run.sh)
set -eu
build=$1 prefix=$2
wine_bin=${WINE_BIN:-/usr/lib/wine/wine64}
sys32="$prefix/drive_c/windows/system32"
mkdir -p "$sys32/winevt/Logs"
cp "$build/win64/tools/demo/tarnwick_demo_messages.dll" "$sys32/tarnwick_demo_messages.dll"
"$build/tools/tools/demo/tarnwick-demo" --logs "$sys32/winevt/Logs" --reg "$prefix/drive_c/tarnwick-demo.reg" --now now >/dev/null
# regedit can fail while a just-made prefix is still settling; one retry.
WINEPREFIX=$prefix "$wine_bin" regedit.exe /S 'C:\tarnwick-demo.reg' >/dev/null 2>&1 ||
  WINEPREFIX=$prefix "$wine_bin" regedit.exe /S 'C:\tarnwick-demo.reg' >/dev/null 2>&1
