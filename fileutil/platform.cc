#include "fileutil/platform.h"

#include "fileutil/failure_reason.h"
#include "fileutil/file_io.h"
#include "fileutil/path_text.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <string>
#include <vector>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fwpack {

namespace {

unsigned long process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

bool is_path_separator(char c) {
  if (platform_is_windows) return c == '\\' || c == '/';
  return c == '/';
}

#ifdef _WIN32

bool path_exists(const char* path) { return _waccess(wide_path(path), 0) == 0; }

bool is_regular_file(const char* path) {
  struct _stati64 st;
  return _wstati64(wide_path(path), &st) == 0 &&
         (st.st_mode & _S_IFMT) == _S_IFREG;
}

namespace {

// Opens path itself, a link or folder too, only to look at it.
HANDLE open_to_look(const char* path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(wide_path(path), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = open_to_look(path, true);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& x,
                   const BY_HANDLE_FILE_INFORMATION& y) {
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// Notes the reason Windows gives for the last failed call.
void note_windows_failure() {
  static char text[256];
  DWORD error = GetLastError();
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' ||
                   text[n - 1] == '.' || text[n - 1] == ' '))
    text[--n] = '\0';
  if (n == 0) std::snprintf(text, sizeof text, "Windows error %lu", error);
  note_refusal(text);
}

// What a handle is: a plain file of one link, or something else.
bool plain_single_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(h) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(h, &info) != 0 &&
         (info.dwFileAttributes &
          (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         info.nNumberOfLinks == 1;
}

}  // namespace

bool is_regular_file_not_link(const char* path) {
  HANDLE h = open_to_look(path, false);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool plain = GetFileType(h) == FILE_TYPE_DISK &&
               GetFileInformationByHandle(h, &info) != 0 &&
               (info.dwFileAttributes &
                (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  CloseHandle(h);
  return plain;
}

bool same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return file_identity(a, x) && file_identity(b, y) && same_identity(x, y);
}

bool same_place(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  bool has_x = file_identity(a, x), has_y = file_identity(b, y);
  if (has_x || has_y) return has_x && has_y && same_identity(x, y);
  // Neither exists: the same final name (Windows names ignore case) in one
  // folder.
  static wchar_t full_a[32768], full_b[32768];
  DWORD na = GetFullPathNameW(wide_path(a), 32768, full_a, nullptr);
  DWORD nb = GetFullPathNameW(wide_path(b), 32768, full_b, nullptr);
  return na > 0 && na < 32768 && nb > 0 && nb < 32768 &&
         lstrcmpiW(full_a, full_b) == 0;
}

bool is_console_file(const char* path) {
  BY_HANDLE_FILE_INFORMATION target;
  if (!file_identity(path, target)) return false;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != nullptr && h != INVALID_HANDLE_VALUE &&
        GetFileType(h) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(h, &info) != 0 &&
        same_identity(info, target))
      return true;
  }
  return false;
}

// A console program's standard streams are the console's, or the caller's
// handles; a closed one stays closed, and the C library's descriptors 0 to
// 2 are never given to files the run opens.
void open_missing_standard_streams() {}

std::FILE* open_file(const char* path, const char* mode) {
  std::FILE* stream = file_open(path, mode);
  if (stream == nullptr) return nullptr;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (io_call_fails(io_call::stat) || GetFileType(h) != FILE_TYPE_DISK) {
    note_refusal("is not a regular file");
    file_close(stream);
    return nullptr;
  }
  return stream;
}

std::int64_t open_file_size(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  LARGE_INTEGER size;
  if (io_call_fails(io_call::stat) || !GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

bool input_unchanged(std::FILE* stream, const char* path, std::int64_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION held, named;
  if (!io_call_fails(io_call::stat) &&
      GetFileInformationByHandle(h, &held) != 0 && file_identity(path, named) &&
      same_identity(held, named) &&
      (static_cast<std::int64_t>(held.nFileSizeHigh) << 32 |
       held.nFileSizeLow) == size)
    return true;
  note_refusal("it changed while it was read");
  return false;
}

std::FILE* open_text_file(const char* path) { return open_file(path, "r"); }

namespace {

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: note_interrupt(); return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns: give the run time to clean up.
      note_interrupt();
      Sleep(2000);
      return TRUE;
    default: return FALSE;
  }
}

// Another run holds the file, or it is being removed by one.
bool scratch_busy(DWORD error, const char* path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
    return true;
  // A file whose removal is pending refuses opens until its last handle
  // closes; a directory in the way refuses them for good.
  DWORD attributes = GetFileAttributesW(wide_path(path));
  return error == ERROR_ACCESS_DENIED &&
         attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

HANDLE handle_of(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

void install_interrupt_handlers() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

namespace {

// Wraps an open handle in a stream for reading and writing. On failure the
// handle is closed, and the file removed when this run created it.
std::FILE* stream_of(HANDLE h, bool created, const char* path) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "w+b");
  if (stream != nullptr) return stream;
  if (fd < 0)
    CloseHandle(h);
  else
    _close(fd);
  if (created) DeleteFileW(wide_path(path));
  return nullptr;
}

bool empty_file(HANDLE h) {
  return !io_call_fails(io_call::truncate) &&
         SetFilePointer(h, 0, nullptr, FILE_BEGIN) !=
             INVALID_SET_FILE_POINTER &&
         SetEndOfFile(h);
}

// Closes the handle after a failure, removing the file if this run made it.
std::FILE* give_up(HANDLE h, bool created, const char* path) {
  CloseHandle(h);
  if (created) DeleteFileW(wide_path(path));
  return nullptr;
}

}  // namespace

// Windows locks by share mode: the file is opened with no sharing at all, so
// a second run's open fails until the first closes it, and the first removes
// or renames it through its own handle before closing. The path itself is
// opened, never what a reparse point leads to.
std::FILE* acquire_scratch_file(const char* path, bool* created) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (;;) {
    if (io_call_fails(io_call::open)) return nullptr;
    h = CreateFileW(wide_path(path), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                    nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (!scratch_busy(GetLastError(), path) || run_interrupted()) {
      note_windows_failure();
      return nullptr;
    }
    Sleep(10);
  }
  *created = GetLastError() != ERROR_ALREADY_EXISTS;
  if (io_call_fails(io_call::stat) || !plain_single_file(h)) {
    note_refusal("is not a plain file of one link");
    return give_up(h, *created, path);
  }
  if (!empty_file(h)) {
    note_windows_failure();
    return give_up(h, *created, path);
  }
  return stream_of(h, *created, path);
}

void release_scratch_file(std::FILE* stream, const char* path, bool remove) {
  (void)path;
  if (remove && !io_call_fails(io_call::remove)) {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    SetFileInformationByHandle(handle_of(stream), FileDispositionInfo, &dispose,
                               sizeof dispose);
  }
  file_close(stream);
}

publish_target classify_target(const char* path) {
  HANDLE h = open_to_look(path, false);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? publish_target::absent
               : publish_target::in_place;
  }
  bool plain = plain_single_file(h);
  CloseHandle(h);
  return plain ? publish_target::replaceable : publish_target::in_place;
}

namespace {

// How often, 10 ms apart, a replacement refused by a reader is tried.
constexpr int replace_attempts = 300;

// The target exists and is held open by another program.
bool target_busy(DWORD error, const char* target) {
  return (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
         GetFileAttributesW(wide_path(target)) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

rename_result rename_onto(std::FILE* scratch, const char* scratch_path,
                          const char* target, bool replacing) {
  (void)scratch_path;
  (void)replacing;  // permission bits are POSIX's
  if (io_call_fails(io_call::rename)) return rename_result::failed;
  // The scratch file is held with no sharing, so only its own handle can
  // move it: a rename through the handle, to the full path of the target.
  static wchar_t full[32768];
  DWORD n = GetFullPathNameW(wide_path(target), 32768, full, nullptr);
  if (n == 0 || n >= 32768) return rename_result::open_failed;
  alignas(FILE_RENAME_INFO) unsigned char
      buffer[sizeof(FILE_RENAME_INFO) + sizeof full];
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
  std::memset(buffer, 0, sizeof buffer);
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = n * sizeof(wchar_t);
  std::memcpy(info->FileName, full, (n + 1) * sizeof(wchar_t));
  // A reader that holds the target open (without delete sharing) refuses
  // its replacement until it closes it: wait for it, a while.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < replace_attempts; ++attempt) {
    if (SetFileInformationByHandle(handle_of(scratch), FileRenameInfo, info,
                                   static_cast<DWORD>(sizeof buffer)))
      return rename_result::done;
    error = GetLastError();
    note_windows_failure();
    if (!target_busy(error, target) || run_interrupted()) break;
    Sleep(10);
  }
  if (target_busy(error, target)) return rename_result::failed;
  switch (error) {
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER: return rename_result::elsewhere;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_ACCESS_DENIED: return rename_result::open_failed;
    default: return rename_result::failed;
  }
}

int take_permissions(std::FILE* stream, const char* target) {
  (void)stream;
  (void)target;
  return io_call_fails(io_call::control) ? -1 : 0;
}

std::FILE* open_output_file(const char* path, in_place_output* opened) {
  if (io_call_fails(io_call::open)) return nullptr;
  HANDLE h = CreateFileW(wide_path(path), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    note_windows_failure();
    return nullptr;
  }
  opened->created = GetLastError() != ERROR_ALREADY_EXISTS;
  opened->regular = GetFileType(h) == FILE_TYPE_DISK;
  if (io_call_fails(io_call::stat) || (opened->regular && !empty_file(h)))
    return give_up(h, opened->created, path);
  return stream_of(h, opened->created, path);
}

void discard_output_after_failure(std::FILE* stream, const char* path,
                                  const in_place_output& opened) {
  if (stream != nullptr) {
    if (opened.regular && !opened.created) empty_file(handle_of(stream));
    file_close(stream);
  }
  if (opened.created) DeleteFileW(wide_path(path));
}

void set_stdout_binary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

char** path_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // A command line that splits otherwise than the C library split it is
  // taken as argv gave it.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return argv;
  }
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.assign(static_cast<std::size_t>(argc), std::string());
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr,
                                nullptr);
    std::string& t = texts[static_cast<std::size_t>(i)];
    t.assign(n > 0 ? static_cast<std::size_t>(n) : 1u, '\0');
    if (n > 0)
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, t.data(), n, nullptr,
                          nullptr);
  }
  LocalFree(wide);
  pointers.clear();
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

