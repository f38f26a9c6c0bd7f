# Makes the Windows setup program from the cross build BUILD_DIR (CPack's
# NSIS generator) in WORK_DIR, runs it silently under the emulator EMULATOR
# (Wine), packs the sample firmware with the installed fwpack.exe, compares
# the image with what REFERENCE_FWPACK (the native build, when there is one)
# or the build's own fwpack.exe makes of it under a fixed stamp, and runs
# the uninstaller, which must leave nothing.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(ENV{WINEDEBUG} -all)
set(ENV{SOURCE_DATE_EPOCH} 1709323507)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err WORKING_DIRECTORY "${WORK_DIR}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(cpack -G NSIS -B "${WORK_DIR}/package" --config "${BUILD_DIR}/CPackConfig.cmake")
file(GLOB setup "${WORK_DIR}/package/*.exe")

set(target "C:\\fwpack_installer_test")
run(${EMULATOR} "${setup}" /S "/D=${target}")

file(COPY "${SAMPLE}" DESTINATION "${WORK_DIR}")
get_filename_component(sample "${SAMPLE}" NAME)
set(arguments 4 2 ${sample} DEMO_CHIP V1.0.0 HW1.0 DEMO 0x08004000 1 AB 1)
run(${EMULATOR} "${target}\\bin\\fwpack.exe" ${arguments} installed.bin)
run(${EMULATOR} "${target}\\bin\\fwpack-inspect.exe" -q installed.bin)
if(REFERENCE_FWPACK AND EXISTS "${REFERENCE_FWPACK}")
  run("${REFERENCE_FWPACK}" ${arguments} reference.bin)
  set(reference "the native build")
else()
  run(${EMULATOR} "${BUILD_DIR}/fwpack.exe" ${arguments} reference.bin)
  set(reference "the build's own fwpack.exe")
endif()
file(SHA256 "${WORK_DIR}/installed.bin" installed)
file(SHA256 "${WORK_DIR}/reference.bin" expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the installed fwpack.exe packs another image than ${reference}")
endif()

# The uninstaller runs a copy of itself and returns at once: wait for the
# folder to go.
run(${EMULATOR} "${target}\\Uninstall.exe" /S)
foreach(attempt RANGE 60)
  execute_process(COMMAND ${EMULATOR} cmd /c "if exist ${target} echo present"
                  OUTPUT_VARIABLE present)
  if(NOT present MATCHES "present")
    break()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
endforeach()
if(present MATCHES "present")
  message(FATAL_ERROR "the uninstaller left ${target} behind")
endif()
message(STATUS "Windows setup: installed, packed as ${reference}, uninstalled")
