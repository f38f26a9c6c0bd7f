#include "inspect/inspect_run.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cli/number.h"
#include "fileio/chunk_walk.h"
#include "fileio/stream_io.h"
#include "fwpack_version.h"
#include "image/image_check.h"
#include "input/firmware_file.h"
#include "inspect/inspect_diff.h"
#include "inspect/inspect_extract.h"
#include "inspect/inspect_json.h"
#include "inspect/inspect_options.h"
#include "inspect/inspect_report.h"
#include "inspect/inspect_signature.h"
#include "inspect/inspect_state.h"
#include "platform/cancel.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

int worse(int a, int b) { return a > b ? a : b; }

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

// The image's firmware (its first length bytes) against a source's
// firmware as the source is read, neither held whole: each piece of the
// source is compared with the same bytes of the image, read beside it, so
// that a source of any size costs a piece of memory. Bytes past the image's
// firmware are counted by the source's reader, not compared.
struct source_comparison {
  std::FILE* image;
  std::int64_t length;  // the image's firmware
  std::int64_t at;      // the source's bytes compared so far
  std::int64_t first;   // the first offset that differs, or -1
  std::uint8_t mine, theirs;
  bool image_failed;  // a read of the image's firmware failed
  std::vector<std::uint8_t> piece;
};

void compare_source_bytes(source_comparison& c, const std::uint8_t* bytes,
                          std::size_t n) {
  while (n > 0 && c.first < 0 && !c.image_failed && c.at < c.length) {
    std::size_t m = c.piece.size();
    if (m > n) m = n;
    if (static_cast<std::int64_t>(m) > c.length - c.at)
      m = static_cast<std::size_t>(c.length - c.at);
    if (!read_exact_at(c.image, c.at, c.piece.data(), m)) {
      c.image_failed = true;
      return;
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (c.piece[i] != bytes[i]) {
        c.first = c.at + static_cast<std::int64_t>(i);
        c.mine = c.piece[i];
        c.theirs = bytes[i];
        return;
      }
    }
    c.at += static_cast<std::int64_t>(m);
    bytes += m;
    n -= m;
  }
}

// A converted source's firmware comes again from its first byte when its
// data turns out to be out of address order: what was compared is void.
firmware_sink comparing_sink(source_comparison& c) {
  return {&c,
          [](void* context, const std::uint8_t* bytes, std::size_t n) {
            compare_source_bytes(*static_cast<source_comparison*>(context),
                                 bytes, n);
          },
          [](void* context) {
            auto& again = *static_cast<source_comparison*>(context);
            again.at = 0;
            again.first = -1;
            again.image_failed = false;
          },
          nullptr};
}

// Reads the source and compares its firmware with the image's as it goes:
// its bytes, or what an ELF, HEX or S-record file describes. Gives the
// source firmware's size; false when the source cannot be read.
bool compare_source(const inspect_options& o, source_comparison& c,
                    std::int64_t* size, char* why, std::size_t why_size) {
  firmware_format format = firmware_format::bin;
  if (o.input_format != nullptr &&
      !parse_firmware_format(o.input_format, &format)) {
    std::snprintf(why, why_size,
                  "--input-format=%s is not bin, elf, ihex or srec",
                  o.input_format);
    return false;
  }
  std::FILE* file = open_file(o.verify_source, "rb");
  if (file == nullptr) {
    std::snprintf(why, why_size, "%s", why_unreadable(o.verify_source));
    return false;
  }
  bool read = true;
  if (format != firmware_format::bin) {
    // A firmware larger than the image's is told by its size alone, before
    // any of it would be held (one out of address order is held whole).
    const firmware_options options = {
        0xFF,
        c.length > 0 ? static_cast<std::uint64_t>(c.length) : largest_firmware,
        0};
    firmware_outcome r =
        stream_firmware_file(file, format, options, comparing_sink(c));
    *size = static_cast<std::int64_t>(r.size);
    if (r.verdict == firmware_verdict::read_failed ||
        r.verdict == firmware_verdict::cancelled) {
      std::snprintf(why, why_size, "cannot be read");
      read = false;
    } else if (r.verdict == firmware_verdict::not_sound) {
      if (std::snprintf(why, why_size, "not a sound %s file: %s",
                        firmware_format_name(format), r.reason) < 0)
        why[0] = '\0';
      read = false;
    }
  } else {
    walk_result r =
        walk_chunks(file, -1, [&c](const unsigned char* bytes, std::size_t n) {
          compare_source_bytes(c, bytes, n);
          return true;
        });
    *size = r.total;
    if (r.failed) {
      std::snprintf(why, why_size, "cannot be read");
      read = false;
    }
  }
  file_close(file);
  return read;
}

// --verify-source: the image's firmware is the source's, byte for byte.
int check_source(std::FILE* image, image_inspection& r,
                 const inspect_options& o) {
  source_comparison c = {};
  c.image = image;
  c.length = r.data_known ? r.data_length : 0;
  c.first = -1;
  c.piece.resize(walk_buffer_size);
  std::int64_t source_size = 0;
  char why[512];
  if (!compare_source(o, c, &source_size, why, sizeof why)) {
    // A cancelled read is the run's to report, not the file's.
    if (run_interrupted()) return inspect_unusable;
    return fail_with("%s: %s", o.verify_source, why);
  }
  char* note = r.source_note;
  const std::size_t size = sizeof r.source_note;
  note[0] = '\0';
  if (!r.data_known) {
    std::snprintf(note, size, "the image's firmware is not known");
  } else if (r.data_length != source_size) {
    std::snprintf(note, size,
                  "the image carries %" PRId64
                  " bytes, the file "
                  "holds %" PRId64,
                  r.data_length, source_size);
  } else if (c.image_failed) {
    std::snprintf(note, size, "the image's firmware cannot be read");
  } else if (c.first >= 0) {
    std::snprintf(note, size,
                  "the first difference is at offset %" PRId64
                  ": 0x%02X in the image, 0x%02X in the file",
                  c.first, c.mine, c.theirs);
  }
  add_caller_check(r, check_id::source, note[0] == '\0', 0);
  return inspect_passed;
}

