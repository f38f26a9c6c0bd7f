// ELF, Intel HEX and S-record files read into the raw firmware they
// describe, and the files that are refused, each with its reason.
#include "input/firmware_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fwpack {
namespace {

using bytes = std::vector<std::uint8_t>;

// Formats only the low byte of v as two upper-case hex digits, so a checksum that reaches 0x100
// prints as "00".
std::string hex2(unsigned v) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", v & 0xFFu);
  return s;
}

// One Intel HEX record with its checksum.
std::string ihex(unsigned type, unsigned address, const bytes& data) {
  // A record's bytes are the data count, the 16-bit address high byte first, the type, then the
  // data. The count byte wraps past 255 data bytes.
  bytes rec = {static_cast<std::uint8_t>(data.size()),
               static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address),
               static_cast<std::uint8_t>(type)};
  rec.insert(rec.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  for (auto b : rec) {
    sum += b;
    line += hex2(b);
  }
  // The checksum is the two's complement of the byte sum, so the record bytes and the checksum add
  // to zero modulo 256. In the end-of-file record, 00 00 00 01 sum to 1, which gives FF.
  return line + hex2(0x100u - (sum & 0xFFu)) + "\r\n";
}

// One S-record of type 1 to 3 (or 5 to 9) with its checksum.
std::string srec(unsigned type, std::uint32_t address, const bytes& data) {
  // Holds the number of address bytes for each type, indexed by type. S0, S1, S5 and S9 use 2, S2,
  // S6 and S8 use 3, and S3 and S7 use 4.
  static const unsigned width[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  // The count byte covers the address bytes, the data and the checksum byte: srec(1, 0, {1}) gives
  // 2 + 1 + 1 = 4.
  bytes rec = {static_cast<std::uint8_t>(width[type] + data.size() + 1)};
  for (unsigned i = width[type]; i-- > 0;)
    rec.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  rec.insert(rec.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = "S" + std::to_string(type);
  for (auto b : rec) {
    sum += b;
    line += hex2(b);
  }
  // The checksum is the one's complement of the byte sum, cut to one byte by hex2. For srec(1, 0,
  // {1}), 04 00 00 01 sum to 5, so the record ends in FA.
  return line + hex2(~sum) + "\n";
}

// Hands the text's characters to the reader as raw bytes. fill is the value the reader puts in
// gaps between data.
firmware_result read(const std::string& text, firmware_format format,
                     std::uint8_t fill = 0xFF) {
  return read_firmware_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                             text.size(), format, fill);
}

const std::string eof = ihex(1, 0, {});

TEST(FirmwareFile, IntelHexPlacesDataAtItsAddresses) {
  // Out of order, with a gap, above 64 KiB through a linear address record.
  std::string text = ihex(4, 0, {0x08, 0x00}) + ihex(0, 0x4008, {5, 6}) +
                     ihex(0, 0x4000, {1, 2, 3, 4}) +
                     ihex(5, 0, {8, 0, 0x40, 0}) + eof;
  // The linear address record sets the upper 16 address bits to 0x0800, so the data lands at
  // 0x08004000 and 0x08004008. The start address record leaves the image unchanged.
  firmware_result r = read(text, firmware_format::ihex);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.image.base, 0x08004000u);
  // The lowest address becomes the base. The bytes 0x08004004 to 0x08004007 lie in the gap, so
  // they take the fill 0xFF.
  EXPECT_EQ(r.image.data, (bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 5, 6}));
  // Another gap byte; a segment address record (base = value * 16).
  r = read(ihex(2, 0, {0x10, 0x00}) + ihex(0, 0, {7}) + ihex(0, 2, {9}) + eof,
           firmware_format::ihex, 0x00);
  ASSERT_TRUE(r.ok) << r.reason;
  // The segment base is 0x1000 * 16 = 0x10000. The gap byte at 0x10001 takes the fill 0x00 passed
  // to this read.
  EXPECT_EQ(r.image.base, 0x10000u);
  EXPECT_EQ(r.image.data, (bytes{7, 0, 9}));
  // The same bytes twice are no conflict.
  r = read(ihex(0, 0, {1, 2}) + ihex(0, 1, {2, 3}) + eof,
           firmware_format::ihex);
  ASSERT_TRUE(r.ok) << r.reason;
  // Both records put 2 at address 1, so the overlap merges into one byte.
  EXPECT_EQ(r.image.data, (bytes{1, 2, 3}));
}

