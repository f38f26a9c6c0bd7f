// The signing library against the openssl command line: keys made by
// openssl in every form (tests/signature/make_keys.sh, a CTest fixture run
// on the build host, so that the Windows build under Wine reads the same
// files), openssl's signatures verified here, and this library's
// signatures verified by openssl afterwards (check_signatures.sh reads the
// manifest the oracle test writes).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "device/fwpack_signature.h"
#include "platform/cancel.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "signature/key_der.h"
#include "signature/signing.h"
#include "tests/signing_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

using fwpack::key_status;

std::string base64(const std::string& bytes) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    if (out.size() % 65 == 64) out += '\n';
  }
  return out;
}

std::string pem(const std::string& label, const std::string& der) {
  std::string body = base64(der);
  if (!body.empty() && body.back() != '\n') body += '\n';
  return "-----BEGIN " + label + "-----\n" + body + "-----END " + label +
         "-----\n";
}

// Signs a file with the library; fails the test when it cannot.
fwpack::signature sign_file(const fwpack::signing_key& key,
                            const std::string& path) {
  fwpack::signature sig = {};
  std::FILE* f = fwpack::open_file(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return sig;
  EXPECT_EQ(fwpack::sign_stream(key, f, &sig), fwpack::sign_status::ok);
  fwpack::file_close(f);
  return sig;
}

fwpack::verify_status verify_file(const fwpack::verify_key& key,
                                  const std::string& path,
                                  const std::string& sig) {
  std::FILE* f = fwpack::open_file(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return fwpack::verify_status::read_failed;
  fwpack::verify_status status = fwpack::verify_stream(
      key, f, reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size());
  fwpack::file_close(f);
  return status;
}

std::string bytes_of(const fwpack::signature& sig) {
  return std::string(reinterpret_cast<const char*>(sig.bytes), sig.size);
}

fwpack::signing_key_ptr load_private(const std::string& name) {
  fwpack::signing_key_load load =
      fwpack::load_signing_key(key_path(name).c_str());
  EXPECT_EQ(load.status, key_status::ok) << name << ": " << load.detail.text;
  return std::move(load.key);
}

fwpack::verify_key_ptr load_public(const std::string& name) {
  fwpack::verify_key_load load =
      fwpack::load_verify_key(key_path(name).c_str(), false);
  EXPECT_EQ(load.status, key_status::ok) << name << ": " << load.detail.text;
  return std::move(load.key);
}

// ---- Keys ----

struct key_case {
  const char* file;
  key_status expected;          // on Linux (libcrypto)
  key_status expected_windows;  // on Windows (CNG)
  const char* detail;           // a part of the detail, or ""
  const char* reason;
};

// A load of a case's key file (signing_key_load or verify_key_load): the
// status this platform gives, a key only when it is ok, and the detail
// that names what is refused.
template <typename key_load>
void expect_load(const key_case& c, const key_load& load) {
  key_status expected = on_windows() ? c.expected_windows : c.expected;
  EXPECT_EQ(load.status, expected) << load.detail.text;
  EXPECT_EQ(load.key != nullptr, expected == key_status::ok);
  if (load.status == expected && expected != key_status::ok) {
    EXPECT_NE(std::string(load.detail.text).find(c.detail), std::string::npos)
        << load.detail.text;
  }
}

TEST(SignatureKeys, EachPrivateKeyFormIsTakenOrRefusedWithItsReason) {
  REQUIRE_KEYS();
  const key_status ok = key_status::ok;
  const key_status unsupported = key_status::unsupported_form;
  const key_case cases[] = {
      {"a_sec1.pem", ok, ok, "", "SEC1, as openssl ec writes it"},
      {"a_sec1_params.pem", ok, ok, "",
       "SEC1 after an EC PARAMETERS block, as openssl ecparam -genkey writes"},
      {"a_pkcs8.pem", ok, ok, "", "PKCS#8"},
      {"b_pkcs8.pem", ok, ok, "", "PKCS#8 from openssl genpkey"},
      {"encrypted_pkcs8.pem", key_status::encrypted, key_status::encrypted, "",
       "an encrypted PKCS#8 key"},
      {"encrypted_sec1.pem", key_status::encrypted, key_status::encrypted, "",
       "an encrypted SEC1 key (Proc-Type header)"},
      {"rsa_pkcs8.pem", key_status::rsa, key_status::rsa, "", "RSA, PKCS#8"},
      {"rsa_traditional.pem", key_status::rsa, key_status::rsa, "",
       "RSA, the traditional form"},
      {"p384_pkcs8.pem", key_status::other_curve, key_status::other_curve,
       "secp384r1", "P-384, PKCS#8"},
      {"p384_sec1.pem", key_status::other_curve, key_status::other_curve,
       "secp384r1", "P-384, SEC1"},
      {"secp256k1_pkcs8.pem", key_status::other_curve, key_status::other_curve,
       "secp256k1", "the other 256-bit curve"},
      {"ed25519_pkcs8.pem", key_status::ed25519, key_status::ed25519, "",
       "Ed25519: CNG has none"},
      {"x25519_pkcs8.pem", key_status::other_type, key_status::other_type, "",
       "X25519 is no signing key"},
      {"certificate.pem", key_status::not_a_key, key_status::not_a_key,
       "certificate", "a certificate"},
      {"a_pub.pem", key_status::public_key, key_status::public_key, "",
       "the public key"},
      {"data_large", key_status::not_a_key, key_status::not_a_key, "",
       "random bytes"},
      {"data_empty", key_status::not_a_key, key_status::not_a_key, "",
       "an empty file"},
      {"no_public_sec1.pem", ok, unsupported, "no public key",
       "without its public key: CNG cannot make it"},
      {"compressed_sec1.pem", ok, unsupported, "compressed",
       "a compressed public point: CNG takes x and y"},
      {"explicit_sec1.pem", ok, unsupported, "explicit",
       "explicit curve parameters"},
      {"mixed_sec1.pem", key_status::malformed, key_status::malformed,
       "its public key is not its private key's",
       "a private key beside another key's public key"},
      {"no_such_key.pem", key_status::missing, key_status::missing, "",
       "no file"},
      {"made", key_status::unreadable, key_status::unreadable, "", "a folder"},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.reason);
    expect_load(c, fwpack::load_signing_key(key_path(c.file).c_str()));
  }
}

TEST(SignatureKeys, EachPublicKeyFormIsTakenOrRefusedWithItsReason) {
  REQUIRE_KEYS();
  const key_status ok = key_status::ok;
  const key_case cases[] = {
      {"a_pub.pem", ok, ok, "", "SubjectPublicKeyInfo"},
      {"b_pub.pem", ok, ok, "", "another key"},
      {"rsa_pub.pem", key_status::rsa, key_status::rsa, "", "RSA"},
      {"p384_pub.pem", key_status::other_curve, key_status::other_curve,
       "secp384r1", "P-384"},
      {"ed25519_pub.pem", key_status::ed25519, key_status::ed25519, "",
       "Ed25519"},
      {"compressed_pub.pem", ok, key_status::unsupported_form, "compressed",
       "a compressed point"},
      {"a_sec1.pem", key_status::private_key, key_status::private_key, "",
       "a private key where a public key is asked for"},
      {"encrypted_pkcs8.pem", key_status::encrypted, key_status::encrypted, "",
       "encrypted"},
      {"certificate.pem", key_status::not_a_key, key_status::not_a_key,
       "certificate", "a certificate"},
      {"no_such_key.pem", key_status::missing, key_status::missing, "",
       "no file"},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.reason);
    expect_load(c, fwpack::load_verify_key(key_path(c.file).c_str(), false));
  }
}

