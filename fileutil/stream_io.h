// Small helpers for streams that must be read or written exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fileutil/file_io.h"
#include "fileutil/file_measure.h"
#include "fileutil/platform.h"

namespace fwpack {

// Flushes the stream and tells whether every write into it has landed: false
// when the flush fails or the stream's error indicator is set.
bool flush_and_check(std::FILE* stream);

// Reads exactly n bytes at offset. False when the seek fails or the stream
// holds fewer bytes there.
bool read_exact_at(std::FILE* stream, std::int64_t offset, std::uint8_t* bytes,
                   std::size_t n);

// The piece read_exact_chunks() reads at once.
inline constexpr std::size_t exact_read_size = 256 * 1024;

// Reads exactly length bytes from offset on, a piece at a time, and hands
// each piece to process(bytes, n). False when the seek fails or the stream
// ends or fails before length bytes were read.
template <typename Process>
bool read_exact_chunks(std::FILE* stream, std::int64_t offset,
                       std::int64_t length, Process&& process) {
  if (stream_seek(stream, offset) != 0) return false;
  std::uint8_t chunk[block_size];
  while (length > 0) {
    std::size_t want =
        length < block_size ? static_cast<std::size_t>(length) : sizeof chunk;
    if (file_read(chunk, want, stream) != want) return false;
    process(static_cast<const std::uint8_t*>(chunk), want);
    length -= static_cast<std::int64_t>(want);
  }
  return true;
}

}  // namespace fwpack
