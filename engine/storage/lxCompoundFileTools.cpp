// Whole-container operations of TLxCompoundFileIntf: the consistency check,
// compaction into a fresh container, and exporting virtual files to the
// operating system's files.
#include <algorithm>
#include <functional>
#include <unistd.h>

#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxCompoundFileImpl.h"
#include "platform/PosixError.h"
#include "platform/PosixFile.h"

namespace {

// The nesting limit for WalkDirectory. A directory below this depth is reported as one defect and
// not read, which also stops the recursion on a directory that contains itself.
constexpr int kMaxDirectoryDepth = 256;

// The container's name with Insert placed before the extension
// ("x.vlmd" -> "x.tmp.vlmd").
std::string InsertBeforeExtension(const std::string &Path, const std::string &Insert) {
  auto slash = Path.find_last_of('/');
  auto dot = Path.find_last_of('.');
  // If there is no dot, or the last dot sits in a directory part ("a.d/x"), Insert is appended
  // instead ("a.d/x.tmp").
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return Path + Insert;
  return Path.substr(0, dot) + Insert + Path.substr(dot);
}

// The per-tile records of one check.
class TChecker {
public:
  TChecker(TLxCompoundFileImpl &AImpl, const TLxCompoundFileDefectEvent &AOnDefect)
      : FImpl(AImpl), FOnDefect(AOnDefect) {}

  // Runs the check in this order: read the FAT into successors, give owners to the FAT, the root
  // and the free list, then to the directory entries. After that it derives predecessors, names
  // chain starts, walks each chain and finally looks for cycles. The result is the number of
  // defects.
  int32_t Run() {
    FCount = FImpl.TileCount();
    const size_t n = static_cast<size_t>(FCount);
    FSucc.assign(n, -1);
    FPred.assign(n, -1);
    FOwner.assign(n, -1);
    FChainHead.assign(n, -1);
    // If the FAT cannot be read, no chain can be followed, so the check ends with that single
    // defect.
    if (!ReadFat())
      return FDefects;
    // Tile 0 starts the FAT. Its expected size is the header plus 4 bytes per tile, and tile 1
    // starts the root directory.
    Own(0, "<FAT>", lchHeaderSize + int64_t{FCount} * 4);
    Own(1, "\\", FImpl.RootDir().Size());
    const int32_t head = FImpl.FreeListHead();
    if (head >= 0)
      Own(head, "<Free list>", 0);
    WalkDirectory(FImpl.RootDir(), "\\", 0);
    // Only the lowest-numbered tile that links to a tile becomes its predecessor. Any later tile
    // linking there is caught in WalkChain as a shared tile.
    for (int32_t t = 0; t < FCount; ++t)
      if (FSucc[Idx(t)] >= 0 && FPred[Idx(FSucc[Idx(t)])] < 0)
        FPred[Idx(FSucc[Idx(t)])] = t;
    NameChains();
    for (int32_t t = 0; t < FCount; ++t)
      if (FPred[Idx(t)] < 0)
        WalkChain(t);
    for (int32_t t = 0; t < FCount; ++t) {
      // A tile that a directory entry (or the FAT, root or free list) uses as its start must not
      // be reached from another tile.
      if (FPred[Idx(t)] >= 0 && FOwner[Idx(t)] >= 0) {
        int32_t h = HeadOf(t);
        Report(FNames[Idx(FOwner[Idx(t)])],
               VlmFormat("File starts within file %s.", {h >= 0 ? FHeadName[h] : std::string("?")}));
      }
      if (FChainHead[Idx(t)] < 0) {
        // Never reached from a chain start: the tile lies in a cycle.
        Report("<FAT>", VlmFormat("Tile %d lies in a cycle of the FAT.", {t}));
        // Marks the whole cycle with t, so the later tiles of the same cycle are not reported
        // again. Marking stops at a chain end or at a tile already marked.
        for (int32_t c = t; c >= 0 && FChainHead[Idx(c)] < 0; c = FSucc[Idx(c)])
          FChainHead[Idx(c)] = t;
      }
    }
    return FDefects;
  }

private:
  static size_t Idx(int32_t T) { return static_cast<size_t>(T); }

