/*
 * Keeps a rollback journal beside a container. Protect copies a tile's bytes from the start of the
 * session into the journal before the container overwrites it, Sync makes those copies durable,
 * Commit ends the session by deleting the journal, and RollBack writes a dead writer's copies
 * back. An open FFile marks a session. FOldTiles, taken from the container's length when Begin
 * runs, bounds which tiles are protected, and FJournaled keeps each tile to one entry. The
 * optional write hook runs before every container or journal write made here.
 */
#include "engine/storage/lxCompoundJournal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxMemory.h"
#include "platform/PosixError.h"
#include "platform/PosixFile.h"

namespace {

constexpr int32_t kHeaderSize = 20;
// Entry layout: tile number, the tile's bytes, then a CRC over both.
constexpr int32_t kEntrySize = 4 + kLxTileSize + 4;

std::atomic<void (*)()> GWriteHook{nullptr};

// Rounds up: a length of kLxTileSize+1 gives 2 tiles, and 0 gives 0.
int32_t TilesOf(int64_t Length) { return static_cast<int32_t>((Length + kLxTileSize - 1) / kLxTileSize); }

} // namespace

// Atomic, so the hook can be set from any thread while writers call LxCompoundFileBeforeWrite.
void LxCompoundFileSetWriteHook(void (*Hook)()) { GWriteHook = Hook; }

void LxCompoundFileBeforeWrite() {
  if (void (*hook)() = GWriteHook.load())
    hook();
}

TLxCompoundJournal::TLxCompoundJournal(const std::string &ContainerName)
    : FFileName(ContainerName + kLxJournalSuffix) {}

TLxCompoundJournal::~TLxCompoundJournal() = default;

bool TLxCompoundJournal::Exists() const {
  TPosixDirEntry entry;
  return PosixStat(FFileName, entry);
}

// FSync and FNameUnsynced keep their values; Begin sets FNameUnsynced again for the next session.
void TLxCompoundJournal::Reset() {
  FFile.reset();
  FJournaled.clear();
  FOldLength = 0;
  FOldTiles = 0;
  FEnd = 0;
  FUnsynced = false;
}

[[noreturn]] static void RaiseJournal(const std::string &Name, const char *What) {
  throw ELxCompoundFileError(VlmFormat("Fatal compound file error: Cannot %s the journal \"%s\": %s",
                                       {std::string(What), Name, PosixErrorMessage(PosixGetLastError())}));
}

// Records the container's length in a header whose CRC covers bytes 0..15. If the header cannot be
// written (or synced), the partial journal is deleted so none is left behind. Without syncing, the
// header and name remain pending for the next Sync.
void TLxCompoundJournal::Begin(TPosixFile &Container) {
  int64_t length = 0;
  if (!Container.Size(length))
    RaiseJournal(FFileName, "start");
  auto file = TPosixFile::Open(FFileName, TPosixAccess::paReadWrite, true, true);
  if (!file)
    RaiseJournal(FFileName, "create");
  uint8_t header[kHeaderSize] = {};
  TLxMemory m(static_cast<void *>(header), sizeof header);
  m.WriteUInt32(0, kLxJournalMagic);
  m.WriteInt32(4, kLxJournalVersion);
  m.WriteInt64(8, length);
  m.WriteUInt32(16, LxCrc32(header, 16));
  LxCompoundFileBeforeWrite();
  // The journal's name must be durable before the first tile it protects
  // is overwritten: after a power loss a journal whose name was lost
  // would leave the container half written, and an old journal that came
  // back would be rolled back over committed tiles.
  // Without syncs (SetSync) both wait for the next Sync.
  if (file->Write(0, header, kHeaderSize) != kHeaderSize ||
      (FSync && (!file->Sync() || !PosixSyncDirectory(PosixParentDirectory(FFileName))))) {
    file.reset();
    (void)PosixDeleteFile(FFileName);
    RaiseJournal(FFileName, "write");
  }
  FFile = std::move(file);
  FOldLength = length;
  FOldTiles = TilesOf(length);
  FEnd = kHeaderSize;
  FUnsynced = !FSync;
  FNameUnsynced = !FSync;
}

void TLxCompoundJournal::Protect(TPosixFile &Container, int32_t TileNo) {
  if (!FFile)
    Begin(Container);
  // Tiles past the old length need no copy, since rollback cuts the file to that length. A second
  // copy of a tile would hold bytes that were already overwritten, so only the first is kept.
  if (TileNo < 0 || TileNo >= FOldTiles || FJournaled.count(TileNo) != 0)
    return;
  std::vector<uint8_t> entry(kEntrySize, 0);
  TLxMemory m(static_cast<void *>(entry.data()), entry.size());
  m.WriteInt32(0, TileNo);
  // A short read (the last, partial tile) leaves the rest of the zero-filled entry as 0.
  const int64_t n = Container.Read(int64_t{TileNo} * kLxTileSize, entry.data() + 4, kLxTileSize);
  if (n < 0)
    RaiseJournal(FFileName, "fill");
  m.WriteUInt32(4 + kLxTileSize, LxCrc32(entry.data(), 4 + kLxTileSize));
  LxCompoundFileBeforeWrite();
  if (FFile->Write(FEnd, entry.data(), kEntrySize) != kEntrySize)
    RaiseJournal(FFileName, "write");
  FEnd += kEntrySize;
  FJournaled.insert(TileNo);
  FUnsynced = true;
}

