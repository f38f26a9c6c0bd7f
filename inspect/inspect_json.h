// How fwpack-inspect shows images to a script: one JSON document,
//
//   {"schema": 1, "images": [IMAGE, ...]}
//
// with the same keys in every IMAGE, whether or not it could be read. The
// keys, their types and their values are documented in docs/inspect-json.md,
// which a test keeps in step with what is printed here.
#pragma once

#include <cstdio>

#include "image/image_check.h"
#include "inspect/inspect_options.h"

namespace fwpack {

// The version of the document's layout: raised when a key changes meaning
// or goes away (new keys may be added without it).
inline constexpr int inspect_json_schema = 1;

// One image's object, without a line end; r is null for an image that could
// not be read, and error then says why.
void print_json_image(std::FILE* out, const char* path,
                      const image_inspection* r, const char* error,
                      const inspect_options& o);

// Writes bytes as a JSON string: as UTF-8 text when they are valid UTF-8,
// otherwise each byte as the code point of the same value.
void print_json_bytes(std::FILE* out, const unsigned char* bytes,
                      std::size_t n);

}  // namespace fwpack
