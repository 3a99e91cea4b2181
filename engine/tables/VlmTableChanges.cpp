// VlmTableChanges: the steps of a change operation (checks, pending memo and
// blob contents, index items) and the append, replace and delete operations
// built from them (TVlmBaseTable members; the class is declared in
// VlmBaseTable.h).
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmBaseTableInternal.h"

using namespace VlmBaseTableInternal;

// ------------------------------------------------------------ change steps

void TVlmBaseTable::CheckBeforeChange(const uint8_t *RecBuffer, int32_t RecNo) {
  for (int n : TVlmTableIndexSet::Numbers()) {
    TVlmIndexFile *index = IndexAt(n);
    if (!index || !index->MustBeUnique())
      continue;
    index = IndexForChange(n);
    std::vector<uint8_t> &key = KeyScratch(0), &found = KeyScratch(1);
    const int32_t used = CalcIndexInfo(RecBuffer, index->IndexDef(), key.data(), RecNo);
    // Items with equal keys are ordered by record number: start below all
    // of them and pass over the record's own item.
    std::memcpy(found.data(), key.data(), static_cast<size_t>(used));
    VlmStore<int32_t>(found.data(), 0);
    int r = index->Suche_Index(found.data());
    while (r == 0 && IsSameIndexKey(found.data(), key.data(), index->IndexDef())) {
      if (VlmLoad<int32_t>(found.data()) != RecNo) {
        const std::string &spec = index->IndexDef().FSource;
        RaiseEngineError(vecNotUnique, TVlmArgs{spec.empty() ? index->Name() : spec});
      }
      r = index->Naechster_Index(found.data());
    }
    if (r < -1)
      VlmCheckRecorded(*FServices, r);
  }
  // Check constraints, compiled when the table is set up (Setup; an entry
  // that did not compile is null and refuses every change with 187): a
  // record they find false is refused; unknown (a NULL operand) lets it
  // pass.
  const auto &conditions = CheckConditions();
  for (int32_t i = 0; i < ConstraintCount(); ++i) {
    IVlmExpressionSource *condition =
        static_cast<size_t>(i) < conditions.size() ? conditions[static_cast<size_t>(i)].get() : nullptr;
    if (!condition || !FServices->OnEvaluateCondition)
      VlmCheckRecorded(*FServices, NotSupported("Evaluating check constraints"));
    if (FServices->OnEvaluateCondition(*condition, *this, RecBuffer) == 0) {
      const TVlmCheckDef &check = GetConstraint(i);
      RaiseEngineError(vecConstraintViolated, TVlmArgs{check.Name.empty() ? check.FCondition : check.Name});
    }
  }
  for (int32_t i = 0; i < IntegrityRuleCount(); ++i)
    if (OnCheckReferentialIntegrity)
      VlmCheckRecorded(*FServices, OnCheckReferentialIntegrity(*this, GetIntegrityRule(i), RecBuffer));
}

void TVlmBaseTable::ReadStored(int32_t RecNo, uint8_t *Buffer) {
  TVlmResult r =
      RecNo < 1 ? static_cast<TVlmResult>(-vecRecordNotFound) : FDataFile->ReadRecord(RecNo, Buffer);
  if (r == -vecRecordNotFound)
    RaiseEngineError(vecRecordNotFound, "");
  VlmCheckRecorded(*FServices, r);
}

void TVlmBaseTable::WritePendingBlobs(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs) {
  if (!Blobs)
    return;
  for (const TVlmBlobData &b : *Blobs) {
    if (b.FieldNo < 1 || b.FieldNo > ColumnCount())
      continue;
    switch (GetDataType(b.FieldNo)) {
    case ctMemo:
      VlmCheckRecorded(*FServices, WriteMemoString(RecBuffer, b.FieldNo, b.AnsiData));
      break;
    case ctBlob:
      VlmCheckRecorded(*FServices, WriteBlobData(RecBuffer, b.FieldNo, b.AnsiData));
      break;
    case ctWideMemo:
      VlmCheckRecorded(*FServices, WriteBlobDataWide(RecBuffer, b.FieldNo, b.WideData));
      break;
    default:
      RaiseEngineError(vecTypeMismatch, TVlmArgs{GetFieldName(b.FieldNo)});
    }
  }
}

