// Helpers of the tests that start fwpack-inspect: packing the images it
// reads, starting it, and reading its JSON document.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fwpack_test {

using json = nlohmann::json;

// Starts fwpack-inspect in dir and waits for it.
run_result inspect(const fs::path& dir, const std::vector<std::string>& args);

// Packs data into main.bin and, from safety, BOARD_SAFETY.bin in dir, in
// tool mode 3 (versions from ver.txt) or 4; with epoch, under that
// SOURCE_DATE_EPOCH.
void pack(const fs::path& dir, int mode, int protocol, const std::string& data,
          const std::string& safety, const char* epoch = nullptr);

// The images of a JSON document, which must be of the schema the tests
// know; only_image() also requires there to be one.
json images_of(const run_result& r);
json only_image(const run_result& r);

// The checks of one image's JSON object, by name.
std::map<std::string, bool> checks_of(const json& image);

}  // namespace fwpack_test