TEST(SignatureKeys, ThePublicKeyIsDerivedAsOpensslWritesIt) {
  REQUIRE_KEYS();
  const std::string expected = read_file(key_path("a_pub.der"));
  for (const char* form : {"a_sec1.pem", "a_sec1_params.pem", "a_pkcs8.pem"}) {
    SCOPED_TRACE(form);
    fwpack::signing_key_ptr key = load_private(form);
    ASSERT_NE(key, nullptr);
    fwpack::verify_key_ptr pub = fwpack::public_half(*key);
    ASSERT_NE(pub, nullptr);
    std::uint8_t der[fwpack::public_key_der_size];
    ASSERT_TRUE(fwpack::public_key_der(*pub, der));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(der), sizeof der),
              expected);
    // And from the private key file where a public key is taken.
    fwpack::verify_key_load load =
        fwpack::load_verify_key(key_path(form).c_str(), true);
    ASSERT_EQ(load.status, key_status::ok);
    ASSERT_TRUE(fwpack::public_key_der(*load.key, der));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(der), sizeof der),
              expected);
  }
  fwpack::verify_key_ptr pub = load_public("a_pub.pem");
  ASSERT_NE(pub, nullptr);
  std::uint8_t der[fwpack::public_key_der_size];
  ASSERT_TRUE(fwpack::public_key_der(*pub, der));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(der), sizeof der),
            expected);
}

