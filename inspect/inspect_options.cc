#include "inspect/inspect_options.h"

#include <cstdio>
#include <cstring>

#include "inspect/inspect_run.h"

namespace fwpack {

const char inspect_usage[] =
    "usage: fwpack-inspect [--json] [--extract FILE] IMAGE...\n"
    "  Shows the header of each image, its payload layout and the checks that\n"
    "  tell whether it is sound.\n"
    "  --json          one JSON document per image (an array for several)\n"
    "  --extract FILE  write the raw firmware of the image (one image) to "
    "FILE\n"
    "  -h, --help      this text\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 usage error or an\n"
    "image that cannot be read.\n";

namespace {

int usage_error(const char* message) {
  if (message != nullptr) std::fprintf(stderr, "fwpack-inspect: %s\n", message);
  std::fputs(inspect_usage, stderr);
  return inspect_unusable;
}

}  // namespace

int parse_options(int argc, char** argv, inspect_options& o) {
  o = inspect_options{};
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    if (a[0] != '-' || a[1] == '\0') break;
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) return -1;
    if (std::strcmp(a, "--json") == 0) {
      o.json = true;
    } else if (std::strcmp(a, "--extract") == 0) {
      if (i + 1 >= argc) return usage_error("--extract needs a file name");
      o.extract_path = argv[++i];
    } else if (std::strncmp(a, "--extract=", 10) == 0) {
      o.extract_path = a + 10;
    } else {
      std::fprintf(stderr, "fwpack-inspect: unknown option %s\n", a);
      return usage_error(nullptr);
    }
  }
  o.first_image = i;
  o.image_count = argc - i;
  if (o.image_count == 0) return usage_error("no image given");
  if (o.extract_path != nullptr && o.image_count != 1)
    return usage_error("--extract takes exactly one image");
  if (o.extract_path != nullptr && o.extract_path[0] == '\0')
    return usage_error("--extract needs a file name");
  return 0;
}

}  // namespace fwpack
