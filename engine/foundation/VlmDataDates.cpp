// The date and time types of VlmData: Date (6), Time (13), DateTime (17).
#include <cmath>
#include <limits>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmData.h"

namespace {

// True for Date and DateTime columns but not Time. Comparison and subtraction use it to accept
// either kind that carries a calendar date.
bool IsDateKind(const TVlmDataType *T) { return T->ColumnType() == ctDate || T->ColumnType() == ctDateTime; }

// Reports the offending value against the fixed TimeStamp calendar bounds. It never returns, so
// callers need no code after it.
[[noreturn]] void RaiseStampRange(const std::string &Value) {
  RaiseEngineError(vecRangeExceeded, TVlmArgs{Value, "TimeStamp", "01.01.0001", "31.12.9999"});
}

// Milliseconds of a number of days, checked against the calendar's range.
int64_t DaysToMs(double Days) {
  // Rounds to whole milliseconds before the range test. The test is negated, so a NaN product also
  // fails `<` and raises instead of being cast to an integer.
  double ms = std::round(Days * kVlmMsPerDay);
  if (!(std::fabs(ms) < 4.0e14))
    RaiseStampRange(std::to_string(Days));
  return static_cast<int64_t>(ms);
}

// Reduces a tick count into [0, kVlmTicksPerDay). C++ `%` keeps the sign of the dividend, so a
// negative remainder is shifted up by one day. For example, -1 tick becomes kVlmTicksPerDay - 1.
int64_t WrapDay(int64_t Ticks) {
  Ticks %= kVlmTicksPerDay;
  return Ticks < 0 ? Ticks + kVlmTicksPerDay : Ticks;
}

} // namespace

// Byte layouts that the getters and setters depend on. Date is a 4-byte packed date. DateTime is
// that date followed by a 4-byte millisecond-of-day. Time is 2 bytes of whole minutes when
// Precision() is at most 2, and 4 bytes of milliseconds otherwise.
uint32_t TVlmDateTimeType::ValueSize() const {
  switch (ColumnType()) {
  case ctDate:
    return 4;
  case ctDateTime:
    return 8;
  default:
    return Precision() <= 2 ? 2 : 4;
  }
}

std::string TVlmDateTimeType::SqlName() const {
  return ColumnType() == ctDate ? "Date" : ColumnType() == ctTime ? "Time" : "TimeStamp";
}

std::string TVlmDateTimeType::VscName() const {
  return ColumnType() == ctDate ? "Date" : ColumnType() == ctTime ? "Time" : "DateTime";
}

// The default is midnight for Time. For Date and DateTime it is the earliest packed date at 0 ms,
// and a Date column keeps only the date part.
void TVlmDateTimeType::GetDefault(TVlmDataValue &Value) const {
  if (ColumnType() == ctTime)
    SetTime(Value, 0);
  else
    SetTimeStamp(Value, {kVlmMinPackedDate, 0});
}

// Time's maximum is the last millisecond before 24:00. The other kinds take the latest packed date
// at the last millisecond of the day.
void TVlmDateTimeType::GetMaximum(TVlmDataValue &Value) const {
  if (ColumnType() == ctTime)
    SetTime(Value, kVlmTicksPerDay - kVlmTicksPerMs);
  else
    SetTimeStamp(Value, {kVlmMaxPackedDate, kVlmMsPerDay - 1});
}

// Null counts as the minimum only for nullable types at Level 4 or above. Otherwise the default,
// which is already the smallest value, is used.
void TVlmDateTimeType::GetMinimum(TVlmDataValue &Value) const {
  if (Nullable() && Level() >= 4)
    SetNull(Value);
  else
    GetDefault(Value);
}

// A type that is not nullable never reports null. With a separate null byte, that byte decides.
// Without one, a stored date of 0 (and a time of 0 for DateTime) marks null. Time has no such
// encoding, so it reports not null.
bool TVlmDateTimeType::IsNull(const TVlmDataValue &Value) const {
  if (!Nullable())
    return false;
  const uint8_t *img = ImageOf(Value);
  if (HasNullByte())
    return NullByteClear(img);
  const uint8_t *p = img + ValueOffset();
  switch (ColumnType()) {
  case ctDate:
    return VlmLoad<int32_t>(p) == 0;
  case ctDateTime:
    return VlmLoad<int32_t>(p) == 0 && VlmLoad<int32_t>(p + 4) == 0;
  default:
    return false;
  }
}

