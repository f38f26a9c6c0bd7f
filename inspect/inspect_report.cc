/*
 * Turns an image_inspection into text: the full report, with header fields, payload, trailer,
 * firmware summary and one line per check, and the one-line quiet form. format_check_name and
 * format_check_detail name and word each check result. The detail passes through a wording functor
 * that writes into the caller's buffer, and a switch on the check id chooses one word_* function
 * per check. Expectation and pair checks find their subject in the inspect_options through
 * found.index, so the options used for the inspection must be the ones passed here. Header text
 * fields go through show_text_field, which escapes every byte that is not printable ASCII.
 */
#include "inspect/inspect_report.h"

#include <cinttypes>
#include <cstring>

#include "cli/number.h"
#include "image/build_time.h"
#include "platform/path_text.h"

namespace fwpack {

bool is_not_an_image(const image_inspection& r) {
  // Only an inspection whose single check is not_an_image counts; any further check makes it an
  // ordinary failure.
  return r.check_count == 1 && r.checks[0].id == check_id::not_an_image;
}

void show_field_value(const image_inspection& r, const expectable_field& f,
                      char* out, std::size_t size) {
  std::uint8_t bytes[pack_header_size];
  // Reads from the serialized bytes, so a field's offset and width in expectable_fields land on
  // exactly what the image stores.
  serialize_pack_header(r.record, bytes);
  const std::uint8_t* at = bytes + f.offset;
  switch (f.kind) {
    // at is not read here: the image's kind is no header byte.
    case field_kind::kind_of:
      std::snprintf(out, size, "%s", kind_name(r.kind));
      return;
    case field_kind::text: {
      // Each byte can expand to at most four characters ("\xHH").
      char shown[4 * chip_name_width + 1];
      show_text_field(at, f.width, shown);
      std::snprintf(out, size, "%s", shown);
      return;
    }
    case field_kind::word:
      // Read little-endian from the serialized bytes and shown as eight hex digits, in the same
      // form as the expected value.
      std::snprintf(out, size, "0x%08" PRIX32, get_u32_le(at));
      return;
    case field_kind::byte: std::snprintf(out, size, "0x%02X", at[0]); return;
  }
}

void show_expected_value(const expectation& e, char* out, std::size_t size) {
  switch (e.field->kind) {
    case field_kind::word:
      // Numbers are converted as they will be compared, so expected and found appear in the same
      // 0x form; the option parser has already rejected values that are not wholly numbers.
      std::snprintf(out, size, "0x%08" PRIX32, to_u32_number(e.value));
      return;
    case field_kind::byte:
      std::snprintf(out, size, "0x%02X", low_byte(e.value));
      return;
    case field_kind::kind_of:
    // Texts and the kind are shown exactly as given on the command line.
    case field_kind::text: std::snprintf(out, size, "%s", e.value); return;
  }
}

const char* kind_name(image_kind kind) {
  switch (kind) {
    case image_kind::main: return "main";
    case image_kind::safety: return "safety";
    case image_kind::unknown: break;
  }
  return "unknown";
}

void show_text_field(const std::uint8_t* field, std::size_t width, char* out) {
  static const char hex[] = "0123456789ABCDEF";
  // Any set byte past the text's length widens the shown length to the whole field, so stray bytes
  // stay visible. Had the text length come back as 1 for {'A', 0, 'B'}, the field would show as
  // A\x00B.
  std::size_t n = text_field_length(field, width);
  for (std::size_t i = n; i < width; ++i)
    if (field[i] != 0) n = width;
  // out must hold 4 * width + 1 characters. Quote and backslash are escaped, so the result can sit
  // inside the report's double quotes.
  char* p = out;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t c = field[i];
    if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '\\';
      *p++ = 'x';
      *p++ = hex[c >> 4];
      *p++ = hex[c & 0xF];
    }
  }
  *p = '\0';
}

