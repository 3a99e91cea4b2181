// lxFileSystem: the abstract file system every stored byte goes through,
// its implementation over the operating system's files below a base
// directory, and the framework stream over any file system.
//
// Handles are integers issued by the file system that opened the file:
// valid when >= 0, -1 for none. Handles of different file systems are
// unrelated numbers.
//
// The open-mode word (the same bits in every file system):
//   bits 0-1  0 read, 1 write, 2 read and write
//   bits 4-7  0x10 no sharing (exclusive), 0x20 others may read,
//             0x40 others may read and write
//   0xFF00    create (the stream constructors only)
// On the operating system, a mode with bit 0x10 (0x10, 0x30) opens
// exclusively and every other one (0, 0x20, 0x40) shared: shared opens
// coexist, an exclusive open excludes every other open, in this process or
// another (sharing violation 32).
//
// Bytes it reserves on disk: none of a file's data. The sharing modes are
// an OFD lock on byte 2^62 (kShareModeLockOffset), far beyond any data, so
// LockFile ranges must end at or below it.
//
// Last-error numbers (GetLastError): 2 file not found, 3 path not found,
// 5 access denied, 6 invalid handle, 32 sharing violation, 33 lock
// violation, 87 invalid parameter, 112 disk full, 145 directory not empty,
// 158 range not locked, 183 already exists; GetErrorMessage gives the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/lxClasses.h"

enum TLxFileMode : uint16_t {
  lfmOpenRead = 0x00,
  lfmOpenWrite = 0x01,
  lfmOpenReadWrite = 0x02,
  lfmShareExclusive = 0x10,
  lfmShareDenyWrite = 0x20,
  lfmShareDenyNone = 0x40,
  lfmCreate = 0xFF00,
};

// Attribute bits of a found entry.
enum : uint32_t {
  lfaReadOnly = 0x01,
  lfaHidden = 0x02,
  lfaSysFile = 0x04,
  lfaDirectory = 0x10,
  lfaAnyFile = 0x1FF, // every bit: the search of a whole tree
};

// What an operating-system search keeps between FindFirstFile and
// FindNextFile.
struct TLxOSFindData {
  std::string Directory; // resolved directory being searched
  std::string Pattern;   // name pattern within it
};

// A directory search record, filled by FindFirstFile / FindNextFile and
// released by FindFileClose. Resources held by FindHandle are also released
// when the record is destroyed.
struct TLxFindFileRec {
  uint32_t Time = 0; // last write, DOS packed date-time
  int64_t Size = 0;
  uint32_t Attr = 0;                // lfaDirectory for directories
  std::string Name;                 // without path
  uint32_t ExcludeAttr = 0;         // OS searches: attributes skipped
  std::shared_ptr<void> FindHandle; // OS searches: the open search
  TLxOSFindData FindData;           // OS searches
  int32_t DirIndex = -1;            // container searches: entry index
  void *VirtDir = nullptr;          // container searches: the directory
  std::string PathPattern;          // container searches: name pattern
};

// The abstract file system. The virtual operations keep their slot order.
// Failures are reported by results (-1, 0, false) with the reason in
// GetLastError, except where an operation says it raises.
//
// Thread-safety: the file-system object keeps no state a caller could race
// on beyond its handle table (guarded inside); callers serialise their use
// of one handle. GetLastError of the OS file system is per thread.
class TLxFileSystem {
public:
  virtual ~TLxFileSystem() = default;
  TLxFileSystem(const TLxFileSystem &) = delete;
  TLxFileSystem &operator=(const TLxFileSystem &) = delete;