// A null source becomes null or the default. A Time target takes only the time of day from the
// other type. The other kinds take the full timestamp from the other type's GetTimeStamp.
void TVlmDateTimeType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                              const TVlmDataType *OtherType) const {
  if (OtherType->IsNull(Other))
    return SetNullOrDefault(Value, this);
  switch (ColumnType()) {
  case ctTime:
    return SetTime(Value, OtherType->GetTime(Other));
  default:
    return SetTimeStamp(Value, OtherType->GetTimeStamp(Other));
  }
}

// For Time, V counts minutes in 0..1440. 1440 gives exactly kVlmTicksPerDay, which SetTime accepts
// as 24:00. For the date kinds, V is a day number of at least 1, stored at midnight. SetTimeStamp
// then checks the resulting packed date again.
void TVlmDateTimeType::SetInteger(TVlmDataValue &Value, int64_t V) const {
  if (ColumnType() == ctTime) {
    if (V < 0 || V > 24 * 60)
      RaiseRange(VlmIntToStr(V), "0", "1440");
    return SetTime(Value, V * kVlmTicksPerMinute);
  }
  if (V < 1 || V > std::numeric_limits<int32_t>::max())
    RaiseStampRange(VlmIntToStr(V));
  SetTimeStamp(Value, {VlmDayNumberToDate(static_cast<int32_t>(V)), 0});
}

// V is fractional minutes for Time and fractional days otherwise. The negated range tests also
// reject NaN. A Date keeps the floor of the day number, so 738000.75 stores day 738000.
void TVlmDateTimeType::SetDouble(TVlmDataValue &Value, double V) const {
  if (ColumnType() == ctTime) {
    double ticks = std::round(V * kVlmTicksPerMinute);
    if (!(ticks >= 0 && ticks <= double(kVlmTicksPerDay)))
      RaiseRange(std::to_string(V), "0", "1440");
    return SetTime(Value, static_cast<int64_t>(ticks));
  }
  if (ColumnType() == ctDate) {
    if (!(V >= 1 && V < 4.0e6))
      RaiseStampRange(std::to_string(V));
    return SetDate(Value, VlmDayNumberToDate(static_cast<int32_t>(std::floor(V))));
  }
  // A DateTime needs at least one whole day of milliseconds, which matches SetInteger's lower
  // bound of day 1. The value is then applied as an offset from the zero stamp {0, 0}.
  int64_t ms = DaysToMs(V);
  if (ms < kVlmMsPerDay)
    RaiseStampRange(std::to_string(V));
  SetTimeStamp(Value, VlmAddMilliseconds({0, 0}, ms));
}

// Inverse of SetDouble. Time gives fractional minutes. The date kinds give day number plus
// fraction of day, so noon on day N reads back as N + 0.5.
double TVlmDateTimeType::GetDouble(const TVlmDataValue &Value) const {
  if (ColumnType() == ctTime)
    return static_cast<double>(GetTime(Value)) / kVlmTicksPerMinute;
  TVlmTimeStamp ts = GetTimeStamp(Value);
  return VlmDateToDayNumber(ts.Date) + static_cast<double>(ts.Time) / kVlmMsPerDay;
}

// Date defers to the base class. DateTime anchors the time at the earliest packed date. For Time,
// 24:00 itself is allowed.
void TVlmDateTimeType::SetTime(TVlmDataValue &Value, int64_t Ticks) const {
  if (ColumnType() == ctDate)
    return TVlmDataType::SetTime(Value, Ticks);
  if (ColumnType() == ctDateTime)
    return SetTimeStamp(Value, VlmAddMilliseconds({kVlmMinPackedDate, 0}, Ticks / kVlmTicksPerMs));
  if (Ticks < 0 || Ticks > kVlmTicksPerDay)
    RaiseRange(VlmIntToStr(Ticks / kVlmTicksPerMs) + " ms", "00:00", "24:00");
  // The 2-byte layout keeps whole minutes only, so seconds and milliseconds are truncated. 90,500
  // ms, for instance, reads back as one minute.
  uint8_t *img = PrepareInline(Value);
  if (ValueSize() == 2)
    VlmStore<int16_t>(img + ValueOffset(), static_cast<int16_t>(Ticks / kVlmTicksPerMinute));
  else
    VlmStore<int32_t>(img + ValueOffset(), static_cast<int32_t>(Ticks / kVlmTicksPerMs));
  MarkAssigned(img);
}

