/*
 * Reference readers that the differential tests hold the streaming readers to: ELF, Intel HEX and
 * S-record firmware, and the soft and hard version fields. Each firmware format first hands the
 * address ranges of its data to a builder, whose lay_out sorts and joins them, refuses too wide a
 * gap or too large a result, and sizes an image filled with gap_fill; a second step then puts the
 * bytes, refusing overlapping data that disagrees. A refusal is a printf-style reason, returned
 * with base 0 and no data. Version files are read in pieces of at most 255 characters; the first
 * piece naming a keyword gives the quoted value and the printed line.
 */
#include "tests/reference_readers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fwpack_test {

namespace {

using fwpack::firmware_format;
using fwpack::largest_gap;

// base is the address of data[0]; data runs to the end of the last range.
struct firmware {
  std::uint64_t base;
  std::vector<std::uint8_t> data;
};

struct firmware_result {
  bool ok;
  firmware image;
  // Reasons longer than 255 characters are cut by vsnprintf.
  char reason[256];
};

// Where the bytes of a firmware file come from: memory.
struct byte_source {
  const std::uint8_t* bytes;
  std::uint64_t size;

  bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    // Tested as n > size - offset rather than offset + n > size, so a huge n cannot wrap: size 10,
    // offset 8, n 3 gives 3 > 2, false.
    if (offset > size || n > size - offset) return false;
    std::memcpy(out, bytes + offset, n);
    return true;
  }
};

void refuse_with(firmware_result& r, const char* format, va_list args) {
  std::vsnprintf(r.reason, sizeof r.reason, format, args);
  r.ok = false;
}

// Refuses the file with a reason in the manner of printf; false.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 2, 3)))
#endif
bool refuse(firmware_result& r, const char* format, ...) {
  va_list args;
  va_start(args, format);
  refuse_with(r, format, args);
  va_end(args);
  return false;
}

// The same for a record of a line, inside each_line(): -1, the value that
// stops the walk as refused.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 2, 3)))
#endif
int refuse_record(firmware_result& r, const char* format, ...) {
  va_list args;
  va_start(args, format);
  refuse_with(r, format, args);
  va_end(args);
  return -1;
}

// The pieces of data a file places, then the firmware they make.
struct builder {
  struct piece {
    std::uint64_t start, end;  // [start, end)
  };
  std::vector<piece> pieces;
  // The byte at index at is written when bit at % 8 of written[at / 8] is set.
  std::vector<std::uint8_t> written;  // a bit per byte of the firmware
  firmware image;

  void add(std::uint64_t start, std::uint64_t length) {
    // Empty ranges are dropped, so a file of empty records only is refused as holding no data.
    if (length > 0) pieces.push_back({start, start + length});
  }

  // Orders and joins the pieces and checks what they make.
  bool lay_out(firmware_result& r, std::uint8_t gap_fill) {
    if (pieces.empty()) return refuse(r, "the file holds no data");
    // Example: [0x100,0x110), [0x108,0x120) and [0x200,0x210); the second starts before the first
    // ends and joins it as [0x100,0x120); the third, 0xE0 bytes on, stays apart; the image is
    // 0x210 - 0x100 = 0x110 bytes.
    std::sort(pieces.begin(), pieces.end(),
              [](const piece& a, const piece& b) { return a.start < b.start; });
    // joined starts with pieces[0] and the loop meets it again, joining it to itself; ranges that
    // merely touch join too.
    std::vector<piece> joined = {pieces[0]};
    for (const piece& p : pieces) {
      piece& last = joined.back();
      if (p.start <= last.end) {
        last.end = std::max(last.end, p.end);
        continue;
      }
      // Only a gap greater than largest_gap is refused; the reason names each range by its first
      // and last address.
      if (p.start - last.end > largest_gap)
        return refuse(r,
                      "0x%08llX..0x%08llX and 0x%08llX..0x%08llX lie %llu "
                      "bytes apart (16 MiB or more: a RAM section in a flash "
                      "image?)",
                      static_cast<unsigned long long>(last.start),
                      static_cast<unsigned long long>(last.end - 1),
                      static_cast<unsigned long long>(p.start),
                      static_cast<unsigned long long>(p.end - 1),
                      static_cast<unsigned long long>(p.start - last.end));
      joined.push_back(p);
    }
    // Size includes gaps, from the first start to the last end; 2^31 bytes or more is refused.
    std::uint64_t size = joined.back().end - joined.front().start;
    if (size >= (std::uint64_t{1} << 31))
      return refuse(r, "the firmware would be %llu bytes: 2 GiB or more",
                    static_cast<unsigned long long>(size));
    pieces = joined;
    // From here pieces holds the joined ranges, and an image index is an address less image.base.
    image.base = joined.front().start;
    image.data.assign(static_cast<std::size_t>(size), gap_fill);
    written.assign(static_cast<std::size_t>((size + 7) / 8), 0);
    return true;
  }

