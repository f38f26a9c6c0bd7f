// fwpack: packs a raw firmware file into a firmware update image.
#include <cstdio>
#include <exception>

#include "driver/console.h"
#include "driver/pack_run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream must not leave its
  // number to a scratch file, which would then receive console lines.
  fwpack::open_missing_standard_streams();
  fwpack::set_stdout_binary();
  fwpack::install_interrupt_handlers();
  int status = -1;
  try {
    status = fwpack::run_fwpack(argc, argv, fwpack::path_arguments(argc, argv));
  } catch (const std::exception&) {
    // Only before the run began: it catches its own. No exception leaves
    // the program.
    fwpack::console_printf("APP VERSION:%s\n", fwpack::fwpack_version);
    std::fputs("fwpack: out of memory; nothing was written\n", stderr);
  }
  // The console lines are read by scripts: lines that did not reach them
  // make the run a failure, whatever it wrote.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return -1;
  return status;
}
