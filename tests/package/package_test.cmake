# Installs, packages and uses fwpack as its users do, from the build tree
# BUILD_DIR of the sources SOURCE_DIR, in the scratch folder WORK_DIR:
#  - cmake --install into a prefix, and exactly the files expected land;
#  - the manual pages render without a warning;
#  - the example firmware project builds against the install with -j2,
#    builds nothing the second time, and packs again when its input changes;
#    it builds against the build tree too;
#  - a project for a target of any pointer size finds the package;
#  - fwpack_add_image() refuses mistaken arguments at configure time, and
#    takes the formats of the input and the safety input from their names;
#  - signed images from a CMake project (SIGN_KEY, VERIFY, VERIFY_KEY),
#    verified by openssl;
#  - QUIET keeps a good packing's lines out of the build log, not a failed
#    one's;
#  - a configure with the tests off looks for no package but OpenSSL (the
#    programs sign and verify with its libcrypto, libcrypto.a where they
#    link statically), and one that asks GCC for the fuzzers fails at once,
#    naming clang;
#  - the Debian package: its listing, its files, its dependencies, and its
#    programs unpacked into a private root (lintian's verdict is a test of
#    its own).
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

function(expect_equal what got want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what}:\n got: ${got}\nwant: ${want}")
  endif()
endfunction()

# Install.
set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(FILTER installed EXCLUDE REGEX "fwpackTargets-[a-z]+\\.cmake$")
list(SORT installed)
expect_equal("installed files" "${installed}"
  "bin/fwpack;bin/fwpack-inspect;lib/cmake/fwpack/fwpackConfig.cmake;lib/cmake/fwpack/fwpackConfigVersion.cmake;lib/cmake/fwpack/fwpackFunctions.cmake;lib/cmake/fwpack/fwpackTargets.cmake;lib/cmake/fwpack/fwpack_verify.cmake;share/bash-completion/completions/fwpack;share/bash-completion/completions/fwpack-inspect;share/doc/fwpack/BENCHMARKS.md;share/doc/fwpack/LICENSE;share/doc/fwpack/README.md;share/doc/fwpack/docs/building.md;share/doc/fwpack/docs/cmake.md;share/doc/fwpack/docs/command-line.md;share/doc/fwpack/docs/device.md;share/doc/fwpack/docs/image-format.md;share/doc/fwpack/docs/inspect-json.md;share/doc/fwpack/docs/inspect.md;share/doc/fwpack/docs/reliability.md;share/doc/fwpack/docs/signing.md;share/doc/fwpack/docs/source-layout.md;share/doc/fwpack/docs/speed.md;share/doc/fwpack/docs/windows.md;share/doc/fwpack/inspect-json.md;share/fwpack/device/device.md;share/fwpack/device/fwpack_image.c;share/fwpack/device/fwpack_image.h;share/fwpack/device/fwpack_signature.c;share/fwpack/device/fwpack_signature.h;share/fwpack/device/signing.md;share/man/man1/fwpack-inspect.1;share/man/man1/fwpack.1")
run("${prefix}/bin/fwpack-inspect" --version)
expect_equal("version" "${out}" "fwpack-inspect ${VERSION}\n")

# The manual pages.
foreach(page fwpack fwpack-inspect)
  run(groff -man -ww -z "${prefix}/share/man/man1/${page}.1")
  expect_equal("groff warnings for ${page}.1" "${err}" "")
endforeach()

