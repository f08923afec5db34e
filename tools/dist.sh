#!/bin/sh
# Writes the Windows distribution archive: dist.sh BIN_DIR OUT_DIR
# BIN_DIR holds the built module (and the compiled help and the loose help topics
# when they were built); OUT_DIR receives KRXMtnFX-<version>-win32.zip.
# The help files are optional so that the archive can be made from a module-only build.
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
# The help, when it was built: the compiled file, and the loose topics with their
# index, laid out beside the module as the help lookup expects them.
for f in qxfilters.chm index.htm; do
    [ -f "$bin/$f" ] && cp "$bin/$f" "$stage/$name/"
done
[ -d "$bin/Filters" ] && cp -R "$bin/Filters" "$stage/$name/"
# Windows users read these in Notepad: CRLF line ends.
sed 's/$/\r/' "$root/dist/README-windows.txt" >"$stage/$name/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$stage/$name/LICENSE.txt"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
rm -rf "$stage"
echo "$out/$name.zip"
