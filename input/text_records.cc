// Intel HEX and S-record files as sources of pieces: the text is read in
// large pieces and parsed where it lies, line by line, with one table for
// the hex digits and no allocation per line. A line longer than any record
// (1 KiB) is not gathered: it streams through a summary that gives the
// same verdict and reason as the whole line would.
#include <array>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "checksum/kernels.h"
#include "input/firmware_pieces.h"
#include "platform/cancel.h"
#include "platform/file_io.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#define FWPACK_X86 1
#include <immintrin.h>
#endif

namespace fwpack {

void write_reason(char* reason, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, size, format, args);
  va_end(args);
}

read_result read_at(const byte_input& in, std::uint64_t offset,
                    std::uint8_t* out, std::size_t n) {
  if (run_interrupted()) return read_result::failed;
  if (offset > in.size || n > in.size - offset) return read_result::short_read;
  if (in.bytes != nullptr) {
    if (n > 0) std::memcpy(out, in.bytes + offset, n);
    return read_result::ok;
  }
  if (stream_seek(in.file, static_cast<std::int64_t>(offset)) != 0)
    return read_result::failed;
  std::size_t got = file_read(out, n, in.file);
  if (got == n) return read_result::ok;
  return file_error(in.file) ? read_result::failed : read_result::short_read;
}

bool read_next(const byte_input& in, std::uint64_t offset, std::uint8_t* out,
               std::size_t n, std::size_t* got) {
  *got = 0;
  if (run_interrupted()) return false;
  if (in.bytes != nullptr) {
    if (offset < in.size)
      *got = static_cast<std::size_t>(
          std::min<std::uint64_t>(n, in.size - offset));
    if (*got > 0) std::memcpy(out, in.bytes + offset, *got);
    return true;
  }
  // A file is read from where the last read left it.
  *got = file_read(out, n, in.file);
  return *got == n || !file_error(in.file);
}

namespace {

constexpr std::uint8_t not_hex = 0xFF;

constexpr std::array<std::uint8_t, 256> make_hex_digits() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = not_hex;
  for (std::size_t c = '0'; c <= '9'; ++c)
    t[c] = static_cast<std::uint8_t>(c - '0');
  for (std::size_t c = 'A'; c <= 'F'; ++c)
    t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (std::size_t c = 'a'; c <= 'f'; ++c)
    t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}

constexpr std::array<std::uint8_t, 256> hex_digit = make_hex_digits();

// The longest line that is gathered whole; every record is shorter.
constexpr std::size_t longest_gathered_line = 1024;
// The most bytes a record holds: S-records 256, Intel HEX 260.
constexpr std::size_t longest_record = 260;

bool is_blank(std::uint8_t c) { return c == '\r' || c == ' ' || c == '\t'; }

// Two characters at once: the byte two hex digits make, or not_a_pair.
constexpr std::uint16_t not_a_pair = 0x100;

struct pair_table {
  std::uint16_t value[65536];  // by first character | second << 8
};

const pair_table& pairs_of_digits() {
  static const pair_table table = [] {
    pair_table t = {};
    for (unsigned first = 0; first < 256; ++first)
      for (unsigned second = 0; second < 256; ++second)
        t.value[first | second << 8] =
            hex_digit[first] == not_hex || hex_digit[second] == not_hex
                ? not_a_pair
                : static_cast<std::uint16_t>(hex_digit[first] << 4 |
                                             hex_digit[second]);
    return t;
  }();
  return table;
}

// Decodes pairs of hex digits into bytes, one look-up a pair; false for a
// character that is not a hex digit.
bool decode_pairs_portable(const std::uint8_t* text, std::size_t pairs,
                           std::uint8_t* out, unsigned* sum) {
  const std::uint16_t* value = pairs_of_digits().value;
  unsigned any_bad = 0, total = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    unsigned v = value[text[2 * i] | text[2 * i + 1] << 8];
    any_bad |= v;
    total += v & 0xFFu;
    out[i] = static_cast<std::uint8_t>(v);
  }
  *sum = total;
  return (any_bad & not_a_pair) == 0;
}

