/* fwpack_signature: SHA-256, the DER signature parser and the signature
   check of an image, for a bootloader (see fwpack_signature.h).
   Freestanding C99. */
#include "fwpack_signature.h"

/* ---- SHA-256 (FIPS 180-4) ---- */

/* The first 32 bits of the fractional parts of the cube roots of the first
   64 primes. */
static const uint32_t sha256_k[64] = {
    0x428A2F98u, 0x71374491u, 0xB5C0FBCFu, 0xE9B5DBA5u, 0x3956C25Bu,
    0x59F111F1u, 0x923F82A4u, 0xAB1C5ED5u, 0xD807AA98u, 0x12835B01u,
    0x243185BEu, 0x550C7DC3u, 0x72BE5D74u, 0x80DEB1FEu, 0x9BDC06A7u,
    0xC19BF174u, 0xE49B69C1u, 0xEFBE4786u, 0x0FC19DC6u, 0x240CA1CCu,
    0x2DE92C6Fu, 0x4A7484AAu, 0x5CB0A9DCu, 0x76F988DAu, 0x983E5152u,
    0xA831C66Du, 0xB00327C8u, 0xBF597FC7u, 0xC6E00BF3u, 0xD5A79147u,
    0x06CA6351u, 0x14292967u, 0x27B70A85u, 0x2E1B2138u, 0x4D2C6DFCu,
    0x53380D13u, 0x650A7354u, 0x766A0ABBu, 0x81C2C92Eu, 0x92722C85u,
    0xA2BFE8A1u, 0xA81A664Bu, 0xC24B8B70u, 0xC76C51A3u, 0xD192E819u,
    0xD6990624u, 0xF40E3585u, 0x106AA070u, 0x19A4C116u, 0x1E376C08u,
    0x2748774Cu, 0x34B0BCB5u, 0x391C0CB3u, 0x4ED8AA4Au, 0x5B9CCA4Fu,
    0x682E6FF3u, 0x748F82EEu, 0x78A5636Fu, 0x84C87814u, 0x8CC70208u,
    0x90BEFFFAu, 0xA4506CEBu, 0xBEF9A3F7u, 0xC67178F2u};

static uint32_t rotr(uint32_t x, unsigned n) {
  return (x >> n) | (x << (32u - n));
}

static uint32_t get_be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 |
         (uint32_t)p[3];
}

static void put_be32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

/* One 64-byte block into the state. The message schedule is kept as a ring
   of 16 words, not 64: a quarter of the stack. */
