/*
 * Lays out the payload that stands in front of the header block, in two ways. write_payload reads
 * a raw input of known size in one pass through payload_writer. payload_stream takes the bytes as
 * they arrive and frames them only at the end. Both keep the byte sum and the CRC register as the
 * bytes go by, and for versions 1 and 2 put the sum, the size and trailer_word0 into the trailer
 * of the last block. A failed write stops further writing but never the measuring, so the outcome
 * can report it while the measures still cover every byte.
 */
#include "image/payload.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "checksum/kernels.h"
#include "fileio/chunk_walk.h"
#include "platform/file_io.h"

namespace fwpack {

// The words land at block offsets 1012, 1016 and 1020.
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
  // For example, 2500 bytes give a tail of 452 and 2048 whole bytes; 452 is not above 1012, so one
  // block is added: 3072. A tail of 1020 needs two blocks. A size of 2048 has tail 0 and still
  // gets a trailer block, giving 3072.
  return whole + (tail > block_trailer_offset ? 2 : 1) * block_size;
}

namespace {

// Writes the last block of a framed payload, whose first `got` bytes of the
// tail are in block; the rest is fill. A tail too long for the trailer gets
// a block of its own, and the trailer one more.
bool write_tail_blocks(std::uint8_t block[block_size], std::size_t got,
                       std::int64_t tail, const block_trailer& trailer,
                       std::uint8_t fill, std::FILE* scratch) {
  // got may be 0, and then the block is all fill with the trailer.
  std::memset(block + got, fill, block_size - got);
  // A tail above 1012 bytes overlaps the trailer. Its padded block is written first, then a block
  // of pure fill takes the trailer.
  if (tail > block_trailer_offset) {
    if (file_write(block, block_size, scratch) != block_size) return false;
    std::memset(block, fill, block_size);
  }
  put_block_trailer(block, trailer);
  return file_write(block, block_size, scratch) == block_size;
}

}  // namespace

namespace {

// The one pass of a payload: takes the firmware's bytes in order, measures
// them and writes the payload for its protocol version.
struct payload_writer {
  std::FILE* scratch;
  bool framed;
  std::int64_t size, direct;  // bytes written as they come: all but a
                              // framed payload's tail
  payload_pass pass;
  std::uint8_t block[block_size];
  std::size_t tail_got;
  bool writing;
  std::int64_t done;

  bool take(const unsigned char* bytes, std::size_t n) {
    pass.byte_sum = byte_sum_update(pass.byte_sum, bytes, n);
    pass.crc32 = crc32_update_fast(pass.crc32, bytes, n);
    // now counts this chunk's bytes that still fall before direct. Example: with direct 2048, done
    // 1500 and n 1000, now is 548, and the other 452 bytes go to block.
    std::size_t now = 0;
    if (done < direct)
      now = direct - done < static_cast<std::int64_t>(n)
                ? static_cast<std::size_t>(direct - done)
                : n;
    // A failed write only clears writing. The sums and the tail copy go on, and take still returns
    // true, so the walk reads on.
    if (writing && now > 0 && file_write(bytes, now, scratch) != now)
      writing = false;
    std::memcpy(block + tail_got, bytes + now, n - now);
    tail_got += n - now;
    done += static_cast<std::int64_t>(n);
    return true;
  }