void TVlmBaseTable::ClearPendingReferences(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs) {
  if (!Blobs)
    return;
  for (const TVlmBlobData &b : *Blobs)
    if (b.FieldNo >= 1 && b.FieldNo <= ColumnCount() && VlmIsBlockType(GetDataType(b.FieldNo)))
      SetBlockIdx(RecBuffer, b.FieldNo, 0);
}

// Frees the chains WritePendingBlobs made (after ClearPendingReferences,
// every reference of a pending column that is not 0 is a new chain).
void TVlmBaseTable::FreePendingChains(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs) {
  if (!Blobs)
    return;
  for (const TVlmBlobData &b : *Blobs) {
    int32_t ref = 0;
    if (b.FieldNo < 1 || b.FieldNo > ColumnCount() || !VlmIsBlockType(GetDataType(b.FieldNo)) ||
        !GetBlockIdx(RecBuffer, b.FieldNo, ref) || ref == 0)
      continue;
    if (TVlmBlockedBinaryFile *file = FileOfColumn(b.FieldNo))
      (void)file->WriteString(ref, std::string());
    SetBlockIdx(RecBuffer, b.FieldNo, 0);
  }
}

void TVlmBaseTable::ReadBlobContents(const uint8_t *RecBuffer, TVlmBlobDataList &Contents) {
  for (int i = 1; i <= ColumnCount(); ++i) {
    int16_t t = GetDataType(i);
    if (!VlmIsBlockType(t))
      continue;
    TVlmBlobData d;
    d.FieldNo = i;
    if (t == ctWideMemo)
      VlmCheckRecorded(*FServices, ReadBlobDataWide(RecBuffer, i, d.WideData));
    else if (t == ctBlob)
      VlmCheckRecorded(*FServices, ReadBlobData(RecBuffer, i, d.AnsiData));
    else
      VlmCheckRecorded(*FServices,
                       ReadMemoString(RecBuffer, i, d.AnsiData, std::numeric_limits<int32_t>::max(), false));
    Contents.push_back(std::move(d));
  }
}

void TVlmBaseTable::FreeBlobChains(uint8_t *RecBuffer) {
  for (int i = 1; i <= ColumnCount(); ++i) {
    int32_t ref = 0;
    if (!VlmIsBlockType(GetDataType(i)) || !GetBlockIdx(RecBuffer, i, ref) || ref == 0)
      continue;
    DeferFree(i, ref);
    SetBlockIdx(RecBuffer, i, 0);
  }
}

void TVlmBaseTable::DeferFree(int FieldNo, int32_t Block) {
  // Also in a transaction: a block freed and used again by a later change
  // would be overwritten on disk while the stored record still names it.
  if (Block == 0 || !FileOfColumn(FieldNo))
    return;
  FJournal.DeferFree(GetDataType(FieldNo) != ctMemo, Block);
}

// After the data file was written: the chains no stored record uses any
// more are freed and the memo and blob files written again.
TVlmResult TVlmBaseTable::FreeDeferredChains() {
  // While a redo log exists the data file may still be put back as it was
  // before the transaction (a crash): the old chains wait for the log to go.
  if (!FJournal.HasDeferredFrees() || FRedoLog || FRollingBack || FLogPending)
    return 0;
  return FJournal.FreeDeferredChains(Memo.get(), Blob.get());
}

