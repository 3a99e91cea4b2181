// VlmTableTransactions: committing and rolling back a table's transaction,
// the flush marker that keeps the data file's bytes from before it, and
// undoing a redo log (TVlmBaseTable members; the class is declared in
// VlmBaseTable.h).
#include "engine/storage/VlmTransactionRecord.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmBaseTableInternal.h"
#include "engine/tables/VlmFileNames.h"

using namespace VlmBaseTableInternal;

// ------------------------------------------------------------ transactions

TVlmResult TVlmBaseTable::CommitModifications() {
  if (!FRedoLog)
    return 0;
  if (TVlmResult r = PrepareCommit(); VlmFailed(r))
    return r;
  return FinishCommit();
}

// The changes reach the files before the log that undoes them goes: a
// writer that dies in between leaves a log that undoes every change, never
// an erased log over changes still in memory. A flush that fails keeps the
// log, so that the transaction can still be rolled back.
TVlmResult TVlmBaseTable::PrepareCommit() {
  if (!FRedoLog)
    return 0;
  if (VlmFailed(Flush(0))) {
    FWriteError = 0; // reported here, not again by the rollback's BeginWrite
    return Fail(vecWriteError, {FStdName});
  }
  // In a single-file database the pages went to the container's tile
  // cache: the container writes them (through its journal) now, not when
  // its background thread gets round to it.
  if (auto *container = dynamic_cast<TLxCompoundFileIntf *>(DataFileSystem())) {
    try {
      container->Commit();
    } catch (const std::exception &e) {
      return Fail(vecWriteError, {FStdName + ": " + e.what()});
    }
  }
  return 0;
}

TVlmResult TVlmBaseTable::FinishCommit() {
  if (!FRedoLog)
    return 0;
  const std::string path = FRedoLog->FileName();
  int16_t r = FRedoLog->Erase();
  FRedoLog.reset();
  if (r < 0)
    return Fail(vecWriteError, {RedoLogName()});
  DropFlushMarker(path);
  // The chains the transaction stopped using are given back now; a crash
  // before this leaves them unused, nothing else.
  (void)FreeDeferredChains();
  return 0;
}

// The flush marker (VlmTableJournal.h) on the redo log's file system.
bool TVlmBaseTable::MarkDataFlush(const std::string &LogPath) {
  return FJournal.MarkDataFlush(RedoLogFileSystem(), FDataFile.get(), LogPath);
}

// Writes the data file's bytes kept in the flush marker back (a dead
// writer's transaction had begun to write it) and rereads the data file.
void TVlmBaseTable::RestoreDataFile(const std::string &LogPath) {
  FJournal.RestoreDataFile(RedoLogFileSystem(), *FDataFile, LogPath, FFileName);
}

void TVlmBaseTable::DropFlushMarker(const std::string &LogPath) {
  FJournal.DropFlushMarker(RedoLogFileSystem(), LogPath);
}

std::string TVlmBaseTable::RedoLogPath() const { return FRedoLog ? FRedoLog->FileName() : std::string(); }

bool TVlmBaseTable::ResolveCommittedLog(TVlmRedoLog &Log) {
  return FJournal.ResolveCommittedLog(RedoLogFileSystem(), Log);
}

void TVlmBaseTable::ForgetOldCommits(const std::string &LogPath) {
  FJournal.ForgetOldCommits(RedoLogFileSystem(), LogPath);
}

