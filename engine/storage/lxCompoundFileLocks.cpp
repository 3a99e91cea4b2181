// Opening and closing a container implementation, its clients, the logical
// locks (per client, inside the process), the physical locks (between
// processes, on the lock bytes 768..777 of the container file), the change
// counter and the background thread.
//
// Physical lock protocol (skipped when the container is open exclusively):
//   read   one byte of 768..777, each reader its own, so ten readers in
//          different processes proceed without waiting;
//   write  all ten bytes at once.
// Attempts never wait; a refused attempt sleeps 10..19 ms and tries again,
// up to 100 times.
//
// State transitions of FPhysicalLockType:
//   pltNone  -> pltRead   BeginRead (LockPhysicalRead, then the change counter)
//   pltNone/pltRead -> pltWrite  BeginWrite (the read byte is given up first
//                         and taken back when the write lock is refused)
//   pltWrite -> pltRead/pltNone  ReleaseIdleLocks, after a successful flush;
//                         the downgrade keeps the read byte and unlocks the
//                         others, so there is no moment without a lock
//   pltRead  -> pltNone   ReleaseIdleLocks, when no client holds a lock
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>

#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxCompoundFileImpl.h"
#include "engine/storage/lxMemory.h"
#include "platform/PosixError.h"
#include "platform/PosixFile.h"
#include "platform/PosixLock.h"

namespace {

constexpr int kLockRetries = 100;

void SleepBeforeRetry() {
  thread_local std::minstd_rand rng(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::milliseconds(10 + static_cast<int>(rng() % 10)));
}

} // namespace

// --- opening and closing ---

void TLxCompoundFileImpl::Open(bool StartThread) {
  auto file = TPosixFile::Open(FFileName, FReadOnly ? TPosixAccess::paRead : TPosixAccess::paReadWrite,
                               FExclusive, false);
  if (!file)
    throw EInOutError(VlmFormat("Cannot open file %s.", {FFileName}), PosixGetLastError());
  struct stat st {};
  if (fstat(file->Fd(), &st) == 0) {
    FDevice = static_cast<uint64_t>(st.st_dev);
    FInode = static_cast<uint64_t>(st.st_ino);
  }
  FWritableFd = (fcntl(file->Fd(), F_GETFL) & O_ACCMODE) == O_RDWR;
  FHandle = std::move(file);
  try {
    if (!LockPhysicalRead())
      throw EInOutError(VlmFormat("Cannot lock file %s.", {FFileName}), FLastLockError);
    try {
      if (!RecoverHotJournal(false))
        throw EInOutError(VlmFormat("Cannot lock file %s.", {FFileName}), FLastLockError);
      LoadHeader(true);
    } catch (...) {
      UnlockPhysical();
      throw;
    }
    UnlockPhysical();
  } catch (...) {
    FVirtualFiles.Clear();
    FMasterFile = nullptr;
    FRootDir = nullptr;
    FHeaderSlot = nullptr;
    FHandle.reset();
    throw;
  }
  FPhysicalLockType = pltNone;
  if (StartThread) {
    FStopThread = false;
    FThread = std::thread([this] { ThreadMain(); });
    std::this_thread::yield();
  }
}

void TLxCompoundFileImpl::StopThread() {
  if (!FThread.joinable())
    return;
  {
    std::lock_guard<std::mutex> guard(FThreadMutex);
    FStopThread = true;
  }
  FThreadWake.notify_all();
  FThread.join();
}

