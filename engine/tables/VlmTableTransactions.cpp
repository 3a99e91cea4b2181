// VlmTableTransactions: committing and rolling back a table's transaction
// and the flush marker that keeps the data file's bytes from before it
// (TVlmBaseTable members; the class is declared in VlmBaseTable.h). The
// undo of a redo log is the journal's (VlmTableJournal.cpp).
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

TVlmResult TVlmBaseTable::UndoModifications() {
  if (!FRedoLog)
    return 0;
  std::unique_ptr<TVlmRedoLog> log = std::move(FRedoLog);
  TVlmResult r = FJournal.UndoLog(*log, true);
  if (VlmFailed(r))
    FRedoLog = std::move(log); // kept: the rollback may be tried again
  return r;
}

TVlmResult TVlmBaseTable::RecoverFromRedoLog() { return FJournal.RecoverFromRedoLog(); }
