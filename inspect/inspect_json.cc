#include "inspect/inspect_json.h"

#include <cinttypes>

#include "inspect/inspect_report.h"

namespace fwpack {

namespace {

// Writes text as a JSON string. Shown texts are plain ASCII already.
void json_string(std::FILE* out, const char* text) {
  std::fputc('"', out);
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\')
      std::fprintf(out, "\\%c", c);
    else if (c < 0x20 || c >= 0x7F)
      std::fprintf(out, "\\u%04x", c);
    else
      std::fputc(c, out);
  }
  std::fputc('"', out);
}

}  // namespace

void print_json_report(std::FILE* out, const char* path,
                       const image_inspection& r) {
  std::fputs("{\"image\": ", out);
  json_string(out, path);
  std::fprintf(out, ", \"size\": %" PRId64 ", \"header\": ", r.image_size);
  if (!r.has_header) {
    std::fputs("null", out);
  } else {
    const pack_header& h = r.record;
    shown_fields s = show_fields(h);
    std::fprintf(out,
                 "{\"protocol_version\": %u, \"kind\": \"%s\", "
                 "\"checksum_or_size\": %" PRIu32 ", \"file_crc32\": %" PRIu32,
                 h.protocol_version, kind_name(r.kind), h.checksum_or_size,
                 h.file_crc32);
    const struct {
      const char* key;
      const char* value;
    } texts[] = {{"chip_name", s.chip_name},   {"sw_version", s.sw_version},
                 {"hw_version", s.hw_version}, {"project_name", s.project_name},
                 {"build_time", s.build_time}, {"chip_code", s.chip_code}};
    for (const auto& t : texts) {
      std::fprintf(out, ", \"%s\": ", t.key);
      json_string(out, t.value);
    }
    std::fputs(", \"build_time_utc8\": ", out);
    if (s.build_date[0] != '\0')
      json_string(out, s.build_date);
    else
      std::fputs("null", out);
    std::fprintf(out,
                 ", \"start_addr\": %" PRIu32
                 ", \"chip_role\": %u, "
                 "\"file_type\": %u}",
                 h.start_addr, h.chip_role, h.file_type);
  }
  std::fputs(", \"payload\": ", out);
  if (!r.has_header || r.record.protocol_version > 3) {
    std::fputs("null", out);
  } else {
    std::fprintf(out, "{\"layout\": \"%s\", \"length\": %" PRId64,
                 r.framed ? "framed" : "whole", r.payload_length);
    if (r.has_trailer)
      std::fprintf(out,
                   ", \"trailer\": {\"word0\": %" PRIu32
                   ", \"file_size\": %" PRIu32 ", \"byte_sum\": %" PRIu32 "}",
                   r.trailer.word0, r.trailer.file_size, r.trailer.byte_sum);
    else
      std::fputs(", \"trailer\": null", out);
    if (r.data_known)
      std::fprintf(out,
                   ", \"firmware\": {\"length\": %" PRId64
                   ", \"crc32\": %" PRIu32 ", \"byte_sum\": %" PRIu32 "}}",
                   r.data_length, r.data_crc32, r.data_byte_sum);
    else
      std::fputs(", \"firmware\": null}", out);
  }
  std::fputs(", \"checks\": [", out);
  for (int i = 0; i < r.check_count; ++i) {
    const image_check_result& c = r.checks[i];
    std::fprintf(out, "%s{\"name\": \"%s\", \"passed\": %s, \"detail\": ",
                 i == 0 ? "" : ", ", check_name(c.id),
                 c.passed ? "true" : "false");
    char detail[check_detail_size];
    format_check_detail(r, c, detail, sizeof detail);
    json_string(out, detail);
    std::fputc('}', out);
  }
  std::fprintf(out, "], \"passed\": %s}",
               inspection_passed(r) ? "true" : "false");
}

void print_json_unreadable(std::FILE* out, const char* path) {
  std::fputs("{\"image\": ", out);
  json_string(out, path);
  std::fputs(", \"error\": \"cannot be read\", \"passed\": false}", out);
}

}  // namespace fwpack
