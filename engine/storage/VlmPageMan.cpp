/*
 * Caches fixed-size tiles of storage files in memory for every client of the process, through one
 * lazily created manager whose state is guarded by its critical section. A TVlmClientStorage opens
 * or creates a storage; clients naming the same file system and name share one storage through a
 * reference count. A TVlmStoragePageSite pins the storage page that holds one client page, read by
 * ReadStorageTile or created zero-filled by NewStorageTile. Writes through a site mark the page
 * modified and list it; Flush sizes the file, then writes the listed pages in tile order with tile
 * 0 last, encrypting copies when the storage has an encryption. Unpinned clean pages stay cached
 * until CheckCache moves them into per-size pools and trims those pools against the limit summed
 * from registered clients.
 */
#include "engine/storage/VlmPageMan.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxFileSystem.h"

// Invariants (all under the page manager's lock):
//  1. A storage page is in exactly one place: a pool (FStorageHdl 0, owned
//     by the pool), or one storage's hash (owned through the hash; freed
//     into a pool by DropPage, Unpin, CheckCache or FreeStorage).
//  2. A page is in its storage's modified list exactly when it is marked
//     modified (FClientHdl > 0) and in that storage's hash (AddModified,
//     RemoveModified); no page leaves a storage while listed.
//  3. Every page handed out by TakePage is zero-filled, so no page carries
//     bytes of another storage or an earlier tile; a short read leaves the
//     tail zero.
//  4. Pinned pages (FLocks > 0) never move to a pool; an invalid pinned
//     page stays in the hash, skipped by lookups, until Unpin frees it.
//  5. FCacheSize = memory of every page allocated, cached or pooled.

namespace {

// Folds only the ASCII letters A to Z, so names differing in the case of any other byte stay
// distinct; file system and storage names are matched with it.
bool SameTextAscii(const std::string &A, const std::string &B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return low(a) == low(b);
         });
}

// Rounds up to whole tiles: an empty file counts 0 tiles, a file one byte longer than one tile
// counts 2.
int32_t TilesFor(int64_t Bytes) { return static_cast<int32_t>((Bytes + kVlmTileSize - 1) / kVlmTileSize); }

std::mutex GSingletonMutex;
TVlmPageManager *GPageManager = nullptr;

} // namespace

// The memory is left uninitialised here; TakePage zero-fills it before any page is handed out.
TVlmStoragePage::TVlmStoragePage(int32_t AMemorySize)
    : FMemory(new uint8_t[static_cast<size_t>(AMemorySize)]), FMemorySize(AMemorySize) {}

// --- the singleton ---

TVlmPageManager &VlmPageManager() {
  // This mutex guards only creating and deleting the manager; everything the manager does runs
  // under its own FCriticalSection.
  std::lock_guard<std::mutex> guard(GSingletonMutex);
  if (!GPageManager)
    GPageManager = new TVlmPageManager();
  return *GPageManager;
}

// Any reference returned by VlmPageManager before this call refers to the deleted manager
// afterwards; a later VlmPageManager call creates a fresh, empty one.
void VlmShutdownPageManager() {
  std::lock_guard<std::mutex> guard(GSingletonMutex);
  delete GPageManager;
  GPageManager = nullptr;
}

// --- TVlmPageManager ---

TVlmPageManager::TVlmPageManager() = default;

// Frees every open storage (pooling its pages, discarding unwritten modifications and closing its
// file), then closes each registered file system, ignoring errors.
TVlmPageManager::~TVlmPageManager() {
  for (size_t i = 0; i < FStorages.size(); ++i)
    if (FStorages[i])
      FreeStorage(static_cast<int32_t>(i + 1));
  for (auto *entry : FFileSystems)
    if (entry && entry->FFileSystem) {
      try {
        entry->FFileSystem->Close();
      } catch (...) {
        // best effort at shutdown
      }
    }
}

void TVlmPageManager::SetLog(TLogSink Log) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  FLog = std::move(Log);
}

// Calls the sink only when one was set; Raise logs at severity 3, the storage counters at 2, a
// newly opened storage at 1.
void TVlmPageManager::Log(int Severity, const std::string &Message) {
  if (FLog)
    FLog(Severity, Message);
}

// Never returns: logs "Operation: Reason" and throws EVlmPageManager with the same text.
void TVlmPageManager::Raise(const std::string &Operation, const std::string &Reason) {
  std::string message = Operation + ": " + Reason;
  Log(3, message);
  throw EVlmPageManager(message);
}

// Only a new name (ASCII case ignored) takes the file system over; on a duplicate the answer is
// false and FileSystem stays with the caller.
bool TVlmPageManager::AddFileSystem(const std::string &Name, std::unique_ptr<TLxFileSystem> &FileSystem) {
  Require(FileSystem != nullptr, "AddFileSystem: no file system");
  TLxCriticalSectionGuard guard(FCriticalSection);
  for (auto *entry : FFileSystems)
    if (SameTextAscii(entry->FName, Name))
      return false;
  auto *entry = new TVlmFileSystemEntry;
  entry->FName = Name;
  entry->FFileSystem = std::move(FileSystem);
  FFileSystems.Add(entry);
  return true;
}

// Each successful lookup adds one reference that ReleaseFileSystem must give back.
TLxFileSystem *TVlmPageManager::GetFileSystem(const std::string &Name) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  for (auto *entry : FFileSystems)
    if (SameTextAscii(entry->FName, Name)) {
      ++entry->FReferenceCounter;
      return entry->FFileSystem.get();
    }
  return nullptr;
}

// Match sees the entries in registration order while the manager's lock is held; the first
// accepted entry gains a reference.
TLxFileSystem *
TVlmPageManager::FindFileSystem(const std::function<bool(const std::string &, TLxFileSystem &)> &Match) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  for (auto *entry : FFileSystems)
    if (Match(entry->FName, *entry->FFileSystem)) {
      ++entry->FReferenceCounter;
      return entry->FFileSystem.get();
    }
  return nullptr;
}

// Looks up by pointer; the release that brings the counter to 0 or below removes the entry, closes
// the file system and destroys the entry. An unknown pointer raises.
void TVlmPageManager::ReleaseFileSystem(TLxFileSystem *FileSystem) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  for (int i = 0; i < FFileSystems.Count(); ++i) {
    auto *entry = FFileSystems[i];
    if (entry->FFileSystem.get() != FileSystem)
      continue;
    if (--entry->FReferenceCounter <= 0) {
      std::unique_ptr<TVlmFileSystemEntry> owned(FFileSystems.ExtractAt(i));
      owned->FFileSystem->Close();
    }
    return;
  }
  Raise("Releasing file system",
        VlmFormat("File system \"%s\" not fond", {FileSystem ? FileSystem->BaseDirectory() : std::string()}));
}

// Every client adds its share in KB to the limit: 2048 KB adds 2097152 bytes. The client handle is
// ignored.
void TVlmPageManager::RegisterClient(int32_t, int32_t CacheSizeKB) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  FCacheLimit += int64_t{CacheSizeKB} * 1024;
}

