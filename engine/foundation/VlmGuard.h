// VlmGuard: how a failure crosses a floor of the engine, in one place.
//
// The rule: an error is recorded once, in the session's services, by the
// code that first meets it. Above that floor it travels either as its
// negative 16-bit result or as the signal (EVlmEngine 9999, "recorded
// already, unwind"); no floor records it again or throws a copy of it.
//
//  - VlmRecordException(Services), called inside a catch block, records the
//    exception in flight and returns its negative result:
//      the signal            -> nothing new; the recorded error's result
//                               (a generic error 52 when nothing is recorded);
//      EVlmEngine            -> its code and message (a compiler error with
//                               its place in the text);
//      any other exception   -> engine error 123 with the exception's message
//                               ("unknown exception" when it carries none).
//  - VlmGuard(Services, Body) runs Body and returns its result, or the
//    result of VlmRecordException when Body raises.
//  - VlmFlatGuard(Services, Body, Policy) is the same for a function of the
//    flat interface: a foreign exception gives vrcInternalError (-102); an
//    engine error gives vrcEngineError (-100) or, under tfpEngineCode, the
//    negated engine code (the statement functions' convention).
//  - VlmRaiseRecorded(Services) raises the signal after a failed result,
//    making sure an error is recorded.
//  - TVlmKeepLastError keeps the recorded error across a cleanup that may
//    record errors of its own.
//
// Everything here runs on the session's thread, like TVlmServices.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/VlmServices.h"

// Records the exception in flight (std::current_exception; call inside a
// catch block only) in Services and returns its negative 16-bit result.
// Never raises.
int16_t VlmRecordException(TVlmServices &Services) noexcept;

// True when the exception in flight is an engine error (the signal
// included); call inside a catch block only.
bool VlmCurrentExceptionIsEngine() noexcept;

// Raises the signal: the failure with Result (< 0) is recorded in Services
// already. When nothing is recorded, a generic error 52 naming Result is
// recorded first, so the failure is never reported as success.
[[noreturn]] void VlmRaiseRecorded(TVlmServices &Services, int32_t Result = -1);

// Returns Result when it is >= 0, else raises the recorded error (see
// VlmRaiseRecorded).
inline int32_t VlmCheckRecorded(TVlmServices &Services, int32_t Result) {
  if (Result < 0)
    VlmRaiseRecorded(Services, Result);
  return Result;
}

// Runs Body (returning an integer result) and returns its result; when Body
// raises, the exception is recorded and its negative result returned.
template <class F> auto VlmGuard(TVlmServices &Services, F &&Body) -> decltype(Body()) {
  try {
    return Body();
  } catch (...) {
    return static_cast<decltype(Body())>(VlmRecordException(Services));
  }
}

// What a flat function answers for an engine error raised in its body.
enum TVlmFlatPolicy : uint8_t {
  tfpEngineError, // vrcEngineError (-100); the code is read with the last error
  tfpEngineCode   // the negated engine code
};

// The flat interface's guard: runs Body and returns its result; when Body
// raises, the exception is recorded and the flat result returned (see the
// header comment).
template <class F>
int16_t VlmFlatGuard(TVlmServices &Services, F &&Body, TVlmFlatPolicy Policy = tfpEngineError) {
  try {
    return static_cast<int16_t>(Body());
  } catch (...) {
    const bool engine = VlmCurrentExceptionIsEngine();
    const int16_t recorded = VlmRecordException(Services);
    if (!engine)
      return vrcInternalError;
    return Policy == tfpEngineCode ? recorded : int16_t{vrcEngineError};
  }
}

// Keeps the session's last error (code, message and place) across a
// cleanup: the destructor puts back what was recorded when the scope began.
class TVlmKeepLastError {
public:
  explicit TVlmKeepLastError(TVlmServices &AServices)
      : FServices(AServices), FSaved(AServices.SaveLastError()) {}
  ~TVlmKeepLastError() { FServices.RestoreLastError(FSaved); }
  TVlmKeepLastError(const TVlmKeepLastError &) = delete;
  TVlmKeepLastError &operator=(const TVlmKeepLastError &) = delete;

  // The result of the kept error (-code, 0 when none was recorded).
  int16_t Result() const { return static_cast<int16_t>(-FSaved.Code); }

private:
  TVlmServices &FServices;
  TVlmErrorState FSaved;
};
