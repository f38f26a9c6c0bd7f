// The Linux half of the signing library's crypto (crypto.h): OpenSSL's
// libcrypto decodes the keys, hashes, signs and verifies.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

#include "signature/crypto.h"

namespace fwpack {

struct signing_key {
  EVP_PKEY* pkey;
};
struct verify_key {
  EVP_PKEY* pkey;
};

// EVP_PKEY_free() clears a private key's numbers before it frees them.
void signing_key_deleter::operator()(signing_key* key) const {
  EVP_PKEY_free(key->pkey);
  delete key;
}
void verify_key_deleter::operator()(verify_key* key) const {
  EVP_PKEY_free(key->pkey);
  delete key;
}

namespace crypto {

namespace {

// libcrypto as it was built, whatever the machine's openssl.cnf (or
// OPENSSL_CONF) says: the programs need its built-in SHA-256 and P-256
// alone, and a configuration that loads other providers, or is broken,
// must not change what they sign or verify. Called before anything else
// of libcrypto's: the first call of any of its functions would read the
// configuration otherwise.
void use_builtin_configuration() {
  static const bool initialized =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)initialized;
}

}  // namespace

struct digest_context {
  EVP_MD_CTX* md;
};

digest_context* digest_begin() {
  use_builtin_configuration();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md == nullptr) return nullptr;
  if (EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(md);
    return nullptr;
  }
  return new digest_context{md};
}

bool digest_update(digest_context* context, const std::uint8_t* bytes,
                   std::size_t n) {
  return EVP_DigestUpdate(context->md, bytes, n) == 1;
}

bool digest_finish(digest_context* context,
                   std::uint8_t (&digest)[digest_size]) {
  unsigned int n = 0;
  bool ok =
      EVP_DigestFinal_ex(context->md, digest, &n) == 1 && n == digest_size;
  digest_abandon(context);
  return ok;
}

void digest_abandon(digest_context* context) {
  EVP_MD_CTX_free(context->md);
  delete context;
}

namespace {

void set_detail(key_detail* detail, const char* text) {
  std::strncpy(detail->text, text, sizeof detail->text - 1);
  detail->text[sizeof detail->text - 1] = '\0';
}

// What kind of key libcrypto made of the bytes: ok for a P-256 key.
key_status classify(EVP_PKEY* pkey, key_detail* detail) {
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_EC: break;
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS: return key_status::rsa;
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448: return key_status::ed25519;
    default: {
      const char* name = OBJ_nid2sn(EVP_PKEY_get_base_id(pkey));
      if (name != nullptr) set_detail(detail, name);
      return key_status::other_type;
    }
  }
  char group[64] = {};
  std::size_t n = 0;
  if (EVP_PKEY_get_group_name(pkey, group, sizeof group, &n) != 1) {
    set_detail(detail, "explicit curve parameters");
    return key_status::unsupported_form;
  }
  if (std::strcmp(group, SN_X9_62_prime256v1) == 0) return key_status::ok;
  set_detail(detail, group);
  return key_status::other_curve;
}

// The key a decoder made of DER (whole: it took every byte), kept where it
// is a P-256 key; anything else is freed and *pkey left null.
key_status keep_p256_key(EVP_PKEY** pkey, bool whole, key_detail* detail) {
  if (*pkey == nullptr) return key_status::malformed;
  key_status status = whole ? classify(*pkey, detail) : key_status::malformed;
  if (status != key_status::ok) {
    EVP_PKEY_free(*pkey);
    *pkey = nullptr;
  }
  return status;
}

}  // namespace

key_status decode_private_key(key_form form, const std::uint8_t* der,
                              std::size_t size, signing_key** out,
                              key_detail* detail) {
  use_builtin_configuration();
  const unsigned char* p = der;
  const long length = static_cast<long>(size);
  EVP_PKEY* pkey = nullptr;
  if (form == key_form::pkcs8) {
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
    if (info != nullptr && p == der + size) pkey = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
  } else {
    pkey = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, length);
  }
  key_status status = keep_p256_key(&pkey, p == der + size, detail);
  if (status == key_status::ok) *out = new signing_key{pkey};
  return status;
}

key_status decode_public_key(const std::uint8_t* der, std::size_t size,
                             verify_key** out, key_detail* detail) {
  use_builtin_configuration();
  const unsigned char* p = der;
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(size));
  key_status status = keep_p256_key(&pkey, p == der + size, detail);
  if (status == key_status::ok) *out = new verify_key{pkey};
  return status;
}

verify_key* public_half(const signing_key& key) {
  // The same key, shared: verifying reads only its public point, the one
  // its key file holds (never one made again from the private number), so
  // a file whose two halves differ still fails the check of its halves.
  // Writing the public key out and reading it back, as a key of its own,
  // would cost more than the signing of a small image.
  if (EVP_PKEY_up_ref(key.pkey) != 1) return nullptr;
  return new verify_key{key.pkey};
}

bool public_point(const verify_key& key, std::uint8_t (&point)[point_size]) {
  // The point's coordinates, whatever form the key file held it in.
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  bool ok =
      EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
      EVP_PKEY_get_bn_param(key.pkey, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
      BN_bn2binpad(x, point + 1, 32) == 32 &&
      BN_bn2binpad(y, point + 33, 32) == 32;
  point[0] = 0x04;
  BN_free(x);
  BN_free(y);
  return ok;
}

bool sign_digest(const signing_key& key,
                 const std::uint8_t (&digest)[digest_size], signature* out) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.pkey, nullptr);
  std::size_t n = sizeof out->bytes;
  bool ok = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
            EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
            EVP_PKEY_sign(context, out->bytes, &n, digest, digest_size) == 1;
  EVP_PKEY_CTX_free(context);
  out->size = ok ? n : 0;
  return ok;
}

bool verify_digest(const verify_key& key,
                   const std::uint8_t (&digest)[digest_size],
                   const std::uint8_t* der, std::size_t der_size,
                   const std::uint8_t (&rs)[rs_size]) {
  (void)rs;  // libcrypto takes the DER itself
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.pkey, nullptr);
  bool ok = context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
            EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
            EVP_PKEY_verify(context, der, der_size, digest, digest_size) == 1;
  EVP_PKEY_CTX_free(context);
  return ok;
}

bool base64_decode(const char* text, std::size_t size,
                   std::vector<std::uint8_t>* out) {
  use_builtin_configuration();
  // Room for all of it at once: the key's bytes are never moved, so no
  // copy is left behind unwiped.
  out->assign(size / 4 * 3 + 3, 0);
  EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
  if (context == nullptr) return false;
  EVP_DecodeInit(context);
  int n = 0, tail = 0;
  bool ok = EVP_DecodeUpdate(context, out->data(), &n,
                             reinterpret_cast<const unsigned char*>(text),
                             static_cast<int>(size)) >= 0 &&
            EVP_DecodeFinal(context, out->data() + n, &tail) == 1;
  EVP_ENCODE_CTX_free(context);
  if (!ok) return false;
  std::size_t got = static_cast<std::size_t>(n + tail);
  wipe(out->data() + got, out->size() - got);
  out->resize(got);
  return true;
}

void wipe(void* bytes, std::size_t size) {
  if (bytes != nullptr && size > 0) OPENSSL_cleanse(bytes, size);
}

}  // namespace crypto
}  // namespace fwpack
