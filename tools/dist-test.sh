#!/bin/sh
# Installs the distribution archive as a user would, in a fresh Wine prefix:
# unpacks it on drive C:, registers the DLL from there with regsvr32 and checks
# that every class comes from the unpacked module.
#     dist-test.sh ZIP WORK_DIR CHECK_EXE
set -e
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
check=$3
root=$(cd "$(dirname "$0")/.." && pwd)
name=$(basename "$zip" .zip)

if [ "$4" != inner ]; then
    rm -rf "$work"
    mkdir -p "$work"
    WINEPREFIX="$(cd "$work" && pwd)/prefix"
    export WINEPREFIX
    exec sh "$root/tools/wine-run.sh" sh "$0" "$1" "$2" "$3" inner
fi
# From here on the prefix exists and its wineserver runs.
c="$WINEPREFIX/drive_c"
(cd "$c" && cmake -E tar xf "$zip")
for f in KRXMtnFX.dll README.txt LICENSE.txt; do
    [ -f "$c/$name/$f" ] || { echo "dist-test: $f missing from the archive" >&2; exit 1; }
done
# Every help file the build laid out beside the module travels with it.
bin=$(dirname "$check")
for f in $(cd "$bin" && ls qxfilters.chm index.htm Filters/* 2>/dev/null); do
    cmp -s "$bin/$f" "$c/$name/$f" || { echo "dist-test: $f missing from the archive" >&2; exit 1; }
done
mkdir -p "$c/check"
cp "$check" "$c/check/"
dll="C:\\$name\\KRXMtnFX.dll"
wine regsvr32 /s "$dll"
wine "C:\\check\\$(basename "$check")" "$dll"
