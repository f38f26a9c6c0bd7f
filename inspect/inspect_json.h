// How fwpack-inspect shows an inspected image to a script: JSON with stable
// keys, the same values as the text report.
#pragma once

#include <cstdio>

#include "image/image_check.h"

namespace fwpack {

// One JSON object for the image, without a line end.
void print_json_report(std::FILE* out, const char* path,
                       const image_inspection& r);

// The JSON object for an image that could not be read.
void print_json_unreadable(std::FILE* out, const char* path);

}  // namespace fwpack