#else

bool path_exists(const char* path) { return access(path, F_OK) == 0; }

bool is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_regular_file_not_link(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

bool same_identity(const struct stat& x, const struct stat& y) {
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The folder part of path ("." when it has none) and its final name.
struct path_parts {
  char folder[4096];
  const char* name;
};

bool split_path(const char* path, path_parts& parts) {
  std::size_t n = std::strlen(path);
  while (n > 1 && path[n - 1] == '/') --n;  // "dir/" names dir
  std::size_t cut = n;
  while (cut > 0 && path[cut - 1] != '/') --cut;
  parts.name = path + cut;
  if (cut == 0) {
    std::strcpy(parts.folder, ".");
    return true;
  }
  if (cut >= sizeof parts.folder) return false;
  std::memcpy(parts.folder, path, cut);
  parts.folder[cut] = '\0';
  return true;
}

std::size_t name_length(const char* name) {
  std::size_t n = std::strlen(name);
  while (n > 0 && name[n - 1] == '/') --n;
  return n;
}

}  // namespace

bool same_file(const char* a, const char* b) {
  struct stat x, y;
  return stat(a, &x) == 0 && stat(b, &y) == 0 && same_identity(x, y);
}

bool same_place(const char* a, const char* b) {
  struct stat x, y;
  bool has_x = stat(a, &x) == 0, has_y = stat(b, &y) == 0;
  if (has_x || has_y) return has_x && has_y && same_identity(x, y);
  // Neither exists: the same final name in one folder.
  static path_parts pa, pb;
  if (!split_path(a, pa) || !split_path(b, pb)) return false;
  std::size_t na = name_length(pa.name), nb = name_length(pb.name);
  return na == nb && std::memcmp(pa.name, pb.name, na) == 0 &&
         stat(pa.folder, &x) == 0 && stat(pb.folder, &y) == 0 &&
         same_identity(x, y);
}

bool is_console_file(const char* path) {
  struct stat target;
  if (stat(path, &target) != 0) return false;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st;
    if (fstat(fd, &st) == 0 &&
        (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
        same_identity(st, target))
      return true;
  }
  return false;
}

void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) close(null_fd);
  }
}

