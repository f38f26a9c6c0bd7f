// Helpers for the tests: a private temporary folder, whole-file reads and
// writes, and running the real fwpack executable inside a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fwpack_test {

namespace fs = std::filesystem;

struct run_result {
  int status = 0;      // the exit status as a shell shows it: 0..255
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error
};

// A fresh empty folder, removed with everything in it at the end of the test.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

// What a program wrote to standard error, read from the file it went to.
// Windows writes that stream in text mode, "\n" as "\r\n": the tests
// compare its lines.
std::string read_error_stream(const fs::path& path);

// Deterministic bytes of the given length, varied enough that a shifted or
// dropped byte shows.
std::string sample_bytes(std::size_t length, unsigned seed = 1);

// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const fs::path& dir);

// Each entry of a folder, sorted by name, with its bytes ("(not a file)"
// for a folder or anything else that is not a regular file).
std::vector<std::pair<std::string, std::string>> folder_contents(
    const fs::path& dir);

// Starts the real fwpack executable with the given arguments (argv[0] is
// supplied) in dir and waits for it.
run_result spawn_fwpack(const fs::path& dir,
                        const std::vector<std::string>& args);

// A program started in the background in a folder, with its standard output
// and standard error captured; destroying it waits for it.
class started_program {
 public:
  started_program(const std::string& tool, const fs::path& dir,
                  const std::vector<std::string>& args);
  ~started_program();
  started_program(const started_program&) = delete;
  started_program& operator=(const started_program&) = delete;

  // Sends a POSIX signal (not on Windows).
  void send_signal(int signal_number);
  // The process's number (its pid on POSIX systems).
  std::intptr_t id() const { return process_; }
  // Returns once the program waits for a file lock (Linux): the moment a
  // run waits for a scratch file that another run holds. Fails the test
  // when that does not happen within a minute.
  void wait_until_it_waits_for_a_lock();
  // Waits for the program and gives what it did.
  run_result wait();

 private:
  scratch_dir capture_;
  std::intptr_t process_ = 0;
  bool waited_ = false;
  run_result result_;
};

#ifndef _WIN32
// Starts fwpack in dir as a shell would, after setup() has run in the child
// (to close a stream, set a limit, drop privileges...), and waits for it.
run_result run_child(const fs::path& dir, const std::vector<std::string>& args,
                     const std::function<void()>& setup);

// In a child about to run a program: drops to the unprivileged user
// nobody, as setpriv would, so that permission bits bind it.
void become_nobody();

// A tmpfs of a few bytes mounted at a new folder for the life of the
// object: a disk that is full. mounted() is false where this process may
// not mount (the caller skips).
class small_tmpfs {
 public:
  small_tmpfs(const fs::path& folder, std::size_t bytes);
  ~small_tmpfs();
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// Holds an exclusive lock on a file, as another run holds its scratch file.
struct held_lock {
  int fd;
  explicit held_lock(const fs::path& path);
  ~held_lock() { release(); }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  void release();
};
#endif

// Where the build put fwpack or fwpack-inspect, as the programs see paths.
std::string program_path(const std::string& tool);

// Starts fwpack, fwpack-inspect or an executable beside the test executable,
// and waits for it.
run_result spawn_tool(const std::string& tool, const fs::path& dir,
                      const std::vector<std::string>& args);

// Runs the packer in this process, in dir, with its standard output and
// standard error captured; the status is -1 seen as a shell sees it (255).
run_result run_in_process(const fs::path& dir,
                          const std::vector<std::string>& args);

// Runs a run function (fwpack's or fwpack-inspect's, on argument vectors of
// the caller's) in this process the same way; it returns the exit status.
run_result run_captured_in_process(const fs::path& dir,
                                   const std::function<int()>& run);

// Runs fwpack-inspect's run in this process the same way.
run_result run_inspect_in_process(const fs::path& dir,
                                  const std::vector<std::string>& args);

// Reads an image back with fwpack-inspect's reader, in process: every check
// must pass and the firmware it carries must be `firmware`, byte for byte.
void expect_reads_back(const fs::path& dir, const std::string& image,
                       const std::string& firmware);

// Sets an environment variable for this process and what it starts, and
// restores it when it goes out of scope.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name_;
  bool had_value_;
  std::string old_value_;
};

// True on the Windows build.
bool on_windows();

// The last line of console output, with its line end.
std::string last_line(const std::string& output);

// Little-endian word at an offset of a byte string.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset);

}  // namespace fwpack_test

namespace fwpack_test {

// What a test puts in the way of a run, at a path of its folder.
enum class obstacle {
  directory,    // a folder where a file is expected
  empty_file,   // a file of no bytes
  full_device,  // a private device node that opens fine and fails every write
  null_device,  // a private device node that swallows every write
  sparse_2gib,  // a sparse file of 2 GiB, too large for an image
};

// A run that must fail: what is in the way, its command line, its whole
// console output, and the files it leaves besides the ones laid out for it.
struct failure_case {
  const char* reason;
  std::optional<obstacle> in_the_way;  // placed at `name`
  std::string name;
  std::vector<std::string> args;
  std::string expected;
  std::vector<std::string> left;
};

// Lays out files (name and bytes) in a fresh folder, places the case's
// obstacle, runs the packer in process and checks the status -1, the output
// and the folder.
void expect_failure(
    const failure_case& c,
    const std::vector<std::pair<std::string, std::string>>& files);

// True where device nodes can be made (Linux, as root).
bool device_nodes_available();

// Makes the obstacle at path. False where the platform cannot make it (device
// nodes outside Linux): the caller skips with GTEST_SKIP.
bool place_obstacle(const fs::path& path, obstacle kind);

// The CRC register of the image format (CRC-32/JAMCRC) and the byte sum of
// a byte string, computed here independently of the tool.
std::uint32_t jamcrc(const std::string& bytes);
std::uint32_t byte_sum(const std::string& bytes);

// The text "%X" gives, then padded with blanks to eight characters.
std::string hex_upper(std::uint32_t value);
std::string hex_blank8(std::uint32_t value);
std::string hex_zero8(std::uint32_t value);

// The twelve-digit build stamp is one of these for a run between the two
// times (seconds since 1970 UTC).
bool stamp_between(const std::string& stamp, std::int64_t before,
                   std::int64_t after);

// The current time in seconds since 1970 UTC.
std::int64_t now_seconds();

}  // namespace fwpack_test
