#!/bin/sh
# Installs what the two builds need on a Debian 12 machine, once.
set -e
need=""
# The x86-64 module: its cross compiler and Wine's 64-bit loader and server, so one
# (WoW64) prefix runs both the 32-bit and the 64-bit programs.
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need=1
[ -f /usr/x86_64-w64-mingw32/lib/libstrmiids.a ] || need=1
[ -x /usr/lib/wine/wine64 ] || need=1
[ -d /usr/lib/x86_64-linux-gnu/wine/x86_64-windows ] || need=1
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need=1
command -v i686-w64-mingw32-widl >/dev/null 2>&1 || need=1
command -v wine >/dev/null 2>&1 || need=1
command -v xvfb-run >/dev/null 2>&1 || need=1
command -v cmake >/dev/null 2>&1 || need=1
command -v clang++ >/dev/null 2>&1 || need=1
command -v chmcmd >/dev/null 2>&1 || need=1
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need=1
[ -d /usr/include/wine/wine/windows ] || need=1
[ -f /usr/src/googletest/CMakeLists.txt ] || need=1
[ -f /usr/include/benchmark/benchmark.h ] || need=1
dpkg -s wine32:i386 >/dev/null 2>&1 || need=1
# The Linux hosts: FFmpeg libraries for the command line, GStreamer for the plugin
# and its peers in the comparison.
command -v pkg-config >/dev/null 2>&1 || need=1
command -v gst-inspect-1.0 >/dev/null 2>&1 || need=1
for pc in libavformat libavcodec libswscale libavutil gstreamer-1.0 gstreamer-check-1.0 gstreamer-video-1.0; do
    pkg-config --exists $pc 2>/dev/null || need=1
done
dpkg -s gstreamer1.0-plugins-good:$(dpkg --print-architecture) >/dev/null 2>&1 || need=1
# The platform's AVI Splitter is built on GStreamer; the real-graph tests need it.
dpkg -s gstreamer1.0-plugins-base:i386 >/dev/null 2>&1 || need=1
dpkg -s gstreamer1.0-plugins-good:i386 >/dev/null 2>&1 || need=1
[ -z "$need" ] && exit 0
echo "installing build dependencies..."
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO dpkg --add-architecture i386
$SUDO apt-get update -qq
# apt-get explains a failed install (unmet dependencies, packages not found) on
# its standard output as well: keep that in a log and show it when it fails.
log="${TMPDIR:-/tmp}/krx-deps.$$.log"
set +e
# One package group per line: the builds, Wine, the fuzzers, the help compiler,
# the AVI Splitter's GStreamer plugins, the Linux hosts.
packages="cmake make g++ googletest libgtest-dev libbenchmark-dev"
packages="$packages g++-mingw-w64-i686-posix mingw-w64-tools mingw-w64-i686-dev"
packages="$packages wine wine32:i386 libwine-dev xvfb xauth"
packages="$packages g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64"
packages="$packages clang libclang-rt-dev"
packages="$packages fp-utils"
packages="$packages gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386"
packages="$packages pkg-config libavformat-dev libavcodec-dev libswscale-dev libavutil-dev"
packages="$packages libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-good:$(dpkg --print-architecture) gstreamer1.0-tools"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $packages >"$log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "tools/deps.sh: apt-get could not install the build dependencies (exit $status); its output is above." >&2
    exit "$status"
fi
rm -f "$log"