namespace {

// Clears O_NONBLOCK, which the opens below use so that a FIFO never hangs
// them, once the file is known to be one the run may use.
bool make_blocking(int fd) {
  if (io_call_fails(io_call::control)) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return true;
  note_system_failure(errno);
  return false;
}

}  // namespace

std::FILE* open_file(const char* path, const char* mode) {
  (void)mode;  // every file is read as it is stored: "rb"
  if (io_call_fails(io_call::open)) return nullptr;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    note_system_failure(errno);
    return nullptr;
  }
  struct stat st;
  std::FILE* stream = nullptr;
  if (io_call_fails(io_call::stat) || fstat(fd, &st) != 0)
    note_system_failure(errno);
  else if (S_ISDIR(st.st_mode))
    note_refusal("is a directory");
  else if (!S_ISREG(st.st_mode))
    note_refusal("is not a regular file");
  else if (make_blocking(fd))
    stream = fdopen(fd, "rb");
  if (stream == nullptr) close(fd);
  return stream;
}

std::int64_t open_file_size(std::FILE* stream) {
  struct stat st;
  if (io_call_fails(io_call::stat) || fstat(fileno(stream), &st) != 0)
    return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool input_unchanged(std::FILE* stream, const char* path, std::int64_t size) {
  struct stat held, named;
  if (!io_call_fails(io_call::stat) && fstat(fileno(stream), &held) == 0 &&
      stat(path, &named) == 0 && same_identity(held, named) &&
      static_cast<std::int64_t>(held.st_size) == size)
    return true;
  note_refusal("it changed while it was read");
  return false;
}

std::FILE* open_text_file(const char* path) { return open_file(path, "rb"); }

namespace {

void on_signal(int) { note_interrupt(); }

enum class lock_outcome { held, unsupported, failed };

// Waits for the exclusive lock. A file system that cannot lock says so by
// its error; any other failure, or a cancel while waiting, is a failure.
lock_outcome lock_exclusive(int fd) {
  for (;;) {
    if (io_call_fails(io_call::lock)) break;
    if (flock(fd, LOCK_EX) == 0) return lock_outcome::held;
    if (errno != EINTR || run_interrupted()) break;
  }
  if (errno == EOPNOTSUPP || errno == ENOLCK || errno == ENOSYS)
    return lock_outcome::unsupported;
  return lock_outcome::failed;
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a lock returns, and the run sees the flag.
  action.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
    sigaction(sig, &action, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &ignore, nullptr);
}

namespace {

// Opens the scratch path itself for reading and writing, creating it when
// it does not exist; *created tells which, so that a failure removes only
// what this run made. A symbolic link is never followed, and a FIFO never
// waited for.
int open_scratch_path(const char* path, bool* created) {
  constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) {
      note_system_failure(errno);
      return -1;
    }
    // Not even opened when it is plainly not a file of the run's own: a
    // device may act on an open.
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
      note_refusal(S_ISLNK(st.st_mode) ? "is a symbolic link"
                   : S_ISDIR(st.st_mode) ? "is a directory"
                                         : "is not a regular file");
      return -1;
    }
    fd = open(path, flags);
    if (fd >= 0) {
      *created = false;
      return fd;
    }
    if (errno != ENOENT) {
      note_system_failure(errno);
      return -1;
    }  // removed meanwhile: try again
  }
  return -1;
}