void TLxCompoundFileImpl::Close() {
  if (!IsOpen())
    return;
  StopThread();
  std::string first;
  {
    std::lock_guard<std::mutex> guard(FThreadMutex);
    first = std::move(FThreadError);
    FThreadError.clear();
    FHasThreadError = false;
  }
  {
    TLxCriticalSectionGuard guard(FCriticalSection);
    // Flush, unlock and close in every case; the first error is reported
    // once everything is released.
    try {
      if (FPhysicalLockType == pltWrite)
        Flush();
    } catch (const std::exception &e) {
      if (first.empty())
        first = e.what();
    }
    bool activeLock = AnyLock(0, false);
    if (FPhysicalLockType != pltNone)
      UnlockPhysical();
    FPhysicalLockType = pltNone;
    FVirtualFiles.Clear();
    FMasterFile = nullptr;
    FRootDir = nullptr;
    FHeaderSlot = nullptr;
    FHandle.reset();
    if (activeLock && first.empty())
      first = "Closing compound file with active lock.";
  }
  if (!first.empty())
    throw ELxCompoundFileError(first);
}

// --- clients ---

int32_t TLxCompoundFileImpl::AddClient() {
  TLxCriticalSectionGuard guard(FCriticalSection);
  for (size_t i = 0; i < FLocks.size(); ++i)
    if (FLocks[i].Read < 0) {
      FLocks[i] = {0, 0};
      return static_cast<int32_t>(i) + 1;
    }
  size_t first = FLocks.size();
  FLocks.resize(first + 10);
  FLocks[first] = {0, 0};
  return static_cast<int32_t>(first) + 1;
}

void TLxCompoundFileImpl::RemoveClient(int32_t Client) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  if (Client >= 1 && Client <= static_cast<int32_t>(FLocks.size()))
    FLocks[static_cast<size_t>(Client - 1)] = {};
}

int32_t TLxCompoundFileImpl::ClientCount() const {
  int32_t n = 0;
  for (const auto &l : FLocks)
    n += l.Read >= 0 ? 1 : 0;
  return n;
}

bool TLxCompoundFileImpl::AnyLock(int32_t ExceptClient, bool WritersOnly) const {
  for (size_t i = 0; i < FLocks.size(); ++i) {
    if (static_cast<int32_t>(i) + 1 == ExceptClient)
      continue;
    if (FLocks[i].Write > 0 || (!WritersOnly && FLocks[i].Read > 0))
      return true;
  }
  return false;
}

// --- physical locks ---

int TLxCompoundFileImpl::TryLockBytes(int64_t Offset, int64_t Length) {
  switch (PosixTryLock(FHandle->Fd(), Offset, Length, FWritableFd)) {
  case TPosixLockResult::plrOk:
    return 1;
  case TPosixLockResult::plrConflict:
    return 0;
  default:
    return -1;
  }
}

bool TLxCompoundFileImpl::LockPhysicalRead() {
  if (FExclusive)
    return true;
  int32_t pos = FLockPosition;
  for (int retry = 0;;) {
    int r = TryLockBytes(pos, 1);
    if (r > 0) {
      FLockPosition = pos;
      return true;
    }
    if (r < 0) {
      FLastLockError = 1000;
      return false;
    }
    if (pos < lchLockBytes + lchLockByteCount - 1) {
      ++pos;
      continue;
    }
    if (++retry > kLockRetries) {
      FLastLockError = oseSharingViolation;
      return false;
    }
    SleepBeforeRetry();
    pos = lchLockBytes;
  }
}

bool TLxCompoundFileImpl::LockPhysicalWrite() {
  if (FExclusive)
    return true;
  for (int retry = 0;; ++retry) {
    int r = TryLockBytes(lchLockBytes, lchLockByteCount);
    if (r > 0)
      return true;
    if (r < 0) {
      FLastLockError = 1000;
      return false;
    }
    if (retry >= kLockRetries) {
      FLastLockError = oseSharingViolation;
      return false;
    }
    SleepBeforeRetry();
  }
}

void TLxCompoundFileImpl::UnlockPhysical() {
  if (FExclusive || !FHandle)
    return;
  if (FPhysicalLockType == pltWrite)
    PosixUnlock(FHandle->Fd(), lchLockBytes, lchLockByteCount);
  else
    PosixUnlock(FHandle->Fd(), FLockPosition, 1);
}

