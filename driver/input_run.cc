/*
 * Makes one pass over an input: it measures the input, opens it, checks it against its measure,
 * writes its payload and checks it again. Each outcome and its reason are kept in input_run
 * fields, so the caller prints them in its own order through report_kept_failure and
 * report_conversion. Raw inputs go through write_payload. Converted inputs are streamed by
 * stream_firmware_file into a payload_stream through two callbacks. The scratch file is opened at
 * most once per run, guarded by scratch_tried, before or after the input as input_order says, or
 * earlier through open_input_scratch.
 */
#include "driver/input_run.h"

#include <cstdio>

#include "driver/console.h"
#include "driver/step_report.h"
#include "fileio/file_measure.h"
#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

void keep(kept_reason& reason, const char* why) {
  // snprintf truncates a longer reason to fit and always terminates it.
  std::snprintf(reason.text, sizeof reason.text, "%s", why);
}

// Takes the platform's latest failure reason, so it is called right after the call that failed.
void keep_last(kept_reason& reason) { keep(reason, take_failure_reason()); }

// The callbacks turn the sink's void* context back into the payload_stream set up in
// write_converted.
void payload_take(void* context, const std::uint8_t* bytes, std::size_t n) {
  payload_stream_take(*static_cast<payload_stream*>(context), bytes, n);
}

void payload_restart(void* context) {
  payload_stream_restart(*static_cast<payload_stream*>(context));
}

// The raw input's bytes are its firmware.
void write_raw(input_run& run, std::FILE* input, const scratch_file& scratch,
               const payload_shape& shape) {
  run.size = run.measured_size;
  run.pass = write_payload(input, scratch.stream, shape.protocol_version,
                           run.measured_size, shape.trailer_word0, shape.fill);
  // Only a read error marks the run failed; the unchanged check in run_input comes after this.
  if (run.pass.read_error) {
    run.read_failed = true;
    keep_last(run.read_reason);
  }
}

// The firmware an ELF, HEX or S-record file describes, streamed into the
// payload as the file is read. Without a scratch file it is only read.
void write_converted(input_run& run, std::FILE* input,
                     const scratch_file& scratch, const payload_shape& shape) {
  payload_stream payload =
      start_payload_stream(scratch.stream, shape.protocol_version);
  firmware_sink sink = {&payload, payload_take, payload_restart, nullptr};
  run.converted = stream_firmware_file(input, run.format,
                                       {run.gap_fill, run.max_size, 0}, sink);
  switch (run.converted.verdict) {
    case firmware_verdict::ok:
      run.size = static_cast<std::int32_t>(run.converted.size);
      run.pass =
          finish_payload_stream(payload, shape.trailer_word0, shape.fill);
      break;
    case firmware_verdict::read_failed:
    case firmware_verdict::cancelled:
      run.read_failed = true;
      // The converter's own reason is preferred; when it is empty, the platform's latest reason is
      // kept.
      if (run.converted.reason[0] != '\0')
        keep(run.read_reason, run.converted.reason);
      else
        keep_last(run.read_reason);
      break;
    case firmware_verdict::not_sound:
    case firmware_verdict::too_large: break;  // the run reports these
  }
}

}  // namespace

void measure_input(input_run& run) {
  // Converted inputs get their size from conversion. A second call does nothing, so both
  // measure_inputs and run_input may call it.
  if (run.measured || is_converted(run)) return;
  run.measured = true;
  run.measured_size = get_file_size(run.path);
}

void open_input_scratch(input_run& run, scratch_file& scratch,
                        const run_files& files, run_role role) {
  // Set even when the open fails, so a later scratch_ready() does not try again.
  run.scratch_tried = true;
  run.scratch_opened = open_scratch(scratch, files, role);
  if (!run.scratch_opened) keep_last(run.scratch_reason);
}

void run_input(input_run& run, scratch_file& scratch, const run_files& files,
               run_role scratch_role, input_order order,
               const payload_shape& shape) {
  // Set first, so open_main_files_or_report, which checks done, never runs the same input twice.
  run.done = true;
  measure_input(run);
  auto scratch_ready = [&]() {
    if (!run.scratch_tried)
      open_input_scratch(run, scratch, files, scratch_role);
    return run.scratch_opened;
  };
  // With scratch_first, a scratch file that cannot be opened leaves the input unopened.
  if (order == input_order::scratch_first && !scratch_ready()) return;
  std::FILE* input = open_file(run.path, "rb");
  // A raw input whose size could not be taken could not be read either.
  run.opened =
      input != nullptr && (is_converted(run) || run.measured_size >= 0);
  if (!run.opened) {
    keep_last(run.open_reason);
    if (input != nullptr) file_close(input);
    return;
  }
  // A converted input goes on without a scratch file, so a file that is not sound is still found.
  if (order == input_order::input_first && !scratch_ready() &&
      !is_converted(run)) {
    file_close(input);
    return;
  }
  // The input is read as it is after any wait for the scratch file, and
  // must stay so until it has been read.
  file_state before = {};
  if (!take_file_state(input, &before)) {
    run.read_failed = true;
    keep_last(run.read_reason);
  } else if (!is_converted(run) && before.size != run.measured_size) {
    run.read_failed = true;
    keep(run.read_reason, "it changed after it was measured");
  } else {
    if (is_converted(run))
      write_converted(run, input, scratch, shape);
    else
      write_raw(run, input, scratch, shape);
    // Rechecked only after a good read, so an earlier reason is not overwritten.
    if (!run.read_failed && !input_unchanged(input, run.path, before)) {
      run.read_failed = true;
      keep_last(run.read_reason);
    }
  }
  file_close(input);  // only read from: nothing to lose
}

bool report_conversion(const input_run& run, std::uint64_t max_size) {
  if (run.converted.verdict == firmware_verdict::not_sound) {
    console_printf("%s format error\r\n", console_text(run.path));
    std::fprintf(stderr, "fwpack: %s: not a sound %s file: %s\n",
                 console_text(run.path), firmware_format_name(run.format),
                 run.converted.reason);
    return false;
  }
  if (run.converted.verdict == firmware_verdict::too_large) {
    console_printf("%s too large error\r\n", console_text(run.path));
    std::fprintf(stderr,
                 "fwpack: %s: its firmware would be %llu bytes, more than "
                 "%llu; --max-size=N raises the limit\n",
                 console_text(run.path),
                 static_cast<unsigned long long>(run.converted.size),
                 static_cast<unsigned long long>(max_size));
    return false;
  }
  return true;
}

bool report_kept_failure(const char* line_format, const char* path,
                         const kept_reason& reason) {
  // The reason is noted before report_failure prints the failure line it follows.
  note_refusal(reason.text);
  return report_failure(line_format, path);
}

}  // namespace fwpack
