/*
 * Provides a base file system whose defaults and composite operations (existence checks, copying a
 * file or a tree) are built from its virtual primitives, plus a POSIX version. The POSIX version
 * resolves paths against a base directory and turns TPosixFile objects into integer handles:
 * indices into a mutex-guarded table whose freed slots are reused. A stream class adds a position
 * to one handle and turns failures into exceptions. Small guards close handles and directory
 * searches on every way out of a scope.
 */
#include "engine/storage/lxFileSystem.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/VlmFormat.h"
#include "platform/PosixError.h"
#include "platform/PosixFile.h"

namespace {

// Closes a handle of a file system when it goes out of scope.
class THandleGuard {
public:
  // Handles that are not valid, such as -1 from a failed open, are never closed.
  THandleGuard(TLxFileSystem &AFileSystem, int32_t AHandle) : FFileSystem(AFileSystem), FHandle(AHandle) {}
  ~THandleGuard() {
    if (TLxFileSystem::IsValidHandle(FHandle))
      FFileSystem.CloseFile(FHandle);
  }
  THandleGuard(const THandleGuard &) = delete;
  THandleGuard &operator=(const THandleGuard &) = delete;
  int32_t Handle() const { return FHandle; }

private:
  TLxFileSystem &FFileSystem;
  int32_t FHandle;
};

// Closes a directory search when it goes out of scope.
class TFindGuard {
public:
  TFindGuard(TLxFileSystem &AFileSystem, TLxFindFileRec &ARec) : FFileSystem(AFileSystem), FRec(ARec) {}
  // Closes the search even when FindFirstFile failed, which is harmless because closing only
  // releases its handle.
  ~TFindGuard() { FFileSystem.FindFileClose(FRec); }
  TFindGuard(const TFindGuard &) = delete;
  TFindGuard &operator=(const TFindGuard &) = delete;

private:
  TLxFileSystem &FFileSystem;
  TLxFindFileRec &FRec;
};

// rfind at position 0 tests only the prefix, without scanning the rest of S.
bool StartsWith(const std::string &S, const char *Prefix) { return S.rfind(Prefix, 0) == 0; }

void FillFindRec(const TPosixDirEntry &Entry, TLxFindFileRec &Rec) {
  Rec.Name = Entry.Name;
  Rec.Size = Entry.Size;
  Rec.Attr = (Entry.IsDirectory ? lfaDirectory : 0u) | (Entry.ReadOnly ? lfaReadOnly : 0u);
  Rec.Time = PosixDosDateTime(Entry.ModifyTime);
}

} // namespace

// --- TLxFileSystem ---

std::string TLxFileSystem::GetBaseDirectory() { return std::string(1, FDelimiter); }

// The base file system has no directory creation to force, so it reports success; IsFileAtPath,
// SyncFile and SyncDirectory below also succeed without doing anything.
bool TLxFileSystem::ForcePath(const std::string &) { return true; }

// Refuses an existing file with oseAlreadyExists. Otherwise it creates an empty file, closes it
// and reopens it with Mode.
int32_t TLxFileSystem::CreateNewFile(const std::string &FilePath, int32_t Mode) {
  if (FileExists(FilePath)) {
    SetLastError(oseAlreadyExists);
    return -1;
  }
  int32_t created = CreateFile(FilePath);
  if (!IsValidHandle(created))
    return -1;
  CloseFile(created);
  return OpenFile(FilePath, Mode);
}

bool TLxFileSystem::IsFileAtPath(int32_t, const std::string &) { return true; }
bool TLxFileSystem::SyncFile(int32_t) { return true; }
bool TLxFileSystem::SyncDirectory(const std::string &) { return true; }

// With '/', "a" and "b" give "a/b", "a/" and "b" give "a/b", and an empty Dir gives just "b".
std::string TLxFileSystem::JoinPath(const std::string &Dir, const std::string &Name) const {
  if (Dir.empty())
    return Name;
  if (Dir.back() == FDelimiter)
    return Dir + Name;
  return Dir + FDelimiter + Name;
}

// A directory with that name does not count as a file.
bool TLxFileSystem::FileExists(const std::string &FileName) {
  TLxFindFileRec rec;
  TFindGuard guard(*this, rec);
  return FindFirstFile(FileName, 0, rec) && (rec.Attr & lfaDirectory) == 0;
}

