// The shared container implementation: header, FAT, tile allocation and the
// free list, tiles on disk, the registry of virtual-file objects, flushing,
// names and time stamps. Locks and the background thread:
// lxCompoundFileLocks.cpp. Invariants: lxCompoundFileImpl.h.
#include "engine/storage/lxCompoundFileImpl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <unordered_set>

#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxMemory.h"
#include "platform/IcuText.h"
#include "platform/PosixError.h"
#include "platform/PosixFile.h"

namespace {

// Number of upcoming tile writes that WriteTile fails on purpose; each failed write decrements it
// and sets the error to oseGenFailure instead of touching the disk.
std::atomic<int32_t> GFailTileWrites{0};
// Incremented by LxCompoundFileCountThreadError and only read back through
// LxCompoundFileThreadErrorsRecorded.
std::atomic<int64_t> GThreadErrorsRecorded{0};

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  // Counts years from March, so a leap day falls at the end of the counted year; eras of 400 years
  // have 146097 days. Worked case: 1970-01-01 gives Y 1969, era 4, yoe 369, doy 306, doe 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  Y -= M <= 2;
  const int64_t era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(Y - era * 400);
  const unsigned doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil over the same March-based eras; Z = 0 gives 1970-01-01. The final line
// moves January and February back into the following civil year.
void CivilFromDays(int64_t Z, int64_t &Y, unsigned &M, unsigned &D) {
  Z += 719468;
  const int64_t era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(Z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  D = doy - (153 * mp + 2) / 5 + 1;
  M = mp < 10 ? mp + 3 : mp - 9;
  Y = static_cast<int64_t>(yoe) + era * 400 + (M <= 2);
}

// Days from 1970-01-01 back to 1899-12-30 (negative). Subtracting it turns a day number from 1970
// into the days-since-1899-12-30 encoding of directory entries, so 1970-01-01 becomes 25569.
const int64_t kDay1899 = DaysFromCivil(1899, 12, 30);

// Folds only a to z, so bytes above 127 of a Windows-1252 name must match exactly.
char AsciiUpper(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C; }

// On a mismatch after a star, the star takes one more character of N and matching resumes just
// past it, so "ab.txt" against "*.txt" retries from "b.txt" and then matches from ".txt". A "?"
// always consumes one character, because the loop runs only while N has one left.
bool MatchFrom(const char *N, const char *P) {
  // Iterative wildcard match with one backtrack point (linear per star).
  const char *star = nullptr, *resume = nullptr;
  while (*N) {
    if (*P == '*') {
      star = P++;
      resume = N;
    } else if (*P == '?' || (*P && AsciiUpper(*P) == AsciiUpper(*N))) {
      ++P;
      ++N;
    } else if (star) {
      P = star + 1;
      N = ++resume;
    } else {
      return false;
    }
  }
  // Stars left over at the end of the pattern match the empty rest, so "a*" matches "a".
  while (*P == '*')
    ++P;
  return *P == 0;
}

} // namespace

// --- names, times, errors ---

void LxCompoundFileFailTileWrites(int32_t Count) { GFailTileWrites = Count; }
int32_t LxCompoundFilePendingTileWriteFailures() { return GFailTileWrites.load(); }
int64_t LxCompoundFileThreadErrorsRecorded() { return GThreadErrorsRecorded.load(); }
void LxCompoundFileCountThreadError() { ++GThreadErrorsRecorded; }

// Every damage report goes through here, so the Code is always lceDamaged and the message names
// the container.
void LxRaiseDamaged(const std::string &FileName, const std::string &What) {
  throw ELxCompoundFileError(VlmFormat("Compound file \"%s\" is damaged: %s.", {FileName, What}), lceDamaged);
}

// Rejects a name when any character has no Windows-1252 byte (reported through lost) or when the
// result holds a zero byte, since entry names are zero-terminated and would be cut at it.
bool LxNameToAnsi(const std::string &Utf8, std::string &Out) {
  Out.clear();
  bool lost = false;
  if (!IcuEncode(1252, IcuUtf8ToUtf16(Utf8), Out, '?', &lost) || lost)
    return false;
  return Out.find('\0') == std::string::npos;
}

// When decoding fails, the raw bytes come back unchanged rather than an error.
std::string LxNameToUtf8(const std::string &Ansi) {
  std::u16string wide;
  if (!IcuDecode(1252, Ansi, wide))
    return Ansi;
  return IcuUtf16ToUtf8(wide);
}

// Lengths must match first. The comparison then folds only ASCII letters, so names differing only
// in accented letters' case count as different.
bool LxSameName(const std::string &A, const std::string &B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                            [](char X, char Y) { return AsciiUpper(X) == AsciiUpper(Y); });
}

