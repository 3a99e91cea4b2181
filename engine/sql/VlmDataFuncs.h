// VlmDataFuncs: the registry of library functions callable from SQL by name
// (mathematics, strings, dates and times). The parser asks it whether a bare
// word names such a function and how many arguments the call takes. The
// entries are read from the library's rows of the function table
// (VlmSqlFunctions), which also say how each function is computed.
//
// The registry is constant data built once on first use: any thread may
// read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TVlmDataFuncId : uint8_t {
  dfiSin,
  dfiCos,
  dfiAtan,
  dfiAscii,
  dfiPos,
  dfiScan,
  dfiLeftStr,
  dfiRightStr,
  dfiFillStr,
  dfiHexStr,
  dfiYear,
  dfiMonth,
  dfiWeek,
  dfiDay,
  dfiDayOfWeek,
  dfiWeekDayNo,
  dfiHour,
  dfiMinute,
  dfiSecond,
  dfiMillisecond,
  dfiCombineDateTime,
  dfiMakeTime,
  dfiMakeDate,
  dfiMakeTimeStamp,
  dfiTimeStr,
  dfiDateStr,
  dfiDateTimeStr,
  dfiNewGuid
};

// One library function: its id, category, name, the column type codes of
// its parameters, the least number of arguments and the result's column type
// (with the result's string length where the result is a string, else 0).
// Names of the SQL dialect (keywords, functions, types, option words)
// compare without regard to the case of ASCII letters.
bool VlmSameSqlName(std::string_view A, std::string_view B);

struct TVlmDataFunc {
  TVlmDataFuncId FId;
  const char *FClassName;
  const char *FName;
  std::vector<int16_t> FParameterColumnTypes;
  int16_t FMinParameters;
  // -1: the type of the first argument.
  int16_t FResultColumnType;
  uint32_t FResultLength;

  TVlmDataFuncId Id() const { return FId; }
  std::string Name() const { return FName; }
  int MinParams() const { return FMinParameters; }
  int MaxParams() const { return static_cast<int>(FParameterColumnTypes.size()); }

  // The function named Name (without regard to case), or null.
  static const TVlmDataFunc *FindDataFunc(std::string_view Name);
  // Every function in registry order.
  static const std::vector<TVlmDataFunc> &All();
};
