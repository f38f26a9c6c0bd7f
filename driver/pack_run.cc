#include "driver/pack_run.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "cli/number.h"
#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/findings.h"
#include "driver/image_signing.h"
#include "driver/input_run.h"
#include "driver/pack_state.h"
#include "driver/safety.h"
#include "driver/scratch_file.h"
#include "driver/step_report.h"
#include "fileio/file_measure.h"
#include "fileio/stream_io.h"
#include "image/build_time.h"
#include "image/pack_header.h"
#include "image/payload.h"
#include "input/version_file.h"
#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

// The one environment variable the packer reads: a fixed build time, for
// images that come out byte for byte the same from the same sources.
constexpr char stamp_variable[] = "SOURCE_DATE_EPOCH";

// A refused command line: its line in Chinese, then on standard error why
// and the usage.
int print_refusal(const command_line& c, int entries) {
  console_puts(refusal_line(c.verdict));
  const int given = entries - 1;
  switch (c.verdict) {
    case command_line_verdict::protocol_refused:
      std::fprintf(stderr,
                   "fwpack: protocol version %u is not one of 0 to %u\n",
                   c.protocol_version, highest_protocol_version);
      break;
    case command_line_verdict::mode_unsupported:
      std::fprintf(stderr,
                   "fwpack: tool mode %u is not supported; use 3 or 4\n",
                   c.mode_number);
      break;
    case command_line_verdict::argument_count:
      std::fprintf(stderr,
                   "fwpack: tool mode %u needs %d arguments; %d were given\n",
                   c.mode_number, arguments_needed(c.mode), given);
      break;
    case command_line_verdict::mode_wrong:
      if (entries < entries_to_read_mode)
        std::fprintf(stderr,
                     "fwpack: %d arguments were given; tool mode 3 needs %d "
                     "and tool mode 4 needs %d\n",
                     given, arguments_needed(tool_mode::versions_from_file),
                     arguments_needed(tool_mode::versions_given));
      else
        std::fprintf(stderr, "fwpack: tool mode %u is not 3 or 4\n",
                     c.mode_number);
      break;
    case command_line_verdict::accepted: break;
  }
  std::fputs(usage_text, stderr);
  return -1;
}

// Prints "*** NAME = TEXT ***" with a text field up to its first zero byte.
void print_text_field_line(const char* name, const std::uint8_t* field,
                           std::size_t width) {
  console_printf("*** %s = %.*s ***\r\n", name,
                 static_cast<int>(text_field_length(field, width)),
                 reinterpret_cast<const char*>(field));
}

// Ends a run with -1: the scratch files and staged images this run made
// are removed; nothing is published.
int stop_run(pack_state& state) {
  discard_staged(state.main_image, state.main_scratch);
  discard_staged(state.safety_image, state.safety_scratch);
  discard_signatures(state);
  discard_scratch(state.main_scratch);
  discard_scratch(state.safety_scratch);
  if (run_interrupted()) {
    console_puts("run interrupted\r\n");
    std::fputs("fwpack: cancelled by a signal\n", stderr);
  }
  return -1;
}

// True when a step let the run go on and the run was not cancelled
// meanwhile.
bool go_on(bool step_went_on) { return step_went_on && !run_interrupted(); }

// Texts that do not fit their header field are refused before anything is
// written, as is an empty output path.
bool check_argument_texts_or_report(const pack_state& state) {
  const pack_arguments& a = state.args;
  const bool given = state.mode == tool_mode::versions_given;
  const struct {
    const char* text;
    std::size_t width;
    const char* name;
  } texts[] = {
      {a.chip_name, chip_name_width, "chip name"},
      {given ? a.sw_version : "", version_width, "sw version"},
      {given ? a.hw_version : "", version_width, "hw version"},
      {a.project_name, project_name_width, "project name"},
  };
  for (const auto& t : texts) {
    std::size_t length = std::strlen(t.text);
    if (length > t.width) {
      console_printf("%s too long error\r\n", t.name);
      std::fprintf(stderr, "fwpack: %s is %lu bytes; at most %lu fit\n", t.name,
                   static_cast<unsigned long>(length),
                   static_cast<unsigned long>(t.width));
      return false;
    }
  }
  if (a.output_path[0] == '\0') {
    console_puts("output file path is empty\r\n");
    std::fputs("fwpack: the output path is empty\n", stderr);
    return false;
  }
  return true;
}

