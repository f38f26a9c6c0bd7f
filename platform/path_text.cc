#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#endif

namespace fwpack {

#ifdef _WIN32

namespace {

constexpr int rotating_buffers = 4;
constexpr int longest_path = 32768;  // what \\?\ allows, in UTF-16 units

// The text in UTF-16: UTF-8 as the programs hold paths, or the ANSI code
// page for bytes that are no UTF-8 (a caller in process may pass those).
int to_wide(const char* text, wchar_t* out, int size) {
  int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, size);
  if (n == 0) n = MultiByteToWideChar(CP_ACP, 0, text, -1, out, size);
  return n;
}

}  // namespace

const wchar_t* wide_path(const char* path) {
  static wchar_t buffers[rotating_buffers][longest_path];
  static int next = 0;
  wchar_t* out = buffers[next];
  next = (next + 1) % rotating_buffers;
  static wchar_t plain[longest_path];
  if (to_wide(path, plain, longest_path) == 0) {
    out[0] = L'\0';
    return out;
  }
  // Short paths stay as they are: device names (NUL, CON) and relative
  // paths keep their meaning.
  if (std::wcslen(plain) < MAX_PATH - 12) {
    std::wcscpy(out, plain);
    return out;
  }
  static wchar_t full[longest_path];
  DWORD n = GetFullPathNameW(plain, longest_path, full, nullptr);
  if (n == 0 || n >= longest_path - 8) {
    std::wcscpy(out, plain);
    return out;
  }
  if (full[0] == L'\\' && full[1] == L'\\') {
    if (full[2] == L'?' || full[2] == L'.') {
      std::wcscpy(out, full);  // already a device or \\?\ path
    } else {
      std::wcscpy(out, L"\\\\?\\UNC\\");
      std::wcscat(out, full + 2);
    }
  } else {
    std::wcscpy(out, L"\\\\?\\");
    std::wcscat(out, full);
  }
  return out;
}

const char* console_text(const char* path) {
  static char buffers[rotating_buffers][longest_path * 2];
  static int next = 0;
  char* out = buffers[next];
  next = (next + 1) % rotating_buffers;
  static wchar_t wide[longest_path];
  // Only what is UTF-8 is turned back into the code page; other bytes are
  // shown as they are.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                          longest_path) == 0 ||
      WideCharToMultiByte(CP_ACP, 0, wide, -1, out, longest_path * 2, nullptr,
                          nullptr) == 0)
    return path;
  return out;
}

#else

const char* console_text(const char* path) { return path; }

#endif

}  // namespace fwpack
