#!/bin/sh
# Runs one command (a Windows program, or ctest over several) with one wineserver
# kept alive for the whole run, in a prefix inside the build tree.
set -e
: "${WINEPREFIX:?WINEPREFIX must be set}"
# Wine's desktop process, started below, picks the display driver for every
# program of the session: without a display it would be none, and no window
# (video renderers, dialogs) could be created. So the whole session runs on one.
if [ -z "$DISPLAY" ] && [ -z "$KRX_WINE_RUN_XVFB" ] && command -v xvfb-run >/dev/null 2>&1; then
    KRX_WINE_RUN_XVFB=1 exec xvfb-run -a sh "$0" "$@"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
# One WoW64 prefix runs the 32-bit and the 64-bit programs: it must be made by the
# 64-bit wineboot. A 32-bit-only prefix cannot start 64-bit programs.
if [ -f "$WINEPREFIX/system.reg" ] && ! grep -q '^#arch=win64' "$WINEPREFIX/system.reg"; then
    echo "$WINEPREFIX is a 32-bit Wine prefix; remove it to have a WoW64 one made" >&2
    exit 1
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "tools/wine-run.sh: the Wine prefix $WINEPREFIX could not be created." >&2
        echo "Run 'WINEPREFIX=$WINEPREFIX /usr/lib/wine/wine64 wineboot -i' to see why (a missing wine32 or wine64, no space, no permission)." >&2
        exit 1
    fi
fi
wineserver -p >/dev/null 2>&1 || true
# Start Wine's own services now, detached from our output: started later by a test
# program they would inherit its pipes and keep ctest waiting for them to close.
wine cmd.exe /c exit >/dev/null 2>&1 </dev/null || true
status=0
if [ -z "$DISPLAY" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a "$@" || status=$?
else
    "$@" || status=$?
fi
wineserver -k >/dev/null 2>&1 || true
exit $status
