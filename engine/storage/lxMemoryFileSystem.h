// lxMemoryFileSystem: a file system whose files and directories live in
// the process's memory. For tests and for the fuzzing harnesses: whatever
// reads stored bytes through a TLxFileSystem can be given bytes that never
// touch a disk, and nothing is left behind.
//
// Bytes it owns: the contents of its files, each a growable byte vector.
// Nothing is stored on disk.
//
// Paths use "/" (a "\" is taken as "/" too); leading delimiters, "." parts
// and empty parts are dropped, so "/a//b" and "a/./b" name the same file.
// The base directory is "/". A file's parent directory must exist (3 path
// not found otherwise); the root always exists.
//
// Behaviour follows the OS file system of lxFileSystem.h: the open-mode
// word's sharing bits (an exclusive open excludes every other open of the
// file: 32), exclusive byte-range locks per handle refused at once (33),
// SetFileSize only shrinks, positioned transfers, last-error numbers.
// Writes beyond MaxFileSize (default 1 GiB) fail with 112 (disk full), so a
// write at a wild position cannot ask for unbounded memory.
//
// Thread-safety: every operation takes the object's mutex; GetLastError is
// the last error of the object (not per thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/lxFileSystem.h"

class TLxMemoryFileSystem : public TLxFileSystem {
public:
  TLxMemoryFileSystem();
  ~TLxMemoryFileSystem() override;

  // The largest size a file may reach through writes.
  void SetMaxFileSize(int64_t Value) { FMaxFileSize = Value; }
  // Puts Bytes as the whole content of FilePath (created, or replaced),
  // making its directories. For test and fuzz setups.
  void PutFile(const std::string &FilePath, const std::string &Bytes);
  // The whole content of FilePath; false when there is no such file.
  bool GetFile(const std::string &FilePath, std::string &Bytes);
  // Number of open handles (for leak checks).
  int32_t OpenHandleCount();

  int32_t GetPageSize() override { return 8192; }
  void SetPageSize(int32_t) override {}
  void SetLastError(int32_t Code) override;
  bool SupportsExclusiveFiles() override { return true; }
  int32_t GetLastError() override;
  [[nodiscard]] int32_t CreateFile(const std::string &FilePath) override;
  [[nodiscard]] int32_t OpenFile(const std::string &FilePath, int32_t Mode) override;
  [[nodiscard]] int32_t FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) override;
  [[nodiscard]] int32_t FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) override;
  // Raises Exception "Windows cannot determine file size (6)." for a bad
  // handle, as the OS file system does.
  int64_t GetFileSize(int32_t Handle) override;
  void SetFileSize(int32_t Handle, int64_t Size) override;
  bool EndOfFile(int32_t Handle, int64_t Pos) override;
  void CloseFile(int32_t Handle) override;
  [[nodiscard]] int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  bool UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  [[nodiscard]] bool CreateDir(const std::string &DirPath) override;
  [[nodiscard]] bool RemoveDir(const std::string &DirPath) override;
  [[nodiscard]] bool FindFirstFile(const std::string &Path, uint32_t Attr,
                                   TLxFindFileRec &FindFileRec) override;
  [[nodiscard]] bool FindNextFile(TLxFindFileRec &FindFileRec) override;
  void FindFileClose(TLxFindFileRec &FindFileRec) override;
  [[nodiscard]] bool DeleteFile(const std::string &FileName) override;
  int32_t Clear() override;
  [[nodiscard]] bool RenameFile(const std::string &OldName, const std::string &NewName) override;
  std::string ExpandFileName(const std::string &FileName) override;
  bool ForcePath(const std::string &DirPath) override;
  [[nodiscard]] int32_t CreateNewFile(const std::string &FilePath, int32_t Mode) override;
  bool IsFileAtPath(int32_t Handle, const std::string &FilePath) override;

private:
  struct TLock {
    int32_t Handle;
    int64_t Start, End;
  };
  struct TFile {
    std::vector<uint8_t> Bytes;
    std::vector<TLock> Locks;
  };
  struct TOpen {
    std::shared_ptr<TFile> File;
    bool Exclusive = false;
    bool CanWrite = false;
  };

  // Normalised path: parts joined by "/", no leading delimiter.
  static std::string Normalise(const std::string &Path);
  static std::string ParentOf(const std::string &Path);
  bool ParentExists(const std::string &Path) const;
  TOpen *OpenOf(int32_t Handle);
  int32_t Fail(int32_t Code); // -1 with Code as the last error
  bool Refuse(int32_t Code);  // false with Code as the last error
  int32_t OpenLocked(const std::string &Path, int32_t Mode, bool Create);
  bool IsOpen(const std::shared_ptr<TFile> &File) const;
  // The next entry of a search from FindFileRec.DirIndex on; false at the end.
  bool FindFrom(TLxFindFileRec &FindFileRec);

  std::mutex FMutex; // guards everything below
  std::map<std::string, std::shared_ptr<TFile>> FFiles;
  std::map<std::string, bool> FDirs; // the value is unused
  std::vector<std::unique_ptr<TOpen>> FHandles;
  int32_t FLastError = 0;
  int64_t FMaxFileSize = int64_t{1} << 30;
};
