// fwpack-inspect end to end: round trips through the packer, damaged
// images, the JSON document and the command line.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/inspect_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// Runs fwpack-inspect on images made by the packer and checks that packed images pass, that each
// kind of damage fails the expected check, that the JSON document carries the text report's
// values, and how the command line treats bad arguments and unreadable files. Each test packs into
// a scratch directory with pack or spawn_fwpack, runs inspect with --json and often also in plain
// text, and reads the JSON through only_image and checks_of. This first test packs all 24
// combinations of mode 3 or 4, protocol 0 to 3 and three sizes, and requires both images of each
// to pass and to extract back to exactly their input.
TEST(InspectRun, EveryPackedImagePassesAndExtractsItsInput) {
  for (int mode : {3, 4})
    for (int protocol : {0, 1, 2, 3})
      for (std::size_t size :
           {std::size_t{1}, std::size_t{1013}, std::size_t{5000}}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " version " +
                     std::to_string(protocol) + " size " +
                     std::to_string(size));
        scratch_dir dir;
        std::string data = sample_bytes(size, 21);
        // The safety input is half the size, so size 1 gives an empty safety firmware of 0 bytes.
        std::string safety = sample_bytes(size / 2, 22);
        pack(dir.path(), mode, protocol, data, safety);
        struct {
          const char* image;
          // Held by reference; data and safety live for the whole loop body, which outlasts the
          // array.
          const std::string& firmware;
          const char* kind;
        } images[] = {{"main.bin", data, "main"},
                      {"BOARD_SAFETY.bin", safety, "safety"}};
        for (const auto& image : images) {
          SCOPED_TRACE(image.image);
          // A fresh directory each time, so a file extracted in an earlier pass cannot satisfy the
          // comparison.
          scratch_dir out;
          run_result r = inspect(
              dir.path(),
              {"--json", "--extract", (out / "fw.bin").string(), image.image});
          EXPECT_EQ(r.status, 0) << r.output;
          json doc = only_image(r);
          EXPECT_TRUE(doc.at("passed").get<bool>());
          EXPECT_EQ(doc.at("header").at("kind"), image.kind);
          EXPECT_EQ(doc.at("header").at("protocol_version"), protocol);
          // Protocols 1 and 2 frame the payload; protocols 0 and 3 store it whole.
          EXPECT_EQ(doc.at("payload").at("layout"),
                    protocol == 1 || protocol == 2 ? "framed" : "whole");
          EXPECT_EQ(read_file(out / "fw.bin"), image.firmware);
        }
      }
}

// An image has room for every check it can get: with as many --expect as
// the command line takes, a pair and a signature, the last expectation,
// which fails, still fails the image (with room for 32 checks it was
// dropped, and the image passed).
TEST(InspectRun, TheLastOfManyChecksStillCounts) {
  scratch_dir dir;
  std::string data = sample_bytes(5000, 23);
  pack(dir.path(), 4, 2, data, sample_bytes(100, 24));
  std::vector<std::string> args = {"--json",
                                   "--pair",
                                   "main.bin",
                                   "BOARD_SAFETY.bin",
                                   "--verify-signature",
                                   "nokey.pem"};
  // 31 expectations that pass and then one that fails give 32 --expect options, on top of the pair
  // and signature checks.
  for (int i = 0; i < 31; ++i) {
    args.push_back("--expect");
    args.push_back("protocol_version=2");
  }
  args.push_back("--expect");
  args.push_back("protocol_version=3");
  run_result r = inspect(dir.path(), args);
  // The key cannot be used, so the status is 2, yet the JSON document is still written with a
  // verdict for both images.
  EXPECT_EQ(r.status, 2) << r.errors;  // the key cannot be used
  json images = json::parse(r.output).at("images");
  for (const json& image : images) {
    std::vector<std::string> failed;
    for (const json& check : image.at("checks"))
      if (!check.at("passed").get<bool>())
        failed.push_back(check.at("name").get<std::string>());
    // Only the last expectation fails, so each image lists exactly one failed
    // expect_protocol_version alongside the failed signature check.
    EXPECT_EQ(failed, (std::vector<std::string>{"expect_protocol_version",
                                                "signature"}))
        << image.at("image");
    EXPECT_EQ(image.at("verdict"), "failed");
  }
}

