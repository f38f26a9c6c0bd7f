// A new temporary folder of the calling process's own: runs of a fuzzer side
// by side never share one.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path private_folder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() /
                         (std::string(prefix) + "XXXXXX"))
                            .string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}
