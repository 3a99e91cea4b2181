/*
 * Records an exception in flight in the session's services and converts it to a negative 16-bit
 * result. The exception is sorted by rethrowing it inside nested catch blocks. VlmRaiseRecorded
 * goes the other way, turning a failed result into the signal exception after making sure an error
 * is recorded.
 */
#include "engine/foundation/VlmGuard.h"

#include <exception>

#include "engine/foundation/VlmQuietErrors.h"

int16_t VlmRecordException(TVlmServices &Services) noexcept {
  try {
    try {
      // Rethrows the active exception so the handlers can sort it by type; this is only valid
      // inside a catch block.
      throw;
    } catch (const EVlmEngine &e) {
      return Services.SetLastError(e); // the signal keeps what is recorded
    } catch (const std::exception &e) {
      const char *text = e.what();
      return Services.SetLastError(vecException,
                                   TVlmArgs{std::string(text && *text ? text : "unknown exception")});
    } catch (...) {
      return Services.SetLastError(vecException, TVlmArgs{std::string("unknown exception")});
    }
  } catch (...) {
    // recording itself failed (out of memory): still report a failure
    return static_cast<int16_t>(-vecException);
  }
}

bool VlmCurrentExceptionIsEngine() noexcept {
  try {
    throw;
  } catch (const EVlmEngine &) {
    return true;
  } catch (...) {
    return false;
  }
}

void VlmRaiseRecorded(TVlmServices &Services, int32_t Result) {
  // A generic error is recorded only when nothing is recorded yet and quiet errors are not active,
  // so an earlier specific error is kept.
  if (!TVlmQuietErrors::Active() && Services.LastErrorCode() <= 0)
    Services.SetLastError(vecUnknownError, TVlmArgs{"result " + std::to_string(Result)});
  throw EVlmEngine(kVlmSignalCode, TVlmArgs{});
}