  // 0: the base directory; the default is the path delimiter alone.
  virtual std::string GetBaseDirectory();
  // 1, 2: the page (tile) size of the file system.
  virtual int32_t GetPageSize() = 0;
  virtual void SetPageSize(int32_t Value) = 0;
  // 3
  virtual void SetLastError(int32_t Code) = 0;
  // 4, 5: open and close the file system as a whole (no-ops by default).
  virtual void Open() {}
  virtual void Close() {}
  // 6: whether files have sharing modes of their own.
  virtual bool SupportsExclusiveFiles() = 0;
  // 7: the last error code.
  virtual int32_t GetLastError() = 0;
  // 8: creates (or truncates) FilePath for reading and writing, exclusively.
  // The handle, or -1.
  [[nodiscard]] virtual int32_t CreateFile(const std::string &FilePath) = 0;
  // 9: opens an existing file with Mode (see the mode word). The handle, or -1.
  [[nodiscard]] virtual int32_t OpenFile(const std::string &FilePath, int32_t Mode) = 0;
  // 10, 11: transfer Count bytes at Pos. The count transferred (fewer at the
  // end of the file or on failure), 0 when Pos is invalid, -1 on failure.
  [[nodiscard]] virtual int32_t FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) = 0;
  [[nodiscard]] virtual int32_t FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) = 0;
  // 12, 13, 14
  virtual int64_t GetFileSize(int32_t Handle) = 0;
  virtual void SetFileSize(int32_t Handle, int64_t Size) = 0;
  virtual bool EndOfFile(int32_t Handle, int64_t Pos) = 0;
  // 15
  virtual void CloseFile(int32_t Handle) = 0;
  // 16: locks [StartPos, EndPos). 1 locked, 0 refused, negative on failure.
  [[nodiscard]] virtual int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos,
                                         bool WriteLock) = 0;
  // 17: releases a lock taken by LockFile; false when it was not held.
  virtual bool UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) = 0;
  // 18, 19
  [[nodiscard]] virtual bool CreateDir(const std::string &DirPath) = 0;
  [[nodiscard]] virtual bool RemoveDir(const std::string &DirPath) = 0;
  // 20, 21, 22: directory search; true when an entry was found.
  [[nodiscard]] virtual bool FindFirstFile(const std::string &Path, uint32_t Attr,
                                           TLxFindFileRec &FindFileRec) = 0;
  [[nodiscard]] virtual bool FindNextFile(TLxFindFileRec &FindFileRec) = 0;
  virtual void FindFileClose(TLxFindFileRec &FindFileRec) = 0;
  // 23
  [[nodiscard]] virtual bool DeleteFile(const std::string &FileName) = 0;
  // 24
  virtual int32_t Clear() = 0;
  // 25: never replaces an existing NewName.
  [[nodiscard]] virtual bool RenameFile(const std::string &OldName, const std::string &NewName) = 0;
  // 26
  virtual std::string ExpandFileName(const std::string &FileName) = 0;
  // 27: makes sure the directory exists; the default answers true.
  virtual bool ForcePath(const std::string &DirPath);
  // 28: creates FilePath only when nothing exists at that path yet and opens
  // it with Mode. The handle, or -1 (183 when the file exists: another
  // creator came first). The default checks and creates in two steps, which
  // is atomic only under the file system's own serialisation.
  [[nodiscard]] virtual int32_t CreateNewFile(const std::string &FilePath, int32_t Mode);
  // 29: whether Handle still names the file at FilePath (it was not deleted
  // or replaced since it was opened). The default answers true.
  virtual bool IsFileAtPath(int32_t Handle, const std::string &FilePath);
  // 30: makes what was written to Handle durable (it survives a crash of the
  // machine, not only of the process). False on failure (last error set).
  // The default answers true: the file system keeps nothing of its own.
  virtual bool SyncFile(int32_t Handle);
  // 31: makes the names in directory DirPath durable: files created,
  // deleted or renamed in it survive a crash of the machine, not only of
  // the process ("" is the base directory). False on failure (last error
  // set). The default answers true: the file system keeps nothing of its own.
  virtual bool SyncDirectory(const std::string &DirPath);

  std::string BaseDirectory() { return GetBaseDirectory(); }
  int32_t PageSize() { return GetPageSize(); }
  bool PhysicallyExclusive() const { return FPhysicallyExclusive; }
  void SetPhysicallyExclusive(bool Value) { FPhysicallyExclusive = Value; }
  // The path delimiter of this file system ("/" on the OS, "\\" inside a
  // container).
  char Delimiter() const { return FDelimiter; }

  static bool IsValidHandle(int32_t Handle) { return Handle >= 0; }
  // Whether FileName names a file (not a directory).
  bool FileExists(const std::string &FileName);
  // Whether DirName (a trailing delimiter allowed) names a directory.
  bool DirectoryExists(const std::string &DirName);
  // The text of a last-error code: below 1000 the operating system's text,
  // 1000 "No locking support", above "Unknown reason".
  static std::string GetErrorMessage(int32_t ErrorCode);

  // Copies file Source to Target (or into Target when it is a directory).
  // False when either cannot be opened or any read or write fails; a failed
  // copy may leave a partial target.
  [[nodiscard]] bool CopyFile(const std::string &Source, const std::string &Target);
  // Copies every file and directory below SrcDirName of FileSystem to
  // DstDirName of this file system, each file to exactly its size. Raises
  // EInOutError when a directory cannot be made, a file cannot be opened or
  // created, or any read or write transfers fewer bytes than asked.
  void CopyFrom(TLxFileSystem &FileSystem, const std::string &SrcDirName, const std::string &DstDirName);

  // Joins a directory and a name with this file system's delimiter.
  std::string JoinPath(const std::string &Dir, const std::string &Name) const;

