#include "input/version_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "checksum/kernels.h"
#include "platform/failure_reason.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#define FWPACK_X86 1
#include <immintrin.h>
#endif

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

constexpr std::uint8_t ctrl_z = 0x1A;
constexpr std::uint64_t none = UINT64_MAX;
// The longest piece a reader looks at, and the longest keyword.
constexpr std::size_t piece_max = version_line_buffer_size - 1;
constexpr std::size_t keyword_max = 16;
// Zero bytes behind the data, so that the scan may look past its end.
constexpr std::size_t padding = 64;
constexpr std::size_t default_read_size = 1 << 20;

std::size_t read_size = default_read_size;

// Where a keyword may start: its first four letters, folded to lower case,
// are "soft" or "hard". Every keyword of both readers starts so.
bool may_start_keyword(const std::uint8_t* p) {
  auto lower = [](std::uint8_t c) {
    return static_cast<std::uint8_t>(c | 0x20);
  };
  std::uint8_t a = lower(p[0]), d = lower(p[3]);
  return (a == 's' && d == 't' && lower(p[1]) == 'o' && lower(p[2]) == 'f') ||
         (a == 'h' && d == 'd' && lower(p[1]) == 'a' && lower(p[2]) == 'r');
}

// The first position in [from, to) where a keyword may start, or to. Reads
// up to 19 bytes past `to`.
std::size_t next_candidate_portable(const std::uint8_t* b, std::size_t from,
                                    std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    std::uint8_t c = static_cast<std::uint8_t>(b[i] | 0x20);
    if ((c == 's' || c == 'h') && may_start_keyword(b + i)) return i;
  }
  return to;
}

#ifdef FWPACK_X86
// Sixteen positions at a time: the first and fourth letters of "soft" and
// "hard", compared after folding.
__attribute__((target("sse2"))) std::size_t next_candidate_sse2(
    const std::uint8_t* b, std::size_t from, std::size_t to) {
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i s = _mm_set1_epi8('s'), t = _mm_set1_epi8('t');
  const __m128i h = _mm_set1_epi8('h'), d = _mm_set1_epi8('d');
  std::size_t i = from;
  while (i < to) {
    __m128i first = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), fold);
    __m128i fourth = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 3)), fold);
    __m128i hit = _mm_or_si128(
        _mm_and_si128(_mm_cmpeq_epi8(first, s), _mm_cmpeq_epi8(fourth, t)),
        _mm_and_si128(_mm_cmpeq_epi8(first, h), _mm_cmpeq_epi8(fourth, d)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at >= to) return to;
      if (may_start_keyword(b + at)) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
  return to;
}

bool use_sse2() {
  static const bool available = kernel_available(byte_sum_kernel::sse2);
  return available;
}
#endif

std::size_t next_candidate(const std::uint8_t* b, std::size_t from,
                           std::size_t to) {
#ifdef FWPACK_X86
  if (use_sse2()) return next_candidate_sse2(b, from, to);
#endif
  return next_candidate_portable(b, from, to);
}

// The last line feed in [b + from, b + to), or none.
std::size_t last_line_feed(const std::uint8_t* b, std::size_t from,
                           std::size_t to) {
#if defined(__GLIBC__)
  const void* found = memrchr(b + from, '\n', to - from);
  return found != nullptr ? static_cast<std::size_t>(
                                static_cast<const std::uint8_t*>(found) - b)
                          : static_cast<std::size_t>(none);
#else
  while (to > from)
    if (b[--to] == '\n') return to;
  return static_cast<std::size_t>(none);
#endif
}

// What a reader makes of the piece that holds one of its keywords: the
// piece as a zero-terminated text, searched as the reader has always
// searched it.
void judge_piece(const version_reader& reader, const char* piece,
                 version_found& found) {
  const char* keyword = nullptr;
  for (const char* candidate : reader.keywords) {
    keyword = std::strstr(piece, candidate);
    if (keyword != nullptr) break;
  }
  found.outcome = version_search::not_found;
  if (keyword == nullptr) return;  // cannot be: the piece holds one
  const char* open = std::strchr(keyword, '"');
  if (open == nullptr) return;
  const char* start = open + 1;
  if (*start == '0') ++start;
  const char* close = std::strchr(start, '"');
  if (close == nullptr) return;
  int length = static_cast<int>(close - start);
  found.length = length;
  if (length > version_value_max) {
    found.outcome = version_search::too_long;
    return;
  }
  std::memcpy(found.value, start, static_cast<std::size_t>(length));
  found.outcome = version_search::found;
}

// One reader's search during the pass.
struct search {
  const version_reader* reader;
  bool wanted;
  bool decided;
  version_found* found;
};