// The trailing delimiter is stripped so "dir/" is looked up as "dir"; passing lfaDirectory keeps
// directories from being excluded.
bool TLxFileSystem::DirectoryExists(const std::string &DirName) {
  std::string dir = DirName;
  if (!dir.empty() && dir.back() == FDelimiter)
    dir.pop_back();
  TLxFindFileRec rec;
  TFindGuard guard(*this, rec);
  return FindFirstFile(dir, lfaDirectory, rec) && (rec.Attr & lfaDirectory) != 0;
}

// Codes below 1000 are OS errors; 1000 means no locking support.
std::string TLxFileSystem::GetErrorMessage(int32_t ErrorCode) {
  if (ErrorCode < 1000)
    return PosixErrorMessage(ErrorCode);
  if (ErrorCode == 1000)
    return "No locking support";
  return "Unknown reason";
}

// A target that is a directory receives the source's last name: "/a/b.txt" into "/d" goes to
// "/d/b.txt". The loop ends on a short chunk, so a size that is a multiple of 4096 ends with a
// read of 0.
bool TLxFileSystem::CopyFile(const std::string &Source, const std::string &Target) {
  std::string target = Target;
  if (DirectoryExists(Target)) {
    auto cut = Source.find_last_of(FDelimiter);
    target = JoinPath(Target, cut == std::string::npos ? Source : Source.substr(cut + 1));
  }
  THandleGuard src(*this, OpenFile(Source, lfmOpenRead));
  if (!IsValidHandle(src.Handle()))
    return false;
  THandleGuard dst(*this, CreateFile(target));
  if (!IsValidHandle(dst.Handle()))
    return false;
  constexpr int32_t kChunk = 4096;
  std::vector<char> buffer(kChunk);
  for (int64_t pos = 0;; pos += kChunk) {
    int32_t got = FileRead(src.Handle(), pos, buffer.data(), kChunk);
    if (got < 0)
      return false; // a failed read is a failure, not the end of the file
    if (got > 0 && FileWrite(dst.Handle(), pos, buffer.data(), got) != got)
      return false;
    if (got < kChunk)
      return true;
  }
}

// Copies a tree from another file system into this one, creating subdirectories and recursing into
// them. Each file is copied in 32 KiB chunks up to its reported size. Every failure throws
// EInOutError carrying the error of the file system that failed.
void TLxFileSystem::CopyFrom(TLxFileSystem &FileSystem, const std::string &SrcDirName,
                             const std::string &DstDirName) {
  std::vector<char> buffer(32768);
  TLxFindFileRec rec;
  TFindGuard guard(FileSystem, rec);
  bool found = FileSystem.FindFirstFile(FileSystem.JoinPath(SrcDirName, "*.*"), lfaAnyFile, rec);
  for (; found; found = FileSystem.FindNextFile(rec)) {
    if (rec.Name == "." || rec.Name == "..")
      continue;
    std::string src = FileSystem.JoinPath(SrcDirName, rec.Name);
    std::string dst = JoinPath(DstDirName, rec.Name);
    if (rec.Attr & lfaDirectory) {
      if (!CreateDir(dst))
        throw EInOutError(VlmFormat("Cannot create directory \"%s\".", {ExpandFileName(dst)}),
                          GetLastError());
      CopyFrom(FileSystem, src, dst);
      continue;
    }
    THandleGuard in(FileSystem, FileSystem.OpenFile(src, lfmOpenRead));
    if (!IsValidHandle(in.Handle()))
      throw EInOutError(VlmFormat("Cannot open source file \"%s\".", {FileSystem.ExpandFileName(src)}),
                        FileSystem.GetLastError());
    THandleGuard out(*this, CreateFile(dst));
    if (!IsValidHandle(out.Handle()))
      throw EInOutError(VlmFormat("Cannot create file \"%s\".", {ExpandFileName(dst)}), GetLastError());
    int64_t size = FileSystem.GetFileSize(in.Handle());
    if (size < 0)
      throw EInOutError(VlmFormat("Cannot read source file \"%s\".", {FileSystem.ExpandFileName(src)}),
                        FileSystem.GetLastError());
    // Unlike CopyFile, a short read here is an error, since the size was known in advance.
    for (int64_t pos = 0; pos < size;) {
      int32_t chunk = static_cast<int32_t>(std::min<int64_t>(32768, size - pos));
      if (FileSystem.FileRead(in.Handle(), pos, buffer.data(), chunk) != chunk)
        throw EInOutError(VlmFormat("Cannot read source file \"%s\".", {FileSystem.ExpandFileName(src)}),
                          FileSystem.GetLastError());
      if (FileWrite(out.Handle(), pos, buffer.data(), chunk) != chunk)
        throw EInOutError(VlmFormat("Cannot write file \"%s\".", {ExpandFileName(dst)}), GetLastError());
      pos += chunk;
    }
  }
}