// Mirrors SetTime's layouts. DateTime scales its stored milliseconds up to ticks.
int64_t TVlmDateTimeType::GetTime(const TVlmDataValue &Value) const {
  if (ColumnType() == ctDate)
    return TVlmDataType::GetTime(Value);
  if (ColumnType() == ctDateTime)
    return int64_t{GetTimeStamp(Value).Time} * kVlmTicksPerMs;
  const uint8_t *p = ImageOf(Value) + ValueOffset();
  if (ValueSize() == 2)
    return int64_t{VlmLoad<int16_t>(p)} * kVlmTicksPerMinute;
  return int64_t{VlmLoad<int32_t>(p)} * kVlmTicksPerMs;
}

// Storing through SetTimeStamp at midnight clears any time part a DateTime held.
void TVlmDateTimeType::SetDate(TVlmDataValue &Value, int32_t Packed) const {
  if (ColumnType() == ctTime)
    return TVlmDataType::SetDate(Value, Packed);
  SetTimeStamp(Value, {Packed, 0});
}

int32_t TVlmDateTimeType::GetDate(const TVlmDataValue &Value) const {
  if (ColumnType() == ctTime)
    return TVlmDataType::GetDate(Value);
  // Date and DateTime both keep the packed date in their first 4 bytes, so one load serves both.
  return VlmLoad<int32_t>(ImageOf(Value) + ValueOffset());
}

// A Time column keeps only the time part. A date of 0 passes the check, since it is the null
// marker IsNull looks for. The time is validated for every kind but stored only for DateTime.
void TVlmDateTimeType::SetTimeStamp(TVlmDataValue &Value, TVlmTimeStamp V) const {
  if (ColumnType() == ctTime)
    return SetTime(Value, int64_t{V.Time} * kVlmTicksPerMs);
  if (V.Date != 0 && !VlmIsValidPackedDate(V.Date))
    RaiseStampRange(VlmIntToStr(V.Date));
  if (V.Time < 0 || V.Time >= kVlmMsPerDay)
    RaiseStampRange(VlmIntToStr(V.Time) + " ms");
  uint8_t *img = PrepareInline(Value);
  VlmStore<int32_t>(img + ValueOffset(), V.Date);
  if (ColumnType() == ctDateTime)
    VlmStore<int32_t>(img + ValueOffset() + 4, V.Time);
  MarkAssigned(img);
}

TVlmTimeStamp TVlmDateTimeType::GetTimeStamp(const TVlmDataValue &Value) const {
  const uint8_t *p = ImageOf(Value) + ValueOffset();
  switch (ColumnType()) {
  case ctDate:
    return {VlmLoad<int32_t>(p), 0};
  case ctDateTime:
    return {VlmLoad<int32_t>(p), VlmLoad<int32_t>(p + 4)};
  default:
    // Time is presented as its time of day on the earliest packed date, the same anchor SetTime
    // uses for DateTime.
    return {kVlmMinPackedDate, static_cast<int32_t>(GetTime(Value) / kVlmTicksPerMs)};
  }
}

// Time compares only with Time. Date and DateTime compare with each other.
bool TVlmDateTimeType::CanCompareTo(const TVlmDataType *OtherType) const {
  if (ColumnType() == ctTime)
    return OtherType->ColumnType() == ctTime;
  return IsDateKind(OtherType);
}

// Incomparable types fall back to the base comparison, and a null on either side gives vcrNull.
// The -1/0/1 outcome is shifted by 2, so "less" returns 1 and "greater" returns 3. A Date on the
// left compares against the other side's date alone, ignoring any time.
int TVlmDateTimeType::CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                                const TVlmDataType *OtherType, TStrCmpOptions) const {
  if (!CanCompareTo(OtherType))
    return TVlmDataType::CompareTo(Value, OtherValue, OtherType, 0);
  if (IsNull(Value) || OtherType->IsNull(OtherValue))
    return vcrNull;
  int r;
  if (ColumnType() == ctTime) {
    int64_t a = GetTime(Value), b = OtherType->GetTime(OtherValue);
    r = a < b ? -1 : a > b ? 1 : 0;
  } else if (ColumnType() == ctDate) {
    int32_t a = VlmDateToDayNumber(GetDate(Value)), b = VlmDateToDayNumber(OtherType->GetDate(OtherValue));
    r = a < b ? -1 : a > b ? 1 : 0;
  } else {
    r = VlmCompareTimeStamps(GetTimeStamp(Value), OtherType->GetTimeStamp(OtherValue));
  }
  return r + 2;
}

