// lxCompoundFileImpl: the shared implementation behind TLxCompoundFileIntf:
// one TLxCompoundFileImpl per open container file, its virtual files with
// their tile caches, the FAT and free list, the logical and physical locks,
// and the background thread. Internal to the storage layer.
//
// Byte layout: see lxCompoundFile.h. Header field offsets below.
//
// Invariants (numbered; the functions named keep them):
//  1. Dirty tiles (fpfNew, fpfModified) exist only while the process holds
//     the physical write lock (pltWrite), or the container is exclusive;
//     ReleaseIdleLocks flushes before it gives the write lock up and keeps
//     it when the flush fails.
//  2. At most one fpfNew slot per file, and always at the file's next tile
//     index: TLxVirtualFile::Write commits a pending new slot before it
//     starts another, so tiles are allocated in position order.
//  3. A file's chain cache FChain is a prefix of its FAT chain; it is cut by
//     Resize, cleared by Invalidate (foreign change, new start tile), and
//     only grown by TileNoAt (FAT walk, bounded by the tile count) and by
//     tile allocation.
//  4. Every tile number taken from disk (FAT link, start tile, free list
//     head) is checked against the tile count before use; every chain walk
//     is bounded by the tile count; a violation raises ELxCompoundFileError
//     (lceDamaged) through RaiseDamaged.
//  5. The container's critical section guards everything here; a granted
//     logical lock keeps it entered until the end call. The background
//     thread only ever tries to enter it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/storage/lxClasses.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxCompoundJournal.h"

class TPosixFile;
class TLxCompoundFileImpl;
class TLxVirtualDirectory;

// Header fields (offsets in tile 0).
enum : int32_t {
  lchMagic = 0,
  lchVersion = 4,
  lchTileSize = 8,
  lchTileCount = 12,
  lchRootSize = 16,
  lchFreeHead = 20,
  lchChangeCounter = 24,
  lchFieldsEnd = 28,
  lchLockBytes = 768,
  lchLockByteCount = 10,
  lchHeaderSize = 1024,
};

// Directory entry fields.
enum : int32_t {
  ldeName = 0,
  ldeFlags = 80,
  ldeSize = 81,
  ldeCreated = 89,
  ldeModified = 97,
  ldeStartTile = 105,
};

enum TLxFilePageFlag : uint8_t {
  fpfUnused = 1,
  fpfNew = 2, // no tile allocated yet
  fpfModified = 4,
  fpfLocked = 8, // pinned, never released
};

enum TLxPhysicalLockType { pltNone, pltRead, pltWrite };

// One cached tile of one virtual file.
struct TLxTileSlot {
  int32_t TileNo = kLxNoTile; // -1 while fpfNew
  int64_t StartPos = 0;       // position of the tile's first byte in the file
  uint8_t Flags = 0;
  std::unique_ptr<uint8_t[]> Data; // kLxTileSize bytes
  bool Dirty() const { return (Flags & (fpfNew | fpfModified)) != 0; }
};

// A decoded directory entry.
struct TLxDirEntry {
  std::string Name; // 8-bit, as stored
  bool IsDirectory = false;
  int64_t Size = 0;
  double Created = 0;
  double Modified = 0;
  int32_t StartTile = kLxNoTile;
  bool Free() const { return Name.empty(); }
};

// One open virtual file of a container, shared by all handles to it.
// Guarded by the container's critical section.
class TLxVirtualFile {
public:
  // Size < 0: not known yet, read from the directory entry when needed.
  TLxVirtualFile(TLxCompoundFileImpl &AOwner, TLxVirtualDirectory *ADirectory, int32_t ADirIndex,
                 int32_t AStartPageNo, int64_t ASize);
  virtual ~TLxVirtualFile();
  TLxVirtualFile(const TLxVirtualFile &) = delete;
  TLxVirtualFile &operator=(const TLxVirtualFile &) = delete;

  virtual bool IsDirectory() const { return false; }

