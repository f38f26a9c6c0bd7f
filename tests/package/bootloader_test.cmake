# Builds a bootloader library for a Cortex-M4 against an installed fwpack
# (from the build tree BUILD_DIR) through fwpack::device, in WORK_DIR, with
# a cross toolchain file that confines the search for packages to the
# target's root (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY): a plain
# CMAKE_PREFIX_PATH does not find fwpack there; fwpack_DIR does, and so does
# a find_package() call that says CMAKE_FIND_ROOT_PATH_BOTH. The library is
# the example's update check (examples/cortex-m/boot.c), and must hold the
# checker compiled for the target. Exits 77 (skipped) without the cross
# toolchain.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

find_program(cross_gcc arm-none-eabi-gcc)
find_program(cross_nm arm-none-eabi-nm)
if(NOT cross_gcc OR NOT cross_nm)
  message("skipped: arm-none-eabi-gcc or arm-none-eabi-nm is missing "
          "(tools/install_test_deps.sh installs them)")
  cmake_language(EXIT 77)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

set(project "${WORK_DIR}/src")
file(COPY "${SOURCE_DIR}/examples/cortex-m/boot.c"
          "${SOURCE_DIR}/examples/cortex-m/boot.h"
     DESTINATION "${project}")
file(WRITE "${project}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(bootloader C)
if(FIND_BOTH)
  find_package(fwpack 5 REQUIRED CMAKE_FIND_ROOT_PATH_BOTH)
else()
  find_package(fwpack 5 REQUIRED)
endif()
if(NOT EXISTS "${fwpack_DEVICE_DIR}/fwpack_image.h"
   OR NOT EXISTS "${fwpack_DEVICE_DIR}/fwpack_image.c")
  message(FATAL_ERROR "fwpack_DEVICE_DIR holds no checker: ${fwpack_DEVICE_DIR}")
endif()
add_library(boot STATIC boot.c)
set_target_properties(boot PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(boot PRIVATE -mcpu=cortex-m4 -mthumb -Os
  -ffreestanding -Wall -Wextra -Wpedantic -Wconversion -Werror)
target_link_libraries(boot PRIVATE fwpack::device)
]=])
set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/tests/device/arm-none-eabi.cmake")

# The toolchain file is in force: the install prefix alone finds nothing.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${WORK_DIR}/prefix_only"
          "${toolchain}" "-DCMAKE_PREFIX_PATH=${prefix}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "the package was found through CMAKE_PREFIX_PATH: the "
                      "toolchain file no longer confines the search")
endif()

# The ways that work: fwpack_DIR at the install and at the build tree, and
# CMAKE_FIND_ROOT_PATH_BOTH with fwpack_ROOT.
foreach(way "fwpack_DIR;-Dfwpack_DIR=${prefix}/lib/cmake/fwpack"
            "build_tree;-Dfwpack_DIR=${BUILD_DIR}"
            "both;-DFIND_BOTH=ON;-Dfwpack_ROOT=${prefix}")
  list(POP_FRONT way name)
  set(build "${WORK_DIR}/${name}")
  run("${CMAKE_COMMAND}" -S "${project}" -B "${build}" "${toolchain}" ${way})
  run("${CMAKE_COMMAND}" --build "${build}" -j2)
  run("${cross_nm}" -g "${build}/libboot.a")
  foreach(symbol boot_check_update fwpack_check_image fwpack_check_board)
    if(NOT out MATCHES "T ${symbol}\n")
      message(FATAL_ERROR "${name}: libboot.a does not define ${symbol}:\n${out}")
    endif()
  endforeach()
endforeach()
message(STATUS "bootloader library through fwpack::device, cross build: ok")
