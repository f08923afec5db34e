# What the i686 and the x86-64 cross builds share (mingw-w64, posix threads);
# the toolchain file of each names its processor and its tool prefix first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KRX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KRX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KRX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# `wine` starts 32-bit and 64-bit programs alike in a WoW64 prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