// Base-class conversions are tried first. Date and Time accept numbers only when the conversion is
// explicit. DateTime accepts Float, Date and Time even implicitly.
bool TVlmDateTimeType::CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const {
  if (TVlmDataType::CanConvertFrom(OtherType, Explicitly))
    return true;
  int16_t o = OtherType->ColumnType();
  switch (ColumnType()) {
  case ctDate:
    return o == ctDate || (Explicitly && (o == ctFloat || o == ctLongInt || o == ctInt64));
  case ctTime:
    return o == ctTime || (Explicitly && (o == ctInt16 || o == ctFloat || o == ctLongInt));
  default:
    return o == ctDateTime || o == ctFloat || o == ctDate || o == ctTime;
  }
}

// Floats go through SetDouble. Date/DateTime sources feed Date/DateTime targets, and Time feeds
// DateTime at the earliest date. Every other pair, including Date to Time, goes to DefaultConvert.
void TVlmDateTimeType::ConvertFrom(TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                                   const TVlmDataType *OtherType) const {
  if (OtherType->IsNull(OtherValue))
    return SetNullOrDefault(Value, this);
  switch (OtherType->ColumnType()) {
  case ctFloat:
    return SetDouble(Value, OtherType->GetDouble(OtherValue));
  case ctDate:
  case ctDateTime:
    if (ColumnType() != ctTime)
      return SetTimeStamp(Value, OtherType->GetTimeStamp(OtherValue));
    break;
  case ctTime:
    if (ColumnType() == ctDateTime)
      return SetTimeStamp(Value, OtherType->GetTimeStamp(OtherValue));
    break;
  default:
    break;
  }
  DefaultConvert(OtherValue, OtherType, Value, this);
}

std::string TVlmDateTimeType::ConvertToString(const TVlmDataValue &Value) const {
  // Null prints as an empty string, which ConvertFromString reads back as null.
  if (IsNull(Value))
    return {};
  switch (ColumnType()) {
  case ctDate:
    return VlmDateToStr(GetDate(Value));
  case ctTime:
    return VlmTimeToStr(GetTime(Value), Precision());
  default:
    return VlmTimeStampToStr(GetTimeStamp(Value));
  }
}

void TVlmDateTimeType::ConvertFromString(TVlmDataValue &Value, std::string_view Str) const {
  if (Str.empty())
    return SetNull(Value);
  // The quoted copy exists only to build the conversion error messages below.
  std::string quoted(1, '"');
  quoted.append(Str).push_back('"');
  switch (ColumnType()) {
  case ctDate: {
    int32_t packed;
    if (!VlmTryStrToDate(Str, packed))
      throw EConvertError(quoted + " is not a valid date");
    return SetDate(Value, packed);
  }
  case ctTime: {
    int64_t ticks;
    if (!VlmTryStrToTime(Str, ticks, true))
      throw EConvertError(quoted + " is not a valid time");
    return SetTime(Value, ticks);
  }
  default: {
    TVlmTimeStamp ts;
    if (!VlmTryStrToTimeStamp(Str, ts))
      throw EConvertError(quoted + " is not a valid time stamp");
    return SetTimeStamp(Value, ts);
  }
  }
}

