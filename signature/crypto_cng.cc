// The Windows half of the signing library's crypto (crypto.h): the
// system's CNG (bcrypt) hashes, signs and verifies; crypt32 decodes base64
// and public keys. CNG takes a private key as its numbers alone, and the
// system's decoders of the containers a private key comes in (PKCS#8,
// SEC1) are missing under Wine, as is its encoder of DER signatures:
// key_der.cc reads those containers and writes the signature's DER.
#include <windows.h>
// After windows.h, which they build on.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>

#include "signature/crypto.h"
#include "signature/key_der.h"

namespace fwpack {

// Each key holds the provider it was imported with, closed after it.
struct signing_key {
  // Opened by import_key() for this key alone; the deleter closes it only after the key handle is
  // destroyed.
  BCRYPT_ALG_HANDLE provider;
  BCRYPT_KEY_HANDLE handle;
  // The uncompressed point the key was imported with. For a signing key it comes from the key
  // file, not from the private number, and public_half() and public_point() read it instead of
  // asking CNG.
  std::uint8_t point[crypto::point_size];
};
struct verify_key {
  BCRYPT_ALG_HANDLE provider;
  BCRYPT_KEY_HANDLE handle;
  std::uint8_t point[crypto::point_size];
};

// BCryptDestroyKey() frees and clears the key's numbers.
void signing_key_deleter::operator()(signing_key* key) const {
  // The key goes before the provider it was imported with, as in digest_abandon().
  BCryptDestroyKey(key->handle);
  BCryptCloseAlgorithmProvider(key->provider, 0);
  delete key;
}
void verify_key_deleter::operator()(verify_key* key) const {
  BCryptDestroyKey(key->handle);
  BCryptCloseAlgorithmProvider(key->provider, 0);
  delete key;
}

namespace crypto {

namespace {

// The size of one P-256 coordinate: point_size is 1 + 2 * 32 = 65 and rs_size is 2 * 32 = 64.
constexpr std::size_t coordinate_size = 32;

// Copies at most sizeof text - 1 characters and always ends them with a null, so a long OID or
// curve name is cut short rather than overrunning.
void set_detail(key_detail* detail, const char* text) {
  std::strncpy(detail->text, text, sizeof detail->text - 1);
  detail->text[sizeof detail->text - 1] = '\0';
}

// Imports a P-256 key blob (BCRYPT_ECCPUBLIC_BLOB or BCRYPT_ECCPRIVATE_BLOB)
// with a provider of its own. False when CNG refuses it.
bool import_key(const wchar_t* blob_type, const std::uint8_t* blob,
                std::size_t size, BCRYPT_ALG_HANDLE* provider,
                BCRYPT_KEY_HANDLE* handle) {
  // Each import opens a provider of its own, so each key can close its provider in its own
  // deleter.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
          provider, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
    return false;
  if (BCRYPT_SUCCESS(BCryptImportKeyPair(*provider, nullptr, blob_type, handle,
                                         const_cast<PUCHAR>(blob),
                                         static_cast<ULONG>(size), 0)))
    return true;
  // On a refused import the provider is closed here, so the caller only deletes its struct and
  // never sees a live handle.
  BCryptCloseAlgorithmProvider(*provider, 0);
  return false;
}

verify_key* import_public(const std::uint8_t (&point)[point_size]) {
  // Layout: header (two ULONGs), then x, then y, with no 0x04 byte: 8 + 64 = 72 bytes.
  std::uint8_t blob[sizeof(BCRYPT_ECCKEY_BLOB) + 2 * coordinate_size];
  BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PUBLIC_P256_MAGIC,
                               static_cast<ULONG>(coordinate_size)};
  std::memcpy(blob, &header, sizeof header);
  // point + 1 skips the leading 0x04. Both callers give a point whose first byte was checked or
  // came from the key file.
  std::memcpy(blob + sizeof header, point + 1, 2 * coordinate_size);
  auto* key = new verify_key{};
  if (!import_key(BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &key->provider,
                  &key->handle)) {
    delete key;
    return nullptr;
  }
  // The point is kept only once CNG has taken the key.
  std::memcpy(key->point, point, point_size);
  return key;
}

}  // namespace

struct digest_context {
  BCRYPT_ALG_HANDLE provider;
  BCRYPT_HASH_HANDLE hash;
};

digest_context* digest_begin() {
  // Each step undoes the ones before it when it fails, so a null result leaves nothing open.
  auto* context = new digest_context{};
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
          &context->provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    delete context;
    return nullptr;
  }
  if (!BCRYPT_SUCCESS(BCryptCreateHash(context->provider, &context->hash,
                                       nullptr, 0, nullptr, 0, 0))) {
    BCryptCloseAlgorithmProvider(context->provider, 0);
    delete context;
    return nullptr;
  }
  return context;
}

