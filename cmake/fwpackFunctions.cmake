# fwpack_add_image(): packs a firmware image as part of a CMake build.
#
#   fwpack_add_image(<target>
#     INPUT <file>  OUTPUT <file>
#     PROTOCOL <0..3>  CHIP_NAME <text>  PROJECT <text>
#     SW_VERSION <text> HW_VERSION <text> | VERSION_FILE <file>
#     START_ADDR <number>  CHIP_ROLE <number>  CHIP_CODE <text>  FILE_TYPE <number>
#     [SAFETY_INPUT <file>]  [DEPENDS <targets or files>...]  [VERIFY]
#     [INPUT_FORMAT bin|elf|ihex|srec]  [SAFETY_INPUT_FORMAT bin|elf|ihex|srec]
#     [SOURCE_DATE_EPOCH <seconds>]  [SIGN_KEY <key.pem> [VERIFY_KEY <pub.pem>]]
#     [STRICT OFF]  [QUIET])
#
# Adds a custom command that produces OUTPUT (and, with a safety input, the
# safety image PROJECT_SAFETY.bin beside it, as a second output) and a
# target <target> that builds them. The command runs again when the input,
# the safety input, the version file or an argument changes, and not
# otherwise. Each image is packed in a working directory of its own, so
# parallel builds never share scratch files. VERIFY checks the result with
# fwpack-inspect (every header field given, and the pair of images) and
# fails the build, removing the images, when a check fails.
#
# The arguments are checked when the project is configured: texts that do
# not fit their field, numbers that are not wholly numbers or do not fit
# theirs, a chip code of more than two bytes. The packer runs with
# --strict, so that anything it finds (a version the version file does not
# give, an input that is an ELF or HEX file, ...) fails the build; STRICT OFF
# turns that into warnings.
#
# QUIET packs with --quiet: a good packing (and its VERIFY) puts nothing in
# the build log but warnings; a failed one shows every line, as without it.
#
# INPUT may be an ELF, Intel HEX or S-record file: INPUT_FORMAT, by default
# from its extension (.elf and .axf, .hex and .ihex, .srec, .s19, .s28,
# .s37 and .mot; anything else is a raw binary); the formats may also be
# named hex, s19, s28, s37 and mot. SAFETY_INPUT the same, with
# SAFETY_INPUT_FORMAT. SOURCE_DATE_EPOCH fixes
# the images' build stamp. The target's properties FWPACK_IMAGE and, with a
# safety input, FWPACK_SAFETY_IMAGE give the images' paths to later steps
# (flashing, archiving).
#
# SIGN_KEY signs each image (fwpack --sign-key): OUTPUT.sig and, with a
# safety input, PROJECT_SAFETY.bin.sig are outputs of the command too, and
# the properties FWPACK_SIGNATURE and FWPACK_SAFETY_SIGNATURE give their
# paths; a changed key signs again. VERIFY then also verifies each
# signature, with the public half of SIGN_KEY, or with VERIFY_KEY (the
# public key a device or a release trusts).
#
# The programs are the imported targets fwpack::fwpack and
# fwpack::fwpack-inspect.

# Where the verify script lies, for calls from any directory.
set_property(GLOBAL PROPERTY fwpack_functions_dir "${CMAKE_CURRENT_LIST_DIR}")

# Makes the path in var absolute against base, unless it starts with a
# generator expression ($<TARGET_FILE_DIR:app>/app.bin), which gives its own
# absolute path at generation time.
function(_fwpack_absolute_path var base)
  if(NOT "${${var}}" MATCHES "^\\$<")
    cmake_path(ABSOLUTE_PATH ${var} BASE_DIRECTORY "${base}")
  endif()
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

# Fails the configure step when text is longer than max bytes.
function(_fwpack_check_text target name text max)
  string(LENGTH "${text}" length)
  if(length GREATER max)
    message(FATAL_ERROR "fwpack_add_image(${target}): ${name} \"${text}\" is "
                        "${length} bytes; at most ${max} fit")
  endif()
endfunction()

