#include "image/payload.h"

#include <cstring>

#include "fileutil/file_io.h"
#include "fileutil/file_measure.h"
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
  std::memset(block + got, fill, block_size - got);
  if (tail > block_trailer_offset) {
    if (file_write(block, block_size, scratch) != block_size)
      return payload_outcome::write_failed;
    std::memset(block, fill, block_size);
  }
  put_block_trailer(
      block, {trailer_word0, static_cast<std::uint32_t>(file_size), byte_sum});
  if (file_write(block, block_size, scratch) != block_size)
    return payload_outcome::write_failed;
  return outcome;
}

}  // namespace fwpack
