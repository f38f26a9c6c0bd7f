// What each platform's crypto (crypto_openssl.cc, crypto_cng.cc) gives the
// portable part of the signing library (signing.cc), and nothing else sees.
// Each half defines signing_key and verify_key as its own objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "signature/signing.h"

namespace fwpack::crypto {

// r || s, 32 bytes each, big-endian.
inline constexpr std::size_t rs_size = 64;
// The uncompressed point: 0x04, x, y.
inline constexpr std::size_t point_size = 65;

// SHA-256, streamed. digest_begin() gives null when the platform fails;
// digest_finish() writes the digest and frees the context, whatever it
// returns; digest_abandon() frees it unfinished.
struct digest_context;
digest_context* digest_begin();
bool digest_update(digest_context* context, const std::uint8_t* bytes,
                   std::size_t n);
bool digest_finish(digest_context* context,
                   std::uint8_t (&digest)[digest_size]);
void digest_abandon(digest_context* context);

// The PEM blocks a key comes in.
enum class key_form {
  pkcs8,       // "PRIVATE KEY": PrivateKeyInfo
  sec1,        // "EC PRIVATE KEY": ECPrivateKey
  public_info  // "PUBLIC KEY": SubjectPublicKeyInfo
};

// Decodes a private key from the DER of its block (pkcs8 or sec1). The
// status says why one is refused; detail may name the curve or the flaw.
key_status decode_private_key(key_form form, const std::uint8_t* der,
                              std::size_t size, signing_key** out,
                              key_detail* detail);

// Decodes a SubjectPublicKeyInfo.
key_status decode_public_key(const std::uint8_t* der, std::size_t size,
                             verify_key** out, key_detail* detail);

verify_key* public_half(const signing_key& key);
bool public_point(const verify_key& key, std::uint8_t (&point)[point_size]);

// Signs a digest, giving the DER signature.
bool sign_digest(const signing_key& key,
                 const std::uint8_t (&digest)[digest_size], signature* out);

// True when the signature is the key's over the digest: der as it was
// given and rs its strict parse, for whichever the platform takes.
bool verify_digest(const verify_key& key,
                   const std::uint8_t (&digest)[digest_size],
                   const std::uint8_t* der, std::size_t der_size,
                   const std::uint8_t (&rs)[rs_size]);

// Decodes the base64 text of a PEM block (only base64 characters and
// white space: the caller checked). False when it is not sound base64.
bool base64_decode(const char* text, std::size_t size,
                   std::vector<std::uint8_t>* out);

// Overwrites memory that held key material, in a way the compiler keeps.
void wipe(void* bytes, std::size_t size);

}  // namespace fwpack::crypto
