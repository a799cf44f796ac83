#!/usr/bin/env bash
# Gives a Wine prefix the font substitutes that make the viewer's fixed-size
# texts fit as they do on Windows.  Used by the run command (scripts/run.sh)
# and the test runner (cmake/wine-run.sh) on every prefix they make.
#
# Wine has neither Segoe UI (the viewer's own font) nor Tahoma (behind
# "MS Shell Dlg", the dialog font and the default GUI font), and falls back to
# DejaVu Sans, which is wider: "Loaded: " then shows "Loadec" in its 40-pixel
# label, "From:" loses its colon and the About box cuts "Icons by" and
# "Tarnwick".  Debian packages no metric clone of Segoe UI (and by the advance
# widths of the open clone, "Loaded:" is about 42 pixels at 12 pixels, so a
# clone would cut the colon too).  Carlito (fonts-crosextra-carlito, the
# metric clone of Calibri, installed by scripts/deps.sh) is a humanist sans
# like both, and the only packaged candidate measured with which every fixed
# text fits its control (tests/ui/text_fit_test.cpp checks them in the test
# prefix).  Text width / control width in pixels, measured in a prefix (the
# About box's controls scale with the font's dialog base units):
#
#                              "Loaded:"  "From:"  "Icons by"  "Tarnwick" link
#   DejaVu Sans (fallback)       48/40     33/30     47/49 *      50/47
#   Liberation Sans              45/40     29/30     42/42        45/41
#   Lato                         42/40     28/30     40/42        45/41
#   Open Sans                    44/40     30/30     43/42        46/41
#   Roboto                       43/40     31/30     45/49        49/47
#   Carlito                      38/40     27/30     37/42        41/41
#   * with its trailing space the text is wrapped and only "Icons" shows
#
#   usage: scripts/wine-fonts.sh WINE   (WINEPREFIX names the prefix)
set -eu
wine_bin=$1
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"

substitute=Carlito
temp="$WINEPREFIX/drive_c/windows/temp"
mkdir -p "$temp"
# Replacements make "Segoe UI" a name of the substitute; FontSubstitutes is
# where Windows itself resolves "MS Shell Dlg" and "MS Shell Dlg 2".
cat >"$temp/tarnwick-fonts.reg" <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"Segoe UI"="$substitute"

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]
"MS Shell Dlg"="$substitute"
"MS Shell Dlg 2"="$substitute"
EOF
# regedit can fail while a just-made prefix is still settling; one retry.
"$wine_bin" regedit.exe /S 'C:\windows\temp\tarnwick-fonts.reg' >/dev/null 2>&1 ||
  "$wine_bin" regedit.exe /S 'C:\windows\temp\tarnwick-fonts.reg' >/dev/null 2>&1
rm -f "$temp/tarnwick-fonts.reg"
