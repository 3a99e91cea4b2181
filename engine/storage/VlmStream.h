// VlmStream: the engine stream, used by the lock file's move file and the
// redo log. An engine stream never raises for file errors: every operation
// with a 16-bit result answers 0 on success and -Error() on failure, and
// Error() keeps the last code:
//
//   0  the last operation succeeded
//   1  the file could not be opened (Reset, the reopen inside Rewrite,
//      the automatic reopen)
//   2  a read returned fewer bytes than asked (the handle is then closed)
//   3  a write returned fewer bytes (the handle is then closed); the file
//      could not be created; Cut or Erase failed
//   6  Lock got a negative answer from the file system
//   9  a read or write failed with lock violation 33, or Lock gave up
//
// Bytes it uses on disk: Lock and Unlock lock byte 0 of the file (a lock
// only; byte 0 is data like any other).
//
// A closed handle is reopened with the remembered name and mode by every
// operation that needs the file, so a stream recovers after a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TLxFileSystem;

// The block cipher of an encrypted table as the stream sees it: both
// directions work in place on whole blocks of Count bytes.
class IVlmStreamCipher {
public:
  virtual ~IVlmStreamCipher() = default;
  virtual void Encrypt(void *Data, int32_t Count) = 0;
  virtual void Decrypt(void *Data, int32_t Count) = 0;
};

enum : int16_t {
  vseOk = 0,
  vseOpen = 1,
  vseRead = 2,
  vseWrite = 3,
  vseLockRefused = 6,
  vseLocked = 9,
};

// The abstract engine stream. Virtual operations keep their slot order.
// Thread-safety: one thread at a time.
class TVlmStream {
public:
  virtual ~TVlmStream() = default;

  [[nodiscard]] virtual int16_t Reset(const std::string &Name, int32_t Access) = 0;
  [[nodiscard]] virtual int16_t Rewrite(const std::string &Name, int32_t Access, int32_t Rights) = 0;
  virtual int16_t Close() = 0;
  [[nodiscard]] virtual int16_t ReadNBytes(int64_t Ab, int32_t N, void *V, bool Encrypted) = 0;
  [[nodiscard]] virtual int16_t WriteNBytes(int64_t Ab, int32_t N, const void *V, bool Encrypted) = 0;
  [[nodiscard]] virtual int16_t TestNBytes(int64_t Ab, int32_t N, const void *V) = 0;
  // The size, or -Error() when the file cannot be opened.
  virtual int64_t Size() = 0;
  [[nodiscard]] virtual int16_t Cut(int64_t Pos) = 0;
  [[nodiscard]] virtual int16_t Erase() = 0;
  // A whole-file lock; nested calls only count. A positive answer on
  // success, -6 or -9 on failure.
  [[nodiscard]] virtual int16_t Lock() = 0;
  virtual void Unlock() = 0;
  [[nodiscard]] virtual bool LockRange(int64_t StartPos, int64_t Length, bool ForWrite) = 0;
  virtual void UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) = 0;
  virtual bool IsRangeLocked(int64_t StartPos, int64_t Length) = 0;

  int16_t Error() const { return FError; }
  // The cipher of an encrypted table (borrowed), or null.
  void SetEncryption(IVlmStreamCipher *Value) { FEncryption = Value; }
  IVlmStreamCipher *Encryption() const { return FEncryption; }

protected:
  // Records Code and answers its negation (0 for success).
  int16_t Fail(int16_t Code) {
    FError = Code;
    return static_cast<int16_t>(-Code);
  }

  int16_t FError = 0;
  IVlmStreamCipher *FEncryption = nullptr;
  std::vector<char> FEncryptBuffer; // scratch for encrypted writes
};

// The engine stream over one file of a file system (borrowed).
class TLxFileSystemVlmStream : public TVlmStream {
public:
  explicit TLxFileSystemVlmStream(TLxFileSystem &AFileSystem);
  // Closes the handle; a held lock dies with it.
  ~TLxFileSystemVlmStream() override;
  TLxFileSystemVlmStream(const TLxFileSystemVlmStream &) = delete;
  TLxFileSystemVlmStream &operator=(const TLxFileSystemVlmStream &) = delete;

  // Remembers Name and Access and opens the file (error 1).
  [[nodiscard]] int16_t Reset(const std::string &Name, int32_t Access) override;
  // Remembers Name and Access, creates the file (error 3), closes it and
  // opens it with Access (error 1). Rights is not used.
  [[nodiscard]] int16_t Rewrite(const std::string &Name, int32_t Access, int32_t Rights) override;
  // Closes a valid handle, clears the error and the lock count; 0.
  int16_t Close() override;
  // Reads N bytes at Ab; decrypts them in place when Encrypted and a cipher
  // is set and all N arrived. Error 2 (9 for a lock violation) otherwise.
  [[nodiscard]] int16_t ReadNBytes(int64_t Ab, int32_t N, void *V, bool Encrypted) override;
  // Writes N bytes at Ab, through the scratch buffer encrypted when
  // Encrypted and a cipher is set. Error 3 (9 for a lock violation).
  [[nodiscard]] int16_t WriteNBytes(int64_t Ab, int32_t N, const void *V, bool Encrypted) override;
  [[nodiscard]] int16_t TestNBytes(int64_t Ab, int32_t N, const void *V) override;
  int64_t Size() override;
  // Cuts the file at Pos (files only shrink); error 3 on failure.
  [[nodiscard]] int16_t Cut(int64_t Pos) override;
  // Closes the handle and deletes the remembered file; error 3 on failure.
  [[nodiscard]] int16_t Erase() override;
  // Locks byte 0 (for writing when the remembered mode has write access).
  // The first call tries up to 1000 times, sleeping 100 to 199 ms between
  // tries (error 9 when all are refused; error 6 for a negative answer);
  // nested calls only count. The count grows only when the lock is held.
  [[nodiscard]] int16_t Lock() override;
  // Undoes one Lock; the last one releases byte 0. Without a Lock, nothing.
  void Unlock() override;
  [[nodiscard]] bool LockRange(int64_t StartPos, int64_t Length, bool ForWrite) override;
  void UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) override;
  bool IsRangeLocked(int64_t StartPos, int64_t Length) override;

  const std::string &FileName() const { return FFileName; }
  int32_t FileMode() const { return FFileMode; }
  int32_t Handle() const { return FHandle; }
  int32_t LockCount() const { return FLockCount; }
  // How often Lock tries and the least sleep between tries (ms); the
  // defaults are 1000 and 100. Tests shorten them.
  void SetLockRetry(int32_t MaxAttempts, int32_t BaseDelayMs) {
    FLockAttempts = MaxAttempts;
    FLockDelayMs = BaseDelayMs;
  }

private:
  // Reopens the remembered file when the handle is closed; false (error 1
  // recorded) when that fails.
  bool EnsureOpen();
  void CloseHandle();
  int16_t TransferFailed(int16_t Code);

  TLxFileSystem *FFileSystem; // borrowed
  int32_t FHandle = -1;
  std::string FFileName;
  int32_t FFileMode = 0;
  int32_t FLockCount = 0;
  int32_t FLockAttempts = 1000;
  int32_t FLockDelayMs = 100;
};
