#include "driver/pack_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/number.h"
#include "driver/command_line.h"
#include "driver/findings.h"
#include "driver/image_signing.h"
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
int print_refusal(const command_line& c, int argc) {
  std::fputs(refusal_line(c.verdict), stdout);
  const int given = argc - 1;
  switch (c.verdict) {
    case command_line_verdict::protocol_refused:
      std::fprintf(stderr,
                   "fwpack: protocol version %u is not one of 0 to %u\n",
                   c.protocol_version, highest_protocol_version);
      break;
    case command_line_verdict::mode_unsupported:
      std::fprintf(stderr,
                   "fwpack: tool mode %u is not supported; use 3 or 4\n",
                   c.tool_mode);
      break;
    case command_line_verdict::argument_count:
      std::fprintf(stderr,
                   "fwpack: tool mode %u needs %d arguments; %d were given\n",
                   c.tool_mode, arguments_needed(c.tool_mode), given);
      break;
    case command_line_verdict::mode_wrong:
      if (argc < entries_to_read_mode)
        std::fprintf(stderr,
                     "fwpack: %d arguments were given; tool mode 3 needs %d "
                     "and tool mode 4 needs %d\n",
                     given, arguments_needed(3), arguments_needed(4));
      else
        std::fprintf(stderr, "fwpack: tool mode %u is not 3 or 4\n",
                     c.tool_mode);
      break;
    case command_line_verdict::accepted: break;
  }
  std::fputs(usage_text, stderr);
  return -1;
}

// Prints "*** NAME = TEXT ***" with a text field up to its first zero byte.
void print_text_field_line(const char* name, const std::uint8_t* field,
                           std::size_t width) {
  std::printf("*** %s = %.*s ***\r\n", name,
              static_cast<int>(text_field_length(field, width)),
              reinterpret_cast<const char*>(field));
}

// Ends a run with -1: whatever this run opened is closed, and the scratch
// files and staged images it made are removed; nothing is published.
int stop_run(pack_state& state) {
  if (state.input != nullptr) {
    file_close(state.input);  // only read from: nothing to lose
    state.input = nullptr;
  }
  discard_staged(state.main_image, state.main_scratch);
  discard_staged(state.safety_image, state.safety_scratch);
  discard_signatures(state);
  discard_scratch(state.main_scratch);
  discard_scratch(state.safety_scratch);
  if (run_interrupted()) {
    std::fputs("run interrupted\r\n", stdout);
    std::fputs("fwpack: cancelled by a signal\n", stderr);
  }
  return -1;
}

// True when a step succeeded and the run was not cancelled meanwhile.
bool go_on(int step_result) { return step_result >= 0 && !run_interrupted(); }

// Texts that do not fit their header field are refused before anything is
// written, as is an empty output path.
int check_argument_texts_or_report(const pack_state& state) {
  const pack_arguments& a = state.args;
  const struct {
    const char* text;
    std::size_t width;
    const char* name;
  } texts[] = {
      {a.chip_name, chip_name_width, "chip name"},
      {state.tool_mode == 4 ? a.sw_version : "", version_width, "sw version"},
      {state.tool_mode == 4 ? a.hw_version : "", version_width, "hw version"},
      {a.project_name, project_name_width, "project name"},
  };
  for (const auto& t : texts) {
    std::size_t length = std::strlen(t.text);
    if (length > t.width) {
      std::printf("%s too long error\r\n", t.name);
      std::fprintf(stderr, "fwpack: %s is %lu bytes; at most %lu fit\n", t.name,
                   static_cast<unsigned long>(length),
                   static_cast<unsigned long>(t.width));
      return -1;
    }
  }
  if (a.output_path[0] == '\0') {
    std::fputs("output file path is empty\r\n", stdout);
    std::fputs("fwpack: the output path is empty\n", stderr);
    return -1;
  }
  return 0;
}

// SOURCE_DATE_EPOCH, when set and not empty, fixes the build stamp of both
// images. Returns -1 after its line when it is not a valid value.
int read_fixed_build_time_or_report(pack_state& state) {
  const char* text = std::getenv(stamp_variable);
  if (text == nullptr || text[0] == '\0') return 0;
  if (!parse_stamp_seconds(text, &state.fixed_build_time)) {
    std::printf("%s is invalid\r\n", stamp_variable);
    std::fprintf(stderr,
                 "fwpack: %s is \"%s\"; it must be decimal seconds from %lld "
                 "to %lld (2000 to 2099 in UTC+8)\n",
                 stamp_variable, text,
                 static_cast<long long>(stamp_seconds_min),
                 static_cast<long long>(stamp_seconds_max));
    return -1;
  }
  state.build_time_fixed = true;
  return 0;
}

