// The inputs of a run as the real packer meets them: the memory a HEX file
// costs, a firmware larger than the limit or than memory, the formats'
// names and options, an input rewritten while the packer reads it, and
// the order in which a run reads its version file. And the memory that
// fwpack-inspect's --verify-source costs, which reads the same formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fwpack_test {
namespace {

// Built with a sanitizer, the programs use memory of the sanitizer's own:
// their memory is measured only without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// A small file whose records lie just under 16 MiB apart: 120 of them
// describe a firmware of 1.99 GB. Out of address order (from the top
// down) when `reversed`, so that a reader must hold the firmware.
std::string sparse_hex(bool reversed) {
  std::vector<std::string> records;
  for (unsigned i = 0; i < 120; ++i) {
    unsigned address = i * 0xFFFFF0u;
    records.push_back(upper_address(address >> 16) +
                      ihex(0, address & 0xFFFFu, "sixteen bytes..."));
  }
  if (reversed) std::reverse(records.begin(), records.end());
  std::string text;
  for (const std::string& r : records) text += r;
  return text + ":00000001FF\r\n";
}

std::vector<std::string> hex_args(const std::string& input,
                                  std::vector<std::string> options = {},
                                  const char* start = "0x08000000") {
  run_values v;
  v.start_addr = start;
  std::vector<std::string> args = mode4_args("3", input, "out.bin", v);
  options.push_back("--input-format=ihex");
  args.insert(args.begin(), options.begin(), options.end());
  return args;
}

#ifndef _WIN32
// A program (the packer unless told) started in dir under /usr/bin/time,
// which measures it from a process of its own (a process forked from this
// one would count this one's memory as its own); with a limit on its
// address space when `address_space` is not 0. Its status and its peak
// resident memory in KiB.
struct child_run {
  run_result result;
  long peak_kib;
};

bool have_time() { return access("/usr/bin/time", X_OK) == 0; }

// Skips a test that measures a program's memory where it cannot be
// measured: under a sanitizer (for the reason given) or without
// /usr/bin/time.
#define REQUIRE_MEMORY_MEASURE(sanitizer_reason)                          \
  if (sanitized) GTEST_SKIP() << sanitizer_reason;                        \
  if (!have_time())                                                       \
  GTEST_SKIP() << "/usr/bin/time is missing (tools/install_test_deps.sh " \
                  "installs it)"

child_run run_child(const fs::path& dir, const std::vector<std::string>& args,
                    rlim_t address_space = 0,
                    const std::string& tool = "fwpack") {
  scratch_dir capture;
  const std::string peak = (capture / "peak").string();
  std::vector<std::string> owned = {"/usr/bin/time",   "-f", "%M", "-o", peak,
                                    program_path(tool)};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (capture / "out").string(),
                    err = (capture / "err").string();
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(127);
    if (address_space != 0) {
      struct rlimit limit = {address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  child_run r = {};
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  r.result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.result.output = read_file(capture / "out");
  r.result.errors = read_file(capture / "err");
  // time says how its command ended when it failed, then the peak: the
  // last line.
  std::string measured = read_file(capture / "peak");
  std::size_t end = measured.find_last_not_of('\n');
  std::size_t line =
      end == std::string::npos ? std::string::npos : measured.rfind('\n', end);
  r.peak_kib =
      std::atol(measured.c_str() + (line == std::string::npos ? 0 : line + 1));
  return r;
}
#endif

TEST(InputMemory, AHexFileInAddressOrderStreamsInAFewMiB) {
#ifdef _WIN32
  GTEST_SKIP() << "peak memory is measured by /usr/bin/time on Linux";
#else
  REQUIRE_MEMORY_MEASURE("a sanitizer's memory is its own");
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  scratch_dir dir;
  const std::string firmware = sample_bytes(16 << 20, 9);
  write_file(dir / "in.hex", hex_file(firmware));
  write_file(dir / "in.bin", firmware);
  child_run r = run_child(dir.path(), hex_args("in.hex"));
  ASSERT_EQ(r.result.status, 0) << r.result.output << r.result.errors;
  // Far less than the firmware: it was never held.
  EXPECT_LT(r.peak_kib, 8 * 1024) << "KiB at the peak";
  // The image is the raw firmware's.
  std::string image = read_file(dir / "out.bin");
  run_values v;
  v.start_addr = "0x08000000";
  child_run raw =
      run_child(dir.path(), mode4_args("3", "in.bin", "raw.bin", v));
  ASSERT_EQ(raw.result.status, 0);
  EXPECT_TRUE(image.substr(0, firmware.size()) == firmware);
  EXPECT_TRUE(image == read_file(dir / "raw.bin"));
  // Out of address order, the firmware is held: its size and little more.
  std::string text = hex_file(firmware);
  std::size_t half = text.find(upper_address(0x0808));
  ASSERT_NE(half, std::string::npos);
  write_file(dir / "swapped.hex", text.substr(half, text.size() - half - 13) +
                                      text.substr(0, half) + ":00000001FF\r\n");
  r = run_child(dir.path(), hex_args("swapped.hex"));
  ASSERT_EQ(r.result.status, 0) << r.result.output << r.result.errors;
  EXPECT_TRUE(read_file(dir / "out.bin") == image);
  EXPECT_LT(r.peak_kib, 16 * 1024 + 8 * 1024) << "KiB at the peak";
#endif
}

TEST(InputMemory, AFirmwareLargerThanTheLimitOrThanMemoryIsRefused) {
  scratch_dir dir;
  write_file(dir / "in.hex", sparse_hex(false));
  write_file(dir / "down.hex", sparse_hex(true));
  ASSERT_LT(read_file(dir / "in.hex").size(), 8000u);
  // Past the limit: refused before any of it is kept, in order or not.
  for (const char* file : {"in.hex", "down.hex"}) {
    SCOPED_TRACE(file);
    run_result r = spawn_fwpack(dir.path(), hex_args(file, {}, "0"));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, version_line + file + " too large error\r\n");
    EXPECT_NE(r.errors.find(std::string("fwpack: ") + file +
                            ": its firmware would be " +
                            std::to_string(119ull * 0xFFFFF0 + 16) +
                            " bytes, more than 268435456; --max-size=N "
                            "raises the limit\n"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"down.hex", "in.hex"}));
  }
#ifndef _WIN32
  REQUIRE_MEMORY_MEASURE("a sanitizer needs all the address space");
  // Allowed, but more than the memory there is (a 32-bit process's, say):
  // a clear line, -1, nothing left behind; with --quiet the same line,
  // held until the run failed.
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
    std::vector<std::string> options = {"--max-size=2G"};
    if (quiet) options.push_back("--quiet");
    child_run r =
        run_child(dir.path(), hex_args("down.hex", options, "0"), 512u << 20);
    EXPECT_EQ(r.result.status, 255);
    EXPECT_EQ(r.result.output, version_line);
    EXPECT_NE(
        r.result.errors.find("fwpack: out of memory; nothing was written\n"),
        std::string::npos)
        << r.result.errors;
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"down.hex", "in.hex"}));
  }
