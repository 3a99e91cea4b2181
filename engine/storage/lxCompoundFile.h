// lxCompoundFile: the single-file container. One operating-system file
// (".vlmd") holds a tree of directories and virtual files stored in tiles of
// 8192 bytes chained through a file allocation table (FAT).
// TLxCompoundFileIntf is the TLxFileSystem the engine sees; behind it one
// TLxCompoundFileImpl per open container file (lxCompoundFileImpl.h) is
// shared by every facade of the process that opens the same file.
//
// Bytes it owns: the whole container file. All integers little-endian;
// tile n is the 8192 bytes at offset n * 8192.
//
// Tile 0, header (bytes 0..1023):
//   0    4  magic 0x39E47581 (bytes 81 75 E4 39)
//   4    4  version, 1; larger versions are refused
//   8    4  tile size 8192 (written, never consulted)
//   12   4  tile count; tiles run from 0 to count - 1
//   16   4  root directory size in bytes (a multiple of 109)
//   20   4  free list head; negative (0x80000000) when empty
//   24   4  change counter; +1 whenever a process takes the write lock
//   28 740  reserved, zero
//   768 10  lock bytes: never data; byte-range locks between processes
//   778 246 reserved, zero
// From byte 1024 the FAT: one signed 32-bit entry per tile, entry n at byte
// 1024 + 4n of the master file (the virtual file starting at tile 0, size
// 1024 + 4 * tile count, continued in further tiles chained from tile 0).
// An entry holds the next tile of its chain; -1 (any negative) ends it.
//
// Tile 1 starts the root directory. A directory is a virtual file of
// 109-byte entries (packed), entry i at byte 109 * i:
//   0   80  name, 8-bit Windows-1252, zero-terminated, at most 79 chars;
//           first byte 0 = free entry
//   80   1  flags, bit 0 = directory
//   81   8  size, signed 64-bit
//   89   8  created, double, days since 1899-12-30 (local time)
//   97   8  modified, same encoding
//   105  4  start tile; negative when the file has no tiles (-1 new empty
//           entry, 0x80000000 deleted entry)
//
// Crash safety: tiles are written in place, each old tile first copied to
// the container's journal (lxCompoundJournal.h, "NAME.vlmj" beside it);
// the next process that locks a container whose writer died writes the
// old tiles back.
//
// Paths inside the container use "\" or "/" as delimiter; a name without a
// directory part lies in the root; the root is "" or "\".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/lxFileSystem.h"

class TLxCompoundFileImpl;
class TLxVirtualFile;

constexpr int32_t kLxTileSize = 8192;
constexpr uint32_t kLxCompoundMagic = 0x39E47581u;
constexpr int32_t kLxCompoundVersion = 1;
constexpr int32_t kLxNoTile = INT32_MIN; // 0x80000000: no tile, deleted entry
constexpr int32_t kLxDirEntrySize = 109;
constexpr int32_t kLxMaxNameLength = 79;
constexpr int32_t kLxFirstHandle = 32;

// Detail codes of ELxCompoundFileError.
enum : int16_t {
  lceFatal = 0,   // commit failures and other fatal conditions
  lceDamaged = 1, // the container's bytes contradict each other
  lceInUse = 2,   // the operation needs the container to itself
};

// Reports one defect found by PerformCheck: the owner path and the message.
using TLxCompoundFileDefectEvent = std::function<void(const std::string &FilePath, const std::string &Msg)>;

