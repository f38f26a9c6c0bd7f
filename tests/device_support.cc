/*
 * Shell-level helpers for the board tests: tool detection through the POSIX `command -v`, QEMU
 * option strings, one QEMU run whose output is captured in the run folder, and a search of that
 * output for the program's verdict lines. run_on_board's returned text is what
 * expect_board_verdicts searches.
 */
#include "tests/device_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fwpack_test {
namespace {

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

}  // namespace

bool board_tools_available() {
  // The Windows check comes first, so the shell probes never run there.
  return !on_windows() && have("arm-none-eabi-gcc") && have("qemu-system-arm");
}

std::string qemu_loader(const std::string& file, std::uint32_t address) {
  // The address is written in decimal; 0x08004000 gives addr=134234112.
  return " -device loader,file=" + file + ",addr=" + std::to_string(address);
}

std::string run_on_board(const fs::path& dir, const std::string& kernel,
                         const std::string& loaders, int timeout_seconds) {
  const std::string run =
      "cd '" + dir.string() + "' && timeout " +
      std::to_string(timeout_seconds) +
      " qemu-system-arm -M mps2-an386 -cpu cortex-m4 "
      "-nographic -monitor none -serial none -semihosting-config "
      "enable=on,target=native -icount shift=0 -kernel " +
      kernel + loaders + " > verdicts.txt 2>&1";
  // A timeout or a QEMU failure gives a nonzero status, but the output is still read and returned.
  const int status = std::system(run.c_str());
  const std::string out = read_file(dir / "verdicts.txt");
  EXPECT_EQ(status, 0) << out;
  return out;
}

void expect_board_verdicts(const std::string& out,
                           const std::vector<std::string>& names,
                           const std::vector<std::string>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Each expected line includes its newline, so an expected verdict cannot match a longer one
    // that begins with it.
    EXPECT_NE(
        out.find("image " + std::to_string(i) + ": " + expected[i] + "\n"),
        std::string::npos)
        << out;
  }
  // Also requires the program's own count of mismatches to be zero.
  EXPECT_NE(out.find("mismatches 0\n"), std::string::npos) << out;
}

}  // namespace fwpack_test