// "*.*" is taken apart from MatchFrom, which would otherwise demand a dot in the name.
bool LxMatchName(const std::string &Name, const std::string &Pattern) {
  if (Pattern == "*.*")
    return true;
  return MatchFrom(Name.c_str(), Pattern.c_str());
}

// Empty segments are dropped, so "\Data//sub\f.txt" and "Data/sub/f.txt" both give Dirs
// {"Data","sub"} and Name "f.txt". An empty path or "\" gives no parts, an empty Name and no Dirs:
// the root.
TLxContainerPath LxSplitContainerPath(const std::string &Path) {
  TLxContainerPath result;
  std::vector<std::string> parts;
  std::string cur;
  for (char c : Path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty())
        parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty())
    parts.push_back(std::move(cur));
  for (auto &part : parts) {
    std::string ansi;
    // An unmappable part only clears Valid; splitting goes on, so callers must test Valid before
    // using the parts.
    if (!LxNameToAnsi(part, ansi))
      result.Valid = false;
    // Truncation happens after conversion and silently, so two names sharing their first 79 bytes
    // map to the same entry name.
    if (ansi.size() > kLxMaxNameLength)
      ansi.resize(kLxMaxNameLength);
    part = std::move(ansi);
  }
  if (!parts.empty()) {
    result.Name = parts.back();
    parts.pop_back();
  }
  result.Dirs = std::move(parts);
  return result;
}

namespace {
// The fixed time of LxSetClockOverride; NaN when the clock is real.
std::atomic<double> gClockOverride{std::numeric_limits<double>::quiet_NaN()};
} // namespace

void LxSetClockOverride(double Days) { gClockOverride.store(Days); }
void LxClearClockOverride() { gClockOverride.store(std::numeric_limits<double>::quiet_NaN()); }

// Whole days come from the local calendar date, and the fraction from the local time of day; local
// noon on 1970-01-01 gives 25569.5. An override that is not NaN wins, even a zero.
double LxNowAsDays() {
  double fixed = gClockOverride.load();
  if (!std::isnan(fixed))
    return fixed;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday)) -
                 kDay1899;
  return static_cast<double>(days) + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

// Packs a DOS date and time word: year minus 1980 in bits 25 to 31, month in 21 to 24, day in 16
// to 20, hour in 11 to 15, minute in 5 to 10 and seconds halved in 0 to 4. Non-finite values or
// days outside 1980-01-01..2107-12-31 give 1980-01-01 00:00.
uint32_t LxDaysToDosDateTime(double Days) {
  const uint32_t earliest = (1u << 21) | (1u << 16); // 1980-01-01 00:00
  if (!std::isfinite(Days) || Days < static_cast<double>(DaysFromCivil(1980, 1, 1) - kDay1899) ||
      Days > static_cast<double>(DaysFromCivil(2107, 12, 31) - kDay1899))
    return earliest;
  double whole = std::floor(Days);
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(whole) + kDay1899, y, m, d);
  // Rounding 23:59:59.7 would give 86400 seconds; the clamp keeps it at 23:59:58 in DOS terms
  // instead of rolling into a 24th hour.
  int secs = static_cast<int>(std::lround((Days - whole) * 86400.0));
  secs = std::min(secs, 86399);
  uint32_t date = (static_cast<uint32_t>(y - 1980) << 9) | (m << 5) | d;
  uint32_t time = (static_cast<uint32_t>(secs / 3600) << 11) | (static_cast<uint32_t>(secs / 60 % 60) << 5) |
                  static_cast<uint32_t>(secs % 60 / 2);
  return (date << 16) | time;
}

