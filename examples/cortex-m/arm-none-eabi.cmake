# Cross build for bare-metal Arm Cortex-M with the GNU Arm toolchain
# (arm-none-eabi-gcc). There is no operating system: test programs are
# built as static libraries, never linked and run.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# fwpack's package is the build host's: find it on the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
