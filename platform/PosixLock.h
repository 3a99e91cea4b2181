// PosixLock: byte-range locks on open file descriptions (Linux OFD locks).
//
// An OFD lock belongs to the open file description, not to the process: two
// descriptors opened separately in one process exclude each other, closing
// one descriptor does not drop the locks of another, and a lock dies with the
// last descriptor of its description (so with its process). Requests never
// wait: a conflict is reported at once.
//
// Sharing modes (exclusive or shared opening) are emulated with such a lock
// on one reserved byte far beyond any data offset: a write lock there means
// "opened exclusively", a read lock "opened shared".
#pragma once

#include <cstdint>

// The reserved byte of the emulated sharing modes.
constexpr int64_t kShareModeLockOffset = int64_t{1} << 62;

enum class TPosixLockResult { plrOk, plrConflict, plrError };

// Tries to lock [Offset, Offset+Length) of Fd: a write lock when Exclusive,
// else a read lock. plrConflict when another open file holds a conflicting
// lock; plrError (errno kept) for any other failure.
[[nodiscard]] TPosixLockResult PosixTryLock(int Fd, int64_t Offset, int64_t Length, bool Exclusive);

// Releases exactly [Offset, Offset+Length) of Fd. False on failure (errno kept).
bool PosixUnlock(int Fd, int64_t Offset, int64_t Length);
