#!/bin/sh
# Runs one command (a Windows program, or ctest over several) with one wineserver
# kept alive for the whole run, in a prefix inside the build tree.
set -e
: "${WINEPREFIX:?WINEPREFIX must be set}"
# Wine's services started below own the desktop window: started without a display
# they leave every later window uncreatable, so the whole run gets one.
if [ -z "$DISPLAY" ] && command -v xvfb-run >/dev/null 2>&1; then
    exec xvfb-run -a sh "$0" "$@"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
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
