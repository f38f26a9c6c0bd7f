// The CRC-32 stored in every image header: its parameters, its table and
// the byte-wise register update that the vector kernels (kernels.h) are
// held to.
//
// The parameters are those of CRC-32/JAMCRC: width 32, polynomial 0x04C11DB7
// processed reflected (0xEDB88320), register preset to 0xFFFFFFFF, input and
// output reflected, and no final inversion. The register is stored exactly as
// it ends, so the value is the bitwise complement of the common CRC-32 of the
// same bytes: "123456789" gives 0x340BC6D9 (the common CRC-32 is 0xCBF43926),
// "abc" gives 0xCADBBE3D. Device bootloaders compare against this form, which
// is why no final inversion is applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/fwpack_image.h"

namespace fwpack {

// p(x) reflected, with x^32 implied.
inline constexpr std::uint32_t crc32_polynomial_reflected =
    FWPACK_CRC32_POLYNOMIAL_REFLECTED;

// The register's value before the first byte, and what a CRC over no bytes
// stores.
inline constexpr std::uint32_t crc32_preset = FWPACK_CRC32_PRESET;

// Entry i is the register after shifting the byte i through eight rounds of
// the reflected polynomial: entry 1 is 0x77073096, entry 128 the polynomial
// itself, entry 255 is 0x2D02EF8D.
constexpr std::array<std::uint32_t, 256> make_crc32_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t v = i;
    for (int round = 0; round < 8; ++round)
      v = (v & 1u) ? (v >> 1) ^ crc32_polynomial_reflected : v >> 1;
    table[i] = v;
  }
  return table;
}

// The byte-wise lookup table, computed when the program is compiled, so no
// CRC can ever run over an empty table.
inline constexpr std::array<std::uint32_t, 256> crc32_table =
    make_crc32_table();

static_assert(crc32_table[1] == 0x77073096u &&
              crc32_table[128] == 0xEDB88320u &&
              crc32_table[255] == 0x2D02EF8Du);

// Runs the register over n bytes, one table step per byte. No conditioning
// is applied on either side: pass crc32_preset for the first piece and the
// previous result for each later one; the result after the last piece is the
// stored value (no final inversion).
std::uint32_t crc32_update(std::uint32_t reg, const unsigned char* bytes,
                           std::size_t n);

}  // namespace fwpack