void TVlmBaseTable::ReplaceKeys(const uint8_t *Old, const uint8_t *New, int32_t RecNo) {
  if (FRecovering)
    return;
  std::vector<uint8_t> oldKey(kVlmMaxIndexItemSize, 0), newKey(kVlmMaxIndexItemSize, 0);
  // Puts the old key of indexes below Upto back (and of Upto itself when
  // its old key is already gone).
  auto restore = [&](int Upto, bool OldRemoved) {
    for (int m = Upto; m >= 0; --m) {
      TVlmIndexFile *index = IndexAt(m);
      if (!index || !index->IsOpen())
        continue;
      const int32_t oldSize = CalcIndexInfo(Old, index->IndexDef(), oldKey.data(), RecNo);
      const int32_t newSize = CalcIndexInfo(New, index->IndexDef(), newKey.data(), RecNo);
      if (m < Upto) {
        if (oldSize == newSize &&
            std::memcmp(oldKey.data(), newKey.data(), static_cast<size_t>(oldSize)) == 0)
          continue;
        (void)index->Loesche_Index(newKey.data());
      } else if (!OldRemoved) {
        continue;
      }
      (void)index->Add_Index(oldKey.data(), oldSize);
    }
  };
  for (int n : TVlmTableIndexSet::Numbers()) {
    TVlmIndexFile *index = IndexForChange(n);
    if (!index)
      continue;
    const int32_t oldSize = CalcIndexInfo(Old, index->IndexDef(), oldKey.data(), RecNo);
    const int32_t newSize = CalcIndexInfo(New, index->IndexDef(), newKey.data(), RecNo);
    if (oldSize == newSize && std::memcmp(oldKey.data(), newKey.data(), static_cast<size_t>(oldSize)) == 0)
      continue;
    if (VlmFailed(index->Loesche_Index(oldKey.data()))) {
      restore(n, false);
      RaiseEngineError(vecCannotDeleteFromIndex, TVlmArgs{index->Name()});
    }
    if (VlmFailed(index->Add_Index(newKey.data(), newSize))) {
      restore(n, true);
      RaiseEngineError(vecCannotInsertIntoIndex, TVlmArgs{index->Name()});
    }
  }
}

// Item buffers of the change steps, made once per table instead of per
// change and index (an item may take kVlmMaxIndexItemSize bytes): the index
// set's key buffers.
std::vector<uint8_t> &TVlmBaseTable::KeyScratch(int Which) { return FIndexes.KeyScratch(Which); }

// The index object of slot IndexNo, opened first when it is registered and
// not open: a record change reaches every registered index or fails. Null
// for an empty slot; raises (error recorded) when the index cannot be used.
TVlmIndexFile *TVlmBaseTable::IndexForChange(int IndexNo) {
  TVlmIndexFile *index = IndexAt(IndexNo);
  if (!index || index->IsOpen())
    return index;
  VlmCheckRecorded(*FServices, OpenIndex(IndexNo));
  // Opening may have rebuilt the index as a new object.
  index = IndexAt(IndexNo);
  if (!index || !index->IsOpen())
    RaiseEngineError(vecIndexCorrupt, TVlmArgs{index ? index->Name() : VlmIntToStr(IndexNo)});
  return index;
}

void TVlmBaseTable::AddKeys(const uint8_t *RecBuffer, int32_t RecNo) {
  // Undoing a dead writer's log: its keys may or may not have reached the
  // index files; every index is built again afterwards.
  if (FRecovering)
    return;
  for (int n : TVlmTableIndexSet::Numbers()) {
    TVlmIndexFile *index = IndexForChange(n);
    if (!index)
      continue;
    std::vector<uint8_t> &key = KeyScratch(0);
    // A B+ tree stores string keys at their used length.
    const int32_t size = CalcIndexInfo(RecBuffer, index->IndexDef(), key.data(), RecNo);
    if (VlmFailed(index->Add_Index(key.data(), size))) {
      // The lower-numbered indexes give the key back.
      for (int m = n - 1; m >= 0; --m)
        if (TVlmIndexFile *done = IndexAt(m); done && done->IsOpen()) {
          std::vector<uint8_t> k(kVlmMaxIndexItemSize, 0);
          CalcIndexInfo(RecBuffer, done->IndexDef(), k.data(), RecNo);
          (void)done->Loesche_Index(k.data());
        }
      RaiseEngineError(vecCannotInsertIntoIndex, TVlmArgs{index->Name()});
    }
  }
}

