// The streaming readers against the readers as they were (reference_readers):
// random Intel HEX, S-record and version files, sound and broken, read in
// pieces of every size, must give the same firmware, the same verdict and
// the same reason, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/firmware_file.h"
#include "input/version_file.h"
#include "tests/reference_readers.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

using fwpack::firmware_format;
using bytes = std::vector<std::uint8_t>;

// Two upper-case hex digits of the low byte of v, so 0x100 prints as "00"; the buffer holds the
// two digits and the terminator.
std::string hex2(unsigned v) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", v & 0xFFu);
  return s;
}

// A record's text from its bytes, its checksum appended (hex: the two's
// complement, S-record: the one's complement of the sum).
std::string record_text(const std::string& lead, const bytes& rec, bool hex) {
  unsigned sum = 0;
  std::string line = lead;
  for (auto b : rec) {
    sum += b;
    line += hex2(b);
  }
  // With hex the low byte of the sum is negated: 02 00 00 04 08 00 sums to 0x0E, 0x100 - 0x0E
  // gives F2, so the line is :020000040800F2. With S-records ~sum is printed and hex2 keeps its
  // low byte: 03 00 00 sums to 3, giving FC and S9030000FC.
  return line + hex2(hex ? 0x100u - (sum & 0xFFu) : ~sum);
}

// Random files of records: mostly sound, in address order or not, with
// the ways a file goes wrong mixed in at random.
class file_maker {
 public:
  // The seed fixes every file; one maker serves a whole test and each file draws from it in turn,
  // so changing any draw changes every file after it.
  explicit file_maker(unsigned seed) : random_(seed) {}

  // A number from 0 to n - 1, each as likely; n must be at least 1, and callers draw only from
  // sizes they know are nonzero.
  unsigned below(unsigned n) {
    return std::uniform_int_distribution<unsigned>(0, n - 1)(random_);
  }
  // True in percent draws out of 100: chance(0) never, chance(100) always.
  bool chance(unsigned percent) { return below(100) < percent; }

  // The data pieces of a firmware: addresses near a base, some far away.
  struct piece {
    std::uint32_t address;
    bytes data;
  };
  // Between 1 and 30 pieces, each placed from at, the end of the one before, starting at one of
  // six bases; addresses are 32-bit, so sums near 0xFFFF0000 can wrap to low addresses.
  std::vector<piece> pieces() {
    static const std::uint32_t bases[] = {0,          0x100,      0x08000000,
                                          0x0800FFF0, 0xFFFF0000, 0x20000000};
    std::uint32_t base = bases[below(6)];
    std::vector<piece> out;
    std::uint32_t at = base;
    bool far_taken = false;
    unsigned count = 1 + below(30);
    for (unsigned i = 0; i < count; ++i) {
      piece p;
      // Five pieces in 100 are empty, the rest 1 to 32 bytes; an empty piece still becomes a
      // record that places nothing.
      unsigned length = below(100) < 5 ? 0 : 1 + below(32);
      p.data.resize(length);
      for (auto& b : p.data) b = static_cast<std::uint8_t>(below(256));
      // An overlap starts 0 to 7 bytes into an earlier piece; six times in ten it copies that
      // piece's bytes where they meet, so the data agrees, else its random bytes may clash.
      // Earlier at 0x100 with 4 bytes and p at 0x102: p.data[0] and [1] take earlier[2] and [3].
      if (chance(8) && !out.empty()) {
        // Over data placed before: the same bytes, or others.
        const piece& earlier = out[below(static_cast<unsigned>(out.size()))];
        p.address = earlier.address + below(8);
        if (chance(60))
          for (std::size_t k = 0; k < p.data.size(); ++k) {
            std::size_t from = p.address - earlier.address + k;
            if (from < earlier.data.size()) p.data[k] = earlier.data[from];
          }
      } else if (!far_taken && chance(3)) {
        // Far: a MiB (the first pass writes no more), or just under, at or
        // beyond the largest gap that is filled.
        static const std::uint32_t far[] = {
            0xFFFFFF,  0x100000,  0x100001,  0x0FFFFF,  0x1000000,
            0x1000000, 0x1000001, 0x7FFFFFF, 0x7FFFFFF, 0x200000};
        // far_taken allows one far piece per firmware; later pieces continue from its end.
        p.address = at + far[below(10)];
        far_taken = true;
      } else {
        // Seven pieces in ten follow on directly; the others leave a gap of up to 63 bytes.
        p.address = at + (chance(70) ? 0 : below(64));
      }
      // An address below at comes from a wrap or an overlap; half of those move to at, which also
      // turns some overlaps into plain neighbours.
      if (p.address < at && chance(50)) p.address = at;  // no wrap
      at = p.address + static_cast<std::uint32_t>(p.data.size());
      out.push_back(p);
    }
    // Four orders, one in four each: as made, reversed, shuffled, or the first and middle pieces
    // swapped when there are more than two.
    switch (below(4)) {
      case 0: break;  // as made: mostly in address order
      case 1: std::reverse(out.begin(), out.end()); break;
      case 2: std::shuffle(out.begin(), out.end(), random_); break;
      default:
        if (out.size() > 2) std::swap(out[0], out[out.size() / 2]);
        break;
    }
    return out;
  }

