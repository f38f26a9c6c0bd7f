/*
 * Turns a second count into the twelve-digit UTC+8 stamp and reads stamps back. format_build_time
 * shifts the time to UTC+8 and splits it with break_down; stamp_build_time and make_build_time
 * feed it a clock reading. parse_stamp_seconds vets a fixed time before it reaches
 * format_build_time, and show_build_time renders a stamp through read_build_time, which alone
 * checks its digits and its calendar.
 */
#include "image/build_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace fwpack {

namespace {

// Calendar fields of a UTC time, as gmtime() gives them.
struct calendar_time {
  std::int64_t year;  // full year, 1970 = 1970
  int month;          // 1..12
  int day;            // 1..31
  int hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days-to-civil algorithm); exact for every 64-bit second count used here.
calendar_time break_down(std::int64_t seconds) {
  // Division truncates toward zero, so a negative count leaves a negative remainder; the step
  // below moves it into 0..86399 and the day back by one, so -1 gives day -1 at 23:59:59.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  calendar_time t{};
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);

  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
  return t;
}

}  // namespace

void format_build_time(std::uint8_t field[build_time_width],
                       std::int64_t utc_seconds) {
  // The offset is added before the split, so the date rolls over with the hour: 16:30 UTC becomes
  // 00:30 of the next day.
  calendar_time t = break_down(utc_seconds + build_time_zone_offset);
  // Each value is taken as an unsigned byte: the year counts from 2000.
  auto byte = [](std::int64_t v) { return static_cast<unsigned>(v & 0xFF); };
  char text[20];
  // For 2024-03-05 14:07:09 the year byte is 24 and the text reads "240305140709"; only the first
  // build_time_width characters are copied, not the zero byte.
  std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u%02u",
                byte(t.year - 1900 - 100), byte(t.month), byte(t.day),
                byte(t.hour), byte(t.minute), byte(t.second));
  std::memcpy(field, text, build_time_width);
}

void stamp_build_time(std::uint8_t field[build_time_width], std::time_t now) {
  if (now == static_cast<std::time_t>(-1)) {
    std::memset(field, '0', build_time_width);
    return;
  }
  format_build_time(field, static_cast<std::int64_t>(now));
}

void make_build_time(std::uint8_t field[build_time_width]) {
  stamp_build_time(field, std::time(nullptr));
}

bool parse_stamp_seconds(const char* text, std::int64_t* seconds) {
  if (text == nullptr || *text == '\0') return false;
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Leading zeros are accepted; since value never exceeds stamp_seconds_max when the next digit
    // arrives, value * 10 + 9 stays far inside 64 bits.
    value = value * 10 + (*p - '0');
    if (value > stamp_seconds_max)
      return false;  // also keeps it from overflowing
  }
  if (value < stamp_seconds_min) return false;
  *seconds = value;
  return true;
}

bool read_build_time(const std::uint8_t stamp[build_time_width], int f[6],
                     bool* no_rollover) {
  for (int i = 0; i < 6; ++i) {
    std::uint8_t hi = stamp[2 * i], lo = stamp[2 * i + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return false;
    f[i] = (hi - '0') * 10 + (lo - '0');
  }
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 2000 + f[0], month = f[1], day = f[2];
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // The table allows 29 days for February, so a 29th is then checked against the leap rule:
  // "240229" passes, "230229" fails.
  if (day > days[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  *no_rollover = f[3] >= 24;
  // The hour may reach 31, a UTC hour of 23 plus the zone's eight hours.
  return f[3] <= 31 && f[4] <= 59 && f[5] <= 59;
}

bool show_build_time(const std::uint8_t stamp[build_time_width],
                     char out[build_time_shown_size], bool* no_rollover) {
  out[0] = '\0';
  int f[6];
  if (!read_build_time(stamp, f, no_rollover)) return false;
  std::snprintf(out, build_time_shown_size, "20%02d-%02d-%02d %02d:%02d:%02d",
                f[0], f[1], f[2], f[3], f[4], f[5]);
  return true;
}

}  // namespace fwpack
