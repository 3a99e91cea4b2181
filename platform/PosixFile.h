// PosixFile: open files with emulated sharing modes and per-handle
// byte-range locks, directory operations and directory listing over POSIX.
//
// Sharing modes. POSIX has none; an open takes an OFD lock on the reserved
// byte kShareModeLockOffset (PosixLock.h): a write lock for an exclusive
// open, a read lock for a shared one. An open that conflicts fails with
// sharing violation 32. Because OFD locks belong to the open file
// description, two opens in one process exclude each other like two
// processes, and the share lock dies with the handle or the process.
//
// Range locks. LockRange places an exclusive OFD lock that fails at once.
// A handle keeps the list of ranges it holds: a range overlapping one of its
// own is refused before the kernel is asked (the kernel would silently merge
// or convert it), and only exact held ranges are unlocked. Ranges must lie
// below kShareModeLockOffset.
//
// The descriptor is opened for reading and writing whenever the process may
// write the file, whatever the access asked for (the access is enforced
// here), because exclusive OFD locks need a writable descriptor. A file the
// process may not write is opened read-only; its exclusive opens and range
// locks are then read locks, which exclude writers but not other readers.
//
// Every change to a file or directory is shown to the change observer
// (PosixChangeObserver.h) first, which may refuse it.
//
// Errors go to the calling thread's last error (PosixError.h).
//
// Thread-safety: a TPosixFile may be used from several threads; reads and
// writes are positioned (pread/pwrite) and the held-range list is guarded by
// its own mutex. The free functions keep no state.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

enum class TPosixAccess { paRead, paWrite, paReadWrite };

class TPosixFile {
public:
  ~TPosixFile();
  TPosixFile(const TPosixFile &) = delete;
  TPosixFile &operator=(const TPosixFile &) = delete;

  // Opens Path with Access, exclusively or shared. With Create the file is
  // made when missing and, once the share lock is held, truncated to 0 bytes
  // (a file held by someone else is never cut). Null on failure with the
  // last error set: 2 file not found, 3 path not found, 5 access denied
  // (also for a directory), 32 sharing violation, ...
  [[nodiscard]] static std::unique_ptr<TPosixFile> Open(const std::string &Path, TPosixAccess Access,
                                                        bool Exclusive, bool Create);

  // Reads up to Count bytes at Pos; fewer only at the end of the file.
  // -1 on failure (last error set); a failure after some bytes returns them.
  [[nodiscard]] int64_t Read(int64_t Pos, void *Data, int64_t Count);
  // Writes Count bytes at Pos; fewer (or -1 when none) on failure, with the
  // last error set (112 disk full, 5 handle without write access, ...).
  [[nodiscard]] int64_t Write(int64_t Pos, const void *Data, int64_t Count);
  // The file's size; false on failure (last error set).
  [[nodiscard]] bool Size(int64_t &Out);
  // Cuts or extends the file to NewSize; false on failure.
  [[nodiscard]] bool Truncate(int64_t NewSize);
  // Makes the written bytes and the length durable (fdatasync); false on
  // failure.
  [[nodiscard]] bool Sync();

  // Locks [Start, End) exclusively: 1 locked; 0 refused (33, held by another
  // handle or overlapping one of this handle's ranges); -1 bad range (87) or
  // another failure.
  [[nodiscard]] int LockRange(int64_t Start, int64_t End);
  // Unlocks exactly a range this handle holds; false (158) for any other.
  bool UnlockRange(int64_t Start, int64_t End);
  // Whether this handle holds a range overlapping [Start, End).
  bool HoldsOverlap(int64_t Start, int64_t End);
  // Whether the file of this handle is still the one at Path: same device
  // and inode, and not unlinked since it was opened. False on any failure.
  bool IsAtPath(const std::string &Path);

  int Fd() const { return FFd; }
  TPosixAccess Access() const { return FAccess; }
  bool Exclusive() const { return FExclusive; }

private:
  TPosixFile(int AFd, TPosixAccess AAccess, bool AExclusive, bool ACanWriteLock)
      : FFd(AFd), FAccess(AAccess), FExclusive(AExclusive), FCanWriteLock(ACanWriteLock) {}
  bool OverlapsHeldLocked(int64_t Start, int64_t End) const;

  const int FFd;
  const TPosixAccess FAccess;
  const bool FExclusive;
  const bool FCanWriteLock; // the descriptor is writable: exclusive locks are write locks
  std::mutex FMutex;        // guards FHeld
  std::vector<std::pair<int64_t, int64_t>> FHeld;
};

// Transfers and syncs through a descriptor of TPosixFile::Fd, whatever
// access its handle grants (a recovery writes through the descriptor of a
// handle opened for reading). As Write, Truncate and Sync.
[[nodiscard]] int64_t PosixWriteAt(int Fd, int64_t Pos, const void *Data, int64_t Count);
[[nodiscard]] bool PosixTruncateFd(int Fd, int64_t NewSize);
[[nodiscard]] bool PosixSyncFd(int Fd);

// The directory part of Path: "." without one, "/" for a name in the root.
std::string PosixParentDirectory(const std::string &Path);

// Makes the names in directory Path durable (files created, deleted or
// renamed in it survive a crash of the machine): fsync of the directory.
// False on failure with the last error set.
[[nodiscard]] bool PosixSyncDirectory(const std::string &Path);

// Creates an empty file at Path only when nothing exists there yet
// (O_CREAT|O_EXCL); false with 183 (already exists) or another last error.
[[nodiscard]] bool PosixCreateNewFile(const std::string &Path);

// Directory operations; false on failure with the last error set.
[[nodiscard]] bool PosixCreateDir(const std::string &Path);
[[nodiscard]] bool PosixRemoveDir(const std::string &Path);
[[nodiscard]] bool PosixDeleteFile(const std::string &Path);
// Renames OldPath to NewPath; never replaces an existing NewPath (183).
[[nodiscard]] bool PosixRenameFile(const std::string &OldPath, const std::string &NewPath);

// One entry of a directory.
struct TPosixDirEntry {
  std::string Name;
  bool IsDirectory = false;
  bool ReadOnly = false;
  int64_t Size = 0;
  std::time_t ModifyTime = 0;
};

// Facts about Path (symbolic links followed); false when it does not exist.
[[nodiscard]] bool PosixStat(const std::string &Path, TPosixDirEntry &Out);

// Reads the entries of one directory, "." and ".." left out.
class TPosixDirReader {
public:
  ~TPosixDirReader();
  TPosixDirReader(const TPosixDirReader &) = delete;
  TPosixDirReader &operator=(const TPosixDirReader &) = delete;
  // Null when the directory cannot be opened (last error set).
  [[nodiscard]] static std::unique_ptr<TPosixDirReader> Open(const std::string &Path);
  // The next entry; false at the end. Entries that vanish while the
  // directory is read, and dangling links, are skipped.
  [[nodiscard]] bool Next(TPosixDirEntry &Out);

private:
  explicit TPosixDirReader(void *ADir) : FDir(ADir) {}
  void *FDir; // DIR*
};

// Whether Name matches Pattern: "*" any run of characters, "?" exactly one,
// everything else itself (case-sensitive, as the file system is); "*.*" is
// the same as "*".
bool PosixMatchesPattern(const std::string &Name, const std::string &Pattern);
// Whether Pattern contains a wildcard.
bool PosixHasWildcards(const std::string &Pattern);

// Time in the DOS packed date-time form (local time): date in the high 16
// bits (year - 1980, month, day), time in the low 16 (hour, minute, second/2).
// Times before 1980 give 1980-01-01 00:00.
uint32_t PosixDosDateTime(std::time_t Time);