// SOURCE_DATE_EPOCH, when set and not empty, fixes the build stamp of both
// images. False after its line when it is not a valid value.
bool read_fixed_build_time_or_report(pack_state& state) {
  const char* text = std::getenv(stamp_variable);
  if (text == nullptr || text[0] == '\0') return true;
  if (!parse_stamp_seconds(text, &state.fixed_build_time)) {
    console_printf("%s is invalid\r\n", stamp_variable);
    std::fprintf(stderr,
                 "fwpack: %s is \"%s\"; it must be decimal seconds from %lld "
                 "to %lld (2000 to 2099 in UTC+8)\n",
                 stamp_variable, text,
                 static_cast<long long>(stamp_seconds_min),
                 static_cast<long long>(stamp_seconds_max));
    return false;
  }
  state.build_time_fixed = true;
  return true;
}

bool check_input_exists_or_report(const pack_state& state) {
  if (path_exists(state.args.input_path)) return true;
  int error = errno;
  // "is no exist" is the line as scripts have always matched it.
  console_printf("%s input bin file is no exist!!!\r\n",
                 console_text(state.args.input_path));
  std::fprintf(stderr, "fwpack: %s: %s\n", console_text(state.args.input_path),
               std::strerror(error));
  return false;
}

void store_protocol_version(pack_state& state) {
  state.main_record.protocol_version = state.protocol_version;
  console_printf("*** protocol version = %d ***\r\n", state.protocol_version);
}

// Takes the input's size (measured before anything was written, or the
// firmware's of a converted input); an empty input, or one of 2 GiB or
// more, stops the run. A size that cannot be taken (-1) is left for the
// open to report.
bool measure_input_size_or_report(pack_state& state) {
  const input_run& in = state.main_input;
  if (is_converted(in))
    state.file_size = in.opened && !in.read_failed ? in.size : -1;
  else
    state.file_size = in.measured_size;
  if (state.file_size == 0) {
    console_printf("input file size fail. file_size = %d\r\n", state.file_size);
    std::fprintf(stderr, "fwpack: %s is empty\n",
                 console_text(state.args.input_path));
    return false;
  }
  if (state.file_size == file_size_too_large) {
    console_printf("%s too large error\r\n",
                   console_text(state.args.input_path));
    std::fprintf(stderr, "fwpack: %s is 2 GiB or more; an image holds less\n",
                 console_text(state.args.input_path));
    return false;
  }
  return true;
}

void store_numeric_arguments(pack_state& state) {
  pack_header& record = state.main_record;
  record.start_addr = to_u32_number(state.args.start_addr);
  console_printf("*** start_addr = 0x%X ***\r\n", record.start_addr);

  record.chip_role = low_byte(state.args.chip_role);
  console_printf("*** chip role = 0x%X ***\r\n", record.chip_role);

  record.file_type = low_byte(state.args.file_type);
  console_printf("*** file type = 0x%X ***\r\n", record.file_type);
}

payload_shape main_payload_shape(const pack_state& state) {
  return {state.protocol_version, low_byte(state.args.chip_role), main_fill};
}

// Reads the input into the main scratch file (a converted input was read
// before anything was printed), and reports an input or a scratch file that
// could not be opened.
bool open_main_files_or_report(pack_state& state) {
  input_run& in = state.main_input;
  state.main_scratch.path = main_scratch_path;
  if (!in.done)
    run_input(in, state.main_scratch, run_files_of(state),
              run_role::main_scratch, input_order::input_first,
              main_payload_shape(state));
  if (!in.opened)
    return report_kept_failure("%s open is fail\r\n", in.path, in.open_reason);
  if (!in.scratch_opened)
    return report_kept_failure("%s open is fail\r\n", state.main_scratch.path,
                               in.scratch_reason);
  return true;
}

