// fwpack-inspect: reads images back, checks them and unpacks the firmware.
#pragma once

#include "inspect/inspect_options.h"

namespace fwpack {

// fwpack-inspect [options] IMAGE... (see inspect_options.h)
int run_inspect(int argc, char** argv);
int run_inspect(int argc, char** argv, char** path_argv);

}  // namespace fwpack