// Damaged key files, made here from openssl's: each is refused.
TEST(SignatureKeys, DamagedKeyFilesAreRefused) {
  REQUIRE_KEYS();
  const std::string a = read_file(key_path("a_sec1.der"));
  const std::string b = read_file(key_path("b_sec1.der"));
  // SEC1 of P-256 with its curve and point: d at 7, the point at 56.
  ASSERT_EQ(a.size(), 121u);
  ASSERT_EQ(b.size(), 121u);
  std::string swapped = a;
  swapped.replace(56, 65, b.substr(56, 65));
  std::string zero = a;
  zero.replace(7, 32, std::string(32, '\0'));
  std::string order = a;
  const unsigned char n[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84,
                               0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
  order.replace(7, 32, std::string(reinterpret_cast<const char*>(n), 32));
  std::string long_length = a;  // 0x30 0x77 written as 0x30 0x81 0x77
  long_length.replace(1, 1, "\x81\x77", 2);
  const std::string good = pem("EC PRIVATE KEY", a);
  std::string bad_char = good;
  bad_char[40] = '*';
  std::string no_end = good.substr(0, good.find("-----END"));
  std::string other_end = good;
  other_end.replace(other_end.find("-----END EC"), 11, "-----END RS");
  std::string header = good;
  header.insert(header.find('\n') + 1, "Comment: a key\n\n");
  std::string no_dashes = good;
  no_dashes.replace(0, good.find('\n'), "-----BEGIN EC PRIVATE KEY");
  std::string crlf;
  for (char c : good)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string long_text(70 * 1024, '#');
  long_text += "\n" + good;
  struct damaged {
    std::string text;
    key_status expected;
    const char* reason;
  } cases[] = {
      {pem("EC PRIVATE KEY", a.substr(0, a.size() - 1)), key_status::malformed,
       "the DER cut short by a byte"},
      {pem("EC PRIVATE KEY", a + std::string(1, '\0')), key_status::malformed,
       "a byte after the DER"},
      {pem("EC PRIVATE KEY", swapped), key_status::malformed,
       "the public key of another key"},
      {pem("EC PRIVATE KEY", zero), key_status::malformed,
       "a private value of zero"},
      {pem("EC PRIVATE KEY", order), key_status::malformed,
       "a private value of n"},
      {pem("EC PRIVATE KEY", long_length),
       on_windows() ? key_status::malformed : key_status::ok,
       "a length not in its shortest form: libcrypto reads BER lengths, the "
       "Windows build's decoder DER alone"},
      {pem("EC PRIVATE KEY", ""), key_status::malformed, "no body"},
      {pem("PRIVATE KEY", a), key_status::malformed,
       "SEC1 under the PKCS#8 label"},
      {bad_char, key_status::malformed, "a character that is not base64"},
      {no_end, key_status::malformed, "no END line"},
      {other_end, key_status::malformed, "an END line of another label"},
      {header, key_status::malformed, "a header line that is no encryption"},
      {no_dashes, key_status::malformed, "a BEGIN line without its dashes"},
      {"a private key, honest\n", key_status::not_a_key, "plain text"},
      {long_text, key_status::not_a_key, "longer than any key file"},
      {"text before it\r\n" + good, key_status::ok,
       "text before the block, as openssl allows"},
      {crlf, key_status::ok, "every line ended by CR LF, as on Windows"},
  };
  scratch_dir dir;
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.reason);
    write_file(dir / "key.pem", c.text);
    fwpack::signing_key_load load =
        fwpack::load_signing_key((dir / "key.pem").string().c_str());
    EXPECT_EQ(load.status, c.expected) << load.detail.text;
    EXPECT_EQ(load.key != nullptr, c.expected == key_status::ok);
  }
}

