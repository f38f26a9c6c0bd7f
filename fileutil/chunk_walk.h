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

// Reads the stream in chunks of up to one block and hands each chunk to
// process(bytes, n), which returns false to stop the walk as failed, until
// the total reaches length or the stream ends. whole_stream never stops short
// of the end of the stream. A read error is never taken for the end: it ends
// the walk as failed, and so does a cancelled run (run_interrupted()).
template <typename Process>
walk_result walk_chunks(std::FILE* stream, std::int32_t length,
                        Process&& process) {
  walk_result r = {0, false};
  if (length <= 0) return r;
  unsigned char chunk[block_size];
  for (;;) {
    if (run_interrupted()) {
      r.failed = true;
      return r;
    }
    std::size_t n = file_read(chunk, sizeof chunk, stream);
    if (n < sizeof chunk && file_error(stream)) {
      r.failed = true;
      return r;
    }
    if (n == 0) break;
    if (!process(chunk, n)) {
      r.failed = true;
      return r;
    }
    r.total += static_cast<std::int64_t>(n);
    if (length != whole_stream && r.total >= length) break;
  }
  return r;
}

}  // namespace fwpack