  // A line end, and now and then blanks before it.
  std::string line_end() {
    std::string end;
    // One to three blanks, all spaces or all tabs; the reference line walk trims them as trailing
    // blanks.
    if (chance(5)) end += std::string(1 + below(3), chance(50) ? ' ' : '\t');
    return end + (chance(50) ? "\r\n" : "\n");
  }

  // Spoils a line now and then, in some files: a character, its length,
  // its checksum.
  std::string spoil(std::string line) {
    // Only in files marked spoiling, only 4 lines in 100, and never a line under two characters.
    if (!spoiling_ || !chance(4) || line.size() < 2) return line;
    // at starts from 1, so the lead character itself is never replaced, erased or pushed along.
    std::size_t at = 1 + below(static_cast<unsigned>(line.size() - 1));
    switch (below(6)) {
      // The set holds 21 characters and may redraw the one already there, leaving the line sound.
      case 0: line[at] = "0123456789ABCDEFXZ g\x1A"[below(21)]; break;
      case 1: line.erase(at, 1); break;
      case 2: line.insert(at, 1, "0A"[below(2)]); break;
      // The last digit belongs to the checksum, and it always changes: '0' becomes '1', anything
      // else '0'.
      case 3: line[line.size() - 1] = line.back() == '0' ? '1' : '0'; break;
      case 4:
        // Lower case is as good as upper case.
        for (char& c : line)
          if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
        break;
      // A leading blank, so the line no longer starts with its lead character.
      default: line = " " + line; break;
    }
    return line;
  }

  // Lines longer than any record: digits, or digits with other bytes.
  std::string long_line(char lead) {
    std::string line(1, lead);
    if (lead == 'S') line += "1";
    // One to four thousand digits, more than any record holds; the 'q' below may even land on the
    // lead.
    std::size_t n = 1000 + below(3000);
    for (std::size_t i = 0; i < n; ++i) line += "0123456789ABCDEF"[below(16)];
    if (chance(50)) line[below(static_cast<unsigned>(line.size()))] = 'q';
    if (chance(30)) line += std::string(below(2000), ' ');
    return line;
  }

