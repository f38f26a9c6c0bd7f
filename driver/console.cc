#include "driver/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace fwpack {

namespace {

// What the run under way holds of its lines; null while lines are written
// as they come.
std::string* held = nullptr;

// A line that cannot be held: what was held is written, and so is every
// line from now on.
void stop_holding() {
  std::fwrite(held->data(), 1, held->size(), stdout);
  held->clear();
  held = nullptr;
}

// Room for n more bytes at the end of what is held, and one more for a
// formatter's zero byte; null when there is no memory for it: holding
// stopped.
char* room_for(std::size_t n) {
  const std::size_t at = held->size();
  try {
    held->resize(at + n + 1);
  } catch (const std::bad_alloc&) {
    stop_holding();
    return nullptr;
  }
  held->pop_back();  // the zero byte's room stays allocated
  return held->data() + at;
}

}  // namespace

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (held != nullptr) {
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    char* to = n >= 0 ? room_for(static_cast<std::size_t>(n)) : nullptr;
    if (to != nullptr) {
      std::vsnprintf(to, static_cast<std::size_t>(n) + 1, format, args);
      va_end(args);
      return;
    }
    // A line that cannot be formatted apart is printed as it comes, after
    // what was held.
    if (held != nullptr) stop_holding();
  }
  std::vprintf(format, args);
  va_end(args);
}

void console_puts(const char* text) {
  if (held != nullptr) {
    const std::size_t n = std::strlen(text);
    char* to = room_for(n);
    if (to != nullptr) {
      std::memcpy(to, text, n);
      return;
    }
  }
  std::fputs(text, stdout);
}

bool write_console_lines_or_report() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  int error = errno;
  std::fprintf(stderr,
               "fwpack: standard output could not be written (%s); no image "
               "was published\n",
               std::strerror(error));
  return false;
}

run_console::run_console(bool quiet) {
  if (quiet) held = &held_;
}

run_console::~run_console() {
  if (!ended_) end(-1);
}

int run_console::end(int status) {
  ended_ = true;
  if (held == &held_) {
    held = nullptr;
    if (status != 0) std::fwrite(held_.data(), 1, held_.size(), stdout);
  }
  held_.clear();
  return status;
}

}  // namespace fwpack
