#include "base/date_time.h"

#include <string_view>

namespace tavrino {

namespace {

// Day number of 1970-01-01, the origin of the seconds count.
constexpr std::int32_t kUnixEpochDay = 2440588;
constexpr std::int32_t kSecondsPerDay = 86400;
// The day before 0000-03-01: the day arithmetic counts years from March, so
// that the leap day falls at the end of a year.
constexpr std::int64_t kMarchEpochDay = 1721119;

std::uint16_t word(std::int64_t value) { return static_cast<std::uint16_t>(value); }

ShortText digits(int value, int width, char fill = '0') {
  return rightAlign(formatNumber(value), fill, width);
}

// The year as the four digits the texts take their parts from.
ShortText yearDigits(int year) { return digits(year, 4); }

// Writes value over text from 0-based position at, keeping the length.
void overwrite(std::string& text, std::size_t at, const ShortText& value) {
  for (std::size_t i = 0; i < value.size() && at + i < text.size(); ++i) text[at + i] = value[i];
}

}  // namespace

DosStamp packStamp(const DateTimeParts& p) {
  // Each word is computed in 16 bits; out-of-range fields are not checked.
  const std::uint16_t date = word(((p.year - 1980) << 9) + (p.month << 5) + p.day);
  const std::uint16_t time = word((p.hour << 11) + (p.minute << 5) + p.second / 2);
  return (static_cast<DosStamp>(date) << 16) | time;
}

DateTimeParts unpackStamp(DosStamp stamp) {
  DateTimeParts p;
  p.year = word((stamp >> 25) + 1980);
  p.month = word((stamp >> 21) & 0x0F);
  p.day = word((stamp >> 16) & 0x1F);
  p.hour = word((stamp >> 11) & 0x1F);
  p.minute = word((stamp >> 5) & 0x3F);
  p.second = word((stamp & 0x1F) * 2);
  return p;
}

DosStamp stampOf(const LocalTime& now) { return packStamp(now.parts); }

std::int32_t dayNumberOf(int year, int month, int day) {
  std::int64_t y = year;
  std::int64_t m = month;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  const std::int64_t century = y / 100;
  const std::int64_t yearOfCentury = y % 100;
  return static_cast<std::int32_t>((146097 * century) / 4 + (1461 * yearOfCentury) / 4 +
                                   (153 * m + 2) / 5 + day + kMarchEpochDay);
}

void dateOfDayNumber(std::int32_t dayNumber, DateTimeParts& parts) {
  const std::int64_t t = 4 * (dayNumber - kMarchEpochDay) - 1;
  const std::int64_t century = t / 146097;
  const std::int64_t r = ((t % 146097) / 4) * 4 + 3;
  std::int64_t yy = r / 1461;
  const std::int64_t d = ((r % 1461) + 4) / 4;
  const std::int64_t u = 5 * d - 3;
  std::int64_t month = u / 153;
  const std::int64_t day = ((u % 153) + 5) / 5;
  if (month >= 10) {
    yy += 1;
    month -= 12;
  }
  month += 3;
  parts.year = word(100 * century + yy);
  parts.month = word(month);
  parts.day = word(day);
}

DateTimeParts partsFromSeconds(std::int32_t seconds) {
  DateTimeParts p;
  const std::int32_t rest = seconds % kSecondsPerDay;
  dateOfDayNumber(seconds / kSecondsPerDay + kUnixEpochDay, p);
  p.hour = word(rest / 3600);
  p.minute = word(rest % 3600 / 60);
  p.second = word(rest % 60);
  return p;
}

std::int32_t secondsFromParts(const DateTimeParts& p) {
  // Dates past 2038-01-19 wrap, as the 32-bit count of the formats does.
  const std::int64_t seconds =
      static_cast<std::int64_t>(dayNumberOf(p.year, p.month, p.day) - kUnixEpochDay) * kSecondsPerDay +
      p.hour * 3600 + p.minute * 60 + p.second;
  return static_cast<std::int32_t>(seconds);
}

std::int32_t secondsFromStamp(DosStamp stamp) { return secondsFromParts(unpackStamp(stamp)); }

ShortText stampDateText(DosStamp stamp) {
  const DateTimeParts p = unpackStamp(stamp);
  return digits(p.month, 2) + '-' + digits(p.day, 2) + '-' + yearDigits(p.year).substr(2, 2);
}

ShortText stampTimeText(DosStamp stamp) {
  const DateTimeParts p = unpackStamp(stamp);
  return digits(p.hour, 2) + ':' + digits(p.minute, 2) + ':' + digits(p.second, 2);
}

ShortText monthAbbrev(int month) {
  static constexpr std::string_view kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? ShortText(kNames[month - 1]) : ShortText("???");
}

ShortText pictureDate(const DateTimeParts& parts, const ShortText& picture) {
  // Tokens are found in either case, but every character that is not part of
  // a filled token keeps the case it was written in.
  const ShortText upperPicture = upperCased(picture);
  const std::string_view upper = upperPicture.view();
  const bool fullYear = upper.find("YYYY") != std::string_view::npos;
  const ShortText year = yearDigits(parts.year);
  const struct {
    std::string_view token;
    ShortText value;
  } fills[] = {
      {"DD", digits(parts.day, 2)},
      {"YY", fullYear ? year : year.substr(2, 2)},
      {"MM", digits(parts.month, 2)},
      {"HH", digits(parts.hour, 2, ' ')},
      {"SS", digits(parts.second, 2)},
      {"II", digits(parts.minute, 2)},
      {"NNN", monthAbbrev(parts.month)},
  };
  std::string result(picture.view());
  for (const auto& fill : fills) {
    const std::size_t at = upper.find(fill.token);
    if (at != std::string_view::npos) overwrite(result, at, fill.value);
  }
  return ShortText(result);
}

}  // namespace tavrino