// The limit never drops below 0; the cache check runs at once because the smaller limit may
// already be exceeded.
void TVlmPageManager::UnregisterClient(int32_t, int32_t CacheSizeKB) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  FCacheLimit = std::max<int64_t>(0, FCacheLimit - int64_t{CacheSizeKB} * 1024);
  CheckCache();
}

// --- storages ---

TVlmStorage &TVlmPageManager::StorageOf(int32_t StorageHdl) {
  // Handles are 1-based indexes into FStorages; a freed slot holds null and is rejected like an
  // out-of-range handle.
  Require(StorageHdl >= 1 && static_cast<size_t>(StorageHdl) <= FStorages.size() &&
              FStorages[static_cast<size_t>(StorageHdl - 1)],
          "page manager: invalid storage handle");
  return *FStorages[static_cast<size_t>(StorageHdl - 1)];
}

// Caller holds the lock. A storage matches only with the same file system object and the same name
// (ASCII case ignored); 0 means none.
int32_t TVlmPageManager::FindStorage(TLxFileSystem *FileSystem, const std::string &Name) {
  for (size_t i = 0; i < FStorages.size(); ++i)
    if (FStorages[i] && FStorages[i]->FFileSystem == FileSystem && SameTextAscii(FStorages[i]->FName, Name))
      return static_cast<int32_t>(i + 1);
  return 0;
}

int32_t TVlmPageManager::AddStorage(std::unique_ptr<TVlmStorage> Storage, bool WarnWhenAppended) {
  // The bucket count is set once here: a tenth of the tile count, at least 64, so 10000 tiles give
  // 1000 chains and 100 tiles give 64.
  size_t hashLength = std::max<size_t>(64, static_cast<size_t>(Storage->FTileCount / 10));
  Storage->FCachedPages.assign(hashLength, nullptr);
  // The first free slot is reused so handles stay small; only a storage appended past the end is
  // reported, and only when asked.
  for (size_t i = 0; i < FStorages.size(); ++i)
    if (!FStorages[i]) {
      FStorages[i] = std::move(Storage);
      return static_cast<int32_t>(i + 1);
    }
  FStorages.push_back(std::move(Storage));
  if (WarnWhenAppended)
    Log(2, VlmFormat("There are %d open storages", {static_cast<int>(FStorages.size())}));
  return static_cast<int32_t>(FStorages.size());
}

// Caller holds the lock and passes a handle of an open storage; nothing checks it here. Listed
// pages are pooled without being written, so unflushed changes are lost.
void TVlmPageManager::FreeStorage(int32_t StorageHdl) {
  auto &slot = FStorages[static_cast<size_t>(StorageHdl - 1)];
  TVlmStorage &storage = *slot;
  for (auto &chain : storage.FCachedPages) {
    while (TVlmStoragePage *page = chain) {
      chain = page->FNextInHash;
      page->FNextInHash = nullptr;
      page->FInModifiedList = false;
      page->FNextModified = nullptr;
      if (page->FLocks > 0) {
        // A site still pins it (a caller's bug): orphan it; Unpin frees it.
        page->FStorageHdl = 0;
        // A client handle of -1 is the invalid mark DropPage also uses; together with the storage
        // handle 0 it tells Unpin to pool the page.
        page->FClientHdl.store(-1, std::memory_order_release);
        continue;
      }
      PoolPage(page);
    }
  }
  // Every listed page was in some chain and has just left it, so the list can be emptied
  // wholesale.
  storage.FFirstModifiedPage = nullptr;
  // The slot is free whatever closing the file does: a storage left listed
  // after a failed close would be found again by a later file system that
  // happens to get the same address.
  std::unique_ptr<TVlmStorage> gone = std::move(slot);
  // The slot is already empty when the file is closed, so a raising CloseFile still leaves the
  // storage freed.
  if (TLxFileSystem::IsValidHandle(gone->FFileHdl))
    gone->FFileSystem->CloseFile(gone->FFileHdl);
}

// Counts only what is on file, so tiles NewStorageTile created only in memory are forgotten; Undo
// and Invalidate rely on that.
void TVlmPageManager::RecountTiles(TVlmStorage &Storage) {
  Storage.FTileCount = TilesFor(Storage.FFileSystem->GetFileSize(Storage.FFileHdl));
}

// Replaces the storage's file handle with a fresh read-write, share-all open of the same name;
// cached pages stay. When reopening fails the storage keeps an invalid handle and the call raises.
void TVlmPageManager::UpdateStorageDir(int32_t StorageHdl) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  TVlmStorage &storage = StorageOf(StorageHdl);
  if (TLxFileSystem::IsValidHandle(storage.FFileHdl))
    storage.FFileSystem->CloseFile(storage.FFileHdl);
  storage.FFileHdl = storage.FFileSystem->OpenFile(storage.FName, lfmOpenReadWrite | lfmShareDenyNone);
  if (!TLxFileSystem::IsValidHandle(storage.FFileHdl))
    throw EVlmPMStorageAccessDenied(
        VlmFormat("Cannot open storage \"%s\": %s",
                  {storage.FName, TLxFileSystem::GetErrorMessage(storage.FFileSystem->GetLastError())}));
}

// --- pages, pools and the hash ---

TVlmStoragePage *TVlmPageManager::TakePage(int32_t MemorySize) {
  // Pools are indexed by tiles per page: a pooled page of 2 tiles is reused only for another
  // 2-tile request. Callers always pass a whole number of tiles.
  size_t sizeClass = static_cast<size_t>(MemorySize / kVlmTileSize);
  TVlmStoragePage *page;
  if (sizeClass < FTileCaches.size() && !FTileCaches[sizeClass].empty()) {
    page = FTileCaches[sizeClass].back().release();
    FTileCaches[sizeClass].pop_back();
  } else {
    page = new TVlmStoragePage(MemorySize);
    // Only fresh allocations grow FCacheSize; a pooled page is already counted (invariant 5).
    FCacheSize += MemorySize;
  }
  // Reused pages are zeroed as well, so no bytes of a former tile survive.
  std::memset(page->Memory(), 0, static_cast<size_t>(MemorySize));
  // Client handle 0 marks the page clean and valid; positive means modified, negative invalid.
  page->FClientHdl.store(0, std::memory_order_release);
  page->FLocks = 0;
  page->FNextInHash = nullptr;
  page->FNextModified = nullptr;
  page->FInModifiedList = false;
  return page;
}

// Does not unlink the page; the caller has already taken it out of its chain and its storage's
// modified list. The pool takes ownership, growing the pool table to this size class when needed.
void TVlmPageManager::PoolPage(TVlmStoragePage *Page) {
  Page->FStorageHdl = 0;
  Page->FNextInHash = nullptr;
  Page->FNextModified = nullptr;
  Page->FInModifiedList = false;
  Page->FClientHdl.store(0, std::memory_order_release);
  size_t sizeClass = static_cast<size_t>(Page->FMemorySize / kVlmTileSize);
  if (FTileCaches.size() <= sizeClass)
    FTileCaches.resize(sizeClass + 1);
  FTileCaches[sizeClass].emplace_back(Page);
}