TEST(InspectRun, DamageFailsTheRightCheck) {
  // Each case names the one check its damage must fail; other checks may fail too, but that one
  // must be listed and false.
  struct {
    const char* reason;
    int protocol;
    bool safety;
    // Mutates the image; offsets from the end count back from the image's end.
    void (*damage)(std::string&);
    const char* failed_check;
  } cases[] = {
      {"a flipped payload byte", 0, false,
       [](std::string& b) { b[100] ^= 0x01; }, "crc32"},
      {"a flipped payload byte, framed", 1, false,
       [](std::string& b) { b[100] ^= 0x01; }, "trailer_byte_sum"},
      {"a flipped CRC byte in the header", 3, false,
       [](std::string& b) {
         // XOR 0x80 flips the top bit of byte 5 of the header block, which a protocol 3 image must
         // report under crc32.
         b[b.size() - 1024 + 5] =
             static_cast<char>(b[b.size() - 1024 + 5] ^ 0x80);
       },
       "crc32"},
      {"a flipped size byte in the header", 0, false,
       [](std::string& b) { b[b.size() - 1024 + 1] ^= 0x01; }, "layout"},
      {"a flipped sum byte in the header", 1, false,
       [](std::string& b) { b[b.size() - 1024 + 1] ^= 0x01; },
       "checksum_or_size"},
      {"a truncated image", 2, false,
       [](std::string& b) { b.resize(b.size() - 1); }, "fill"},
      {"a truncated framed image keeps a header", 2, false,
       [](std::string& b) { b.erase(0, 512); }, "layout"},
      {"shorter than a header block", 0, false,
       [](std::string& b) { b.resize(1000); }, "not_an_image"},
      {"a wrong fill byte", 0, false,
       [](std::string& b) { b[b.size() - 10] = 0x12; }, "fill"},
      {"a wrong trailer word", 2, false,
       [](std::string& b) { b[b.size() - 1024 - 12] ^= 0x01; },
       "trailer_word0"},
      {"a wrong safety trailer word", 1, true,
       [](std::string& b) { b[b.size() - 1024 - 12] = 5; }, "trailer_word0"},
      {"padding that is not fill", 1, false,
       [](std::string& b) { b[b.size() - 1024 - 20] = 0x00; }, "padding"},
      {"a set field in a safety record", 3, true,
       [](std::string& b) { b[b.size() - 1024 + 9] = 'X'; }, "safety_fields"},
      {"a protocol version above 3", 0, false,
       [](std::string& b) { b[b.size() - 1024] = 7; }, "protocol_version"},
      {"a framing that points past the end", 2, false,
       [](std::string& b) { b[b.size() - 1024 - 8 + 3] = 0x7F; }, "layout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    // Every case packs in mode 4 with a 3000-byte main and a 2000-byte safety firmware, then
    // damages one of them.
    pack(dir.path(), 4, c.protocol, sample_bytes(3000, 31),
         sample_bytes(2000, 32));
    const char* name = c.safety ? "BOARD_SAFETY.bin" : "main.bin";
    std::string image = read_file(dir / name);
    c.damage(image);
    write_file(dir / "damaged.bin", image);
    run_result r = inspect(dir.path(), {"--json", "damaged.bin"});
    EXPECT_EQ(r.status, 1) << r.output;
    json doc = only_image(r);
    EXPECT_FALSE(doc.at("passed").get<bool>());
    auto checks = checks_of(doc);
    // The ASSERT stops the case when the check is absent, so the next line reads a check that is
    // really listed.
    ASSERT_EQ(checks.count(c.failed_check), 1u) << r.output;
    EXPECT_FALSE(checks[c.failed_check]) << r.output;
    // The text report agrees.
    run_result text = inspect(dir.path(), {"damaged.bin"});
    EXPECT_EQ(text.status, 1);
    const std::string verdict =
        std::string("result            ") +
        (std::string(c.failed_check) == "not_an_image" ? "not an image"
                                                       : "FAIL");
    EXPECT_NE(text.output.find(verdict), std::string::npos) << text.output;
  }
}

// The value a text report line shows for a key, after the key's column.
std::string text_value(const std::string& report, const std::string& key) {
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // The prefix is two spaces, the key and a space, so a key does not match a longer key that
    // starts with it; "check layout" works the same way.
    if (line.rfind("  " + key + " ", 0) == 0) {
      // Skips the padding after the key to where the value column starts.
      std::size_t at = line.find_first_not_of(' ', key.size() + 2);
      return line.substr(at);
    }
  }
  // A marker rather than an empty string, so a failing comparison names the key that was missing.
  return "<missing " + key + ">";
}

