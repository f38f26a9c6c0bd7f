# A cross toolchain file as bare-metal Cortex-M projects write them: the
# GNU Arm compiler, and libraries, headers and packages looked for in the
# toolchain's own root alone (CMAKE_FIND_ROOT_PATH_MODE_* ONLY). fwpack's
# package lies on the build host, outside that root: a build with this file
# finds it through fwpack_DIR, or through a find_package() call that says
# CMAKE_FIND_ROOT_PATH_BOTH. The tests build with it to prove both.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
# No operating system: test programs are libraries, never linked and run.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Where Debian's gcc-arm-none-eabi keeps the target's libraries.
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
