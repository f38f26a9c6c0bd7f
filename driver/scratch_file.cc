#include "driver/scratch_file.h"

#include "fileutil/file_io.h"
#include "fileutil/file_measure.h"
#include "fileutil/platform.h"
#include "fileutil/stream_io.h"

namespace fwpack {

namespace {

// A failure line, unless the run was cancelled: then the run's one line is
// "run interrupted".
void report(const char* format, const char* path) {
  if (!run_interrupted()) std::printf(format, path);
}

}  // namespace

bool open_scratch_or_report(scratch_file& scratch, const own_files& own) {
  bool clash = false;
  for (const char* path : own.paths)
    if (path != nullptr && same_file(scratch.path, path)) clash = true;
  scratch.stream =
      clash ? nullptr : acquire_scratch_file(scratch.path, &scratch.regular);
  if (scratch.stream == nullptr) {
    report("%s open is fail\r\n", scratch.path);
    return false;
  }
  return true;
}

bool copy_scratch_or_report(scratch_file& scratch, const char* path) {
  bool regular = false;
  std::FILE* out = open_output_file(path, &regular);
  if (out == nullptr) {
    report("%s open is fail\r\n", path);
    return false;
  }
  std::int32_t copied = copy_file_data(scratch.stream, out, whole_stream);
  bool read_failed = copied < 0 && !file_error(out) && !run_interrupted();
  bool ok = copied >= 0 && flush_and_check(out);
  if (file_close(out) != 0) ok = false;
  if (!ok) {
    if (read_failed)
      report("%s read is fail\r\n", scratch.path);
    else
      report("%s write is fail\r\n", path);
    if (regular) remove_file(path);
    return false;
  }
  return true;
}

void discard_scratch(scratch_file& scratch) {
  if (scratch.stream == nullptr) return;
  release_scratch_file(scratch.stream, scratch.path, scratch.regular);
  scratch.stream = nullptr;
}

}  // namespace fwpack
