// The values of one packing run. run_fwpack() owns one and hands it to the
// steps that need it; nothing of a run is kept anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "driver/command_line.h"
#include "driver/scratch_file.h"
#include "image/pack_header.h"

namespace fwpack {

// The buffer that holds a formed safety image path and its zero byte.
inline constexpr std::size_t safety_path_buffer_size = 500;

struct pack_state {
  pack_header main_record;
  pack_header safety_record;
  std::uint32_t chip_role_word;  // first word of the main image's trailer
  std::int32_t file_size;
  std::uint8_t tool_mode;
  std::uint8_t protocol_version;
  pack_arguments args;

  // A build time fixed by SOURCE_DATE_EPOCH, in seconds since 1970 UTC.
  bool build_time_fixed;
  std::int64_t fixed_build_time;

  // Null unless a safety input was given and exists.
  const char* safety_input_path;
  // The safety image's path, formed once the safety input is accepted.
  char safety_image_path[safety_path_buffer_size];

  std::FILE* input;  // null until opened, and again once closed
  scratch_file main_scratch;
  scratch_file safety_scratch;
};

// The run's files that a scratch file must never be.
inline own_files own_files_of(const pack_state& state) {
  return {
      {state.args.input_path, state.args.output_path, state.safety_input_path}};
}

}  // namespace fwpack
