// The packing run, whole runs in process: command line, main image,
// failures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/pack_run.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// The bytes after the 129-byte main record that complete the 1024-byte header block of a main
// image; their fill is 0xFF.
const std::string header_fill(895, '\xFF');

// The run_values braces fill chip name, software version, hardware version and project name, in
// that order. Chip name and project name allow 30 characters and the versions allow 20, so 31 and
// 21 are refused. The texts are checked in that order, and only then is the output path checked
// for being empty. Each refusal prints only the version line and its own line, exits 255 and
// leaves the folder empty.
TEST(CommandLine, OverlongTextsAndEmptyOutputAreRefusedFirst) {
  // Default values whose texts all pass, used to reach the later checks one at a time.
  run_values ok;
  std::string s30(30, 'c'), s31(31, 'c'), s20(20, 'v'), s21(21, 'v');
  struct {
    run_values v;
    std::string output;
    std::string line;
    const char* reason;
  } cases[] = {
      {{s31}, "out.bin", "chip name too long error\r\n", "chip name of 31"},
      {{ok.chip_name, s21},
       "out.bin",
       "sw version too long error\r\n",
       "sw of 21"},
      {{ok.chip_name, ok.sw_version, s21},
       "out.bin",
       "hw version too long error\r\n",
       "hw of 21"},
      {{ok.chip_name, ok.sw_version, ok.hw_version, s31},
       "out.bin",
       "project name too long error\r\n",
       "project of 31"},
      {{s31, s21, s21, s31},
       "out.bin",
       "chip name too long error\r\n",
       "the chip name is checked first"},
      {{ok.chip_name, ok.sw_version, s21, s31},
       "out.bin",
       "hw version too long error\r\n",
       "versions before the project name"},
      {{s30, s20, s20, s30},
       "",
       "output file path is empty\r\n",
       "full-width texts pass; then the empty output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    // The input is missing on purpose: these checks come before its test.
    run_result r =
        run_in_process(dir.path(), mode4_args("0", "in.bin", c.output, c.v));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, version_line + c.line);
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
}

// A caller in process hands run_fwpack its own argument vectors: the texts
// and, apart, the paths, as the program holds them. Neither is written to,
// whatever leading options stand before the tool mode.
TEST(CommandLine, ARunLeavesTheCallersArgumentsAsTheyWere) {
  // Runs run_fwpack directly on argument vectors built here, one for each set of leading options.
  // Afterwards the pointer arrays and the strings they point into must be unchanged.
  const std::string data = sample_bytes(700, 3);
  const std::vector<std::vector<std::string>> option_sets = {
      {"--no-sync"}, {"--no-sync", "--"}, {"--strict", "--no-sync"}};
  for (const auto& options : option_sets) {
    std::string shown;
    for (const std::string& o : options) shown += o + " ";
    SCOPED_TRACE(shown);
    scratch_dir dir;
    write_file(dir / "in.bin", data);
    std::vector<std::string> texts = {"fwpack"};
    texts.insert(texts.end(), options.begin(), options.end());
    for (const std::string& a : mode4_args("2", "in.bin", "out.bin"))
      texts.push_back(a);
    // A separate copy, so the path vector points into its own buffers and not into those of texts.
    std::vector<std::string> paths = texts;  // apart, as on Windows
    std::vector<char*> argv, path_argv;
    for (auto& t : texts) argv.push_back(t.data());
    for (auto& t : paths) path_argv.push_back(t.data());
    // Both vectors end in a null pointer, as a C argument vector does. argc below does not count
    // it.
    argv.push_back(nullptr);
    path_argv.push_back(nullptr);
    // The pointer values are copied, so a pointer swapped or reordered in either array is caught;
    // texts_before catches characters written through the pointers.
    const std::vector<char*> argv_before = argv, path_argv_before = path_argv;
    const std::vector<std::string> texts_before = texts;
    run_result r = run_captured_in_process(dir.path(), [&] {
      return fwpack::run_fwpack(static_cast<int>(texts.size()), argv.data(),
                                path_argv.data());
    });
    // --strict refuses the standard values' chip role and file type.
    EXPECT_EQ(r.status, options[0] == "--strict" ? 255 : 0) << r.errors;
    EXPECT_EQ(argv, argv_before);
    EXPECT_EQ(path_argv, path_argv_before);
    EXPECT_EQ(texts, texts_before);
    // Both vectors started out equal to texts, so one snapshot serves for both.
    EXPECT_EQ(paths, texts_before);
  }
}

// Protocols 0 and 3 copy the input whole, then append the header block: the 129-byte record and
// 895 fill bytes, so the image is size + 1024. Mode and version texts are read as numbers and keep
// their low 8 bits. "0x104" (260) packs as 4 and "256" packs as 0, each with its own warning
// before the standard ones.
TEST(PackMainImage, WholeCopyVersionsGiveInputThenHeaderBlock) {
  const std::string wide_mode_and_version =
      "fwpack: warning: tool mode 0x104 does not fit its field (0 to 0xFF): "
      "it packs as 0x4\n"
      "fwpack: warning: protocol version 256 does not fit its field (0 to "
      "0xFF): it packs as 0x0\n";
  struct {
    std::vector<std::string> head;  // tool mode and protocol version texts
    int protocol;
    std::size_t size;
    std::string warnings;  // besides the standard values' own
    const char* reason;
  } cases[] = {
      {{"4", "0"}, 0, 5000, "", "version 0"},
      {{"4", "3"}, 3, 1024, "", "version 3, a whole block"},
      {{"0x104", "256"},
       0,
       1,
       wide_mode_and_version,
       "mode 0x104 is 4, version 256 is 0"},
      {{"4", "0x3"}, 3, 777, "", "0x3 is version 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    // The seed follows the size, so each case packs different bytes.
    std::string data = sample_bytes(c.size, static_cast<unsigned>(c.size));
    write_file(dir / "in.bin", data);
    // The first two arguments are then overwritten with raw texts, so that forms such as "0x104"
    // reach the program as written.
    std::vector<std::string> args = mode4_args("", "in.bin", "out.bin");
    args[0] = c.head[0];
    args[1] = c.head[1];
    // Taking the time before and after the run gives a window that the build-time stamp in the
    // record must fall within.
    std::int64_t before = now_seconds();
    run_result r = run_in_process(dir.path(), args);
    std::int64_t after = now_seconds();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, mode4_output(c.protocol, data));
    EXPECT_EQ(r.errors, c.warnings + standard_warnings);
    std::string image = read_file(dir / "out.bin");
    ASSERT_EQ(image.size(), c.size + 1024);
    std::string stamp = stamp_of(image);
    EXPECT_TRUE(stamp_between(stamp, before, after)) << stamp;
    // The whole image is rebuilt from the input, the expected record with the stamp the run used
    // and the fill, so that every byte is checked.
    EXPECT_EQ(image, data + main_record(c.protocol, data, stamp) + header_fill);
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"in.bin", "out.bin"}));
    expect_reads_back(dir.path(), "out.bin", data);
  }
}

