// The device checker: its definitions are the packer's and the reader's,
// its CRC gives the check values, its verdict on every image the packer
// writes, and on damaged ones, is fwpack-inspect's, and its board check
// names the header field that is not what a board expects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "device/fwpack_image.h"
#include "image/image_check.h"
#include "image/pack_header.h"
#include "image/payload.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

TEST(DeviceChecker, OneDefinitionOfTheFormat) {
  // The packer and the reader take these from the device header; the
  // numbers themselves are the format's and must never move.
  static_assert(fwpack::block_size == FWPACK_BLOCK_SIZE);
  static_assert(fwpack::pack_header_size == FWPACK_HEADER_SIZE);
  static_assert(fwpack::start_addr_offset == FWPACK_OFF_START_ADDR);
  static_assert(fwpack::block_trailer_size == FWPACK_TRAILER_SIZE);
  static_assert(fwpack::crc32_preset == FWPACK_CRC32_PRESET);
  // The offsets are listed in header order and end with the header size, so the expected table
  // also fixes each field's width. For example, the chip name runs from 9 to 39, the project name
  // from 79 to 109, and the chip code from 126 to 128.
  const std::size_t offsets[] = {
      FWPACK_OFF_PROTOCOL_VERSION, FWPACK_OFF_CHECKSUM_OR_SIZE,
      FWPACK_OFF_FILE_CRC32,       FWPACK_OFF_CHIP_NAME,
      FWPACK_OFF_SW_VERSION,       FWPACK_OFF_HW_VERSION,
      FWPACK_OFF_PROJECT_NAME,     FWPACK_OFF_BUILD_TIME,
      FWPACK_OFF_START_ADDR,       FWPACK_OFF_CHIP_ROLE,
      FWPACK_OFF_CHIP_CODE,        FWPACK_OFF_FILE_TYPE,
      FWPACK_HEADER_SIZE};
  const std::size_t expected[] = {0,   1,   5,   9,   39,  59, 79,
                                  109, 121, 125, 126, 128, 129};
  for (std::size_t i = 0; i < std::size(offsets); ++i)
    EXPECT_EQ(offsets[i], expected[i]) << i;
  EXPECT_EQ(FWPACK_BLOCK_SIZE, 1024u);
  // Within each 1024-byte block, the trailer starts at byte 1012.
  EXPECT_EQ(FWPACK_TRAILER_OFFSET, 1012u);
  EXPECT_EQ(FWPACK_MAIN_FILL, 0xFFu);
  EXPECT_EQ(FWPACK_SAFETY_FILL, 0x00u);
  EXPECT_EQ(FWPACK_SAFETY_FILE_TYPE, 4u);
  EXPECT_EQ(FWPACK_SAFETY_TRAILER_WORD0, 4u);
  EXPECT_EQ(FWPACK_CRC32_POLYNOMIAL_REFLECTED, 0xEDB88320u);
  // A record the packer serialises is where the device reads it.
  fwpack::pack_header h = {};
  // Finding 0x08 at start_addr's offset plus 3 shows that start_addr is stored little-endian, most
  // significant byte last.
  h.start_addr = 0x08004000;
  h.chip_role = 0xA5;
  std::uint8_t bytes[FWPACK_HEADER_SIZE];
  fwpack::serialize_pack_header(h, bytes);
  EXPECT_EQ(bytes[FWPACK_OFF_START_ADDR + 3], 0x08);
  EXPECT_EQ(bytes[FWPACK_OFF_CHIP_ROLE], 0xA5);
}