  // Puts data at its address; data that overlaps other data must agree.
  bool put(firmware_result& r, std::uint64_t address, const std::uint8_t* bytes,
           std::size_t n, const char* where) {
    // Called only for ranges given to add before lay_out, so at lies inside image: base
    // 0x08000000, address 0x08000010 and i 3 give at 0x13, bit 3 of written[2].
    for (std::size_t i = 0; i < n; ++i) {
      auto at = static_cast<std::size_t>(address + i - image.base);
      std::uint8_t bit = static_cast<std::uint8_t>(1u << (at % 8));
      // Only a written byte with another value is refused; the same value again is accepted.
      if ((written[at / 8] & bit) != 0 && image.data[at] != bytes[i])
        return refuse(r,
                      "%s: the byte at 0x%08llX is 0x%02X, and other data "
                      "puts 0x%02X there",
                      where, static_cast<unsigned long long>(address + i),
                      bytes[i], image.data[at]);
      written[at / 8] = static_cast<std::uint8_t>(written[at / 8] | bit);
      image.data[at] = bytes[i];
    }
    return true;
  }
};

// ---- ELF ----

constexpr std::uint32_t pt_load = 1;

struct elf_reader {
  const byte_source& src;
  bool is64, big;

  // Big-endian takes p[0] as most significant, little-endian p[width - 1]: {0x34, 0x12}
  // little-endian is 0x1234.
  std::uint64_t word(const std::uint8_t* p, int width) const {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      int k = big ? i : width - 1 - i;
      v = v << 8 | p[k];
    }
    return v;
  }
};

bool read_elf(const byte_source& src, firmware_result& r,
              std::uint8_t gap_fill) {
  std::uint8_t head[64] = {};
  // Reads up to 64 header bytes and needs at least 52, the 32-bit header, and the ELF magic.
  if (!src.read_at(0, head,
                   src.size < 64 ? static_cast<std::size_t>(src.size) : 64) ||
      src.size < 52 ||
      std::memcmp(head,
                  "\x7F"
                  "ELF",
                  4) != 0)
    return refuse(r, "not an ELF file");
  // Byte 4 is the class (1: 32-bit, 2: 64-bit) and byte 5 the byte order (1: little, 2: big), as
  // ELF defines them.
  if ((head[4] != 1 && head[4] != 2) || (head[5] != 1 && head[5] != 2))
    return refuse(r, "an ELF class or byte order this reader does not know");
  elf_reader e = {src, head[4] == 2, head[5] == 2};
  if (e.is64 && src.size < 64) return refuse(r, "the ELF header is cut short");
  // e_phoff, e_phentsize and e_phnum at their ELF offsets for each class.
  std::uint64_t phoff = e.is64 ? e.word(head + 32, 8) : e.word(head + 28, 4);
  std::uint64_t phentsize = e.word(head + (e.is64 ? 54 : 42), 2);
  std::uint64_t phnum = e.word(head + (e.is64 ? 56 : 44), 2);
  // Entries may be larger than the standard 32 or 56 bytes; only that prefix is read, with
  // phentsize as the stride.
  if (phentsize < (e.is64 ? 56u : 32u) && phnum > 0)
    return refuse(r, "program headers of %llu bytes",
                  static_cast<unsigned long long>(phentsize));
  struct segment {
    std::uint64_t offset, address, size;
  };
  std::vector<segment> loads;
  builder b;
  for (std::uint64_t i = 0; i < phnum; ++i) {
    std::uint8_t ph[56];
    if (!src.read_at(phoff + i * phentsize, ph, e.is64 ? 56 : 32))
      return refuse(r, "program header %llu lies beyond the end of the file",
                    static_cast<unsigned long long>(i));
    if (e.word(ph, 4) != pt_load) continue;
    // Offset, physical address and file size of the segment at their ELF offsets; taking the file
    // size leaves a segment's memory-only tail unplaced.
    segment s = e.is64 ? segment{e.word(ph + 8, 8), e.word(ph + 24, 8),
                                 e.word(ph + 32, 8)}
                       : segment{e.word(ph + 4, 4), e.word(ph + 12, 4),
                                 e.word(ph + 16, 4)};
    if (s.size == 0) continue;  // memory only (.bss)
    if (s.offset > src.size || s.size > src.size - s.offset)
      return refuse(r, "segment %llu lies beyond the end of the file",
                    static_cast<unsigned long long>(i));
    // Written so the check cannot itself overflow.
    if (s.address > UINT64_MAX - s.size)
      return refuse(r, "segment %llu runs past the end of the address space",
                    static_cast<unsigned long long>(i));
    loads.push_back(s);
    b.add(s.address, s.size);
  }
  // Ranges first, then bytes: the image must be sized before any put.
  if (!b.lay_out(r, gap_fill)) return false;
  std::vector<std::uint8_t> piece;
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const segment& s = loads[i];
    piece.resize(static_cast<std::size_t>(s.size));
    if (!src.read_at(s.offset, piece.data(), piece.size()))
      return refuse(r, "loadable segment %zu cannot be read", i);
    char where[48];
    // where names the segment by its index among the loadable ones kept, not among all headers.
    std::snprintf(where, sizeof where, "loadable segment %zu", i);
    if (!b.put(r, s.address, piece.data(), piece.size(), where)) return false;
  }
  r.image = std::move(b.image);
  return true;
}