  int64_t Size();
  int32_t StartPageNo();
  TLxVirtualDirectory *Directory() const { return FDirectory; }
  int32_t DirIndex() const { return FDirIndex; }
  int32_t RefCount() const { return FRefCount; }
  void AddRef() { ++FRefCount; }
  int32_t DropRef() { return --FRefCount; }
  // A human name for messages ("<FAT>", "\", or the path).
  std::string DisplayName();

  // Copies up to Count bytes at Pos; the count copied (0 beyond the end).
  int32_t Read(int64_t Pos, void *Data, int32_t Count);
  // Writes Count bytes at Pos, growing the file; 0 when Pos is beyond the end.
  int32_t Write(int64_t Pos, const void *Data, int32_t Count);
  // Grows or shrinks the tile chain to fit NewSize (see Resize in .cpp).
  void Resize(int64_t NewSize);
  // Commits every dirty slot (oldest first) and writes the directory entry
  // when start tile or size changed. True when anything was written.
  bool Flush();
  bool HasDirtySlots() const;
  // The tile numbers of the dirty slots that have a tile already.
  void CollectDirtyTiles(std::vector<int32_t> &Out) const;
  // Forgets every cached tile and the chain; a file with a directory entry
  // also forgets its size and start tile. Dirty slots are lost: callers
  // only invalidate when none exist (invariant 1).
  void Invalidate();

  // The tile number at tile index Index of the chain; -1 when the chain ends
  // before. Raises on a damaged chain.
  int32_t TryTileNoAt(int64_t Index);
  int32_t TileNoAt(int64_t Index); // raises when the chain ends before
  // Walks the chain to its end; the number of tiles (the chain cache is
  // complete afterwards).
  int64_t ChainLength();
  const std::vector<int32_t> &Chain() const { return FChain; }
  size_t CachedTiles() const { return FSlots.size(); }

  // For the master file and allocation.
  int32_t ReadInt32(int64_t Pos);
  void WriteInt32(int64_t Pos, int32_t Value);
  void SetSizeRaw(int64_t Value) { FSize = Value; }
  // Appends a tile to the chain cache (the caller has linked it in the FAT).
  void AppendChainTile(int32_t Tile);
  void SetStartTile(int32_t Tile);
  // A zero-filled modified slot for a tile just added to the chain.
  void AddZeroTile(int64_t TileIndex, int32_t TileNo);
  // The pinned slot of tile 0 (master file only).
  TLxTileSlot *PinTileZero();

protected:
  TLxTileSlot *FindSlot(int64_t TileIndex);
  // The slot of an existing tile, read from disk on a miss.
  TLxTileSlot *TileSlot(int64_t TileIndex);
  TLxTileSlot *NewSlot(int64_t TileIndex, int32_t TileNo);
  void DropSlot(std::list<TLxTileSlot>::iterator It);
  void DropSlotsFrom(int64_t TileIndex);
  void CommitSlot(TLxTileSlot &Slot);
  void CommitNewSlots();
  void EvictIfFull();
  void LoadEntry();
  // Reads full uncached tiles [First, First+Count) straight into Dest.
  void ReadDirect(int64_t FirstIndex, int64_t Count, uint8_t *Dest);

  TLxCompoundFileImpl &FCompoundFile;
  TLxVirtualDirectory *FDirectory; // holds a reference on it
  int32_t FDirIndex;
  int32_t FStartPageNo;
  int64_t FSize; // < 0: unknown
  int32_t FRefCount = 0;
  bool FCommitting = false;
  std::list<TLxTileSlot> FSlots;                                            // creation order
  std::unordered_map<int64_t, std::list<TLxTileSlot>::iterator> FSlotIndex; // tile index -> slot
  std::vector<int32_t> FChain;                                              // invariant 3
  std::unordered_set<int32_t> FChainTiles; // the tiles of FChain, to see a cycle at once
  bool FChainComplete = false;
};

class TLxMasterFile : public TLxVirtualFile {
public:
  using TLxVirtualFile::TLxVirtualFile;
};

