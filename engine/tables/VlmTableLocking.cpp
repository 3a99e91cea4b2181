// VlmTableLocking: how a stored table takes, raises, settles and gives back
// its logical and physical locks, recovers a dead session's redo log when a
// lock is obtained, and the edit locks of single records (TVlmBaseTable
// members; the class is declared in VlmBaseTable.h, the lock states and
// their invariants are numbered at the top of VlmBaseTable.cpp).
#include <chrono>
#include <optional>
#include <thread>

#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmBaseTableInternal.h"

using namespace VlmBaseTableInternal;

namespace {

constexpr uint32_t kUnlockDelayMs = 10;
constexpr int kUnlockAttempts = 3;

} // namespace

// ------------------------------------------------------------ locking

void TVlmBaseTable::SettlePhysicalLock() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  TVlmTableLockType needed = FWriteLocks > 0     ? tltWrite
                             : FUpgradeLocks > 0 ? tltUpgrade
                             : FReadLocks > 0    ? tltRead
                                                 : tltNone;
  TVlmTableLockType held = FUnlockAction;
  if (needed >= held)
    return;
  if (held == tltWrite && Active())
    (void)Flush(1);
  if (FLockFile)
    FLockFile->UnlockTable(held, needed);
  FUnlockAction = needed;
}

bool TVlmBaseTable::TableChanged() const {
  return FLockFile->TableChangeCount() > FLockFile->SessionChangeCount() ||
         (FDataFile && FLockFile->TableIndexCount() > static_cast<int32_t>(FDataFile->IndexNames().size()));
}

void TVlmBaseTable::CheckChanges(bool Obtained) {
  if (Obtained && FLockFile && TableChanged())
    VlmCheckRecorded(*FServices, UpdateTable(static_cast<int32_t>(FLockFile->TableChangeCount()),
                                             FLockFile->TableRecordCount(), FLockFile->TableIndexCount()));
}

TVlmResult TVlmBaseTable::LockRefused(int16_t Code) { return Fail(Code, {FStdName}); }

// Raises a held tltRead to To without waiting; whether it was granted.
bool TVlmBaseTable::RaiseHeldRead(TVlmTableLockType To) {
  if (FUnlockAction != tltRead || !FLockFile)
    return false;
  ++FLockTableCalls;
  if (!FLockFile->LockTable(tltRead, To, true))
    return false;
  FUnlockAction = To;
  return true;
}

// Takes the physical lock To for the first logical lock that needs it. A
// held tltRead is raised without waiting and without a change check (nobody
// wrote while it was held); otherwise the held read lock is given back, To
// is asked for (at once when Immediate) and the change counter checked.
// Without a lock file only the level is noted. 0 or -104.
TVlmResult TVlmBaseTable::ObtainPhysicalLock(TVlmTableLockType To, bool Immediate) {
  if (FUnlockAction >= To)
    return 0;
  if (!FLockFile) {
    FUnlockAction = To;
    return 0;
  }
  if (RaiseHeldRead(To))
    return 0;
  if (FUnlockAction == tltRead)
    SettlePhysicalLock();
  ++FLockTableCalls;
  if (!FLockFile->LockTable(FUnlockAction, To, Immediate))
    return LockRefused(vecTableLocked);
  FUnlockAction = To;
  try {
    CheckChanges(true);
  } catch (...) {
    SettlePhysicalLock();
    throw;
  }
  return 0;
}

// Undoes the redo log of a session that ended without logging out, once
// this session is outside every table lock.
void TVlmBaseTable::RunPendingRecovery() {
  if (!FRecoverPending || FRecovering || FReadLocks + FUpgradeLocks + FWriteLocks + FExclusiveLocks > 0)
    return;
  FRecoverPending = false;
  // A failure is recorded (a lock held by another session leaves the
  // recovery pending); the table stays usable.
  (void)RecoverFromRedoLog();
}

// A writer that builds an index (a DELETE's search may build a temporary
// one) publishes the new count in the lock file at once. When the writer
// dies, the undo of its changes takes the index's name out of the data
// file's list again, but the published count stays: every later lock then
// took the table for changed by someone else and read it again (a build
// that wrote a statement's changes only at the close lost them there). A
// session alone in the lock file at open publishes what the data file
// lists; LockExclusive keeps the file mutex, so no one logs in meanwhile.
void TVlmBaseTable::SettlePublishedIndexCount() {
  if (!FLockFile || !FDataFile || ReadOnly())
    return;
  const auto names = static_cast<int32_t>(FDataFile->IndexNames().size());
  if (FLockFile->TableIndexCount() <= names || !FLockFile->LockExclusive())
    return;
  try {
    if (FLockFile->TableIndexCount() > names)
      FLockFile->WriteIndexCount(names);
  } catch (const EVlmEngine &) {
    // the count stays as it was: only a refresh too many
  }
  FLockFile->UnlockExclusive();
}