TEST(InspectRun, JsonCarriesTheValuesOfTheTextReport) {
  scratch_dir dir;
  run_values v;
  // The chip name holds 0x01, two quotes and a backslash to test escaping in both outputs.
  v.chip_name = "CHIP\x01\"q\"\\";
  v.project_name = std::string(30, 'P');
  write_file(dir / "in.bin", sample_bytes(1234, 41));
  std::vector<std::string> args = mode4_args("2", "in.bin", "main.bin", v);
  ASSERT_EQ(spawn_fwpack(dir.path(), args).status, 0);

  run_result text = inspect(dir.path(), {"main.bin"});
  run_result js = inspect(dir.path(), {"--json", "main.bin"});
  ASSERT_EQ(text.status, 0);
  ASSERT_EQ(js.status, 0);
  json doc = only_image(js);
  const json& h = doc.at("header");

  // 1234/1024*1024 is 1024, and two more 1024-byte blocks follow: 3072 bytes in all.
  EXPECT_EQ(doc.at("size"), 1234 / 1024 * 1024 + 1024 + 1024);
  // The report shows texts escaped; the JSON carries them exactly.
  EXPECT_EQ(text_value(text.output, "chip_name"), "\"CHIP\\x01\\\"q\\\"\\\\\"");
  EXPECT_EQ(h.at("chip_name").at("text"), v.chip_name);
  // Nine name bytes in hex, then 42 zero digits, which are 21 zero bytes of padding: 30 bytes in
  // all.
  EXPECT_EQ(h.at("chip_name").at("hex"),
            "4348495001227122"
            "5C" +
                std::string(42, '0'));
  EXPECT_EQ(h.at("project_name").at("text"), std::string(30, 'P'));
  EXPECT_EQ(text_value(text.output, "project_name"),
            "\"" + std::string(30, 'P') + "\"");
  EXPECT_EQ(text_value(text.output, "file_crc32"),
            "0x" + hex_zero8(h.at("file_crc32").get<std::uint32_t>()));
  // The CRC is the jamcrc of the 1234 input bytes, not of the padded payload.
  EXPECT_EQ(h.at("file_crc32"), jamcrc(sample_bytes(1234, 41)));
  EXPECT_EQ(h.at("checksum_or_size"), 1234);
  EXPECT_EQ(h.at("start_addr"), 0x08004000u);
  EXPECT_EQ(h.at("chip_role"), 0xA5);
  EXPECT_EQ(h.at("file_type"), 4);
  EXPECT_EQ(h.at("chip_code").at("text"), "AB");
  std::string stamp = h.at("build_time").at("text").get<std::string>();
  // The text line shows the raw stamp in quotes followed by its UTC+8 rendering.
  EXPECT_EQ(text_value(text.output, "build_time"),
            "\"" + stamp + "\" " + h.at("build_time_utc8").get<std::string>() +
                " UTC+8");
  // The stamp is read as six two-digit parts (year, month, day, hour, minute, second), with 20 put
  // before the year.
  EXPECT_EQ(h.at("build_time_utc8").get<std::string>(),
            "20" + stamp.substr(0, 2) + "-" + stamp.substr(2, 2) + "-" +
                stamp.substr(4, 2) + " " + stamp.substr(6, 2) + ":" +
                stamp.substr(8, 2) + ":" + stamp.substr(10, 2));
  EXPECT_EQ(h.at("build_time_form"), "rollover");
  const json& trailer = doc.at("payload").at("trailer");
  EXPECT_EQ(trailer.at("word0"), 0xA5);
  EXPECT_EQ(trailer.at("file_size"), 1234);
  // Every check passes, and the text report shows each one on a "check <name>" line whose value
  // starts with ok.
  for (const auto& [name, passed] : checks_of(doc)) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(passed);
    EXPECT_EQ(text_value(text.output, "check " + name).substr(0, 2), "ok");
  }
}

