/*
 * Implements the engine stream over one file of a TLxFileSystem. Reset and Rewrite remember the
 * name and mode, and every operation that needs the file goes through EnsureOpen, which reopens a
 * closed handle with them. Short transfers and size failures close the handle through CloseHandle,
 * so the next call starts with a fresh handle. Errors are recorded by Fail and returned negated.
 * The byte-0 lock is counted in FLockCount, which CloseHandle releases and zeroes together with
 * the handle.
 */
#include "engine/storage/VlmStream.h"

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "engine/storage/lxFileSystem.h"
#include "platform/PosixError.h"

// Only the pointer is kept; the file system must outlive the stream.
TLxFileSystemVlmStream::TLxFileSystemVlmStream(TLxFileSystem &AFileSystem) : FFileSystem(&AFileSystem) {}

TLxFileSystemVlmStream::~TLxFileSystemVlmStream() { CloseHandle(); }

// Runs from Reset, Rewrite, Close, Erase, failed transfers, a failed Size and the destructor; it
// leaves FHandle at -1 even when no handle was open.
void TLxFileSystemVlmStream::CloseHandle() {
  if (TLxFileSystem::IsValidHandle(FHandle)) {
    // Released explicitly: a container's locks outlive its file handles.
    if (FLockCount > 0)
      FFileSystem->UnlockFile(FHandle, 0, 1, (FFileMode & 3) != lfmOpenRead);
    FFileSystem->CloseFile(FHandle);
  }
  FHandle = -1;
  FLockCount = 0; // the lock of byte 0 died with the handle
}

bool TLxFileSystemVlmStream::EnsureOpen() {
  if (TLxFileSystem::IsValidHandle(FHandle))
    return true;
  FHandle = FFileSystem->OpenFile(FFileName, FFileMode);
  if (TLxFileSystem::IsValidHandle(FHandle))
    return true;
  Fail(vseOpen);
  return false;
}

// FError is cleared first so that a failed open returns exactly -1 with Error() at 1.
int16_t TLxFileSystemVlmStream::Reset(const std::string &Name, int32_t Access) {
  CloseHandle();
  FFileName = Name;
  FFileMode = Access;
  FError = vseOk;
  return EnsureOpen() ? 0 : -FError;
}

// The handle from CreateFile is only used to make the file; the stream's own handle is reopened
// with Access, and the third argument is ignored.
int16_t TLxFileSystemVlmStream::Rewrite(const std::string &Name, int32_t Access, int32_t) {
  CloseHandle();
  FFileName = Name;
  FFileMode = Access;
  FError = vseOk;
  int32_t created = FFileSystem->CreateFile(Name);
  if (!TLxFileSystem::IsValidHandle(created))
    return Fail(vseWrite);
  FFileSystem->CloseFile(created);
  return EnsureOpen() ? 0 : -FError;
}

int16_t TLxFileSystemVlmStream::Close() {
  CloseHandle();
  FError = vseOk;
  return 0;
}

// Example: a read refused for a lock violation returns -9 with Error() at 9, and the handle is
// closed; any other short read returns -2.
int16_t TLxFileSystemVlmStream::TransferFailed(int16_t Code) {
  // The code is read before closing: closing must not hide a lock violation.
  bool lockViolation = FFileSystem->GetLastError() == oseLockViolation;
  CloseHandle();
  return Fail(lockViolation ? static_cast<int16_t>(vseLocked) : Code);
}

int16_t TLxFileSystemVlmStream::ReadNBytes(int64_t Ab, int32_t N, void *V, bool Encrypted) {
  FError = vseOk;
  if (!EnsureOpen())
    return -FError;
  // A short read counts as a failure; V may then hold part of the data and is never decrypted.
  if (FFileSystem->FileRead(FHandle, Ab, V, N) != N)
    return TransferFailed(vseRead);
  if (Encrypted && FEncryption && N > 0)
    FEncryption->Decrypt(V, N);
  return 0;
}

int16_t TLxFileSystemVlmStream::WriteNBytes(int64_t Ab, int32_t N, const void *V, bool Encrypted) {
  FError = vseOk;
  if (!EnsureOpen())
    return -FError;
  const void *data = V;
  // The copy keeps the caller's buffer (const) in plaintext; FEncryptBuffer is reused across
  // writes, and N of 0 skips the cipher.
  if (Encrypted && FEncryption && N > 0) {
    FEncryptBuffer.assign(static_cast<const char *>(V), static_cast<const char *>(V) + N);
    FEncryption->Encrypt(FEncryptBuffer.data(), N);
    data = FEncryptBuffer.data();
  }
  if (FFileSystem->FileWrite(FHandle, Ab, data, N) != N)
    return TransferFailed(vseWrite);
  return 0;
}

