// Mistakes are never packed silently: each finding is a warning, or with
// --strict a refusal before anything is written; correct runs pack the same
// with --strict; the options before the tool mode; the reason behind each
// failure line. Whole runs in process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// Fixed contents written as in.bin and safe.bin in every run, so runs with and without --strict
// can be compared byte for byte.
const std::string data = sample_bytes(2000, 61);
const std::string safety = sample_bytes(900, 62);

// Values that fit their fields: a run of them finds nothing.
run_values clean() {
  run_values v;
  v.chip_role = "0xA5";
  v.file_type = "4";
  return v;
}

// Leading options go before the tool mode, so --strict is inserted at the very front.
std::vector<std::string> strict(std::vector<std::string> args) {
  args.insert(args.begin(), "--strict");
  return args;
}

// A command line of clean values with one of them changed.
std::function<std::vector<std::string>()> changed(
    std::string run_values::*field, const char* value) {
  // The field and text are captured, and a fresh clean set is built on each call. Each of the two
  // runs of a case thus gets its own command line, with protocol 1.
  return [field, value] {
    run_values v = clean();
    v.*field = value;
    return mode4_args("1", "in.bin", "out.bin", v);
  };
}

// files lists extra inputs to write beside in.bin. strict_line is what follows the version line
// when --strict refuses.
struct mistake {
  const char* reason;
  std::function<std::vector<std::string>()> args;
  std::vector<std::pair<std::string, std::string>> files;
  std::string why;          // the warning's text, and the refusal's reason
  std::string strict_line;  // the refusal's line on standard output
};

// Protocol 1 with the usual names, which cases override to point at other inputs or outputs.
std::vector<std::string> mode4(const run_values& v,
                               const std::string& input = "in.bin",
                               const std::string& output = "out.bin") {
  return mode4_args("1", input, output, v);
}

TEST(Findings, EachMistakeWarnsOrWithStrictRefusesBeforeAnythingIsWritten) {
  // The magic is split into two literals because "\x7FELF" would read E as part of the hex escape.
  // The length of 7 is given explicitly.
  const std::string elf = std::string(
                              "\x7F"
                              "ELF\x01\x01\x01",
                              7) +
                          data;
  // A single line of Intel HEX record syntax, enough for the input check to recognise the format.
  const std::string hex = ":100000000C9434000C9446000C9446000C9446006A\r\n";
  const std::string srec = "S00F000068656C6C6F202020202000003C\r\n";
  const mistake cases[] = {
      {"a start address with a stray letter",
       changed(&run_values::start_addr, "0x0800G000"),
       {},
       "start_addr \"0x0800G000\" is not wholly a number: it packs as 0x800",
       "0x0800G000 is not a number\r\n"},
      {"project name and start address swapped",
       [] {
         // The fields are swapped, so the address lands in the name, where any text fits, and
         // "BOARD" is parsed as the address and packs as 0x0.
         run_values v = clean();
         v.project_name = "0x08004000";
         v.start_addr = "BOARD";
         return mode4(v);
       },
       {},
       "start_addr \"BOARD\" is not wholly a number: it packs as 0x0",
       "BOARD is not a number\r\n"},
      {"a signed start address",
       changed(&run_values::start_addr, "-1"),
       {},
       "start_addr \"-1\" is not wholly a number: it packs as 0xFFFFFFFF",
       "-1 is not a number\r\n"},
      {"a start address beyond 32 bits",
       changed(&run_values::start_addr, "0x100000000"),
       {},
       "start_addr 0x100000000 does not fit its field (0 to 0xFFFFFFFF): it "
       "packs as 0xFFFFFFFF",
       "0x100000000 is out of range\r\n"},
      {"a chip role beyond a byte",
       changed(&run_values::chip_role, "300"),
       {},
       "chip role 300 does not fit its field (0 to 0xFF): it packs as 0x2C",
       "300 is out of range\r\n"},
      {"a chip code of four bytes",
       changed(&run_values::chip_code, "ABCD"),
       {},
       "chip code \"ABCD\" is 4 bytes; only its first 2 are stored",
       "chip code too long error\r\n"},
      {"a version header whose keyword the reader does not know",
       [] { return mode3_args("1", "in.bin", "ver.h", "out.bin", clean()); },
       {{"ver.h",
         "#define SW_VERSION \"1.2.3\"\n#define HardwareVersion \"B3\"\n"}},
       "ver.h names no software version (a line such as #define SoftVersion "
       "\"V2.0.1\"): it is stored as \"nuknow\"",
       "softversion not found error\r\n"},
      {"a version too long for its field",
       [] { return mode3_args("1", "in.bin", "ver.h", "out.bin", clean()); },
       {{"ver.h",
         "#define SoftVersion \"V1234567890123456789012\"\n"
         "#define HardwareVersion \"B3\"\n"}},
       "ver.h: the software version is 23 bytes; at most 20 fit: it is "
       "stored as \"nuknow\"",
       "softversion too long error\r\n"},
      {"a missing version file",
       [] { return mode3_args("1", "in.bin", "ver.h", "out.bin", clean()); },
       {},
       "the version file ver.h does not exist: both versions are left empty",
       "ver.h version file is no exist!!!\r\n"},
      {"a missing safety input",
       [] {
         // The safety input is named but never written, so it is missing.
         std::vector<std::string> args = mode4(clean());
         args.push_back("nosafe.bin");
         return args;
       },
       {},
       "the safety input nosafe.bin does not exist: only the main image is "
       "packed",
       "nosafe.bin; safety file is not exist!!!\r\n"},
      {"an ELF file as the input",
       [] { return mode4(clean(), "app.elf"); },
       {{"app.elf", elf}},
       "the input app.elf begins like an ELF file, but is packed as raw "
       "bytes; convert it to a raw binary first (objcopy -O binary)",
       "app.elf is not a raw binary\r\n"},
      {"an Intel HEX file as the input",
       [] { return mode4(clean(), "app.hex"); },
       {{"app.hex", hex}},
       "the input app.hex begins like an Intel HEX file, but is packed as "
       "raw bytes; convert it to a raw binary first (objcopy -O binary)",
       "app.hex is not a raw binary\r\n"},
      {"an S-record file as the safety input",
       [] {
         std::vector<std::string> args = mode4(clean());
         args.push_back("safe.s19");
         return args;
       },
       {{"safe.s19", srec}},
       "the safety input safe.s19 begins like an S-record file, but is "
       "packed as raw bytes; convert it to a raw binary first (objcopy -O "
       "binary)",
       "safe.s19 is not a raw binary\r\n"},
      {"the output names the input",
       [] { return mode4(clean(), "in.bin", "in.bin"); },
       {},
       "the output in.bin is the input image: packing replaces it",
       "in.bin output names an input\r\n"},
  };
  // Each case runs twice, each time in a fresh folder holding the same inputs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    {
      SCOPED_TRACE("without --strict");
      scratch_dir dir;
      write_file(dir / "in.bin", data);
      for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
      run_result r = run_in_process(dir.path(), c.args());
      EXPECT_EQ(r.status, 0) << r.output;
      // The warning must be the first thing on standard error. The reason must not appear on
      // standard output, which keeps only the usual lines.
      EXPECT_EQ(r.errors.find("fwpack: warning: " + c.why + "\n"), 0u)
          << r.errors;
      EXPECT_EQ(r.output.find(c.why), std::string::npos);
    }
    {
      SCOPED_TRACE("with --strict");
      scratch_dir dir;
      write_file(dir / "in.bin", data);
      for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
      // The listing before the run lets the test catch any file the refused run created, output or
      // temporary alike.
      std::vector<std::string> before = list_dir(dir.path());
      run_result r = run_in_process(dir.path(), strict(c.args()));
      // Refusal is status 255. The old failure line goes to standard output, and the reason goes
      // to standard error without the "warning:" prefix.
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.output, version_line + c.strict_line);
      EXPECT_EQ(r.errors, "fwpack: " + c.why + "\n");
      EXPECT_EQ(list_dir(dir.path()), before) << "something was written";
      // Even when the output names the input, the refused run leaves in.bin as it was.
      EXPECT_TRUE(read_file(dir / "in.bin") == data);
    }
  }
}

