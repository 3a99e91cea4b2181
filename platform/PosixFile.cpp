/*
 * Wraps POSIX files, directories and names for the engine's file systems. Every operation that
 * changes the disk asks PosixAllowChange first and calls PosixChangeDone only after it succeeds.
 * Every failure leaves the calling thread's last error in the numbering of PosixError. TPosixFile
 * holds one descriptor and a one-byte lock at kShareModeLockOffset, taken at open; a conflict on
 * that lock is reported as a sharing violation. Byte-range locks below that offset are recorded in
 * FHeld under FMutex. System calls interrupted by a signal (EINTR) are repeated rather than
 * failed.
 */
#include "platform/PosixFile.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PosixChangeObserver.h"
#include "platform/PosixError.h"
#include "platform/PosixLock.h"

namespace {

// Repeats open while a signal interrupts it; 0666 is the mode of a newly created file before the
// process umask is applied.
int OpenRetrying(const std::string &Path, int Flags) {
  int fd;
  do {
    fd = ::open(Path.c_str(), Flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The errno values for which Open retries a read request with O_RDONLY after O_RDWR was refused.
bool IsWriteRefusal(int Errno) {
  return Errno == EACCES || Errno == EPERM || Errno == EROFS || Errno == ETXTBSY || Errno == EISDIR;
}

// ENOENT names a missing file when its directory exists, else a missing path.
void SetNotFoundError(const std::string &Path, bool Create) {
  // errno is saved first because the stat below may overwrite it.
  int saved = errno;
  std::string dir = PosixParentDirectory(Path);
  struct stat st {};
  bool dirExists = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  PosixSetLastErrorFromErrno(saved);
  // With Create, ENOENT is always reported as path-not-found. Without it, path-not-found is
  // reported only when the parent is not an existing directory: open of a/b/c gives 2 when a/b
  // exists and 3 when it does not. PosixSetLastError also drops the OS text kept just above.
  if (Create || !dirExists)
    PosixSetLastError(osePathNotFound);
}

// ReadOnly comes from the owner's write bit alone, and a directory's size is reported as 0.
void FillEntry(const std::string &Name, const struct stat &St, TPosixDirEntry &Out) {
  Out.Name = Name;
  Out.IsDirectory = S_ISDIR(St.st_mode);
  Out.ReadOnly = (St.st_mode & S_IWUSR) == 0;
  Out.Size = Out.IsDirectory ? 0 : static_cast<int64_t>(St.st_size);
  Out.ModifyTime = St.st_mtime;
}

} // namespace

// Returns everything before the last slash: "a/b/c" gives "a/b", "name" gives "." and "/x" gives
// "/". A trailing slash is not stripped, so "a/b/" gives "a/b".
std::string PosixParentDirectory(const std::string &Path) {
  auto slash = Path.find_last_of('/');
  if (slash == std::string::npos)
    return std::string(".");
  if (slash == 0)
    return std::string("/");
  return Path.substr(0, slash);
}

// --- TPosixFile ---

std::unique_ptr<TPosixFile> TPosixFile::Open(const std::string &Path, TPosixAccess Access, bool Exclusive,
                                             bool Create) {
  TPosixChange change{TPosixChangeKind::pckOpen};
  change.Path = &Path;
  change.Create = Create;
  // Only a creating open is asked for permission, since an open without Create changes nothing;
  // Done is still sent for every successful open.
  if (Create && !PosixAllowChange(change))
    return nullptr;
  int base = O_CLOEXEC | (Create ? O_CREAT : 0);
  bool writable = true;
  // Read-write is tried first for every access. Only a read request whose read-write open is
  // refused retries read-only, and writable records which kind of descriptor resulted.
  int fd = OpenRetrying(Path, base | O_RDWR);
  if (fd < 0 && Access == TPosixAccess::paRead && IsWriteRefusal(errno)) {
    writable = false;
    fd = OpenRetrying(Path, base | O_RDONLY);
  }
  if (fd < 0) {
    if (errno == ENOENT)
      SetNotFoundError(Path, Create);
    else
      PosixSetLastErrorFromErrno(errno);
    return nullptr;
  }
  struct stat st {};
  // The read-only fallback can open a directory, so one is rejected here as EISDIR (5). When fstat
  // itself fails, st stays zeroed and fstat's errno is used.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    PosixSetLastErrorFromErrno(err);
    return nullptr;
  }
  // An exclusive open on a read-only descriptor takes the share-mode lock as shared.
  bool exclusiveLock = Exclusive && writable;
  switch (PosixTryLock(fd, kShareModeLockOffset, 1, exclusiveLock)) {
  case TPosixLockResult::plrOk:
    break;
  case TPosixLockResult::plrConflict:
    ::close(fd);
    PosixSetLastError(oseSharingViolation);
    return nullptr;
  case TPosixLockResult::plrError: {
    int err = errno;
    ::close(fd);
    PosixSetLastErrorFromErrno(err);
    return nullptr;
  }
  }
  // The file is cut only after the share-mode lock was won, because the open does not use O_TRUNC.
  // An open that ends in a sharing violation therefore leaves another opener's contents untouched.
  if (Create) {
    int rc;
    do {
      rc = ::ftruncate(fd, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      ::close(fd);
      PosixSetLastErrorFromErrno(err);
      return nullptr;
    }
  }
  // The observer learns the descriptor only now; Allow was asked with Fd -1.
  change.Fd = fd;
  PosixChangeDone(change);
  return std::unique_ptr<TPosixFile>(new TPosixFile(fd, Access, Exclusive, writable));
}

TPosixFile::~TPosixFile() {
  TPosixChange change{TPosixChangeKind::pckClose};
  change.Fd = FFd;
  // Done of pckClose is sent before close, while the descriptor number cannot yet be reused by
  // another open.
  PosixChangeDone(change);
  ::close(FFd);
}

// Reads until Count bytes arrive or the file ends, so a short count means end of file. An error
// after some bytes returns those bytes with the last error set; -1 comes only when nothing was
// read.
int64_t TPosixFile::Read(int64_t Pos, void *Data, int64_t Count) {
  if (FAccess == TPosixAccess::paWrite) {
    PosixSetLastError(oseAccessDenied);
    return -1;
  }
  if (Pos < 0 || Count < 0) {
    PosixSetLastError(oseInvalidParameter);
    return -1;
  }
  auto *p = static_cast<char *>(Data);
  int64_t done = 0;
  while (done < Count) {
    ssize_t n = ::pread(FFd, p + done, static_cast<size_t>(Count - done), static_cast<off_t>(Pos + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      PosixSetLastErrorFromErrno(errno);
      return done > 0 ? done : -1;
    }
    if (n == 0)
      break; // end of file
    done += n;
  }
  return done;
}

int64_t TPosixFile::Write(int64_t Pos, const void *Data, int64_t Count) {
  // A handle opened for read only refuses writes with 5; the write itself is done by PosixWriteAt.
  if (FAccess == TPosixAccess::paRead) {
    PosixSetLastError(oseAccessDenied);
    return -1;
  }
  return PosixWriteAt(FFd, Pos, Data, Count);
}

bool TPosixFile::Size(int64_t &Out) {
  struct stat st {};
  if (::fstat(FFd, &st) != 0) {
    PosixSetLastErrorFromErrno(errno);
    return false;
  }
  Out = static_cast<int64_t>(st.st_size);
  return true;
}

bool TPosixFile::Truncate(int64_t NewSize) {
  if (FAccess == TPosixAccess::paRead) {
    PosixSetLastError(oseAccessDenied);
    return false;
  }
  return PosixTruncateFd(FFd, NewSize);
}

bool TPosixFile::Sync() { return PosixSyncFd(FFd); }

// --- changes through a descriptor ---

int64_t PosixWriteAt(int Fd, int64_t Pos, const void *Data, int64_t Count) {
  if (Pos < 0 || Count < 0) {
    PosixSetLastError(oseInvalidParameter);
    return -1;
  }
  // Allow is asked once for the whole range before any byte is written. On a refusal,
  // PosixAllowChange has already set the last error to 31.
  TPosixChange change{TPosixChangeKind::pckWrite};
  change.Fd = Fd;
  change.Pos = Pos;
  change.Data = Data;
  change.Count = Count;
  if (!PosixAllowChange(change))
    return -1;
  auto *p = static_cast<const char *>(Data);
  int64_t done = 0;
  while (done < Count) {
    ssize_t n = ::pwrite(Fd, p + done, static_cast<size_t>(Count - done), static_cast<off_t>(Pos + done));
    if (n < 0 && errno == EINTR)
      continue;
    // A pwrite that returns 0 for a nonzero request makes no progress, so it is reported as a full
    // disk (112) instead of being repeated.
    if (n <= 0) {
      PosixSetLastErrorFromErrno(n == 0 ? ENOSPC : errno);
      break;
    }
    done += n;
  }
  // Done reports only what reached the file: a 100-byte write of which 60 bytes succeed before
  // ENOSPC sends Done with Count 60 and returns 60.
  if (done > 0) {
    change.Count = done;
    PosixChangeDone(change);
  }
  // A zero-byte write returns 0 without Done; -1 comes only when bytes were asked for and none
  // were written.
  return done > 0 || Count == 0 ? done : -1;
}

bool PosixTruncateFd(int Fd, int64_t NewSize) {
  if (NewSize < 0) {
    PosixSetLastError(oseInvalidParameter);
    return false;
  }
  TPosixChange change{TPosixChangeKind::pckTruncate};
  change.Fd = Fd;
  // Pos carries the new size for pckTruncate, and the file may grow as well as shrink.
  change.Pos = NewSize;
  if (!PosixAllowChange(change))
    return false;
  int rc;
  do {
    rc = ::ftruncate(Fd, static_cast<off_t>(NewSize));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    PosixSetLastErrorFromErrno(errno);
    return false;
  }
  PosixChangeDone(change);
  return true;
}

bool PosixSyncFd(int Fd) {
  TPosixChange change{TPosixChangeKind::pckSync};
  change.Fd = Fd;
  if (!PosixAllowChange(change))
    return false;
  int rc;
  do {
    // fdatasync flushes the data and the metadata needed to read it back, such as the length,
    // which is what pckSync reports.
    rc = ::fdatasync(Fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    PosixSetLastErrorFromErrno(errno);
    return false;
  }
  PosixChangeDone(change);
  return true;
}

bool TPosixFile::IsAtPath(const std::string &Path) {
  struct stat own {
  }, named{};
  if (::fstat(FFd, &own) != 0 || ::stat(Path.c_str(), &named) != 0)
    return false;
  // True when Path still names this open file: the same device and inode, and st_nlink above 0, so
  // a file whose last name was removed does not count. A stat failure on either side gives false
  // without setting the last error.
  return own.st_nlink > 0 && own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// Ranges are half-open [Start, End), so [0,10) and [10,20) do not overlap because 10 < 10 fails.
// The caller must hold FMutex.
bool TPosixFile::OverlapsHeldLocked(int64_t Start, int64_t End) const {
  for (const auto &r : FHeld)
    if (Start < r.second && r.first < End)
      return true;
  return false;
}

bool TPosixFile::HoldsOverlap(int64_t Start, int64_t End) {
  std::lock_guard<std::mutex> guard(FMutex);
  return OverlapsHeldLocked(Start, End);
}

int TPosixFile::LockRange(int64_t Start, int64_t End) {
  // Returns 1 when locked, 0 on a conflict (lock violation 33) and -1 on a bad range or an OS
  // error. A range must end at or below kShareModeLockOffset, so it never covers the share-mode
  // byte.
  if (Start < 0 || End <= Start || End > kShareModeLockOffset) {
    PosixSetLastError(oseInvalidParameter);
    return -1;
  }
  std::lock_guard<std::mutex> guard(FMutex);
  // A range that overlaps one this handle already holds is refused here, before the OS is asked.
  if (OverlapsHeldLocked(Start, End)) {
    PosixSetLastError(oseLockViolation);
    return 0;
  }
  switch (PosixTryLock(FFd, Start, End - Start, FCanWriteLock)) {
  case TPosixLockResult::plrOk:
    FHeld.emplace_back(Start, End);
    return 1;
  case TPosixLockResult::plrConflict:
    PosixSetLastError(oseLockViolation);
    return 0;
  case TPosixLockResult::plrError:
    break;
  }
  PosixSetLastErrorFromErrno(errno);
  return -1;
}

bool TPosixFile::UnlockRange(int64_t Start, int64_t End) {
  // Only a range held exactly as it was locked can be released: unlocking [0,5) of a held [0,10)
  // fails with 158 and leaves the lock in place.
  std::lock_guard<std::mutex> guard(FMutex);
  for (auto it = FHeld.begin(); it != FHeld.end(); ++it) {
    if (it->first == Start && it->second == End) {
      if (!PosixUnlock(FFd, Start, End - Start)) {
        PosixSetLastErrorFromErrno(errno);
        return false;
      }
      FHeld.erase(it);
      return true;
    }
  }
  PosixSetLastError(oseNotLocked);
  return false;
}

// --- directory operations ---

namespace {
// The change of a name operation on Path (and NewPath).
TPosixChange NameChange(TPosixChangeKind Kind, const std::string &Path,
                        const std::string *NewPath = nullptr) {
  TPosixChange change{Kind};
  change.Path = &Path;
  change.NewPath = NewPath;
  return change;
}
// Done when Ok: the result of the operation.
bool Finished(bool Ok, const TPosixChange &Change) {
  // Done is sent only on success, and Ok is returned unchanged so the call can wrap a system call
  // inside an if.
  if (Ok)
    PosixChangeDone(Change);
  return Ok;
}
} // namespace

bool PosixCreateDir(const std::string &Path) {
  const TPosixChange change = NameChange(TPosixChangeKind::pckCreateDir, Path);
  if (!PosixAllowChange(change))
    return false;
  if (Finished(::mkdir(Path.c_str(), 0777) == 0, change))
    return true;
  // mkdir fails with ENOENT when a parent directory is missing, so that case is reported as
  // path-not-found (3).
  if (errno == ENOENT)
    PosixSetLastError(osePathNotFound);
  else
    PosixSetLastErrorFromErrno(errno);
  return false;
}

bool PosixRemoveDir(const std::string &Path) {
  const TPosixChange change = NameChange(TPosixChangeKind::pckRemoveDir, Path);
  if (!PosixAllowChange(change))
    return false;
  if (Finished(::rmdir(Path.c_str()) == 0, change))
    return true;
  // POSIX lets rmdir report a non-empty directory as either EEXIST or ENOTEMPTY; both become 145
  // rather than 183.
  PosixSetLastErrorFromErrno(errno == EEXIST ? ENOTEMPTY : errno);
  return false;
}

bool PosixCreateNewFile(const std::string &Path) {
  const TPosixChange change = NameChange(TPosixChangeKind::pckCreateNew, Path);
  if (!PosixAllowChange(change))
    return false;
  // O_EXCL makes an existing name fail with EEXIST (183) instead of opening it. The descriptor is
  // closed at once because only the new name is needed.
  int fd = OpenRetrying(Path, O_CLOEXEC | O_CREAT | O_EXCL | O_RDWR);
  if (fd < 0) {
    if (errno == ENOENT)
      SetNotFoundError(Path, true);
    else
      PosixSetLastErrorFromErrno(errno);
    return false;
  }
  ::close(fd);
  return Finished(true, change);
}

bool PosixDeleteFile(const std::string &Path) {
  const TPosixChange change = NameChange(TPosixChangeKind::pckDelete, Path);
  if (!PosixAllowChange(change))
    return false;
  if (Finished(::unlink(Path.c_str()) == 0, change))
    return true;
  if (errno == ENOENT)
    SetNotFoundError(Path, false);
  else
    PosixSetLastErrorFromErrno(errno);
  return false;
}

bool PosixRenameFile(const std::string &OldPath, const std::string &NewPath) {
  const TPosixChange change = NameChange(TPosixChangeKind::pckRename, OldPath, &NewPath);
  if (!PosixAllowChange(change))
    return false;
  // RENAME_NOREPLACE makes an existing NewPath fail with EEXIST (183) instead of being replaced.
  if (Finished(::renameat2(AT_FDCWD, OldPath.c_str(), AT_FDCWD, NewPath.c_str(), RENAME_NOREPLACE) == 0,
               change))
    return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // The file system cannot rename without replacing: check, then rename.
    struct stat st {};
    // lstat does not follow links, so a symbolic link at NewPath counts as existing even when its
    // target is missing.
    if (::lstat(NewPath.c_str(), &st) == 0) {
      PosixSetLastError(oseAlreadyExists);
      return false;
    }
    if (Finished(::rename(OldPath.c_str(), NewPath.c_str()) == 0, change))
      return true;
  }
  // ENOENT is resolved against the directory of OldPath.
  if (errno == ENOENT)
    SetNotFoundError(OldPath, false);
  else
    PosixSetLastErrorFromErrno(errno);
  return false;
}

bool PosixSyncDirectory(const std::string &Path) {
  const TPosixChange change = NameChange(TPosixChangeKind::pckSyncDir, Path);
  if (!PosixAllowChange(change))
    return false;
  // An empty path means the current directory.
  const int fd = OpenRetrying(Path.empty() ? std::string(".") : Path, O_CLOEXEC | O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (errno == ENOENT)
      SetNotFoundError(Path, false);
    else
      PosixSetLastErrorFromErrno(errno);
    return false;
  }
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // errno is kept before close, which may change it.
  const int err = errno;
  ::close(fd);
  // A file system that cannot sync a directory keeps its names durable
  // by itself (EINVAL); that is no failure.
  if (rc != 0 && err != EINVAL) {
    PosixSetLastErrorFromErrno(err);
    return false;
  }
  return Finished(true, change);
}

bool PosixStat(const std::string &Path, TPosixDirEntry &Out) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      SetNotFoundError(Path, false);
    else
      PosixSetLastErrorFromErrno(errno);
    return false;
  }
  // Out.Name is the part after the last slash. stat follows symbolic links, so a link is described
  // by its target.
  auto slash = Path.find_last_of('/');
  FillEntry(slash == std::string::npos ? Path : Path.substr(slash + 1), st, Out);
  return true;
}

// --- TPosixDirReader ---

std::unique_ptr<TPosixDirReader> TPosixDirReader::Open(const std::string &Path) {
  DIR *dir = ::opendir(Path.empty() ? "." : Path.c_str());
  if (!dir) {
    int err = errno;
    PosixSetLastErrorFromErrno(err);
    // ENOENT from opendir becomes path-not-found (3), whichever part of the path is missing.
    if (err == ENOENT)
      PosixSetLastError(osePathNotFound);
    return nullptr;
  }
  return std::unique_ptr<TPosixDirReader>(new TPosixDirReader(dir));
}

TPosixDirReader::~TPosixDirReader() { ::closedir(static_cast<DIR *>(FDir)); }

bool TPosixDirReader::Next(TPosixDirEntry &Out) {
  auto *dir = static_cast<DIR *>(FDir);
  for (;;) {
    // errno is cleared because readdir returns null both at the end and on an error; only errno
    // tells the two apart, and the end gives 18.
    errno = 0;
    struct dirent *ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0)
        PosixSetLastErrorFromErrno(errno);
      else
        PosixSetLastError(oseNoMoreFiles);
      return false;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st {};
    // fstatat without flags follows symbolic links. An entry that cannot be examined, such as one
    // removed after readdir listed it, is skipped rather than failing the listing.
    if (::fstatat(::dirfd(dir), ent->d_name, &st, 0) != 0)
      continue;
    FillEntry(name, st, Out);
    return true;
  }
}

// --- names and times ---

bool PosixHasWildcards(const std::string &Pattern) {
  // Only * and ? count as wildcards.
  return Pattern.find_first_of("*?") != std::string::npos;
}

bool PosixMatchesPattern(const std::string &Name, const std::string &Pattern) {
  // Matches case-sensitively, with * for any run of characters and ? for exactly one, going back
  // to the last * on a mismatch. "*.*" is read as "*", so it also matches names without a dot. For
  // example, "a.b" against "*b": the star absorbs 'a' and '.' after each fails to match 'b', then
  // 'b' matches and the pattern ends, giving true.
  const std::string &pat = Pattern == "*.*" ? std::string("*") : Pattern;
  size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < Name.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == Name[n])) {
      ++n;
      ++p;
    } else if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest, so "abc" matches "abc**".
  while (p < pat.size() && pat[p] == '*')
    ++p;
  return p == pat.size();
}

