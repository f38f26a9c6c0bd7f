// The firmware of ELF, Intel HEX and S-record files against what objcopy
// and srec_cat make of the same files: records out of address order,
// records that overlap, lines across every boundary of the reading piece,
// and an ELF file for each way a linker places sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "input/firmware_file.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

using fwpack::firmware_format;

// Runs a shell command in dir; true when it exits 0.
bool shell(const fs::path& dir, const std::string& command) {
  std::string line = "cd '" + dir.string() + "' && " + command;
  return std::system(line.c_str()) == 0;
}

bool have(const char* tools) {
  return !on_windows() &&
         std::system(("for t in " + std::string(tools) +
                      "; do command -v $t >/dev/null 2>&1 || exit 1; done")
                         .c_str()) == 0;
}

#define SKIP_WITHOUT(tools)                                         \
  if (!have(tools))                                                 \
  GTEST_SKIP() << tools                                             \
               << ": missing (tools/install_test_deps.sh installs " \
                  "them), or not on Linux"

std::string hex2(unsigned v) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", v & 0xFFu);
  return s;
}

// One Intel HEX record with its checksum, without its line end.
std::string ihex(unsigned type, unsigned address,
                 const std::vector<unsigned>& data) {
  std::vector<unsigned> rec = {static_cast<unsigned>(data.size()),
                               (address >> 8) & 0xFFu, address & 0xFFu, type};
  rec.insert(rec.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  for (unsigned b : rec) {
    sum += b;
    line += hex2(b);
  }
  return line + hex2(0x100u - (sum & 0xFFu));
}

// An S3 record with its checksum, without its line end.
std::string s3(std::uint32_t address, const std::vector<unsigned>& data) {
  std::vector<unsigned> rec = {static_cast<unsigned>(data.size() + 5),
                               address >> 24, (address >> 16) & 0xFFu,
                               (address >> 8) & 0xFFu, address & 0xFFu};
  rec.insert(rec.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = "S3";
  for (unsigned b : rec) {
    sum += b;
    line += hex2(b);
  }
  return line + hex2(~sum);
}

std::vector<unsigned> some_bytes(std::mt19937& random, std::size_t n) {
  std::vector<unsigned> data(n);
  for (auto& b : data) b = random() & 0xFFu;
  return data;
}

// The firmware the reader makes of the file at path, in pieces of
// piece_size bytes.
std::string firmware_of(const fs::path& path, firmware_format format,
                        std::size_t piece_size = 0, std::uint8_t fill = 0xFF,
                        std::uint64_t* base = nullptr) {
  fwpack::firmware_result r =
      fwpack::read_firmware_file(path.string().c_str(), format,
                                 {fill, fwpack::largest_firmware, piece_size});
  EXPECT_TRUE(r.ok) << path << ": " << r.reason;
  if (base != nullptr) *base = r.image.base;
  return std::string(r.image.data.begin(), r.image.data.end());
}

// A HEX and an S-record file of the same firmware: a vector table at
// 0x08000000, code behind it, a block 3 KiB further on, records of every
// length from 1 to 32 bytes, with the records in the order given.
struct two_files {
  std::vector<std::string> hex, srec;  // lines
};

two_files firmware_files(unsigned seed, bool shuffle, bool overlaps) {
  std::mt19937 random(seed);
  struct record {
    std::uint32_t address;
    std::vector<unsigned> data;
  };
  std::vector<record> records;
  std::uint32_t at = 0x08000000;
  for (int i = 0; i < 120; ++i) {
    std::size_t n = 1 + random() % 32;
    records.push_back({at, some_bytes(random, n)});
    at += static_cast<std::uint32_t>(n);
    if (i == 60) at += 3 * 1024;
  }
  if (overlaps) {
    // The same bytes again, over records before them.
    for (int i = 0; i < 20; ++i) {
      const record& r = records[random() % records.size()];
      std::size_t from = random() % r.data.size();
      records.push_back(
          {r.address + static_cast<std::uint32_t>(from),
           {r.data.begin() + static_cast<long>(from), r.data.end()}});
    }
  }
  if (shuffle) std::shuffle(records.begin(), records.end(), random);
  two_files f;
  for (const record& r : records) {
    f.hex.push_back(ihex(4, 0, {r.address >> 24, (r.address >> 16) & 0xFFu}));
    f.hex.push_back(ihex(0, r.address & 0xFFFFu, r.data));
    f.srec.push_back(s3(r.address, r.data));
  }
  f.hex.push_back(":00000001FF");
  f.srec.push_back("S70508000000F2");
  return f;
}

std::string joined(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

TEST(ConvertedInputs,
     RecordsOutOfOrderAndOverlappingAsObjcopyAndSrecCatReadThem) {
  SKIP_WITHOUT("arm-none-eabi-objcopy srec_cat");
  scratch_dir dir;
  struct {
    const char* reason;
    bool shuffle, overlaps;
  } cases[] = {{"in address order", false, false},
               {"out of address order", true, false},
               {"overlapping with the same bytes, in order", false, true},
               {"overlapping with the same bytes, out of order", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    two_files f = firmware_files(7, c.shuffle, c.overlaps);
    write_file(dir / "in.hex", joined(f.hex, "\r\n"));
    write_file(dir / "in.srec", joined(f.srec, "\n"));
    ASSERT_TRUE(shell(dir.path(),
                      "srec_cat -redundant-bytes=ignore '(' in.hex -Intel "
                      "-fill 0xFF -over in.hex -Intel ')' -offset -0x08000000 "
                      "-o srec_cat.bin -binary 2>/dev/null"));
    std::string reference = read_file(dir / "srec_cat.bin");
    if (!c.overlaps) {
      // objcopy does not take overlapping records.
      ASSERT_TRUE(shell(dir.path(),
                        "arm-none-eabi-objcopy -I ihex -O binary --gap-fill "
                        "0xff in.hex objcopy.bin"));
      ASSERT_TRUE(read_file(dir / "objcopy.bin") == reference);
    }
    std::uint64_t base = 0;
    EXPECT_TRUE(firmware_of(dir / "in.hex", firmware_format::ihex, 0, 0xFF,
                            &base) == reference);
    EXPECT_EQ(base, 0x08000000u);
    EXPECT_TRUE(firmware_of(dir / "in.srec", firmware_format::srec) ==
                reference);
  }
}

TEST(ConvertedInputs, ContradictoryOverlapsAreRefusedAsSrecCatRefusesThem) {
  SKIP_WITHOUT("srec_cat");
  scratch_dir dir;
  for (bool in_order : {true, false}) {
    SCOPED_TRACE(in_order ? "the later record after" : "the later one first");
    std::vector<std::string> lines = {ihex(4, 0, {0x08, 0}),
                                      ihex(0, 0x10, {1, 2, 3, 4}),
                                      ihex(0, 0x12, {3, 9})};
    if (!in_order) std::swap(lines[1], lines[2]);
    lines.push_back(":00000001FF");
    write_file(dir / "in.hex", joined(lines, "\n"));
    EXPECT_FALSE(shell(dir.path(),
                       "srec_cat in.hex -Intel -o out.bin -binary "
                       "2>/dev/null"));
    fwpack::firmware_result r = fwpack::read_firmware_file(
        (dir / "in.hex").string().c_str(), firmware_format::ihex, 0xFF);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(std::string(r.reason),
              in_order ? "line 3: the byte at 0x08000013 is 0x09, and other "
                         "data puts 0x04 there"
                       : "line 3: the byte at 0x08000013 is 0x04, and other "
                         "data puts 0x09 there");
  }
}

TEST(ConvertedInputs, LinesAcrossEveryBoundaryOfTheReadingPiece) {
  SKIP_WITHOUT("arm-none-eabi-objcopy");
  scratch_dir dir;
  const two_files clean = firmware_files(11, false, false);
  // Blank lines, trailing blanks and a line longer than a record's longest
  // (blanks behind a record), so that every kind of line meets a boundary:
  // none of them changes the firmware.
  two_files f = clean;
  f.hex.insert(f.hex.begin() + 3, "");
  f.hex[5] += "  \t";
  f.hex[7] += std::string(1500, ' ');
  f.srec[4] += std::string(1500, '\t');
  for (bool hex : {true, false}) {
    SCOPED_TRACE(hex ? "Intel HEX" : "S-record");
    const char* name = hex ? "in.hex" : "in.srec";
    const char* end = hex ? "\r\n" : "\n";
    write_file(dir / "clean", joined(hex ? clean.hex : clean.srec, end));
    write_file(dir / name, joined(hex ? f.hex : f.srec, end));
    ASSERT_TRUE(shell(dir.path(), std::string("arm-none-eabi-objcopy -I ") +
                                      (hex ? "ihex" : "srec") +
                                      " -O binary --gap-fill 0xff clean "
                                      "objcopy.bin"));
    const std::string reference = read_file(dir / "objcopy.bin");
    const std::size_t text = read_file(dir / name).size();
    ASSERT_GT(text, 4096u);
    // Every piece size up to a little more than the longest record's line:
    // every line is cut at each of its bytes by one of them.
    for (std::size_t piece = 1; piece <= 80; ++piece) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
      EXPECT_TRUE(
          firmware_of(dir / name,
                      hex ? firmware_format::ihex : firmware_format::srec,
                      piece) == reference);
      if (HasFailure()) return;
    }
  }
}

// A bare-metal Cortex-M firmware whose linker script places its sections
// in each way the table below names.
const char elf_source[] = R"(
int counter = 42;
const char message[] = "hello firmware";
int zeroed[64];
__attribute__((section(".config"))) const unsigned config[4] = {1, 2, 3, 4};
__attribute__((section(".scratch"))) unsigned scratch[16];
void reset_handler(void) {
  counter += message[0] + zeroed[3] + config[1] + (int)scratch[2];
  for (;;) {}
}
__attribute__((section(".vectors"))) void (*const vectors[])(void) =
    {(void (*)(void))0x20001000, reset_handler};
)";

const char memory[] = R"(
MEMORY { FLASH (rx) : ORIGIN = 0x08004000, LENGTH = 256K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
)";

TEST(ConvertedInputs, ElfSectionsAsObjcopyPlacesThem) {
  SKIP_WITHOUT("arm-none-eabi-gcc arm-none-eabi-objcopy");
  struct {
    const char* reason;
    std::string sections;  // the linker script's SECTIONS
    std::uint64_t base;
  } cases[] = {
      {"an alignment gap inside one loadable segment",
       R"(.text : { KEEP(*(.vectors)) *(.text*) } > FLASH
          .rodata : ALIGN(256) { *(.rodata*) } > FLASH
          .data : { *(.data*) } > RAM AT > FLASH
          .bss : { *(.bss*) *(COMMON) } > RAM
          .scratch (NOLOAD) : { *(.scratch) } > RAM
          .config : { KEEP(*(.config)) } > FLASH)",
       0x08004000},
      {"several loadable segments, one far from the others",
       R"(.text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
          .data : { *(.data*) } > RAM AT > FLASH
          .bss : { *(.bss*) *(COMMON) } > RAM
          .scratch (NOLOAD) : { *(.scratch) } > RAM
          .config 0x08020000 : { KEEP(*(.config)) } > FLASH)",
       0x08004000},
      {".data run from RAM, loaded after the code",
       R"(.text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(8); } > FLASH
          .data : ALIGN(16) { *(.data*) . = ALIGN(16); } > RAM AT > FLASH
          .config : { KEEP(*(.config)) } > FLASH
          .bss : { *(.bss*) *(COMMON) } > RAM
          .scratch (NOLOAD) : { *(.scratch) } > RAM)",
       0x08004000},
      {"a NOLOAD section and .bss between loaded ones",
       R"(.text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
          .scratch (NOLOAD) : { *(.scratch) } > FLASH
          .config : { KEEP(*(.config)) } > FLASH
          .data : { *(.data*) } > RAM AT > FLASH
          .bss : { *(.bss*) *(COMMON) } > RAM)",
       0x08004000},
      {"the code above its vector table's segment",
       R"(.config 0x08003000 : { KEEP(*(.config)) }
          .text 0x08004000 : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
          .data : { *(.data*) } > RAM AT > FLASH
          .bss : { *(.bss*) *(COMMON) } > RAM
          .scratch (NOLOAD) : { *(.scratch) } > RAM)",
       0x08003000},
  };
  scratch_dir dir;
  write_file(dir / "app.c", elf_source);
  ASSERT_TRUE(shell(dir.path(),
                    "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -c app.c "
                    "-o app.o"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    write_file(dir / "app.ld",
               std::string(memory) + "SECTIONS {\n" + c.sections + "\n}\n");
    ASSERT_TRUE(shell(dir.path(),
                      "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostdlib "
                      "-T app.ld app.o -o app.elf"));
    for (unsigned fill : {0xFFu, 0x00u, 0xA5u}) {
      SCOPED_TRACE("gap fill " + std::to_string(fill));
      ASSERT_TRUE(shell(dir.path(),
                        "arm-none-eabi-objcopy -O binary "
                        "--gap-fill " +
                            std::to_string(fill) + " app.elf objcopy.bin"));
      std::uint64_t base = 0;
      std::string got = firmware_of(dir / "app.elf", firmware_format::elf, 0,
                                    static_cast<std::uint8_t>(fill), &base);
      EXPECT_TRUE(got == read_file(dir / "objcopy.bin"))
          << got.size() << " bytes, objcopy "
          << read_file(dir / "objcopy.bin").size();
      EXPECT_EQ(base, c.base);
    }
  }
}