void show_build_date(const std::uint8_t stamp[build_time_width], char out[64]) {
  out[0] = '\0';
  char shown[build_time_shown_size];
  bool no_rollover = false;
  // On failure out stays empty, and print_text_report then writes "(not a date)".
  if (!show_build_time(stamp, shown, &no_rollover)) return;
  std::snprintf(out, 64, "%s UTC+8%s", shown,
                no_rollover ? " (hour not rolled over)" : "");
}

const char* form_name(payload_form form) {
  switch (form) {
    case payload_form::whole: return "whole";
    case payload_form::framed: return "framed";
    case payload_form::header_only: return "header_only";
    case payload_form::none: break;
  }
  return "none";
}

void format_check_name(const image_check_result& c, const inspect_options& o,
                       char* out, std::size_t size) {
  // Each expectation is named after its field through found.index, for example expect_chip_name.
  if (c.id == check_id::expected_field)
    std::snprintf(out, size, "expect_%s",
                  o.expectations[c.found.index].field->name);
  else
    std::snprintf(out, size, "%s", check_name(c.id));
}

shown_fields show_fields(const pack_header& h) {
  shown_fields s = {};
  show_text_field(h.chip_name, chip_name_width, s.chip_name);
  show_text_field(h.sw_version, version_width, s.sw_version);
  show_text_field(h.hw_version, version_width, s.hw_version);
  show_text_field(h.project_name, project_name_width, s.project_name);
  show_text_field(h.build_time, build_time_width, s.build_time);
  show_build_date(h.build_time, s.build_date);
  // chip_code is two bytes wide.
  show_text_field(h.chip_code, 2, s.chip_code);
  return s;
}

