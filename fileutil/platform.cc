#include "fileutil/platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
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
  return std::fopen(path, mode);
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

std::FILE* open_text_file(const char* path) { return std::fopen(path, "r"); }

std::int64_t stream_size(std::FILE* stream) {
  if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
  return _ftelli64(stream);
}

int stream_seek(std::FILE* stream, std::int64_t offset) {
  return _fseeki64(stream, offset, SEEK_SET);
}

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

// Windows locks by share mode: the file is opened with no sharing at all, so
// a second run's open fails until the first closes it, and the first removes
// it through its own handle (delete on close) before closing.
std::FILE* acquire_scratch_file(const char* path, bool* regular) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (;;) {
    h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (!scratch_busy(GetLastError(), path) || run_interrupted())
      return nullptr;
    Sleep(10);
  }
  *regular = GetFileType(h) == FILE_TYPE_DISK;
  if (*regular &&
      (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
       !SetEndOfFile(h))) {
    CloseHandle(h);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "w+b");
  if (stream == nullptr) _close(fd);
  return stream;
}

void release_scratch_file(std::FILE* stream, const char* path, bool regular) {
  (void)path;
  if (regular) {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    SetFileInformationByHandle(h, FileDispositionInfo, &dispose,
                               sizeof dispose);
  }
  std::fclose(stream);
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
  std::FILE* stream = std::fopen(path, mode);
  if (stream == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(stream);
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

std::int64_t stream_size(std::FILE* stream) {
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  return static_cast<std::int64_t>(ftello(stream));
}

int stream_seek(std::FILE* stream, std::int64_t offset) {
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET);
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

std::FILE* acquire_scratch_file(const char* path, bool* regular) {
  for (;;) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat held, named;
    if (!lock_exclusive(fd) || fstat(fd, &held) != 0 || S_ISDIR(held.st_mode)) {
      close(fd);
      return nullptr;
    }
    // The run that held the lock may have removed the file, and another run
    // created a new one at path: this lock then guards nothing.
    if (stat(path, &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
      close(fd);
      continue;
    }
    *regular = S_ISREG(held.st_mode);
    if (*regular && ftruncate(fd, 0) != 0) {
      close(fd);
      return nullptr;
    }
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) close(fd);
    return stream;
  }
}

void release_scratch_file(std::FILE* stream, const char* path, bool regular) {
  if (regular) unlink(path);
  std::fclose(stream);
}

void set_stdout_binary() {}

#endif

bool stream_is_regular(std::FILE* stream, bool* regular) {
#ifdef _WIN32
  struct _stati64 st;
  if (_fstati64(_fileno(stream), &st) != 0) return false;
  *regular = (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  if (fstat(fileno(stream), &st) != 0) return false;
  *regular = S_ISREG(st.st_mode);
#endif
  return true;
}

void remove_file(const char* path) { std::remove(path); }

void remove_regular_file(const char* path) {
  if (is_regular_file(path)) std::remove(path);
}

}  // namespace fwpack
