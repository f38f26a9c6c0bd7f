// Every file call of a run, failed one at a time: the run either ends with 0
// and byte-exact images, or with -1, a line that names the file that failed,
// no scratch file and no partial image. Never 0 with a wrong image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/platform.h"
#include "tests/e2e_support.h"
#include "tests/signing_support.h"
#include "tests/test_support.h"

namespace fwpack_test {
namespace {

using fwpack::inject_interrupt;
using fwpack::inject_io_fault;
using fwpack::io_call;
using fwpack::io_call_count;

const char* call_name(io_call kind) {
  switch (kind) {
    case io_call::open: return "open";
    case io_call::read: return "read";
    case io_call::write: return "write";
    case io_call::seek: return "seek";
    case io_call::tell: return "tell";
    case io_call::flush: return "flush";
    case io_call::close: return "close";
    case io_call::remove: return "remove";
    case io_call::stat: return "stat";
    case io_call::lock: return "lock";
    case io_call::truncate: return "truncate";
    case io_call::control: return "control";
    case io_call::rename: return "rename";
    case io_call::sync: return "sync";
    case io_call::link: return "link";
    case io_call::allocate: return "allocate";
  }
  return "?";
}

const io_call every_call[] = {
    io_call::open,   io_call::read,  io_call::write,    io_call::seek,
    io_call::tell,   io_call::flush, io_call::close,    io_call::remove,
    io_call::stat,   io_call::lock,  io_call::truncate, io_call::control,
    io_call::rename, io_call::sync,  io_call::link,     io_call::allocate};

// How the inputs are given: raw, or both as Intel HEX files, their records
// in address order (read in one pass) or backwards (held in memory, read
// over several passes).
enum class inputs { raw, hex, hex_backwards };

struct sweep_case {
  int mode;
  int protocol;
  bool old_images;  // images of an earlier run are at both paths
  inputs given = inputs::raw;
};

const std::string main_data = sample_bytes(3000, 31);
const std::string safety_data = sample_bytes(1500, 32);
const std::string version_text = "SoftVersion \"S1\"\nHardVersion \"H1\"\n";

// An Intel HEX file of data at address, 64 bytes a record.
std::string hex_text(const std::string& data, unsigned address,
                     bool backwards) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < data.size(); at += 64) {
    std::string chunk = data.substr(at, 64);
    unsigned where = address + static_cast<unsigned>(at);
    unsigned sum = static_cast<unsigned>(chunk.size()) + ((where >> 8) & 0xFF) +
                   (where & 0xFF);
    char line[16];
    std::snprintf(line, sizeof line, ":%02X%04X00",
                  static_cast<unsigned>(chunk.size()), where & 0xFFFF);
    std::string record = line;
    for (unsigned char b : chunk) {
      sum += b;
      std::snprintf(line, sizeof line, "%02X", b);
      record += line;
    }
    std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    records.push_back(record + line);
  }
  if (backwards) std::reverse(records.begin(), records.end());
  char upper[32];
  std::snprintf(
      upper, sizeof upper, ":02000004%04X%02X\r\n", address >> 16,
      (0x100 - ((6 + (address >> 24) + ((address >> 16) & 0xFF)) & 0xFF)) &
          0xFF);
  std::string text = upper;
  for (const std::string& r : records) text += r;
  return text + ":00000001FF\r\n";
}

std::string main_input(const sweep_case& c) {
  return c.given == inputs::raw ? main_data
                                : hex_text(main_data, 0x08004000,
                                           c.given == inputs::hex_backwards);
}
std::string safety_input(const sweep_case& c) {
  return c.given == inputs::raw
             ? safety_data
             : hex_text(safety_data, 0x10000, c.given == inputs::hex_backwards);
}

// The images of an earlier run, which a failed run must leave as they are.
const std::string old_main_image = "the last good main image";
const std::string old_safety_image = "the last good safety image";

