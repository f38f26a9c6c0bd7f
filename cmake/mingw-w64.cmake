# Cross build for Windows with MinGW-w64, shared by the 32-bit and the
# 64-bit toolchain files, which set FWPACK_MINGW_ARCH (i686 or x86_64) and
# include this file. The -posix compilers have the std::mutex that
# GoogleTest needs. With Wine the tests run under it; without it the
# programs still build and the tests are skipped.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${FWPACK_MINGW_ARCH})

set(triplet ${FWPACK_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(FWPACK_MINGW_ARCH STREQUAL x86_64)
  # The wine launcher prefers the 32-bit loader; name the 64-bit one.
  find_program(FWPACK_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
else()
  find_program(FWPACK_WINE NAMES wine wine-stable)
endif()
if(FWPACK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FWPACK_WINE})
endif()
