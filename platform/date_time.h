#pragma once

// The system's date-time: a double counting days since 30 December 1899
// 00:00 local time; the fraction is the time of day. Also the host's "short
// date" and "long time" texts. Linux has no regional setting for them, so both
// programs use the usual Russian forms, defined here once: "dd.MM.yyyy" and
// "H:mm:ss". Parsing accepts everything formatting produces.
// Pure functions apart from NowLocal(); callable from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace gate {

using DateTime = double;

struct DateTimeParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The current local date-time.
DateTime NowLocal();
// A point in time as local date-time, and back.
DateTime FromSystemTime(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point ToSystemTime(DateTime dt);

// Parts outside the calendar (years 1 to 9999, hours 0 to 23, ...) give 0 from
// EncodeDateTime and false from TryEncodeDateTime. A date before 30.12.1899
// is negative and its time of day counts away from zero, as the system does.
DateTime EncodeDateTime(const DateTimeParts& parts);
bool TryEncodeDateTime(const DateTimeParts& parts, DateTime* out);
// Rounded to the millisecond; a value that is not a date-time of years 1 to
// 9999 (NaN, infinite, too large) decodes as 30.12.1899 0:00:00.
DateTimeParts DecodeDateTime(DateTime dt);
// Whole days (the date part) of a date-time.
DateTime DateOf(DateTime dt);

// "dd.MM.yyyy", "H:mm:ss", and the two joined by a space with the time left
// out when it is exactly midnight (the system's text of a date-time).
std::string FormatShortDate(DateTime dt);
std::string FormatLongTime(DateTime dt);
std::string FormatDateTime(DateTime dt);
// "yyyymmdd", as in the names of the day files.
std::string FormatCompactDate(DateTime dt);

// A date with an optional time ("15.03.2008", "15.03.2008 9:05:07",
// "15.03.2008 09:05"); false when the text is not one. The date is "d.M.yyyy"
// with a four-digit year, the time "H:mm", "H:mm:ss" or "H:mm:ss.zzz";
// spaces around the text are allowed.
bool ParseDateTime(std::string_view text, DateTime* out);
// A time of day ("9:05:07", "9:05"); the result is the fraction of a day.
bool ParseTime(std::string_view text, DateTime* out);

// The station's time stamps: seconds since 1 January 2000 00:00:00 local time,
// counted as 86 400 per whole day plus the whole seconds of the time of day.
// A date-time before 2000 gives a negative count.
constexpr DateTime kDate2000 = 36526.0;  // 01.01.2000 00:00
int64_t SecondsSince2000(DateTime dt);
DateTime FromSecondsSince2000(int64_t seconds);

}  // namespace gate
