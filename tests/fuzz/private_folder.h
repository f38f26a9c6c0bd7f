// A new temporary folder of the calling process's own: runs of a fuzzer side
// by side never share one. It is removed, with what is in it, when the
// process exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path private_folder(const char* prefix) {
  static std::string folder;
  folder = (std::filesystem::temp_directory_path() /
            (std::string(prefix) + "XXXXXX"))
               .string();
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(folder, ec);
  });
  return folder;
}