# Fails the configure step when text is not wholly a number in the packer's
# syntax (decimal, 0x hexadecimal, 0-prefixed octal) or lies above max.
function(_fwpack_check_number target name text max)
  if(text MATCHES "^0[xX]([0-9a-fA-F]+)$")
    string(REGEX REPLACE "^0+" "" digits "${CMAKE_MATCH_1}")
    set(base 16)
  elseif(text MATCHES "^0([0-7]*)$")
    string(REGEX REPLACE "^0+" "" digits "${CMAKE_MATCH_1}")
    set(base 8)
  elseif(text MATCHES "^[1-9][0-9]*$")
    set(digits "${text}")
    set(base 10)
  else()
    message(FATAL_ERROR "fwpack_add_image(${target}): ${name} \"${text}\" is "
                        "not a number (decimal, 0x hexadecimal or 0-prefixed "
                        "octal)")
  endif()
  # Digit by digit, stopping as soon as the value passes max.
  set(value 0)
  string(LENGTH "${digits}" n)
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${digits}" ${i} 1 d)
    string(FIND "0123456789abcdef" "${d}" digit)
    if(digit EQUAL -1)
      string(TOLOWER "${d}" d)
      string(FIND "0123456789abcdef" "${d}" digit)
    endif()
    math(EXPR value "${value} * ${base} + ${digit}")
    if(value GREATER max)
      math(EXPR shown "${max}" OUTPUT_FORMAT HEXADECIMAL)
      message(FATAL_ERROR "fwpack_add_image(${target}): ${name} ${text} does "
                          "not fit its field (0 to ${shown})")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
endfunction()

# The format of the file at path, from its extension, in var.
function(_fwpack_format_of var path)
  set(format bin)
  string(TOLOWER "${path}" lower)
  if(lower MATCHES "\\.(elf|axf)$")
    set(format elf)
  elseif(lower MATCHES "\\.(hex|ihex)$")
    set(format ihex)
  elseif(lower MATCHES "\\.(srec|s19|s28|s37|mot)$")
    set(format srec)
  endif()
  set(${var} ${format} PARENT_SCOPE)
endfunction()

# Fails the configure step when format is not one the packer knows.
function(_fwpack_check_format target name format)
  if(NOT format MATCHES "^(bin|elf|ihex|hex|srec|s19|s28|s37|mot)$")
    message(FATAL_ERROR "fwpack_add_image(${target}): ${name} ${format} is "
                        "not bin, elf, ihex (hex) or srec (s19, s28, s37, "
                        "mot)")
  endif()
endfunction()