#ifdef FWPACK_X86
// Eight pairs of digits, the first `valid` of them counted: their bytes in
// the low halves of 16-bit lanes (zero past the valid ones). Each digit's
// value comes from its range ('0' to '9', or 'a' to 'f' once folded to
// lower case); *digits loses a bit for a character that is no digit.
#ifndef __SSE2__
__attribute__((target("sse2")))
#endif
inline __m128i
decode_eight(const std::uint8_t* text, std::ptrdiff_t valid, unsigned* digits) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i l =
      _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  // Below 10, below 6: unsigned, by moving both sides by 0x80.
  const __m128i is_digit = _mm_cmplt_epi8(
      _mm_xor_si128(d, flip), _mm_set1_epi8(static_cast<char>(10 ^ 0x80)));
  const __m128i is_letter = _mm_cmplt_epi8(
      _mm_xor_si128(l, flip), _mm_set1_epi8(static_cast<char>(6 ^ 0x80)));
  const __m128i value = _mm_or_si128(
      _mm_and_si128(is_digit, d),
      _mm_and_si128(is_letter, _mm_add_epi8(l, _mm_set1_epi8(10))));
  unsigned ok = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)));
  // A pair is a 16-bit lane: the high digit in its low byte.
  __m128i joined = _mm_or_si128(
      _mm_and_si128(_mm_slli_epi16(value, 4), _mm_set1_epi16(0xF0)),
      _mm_srli_epi16(value, 8));
  if (valid < 8) {
    const short lanes = static_cast<short>(valid < 0 ? 0 : valid);
    ok |= 0xFFFFu << (2 * lanes);
    joined = _mm_and_si128(
        joined, _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                                _mm_set1_epi16(lanes)));
  }
  *digits &= ok;
  return joined;
}

