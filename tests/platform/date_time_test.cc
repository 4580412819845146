/*
 * Tests DateTime as a double: the whole part counts days from 30.12.1899 (day 0), and the fraction
 * is the time of day. Encoding and decoding must round-trip, and invalid parts must be refused
 * without touching the output. Formatting, parsing, second counts from 2000 and local-zone
 * conversion are also covered. LocalZoneTest sets TZ for each test and restores it afterwards.
 */
#include "platform/date_time.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace gate {
namespace {

// On failure TryEncodeDateTime leaves dt alone, so a bad date yields 0 and a test failure naming
// it.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  DateTime dt = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, &dt)) << y << "-" << mo << "-" << d;
  return dt;
}

TEST(DateTimeTest, KnownDayNumbers) {
  struct Case {
    int y, m, d;
    double serial;
  };
  // Day 61 for 1900-03-01 follows from 1900 having no 29 February: 1.1 is 2, 2 + 31 + 28 = 61.
  const Case cases[] = {
      {1899, 12, 30, 0},     {1899, 12, 31, 1},     {1900, 1, 1, 2},      {1900, 3, 1, 61},
      {2000, 1, 1, 36526},   {2008, 3, 15, 39522},  {2024, 2, 29, 45351}, {9999, 12, 31, 2958465},
      {1899, 12, 29, -1},    {1, 1, 1, -693593},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    const DateTimeParts p = DecodeDateTime(c.serial);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.m);
    EXPECT_EQ(p.day, c.d);
  }
}

