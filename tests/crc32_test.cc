/*
 * Checks the CRC-32 lookup table at four entries. Then it runs the byte-wise and fast update
 * routines from crc32_preset and compares the register, with no final inversion applied. Each case
 * is also fed in two chained pieces, which must give the same register as a single pass.
 */
#include "checksum/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "checksum/kernels.h"

namespace fwpack {
namespace {

TEST(Crc32Table, HoldsTheReflectedPolynomialTable) {
  EXPECT_EQ(crc32_table[0], 0x00000000u);
  EXPECT_EQ(crc32_table[1], 0x77073096u);
  EXPECT_EQ(crc32_table[128], 0xEDB88320u);
  EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
}

TEST(Crc32Update, CheckValuesWithoutFinalInversion) {
  struct {
    std::string content;
    std::uint32_t crc;
    const char* reason;
  } cases[] = {
      {"abc", 0xCADBBE3Du, "complement of the common CRC-32 0x352441C2"},
      {"123456789", 0x340BC6D9u, "the catalogue check value"},
      {"", 0xFFFFFFFFu, "no bytes: the preset register"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(c.content.data());
    EXPECT_EQ(crc32_update(crc32_preset, bytes, c.content.size()), c.crc);
    EXPECT_EQ(crc32_update_fast(crc32_preset, bytes, c.content.size()), c.crc);
    // In two pieces: each continues from the register of the last.
    std::size_t half = c.content.size() / 2;
    // For "abc" half is 1, so "a" goes in first and then "bc". For the empty string both pieces
    // are empty and the preset passes through unchanged.
    EXPECT_EQ(crc32_update(crc32_update(crc32_preset, bytes, half),
                           bytes + half, c.content.size() - half),
              c.crc);
  }
}

}  // namespace
}  // namespace fwpack
