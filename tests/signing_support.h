// What the tests of signed images share: the key files the CTest fixture
// signature_keys made with openssl (tests/signature/make_keys.sh), and the
// openssl command line as the independent judge of every signature.
#pragma once

#include <string>

#include "tests/test_support.h"

namespace fwpack_test {

// The folder the fixture made the keys in; empty outside CTest.
std::string keys_dir();

// A key file (or openssl's data file) of the fixture, as the programs see
// paths.
std::string key_path(const std::string& name);

#define REQUIRE_KEYS()                                                      \
  if (keys_dir().empty())                                                   \
  GTEST_SKIP() << "FWPACK_SIGNATURE_KEYS is not set: the keys are made by " \
                  "the CTest fixture signature_keys (run through ctest)"

// True where the tests can start the openssl command line themselves (not
// under Wine: the Windows build's signatures are handed to it afterwards,
// see expect_openssl_verifies()).
bool openssl_runs_here();

// Whether `openssl dgst -sha256 -verify PUB -signature SIG FILE` accepts
// the signature: exit 0 and "Verified OK" (it says "Verification failure",
// or "Error verifying data" for no signature at all, and exits 1). Only
// where openssl_runs_here().
bool openssl_accepts(const std::string& pub, const fs::path& file,
                     const fs::path& sig);

// Signs file with openssl into sig (only where openssl_runs_here()).
// False when openssl fails.
bool openssl_sign(const std::string& key, const fs::path& file,
                  const fs::path& sig);

// openssl must verify sig as pub's signature of file: at once where it
// runs here; under Wine the files are copied into the folder named by
// FWPACK_SIGNATURE_MADE_E2E and listed in its manifest for the CTest test
// that runs openssl on them afterwards. The signing library verifies them
// too, everywhere.
void expect_openssl_verifies(const std::string& pub_name, const fs::path& file,
                             const fs::path& sig);

// The signing library's verdict on sig as the signature of file by the
// public key in pub (a fixture's name).
bool library_verifies(const std::string& pub_name, const fs::path& file,
                      const fs::path& sig);

// The lines of standard error that are fwpack's: Wine's crypto may add
// lines of its own (GnuTLS's complaints about a key it was handed).
std::string fwpack_lines(const std::string& errors);

}  // namespace fwpack_test