protected:
  explicit TLxFileSystem(char ADelimiter = '/') : FDelimiter(ADelimiter) {}

  bool FPhysicallyExclusive = false;

private:
  const char FDelimiter;
};

class TPosixFile;

// The operating system's files below a base directory. Every path argument
// is resolved against the base (ResolvePath). GetLastError is the calling
// thread's last error. Handles are indexes of the object's own handle table.
class TLxOSFileSystem : public TLxFileSystem {
public:
  TLxOSFileSystem();
  ~TLxOSFileSystem() override;

  void SetBaseDirectory(const std::string &Value) { FBaseDirectory = Value; }
  // The path Path names: unchanged when the base is empty or Path is
  // absolute; the base plus one delimiter for an empty Path; else the base
  // and Path, after a leading "./" is dropped and every leading "../" takes
  // the base one directory up.
  std::string ResolvePath(const std::string &Path) const;

  std::string GetBaseDirectory() override { return FBaseDirectory; }
  int32_t GetPageSize() override { return 8192; }
  void SetPageSize(int32_t) override {}
  void SetLastError(int32_t Code) override;
  bool SupportsExclusiveFiles() override { return true; }
  int32_t GetLastError() override;
  [[nodiscard]] int32_t CreateFile(const std::string &FilePath) override;
  // With PhysicallyExclusive set the sharing bits become 0x10.
  [[nodiscard]] int32_t OpenFile(const std::string &FilePath, int32_t Mode) override;
  [[nodiscard]] int32_t FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) override;
  [[nodiscard]] int32_t FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) override;
  // Raises Exception "Windows cannot determine file size (%d)." with the
  // last-error code when the size cannot be had (a bad handle included).
  int64_t GetFileSize(int32_t Handle) override;
  // Only shrinks; raises EInOutError "Cannot set end of of file" when the
  // file cannot be cut. A size at or above the current one does nothing.
  void SetFileSize(int32_t Handle, int64_t Size) override;
  // True also for a bad handle.
  bool EndOfFile(int32_t Handle, int64_t Pos) override;
  void CloseFile(int32_t Handle) override;
  // An exclusive lock of [StartPos, EndPos) per handle, refused at once (0,
  // last error 33) when another handle or process holds an overlapping range
  // or this handle holds one itself; -1 with 6 for a bad handle, 87 for an
  // empty or negative range. WriteLock is not used.
  [[nodiscard]] int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  // Releases exactly a range LockFile granted to this handle.
  bool UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  [[nodiscard]] bool CreateDir(const std::string &DirPath) override;
  [[nodiscard]] bool RemoveDir(const std::string &DirPath) override;
  // Path is a directory and a name pattern ("*", "?"; "*.*" = "*"). Files
  // are always found, directories only with lfaDirectory in Attr; "." and
  // ".." never.
  [[nodiscard]] bool FindFirstFile(const std::string &Path, uint32_t Attr,
                                   TLxFindFileRec &FindFileRec) override;
  [[nodiscard]] bool FindNextFile(TLxFindFileRec &FindFileRec) override;
  void FindFileClose(TLxFindFileRec &FindFileRec) override;
  [[nodiscard]] bool DeleteFile(const std::string &FileName) override;
  int32_t Clear() override { return 0; }
  [[nodiscard]] bool RenameFile(const std::string &OldName, const std::string &NewName) override;
  std::string ExpandFileName(const std::string &FileName) override { return ResolvePath(FileName); }
  // O_CREAT|O_EXCL, then an open with Mode.
  [[nodiscard]] int32_t CreateNewFile(const std::string &FilePath, int32_t Mode) override;
  // Same device and inode as the path, and still linked.
  bool IsFileAtPath(int32_t Handle, const std::string &FilePath) override;
  // fsync of the file; 6 for a bad handle.
  bool SyncFile(int32_t Handle) override;
  // fsync of the directory (opened read-only).
  bool SyncDirectory(const std::string &DirPath) override;

  // Number of open handles (for leak checks in tests).
  int32_t OpenHandleCount();

