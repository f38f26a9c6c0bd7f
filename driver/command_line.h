// The packer's command line: the only code that knows where each argument
// stands.
//
//   fwpack 3 PROTOCOL INPUT CHIP_NAME VERSION_FILE PROJECT START_ADDR
//            CHIP_ROLE CHIP_CODE FILE_TYPE OUTPUT [SAFETY_INPUT]
//   fwpack 4 PROTOCOL INPUT CHIP_NAME SW_VERSION HW_VERSION PROJECT
//            START_ADDR CHIP_ROLE CHIP_CODE FILE_TYPE OUTPUT [SAFETY_INPUT]
//
// The tool mode and protocol version are read only from a command line of at
// least 10 entries (argv[0] counted); the protocol version is judged before
// the mode. Entries behind the last one a mode reads are ignored.
#pragma once

#include <cstdint>

namespace fwpack {

// The argument texts by role, used in place.
struct pack_arguments {
  const char* tool_mode;
  const char* protocol_version;
  const char* input_path;
  const char* chip_name;
  const char* version_file;  // tool mode 3
  const char* sw_version;    // tool mode 4
  const char* hw_version;    // tool mode 4
  const char* project_name;
  const char* project_name_path;  // the same, as paths are held: it names
                                  // the safety image
  const char* start_addr;
  const char* chip_role;
  const char* chip_code;
  const char* file_type;
  const char* output_path;
  const char* safety_input;  // null when the command line names none
};

// The tool modes, by where the versions come from; the values are the
// numbers the command line gives (tool modes 1 and 2 are known and refused).
enum class tool_mode : std::uint8_t {
  versions_from_file = 3,  // a version file names them
  versions_given = 4,      // the command line gives them
};

enum class command_line_verdict {
  accepted,
  protocol_refused,  // protocol version above 3
  mode_unsupported,  // tool mode 1 or 2
  argument_count,    // too few entries for the mode
  mode_wrong,        // any other mode, or too few entries to read one
};

struct command_line {
  command_line_verdict verdict;
  std::uint8_t mode_number;       // the tool mode as read; 0 until read
  tool_mode mode;                 // set once the mode is 3 or 4
  std::uint8_t protocol_version;  // 0 until read
  pack_arguments args;            // set when accepted
};

// The fewest entries that let the mode and protocol version be read.
inline constexpr int entries_to_read_mode = 10;

// The position in argv of the output path in a tool mode; the optional
// safety input stands right behind it.
int output_position(tool_mode mode);

// The command line proper, the entries behind the leading options, as a
// view of the program's argument vectors, which are never written to. Its
// entry 0 stands before the tool mode (the program, or the last option) and
// is not read; entry 1 is the tool mode.
struct argument_view {
  int count;                 // entries, entry 0 counted
  const char* const* texts;  // as argv holds them
  const char* const* paths;  // the same entries as the program holds paths
};

// Reads the command line proper into the run's arguments, the paths (input,
// version file, output, safety input, and the project name as it names
// the safety image) from its paths, and says whether the run may go on.
command_line parse_command_line(const argument_view& entries);

// The same for a whole argv (argv[0] is the program) without options, its
// paths as its texts.
command_line parse_command_line(int argc, char** argv);

// The console line of a refusal, as GBK bytes ending in "\r\n"; null for an
// accepted command line.
const char* refusal_line(command_line_verdict verdict);

// The short English usage text that goes to standard error with a refusal.
extern const char usage_text[];

// The options that may stand before the tool mode. A first argument that
// begins with "--", or is "-h" or "-q", starts them ("-252" stays a
// number); "--" ends them. The command line proper follows them.
struct leading_options {
  bool help;                        // --help, -h
  bool version;                     // --version
  bool strict;                      // --strict: every finding refuses the run
  bool no_sync;                     // --no-sync: images are not synced
  bool quiet;                       // --quiet, -q: nothing on standard output
                                    // unless the run fails
  const char* input_format;         // --input-format=FORMAT, null for bin
  const char* safety_input_format;  // --safety-input-format=FORMAT
  const char* gap_fill;             // --gap-fill=BYTE, null for 0xFF
  const char* max_size;             // --max-size=N, null for 256 MiB
  int sign_key_at;                  // --sign-key=KEY: where it stands in argv
                                    // (the key's path, as paths are held, is
                                    // taken from that entry of path_argv); 0
                                    // when not given
  const char* unknown;              // an option that is none of these
  int count;                        // entries taken, "--" included
};

leading_options parse_leading_options(int argc, const char* const* argv);

// The option that names the signing key; its value follows the '='.
inline constexpr char sign_key_option[] = "--sign-key=";

// The whole usage text of --help.
extern const char help_text[];

// How many arguments (argv[0] not counted) a tool mode needs at the least.
int arguments_needed(tool_mode mode);

}  // namespace fwpack