TEST(ConvertedInputs, RelocatableObjectsAreReadAsTheirSectionsStand) {
  SKIP_WITHOUT("arm-none-eabi-gcc arm-none-eabi-objcopy");
  scratch_dir dir;
  // A raw binary made an object, as a build puts a blob into an ELF file,
  // at a flash address: objcopy's bytes, from that address.
  write_file(dir / "blob.bin", sample_bytes(3000, 5));
  ASSERT_TRUE(shell(dir.path(),
                    "arm-none-eabi-objcopy -I binary -O elf32-littlearm "
                    "--change-addresses 0x08004000 blob.bin blob.o && "
                    "arm-none-eabi-objcopy -O binary --gap-fill 0xff blob.o "
                    "objcopy.bin"));
  std::uint64_t base = 0;
  EXPECT_TRUE(firmware_of(dir / "blob.o", firmware_format::elf, 0, 0xFF,
                          &base) == read_file(dir / "objcopy.bin"));
  EXPECT_TRUE(read_file(dir / "objcopy.bin") == sample_bytes(3000, 5));
  EXPECT_EQ(base, 0x08004000u);
  // A compiler's object holds its code, data and constants all at address
  // 0, over each other: objcopy writes one over the other; the reader
  // refuses, naming where they differ.
  write_file(dir / "app.c", elf_source);
  ASSERT_TRUE(shell(dir.path(),
                    "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -c app.c "
                    "-o app.o"));
  fwpack::firmware_result r = fwpack::read_firmware_file(
      (dir / "app.o").string().c_str(), firmware_format::elf, 0xFF);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(std::string(r.reason).rfind("section .", 0), 0u) << r.reason;
  EXPECT_NE(std::string(r.reason).find(": the byte at 0x0000000"),
            std::string::npos)
      << r.reason;
}

}  // namespace
}  // namespace fwpack_test