private:
  std::shared_ptr<TPosixFile> FileOf(int32_t Handle);
  // The file of Handle for a transfer at Pos; null with Failed set to the
  // answer (-1 bad handle, 0 negative position).
  std::shared_ptr<TPosixFile> TransferTarget(int32_t Handle, int64_t Pos, int32_t &Failed);
  int32_t AddFile(std::unique_ptr<TPosixFile> File);

  std::string FBaseDirectory;
  std::mutex FHandlesMutex; // guards FHandles
  std::vector<std::shared_ptr<TPosixFile>> FHandles;
};

// A framework stream over one file of any file system. It owns its handle
// and closes it on destruction. Seeking never touches the file.
//
// Thread-safety: one thread at a time.
class TLxFileSystemStream : public TStream {
public:
  // Mode lfmCreate creates the file with CreateFile; any other mode opens it
  // with OpenFile. Raises ELxFileAlreadyExistsError / EFCreateError ("Cannot
  // create file \"%s\". %s") or ELxFileNotFoundError / EFOpenError ("Cannot
  // open file \"%s\". %s") with the expanded name and the reason.
  TLxFileSystemStream(const std::string &FileName, TLxFileSystem &FileSystem, int32_t Mode);
  // Wraps a handle that is already open; the stream owns it from now on.
  static std::unique_ptr<TLxFileSystemStream> CreateFromHandle(int32_t Handle, TLxFileSystem &FileSystem);
  ~TLxFileSystemStream() override;

  [[nodiscard]] int32_t Read(void *Buffer, int32_t Count) override;
  [[nodiscard]] int32_t Write(const void *Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FFileSystem->GetFileSize(FHandle); }
  void SetSize(int64_t NewSize) override { FFileSystem->SetFileSize(FHandle, NewSize); }

  // Locks [StartPos, StartPos + Length): true when granted, false when held
  // by someone else; raises EStreamError "Cannot lock storage \"%s\"; error
  // code = %d" for any other answer of the file system.
  [[nodiscard]] bool LockRange(int64_t StartPos, int64_t Length, bool ForWrite);
  void UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite);
  // Whether another holds a lock overlapping the range (a trial lock that is
  // released again at once).
  bool IsRangeLocked(int64_t StartPos, int64_t Length);

  int32_t Handle() const { return FHandle; }
  const std::string &FileName() const { return FFileName; }
  TLxFileSystem &FileSystem() const { return *FFileSystem; }

private:
  TLxFileSystemStream(int32_t AHandle, TLxFileSystem &AFileSystem);

  std::string FFileName;
  int32_t FHandle = -1;
  int64_t FPosition = 0;
  TLxFileSystem *FFileSystem; // borrowed
};

// Whether a trial exclusive lock of [StartPos, StartPos + Length) on Handle
// is refused, i.e. someone else holds an overlapping lock; a granted trial
// lock is released at once. Shared by the stream classes.
bool LxIsRangeLocked(TLxFileSystem &FileSystem, int32_t Handle, int64_t StartPos, int64_t Length);
