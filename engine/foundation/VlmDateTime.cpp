/*
 * Converts between the engine's date and time encodings (packed dates, day numbers counted from a
 * proleptic Gregorian year 0, 100-ns tick times and millisecond timestamps) and parses and prints
 * their text forms. Day numbers are the hub: timestamp arithmetic turns the packed date into a day
 * number, works in milliseconds, then packs the result back, raising the range error when years
 * 1..9999 are left. The parsers report bad text by returning false, and VlmTryStrToTimeStamp
 * combines the date and time parsers.
 */
#include "engine/foundation/VlmDateTime.h"

#include <charconv>
#include <cstdio>

#include "engine/foundation/VlmCommon.h"

namespace {

// Days per month in a common year; VlmDaysInMonth raises February to 29 in leap years.
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Leap years in 0..Year-1 (year 0 is one).
int64_t LeapsBefore(int64_t Year) {
  if (Year <= 0)
    return 0;
  int64_t y = Year - 1;
  // Gregorian count for years 1..Year-1, plus one for year 0. E.g. Year 5: y = 4 gives 1 - 0 + 0 +
  // 1 = 2 (years 0 and 4).
  return y / 4 - y / 100 + y / 400 + 1;
}

// Day number of the last day before Year: DaysBeforeYear(1) = 365 + 1 = 366, so 0001-01-01 is day
// 367.
int64_t DaysBeforeYear(int64_t Year) { return Year * 365 + LeapsBefore(Year); }

[[noreturn]] void RaiseDateRange(const std::string &Value) {
  // The arguments fill the four %s placeholders of catalog text 81: the value, its type name and
  // the two bounds.
  RaiseEngineError(vecRangeExceeded, TVlmArgs{Value, "TimeStamp", "01.01.0001", "31.12.9999"});
}

std::string Two(int V) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", V);
  return b;
}