// The input's one reading: its byte sum, its CRC-32 and, in the scratch file,
// the payload. The lines keep the order of the measures: the byte sum (in
// the header in protocol version 1) or the size, then a failure of the
// payload, then the CRC.
bool write_main_payload_or_report(pack_state& state) {
  pack_header& record = state.main_record;
  const input_run& in = state.main_input;
  // An input that was replaced, grew or shrank, or was rewritten while it
  // was read would give an image of bytes that are not the file's.
  if (in.read_failed)
    return report_kept_failure("%s read is fail\r\n", in.path, in.read_reason);
  record.checksum_or_size = checksum_or_size_of(
      state.protocol_version, static_cast<std::uint32_t>(state.file_size),
      in.pass.byte_sum);
  if (stores_byte_sum(state.protocol_version))
    console_printf("*** file checksum = 0x%08X ***\r\n",
                   record.checksum_or_size);
  else
    console_printf("*** file size = %d ***\r\n", state.file_size);
  if (!report_payload_outcome(in.pass.outcome, in.path, state.main_scratch))
    return false;
  record.file_crc32 = in.pass.crc32;
  console_printf("*** file crc32 = 0x%8X ***\r\n", record.file_crc32);
  return true;
}

// Stores the chip name, the chip code and the project name.
void store_names(pack_state& state) {
  pack_header& record = state.main_record;
  store_text_field(record.chip_name, chip_name_width, state.args.chip_name);
  print_text_field_line("chip name", record.chip_name, chip_name_width);

  store_chip_code(record.chip_code, state.args.chip_code);
  console_printf("*** chip code = %c%c ***\r\n", record.chip_code[0],
                 record.chip_code[1]);

  store_text_field(record.project_name, project_name_width,
                   state.args.project_name);
  print_text_field_line("project name", record.project_name,
                        project_name_width);
}

// Stores one version as its reader found it. A version file that could not
// be opened or read stops the run, after the line for it; a version it does
// not hold is "nuknow", as the reader says.
bool store_version_or_report(std::int32_t (*store)(std::uint8_t*, const char*,
                                                   const version_found&,
                                                   version_line_writer),
                             std::uint8_t* field, const char* path,
                             const version_found& found,
                             const version_file_reading& reading) {
  std::int32_t result = store(field, path, found, console_puts);
  kept_reason why = {};
  std::snprintf(why.text, sizeof why.text, "%s", reading.failure_reason);
  if (result == version_file_open_failed)
    return report_kept_failure("%s open is fail\r\n", path, why);
  if (result == version_file_read_failed)
    return report_kept_failure("%s read is fail\r\n", path, why);
  return true;
}

// Stores the versions: from the version file in tool mode 3 (read once,
// before anything was written), from the command line in tool mode 4. A
// version file that failed while it was read stops the run.
bool store_versions_or_report(pack_state& state) {
  pack_header& record = state.main_record;
  const pack_arguments& a = state.args;
  if (state.mode == tool_mode::versions_from_file) {
    if (!path_exists(a.version_file)) {
      // "is no exist" is the line as scripts have always matched it.
      int error = errno;
      console_printf("%s version file is no exist!!!\r\n",
                     console_text(a.version_file));
      std::fprintf(stderr, "fwpack: %s: %s; both versions are left empty\n",
                   console_text(a.version_file), std::strerror(error));
      return true;
    }
    if (!state.versions_read) {
      state.versions = read_version_file(a.version_file);
      state.versions_read = true;
    }
    if (!store_version_or_report(store_soft_version, record.sw_version,
                                 a.version_file, state.versions.soft,
                                 state.versions))
      return false;
    return store_version_or_report(store_hard_version, record.hw_version,
                                   a.version_file, state.versions.hard,
                                   state.versions);
  }
  store_text_field(record.sw_version, version_width, a.sw_version);
  print_text_field_line("sw version", record.sw_version, version_width);
  store_text_field(record.hw_version, version_width, a.hw_version);
  print_text_field_line("hw version", record.hw_version, version_width);
  return true;
}