// The prefix chooses the base, so "0x" reads as hex and a leading "0" reads as octal. 300 is
// 0x12C, whose low 8 bits give the printed role 0x2C.
TEST(PackMainImage, NumbersAreStoredAsTheyRead) {
  scratch_dir dir;
  std::string data = sample_bytes(700, 12);
  write_file(dir / "in.bin", data);
  run_values v;
  v.start_addr = "0x20000400";  // stored whole
  v.chip_role = "300";          // low 8 bits: 0x2C
  v.file_type = "010";          // octal: 8
  v.chip_code = "A";            // A and a zero byte
  run_result r =
      run_in_process(dir.path(), mode4_args("0", "in.bin", "out.bin", v));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, mode4_output(0, data, v));
  EXPECT_NE(r.output.find("*** chip role = 0x2C ***\r\n"), std::string::npos);
  std::string image = read_file(dir / "out.bin");
  EXPECT_EQ(image.substr(700),
            main_record(0, data, stamp_of(image), v) + header_fill);
  // In protocol 0 the record starts right after the 700 input bytes, and start_addr sits at offset
  // 121 of the record.
  EXPECT_EQ(u32_at(image, 700 + 121), 0x20000400u);
}

// With every text at full width, the four fields lie next to each other from record offset 9: 30 +
// 20 + 20 + 30 = 100 bytes with no zero between them. The record begins after the 100 input bytes.
TEST(PackMainImage, FullWidthTextsLeaveNoZeroByte) {
  scratch_dir dir;
  std::string data = sample_bytes(100);
  write_file(dir / "in.bin", data);
  run_values v;
  v.chip_name = std::string(30, 'C');
  v.sw_version = std::string(20, 'S');
  v.hw_version = std::string(20, 'H');
  v.project_name = std::string(30, 'P');
  run_result r =
      run_in_process(dir.path(), mode4_args("3", "in.bin", "out.bin", v));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, mode4_output(3, data, v));
  std::string image = read_file(dir / "out.bin");
  EXPECT_EQ(image.substr(100 + 9, 100),
            v.chip_name + v.sw_version + v.hw_version + v.project_name);
}

