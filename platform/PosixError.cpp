/*
 * Maps errno values onto the engine's error numbers and keeps each thread's last error in a
 * thread_local record. PosixSetLastErrorFromErrno stores the mapped code together with the OS text
 * of the errno. PosixSetLastError stores a code alone and drops any kept text. PosixErrorMessage
 * prefers the kept text when it is asked about the current code.
 */
#include "platform/PosixError.h"

#include <cerrno>
#include <cstring>

namespace {

struct TLastError {
  int32_t Code = 0;
  std::string OsText; // empty: use the standard text
};

thread_local TLastError tlsLastError;

std::string ErrnoText(int Errno) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char *text = strerror_r(Errno, buf, sizeof buf);
  // A null result gives an empty text, which PosixErrorMessage treats as having no OS text.
  return text ? std::string(text) : std::string();
}

} // namespace

// Several errno values share one engine number, so the code alone cannot give back the errno:
// EISDIR and EROFS both give 5, ENOSPC and EDQUOT both give 112, and EIO falls through to 31.
int32_t PosixMapErrno(int Errno) {
  switch (Errno) {
  case 0:
    return oseSuccess;
  case ENOENT:
    return oseFileNotFound;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return osePathNotFound;
  case EMFILE:
  case ENFILE:
    return oseTooManyOpenFiles;
  case EACCES:
  case EPERM:
  case EROFS:
  case EISDIR:
  case ETXTBSY:
    return oseAccessDenied;
  case EBADF:
    return oseInvalidHandle;
  case ENOMEM:
    return oseNotEnoughMemory;
  case EXDEV:
    return oseNotSameDevice;
  case EAGAIN:
  case EDEADLK:
  case ENOLCK:
    return oseLockViolation;
  case EEXIST:
    return oseAlreadyExists;
  case EINVAL:
    return oseInvalidParameter;
  case ENOSPC:
  case EDQUOT:
    return oseDiskFull;
  case ENOTEMPTY:
    return oseDirNotEmpty;
  case EFBIG:
    return oseFileTooLarge;
  default:
    return oseGenFailure;
  }
}

int32_t PosixGetLastError() { return tlsLastError.Code; }

void PosixSetLastError(int32_t Code) {
  tlsLastError.Code = Code;
  tlsLastError.OsText.clear();
}

int32_t PosixSetLastErrorFromErrno(int Errno) {
  tlsLastError.Code = PosixMapErrno(Errno);
  tlsLastError.OsText = ErrnoText(Errno);
  return tlsLastError.Code;
}

std::string PosixErrorMessage(int32_t Code) {
  // The kept text applies only while Code is still this thread's last error. After ENOSPC, asking
  // for 112 gives the system's text, while asking for 5 gives "Access denied.". After
  // PosixSetLastError the text is empty, so the standard text is used.
  if (Code == tlsLastError.Code && !tlsLastError.OsText.empty())
    return tlsLastError.OsText;
  switch (Code) {
  case oseSuccess:
    return "The operation completed successfully.";
  case oseFileNotFound:
    return "The file was not found.";
  case osePathNotFound:
    return "The path was not found.";
  case oseTooManyOpenFiles:
    return "Too many open files.";
  case oseAccessDenied:
    return "Access denied.";
  case oseInvalidHandle:
    return "The file handle is invalid.";
  case oseNotEnoughMemory:
    return "Not enough memory.";
  case oseNotSameDevice:
    return "The file cannot be moved to another device.";
  case oseNoMoreFiles:
    return "There are no more files.";
  case oseGenFailure:
    return "The device does not work.";
  case oseSharingViolation:
    return "The file is in use by another process or handle.";
  case oseLockViolation:
    return "A part of the file is locked by another process or handle.";
  case oseFileExists:
    return "The file exists.";
  case oseInvalidParameter:
    return "A parameter is invalid.";
  case oseDiskFull:
    return "There is not enough space on the disk.";
  case oseDirNotEmpty:
    return "The directory is not empty.";
  case oseNotLocked:
    return "The range is not locked by this handle.";
  case oseAlreadyExists:
    return "The file or directory already exists.";
  case oseFileTooLarge:
    return "The file is too large.";
  default:
    return "Error " + std::to_string(Code);
  }
}