TVlmResult TVlmBaseTable::BeginRead(bool Wait) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  RunPendingRecovery();
  return Guard([&]() -> TVlmResult {
    // A physical lock still held from before serves without a change check.
    if (FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction == tltNone)
      if (TVlmResult r = ObtainPhysicalLock(tltRead, !Wait); VlmFailed(r))
        return r;
    ++FReadLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::BeginUpgrade(bool Wait) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  RunPendingRecovery();
  return Guard([&]() -> TVlmResult {
    if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
      return LockRefused(vecTableLocked);
    if (FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction <= tltRead) {
      // Without waiting the lock is granted only when a held read lock can
      // be raised at once.
      if (!Wait && FLockFile && !RaiseHeldRead(tltUpgrade))
        return LockRefused(vecTableLocked);
      if (TVlmResult r = ObtainPhysicalLock(tltUpgrade, false); VlmFailed(r))
        return r;
    }
    ++FUpgradeLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::BeginWrite(bool Wait) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  RunPendingRecovery();
  return Guard([&]() -> TVlmResult {
    if (FWriteError != 0) {
      int16_t code = FWriteError;
      FWriteError = 0;
      return Fail(code, {FStdName});
    }
    if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
      return LockRefused(vecTableLocked);
    if (FWriteLocks == 0)
      if (TVlmResult r = ObtainPhysicalLock(tltWrite, !Wait); VlmFailed(r))
        return r;
    StartRedoLog();
    ++FWriteLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::BeginExclusive() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FExclusiveLocks == 0) {
      if (FLockFile) {
        if (!FLockFile->LockExclusive())
          return LockRefused(vecTableInUse);
        CheckChanges(true);
      }
      FUnlockActive = false;
      SettlePhysicalLock();
    }
    ++FExclusiveLocks;
    return 0;
  });
}

void TVlmBaseTable::SetGiveWayRate(uint32_t OneIn) { FGiveWayRate = OneIn; }

// Once in a while a long-running user of the table lets others in. Giving
// way helps only a session that waits for the table: with no waiter in the
// lock file (or no lock file at all) the settle and the pause are skipped,
// which on a fast machine would otherwise cost more time than the work.
void TVlmBaseTable::GiveWay(bool OnlyFlush) {
  if (FGiveWayRate == 0 || RandomBelow(FGiveWayRate) != 0)
    return;
  if (OnlyFlush) {
    (void)Flush(0);
    return;
  }
  if (!FLockFile || FLockFile->ReadLockWaiters() == 0)
    return;
  SettlePhysicalLock();
  std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
}

// The common end of EndRead, EndUpgrade and EndWrite: once in a while give
// way, and restart the idle time of the lazy release.
TVlmResult TVlmBaseTable::AfterRelease() {
  GiveWay(FWriteLocks > 0 || FUpgradeLocks > 0);
  FUnlockTime = VlmTickCount();
  return 0;
}

// The end of an upgrade or write lock: at the outermost one outside a
// transaction a statement ended, and its changes reach the files (durable
// in the full sync mode) before it is answered; the lazy release may keep
// the physical lock, never unwritten changes.
TVlmResult TVlmBaseTable::AfterWriterRelease() {
  if (FUpgradeLocks == 0 && FWriteLocks == 0 && !FRedoLog && !FRollingBack && !Temporary && Active() &&
      !ReadOnly())
    if (TVlmResult r = Flush(0); VlmFailed(r)) {
      FUnlockTime = VlmTickCount();
      return Fail(vecWriteError, {FStdName});
    }
  GiveWay(FWriteLocks > 0 || FUpgradeLocks > 0);
  FUnlockTime = VlmTickCount();
  return 0;
}

TVlmResult TVlmBaseTable::EndRead() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    bool keep =
        FReadLocks == 1 && FWriteLocks == 0 && FLockFile && FServices->IsolationLevel == tilRepeatableRead;
    if (!keep && FReadLocks > 0)
      --FReadLocks;
    return AfterRelease();
  });
}

TVlmResult TVlmBaseTable::EndUpgrade() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FUpgradeLocks == 1 && FWriteLocks == 0 && FLockFile && FServices->IsolationLevel == tilRepeatableRead)
      ++FReadLocks;
    if (FUpgradeLocks > 0)
      --FUpgradeLocks;
    return AfterWriterRelease();
  });
}

TVlmResult TVlmBaseTable::EndWrite() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    bool keep = false;
    if (FWriteLocks == 1 && FLockFile) {
      // Dirty readers may read the uncommitted records, but no other
      // session writes before the transaction ends: an upgrade lock (not a
      // read lock, which would refuse this session's own next change and
      // its rollback) is kept in place of the write lock.
      if (FServices->IsolationLevel == tilDirtyRead)
        ++FUpgradeLocks;
      else if (FServices->IsolationLevel == tilReadCommited || FServices->IsolationLevel == tilRepeatableRead)
        keep = true;
    }
    if (!keep && FWriteLocks > 0)
      --FWriteLocks;
    return AfterWriterRelease();
  });
}

TVlmResult TVlmBaseTable::EndExclusive() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FExclusiveLocks == 1) {
      (void)Flush(1);
      if (FLockFile)
        FLockFile->UnlockExclusive();
      FUnlockTime = VlmTickCount();
      FUnlockActive = true;
    }
    if (FExclusiveLocks > 0)
      --FExclusiveLocks;
    return 0;
  });
}

