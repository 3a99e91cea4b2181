// PosixError: the operating-system error numbering the engine sees, and the
// calling thread's last error.
//
// The engine's file systems report failures with small numbers that do not
// depend on the platform (2 = file not found, 32 = sharing violation, ...).
// errno values are mapped onto them here; the OS text of the errno that
// caused the last error is kept beside it, so messages carry the real reason.
//
// Thread-safety: the last error is per thread (thread_local); the mapping
// and the standard texts are constant and may be used from any thread.
#pragma once

#include <cstdint>
#include <string>

// The last-error numbers of the engine's file systems.
enum TLxOSError : int32_t {
  oseSuccess = 0,
  oseFileNotFound = 2,
  osePathNotFound = 3,
  oseTooManyOpenFiles = 4,
  oseAccessDenied = 5,
  oseInvalidHandle = 6,
  oseNotEnoughMemory = 8,
  oseNotSameDevice = 17,
  oseNoMoreFiles = 18,
  oseGenFailure = 31,
  oseSharingViolation = 32,
  oseLockViolation = 33,
  oseFileExists = 80,
  oseInvalidParameter = 87,
  oseDiskFull = 112,
  oseDirNotEmpty = 145,
  oseNotLocked = 158,
  oseAlreadyExists = 183,
  oseFileTooLarge = 223,
};

// The engine number for errno value Errno (EEXIST -> 183, ENOSPC -> 112,
// EAGAIN -> 33, ...); 31 for an errno without a closer meaning.
int32_t PosixMapErrno(int Errno);

// The calling thread's last error.
int32_t PosixGetLastError();
// Sets the calling thread's last error to Code; the kept OS text is dropped,
// so messages use the standard text of Code.
void PosixSetLastError(int32_t Code);
// Sets the calling thread's last error from Errno (mapped) and keeps the OS
// text of Errno for the message. Returns the mapped code.
int32_t PosixSetLastErrorFromErrno(int Errno);

// The message for Code: the kept OS text when Code is the calling thread's
// last error and it came from an errno, else the standard text of Code
// ("Error N" for a number without one).
std::string PosixErrorMessage(int32_t Code);