// Closes fd after a failure, removing the file when this run created it
// and path still names it: another run may have removed it and made a new
// one there meanwhile, which is not this run's to remove.
std::FILE* give_up(int fd, bool created, const char* path) {
  struct stat held, named;
  if (created && fstat(fd, &held) == 0 && lstat(path, &named) == 0 &&
      same_identity(held, named))
    unlink(path);
  close(fd);
  return nullptr;
}

// A regular file of one link: the only kind a scratch file may be.
bool plain_single_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Notes why a file is not a plain file of one link.
void note_not_plain(const struct stat& st) {
  note_refusal(S_ISREG(st.st_mode) ? "has more than one hard link"
                                   : "is not a regular file");
}

bool empty_file(int fd) {
  if (!io_call_fails(io_call::truncate) && ftruncate(fd, 0) == 0) return true;
  note_system_failure(errno);
  return false;
}

}  // namespace

std::FILE* acquire_scratch_file(const char* path, bool* created) {
  for (;;) {
    if (io_call_fails(io_call::open)) return nullptr;
    int fd = open_scratch_path(path, created);
    if (fd < 0) return nullptr;
    struct stat held;
    if (io_call_fails(io_call::stat) || fstat(fd, &held) != 0) {
      note_system_failure(errno);
      return give_up(fd, *created, path);
    }
    // Another run took the file as soon as it was made, used it and removed
    // it: start over.
    if (held.st_nlink == 0) {
      close(fd);
      continue;
    }
    // Refused before anything else is done with it: the lock of a link's
    // target or of a device is not this run's to take.
    if (!plain_single_file(held)) {
      note_not_plain(held);
      return give_up(fd, *created, path);
    }
    switch (lock_exclusive(fd)) {
      case lock_outcome::held: break;
      case lock_outcome::unsupported:
        std::fprintf(stderr,
                     "fwpack: %s: this file system cannot lock files; "
                     "the run goes on unlocked\n",
                     path);
        break;
      case lock_outcome::failed:
        note_system_failure(errno);
        return give_up(fd, *created, path);
    }
    // The run that held the lock may have removed or published the file,
    // and another run created a new one at path: this lock then guards
    // nothing.
    struct stat named;
    if (io_call_fails(io_call::stat) || fstat(fd, &held) != 0) {
      note_system_failure(errno);
      return give_up(fd, *created, path);
    }
    if (lstat(path, &named) != 0 || !same_identity(named, held)) {
      close(fd);
      continue;
    }
    // Linked meanwhile: no longer a file of this run's own.
    if (!plain_single_file(held)) {
      note_not_plain(held);
      return give_up(fd, *created, path);
    }
    if (!make_blocking(fd) || !empty_file(fd))
      return give_up(fd, *created, path);
    std::FILE* stream = fdopen(fd, "w+b");
    return stream != nullptr ? stream : give_up(fd, *created, path);
  }
}