void lay_out_inputs(const fs::path& dir, const sweep_case& c) {
  write_file(dir / "in.bin", main_input(c));
  write_file(dir / "safe.bin", safety_input(c));
  write_file(dir / "ver.txt", version_text);
  if (c.old_images) {
    write_file(dir / "out.bin", old_main_image);
    write_file(dir / "BOARD_SAFETY.bin", old_safety_image);
  }
}

// What is at an image's path: the old image, the new one, or nothing.
std::string image_at(const fs::path& path) {
  return fs::exists(path) ? read_file(path) : std::string();
}

// Nothing but the inputs and the images: no temporary file is left.
void expect_no_stray_file(const fs::path& dir, io_call kind) {
  std::vector<std::string> found = list_dir(dir);
  // Only a failed removal may leave a scratch file: the run has nothing to
  // report it with, and its images are whole.
  std::erase_if(found, [kind](const std::string& name) {
    return name == "out.bin" || name == "BOARD_SAFETY.bin" ||
           (kind == io_call::remove &&
            (name == "bin_temp.bin" || name == "safety_temp.bin"));
  });
  EXPECT_EQ(found, (std::vector<std::string>{"in.bin", "safe.bin", "ver.txt"}));
}

std::string old_main_of(const sweep_case& c) {
  return c.old_images ? old_main_image : std::string();
}
std::string old_safety_of(const sweep_case& c) {
  return c.old_images ? old_safety_image : std::string();
}

std::vector<std::string> arguments(const sweep_case& c) {
  std::string protocol = std::to_string(c.protocol);
  std::vector<std::string> args =
      c.mode == 3 ? mode3_args(protocol, "in.bin", "ver.txt", "out.bin")
                  : mode4_args(protocol, "in.bin", "out.bin");
  args.push_back("safe.bin");
  if (c.given != inputs::raw)
    args.insert(args.begin(),
                {"--input-format=ihex", "--safety-input-format=ihex"});
  return args;
}

// A failure line that names one of the run's files.
const std::regex failure_line(
    R"(^(in\.bin|safe\.bin|ver\.txt|\./bin_temp\.bin|\./safety_temp\.bin|out\.bin|BOARD_SAFETY\.bin) (open|read|write) is fail\r\n$)");

void expect_sound_outcome(const sweep_case& c, const fs::path& dir,
                          const run_result& r, io_call kind,
                          const std::string& main_image,
                          const std::string& safety_image) {
  EXPECT_TRUE(read_file(dir / "in.bin") == main_input(c)) << "in.bin changed";
  EXPECT_TRUE(read_file(dir / "safe.bin") == safety_input(c))
      << "safe.bin changed";
  EXPECT_EQ(read_file(dir / "ver.txt"), version_text);
  expect_no_stray_file(dir, kind);
  // An image is the old one or the whole new one: the safety image is
  // published before the main image, and stays when the main image fails.
  std::string safety_found = image_at(dir / "BOARD_SAFETY.bin");
  bool safety_written = safety_found != old_safety_of(c);
  if (safety_written) {
    EXPECT_TRUE(safety_found == safety_image) << "the safety image differs";
  }
  if (r.status == 0) {
    EXPECT_TRUE(read_file(dir / "out.bin") == main_image)
        << "the main image differs";
    // An unreadable safety input is dropped with its line, as always.
    if (!safety_written) {
      EXPECT_NE(r.output.find("safe.bin open is fail\r\n"), std::string::npos)
          << r.output;
    }
    return;
  }
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(std::regex_match(last_line(r.output), failure_line)) << r.output;
  EXPECT_EQ(image_at(dir / "out.bin"), old_main_of(c)) << r.output;
}

// A healthy run of a case: its images, and how many calls of each kind it
// makes, which are the calls a sweep goes through.
struct healthy_run {
  bool ok;
  long counts[fwpack::io_call_kinds];
  std::string main_image, safety_image;
};

