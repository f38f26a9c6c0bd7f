// The failure lines of the packing steps. Each prints its line, unless the
// run was cancelled (then the run's one line is "run interrupted").
//
// Every step of a packing run that can stop it returns bool: true when the
// run goes on, false once the step has printed why it stops (nothing when
// the run was cancelled). The reports here return false, so that a step
// can end with one: `return report_read_failure(path);`.
#pragma once

#include "driver/scratch_file.h"
#include "image/payload.h"

namespace fwpack {

// Prints a failure line whose format takes the path (such as
// "%s open is fail\r\n") on standard output, and on standard error the
// reason last noted for it (failure_reason.h). Nothing when the run was
// cancelled: its one line is then "run interrupted".
bool report_failure(const char* line_format, const char* path);

// "%s read is fail" with the path of the file that could not be read.
bool report_read_failure(const char* path);

// "%s write is fail" with the path of the file that could not be written.
bool report_write_failure(const char* path);

// The line for a payload that could not be written whole, or for a scratch
// file whose writes did not land. True when the payload is in place.
bool report_payload_outcome(payload_outcome outcome, const char* input_path,
                            const scratch_file& scratch);

}  // namespace fwpack