// A directory: a virtual file of 109-byte entries.
class TLxVirtualDirectory : public TLxVirtualFile {
public:
  using TLxVirtualFile::TLxVirtualFile;
  bool IsDirectory() const override { return true; }

  int32_t EntryCount();
  // Decodes entry Index; raises when it is damaged (name without terminator).
  TLxDirEntry ReadEntry(int32_t Index);
  void WriteEntry(int32_t Index, const TLxDirEntry &Entry);
  // The first used entry from From on whose name matches Name exactly
  // (ASCII letters without case); -1 when none.
  int32_t Lookup(const std::string &Name, int32_t From = 0);
  // The first used entry from From on matching Pattern ("*", "?"); -1 when none.
  int32_t Match(const std::string &Pattern, int32_t From = 0);
  // Adds an entry (reusing the first free one); its index.
  int32_t AddEntry(const std::string &Name, bool IsDir);
  void FreeEntry(int32_t Index);
  bool IsEmpty() { return Match("*") < 0; }
};

// Holds a reference on a virtual file object for a scope; the last
// reference releases the object (lxCompoundFileImpl.cpp).
class TLxFileRef {
public:
  TLxFileRef() = default;
  TLxFileRef(TLxCompoundFileImpl &AOwner, TLxVirtualFile *AFile);
  ~TLxFileRef();
  TLxFileRef(TLxFileRef &&Other) noexcept;
  TLxFileRef &operator=(TLxFileRef &&Other) noexcept;
  TLxFileRef(const TLxFileRef &) = delete;
  TLxFileRef &operator=(const TLxFileRef &) = delete;
  TLxVirtualFile *Get() const { return FFile; }
  TLxVirtualFile *operator->() const { return FFile; }
  explicit operator bool() const { return FFile != nullptr; }
  TLxVirtualDirectory *AsDirectory() const;
  // Gives the reference up to the caller (who must release it).
  TLxVirtualFile *Detach();

private:
  TLxCompoundFileImpl *FOwner = nullptr;
  TLxVirtualFile *FFile = nullptr;
};

// A path inside the container split into directory components and a name.
struct TLxContainerPath {
  std::vector<std::string> Dirs; // 8-bit names
  std::string Name;              // 8-bit; empty for the root itself
  bool Valid = true;             // false: a name could not be mapped
};

// Splits Path at "\" and "/" (empty components are skipped) and maps every
// name to Windows-1252, cut to 79 characters.
TLxContainerPath LxSplitContainerPath(const std::string &Path);
// Windows-1252 <-> UTF-8. False when a character has no mapping.
bool LxNameToAnsi(const std::string &Utf8, std::string &Out);
std::string LxNameToUtf8(const std::string &Ansi);
// Whether Name matches Pattern ("*", "?", ASCII letters without case).
bool LxMatchName(const std::string &Name, const std::string &Pattern);
bool LxSameName(const std::string &A, const std::string &B);
// Days since 1899-12-30 (local time) of now, and a DOS date-time of such a value.
double LxNowAsDays();
uint32_t LxDaysToDosDateTime(double Days);

// Makes the next Count tile writes of every container fail (disk error),
// for the tests of the commit error paths.
void LxCompoundFileFailTileWrites(int32_t Count);
// How many of those failures are still to come.
int32_t LxCompoundFilePendingTileWriteFailures();
// How many errors the containers' background threads have recorded so far
// (process-wide), so that a test can wait for one instead of sleeping.
int64_t LxCompoundFileThreadErrorsRecorded();
void LxCompoundFileCountThreadError();

// The consistency check of an open container (lxCompoundFileTools.cpp):
// the number of defects, each reported to OnDefect when given.
int32_t LxCheckContainer(TLxCompoundFileImpl &Impl, const TLxCompoundFileDefectEvent &OnDefect);

// Raises ELxCompoundFileError (lceDamaged): "Compound file \"%s\" is damaged: %s"
[[noreturn]] void LxRaiseDamaged(const std::string &FileName, const std::string &What);

