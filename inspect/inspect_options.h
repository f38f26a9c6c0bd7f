// fwpack-inspect's command line.
//
//   fwpack-inspect [--json] [-q] [--extract FILE|- [--force]]
//                  [--expect FIELD=VALUE]... [--pair MAIN SAFETY]
//                  [--verify-source FILE [--input-format=FORMAT]]
//                  [--verify-signature KEY [--signature FILE]] IMAGE...
//   fwpack-inspect --diff A B [--ignore FIELD]... [--json]
//   fwpack-inspect --help | -h | --version
//
// Options may stand anywhere; "--" ends them. Each option is a row of the
// parser's table (inspect_options.cc); the options that contradict each
// other, and those that need another, are rows of two more.
#pragma once

#include <cstddef>
#include <cstdio>

#include "image/image_check.h"

namespace fwpack {

// Exit statuses of fwpack-inspect.
inline constexpr int inspect_passed = 0;
inline constexpr int inspect_failed = 1;    // a check failed
inline constexpr int inspect_unusable = 2;  // usage error, unreadable input,
                                            // output that cannot be written

// Says on standard error why the run cannot go on: "fwpack-inspect: " and
// format, whose %s take the paths a and b as the console has always shown
// arguments. Returns inspect_unusable.
int fail_with(const char* format, const char* a, const char* b = "");

// Prints the usage text, for --help and after a usage error.
void print_inspect_usage(std::FILE* out);

// How an expected value is compared with its field.
enum class field_kind {
  text,    // the text, then zero bytes to the field's end
  word,    // a number, all 32 bits
  byte,    // a number, its low 8 bits (as the packer stores it)
  kind_of  // "main" or "safety": the image's kind, not a header field
};

// A field --expect takes, and where it stands in the serialized record.
struct expectable_field {
  const char* name;
  field_kind kind;
  std::size_t offset;
  std::size_t width;  // text fields
};

// Every field --expect takes, in the order the usage text lists them.
inline constexpr int expectable_field_count = 10;
extern const expectable_field expectable_fields[expectable_field_count];

// A header field a caller expects (--expect FIELD=VALUE).
struct expectation {
  const expectable_field* field;
  const char* value;  // as given: numbers in the packer's number syntax
};

inline constexpr int max_expectations = 32;
inline constexpr int max_images = 256;
// Every check an image can get has its place: none is dropped unseen.
static_assert(max_checks >= 18 + max_expectations + 3);

struct inspect_options {
  bool help;
  bool version;
  bool json;
  bool quiet;
  bool force;  // --extract may replace an existing regular file, and
               // extracts from an image that fails a check
  const char* extract_path;
  const char* pair_main;  // --pair MAIN SAFETY: both also images to inspect
  const char* pair_safety;
  int expectation_count;
  expectation expectations[max_expectations];
  int image_count;
  const char* images[max_images];
  // --diff A B: the two images, compared field by field and byte by byte;
  // --ignore FIELD leaves a field out of the verdict.
  bool diff;
  int ignore_count;
  const char* ignored[max_expectations];
  // --verify-source FILE [--input-format=FORMAT]: the image carries exactly
  // that firmware.
  const char* verify_source;
  const char* input_format;
  // --verify-signature KEY [--signature FILE]: FILE (IMAGE.sig by default)
  // is KEY's signature of every byte of the image.
  const char* verify_signature;
  const char* signature;
};

// The header fields --diff compares, by name, in the order it shows them.
inline constexpr int diff_field_count = 13;
extern const char* const diff_fields[diff_field_count];

// Reads the options. Returns 0, or inspect_unusable after the message for a
// usage error (on standard error).
int parse_options(int argc, char** argv, inspect_options& o);

// The same with the paths (images, --extract, --pair, --diff,
// --verify-source, --verify-signature, --signature) taken from path_argv, as
// the program holds paths, and the texts (--expect) from argv.
int parse_options(int argc, char** argv, char** path_argv, inspect_options& o);

}  // namespace fwpack
