// Signatures of image files: ECDSA over the NIST P-256 curve of the SHA-256
// digest of every byte of a file, DER-encoded as an ECDSA-Sig-Value
// (SEQUENCE { INTEGER r, INTEGER s }, shortest encodings), exactly as
// `openssl dgst -sha256 -sign KEY FILE` writes it, so that
// `openssl dgst -sha256 -verify PUB -signature FILE.sig FILE` checks it and
// a bootloader checks it with device/fwpack_signature.h.
//
// The crypto is the platform's and never written here: OpenSSL's libcrypto
// on Linux (crypto_openssl.cc), the system's CNG on Windows
// (crypto_cng.cc); CMake takes one. This header and signing.cc are the same
// on both: reading key files, PEM, the reasons a key is refused, the passes
// over a file and the strict parse of a signature.
//
// Keys are PEM files: a private key unencrypted, as PKCS#8 ("PRIVATE KEY")
// or SEC1 ("EC PRIVATE KEY", optionally after an "EC PARAMETERS" block, as
// `openssl ecparam -genkey` writes it); a public key as a
// SubjectPublicKeyInfo ("PUBLIC KEY"). A key's bytes never reach any output,
// and the copies this library makes of them are wiped once used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace fwpack {

// Why a key file was not taken. Each has its reason in words
// (key_status_reason).
enum class key_status {
  ok,
  missing,          // no file at the path
  unreadable,       // cannot be opened or read: the system's reason is noted
  not_a_key,        // no PEM key block in it
  encrypted,        // a key protected by a pass phrase
  malformed,        // a PEM key block whose contents are not sound
  public_key,       // a public key where the private key is needed
  private_key,      // a private key where only a public key is taken
  rsa,              // an RSA key
  ed25519,          // an Ed25519 or Ed448 key
  other_curve,      // an EC key of another curve than P-256
  other_type,       // any other kind of key (DSA, X25519, ...)
  unsupported_form  // a P-256 key in a form this platform cannot take
};

// The reason for a status, a phrase that follows the key file's name
// ("KEY.pem: is encrypted; ..."), with what to do about it.
const char* key_status_reason(key_status status);

struct signing_key;  // a loaded private key, the platform's object
struct verify_key;   // a loaded public key
struct signing_key_deleter {
  void operator()(signing_key* key) const;
};
struct verify_key_deleter {
  void operator()(verify_key* key) const;
};
using signing_key_ptr = std::unique_ptr<signing_key, signing_key_deleter>;
using verify_key_ptr = std::unique_ptr<verify_key, verify_key_deleter>;

// Details of a key that was refused, for its line: the curve's name
// ("secp384r1") or what is malformed. Empty when there is nothing to add.
struct key_detail {
  char text[64];
};

struct signing_key_load {
  key_status status;
  key_detail detail;
  // The file may be read by other users than its owner (group or others
  // on POSIX; on Windows an access entry that lets another account read
  // it). A finding for the caller, not a refusal here.
  bool readable_by_others;
  signing_key_ptr key;  // set when status is ok
};

struct verify_key_load {
  key_status status;
  key_detail detail;
  verify_key_ptr key;  // set when status is ok
};

// Loads an unencrypted P-256 private key from a PEM file. Every file call
// goes through the file layer (platform/file_io.h).
signing_key_load load_signing_key(const char* path);

// Loads a P-256 public key from a PEM file: a SubjectPublicKeyInfo ("PUBLIC
// KEY"), or, where private_allowed, the public half of a private key file.
verify_key_load load_verify_key(const char* path, bool private_allowed);

// The public half of a private key.
verify_key_ptr public_half(const signing_key& key);

// The public key as a DER SubjectPublicKeyInfo with the uncompressed point,
// as `openssl pkey -pubout -outform DER` writes it (91 bytes).
inline constexpr std::size_t public_key_der_size = 91;
bool public_key_der(const verify_key& key,
                    std::uint8_t (&der)[public_key_der_size]);

// A DER signature: at most 72 bytes.
inline constexpr std::size_t signature_max_size = 72;
struct signature {
  std::uint8_t bytes[signature_max_size];
  std::size_t size;
};

enum class sign_status {
  ok,
  read_failed,   // a read of the file failed (never taken for its end)
  interrupted,   // the run was cancelled while the file was read
  crypto_failed  // the platform's crypto failed, or the signature it made
                 // does not verify with the key's public half
};

// Signs every byte of the open stream, from its start to its end (it is
// read through the chunk walk and left at its end). The signature is
// checked with the key's public half before it is given out.
sign_status sign_stream(const signing_key& key, std::FILE* stream,
                        signature* out);

enum class verify_status {
  ok,           // the signature is the key's over these bytes
  malformed,    // not a DER ECDSA P-256 signature: no bytes can match it
  bad,          // a sound signature, but not the key's over these bytes
  read_failed,  // a read of the file failed
  interrupted   // the run was cancelled while the file was read
};

// Checks a DER signature of the whole open stream, read from its start.
// Strict: anything but a signature in its one DER encoding is malformed.
verify_status verify_stream(const verify_key& key, std::FILE* stream,
                            const std::uint8_t* der, std::size_t size);

// The SHA-256 of the whole open stream, from its start, by the platform's
// crypto (the digest every signature signs). ok, read_failed, interrupted
// or crypto_failed, as sign_stream().
inline constexpr std::size_t digest_size = 32;
sign_status digest_stream(std::FILE* stream,
                          std::uint8_t (&digest)[digest_size]);

// SHA-256 taken piece by piece, by the platform's crypto: the digest of
// bytes that pass by once (an image as it is written) instead of a file
// read back. begin_digest() gives null when the platform fails;
// finish_digest() writes the digest and frees the state, whatever it
// returns.
struct running_digest;
struct running_digest_deleter {
  void operator()(running_digest* digest) const;
};
using running_digest_ptr =
    std::unique_ptr<running_digest, running_digest_deleter>;
running_digest_ptr begin_digest();
bool add_to_digest(running_digest& digest, const std::uint8_t* bytes,
                   std::size_t n);
bool finish_digest(running_digest_ptr digest, std::uint8_t (&out)[digest_size]);

// Signs a digest taken of a file's bytes: the signature sign_stream()
// makes of that file, checked the same way before it is given out. ok or
// crypto_failed.
sign_status sign_digest(const signing_key& key,
                        const std::uint8_t (&digest)[digest_size],
                        signature* out);

// True when rs (r || s, 32 bytes each, big-endian) is the key's signature
// of the digest: what a bootloader's verify function does, by the
// platform's crypto.
bool verify_digest(const verify_key& key,
                   const std::uint8_t (&digest)[digest_size],
                   const std::uint8_t (&rs)[64]);

enum class signature_file_status {
  ok,
  missing,     // no file at the path
  unreadable,  // cannot be opened or read: the system's reason is noted
  too_large    // longer than any P-256 signature: not a signature
};

// Reads a signature file (at most signature_max_size bytes).
signature_file_status read_signature_file(const char* path, signature* out);

// The curve and digest of every signature, for lines and documents.
inline constexpr char signature_algorithm_name[] = "ECDSA P-256 with SHA-256";

}  // namespace fwpack