bool TLxCompoundFileImpl::RecoverHotJournal(bool HoldsWrite) {
  // This process's own session, or nothing left behind.
  if (FJournal.Active() || !FJournal.Exists())
    return true;
  if (!FWritableFd)
    throw ELxCompoundFileError(
        VlmFormat("Compound file \"%s\" was left in the middle of a write by a process that "
                  "ended; open it for writing to repair it.",
                  {FFileName}),
        lceDamaged);
  // The descriptor is writable (a read-only facade's handle only refuses
  // writes of its callers): the old tiles go back through it.
  auto rollBack = [&] { FJournal.RollBack(FHandle->Fd()); };
  if (HoldsWrite || FExclusive) {
    rollBack();
    return true;
  }
  // Only a read byte is held: the write lock is needed to write the old
  // tiles back; the read byte is taken again afterwards.
  const int fd = FHandle->Fd();
  PosixUnlock(fd, FLockPosition, 1);
  if (!LockPhysicalWrite()) {
    const int32_t why = FLastLockError;
    if (!LockPhysicalRead())
      throw ELxCompoundFileError(
          VlmFormat("Could not take back the read lock of compound file \"%s\".", {FFileName}));
    FLastLockError = why;
    return false;
  }
  try {
    if (FJournal.Exists())
      rollBack();
  } catch (...) {
    PosixUnlock(fd, lchLockBytes, lchLockByteCount);
    if (!LockPhysicalRead())
      throw ELxCompoundFileError(
          VlmFormat("Could not take back the read lock of compound file \"%s\".", {FFileName}));
    throw;
  }
  PosixUnlock(fd, lchLockBytes, lchLockByteCount);
  if (!LockPhysicalRead())
    throw ELxCompoundFileError(
        VlmFormat("Could not take back the read lock of compound file \"%s\".", {FFileName}));
  return true;
}

void TLxCompoundFileImpl::CheckChangeCounter() {
  if (FExclusive)
    return;
  uint8_t bytes[4];
  if (FHandle->Read(lchChangeCounter, bytes, 4) != 4)
    throw ELxCompoundFileError(VlmFormat("Cannot read the header of compound file \"%s\": %s",
                                         {FFileName, PosixErrorMessage(PosixGetLastError())}));
  if (TLxMemory(static_cast<const void *>(bytes), 4).ReadInt32(0) == ChangeCounter())
    return;
  // Another process has written: every cache is stale.
  for (TLxVirtualFile *f : FVirtualFiles)
    if (f)
      f->Invalidate();
  LoadHeader(false);
}

// --- logical locks ---

