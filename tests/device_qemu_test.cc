// The image checker on a device: cross-compiled for Cortex-M4 (Thumb-2,
// -Os) in each CRC form and run under QEMU on an emulated board, over images
// the packer wrote and damaged ones loaded into the emulated memory. Each
// verdict must be the one the host gives (and fwpack-inspect gives: the
// unit label proves that).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device/fwpack_image.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

struct image_case {
  std::string name, bytes;
};

std::vector<image_case> image_set() {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  std::vector<image_case> images;
  for (int protocol = 0; protocol <= 3; ++protocol) {
    scratch_dir dir;
    write_file(dir / "in.bin", sample_bytes(3000, 9));
    write_file(dir / "safe.bin", sample_bytes(1013, 8));
    std::vector<std::string> args =
        mode4_args(std::to_string(protocol), "in.bin", "out.bin");
    args.push_back("safe.bin");
    run_result r = run_in_process(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string main = read_file(dir / "out.bin");
    std::string safety = read_file(dir / "BOARD_SAFETY.bin");
    std::string v = std::to_string(protocol);
    images.push_back({"main v" + v, main});
    images.push_back({"safety v" + v, safety});
    std::string flipped = main;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    images.push_back({"flipped payload v" + v, flipped});
    std::string crc = main;
    crc[crc.size() - 1024 + 6] =
        static_cast<char>(crc[crc.size() - 1024 + 6] ^ 1);
    images.push_back({"flipped crc v" + v, crc});
    std::string fill = safety;
    fill[fill.size() - 1] = 1;
    images.push_back({"wrong fill v" + v, fill});
  }
  images.push_back({"short", std::string(1000, '\xFF')});
  std::string raw = sample_bytes(4000, 3);
  images.push_back({"raw firmware", raw});
  return images;
}

TEST(DeviceOnCortexM, VerdictsUnderQemuAreTheHosts) {
  if (on_windows() || !have("arm-none-eabi-gcc") || !have("qemu-system-arm"))
    GTEST_SKIP() << "arm-none-eabi-gcc or qemu-system-arm is missing "
                    "(tools/install_test_deps.sh installs them)";
  scratch_dir dir;
  const std::vector<image_case> images = image_set();
  const std::uint32_t manifest_at = 0x00100000, first_image_at = 0x00200000;
  std::string manifest = le32(static_cast<std::uint32_t>(images.size()));
  std::string loaders;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t at =
        first_image_at + static_cast<std::uint32_t>(i) * 0x4000;
    const std::string& b = images[i].bytes;
    fwpack_result r = fwpack_check_image_in_memory(
        reinterpret_cast<const std::uint8_t*>(b.data()),
        static_cast<std::uint32_t>(b.size()), nullptr);
    expected.push_back(fwpack_result_name(r));
    manifest += le32(at) + le32(static_cast<std::uint32_t>(b.size())) +
                le32(static_cast<std::uint32_t>(r));
    std::string file = "image" + std::to_string(i) + ".bin";
    write_file(dir / file, b);
    loaders += " -device loader,file=" + file + ",addr=" + std::to_string(at);
  }
  write_file(dir / "manifest.bin", manifest);
  const std::string source = FWPACK_SOURCE_DIR;
  for (const char* table : {"0", "16", "256"}) {
    SCOPED_TRACE(std::string("FWPACK_CRC_TABLE=") + table);
    std::string build =
        "cd '" + dir.path().string() +
        "' && arm-none-eabi-gcc -std=c99 -mcpu=cortex-m4 -mthumb -Os "
        "-ffreestanding -nostdlib -Wall -Wextra -Werror -DFWPACK_CRC_TABLE=" +
        table + " -I'" + source + "' -T '" + source +
        "/tests/device/board.ld' '" + source +
        "/tests/device/device_main.c' '" + source +
        "/device/fwpack_image.c' -o checker.elf";
    ASSERT_EQ(std::system(build.c_str()), 0);
    std::string run =
        "cd '" + dir.path().string() +
        "' && timeout 60 qemu-system-arm -M mps2-an386 -cpu cortex-m4 "
        "-nographic -monitor none -serial none -semihosting-config "
        "enable=on,target=native -icount shift=0 -kernel checker.elf "
        "-device loader,file=manifest.bin,addr=" +
        std::to_string(manifest_at) + loaders + " > verdicts.txt 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0);
    std::string out = read_file(dir / "verdicts.txt");
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(images[i].name);
      EXPECT_NE(
          out.find("image " + std::to_string(i) + ": " + expected[i] + "\n"),
          std::string::npos)
          << out;
    }
    EXPECT_NE(out.find("mismatches 0\n"), std::string::npos) << out;
  }
  // The set holds sound images and every kind of damage it made.
  EXPECT_NE(std::find(expected.begin(), expected.end(), "ok"), expected.end());
  for (const char* damage : {"crc32", "fill", "not_an_image"})
    EXPECT_NE(std::find(expected.begin(), expected.end(), damage),
              expected.end())
        << damage;
}

}  // namespace
}  // namespace fwpack_test
