#include "engine/sql/VlmDataFuncs.h"

#include <algorithm>

#include "engine/foundation/VlmData.h"

bool VlmSameSqlName(std::string_view A, std::string_view B) {
  auto upper = [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C; };
  return std::equal(A.begin(), A.end(), B.begin(), B.end(),
                    [&](char X, char Y) { return upper(X) == upper(Y); });
}

namespace {

constexpr int16_t kFirstArg = -1;

} // namespace

const std::vector<TVlmDataFunc> &TVlmDataFunc::All() {
  static const std::vector<TVlmDataFunc> registry = {
      {dfiSin, "Math", "Sin", {ctFloat}, 1, ctFloat, 0},
      {dfiCos, "Math", "Cos", {ctFloat}, 1, ctFloat, 0},
      {dfiAtan, "Math", "ArcTan", {ctFloat}, 1, ctFloat, 0},
      {dfiAscii, "String", "Ascii", {ctWideString}, 1, ctLongInt, 0},
      {dfiPos, "String", "Pos", {ctWideString, ctWideString}, 2, ctLongInt, 0},
      {dfiScan, "String", "Scan", {ctWideString, ctWideString}, 2, ctLongInt, 0},
      {dfiLeftStr, "String", "LeftStr", {ctWideString, ctLongInt}, 2, kFirstArg, 0},
      {dfiRightStr, "String", "RightStr", {ctWideString, ctLongInt}, 2, kFirstArg, 0},
      {dfiFillStr, "String", "FillStr", {ctWideString, ctLongInt}, 2, kFirstArg, 0},
      {dfiHexStr, "String", "HexStr", {ctLongInt, ctInt64}, 1, ctWideString, 16},
      {dfiYear, "DateTime", "Year", {ctDate}, 1, ctInt16, 0},
      {dfiMonth, "DateTime", "Month", {ctDate}, 1, ctByte, 0},
      {dfiWeek, "DateTime", "Week", {ctDate}, 1, ctByte, 0},
      {dfiDay, "DateTime", "Day", {ctDate}, 1, ctByte, 0},
      {dfiDayOfWeek, "DateTime", "DayOfWeek", {ctDate}, 1, ctWideString, 20},
      {dfiWeekDayNo, "DateTime", "WeekDayNo", {ctDate}, 1, ctByte, 0},
      {dfiHour, "DateTime", "Hour", {ctDateTime}, 1, ctByte, 0},
      {dfiMinute, "DateTime", "Minute", {ctDateTime}, 1, ctByte, 0},
      {dfiSecond, "DateTime", "Second", {ctDateTime}, 1, ctByte, 0},
      {dfiMillisecond, "DateTime", "Millisecond", {ctDateTime}, 1, ctInt16, 0},
      {dfiCombineDateTime, "DateTime", "CombineDateTime", {ctDate, ctTime}, 2, ctDateTime, 0},
      {dfiMakeTime, "DateTime", "MakeTime", {ctByte, ctByte, ctByte, ctInt16}, 2, ctTime, 0},
      {dfiMakeDate, "DateTime", "MakeDate", {ctInt16, ctByte, ctByte}, 3, ctDate, 0},
      {dfiMakeTimeStamp,
       "DateTime",
       "MakeDateTime",
       {ctInt16, ctByte, ctByte, ctByte, ctByte, ctByte, ctInt16},
       5,
       ctDateTime,
       0},
      {dfiTimeStr, "DateTime", "TimeStr", {ctTime, ctByte}, 1, ctString, 20},
      {dfiDateStr, "DateTime", "DateStr", {ctDate}, 1, ctString, 40},
      {dfiDateTimeStr, "DateTime", "DateTimeStr", {ctDateTime, ctByte}, 1, ctString, 60},
      {dfiNewGuid, "", "NewGuid", {}, 0, ctGuid, 0},
  };
  return registry;
}

const TVlmDataFunc *TVlmDataFunc::FindDataFunc(std::string_view Name) {
  for (const TVlmDataFunc &f : All())
    if (VlmSameSqlName(f.FName, Name))
      return &f;
  return nullptr;
}
