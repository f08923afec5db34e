#!/bin/sh
# Writes the Windows distribution archive: dist.sh BIN_DIR OUT_DIR
# BIN_DIR holds the built module (and the compiled help and the loose help topics
# when they were built); OUT_DIR receives KRXMtnFX-<version>-win32.zip.
set -e
bin=$1
out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^#define KRX_VERSION_NUMBER L"\(.*\)"$/\1/p' "$root/win/module/version.h")
[ -n "$version" ] || { echo "dist: no version in win/module/version.h" >&2; exit 1; }
[ -f "$bin/KRXMtnFX.dll" ] || { echo "dist: $bin/KRXMtnFX.dll is not built" >&2; exit 1; }

name=KRXMtnFX-$version-win32
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/stage
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/$name"
cp "$bin/KRXMtnFX.dll" "$stage/$name/"
[ -f "$bin/qxfilters.chm" ] && cp "$bin/qxfilters.chm" "$stage/$name/"
if [ -d "$bin/Filters" ]; then
    mkdir -p "$stage/$name/Filters"
    cp "$bin/Filters/"*.htm "$stage/$name/Filters/" 2>/dev/null || true
fi
# Windows users read these in Notepad: CRLF line ends.
sed 's/$/\r/' "$root/dist/README-windows.txt" >"$stage/$name/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$stage/$name/LICENSE.txt"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
rm -rf "$stage"
echo "$out/$name.zip"
