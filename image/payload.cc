#include "image/payload.h"

#include <cstring>

#include "fileutil/chunk_walk.h"
#include "fileutil/crc32.h"
#include "fileutil/file_io.h"
#include "fileutil/kernels.h"

namespace fwpack {

void put_block_trailer(std::uint8_t block[block_size], const block_trailer& t) {
  put_u32_le(block + block_trailer_offset, t.word0);
  put_u32_le(block + block_trailer_offset + 4, t.file_size);
  put_u32_le(block + block_trailer_offset + 8, t.byte_sum);
}

block_trailer get_block_trailer(const std::uint8_t block[block_size]) {
  return {get_u32_le(block + block_trailer_offset),
          get_u32_le(block + block_trailer_offset + 4),
          get_u32_le(block + block_trailer_offset + 8)};
}

bool is_block_framed(std::uint8_t protocol_version) {
  return protocol_version == 1 || protocol_version == 2;
}

std::int64_t payload_length(std::uint8_t protocol_version,
                            std::int64_t file_size) {
  if (!is_block_framed(protocol_version)) return file_size;
  std::int64_t tail = file_size % block_size;
  std::int64_t whole = file_size - tail;
  return whole + (tail > block_trailer_offset ? 2 : 1) * block_size;
}

namespace {

// Writes the last block of a framed payload, whose first `got` bytes of the
// tail are in block; the rest is fill. A tail too long for the trailer gets
// a block of its own, and the trailer one more.
bool write_tail_blocks(std::uint8_t block[block_size], std::size_t got,
                       std::int64_t tail, const block_trailer& trailer,
                       std::uint8_t fill, std::FILE* scratch) {
  std::memset(block + got, fill, block_size - got);
  if (tail > block_trailer_offset) {
    if (file_write(block, block_size, scratch) != block_size) return false;
    std::memset(block, fill, block_size);
  }
  put_block_trailer(block, trailer);
  return file_write(block, block_size, scratch) == block_size;
}

}  // namespace

payload_pass write_payload(std::FILE* input, std::FILE* scratch,
                           std::uint8_t protocol_version,
                           std::int32_t file_size, std::uint32_t trailer_word0,
                           std::uint8_t fill) {
  payload_pass pass = {payload_outcome::written, false, 0, crc32_preset};
  if (file_seek(input, 0, SEEK_SET) != 0) {
    pass.read_error = true;
    return pass;
  }
  // The bytes in front of a framed payload's tail (all of them in versions
  // 0 and 3) go to the scratch file as they are read; the tail is gathered
  // for its last block.
  const bool framed = is_block_framed(protocol_version);
  const std::int64_t size = file_size > 0 ? file_size : 0;
  const std::int64_t direct = framed ? size - size % block_size : size;
  std::uint8_t block[block_size];
  std::size_t tail_got = 0;
  bool writing = true;
  std::int64_t done = 0;
  walk_result r =
      walk_chunks(input, size, [&](const unsigned char* bytes, std::size_t n) {
        pass.byte_sum = byte_sum_update(pass.byte_sum, bytes, n);
        pass.crc32 = crc32_update_fast(pass.crc32, bytes, n);
        std::size_t now = 0;
        if (done < direct)
          now = direct - done < static_cast<std::int64_t>(n)
                    ? static_cast<std::size_t>(direct - done)
                    : n;
        if (writing && now > 0 && file_write(bytes, now, scratch) != now)
          writing = false;
        std::memcpy(block + tail_got, bytes + now, n - now);
        tail_got += n - now;
        done += static_cast<std::int64_t>(n);
        return true;
      });
  if (r.failed) {
    pass.read_error = true;
  } else if (!writing) {
    pass.outcome = payload_outcome::write_failed;
  } else if (done < size) {
    pass.outcome = payload_outcome::read_failed;
  } else if (framed && !write_tail_blocks(
                           block, tail_got, size - direct,
                           {trailer_word0, static_cast<std::uint32_t>(size),
                            pass.byte_sum},
                           fill, scratch)) {
    pass.outcome = payload_outcome::write_failed;
  }
  return pass;
}

}  // namespace fwpack