TEST(DateTimeTest, EveryDayOfSeveralYearsRoundTrips) {
  // The range covers the leap years 2000 and 2004. The times include the first and last
  // millisecond of a day, where 86'399'999 is 23:59:59.999.
  for (double day = At(1999, 1, 1); day <= At(2005, 12, 31); day += 1) {
    for (int ms : {0, 1, 999, 43'200'000, 86'399'999}) {
      const DateTime dt = day + ms / 86'400'000.0;
      const DateTimeParts p = DecodeDateTime(dt);
      DateTime back = 0;
      ASSERT_TRUE(TryEncodeDateTime(p, &back));
      // 1e-9 days is about 0.09 ms, so this only passes when the millisecond is kept exactly.
      EXPECT_NEAR(back, dt, 1e-9);
      // Rebuilds milliseconds since midnight from the parts: 43'200'000 must come back as
      // 12:00:00.000.
      EXPECT_EQ(((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond, ms);
    }
  }
}

TEST(DateTimeTest, InvalidPartsAreRefused) {
  // Each entry breaks one rule: 2023 and 1900 have no 29 February, months run 1–12, April has 30
  // days, years run 1–9999, and hour, minute, second and millisecond must stay below 24, 60, 60
  // and 1000.
  const DateTimeParts bad[] = {
      {2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
      {2024, 0, 1, 0, 0, 0, 0},  {2024, 4, 31, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0},
      {10000, 1, 1, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000}, {2024, 1, 1, -1, 0, 0, 0},
  };
  for (const DateTimeParts& p : bad) {
    DateTime dt = 123;
    EXPECT_FALSE(TryEncodeDateTime(p, &dt)) << p.year << "-" << p.month << "-" << p.day;
    EXPECT_EQ(dt, 123);
    EXPECT_EQ(EncodeDateTime(p), 0);
  }
}

TEST(DateTimeTest, ValuesOutsideTheCalendarDecodeAsDayZero) {
  // Besides NaN, infinities and huge values, 2958466 is one day past 31.12.9999 and -693595 lies
  // before 01.01.0001.
  for (double v : {double{NAN}, double{INFINITY}, -double{INFINITY}, 1e300, -1e300, 2958466.0, -693595.0}) {
    const DateTimeParts p = DecodeDateTime(v);
    EXPECT_EQ(p.year, 1899);
    EXPECT_EQ(FormatDateTime(v), "30.12.1899");
    EXPECT_EQ(DateOf(v), 0);
  }
}

TEST(DateTimeTest, RoundingToTheMillisecondCarriesIntoTheNextDay) {
  // 0.99999999999 days is 86'399'999.9991 ms, which rounds to 86'400'000. That is the next
  // midnight, so the date moves on and no time is shown.
  const DateTime almost = At(2008, 3, 15) + 0.99999999999;
  EXPECT_EQ(FormatDateTime(almost), "16.03.2008");
  EXPECT_EQ(DateOf(almost), At(2008, 3, 16));
}

TEST(DateTimeTest, NegativeDatesKeepTheirTimeAwayFromZero) {
  // Noon on day -1 is -1.5, not -0.5: the time fraction is added away from zero, and DateOf keeps
  // -1.
  const DateTime dt = At(1899, 12, 29, 12);
  EXPECT_EQ(dt, -1.5);
  EXPECT_EQ(FormatDateTime(dt), "29.12.1899 12:00:00");
  EXPECT_EQ(DateOf(dt), -1);
}

TEST(DateTimeTest, Formats) {
  struct Case {
    DateTime dt;
    const char* date_time;
    const char* short_date;
    const char* long_time;
    const char* compact;
  };
  // The rows show the rules: the full form drops the time at exact midnight, hours are not padded,
  // and the compact form pads the year to four digits.
  const Case cases[] = {
      {At(2008, 3, 15), "15.03.2008", "15.03.2008", "0:00:00", "20080315"},
      {At(2008, 3, 15, 9, 5, 7), "15.03.2008 9:05:07", "15.03.2008", "9:05:07", "20080315"},
      {At(2008, 3, 15, 23, 59, 59), "15.03.2008 23:59:59", "15.03.2008", "23:59:59", "20080315"},
      {At(2008, 3, 15, 0, 0, 1), "15.03.2008 0:00:01", "15.03.2008", "0:00:01", "20080315"},
      // A millisecond past midnight is not midnight, though the text shows none.
      {At(2008, 3, 15, 0, 0, 0, 1), "15.03.2008 0:00:00", "15.03.2008", "0:00:00", "20080315"},
      {At(2024, 2, 29, 12, 30), "29.02.2024 12:30:00", "29.02.2024", "12:30:00", "20240229"},
      {0, "30.12.1899", "30.12.1899", "0:00:00", "18991230"},
      {At(1, 1, 1), "01.01.0001", "01.01.0001", "0:00:00", "00010101"},
      {0.25, "30.12.1899 6:00:00", "30.12.1899", "6:00:00", "18991230"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTime(c.dt), c.date_time);
    EXPECT_EQ(FormatShortDate(c.dt), c.short_date);
    EXPECT_EQ(FormatLongTime(c.dt), c.long_time);
    EXPECT_EQ(FormatCompactDate(c.dt), c.compact);
  }
}

TEST(DateTimeTest, ParseAcceptsWhatFormatWrites) {
  for (DateTime dt : {At(2008, 3, 15), At(2008, 3, 15, 9, 5, 7), At(2024, 2, 29, 23, 59, 59),
                      At(1899, 12, 30), At(1999, 12, 31, 0, 0, 1), At(9999, 12, 31, 23, 59, 59)}) {
    DateTime back = -1;
    ASSERT_TRUE(ParseDateTime(FormatDateTime(dt), &back)) << FormatDateTime(dt);
    EXPECT_NEAR(back, dt, 1e-9) << FormatDateTime(dt);
    DateTime time = -1;
    ASSERT_TRUE(ParseTime(FormatLongTime(dt), &time));
    // ParseTime yields only the day fraction, so it is compared with dt minus its date.
    EXPECT_NEAR(time, dt - DateOf(dt), 1e-9);
  }
}

TEST(DateTimeTest, ParseCases) {
  struct Case {
    const char* text;
    bool ok;
    DateTime want;
  };
  // The rows show the rules: the year needs exactly four digits, day and month take one or two,
  // and dots are the only separator. Runs of spaces are allowed around and between the parts, and
  // minutes are required once an hour is given. Milliseconds follow a dot, and any trailing text
  // is refused.
  const Case cases[] = {
      {"15.03.2008", true, At(2008, 3, 15)},
      {"15.03.2008 9:05:07", true, At(2008, 3, 15, 9, 5, 7)},
      {"15.03.2008 09:05", true, At(2008, 3, 15, 9, 5)},
      {"5.3.2008 9:05:07.250", true, At(2008, 3, 5, 9, 5, 7, 250)},
      {"  15.03.2008   9:05:07  ", true, At(2008, 3, 15, 9, 5, 7)},
      {"15.03.2008 ", true, At(2008, 3, 15)},
      {"29.02.2024", true, At(2024, 2, 29)},
      {"29.02.2023", false, 0},
      {"31.04.2008", false, 0},
      {"15.03.08", false, 0},
      {"15.03.20081", false, 0},
      {"15/03/2008", false, 0},
      {"15.03.2008 24:00", false, 0},
      {"15.03.2008 9:60", false, 0},
      {"15.03.2008 9", false, 0},
      {"15.03.2008 9:05:07x", false, 0},
      {"15.03.2008x", false, 0},
      {"", false, 0},
      {"-1.03.2008", false, 0},
      {"115.03.2008", false, 0},
  };
  for (const Case& c : cases) {
    // The sentinel shows that a failed parse leaves the output untouched.
    DateTime dt = -7;
    EXPECT_EQ(ParseDateTime(c.text, &dt), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(dt, c.want, 1e-9) << c.text;
    } else {
      EXPECT_EQ(dt, -7) << c.text;
    }
  }
}

TEST(DateTimeTest, ParseTimeCases) {
  struct Case {
    const char* text;
    bool ok;
    int ms;
  };
  // 9:05:07 is (9·3600 + 5·60 + 7)·1000 = 32'707'000 ms.
  const Case cases[] = {
      {"9:05:07", true, 32'707'000}, {"9:05", true, 32'700'000}, {"0:00", true, 0},
      {"23:59:59", true, 86'399'000}, {" 09:05 ", true, 32'700'000}, {"24:00", false, 0},
      {"9", false, 0},               {"9:", false, 0},            {":05", false, 0},
      {"9:05:", false, 0},           {"9:5:7", true, 32'707'000}, {"abc", false, 0},
  };
  for (const Case& c : cases) {
    DateTime t = -1;
    EXPECT_EQ(ParseTime(c.text, &t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(t * 86'400'000.0, c.ms, 1e-3) << c.text;
    }
  }
}

// Only crashes or sanitizer reports fail here; results are ignored.
TEST(DateTimeTest, ParseSurvivesEveryCut) {
  const std::string text = "15.03.2008 9:05:07.250";
  for (size_t n = 0; n <= text.size(); ++n) {
    DateTime dt = 0;
    ParseDateTime(std::string_view(text).substr(0, n), &dt);
    ParseTime(std::string_view(text).substr(0, n), &dt);
  }
}

// Whole seconds from 01.01.2000 0:00: milliseconds are dropped (23:59:59.999 gives 86'399), and
// earlier times are negative.
TEST(DateTimeTest, SecondsSince2000) {
  EXPECT_EQ(SecondsSince2000(At(2000, 1, 1)), 0);
  EXPECT_EQ(SecondsSince2000(At(2000, 1, 2, 0, 0, 1)), 86'401);
  EXPECT_EQ(SecondsSince2000(At(2000, 1, 1, 23, 59, 59, 999)), 86'399);
  EXPECT_EQ(SecondsSince2000(At(1999, 12, 31, 12)), -43'200);
  for (int64_t s : {int64_t{0}, int64_t{1}, int64_t{86'399}, int64_t{86'400},
                    int64_t{259'200'000}, int64_t{4'294'967'295}}) {
    EXPECT_EQ(SecondsSince2000(FromSecondsSince2000(s)), s) << s;
  }
  // 258'854'400 s is 2996 days: 2922 for 2000–2007, then 31 + 29 + 14 into 2008. Adding 3'661
  // gives 1:01:01.
  EXPECT_EQ(FormatDateTime(FromSecondsSince2000(258'854'400 + 3'661)), "15.03.2008 1:01:01");
}

// Points TZ at a zone with summer time and restores or unsets it afterwards; tzset makes the C
// library reread TZ after each change.
class LocalZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    setenv("TZ", "Europe/Berlin", 1);  // has summer time, unlike Moscow today
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalZoneTest, SystemTimeIsConvertedToLocalTime) {
  using namespace std::chrono;
  // 2008-03-15 08:05:07.250 UTC is 9:05:07 in Berlin (winter time).
  const system_clock::time_point winter =
      system_clock::from_time_t(1'205'568'307) + milliseconds(250);
  EXPECT_EQ(FormatDateTime(FromSystemTime(winter)), "15.03.2008 9:05:07");
  EXPECT_EQ(ToSystemTime(FromSystemTime(winter)), winter);
  // 2008-07-01 10:00:00 UTC is 12:00 in summer time.
  const system_clock::time_point summer = system_clock::from_time_t(1'214'906'400);
  EXPECT_EQ(FormatDateTime(FromSystemTime(summer)), "01.07.2008 12:00:00");
  EXPECT_EQ(ToSystemTime(FromSystemTime(summer)), summer);
}

TEST_F(LocalZoneTest, NowIsToday) {
  const DateTime now = NowLocal();
  const DateTime from_clock = FromSystemTime(std::chrono::system_clock::now());
  // Five seconds, expressed as a fraction of a day.
  EXPECT_NEAR(now, from_clock, 1.0 / 86'400 * 5);  // within five seconds
  EXPECT_GT(now, At(2020, 1, 1));
}

}  // namespace
}  // namespace gate
