/*
 * Tests write_payload, which reads an input stream in one pass and writes the payload to a scratch
 * stream while it takes the byte sum and CRC of what it read. Versions 1 and 2 frame the data in
 * 1024-byte blocks: the data, then fill, then a 12-byte trailer of word0, size and byte sum.
 * Versions 0 and 3 copy the input whole. payload_length must predict the written length. The
 * outcome tells written, short read or failed write apart, and a separate flag marks a read error.
 */
#include "image/payload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "checksum/crc32.h"
#include "platform/file_io.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack {
namespace {

using fwpack_test::byte_sum;
using fwpack_test::framed;
using fwpack_test::jamcrc;
using fwpack_test::read_file;
using fwpack_test::sample_bytes;
using fwpack_test::scratch_dir;
using fwpack_test::u32_at;
using fwpack_test::write_file;

// Writes the payload of data through real streams, as the packing run does:
// one pass from the start of a freshly opened input.
struct payload_run {
  // The outcome, kept apart from the whole pass with its measures, together with the payload bytes
  // read back from disk.
  payload_outcome result;
  payload_pass pass;
  std::string payload;
};

// Writes data to a real file and runs one payload pass from a freshly opened input to a new output
// stream. It returns the pass and the bytes that ended up in the output file.
payload_run frame(const scratch_dir& dir, const std::string& data,
                  std::uint8_t version, std::int32_t size, std::uint32_t word0,
                  std::uint8_t fill) {
  write_file(dir / "in", data);
  std::FILE* in = std::fopen((dir / "in").string().c_str(), "rb");
  std::FILE* out = std::fopen((dir / "out").string().c_str(), "wb+");
  payload_pass pass = write_payload(in, out, version, size, word0, fill);
  // The position is taken before closing; it must equal the file's length, so the pass leaves the
  // scratch stream at the end of the payload.
  long end = std::ftell(out);
  std::fclose(in);
  std::fclose(out);
  inject_io_fault(io_call::open, 0);
  payload_run run = {pass.outcome, pass, read_file(dir / "out")};
  EXPECT_EQ(end, static_cast<long>(run.payload.size()))
      << "the scratch stream stands at the end of the payload";
  return run;
}

// The tail is size % 1024, and the 12-byte trailer fits behind it only when the tail is at most
// 1012. A size of 1013 therefore needs a second block, 2048 bytes. 5000 is four blocks plus a tail
// of 904, so 5120. A size of 0 gives one block of fill and the trailer, and 1024 fills one block
// and needs another.
TEST(WritePayload, BlockFramingByTail) {
  scratch_dir dir;
  struct {
    std::int32_t size;
    std::size_t length;
    const char* reason;
  } cases[] = {
      {0, 1024, "empty: one block of fill and the trailer"},
      {300, 1024, "no whole block: tail, fill, trailer"},
      {1012, 1024, "the trailer just fits behind the tail"},
      {1013, 2048, "no room for the trailer: an extra block"},
      {1023, 2048, "the largest tail"},
      {1024, 2048, "a whole block, then fill and trailer"},
      {3072, 4096, "several whole blocks"},
      {5000, 5120, "four whole blocks and a tail of 904"},
  };
  for (std::uint8_t version : {std::uint8_t{1}, std::uint8_t{2}})
    for (std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x00}})
      for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        SCOPED_TRACE("version " + std::to_string(version) + " fill " +
                     std::to_string(fill) + " size " + std::to_string(c.size));
        std::string data = sample_bytes(static_cast<std::size_t>(c.size));
        std::uint32_t word0 = fill == 0 ? safety_trailer_word0 : 0xA5;
        payload_run run = frame(dir, data, version, c.size, word0, fill);
        EXPECT_EQ(run.result, payload_outcome::written);
        ASSERT_EQ(run.payload.size(), c.length);
        EXPECT_EQ(payload_length(version, c.size),
                  static_cast<std::int64_t>(c.length));
        EXPECT_EQ(run.payload.substr(0, data.size()), data);
        // The trailer takes the last 12 bytes; everything between the end of the data and the
        // trailer must be fill.
        std::size_t trailer = c.length - block_trailer_size;
        EXPECT_EQ(run.payload.substr(data.size(), trailer - data.size()),
                  std::string(trailer - data.size(), static_cast<char>(fill)));
        EXPECT_EQ(u32_at(run.payload, trailer), word0);
        EXPECT_EQ(u32_at(run.payload, trailer + 4),
                  static_cast<std::uint32_t>(c.size));
        EXPECT_EQ(u32_at(run.payload, trailer + 8), byte_sum(data));
      }
}

TEST(WritePayload, TrailerBytesOfA5000ByteMainImage) {
  scratch_dir dir;
  // Five thousand bytes of 0x41: the byte sum is 325000 (0x0004F588).
  payload_run run = frame(dir, std::string(5000, 'A'), 1, 5000, 0xA5, 0xFF);
  ASSERT_EQ(run.payload.size(), 5120u);
  // 5000 is 0x1388, stored as 88 13 00 00. The 108 fill bytes are 5120 - 12 - 5000.
  EXPECT_EQ(
      run.payload.substr(5120 - 12),
      std::string("\xA5\x00\x00\x00\x88\x13\x00\x00\x88\xF5\x04\x00", 12));
  EXPECT_EQ(run.payload.substr(5000, 108), std::string(108, '\xFF'));
}

