/*
 * Builds the SQL library-function registry from the library rows of the function table and looks
 * entries up by name. All() fills a function-local static once on first call, and FindDataFunc
 * scans it in order.
 */
#include "engine/sql/VlmDataFuncs.h"

#include <algorithm>

#include "engine/foundation/VlmData.h"
#include "engine/sql/VlmSqlFunctions.h"

bool VlmSameSqlName(std::string_view A, std::string_view B) {
  // Only ASCII a to z are raised, by subtracting 32; every other byte compares as it is.
  auto upper = [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C; };
  // The four-iterator form also fails on differing lengths, so "SIN" does not match "SINH".
  return std::equal(A.begin(), A.end(), B.begin(), B.end(),
                    [&](char X, char Y) { return upper(X) == upper(Y); });
}

namespace {

// Result type given to rows whose result is not rrFixed: the type of the first argument.
constexpr int16_t kFirstArg = -1;

} // namespace

// The library's rows of the function table, as the parser reads them.
const std::vector<TVlmDataFunc> &TVlmDataFunc::All() {
  static const std::vector<TVlmDataFunc> registry = [] {
    std::vector<TVlmDataFunc> r;
    for (const TVlmFunctionRow &row : VlmFunctionTable())
      if (row.IsLibrary())
        r.push_back({row.LibraryId, row.Category, row.Name, row.Parameters, row.MinArgs,
                     row.Result == rrFixed ? row.ResultColumnType : kFirstArg, row.ResultLength});
    return r;
  }();
  return registry;
}

const TVlmDataFunc *TVlmDataFunc::FindDataFunc(std::string_view Name) {
  // The first match in registry order wins; the returned pointer points into the static vector,
  // which is never changed after it is built.
  for (const TVlmDataFunc &f : All())
    if (VlmSameSqlName(f.FName, Name))
      return &f;
  return nullptr;
}
