// VlmDateTime: the engine's date and time encodings and their text forms.
//
//  - Packed date (32-bit): year x 512 + month x 32 + day; 0 = no date.
//    Packed dates of positive years compare correctly as integers.
//  - Day number: days from a proleptic Gregorian year 0 (a leap year);
//    0001-01-01 is day 367. Day number 0 <-> packed date 0.
//  - Time of a value: 100-ns ticks since midnight (int64).
//  - TVlmTimeStamp: packed date + milliseconds since midnight (0..86,399,999).
//
// Valid years are 1..9999; arithmetic that leaves them raises engine error 81.
// Text forms: "dd.mm.yyyy", "hh:nn:ss.zzz", "dd.mm.yyyy_hh:nn:ss.zzz".
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TVlmTimeStamp {
  int32_t Date; // packed date
  int32_t Time; // milliseconds since midnight
  bool operator==(const TVlmTimeStamp &) const = default;
};

constexpr int32_t kVlmMsPerDay = 86400000;
constexpr int64_t kVlmTicksPerMs = 10000;
constexpr int64_t kVlmTicksPerMinute = 600000000;
constexpr int64_t kVlmTicksPerDay = int64_t{kVlmMsPerDay} * kVlmTicksPerMs;
// Packed 0001-01-01, the default date.
constexpr int32_t kVlmMinPackedDate = 1 * 512 + 1 * 32 + 1;
constexpr int32_t kVlmMaxPackedDate = 9999 * 512 + 12 * 32 + 31;

bool VlmIsLeapYear(int Year);
int VlmDaysInMonth(int Year, int Month);
bool VlmIsValidDate(int Year, int Month, int Day);

constexpr int32_t VlmPackDate(int Year, int Month, int Day) { return Year * 512 + Month * 32 + Day; }
void VlmUnpackDate(int32_t Packed, int &Year, int &Month, int &Day);
// True when Packed is a real calendar date of years 1..9999.
bool VlmIsValidPackedDate(int32_t Packed);

// Packed date -> day number (0 -> 0). The packed date must be valid.
int32_t VlmDateToDayNumber(int32_t Packed);
// Day number -> packed date (0 -> 0). Raises engine error 81 outside years
// 1..9999.
int32_t VlmDayNumberToDate(int32_t DayNumber);

// Adds Ms milliseconds, carrying whole days into the date (also backwards).
// Raises engine error 81 when the result leaves years 1..9999.
TVlmTimeStamp VlmAddMilliseconds(TVlmTimeStamp Stamp, int64_t Ms);
// A - B in milliseconds.
int64_t VlmTimeStampDiff(TVlmTimeStamp A, TVlmTimeStamp B);
// -1, 0, 1 by packed date, then by time. Raises ELxPreconditionFailed for a
// time outside 0..86,399,999.
int VlmCompareTimeStamps(TVlmTimeStamp A, TVlmTimeStamp B);

// "dd.mm.yyyy".
std::string VlmDateToStr(int32_t Packed);
// Day.month.year ("."), month/day/year ("/") or year-month-day ("-"); a year
// of at most two digits is 2000 + year below 30, else 1900 + year.
[[nodiscard]] bool VlmTryStrToDate(std::string_view Text, int32_t &Packed);

// "hh", "hh:nn", "hh:nn:ss" or "hh:nn:ss.zzz" for precision 1..4.
std::string VlmTimeToStr(int64_t Ticks, int Precision);
// hh[:nn[:ss[.fraction]]] with an optional " AM"/" PM" (12-hour clock, 12 AM
// is midnight). The fraction is a decimal fraction of a second (".5" is 500
// ms; at most 7 digits). "24:00:00" is accepted only when AllowHour24.
[[nodiscard]] bool VlmTryStrToTime(std::string_view Text, int64_t &Ticks, bool AllowHour24 = true);

// "dd.mm.yyyy_hh:nn:ss.zzz".
std::string VlmTimeStampToStr(TVlmTimeStamp Stamp);
// Date text, "_" or a blank, time text; a time alone is a time of 0001-01-01,
// a date alone is at midnight. "24:00:00" is midnight of the next day.
[[nodiscard]] bool VlmTryStrToTimeStamp(std::string_view Text, TVlmTimeStamp &Stamp);