// One open container file, shared by the facades of a process.
class TLxCompoundFileImpl {
public:
  TLxCompoundFileImpl(const std::string &AFileName, bool AReadOnly, bool AExclusive);
  // Best effort: closes when still open (errors swallowed).
  ~TLxCompoundFileImpl();
  TLxCompoundFileImpl(const TLxCompoundFileImpl &) = delete;
  TLxCompoundFileImpl &operator=(const TLxCompoundFileImpl &) = delete;

  // Opens the file and loads the header; with StartThread the background
  // thread runs. Raises as TLxCompoundFileIntf::Open says.
  void Open(bool StartThread = true);
  // Stops the thread, flushes, unlocks and closes in every case; then
  // raises the first error met.
  void Close();
  bool IsOpen() const { return FHandle != nullptr; }

  const std::string &FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  uint64_t Device() const { return FDevice; }
  uint64_t Inode() const { return FInode; }
  TLxCriticalSection &CriticalSection() { return FCriticalSection; }

  // Clients (1-based numbers).
  int32_t AddClient();
  void RemoveClient(int32_t Client);
  int32_t ClientCount() const;

  // Logical locks (see lxCompoundFileLocks.cpp).
  [[nodiscard]] bool BeginRead(int32_t Client);
  [[nodiscard]] bool BeginWrite(int32_t Client);
  void EndRead(int32_t Client);
  void EndWrite(int32_t Client);
  // 32 or 1000: why the last begin call was refused.
  int32_t LastLockError() const { return FLastLockError; }
  // The background thread's step: flushes and gives up idle physical locks.
  void ReleaseIdleLocks();
  TLxPhysicalLockType PhysicalLockType() const { return FPhysicalLockType; }

  // Header and FAT.
  int32_t TileCount();
  int32_t FreeListHead();
  int32_t ChangeCounter();
  void SetHeaderInt(int32_t Offset, int32_t Value);
  int32_t HeaderInt(int32_t Offset);
  // The FAT entry of Tile (Tile checked against the tile count).
  int32_t GetFat(int32_t Tile);
  void SetFat(int32_t Tile, int32_t Value);
  // Whether Tile may be the target of a link or a start tile (2..count-1).
  bool IsDataTile(int32_t Tile);
  int32_t CheckedLink(int32_t From, int32_t Link, const char *What);
  // Appends Count tiles to File's chain (from the free list, then new tiles
  // at the end, growing the FAT first).
  void AllocateTiles(TLxVirtualFile &File, int32_t Count);
  // Puts the chain starting at First on the free list and drops free tiles
  // at the end of the container.
  void FreeChain(const std::vector<int32_t> &Tiles);
  // The free list, walked with bounds.
  std::vector<int32_t> FreeList();
  // Sets the container file's length to tile count * 8192.
  void SyncFileLength();

  // Tiles on disk.
  void ReadTile(int32_t TileNo, uint8_t *Data);
  void ReadTiles(int32_t FirstTile, int32_t Count, uint8_t *Data);
  // FileStartTile names the file in the error message.
  void WriteTile(int32_t TileNo, const uint8_t *Data, int32_t FileStartTile);

  // Virtual files.
  TLxMasterFile &MasterFile() { return *FMasterFile; }
  TLxVirtualDirectory &RootDir() { return *FRootDir; }
  // The directory named by Dirs (root for none); an empty ref when missing
  // or not a directory.
  TLxFileRef ResolveDir(const std::vector<std::string> &Dirs);
  // The object of entry Index of Dir, instantiated when needed.
  TLxFileRef FileAt(TLxVirtualDirectory &Dir, int32_t Index);
  // The instantiated object of entry Index of Dir, or null.
  TLxVirtualFile *FindInstance(TLxVirtualDirectory *Dir, int32_t Index);
  // Drops a reference; an object without references and without unsaved
  // changes is freed (a changed one stays until the next Flush).
  void ReleaseFile(TLxVirtualFile *File) noexcept;
  // Frees an object at once, unsaved changes included (its entry is gone).
  void DiscardFile(TLxVirtualFile *File);
  bool HasOpenFiles();
  // Number of tiles cached by all virtual files (diagnostics).
  int64_t CachedTileCount();
  // Flushes every virtual file: files, then directories, root and master;
  // then the container is made durable and the write session's journal
  // deleted (lxCompoundJournal.h).
  void Flush();
  // Flushes now when this process holds the write lock (or the container
  // exclusively); the physical lock stays. Without Sync nothing is synced
  // (TLxCompoundJournal::SetSync).
  void CommitNow(bool Sync = true);
  // The change counter on disk against the cached one; on a difference
  // every cache is dropped and the header read again.
  void CheckChangeCounter();

