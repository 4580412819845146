/*
 * Converts the system's day-count date-times to and from calendar parts, time points, texts and
 * station seconds. Calendar arithmetic works on day numbers counted from 01.01.1970
 * (DaysFromCivil, CivilFromDays), shifted by kUnixDay into the system's count. Split and Compose
 * turn a double into a whole day plus milliseconds and back, keeping the rule that a negative
 * value's time of day counts away from zero. The decoders and formatters all go through
 * DecodeDateTime or Split, so out-of-range input is caught in one place. The parsers walk the text
 * with Scanner.
 */
#include "platform/date_time.h"

#include <time.h>

#include <cmath>
#include <cstdio>

namespace gate {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// Day numbers of 01.01.0001 and of the day after 31.12.9999.
constexpr int64_t kMinDay = -693'593;
constexpr int64_t kEndDay = 2'958'466;

// Days since 01.01.1970 of a proleptic Gregorian date (H. Hinnant's method).
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March so the leap day falls at the end of a counted year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Floor division, so years before 0 still land in the right 400-year era of 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Adding it turns a day number from 01.01.1970 into the system's count: 01.01.2000 is day 10957
// and so 36526, the value of kDate2000.
constexpr int64_t kUnixDay = -DaysFromCivil(1899, 12, 30);  // 25569

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (m <= 2));
  *month = m;
  *day = d;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool ValidDate(int y, int m, int d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool ValidTime(int h, int mi, int s, int ms) {
  return h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59 && ms >= 0 && ms <= 999;
}

// The date-time as a whole day and the milliseconds into it, rounded to the
// millisecond. False for values outside years 1..9999.
bool Split(DateTime dt, int64_t* day, int64_t* ms) {
  // The range is checked before multiplying, so the product handed to llround stays well inside
  // int64_t.
  if (!std::isfinite(dt) || dt <= kMinDay - 1 || dt >= kEndDay) return false;
  // For -1.25 the total is -108000000, so day is -1 and ms is 21600000 (6:00); Compose(-1,
  // 21600000) gives back -1.25.
  const int64_t total = std::llround(dt * kMsPerDay);
  *day = total / kMsPerDay;  // toward zero, as the date part of a negative value
  *ms = (total < 0 ? -total : total) % kMsPerDay;
  // Rounding can carry a value just below a bound onto the next day, so the day is checked again.
  return *day >= kMinDay && *day < kEndDay;
}

DateTime Compose(int64_t day, int64_t ms) {
  const double time = static_cast<double>(ms) / kMsPerDay;
  return day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
}

// A small cursor over a text for the parsers below.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipSpaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() const { return pos_ == text_.size(); }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  // Between min_digits and max_digits decimal digits.
  bool Number(int min_digits, int max_digits, int* out) {
    int value = 0;
    int n = 0;
    // Stops after max_digits even inside a longer run, which the check below then rejects:
    // Number(4, 4) accepts 2008 and fails on 200812.
    while (n < max_digits && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n < min_digits) return false;
    // A longer run of digits than allowed is not a field of ours.
    if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return false;
    *out = value;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool ScanTime(Scanner& in, int64_t* ms) {
  int h = 0, mi = 0, s = 0, milli = 0;
  // Hours and minutes are required; the seconds, and the fraction after them, are optional.
  if (!in.Number(1, 2, &h) || !in.Take(':') || !in.Number(1, 2, &mi)) return false;
  if (in.Take(':')) {
    if (!in.Number(1, 2, &s)) return false;
    if (in.Take('.')) {
      int digits_value = 0;
      if (!in.Number(1, 3, &digits_value)) return false;
      milli = digits_value;
    }
  }
  if (!ValidTime(h, mi, s, milli)) return false;
  *ms = ((h * 60LL + mi) * 60 + s) * 1000 + milli;
  return true;
}

}  // namespace

DateTime NowLocal() { return FromSystemTime(std::chrono::system_clock::now()); }

DateTime FromSystemTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms_total = duration_cast<milliseconds>(t.time_since_epoch()).count();
  int64_t secs = ms_total / 1000;
  int64_t ms = ms_total % 1000;
  // Floors the split for instants before 1970, so -1500 ms becomes second -2 and 500 ms.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  const time_t tt = static_cast<time_t>(secs);
  tm local{};
  if (localtime_r(&tt, &local) == nullptr) return 0;
  DateTimeParts parts;
  parts.year = local.tm_year + 1900;
  parts.month = local.tm_mon + 1;
  parts.day = local.tm_mday;
  parts.hour = local.tm_hour;
  parts.minute = local.tm_min;
  parts.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  parts.millisecond = static_cast<int>(ms);
  return EncodeDateTime(parts);
}

