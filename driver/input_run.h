// One run of an input, the main input or the safety input, raw or in an
// ELF, HEX or S-record file: it is measured, opened, checked against its
// measure, written as its payload into its scratch file in one pass that
// also takes its byte sum and CRC, and checked again: an input replaced,
// grown, shrunk or rewritten while it was read is not the input that was
// measured. The work prints nothing: the run reports each failure in its
// place, and the two images put their lines in different orders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/scratch_file.h"
#include "image/payload.h"
#include "input/firmware_file.h"

namespace fwpack {

// Why something failed, kept for the reason line that follows its failure
// line, which may be printed later.
struct kept_reason {
  char text[256];
};

struct input_run {
  // The input.
  const char* path;
  firmware_format format;
  std::uint8_t gap_fill;   // between the pieces of a converted firmware
  std::uint64_t max_size;  // a converted firmware larger than this is refused

  // A raw input's size, measured before anything else of it
  // (get_file_size(): -1 unreadable, file_size_too_large).
  bool measured;
  std::int32_t measured_size;

  // Whether the scratch file's open was tried, and its outcome.
  bool scratch_tried;
  bool scratch_opened;
  kept_reason scratch_reason;

  // The outcome: each flag is a failure line of its own.
  bool done;         // the run of the input was made
  bool opened;       // false: "%s open is fail"
  bool read_failed;  // a read failed, the run was cancelled, or the input
                     // changed: "%s read is fail"
  kept_reason open_reason, read_reason;
  firmware_outcome converted;  // a converted input's verdict and reason
  std::int32_t size;           // the firmware's size
  payload_pass pass;           // its measures and the payload's outcome
};

// A raw input's size, taken once, for the checks that come before anything
// is written.
void measure_input(input_run& run);

// True when the input is converted from an ELF, HEX or S-record file.
inline bool is_converted(const input_run& run) {
  return run.format != firmware_format::bin;
}

// Opens the scratch file of `role` quietly: the outcome and its reason are
// kept in the run, for the run to report in the scratch file's place.
void open_input_scratch(input_run& run, scratch_file& scratch,
                        const run_files& files, run_role role);

// What the payload is made of.
struct payload_shape {
  std::uint8_t protocol_version;
  std::uint32_t trailer_word0;
  std::uint8_t fill;
};

// Which is opened first: the main input is opened before its scratch file,
// the safety input after it.
enum class input_order { input_first, scratch_first };

// Makes the run of the input: opens it and (unless tried already) its
// scratch file, and writes the payload. A raw input whose open failed, or
// whose scratch file could not be opened, is not read; a converted input is
// still read to its end when its scratch file could not be opened, so that
// a file that is not sound is found first.
void run_input(input_run& run, scratch_file& scratch, const run_files& files,
               run_role scratch_role, input_order order,
               const payload_shape& shape);

// Refuses a converted input that is not sound ("%s format error"), or whose
// firmware is larger than max_size allows ("%s too large error"), with the
// reason on standard error. False after the line, true when there is none.
bool report_conversion(const input_run& run, std::uint64_t max_size);

// Prints a failure line that takes the path (such as "%s open is fail\r\n")
// with a reason kept earlier (step_report.h's report_failure()); false.
bool report_kept_failure(const char* line_format, const char* path,
                         const kept_reason& reason);

}  // namespace fwpack
