// VlmPageMan: the process-wide page manager and storage cache. Every table,
// memo, blob and index file is read and written in pages through it.
//
// Units:
//   tile          the file system's page: kVlmTileSize = 8192 bytes
//   page          the client's unit, of any size (PageSize)
//   storage page  the cache unit: one tile (page size <= 8192) or all tiles
//                 of one page (larger sizes), tiles per page x 8192 bytes
//
// Geometry of page p (address A = p x PageSize):
//   PageSize <= 8192  pages are packed into tiles: tile A div 8192, offset
//                     A mod 8192; the storage page is that one tile
//   PageSize >  8192  tiles per page T = PageSize div 8192; the storage page
//                     starts at tile (A div 8192) rounded down to a multiple
//                     of T, offset 0; it is read and written with one call
//
// Bytes it owns on disk: the tiles of every storage it has open, written
// back only by Flush (a storage page is written whole at TileNo x 8192).
// Nothing else of the file is touched.
//
// Flush watcher: while a TVlmFlushWatchScope lives on a thread, every Flush
// that thread runs first shows the watcher the file's old and new length
// and the byte ranges it is about to overwrite (a page journal saves their
// old bytes there); a watcher that raises stops the flush before anything
// of the file changed.
//
// Ownership: the page manager owns the registered file systems, the storages
// and every storage page (cached or pooled). A TVlmClientStorage belongs to
// its table file; a TVlmStoragePageSite to whoever created it, and it must be
// destroyed before its client storage.
//
// Thread-safety: one re-entrant critical section of the page manager guards
// the file-system registry, the storage list, the hash tables, the modified
// lists, the pools and the cache accounting. Page sites take it only while
// they change the page they point to; the bytes of a pinned page are read and
// written without it. The page manager calls its file systems while holding
// its lock (page manager before container, never the other way). A client
// storage and its sites belong to one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "engine/storage/lxClasses.h"

class TLxFileSystem;
class TVlmPageManager;
class TVlmClientStorage;

constexpr int32_t kVlmTileSize = 8192;

// One range a flush is about to write: Size bytes at Pos.
struct TVlmFlushRange {
  int64_t Pos;
  int32_t Size;
};

// Sees what a flush is about to change (see the header comment).
class TVlmFlushWatcher {
public:
  virtual ~TVlmFlushWatcher() = default;
  // Called under the page manager's lock before the file Name (open on
  // FileSystem as Handle, OldSize bytes long) is cut or grown to NewSize
  // and Ranges are written. Raises to stop the flush.
  virtual void BeforeFlush(TLxFileSystem &FileSystem, int32_t Handle, const std::string &Name,
                           int64_t OldSize, int64_t NewSize, const std::vector<TVlmFlushRange> &Ranges) = 0;
};

// Shows the flushes of this thread to Watcher (null: to nobody) while it
// lives; the watcher of an enclosing scope comes back at its end.
class TVlmFlushWatchScope {
public:
  explicit TVlmFlushWatchScope(TVlmFlushWatcher *Watcher);
  ~TVlmFlushWatchScope();
  TVlmFlushWatchScope(const TVlmFlushWatchScope &) = delete;
  TVlmFlushWatchScope &operator=(const TVlmFlushWatchScope &) = delete;

private:
  TVlmFlushWatcher *FPrevious;
};

// The block cipher of an encrypted table: both directions transform Size
// bytes in place. Made by the table's TLxCryptor.
class TVlmEncryption {
public:
  virtual ~TVlmEncryption() = default;
  virtual void EncryptBlock(void *Data, int32_t Size) = 0;
  virtual void DecryptBlock(void *Data, int32_t Size) = 0;
};

// The table's cipher factory (the ciphers live with the table layer).
class TLxCryptor {
public:
  virtual ~TLxCryptor() = default;
  virtual std::unique_ptr<TVlmEncryption> CreateEncryption() = 0;
  // Whether Encryption was made from the same method and key.
  virtual bool IsCorrectEncryption(const TVlmEncryption &Encryption) = 0;
};

// One cache unit. States: clean (FClientHdl 0), modified by client n
// (FClientHdl n > 0, listed in its storage's modified list), invalid
// (FClientHdl -1: its content must be read again). Pooled pages belong to no
// storage (FStorageHdl 0). All fields but the memory's bytes are guarded by
// the page manager's lock; FClientHdl is also read without it.
class TVlmStoragePage {
public:
  explicit TVlmStoragePage(int32_t AMemorySize);
  TVlmStoragePage(const TVlmStoragePage &) = delete;
  TVlmStoragePage &operator=(const TVlmStoragePage &) = delete;

