// fwpack-inspect as CI jobs use it: extraction that never destroys data,
// every byte the format fixes checked, the JSON document as a contract, the
// command line, and the assertions --expect and --pair.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/e2e_support.h"
#include "tests/inspect_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// The firmware and safety bytes every pack below carries; extractions are compared against these,
// so fw.bin must equal main_data byte for byte.
const std::string main_data = sample_bytes(3000, 51);
const std::string safety_data = sample_bytes(1200, 52);

// Packs main.bin and BOARD_SAFETY.bin in dir, in protocol version
// `protocol`, under a fixed build time.
void pack(const fs::path& dir, int protocol, const char* epoch = "1709323507") {
  // Qualified so that lookup finds the helper declared in fwpack_test itself and never reaches
  // this wrapper in the unnamed namespace, which would otherwise call itself.
  fwpack_test::pack(dir, 4, protocol, main_data, safety_data, epoch);
}

// Four spellings of the image as its own extract target: the same name, a "./" prefix, a hard link
// and a symbolic link. Each must exit 2 naming "itself", leave main.bin's bytes as they were and
// leave the folder's listing unchanged.
TEST(InspectExtract, RefusesToDestroyTheImage) {
  scratch_dir dir;
  pack(dir.path(), 0);
  const std::string image = read_file(dir / "main.bin");
  // A hard link shares the image's file, so only a comparison of the files, not of their names,
  // can tell that hard.bin is main.bin.
  fs::create_hard_link(dir / "main.bin", dir / "hard.bin");
  std::vector<std::vector<std::string>> cases = {
      {"--extract", "main.bin", "main.bin"},
      {"main.bin", "--extract", "./main.bin"},
      {"--extract", "hard.bin", "main.bin"},
  };
  if (!on_windows()) {
    fs::create_symlink("main.bin", dir / "link.bin");
    // --force is given here to show that it does not lift the refusal to overwrite the image.
    cases.push_back({"--extract", "link.bin", "main.bin", "--force"});
  }
  // Taken after the links are made, so each case must leave exactly these entries, links included.
  std::vector<std::string> before = list_dir(dir.path());
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    run_result r = inspect(dir.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find("itself"), std::string::npos) << r.errors;
    EXPECT_TRUE(read_file(dir / "main.bin") == image) << "the image changed";
    EXPECT_EQ(list_dir(dir.path()), before);
  }
}

