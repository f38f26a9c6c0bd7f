#include "driver/scratch_file.h"

#include <cstring>

#include "driver/step_report.h"
#include "driver/written_digest.h"
#include "fileio/file_measure.h"
#include "fileio/stream_io.h"
#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

bool is_input(run_role role) {
  return role == run_role::input || role == run_role::safety_input ||
         role == run_role::version_file;
}

// What each role is called in a reason line.
const char* const role_names[run_role_count] = {
    "it is the input image",         "it is the safety input",
    "it is the version file",        "it is the output",
    "it is the safety image",        "it is the main scratch file",
    "it is the safety scratch file", "it is the signing key",
    "it is the output's signature",  "it is the safety image's signature"};

// True when path, written as the file of `role`, would be another file of
// the run. The output may name an input (the user's choice), unless
// inputs_too says that path is where a dangling link would create a file.
bool collides_at(const run_files& files, run_role role, const char* path,
                 bool inputs_too) {
  for (int i = 0; i < run_role_count; ++i) {
    auto other = static_cast<run_role>(i);
    const char* other_path = files.paths[i];
    if (other == role || other_path == nullptr) continue;
    if (role == run_role::output && is_input(other) && !inputs_too) continue;
    if (same_place(path, other_path)) {
      note_refusal(role_names[i]);
      return true;
    }
  }
  if (!is_console_file(path)) return false;
  note_refusal("standard output or standard error writes to it");
  return true;
}

// Where the bytes of a staged file come from: the finished scratch file,
// or a few bytes in memory (a signature).
struct file_source {
  scratch_file* scratch;  // null for bytes in memory
  const std::uint8_t* bytes;
  std::size_t size;
};

file_source from_scratch(scratch_file& scratch) {
  return {&scratch, nullptr, 0};
}

std::int64_t source_size(const file_source& source) {
  return source.scratch != nullptr ? open_file_size(source.scratch->stream)
                                   : static_cast<std::int64_t>(source.size);
}

// Copies the source into out from its first byte. On failure prints the
// line for it.
bool copy_into_or_report(const file_source& source, std::FILE* out,
                         const char* path) {
  if (source.scratch == nullptr) {
    if (file_seek(out, 0, SEEK_SET) == 0 &&
        file_write(source.bytes, source.size, out) == source.size &&
        flush_and_check(out))
      return true;
    return report_failure("%s write is fail\r\n", path);
  }
  scratch_file& scratch = *source.scratch;
  std::int32_t copied = copy_file_data(scratch.stream, out, whole_stream);
  bool read_failed = copied < 0 && !file_error(out) && !run_interrupted();
  if (copied >= 0 && flush_and_check(out)) return true;
  if (read_failed) return report_failure("%s read is fail\r\n", scratch.path);
  return report_failure("%s write is fail\r\n", path);
}

// Opens the file at the image's final path to be written in place, and
// reserves the image's space in it: after this, only a failing device can
// stop the write half way.
bool open_in_place_or_report(const file_source& source, staged_image& image) {
  image.file = open_in_place(image.final_path, &image.regular);
  if (image.file == nullptr) {
    return report_failure("%s open is fail\r\n", image.path);
  }
  image.in_place = true;
  std::int64_t size = image.regular ? source_size(source) : 0;
  if (size < 0 || (image.regular && reserve_space(image.file, size) != 0)) {
    return report_failure("%s write is fail\r\n", image.path);
  }
  return true;
}

// Copies the image into a new file beside its final path, which the rename
// then puts in place. A folder that takes no new file may still hold a
// writable image: that one is written in place.
bool stage_copy_or_report(const file_source& source, staged_image& image,
                          bool replacing, bool sync) {
  image.file =
      create_file_beside(image.final_path, image.temp, sizeof image.temp);
  if (image.file == nullptr) {
    image.temp[0] = '\0';
    if (replacing && path_exists(image.final_path))
      return open_in_place_or_report(source, image);
    return report_failure("%s open is fail\r\n", image.path);
  }
  if (!copy_into_or_report(source, image.file, image.path)) return false;
  if ((replacing && take_permissions(image.file, image.final_path) != 0) ||
      (sync && sync_file(image.file) != 0)) {
    return report_failure("%s write is fail\r\n", image.path);
  }
  return true;
}

// Writes the image over the file at its final path, which was opened and
// reserved when it was staged; a file left longer than the image is cut.
bool write_in_place_or_report(const file_source& source, staged_image& image,
                              bool sync) {
  std::FILE* out = image.file;
  image.file = nullptr;
  bool ok = copy_into_or_report(source, out, image.path);
  if (ok && ((image.regular && set_file_size(out, source_size(source)) != 0) ||
             (sync && sync_file(out) != 0))) {
    report_failure("%s write is fail\r\n", image.path);
    ok = false;
  }
  if (file_close(out) != 0 && ok) {
    report_failure("%s write is fail\r\n", image.path);
    ok = false;
  }
  return ok;
}