  // Counts every defect, even when no callback is given.
  void Report(const std::string &Path, const std::string &Msg) {
    ++FDefects;
    if (FOnDefect)
      FOnDefect(Path, Msg);
  }

  bool ReadFat() {
    try {
      for (int32_t t = 0; t < FCount; ++t) {
        int32_t v = FImpl.GetFat(t);
        // A link outside the data tiles is reported and then treated as a chain end, so later
        // walks never index out of range. All negative values are stored as -1.
        if (v >= 0 && !FImpl.IsDataTile(v)) {
          Report("<FAT>", VlmFormat("Tile %d links to tile %d, outside the container.", {t, v}));
          v = -1;
        }
        FSucc[Idx(t)] = v < 0 ? -1 : v;
      }
      return true;
    } catch (const ELxCompoundFileError &e) {
      Report("<FAT>", e.what());
      return false;
    }
  }

  void Own(int32_t Tile, const std::string &Name, int64_t Size) {
    // FOwner maps a start tile to an index into the parallel vectors FNames and FSizes.
    FOwner[Idx(Tile)] = static_cast<int32_t>(FNames.size());
    FNames.push_back(Name);
    FSizes.push_back(Size);
  }

  void WalkDirectory(TLxVirtualDirectory &Dir, const std::string &Path, int Depth) {
    if (Depth > kMaxDirectoryDepth) {
      Report(Path, "Directories nest too deeply.");
      return;
    }
    int32_t entries = 0;
    try {
      entries = Dir.EntryCount();
    } catch (const ELxCompoundFileError &e) {
      Report(Path, e.what());
      return;
    }
    for (int32_t i = 0; i < entries; ++i) {
      TLxDirEntry e;
      try {
        e = Dir.ReadEntry(i);
      } catch (const ELxCompoundFileError &err) {
        Report(Path, err.what());
        return; // the rest of this directory cannot be read either
      }
      if (e.Free())
        continue;
      std::string path = Path + LxNameToUtf8(e.Name);
      // A negative start tile means the file has no tiles. That is only consistent when its size
      // is 0.
      if (e.StartTile < 0) {
        if (e.Size > 0)
          Report(path, VlmFormat("File has %d bytes but no tiles.", {static_cast<long long>(e.Size)}));
        continue;
      }
      if (!FImpl.IsDataTile(e.StartTile)) {
        Report(path, VlmFormat("Start tile %d is outside the container.", {e.StartTile}));
        continue;
      }
      // This also catches entries that point at tile 0, tile 1 or the free-list head, because
      // those are owned before the walk begins.
      if (FOwner[Idx(e.StartTile)] >= 0) {
        Report("", "Two directory entries use the same start page.");
        continue;
      }
      // Directories are named with a trailing backslash, the same form their children's paths are
      // built from.
      Own(e.StartTile, e.IsDirectory ? path + "\\" : path, e.Size);
      if (e.IsDirectory) {
        try {
          TLxFileRef sub = FImpl.FileAt(Dir, i);
          WalkDirectory(*sub.AsDirectory(), path + "\\", Depth + 1);
        } catch (const ELxCompoundFileError &err) {
          Report(path, err.what());
        }
      }
    }
  }

  // The start of the chain Tile lies in (following predecessors), -1 for a cycle.
  int32_t HeadOf(int32_t Tile) {
    // At most FCount + 1 steps are taken. A walk that finds no tile without a predecessor within
    // those steps is going round a cycle.
    for (int32_t steps = 0; steps <= FCount; ++steps) {
      if (FPred[Idx(Tile)] < 0)
        return Tile;
      Tile = FPred[Idx(Tile)];
    }
    return -1;
  }

