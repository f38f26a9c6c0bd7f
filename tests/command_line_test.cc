/*
 * Feeds parse_command_line argument vectors whose entries are named by position ("a3", "a4", ...),
 * so each field it fills shows which entry it took. Where the output sits depends on the mode:
 * entry 11 in mode 3, which needs 12 entries, and entry 12 in mode 4, which needs 13. The one
 * entry after the output is the safety input, and any entries beyond it are left unread. A second
 * table checks which verdict each refused vector gets, and that every verdict has a line to print.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fwpack {
namespace {

// An argument vector of n entries, argv[0] counted, whose entry i is "a<i>"
// but for the mode and the protocol version.
struct argv_of {
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  // texts is filled completely before any pointer is taken, and it never grows afterwards, so the
  // char pointers into its strings stay valid. The trailing null ends argv the way main's argv is
  // ended.
  argv_of(int n, const char* mode, const char* protocol) {
    for (int i = 0; i < n; ++i) texts.push_back("a" + std::to_string(i));
    if (n > 1) texts[1] = mode;
    if (n > 2) texts[2] = protocol;
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts.size()); }
  char** argv() { return pointers.data(); }
};

TEST(ParseCommandLine, TakesEachArgumentByItsPosition) {
  struct {
    int entries;
    const char* mode;
    const char* output;  // what output_path holds
    const char* safety;  // what safety_input holds, or null
    const char* reason;
  } cases[] = {
      {12, "3", "a11", nullptr, "mode 3: the output is entry 11"},
      {13, "3", "a11", "a12", "mode 3: entry 12 is the safety input"},
      {13, "4", "a12", nullptr, "mode 4: the output is entry 12"},
      {14, "4", "a12", "a13", "mode 4: entry 13 is the safety input"},
      {16, "0x104", "a12", "a13",
       "entries behind the safety input are ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    argv_of a(c.entries, c.mode, "2");
    command_line cl = parse_command_line(a.argc(), a.argv());
    ASSERT_EQ(cl.verdict, command_line_verdict::accepted);
    EXPECT_EQ(cl.protocol_version, 2);
    EXPECT_STREQ(cl.args.input_path, "a3");
    EXPECT_STREQ(cl.args.chip_name, "a4");
    EXPECT_STREQ(cl.args.output_path, c.output);
    if (c.safety == nullptr)
      EXPECT_EQ(cl.args.safety_input, nullptr);
    else
      EXPECT_STREQ(cl.args.safety_input, c.safety);
    // output_position(mode) is the output's index, so a safety input exists exactly when the
    // vector reaches one entry past it. For mode 3 with 13 entries, 11 + 1 < 13 holds; with 12
    // entries it does not.
    EXPECT_EQ(output_position(cl.mode) + 1 < c.entries, c.safety != nullptr);
  }
}

TEST(ParseCommandLine, ModeThreeAndFourNameTheirOwnArguments) {
  // The two modes put different fields at the same positions: entry 5 is the version file in mode
  // 3 but the software version in mode 4.
  argv_of three(12, "3", "0");
  command_line m3 = parse_command_line(three.argc(), three.argv());
  EXPECT_STREQ(m3.args.version_file, "a5");
  EXPECT_STREQ(m3.args.project_name, "a6");
  EXPECT_STREQ(m3.args.file_type, "a10");

  argv_of four(13, "4", "0");
  command_line m4 = parse_command_line(four.argc(), four.argv());
  EXPECT_STREQ(m4.args.sw_version, "a5");
  EXPECT_STREQ(m4.args.hw_version, "a6");
  EXPECT_STREQ(m4.args.project_name, "a7");
  EXPECT_STREQ(m4.args.start_addr, "a8");
  EXPECT_STREQ(m4.args.chip_role, "a9");
  EXPECT_STREQ(m4.args.chip_code, "a10");
  EXPECT_STREQ(m4.args.file_type, "a11");
}

TEST(ParseCommandLine, Refusals) {
  struct {
    int entries;
    const char* mode;
    const char* protocol;
    command_line_verdict verdict;
    const char* reason;
  } cases[] = {
      {9, "3", "0", command_line_verdict::mode_wrong,
       "9 entries: no mode read"},
      {11, "3", "0", command_line_verdict::argument_count, "mode 3 needs 12"},
      {12, "4", "0", command_line_verdict::argument_count, "mode 4 needs 13"},
      {13, "1", "0", command_line_verdict::mode_unsupported, "mode 1"},
      {13, "2", "0", command_line_verdict::mode_unsupported, "mode 2"},
      {13, "5", "0", command_line_verdict::mode_wrong, "mode 5"},
      {10, "7", "9", command_line_verdict::protocol_refused,
       "the protocol version is judged before the mode"},
      {13, "4", "-1", command_line_verdict::protocol_refused, "-1 is 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    argv_of a(c.entries, c.mode, c.protocol);
    command_line cl = parse_command_line(a.argc(), a.argv());
    EXPECT_EQ(cl.verdict, c.verdict);
    // Every verdict in the table, including the refusals, has a non-null refusal line for the
    // caller to print.
    EXPECT_NE(refusal_line(c.verdict), nullptr);
  }
}

}  // namespace
}  // namespace fwpack