void TVlmPageManager::HashInsert(TVlmStorage &Storage, TVlmStoragePage *Page) {
  // Bucket = tile number modulo the bucket count: with 64 buckets, tiles 5 and 69 share a chain.
  // New pages go to the chain's end.
  auto &chain = Storage.FCachedPages[static_cast<size_t>(Page->FTileNo) % Storage.FCachedPages.size()];
  TVlmStoragePage **link = &chain;
  while (*link)
    link = &(*link)->FNextInHash;
  *link = Page;
  Page->FNextInHash = nullptr;
}

void TVlmPageManager::HashRemove(TVlmStorage &Storage, TVlmStoragePage *Page) {
  // A page that is not in its chain leaves the chain unchanged.
  auto &chain = Storage.FCachedPages[static_cast<size_t>(Page->FTileNo) % Storage.FCachedPages.size()];
  for (TVlmStoragePage **link = &chain; *link; link = &(*link)->FNextInHash)
    if (*link == Page) {
      *link = Page->FNextInHash;
      Page->FNextInHash = nullptr;
      return;
    }
}

// A match needs the same tile number and the same memory size and must be valid, so a fresh page
// can be loaded beside an invalid pinned one of the same tile.
TVlmStoragePage *TVlmPageManager::HashFind(TVlmStorage &Storage, int32_t TileNo, int32_t MemorySize) {
  auto *page = Storage.FCachedPages[static_cast<size_t>(TileNo) % Storage.FCachedPages.size()];
  for (; page; page = page->FNextInHash)
    if (page->FTileNo == TileNo && page->FMemorySize == MemorySize && !page->IsInvalid())
      return page;
  return nullptr;
}

void TVlmPageManager::AddModified(TVlmStorage &Storage, TVlmStoragePage *Page) {
  // The flag makes adding idempotent; pages are pushed at the head, so the list runs newest first.
  if (Page->FInModifiedList)
    return;
  Page->FNextModified = Storage.FFirstModifiedPage;
  Storage.FFirstModifiedPage = Page;
  Page->FInModifiedList = true;
}

void TVlmPageManager::RemoveModified(TVlmStorage &Storage, TVlmStoragePage *Page) {
  // Linear in the list's length; callers that drop many pages pay this once per page.
  if (!Page->FInModifiedList)
    return;
  for (TVlmStoragePage **link = &Storage.FFirstModifiedPage; *link; link = &(*link)->FNextModified)
    if (*link == Page) {
      *link = Page->FNextModified;
      break;
    }
  Page->FNextModified = nullptr;
  Page->FInModifiedList = false;
}

// Modifications are discarded either way; a pinned page is only marked invalid and left in its
// chain for Unpin to free (invariant 4).
void TVlmPageManager::DropPage(TVlmStorage &Storage, TVlmStoragePage *Page) {
  RemoveModified(Storage, Page);
  if (Page->FLocks > 0) {
    Page->FClientHdl.store(-1, std::memory_order_release);
    return;
  }
  HashRemove(Storage, Page);
  PoolPage(Page);
}

void TVlmPageManager::DropPages(TVlmStorage &Storage, const std::function<bool(TVlmStoragePage *)> &Which) {
  // Pages are collected first because DropPage unlinks them from the chains this walk follows.
  std::vector<TVlmStoragePage *> dropping;
  for (auto *chain : Storage.FCachedPages)
    for (auto *page = chain; page; page = page->FNextInHash)
      if (Which(page))
        dropping.push_back(page);
  for (auto *page : dropping)
    DropPage(Storage, page);
}

void TVlmPageManager::Unpin(TVlmStoragePage *Page) {
  // Caller holds the lock. Only the last unpin acts; a clean or invalid page clears FCheckAgainAt
  // so the next cache check is not skipped.
  if (--Page->FLocks > 0)
    return;
  if (Page->ClientHdl() <= 0)
    FCheckAgainAt = 0;          // the cache check may free it
  if (Page->FStorageHdl == 0) { // orphaned by a storage that closed under it
    PoolPage(Page);
    return;
  }
  // A valid clean page stays cached in its chain; only an invalid one is removed and pooled here.
  if (Page->IsInvalid()) {
    TVlmStorage &storage = StorageOf(Page->FStorageHdl);
    RemoveModified(storage, Page);
    HashRemove(storage, Page);
    PoolPage(Page);
  }
}

// --- the cache check ---

void TVlmPageManager::TrimPools() {
  // Frees pooled pages until the cache is below 70% of the limit, halving the fullest pool each
  // round (5 pages free 3). With a limit of 0 it empties every pool; it stops when all pools are
  // empty.
  while (FCacheSize >= FCacheLimit * 7 / 10) {
    size_t fullest = 0, most = 0;
    for (size_t i = 0; i < FTileCaches.size(); ++i)
      if (FTileCaches[i].size() > most) {
        most = FTileCaches[i].size();
        fullest = i;
      }
    if (most == 0)
      return;
    auto &pool = FTileCaches[fullest];
    for (size_t n = (most + 1) / 2; n > 0; --n) {
      FCacheSize -= pool.back()->FMemorySize;
      pool.pop_back();
    }
  }
}

// Caller holds the lock. Runs only while the cache is at or above the limit.
void TVlmPageManager::CheckCache() {
  if (FCacheSize < FCacheLimit)
    return;
  // A check walks every cached page: after one that freed too little, the
  // next waits until the cache has grown by an eighth of the limit (or a
  // page may leave it), so a long transaction over the limit does not walk
  // the whole cache for every new page.
  if (FCheckAgainAt > 0 && FCacheSize < FCheckAgainAt)
    return;
  // Trimming the pools first may be enough, which spares the walk over every cached page.
  TrimPools();
  if (FCacheSize < FCacheLimit)
    return;
  int64_t kept = 0;
  for (auto &storage : FStorages) {
    if (!storage)
      continue;
    for (auto &chain : storage->FCachedPages) {
      for (TVlmStoragePage **link = &chain; *link;) {
        TVlmStoragePage *page = *link;
        // Evicts each page that is unpinned and not modified (clean or invalid) from every
        // storage; pinned and modified pages are kept and counted.
        if (page->FLocks == 0 && page->ClientHdl() <= 0) {
          *link = page->FNextInHash;
          RemoveModified(*storage, page);
          PoolPage(page);
        } else {
          kept += page->FMemorySize;
          link = &page->FNextInHash;
        }
      }
    }
  }
  for (auto &pool : FTileCaches)
    for (auto &page : pool)
      kept += page->FMemorySize;
  // The cache size is recomputed from the pages kept and the pools, not adjusted step by step.
  FCacheSize = kept;
  TrimPools();
  FCheckAgainAt = 0;
  if (FCacheSize >= FCacheLimit) {
    // With a limit of 64 MB and 70 MB left after the check, the next check waits until 78 MB; the
    // step is at least one tile.
    FCheckAgainAt = FCacheSize + std::max<int64_t>(FCacheLimit / 8, kVlmTileSize);
    Log(2, VlmFormat("Cache size is over limit (%d) but cannot be reduced",
                     {static_cast<long long>(FCacheLimit)}));
  }
}

// --- loading and creating storage pages ---

