#include "driver/safety.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/console.h"
#include "driver/input_run.h"
#include "driver/step_report.h"
#include "fileio/file_measure.h"
#include "fileio/stream_io.h"
#include "image/pack_header.h"
#include "image/payload.h"
#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

constexpr char safety_name_suffix[] = "_SAFETY.bin";

// A project name that names a path rather than a file: the safety image
// named after it would leave the output's folder. On Windows a colon would
// make it a stream of another file, or put it on another drive.
bool names_a_path(const char* name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
  for (const char* p = name; *p != '\0'; ++p)
    if (is_path_separator(*p) || (platform_is_windows && *p == ':'))
      return true;
  return false;
}

}  // namespace

safety_path_outcome make_safety_path(char buffer[safety_path_buffer_size],
                                     const char* output_path,
                                     const char* project_name,
                                     std::size_t project_name_length) {
  std::memset(buffer, 0, safety_path_buffer_size);
  std::size_t n = std::strlen(output_path);
  if (n == 0) return safety_path_outcome::empty;

  // The directory part ends at the last separator; with none, the image goes
  // into the working directory under its bare name.
  std::size_t directory_length = 0;
  bool has_directory = false;
  for (std::size_t i = n; i-- > 0;) {
    if (is_path_separator(output_path[i])) {
      directory_length = i;
      has_directory = true;
      break;
    }
  }

  std::size_t length = (has_directory ? directory_length + 1 : 0) +
                       project_name_length + (sizeof safety_name_suffix - 1);
  if (length >= safety_path_buffer_size) return safety_path_outcome::too_long;

  char* p = buffer;
  if (has_directory) {
    std::memcpy(p, output_path, directory_length);
    p += directory_length;
    *p++ = path_join_separator;
  }
  std::memcpy(p, project_name, project_name_length);
  p += project_name_length;
  std::memcpy(p, safety_name_suffix, sizeof safety_name_suffix - 1);
  return safety_path_outcome::formed;
}

void accept_safety_input_or_report(pack_state& state) {
  const char* path = state.args.safety_input;
  if (path == nullptr) return;
  if (!path_exists(path)) {
    int error = errno;
    // "is not exist" is the line as scripts have always matched it.
    console_printf("%s; safety file is not exist!!!\r\n", console_text(path));
    std::fprintf(stderr, "fwpack: %s: %s; the main image is packed alone\n",
                 console_text(path), std::strerror(error));
    return;
  }
  state.safety_input_path = path;
}

bool form_safety_path_or_report(pack_state& state) {
  if (state.safety_input_path == nullptr) return true;
  // The project name is stored whole (its length was checked), so the path
  // formed from the argument is the one formed from the record later.
  const char* project = state.args.project_name_path;
  if (names_a_path(project)) {
    console_puts("project name error\r\n");
    std::fprintf(stderr,
                 "fwpack: project name \"%s\" is a path, not a name: the "
                 "safety image is named after it and stays in the output's "
                 "folder\n",
                 state.args.project_name);
    return false;
  }
  if (make_safety_path(state.safety_image_path, state.args.output_path, project,
                       std::strlen(project)) != safety_path_outcome::formed) {
    console_puts("safety file path too long error\r\n");
    std::fprintf(stderr,
                 "fwpack: the safety image path would be longer than %lu "
                 "bytes\n",
                 static_cast<unsigned long>(safety_path_buffer_size - 1));
    return false;
  }
  return true;
}

bool pack_safety_input(pack_state& state) {
  input_run& in = state.safety_input;
  pack_header& record = state.safety_record;
  in.path = state.safety_input_path;
  measure_input(in);
  if (!is_converted(in) && in.measured_size == file_size_too_large) {
    console_printf("%s too large error\r\n", console_text(in.path));
    std::fprintf(stderr, "fwpack: %s is 2 GiB or more; an image holds less\n",
                 console_text(in.path));
    return false;
  }

  state.safety_scratch.path = safety_scratch_path;
  run_input(in, state.safety_scratch, run_files_of(state),
            run_role::safety_scratch, input_order::scratch_first,
            {state.protocol_version, safety_trailer_word0, safety_fill});
  if (!in.scratch_opened)
    return report_kept_failure("%s open is fail\r\n", state.safety_scratch.path,
                               in.scratch_reason);
  if (!in.opened) {
    // An unreadable safety input is dropped; the run goes on without it.
    report_kept_failure("%s open is fail\r\n", in.path, in.open_reason);
    state.safety_input_path = nullptr;
    discard_scratch(state.safety_scratch);
    return true;
  }
  // It was packed as it is after any wait for the scratch file, and did not
  // change while it was read.
  if (in.read_failed)
    return report_kept_failure("%s read is fail\r\n", in.path, in.read_reason);
  if (is_converted(in) && !report_conversion(in, state.max_size)) return false;

  // The safety lines print the CRC before a failure of the payload, the main
  // image's lines after it.
  record.protocol_version = state.protocol_version;
  record.checksum_or_size = checksum_or_size_of(
      state.protocol_version, static_cast<std::uint32_t>(in.size),
      in.pass.byte_sum);
  console_printf("*** safety file_size = 0x%08X ***\r\n",
                 record.checksum_or_size);
  record.file_crc32 = in.pass.crc32;
  console_printf("*** safety file crc32 = 0x%08X ***\r\n", record.file_crc32);
  return report_payload_outcome(in.pass.outcome, in.path, state.safety_scratch);
}

bool append_safety_header_block(pack_state& state) {
  complete_safety_record(state.safety_record, state.main_record);
  if (!write_header_block(state.safety_record, safety_fill,
                          state.safety_scratch.stream))
    return report_write_failure(state.safety_scratch.path);
  return true;
}

bool stage_safety_image(pack_state& state) {
  console_printf("*** safety file path = %s ***\r\n",
                 console_text(state.safety_image_path));
  return stage_image_or_report(state.safety_scratch, state.safety_image,
                               state.safety_image_path, run_files_of(state),
                               run_role::safety_image, state.sync);
}

}  // namespace fwpack