// --- TLxFileRef ---

TLxFileRef::TLxFileRef(TLxCompoundFileImpl &AOwner, TLxVirtualFile *AFile) : FOwner(&AOwner), FFile(AFile) {
  // Each non-empty reference holds one count on its file; the destructor hands it back through the
  // owner's ReleaseFile, which may discard the object.
  if (FFile)
    FFile->AddRef();
}

TLxFileRef::~TLxFileRef() {
  if (FFile)
    FOwner->ReleaseFile(FFile);
}

// The source is left empty, so only one of the two references releases the file.
TLxFileRef::TLxFileRef(TLxFileRef &&Other) noexcept
    : FOwner(Other.FOwner), FFile(std::exchange(Other.FFile, nullptr)) {}

// The file held before is released before the new one is taken, so assigning the same file object
// through another reference still balances the counts.
TLxFileRef &TLxFileRef::operator=(TLxFileRef &&Other) noexcept {
  if (this != &Other) {
    if (FFile)
      FOwner->ReleaseFile(FFile);
    FOwner = Other.FOwner;
    FFile = std::exchange(Other.FFile, nullptr);
  }
  return *this;
}

// Null for an empty reference or for a file that is not a directory.
TLxVirtualDirectory *TLxFileRef::AsDirectory() const { return dynamic_cast<TLxVirtualDirectory *>(FFile); }

// Hands the count over to the caller, who must release it through ReleaseFile later.
TLxVirtualFile *TLxFileRef::Detach() { return std::exchange(FFile, nullptr); }

// --- TLxCompoundFileImpl: header and FAT ---

TLxCompoundFileImpl::TLxCompoundFileImpl(const std::string &AFileName, bool AReadOnly, bool AExclusive)
    : FFileName(AFileName), FJournal(AFileName), FReadOnly(AReadOnly), FExclusive(AExclusive) {}

// Errors of the final Close are swallowed, since a destructor must not throw.
TLxCompoundFileImpl::~TLxCompoundFileImpl() {
  if (IsOpen()) {
    try {
      Close();
    } catch (...) {
    }
  }
}

// Reads the in-memory copy of tile 0 in the pinned header slot, not the disk, so values set by
// SetHeaderInt are seen before any flush.
int32_t TLxCompoundFileImpl::HeaderInt(int32_t Offset) {
  return TLxMemory(static_cast<const void *>(FHeaderSlot->Data.get()), kLxTileSize)
      .ReadInt32(static_cast<size_t>(Offset));
}

void TLxCompoundFileImpl::SetHeaderInt(int32_t Offset, int32_t Value) {
  TLxMemory(static_cast<void *>(FHeaderSlot->Data.get()), kLxTileSize)
      .WriteInt32(static_cast<size_t>(Offset), Value);
  // The modified flag is what makes a later Flush write tile 0 back.
  FHeaderSlot->Flags |= fpfModified;
}

int32_t TLxCompoundFileImpl::TileCount() { return HeaderInt(lchTileCount); }
int32_t TLxCompoundFileImpl::FreeListHead() { return HeaderInt(lchFreeHead); }
int32_t TLxCompoundFileImpl::ChangeCounter() { return HeaderInt(lchChangeCounter); }

// Tiles 0 and 1 start the master file and the root directory, so they are never a valid link, free
// tile or allocated data tile.
bool TLxCompoundFileImpl::IsDataTile(int32_t Tile) { return Tile >= 2 && Tile < TileCount(); }

int32_t TLxCompoundFileImpl::CheckedLink(int32_t From, int32_t Link, const char *What) {
  if (!IsDataTile(Link))
    LxRaiseDamaged(FFileName,
                   VlmFormat("%s of tile %d points to tile %d, outside the container", {What, From, Link}));
  return Link;
}

