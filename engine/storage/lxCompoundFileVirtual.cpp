// Virtual files of a container: the tile cache of one file, its chain cache,
// reading, writing, resizing and flushing; directories of 109-byte entries.
// Invariants: lxCompoundFileImpl.h.
#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxCompoundFileImpl.h"
#include "engine/storage/lxMemory.h"

namespace {

// A file keeps at most this many cached tiles (8 MiB); the oldest clean ones
// make room. The master file and directories are never that large.
constexpr size_t kMaxCachedTiles = 1024;
// A read that covers at least this many whole uncached tiles goes straight
// into the caller's buffer, one disk read per run of adjacent tiles.
constexpr int64_t kDirectReadMinTiles = 2;
constexpr int64_t kDirectReadMaxTiles = 256;

} // namespace

// --- TLxVirtualFile ---

TLxVirtualFile::TLxVirtualFile(TLxCompoundFileImpl &AOwner, TLxVirtualDirectory *ADirectory,
                               int32_t ADirIndex, int32_t AStartPageNo, int64_t ASize)
    : FCompoundFile(AOwner), FDirectory(ADirectory), FDirIndex(ADirIndex), FStartPageNo(AStartPageNo),
      FSize(ASize) {}

TLxVirtualFile::~TLxVirtualFile() = default;

// Builds a path for error messages. The master file is "<FAT>" and a file with no directory is
// "\"; any other file is its parent's name, a backslash and its own name. For example, entry "a"
// in directory "d" of the root gives "\" + "d" = "\d", then "\d\a".
std::string TLxVirtualFile::DisplayName() {
  if (this == &FCompoundFile.MasterFile())
    return "<FAT>";
  if (!FDirectory)
    return "\\";
  std::string name = "?";
  // A failing ReadEntry must not replace the error that is being reported, so an unreadable name
  // stays "?".
  try {
    name = LxNameToUtf8(FDirectory->ReadEntry(FDirIndex).Name);
  } catch (const std::exception &) {
  }
  std::string parent = FDirectory->DisplayName();
  return (parent == "\\" ? parent : parent + "\\") + name;
}

// Fills FSize and FStartPageNo from the directory entry, but only after checking it. A free entry
// means another process deleted the file (lceInUse). Any other contradiction is reported as
// damage.
void TLxVirtualFile::LoadEntry() {
  TLxDirEntry e = FDirectory->ReadEntry(FDirIndex);
  if (e.Free())
    throw ELxCompoundFileError(
        VlmFormat("A virtual file of compound file \"%s\" was deleted by another process.",
                  {FCompoundFile.FileName()}),
        lceInUse);
  // A file cannot hold more bytes than the whole container has tiles. The product is taken in 64
  // bits so a large tile count cannot overflow.
  const int64_t limit = int64_t{FCompoundFile.TileCount()} * kLxTileSize;
  if (e.Size < 0 || e.Size > limit)
    LxRaiseDamaged(FCompoundFile.FileName(), VlmFormat("entry %d has the impossible size %d",
                                                       {FDirIndex, static_cast<long long>(e.Size)}));
  if (e.StartTile >= 0 && !FCompoundFile.IsDataTile(e.StartTile))
    LxRaiseDamaged(FCompoundFile.FileName(),
                   VlmFormat("entry %d starts at tile %d, outside the container", {FDirIndex, e.StartTile}));
  // A negative start tile means "no tiles", which only an empty file may have.
  if (e.StartTile < 0 && e.Size > 0)
    LxRaiseDamaged(FCompoundFile.FileName(), VlmFormat("entry %d has bytes but no tiles", {FDirIndex}));
  FSize = e.Size;
  FStartPageNo = e.StartTile < 0 ? -1 : e.StartTile;
}

// A negative FSize means the entry is not loaded yet; Invalidate sets that for files with a
// directory. Size and StartPageNo both load it on first use.
int64_t TLxVirtualFile::Size() {
  if (FSize < 0)
    LoadEntry();
  return FSize;
}