// Judges the path a file of `role` is staged at: not another file of the
// run, also through its links (a dangling link names the file it would
// create); usable as a file. Sets the image's final path. On failure
// prints the line for it and returns publish_target::unusable.
publish_target judge_target_or_report(staged_image& image, const char* path,
                                      const run_files& files, run_role role) {
  image.path = path;
  image.in_place = false;
  image.regular = false;
  image.file = nullptr;
  image.temp[0] = '\0';
  if (run_interrupted()) return publish_target::unusable;
  // A link at path stays a link: the image replaces the file it leads to,
  // which must not be another file of the run either (a dangling link
  // names the file it would create).
  if (collides(files, role) ||
      !resolve_links(path, image.final_path, sizeof image.final_path) ||
      (std::strcmp(path, image.final_path) != 0 &&
       collides_at(files, role, image.final_path,
                   !path_exists(image.final_path)))) {
    report_failure("%s open is fail\r\n", path);
    return publish_target::unusable;
  }
  publish_target target = classify_target(image.final_path);
  if (target == publish_target::unusable)
    report_failure("%s open is fail\r\n", path);
  return target;
}

// Renames a staged file onto its final path, or writes it in place.
bool publish_or_report(const file_source& source, std::FILE* file,
                       staged_image& image, bool sync) {
  if (image.in_place) return write_in_place_or_report(source, image, sync);
  switch (rename_into_place(file, image.temp, image.final_path)) {
    case rename_result::done: break;
    case rename_result::open_failed:
      return report_failure("%s open is fail\r\n", image.path);
    case rename_result::replaced:
      // The name is another process's file now: it is not removed.
      image.temp[0] = '\0';
      return report_failure("%s write is fail\r\n", image.path);
    case rename_result::elsewhere:
    case rename_result::failed:
      return report_failure("%s write is fail\r\n", image.path);
  }
  image.temp[0] = '\0';
  if (image.file != nullptr) {
    // The copy is the image now: closed, never removed.
    file_close(image.file);
    image.file = nullptr;
  }
  if (sync && sync_folder_of(image.final_path) != 0)
    std::fprintf(stderr,
                 "fwpack: warning: %s: the folder could not be synced (%s); "
                 "the file is in place, but a power loss now may bring "
                 "back the file it replaced\n",
                 console_text(image.path), take_failure_reason());
  return true;
}

}  // namespace

bool collides(const run_files& files, run_role role) {
  return collides_at(files, role, files.paths[static_cast<int>(role)], false);
}

bool open_scratch(scratch_file& scratch, const run_files& files,
                  run_role role) {
  scratch.stream = collides(files, role)
                       ? nullptr
                       : acquire_scratch_file(scratch.path, &scratch.created);
  if (scratch.stream == nullptr) return false;
  if (scratch.digests != nullptr)
    watch_writes(*scratch.digests, scratch.stream);
  return true;
}

bool stage_image_or_report(scratch_file& scratch, staged_image& image,
                           const char* path, const run_files& files,
                           run_role role, bool sync) {
  publish_target target = judge_target_or_report(image, path, files, role);
  if (target == publish_target::unusable) return false;
  if (!flush_and_check(scratch.stream)) {
    return report_failure("%s write is fail\r\n", scratch.path);
  }
  if (target == publish_target::in_place)
    return open_in_place_or_report(from_scratch(scratch), image);
  const bool replacing = target == publish_target::replaceable;
  // The scratch file this run created becomes the image itself, named by
  // its descriptor: whatever happens to the scratch path meanwhile, the
  // bytes published are the ones this run wrote. A scratch file left by an
  // earlier run is not this run's to give away: it is copied.
  if (scratch.created && name_beside(scratch.stream, image.final_path,
                                     image.temp, sizeof image.temp)) {
    if ((replacing &&
         take_permissions(scratch.stream, image.final_path) != 0) ||
        (sync && sync_file(scratch.stream) != 0)) {
      return report_failure("%s write is fail\r\n", path);
    }
    return true;
  }
  image.temp[0] = '\0';
  return stage_copy_or_report(from_scratch(scratch), image, replacing, sync);
}

bool publish_image_or_report(scratch_file& scratch, staged_image& image,
                             bool sync) {
  return publish_or_report(from_scratch(scratch),
                           image.file != nullptr ? image.file : scratch.stream,
                           image, sync);
}

bool stage_bytes_or_report(const std::uint8_t* bytes, std::size_t size,
                           staged_image& file, const char* path,
                           const run_files& files, run_role role, bool sync) {
  publish_target target = judge_target_or_report(file, path, files, role);
  if (target == publish_target::unusable) return false;
  const file_source source = {nullptr, bytes, size};
  if (target == publish_target::in_place)
    return open_in_place_or_report(source, file);
  return stage_copy_or_report(source, file,
                              target == publish_target::replaceable, sync);
}

bool publish_bytes_or_report(const std::uint8_t* bytes, std::size_t size,
                             staged_image& file, bool sync) {
  return publish_or_report({nullptr, bytes, size}, file.file, file, sync);
}

void discard_staged(staged_image& image, scratch_file& scratch) {
  if (image.file != nullptr) {
    if (!image.in_place && image.temp[0] != '\0')
      remove_name_of(image.file, image.temp);
    file_close(image.file);  // unpublished: nothing to lose
    image.file = nullptr;
  } else if (image.temp[0] != '\0' && scratch.stream != nullptr) {
    remove_name_of(scratch.stream, image.temp);
  }
  image.temp[0] = '\0';
}

void discard_staged(staged_image& file) {
  scratch_file none = {nullptr, nullptr, false, nullptr};
  discard_staged(file, none);
}

void discard_scratch(scratch_file& scratch) {
  if (scratch.stream == nullptr) return;
  if (scratch.digests != nullptr)
    stop_watching(*scratch.digests, scratch.stream);
  release_scratch_file(scratch.stream, scratch.path, true);
  scratch.stream = nullptr;
}

}  // namespace fwpack
