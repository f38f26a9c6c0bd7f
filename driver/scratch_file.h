// The scratch files of a run, "./bin_temp.bin" and "./safety_temp.bin" in
// the working directory: each image is built in its scratch file and copied
// to its path only when complete. A run holds each scratch file under an
// exclusive lock while it uses it, so runs that share a working directory
// wait for each other instead of mixing their images; the safety scratch
// file is always taken before the main one, so two runs never wait for each
// other at once.
#pragma once

#include <cstdio>

namespace fwpack {

inline constexpr const char main_scratch_path[] = "./bin_temp.bin";
inline constexpr const char safety_scratch_path[] = "./safety_temp.bin";

struct scratch_file {
  const char* path;
  std::FILE* stream;  // null until opened, and again once discarded
  bool regular;       // removed when discarded only if it is a regular file
};

// The files of a run that a scratch file must never be: emptying it would
// destroy them. Null entries are skipped.
struct own_files {
  const char* paths[3];
};

// Opens the scratch file under its lock, created or emptied. Refuses a
// scratch path that names one of the run's own files. Prints
// "%s open is fail" with the scratch path on failure (nothing when the run
// was interrupted) and returns false.
bool open_scratch_or_report(scratch_file& scratch, const own_files& own);

// Copies the finished scratch file to path, which is created or emptied. On
// failure prints the line for it ("%s open is fail", "%s read is fail" with
// the scratch path, "%s write is fail"; nothing when interrupted), leaves no
// partly written regular file at path, and returns false.
bool copy_scratch_or_report(scratch_file& scratch, const char* path);

// Removes the scratch file (if this run opened it) and closes it, releasing
// its lock.
void discard_scratch(scratch_file& scratch);

}  // namespace fwpack