TVlmStoragePage *TVlmPageManager::ReadStorageTile(int32_t, int32_t StorageHdl, int32_t TileCount,
                                                  int32_t TileNo) {
  // Answers a valid cached page of the same geometry without reading; a new page is returned
  // unpinned, and MoveTo pins it while still holding this same lock, so no cache check can free it
  // in between.
  TLxCriticalSectionGuard guard(FCriticalSection);
  TVlmStorage &storage = StorageOf(StorageHdl);
  int32_t memorySize = TileCount * kVlmTileSize;
  if (auto *found = HashFind(storage, TileNo, memorySize))
    return found;
  // The check runs before the new page exists, so it can never evict the page being loaded.
  CheckCache();
  TVlmStoragePage *page = TakePage(memorySize);
  // Until the page is in the hash it belongs to nobody: whatever raises on
  // the way (a file system whose read raises, a cipher) gives it back.
  struct TGiveBack {
    TVlmPageManager *Owner;
    TVlmStoragePage *Page;
    ~TGiveBack() {
      if (Page)
        Owner->PoolPage(Page);
    }
  } giveBack{this, page};
  // Reads at TileNo times the tile size; a negative result is a failed read, a shorter one the end
  // of the file.
  int32_t got = storage.FFileSystem->FileRead(storage.FFileHdl, int64_t{TileNo} * kVlmTileSize,
                                              page->Memory(), memorySize);
  if (got < 0)
    Raise("Loading tile", "Cannot read tile from storage");
  if (got < memorySize) // the end of the file: the rest reads as zeros
    std::memset(page->Memory() + got, 0, static_cast<size_t>(memorySize - got));
  if (storage.FEncryption)
    for (int32_t at = 0; at + kVlmTileSize <= got; at += kVlmTileSize)
      storage.FEncryption->DecryptBlock(page->Memory() + at, kVlmTileSize);
  // From here the page belongs to the storage's chain, so the give-back must no longer pool it.
  giveBack.Page = nullptr;
  page->FStorageHdl = StorageHdl;
  page->FTileNo = TileNo;
  page->FStamp = ++FLastStamp;
  HashInsert(storage, page);
  return page;
}

// Nothing is read: a missing page starts zero-filled, while a valid cached page is returned with
// its contents.
TVlmStoragePage *TVlmPageManager::NewStorageTile(int32_t, int32_t StorageHdl, int32_t TileCount,
                                                 int32_t TileNo) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  TVlmStorage &storage = StorageOf(StorageHdl);
  int32_t memorySize = TileCount * kVlmTileSize;
  TVlmStoragePage *page = HashFind(storage, TileNo, memorySize);
  if (!page) {
    CheckCache();
    page = TakePage(memorySize);
    page->FStorageHdl = StorageHdl;
    page->FTileNo = TileNo;
    page->FStamp = ++FLastStamp;
    HashInsert(storage, page);
  }
  // Creating beyond the end extends the count: with 10 tiles, creating 1-tile tile 12 makes 13,
  // and tile 11 reads as zeros.
  if (TileNo >= storage.FTileCount)
    storage.FTileCount = TileNo + TileCount;
  return page;
}

// --- writing back ---

void TVlmPageManager::WriteModified(TVlmStorage &Storage) {
  // Caller holds the lock. The list is copied so it can be sorted and so writing does not disturb
  // it.
  std::vector<TVlmStoragePage *> pages;
  for (auto *page = Storage.FFirstModifiedPage; page; page = page->FNextModified)
    pages.push_back(page);
  // In tile order: a file grows front to back, which containers require;
  // but tile 0 last. It holds the header of every table file (counts, the
  // last block, the root): a process that dies while flushing leaves the
  // old header over pages it does not count yet, never a new header over
  // pages that were not written. Tile 0 always exists, so writing it last
  // never writes beyond the end.
  std::stable_sort(pages.begin(), pages.end(), [](auto *a, auto *b) {
    // Tile 0 maps to the largest key: tiles 0, 7, 3 are written as 3, 7, 0. The sort is stable, so
    // equal keys keep list order.
    const uint64_t x = a->FTileNo == 0 ? UINT64_MAX : static_cast<uint64_t>(a->FTileNo);
    const uint64_t y = b->FTileNo == 0 ? UINT64_MAX : static_cast<uint64_t>(b->FTileNo);
    return x < y;
  });
  // Written pages leave the list in one pass at the end (unlinking each
  // from the head would make a large flush quadratic).
  size_t written = 0;
  // Clears the flag of the pages written so far, then one pass unlinks every unflagged page; pages
  // after a failed write keep their flag and stay listed for the next flush.
  auto unlistWritten = [&] {
    for (size_t i = 0; i < written; ++i)
      pages[i]->FInModifiedList = false;
    for (TVlmStoragePage **link = &Storage.FFirstModifiedPage; *link;) {
      TVlmStoragePage *p = *link;
      if (p->FInModifiedList) {
        link = &p->FNextModified;
      } else {
        *link = p->FNextModified;
        p->FNextModified = nullptr;
      }
    }
  };
  try {
    for (; written < pages.size(); ++written)
      WriteBack(Storage, pages[written]);
  } catch (...) {
    unlistWritten();
    throw;
  }
  unlistWritten();
  // Written pages are clean now, so the next cache check must not be postponed.
  FCheckAgainAt = 0; // written back pages may leave the cache
}

void TVlmPageManager::WriteBack(TVlmStorage &Storage, TVlmStoragePage *Page) {
  // Clean and invalid pages (client handle 0 or below) are skipped.
  if (Page->ClientHdl() <= 0)
    return;
  const uint8_t *data = Page->Memory();
  if (Storage.FEncryption) {
    // Readers may be using the page: encrypt a copy, never the page.
    FScratch.assign(Page->Memory(), Page->Memory() + Page->FMemorySize);
    // Each tile of the copy is encrypted on its own: a 2-tile page takes two blocks.
    for (int32_t at = 0; at < Page->FMemorySize; at += kVlmTileSize)
      Storage.FEncryption->EncryptBlock(FScratch.data() + at, kVlmTileSize);
    data = FScratch.data();
  }
  int32_t put = Storage.FFileSystem->FileWrite(Storage.FFileHdl, int64_t{Page->FTileNo} * kVlmTileSize, data,
                                               Page->FMemorySize);
  // A short write raises and the page keeps its modified mark; only a complete write marks it
  // clean.
  if (put != Page->FMemorySize)
    Raise("Saving tile", "Cannot write tile to storage");
  Page->FClientHdl.store(0, std::memory_order_release);
}

// --- figures ---

int64_t TVlmPageManager::CacheLimit() {
  // Each figure is read under the lock; the counts below walk the structures on every call.
  TLxCriticalSectionGuard guard(FCriticalSection);
  return FCacheLimit;
}

int64_t TVlmPageManager::CacheSize() {
  TLxCriticalSectionGuard guard(FCriticalSection);
  return FCacheSize;
}

int32_t TVlmPageManager::StorageCount() {
  TLxCriticalSectionGuard guard(FCriticalSection);
  return static_cast<int32_t>(
      std::count_if(FStorages.begin(), FStorages.end(), [](auto &s) { return s != nullptr; }));
}

int32_t TVlmPageManager::PooledPageCount() {
  TLxCriticalSectionGuard guard(FCriticalSection);
  size_t n = 0;
  for (auto &pool : FTileCaches)
    n += pool.size();
  return static_cast<int32_t>(n);
}

