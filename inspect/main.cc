// fwpack-inspect: reads a firmware update image back, checks it and
// unpacks the raw firmware it carries.
#include <cstdio>
#include <exception>
#include <new>

#include "inspect/inspect_run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream must not leave its
  // number to an image or an extract file, which would then receive the
  // report.
  fwpack::open_missing_standard_streams();
  // The same bytes on every platform, so that scripts see one format.
  fwpack::set_stdout_binary();
  // A cancel (SIGINT, SIGTERM, SIGHUP, ...; Ctrl-C on Windows) only sets a
  // flag that the run reads between steps and chunks: it stops there and
  // leaves no temporary file.
  fwpack::install_interrupt_handlers();
  try {
    return fwpack::run_inspect(argc, argv, fwpack::path_arguments(argc, argv));
  } catch (const std::exception& e) {
    // No exception leaves the program: one that could not be handled where
    // it arose (memory that could not be had) is an image that could not
    // be read.
    std::fprintf(stderr, "fwpack-inspect: %s\n",
                 dynamic_cast<const std::bad_alloc*>(&e) != nullptr
                     ? "out of memory"
                     : e.what());
    return 2;
  }
}
