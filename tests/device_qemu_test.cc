// The image checker on a device: cross-compiled for Cortex-M4 (Thumb-2,
// -Os) through fwpack::device in each CRC form and run under QEMU on an
// emulated board, over images the packer wrote and damaged ones loaded into
// the emulated memory. Each verdict, and the board check's on each sound
// image, must be the one the host gives (and fwpack-inspect gives: the unit
// label proves that).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device/fwpack_image.h"
#include "tests/device/board_expectation.h"
#include "tests/device_support.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

struct image_case {
  std::string name, bytes;
};

std::vector<image_case> image_set() {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  std::vector<image_case> images;
  std::string main_v2;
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
    if (protocol == 2) main_v2 = main;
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
  // Sound images that are not for the board: no checksum covers the
  // header's numbers and texts; the board check sees them.
  std::string main = main_v2;
  auto header = [&main](std::size_t offset) -> char& {
    return main[main.size() - 1024 + offset];
  };
  header(FWPACK_OFF_START_ADDR + 3) ^= 0x10;
  images.push_back({"start_addr flipped", main});
  header(FWPACK_OFF_START_ADDR + 3) ^= 0x10;
  header(FWPACK_OFF_CHIP_NAME) = 'X';
  images.push_back({"another chip", main});
  header(FWPACK_OFF_CHIP_NAME) = 'C';
  header(FWPACK_OFF_FILE_TYPE) = 1;
  images.push_back({"another file type", main});
  images.push_back({"short", std::string(1000, '\xFF')});
  std::string raw = sample_bytes(4000, 3);
  images.push_back({"raw firmware", raw});
  return images;
}

TEST(DeviceOnCortexM, VerdictsUnderQemuAreTheHosts) {
  REQUIRE_BOARD_TOOLS();
  scratch_dir dir;
  const std::vector<image_case> images = image_set();
  const std::uint32_t manifest_at = 0x00100000, first_image_at = 0x00200000;
  std::string manifest = le32(static_cast<std::uint32_t>(images.size()));
  std::string loaders = qemu_loader("manifest.bin", manifest_at);
  std::vector<std::string> names, expected;
  const fwpack_board board = FWPACK_TEST_BOARD;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t at =
        first_image_at + static_cast<std::uint32_t>(i) * 0x4000;
    const std::string& b = images[i].bytes;
    fwpack_image_info info = {};
    fwpack_result r = fwpack_check_image_in_memory(
        reinterpret_cast<const std::uint8_t*>(b.data()),
        static_cast<std::uint32_t>(b.size()), &info);
    fwpack_board_result board_result =
        r == FWPACK_OK ? fwpack_check_board(&info.header, &board)
                       : FWPACK_BOARD_OK;
    names.push_back(images[i].name);
    expected.push_back(
        std::string(fwpack_result_name(r)) + " " +
        (r == FWPACK_OK ? fwpack_board_result_name(board_result) : "-"));
    manifest += le32(at) + le32(static_cast<std::uint32_t>(b.size())) +
                le32(static_cast<std::uint32_t>(r)) +
                le32(static_cast<std::uint32_t>(board_result));
    std::string file = "image" + std::to_string(i) + ".bin";
    write_file(dir / file, b);
    loaders += qemu_loader(file, at);
  }
  write_file(dir / "manifest.bin", manifest);
  // The program on the board, built as a bootloader is: through
  // fwpack::device from this build's package, with a toolchain file that
  // looks for packages in the target's root alone.
  const std::string source = FWPACK_SOURCE_DIR;
  const std::string cmake = FWPACK_CMAKE_COMMAND;
  const std::string build =
      "cd '" + dir.path().string() + "' && timeout 300 '" + cmake + "' -S '" +
      source + "/tests/device' -B build '-DCMAKE_TOOLCHAIN_FILE=" + source +
      "/tests/device/arm-none-eabi.cmake' '-Dfwpack_DIR=" + FWPACK_BINARY_DIR +
      "' > build.txt 2>&1 && timeout 300 '" + cmake +
      "' --build build -j2 >> build.txt 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << read_file(dir / "build.txt");
  for (const char* table : {"0", "16", "256"}) {
    SCOPED_TRACE(std::string("FWPACK_CRC_TABLE=") + table);
    expect_board_verdicts(
        run_on_board(dir.path(), std::string("build/checker_") + table + ".elf",
                     loaders, 60),
        names, expected);
  }
  // The set holds sound images for the board, every kind of damage it
  // made, and sound images for another board.
  for (const char* verdict : {"ok ok", "crc32 -", "fill -", "not_an_image -",
                              "ok start_addr", "ok chip_name", "ok file_type"})
    EXPECT_NE(std::find(expected.begin(), expected.end(), verdict),
              expected.end())
        << verdict;
}

}  // namespace
}  // namespace fwpack_test