TEST(Findings, CorrectRunsPackTheSameWithStrict) {
  // A fixed SOURCE_DATE_EPOCH keeps any time the packer stores equal in both runs of a pair.
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const std::string version_text =
      "#define SoftVersion \"V2.0.1\"\n#define HardwareVersion \"0B3\"\n";
  std::vector<std::vector<std::string>> runs;
  // Protocols 0 to 3 with a safety input, then a version file run, then values at their limits.
  // These are a 30-byte chip name, a 1-byte chip code and a start address written with a leading
  // zero.
  for (int protocol = 0; protocol <= 3; ++protocol) {
    std::vector<std::string> args =
        mode4_args(std::to_string(protocol), "in.bin", "out/main.bin", clean());
    args.push_back("safe.bin");
    runs.push_back(args);
  }
  runs.push_back(mode3_args("2", "in.bin", "ver.h", "out/main.bin", clean()));
  run_values full = clean();
  full.chip_name = std::string(30, 'C');
  full.chip_code = "A";
  full.start_addr = "010";
  runs.push_back(mode4_args("0", "in.bin", "out/main.bin", full));
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    run_result results[2];
    std::string images[2][2];
    for (int with_strict = 0; with_strict < 2; ++with_strict) {
      scratch_dir dir;
      fs::create_directory(dir / "out");
      write_file(dir / "in.bin", data);
      write_file(dir / "safe.bin", safety);
      write_file(dir / "ver.h", version_text);
      results[with_strict] =
          run_in_process(dir.path(), with_strict ? strict(args) : args);
      images[with_strict][0] = read_file(dir / "out/main.bin");
      // When no safety image is produced, both entries stay empty and still compare equal.
      if (fs::exists(dir / "out/BOARD_SAFETY.bin"))
        images[with_strict][1] = read_file(dir / "out/BOARD_SAFETY.bin");
    }
    EXPECT_EQ(results[0].status, 0);
    EXPECT_EQ(results[1].status, 0);
    EXPECT_EQ(results[1].output, results[0].output);
    // Correct runs must produce nothing on standard error, with or without --strict.
    EXPECT_EQ(results[0].errors, "");
    EXPECT_EQ(results[1].errors, "");
    EXPECT_TRUE(images[1][0] == images[0][0]);
    EXPECT_TRUE(images[1][1] == images[0][1]);
  }
}