  std::string hex_file() {
    // Decided once per file, before any line, so spoil() and the extra broken lines agree on it.
    spoiling_ = chance(30);
    std::string text;
    // 0x10000 can never equal p.address >> 16, at most 0xFFFF, so the first piece always gets an
    // address record.
    std::uint32_t upper = 0x10000;  // none given yet
    for (const piece& p : pieces()) {
      if (chance(3)) text += line_end();  // a blank line
      std::uint32_t high = p.address >> 16;
      // Five pieces in 100 repeat the current upper address, a record that changes nothing and
      // must still be accepted.
      if (high != upper || chance(5)) {
        if (chance(15) && p.address < 0x100000) {
          // A segment address record: base = value * 16.
          std::uint32_t segment = (p.address >> 4) & 0xF000;
          text += spoil(record_text(
                      ":",
                      {2, 0, 0, 2, static_cast<std::uint8_t>(segment >> 8),
                       static_cast<std::uint8_t>(segment)},
                      true)) +
                  line_end();
          // A segment base is not an upper address, so the next piece gets a fresh type 04 record.
          upper = 0x10000;
          std::uint32_t offset = p.address - (segment << 4);
          if (offset <= 0xFFFF) {
            bytes rec = {static_cast<std::uint8_t>(p.data.size()),
                         static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset), 0};
            rec.insert(rec.end(), p.data.begin(), p.data.end());
            text += spoil(record_text(":", rec, true)) + line_end();
            continue;
          }
        }
        text +=
            spoil(record_text(":",
                              {2, 0, 0, 4, static_cast<std::uint8_t>(high >> 8),
                               static_cast<std::uint8_t>(high)},
                              true)) +
            line_end();
        upper = high;
      }
      bytes rec = {static_cast<std::uint8_t>(p.data.size()),
                   static_cast<std::uint8_t>(p.address >> 8),
                   static_cast<std::uint8_t>(p.address), 0};
      rec.insert(rec.end(), p.data.begin(), p.data.end());
      text += spoil(record_text(":", rec, true)) + line_end();
      if (spoiling_ && chance(2)) text += long_line(':') + line_end();
      // Two pieces in 100 are followed by a start-address record of type 03 or 05, which places no
      // data.
      if (chance(2))
        text += spoil(record_text(
                    ":",
                    {4, 0, 0, static_cast<std::uint8_t>(3 + 2 * below(2)), 8, 0,
                     0x40, 0},
                    true)) +
                line_end();
      // In spoiling files, one piece in 100 is followed by an empty record of type 06 to 0E, which
      // the reference reader refuses.
      if (spoiling_ && chance(1))
        text +=
            record_text(":", {0, 0, 0, static_cast<std::uint8_t>(6 + below(9))},
                        true) +
            line_end();
    }
    // Spoiling files lack the end record one time in ten; a fifth of end records have no line end,
    // so the file ends mid-line.
    if (!spoiling_ || !chance(10))
      text += spoil(":00000001FF") + (chance(80) ? line_end() : "");
    // The reference walk stops at the end record, so this text matters only where that record is
    // missing.
    if (chance(10)) text += "junk after the end\n";
    return text;
  }

  // Shaped like hex_file: perhaps an S0 header, a data record per piece, then perhaps a count
  // record and an S9.
  std::string srec_file() {
    spoiling_ = chance(30);
    std::string text;
    if (chance(50))
      text += spoil(record_text("S0", {6, 0, 0, 'h', 'd', 'r'}, false)) +
              line_end();
    unsigned data_records = 0;
    for (const piece& p : pieces()) {
      if (chance(3)) text += line_end();
      // The type's address width must hold the address: over 0xFFFFFF only S3, over 0xFFFF S2 or
      // S3, else any of S1 to S3.
      int type = p.address > 0xFFFFFF ? 3
                 : p.address > 0xFFFF ? 2 + static_cast<int>(below(2))
                                      : 1 + static_cast<int>(below(3));
      // S4 in spoiling files, written with no address bytes; the reference reader refuses S4.
      if (spoiling_ && chance(2)) type = 4;
      std::size_t width = type == 1 ? 2 : type == 2 ? 3 : type == 3 ? 4 : 0;
      // The count byte covers address, data and checksum: an S2 record with 5 data bytes says 3 +
      // 5 + 1 = 9.
      bytes rec = {static_cast<std::uint8_t>(width + p.data.size() + 1)};
      for (std::size_t i = width; i-- > 0;)
        rec.push_back(static_cast<std::uint8_t>(p.address >> (8 * i)));
      rec.insert(rec.end(), p.data.begin(), p.data.end());
      text += spoil(record_text("S" + std::to_string(type), rec, false)) +
              line_end();
      ++data_records;
      if (spoiling_ && chance(2)) text += long_line('S') + line_end();
    }
    if (chance(50)) {
      // Four count records in five give the right count, the rest one too many, which the
      // reference reader refuses.
      unsigned count = chance(80) ? data_records : data_records + 1;
      bytes s5 = {3, static_cast<std::uint8_t>(count >> 8),
                  static_cast<std::uint8_t>(count)};
      bytes s6 = {4, static_cast<std::uint8_t>(count >> 16),
                  static_cast<std::uint8_t>(count >> 8),
                  static_cast<std::uint8_t>(count)};
      bool six = chance(50);
      text += spoil(record_text(six ? "S6" : "S5", six ? s6 : s5, false)) +
              line_end();
    }
    // The S9 is left out three times in ten; the reference reader does not require one.
    if (chance(70))
      text += spoil(record_text("S9", {3, 0, 0}, false)) +
              (chance(80) ? line_end() : "");
    return text;
  }

 private:
  std::mt19937 random_;
  bool spoiling_ = false;
};

