#include "driver/command_line.h"

#include "fileutil/number.h"
#include "image/pack_header.h"

namespace fwpack {

namespace {

// The four command-line refusals are printed in Chinese, as GBK bytes
// (code page 936), which is what the consoles of the tool's users show.

// "This version suffix information is not supported yet."
constexpr char line_protocol_refused[] =
    "\xD4\xDD\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xB0\xE6\xB1\xBE\xBA\xF3\xD7\xBA"
    "\xD0\xC5\xCF\xA2\r\n";
// "The tool does not support this mode yet."
constexpr char line_mode_unsupported[] =
    "\xB9\xA4\xBE\xDF\xD4\xDD\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xC4\xA3\xCA\xBD"
    "\xCA\xB9\xD3\xC3\r\n";
// "The parameter configuration does not match."
constexpr char line_argument_count[] =
    "\xB2\xCE\xCA\xFD\xC5\xE4\xD6\xC3\xB2\xBB\xC6\xA5\xC5\xE4\r\n";
// "The tool mode entered is not correct."
constexpr char line_mode_wrong[] =
    "\xB9\xA4\xBE\xDF\xCA\xB9\xD3\xC3\xC4\xA3\xCA\xBD\xCA\xE4\xC8\xEB\xB2\xBB"
    "\xD5\xFD\xC8\xB7\r\n";

// Positions shared by both modes.
constexpr int tool_mode_position = 1;
constexpr int protocol_position = 2;
constexpr int input_position = 3;
constexpr int chip_name_position = 4;
// Where the mode's own arguments (the version file, or the two versions)
// begin; the project name follows them.
constexpr int versions_position = 5;

// The fewest entries of a mode, argv[0] counted: every position up to the
// output path.
int entries_needed(std::uint8_t tool_mode) {
  return output_position(tool_mode) + 1;
}

void take_arguments(int argc, char** argv, command_line& c) {
  pack_arguments& a = c.args;
  a.input_path = argv[input_position];
  a.chip_name = argv[chip_name_position];
  int next = versions_position;
  if (c.tool_mode == 3) {
    a.version_file = argv[next++];
  } else {
    a.sw_version = argv[next++];
    a.hw_version = argv[next++];
  }
  a.project_name = argv[next++];
  a.start_addr = argv[next++];
  a.chip_role = argv[next++];
  a.chip_code = argv[next++];
  a.file_type = argv[next++];
  a.output_path = argv[next++];
  a.safety_input = next < argc ? argv[next] : nullptr;
}

}  // namespace

const char usage_text[] =
    "usage: fwpack 3 PROTOCOL INPUT CHIP_NAME VERSION_FILE PROJECT START_ADDR "
    "CHIP_ROLE CHIP_CODE FILE_TYPE OUTPUT [SAFETY_INPUT]\n"
    "       fwpack 4 PROTOCOL INPUT CHIP_NAME SW_VERSION HW_VERSION PROJECT "
    "START_ADDR CHIP_ROLE CHIP_CODE FILE_TYPE OUTPUT [SAFETY_INPUT]\n"
    "PROTOCOL is 0 to 3. Numbers are decimal, 0x hexadecimal or 0-prefixed "
    "octal.\n";

int output_position(std::uint8_t tool_mode) { return tool_mode == 3 ? 11 : 12; }

command_line parse_command_line(int argc, char** argv) {
  command_line c = {};
  if (argc >= entries_to_read_mode) {
    c.tool_mode = low_byte(argv[tool_mode_position]);
    c.protocol_version = low_byte(argv[protocol_position]);
    if (c.protocol_version > highest_protocol_version) {
      c.verdict = command_line_verdict::protocol_refused;
      return c;
    }
  }
  switch (c.tool_mode) {
    case 1:
    case 2: c.verdict = command_line_verdict::mode_unsupported; return c;
    case 3:
    case 4:
      if (argc < entries_needed(c.tool_mode)) {
        c.verdict = command_line_verdict::argument_count;
        return c;
      }
      break;
    default: c.verdict = command_line_verdict::mode_wrong; return c;
  }
  take_arguments(argc, argv, c);
  c.verdict = command_line_verdict::accepted;
  return c;
}

const char* refusal_line(command_line_verdict verdict) {
  switch (verdict) {
    case command_line_verdict::accepted: return nullptr;
    case command_line_verdict::protocol_refused: return line_protocol_refused;
    case command_line_verdict::mode_unsupported: return line_mode_unsupported;
    case command_line_verdict::argument_count: return line_argument_count;
    case command_line_verdict::mode_wrong: return line_mode_wrong;
  }
  return nullptr;
}

}  // namespace fwpack
