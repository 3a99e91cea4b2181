// VlmTableTransactions: committing and rolling back a table's transaction
// and the flush marker that keeps the data file's bytes from before it
// (TVlmBaseTable members; the class is declared in VlmBaseTable.h). The
// undo of a redo log is the journal's (VlmTableJournal.cpp).
#include "engine/storage/VlmTransactionRecord.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmBaseTableInternal.h"
#include "engine/tables/VlmFileNames.h"

using namespace VlmBaseTableInternal;

// ------------------------------------------------------------ transactions

TVlmResult TVlmBaseTable::CommitModifications() { return FJournal.CommitModifications(); }
TVlmResult TVlmBaseTable::PrepareCommit() { return FJournal.PrepareCommit(); }
TVlmResult TVlmBaseTable::FinishCommit() { return FJournal.FinishCommit(); }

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