  uint8_t *Memory() const { return FMemory.get(); }
  int32_t MemorySize() const { return FMemorySize; }
  int32_t TileNo() const { return FTileNo; }
  int32_t Locks() const { return FLocks; }
  int32_t ClientHdl() const { return FClientHdl.load(std::memory_order_acquire); }
  bool IsInvalid() const { return ClientHdl() < 0; }
  // Set when the bytes are read from the file or the page is created
  // (TVlmStoragePageSite::TileStamp); constant while the page is pinned.
  uint64_t Stamp() const { return FStamp; }

private:
  friend class TVlmPageManager;
  friend class TVlmClientStorage;
  friend class TVlmStoragePageSite;

  std::unique_ptr<uint8_t[]> FMemory;
  std::atomic<int32_t> FClientHdl{0};
  int32_t FStorageHdl = 0;
  int32_t FTileNo = 0;
  int32_t FMemorySize;
  TVlmStoragePage *FNextInHash = nullptr;
  uint64_t FStamp = 0;
  int32_t FLocks = 0; // pin count: page sites using it
  TVlmStoragePage *FNextModified = nullptr;
  bool FInModifiedList = false;
};

// One open file, shared by every client that opened it.
struct TVlmStorage {
  std::string FName;
  TLxFileSystem *FFileSystem = nullptr; // borrowed
  bool FReadOnly = false;
  bool FExclusive = false;
  int32_t FFileHdl = -1;
  std::unique_ptr<TVlmEncryption> FEncryption;
  int32_t FTileCount = 0;
  int32_t FPageSize = 0; // agreed by its clients; 0 until set
  int32_t FRefCounter = 0;
  std::vector<TVlmStoragePage *> FCachedPages;   // hash chains, chain = TileNo mod length
  TVlmStoragePage *FFirstModifiedPage = nullptr; // newest first
};

// A registered file system (a database location's data file system).
struct TVlmFileSystemEntry {
  std::string FName;
  std::unique_ptr<TLxFileSystem> FFileSystem;
  int32_t FReferenceCounter = 0;
};

// The page manager. Usually the process-wide one (VlmPageManager()); tests
// may make their own.
class TVlmPageManager {
public:
  // Severity 1 information, 2 warning, 3 error.
  using TLogSink = std::function<void(int Severity, const std::string &Message)>;

  TVlmPageManager();
  // Frees every storage, page and registered file system (closing them).
  ~TVlmPageManager();
  TVlmPageManager(const TVlmPageManager &) = delete;
  TVlmPageManager &operator=(const TVlmPageManager &) = delete;

  // --- the file-system registry (names compared ignoring ASCII case) ---
  // Registers FileSystem under Name unless one is registered there already:
  // true and FileSystem is taken (reference count 0; users call
  // GetFileSystem); false and FileSystem is left with the caller.
  [[nodiscard]] bool AddFileSystem(const std::string &Name, std::unique_ptr<TLxFileSystem> &FileSystem);
  // The file system registered under Name with its reference count grown by
  // one, or null.
  TLxFileSystem *GetFileSystem(const std::string &Name);
  // The first registered file system for which Match(Name, FileSystem)
  // answers true, with its reference count grown by one, or null.
  TLxFileSystem *FindFileSystem(const std::function<bool(const std::string &, TLxFileSystem &)> &Match);
  // Drops one reference; the last one closes, removes and frees it. Raises
  // EVlmPageManager "Releasing file system: File system \"%s\" not fond"
  // for a file system that is not registered.
  void ReleaseFileSystem(TLxFileSystem *FileSystem);

  // --- the cache limit ---
  // Adds CacheSizeKB x 1024 bytes to the limit.
  void RegisterClient(int32_t ClientHdl, int32_t CacheSizeKB);
  // Subtracts it (not below 0) and applies the cache check.
  void UnregisterClient(int32_t ClientHdl, int32_t CacheSizeKB);

  // --- storage pages (used by page sites; under the lock) ---
  // The storage page of TileCount tiles at TileNo, from the cache or read
  // (the tail beyond the file's end is zero). Raises EVlmPageManager
  // "Loading tile: Cannot read tile from storage" when the read fails. The
  // page is not pinned.
  TVlmStoragePage *ReadStorageTile(int32_t ClientHdl, int32_t StorageHdl, int32_t TileCount, int32_t TileNo);
  // A zero-filled storage page for TileNo entered in the cache without
  // reading; the storage grows to TileNo + TileCount tiles when needed.
  TVlmStoragePage *NewStorageTile(int32_t ClientHdl, int32_t StorageHdl, int32_t TileCount, int32_t TileNo);
  // Closes the storage's file handle and opens it again (mode 66).
  void UpdateStorageDir(int32_t StorageHdl);