// Counts only pinned pages still in some storage's chain; pages orphaned by FreeStorage are not
// included.
int32_t TVlmPageManager::PinnedPageCount() {
  TLxCriticalSectionGuard guard(FCriticalSection);
  int32_t n = 0;
  for (auto &storage : FStorages)
    if (storage)
      for (auto *chain : storage->FCachedPages)
        for (auto *page = chain; page; page = page->FNextInHash)
          n += page->FLocks > 0;
  return n;
}

// Includes pinned invalid pages that wait in the chain for Unpin.
int32_t TVlmPageManager::CachedPageCount(int32_t StorageHdl) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  int32_t n = 0;
  for (auto *chain : StorageOf(StorageHdl).FCachedPages)
    for (auto *page = chain; page; page = page->FNextInHash)
      ++n;
  return n;
}

int32_t TVlmPageManager::ModifiedPageCount(int32_t StorageHdl) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  int32_t n = 0;
  for (auto *page = StorageOf(StorageHdl).FFirstModifiedPage; page; page = page->FNextModified)
    ++n;
  return n;
}

int32_t TVlmPageManager::TileCount(int32_t StorageHdl) {
  TLxCriticalSectionGuard guard(FCriticalSection);
  return StorageOf(StorageHdl).FTileCount;
}

// --- TVlmClientStorage ---

TVlmClientStorage::TVlmClientStorage(TVlmPageManager &APageManager, TLxFileSystem &AFileSystem,
                                     int32_t AClientHdl, TLxCryptor *ACryptor)
    : FPageManager(&APageManager), FFileSystem(&AFileSystem), FCryptor(ACryptor),
      FPageManClientHdl(AClientHdl) {}

// The sibling shares the page manager, file system and client handle but is not open, and its
// cryptor argument is left to the constructor's default.
std::unique_ptr<TVlmClientStorage> TVlmClientStorage::CreateSibling(const TVlmClientStorage &Storage) {
  return std::make_unique<TVlmClientStorage>(*Storage.FPageManager, *Storage.FFileSystem,
                                             Storage.FPageManClientHdl);
}

// Close may raise; the destructor swallows it.
TVlmClientStorage::~TVlmClientStorage() {
  try {
    Close();
  } catch (...) {
    // best effort: a destructor never raises
  }
}

// Valid only while open; StorageOf rejects the cleared handle 0 otherwise.
TVlmStorage &TVlmClientStorage::Storage() { return FPageManager->StorageOf(FStorageHdl); }

void TVlmClientStorage::RequireOpen(const char *Operation) {
  Require(IsOpen(), std::string(Operation) + ": client storage \"" + FName + "\" is not open");
}

// Destroying the work page site unpins whatever it held.
void TVlmClientStorage::FreeWorkPage() { FWorkPage.reset(); }

// Registers a new storage for the created file without looking for one already open under the same
// name; it starts with one reference and the storage's tile count is not read from the file.
void TVlmClientStorage::NewStorage() {
  Require(!IsOpen(), "NewStorage: client storage already open");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  int32_t handle = FFileSystem->CreateFile(FName);
  if (!TLxFileSystem::IsValidHandle(handle))
    FPageManager->Raise("Cannot create storage " + FName,
                        "Error " + VlmIntToStr(FFileSystem->GetLastError()));
  // Without an earlier SetPageSize the page size becomes one tile.
  if (FPageSize == 0)
    FPageSize = kVlmTileSize;
  auto storage = std::make_unique<TVlmStorage>();
  storage->FName = FName;
  storage->FFileSystem = FFileSystem;
  storage->FFileHdl = handle;
  if (FCryptor)
    storage->FEncryption = FCryptor->CreateEncryption();
  storage->FPageSize = FPageSize;
  storage->FRefCounter = 1;
  FStorageHdl = FPageManager->AddStorage(std::move(storage), true);
}

// An open storage of the same file system and name is shared; ReadOnly and Exclusive shape only
// the first opening and are otherwise checked for exclusivity alone.
void TVlmClientStorage::Open(bool ReadOnly, bool Exclusive) {
  Require(!IsOpen(), "Open: client storage already open");
  TVlmPageManager &pm = *FPageManager;
  TLxCriticalSectionGuard guard(pm.FCriticalSection);
  int32_t hdl = pm.FindStorage(FFileSystem, FName);
  if (hdl == 0) {
    if (!FFileSystem->FileExists(FName))
      throw EVlmPMStorageNotFound(VlmFormat("Storage \"%s\" not found", {FName}));
    int32_t mode =
        (ReadOnly ? lfmOpenRead : lfmOpenReadWrite) | (Exclusive ? lfmShareExclusive : lfmShareDenyNone);
    int32_t handle = FFileSystem->OpenFile(FName, mode);
    if (!TLxFileSystem::IsValidHandle(handle))
      throw EVlmPMStorageAccessDenied(
          VlmFormat("Cannot open storage \"%s\": %s",
                    {FName, TLxFileSystem::GetErrorMessage(FFileSystem->GetLastError())}));
    auto storage = std::make_unique<TVlmStorage>();
    storage->FName = FName;
    storage->FFileSystem = FFileSystem;
    storage->FFileHdl = handle;
    storage->FReadOnly = ReadOnly;
    storage->FExclusive = Exclusive;
    // Until the storage is registered the handle is owned here, so a failure closes it before
    // re-raising.
    try {
      if (FCryptor)
        storage->FEncryption = FCryptor->CreateEncryption();
      pm.RecountTiles(*storage);
    } catch (...) {
      FFileSystem->CloseFile(handle);
      throw;
    }
    hdl = pm.AddStorage(std::move(storage), false);
    pm.Log(1, VlmFormat("Storage \"%s\" opened.", {FName}));
  } else {
    TVlmStorage &storage = pm.StorageOf(hdl);
    if (Exclusive || storage.FExclusive)
      throw EVlmPMStorageAccessDenied(
          VlmFormat("Cannot open storage \"%s\": May not be opened twice if one is exclusive", {FName}));
    // Both must agree: no cryptor and no encryption, or a cryptor that accepts the storage's
    // encryption.
    bool wrong = (FCryptor != nullptr) != (storage.FEncryption != nullptr) ||
                 (FCryptor && !FCryptor->IsCorrectEncryption(*storage.FEncryption));
    if (wrong)
      throw EVlmPMStorageAccessDenied("Wrong encryption");
  }
  // Each Open adds one reference; Close gives it back.
  TVlmStorage &storage = pm.StorageOf(hdl);
  ++storage.FRefCounter;
  FStorageHdl = hdl;
  // The storage keeps the page size of the first client that set it and later clients adopt it: a
  // storage of 4096-byte pages makes a client that asked for 1024 use 4096.
  if (storage.FPageSize != 0)
    FPageSize = storage.FPageSize;
  else {
    if (FPageSize == 0)
      FPageSize = kVlmTileSize;
    storage.FPageSize = FPageSize;
  }
}

void TVlmClientStorage::Close() {
  // The work page is released even when the storage is not open.
  FreeWorkPage();
  if (!IsOpen())
    return;
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  // The handle is cleared before the storage may be freed, so a raising FreeStorage still leaves
  // this client closed.
  int32_t hdl = std::exchange(FStorageHdl, 0);
  TVlmStorage &storage = FPageManager->StorageOf(hdl);
  // The last reference frees the storage, discarding modified pages that were never flushed.
  if (--storage.FRefCounter <= 0)
    FPageManager->FreeStorage(hdl);
}