void stamp_main_record(pack_state& state) {
  if (state.build_time_fixed)
    format_build_time(state.main_record.build_time, state.fixed_build_time);
  else
    make_build_time(state.main_record.build_time);
}

bool append_main_header_block(pack_state& state) {
  if (!write_header_block(state.main_record, main_fill,
                          state.main_scratch.stream))
    return report_write_failure(state.main_scratch.path);
  return true;
}

// Measures the raw inputs, before anything is written: what they measure
// decides whether the run reads the version file at all.
void measure_inputs(pack_state& state) {
  measure_input(state.main_input);
  if (state.safety_input_path != nullptr) {
    state.safety_input.path = state.safety_input_path;
    measure_input(state.safety_input);
  }
}

// True when the run will stop at an input's size however the rest goes:
// an empty main input, or an input of 2 GiB or more.
bool input_size_refuses_run(const pack_state& state) {
  const input_run& main = state.main_input;
  const input_run& safety = state.safety_input;
  if (!is_converted(main) &&
      (main.measured_size == 0 || main.measured_size == file_size_too_large))
    return true;
  return state.safety_input_path != nullptr && !is_converted(safety) &&
         safety.measured_size == file_size_too_large;
}

// Tool mode 3: reads the version file once, after every cheaper refusal of
// the run (a file that names no version is read to its end, however large),
// and reports what the findings make of it.
bool read_versions_or_report(pack_state& state, bool strict) {
  if (state.mode != tool_mode::versions_from_file ||
      !path_exists(state.args.version_file) || input_size_refuses_run(state))
    return true;
  state.versions = read_version_file(state.args.version_file);
  state.versions_read = true;
  if (run_interrupted()) return false;
  return report_version_findings(state, strict);
}

// Says how the start address given differs from the firmware's.
void report_start_address(const char* text, std::uint32_t given,
                          std::uint64_t base, const char* path) {
  char canonical[16];
  std::snprintf(canonical, sizeof canonical, "0x%08X", given);
  // Given as the firmware's address is shown, it is not shown twice.
  bool plain = std::strlen(text) == 10 && text[0] == '0' &&
               (text[1] == 'x' || text[1] == 'X');
  for (int i = 2; plain && i < 10; ++i)
    plain = std::toupper(static_cast<unsigned char>(text[i])) == canonical[i];
  if (plain)
    std::fprintf(stderr,
                 "fwpack: start_addr is %s, but the firmware in %s begins at "
                 "0x%08llX\n",
                 text, console_text(path),
                 static_cast<unsigned long long>(base));
  else
    std::fprintf(stderr,
                 "fwpack: start_addr %s is %s, but the firmware in %s begins "
                 "at 0x%08llX\n",
                 text, canonical, console_text(path),
                 static_cast<unsigned long long>(base));
}

// An ELF, HEX or S-record input is read into its payload before anything
// is printed, so that a file that is not sound is refused first, as it has
// always been; its lowest address must be the start address given. The
// scratch files are opened for it in the order every run takes them: the
// safety scratch file first. What fails besides is reported in its place.
bool convert_input_or_report(pack_state& state) {
  input_run& in = state.main_input;
  if (!is_converted(in)) return true;
  const run_files files = run_files_of(state);
  state.main_scratch.path = main_scratch_path;
  if (state.safety_input_path != nullptr) {
    state.safety_scratch.path = safety_scratch_path;
    open_input_scratch(state.safety_input, state.safety_scratch, files,
                       run_role::safety_scratch);
  }
  run_input(in, state.main_scratch, files, run_role::main_scratch,
            input_order::input_first, main_payload_shape(state));
  if (!in.opened || in.read_failed) return true;
  if (!report_conversion(in, state.max_size)) return false;
  std::uint32_t given = to_u32_number(state.args.start_addr);
  if (in.converted.base != given) {
    console_printf("%s start_addr error\r\n", state.args.start_addr);
    report_start_address(state.args.start_addr, given, in.converted.base,
                         in.path);
    return false;
  }
  return true;
}

