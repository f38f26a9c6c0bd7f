#include "inspect/inspect_run.h"

#include <cstdio>
#include <cstring>

#include "fileutil/file_io.h"
#include "fileutil/platform.h"
#include "image/image_check.h"
#include "inspect/inspect_json.h"
#include "inspect/inspect_options.h"
#include "inspect/inspect_report.h"

namespace fwpack {

namespace {

int extract_to(std::FILE* image, const image_inspection& r, const char* path) {
  if (!r.data_known) {
    std::fprintf(stderr,
                 "fwpack-inspect: the firmware's place in the image is not "
                 "known; nothing extracted\n");
    return inspect_failed;
  }
  std::FILE* out = open_file(path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "fwpack-inspect: %s cannot be written\n", path);
    return inspect_unusable;
  }
  int copied = extract_firmware(image, r, out);
  if (file_close(out) != 0) copied = -1;
  if (copied < 0) {
    std::fprintf(stderr, "fwpack-inspect: writing %s failed\n", path);
    remove_regular_file(path);
    return inspect_unusable;
  }
  return inspect_passed;
}

int worse(int a, int b) { return a > b ? a : b; }

}  // namespace

int run_inspect(int argc, char** argv) {
  inspect_options o;
  int parsed = parse_options(argc, argv, o);
  if (parsed < 0) {
    std::fputs(inspect_usage, stdout);
    return inspect_passed;
  }
  if (parsed != 0) return parsed;

  bool array = o.json && o.image_count > 1;
  if (array) std::fputs("[", stdout);
  int status = inspect_passed;
  static image_inspection r;  // large: kept off the stack
  for (int n = 0; n < o.image_count; ++n) {
    const char* path = argv[o.first_image + n];
    if (o.json && n > 0) std::fputs(",\n", stdout);
    if (!o.json && n > 0) std::fputs("\n", stdout);

    std::FILE* image = open_file(path, "rb");
    if (image == nullptr || inspect_image(image, r) < 0) {
      if (image != nullptr) file_close(image);
      std::fprintf(stderr, "fwpack-inspect: %s cannot be read\n", path);
      if (o.json) print_json_unreadable(stdout, path);
      status = inspect_unusable;
      continue;
    }
    if (o.json)
      print_json_report(stdout, path, r);
    else
      print_text_report(stdout, path, r);
    if (!inspection_passed(r)) status = worse(status, inspect_failed);
    if (o.extract_path != nullptr)
      status = worse(status, extract_to(image, r, o.extract_path));
    file_close(image);
  }
  if (array) std::fputs("]", stdout);
  if (o.json) std::fputs("\n", stdout);
  return status;
}

}  // namespace fwpack
