/*
 * Checks the date and time conversions: packed DOS stamps, day numbers, seconds since 1970, the
 * texts made of stamps and pictures, and the century of a two-digit year. Expected values are
 * fixed numbers or texts, except in the calendar walk, which counts days by itself. Dates are
 * built by at(), and show() turns them into text so that a failed comparison reads as a date.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrino {
namespace {

// The casts are needed because list initialisation refuses to narrow an int. Nothing is
// range-checked, so a test can build month 13.
DateTimeParts at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  const auto w = [](int v) { return static_cast<std::uint16_t>(v); };
  return {w(year), w(month), w(day), w(hour), w(minute), w(second)};
}

std::string show(const DateTimeParts& p) {
  return std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day) +
         " " + std::to_string(p.hour) + ":" + std::to_string(p.minute) + ":" +
         std::to_string(p.second);
}

TEST(DateTimeTest, StampBitLayout) {
  // 2026-03-07 09:05:30: date word (46 << 9) + (3 << 5) + 7, time word
  // (9 << 11) + (5 << 5) + 15.
  const DosStamp stamp = 0x5C6748AFu;
  EXPECT_EQ(packStamp(at(2026, 3, 7, 9, 5, 30)), stamp);
  EXPECT_EQ(show(unpackStamp(stamp)), show(at(2026, 3, 7, 9, 5, 30)));
  EXPECT_EQ(packStamp(at(1980, 1, 1)), 0x00210000u);
  // Unpacking does not validate: with all bits set, the year is 1980 + 127, the month 15 and the
  // seconds 31 * 2 = 62.
  EXPECT_EQ(show(unpackStamp(0xFFFFFFFFu)), show(at(2107, 15, 31, 31, 63, 62)));
  // Only even seconds survive.
  EXPECT_EQ(unpackStamp(packStamp(at(2001, 12, 31, 23, 59, 59))).second, 58);
}

TEST(DateTimeTest, StampOfClockDropsHundredthsAndRoundsSecondsDown) {
  const LocalTime now{at(2026, 3, 7, 9, 5, 31), 99};
  EXPECT_EQ(stampOf(now), 0x5C6748AFu);
}

TEST(DateTimeTest, DayNumbersOfKnownDates) {
  // These are Julian day numbers, with the Gregorian leap rule carried back to year 1.
  EXPECT_EQ(dayNumberOf(1970, 1, 1), 2440588);
  EXPECT_EQ(dayNumberOf(2000, 1, 1), 2451545);
  EXPECT_EQ(dayNumberOf(1, 1, 1), 1721426);
  // 2000 and 1600 are leap years, 1900 and 2100 are not.
  EXPECT_EQ(dayNumberOf(2000, 3, 1) - dayNumberOf(2000, 2, 28), 2);
  EXPECT_EQ(dayNumberOf(1600, 3, 1) - dayNumberOf(1600, 2, 28), 2);
  EXPECT_EQ(dayNumberOf(1900, 3, 1) - dayNumberOf(1900, 2, 28), 1);
  EXPECT_EQ(dayNumberOf(2100, 3, 1) - dayNumberOf(2100, 2, 28), 1);
  EXPECT_EQ(dayNumberOf(2024, 1, 1) - dayNumberOf(2023, 12, 31), 1);
}

// Walks 1600 to 2400, two full 400-year cycles of 146097 days and the leap year 2400, which is
// 292560 days. The count in expected grows by one per calendar day, so a gap or a repeat at a
// month or century end shows at once.
TEST(DateTimeTest, DayNumbersRunWithoutGapsAndConvertBack) {
  const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int32_t expected = dayNumberOf(1600, 1, 1);
  for (int year = 1600; year <= 2400; ++year) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (int month = 1; month <= 12; ++month) {
      const int days = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
      for (int day = 1; day <= days; ++day, ++expected) {
        const std::int32_t n = dayNumberOf(year, month, day);
        // The time of day is set beforehand and must survive, because dateOfDayNumber writes the
        // date fields only.
        DateTimeParts back = at(1, 1, 1, 12, 34, 56);
        dateOfDayNumber(n, back);
        if (n != expected || back != at(year, month, day, 12, 34, 56)) {
          // FAIL leaves the test at the first bad day; otherwise one wrong leap year could report
          // every day after it.
          FAIL() << year << "-" << month << "-" << day << ": day " << n << " (expected "
                 << expected << ") gives " << show(back);
        }
      }
    }
  }
}

TEST(DateTimeTest, SecondsSince1970BothWays) {
  const std::pair<DateTimeParts, std::int32_t> cases[] = {
      {at(1970, 1, 1), 0},
      {at(1970, 1, 1, 23, 59, 59), 86399},
      {at(1970, 1, 2), 86400},
      {at(1980, 1, 1), 3652 * 86400},
      {at(2000, 3, 1, 12, 34, 56), 951914096},
      {at(2038, 1, 19, 3, 14, 7), 2147483647},
  };
  for (const auto& [parts, seconds] : cases) {
    SCOPED_TRACE(show(parts));
    EXPECT_EQ(secondsFromParts(parts), seconds);
    EXPECT_EQ(show(partsFromSeconds(seconds)), show(parts));
  }
  // From 1970 to 1980 there are 10 * 365 days plus the leap days of 1972 and 1976, which makes
  // 3652.
  EXPECT_EQ(secondsFromStamp(0x00210000u), 3652 * 86400);
  EXPECT_EQ(secondsFromStamp(packStamp(at(2000, 3, 1, 12, 34, 57))), 951914096);
}

TEST(DateTimeTest, StampTexts) {
  const struct {
    DateTimeParts parts;
    const char* date;
    const char* time;
  } cases[] = {
      {at(2001, 12, 31, 23, 59, 59), "12-31-01", "23:59:58"},
      {at(1996, 8, 5, 9, 5, 8), "08-05-96", "09:05:08"},
      {at(2100, 1, 2), "01-02-00", "00:00:00"},
      {at(1980, 1, 1), "01-01-80", "00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.parts));
    EXPECT_EQ(stampDateText(packStamp(c.parts)).str(), c.date);
    EXPECT_EQ(stampTimeText(packStamp(c.parts)).str(), c.time);
  }
}

TEST(DateTimeTest, MonthAbbreviations) {
  const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(monthAbbrev(m).str(), names[m - 1]);
  EXPECT_EQ(monthAbbrev(0).str(), "???");
  EXPECT_EQ(monthAbbrev(13).str(), "???");
  EXPECT_EQ(monthAbbrev(-1).str(), "???");
}

// Tokens match in any case, and a repeated token stays as text. Minutes are II, so MM is the
// month. An hour below 10 is padded with a blank, but day, month and minute with a zero.
TEST(DateTimeTest, PictureDateFillsFirstOccurrenceOfEachToken) {
  const DateTimeParts morning = at(2026, 3, 7, 9, 5, 30);
  const DateTimeParts evening = at(2009, 11, 23, 18, 47, 3);
  const struct {
    // The reference may bind the temporary at(2026, 13, 1): brace initialisation keeps it alive as
    // long as the array.
    const DateTimeParts& parts;
    const char* picture;
    const char* expected;
  } cases[] = {
      {morning, "MM-DD-YY", "03-07-26"},
      {morning, "HH:II", " 9:05"},
      {morning, "DD NNN YY  ", "07 Mar 26  "},
      {morning, "dd.mm.yyyy", "07.03.2026"},
      {morning, "HH:II:SS", " 9:05:30"},
      {morning, "nothing here", "nothing here"},
      {morning, "DD DD", "07 DD"},
      {morning, "Time hh", "Time  9"},
      {morning, "Dd-nNn", "07-Mar"},
      {morning, "", ""},
      {morning, "D", "D"},
      {evening, "YY/MM/DD HH:II:SS", "09/11/23 18:47:03"},
      {evening, "NNN", "Nov"},
      {at(2026, 13, 1), "NNN", "???"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(pictureDate(c.parts, ShortText(c.picture)).str(), c.expected);
  }
}

// One century rule for the two-digit years of every format's date text.
TEST(FullYearOf, TwoDigitYearsFrom80AreTheTwentiethCentury) {
  // From 80 up 1900 is added, below that 2000. The static_asserts require the function to stay
  // constexpr.
  static_assert(fullYearOf(80) == 1980 && fullYearOf(99) == 1999);
  static_assert(fullYearOf(0) == 2000 && fullYearOf(79) == 2079);
  // What a damaged text gives stays beyond the two-digit range, never
  // below 1980.
  static_assert(fullYearOf(150) == 2050);
}

}  // namespace
}  // namespace tavrino