  void SetLog(TLogSink Log);
  TLxCriticalSection &CriticalSection() { return FCriticalSection; }

  // --- figures, for tests and diagnostics ---
  int64_t CacheLimit();
  int64_t CacheSize();
  int32_t StorageCount();    // open storages
  int32_t PooledPageCount(); // pages in all pools
  int32_t PinnedPageCount(); // cached pages with a pin
  int32_t CachedPageCount(int32_t StorageHdl);
  int32_t ModifiedPageCount(int32_t StorageHdl); // entries of its modified list
  int32_t TileCount(int32_t StorageHdl);

private:
  friend class TVlmClientStorage;
  friend class TVlmStoragePageSite;

  TVlmStorage &StorageOf(int32_t StorageHdl);
  int32_t FindStorage(TLxFileSystem *FileSystem, const std::string &Name);
  int32_t AddStorage(std::unique_ptr<TVlmStorage> Storage, bool WarnWhenAppended);
  void FreeStorage(int32_t StorageHdl);

  // The cache check before a storage page is loaded or created.
  void CheckCache();
  void TrimPools();
  // A zero-filled page of MemorySize bytes, pooled or new.
  TVlmStoragePage *TakePage(int32_t MemorySize);
  // Returns a page that belongs to no storage any more to its pool.
  void PoolPage(TVlmStoragePage *Page);
  void HashInsert(TVlmStorage &Storage, TVlmStoragePage *Page);
  void HashRemove(TVlmStorage &Storage, TVlmStoragePage *Page);
  TVlmStoragePage *HashFind(TVlmStorage &Storage, int32_t TileNo, int32_t MemorySize);
  void AddModified(TVlmStorage &Storage, TVlmStoragePage *Page);
  void RemoveModified(TVlmStorage &Storage, TVlmStoragePage *Page);
  // Drops a cached page: a pinned page becomes invalid and stays in the hash
  // until its last pin goes; any other goes to its pool. Either way it
  // leaves the modified list.
  void DropPage(TVlmStorage &Storage, TVlmStoragePage *Page);
  // Drops every cached page of the storage for which Which answers true.
  void DropPages(TVlmStorage &Storage, const std::function<bool(TVlmStoragePage *)> &Which);
  // Writes every modified page of the storage (see Flush).
  void WriteModified(TVlmStorage &Storage);
  // Writes one modified page to its file (no change to the modified list).
  void WriteBack(TVlmStorage &Storage, TVlmStoragePage *Page);
  void Pin(TVlmStoragePage *Page) { ++Page->FLocks; }
  // Unpins; an invalid page without pins leaves its storage for the pool.
  void Unpin(TVlmStoragePage *Page);
  void RecountTiles(TVlmStorage &Storage);
  void Log(int Severity, const std::string &Message);
  [[noreturn]] void Raise(const std::string &Operation, const std::string &Reason);

  TLxCriticalSection FCriticalSection;
  TLxObjectList<TVlmFileSystemEntry> FFileSystems{true};
  std::vector<std::unique_ptr<TVlmStorage>> FStorages; // handle = index + 1; null = free slot
  // Element i: unused storage pages of i x 8192 bytes, most recent last.
  std::vector<std::vector<std::unique_ptr<TVlmStoragePage>>> FTileCaches;
  TLogSink FLog;
  int64_t FCacheLimit = 0;
  int64_t FCacheSize = 0;
  // After a cache check that could not get below the limit (every page
  // pinned or modified): the size at which the next check runs, 0 when the
  // next one runs at once. A page that may leave the cache (written back,
  // or unpinned clean) sets it to 0.
  int64_t FCheckAgainAt = 0;
  uint64_t FLastStamp = 0;       // the stamp last given to a storage page
  std::vector<uint8_t> FScratch; // encryption buffer of Flush
};

// The process-wide page manager, created on first use.
TVlmPageManager &VlmPageManager();
// Frees the process-wide page manager. Call it before static destruction
// (at process shutdown); a later VlmPageManager() makes a new one.
void VlmShutdownPageManager();

class TVlmStoragePageSite;

