#include "inspect/inspect_run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/number.h"
#include "fileio/chunk_walk.h"
#include "fileio/stream_io.h"
#include "fwpack_version.h"
#include "image/image_check.h"
#include "input/firmware_file.h"
#include "inspect/inspect_json.h"
#include "inspect/inspect_options.h"
#include "inspect/inspect_report.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

int worse(int a, int b) { return a > b ? a : b; }

// Paths in messages are shown as the console has always shown arguments.
int fail_with(const char* format, const char* a, const char* b = "") {
  std::fputs("fwpack-inspect: ", stderr);
  std::fprintf(stderr, format, console_text(a), console_text(b));
  std::fputc('\n', stderr);
  return inspect_unusable;
}

// Refuses an extract file that would destroy an image named on the command
// line (the same file, through links too), or an existing file unless
// --force allows it; before anything is opened for writing.
bool extracting_to_stdout(const inspect_options& o) {
  return o.extract_path != nullptr && std::strcmp(o.extract_path, "-") == 0;
}

int check_extract_path(const inspect_options& o) {
  if (extracting_to_stdout(o)) {
    if (stdout_is_terminal())
      return fail_with(
          "%s: standard output is a terminal; --extract - writes "
          "the firmware's bytes there%s",
          "-");
    return 0;
  }
  for (int i = 0; i < o.image_count; ++i)
    if (same_file(o.extract_path, o.images[i]))
      return fail_with("%s is the image %s itself; nothing extracted",
                       o.extract_path, o.images[i]);
  // A dangling link is something there too.
  if (classify_target(o.extract_path) == publish_target::absent) return 0;
  if (!o.force)
    return fail_with("%s exists; --force replaces it", o.extract_path);
  // A link, a device, a FIFO or a folder is never replaced by a file.
  if (!is_regular_file_not_link(o.extract_path))
    return fail_with("%s is not a regular file; --force replaces only one",
                     o.extract_path);
  return 0;
}

// Writes the firmware to a new file beside the extract path and moves it into
// place only when it is whole: a failure leaves no partial file and an
// existing file as it was.
int extract_to(std::FILE* image, const image_inspection& r,
               const inspect_options& o) {
  const char* path = o.extract_path;
  if (r.form == payload_form::header_only)
    return fail_with(
        "%s does not carry its firmware (a header block "
        "alone); nothing extracted",
        o.images[0]);
  if (!r.data_known) {
    std::fprintf(stderr,
                 "fwpack-inspect: the firmware's place in the image is not "
                 "known; nothing extracted\n");
    return inspect_failed;
  }
  if (extracting_to_stdout(o)) {
    set_stdout_binary();
    if (extract_firmware(image, r, stdout) != 0)
      return fail_with("writing the firmware to standard output failed%s", "");
    return inspect_passed;
  }
  char temp[4096];
  std::FILE* out = create_file_beside(path, temp, sizeof temp);
  if (out == nullptr) return fail_with("%s cannot be written", path);
  bool written = extract_firmware(image, r, out) == 0;
  if (file_close(out) != 0) written = false;
  if (!written || move_into_place(temp, path, o.force) != 0) {
    remove_file(temp);
    return fail_with("writing %s failed", path);
  }
  return inspect_passed;
}

// The record field an expectation names, compared as its kind says.
bool expectation_met(const image_inspection& r, const expectation& e) {
  const expectable_field& f = *e.field;
  std::uint8_t bytes[pack_header_size];
  serialize_pack_header(r.record, bytes);
  const std::uint8_t* at = bytes + f.offset;
  switch (f.kind) {
    case field_kind::kind_of:
      return std::strcmp(kind_name(r.kind), e.value) == 0;
    case field_kind::text: {
      std::size_t n = std::strlen(e.value);
      if (n > f.width || std::memcmp(at, e.value, n) != 0) return false;
      for (std::size_t i = n; i < f.width; ++i)
        if (at[i] != 0) return false;
      return true;
    }
    case field_kind::word: return get_u32_le(at) == to_u32_number(e.value);
    case field_kind::byte: return at[0] == low_byte(e.value);
  }
  return false;
}

