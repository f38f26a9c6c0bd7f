// Fuzzes the version file readers with arbitrary file bytes, and holds
// them to the readers as they were.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "input/version_file.h"
#include "tests/fuzz/private_folder.h"
#include "tests/reference_readers.h"

namespace {

std::string scratch_path() {
  static std::string path = [] {
    std::filesystem::path dir = private_folder("fwpack-fuzz-version-");
    // The readers print their lines; the fuzzer's own output stays readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return (dir / "version.txt").string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string path = scratch_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size ||
      std::fclose(f) != 0)
    std::abort();
  using reader = std::int32_t (*)(std::uint8_t*, const char*);
  bool hard = false;
  for (reader read : {fwpack::read_soft_version, fwpack::read_hard_version}) {
    // One byte more than the field, to catch a write past its end.
    std::uint8_t field[21] = {};
    std::int32_t result = read(field, path.c_str());
    if (field[20] != 0) std::abort();
    if (result != 0 && result != -1) std::abort();
    if (result == -1 && std::memcmp(field, "nuknow\0", 7) != 0) std::abort();
    // What the reader as it was made of the file.
    fwpack_test::reference_version want =
        fwpack_test::reference_read_version(hard, path.c_str());
    if (want.result != result || std::memcmp(want.field.data(), field, 20) != 0)
      std::abort();
    hard = true;
  }
  return 0;
}
