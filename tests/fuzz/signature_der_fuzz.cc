// Fuzzes the DER parsers of signatures: the device's parser of an
// ECDSA-Sig-Value (which fwpack-inspect uses too) and the decoder of the
// containers a private key comes in (the Windows build's). A signature the
// parser takes must be the one encoding of its numbers: written again, it
// is the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/fwpack_signature.h"
#include "signature/key_der.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::uint8_t rs[FWPACK_SIGNATURE_RS_SIZE];
  if (fwpack_signature_from_der(data, size, rs) == FWPACK_SIGNATURE_OK) {
    fwpack::signature again = {};
    fwpack::encode_der_signature(rs, &again);
    if (again.size != size || std::memcmp(again.bytes, data, size) != 0)
      std::abort();
  }
  for (fwpack::crypto::key_form form :
       {fwpack::crypto::key_form::pkcs8, fwpack::crypto::key_form::sec1}) {
    fwpack::ec_private_key key = {};
    fwpack::key_detail detail = {};
    fwpack::key_status status =
        fwpack::decode_ec_private_key(form, data, size, &key, &detail);
    // A detail is always a terminated text; a key taken has a value.
    if (std::memchr(detail.text, 0, sizeof detail.text) == nullptr)
      std::abort();
    if (status == fwpack::key_status::ok) {
      bool nonzero = false;
      for (std::uint8_t b : key.d) nonzero = nonzero || b != 0;
      if (!nonzero) std::abort();
    }
  }
  return 0;
}