bool digest_update(digest_context* context, const std::uint8_t* bytes,
                   std::size_t n) {
  return BCRYPT_SUCCESS(BCryptHashData(context->hash, const_cast<PUCHAR>(bytes),
                                       static_cast<ULONG>(n), 0));
}

bool digest_finish(digest_context* context,
                   std::uint8_t (&digest)[digest_size]) {
  // BCryptFinishHash needs the output size to be exactly the hash's size, which is 32 bytes for
  // SHA-256.
  bool ok =
      BCRYPT_SUCCESS(BCryptFinishHash(context->hash, digest, digest_size, 0));
  // Frees the context whether or not the finish succeeded, as crypto.h promises.
  digest_abandon(context);
  return ok;
}

void digest_abandon(digest_context* context) {
  BCryptDestroyHash(context->hash);
  BCryptCloseAlgorithmProvider(context->provider, 0);
  delete context;
}

key_status decode_private_key(key_form form, const std::uint8_t* der,
                              std::size_t size, signing_key** out,
                              key_detail* detail) {
  ec_private_key numbers = {};
  // decode_ec_private_key() reads the PKCS#8 or SEC1 container into the raw numbers: d, and the
  // point when the container holds one.
  key_status status = decode_ec_private_key(form, der, size, &numbers, detail);
  if (status == key_status::ok && !numbers.has_point) {
    // CNG takes a private key only with its public point, and cannot make
    // the point from it.
    set_detail(detail, "no public key in it (openssl ec -in KEY -out NEW.pem)");
    status = key_status::unsupported_form;
  }
  if (status != key_status::ok) {
    // The numbers may already hold d by the time a refusal is made, so every refusal wipes them.
    wipe(&numbers, sizeof numbers);
    return status;
  }
  // BCRYPT_ECCKEY_BLOB, x, y, d.
  std::uint8_t blob[sizeof(BCRYPT_ECCKEY_BLOB) + 3 * coordinate_size];
  // Layout: header, x, y, d: 8 + 96 = 104 bytes.
  BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PRIVATE_P256_MAGIC,
                               static_cast<ULONG>(coordinate_size)};
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, numbers.point + 1, 2 * coordinate_size);
  std::memcpy(blob + sizeof header + 2 * coordinate_size, numbers.d,
              coordinate_size);
  auto* key = new signing_key{};
  bool imported = import_key(BCRYPT_ECCPRIVATE_BLOB, blob, sizeof blob,
                             &key->provider, &key->handle);
  // The point is copied before the result is checked; if the import failed, the key is deleted
  // below anyway.
  std::memcpy(key->point, numbers.point, point_size);
  // Both copies of d are wiped before the result is checked, so success and failure alike leave no
  // private number on the stack.
  wipe(blob, sizeof blob);
  wipe(&numbers, sizeof numbers);
  if (!imported) {
    // A plain delete is enough here, because import_key() has already closed the provider and no
    // handle exists.
    delete key;
    set_detail(detail, "the system's crypto refused it");
    return key_status::malformed;
  }
  *out = key;
  return key_status::ok;
}

