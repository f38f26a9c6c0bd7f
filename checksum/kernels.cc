#include "checksum/kernels.h"

#include <array>

#include "checksum/crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#define FWPACK_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace fwpack {

namespace {

// Slice-by-16: table k maps a byte to its effect on the register k bytes
// later; table 0 is crc32_table.
constexpr std::array<std::array<std::uint32_t, 256>, 16> make_slice_tables() {
  std::array<std::array<std::uint32_t, 256>, 16> t{};
  t[0] = crc32_table;
  for (std::size_t k = 1; k < 16; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      t[k][i] = (t[k - 1][i] >> 8) ^ crc32_table[t[k - 1][i] & 0xFFu];
  return t;
}

constexpr auto slice_tables = make_slice_tables();

std::uint32_t load_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) |
         static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// One step of slice-by-16: the register after 16 more bytes.
inline std::uint32_t slice16_step(std::uint32_t reg, const unsigned char* p) {
  const auto& t = slice_tables;
  std::uint32_t a = load_le32(p) ^ reg, b = load_le32(p + 4),
                c = load_le32(p + 8), d = load_le32(p + 12);
  return t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^
         t[12][a >> 24] ^ t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^
         t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^
         t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
         t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^
         t[0][d >> 24];
}

// a * b modulo the polynomial, both reflected (bit 31 is x^0).
constexpr std::uint32_t multiply_mod(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ crc32_polynomial_reflected : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, reflected, for k = 0 to 31.
constexpr std::array<std::uint32_t, 32> make_x_pow2() {
  std::array<std::uint32_t, 32> t{};
  t[0] = 1u << 30;  // x
  for (std::size_t k = 1; k < 32; ++k) t[k] = multiply_mod(t[k - 1], t[k - 1]);
  return t;
}

constexpr auto x_pow2 = make_x_pow2();

// The register moved forward over n zero bytes: reg * x^(8n).
std::uint32_t shift_by_zero_bytes(std::uint32_t reg, std::size_t n) {
  std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  for (std::size_t k = 0; bits != 0; ++k, bits >>= 1)
    if (bits & 1) reg = multiply_mod(x_pow2[k % 32], reg);
  return reg;
}

// Slice-by-16 on two halves of the data at once: the two registers do not
// wait for each other, so the processor overlaps their table look-ups. The
// register is affine in the data: the second half, begun from zero, joins
// the first half's register moved forward over the second half's length.
std::uint32_t crc32_slice16(std::uint32_t reg, const unsigned char* p,
                            std::size_t n) {
  if (n >= 512) {
    std::size_t half = (n / 32) * 16;
    const unsigned char* q = p + half;
    std::uint32_t second = 0;
    for (std::size_t i = 0; i < half; i += 16) {
      reg = slice16_step(reg, p + i);
      second = slice16_step(second, q + i);
    }
    reg = shift_by_zero_bytes(reg, half) ^ second;
    p = q + half;
    n -= 2 * half;
  }
  while (n >= 16) {
    reg = slice16_step(reg, p);
    p += 16;
    n -= 16;
  }
  return crc32_update(reg, p, n);
}

std::uint32_t byte_sum_scalar(std::uint32_t sum, const unsigned char* p,
                              std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

// The folding constants of the reflected polynomial: x^n mod P, bit
// reflected and shifted left by one, as carry-less multiplication of
// reflected operands wants them. fold(d) folds a 128-bit lane forward by d
// bits: its low half by fold_low(d) = x^(d+32), its high half by
// fold_high(d) = x^(d-32).
constexpr std::uint64_t x_pow_mod(int n) {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  return r;
}

constexpr std::uint64_t reflected_constant(int n) {
  std::uint64_t r = x_pow_mod(n), v = 0;
  for (int i = 0; i < 32; ++i)
    if (r & (std::uint64_t{1} << i)) v |= std::uint64_t{1} << (31 - i);
  return v << 1;
}

constexpr std::uint64_t fold_low(int d) { return reflected_constant(d + 32); }
constexpr std::uint64_t fold_high(int d) { return reflected_constant(d - 32); }

// Barrett reduction: floor(x^64 / P) and P, both reflected to 33 bits.
constexpr std::uint64_t barrett_mu = 0x1F7011641u;
constexpr std::uint64_t barrett_poly = 0x1DB710641u;

// Every folding distance the kernels use, fixed when compiling.
struct fold_pair {
  std::uint64_t low, high;
};
// fold128_by[i] folds a lane forward by i + 1 lanes of 128 bits.
constexpr fold_pair fold128_by[8] = {
    {fold_low(128), fold_high(128)}, {fold_low(256), fold_high(256)},
    {fold_low(384), fold_high(384)}, {fold_low(512), fold_high(512)},
    {fold_low(640), fold_high(640)}, {fold_low(768), fold_high(768)},
    {fold_low(896), fold_high(896)}, {fold_low(1024), fold_high(1024)}};
constexpr fold_pair fold_by_2048 = {fold_low(2048), fold_high(2048)};
constexpr std::uint64_t reduce64 = reflected_constant(64);

// The constants as published for this polynomial: the generator agrees.
static_assert(fold_low(512) == 0x154442BD4u && fold_high(512) == 0x1C6E41596u);
static_assert(fold_low(128) == 0x1751997D0u && fold_high(128) == 0x0CCAA009Eu);
static_assert(reflected_constant(64) == 0x163CD6124u);

#ifdef FWPACK_X86

__attribute__((target("pclmul,sse4.1"))) __m128i fold128(__m128i x, __m128i k,
                                                         __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Reduces a 128-bit remainder to the 32-bit register.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t reduce128(__m128i x) {
  const __m128i k = _mm_set_epi64x(static_cast<long long>(fold128_by[0].high),
                                   static_cast<long long>(fold128_by[0].low));
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  // 128 to 64 bits.
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x10), _mm_srli_si128(x, 8));
  // 64 to 32 bits.
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(reduce64));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00),
                    _mm_srli_si128(x, 4));
  // Barrett.
  const __m128i b = _mm_set_epi64x(static_cast<long long>(barrett_mu),
                                   static_cast<long long>(barrett_poly));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), b, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), b, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x), 1));
}