void release_scratch_file(std::FILE* stream, const char* path, bool remove) {
  if (remove && !io_call_fails(io_call::remove)) unlink(path);
  file_close(stream);
}

publish_target classify_target(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0)
    return errno == ENOENT ? publish_target::absent : publish_target::in_place;
  return plain_single_file(st) ? publish_target::replaceable
                               : publish_target::in_place;
}

int take_permissions(std::FILE* stream, const char* target) {
  struct stat st;
  if (io_call_fails(io_call::control) || stat(target, &st) != 0) return -1;
  return fchmod(fileno(stream), st.st_mode & 07777);
}

rename_result rename_onto(std::FILE* scratch, const char* scratch_path,
                          const char* target, bool replacing) {
  if (replacing && take_permissions(scratch, target) != 0)
    return rename_result::failed;
  if (io_call_fails(io_call::rename)) return rename_result::failed;
  if (std::rename(scratch_path, target) == 0) return rename_result::done;
  note_system_failure(errno);
  switch (errno) {
    case EXDEV: return rename_result::elsewhere;
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENAMETOOLONG:
    case ELOOP: return rename_result::open_failed;
    default: return rename_result::failed;
  }
}

std::FILE* open_output_file(const char* path, in_place_output* opened) {
  if (io_call_fails(io_call::open)) return nullptr;
  opened->created = false;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      opened->created = true;
    } else if (errno == EEXIST) {
      // A dangling symbolic link: the file it names is created.
      fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
  }
  if (fd < 0) {
    note_system_failure(errno);
    return nullptr;
  }
  struct stat st;
  bool ok = !io_call_fails(io_call::stat) && fstat(fd, &st) == 0;
  if (!ok) note_system_failure(errno);
  opened->regular = ok && S_ISREG(st.st_mode);
  if (ok && opened->regular) ok = empty_file(fd);
  std::FILE* stream = ok ? fdopen(fd, "w+b") : nullptr;
  return stream != nullptr ? stream : give_up(fd, opened->created, path);
}