  // Records an error of the background thread (the first one is kept).
  void RecordThreadError(const std::string &Message);
  // Raises a recorded background-thread error (and forgets it).
  void RaisePendingError();

private:
  void LoadHeader(bool Initial);
  // A journal left by a dead writer is rolled back (taking the write lock
  // for it when only a read lock is held). False when the write lock
  // cannot be had.
  [[nodiscard]] bool RecoverHotJournal(bool HoldsWrite);
  void ValidateHeader(const uint8_t *Header, int64_t FileLength);
  void ThreadMain();
  void StopThread();
  [[nodiscard]] bool LockPhysicalRead();
  [[nodiscard]] bool LockPhysicalWrite();
  void UnlockPhysical();
  bool AnyLock(int32_t ExceptClient, bool WritersOnly) const;
  // One lock attempt: 1 taken, 0 refused, -1 no locking support.
  int TryLockBytes(int64_t Offset, int64_t Length);

  std::string FFileName;
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
  std::unique_ptr<TPosixFile> FHandle;
  TLxCompoundJournal FJournal;
  bool FWritableFd = false;
  TLxMasterFile *FMasterFile = nullptr;
  TLxVirtualDirectory *FRootDir = nullptr;
  TLxTileSlot *FHeaderSlot = nullptr;
  TLxObjectList<TLxVirtualFile> FVirtualFiles; // 0 master, 1 root
  struct TLockCounts {
    int16_t Read = -1;
    int16_t Write = -1;
  };
  std::vector<TLockCounts> FLocks;
  int32_t FLockPosition = lchLockBytes;
  TLxPhysicalLockType FPhysicalLockType = pltNone;
  int32_t FLastLockError = 0;
  bool FReadOnly;
  bool FExclusive;
  TLxCriticalSection FCriticalSection;

  std::thread FThread;
  std::mutex FThreadMutex; // guards FStopThread, FThreadError
  std::condition_variable FThreadWake;
  bool FStopThread = false;
  std::string FThreadError;
  std::atomic<bool> FHasThreadError{false};
};

// A logical lock of the facade's client for one operation; refusal leaves
// the reason in LastError.
class TLxCompoundFileIntf::TLockScope {
public:
  TLockScope(TLxCompoundFileIntf &AOwner, bool AWrite) : FOwner(AOwner), FWrite(AWrite) {
    FOwner.CheckOpen(FWrite);
    FOwner.FLastError = 0;
    auto &impl = *FOwner.FCompoundFileImpl;
    FGranted = FWrite ? impl.BeginWrite(FOwner.FClientHdl) : impl.BeginRead(FOwner.FClientHdl);
    if (!FGranted)
      FOwner.FLastError = impl.LastLockError();
  }
  ~TLockScope() {
    if (!FGranted)
      return;
    auto &impl = *FOwner.FCompoundFileImpl;
    try {
      if (FWrite)
        impl.EndWrite(FOwner.FClientHdl);
      else
        impl.EndRead(FOwner.FClientHdl);
    } catch (...) {
    }
  }
  TLockScope(const TLockScope &) = delete;
  TLockScope &operator=(const TLockScope &) = delete;
  explicit operator bool() const { return FGranted; }
  TLxCompoundFileImpl &Impl() const { return *FOwner.FCompoundFileImpl; }

private:
  TLxCompoundFileIntf &FOwner;
  bool FWrite;
  bool FGranted = false;
};