int check_input_exists_or_report(const pack_state& state) {
  if (path_exists(state.args.input_path)) return 0;
  int error = errno;
  // "is no exist" is the line as scripts have always matched it.
  std::printf("%s input bin file is no exist!!!\r\n",
              console_text(state.args.input_path));
  std::fprintf(stderr, "fwpack: %s: %s\n", console_text(state.args.input_path),
               std::strerror(error));
  return -1;
}

void store_protocol_version(pack_state& state) {
  state.main_record.protocol_version = state.protocol_version;
  std::printf("*** protocol version = %d ***\r\n", state.protocol_version);
}

// Takes the input's size; an empty input, or one of 2 GiB or more, stops the
// run. A size that cannot be taken (-1) is left for the open to report.
int measure_input_size_or_report(pack_state& state) {
  state.file_size =
      state.input_format == firmware_format::bin
          ? get_file_size(state.args.input_path)
          : static_cast<std::int32_t>(state.converted.data.size());
  if (state.file_size == 0) {
    std::printf("input file size fail. file_size = %d\r\n", state.file_size);
    std::fprintf(stderr, "fwpack: %s is empty\n",
                 console_text(state.args.input_path));
    return -1;
  }
  if (state.file_size == file_size_too_large) {
    std::printf("%s too large error\r\n", console_text(state.args.input_path));
    std::fprintf(stderr, "fwpack: %s is 2 GiB or more; an image holds less\n",
                 console_text(state.args.input_path));
    return -1;
  }
  return 0;
}

void store_numeric_arguments(pack_state& state) {
  pack_header& record = state.main_record;
  record.start_addr = to_u32_number(state.args.start_addr);
  std::printf("*** start_addr = 0x%X ***\r\n", record.start_addr);

  record.chip_role = low_byte(state.args.chip_role);
  state.chip_role_word = record.chip_role;
  std::printf("*** chip role = 0x%X ***\r\n", record.chip_role);

  record.file_type = low_byte(state.args.file_type);
  std::printf("*** file type = 0x%X ***\r\n", record.file_type);
}

// Opens the input and the main scratch file.
int open_main_files_or_report(pack_state& state) {
  const char* input_path = state.args.input_path;
  if (state.input_format != firmware_format::bin) {
    // The firmware is in memory already.
    state.main_scratch.path = main_scratch_path;
    return open_scratch_or_report(state.main_scratch, run_files_of(state),
                                  run_role::main_scratch)
               ? 0
               : -1;
  }
  state.input = open_file(input_path, "rb");
  // A size that could not be taken means the file could not be read either.
  if (state.input == nullptr || state.file_size < 0)
    return report_failure("%s open is fail\r\n", input_path);
  state.main_scratch.path = main_scratch_path;
  if (!open_scratch_or_report(state.main_scratch, run_files_of(state),
                              run_role::main_scratch))
    return -1;
  // The input is packed as it is after any wait for the scratch file: one
  // that changed since it was measured is not the file that was measured.
  if (open_file_size(state.input) != state.file_size) {
    note_refusal("it changed after it was measured");
    return report_read_failure(input_path);
  }
  return 0;
}

// Reads the input once: its byte sum, its CRC-32 and, into the scratch file,
// the payload. The lines keep the order of the measures: the byte sum (in
// the header in protocol version 1) or the size, then a failure of the
// payload, then the CRC.
int write_main_payload_or_report(pack_state& state) {
  pack_header& record = state.main_record;
  payload_pass pass;
  if (state.input_format != firmware_format::bin) {
    pass = write_payload_from(state.converted.data.data(), state.file_size,
                              state.main_scratch.stream, state.protocol_version,
                              state.chip_role_word, main_fill);
  } else {
    pass = write_payload(state.input, state.main_scratch.stream,
                         state.protocol_version, state.file_size,
                         state.chip_role_word, main_fill);
  }
  // An input that was replaced, grew or shrank while it was read would give
  // an image of bytes that are not the file's.
  if (pass.read_error ||
      (state.input != nullptr &&
       !input_unchanged(state.input, state.args.input_path, state.file_size)))
    return report_read_failure(state.args.input_path);
  record.checksum_or_size = checksum_or_size_of(
      state.protocol_version, static_cast<std::uint32_t>(state.file_size),
      pass.byte_sum);
  if (stores_byte_sum(state.protocol_version))
    std::printf("*** file checksum = 0x%08X ***\r\n", record.checksum_or_size);
  else
    std::printf("*** file size = %d ***\r\n", state.file_size);
  if (report_payload_outcome(pass.outcome, state.args.input_path,
                             state.main_scratch) < 0)
    return -1;
  record.file_crc32 = pass.crc32;
  std::printf("*** file crc32 = 0x%8X ***\r\n", record.file_crc32);
  return 0;
}

