// VlmTableJournal: the flush marker, the deferred frees, the commit
// records of a table and the undo of its redo logs (a rollback, and the
// recovery from a dead writer's log).
#include "engine/tables/VlmTableJournal.h"

#include "engine/storage/VlmLocks.h"
#include "engine/storage/VlmTransactionRecord.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmBaseTableInternal.h"
#include "engine/tables/VlmBlobFile.h"
#include "engine/tables/VlmDataFile.h"
#include "engine/tables/VlmFileNames.h"

#include <functional>
#include <set>

namespace {

// The piece size of copying a data file into its flush marker and back.
constexpr int32_t kVlmCopyChunk = 65536;

// The directory part of a log path (with its delimiter) and the name.
void SplitLogPath(const std::string &Path, std::string &Dir, std::string &Name) {
  const size_t slash = Path.find_last_of("/\\");
  Dir = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
  Name = slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

using namespace VlmBaseTableInternal;

std::string TVlmTableJournal::FlushMarkerName(const std::string &LogPath) {
  return VlmWithoutExt(LogPath) + ".vlmf";
}

void TVlmTableJournal::RestoreDataFile(TLxFileSystem *Fs, TVlmDataFile &Data, const std::string &LogPath,
                                       const std::string &DataFileName) {
  TLxFileSystem *fs = Fs;
  const std::string name = FlushMarkerName(LogPath);
  if (!fs || !fs->FileExists(name))
    return;
  const int32_t h = fs->OpenFile(name, lfmOpenRead | lfmShareDenyNone);
  if (!TLxFileSystem::IsValidHandle(h))
    RaiseEngineError(vecReadError, TVlmArgs{name});
  std::vector<uint8_t> chunk(kVlmCopyChunk);
  bool ok = true;
  for (int64_t pos = 0; ok;) {
    const int32_t n = fs->FileRead(h, pos, chunk.data(), kVlmCopyChunk);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n > 0)
      ok = Data.Storage().WriteDirect(pos, chunk.data(), n) == n;
    pos += n;
    if (n < kVlmCopyChunk)
      break;
  }
  fs->CloseFile(h);
  if (!ok)
    RaiseEngineError(vecWriteError, TVlmArgs{DataFileName});
  Data.Invalidate();
}

void TVlmTableJournal::DropFlushMarker(TLxFileSystem *Fs, const std::string &LogPath) {
  if (TLxFileSystem *fs = Fs) {
    (void)fs->DeleteFile(FlushMarkerName(LogPath));
    (void)fs->DeleteFile(FlushMarkerName(LogPath) + "~");
  }
}

TVlmResult TVlmTableJournal::FreeDeferredChains(TVlmBlockedBinaryFile *Memo, TVlmBlockedBinaryFile *Blob) {
  std::vector<TDeferredFree> frees = std::move(FDeferredFrees);
  FDeferredFrees.clear();
  for (const TDeferredFree &f : frees) {
    TVlmBlockedBinaryFile *file = f.InBlobFile ? Blob : Memo;
    // A chain that cannot be freed (found damaged) stays unused.
    if (file)
      (void)file->WriteString(f.Block, std::string());
  }
  if ((Blob && VlmFailed(Blob->Flush())) || (Memo && VlmFailed(Memo->Flush())))
    return -vecWriteError;
  return 0;
}

// ------------------------------------------------------------ page journal

bool TVlmTableJournal::FullSync() const { return FTable.FServices->SyncMode == tsmFull; }

std::vector<TVlmClientStorage *> TVlmTableJournal::Storages() const {
  std::vector<TVlmClientStorage *> all;
  auto add = [&](const TVlmTableFile *File) {
    if (File && File->Storage().IsOpen())
      all.push_back(&File->Storage());
  };
  add(FTable.FDataFile.get());
  add(FTable.Memo.get());
  add(FTable.Blob.get());
  for (auto &index : FTable.FIndexes.Slots())
    add(index.get());
  for (auto &index : FTable.FFullTextIndexes)
    add(index.get());
  return all;
}

TVlmFlushWatcher *TVlmTableJournal::WatchFlushes() {
  TLxFileSystem *fs = FTable.RedoLogFileSystem();
  if (!fs || FTable.ReadOnly() || FTable.Temporary || !FTable.FDataFile)
    return nullptr;
  FPages.Setup(fs, TVlmPageJournal::JournalName(FTable.RedoLogName()), FullSync());
  return &FPages;
}

TVlmResult TVlmTableJournal::MakeDurable() {
  // In a single-file database the pages went to the container's tile
  // cache: the container writes them (through its journal) now, not when
  // its background thread gets round to it.
  if (auto *container = dynamic_cast<TLxCompoundFileIntf *>(FTable.DataFileSystem())) {
    try {
      container->Commit(FullSync());
    } catch (const std::exception &e) {
      return FTable.Fail(vecWriteError, {FTable.FStdName + ": " + e.what()});
    }
    return 0;
  }
  if (!FullSync())
    return 0;
  for (TVlmClientStorage *storage : Storages())
    if (FPages.Touched().count(storage->Name()) && !storage->Sync())
      return FTable.Fail(vecWriteError, {storage->Name()});
  return 0;
}

TVlmResult TVlmTableJournal::FinishChange() {
  // A change that flushed nothing has nothing to make durable.
  if (!FPages.Open() && FPages.Touched().empty())
    return 0;
  if (TVlmResult r = MakeDurable(); VlmFailed(r))
    return r;
  if (!FPages.Finish())
    return FTable.Fail(vecWriteError, {TVlmPageJournal::JournalName(FTable.RedoLogName())});
  return 0;
}

bool TVlmTableJournal::RestorePages(const std::string &LogPath) {
  TLxFileSystem *fs = FTable.RedoLogFileSystem();
  const std::string path = TVlmPageJournal::JournalName(LogPath);
  if (!fs || !fs->FileExists(path))
    return false;
  std::vector<TVlmClientStorage *> storages = Storages();
  TLxFileSystem *dataFs = FTable.DataFileSystem();
  std::set<std::string> restored;
  // A file the table has open is written through its storage; another one
  // (an index not opened yet) through a handle of its own.
  auto withFile = [&](const std::string &Name, const std::function<void(TVlmClientStorage *, int32_t)> &Do) {
    restored.insert(Name);
    for (TVlmClientStorage *storage : storages)
      if (storage->Name() == Name)
        return Do(storage, -1);
    if (!dataFs || !dataFs->FileExists(Name))
      return;
    const int32_t h = dataFs->OpenFile(Name, lfmOpenReadWrite | lfmShareDenyNone);
    if (!TLxFileSystem::IsValidHandle(h))
      RaiseEngineError(vecWriteError, TVlmArgs{Name});
    try {
      Do(nullptr, h);
    } catch (...) {
      dataFs->CloseFile(h);
      throw;
    }
    const bool synced = !FullSync() || dataFs->SyncFile(h);
    dataFs->CloseFile(h);
    if (!synced)
      RaiseEngineError(vecWriteError, TVlmArgs{Name});
  };
  (void)TVlmPageJournal::Restore(
      *fs, path,
      [&](const std::string &Name, int64_t Pos, const std::vector<uint8_t> &Bytes) {
        withFile(Name, [&](TVlmClientStorage *Storage, int32_t Handle) {
          const auto n = static_cast<int32_t>(Bytes.size());
          const int32_t put = Storage ? Storage->WriteDirect(Pos, Bytes.data(), n)
                                      : dataFs->FileWrite(Handle, Pos, Bytes.data(), n);
          if (put != n)
            RaiseEngineError(vecWriteError, TVlmArgs{Name});
        });
      },
      [&](const std::string &Name, int64_t Length) {
        withFile(Name, [&](TVlmClientStorage *Storage, int32_t Handle) {
          if (Storage)
            Storage->SetSizeDirect(Length);
          else
            dataFs->SetFileSize(Handle, Length);
        });
      });
  // The files hold what they held before the change: made durable before
  // the journal that would put them back goes.
  for (TVlmClientStorage *storage : storages)
    if (restored.count(storage->Name()) && FullSync() && !storage->Sync())
      RaiseEngineError(vecWriteError, TVlmArgs{storage->Name()});
  if (auto *container = dynamic_cast<TLxCompoundFileIntf *>(dataFs))
    container->Commit(FullSync());
  if (!TVlmPageJournal::Drop(*fs, path, FullSync()))
    RaiseEngineError(vecWriteError, TVlmArgs{path});
  FTable.FDataFile->Invalidate();
  if (FTable.Memo)
    FTable.Memo->Update();
  if (FTable.Blob)
    FTable.Blob->Update();
  return true;
}

TVlmResult TVlmTableJournal::RecoverFromJournal() {
  TLxFileSystem *fs = FTable.RedoLogFileSystem();
  if (!fs || FPages.Open() || !fs->FileExists(TVlmPageJournal::JournalName(FTable.RedoLogName())))
    return 0;
  FTable.FRecovering = true;
  const TVlmIsolationLevel level = FTable.FServices->IsolationLevel;
  FTable.FServices->IsolationLevel = tilNone;
  TVlmResult result = [&]() -> TVlmResult {
    // The journal is read only under the write lock: a live writer's
    // journal exists only while it holds its lock.
    TVlmRelation::TWriteScope write(FTable, false);
    if (!write)
      return write.Result();
    TVlmRelation::TUpgradeScope upgrade(FTable, true);
    if (!upgrade)
      return upgrade.Result();
    return FTable.Guard([&]() -> TVlmResult {
      if (RestorePages(FTable.RedoLogName())) {
        RebuildIndexesAfterCrash();
        ForgetDeferredFrees();
        ReclaimUnreferencedBlocks();
      }
      return 0;
    });
  }();
  FTable.FServices->IsolationLevel = level;
  FTable.FRecovering = false;
  if (result == -vecTableLocked)
    FTable.FRecoverPending = true;
  return result;
}

// ------------------------------------------------------------ commit records

bool TVlmTableJournal::ResolveCommittedLog(TLxFileSystem *Fs, TVlmRedoLog &Log) {
  TLxFileSystem *fs = Fs;
  std::string dir, name;
  SplitLogPath(Log.FileName(), dir, name);
  if (!fs || !TVlmTransactionRecord::IsCommitted(*fs, dir, name))
    return false;
  // The writer had written every table's files before the record: what
  // the log would undo is the committed transaction. The log goes first,
  // then the record's entry (a crash in between leaves an entry that the
  // next new log of this table resolves).
  if (!TVlmPageJournal::Drop(*fs, TVlmPageJournal::JournalName(Log.FileName()), FullSync()) ||
      Log.Erase() != 0)
    RaiseEngineError(vecWriteError, TVlmArgs{Log.FileName()});
  DropFlushMarker(Fs, Log.FileName());
  TVlmTransactionRecord::Resolve(*fs, dir, name);
  return true;
}

void TVlmTableJournal::ForgetOldCommits(TLxFileSystem *Fs, const std::string &LogPath) {
  if (TLxFileSystem *fs = Fs) {
    std::string dir, name;
    SplitLogPath(LogPath, dir, name);
    TVlmTransactionRecord::Resolve(*fs, dir, name);
  }
}

// ------------------------------------------------------------ commit

TVlmResult TVlmTableJournal::CommitModifications() {
  if (!FTable.FRedoLog)
    return 0;
  if (TVlmResult r = PrepareCommit(); VlmFailed(r))
    return r;
  return FinishCommit();
}

// The changes reach the files before the log that undoes them goes: a
// writer that dies in between leaves a log that undoes every change, never
// an erased log over changes still in memory. A flush that fails keeps the
// log, so that the transaction can still be rolled back.
TVlmResult TVlmTableJournal::PrepareCommit() {
  if (!FTable.FRedoLog)
    return 0;
  if (VlmFailed(FTable.Flush(0))) {
    FTable.FWriteError = 0; // reported here, not again by the rollback's BeginWrite
    return FTable.Fail(vecWriteError, {FTable.FStdName});
  }
  return MakeDurable();
}

TVlmResult TVlmTableJournal::FinishCommit() {
  if (!FTable.FRedoLog)
    return 0;
  const std::string path = FTable.FRedoLog->FileName();
  // The commit point: without the journal nothing puts the files back (a
  // log left alone is erased by a recovery, the data kept).
  if (!FPages.Finish())
    return FTable.Fail(vecWriteError, {TVlmPageJournal::JournalName(path)});
  int16_t r = FTable.FRedoLog->Erase();
  FTable.FRedoLog.reset();
  if (r < 0)
    return FTable.Fail(vecWriteError, {FTable.RedoLogName()});
  FTable.DropFlushMarker(path);
  // The chains the transaction stopped using are given back now; a crash
  // before this leaves them unused, nothing else.
  (void)FTable.FreeDeferredChains();
  return 0;
}

// ------------------------------------------------------------ undo and recovery

TVlmResult TVlmTableJournal::UndoAction(TVlmRedoLog &Log) {
  const int32_t n = Log.LastActionRecordNo();
  std::vector<uint8_t> current(static_cast<size_t>(FTable.RecordSize()));
  std::vector<uint8_t> logged = Log.LastActionRecBuffer();
  TVlmBlobDataList blobs = Log.LastActionBlobs();
  // The logged record's chains were freed or are rewritten from the
  // logged contents.
  auto keepBlocksOf = [&](const uint8_t *Source) {
    for (int i = 1; i <= FTable.ColumnCount(); ++i)
      if (VlmIsBlockType(FTable.GetDataType(i))) {
        int32_t ref = 0;
        if (!Source || !FTable.GetBlockIdx(Source, i, ref))
          ref = 0;
        FTable.SetBlockIdx(logged.data(), i, ref);
      }
  };
  switch (Log.LastActionKind()) {
  case takInsert:
    // A record that is not there never reached the data file: the writer
    // died before its changes were written.
    if (!FTable.HasRecordNo(n))
      return 0;
    if (TVlmResult r = FTable.ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    return FTable.DeleteRecord(current.data(), n);
  case takUpdate:
    if (TVlmResult r = FTable.ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    keepBlocksOf(current.data());
    return FTable.ReplaceRecord(logged.data(), current.data(), &blobs, n);
  case takDelete: {
    keepBlocksOf(nullptr);
    if (n > FTable.RecordCount()) {
      int32_t r = FTable.AppendRecord(logged.data(), &blobs);
      return r < 0 ? static_cast<TVlmResult>(r) : 0;
    }
    if (TVlmResult r = FTable.ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    int32_t appended = FTable.AppendRecord(current.data(), nullptr);
    if (appended < 0)
      return static_cast<TVlmResult>(appended);
    // The moved record lives at the end again with its chains; the logged
    // one takes its number back with new chains of its logged contents
    // (the copy left at n gives its references up first: a replace keeps
    // the stored record's chains).
    for (int i = 1; i <= FTable.ColumnCount(); ++i)
      if (VlmIsBlockType(FTable.GetDataType(i)))
        FTable.SetBlockIdx(current.data(), i, 0);
    if (TVlmResult r = FTable.FDataFile->WriteRecord(n, current.data()); VlmFailed(r))
      return r;
    return FTable.ReplaceRecord(logged.data(), current.data(), &blobs, n);
  }
  default:
    return FTable.Fail(vecReadError, {Log.FileName()});
  }
}

// Undoes the log backwards under the table's write lock (asked for at once
// unless Wait). The log is erased only once every action was undone and the
// files are flushed; otherwise it keeps the actions still to undo (those
// behind the failed one are cut off) for the next attempt.
TVlmResult TVlmTableJournal::UndoLog(TVlmRedoLog &Log, bool Wait) {
  // Rolling back from here on: taking the write lock starts no new log.
  FTable.FRollingBack = true;
  // The chains the undo stops using wait for the log to go.
  struct TPending {
    bool &Flag;
    explicit TPending(bool &F) : Flag(F) { Flag = true; }
    ~TPending() { Flag = false; }
  } pendingLog(FTable.FLogPending);
  // The write lock first: unlike an upgrade lock it can be asked for
  // without waiting; the upgrade lock inside it is only counted.
  TVlmRelation::TWriteScope write(FTable, Wait);
  if (!write) {
    FTable.FRollingBack = false;
    return write.Result();
  }
  TVlmRelation::TUpgradeScope upgrade(FTable, true);
  if (!upgrade) {
    (void)write.Release();
    FTable.FRollingBack = false;
    return upgrade.Result();
  }
  // A dead writer's log that a transaction record names was committed:
  // it is erased, not undone.
  if (FTable.FRecovering) {
    bool committed = false;
    TVlmResult r = FTable.Guard([&]() -> TVlmResult {
      committed = FTable.ResolveCommittedLog(Log);
      return 0;
    });
    if (committed || VlmFailed(r)) {
      FTable.FRollingBack = false;
      return r;
    }
  }
  // A dead writer's data file is put back as it was before the transaction
  // (the flush marker keeps its bytes when the transaction had begun to
  // write it): nothing is undone action by action; the indexes and the
  // blocks are put right below. A live rollback undoes every action.
  TVlmResult restored = 0;
  if (FTable.FRecovering)
    restored = FTable.Guard([&]() -> TVlmResult {
      if (!RestorePages(Log.FileName()))
        FTable.RestoreDataFile(Log.FileName()); // a marker of an older build
      return 0;
    });
  if (VlmFailed(restored)) {
    FTable.FRollingBack = false;
    return restored;
  }
  const bool dataTouched = !FTable.FRecovering;
  int64_t pending = Log.Position();
  TVlmResult result = FTable.Guard([&]() -> TVlmResult {
    for (pending = Log.Position(); dataTouched && Log.ReadPriorAction(); pending = Log.Position())
      if (TVlmResult r = UndoAction(Log); VlmFailed(r))
        return r;
    return 0;
  });
  FTable.FRollingBack = false;
  // A dead writer's values and keys may have reached their files without
  // their records: the indexes are built again and the values no record
  // points at are freed, before the log goes.
  if (!VlmFailed(result) && FTable.FRecovering)
    result = FTable.Guard([&]() -> TVlmResult {
      RebuildIndexesAfterCrash();
      // Every block no record points at is freed here, those the undo
      // stopped using included.
      ForgetDeferredFrees();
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
    result = FTable.Flush(0);
    written = !VlmFailed(result);
    if (written)
      result = FinishChange();
    if (written && !VlmFailed(result) && Log.Erase() != 0) {
      result = FTable.Fail(vecWriteError, {Log.FileName()});
    } else if (written && !VlmFailed(result)) {
      FTable.DropFlushMarker(Log.FileName());
      FTable.FLogPending = false;
      (void)FTable.FreeDeferredChains();
    }
  } else {
    written = !VlmFailed(FTable.Flush(0));
    if (written && Log.CutAt(pending) != 0)
      (void)FTable.Fail(vecWriteError, {Log.FileName()});
  }
  if (!written) {
    (void)FTable.Undo();
    FTable.FWriteError = 0; // reported by this call
    Log.Close();
    if (Log.Open() != 0)
      (void)FTable.Fail(vecWriteError, {Log.FileName()});
  }
  return result;
}

TVlmResult TVlmTableJournal::RecoverFromRedoLog() {
  if (FTable.FRecovering || FTable.FRedoLog || !FTable.FDataFile || FTable.ReadOnly())
    return 0;
  TLxFileSystem *fs = FTable.RedoLogFileSystem();
  if (!fs)
    return 0;
  TVlmRedoLog log(*fs, FTable.RedoLogName(), FTable.FLevel, FTable.IsRelFile, FTable.RecordSize());
  if (!fs->FileExists(log.FileName()))
    return RecoverFromJournal();
  if (log.Open() != 0)
    return 0;
  FTable.FRecovering = true;
  const TVlmIsolationLevel level = FTable.FServices->IsolationLevel;
  FTable.FServices->IsolationLevel = tilNone;
  // Another session's lock is waited for by nobody: the log stays and the
  // next outermost lock of this table tries again.
  TVlmResult r = UndoLog(log, false);
  FTable.FServices->IsolationLevel = level;
  FTable.FRecovering = false;
  // A lock another session holds is tried again at the next outermost
  // lock; any other failure leaves the log for the next open.
  if (r == -vecTableLocked)
    FTable.FRecoverPending = true;
  return r;
}

void TVlmTableJournal::RebuildIndexesAfterCrash() {
  if (FTable.FLastIndexNo < 0) {
    // At open, before Setup: the indexes Setup would find (it unloads and
    // registers them again).
    for (TVlmCandidateKeyDef &key : FTable.FKeyDefs) {
      auto def = std::make_shared<TVlmSortDef>(key.Name);
      VlmCheckRecorded(*FTable.FServices,
                       FTable.CalcIndexDefinition(ColumnListSpec(key.FColumnNames), true, *def));
      key.IndexDef = def;
    }
    FTable.RegisterNamedIndexes();
    FTable.InitSystemIndexes();
  }
  for (int n : TVlmTableIndexSet::Numbers())
    if (FTable.IndexAt(n)) {
      FTable.MarkLost(n, false);
      VlmCheckRecorded(*FTable.FServices,
                       FTable.OpenIndex(n)); // an index read from its file gets its definition here
      VlmCheckRecorded(*FTable.FServices, FTable.ErzeugeIndexFile(n, 0, {}, true));
    }
}

void TVlmTableJournal::ReclaimUnreferencedBlocks() {
  for (TVlmBlockedBinaryFile *file : {static_cast<TVlmBlockedBinaryFile *>(FTable.Memo.get()),
                                      static_cast<TVlmBlockedBinaryFile *>(FTable.Blob.get())}) {
    if (!file || file->Damaged())
      continue;
    std::vector<std::string> lines;
    std::vector<int32_t> unreferenced;
    VlmCheckRecorded(*FTable.FServices,
                     file->CheckChains(FTable.ChainRefs(file == FTable.Blob.get()), lines, &unreferenced));
    VlmCheckRecorded(*FTable.FServices, file->ReclaimBlocks(unreferenced));
  }
}
