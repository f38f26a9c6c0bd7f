/*
 * Implements the exact I/O helpers: a flush that also reports earlier write errors, and a seek
 * followed by a read that must fill all n bytes.
 */
#include "fileutil/stream_io.h"

namespace fwpack {

bool flush_and_check(std::FILE* stream) {
  return std::fflush(stream) == 0 && !std::ferror(stream);
}

bool read_exact_at(std::FILE* stream, std::int64_t offset, std::uint8_t* bytes,
                   std::size_t n) {
  return stream_seek(stream, offset) == 0 &&
         std::fread(bytes, 1, n, stream) == n;
}

}  // namespace fwpack