void TVlmBaseTable::RemoveKeys(const uint8_t *RecBuffer, int32_t RecNo) {
  if (FRecovering)
    return;
  for (int n : TVlmTableIndexSet::Numbers()) {
    TVlmIndexFile *index = IndexForChange(n);
    if (!index)
      continue;
    std::vector<uint8_t> &key = KeyScratch(0);
    CalcIndexInfo(RecBuffer, index->IndexDef(), key.data(), RecNo);
    if (VlmFailed(index->Loesche_Index(key.data())))
      RaiseEngineError(vecCannotDeleteFromIndex, TVlmArgs{index->Name()});
  }
}

void TVlmBaseTable::StartRedoLog() {
  if (FServices->IsolationLevel == tilNone || Temporary || FRedoLog || FRollingBack || !Active())
    return;
  TLxFileSystem *fs = RedoLogFileSystem();
  auto log = std::make_unique<TVlmRedoLog>(*fs, RedoLogName(), FLevel, IsRelFile, RecordSize());
  ForgetOldCommits(log->FileName());
  DropFlushMarker(log->FileName()); // one left by a crash after its log went
  // In the full sync mode the log's header is durable before the page
  // journal protects a first overwrite (the journal's creation syncs the
  // folder, and with it the log's name): recovery reads the log to know
  // whether the journal belongs to a committed transaction.
  if (VlmFailed(log->NewFile(FServices->SyncMode == tsmFull)))
    RaiseEngineError(vecWriteError, TVlmArgs{log->FileName()});
  FRedoLog = std::move(log);
}

void TVlmBaseTable::LogAction(TVlmTableActionKind Kind, int32_t RecNo, const uint8_t *RecBuffer,
                              const TVlmBlobDataList &Contents) {
  if (!FRedoLog || FRollingBack)
    return;
  int16_t r = Kind == takInsert   ? FRedoLog->LogInsert(RecNo)
              : Kind == takUpdate ? FRedoLog->LogUpdate(RecNo, RecBuffer, Contents)
                                  : FRedoLog->LogDelete(RecNo, RecBuffer, Contents);
  if (r < 0)
    RaiseEngineError(vecWriteError, TVlmArgs{FRedoLog->FileName()});
}

int32_t TVlmBaseTable::AppendRecord(uint8_t *RecBuffer, void *Blobs) {
  if (!HasRight(tarAppend))
    return Fail(vecNoWritePermission, {FullName()});
  return VlmGuard(*FServices, [&]() -> int32_t {
    TUpgradeScope upgrade(*this, true);
    VlmCheckRecorded(*FServices, upgrade.Result());
    if (!FDataFile->CanAppend() || (FCapacity > 0 && RecordCount() >= FCapacity))
      RaiseEngineError(vecCapacityReached, TVlmArgs{FullName()});
    int32_t recNo = RecordCount() + 1;
    if (IsBPlus())
      (void)GetRecordId(RecBuffer, recNo);
    // Calculated columns get their values whoever appends the record; a
    // rollback puts logged records back as they were.
    if (!FRollingBack) {
      VlmCheckRecorded(*FServices,
                       BerechneFormeln(RecBuffer, VlmPurposeBit(clpAppending) | VlmPurposeBit(clpUpdating)));
      CheckBeforeChange(RecBuffer, recNo);
    }
    TWriteScope write(*this, true);
    VlmCheckRecorded(*FServices, write.Result());
    // Pending contents go into new chains, never into a chain the caller's
    // buffer happens to name; an append that fails frees them again.
    const auto *blobs = static_cast<const TVlmBlobDataList *>(Blobs);
    ClearPendingReferences(RecBuffer, blobs);
    // Logged before anything changes: a log that cannot be written (a full
    // disk) refuses the change instead of leaving one the rollback does not
    // know. An insert logged for a record that then fails is no record at
    // the rollback and is passed over.
    LogAction(takInsert, recNo, nullptr, {});
    int32_t newNo = 0;
    try {
      WritePendingBlobs(RecBuffer, blobs);
      AddKeys(RecBuffer, recNo);
      newNo = FDataFile->InsertRecord(RecBuffer);
      if (newNo < 0) {
        try {
          RemoveKeys(RecBuffer, recNo);
        } catch (const EVlmEngine &) {
        }
        VlmCheckRecorded(*FServices, newNo);
      }
    } catch (...) {
      FreePendingChains(RecBuffer, blobs);
      throw;
    }
    NotifyRecordsAppended();
    return newNo;
  });
}