// The pass: the file's bytes in a window [base, base + held) that moves on
// as the file is read, with the state of the lines.
struct scan {
  std::FILE* file;
  std::vector<std::uint8_t> buffer;
  std::uint64_t base;
  std::size_t held;
  bool at_end;
  std::uint64_t line_start;  // of the line that holds lines_done
  std::uint64_t lines_done;  // line feeds before it are counted
  std::uint64_t ctrl_z_at;   // the first Ctrl-Z, or none
};

const std::uint8_t* at(const scan& s, std::uint64_t offset) {
  return s.buffer.data() + static_cast<std::size_t>(offset - s.base);
}

// Moves the line state on to offset.
void count_lines_to(scan& s, std::uint64_t offset) {
  if (offset <= s.lines_done) return;
  std::size_t from = static_cast<std::size_t>(s.lines_done - s.base);
  std::size_t to = static_cast<std::size_t>(offset - s.base);
  std::size_t lf = last_line_feed(s.buffer.data(), from, to);
  if (lf != static_cast<std::size_t>(none)) s.line_start = s.base + lf + 1;
  s.lines_done = offset;
}

// Looks at a keyword of `length` bytes that starts at p: when the reader
// sees it whole (within one piece, before the piece's first zero byte and,
// in text mode, before the first Ctrl-Z), its piece decides the search.
bool decide_if_seen(scan& s, search& r, std::uint64_t p, std::size_t length) {
  count_lines_to(s, p);
  const std::uint64_t piece_start =
      s.line_start + (p - s.line_start) / piece_max * piece_max;
  if (p + length > piece_start + piece_max) return false;
  if (std::memchr(at(s, piece_start), 0,
                  static_cast<std::size_t>(p + length - piece_start)) !=
      nullptr)
    return false;
  const std::uint64_t ends_at = r.reader->text_mode ? s.ctrl_z_at : none;
  if (p + length > ends_at) return false;
  // The piece: up to its line feed, 255 bytes, the end of the file or (in
  // text mode) the Ctrl-Z.
  std::uint64_t piece_end = std::min<std::uint64_t>(
      {piece_start + piece_max, s.base + s.held, ends_at});
  const void* lf =
      std::memchr(at(s, piece_start), '\n',
                  static_cast<std::size_t>(piece_end - piece_start));
  if (lf != nullptr)
    piece_end = s.base +
                static_cast<std::uint64_t>(
                    static_cast<const std::uint8_t*>(lf) - s.buffer.data()) +
                1;
  char piece[version_line_buffer_size];
  std::size_t n = static_cast<std::size_t>(piece_end - piece_start);
  std::memcpy(piece, at(s, piece_start), n);
  piece[n] = '\0';
  judge_piece(*r.reader, piece, *r.found);
  r.decided = true;
  return true;
}

// Whether a keyword of the reader's starts at p; its length, or 0.
std::size_t keyword_at(const scan& s, const search& r, std::uint64_t p) {
  const std::uint64_t available = s.base + s.held - p;
  for (const char* keyword : r.reader->keywords) {
    std::size_t length = std::strlen(keyword);
    if (length <= available && std::memcmp(at(s, p), keyword, length) == 0)
      return length;
  }
  return 0;
}

bool all_decided(const search* searches) {
  return (!searches[0].wanted || searches[0].decided) &&
         (!searches[1].wanted || searches[1].decided);
}

// Reads the file (of file_size bytes when it was opened) and answers the
// readers. False when a read failed (or the run was cancelled) before every
// reader had its answer.
bool run_scan(scan& s, search* searches, std::int64_t file_size) {
  // A small file is read whole at once (and its end found by one more
  // read), with no more memory than it needs.
  const std::size_t size = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(read_size),
                             file_size >= 0 ? file_size + 1 : 1));
  // What is kept between reads (at most two pieces and two keywords), a
  // read, and the padding.
  s.buffer.assign(size + 2 * (piece_max + keyword_max) + padding, 0);
  s.ctrl_z_at = none;
  std::uint64_t scanned = 0;  // candidates before it are looked at
  while (!all_decided(searches)) {
    if (run_interrupted()) return false;
    std::size_t got = file_read(s.buffer.data() + s.held, size, s.file);
    if (got < size && file_error(s.file)) return false;
    if (s.ctrl_z_at == none) {
      const void* z = std::memchr(s.buffer.data() + s.held, ctrl_z, got);
      if (z != nullptr)
        s.ctrl_z_at =
            s.base + static_cast<std::uint64_t>(
                         static_cast<const std::uint8_t*>(z) - s.buffer.data());
    }
    s.held += got;
    std::memset(s.buffer.data() + s.held, 0, padding);
    s.at_end = got == 0;
    // Candidates whose pieces lie wholly in the window are looked at now.
    const std::uint64_t end = s.base + s.held;
    const std::uint64_t limit = s.at_end
                                    ? end
                                    : (end - s.base > piece_max + keyword_max
                                           ? end - piece_max - keyword_max
                                           : s.base);
    for (std::uint64_t p = scanned; p < limit;) {
      p = s.base + next_candidate(s.buffer.data(),
                                  static_cast<std::size_t>(p - s.base),
                                  static_cast<std::size_t>(limit - s.base));
      if (p >= limit) break;
      for (int k = 0; k < 2; ++k) {
        search& r = searches[k];
        if (!r.wanted || r.decided) continue;
        std::size_t length = keyword_at(s, r, p);
        if (length > 0) decide_if_seen(s, r, p, length);
      }
      if (all_decided(searches)) return true;
      ++p;
    }
    scanned = limit;
    if (s.at_end) return true;
    count_lines_to(s, limit);
    // Keep what a later piece may start in: the last 255 bytes before the
    // limit, and what lies behind it.
    std::uint64_t keep =
        limit - s.base > piece_max ? limit - piece_max : s.base;
    std::size_t drop = static_cast<std::size_t>(keep - s.base);
    std::memmove(s.buffer.data(), s.buffer.data() + drop, s.held - drop);
    s.held -= drop;
    s.base = keep;
  }
  return true;
}