  void NameChains() {
    int unassigned = 0;
    // Every tile without a predecessor starts a chain, including a single unlinked tile. A chain
    // that no entry owns gets a numbered placeholder name such as "<UnassignedFile1>".
    for (int32_t t = 0; t < FCount; ++t) {
      if (FPred[Idx(t)] >= 0)
        continue;
      if (FOwner[Idx(t)] >= 0)
        FHeadName[t] = FNames[Idx(FOwner[Idx(t)])];
      else
        FHeadName[t] = VlmFormat("<UnassignedFile%d>", {++unassigned});
    }
  }

  void WalkChain(int32_t Head) {
    const std::string &name = FHeadName[Head];
    if (FOwner[Idx(Head)] < 0)
      Report(name,
             VlmFormat("Tile chain starting at tile no %d has no corresponding directory entry.", {Head}));
    // tiles counts the head itself. It grows by one for each successor accepted below.
    int64_t tiles = 1;
    FChainHead[Idx(Head)] = Head;
    for (int32_t cur = Head;;) {
      int32_t next = FSucc[Idx(cur)];
      if (next < 0)
        break;
      // next was given a different predecessor, so two chains join here. The other file is named
      // after the start of the chain that holds that predecessor.
      if (FPred[Idx(next)] != cur) {
        int32_t other = HeadOf(FPred[Idx(next)]);
        Report(name, VlmFormat("File shares tile %d with file %s.",
                               {next, other >= 0 ? FHeadName[other] : std::string("?")}));
        break;
      }
      // next already has a head but was reached through its own predecessor. The walk has
      // therefore come back onto this same chain.
      if (FChainHead[Idx(next)] >= 0) {
        Report(name, VlmFormat("The tile chain runs in a cycle at tile %d.", {next}));
        break;
      }
      FChainHead[Idx(next)] = Head;
      cur = next;
      ++tiles;
    }
    // Chains without an owner were already reported, and the free list has no size to compare.
    if (FOwner[Idx(Head)] < 0 || name == "<Free list>")
      return;
    const int64_t size = FSizes[Idx(FOwner[Idx(Head)])];
    const int64_t length = tiles * kLxTileSize;
    // The FAT keeps its tiles when the container shrinks: it may be longer.
    const bool fits = Head == 0 ? size <= length : (length - kLxTileSize < size && size <= length);
    if (!fits)
      Report(name, VlmFormat("File size is different for directory (%d) and FAT (%d).",
                             {static_cast<long long>(size), static_cast<long long>(length)}));
  }

  TLxCompoundFileImpl &FImpl;
  const TLxCompoundFileDefectEvent &FOnDefect;
  int32_t FCount = 0;
  int32_t FDefects = 0;
  std::vector<int32_t> FSucc, FPred, FOwner, FChainHead;
  std::vector<std::string> FNames;
  std::vector<int64_t> FSizes;
  // Keyed only by chain starts, the tiles that have no predecessor.
  std::unordered_map<int32_t, std::string> FHeadName;
};

} // namespace

int32_t LxCheckContainer(TLxCompoundFileImpl &Impl, const TLxCompoundFileDefectEvent &OnDefect) {
  // Holds the container's critical section for the whole check, so the tables stay consistent with
  // one state of the container.
  TLxCriticalSectionGuard guard(Impl.CriticalSection());
  return TChecker(Impl, OnDefect).Run();
}

int32_t TLxCompoundFileIntf::PerformCheck(const TLxCompoundFileDefectEvent &OnDefect) {
  if (IsOpen())
    throw EInOutError(VlmFormat("Compound file %s must not be open in order to perform check.", {FFileName}));
  TLxCompoundFileImpl impl(FFileName, true, true);
  try {
    // No background thread is started for this private instance.
    impl.Open(false);
  } catch (const ELxCompoundFileError &e) {
    // Only an lceDamaged error while opening, such as a journal that cannot be rolled back, counts
    // as a result. It is reported as one defect, and any other error propagates.
    if (e.Code() != lceDamaged)
      throw;
    if (OnDefect)
      OnDefect("", e.what());
    return 1;
  }
  int32_t defects = LxCheckContainer(impl, OnDefect);
  impl.Close();
  return defects;
}