#endif
}

// fwpack-inspect --verify-source compares a source with an image as the
// source is read: a small HEX file that describes 1.99 GB, in address order
// or not, and a raw file of 1 GiB, are each told apart from a small image
// by their size, in a few MiB, under an address space of 512 MiB (a
// 32-bit process's is 2 GiB at most).
TEST(InputMemory, ASourceOfAnySizeIsComparedInAFewMiB) {
#ifdef _WIN32
  GTEST_SKIP() << "measured on Linux";
#else
  REQUIRE_MEMORY_MEASURE("a sanitizer needs all the address space");
  scratch_dir dir;
  write_file(dir / "fw.bin", sample_bytes(5000, 71));
  write_file(dir / "in.hex", sparse_hex(false));
  write_file(dir / "down.hex", sparse_hex(true));
  {
    std::ofstream large((dir / "large.bin").string(), std::ios::binary);
    large.seekp((std::streamoff{1} << 30) - 1);
    large.put('\0');
    ASSERT_TRUE(large.good());
  }
  run_values v;
  ASSERT_EQ(
      spawn_fwpack(dir.path(), mode4_args("3", "fw.bin", "img.bin", v)).status,
      0);
  const std::string hex_size = std::to_string(119ull * 0xFFFFF0 + 16);
  struct {
    const char* source;
    const char* format;
    std::string size;
  } cases[] = {
      {"in.hex", "--input-format=ihex", hex_size},
      {"down.hex", "--input-format=ihex", hex_size},
      {"large.bin", "--input-format=bin", std::to_string(1ull << 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    child_run r = run_child(
        dir.path(), {"-q", "--verify-source", c.source, c.format, "img.bin"},
        512u << 20, "fwpack-inspect");
    EXPECT_EQ(r.result.status, 1) << r.result.errors;
    EXPECT_EQ(r.result.output, std::string("img.bin: FAILED source: does not "
                                           "carry ") +
                                   c.source +
                                   ": the image carries 5000 bytes, the file "
                                   "holds " +
                                   c.size + "\n");
    EXPECT_LT(r.peak_kib, 16 * 1024);
  }
#endif
}

TEST(InputOptions, MaxSizeAndTheFormatsNames) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  scratch_dir dir;
  const std::string firmware = sample_bytes(4096, 3);
  write_file(dir / "in.hex", hex_file(firmware));
  write_file(dir / "in.bin", firmware);
  run_values v;
  v.start_addr = "0x08000000";
  run_result raw =
      spawn_fwpack(dir.path(), mode4_args("3", "in.bin", "raw.bin", v));
  ASSERT_EQ(raw.status, 0);
  struct {
    std::vector<std::string> options;
    bool packs;
    std::string why;
  } cases[] = {
      {{"--input-format=hex"}, true, ""},
      {{"--input-format=ihex", "--max-size=4096"}, true, ""},
      {{"--input-format=ihex", "--max-size=4K"}, true, ""},
      {{"--input-format=ihex", "--max-size=0x1000"}, true, ""},
      {{"--input-format=ihex", "--max-size=4095"},
       false,
       "fwpack: in.hex: its firmware would be 4096 bytes, more than 4095; "
       "--max-size=N raises the limit\n"},
      {{"--input-format=ihex", "--max-size=0"},
       false,
       "fwpack: --max-size=0: the size is a number of bytes, or of K, M or G "
       "(such as 512M), above 0\n"},
      {{"--input-format=ihex", "--max-size=12X"},
       false,
       "fwpack: --max-size=12X: the size is a number of bytes, or of K, M or "
       "G (such as 512M), above 0\n"},
      {{"--input-format=intel"},
       false,
       "fwpack: --input-format=intel: the formats are bin, elf, ihex (or "
       "hex) and srec (or s19, s28, s37, mot)\n"},
      {{"--safety-input-format=exe"},
       false,
       "fwpack: --safety-input-format=exe: the formats are bin, elf, ihex "
       "(or hex) and srec (or s19, s28, s37, mot)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[c.options.size() - 1]);
    std::vector<std::string> args = mode4_args("3", "in.hex", "out.bin", v);
    args.insert(args.begin(), c.options.begin(), c.options.end());
    run_result r = spawn_fwpack(dir.path(), args);
    if (c.packs) {
      EXPECT_EQ(r.status, 0) << r.output << r.errors;
      EXPECT_EQ(r.output, raw.output);
      EXPECT_TRUE(read_file(dir / "out.bin") == read_file(dir / "raw.bin"));
      continue;
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.errors.find(c.why), std::string::npos) << r.errors;
    bool limit = c.why.find("would be") != std::string::npos;
    EXPECT_EQ(r.output,
              version_line + (limit ? "in.hex too large error\r\n" : ""));
  }
}

TEST(InputOptions, TheSafetyInputInAnyFormat) {
  scoped_env stamp("SOURCE_DATE_EPOCH", "1709323507");
  scratch_dir dir;
  const std::string safety = sample_bytes(3000, 4);
  write_file(dir / "in.bin", sample_bytes(5000, 5));
  write_file(dir / "safe.bin", safety);
  write_file(dir / "safe.hex", hex_file(safety));
  run_result raw = spawn_fwpack(
      dir.path(),
      with_safety(mode4_args("1", "in.bin", "raw.bin"), "safe.bin"));
  ASSERT_EQ(raw.status, 0);
  const std::string raw_safety = read_file(dir / "BOARD_SAFETY.bin");
  fs::remove(dir / "BOARD_SAFETY.bin");
  std::vector<std::string> args =
      with_safety(mode4_args("1", "in.bin", "out.bin"), "safe.hex");
  args.insert(args.begin(), "--safety-input-format=ihex");
  run_result r = spawn_fwpack(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, raw.output);
  EXPECT_TRUE(read_file(dir / "BOARD_SAFETY.bin") == raw_safety);
  // Not raw bytes: a safety input that begins like a HEX file is no
  // finding then.
  EXPECT_EQ(r.errors.find("not a raw binary"), std::string::npos);
  // A safety input that is not sound stops the run before anything is
  // written, as a main input does.
  fs::remove(dir / "BOARD_SAFETY.bin");
  fs::remove(dir / "out.bin");
  write_file(dir / "safe.hex", hex_file(safety).substr(0, 200) + "oops\r\n");
  r = spawn_fwpack(dir.path(), args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line + "safe.hex format error\r\n");
  EXPECT_NE(r.errors.find("fwpack: safe.hex: not a sound Intel HEX file: line "
                          "6: not an Intel HEX record\n"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(
      list_dir(dir.path()),
      (std::vector<std::string>{"in.bin", "raw.bin", "safe.bin", "safe.hex"}));
}

TEST(InputFailures, AConvertedInputThatCannotBeReadIsReportedAsARawOne) {
  scratch_dir dir;
  fs::create_directory(dir / "in.hex");
  run_result r = spawn_fwpack(dir.path(), hex_args("in.hex"));
  EXPECT_EQ(r.status, 255);
  run_values v;
  v.start_addr = "0x08000000";
  EXPECT_EQ(r.output,
            version_line + measure_lines(3, v) + "in.hex open is fail\r\n");
  // The system's reason (a folder's, on POSIX systems).
  EXPECT_NE(r.errors.find(on_windows() ? "fwpack: in.hex: "
                                       : "fwpack: in.hex: is a directory\n"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"in.hex"}));
}

TEST(InputFailures, TheStartAddressReasonSaysEachValueOnce) {
  scratch_dir dir;
  write_file(dir / "in.hex", hex_file(sample_bytes(100, 1)));
  for (const char* given : {"0x08004000", "134234112"}) {
    SCOPED_TRACE(given);
    run_values v;
    v.start_addr = given;
    std::vector<std::string> args = mode4_args("3", "in.hex", "out.bin", v);
    args.insert(args.begin(), "--input-format=ihex");
    run_result r = spawn_fwpack(dir.path(), args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, version_line + given + " start_addr error\r\n");
    EXPECT_NE(r.errors.find(std::string(given) == "0x08004000"
                                ? "fwpack: start_addr is 0x08004000, but the "
                                  "firmware in in.hex begins at 0x08000000\n"
                                : "fwpack: start_addr 134234112 is "
                                  "0x08004000, but the firmware in in.hex "
                                  "begins at 0x08000000\n"),
              std::string::npos)
        << r.errors;
  }
}

// The version file is read after the run's cheaper refusals: an input that
// is refused by its size is refused without it, whatever the version file
// holds (here nothing the findings would take, or 2 GiB of it).
TEST(InputOrder, TheVersionFileIsReadAfterTheCheaperRefusals) {
  run_values clean;
  clean.chip_role = "0xA5";
  clean.file_type = "4";
  scratch_dir dir;
  write_file(dir / "ver.h", "#define SW_VERSION \"1.2.3\"\n");
  write_file(dir / "empty.bin", "");
  std::vector<std::string> args =
      mode3_args("1", "empty.bin", "ver.h", "out.bin", clean);
  args.insert(args.begin(), "--strict");
  run_result r = spawn_fwpack(dir.path(), args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line + "*** protocol version = 1 ***\r\n" +
                          "input file size fail. file_size = 0\r\n");
  EXPECT_EQ(r.errors, "fwpack: empty.bin is empty\n");
  EXPECT_EQ(r.errors.find("names no software version"), std::string::npos)
      << r.errors;
  // The same version file beside a sound input: its finding, first.
  write_file(dir / "in.bin", "firmware");
  args = mode3_args("1", "in.bin", "ver.h", "out.bin", clean);
  args.insert(args.begin(), "--strict");
  r = spawn_fwpack(dir.path(), args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, version_line + "softversion not found error\r\n");
#ifndef _WIN32
  // 2 GiB of version file beside an input of 2 GiB: the input is refused
  // as at once as if the version file were small.
  for (const char* name : {"big.h", "big.bin"}) {
    std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), off_t{2} << 30), 0);
    std::fclose(f);
  }
  r = spawn_fwpack(dir.path(), mode3_args("1", "big.bin", "big.h", "out.bin"));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(last_line(r.output), "big.bin too large error\r\n");
#endif
}

