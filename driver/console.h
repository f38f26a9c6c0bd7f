// The packer's console: every line fwpack prints on standard output goes
// through here, and nowhere else writes to standard output.
#pragma once

namespace fwpack {

// Prints in the manner of printf (a whole line, "\r\n" and all).
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 1, 2)))
#endif
void console_printf(const char* format, ...);

// Prints text as it is.
void console_puts(const char* text);

}  // namespace fwpack