// Sixteen pairs at a time, each sixteen bytes written at once, so that a
// read of them right after finds them whole. Reads up to 31 bytes past the
// pairs and writes up to 15 past out's.
#ifndef __SSE2__
__attribute__((target("sse2")))
#endif
inline bool
decode_pairs_sse2(const std::uint8_t* text, std::size_t pairs,
                  std::uint8_t* out, unsigned* sum) {
  unsigned digits = 0xFFFF;
  __m128i sums = _mm_setzero_si128();
  for (std::size_t i = 0; i < pairs; i += 16) {
    const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(pairs - i);
    __m128i low = decode_eight(text + 2 * i, left, &digits);
    __m128i high = decode_eight(text + 2 * i + 16, left - 8, &digits);
    __m128i bytes = _mm_packus_epi16(low, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
  }
  *sum = static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
         static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  return (digits & 0xFFFFu) == 0xFFFFu;
}

#ifndef __SSE2__
bool use_sse2() {
  static const bool available = kernel_available(byte_sum_kernel::sse2);
  return available;
}
#endif
#endif

// The bytes of `pairs` pairs of hex digits, and their sum; false for a
// character that is not a hex digit. Reads up to 31 bytes past the pairs
// and writes up to 15 past out's.
inline bool decode_pairs(const std::uint8_t* text, std::size_t pairs,
                         std::uint8_t* out, unsigned* sum) {
#if defined(__SSE2__)
  return decode_pairs_sse2(text, pairs, out, sum);
#else
#ifdef FWPACK_X86
  if (use_sse2()) return decode_pairs_sse2(text, pairs, out, sum);
#endif
  return decode_pairs_portable(text, pairs, out, sum);
#endif
}

// A record's bytes: the first few (count, address, type) and its last one
// (the checksum) apart from the rest (the data), which is decoded in whole
// vectors for the data to be taken from them at once.
struct record_bytes {
  std::size_t head_count, body_count;
  std::uint8_t head[8];
  std::uint8_t body[longest_record + 32];
  std::uint8_t last;

  std::uint8_t at(std::size_t i) const {
    if (i < head_count) return head[i];
    return i - head_count < body_count ? body[i - head_count] : last;
  }
};

// Decodes a record of count bytes whose first `head` bytes are its count
// and address (and type); false for a character that is no hex digit.
bool decode_record(const std::uint8_t* text, std::size_t count,
                   std::size_t head, record_bytes& r, unsigned* total) {
  r.head_count = head < count ? head : count;
  const std::size_t tail = count > head ? 1 : 0;
  r.body_count = count - r.head_count - tail;
  unsigned head_sum = 0, body_sum = 0, last_sum = 0;
  r.last = 0;
  bool ok = decode_pairs_portable(text, r.head_count, r.head, &head_sum) &&
            decode_pairs_portable(text + 2 * (count - tail), tail, &r.last,
                                  &last_sum);
  ok = decode_pairs(text + 2 * r.head_count, r.body_count, r.body, &body_sum) &&
       ok;
  *total = head_sum + body_sum + last_sum;
  return ok;
}

bool all_hex(const std::uint8_t* text, std::size_t n) {
  unsigned any_bad = 0;
  for (std::size_t i = 0; i < n; ++i) any_bad |= hex_digit[text[i]];
  return (any_bad & 0xF0u) == 0;
}

enum class line_verdict {
  next,
  refused,
  ended,
  stopped,
  not_plain  // not a plain record: to be taken as a line of any form
};

// Data records that follow each other are joined into one piece of up to
// this many bytes, for a visitor that takes them so.
constexpr std::size_t joined_size = 256 * 1024;

// One pass over the records of a file.
struct record_pass {
  bool hex;
  const piece_visitor* visitor;
  char* reason;
  std::size_t reason_size;
  std::uint64_t line;
  std::uint64_t base;          // Intel HEX: from the address records
  bool ended;                  // Intel HEX: the end-of-file record was read
  std::uint64_t data_records;  // S-record: for the count records
  // The data joined so far, and the line of its first record.
  std::vector<std::uint8_t> joined;
  std::size_t joined_length;
  std::uint64_t joined_address, joined_line;
  std::size_t joined_first;  // the length of the first record joined
  std::size_t joined_limit;
};

#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 2, 3)))
#endif
line_verdict
refuse_line(record_pass& p, const char* format, ...) {
  char what[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  write_reason(p.reason, p.reason_size, "line %llu: %s",
               static_cast<unsigned long long>(p.line), what);
  return line_verdict::refused;
}

// Gives the data joined so far to the visitor.
bool give_joined(record_pass& p) {
  if (p.joined_length == 0) return true;
  piece_where where = {"line", p.joined_line, nullptr, p.joined_first};
  std::size_t n = p.joined_length;
  p.joined_length = 0;
  return p.visitor->piece(p.visitor->context, p.joined_address, p.joined.data(),
                          n, where);
}

line_verdict give_piece(record_pass& p, std::uint64_t address,
                        const std::uint8_t* data, std::size_t n) {
  if (n == 0) return line_verdict::next;
  if (!p.visitor->joined) {
    piece_where where = {"line", p.line, nullptr, n};
    return p.visitor->piece(p.visitor->context, address, data, n, where)
               ? line_verdict::next
               : line_verdict::stopped;
  }
  if (p.joined_length > 0 &&
      (address != p.joined_address + p.joined_length ||
       p.joined_length + n > p.joined_limit) &&
      !give_joined(p))
    return line_verdict::stopped;
  if (p.joined_length == 0) {
    p.joined_address = address;
    p.joined_line = p.line;
    p.joined_first = n;
  }
  // Records are short: a copy of fixed length (into the slack behind the
  // joined data, from a record's buffer) is far cheaper than one of any.
  if (n <= 32)
    std::memcpy(p.joined.data() + p.joined_length, data, 32);
  else
    std::memcpy(p.joined.data() + p.joined_length, data, n);
  p.joined_length += n;
  return line_verdict::next;
}

// An Intel HEX line without its line end and trailing blanks (n > 0).
// With plain set the line was cut where its record's length says it ends:
// unless every character is a hex digit, it is not_plain.
line_verdict hex_line(record_pass& p, const std::uint8_t* text, std::size_t n,
                      bool plain = false) {
  const std::size_t digits = n - 1;
  if (text[0] != ':' || digits % 2 != 0)
    return refuse_line(p, "not an Intel HEX record");
  const std::size_t count = digits / 2;
  if (count > longest_record) {
    if (!all_hex(text + 1, digits))
      return refuse_line(p, "not an Intel HEX record");
    return refuse_line(p, "the record says %u data bytes and holds %zu",
                       unsigned{hex_digit[text[1]]} << 4 | hex_digit[text[2]],
                       count - 5);
  }
  record_bytes rec;
  unsigned total = 0;
  if (!decode_record(text + 1, count, 4, rec, &total) || count < 5)
    return plain ? line_verdict::not_plain
                 : refuse_line(p, "not an Intel HEX record");
  const std::uint8_t length = rec.head[0], type = rec.head[3];
  if (length + 5u != count)
    return refuse_line(p, "the record says %u data bytes and holds %zu", length,
                       count - 5);
  const std::uint8_t sum = static_cast<std::uint8_t>(total);
  const std::uint8_t checksum = rec.last;
  if (sum != 0)
    return refuse_line(p, "checksum 0x%02X, the record needs 0x%02X", checksum,
                       static_cast<std::uint8_t>(checksum - sum));
  const std::uint32_t offset =
      static_cast<std::uint32_t>(rec.head[1] << 8 | rec.head[2]);
  const std::uint8_t* data = rec.body;
  switch (type) {
    case 0x00: return give_piece(p, p.base + offset, data, length);
    case 0x01: p.ended = true; return line_verdict::ended;
    case 0x02:
    case 0x04:
      if (length != 2)
        return refuse_line(p, "an address record of %zu bytes",
                           std::size_t{length});
      p.base = static_cast<std::uint64_t>(data[0] << 8 | data[1])
               << (type == 0x02 ? 4 : 16);
      return line_verdict::next;
    case 0x03:
    case 0x05: return line_verdict::next;  // start addresses
    default: return refuse_line(p, "record type 0x%02X", type);
  }
}

// An S-record line without its line end and trailing blanks (n > 0), plain
// as for hex_line().
line_verdict srec_line(record_pass& p, const std::uint8_t* text, std::size_t n,
                       bool plain = false) {
  if (n < 4 || text[0] != 'S' || text[1] < '0' || text[1] > '9' ||
      (n - 2) % 2 != 0)
    return refuse_line(p, "not an S-record");
  const std::size_t count = (n - 2) / 2;
  if (count > 256) {
    if (!all_hex(text + 2, n - 2)) return refuse_line(p, "not an S-record");
    return refuse_line(p, "the record says %u bytes and holds %zu",
                       unsigned{hex_digit[text[2]]} << 4 | hex_digit[text[3]],
                       count - 1);
  }
  static const std::size_t address_bytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  const int type = text[1] - '0';
  const std::size_t width = address_bytes[type];
  record_bytes rec;
  unsigned total = 0;
  if (!decode_record(text + 2, count, 1 + width, rec, &total) || count < 2)
    return plain ? line_verdict::not_plain : refuse_line(p, "not an S-record");
  if (rec.head[0] + 1u != count)
    return refuse_line(p, "the record says %u bytes and holds %zu", rec.head[0],
                       count - 1);
  // Every byte but the checksum.
  const std::uint8_t checksum = rec.at(count - 1);
  const std::uint8_t sum = static_cast<std::uint8_t>(total - checksum);
  if (static_cast<std::uint8_t>(~sum) != checksum)
    return refuse_line(p, "checksum 0x%02X, the record needs 0x%02X", checksum,
                       static_cast<std::uint8_t>(~sum));
  if (type == 4 || count < 2 + width)
    return refuse_line(p, "an S%d record this reader does not take", type);
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < width; ++i)
    address = address << 8 | rec.head[1 + i];
  switch (type) {
    case 1:
    case 2:
    case 3:
      ++p.data_records;
      return give_piece(p, address, rec.body, count - 2 - width);
    case 5:
    case 6:
      if (address != p.data_records)
        return refuse_line(p,
                           "the count record says %llu data records; there "
                           "were %llu",
                           static_cast<unsigned long long>(address),
                           static_cast<unsigned long long>(p.data_records));
      return line_verdict::next;
    default: return line_verdict::next;  // S0 header, S7 to S9 termination
  }
}

#if defined(__SSE2__)
// A record of up to 32 bytes, decoded in vector registers.
struct plain_record {
  std::size_t count;            // its bytes
  __m128i low, high;            // bytes 0 to 15 and 16 to 31 (zero past count)
  unsigned total;               // the sum of its bytes
  std::uint32_t first, second;  // bytes 0 to 3 and 4 to 7, the first lowest
};

// Decodes count pairs of digits (up to 32) into r; false for a character
// that is no hex digit.
bool decode_plain_record(const std::uint8_t* digits, std::size_t count,
                         plain_record& r) {
  const std::ptrdiff_t pairs = static_cast<std::ptrdiff_t>(count);
  unsigned all_digits = 0xFFFF;
  r.count = count;
  r.low = _mm_packus_epi16(decode_eight(digits, pairs, &all_digits),
                           decode_eight(digits + 16, pairs - 8, &all_digits));
  r.high = _mm_packus_epi16(
      decode_eight(digits + 32, pairs - 16, &all_digits),
      pairs > 24 ? decode_eight(digits + 48, pairs - 24, &all_digits)
                 : _mm_setzero_si128());
  if ((all_digits & 0xFFFFu) != 0xFFFFu) return false;
  const __m128i sums = _mm_add_epi64(_mm_sad_epu8(r.low, _mm_setzero_si128()),
                                     _mm_sad_epu8(r.high, _mm_setzero_si128()));
  r.total = static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
            static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  r.first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(r.low));
  r.second =
      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(r.low, 4)));
  return true;
}

