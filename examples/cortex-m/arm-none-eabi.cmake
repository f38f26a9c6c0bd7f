# Cross build for bare-metal Arm Cortex-M with the GNU Arm toolchain
# (arm-none-eabi-gcc). There is no operating system: test programs are
# built as static libraries, never linked and run.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Programs from the host; libraries, headers and packages from the
# target's root alone, as cross toolchain files usually say. (fwpack's
# package is the build host's: CMakeLists.txt asks for it on the host.)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