#ifndef _WIN32
// The position of the packer's descriptor of `path`, or -1.
long long read_position(pid_t pid, const fs::path& path) {
  for (int fd = 3; fd < 64; ++fd) {
    char link[4096];
    std::string where =
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(where.c_str(), link, sizeof link - 1);
    if (n <= 0 || std::string(link, static_cast<std::size_t>(n)) !=
                      fs::canonical(path).string())
      continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                       std::to_string(fd));
    std::string key;
    long long pos = -1;
    if (info >> key >> pos && key == "pos:") return pos;
  }
  return -1;
}
#endif

// The real packer stopped in the middle of reading its input (its
// descriptor's position, from /proc), the input rewritten in place, the
// packer let go on: it notices.
TEST(ChangingInputs, TheRealPackerNoticesARewriteInTheMiddleOfItsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "the packer is stopped in its read through /proc";
#else
  const long long size = 256ll << 20;
  for (int attempt = 0; attempt < 20; ++attempt) {
    scratch_dir dir;
    {
      std::FILE* f = std::fopen((dir / "in.bin").string().c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::string block(1 << 20, 'a');
      for (long long at = 0; at < size; at += 1 << 20)
        ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
      ASSERT_EQ(std::fclose(f), 0);
    }
    fs::last_write_time(dir / "in.bin", fs::last_write_time(dir / "in.bin") -
                                            std::chrono::hours(1));
    started_program run("fwpack", dir.path(),
                        mode4_args("3", "in.bin", "out.bin"));
    pid_t pid = static_cast<pid_t>(run.id());
    long long pos = -1;
    for (long spins = 0; spins < 50000000 && pos <= 0; ++spins)
      pos = read_position(pid, dir / "in.bin");
    if (pos <= 0 || pos >= size) continue;
    run.send_signal(SIGSTOP);
    pos = read_position(pid, dir / "in.bin");
    bool in_the_middle = pos > 0 && pos < size;
    if (in_the_middle) {
      std::FILE* f = std::fopen((dir / "in.bin").string().c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fseek(f, static_cast<long>(size - 4096), SEEK_SET), 0);
      ASSERT_EQ(std::fwrite("rewritten", 1, 9, f), 9u);
      ASSERT_EQ(std::fclose(f), 0);
    }
    run.send_signal(SIGCONT);
    run_result r = run.wait();
    if (!in_the_middle) continue;
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(last_line(r.output), "in.bin read is fail\r\n") << r.output;
    EXPECT_NE(r.errors.find("fwpack: in.bin: it changed while it was read\n"),
              std::string::npos)
        << r.errors;
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    EXPECT_FALSE(fs::exists(dir / "bin_temp.bin"));
    return;
  }
  GTEST_SKIP() << "the packer was never caught in the middle of its read";
#endif
}

}  // namespace
}  // namespace fwpack_test