healthy_run run_healthy(const sweep_case& c) {
  healthy_run h = {};
  scratch_dir clean;
  lay_out_inputs(clean.path(), c);
  inject_io_fault(io_call::open, 0);
  run_result r = run_in_process(clean.path(), arguments(c));
  EXPECT_EQ(r.status, 0) << r.output;
  h.ok = r.status == 0;
  for (io_call kind : every_call)
    h.counts[static_cast<int>(kind)] = io_call_count(kind);
  h.main_image = read_file(clean / "out.bin");
  h.safety_image = read_file(clean / "BOARD_SAFETY.bin");
  return h;
}

// Runs a case once for every file call that its healthy run makes, each
// time in a fresh folder with the inputs laid out: arm(kind, n) prepares the
// nth call of that kind, and check(kind, dir, result) judges the run.
template <typename Arm, typename Check>
void sweep_every_call(const sweep_case& c, const healthy_run& healthy,
                      const char* what, Arm&& arm, Check&& check) {
  for (io_call kind : every_call) {
    long n_calls = healthy.counts[static_cast<int>(kind)];
    for (long n = 1; n <= n_calls; ++n) {
      SCOPED_TRACE(std::string(what) + " " + call_name(kind) + " call " +
                   std::to_string(n) + " of " + std::to_string(n_calls));
      scratch_dir dir;
      lay_out_inputs(dir.path(), c);
      arm(kind, n);
      run_result r = run_in_process(dir.path(), arguments(c));
      inject_io_fault(io_call::open, 0);
      fwpack::set_run_interrupted(false);
      check(kind, dir.path(), r);
    }
  }
}

TEST(FaultSweep, EveryFailedCallIsReportedOrHarmless) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const sweep_case cases[] = {{4, 0, false},
                              {4, 1, true},
                              {4, 2, false},
                              {4, 3, true},
                              {3, 1, true},
                              {3, 2, true, inputs::hex},
                              {4, 1, false, inputs::hex_backwards}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", version " +
                 std::to_string(c.protocol) +
                 (c.given == inputs::raw ? ", raw inputs" : ", HEX inputs"));
    const healthy_run healthy = run_healthy(c);
    ASSERT_TRUE(healthy.ok);
    sweep_every_call(
        c, healthy,
        "failed:", [](io_call kind, long n) { inject_io_fault(kind, n); },
        [&](io_call kind, const fs::path& dir, const run_result& r) {
          expect_sound_outcome(c, dir, r, kind, healthy.main_image,
                               healthy.safety_image);
        });
  }
}

// A run cancelled at any file call, as a signal arriving then would cancel
// it: it either stops with -1, "run interrupted" as its last line, no scratch
// file and no main image, or it had already written its images whole and
// ends with 0. A safety image that is there is whole.
TEST(InterruptSweep, ACancelAtAnyCallLeavesWholeImagesOrNone) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const sweep_case cases[] = {{4, 0, true},
                              {4, 2, false},
                              {3, 1, true},
                              {3, 2, true, inputs::hex},
                              {4, 1, false, inputs::hex_backwards}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", version " +
                 std::to_string(c.protocol) +
                 (c.given == inputs::raw ? ", raw inputs" : ", HEX inputs"));
    const healthy_run healthy = run_healthy(c);
    ASSERT_TRUE(healthy.ok);
    int cancelled = 0;
    sweep_every_call(
        c, healthy, "cancelled before", inject_interrupt,
        [&](io_call, const fs::path& dir, const run_result& r) {
          EXPECT_TRUE(read_file(dir / "in.bin") == main_input(c));
          EXPECT_TRUE(read_file(dir / "safe.bin") == safety_input(c));
          expect_no_stray_file(dir, io_call::open);
          std::string safety_found = image_at(dir / "BOARD_SAFETY.bin");
          if (safety_found != old_safety_of(c)) {
            EXPECT_TRUE(safety_found == healthy.safety_image)
                << "the safety image differs";
          }
          if (r.status == 0) {
            EXPECT_TRUE(read_file(dir / "out.bin") == healthy.main_image)
                << "the main image differs";
            return;
          }
          ++cancelled;
          EXPECT_EQ(r.status, 255);
          EXPECT_EQ(last_line(r.output), "run interrupted\r\n") << r.output;
          EXPECT_EQ(r.output.find(" is fail"), std::string::npos) << r.output;
          EXPECT_EQ(image_at(dir / "out.bin"), old_main_of(c)) << r.output;
        });
    // Nearly every moment of a run is one at which it can still be stopped.
    EXPECT_GT(cancelled, 10);
  }
}

