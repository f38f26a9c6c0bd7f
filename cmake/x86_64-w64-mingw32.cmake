# Cross build for 64-bit Windows: the same sources as the 32-bit build, for
# running the tests under 64-bit Wine on machines that cannot execute 32-bit
# programs (which 32-bit Wine needs).
set(FWPACK_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
