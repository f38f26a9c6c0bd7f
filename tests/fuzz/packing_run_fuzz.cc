// Fuzzes the whole packing run: arbitrary argument vectors and input bytes,
// run in a private temporary folder. Every argument is kept inside that
// folder (separators become '_'), so no run can write anywhere else. Run it
// with -close_fd_mask=2 to keep the usage text of refused command lines off
// the fuzzer's report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/pack_run.h"
#include "tests/fuzz/private_folder.h"

namespace fs = std::filesystem;

namespace {

const fs::path& work_dir() {
  static fs::path dir = [] {
    fs::path d = private_folder("fwpack-fuzz-run-");
    fs::current_path(d);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return d;
  }();
  return dir;
}

void write(const char* name, const std::string& bytes) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr ||
      std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0)
    std::abort();
}

}  // namespace

// The input: up to 15 arguments, each ended by a zero byte, then a 0xFF
// byte, then the main input's bytes, a second 0xFF, the safety input's and
// a third, the version file's. Missing parts are empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const fs::path& dir = work_dir();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  std::vector<std::string> args = {"fwpack"};
  while (at < bytes.size() && bytes[at] != '\xFF' && args.size() < 16) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    std::string arg = bytes.substr(at, end - at);
    for (char& c : arg)
      if (c == '/' || c == '\\') c = '_';
    if (arg == "." || arg == "..") arg = "_";
    args.push_back(arg);
    at = end + 1;
  }
  std::string parts[3];
  for (auto& part : parts) {
    if (at >= bytes.size()) break;
    std::size_t end = bytes.find('\xFF', at + 1);
    if (end == std::string::npos) end = bytes.size();
    part = bytes.substr(at + 1, end - at - 1);
    at = end;
  }
  write("in.bin", parts[0]);
  write("safe.bin", parts[1]);
  write("ver.txt", parts[2]);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fwpack::run_fwpack(static_cast<int>(args.size()), argv.data());

  // A run never leaves a scratch file behind, unless a file of that name is
  // one the command line itself named.
  for (const char* scratch : {"bin_temp.bin", "safety_temp.bin"}) {
    bool named = false;
    for (const auto& a : args) named = named || a == scratch;
    if (!named && fs::exists(dir / scratch)) std::abort();
  }
  for (const auto& entry : fs::directory_iterator(dir))
    fs::remove_all(entry.path());
  return 0;
}