namespace {

// One wording function per check: what it found, in a few words.
struct wording {
  char* out;
  std::size_t size;
  template <typename... Values>
  void operator()(const char* format, Values... values) const {
    // snprintf truncates to size, so an overlong detail is cut, never overrun.
    std::snprintf(out, size, format, values...);
  }
};

void word_header_block(const image_check_result& c, const wording& say) {
  if (c.passed)
    say("the last 1024 of %" PRId64 " bytes", c.found.image_size);
  else
    say("%" PRId64 " bytes, shorter than one header block", c.found.image_size);
}

void word_fill(const image_inspection& r, const image_check_result& c,
               const wording& say) {
  // A passing fill is worded with the fill value expected for the image's kind.
  if (c.passed)
    say("bytes 129..1023 are all 0x%02X",
        r.kind == image_kind::main ? main_fill : safety_fill);
  else
    say("bytes 129..1023 hold %" PRId64 " x 0xFF, %" PRId64
        " x 0x00 and %" PRId64 " others",
        c.found.fill.ff, c.found.fill.zero, c.found.fill.other);
}

void word_layout(const image_inspection& r, const image_check_result& c,
                 const wording& say) {
  const layout_found& l = c.found.layout;
  // Branch order matters. A version 0 safety image without its firmware is worded first, then any
  // unframed payload whatever its reason. A framed payload is worded by its reason, or as the
  // block count with "block" for exactly one.
  if (c.reason == check_reason::not_carried)
    say("the header block alone: version 0 safety image without its "
        "firmware of %" PRId64 " bytes",
        l.checksum_or_size);
  else if (!r.framed)
    say("payload of %" PRId64 " bytes, checksum_or_size %" PRId64,
        l.payload_length, l.checksum_or_size);
  else if (c.reason == check_reason::not_whole_blocks)
    say("payload of %" PRId64 " bytes is not a whole number of blocks",
        l.payload_length);
  else if (c.reason == check_reason::size_mismatch)
    say("trailer size %" PRId64 " frames to %" PRId64
        " bytes, the payload has %" PRId64,
        l.trailer_size, l.framed_length, l.payload_length);
  else
    say("%" PRId64 " %s framing %" PRId64 " bytes", l.blocks,
        l.blocks == 1 ? "block" : "blocks", l.trailer_size);
}

void word_padding(const image_check_result& c, const wording& say) {
  const padding_found& p = c.found.padding;
  // foreign counts the padding bytes that differ from fill.
  say("%" PRId64 " bytes of padding, %" PRId64 " not 0x%02X", p.bytes,
      p.foreign, static_cast<unsigned>(p.fill));
}

void word_trailer_word0(const image_inspection& r, const image_check_result& c,
                        const wording& say) {
  // The label says what the expected word came from: the safety kind, or chip_role otherwise.
  say("0x%08" PRIX64 ", expected 0x%08" PRIX64 " (%s)", c.found.word.value,
      c.found.word.expected,
      r.kind == image_kind::safety ? "safety" : "chip_role");
}

void word_trailer_byte_sum(const image_check_result& c, const wording& say) {
  say("0x%08" PRIX64 ", data sums to 0x%08" PRIX64, c.found.word.value,
      c.found.word.expected);
}

void word_checksum_or_size(const image_inspection& r,
                           const image_check_result& c, const wording& say) {
  // Whether the field holds a byte sum or a size depends on the record's protocol version.
  say("%" PRId64 ", expected the %s %" PRId64, c.found.word.value,
      stores_byte_sum(r.record.protocol_version) ? "byte sum" : "size",
      c.found.word.expected);
}

void word_crc32(const image_check_result& c, const wording& say) {
  if (c.reason == check_reason::not_carried)
    say("%s", "the image does not carry the firmware");
  else
    say("file_crc32 0x%08" PRIX64 ", data 0x%08" PRIX64, c.found.word.value,
        c.found.word.expected);
}

void word_text_padding(const image_check_result& c, const wording& say) {
  if (c.passed)
    say("%s", "zero after the text");
  else
    say("byte %" PRId64 " is set after a zero byte", c.found.stray_offset);
}

void word_build_time(const image_check_result& c, const wording& say) {
  if (!c.passed)
    say("%s", "not 12 digits of a date and time");
  else if (c.reason == check_reason::no_rollover)
    say("%s", "a date and time, the hour not rolled over");
  else
    say("%s", "a date and time");
}

void word_expected_field(const image_inspection& r, const image_check_result& c,
                         const inspect_options& o, const wording& say) {
  const expectation& e = o.expectations[c.found.index];
  char expected[128], found[128];
  show_expected_value(e, expected, sizeof expected);
  show_field_value(r, *e.field, found, sizeof found);
  if (c.passed)
    say("%s is %s", e.field->name, found);
  else
    say("%s: expected %s, found %s", e.field->name, expected, found);
}

void word_pair(const image_inspection& r, const image_check_result& c,
               const inspect_options& o, const wording& say) {
  // Index 0 marks the main image of --pair, so the other one named is the safety image, and the
  // reverse for index 1.
  const char* other =
      console_text(c.found.index == 0 ? o.pair_safety : o.pair_main);
  // caller_note, when not empty, carries the reason for a mismatch.
  if (c.passed)
    say("belongs with %s", other);
  else if (r.caller_note[0] != '\0')
    say("does not belong with %s: %s", other, r.caller_note);
  else
    say("does not belong with %s", other);
}

void word_not_an_image(const image_inspection& r, const image_check_result& c,
                       const wording& say) {
  // Tells an image too short for a header block apart from a block that merely looks wrong.
  if (c.found.image_size < block_size)
    say("%" PRId64 " bytes, shorter than one header block", c.found.image_size);
  else
    say("its last 1024 bytes are no header block: protocol version %u, "
        "fill neither 0xFF nor 0x00",
        r.record.protocol_version);
}

// The bytes a check needed could not be read.
void word_unreadable(const image_check_result& c, const wording& say) {
  // Only layout and padding have their own wording; every other check says "the data".
  say("%s cannot be read", c.id == check_id::layout ? "the last payload block"
                           : c.id == check_id::padding ? "the padding"
                                                       : "the data");
}

}  // namespace

