// The real fwpack executable, started as a shell or a build system starts it:
// the exit status it hands back, what it prints on both streams, and what it
// leaves in its folder. The Windows build runs these under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// Returns n - 1 arguments, so that together with the program name the argument vector has n
// entries. The first argument is the mode, the second is the protocol "0" and the rest are "x".
// For example, entries(10, "3") gives "3", "0" and seven "x", which is 9 arguments where mode 3
// needs 11.
std::vector<std::string> entries(std::size_t n, const std::string& mode) {
  std::vector<std::string> args(n - 1, "x");
  if (!args.empty()) args[0] = mode;
  if (args.size() > 1) args[1] = "0";
  return args;
}

// Each case gives the arguments, the line expected after the version line on standard output, the
// reason line on standard error and a trace label. The cases show the order of the checks. With 8
// arguments, the mode is never read. The protocol version is checked before the mode. Numbers keep
// their low 8 bits, so "-1" is 255 and "0x103" (259) counts as mode 3.
TEST(CommandLine, RefusalsPrintTheirLineAndStopWithMinusOne) {
  struct {
    std::vector<std::string> args;
    std::string line;
    std::string why;  // the reason line on standard error
    const char* reason;
  } cases[] = {
      {{},
       gbk_mode_wrong,
       "0 arguments were given; tool mode 3 needs 11 and tool mode 4 needs 12",
       "no arguments: the mode is never read"},
      {entries(9, "3"), gbk_mode_wrong,
       "8 arguments were given; tool mode 3 needs 11 and tool mode 4 needs 12",
       "9 entries: the mode is not read"},
      {entries(10, "3"), gbk_argument_count,
       "tool mode 3 needs 11 arguments; 9 were given",
       "mode 3 needs 12 entries"},
      {entries(11, "3"), gbk_argument_count,
       "tool mode 3 needs 11 arguments; 10 were given",
       "mode 3 needs 12 entries"},
      {entries(12, "4"), gbk_argument_count,
       "tool mode 4 needs 12 arguments; 11 were given",
       "mode 4 needs 13 entries"},
      {entries(10, "1"), gbk_mode_unsupported,
       "tool mode 1 is not supported; use 3 or 4",
       "mode 1 is known and refused"},
      {entries(13, "2"), gbk_mode_unsupported,
       "tool mode 2 is not supported; use 3 or 4",
       "mode 2 is known and refused"},
      {entries(13, "0"), gbk_mode_wrong, "tool mode 0 is not 3 or 4", "mode 0"},
      {entries(13, "5"), gbk_mode_wrong, "tool mode 5 is not 3 or 4", "mode 5"},
      {entries(11, "0x103"), gbk_argument_count,
       "tool mode 3 needs 11 arguments; 10 were given", "0x103 is 259, mode 3"},
      {{"7", "9", "a", "b", "c", "d", "e", "f", "g"},
       gbk_protocol_refused,
       "protocol version 9 is not one of 0 to 3",
       "the protocol version is judged before the mode"},
      {{"4", "-1", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
       gbk_protocol_refused,
       "protocol version 255 is not one of 0 to 3",
       "-1 is 255"},
      {{"4", "4", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
       gbk_protocol_refused,
       "protocol version 4 is not one of 0 to 3",
       "4 is above 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    run_result r = spawn_fwpack(dir.path(), c.args);
    // The process hands back -1 as an 8-bit exit status, which is 255.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, version_line + c.line);
    const std::string why = "fwpack: " + c.why + "\n";
    // Standard error must start with exactly the prefixed reason line; rfind(..., 0) == 0 then
    // checks that the usage text follows it directly.
    EXPECT_EQ(r.errors.substr(0, why.size()), why);
    EXPECT_EQ(r.errors.substr(why.size()).rfind("usage: fwpack", 0), 0u)
        << r.errors;
    // A refusal creates nothing in the working folder.
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
}

TEST(PackE2e, PackedImageExitsZeroAndReadsBack) {
  for (int protocol : {0, 1, 2, 3}) {
    SCOPED_TRACE(protocol);
    scratch_dir dir;
    std::string data = sample_bytes(3000, 4);
    std::string safety = sample_bytes(1500, 5);
    write_file(dir / "in.bin", data);
    write_file(dir / "safe.bin", safety);
    std::vector<std::string> args =
        mode4_args(std::to_string(protocol), "in.bin", "out.bin");
    // Appending the safety input path after the standard arguments is what makes the run also
    // write BOARD_SAFETY.bin.
    args.push_back("safe.bin");
    run_result r = spawn_fwpack(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, standard_warnings);
    EXPECT_EQ(r.output.rfind(version_line, 0), 0u);
    // The listing is compared as an ordered vector, so list_dir must give the names in this order.
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"BOARD_SAFETY.bin", "in.bin", "out.bin",
                                        "safe.bin"}));
    expect_reads_back(dir.path(), "out.bin", data);
    expect_reads_back(dir.path(), "BOARD_SAFETY.bin", safety);
  }
}

// An output path that is a directory makes the run fail when it opens the output. It exits 255,
// and only the input and the directory remain, with no scratch or partial output file.
TEST(PackE2e, FailedRunExitsMinusOneAndLeavesNothing) {
  scratch_dir dir;
  write_file(dir / "in.bin", sample_bytes(3000));
  ASSERT_TRUE(place_obstacle(dir / "outdir", obstacle::directory));
  run_result r = spawn_fwpack(dir.path(), mode4_args("2", "in.bin", "outdir"));
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.output.find("outdir open is fail\r\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"in.bin", "outdir"}));
}

}  // namespace
}  // namespace fwpack_test