__attribute__((target("pclmul,sse4.1"))) __m128i load128(
    const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse4.1"))) __m128i constants(const fold_pair& k) {
  return _mm_set_epi64x(static_cast<long long>(k.high),
                        static_cast<long long>(k.low));
}

// Folds eight 128-bit lanes over the data, 128 bytes a step, then the
// lanes into one, then 16 bytes a step, then reduces; the tail of fewer than
// 16 bytes goes through the portable loop.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32_pclmul(
    std::uint32_t reg, const unsigned char* p, std::size_t n) {
  if (n < 128) return crc32_slice16(reg, p, n);
  __m128i x[8];
  for (int i = 0; i < 8; ++i) x[i] = load128(p + 16 * i);
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += 128;
  n -= 128;
  const __m128i k8 = constants(fold128_by[7]);
  while (n >= 128) {
    for (int i = 0; i < 8; ++i) x[i] = fold128(x[i], k8, load128(p + 16 * i));
    p += 128;
    n -= 128;
  }
  // Each lane into the last, by its distance to it.
  __m128i lane = x[7];
  for (int i = 0; i < 7; ++i)
    lane = fold128(x[i], constants(fold128_by[6 - i]), lane);
  const __m128i k1 = constants(fold128_by[0]);
  while (n >= 16) {
    lane = fold128(lane, k1, load128(p));
    p += 16;
    n -= 16;
  }
  return crc32_slice16(reduce128(lane), p, n);
}

#define FWPACK_TARGET_512 \
  __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

