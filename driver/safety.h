// The safety image: a second raw firmware packed beside the main image, with
// fill 0x00, trailer word 4 and file type 4, written into the output path's
// directory as PROJECT_SAFETY.bin before the main image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/pack_state.h"

namespace fwpack {

enum class safety_path_outcome { formed, empty, too_long };

// Forms the safety image path: the output path's directory part (up to its
// last separator), one separator, the project name and "_SAFETY.bin"; with
// no separator in the output path, the name alone (the working directory).
// An empty output path gives empty, a path that does not fit the buffer
// too_long; in both cases the buffer holds an empty text.
safety_path_outcome make_safety_path(char buffer[safety_path_buffer_size],
                                     const char* output_path,
                                     const char* project_name,
                                     std::size_t project_name_length);

// Takes the safety input argument when the command line has one and tests
// that it exists; prints "%s; safety file is not exist!!!" for a missing one.
void accept_safety_input_or_report(pack_state& state);

// Forms the safety image's path once, for an accepted safety input, and
// keeps it in the state. False after "safety file path too long error"
// when it would not fit its buffer (or "project name error" when the
// project name is a path).
bool form_safety_path_or_report(pack_state& state);

// Measures the safety input and writes its payload into the safety scratch
// file. A safety input that cannot be opened is dropped with its line.
// False, after the line for it, when the run must stop.
bool pack_safety_input(pack_state& state);

// Completes the safety record from the main record and appends its header
// block. False, after the line for it, when the run must stop.
bool append_safety_header_block(pack_state& state);

// Prints the safety image's path and stages the image beside it, ready to
// be published with the main image. False, after the line for it, when the
// run must stop.
bool stage_safety_image(pack_state& state);

}  // namespace fwpack