// ---- Signed runs ----

// The four files a signed run publishes, in the order it publishes them.
const char* const signed_files[] = {"BOARD_SAFETY.bin", "BOARD_SAFETY.bin.sig",
                                    "out.bin", "out.bin.sig"};
const std::string old_signed_files[] = {
    old_safety_image, "the last good safety signature", old_main_image,
    "the last good main signature"};

std::vector<std::string> signed_arguments(const sweep_case& c) {
  std::vector<std::string> args = {"--sign-key=" + key_path("a_sec1.pem")};
  for (const std::string& a : arguments(c)) args.push_back(a);
  return args;
}

void lay_out_signed(const fs::path& dir, const sweep_case& c) {
  lay_out_inputs(dir, c);
  for (int i = 0; i < 4; ++i)
    write_file(dir / signed_files[i], old_signed_files[i]);
}

// Which of the four files are new: each must be the old file byte for
// byte, or the new one whole (an image as the healthy run wrote it, a
// signature that verifies as its image's).
std::vector<bool> new_signed_files(const fs::path& dir,
                                   const healthy_run& healthy) {
  const std::string* new_images[] = {&healthy.safety_image,
                                     &healthy.main_image};
  std::vector<bool> found;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(signed_files[i]);
    std::string bytes = image_at(dir / signed_files[i]);
    bool is_new = bytes != old_signed_files[i];
    found.push_back(is_new);
    if (!is_new) continue;
    if (i % 2 == 0) {
      EXPECT_TRUE(bytes == *new_images[i / 2]) << "the image differs";
    } else {
      EXPECT_TRUE(library_verifies("a_pub.pem", dir / signed_files[i - 1],
                                   dir / signed_files[i]))
          << "a new signature that is not its new image's";
    }
  }
  return found;
}

void expect_signed_inputs_kept(const fs::path& dir) {
  EXPECT_TRUE(read_file(dir / "in.bin") == main_data) << "in.bin changed";
  EXPECT_TRUE(read_file(dir / "safe.bin") == safety_data) << "safe.bin changed";
  std::vector<std::string> found = list_dir(dir);
  EXPECT_EQ(found, (std::vector<std::string>{
                       "BOARD_SAFETY.bin", "BOARD_SAFETY.bin.sig", "in.bin",
                       "out.bin", "out.bin.sig", "safe.bin", "ver.txt"}));
}

healthy_run run_healthy_signed(const sweep_case& c) {
  healthy_run h = {};
  scratch_dir clean;
  lay_out_signed(clean.path(), c);
  inject_io_fault(io_call::open, 0);
  run_result r = run_in_process(clean.path(), signed_arguments(c));
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  h.ok = r.status == 0;
  for (io_call kind : every_call)
    h.counts[static_cast<int>(kind)] = io_call_count(kind);
  h.main_image = read_file(clean / "out.bin");
  h.safety_image = read_file(clean / "BOARD_SAFETY.bin");
  EXPECT_TRUE(
      library_verifies("a_pub.pem", clean / "out.bin", clean / "out.bin.sig"));
  return h;
}

// A failure line of a signed run: the run's files, the signatures, a
// signature the platform's crypto could not make, or the key, which could
// not be read.
const std::regex signed_failure_line(
    R"(^((in\.bin|safe\.bin|ver\.txt|\./bin_temp\.bin|\./safety_temp\.bin|out\.bin|BOARD_SAFETY\.bin|out\.bin\.sig|BOARD_SAFETY\.bin\.sig) (open|read|write|sign) is fail|.*/a_sec1\.pem sign key error)\r\n$)");

