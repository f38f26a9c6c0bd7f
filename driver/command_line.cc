/*
 * Turns the program's argument vectors into the run's command line, keeping pointers into them
 * rather than copies. parse_leading_options walks the options before the tool mode first; the
 * caller then hands the entries behind them to parse_command_line. parse_command_line judges the
 * entries in a fixed order: protocol version, then tool modes 1 and 2, then any other mode, then
 * the entry count. Only an accepted line has its arguments taken by take_arguments, which reads
 * texts from one vector and paths from a parallel one. refusal_line gives each verdict its console
 * line.
 */
#include "driver/command_line.h"

#include <cstring>
#include <initializer_list>

#include "cli/number.h"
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
// The input path is taken from the paths vector; the tool mode, protocol version and chip name
// come from the texts vector.
constexpr int input_position = 3;
constexpr int chip_name_position = 4;
// Where the mode's own arguments (the version file, or the two versions)
// begin; the project name follows them.
constexpr int versions_position = 5;

// The mode a number names, when it names one.
bool take_mode(std::uint8_t number, tool_mode* mode) {
  // Each known mode is tried in turn: 3 gives versions_from_file and 4 gives versions_given. Any
  // other number returns false and leaves *mode as it was.
  for (tool_mode m : {tool_mode::versions_from_file, tool_mode::versions_given})
    if (number == static_cast<std::uint8_t>(m)) {
      *mode = m;
      return true;
    }
  return false;
}

// The fewest entries of a mode, entry 0 counted: every position up to the
// output path.
int entries_needed(tool_mode mode) { return output_position(mode) + 1; }

// Needs entries.count >= entries_needed(c.mode), which parse_command_line checks first, so every
// read below up to the output path is in range. A running index follows the layout. Mode 3 puts
// the version file at 5, the project at 6 and the output at 11. Mode 4 puts the versions at 5 and
// 6, the project at 7 and the output at 12.
void take_arguments(const argument_view& entries, command_line& c) {
  const char* const* text = entries.texts;
  const char* const* path = entries.paths;
  pack_arguments& a = c.args;
  a.tool_mode = text[tool_mode_position];
  a.protocol_version = text[protocol_position];
  a.input_path = path[input_position];
  a.chip_name = text[chip_name_position];
  int next = versions_position;
  if (c.mode == tool_mode::versions_from_file) {
    a.version_file = path[next++];
  } else {
    a.sw_version = text[next++];
    a.hw_version = text[next++];
  }
  // The project name is taken twice from the same entry, once as a path and once as text; only the
  // second read moves next on.
  a.project_name_path = path[next];
  a.project_name = text[next++];
  a.start_addr = text[next++];
  a.chip_role = text[next++];
  a.chip_code = text[next++];
  a.file_type = text[next++];
  a.output_path = path[next++];
  // The safety input is optional. In mode 3, a count of 13 reads paths[12], while a count of 12
  // leaves it null. Any entries behind it are never read.
  a.safety_input = next < entries.count ? path[next] : nullptr;
}

}  // namespace

const char usage_text[] =
    "usage: fwpack 3 PROTOCOL INPUT CHIP_NAME VERSION_FILE PROJECT START_ADDR "
    "CHIP_ROLE CHIP_CODE FILE_TYPE OUTPUT [SAFETY_INPUT]\n"
    "       fwpack 4 PROTOCOL INPUT CHIP_NAME SW_VERSION HW_VERSION PROJECT "
    "START_ADDR CHIP_ROLE CHIP_CODE FILE_TYPE OUTPUT [SAFETY_INPUT]\n"
    "PROTOCOL is 0 to 3. Numbers are decimal, 0x hexadecimal or 0-prefixed "
    "octal.\n";

// Mode 4 is one position later because its two versions take one entry more than mode 3's single
// version file.
int output_position(tool_mode mode) {
  return mode == tool_mode::versions_from_file ? 11 : 12;
}

// entries_needed counts entry 0, and this count does not, so mode 3 needs 11 arguments and mode 4
// needs 12.
int arguments_needed(tool_mode mode) { return entries_needed(mode) - 1; }

