// The DER of the containers a P-256 private key comes in, and of the
// ECDSA-Sig-Value, for a platform whose crypto takes the numbers alone
// (Windows' CNG: its system decoders for these containers are missing
// under Wine, and its signature encoder too). Format handling only: the
// keys are used, and the signatures made and checked, by the platform.
//
//   PrivateKeyInfo (PKCS#8, "PRIVATE KEY"):
//     SEQUENCE { INTEGER 0 or 1,
//                SEQUENCE { OID id-ecPublicKey, OID the curve },
//                OCTET STRING { ECPrivateKey },
//                [0] attributes OPTIONAL, [1] public key OPTIONAL }
//   ECPrivateKey (SEC1, "EC PRIVATE KEY"):
//     SEQUENCE { INTEGER 1, OCTET STRING the private value,
//                [0] { OID the curve } OPTIONAL,
//                [1] { BIT STRING the public point } OPTIONAL }
//
// Strict: definite lengths in their shortest form, nothing after the
// outermost SEQUENCE, every field where it belongs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signature/crypto.h"
#include "signature/signing.h"

namespace fwpack {

struct ec_private_key {
  std::uint8_t d[32];                      // the private value, big-endian
  std::uint8_t point[crypto::point_size];  // 0x04, x, y
  bool has_point;                          // the file holds the public point
};

// Decodes a PKCS#8 (form pkcs8) or SEC1 (form sec1) private key. Anything
// but a P-256 key is refused with its status: RSA, EdDSA, another curve
// (named in detail), another type; explicit curve parameters or a
// compressed point are unsupported_form; any flaw of the DER is malformed.
// The caller wipes *out.
key_status decode_ec_private_key(crypto::key_form form, const std::uint8_t* der,
                                 std::size_t size, ec_private_key* out,
                                 key_detail* detail);

// The name of a curve by its object identifier in dotted form
// ("1.3.132.0.34" is "secp384r1"), or null for one not listed.
const char* curve_name(const char* dotted_oid);

// The dotted form of an object identifier of DER content bytes; false when
// it is not a sound one or does not fit size bytes.
bool dotted_oid(const std::uint8_t* content, std::size_t n, char* text,
                std::size_t size);

// The DER ECDSA-Sig-Value of r || s (32 bytes each, big-endian), each
// INTEGER in its shortest form, as libcrypto writes it.
void encode_der_signature(const std::uint8_t (&rs)[crypto::rs_size],
                          signature* out);

}  // namespace fwpack
