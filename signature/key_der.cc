#include "signature/key_der.h"

#include <cstdio>
#include <cstring>

namespace fwpack {

namespace {

constexpr std::uint8_t tag_integer = 0x02;
constexpr std::uint8_t tag_bit_string = 0x03;
constexpr std::uint8_t tag_octet_string = 0x04;
constexpr std::uint8_t tag_null = 0x05;
constexpr std::uint8_t tag_oid = 0x06;
constexpr std::uint8_t tag_sequence = 0x30;
constexpr std::uint8_t tag_context_0 = 0xA0;   // [0], constructed
constexpr std::uint8_t tag_context_1 = 0xA1;   // [1], constructed
constexpr std::uint8_t tag_implicit_1 = 0x81;  // [1] IMPLICIT BIT STRING

// The content bytes of the object identifiers this file tells apart.
constexpr std::uint8_t oid_ec_public_key[] = {0x2A, 0x86, 0x48, 0xCE,
                                              0x3D, 0x02, 0x01};
constexpr std::uint8_t oid_prime256v1[] = {0x2A, 0x86, 0x48, 0xCE,
                                           0x3D, 0x03, 0x01, 0x07};
constexpr std::uint8_t oid_rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                    0x0D, 0x01, 0x01, 0x01};
constexpr std::uint8_t oid_rsa_pss[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                        0x0D, 0x01, 0x01, 0x0A};
constexpr std::uint8_t oid_ed25519[] = {0x2B, 0x65, 0x70};
constexpr std::uint8_t oid_ed448[] = {0x2B, 0x65, 0x71};

// The order n of P-256, big-endian: a private value lies in 1 to n - 1.
constexpr std::uint8_t p256_order[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
    0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// A span of DER being read.
struct der_span {
  const std::uint8_t* p;
  std::size_t n;
};

template <std::size_t N>
bool is(const der_span& content, const std::uint8_t (&oid)[N]) {
  return content.n == N && std::memcmp(content.p, oid, N) == 0;
}

// The tag at the front of *in, without taking it; 0 at the end.
std::uint8_t next_tag(const der_span& in) { return in.n > 0 ? in.p[0] : 0; }

// Takes one element of the given tag from the front of *in: its content
// into *content. False unless its length is definite and in its shortest
// form and fits.
bool take(der_span* in, std::uint8_t tag, der_span* content) {
  if (in->n < 2 || in->p[0] != tag) return false;
  std::size_t length = in->p[1], header = 2;
  if (length == 0x81) {
    if (in->n < 3 || in->p[2] < 0x80) return false;
    length = in->p[2];
    header = 3;
  } else if (length == 0x82) {
    if (in->n < 4 || in->p[2] == 0) return false;
    length = static_cast<std::size_t>(in->p[2]) << 8 | in->p[3];
    if (length < 0x100) return false;
    header = 4;
  } else if (length >= 0x80) {
    return false;  // indefinite, or longer than any key
  }
  if (length > in->n - header) return false;
  content->p = in->p + header;
  content->n = length;
  in->p += header + length;
  in->n -= header + length;
  return true;
}

// A small non-negative INTEGER in its shortest form.
bool take_small_integer(der_span* in, unsigned* value) {
  der_span content;
  if (!take(in, tag_integer, &content) || content.n != 1 ||
      content.p[0] >= 0x80)
    return false;
  *value = content.p[0];
  return true;
}

void set_detail(key_detail* detail, const char* text) {
  std::snprintf(detail->text, sizeof detail->text, "%s", text);
}

// The curve of the parameters: P-256, or the refusal.
key_status check_curve(der_span parameters, key_detail* detail) {
  der_span oid;
  std::uint8_t tag = next_tag(parameters);
  if (tag == tag_sequence) {
    set_detail(detail, "explicit curve parameters");
    return key_status::unsupported_form;
  }
  if (tag == tag_null || !take(&parameters, tag_oid, &oid) ||
      parameters.n != 0) {
    set_detail(detail, "no named curve");
    return key_status::malformed;
  }
  if (is(oid, oid_prime256v1)) return key_status::ok;
  char dotted[48];
  const char* name = nullptr;
  if (dotted_oid(oid.p, oid.n, dotted, sizeof dotted)) {
    name = curve_name(dotted);
    if (name == nullptr) name = dotted;
  }
  if (name != nullptr) set_detail(detail, name);
  return key_status::other_curve;
}

// The private value into the 32 bytes of d: at most 32 bytes (some
// writers drop leading zero bytes), in 1 to n - 1.
bool take_private_value(der_span value, std::uint8_t (&d)[32]) {
  if (value.n == 0 || value.n > 32) return false;
  std::memset(d, 0, sizeof d);
  std::memcpy(d + 32 - value.n, value.p, value.n);
  bool nonzero = false, below = false;
  for (std::size_t k = 0; k < 32; ++k) {
    nonzero = nonzero || d[k] != 0;
    if (!below && d[k] != p256_order[k]) {
      if (d[k] > p256_order[k]) return false;
      below = true;
    }
  }
  return nonzero && below;
}

// The ECPrivateKey inside either container. curve_known: the PKCS#8
// container named the curve already (not so for SEC1 alone, where the
// [0] parameters must name it).
key_status decode_ec_private(der_span in, bool curve_known, ec_private_key* out,
                             key_detail* detail) {
  der_span key;
  unsigned version = 0;
  if (!take(&in, tag_sequence, &key) || in.n != 0 ||
      !take_small_integer(&key, &version) || version != 1) {
    set_detail(detail, "not an ECPrivateKey");
    return key_status::malformed;
  }
  der_span value;
  if (!take(&key, tag_octet_string, &value)) {
    set_detail(detail, "not an ECPrivateKey");
    return key_status::malformed;
  }
  // The curve first: another curve's value has another length.
  if (next_tag(key) == tag_context_0) {
    der_span parameters;
    if (!take(&key, tag_context_0, &parameters)) {
      set_detail(detail, "no named curve");
      return key_status::malformed;
    }
    key_status curve = check_curve(parameters, detail);
    if (curve != key_status::ok) return curve;
    curve_known = true;
  }
  if (!curve_known) {
    set_detail(detail, "no named curve");
    return key_status::malformed;
  }
  if (!take_private_value(value, out->d)) {
    set_detail(detail, "its private value is not one of P-256");
    return key_status::malformed;
  }
  out->has_point = false;
  if (next_tag(key) == tag_context_1) {
    der_span wrapped, bits;
    if (!take(&key, tag_context_1, &wrapped) ||
        !take(&wrapped, tag_bit_string, &bits) || wrapped.n != 0 ||
        bits.n < 2 || bits.p[0] != 0) {
      set_detail(detail, "its public key is not a point");
      return key_status::malformed;
    }
    if (bits.n - 1 == 33 && (bits.p[1] == 0x02 || bits.p[1] == 0x03)) {
      set_detail(detail, "a compressed public point");
      return key_status::unsupported_form;
    }
    if (bits.n - 1 != crypto::point_size || bits.p[1] != 0x04) {
      set_detail(detail, "its public key is not a point");
      return key_status::malformed;
    }
    std::memcpy(out->point, bits.p + 1, crypto::point_size);
    out->has_point = true;
  }
  if (key.n != 0) {
    set_detail(detail, "bytes after its fields");
    return key_status::malformed;
  }
  return key_status::ok;
}

key_status decode_pkcs8(der_span in, ec_private_key* out, key_detail* detail) {
  der_span info, algorithm, oid, private_key;
  unsigned version = 0;
  if (!take(&in, tag_sequence, &info) || in.n != 0 ||
      !take_small_integer(&info, &version) || version > 1 ||
      !take(&info, tag_sequence, &algorithm) ||
      !take(&algorithm, tag_oid, &oid)) {
    set_detail(detail, "not a PrivateKeyInfo");
    return key_status::malformed;
  }
  if (is(oid, oid_rsa) || is(oid, oid_rsa_pss)) return key_status::rsa;
  if (is(oid, oid_ed25519) || is(oid, oid_ed448)) return key_status::ed25519;
  if (!is(oid, oid_ec_public_key)) {
    char dotted[48];
    if (dotted_oid(oid.p, oid.n, dotted, sizeof dotted))
      set_detail(detail, dotted);
    return key_status::other_type;
  }
  key_status curve = check_curve(algorithm, detail);
  if (curve != key_status::ok) return curve;
  if (!take(&info, tag_octet_string, &private_key)) {
    set_detail(detail, "not a PrivateKeyInfo");
    return key_status::malformed;
  }
  // Attributes, then (version 1) the public key: taken, not needed.
  der_span skipped;
  if (next_tag(info) == tag_context_0) take(&info, tag_context_0, &skipped);
  if (version == 1 && next_tag(info) == tag_implicit_1)
    take(&info, tag_implicit_1, &skipped);
  if (info.n != 0) {
    set_detail(detail, "bytes after its fields");
    return key_status::malformed;
  }
  return decode_ec_private(private_key, true, out, detail);
}

}  // namespace

key_status decode_ec_private_key(crypto::key_form form, const std::uint8_t* der,
                                 std::size_t size, ec_private_key* out,
                                 key_detail* detail) {
  der_span in = {der, size};
  if (form == crypto::key_form::pkcs8) return decode_pkcs8(in, out, detail);
  return decode_ec_private(in, false, out, detail);
}

const char* curve_name(const char* dotted_oid) {
  static const struct {
    const char* oid;
    const char* name;
  } curves[] = {
      {"1.2.840.10045.3.1.7", "prime256v1"},
      {"1.3.132.0.34", "secp384r1"},
      {"1.3.132.0.35", "secp521r1"},
      {"1.3.132.0.10", "secp256k1"},
      {"1.3.132.0.33", "secp224r1"},
      {"1.2.840.10045.3.1.1", "prime192v1"},
      {"1.3.36.3.3.2.8.1.1.7", "brainpoolP256r1"},
      {"1.3.36.3.3.2.8.1.1.11", "brainpoolP384r1"},
      {"1.3.36.3.3.2.8.1.1.13", "brainpoolP512r1"},
      {"1.2.156.10197.1.301", "SM2"},
  };
  for (const auto& c : curves)
    if (std::strcmp(c.oid, dotted_oid) == 0) return c.name;
  return nullptr;
}

bool dotted_oid(const std::uint8_t* content, std::size_t n, char* text,
                std::size_t size) {
  if (n == 0 || (content[n - 1] & 0x80) != 0 || size == 0) return false;
  std::size_t used = 0;
  unsigned long value = 0;
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    // A component's first byte is never 0x80: that would be a padding.
    if (value == 0 && content[i] == 0x80) return false;
    if (value > (~0ul >> 7)) return false;
    value = value << 7 | (content[i] & 0x7Fu);
    if ((content[i] & 0x80) != 0) continue;
    int written;
    if (first) {
      unsigned long top = value < 40 ? 0 : value < 80 ? 1 : 2;
      written = std::snprintf(text + used, size - used, "%lu.%lu", top,
                              value - 40 * top);
      first = false;
    } else {
      written = std::snprintf(text + used, size - used, ".%lu", value);
    }
    if (written < 0 || static_cast<std::size_t>(written) >= size - used)
      return false;
    used += static_cast<std::size_t>(written);
    value = 0;
  }
  return true;
}

void encode_der_signature(const std::uint8_t (&rs)[crypto::rs_size],
                          signature* out) {
  std::uint8_t* p = out->bytes;
  std::size_t at = 2;
  for (int half = 0; half < 2; ++half) {
    const std::uint8_t* v = rs + 32 * half;
    std::size_t skip = 0;
    while (skip < 31 && v[skip] == 0) ++skip;  // zero itself keeps a byte
    const bool pad = (v[skip] & 0x80) != 0;    // keep it positive
    const std::size_t length = 32 - skip + (pad ? 1 : 0);
    p[at++] = tag_integer;
    p[at++] = static_cast<std::uint8_t>(length);
    if (pad) p[at++] = 0;
    std::memcpy(p + at, v + skip, 32 - skip);
    at += 32 - skip;
  }
  p[0] = tag_sequence;
  p[1] = static_cast<std::uint8_t>(at - 2);
  out->size = at;
}

}  // namespace fwpack