// --- TLxOSFileSystem ---

TLxOSFileSystem::TLxOSFileSystem() : TLxFileSystem('/') {}

TLxOSFileSystem::~TLxOSFileSystem() = default;

// Absolute paths are returned as given; relative ones go under the base, with one leading "./"
// dropped and each leading "../" removing a base component. With base "/home/x", "../y" gives
// "/home/y". With base "/", "../a" gives "/a", because the root cannot be left. With the relative
// base "x", "../../y" gives "../y". An empty Path gives the base with a trailing '/'.
std::string TLxOSFileSystem::ResolvePath(const std::string &Path) const {
  if (FBaseDirectory.empty())
    return Path;
  std::string base = FBaseDirectory;
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  if (Path.empty())
    return base.back() == '/' ? base : base + '/';
  if (Path[0] == '/')
    return Path;
  bool absolute = base[0] == '/';
  if (base == "/")
    base.clear();
  std::string rest = Path;
  if (StartsWith(rest, "./"))
    rest.erase(0, 2);
  while (StartsWith(rest, "../")) {
    if (base.empty() && !absolute)
      break; // a relative base used up: the remaining steps stay in the path
    rest.erase(0, 3);
    auto cut = base.find_last_of('/');
    base = cut == std::string::npos ? std::string() : base.substr(0, cut);
  }
  if (base.empty())
    return absolute ? '/' + rest : rest;
  return base + '/' + rest;
}

void TLxOSFileSystem::SetLastError(int32_t Code) { PosixSetLastError(Code); }

int32_t TLxOSFileSystem::GetLastError() { return PosixGetLastError(); }

// A failed open (null File) gives -1 and leaves the table as it is. Otherwise the lowest free slot
// is reused, which keeps handle numbers small.
int32_t TLxOSFileSystem::AddFile(std::unique_ptr<TPosixFile> File) {
  if (!File)
    return -1;
  std::lock_guard<std::mutex> guard(FHandlesMutex);
  auto free = std::find(FHandles.begin(), FHandles.end(), nullptr);
  if (free != FHandles.end()) {
    *free = std::move(File);
    return static_cast<int32_t>(free - FHandles.begin());
  }
  FHandles.push_back(std::move(File));
  return static_cast<int32_t>(FHandles.size() - 1);
}

// Returns a shared copy, so a concurrent CloseFile cannot destroy the file while a caller still
// uses it. A handle out of range or already closed sets oseInvalidHandle.
std::shared_ptr<TPosixFile> TLxOSFileSystem::FileOf(int32_t Handle) {
  {
    std::lock_guard<std::mutex> guard(FHandlesMutex);
    if (Handle >= 0 && static_cast<size_t>(Handle) < FHandles.size() && FHandles[static_cast<size_t>(Handle)])
      return FHandles[static_cast<size_t>(Handle)];
  }
  PosixSetLastError(oseInvalidHandle);
  return nullptr;
}

int32_t TLxOSFileSystem::OpenHandleCount() {
  std::lock_guard<std::mutex> guard(FHandlesMutex);
  return static_cast<int32_t>(
      std::count_if(FHandles.begin(), FHandles.end(), [](auto &f) { return f != nullptr; }));
}

int32_t TLxOSFileSystem::CreateFile(const std::string &FilePath) {
  return AddFile(TPosixFile::Open(ResolvePath(FilePath), TPosixAccess::paReadWrite, true, true));
}