const char help_text[] =
    "usage: fwpack [OPTION]... 4 PROTOCOL INPUT CHIP_NAME SW_VERSION "
    "HW_VERSION\n"
    "              PROJECT START_ADDR CHIP_ROLE CHIP_CODE FILE_TYPE OUTPUT\n"
    "              [SAFETY_INPUT]\n"
    "       fwpack [OPTION]... 3 PROTOCOL INPUT CHIP_NAME VERSION_FILE "
    "PROJECT\n"
    "              START_ADDR CHIP_ROLE CHIP_CODE FILE_TYPE OUTPUT "
    "[SAFETY_INPUT]\n"
    "Packs the raw firmware INPUT into the image OUTPUT: the firmware, whole "
    "or\n"
    "framed in 1024-byte blocks, then a 1024-byte header block. With\n"
    "SAFETY_INPUT, a second image PROJECT_SAFETY.bin beside OUTPUT.\n"
    "\n"
    "  PROTOCOL      0 or 3: the firmware whole; 1: framed, the header holds\n"
    "                its byte sum; 2: framed, the header holds its size\n"
    "  INPUT         the raw firmware, less than 2 GiB\n"
    "  CHIP_NAME     text, at most 30 bytes\n"
    "  SW_VERSION    text, at most 20 bytes (tool mode 4)\n"
    "  HW_VERSION    text, at most 20 bytes (tool mode 4)\n"
    "  VERSION_FILE  a text file with lines such as (tool mode 3)\n"
    "                  #define SoftVersion \"V2.0.1\"\n"
    "                  #define HardwareVersion \"B3\"\n"
    "  PROJECT       text, at most 30 bytes; names the safety image\n"
    "  START_ADDR    number, 0 to 0xFFFFFFFF: the load address\n"
    "  CHIP_ROLE     number, 0 to 0xFF\n"
    "  CHIP_CODE     text: its first two bytes are stored\n"
    "  FILE_TYPE     number, 0 to 0xFF\n"
    "  OUTPUT        the image; the safety image goes into its folder\n"
    "Numbers are decimal, 0x hexadecimal or 0-prefixed octal; where a byte is\n"
    "stored, its low 8 bits count.\n"
    "\n"
    "Options, before the tool mode:\n"
    "  --strict      refuse, before anything is written, what is legal but\n"
    "                almost always a mistake (otherwise a warning on\n"
    "                standard error): a number that is not wholly a number or\n"
    "                does not fit its field, a chip code of more than two\n"
    "                bytes, a version not found in VERSION_FILE, a missing or\n"
    "                unreadable SAFETY_INPUT, an input that is an ELF, Intel\n"
    "                HEX or S-record file, an OUTPUT that names an input, a\n"
    "                --sign-key file that other users can read\n"
    "  --input-format=FORMAT\n"
    "                the format of INPUT: bin (its bytes, the default), elf\n"
    "                (its sections at their load addresses, as objcopy -O\n"
    "                binary takes them), ihex (or hex) or srec (or s19,\n"
    "                s28, s37, mot); the firmware runs from its lowest to\n"
    "                its highest address, which START_ADDR must name\n"
    "  --safety-input-format=FORMAT\n"
    "                the same for SAFETY_INPUT\n"
    "  --gap-fill=BYTE\n"
    "                the byte between pieces of an elf, ihex or srec\n"
    "                firmware (0xFF, erased flash, by default)\n"
    "  --max-size=N  the largest firmware an elf, ihex or srec file may\n"
    "                give, in bytes, or with K, M or G (256M by default)\n"
    "  -q, --quiet   print nothing on standard output unless the run fails;\n"
    "                then every line it would have printed, at its end\n"
    "                (standard error is unchanged)\n"
    "  --no-sync     publish the images without first writing them through\n"
    "                to the disk: faster, for throwaway builds; after a power\n"
    "                loss an image may then be empty or partial\n"
    "  --sign-key=KEY\n"
    "                sign each image with KEY, an unencrypted ECDSA P-256\n"
    "                private key in PEM (PKCS#8 or SEC1), into OUTPUT.sig and\n"
    "                PROJECT_SAFETY.bin.sig: the DER signature of the SHA-256\n"
    "                of every byte of the image, as openssl dgst -sha256\n"
    "                -sign writes it\n"
    "  --version     the version\n"
    "  -h, --help    this text\n"
    "  --            ends the options\n"
    "\n"
    "Environment: SOURCE_DATE_EPOCH, seconds since 1970 UTC, fixes the build\n"
    "time stamp of both images (reproducible builds).\n"
    "Exit status: 0 the images were written; -1 (255) the command line was\n"
    "refused, an input or the signing key is missing or unusable, an image\n"
    "could not be written or signed, the run was cancelled, or --strict\n"
    "refused a finding.\n";

