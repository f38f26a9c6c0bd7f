// Signed images end to end, with the openssl command line as the judge:
// fwpack --sign-key signs what openssl verifies, and prints and writes
// exactly what the unsigned run does; fwpack-inspect --verify-signature
// verifies what openssl signs and reports every damage; every key that
// cannot be used is refused before anything is written; signatures are
// published as images are. The keys are the fixture's (make_keys.sh); the
// Windows build runs these under Wine and hands its signatures to openssl
// afterwards.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/signing_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

using json = nlohmann::json;

const char fixed_epoch[] = "1709323507";
const std::string main_data = sample_bytes(5000, 81);
const std::string safety_data = sample_bytes(2100, 82);

// A standard run with a safety input, and whatever options go before it.
std::vector<std::string> signed_args(const std::vector<std::string>& options,
                                     const std::string& protocol = "2",
                                     const run_values& v = {}) {
  std::vector<std::string> args = options;
  for (const std::string& a : mode4_args(protocol, "in.bin", "out.bin", v))
    args.push_back(a);
  args.push_back("safe.bin");
  return args;
}

void lay_out_inputs(const fs::path& dir) {
  write_file(dir / "in.bin", main_data);
  write_file(dir / "safe.bin", safety_data);
}

std::string sign_key_option(const std::string& key_name) {
  return "--sign-key=" + key_path(key_name);
}

TEST(SignedImages, VerifyWithOpensslAndTheRunIsOtherwiseUnchanged) {
  REQUIRE_KEYS();
  scoped_env stamp("SOURCE_DATE_EPOCH", fixed_epoch);
  for (const char* key : {"a_sec1.pem", "a_sec1_params.pem", "a_pkcs8.pem"}) {
    for (const char* protocol : {"0", "1", "2", "3"}) {
      SCOPED_TRACE(std::string(key) + ", protocol version " + protocol);
      scratch_dir plain, dir;
      lay_out_inputs(plain.path());
      lay_out_inputs(dir.path());
      run_result unsigned_run =
          spawn_fwpack(plain.path(), signed_args({}, protocol));
      run_result r = spawn_fwpack(
          dir.path(), signed_args({sign_key_option(key)}, protocol));
      ASSERT_EQ(r.status, 0) << r.output << r.errors;
      // The same lines, the same image bytes: only the signatures are new.
      EXPECT_EQ(r.output, unsigned_run.output);
      EXPECT_EQ(fwpack_lines(r.errors), unsigned_run.errors);
      EXPECT_EQ(list_dir(dir.path()),
                (std::vector<std::string>{
                    "BOARD_SAFETY.bin", "BOARD_SAFETY.bin.sig", "in.bin",
                    "out.bin", "out.bin.sig", "safe.bin"}));
      EXPECT_TRUE(read_file(dir / "out.bin") == read_file(plain / "out.bin"));
      EXPECT_TRUE(read_file(dir / "BOARD_SAFETY.bin") ==
                  read_file(plain / "BOARD_SAFETY.bin"));
      for (const char* image : {"out.bin", "BOARD_SAFETY.bin"}) {
        const fs::path sig = dir / (std::string(image) + ".sig");
        EXPECT_GE(fs::file_size(sig), 8u);
        EXPECT_LE(fs::file_size(sig), 72u);
        expect_openssl_verifies("a_pub.pem", dir / image, sig);
      }
      // The one command a release pipeline needs; the private key gives
      // its public half.
      for (const char* check_key : {"a_pub.pem", key}) {
        run_result inspected =
            spawn_tool("fwpack-inspect", dir.path(),
                       {"-q", "--verify-signature=" + key_path(check_key),
                        "out.bin", "BOARD_SAFETY.bin"});
        EXPECT_EQ(inspected.status, 0) << inspected.output << inspected.errors;
        EXPECT_EQ(inspected.output, "out.bin: ok\nBOARD_SAFETY.bin: ok\n");
      }
    }
  }
}