// Starts at the tile containing NewLength: a cut to 2.5 tiles protects tile 2 (its cut tail) and
// all later old tiles.
void TLxCompoundJournal::ProtectCut(TPosixFile &Container, int64_t NewLength) {
  if (!FFile)
    Begin(Container);
  for (int32_t t = static_cast<int32_t>(NewLength / kLxTileSize); t < FOldTiles; ++t)
    Protect(Container, t);
}

// Does nothing without a session, with nothing pending, or with syncing off.
void TLxCompoundJournal::Sync() {
  if (!FFile || !FUnsynced || !FSync)
    return;
  if (!FFile->Sync() || (FNameUnsynced && !PosixSyncDirectory(PosixParentDirectory(FFileName))))
    RaiseJournal(FFileName, "sync");
  FUnsynced = false;
  FNameUnsynced = false;
}

// The container is synced before the journal goes, so the committed tiles are durable before the
// copies that could undo them disappear. The handle is closed before the delete, and the session
// state is reset even when the delete fails.
void TLxCompoundJournal::Commit(TPosixFile &Container) {
  if (!FFile)
    return;
  if (FSync && !Container.Sync())
    throw ELxCompoundFileError(VlmFormat("Fatal compound file error: Cannot sync the compound file: %s",
                                         {PosixErrorMessage(PosixGetLastError())}));
  FFile.reset();
  // Deleting the journal is the commit: a failure leaves it, and the next
  // opener would take this session back, so it is an error.
  LxCompoundFileBeforeWrite();
  if (!PosixDeleteFile(FFileName)) {
    Reset();
    RaiseJournal(FFileName, "delete");
  }
  Reset();
  // The deletion is durable only with the directory: until then a power
  // loss may bring the journal back and take the session back with it.
  if (FSync && !PosixSyncDirectory(PosixParentDirectory(FFileName)))
    RaiseJournal(FFileName, "sync the directory of");
}

// A missing journal means nothing to undo. With a valid header, entries are written back in order
// until the first short or bad one, then the file is cut to the old length and synced. A bad
// header skips straight to deleting the journal.
void TLxCompoundJournal::RollBack(int Fd) {
  Reset();
  auto file = TPosixFile::Open(FFileName, TPosixAccess::paRead, false, false);
  if (!file) {
    if (PosixGetLastError() == oseFileNotFound)
      return;
    RaiseJournal(FFileName, "open");
  }
  uint8_t header[kHeaderSize] = {};
  // The lambda runs only after a full header was read.
  const bool headerOk = file->Read(0, header, kHeaderSize) == kHeaderSize && [&] {
    TLxMemory m(static_cast<const void *>(header), sizeof header);
    return m.ReadUInt32(0) == kLxJournalMagic && m.ReadInt32(4) == kLxJournalVersion &&
           m.ReadUInt32(16) == LxCrc32(header, 16) && m.ReadInt64(8) >= 0;
  }();
  if (headerOk) {
    const int64_t oldLength = TLxMemory(static_cast<const void *>(header), sizeof header).ReadInt64(8);
    const int32_t oldTiles = TilesOf(oldLength);
    std::vector<uint8_t> entry(kEntrySize);
    for (int64_t pos = kHeaderSize;; pos += kEntrySize) {
      if (file->Read(pos, entry.data(), kEntrySize) != kEntrySize)
        break;
      TLxMemory m(static_cast<const void *>(entry.data()), entry.size());
      const int32_t tile = m.ReadInt32(0);
      if (m.ReadUInt32(4 + kLxTileSize) != LxCrc32(entry.data(), 4 + kLxTileSize) || tile < 0 ||
          tile >= oldTiles)
        break;
      LxCompoundFileBeforeWrite();
      if (PosixWriteAt(Fd, int64_t{tile} * kLxTileSize, entry.data() + 4, kLxTileSize) != kLxTileSize)
        throw ELxCompoundFileError(
            VlmFormat("Fatal compound file error: Cannot restore tile %d from \"%s\": %s",
                      {tile, FFileName, PosixErrorMessage(PosixGetLastError())}));
    }
    if (!PosixTruncateFd(Fd, oldLength) || !PosixSyncFd(Fd)) {
      throw ELxCompoundFileError(
          VlmFormat("Fatal compound file error: Cannot restore the length from \"%s\": %s",
                    {FFileName, PosixErrorMessage(PosixGetLastError())}));
    }
  }
  file.reset();
  if (!PosixDeleteFile(FFileName) || !PosixSyncDirectory(PosixParentDirectory(FFileName)))
    RaiseJournal(FFileName, "delete");
}