// The container as a file system.
//
// Failures of the TLxFileSystem operations return -1, 0 or false with the
// reason in GetLastError: 2 file not found, 3 path not found, 5 access
// denied (a directory where a file is wanted), 6 invalid handle, 32 sharing
// violation (lock refused or file in use), 87 invalid name (not mappable to
// Windows-1252), 183 already exists, 1000 no locking support. They raise
// EInOutError when the container is not open ("Compound file \"%s\" not
// open.") or, for writing operations, read-only ("Compound file \"%s\" not
// open for writing."), and ELxCompoundFileError when the container is found
// damaged (Code lceDamaged), a tile cannot be written (lceFatal), or the
// background thread reported an error since the last call.
//
// Thread-safety: a facade may be used from several threads; every call runs
// inside its container's critical section, which a granted BeginRead /
// BeginWrite / LockFile keeps entered by the calling thread until the
// matching end call.
// Time stamps of directory entries come from the clock, or, while set,
// from a fixed time (days since 1899-12-30): builders of reproducible
// containers set it for the whole build. Process-wide; thread-safe.
void LxSetClockOverride(double Days);
void LxClearClockOverride();

class TLxCompoundFileIntf : public TLxFileSystem {
public:
  TLxCompoundFileIntf();
  explicit TLxCompoundFileIntf(const std::string &AFileName);
  // Closes the facade when open; errors are swallowed (call Close first to
  // see them).
  ~TLxCompoundFileIntf() override;

