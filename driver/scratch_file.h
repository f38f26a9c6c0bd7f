// The scratch files of a run, "./bin_temp.bin" and "./safety_temp.bin" in
// the working directory: each image is built in its scratch file and
// published at its path only when complete. A run holds each scratch file
// under an exclusive lock while it uses it, so runs that share a working
// directory wait for each other instead of mixing their images; the safety
// scratch file is always taken before the main one, so two runs never wait
// for each other at once.
#pragma once

#include <cstdio>

namespace fwpack {

inline constexpr const char main_scratch_path[] = "./bin_temp.bin";
inline constexpr const char safety_scratch_path[] = "./safety_temp.bin";

struct scratch_file {
  const char* path;
  std::FILE* stream;  // null until opened, and again once discarded
  bool created;       // created by this run: it may become the image itself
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
  safety_scratch
};
inline constexpr int run_role_count = 7;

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
// that is not a plain file of its own. Prints "%s open is fail" with the
// scratch path on failure (nothing when the run was interrupted) and
// returns false.
bool open_scratch_or_report(scratch_file& scratch, const run_files& files,
                            run_role role);

// Publishes the finished scratch file as the image of `role` at path, in one
// step: a reader sees the file that was there before or the whole image,
// never a part of it. The scratch file itself becomes the image when it
// was created by this run and lies on the path's file system; otherwise the
// image is copied into a new file beside path, which is then renamed onto
// it. A symbolic link, a file of several links or a device at path is
// written in place through the path instead. On failure prints the line for
// it ("%s open is fail" with path, "%s read is fail" with the scratch path,
// "%s write is fail" with path; nothing when interrupted), leaves the file
// that was at path as it was (one written in place is emptied), leaves no
// file of its own behind, and returns false.
bool publish_scratch_or_report(scratch_file& scratch, const char* path,
                               const run_files& files, run_role role);

// Removes the scratch file (if this run opened it and did not publish it)
// and closes it, releasing its lock.
void discard_scratch(scratch_file& scratch);

}  // namespace fwpack