void check_expectations(image_inspection& r, const inspect_options& o) {
  for (int k = 0; k < o.expectation_count; ++k)
    add_caller_check(r, check_id::expected_field,
                     r.has_header && expectation_met(r, o.expectations[k]), k);
}

// A main and a safety image belong together: the same protocol version,
// project name and build time, each of its own kind.
void check_pair(image_inspection& main, image_inspection& safety) {
  const pack_header& m = main.record;
  const pack_header& s = safety.record;
  // Each field that differs, with both values.
  char note[sizeof main.caller_note] = "";
  bool together = true;
  auto differs = [&note, &together](const char* what, const char* a,
                                    const char* b) {
    together = false;
    std::size_t n = std::strlen(note);
    // A note too long is cut: it is a report, not data.
    if (std::snprintf(note + n, sizeof note - n, "%s%s %s vs %s",
                      n > 0 ? "; " : "", what, a, b) < 0)
      note[0] = '\0';
  };
  if (!main.has_header || !safety.has_header) {
    differs("header", main.has_header ? "present" : "missing",
            safety.has_header ? "present" : "missing");
  } else {
    if (main.kind != image_kind::main || safety.kind != image_kind::safety)
      differs("kind", kind_name(main.kind), kind_name(safety.kind));
    char a[128], b[128];
    if (m.protocol_version != s.protocol_version) {
      std::snprintf(a, sizeof a, "%u", m.protocol_version);
      std::snprintf(b, sizeof b, "%u", s.protocol_version);
      differs("protocol_version", a, b);
    }
    if (std::memcmp(m.project_name, s.project_name, project_name_width) != 0) {
      show_text_field(m.project_name, project_name_width, a);
      show_text_field(s.project_name, project_name_width, b);
      differs("project_name", a, b);
    }
    if (std::memcmp(m.build_time, s.build_time, build_time_width) != 0) {
      show_text_field(m.build_time, build_time_width, a);
      show_text_field(s.build_time, build_time_width, b);
      differs("build_time", a, b);
    }
  }
  std::memcpy(main.caller_note, note, sizeof note);
  std::memcpy(safety.caller_note, note, sizeof note);
  add_caller_check(main, check_id::pair, together, 0);
  add_caller_check(safety, check_id::pair, together, 1);
}

// The images' stream buffers: reads of a large image go to the system in
// large pieces. One for the image kept open for extraction, one for the
// others, which are read one after another.
inline constexpr std::size_t image_buffer_size = 256 * 1024;
char kept_buffer[image_buffer_size];
char image_buffer[image_buffer_size];

struct image_result {
  const char* error;  // null when the image could be read
  image_inspection inspection;
};

image_result results[max_images];  // large: kept off the stack

// The firmware in a source file: its bytes, or what an ELF, HEX or
// S-record file describes. False when it cannot be read.
bool read_source(const inspect_options& o, std::vector<std::uint8_t>& bytes,
                 char* why, std::size_t why_size) {
  firmware_format format = firmware_format::bin;
  if (o.input_format != nullptr &&
      !parse_firmware_format(o.input_format, &format)) {
    std::snprintf(why, why_size,
                  "--input-format=%s is not bin, elf, ihex or srec",
                  o.input_format);
    return false;
  }
  if (format != firmware_format::bin) {
    firmware_result r = read_firmware_file(o.verify_source, format, 0xFF);
    if (!r.ok) {
      if (std::snprintf(why, why_size, "not a sound %s file: %s",
                        firmware_format_name(format), r.reason) < 0)
        why[0] = '\0';
      return false;
    }
    bytes = std::move(r.image.data);
    return true;
  }
  std::FILE* file = open_file(o.verify_source, "rb");
  if (file == nullptr) {
    std::snprintf(why, why_size, "%s", why_unreadable(o.verify_source));
    return false;
  }
  bool read =
      !walk_chunks(file, -1, [&bytes](const unsigned char* b, std::size_t n) {
         bytes.insert(bytes.end(), b, b + n);
         return true;
       }).failed;
  file_close(file);
  if (!read) std::snprintf(why, why_size, "cannot be read");
  return read;
}