TVlmResult TVlmBaseTable::UndoAction(TVlmRedoLog &Log) {
  const int32_t n = Log.LastActionRecordNo();
  std::vector<uint8_t> current(static_cast<size_t>(RecordSize()));
  std::vector<uint8_t> logged = Log.LastActionRecBuffer();
  TVlmBlobDataList blobs = Log.LastActionBlobs();
  // The logged record's chains were freed or are rewritten from the
  // logged contents.
  auto keepBlocksOf = [&](const uint8_t *Source) {
    for (int i = 1; i <= ColumnCount(); ++i)
      if (VlmIsBlockType(GetDataType(i))) {
        int32_t ref = 0;
        if (!Source || !GetBlockIdx(Source, i, ref))
          ref = 0;
        SetBlockIdx(logged.data(), i, ref);
      }
  };
  switch (Log.LastActionKind()) {
  case takInsert:
    // A record that is not there never reached the data file: the writer
    // died before its changes were written.
    if (!HasRecordNo(n))
      return 0;
    if (TVlmResult r = ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    return DeleteRecord(current.data(), n);
  case takUpdate:
    if (TVlmResult r = ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    keepBlocksOf(current.data());
    return ReplaceRecord(logged.data(), current.data(), &blobs, n);
  case takDelete: {
    keepBlocksOf(nullptr);
    if (n > RecordCount()) {
      int32_t r = AppendRecord(logged.data(), &blobs);
      return r < 0 ? static_cast<TVlmResult>(r) : 0;
    }
    if (TVlmResult r = ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    int32_t appended = AppendRecord(current.data(), nullptr);
    if (appended < 0)
      return static_cast<TVlmResult>(appended);
    // The moved record lives at the end again with its chains; the logged
    // one takes its number back with new chains of its logged contents
    // (the copy left at n gives its references up first: a replace keeps
    // the stored record's chains).
    for (int i = 1; i <= ColumnCount(); ++i)
      if (VlmIsBlockType(GetDataType(i)))
        SetBlockIdx(current.data(), i, 0);
    if (TVlmResult r = FDataFile->WriteRecord(n, current.data()); VlmFailed(r))
      return r;
    return ReplaceRecord(logged.data(), current.data(), &blobs, n);
  }
  default:
    return Fail(vecReadError, {Log.FileName()});
  }
}

// Undoes the log backwards under the table's write lock (asked for at once
// unless Wait). The log is erased only once every action was undone and the
// files are flushed; otherwise it keeps the actions still to undo (those
// behind the failed one are cut off) for the next attempt.
TVlmResult TVlmBaseTable::UndoLog(TVlmRedoLog &Log, bool Wait) {
  // Rolling back from here on: taking the write lock starts no new log.
  FRollingBack = true;
  // The chains the undo stops using wait for the log to go.
  struct TPending {
    bool &Flag;
    explicit TPending(bool &F) : Flag(F) { Flag = true; }
    ~TPending() { Flag = false; }
  } pendingLog(FLogPending);
  // The write lock first: unlike an upgrade lock it can be asked for
  // without waiting; the upgrade lock inside it is only counted.
  TWriteScope write(*this, Wait);
  if (!write) {
    FRollingBack = false;
    return write.Result();
  }
  TUpgradeScope upgrade(*this, true);
  if (!upgrade) {
    (void)write.Release();
    FRollingBack = false;
    return upgrade.Result();
  }
  // A dead writer's log that a transaction record names was committed:
  // it is erased, not undone.
  if (FRecovering) {
    bool committed = false;
    TVlmResult r = Guard([&]() -> TVlmResult {
      committed = ResolveCommittedLog(Log);
      return 0;
    });
    if (committed || VlmFailed(r)) {
      FRollingBack = false;
      return r;
    }
  }
  // A dead writer's data file is put back as it was before the transaction
  // (the flush marker keeps its bytes when the transaction had begun to
  // write it): nothing is undone action by action; the indexes and the
  // blocks are put right below. A live rollback undoes every action.
  TVlmResult restored = 0;
  if (FRecovering)
    restored = Guard([&]() -> TVlmResult {
      RestoreDataFile(Log.FileName());
      return 0;
    });
  if (VlmFailed(restored)) {
    FRollingBack = false;
    return restored;
  }
  const bool dataTouched = !FRecovering;
  int64_t pending = Log.Position();
  TVlmResult result = Guard([&]() -> TVlmResult {
    for (pending = Log.Position(); dataTouched && Log.ReadPriorAction(); pending = Log.Position())
      if (TVlmResult r = UndoAction(Log); VlmFailed(r))
        return r;
    return 0;
  });
  FRollingBack = false;
  // A dead writer's values and keys may have reached their files without
  // their records: the indexes are built again and the values no record
  // points at are freed, before the log goes.
  if (!VlmFailed(result) && FRecovering)
    result = Guard([&]() -> TVlmResult {
      RebuildIndexesAfterCrash();
      // Every block no record points at is freed here, those the undo
      // stopped using included.
      FJournal.ForgetDeferredFrees();
      ReclaimUnreferencedBlocks();
      return 0;
    });
  // Only what reached the files is undone for good. When the files cannot
  // be written (a full disk), the unwritten undo is dropped, so that this
  // table holds what the files hold, and the whole log stays for the next
  // attempt or the next session.
  bool written = false;
  if (!VlmFailed(result)) {
    // The undo reaches the data file: a crash while it is written leaves a
    // log to be undone action by action.
    result = !dataTouched || MarkDataFlush(Log.FileName()) ? Flush(0) : Fail(vecWriteError, {Log.FileName()});
    written = !VlmFailed(result);
    if (written && Log.Erase() != 0) {
      result = Fail(vecWriteError, {Log.FileName()});
    } else if (written) {
      DropFlushMarker(Log.FileName());
      FLogPending = false;
      (void)FreeDeferredChains();
    }
  } else {
    written = (!dataTouched || MarkDataFlush(Log.FileName())) && !VlmFailed(Flush(0));
    if (written && Log.CutAt(pending) != 0)
      (void)Fail(vecWriteError, {Log.FileName()});
  }
  if (!written) {
    (void)Undo();
    FWriteError = 0; // reported by this call
    Log.Close();
    if (Log.Open() != 0)
      (void)Fail(vecWriteError, {Log.FileName()});
  }
  return result;
}

TVlmResult TVlmBaseTable::UndoModifications() {
  if (!FRedoLog)
    return 0;
  std::unique_ptr<TVlmRedoLog> log = std::move(FRedoLog);
  TVlmResult r = UndoLog(*log, true);
  if (VlmFailed(r))
    FRedoLog = std::move(log); // kept: the rollback may be tried again
  return r;
}

TVlmResult TVlmBaseTable::RecoverFromRedoLog() {
  if (FRecovering || FRedoLog || !FDataFile || ReadOnly())
    return 0;
  TLxFileSystem *fs = RedoLogFileSystem();
  if (!fs)
    return 0;
  TVlmRedoLog log(*fs, RedoLogName(), FLevel, IsRelFile, RecordSize());
  if (!fs->FileExists(log.FileName()) || log.Open() != 0)
    return 0;
  FRecovering = true;
  const TVlmIsolationLevel level = FServices->IsolationLevel;
  FServices->IsolationLevel = tilNone;
  // Another session's lock is waited for by nobody: the log stays and the
  // next outermost lock of this table tries again.
  TVlmResult r = UndoLog(log, false);
  FServices->IsolationLevel = level;
  FRecovering = false;
  // A lock another session holds is tried again at the next outermost
  // lock; any other failure leaves the log for the next open.
  if (r == -vecTableLocked)
    FRecoverPending = true;
  return r;
}