TEST(SignedImages, TheKeyNeverAppearsInAnyOutput) {
  REQUIRE_KEYS();
  const std::string key_text = read_file(key_path("a_pkcs8.pem"));
  // Each line of the PEM body, the secret's base64.
  std::vector<std::string> body;
  std::size_t at = key_text.find('\n') + 1;
  while (at < key_text.size()) {
    std::size_t end = key_text.find('\n', at);
    std::string line = key_text.substr(at, end - at);
    if (line.rfind("-----", 0) != 0 && line.size() > 8) body.push_back(line);
    at = end == std::string::npos ? key_text.size() : end + 1;
  }
  ASSERT_FALSE(body.empty());
  scratch_dir dir;
  lay_out_inputs(dir.path());
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{
           {sign_key_option("a_pkcs8.pem")},
           {"--strict", sign_key_option("a_pkcs8.pem")}}) {
    run_result r = spawn_fwpack(dir.path(), signed_args(options));
    run_result inspected =
        spawn_tool("fwpack-inspect", dir.path(),
                   {"--verify-signature", key_path("a_pkcs8.pem"), "out.bin"});
    for (const std::string& line : body) {
      for (const std::string& printed :
           {r.output, r.errors, inspected.output, inspected.errors}) {
        EXPECT_EQ(printed.find(line), std::string::npos) << printed;
      }
    }
  }
}

TEST(SignedImages, WhatOpensslSignsFwpackInspectVerifies) {
  REQUIRE_KEYS();
  // openssl's signatures of the fixture's files: the signature check alone
  // (the files are no images).
  for (const char* data : {"data_empty", "data_one", "data_large"}) {
    SCOPED_TRACE(data);
    for (const auto& [pub, found] :
         {std::pair<std::string, std::string>{"a_pub.pem", "ok"},
          {"a_sec1.pem", "ok"},
          {"b_pub.pem", "bad"}}) {
      scratch_dir dir;
      run_result r = spawn_tool(
          "fwpack-inspect", dir.path(),
          {"--json", "--verify-signature", key_path(pub), "--signature",
           key_path(std::string(data) + ".sig"), key_path(data)});
      json checks = json::parse(r.output).at("images").at(0).at("checks");
      ASSERT_FALSE(checks.empty());
      const json& last = checks.back();
      EXPECT_EQ(last.at("name"), "signature");
      EXPECT_EQ(last.at("found"), found) << pub;
      EXPECT_EQ(last.at("passed"), found == "ok");
    }
  }
  if (!openssl_runs_here()) return;
  // An image fwpack packed, signed by openssl.
  scratch_dir dir;
  lay_out_inputs(dir.path());
  ASSERT_EQ(spawn_fwpack(dir.path(), signed_args({})).status, 0);
  ASSERT_TRUE(openssl_sign(key_path("b_pkcs8.pem"), dir / "out.bin",
                           dir / "out.bin.sig"));
  run_result r = spawn_tool(
      "fwpack-inspect", dir.path(),
      {"-q", "--verify-signature=" + key_path("b_pub.pem"), "out.bin"});
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, "out.bin: ok\n");
}

