/*
 * Helpers that let signature tests check each signature twice: with the signing library in process
 * and with the openssl command line. keys_dir and key_path turn a fixture key name into a path
 * under the folder named by FWPACK_SIGNATURE_KEYS. run_openssl starts the build's openssl program
 * through spawn_tool. Where the build names no openssl program, expect_openssl_verifies copies
 * each file and signature into the folder named by FWPACK_SIGNATURE_MADE_E2E and appends a
 * manifest line for a later run. fwpack_lines filters captured standard error on Windows.
 */
#include "tests/signing_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/file_io.h"
#include "platform/platform.h"
#include "signature/signing.h"

namespace fwpack_test {

std::string keys_dir() {
  const char* dir = std::getenv("FWPACK_SIGNATURE_KEYS");
  // An unset variable gives an empty string, which REQUIRE_KEYS takes as the sign to skip.
  return dir == nullptr ? std::string() : std::string(dir);
}

std::string key_path(const std::string& name) {
  return keys_dir() + "/" + name;
}

bool openssl_runs_here() {
#ifdef FWPACK_OPENSSL_PROGRAM
  return true;
#else
  return false;
#endif
}

namespace {

run_result run_openssl(const std::vector<std::string>& args) {
#ifdef FWPACK_OPENSSL_PROGRAM
  // The scratch folder is the working directory for openssl and is removed once spawn_tool has
  // waited and returned.
  scratch_dir here;
  return spawn_tool(FWPACK_OPENSSL_PROGRAM, here.path(), args);
#else
  (void)args;
  ADD_FAILURE() << "openssl does not run here";
  // Status 255 fails every check the callers make, so openssl_sign returns false and
  // openssl_accepts rejects, besides the failure added here.
  return {255, "", ""};
#endif
}

}  // namespace

bool openssl_accepts(const std::string& pub, const fs::path& file,
                     const fs::path& sig) {
  run_result r = run_openssl({"dgst", "-sha256", "-verify", pub, "-signature",
                              sig.string(), file.string()});
  // Both the exit status and the exact standard output must match; a zero exit with any other text
  // is not accepted.
  const bool accepted = r.status == 0 && r.output == "Verified OK\n";
  // It says which, and nothing else.
  if (!accepted) {
    // A rejection must be openssl's ordinary refusal with status 1, not a crash or usage error;
    // its output and errors are printed otherwise.
    EXPECT_EQ(r.status, 1) << r.output << r.errors;
    EXPECT_NE(r.output, "Verified OK\n");
  }
  return accepted;
}

bool openssl_sign(const std::string& key, const fs::path& file,
                  const fs::path& sig) {
  return run_openssl({"dgst", "-sha256", "-sign", key, "-out", sig.string(),
                      file.string()})
             .status == 0;
}

bool library_verifies(const std::string& pub_name, const fs::path& file,
                      const fs::path& sig) {
  fwpack::verify_key_load key =
      fwpack::load_verify_key(key_path(pub_name).c_str(), false);
  EXPECT_EQ(key.status, fwpack::key_status::ok) << pub_name;
  // A failed key.status is already recorded above; with no key there is nothing to verify with.
  if (key.key == nullptr) return false;
  std::string der = read_file(sig);
  std::FILE* stream = fwpack::open_file(file.string().c_str(), "rb");
  EXPECT_NE(stream, nullptr) << file;
  if (stream == nullptr) return false;
  fwpack::verify_status status = fwpack::verify_stream(
      *key.key, stream, reinterpret_cast<const std::uint8_t*>(der.data()),
      der.size());
  fwpack::file_close(stream);
  return status == fwpack::verify_status::ok;
}

void expect_openssl_verifies(const std::string& pub_name, const fs::path& file,
                             const fs::path& sig) {
  EXPECT_TRUE(library_verifies(pub_name, file, sig)) << sig;
  if (openssl_runs_here()) {
    EXPECT_TRUE(openssl_accepts(key_path(pub_name), file, sig)) << sig;
    return;
  }
  // Under Wine: handed to openssl afterwards, by the CTest test that reads
  // the manifest (tests/signature/check_signatures.sh).
  const char* made = std::getenv("FWPACK_SIGNATURE_MADE_E2E");
  if (made == nullptr) return;
  // Counts across every call in the test process, so e2e_0, e2e_1 and so on do not overwrite each
  // other within one run.
  static int count = 0;
  const std::string name = "e2e_" + std::to_string(count++);
  fs::path folder = fs::path(made);
  fs::create_directories(folder);
  fs::copy_file(file, folder / name, fs::copy_options::overwrite_existing);
  fs::copy_file(sig, folder / (name + ".sig"),
                fs::copy_options::overwrite_existing);
  std::ofstream manifest(folder / "manifest.txt",
                         std::ios::app | std::ios::binary);
  const std::string where = folder.filename().string();
  // Paths are relative to the folder's parent: with the folder .../made, the line reads like
  // pub.pem made/e2e_0 made/e2e_0.sig.
  manifest << pub_name << ' ' << where << '/' << name << ' ' << where << '/'
           << name << ".sig\n";
  EXPECT_TRUE(manifest.good());
}

std::string fwpack_lines(const std::string& errors) {
  std::string kept;
  std::size_t at = 0;
  while (at < errors.size()) {
    std::size_t end = errors.find('\n', at);
    // end points one past the newline, so each kept line keeps its newline; a last line without
    // one runs to the end of the text.
    end = end == std::string::npos ? errors.size() : end + 1;
    std::string line = errors.substr(at, end - at);
    // Elsewhere every line is kept; on Windows only lines starting with fwpack survive.
    if (!on_windows() || line.rfind("fwpack", 0) == 0) kept += line;
    at = end;
  }
  return kept;
}

}  // namespace fwpack_test