// Even at size 0, the unframed versions write exactly the input, and the predicted length equals
// the size.
TEST(WritePayload, VersionsZeroAndThreeCopyWhole) {
  scratch_dir dir;
  for (std::uint8_t version : {std::uint8_t{0}, std::uint8_t{3}})
    for (std::int32_t size : {0, 1, 1500, 2048}) {
      SCOPED_TRACE(size);
      std::string data = sample_bytes(static_cast<std::size_t>(size));
      payload_run run = frame(dir, data, version, size, 0xA5, 0xFF);
      EXPECT_EQ(run.result, payload_outcome::written);
      EXPECT_EQ(run.payload, data);
      EXPECT_EQ(payload_length(version, size), size);
    }
}

// The measured size is larger than what the file holds. Each version reports a short read, and its
// byte sum and CRC cover the bytes it actually read.
TEST(WritePayload, ShortInputIsReported) {
  scratch_dir dir;
  struct {
    std::uint8_t version;
    std::size_t real;
    std::int32_t measured;
  } cases[] = {{1, 700, 900},
               {2, 1500, 2500},
               {1, 0, 100},
               {0, 700, 900},
               {3, 1024, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.real) + " of " + std::to_string(c.measured));
    std::string data = sample_bytes(c.real);
    payload_run run = frame(dir, data, c.version, c.measured, 0xA5, 0xFF);
    EXPECT_EQ(run.result, payload_outcome::read_failed);
    // What the input held is measured all the same.
    EXPECT_EQ(run.pass.byte_sum, byte_sum(data));
    EXPECT_EQ(run.pass.crc32, jamcrc(data));
  }
}

TEST(WritePayload, OnePassGivesTheMeasuresAndThePayload) {
  scratch_dir dir;
  // Sizes around the block and the tail rules, and past the read buffer.
  const std::size_t sizes[] = {0,    1,    1012, 1013,   1023,
                               1024, 5000, 3072, 700001, 262144 + 1024};
  for (std::uint8_t version = 0; version <= 3; ++version)
    for (std::size_t size : sizes) {
      SCOPED_TRACE("version " + std::to_string(version) + " size " +
                   std::to_string(size));
      std::string data = sample_bytes(size, static_cast<unsigned>(size));
      // Even versions use 0xFF fill and odd ones 0x00, so both fills meet both framed and unframed
      // versions.
      std::uint8_t fill = version % 2 == 0 ? 0xFF : 0x00;
      payload_run run = frame(dir, data, version,
                              static_cast<std::int32_t>(size), 0xA5, fill);
      EXPECT_EQ(run.pass.outcome, payload_outcome::written);
      EXPECT_FALSE(run.pass.read_error);
      EXPECT_EQ(run.pass.byte_sum, byte_sum(data));
      EXPECT_EQ(run.pass.crc32, jamcrc(data));
      std::string expected = is_block_framed(version)
                                 ? framed(data, 0xA5, static_cast<char>(fill))
                                 : data;
      EXPECT_TRUE(run.payload == expected) << "the payload differs";
    }
}

// Writes fail for both a framed and a whole-copy version. A read fault sets read_error, and a
// short input still reports sums for the bytes it held.
TEST(WritePayload, FailuresKeepWhatTheRunMustReport) {
  scratch_dir dir;
  const std::string data = sample_bytes(600000, 5);
  // A failed write stops the writing, but the measures still cover the
  // whole input: the run prints them before the failure.
  for (std::uint8_t version : {std::uint8_t{1}, std::uint8_t{3}}) {
    SCOPED_TRACE("version " + std::to_string(version));
    inject_io_fault(io_call::write, 1);
    payload_run run = frame(dir, data, version, 600000, 4, 0);
    EXPECT_EQ(run.pass.outcome, payload_outcome::write_failed);
    EXPECT_FALSE(run.pass.read_error);
    EXPECT_EQ(run.pass.byte_sum, byte_sum(data));
    EXPECT_EQ(run.pass.crc32, jamcrc(data));
  }
  // A read error leaves nothing known.
  inject_io_fault(io_call::read, 2);
  payload_run failed = frame(dir, data, 1, 600000, 4, 0);
  EXPECT_TRUE(failed.pass.read_error);
  // An input shorter than measured is measured as far as it goes.
  const std::string part = data.substr(0, 1500);
  payload_run short_run = frame(dir, part, 2, 2500, 4, 0);
  EXPECT_EQ(short_run.pass.outcome, payload_outcome::read_failed);
  EXPECT_FALSE(short_run.pass.read_error);
  EXPECT_EQ(short_run.pass.byte_sum, byte_sum(part));
  EXPECT_EQ(short_run.pass.crc32, jamcrc(part));
}

}  // namespace
}  // namespace fwpack