function(fwpack_add_image target)
  set(options VERIFY QUIET)
  set(one INPUT OUTPUT PROTOCOL CHIP_NAME PROJECT SW_VERSION HW_VERSION
      VERSION_FILE START_ADDR CHIP_ROLE CHIP_CODE FILE_TYPE SAFETY_INPUT
      STRICT INPUT_FORMAT SAFETY_INPUT_FORMAT SOURCE_DATE_EPOCH SIGN_KEY
      VERIFY_KEY)
  cmake_parse_arguments(PARSE_ARGV 1 arg "${options}" "${one}" "DEPENDS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fwpack_add_image: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required INPUT OUTPUT PROTOCOL CHIP_NAME PROJECT START_ADDR CHIP_ROLE
                   CHIP_CODE FILE_TYPE)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "fwpack_add_image(${target}): ${required} is required")
    endif()
  endforeach()
  if(DEFINED arg_VERSION_FILE)
    if(DEFINED arg_SW_VERSION OR DEFINED arg_HW_VERSION)
      message(FATAL_ERROR "fwpack_add_image(${target}): VERSION_FILE or SW_VERSION and HW_VERSION, not both")
    endif()
  elseif(NOT DEFINED arg_SW_VERSION OR NOT DEFINED arg_HW_VERSION)
    message(FATAL_ERROR "fwpack_add_image(${target}): SW_VERSION and HW_VERSION, or VERSION_FILE")
  endif()
  _fwpack_check_text(${target} CHIP_NAME "${arg_CHIP_NAME}" 30)
  _fwpack_check_text(${target} PROJECT "${arg_PROJECT}" 30)
  _fwpack_check_text(${target} CHIP_CODE "${arg_CHIP_CODE}" 2)
  if(NOT DEFINED arg_VERSION_FILE)
    _fwpack_check_text(${target} SW_VERSION "${arg_SW_VERSION}" 20)
    _fwpack_check_text(${target} HW_VERSION "${arg_HW_VERSION}" 20)
  endif()
  _fwpack_check_number(${target} PROTOCOL "${arg_PROTOCOL}" 3)
  _fwpack_check_number(${target} START_ADDR "${arg_START_ADDR}" 4294967295)
  _fwpack_check_number(${target} CHIP_ROLE "${arg_CHIP_ROLE}" 255)
  _fwpack_check_number(${target} FILE_TYPE "${arg_FILE_TYPE}" 255)
  if(DEFINED arg_STRICT AND NOT arg_STRICT)
    set(options)
  else()
    set(options --strict)
  endif()
  if(arg_QUIET)
    list(APPEND options --quiet)
  endif()
  if(NOT DEFINED arg_INPUT_FORMAT)
    _fwpack_format_of(arg_INPUT_FORMAT "${arg_INPUT}")
  endif()
  _fwpack_check_format(${target} INPUT_FORMAT "${arg_INPUT_FORMAT}")
  if(NOT arg_INPUT_FORMAT STREQUAL bin)
    list(APPEND options --input-format=${arg_INPUT_FORMAT})
  endif()
  if(DEFINED arg_SAFETY_INPUT_FORMAT AND NOT DEFINED arg_SAFETY_INPUT)
    message(FATAL_ERROR "fwpack_add_image(${target}): SAFETY_INPUT_FORMAT "
                        "without SAFETY_INPUT")
  endif()
  if(DEFINED arg_SAFETY_INPUT)
    if(NOT DEFINED arg_SAFETY_INPUT_FORMAT)
      _fwpack_format_of(arg_SAFETY_INPUT_FORMAT "${arg_SAFETY_INPUT}")
    endif()
    _fwpack_check_format(${target} SAFETY_INPUT_FORMAT
                         "${arg_SAFETY_INPUT_FORMAT}")
    if(NOT arg_SAFETY_INPUT_FORMAT STREQUAL bin)
      list(APPEND options --safety-input-format=${arg_SAFETY_INPUT_FORMAT})
    endif()
  endif()
  if(DEFINED arg_VERIFY_KEY AND NOT (DEFINED arg_SIGN_KEY AND arg_VERIFY))
    message(FATAL_ERROR "fwpack_add_image(${target}): VERIFY_KEY goes with "
                        "SIGN_KEY and VERIFY")
  endif()
  set(environment)
  if(DEFINED arg_SOURCE_DATE_EPOCH)
    if(NOT arg_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
      message(FATAL_ERROR "fwpack_add_image(${target}): SOURCE_DATE_EPOCH "
                          "\"${arg_SOURCE_DATE_EPOCH}\" is not decimal seconds")
    endif()
    set(environment "${CMAKE_COMMAND}" -E env
        "SOURCE_DATE_EPOCH=${arg_SOURCE_DATE_EPOCH}")
  endif()

  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  _fwpack_absolute_path(arg_INPUT "${CMAKE_CURRENT_SOURCE_DIR}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/fwpack/${target}")
  file(MAKE_DIRECTORY "${work}")

  set(inputs "${arg_INPUT}")
  set(signatures)
  if(DEFINED arg_SIGN_KEY)
    _fwpack_absolute_path(arg_SIGN_KEY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options "--sign-key=${arg_SIGN_KEY}")
    list(APPEND inputs "${arg_SIGN_KEY}")
    list(APPEND signatures "${arg_OUTPUT}.sig")
    if(DEFINED arg_VERIFY_KEY)
      _fwpack_absolute_path(arg_VERIFY_KEY "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND inputs "${arg_VERIFY_KEY}")
    endif()
  endif()
  if(DEFINED arg_VERSION_FILE)
    _fwpack_absolute_path(arg_VERSION_FILE "${CMAKE_CURRENT_SOURCE_DIR}")
    set(mode 3 "${arg_INPUT}" "${arg_CHIP_NAME}" "${arg_VERSION_FILE}")
    list(APPEND inputs "${arg_VERSION_FILE}")
  else()
    set(mode 4 "${arg_INPUT}" "${arg_CHIP_NAME}" "${arg_SW_VERSION}" "${arg_HW_VERSION}")
  endif()
  set(command_line ${mode} "${arg_PROJECT}" "${arg_START_ADDR}" "${arg_CHIP_ROLE}"
      "${arg_CHIP_CODE}" "${arg_FILE_TYPE}" "${arg_OUTPUT}")
  list(INSERT command_line 1 "${arg_PROTOCOL}")
  set(outputs "${arg_OUTPUT}")
  cmake_path(GET arg_OUTPUT PARENT_PATH output_dir)
  if(DEFINED arg_SAFETY_INPUT)
    _fwpack_absolute_path(arg_SAFETY_INPUT "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND command_line "${arg_SAFETY_INPUT}")
    list(APPEND inputs "${arg_SAFETY_INPUT}")
    list(APPEND outputs "${output_dir}/${arg_PROJECT}_SAFETY.bin")
    if(DEFINED arg_SIGN_KEY)
      list(APPEND signatures "${output_dir}/${arg_PROJECT}_SAFETY.bin.sig")
    endif()
  endif()

  # The arguments, in a file that is rewritten only when they change: the
  # command depends on it, so a changed argument packs again under every
  # generator.
  set(arguments_file "${work}/arguments.txt")
  set(verify_key_argument)
  if(DEFINED arg_VERIFY_KEY)
    set(verify_key_argument ";${arg_VERIFY_KEY}")
  endif()
  file(GENERATE OUTPUT "${arguments_file}"
       CONTENT "${options};${command_line};${arg_SOURCE_DATE_EPOCH}${verify_key_argument}\n")

  set(verify_args)
  get_property(functions_dir GLOBAL PROPERTY fwpack_functions_dir)
  if(arg_VERIFY)
    set(expect protocol_version=${arg_PROTOCOL} kind=main chip_name=${arg_CHIP_NAME}
        project_name=${arg_PROJECT} start_addr=${arg_START_ADDR}
        chip_role=${arg_CHIP_ROLE} chip_code=${arg_CHIP_CODE} file_type=${arg_FILE_TYPE})
    if(NOT DEFINED arg_VERSION_FILE)
      list(APPEND expect sw_version=${arg_SW_VERSION} hw_version=${arg_HW_VERSION})
    endif()
    string(REPLACE ";" "|" expect "${expect}")
    string(REPLACE ";" "|" images "${outputs}")
    # The signatures with the public half of the signing key, or with the
    # key given to verify them.
    set(verify_key "${arg_SIGN_KEY}")
    if(DEFINED arg_VERIFY_KEY)
      set(verify_key "${arg_VERIFY_KEY}")
    endif()
    string(REPLACE ";" "|" signature_files "${signatures}")
    set(verify_args COMMAND "${CMAKE_COMMAND}"
        "-DINSPECT=$<TARGET_FILE:fwpack::fwpack-inspect>"
        "-DIMAGES=${images}" "-DEXPECT=${expect}"
        "-DVERIFY_KEY=${verify_key}" "-DSIGNATURES=${signature_files}"
        "-DQUIET=${arg_QUIET}" -P "${functions_dir}/fwpack_verify.cmake")
  endif()

  add_custom_command(
    OUTPUT ${outputs} ${signatures}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND ${environment} $<TARGET_FILE:fwpack::fwpack> ${options}
            ${command_line}
    ${verify_args}
    WORKING_DIRECTORY "${work}"
    DEPENDS ${inputs} "${arguments_file}" fwpack::fwpack ${arg_DEPENDS}
    COMMENT "Packing ${arg_OUTPUT}"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${target} ALL DEPENDS ${outputs} ${signatures})
  set_target_properties(${target} PROPERTIES FWPACK_IMAGE "${arg_OUTPUT}")
  if(DEFINED arg_SAFETY_INPUT)
    list(GET outputs 1 safety_image)
    set_target_properties(${target} PROPERTIES
      FWPACK_SAFETY_IMAGE "${safety_image}")
  endif()
  if(DEFINED arg_SIGN_KEY)
    list(GET signatures 0 signature)
    set_target_properties(${target} PROPERTIES FWPACK_SIGNATURE "${signature}")
    if(DEFINED arg_SAFETY_INPUT)
      list(GET signatures 1 safety_signature)
      set_target_properties(${target} PROPERTIES
        FWPACK_SAFETY_SIGNATURE "${safety_signature}")
    endif()
  endif()
endfunction()