// ---- text formats: Intel HEX and S-record ----

int hex_value(std::uint8_t c) {
  // Both cases are taken; -1 for any other character.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes the hex pairs of a record into bytes; false for a stray
// character or an odd count.
bool decode_pairs(const std::uint8_t* text, std::size_t n,
                  std::vector<std::uint8_t>& out) {
  // An odd count is refused before any byte is decoded; "1A" gives 0x1A.
  if (n % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < n; i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Calls record(line_number, text, length) for every line that is not
// blank, without its line end; stops when record returns 1 (done) or -1
// (refused).
template <typename Record>
int each_line(const std::vector<std::uint8_t>& text, Record&& record) {
  // Lines end at '\n' only; trailing '\r', spaces and tabs are trimmed, leading ones kept. line
  // counts blank lines too, from 1, and a last line with no '\n' is still read.
  std::size_t line = 0, i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n') ++end;
    ++line;
    std::size_t n = end - i;
    while (n > 0 && (text[i + n - 1] == '\r' || text[i + n - 1] == ' ' ||
                     text[i + n - 1] == '\t'))
      --n;
    if (n > 0) {
      int result = record(line, text.data() + i, n);
      if (result != 0) return result;
    }
    i = end + 1;
  }
  return 0;
}

// One pass over an Intel HEX file: with put unset it only adds the pieces.
bool ihex_pass(const std::vector<std::uint8_t>& text, builder& b, bool put,
               firmware_result& r) {
  // base lasts across records and restarts at 0 for each pass, so both passes place data at the
  // same addresses.
  std::uint64_t base = 0;
  bool ended = false;
  std::vector<std::uint8_t> rec;
  int result = each_line(
      text, [&](std::size_t line, const std::uint8_t* p, std::size_t n) -> int {
        char where[32];
        std::snprintf(where, sizeof where, "line %zu", line);
        // At least five bytes: count, two address bytes, type and checksum.
        if (p[0] != ':' || !decode_pairs(p + 1, n - 1, rec) || rec.size() < 5)
          return refuse_record(r, "%s: not an Intel HEX record", where);
        if (rec[0] + 5u != rec.size())
          return refuse_record(
              r, "%s: the record says %u data bytes and holds %zu", where,
              rec[0], rec.size() - 5);
        // All bytes, checksum included, must sum to 0 mod 256; the needed checksum is the given
        // one less that sum.
        std::uint8_t sum = 0;
        for (std::uint8_t byte : rec)
          sum = static_cast<std::uint8_t>(sum + byte);
        if (sum != 0)
          return refuse_record(
              r, "%s: checksum 0x%02X, the record needs 0x%02X", where,
              rec.back(), static_cast<std::uint8_t>(rec.back() - sum));
        std::uint32_t offset = static_cast<std::uint32_t>(rec[1] << 8 | rec[2]);
        const std::uint8_t* data = rec.data() + 4;
        std::size_t count = rec[0];
        switch (rec[3]) {
          case 0x00:
            if (!put) {
              b.add(base + offset, count);
            } else if (!b.put(r, base + offset, data, count, where)) {
              return -1;
            }
            return 0;
          // Returning 1 stops the walk, so text after the end record is never read.
          case 0x01: ended = true; return 1;
          case 0x02:
          case 0x04:
            if (count != 2)
              return refuse_record(r, "%s: an address record of %zu bytes",
                                   where, count);
            // Type 02 shifts by 4, type 04 by 16: data 08 00 gives 0x8000 or 0x08000000.
            base = static_cast<std::uint64_t>(data[0] << 8 | data[1])
                   << (rec[3] == 0x02 ? 4 : 16);
            return 0;
          case 0x03:
          case 0x05: return 0;  // start addresses
          default:
            return refuse_record(r, "%s: record type 0x%02X", where, rec[3]);
        }
      });
  if (result < 0) return false;
  if (!ended) return refuse(r, "no end-of-file record");
  return true;
}

bool srec_pass(const std::vector<std::uint8_t>& text, builder& b, bool put,
               firmware_result& r) {
  // Data records seen so far in this pass, for the S5 and S6 check; this walk needs no termination
  // record.
  std::uint64_t data_records = 0;
  std::vector<std::uint8_t> rec;
  int result = each_line(
      text, [&](std::size_t line, const std::uint8_t* p, std::size_t n) -> int {
        char where[32];
        std::snprintf(where, sizeof where, "line %zu", line);
        // n >= 4 with an even rest: the type and at least one pair; rec must hold a count and a
        // checksum.
        if (n < 4 || p[0] != 'S' || p[1] < '0' || p[1] > '9' ||
            !decode_pairs(p + 2, n - 2, rec) || rec.size() < 2)
          return refuse_record(r, "%s: not an S-record", where);
        int type = p[1] - '0';
        // The count byte counts every byte after it, checksum included.
        if (rec[0] + 1u != rec.size())
          return refuse_record(r, "%s: the record says %u bytes and holds %zu",
                               where, rec[0], rec.size() - 1);
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < rec.size(); ++i)
          sum = static_cast<std::uint8_t>(sum + rec[i]);
        // The checksum is the one's complement of the low byte of the sum of all other bytes.
        if (static_cast<std::uint8_t>(~sum) != rec.back())
          return refuse_record(
              r, "%s: checksum 0x%02X, the record needs 0x%02X", where,
              rec.back(), static_cast<std::uint8_t>(~sum));
        // Address bytes per type, S0 to S9; S4 is refused, as is a record too short for its
        // address.
        static const int address_bytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
        std::size_t width = static_cast<std::size_t>(address_bytes[type]);
        if (type == 4 || rec.size() < 2 + width)
          return refuse_record(r, "%s: an S%d record this reader does not take",
                               where, type);
        std::uint64_t address = 0;
        for (std::size_t i = 0; i < width; ++i)
          address = address << 8 | rec[1 + i];
        const std::uint8_t* data = rec.data() + 1 + width;
        std::size_t count = rec.size() - 2 - width;
        switch (type) {
          case 1:
          case 2:
          case 3:
            ++data_records;
            if (!put) {
              b.add(address, count);
            } else if (!b.put(r, address, data, count, where)) {
              return -1;
            }
            return 0;
          case 5:
          case 6:
            // S5 and S6 carry the count in their address field, compared with the data records
            // before them.
            if (address != data_records)
              return refuse_record(
                  r,
                  "%s: the count record says %llu data records; "
                  "there were %llu",
                  where, static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(data_records));
            return 0;
          default: return 0;  // S0 header, S7 to S9 termination
        }
      });
  return result >= 0;
}

bool read_text_format(const std::vector<std::uint8_t>& text,
                      firmware_format format, firmware_result& r,
                      std::uint8_t gap_fill) {
  builder b;
  // The first pass adds ranges and catches every record error; the second only places bytes, so an
  // overlap clash is its only new refusal.
  auto pass = format == firmware_format::ihex ? ihex_pass : srec_pass;
  if (!pass(text, b, false, r) || !b.lay_out(r, gap_fill) ||
      !pass(text, b, true, r))
    return false;
  r.image = std::move(b.image);
  return true;
}

}  // namespace