void format_check_detail(const image_inspection& r, const image_check_result& c,
                         const inspect_options& o, char* out,
                         std::size_t size) {
  const wording say = {out, size};
  // A check id without a case leaves an empty detail.
  out[0] = '\0';
  // An unreadable reason replaces the check's own wording, whatever its id.
  if (c.reason == check_reason::unreadable) return word_unreadable(c, say);
  switch (c.id) {
    case check_id::header_block: return word_header_block(c, say);
    case check_id::fill: return word_fill(r, c, say);
    case check_id::protocol_version: return say("%" PRId64, c.found.version);
    case check_id::layout: return word_layout(r, c, say);
    case check_id::padding: return word_padding(c, say);
    case check_id::trailer_word0: return word_trailer_word0(r, c, say);
    case check_id::trailer_byte_sum: return word_trailer_byte_sum(c, say);
    case check_id::checksum_or_size: return word_checksum_or_size(r, c, say);
    case check_id::crc32: return word_crc32(c, say);
    case check_id::safety_fields:
      return say("%s",
                 c.passed
                     ? "chip name, versions, address, role and code are zero"
                     : "a field the safety record does not carry is set");
    case check_id::safety_file_type:
      return say("file_type %" PRId64, c.found.file_type);
    case check_id::firmware_present:
      return say("%" PRId64 " bytes of firmware", c.found.firmware_length);
    case check_id::chip_name_padding:
    case check_id::sw_version_padding:
    case check_id::hw_version_padding:
    case check_id::project_name_padding: return word_text_padding(c, say);
    case check_id::chip_code_padding:
      return say("%s", c.passed ? "no byte after a zero byte"
                                : "the second byte is set after a zero byte");
    case check_id::build_time: return word_build_time(c, say);
    case check_id::expected_field: return word_expected_field(r, c, o, say);
    case check_id::pair: return word_pair(r, c, o, say);
    case check_id::not_an_image: return word_not_an_image(r, c, say);
    // The signature wording is whatever the inspection stored in signature_note.
    case check_id::signature: return say("%s", r.signature_note);
    case check_id::source:
      if (c.passed)
        return say("carries %s byte for byte", console_text(o.verify_source));
      return say("does not carry %s: %s", console_text(o.verify_source),
                 r.source_note);
  }
}

