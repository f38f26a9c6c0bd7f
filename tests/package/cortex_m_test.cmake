# Builds examples/cortex-m, a bare-metal Cortex-M4 firmware, against an
# installed fwpack from the build tree BUILD_DIR, in WORK_DIR, with Ninja and
# with Make at -j2: three images each, byte-identical across the ELF, the
# HEX and the generators, and the bootloader's library (fwpack::device);
# nothing packs again on a second build; an edit of the firmware packs them
# all again. Exits 77 (skipped) without the cross toolchain or Ninja.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

find_program(cross_gcc arm-none-eabi-gcc)
find_program(ninja ninja)
if(NOT cross_gcc OR NOT ninja)
  message("skipped: arm-none-eabi-gcc or ninja is missing "
          "(tools/install_test_deps.sh installs them)")
  cmake_language(EXIT 77)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
file(COPY "${SOURCE_DIR}/examples/cortex-m/" DESTINATION "${WORK_DIR}/src")

set(first_image "")
foreach(generator Ninja "Unix Makefiles")
  string(REPLACE " " "_" name "${generator}")
  set(build "${WORK_DIR}/${name}")
  run("${CMAKE_COMMAND}" -S "${WORK_DIR}/src" -B "${build}" -G "${generator}"
      "-DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/src/arm-none-eabi.cmake"
      "-DCMAKE_PREFIX_PATH=${prefix}")
  run("${CMAKE_COMMAND}" --build "${build}" -j2)
  file(READ "${build}/images/from_elf.bin" from_elf HEX)
  file(READ "${build}/images/from_hex.bin" from_hex HEX)
  if(NOT from_elf STREQUAL from_hex)
    message(FATAL_ERROR "${generator}: the images from the ELF and the HEX differ")
  endif()
  if(NOT EXISTS "${build}/images/mode3.bin")
    message(FATAL_ERROR "${generator}: no tool mode 3 image")
  endif()
  if(NOT EXISTS "${build}/libboot.a")
    message(FATAL_ERROR "${generator}: no bootloader library (fwpack::device)")
  endif()
  if(first_image STREQUAL "")
    set(first_image "${from_elf}")
  elseif(NOT first_image STREQUAL from_elf)
    message(FATAL_ERROR "the generators made different images")
  endif()
  run("${CMAKE_COMMAND}" --build "${build}" -j2)
  if(out MATCHES "Packing")
    message(FATAL_ERROR "${generator}: the second build packed again:\n${out}")
  endif()
endforeach()

# An edit of the firmware packs every image again.
file(APPEND "${WORK_DIR}/src/main.c" "const int edited = 1;\n")
foreach(generator Ninja "Unix Makefiles")
  string(REPLACE " " "_" name "${generator}")
  run("${CMAKE_COMMAND}" --build "${WORK_DIR}/${name}" -j2)
  foreach(image from_elf from_hex mode3)
    if(NOT out MATCHES "Packing [^\n]*${image}")
      message(FATAL_ERROR "${generator}: an edit did not pack ${image} again:\n${out}")
    endif()
  endforeach()
endforeach()
message(STATUS "the Cortex-M example with Ninja and Make: ok")