// Stores the chip name, the chip code and the project name.
void store_names(pack_state& state) {
  pack_header& record = state.main_record;
  store_text_field(record.chip_name, chip_name_width, state.args.chip_name);
  print_text_field_line("chip name", record.chip_name, chip_name_width);

  store_chip_code(record.chip_code, state.args.chip_code);
  std::printf("*** chip code = %c%c ***\r\n", record.chip_code[0],
              record.chip_code[1]);

  store_text_field(record.project_name, project_name_width,
                   state.args.project_name);
  print_text_field_line("project name", record.project_name,
                        project_name_width);
}

// Reads one version with its reader. A version file that cannot be opened
// or read stops the run, after the line for it; a version it does not hold
// is "nuknow", as the reader says.
int read_version_or_report(std::int32_t (*read)(std::uint8_t*, const char*),
                           std::uint8_t* field, const char* path) {
  std::int32_t result = read(field, path);
  if (result == version_file_open_failed)
    return report_failure("%s open is fail\r\n", path);
  if (result == version_file_read_failed) return report_read_failure(path);
  return 0;
}

// Stores the versions: from the version file in tool mode 3, from the
// command line in tool mode 4. A version file that fails while it is read
// stops the run.
int store_versions_or_report(pack_state& state) {
  pack_header& record = state.main_record;
  const pack_arguments& a = state.args;
  if (state.tool_mode == 3) {
    if (!path_exists(a.version_file)) {
      // "is no exist" is the line as scripts have always matched it.
      int error = errno;
      std::printf("%s version file is no exist!!!\r\n",
                  console_text(a.version_file));
      std::fprintf(stderr, "fwpack: %s: %s; both versions are left empty\n",
                   console_text(a.version_file), std::strerror(error));
      return 0;
    }
    if (read_version_or_report(read_soft_version, record.sw_version,
                               a.version_file) < 0)
      return -1;
    return read_version_or_report(read_hard_version, record.hw_version,
                                  a.version_file);
  }
  store_text_field(record.sw_version, version_width, a.sw_version);
  print_text_field_line("sw version", record.sw_version, version_width);
  store_text_field(record.hw_version, version_width, a.hw_version);
  print_text_field_line("hw version", record.hw_version, version_width);
  return 0;
}

void stamp_main_record(pack_state& state) {
  if (state.build_time_fixed)
    format_build_time(state.main_record.build_time, state.fixed_build_time);
  else
    make_build_time(state.main_record.build_time);
}

int append_main_header_block(pack_state& state) {
  if (!write_header_block(state.main_record, main_fill,
                          state.main_scratch.stream))
    return report_write_failure(state.main_scratch.path);
  return 0;
}

void close_input(pack_state& state) {
  if (state.input != nullptr) file_close(state.input);  // only read from
  state.input = nullptr;
}

// An ELF, HEX or S-record input is read into its firmware before anything
// is written; its lowest address must be the start address given.
int convert_input_or_report(pack_state& state) {
  if (state.input_format == firmware_format::bin) return 0;
  const char* path = state.args.input_path;
  firmware_result r =
      read_firmware_file(path, state.input_format, state.gap_fill);
  if (!r.ok) {
    std::printf("%s format error\r\n", console_text(path));
    std::fprintf(stderr, "fwpack: %s: not a sound %s file: %s\n",
                 console_text(path), firmware_format_name(state.input_format),
                 r.reason);
    return -1;
  }
  std::uint64_t given = to_u32_number(state.args.start_addr);
  if (r.image.base != given) {
    std::printf("%s start_addr error\r\n", state.args.start_addr);
    std::fprintf(stderr,
                 "fwpack: start_addr %s is 0x%08llX; the firmware in %s "
                 "begins at 0x%08llX\n",
                 state.args.start_addr, static_cast<unsigned long long>(given),
                 console_text(path),
                 static_cast<unsigned long long>(r.image.base));
    return -1;
  }
  state.converted = std::move(r.image);
  return 0;
}