// The decoder of private key containers the Windows build uses, on every
// build: the numbers it finds are the ones in openssl's SEC1 file, and
// every other key is refused as CNG would need it refused.
TEST(SignatureKeys, TheContainerDecoderFindsOpensslsNumbers) {
  REQUIRE_KEYS();
  const std::string a = read_file(key_path("a_sec1.der"));
  ASSERT_EQ(a.size(), 121u);
  using fwpack::crypto::key_form;
  const struct {
    const char* file;
    key_form form;
    key_status expected;
    bool has_point;
    const char* detail;
    const char* reason;
  } cases[] = {
      {"a_sec1.der", key_form::sec1, key_status::ok, true, "", "SEC1"},
      {"a_pkcs8.der", key_form::pkcs8, key_status::ok, true, "", "PKCS#8"},
      {"no_public_sec1.der", key_form::sec1, key_status::ok, false, "",
       "SEC1 without its public key"},
      {"compressed_sec1.der", key_form::sec1, key_status::unsupported_form,
       false, "compressed", "a compressed point"},
      {"explicit_sec1.der", key_form::sec1, key_status::unsupported_form, false,
       "explicit", "explicit curve parameters"},
      {"p384_sec1.der", key_form::sec1, key_status::other_curve, false,
       "secp384r1", "P-384, SEC1"},
      {"p384_pkcs8.der", key_form::pkcs8, key_status::other_curve, false,
       "secp384r1", "P-384, PKCS#8"},
      {"secp256k1_pkcs8.der", key_form::pkcs8, key_status::other_curve, false,
       "secp256k1", "secp256k1"},
      {"rsa_pkcs8.der", key_form::pkcs8, key_status::rsa, false, "", "RSA"},
      {"ed25519_pkcs8.der", key_form::pkcs8, key_status::ed25519, false, "",
       "Ed25519"},
      {"x25519_pkcs8.der", key_form::pkcs8, key_status::other_type, false,
       "1.3.101.110", "X25519"},
      {"a_sec1.der", key_form::pkcs8, key_status::malformed, false, "",
       "SEC1 read as PKCS#8"},
      {"a_pkcs8.der", key_form::sec1, key_status::malformed, false, "",
       "PKCS#8 read as SEC1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.reason);
    const std::string der = read_file(key_path(c.file));
    fwpack::ec_private_key key = {};
    fwpack::key_detail detail = {};
    EXPECT_EQ(fwpack::decode_ec_private_key(
                  c.form, reinterpret_cast<const std::uint8_t*>(der.data()),
                  der.size(), &key, &detail),
              c.expected)
        << detail.text;
    EXPECT_NE(std::string(detail.text).find(c.detail), std::string::npos)
        << detail.text;
    if (c.expected != key_status::ok) continue;
    EXPECT_EQ(key.has_point, c.has_point);
    // SEC1 of P-256 with its curve and point: d at 7, the point at 56.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.d), 32),
              a.substr(7, 32));
    if (c.has_point) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.point), 65),
                a.substr(56, 65));
    }
  }
}

