# Checks images that fwpack_add_image() packed, with fwpack-inspect: the
# header fields given (EXPECT, FIELD=VALUE separated by |) on the main image,
# and with two IMAGES that the safety image belongs with it; with VERIFY_KEY
# (a public key, or the private key that signed) each image's signature too.
# A failure removes the images and their SIGNATURES, so the next build packs
# them again, and fails.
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
execute_process(COMMAND "${INSPECT}" ${args} "${main}" RESULT_VARIABLE status)
list(LENGTH images count)
if(status EQUAL 0 AND count EQUAL 2)
  list(GET images 1 safety)
  execute_process(COMMAND "${INSPECT}" -q ${signed} --pair "${main}" "${safety}"
                  RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  file(REMOVE ${images} ${signatures})
  message(FATAL_ERROR "fwpack-inspect found a fault in ${main}; the images were removed")
endif()
