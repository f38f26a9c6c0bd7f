// Numbers as the command lines of both programs read them.
#pragma once

#include <cstdint>

namespace fwpack {

// Converts text by the rule of strtoul() with base 0, to an unsigned 32-bit
// value on every platform: leading white space and one sign are skipped, "0x"
// or "0X" reads hexadecimal, a leading "0" octal, anything else decimal, and
// conversion stops at the first character that is not a digit of the base.
// No digits give 0; a minus sign negates modulo 2^32; a value that does not
// fit in 32 bits gives 0xFFFFFFFF, with or without a sign.
std::uint32_t to_u32_number(const char* text);

// True when text is wholly a number in that syntax, with nothing the rule
// skips or stops at: no white space, no sign, at least one digit, no other
// character. *value is then its value, up to 0xFFFFFFFFFFFFFFFF (more gives
// that).
bool read_whole_number(const char* text, std::uint64_t* value);

// The low 8 bits of that number: how a one-byte field takes its argument.
inline std::uint8_t low_byte(const char* text) {
  return static_cast<std::uint8_t>(to_u32_number(text));
}

}  // namespace fwpack
