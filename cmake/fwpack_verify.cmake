# Checks images that fwpack_add_image() packed, with fwpack-inspect: the
# header fields given (EXPECT, FIELD=VALUE separated by |) on the main image,
# and with two IMAGES that the safety image belongs with it; with VERIFY_KEY
# (a public key, or the private key that signed) each image's signature too.
# A failure removes the images and their SIGNATURES, so the next build packs
# them again, and fails. QUIET shows fwpack-inspect's lines only then.
string(REPLACE "|" ";" images "${IMAGES}")
string(REPLACE "|" ";" expect "${EXPECT}")
string(REPLACE "|" ";" signatures "${SIGNATURES}")
list(GET images 0 main)
set(signed)
if(VERIFY_KEY)
  set(signed "--verify-signature=${VERIFY_KEY}")
endif()
set(args -q ${signed})
foreach(e IN LISTS expect)
  list(APPEND args --expect "${e}")
endforeach()
set(capture)
if(QUIET)
  set(capture OUTPUT_VARIABLE shown)
endif()
execute_process(COMMAND "${INSPECT}" ${args} "${main}" RESULT_VARIABLE status
                ${capture})
list(LENGTH images count)
if(status EQUAL 0 AND count EQUAL 2)
  list(GET images 1 safety)
  if(QUIET)
    set(capture OUTPUT_VARIABLE shown_pair)
  endif()
  execute_process(COMMAND "${INSPECT}" -q ${signed} --pair "${main}" "${safety}"
                  RESULT_VARIABLE status ${capture})
  string(APPEND shown "${shown_pair}")
endif()
if(NOT status EQUAL 0)
  if(QUIET)
    message("${shown}")
  endif()
  file(REMOVE ${images} ${signatures})
  message(FATAL_ERROR "fwpack-inspect found a fault in ${main}; the images were removed")
endif()