int32_t TLxVirtualFile::StartPageNo() {
  if (FSize < 0)
    LoadEntry();
  return FStartPageNo;
}

// Returns the tile number at position Index of the chain, or -1 past its end. FChain grows lazily
// by following the FAT one link per step from the start tile. The master file must start at tile
// 0, the root (no directory) at tile 1, and others at a data tile. For chain 5→9→end: index 0
// gives 5, index 1 gives 9, and index 2 finds a negative FAT entry and returns -1.
int32_t TLxVirtualFile::TryTileNoAt(int64_t Index) {
  if (Index < 0)
    return -1;
  if (Index < static_cast<int64_t>(FChain.size()))
    return FChain[static_cast<size_t>(Index)];
  // Once the end has been seen, lookups past it answer -1 without touching the FAT, until
  // SetStartTile or Invalidate clears the chain.
  if (FChainComplete)
    return -1;
  const int32_t count = FCompoundFile.TileCount();
  while (static_cast<int64_t>(FChain.size()) <= Index) {
    int32_t next;
    if (FChain.empty()) {
      next = StartPageNo();
      if (next < 0) {
        FChainComplete = true;
        return -1;
      }
      bool valid = this == &FCompoundFile.MasterFile() ? next == 0
                   : !FDirectory                       ? next == 1
                                                       : FCompoundFile.IsDataTile(next);
      if (!valid)
        LxRaiseDamaged(FCompoundFile.FileName(), VlmFormat("%s starts at tile %d", {DisplayName(), next}));
    } else {
      next = FCompoundFile.GetFat(FChain.back());
      if (next < 0) {
        FChainComplete = true;
        return -1;
      }
      FCompoundFile.CheckedLink(FChain.back(), next, "FAT link");
    }
    // A chain longer than the container's tile count, or one that meets a tile twice
    // (FChainTiles), can only be a cycle.
    if (static_cast<int64_t>(FChain.size()) >= count || !FChainTiles.insert(next).second)
      LxRaiseDamaged(FCompoundFile.FileName(),
                     VlmFormat("the tile chain of %s runs in a cycle", {DisplayName()}));
    FChain.push_back(next);
  }
  return FChain[static_cast<size_t>(Index)];
}

// For positions the file's size says must exist, so a short chain is damage, not an end.
int32_t TLxVirtualFile::TileNoAt(int64_t Index) {
  int32_t tile = TryTileNoAt(Index);
  if (tile < 0)
    LxRaiseDamaged(FCompoundFile.FileName(),
                   VlmFormat("the tile chain of %s ends after %d tiles, before its size",
                             {DisplayName(), static_cast<long long>(FChain.size())}));
  return tile;
}

// The empty loop extends FChain one tile per call until TryTileNoAt reports the end.
int64_t TLxVirtualFile::ChainLength() {
  while (TryTileNoAt(static_cast<int64_t>(FChain.size())) >= 0) {
  }
  return static_cast<int64_t>(FChain.size());
}

// The tile is appended as the new last link, so the chain's end is known and no FAT read is needed
// for it.
void TLxVirtualFile::AppendChainTile(int32_t Tile) {
  if (!FChainTiles.insert(Tile).second)
    LxRaiseDamaged(FCompoundFile.FileName(),
                   VlmFormat("tile %d would join the chain of %s twice", {Tile, DisplayName()}));
  FChain.push_back(Tile);
  FChainComplete = true;
}

// Drops the cached chain so the next lookup walks it again from the new start tile.
void TLxVirtualFile::SetStartTile(int32_t Tile) {
  FStartPageNo = Tile;
  FChain.clear();
  FChainTiles.clear();
  FChainComplete = false;
}