# The example project, built twice, then after its input changed.
set(example "${WORK_DIR}/example")
file(COPY "${SOURCE_DIR}/examples/cmake-project/" DESTINATION "${example}/src")
run("${CMAKE_COMMAND}" -S "${example}/src" -B "${example}/build"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${example}/build" -j2)
foreach(image app_image.bin BOARD_SAFETY.bin boot_image.bin)
  if(NOT EXISTS "${example}/build/images/${image}")
    message(FATAL_ERROR "the example did not make ${image}")
  endif()
endforeach()
file(SHA256 "${example}/build/images/app_image.bin" first)
run("${CMAKE_COMMAND}" --build "${example}/build" -j2)
if(out MATCHES "Packing")
  message(FATAL_ERROR "the second build packed again:\n${out}")
endif()
file(APPEND "${example}/src/firmware.txt" "A new line of firmware.\n")
run("${CMAKE_COMMAND}" --build "${example}/build" -j2)
foreach(image app_image.bin boot_image.bin)
  if(NOT out MATCHES "Packing [^\n]*${image}")
    message(FATAL_ERROR "a changed input was not packed again into ${image}:\n${out}")
  endif()
endforeach()
file(SHA256 "${example}/build/images/app_image.bin" second)
if(first STREQUAL second)
  message(FATAL_ERROR "the image did not change with its input")
endif()

# The same project against this build tree instead of an install.
run("${CMAKE_COMMAND}" -S "${example}/src" -B "${example}/from_build_tree"
    "-Dfwpack_DIR=${BUILD_DIR}")
run("${CMAKE_COMMAND}" --build "${example}/from_build_tree" -j2)
if(NOT EXISTS "${example}/from_build_tree/images/app_image.bin")
  message(FATAL_ERROR "the example did not build against the build tree")
endif()

# A firmware project whose target has another pointer size finds the
# package from the install and from the build tree (the pointer size is
# set as a cross compiler for a small target sets it, unlike any host's).
file(WRITE "${WORK_DIR}/any_target/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(any_target LANGUAGES NONE)\n"
  "set(CMAKE_SIZEOF_VOID_P 2)\nfind_package(fwpack 5 REQUIRED)\n")
run("${CMAKE_COMMAND}" -S "${WORK_DIR}/any_target" -B "${WORK_DIR}/any_target/i"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" -S "${WORK_DIR}/any_target" -B "${WORK_DIR}/any_target/b"
    "-Dfwpack_DIR=${BUILD_DIR}")

# fwpack_add_image() refuses a mistake when the project is configured,
# naming the argument.
foreach(bad "CHIP_NAME 0123456789012345678901234567890;CHIP_NAME"
            "START_ADDR 0x0800G000;START_ADDR"
            "START_ADDR 0x100000000;START_ADDR"
            "CHIP_ROLE 300;CHIP_ROLE"
            "CHIP_CODE ABCD;CHIP_CODE"
            "PROTOCOL 4;PROTOCOL"
            "FILE_TYPE -1;FILE_TYPE"
            "INPUT_FORMAT exe;INPUT_FORMAT"
            "SAFETY_INPUT_FORMAT exe SAFETY_INPUT s.bin;SAFETY_INPUT_FORMAT")
  list(GET bad 0 argument)
  list(GET bad 1 named)
  set(args "INPUT in.bin OUTPUT out.bin PROTOCOL 2 CHIP_NAME C PROJECT P")
  string(APPEND args " SW_VERSION V1 HW_VERSION H1 START_ADDR 0x08004000")
  string(APPEND args " CHIP_ROLE 1 CHIP_CODE AB FILE_TYPE 1")
  string(REGEX MATCH "^[A-Z_]+" keyword "${argument}")
  if(args MATCHES "${keyword} ")
    string(REGEX REPLACE "${keyword} [^ ]+" "${argument}" args "${args}")
  else()
    string(APPEND args " ${argument}")
  endif()
  set(project "${WORK_DIR}/mistake")
  file(REMOVE_RECURSE "${project}")
  file(WRITE "${project}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\nproject(mistake LANGUAGES NONE)\n"
    "find_package(fwpack 5 REQUIRED)\nfwpack_add_image(img ${args})\n")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
            "-DCMAKE_PREFIX_PATH=${prefix}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "fwpack_add_image\\(img\\): ${named} ")
    message(FATAL_ERROR "${argument} was not refused by name:\n${err}")
  endif()
endforeach()

# The safety input's format, like the input's, comes from its extension.
set(project "${WORK_DIR}/formats")
file(REMOVE_RECURSE "${project}")
file(WRITE "${project}/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(formats LANGUAGES NONE)\n"
  "find_package(fwpack 5 REQUIRED)\n"
  "fwpack_add_image(img INPUT app.s19 OUTPUT out.bin PROTOCOL 2 CHIP_NAME C "
  "PROJECT P SW_VERSION V1 HW_VERSION H1 START_ADDR 0x08004000 CHIP_ROLE 1 "
  "CHIP_CODE AB FILE_TYPE 1 SAFETY_INPUT safe.HEX)\n")
run("${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
    "-DCMAKE_PREFIX_PATH=${prefix}")
file(READ "${project}/build/fwpack/img/arguments.txt" arguments)
if(NOT arguments MATCHES "--input-format=srec;--safety-input-format=ihex;")
  message(FATAL_ERROR "the formats were not taken from the extensions: "
                      "${arguments}")
endif()

# With the tests off, no package is looked for but OpenSSL, whose libcrypto
# signs and verifies (and what its find module looks for itself): a
# configure in which every other look-up fails still succeeds.
file(WRITE "${WORK_DIR}/no_lookups.cmake" [=[
macro(find_package)
  if(NOT "${ARGV0}" STREQUAL "OpenSSL" AND
     NOT "${CMAKE_FIND_PACKAGE_NAME}" STREQUAL "OpenSSL")
    message(FATAL_ERROR "find_package(${ARGV})")
  endif()
  _find_package(${ARGV})
endmacro()
macro(find_path)
  if(NOT "${CMAKE_FIND_PACKAGE_NAME}" STREQUAL "OpenSSL")
    message(FATAL_ERROR "find_path(${ARGV})")
  endif()
  _find_path(${ARGV})
endmacro()
]=])
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/tools_only"
    -DFWPACK_BUILD_TESTS=OFF "-DCMAKE_PROJECT_INCLUDE=${WORK_DIR}/no_lookups.cmake"
    "-DCMAKE_PREFIX_PATH=")
