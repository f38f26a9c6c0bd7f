// The payload: what an image holds in front of its header block.
//
// Protocol versions 0 and 3 carry the raw firmware whole; the header block
// follows at offset file_size. Versions 1 and 2 frame it in 1024-byte blocks:
// the whole blocks unchanged, then the tail in a block padded with the fill
// byte whose last 12 bytes are the block trailer, three little-endian words:
//
//   offset in last block  word
//                   1012  chip role (main image) or 4 (safety image)
//                   1016  size of the raw firmware in bytes
//                   1020  byte sum of the raw firmware
//
// A tail of 1013 to 1023 bytes leaves no room for the trailer, so its block
// is written padded and one more block of fill carries the trailer. The
// framed payload is always a whole number of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/pack_header.h"

namespace fwpack {

inline constexpr int block_trailer_size = FWPACK_TRAILER_SIZE;
inline constexpr int block_trailer_offset = block_size - block_trailer_size;

// The trailer word that marks a safety image.
inline constexpr std::uint32_t safety_trailer_word0 =
    FWPACK_SAFETY_TRAILER_WORD0;

struct block_trailer {
  std::uint32_t word0;      // chip role, or 4 in the safety image
  std::uint32_t file_size;  // bytes of raw firmware
  std::uint32_t byte_sum;   // byte sum of the raw firmware
};

// Writes the trailer's three words into the last 12 bytes of a block.
void put_block_trailer(std::uint8_t block[block_size], const block_trailer& t);
block_trailer get_block_trailer(const std::uint8_t block[block_size]);

// True when the protocol version frames the payload in blocks (1 and 2).
bool is_block_framed(std::uint8_t protocol_version);

// The length of the payload for a raw firmware of file_size bytes.
std::int64_t payload_length(std::uint8_t protocol_version,
                            std::int64_t file_size);

// What became of the payload: written whole, or why not.
enum class payload_outcome {
  written,
  read_failed,  // the input held fewer bytes than file_size
  write_failed  // a write into the scratch stream failed or fell short
};

// What write_payload() found.
struct payload_pass {
  payload_outcome outcome;
  bool read_error;  // a read failed or the run was cancelled: nothing is known
  std::uint32_t byte_sum;  // of the bytes read
  std::uint32_t crc32;     // the CRC register after them (see crc32_update)
};

// Reads the input once, from its start, for file_size bytes, and in that one
// pass takes its byte sum and its CRC-32 and writes the payload for
// protocol_version into scratch (which stands at its start): in versions 0
// and 3 the input's bytes, in versions 1 and 2 the input framed in blocks
// whose trailer carries trailer_word0, file_size and the byte sum. Missing
// input bytes never leave undefined memory in a block: they are fill. A
// failed write ends the writing but not the reading, so the measures still
// cover every byte the input holds; an input shorter than file_size is
// measured as far as it goes and gives read_failed (a failed write is told
// first); a read error ends the pass with read_error set.
payload_pass write_payload(std::FILE* input, std::FILE* scratch,
                           std::uint8_t protocol_version,
                           std::int32_t file_size, std::uint32_t trailer_word0,
                           std::uint8_t fill);

// A payload written as its firmware arrives, when the firmware's size is
// known only at its end (read from an ELF, HEX or S-record file): the
// firmware's bytes go to the scratch stream as they come, measured on the
// way, and finish_payload_stream() adds what the framing puts behind them.
// The bytes and measures are those write_payload() gives for a raw file
// that holds the same firmware.
struct payload_stream {
  std::FILE* scratch;  // null: the bytes are only measured
  bool framed;
  std::int64_t size;  // bytes taken so far
  bool writing;       // every write so far landed
  std::uint32_t byte_sum;
  std::uint32_t crc32;
};

payload_stream start_payload_stream(std::FILE* scratch,
                                    std::uint8_t protocol_version);

// Takes the next n bytes of the firmware.
void payload_stream_take(payload_stream& payload, const std::uint8_t* bytes,
                         std::size_t n);

// Forgets every byte taken and starts again at the scratch stream's start:
// the firmware comes again, whole. What comes again is never shorter than
// what was taken, so nothing of the first attempt is left behind.
void payload_stream_restart(payload_stream& payload);

// Writes the framing's last block (versions 1 and 2: fill up to the trailer,
// which carries trailer_word0, the size and the byte sum) and gives the
// measures: written, or write_failed when a write did not land.
payload_pass finish_payload_stream(payload_stream& payload,
                                   std::uint32_t trailer_word0,
                                   std::uint8_t fill);

}  // namespace fwpack