FWPACK_TARGET_512 __m512i load512(const unsigned char* q) {
  return _mm512_loadu_si512(q);
}

FWPACK_TARGET_512 __m512i fold512(__m512i x, __m512i k, __m512i next) {
  __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// The folding constants for distance d in every 128-bit lane.
FWPACK_TARGET_512 __m512i fold_constants512(fold_pair k) {
  const auto lo = static_cast<long long>(k.low);
  const auto hi = static_cast<long long>(k.high);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// The same on 512-bit registers: four of them, 256 bytes per step, folded
// into one, whose four lanes fold into one 128-bit lane.
FWPACK_TARGET_512 std::uint32_t crc32_vpclmul512(std::uint32_t reg,
                                                 const unsigned char* p,
                                                 std::size_t n) {
  if (n < 256) return crc32_pclmul(reg, p, n);  // also for the tail
  __m512i x0 = _mm512_xor_si512(
      load512(p), _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   static_cast<int>(reg)));
  __m512i x1 = load512(p + 64), x2 = load512(p + 128), x3 = load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k4 = fold_constants512(fold_by_2048);
  while (n >= 256) {
    x0 = fold512(x0, k4, load512(p));
    x1 = fold512(x1, k4, load512(p + 64));
    x2 = fold512(x2, k4, load512(p + 128));
    x3 = fold512(x3, k4, load512(p + 192));
    p += 256;
    n -= 256;
  }
  const __m512i k1 = fold_constants512(fold128_by[3]);
  __m512i x = fold512(fold512(fold512(x0, k1, x1), k1, x2), k1, x3);
  // The four lanes into the last, each by its distance to it.
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, x);
  const auto* lane_bytes = reinterpret_cast<const unsigned char*>(lanes);
  __m128i lane = load128(lane_bytes + 48);
  for (int i = 0; i < 3; ++i) {
    const fold_pair& k = fold128_by[2 - i];  // (3 - i) lanes away
    lane = _mm_xor_si128(lane,
                         fold128(load128(lane_bytes + 16 * i),
                                 _mm_set_epi64x(static_cast<long long>(k.high),
                                                static_cast<long long>(k.low)),
                                 _mm_setzero_si128()));
  }
  const __m128i k16 = _mm_set_epi64x(static_cast<long long>(fold128_by[0].high),
                                     static_cast<long long>(fold128_by[0].low));
  while (n >= 16) {
    lane = fold128(lane, k16, load128(p));
    p += 16;
    n -= 16;
  }
  return crc32_slice16(reduce128(lane), p, n);
}

__attribute__((target("sse2"))) std::uint32_t byte_sum_sse2(
    std::uint32_t sum, const unsigned char* p, std::size_t n) {
  __m128i acc = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  // psadbw adds 16 bytes into two 64-bit lanes; a lane overflows no sooner
  // than after 2^56 bytes.
  while (n >= 16) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load128(p), zero));
    p += 16;
    n -= 16;
  }
  alignas(16) std::uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  sum += static_cast<std::uint32_t>(lanes[0] + lanes[1]);
  return byte_sum_scalar(sum, p, n);
}

__attribute__((target("avx2"))) std::uint32_t byte_sum_avx2(
    std::uint32_t sum, const unsigned char* p, std::size_t n) {
  __m256i acc = _mm256_setzero_si256();
  const __m256i zero = _mm256_setzero_si256();
  while (n >= 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(v, zero));
    p += 32;
    n -= 32;
  }
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  sum += static_cast<std::uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
  return byte_sum_scalar(sum, p, n);
}

struct cpu_features {
  bool sse2, sse41, pclmul, avx2, avx512, vpclmul;
};

