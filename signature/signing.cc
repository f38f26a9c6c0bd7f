#include "signature/signing.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "device/fwpack_signature.h"
#include "fileio/chunk_walk.h"
#include "platform/cancel.h"
#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "signature/crypto.h"
#include "signature/key_der.h"

namespace fwpack {

namespace {

// No key file is this long (an RSA key of 16384 bits is about 12 KiB): a
// longer file is not read into memory.
constexpr std::size_t key_file_limit = 64 * 1024;

// The bytes of a key file, wiped when they go.
struct key_text {
  std::vector<std::uint8_t> bytes;
  std::size_t size = 0;
  ~key_text() { crypto::wipe(bytes.data(), bytes.size()); }
};

void set_detail(key_detail* detail, std::string_view text) {
  std::size_t n = text.size() < sizeof detail->text - 1
                      ? text.size()
                      : sizeof detail->text - 1;
  std::memcpy(detail->text, text.data(), n);
  detail->text[n] = '\0';
}

// Reads a whole key file. The stream is unbuffered, so that the C library
// keeps no copy of the key. *others tells whether other users may read it.
key_status read_key_file(const char* path, key_text* text, bool* others,
                         key_detail* detail) {
  std::FILE* stream = open_file(path, "rb");
  if (stream == nullptr)
    return path_exists(path) ? key_status::unreadable : key_status::missing;
  std::setvbuf(stream, nullptr, _IONBF, 0);
  if (others != nullptr) *others = file_readable_by_others(stream);
  text->bytes.assign(key_file_limit + 1, 0);
  key_status status = key_status::ok;
  for (;;) {
    std::size_t want = text->bytes.size() - text->size;
    std::size_t n = file_read(text->bytes.data() + text->size, want, stream);
    text->size += n;
    if (n < want && file_error(stream)) {
      status = key_status::unreadable;
      break;
    }
    if (n < want || n == 0) break;  // the end, or the limit reached
  }
  file_close(stream);  // only read from: nothing to lose
  if (status == key_status::ok && text->size > key_file_limit) {
    set_detail(detail, "it is longer than any key file (64 KiB)");
    return key_status::not_a_key;
  }
  return status;
}

// One PEM block: its label, its base64 body.
struct pem_block {
  std::string_view label;
  std::string_view body;
  bool encrypted;  // "Proc-Type: 4,ENCRYPTED" among its headers
  bool headers;    // any header line before the body
};

bool is_base64_text(std::string_view body) {
  for (char c : body) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=' ||
              c == '\r' || c == '\n' || c == ' ' || c == '\t';
    if (!ok) return false;
  }
  return true;
}

// The next line of text from *at, without its line end.
std::string_view next_line(std::string_view text, std::size_t* at) {
  std::size_t end = text.find('\n', *at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(*at, end - *at);
  *at = end < text.size() ? end + 1 : end;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

enum class pem_scan { found, none, malformed };

// Finds the next PEM block at or after *at: "-----BEGIN LABEL-----" at the
// start of a line, optional header lines ("Name: value") ended by an empty
// line, the base64 body, "-----END LABEL-----".
pem_scan next_pem_block(std::string_view text, std::size_t* at,
                        pem_block* block, key_detail* detail) {
  constexpr std::string_view begin = "-----BEGIN ", end = "-----END ",
                             dashes = "-----";
  for (;;) {
    if (*at >= text.size()) return pem_scan::none;
    std::string_view line = next_line(text, at);
    if (line.substr(0, begin.size()) != begin) continue;
    line.remove_prefix(begin.size());
    if (line.size() < dashes.size() ||
        line.substr(line.size() - dashes.size()) != dashes) {
      set_detail(detail, "a BEGIN line without its closing dashes");
      return pem_scan::malformed;
    }
    block->label = line.substr(0, line.size() - dashes.size());
    block->encrypted = false;
    block->headers = false;
    std::size_t body_start = *at;
    // Header lines, if the first line holds a colon.
    std::size_t probe = *at;
    std::string_view first = next_line(text, &probe);
    if (first.find(':') != std::string_view::npos) {
      block->headers = true;
      for (;;) {
        if (*at >= text.size()) break;
        std::string_view header = next_line(text, at);
        if (header.empty()) break;
        if (header.substr(0, 10) == "Proc-Type:" &&
            header.find("ENCRYPTED") != std::string_view::npos)
          block->encrypted = true;
      }
      body_start = *at;
    }
    for (;;) {
      if (*at >= text.size()) {
        set_detail(detail, "no END line");
        return pem_scan::malformed;
      }
      std::size_t line_start = *at;
      std::string_view body_line = next_line(text, at);
      if (body_line.substr(0, end.size()) == end) {
        std::string_view closing = body_line.substr(end.size());
        if (closing.size() != block->label.size() + dashes.size() ||
            closing.substr(0, block->label.size()) != block->label ||
            closing.substr(block->label.size()) != dashes) {
          set_detail(detail, "its END line does not match its BEGIN line");
          return pem_scan::malformed;
        }
        block->body = text.substr(body_start, line_start - body_start);
        return pem_scan::found;
      }
    }
  }
}

// What a block's label makes of it.
enum class block_kind { pkcs8, sec1, public_info, skipped, refused };

block_kind kind_of(const pem_block& block, key_status* refusal,
                   key_detail* detail) {
  const std::string_view label = block.label;
  if (label == "EC PARAMETERS") return block_kind::skipped;
  if (label == "PRIVATE KEY") return block_kind::pkcs8;
  if (label == "EC PRIVATE KEY") return block_kind::sec1;
  if (label == "PUBLIC KEY") return block_kind::public_info;
  if (label == "ENCRYPTED PRIVATE KEY") {
    *refusal = key_status::encrypted;
  } else if (label == "RSA PRIVATE KEY" || label == "RSA PUBLIC KEY") {
    *refusal = key_status::rsa;
  } else if (label == "DSA PRIVATE KEY") {
    *refusal = key_status::other_type;
    set_detail(detail, "a DSA key");
  } else if (label == "OPENSSH PRIVATE KEY") {
    *refusal = key_status::not_a_key;
    set_detail(detail, "an OpenSSH key file (ssh-keygen -p -m PKCS8 -f KEY)");
  } else {
    *refusal = key_status::not_a_key;
    std::string_view what = "a PEM block of another kind";
    if (label == "CERTIFICATE") what = "a certificate";
    set_detail(detail, what);
  }
  return block_kind::refused;
}

// The first key block of the text: its kind, or the refusal.
key_status find_key_block(std::string_view text, pem_block* block,
                          block_kind* kind, key_detail* detail) {
  std::size_t at = 0;
  for (;;) {
    switch (next_pem_block(text, &at, block, detail)) {
      case pem_scan::none: return key_status::not_a_key;
      case pem_scan::malformed: return key_status::malformed;
      case pem_scan::found: break;
    }
    key_status refusal = key_status::ok;
    *kind = kind_of(*block, &refusal, detail);
    if (*kind == block_kind::skipped) continue;
    if (*kind == block_kind::refused) return refusal;
    if (block->encrypted) return key_status::encrypted;
    if (block->headers) {
      set_detail(detail, "header lines in the key block");
      return key_status::malformed;
    }
    if (!is_base64_text(block->body)) {
      set_detail(detail, "its body is not base64");
      return key_status::malformed;
    }
    return key_status::ok;
  }
}

// The key file at path, read into *text, and its first key block (a view
// into *text): its kind, or the refusal of the file or of the block.
key_status read_key_block(const char* path, key_text* text, bool* others,
                          pem_block* block, block_kind* kind,
                          key_detail* detail) {
  key_status status = read_key_file(path, text, others, detail);
  if (status != key_status::ok) return status;
  std::string_view view(reinterpret_cast<const char*>(text->bytes.data()),
                        text->size);
  return find_key_block(view, block, kind, detail);
}

// The DER of a block's body, wiped when it goes.
struct key_der {
  std::vector<std::uint8_t> bytes;
  ~key_der() { crypto::wipe(bytes.data(), bytes.size()); }
};

key_status decode_body(const pem_block& block, key_der* der,
                       key_detail* detail) {
  if (!crypto::base64_decode(block.body.data(), block.body.size(),
                             &der->bytes) ||
      der->bytes.empty()) {
    set_detail(detail, "its body is not base64");
    return key_status::malformed;
  }
  return key_status::ok;
}

// A private key's two halves must belong together: a key file whose
// public key is not its private key's would sign what its public key never
// verifies. Signing a fixed digest and verifying it tells.
bool halves_match(const signing_key& key) {
  const std::uint8_t digest[digest_size] = {'f', 'w', 'p', 'a', 'c', 'k', ' ',
                                            'k', 'e', 'y', ' ', 'p', 'a', 'i',
                                            'r', ' ', 'c', 'h', 'e', 'c', 'k'};
  signature sig = {};
  if (!crypto::sign_digest(key, digest, &sig)) return false;
  std::uint8_t rs[crypto::rs_size];
  if (fwpack_signature_from_der(sig.bytes, sig.size, rs) != FWPACK_SIGNATURE_OK)
    return false;
  verify_key_ptr pub(crypto::public_half(key));
  return pub != nullptr &&
         crypto::verify_digest(*pub, digest, sig.bytes, sig.size, rs);
}

key_status load_private_block(const pem_block& block, block_kind kind,
                              signing_key_ptr* out, key_detail* detail) {
  key_der der;
  key_status status = decode_body(block, &der, detail);
  if (status != key_status::ok) return status;
  signing_key* key = nullptr;
  status = crypto::decode_private_key(
      kind == block_kind::pkcs8 ? crypto::key_form::pkcs8
                                : crypto::key_form::sec1,
      der.bytes.data(), der.bytes.size(), &key, detail);
  if (status != key_status::ok) return status;
  out->reset(key);
  if (!halves_match(**out)) {
    out->reset();
    set_detail(detail, "its public key is not its private key's");
    return key_status::malformed;
  }
  return key_status::ok;
}

}  // namespace

// Read through the chunk walk.
sign_status digest_stream(std::FILE* stream,
                          std::uint8_t (&digest)[digest_size]) {
  if (stream_seek(stream, 0) != 0) return sign_status::read_failed;
  crypto::digest_context* context = crypto::digest_begin();
  if (context == nullptr) return sign_status::crypto_failed;
  bool hashed = true;
  walk_result walked =
      walk_chunks(stream, -1, [&](const unsigned char* bytes, std::size_t n) {
        hashed = crypto::digest_update(context, bytes, n);
        return hashed;
      });
  if (walked.failed) {
    crypto::digest_abandon(context);
    if (!hashed) return sign_status::crypto_failed;
    return run_interrupted() ? sign_status::interrupted
                             : sign_status::read_failed;
  }
  return crypto::digest_finish(context, digest) ? sign_status::ok
                                                : sign_status::crypto_failed;
}

bool verify_digest(const verify_key& key,
                   const std::uint8_t (&digest)[digest_size],
                   const std::uint8_t (&rs)[64]) {
  signature der = {};
  encode_der_signature(rs, &der);
  return crypto::verify_digest(key, digest, der.bytes, der.size, rs);
}

const char* key_status_reason(key_status status) {
  switch (status) {
    case key_status::ok: return "is a sound key";
    case key_status::missing: return "does not exist";
    case key_status::unreadable: return "cannot be read";
    case key_status::not_a_key:
      return "holds no PEM key (-----BEGIN PRIVATE KEY-----, EC PRIVATE KEY "
             "or PUBLIC KEY)";
    case key_status::encrypted:
      return "is encrypted; give the key unencrypted (openssl pkey -in KEY "
             "-out PLAIN.pem)";
    case key_status::malformed: return "is not a sound PEM key";
    case key_status::public_key:
      return "is a public key; signing needs the private key";
    case key_status::private_key:
      return "is a private key; give its public key (openssl pkey -in KEY "
             "-pubout -out PUB.pem)";
    case key_status::rsa:
      return "is an RSA key; images are signed with ECDSA P-256 keys "
             "(openssl genpkey -algorithm EC -pkeyopt "
             "ec_paramgen_curve:P-256 -out KEY.pem)";
    case key_status::ed25519:
      return "is an EdDSA key; images are signed with ECDSA P-256 keys, "
             "which the crypto of both platforms has (Windows' CNG has no "
             "Ed25519)";
    case key_status::other_curve:
      return "is an EC key of another curve; images are signed with P-256 "
             "(prime256v1) keys";
    case key_status::other_type:
      return "is not an EC key; images are signed with ECDSA P-256 keys";
    case key_status::unsupported_form:
      return "is a P-256 key in a form this platform's crypto cannot take";
  }
  return "is not a key";
}

signing_key_load load_signing_key(const char* path) {
  signing_key_load load = {};
  key_text text;
  pem_block block = {};
  block_kind kind = block_kind::refused;
  load.status = read_key_block(path, &text, &load.readable_by_others, &block,
                               &kind, &load.detail);
  if (load.status != key_status::ok) return load;
  if (kind == block_kind::public_info) {
    load.status = key_status::public_key;
    return load;
  }
  load.status = load_private_block(block, kind, &load.key, &load.detail);
  return load;
}

verify_key_load load_verify_key(const char* path, bool private_allowed) {
  verify_key_load load = {};
  key_text text;
  pem_block block = {};
  block_kind kind = block_kind::refused;
  load.status =
      read_key_block(path, &text, nullptr, &block, &kind, &load.detail);
  if (load.status != key_status::ok) return load;
  if (kind != block_kind::public_info) {
    if (!private_allowed) {
      load.status = key_status::private_key;
      return load;
    }
    signing_key_ptr key;
    load.status = load_private_block(block, kind, &key, &load.detail);
    if (load.status == key_status::ok) load.key = public_half(*key);
    return load;
  }
  key_der der;
  load.status = decode_body(block, &der, &load.detail);
  if (load.status != key_status::ok) return load;
  verify_key* key = nullptr;
  load.status = crypto::decode_public_key(der.bytes.data(), der.bytes.size(),
                                          &key, &load.detail);
  load.key.reset(key);
  return load;
}

verify_key_ptr public_half(const signing_key& key) {
  return verify_key_ptr(crypto::public_half(key));
}

bool public_key_der(const verify_key& key,
                    std::uint8_t (&der)[public_key_der_size]) {
  // SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 },
  //            BIT STRING (no unused bits) the point }
  static const std::uint8_t prefix[26] = {
      0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
      0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
      0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  static_assert(sizeof prefix + crypto::point_size == public_key_der_size);
  std::uint8_t point[crypto::point_size];
  if (!crypto::public_point(key, point)) return false;
  std::memcpy(der, prefix, sizeof prefix);
  std::memcpy(der + sizeof prefix, point, sizeof point);
  return true;
}

struct running_digest {
  crypto::digest_context* context;
};

void running_digest_deleter::operator()(running_digest* digest) const {
  if (digest->context != nullptr) crypto::digest_abandon(digest->context);
  delete digest;
}

running_digest_ptr begin_digest() {
  crypto::digest_context* context = crypto::digest_begin();
  if (context == nullptr) return nullptr;
  auto* digest = new (std::nothrow) running_digest{context};
  if (digest == nullptr) crypto::digest_abandon(context);
  return running_digest_ptr(digest);
}

bool add_to_digest(running_digest& digest, const std::uint8_t* bytes,
                   std::size_t n) {
  return crypto::digest_update(digest.context, bytes, n);
}

bool finish_digest(running_digest_ptr digest,
                   std::uint8_t (&out)[digest_size]) {
  crypto::digest_context* context = digest->context;
  digest->context = nullptr;  // digest_finish() frees it
  return crypto::digest_finish(context, out);
}

sign_status sign_stream(const signing_key& key, std::FILE* stream,
                        signature* out) {
  std::uint8_t digest[digest_size];
  sign_status status = digest_stream(stream, digest);
  if (status != sign_status::ok) return status;
  return sign_digest(key, digest, out);
}

sign_status sign_digest(const signing_key& key,
                        const std::uint8_t (&digest)[digest_size],
                        signature* out) {
  signature made = {};
  if (!crypto::sign_digest(key, digest, &made))
    return sign_status::crypto_failed;
  // A signature is given out only once it verifies: a fault of the
  // platform or of memory must not publish one that never will.
  std::uint8_t rs[crypto::rs_size];
  verify_key_ptr pub(crypto::public_half(key));
  if (fwpack_signature_from_der(made.bytes, made.size, rs) !=
          FWPACK_SIGNATURE_OK ||
      pub == nullptr ||
      !crypto::verify_digest(*pub, digest, made.bytes, made.size, rs))
    return sign_status::crypto_failed;
  *out = made;
  return sign_status::ok;
}

verify_status verify_stream(const verify_key& key, std::FILE* stream,
                            const std::uint8_t* der, std::size_t size) {
  std::uint8_t rs[crypto::rs_size];
  if (fwpack_signature_from_der(der, size, rs) != FWPACK_SIGNATURE_OK)
    return verify_status::malformed;
  std::uint8_t digest[digest_size];
  switch (digest_stream(stream, digest)) {
    case sign_status::ok: break;
    case sign_status::interrupted: return verify_status::interrupted;
    case sign_status::read_failed: return verify_status::read_failed;
    case sign_status::crypto_failed: return verify_status::bad;
  }
  return crypto::verify_digest(key, digest, der, size, rs) ? verify_status::ok
                                                           : verify_status::bad;
}

signature_file_status read_signature_file(const char* path, signature* out) {
  std::FILE* stream = open_file(path, "rb");
  if (stream == nullptr)
    return path_exists(path) ? signature_file_status::unreadable
                             : signature_file_status::missing;
  // One byte more than the longest signature tells a longer file.
  std::uint8_t bytes[signature_max_size + 1];
  std::size_t size = 0;
  bool failed = false;
  for (;;) {
    std::size_t want = sizeof bytes - size;
    std::size_t n = file_read(bytes + size, want, stream);
    size += n;
    if (n < want && file_error(stream)) failed = true;
    if (failed || n < want || size == sizeof bytes) break;
  }
  file_close(stream);  // only read from
  if (failed) return signature_file_status::unreadable;
  if (size > signature_max_size) return signature_file_status::too_large;
  std::memcpy(out->bytes, bytes, size);
  out->size = size;
  return signature_file_status::ok;
}

}  // namespace fwpack
