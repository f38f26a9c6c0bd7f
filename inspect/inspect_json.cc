#include "inspect/inspect_json.h"

#include <cinttypes>
#include <cstring>

#include "image/build_time.h"
#include "inspect/inspect_report.h"
#include "inspect/inspect_signature.h"
#include "platform/path_text.h"

namespace fwpack {

namespace {

// The length of the valid UTF-8 sequence at p (at most n bytes), or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n) {
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
  // continuation byte or 0xF8 and above gives 0.
  unsigned char c = p[0];
  std::size_t length = c < 0x80           ? 1
                       : (c >> 5) == 0x6  ? 2
                       : (c >> 4) == 0xE  ? 3
                       : (c >> 3) == 0x1E ? 4
                                          : 0;
  if (length == 0 || length > n) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  // The mask keeps the lead byte's value bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  std::uint32_t cp = length == 1 ? c : c & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) cp = cp << 6 | (p[i] & 0x3Fu);
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and UTF-16
  // surrogates.
  static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return length;
}

bool valid_utf8(const unsigned char* bytes, std::size_t n) {
  // One invalid sequence makes the whole run invalid.
  for (std::size_t i = 0; i < n;) {
    std::size_t length = utf8_sequence(bytes + i, n - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void print_json_text(std::FILE* out, const char* text) {
  print_json_bytes(out, reinterpret_cast<const unsigned char*>(text),
                   std::strlen(text));
}

// A text field: its exact text (up to its first zero byte) and all of its
// bytes in hexadecimal.
void print_json_field(std::FILE* out, const char* key,
                      const std::uint8_t* field, std::size_t width) {
  std::fprintf(out, ", \"%s\": {\"text\": ", key);
  // The text stops at the first zero byte, while the hex covers all width bytes.
  print_json_bytes(out, field, text_field_length(field, width));
  std::fputs(", \"hex\": \"", out);
  for (std::size_t i = 0; i < width; ++i) std::fprintf(out, "%02X", field[i]);
  std::fputs("\"}", out);
}

void print_json_header(std::FILE* out, const image_inspection& r) {
  const pack_header& h = r.record;
  std::fprintf(out,
               "{\"protocol_version\": %u, \"kind\": \"%s\", "
               "\"checksum_or_size\": %" PRIu32 ", \"file_crc32\": %" PRIu32,
               h.protocol_version, kind_name(r.kind), h.checksum_or_size,
               h.file_crc32);
  print_json_field(out, "chip_name", h.chip_name, chip_name_width);
  print_json_field(out, "sw_version", h.sw_version, version_width);
  print_json_field(out, "hw_version", h.hw_version, version_width);
  print_json_field(out, "project_name", h.project_name, project_name_width);
  print_json_field(out, "build_time", h.build_time, build_time_width);
  char shown[build_time_shown_size];
  bool no_rollover = false;
  // An invalid stamp makes build_time_utc8, build_time_form and build_time_style all null.
  bool valid = show_build_time(h.build_time, shown, &no_rollover);
  std::fputs(", \"build_time_utc8\": ", out);
  if (valid)
    std::fprintf(out, "\"%s\"", shown);
  else
    std::fputs("null", out);
  std::fprintf(out, ", \"build_time_form\": %s",
               !valid        ? "null"
               : no_rollover ? "\"no_rollover\""
                             : "\"rollover\"");
  // The same, named for what it is: a standard stamp, or the hours 24 to 31
  // of packers that add UTC+8 to the hour alone.
  std::fprintf(out, ", \"build_time_style\": %s",
               !valid        ? "null"
               : no_rollover ? "\"hour_past_23\""
                             : "\"standard\"");
  std::fprintf(out, ", \"start_addr\": %" PRIu32 ", \"chip_role\": %u",
               h.start_addr, h.chip_role);
  print_json_field(out, "chip_code", h.chip_code, 2);
  std::fprintf(out, ", \"file_type\": %u}", h.file_type);
}

void print_json_payload(std::FILE* out, const image_inspection& r) {
  std::fprintf(out, "{\"layout\": \"%s\", \"length\": %" PRId64,
               form_name(r.form), r.payload_length);
  // An image without a trailer still gets the key, as null.
  if (r.has_trailer)
    std::fprintf(out,
                 ", \"trailer\": {\"word0\": %" PRIu32
                 ", \"file_size\": %" PRIu32 ", \"byte_sum\": %" PRIu32 "}",
                 r.trailer.word0, r.trailer.file_size, r.trailer.byte_sum);
  else
    std::fputs(", \"trailer\": null", out);
  // Both branches close the payload object as well as the firmware one.
  if (r.data_known)
    std::fprintf(out,
                 ", \"firmware\": {\"length\": %" PRId64 ", \"crc32\": %" PRIu32
                 ", \"byte_sum\": %" PRIu32 "}}",
                 r.data_length, r.data_crc32, r.data_byte_sum);
  else
    std::fputs(", \"firmware\": null}", out);
}

}  // namespace

void print_json_bytes(std::FILE* out, const unsigned char* bytes,
                      std::size_t n) {
  bool utf8 = valid_utf8(bytes, n);
  std::fputc('"', out);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = bytes[i];
    if (c == '"' || c == '\\')
      std::fprintf(out, "\\%c", c);
    else if (c < 0x20 || c == 0x7F)
      std::fprintf(out, "\\u%04x", c);
    else if (c < 0x80 || utf8)
      std::fputc(c, out);
    else
      std::fprintf(out, "\\u%04x", c);  // the byte as its code point
  }
  std::fputc('"', out);
}

void print_json_image(std::FILE* out, const char* path,
                      const image_inspection* r, const char* error,
                      const inspect_options& o) {
  std::fputs("{\"image\": ", out);
  print_json_text(out, console_text(path));
  std::fputs(", \"error\": ", out);
  if (error != nullptr)
    print_json_text(out, error);
  else
    std::fputs("null", out);
  // An image that could not be read still gets every key, so a script can read all images alike.
  if (r == nullptr) {
    std::fputs(
        ", \"size\": null, \"header\": null, \"payload\": null, "
        "\"checks\": [], \"passed\": false, \"verdict\": \"error\"}",
        out);
    return;
  }
  std::fprintf(out, ", \"size\": %" PRId64 ", \"header\": ", r->image_size);
  if (r->has_header)
    print_json_header(out, *r);
  else
    std::fputs("null", out);
  std::fputs(", \"payload\": ", out);
  // The payload object appears only for a header whose protocol_version is at most
  // highest_protocol_version; otherwise it is null.
  if (r->has_header && r->record.protocol_version <= highest_protocol_version)
    print_json_payload(out, *r);
  else
    std::fputs("null", out);
  std::fputs(", \"checks\": [", out);
  for (int i = 0; i < r->check_count; ++i) {
    const image_check_result& c = r->checks[i];
    char name[64], detail[check_detail_size];
    format_check_name(c, o, name, sizeof name);
    format_check_detail(*r, c, o, detail, sizeof detail);
    std::fprintf(out, "%s{\"name\": \"%s\", \"passed\": %s, \"detail\": ",
                 i == 0 ? "" : ", ", name, c.passed ? "true" : "false");
    print_json_text(out, detail);
    // An expectation's two values, shown as the text report shows them.
    if (c.id == check_id::expected_field) {
      // For this check c.found.index selects the expectation; for the signature check it holds a
      // signature_state instead.
      const expectation& e = o.expectations[c.found.index];
      char expected[128], found[128];
      show_expected_value(e, expected, sizeof expected);
      show_field_value(*r, *e.field, found, sizeof found);
      std::fputs(", \"expected\": ", out);
      print_json_text(out, expected);
      std::fputs(", \"found\": ", out);
      print_json_text(out, found);
    } else if (c.id == check_id::signature) {
      // What the signature check found, in one word.
      std::fprintf(
          out, ", \"expected\": null, \"found\": \"%s\"",
          signature_state_name(static_cast<signature_state>(c.found.index)));
    } else {
      std::fputs(", \"expected\": null, \"found\": null", out);
    }
    std::fputc('}', out);
  }
  // A passing image is "ok"; otherwise "not_an_image" is tested before the general "failed".
  std::fprintf(out, "], \"passed\": %s, \"verdict\": \"%s\"}",
               inspection_passed(*r) ? "true" : "false",
               inspection_passed(*r) ? "ok"
               : is_not_an_image(*r) ? "not_an_image"
                                     : "failed");
}

}  // namespace fwpack
