// The CRC-32 and byte sum kernels on a 1 MiB buffer, beside zlib's crc32().
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "bench/bench_buffer.h"
#include "checksum/crc32.h"
#include "checksum/kernels.h"

namespace {

const std::vector<unsigned char>& buffer() { return bench_buffer(); }

// Reports iterations times the buffer's size as bytes processed, so the library prints a rate;
// each benchmark calls it after its timing loop, once iterations() is final.
void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(buffer().size()));
}

// zlib's crc32() started at 0 gives the common CRC-32, the complement of this register's result,
// so it serves only as a speed yardstick.
void zlib_crc32(benchmark::State& state) {
  const auto& b = buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0, b.data(), static_cast<uInt>(b.size())));
  set_bytes(state);
}
BENCHMARK(zlib_crc32);

void crc32_kernel_bench(benchmark::State& state) {
  // The argument is the enum's value: DenseRange(0, 3) gives table, slice16, pclmul and vpclmul512
  // in declared order.
  auto kernel = static_cast<fwpack::crc32_kernel>(state.range(0));
  // crc32_update_with requires an available kernel, so a missing one is skipped rather than run.
  if (!fwpack::kernel_available(kernel)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const auto& b = buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(fwpack::crc32_update_with(
        kernel, fwpack::crc32_preset, b.data(), b.size()));
  set_bytes(state);
}
BENCHMARK(crc32_kernel_bench)
    ->ArgName("table0_slice16_1_pclmul2_vpclmul512_3")
    ->DenseRange(0, 3);

// Arguments 0 to 2 are scalar, sse2 and avx2, in declared order.
void byte_sum_kernel_bench(benchmark::State& state) {
  auto kernel = static_cast<fwpack::byte_sum_kernel>(state.range(0));
  if (!fwpack::kernel_available(kernel)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const auto& b = buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        fwpack::byte_sum_with(kernel, 0, b.data(), b.size()));
  set_bytes(state);
}
BENCHMARK(byte_sum_kernel_bench)
    ->ArgName("scalar0_sse2_1_avx2_2")
    ->DenseRange(0, 2);

}  // namespace
