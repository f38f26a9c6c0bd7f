// fwpack-inspect's command line.
#pragma once

namespace fwpack {

// The usage text, printed for --help and after a usage error.
extern const char inspect_usage[];

struct inspect_options {
  bool json;
  const char* extract_path;
  int first_image;  // index in argv of the first image
  int image_count;
};

// Reads the options. Returns -1 for help, inspect_unusable after the message
// for a usage error (on standard error), 0 otherwise.
int parse_options(int argc, char** argv, inspect_options& o);

}  // namespace fwpack