namespace {

// One watcher per thread; scopes nest, each restoring on destruction the watcher that was active
// before it.
thread_local TVlmFlushWatcher *tlsFlushWatcher = nullptr;

} // namespace

TVlmFlushWatchScope::TVlmFlushWatchScope(TVlmFlushWatcher *Watcher) : FPrevious(tlsFlushWatcher) {
  tlsFlushWatcher = Watcher;
}

TVlmFlushWatchScope::~TVlmFlushWatchScope() { tlsFlushWatcher = FPrevious; }

void TVlmClientStorage::Flush() {
  RequireOpen("Flush");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  TVlmStorage &storage = Storage();
  // Before any byte changes, the thread's watcher receives the file's old and new size and the
  // range of every modified page (a modified 1-tile page at tile 3 gives offset 3 tiles, one tile
  // long). It is not called when nothing is modified and the size stays.
  if (!storage.FReadOnly && tlsFlushWatcher) {
    std::vector<TVlmFlushRange> ranges;
    for (auto *page = storage.FFirstModifiedPage; page; page = page->FNextModified)
      if (page->ClientHdl() > 0)
        ranges.push_back({int64_t{page->FTileNo} * kVlmTileSize, page->FMemorySize});
    const int64_t oldSize = FFileSystem->GetFileSize(storage.FFileHdl);
    const int64_t newSize = int64_t{storage.FTileCount} * kVlmTileSize;
    if (!ranges.empty() || oldSize != newSize)
      tlsFlushWatcher->BeforeFlush(*FFileSystem, storage.FFileHdl, storage.FName, oldSize, newSize, ranges);
  }
  // The file is sized to the tile count before the pages are written, so pages beyond the old end
  // land inside the file and a smaller count cuts it.
  if (!storage.FReadOnly)
    FFileSystem->SetFileSize(storage.FFileHdl, int64_t{storage.FTileCount} * kVlmTileSize);
  FPageManager->WriteModified(storage);
}

bool TVlmClientStorage::Sync() {
  RequireOpen("Sync");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  return FFileSystem->SyncFile(Storage().FFileHdl);
}

// Changes only the file: the tile count and the cached pages stay as they were.
void TVlmClientStorage::SetSizeDirect(int64_t Size) {
  RequireOpen("SetSizeDirect");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  FFileSystem->SetFileSize(Storage().FFileHdl, Size);
}

// Every modified page is dropped (pinned ones only marked invalid), then the count is taken from
// the file, forgetting tiles created only in memory.
void TVlmClientStorage::Undo() {
  RequireOpen("Undo");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  TVlmStorage &storage = Storage();
  std::vector<TVlmStoragePage *> pages;
  for (auto *page = storage.FFirstModifiedPage; page; page = page->FNextModified)
    pages.push_back(page);
  for (auto *page : pages)
    FPageManager->DropPage(storage, page);
  FPageManager->RecountTiles(storage);
}

// Every cached page is dropped, modified ones included, so each later access rereads the file.
void TVlmClientStorage::Invalidate() {
  RequireOpen("Invalidate");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  TVlmStorage &storage = Storage();
  FPageManager->DropPages(storage, [](TVlmStoragePage *) { return true; });
  FPageManager->RecountTiles(storage);
}

void TVlmClientStorage::SetPageCount(int32_t PageCount) {
  RequireOpen("SetPageCount");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  TVlmStorage &storage = Storage();
  int64_t bytes = int64_t{PageCount} * FPageSize;
  // Pages of exactly one tile: 3 pages give 3 tiles; 0 pages give (-1) / tile + 1 = 1 tile, since
  // the division truncates toward zero.
  int32_t tiles = static_cast<int32_t>((bytes - 1) / kVlmTileSize + 1); // 0 pages still give 1 tile
  if (tiles == storage.FTileCount)
    return;
  // Growing only raises the count. Shrinking drops the tiles past the new end, modified ones
  // included, after the work page gave up its pin.
  storage.FTileCount = tiles;
  if (FWorkPage)
    FWorkPage->UnloadPage();
  FPageManager->DropPages(storage, [tiles](TVlmStoragePage *page) { return page->FTileNo >= tiles; });
}

void TVlmClientStorage::SetPageSize(int32_t Value) {
  Require(Value > 0, "SetPageSize: the page size must be positive");
  if (IsOpen()) {
    TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
    TVlmStorage &storage = Storage();
    auto tilesPerPage = [](int32_t size) { return size <= kVlmTileSize ? 1 : size / kVlmTileSize; };
    // Tiles per page: one for sizes up to a tile, else the size divided by the tile size, so 2.5
    // tiles' worth gives 2. Only a change there makes cached pages the wrong size.
    if (tilesPerPage(Value) != tilesPerPage(storage.FPageSize)) {
      if (FWorkPage)
        FWorkPage->UnloadPage();
      // Flush takes the manager's lock again while it is held here, and reports to the thread's
      // watcher like any flush.
      if (storage.FFirstModifiedPage)
        Flush(); // a new page size never discards what clients wrote
      FPageManager->DropPages(storage, [](TVlmStoragePage *) { return true; });
      FPageManager->RecountTiles(storage);
    }
    storage.FPageSize = Value;
  }
  FPageSize = Value;
}

std::unique_ptr<TVlmStoragePageSite> TVlmClientStorage::CreatePageSite() {
  return std::make_unique<TVlmStoragePageSite>(*this);
}

// Both answer a site already pinning its page; ReadPage raises for a page beyond PageCount,
// NewPage creates it.
std::unique_ptr<TVlmStoragePageSite> TVlmClientStorage::ReadPage(int32_t PageNo) {
  auto site = CreatePageSite();
  site->LoadPage(PageNo);
  return site;
}

std::unique_ptr<TVlmStoragePageSite> TVlmClientStorage::NewPage(int32_t PageNo) {
  auto site = CreatePageSite();
  site->InitPage(PageNo);
  return site;
}

void TVlmClientStorage::UpdateDir() {
  RequireOpen("UpdateDir");
  FPageManager->UpdateStorageDir(FStorageHdl);
}

// Direct access bypasses the cache and the encryption: cached pages do not see these bytes, and
// the bytes are as stored on file.
int32_t TVlmClientStorage::ReadDirect(int64_t Pos, void *Buffer, int32_t Size) {
  RequireOpen("ReadDirect");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  return FFileSystem->FileRead(Storage().FFileHdl, Pos, Buffer, Size);
}

int32_t TVlmClientStorage::WriteDirect(int64_t Pos, const void *Buffer, int32_t Size) {
  RequireOpen("WriteDirect");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  return FFileSystem->FileWrite(Storage().FFileHdl, Pos, Buffer, Size);
}

bool TVlmClientStorage::ReadOnly() {
  RequireOpen("ReadOnly");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  return Storage().FReadOnly;
}

bool TVlmClientStorage::Exclusive() {
  RequireOpen("Exclusive");
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  return Storage().FExclusive;
}