// Reads a firmware format option into *format.
bool take_format(const char* option, const char* value,
                 firmware_format* format) {
  *format = firmware_format::bin;
  if (value == nullptr || parse_firmware_format(value, format)) return true;
  std::fprintf(stderr,
               "fwpack: %s=%s: the formats are bin, elf, ihex (or hex) and "
               "srec (or s19, s28, s37, mot)\n",
               option, value);
  return false;
}

// Reads --max-size: bytes, or K, M or G of them.
bool take_max_size(const char* text, std::uint64_t* size) {
  *size = default_max_firmware_size;
  if (text == nullptr) return true;
  char number[32];
  std::size_t n = std::strlen(text);
  if (n > 0 && n < sizeof number) {
    std::uint64_t unit = 1;
    switch (text[n - 1]) {
      case 'K': unit = std::uint64_t{1} << 10; break;
      case 'M': unit = std::uint64_t{1} << 20; break;
      case 'G': unit = std::uint64_t{1} << 30; break;
      default: break;
    }
    std::memcpy(number, text, n + 1);
    if (unit != 1) number[n - 1] = '\0';
    std::uint64_t value = 0;
    if (read_whole_number(number, &value) && value > 0 &&
        value <= UINT64_MAX / unit) {
      *size = value * unit;
      return true;
    }
  }
  std::fprintf(stderr,
               "fwpack: --max-size=%s: the size is a number of bytes, or of "
               "K, M or G (such as 512M), above 0\n",
               text);
  return false;
}

// The options that shape a run. False after the line for one that is
// not sound.
bool take_run_options_or_report(pack_state& state,
                                const leading_options& options) {
  firmware_format format = firmware_format::bin;
  firmware_format safety_format = firmware_format::bin;
  if (!take_format("--input-format", options.input_format, &format) ||
      !take_format("--safety-input-format", options.safety_input_format,
                   &safety_format))
    return false;
  std::uint8_t gap_fill = 0xFF;
  std::uint64_t fill = 0;
  if (options.gap_fill != nullptr) {
    if (!read_whole_number(options.gap_fill, &fill) || fill > 0xFF) {
      std::fprintf(stderr,
                   "fwpack: --gap-fill=%s: the byte is a number from 0 to "
                   "0xFF\n",
                   options.gap_fill);
      return false;
    }
    gap_fill = static_cast<std::uint8_t>(fill);
  }
  if (!take_max_size(options.max_size, &state.max_size)) return false;
  state.main_input.format = format;
  state.safety_input.format = safety_format;
  for (input_run* in : {&state.main_input, &state.safety_input}) {
    in->gap_fill = gap_fill;
    in->max_size = state.max_size;
  }
  return true;
}

bool stage_main_image(pack_state& state) {
  return stage_image_or_report(state.main_scratch, state.main_image,
                               state.args.output_path, run_files_of(state),
                               run_role::output, state.sync);
}

// Publishes the staged images, the safety image first, each followed by
// its signature. From here on a cancel no longer stops the run: it would
// only leave one image replaced and the other not.
bool publish_images(pack_state& state, bool safety) {
  hold_cancels(true);
  if (safety && (!publish_image_or_report(state.safety_scratch,
                                          state.safety_image, state.sync) ||
                 !publish_signature_or_report(state, true)))
    return false;
  if (!publish_image_or_report(state.main_scratch, state.main_image,
                               state.sync) ||
      !publish_signature_or_report(state, false))
    return false;
  discard_scratch(state.safety_scratch);
  discard_scratch(state.main_scratch);
  return true;
}