// fwpack-inspect's verdict on damaged pairs, with openssl's beside it.
TEST(SignedImages, EveryDamageIsReported) {
  REQUIRE_KEYS();
  scratch_dir made;
  lay_out_inputs(made.path());
  ASSERT_EQ(
      spawn_fwpack(made.path(), signed_args({sign_key_option("a_sec1.pem")}))
          .status,
      0);
  const std::string image = read_file(made / "out.bin");
  const std::string sig = read_file(made / "out.bin.sig");
  auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  struct damage {
    std::string reason;
    std::string image;
    std::optional<std::string> sig;  // none: no signature file
    std::string pub;
    std::string found;
    bool other_checks_fail;  // the image's own checks find it too
  };
  std::vector<damage> cases = {
      {"the image as it was signed", image, sig, "a_pub.pem", "ok", false},
      {"another key", image, sig, "b_pub.pem", "bad", false},
      {"no signature", image, std::nullopt, "a_pub.pem", "missing", false},
      {"the first byte of the firmware", flipped(image, 0), sig, "a_pub.pem",
       "bad", true},
      {"a byte of the chip name, which no checksum covers",
       flipped(image, image.size() - 1024 + 9), sig, "a_pub.pem", "bad", false},
      {"the last byte of the header's fill", flipped(image, image.size() - 1),
       sig, "a_pub.pem", "bad", true},
      {"a byte more at the end", image + "x", sig, "a_pub.pem", "bad", true},
      {"an empty signature file", image, std::string(), "a_pub.pem", "bad",
       false},
      {"a byte behind the signature", image, sig + std::string(1, '\0'),
       "a_pub.pem", "bad", false},
      {"a file longer than any signature", image, std::string(200, '0'),
       "a_pub.pem", "bad", false},
  };
  for (std::size_t at = 0; at < sig.size(); ++at)
    cases.push_back({"signature byte " + std::to_string(at) + " flipped", image,
                     flipped(sig, at), "a_pub.pem", "bad", false});
  for (std::size_t n = 1; n < sig.size(); ++n)
    cases.push_back({"the signature cut to " + std::to_string(n) + " bytes",
                     image, sig.substr(0, n), "a_pub.pem", "bad", false});
  for (const damage& c : cases) {
    SCOPED_TRACE(c.reason);
    scratch_dir dir;
    write_file(dir / "out.bin", c.image);
    if (c.sig) write_file(dir / "out.bin.sig", *c.sig);
    run_result r = spawn_tool(
        "fwpack-inspect", dir.path(),
        {"--json", "--verify-signature=" + key_path(c.pub), "out.bin"});
    EXPECT_EQ(r.status, c.found == "ok" ? 0 : 1) << r.errors;
    json checks = json::parse(r.output).at("images").at(0).at("checks");
    int failed = 0;
    for (const json& check : checks) {
      if (check.at("passed") == true) continue;
      ++failed;
    }
    const json& last = checks.back();
    EXPECT_EQ(last.at("name"), "signature");
    EXPECT_EQ(last.at("found"), c.found) << last.at("detail");
    EXPECT_EQ(failed - (c.found == "ok" ? 0 : 1) > 0, c.other_checks_fail);
    // openssl agrees on every pair there is, but for files longer than any
    // signature: its command line reads at most 72 bytes of a signature
    // file, and takes a 72-byte signature with more behind it as the
    // signature alone. fwpack-inspect, like the device's parser, takes the
    // file whole.
    if (c.sig && c.sig->size() <= 72 && openssl_runs_here()) {
      EXPECT_EQ(openssl_accepts(key_path(c.pub), dir / "out.bin",
                                dir / "out.bin.sig"),
                c.found == "ok");
    }
    // The quiet line names the check and what it found.
    run_result q =
        spawn_tool("fwpack-inspect", dir.path(),
                   {"-q", "--verify-signature", key_path(c.pub), "out.bin"});
    if (c.found == "ok") {
      EXPECT_EQ(q.output, "out.bin: ok\n");
    } else {
      EXPECT_NE(q.output.find("signature: "), std::string::npos) << q.output;
    }
  }
}