// Only + and - are typed, and only with a date or time kind on the left. Level comes from the left
// type, and the result is nullable if either side is. Booleans do not count as numbers. Date ±
// integer stays Date, and other date ± number becomes DateTime. Date − Date yields LongInt days,
// while other date differences and Time − Time yield Float.
const TVlmDataType *TVlmDateTimeType::GetResultDataTypeWith(TVlmDataBinaryOperator Op,
                                                            const TVlmDataType *DataType1,
                                                            const TVlmDataType *DataType2) const {
  if (Op != dboPlus && Op != dboMinus)
    return nullptr;
  int16_t c1 = DataType1->ColumnType(), c2 = DataType2->ColumnType();
  if (c1 != ctDate && c1 != ctTime && c1 != ctDateTime)
    return nullptr;
  bool nullable = DataType1->Nullable() || DataType2->Nullable();
  int16_t level = DataType1->Level();
  const bool number = DataType2->IsNumericType() && c2 != ctBoolean;
  const bool integer = number && DataType2->IsIntegerType();
  if (c1 == ctTime) {
    if (number)
      return DataType1->GetNullableType(nullable);
    if (Op == dboMinus && c2 == ctTime)
      return GetFloatType(ctFloat, nullable, 2, level);
    return nullptr;
  }
  if (number) {
    if (c1 == ctDate && integer)
      return GetDateTimeType(ctDate, nullable, 4, level);
    return GetDateTimeType(ctDateTime, nullable, 4, level);
  }
  if (Op == dboMinus && IsDateKind(DataType2)) {
    if (c1 == ctDate && c2 == ctDate)
      return GetDataType(ctLongInt, nullable, level);
    return GetFloatType(ctFloat, nullable, 2, level);
  }
  return nullptr;
}

void TVlmDateTimeType::CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1,
                                     const TVlmDataValue &Value2, TVlmDataValue &Result,
                                     const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                                     const TVlmDataType *ResultType) const {
  // Expects the operand types that GetResultDataTypeWith accepted. Minus is handled by negating
  // the numeric operand.
  int16_t c1 = DataType1->ColumnType(), c2 = DataType2->ColumnType();
  const int sign = Op == dboMinus ? -1 : 1;
  if (DataType2->IsNumericType()) {
    const bool integer = DataType2->IsIntegerType();
    if (c1 == ctTime) {
      // The minute delta is reduced modulo one day, then the sum wraps, so 23:00 plus 120 minutes
      // gives 01:00.
      double minutes = DataType2->GetDouble(Value2) * sign;
      double delta = std::fmod(std::round(minutes * kVlmTicksPerMinute), double(kVlmTicksPerDay));
      return ResultType->SetTime(Result, WrapDay(DataType1->GetTime(Value1) + static_cast<int64_t>(delta)));
    }
    // Whole days are added to the day number. Both the ±4,000,000 bound on n and a resulting day
    // below 367 raise, and each error reports n, not the day.
    if (c1 == ctDate && integer) {
      int64_t n = DataType2->GetInteger(Value2);
      if (n > 4000000 || n < -4000000)
        RaiseStampRange(VlmIntToStr(n));
      int64_t day = VlmDateToDayNumber(DataType1->GetDate(Value1)) + sign * n;
      if (day < 367 || day > std::numeric_limits<int32_t>::max())
        RaiseStampRange(VlmIntToStr(n));
      return ResultType->SetDate(Result, VlmDayNumberToDate(static_cast<int32_t>(day)));
    }
    // Integer days scale exactly to milliseconds. Fractional days are rounded by DaysToMs. The
    // signed offset is then added to the left timestamp.
    int64_t ms;
    if (integer) {
      int64_t n = DataType2->GetInteger(Value2);
      if (n > 4000000 || n < -4000000)
        RaiseStampRange(VlmIntToStr(n));
      ms = n * kVlmMsPerDay;
    } else {
      ms = DaysToMs(DataType2->GetDouble(Value2));
    }
    return ResultType->SetTimeStamp(Result, VlmAddMilliseconds(DataType1->GetTimeStamp(Value1), sign * ms));
  }
  // Time − Time is a signed difference in minutes, so an earlier left operand gives a negative
  // result.
  if (c1 == ctTime && c2 == ctTime) {
    double minutes = static_cast<double>(DataType1->GetTime(Value1) - DataType2->GetTime(Value2)) /
                     static_cast<double>(kVlmTicksPerMinute);
    return ResultType->SetDouble(Result, minutes);
  }
  // The subtraction is done in int64 so two extreme int32 day numbers cannot overflow.
  if (c1 == ctDate && c2 == ctDate)
    return ResultType->SetInteger(Result, int64_t{VlmDateToDayNumber(DataType1->GetDate(Value1))} -
                                              VlmDateToDayNumber(DataType2->GetDate(Value2)));
  // Any remaining date pair yields its millisecond difference as fractional days.
  int64_t diff = VlmTimeStampDiff(DataType1->GetTimeStamp(Value1), DataType2->GetTimeStamp(Value2));
  ResultType->SetDouble(Result, static_cast<double>(diff) / kVlmMsPerDay);
}