// Entry n lives at byte 1024 + 4n of the master file, so tile 3 is read from byte 1036; when that
// byte lies in a later master tile, the read follows the master chain.
int32_t TLxCompoundFileImpl::GetFat(int32_t Tile) {
  if (Tile < 0 || Tile >= TileCount())
    LxRaiseDamaged(FFileName, VlmFormat("tile %d has no FAT entry", {Tile}));
  return FMasterFile->ReadInt32(lchHeaderSize + int64_t{Tile} * 4);
}

void TLxCompoundFileImpl::SetFat(int32_t Tile, int32_t Value) {
  if (Tile < 0 || Tile >= TileCount())
    LxRaiseDamaged(FFileName, VlmFormat("tile %d has no FAT entry", {Tile}));
  FMasterFile->WriteInt32(lchHeaderSize + int64_t{Tile} * 4, Value);
}

// The last tile may be short, so the first count - 1 tiles must lie wholly inside the file: count
// 2 needs more than 8192 bytes, and a new 8301-byte container passes. A free list head that is not
// negative must name a data tile.
void TLxCompoundFileImpl::ValidateHeader(const uint8_t *Header, int64_t FileLength) {
  TLxMemory m(static_cast<const void *>(Header), lchFieldsEnd);
  if (m.ReadUInt32(lchMagic) != kLxCompoundMagic)
    throw EInOutError(VlmFormat("File %s is not a valid ostrand Compound file.", {FFileName}));
  int32_t version = m.ReadInt32(lchVersion);
  if (version > kLxCompoundVersion)
    throw EInOutError(
        VlmFormat("Do not support ostrand Compound file version %d (%s).", {version, FFileName}));
  int32_t count = m.ReadInt32(lchTileCount);
  if (count < 2 || int64_t{count - 1} * kLxTileSize >= FileLength)
    LxRaiseDamaged(FFileName, VlmFormat("the tile count %d does not fit the file length %d",
                                        {count, static_cast<long long>(FileLength)}));
  int32_t root = m.ReadInt32(lchRootSize);
  if (root < 0 || int64_t{root} > int64_t{count} * kLxTileSize)
    LxRaiseDamaged(FFileName, VlmFormat("the root directory size %d is impossible", {root}));
  int32_t head = m.ReadInt32(lchFreeHead);
  if (head >= 0 && (head < 2 || head >= count))
    LxRaiseDamaged(FFileName, VlmFormat("the free list starts at tile %d, outside the container", {head}));
}

void TLxCompoundFileImpl::LoadHeader(bool Initial) {
  int64_t length = 0;
  if (!FHandle->Size(length))
    throw EInOutError(VlmFormat("Cannot open file %s.", {FFileName}), PosixGetLastError());
  std::unique_ptr<uint8_t[]> tile(new uint8_t[kLxTileSize]());
  ReadTile(0, tile.get());
  // A short file that still starts with the magic is reported as damaged, not as a foreign file.
  if (length < lchFieldsEnd &&
      TLxMemory(static_cast<const void *>(tile.get()), 4).ReadUInt32(0) == kLxCompoundMagic)
    LxRaiseDamaged(FFileName, "the header is cut short");
  ValidateHeader(tile.get(), length);
  if (Initial) {
    TLxMemory m(static_cast<const void *>(tile.get()), kLxTileSize);
    int32_t count = m.ReadInt32(lchTileCount);
    // The master file takes registry slot 0 and the root slot 1. FindInstance, FileAt,
    // HasOpenFiles and the discard loops rely on this by starting at index 2.
    FVirtualFiles.Add(FMasterFile =
                          new TLxMasterFile(*this, nullptr, -1, 0, lchHeaderSize + int64_t{count} * 4));
    FHeaderSlot = FMasterFile->PinTileZero();
    std::memcpy(FHeaderSlot->Data.get(), tile.get(), kLxTileSize);
    FVirtualFiles.Add(FRootDir = new TLxVirtualDirectory(*this, nullptr, -1, 1, m.ReadInt32(lchRootSize)));
  } else {
    // The same pinned slot takes the new header: no slot per foreign write.
    std::memcpy(FHeaderSlot->Data.get(), tile.get(), lchLockBytes);
    std::memcpy(FHeaderSlot->Data.get() + lchHeaderSize, tile.get() + lchHeaderSize,
                kLxTileSize - lchHeaderSize);
    // Replacing the flags drops any modified mark, so the freshly loaded header is not written
    // back.
    FHeaderSlot->Flags = fpfLocked;
    FMasterFile->SetSizeRaw(lchHeaderSize + int64_t{TileCount()} * 4);
    FRootDir->SetSizeRaw(HeaderInt(lchRootSize));
  }
}