// Taken from the tile count in memory, so tiles created but not yet flushed are counted.
int64_t TVlmClientStorage::Size() {
  if (!IsOpen())
    return 0;
  TLxCriticalSectionGuard guard(FPageManager->FCriticalSection);
  return int64_t{Storage().FTileCount} * kVlmTileSize;
}

int32_t TVlmClientStorage::PageCount() {
  if (FPageSize <= 0)
    return 0;
  // Rounds up: a size of 3 tiles with pages of 2 tiles gives 2 pages, the last one half beyond the
  // size.
  return static_cast<int32_t>((Size() + FPageSize - 1) / FPageSize);
}

// --- TVlmStoragePageSite ---

TVlmStoragePageSite::TVlmStoragePageSite(TVlmClientStorage &AClientStorage)
    : FClientStorage(&AClientStorage) {}

// UnloadPage may raise; the destructor swallows it.
TVlmStoragePageSite::~TVlmStoragePageSite() {
  try {
    UnloadPage();
  } catch (...) {
    // best effort: a destructor never raises
  }
}

// The sibling starts without a page on the same client storage.
std::unique_ptr<TVlmStoragePageSite> TVlmStoragePageSite::CreateSibling() {
  return std::make_unique<TVlmStoragePageSite>(*FClientStorage);
}

void TVlmStoragePageSite::UnloadPage() {
  // Without a page only the number is reset; there is nothing to unpin.
  if (!FStorageTile) {
    FPageNo = -1;
    return;
  }
  TVlmPageManager &pm = FClientStorage->PageManager();
  TLxCriticalSectionGuard guard(pm.FCriticalSection);
  pm.Unpin(std::exchange(FStorageTile, nullptr));
  FPageNo = -1;
  FTileOffset = 0;
}

void TVlmStoragePageSite::LoadPage(int32_t PageNo) {
  // The page must lie within PageCount, which counts tiles in memory as well as on file.
  if (PageNo < 0 || PageNo >= FClientStorage->PageCount())
    FClientStorage->PageManager().Raise(
        VlmFormat("Loading page %d of storage \"%s\"", {PageNo, FClientStorage->Name()}),
        "Page no is invalid");
  MoveTo(PageNo, false);
}

void TVlmStoragePageSite::InitPage(int32_t PageNo) {
  // Any non-negative page is accepted; one past the tile count is created zero-filled.
  if (PageNo < 0)
    FClientStorage->PageManager().Raise(
        VlmFormat("Loading page %d of storage \"%s\"", {PageNo, FClientStorage->Name()}),
        "Page no is invalid");
  MoveTo(PageNo, true);
}

void TVlmStoragePageSite::MoveTo(int32_t PageNo, bool New) {
  FClientStorage->RequireOpen("LoadPage");
  const int32_t pageSize = FClientStorage->PageSize();
  // Pages up to a tile share tiles: with pages of a quarter tile, page 5 is in tile 1 at offset a
  // quarter tile. Larger pages start on a multiple of their tile count: with 2-tile pages, page 3
  // is tiles 6 and 7 at offset 0.
  const int64_t address = int64_t{PageNo} * pageSize;
  const int32_t tilesPerPage = pageSize <= kVlmTileSize ? 1 : pageSize / kVlmTileSize;
  int64_t tile = address / kVlmTileSize;
  tile -= tile % tilesPerPage;
  // Keeps tile number plus tiles per page within int32, so a tile count derived from it cannot
  // overflow.
  Require(tile <= INT32_MAX - tilesPerPage, "page number out of range");
  const int32_t tileNo = static_cast<int32_t>(tile);
  const int32_t memorySize = tilesPerPage * kVlmTileSize;
  const int32_t offset = pageSize <= kVlmTileSize ? static_cast<int32_t>(address % kVlmTileSize) : 0;

  // Stepping among small pages of the tile already pinned only changes number and offset, without
  // taking the lock.
  if (FStorageTile && !FStorageTile->IsInvalid() && FStorageTile->TileNo() == tileNo &&
      FStorageTile->MemorySize() == memorySize) {
    FPageNo = PageNo;
    FTileOffset = offset;
    return;
  }
  TVlmPageManager &pm = FClientStorage->PageManager();
  TLxCriticalSectionGuard guard(pm.FCriticalSection);
  // The old pin goes first; a page left unpinned and invalid is freed by that Unpin.
  if (FStorageTile) {
    pm.Unpin(std::exchange(FStorageTile, nullptr));
    FPageNo = -1;
  }
  TVlmStorage &storage = FClientStorage->Storage();
  TVlmStoragePage *page;
  // Within the tile count the page is read or found cached; beyond it only InitPage may create it,
  // and LoadPage raises.
  if (tileNo < storage.FTileCount) {
    page =
        pm.ReadStorageTile(FClientStorage->ClientHdl(), FClientStorage->StorageHdl(), tilesPerPage, tileNo);
    // Counts every load inside the tile count, cache hits included.
    ++FClientStorage->FReadCount;
  } else if (New) {
    page = pm.NewStorageTile(FClientStorage->ClientHdl(), FClientStorage->StorageHdl(), tilesPerPage, tileNo);
  } else {
    pm.Raise(VlmFormat("Loading page %d of storage \"%s\"", {PageNo, FClientStorage->Name()}),
             "Page no is invalid");
  }
  // Pinned while the lock is still held, so no cache check runs between lookup and pin.
  pm.Pin(page);
  FStorageTile = page;
  FPageNo = PageNo;
  FTileOffset = offset;
}

void TVlmStoragePageSite::Modify() {
  if (!FStorageTile)
    return;
  // The atomic client handle is checked without the lock to skip the common case, then checked
  // again under it.
  if (FStorageTile->ClientHdl() != 0) // already modified, or invalid
    return;
  TVlmPageManager &pm = FClientStorage->PageManager();
  TLxCriticalSectionGuard guard(pm.FCriticalSection);
  // A page orphaned by a closed storage (storage handle 0) is never marked.
  if (FStorageTile->ClientHdl() != 0 || FStorageTile->FStorageHdl == 0)
    return;
  // A client handle of 0 or below would read as clean or invalid, so 1 is stored instead.
  FStorageTile->FClientHdl.store(FClientStorage->ClientHdl() > 0 ? FClientStorage->ClientHdl() : 1,
                                 std::memory_order_release);
  pm.AddModified(pm.StorageOf(FStorageTile->FStorageHdl), FStorageTile);
}

void TVlmStoragePageSite::MovePage(int32_t PageNo) {
  // Moving to the current page does nothing.
  if (PageNo == FPageNo)
    return;
  Require(FPageNo >= 0, "MovePage: no page loaded");
  auto &work = FClientStorage->FWorkPage;
  if (!work)
    work = FClientStorage->CreatePageSite();
  // The work page keeps the old tile pinned while InitPage unpins it from this site, so the source
  // bytes cannot be freed before the copy.
  work->LoadPage(FPageNo);
  // The work page is unpinned also when the move fails.
  struct TUnload {
    TVlmStoragePageSite &Site;
    ~TUnload() {
      try {
        Site.UnloadPage();
      } catch (...) {
      }
    }
  } unload{*work};
  InitPage(PageNo);
  // Only this site moves: the old page keeps its bytes and this page now holds a copy of them.
  CopyFrom(*work, 0, 0, PageSize());
}

