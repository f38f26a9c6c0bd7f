/*
 * Test helpers for running the fwpack tools and checking what they leave behind. A program runs
 * either as a child through started_program, whose standard output and error go into files in its
 * own scratch folder and are read back once by wait, or in process through
 * run_captured_in_process, which points descriptors 1 and 2 at files with stream_capture and
 * switches the working directory for the call. scratch_dir gives each case a fresh temporary
 * folder that is removed on destruction. File, checksum, hex and build-time helpers let tests
 * compare outputs byte for byte, and the POSIX part adds forking with a setup step, dropping
 * privileges, tmpfs mounts and flock holders.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <ctime>

#include "driver/pack_run.h"
#include "image/build_time.h"
#include "image/image_check.h"
#include "inspect/inspect_run.h"
#include "platform/platform.h"

namespace fwpack_test {

std::string read_error_stream(const fs::path& path) {
  std::string text = read_file(path);
#ifdef _WIN32
  std::string lines;
  // On Windows each CR directly before an LF is dropped, so a\r\n reads as a\n; a lone CR or one
  // at the very end is kept.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      lines += text[i];
  return lines;
#else
  return text;
#endif
}

scratch_dir::scratch_dir() {
  // Shared by every scratch_dir in the process, so folders made in the same clock tick still get
  // different names.
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::random_device rd;
  // create_directory returns false when the name exists, so a collision just tries another name;
  // after 100 misses construction throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() /
        ("fwpack-test-" + std::to_string(stamp) + "-" +
         std::to_string(rd() % 1000000) + "-" + std::to_string(counter++));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& bytes) {
  // trunc makes the file exactly bytes, even when it was longer before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Binary mode returns every byte unchanged, with no newline translation.
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

std::string sample_bytes(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  // Adding one gives seed 0 a nonzero start, since a zero state would stay zero through every
  // shift-xor step.
  std::uint32_t x = 0x9E3779B9u * (seed + 1);
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the low 8 bits of the state after one step, so the same length and seed always
    // give the same bytes.
    b = static_cast<char>(x);
  }
  return bytes;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Sorted so listings compare with ==, since directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<std::string, std::string>> folder_contents(
    const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : list_dir(dir))
    files.emplace_back(name, fs::is_regular_file(dir / name)
                                 ? read_file(dir / name)
                                 : std::string("(not a file)"));
  return files;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(bytes.at(offset + i)));
  };
  // Little-endian: bytes 01 02 03 04 at offset give 0x04030201; at() throws std::out_of_range when
  // fewer than four bytes remain.
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

namespace {

#ifdef _WIN32
fs::path own_directory() {
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return fs::path(std::string(buffer, n)).parent_path();
}

// Quotes one argument so that the C run time of the child splits the
// command line back into exactly this text.
std::string quote_argument(const std::string& arg) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      // Backslashes are held back until the next character shows whether they precede a quote:
      // before a quote they are doubled and the quote escaped, so a\"b becomes "a\\\"b"; elsewhere
      // they are written as they are.
      continue;
    }
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

HANDLE open_capture(const fs::path& path) {
  // An inheritable handle, so the child receives it when CreateProcess is called with inheritance
  // on.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::intptr_t start(const fs::path& exe, const fs::path& dir,
                    const std::vector<std::string>& args,
                    const fs::path& out_path, const fs::path& err_path) {
  std::string command = quote_argument(exe.string());
  for (const auto& a : args) {
    command += ' ';
    command += quote_argument(a);
  }
  HANDLE out = open_capture(out_path);
  HANDLE err = open_capture(err_path);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  std::string cwd = dir.string();
  BOOL started =
      CreateProcessA(exe.string().c_str(), line.data(), nullptr, nullptr, TRUE,
                     0, nullptr, cwd.c_str(), &si, &pi);
  // The parent's copies are closed whether or not the start succeeded; the child holds its
  // inherited ones.
  CloseHandle(out);
  CloseHandle(err);
  if (!started) throw std::runtime_error("cannot start " + exe.string());
  CloseHandle(pi.hThread);
  // The process handle is returned as the opaque value that wait_for waits on and then closes.
  return reinterpret_cast<std::intptr_t>(pi.hProcess);
}

int wait_for(std::intptr_t process) {
  HANDLE h = reinterpret_cast<HANDLE>(process);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  // Only the low 8 bits are kept, so statuses compare as on POSIX, where an exit status carries 8
  // bits.
  return static_cast<int>(code & 0xFF);
}

#else
fs::path own_directory() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::intptr_t start(const fs::path& exe, const fs::path& dir,
                    const std::vector<std::string>& args,
                    const fs::path& out_path, const fs::path& err_path) {
  std::vector<std::string> owned = {exe.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Flushes every C stream before forking so buffered output is not written twice, once by each
  // process.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed open or chdir, like a failed execv below, ends the child with 127, which the caller
    // sees as the run's status.
    if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(std::intptr_t process) {
  int status = 0;
  // Retries until waitpid succeeds, such as after an interruption by a signal.
  while (waitpid(static_cast<pid_t>(process), &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal reads as 128 plus its number, e.g. 137 for signal 9.
  return 128 + WTERMSIG(status);
}
#endif

}  // namespace

std::string last_line(const std::string& output) {
  std::size_t end = output.size() >= 2 ? output.size() - 2 : 0;
  std::size_t start = output.rfind('\n', end == 0 ? 0 : end - 1);
  // Searches back from before the final newline, so "a\nb\n" gives "b\n" with its newline; output
  // without an earlier newline comes back whole.
  return output.substr(start == std::string::npos ? 0 : start + 1);
}

bool on_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

std::string program_path(const std::string& tool) {
  // Any name other than fwpack gets the inspect program's path.
  return tool == "fwpack" ? FWPACK_PROGRAM : FWPACK_INSPECT_PROGRAM;
}

started_program::started_program(const std::string& tool, const fs::path& dir,
                                 const std::vector<std::string>& args) {
  // The build tells where its programs are.
  fs::path exe = tool == "fwpack"           ? fs::path(FWPACK_PROGRAM)
                 : tool == "fwpack-inspect" ? fs::path(FWPACK_INSPECT_PROGRAM)
                                            : own_directory() / tool;
  // The captures live beside the folder, so that the folder holds only what
  // the tool itself wrote.
  process_ = start(exe, dir, args, capture_ / "stdout", capture_ / "stderr");
}

started_program::~started_program() {
  // Waiting here reaps the child even when a test never asks for the result.
  if (!waited_) wait();
}

void started_program::send_signal(int signal_number) {
#ifdef _WIN32
  (void)signal_number;
  throw std::logic_error("no signals on Windows");
#else
  kill(static_cast<pid_t>(process_), signal_number);
#endif
}

void started_program::wait_until_it_waits_for_a_lock() {
#ifdef _WIN32
  throw std::logic_error("no /proc on Windows");
#else
  // /proc tells the system call a process is blocked in: its number first.
  const std::string where = "/proc/" + std::to_string(process_) + "/syscall";
  // Polls once a millisecond for up to 60000 tries and stops as soon as the first field in syscall
  // is flock's system call number.
  for (int tries = 0; tries < 60000; ++tries) {
    std::ifstream in(where);
    long number = -1;
    // A failed read, such as the word running in place of a number, leaves number at -1 and the
    // loop goes on.
    if (in >> number && number == SYS_flock) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the program never waited for a lock";
#endif
}

run_result started_program::wait() {
  // Runs once: later calls, the destructor's included, return the stored result.
  if (!waited_) {
    result_.status = wait_for(process_);
    result_.output = read_file(capture_ / "stdout");
    result_.errors = read_error_stream(capture_ / "stderr");
    waited_ = true;
  }
  return result_;
}

run_result spawn_tool(const std::string& tool, const fs::path& dir,
                      const std::vector<std::string>& args) {
  // The temporary started_program is destroyed after wait has copied the result out.
  return started_program(tool, dir, args).wait();
}

// Captures one of the standard streams of this process in a file while it
// lives.
class stream_capture {
 public:
  stream_capture(int fd, const fs::path& path) : fd_(fd) {
    // Flushes first so text buffered for the old target does not end up in the capture file.
    std::fflush(nullptr);
#ifdef _WIN32
    saved_ = _dup(fd);
    int file = _open(path.string().c_str(),
                     _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                     _S_IREAD | _S_IWRITE);
    _dup2(file, fd);
    _close(file);
#else
    // saved_ keeps a duplicate of the original descriptor so the destructor can put it back.
    saved_ = dup(fd);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, fd);
    // After dup2, fd itself refers to the file, so the extra descriptor can be closed.
    close(file);
#endif
  }
  ~stream_capture() {
    // Flushes again so output written during the capture reaches the file before fd is switched
    // back.
    std::fflush(nullptr);
#ifdef _WIN32
    _dup2(saved_, fd_);
    _close(saved_);
#else
    dup2(saved_, fd_);
    close(saved_);
#endif
  }
  // Copies are deleted because each would restore and close the same saved descriptor.
  stream_capture(const stream_capture&) = delete;
  stream_capture& operator=(const stream_capture&) = delete;

 private:
  int fd_;
  int saved_;
};

namespace {

// Runs a program's run function in this process, in dir, with standard
// output and standard error captured.
run_result run_captured(int (*run)(int, char**), const char* program,
                        const fs::path& dir,
                        const std::vector<std::string>& args) {
  // The argument strings live in owned for the whole call, with program as argv[0] and a null
  // entry at the end, as main expects.
  std::vector<std::string> owned = {program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run_captured_in_process(
      dir, [&] { return run(static_cast<int>(owned.size()), argv.data()); });
}

}  // namespace

run_result run_captured_in_process(const fs::path& dir,
                                   const std::function<int()>& run) {
  // The capture folder outlives both stream_captures, which end with the inner block before the
  // files are read.
  scratch_dir capture;
  fs::path out_path = capture / "stdout";
  fs::path err_path = capture / "stderr";
  fs::path here = fs::current_path();
  fwpack::set_stdout_binary();
  int status = 0;
  {
    stream_capture out(1, out_path);
    stream_capture err(2, err_path);
    fs::current_path(dir);
    status = run();
    // The working directory is process-wide, so it is set back after run returns, while the
    // captures are still active.
    fs::current_path(here);
  }
  // Status is cut to 8 bits like a child's exit status, so a return of -1 reads as 255.
  return {status & 0xFF, read_file(out_path), read_error_stream(err_path)};
}

run_result run_in_process(const fs::path& dir,
                          const std::vector<std::string>& args) {
  return run_captured(
      [](int argc, char** argv) { return fwpack::run_fwpack(argc, argv); },
      "fwpack", dir, args);
}

run_result run_inspect_in_process(const fs::path& dir,
                                  const std::vector<std::string>& args) {
  return run_captured(
      [](int argc, char** argv) { return fwpack::run_inspect(argc, argv); },
      "fwpack-inspect", dir, args);
}

void expect_reads_back(const fs::path& dir, const std::string& image,
                       const std::string& firmware) {
  SCOPED_TRACE("read back " + image);
  // The reader's own code, in process: every check, then the firmware.
  std::FILE* in = std::fopen((dir / image).string().c_str(), "rb");
  ASSERT_NE(in, nullptr);
  static fwpack::image_inspection r;
  // The library's own inspection fills r; every recorded check must pass, and a failure names its
  // check.
  ASSERT_EQ(fwpack::inspect_image(in, r), 0);
  for (int i = 0; i < r.check_count; ++i)
    EXPECT_TRUE(r.checks[i].passed) << fwpack::check_name(r.checks[i].id);
  EXPECT_TRUE(fwpack::inspection_passed(r));
  scratch_dir capture;
  std::FILE* out =
      std::fopen((capture / "firmware.bin").string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // Extraction uses the same open image and the filled r, so the image stays open until after it.
  EXPECT_EQ(fwpack::extract_firmware(in, r, out), 0);
  std::fclose(out);
  std::fclose(in);
  EXPECT_TRUE(read_file(capture / "firmware.bin") == firmware)
      << "the firmware read back differs";
}

run_result spawn_fwpack(const fs::path& dir,
                        const std::vector<std::string>& args) {
  return spawn_tool("fwpack", dir, args);
}

// Remembers whether name was set and its old value so the destructor can restore it.
scoped_env::scoped_env(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  had_value_ = old != nullptr;
  if (had_value_) old_value_ = old;
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

scoped_env::~scoped_env() {
#ifdef _WIN32
  // _putenv_s with an empty value removes the variable, so one that was unset ends unset again.
  _putenv_s(name_.c_str(), had_value_ ? old_value_.c_str() : "");
#else
  if (had_value_)
    setenv(name_.c_str(), old_value_.c_str(), 1);
  else
    unsetenv(name_.c_str());
#endif
}

}  // namespace fwpack_test

namespace fwpack_test {

namespace {

// A character device of the kernel's memory driver (1, minor) at path.
bool make_memory_device(const fs::path& path, unsigned minor) {
#ifdef _WIN32
  (void)path;
  (void)minor;
  return false;
#else
  // mknod needs the right to create device nodes; without it this returns false, which
  // device_nodes_available reports.
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
#endif
}

}  // namespace

bool place_obstacle(const fs::path& path, obstacle kind) {
  switch (kind) {
    case obstacle::directory: return fs::create_directory(path);
    case obstacle::empty_file: write_file(path, ""); return true;
    case obstacle::full_device: return make_memory_device(path, 7);
    case obstacle::null_device: return make_memory_device(path, 3);
    case obstacle::sparse_2gib:
      write_file(path, "");
      // The length is set by resizing an empty file, so 2 GiB need not be written.
      fs::resize_file(path, std::uintmax_t{1} << 31);
      return true;
  }
  // A kind the switch does not handle falls through to false.
  return false;
}

void expect_failure(
    const failure_case& c,
    const std::vector<std::pair<std::string, std::string>>& files) {
  SCOPED_TRACE(c.reason);
  scratch_dir dir;
  // The expected final listing: c.left plus each input file written, sorted like list_dir's
  // result.
  std::vector<std::string> left = c.left;
  for (const auto& [name, bytes] : files) {
    write_file(dir / name, bytes);
    left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  // The obstacle is not added to left, so it is expected to remain only if c.left names it.
  if (c.in_the_way) {
    ASSERT_TRUE(place_obstacle(dir / c.name, *c.in_the_way));
  }
  run_result r = run_in_process(dir.path(), c.args);
  // The failing run must return 255, print exactly c.expected on standard output and leave the
  // folder as listed.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, c.expected);
  EXPECT_EQ(list_dir(dir.path()), left);
}

#ifndef _WIN32
run_result run_child(const fs::path& dir, const std::vector<std::string>& args,
                     const std::function<void()>& setup) {
  scratch_dir capture;
  std::string out = (capture / "stdout").string();
  std::string err = (capture / "stderr").string();
  std::string program = program_path("fwpack");
  std::vector<std::string> owned = {program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A failed redirect or chdir exits with 120 and a failed exec with 121, so the two can be told
    // apart.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(120);
    close(o);
    close(e);
    // setup runs in the child just before execv, so it affects only the child, e.g. become_nobody
    // drops its privileges.
    setup();
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run_result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.output = read_file(out);
  // Read as is, without the CR handling of read_error_stream; this helper exists only on POSIX.
  r.errors = read_file(err);
  return r;
}

void become_nobody() {
  const gid_t nogroup = 65534;
  const uid_t nobody = 65534;
  // Groups are cleared and the gid set before the uid, since after the uid is dropped neither
  // could be changed; any failure exits with 124.
  if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
      setresuid(nobody, nobody, nobody) != 0)
    _exit(124);
}

small_tmpfs::small_tmpfs(const fs::path& folder, std::size_t bytes)
    : folder_(folder) {
  fs::create_directory(folder_);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  // mounted_ records whether the mount succeeded, so the destructor unmounts only what it mounted.
  mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

small_tmpfs::~small_tmpfs() {
  // MNT_DETACH detaches even while files in it are still open.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

held_lock::held_lock(const fs::path& path)
    : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  EXPECT_GE(fd, 0);
  // Blocks until the exclusive lock is taken; it stays held until release closes the descriptor.
  EXPECT_EQ(flock(fd, LOCK_EX), 0);
}

void held_lock::release() {
  // Closing drops the flock; setting fd to -1 makes a second release do nothing.
  if (fd >= 0) close(fd);
  fd = -1;
}
#endif

bool device_nodes_available() {
  scratch_dir probe;
  // Creating one device node in a throwaway folder tells whether this environment allows them.
  return place_obstacle(probe / "full", obstacle::full_device);
}

std::uint32_t jamcrc(const std::string& bytes) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    reg ^= b;
    for (int k = 0; k < 8; ++k)
      reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return reg;
}

std::uint32_t byte_sum(const std::string& bytes) {
  std::uint32_t sum = 0;
  // Wraps modulo 2^32 on overflow, as unsigned arithmetic does.
  for (unsigned char b : bytes) sum += b;
  return sum;
}

std::string hex_upper(std::uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // do-while so zero still yields "0"; 255 gives "FF", with no leading zeros.
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

std::string hex_blank8(std::uint32_t value) {
  std::string text = hex_upper(value);
  // A 32-bit value has at most 8 hex digits, so the padding never goes negative; 255 gives six
  // spaces then FF.
  return std::string(8 - text.size(), ' ') + text;
}

std::string hex_zero8(std::uint32_t value) {
  std::string text = hex_upper(value);
  // 255 gives 000000FF.
  return std::string(8 - text.size(), '0') + text;
}

bool stamp_between(const std::string& stamp, std::int64_t before,
                   std::int64_t after) {
  // True if stamp equals the 12-byte build-time field of any whole second from before to after
  // inclusive; false when before is later than after.
  for (std::int64_t t = before; t <= after; ++t) {
    std::uint8_t field[12];
    fwpack::format_build_time(field, t);
    if (stamp == std::string(reinterpret_cast<char*>(field), 12)) return true;
  }
  return false;
}

std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace fwpack_test
