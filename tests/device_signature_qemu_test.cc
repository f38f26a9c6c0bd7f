// The device's signature check on a device: cross-compiled for Cortex-M4
// (Thumb-2, -Os) and run under QEMU on an emulated board over images the
// packer wrote and the library signed, and damaged ones. Its SHA-256 must
// give the test vectors and the host's digests, its DER parser the host's
// r || s, and each verdict must be the host library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/fwpack_signature.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "signature/signing.h"
#include "tests/device_support.h"
#include "tests/e2e_support.h"
#include "tests/signing_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

struct signed_case {
  std::string name, image, sig;
  std::string signed_digest;  // what the signature signs
};

// If the file can't be opened, the EXPECT has already failed and 32 zero bytes come back.
std::string digest_of(const fs::path& file) {
  std::FILE* f = fwpack::open_file(file.string().c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::uint8_t d[fwpack::digest_size] = {};
  if (f != nullptr) {
    EXPECT_EQ(fwpack::digest_stream(f, d), fwpack::sign_status::ok);
    fwpack::file_close(f);
  }
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// A failed open leaves sig zeroed, so the returned string is empty.
std::string sign(const fwpack::signing_key& key, const fs::path& file) {
  std::FILE* f = fwpack::open_file(file.string().c_str(), "rb");
  EXPECT_NE(f, nullptr);
  fwpack::signature sig = {};
  if (f != nullptr) {
    EXPECT_EQ(fwpack::sign_stream(key, f, &sig), fwpack::sign_status::ok);
    fwpack::file_close(f);
  }
  return std::string(reinterpret_cast<const char*>(sig.bytes), sig.size);
}

// The host library's verdict, as the device names it.
fwpack_signature_result host_verdict(const fwpack::verify_key& key,
                                     const fs::path& dir,
                                     const signed_case& c) {
  // verify_stream reads from a FILE*, so the case's image, damaged or not, is first written to a
  // scratch file and then verified against the case's own signature.
  write_file(dir / "verdict.bin", c.image);
  std::FILE* f =
      fwpack::open_file((dir / "verdict.bin").string().c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return FWPACK_SIGNATURE_READ_FAILED;
  fwpack::verify_status s = fwpack::verify_stream(
      key, f, reinterpret_cast<const std::uint8_t*>(c.sig.data()),
      c.sig.size());
  fwpack::file_close(f);
  switch (s) {
    case fwpack::verify_status::ok: return FWPACK_SIGNATURE_OK;
    case fwpack::verify_status::malformed: return FWPACK_SIGNATURE_MALFORMED;
    case fwpack::verify_status::bad: return FWPACK_SIGNATURE_BAD;
    // Any other status is reported as a failed read.
    default: return FWPACK_SIGNATURE_READ_FAILED;
  }
}

TEST(DeviceSignatureOnCortexM, VerdictsAndDigestsUnderQemuAreTheHosts) {
  REQUIRE_BOARD_TOOLS();
  REQUIRE_KEYS();
  fwpack::signing_key_load load =
      fwpack::load_signing_key(key_path("a_pkcs8.pem").c_str());
  ASSERT_EQ(load.status, fwpack::key_status::ok);
  fwpack::verify_key_ptr pub = fwpack::public_half(*load.key);
  ASSERT_NE(pub, nullptr);

  scratch_dir dir;
  std::vector<signed_case> cases;
  {
    // The fixed timestamp holds only while packing; its scope ends before the board run.
    scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
    for (int protocol = 0; protocol <= 3; ++protocol) {
      scratch_dir pack;
      // The main inputs are 3000, 3007, 3014 and 3021 bytes, one size per protocol.
      write_file(pack / "in.bin", sample_bytes(3000 + 7 * protocol, 9));
      write_file(pack / "safe.bin", sample_bytes(1013, 8));
      std::vector<std::string> args =
          mode4_args(std::to_string(protocol), "in.bin", "out.bin");
      args.push_back("safe.bin");
      run_result r = run_in_process(pack.path(), args);
      ASSERT_EQ(r.status, 0) << r.output;
      const std::string v = " v" + std::to_string(protocol);
      // Each image yields three cases in order: sound, one bit flipped in its middle byte, and a
      // signature missing its last byte. With two images per protocol, cases[0] is the sound main
      // image of protocol 0 and cases[3] its sound safety image.
      for (const char* image : {"out.bin", "BOARD_SAFETY.bin"}) {
        signed_case c = {std::string(image) + v, read_file(pack / image),
                         sign(*load.key, pack / image),
                         digest_of(pack / image)};
        cases.push_back(c);
        // The flipped image keeps the signed digest, so the digest the device computes no longer
        // matches it.
        signed_case flipped = c;
        flipped.name = std::string("flipped ") + image + v;
        char& byte = flipped.image[flipped.image.size() / 2];
        byte = static_cast<char>(byte ^ 0x10);
        cases.push_back(flipped);
        signed_case cut = c;
        cut.name = std::string("truncated signature of ") + image + v;
        cut.sig.pop_back();
        cases.push_back(cut);
      }
    }
  }
  // The main image's signature given for the safety image.
  signed_case swapped = cases[3];
  swapped.name = "another image's signature";
  swapped.sig = cases[0].sig;
  swapped.signed_digest = cases[0].signed_digest;
  cases.push_back(swapped);

  // Each case gets a 16 KiB slot starting at 0x00200000, with its signature 0x3F00 into the slot,
  // so the image must end before that offset.
  const std::uint32_t manifest_at = 0x00100000, first_image_at = 0x00200000,
                      slot = 0x4000, sig_offset = 0x3F00;
  std::string manifest = le32(static_cast<std::uint32_t>(cases.size()));
  // million.bin lands at 0x00300000, the address from which signature_main.c reads its million
  // 'a'.
  std::string loaders = qemu_loader("manifest.bin", manifest_at) +
                        qemu_loader("million.bin", 0x00300000);
  std::vector<std::string> names, expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const signed_case& c = cases[i];
    ASSERT_LT(c.image.size(), sig_offset);
    const std::uint32_t at =
        first_image_at + static_cast<std::uint32_t>(i) * slot;
    std::uint8_t rs[FWPACK_SIGNATURE_RS_SIZE] = {};
    fwpack_signature_from_der(
        reinterpret_cast<const std::uint8_t*>(c.sig.data()), c.sig.size(), rs);
    fwpack_signature_result verdict = host_verdict(*pub, dir.path(), c);
    names.push_back(c.name);
    expected.push_back(fwpack_signature_result_name(verdict));
    // Each entry is 29 words, as signature_main.c reads them: image address and size, signature
    // address and size, 8 words of digest, 16 of r || s, and the host verdict.
    manifest += le32(at) + le32(static_cast<std::uint32_t>(c.image.size())) +
                le32(at + sig_offset) +
                le32(static_cast<std::uint32_t>(c.sig.size())) +
                c.signed_digest +
                std::string(reinterpret_cast<const char*>(rs), sizeof rs) +
                le32(static_cast<std::uint32_t>(verdict));
    const std::string image_file = "image" + std::to_string(i) + ".bin";
    const std::string sig_file = "image" + std::to_string(i) + ".sig";
    write_file(dir / image_file, c.image);
    write_file(dir / sig_file, c.sig);
    loaders +=
        qemu_loader(image_file, at) + qemu_loader(sig_file, at + sig_offset);
  }
  write_file(dir / "manifest.bin", manifest);
  write_file(dir / "million.bin", std::string(1000000, 'a'));

  const std::string source = FWPACK_SOURCE_DIR;
  // Built with the cross compiler directly, freestanding and with no C library, from the two board
  // sources and the device signature code alone; warnings are errors.
  const std::string build =
      "cd '" + dir.path().string() +
      "' && arm-none-eabi-gcc -std=c99 -mcpu=cortex-m4 -mthumb -Os "
      "-ffreestanding -nostdlib -Wall -Wextra -Werror -I'" +
      source + "' -T '" + source + "/tests/device/board.ld' '" + source +
      "/tests/device/signature_main.c' '" + source +
      "/tests/device/board_runtime.c' '" + source +
      "/device/fwpack_signature.c' -o signature.elf";
  ASSERT_EQ(std::system(build.c_str()), 0);
  const std::string out =
      run_on_board(dir.path(), "signature.elf", loaders, 120);
  // The three SHA-256 vectors: "abc", the two-block message and one million 'a'.
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(out.find("nist " + std::to_string(n) + ": ok\n"),
              std::string::npos)
        << out;
  // Each "image N" line must name the host's verdict for case N.
  expect_board_verdicts(out, names, expected);
  // The set holds every verdict but a failed read.
  for (const char* verdict : {"ok", "bad", "malformed"})
    EXPECT_NE(std::find(expected.begin(), expected.end(), verdict),
              expected.end())
        << verdict;
  // The speed, for BENCHMARKS.md: a tick is 40 instructions.
  std::printf("%s", out.substr(out.find("sha256 ")).c_str());
}

}  // namespace
}  // namespace fwpack_test