bool TLxCompoundFileImpl::BeginRead(int32_t Client) {
  FCriticalSection.Enter();
  try {
    RaisePendingError();
    auto &me = FLocks.at(static_cast<size_t>(Client - 1));
    if (me.Read > 0 || me.Write > 0) {
      ++me.Read;
      return true;
    }
    if (AnyLock(Client, true) || (FPhysicalLockType == pltNone && !LockPhysicalRead())) {
      if (AnyLock(Client, true))
        FLastLockError = oseSharingViolation;
      FCriticalSection.Leave();
      return false;
    }
    if (FPhysicalLockType == pltNone) {
      if (!RecoverHotJournal(false)) {
        UnlockPhysical();
        FCriticalSection.Leave();
        return false;
      }
      FPhysicalLockType = pltRead;
      CheckChangeCounter();
    }
    ++me.Read;
    return true;
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
}

bool TLxCompoundFileImpl::BeginWrite(int32_t Client) {
  FCriticalSection.Enter();
  try {
    RaisePendingError();
    auto &me = FLocks.at(static_cast<size_t>(Client - 1));
    if (me.Write > 0) {
      ++me.Write;
      return true;
    }
    if (AnyLock(Client, false)) {
      FLastLockError = oseSharingViolation;
      FCriticalSection.Leave();
      return false;
    }
    if (FPhysicalLockType != pltWrite) {
      const bool hadRead = FPhysicalLockType == pltRead;
      if (hadRead) {
        UnlockPhysical();
        FPhysicalLockType = pltNone;
      }
      if (!LockPhysicalWrite()) {
        // Refused: the read lock this process had is taken back.
        if (hadRead) {
          int32_t why = FLastLockError;
          if (!LockPhysicalRead())
            throw ELxCompoundFileError(
                VlmFormat("Could not take back the read lock of compound file \"%s\".", {FFileName}));
          FPhysicalLockType = pltRead;
          FLastLockError = why;
          CheckChangeCounter();
        }
        FCriticalSection.Leave();
        return false;
      }
      FPhysicalLockType = pltWrite;
      (void)RecoverHotJournal(true);
      CheckChangeCounter();
      SetHeaderInt(lchChangeCounter, ChangeCounter() + 1);
    }
    ++me.Write;
    return true;
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
}

void TLxCompoundFileImpl::EndRead(int32_t Client) {
  auto &me = FLocks.at(static_cast<size_t>(Client - 1));
  if (me.Read <= 0)
    throw ELxCompoundFileError("EndRead without BeginRead called.");
  --me.Read;
  FCriticalSection.Leave();
}

void TLxCompoundFileImpl::EndWrite(int32_t Client) {
  auto &me = FLocks.at(static_cast<size_t>(Client - 1));
  if (me.Write <= 0)
    throw ELxCompoundFileError("EndWrite without BeginWrite called.");
  --me.Write;
  FCriticalSection.Leave();
}

void TLxCompoundFileImpl::ReleaseIdleLocks() {
  if (FPhysicalLockType == pltWrite && !AnyLock(0, true)) {
    Flush(); // raises: the write lock stays, the tiles stay modified
    if (AnyLock(0, false)) {
      if (!FExclusive) {
        // Downgrade without a gap: keep the read byte, unlock the others.
        const int fd = FHandle->Fd();
        if (FLockPosition > lchLockBytes)
          PosixUnlock(fd, lchLockBytes, FLockPosition - lchLockBytes);
        if (FLockPosition < lchLockBytes + lchLockByteCount - 1)
          PosixUnlock(fd, FLockPosition + 1, lchLockBytes + lchLockByteCount - 1 - FLockPosition);
      }
      FPhysicalLockType = pltRead;
    } else {
      UnlockPhysical();
      FPhysicalLockType = pltNone;
    }
  } else if (FPhysicalLockType == pltRead && !AnyLock(0, false)) {
    UnlockPhysical();
    FPhysicalLockType = pltNone;
  }
}

// --- background thread ---

void TLxCompoundFileImpl::RecordThreadError(const std::string &Message) {
  std::lock_guard<std::mutex> guard(FThreadMutex);
  if (FThreadError.empty())
    FThreadError = Message.empty() ? std::string("Unknown error in the compound file thread.") : Message;
  FHasThreadError = true;
  LxCompoundFileCountThreadError();
}

void TLxCompoundFileImpl::RaisePendingError() {
  if (!FHasThreadError.load())
    return;
  std::string message;
  {
    std::lock_guard<std::mutex> guard(FThreadMutex);
    message = std::move(FThreadError);
    FThreadError.clear();
    FHasThreadError = false;
  }
  if (!message.empty())
    throw ELxCompoundFileError(message);
}

void TLxCompoundFileImpl::ThreadMain() {
  std::unique_lock<std::mutex> lock(FThreadMutex);
  while (!FStopThread) {
    FThreadWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return FStopThread; });
    if (FStopThread)
      break;
    lock.unlock();
    // Everything is caught: an error goes to the next caller or to Close.
    if (FCriticalSection.TryEnter()) {
      try {
        ReleaseIdleLocks();
      } catch (const std::exception &e) {
        RecordThreadError(e.what());
      } catch (...) {
        RecordThreadError({});
      }
      FCriticalSection.Leave();
    }
    lock.lock();
  }
}