// Each case runs in an empty folder and must leave it empty: help, version and option mistakes
// write no files.
TEST(LeadingOptions, HelpVersionAndTheirMistakes) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string output, errors;
    const char* reason;
  } cases[] = {
      {{"--help"}, 0, fwpack::help_text, "", "--help"},
      {{"-h"}, 0, fwpack::help_text, "", "-h"},
      {{"--strict", "--help"}, 0, fwpack::help_text, "", "with another option"},
      {{"--version"},
       0,
       std::string("fwpack ") + fwpack::fwpack_version + "\n",
       "",
       "--version"},
      {{"--frobnicate", "4"},
       255,
       version_line,
       "fwpack: unknown option --frobnicate (fwpack --help lists the "
       "options)\n",
       "an unknown option"},
      {{"--help", "--frobnicate"},
       255,
       version_line,
       "fwpack: unknown option --frobnicate (fwpack --help lists the "
       "options)\n",
       "an unknown option beside --help"},
  };
  // An unknown option wins over --help beside it: status 255, the version line and the reason,
  // with no help text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    run_result r = run_in_process(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_TRUE(list_dir(dir.path()).empty());
  }
}

TEST(LeadingOptions, TheCommandLineFollowsThem) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  scratch_dir plain, after_options;
  write_file(plain / "in.bin", data);
  write_file(after_options / "in.bin", data);
  std::vector<std::string> args = mode4_args("2", "in.bin", "out.bin", clean());
  run_result a = run_in_process(plain.path(), args);
  std::vector<std::string> with_options = args;
  // "--" ends the leading options, so the command line after it packs exactly as without any
  // options.
  with_options.insert(with_options.begin(), {"--strict", "--"});
  run_result b = run_in_process(after_options.path(), with_options);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.output, a.output);
  EXPECT_TRUE(read_file(after_options / "out.bin") ==
              read_file(plain / "out.bin"));
  // A first argument such as -252 is still a number: tool mode 4, with a
  // warning for its sign.
  args[0] = "-252";
  scratch_dir signed_mode;
  write_file(signed_mode / "in.bin", data);
  run_result c = run_in_process(signed_mode.path(), args);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.output, a.output);
  // The sign makes the run pack as mode 4, since -252 + 256 is 4. The image and console lines then
  // match the plain run, with only the warning added.
  EXPECT_EQ(c.errors,
            "fwpack: warning: tool mode \"-252\" is not wholly a number: it "
            "packs as 0x4\n");
}

// Each case is an output that cannot be written, whether a missing folder, a folder or a full
// device. The old line stays on standard output and the system's reason goes to standard error.
TEST(FailureReasons, EachFailureLineSaysWhyOnStandardError) {
  struct {
    const char* reason;
    std::optional<obstacle> in_the_way;
    std::string name, output, line, why;
  } cases[] = {
      {"an output in a missing folder",
       {},
       "",
       "nodir/out.bin",
       "nodir/out.bin open is fail\r\n",
       "fwpack: nodir/out.bin: No such file or directory\n"},
      {"a folder as the output", obstacle::directory, "outdir", "outdir",
       "outdir open is fail\r\n", "fwpack: outdir: Is a directory\n"},
      {"an output on a full device", obstacle::full_device, "full", "full",
       "full write is fail\r\n", "fwpack: full: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    write_file(dir / "in.bin", data);
    // Only cases that need an obstacle place one. When the device node cannot be made, the test is
    // skipped.
    if (c.in_the_way && !place_obstacle(dir / c.name, *c.in_the_way)) {
      GTEST_SKIP() << "device nodes cannot be made here";
    }
    run_result r = run_in_process(dir.path(),
                                  mode4_args("0", "in.bin", c.output, clean()));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), c.line);
    if (on_windows()) {
      // The system's words differ; the path and a reason are there.
      const std::string start = "fwpack: " + c.output + ": ";
      EXPECT_EQ(r.errors.rfind(start, 0), 0u) << r.errors;
      EXPECT_GT(r.errors.size(), start.size() + 1);
    } else {
      EXPECT_EQ(r.errors, c.why);
    }
  }
}

// A chip name over its limit is refused even without --strict: 34 bytes against 30. No in.bin is
// written, so the name check is reported before any look at the input.
TEST(FailureReasons, TextsThatDoNotFitSayTheirLengthAndLimit) {
  run_values v = clean();
  v.chip_name = std::string(34, 'c');
  scratch_dir dir;
  run_result r =
      run_in_process(dir.path(), mode4_args("0", "in.bin", "out.bin", v));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line + "chip name too long error\r\n");
  EXPECT_EQ(r.errors, "fwpack: chip name is 34 bytes; at most 30 fit\n");
}

}  // namespace
}  // namespace fwpack_test
