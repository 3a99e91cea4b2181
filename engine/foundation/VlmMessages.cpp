/*
 * Builds the two message tables from the row lists in VlmMessages.h and checks them at compile
 * time. Engine texts are also copied once into an array indexed by code for direct lookup. Flat
 * result texts are found by a linear search that falls back to the first row.
 */
#include "engine/foundation/VlmMessages.h"

#include <algorithm>
#include <array>

namespace {

#define VLM_MESSAGE_ROW(Name, Number, Text) {Name, #Name, Text},
constexpr TVlmMessageRow kEngineCodes[] = {VLM_ENGINE_CODES(VLM_MESSAGE_ROW)};
constexpr TVlmMessageRow kFlatResults[] = {VLM_FLAT_RESULTS(VLM_MESSAGE_ROW)};
#undef VLM_MESSAGE_ROW

// Codes must rise strictly, which rules out duplicates, and stay within 1..kVlmMaxEngineCode so
// the indexed array cannot overflow.
constexpr bool CodesAscendInCatalogRange() {
  int previous = 0;
  for (const TVlmMessageRow &row : kEngineCodes) {
    if (row.Code <= previous || row.Code > kVlmMaxEngineCode)
      return false;
    previous = row.Code;
  }
  return true;
}
static_assert(CodesAscendInCatalogRange(), "engine codes ascend, each once, within 1..kVlmMaxEngineCode");
static_assert(kFlatResults[0].Code == vrcUnknownError, "the first flat result is the fallback text");

} // namespace

const std::string &VlmMessageText(int Code) {
  // Index = engine code; codes without a row keep an empty text.
  static const std::array<std::string, kVlmMaxEngineCode + 1> texts = [] {
    // Filled once, on the first call; function-local static initialisation is thread-safe in C++11
    // and later.
    std::array<std::string, kVlmMaxEngineCode + 1> t;
    for (const TVlmMessageRow &row : kEngineCodes)
      t[static_cast<size_t>(row.Code)] = row.Text;
    return t;
  }();
  static const std::string empty;
  // Out-of-range codes get a shared empty string, not an index past the array.
  if (Code < 1 || Code > kVlmMaxEngineCode)
    return empty;
  return texts[static_cast<size_t>(Code)];
}

std::string VlmResultText(int16_t Result) {
  for (const TVlmMessageRow &row : kFlatResults)
    if (row.Code == Result)
      return row.Text;
  return kFlatResults[0].Text;
}

int16_t ErrorText(int16_t Result, char *Buffer, int MaxLen) {
  if (!Buffer || MaxLen < 0)
    return 0;
  std::string text = VlmResultText(Result);
  // Buffer must hold MaxLen + 1 characters, since the terminator follows the copied text; MaxLen 0
  // writes only the terminator.
  size_t n = std::min(text.size(), static_cast<size_t>(MaxLen));
  std::copy_n(text.data(), n, Buffer);
  Buffer[n] = '\0';
  return 0;
}

std::span<const TVlmMessageRow> VlmEngineCodeRows() { return kEngineCodes; }

std::span<const TVlmMessageRow> VlmFlatResultRows() { return kFlatResults; }
