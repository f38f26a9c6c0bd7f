#include "checksum/kernels.h"

#include <gtest/gtest.h>

#include <string>

#include "checksum/crc32.h"
#include "tests/test_support.h"

namespace fwpack {
namespace {

const std::string data = fwpack_test::sample_bytes(4096 + 64, 9);
const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());

// A kernel against the byte-wise table loop, on every length from 0 to 4096
// at every alignment in turn, from a register that is not the preset.
void expect_crc_kernel_exact(crc32_kernel kernel) {
  if (!kernel_available(kernel))
    GTEST_SKIP() << "this processor lacks the kernel";
  for (std::size_t n = 0; n <= 4096; ++n) {
    const unsigned char* p = bytes + n % 64;
    std::uint32_t reg = 0x12345678u ^ static_cast<std::uint32_t>(n);
    ASSERT_EQ(crc32_update_with(kernel, reg, p, n), crc32_update(reg, p, n))
        << "length " << n << ", offset " << n % 64;
  }
}

// A byte sum kernel against the plain sum, from a sum that wraps.
void expect_sum_kernel_exact(byte_sum_kernel kernel) {
  if (!kernel_available(kernel))
    GTEST_SKIP() << "this processor lacks the kernel";
  for (std::size_t n = 0; n <= 4096; ++n) {
    const unsigned char* p = bytes + n % 64;
    ASSERT_EQ(byte_sum_with(kernel, 0xFFFFFF00u, p, n),
              byte_sum_with(byte_sum_kernel::scalar, 0xFFFFFF00u, p, n))
        << "length " << n << ", offset " << n % 64;
  }
}

TEST(CrcKernel, Slice16IsExact) {
  expect_crc_kernel_exact(crc32_kernel::slice16);
}
TEST(CrcKernel, PclmulIsExact) {
  expect_crc_kernel_exact(crc32_kernel::pclmul);
}
TEST(CrcKernel, Vpclmul512IsExact) {
  expect_crc_kernel_exact(crc32_kernel::vpclmul512);
}
TEST(ByteSumKernel, Sse2IsExact) {
  expect_sum_kernel_exact(byte_sum_kernel::sse2);
}
TEST(ByteSumKernel, Avx2IsExact) {
  expect_sum_kernel_exact(byte_sum_kernel::avx2);
}

TEST(Kernels, TheBestKernelIsOneThatRunsHere) {
  EXPECT_TRUE(kernel_available(best_crc32_kernel()));
  EXPECT_TRUE(kernel_available(best_byte_sum_kernel()));
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(crc32_update_fast(crc32_preset, digits, 9), 0x340BC6D9u);
}

}  // namespace
}  // namespace fwpack
