/*
 * Runs the register over the bytes one table step each, the result every faster kernel must
 * reproduce exactly.
 */
#include "checksum/crc32.h"

namespace fwpack {

std::uint32_t crc32_update(std::uint32_t reg, const unsigned char* bytes,
                           std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    reg = (reg >> 8) ^ crc32_table[(reg ^ bytes[i]) & 0xFFu];
  return reg;
}

}  // namespace fwpack