// Each target that is not a regular file is refused with exit 2 even under --force, and the target
// keeps its kind; precious.bin, behind link.bin, keeps its bytes.
TEST(InspectExtract, ForceReplacesOnlyARegularFile) {
#ifdef _WIN32
  GTEST_SKIP() << "links, FIFOs and device nodes are made on POSIX only";
#else
  scratch_dir dir;
  pack(dir.path(), 2);
  write_file(dir / "precious.bin", "precious");
  fs::create_symlink("precious.bin", dir / "link.bin");
  fs::create_symlink("nowhere.bin", dir / "dangling.bin");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<std::string> targets = {"link.bin", "dangling.bin", "folder",
                                      "fifo"};
  // The null device is tried only where place_obstacle could make one; otherwise the other four
  // targets still run.
  if (place_obstacle(dir / "null", obstacle::null_device))
    targets.push_back("null");
  std::vector<std::string> before = list_dir(dir.path());
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    // symlink_status reads the link itself, so a link that had been replaced by a regular file
    // would show as a change of kind.
    auto kind = fs::symlink_status(dir / target).type();
    run_result r =
        inspect(dir.path(), {"--extract", target, "--force", "main.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find("not a regular file"), std::string::npos)
        << r.errors;
    EXPECT_EQ(fs::symlink_status(dir / target).type(), kind);
    EXPECT_EQ(read_file(dir / "precious.bin"), "precious");
    EXPECT_EQ(list_dir(dir.path()), before);
  }
#endif
}

// Without --force an existing fw.bin is kept and the message names --force. With --force it is
// replaced by the firmware, and a second --extract is a usage error.
TEST(InspectExtract, KeepsAnExistingFileUnlessForced) {
  scratch_dir dir;
  pack(dir.path(), 1);
  write_file(dir / "fw.bin", "precious");
  run_result r = inspect(dir.path(), {"--extract", "fw.bin", "main.bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.errors.find("--force"), std::string::npos) << r.errors;
  EXPECT_EQ(read_file(dir / "fw.bin"), "precious");

  r = inspect(dir.path(), {"main.bin", "--extract", "fw.bin", "--force"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(read_file(dir / "fw.bin") == main_data);

  r = inspect(dir.path(),
              {"--extract", "a.bin", "--extract", "b.bin", "main.bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.errors.find("once"), std::string::npos) << r.errors;
  // Nothing half-written is ever left: no temporary file, no a.bin or b.bin.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"BOARD_SAFETY.bin", "fw.bin", "in.bin",
                                      "main.bin", "safe.bin", "ver.txt"}));
}

// Damage that only the bytes the format fixes can show.
TEST(InspectChecks, EveryConstrainedByteIsChecked) {
  // Each case damages one byte range of a freshly packed image and names the one check that must
  // fail. Offsets count from the header block, the image's last 1024 bytes.
  struct {
    const char* reason;
    bool safety;
    void (*damage)(std::string&);
    const char* failed_check;
    const char* shown;  // a line the text report must hold, or null
  } cases[] = {
      {"a main image with no firmware", false,
       [](std::string& b) {
         // The header block alone, claiming the size and CRC of nothing.
         b.erase(0, b.size() - 1024);
         // Bytes 1 to 4 hold the payload's size (write_damaged_image sets the same bytes), so zero
         // claims no firmware. Bytes 5 to 8 are set to 0xFF, and firmware_present must be the only
         // check that fails.
         for (std::size_t i = 1; i < 5; ++i) b[i] = 0;
         for (std::size_t i = 5; i < 9; ++i) b[i] = '\xFF';
       },
       "firmware_present", nullptr},
      {"a byte after the chip name's zero", false,
       [](std::string& b) { b[b.size() - 1024 + 9 + 29] = 'Z'; },
       "chip_name_padding",
       "  chip_name         "
       "\"CHIP\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
       "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
       "\\x00Z\""},
      {"a byte after the project name's zero", false,
       [](std::string& b) { b[b.size() - 1024 + 79 + 10] = 'Q'; },
       "project_name_padding", nullptr},
      {"a byte after a version's zero", false,
       [](std::string& b) { b[b.size() - 1024 + 39 + 19] = '!'; },
       "sw_version_padding", nullptr},
      {"a chip code of 00 42", false,
       [](std::string& b) {
         // A zero followed by 'B' (0x42) in the two-byte chip code: a byte after the terminator,
         // caught by chip_code_padding.
         b[b.size() - 1024 + 126] = 0;
         b[b.size() - 1024 + 127] = 'B';
       },
       "chip_code_padding", "  chip_code         \"\\x00B\""},
      {"a build time that is not digits", false,
       [](std::string& b) { b[b.size() - 1024 + 109 + 4] = 'x'; }, "build_time",
       nullptr},
      {"a build time of month 13", true,
       [](std::string& b) {
         // The build time is twelve digits at offset 109, in the form YYMMDDhhmmss. Offsets 2 and
         // 3 are the month, so "13" is out of range while every digit stays a digit.
         b[b.size() - 1024 + 109 + 2] = '1';
         b[b.size() - 1024 + 109 + 3] = '3';
       },
       "build_time", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    // A fresh folder and protocol 3 pack for each case, so the damage of one case never reaches
    // the next.
    pack(dir.path(), 3);
    std::string image =
        read_file(dir / (c.safety ? "BOARD_SAFETY.bin" : "main.bin"));
    c.damage(image);
    write_file(dir / "damaged.bin", image);
    run_result r = inspect(dir.path(), {"damaged.bin", "--json"});
    EXPECT_EQ(r.status, 1) << r.output;
    auto checks = checks_of(images_of(r).at(0));
    ASSERT_EQ(checks.count(c.failed_check), 1u) << r.output;
    EXPECT_FALSE(checks[c.failed_check]);
    int failed = 0;
    for (const auto& [name, passed] : checks) failed += passed ? 0 : 1;
    // One failing check only: damage that also broke a neighbouring field would mean the offsets
    // above are off.
    EXPECT_EQ(failed, 1) << "only the damaged byte fails: " << r.output;
    if (c.shown != nullptr) {
      run_result text = inspect(dir.path(), {"damaged.bin"});
      EXPECT_NE(text.output.find(std::string(c.shown) + "\n"),
                std::string::npos)
          << text.output;
    }
  }
}

TEST(InspectChecks, LegalFormsOfOtherPackersAreAccepted) {
  scratch_dir dir;
  pack(dir.path(), 0);
  // A version 0 safety image of its header block alone.
  std::string whole = read_file(dir / "BOARD_SAFETY.bin");
  // The last 1024 bytes alone: a version 0 safety image that is only its header block.
  write_file(dir / "header_only.bin", whole.substr(whole.size() - 1024));
  // A stamp whose hour is 8 hours ahead of UTC without rolling the date over.
  std::string late = read_file(dir / "main.bin");
  // "240301250507" is 2024-03-01 25:05:07. Hour 25 is what 17:05:07 UTC plus 8 hours gives when
  // the date is not carried over.
  late.replace(late.size() - 1024 + 109, 12, "240301250507");
  write_file(dir / "late.bin", late);

  run_result r = inspect(dir.path(), {"--json", "BOARD_SAFETY.bin",
                                      "header_only.bin", "late.bin"});
  EXPECT_EQ(r.status, 0) << r.output;
  json images = images_of(r);
  EXPECT_EQ(images[0].at("payload").at("layout"), "whole");
  EXPECT_EQ(images[1].at("payload").at("layout"), "header_only");
  EXPECT_TRUE(images[1].at("payload").at("firmware").is_null());
  // For a header-only image, only the crc32 check's detail is pinned: it says that no firmware is
  // carried, rather than reporting a mismatch.
  for (const auto& c : images[1].at("checks")) {
    if (c.at("name") == "crc32") {
      EXPECT_EQ(c.at("detail"), "the image does not carry the firmware");
    }
  }
  EXPECT_EQ(images[2].at("header").at("build_time_form"), "no_rollover");
  EXPECT_EQ(images[2].at("header").at("build_time_utc8"),
            "2024-03-01 25:05:07");

  run_result text = inspect(dir.path(), {"late.bin"});
  EXPECT_NE(
      text.output.find("2024-03-01 25:05:07 UTC+8 (hour not rolled over)"),
      std::string::npos)
      << text.output;
  // Extraction from a header-only image is a usage error (exit 2) and must create no fw.bin.
  run_result extract =
      inspect(dir.path(), {"--extract", "fw.bin", "header_only.bin"});
  EXPECT_EQ(extract.status, 2);
  EXPECT_NE(extract.errors.find("does not carry its firmware"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "fw.bin"));
}

TEST(InspectOutput, AReportThatCannotBeWrittenFails) {
  if (on_windows() || !device_nodes_available())
    GTEST_SKIP() << "needs a private full-device node and a POSIX shell";
  scratch_dir dir;
  pack(dir.path(), 2);
  ASSERT_TRUE(place_obstacle(dir / "full", obstacle::full_device));
  for (const char* option : {"", "--json", "-q"}) {
    SCOPED_TRACE(option);
    // The shell's redirection points the tool's standard output at the full device, so every write
    // of the report fails. The empty option just leaves an extra space in the command.
    run_result r = spawn_tool("/bin/sh", dir.path(),
                              {"-c", program_path("fwpack-inspect") + " " +
                                         option + " main.bin > full"});
    EXPECT_EQ(r.status, 2) << r.errors;
    EXPECT_NE(r.errors.find("could not be written"), std::string::npos);
  }
}

// Every key path of a JSON value: "images[].header.chip_name.text".
void collect_keys(const json& value, const std::string& path,
                  std::set<std::string>& keys) {
  // Objects add "parent.key" for each key and descend into its value. Arrays add no path of their
  // own, because their key was added by the enclosing object; their elements continue under
  // "path[]". For {"images":[{"header":{}}]} this gives "images" and "images[].header". Scalars
  // add nothing.
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      std::string child_path = path.empty() ? key : path + "." + key;
      keys.insert(child_path);
      collect_keys(child, child_path, keys);
    }
  } else if (value.is_array()) {
    for (const auto& child : value) collect_keys(child, path + "[]", keys);
  }
}

// The key paths that docs/inspect-json.md documents: the first column of its
// tables, written `path`.
std::set<std::string> documented_keys() {
  // FWPACK_SOURCE_DIR comes from the build, so the document is read from the source tree wherever
  // the test runs.
  std::ifstream doc(fs::path(FWPACK_SOURCE_DIR) / "docs" / "inspect-json.md");
  EXPECT_TRUE(doc.good());
  std::set<std::string> keys;
  // Anchored at the line's start, so only a table's first column is taken: "| `images[].image` |"
  // yields images[].image.
  std::regex row(R"(^\| `([a-z0-9_.\[\]]+)` \|)");
  for (std::string line; std::getline(doc, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) keys.insert(m[1]);
  }
  return keys;
}

TEST(InspectJson, TheDocumentIsTheContract) {
  scratch_dir dir;
  pack(dir.path(), 1);
  // Texts that a display form would garble: a quote, UTF-8, a lone byte.
  run_values v;
  // A quote, valid UTF-8 and a lone Latin-1 byte, so the JSON's text fields are exercised on each
  // kind of byte.
  v.chip_name = "Q\"uote";
  v.project_name = "caf\xC3\xA9";
  v.sw_version = "\xE9t\xE9";
  write_file(dir / "in2.bin", main_data);
  std::vector<std::string> args = mode4_args("2", "in2.bin", "odd.bin", v);
  ASSERT_EQ(spawn_fwpack(dir.path(), args).status, 0);
  std::string utf8_name = "caf\xC3\xA9.bin";
  // u8path builds the name from its UTF-8 bytes, so the file is called café.bin on Windows as
  // well.
  fs::copy_file(dir / "main.bin", dir.path() / fs::u8path(utf8_name));
  std::string whole = read_file(dir / "BOARD_SAFETY.bin");
  write_file(dir / "header_only.bin", whole.substr(whole.size() - 1024));

  run_result r =
      inspect(dir.path(), {"--json", "odd.bin", utf8_name, "missing.bin",
                           "header_only.bin", "BOARD_SAFETY.bin"});
  // Exit 2 because missing.bin does not exist, yet it still gets its own entry, one of the five.
  EXPECT_EQ(r.status, 2);
  json images = images_of(r);
  ASSERT_EQ(images.size(), 5u);
  const json& h = images[0].at("header");
  EXPECT_EQ(h.at("chip_name").at("text"), "Q\"uote");
  EXPECT_EQ(h.at("project_name").at("text"), "caf\xC3\xA9");
  // Not UTF-8: each byte as the code point of its value.
  EXPECT_EQ(h.at("sw_version").at("text"), "\xC3\xA9t\xC3\xA9");
  // The version field is 20 bytes: E9 74 E9, then 17 zero bytes, printed as 34 zeros.
  EXPECT_EQ(h.at("sw_version").at("hex"), "E974E9" + std::string(34, '0'));
  EXPECT_TRUE(h.at("start_addr").is_number());
  EXPECT_EQ(images[1].at("image"), utf8_name);
  EXPECT_EQ(images[2].at("error"), "does not exist");
  EXPECT_TRUE(images[0].at("error").is_null());

  // The same keys in every image, read or not.
  std::set<std::string> first_keys;
  for (const auto& [key, value] : images[0].items()) first_keys.insert(key);
  for (const auto& image : images) {
    std::set<std::string> keys;
    for (const auto& [key, value] : image.items()) keys.insert(key);
    EXPECT_EQ(keys, first_keys);
  }

  // Every key printed is documented, and every documented key is printed.
  std::set<std::string> emitted;
  collect_keys(json::parse(r.output), "", emitted);
  // The images' document; the comparison's keys are the next test's.
  std::set<std::string> documented = documented_keys();
  // rfind(prefix, 0) == 0 is a prefix test. Keys under "diff" are dropped here because only --diff
  // prints them.
  std::erase_if(documented,
                [](const std::string& k) { return k.rfind("diff", 0) == 0; });
  EXPECT_EQ(emitted, documented);
}

TEST(InspectJson, TheComparisonIsTheContractToo) {
  scratch_dir dir;
  pack(dir.path(), 1);
  // The second pack overwrites main.bin with a later build time and is copied aside as later.bin;
  // the third pack restores the original main.bin.
  pack(dir.path(), 1, "1709323999");  // the same, packed later
  fs::copy_file(dir / "main.bin", dir / "later.bin");
  pack(dir.path(), 1);
  run_result r = inspect(dir.path(), {"--json", "--diff", "main.bin",
                                      "later.bin", "--ignore", "build_time"});
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  json doc = json::parse(r.output);
  EXPECT_EQ(doc.at("schema"), 1);
  EXPECT_EQ(doc.at("diff").at("verdict"), "the same but for ignored fields");
  EXPECT_EQ(doc.at("diff").at("fields").at(0).at("name"), "build_time");
  std::set<std::string> emitted;
  std::function<void(const json&, const std::string&)> walk =
      [&](const json& v, const std::string& at) {
        if (v.is_object()) {
          for (const auto& [key, value] : v.items()) {
            std::string name = at.empty() ? key : at + "." + key;
            emitted.insert(name);
            walk(value, name);
          }
        } else if (v.is_array()) {
          for (const auto& e : v) walk(e, at + "[]");
        }
      };
  // The walk starts at the "diff" prefix and adds only child paths, so "diff" itself is inserted
  // next.
  walk(doc.at("diff"), "diff");
  emitted.insert("diff");
  std::set<std::string> documented;
  for (const auto& k : documented_keys())
    if (k.rfind("diff", 0) == 0) documented.insert(k);
  EXPECT_EQ(emitted, documented);
}

// Options may follow file names, and "--" ends them, so the last "-q" is a file name that does not
// exist. Quiet lines come in argument order, and the worst result, an error, makes the status 2.
TEST(InspectCommandLine, OptionsAnywhereVersionQuietAndWhy) {
  scratch_dir dir;
  pack(dir.path(), 3);
  fs::create_directory(dir / "sub");
  write_file(dir / "short.bin", "tiny");

  run_result version = inspect(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output,
            std::string("fwpack-inspect ") + fwpack::fwpack_version + "\n");

  run_result quiet = inspect(dir.path(), {"main.bin", "short.bin", "-q",
                                          "missing.bin", "sub", "--", "-q"});
  EXPECT_EQ(quiet.status, 2);
  EXPECT_EQ(quiet.output,
            "main.bin: ok\n"
            "short.bin: FAILED not_an_image\n"
            "missing.bin: ERROR does not exist\n"
            "sub: ERROR is a directory\n"
            "-q: ERROR does not exist\n");
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  run_result pipe = inspect(dir.path(), {"pipe", "-q"});
  EXPECT_EQ(pipe.output, "pipe: ERROR is not a regular file\n");
#endif
}

// Numeric expectations are compared by value in any base: 134234112 is 0x08004000 and 165 is 0xA5.
// The test also requires protocol_version=0x102, chip_role=0x1A5 and file_type=0x104 to hold
// against found bytes 0x02, 0xA5 and 0x04, so a one-byte field is held to the low byte. Failures
// print bytes as two hex digits and addresses as eight.
TEST(InspectAssertions, ExpectComparesHeaderFields) {
  scratch_dir dir;
  pack(dir.path(), 2);
  struct {
    std::string expectation;
    std::string failure;  // what -q says, or empty when it holds
  } cases[] = {
      {"protocol_version=2", ""},
      {"protocol_version=0x102", ""},
      {"protocol_version=3", "protocol_version: expected 0x03, found 0x02"},
      {"kind=main", ""},
      {"kind=safety", "kind: expected safety, found main"},
      {"chip_name=CHIP", ""},
      {"chip_name=CHI", "chip_name: expected CHI, found CHIP"},
      {"sw_version=SW1", ""},
      {"hw_version=HW2", ""},
      {"hw_version=HW", "hw_version: expected HW, found HW2"},
      {"project_name=BOARD", ""},
      {"start_addr=0x08004000", ""},
      {"start_addr=134234112", ""},
      {"start_addr=0x8004001",
       "start_addr: expected 0x08004001, found 0x08004000"},
      {"chip_role=0x1A5", ""},
      {"chip_role=165", ""},
      {"chip_role=1", "chip_role: expected 0x01, found 0xA5"},
      {"chip_code=AB", ""},
      {"chip_code=A", "chip_code: expected A, found AB"},
      {"file_type=4", ""},
      {"file_type=0x104", ""},
      {"file_type=5", "file_type: expected 0x05, found 0x04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectation);
    run_result r =
        inspect(dir.path(), {"-q", "--expect", c.expectation, "main.bin"});
    EXPECT_EQ(r.status, c.failure.empty() ? 0 : 1);
    EXPECT_EQ(r.output, c.failure.empty()
                            ? "main.bin: ok\n"
                            : "main.bin: FAILED " + c.failure + "\n");
  }
  // The text report and the JSON say the same.
  run_result text =
      inspect(dir.path(), {"--expect", "chip_name=STM32F407", "main.bin"});
  EXPECT_NE(text.output.find("check expect_chip_name     FAIL chip_name: "
                             "expected STM32F407, found CHIP\n"),
            std::string::npos)
      << text.output;
  run_result js = inspect(
      dir.path(), {"--json", "--expect", "chip_name=STM32F407", "main.bin"});
  // The expect check is the last entry of the checks array, after the format's own checks.
  json check = images_of(js).at(0).at("checks").back();
  EXPECT_EQ(check.at("name"), "expect_chip_name");
  EXPECT_EQ(check.at("expected"), "STM32F407");
  EXPECT_EQ(check.at("found"), "CHIP");
  // An unknown field, and numbers that are not wholly numbers (they would
  // be compared as what the packer makes of them): usage errors.
  for (const char* wrong : {"colour=red", "start_addr=0x0800G000", "chip_role=",
                            "file_type=-4", "protocol_version= 2"}) {
    SCOPED_TRACE(wrong);
    run_result r = inspect(dir.path(), {"--expect", wrong, "main.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "");
  }
}

TEST(InspectAssertions, PairTellsImagesThatBelongTogether) {
  scratch_dir one, other;
  pack(one.path(), 1);
  // The other folder is packed with a later build time, so its safety image differs from one's in
  // that field.
  pack(other.path(), 1, "1709323999");
  fs::copy_file(other / "BOARD_SAFETY.bin", one / "other_safety.bin");
  struct {
    std::vector<std::string> args;
    int status;
    const char* reason;
  } cases[] = {
      {{"--pair", "main.bin", "BOARD_SAFETY.bin"}, 0, "one run's images"},
      {{"--pair", "BOARD_SAFETY.bin", "main.bin"}, 1, "the kinds swapped"},
      {{"--pair", "main.bin", "other_safety.bin"}, 1, "another build time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    run_result r = inspect(one.path(), args);
    EXPECT_EQ(r.status, c.status) << r.output;
    json images = images_of(r);
    ASSERT_EQ(images.size(), 2u);
    // The pair check carries the same verdict in both images, and it matches the exit status.
    for (const auto& image : images)
      EXPECT_EQ(checks_of(image).at("pair"), c.status == 0);
  }
}

}  // namespace
}  // namespace fwpack_test
