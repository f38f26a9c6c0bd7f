#include "input/version_file.h"

#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

struct version_reader {
  bool text_mode;
  const char* keywords[4];
  const char* too_long_line;
  const char* success_format;
  const char* failure_line;
  const char* name;  // in reason lines
};

// What a field holds when its version cannot be found: "nuknow" and its zero
// byte, 7 bytes. The spelling is part of the output contract: bootloaders and
// scripts compare against it.
constexpr char unknown_version[] = "nuknow";
constexpr std::size_t unknown_version_bytes = sizeof unknown_version;  // 7
static_assert(unknown_version_bytes == 7);

constexpr version_reader soft_reader = {
    false,
    {"SOFTWARE_VERSION", "SoftVersion", "softversion", "SoftwareVersion"},
    "softversion too long error\r\n",
    "softversion = %.*s\r\n",
    "softversion = nuknow\r\n",
    "software version"};

constexpr version_reader hard_reader = {
    true,
    {"HARDWARE_VERSION", "HardwareVersion", "HardVersion", "hardversion"},
    "HardwareVersion too long error\r\n",
    "HardwareVersion = %.*s\r\n",
    "HardwareVersion = nuknow\r\n",
    "hardware version"};

constexpr int ctrl_z = 0x1A;

// A stream read piece by piece like fgets() into the 256-byte line buffer.
// With translate set it applies the text-mode rules that the C library does
// not apply on this platform.
struct piece_stream {
  std::FILE* file;
  bool translate;
  bool ended;
};

// Reads at most 255 bytes, stopping after a line feed, and ends them with a
// zero byte. Returns false when nothing could be read.
bool read_piece(piece_stream& in, char buffer[version_line_buffer_size]) {
  int n = 0;
  while (!in.ended && n < version_line_buffer_size - 1) {
    int c = file_getc(in.file);
    if (c == EOF || (in.translate && c == ctrl_z)) {
      in.ended = true;
      break;
    }
    if (in.translate && c == '\r') {
      int next = file_getc(in.file);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, in.file);
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n > 0;
}

// What find_value() gives for a value longer than a field holds; its
// length goes to *too_long.
constexpr int value_too_long = -2;

// Finds the value in the first piece that names a keyword and copies it to
// the start of field. Returns its length, -1 when the search fails, or
// value_too_long.
int find_value(const version_reader& reader, piece_stream& in,
               std::uint8_t* field, int* too_long) {
  char piece[version_line_buffer_size];
  while (read_piece(in, piece)) {
    // A file that never ends (a device) must not outlast a cancel.
    if (run_interrupted()) return -1;
    const char* keyword = nullptr;
    for (const char* candidate : reader.keywords) {
      keyword = std::strstr(piece, candidate);
      if (keyword != nullptr) break;
    }
    if (keyword == nullptr) continue;

    const char* open = std::strchr(keyword, '"');
    if (open == nullptr) return -1;
    const char* start = open + 1;
    if (*start == '0') ++start;
    const char* close = std::strchr(start, '"');
    if (close == nullptr) return -1;
    int length = static_cast<int>(close - start);
    if (length > version_value_max) {
      *too_long = length;
      return value_too_long;
    }
    std::memcpy(field, start, static_cast<std::size_t>(length));
    return length;
  }
  return -1;
}

// Searches the file; with print set, prints the reader's lines (and the
// reason for a value that is too long on standard error) and stores
// "nuknow" when nothing was found.
std::int32_t read_version(const version_reader& reader, std::uint8_t* field,
                          const char* path, bool print, version_peek* peek) {
  if (path == nullptr) return -1;
  std::FILE* file =
      reader.text_mode ? open_text_file(path) : open_file(path, "rb");
  if (file == nullptr) {
    peek->outcome = version_search::open_failed;
    return version_file_open_failed;
  }

  piece_stream in = {file, reader.text_mode && text_mode_emulated, false};
  int too_long = 0;
  int length = find_value(reader, in, field, &too_long);
  // A value found was read whole; a search that failed may have failed
  // only because the file could not be read to its end.
  bool read_failed = length == -1 && (file_error(file) || run_interrupted());
  file_close(file);  // only read from: nothing to lose
  if (read_failed) {
    peek->outcome = version_search::read_failed;
    return version_file_read_failed;
  }
  peek->length = length == value_too_long ? too_long : length;
  peek->outcome = length >= 0                ? version_search::found
                  : length == value_too_long ? version_search::too_long
                                             : version_search::not_found;
  if (!print) return length >= 0 ? 0 : -1;

  if (length < 0) {
    if (length == value_too_long) {
      std::fputs(reader.too_long_line, stdout);
      std::fprintf(stderr, "fwpack: %s: the %s is %d bytes; at most %d fit\n",
                   path, reader.name, too_long, version_value_max);
    }
    std::fputs(reader.failure_line, stdout);
    std::memcpy(field, unknown_version, unknown_version_bytes);
    return -1;
  }
  std::printf(reader.success_format, length, reinterpret_cast<char*>(field));
  return 0;
}

}  // namespace

std::int32_t read_soft_version(std::uint8_t* field, const char* path) {
  version_peek ignored;
  return read_version(soft_reader, field, path, true, &ignored);
}

std::int32_t read_hard_version(std::uint8_t* field, const char* path) {
  version_peek ignored;
  return read_version(hard_reader, field, path, true, &ignored);
}

version_peek peek_soft_version(const char* path) {
  std::uint8_t field[version_value_max] = {};
  version_peek peek = {version_search::not_found, 0};
  read_version(soft_reader, field, path, false, &peek);
  return peek;
}

version_peek peek_hard_version(const char* path) {
  std::uint8_t field[version_value_max] = {};
  version_peek peek = {version_search::not_found, 0};
  read_version(hard_reader, field, path, false, &peek);
  return peek;
}

}  // namespace fwpack