// The options that shape a run. Returns -1 after the line for one that is
// not sound.
int take_run_options_or_report(pack_state& state,
                               const leading_options& options) {
  state.input_format = firmware_format::bin;
  state.gap_fill = 0xFF;
  if (options.input_format != nullptr &&
      !parse_firmware_format(options.input_format, &state.input_format)) {
    std::fprintf(stderr,
                 "fwpack: --input-format=%s: the formats are bin, elf, ihex "
                 "and srec\n",
                 options.input_format);
    return -1;
  }
  std::uint64_t fill = 0;
  if (options.gap_fill != nullptr) {
    if (!read_whole_number(options.gap_fill, &fill) || fill > 0xFF) {
      std::fprintf(stderr,
                   "fwpack: --gap-fill=%s: the byte is a number from 0 to "
                   "0xFF\n",
                   options.gap_fill);
      return -1;
    }
    state.gap_fill = static_cast<std::uint8_t>(fill);
  }
  return 0;
}

int stage_main_image(pack_state& state) {
  if (!stage_image_or_report(state.main_scratch, state.main_image,
                             state.args.output_path, run_files_of(state),
                             run_role::output, state.sync))
    return -1;
  return 0;
}

// Every console line of the run is written before any image is published:
// a script that cannot read the lines must not find new images either.
int write_console_lines_or_report() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  int error = errno;
  std::fprintf(stderr,
               "fwpack: standard output could not be written (%s); no image "
               "was published\n",
               std::strerror(error));
  return -1;
}

// Publishes the staged images, the safety image first, each followed by
// its signature. From here on a cancel no longer stops the run: it would
// only leave one image replaced and the other not.
int publish_images(pack_state& state, bool safety) {
  hold_cancels(true);
  if (safety && (!publish_image_or_report(state.safety_scratch,
                                          state.safety_image, state.sync) ||
                 !publish_signature_or_report(state, true)))
    return -1;
  if (!publish_image_or_report(state.main_scratch, state.main_image,
                               state.sync) ||
      !publish_signature_or_report(state, false))
    return -1;
  discard_scratch(state.safety_scratch);
  discard_scratch(state.main_scratch);
  return 0;
}

}  // namespace

int run_fwpack(int argc, char** argv) { return run_fwpack(argc, argv, argv); }

int run_fwpack(int argc, char** argv, char** path_argv) {
  leading_options options = parse_leading_options(argc, argv);
  if (options.unknown == nullptr && (options.help || options.version)) {
    if (options.help)
      std::fputs(help_text, stdout);
    else
      std::printf("fwpack %s\n", fwpack_version);
    return 0;
  }
  std::printf("APP VERSION:%s\n", fwpack_version);
  if (options.unknown != nullptr) {
    std::fprintf(stderr,
                 "fwpack: unknown option %s (fwpack --help lists the "
                 "options)\n",
                 options.unknown);
    return -1;
  }
  // The key's path, taken before the options are stepped over.
  const char* sign_key_path =
      options.sign_key_at > 0
          ? path_argv[options.sign_key_at] + (sizeof sign_key_option - 1)
          : nullptr;
  // The command line proper, behind the options: its program name first.
  if (options.count > 0) {
    argv[options.count] = argv[0];
    argv += options.count;
    if (path_argv != argv - options.count) {
      path_argv[options.count] = path_argv[0];
    }
    path_argv += options.count;
    argc -= options.count;
  }
  // Cancels are held while a run publishes, and only then.
  struct release_held_cancels {
    ~release_held_cancels() { hold_cancels(false); }
  } release;
  hold_cancels(false);
  pack_state state = {};
  state.sync = !options.no_sync;
  if (take_run_options_or_report(state, options) < 0) return -1;

  command_line c = parse_command_line(argc, argv, path_argv);
  if (c.verdict != command_line_verdict::accepted)
    return print_refusal(c, argc);
  state.tool_mode = c.tool_mode;
  state.protocol_version = c.protocol_version;
  state.args = c.args;

  if (check_argument_texts_or_report(state) < 0) return -1;
  if (read_fixed_build_time_or_report(state) < 0) return -1;
  state.sign_key_path = sign_key_path;
  if (load_sign_key_or_report(state) < 0) return -1;
  if (report_findings(state, options.strict) < 0) return -1;
  accept_safety_input_or_report(state);
  if (check_input_exists_or_report(state) < 0) return -1;
  if (form_safety_path_or_report(state) < 0) return -1;
  form_signature_paths(state);
  if (convert_input_or_report(state) < 0) return -1;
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
  close_input(state);

  // Both images are made ready beside their paths, then the console lines
  // are written out, and only then is anything published.
  if (safety_packed && !go_on(stage_safety_image(state)))
    return stop_run(state);
  if (!go_on(stage_main_image(state))) return stop_run(state);
  if (!go_on(sign_images_or_report(state, safety_packed)))
    return stop_run(state);
  if (!go_on(write_console_lines_or_report())) return stop_run(state);
  if (publish_images(state, safety_packed) < 0) return stop_run(state);
  return 0;
}

}  // namespace fwpack
