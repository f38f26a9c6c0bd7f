/*
 * Looks for what the command line permits but is probably a mistake. Without strict, each finding
 * is a warning on standard error and every check still runs. With strict, the first finding
 * refuses the run: its failure line goes to the console, its reason goes to standard error, and no
 * later check runs. report_findings covers the numbers, the chip code, the input files, the output
 * path and the signing key. report_version_findings covers the two versions read from a mode 3
 * version file. Both return true when the run may go on.
 */
#include "driver/findings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/number.h"
#include "driver/console.h"
#include "fileio/file_measure.h"
#include "input/version_file.h"
#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

// Reports the findings of one run: warnings, or the one refusal.
struct finder {
  // When set, a finding refuses the run; otherwise it only warns.
  bool strict;
  // Set by the first finding that refuses the run.
  bool refused;

  // One finding: its failure line (a format that takes `subject`) and its
  // reason. Returns true when the run is refused.
#if defined(__GNUC__) && !defined(_WIN32)
  __attribute__((format(printf, 4, 5)))
#endif
  bool
  found(const char* line_format, const char* subject, const char* reason, ...) {
    char why[512];
    va_list args;
    va_start(args, reason);
    // A reason longer than the buffer is cut to its first 511 bytes.
    std::vsnprintf(why, sizeof why, reason, args);
    va_end(args);
    // Returning false here keeps the callers' || chains going, so every finding gets its warning.
    if (!strict) {
      std::fprintf(stderr, "fwpack: warning: %s\n", why);
      return false;
    }
    console_printf(line_format, subject);
    std::fprintf(stderr, "fwpack: %s\n", why);
    refused = true;
    return true;
  }
};

// A number argument: wholly a number, and within its field.
bool check_number(finder& f, const char* name, const char* text,
                  std::uint64_t max) {
  // stored is what packing will use for this argument: the value as to_u32_number reads it, cut to
  // its low 8 bits for a byte field. For a chip role read as 300 (0x12C), the message says it
  // packs as 0x2C.
  std::uint64_t value = 0;
  std::uint32_t stored = to_u32_number(text);
  if (max <= 0xFF) stored &= 0xFFu;
  // Wholeness is checked before range, so a text with trailing characters is reported as not a
  // number even when its leading number is too large.
  if (!read_whole_number(text, &value))
    return f.found("%s is not a number\r\n", text,
                   "%s \"%s\" is not wholly a number: it packs as 0x%X", name,
                   text, stored);
  if (value > max)
    return f.found("%s is out of range\r\n", text,
                   "%s %s does not fit its field (0 to 0x%lX): it packs as "
                   "0x%X",
                   name, text, static_cast<unsigned long>(max), stored);
  return false;
}

// What the first bytes of a file say it is, when it is not a raw binary.
const char* foreign_format(const char* path) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) {
    // An input that cannot be opened is not judged here; its failure reason is dropped so the run
    // can report it where it opens the file.
    take_failure_reason();  // the run reports its own failures
    return nullptr;
  }
  // At most 16 bytes are read; n may be fewer, and every test below is bounded by n.
  unsigned char head[16] = {};
  std::size_t n = file_read(head, sizeof head, file);
  file_close(file);
  take_failure_reason();
  auto hex_run = [&head, n](std::size_t from) {
    std::size_t i = from;
    // strchr also matches the string's terminating zero, so the zero-byte test keeps a 0 byte from
    // counting as a hex digit.
    while (i < n && std::strchr("0123456789ABCDEFabcdef", head[i]) != nullptr &&
           head[i] != '\0')
      ++i;
    return i - from;
  };
  // The literal is split after "\x7F" because a hex escape would otherwise swallow the following
  // "E" as another hex digit.
  if (n >= 4 && std::memcmp(head,
                            "\x7F"
                            "ELF",
                            4) == 0)
    return "an ELF file";
  // Each minimum length matches its test: 1 marker byte plus 10 digits is 11, and 2 bytes plus 6
  // digits is 8.
  if (n >= 11 && head[0] == ':' && hex_run(1) >= 10) return "an Intel HEX file";
  if (n >= 8 && head[0] == 'S' && head[1] >= '0' && head[1] <= '9' &&
      hex_run(2) >= 6)
    return "an S-record file";
  return nullptr;
}

bool check_raw(finder& f, const char* role, const char* path) {
  // A missing path, or one that is not a regular file, is not judged here; missing files are
  // reported by other checks or by the run.
  if (path == nullptr || !is_regular_file(path)) return false;
  const char* what = foreign_format(path);
  if (what == nullptr) return false;
  return f.found("%s is not a raw binary\r\n", console_text(path),
                 "the %s %s begins like %s, but is packed as raw bytes; "
                 "convert it to a raw binary first (objcopy -O binary)",
                 role, console_text(path), what);
}

