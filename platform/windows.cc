// The Windows half of the platform layer (platform.h): files opened by
// their UTF-16 names, identity from file handles, locks by share mode,
// renames through the scratch file's own handle, console events.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <shellapi.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/os.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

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

namespace {

std::int64_t ticks_of(const FILETIME& t) {
  return static_cast<std::int64_t>(
      static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

// The state of the file open at h: identity, size and last write time from
// the handle, and the change time (which a write of metadata moves too).
bool state_of(HANDLE h, file_state* state) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandle(h, &info) == 0 ||
      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) == 0)
    return false;
  file_state s = {};
  s.device = info.dwVolumeSerialNumber;
  s.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 |
            info.nFileIndexLow;
  s.size = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  // Windows counts in ticks of 100 ns: the seconds hold the ticks whole.
  s.modified_seconds = ticks_of(info.ftLastWriteTime);
  s.changed_seconds = basic.ChangeTime.QuadPart;
  *state = s;
  return true;
}

bool same_state(const file_state& a, const file_state& b) {
  return a.device == b.device && a.index == b.index && a.size == b.size &&
         a.modified_seconds == b.modified_seconds &&
         a.changed_seconds == b.changed_seconds;
}

}  // namespace

bool take_file_state(std::FILE* stream, file_state* state) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (io_call_fails(io_call::stat)) return false;
  if (!state_of(h, state)) {
    note_windows_failure();
    return false;
  }
  return true;
}

bool input_unchanged(std::FILE* stream, const char* path,
                     const file_state& before) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION held, named;
  file_state now;
  if (!io_call_fails(io_call::stat) &&
      GetFileInformationByHandle(h, &held) != 0 && file_identity(path, named) &&
      same_identity(held, named) && state_of(h, &now) &&
      same_state(now, before))
    return true;
  note_refusal("it changed while it was read");
  return false;
}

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
  if (remove && !io_call_fails(io_call::remove)) remove_name_of(stream, path);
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
  BY_HANDLE_FILE_INFORMATION info;
  bool folder = GetFileInformationByHandle(h, &info) != 0 &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  bool plain = plain_single_file(h);
  CloseHandle(h);
  if (folder) {
    note_refusal("is a directory");
    return publish_target::unusable;
  }
  return plain ? publish_target::replaceable : publish_target::in_place;
}

