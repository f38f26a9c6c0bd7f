// Small helpers for streams that must be read or written exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fileio/chunk_walk.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace fwpack {

// Flushes the stream and tells whether every write into it has landed: false
// when the flush fails or the stream's error indicator is set.
bool flush_and_check(std::FILE* stream);

// Reads exactly n bytes at offset. False when the seek fails or the stream
// holds fewer bytes there.
bool read_exact_at(std::FILE* stream, std::int64_t offset, std::uint8_t* bytes,
                   std::size_t n);

// Reads exactly length bytes from offset on, through the chunk walk, and
// hands each piece to process(bytes, n). False when the seek fails or the
// stream ends or fails before length bytes were read.
template <typename Process>
bool read_exact_chunks(std::FILE* stream, std::int64_t offset,
                       std::int64_t length, Process&& process) {
  if (stream_seek(stream, offset) != 0) return false;
  walk_result r = walk_chunks(
      stream, length, [&process](const unsigned char* bytes, std::size_t n) {
        process(static_cast<const std::uint8_t*>(bytes), n);
        return true;
      });
  return !r.failed && r.total == length;
}

}  // namespace fwpack