// FSlotIndex maps a tile index to its slot in FSlots. FSlots keeps slots in creation order, oldest
// first, which EvictIfFull relies on.
TLxTileSlot *TLxVirtualFile::FindSlot(int64_t TileIndex) {
  auto it = FSlotIndex.find(TileIndex);
  return it == FSlotIndex.end() ? nullptr : &*it->second;
}

// Any slot already held for the index is dropped first, so each index has at most one slot. The
// buffer is value-initialised to zeros, and StartPos is a byte offset (index 3 gives 3 *
// kLxTileSize).
TLxTileSlot *TLxVirtualFile::NewSlot(int64_t TileIndex, int32_t TileNo) {
  auto existing = FSlotIndex.find(TileIndex);
  if (existing != FSlotIndex.end())
    DropSlot(existing->second);
  FSlots.emplace_back();
  auto it = std::prev(FSlots.end());
  it->TileNo = TileNo;
  it->StartPos = TileIndex * kLxTileSize;
  it->Data.reset(new uint8_t[kLxTileSize]());
  FSlotIndex[TileIndex] = it;
  return &*it;
}

void TLxVirtualFile::DropSlot(std::list<TLxTileSlot>::iterator It) {
  FSlotIndex.erase(It->StartPos / kLxTileSize);
  FSlots.erase(It);
}

// Locked slots (the pinned tile 0) survive, even at or beyond TileIndex.
void TLxVirtualFile::DropSlotsFrom(int64_t TileIndex) {
  for (auto it = FSlots.begin(); it != FSlots.end();) {
    auto next = std::next(it);
    if ((it->Flags & fpfLocked) == 0 && it->StartPos / kLxTileSize >= TileIndex)
      DropSlot(it);
    it = next;
  }
}

// Returns the cached tile or reads it from disk. TileNoAt runs first, so chain damage throws
// before anything is evicted. On a failed read the zero-filled slot is dropped so it is never
// served as file data.
TLxTileSlot *TLxVirtualFile::TileSlot(int64_t TileIndex) {
  if (TLxTileSlot *slot = FindSlot(TileIndex))
    return slot;
  int32_t tile = TileNoAt(TileIndex);
  EvictIfFull();
  TLxTileSlot *slot = NewSlot(TileIndex, tile);
  try {
    FCompoundFile.ReadTile(tile, slot->Data.get());
  } catch (...) {
    DropSlot(FSlotIndex[TileIndex]);
    throw;
  }
  return slot;
}

// At 1024 slots, up to 256 are dropped from the oldest end. Locked slots are skipped, and so are
// new ones, which have no tile to be written to yet. Modified slots are written before they go.
void TLxVirtualFile::EvictIfFull() {
  if (FSlots.size() < kMaxCachedTiles)
    return;
  size_t toDrop = kMaxCachedTiles / 4;
  for (auto it = FSlots.begin(); it != FSlots.end() && toDrop > 0;) {
    auto next = std::next(it);
    if ((it->Flags & (fpfLocked | fpfNew)) == 0) {
      if (it->Flags & fpfModified)
        CommitSlot(*it);
      DropSlot(it);
      --toDrop;
    }
    it = next;
  }
}

// The zero-filled slot already has its tile; marking it modified makes the next flush write the
// zeros to disk.
void TLxVirtualFile::AddZeroTile(int64_t TileIndex, int32_t TileNo) {
  NewSlot(TileIndex, TileNo)->Flags = fpfModified;
}

// A locked slot stays through EvictIfFull, DropSlotsFrom and Invalidate.
TLxTileSlot *TLxVirtualFile::PinTileZero() {
  TLxTileSlot *slot = NewSlot(0, 0);
  slot->Flags = fpfLocked;
  return slot;
}

