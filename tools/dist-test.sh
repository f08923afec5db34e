#!/bin/sh
# Installs the distribution archive as a user would, in a fresh (WoW64) Wine
# prefix: unpacks it on drive C:, registers the 32-bit and the 64-bit module side
# by side, each with the regsvr32 of its own kind, and checks from a 32-bit and from
# a 64-bit process that every class comes from the module of that kind. Then each
# module is taken back in turn: the other stays whole, and a process of the kind
# taken back finds nothing of the module.
#     dist-test.sh ZIP WORK_DIR BIN_DIR_X86 BIN_DIR_X64
# Each BIN_DIR is a build's output: the help files laid out beside its module and
# its check programs (krx_install_check.exe, krx_registration_view.exe).
set -e
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
root=$(cd "$(dirname "$0")/.." && pwd)
name=$(basename "$zip" .zip)

if [ "$5" != inner ]; then
    rm -rf "$work"
    mkdir -p "$work"
    WINEPREFIX="$(cd "$work" && pwd)/prefix"
    export WINEPREFIX
    exec sh "$root/tools/wine-run.sh" sh "$0" "$1" "$2" "$3" "$4" inner
fi
# From here on the prefix exists and its wineserver runs.
c="$WINEPREFIX/drive_c"
(cd "$c" && cmake -E tar xf "$zip")
for f in x86/KRXMtnFX.dll x64/KRXMtnFX.dll README.txt LICENSE.txt; do
    [ -f "$c/$name/$f" ] || { echo "dist-test: $f missing from the archive" >&2; exit 1; }
done
for arch in x86 x64; do
    bin=$3
    [ $arch = x64 ] && bin=$4
    cmp -s "$bin/KRXMtnFX.dll" "$c/$name/$arch/KRXMtnFX.dll" || { echo "dist-test: $arch holds another module" >&2; exit 1; }
    # Every help file the build laid out beside the module travels with it.
    for f in $(cd "$bin" && ls qxfilters.chm index.htm Filters/* 2>/dev/null); do
        cmp -s "$bin/$f" "$c/$name/$arch/$f" || { echo "dist-test: $arch/$f missing from the archive" >&2; exit 1; }
    done
    # The check programs have no module beside them: what COM creates can only
    # come from the registered path.
    mkdir -p "$c/check/$arch"
    cp "$bin/krx_install_check.exe" "$bin/krx_registration_view.exe" "$c/check/$arch/"
done

regsvr32() {  # ARCH [/u], with the regsvr32 of the module's own kind
    exe='C:\windows\system32\regsvr32.exe'
    [ "$1" = x86 ] && exe='C:\windows\syswow64\regsvr32.exe'
    wine "$exe" /s $2 "C:\\$name\\$1\\KRXMtnFX.dll" || { echo "dist-test: regsvr32 $2 $1 failed" >&2; exit 1; }
}
present() {  # ARCH WHEN: every class from that kind's module; its interfaces cross apartments
    echo "dist-test: $1 registered, $2"
    wine "C:\\check\\$1\\krx_install_check.exe" "C:\\$name\\$1\\KRXMtnFX.dll"
    wine "C:\\check\\$1\\krx_registration_view.exe" --gtest_filter='RegistrationView.*Apartment'
}
absent() {  # ARCH WHEN: a process of that kind sees nothing of the module
    echo "dist-test: $1 not registered, $2"
    wine "C:\\check\\$1\\krx_registration_view.exe" --gtest_filter='RegistrationView.Nothing*'
}

regsvr32 x86
absent x64 "only the 32-bit module is"
regsvr32 x64
present x86 "side by side"
present x64 "side by side"
regsvr32 x86 /u
absent x86 "the 32-bit module was taken back"
present x64 "the 32-bit module was taken back"
regsvr32 x86
regsvr32 x64 /u
absent x64 "the 64-bit module was taken back"
present x86 "the 64-bit module was taken back"
regsvr32 x86 /u
absent x86 "both were taken back"