void discard_output_after_failure(std::FILE* stream, const char* path,
                                  const in_place_output& opened) {
  if (stream != nullptr) {
    if (opened.regular && !opened.created) empty_file(fileno(stream));
    file_close(stream);
  }
  if (opened.created) unlink(path);
}

void set_stdout_binary() {}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

char** path_arguments(int, char** argv) { return argv; }

#endif

void remove_file(const char* path) { file_remove(path); }

std::int64_t stream_size(std::FILE* stream) {
  if (file_seek(stream, 0, SEEK_END) != 0) return -1;
  return file_tell(stream);
}

int stream_seek(std::FILE* stream, std::int64_t offset) {
  return file_seek(stream, offset, SEEK_SET);
}

const char* why_unreadable(const char* path) {
#ifdef _WIN32
  struct _stati64 st;
  if (_wstati64(wide_path(path), &st) != 0) return "does not exist";
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return "is a directory";
  if ((st.st_mode & _S_IFMT) != _S_IFREG) return "is not a regular file";
#else
  struct stat st;
  if (stat(path, &st) != 0)
    return errno == ENOENT ? "does not exist" : "cannot be read";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
#endif
  return "cannot be read";
}

std::FILE* create_file_beside(const char* path, char* temp,
                              std::size_t temp_size) {
  std::size_t n = std::strlen(path);
  std::size_t directory = n;
  while (directory > 0 && !is_path_separator(path[directory - 1])) --directory;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int written = std::snprintf(
        temp, temp_size, "%.*s.fwpack-%lu-%u.part", static_cast<int>(directory),
        path, static_cast<unsigned long>(process_id()), counter++);
    if (written < 0 || static_cast<std::size_t>(written) >= temp_size)
      return nullptr;
    if (io_call_fails(io_call::open)) return nullptr;
#ifdef _WIN32
    int fd = _wopen(wide_path(temp), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
#else
    int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
      note_system_failure(errno);
      return nullptr;
    }
#ifdef _WIN32
    std::FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr) _close(fd);
#else
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) close(fd);
#endif
    if (stream == nullptr) file_remove(temp);
    return stream;
  }
  return nullptr;
}

int move_into_place(const char* from, const char* to, bool replace) {
  if (io_call_fails(io_call::write)) return -1;
#ifdef _WIN32
  for (int attempt = 0; attempt < replace_attempts; ++attempt) {
    if (MoveFileExW(wide_path(from), wide_path(to),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0))
      return 0;
    if (!replace || !target_busy(GetLastError(), to) || run_interrupted())
      break;
    Sleep(10);
  }
  return -1;
#else
  if (replace) return std::rename(from, to);
  // A link fails when the name is taken: nothing is ever replaced unasked.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
#endif
}

}  // namespace fwpack