TEST(SignedImages, ASignatureOrKeyThatCannotBeUsedIsStatusTwo) {
  REQUIRE_KEYS();
  scratch_dir dir;
  lay_out_inputs(dir.path());
  ASSERT_EQ(
      spawn_fwpack(dir.path(), signed_args({sign_key_option("a_sec1.pem")}))
          .status,
      0);
  fs::create_directory(dir / "folder.sig");
  struct usage_case {
    const char* reason;
    std::vector<std::string> args;
    std::string found;
    std::string why;  // a part of the line on standard error
  } cases[] = {
      {"a signature file that is a folder",
       {"--verify-signature=" + key_path("a_pub.pem"), "--signature",
        "folder.sig", "out.bin"},
       "unreadable",
       "folder.sig cannot be read"},
      {"no key file",
       {"--verify-signature=" + key_path("none.pem"), "out.bin"},
       "key_error",
       "none.pem: does not exist"},
      {"an encrypted key",
       {"--verify-signature=" + key_path("encrypted_pkcs8.pem"), "out.bin"},
       "key_error",
       "is encrypted"},
      {"an RSA key",
       {"--verify-signature=" + key_path("rsa_pub.pem"), "out.bin"},
       "key_error",
       "is an RSA key"},
      {"a key of another curve",
       {"--verify-signature=" + key_path("p384_pub.pem"), "out.bin"},
       "key_error",
       "another curve"},
      {"a certificate",
       {"--verify-signature=" + key_path("certificate.pem"), "out.bin"},
       "key_error",
       "holds no PEM key"},
  };
  for (const usage_case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    run_result r = spawn_tool("fwpack-inspect", dir.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find(c.why), std::string::npos) << r.errors;
    const json checks = json::parse(r.output).at("images").at(0).at("checks");
    ASSERT_FALSE(checks.empty()) << r.output;
    const json& last = checks.back();
    EXPECT_EQ(last.at("name"), "signature");
    EXPECT_EQ(last.at("found"), c.found);
    EXPECT_EQ(last.at("passed"), false);
  }
  // The options and what they need.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"--signature", "x.sig", "out.bin"},
           {"--verify-signature", key_path("a_pub.pem"), "--signature",
            "out.bin.sig", "out.bin", "BOARD_SAFETY.bin"},
           {"--verify-signature", key_path("a_pub.pem"), "--diff", "out.bin",
            "BOARD_SAFETY.bin"},
           {"--verify-signature"},
           {"--verify-signature=", "out.bin"}}) {
    run_result r = spawn_tool("fwpack-inspect", dir.path(), args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find("fwpack-inspect --help lists the options"),
              std::string::npos)
        << r.errors;
  }
}

