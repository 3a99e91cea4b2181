// TFaultyFileSystem: a TLxFileSystem that forwards every operation to a
// real one and injects faults into reads and writes, for tests of the error
// paths of everything built on file systems.
//
// Knobs (all off by default; counts are 1-based over the whole object):
//   FailReadAt / FailWriteAt   the Nth read / write fails: -1, last error
//                              FailError (default 31, device failure)
//   ThrowReadAt                the Nth read raises (as a container does when
//                              the tile chain under a file is broken)
//   ShortReadAt / ShortWriteAt the Nth read / write transfers half of what
//                              it would have (last error 112 for a write)
//   DiskFreeBytes              writes stop once this many bytes were
//                              written in all (short write, last error 112)
// It also records the size of every read and write (ReadSizes, WriteSizes).
//
// Header-only; usable with any file system (the OS one, a container).
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/lxFileSystem.h"

class TFaultyFileSystem : public TLxFileSystem {
public:
  explicit TFaultyFileSystem(TLxFileSystem &ATarget) : TLxFileSystem(ATarget.Delimiter()), FTarget(ATarget) {}

  int FailReadAt = 0;
  int FailWriteAt = 0;
  int ThrowReadAt = 0;
  bool ThrowOnClose = false;
  int ShortReadAt = 0;
  int ShortWriteAt = 0;
  int32_t FailError = 31;
  int64_t DiskFreeBytes = std::numeric_limits<int64_t>::max();

  int FailRenameAt = 0; // the Nth RenameFile answers false
  int RenameCount = 0;
  int ReadCount = 0;
  int WriteCount = 0;
  std::vector<int32_t> ReadSizes;
  std::vector<int32_t> WriteSizes;

  std::string GetBaseDirectory() override { return FTarget.GetBaseDirectory(); }
  int32_t GetPageSize() override { return FTarget.GetPageSize(); }
  void SetPageSize(int32_t Value) override { FTarget.SetPageSize(Value); }
  void SetLastError(int32_t Code) override { FTarget.SetLastError(Code); }
  void Open() override { FTarget.Open(); }
  void Close() override { FTarget.Close(); }
  bool SupportsExclusiveFiles() override { return FTarget.SupportsExclusiveFiles(); }
  int32_t GetLastError() override { return FTarget.GetLastError(); }
  int32_t CreateFile(const std::string &FilePath) override { return FTarget.CreateFile(FilePath); }
  int32_t OpenFile(const std::string &FilePath, int32_t Mode) override {
    return FTarget.OpenFile(FilePath, Mode);
  }

  // The counters are shared by every thread that uses the file system (a
  // container's writer thread, the catalog's unlock thread).
  int32_t FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) override {
    std::lock_guard<std::recursive_mutex> guard(FCountMutex);
    ++ReadCount;
    if (ReadCount == FailReadAt)
      return Fail();
    if (ReadCount == ThrowReadAt)
      throw std::runtime_error("the tile chain under the file is broken");
    if (ReadCount == ShortReadAt)
      Count /= 2;
    int32_t n = FTarget.FileRead(Handle, Pos, Data, Count);
    ReadSizes.push_back(n);
    return n;
  }

  int32_t FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) override {
    std::lock_guard<std::recursive_mutex> guard(FCountMutex);
    ++WriteCount;
    if (WriteCount == FailWriteAt)
      return Fail();
    bool cut = false;
    if (WriteCount == ShortWriteAt) {
      Count /= 2;
      cut = true;
    }
    if (Count > DiskFreeBytes) {
      Count = static_cast<int32_t>(DiskFreeBytes);
      cut = true;
    }
    int32_t n = Count > 0 ? FTarget.FileWrite(Handle, Pos, Data, Count) : 0;
    if (n > 0)
      DiskFreeBytes -= n;
    WriteSizes.push_back(n);
    if (cut)
      FTarget.SetLastError(112);
    return n;
  }

  int64_t GetFileSize(int32_t Handle) override { return FTarget.GetFileSize(Handle); }
  void SetFileSize(int32_t Handle, int64_t Size) override { FTarget.SetFileSize(Handle, Size); }
  bool EndOfFile(int32_t Handle, int64_t Pos) override { return FTarget.EndOfFile(Handle, Pos); }
  // ThrowOnClose: the file is closed, then the close raises (as a container
  // does when it cannot write its journal).
  void CloseFile(int32_t Handle) override {
    FTarget.CloseFile(Handle);
    if (ThrowOnClose)
      throw std::runtime_error("closing failed");
  }
  int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override {
    return FTarget.LockFile(Handle, StartPos, EndPos, WriteLock);
  }
  bool UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override {
    return FTarget.UnlockFile(Handle, StartPos, EndPos, WriteLock);
  }
  bool CreateDir(const std::string &DirPath) override { return FTarget.CreateDir(DirPath); }
  bool RemoveDir(const std::string &DirPath) override { return FTarget.RemoveDir(DirPath); }
  bool FindFirstFile(const std::string &Path, uint32_t Attr, TLxFindFileRec &Rec) override {
    return FTarget.FindFirstFile(Path, Attr, Rec);
  }
  bool FindNextFile(TLxFindFileRec &Rec) override { return FTarget.FindNextFile(Rec); }
  void FindFileClose(TLxFindFileRec &Rec) override { FTarget.FindFileClose(Rec); }
  bool DeleteFile(const std::string &FileName) override { return FTarget.DeleteFile(FileName); }
  int32_t Clear() override { return FTarget.Clear(); }
  bool RenameFile(const std::string &OldName, const std::string &NewName) override {
    if (++RenameCount == FailRenameAt)
      return false;
    return FTarget.RenameFile(OldName, NewName);
  }
  std::string ExpandFileName(const std::string &FileName) override {
    return FTarget.ExpandFileName(FileName);
  }
  bool ForcePath(const std::string &DirPath) override { return FTarget.ForcePath(DirPath); }
  bool SyncFile(int32_t Handle) override { return FTarget.SyncFile(Handle); }

private:
  std::recursive_mutex FCountMutex;
  int32_t Fail() {
    FTarget.SetLastError(FailError);
    return -1;
  }

  TLxFileSystem &FTarget;
};