void TVlmBaseTable::CheckUnlock(uint32_t Ticks) {
  if (!FUnlockActive || FUnlockAction == tltNone)
    return;
  if (Ticks - FUnlockTime.load() < kUnlockDelayMs)
    return;
  for (int attempt = 0; attempt < kUnlockAttempts; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
    if (FLockingMutex.TryEnter()) {
      try {
        SettlePhysicalLock();
      } catch (...) {
        // a lock-file failure is met again by the next Begin operation
      }
      FLockingMutex.Leave();
      return;
    }
  }
}

TVlmResult TVlmBaseTable::CheckUpdate() {
  if (!FLockFile)
    return 0;
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (!FLockFile->CheckUpdate())
      return 0;
    VlmCheckRecorded(*FServices, UpdateTable(static_cast<int32_t>(FLockFile->TableChangeCount()),
                                             FLockFile->TableRecordCount(), FLockFile->TableIndexCount()));
    return 1;
  });
}

TVlmResult TVlmBaseTable::UpdateTable(int32_t, int32_t, int32_t IndexCount) {
  if (!Active() || FUpdating)
    return 0;
  TLxCriticalSectionGuard guard(FLockingMutex);
  FUpdating = true;
  // Inside a Begin operation the physical lock is held already: count the
  // read lock without asking the lock file again.
  const bool counted = FUnlockAction != tltNone;
  std::optional<TReadScope> read;
  if (counted) {
    ++FReadLocks;
  } else if (read.emplace(*this, true); !*read) {
    FUpdating = false;
    return read->Result();
  }
  TVlmResult result = Guard([&]() -> TVlmResult {
    FDataFile->Invalidate();
    if (IndexCount > static_cast<int32_t>(FDataFile->IndexNames().size())) {
      // Another session added indexes: register and open them.
      VlmCheckRecorded(*FServices, FDataFile->ReadIndexNames());
      RegisterNamedIndexes();
      for (int n : TVlmTableIndexSet::Numbers())
        if (TVlmIndexFile *index = IndexAt(n); index && !index->IsOpen() && !IsIndexLost(n))
          (void)OpenIndex(n);
    }
    for (auto &index : FIndexes.Slots())
      if (index && index->IsOpen())
        VlmCheckRecorded(*FServices, index->Update());
    if (Memo)
      Memo->Update();
    if (Blob)
      Blob->Update();
    if (FLockFile) {
      FLockFile->SetSessionChangeCount(FLockFile->TableChangeCount());
      int32_t from = 0, to = 0;
      while (FLockFile->ReadRecordMove(from, to)) {
        if (from < 1 || to < 1)
          RaiseEngineError(vecUnknownError,
                           TVlmArgs{"record move " + std::to_string(from) + " -> " + std::to_string(to)});
        // Equal numbers log the deletion of the last record.
        NotifyRecordMoved(to, from == to ? 0 : from);
      }
    }
    NotifyRecordsAppended();
    return 0;
  });
  FUpdating = false;
  if (counted)
    --FReadLocks;
  else
    (void)read->Release();
  return result;
}

// ------------------------------------------------------------ edit locks

TVlmResult TVlmBaseTable::CheckEdit(int32_t RecordNo, const IRelationListener *ExcludedAccessor) {
  if (!FUseEditLocks) {
    ++FEditLocks;
    return 0;
  }
  if (TVlmResult r = CheckOtherEditors(RecordNo, ExcludedAccessor); VlmFailed(r))
    return r;
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FEditLocks > 0) {
      if (FLockFile && FLockFile->GetLockedRecord() != RecordNo)
        return Fail(vecRecordBeingEdited);
    } else if (FLockFile && !FLockFile->LockRecord(RecordNo)) {
      return Fail(vecRecordBeingEdited);
    }
    ++FEditLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::EndEdit(int32_t RecordNo) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FEditLocks == 1 && FUseEditLocks && FLockFile)
      FLockFile->UnlockRecord(RecordNo);
    if (FEditLocks > 0)
      --FEditLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FLockFile)
      FLockFile->SwitchRecordLock(RecNoFrom, RecNoTo);
    return 0;
  });
}

int32_t TVlmBaseTable::NetUsers() {
  if (!FLockFile)
    return 0;
  auto usage = std::make_unique<TVlmTableUsage>(); // 276 KB: not on the stack
  GetUsage(*usage);
  return usage->UserCount;
}

void TVlmBaseTable::GetUsage(TVlmTableUsage &TableUsage) {
  if (FLockFile) {
    TLxCriticalSectionGuard guard(FLockingMutex);
    FLockFile->GetLockInfo(TableUsage);
    return;
  }
  TableUsage.ItemCount = 1;
  TableUsage.UserCount = 1;
  TableUsage.ReadCount = TableUsage.UpgradeCount = TableUsage.WriteCount = 0;
  TableUsage.WaitCount = TableUsage.WaitWriteCount = TableUsage.UpdateCount = 0;
}