// Reads the file once for the readers that are wanted.
void read_versions(const char* path, bool want_soft, bool want_hard,
                   version_file_reading& reading) {
  reading = {};
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) {
    reading.soft.outcome = reading.hard.outcome = version_search::open_failed;
    std::snprintf(reading.failure_reason, sizeof reading.failure_reason, "%s",
                  take_failure_reason());
    return;
  }
  search searches[2] = {{&soft_reader, want_soft, false, &reading.soft},
                        {&hard_reader, want_hard, false, &reading.hard}};
  file_state before = {};
  scan s = {};
  s.file = file;
  bool known = take_file_state(file, &before);
  // A reader that had its answer before a read failed keeps it.
  bool read = known && run_scan(s, searches, before.size);
  for (search& r : searches)
    if (!r.decided)
      r.found->outcome =
          read ? version_search::not_found : version_search::read_failed;
  // The answers hold for the file as it was: one that changed while it was
  // read gives none.
  if (known && !input_unchanged(file, path, before))
    for (search& r : searches) r.found->outcome = version_search::read_failed;
  if (reading.soft.outcome == version_search::read_failed ||
      reading.hard.outcome == version_search::read_failed)
    std::snprintf(reading.failure_reason, sizeof reading.failure_reason, "%s",
                  take_failure_reason());
  file_close(file);  // only read from: nothing to lose
}

void write_lines(version_line_writer write, const char* lines) {
  if (write != nullptr)
    write(lines);
  else
    std::fputs(lines, stdout);
}

std::int32_t store_version(const version_reader& reader, std::uint8_t* field,
                           const char* path, const version_found& found,
                           version_line_writer write) {
  switch (found.outcome) {
    case version_search::open_failed: return version_file_open_failed;
    case version_search::read_failed: return version_file_read_failed;
    case version_search::too_long:
      write_lines(write, reader.too_long_line);
      std::fprintf(stderr, "fwpack: %s: the %s is %d bytes; at most %d fit\n",
                   console_text(path), reader.name, found.length,
                   version_value_max);
      [[fallthrough]];
    case version_search::not_found:
      write_lines(write, reader.failure_line);
      std::memcpy(field, unknown_version, unknown_version_bytes);
      return -1;
    case version_search::found: break;
  }
  std::memcpy(field, found.value, static_cast<std::size_t>(found.length));
  char line[version_line_buffer_size];
  std::snprintf(line, sizeof line, reader.success_format, found.length,
                reinterpret_cast<char*>(field));
  write_lines(write, line);
  return 0;
}

}  // namespace

version_file_reading read_version_file(const char* path) {
  version_file_reading reading;
  read_versions(path, true, true, reading);
  return reading;
}

std::int32_t store_soft_version(std::uint8_t* field, const char* path,
                                const version_found& found,
                                version_line_writer write) {
  return store_version(soft_reader, field, path, found, write);
}

std::int32_t store_hard_version(std::uint8_t* field, const char* path,
                                const version_found& found,
                                version_line_writer write) {
  return store_version(hard_reader, field, path, found, write);
}

std::int32_t read_soft_version(std::uint8_t* field, const char* path) {
  if (path == nullptr) return -1;
  version_file_reading reading;
  read_versions(path, true, false, reading);
  return store_soft_version(field, path, reading.soft);
}

std::int32_t read_hard_version(std::uint8_t* field, const char* path) {
  if (path == nullptr) return -1;
  version_file_reading reading;
  read_versions(path, false, true, reading);
  return store_hard_version(field, path, reading.hard);
}

void set_version_read_size(std::uint32_t bytes) {
  read_size = bytes > 0 ? bytes : default_read_size;
}

}  // namespace fwpack