// Sink callback: appends n bytes to the vector passed as context; forget empties that vector.
void keep(void* context, const std::uint8_t* b, std::size_t n) {
  auto& data = *static_cast<bytes*>(context);
  data.insert(data.end(), b, b + n);
}
void forget(void* context) { static_cast<bytes*>(context)->clear(); }

// What the streaming reader gives for text read in pieces of piece_size.
reference_firmware streamed(const std::string& text, firmware_format format,
                            std::size_t piece_size, std::uint8_t fill) {
  // The sink carries the data vector as its context; the options are the gap fill, the size limit
  // and the piece size.
  bytes data;
  fwpack::firmware_sink sink = {&data, keep, forget, nullptr};
  fwpack::firmware_outcome o = fwpack::stream_firmware_bytes(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), format,
      {fill, fwpack::largest_firmware, piece_size}, sink);
  // A refusal takes the reference's failure shape, base 0 and no data, so only the reason can
  // differ.
  if (o.verdict != fwpack::firmware_verdict::ok)
    return {false, 0, {}, o.reason};
  return {true, o.base, data, ""};
}

void expect_same(const reference_firmware& want, const reference_firmware& got,
                 const std::string& text) {
  // ASSERT leaves this helper when the verdicts differ, so base and data are compared only for
  // like verdicts; the file text is printed to reproduce the case.
  ASSERT_EQ(got.ok, want.ok) << want.reason << " / " << got.reason << "\n"
                             << text;
  // same_reason accepts exact matches and gap reasons differing only in the far range's last
  // address.
  EXPECT_TRUE(same_reason(want.reason, got.reason))
      << want.reason << " / " << got.reason << "\n"
      << text;
  EXPECT_EQ(got.base, want.base) << text;
  EXPECT_TRUE(got.data == want.data) << text;
}

TEST(ReaderDifferential, RandomHexAndSRecordFilesReadAsBefore) {
  file_maker make(20261212);
  const int files = on_windows() ? 150 : 600;
  for (int i = 0; i < files; ++i) {
    for (bool hex : {true, false}) {
      std::string text = hex ? make.hex_file() : make.srec_file();
      SCOPED_TRACE((hex ? "hex file " : "S-record file ") + std::to_string(i));
      firmware_format format =
          hex ? firmware_format::ihex : firmware_format::srec;
      // Every third file fills gaps with 0x00, the rest with 0xFF; the fill shows only where
      // pieces leave gaps.
      std::uint8_t fill = i % 3 == 0 ? 0x00 : 0xFF;
      reference_firmware want = reference_read_firmware(
          reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
          format, fill);
      fwpack::firmware_result whole = fwpack::read_firmware_bytes(
          reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
          format, fill);
      // The whole-buffer reader must give empty data on a refusal too, since the reference gives
      // none; base and reason are taken only where each applies.
      expect_same(want,
                  {whole.ok, whole.ok ? whole.image.base : 0, whole.image.data,
                   whole.ok ? "" : whole.reason},
                  text);
      // Pieces of 1, 7, 45 and 4096 bytes cut records, line ends and checksums at many points;
      // each must give the reference's result.
      for (std::size_t piece :
           {std::size_t{1}, std::size_t{7}, std::size_t{45}, std::size_t{4096}})
        expect_same(want, streamed(text, format, piece, fill), text);
      // The first failing file ends the test, so one fault does not bury the log.
      if (HasFailure()) return;
    }
  }
}