int32_t TLxOSFileSystem::OpenFile(const std::string &FilePath, int32_t Mode) {
  // A physically exclusive file system makes every open exclusive, whatever Mode asks.
  if (FPhysicallyExclusive)
    Mode = (Mode & 0xAF) | lfmShareExclusive;
  TPosixAccess access;
  // The low two bits choose the access; any other value is rejected as an invalid parameter.
  switch (Mode & 3) {
  case lfmOpenRead:
    access = TPosixAccess::paRead;
    break;
  case lfmOpenWrite:
    access = TPosixAccess::paWrite;
    break;
  case lfmOpenReadWrite:
    access = TPosixAccess::paReadWrite;
    break;
  default:
    PosixSetLastError(oseInvalidParameter);
    return -1;
  }
  bool exclusive = (Mode & lfmShareExclusive) != 0;
  return AddFile(TPosixFile::Open(ResolvePath(FilePath), access, exclusive, false));
}

// Failed is -1 for a bad handle and 0 for a negative position, which transfers nothing.
std::shared_ptr<TPosixFile> TLxOSFileSystem::TransferTarget(int32_t Handle, int64_t Pos, int32_t &Failed) {
  auto file = FileOf(Handle);
  Failed = -1;
  if (file && Pos < 0) {
    PosixSetLastError(oseInvalidParameter);
    Failed = 0; // a position that cannot be reached transfers nothing
    return nullptr;
  }
  return file;
}

int32_t TLxOSFileSystem::FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) {
  int32_t failed;
  auto file = TransferTarget(Handle, Pos, failed);
  return file ? static_cast<int32_t>(file->Read(Pos, Data, Count)) : failed;
}

int32_t TLxOSFileSystem::FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) {
  int32_t failed;
  auto file = TransferTarget(Handle, Pos, failed);
  return file ? static_cast<int32_t>(file->Write(Pos, Data, Count)) : failed;
}

// Throws on failure instead of returning a negative size.
int64_t TLxOSFileSystem::GetFileSize(int32_t Handle) {
  auto file = FileOf(Handle);
  int64_t size = 0;
  if (!file || !file->Size(size))
    throw Exception(VlmFormat("Windows cannot determine file size (%d).", {PosixGetLastError()}));
  return size;
}

// Only shrinks: a size at or above the current one leaves the file as it is.
void TLxOSFileSystem::SetFileSize(int32_t Handle, int64_t Size) {
  int64_t current = GetFileSize(Handle);
  if (Size >= current)
    return;
  auto file = FileOf(Handle);
  if (!file || !file->Truncate(Size))
    throw EInOutError("Cannot set end of of file", PosixGetLastError());
}

// A file whose size cannot be read counts as at its end.
bool TLxOSFileSystem::EndOfFile(int32_t Handle, int64_t Pos) {
  auto file = FileOf(Handle);
  int64_t size = 0;
  if (!file || !file->Size(size))
    return true;
  return Pos >= size;
}

void TLxOSFileSystem::CloseFile(int32_t Handle) {
  // closing is declared before the lock guard, so the file is destroyed after the mutex is
  // released. Its slot stays null so AddFile can reuse the number.
  std::shared_ptr<TPosixFile> closing;
  std::lock_guard<std::mutex> guard(FHandlesMutex);
  if (Handle >= 0 && static_cast<size_t>(Handle) < FHandles.size())
    closing = std::move(FHandles[static_cast<size_t>(Handle)]);
}

// Returns the LockRange result, or -1 for an invalid handle. The write flag is ignored.
int32_t TLxOSFileSystem::LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool) {
  auto file = FileOf(Handle);
  return file ? file->LockRange(StartPos, EndPos) : -1;
}

bool TLxOSFileSystem::UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool) {
  auto file = FileOf(Handle);
  return file && file->UnlockRange(StartPos, EndPos);
}

// PosixCreateNewFile creates the file, then it is opened with Mode; a failed creation returns -1
// without opening.
int32_t TLxOSFileSystem::CreateNewFile(const std::string &FilePath, int32_t Mode) {
  if (!PosixCreateNewFile(ResolvePath(FilePath)))
    return -1;
  return OpenFile(FilePath, Mode);
}