// A key that cannot sign refuses the run before anything is written: its
// line on standard output, why on standard error, and every file as it
// was, the last good images and signatures too.
TEST(SignedImages, EveryUnusableKeyIsRefusedBeforeAnythingIsWritten) {
  REQUIRE_KEYS();
  struct key_case {
    std::string key;  // a fixture's name, or a file the case makes
    std::string reason;
    bool refused_on_linux;  // false: libcrypto takes what CNG cannot
  } cases[] = {
      {"none.pem", "does not exist", true},
      {"encrypted_pkcs8.pem", "is encrypted", true},
      {"encrypted_sec1.pem", "is encrypted", true},
      {"rsa_pkcs8.pem", "is an RSA key", true},
      {"rsa_traditional.pem", "is an RSA key", true},
      {"p384_pkcs8.pem", "another curve", true},
      {"p384_sec1.pem", "another curve", true},
      {"secp256k1_pkcs8.pem", "another curve", true},
      {"ed25519_pkcs8.pem", "is an EdDSA key", true},
      {"x25519_pkcs8.pem", "is not an EC key", true},
      {"certificate.pem", "holds no PEM key", true},
      {"a_pub.pem", "is a public key", true},
      {"@empty.pem", "holds no PEM key", true},
      {"@text.pem", "holds no PEM key", true},
      {"@broken.pem", "is not a sound PEM key", true},
      {"@folder.pem", "cannot be read", true},
      {"no_public_sec1.pem", "cannot take", false},
      {"compressed_sec1.pem", "cannot take", false},
      {"explicit_sec1.pem", "cannot take", false},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.key);
    scratch_dir dir;
    lay_out_inputs(dir.path());
    write_file(dir / "out.bin", "the last good main image");
    write_file(dir / "out.bin.sig", "its signature");
    write_file(dir / "BOARD_SAFETY.bin", "the last good safety image");
    write_file(dir / "BOARD_SAFETY.bin.sig", "the safety image's signature");
    std::string key = key_path(c.key);
    // A file the case makes, in a folder of its own.
    scratch_dir made;
    if (c.key[0] == '@') {
      key = (made / c.key.substr(1)).string();
      if (c.key == "@empty.pem") write_file(key, "");
      if (c.key == "@text.pem") write_file(key, "not a key\n");
      if (c.key == "@broken.pem")
        write_file(key,
                   "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE "
                   "KEY-----\n");
      if (c.key == "@folder.pem") fs::create_directory(key);
    }
    const auto before = folder_contents(dir.path());
    run_result r = spawn_fwpack(dir.path(), signed_args({"--sign-key=" + key}));
    if (!c.refused_on_linux && !on_windows()) {
      EXPECT_EQ(r.status, 0) << r.output << r.errors;
      expect_openssl_verifies("a_pub.pem", dir / "out.bin",
                              dir / "out.bin.sig");
      continue;
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, version_line + key + " sign key error\r\n");
    const std::string why = "fwpack: " + key + ": ";
    std::string errors = fwpack_lines(r.errors);
    EXPECT_EQ(errors.rfind(why, 0), 0u) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    EXPECT_EQ(folder_contents(dir.path()), before);
  }
  // An empty name names no key.
  scratch_dir dir;
  lay_out_inputs(dir.path());
  run_result r = spawn_fwpack(dir.path(), signed_args({"--sign-key="}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line);
  EXPECT_EQ(r.errors, "fwpack: --sign-key= names no key file\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"in.bin", "safe.bin"}));
}

#ifndef _WIN32
TEST(SignedImages, AKeyTheRunCannotReadIsRefused) {
  REQUIRE_KEYS();
  scratch_dir dir;
  lay_out_inputs(dir.path());
  fs::permissions(dir.path(), fs::perms(0777));
  // The key is root's, mode 600: nobody cannot read it.
  run_result r = run_child(
      dir.path(), signed_args({sign_key_option("a_sec1.pem")}), become_nobody);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output,
            version_line + key_path("a_sec1.pem") + " sign key error\r\n");
  EXPECT_EQ(r.errors, "fwpack: " + key_path("a_sec1.pem") +
                          ": cannot be read (Permission denied)\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"in.bin", "safe.bin"}));
}
#endif

TEST(SignedImages, AKeyOthersCanReadIsAFinding) {
  REQUIRE_KEYS();
  // Values that are no findings themselves.
  run_values v;
  v.chip_role = "0xA5";
  v.file_type = "4";
  const std::string key = key_path("a_sec1_shared.pem");
  const std::string warning = "fwpack: warning: the signing key " + key +
                              " can be read by other users than its owner: "
                              "keep it readable by its owner alone (chmod "
                              "600)\n";
  {
    scratch_dir dir;
    lay_out_inputs(dir.path());
    run_result r =
        spawn_fwpack(dir.path(), signed_args({"--sign-key=" + key}, "2", v));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fwpack_lines(r.errors), warning);
    expect_openssl_verifies("a_pub.pem", dir / "out.bin", dir / "out.bin.sig");
  }
  {
    scratch_dir dir;
    lay_out_inputs(dir.path());
    run_result r = spawn_fwpack(
        dir.path(), signed_args({"--strict", "--sign-key=" + key}, "2", v));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output,
              version_line + key + " sign key is readable by others\r\n");
    EXPECT_EQ(fwpack_lines(r.errors),
              "fwpack: the signing key " + key +
                  " can be read by other users than its owner: keep it "
                  "readable by its owner alone (chmod 600)\n");
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"in.bin", "safe.bin"}));
  }
  {
    // A key its owner alone reads is no finding, with --strict too.
    scratch_dir dir;
    lay_out_inputs(dir.path());
    run_result r = spawn_fwpack(
        dir.path(),
        signed_args({"--strict", sign_key_option("a_sec1.pem")}, "2", v));
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(fwpack_lines(r.errors), "");
  }
}

