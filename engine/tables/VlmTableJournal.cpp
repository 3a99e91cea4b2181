// VlmTableJournal: the flush marker, the deferred frees and the commit
// records of a table.
#include "engine/tables/VlmTableJournal.h"

#include "engine/storage/VlmLocks.h"
#include "engine/storage/VlmTransactionRecord.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBlobFile.h"
#include "engine/tables/VlmDataFile.h"
#include "engine/tables/VlmFileNames.h"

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

std::string TVlmTableJournal::FlushMarkerName(const std::string &LogPath) {
  return VlmWithoutExt(LogPath) + ".vlmf";
}

bool TVlmTableJournal::MarkDataFlush(TLxFileSystem *Fs, TVlmDataFile *Data, const std::string &LogPath) {
  TLxFileSystem *fs = Fs;
  if (!fs || !Data)
    return false;
  const std::string name = FlushMarkerName(LogPath);
  if (!fs->FileExists(name)) {
    // The data file as the disk holds it (nothing of the transaction yet),
    // copied under a temporary name and renamed when whole.
    const std::string temp = name + "~";
    const int32_t h = fs->CreateFile(temp);
    if (!TLxFileSystem::IsValidHandle(h))
      return false;
    std::vector<uint8_t> chunk(kVlmCopyChunk);
    bool ok = true;
    for (int64_t pos = 0; ok;) {
      const int32_t n = Data->Storage().ReadDirect(pos, chunk.data(), kVlmCopyChunk);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n > 0)
        ok = fs->FileWrite(h, pos, chunk.data(), n) == n;
      pos += n;
      if (n < kVlmCopyChunk)
        break;
    }
    ok = ok && fs->SyncFile(h);
    fs->CloseFile(h);
    if (!ok || !fs->RenameFile(temp, name)) {
      (void)fs->DeleteFile(temp);
      return false;
    }
  }
  FDataFlushMarked = true;
  return true;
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
  FDataFlushMarked = false;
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
  if (Log.Erase() != 0)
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