# Where the programs link statically, they take libcrypto.a.
file(STRINGS "${WORK_DIR}/tools_only/CMakeCache.txt" crypto
     REGEX "^OPENSSL_CRYPTO_LIBRARY:")
if(STATIC AND NOT crypto MATCHES "\\.a$")
  message(FATAL_ERROR "static programs, yet libcrypto is not libcrypto.a: ${crypto}")
endif()

# Signed images from a CMake project: SIGN_KEY signs both images, VERIFY
# checks the signatures with the key's public half or with VERIFY_KEY, and
# openssl verifies them; a VERIFY_KEY of another key fails the build and
# removes the images and their signatures.
set(signed "${WORK_DIR}/signed")
file(MAKE_DIRECTORY "${signed}/src")
foreach(name key other)
  run(openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256
      -out "${signed}/src/${name}.pem")
  file(CHMOD "${signed}/src/${name}.pem" PERMISSIONS OWNER_READ OWNER_WRITE)
  run(openssl pkey -in "${signed}/src/${name}.pem" -pubout
      -out "${signed}/src/${name}_pub.pem")
endforeach()
file(WRITE "${signed}/src/app.bin" "the application firmware\n")
file(WRITE "${signed}/src/safe.bin" "the safety firmware\n")
set(image_args "INPUT app.bin PROTOCOL 2 CHIP_NAME MCU_A7 PROJECT BOARD")
string(APPEND image_args " SW_VERSION V1 HW_VERSION H1 START_ADDR 0x08004000")
string(APPEND image_args " CHIP_ROLE 1 CHIP_CODE AB FILE_TYPE 1")
string(APPEND image_args " SAFETY_INPUT safe.bin SIGN_KEY key.pem VERIFY")
file(WRITE "${signed}/src/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(signed LANGUAGES NONE)\n"
  "find_package(fwpack 5 REQUIRED)\n"
  "fwpack_add_image(by_key OUTPUT images/a/app.bin ${image_args})\n"
  "fwpack_add_image(by_pub OUTPUT images/b/app.bin ${image_args}\n"
  "  VERIFY_KEY key_pub.pem)\n"
  "file(GENERATE OUTPUT signatures.txt CONTENT\n"
  "  \"$<TARGET_PROPERTY:by_key,FWPACK_SIGNATURE>|$<TARGET_PROPERTY:by_key,FWPACK_SAFETY_SIGNATURE>\")\n")