// One version of tool mode 3, as the run read it.
bool check_version(finder& f, const char* path, const version_found& peek,
                   const char* line_name, const char* name,
                   const char* example) {
  // Only a missing version, a version that is too long, or an empty one is a finding. Failures to
  // open or read the file are left to the run.
  switch (peek.outcome) {
    case version_search::not_found:
      return f.found("%s not found error\r\n", line_name,
                     "%s names no %s (a line such as %s): it is stored as "
                     "\"nuknow\"",
                     console_text(path), name, example);
    case version_search::too_long:
      return f.found("%s too long error\r\n", line_name,
                     "%s: the %s is %d bytes; at most %d fit: it is stored "
                     "as \"nuknow\"",
                     console_text(path), name, peek.length, version_value_max);
    case version_search::found:
      if (peek.length > 0) return false;
      return f.found("%s is empty error\r\n", line_name, "%s gives an empty %s",
                     console_text(path), name);
    case version_search::open_failed:
    case version_search::read_failed: break;  // the run's own failures
  }
  return false;
}

bool check_version_file_exists(finder& f, const char* path) {
  if (path_exists(path)) return false;
  return f.found("%s version file is no exist!!!\r\n", console_text(path),
                 "the version file %s does not exist: both versions are left "
                 "empty",
                 console_text(path));
}

bool check_safety_input(finder& f, const char* path) {
  if (path == nullptr) return false;
  if (!path_exists(path))
    return f.found("%s; safety file is not exist!!!\r\n", console_text(path),
                   "the safety input %s does not exist: only the main image "
                   "is packed",
                   console_text(path));
  // A negative size is taken to mean the file cannot be read; the reason is dropped because the
  // finding gives its own.
  if (get_file_size(path) < 0) {
    take_failure_reason();
    return f.found("%s open is fail\r\n", console_text(path),
                   "the safety input %s cannot be read: only the main image "
                   "is packed",
                   console_text(path));
  }
  return false;
}

bool check_output(finder& f, const pack_arguments& a, tool_mode mode) {
  // The version file is compared only in mode 3, where it is set. Only the first input that
  // same_file matches to the output is reported.
  const struct {
    const char* path;
    const char* role;
  } inputs[] = {
      {a.input_path, "the input image"},
      {a.safety_input, "the safety input"},
      {mode == tool_mode::versions_from_file ? a.version_file : nullptr,
       "the version file"}};
  for (const auto& in : inputs) {
    if (in.path == nullptr || !same_file(a.output_path, in.path)) continue;
    return f.found("%s output names an input\r\n", console_text(a.output_path),
                   "the output %s is %s: packing replaces it",
                   console_text(a.output_path), in.role);
  }
  return false;
}

}  // namespace

bool report_findings(const pack_state& state, bool strict) {
  const pack_arguments& a = state.args;
  finder f = {strict, false};
  // Each check stops the others once the run is refused.
  bool refused =
      check_number(f, "tool mode", a.tool_mode, 0xFF) ||
      check_number(f, "protocol version", a.protocol_version, 0xFF) ||
      check_number(f, "start_addr", a.start_addr, 0xFFFFFFFFu) ||
      check_number(f, "chip role", a.chip_role, 0xFF) ||
      check_number(f, "file type", a.file_type, 0xFF);
  if (!refused && std::strlen(a.chip_code) > 2)
    refused = f.found("%s\r\n", "chip code too long error",
                      "chip code \"%s\" is %lu bytes; only its first 2 are "
                      "stored",
                      a.chip_code,
                      static_cast<unsigned long>(std::strlen(a.chip_code)));
  if (!refused && state.mode == tool_mode::versions_from_file)
    refused = check_version_file_exists(f, a.version_file);
  if (!refused) refused = check_safety_input(f, a.safety_input);
  // An input that is_converted marks is skipped, so only inputs taken as raw bytes are checked for
  // a foreign format.
  if (!refused && !is_converted(state.main_input))
    refused = check_raw(f, "input", a.input_path);
  if (!refused && !is_converted(state.safety_input))
    refused = check_raw(f, "safety input", a.safety_input);
  if (!refused) refused = check_output(f, a, state.mode);
  // sign_key_shared and sign_key_path come from the run's state; nothing here looks at the key
  // file itself.
  if (!refused && state.sign_key_shared)
    refused = f.found("%s sign key is readable by others\r\n",
                      console_text(state.sign_key_path),
                      "the signing key %s can be read by other users than "
                      "its owner: keep it readable by its owner alone "
                      "(chmod 600)",
                      console_text(state.sign_key_path));
  return !refused;
}

bool report_version_findings(const pack_state& state, bool strict) {
  finder f = {strict, false};
  const char* path = state.args.version_file;
  // These checks run apart from report_findings, over the versions as the run read them. The
  // software version is checked first, so under strict a missing software version stops the run
  // before the hardware version is checked.
  bool refused =
      check_version(f, path, state.versions.soft, "softversion",
                    "software version", "#define SoftVersion \"V2.0.1\"") ||
      check_version(f, path, state.versions.hard, "HardwareVersion",
                    "hardware version", "#define HardwareVersion \"B3\"");
  return !refused;
}

}  // namespace fwpack
