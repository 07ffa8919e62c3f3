# Cross-builds the 64-bit Windows console binary with Debian's mingw-w64
# (the POSIX-threads flavour). Test programs run under Wine: ctest and
# gtest_discover_tests start every .exe through the emulator below, with
# Wine's own messages off and a private prefix inside the build directory,
# so no run touches ~/.wine and nothing opens a window.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package keeps the 64-bit loader out of PATH.
find_program(KORVANTILE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KORVANTILE_WINE64)
  # mscoree/mshtml off: the first start creates the prefix without asking
  # to install Wine's Mono and Gecko.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEDEBUG=-all "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
          "WINEDLLOVERRIDES=mscoree,mshtml=" ${KORVANTILE_WINE64})
endif()
