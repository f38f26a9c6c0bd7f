/*
 * Computes a table-driven CRC-32 over a stream from its start. get_file_crc32 runs each chunk from
 * the walk through crc32_update_fast and writes the register out only when the walk succeeds.
 */
#include "fileutil/crc32.h"

#include "fileutil/chunk_walk.h"
#include "fileutil/file_io.h"
#include "fileutil/kernels.h"

namespace fwpack {

std::uint32_t crc32_update(std::uint32_t reg, const unsigned char* bytes,
                           std::size_t n) {
  // Each byte selects a table entry by the low byte of register XOR byte, and the register shifts
  // right by eight.
  for (std::size_t i = 0; i < n; ++i)
    reg = (reg >> 8) ^ crc32_table[(reg ^ bytes[i]) & 0xFFu];
  return reg;
}

std::int32_t get_file_crc32(std::FILE* stream, std::uint32_t* crc,
                            std::int32_t length) {
  if (stream == nullptr) return -1;
  if (file_seek(stream, 0, SEEK_SET) != 0) return file_io_failed;
  std::uint32_t reg = crc32_preset;
  walk_result r = walk_chunks(
      stream, length, [&reg](const unsigned char* bytes, std::size_t n) {
        reg = crc32_update_fast(reg, bytes, n);
        return true;
      });
  // On failure, *crc is left untouched.
  if (r.failed) return file_io_failed;
  *crc = reg;
  return 0;
}

}  // namespace fwpack