// The readers of both versions on random files: keywords, quotes, zeros,
// line ends of both kinds, Ctrl-Z, zero bytes, lines of every length around
// the 255-byte piece.
std::string version_file(file_maker& make) {
  // Two lone-quote entries make quotes likelier; several words are near misses of the keywords in
  // case or spelling.
  static const char* const words[] = {"SOFTWARE_VERSION",
                                      "SoftVersion",
                                      "softversion",
                                      "SoftwareVersion",
                                      "HARDWARE_VERSION",
                                      "HardwareVersion",
                                      "HardVersion",
                                      "hardversion",
                                      "Softversion",
                                      "SOFT",
                                      "hard",
                                      "#define ",
                                      " = ",
                                      "\"",
                                      "\"",
                                      "\"0",
                                      "0",
                                      "V1.2.3",
                                      "B3",
                                      "\r",
                                      "\n",
                                      "\r\n",
                                      "\x1A",
                                      " ",
                                      "\t"};
  std::string text;
  unsigned parts = make.below(40);
  for (unsigned i = 0; i < parts; ++i) {
    // Of twelve draws: up to 599 'x', a zero byte, one random byte, 240 to 269 dashes, or, for the
    // other eight, a word.
    switch (make.below(12)) {
      case 0: text += std::string(make.below(600), 'x'); break;
      case 1: text += std::string(1, '\0'); break;
      case 2: text += static_cast<char>(make.below(256)); break;
      case 3: text += std::string(240 + make.below(30), '-'); break;
      default: text += words[make.below(sizeof words / sizeof words[0])];
    }
  }
  return text;
}

// What a run gives: the return value, all 20 bytes of the field, embedded zeros included, and its
// standard output.
struct read_outcome {
  std::int32_t result;
  std::string field;
  std::string output;
};

read_outcome read_new(bool hard, const std::string& path) {
  // Zeroed first, so bytes the reader leaves alone match the reference's zeroed field.
  std::uint8_t field[20] = {};
  // Standard error is captured only to keep it out of the log; standard output must match.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::int32_t result = hard ? fwpack::read_hard_version(field, path.c_str())
                             : fwpack::read_soft_version(field, path.c_str());
  testing::internal::GetCapturedStderr();
  std::string output = testing::internal::GetCapturedStdout();
  return {result, std::string(reinterpret_cast<char*>(field), 20), output};
}

// As read_new, but the file is read once by read_version_file and the value stored from that
// reading.
read_outcome stored(bool hard, const std::string& path,
                    const fwpack::version_file_reading& reading) {
  std::uint8_t field[20] = {};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::int32_t result =
      hard ? fwpack::store_hard_version(field, path.c_str(), reading.hard)
           : fwpack::store_soft_version(field, path.c_str(), reading.soft);
  testing::internal::GetCapturedStderr();
  std::string output = testing::internal::GetCapturedStdout();
  return {result, std::string(reinterpret_cast<char*>(field), 20), output};
}

// Printable ASCII as is, anything else as \xNN: a carriage return shows as \x0D, so zero bytes and
// Ctrl-Z show in the trace.
std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[8];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(ReaderDifferential, RandomVersionFilesReadAsBefore) {
  file_maker make(31);
  scratch_dir dir;
  const std::string path = (dir / "ver.h").string();
  const int files = on_windows() ? 150 : 600;
  for (int i = 0; i < files; ++i) {
    std::string text = version_file(make);
    write_file(dir / "ver.h", text);
    SCOPED_TRACE("file " + std::to_string(i) + ": " + shown(text));
    for (bool hard : {false, true}) {
      // reference_read_version ignores the read size, so it runs once per kind.
      reference_version want = reference_read_version(hard, path.c_str());
      // Read sizes around the 255-character piece the reference reads.
      for (std::uint32_t size : {0u, 1u, 3u, 254u, 256u, 1000u}) {
        SCOPED_TRACE((hard ? "hard, read size " : "soft, read size ") +
                     std::to_string(size));
        fwpack::set_version_read_size(size);
        read_outcome got = read_new(hard, path);
        EXPECT_EQ(got.result, want.result);
        EXPECT_EQ(got.field, want.field);
        EXPECT_EQ(got.output, want.output);
        read_outcome once =
            stored(hard, path, fwpack::read_version_file(path.c_str()));
        EXPECT_EQ(once.result, want.result);
        EXPECT_EQ(once.field, want.field);
        EXPECT_EQ(once.output, want.output);
      }
    }
    // Set back to 0 after each file, so the failure return below leaves no size set.
    fwpack::set_version_read_size(0);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace fwpack_test