// Reads a run of 1..MaxDigits decimal digits.
bool ReadNumber(std::string_view Text, size_t &Pos, int &Value, int &Digits, int MaxDigits = 5) {
  size_t start = Pos;
  // Stops after MaxDigits digits; the next check then rejects the whole number if yet another
  // digit follows, so "123" with MaxDigits 2 fails instead of splitting.
  while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9' && Pos - start < size_t(MaxDigits))
    ++Pos;
  if (Pos == start || (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9'))
    return false;
  Digits = static_cast<int>(Pos - start);
  Value = 0;
  // Callers here pass at most 5 digits, so the value always fits an int.
  std::from_chars(Text.data() + start, Text.data() + Pos, Value);
  return true;
}

// Case-insensitive for ASCII letters: setting bit 0x20 maps upper case onto lower case.
bool IEq(char A, char B) { return (A | 0x20) == (B | 0x20); }

} // namespace

bool VlmIsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int VlmDaysInMonth(int Year, int Month) {
  if (Month < 1 || Month > 12)
    return 0;
  return Month == 2 && VlmIsLeapYear(Year) ? 29 : kMonthDays[Month - 1];
}

bool VlmIsValidDate(int Year, int Month, int Day) {
  return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 &&
         Day <= VlmDaysInMonth(Year, Month);
}

void VlmUnpackDate(int32_t Packed, int &Year, int &Month, int &Day) {
  // Inverse of VlmPackDate: bits 9 and up hold the year, bits 5..8 the month (0..15, so a packed
  // value can carry month 13..15), bits 0..4 the day. E.g. 1,036,381 unpacks to 2024-02-29.
  Year = Packed >> 9;
  Month = (Packed >> 5) & 15;
  Day = Packed & 31;
}

bool VlmIsValidPackedDate(int32_t Packed) {
  int y, m, d;
  VlmUnpackDate(Packed, y, m, d);
  // Rejects zero and negative values; the unpacked fields must then form a real date.
  return Packed > 0 && VlmIsValidDate(y, m, d);
}

int32_t VlmDateToDayNumber(int32_t Packed) {
  if (Packed == 0)
    return 0;
  int y, m, d;
  VlmUnpackDate(Packed, y, m, d);
  int64_t n = DaysBeforeYear(y);
  // Stops at December even when the unpacked month is 13..15. E.g. 0001-03-01 gives 366 + 31 + 28
  // + 1 = 426.
  for (int i = 1; i < m && i <= 12; ++i)
    n += VlmDaysInMonth(y, i);
  return static_cast<int32_t>(n + d);
}

int32_t VlmDayNumberToDate(int32_t DayNumber) {
  if (DayNumber == 0)
    return 0;
  // Days 367..DaysBeforeYear(10000) span 0001-01-01 through 9999-12-31.
  if (DayNumber < DaysBeforeYear(1) + 1 || DayNumber > DaysBeforeYear(10000))
    RaiseDateRange(VlmIntToStr(DayNumber));
  // No year has more than 366 days, so DayNumber / 366 never exceeds the true year, and the loop
  // steps forward from there. E.g. 367: y = 1, DaysBeforeYear(2) = 731 is not below 367, so rest =
  // 1 and the result is 0001-01-01.
  int64_t y = DayNumber / 366;
  while (DaysBeforeYear(y + 1) < DayNumber)
    ++y;
  int64_t rest = DayNumber - DaysBeforeYear(y);
  int m = 1;
  while (rest > VlmDaysInMonth(static_cast<int>(y), m)) {
    rest -= VlmDaysInMonth(static_cast<int>(y), m);
    ++m;
  }
  return VlmPackDate(static_cast<int>(y), m, static_cast<int>(rest));
}

TVlmTimeStamp VlmAddMilliseconds(TVlmTimeStamp Stamp, int64_t Ms) {
  int64_t total = int64_t{VlmDateToDayNumber(Stamp.Date)} * kVlmMsPerDay + Stamp.Time;
  // Any Ms beyond the whole day-number span plus a day surely leaves the range; rejecting it first
  // keeps total + Ms within int64.
  int64_t limit = DaysBeforeYear(10000) * int64_t{kVlmMsPerDay} + kVlmMsPerDay;
  if (Ms > limit || Ms < -limit)
    RaiseDateRange(VlmIntToStr(Ms));
  total += Ms;
  int64_t days = total / kVlmMsPerDay, time = total % kVlmMsPerDay;
  // Division truncates toward zero, so a negative remainder is moved into the previous day: total
  // -1 becomes day -1, time 86,399,999.
  if (time < 0) {
    time += kVlmMsPerDay;
    --days;
  }
  if (days < DaysBeforeYear(1) + 1 || days > DaysBeforeYear(10000))
    RaiseDateRange(VlmIntToStr(Ms));
  return {VlmDayNumberToDate(static_cast<int32_t>(days)), static_cast<int32_t>(time)};
}

int64_t VlmTimeStampDiff(TVlmTimeStamp A, TVlmTimeStamp B) {
  // Both parts are widened before subtracting, so a span of thousands of years cannot overflow.
  return (int64_t{VlmDateToDayNumber(A.Date)} - VlmDateToDayNumber(B.Date)) * kVlmMsPerDay +
         (int64_t{A.Time} - B.Time);
}

int VlmCompareTimeStamps(TVlmTimeStamp A, TVlmTimeStamp B) {
  Require(A.Time >= 0 && A.Time < kVlmMsPerDay && B.Time >= 0 && B.Time < kVlmMsPerDay,
          "Invalid time stamp in CompareTimeStamps");
  // Packed dates compare like calendar dates because month*32 + day stays below 512, the weight of
  // one year.
  if (A.Date != B.Date)
    return A.Date < B.Date ? -1 : 1;
  return A.Time < B.Time ? -1 : A.Time > B.Time ? 1 : 0;
}

std::string VlmDateToStr(int32_t Packed) {
  int y, m, d;
  VlmUnpackDate(Packed, y, m, d);
  char b[32];
  std::snprintf(b, sizeof b, "%02d.%02d.%04d", d, m, y);
  return b;
}

bool VlmTryStrToDate(std::string_view Text, int32_t &Packed) {
  // The first separator kind found fixes the field order: '.' wins over '/', and text with neither
  // is read with '-' (and fails if none is present).
  char sep = Text.find('.') != std::string_view::npos   ? '.'
             : Text.find('/') != std::string_view::npos ? '/'
                                                        : '-';
  int parts[3], digits[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= Text.size() || Text[pos] != sep)
        return false;
      ++pos;
    }
    if (!ReadNumber(Text, pos, parts[i], digits[i]))
      return false;
  }
  // Exactly three numbers of 1..5 digits joined by the separator; nothing may follow.
  if (pos != Text.size())
    return false;
  int day, month, year, yearDigits;
  if (sep == '.') {
    day = parts[0], month = parts[1], year = parts[2], yearDigits = digits[2];
  } else if (sep == '/') {
    month = parts[0], day = parts[1], year = parts[2], yearDigits = digits[2];
  } else {
    year = parts[0], month = parts[1], day = parts[2], yearDigits = digits[0];
  }
  // The digit count, not the value, decides the century: "1.2.29" is 2029 and "1.2.30" is 1930,
  // but "1.2.0029" stays year 29.
  if (yearDigits <= 2)
    year += year < 30 ? 2000 : 1900;
  if (!VlmIsValidDate(year, month, day))
    return false;
  Packed = VlmPackDate(year, month, day);
  return true;
}