// --verify-source: the image's firmware is the source's, byte for byte.
int check_source(std::FILE* image, image_inspection& r,
                 const inspect_options& o) {
  std::vector<std::uint8_t> source;
  char why[512];
  if (!read_source(o, source, why, sizeof why))
    return fail_with("%s: %s", o.verify_source, why);
  char* note = r.source_note;
  const std::size_t size = sizeof r.source_note;
  note[0] = '\0';
  if (!r.data_known) {
    std::snprintf(note, size, "the image's firmware is not known");
  } else if (r.data_length != static_cast<std::int64_t>(source.size())) {
    std::snprintf(note, size,
                  "the image carries %" PRId64
                  " bytes, the file "
                  "holds %zu",
                  r.data_length, source.size());
  } else {
    // The first byte that differs, read in order.
    std::int64_t at = 0, first = -1;
    std::uint8_t mine = 0;
    bool read = read_exact_chunks(
        image, 0, r.data_length, [&](const std::uint8_t* bytes, std::size_t n) {
          for (std::size_t i = 0; i < n && first < 0; ++i) {
            if (bytes[i] != source[static_cast<std::size_t>(at) + i]) {
              first = at + static_cast<std::int64_t>(i);
              mine = bytes[i];
            }
          }
          at += static_cast<std::int64_t>(n);
        });
    if (!read)
      std::snprintf(note, size, "the image's firmware cannot be read");
    else if (first >= 0)
      std::snprintf(note, size,
                    "the first difference is at offset %" PRId64
                    ": 0x%02X in the image, 0x%02X in the file",
                    first, mine, source[static_cast<std::size_t>(first)]);
  }
  add_caller_check(r, check_id::source, note[0] == '\0', 0);
  return inspect_passed;
}

// A header field of an image as --diff shows it.
void show_diff_field(const image_inspection& r, const char* name, char* out,
                     std::size_t size) {
  for (const expectable_field& f : expectable_fields) {
    if (std::strcmp(f.name, name) == 0) {
      show_field_value(r, f, out, size);
      return;
    }
  }
  if (std::strcmp(name, "checksum_or_size") == 0)
    std::snprintf(out, size, "0x%08" PRIX32, r.record.checksum_or_size);
  else if (std::strcmp(name, "file_crc32") == 0)
    std::snprintf(out, size, "0x%08" PRIX32, r.record.file_crc32);
  else
    show_text_field(r.record.build_time, build_time_width, out);
}

// Where two payloads first differ: -1 when they are the same bytes.
std::int64_t first_payload_difference(const inspect_options& o,
                                      const image_inspection& a,
                                      const image_inspection& b) {
  std::FILE* fa = open_file(o.images[0], "rb");
  std::FILE* fb = open_file(o.images[1], "rb");
  std::int64_t common = std::min(a.payload_length, b.payload_length);
  std::int64_t first =
      common < std::max(a.payload_length, b.payload_length) ? common : -1;
  if (fa != nullptr && fb != nullptr && stream_seek(fa, 0) == 0 &&
      stream_seek(fb, 0) == 0) {
    static std::uint8_t ba[64 * 1024], bb[64 * 1024];
    for (std::int64_t at = 0; at < common;) {
      std::size_t n = static_cast<std::size_t>(
          std::min<std::int64_t>(common - at, sizeof ba));
      if (file_read(ba, n, fa) != n || file_read(bb, n, fb) != n) break;
      if (std::memcmp(ba, bb, n) != 0) {
        std::size_t i = 0;
        while (ba[i] == bb[i]) ++i;
        first = at + static_cast<std::int64_t>(i);
        break;
      }
      at += static_cast<std::int64_t>(n);
    }
  }
  if (fa != nullptr) file_close(fa);
  if (fb != nullptr) file_close(fb);
  return first;
}

// What --diff found: the header fields that differ, with both values, and
// where the payloads first differ.
struct field_difference {
  const char* name;
  char a[128], b[128];
  bool ignored;
};

struct diff_result {
  int field_count;
  field_difference fields[diff_field_count + 1];
  std::int64_t a_length, b_length;
  std::int64_t first;  // -1: the payloads are the same bytes
  int differing;       // fields not ignored, and the payload
  int ignored;
};

