// The error kit: every kind of exception becomes one recorded error and one
// result, the signal records nothing new, and a cleanup cannot overwrite the
// error that caused it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/foundation/VlmGuard.h"

namespace {

// One row per kind of throw. Raise either throws or signals, and the expected fields give
// VlmGuard's result, VlmFlatGuard's default result and the engine code both guards must record.
// Message is checked only when it is not null, because the engine-error rows take their text from
// the catalog.
struct TGuardCase {
  const char *Name;
  void (*Raise)(TVlmServices &);
  int16_t Internal;    // VlmGuard's answer
  int16_t Flat;        // VlmFlatGuard's answer (tfpEngineError)
  int16_t Code;        // the recorded engine code
  const char *Message; // the recorded message
};

// Each row runs against fresh TVlmServices objects. The two signal rows differ only in whether
// SetLastError ran first. With a record, the result is that record's -vecSyntaxError. With none,
// the record becomes vecUnknownError and its text names the raw result -7.
const TGuardCase kCases[] = {
    {"engine error", [](TVlmServices &) { throw EVlmEngine(vecTableNotFound, TVlmArgs{"t"}); },
     -vecTableNotFound, vrcEngineError, vecTableNotFound, nullptr},
    {"signal after a recorded error",
     [](TVlmServices &S) {
       // The record must come before the signal, because the signal adds nothing of its own and
       // the guards report what is already recorded.
       S.SetLastError(vecSyntaxError, TVlmArgs{"x"});
       VlmRaiseRecorded(S, -vecSyntaxError);
     },
     -vecSyntaxError, vrcEngineError, vecSyntaxError, nullptr},
    {"signal with nothing recorded", [](TVlmServices &S) { VlmRaiseRecorded(S, -7); }, -vecUnknownError,
     vrcEngineError, vecUnknownError, "Unknown error: result -7"},
    {"standard exception", [](TVlmServices &) { throw std::runtime_error("disk on fire"); }, -vecException,
     vrcInternalError, vecException, "Exception: disk on fire"},
    {"engine exception family", [](TVlmServices &) { throw EStreamError("short read"); }, -vecException,
     vrcInternalError, vecException, "Exception: short read"},
    {"foreign object", [](TVlmServices &) { throw 42; }, -vecException, vrcInternalError, vecException,
     "Exception: unknown exception"},
};

TEST(VlmGuardTest, EveryExceptionBecomesOneRecordedErrorAndItsResult) {
  for (const TGuardCase &c : kCases) {
    SCOPED_TRACE(c.Name);
    // A separate services object per guard call keeps one call's record from satisfying the next
    // call's checks.
    TVlmServices internal;
    EXPECT_EQ(VlmGuard(internal,
                       [&]() -> int32_t {
                         c.Raise(internal);
                         // The expected results show the lambda never gets this far; 5 only gives
                         // it a result type.
                         return 5;
                       }),
              c.Internal);
    EXPECT_EQ(internal.LastErrorCode(), c.Code);
    if (c.Message) {
      EXPECT_EQ(internal.LastErrorMsg(), c.Message);
    }

    TVlmServices flat;
    EXPECT_EQ(VlmFlatGuard(flat,
                           [&]() -> int16_t {
                             c.Raise(flat);
                             return 5;
                           }),
              c.Flat);
    EXPECT_EQ(flat.LastErrorCode(), c.Code);
    TVlmServices code;
    // With tfpEngineCode, the flat guard answers an engine error with the negated engine code, as
    // VlmGuard does; for example it gives -vecTableNotFound instead of vrcEngineError. Internal
    // errors still give vrcInternalError.
    const int16_t expected = c.Flat == vrcEngineError ? c.Internal : c.Flat;
    EXPECT_EQ(VlmFlatGuard(
                  code,
                  [&]() -> int16_t {
                    c.Raise(code);
                    return 5;
                  },
                  tfpEngineCode),
              expected);
  }
}

TEST(VlmGuardTest, SuccessPassesThroughUntouched) {
  TVlmServices s;
  // 70000 does not fit in int16_t, so this checks that VlmGuard passes the full int32_t result
  // through.
  EXPECT_EQ(VlmGuard(s, [] { return int32_t{70000}; }), 70000);
  EXPECT_EQ(VlmFlatGuard(s, [] { return int16_t{3}; }), 3);
  EXPECT_EQ(s.LastErrorCode(), 0);
  EXPECT_EQ(VlmCheckRecorded(s, 12), 12);
}

TEST(VlmGuardTest, KeepLastErrorRestoresTheCauseAfterACleanupFails) {
  TVlmServices s;
  s.SetLastErrorPos(vecSyntaxError, "SELEKT", 3, "SELEKT 1");
  {
    TVlmKeepLastError keep(s);
    // Result reports the kept error as a negated engine code.
    EXPECT_EQ(keep.Result(), -vecSyntaxError);
    // This stands in for a failing cleanup that overwrites the record inside the scope. The
    // destructor at the closing brace restores the earlier error, including its position and line.
    s.SetLastError(vecTableNotFound, TVlmArgs{"cleanup"});
  }
  EXPECT_EQ(s.LastErrorCode(), vecSyntaxError);
  EXPECT_EQ(s.LastErrorPos(), 3);
  EXPECT_EQ(s.LastErrorLine(), "SELEKT 1");
}

} // namespace