// --- allocation ---

void TLxCompoundFileImpl::AllocateTiles(TLxVirtualFile &File, int32_t Count) {
  if (Count <= 0)
    return;
  // Called before the Chain() that the next line reads.
  File.ChainLength();
  int32_t last = File.Chain().empty() ? -1 : File.Chain().back();
  auto link = [&](int32_t Tile) {
    if (last < 0)
      File.SetStartTile(Tile);
    else
      SetFat(last, Tile);
    File.AppendChainTile(Tile);
    last = Tile;
  };
  int32_t head = FreeListHead();
  // A tile met twice while walking the free list means a cycle; without this set allocation would
  // link the same tile into the file repeatedly.
  std::unordered_set<int32_t> taken;
  while (Count > 0 && head >= 0) {
    CheckedLink(-1, head, "the free list");
    if (!taken.insert(head).second)
      LxRaiseDamaged(FFileName, "the free list runs in a cycle");
    int32_t next = GetFat(head);
    if (next >= 0)
      CheckedLink(head, next, "the free list");
    link(head);
    head = next;
    --Count;
  }
  // The head is stored even when the free list ran dry: then it is the negative end marker, so the
  // list reads as empty.
  SetHeaderInt(lchFreeHead, head);
  if (Count > 0) {
    const int64_t count0 = TileCount();
    const int64_t fatTiles = FMasterFile->ChainLength();
    auto fatTilesFor = [](int64_t Tiles) {
      return (lchHeaderSize + 4 * Tiles + kLxTileSize - 1) / kLxTileSize;
    };
    int64_t extra = 0;
    // The FAT may need tiles of its own for the new entries, and those tiles need entries too.
    // Example: 1790 tiles with one FAT tile and Count 3: 1793 entries need 8196 bytes (two tiles),
    // so extra becomes 1, and 1794 entries fit in two. Tile 1790 goes to the FAT, 1791 to 1793 to
    // the file.
    while (fatTilesFor(count0 + extra + Count) > fatTiles + extra)
      ++extra;
    const int64_t newCount = count0 + extra + Count;
    // The cap keeps the tile count, and the byte offsets computed from it, well inside int32
    // range.
    if (newCount > INT32_MAX / 2)
      throw ELxCompoundFileError(VlmFormat("Compound file \"%s\" cannot grow that large.", {FFileName}));
    SetHeaderInt(lchTileCount, static_cast<int32_t>(newCount));
    FMasterFile->SetSizeRaw(lchHeaderSize + newCount * 4);
    // New FAT tiles join the master chain and are zeroed before SetFat writes entries into them.
    // The old last master tile then links to the first new one, and the run ends with -1.
    if (extra > 0) {
      // The FAT's own new tiles: in the master chain first, then linked.
      int32_t masterLast = FMasterFile->Chain().back();
      for (int64_t i = 0; i < extra; ++i) {
        int32_t tile = static_cast<int32_t>(count0 + i);
        FMasterFile->AppendChainTile(tile);
        FMasterFile->AddZeroTile(fatTiles + i, tile);
      }
      SetFat(masterLast, static_cast<int32_t>(count0));
      for (int64_t i = 0; i < extra; ++i)
        SetFat(static_cast<int32_t>(count0 + i), i + 1 < extra ? static_cast<int32_t>(count0 + i + 1) : -1);
    }
    for (int64_t i = 0; i < Count; ++i)
      link(static_cast<int32_t>(count0 + extra + i));
  }
  // Ends the file's chain at its new last tile; it runs only after Count > 0 has returned early,
  // so last is set by then.
  SetFat(last, -1);
}