// Writes one slot to its tile. A new slot must sit exactly at the chain's end, and it gets its
// tile here by allocating one more tile for the chain. A master-file header tile whose first byte
// is zero is refused before anything is written.
void TLxVirtualFile::CommitSlot(TLxTileSlot &Slot) {
  if (this == &FCompoundFile.MasterFile() && Slot.StartPos == 0 && Slot.TileNo == 0 && Slot.Data[0] == 0)
    throw ELxCompoundFileError("Fatal compound file error: Writing corrupted header tile.");
  if (Slot.Flags & fpfNew) {
    const int64_t index = Slot.StartPos / kLxTileSize;
    int32_t tile = TryTileNoAt(index);
    if (tile < 0) {
      if (ChainLength() != index)
        LxRaiseDamaged(FCompoundFile.FileName(),
                       VlmFormat("%s has a new tile beyond the end of its chain", {DisplayName()}));
      FCompoundFile.AllocateTiles(*this, 1);
      tile = FChain[static_cast<size_t>(index)];
    }
    Slot.TileNo = tile;
    Slot.Flags = static_cast<uint8_t>((Slot.Flags & ~fpfNew) | fpfModified);
  }
  // The flag is cleared only once the tile is on disk: a failed write leaves
  // the tile modified, and a later flush tries again.
  FCompoundFile.WriteTile(Slot.TileNo, Slot.Data.get(), FStartPageNo);
  Slot.Flags &= static_cast<uint8_t>(~fpfModified);
}

// Gives every pending new slot its tile, in list order.
void TLxVirtualFile::CommitNewSlots() {
  for (auto &slot : FSlots)
    if (slot.Flags & fpfNew)
      CommitSlot(slot);
}

bool TLxVirtualFile::HasDirtySlots() const {
  return std::any_of(FSlots.begin(), FSlots.end(), [](const TLxTileSlot &S) { return S.Dirty(); });
}

// New slots without a tile number yet are left out.
void TLxVirtualFile::CollectDirtyTiles(std::vector<int32_t> &Out) const {
  for (const auto &slot : FSlots)
    if (slot.Dirty() && slot.TileNo >= 0)
      Out.push_back(slot.TileNo);
}

// Tiles are read straight into Dest. For chain tiles 10, 11, 12, 20, one ReadTiles call covers
// 10..12 (run 3) and a second call reads 20.
void TLxVirtualFile::ReadDirect(int64_t FirstIndex, int64_t Count, uint8_t *Dest) {
  // One disk read per run of adjacent tile numbers.
  for (int64_t i = 0; i < Count;) {
    const int32_t first = TileNoAt(FirstIndex + i);
    int64_t run = 1;
    while (i + run < Count && TileNoAt(FirstIndex + i + run) == first + run)
      ++run;
    FCompoundFile.ReadTiles(first, static_cast<int32_t>(run), Dest + i * kLxTileSize);
    i += run;
  }
}

// Returns the number of bytes copied, clamped to the file's size; a bad argument or a start at or
// past the end gives 0. For Pos 0 and 3 tiles plus 100 bytes with nothing cached, the first 3
// tiles go direct and the last 100 bytes come through TileSlot(3).
int32_t TLxVirtualFile::Read(int64_t Pos, void *Data, int32_t Count) {
  if (Count <= 0 || Pos < 0)
    return 0;
  const int64_t size = Size();
  if (Pos >= size)
    return 0;
  const int64_t want = std::min<int64_t>(Count, size - Pos);
  auto *dest = static_cast<uint8_t *>(Data);
  int64_t done = 0;
  while (done < want) {
    const int64_t p = Pos + done;
    const int64_t index = p / kLxTileSize;
    const int64_t offset = p % kLxTileSize;
    if (offset == 0) {
      // The direct path needs a tile boundary, whole tiles that fit in the rest of the request,
      // none of them cached, and at least two tiles. The FSlots.empty() test skips the index
      // lookups when nothing is cached.
      int64_t run = 0;
      while (run < kDirectReadMaxTiles && (run + 1) * kLxTileSize <= want - done &&
             (FSlots.empty() || !FindSlot(index + run)))
        ++run;
      if (run >= kDirectReadMinTiles) {
        ReadDirect(index, run, dest + done);
        done += run * kLxTileSize;
        continue;
      }
    }
    // A partial or cached tile is copied through the cache, at most up to the end of its tile.
    const int64_t n = std::min<int64_t>(kLxTileSize - offset, want - done);
    TLxTileSlot *slot = TileSlot(index);
    std::memcpy(dest + done, slot->Data.get() + offset, static_cast<size_t>(n));
    done += n;
  }
  return static_cast<int32_t>(done);
}