bool TLxOSFileSystem::IsFileAtPath(int32_t Handle, const std::string &FilePath) {
  auto file = FileOf(Handle);
  return file && file->IsAtPath(ResolvePath(FilePath));
}

bool TLxOSFileSystem::SyncFile(int32_t Handle) {
  auto file = FileOf(Handle);
  if (!file) {
    PosixSetLastError(oseInvalidHandle);
    return false;
  }
  return file->Sync();
}

bool TLxOSFileSystem::SyncDirectory(const std::string &DirPath) {
  return PosixSyncDirectory(ResolvePath(DirPath));
}

bool TLxOSFileSystem::CreateDir(const std::string &DirPath) { return PosixCreateDir(ResolvePath(DirPath)); }

bool TLxOSFileSystem::RemoveDir(const std::string &DirPath) { return PosixRemoveDir(ResolvePath(DirPath)); }

bool TLxOSFileSystem::DeleteFile(const std::string &FileName) {
  return PosixDeleteFile(ResolvePath(FileName));
}

bool TLxOSFileSystem::RenameFile(const std::string &OldName, const std::string &NewName) {
  return PosixRenameFile(ResolvePath(OldName), ResolvePath(NewName));
}

bool TLxOSFileSystem::FindFirstFile(const std::string &Path, uint32_t Attr, TLxFindFileRec &FindFileRec) {
  FindFileClose(FindFileRec);
  std::string resolved = ResolvePath(Path);
  auto cut = resolved.find_last_of('/');
  std::string dir = cut == std::string::npos ? std::string()
                    : cut == 0               ? std::string("/")
                                             : resolved.substr(0, cut);
  std::string pattern = cut == std::string::npos ? resolved : resolved.substr(cut + 1);
  FindFileRec.ExcludeAttr = ~Attr & (lfaHidden | lfaSysFile | lfaDirectory);
  FindFileRec.FindData = {dir, pattern};
  if (pattern.empty()) {
    PosixSetLastError(oseFileNotFound);
    return false;
  }
  // Without a search handle, a following FindNextFile reports oseNoMoreFiles.
  if (!PosixHasWildcards(pattern)) {
    // One name: look it up instead of reading the whole directory.
    TPosixDirEntry entry;
    if (!PosixStat(dir.empty() ? pattern : (dir == "/" ? dir : dir + '/') + pattern, entry))
      return false;
    FillFindRec(entry, FindFileRec);
    if (FindFileRec.Attr & FindFileRec.ExcludeAttr) {
      PosixSetLastError(oseFileNotFound);
      return false;
    }
    return true;
  }
  auto reader = TPosixDirReader::Open(dir);
  if (!reader)
    return false;
  // The reader is stored type-erased, so the deleter casts it back before deleting.
  FindFileRec.FindHandle =
      std::shared_ptr<void>(reader.release(), [](void *p) { delete static_cast<TPosixDirReader *>(p); });
  if (FindNextFile(FindFileRec))
    return true;
  FindFileClose(FindFileRec);
  PosixSetLastError(oseFileNotFound);
  return false;
}

// Skips names that do not match the pattern and entries with excluded attributes. Running out of
// entries returns false.
bool TLxOSFileSystem::FindNextFile(TLxFindFileRec &FindFileRec) {
  auto *reader = static_cast<TPosixDirReader *>(FindFileRec.FindHandle.get());
  if (!reader) {
    PosixSetLastError(oseNoMoreFiles);
    return false;
  }
  TPosixDirEntry entry;
  while (reader->Next(entry)) {
    if (!PosixMatchesPattern(entry.Name, FindFileRec.FindData.Pattern))
      continue;
    FillFindRec(entry, FindFileRec);
    if ((FindFileRec.Attr & FindFileRec.ExcludeAttr) == 0)
      return true;
  }
  return false;
}

void TLxOSFileSystem::FindFileClose(TLxFindFileRec &FindFileRec) { FindFileRec.FindHandle.reset(); }

// --- TLxFileSystemStream ---

TLxFileSystemStream::TLxFileSystemStream(int32_t AHandle, TLxFileSystem &AFileSystem)
    : FHandle(AHandle), FFileSystem(&AFileSystem) {}

