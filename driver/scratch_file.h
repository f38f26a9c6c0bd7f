// The scratch files of a run, "./bin_temp.bin" and "./safety_temp.bin" in
// the working directory: each image is built in its scratch file and
// published at its path only when complete. A run holds each scratch file
// under an exclusive lock while it uses it, so runs that share a working
// directory wait for each other instead of mixing their images; the safety
// scratch file is always taken before the main one, so two runs never wait
// for each other at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fwpack {

inline constexpr const char main_scratch_path[] = "./bin_temp.bin";
inline constexpr const char safety_scratch_path[] = "./safety_temp.bin";

struct digest_worker;

struct scratch_file {
  const char* path;
  std::FILE* stream;  // null until opened, and again once discarded
  bool created;       // created by this run: it may become the image itself
  // When set, what the run writes into the file is hashed as it is written
  // (written_digest.h), from its opening to its discarding.
  digest_worker* digests;
};

// The files of one run by their role. A file the run writes must never be
// another file of the run: writing it would destroy that file, or lose the
// image.
enum class run_role {
  input,
  safety_input,
  version_file,
  output,
  safety_image,
  main_scratch,
  safety_scratch,
  sign_key,         // read only, and never written over: not even the
                    // output may name it
  main_signature,   // OUTPUT.sig
  safety_signature  // PROJECT_SAFETY.bin.sig
};
inline constexpr int run_role_count = 10;

struct run_files {
  const char* paths[run_role_count];  // null: not a file of this run
};

// True when the file of `role`, which the run is about to write, is another
// file of the run (through links, or by folder and name when it does not
// exist yet), or the file that standard output or standard error writes to.
// The output naming an input is the user's choice, not a collision.
bool collides(const run_files& files, run_role role);

// Opens the scratch file of `role` under its lock, created or emptied.
// Refuses a scratch path that collides with another file of the run, or
// that is not a plain file of its own. Prints nothing: on failure the
// reason is noted (failure_reason.h) for the caller to report in the
// scratch file's place, and it returns false.
bool open_scratch(scratch_file& scratch, const run_files& files, run_role role);

// A finished image on its way to its path. Staging does everything that
// may fail before anything is published; publication is then a rename, or
// the writing of a file that must be written in place.
struct staged_image {
  const char* path;       // as the command line names it (its lines say it)
  char final_path[4096];  // the file that path's symbolic links lead to:
                          // path itself when it is no link
  bool in_place;          // the file at final_path is written in place
  bool regular;           // ... and it is a regular file, not a device
  std::FILE* file;        // the copy beside final_path, or the file written
                          // in place; null when the scratch file itself
                          // becomes the image
  char temp[4096];        // the name that holds the image beside final_path
                          // until the rename; empty when none
};

// Stages the finished scratch file as the image of `role` at path: refuses
// a path that is another file of the run (also through its links), writes
// the image through to its device (unless sync is off), and names it beside
// the file that path's links lead to: the scratch file itself when this run
// created it, else a copy of it. Where no new file can be made beside it (a
// folder that takes none), and for a file of several hard links or a
// device, the file is opened to be written in place and its space reserved,
// so that a full disk fails here. On failure prints the line for it ("%s
// open is fail" with path, "%s read is fail" with the scratch path, "%s
// write is fail" with path; nothing when cancelled), leaves no file of its
// own, changes nothing at path, and returns false.
bool stage_image_or_report(scratch_file& scratch, staged_image& image,
                           const char* path, const run_files& files,
                           run_role role, bool sync);

// Publishes a staged image: renames it onto its path in one step (a reader
// sees the old file or the whole image, never a part of it), or writes it
// in place; then syncs the folder (unless sync is off; a folder that cannot
// be synced is a warning, the image being published). On failure prints the
// line for it and returns false; a renamed image that another process
// replaced at once is such a failure.
bool publish_image_or_report(scratch_file& scratch, staged_image& image,
                             bool sync);

// A signature (or any few bytes held in memory) staged and published as
// an image is: refused when its path is another file of the run (also
// through its links), written into a new file beside the file that path's
// links lead to, its permission bits taken from the file it replaces, and
// synced (unless sync is off), or, where the image rules write in place,
// opened and its space reserved. The lines on failure are those of
// stage_image_or_report() with path; the bytes must stay where they are
// until the file is published or discarded.
bool stage_bytes_or_report(const std::uint8_t* bytes, std::size_t size,
                           staged_image& file, const char* path,
                           const run_files& files, run_role role, bool sync);

// Publishes the staged bytes as publish_image_or_report() publishes an
// image.
bool publish_bytes_or_report(const std::uint8_t* bytes, std::size_t size,
                             staged_image& file, bool sync);

// Undoes a staging that is not to be published: the name beside the image's
// path is removed, a copy closed; nothing at the path changes.
void discard_staged(staged_image& image, scratch_file& scratch);

// The same for bytes staged by stage_bytes_or_report().
void discard_staged(staged_image& file);

// Removes the scratch path (when it still names the file this run holds)
// and closes the file, releasing its lock.
void discard_scratch(scratch_file& scratch);

}  // namespace fwpack
