// fwpack-inspect: reads a firmware update image back, checks it and
// unpacks the raw firmware it carries.
#include "fileutil/platform.h"
#include "inspect/inspect_run.h"

int main(int argc, char** argv) {
  // The same bytes on every platform, so that scripts see one format.
  fwpack::set_stdout_binary();
  return fwpack::run_inspect(argc, argv, fwpack::path_arguments(argc, argv));
}