TEST(SignatureKeys, AKeyOthersCanReadIsNoted) {
  REQUIRE_KEYS();
  fwpack::signing_key_load own =
      fwpack::load_signing_key(key_path("a_sec1.pem").c_str());
  ASSERT_EQ(own.status, key_status::ok);
  EXPECT_FALSE(own.readable_by_others) << "mode 600";
  fwpack::signing_key_load shared =
      fwpack::load_signing_key(key_path("a_sec1_shared.pem").c_str());
  ASSERT_EQ(shared.status, key_status::ok);
  EXPECT_TRUE(shared.readable_by_others)
      << "mode 644 (under Wine: an entry that lets Everyone read it)";
}

TEST(SignatureKeys, AKeyTheUserCannotReadIsUnreadable) {
  REQUIRE_KEYS();
#ifdef _WIN32
  GTEST_SKIP() << "Wine runs as root here, whom no permission binds";
#else
  // A child that drops to nobody, for whom the key's mode 600 binds.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(2);
    fwpack::signing_key_load load =
        fwpack::load_signing_key(key_path("a_sec1.pem").c_str());
    _exit(load.status == key_status::unreadable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not unreadable, 2: no setuid";
#endif
}

// ---- Signatures, against openssl ----

TEST(SignatureOracle, OpensslSignaturesVerify) {
  REQUIRE_KEYS();
  fwpack::verify_key_ptr a = load_public("a_pub.pem");
  fwpack::verify_key_ptr b = load_public("b_pub.pem");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (const char* data : {"data_empty", "data_one", "data_large"}) {
    SCOPED_TRACE(data);
    std::string sig = read_file(key_path(std::string(data) + ".sig"));
    EXPECT_EQ(verify_file(*a, key_path(data), sig), fwpack::verify_status::ok);
    EXPECT_EQ(verify_file(*b, key_path(data), sig), fwpack::verify_status::bad);
    // The DER as this library writes it is openssl's, byte for byte.
    std::uint8_t rs[64];
    ASSERT_EQ(
        fwpack_signature_from_der(
            reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size(), rs),
        FWPACK_SIGNATURE_OK);
    fwpack::signature again = {};
    fwpack::encode_der_signature(rs, &again);
    EXPECT_EQ(bytes_of(again), sig);
  }
}

// Signs openssl's files with every form of key a; check_signatures.sh then
// verifies each with openssl. FWPACK_SIGNATURE_MADE names the folder the
// signatures and their manifest go to (the CTest test that runs before
// the check); without it they go to a temporary folder.
TEST(SignatureOracle, SignsWhatOpensslVerifies) {
  REQUIRE_KEYS();
  const char* made_env = std::getenv("FWPACK_SIGNATURE_MADE");
  scratch_dir temp;
  const std::string made =
      made_env != nullptr ? std::string(made_env) : temp.path().string();
  fwpack::verify_key_ptr a = load_public("a_pub.pem");
  ASSERT_NE(a, nullptr);
  std::string manifest;
  for (const char* form : {"a_sec1.pem", "a_sec1_params.pem", "a_pkcs8.pem"}) {
    fwpack::signing_key_ptr key = load_private(form);
    ASSERT_NE(key, nullptr);
    for (const char* data : {"data_empty", "data_one", "data_large"}) {
      SCOPED_TRACE(std::string(form) + " " + data);
      fwpack::signature sig = sign_file(*key, key_path(data));
      ASSERT_GT(sig.size, 8u);
      EXPECT_LE(sig.size, fwpack::signature_max_size);
      EXPECT_EQ(verify_file(*a, key_path(data), bytes_of(sig)),
                fwpack::verify_status::ok);
      std::string name = std::string(form) + "_" + data + ".sig";
      write_file(made + "/" + name, bytes_of(sig));
      manifest += std::string("a_pub.pem ") + data + " made/" + name + "\n";
    }
  }
  write_file(made + "/manifest.txt", manifest);
}

TEST(SignatureOracle, EveryChangeIsRefused) {
  REQUIRE_KEYS();
  fwpack::signing_key_ptr key = load_private("a_pkcs8.pem");
  fwpack::verify_key_ptr a = load_public("a_pub.pem");
  fwpack::verify_key_ptr b = load_public("b_pub.pem");
  ASSERT_NE(key, nullptr);
  scratch_dir dir;
  const std::string file = (dir / "image.bin").string();
  const std::string bytes = sample_bytes(5000, 4);
  write_file(file, bytes);
  const std::string sig = bytes_of(sign_file(*key, file));
  ASSERT_EQ(verify_file(*a, file, sig), fwpack::verify_status::ok);
  EXPECT_EQ(verify_file(*b, file, sig), fwpack::verify_status::bad)
      << "another key";

  // A flipped bit anywhere in the file.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{1023},
                         std::size_t{2500}, bytes.size() - 1}) {
    for (int bit : {0, 7}) {
      SCOPED_TRACE("file byte " + std::to_string(at) + " bit " +
                   std::to_string(bit));
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      write_file(file, changed);
      EXPECT_EQ(verify_file(*a, file, sig), fwpack::verify_status::bad);
    }
  }
  write_file(file, bytes + "x");
  EXPECT_EQ(verify_file(*a, file, sig), fwpack::verify_status::bad)
      << "a byte appended";
  write_file(file, bytes.substr(0, bytes.size() - 1));
  EXPECT_EQ(verify_file(*a, file, sig), fwpack::verify_status::bad)
      << "the last byte cut";
  write_file(file, bytes);

  // A flipped bit in every byte of the signature: never ok.
  for (std::size_t at = 0; at < sig.size(); ++at) {
    for (int bit : {0, 7}) {
      SCOPED_TRACE("signature byte " + std::to_string(at) + " bit " +
                   std::to_string(bit));
      std::string changed = sig;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      fwpack::verify_status s = verify_file(*a, file, changed);
      EXPECT_TRUE(s == fwpack::verify_status::bad ||
                  s == fwpack::verify_status::malformed);
    }
  }
  // Every truncation is malformed, and so is anything after it.
  for (std::size_t n = 0; n < sig.size(); ++n) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    EXPECT_EQ(verify_file(*a, file, sig.substr(0, n)),
              fwpack::verify_status::malformed);
  }
  EXPECT_EQ(verify_file(*a, file, sig + std::string(1, '\0')),
            fwpack::verify_status::malformed);
}