// Packs local time into the DOS format: the date goes in the high 16 bits (7-bit year since 1980,
// month, day) and the time in the low 16 bits (hour, minute, seconds halved). For example,
// 2024-03-15 10:30:45 gives year 44, month 3 and day 15, with the seconds stored as 22.
uint32_t PosixDosDateTime(std::time_t Time) {
  struct tm tmv {};
  // Times before 1980, or times localtime_r cannot convert, give 1980-01-01 00:00: month 1 at bit
  // 5 and day 1 in the date half, and a zero time.
  if (!::localtime_r(&Time, &tmv) || tmv.tm_year < 80)
    return (1u << 5 | 1u) << 16; // 1980-01-01 00:00
  uint32_t year = static_cast<uint32_t>(tmv.tm_year - 80);
  // The 7-bit year field holds at most 127, so any later year is clamped to 2107.
  if (year > 127)
    year = 127;
  uint32_t date = year << 9 | static_cast<uint32_t>(tmv.tm_mon + 1) << 5 | static_cast<uint32_t>(tmv.tm_mday);
  uint32_t time = static_cast<uint32_t>(tmv.tm_hour) << 11 | static_cast<uint32_t>(tmv.tm_min) << 5 |
                  static_cast<uint32_t>(tmv.tm_sec / 2);
  return date << 16 | time;
}
