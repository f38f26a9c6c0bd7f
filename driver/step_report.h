// The failure lines of the packing steps. Each prints its line, unless the
// run was cancelled (then the run's one line is "run interrupted"), and
// returns -1 so that a step can end with it.
#pragma once

#include "driver/scratch_file.h"
#include "image/payload.h"

namespace fwpack {

// Prints a failure line whose format takes the path (such as
// "%s open is fail\r\n") on standard output, and on standard error the
// reason last noted for it (failure_reason.h). Nothing when the run was
// cancelled: its one line is then "run interrupted".
int report_failure(const char* line_format, const char* path);

// "%s read is fail" with the path of the file that could not be read.
int report_read_failure(const char* path);

// "%s write is fail" with the path of the file that could not be written.
int report_write_failure(const char* path);

// The line for a payload that could not be written whole, or for a scratch
// file whose writes did not land. 0 when the payload is in place.
int report_payload_outcome(payload_outcome outcome, const char* input_path,
                           const scratch_file& scratch);

}  // namespace fwpack
