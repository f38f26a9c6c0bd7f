// The device side of signatures (device/fwpack_signature.h) on the host:
// its SHA-256 against the NIST test vectors and against the platform's
// (libcrypto, CNG) on packed images, its DER parser against a table of
// malformed signatures, and its check with a verify function that is the
// platform's ECDSA.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/fwpack_signature.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "signature/key_der.h"
#include "signature/signing.h"
#include "tests/e2e_support.h"
#include "tests/signing_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so n bytes give 2n characters.
// For example, byte 0xA5 becomes "a5", which matches how the expected digests are written.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Reads two hex digits for each output byte. A trailing odd digit is dropped, because the loop
// needs both characters of a pair. A pair that is not hex makes std::stoi throw.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// The device's digest of bytes fed in pieces of `piece` bytes.
std::string device_sha256(const std::string& bytes, std::size_t piece) {
  fwpack_sha256 h;
  fwpack_sha256_init(&h);
  // With an empty input the loop never runs, and the digest is that of no bytes. For example, 10
  // bytes in pieces of 3 are fed as 3, 3, 3 and then 1.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
    fwpack_sha256_update(
        &h, reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n);
  }
  std::uint8_t digest[FWPACK_SHA256_SIZE];
  fwpack_sha256_final(&h, digest);
  return hex(digest, sizeof digest);
}

// Digests the whole file through the signing library's stream digest. If the file cannot be
// opened, the failure is recorded and the empty string is returned, which no hex digest equals.
std::string host_sha256(const fs::path& file) {
  std::FILE* f = fwpack::open_file(file.string().c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return "";
  std::uint8_t digest[fwpack::digest_size];
  EXPECT_EQ(fwpack::digest_stream(f, digest), fwpack::sign_status::ok);
  fwpack::file_close(f);
  return hex(digest, sizeof digest);
}

TEST(DeviceSha256, NistVectors) {
  const struct {
    std::string message;
    const char* digest;
    const char* name;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "no bytes"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "one block"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "448 bits: the length spills into a second block"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklm"
       "nopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "896 bits"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "one million a"},
  };
  // Every vector is fed in each piece size. The 64-byte block edges therefore fall inside a piece
  // (63, 65), on a piece edge (64), or within a single call (1000, 1000000).
  for (const auto& v : vectors) {
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u, 1000000u}) {
      SCOPED_TRACE(std::string(v.name) + ", pieces of " +
                   std::to_string(piece));
      // A million one-byte calls would only repeat what the 64-byte and larger pieces already
      // check on the same message.
      if (piece < 64 && v.message.size() > 100000) continue;  // slow, same
      EXPECT_EQ(device_sha256(v.message, piece), v.digest);
    }
  }
}

TEST(DeviceSha256, IsTheHostsOnPackedImagesAndEveryShortLength) {
  scratch_dir dir;
  // Every length around the block and padding edges.
  for (std::size_t n = 0; n <= 130; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    // Pieces of 7 bytes never line up with 64-byte blocks. Lengths 0 to 130 thus cover 55 and 56,
    // where the padding stops fitting in the last block, as well as 64, 119, 120 and 128, all with
    // updates that straddle block edges.
    std::string bytes = sample_bytes(n, 5);
    write_file(dir / "bytes.bin", bytes);
    EXPECT_EQ(device_sha256(bytes, 7), host_sha256(dir / "bytes.bin"));
  }
  // Fixes SOURCE_DATE_EPOCH for the packing runs below; scoped_env holds it for the rest of the
  // test.
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  for (int protocol = 0; protocol <= 3; ++protocol) {
    SCOPED_TRACE("protocol " + std::to_string(protocol));
    // Each protocol packs a different input length (70000, 70013, 70026 and 70039 bytes), with a
    // 3001-byte safety input appended as the last argument.
    write_file(dir / "in.bin", sample_bytes(70000 + 13 * protocol, 2));
    write_file(dir / "safe.bin", sample_bytes(3001, 3));
    std::vector<std::string> args =
        mode4_args(std::to_string(protocol), "in.bin", "out.bin");
    args.push_back("safe.bin");
    run_result r = run_in_process(dir.path(), args);
    // ASSERT ends the test on a failed pack and prints the packer's output, since the images read
    // below may not exist.
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* image : {"out.bin", "BOARD_SAFETY.bin"}) {
      SCOPED_TRACE(image);
      // Both images of the run are hashed twice: in 1024-byte pieces by the device, and as a whole
      // file by the host.
      EXPECT_EQ(device_sha256(read_file(dir / image), 1024),
                host_sha256(dir / image));
    }
  }
}