diff_result compare_images(const inspect_options& o) {
  const image_inspection& a = results[0].inspection;
  const image_inspection& b = results[1].inspection;
  static diff_result d;
  d = diff_result{};
  auto add = [](const char* name, const char* va, const char* vb,
                bool ignored) {
    field_difference& f = d.fields[d.field_count++];
    f.name = name;
    std::snprintf(f.a, sizeof f.a, "%s", va);
    std::snprintf(f.b, sizeof f.b, "%s", vb);
    f.ignored = ignored;
    ++(ignored ? d.ignored : d.differing);
  };
  if (a.has_header != b.has_header) {
    add("header", a.has_header ? "present" : "missing",
        b.has_header ? "present" : "missing", false);
  } else if (a.has_header) {
    for (const char* field : diff_fields) {
      char va[128], vb[128];
      show_diff_field(a, field, va, sizeof va);
      show_diff_field(b, field, vb, sizeof vb);
      if (std::strcmp(va, vb) == 0) continue;
      bool skip = false;
      for (int k = 0; k < o.ignore_count; ++k)
        skip = skip || std::strcmp(o.ignored[k], field) == 0;
      add(field, va, vb, skip);
    }
  }
  d.a_length = a.payload_length;
  d.b_length = b.payload_length;
  d.first = first_payload_difference(o, a, b);
  if (d.first >= 0) ++d.differing;
  return d;
}

const char* diff_verdict(const diff_result& d) {
  return d.differing > 0 ? "different"
         : d.ignored > 0 ? "the same but for ignored fields"
                         : "identical";
}

void print_diff_text(const inspect_options& o, const diff_result& d) {
  std::printf("--- %s\n+++ %s\n", console_text(o.images[0]),
              console_text(o.images[1]));
  for (int k = 0; k < d.field_count; ++k) {
    const field_difference& f = d.fields[k];
    std::printf("  %-17s %s | %s%s\n", f.name, f.a, f.b,
                f.ignored ? " (ignored)" : "");
  }
  if (d.first < 0)
    std::printf("  payload           identical, %" PRId64 " bytes\n",
                d.a_length);
  else if (d.a_length != d.b_length)
    std::printf("  payload           %" PRId64 " | %" PRId64
                " bytes, the first difference at offset %" PRId64 "\n",
                d.a_length, d.b_length, d.first);
  else
    std::printf("  payload           the first difference at offset %" PRId64
                "\n",
                d.first);
  std::printf("verdict: %s\n", diff_verdict(d));
}

void json_string(const char* text) {
  print_json_bytes(stdout, reinterpret_cast<const unsigned char*>(text),
                   std::strlen(text));
}

void print_diff_json(const inspect_options& o, const diff_result& d) {
  std::fputs("{\"schema\": 1, \"diff\": {\"a\": ", stdout);
  json_string(console_text(o.images[0]));
  std::fputs(", \"b\": ", stdout);
  json_string(console_text(o.images[1]));
  std::fputs(", \"fields\": [", stdout);
  for (int k = 0; k < d.field_count; ++k) {
    const field_difference& f = d.fields[k];
    std::printf("%s{\"name\": \"%s\", \"a\": ", k == 0 ? "" : ", ", f.name);
    json_string(f.a);
    std::fputs(", \"b\": ", stdout);
    json_string(f.b);
    std::printf(", \"ignored\": %s}", f.ignored ? "true" : "false");
  }
  std::printf("], \"payload\": {\"identical\": %s, \"a_length\": %" PRId64
              ", \"b_length\": %" PRId64 ", \"first_difference\": ",
              d.first < 0 ? "true" : "false", d.a_length, d.b_length);
  if (d.first < 0)
    std::fputs("null", stdout);
  else
    std::printf("%" PRId64, d.first);
  std::printf("}, \"identical\": %s, \"verdict\": \"%s\"}}\n",
              d.differing == 0 ? "true" : "false", diff_verdict(d));
}

// --diff A B: 0 when nothing but ignored fields differs, 1 otherwise.
int print_diff(const inspect_options& o) {
  const diff_result& d = compare_images(o);
  if (o.json)
    print_diff_json(o, d);
  else
    print_diff_text(o, d);
  return d.differing > 0 ? inspect_failed : inspect_passed;
}