// Every file call of a signed run failed in turn, with the images and the
// signatures of an earlier run at all four paths: the run ends with 0,
// both images whole and both signatures theirs, or with -1 and its line.
// A failure before publication leaves all four files as they were; only a
// rename that fails once publication has begun leaves the files before it
// in the order of publication new, and those after it old.
TEST(FaultSweep, SignedRunsEndWithVerifiedPairsOrTheOldFiles) {
  REQUIRE_KEYS();
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const sweep_case cases[] = {{4, 2, true}, {3, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", version " +
                 std::to_string(c.protocol));
    const healthy_run healthy = run_healthy_signed(c);
    ASSERT_TRUE(healthy.ok);
    for (io_call kind : every_call) {
      long n_calls = healthy.counts[static_cast<int>(kind)];
      for (long n = 1; n <= n_calls; ++n) {
        SCOPED_TRACE(std::string("failed: ") + call_name(kind) + " call " +
                     std::to_string(n) + " of " + std::to_string(n_calls));
        scratch_dir dir;
        lay_out_signed(dir.path(), c);
        inject_io_fault(kind, n);
        run_result r = run_in_process(dir.path(), signed_arguments(c));
        inject_io_fault(io_call::open, 0);
        fwpack::set_run_interrupted(false);
        if (kind != io_call::remove) expect_signed_inputs_kept(dir.path());
        std::vector<bool> is_new = new_signed_files(dir.path(), healthy);
        if (r.status == 0) {
          // An unreadable safety input is dropped with its line, as always:
          // the old safety image and its signature stay, a pair.
          bool dropped =
              r.output.find("safe.bin open is fail\r\n") != std::string::npos;
          EXPECT_EQ(is_new, (std::vector<bool>{!dropped, !dropped, true, true}))
              << r.output;
          continue;
        }
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(std::regex_match(last_line(r.output), signed_failure_line))
            << r.output;
        // The files published before the failure, in their order.
        std::size_t published = 0;
        while (published < 4 && is_new[published]) ++published;
        for (std::size_t i = published; i < 4; ++i)
          EXPECT_FALSE(is_new[i]) << signed_files[i] << " is new out of turn";
        if (published > 0) {
          EXPECT_EQ(kind, io_call::rename)
              << "only a failed rename stops a publication half way";
        }
      }
    }
  }
}

