// The CRC-32 and byte sum kernels on a 1 MiB buffer, timed with the standard
// clock alone: for the Windows build, which has no benchmark library, and
// for a quick look anywhere. Prints one line per kernel in GB/s.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_buffer.h"
#include "checksum/crc32.h"
#include "checksum/kernels.h"

namespace {

// The best of five rounds of at least 0.2 s each, in GB/s.
template <typename Run>
double best_rate(std::size_t bytes, Run&& run) {
  using clock = std::chrono::steady_clock;
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    long passes = 0;
    clock::time_point start = clock::now();
    double seconds = 0;
    do {
      run();
      ++passes;
      seconds = std::chrono::duration<double>(clock::now() - start).count();
    } while (seconds < 0.2);
    double rate = static_cast<double>(bytes) * static_cast<double>(passes) /
                  seconds / 1e9;
    if (rate > best) best = rate;
  }
  return best;
}

volatile std::uint32_t sink;

// Prints one kernel's line: its rate, or that this processor lacks it.
template <typename Run>
void print_rate(const char* name, bool available, std::size_t bytes,
                Run&& run) {
  if (!available) {
    std::printf("%-28s not available here\n", name);
    return;
  }
  std::printf("%-28s %6.2f GB/s\n", name, best_rate(bytes, run));
}

}  // namespace

int main() {
  const std::vector<unsigned char>& buffer = bench_buffer();
  const struct {
    fwpack::crc32_kernel kernel;
    const char* name;
  } crc_kernels[] = {
      {fwpack::crc32_kernel::table, "crc32 table"},
      {fwpack::crc32_kernel::slice16, "crc32 slice-by-16"},
      {fwpack::crc32_kernel::pclmul, "crc32 PCLMULQDQ"},
      {fwpack::crc32_kernel::vpclmul512, "crc32 VPCLMULQDQ + AVX-512"}};
  for (const auto& k : crc_kernels)
    print_rate(k.name, fwpack::kernel_available(k.kernel), buffer.size(), [&] {
      sink = fwpack::crc32_update_with(k.kernel, fwpack::crc32_preset,
                                       buffer.data(), buffer.size());
    });
  const struct {
    fwpack::byte_sum_kernel kernel;
    const char* name;
  } sum_kernels[] = {{fwpack::byte_sum_kernel::scalar, "byte sum scalar"},
                     {fwpack::byte_sum_kernel::sse2, "byte sum SSE2"},
                     {fwpack::byte_sum_kernel::avx2, "byte sum AVX2"}};
  for (const auto& k : sum_kernels)
    print_rate(k.name, fwpack::kernel_available(k.kernel), buffer.size(), [&] {
      sink = fwpack::byte_sum_with(k.kernel, 0, buffer.data(), buffer.size());
    });
  return 0;
}