// Writes may extend the file but may not start past its end, so no holes appear. Size() also makes
// sure FSize is loaded before the loop uses it.
int32_t TLxVirtualFile::Write(int64_t Pos, const void *Data, int32_t Count) {
  if (Count <= 0 || Pos < 0)
    return 0;
  if (Pos > Size())
    return 0;
  const auto *src = static_cast<const uint8_t *>(Data);
  int64_t done = 0;
  while (done < Count) {
    const int64_t p = Pos + done;
    const int64_t index = p / kLxTileSize;
    const int64_t offset = p % kLxTileSize;
    const int64_t n = std::min<int64_t>(kLxTileSize - offset, Count - done);
    TLxTileSlot *slot = FindSlot(index);
    if (!slot) {
      // The tile holds no file bytes yet: it starts at the current end and has no chain tile. Its
      // slot starts zeroed, without a tile number, and gets one at commit. Anywhere else, the
      // existing tile is read first so the bytes around the write are kept.
      if (offset == 0 && p == FSize && TryTileNoAt(index) < 0) {
        // A new tile at the end: the pending one gets its tile first, so the
        // file's tiles are allocated in position order.
        CommitNewSlots();
        EvictIfFull();
        slot = NewSlot(index, -1);
        slot->Flags = fpfNew;
      } else {
        slot = TileSlot(index);
      }
    }
    std::memcpy(slot->Data.get() + offset, src + done, static_cast<size_t>(n));
    slot->Flags |= fpfModified;
    done += n;
    // FSize grows with each piece, so the next piece of the same write passes the end-of-file test
    // at the following tile.
    if (p + n > FSize)
      FSize = p + n;
  }
  return static_cast<int32_t>(done);
}

// Written slots are committed first, so every new slot owns a chain tile before the chain is
// counted. need rounds up: 1 byte needs 1 tile, 0 bytes need none. A shrink cuts the FAT link
// after tile need-1 and frees the rest; a grow allocates the difference. The FAT, this file and
// its directory entry are then flushed in that order.
void TLxVirtualFile::Resize(int64_t NewSize) {
  if (NewSize < 0 || NewSize == Size())
    return;
  // Tiles written but not yet allocated belong to the chain being resized.
  for (auto &slot : FSlots)
    if (slot.Dirty())
      CommitSlot(slot);
  const int64_t need = (NewSize + kLxTileSize - 1) / kLxTileSize;
  if (need > FCompoundFile.TileCount() + int64_t{INT32_MAX / 2})
    throw ELxCompoundFileError(
        VlmFormat("Compound file \"%s\" cannot grow that large.", {FCompoundFile.FileName()}));
  // Nothing dirty is left at this point, so dropping the cut tiles' slots loses no data.
  DropSlotsFrom(need);
  const int64_t have = ChainLength();
  if (have > need) {
    std::vector<int32_t> freed(FChain.begin() + need, FChain.end());
    for (int32_t t : freed)
      FChainTiles.erase(t);
    if (need > 0)
      FCompoundFile.SetFat(FChain[static_cast<size_t>(need - 1)], -1);
    FChain.resize(static_cast<size_t>(need));
    if (need == 0)
      FStartPageNo = -1;
    FCompoundFile.FreeChain(freed);
  } else if (have < need) {
    FCompoundFile.AllocateTiles(*this, static_cast<int32_t>(need - have));
  }
  FCompoundFile.SyncFileLength();
  FSize = NewSize;
  if (NewSize == 0)
    FStartPageNo = -1;
  FCompoundFile.MasterFile().Flush();
  Flush();
  if (FDirectory)
    FDirectory->Flush();
}