TEST(FirmwareFile, SRecordPlacesDataAtItsAddresses) {
  // The S0 header's bytes and the S7 start address add no data. The S5 count of 2 matches the two
  // S3 records.
  std::string text = srec(0, 0, {'h', 'd', 'r'}) + srec(3, 0x08004004, {5, 6}) +
                     srec(3, 0x08004000, {1, 2}) + srec(5, 2, {}) +
                     srec(7, 0x08004000, {});
  firmware_result r = read(text, firmware_format::srec);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.image.base, 0x08004000u);
  // 0x08004002 and 0x08004003 lie between the two data records, so they take the fill.
  EXPECT_EQ(r.image.data, (bytes{1, 2, 0xFF, 0xFF, 5, 6}));
  r = read(srec(1, 0x100, {1}) + srec(2, 0x102, {3}) + srec(9, 0, {}),
           firmware_format::srec);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.image.data, (bytes{1, 0xFF, 3}));
}

TEST(FirmwareFile, MalformedFilesAreRefusedWithTheirReason) {
  std::string bad_sum = ihex(0, 0, {0});
  bad_sum[bad_sum.size() - 3] = 'E';  // FF becomes FE
  std::string bad_srec = srec(1, 0, {1});
  // Flips the last checksum digit between '0' and another digit, so "S104000001FA" becomes
  // "S104000001F0".
  bad_srec[bad_srec.size() - 2] =
      bad_srec[bad_srec.size() - 2] == '0' ? '1' : '0';
  // Each case pairs a file with the exact reason it must give. An empty why requires only the word
  // checksum. The ELF texts split "\x7F" from the rest because a hex escape would take the
  // following E as one of its digits.
  struct {
    const char* reason;
    std::string text;
    firmware_format format;
    std::string why;
  } cases[] = {
      {"a wrong checksum", bad_sum + eof, firmware_format::ihex,
       "line 1: checksum 0xFE, the record needs 0xFF"},
      {"no end-of-file record", ihex(0, 0, {0}), firmware_format::ihex,
       "no end-of-file record"},
      {"not a record", "hello\n" + eof, firmware_format::ihex,
       "line 1: not an Intel HEX record"},
      {"a length that does not match", ":0200000001FD\r\n" + eof,
       firmware_format::ihex,
       "line 1: the record says 2 data bytes and holds 1"},
      {"overlapping data that differs",
       ihex(0, 0, {1, 2}) + ihex(0, 1, {7}) + eof, firmware_format::ihex,
       "line 2: the byte at 0x00000001 is 0x07, and other data puts 0x02 "
       "there"},
      {"a RAM section 16 MiB and more from the flash",
       ihex(4, 0, {0x08, 0x00}) + ihex(0, 0, {1}) + ihex(4, 0, {0x20, 0x00}) +
           ihex(0, 0, {2}) + eof,
       firmware_format::ihex,
       "0x08000000..0x08000000 and 0x20000000..0x20000000 lie 402653183 "
       "bytes apart (16 MiB or more: a RAM section in a flash image?)"},
      {"no data", eof, firmware_format::ihex, "the file holds no data"},
      {"an unknown record type", ihex(6, 0, {}) + eof, firmware_format::ihex,
       "line 1: record type 0x06"},
      {"an S-record checksum", bad_srec, firmware_format::srec, ""},
      {"an S5 count that does not match", srec(1, 0, {1}) + srec(5, 3, {}),
       firmware_format::srec,
       "line 2: the count record says 3 data records; there were 1"},
      {"no S-record data", srec(0, 0, {}) + srec(9, 0, {}),
       firmware_format::srec, "the file holds no data"},
      {"not an S-record", "S?00\n", firmware_format::srec,
       "line 1: not an S-record"},
      {"not an ELF file",
       "\x7F"
       "ELG and more bytes than a header needs......"
       "......................",
       firmware_format::elf, "not an ELF file"},
      {"a cut ELF header",
       "\x7F"
       "ELF",
       firmware_format::elf, "not an ELF file"},
  };
  // In the length case, FD is the correct checksum for the bytes present, 0x100 - (02 + 01), so
  // only the count is wrong. In the RAM case, 402653183 is 0x20000000 - 0x08000000 - 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    firmware_result r = read(c.text, c.format);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.image.data.empty());
    if (!c.why.empty()) {
      EXPECT_EQ(std::string(r.reason), c.why);
    } else {
      EXPECT_NE(std::string(r.reason).find("checksum"), std::string::npos)
          << r.reason;
    }
  }
}