run("${CMAKE_COMMAND}" -S "${signed}/src" -B "${signed}/build"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${signed}/build" -j2)
file(READ "${signed}/build/signatures.txt" properties)
expect_equal("the signatures' properties" "${properties}"
  "${signed}/build/images/a/app.bin.sig|${signed}/build/images/a/BOARD_SAFETY.bin.sig")
foreach(folder a b)
  foreach(image app.bin BOARD_SAFETY.bin)
    set(path "${signed}/build/images/${folder}/${image}")
    run(openssl dgst -sha256 -verify "${signed}/src/key_pub.pem"
        -signature "${path}.sig" "${path}")
    expect_equal("openssl on ${path}.sig" "${out}" "Verified OK\n")
  endforeach()
endforeach()
run("${CMAKE_COMMAND}" --build "${signed}/build" -j2)
if(out MATCHES "Packing")
  message(FATAL_ERROR "the second signed build packed again:\n${out}")
endif()
# Another key signs again.
file(COPY_FILE "${signed}/src/other.pem" "${signed}/src/key.pem")
file(COPY_FILE "${signed}/src/other_pub.pem" "${signed}/src/key_pub.pem")
run("${CMAKE_COMMAND}" --build "${signed}/build" -j2)
set(built "${out}")
foreach(folder a b)
  if(NOT built MATCHES "Packing [^\n]*images/${folder}/app.bin")
    message(FATAL_ERROR "a new key did not sign images/${folder} again:\n${built}")
  endif()
  set(path "${signed}/build/images/${folder}/app.bin")
  run(openssl dgst -sha256 -verify "${signed}/src/other_pub.pem"
      -signature "${path}.sig" "${path}")
endforeach()
# A VERIFY_KEY that is not the signing key's fails the build, and leaves
# neither images nor signatures for the next build to take as made.
set(wrong "${WORK_DIR}/signed_wrong")
file(COPY "${signed}/src/" DESTINATION "${wrong}/src")
run(openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256
    -out "${wrong}/src/stranger.pem")
run(openssl pkey -in "${wrong}/src/stranger.pem" -pubout
    -out "${wrong}/src/stranger_pub.pem")
file(WRITE "${wrong}/src/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(wrong LANGUAGES NONE)\n"
  "find_package(fwpack 5 REQUIRED)\n"
  "fwpack_add_image(img OUTPUT images/app.bin ${image_args}\n"
  "  VERIFY_KEY stranger_pub.pem)\n")
run("${CMAKE_COMMAND}" -S "${wrong}/src" -B "${wrong}/build"
    "-DCMAKE_PREFIX_PATH=${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${wrong}/build"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT out MATCHES "FAILED signature")
  message(FATAL_ERROR "a signature of another key passed VERIFY:\n${out}\n${err}")
endif()
file(GLOB left "${wrong}/build/images/*")
expect_equal("what a failed VERIFY leaves" "${left}" "")
# VERIFY_KEY alone is refused when the project is configured.
file(WRITE "${wrong}/src/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(wrong LANGUAGES NONE)\n"
  "find_package(fwpack 5 REQUIRED)\n"
  "fwpack_add_image(img OUTPUT images/app.bin INPUT app.bin PROTOCOL 2\n"
  "  CHIP_NAME C PROJECT P SW_VERSION V1 HW_VERSION H1 START_ADDR 0\n"
  "  CHIP_ROLE 1 CHIP_CODE AB FILE_TYPE 1 VERIFY VERIFY_KEY key_pub.pem)\n")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${wrong}/src" -B "${wrong}/refused"
          "-DCMAKE_PREFIX_PATH=${prefix}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "VERIFY_KEY goes with SIGN_KEY and VERIFY")
  message(FATAL_ERROR "VERIFY_KEY without SIGN_KEY was not refused:\n${err}")
endif()

# QUIET: a good packing and its VERIFY put nothing of fwpack's or
# fwpack-inspect's into the build log, where one without QUIET puts its
# "***" lines; a packing that fails shows its lines all the same, and so
# does a check that fails.
set(quiet "${WORK_DIR}/quiet")
file(MAKE_DIRECTORY "${quiet}/src")
file(COPY "${signed}/src/" DESTINATION "${quiet}/src")
file(COPY_FILE "${wrong}/src/stranger_pub.pem" "${quiet}/src/stranger_pub.pem")
# Raw bytes that begin like an Intel HEX file: --strict refuses them.
file(WRITE "${quiet}/src/hex_like.bin"
  ":100000000102030405060708090A0B0C0D0E0F1068\n")
set(plain_args "PROTOCOL 2 CHIP_NAME MCU_A7 PROJECT BOARD SW_VERSION V1")
string(APPEND plain_args " HW_VERSION H1 START_ADDR 0x08004000 CHIP_ROLE 1")
string(APPEND plain_args " CHIP_CODE AB FILE_TYPE 1 VERIFY")
string(APPEND plain_args " SOURCE_DATE_EPOCH 1709323507")
file(WRITE "${quiet}/src/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(quiet LANGUAGES NONE)\n"
  "find_package(fwpack 5 REQUIRED)\n"
  "fwpack_add_image(loud INPUT app.bin OUTPUT loud/app.bin ${plain_args}\n"
  "  SAFETY_INPUT safe.bin)\n"
  "fwpack_add_image(quiet INPUT app.bin OUTPUT quiet/app.bin ${plain_args}\n"
  "  SAFETY_INPUT safe.bin QUIET)\n"
  "fwpack_add_image(refused INPUT hex_like.bin INPUT_FORMAT bin\n"
  "  OUTPUT refused/app.bin ${plain_args} QUIET)\n"
  "fwpack_add_image(unverified INPUT app.bin OUTPUT unverified/app.bin\n"
  "  ${plain_args} SIGN_KEY key.pem VERIFY_KEY stranger_pub.pem QUIET)\n")
run("${CMAKE_COMMAND}" -S "${quiet}/src" -B "${quiet}/build"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${quiet}/build" --target loud)
if(NOT out MATCHES "\\*\\*\\* file crc32 = " OR NOT out MATCHES "app.bin: ok")
  message(FATAL_ERROR "a packing without QUIET did not show its lines:\n${out}")
endif()
run("${CMAKE_COMMAND}" --build "${quiet}/build" --target quiet)
if(NOT out MATCHES "Packing [^\n]*quiet/app.bin" OR out MATCHES "\\*\\*\\*" OR
   out MATCHES "APP VERSION" OR out MATCHES ": ok")
  message(FATAL_ERROR "a QUIET packing printed lines:\n${out}\n${err}")
endif()
foreach(image app.bin BOARD_SAFETY.bin)
  file(SHA256 "${quiet}/build/loud/${image}" loud_hash)
  file(SHA256 "${quiet}/build/quiet/${image}" quiet_hash)
  expect_equal("the QUIET packing's ${image}" "${quiet_hash}" "${loud_hash}")
endforeach()
foreach(target refused unverified)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${quiet}/build"
                          --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(log "${out}${err}")
  if(status EQUAL 0)
    message(FATAL_ERROR "the QUIET ${target} build passed:\n${log}")
  endif()
  if(target STREQUAL refused AND NOT log MATCHES
     "APP VERSION:${VERSION}\n[^\n]*hex_like.bin is not a raw binary")
    message(FATAL_ERROR "a QUIET packing that failed hid its lines:\n${log}")
  endif()
  if(target STREQUAL unverified AND NOT log MATCHES "FAILED signature")
    message(FATAL_ERROR "a QUIET check that failed hid its lines:\n${log}")
  endif()
endforeach()

# Fuzzers asked of GCC are refused when the build is configured, naming
# clang, not by the first compile.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/fuzz_with_gcc"
          -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
          -DFWPACK_BUILD_FUZZERS=ON
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "FWPACK_BUILD_FUZZERS needs clang")
  message(FATAL_ERROR "fuzzers with GCC were not refused by name:\n${err}")
endif()

# The Debian package.
run(cpack -G DEB -B "${WORK_DIR}/deb" --config "${BUILD_DIR}/CPackConfig.cmake")
file(GLOB deb "${WORK_DIR}/deb/*.deb")
run(dpkg-deb -c "${deb}")
string(REGEX MATCHALL "\\./[^ \n]*" listed "${out}")
foreach(path IN LISTS listed)
  if(NOT path MATCHES "^\\./usr(/|$)" AND NOT path STREQUAL "./")
    message(FATAL_ERROR "the package installs outside /usr: ${path}")
  endif()
endforeach()
# Its files: the install's, with the manual pages compressed, and what a
# Debian package holds besides (lintian's overrides where the programs are
# linked statically).
string(REGEX MATCHALL "\n-[^\n]* \\./usr/[^ \n]*" files "\n${out}")
list(TRANSFORM files REPLACE ".* \\./usr/" "")
list(FILTER files EXCLUDE REGEX "fwpackTargets-[a-z]+\\.cmake$")
list(SORT files)
set(expected ${installed})
list(REMOVE_ITEM expected share/man/man1/fwpack.1 share/man/man1/fwpack-inspect.1)
list(APPEND expected share/man/man1/fwpack.1.gz share/man/man1/fwpack-inspect.1.gz
     share/doc/fwpack/copyright share/doc/fwpack/changelog.Debian.gz)
if(STATIC)
  list(APPEND expected share/lintian/overrides/fwpack)
endif()
list(SORT expected)
expect_equal("the Debian package's files" "${files}" "${expected}")
# The dependencies are the packages of the libraries the programs need.
run(dpkg-deb -f "${deb}" Depends)
string(STRIP "${out}" depends)
run(objdump -p "${prefix}/bin/fwpack" "${prefix}/bin/fwpack-inspect")
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${out}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "NEEDED +" "" library "${entry}")
  if(library MATCHES "^lib(c|m)\\.so")
    set(package libc6)
  elseif(library MATCHES "^libstdc\\+\\+")
    set(package "libstdc\\+\\+6")
  elseif(library MATCHES "^libgcc_s")
    set(package libgcc-s1)
  elseif(library MATCHES "^libcrypto\\.so\\.3")
    set(package libssl3)
  else()
    set(package "${library}")
  endif()
  if(NOT depends MATCHES "${package}")
    message(FATAL_ERROR "the package does not depend on ${package} for ${library}: ${depends}")
  endif()
endforeach()
if(needed STREQUAL "" AND NOT depends STREQUAL "")
  message(FATAL_ERROR "static programs, yet the package depends on: ${depends}")
endif()
run(dpkg-deb -x "${deb}" "${WORK_DIR}/root")
run("${WORK_DIR}/root/usr/bin/fwpack-inspect" --version)
expect_equal("the packaged version" "${out}" "fwpack-inspect ${VERSION}\n")
message(STATUS "install, example project and Debian package: ok")
