// The questions people bring to fwpack-inspect: is this the same firmware
// as that image (--diff), does this image carry exactly this firmware
// (--verify-source), is this an image at all; and the small things: the
// firmware on standard output, usage errors, padding and control bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/inspect_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// Drives fwpack-inspect against images packed into scratch directories and checks its exit status
// and output for four questions: comparing two images, checking an image against a firmware file,
// rejecting files that are not images, and the minor outputs. Each test first builds its images
// through pack_as or spawn_fwpack, then runs inspect and matches whole lines or line prefixes.
// Status 0 means yes or passed, 1 means no or failed, and 2 means a usage error or an input that
// could not be read. The shared 5000-byte firmware keeps every size and offset below predictable.
const std::string firmware = sample_bytes(5000, 71);

// Packs data into name in dir, mode 4, under a fixed or given stamp.
void pack_as(const fs::path& dir, const std::string& name,
             const std::string& data, const run_values& v = {},
             const char* epoch = "1709323507", const char* protocol = "2") {
  // SOURCE_DATE_EPOCH fixes the build time, so packing the same data twice under the same epoch
  // gives byte-identical images; a.bin and same.bin rely on this.
  scoped_env stamp("SOURCE_DATE_EPOCH", epoch);
  write_file(dir / "fw.tmp", data);
  run_result r = spawn_fwpack(dir, mode4_args(protocol, "fw.tmp", name, v));
  ASSERT_EQ(r.status, 0) << r.output;
  // The temporary input is deleted so the next pack_as can reuse the name and no stray input lies
  // beside the images.
  fs::remove(dir / "fw.tmp");
}