// The input "firmware" is 8 bytes, so the record starts at 8 and the chip code is at 8 + 126.
TEST(PackMainImage, ChipCodeTakesTwoBytesOrZeros) {
  struct {
    std::string arg;
    std::string code;
  } cases[] = {
      {"A", std::string("A\0", 2)}, {"", std::string(2, '\0')}, {"XYZ", "XY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    scratch_dir dir;
    write_file(dir / "in.bin", "firmware");
    run_values v;
    v.chip_code = c.arg;
    run_result r =
        run_in_process(dir.path(), mode4_args("0", "in.bin", "out.bin", v));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("*** chip code = " + c.code + " ***\r\n"),
              std::string::npos);
    std::string image = read_file(dir / "out.bin");
    EXPECT_EQ(image.substr(8 + 126, 2), c.code);
  }
}

// Trying seeds until a 16-byte sample's CRC is below 0x01000000 gives a value whose top byte is
// zero, so its first two of eight hex digits are zero.
TEST(PackMainImage, SmallCrcIsPaddedWithBlanks) {
  // A small input whose CRC register has at least two leading zero digits.
  std::string data;
  for (unsigned seed = 0; seed < 100000 && jamcrc(data) >= 0x01000000u; ++seed)
    data = sample_bytes(16, seed);
  ASSERT_LT(jamcrc(data), 0x01000000u);
  scratch_dir dir;
  write_file(dir / "in.bin", data);
  run_result r =
      run_in_process(dir.path(), mode4_args("0", "in.bin", "out.bin"));
  std::string line =
      "*** file crc32 = 0x" + hex_blank8(jamcrc(data)) + " ***\r\n";
  // "*** file crc32 = 0x" is 19 characters long, so offsets 19 and 20 hold the first two digits,
  // which are printed as blanks and not as zeros.
  EXPECT_EQ(line.substr(19, 2), "  ");
  EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
}

// Naming the same file as input and output still gives the normal image: the 3000 original bytes,
// then the 1024-byte header block, 4024 bytes in all.
TEST(PackMainImage, OutputMayReplaceTheInput) {
  scratch_dir dir;
  std::string data = sample_bytes(3000);
  write_file(dir / "fw.bin", data);
  run_result r =
      run_in_process(dir.path(), mode4_args("0", "fw.bin", "fw.bin"));
  EXPECT_EQ(r.status, 0);
  std::string image = read_file(dir / "fw.bin");
  EXPECT_EQ(image.substr(0, 3000), data);
  EXPECT_EQ(image.size(), 4024u);
}

