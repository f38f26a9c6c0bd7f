/*
 * Prints the failure lines of the packing steps. Each report takes the noted reason, prints
 * nothing once the run is cancelled, and returns false so that a step can end by returning it.
 */
#include "driver/step_report.h"

#include <cstdio>

#include "driver/console.h"
#include "fileio/stream_io.h"
#include "platform/failure_reason.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

bool report_failure(const char* line_format, const char* path) {
  const char* why = take_failure_reason();
  if (run_interrupted()) return false;
  // Paths are shown as the console has always shown arguments.
  console_printf(line_format, console_text(path));
  std::fprintf(stderr, "fwpack: %s: %s\n", console_text(path), why);
  return false;
}

bool report_read_failure(const char* path) {
  return report_failure("%s read is fail\r\n", path);
}

bool report_write_failure(const char* path) {
  return report_failure("%s write is fail\r\n", path);
}

bool report_payload_outcome(payload_outcome outcome, const char* input_path,
                            const scratch_file& scratch) {
  if (outcome == payload_outcome::read_failed)
    return report_read_failure(input_path);
  // A payload written whole still fails when the scratch stream cannot be flushed, and that
  // failure is reported against the scratch path rather than the input.
  if (outcome == payload_outcome::write_failed ||
      !flush_and_check(scratch.stream))
    return report_write_failure(scratch.path);
  return true;
}

}  // namespace fwpack