// The run once its command line is read, as the list of its steps. Each
// step that may stop the run returns true when the run goes on, false once
// it has said why it stops (step_report.h). Until the inputs are measured
// the run has made nothing, and a step that stops it ends it at once; from
// then on stop_run() removes what it made, and a cancel between two steps
// stops it too.
int pack(pack_state& state, const leading_options& options) {
  if (!check_argument_texts_or_report(state)) return -1;
  if (!read_fixed_build_time_or_report(state)) return -1;
  if (!load_sign_key_or_report(state)) return -1;
  if (!report_findings(state, options.strict)) return -1;
  accept_safety_input_or_report(state);
  if (!check_input_exists_or_report(state)) return -1;
  if (!form_safety_path_or_report(state)) return -1;
  form_signature_paths(state);
  state.main_input.path = state.args.input_path;
  measure_inputs(state);
  if (!go_on(read_versions_or_report(state, options.strict)))
    return stop_run(state);
  if (!go_on(convert_input_or_report(state))) return stop_run(state);
  const bool safety = state.safety_input_path != nullptr;

  if (safety && !go_on(pack_safety_input(state))) return stop_run(state);
  // An unreadable safety input was dropped: the main image goes on alone.
  const bool safety_packed = state.safety_input_path != nullptr;

  store_protocol_version(state);
  if (!go_on(measure_input_size_or_report(state))) return stop_run(state);
  store_numeric_arguments(state);
  if (!go_on(open_main_files_or_report(state))) return stop_run(state);
  if (!go_on(write_main_payload_or_report(state))) return stop_run(state);
  store_names(state);
  if (!go_on(store_versions_or_report(state))) return stop_run(state);
  stamp_main_record(state);

  if (safety_packed && !go_on(append_safety_header_block(state)))
    return stop_run(state);
  if (!go_on(append_main_header_block(state))) return stop_run(state);

  // Both images are made ready beside their paths, then the console lines
  // are written out, and only then is anything published.
  if (safety_packed && !go_on(stage_safety_image(state)))
    return stop_run(state);
  if (!go_on(stage_main_image(state))) return stop_run(state);
  if (!go_on(sign_images_or_report(state, safety_packed)))
    return stop_run(state);
  // Every console line of the run is written before any image is
  // published: a script that cannot read the lines must not find new
  // images either.
  if (!go_on(write_console_lines_or_report())) return stop_run(state);
  if (!publish_images(state, safety_packed)) return stop_run(state);
  return 0;
}

// The run once its leading options are read, from its first line to its
// published images. Returns the exit status.
int run_packer(const leading_options& options, int argc,
               const char* const* argv, const char* const* path_argv) {
  console_printf("APP VERSION:%s\n", fwpack_version);
  if (options.unknown != nullptr) {
    std::fprintf(stderr,
                 "fwpack: unknown option %s (fwpack --help lists the "
                 "options)\n",
                 options.unknown);
    return -1;
  }
  const char* sign_key_path =
      options.sign_key_at > 0
          ? path_argv[options.sign_key_at] + (sizeof sign_key_option - 1)
          : nullptr;
  // The command line proper, behind the options.
  const argument_view entries = {argc - options.count, argv + options.count,
                                 path_argv + options.count};
  // Cancels are held while a run publishes, and only then.
  struct release_held_cancels {
    ~release_held_cancels() { hold_cancels(false); }
  } release;
  hold_cancels(false);
  pack_state state = {};
  state.sync = !options.no_sync;
  // Whatever the run allocates may fail: the run then stops as it does for
  // any other failure, its scratch files removed.
  try {
    if (!take_run_options_or_report(state, options)) return -1;
    state.sign_key_path = sign_key_path;
    command_line c = parse_command_line(entries);
    if (c.verdict != command_line_verdict::accepted)
      return print_refusal(c, entries.count);
    state.mode = c.mode;
    state.protocol_version = c.protocol_version;
    state.args = c.args;
    return pack(state, options);
  } catch (const std::bad_alloc&) {
    std::fputs("fwpack: out of memory; nothing was written\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwpack: %s; nothing was written\n", e.what());
  }
  return stop_run(state);
}

}  // namespace

int run_fwpack(int argc, const char* const* argv) {
  return run_fwpack(argc, argv, argv);
}

int run_fwpack(int argc, const char* const* argv,
               const char* const* path_argv) {
  leading_options options = parse_leading_options(argc, argv);
  if (options.unknown == nullptr && (options.help || options.version)) {
    if (options.help)
      console_puts(help_text);
    else
      console_printf("fwpack %s\n", fwpack_version);
    return 0;
  }
  // With --quiet the run's lines are held: written at its end if it fails,
  // dropped if it succeeds.
  run_console console(options.quiet);
  return console.end(run_packer(options, argc, argv, path_argv));
}

}  // namespace fwpack