// Returns whether anything was written. A call that arrives while this file's flush is already
// running returns false at once. For a file with a directory, size and start tile go into its
// entry, only when the entry is in use and differs. For the root they go into the header's root
// size; the master file has neither.
bool TLxVirtualFile::Flush() {
  bool wrote = false;
  if (FCommitting)
    return false;
  FCommitting = true;
  try {
    for (auto &slot : FSlots)
      if (slot.Dirty()) {
        CommitSlot(slot);
        wrote = true;
      }
    if (FDirectory && FSize >= 0) {
      TLxDirEntry e = FDirectory->ReadEntry(FDirIndex);
      int32_t start = FStartPageNo < 0 ? -1 : FStartPageNo;
      if (!e.Free() && (e.StartTile != start || e.Size != FSize)) {
        e.StartTile = start;
        e.Size = FSize;
        e.Modified = LxNowAsDays();
        FDirectory->WriteEntry(FDirIndex, e);
        wrote = true;
      }
    } else if (!FDirectory && this != &FCompoundFile.MasterFile() &&
               FCompoundFile.HeaderInt(lchRootSize) != FSize) {
      FCompoundFile.SetHeaderInt(lchRootSize, static_cast<int32_t>(FSize));
      wrote = true;
    }
  } catch (...) {
    FCommitting = false;
    throw;
  }
  FCommitting = false;
  return wrote;
}

// Unlocked slots are dropped without being written, modified ones included, and the chain is
// forgotten. Only files with a directory reload their size; the root and master file keep FSize.
void TLxVirtualFile::Invalidate() {
  for (auto it = FSlots.begin(); it != FSlots.end();) {
    auto next = std::next(it);
    if ((it->Flags & fpfLocked) == 0)
      DropSlot(it);
    it = next;
  }
  FChain.clear();
  FChainTiles.clear();
  FChainComplete = false;
  if (FDirectory)
    FSize = -1;
}

// Only one tile is read, so the 4 bytes at Pos must lie within a single tile.
int32_t TLxVirtualFile::ReadInt32(int64_t Pos) {
  TLxTileSlot *slot = TileSlot(Pos / kLxTileSize);
  return TLxMemory(static_cast<const void *>(slot->Data.get()), kLxTileSize)
      .ReadInt32(static_cast<size_t>(Pos % kLxTileSize));
}

// The tile comes through TileSlot, so it must already be in the chain. Unlike Write, this neither
// extends the file nor changes FSize.
void TLxVirtualFile::WriteInt32(int64_t Pos, int32_t Value) {
  TLxTileSlot *slot = TileSlot(Pos / kLxTileSize);
  TLxMemory(static_cast<void *>(slot->Data.get()), kLxTileSize)
      .WriteInt32(static_cast<size_t>(Pos % kLxTileSize), Value);
  slot->Flags |= fpfModified;
}

// --- TLxVirtualDirectory ---

int32_t TLxVirtualDirectory::EntryCount() {
  // A trailing partial entry is not counted, and the count is capped at INT32_MAX.
  return static_cast<int32_t>(std::min<int64_t>(Size() / kLxDirEntrySize, INT32_MAX));
}

