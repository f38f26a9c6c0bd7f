// Reading an image back: its header block, its payload layout, and the
// checks that tell whether it is sound. Damaged input is measured, never
// trusted: every offset is checked against the image's size before it is
// read. What a check found is kept as numbers; how a report words it is the
// reader's business, not the format's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/pack_header.h"
#include "image/payload.h"

namespace fwpack {

enum class image_kind { unknown, main, safety };

enum class check_id {
  header_block,          // the image holds at least one header block
  fill,                  // header bytes 129..1023 are all 0xFF or all 0x00
  protocol_version,      // 0..3
  layout,                // the payload's length fits its version's layout
  padding,               // framed: fill bytes between the data and the trailer
  trailer_word0,         // framed: chip role (main) or 4 (safety)
  trailer_byte_sum,      // framed: the trailer's sum matches the data
  checksum_or_size,      // framed: byte sum (version 1) or size (version 2)
  crc32,                 // the data's CRC-32/JAMCRC equals file_crc32
  safety_fields,         // safety: fields other than its six are zero
  safety_file_type,      // safety: file_type is 4
  firmware_present,      // main: at least one byte of firmware
  chip_name_padding,     // the text field is zero after its first zero
  sw_version_padding,    // likewise
  hw_version_padding,    // likewise
  project_name_padding,  // likewise
  chip_code_padding,     // the second byte is zero when the first is
  build_time,            // 12 ASCII digits that read as a date and time
  expected_field,        // a field a caller named has the value it named
  pair,                  // a main and a safety image that belong together
  source,                // --verify-source: the image carries that firmware
  signature,             // --verify-signature: the image's signature file
                         // is the key's signature of its bytes
  not_an_image,          // shorter than a header block, or a header block
                         // that is plainly none (no valid protocol version
                         // and neither fill): the one verdict then
};

// Room for every check an image can get: the format's own (at most 18),
// every expectation a caller may give (32), the pair, the source and the
// signature. A check beyond it would be lost, and with it its failure.
inline constexpr int max_checks = 64;

// Why a check came out as it did, where one check can fail in several ways.
enum class check_reason {
  measured,          // the values say it all
  not_whole_blocks,  // layout: the framed payload is not whole blocks
  unreadable,        // the bytes it needs could not be read
  size_mismatch,     // layout: the trailer's size frames to another length
  not_carried,       // version 0 safety image of its header block alone:
                     // the check needs firmware the image does not carry
  no_rollover,       // build_time: hours 24 to 31, the date not rolled over
};

// How the firmware stands in front of the header block.
enum class payload_form {
  none,         // not known: the header or its version is unusable
  whole,        // the firmware itself (versions 0 and 3)
  framed,       // in blocks with a trailer (versions 1 and 2)
  header_only,  // a version 0 safety image without its firmware, as other
                // packers of the format write it
};

// What a check found, by check: the member named for the check holds it.
struct fill_found {  // header bytes 129..1023
  std::int64_t ff, zero, other;
};
struct layout_found {
  std::int64_t payload_length;    // bytes in front of the header block
  std::int64_t checksum_or_size;  // whole payloads: the field
  std::int64_t blocks;            // framed: whole blocks of the payload
  std::int64_t trailer_size;      // framed: the trailer's size word
  std::int64_t framed_length;     // framed: the payload that size makes
};
struct padding_found {
  std::int64_t bytes;    // between the firmware and the trailer
  std::int64_t foreign;  // of them, bytes that are not fill
  std::int64_t fill;
};
struct word_found {       // a stored word and what it should hold
  std::int64_t value;     // crc32: file_crc32
  std::int64_t expected;  // crc32: the firmware's CRC
};
struct date_found {
  std::int64_t year, month, day;
};

union check_found {
  std::int64_t image_size;       // header_block
  fill_found fill;               // fill
  std::int64_t version;          // protocol_version
  layout_found layout;           // layout
  padding_found padding;         // padding
  word_found word;               // trailer_word0, trailer_byte_sum,
                                 // checksum_or_size, crc32
  std::int64_t file_type;        // safety_file_type
  std::int64_t firmware_length;  // firmware_present
  std::int64_t stray_offset;     // *_padding: the first byte set behind a
                                 // zero byte (-1 when there is none)
  date_found date;               // build_time
  std::int64_t index;            // expected_field, pair: which of the
                                 // caller's expectations; signature: the
                                 // signature's state (the reader's)
                                 // not_an_image: image_size
};

struct image_check_result {
  check_id id;
  bool passed;
  check_reason reason;
  check_found found;
};

struct image_inspection {
  std::int64_t image_size;
  bool has_header;
  pack_header record;
  image_kind kind;
  bool framed;
  payload_form form;
  std::int64_t payload_length;
  // Where the raw firmware lies, once the layout is known.
  bool data_known;
  std::int64_t data_length;
  std::uint32_t data_crc32;
  std::uint32_t data_byte_sum;
  bool has_trailer;
  block_trailer trailer;
  int check_count;
  image_check_result checks[max_checks];
  // What a caller's own check found, in its words (the fields by which a
  // pair differs).
  char caller_note[256];
  char source_note[256];     // how the firmware differs from a source file
  char signature_note[384];  // what the signature check found, in words
};

// The name of a check, as reports show it.
const char* check_name(check_id id);

// Reads and checks the image in stream. Returns 0, or -1 when the stream
// cannot be read at all.
int inspect_image(std::FILE* stream, image_inspection& result);

// True when every check passed.
bool inspection_passed(const image_inspection& result);

// Adds a check that the caller made (an expectation of its own, by index).
void add_caller_check(image_inspection& result, check_id id, bool passed,
                      std::int64_t index);

// Copies the raw firmware of an inspected image to out. Returns 0, or -1
// when its place in the image is not known or the copy fails.
int extract_firmware(std::FILE* image, const image_inspection& result,
                     std::FILE* out);

}  // namespace fwpack