key_status decode_public_key(const std::uint8_t* der, std::size_t size,
                             verify_key** out, key_detail* detail) {
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD info_size = 0;
  // crypt32 allocates info, and LocalFree() frees it at the end. When decoding fails nothing was
  // allocated, so it returns at once.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der,
                           static_cast<DWORD>(size), CRYPT_DECODE_ALLOC_FLAG,
                           nullptr, &info, &info_size))
    return key_status::malformed;
  key_status status = key_status::ok;
  const char* algorithm = info->Algorithm.pszObjId;
  const CRYPT_OBJID_BLOB& parameters = info->Algorithm.Parameters;
  const CRYPT_BIT_BLOB& bits = info->PublicKey;
  // Checks the algorithm OID first: two OIDs map to rsa, two to ed25519, and any other non-EC OID
  // is named in detail as other_type.
  if (std::strcmp(algorithm, szOID_RSA_RSA) == 0 ||
      std::strcmp(algorithm, "1.2.840.113549.1.1.10") == 0) {
    status = key_status::rsa;
  } else if (std::strcmp(algorithm, "1.3.101.112") == 0 ||
             std::strcmp(algorithm, "1.3.101.113") == 0) {
    status = key_status::ed25519;
  } else if (std::strcmp(algorithm, szOID_ECC_PUBLIC_KEY) != 0) {
    set_detail(detail, algorithm);
    status = key_status::other_type;
  } else if (parameters.cbData > 0 && parameters.pbData[0] == 0x30) {
    set_detail(detail, "explicit curve parameters");
    status = key_status::unsupported_form;
  } else {
    LPSTR* curve = nullptr;
    DWORD curve_size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_OBJECT_IDENTIFIER,
                             parameters.pbData, parameters.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &curve,
                             &curve_size)) {
      set_detail(detail, "no named curve");
      status = key_status::malformed;
    } else if (std::strcmp(*curve, szOID_ECC_CURVE_P256) != 0) {
      // curve_name() may not know the OID; the OID text is reported instead.
      const char* name = curve_name(*curve);
      set_detail(detail, name != nullptr ? name : *curve);
      status = key_status::other_curve;
    }
    // curve is allocated only when its decode succeeded.
    if (curve != nullptr) LocalFree(curve);
  }
  if (status == key_status::ok) {
    // A 33-byte point starting with 0x02 or 0x03 is a compressed point. It is reported as
    // unsupported_form rather than malformed, so the user learns the key can be converted.
    if (bits.cUnusedBits == 0 && bits.cbData == 33 &&
        (bits.pbData[0] == 0x02 || bits.pbData[0] == 0x03)) {
      set_detail(detail, "a compressed public point");
      status = key_status::unsupported_form;
    } else if (bits.cUnusedBits != 0 || bits.cbData != point_size ||
               bits.pbData[0] != 0x04) {
      set_detail(detail, "its public key is not a point");
      status = key_status::malformed;
    }
  }
  if (status == key_status::ok) {
    // The bytes are copied into a fixed array because import_public() takes a reference to a
    // point_size array.
    std::uint8_t point[point_size];
    std::memcpy(point, bits.pbData, point_size);
    *out = import_public(point);
    if (*out == nullptr) {
      set_detail(detail, "the system's crypto refused it");
      status = key_status::malformed;
    }
  }
  // algorithm, parameters and bits all point into info, so they are used up before this point on
  // every path.
  LocalFree(info);
  return status;
}

verify_key* public_half(const signing_key& key) {
  // Imports a separate key with its own provider from the stored point. The result is null when
  // CNG refuses it.
  return import_public(key.point);
}

bool public_point(const verify_key& key, std::uint8_t (&point)[point_size]) {
  // Cannot fail: the point was stored when the key was imported.
  std::memcpy(point, key.point, point_size);
  return true;
}

bool sign_digest(const signing_key& key,
                 const std::uint8_t (&digest)[digest_size], signature* out) {
  // CNG signs into a raw r || s buffer; the DER form is built afterwards.
  std::uint8_t rs[rs_size];
  ULONG n = 0;
  if (!BCRYPT_SUCCESS(BCryptSignHash(key.handle, nullptr,
                                     const_cast<PUCHAR>(digest), digest_size,
                                     rs, rs_size, &n, 0)) ||
      n != rs_size)
    return false;
  // encode_der_signature() turns r || s into the DER signature the portable part expects.
  encode_der_signature(rs, out);
  return true;
}

bool verify_digest(const verify_key& key,
                   const std::uint8_t (&digest)[digest_size],
                   const std::uint8_t* der, std::size_t der_size,
                   const std::uint8_t (&rs)[rs_size]) {
  (void)der;  // CNG takes r || s
  (void)der_size;
  // Only the caller's strict r || s parse is checked, so the DER bytes play no part on Windows.
  return BCRYPT_SUCCESS(
      BCryptVerifySignature(key.handle, nullptr, const_cast<PUCHAR>(digest),
                            digest_size, const_cast<PUCHAR>(rs), rs_size, 0));
}

bool base64_decode(const char* text, std::size_t size,
                   std::vector<std::uint8_t>* out) {
  // Room for all of it at once: the key's bytes are never moved, so no
  // copy is left behind unwiped.
  out->assign(size / 4 * 3 + 3, 0);
  DWORD n = static_cast<DWORD>(out->size());
  // n goes in as the room available and comes back as the count of bytes written.
  if (!CryptStringToBinaryA(text, static_cast<DWORD>(size), CRYPT_STRING_BASE64,
                            out->data(), &n, nullptr, nullptr))
    return false;
  // The unused tail is cleared before shrinking; a shrinking resize keeps the same storage, so no
  // bytes are copied.
  wipe(out->data() + n, out->size() - n);
  out->resize(n);
  return true;
}

void wipe(void* bytes, std::size_t size) {
  // SecureZeroMemory is not removed by the optimizer. A null pointer or a zero size does nothing.
  if (bytes != nullptr && size > 0) SecureZeroMemory(bytes, size);
}

}  // namespace crypto
}  // namespace fwpack
