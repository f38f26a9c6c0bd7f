/* Runs the device's signature check on an emulated Cortex-M4 and reports
   through semihosting: the SHA-256 test vectors, each image the test
   loaded into memory, and the speed of the SHA-256.

   The manifest at MANIFEST_ADDRESS lists the images: a count, then for each
   its address and size, its signature's address and size, the digest the
   signature signs and the signature's r || s (both from the host), and the
   result the host expects. The verify function stands in for the
   bootloader's ECDSA: it confirms a signature when the digest and r || s
   it is handed are the signed ones, which is what ECDSA decides for a
   signature that is sound.

   Lines: "nist N: ok|mismatch", "image N: NAME", "sha256 B bytes in T
   ticks", "check B bytes in T ticks", "mismatches M". */
#include <stdint.h>

#include "board_runtime.h"
#include "device/fwpack_signature.h"

#define MANIFEST_ADDRESS 0x00100000u
/* One million 'a', for the long test vector and the speed. */
#define MILLION_ADDRESS 0x00300000u
#define MILLION 1000000u

static int same(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i;
  for (i = 0; i < n; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

static int read_memory(void* context, uint32_t offset, uint8_t* out,
                       uint32_t n) {
  const uint8_t* base = (const uint8_t*)context;
  uint32_t i;
  for (i = 0; i < n; ++i) out[i] = base[offset + i];
  return 0;
}

struct signed_digest {
  const uint8_t* digest;
  const uint8_t* rs;
};

static int verify_signed(void* context, const uint8_t* digest,
                         const uint8_t* rs) {
  const struct signed_digest* s = (const struct signed_digest*)context;
  return same(digest, s->digest, FWPACK_SHA256_SIZE) &&
         same(rs, s->rs, FWPACK_SIGNATURE_RS_SIZE);
}

static int accept_any(void* context, const uint8_t* digest,
                      const uint8_t* rs) {
  (void)context;
  (void)digest;
  (void)rs;
  return 1;
}

static const uint8_t abc_digest[32] = {
    0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
    0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
    0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
static const uint8_t two_block_digest[32] = {
    0x24, 0x8d, 0x6a, 0x61, 0xd2, 0x06, 0x38, 0xb8, 0xe5, 0xc0, 0x26,
    0x93, 0x0c, 0x3e, 0x60, 0x39, 0xa3, 0x3c, 0xe4, 0x59, 0x64, 0xff,
    0x21, 0x67, 0xf6, 0xec, 0xed, 0xd4, 0x19, 0xdb, 0x06, 0xc1};
static const uint8_t million_digest[32] = {
    0xcd, 0xc7, 0x6e, 0x5c, 0x99, 0x14, 0xfb, 0x92, 0x81, 0xa1, 0xc7,
    0xe2, 0x84, 0xd7, 0x3e, 0x67, 0xf1, 0x80, 0x9a, 0x48, 0xa4, 0x97,
    0x20, 0x0e, 0x04, 0x6d, 0x39, 0xcc, 0xc7, 0x11, 0x2c, 0xd0};

static uint32_t check_vector(uint32_t number, const uint8_t* message,
                             uint32_t n, const uint8_t* expected) {
  fwpack_sha256 h;
  uint8_t digest[FWPACK_SHA256_SIZE];
  int ok;
  fwpack_sha256_init(&h);
  fwpack_sha256_update(&h, message, n);
  fwpack_sha256_final(&h, digest);
  ok = same(digest, expected, FWPACK_SHA256_SIZE);
  print("nist ");
  print_number(number);
  print(ok ? ": ok\n" : ": mismatch\n");
  return ok ? 0u : 1u;
}

uint32_t board_main(void) {
  static const char two_blocks[] =
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  /* r = 1, s = 1: parsed, then any verify function's to judge. */
  static const uint8_t any_signature[8] = {0x30, 0x06, 0x02, 0x01,
                                           0x01, 0x02, 0x01, 0x01};
  const uint32_t* manifest = (const uint32_t*)MANIFEST_ADDRESS;
  uint32_t count = manifest[0], i, mismatches = 0, spent;
  fwpack_sha256 h;
  uint8_t digest[FWPACK_SHA256_SIZE];

  mismatches += check_vector(1, (const uint8_t*)"abc", 3, abc_digest);
  mismatches += check_vector(2, (const uint8_t*)two_blocks,
                             sizeof two_blocks - 1, two_block_digest);
  mismatches += check_vector(3, (const uint8_t*)MILLION_ADDRESS, MILLION,
                             million_digest);

  for (i = 0; i < count; ++i) {
    /* address, size, signature address, signature size, then the digest
       (8 words), r || s (16 words) and the expected result. */
    const uint32_t* entry = manifest + 1 + 29 * i;
    struct signed_digest s;
    fwpack_signature_result r;
    s.digest = (const uint8_t*)(entry + 4);
    s.rs = (const uint8_t*)(entry + 12);
    r = fwpack_check_signature(read_memory, (void*)(uintptr_t)entry[0],
                               entry[1], (const uint8_t*)(uintptr_t)entry[2],
                               entry[3], verify_signed, &s);
    print("image ");
    print_number(i);
    print(": ");
    print(fwpack_signature_result_name(r));
    print("\n");
    if ((uint32_t)r != entry[28]) ++mismatches;
  }

  /* The speed: the digest of memory, then the check through the read
     callback, each over the million bytes. */
  start_ticks();
  fwpack_sha256_init(&h);
  fwpack_sha256_update(&h, (const uint8_t*)MILLION_ADDRESS, MILLION);
  fwpack_sha256_final(&h, digest);
  spent = stop_ticks();
  print("sha256 ");
  print_number(MILLION);
  print(" bytes in ");
  print_number(spent);
  print(" ticks\n");
  start_ticks();
  if (fwpack_check_signature(read_memory, (void*)MILLION_ADDRESS, MILLION,
                             any_signature, sizeof any_signature, accept_any,
                             0) != FWPACK_SIGNATURE_OK)
    ++mismatches;
  spent = stop_ticks();
  print("check ");
  print_number(MILLION);
  print(" bytes in ");
  print_number(spent);
  print(" ticks\n");
  return mismatches;
}