// The digest of each image is taken while its scratch file is written: a
// signed run reads only its key besides what the unsigned run reads, never
// an image back.
TEST(SignedRuns, NoImageIsReadBack) {
  REQUIRE_KEYS();
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  long reads[2] = {};
  for (bool sign : {false, true}) {
    scratch_dir dir;
    write_file(dir / "in.bin", sample_bytes(3 << 20, 33));
    write_file(dir / "safe.bin", sample_bytes(1 << 20, 34));
    std::vector<std::string> args =
        with_safety(mode4_args("1", "in.bin", "out.bin"), "safe.bin");
    if (sign) args.insert(args.begin(), "--sign-key=" + key_path("a_sec1.pem"));
    inject_io_fault(io_call::open, 0);
    run_result r = run_in_process(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    reads[sign] = io_call_count(io_call::read);
    if (sign) {
      EXPECT_TRUE(
          library_verifies("a_pub.pem", dir / "out.bin", dir / "out.bin.sig"));
      EXPECT_TRUE(library_verifies("a_pub.pem", dir / "BOARD_SAFETY.bin",
                                   dir / "BOARD_SAFETY.bin.sig"));
    }
  }
  // The key file: its bytes and the end of the file. Reading the images
  // back would take at least 16 more (4 MiB in pieces of 256 KiB).
  EXPECT_LE(reads[1] - reads[0], 2);
}

// A signed run cancelled at any file call: 0 with every file new and
// whole, or -1 with "run interrupted" and all four files as they were.
TEST(InterruptSweep, ACancelledSignedRunLeavesTheOldFiles) {
  REQUIRE_KEYS();
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const sweep_case c = {4, 1, true};
  const healthy_run healthy = run_healthy_signed(c);
  ASSERT_TRUE(healthy.ok);
  int cancelled = 0;
  for (io_call kind : every_call) {
    long n_calls = healthy.counts[static_cast<int>(kind)];
    for (long n = 1; n <= n_calls; ++n) {
      SCOPED_TRACE(std::string("cancelled before ") + call_name(kind) +
                   " call " + std::to_string(n));
      scratch_dir dir;
      lay_out_signed(dir.path(), c);
      inject_interrupt(kind, n);
      run_result r = run_in_process(dir.path(), signed_arguments(c));
      inject_io_fault(io_call::open, 0);
      fwpack::set_run_interrupted(false);
      expect_signed_inputs_kept(dir.path());
      std::vector<bool> is_new = new_signed_files(dir.path(), healthy);
      if (r.status == 0) {
        EXPECT_EQ(is_new, std::vector<bool>(4, true));
        continue;
      }
      ++cancelled;
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(last_line(r.output), "run interrupted\r\n") << r.output;
      EXPECT_EQ(is_new, std::vector<bool>(4, false)) << r.output;
    }
  }
  EXPECT_GT(cancelled, 10);
}

// How many calls of each kind a run had made when it reserved the space of
// an image it writes in place: the last moment before it writes over the
// old image.
long calls_before_writing[fwpack::io_call_kinds];
void note_calls_before_writing() {
  for (io_call kind : every_call)
    calls_before_writing[static_cast<int>(kind)] = io_call_count(kind);
}

// An output of two hard links is written in place. Cancelled at any call,
// the run leaves both names on the last good image or on the whole new
// one. Failed at any call before it writes over the old image (a full disk
// is found then), the same; a device that fails half way through the
// writing itself leaves what it leaves, and the run says so.
TEST(FaultSweep, AnImageWrittenInPlaceIsOldOrNewUnlessItsDeviceFails) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  const std::vector<std::string> args = mode4_args("2", "in.bin", "out.bin");
  auto lay_out = [](const fs::path& dir) {
    write_file(dir / "in.bin", main_data);
    write_file(dir / "kept.bin", old_main_image);
    fs::create_hard_link(dir / "kept.bin", dir / "out.bin");
  };
  scratch_dir clean;
  lay_out(clean.path());
  fwpack::inject_hook(io_call::allocate, 1, note_calls_before_writing);
  ASSERT_EQ(run_in_process(clean.path(), args).status, 0);
  long counts[fwpack::io_call_kinds];
  for (io_call kind : every_call)
    counts[static_cast<int>(kind)] = io_call_count(kind);
  inject_io_fault(io_call::open, 0);
  const std::string image = read_file(clean / "out.bin");
  for (bool cancel : {false, true}) {
    for (io_call kind : every_call) {
      for (long n = 1; n <= counts[static_cast<int>(kind)]; ++n) {
        SCOPED_TRACE(std::string(cancel ? "cancelled before " : "failed: ") +
                     call_name(kind) + " call " + std::to_string(n));
        scratch_dir dir;
        lay_out(dir.path());
        if (cancel)
          inject_interrupt(kind, n);
        else
          inject_io_fault(kind, n);
        run_result r = run_in_process(dir.path(), args);
        inject_io_fault(io_call::open, 0);
        fwpack::set_run_interrupted(false);
        const std::string found = read_file(dir / "kept.bin");
        EXPECT_TRUE(read_file(dir / "out.bin") == found);
        // Only a failed removal may leave the scratch file.
        std::vector<std::string> left = list_dir(dir.path());
        if (kind == io_call::remove) std::erase(left, "bin_temp.bin");
        EXPECT_EQ(left,
                  (std::vector<std::string>{"in.bin", "kept.bin", "out.bin"}));
        if (r.status == 0) {
          EXPECT_TRUE(found == image);
          continue;
        }
        EXPECT_EQ(r.status, 255);
        bool while_writing =
            !cancel && n > calls_before_writing[static_cast<int>(kind)];
        if (while_writing) {
          EXPECT_TRUE(std::regex_match(last_line(r.output), failure_line))
              << r.output;
        } else {
          EXPECT_TRUE(found == old_main_image) << r.output;
        }
      }
    }
  }
}