  // --- TLxFileSystem slots ---
  int32_t GetPageSize() override;
  void SetPageSize(int32_t Value) override { FPageSize = Value; }
  void SetLastError(int32_t Code) override { FLastError = Code; }
  // Opens or joins the container FileName. Raises EInOutError "Cannot open
  // file %s." / "Cannot lock file %s." / "File %s is not a valid ostrand
  // Compound file." / "Do not support ostrand Compound file version %d (%s)."
  // or ELxCompoundFileError (damaged header).
  void Open() override;
  // Closes every handle of this facade and leaves the container. The last
  // facade flushes, unlocks and closes the file in every case, then raises
  // the first error met (a background-thread error included).
  void Close() override;
  bool SupportsExclusiveFiles() override { return false; }
  // The last error, reset to 0 by the call.
  int32_t GetLastError() override;
  [[nodiscard]] int32_t CreateFile(const std::string &FilePath) override;
  [[nodiscard]] int32_t OpenFile(const std::string &FilePath, int32_t Mode) override;
  [[nodiscard]] int32_t FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) override;
  [[nodiscard]] int32_t FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) override;
  int64_t GetFileSize(int32_t Handle) override;
  void SetFileSize(int32_t Handle, int64_t Size) override;
  bool EndOfFile(int32_t Handle, int64_t Pos) override;
  void CloseFile(int32_t Handle) override;
  // The range is ignored: a container write or read lock for this facade.
  // 1 granted, 0 refused (LastError 32), -1 bad handle.
  [[nodiscard]] int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  bool UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  [[nodiscard]] bool CreateDir(const std::string &DirPath) override;
  [[nodiscard]] bool RemoveDir(const std::string &DirPath) override;
  // Name patterns: "*" any run, "?" one character, ASCII letters without
  // case; "*.*" is "*". "" or "\" with lfaDirectory finds the root itself.
  [[nodiscard]] bool FindFirstFile(const std::string &Path, uint32_t Attr,
                                   TLxFindFileRec &FindFileRec) override;
  [[nodiscard]] bool FindNextFile(TLxFindFileRec &FindFileRec) override;
  void FindFileClose(TLxFindFileRec &) override {}
  [[nodiscard]] bool DeleteFile(const std::string &FileName) override;
  int32_t Clear() override { return 0; }
  // Within one directory only; refused (183) when NewName exists.
  [[nodiscard]] bool RenameFile(const std::string &OldName, const std::string &NewName) override;
  std::string ExpandFileName(const std::string &FileName) override;

  // --- container operations ---
  const std::string &FileName() const { return FFileName; }
  // Raises EInOutError "Compound file is already open." while open.
  void SetFileName(const std::string &Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool SharedAccess() const { return FSharedAccess; }
  void SetSharedAccess(bool Value);
  bool IsOpen() const { return FCompoundFileImpl != nullptr; }
  // The open-mode word matching ReadOnly / Exclusive.
  int32_t FileMode() const;

  // Creates a new empty container at FileName, replacing any file there
  // (2 tiles, 8301 bytes); the facade stays closed. Raises EInOutError
  // "Cannot create file %s.".
  void NewFile();
  // Whether FileName starts with the container magic; also true when it
  // exists but cannot be opened; false when it does not exist.
  static bool IsCompoundFile(const std::string &FileName);

  // Logical container locks of this facade; the begin calls answer whether
  // the lock was granted (LastError 32 or 1000 otherwise).
  [[nodiscard]] bool BeginRead();
  [[nodiscard]] bool BeginWrite();
  void EndRead();
  void EndWrite();
  // Writes every modified tile of the container now (through its journal)
  // and makes the file durable, instead of leaving it to the background
  // thread: what was written through any facade before the call survives a
  // crash of the process or the machine. Raises ELxCompoundFileError when
  // the tiles cannot be written (they stay modified; the journal takes the
  // session back if the process ends). Without Sync (a session in the
  // normal sync mode) the same writes happen in the same order with no
  // syncs: what was written survives a crash of the process, not of the
  // machine.
  void Commit(bool Sync = true);
  // Whether any virtual file other than the master file and the root
  // directory is instantiated.
  bool HasOpenFiles();

  // Rewrites the container compactly. Needs an open, writable container
  // with no open virtual files, no other facade in this process and no other
  // process on it, and no defects; holds the file exclusively throughout and
  // leaves the original as NAME.bak.EXT. Raises ELxCompoundFileError
  // otherwise or on failure, after restoring the original under its name.
  void Compress();
  // Consistency check of the closed container FileName: the number of
  // defects, each also reported to OnDefect when given. Raises EInOutError
  // "Compound file %s must not be open in order to perform check." when this
  // facade is open.
  int32_t PerformCheck(const TLxCompoundFileDefectEvent &OnDefect = {});

  // Writes the bytes of virtual file FilePath to the operating-system file
  // Target. Raises EInOutError "File %s not found." / "Cannot create file
  // %s." / "Sharing violation in export".
  void ExportFile(const std::string &FilePath, const std::string &Target);
  // Exports every file of Mask's directory matching its name part into
  // DirName (an OS directory). Recurse has no effect. Raises EInOutError
  // "Directory \"%s\" not found." for a missing directory.
  void ExportFiles(const std::string &Mask, const std::string &DirName, bool Recurse = false);

  // Diagnostics (read under a read lock). Raise ELxCompoundFileError when a
  // tile number is outside the container.
  int32_t GetFirstPageNo(const std::string &FilePath); // -1 when missing
  int32_t GetSuccessorPage(int32_t PageNo);            // the FAT entry
  int32_t GetFreeListPage();                           // free list head
  // Tile PageNo straight from disk into Data (8192 bytes).
  void GetPageData(int32_t PageNo, void *Data);
  int32_t FreePagesCount();
  int32_t PageCount();
  // The tile chain of FilePath, or of the free list when FilePath is empty.
  std::vector<int32_t> GetChain(const std::string &FilePath);

  // Tiles cached in memory by all virtual files of the container.
  int64_t CachedTileCount();

  int32_t ClientHdl() const { return FClientHdl; }

private:
  class TLockScope;
  friend class TLockScope;
  void CheckOpen(bool ForWriting) const;
  TLxVirtualFile *FileOfHandle(int32_t Handle);
  int32_t AddHandle(TLxVirtualFile *File);
  void ReleaseHandles();
  void LeaveImpl();

  std::shared_ptr<TLxCompoundFileImpl> FCompoundFileImpl;
  int32_t FClientHdl = 0;
  bool FReadOnly = false;
  bool FExclusive = false;
  std::vector<TLxVirtualFile *> FFileHandles; // handle h is index h - 32
  // Set by calls from any thread (a catalog's unlock thread flushes tables
  // through the facade its session uses), some of them before the
  // container's critical section is entered: atomic.
  std::atomic<int32_t> FLastError{0};
  int32_t FPageSize = kLxTileSize;
  std::string FFileName;
  bool FSharedAccess = true;
};
