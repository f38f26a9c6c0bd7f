// Signed images (--sign-key=KEY): the key is loaded before anything is
// written; each finished image is signed whole, every byte of the file that
// becomes the image, and its signature (DER, as `openssl dgst -sha256
// -sign` writes it) is staged beside IMAGE.sig as the image is staged
// beside IMAGE, and published right after its image.
//
// Without --sign-key every step here does nothing, and the run prints and
// writes what it always did.
#pragma once

#include "driver/pack_state.h"

namespace fwpack {

// Loads the key at state.sign_key_path (null: images are not signed) and
// notes whether others may read its file (a finding). A key that cannot be
// used stops the run: "%s sign key error" with the key's path on standard
// output, the reason on standard error, and false. The key's bytes never
// reach any output.
bool load_sign_key_or_report(pack_state& state);

// Names the signatures after their images: OUTPUT.sig, and with a safety
// input PROJECT_SAFETY.bin.sig. After the safety image's path is formed.
void form_signature_paths(pack_state& state);

// Signs each finished, staged image (safety: the safety image too) and
// stages each signature beside its path. On failure prints the line for it
// ("%s read is fail" with the file that could not be read, "%s sign is
// fail" with the image's path when the platform's crypto fails, and the
// staging's lines with the signature's path; nothing when cancelled) and
// returns false.
bool sign_images_or_report(pack_state& state, bool safety);

// Publishes an image's staged signature, after the image itself. True
// when images are not signed.
bool publish_signature_or_report(pack_state& state, bool safety_image);

// Removes what was staged for the signatures: nothing at their paths
// changes.
void discard_signatures(pack_state& state);

}  // namespace fwpack
