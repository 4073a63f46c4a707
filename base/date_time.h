// Dates and times: DOS packed stamps, broken-down parts, seconds since 1970
// and Julian day numbers.  There are no time zones anywhere: every value is
// the machine's local time, and seconds since 1970 are counted as if local
// time were UTC.

#ifndef TAVRINO_BASE_DATE_TIME_H_
#define TAVRINO_BASE_DATE_TIME_H_

#include <cstdint>

#include "base/short_text.h"

namespace tavrino {

struct DateTimeParts {
  std::uint16_t year = 1980;
  std::uint16_t month = 1;
  std::uint16_t day = 1;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;

  friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

// A clock reading: the local date and time with hundredths of a second.
struct LocalTime {
  DateTimeParts parts;
  std::uint16_t hundredths = 0;
};

// DOS packed date (high word) and time (low word):
//   bits 31-25 year - 1980, 24-21 month, 20-16 day,
//   bits 15-11 hour, 10-5 minute, 4-0 second / 2.
using DosStamp = std::uint32_t;

DosStamp packStamp(const DateTimeParts& parts);
DateTimeParts unpackStamp(DosStamp stamp);
// The stamp of a clock reading (odd seconds round down).
DosStamp stampOf(const LocalTime& now);

// The year of a two-digit year of a message's date text: 80 to 99 are
// 1980 to 1999, 0 to 79 are 2000 to 2079 (the years a DOS stamp holds).
constexpr int fullYearOf(int twoDigits) { return twoDigits + (twoDigits >= 80 ? 1900 : 2000); }

// Julian day numbers; 1970-01-01 is day 2440588.
std::int32_t dayNumberOf(int year, int month, int day);
// Fills year, month and day of parts; the time fields are left alone.
void dateOfDayNumber(std::int32_t dayNumber, DateTimeParts& parts);

DateTimeParts partsFromSeconds(std::int32_t seconds);
std::int32_t secondsFromParts(const DateTimeParts& parts);
std::int32_t secondsFromStamp(DosStamp stamp);

// "MM-DD-YY" and "HH:MM:SS".
ShortText stampDateText(DosStamp stamp);
ShortText stampTimeText(DosStamp stamp);
// "Jan" to "Dec"; "???" for any other number.
ShortText monthAbbrev(int month);
// Fills the tokens DD, MM, YYYY, YY, HH, II, SS and NNN of a picture.
ShortText pictureDate(const DateTimeParts& parts, const ShortText& picture);

}  // namespace tavrino

#endif  // TAVRINO_BASE_DATE_TIME_H_
