// VlmTableJournal: the crash-safety machinery of one stored table besides
// its redo log: the flush marker, the commit records' answer for a log,
// the deferred frees, the commit flow and the undo of a redo log (a
// rollback, and the recovery from a dead writer's log).
//
// Flush marker: the redo log's path with ".vlmf" in place of its
// extension, beside the log; its bytes are a copy of the data file as the
// disk held it before the transaction first wrote it (made under the name
// followed by "~", synced, then renamed: a marker is always whole). A dead
// writer's data file gets the marker's bytes back (RestoreDataFile).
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

class TLxFileSystem;
class TVlmBaseTable;
class TVlmDataFile;
class TVlmBlockedBinaryFile;
class TVlmRedoLog;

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
};
