/*
 * Compares two inspected images for --diff. compare_headers records each field in diff_fields
 * whose shown text differs, marking the ones named by --ignore. first_payload_difference then
 * reopens both files and reads their common payload length in diff_buffer_size pieces into the
 * state's two buffers. run_diff clears the result, runs these two in that order, counts a payload
 * difference as one more differing item, and prints text or JSON only when both payloads were
 * read. The verdict and the return value follow the differing count alone; ignored differences
 * change only the wording.
 */
#include "inspect/inspect_diff.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "fileio/stream_io.h"
#include "inspect/inspect_json.h"
#include "inspect/inspect_report.h"
#include "platform/cancel.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

// A header field of an image as --diff shows it.
void show_diff_field(const image_inspection& r, const char* name, char* out,
                     std::size_t size) {
  // A field listed in expectable_fields is shown as show_field_value shows it, so the two images
  // are compared on that printed text.
  for (const expectable_field& f : expectable_fields) {
    if (std::strcmp(f.name, name) == 0) {
      show_field_value(r, f, out, size);
      return;
    }
  }
  // Any other name that is not one of these two words falls through to build_time; the words print
  // as eight upper-case hex digits, so 0x1A shows as 0x0000001A.
  if (std::strcmp(name, "checksum_or_size") == 0)
    std::snprintf(out, size, "0x%08" PRIX32, r.record.checksum_or_size);
  else if (std::strcmp(name, "file_crc32") == 0)
    std::snprintf(out, size, "0x%08" PRIX32, r.record.file_crc32);
  else
    show_text_field(r.record.build_time, build_time_width, out);
}

// The two images, open for the comparison of their payloads.
struct image_pair {
  std::FILE* a = nullptr;
  std::FILE* b = nullptr;
  // Closes whichever file was opened, so every early return in first_payload_difference closes
  // both.
  ~image_pair() {
    if (a != nullptr) file_close(a);
    if (b != nullptr) file_close(b);
  }
};

// Says which image could not be read, unless the run was cancelled (the
// caller says that once).
bool unreadable(const char* path) {
  // Always false, so a caller can return its result directly as the failure.
  if (!run_interrupted())
    std::fprintf(stderr, "fwpack-inspect: %s cannot be read\n",
                 console_text(path));
  return false;
}

// Where the two payloads first differ, in *first: -1 when their common
// length holds the same bytes and they are as long; the common length when
// only one is longer. False when either could not be read to the end of the
// common length: what was not read is not known to be the same.
bool first_payload_difference(const inspect_options& o,
                              const image_inspection& a,
                              const image_inspection& b, diff_state& state,
                              std::int64_t* first) {
  image_pair files;
  files.a = open_file(o.images[0], "rb");
  if (files.a == nullptr || stream_seek(files.a, 0) != 0)
    return unreadable(o.images[0]);
  files.b = open_file(o.images[1], "rb");
  if (files.b == nullptr || stream_seek(files.b, 0) != 0)
    return unreadable(o.images[1]);
  // Lengths 100 and 150 give common 100 and *first 100 unless an earlier byte differs; 100 and 100
  // give -1.
  const std::int64_t common = std::min(a.payload_length, b.payload_length);
  *first = common < std::max(a.payload_length, b.payload_length) ? common : -1;
  for (std::int64_t at = 0; at < common;) {
    if (run_interrupted()) return false;
    std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(common - at, diff_buffer_size));
    // n never exceeds diff_buffer_size, the size of both buffers; a short read is a failure, not
    // an end.
    if (file_read(state.a, n, files.a) != n) return unreadable(o.images[0]);
    if (file_read(state.b, n, files.b) != n) return unreadable(o.images[1]);
    // memcmp has found a difference within n bytes, so the scan below stops inside the buffer; at
    // 65536 with i 3 gives 65539.
    if (std::memcmp(state.a, state.b, n) != 0) {
      std::size_t i = 0;
      while (state.a[i] == state.b[i]) ++i;
      *first = at + static_cast<std::int64_t>(i);
      return true;
    }
    at += static_cast<std::int64_t>(n);
  }
  return true;
}

// The header fields that differ, each with both values.
void compare_headers(const inspect_options& o, const image_inspection& a,
                     const image_inspection& b, diff_result& d) {
  auto add = [&d](const char* name, const char* va, const char* vb,
                  bool ignored) {
    // Each add takes the next slot and counts it in either ignored or differing, never both.
    field_difference& f = d.fields[d.field_count++];
    f.name = name;
    // Values longer than 127 bytes are cut to fit.
    std::snprintf(f.a, sizeof f.a, "%s", va);
    std::snprintf(f.b, sizeof f.b, "%s", vb);
    f.ignored = ignored;
    ++(ignored ? d.ignored : d.differing);
  };
  // When only one image has a header, that single entry is all that is recorded and no field is
  // compared.
  if (a.has_header != b.has_header) {
    add("header", a.has_header ? "present" : "missing",
        b.has_header ? "present" : "missing", false);
    return;
  }
  if (!a.has_header) return;
  for (const char* field : diff_fields) {
    char va[128], vb[128];
    show_diff_field(a, field, va, sizeof va);
    show_diff_field(b, field, vb, sizeof vb);
    // Fields whose shown text is equal count as the same.
    if (std::strcmp(va, vb) == 0) continue;
    bool skip = false;
    // An ignored field is still listed, but counts in ignored, not differing.
    for (int k = 0; k < o.ignore_count; ++k)
      skip = skip || std::strcmp(o.ignored[k], field) == 0;
    add(field, va, vb, skip);
  }
}

// Any differing item wins over ignored ones.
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
  // A negative first means the lengths are equal too, so a_length stands for both.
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
  // "identical" here concerns the payload alone.
  std::printf("], \"payload\": {\"identical\": %s, \"a_length\": %" PRId64
              ", \"b_length\": %" PRId64 ", \"first_difference\": ",
              d.first < 0 ? "true" : "false", d.a_length, d.b_length);
  if (d.first < 0)
    std::fputs("null", stdout);
  else
    std::printf("%" PRId64, d.first);
  // This top-level "identical" is true when only ignored items differ, so it can be true while the
  // payload's is false only if that never happens: a payload difference always adds to differing.
  std::printf("}, \"identical\": %s, \"verdict\": \"%s\"}}\n",
              d.differing == 0 ? "true" : "false", diff_verdict(d));
}

}  // namespace

int run_diff(const inspect_options& o, const image_inspection& a,
             const image_inspection& b, diff_state& state) {
  diff_result& d = state.result;
  // state is reused between runs, so the result is cleared first.
  d = diff_result{};
  compare_headers(o, a, b, d);
  d.a_length = a.payload_length;
  d.b_length = b.payload_length;
  // Returns before printing, so a failed read leaves standard output empty.
  if (!first_payload_difference(o, a, b, state, &d.first))
    return inspect_unusable;
  // A payload difference counts as one differing item, whatever its size.
  if (d.first >= 0) ++d.differing;
  if (o.json)
    print_diff_json(o, d);
  else
    print_diff_text(o, d);
  return d.differing > 0 ? inspect_failed : inspect_passed;
}

}  // namespace fwpack
