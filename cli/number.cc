/*
 * Parses command-line numbers in strtoul's base-0 syntax: to_u32_number takes a leading prefix
 * leniently and saturates at 32 bits, while read_whole_number accepts only text made wholly of
 * digits.
 */
#include "cli/number.h"

namespace fwpack {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// What digit_value() gives for a character that is a digit of no base up to
// 36, so that it ends a number in every base.
constexpr int not_a_digit = 99;

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return not_a_digit;
}

}  // namespace

bool read_whole_number(const char* text, std::uint64_t* value) {
  const char* p = text;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  // Empty text and a bare "0x" have no digits and fail.
  if (*p == '\0' && base != 8) return false;  // no digits
  std::uint64_t v = 0;
  for (; *p != '\0'; ++p) {
    int digit = digit_value(*p);
    // Spaces, signs and letters beyond the base all fail here, through not_a_digit or a value at
    // least the base.
    if (digit >= base) return false;
    auto d = static_cast<std::uint64_t>(digit);
    // Saturates: once the next step would pass 2^64 - 1, v is pinned at UINT64_MAX and stays
    // there.
    v = v > (UINT64_MAX - d) / static_cast<unsigned>(base)
            ? UINT64_MAX
            : v * static_cast<unsigned>(base) + d;
  }
  *value = v;
  return true;
}

std::uint32_t to_u32_number(const char* text) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  // "0x" is a prefix only before a hex digit: "0xg" reads as octal 0 and stops at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; digit_value(*p) < base; ++p) {
    value = value * static_cast<unsigned>(base) +
            static_cast<unsigned>(digit_value(*p));
    // Clamping at every step keeps value * base well inside 64 bits.
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  std::uint32_t result = static_cast<std::uint32_t>(value);
  // Negation wraps modulo 2^32: "-1" gives 0xFFFFFFFF, "-0x10" gives 0xFFFFFFF0.
  return negative ? 0u - result : result;
}

}  // namespace fwpack