TEST(InspectRun, SeveralImagesShareOneDocument) {
  scratch_dir dir;
  pack(dir.path(), 4, 1, sample_bytes(100), sample_bytes(50));
  write_file(dir / "short.bin", "tiny");
  run_result r = inspect(
      dir.path(), {"--json", "main.bin", "BOARD_SAFETY.bin", "short.bin"});
  // Status 1 comes from short.bin alone; the two packed images pass.
  EXPECT_EQ(r.status, 1);
  // A single document with a schema number and an images array in the order the files were given.
  json all = json::parse(r.output);
  EXPECT_EQ(all.at("schema"), 1);
  const json& doc = all.at("images");
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_TRUE(doc[0].at("passed").get<bool>());
  EXPECT_EQ(doc[1].at("header").at("kind"), "safety");
  // "tiny" has no header, so header is present but null.
  EXPECT_TRUE(doc[2].at("header").is_null());
}

TEST(InspectRun, CommandLineAndUnreadableImages) {
  struct {
    std::vector<std::string> args;
    int status;
    bool usage_error;  // one line, then the pointer to --help
    const char* reason;
  } cases[] = {
      {{}, 2, true, "no image"},
      {{"--json"}, 2, true, "options but no image"},
      {{"--frobnicate", "main.bin"}, 2, true, "an unknown option"},
      {{"--extract"}, 2, true, "--extract without a file"},
      {{"--extract", "x.bin", "main.bin", "main.bin"},
       2,
       true,
       "--extract with two images"},
      {{"missing.bin"}, 2, false, "an image that does not exist"},
      {{"sub"}, 2, false, "a directory"},
      {{"main.bin", "missing.bin"}, 2, false, "unreadable beats passed"},
      {{"--extract", "nodir/x.bin", "main.bin"},
       2,
       false,
       "an extract file that cannot be written"},
      {{"--", "main.bin"}, 0, false, "-- ends the options"},
  };
  scratch_dir dir;
  // The directory has main.bin but no nodir, so the extract path in that case cannot be written.
  pack(dir.path(), 4, 0, sample_bytes(100), sample_bytes(50));
  fs::create_directory(dir / "sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    run_result r = inspect(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    // The pointer line after a newline, that is after an error line, marks usage errors; read and
    // write failures also exit with 2 but leave it out.
    EXPECT_EQ(r.errors.find("\nfwpack-inspect --help lists the options\n") !=
                  std::string::npos,
              c.usage_error)
        << r.errors;
    // Never the whole usage text.
    EXPECT_EQ(r.errors.find("usage: fwpack-inspect"), std::string::npos);
  }
  run_result help = inspect(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: fwpack-inspect", 0), 0u);
  // The rejected --extract with two images wrote no file.
  EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

// The layout check counts the blocks of a framed payload in words that
// read right for one block and for several, in the report and the JSON.
TEST(InspectRun, TheLayoutCountsItsBlocks) {
  struct {
    std::size_t size;
    const char* detail;
  } cases[] = {{100, "1 block framing 100 bytes"},
               {1012, "1 block framing 1012 bytes"},
               {1013, "2 blocks framing 1013 bytes"},
               {5000, "5 blocks framing 5000 bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    scratch_dir dir;
    pack(dir.path(), 4, 2, sample_bytes(c.size), sample_bytes(10));
    run_result text = inspect(dir.path(), {"main.bin"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(
        text.output.find(std::string("  check layout               ok   ") +
                         c.detail + "\n"),
        std::string::npos)
        << text.output;
    run_result r = inspect(dir.path(), {"--json", "main.bin"});
    json image = only_image(r);
    std::string detail;
    for (const auto& check : image.at("checks"))
      if (check.at("name") == "layout") detail = check.at("detail");
    EXPECT_EQ(detail, c.detail);
  }
}

}  // namespace
}  // namespace fwpack_test
