#!/bin/sh
# Installs what the two builds need on a Debian 12 machine, once.
set -e
need=""
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need=1
command -v i686-w64-mingw32-widl >/dev/null 2>&1 || need=1
command -v wine >/dev/null 2>&1 || need=1
command -v xvfb-run >/dev/null 2>&1 || need=1
command -v cmake >/dev/null 2>&1 || need=1
[ -d /usr/include/wine/wine/windows ] || need=1
[ -f /usr/src/googletest/CMakeLists.txt ] || need=1
[ -f /usr/include/benchmark/benchmark.h ] || need=1
dpkg -s wine32:i386 >/dev/null 2>&1 || need=1
# The platform's AVI Splitter is built on GStreamer; the real-graph tests need it.
dpkg -s gstreamer1.0-plugins-base:i386 >/dev/null 2>&1 || need=1
dpkg -s gstreamer1.0-plugins-good:i386 >/dev/null 2>&1 || need=1
# The core's fuzz targets are built with clang and its libFuzzer runtime.
if ! command -v clang++ >/dev/null 2>&1 ||
   ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "installing clang for the fuzz targets..."
    s=""
    [ "$(id -u)" = 0 ] || s=sudo
    $s apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $s apt-get install -y -qq --no-install-recommends clang libclang-rt-dev >/dev/null
fi
[ -z "$need" ] && exit 0
echo "installing build dependencies..."
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO dpkg --add-architecture i386
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    cmake make g++ googletest libgtest-dev libbenchmark-dev \
    g++-mingw-w64-i686-posix mingw-w64-tools mingw-w64-i686-dev \
    wine wine32:i386 libwine-dev xvfb xauth \
    gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 >/dev/null
