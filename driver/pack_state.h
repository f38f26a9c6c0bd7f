// The values of one packing run. run_fwpack() owns one and hands it to the
// steps that need it; nothing of a run is kept anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/command_line.h"
#include "driver/input_run.h"
#include "driver/scratch_file.h"
#include "driver/written_digest.h"
#include "image/pack_header.h"
#include "input/version_file.h"
#include "signature/signing.h"

namespace fwpack {

// The buffer that holds a formed safety image path and its zero byte.
inline constexpr std::size_t safety_path_buffer_size = 500;

struct pack_state {
  pack_header main_record;
  pack_header safety_record;
  std::int32_t file_size;
  tool_mode mode;
  std::uint8_t protocol_version;
  pack_arguments args;

  // A build time fixed by SOURCE_DATE_EPOCH, in seconds since 1970 UTC.
  bool build_time_fixed;
  std::int64_t fixed_build_time;

  // Null unless a safety input was given and exists.
  const char* safety_input_path;
  // The safety image's path, formed once the safety input is accepted.
  char safety_image_path[safety_path_buffer_size];

  // The inputs, each measured, read and written into its scratch file by
  // one run of an input.
  input_run main_input;
  input_run safety_input;

  // The largest firmware a converted input may give (--max-size).
  std::uint64_t max_size;

  // Tool mode 3: the version file, read once for both versions.
  bool versions_read;
  version_file_reading versions;

  // Whether each image is written through to its device before it is
  // published (--no-sync turns it off for throwaway builds).
  bool sync;

  scratch_file main_scratch;
  scratch_file safety_scratch;
  // Each finished image, staged beside its path until both are published.
  staged_image main_image;
  staged_image safety_image;

  // --sign-key: the key's path (null when images are not signed), the key
  // once loaded, and whether users other than its owner may read its file.
  const char* sign_key_path;
  signing_key_ptr sign_key;
  bool sign_key_shared;
  // Each image's signature, its path (the image's path and ".sig"), and
  // the file that holds it beside that path until it is published.
  std::string main_signature_path;
  std::string safety_signature_path;
  signature main_signature;
  signature safety_signature;
  staged_image main_signature_file;
  staged_image safety_signature_file;
  // The thread that hashes the scratch files as they are written, so that
  // no image is read back to be signed; null when images are not signed
  // (or no thread could be started: they are read back then). Declared
  // last: it stops first, whatever way the run ends.
  digest_worker_ptr digests;
};

// The files of the run by role, for the collision checks of the files it
// writes.
inline run_files run_files_of(const pack_state& state) {
  run_files files = {};
  auto set = [&files](run_role role, const char* path) {
    files.paths[static_cast<int>(role)] = path;
  };
  set(run_role::input, state.args.input_path);
  set(run_role::safety_input, state.safety_input_path);
  set(run_role::version_file, state.mode == tool_mode::versions_from_file
                                  ? state.args.version_file
                                  : nullptr);
  set(run_role::output, state.args.output_path);
  set(run_role::safety_image,
      state.safety_input_path != nullptr ? state.safety_image_path : nullptr);
  set(run_role::main_scratch, main_scratch_path);
  set(run_role::safety_scratch,
      state.safety_input_path != nullptr ? safety_scratch_path : nullptr);
  // The signatures' paths, once formed.
  auto formed = [](const std::string& path) {
    return path.empty() ? nullptr : path.c_str();
  };
  set(run_role::sign_key, state.sign_key_path);
  set(run_role::main_signature, formed(state.main_signature_path));
  set(run_role::safety_signature, state.safety_input_path != nullptr
                                      ? formed(state.safety_signature_path)
                                      : nullptr);
  return files;
}

}  // namespace fwpack