bool resolve_links(const char* path, char* final_path, std::size_t final_size) {
  std::size_t n = std::strlen(path);
  if (n >= final_size) {
    note_refusal("the path is too long");
    return false;
  }
  std::memcpy(final_path, path, n + 1);
  HANDLE look = open_to_look(path, false);
  if (look == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info;
  bool link = GetFileInformationByHandle(look, &info) != 0 &&
              (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  CloseHandle(look);
  if (!link) return true;
  // The file the link leads to, as the system names it; a link whose file
  // is missing is written through, as it always was.
  HANDLE h = open_to_look(path, true);
  if (h == INVALID_HANDLE_VALUE) return true;
  static wchar_t full[32768];
  DWORD length =
      GetFinalPathNameByHandleW(h, full, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (length == 0 || length >= 32768) return true;
  int bytes =
      WideCharToMultiByte(CP_UTF8, 0, full, -1, final_path,
                          static_cast<int>(final_size), nullptr, nullptr);
  if (bytes <= 0) {
    note_refusal("the path is too long");
    return false;
  }
  return true;
}

int sync_file(std::FILE* stream) {
  if (!io_call_fails(io_call::sync) && FlushFileBuffers(handle_of(stream)))
    return 0;
  note_windows_failure();
  return -1;
}

// The file systems of Windows journal their names: a rename is on disk once
// it is done, and no folder can be synced.
int sync_folder_of(const char*) {
  return io_call_fails(io_call::sync) ? -1 : 0;
}

// The file is renamed through its own handle, which this run holds with no
// sharing: no second name is needed, and no other process can move it. A
// rename cannot leave its volume: a target on another one takes a copy.
bool name_beside(std::FILE* stream, const char* target, char* temp,
                 std::size_t) {
  temp[0] = '\0';
  static wchar_t folder[32768];
  wchar_t* name = nullptr;
  DWORD n = GetFullPathNameW(wide_path(target), 32768, folder, &name);
  if (n == 0 || n >= 32768 || name == nullptr) return false;
  *name = L'\0';
  HANDLE h = CreateFileW(
      folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION there, held;
  bool same_volume =
      GetFileInformationByHandle(h, &there) != 0 &&
      GetFileInformationByHandle(handle_of(stream), &held) != 0 &&
      there.dwVolumeSerialNumber == held.dwVolumeSerialNumber;
  CloseHandle(h);
  return same_volume;
}

namespace {

// How often, 10 ms apart, a replacement refused by a reader is tried.
constexpr int replace_attempts = 300;

// The target exists and is held open by another program.
bool target_busy(DWORD error, const char* target) {
  return (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
         GetFileAttributesW(wide_path(target)) != INVALID_FILE_ATTRIBUTES;
}

// The open file and the one that path names are the same file.
bool names_open_file(std::FILE* stream, const char* path) {
  BY_HANDLE_FILE_INFORMATION held, named;
  return GetFileInformationByHandle(handle_of(stream), &held) != 0 &&
         file_identity(path, named) && same_identity(held, named);
}

}  // namespace

rename_result rename_into_place(std::FILE* stream, const char*,
                                const char* target) {
  if (io_call_fails(io_call::rename)) return rename_result::failed;
  // The file is held with no delete sharing, so only its own handle can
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
    if (SetFileInformationByHandle(handle_of(stream), FileRenameInfo, info,
                                   static_cast<DWORD>(sizeof buffer)))
      return rename_result::done;
    error = GetLastError();
    note_windows_failure();
    if (!target_busy(error, target)) break;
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

void remove_name_of(std::FILE* stream, const char* name) {
  if (!names_open_file(stream, name)) return;
  // Removal through the handle, which no other process can share.
  FILE_DISPOSITION_INFO dispose = {TRUE};
  SetFileInformationByHandle(handle_of(stream), FileDispositionInfo, &dispose,
                             sizeof dispose);
}

int take_permissions(std::FILE* stream, const char* target) {
  (void)stream;
  (void)target;
  return io_call_fails(io_call::control) ? -1 : 0;
}

std::FILE* open_in_place(const char* path, bool* regular) {
  if (io_call_fails(io_call::open)) return nullptr;
  HANDLE h = CreateFileW(wide_path(path), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    note_windows_failure();
    return nullptr;
  }
  *regular = GetFileType(h) == FILE_TYPE_DISK;
  if (io_call_fails(io_call::stat)) return give_up(h, false, path);
  return stream_of(h, false, path);
}

int reserve_space(std::FILE* stream, std::int64_t size) {
  if (io_call_fails(io_call::allocate)) return -1;
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = size;
  if (SetFileInformationByHandle(handle_of(stream), FileAllocationInfo,
                                 &allocation, sizeof allocation))
    return 0;
  DWORD error = GetLastError();
  // A file system that cannot reserve space: the writes themselves tell.
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED)
    return 0;
  note_windows_failure();
  return -1;
}

int set_file_size(std::FILE* stream, std::int64_t size) {
  HANDLE h = handle_of(stream);
  LARGE_INTEGER at;
  at.QuadPart = size;
  if (!io_call_fails(io_call::truncate) && std::fflush(stream) == 0 &&
      SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h))
    return 0;
  note_windows_failure();
  return -1;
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

const char* why_unreadable(const char* path) {
  struct _stati64 st;
  if (_wstati64(wide_path(path), &st) != 0) return "does not exist";
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return "is a directory";
  if ((st.st_mode & _S_IFMT) != _S_IFREG) return "is not a regular file";
  return "cannot be read";
}

std::FILE* create_new_file(const char* path, bool* taken) {
  // DELETE access: the file can be renamed into place through this handle;
  // no delete sharing: no other process can move it meanwhile.
  HANDLE h = CreateFileW(wide_path(path), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    if (!*taken) note_windows_failure();
    return nullptr;
  }
  return stream_of(h, true, path);
}

unsigned long process_id() { return GetCurrentProcessId(); }

int move_into_place(const char* from, const char* to, bool replace) {
  if (io_call_fails(io_call::write)) return -1;
  for (int attempt = 0; attempt < replace_attempts; ++attempt) {
    if (MoveFileExW(wide_path(from), wide_path(to),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0))
      return 0;
    if (!replace || !target_busy(GetLastError(), to) || run_interrupted())
      break;
    Sleep(10);
  }
  return -1;
}

namespace {

// The account this process runs as; false when it cannot be told.
bool current_user_sid(std::vector<BYTE>* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, info.data(), size,
                                            &size) != 0;
  CloseHandle(token);
  if (!ok) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  sid->assign(static_cast<BYTE*>(user),
              static_cast<BYTE*>(user) + GetLengthSid(user));
  return true;
}

// The accounts that may read a private file: its owner, the current user,
// SYSTEM and the Administrators, who can take any file anyway.
bool may_read_private_files(PSID sid, PSID owner, PSID user) {
  return (owner != nullptr && EqualSid(sid, owner)) ||
         (user != nullptr && EqualSid(sid, user)) ||
         IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

}  // namespace

bool file_readable_by_others(std::FILE* stream) {
  if (io_call_fails(io_call::stat)) return true;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return true;
  std::vector<BYTE> user;
  PSID user_sid = current_user_sid(&user) ? user.data() : nullptr;
  // No access list at all lets everyone in.
  bool others = dacl == nullptr;
  const ACCESS_MASK reading =
      FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !others; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      others = true;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Entries that only pass on to new files do not apply to this one.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & reading) == 0) continue;
    if (!may_read_private_files(&allowed->SidStart, owner, user_sid))
      others = true;
  }
  LocalFree(descriptor);
  return others;
}

}  // namespace fwpack
