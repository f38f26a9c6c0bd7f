// fwpack-inspect --extract FILE: the raw firmware an image carries, written
// to FILE (or to standard output for "-") only when it is whole, never onto
// an image, never over anything but a regular file, and never from an image
// that fails a check unless --force says so.
#pragma once

#include <cstdio>

#include "image/image_check.h"
#include "inspect/inspect_options.h"

namespace fwpack {

// True for --extract -: the firmware goes to standard output, and nothing
// else does.
bool extracting_to_stdout(const inspect_options& o);

// Refuses, before any image is read, an extract file that would destroy an
// image named on the command line (the same file, through links too), an
// existing file unless --force allows it, anything but a regular file, and
// a terminal as standard output. Returns inspect_passed, or
// inspect_unusable after a line on standard error.
int check_extract_path(const inspect_options& o);

// Writes the firmware of the inspected image (open in `image`) where the
// options say. A file is written beside its path and moved into place only
// when whole: a failure or a cancelled run leaves no partial file and an
// existing file as it was. Returns inspect_passed when it was written;
// inspect_failed, writing nothing, when the image fails a check (unless
// --force) or its firmware's place is not known; inspect_unusable after a
// line on standard error when it cannot be written or the image carries no
// firmware, and, without a line, when the run was cancelled.
int extract_firmware_of(std::FILE* image, const image_inspection& r,
                        const inspect_options& o);

}  // namespace fwpack