reference_firmware reference_read_firmware(const std::uint8_t* bytes,
                                           std::size_t size,
                                           firmware_format format,
                                           std::uint8_t gap_fill) {
  // Zeroed, so reason stays empty unless a refusal writes it.
  firmware_result r = {};
  r.ok = true;
  if (format == firmware_format::elf) {
    // A null pointer becomes an empty literal, so byte_source never holds null.
    byte_source src = {
        bytes != nullptr ? bytes : reinterpret_cast<const std::uint8_t*>(""),
        size};
    r.ok = read_elf(src, r, gap_fill);
  } else {
    std::vector<std::uint8_t> text(bytes, bytes + size);
    r.ok = read_text_format(text, format, r, gap_fill);
  }
  if (!r.ok) return {false, 0, {}, r.reason};
  return {true, r.image.base, std::move(r.image.data), ""};
}

bool same_reason(const std::string& want, const std::string& got) {
  // Unequal reasons still match when both parse as gap reasons agreeing in every number but the
  // far range's last address, a[3]; sscanf stops at "apart", so text after it is not compared.
  if (want == got) return true;
  unsigned long long a[5], b[5];
  const char* format = "0x%llX..0x%llX and 0x%llX..0x%llX lie %llu bytes apart";
  return std::sscanf(want.c_str(), format, &a[0], &a[1], &a[2], &a[3], &a[4]) ==
             5 &&
         std::sscanf(got.c_str(), format, &b[0], &b[1], &b[2], &b[3], &b[4]) ==
             5 &&
         a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[4] == b[4];
}

