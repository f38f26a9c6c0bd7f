// Why the last file call failed, in words, for the reason line that goes to
// standard error beside each failure line: the operating system's reason
// for a failed call, or the program's own for a file it refused.
#pragma once

namespace fwpack {

// Notes the operating system's reason (an errno value) for a failed call.
void note_system_failure(int error_number);

// Notes a refusal of the program's own: the text must outlive the report
// (a literal).
void note_refusal(const char* why);

// The reason last noted ("unknown" when none was), and forgets it.
const char* take_failure_reason();

}  // namespace fwpack
