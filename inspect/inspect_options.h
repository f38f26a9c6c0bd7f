// fwpack-inspect's command line.
//
//   fwpack-inspect [--json] [-q] [--extract FILE [--force]]
//                  [--expect FIELD=VALUE]... [--pair MAIN SAFETY] IMAGE...
//
// Options may stand anywhere; "--" ends them.
#pragma once

namespace fwpack {

// The usage text, printed for --help and after a usage error.
extern const char inspect_usage[];

// A header field a caller expects (--expect FIELD=VALUE).
struct expectation {
  const char* field;  // one of expectable_fields
  const char* value;  // as given: numbers in the packer's number syntax
};

// The fields --expect takes.
extern const char* const expectable_fields[10];

inline constexpr int max_expectations = 32;
inline constexpr int max_images = 256;

struct inspect_options {
  bool help;
  bool version;
  bool json;
  bool quiet;
  bool force;  // --extract may replace an existing file
  const char* extract_path;
  const char* pair_main;  // --pair MAIN SAFETY: both also images to inspect
  const char* pair_safety;
  int expectation_count;
  expectation expectations[max_expectations];
  int image_count;
  const char* images[max_images];
};

// Reads the options. Returns 0, or inspect_unusable after the message for a
// usage error (on standard error).
int parse_options(int argc, char** argv, inspect_options& o);

}  // namespace fwpack