namespace {

struct version_reader {
  bool text_mode;
  // Tried in this order within each piece; the first one found decides where the quote is sought.
  const char* keywords[4];
  const char* too_long_line;
  const char* success_format;
  const char* failure_line;
};

constexpr version_reader soft_reader = {
    false,
    {"SOFTWARE_VERSION", "SoftVersion", "softversion", "SoftwareVersion"},
    "softversion too long error\r\n",
    "softversion = %.*s\r\n",
    "softversion = nuknow\r\n"};

constexpr version_reader hard_reader = {
    true,
    {"HARDWARE_VERSION", "HardwareVersion", "HardVersion", "hardversion"},
    "HardwareVersion too long error\r\n",
    "HardwareVersion = %.*s\r\n",
    "HardwareVersion = nuknow\r\n"};

constexpr int ctrl_z = 0x1A;

#ifdef _WIN32
constexpr bool translate_here = false;  // the C library's text mode does it
#else
// Elsewhere the hard reader translates itself: Ctrl-Z ends the file and "\r\n" becomes "\n".
constexpr bool translate_here = true;
#endif

struct piece_stream {
  std::FILE* file;
  bool translate;
  bool ended;
};

// Reads up to 255 characters or through a '\n', then terminates the piece; false only when nothing
// was read. A longer line spans pieces, so a keyword or quote split between them is not found, and
// a zero byte hides the rest of its piece from strstr.
bool read_piece(piece_stream& in, char buffer[256]) {
  int n = 0;
  while (!in.ended && n < 255) {
    int c = std::getc(in.file);
    if (c == EOF || (in.translate && c == ctrl_z)) {
      in.ended = true;
      break;
    }
    // A lone '\r' is kept and the byte after it pushed back.
    if (in.translate && c == '\r') {
      int next = std::getc(in.file);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, in.file);
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n > 0;
}

constexpr int value_too_long = -2;

// The first piece holding a keyword decides: its quote must be in that piece, one '0' after the
// quote is skipped, and more than 20 characters is too long. "V2.0.1" gives length 6; "0B3" gives
// B3, length 2. field is not terminated.
int find_value(const version_reader& reader, piece_stream& in,
               std::uint8_t* field) {
  char piece[256];
  while (read_piece(in, piece)) {
    const char* keyword = nullptr;
    for (const char* candidate : reader.keywords) {
      keyword = std::strstr(piece, candidate);
      if (keyword != nullptr) break;
    }
    if (keyword == nullptr) continue;
    const char* open = std::strchr(keyword, '"');
    if (open == nullptr) return -1;
    const char* start = open + 1;
    if (*start == '0') ++start;
    const char* close = std::strchr(start, '"');
    if (close == nullptr) return -1;
    int length = static_cast<int>(close - start);
    if (length > 20) return value_too_long;
    std::memcpy(field, start, static_cast<std::size_t>(length));
    return length;
  }
  return -1;
}

}  // namespace

reference_version reference_read_version(bool hard, const char* path) {
  const version_reader& reader = hard ? hard_reader : soft_reader;
  std::uint8_t field[20] = {};
  // Binary except the hard file on Windows; a failed open gives -3, a zeroed field and no output.
  std::FILE* file = std::fopen(path, hard && !translate_here ? "r" : "rb");
  if (file == nullptr) return {-3, std::string(20, '\0'), ""};
  piece_stream in = {file, hard && translate_here, false};
  int length = find_value(reader, in, field);
  std::fclose(file);
  std::string output;
  if (length < 0) {
    // The too-long line comes first when that was the cause, then the failure line; the field
    // becomes "nuknow" and its terminator.
    if (length == value_too_long) output += reader.too_long_line;
    output += reader.failure_line;
    std::memcpy(field, "nuknow", 7);
    return {-1, std::string(reinterpret_cast<char*>(field), 20), output};
  }
  char line[64];
  // At most 20 value characters, so the line fits in 64 bytes.
  std::snprintf(line, sizeof line, reader.success_format, length,
                reinterpret_cast<char*>(field));
  return {0, std::string(reinterpret_cast<char*>(field), 20), line};
}

}  // namespace fwpack_test