std::vector<int32_t> TLxCompoundFileImpl::FreeList() {
  std::vector<int32_t> tiles;
  const int32_t count = TileCount();
  // The walk is bounded by the tile count: a longer list must repeat a tile.
  for (int32_t t = FreeListHead(); t >= 0; t = GetFat(t)) {
    CheckedLink(tiles.empty() ? -1 : tiles.back(), t, "the free list");
    if (static_cast<int32_t>(tiles.size()) >= count)
      LxRaiseDamaged(FFileName, "the free list runs in a cycle");
    tiles.push_back(t);
  }
  return tiles;
}

// Pushes Tiles, in their order, onto the front of the free list, with the last one linked to the
// old head.
void TLxCompoundFileImpl::FreeChain(const std::vector<int32_t> &Tiles) {
  if (Tiles.empty())
    return;
  const int32_t oldHead = FreeListHead();
  for (size_t i = 0; i < Tiles.size(); ++i)
    SetFat(Tiles[i], i + 1 < Tiles.size() ? Tiles[i + 1] : oldHead);
  SetHeaderInt(lchFreeHead, Tiles[0]);
  int32_t count = TileCount();
  if (std::find(Tiles.begin(), Tiles.end(), count - 1) == Tiles.end())
    return;
  // Free tiles at the end of the container are given back: the free list is
  // rebuilt in its order without them, in one pass.
  std::vector<int32_t> list = FreeList();
  // The end marker found in the old last free tile is reused for the rebuilt list.
  const int32_t terminal = GetFat(list.back());
  std::unordered_set<int32_t> free(list.begin(), list.end());
  // Trims while the last tile is free, never below two tiles. Example: 10 tiles with free list 9,
  // 4, 8: count drops to 8, the list becomes 4 alone, and tiles 8 and 9 leave the container.
  while (count > 2 && free.count(count - 1))
    free.erase(--count);
  std::vector<int32_t> keep;
  for (int32_t t : list)
    if (t < count)
      keep.push_back(t);
  SetHeaderInt(lchTileCount, count);
  FMasterFile->SetSizeRaw(lchHeaderSize + int64_t{count} * 4);
  for (size_t i = 0; i < keep.size(); ++i)
    SetFat(keep[i], i + 1 < keep.size() ? keep[i + 1] : terminal);
  SetHeaderInt(lchFreeHead, keep.empty() ? kLxNoTile : keep[0]);
}

// Before the file is shortened, the bytes beyond the new length go to the journal and are synced,
// so a crash during the cut can restore them. Truncate also lengthens the file when the tile count
// grew.
void TLxCompoundFileImpl::SyncFileLength() {
  const int64_t length = int64_t{TileCount()} * kLxTileSize;
  int64_t current = 0;
  if (FHandle->Size(current) && length < current) {
    FJournal.ProtectCut(*FHandle, length);
    FJournal.Sync();
  }
  LxCompoundFileBeforeWrite();
  if (!FHandle->Truncate(length))
    throw ELxCompoundFileError(VlmFormat("Fatal compound file error: Cannot set the length of \"%s\": %s",
                                         {FFileName, PosixErrorMessage(PosixGetLastError())}));
}

// --- tiles on disk ---

void TLxCompoundFileImpl::ReadTiles(int32_t FirstTile, int32_t Count, uint8_t *Data) {
  // A negative count means an error; a short read is not one.
  const int64_t bytes = int64_t{Count} * kLxTileSize;
  int64_t n = FHandle->Read(int64_t{FirstTile} * kLxTileSize, Data, bytes);
  if (n < 0)
    throw ELxCompoundFileError(VlmFormat("Cannot read tile %d of compound file \"%s\": %s",
                                         {FirstTile, FFileName, PosixErrorMessage(PosixGetLastError())}));
  // Bytes of a tile beyond the end of the file read as zeros (the last tile
  // of a new container is shorter).
  if (n < bytes)
    std::memset(Data + n, 0, static_cast<size_t>(bytes - n));
}

