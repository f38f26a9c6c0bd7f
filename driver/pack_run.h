// One packing run: from the command line to the written images.
#pragma once

#include "fwpack_version.h"

namespace fwpack {

// Runs the packer on the command line (argv[0] is the program) and returns
// the exit status, 0 or -1. Prints its progress and failure lines on
// standard output; a run that stops with -1 leaves none of its scratch
// files and no partly written image behind. The caller's argument vectors
// are only read.
int run_fwpack(int argc, const char* const* argv);

// The same with the paths taken from path_argv (the same entries, as the
// program holds paths: see path_arguments()) and the texts from argv.
int run_fwpack(int argc, const char* const* argv, const char* const* path_argv);

}  // namespace fwpack