TEST(SignatureOracle, TheWholeStreamIsSignedWhereverItStands) {
  REQUIRE_KEYS();
  fwpack::signing_key_ptr key = load_private("a_sec1.pem");
  fwpack::verify_key_ptr a = load_public("a_pub.pem");
  ASSERT_NE(key, nullptr);
  std::FILE* f = fwpack::open_file(key_path("data_large").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwpack::file_seek(f, 1000, SEEK_SET), 0);
  fwpack::signature sig = {};
  ASSERT_EQ(fwpack::sign_stream(*key, f, &sig), fwpack::sign_status::ok);
  fwpack::file_close(f);
  std::string theirs = read_file(key_path("data_large.sig"));
  EXPECT_EQ(verify_file(*a, key_path("data_large"), bytes_of(sig)),
            fwpack::verify_status::ok);
  EXPECT_EQ(verify_file(*a, key_path("data_large"), theirs),
            fwpack::verify_status::ok);
}

// ---- Signature files ----

TEST(SignatureFiles, ReadWholeOrRefused) {
  scratch_dir dir;
  write_file(dir / "ok.sig", std::string(72, 'x'));
  write_file(dir / "long.sig", std::string(73, 'x'));
  fs::create_directory(dir / "folder.sig");
  struct row {
    const char* name;
    fwpack::signature_file_status expected;
  } rows[] = {{"ok.sig", fwpack::signature_file_status::ok},
              {"long.sig", fwpack::signature_file_status::too_large},
              {"folder.sig", fwpack::signature_file_status::unreadable},
              {"none.sig", fwpack::signature_file_status::missing}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fwpack::signature sig = {};
    EXPECT_EQ(
        fwpack::read_signature_file((dir / r.name).string().c_str(), &sig),
        r.expected);
    if (r.expected == fwpack::signature_file_status::ok) {
      EXPECT_EQ(sig.size, 72u);
    }
  }
}

