#include "image/payload.h"

#include <cstring>

#include "fileutil/chunk_walk.h"
#include "fileutil/crc32.h"
#include "fileutil/file_io.h"
#include "fileutil/file_measure.h"
#include "fileutil/kernels.h"
#include "fileutil/platform.h"
#include "image/pack_header.h"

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

// What a copy into the scratch stream that did not deliver `wanted` bytes
// tells about the failure.
payload_outcome copy_outcome(std::int32_t copied, std::int32_t wanted,
                             std::FILE* scratch) {
  if (copied == wanted) return payload_outcome::written;
  return file_error(scratch) ? payload_outcome::write_failed
                             : payload_outcome::read_failed;
}

// Writes the last block of a framed payload, whose first `got` bytes of the
// tail are in block; the rest is fill. A tail too long for the trailer gets
// a block of its own, and the trailer one more.
bool write_tail_blocks(std::uint8_t block[block_size], std::size_t got,
                       std::int32_t tail, const block_trailer& trailer,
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

payload_outcome write_payload(std::FILE* input, std::FILE* scratch,
                              std::uint8_t protocol_version,
                              std::int32_t file_size, std::uint32_t byte_sum,
                              std::uint32_t trailer_word0, std::uint8_t fill) {
  if (!is_block_framed(protocol_version))
    return copy_outcome(copy_file_data(input, scratch, file_size), file_size,
                        scratch);

  std::int32_t tail = file_size % block_size;
  std::int32_t whole = file_size - tail;
  // The whole blocks go over unchanged and leave the input at the tail; for a
  // file shorter than one block this still rewinds both streams.
  payload_outcome outcome =
      copy_outcome(copy_file_data(input, scratch, whole), whole, scratch);
  if (outcome == payload_outcome::write_failed) return outcome;

  // A tail that falls short is reported, and its missing bytes are fill.
  std::uint8_t block[block_size];
  std::size_t got = file_read(block, static_cast<std::size_t>(tail), input);
  if (got != static_cast<std::size_t>(tail))
    outcome = payload_outcome::read_failed;
  if (!write_tail_blocks(
          block, got, tail,
          {trailer_word0, static_cast<std::uint32_t>(file_size), byte_sum},
          fill, scratch))
    return payload_outcome::write_failed;
  return outcome;
}

payload_pass write_payload_measured(std::FILE* input, std::FILE* scratch,
                                    std::uint8_t protocol_version,
                                    std::int32_t file_size,
                                    std::uint32_t trailer_word0,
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
  unsigned char* buffer = walk_buffer();
  while (done < size) {
    if (run_interrupted()) {
      pass.read_error = true;
      return pass;
    }
    std::int64_t left = size - done;
    std::size_t want = left < static_cast<std::int64_t>(walk_buffer_size)
                           ? static_cast<std::size_t>(left)
                           : walk_buffer_size;
    std::size_t n = file_read(buffer, want, input);
    if (n < want && file_error(input)) {
      pass.read_error = true;
      return pass;
    }
    pass.byte_sum = byte_sum_update(pass.byte_sum, buffer, n);
    pass.crc32 = crc32_update_fast(pass.crc32, buffer, n);
    std::size_t now = 0;
    if (done < direct) {
      std::int64_t before_tail = direct - done;
      now = before_tail < static_cast<std::int64_t>(n)
                ? static_cast<std::size_t>(before_tail)
                : n;
    }
    if (writing && now > 0 && file_write(buffer, now, scratch) != now)
      writing = false;
    std::memcpy(block + tail_got, buffer + now, n - now);
    tail_got += n - now;
    done += static_cast<std::int64_t>(n);
    if (n < want) break;  // the input ended early
  }
  if (!writing) {
    pass.outcome = payload_outcome::write_failed;
  } else if (done < size) {
    pass.outcome = payload_outcome::read_failed;
  } else if (framed &&
             !write_tail_blocks(
                 block, tail_got, static_cast<std::int32_t>(size - direct),
                 {trailer_word0, static_cast<std::uint32_t>(size),
                  pass.byte_sum},
                 fill, scratch)) {
    pass.outcome = payload_outcome::write_failed;
  }
  return pass;
}

}  // namespace fwpack
