/*
 * Measures a file through a read stream that it opens and closes itself, and copies one stream
 * into another through the shared chunk walk. The copy rewinds both streams, rounds the length up
 * to whole chunks and writes each piece as soon as it is read.
 */
#include "fileio/file_measure.h"

#include <cstdint>

#include "fileio/chunk_walk.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace fwpack {

std::int32_t get_file_size(const char* path) {
  if (path == nullptr) return -1;
  std::FILE* stream = open_file(path, "rb");
  if (stream == nullptr) return -1;
  std::int64_t size = stream_size(stream);
  file_close(stream);  // only read from: nothing to lose
  if (size < 0) return -1;
  // A size that does not fit is reported by its own code rather than truncated.
  if (size > INT32_MAX) return file_size_too_large;
  return static_cast<std::int32_t>(size);
}

std::int32_t copy_file_data(std::FILE* source, std::FILE* destination,
                            std::int32_t length) {
  if (source == nullptr || destination == nullptr) return -1;
  if (file_seek(destination, 0, SEEK_SET) != 0 ||
      file_seek(source, 0, SEEK_SET) != 0)
    return file_io_failed;
  if (length <= 0) return 0;
  // Whole chunks, as many as reach the length.
  std::int64_t limit =
      length == whole_stream
          ? -1
          : (std::int64_t{length} + chunk_size - 1) / chunk_size * chunk_size;
  // A length of 1500 rounds up to a limit of 2048, so at most two chunks are read.
  walk_result r = walk_chunks(
      source, limit, [destination](const unsigned char* bytes, std::size_t n) {
        return file_write(bytes, n, destination) == n;
      });
  if (r.failed) return file_io_failed;
  // A total past INT32_MAX is clamped to it.
  return r.total > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(r.total);
}

}  // namespace fwpack
