#include "driver/scratch_file.h"

#include "driver/step_report.h"
#include "fileio/file_measure.h"
#include "fileio/stream_io.h"
#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

bool is_input(run_role role) {
  return role == run_role::input || role == run_role::safety_input ||
         role == run_role::version_file;
}

// Copies the scratch file into out. On failure prints the line for it.
bool copy_into_or_report(scratch_file& scratch, std::FILE* out,
                         const char* path) {
  std::int32_t copied = copy_file_data(scratch.stream, out, whole_stream);
  bool read_failed = copied < 0 && !file_error(out) && !run_interrupted();
  if (copied >= 0 && flush_and_check(out)) return true;
  if (read_failed)
    report_failure("%s read is fail\r\n", scratch.path);
  else
    report_failure("%s write is fail\r\n", path);
  return false;
}

// Writes the image through path itself: a link's target, a file of several
// links, a device.
bool write_in_place_or_report(scratch_file& scratch, const char* path) {
  in_place_output opened = {};
  std::FILE* out = open_output_file(path, &opened);
  if (out == nullptr) {
    report_failure("%s open is fail\r\n", path);
    return false;
  }
  bool ok = copy_into_or_report(scratch, out, path);
  if (!ok) {
    discard_output_after_failure(out, path, opened);
    return false;
  }
  if (file_close(out) != 0) {
    report_failure("%s write is fail\r\n", path);
    discard_output_after_failure(nullptr, path, opened);
    return false;
  }
  return true;
}

// Copies the image into a new file beside path and renames that onto path.
bool replace_by_copy_or_report(scratch_file& scratch, const char* path,
                               bool replacing) {
  char temp[4096];
  std::FILE* out = create_file_beside(path, temp, sizeof temp);
  if (out == nullptr) {
    // A folder that takes no new file may still hold a writable image.
    if (replacing && path_exists(path))
      return write_in_place_or_report(scratch, path);
    report_failure("%s open is fail\r\n", path);
    return false;
  }
  bool ok = copy_into_or_report(scratch, out, path);
  if (ok && replacing && take_permissions(out, path) != 0) {
    report_failure("%s write is fail\r\n", path);
    ok = false;
  }
  if (file_close(out) != 0 && ok) {
    report_failure("%s write is fail\r\n", path);
    ok = false;
  }
  if (ok && !run_interrupted() && move_into_place(temp, path, true) != 0) {
    report_failure("%s write is fail\r\n", path);
    ok = false;
  }
  if (!ok || run_interrupted()) {
    remove_file(temp);
    return false;
  }
  return true;
}

// What each role is called in a reason line.
const char* const role_names[run_role_count] = {
    "it is the input image",        "it is the safety input",
    "it is the version file",       "it is the output",
    "it is the safety image",       "it is the main scratch file",
    "it is the safety scratch file"};

}  // namespace

bool collides(const run_files& files, run_role role) {
  const char* path = files.paths[static_cast<int>(role)];
  for (int i = 0; i < run_role_count; ++i) {
    auto other = static_cast<run_role>(i);
    const char* other_path = files.paths[i];
    if (other == role || other_path == nullptr) continue;
    if (role == run_role::output && is_input(other)) continue;
    if (same_place(path, other_path)) {
      note_refusal(role_names[i]);
      return true;
    }
  }
  if (!is_console_file(path)) return false;
  note_refusal("standard output or standard error writes to it");
  return true;
}

bool open_scratch_or_report(scratch_file& scratch, const run_files& files,
                            run_role role) {
  scratch.stream = collides(files, role)
                       ? nullptr
                       : acquire_scratch_file(scratch.path, &scratch.created);
  if (scratch.stream == nullptr) {
    report_failure("%s open is fail\r\n", scratch.path);
    return false;
  }
  return true;
}

bool publish_scratch_or_report(scratch_file& scratch, const char* path,
                               const run_files& files, run_role role) {
  if (run_interrupted()) return false;
  if (collides(files, role)) {
    report_failure("%s open is fail\r\n", path);
    return false;
  }
  publish_target target = classify_target(path);
  if (target == publish_target::in_place)
    return write_in_place_or_report(scratch, path);
  const bool replacing = target == publish_target::replaceable;
  if (scratch.created) {
    switch (rename_onto(scratch.stream, scratch.path, path, replacing)) {
      case rename_result::done:
        // The scratch file is the image now: closed, never removed.
        release_scratch_file(scratch.stream, scratch.path, false);
        scratch.stream = nullptr;
        return true;
      case rename_result::open_failed:
        // A folder that takes no new name may still hold a writable image.
        if (replacing && !platform_is_windows)
          return write_in_place_or_report(scratch, path);
        report_failure("%s open is fail\r\n", path);
        return false;
      case rename_result::failed:
        report_failure("%s write is fail\r\n", path);
        return false;
      case rename_result::elsewhere: break;
    }
  }
  return replace_by_copy_or_report(scratch, path, replacing);
}

void discard_scratch(scratch_file& scratch) {
  if (scratch.stream == nullptr) return;
  release_scratch_file(scratch.stream, scratch.path, true);
  scratch.stream = nullptr;
}

}  // namespace fwpack