// --- compaction ---

void TLxCompoundFileIntf::Compress() {
  CheckOpen(true);
  {
    TLxCriticalSectionGuard guard(FCompoundFileImpl->CriticalSection());
    // Compaction needs every virtual file closed and this interface as the only client.
    if (FCompoundFileImpl->HasOpenFiles())
      throw ELxCompoundFileError("Cannot compress with open files.", lceInUse);
    if (FCompoundFileImpl->ClientCount() > 1)
      throw ELxCompoundFileError(
          VlmFormat("Cannot compress compound file \"%s\" while it is in use.", {FFileName}), lceInUse);
  }
  // This interface's own handle is closed, so that the exclusive open below can succeed.
  Close();
  const std::string tmp = InsertBeforeExtension(FFileName, ".tmp");
  const std::string bak = InsertBeforeExtension(FFileName, ".bak");
  bool renamedAway = false;
  try {
    // The original stays open exclusively until the compacted copy has its
    // name: no other process can open it meanwhile, and one that has it
    // open makes the compaction refuse.
    TLxCompoundFileIntf src(FFileName);
    src.SetExclusive(true);
    src.SetSharedAccess(false);
    try {
      src.Open();
    } catch (const EInOutError &e) {
      // A sharing violation on the exclusive open means another process has the container open.
      if (e.ErrorCode() == oseSharingViolation)
        throw ELxCompoundFileError(
            VlmFormat("Cannot compress compound file \"%s\" while it is in use.", {FFileName}), lceInUse);
      throw;
    }
    int32_t defects = LxCheckContainer(*src.FCompoundFileImpl, {});
    // A damaged container is refused before anything is written, so CopyFrom never runs over
    // broken chains.
    if (defects > 0)
      throw ELxCompoundFileError(
          VlmFormat("Cannot compress compound file \"%s\": it has %d defects.", {FFileName, defects}),
          lceDamaged);
    {
      TLxCompoundFileIntf dst(tmp);
      dst.SetPhysicallyExclusive(true);
      dst.SetSharedAccess(false);
      dst.NewFile();
      dst.Open();
      dst.CopyFrom(src, "\\", "\\");
      dst.Close();
    }
    // The copy is synced to disk before any rename, so the new name never points at data still in
    // the cache.
    if (auto synced = TPosixFile::Open(tmp, TPosixAccess::paRead, false, false))
      (void)PosixSyncFd(synced->Fd());
    // A .bak left from earlier is removed. A missing one is not an error.
    if (!PosixDeleteFile(bak) && PosixGetLastError() != oseFileNotFound)
      throw ELxCompoundFileError(VlmFormat("Cannot delete file \"%s\".", {bak}));
    if (!PosixRenameFile(FFileName, bak))
      throw ELxCompoundFileError(VlmFormat("Cannot rename compound file \"%s\".", {bak}));
    // From here until the second rename succeeds, the original lives only under the .bak name.
    // renamedAway tells the handler to move it back.
    renamedAway = true;
    if (!PosixRenameFile(tmp, FFileName)) {
      // If the copy cannot take the name, the original is renamed back at once. renamedAway is
      // cleared only when that works, so the handler retries only if it failed.
      if (PosixRenameFile(bak, FFileName))
        renamedAway = false;
      throw ELxCompoundFileError(VlmFormat("Cannot rename compound file \"%s\".", {FFileName}));
    }
    renamedAway = false;
    // src still refers to the renamed original (now .bak). It is closed only after the new file
    // holds the name, which keeps other processes out until then.
    src.Close();
  } catch (...) {
    if (renamedAway)
      (void)PosixRenameFile(bak, FFileName);
    (void)PosixDeleteFile(tmp);
    try {
      // The handler reopens this interface on whatever file now has the name. An error while
      // reopening is dropped, so the caller sees the first error.
      Open();
    } catch (...) {
    }
    throw;
  }
  Open();
}