// A table file's handle on one storage.
//
// Thread-safety: one thread at a time (its table's); it shares storages and
// pages with other clients through the page manager's lock.
class TVlmClientStorage {
public:
  TVlmClientStorage(TVlmPageManager &APageManager, TLxFileSystem &AFileSystem, int32_t AClientHdl,
                    TLxCryptor *ACryptor = nullptr);
  // A client on the same page manager, file system and client number (no
  // cryptor).
  static std::unique_ptr<TVlmClientStorage> CreateSibling(const TVlmClientStorage &Storage);
  // Closes the client (best effort; never raises).
  ~TVlmClientStorage();
  TVlmClientStorage(const TVlmClientStorage &) = delete;
  TVlmClientStorage &operator=(const TVlmClientStorage &) = delete;

  void SetName(const std::string &Value) { FName = Value; }
  const std::string &Name() const { return FName; }
  // Only while closed, or see SetPageSize.
  int32_t PageSize() const { return FPageSize; }

  // Creates the file Name and opens it as a new storage (reference count 1);
  // a page size of 0 becomes the tile size. Raises EVlmPageManager "Cannot
  // create storage NAME: Error CODE".
  void NewStorage();
  // Opens or joins the storage Name. Raises EVlmPMStorageNotFound "Storage
  // \"%s\" not found"; EVlmPMStorageAccessDenied "Cannot open storage
  // \"%s\": %s" (the file system's reason, or "May not be opened twice if one
  // is exclusive") or "Wrong encryption". Afterwards the page size is the
  // storage's, else this client's (given to the storage), else the tile size.
  void Open(bool ReadOnly, bool Exclusive);
  // Drops this client; the last one closes the storage, discarding unwritten
  // modifications (flush first). Page sites must be unloaded or freed first.
  void Close();
  bool IsOpen() const { return FStorageHdl != 0; }

  // Writes the modifications of every client of the storage: the file is
  // cut to tile count x 8192, then each modified storage page is written
  // whole (through a scratch buffer when encrypted) in tile order. A write
  // that fails or transfers fewer bytes raises EVlmPageManager "Saving tile:
  // Cannot write tile to storage"; the pages written so far are clean, that
  // page and the rest stay modified.
  void Flush();
  // Makes what was written to the file durable (TLxFileSystem::SyncFile);
  // false on failure.
  [[nodiscard]] bool Sync();
  // Cuts or grows the file to Size bytes past the cache (the cached pages
  // should be dropped afterwards: Invalidate).
  void SetSizeDirect(int64_t Size);
  // Discards every modification of the storage: pinned pages become invalid
  // (read again at their next access), others go to the pools; the tile
  // count follows the file size.
  void Undo();
  // Drops every cached page of the storage (another process may have
  // changed the file); modifications are discarded as by Undo.
  void Invalidate();
  // The storage's tile count becomes ((PageCount x PageSize) - 1) div 8192
  // + 1; pages at or beyond it are dropped. The file follows at Flush.
  void SetPageCount(int32_t PageCount);
  // Sets the page size. When open and the tiles per page change, pending
  // modifications are written (Flush) and every cached page is dropped.
  void SetPageSize(int32_t Value);

  // A new site on this client with no page loaded; the caller owns it.
  std::unique_ptr<TVlmStoragePageSite> CreatePageSite();
  std::unique_ptr<TVlmStoragePageSite> ReadPage(int32_t PageNo);
  std::unique_ptr<TVlmStoragePageSite> NewPage(int32_t PageNo);

  void UpdateDir();
  // Plain transfers on the storage's handle, bypassing the cache; the file
  // system's answer.
  [[nodiscard]] int32_t ReadDirect(int64_t Pos, void *Buffer, int32_t Size);
  [[nodiscard]] int32_t WriteDirect(int64_t Pos, const void *Buffer, int32_t Size);

  bool ReadOnly();
  bool Exclusive();
  int32_t ClientHdl() const { return FPageManClientHdl; }
  int32_t StorageHdl() const { return FStorageHdl; }
  TVlmPageManager &PageManager() const { return *FPageManager; }
  TLxFileSystem &FileSystem() const { return *FFileSystem; }
  // Tile count x 8192.
  int64_t Size();
  // ceil(Size / PageSize).
  int32_t PageCount();
  // Tiles this client had to load (cache misses and hits through ReadStorageTile).
  int32_t ReadCount() const { return FReadCount; }

private:
  friend class TVlmStoragePageSite;
  TVlmStorage &Storage();
  void RequireOpen(const char *Operation);
  void FreeWorkPage();

