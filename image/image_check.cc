/*
 * Inspects a packed image whose header block is its last block and whose payload starts at offset
 * 0, recording each verdict as a check in a fixed array. inspect_image measures the stream, parses
 * the header and classifies the block's fill as main or safety, then runs the whole or framed
 * layout check, which decides whether the firmware length is known. Only then is the firmware read
 * once for its CRC-32 and byte sum, which the later checks compare against header and trailer.
 * extract_firmware reuses the inspection's data_length to copy the firmware out.
 */
#include "image/image_check.h"

#include <cstring>

#include "checksum/crc32.h"
#include "checksum/kernels.h"
#include "fileio/stream_io.h"
#include "image/build_time.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace fwpack {

namespace {

// Checks past max_checks are dropped, so a full array keeps only the earlier verdicts.
void add_check(image_inspection& r, check_id id, bool passed,
               check_found found = {},
               check_reason reason = check_reason::measured) {
  if (r.check_count >= max_checks) return;
  r.checks[r.check_count++] = {id, passed, reason, found};
}

bool all_zero(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

void check_fill(image_inspection& r, const std::uint8_t* block) {
  std::int64_t ff = 0, zero = 0;
  // Only the bytes after the header record count; all 0xFF marks a main image, all 0x00 a safety
  // image, and anything mixed leaves the kind unknown and fails the check, reporting the counts of
  // 0xFF, 0x00 and other bytes.
  for (std::size_t i = pack_header_size; i < block_size; ++i) {
    ff += block[i] == 0xFF;
    zero += block[i] == 0x00;
  }
  const std::int64_t n =
      block_size - static_cast<std::int64_t>(pack_header_size);
  if (ff == n) r.kind = image_kind::main;
  if (zero == n) r.kind = image_kind::safety;
  add_check(r, check_id::fill, r.kind != image_kind::unknown,
            {.fill = {ff, zero, n - ff - zero}});
}

// Versions 0 and 3: the payload is the firmware itself. A version 0 safety
// image may also be its header block alone.
void check_whole_layout(image_inspection& r) {
  // A version 0 safety image with no payload but a nonzero checksum_or_size is taken as
  // header-only: the check passes as not carried and data_known stays false, so no firmware is
  // read later.
  if (r.kind == image_kind::safety && r.record.protocol_version == 0 &&
      r.payload_length == 0 && r.record.checksum_or_size != 0) {
    r.form = payload_form::header_only;
    add_check(r, check_id::layout, true,
              {.layout = {0, r.record.checksum_or_size, 0, 0, 0}},
              check_reason::not_carried);
    return;
  }
  r.form = payload_form::whole;
  r.data_length = r.payload_length;
  r.data_known = true;
  // Here checksum_or_size must equal the payload length; a mismatch still leaves data_known set,
  // so the CRC is taken over the whole payload anyway.
  add_check(r, check_id::layout, r.payload_length == r.record.checksum_or_size,
            {.layout = {r.payload_length, r.record.checksum_or_size, 0, 0, 0}});
}

// Versions 1 and 2: whole blocks, the last one ending in the trailer.
void check_framed_layout(image_inspection& r, std::FILE* stream) {
  if (r.payload_length < block_size || r.payload_length % block_size != 0) {
    add_check(r, check_id::layout, false,
              {.layout = {r.payload_length, 0, 0, 0, 0}},
              check_reason::not_whole_blocks);
    return;
  }
  std::uint8_t last[block_size];
  // The trailer sits at the end of the last payload block, the block just before the header block.
  if (!read_exact_at(stream, r.payload_length - block_size, last,
                     sizeof last)) {
    add_check(r, check_id::layout, false, {}, check_reason::unreadable);
    return;
  }
  r.trailer = get_block_trailer(last);
  r.has_trailer = true;
  // The trailer's file_size must give back the payload length through payload_length() for this
  // version; otherwise data_known stays false and no firmware is read.
  std::int64_t expected =
      payload_length(r.record.protocol_version, r.trailer.file_size);
  if (expected != r.payload_length) {
    add_check(
        r, check_id::layout, false,
        {.layout = {r.payload_length, 0, 0, r.trailer.file_size, expected}},
        check_reason::size_mismatch);
    return;
  }
  add_check(r, check_id::layout, true,
            {.layout = {r.payload_length, 0, r.payload_length / block_size,
                        r.trailer.file_size, r.payload_length}});
  r.form = payload_form::framed;
  r.data_known = true;
  // From here the firmware is the first file_size bytes of the payload; the bytes after it up to
  // the trailer are padding.
  r.data_length = r.trailer.file_size;
}

// Runs only after the firmware has been read, because the byte sum and checksum checks need
// data_byte_sum.
void check_framing(image_inspection& r, std::FILE* stream) {
  std::uint8_t fill = r.kind == image_kind::safety ? safety_fill : main_fill;
  std::int64_t foreign = 0;
  std::int64_t trailer_at = r.payload_length - block_trailer_size;
  // Scans from the end of the firmware to the start of the trailer and counts every byte that
  // differs from the kind's fill value.
  bool read = read_exact_chunks(
      stream, r.data_length, trailer_at - r.data_length,
      [&foreign, fill](const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) foreign += bytes[i] != fill;
      });
  if (!read)
    add_check(r, check_id::padding, false, {}, check_reason::unreadable);
  else
    add_check(r, check_id::padding, foreign == 0,
              {.padding = {trailer_at - r.data_length, foreign, fill}});

  // A safety image's trailer starts with a fixed word; a main image's carries the header's
  // chip_role.
  std::uint32_t word0 = r.kind == image_kind::safety
                            ? safety_trailer_word0
                            : static_cast<std::uint32_t>(r.record.chip_role);
  add_check(r, check_id::trailer_word0, r.trailer.word0 == word0,
            {.word = {r.trailer.word0, word0}});
  add_check(r, check_id::trailer_byte_sum,
            r.trailer.byte_sum == r.data_byte_sum,
            {.word = {r.trailer.byte_sum, r.data_byte_sum}});

  // checksum_or_size_of rebuilds the header field from the version, the trailer's file size and
  // the byte sum, so the header is checked against what the data gives.
  std::uint32_t want = checksum_or_size_of(
      r.record.protocol_version, r.trailer.file_size, r.data_byte_sum);
  add_check(r, check_id::checksum_or_size, r.record.checksum_or_size == want,
            {.word = {r.record.checksum_or_size, want}});
}

// A text field holds its text, then zero bytes to its end.
void check_padding(image_inspection& r, check_id id, const std::uint8_t* field,
                   std::size_t width) {
  std::size_t n = text_field_length(field, width);
  std::int64_t stray = -1;
  // Reports the offset of the first nonzero byte after the text, or -1 when the rest is all zero:
  // text "abc", two zero bytes, then 'x' gives 5.
  for (std::size_t i = n; i < width && stray < 0; ++i)
    if (field[i] != 0) stray = static_cast<std::int64_t>(i);
  add_check(r, id, stray < 0, {.stray_offset = stray});
}

void check_record_bytes(image_inspection& r) {
  const pack_header& h = r.record;
  check_padding(r, check_id::chip_name_padding, h.chip_name, chip_name_width);
  check_padding(r, check_id::sw_version_padding, h.sw_version, version_width);
  check_padding(r, check_id::hw_version_padding, h.hw_version, version_width);
  check_padding(r, check_id::project_name_padding, h.project_name,
                project_name_width);
  // Passes unless the first byte is zero and the second is not.
  add_check(r, check_id::chip_code_padding,
            h.chip_code[0] != 0 || h.chip_code[1] == 0);
  int f[6] = {};
  bool no_rollover = false;
  bool valid = read_build_time(h.build_time, f, &no_rollover);
  // The found date shows the fields read so far, zeros where reading stopped; no_rollover becomes
  // the reason even on a passing stamp.
  add_check(r, check_id::build_time, valid, {.date = {f[0], f[1], f[2]}},
            no_rollover ? check_reason::no_rollover : check_reason::measured);
}

void check_safety_record(image_inspection& r) {
  std::uint8_t bytes[pack_header_size];
  // Serializing again lets the zero test run over raw byte ranges, from chip_name to project_name
  // and from start_addr to file_type, which relies on those offsets lying in that order.
  serialize_pack_header(r.record, bytes);
  // Everything but protocol_version, checksum_or_size, file_crc32,
  // project_name, build_time and file_type.
  bool zero =
      all_zero(bytes + chip_name_offset,
               project_name_offset - chip_name_offset) &&
      all_zero(bytes + start_addr_offset, file_type_offset - start_addr_offset);
  add_check(r, check_id::safety_fields, zero);
  add_check(r, check_id::safety_file_type,
            r.record.file_type == safety_image_file_type,
            {.file_type = r.record.file_type});
}

}  // namespace

