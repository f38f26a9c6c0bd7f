#include "driver/console.h"

#include <cstdarg>
#include <cstdio>

namespace fwpack {

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void console_puts(const char* text) { std::fputs(text, stdout); }

}  // namespace fwpack
