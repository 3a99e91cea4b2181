// VlmTableJournal: the crash-safety machinery of one stored table besides
// its redo log: the page journal (VlmPageJournal.h), the flush marker of
// older builds, the commit records' answer for a log,
// the deferred frees, the commit flow and the undo of a redo log (a
// rollback, and the recovery from a dead writer's log).
//
// Page journal: every flush of the table's files runs with the table's
// page journal watching (WatchFlushes), so that the old bytes of each range
// are saved once per change before they are overwritten. A change is a
// transaction (from its first flush to its commit or rollback) or, outside
// a transaction, one statement: the table's outermost upgrade or write
// lock (a flush outside any is a change of its own). Its end makes the
// flushed files durable (the full sync mode syncs them; a single-file
// database commits its container), then deletes the journal, then erases
// the redo log. A dead writer's journal puts the files back as they were
// before the change (RestorePages), with or without a redo log beside it.
//
// Flush marker (written by older builds only): the redo log's path with
// ".vlmf" in place of its extension; its bytes are a copy of the data file
// as the disk held it before the transaction first wrote it. A dead
// writer's data file gets the marker's bytes back when no page journal
// exists (RestoreDataFile).
//
// Deferred frees: the memo and blob chains a change stopped using. They
// are freed only after the data file was written, so that a crash in
// between leaves blocks nobody uses, never a stored record whose chain was
// freed or rewritten.
//
// Commit: the table's files written (and, in a single-file database, the
// container committed) before the redo log is erased (PrepareCommit,
// FinishCommit; VlmTableCommit.h runs them across tables).
//
// Undo and recovery: a redo log undone backwards under the table's write
// lock (a rollback), and a dead writer's log settled: erased when a commit
// record names it, else the data file put back from the flush marker, the
// indexes built again from the records and the blocks no record uses
// freed (RecoverFromRedoLog, UndoLog).
//
// Owned by TVlmBaseTable, which it works on (a friend of the table: the
// undo goes through the table's records, locks, indexes and files); the
// marker's steps get the files and file system handed in (the header
// comment of VlmBaseTable.h tells when each step runs). Used on the
// table's session thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "engine/tables/VlmPageJournal.h"

class TLxFileSystem;
class TVlmBaseTable;
class TVlmDataFile;
class TVlmBlockedBinaryFile;
class TVlmRedoLog;
class TVlmClientStorage;

class TVlmTableJournal {
public:
  explicit TVlmTableJournal(TVlmBaseTable &ATable) : FTable(ATable) {}

  // ---- flush marker
  static std::string FlushMarkerName(const std::string &LogPath);
  // Whether this table made (or found) the marker of its running log.
  bool DataFlushMarked() const { return FDataFlushMarked; }
  // Makes the marker of LogPath on Fs from Data's file unless it exists;
  // false when it cannot be made.
  [[nodiscard]] bool MarkDataFlush(TLxFileSystem *Fs, TVlmDataFile *Data, const std::string &LogPath);
  // Writes the bytes kept in the marker of LogPath back into Data (named
  // DataFileName in messages) and rereads it; raises on failure.
  void RestoreDataFile(TLxFileSystem *Fs, TVlmDataFile &Data, const std::string &LogPath,
                       const std::string &DataFileName);
  // Deletes the marker of LogPath (and a half-made one).
  void DropFlushMarker(TLxFileSystem *Fs, const std::string &LogPath);

  // ---- page journal
  // The watcher of the table's flushes (null for a table that writes
  // nothing or a temporary one).
  TVlmFlushWatcher *WatchFlushes();
  // Ends the running change: the files it flushed made durable, then the
  // journal deleted. 0 or -3.
  [[nodiscard]] TVlmResult FinishChange();
  // Makes the files the running change flushed durable. 0 or -3.
  [[nodiscard]] TVlmResult MakeDurable();
  // Puts back what the page journal beside LogPath saved, makes the files
  // durable and deletes the journal; whether there was one. Raises.
  bool RestorePages(const std::string &LogPath);
  // A dead writer's journal without a redo log (a statement outside a
  // transaction): restored under the table's write lock. 0, or the lock's
  // or restore's failure.
  [[nodiscard]] TVlmResult RecoverFromJournal();

  // ---- commit records (VlmTransactionRecord.h)
  // Whether Log (on Fs) belongs to a committed transaction: it is then
  // erased (raises when it cannot be), its marker dropped and its entry
  // resolved.
  bool ResolveCommittedLog(TLxFileSystem *Fs, TVlmRedoLog &Log);
  // Marks the entries naming LogPath resolved (before a new log is made).
  void ForgetOldCommits(TLxFileSystem *Fs, const std::string &LogPath);

  // ---- deferred frees
  // Remembers chain Block of the blob file (InBlobFile) or the memo file.
  void DeferFree(bool InBlobFile, int32_t Block) { FDeferredFrees.push_back({InBlobFile, Block}); }
  bool HasDeferredFrees() const { return !FDeferredFrees.empty(); }
  // Forgets the deferred chains (the files were emptied or undone).
  void ForgetDeferredFrees() { FDeferredFrees.clear(); }
  // Frees the deferred chains in Memo and Blob (either may be null) and
  // writes those files; -3 when they cannot be written.
  TVlmResult FreeDeferredChains(TVlmBlockedBinaryFile *Memo, TVlmBlockedBinaryFile *Blob);

  // ---- commit (see TVlmBaseTable::CommitModifications, PrepareCommit and
  // FinishCommit)
  [[nodiscard]] TVlmResult CommitModifications();
  [[nodiscard]] TVlmResult PrepareCommit();
  [[nodiscard]] TVlmResult FinishCommit();

  // ---- undo and recovery
  // Undoes Log backwards under the table's write lock (asked for at once
  // unless Wait); while recovering, settles a dead writer's log instead.
  // The log is erased only once it is undone and the files are written;
  // otherwise it keeps what is left to undo.
  [[nodiscard]] TVlmResult UndoLog(TVlmRedoLog &Log, bool Wait);
  // See TVlmBaseTable::RecoverFromRedoLog.
  [[nodiscard]] TVlmResult RecoverFromRedoLog();

private:
  TVlmResult UndoAction(TVlmRedoLog &Log);
  // Every open file storage of the table (data, memo, blob, indexes).
  std::vector<TVlmClientStorage *> Storages() const;
  bool FullSync() const;
  // After a dead writer's log was undone (raise on failure): every index
  // built again from the records (registered first when Setup has not run
  // yet), and memo and blob blocks no record points at freed.
  void RebuildIndexesAfterCrash();
  void ReclaimUnreferencedBlocks();

  TVlmBaseTable &FTable;
  struct TDeferredFree {
    bool InBlobFile;
    int32_t Block;
  };
  std::vector<TDeferredFree> FDeferredFrees;
  bool FDataFlushMarked = false;
  TVlmPageJournal FPages;
};
