// What the tests that run a program on an emulated Cortex-M4 share: the
// tools they need and QEMU's run of the program over the files it loads
// into the board's memory (the manifest's words are e2e_support's le32()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fwpack_test {

// True where the board's programs can be built and run: not on Windows,
// with arm-none-eabi-gcc and qemu-system-arm on the PATH.
bool board_tools_available();

#define REQUIRE_BOARD_TOOLS()                                        \
  if (!board_tools_available())                                      \
  GTEST_SKIP() << "arm-none-eabi-gcc or qemu-system-arm is missing " \
                  "(tools/install_test_deps.sh installs them)"

// QEMU's option that loads file (in the run's folder) at address.
std::string qemu_loader(const std::string& file, std::uint32_t address);

// Runs the program kernel (an ELF file, relative to dir) on the emulated
// board in dir with the loaders (qemu_loader()), for at most the given
// seconds, and gives what it printed; QEMU must exit with 0, the status
// the program gave. The output is left in dir/verdicts.txt.
std::string run_on_board(const fs::path& dir, const std::string& kernel,
                         const std::string& loaders, int timeout_seconds);

// The program's lines "image N: VERDICT" for each image, with its expected
// verdict, and "mismatches 0": names[i] and expected[i] are image i's.
void expect_board_verdicts(const std::string& out,
                           const std::vector<std::string>& names,
                           const std::vector<std::string>& expected);

}  // namespace fwpack_test