  TVlmPageManager *FPageManager;
  TLxFileSystem *FFileSystem; // borrowed
  TLxCryptor *FCryptor;       // borrowed
  int32_t FPageSize = 0;
  int32_t FPageManClientHdl;
  int32_t FStorageHdl = 0;
  std::string FName;
  std::unique_ptr<TVlmStoragePageSite> FWorkPage;
  int32_t FReadCount = 0;
};

// A cursor on one page of a client storage; it pins the storage page it
// points to. Offsets are relative to the page's first byte; every accessor
// checks offset + size against the page size (a stored length included) and
// raises EVlmEngine 2 (read error, with the storage's name) otherwise, and
// first reloads the page when its storage page has become invalid. Writers
// mark the page modified by this client.
//
// Thread-safety: one thread at a time.
class TVlmStoragePageSite {
public:
  explicit TVlmStoragePageSite(TVlmClientStorage &AClientStorage);
  ~TVlmStoragePageSite();
  TVlmStoragePageSite(const TVlmStoragePageSite &) = delete;
  TVlmStoragePageSite &operator=(const TVlmStoragePageSite &) = delete;

  // Moves to PageNo (0 .. PageCount - 1, else EVlmPageManager "Loading page
  // %d of storage \"%s\": Page no is invalid"), reading it when not cached.
  void LoadPage(int32_t PageNo);
  // Moves to PageNo for writing a new page: beyond the storage's tiles the
  // storage page is created zero-filled without reading.
  void InitPage(int32_t PageNo);
  // Unpins; PageNo becomes -1.
  void UnloadPage();
  // Marks the page modified by this client unless it already is.
  void Modify();
  // Copies this page to PageNo and moves there (nothing when it is PageNo).
  void MovePage(int32_t PageNo);
  std::unique_ptr<TVlmStoragePageSite> CreateSibling();

  int8_t ReadInt8(int32_t Offset);
  int16_t ReadInt16(int32_t Offset);
  int32_t ReadInt32(int32_t Offset);
  void WriteInt8(int32_t Offset, int8_t Value);
  void WriteInt16(int32_t Offset, int16_t Value);
  void WriteInt32(int32_t Offset, int32_t Value);
  // An unsigned 16-bit length, then that many 8-bit characters / UTF-16
  // code units.
  std::string ReadWPAnsiString(int32_t Offset);
  std::u16string ReadWPWideString(int32_t Offset);
  void WriteWPAnsiString(int32_t Offset, const std::string &Value);
  void WriteWPWideString(int32_t Offset, const std::u16string &Value);
  // The same, advancing Offset past what was written.
  void WriteWPAnsiStringAdv(const std::string &Value, int32_t &Offset);
  void WriteWPWideStringAdv(const std::u16string &Value, int32_t &Offset);
  // Moves Count bytes within the page (overlap allowed).
  void Copy(int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);
  // Source + OffsetFrom -> this page at OffsetTo (Source is the caller's).
  void CopyFrom(const void *Source, int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);
  void CopyFrom(TVlmStoragePageSite &Source, int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);
  // This page at OffsetFrom -> Dest + OffsetTo.
  void CopyTo(int32_t OffsetFrom, void *Dest, int32_t OffsetTo, int32_t Count);
  // The address of byte Offset (0 .. PageSize - 1).
  uint8_t *GetAddress(int32_t Offset);

  int32_t PageSize() const { return FClientStorage->PageSize(); }
  int32_t PageNo() const { return FPageNo; }
  // The page's first byte, or null when no page is loaded.
  uint8_t *Memory();
  // Where the page lies: its storage page's first tile and the page's
  // offset within it (-1 / 0 when none is loaded).
  int32_t TileNo() const { return FStorageTile ? FStorageTile->TileNo() : -1; }
  int32_t TileOffset() const { return FTileOffset; }
  TVlmClientStorage &ClientStorage() const { return *FClientStorage; }
  // The stamp of the storage page the site holds (0 when none): a number
  // given to a storage page whenever its bytes are read from the file or
  // created, unique within the page manager. While a page shows the same
  // stamp, its bytes changed only through the cache (this process's
  // writes), never by reading the file again.
  uint64_t TileStamp() const { return FStorageTile ? FStorageTile->Stamp() : 0; }

private:
  void MoveTo(int32_t PageNo, bool New);
  // The page is loaded and valid; Offset .. Offset + Count lies inside it.
  uint8_t *Checked(int32_t Offset, int64_t Count);
  [[noreturn]] void RaiseRange();

  TVlmClientStorage *FClientStorage;
  int32_t FPageNo = -1;
  int32_t FTileOffset = 0;
  TVlmStoragePage *FStorageTile = nullptr;
};