// The data a data record places: where, how many bytes, and the bytes
// themselves (the first 16 in data, the rest in more).
struct plain_data {
  std::uint64_t address;
  std::size_t length;
  __m128i data, more;
};

// An Intel HEX data record's data: count, address, type 00, the data, a
// checksum that sums to zero. False for any other record.
bool hex_plain_data(const record_pass& p, const plain_record& r,
                    plain_data& d) {
  d.length = r.first & 0xFFu;
  if ((r.first >> 24) != 0 || d.length + 5 != r.count || (r.total & 0xFFu) != 0)
    return false;
  d.address = p.base + ((r.first >> 8 & 0xFFu) << 8 | (r.first >> 16 & 0xFFu));
  d.data = _mm_or_si128(_mm_srli_si128(r.low, 4), _mm_slli_si128(r.high, 12));
  d.more = _mm_srli_si128(r.high, 4);
  return true;
}

// An S1, S2 or S3 record's data: count, an address of 2 to 4 bytes, the
// data, and a checksum that is the complement of the sum of the rest.
// False for any other record; the data records are counted.
bool srec_plain_data(record_pass& p, int type, const plain_record& r,
                     plain_data& d) {
  if (type < 1 || type > 3) return false;
  const std::size_t width = static_cast<std::size_t>(type) + 1;
  if ((r.first & 0xFFu) + 1 != r.count || r.count < 2 + width ||
      (r.total & 0xFFu) != 0xFFu)
    return false;
  // The address: bytes 1 to width, the most significant first.
  const std::uint64_t bytes = std::uint64_t{r.second} << 32 | r.first;
  d.address = __builtin_bswap64(bytes) << 8 >> (64 - 8 * width);
  d.length = r.count - 2 - width;
  switch (width) {
    case 2:
      d.data =
          _mm_or_si128(_mm_srli_si128(r.low, 3), _mm_slli_si128(r.high, 13));
      d.more = _mm_srli_si128(r.high, 3);
      break;
    case 3:
      d.data =
          _mm_or_si128(_mm_srli_si128(r.low, 4), _mm_slli_si128(r.high, 12));
      d.more = _mm_srli_si128(r.high, 4);
      break;
    default:
      d.data =
          _mm_or_si128(_mm_srli_si128(r.low, 5), _mm_slli_si128(r.high, 11));
      d.more = _mm_srli_si128(r.high, 5);
      break;
  }
  ++p.data_records;
  return true;
}

