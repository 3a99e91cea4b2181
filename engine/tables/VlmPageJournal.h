// VlmPageJournal: the page journal of one stored table, the before-images
// that put the table's files back as they were when the running change
// (a transaction, or one statement outside a transaction) began.
//
// Before a flush first overwrites a range of the data, memo, blob or index
// file, the range's old bytes are appended here, and once per file its old
// length; a file's bytes past its old length need nothing (the file is cut
// back). In the full sync mode the journal is synced before the flush
// overwrites what it protects, and its folder after it was created and
// after it was deleted. The change is over (committed, or rolled back by
// its redo log) once the journal is deleted; a journal found afterwards
// belongs to a writer that died: every range gets its first saved bytes
// back and every file its first saved length (Restore).
//
// File: the redo log's path with ".vlmj" in place of its extension, on
// the redo log's file system. Little-endian:
//   header   8 bytes "VlmPgJn1", uint32 version (1), uint32 0
//   entry    uint32 0x454A5056 ("VPJE"), uint8 kind (1 old length, 2 old
//            bytes), uint8 0, uint16 name length N, int64 position (kind
//            1: the file's old length), int32 byte count C (kind 1: 0),
//            N bytes of the file's name on the data file system, C old
//            bytes, uint32 FNV-1a checksum of the entry's bytes before it
// An entry that is cut short or fails its checksum ends the journal (a
// torn tail: what it would protect was never overwritten).
//
// Thread-safety: used on its table's session thread (BeforeFlush runs
// inside that thread's flushes).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/VlmPageMan.h"

class TLxFileSystem;

// Syncs the folder DirPath ("" for the file system's own) of Fs through
// TLxFileSystem::SyncDirectory. False on failure.
bool VlmSyncFolder(TLxFileSystem &Fs, const std::string &DirPath);

class TVlmPageJournal : public TVlmFlushWatcher {
public:
  TVlmPageJournal() = default;
  // Closes the journal file and leaves it (a table freed in the middle of
  // a change leaves what puts its files back).
  ~TVlmPageJournal() override;
  TVlmPageJournal(const TVlmPageJournal &) = delete;
  TVlmPageJournal &operator=(const TVlmPageJournal &) = delete;

  static std::string JournalName(const std::string &LogPath);

  // Where the journal lives and whether it is synced (full sync mode).
  void Setup(TLxFileSystem *Fs, const std::string &Path, bool Sync) {
    FFs = Fs;
    FPath = Path;
    FSync = Sync;
  }
  // Whether the running change has a journal file.
  bool Open() const { return FHandle >= 0; }
  // The files the running change has flushed to (to be synced at its end).
  const std::set<std::string> &Touched() const { return FTouched; }

  void BeforeFlush(TLxFileSystem &FileSystem, int32_t Handle, const std::string &Name, int64_t OldSize,
                   int64_t NewSize, const std::vector<TVlmFlushRange> &Ranges) override;

  // Ends the change: the journal is closed and deleted (its folder synced
  // in the full mode). False when it cannot be deleted.
  [[nodiscard]] bool Finish();

  // The restore of a dead writer's journal Path on Fs: PutBytes(name, pos,
  // bytes) for the first saved bytes of every range, then SetLength(name,
  // length) for the first saved length of every file. False when there is
  // no journal; raises when it cannot be read or applied.
  using TPutBytes = std::function<void(const std::string &, int64_t, const std::vector<uint8_t> &)>;
  using TSetLength = std::function<void(const std::string &, int64_t)>;
  static bool Restore(TLxFileSystem &Fs, const std::string &Path, const TPutBytes &PutBytes,
                      const TSetLength &SetLength);
  // Deletes the journal Path (after a restore, or for a committed
  // transaction); false when it stays.
  static bool Drop(TLxFileSystem &Fs, const std::string &Path, bool Sync);

private:
  void Create();
  void Append(const std::vector<uint8_t> &Entry);

  TLxFileSystem *FFs = nullptr;
  std::string FPath;
  bool FSync = true;
  int32_t FHandle = -1;
  int64_t FEnd = 0;
  std::set<std::pair<std::string, int64_t>> FSaved; // (file, position) of saved ranges
  std::set<std::string> FSized;                     // files whose length was saved
  std::set<std::string> FTouched;                   // files flushed to
};
