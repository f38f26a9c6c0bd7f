# Cross build for 32-bit Windows, the programs' home platform.
set(FWPACK_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
