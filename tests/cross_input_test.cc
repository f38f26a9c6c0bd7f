// ELF, Intel HEX and S-record inputs made by a real cross toolchain: each
// packs to exactly the image of the raw binary that objcopy and srec_cat
// make of the same firmware (gaps filled with 0xFF).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// Runs a shell command in dir; true when it exits 0.
bool shell(const fs::path& dir, const std::string& command) {
  std::string line = "cd '" + dir.string() + "' && " + command;
  return std::system(line.c_str()) == 0;
}

bool have_cross_tools() {
  return !on_windows() &&
         std::system(
             "command -v arm-none-eabi-gcc >/dev/null 2>&1 && "
             "command -v arm-none-eabi-objcopy >/dev/null 2>&1 && "
             "command -v srec_cat >/dev/null 2>&1") == 0;
}

// A bare-metal Cortex-M4 firmware: a vector table and code in flash at
// 0x08004000, initialised data stored in flash behind them and run from
// RAM, zeroed data in RAM only, and a configuration block 8 KiB further on,
// so that the firmware has a gap.
const char firmware_source[] = R"(
int counter = 42;
const char message[] = "hello firmware";
int zeroed[64];
__attribute__((section(".config"))) const unsigned config[4] = {1, 2, 3, 4};
void reset_handler(void) { counter += message[0] + zeroed[3] + config[1]; for (;;) {} }
__attribute__((section(".vectors"))) void (*const vectors[])(void) =
    {(void (*)(void))0x20001000, reset_handler};
)";

const char linker_script[] = R"(
MEMORY { FLASH (rx) : ORIGIN = 0x08004000, LENGTH = 256K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  .data : { *(.data*) . = ALIGN(4); } > RAM AT > FLASH
  .bss : { *(.bss*) *(COMMON) } > RAM
  .config 0x08006000 : { KEEP(*(.config)) } > FLASH
}
)";

TEST(CrossInputs, ElfHexAndSRecordPackAsTheirRawBinary) {
  if (!have_cross_tools())
    GTEST_SKIP() << "arm-none-eabi-gcc, arm-none-eabi-objcopy or srec_cat is "
                    "missing (tools/install_test_deps.sh installs them)";
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  scratch_dir dir;
  write_file(dir / "app.c", firmware_source);
  write_file(dir / "app.ld", linker_script);
  ASSERT_TRUE(shell(dir.path(),
                    "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -nostdlib "
                    "-T app.ld app.c -o app.elf"));
  ASSERT_TRUE(
      shell(dir.path(),
            "arm-none-eabi-objcopy -O binary --gap-fill 0xff app.elf "
            "objcopy.bin && arm-none-eabi-objcopy -O ihex app.elf "
            "app.hex && arm-none-eabi-objcopy -O srec app.elf app.srec"));
  // The same firmware as srec_cat sees it, and its records out of order.
  ASSERT_TRUE(shell(dir.path(),
                    "srec_cat '(' app.srec -fill 0xFF -over app.srec ')' "
                    "-offset -0x08004000 -o srec_cat.bin -binary"));
  ASSERT_TRUE(shell(dir.path(),
                    "(head -n 1 app.hex; sed -n '2,$p' app.hex | grep -v "
                    "':00000001FF' | tac; echo ':00000001FF') > shuffled.hex"));
  std::string raw = read_file(dir / "objcopy.bin");
  ASSERT_TRUE(read_file(dir / "srec_cat.bin") == raw)
      << "objcopy and srec_cat disagree";
  ASSERT_GT(raw.size(), 8192u) << "the firmware has its gap";
  struct {
    const char* format;
    const char* file;
  } inputs[] = {{"bin", "objcopy.bin"},
                {"elf", "app.elf"},
                {"ihex", "app.hex"},
                {"ihex", "shuffled.hex"},
                {"srec", "app.srec"}};
  std::string reference_output, reference_image;
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.file);
    std::vector<std::string> args =
        mode4_args("2", in.file, "out.bin", run_values{});
    args.insert(args.begin(), std::string("--input-format=") + in.format);
    run_result r = spawn_fwpack(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    std::string image = read_file(dir / "out.bin");
    if (reference_image.empty()) {
      reference_output = r.output;
      reference_image = image;
      continue;
    }
    EXPECT_EQ(r.output, reference_output);
    EXPECT_TRUE(image == reference_image) << "the image differs";
  }
}

TEST(CrossInputs, ARamSectionInTheFlashImageIsRefused) {
  if (!have_cross_tools())
    GTEST_SKIP() << "arm-none-eabi-gcc, arm-none-eabi-objcopy or srec_cat is "
                    "missing (tools/install_test_deps.sh installs them)";
  scratch_dir dir;
  write_file(dir / "app.c", firmware_source);
  // The initialised data placed in RAM alone: its bytes load at 0x20000000.
  std::string script = linker_script;
  script.replace(script.find("> RAM AT > FLASH"), 16, "> RAM");
  write_file(dir / "app.ld", script);
  ASSERT_TRUE(shell(dir.path(),
                    "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -nostdlib "
                    "-T app.ld app.c -o app.elf"));
  std::vector<std::string> args = mode4_args("2", "app.elf", "out.bin");
  args.insert(args.begin(), "--input-format=elf");
  run_result r = spawn_fwpack(dir.path(), args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line + "app.elf format error\r\n");
  EXPECT_NE(r.errors.find("and 0x20000000.."), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("16 MiB or more"), std::string::npos) << r.errors;
  // A start address that is not the firmware's lowest.
  args = mode4_args("2", "app.srec", "out.bin");
  ASSERT_TRUE(shell(dir.path(),
                    "arm-none-eabi-objcopy -O srec -j .text app.elf app.srec"));
  args.insert(args.begin(), "--input-format=srec");
  args[8] = "0x08000000";
  r = spawn_fwpack(dir.path(), args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line + "0x08000000 start_addr error\r\n");
  EXPECT_EQ(
      list_dir(dir.path()),
      (std::vector<std::string>{"app.c", "app.elf", "app.ld", "app.srec"}));
}

}  // namespace
}  // namespace fwpack_test
