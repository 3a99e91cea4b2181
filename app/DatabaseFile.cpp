/*
 * Puts the embedded database image on disk and keeps a lock on it for as long as the object holds
 * the file. Write opens the file without truncating it and takes the exclusive lock on the sharing
 * byte through PosixTryLock. Only then does it empty and fill the file, and it ends by downgrading
 * to a shared lock while keeping the descriptor open. Release and the destructor close that
 * descriptor.
 */
#include "app/DatabaseFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PosixLock.h"

TExtractedDatabaseFile::~TExtractedDatabaseFile() { Release(); }

void TExtractedDatabaseFile::Release() {
  if (FFd >= 0) {
    ::close(FFd); // drops the sharing lock with the open file description
    FFd = -1;
  }
}

bool TExtractedDatabaseFile::Write(const std::string &Path, const std::vector<uint8_t> &Bytes,
                                   std::string &Error) {
  // A second Write first drops any earlier file and its lock.
  Release();
  int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    Error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Error = "not a regular file";
    ::close(fd);
    return false;
  }
  TPosixLockResult lock = PosixTryLock(fd, kShareModeLockOffset, 1, true);
  if (lock != TPosixLockResult::plrOk) {
    Error = lock == TPosixLockResult::plrConflict ? "the file is in use by another program"
                                                  : std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Past this point the exclusive lock is ours, so a failure may delete the file without harming
  // another program's copy.
  auto fail = [&](const char *what) {
    Error = what;
    ::unlink(Path.c_str());
    ::close(fd);
    return false;
  };
  if (::ftruncate(fd, 0) != 0)
    return fail(std::strerror(errno));
  size_t done = 0;
  while (done < Bytes.size()) {
    ssize_t n = ::pwrite(fd, Bytes.data() + done, Bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    // A write of zero bytes with data still left would loop forever, so it counts as a failure.
    if (n <= 0)
      return fail(n < 0 ? std::strerror(errno) : "short write");
    done += static_cast<size_t>(n);
  }
  // Keep the file, now shared: the engine opens it shared as well.
  if (PosixTryLock(fd, kShareModeLockOffset, 1, false) != TPosixLockResult::plrOk)
    return fail(std::strerror(errno));
  FFd = fd;
  return true;
}
