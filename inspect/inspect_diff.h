// fwpack-inspect --diff A B: two images compared field by field and their
// payloads byte by byte, and the answer printed as text or JSON.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_check.h"
#include "inspect/inspect_options.h"

namespace fwpack {

// A header field in which the images differ, with both values.
struct field_difference {
  const char* name;
  char a[128], b[128];
  bool ignored;  // --ignore: shown, but left out of the verdict
};

// What --diff found.
struct diff_result {
  int field_count;
  field_difference fields[diff_field_count + 1];
  std::int64_t a_length, b_length;
  std::int64_t first;  // where the payloads first differ; -1: the same bytes
  int differing;       // fields not ignored, and the payload
  int ignored;
};

// What one --diff holds: its result and the two payloads' read buffers.
inline constexpr std::size_t diff_buffer_size = 64 * 1024;
struct diff_state {
  diff_result result;
  std::uint8_t a[diff_buffer_size];
  std::uint8_t b[diff_buffer_size];
};

// Compares the images o.images[0] and o.images[1], inspected as a and b,
// and prints what differs as the options ask. Returns inspect_passed when
// nothing but ignored fields differs, inspect_failed otherwise, and
// inspect_unusable, after a line on standard error and with nothing on
// standard output, when a payload cannot be read or the run is cancelled:
// bytes that were not read are never taken for the same.
int run_diff(const inspect_options& o, const image_inspection& a,
             const image_inspection& b, diff_state& state);

}  // namespace fwpack