TEST(InspectDiff, ComparesFieldsAndPayloads) {
  scratch_dir dir;
  std::string changed = firmware;
  run_values v2;
  v2.sw_version = "SW9";
  pack_as(dir.path(), "a.bin", firmware);
  pack_as(dir.path(), "same.bin", firmware);
  // Only the epoch differs, so later.bin should differ from a.bin in build_time and nowhere else.
  pack_as(dir.path(), "later.bin", firmware, {}, "1709400000");
  pack_as(dir.path(), "sw.bin", firmware, v2);
  // Offsets 0, 2500 and 4999 are the first, middle and last of the 5000 firmware bytes, and each
  // offset goes into the file name that the cases below use.
  for (std::size_t at :
       {std::size_t{0}, firmware.size() / 2, firmware.size() - 1}) {
    std::string data = firmware;
    // XOR with the nonzero 0x5A always changes the byte, so each image differs from a.bin at
    // exactly one firmware offset.
    data[at] = static_cast<char>(data[at] ^ 0x5A);
    pack_as(dir.path(), "byte" + std::to_string(at) + ".bin", data);
  }
  // One extra byte moves checksum_or_size from 0x00001388 (5000) to 0x00001389 (5001), as the
  // longer.bin case expects.
  pack_as(dir.path(), "longer.bin", firmware + "X");
  // This pack calls spawn_fwpack directly, so the epoch is set here; with_safety also yields
  // BOARD_SAFETY.bin from safe.bin, which the last case compares with m.bin as main against
  // safety.
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  write_file(dir / "fw.bin", firmware);
  write_file(dir / "safe.bin", firmware);
  ASSERT_EQ(
      spawn_fwpack(dir.path(),
                   with_safety(mode4_args("2", "fw.bin", "m.bin"), "safe.bin"))
          .status,
      0);
  // args lists the two images first and then any extra options; each expected line is searched for
  // anywhere in the output, so their order is not checked; 5120 is five 1024-byte blocks holding
  // the 5000 firmware bytes.
  struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // each must be in the output
  } cases[] = {
      {{"a.bin", "same.bin"},
       0,
       {"  payload           identical, 5120 bytes\n", "verdict: identical\n"}},
      {{"a.bin", "later.bin"},
       1,
       {"  build_time        240302040507 | 240303012000\n",
        "verdict: different\n"}},
      {{"a.bin", "later.bin", "--ignore", "build_time"},
       0,
       {"  build_time        240302040507 | 240303012000 (ignored)\n",
        "verdict: the same but for ignored fields\n"}},
      {{"a.bin", "sw.bin"}, 1, {"  sw_version        SW1 | SW9\n"}},
      {{"a.bin", "byte0.bin"},
       1,
       {"  payload           the first difference at offset 0\n"}},
      {{"a.bin", "byte2500.bin"},
       1,
       {"  payload           the first difference at offset 2500\n"}},
      {{"a.bin", "byte4999.bin"},
       1,
       {"  payload           the first difference at offset 4999\n"}},
      {{"a.bin", "longer.bin"},
       1,
       {"  checksum_or_size  0x00001388 | 0x00001389\n"}},
      {{"m.bin", "BOARD_SAFETY.bin"},
       1,
       {"  kind              main | safety\n", "verdict: different\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"--diff", c.args[0], c.args[1]};
    // Everything after the two image names, such as --ignore build_time, is passed on after them.
    args.insert(args.end(), c.args.begin() + 2, c.args.end());
    run_result r = inspect(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.output << r.errors;
    // rfind at position 0 only tests that the output begins with the --- and +++ lines naming both
    // images in the given order.
    EXPECT_EQ(
        r.output.rfind("--- " + c.args[0] + "\n+++ " + c.args[1] + "\n", 0), 0u)
        << r.output;
    for (const auto& line : c.lines)
      EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  }
}

TEST(InspectVerifySource, TheImageCarriesExactlyThatFirmware) {
  scratch_dir dir;
  // Protocol 1 is used here, a framed payload, so the firmware must be compared through the
  // framing rather than as the image's raw bytes.
  pack_as(dir.path(), "img.bin", firmware, {}, "1709323507", "1");
  std::string flipped = firmware;
  // Flips the lowest bit of byte 1234, the offset the FAILED line must report.
  flipped[1234] = static_cast<char>(flipped[1234] ^ 0x01);
  write_file(dir / "right.bin", firmware);
  write_file(dir / "flipped.bin", flipped);
  write_file(dir / "more.bin", firmware + "X");
  // Both files share the firmware's leading bytes, so only the size message (5001 or 4999 against
  // 5000) tells them apart from right.bin.
  write_file(dir / "less.bin", firmware.substr(0, firmware.size() - 1));
  struct {
    const char* source;
    int status;
    std::string line;
  } cases[] = {
      {"right.bin", 0, "img.bin: ok\n"},
      {"flipped.bin", 1,
       "img.bin: FAILED source: does not carry flipped.bin: the first "
       "difference is at offset 1234"},
      {"more.bin", 1,
       "img.bin: FAILED source: does not carry more.bin: the image carries "
       "5000 bytes, the file holds 5001\n"},
      {"less.bin", 1,
       "img.bin: FAILED source: does not carry less.bin: the image carries "
       "5000 bytes, the file holds 4999\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    run_result r =
        inspect(dir.path(), {"-q", "--verify-source", c.source, "img.bin"});
    EXPECT_EQ(r.status, c.status) << r.errors;
    // A prefix match; the flipped case leaves off the newline so text may follow the offset.
    EXPECT_EQ(r.output.rfind(c.line, 0), 0u) << r.output;
  }
  // A source that cannot be read is no verdict on the image.
  run_result missing =
      inspect(dir.path(), {"--verify-source", "nothing.bin", "img.bin"});
  // Status 2, not 1: the image gets no FAILED verdict when the source cannot be read.
  EXPECT_EQ(missing.status, 2);
}

TEST(InspectNotAnImage, OneVerdictForWhatIsNoImage) {
  scratch_dir dir;
  pack_as(dir.path(), "img.bin", firmware);
  std::string image = read_file(dir / "img.bin");
  write_file(dir / "empty.bin", "");
  // 1023 bytes, one short of the 1024-byte header block that closes every image.
  write_file(dir / "short.bin", std::string(1023, '\xFF'));
  write_file(dir / "raw.bin", firmware);
  // Removing the last 1024 bytes strips the header block and leaves only the payload.
  write_file(dir / "cut.bin", image.substr(0, image.size() - 1024));
  for (const char* name : {"empty.bin", "short.bin", "raw.bin", "cut.bin"}) {
    SCOPED_TRACE(name);
    // The quiet, JSON and text forms must all give the same single verdict.
    run_result q = inspect(dir.path(), {"-q", name});
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.output, std::string(name) + ": FAILED not_an_image\n");
    run_result js = inspect(dir.path(), {"--json", name});
    json doc = only_image(js);
    EXPECT_EQ(doc.at("verdict"), "not_an_image");
    // Exactly one check: for a file that is not an image no other check is listed.
    EXPECT_EQ(doc.at("checks").size(), 1u);
    run_result text = inspect(dir.path(), {name});
    EXPECT_NE(text.output.find("  result            not an image\n"),
              std::string::npos)
        << text.output;
  }
}

TEST(InspectSmallThings, FirmwareOnStandardOutputAndUsageErrors) {
  scratch_dir dir;
  pack_as(dir.path(), "img.bin", firmware);
  // "-" as the extract target means standard output; the exists check below confirms no file named
  // "-" was made.
  run_result out = inspect(dir.path(), {"--extract", "-", "img.bin"});
  EXPECT_EQ(out.status, 0) << out.errors;
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print the 5000 bytes.
  EXPECT_TRUE(out.output == firmware) << "not the firmware alone";
  EXPECT_FALSE(fs::exists(dir / "-"));
  struct {
    std::vector<std::string> args;
    std::string first_line;
  } usage[] = {
      {{"--json", "-q", "img.bin"},
       "fwpack-inspect: --json and -q contradict each other\n"},
      {{"--json", "--extract", "-", "img.bin"},
       "fwpack-inspect: --json and --extract - contradict each other\n"},
      {{"--diff", "img.bin", "img.bin", "--pair", "img.bin", "img.bin"},
       "fwpack-inspect: --diff and --pair contradict each other\n"},
      {{"--bogus", "img.bin"}, "fwpack-inspect: unknown option: --bogus\n"},
      {{"--ignore", "colour", "--diff", "img.bin", "img.bin"},
       "fwpack-inspect: --ignore takes a header field: colour\n"},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.first_line);
    run_result r = inspect(dir.path(), c.args);
    // Every usage error exits with 2 and writes nothing to standard output.
    EXPECT_EQ(r.status, 2);
    // One line and a pointer to --help, never the whole usage.
    EXPECT_EQ(r.errors,
              c.first_line + "fwpack-inspect --help lists the options\n");
    EXPECT_EQ(r.output, "");
  }
}

TEST(InspectSmallThings, PaddingAndControlBytesInTextFields) {
  scratch_dir dir;
  pack_as(dir.path(), "img.bin", firmware);
  std::string image = read_file(dir / "img.bin");
  // The header block is the last 1024 bytes, so header is the offset where it starts.
  const std::size_t header = image.size() - 1024;
  // A byte set behind the hardware version's zero padding.
  std::string padded = image;
  // Any nonzero byte in that padding must fail hw_version_padding.
  padded[header + 59 + 10] = 'Z';
  write_file(dir / "hw.bin", padded);
  run_result r = inspect(dir.path(), {"-q", "hw.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "hw.bin: FAILED hw_version_padding\n");
  // Control bytes other than 0x01 in a text field are escaped in the JSON.
  std::string controls = image;
  // The expected chip_name "\x1F\x7FIP" shows these two offsets are the first two characters of
  // chip_name.
  controls[header + 9] = '\x1F';
  controls[header + 10] = '\x7F';
  write_file(dir / "ctl.bin", controls);
  run_result js = inspect(dir.path(), {"--json", "ctl.bin"});
  EXPECT_NE(js.output.find("\"text\": \"\\u001f\\u007fIP\""), std::string::npos)
      << js.output;
  json doc = only_image(js);
  // After parsing, the text field holds the raw bytes again.
  EXPECT_EQ(doc.at("header").at("chip_name").at("text"),
            std::string("\x1F\x7FIP"));
  // The text report shows them as \xNN.
  run_result text = inspect(dir.path(), {"ctl.bin"});
  // The text report escapes the same bytes in uppercase hex, \x1F\x7F, inside quotes.
  EXPECT_NE(text.output.find("chip_name         \"\\x1F\\x7FIP\""),
            std::string::npos)
      << text.output;
}

}  // namespace
}  // namespace fwpack_test