int16_t TLxFileSystemVlmStream::TestNBytes(int64_t Ab, int32_t N, const void *V) {
  // A plain unencrypted write of the same bytes.
  return WriteNBytes(Ab, N, V, false);
}

int64_t TLxFileSystemVlmStream::Size() {
  FError = vseOk;
  if (!EnsureOpen())
    return -FError;
  // GetFileSize may throw; the handle is then closed and -2 returned, so a failed size reads as a
  // negative length.
  try {
    return FFileSystem->GetFileSize(FHandle);
  } catch (const Exception &) {
    CloseHandle();
    return Fail(vseRead);
  }
}

int16_t TLxFileSystemVlmStream::Cut(int64_t Pos) {
  FError = vseOk;
  if (!EnsureOpen())
    return -FError;
  try {
    FFileSystem->SetFileSize(FHandle, Pos);
  } catch (const Exception &) {
    // Unlike Size, a failed Cut keeps the handle open.
    return Fail(vseWrite);
  }
  return 0;
}

int16_t TLxFileSystemVlmStream::Erase() {
  CloseHandle();
  FError = vseOk;
  // The stream's own handle is closed first; the name stays remembered after the delete.
  return FFileSystem->DeleteFile(FFileName) ? 0 : Fail(vseWrite);
}

int16_t TLxFileSystemVlmStream::Lock() {
  FError = vseOk;
  if (!EnsureOpen())
    return -FError;
  // Nested calls answer 1 without touching the file system.
  if (FLockCount > 0) {
    ++FLockCount;
    return 1;
  }
  bool forWrite = (FFileMode & 3) != lfmOpenRead;
  // Seeded once per thread; the random part of each sleep keeps waiting streams from retrying in
  // step.
  thread_local std::minstd_rand random(std::random_device{}());
  for (int32_t attempt = 1;; ++attempt) {
    int32_t answer = FFileSystem->LockFile(FHandle, 0, 1, forWrite);
    if (answer > 0) {
      FLockCount = 1; // counted only once the lock is held
      return static_cast<int16_t>(answer);
    }
    // A negative answer ends the retries at once; only 0 is retried.
    if (answer < 0)
      return Fail(vseLockRefused);
    if (attempt >= FLockAttempts)
      return Fail(vseLocked);
    // Example with the default 100 ms: random() % 100 gives 0..99, so delay is 100 + r·100/100,
    // that is 100 to 199 ms; with 50 ms and r = 99 it is 50 + 4950/100 = 99 ms.
    int32_t delay = FLockDelayMs + static_cast<int32_t>(random() % 100u) * FLockDelayMs / 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
}

void TLxFileSystemVlmStream::Unlock() {
  if (FLockCount <= 0)
    return;
  // CloseHandle zeroes the count together with the handle, so the handle check only guards against
  // a count left without a handle.
  if (--FLockCount == 0 && TLxFileSystem::IsValidHandle(FHandle))
    FFileSystem->UnlockFile(FHandle, 0, 1, (FFileMode & 3) != lfmOpenRead);
}

bool TLxFileSystemVlmStream::LockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  FError = vseOk;
  if (!EnsureOpen())
    return false;
  // Only an answer of exactly 1 counts, while Lock accepts any positive answer.
  return FFileSystem->LockFile(FHandle, StartPos, StartPos + Length, ForWrite) == 1;
}

void TLxFileSystemVlmStream::UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  // No error is cleared here, but a failed reopen still records error 1.
  if (EnsureOpen())
    FFileSystem->UnlockFile(FHandle, StartPos, StartPos + Length, ForWrite);
}

bool TLxFileSystemVlmStream::IsRangeLocked(int64_t StartPos, int64_t Length) {
  FError = vseOk;
  if (!EnsureOpen())
    return false;
  // Also false when the file cannot be opened, so a caller cannot tell that case from an unlocked
  // range without Error().
  return LxIsRangeLocked(*FFileSystem, FHandle, StartPos, Length);
}
