// The chunk walk shared by the stream measures and the copy.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fileutil/file_io.h"
#include "fileutil/file_measure.h"
#include "fileutil/platform.h"

namespace fwpack {

struct walk_result {
  std::int64_t total;  // bytes read and handed on
  bool failed;         // a read failed, or process() said to stop
};

// Reads the stream in whole chunks of one block (1024 bytes), many at a
// time, and hands them to process(bytes, n), which returns false to stop the
// walk as failed, until the total reaches length or the stream ends.
// whole_stream never stops short of the end of the stream. A read error is
// never taken for the end: it ends the walk as failed, and so does a cancelled
// run (run_interrupted()). The buffer of the walks: large reads cost far less
// than many small ones. It is static (one walk runs at a time) and untouched
// until the first walk.
inline constexpr std::size_t walk_buffer_size = 256 * 1024;
unsigned char* walk_buffer();

template <typename Process>
walk_result walk_chunks(std::FILE* stream, std::int32_t length,
                        Process&& process) {
  walk_result r = {0, false};
  if (length <= 0) return r;
  unsigned char* buffer = walk_buffer();
  for (;;) {
    if (run_interrupted()) {
      r.failed = true;
      return r;
    }
    // As many whole chunks as the length still wants, in one read: the same
    // bytes, totals and stream positions as a chunk at a time.
    std::size_t want = walk_buffer_size;
    if (length != whole_stream) {
      std::int64_t left = length - r.total;
      std::int64_t chunks = (left + block_size - 1) / block_size;
      if (chunks * block_size < static_cast<std::int64_t>(want))
        want = static_cast<std::size_t>(chunks * block_size);
    }
    std::size_t n = file_read(buffer, want, stream);
    if (n < want && file_error(stream)) {
      r.failed = true;
      return r;
    }
    if (n == 0) break;
    if (!process(static_cast<const unsigned char*>(buffer), n)) {
      r.failed = true;
      return r;
    }
    r.total += static_cast<std::int64_t>(n);
    if (n < want || (length != whole_stream && r.total >= length)) break;
  }
  return r;
}

}  // namespace fwpack