  payload_pass finish(bool read_error, std::uint32_t trailer_word0,
                      std::uint8_t fill) {
    if (read_error) {
      // outcome stays written here; read_error on its own tells the caller that none of the
      // measures can be used.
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
};

payload_writer start_payload(std::FILE* scratch, std::uint8_t protocol_version,
                             std::int32_t file_size) {
  const bool framed = is_block_framed(protocol_version);
  // A negative file_size counts as 0: nothing is read, and a framed payload is a single trailer
  // block.
  const std::int64_t size = file_size > 0 ? file_size : 0;
  payload_writer w = {};
  w.scratch = scratch;
  w.framed = framed;
  w.size = size;
  // Only whole blocks go straight to scratch: 2500 gives direct 2048.
  w.direct = framed ? size - size % block_size : size;
  w.pass = {payload_outcome::written, false, 0, crc32_preset};
  w.writing = true;
  return w;
}

}  // namespace

payload_pass write_payload(std::FILE* input, std::FILE* scratch,
                           std::uint8_t protocol_version,
                           std::int32_t file_size, std::uint32_t trailer_word0,
                           std::uint8_t fill) {
  payload_writer w = start_payload(scratch, protocol_version, file_size);
  // finish takes the read_error branch first, so the trailer word 0 passed here is never used.
  if (file_seek(input, 0, SEEK_SET) != 0) return w.finish(true, 0, fill);
  walk_result r = walk_chunks(input, w.size,
                              [&w](const unsigned char* bytes, std::size_t n) {
                                return w.take(bytes, n);
                              });
  return w.finish(r.failed, trailer_word0, fill);
}

payload_stream start_payload_stream(std::FILE* scratch,
                                    std::uint8_t protocol_version) {
  // With a null scratch, writing starts false. Bytes are then only measured, and
  // finish_payload_stream reports write_failed.
  return {scratch, is_block_framed(protocol_version),
          0,       scratch != nullptr,
          0,       crc32_preset};
}

void payload_stream_take(payload_stream& payload, const std::uint8_t* bytes,
                         std::size_t n) {
  payload.byte_sum = byte_sum_update(payload.byte_sum, bytes, n);
  payload.crc32 = crc32_update_fast(payload.crc32, bytes, n);
  // size counts every byte taken, even after a write has failed, so the trailer and the tail
  // arithmetic see the whole firmware.
  payload.size += static_cast<std::int64_t>(n);
  if (payload.writing && file_write(bytes, n, payload.scratch) != n)
    payload.writing = false;
}

void payload_stream_restart(payload_stream& payload) {
  payload.size = 0;
  payload.byte_sum = 0;
  payload.crc32 = crc32_preset;
  // The seek to the start lets the bytes taken again overwrite the first attempt's. A failed seek
  // ends the writing.
  if (payload.writing && file_seek(payload.scratch, 0, SEEK_SET) != 0)
    payload.writing = false;
}

payload_pass finish_payload_stream(payload_stream& payload,
                                   std::uint32_t trailer_word0,
                                   std::uint8_t fill) {
  payload_pass pass = {payload_outcome::written, false, payload.byte_sum,
                       payload.crc32};
  if (!payload.writing) {
    pass.outcome = payload_outcome::write_failed;
    return pass;
  }
  // Versions 0 and 3 put nothing behind the firmware.
  if (!payload.framed) return pass;
  // The firmware's tail is written already: the block it begins is padded
  // up to the trailer, or, when the trailer does not fit behind it, to its
  // end, and one more block of fill carries the trailer.
  const std::int64_t tail = payload.size % block_size;
  std::uint8_t block[block_size];
  std::memset(block, fill, block_size);
  if (tail > block_trailer_offset) {
    // Example: a tail of 1020 needs 4 fill bytes to end its block, then a whole block of fill with
    // the trailer.
    std::size_t rest = static_cast<std::size_t>(block_size - tail);
    if (file_write(block, rest, payload.scratch) != rest) {
      pass.outcome = payload_outcome::write_failed;
      return pass;
    }
  }
  // The trailer's size word is the low 32 bits of payload.size.
  put_block_trailer(block,
                    {trailer_word0, static_cast<std::uint32_t>(payload.size),
                     payload.byte_sum});
  // For a tail of 452, from is 452 and 572 bytes are written: fill up to offset 1012, then the
  // trailer. A tail of 0 writes a whole block.
  const std::size_t from =
      tail > block_trailer_offset ? 0 : static_cast<std::size_t>(tail);
  if (file_write(block + from, block_size - from, payload.scratch) !=
      block_size - from)
    pass.outcome = payload_outcome::write_failed;
  return pass;
}

}  // namespace fwpack
