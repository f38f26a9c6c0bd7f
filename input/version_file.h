// The version file reader of tool mode 3.
//
// A version file is any text file that names the software and hardware
// versions after a keyword, between double quotes, as in
//
//   SoftVersion = "V2.0.1"
//   HARDWARE_VERSION "0B3"
//
// Each reader reads the file in pieces of at most 255 bytes (a longer line
// arrives in several pieces, each searched alone, and a zero byte ends what
// a search sees of a piece), and stops at the first piece that holds one of
// its four keywords; the first keyword of its list that occurs there is
// taken, wherever it stands. The value runs from the byte after the first
// quote behind that keyword (one leading '0' dropped) to the next quote; it
// holds at most 20 bytes and is stored without a terminator. When the
// search fails the field gets "nuknow" and its zero byte.
//
// The software reader reads the bytes as stored; the hardware reader reads
// in text mode, where CR LF reads as LF and the first Ctrl-Z byte ends the
// file.
//
// Both readers are answered by one pass over the file, in large pieces:
// the keywords are looked for with a vector scan, and only a piece that
// may hold one is looked at as the readers look at it. The pass stops as
// soon as both readers have their answer.
#pragma once

#include <cstdint>

namespace fwpack {

inline constexpr int version_line_buffer_size = 256;
inline constexpr int version_value_max = 20;

// What a reader gives when the file could not be read to its end: a read
// error is never taken for the end of the file. It prints nothing then and
// leaves the field untouched; the caller reports it.
inline constexpr std::int32_t version_file_read_failed = -2;

// What a reader gives when the file cannot be opened (a directory, or a
// failing disk): it prints nothing and leaves the field untouched; the
// caller reports it. An image never silently goes without its versions.
inline constexpr std::int32_t version_file_open_failed = -3;

// Fill field (20 bytes, zero on entry) from the version file at path.
// Return 0 when a value was found and stored, -1 when none was found ("nuknow"
// is stored), or one of the failures above. A null path gives -1, prints
// nothing and leaves the field untouched. Each prints its own outcome line
// on standard output.
std::int32_t read_soft_version(std::uint8_t* field, const char* path);
std::int32_t read_hard_version(std::uint8_t* field, const char* path);

// What a reader finds in the file.
enum class version_search {
  found,
  not_found,
  too_long,
  open_failed,
  read_failed  // a read failed, or the file changed while it was read
};

struct version_found {
  version_search outcome;
  int length;  // of the value found, or of the one too long
  std::uint8_t value[version_value_max];
};

// One reading of a version file for both readers, printing nothing.
struct version_file_reading {
  version_found soft, hard;
  // Why the file could not be opened or read, for the caller's report.
  char failure_reason[256];
};

version_file_reading read_version_file(const char* path);

// Where a reader's console lines go: each call gets whole lines, "\r\n"
// and all. Null: standard output.
using version_line_writer = void (*)(const char* lines);

// Stores and reports what a reader found, as read_soft_version() and
// read_hard_version() do: the value, or "nuknow", and the reader's lines,
// which go to write; path names the file in the reason for a value that is
// too long. Returns what they return.
std::int32_t store_soft_version(std::uint8_t* field, const char* path,
                                const version_found& found,
                                version_line_writer write = nullptr);
std::int32_t store_hard_version(std::uint8_t* field, const char* path,
                                const version_found& found,
                                version_line_writer write = nullptr);

// The reading pieces of the version file pass, which tests set small to
// put every line across a boundary; 0 restores the default.
void set_version_read_size(std::uint32_t bytes);

}  // namespace fwpack
