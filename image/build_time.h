// The build time stamp of the header: twelve ASCII digits YYMMDDhhmmss, the
// date and time of the packing run in UTC+8 (the date rolls over with the
// hour). Years 2000 to 2099 give two digits each; the fields are formatted
// as 8-bit values and the first 12 characters kept, as the format has always
// been.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "image/pack_header.h"

namespace fwpack {

// What show_build_time() writes, with its zero byte.
inline constexpr std::size_t build_time_shown_size = 20;

// Offset of the stamp's time zone from UTC, in seconds.
inline constexpr std::int64_t build_time_zone_offset = 8 * 3600;

// Writes the stamp for the given count of seconds since 1970-01-01 UTC.
void format_build_time(std::uint8_t field[build_time_width],
                       std::int64_t utc_seconds);

// Writes the stamp for a reading of the clock; twelve '0' characters when
// the clock could not be read (a reading of -1).
void stamp_build_time(std::uint8_t field[build_time_width], std::time_t now);

// Writes the stamp for the current time.
void make_build_time(std::uint8_t field[build_time_width]);

// The seconds since 1970 UTC whose UTC+8 date lies in the years 2000 to
// 2099, the only ones the stamp shows in its 12 digits.
inline constexpr std::int64_t stamp_seconds_min =
    946656000;  // 2000-01-01 00:00 UTC+8
inline constexpr std::int64_t stamp_seconds_max =
    4102415999;  // 2099-12-31 23:59:59 UTC+8

// Reads a fixed build time given as seconds since 1970 UTC, the convention
// of reproducible builds (SOURCE_DATE_EPOCH): decimal digits only, no sign,
// blank or other character, within stamp_seconds_min..stamp_seconds_max.
// Returns false for anything else.
bool parse_stamp_seconds(const char* text, std::int64_t* seconds);

// Reads a stamp's twelve characters as a date and time: year (00..99),
// month, day, hour, minute, second. True for a valid date with the hour 0 to
// 23, or 24 to 31 (*no_rollover set: UTC+8 added to the hour alone).
bool read_build_time(const std::uint8_t stamp[build_time_width], int fields[6],
                     bool* no_rollover);

// Shows a valid stamp as "YYYY-MM-DD hh:mm:ss" (UTC+8) in out. Returns false,
// leaving out empty, for a stamp that does not read as a date and time.
bool show_build_time(const std::uint8_t stamp[build_time_width],
                     char out[build_time_shown_size], bool* no_rollover);

}  // namespace fwpack
