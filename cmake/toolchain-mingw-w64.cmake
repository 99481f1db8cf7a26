# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (scripts/windows-test):
#   cmake -S . -B build-win -G Ninja --toolchain cmake/toolchain-mingw-w64.cmake
# The posix thread model: the win32 one has no std::thread. The runtime is linked statically, so
# the programs need no DLL beside them (and run under wine as they are).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SCOPE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SCOPE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SCOPE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SCOPE_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SCOPE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run through wine (ctest and gtest_discover_tests).
find_program(SCOPE_WINE NAMES wine)
if(SCOPE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SCOPE_WINE})
endif()