TVlmResult TVlmBaseTable::ReplaceRecord(uint8_t *RecBuffer, const uint8_t *, void *Blobs, int32_t RecNo) {
  if (!HasRight(tarEdit))
    return Fail(vecNoWritePermission, {FullName()});
  return static_cast<TVlmResult>(VlmGuard(*FServices, [&]() -> int32_t {
    TUpgradeScope upgrade(*this, true);
    VlmCheckRecorded(*FServices, upgrade.Result());
    // The stored record, not the caller's copy, decides which keys and
    // chains are replaced.
    std::vector<uint8_t> old(static_cast<size_t>(RecordSize()));
    ReadStored(RecNo, old.data());
    if (!FRollingBack) {
      VlmCheckRecorded(*FServices, BerechneFormeln(RecBuffer, VlmPurposeBit(clpUpdating)));
      CheckBeforeChange(RecBuffer, RecNo);
      if (OnExecuteUpdateIntegrityRules)
        VlmCheckRecorded(*FServices,
                         OnExecuteUpdateIntegrityRules(*this, RecNo, RecBuffer, old.data(), false));
    }
    TVlmBlobDataList contents;
    if (FRedoLog || FServices->IsolationLevel != tilNone || !FFullTextIndexes.empty())
      ReadBlobContents(old.data(), contents);
    TWriteScope write(*this, true);
    VlmCheckRecorded(*FServices, write.Result());
    // The record keeps its own chains, whatever references the caller's
    // buffer holds: the stored ones (read under this lock) are written.
    for (int i = 1; i <= ColumnCount(); ++i)
      if (VlmIsBlockType(GetDataType(i))) {
        int32_t ref = 0;
        if (!GetBlockIdx(old.data(), i, ref))
          ref = 0;
        SetBlockIdx(RecBuffer, i, ref);
      }
    LogAction(takUpdate, RecNo, old.data(), contents);
    // New contents go into new chains; the old ones stay as they are until
    // the record and its keys are written, and are freed only after the
    // data file reached the disk (DeferFree). A failure on the way frees
    // the new chains and leaves the stored record, its keys and its chains
    // as they were.
    const auto *blobs = static_cast<const TVlmBlobDataList *>(Blobs);
    ClearPendingReferences(RecBuffer, blobs);
    bool recordWritten = false;
    try {
      WritePendingBlobs(RecBuffer, blobs);
      VlmCheckRecorded(*FServices, FDataFile->WriteRecord(RecNo, RecBuffer));
      recordWritten = true;
      ReplaceKeys(old.data(), RecBuffer, RecNo);
    } catch (...) {
      if (recordWritten)
        (void)FDataFile->WriteRecord(RecNo, old.data());
      FreePendingChains(RecBuffer, blobs);
      throw;
    }
    if (blobs) {
      std::vector<int> freed;
      for (const TVlmBlobData &b : *blobs) {
        int32_t ref = 0;
        if (b.FieldNo < 1 || b.FieldNo > ColumnCount() || !VlmIsBlockType(GetDataType(b.FieldNo)) ||
            std::find(freed.begin(), freed.end(), b.FieldNo) != freed.end() ||
            !GetBlockIdx(old.data(), b.FieldNo, ref))
          continue;
        freed.push_back(b.FieldNo);
        DeferFree(b.FieldNo, ref);
      }
    }
    NotifyRecordReplaced(RecNo);
    if (!FRollingBack && OnExecuteUpdateIntegrityRules)
      VlmCheckRecorded(*FServices, OnExecuteUpdateIntegrityRules(*this, RecNo, RecBuffer, old.data(), true));
    return 0;
  }));
}