// What the processor offers and the operating system saves on a switch.
cpu_features read_cpu_features() {
  cpu_features f = {};
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.sse2 = (d & bit_SSE2) != 0;
  f.sse41 = (c & bit_SSE4_1) != 0;
  f.pclmul = (c & bit_PCLMUL) != 0;
  bool osxsave = (c & bit_OSXSAVE) != 0;
  std::uint64_t xcr0 = 0;
  if (osxsave) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = static_cast<std::uint64_t>(hi) << 32 | lo;
  }
  bool ymm = (xcr0 & 0x6) == 0x6;
  bool zmm = ymm && (xcr0 & 0xE0) == 0xE0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    f.avx2 = ymm && (b & bit_AVX2) != 0;
    f.avx512 = zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512VL) != 0;
    f.vpclmul = f.avx512 && (c & bit_VPCLMULQDQ) != 0;
  }
  return f;
}

const cpu_features& features() {
  static const cpu_features f = read_cpu_features();
  return f;
}

#endif  // FWPACK_X86

}  // namespace

bool kernel_available(crc32_kernel kernel) {
  switch (kernel) {
    case crc32_kernel::table:
    case crc32_kernel::slice16: return true;
#ifdef FWPACK_X86
    case crc32_kernel::pclmul: return features().pclmul && features().sse41;
    case crc32_kernel::vpclmul512:
      return features().vpclmul && features().pclmul && features().sse41;
#else
    default: return false;
#endif
  }
  return false;
}

bool kernel_available(byte_sum_kernel kernel) {
  switch (kernel) {
    case byte_sum_kernel::scalar: return true;
#ifdef FWPACK_X86
    case byte_sum_kernel::sse2: return features().sse2;
    case byte_sum_kernel::avx2: return features().avx2;
#else
    default: return false;
#endif
  }
  return false;
}

crc32_kernel best_crc32_kernel() {
  static const crc32_kernel best =
      kernel_available(crc32_kernel::vpclmul512) ? crc32_kernel::vpclmul512
      : kernel_available(crc32_kernel::pclmul)   ? crc32_kernel::pclmul
                                                 : crc32_kernel::slice16;
  return best;
}

byte_sum_kernel best_byte_sum_kernel() {
  static const byte_sum_kernel best =
      kernel_available(byte_sum_kernel::avx2)   ? byte_sum_kernel::avx2
      : kernel_available(byte_sum_kernel::sse2) ? byte_sum_kernel::sse2
                                                : byte_sum_kernel::scalar;
  return best;
}

std::uint32_t crc32_update_with(crc32_kernel kernel, std::uint32_t reg,
                                const unsigned char* bytes, std::size_t n) {
  switch (kernel) {
    case crc32_kernel::table: return crc32_update(reg, bytes, n);
    case crc32_kernel::slice16: return crc32_slice16(reg, bytes, n);
#ifdef FWPACK_X86
    case crc32_kernel::pclmul: return crc32_pclmul(reg, bytes, n);
    case crc32_kernel::vpclmul512: return crc32_vpclmul512(reg, bytes, n);
#else
    default: break;
#endif
  }
  return crc32_update(reg, bytes, n);
}

std::uint32_t byte_sum_with(byte_sum_kernel kernel, std::uint32_t sum,
                            const unsigned char* bytes, std::size_t n) {
  switch (kernel) {
    case byte_sum_kernel::scalar: return byte_sum_scalar(sum, bytes, n);
#ifdef FWPACK_X86
    case byte_sum_kernel::sse2: return byte_sum_sse2(sum, bytes, n);
    case byte_sum_kernel::avx2: return byte_sum_avx2(sum, bytes, n);
#else
    default: break;
#endif
  }
  return byte_sum_scalar(sum, bytes, n);
}

std::uint32_t crc32_update_fast(std::uint32_t reg, const unsigned char* bytes,
                                std::size_t n) {
  return crc32_update_with(best_crc32_kernel(), reg, bytes, n);
}

std::uint32_t byte_sum_update(std::uint32_t sum, const unsigned char* bytes,
                              std::size_t n) {
  return byte_sum_with(best_byte_sum_kernel(), sum, bytes, n);
}

}  // namespace fwpack
