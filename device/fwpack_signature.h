/* fwpack_signature: the signature of an fwpack image, checked on the
   device.

   An image signed by `fwpack --sign-key=KEY.pem` travels with a detached
   signature file beside it (OUTPUT.sig): ECDSA over the NIST P-256 curve of
   the SHA-256 digest of every byte of the image file, header block
   included, DER-encoded as an ECDSA-Sig-Value:

     SEQUENCE { INTEGER r, INTEGER s }      (at most 72 bytes)

   the form `openssl dgst -sha256 -sign` writes and every crypto library
   reads. The image format itself is unchanged.

   What a bootloader needs beside its own ECDSA verification (a crypto
   library or the chip's accelerator) is here, freestanding C99 like the
   image checker: nothing beyond <stdint.h> and <stddef.h>, no heap, no
   recursion, about 410 bytes of stack (and the callbacks' own).

   - fwpack_sha256_*: SHA-256 (FIPS 180-4), streamed;
   - fwpack_signature_from_der: the strict DER parser, from the signature
     file's bytes to the 64-byte r || s (big-endian, 32 bytes each) that
     device crypto libraries and accelerators take;
   - fwpack_check_signature: hashes the image through the same read
     callback as fwpack_check_image and hands the digest and r || s to the
     bootloader's verify function. */
#ifndef FWPACK_SIGNATURE_H
#define FWPACK_SIGNATURE_H

#include <stddef.h>
#include <stdint.h>

#include "fwpack_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FWPACK_SHA256_SIZE 32u
#define FWPACK_SHA256_BLOCK_SIZE 64u
/* r || s: two 32-byte big-endian integers. */
#define FWPACK_SIGNATURE_RS_SIZE 64u
/* The longest DER signature of P-256: both integers 33 bytes. */
#define FWPACK_SIGNATURE_MAX_DER_SIZE 72u

/* ---- SHA-256 ---- */

typedef struct {
  uint32_t state[8];
  uint64_t length;                         /* bytes hashed so far */
  uint8_t block[FWPACK_SHA256_BLOCK_SIZE]; /* the partial block */
  uint32_t used;                           /* bytes in block */
} fwpack_sha256;

void fwpack_sha256_init(fwpack_sha256* h);
void fwpack_sha256_update(fwpack_sha256* h, const uint8_t* bytes, size_t n);
/* Writes the digest; h must be initialised again before another use. */
void fwpack_sha256_final(fwpack_sha256* h, uint8_t digest[FWPACK_SHA256_SIZE]);

/* ---- The signature ---- */

typedef enum {
  FWPACK_SIGNATURE_OK = 0,
  /* Not a DER ECDSA-Sig-Value of P-256: a wrong tag or length, trailing
     bytes, a length or integer not in its shortest form, a negative
     integer, or r or s outside 1 to n - 1 (n: the curve's order). */
  FWPACK_SIGNATURE_MALFORMED,
  /* The verify function did not confirm the signature for the image's
     digest: another key, or an image or signature changed. */
  FWPACK_SIGNATURE_BAD,
  FWPACK_SIGNATURE_READ_FAILED /* the read callback failed */
} fwpack_signature_result;

/* Parses a DER signature of der_size bytes into r || s. Accepts exactly the
   encoding a correct signer writes (distinguished encoding: shortest
   lengths and integers) and nothing else; on failure rs is untouched. */
fwpack_signature_result fwpack_signature_from_der(
    const uint8_t* der, size_t der_size, uint8_t rs[FWPACK_SIGNATURE_RS_SIZE]);

/* The bootloader's ECDSA P-256 verification: returns 1 when rs is a valid
   signature of digest under the key it trusts, anything else when not (an
   error code counts as not valid). */
typedef int (*fwpack_verify_fn)(void* context,
                                const uint8_t digest[FWPACK_SHA256_SIZE],
                                const uint8_t rs[FWPACK_SIGNATURE_RS_SIZE]);

/* Checks the signature der (der_size bytes) of the image of image_size
   bytes that read gives: parses the signature first (a malformed one fails
   without reading the image), hashes the whole image, then asks verify. */
fwpack_signature_result fwpack_check_signature(
    fwpack_read_fn read, void* read_context, uint32_t image_size,
    const uint8_t* der, size_t der_size, fwpack_verify_fn verify,
    void* verify_context);

/* The name of a result: "ok", "malformed", "bad", "read_failed". */
const char* fwpack_signature_result_name(fwpack_signature_result result);

#ifdef __cplusplus
}
#endif

#endif /* FWPACK_SIGNATURE_H */
