#!/bin/sh
# Writes the Windows distribution archive: dist.sh BIN_DIR_X86 BIN_DIR_X64 OUT_DIR
# Each BIN_DIR holds a built module, the 32-bit and the 64-bit one (and the compiled
# help and the loose help topics when they were built); OUT_DIR receives
# KRXMtnFX-<version>-win32.zip with each module and its help in x86\ and x64\.
# The help files are optional so that the archive can be made from a module-only build.
set -e
bin32=$1
bin64=$2
out=$3
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^#define KRX_VERSION_NUMBER L"\(.*\)"$/\1/p' "$root/win/module/version.h")
[ -n "$version" ] || { echo "dist: no version in win/module/version.h" >&2; exit 1; }
for bin in "$bin32" "$bin64"; do
    [ -f "$bin/KRXMtnFX.dll" ] || { echo "dist: $bin/KRXMtnFX.dll is not built" >&2; exit 1; }
done

name=KRXMtnFX-$version-win32
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/stage
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/$name"
for arch in x86 x64; do
    bin=$bin32
    [ $arch = x64 ] && bin=$bin64
    dir=$stage/$name/$arch
    mkdir -p "$dir"
    cp "$bin/KRXMtnFX.dll" "$dir/"
    # The help, when it was built: the compiled file, and the loose topics with their
    # index, laid out beside each module as the help lookup expects them.
    for f in qxfilters.chm index.htm; do
        [ -f "$bin/$f" ] && cp "$bin/$f" "$dir/"
    done
    [ -d "$bin/Filters" ] && cp -R "$bin/Filters" "$dir/"
done
# Windows users read these in Notepad: CRLF line ends.
sed 's/$/\r/' "$root/dist/README-windows.txt" >"$stage/$name/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$stage/$name/LICENSE.txt"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
rm -rf "$stage"
echo "$out/$name.zip"
