#!/bin/sh
# Runs one command (a Windows program, or ctest over several) with one wineserver
# kept alive for the whole run, in a prefix inside the build tree.
set -e
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
fi
wineserver -p >/dev/null 2>&1 || true
# Start Wine's background services now, detached from our output: started by
# the first program under ctest they would inherit its output pipe and keep
# ctest waiting for the end of that output forever.
wineboot </dev/null >/dev/null 2>&1 || true
status=0
if [ -z "$DISPLAY" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a "$@" || status=$?
else
    "$@" || status=$?
fi
wineserver -k >/dev/null 2>&1 || true
exit $status
