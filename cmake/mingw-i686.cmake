# Cross build of the 32-bit Windows module with mingw-w64 (posix threads).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KRX_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
