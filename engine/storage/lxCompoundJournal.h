// lxCompoundJournal: the rollback journal of a single-file container. A
// container writes its tiles in place; a process that dies in the middle of
// a write session (from taking the physical write lock to the flush that
// ends it) would leave some tiles new and some old, and the FAT, the
// directories and the files contradicting one another. Before a tile that
// the container file held at the start of the session is overwritten (or
// cut off), its old bytes go to the journal, which is made durable first
// (its name too: the directory is synced after the journal is made); the
// flush that ends the session makes the container durable, deletes the
// journal and syncs the directory, which makes the deletion, the commit
// point, durable. The next process that takes a physical lock on the container
// and finds the journal (its writer is dead: a live writer holds the write
// lock while its journal exists) writes the old tiles back and cuts the file
// to its old length: the container is as the last finished session left it.
//
// Bytes it owns: the journal file, the container's path followed by
// ".vlmj" ("Tobrask.vlmd.vlmj"), beside the container; it exists only
// during a write session or after a crash. All integers little-endian.
//   0   4  magic 0x4A4D4C56 (bytes 56 4C 4D 4A)
//   4   4  version 1
//   8   8  length of the container file at the start of the session
//   16  4  CRC-32 (lxMemory.h) of bytes 0..15
//   20  ..  entries, appended, each 8200 bytes:
//       0     4  tile number (below the old length's tile count)
//       4  8192  the tile's bytes at the start of the session (bytes beyond
//                the old length read as 0)
//       8196  4  CRC-32 of bytes 0..8195 of the entry
// A journal whose header is short or wrong never protected a write (the
// header is durable before the first entry): it is deleted. The entries are
// read up to the first short or wrong one (the one being written when its
// writer died; its tile was not touched yet). Engine versions that do not
// know the journal never open it.
//
// Thread-safety: used by its container under the container's critical
// section only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

class TPosixFile;

constexpr uint32_t kLxJournalMagic = 0x4A4D4C56u;
constexpr int32_t kLxJournalVersion = 1;
inline constexpr const char *kLxJournalSuffix = ".vlmj";

class TLxCompoundJournal {
public:
  explicit TLxCompoundJournal(const std::string &ContainerName);
  ~TLxCompoundJournal();
  TLxCompoundJournal(const TLxCompoundJournal &) = delete;
  TLxCompoundJournal &operator=(const TLxCompoundJournal &) = delete;

  const std::string &FileName() const { return FFileName; }
  // Whether a write session of this process has a journal open.
  bool Active() const { return FFile != nullptr; }
  // Whether the journal file exists (a crashed writer's, when this process
  // has none open).
  bool Exists() const;

  // Before tile TileNo of Container is overwritten: the first call of a
  // session creates the journal with the container's length; a tile the
  // container held at that time and that is not in the journal yet is
  // appended. Raises ELxCompoundFileError when the journal cannot be
  // written (the tile must then not be written).
  void Protect(TPosixFile &Container, int32_t TileNo);
  // Before the container is cut to NewLength: every old tile at or beyond
  // it is protected.
  void ProtectCut(TPosixFile &Container, int64_t NewLength);
  // Makes the appended entries durable (before the tiles they protect are
  // written), and the journal's name when it is not yet. Raises when the
  // journal cannot be synced.
  void Sync();
  // Whether the journal syncs (the default): without, the same writes
  // happen in the same order but nothing is synced (neither the journal,
  // its name, the container, nor the deletion), which keeps the container
  // whole across the death of the process, not across a power loss. What
  // was left unsynced is synced by the next Sync that syncs.
  void SetSync(bool Value) { FSync = Value; }
  // Ends the session: Container is made durable, then the journal is
  // deleted. Raises when either fails (the journal then stays).
  void Commit(TPosixFile &Container);
  // Writes a crashed writer's tiles back into the container open on
  // descriptor Fd (writable, whatever access its handle grants), cuts it to
  // its old length, makes it durable and deletes the journal. The caller
  // holds the container exclusively (the physical write lock, or an
  // exclusive open). Raises ELxCompoundFileError when the container cannot
  // be written.
  void RollBack(int Fd);

private:
  void Begin(TPosixFile &Container);
  void Reset();

  std::string FFileName;
  std::unique_ptr<TPosixFile> FFile;
  int64_t FOldLength = 0;
  int32_t FOldTiles = 0;
  int64_t FEnd = 0;
  bool FUnsynced = false;
  bool FNameUnsynced = false; // the journal's name is not durable yet
  bool FSync = true;
  std::unordered_set<int32_t> FJournaled;
};

// Called before every write to a container file or its journal when set:
// the kill tests stop a writer at each write in turn. Process-wide.
void LxCompoundFileSetWriteHook(void (*Hook)());
void LxCompoundFileBeforeWrite();