// Joins a data record's data to the data before it, as give_piece() does,
// straight from the vector registers.
line_verdict join_plain_data(record_pass& p, const plain_data& d) {
  if (d.length == 0) return line_verdict::next;
  if (p.joined_length > 0 &&
      (d.address != p.joined_address + p.joined_length ||
       p.joined_length + d.length > p.joined_limit) &&
      !give_joined(p))
    return line_verdict::stopped;
  if (p.joined_length == 0) {
    p.joined_address = d.address;
    p.joined_line = p.line;
    p.joined_first = d.length;
  }
  // Into the slack behind the joined data: only `length` bytes count.
  std::uint8_t* to = p.joined.data() + p.joined_length;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), d.data);
  if (d.length > 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), d.more);
  p.joined_length += d.length;
  return line_verdict::next;
}

// The data record of 32 bytes or fewer that nearly every line is, taken
// whole in vector registers: decoded, checked and joined to the data before
// it without passing through memory. Anything else about the line (another
// record type, a character that is no hex digit, a wrong length or
// checksum) makes it not_plain, for hex_line() or srec_line() to judge.
line_verdict plain_data_record(record_pass& p, const std::uint8_t* text,
                               std::size_t n) {
  const std::size_t prefix = p.hex ? 1 : 2;
  const std::size_t count = (n - prefix) / 2;
  if ((n - prefix) % 2 != 0 || count > 32 || !p.visitor->joined)
    return line_verdict::not_plain;
  plain_record r;
  if (!decode_plain_record(text + prefix, count, r))
    return line_verdict::not_plain;
  plain_data d;
  const bool data_record =
      p.hex ? hex_plain_data(p, r, d) : srec_plain_data(p, text[1] - '0', r, d);
  if (!data_record) return line_verdict::not_plain;
  return join_plain_data(p, d);
}
#endif

