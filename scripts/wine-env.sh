# Sourced (not run) by the run command (scripts/run.sh) and the test runner
# (cmake/wine-run.sh): finds Wine's 64-bit loader and server, sets
# wine_bin and wineserver_bin, and exports the Wine settings both use (no
# debug output unless WINEDEBUG is set; the stand-in wevtapi.dll over
# Wine's own; no .NET, Gecko or menu entries).
wine_bin=/usr/lib/wine/wine64
[ -x "$wine_bin" ] || wine_bin=$(command -v wine64 || command -v wine)
wineserver_bin=/usr/lib/wine/wineserver
[ -x "$wineserver_bin" ] || wineserver_bin=$(command -v wineserver)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="wevtapi=n;mscoree=;mshtml=;winemenubuilder.exe=d"