// A 9000-byte leftover at the scratch path does not lengthen the result: the output is 500 + 1024
// = 1524 bytes, and the scratch file is gone afterwards.
TEST(PackMainImage, StaleScratchFileIsEmptiedAndRemoved) {
  scratch_dir dir;
  std::string data = sample_bytes(500);
  write_file(dir / "in.bin", data);
  write_file(dir / "bin_temp.bin", std::string(9000, 'z'));
  run_result r =
      run_in_process(dir.path(), mode4_args("0", "in.bin", "out.bin"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out.bin").size(), 1524u);
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"in.bin", "out.bin"}));
}

// Failures of the run: each prints its line, stops with -1 and leaves only
// what was there before (a directory or device in the way stays).
TEST(PackMainImage, FailuresStopWithMinusOneAndLeaveNothing) {
  // all_lines is the full output of a successful run, so a failure at the output shows as all of
  // it plus the failure line. up_to_file_type is the version and measure lines printed before the
  // input is opened. The cases show where each check stands. A missing input fails before any
  // measure line. An empty input fails right after the protocol line. A directory as input, or at
  // the scratch path, fails at its open.
  std::string data = sample_bytes(2000);
  std::string all_lines = mode4_output(0, data);
  std::string up_to_file_type = version_line + measure_lines(0);
  const failure_case cases[] = {
      {"missing input",
       {},
       "",
       mode4_args("0", "nothing.bin", "out.bin"),
       version_line + "nothing.bin input bin file is no exist!!!\r\n",
       {}},
      {"empty input",
       obstacle::empty_file,
       "empty.bin",
       mode4_args("0", "empty.bin", "out.bin"),
       version_line + "*** protocol version = 0 ***\r\n" +
           "input file size fail. file_size = 0\r\n",
       {"empty.bin"}},
      {"a directory as input",
       obstacle::directory,
       "fwdir",
       mode4_args("0", "fwdir", "out.bin"),
       up_to_file_type + "fwdir open is fail\r\n",
       {"fwdir"}},
      {"scratch file cannot be created",
       obstacle::directory,
       "bin_temp.bin",
       mode4_args("0", "in.bin", "out.bin"),
       up_to_file_type + "./bin_temp.bin open is fail\r\n",
       {"bin_temp.bin"}},
      {"output in a missing directory",
       {},
       "",
       mode4_args("0", "in.bin", "nodir/out.bin"),
       all_lines + "nodir/out.bin open is fail\r\n",
       {}},
      {"output is a directory",
       obstacle::directory,
       "outdir",
       mode4_args("0", "in.bin", "outdir"),
       all_lines + "outdir open is fail\r\n",
       {"outdir"}},
  };
  // Every case starts with in.bin holding data beside its own obstacle. The expected listing names
  // what must remain besides it.
  for (const auto& c : cases) expect_failure(c, {{"in.bin", data}});
}

// Skipped where device nodes cannot be made. At the scratch path a full device is refused at open,
// after the measure lines. As the output it opens, and the run then fails when it writes, after
// all the lines.
TEST(PackMainImage, WriteFailuresOnAFullDevice) {
  if (!device_nodes_available())
    GTEST_SKIP() << "device nodes cannot be made here";
  std::string data = sample_bytes(2000);
  std::string all_lines = mode4_output(0, data);
  const failure_case cases[] = {
      {"a device at the scratch path is refused, not written",
       obstacle::full_device,
       "bin_temp.bin",
       mode4_args("0", "in.bin", "out.bin"),
       version_line + measure_lines(0) + "./bin_temp.bin open is fail\r\n",
       {"bin_temp.bin"}},
      {"output writes fail",
       obstacle::full_device,
       "full",
       mode4_args("0", "in.bin", "full"),
       all_lines + "full write is fail\r\n",
       {"full"}},
  };
  for (const auto& c : cases) expect_failure(c, {{"in.bin", data}});
}