void print_text_report(std::FILE* out, const char* path,
                       const image_inspection& r, const inspect_options& o) {
  // The first line is printed for every image, even one without a header.
  std::fprintf(out, "%s: %" PRId64 " bytes\n", console_text(path),
               r.image_size);
  // Header, payload, trailer and firmware lines appear only when a header was read.
  if (r.has_header) {
    const pack_header& h = r.record;
    shown_fields s = show_fields(h);
    std::fprintf(out, "  protocol_version  %u\n", h.protocol_version);
    std::fprintf(out, "  image             %s\n", kind_name(r.kind));
    std::fprintf(out, "  checksum_or_size  %" PRIu32 " (0x%08" PRIX32 ", %s)\n",
                 h.checksum_or_size, h.checksum_or_size,
                 stores_byte_sum(h.protocol_version) ? "byte sum" : "size");
    std::fprintf(out, "  file_crc32        0x%08" PRIX32 "\n", h.file_crc32);
    std::fprintf(out, "  chip_name         \"%s\"\n", s.chip_name);
    std::fprintf(out, "  sw_version        \"%s\"\n", s.sw_version);
    std::fprintf(out, "  hw_version        \"%s\"\n", s.hw_version);
    std::fprintf(out, "  project_name      \"%s\"\n", s.project_name);
    std::fprintf(out, "  build_time        \"%s\" %s\n", s.build_time,
                 s.build_date[0] != '\0' ? s.build_date : "(not a date)");
    std::fprintf(out, "  start_addr        0x%08" PRIX32 "\n", h.start_addr);
    std::fprintf(out, "  chip_role         0x%02X\n", h.chip_role);
    std::fprintf(out, "  chip_code         \"%s\"\n", s.chip_code);
    std::fprintf(out, "  file_type         0x%02X\n", h.file_type);
    // A header-only image says so. Otherwise the payload line is written only for a protocol
    // version up to highest_protocol_version, and above it no payload line is shown.
    if (r.form == payload_form::header_only)
      std::fprintf(out, "  payload           none: the header block alone\n");
    else if (h.protocol_version <= highest_protocol_version)
      std::fprintf(out, "  payload           %s, %" PRId64 " bytes\n",
                   r.framed ? "block framed" : "whole", r.payload_length);
    // The trailer and firmware lines each depend on their own flag, so either may be absent.
    if (r.has_trailer)
      std::fprintf(out,
                   "  trailer           word0 0x%08" PRIX32 ", size %" PRIu32
                   ", byte sum 0x%08" PRIX32 "\n",
                   r.trailer.word0, r.trailer.file_size, r.trailer.byte_sum);
    if (r.data_known)
      std::fprintf(out,
                   "  firmware          %" PRId64 " bytes, crc32 0x%08" PRIX32
                   ", byte sum 0x%08" PRIX32 "\n",
                   r.data_length, r.data_crc32, r.data_byte_sum);
  }
  for (int i = 0; i < r.check_count; ++i) {
    const image_check_result& c = r.checks[i];
    char name[64], detail[check_detail_size];
    format_check_name(c, o, name, sizeof name);
    format_check_detail(r, c, o, detail, sizeof detail);
    // The name is padded to 20 columns and the status to 4, keeping the details in one column.
    std::fprintf(out, "  check %-20s %-4s %s\n", name, c.passed ? "ok" : "FAIL",
                 detail);
  }
  // "not an image" is used only when is_not_an_image holds; any other failure is FAIL.
  std::fprintf(out, "  result            %s\n",
               inspection_passed(r) ? "ok"
               : is_not_an_image(r) ? "not an image"
                                    : "FAIL");
}

void print_quiet_line(std::FILE* out, const char* path,
                      const image_inspection* r, const char* error,
                      const inspect_options& o) {
  // A null inspection means the image could not be inspected; error is printed as given, without
  // console_text.
  if (r == nullptr) {
    std::fprintf(out, "%s: ERROR %s\n", console_text(path), error);
    return;
  }
  if (inspection_passed(*r)) {
    std::fprintf(out, "%s: ok\n", console_text(path));
    return;
  }
  std::fprintf(out, "%s: FAILED ", console_text(path));
  bool first = true;
  for (int i = 0; i < r->check_count; ++i) {
    const image_check_result& c = r->checks[i];
    if (c.passed) continue;
    // A failed expectation says what was expected and what was found.
    char name[check_detail_size];
    // A failed expectation is listed by its detail ("FIELD: expected X, found Y") instead of its
    // name.
    if (c.id == check_id::expected_field) {
      format_check_detail(*r, c, o, name, sizeof name);
    } else if (c.id == check_id::source || c.id == check_id::signature) {
      // The detail buffer is 64 bytes larger than name, so "check: detail" is cut to fit name when
      // it is long.
      char detail[check_detail_size + 64];
      format_check_detail(*r, c, o, detail, sizeof detail);
      // A negative snprintf result leaves name empty rather than undefined.
      if (std::snprintf(name, sizeof name, "%s: %s", check_name(c.id), detail) <
          0)
        name[0] = '\0';
    } else {
      format_check_name(c, o, name, sizeof name);
    }
    std::fprintf(out, "%s%s", first ? "" : ",", name);
    first = false;
  }
  // Reached when the inspection did not pass but no check failed, so the line is never left empty
  // after "FAILED ".
  if (first) std::fputs("no checks", out);
  std::fputc('\n', out);
}

}  // namespace fwpack
