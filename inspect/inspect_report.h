// How fwpack-inspect words an inspected image for a person: the header
// fields, the payload layout and one line per check. Text fields are shown
// up to their first zero byte (the whole field when it holds none), with
// bytes outside printable ASCII written as \xNN and '"' and '\' escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/image_check.h"
#include "inspect/inspect_options.h"

namespace fwpack {

// Room for any check's detail text.
inline constexpr std::size_t check_detail_size = 400;

// True when the image's one verdict is that it is not an image.
bool is_not_an_image(const image_inspection& r);

// The value of an expectable field in an image, as reports show it (numbers
// in hexadecimal, texts in their shown form), and the value an expectation
// names, shown the same way.
void show_field_value(const image_inspection& r, const expectable_field& f,
                      char* out, std::size_t size);
void show_expected_value(const expectation& e, char* out, std::size_t size);

// "main", "safety" or "unknown".
const char* kind_name(image_kind kind);

// The shown form of a text field: its bytes up to the first zero byte, or
// the whole field when bytes follow that zero (so that none is hidden).
// out needs 4 * width + 1 bytes.
void show_text_field(const std::uint8_t* field, std::size_t width, char* out);

// The stamp as a date and time ("2024-03-01 17:05:07 UTC+8", with
// " (hour not rolled over)" for hours 24 to 31), or an empty text when its
// twelve characters are not digits of a valid date.
void show_build_date(const std::uint8_t stamp[build_time_width], char out[64]);

// Every text field of a record in its shown form.
struct shown_fields {
  char chip_name[4 * chip_name_width + 1];
  char sw_version[4 * version_width + 1];
  char hw_version[4 * version_width + 1];
  char project_name[4 * project_name_width + 1];
  char build_time[4 * build_time_width + 1];
  char build_date[64];
  char chip_code[4 * 2 + 1];
};

shown_fields show_fields(const pack_header& h);

// What a check found, in words: "file_crc32 0x1512705A, data 0x1512705A".
void format_check_detail(const image_inspection& r, const image_check_result& c,
                         const inspect_options& o, char* out, std::size_t size);

// A check's name as reports show it: "crc32", "expect_chip_name", ...
void format_check_name(const image_check_result& c, const inspect_options& o,
                       char* out, std::size_t size);

// How the payload stands: "whole", "framed", "header_only" or "none".
const char* form_name(payload_form form);

void print_text_report(std::FILE* out, const char* path,
                       const image_inspection& r, const inspect_options& o);

// "PATH: ok", "PATH: FAILED check,check" or "PATH: ERROR why".
void print_quiet_line(std::FILE* out, const char* path,
                      const image_inspection* r, const char* error,
                      const inspect_options& o);

}  // namespace fwpack
