/*
 * Starts fwpack-inspect and prepares the images it reads, then takes apart its JSON output. pack
 * writes the main input, the safety input and a fixed version file into dir, then runs fwpack in
 * mode 3 or 4 with the safety input as the last argument. images_of and only_image parse the
 * console output and check schema 1. checks_of turns one image's check list into a map from name
 * to result.
 */
#include "tests/inspect_support.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/e2e_support.h"

namespace fwpack_test {

run_result inspect(const fs::path& dir, const std::vector<std::string>& args) {
  return spawn_tool("fwpack-inspect", dir, args);
}

void pack(const fs::path& dir, int mode, int protocol, const std::string& data,
          const std::string& safety, const char* epoch) {
  // The optional holds a scoped_env only when an epoch is given, and it lives until pack returns,
  // so it covers the fwpack run below.
  std::optional<scoped_env> stamp;
  if (epoch != nullptr) stamp.emplace("SOURCE_DATE_EPOCH", epoch);
  write_file(dir / "in.bin", data);
  write_file(dir / "safe.bin", safety);
  write_file(dir / "ver.txt", "SoftVersion \"S1\"\nHardVersion \"H1\"\n");
  std::vector<std::string> args =
      mode == 3 ? mode3_args(std::to_string(protocol), "in.bin", "ver.txt",
                             "main.bin")
                : mode4_args(std::to_string(protocol), "in.bin", "main.bin");
  // The safety input goes after the arguments that mode3_args or mode4_args built.
  args.push_back("safe.bin");
  run_result r = spawn_fwpack(dir, args);
  // A failing ASSERT_EQ returns only from pack, so the calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_EQ(r.status, 0) << r.output;
}

json images_of(const run_result& r) {
  json doc = json::parse(r.output);
  // A wrong schema is reported but the images are still returned; at() throws if a key is absent.
  EXPECT_EQ(doc.at("schema"), 1);
  return doc.at("images");
}

json only_image(const run_result& r) {
  json images = images_of(r);
  EXPECT_EQ(images.size(), 1u);
  return images.at(0);
}

std::map<std::string, bool> checks_of(const json& image) {
  std::map<std::string, bool> checks;
  // If a name appears twice, the later entry's passed value wins.
  for (const auto& c : image.at("checks"))
    checks[c.at("name").get<std::string>()] = c.at("passed").get<bool>();
  return checks;
}

}  // namespace fwpack_test