// fwpack-inspect --diff of two images with one header and payloads that
// differ: whatever file call fails, the answer is never "identical" with 0.
// A read that fails is an image that cannot be read (2), never bytes taken
// for the same.
TEST(InspectFaultSweep, ADiffNeverTakesAFailedReadForTheSame) {
  scratch_dir dir;
  write_file(dir / "in.bin", main_data);
  ASSERT_EQ(run_in_process(dir.path(),
                           {"4", "0", "in.bin", "CHIP", "S1", "H1", "BOARD",
                            "0x08004000", "1", "AB", "1", "a.bin"})
                .status,
            0);
  std::string b = read_file(dir / "a.bin");
  b[2000] = static_cast<char>(b[2000] ^ 0x01);  // the payload, not the header
  write_file(dir / "b.bin", b);
  const std::vector<std::string> args = {"--diff", "a.bin", "b.bin"};
  const std::string different =
      "--- a.bin\n+++ b.bin\n"
      "  payload           the first difference at offset 2000\n"
      "verdict: different\n";
  for (io_call kind : every_call) {
    inject_io_fault(kind, 0);
    ASSERT_EQ(run_inspect_in_process(dir.path(), args).output, different);
    long calls = io_call_count(kind);
    for (long nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(call_name(kind)) + " " + std::to_string(nth));
      inject_io_fault(kind, nth);
      run_result r = run_inspect_in_process(dir.path(), args);
      inject_io_fault(kind, 0);
      if (r.status == 1) {
        EXPECT_EQ(r.output, different);
      } else if (kind == io_call::flush) {
        // The answer was printed, and did not reach its reader.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors,
                  "fwpack-inspect: the report could not be written\n");
      } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, "");
        EXPECT_NE(r.errors.find("cannot be read"), std::string::npos)
            << r.errors;
      }
    }
  }
}

// fwpack-inspect --extract cancelled before any file call: the firmware is
// whole at its path (the cancel came once it was there), or the run says it
// was interrupted, exits 2 and leaves nothing: no extract file, no
// temporary file.
TEST(InspectInterruptSweep, ACancelLeavesTheWholeFirmwareOrNothing) {
  scratch_dir dir;
  write_file(dir / "in.bin", main_data);
  ASSERT_EQ(run_in_process(dir.path(),
                           {"4", "2", "in.bin", "CHIP", "S1", "H1", "BOARD",
                            "0x08004000", "1", "AB", "1", "img.bin"})
                .status,
            0);
  const std::vector<std::string> args = {"-q", "--extract", "fw.bin",
                                         "img.bin"};
  int cancelled = 0;
  for (io_call kind : every_call) {
    inject_interrupt(kind, 0);
    run_result healthy = run_inspect_in_process(dir.path(), args);
    ASSERT_EQ(healthy.status, 0) << healthy.errors;
    fs::remove(dir / "fw.bin");
    long calls = io_call_count(kind);
    for (long nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(call_name(kind)) + " " + std::to_string(nth));
      inject_interrupt(kind, nth);
      run_result r = run_inspect_in_process(dir.path(), args);
      inject_interrupt(kind, 0);
      fwpack::set_run_interrupted(false);
      if (r.status == 0) {
        EXPECT_TRUE(read_file(dir / "fw.bin") == main_data);
        fs::remove(dir / "fw.bin");
      } else {
        ++cancelled;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, "fwpack-inspect: interrupted\n");
      }
      EXPECT_EQ(list_dir(dir.path()),
                (std::vector<std::string>{"img.bin", "in.bin"}));
    }
  }
  EXPECT_GT(cancelled, 3);
}

}  // namespace
}  // namespace fwpack_test
