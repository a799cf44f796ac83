#!/usr/bin/env bash
# Turns Wine's visual theme off in a prefix (ThemeActive = 0), so that its
# windows draw in the classic look.  Used by the run command (scripts/run.sh)
# and the test runner (cmake/wine-run.sh) on every prefix they make.
#
# Under Wine's default theme (light.msstyles) every change of the event list's
# row count redraws both themed scroll bars through wineserver: measured with
# tests/events/load_benchmark_test (ListRowCountAlone, 20 repeats, 3 runs,
# load 8-12; "busy" with a spinning thread per core):
#
#                                       themed          classic
#   LVM_SETITEMCOUNT, quiet            5.4-11.1 ms     0.3-0.5 ms
#   LVM_SETITEMCOUNT, busy             7.1-17.9 ms     0.3-0.8 ms
#   painting the list after it         7.7-11.3 ms     4.0-5.2 ms
#   busy                               6.5-21.6 ms     4.7-8.2 ms
#
# The drain sets the row count up to five times a second while a channel
# loads, and a filter sets it once more: the window answers sooner without
# the theme, whatever the machine's load.
#
#   usage: scripts/wine-theme.sh WINE   (WINEPREFIX names the prefix)
set -eu
wine_bin=$1
"$wine_bin" reg.exe add 'HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager' \
  /v ThemeActive /t REG_SZ /d 0 /f >/dev/null 2>&1
