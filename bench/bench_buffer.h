// The buffer the kernel benchmarks run over: 1 MiB of xorshift bytes, the
// same in every benchmark program.
#pragma once

#include <cstdint>
#include <vector>

inline const std::vector<unsigned char>& bench_buffer() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(1 << 20);
    std::uint32_t x = 2463534242u;
    for (auto& b : d) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<unsigned char>(x);
    }
    return d;
  }();
  return data;
}