// Reads and checks every image named, and the expectations on each. Keeps
// the one image to extract from open in *kept. Returns inspect_unusable when
// an image cannot be read, after its line on standard error.
int read_images(const inspect_options& o, std::FILE** kept) {
  int status = inspect_passed;
  for (int n = 0; n < o.image_count; ++n) {
    image_result& res = results[n];
    res.error = nullptr;
    // Only a regular file is opened: a FIFO would block the open itself.
    std::FILE* image =
        is_regular_file(o.images[n]) ? open_file(o.images[n], "rb") : nullptr;
    if (image != nullptr)
      std::setvbuf(image,
                   o.extract_path != nullptr ? kept_buffer : image_buffer,
                   _IOFBF, image_buffer_size);
    if (image == nullptr || inspect_image(image, res.inspection) < 0) {
      res.error = why_unreadable(o.images[n]);
      if (image != nullptr) file_close(image);
      std::fprintf(stderr, "fwpack-inspect: %s %s\n", console_text(o.images[n]),
                   res.error);
      status = inspect_unusable;
      continue;
    }
    check_expectations(res.inspection, o);
    if (o.verify_source != nullptr)
      status = worse(status, check_source(image, res.inspection, o));
    if (o.extract_path != nullptr)
      *kept = image;
    else
      file_close(image);
  }
  if (o.pair_main != nullptr) {
    int m = o.image_count - 2, s = o.image_count - 1;
    if (results[m].error == nullptr && results[s].error == nullptr)
      check_pair(results[m].inspection, results[s].inspection);
  }
  return status;
}

// Prints every image's report in the form the options ask for. Returns
// inspect_failed when a check of a readable image failed.
int report_images(const inspect_options& o, bool print) {
  int status = inspect_passed;
  if (!print) {
    for (int n = 0; n < o.image_count; ++n)
      if (results[n].error == nullptr &&
          !inspection_passed(results[n].inspection))
        status = inspect_failed;
    return status;
  }
  if (o.json) std::fputs("{\"schema\": 1, \"images\": [", stdout);
  for (int n = 0; n < o.image_count; ++n) {
    const image_result& res = results[n];
    const image_inspection* r =
        res.error == nullptr ? &res.inspection : nullptr;
    if (r != nullptr && !inspection_passed(*r)) status = inspect_failed;
    if (o.json) {
      if (n > 0) std::fputs(",", stdout);
      std::fputs("\n  ", stdout);
      print_json_image(stdout, o.images[n], r, res.error, o);
    } else if (o.quiet) {
      print_quiet_line(stdout, o.images[n], r, res.error, o);
    } else if (r != nullptr) {
      if (n > 0) std::fputs("\n", stdout);
      print_text_report(stdout, o.images[n], *r, o);
    }
  }
  if (o.json) std::fputs("\n]}\n", stdout);
  return status;
}

}  // namespace

int run_inspect(int argc, char** argv) { return run_inspect(argc, argv, argv); }

int run_inspect(int argc, char** argv, char** path_argv) {
  static inspect_options o;
  int parsed = parse_options(argc, argv, path_argv, o);
  if (parsed != 0) return parsed;
  if (o.help || o.version) {
    if (o.help)
      print_inspect_usage(stdout);
    else
      std::printf("fwpack-inspect %s\n", fwpack_version);
    return flush_and_check(stdout) ? inspect_passed : inspect_unusable;
  }
  if (o.extract_path != nullptr && check_extract_path(o) != 0)
    return inspect_unusable;

  std::FILE* kept = nullptr;  // the one image to extract from
  int status = read_images(o, &kept);
  if (o.diff) {
    if (status != inspect_passed) return status;
    status = print_diff(o);
    if (!flush_and_check(stdout)) return inspect_unusable;
    return status;
  }
  // The firmware on standard output is all that goes there.
  status = worse(status, report_images(o, !extracting_to_stdout(o)));
  if (kept != nullptr) {
    status = worse(status, extract_to(kept, results[0].inspection, o));
    file_close(kept);
  }
  // A report that did not reach its reader is no pass.
  if (!flush_and_check(stdout)) {
    std::fputs("fwpack-inspect: the report could not be written\n", stderr);
    return inspect_unusable;
  }
  return status;
}

}  // namespace fwpack
