/*
 * Places and releases non-blocking OFD byte-range locks through fcntl, all through one request
 * helper; a failed lock attempt is reported as a conflict or an error according to errno.
 */
#include "platform/PosixLock.h"

#include <cerrno>
#include <fcntl.h>

namespace {

int Request(int Fd, short Type, int64_t Offset, int64_t Length) {
  struct flock fl {};
  fl.l_type = Type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(Offset);
  fl.l_len = static_cast<off_t>(Length);
  fl.l_pid = 0; // required for OFD locks
  int rc;
  do {
    rc = fcntl(Fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

} // namespace

TPosixLockResult PosixTryLock(int Fd, int64_t Offset, int64_t Length, bool Exclusive) {
  if (Request(Fd, Exclusive ? F_WRLCK : F_RDLCK, Offset, Length) == 0)
    return TPosixLockResult::plrOk;
  // Both EAGAIN and EACCES count as a conflicting lock; errno stays set for the caller.
  return (errno == EAGAIN || errno == EACCES) ? TPosixLockResult::plrConflict : TPosixLockResult::plrError;
}

bool PosixUnlock(int Fd, int64_t Offset, int64_t Length) { return Request(Fd, F_UNLCK, Offset, Length) == 0; }