// Scanning starts at argv[1] and stops at the first entry that is not an option, which becomes the
// tool mode of the command line proper.
leading_options parse_leading_options(int argc, const char* const* argv) {
  leading_options o = {};
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    // Only "--…", "-h" and "-q" count as options, so an entry such as "-252" ends the options and
    // is read as a number. a[1] is only read when a[0] is '-'.
    bool is_option = (a[0] == '-' && a[1] == '-') ||
                     std::strcmp(a, "-h") == 0 || std::strcmp(a, "-q") == 0;
    if (!is_option) break;
    // "--" is taken itself (i moves past it) and ends the options even when an option-like entry
    // follows.
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    // Flags only ever become true. A repeated value option keeps its last value. For --sign-key,
    // the index is kept rather than the text, so the caller can take the key's path from its own
    // path vector. Only the first unknown option is remembered, but later ones are still consumed.
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
      o.help = true;
    else if (std::strcmp(a, "--version") == 0)
      o.version = true;
    else if (std::strcmp(a, "--strict") == 0)
      o.strict = true;
    else if (std::strcmp(a, "--no-sync") == 0)
      o.no_sync = true;
    else if (std::strcmp(a, "--quiet") == 0 || std::strcmp(a, "-q") == 0)
      o.quiet = true;
    else if (std::strncmp(a, "--input-format=", 15) == 0)
      o.input_format = a + 15;
    else if (std::strncmp(a, "--safety-input-format=", 22) == 0)
      o.safety_input_format = a + 22;
    else if (std::strncmp(a, "--gap-fill=", 11) == 0)
      o.gap_fill = a + 11;
    else if (std::strncmp(a, "--max-size=", 11) == 0)
      o.max_size = a + 11;
    else if (std::strncmp(a, sign_key_option, sizeof sign_key_option - 1) == 0)
      o.sign_key_at = i;
    else if (o.unknown == nullptr)
      o.unknown = a;
  }
  // This is the number of entries taken after argv[0]. For "fwpack --strict -- 3 …" the loop stops
  // at i = 3, so count is 2, and the tool mode stands at argv[count + 1].
  o.count = i - 1;
  return o;
}

// The plain argv serves as both texts and paths, with no options before the tool mode.
command_line parse_command_line(int argc, char** argv) {
  return parse_command_line(argument_view{argc, argv, argv});
}

command_line parse_command_line(const argument_view& entries) {
  command_line c = {};
  // With fewer than entries_to_read_mode entries, mode_number stays 0. take_mode rejects 0, so a
  // short line ends as mode_wrong, not argument_count.
  if (entries.count >= entries_to_read_mode) {
    c.mode_number = low_byte(entries.texts[tool_mode_position]);
    c.protocol_version = low_byte(entries.texts[protocol_position]);
    // The protocol is judged before the mode, so "fwpack 1 7 …" with 10 entries is refused for its
    // protocol, not for mode 1.
    if (c.protocol_version > highest_protocol_version) {
      c.verdict = command_line_verdict::protocol_refused;
      return c;
    }
  }
  // Modes 1 and 2 are caught before take_mode so that they get their own refusal line rather than
  // mode_wrong.
  if (c.mode_number == 1 || c.mode_number == 2) {
    c.verdict = command_line_verdict::mode_unsupported;
    return c;
  }
  if (!take_mode(c.mode_number, &c.mode)) {
    c.verdict = command_line_verdict::mode_wrong;
    return c;
  }
  // Mode 3 needs 12 entries and mode 4 needs 13. A line of 10 or 11 entries that reads as mode 3
  // is refused here.
  if (entries.count < entries_needed(c.mode)) {
    c.verdict = command_line_verdict::argument_count;
    return c;
  }
  take_arguments(entries, c);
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
  // This is reached only by a verdict value outside the listed enumerators.
  return nullptr;
}

}  // namespace fwpack