// r = 1, s = 1; r and s of 32 bytes with their top bit set; n - 1.
const char* const n_minus_1 =
    "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
// order_n is n_minus_1 plus one. The table below accepts n_minus_1 but rejects this value as
// either r or s.
const char* const order_n =
    "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Builds a DER INTEGER with a one-byte short-form length, so it holds only for contents of at most
// 127 bytes. For example, integer("\x01") gives 02 01 01.
std::string integer(const std::string& content) {
  return std::string(1, '\x02') +
         std::string(1, static_cast<char>(content.size())) + content;
}

// Builds a DER SEQUENCE the same way. sequence(one + one) is 30 06 02 01 01 02 01 01, eight bytes,
// so its first seven are the "one byte short" row.
std::string sequence(const std::string& content) {
  return std::string(1, '\x30') +
         std::string(1, static_cast<char>(content.size())) + content;
}

TEST(DeviceSignatureDer, OnlyTheOneEncodingOfASignatureIsTaken) {
  const std::string one = integer(std::string(1, '\x01'));
  // n - 1 begins with 0xff, whose top bit would make the integer negative. DER therefore needs a
  // zero byte in front: 33 content bytes for a 32-byte magnitude.
  const std::string high = integer(unhex("00" + std::string(n_minus_1)));
  const std::string n = integer(unhex(std::string("00") + order_n));
  // 31 bytes whose first byte has its top bit clear: a minimal encoding that needs no leading
  // zero.
  const std::string r31 = integer(std::string(31, '\x11'));
  struct row {
    std::string der;
    bool ok;
    const char* reason;
  } rows[] = {
      {sequence(one + one), true, "r = 1, s = 1"},
      {sequence(high + high), true, "n - 1, with its leading zero"},
      {sequence(r31 + one), true, "a 31-byte r"},
      {"", false, "no bytes"},
      {"\x30", false, "a tag alone"},
      {sequence(one + one).substr(0, 7), false, "one byte short"},
      {sequence(one + one) + std::string(1, '\0'), false, "a byte after it"},
      {"\x31\x06" + one + one, false, "a SET, not a SEQUENCE"},
      {"\x30\x81\x06" + one + one, false, "a length in the long form"},
      {"\x30\x80" + one + one + std::string(2, '\0'), false,
       "an indefinite length"},
      {"\x30\x07" + one + one, false, "a length beyond the bytes"},
      {sequence(one), false, "r alone"},
      {sequence(one + one + one), false, "three integers"},
      {sequence("\x03\x01\x01" + one), false, "a BIT STRING for r"},
      {sequence(std::string("\x02\x00", 2) + one), false,
       "an integer of no bytes"},
      {sequence(integer(std::string(1, '\x80')) + one), false, "negative r"},
      {sequence(integer(std::string("\x00\x01", 2)) + one), false,
       "a zero byte r does not need"},
      {sequence(integer(std::string(1, '\0')) + one), false, "r = 0"},
      {sequence(one + integer(std::string(1, '\0'))), false, "s = 0"},
      {sequence(n + one), false, "r = n"},
      {sequence(one + n), false, "s = n"},
      {sequence(integer(std::string(33, '\x11')) + one), false,
       "33 bytes of magnitude"},
      {sequence(integer("\x00" + std::string(33, '\x91'))) + "", false,
       "34 bytes"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.reason);
    std::uint8_t rs[FWPACK_SIGNATURE_RS_SIZE];
    // Filling the output with 0xEE shows whether a failed parse wrote into rs; only the first byte
    // is checked.
    std::fill(std::begin(rs), std::end(rs), std::uint8_t{0xEE});
    fwpack_signature_result result = fwpack_signature_from_der(
        reinterpret_cast<const std::uint8_t*>(r.der.data()), r.der.size(), rs);
    EXPECT_EQ(result, r.ok ? FWPACK_SIGNATURE_OK : FWPACK_SIGNATURE_MALFORMED);
    if (!r.ok) {
      EXPECT_EQ(rs[0], 0xEE) << "untouched on failure";
      continue;
    }
    // The parse, written again, is the same bytes: one encoding only.
    fwpack::signature again = {};
    fwpack::encode_der_signature(rs, &again);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(again.bytes), again.size),
        r.der);
  }
}

// The image in memory, read through the checker's callback.
struct memory_image {
  // Points at the caller's string, which must outlive this struct.
  const std::string* bytes;
  // Counts every call, failed ones too, so a test can tell whether the checker read the image at
  // all.
  int reads;
  // When set, every read fails, whatever its range.
  bool fail;
};