// lfmCreate creates the file; any other Mode opens it. Failures become ELxFileAlreadyExistsError
// or ELxFileNotFoundError where the error code says so, and EFCreateError or EFOpenError
// otherwise.
TLxFileSystemStream::TLxFileSystemStream(const std::string &FileName, TLxFileSystem &FileSystem, int32_t Mode)
    : FFileName(FileName), FFileSystem(&FileSystem) {
  if (Mode == lfmCreate) {
    FHandle = FileSystem.CreateFile(FileName);
    if (!TLxFileSystem::IsValidHandle(FHandle)) {
      int32_t err = FileSystem.GetLastError();
      std::string msg = VlmFormat("Cannot create file \"%s\". %s",
                                  {FileSystem.ExpandFileName(FileName), TLxFileSystem::GetErrorMessage(err)});
      if (err == oseAlreadyExists)
        throw ELxFileAlreadyExistsError(msg);
      throw EFCreateError(msg);
    }
  } else {
    FHandle = FileSystem.OpenFile(FileName, Mode);
    if (!TLxFileSystem::IsValidHandle(FHandle)) {
      int32_t err = FileSystem.GetLastError();
      std::string msg = VlmFormat("Cannot open file \"%s\". %s",
                                  {FileSystem.ExpandFileName(FileName), TLxFileSystem::GetErrorMessage(err)});
      if (err == oseFileNotFound)
        throw ELxFileNotFoundError(msg);
      throw EFOpenError(msg);
    }
  }
}

std::unique_ptr<TLxFileSystemStream> TLxFileSystemStream::CreateFromHandle(int32_t Handle,
                                                                           TLxFileSystem &FileSystem) {
  return std::unique_ptr<TLxFileSystemStream>(new TLxFileSystemStream(Handle, FileSystem));
}

TLxFileSystemStream::~TLxFileSystemStream() {
  if (TLxFileSystem::IsValidHandle(FHandle))
    FFileSystem->CloseFile(FHandle);
}

// A failure and the end of the file both give 0 and leave the position unchanged.
int32_t TLxFileSystemStream::Read(void *Buffer, int32_t Count) {
  int32_t n = FFileSystem->FileRead(FHandle, FPosition, Buffer, Count);
  if (n <= 0)
    return 0;
  FPosition += n;
  return n;
}

int32_t TLxFileSystemStream::Write(const void *Buffer, int32_t Count) {
  int32_t n = FFileSystem->FileWrite(FHandle, FPosition, Buffer, Count);
  if (n <= 0)
    return 0;
  FPosition += n;
  return n;
}

// The new position is not checked; a negative one later makes reads and writes return 0.
int64_t TLxFileSystemStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
  case soBeginning:
    FPosition = Offset;
    break;
  case soCurrent:
    FPosition += Offset;
    break;
  case soEnd:
    FPosition = FFileSystem->GetFileSize(FHandle) + Offset;
    break;
  }
  return FPosition;
}

// The lock covers StartPos up to StartPos+Length. LockFile returns 1 when the lock is granted and
// 0 when it is refused; any other value is an error and throws.
bool TLxFileSystemStream::LockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  int32_t r = FFileSystem->LockFile(FHandle, StartPos, StartPos + Length, ForWrite);
  if (r == 1)
    return true;
  if (r == 0)
    return false;
  throw EStreamError(VlmFormat("Cannot lock storage \"%s\"; error code = %d", {FFileName, r}));
}

void TLxFileSystemStream::UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  FFileSystem->UnlockFile(FHandle, StartPos, StartPos + Length, ForWrite);
}

bool TLxFileSystemStream::IsRangeLocked(int64_t StartPos, int64_t Length) {
  return LxIsRangeLocked(*FFileSystem, FHandle, StartPos, Length);
}

// Probes by taking a write lock and releasing it at once. A refused or failed lock counts as
// locked.
bool LxIsRangeLocked(TLxFileSystem &FileSystem, int32_t Handle, int64_t StartPos, int64_t Length) {
  if (FileSystem.LockFile(Handle, StartPos, StartPos + Length, true) <= 0)
    return true;
  FileSystem.UnlockFile(Handle, StartPos, StartPos + Length, true);
  return false;
}