// --- export ---

void TLxCompoundFileIntf::ExportFile(const std::string &FilePath, const std::string &Target) {
  TLockScope lock(*this, false);
  if (!lock)
    throw EInOutError("Sharing violation in export", oseSharingViolation);
  auto &impl = lock.Impl();
  TLxContainerPath path = LxSplitContainerPath(FilePath);
  // An invalid path, or one ending in a separator (empty name), leaves dir empty and is reported
  // as not found.
  TLxFileRef dir = path.Valid && !path.Name.empty() ? impl.ResolveDir(path.Dirs) : TLxFileRef();
  int32_t index = dir ? dir.AsDirectory()->Lookup(path.Name) : -1;
  // Only files can be exported. A directory entry is reported as not found.
  if (index < 0 || dir.AsDirectory()->ReadEntry(index).IsDirectory)
    throw EInOutError(VlmFormat("File %s not found.", {FilePath}), oseFileNotFound);
  TLxFileRef file = impl.FileAt(*dir.AsDirectory(), index);
  auto out = TPosixFile::Open(Target, TPosixAccess::paReadWrite, true, true);
  if (!out)
    throw EInOutError(VlmFormat("Cannot create file %s.", {Target}), PosixGetLastError());
  // Copies in pieces of 32 tiles.
  std::vector<uint8_t> buffer(size_t{32} * kLxTileSize);
  const int64_t size = file->Size();
  for (int64_t pos = 0; pos < size;) {
    // For example, a file of 70 tiles is copied as 32 + 32 + 6 tiles.
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - pos));
    // A short read and a short write both fail the export, and the error carries the last OS
    // error.
    if (file->Read(pos, buffer.data(), chunk) != chunk || out->Write(pos, buffer.data(), chunk) != chunk)
      throw EInOutError(VlmFormat("Cannot write file %s.", {Target}), PosixGetLastError());
    pos += chunk;
  }
}

// The unnamed bool is ignored.
void TLxCompoundFileIntf::ExportFiles(const std::string &Mask, const std::string &DirName, bool) {
  std::vector<std::string> names;
  std::string dirPath;
  {
    // Names are collected under one lock, which is released before copying. Each ExportFile takes
    // its own lock and resolves the path again, so a file removed in between raises "not found".
    TLockScope lock(*this, false);
    if (!lock)
      throw EInOutError("Sharing violation in export", oseSharingViolation);
    TLxContainerPath path = LxSplitContainerPath(Mask);
    TLxFileRef dir = path.Valid ? lock.Impl().ResolveDir(path.Dirs) : TLxFileRef();
    if (!dir)
      throw EInOutError(VlmFormat("Directory \"%s\" not found.", {Mask}), osePathNotFound);
    // Rebuilds the directory as a container path with a leading backslash, so Dirs {a, b} gives
    // "\a\b" and each export reads "\a\b\name".
    for (const auto &d : path.Dirs)
      dirPath += "\\" + LxNameToUtf8(d);
    const std::string pattern = path.Name.empty() ? std::string("*") : path.Name;
    // Match returns the first matching entry at or after the given index, or a negative value when
    // none is left.
    for (int32_t i = dir.AsDirectory()->Match(pattern); i >= 0;
         i = dir.AsDirectory()->Match(pattern, i + 1)) {
      TLxDirEntry e = dir.AsDirectory()->ReadEntry(i);
      if (!e.IsDirectory)
        names.push_back(LxNameToUtf8(e.Name));
    }
  }
  for (const auto &name : names) {
    std::string target = DirName;
    // Adds a '/' between DirName and the file name unless DirName is empty or already ends in one.
    if (!target.empty() && target.back() != '/')
      target += '/';
    ExportFile(dirPath + "\\" + name, target + name);
  }
}