static void sha256_compress(uint32_t state[8], const uint8_t* block) {
  uint32_t w[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  unsigned i;
  for (i = 0; i < 64u; ++i) {
    uint32_t t1, t2;
    if (i < 16u) {
      w[i] = get_be32(block + 4u * i);
    } else {
      uint32_t w15 = w[(i - 15u) & 15u], w2 = w[(i - 2u) & 15u];
      uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
      uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
      w[i & 15u] += s0 + w[(i - 7u) & 15u] + s1;
    }
    t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
         sha256_k[i] + w[i & 15u];
    t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) +
         ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void fwpack_sha256_init(fwpack_sha256* h) {
  /* The first 32 bits of the fractional parts of the square roots of the
     first 8 primes. */
  h->state[0] = 0x6A09E667u;
  h->state[1] = 0xBB67AE85u;
  h->state[2] = 0x3C6EF372u;
  h->state[3] = 0xA54FF53Au;
  h->state[4] = 0x510E527Fu;
  h->state[5] = 0x9B05688Cu;
  h->state[6] = 0x1F83D9ABu;
  h->state[7] = 0x5BE0CD19u;
  h->length = 0;
  h->used = 0;
}

void fwpack_sha256_update(fwpack_sha256* h, const uint8_t* bytes, size_t n) {
  h->length += (uint64_t)n;
  while (n > 0) {
    if (h->used == 0 && n >= FWPACK_SHA256_BLOCK_SIZE) {
      /* Whole blocks straight from the caller's bytes. */
      sha256_compress(h->state, bytes);
      bytes += FWPACK_SHA256_BLOCK_SIZE;
      n -= FWPACK_SHA256_BLOCK_SIZE;
      continue;
    }
    h->block[h->used++] = *bytes++;
    --n;
    if (h->used == FWPACK_SHA256_BLOCK_SIZE) {
      sha256_compress(h->state, h->block);
      h->used = 0;
    }
  }
}

void fwpack_sha256_final(fwpack_sha256* h, uint8_t digest[FWPACK_SHA256_SIZE]) {
  /* The message, a 1 bit, zeros, and its length in bits as 64 bits
     big-endian, to a multiple of 64 bytes. */
  uint64_t bits = h->length * 8u;
  unsigned i;
  h->block[h->used++] = 0x80u;
  if (h->used > FWPACK_SHA256_BLOCK_SIZE - 8u) {
    while (h->used < FWPACK_SHA256_BLOCK_SIZE) h->block[h->used++] = 0;
    sha256_compress(h->state, h->block);
    h->used = 0;
  }
  while (h->used < FWPACK_SHA256_BLOCK_SIZE - 8u) h->block[h->used++] = 0;
  put_be32(h->block + 56, (uint32_t)(bits >> 32));
  put_be32(h->block + 60, (uint32_t)bits);
  sha256_compress(h->state, h->block);
  for (i = 0; i < 8u; ++i) put_be32(digest + 4u * i, h->state[i]);
}

/* ---- The DER signature ---- */

/* The order n of the P-256 group, big-endian: r and s lie in 1 to n - 1. */
static const uint8_t p256_order[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
    0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

#define DER_SEQUENCE 0x30u
#define DER_INTEGER 0x02u

/* Reads one INTEGER at der[*at] (end: the end of its SEQUENCE) into the
   32-byte big-endian out. Returns 0 unless it is a positive integer in
   its shortest encoding, of at most 32 bytes of magnitude, in 1 to n - 1. */
static int read_integer(const uint8_t* der, size_t end, size_t* at,
                        uint8_t out[32]) {
  size_t i = *at, length, k;
  int nonzero = 0, below = 0;
  if (end - i < 2u || der[i] != DER_INTEGER) return 0;
  length = der[i + 1u];
  i += 2u;
  /* A length of 128 or more would need the long form, which no integer of
     33 bytes or less takes. */
  if (length == 0u || length > 33u || length > end - i) return 0;
  if (der[i] & 0x80u) return 0; /* negative */
  if (length > 1u && der[i] == 0u && !(der[i + 1u] & 0x80u))
    return 0; /* a zero byte that is not needed */
  if (length == 33u) {
    /* Only the one leading zero of a 32-byte magnitude with its top bit
       set. */
    if (der[i] != 0u) return 0;
    ++i;
    --length;
  }
  for (k = 0; k < 32u - length; ++k) out[k] = 0;
  for (k = 0; k < length; ++k) out[32u - length + k] = der[i + k];
  /* 1 <= value < n, compared byte by byte from the top. */
  for (k = 0; k < 32u; ++k) {
    if (out[k] != 0u) nonzero = 1;
    if (!below && out[k] != p256_order[k]) {
      if (out[k] > p256_order[k]) return 0;
      below = 1;
    }
  }
  if (!nonzero || !below) return 0;
  *at = i + length;
  return 1;
}

fwpack_signature_result fwpack_signature_from_der(
    const uint8_t* der, size_t der_size, uint8_t rs[FWPACK_SIGNATURE_RS_SIZE]) {
  uint8_t parsed[FWPACK_SIGNATURE_RS_SIZE];
  size_t at = 2u, end, k;
  if (der == 0 || der_size < 2u || der_size > FWPACK_SIGNATURE_MAX_DER_SIZE)
    return FWPACK_SIGNATURE_MALFORMED;
  /* The content is at most 70 bytes: its length always takes the short
     form, and the SEQUENCE spans the whole signature, nothing after it. */
  if (der[0] != DER_SEQUENCE || der[1] >= 0x80u ||
      (size_t)der[1] != der_size - 2u)
    return FWPACK_SIGNATURE_MALFORMED;
  end = der_size;
  if (!read_integer(der, end, &at, parsed) ||
      !read_integer(der, end, &at, parsed + 32) || at != end)
    return FWPACK_SIGNATURE_MALFORMED;
  for (k = 0; k < FWPACK_SIGNATURE_RS_SIZE; ++k) rs[k] = parsed[k];
  return FWPACK_SIGNATURE_OK;
}

/* ---- The check of a signed image ---- */

fwpack_signature_result fwpack_check_signature(
    fwpack_read_fn read, void* read_context, uint32_t image_size,
    const uint8_t* der, size_t der_size, fwpack_verify_fn verify,
    void* verify_context) {
  fwpack_sha256 h;
  uint8_t digest[FWPACK_SHA256_SIZE];
  uint8_t rs[FWPACK_SIGNATURE_RS_SIZE];
  uint32_t at, n;
  if (fwpack_signature_from_der(der, der_size, rs) != FWPACK_SIGNATURE_OK)
    return FWPACK_SIGNATURE_MALFORMED;
  /* The image is read a block at a time straight into the hash's own
     block: no buffer of its own, no copy. */
  fwpack_sha256_init(&h);
  for (at = 0; at < image_size; at += n) {
    n = image_size - at < FWPACK_SHA256_BLOCK_SIZE ? image_size - at
                                                   : FWPACK_SHA256_BLOCK_SIZE;
    if (read(read_context, at, h.block, n) != 0)
      return FWPACK_SIGNATURE_READ_FAILED;
    h.length += n;
    if (n == FWPACK_SHA256_BLOCK_SIZE)
      sha256_compress(h.state, h.block);
    else
      h.used = n; /* the last, partial block: final() pads it */
  }
  fwpack_sha256_final(&h, digest);
  return verify(verify_context, digest, rs) == 1 ? FWPACK_SIGNATURE_OK
                                                 : FWPACK_SIGNATURE_BAD;
}

#ifndef FWPACK_RESULT_NAMES
#define FWPACK_RESULT_NAMES 1
#endif

#if FWPACK_RESULT_NAMES
const char* fwpack_signature_result_name(fwpack_signature_result result) {
  switch (result) {
    case FWPACK_SIGNATURE_OK: return "ok";
    case FWPACK_SIGNATURE_MALFORMED: return "malformed";
    case FWPACK_SIGNATURE_BAD: return "bad";
    case FWPACK_SIGNATURE_READ_FAILED: return "read_failed";
  }
  return "unknown";
}
#endif