// Returns 0 after copying n bytes from offset. Returns -1 when told to fail, or when the range
// runs past the end of the string.
int read_memory(void* context, std::uint32_t offset, std::uint8_t* out,
                std::uint32_t n) {
  auto* m = static_cast<memory_image*>(context);
  ++m->reads;
  if (m->fail || offset + n > m->bytes->size()) return -1;
  std::copy_n(m->bytes->data() + offset, n, out);
  return 0;
}

struct verifier {
  const fwpack::verify_key* key;
  int answer_override;  // 0: the platform's answer; else this value
  // Counts every call, including those whose answer is overridden.
  int calls;
};

// Copies the digest and the 64 bytes of rs into local arrays and asks the platform's
// verify_digest. It then returns the override if one is set, otherwise 1 for valid and 0 for
// invalid. The platform is asked even when its answer is overridden.
int verify_with_platform(void* context, const std::uint8_t* digest,
                         const std::uint8_t* rs) {
  auto* v = static_cast<verifier*>(context);
  ++v->calls;
  std::uint8_t d[fwpack::digest_size];
  std::uint8_t r[64];
  std::copy_n(digest, sizeof d, d);
  std::copy_n(rs, sizeof r, r);
  bool valid = fwpack::verify_digest(*v->key, d, r);
  if (v->answer_override != 0) return v->answer_override;
  return valid ? 1 : 0;
}

TEST(DeviceSignatureCheck, HashesTheImageAndAsksTheBootloader) {
  REQUIRE_KEYS();
  fwpack::signing_key_load load =
      fwpack::load_signing_key(key_path("a_pkcs8.pem").c_str());
  ASSERT_EQ(load.status, fwpack::key_status::ok);
  fwpack::verify_key_ptr pub = fwpack::public_half(*load.key);
  ASSERT_NE(pub, nullptr);
  scratch_dir work;
  const std::string image = sample_bytes(10000, 6);
  write_file(work / "image.bin", image);
  std::FILE* f = fwpack::open_file((work / "image.bin").string().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fwpack::signature sig = {};
  // Signs the file's bytes as a stream; sig receives the DER signature and its size.
  ASSERT_EQ(fwpack::sign_stream(*load.key, f, &sig), fwpack::sign_status::ok);
  fwpack::file_close(f);
  std::string flipped = image;
  // Flips the lowest bit of the last byte and keeps the length, so only the digest changes.
  flipped[9999] = static_cast<char>(flipped[9999] ^ 1);
  struct row {
    const std::string* bytes;
    std::size_t sig_size;
    bool read_fails;
    int answer_override;
    fwpack_signature_result expected;
    bool reads_image;
    const char* reason;
  } rows[] = {
      {&image, sig.size, false, 0, FWPACK_SIGNATURE_OK, true, "signed"},
      {&flipped, sig.size, false, 0, FWPACK_SIGNATURE_BAD, true,
       "a flipped bit in the image"},
      {&image, sig.size - 1, false, 0, FWPACK_SIGNATURE_MALFORMED, false,
       "a truncated signature: the image is not read"},
      {&image, sig.size, true, 0, FWPACK_SIGNATURE_READ_FAILED, true,
       "the read fails"},
      {&image, sig.size, false, -1, FWPACK_SIGNATURE_BAD, true,
       "the verify function reports an error"},
      {&image, sig.size, false, 2, FWPACK_SIGNATURE_BAD, true,
       "the verify function answers anything but 1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.reason);
    memory_image m = {r.bytes, 0, r.read_fails};
    // Fresh counters for each row, so reads and calls show what that row alone did.
    verifier v = {pub.get(), r.answer_override, 0};
    EXPECT_EQ(fwpack_check_signature(
                  read_memory, &m, static_cast<std::uint32_t>(r.bytes->size()),
                  sig.bytes, r.sig_size, verify_with_platform, &v),
              r.expected);
    // The truncated DER row expects no read at all: the signature is parsed before the image is
    // touched.
    EXPECT_EQ(m.reads > 0, r.reads_image);
    // The verify function is asked exactly when the checker reaches a verdict on the signature
    // itself. Both malformed DER and a failed read return before it, and any answer other than 1
    // counts as BAD.
    EXPECT_EQ(v.calls > 0, r.expected == FWPACK_SIGNATURE_OK ||
                               r.expected == FWPACK_SIGNATURE_BAD);
  }
}

}  // namespace
}  // namespace fwpack_test