TEST(DeviceChecker, TheCrcGivesTheCheckValues) {
  const std::string check = "123456789";
  // The preset is 0xFFFFFFFF and no final inversion is applied. The empty string leaves the preset
  // unchanged, and "123456789" gives 0x340BC6D9, the bitwise inverse of the usual CRC-32 check
  // value 0xCBF43926. The support's jamcrc must agree on a longer buffer.
  auto crc = [](const std::string& s) {
    return fwpack_crc32_update(FWPACK_CRC32_PRESET,
                               reinterpret_cast<const std::uint8_t*>(s.data()),
                               s.size());
  };
  EXPECT_EQ(crc(check), 0x340BC6D9u);
  EXPECT_EQ(crc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(crc(""), 0xFFFFFFFFu);
  std::string data = sample_bytes(5000, 3);
  EXPECT_EQ(crc(data), jamcrc(data));
}

// What fwpack-inspect says of an image: "ok" or its first failed check.
std::string reader_verdict(const std::string& image) {
  scratch_dir dir;
  write_file(dir / "image.bin", image);
  std::FILE* f = std::fopen((dir / "image.bin").string().c_str(), "rb");
  // r is static, so every call shares one inspection that inspect_image fills again. The first
  // failed check, in the reader's order, names the verdict.
  static fwpack::image_inspection r;
  EXPECT_EQ(fwpack::inspect_image(f, r), 0);
  std::fclose(f);
  for (int i = 0; i < r.check_count; ++i)
    if (!r.checks[i].passed) return fwpack::check_name(r.checks[i].id);
  return "ok";
}

// Checks the whole image from memory and gives the result's name, so it can be compared with the
// reader's check names as strings. When info is given, it receives the header and sizes the
// checker found.
std::string device_verdict(const std::string& image,
                           fwpack_image_info* info = nullptr) {
  return fwpack_result_name(fwpack_check_image_in_memory(
      reinterpret_cast<const std::uint8_t*>(image.data()),
      static_cast<std::uint32_t>(image.size()), info));
}

// The images of a packing run, main and safety.
struct packed {
  std::string main, safety;
};

packed pack_images(int protocol, std::size_t size, std::size_t safety_size) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  scratch_dir dir;
  // Seeding the input with its size gives each size different bytes; the safety input always uses
  // seed 5.
  write_file(dir / "in.bin", sample_bytes(size, static_cast<unsigned>(size)));
  write_file(dir / "safe.bin", sample_bytes(safety_size, 5));
  std::vector<std::string> args =
      mode4_args(std::to_string(protocol), "in.bin", "out.bin");
  args.push_back("safe.bin");
  run_result r = run_in_process(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.output;
  // The packer writes the main image to out.bin and the safety image to BOARD_SAFETY.bin in the
  // scratch folder.
  return {read_file(dir / "out.bin"), read_file(dir / "BOARD_SAFETY.bin")};
}

TEST(DeviceChecker, AgreesWithTheReaderOnEveryPackedImage) {
  for (int protocol = 0; protocol <= 3; ++protocol)
    for (std::size_t size :
         {std::size_t{1}, std::size_t{1012}, std::size_t{1013},
          std::size_t{1024}, std::size_t{5000}}) {
      // Sizes 1012, 1013 and 1024 sit around the 1012 bytes a block holds before its trailer.
      // Sizes 1 and 5000 add a tiny input and a multi-block one, each packed for protocol versions
      // 0 to 3.
      SCOPED_TRACE("version " + std::to_string(protocol) + ", " +
                   std::to_string(size) + " bytes");
      packed p = pack_images(protocol, size, 700);
      fwpack_image_info info = {};
      EXPECT_EQ(device_verdict(p.main, &info), "ok");
      EXPECT_EQ(reader_verdict(p.main), "ok");
      // firmware_size is the input's length, not the padded image's; the safety image's check
      // below expects its 700 bytes the same way.
      EXPECT_EQ(info.firmware_size, size);
      EXPECT_EQ(info.header.start_addr, 0x08004000u);
      EXPECT_FALSE(info.is_safety);
      EXPECT_EQ(device_verdict(p.safety, &info), "ok");
      EXPECT_EQ(reader_verdict(p.safety), "ok");
      EXPECT_TRUE(info.is_safety);
      EXPECT_EQ(info.firmware_size, 700u);
    }
}

TEST(DeviceChecker, AgreesWithTheReaderOnEveryDamagedImage) {
  struct damage {
    const char* reason;
    int protocol;
    bool safety;
    std::function<void(std::string&)> apply;
  };
  // The header block is the last 1024 bytes of the image. For example, header(b, 5) is the first
  // byte of the file CRC field.
  auto header = [](std::string& b, std::size_t offset) -> char& {
    return b[b.size() - 1024 + offset];
  };
  // Each case packs a fresh 3000-byte main and 2000-byte safety image for its protocol, then
  // damages one of them.
  const damage cases[] = {
      {"a flipped payload byte", 0, false, [](std::string& b) { b[100] ^= 1; }},
      {"a flipped framed payload byte", 1, false,
       [](std::string& b) { b[100] ^= 1; }},
      {"a flipped CRC byte", 3, false,
       [&](std::string& b) { header(b, 5) ^= 0x40; }},
      {"a flipped size byte", 0, false,
       [&](std::string& b) { header(b, 1) ^= 1; }},
      {"a flipped sum byte", 1, false,
       [&](std::string& b) { header(b, 1) ^= 1; }},
      {"one byte cut off", 2, false,
       [](std::string& b) { b.resize(b.size() - 1); }},
      {"the front of a framed image cut off", 2, false,
       [](std::string& b) { b.erase(0, 512); }},
      {"shorter than a block", 0, false,
       [](std::string& b) { b.resize(1000); }},
      {"the header block cut off", 0, false,
       [](std::string& b) { b.resize(b.size() - 1024); }},
      {"a wrong fill byte", 0, false,
       [](std::string& b) { b[b.size() - 10] = 0x12; }},
      {"a wrong trailer word", 2, false,
       [](std::string& b) { b[b.size() - 1024 - 12] ^= 1; }},
      {"a wrong safety trailer word", 1, true,
       [](std::string& b) { b[b.size() - 1024 - 12] = 5; }},
      {"padding that is not fill", 1, false,
       [](std::string& b) { b[b.size() - 1024 - 20] = 0x00; }},
      {"a field a safety record never sets", 3, true,
       [&](std::string& b) { header(b, 9) = 'X'; }},
      {"a safety file type", 0, true,
       [&](std::string& b) { header(b, 128) = 5; }},
      {"a protocol version above 3", 0, false,
       [&](std::string& b) { header(b, 0) = 7; }},
      {"a framing that points past the end", 2, false,
       [](std::string& b) { b[b.size() - 1024 - 8 + 3] = 0x7F; }},
      {"a byte behind the chip name's zero", 0, false,
       [&](std::string& b) { header(b, 9 + 25) = 'Z'; }},
      {"a byte behind the hw version's zero", 0, false,
       [&](std::string& b) { header(b, 59 + 10) = 'Z'; }},
      {"a chip code of a zero and a letter", 0, false,
       [&](std::string& b) {
         // Chip code bytes 126 and 127: a zero first, then a letter after it.
         header(b, 126) = 0;
         header(b, 127) = 'B';
       }},
      {"a stamp that is no date", 0, false,
       [&](std::string& b) {
         // Overwrites the third and fourth characters of the build-time stamp at offset 109.
         header(b, 109 + 2) = '1';
         header(b, 109 + 3) = '3';
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    packed p = pack_images(c.protocol, 3000, 2000);
    // A copy, so the damage never reaches p.
    std::string image = c.safety ? p.safety : p.main;
    c.apply(image);
    std::string reader = reader_verdict(image);
    // The reader must reject every case, so each row exercises a failure path. The device must
    // then name the same first failed check, not merely fail.
    EXPECT_NE(reader, "ok");
    EXPECT_EQ(device_verdict(image), reader);
  }
}

TEST(DeviceBoardCheck, NamesTheFirstFieldThatDiffers) {
  // The packed image's header: chip name CHIP, project BOARD, start_addr
  // 0x08004000, chip code AB, file type 4. No checksum covers these bytes:
  // every change below leaves fwpack_check_image content, and the board
  // check alone can see it.
  const std::string packed_image = pack_images(2, 3000, 700).main;
  auto header = [](std::string& b, std::size_t offset) -> char& {
    return b[b.size() - 1024 + offset];
  };
  auto text = [&](std::size_t offset, std::size_t width, const char* value) {
    return [=](std::string& b) {
      for (std::size_t i = 0; i < width; ++i)
        header(b, offset + i) = i < std::strlen(value) ? value[i] : '\0';
    };
  };
  // In field order: chip name, project name, chip code, the start_addr check turned on with its
  // range, and the file type check turned on with type 4.
  const fwpack_board all = {"CHIP",      "BOARD",     "AB", 1,
                            0x08004000u, 0x0807FFFFu, 1,    4};
  // Starts from a zeroed board, where no field is checked, and lets one setter turn on just the
  // fields under test.
  auto only = [](auto set) {
    fwpack_board b = {};
    set(b);
    return b;
  };
  // Exactly fills the 30-byte chip name field, leaving no terminating zero in the header.
  const std::string name30(30, 'N');
  struct board_case {
    const char* reason;
    fwpack_board board;
    std::function<void(std::string&)> change;
    const char* expected;
  };
  const board_case cases[] = {
      {"nothing expected, nothing checked",
       {},
       [&](std::string& b) {
         // Flips a start_addr byte and changes the chip name; with a zeroed board, neither is
         // compared.
         header(b, 121) ^= 0x10;
         header(b, 9) = 'X';
       },
       "ok"},
      {"every field as packed", all, [](std::string&) {}, "ok"},
      {"one bit of start_addr flipped", all,
       [&](std::string& b) { header(b, 124) ^= 0x10; }, "start_addr"},
      {"start_addr at the range's low end", only([](fwpack_board& b) {
         // With min equal to max, the address is still accepted: the range includes both ends.
         b.check_start_addr = 1;
         b.start_addr_min = 0x08004000u;
         b.start_addr_max = 0x08004000u;
       }),
       [](std::string&) {}, "ok"},
      {"start_addr one below the range", only([](fwpack_board& b) {
         b.check_start_addr = 1;
         b.start_addr_min = 0x08004001u;
         b.start_addr_max = 0xFFFFFFFFu;
       }),
       [](std::string&) {}, "start_addr"},
      {"start_addr one above the range", only([](fwpack_board& b) {
         b.check_start_addr = 1;
         // start_addr_min stays 0 from the zeroed board, so only the upper bound can fail.
         b.start_addr_max = 0x08003FFFu;
       }),
       [](std::string&) {}, "start_addr"},
      {"another chip", all, text(9, 30, "CHIQ"), "chip_name"},
      {"a stored chip name that goes on past the expected one", all,
       text(9, 30, "CHIPS"), "chip_name"},
      {"a stored chip name shorter than the expected one", all,
       text(9, 30, "CHI"), "chip_name"},
      {"a chip name that fills its field",
       only([&](fwpack_board& b) { b.chip_name = name30.c_str(); }),
       text(9, 30, name30.c_str()), "ok"},
      {"an expected chip name longer than the field", only([](fwpack_board& b) {
         // One character more than the 30-byte field can hold, so no stored name can equal it.
         b.chip_name = "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN";  // 31
       }),
       text(9, 30, name30.c_str()), "chip_name"},
      {"another project", all, text(79, 30, "BOARD2"), "project_name"},
      {"an empty project name expected",
       only([](fwpack_board& b) { b.project_name = ""; }), [](std::string&) {},
       "project_name"},
      {"a chip code of one character",
       only([](fwpack_board& b) { b.chip_code = "A"; }), text(126, 2, "A"),
       "ok"},
      {"a chip code of one character, two expected", all, text(126, 2, "A"),
       "chip_code"},
      {"another file type", all, [&](std::string& b) { header(b, 128) = 1; },
       "file_type"},
      {"several fields differ: the first in the record is named", all,
       [&](std::string& b) {
         // Both file_type at 128 and the project name at 79 change. The project name, which comes
         // earlier in the record, is the one reported.
         header(b, 128) = 1;
         header(b, 79) = 'b';
       },
       "project_name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::string image = packed_image;
    c.change(image);
    fwpack_image_info info = {};
    // Every change must still pass the image check, so only the board check can tell the images
    // apart. A change that broke the image would stop the test here.
    ASSERT_EQ(device_verdict(image, &info), "ok");
    EXPECT_STREQ(
        fwpack_board_result_name(fwpack_check_board(&info.header, &c.board)),
        c.expected);
  }
}

TEST(DeviceBoardCheck, ASafetyImageIsForNoBoard) {
  // A safety record carries the project name and file type 4 alone.
  const std::string safety = pack_images(0, 3000, 700).safety;
  fwpack_image_info info = {};
  ASSERT_EQ(device_verdict(safety, &info), "ok");
  fwpack_board project = {};
  project.project_name = "BOARD";
  project.check_file_type = 1;
  project.file_type = FWPACK_SAFETY_FILE_TYPE;
  EXPECT_EQ(fwpack_check_board(&info.header, &project), FWPACK_BOARD_OK);
  fwpack_board chip = {};
  chip.chip_name = "CHIP";
  // A board that expects any chip name rejects the safety image, since the record's chip name
  // field does not hold CHIP.
  EXPECT_EQ(fwpack_check_board(&info.header, &chip), FWPACK_BOARD_CHIP_NAME);
}

TEST(DeviceChecker, NeverReadsPastTheImage) {
  // A callback that fails any read beyond the size it was given.
  packed p = pack_images(2, 3000, 100);
  struct source {
    const std::string* bytes;
    std::uint32_t size;
    bool overread;
  };
  auto read = [](void* context, std::uint32_t offset, std::uint8_t* out,
                 std::uint32_t n) -> int {
    auto* s = static_cast<source*>(context);
    // Written as offset > size or n > size - offset, so no sum can wrap around in 32 bits the way
    // offset + n could.
    if (offset > s->size || n > s->size - offset) {
      s->overread = true;
      return -1;
    }
    std::memcpy(out, s->bytes->data() + offset, n);
    return 0;
  };
  // Cuts at 0, just below one block, at one and two blocks, one byte short of the whole image, and
  // the whole image. Each early stop and the full pass are thereby run against the bound.
  for (std::size_t keep :
       {std::size_t{0}, std::size_t{1023}, std::size_t{1024}, std::size_t{2048},
        p.main.size() - 1, p.main.size()}) {
    SCOPED_TRACE(keep);
    std::string image = p.main.substr(0, keep);
    source s = {&image, static_cast<std::uint32_t>(image.size()), false};
    // The verdict is ignored: only whether a read went past the given size matters.
    fwpack_check_image(read, &s, s.size, nullptr);
    EXPECT_FALSE(s.overread);
  }
}

}  // namespace
}  // namespace fwpack_test
