/*
 * Loads the signing key, names each signature by adding ".sig" to its image's path, signs each
 * finished image, stages the signature beside its path, and publishes or discards it along with
 * its image. The steps share pack_state: load_sign_key_or_report sets state.sign_key, and each
 * later step returns at once while it is null. Signing needs the staged image or its scratch
 * stream, so it follows staging. Each signature is published right after its image.
 */
#include "driver/image_signing.h"

#include <cstdio>

#include "driver/console.h"
#include "driver/step_report.h"
#include "driver/written_digest.h"
#include "platform/failure_reason.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

constexpr char signature_suffix[] = ".sig";

// Signs the bytes that become the image: the copy beside its path when the
// image is a copy of the scratch file, else the scratch file itself (which
// is named beside the image's path, or written in place from).
bool sign_image_or_report(const signing_key& key, scratch_file& scratch,
                          staged_image& image, signature& out) {
  const bool copy = image.file != nullptr && !image.in_place;
  std::FILE* stream = copy ? image.file : scratch.stream;
  // The digest taken while the scratch file was written, when it is known
  // to be that of its bytes (a copy holds the same bytes); else the file
  // is read back.
  std::uint8_t digest[digest_size];
  // A digest is used only when load_sign_key_or_report started the digest worker and
  // take_written_digest gives one; otherwise sign_stream reads the chosen stream whole.
  const bool written =
      scratch.digests != nullptr &&
      take_written_digest(*scratch.digests, scratch.stream, digest);
  switch (written ? sign_digest(key, digest, &out)
                  : sign_stream(key, stream, &out)) {
    case sign_status::ok: return true;
    case sign_status::interrupted: return false;  // the run says so
    case sign_status::read_failed:
      // Names the file that was actually read: the copy when there is one, else the scratch file.
      return report_read_failure(copy ? image.path : scratch.path);
    case sign_status::crypto_failed:
      note_refusal("the platform's crypto could not sign it");
      return report_failure("%s sign is fail\r\n", image.path);
  }
  // Reached only for a status outside the four cases above.
  return false;
}

bool stage_signature_or_report(pack_state& state, const signature& sig,
                               staged_image& file, const std::string& path,
                               run_role role) {
  return stage_bytes_or_report(sig.bytes, sig.size, file, path.c_str(),
                               run_files_of(state), role, state.sync);
}

}  // namespace

// A null path means unsigned images. An empty path is refused on standard error alone. On success,
// the digest worker's pointer goes into both scratch files, so their digests are taken while they
// are written.
bool load_sign_key_or_report(pack_state& state) {
  const char* path = state.sign_key_path;
  if (path == nullptr) return true;
  if (path[0] == '\0') {
    std::fprintf(stderr, "fwpack: %s names no key file\n", sign_key_option);
    return false;
  }
  signing_key_load load = load_signing_key(path);
  // Taken at once, while it is still the load's; it is printed only for an unreadable key.
  const char* why = take_failure_reason();
  if (load.status == key_status::ok) {
    state.sign_key = std::move(load.key);
    // Kept for report_findings, which pack() calls after this step.
    state.sign_key_shared = load.readable_by_others;
    state.digests = start_digest_worker();
    state.main_scratch.digests = state.digests.get();
    state.safety_scratch.digests = state.digests.get();
    return true;
  }
  console_printf("%s sign key error\r\n", console_text(path));
  std::fprintf(stderr, "fwpack: %s: %s", console_text(path),
               key_status_reason(load.status));
  // The parenthesised reason is the platform's for an unreadable key, else the loader's detail
  // when it has one.
  if (load.status == key_status::unreadable)
    std::fprintf(stderr, " (%s)", why);
  else if (load.detail.text[0] != '\0')
    std::fprintf(stderr, " (%s)", load.detail.text);
  std::fputc('\n', stderr);
  return false;
}

void form_signature_paths(pack_state& state) {
  if (state.sign_key_path == nullptr) return;
  // For example, output "fw.bin" gives "fw.bin.sig". The safety path needs safety_image_path, so
  // form_safety_path_or_report runs first.
  state.main_signature_path =
      std::string(state.args.output_path) + signature_suffix;
  if (state.safety_input_path != nullptr)
    state.safety_signature_path =
        std::string(state.safety_image_path) + signature_suffix;
}

bool sign_images_or_report(pack_state& state, bool safety) {
  if (state.sign_key == nullptr) return true;
  // The safety pair is signed and staged before the main one. The first failure returns false, and
  // the run's stop_run then discards whatever was staged.
  if (safety &&
      (!sign_image_or_report(*state.sign_key, state.safety_scratch,
                             state.safety_image, state.safety_signature) ||
       !stage_signature_or_report(
           state, state.safety_signature, state.safety_signature_file,
           state.safety_signature_path, run_role::safety_signature)))
    return false;
  if (!sign_image_or_report(*state.sign_key, state.main_scratch,
                            state.main_image, state.main_signature))
    return false;
  return stage_signature_or_report(
      state, state.main_signature, state.main_signature_file,
      state.main_signature_path, run_role::main_signature);
}

bool publish_signature_or_report(pack_state& state, bool safety_image) {
  if (state.sign_key == nullptr) return true;
  const signature& sig =
      safety_image ? state.safety_signature : state.main_signature;
  return publish_bytes_or_report(
      sig.bytes, sig.size,
      safety_image ? state.safety_signature_file : state.main_signature_file,
      state.sync);
}

void discard_signatures(pack_state& state) {
  discard_staged(state.main_signature_file);
  discard_staged(state.safety_signature_file);
}

}  // namespace fwpack
