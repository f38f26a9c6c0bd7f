// Tool mode 3, whole runs in process: the versions come from the version file.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

TEST(Mode3Run, VersionsFromTheVersionFile) {
  const std::string data = sample_bytes(1500, 3);
  // Each case gives how ver.txt is laid out, what it holds, the lines that must end the console
  // output, and the header's expected 20-byte software and hardware fields. In the third case the
  // software version has 21 characters, one more than its field holds, so the run reports it and
  // falls back to nuknow while still reading the hardware version.
  struct {
    const char* reason;
    const char* setup;  // "file", "dir" or "none"
    std::string content;
    std::string version_lines;
    std::string sw, hw;  // the 20-byte fields
  } cases[] = {
      {"both found", "file",
       "SoftVersion = \"V2.0.1\"\r\nHARDWARE_VERSION \"0B3\"\r\n",
       "softversion = V2.0.1\r\nHardwareVersion = B3\r\n",
       text_field("V2.0.1", 20), text_field("B3", 20)},
      {"neither found", "file", "nothing here\n",
       "softversion = nuknow\r\nHardwareVersion = nuknow\r\n",
       text_field("nuknow", 20), text_field("nuknow", 20)},
      {"a too-long software version", "file",
       "SOFTWARE_VERSION \"ABCDEFGHIJKLMNOPQRSTU\"\nhardversion \"h\"\n",
       "softversion too long error\r\nsoftversion = nuknow\r\nHardwareVersion "
       "= h\r\n",
       text_field("nuknow", 20), text_field("h", 20)},
      {"a missing version file", "none", "",
       "ver.txt version file is no exist!!!\r\n", text_field("", 20),
       text_field("", 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    write_file(dir / "in.bin", data);
    std::string setup = c.setup;
    if (setup == "file") write_file(dir / "ver.txt", c.content);
    if (setup == "dir") fs::create_directory(dir / "ver.txt");
    // Tool mode 259 is mode 3.
    std::vector<std::string> args =
        mode3_args("0", "in.bin", "ver.txt", "out.bin");
    args[0] = "259";
    run_result r = run_in_process(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    // The whole console text must match: the version lines come last, after the measure and
    // packing lines.
    EXPECT_EQ(r.output, version_line + measure_lines(0) +
                            packing_lines(0, data) + c.version_lines);
    std::string image = read_file(dir / "out.bin");
    // The header is the image's last 1024 bytes. The software field starts at offset 39 and the
    // hardware field at 59, which is 39 + 20, so the two fields sit end to end.
    std::string header = image.substr(image.size() - 1024);
    EXPECT_EQ(header.substr(39, 20), c.sw);
    EXPECT_EQ(header.substr(59, 20), c.hw);
    // Whatever the versions, the payload must still read back as the original data.
    expect_reads_back(dir.path(), "out.bin", data);
  }
}

// A version file that exists but cannot be opened would leave the image
// without its versions: the run stops instead, with nothing left behind.
TEST(Mode3Run, VersionFileThatCannotBeOpenedStopsTheRun) {
  const std::string data = sample_bytes(1500, 3);
  scratch_dir dir;
  write_file(dir / "in.bin", data);
  ASSERT_TRUE(place_obstacle(dir / "ver.txt", obstacle::directory));
  run_result r = run_in_process(
      dir.path(), mode3_args("0", "in.bin", "ver.txt", "out.bin"));
  // 255 is the failure status, and the final line names the version file that could not be opened.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line + measure_lines(0) + packing_lines(0, data) +
                          "ver.txt open is fail\r\n");
  // Only the two entries the test made may remain: no output image and no scratch file.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"in.bin", "ver.txt"}));
}

TEST(Mode3Run, SampleVersionFileShipsWithTheTool) {
  scratch_dir dir;
  // The example firmware and version file are taken from the source tree. They must give the same
  // V2.0.1 and B3 as the first case above.
  fs::path examples = fs::path(FWPACK_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "sample_firmware.bin", dir / "fw.bin");
  fs::copy_file(examples / "version.txt", dir / "version.txt");
  run_result r = run_in_process(
      dir.path(), mode3_args("2", "fw.bin", "version.txt", "out.bin"));
  EXPECT_EQ(r.status, 0);
  // Only the version lines are checked, so find is used rather than comparing the whole output.
  EXPECT_NE(r.output.find("softversion = V2.0.1\r\nHardwareVersion = B3\r\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace fwpack_test
