// Inputs rewritten in place while a run reads them, as another program
// would: same file, same size, other bytes. A rewrite is made before each
// read of a run in turn, through the file layer's seam; every run must
// either fail with the input's "read is fail" or pack the input wholly as
// it was or wholly as it became. Never an image of half of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "input/version_file.h"
#include "platform/file_io.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

using fwpack::inject_hook;
using fwpack::io_call;

// What the hook rewrites, and with what (a global: the hook takes no
// arguments).
struct rewrite_plan {
  std::string path;
  std::string bytes;
  bool done;
};
rewrite_plan plan;

// Rewrites the file in place, as an editor or a build step that writes
// over its output would: its bytes change, its size and identity do not.
void rewrite_in_place() {
  std::FILE* f = std::fopen(plan.path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(plan.bytes.data(), 1, plan.bytes.size(), f),
            plan.bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
  plan.done = true;
}

// Gives the file a time in the past, as a file made before the run has:
// the rewrite's time differs from it whatever the file system's clock
// tick.
void make_old(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

// An Intel HEX file of the firmware at 0x08004000, 16 bytes a record.
std::string hex_of(const std::string& firmware) {
  std::string text;
  char line[64];
  unsigned upper = 0x10000;
  for (std::size_t at = 0; at < firmware.size(); at += 16) {
    unsigned address = 0x08004000u + static_cast<unsigned>(at);
    if (address >> 16 != upper) {
      upper = address >> 16;
      std::snprintf(line, sizeof line, ":02000004%04X%02X\n", upper,
                    (0x100u - ((6 + (upper >> 8) + upper) & 0xFFu)) & 0xFFu);
      text += line;
    }
    std::size_t n = std::min<std::size_t>(16, firmware.size() - at);
    unsigned low = address & 0xFFFFu;
    unsigned sum = static_cast<unsigned>(n) + (low >> 8) + (low & 0xFF);
    std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n),
                  low);
    std::string record = line;
    for (std::size_t k = 0; k < n; ++k) {
      unsigned b = static_cast<unsigned char>(firmware[at + k]);
      sum += b;
      std::snprintf(line, sizeof line, "%02X", b);
      record += line;
    }
    std::snprintf(line, sizeof line, "%02X\n",
                  (0x100u - (sum & 0xFFu)) & 0xFFu);
    text += record + line;
  }
  return text + ":00000001FF\n";
}

struct changing_case {
  const char* reason;
  const char* file;               // the file that is rewritten
  std::vector<std::string> args;  // in the folder
  std::string before, after;      // its bytes, before and after
};

std::string image_or_none(const fs::path& path) {
  return fs::exists(path) ? read_file(path) : std::string();
}

TEST(ChangingInputs, ARewriteWhileTheRunReadsIsNeverPacked) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  // Larger than one read of each reader, so that some rewrites come
  // between two reads of one file.
  const std::string main_old = sample_bytes(600 * 1024, 1);
  const std::string main_new = sample_bytes(600 * 1024, 2);
  const std::string safety_old = sample_bytes(300 * 1024, 3);
  const std::string safety_new = sample_bytes(300 * 1024, 4);
  const std::string filler(64 * 1024, '.');
  const std::string version_old =
      filler + "\nSoftVersion \"S1\"\nHardVersion \"H1\"\n";
  std::string version_new = version_old;
  version_new.replace(version_new.size() - 4, 2, "H2");
  const std::string hex_old = hex_of(sample_bytes(120 * 1024, 5));
  const std::string hex_new = hex_of(sample_bytes(120 * 1024, 6));

  std::vector<std::string> args =
      with_safety(mode4_args("2", "in.bin", "out.bin"), "safe.bin");
  std::vector<std::string> hex_args = mode4_args("2", "in.hex", "out.bin");
  hex_args.insert(hex_args.begin(), "--input-format=ihex");
  const changing_case cases[] = {
      {"the main input", "in.bin", args, main_old, main_new},
      {"the safety input", "safe.bin", args, safety_old, safety_new},
      {"an Intel HEX input", "in.hex", hex_args, hex_old, hex_new},
      {"the version file", "ver.txt",
       mode3_args("1", "in.bin", "ver.txt", "out.bin"), version_old,
       version_new},
  };
  // The version file is read in small pieces here, so that a rewrite can
  // come between two of them.
  fwpack::set_version_read_size(4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto lay_out = [&](const fs::path& dir, const std::string& changing) {
      write_file(dir / "in.bin", main_old);
      write_file(dir / "safe.bin", safety_old);
      write_file(dir / "ver.txt", version_old);
      write_file(dir / "in.hex", hex_old);
      write_file(dir / c.file, changing);
      make_old(dir / c.file);
    };
    // The images of the file as it was and as it becomes.
    std::string images[2];
    long reads = 0;
    for (int which = 0; which < 2; ++which) {
      scratch_dir dir;
      lay_out(dir.path(), which == 0 ? c.before : c.after);
      fwpack::inject_io_fault(io_call::read, 0);
      run_result r = run_in_process(dir.path(), c.args);
      ASSERT_EQ(r.status, 0) << r.output << r.errors;
      images[which] =
          read_file(dir / "out.bin") + image_or_none(dir / "BOARD_SAFETY.bin");
      reads = fwpack::io_call_count(io_call::read);
    }
    ASSERT_NE(images[0], images[1]);
    int caught = 0;
    for (long n = 1; n <= reads; ++n) {
      SCOPED_TRACE("rewritten before read " + std::to_string(n) + " of " +
                   std::to_string(reads));
      scratch_dir dir;
      lay_out(dir.path(), c.before);
      plan = {(dir / c.file).string(), c.after, false};
      inject_hook(io_call::read, n, rewrite_in_place);
      run_result r = run_in_process(dir.path(), c.args);
      fwpack::inject_io_fault(io_call::read, 0);
      ASSERT_TRUE(plan.done);
      std::vector<std::string> left = list_dir(dir.path());
      EXPECT_EQ(std::count(left.begin(), left.end(), "bin_temp.bin") +
                    std::count(left.begin(), left.end(), "safety_temp.bin"),
                0);
      if (r.status == 0) {
        std::string image = read_file(dir / "out.bin") +
                            image_or_none(dir / "BOARD_SAFETY.bin");
        EXPECT_TRUE(image == images[0] || image == images[1])
            << "an image of half of each";
        continue;
      }
      ++caught;
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(last_line(r.output), std::string(c.file) + " read is fail\r\n")
          << r.output;
      EXPECT_NE(r.errors.find("fwpack: " + std::string(c.file) +
                              ": it changed while it was read\n"),
                std::string::npos)
          << r.errors;
      EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
    // Some rewrites came while the file was read.
    EXPECT_GT(caught, 0);
  }
  fwpack::set_version_read_size(0);
}

}  // namespace
}  // namespace fwpack_test