// A read that returns fewer than a whole entry means the index is past the directory. The name is
// the bytes before the first zero in the first kLxMaxNameLength+1 bytes; no zero there is damage.
// Bit 0 of the flags byte marks a directory.
TLxDirEntry TLxVirtualDirectory::ReadEntry(int32_t Index) {
  uint8_t buf[kLxDirEntrySize];
  if (Index < 0 || Read(int64_t{Index} * kLxDirEntrySize, buf, kLxDirEntrySize) != kLxDirEntrySize)
    LxRaiseDamaged(FCompoundFile.FileName(),
                   VlmFormat("directory entry %d lies beyond its directory", {Index}));
  TLxMemory m(static_cast<const void *>(buf), sizeof buf);
  TLxDirEntry e;
  const void *end = std::memchr(buf, 0, kLxMaxNameLength + 1);
  if (!end)
    LxRaiseDamaged(FCompoundFile.FileName(), VlmFormat("directory entry %d has a name without end", {Index}));
  e.Name.assign(reinterpret_cast<const char *>(buf), static_cast<const uint8_t *>(end) - buf);
  e.IsDirectory = (m.ReadUInt8(ldeFlags) & 1) != 0;
  e.Size = m.ReadInt64(ldeSize);
  e.Created = m.ReadDouble(ldeCreated);
  e.Modified = m.ReadDouble(ldeModified);
  e.StartTile = m.ReadInt32(ldeStartTile);
  return e;
}

void TLxVirtualDirectory::WriteEntry(int32_t Index, const TLxDirEntry &Entry) {
  // Bytes not written below stay zero. A name longer than kLxMaxNameLength is cut, and Index equal
  // to EntryCount appends one entry.
  uint8_t buf[kLxDirEntrySize] = {};
  TLxMemory m(static_cast<void *>(buf), sizeof buf);
  m.WriteBytes(ldeName, Entry.Name.data(), std::min<size_t>(Entry.Name.size(), kLxMaxNameLength));
  m.WriteUInt8(ldeFlags, Entry.IsDirectory ? 1 : 0);
  m.WriteInt64(ldeSize, Entry.Size);
  m.WriteDouble(ldeCreated, Entry.Created);
  m.WriteDouble(ldeModified, Entry.Modified);
  m.WriteInt32(ldeStartTile, Entry.StartTile);
  if (Write(int64_t{Index} * kLxDirEntrySize, buf, kLxDirEntrySize) != kLxDirEntrySize)
    LxRaiseDamaged(FCompoundFile.FileName(), VlmFormat("directory entry %d cannot be written", {Index}));
}

// Linear scan from From (negative counts as 0) that skips free entries. Passing the last hit plus
// one continues the search; -1 means none.
int32_t TLxVirtualDirectory::Lookup(const std::string &Name, int32_t From) {
  const int32_t count = EntryCount();
  for (int32_t i = std::max(From, 0); i < count; ++i) {
    TLxDirEntry e = ReadEntry(i);
    if (!e.Free() && LxSameName(e.Name, Name))
      return i;
  }
  return -1;
}

int32_t TLxVirtualDirectory::Match(const std::string &Pattern, int32_t From) {
  const int32_t count = EntryCount();
  for (int32_t i = std::max(From, 0); i < count; ++i) {
    TLxDirEntry e = ReadEntry(i);
    if (!e.Free() && LxMatchName(e.Name, Pattern))
      return i;
  }
  return -1;
}

// Reuses the first free entry, or appends one when none is free. The name is cut to
// kLxMaxNameLength, the start tile is -1 (no tiles), and the created and modified times are set to
// now.
int32_t TLxVirtualDirectory::AddEntry(const std::string &Name, bool IsDir) {
  const int32_t count = EntryCount();
  int32_t index = count;
  for (int32_t i = 0; i < count; ++i)
    if (ReadEntry(i).Free()) {
      index = i;
      break;
    }
  TLxDirEntry e;
  e.Name = Name.substr(0, kLxMaxNameLength);
  e.IsDirectory = IsDir;
  e.Created = e.Modified = LxNowAsDays();
  e.StartTile = -1;
  WriteEntry(index, e);
  return index;
}

void TLxVirtualDirectory::FreeEntry(int32_t Index) {
  TLxDirEntry e;
  e.StartTile = kLxNoTile;
  WriteEntry(Index, e);
}