// ---- Faults ----

// Runs scenario with the nth file call of `kind` failing (or, with cancel,
// the run cancelled just before it) for n = 1, 2, ... until a run no
// longer reaches the nth call; then, with no fault, after().
template <typename Scenario, typename After>
void for_each_fault(fwpack::io_call kind, bool cancel, Scenario&& scenario,
                    After&& after) {
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(kind)) + " #" +
                 std::to_string(nth) + (cancel ? " cancelled" : " failed"));
    if (cancel)
      fwpack::inject_interrupt(kind, nth);
    else
      fwpack::inject_io_fault(kind, nth);
    scenario();
    const bool reached = fwpack::io_call_count(kind) >= nth;
    fwpack::inject_io_fault(kind, 0);
    fwpack::set_run_interrupted(false);
    after();
    if (!reached) break;
  }
}

// Every file call of loading a key, signing and verifying is made to fail
// in turn, and cancelled before in turn: each ends in its failure or in
// the right result, never in a wrong one.
TEST(SignatureFaults, EveryFileCallFailsInTurn) {
  REQUIRE_KEYS();
  const std::string key_file = key_path("a_sec1.pem");
  const std::string data = key_path("data_large");
  const std::string good = read_file(key_path("data_large.sig"));
  std::string bad = good;
  bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 1);
  fwpack::verify_key_ptr a = load_public("a_pub.pem");
  ASSERT_NE(a, nullptr);
  auto verify = [&](const std::string& sig) {
    std::FILE* f = fwpack::open_file(data.c_str(), "rb");
    if (f == nullptr) return fwpack::verify_status::read_failed;
    fwpack::verify_status status = fwpack::verify_stream(
        *a, f, reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size());
    fwpack::file_close(f);
    return status;
  };
  auto nothing = [] {};
  using fwpack::io_call;
  for (io_call kind :
       {io_call::open, io_call::read, io_call::seek, io_call::stat}) {
    for (bool cancel : {false, true}) {
      fwpack::signature sig = {};
      for_each_fault(
          kind, cancel,
          [&] {
            sig.size = 0;
            fwpack::signing_key_load load =
                fwpack::load_signing_key(key_file.c_str());
            if (load.status != key_status::ok) {
              EXPECT_EQ(load.status, key_status::unreadable);
              return;
            }
            std::FILE* f = fwpack::open_file(data.c_str(), "rb");
            if (f == nullptr) return;
            fwpack::sign_status s = fwpack::sign_stream(*load.key, f, &sig);
            fwpack::file_close(f);
            EXPECT_TRUE(s == fwpack::sign_status::ok ||
                        s == fwpack::sign_status::read_failed ||
                        s == fwpack::sign_status::interrupted);
            if (s != fwpack::sign_status::ok) sig.size = 0;
          },
          [&] {
            // A signature given out is one that verifies.
            if (sig.size > 0) {
              EXPECT_EQ(verify(bytes_of(sig)), fwpack::verify_status::ok);
            }
          });
      for_each_fault(
          kind, cancel,
          [&] {
            fwpack::verify_status v = verify(good);
            EXPECT_NE(v, fwpack::verify_status::bad);
            EXPECT_NE(v, fwpack::verify_status::malformed);
          },
          nothing);
      for_each_fault(
          kind, cancel,
          [&] { EXPECT_NE(verify(bad), fwpack::verify_status::ok); }, nothing);
    }
  }
}

}  // namespace
}  // namespace fwpack_test
