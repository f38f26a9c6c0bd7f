// The one chunk walk of the programs: every pass over a stream (the
// packer's one read of an input, the copy of a scratch file, the reader's
// passes over an image) reads through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/cancel.h"
#include "platform/file_io.h"

namespace fwpack {

struct walk_result {
  std::int64_t total;  // bytes read and handed on
  bool failed;         // a read failed, the run was cancelled, or process()
                       // said to stop
};

// The piece a walk reads at once: large reads cost far less than many small
// ones.
inline constexpr std::size_t walk_buffer_size = 256 * 1024;

// The buffer of the walks. It is static (one walk runs at a time) and
// untouched until the first walk.
unsigned char* walk_buffer();

// Reads the stream from where it stands, a piece at a time, and hands each
// piece to process(bytes, n), which returns false to stop the walk as
// failed, until limit bytes were read or the stream ends; a negative limit
// reads to the end. A read error is never taken for the end: it ends the
// walk as failed, and so does a cancelled run (run_interrupted()).
template <typename Process>
walk_result walk_chunks(std::FILE* stream, std::int64_t limit,
                        Process&& process) {
  walk_result r = {0, false};
  unsigned char* buffer = walk_buffer();
  while (limit < 0 || r.total < limit) {
    if (run_interrupted()) {
      r.failed = true;
      return r;
    }
    std::size_t want = walk_buffer_size;
    if (limit >= 0 && limit - r.total < static_cast<std::int64_t>(want))
      want = static_cast<std::size_t>(limit - r.total);
    std::size_t n = file_read(buffer, want, stream);
    if (n < want && file_error(stream)) {
      r.failed = true;
      return r;
    }
    if (n > 0 && !process(static_cast<const unsigned char*>(buffer), n)) {
      r.failed = true;
      return r;
    }
    r.total += static_cast<std::int64_t>(n);
    if (n < want) break;  // the end of the stream
  }
  return r;
}

}  // namespace fwpack
