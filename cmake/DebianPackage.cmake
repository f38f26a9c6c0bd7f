# What the Debian package holds beyond a plain install, as Debian's policy
# and lintian ask: stripped programs, the manual pages compressed, the
# copyright in Debian's machine-readable form, a Debian changelog, an
# extended description, and lintian's overrides with their reasons. These
# files form the component "debian", which only the package installs;
# `cmake --install` leaves them out and installs the manual pages as they
# are (component "manual"). Included by Packaging.cmake before CPack.

find_program(FWPACK_GZIP gzip)
if(NOT FWPACK_GZIP)
  message(STATUS "gzip not found: the Debian package is not made")
  return()
endif()

# gzip -9n: smallest, and the same bytes from every build (no name, no time).
function(_fwpack_gzip from to)
  execute_process(COMMAND ${FWPACK_GZIP} -9nc ${from} OUTPUT_FILE ${to}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${from} failed")
  endif()
endfunction()

set(debian_dir ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_dir})
set(FWPACK_DEBIAN_REVISION 1)
set(FWPACK_DEBIAN_VERSION ${PROJECT_VERSION}-${FWPACK_DEBIAN_REVISION})

foreach(page fwpack fwpack-inspect)
  _fwpack_gzip(${PROJECT_BINARY_DIR}/man/${page}.1 ${debian_dir}/${page}.1.gz)
  install(FILES ${debian_dir}/${page}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT debian EXCLUDE_FROM_ALL)
endforeach()

# The copyright: the LICENSE's holder and text, in the format's fields.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright_line
     REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" FWPACK_COPYRIGHT
       "${copyright_line}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" license
       "${license}")
string(STRIP "${license}" license)
# Each line indented by one space; an empty line is " .".
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " FWPACK_LICENSE_TEXT " ${license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
               ${debian_dir}/copyright @ONLY)

# The changelog's one entry, dated by SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP FWPACK_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
               ${debian_dir}/changelog @ONLY)
_fwpack_gzip(${debian_dir}/changelog ${debian_dir}/changelog.Debian.gz)

install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
if(FWPACK_LINKS_STATICALLY)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME fwpack
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${FWPACK_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The dependencies are the libraries the programs link, as found.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# One package of everything a plain install holds but the manual pages as
# they are, and the component above.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "fwpack packs a raw firmware file (or an ELF, Intel HEX or S-record file)\n"
  "into a firmware update image: the firmware, copied whole or framed in\n"
  "1024-byte blocks, followed by a 1024-byte header block that describes\n"
  "it, with an optional safety image beside it. fwpack-inspect reads\n"
  "images back, checks them and compares them.\n"
  "\n"
  "The package also holds fwpack_add_image() for CMake builds, a checker\n"
  "of images in C99 for bootloaders (fwpack::device), and completion for\n"
  "bash.")