// Every range failure raises EVlmEngine with the read-error code and the storage's name.
void TVlmStoragePageSite::RaiseRange() { throw EVlmEngine(vecReadError, TVlmArgs{FClientStorage->Name()}); }

uint8_t *TVlmStoragePageSite::Checked(int32_t Offset, int64_t Count) {
  if (FPageNo < 0 || !FStorageTile)
    RaiseRange();
  // A page dropped while pinned is fetched again: reread from file, or raised for when it now lies
  // past the end.
  if (FStorageTile->IsInvalid())
    MoveTo(FPageNo, false);
  // Count 0 is allowed up to the page end: Offset equal to PageSize passes.
  if (Offset < 0 || Count < 0 || int64_t{Offset} + Count > PageSize())
    RaiseRange();
  // A page size the tile geometry cannot hold (above 8192 and no multiple
  // of it, or not dividing 8192) leaves pages running past their storage
  // page; those bytes are never reached.
  if (int64_t{FTileOffset} + Offset + Count > FStorageTile->MemorySize())
    RaiseRange();
  return FStorageTile->Memory() + FTileOffset + Offset;
}

uint8_t *TVlmStoragePageSite::Memory() {
  // No page gives null; otherwise the page's first byte, after the same reload and checks as every
  // access.
  if (!FStorageTile)
    return nullptr;
  return Checked(0, 0);
}

uint8_t *TVlmStoragePageSite::GetAddress(int32_t Offset) { return Checked(Offset, 1); }

// Each value is range-checked as a whole before VlmLoad reads it.
int8_t TVlmStoragePageSite::ReadInt8(int32_t Offset) { return static_cast<int8_t>(*Checked(Offset, 1)); }
int16_t TVlmStoragePageSite::ReadInt16(int32_t Offset) { return VlmLoad<int16_t>(Checked(Offset, 2)); }
int32_t TVlmStoragePageSite::ReadInt32(int32_t Offset) { return VlmLoad<int32_t>(Checked(Offset, 4)); }

void TVlmStoragePageSite::WriteInt8(int32_t Offset, int8_t Value) {
  // The range is checked before the page is marked, so a rejected write leaves the page clean.
  uint8_t *p = Checked(Offset, 1);
  Modify();
  *p = static_cast<uint8_t>(Value);
}
void TVlmStoragePageSite::WriteInt16(int32_t Offset, int16_t Value) {
  uint8_t *p = Checked(Offset, 2);
  Modify();
  VlmStore(p, Value);
}
void TVlmStoragePageSite::WriteInt32(int32_t Offset, int32_t Value) {
  uint8_t *p = Checked(Offset, 4);
  Modify();
  VlmStore(p, Value);
}

std::string TVlmStoragePageSite::ReadWPAnsiString(int32_t Offset) {
  // A 16-bit length, then the bytes; the whole string must lie in the page: length 3 at offset 10
  // reads bytes 12 to 14.
  uint16_t length = VlmLoad<uint16_t>(Checked(Offset, 2));
  const uint8_t *p = Checked(Offset + 2, length);
  return std::string(reinterpret_cast<const char *>(p), length);
}

std::u16string TVlmStoragePageSite::ReadWPWideString(int32_t Offset) {
  // The length counts UTF-16 code units of 2 bytes each: length 4 at offset 10 spans bytes 12 to
  // 19.
  uint16_t length = VlmLoad<uint16_t>(Checked(Offset, 2));
  const uint8_t *p = Checked(Offset + 2, int64_t{length} * 2);
  std::u16string out(length, u'\0');
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<char16_t>(VlmLoad<uint16_t>(p + 2 * i));
  return out;
}

void TVlmStoragePageSite::WriteWPAnsiString(int32_t Offset, const std::string &Value) {
  WriteWPAnsiStringAdv(Value, Offset);
}

void TVlmStoragePageSite::WriteWPWideString(int32_t Offset, const std::u16string &Value) {
  WriteWPWideStringAdv(Value, Offset);
}

void TVlmStoragePageSite::WriteWPAnsiStringAdv(const std::string &Value, int32_t &Offset) {
  // Longer values do not fit the 16-bit length and raise before anything is written.
  if (Value.size() > 0xFFFF)
    RaiseRange();
  uint8_t *p = Checked(Offset, 2 + static_cast<int64_t>(Value.size()));
  Modify();
  VlmStore(p, static_cast<uint16_t>(Value.size()));
  std::memcpy(p + 2, Value.data(), Value.size());
  // Offset moves past the string: "abc" written at 10 leaves Offset at 15.
  Offset += 2 + static_cast<int32_t>(Value.size());
}

void TVlmStoragePageSite::WriteWPWideStringAdv(const std::u16string &Value, int32_t &Offset) {
  if (Value.size() > 0xFFFF)
    RaiseRange();
  uint8_t *p = Checked(Offset, 2 + 2 * static_cast<int64_t>(Value.size()));
  Modify();
  VlmStore(p, static_cast<uint16_t>(Value.size()));
  for (size_t i = 0; i < Value.size(); ++i)
    VlmStore(p + 2 + 2 * i, static_cast<uint16_t>(Value[i]));
  // Two bytes per code unit: "ab" written at 10 leaves Offset at 16.
  Offset += 2 + 2 * static_cast<int32_t>(Value.size());
}

void TVlmStoragePageSite::Copy(int32_t OffsetFrom, int32_t OffsetTo, int32_t Count) {
  // Both ranges are checked before the page is marked; memmove lets them overlap.
  const uint8_t *from = Checked(OffsetFrom, Count);
  uint8_t *to = Checked(OffsetTo, Count);
  Modify();
  std::memmove(to, from, static_cast<size_t>(Count));
}

void TVlmStoragePageSite::CopyFrom(const void *Source, int32_t OffsetFrom, int32_t OffsetTo, int32_t Count) {
  // Source is a plain buffer and its range is not checked; a zero count returns after the range
  // check without marking the page.
  uint8_t *to = Checked(OffsetTo, Count);
  if (Count == 0)
    return;
  Modify();
  std::memmove(to, static_cast<const uint8_t *>(Source) + OffsetFrom, static_cast<size_t>(Count));
}

void TVlmStoragePageSite::CopyFrom(TVlmStoragePageSite &Source, int32_t OffsetFrom, int32_t OffsetTo,
                                   int32_t Count) {
  // Source's Checked may reload Source's own page; MovePage copies a whole page this way.
  const uint8_t *from = Source.Checked(OffsetFrom, Count);
  uint8_t *to = Checked(OffsetTo, Count);
  if (Count == 0)
    return;
  Modify();
  std::memmove(to, from, static_cast<size_t>(Count));
}

void TVlmStoragePageSite::CopyTo(int32_t OffsetFrom, void *Dest, int32_t OffsetTo, int32_t Count) {
  // Reads only, so the page is never marked modified.
  const uint8_t *from = Checked(OffsetFrom, Count);
  if (Count > 0)
    std::memmove(static_cast<uint8_t *>(Dest) + OffsetTo, from, static_cast<size_t>(Count));
}
