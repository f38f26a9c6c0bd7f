# Installing fwpack, the CMake package that firmware projects use, and the
# Debian package and Windows ZIP made by CPack.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(FWPACK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fwpack)

# The manual pages carry the version of the project() call.
foreach(page fwpack fwpack-inspect)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in
                 ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
endforeach()

# The programs, and fwpack::device, the device checker's sources for
# bootloaders to compile (installed with its guide by device/).
install(TARGETS fwpack fwpack-inspect fwpack_device_sources
        EXPORT fwpackTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Completion for bash, where bash-completion looks for it by command name.
if(NOT WIN32)
  foreach(program fwpack fwpack-inspect)
    install(FILES ${PROJECT_SOURCE_DIR}/completion/${program}.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${program})
  endforeach()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/docs/inspect-json.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(WIN32)
  # Windows has no man: the pages go along as plain text, rendered on the
  # build host (no bold or underline by overstriking).
  find_program(FWPACK_GROFF groff)
  if(FWPACK_GROFF)
    foreach(page fwpack fwpack-inspect)
      add_custom_command(
        OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.txt
        COMMAND ${FWPACK_GROFF} -man -Tascii -P-c -P-b -P-u
                ${PROJECT_BINARY_DIR}/man/${page}.1
                > ${PROJECT_BINARY_DIR}/man/${page}.txt
        DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1)
      list(APPEND man_text ${PROJECT_BINARY_DIR}/man/${page}.txt)
    endforeach()
    add_custom_target(fwpack_man_text ALL DEPENDS ${man_text})
    install(FILES ${man_text} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES ${PROJECT_BINARY_DIR}/man/fwpack.1
                  ${PROJECT_BINARY_DIR}/man/fwpack-inspect.1
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
else()
  # As they are; the Debian package has them compressed instead.
  install(FILES ${PROJECT_BINARY_DIR}/man/fwpack.1
                ${PROJECT_BINARY_DIR}/man/fwpack-inspect.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT manual)
endif()

# The CMake package, installed...
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/fwpackConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install/fwpackConfig.cmake
  INSTALL_DESTINATION ${FWPACK_CMAKE_DIR}
  PATH_VARS FWPACK_DEVICE_DIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/fwpackConfigVersion.cmake
  COMPATIBILITY SameMajorVersion
  # The programs run on the build host: a firmware project that cross-
  # compiles for a target of another pointer size (or none) must find them.
  ARCH_INDEPENDENT)
install(EXPORT fwpackTargets NAMESPACE fwpack:: DESTINATION ${FWPACK_CMAKE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/install/fwpackConfig.cmake
              ${PROJECT_BINARY_DIR}/fwpackConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/fwpackFunctions.cmake
              ${PROJECT_SOURCE_DIR}/cmake/fwpack_verify.cmake
        DESTINATION ${FWPACK_CMAKE_DIR})

# ... and from this build tree (find_package with fwpack_DIR set to it).
export(EXPORT fwpackTargets NAMESPACE fwpack::
       FILE ${PROJECT_BINARY_DIR}/fwpackTargets.cmake)
file(WRITE ${PROJECT_BINARY_DIR}/fwpackConfig.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/fwpackTargets.cmake\")\n"
     "include(\"${PROJECT_SOURCE_DIR}/cmake/fwpackFunctions.cmake\")\n"
     "set(fwpack_DEVICE_DIR \"${PROJECT_SOURCE_DIR}/device\")\n")

set(CPACK_PACKAGE_NAME fwpack)
set(CPACK_PACKAGE_VENDOR "the fwpack developers")
set(CPACK_PACKAGE_CONTACT "the fwpack developers <fwpack@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  # A ZIP to unpack anywhere, and a setup program (NSIS) that installs
  # both programs, the manual pages as text and the README, offers to add
  # its folder to PATH, and has an uninstaller that removes all it
  # installed.
  set(CPACK_GENERATOR "ZIP;NSIS")
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_NSIS_DISPLAY_NAME "fwpack ${PROJECT_VERSION}")
  set(CPACK_NSIS_PACKAGE_NAME "fwpack ${PROJECT_VERSION}")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY fwpack)
  set(CPACK_NSIS_MODIFY_PATH ON)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_MENU_LINKS "share/doc/fwpack/README.md" "fwpack README")
else()
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)
endif()
include(CPack)