// A little ELF file built by hand: two loadable segments, one of them with
// a memory-only part, and a segment of no file bytes (.bss).
bytes little_elf(bool big_endian, bool is64) {
  // Starts from a zeroed ELF header of 52 bytes for 32-bit files and 64 for 64-bit files. Fields
  // that are never set stay zero.
  bytes f(is64 ? 64 : 52, 0);
  // Writes v as width bytes at offset at, in the file's byte order, growing f first when the field
  // runs past its end.
  auto put = [&f, big_endian](std::size_t at, std::uint64_t v, int width) {
    if (f.size() < at + static_cast<std::size_t>(width)) f.resize(at + width);
    for (int i = 0; i < width; ++i) {
      int shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
      f[at + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(v >> shift);
    }
  };
  f[0] = 0x7F;
  f[1] = 'E';
  f[2] = 'L';
  f[3] = 'F';
  // The e_ident class byte is 1 for 32-bit and 2 for 64-bit. The data byte is 1 for little-endian
  // and 2 for big-endian.
  f[4] = is64 ? 2 : 1;
  f[5] = big_endian ? 2 : 1;
  // The program header table follows the ELF header directly. Each entry is 56 bytes in ELF64 and
  // 32 in ELF32.
  const std::size_t ph = f.size(), phsize = is64 ? 56 : 32;
  if (is64) {
    put(32, ph, 8);
    put(54, phsize, 2);
    put(56, 3, 2);
  } else {
    put(28, ph, 4);
    put(42, phsize, 2);
    put(44, 3, 2);
  }
  const std::size_t data = ph + 3 * phsize;
  struct {
    std::uint64_t offset, paddr, filesz, memsz;
  } segs[3] = {{data, 0x08004000, 4, 4},
               {data + 4, 0x08004008, 2, 64},
               {data + 6, 0x20000000, 0, 256}};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t at = ph + i * phsize;
    put(at, 1, 4);  // PT_LOAD
    // p_type sits at offset 0 in both classes. ELF64 then uses 8-byte offset, vaddr, paddr, filesz
    // and memsz fields from offset 8, while ELF32 uses 4-byte fields from offset 4.
    if (is64) {
      put(at + 8, segs[i].offset, 8);
      put(at + 16, segs[i].paddr + 0x1000, 8);  // a run address elsewhere
      put(at + 24, segs[i].paddr, 8);
      put(at + 32, segs[i].filesz, 8);
      put(at + 40, segs[i].memsz, 8);
    } else {
      put(at + 4, segs[i].offset, 4);
      put(at + 8, segs[i].paddr + 0x1000, 4);
      put(at + 12, segs[i].paddr, 4);
      put(at + 16, segs[i].filesz, 4);
      put(at + 20, segs[i].memsz, 4);
    }
  }
  // The header fields end before the data offset, so this pads with zeros up to where the segment
  // bytes start.
  f.resize(data);
  // Bytes 1 to 4 belong to segment 0 and 9, 8 to segment 1. Segment 2 has no file bytes.
  f.insert(f.end(), {1, 2, 3, 4, 9, 8});
  return f;
}

TEST(FirmwareFile, ElfTakesTheFileBytesOfLoadableSegmentsAtTheirLoadAddress) {
  for (bool big : {false, true})
    for (bool is64 : {false, true}) {
      SCOPED_TRACE(std::string(big ? "big" : "little") + "-endian, " +
                   (is64 ? "64" : "32") + "-bit");
      bytes f = little_elf(big, is64);
      firmware_result r =
          read_firmware_bytes(f.data(), f.size(), firmware_format::elf, 0xFF);
      ASSERT_TRUE(r.ok) << r.reason;
      // The base is the physical address, not the virtual one 0x1000 higher. Segment 1's 62
      // memory-only bytes and the .bss segment add nothing to the image.
      EXPECT_EQ(r.image.base, 0x08004000u);
      EXPECT_EQ(r.image.data,
                (bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 9, 8}));
      // A segment whose bytes lie beyond the end of the file.
      bytes cut(f.begin(), f.end() - 1);
      // Dropping the last byte leaves segment 1's two bytes at data + 4 one byte past the file's
      // end.
      r = read_firmware_bytes(cut.data(), cut.size(), firmware_format::elf,
                              0xFF);
      EXPECT_FALSE(r.ok);
      // Segments are counted from 0, so the second program header is segment 1.
      EXPECT_EQ(std::string(r.reason),
                "segment 1 lies beyond the end of the file");
    }
}

}  // namespace
}  // namespace fwpack
