/*
 * Checks a detached signature over each image. load_signature_key runs once, before any image is
 * read, and either stores the usable key in the run's state or stores a reason and prints it.
 * check_signature then runs per image with that state: it finds the signature file, reads it, and
 * verifies the open image stream against it. The outcome goes into the image's signature_note and
 * a `signature` check. The return value says only whether the check could be made, not whether it
 * passed.
 */
#include "inspect/inspect_signature.h"

#include <cstdio>
#include <string>

#include "inspect/inspect_options.h"
#include "platform/failure_reason.h"
#include "platform/path_text.h"

namespace fwpack {

namespace {

// Appended to the image's own path when --signature is absent, so "fw.img" is checked against
// "fw.img.sig".
constexpr char signature_suffix[] = ".sig";

// Only ok passes. The state's enum number is kept as the check's value, which signature_state_name
// turns back into words.
void add_signature_check(image_inspection& r, signature_state state) {
  add_caller_check(r, check_id::signature, state == signature_state::ok,
                   static_cast<std::int64_t>(state));
}

}  // namespace

// key_error leaves the switch and shares the final return, so an out-of-range value is also shown
// as "key_error".
const char* signature_state_name(signature_state state) {
  switch (state) {
    case signature_state::ok: return "ok";
    case signature_state::missing: return "missing";
    case signature_state::bad: return "bad";
    case signature_state::unreadable: return "unreadable";
    case signature_state::key_error: break;
  }
  return "key_error";
}

// Without --verify-signature nothing in the state is touched and the run goes on.
int load_signature_key(inspect_state& s) {
  const char* path = s.options.verify_signature;
  if (path == nullptr) return inspect_passed;
  // A private key gives its public half: what a build that signs with it
  // checks its images with.
  verify_key_load load = load_verify_key(path, true);
  const char* why = take_failure_reason();
  s.verify_key_status = load.status;
  if (load.status == key_status::ok) {
    s.verify_key = std::move(load.key);
    return inspect_passed;
  }
  // For an unreadable key file the detail is the failure reason. Otherwise it is the loader's own
  // detail text when it is not empty. With no detail the shorter format is used, so no null
  // reaches "%s".
  const char* detail = load.status == key_status::unreadable ? why
                       : load.detail.text[0] != '\0'         ? load.detail.text
                                                             : nullptr;
  // An encoding error leaves an empty reason rather than undefined text.
  if (std::snprintf(s.verify_key_why, sizeof s.verify_key_why,
                    detail != nullptr ? "%s: %s (%s)" : "%s: %s",
                    console_text(path), key_status_reason(load.status),
                    detail) < 0)
    s.verify_key_why[0] = '\0';
  std::fprintf(stderr, "fwpack-inspect: %s\n", s.verify_key_why);
  return inspect_unusable;
}

int check_signature(std::FILE* image, const char* image_path,
                    image_inspection& r, const inspect_state& s) {
  char* note = r.signature_note;
  const std::size_t size = sizeof r.signature_note;
  note[0] = '\0';
  // The key failed to load: every image repeats the reason stored at load time, and the run is
  // unusable.
  if (s.verify_key == nullptr) {
    std::snprintf(note, size, "%s", s.verify_key_why);
    add_signature_check(r, signature_state::key_error);
    return inspect_unusable;
  }
  const inspect_options& o = s.options;
  // --signature names a single file used for every image. Otherwise each image gets its own path
  // plus ".sig".
  const std::string path = o.signature != nullptr
                               ? std::string(o.signature)
                               : std::string(image_path) + signature_suffix;
  const std::string shown = console_text(path.c_str());
  const std::string key = console_text(o.verify_signature);
  signature sig = {};
  switch (read_signature_file(path.c_str(), &sig)) {
    case signature_file_status::ok: break;
    case signature_file_status::missing:
      std::snprintf(note, size, "no signature: %s does not exist",
                    shown.c_str());
      add_signature_check(r, signature_state::missing);
      // A missing or bad signature is a check that was made. It returns passed here, and the
      // failed check itself makes the report's status inspect_failed.
      return inspect_passed;
    case signature_file_status::too_large:
      std::snprintf(note, size,
                    "%s is longer than any ECDSA P-256 signature (%zu bytes)",
                    shown.c_str(), signature_max_size);
      add_signature_check(r, signature_state::bad);
      return inspect_passed;
    case signature_file_status::unreadable: {
      const char* why = take_failure_reason();
      std::snprintf(note, size, "%s cannot be read (%s)", shown.c_str(), why);
      std::fprintf(stderr, "fwpack-inspect: %s\n", note);
      add_signature_check(r, signature_state::unreadable);
      return inspect_unusable;
    }
  }
  switch (verify_stream(*s.verify_key, image, sig.bytes, sig.size)) {
    case verify_status::ok:
      std::snprintf(note, size, "%s verifies with %s (%s)", shown.c_str(),
                    key.c_str(), signature_algorithm_name);
      add_signature_check(r, signature_state::ok);
      return inspect_passed;
    case verify_status::malformed:
      std::snprintf(note, size,
                    "%s is not a DER ECDSA P-256 signature (%zu bytes)",
                    shown.c_str(), sig.size);
      add_signature_check(r, signature_state::bad);
      return inspect_passed;
    case verify_status::bad:
      std::snprintf(note, size,
                    "%s does not verify with %s: another key signed it, or "
                    "the image or the signature changed",
                    shown.c_str(), key.c_str());
      add_signature_check(r, signature_state::bad);
      return inspect_passed;
    case verify_status::read_failed:
      std::snprintf(note, size, "the image cannot be read");
      std::fprintf(stderr, "fwpack-inspect: %s cannot be read\n",
                   console_text(image_path));
      add_signature_check(r, signature_state::unreadable);
      return inspect_unusable;
    case verify_status::interrupted: break;
  }
  // Reached only through interrupted: no note is written and no check is added.
  return inspect_unusable;  // cancelled: the run says so
}

}  // namespace fwpack