// A line as it stands, without its line feed: blank lines are skipped, the
// others lose their trailing blanks.
line_verdict take_line(record_pass& p, const std::uint8_t* text,
                       std::size_t n) {
  ++p.line;
  while (n > 0 && is_blank(text[n - 1])) --n;
  if (n == 0) return line_verdict::next;
  return p.hex ? hex_line(p, text, n) : srec_line(p, text, n);
}

// A line longer than longest_gathered_line, as it streams past: its first
// bytes, kept, and what the rest says.
struct long_line {
  // (with room for the decoder to read past the line)
  std::uint8_t head[longest_gathered_line + 32];
  std::uint64_t length;
  std::uint64_t trimmed;    // the length without trailing blanks
  std::uint64_t first_bad;  // the first byte past the prefix that is not a
                            // hex digit, or none (UINT64_MAX)
  std::uint64_t prefix;     // ':' or 'S' and the type digit

  void feed(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++length) {
      if (length < longest_gathered_line) head[length] = bytes[i];
      if (!is_blank(bytes[i])) trimmed = length + 1;
      if (length >= prefix && first_bad == UINT64_MAX &&
          hex_digit[bytes[i]] == not_hex)
        first_bad = length;
    }
  }
};

// The verdict on a long line, the same as on the whole line.
line_verdict take_long_line(record_pass& p, const long_line& l) {
  ++p.line;
  if (l.trimmed == 0) return line_verdict::next;
  if (l.trimmed <= longest_gathered_line)
    return p.hex ? hex_line(p, l.head, static_cast<std::size_t>(l.trimmed))
                 : srec_line(p, l.head, static_cast<std::size_t>(l.trimmed));
  // Longer than any record: refused as the whole line would be.
  const std::uint64_t digits = l.trimmed - l.prefix;
  const bool pairs_of_digits = l.first_bad >= l.trimmed && digits % 2 == 0;
  const unsigned first = unsigned{hex_digit[l.head[l.prefix]]} << 4 |
                         hex_digit[l.head[l.prefix + 1]];
  if (p.hex) {
    if (l.head[0] != ':' || !pairs_of_digits)
      return refuse_line(p, "not an Intel HEX record");
    return refuse_line(p, "the record says %u data bytes and holds %llu", first,
                       static_cast<unsigned long long>(digits / 2 - 5));
  }
  if (l.head[0] != 'S' || l.head[1] < '0' || l.head[1] > '9' ||
      !pairs_of_digits)
    return refuse_line(p, "not an S-record");
  return refuse_line(p, "the record says %u bytes and holds %llu", first,
                     static_cast<unsigned long long>(digits / 2 - 1));
}