// 1 << 31 is 2147483648 bytes, one past the largest std::int32_t, which is the type write_payload
// takes its size in. Resizing makes the file without writing its bytes, and the run refuses it
// right after the protocol line.
TEST(PackMainImage, InputOfTwoGibibytesIsRefused) {
  scratch_dir dir;
  write_file(dir / "huge.bin", "");
  fs::resize_file(dir / "huge.bin", std::uintmax_t{1} << 31);  // sparse
  run_result r =
      run_in_process(dir.path(), mode4_args("0", "huge.bin", "out.bin"));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line + "*** protocol version = 0 ***\r\n" +
                          "huge.bin too large error\r\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"huge.bin"});
}

}  // namespace
}  // namespace fwpack_test

namespace fwpack_test {
namespace {

// Each case gives the input, output or safety input the name of a scratch file, while all three
// files already hold data. The run must refuse with 255, change none of the three and create no
// out.bin. In the safety cases nothing but the version line is printed, so that check comes before
// the main input is measured.
TEST(PackMainImage, ScratchFilesNeverOverwriteTheRunsOwnFiles) {
  std::string data = sample_bytes(2000);
  std::string before_scratch = version_line + measure_lines(0);
  struct {
    const char* reason;
    std::string input, output;
    std::vector<std::string> extra;  // a safety input
    std::string expected;
  } cases[] = {
      {"the input is named like the main scratch file",
       "bin_temp.bin",
       "out.bin",
       {},
       before_scratch + "./bin_temp.bin open is fail\r\n"},
      {"the output is named like the main scratch file",
       "in.bin",
       "./bin_temp.bin",
       {},
       before_scratch + "./bin_temp.bin open is fail\r\n"},
      {"the safety input is named like its scratch file",
       "in.bin",
       "out.bin",
       {"safety_temp.bin"},
       version_line + "./safety_temp.bin open is fail\r\n"},
      {"the input is named like the safety scratch file",
       "safety_temp.bin",
       "out.bin",
       {"in.bin"},
       version_line + "./safety_temp.bin open is fail\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    write_file(dir / "in.bin", data);
    write_file(dir / "bin_temp.bin", data);
    write_file(dir / "safety_temp.bin", data);
    std::vector<std::string> args = mode4_args("0", c.input, c.output);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    run_result r = run_in_process(dir.path(), args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, c.expected);
    for (const char* name : {"in.bin", "bin_temp.bin", "safety_temp.bin"})
      EXPECT_EQ(read_file(dir / name), data) << name << " was touched";
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
  }
}

// Looks for a kernel attribute file that reports 4096 bytes but reads as fewer than 1000; the test
// is skipped on Windows or when none is found.
TEST(PackMainImage, InputThatGivesFewerBytesThanMeasured) {
  // Kernel attribute files claim a size of a page and hold a few bytes.
  const char* candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled",
                              "/sys/kernel/profiling", "/sys/power/state"};
  std::string input;
  for (const char* path : candidates) {
    std::error_code ec;
    if (!on_windows() && fs::is_regular_file(path, ec) &&
        fs::file_size(path, ec) == 4096 && read_file(path).size() < 1000) {
      input = path;
      break;
    }
  }
  if (input.empty())
    GTEST_SKIP() << "no file here gives fewer bytes than its size";
  for (int protocol : {0, 1}) {
    SCOPED_TRACE(protocol);
    scratch_dir dir;
    run_result r = run_in_process(
        dir.path(), mode4_args(std::to_string(protocol), input, "out.bin"));
    EXPECT_EQ(r.status, 255);
    // Protocol 1 prints the byte sum of what could actually be read, while the other protocol
    // prints the measured size of 4096; either way the run then fails with a read error.
    std::string measured =
        protocol == 1 ? "*** file checksum = 0x" +
                            hex_zero8(byte_sum(read_file(input))) + " ***\r\n"
                      : "*** file size = 4096 ***\r\n";
    EXPECT_EQ(r.output, version_line + measure_lines(protocol) + measured +
                            input + " read is fail\r\n");
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
}

}  // namespace
}  // namespace fwpack_test
