#include "inspect/inspect_extract.h"

#include <cstring>

#include "fileio/stream_io.h"
#include "platform/cancel.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

bool extracting_to_stdout(const inspect_options& o) {
  return o.extract_path != nullptr && std::strcmp(o.extract_path, "-") == 0;
}

int check_extract_path(const inspect_options& o) {
  if (extracting_to_stdout(o)) {
    if (stdout_is_terminal())
      return fail_with(
          "%s: standard output is a terminal; --extract - writes "
          "the firmware's bytes there%s",
          "-");
    return inspect_passed;
  }
  for (int i = 0; i < o.image_count; ++i)
    if (same_file(o.extract_path, o.images[i]))
      return fail_with("%s is the image %s itself; nothing extracted",
                       o.extract_path, o.images[i]);
  // A dangling link is something there too.
  if (classify_target(o.extract_path) == publish_target::absent)
    return inspect_passed;
  if (!o.force)
    return fail_with("%s exists; --force replaces it", o.extract_path);
  // A link, a device, a FIFO or a folder is never replaced by a file.
  if (!is_regular_file_not_link(o.extract_path))
    return fail_with("%s is not a regular file; --force replaces only one",
                     o.extract_path);
  return inspect_passed;
}

int extract_firmware_of(std::FILE* image, const image_inspection& r,
                        const inspect_options& o) {
  const char* path = o.extract_path;
  if (r.form == payload_form::header_only)
    return fail_with(
        "%s does not carry its firmware (a header block "
        "alone); nothing extracted",
        o.images[0]);
  if (!r.data_known) {
    std::fprintf(stderr,
                 "fwpack-inspect: the firmware's place in the image is not "
                 "known; nothing extracted\n");
    return inspect_failed;
  }
  // The checks came first: a damaged image's bytes are not written out as
  // firmware, however large, unless the caller asks for them.
  if (!inspection_passed(r) && !o.force) {
    std::fprintf(stderr,
                 "fwpack-inspect: %s fails its checks; nothing extracted "
                 "(--force extracts it all the same)\n",
                 console_text(o.images[0]));
    return inspect_failed;
  }
  if (extracting_to_stdout(o)) {
    set_stdout_binary();
    if (extract_firmware(image, r, stdout) != 0) {
      if (run_interrupted()) return inspect_unusable;
      return fail_with("writing the firmware to standard output failed%s", "");
    }
    return inspect_passed;
  }
  char temp[4096];
  std::FILE* out = create_file_beside(path, temp, sizeof temp);
  if (out == nullptr) return fail_with("%s cannot be written", path);
  bool written = extract_firmware(image, r, out) == 0;
  if (file_close(out) != 0) written = false;
  // A cancel that comes before the move leaves nothing; once the file is
  // in place, the work is done.
  if (!written || run_interrupted() ||
      move_into_place(temp, path, o.force) != 0) {
    remove_file(temp);
    if (run_interrupted()) return inspect_unusable;
    return fail_with("writing %s failed", path);
  }
  return inspect_passed;
}

}  // namespace fwpack
