# Makes the Debian package from the build tree BUILD_DIR in WORK_DIR and
# runs lintian on it: any error (a line "E: ...") fails the test, with
# lintian's explanation. Warnings and notes are shown, not failed on.
# Overridden tags must carry their reasons in the package. Exits 77
# (skipped) without lintian.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

find_program(lintian lintian)
if(NOT lintian)
  message("skipped: lintian is missing (tools/install_test_deps.sh installs it)")
  cmake_language(EXIT 77)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

run(cpack -G DEB -B "${WORK_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake")
file(GLOB deb "${WORK_DIR}/*.deb")
execute_process(COMMAND "${lintian}" --info --fail-on error "${deb}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian ${deb}:\n${out}")
string(REGEX MATCHALL "(^|\n)E: [^\n]*" errors "${out}")
if(NOT status EQUAL 0 OR errors)
  message(FATAL_ERROR "lintian finds errors (status ${status}):\n${out}\n${err}")
endif()