std::chrono::system_clock::time_point ToSystemTime(DateTime dt) {
  const DateTimeParts parts = DecodeDateTime(dt);
  tm local{};
  local.tm_year = parts.year - 1900;
  local.tm_mon = parts.month - 1;
  local.tm_mday = parts.day;
  local.tm_hour = parts.hour;
  local.tm_min = parts.minute;
  local.tm_sec = parts.second;
  // Lets the C library decide whether daylight saving applies to the given local time.
  local.tm_isdst = -1;
  const time_t tt = mktime(&local);
  // tm holds whole seconds only, so the milliseconds are added to the converted point.
  return std::chrono::system_clock::from_time_t(tt) +
         std::chrono::milliseconds(parts.millisecond);
}

bool TryEncodeDateTime(const DateTimeParts& p, DateTime* out) {
  if (!ValidDate(p.year, p.month, p.day) ||
      !ValidTime(p.hour, p.minute, p.second, p.millisecond)) {
    return false;
  }
  const int64_t day = DaysFromCivil(p.year, p.month, p.day) + kUnixDay;
  const int64_t ms = ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
  *out = Compose(day, ms);
  return true;
}

DateTime EncodeDateTime(const DateTimeParts& parts) {
  DateTime dt = 0;
  return TryEncodeDateTime(parts, &dt) ? dt : 0;
}

DateTimeParts DecodeDateTime(DateTime dt) {
  DateTimeParts parts;
  int64_t day = 0, ms = 0;
  if (!Split(dt, &day, &ms)) return parts;
  // For 36526.75 the day is 36526 and ms is 64800000, giving 01.01.2000 18:00:00.000.
  CivilFromDays(day - kUnixDay, &parts.year, &parts.month, &parts.day);
  parts.millisecond = static_cast<int>(ms % 1000);
  const int64_t secs = ms / 1000;
  parts.second = static_cast<int>(secs % 60);
  parts.minute = static_cast<int>(secs / 60 % 60);
  parts.hour = static_cast<int>(secs / 3600);
  return parts;
}

DateTime DateOf(DateTime dt) {
  int64_t day = 0, ms = 0;
  if (!Split(dt, &day, &ms)) return 0;
  // Truncates toward zero as Split does: -1.25 gives -1, not -2.
  return static_cast<DateTime>(day);
}

std::string FormatShortDate(DateTime dt) {
  const DateTimeParts p = DecodeDateTime(dt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p.day, p.month, p.year);
  return buf;
}

std::string FormatLongTime(DateTime dt) {
  const DateTimeParts p = DecodeDateTime(dt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string FormatDateTime(DateTime dt) {
  const DateTimeParts p = DecodeDateTime(dt);
  std::string text = FormatShortDate(dt);
  // A non-zero millisecond alone keeps the time part, shown as 0:00:00 because FormatLongTime has
  // no milliseconds.
  if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
    text += ' ';
    text += FormatLongTime(dt);
  }
  return text;
}

std::string FormatCompactDate(DateTime dt) {
  const DateTimeParts p = DecodeDateTime(dt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
  return buf;
}

bool ParseDateTime(std::string_view text, DateTime* out) {
  Scanner in(text);
  in.SkipSpaces();
  int d = 0, m = 0, y = 0;
  if (!in.Number(1, 2, &d) || !in.Take('.') || !in.Number(1, 2, &m) || !in.Take('.') ||
      !in.Number(4, 4, &y) || !ValidDate(y, m, d)) {
    return false;
  }
  int64_t ms = 0;
  // A time needs at least one space before it; spaces with nothing after them are also accepted.
  if (in.Peek(' ')) {
    in.SkipSpaces();
    if (!in.AtEnd() && !ScanTime(in, &ms)) return false;
    in.SkipSpaces();
  }
  if (!in.AtEnd()) return false;
  *out = Compose(DaysFromCivil(y, m, d) + kUnixDay, ms);
  return true;
}

bool ParseTime(std::string_view text, DateTime* out) {
  Scanner in(text);
  in.SkipSpaces();
  int64_t ms = 0;
  if (!ScanTime(in, &ms)) return false;
  in.SkipSpaces();
  if (!in.AtEnd()) return false;
  *out = static_cast<double>(ms) / kMsPerDay;
  return true;
}

int64_t SecondsSince2000(DateTime dt) {
  int64_t day = 0, ms = 0;
  if (!Split(dt, &day, &ms)) return 0;
  // 02.01.2000 12:00:00.900 is day 36527 with 43200900 ms, so 86400 + 43200 = 129600; the
  // milliseconds are dropped.
  return (day - static_cast<int64_t>(kDate2000)) * 86'400 + ms / 1000;
}

DateTime FromSecondsSince2000(int64_t seconds) {
  // Whole days plus the seconds as a fraction of a day, the inverse of SecondsSince2000 for whole
  // seconds.
  return kDate2000 + static_cast<double>(seconds) / 86'400.0;
}

}  // namespace gate
