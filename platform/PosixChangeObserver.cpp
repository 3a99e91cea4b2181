/*
 * Keeps the installed observer in one atomic pointer and passes each change to it. A refused
 * change fails with errno EIO, which PosixMapErrno turns into 31, and the OS text of EIO is kept
 * for the message.
 */
#include "platform/PosixChangeObserver.h"

#include <atomic>
#include <cerrno>

#include "platform/PosixError.h"

namespace {
std::atomic<IPosixChangeObserver *> GObserver{nullptr};
} // namespace

void PosixSetChangeObserver(IPosixChangeObserver *Observer) { GObserver = Observer; }

bool PosixAllowChange(const TPosixChange &Change) {
  IPosixChangeObserver *observer = GObserver.load();
  if (!observer || observer->Allow(Change))
    return true;
  PosixSetLastErrorFromErrno(EIO);
  return false;
}

void PosixChangeDone(const TPosixChange &Change) {
  if (IPosixChangeObserver *observer = GObserver.load())
    observer->Done(Change);
}
