/*
 * Builds engine exception messages and turns failed 16-bit results into thrown exceptions; the
 * signal code gets fixed text, any other code its catalog entry formatted with the arguments.
 */
#include "engine/foundation/VlmCommon.h"

#include "engine/foundation/VlmMessages.h"

namespace {
const char *const kSignalMessage =
    "Non-critical internal Velmora exception (this exception is not visible outside the "
    "debugger and may safely be ignored there)";
}

std::string VlmEngineMessage(int16_t ACode, const TVlmArgs &Args) {
  if (ACode == kVlmSignalCode)
    return kSignalMessage;
  const std::string &entry = VlmMessageText(ACode);
  std::string out;
  // When formatting fails, the unformatted catalog entry is returned instead of raising.
  if (VlmTryFormat(entry, Args, out))
    return out;
  return entry;
}

EVlmEngine::EVlmEngine(int16_t ACode, const TVlmArgs &Args)
    : Exception(VlmEngineMessage(ACode, Args)), FCode(ACode) {}

EVlmEngine::EVlmEngine(int16_t ACode, const std::string &ADescription)
    : EVlmEngine(ACode, TVlmArgs{ADescription}) {}

EVlmEngine::EVlmEngine(int16_t ACode, const char *ADescription) : EVlmEngine(ACode, TVlmArgs{ADescription}) {}

EVlmEngine EVlmEngine::CreateMsg(int16_t ACode, std::string AMessage) {
  return EVlmEngine(TReadyMessage{}, ACode, std::move(AMessage));
}

void RaiseEngineError(int16_t Code, const std::string &Description) { throw EVlmEngine(Code, Description); }

void RaiseEngineError(int16_t Code, const TVlmArgs &Args) { throw EVlmEngine(Code, Args); }

int CheckEngineResult(int Result, const TVlmArgs &Args) {
  // Only the low 16 bits decide: 65535 truncates to -1, so it throws code 1, while success returns
  // the untruncated Result.
  int16_t r = static_cast<int16_t>(Result);
  if (r >= 0)
    return Result;
  throw EVlmEngine(static_cast<int16_t>(-r), Args);
}

int CheckInternalResult(int Result) {
  if (static_cast<int16_t>(Result) >= 0)
    return Result;
  // No arguments are kept: the callee already recorded the error, and the signal only unwinds.
  throw EVlmEngine(kVlmSignalCode, TVlmArgs{});
}

void Require(bool Condition, const std::string &Message) {
  if (!Condition)
    throw ELxPreconditionFailed(Message);
}