void TLxCompoundFileImpl::ReadTile(int32_t TileNo, uint8_t *Data) {
  if (TileNo != 0) {
    ReadTiles(TileNo, 1, Data);
    return;
  }
  // Tile 0 skips the lock bytes and the reserved bytes after them.
  int64_t a = FHandle->Read(0, Data, lchLockBytes);
  int64_t b = a < 0 ? -1 : FHandle->Read(lchHeaderSize, Data + lchHeaderSize, kLxTileSize - lchHeaderSize);
  if (a < 0 || b < 0)
    throw ELxCompoundFileError(VlmFormat("Cannot read tile %d of compound file \"%s\": %s",
                                         {0, FFileName, PosixErrorMessage(PosixGetLastError())}));
  // Zero-fills what the two short reads left, the same way ReadTiles treats a short last tile.
  std::memset(Data + a, 0, static_cast<size_t>(lchLockBytes - a));
  std::memset(Data + lchHeaderSize + b, 0, static_cast<size_t>(kLxTileSize - lchHeaderSize - b));
}

void TLxCompoundFileImpl::WriteTile(int32_t TileNo, const uint8_t *Data, int32_t FileStartTile) {
  int64_t n;
  if (GFailTileWrites.load() > 0) {
    --GFailTileWrites;
    PosixSetLastError(oseGenFailure);
    n = -1;
  } else {
    // The old bytes of the tile are in the journal, durably, first.
    FJournal.Protect(*FHandle, TileNo);
    FJournal.Sync();
    LxCompoundFileBeforeWrite();
    n = FHandle->Write(int64_t{TileNo} * kLxTileSize, Data, kLxTileSize);
  }
  // A short write counts as a failure too; the message names the tile and its file's start tile.
  if (n != kLxTileSize)
    throw ELxCompoundFileError(
        VlmFormat("Fatal compound file error: Cannot commit page %d for file starting at page %d: %s",
                  {TileNo, FileStartTile, PosixErrorMessage(PosixGetLastError())}));
}

// --- virtual-file objects ---

TLxVirtualFile *TLxCompoundFileImpl::FindInstance(TLxVirtualDirectory *Dir, int32_t Index) {
  // A linear search that skips slots 0 and 1, which hold no directory entry, and empty slots left
  // by DiscardFile.
  for (int i = 2; i < FVirtualFiles.Count(); ++i) {
    TLxVirtualFile *f = FVirtualFiles[i];
    if (f && f->Directory() == Dir && f->DirIndex() == Index)
      return f;
  }
  return nullptr;
}

// Reuses a live object for the same entry, so every user of an entry shares one object and its
// cached tiles.
TLxFileRef TLxCompoundFileImpl::FileAt(TLxVirtualDirectory &Dir, int32_t Index) {
  if (TLxVirtualFile *f = FindInstance(&Dir, Index))
    return TLxFileRef(*this, f);
  TLxDirEntry e = Dir.ReadEntry(Index);
  std::unique_ptr<TLxVirtualFile> file;
  if (e.IsDirectory)
    file = std::make_unique<TLxVirtualDirectory>(*this, &Dir, Index, -1, -1);
  else
    file = std::make_unique<TLxVirtualFile>(*this, &Dir, Index, -1, -1);
  // Throws on a bad entry while unique_ptr still owns the object, so nothing is registered or
  // leaked.
  file->Size(); // validates the entry
  // Balanced in DiscardFile, which releases the directory once the child goes; a parent thus
  // outlives its children.
  Dir.AddRef(); // the child holds its directory
  TLxVirtualFile *raw = file.release();
  // Slots 0 and 1 are never empty, so a found free slot is always 2 or more; otherwise the
  // registry grows.
  int slot = FVirtualFiles.IndexOf(nullptr);
  if (slot >= 2)
    FVirtualFiles.SetItem(slot, raw);
  else
    FVirtualFiles.Add(raw);
  return TLxFileRef(*this, raw);
}

// Walks Dirs from the root. An empty reference means some part is missing or names a file;
// reassigning cur releases the previous directory, which the new child still holds.
TLxFileRef TLxCompoundFileImpl::ResolveDir(const std::vector<std::string> &Dirs) {
  TLxFileRef cur(*this, FRootDir);
  for (const auto &name : Dirs) {
    TLxVirtualDirectory *dir = cur.AsDirectory();
    int32_t index = dir->Lookup(name);
    if (index < 0 || !dir->ReadEntry(index).IsDirectory)
      return {};
    cur = FileAt(*dir, index);
  }
  return cur;
}

