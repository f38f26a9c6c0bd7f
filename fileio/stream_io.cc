/*
 * Gives callers a single true or false for a flush, where the stream's error flag also counts, or
 * for an exact read at an offset.
 */
#include "fileio/stream_io.h"
#include "platform/file_io.h"

namespace fwpack {

bool flush_and_check(std::FILE* stream) {
  return file_flush(stream) == 0 && !file_error(stream);
}

bool read_exact_at(std::FILE* stream, std::int64_t offset, std::uint8_t* bytes,
                   std::size_t n) {
  return stream_seek(stream, offset) == 0 && file_read(bytes, n, stream) == n;
}

}  // namespace fwpack
