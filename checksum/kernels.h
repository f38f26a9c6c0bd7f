// The inner loops of the measures: the CRC-32 register update and the byte
// sum, in a portable form and in forms for x86 vector units, chosen once
// from CPUID when first used. Every kernel gives exactly what the byte-wise
// table loop gives; the tests hold each to that on every length and
// alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwpack {

enum class crc32_kernel {
  table,      // one table step per byte (crc32_table)
  slice16,    // sixteen bytes per step on two halves at once, portable
  pclmul,     // carry-less multiplication folding, 128 bytes per step
  vpclmul512  // the same on 512-bit registers, 256 bytes per step
};

enum class byte_sum_kernel { scalar, sse2, avx2 };

// True when this processor (and its operating system) can run the kernel.
bool kernel_available(crc32_kernel kernel);
bool kernel_available(byte_sum_kernel kernel);

// The fastest kernel this processor can run.
crc32_kernel best_crc32_kernel();
byte_sum_kernel best_byte_sum_kernel();

// Runs the CRC register over n bytes with the given kernel, with no
// conditioning (see crc32_update). The kernel must be available.
std::uint32_t crc32_update_with(crc32_kernel kernel, std::uint32_t reg,
                                const unsigned char* bytes, std::size_t n);

// Adds n bytes, each as 0..255, to sum modulo 2^32.
std::uint32_t byte_sum_with(byte_sum_kernel kernel, std::uint32_t sum,
                            const unsigned char* bytes, std::size_t n);

// The same with the best kernels.
std::uint32_t crc32_update_fast(std::uint32_t reg, const unsigned char* bytes,
                                std::size_t n);
std::uint32_t byte_sum_update(std::uint32_t sum, const unsigned char* bytes,
                              std::size_t n);

}  // namespace fwpack
