# Makes the Windows ZIP from the cross build BUILD_DIR in WORK_DIR and checks
# that it holds both programs, the manual pages and the README.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND cpack -G ZIP -B "${WORK_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
endif()
file(GLOB zip "${WORK_DIR}/*.zip")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${zip}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
foreach(name bin/fwpack.exe bin/fwpack-inspect.exe share/doc/fwpack/README.md
             share/doc/fwpack/fwpack.txt share/doc/fwpack/fwpack-inspect.txt
             share/doc/fwpack/LICENSE)
  if(NOT listing MATCHES "/${name}\n")
    message(FATAL_ERROR "the ZIP lacks ${name}:\n${listing}")
  endif()
endforeach()
message(STATUS "Windows ZIP: ok\n${listing}")