std::string VlmTimeToStr(int64_t Ticks, int Precision) {
  // Sub-millisecond ticks are dropped and hours are not wrapped at 24. E.g. 452,967,890,000 ticks
  // is 45,296,789 ms, printed as "12:34:56.789" at precision 4.
  int64_t ms = Ticks / kVlmTicksPerMs;
  int h = static_cast<int>(ms / 3600000), n = static_cast<int>(ms / 60000 % 60),
      s = static_cast<int>(ms / 1000 % 60), z = static_cast<int>(ms % 1000);
  std::string r = Two(h);
  if (Precision >= 2)
    r.append(1, ':').append(Two(n));
  if (Precision >= 3)
    r.append(1, ':').append(Two(s));
  if (Precision >= 4) {
    char b[16];
    std::snprintf(b, sizeof b, ".%03d", z);
    r += b;
  }
  return r;
}

bool VlmTryStrToTime(std::string_view Text, int64_t &Ticks, bool AllowHour24) {
  int clock12 = 0; // 1 AM, 2 PM
  // The 12-hour suffix is a blank, A or P, then M in any case, at the very end of the text.
  if (Text.size() >= 3 && Text[Text.size() - 3] == ' ' && IEq(Text[Text.size() - 1], 'M')) {
    char c = Text[Text.size() - 2];
    if (IEq(c, 'A'))
      clock12 = 1;
    else if (IEq(c, 'P'))
      clock12 = 2;
    if (clock12)
      Text.remove_suffix(3);
  }
  size_t pos = 0;
  int h = 0, n = 0, s = 0, digits = 0;
  int64_t fraction = 0;
  bool hasFraction = false;
  if (!ReadNumber(Text, pos, h, digits, 2))
    return false;
  if (pos < Text.size() && Text[pos] == ':') {
    ++pos;
    if (!ReadNumber(Text, pos, n, digits, 2))
      return false;
    if (pos < Text.size() && Text[pos] == ':') {
      ++pos;
      if (!ReadNumber(Text, pos, s, digits, 2))
        return false;
      if (pos < Text.size() && Text[pos] == '.') {
        ++pos;
        size_t start = pos;
        while (pos < Text.size() && Text[pos] >= '0' && Text[pos] <= '9')
          ++pos;
        size_t count = pos - start;
        if (count == 0 || count > 7)
          return false;
        // Pads the fraction to seven digits, one per decimal place down to 100 ns: ".5" gives
        // 5,000,000 ticks (500 ms).
        for (size_t i = 0; i < 7; ++i)
          fraction = fraction * 10 + (i < count ? Text[start + i] - '0' : 0);
        hasFraction = true;
      }
    }
  }
  // Hours are checked below, since their limit depends on the clock.
  if (pos != Text.size() || n > 59 || s > 59)
    return false;
  if (clock12) {
    // 12 AM becomes 0, 12 PM stays 12, 1 PM becomes 13.
    if (h < 1 || h > 12)
      return false;
    if (h == 12)
      h = 0;
    if (clock12 == 2)
      h += 12;
  } else if (h == 24) {
    if (!AllowHour24 || n != 0 || s != 0 || hasFraction)
      return false;
  } else if (h > 23) {
    return false;
  }
  // 10,000,000 ticks per second; "24:00:00" yields 864,000,000,000 ticks, one full day.
  Ticks = ((int64_t{h} * 60 + n) * 60 + s) * 10000000 + fraction;
  return true;
}

std::string VlmTimeStampToStr(TVlmTimeStamp Stamp) {
  std::string r = VlmDateToStr(Stamp.Date);
  r.push_back('_');
  return r.append(VlmTimeToStr(int64_t{Stamp.Time} * kVlmTicksPerMs, 4));
}

bool VlmTryStrToTimeStamp(std::string_view Text, TVlmTimeStamp &Stamp) {
  size_t split = Text.find('_');
  if (split == std::string_view::npos)
    split = Text.find(' ');
  if (split == 0)
    return false;
  // Without date text the date stays 0001-01-01.
  int32_t date = kVlmMinPackedDate;
  int64_t ticks = 0;
  if (split != std::string_view::npos) {
    if (!VlmTryStrToDate(Text.substr(0, split), date) ||
        !VlmTryStrToTime(Text.substr(split + 1), ticks, true))
      return false;
  } else if (Text.find(':') != std::string_view::npos) {
    if (!VlmTryStrToTime(Text, ticks, true))
      return false;
  } else if (!VlmTryStrToDate(Text, date)) {
    return false;
  }
  TVlmTimeStamp r{date, 0};
  // Ticks below one millisecond are dropped.
  int64_t ms = ticks / kVlmTicksPerMs;
  try {
    // Only "24:00:00" reaches a full day, since every other accepted time stays below it.
    // VlmAddMilliseconds carries it into the next day, and its range error after 9999-12-31
    // becomes a false result.
    Stamp = ms >= kVlmMsPerDay ? VlmAddMilliseconds(r, ms) : TVlmTimeStamp{date, static_cast<int32_t>(ms)};
  } catch (const EVlmEngine &) {
    return false;
  }
  return true;
}