// Reads and checks every image named, and the expectations on each. Keeps
// the one image to extract from open in s.kept. Returns inspect_unusable when
// an image cannot be read, after its line on standard error, or when the run
// is cancelled (without a line: the caller says it).
int read_images(inspect_state& s) {
  const inspect_options& o = s.options;
  int status = inspect_passed;
  for (int n = 0; n < o.image_count; ++n) {
    if (run_interrupted()) return inspect_unusable;
    image_result& res = s.results[n];
    res.error = nullptr;
    // Only a regular file is opened: a FIFO would block the open itself.
    std::FILE* image =
        is_regular_file(o.images[n]) ? open_file(o.images[n], "rb") : nullptr;
    if (image != nullptr)
      std::setvbuf(image,
                   o.extract_path != nullptr ? s.kept_buffer : s.image_buffer,
                   _IOFBF, image_buffer_size);
    if (image == nullptr || inspect_image(image, res.inspection) < 0) {
      res.error = why_unreadable(o.images[n]);
      if (image != nullptr) file_close(image);
      if (run_interrupted()) return inspect_unusable;
      std::fprintf(stderr, "fwpack-inspect: %s %s\n", console_text(o.images[n]),
                   res.error);
      status = inspect_unusable;
      continue;
    }
    check_expectations(res.inspection, o);
    if (o.verify_source != nullptr)
      status = worse(status, check_source(image, res.inspection, o));
    if (o.verify_signature != nullptr)
      status =
          worse(status, check_signature(image, o.images[n], res.inspection, s));
    if (o.extract_path != nullptr)
      s.kept = image;
    else
      file_close(image);
  }
  if (o.pair_main != nullptr) {
    int m = o.image_count - 2, k = o.image_count - 1;
    if (s.results[m].error == nullptr && s.results[k].error == nullptr)
      check_pair(s.results[m].inspection, s.results[k].inspection);
  }
  return status;
}

// Prints every image's report in the form the options ask for (when print
// is set). Returns inspect_failed when a check of a readable image failed.
int report_images(const inspect_state& s, bool print) {
  const inspect_options& o = s.options;
  int status = inspect_passed;
  if (!print) {
    for (int n = 0; n < o.image_count; ++n)
      if (s.results[n].error == nullptr &&
          !inspection_passed(s.results[n].inspection))
        status = inspect_failed;
    return status;
  }
  if (o.json) std::fputs("{\"schema\": 1, \"images\": [", stdout);
  for (int n = 0; n < o.image_count; ++n) {
    const image_result& res = s.results[n];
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

// A report that did not reach its reader is no pass: false, after a line
// that says so.
bool report_written() {
  if (flush_and_check(stdout)) return true;
  std::fputs("fwpack-inspect: the report could not be written\n", stderr);
  return false;
}

// --help or --version.
int print_usage_or_version(const inspect_options& o) {
  if (o.help)
    print_inspect_usage(stdout);
  else
    std::printf("fwpack-inspect %s\n", fwpack_version);
  return flush_and_check(stdout) ? inspect_passed : inspect_unusable;
}

// A cancelled run stops where it sees the flag: its extract file was never
// moved into place (and its temporary file is gone), and it says so.
int stop_interrupted() {
  std::fputs("fwpack-inspect: interrupted\n", stderr);
  return inspect_unusable;
}

// The run over a state that run_inspect owns: read and check every image,
// then the report, the comparison or the extraction the options ask for.
int inspect_run(inspect_state& s, int argc, char** argv, char** path_argv) {
  inspect_options& o = s.options;
  int parsed = parse_options(argc, argv, path_argv, o);
  if (parsed != 0) return parsed;
  if (o.help || o.version) return print_usage_or_version(o);
  if (o.extract_path != nullptr && check_extract_path(o) != inspect_passed)
    return inspect_unusable;

  int status = load_signature_key(s);
  status = worse(status, read_images(s));
  if (run_interrupted()) return stop_interrupted();
  if (o.diff) {
    if (status != inspect_passed) return status;
    status =
        run_diff(o, s.results[0].inspection, s.results[1].inspection, s.diff);
    if (run_interrupted() && status == inspect_unusable)
      return stop_interrupted();
    return report_written() ? status : inspect_unusable;
  }
  // The firmware on standard output is all that goes there.
  status = worse(status, report_images(s, !extracting_to_stdout(o)));
  if (s.kept != nullptr) {
    int extracted = run_interrupted() ? inspect_unusable
                                      : extract_firmware_of(
                                            s.kept, s.results[0].inspection, o);
    if (extracted != inspect_passed && run_interrupted())
      return stop_interrupted();
    status = worse(status, extracted);
  }
  return report_written() ? status : inspect_unusable;
}

}  // namespace

int run_inspect(int argc, char** argv) { return run_inspect(argc, argv, argv); }

int run_inspect(int argc, char** argv, char** path_argv) {
  // A run's state is large (a result for every image, the stream buffers):
  // it lives on the heap, for this call alone.
  std::unique_ptr<inspect_state> state(new (std::nothrow) inspect_state());
  if (state == nullptr) {
    std::fputs("fwpack-inspect: out of memory\n", stderr);
    return inspect_unusable;
  }
  int status = inspect_run(*state, argc, argv, path_argv);
  if (state->kept != nullptr) file_close(state->kept);
  return status;
}

}  // namespace fwpack