// Each signature is staged and published as its image is: beside the file
// its path leads to, with the permission bits of the file it replaces,
// never as another file of the run; a signature that cannot be written
// fails the run with every image and signature as it was.
TEST(SignedImages, SignaturesArePublishedAsImagesAre) {
  REQUIRE_KEYS();
  const std::string key = sign_key_option("a_sec1.pem");
  const std::string old_sig = "the last good signature";
  {
    SCOPED_TRACE("a signature path that is a folder");
    scratch_dir dir;
    lay_out_inputs(dir.path());
    write_file(dir / "out.bin", "the last good main image");
    write_file(dir / "BOARD_SAFETY.bin", "the last good safety image");
    write_file(dir / "BOARD_SAFETY.bin.sig", old_sig);
    fs::create_directory(dir / "out.bin.sig");
    const auto before = folder_contents(dir.path());
    run_result r = spawn_fwpack(dir.path(), signed_args({key}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), "out.bin.sig open is fail\r\n");
    EXPECT_EQ(folder_contents(dir.path()), before);
  }
  {
    SCOPED_TRACE("an input named like the output's signature");
    scratch_dir dir;
    write_file(dir / "out.bin.sig", main_data);
    write_file(dir / "safe.bin", safety_data);
    std::vector<std::string> args = {key};
    for (const std::string& a : mode4_args("2", "out.bin.sig", "out.bin"))
      args.push_back(a);
    const auto before = folder_contents(dir.path());
    run_result r = spawn_fwpack(dir.path(), args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), "out.bin.sig open is fail\r\n");
    EXPECT_NE(r.errors.find("fwpack: out.bin.sig: it is the input image\n"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(folder_contents(dir.path()), before);
  }
  {
    SCOPED_TRACE("the signing key as the output");
    scratch_dir dir;
    lay_out_inputs(dir.path());
    fs::copy_file(key_path("a_sec1.pem"), dir / "out.bin");
    const auto before = folder_contents(dir.path());
    run_result r =
        spawn_fwpack(dir.path(), signed_args({"--sign-key=out.bin"}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), "out.bin open is fail\r\n");
    EXPECT_NE(r.errors.find("fwpack: out.bin: it is the signing key\n"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(folder_contents(dir.path()), before);
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("a signature that is a link, of its own permission bits");
    scratch_dir dir;
    lay_out_inputs(dir.path());
    fs::create_directory(dir / "kept");
    write_file(dir / "kept" / "main.sig", old_sig);
    fs::permissions(dir / "kept" / "main.sig", fs::perms(0640));
    fs::create_symlink("kept/main.sig", dir / "out.bin.sig");
    write_file(dir / "BOARD_SAFETY.bin.sig", old_sig);
    fs::permissions(dir / "BOARD_SAFETY.bin.sig", fs::perms(0600));
    run_result r = spawn_fwpack(dir.path(), signed_args({key}));
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_TRUE(fs::is_symlink(dir / "out.bin.sig"));
    EXPECT_EQ(list_dir(dir / "kept"), std::vector<std::string>{"main.sig"});
    expect_openssl_verifies("a_pub.pem", dir / "out.bin",
                            dir / "kept" / "main.sig");
    expect_openssl_verifies("a_pub.pem", dir / "BOARD_SAFETY.bin",
                            dir / "BOARD_SAFETY.bin.sig");
    EXPECT_EQ(fs::status(dir / "kept" / "main.sig").permissions(),
              fs::perms(0640));
    EXPECT_EQ(fs::status(dir / "BOARD_SAFETY.bin.sig").permissions(),
              fs::perms(0600));
  }
  {
    SCOPED_TRACE(
        "images written in place, or copied from scratch files an "
        "earlier run left");
    scratch_dir dir;
    lay_out_inputs(dir.path());
    write_file(dir / "kept.bin", "the last good main image");
    fs::create_hard_link(dir / "kept.bin", dir / "out.bin");
    write_file(dir / "bin_temp.bin", "left by an earlier run");
    write_file(dir / "safety_temp.bin", "left by an earlier run");
    run_result r = spawn_fwpack(dir.path(), signed_args({key}));
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(read_file(dir / "kept.bin"), read_file(dir / "out.bin"));
    expect_openssl_verifies("a_pub.pem", dir / "out.bin", dir / "out.bin.sig");
    expect_openssl_verifies("a_pub.pem", dir / "BOARD_SAFETY.bin",
                            dir / "BOARD_SAFETY.bin.sig");
  }
  {
    SCOPED_TRACE("a signature of two hard links is written in place");
    scratch_dir dir;
    lay_out_inputs(dir.path());
    write_file(dir / "other.sig", old_sig);
    fs::create_hard_link(dir / "other.sig", dir / "out.bin.sig");
    run_result r = spawn_fwpack(dir.path(), signed_args({key}));
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(fs::hard_link_count(dir / "out.bin.sig"), 2u);
    EXPECT_EQ(read_file(dir / "other.sig"), read_file(dir / "out.bin.sig"));
    expect_openssl_verifies("a_pub.pem", dir / "out.bin", dir / "out.bin.sig");
  }
#endif
}

}  // namespace
}  // namespace fwpack_test