pass_end end_of(record_pass& p, line_verdict v) {
  switch (v) {
    case line_verdict::refused: return pass_end::refused;
    case line_verdict::stopped: return pass_end::stopped;
    case line_verdict::next:
    case line_verdict::not_plain:
    case line_verdict::ended: break;
  }
  return give_joined(p) ? pass_end::done : pass_end::stopped;
}

// The length of the record that begins at text, when it is a plain record:
// one whose characters up to the length its count gives are followed by
// "\n" or "\r\n" (when they are all hex digits, that is the whole line,
// with no blanks to trim). 0 otherwise, or when fewer than available bytes
// are there to tell.
std::size_t plain_record_length(bool hex, const std::uint8_t* text,
                                std::size_t available) {
  const std::size_t prefix = hex ? 1 : 2;
  if (available < prefix + 2 || text[0] != (hex ? ':' : 'S')) return 0;
  const unsigned high = hex_digit[text[prefix]],
                 low = hex_digit[text[prefix + 1]];
  if (((high | low) & 0xF0u) != 0) return 0;
  const unsigned count = high << 4 | low;
  const std::size_t n = prefix + 2 * (hex ? count + 5 : count + 1);
  if (n + 1 > available) return 0;
  if (text[n] == '\n') return n;
  return text[n] == '\r' && n + 2 <= available && text[n + 1] == '\n' ? n : 0;
}

pass_end failed_read() {
  return run_interrupted() ? pass_end::cancelled : pass_end::read_failed;
}

// The text read and not yet taken: a buffer of a piece (or of the whole
// file when it is smaller) and a longest gathered line, with padding
// behind, as the decoders may read past a line's end.
struct text_buffer {
  const byte_input* in;
  std::vector<std::uint8_t> storage;
  std::uint8_t* b;
  std::size_t capacity, piece;
  std::size_t begin, end;  // what is read and not yet taken
  std::uint64_t offset;    // of the next read
  bool at_end;
};

void open_text_buffer(text_buffer& t, const byte_input& in) {
  t.in = &in;
  t.piece = in.piece_size;
  t.capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(t.piece, in.size)) +
      longest_gathered_line;
  t.storage.resize(t.capacity + 96);
  t.b = t.storage.data();
}

// Reads the next piece behind what is left; false on a failed read.
bool refill(text_buffer& t) {
  std::memmove(t.b, t.b + t.begin, t.end - t.begin);
  t.end -= t.begin;
  t.begin = 0;
  std::size_t got = 0;
  if (!read_next(*t.in, t.offset, t.b + t.end,
                 std::min(t.piece, t.capacity - t.end), &got))
    return false;
  t.offset += got;
  t.end += got;
  t.at_end = got == 0;
  return true;
}

// Sets up a pass of the records for the visitor. Joined data needs no
// more room than the file's text (and the slack behind the data for whole
// vectors).
void start_record_pass(record_pass& p, bool hex, const piece_visitor& visitor,
                       std::uint64_t size, char* reason,
                       std::size_t reason_size) {
  p.hex = hex;
  p.visitor = &visitor;
  p.reason = reason;
  p.reason_size = reason_size;
  p.joined_limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(joined_size, size));
  p.joined.resize(visitor.joined ? p.joined_limit + 32 : 0);
}