// The master file and the root stay registered whatever the count. A file with unwritten tiles
// stays for Flush to free. When the entry flush fails, the object also stays, and the error is
// swallowed, as this is noexcept.
void TLxCompoundFileImpl::ReleaseFile(TLxVirtualFile *File) noexcept {
  if (File->DropRef() > 0 || File == FMasterFile || File == FRootDir)
    return;
  if (File->HasDirtySlots())
    return; // freed by the next Flush
  try {
    File->Flush(); // only the entry can still differ
  } catch (...) {
    return;
  }
  DiscardFile(File);
}

// Releasing the parent may cascade up the tree, discarding each directory left with no reference
// and no unsaved tiles.
void TLxCompoundFileImpl::DiscardFile(TLxVirtualFile *File) {
  TLxVirtualDirectory *dir = File->Directory();
  int index = FVirtualFiles.IndexOf(File);
  if (index >= 2)
    FVirtualFiles.SetItem(index, nullptr);
  if (dir)
    ReleaseFile(dir);
}

// Objects held only for unsaved tiles have a count of 0 and do not count as open.
bool TLxCompoundFileImpl::HasOpenFiles() {
  for (int i = 2; i < FVirtualFiles.Count(); ++i)
    if (FVirtualFiles[i] && FVirtualFiles[i]->RefCount() > 0)
      return true;
  return false;
}

int64_t TLxCompoundFileImpl::CachedTileCount() {
  int64_t n = 0;
  // Counts the master file and the root as well.
  for (TLxVirtualFile *f : FVirtualFiles)
    if (f)
      n += static_cast<int64_t>(f->CachedTiles());
  return n;
}

// Without the write lock or exclusive mode nothing is written. Sync mode is restored to true on
// failure as well, so later flushes sync again.
void TLxCompoundFileImpl::CommitNow(bool Sync) {
  RaisePendingError();
  if (FPhysicalLockType != pltWrite && !FExclusive)
    return;
  FJournal.SetSync(Sync);
  try {
    Flush();
  } catch (...) {
    FJournal.SetSync(true);
    throw;
  }
  FJournal.SetSync(true);
}

// Writes every modified tile of the registry and ends the journal session.
void TLxCompoundFileImpl::Flush() {
  // The old bytes of every tile about to be written go to the journal in
  // one piece, synced once.
  std::vector<int32_t> dirty;
  for (TLxVirtualFile *f : FVirtualFiles)
    if (f)
      f->CollectDirtyTiles(dirty);
  if (!dirty.empty()) {
    for (int32_t tile : dirty)
      FJournal.Protect(*FHandle, tile);
    FJournal.Sync();
  }
  // Files first, then the directories their entries changed, the root and
  // last the master file; a pass that writes nothing ends the loop.
  for (int pass = 0; pass <= FVirtualFiles.Count(); ++pass) {
    bool wrote = false;
    for (int i = FVirtualFiles.Count() - 1; i >= 1; --i)
      if (TLxVirtualFile *f = FVirtualFiles[i])
        wrote = f->Flush() || wrote;
    if (!wrote)
      break;
  }
  // The master file goes last, since the passes above can change the header and FAT; it is flushed
  // again, at most four times, while its flush still reports writes.
  for (int i = 0; i < 4 && FMasterFile->Flush(); ++i) {
  }
  // The session ends here: the container is durable and the journal goes.
  FJournal.Commit(*FHandle);
  // Objects kept only for their unsaved changes go now.
  for (bool freed = true; freed;) {
    freed = false;
    for (int i = FVirtualFiles.Count() - 1; i >= 2; --i) {
      TLxVirtualFile *f = FVirtualFiles[i];
      if (f && f->RefCount() == 0 && !f->HasDirtySlots()) {
        DiscardFile(f);
        freed = true;
      }
    }
  }
}
