// The packer's console: every line fwpack prints on standard output goes
// through here, and nowhere else writes to standard output.
//
// The lines are written as they come. A quiet run (--quiet) holds them
// instead: when it fails, all of them are written at its end, exactly the
// bytes the run prints without --quiet (its failure line and the lines
// that lead to it); when it succeeds, none is. Standard error is never
// held. A run that cannot hold a line (no memory for it) writes what it
// held and goes on as a run without --quiet: no line is ever lost.
#pragma once

#include <string>

namespace fwpack {

// Prints in the manner of printf (a whole line, "\r\n" and all).
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 1, 2)))
#endif
void console_printf(const char* format, ...);

// Prints text as it is.
void console_puts(const char* text);

// Writes out the lines printed so far (those a quiet run holds wait for
// its end). False, after a reason on standard error, when standard output
// cannot be written.
bool write_console_lines_or_report();

// The console of one run, from its start to its end: while it lives, the
// lines are held when quiet is set. Its end says whether the run failed;
// one that is left without an end (an exception) counts as failed.
class run_console {
 public:
  explicit run_console(bool quiet);
  ~run_console();
  run_console(const run_console&) = delete;
  run_console& operator=(const run_console&) = delete;

  // The run ends: a failed quiet run writes what it held; a successful
  // one drops it. Returns status, the run's exit status (0 succeeded).
  int end(int status);

 private:
  std::string held_;  // the lines held so far
  bool ended_ = false;
};

}  // namespace fwpack
