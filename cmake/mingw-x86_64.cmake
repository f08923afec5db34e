# Cross build of the 64-bit Windows module from the same sources.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KRX_MINGW x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
