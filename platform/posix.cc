// The POSIX half of the platform layer (platform.h): open() and fstat()
// on descriptors, flock() for the scratch files' locks, rename(), signals.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/os.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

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

namespace {

file_state state_of(const struct stat& st) {
  file_state s = {};
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.index = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  s.changed_seconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  s.changed_nanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  return s;
}

bool same_state(const file_state& a, const file_state& b) {
  return a.device == b.device && a.index == b.index && a.size == b.size &&
         a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds &&
         a.changed_seconds == b.changed_seconds &&
         a.changed_nanoseconds == b.changed_nanoseconds;
}

}  // namespace

bool take_file_state(std::FILE* stream, file_state* state) {
  struct stat st;
  if (io_call_fails(io_call::stat) || fstat(fileno(stream), &st) != 0) {
    note_system_failure(errno);
    return false;
  }
  *state = state_of(st);
  return true;
}

bool input_unchanged(std::FILE* stream, const char* path,
                     const file_state& before) {
  struct stat held, named;
  if (!io_call_fails(io_call::stat) && fstat(fileno(stream), &held) == 0 &&
      stat(path, &named) == 0 && same_identity(held, named) &&
      same_state(state_of(held), before))
    return true;
  note_refusal("it changed while it was read");
  return false;
}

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
      note_refusal(S_ISLNK(st.st_mode)   ? "is a symbolic link"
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

// True when another process holds the file's lock.
bool locked_by_another(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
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
    // target or of a device is not this run's to take. A second link may
    // also be the name another run is publishing its scratch file under:
    // that run holds the lock, and this one waits for it as for any run.
    if (!plain_single_file(held) &&
        !(S_ISREG(held.st_mode) && locked_by_another(fd))) {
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
  if (remove && !io_call_fails(io_call::remove)) remove_name_of(stream, path);
  file_close(stream);
}

publish_target classify_target(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0)
    return errno == ENOENT ? publish_target::absent : publish_target::in_place;
  if (S_ISREG(st.st_mode))
    return st.st_nlink == 1 ? publish_target::replaceable
                            : publish_target::in_place;
  if (S_ISLNK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    return publish_target::in_place;
  if (S_ISDIR(st.st_mode))
    note_system_failure(EISDIR);
  else
    note_refusal(S_ISFIFO(st.st_mode) ? "is a FIFO; an image is a file"
                                      : "is not a file or a device");
  return publish_target::unusable;
}

bool resolve_links(const char* path, char* final_path, std::size_t final_size) {
  std::size_t n = std::strlen(path);
  if (n >= final_size) {
    note_system_failure(ENAMETOOLONG);
    return false;
  }
  std::memcpy(final_path, path, n + 1);
  // As many links as the system itself follows before it gives up.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(final_path, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char target[4096];
    ssize_t length = readlink(final_path, target, sizeof target - 1);
    if (length < 0) {
      note_system_failure(errno);
      return false;
    }
    // A relative target is relative to the folder that holds the link.
    std::size_t folder = 0;
    if (target[0] != '/') {
      folder = std::strlen(final_path);
      while (folder > 0 && final_path[folder - 1] != '/') --folder;
    }
    auto count = static_cast<std::size_t>(length);
    if (folder + count >= final_size) {
      note_system_failure(ENAMETOOLONG);
      return false;
    }
    std::memcpy(final_path + folder, target, count);
    final_path[folder + count] = '\0';
  }
  note_system_failure(ELOOP);
  return false;
}

int sync_file(std::FILE* stream) {
  if (!io_call_fails(io_call::sync) && fsync(fileno(stream)) == 0) return 0;
  note_system_failure(errno);
  return -1;
}

int sync_folder_of(const char* path) {
  path_parts parts;
  if (!split_path(path, parts)) return 0;
  if (io_call_fails(io_call::sync)) return -1;
  int fd = open(parts.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    note_system_failure(errno);
    return -1;
  }
  int result = fsync(fd);
  // Some file systems keep no folder to sync: nothing is lost there.
  if (result != 0 && (errno == EINVAL || errno == EROFS || errno == ENOTSUP))
    result = 0;
  if (result != 0) note_system_failure(errno);
  close(fd);
  return result;
}

bool name_beside(std::FILE* stream, const char* target, char* temp,
                 std::size_t temp_size) {
  // The kernel names an open descriptor under /proc: linking that name
  // links the open file, whatever its own path names by now.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(stream));
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!name_file_beside(target, temp, temp_size)) return false;
    if (io_call_fails(io_call::link)) return false;
    if (linkat(AT_FDCWD, self, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

namespace {

// The open file and the one that path names are the same file.
bool names_open_file(int fd, const char* path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path, &named) == 0 &&
         same_identity(held, named);
}

}  // namespace

rename_result rename_into_place(std::FILE* stream, const char* temp,
                                const char* target) {
  // The name beside the target was given to this run's file alone; a
  // process that shares the target's folder may still have put another
  // file there since: only this run's file is ever renamed onto the target.
  if (!names_open_file(fileno(stream), temp)) {
    note_refusal("another file took the name that held it");
    return rename_result::replaced;
  }
  if (io_call_fails(io_call::rename)) return rename_result::failed;
  if (std::rename(temp, target) == 0) return rename_result::done;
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

void remove_name_of(std::FILE* stream, const char* name) {
  if (names_open_file(fileno(stream), name)) unlink(name);
}

int take_permissions(std::FILE* stream, const char* target) {
  struct stat st;
  if (io_call_fails(io_call::control) || stat(target, &st) != 0 ||
      fchmod(fileno(stream), st.st_mode & 07777) != 0) {
    note_system_failure(errno);
    return -1;
  }
  return 0;
}

std::FILE* open_in_place(const char* path, bool* regular) {
  if (io_call_fails(io_call::open)) return nullptr;
  // O_NONBLOCK: a device is looked at before it is used, never waited for.
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    note_system_failure(errno);
    return nullptr;
  }
  struct stat st;
  std::FILE* stream = nullptr;
  if (io_call_fails(io_call::stat) || fstat(fd, &st) != 0) {
    note_system_failure(errno);
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) &&
             !S_ISBLK(st.st_mode)) {
    note_refusal("is not a file or a device");
  } else if (make_blocking(fd)) {
    *regular = S_ISREG(st.st_mode);
    stream = fdopen(fd, "r+b");
  }
  if (stream == nullptr) close(fd);
  return stream;
}

int reserve_space(std::FILE* stream, std::int64_t size) {
  if (io_call_fails(io_call::allocate)) return -1;
  // The blocks are taken past the end of the file, which keeps its size
  // and its bytes until the image is written over them.
  if (fallocate(fileno(stream), FALLOC_FL_KEEP_SIZE, 0,
                static_cast<off_t>(size)) == 0)
    return 0;
  // A file system that cannot reserve space: the writes themselves tell.
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return 0;
  note_system_failure(errno);
  return -1;
}

int set_file_size(std::FILE* stream, std::int64_t size) {
  if (!io_call_fails(io_call::truncate) &&
      ftruncate(fileno(stream), static_cast<off_t>(size)) == 0)
    return 0;
  note_system_failure(errno);
  return -1;
}

void set_stdout_binary() {}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

char** path_arguments(int, char** argv) { return argv; }

const char* why_unreadable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0)
    return errno == ENOENT ? "does not exist" : "cannot be read";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  return "cannot be read";
}

std::FILE* create_new_file(const char* path, bool* taken) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *taken = errno == EEXIST;
    if (!*taken) note_system_failure(errno);
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "w+b");
  if (stream != nullptr) return stream;
  close(fd);
  file_remove(path);
  return nullptr;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

int move_into_place(const char* from, const char* to, bool replace) {
  if (io_call_fails(io_call::write)) return -1;
  if (replace) return std::rename(from, to);
  // A link fails when the name is taken: nothing is ever replaced unasked.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

bool file_readable_by_others(std::FILE* stream) {
  struct stat st;
  if (io_call_fails(io_call::stat) || fstat(fileno(stream), &st) != 0)
    return true;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace fwpack