TVlmResult TVlmBaseTable::DeleteRecord(uint8_t *RecBuffer, int32_t RecNo) {
  if (!HasRight(tarDelete))
    return Fail(vecNoWritePermission, {FullName()});
  return static_cast<TVlmResult>(VlmGuard(*FServices, [&]() -> int32_t {
    TUpgradeScope upgrade(*this, true);
    VlmCheckRecorded(*FServices, upgrade.Result());
    const int32_t count = RecordCount();
    const bool heap = !IsBPlus();
    if (RecNo < 1 || (heap && RecNo > count))
      RaiseEngineError(vecRecordNotFound, "");
    VlmCheckRecorded(*FServices, CheckEdit(RecNo, nullptr));
    (void)EndEdit(RecNo);
    // The stored record is the one deleted: its chains are freed.
    ReadStored(RecNo, RecBuffer);
    TVlmBlobDataList contents;
    if (!FRollingBack && OnExecuteDeleteIntegrityRules)
      VlmCheckRecorded(*FServices, OnExecuteDeleteIntegrityRules(*this, RecNo, RecBuffer, nullptr, false));
    if (FRedoLog || FServices->IsolationLevel != tilNone || !FFullTextIndexes.empty())
      ReadBlobContents(RecBuffer, contents);
    TWriteScope write(*this, true);
    VlmCheckRecorded(*FServices, write.Result());
    std::vector<uint8_t> deleted(RecBuffer, RecBuffer + RecordSize());
    LogAction(takDelete, RecNo, deleted.data(), contents);
    FreeBlobChains(RecBuffer);
    RemoveKeys(deleted.data(), RecNo);
    int32_t moved = 0;
    if (heap && RecNo < count) {
      uint8_t *last = FRecBuffer.data();
      ReadStored(count, last);
      RemoveKeys(last, count);
      AddKeys(last, RecNo);
      VlmCheckRecorded(*FServices, FDataFile->WriteRecord(RecNo, last));
      moved = count;
    }
    if (TVlmResult r = FDataFile->DeleteRecord(RecNo); VlmFailed(r))
      RaiseEngineError(static_cast<int16_t>(-r), TVlmArgs{Name()});
    if (!FRollingBack && OnExecuteDeleteIntegrityRules)
      VlmCheckRecorded(*FServices,
                       OnExecuteDeleteIntegrityRules(*this, RecNo, deleted.data(), nullptr, true));
    NotifyRecordMoved(RecNo, moved);
    if (FLockFile && heap) {
      TLxCriticalSectionGuard guard(FLockingMutex);
      if (moved != 0)
        FLockFile->SwitchRecordLock(moved, RecNo);
      FLockFile->AddRecordMove(moved != 0 ? moved : RecNo, RecNo);
    }
    return 0;
  }));
}

TVlmResult TVlmBaseTable::ClearDat() {
  if (!HasRight(tarDelete))
    return Fail(vecNoWritePermission, {FullName()});
  return static_cast<TVlmResult>(VlmGuard(*FServices, [&]() -> int32_t {
    TWriteScope write(*this, true);
    VlmCheckRecorded(*FServices, write.Result());
    int32_t count = RecordCount();
    VlmCheckRecorded(*FServices, FDataFile->Clear());
    FJournal.ForgetDeferredFrees(); // the files are emptied
    if (HasRecordId())
      VlmCheckRecorded(*FServices, FDataFile->WriteNextRecordId(1));
    if (Memo)
      VlmCheckRecorded(*FServices, Memo->Empty());
    if (Blob)
      VlmCheckRecorded(*FServices, Blob->Empty());
    VlmCheckRecorded(*FServices, Flush(0));
    for (int n : TVlmTableIndexSet::Numbers())
      if (TVlmIndexFile *index = IndexForChange(n))
        VlmCheckRecorded(*FServices, index->Clear_Index());
    VlmCheckRecorded(*FServices, Flush(0));
    NotifyRelationEmptied();
    // The count travels in a 16-bit result: larger counts answer its
    // largest value rather than a negative (failure-looking) number.
    return std::min<int32_t>(count, std::numeric_limits<TVlmResult>::max());
  }));
}
