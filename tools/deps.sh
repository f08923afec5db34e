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
[ -d /usr/include/wine/wine/windows ] || need=1
[ -f /usr/src/googletest/CMakeLists.txt ] || need=1
[ -f /usr/include/benchmark/benchmark.h ] || need=1
dpkg -s wine32:i386 >/dev/null 2>&1 || need=1
[ -z "$need" ] && exit 0
echo "installing build dependencies..."
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO dpkg --add-architecture i386
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 \
    cmake make g++ googletest libgtest-dev libbenchmark-dev \
    g++-mingw-w64-i686-posix mingw-w64-tools mingw-w64-i686-dev \
    wine wine32:i386 libwine-dev xvfb xauth >/dev/null