const char* check_name(check_id id) {
  switch (id) {
    case check_id::header_block: return "header_block";
    case check_id::fill: return "fill";
    case check_id::protocol_version: return "protocol_version";
    case check_id::layout: return "layout";
    case check_id::padding: return "padding";
    case check_id::trailer_word0: return "trailer_word0";
    case check_id::trailer_byte_sum: return "trailer_byte_sum";
    case check_id::checksum_or_size: return "checksum_or_size";
    case check_id::crc32: return "crc32";
    case check_id::safety_fields: return "safety_fields";
    case check_id::safety_file_type: return "safety_file_type";
    case check_id::firmware_present: return "firmware_present";
    case check_id::chip_name_padding: return "chip_name_padding";
    case check_id::sw_version_padding: return "sw_version_padding";
    case check_id::hw_version_padding: return "hw_version_padding";
    case check_id::project_name_padding: return "project_name_padding";
    case check_id::chip_code_padding: return "chip_code_padding";
    case check_id::build_time: return "build_time";
    case check_id::expected_field: return "expect";
    case check_id::pair: return "pair";
    case check_id::not_an_image: return "not_an_image";
    case check_id::source: return "source";
    case check_id::signature: return "signature";
  }
  return "unknown";
}

int inspect_image(std::FILE* stream, image_inspection& r) {
  r = image_inspection{};
  r.image_size = stream_size(stream);
  // -1 is kept for I/O failures; every verdict about the image itself returns 0 with the reason in
  // the checks.
  if (r.image_size < 0) return -1;

  if (r.image_size < block_size) {
    add_check(r, check_id::not_an_image, false, {.image_size = r.image_size});
    return 0;
  }
  std::uint8_t block[block_size];
  if (!read_exact_at(stream, r.image_size - block_size, block, sizeof block))
    return -1;
  r.has_header = true;
  r.record = parse_pack_header(block);
  r.payload_length = r.image_size - block_size;
  add_check(r, check_id::header_block, true, {.image_size = r.image_size});
  check_fill(r, block);

  std::uint8_t version = r.record.protocol_version;
  // With an unknown fill and a version above the highest, the earlier checks are discarded and one
  // not_an_image verdict replaces them; a known fill with a bad version instead fails
  // protocol_version and stops.
  if (r.kind == image_kind::unknown && version > highest_protocol_version) {
    // Plainly no header block: one verdict instead of garbage checks.
    r.check_count = 0;
    add_check(r, check_id::not_an_image, false, {.image_size = r.image_size});
    return 0;
  }
  add_check(r, check_id::protocol_version, version <= highest_protocol_version,
            {.version = version});
  if (version > highest_protocol_version) return 0;

  check_record_bytes(r);
  r.framed = is_block_framed(version);
  if (r.framed)
    check_framed_layout(r, stream);
  else
    check_whole_layout(r);
  if (r.kind == image_kind::main)
    add_check(r, check_id::firmware_present, r.data_known && r.data_length > 0,
              {.firmware_length = r.data_known ? r.data_length : 0});
  // A header-only safety image still gets its record checked, but never its trailer or padding.
  if (r.form == payload_form::header_only) {
    // The checks that need the firmware say the image does not carry it.
    add_check(r, check_id::crc32, true, {.word = {r.record.file_crc32, 0}},
              check_reason::not_carried);
    check_safety_record(r);
    return 0;
  }
  // Without an established firmware length nothing is read; the failed layout check already
  // carries the verdict.
  if (!r.data_known) {
    if (r.kind == image_kind::safety) check_safety_record(r);
    return 0;
  }

  std::uint32_t crc = crc32_preset, sum = 0;
  // One pass computes both the CRC-32, starting from crc32_preset, and the byte sum.
  bool read =
      read_exact_chunks(stream, 0, r.data_length,
                        [&crc, &sum](const std::uint8_t* bytes, std::size_t n) {
                          crc = crc32_update_fast(crc, bytes, n);
                          sum = byte_sum_update(sum, bytes, n);
                        });
  r.data_crc32 = crc;
  r.data_byte_sum = sum;
  // A failed read skips the framing, CRC and safety checks, leaving one unreadable verdict.
  if (!read) {
    add_check(r, check_id::crc32, false, {}, check_reason::unreadable);
    return 0;
  }
  if (r.framed) check_framing(r, stream);
  add_check(r, check_id::crc32, r.data_crc32 == r.record.file_crc32,
            {.word = {r.record.file_crc32, r.data_crc32}});
  if (r.kind == image_kind::safety) check_safety_record(r);
  return 0;
}

void add_caller_check(image_inspection& r, check_id id, bool passed,
                      std::int64_t index) {
  // Lets the caller append its own verdicts, each with an index in its found data, under the same
  // max_checks limit.
  add_check(r, id, passed, {.index = index});
}

bool inspection_passed(const image_inspection& r) {
  for (int i = 0; i < r.check_count; ++i)
    if (!r.checks[i].passed) return false;
  return r.check_count > 0;
}

int extract_firmware(std::FILE* image, const image_inspection& r,
                     std::FILE* out) {
  // Only an image whose firmware length was established can be extracted; a header-only image
  // returns -1.
  if (!r.data_known) return -1;
  bool written = true;
  bool read = read_exact_chunks(
      image, 0, r.data_length,
      [out, &written](const std::uint8_t* bytes, std::size_t n) {
        // After the first short write the remaining chunks are still read but no longer written,
        // so a read failure and a write failure both end as -1.
        if (written && file_write(bytes, n, out) != n) written = false;
      });
  return read && written && flush_and_check(out) ? 0 : -1;
}

}  // namespace fwpack
