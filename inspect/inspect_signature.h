// fwpack-inspect --verify-signature KEY [--signature FILE]: the check
// `signature`, that FILE (IMAGE.sig by default) is KEY's ECDSA P-256
// signature of the SHA-256 of every byte of the image, as `openssl dgst
// -sha256 -verify KEY -signature FILE IMAGE` checks it.
#pragma once

#include <cstdio>

#include "image/image_check.h"
#include "inspect/inspect_state.h"

namespace fwpack {

// What the check found, as the JSON names it.
enum class signature_state {
  ok,          // the key's signature of these bytes
  missing,     // no signature file
  bad,         // a signature file, but not the key's signature of these
               // bytes: another key, a changed image or signature, or no
               // DER ECDSA P-256 signature at all
  unreadable,  // the signature file, or the image, could not be read
  key_error    // the key cannot be used: the check cannot be made
};

// "ok", "missing", "bad", "unreadable" or "key_error".
const char* signature_state_name(signature_state state);

// Loads the key of --verify-signature (a public key, or the public half of
// a private key file), before any image is read. A key that cannot be used
// is a line on standard error; each image's check then fails as
// key_error. Returns inspect_passed or inspect_unusable.
int load_signature_key(inspect_state& s);

// Adds the check `signature` to an inspected image, open in image. Returns
// inspect_passed when the check could be made (passed or not), or
// inspect_unusable when the key cannot be used, or the signature or the
// image cannot be read (after a line on standard error), or the run was
// cancelled (without one).
int check_signature(std::FILE* image, const char* image_path,
                    image_inspection& r, const inspect_state& s);

}  // namespace fwpack
