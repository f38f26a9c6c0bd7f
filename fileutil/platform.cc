#include "fileutil/platform.h"

#include "fileutil/file_io.h"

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
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fwpack {

namespace {

volatile std::sig_atomic_t interrupted = 0;

}  // namespace

bool run_interrupted() { return interrupted != 0; }

void set_run_interrupted(bool value) { interrupted = value ? 1 : 0; }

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

bool path_exists(const char* path) { return _access(path, 0) == 0; }

bool is_regular_file(const char* path) {
  struct _stati64 st;
  return _stati64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

std::FILE* open_file(const char* path, const char* mode) {
  return file_open(path, mode);
}

namespace {

bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileA(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return file_identity(a, x) && file_identity(b, y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

std::FILE* open_text_file(const char* path) { return file_open(path, "r"); }

int stream_seek_raw(std::FILE* stream, std::int64_t offset, int origin) {
  return _fseeki64(stream, offset, origin);
}

std::int64_t stream_tell_raw(std::FILE* stream) { return _ftelli64(stream); }

namespace {

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: interrupted = 1; return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns: give the run time to clean up.
      interrupted = 1;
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
  DWORD attributes = GetFileAttributesA(path);
  return error == ERROR_ACCESS_DENIED &&
         attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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
  if (created) DeleteFileA(path);
  return nullptr;
}

// Checks an open file and empties it when it is a regular file. On failure
// the handle is closed and a file this run created is removed.
bool prepare_for_writing(HANDLE h, bool created, const char* path,
                         bool* regular) {
  bool ok = !io_call_fails(io_call::stat);
  if (ok) {
    *regular = GetFileType(h) == FILE_TYPE_DISK;
    if (*regular)
      ok = !io_call_fails(io_call::write) &&
           SetFilePointer(h, 0, nullptr, FILE_BEGIN) !=
               INVALID_SET_FILE_POINTER &&
           SetEndOfFile(h);
  }
  if (!ok) {
    CloseHandle(h);
    if (created) DeleteFileA(path);
  }
  return ok;
}

}  // namespace

// Windows locks by share mode: the file is opened with no sharing at all, so
// a second run's open fails until the first closes it, and the first removes
// it through its own handle (delete on close) before closing.
std::FILE* acquire_scratch_file(const char* path, bool* regular) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (;;) {
    if (io_call_fails(io_call::open)) return nullptr;
    h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (!scratch_busy(GetLastError(), path) || run_interrupted())
      return nullptr;
    Sleep(10);
  }
  bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  if (!prepare_for_writing(h, created, path, regular)) return nullptr;
  return stream_of(h, created, path);
}

std::FILE* open_output_file(const char* path, bool* regular) {
  if (io_call_fails(io_call::open)) return nullptr;
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  if (!prepare_for_writing(h, created, path, regular)) return nullptr;
  return stream_of(h, created, path);
}

void release_scratch_file(std::FILE* stream, const char* path, bool regular) {
  (void)path;
  if (regular && !io_call_fails(io_call::remove)) {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    SetFileInformationByHandle(h, FileDispositionInfo, &dispose,
                               sizeof dispose);
  }
  file_close(stream);
}

void set_stdout_binary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

#else

bool path_exists(const char* path) { return access(path, F_OK) == 0; }

bool is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* open_file(const char* path, const char* mode) {
  std::FILE* stream = file_open(path, mode);
  if (stream == nullptr) return nullptr;
  struct stat st;
  if (io_call_fails(io_call::stat) || fstat(fileno(stream), &st) != 0 ||
      S_ISDIR(st.st_mode)) {
    file_close(stream);
    return nullptr;
  }
  return stream;
}

std::FILE* open_text_file(const char* path) { return open_file(path, "rb"); }

bool same_file(const char* a, const char* b) {
  struct stat x, y;
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

int stream_seek_raw(std::FILE* stream, std::int64_t offset, int origin) {
  return fseeko(stream, static_cast<off_t>(offset), origin);
}

std::int64_t stream_tell_raw(std::FILE* stream) {
  return static_cast<std::int64_t>(ftello(stream));
}

namespace {

void on_signal(int) { interrupted = 1; }

// Waits for the exclusive lock; false when it cannot be had or the run is
// interrupted while it waits.
bool lock_exclusive(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR || run_interrupted()) return false;
  }
  return true;
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a lock returns, and the run sees the flag.
  action.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

namespace {

// Opens path for reading and writing, creating it when it does not exist;
// *created tells which, so that a failure removes only what this run made.
int open_or_create(const char* path, bool* created) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      *created = false;
      return fd;
    }
    if (errno != ENOENT) return -1;  // removed meanwhile: try again
  }
  return -1;
}

// Closes fd after a failure, removing the file when this run created it.
std::FILE* give_up(int fd, bool created, const char* path) {
  if (created) unlink(path);
  close(fd);
  return nullptr;
}

// Checks an open file and empties it when it is a regular file.
bool prepare_for_writing(int fd, bool* regular, struct stat* st) {
  if (io_call_fails(io_call::stat) || fstat(fd, st) != 0) return false;
  *regular = S_ISREG(st->st_mode);
  return !*regular || (!io_call_fails(io_call::write) && ftruncate(fd, 0) == 0);
}

}  // namespace

std::FILE* acquire_scratch_file(const char* path, bool* regular) {
  for (;;) {
    if (io_call_fails(io_call::open)) return nullptr;
    bool created = false;
    int fd = open_or_create(path, &created);
    if (fd < 0) return nullptr;
    if (!lock_exclusive(fd)) {
      close(fd);
      return nullptr;
    }
    // The run that held the lock may have removed the file, and another run
    // created a new one at path: this lock then guards nothing.
    struct stat held, named;
    if (fstat(fd, &held) == 0 &&
        (stat(path, &named) != 0 || named.st_dev != held.st_dev ||
         named.st_ino != held.st_ino)) {
      close(fd);
      continue;
    }
    if (!prepare_for_writing(fd, regular, &held))
      return give_up(fd, created, path);
    std::FILE* stream = fdopen(fd, "w+b");
    return stream != nullptr ? stream : give_up(fd, created, path);
  }
}

std::FILE* open_output_file(const char* path, bool* regular) {
  if (io_call_fails(io_call::open)) return nullptr;
  bool created = false;
  int fd = open_or_create(path, &created);
  if (fd < 0) return nullptr;
  struct stat st;
  if (!prepare_for_writing(fd, regular, &st)) return give_up(fd, created, path);
  std::FILE* stream = fdopen(fd, "w+b");
  return stream != nullptr ? stream : give_up(fd, created, path);
}

void release_scratch_file(std::FILE* stream, const char* path, bool regular) {
  if (regular && !io_call_fails(io_call::remove)) unlink(path);
  file_close(stream);
}

void set_stdout_binary() {}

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
  if (_stati64(path, &st) != 0) return "does not exist";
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
    int fd = _open(temp, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
#else
    int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
#ifdef _WIN32
    std::FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr) _close(fd);
#else
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) close(fd);
#endif
    if (stream == nullptr) std::remove(temp);
    return stream;
  }
  return nullptr;
}

int move_into_place(const char* from, const char* to, bool replace) {
  if (io_call_fails(io_call::write)) return -1;
#ifdef _WIN32
  return MoveFileExA(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0) ? 0
                                                                        : -1;
#else
  if (replace) return std::rename(from, to);
  // A link fails when the name is taken: nothing is ever replaced unasked.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
#endif
}

}  // namespace fwpack