// A plain record of n characters at text, as nearly every line is; the
// verdict on it, or not_plain when it is to be taken as a line of any form.
line_verdict take_plain_record(record_pass& p, const std::uint8_t* text,
                               std::size_t n) {
  ++p.line;
  line_verdict v = line_verdict::not_plain;
#if defined(__SSE2__)
  v = plain_data_record(p, text, n);
#endif
  if (v == line_verdict::not_plain)
    v = p.hex ? hex_line(p, text, n, true) : srec_line(p, text, n, true);
  if (v == line_verdict::not_plain) --p.line;
  return v;
}

// Reads a line longer than any record on to its end, through l; false on
// a failed read.
bool read_long_line(text_buffer& t, long_line& l) {
  for (;;) {
    const void* found = std::memchr(t.b + t.begin, '\n', t.end - t.begin);
    if (found != nullptr) {
      const std::size_t stop = static_cast<std::size_t>(
          static_cast<const std::uint8_t*>(found) - t.b);
      l.feed(t.b + t.begin, stop - t.begin);
      t.begin = stop + 1;
      return true;
    }
    l.feed(t.b + t.begin, t.end - t.begin);
    t.begin = t.end;
    if (!refill(t)) return false;
    if (t.at_end) return true;
  }
}

// The end of the text, reached with no line that ended the pass.
pass_end end_of_text(record_pass& p) {
  if (p.hex && !p.ended) {
    write_reason(p.reason, p.reason_size, "no end-of-file record");
    return pass_end::refused;
  }
  return end_of(p, line_verdict::next);
}

// Takes the lines of the text one by one, to the end of the text or the
// first that ends the pass, and judges how
// the text ends.
pass_end take_lines(record_pass& p, text_buffer& t) {
  for (;;) {
    if (std::size_t n =
            plain_record_length(p.hex, t.b + t.begin, t.end - t.begin)) {
      line_verdict v = take_plain_record(p, t.b + t.begin, n);
      if (v != line_verdict::not_plain) {
        t.begin += n + (t.b[t.begin + n] == '\r' ? 2 : 1);
        if (v != line_verdict::next) return end_of(p, v);
        continue;
      }
    }
    const void* found = std::memchr(t.b + t.begin, '\n', t.end - t.begin);
    if (found != nullptr) {
      const std::size_t stop = static_cast<std::size_t>(
          static_cast<const std::uint8_t*>(found) - t.b);
      line_verdict v = take_line(p, t.b + t.begin, stop - t.begin);
      t.begin = stop + 1;
      if (v != line_verdict::next) return end_of(p, v);
      continue;
    }
    if (t.at_end) {
      if (t.begin < t.end) {
        line_verdict v = take_line(p, t.b + t.begin, t.end - t.begin);
        t.begin = t.end;
        if (v != line_verdict::next) return end_of(p, v);
      }
      return end_of_text(p);
    }
    if (t.end - t.begin < longest_gathered_line) {
      if (!refill(t)) return failed_read();
      continue;
    }
    long_line l = {};
    l.prefix = p.hex ? 1 : 2;
    l.first_bad = UINT64_MAX;
    if (!read_long_line(t, l)) return failed_read();
    line_verdict v = take_long_line(p, l);
    if (v != line_verdict::next) return end_of(p, v);
  }
}

pass_end text_pass(void* context, const piece_visitor& visitor, bool,
                   char* reason, std::size_t reason_size) {
  const text_source_state& state = *static_cast<text_source_state*>(context);
  const byte_input& in = *state.input;
  if (in.bytes == nullptr && stream_seek(in.file, 0) != 0) return failed_read();
  text_buffer t = {};
  open_text_buffer(t, in);
  record_pass p = {};
  start_record_pass(p, state.hex, visitor, in.size, reason, reason_size);
  return take_lines(p, t);
}

}  // namespace

piece_source text_source(text_source_state& state) {
  return {&state, text_pass};
}

}  // namespace fwpack
