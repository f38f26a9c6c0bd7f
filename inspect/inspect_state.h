// One run of fwpack-inspect: its options, what it found in each image, the
// image it keeps open for extraction, and its buffers. run_inspect() owns
// it; nothing of a run lives at file scope.
#pragma once

#include <cstddef>
#include <cstdio>

#include "image/image_check.h"
#include "inspect/inspect_diff.h"
#include "inspect/inspect_options.h"
#include "signature/signing.h"

namespace fwpack {

// One image named on the command line, as it was read.
struct image_result {
  const char* error;  // why it could not be read; null when it was
  image_inspection inspection;
};

// The images' stream buffers: reads of a large image go to the system in
// large pieces. One for the image kept open for extraction, one for the
// others, which are read one after another.
inline constexpr std::size_t image_buffer_size = 256 * 1024;

struct inspect_state {
  inspect_options options;
  image_result results[max_images];
  std::FILE* kept;  // the one image to extract from, open once inspected
  char kept_buffer[image_buffer_size];
  char image_buffer[image_buffer_size];
  diff_state diff;
  // --verify-signature: the key it names, or why it cannot be used.
  verify_key_ptr verify_key;
  key_status verify_key_status;
  char verify_key_why[256];
};

}  // namespace fwpack
