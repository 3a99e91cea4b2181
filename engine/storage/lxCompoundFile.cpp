// TLxCompoundFileIntf: the container facade. Opening joins the process-wide
// implementation of the same file (same device and inode); every file-system
// operation runs under a logical read or write lock of this facade's client.
// PerformCheck, Compress and the exports: lxCompoundFileTools.cpp.
#include "engine/storage/lxCompoundFile.h"

#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxCompoundFileImpl.h"
#include "engine/storage/lxMemory.h"
#include "platform/PosixError.h"
#include "platform/PosixFile.h"

namespace {

// The process-wide list of shared open implementations, each with the number
// of facades joined to it. No container's critical section is entered while
// the mutex is held: a thread inside a read or write span of one container
// (which keeps that container's section) may open or close a facade, so the
// order section -> registry must be the only one.
struct TRegistered {
  // A weak reference, so the registry never keeps an implementation alive; entries whose object is
  // gone are skipped and pruned by Unregister.
  std::weak_ptr<TLxCompoundFileImpl> Impl;
  // The number of facades joined to the implementation; the last one to leave closes it.
  int32_t Facades = 0;
};
std::mutex GRegistryMutex;
std::vector<TRegistered> GRegistry;

TRegistered *FindRegistered(const std::string &FileName) {
  // Files are matched by device and inode, not by name, so two spellings of one path, or links to
  // it, join one implementation.
  struct stat st {};
  // A path that cannot be stat'ed, such as a file that does not exist yet, matches nothing, and
  // Open then opens a fresh implementation.
  if (stat(FileName.c_str(), &st) != 0)
    return nullptr;
  for (auto &registered : GRegistry)
    if (auto impl = registered.Impl.lock())
      if (impl->IsOpen() && impl->Device() == static_cast<uint64_t>(st.st_dev) &&
          impl->Inode() == static_cast<uint64_t>(st.st_ino))
        return &registered;
  // The pointer returned points into GRegistry, so it is only used while GRegistryMutex is held
  // and before any push_back.
  return nullptr;
}

void Unregister(const TLxCompoundFileImpl *Impl) {
  // Removes the entry of Impl together with every entry whose implementation has expired.
  std::erase_if(GRegistry, [&](const TRegistered &R) {
    auto p = R.Impl.lock();
    return !p || p.get() == Impl;
  });
}

} // namespace

TLxCompoundFileIntf::TLxCompoundFileIntf() : TLxFileSystem('\\') {}

TLxCompoundFileIntf::TLxCompoundFileIntf(const std::string &AFileName)
    : TLxFileSystem('\\'), FFileName(AFileName) {}

TLxCompoundFileIntf::~TLxCompoundFileIntf() {
  // Errors from Close are swallowed, since a destructor must not throw.
  try {
    Close();
  } catch (...) {
  }
}

void TLxCompoundFileIntf::CheckOpen(bool ForWriting) const {
  if (!FCompoundFileImpl)
    throw EInOutError(VlmFormat("Compound file \"%s\" not open.", {FFileName}));
  if (ForWriting && FReadOnly)
    throw EInOutError(VlmFormat("Compound file \"%s\" not open for writing.", {FFileName}));
}

void TLxCompoundFileIntf::SetFileName(const std::string &Value) {
  // These settings only take effect when Open runs, so they cannot change while the file is open.
  if (IsOpen())
    throw EInOutError("Compound file is already open.");
  FFileName = Value;
}

void TLxCompoundFileIntf::SetReadOnly(bool Value) {
  if (IsOpen())
    throw EInOutError("Compound file is already open.");
  FReadOnly = Value;
}

void TLxCompoundFileIntf::SetExclusive(bool Value) {
  if (IsOpen())
    throw EInOutError("Compound file is already open.");
  FExclusive = Value;
}

void TLxCompoundFileIntf::SetSharedAccess(bool Value) {
  if (IsOpen())
    throw EInOutError("Compound file is already open.");
  FSharedAccess = Value;
}

int32_t TLxCompoundFileIntf::FileMode() const {
  return (FReadOnly ? lfmOpenRead : lfmOpenReadWrite) | (FExclusive ? lfmShareExclusive : lfmShareDenyNone);
}

int32_t TLxCompoundFileIntf::GetPageSize() { return kLxTileSize; }

// Reading the code also resets it to 0, so each error is reported once.
int32_t TLxCompoundFileIntf::GetLastError() { return FLastError.exchange(0); }

namespace {

// The entry a path names: its directory and index (-1 when missing).
struct TLocated {
  TLxFileRef Dir;
  int32_t Index = -1;
  bool IsDirectory = false;
  TLxVirtualDirectory &D() const { return *Dir.AsDirectory(); }
};

TLocated Locate(TLxCompoundFileImpl &Impl, const std::string &Path) {
  // Index stays -1 when the path is invalid or names the root, when its directory cannot be
  // resolved, or when the name is missing.
  TLocated result;
  TLxContainerPath path = LxSplitContainerPath(Path);
  if (!path.Valid || path.Name.empty())
    return result;
  result.Dir = Impl.ResolveDir(path.Dirs);
  if (result.Dir)
    result.Index = result.D().Lookup(path.Name);
  if (result.Index >= 0)
    result.IsDirectory = result.D().ReadEntry(result.Index).IsDirectory;
  return result;
}

// Frees the tiles and the entry of a located file or empty directory that
// nobody has open; the last-error code otherwise.
int32_t RemoveEntry(TLxCompoundFileImpl &Impl, const TLocated &Entry) {
  TLxFileRef file = Impl.FileAt(Entry.D(), Entry.Index);
  // The reference taken just above counts one, so a count above 1 means the file is open
  // elsewhere.
  if (file->RefCount() > 1)
    return oseSharingViolation;
  if (Entry.IsDirectory && !file.AsDirectory()->IsEmpty())
    return oseDirNotEmpty;
  // The tiles are freed before the entry, and the detached reference is handed to DiscardFile.
  file->Resize(0);
  Entry.D().FreeEntry(Entry.Index);
  Impl.DiscardFile(file.Detach());
  return 0;
}

} // namespace

// --- opening and closing ---

void TLxCompoundFileIntf::Open() {
  if (IsOpen())
    return;
  // A new implementation with this facade's client, made before the
  // registry is locked (see GRegistryMutex); dropped unopened when the file
  // is joined instead.
  auto fresh =
      std::make_shared<TLxCompoundFileImpl>(FFileName, FReadOnly, FExclusive || FPhysicallyExclusive);
  const int32_t client = fresh->AddClient();
  std::shared_ptr<TLxCompoundFileImpl> joined;
  {
    std::lock_guard<std::mutex> guard(GRegistryMutex);
    // Only facades with shared access join; any other facade always gets a private implementation.
    if (FSharedAccess)
      if (TRegistered *registered = FindRegistered(FFileName)) {
        joined = registered->Impl.lock();
        ++registered->Facades;
      }
    // Opening under the mutex makes a second facade opening the same file at the same time find
    // this one and join it, instead of opening a second implementation.
    if (!joined) {
      try {
        fresh->Open();
      } catch (...) {
        // On failure the client added above is removed before rethrowing.
        fresh->RemoveClient(client);
        throw;
      }
      // A private implementation is never registered, so no other facade can find it.
      if (FSharedAccess)
        GRegistry.push_back({fresh, 1});
    }
  }
  if (joined) {
    // A joining facade adopts the read-only and exclusive modes of the open implementation,
    // overriding its own.
    FCompoundFileImpl = joined;
    FClientHdl = joined->AddClient();
    FReadOnly = joined->ReadOnly();
    FExclusive = joined->Exclusive();
    FPageSize = kLxTileSize;
    return;
  }
  FCompoundFileImpl = fresh;
  FClientHdl = client;
  FPageSize = kLxTileSize;
}

void TLxCompoundFileIntf::Commit(bool Sync) {
  // Only requires the file to be open, not open for writing.
  CheckOpen(false);
  auto &impl = *FCompoundFileImpl;
  TLxCriticalSectionGuard guard(impl.CriticalSection());
  impl.CommitNow(Sync);
}

void TLxCompoundFileIntf::ReleaseHandles() {
  auto &impl = *FCompoundFileImpl;
  TLxCriticalSectionGuard guard(impl.CriticalSection());
  // Each handle's file is released, and its slot nulled, under the section; idle locks are then
  // released once.
  for (auto &file : FFileHandles)
    if (file) {
      impl.ReleaseFile(std::exchange(file, nullptr));
    }
  FFileHandles.clear();
  impl.ReleaseIdleLocks();
}

void TLxCompoundFileIntf::LeaveImpl() {
  // The facade is detached first, so it counts as closed even if a later step throws.
  std::shared_ptr<TLxCompoundFileImpl> impl = std::move(FCompoundFileImpl);
  FCompoundFileImpl.reset();
  impl->RemoveClient(FClientHdl);
  // An implementation of its own (not shared) has no other facade.
  bool last = true;
  {
    std::lock_guard<std::mutex> guard(GRegistryMutex);
    for (auto &registered : GRegistry)
      if (registered.Impl.lock() == impl) {
        last = --registered.Facades == 0;
        break;
      }
    // The last facade removes the entry so that later opens cannot join an implementation that is
    // closing.
    if (last)
      Unregister(impl.get());
  }
  FClientHdl = 0;
  // Close runs after the mutex is released, in keeping with the rule that no section is entered
  // while the mutex is held.
  if (last)
    impl->Close();
}

void TLxCompoundFileIntf::Close() {
  if (!IsOpen())
    return;
  // Both steps always run; if both throw, the first exception is the one rethrown.
  std::exception_ptr first;
  try {
    ReleaseHandles();
  } catch (...) {
    first = std::current_exception();
  }
  try {
    LeaveImpl();
  } catch (...) {
    if (!first)
      first = std::current_exception();
  }
  if (first)
    std::rethrow_exception(first);
}

// --- handles ---

TLxVirtualFile *TLxCompoundFileIntf::FileOfHandle(int32_t Handle) {
  // Handles are numbered from kLxFirstHandle; the index is computed in 64 bits so the subtraction
  // cannot overflow. For example, kLxFirstHandle + 2 names slot 2.
  const int64_t index = int64_t{Handle} - kLxFirstHandle;
  if (index >= 0 && index < static_cast<int64_t>(FFileHandles.size()) &&
      FFileHandles[static_cast<size_t>(index)])
    return FFileHandles[static_cast<size_t>(index)];
  FLastError = oseInvalidHandle;
  return nullptr;
}

int32_t TLxCompoundFileIntf::AddHandle(TLxVirtualFile *File) {
  // The lowest free slot is reused: with slots [A, null, C], the new handle is kLxFirstHandle + 1.
  for (size_t i = 0; i < FFileHandles.size(); ++i)
    if (!FFileHandles[i]) {
      FFileHandles[i] = File;
      return kLxFirstHandle + static_cast<int32_t>(i);
    }
  FFileHandles.push_back(File);
  return kLxFirstHandle + static_cast<int32_t>(FFileHandles.size()) - 1;
}

// --- files ---

int32_t TLxCompoundFileIntf::CreateFile(const std::string &FilePath) {
  // Runs under the write lock; every failure returns -1 and records its cause in FLastError.
  TLockScope lock(*this, true);
  if (!lock)
    return -1;
  auto &impl = lock.Impl();
  TLxContainerPath path = LxSplitContainerPath(FilePath);
  if (!path.Valid || path.Name.empty()) {
    FLastError = oseInvalidParameter;
    return -1;
  }
  TLxFileRef dir = impl.ResolveDir(path.Dirs);
  if (!dir) {
    FLastError = osePathNotFound;
    return -1;
  }
  TLxVirtualDirectory &d = *dir.AsDirectory();
  int32_t index = d.Lookup(path.Name);
  TLxFileRef file;
  if (index >= 0) {
    // A directory with the name cannot be replaced by a file.
    if (d.ReadEntry(index).IsDirectory) {
      FLastError = oseAccessDenied;
      return -1;
    }
    file = impl.FileAt(d, index);
    // The reference just taken counts one, so a higher count means the file is open through
    // another handle.
    if (file->RefCount() > 1) {
      FLastError = oseSharingViolation;
      return -1;
    }
    // An existing file that nobody else has open is truncated to 0 bytes.
    file->Resize(0);
  } else {
    index = d.AddEntry(path.Name, false);
    file = impl.FileAt(d, index);
  }
  // Detach moves the reference into the handle table; CloseFile or ReleaseHandles releases it.
  return AddHandle(file.Detach());
}

// The mode argument is ignored; the file is always opened under the read lock.
int32_t TLxCompoundFileIntf::OpenFile(const std::string &FilePath, int32_t) {
  TLockScope lock(*this, false);
  if (!lock)
    return -1;
  TLocated entry = Locate(lock.Impl(), FilePath);
  // A directory is reported as not found, like a missing file.
  if (entry.Index < 0 || entry.IsDirectory) {
    FLastError = oseFileNotFound;
    return -1;
  }
  return AddHandle(lock.Impl().FileAt(entry.D(), entry.Index).Detach());
}

int32_t TLxCompoundFileIntf::FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) {
  TLockScope lock(*this, false);
  if (!lock)
    return -1;
  TLxVirtualFile *file = FileOfHandle(Handle);
  return file ? file->Read(Pos, Data, Count) : -1;
}

int32_t TLxCompoundFileIntf::FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) {
  TLockScope lock(*this, true);
  if (!lock)
    return -1;
  TLxVirtualFile *file = FileOfHandle(Handle);
  return file ? file->Write(Pos, Data, Count) : -1;
}

int64_t TLxCompoundFileIntf::GetFileSize(int32_t Handle) {
  TLockScope lock(*this, false);
  if (!lock)
    return -1;
  TLxVirtualFile *file = FileOfHandle(Handle);
  return file ? file->Size() : -1;
}

void TLxCompoundFileIntf::SetFileSize(int32_t Handle, int64_t Size) {
  TLockScope lock(*this, true);
  if (!lock)
    return;
  TLxVirtualFile *file = FileOfHandle(Handle);
  if (!file)
    return;
  // A negative size changes nothing and records oseInvalidParameter.
  if (Size < 0) {
    FLastError = oseInvalidParameter;
    return;
  }
  file->Resize(Size);
}

bool TLxCompoundFileIntf::EndOfFile(int32_t Handle, int64_t Pos) {
  TLockScope lock(*this, false);
  // A failed lock or an invalid handle answers true, so read loops stop.
  if (!lock)
    return true;
  TLxVirtualFile *file = FileOfHandle(Handle);
  return !file || Pos >= file->Size();
}

void TLxCompoundFileIntf::CloseFile(int32_t Handle) {
  // Uses the critical section alone, without a logical lock, so a handle can be closed in any
  // state.
  CheckOpen(false);
  FLastError = 0;
  auto &impl = *FCompoundFileImpl;
  TLxCriticalSectionGuard guard(impl.CriticalSection());
  TLxVirtualFile *file = FileOfHandle(Handle);
  if (!file)
    return;
  // The slot is nulled before the release, so the handle can be reused even if the release throws.
  FFileHandles[static_cast<size_t>(Handle - kLxFirstHandle)] = nullptr;
  impl.ReleaseFile(file);
  impl.ReleaseIdleLocks();
}

// The byte range is ignored: a valid handle takes the logical read or write lock of the whole
// container. Returns 1 when it is taken, 0 when not, and -1 for an invalid handle.
int32_t TLxCompoundFileIntf::LockFile(int32_t Handle, int64_t, int64_t, bool WriteLock) {
  CheckOpen(WriteLock);
  FLastError = 0;
  {
    // The section is left before BeginWrite or BeginRead is called.
    TLxCriticalSectionGuard guard(FCompoundFileImpl->CriticalSection());
    if (!FileOfHandle(Handle))
      return -1;
  }
  return (WriteLock ? BeginWrite() : BeginRead()) ? 1 : 0;
}

bool TLxCompoundFileIntf::UnlockFile(int32_t Handle, int64_t, int64_t, bool WriteLock) {
  CheckOpen(false);
  FLastError = 0;
  {
    TLxCriticalSectionGuard guard(FCompoundFileImpl->CriticalSection());
    if (!FileOfHandle(Handle))
      return false;
  }
  try {
    if (WriteLock)
      EndWrite();
    else
      EndRead();
  } catch (const ELxCompoundFileError &) {
    FLastError = oseNotLocked;
    return false;
  }
  return true;
}

// --- directories and names ---

bool TLxCompoundFileIntf::CreateDir(const std::string &DirPath) {
  TLockScope lock(*this, true);
  if (!lock)
    return false;
  TLxContainerPath path = LxSplitContainerPath(DirPath);
  if (!path.Valid || path.Name.empty()) {
    // A valid path with an empty name, such as the root, already exists.
    FLastError = path.Valid ? oseAlreadyExists : oseInvalidParameter;
    return false;
  }
  TLxFileRef dir = lock.Impl().ResolveDir(path.Dirs);
  if (!dir) {
    FLastError = osePathNotFound;
    return false;
  }
  if (dir.AsDirectory()->Lookup(path.Name) >= 0) {
    FLastError = oseAlreadyExists;
    return false;
  }
  dir.AsDirectory()->AddEntry(path.Name, true);
  return true;
}

bool TLxCompoundFileIntf::RemoveDir(const std::string &DirPath) {
  TLockScope lock(*this, true);
  if (!lock)
    return false;
  TLocated entry = Locate(lock.Impl(), DirPath);
  // Only an entry that is a directory may be removed, and only while it is empty and not open.
  FLastError = entry.Index < 0 || !entry.IsDirectory ? osePathNotFound : RemoveEntry(lock.Impl(), entry);
  return FLastError == 0;
}

bool TLxCompoundFileIntf::DeleteFile(const std::string &FileName) {
  TLockScope lock(*this, true);
  if (!lock)
    return false;
  TLocated entry = Locate(lock.Impl(), FileName);
  FLastError = entry.Index < 0 || entry.IsDirectory ? oseFileNotFound : RemoveEntry(lock.Impl(), entry);
  return FLastError == 0;
}

bool TLxCompoundFileIntf::RenameFile(const std::string &OldName, const std::string &NewName) {
  TLockScope lock(*this, true);
  if (!lock)
    return false;
  auto &impl = lock.Impl();
  TLxContainerPath from = LxSplitContainerPath(OldName);
  TLxContainerPath to = LxSplitContainerPath(NewName);
  if (!from.Valid || !to.Valid || from.Name.empty() || to.Name.empty()) {
    FLastError = oseInvalidParameter;
    return false;
  }
  // Renaming only works within one directory, whose components are compared with LxSameName; a
  // rename that would move the entry gives oseNotSameDevice.
  bool sameDir = from.Dirs.size() == to.Dirs.size();
  for (size_t i = 0; sameDir && i < from.Dirs.size(); ++i)
    sameDir = LxSameName(from.Dirs[i], to.Dirs[i]);
  if (!sameDir) {
    FLastError = oseNotSameDevice;
    return false;
  }
  TLxFileRef dir = impl.ResolveDir(from.Dirs);
  int32_t index = dir ? dir.AsDirectory()->Lookup(from.Name) : -1;
  if (index < 0) {
    FLastError = oseFileNotFound;
    return false;
  }
  // Two entries of one directory never carry the same name.
  int32_t clash = dir.AsDirectory()->Lookup(to.Name);
  // Renaming an entry onto the name it already has is allowed, since Lookup then finds that same
  // entry.
  if (clash >= 0 && clash != index) {
    FLastError = oseAlreadyExists;
    return false;
  }
  TLxVirtualFile *open = impl.FindInstance(dir.AsDirectory(), index);
  // FindInstance takes no reference, so any count above 0 means the file is open.
  if (open && open->RefCount() > 0) {
    FLastError = oseSharingViolation;
    return false;
  }
  TLxDirEntry e = dir.AsDirectory()->ReadEntry(index);
  e.Name = to.Name;
  dir.AsDirectory()->WriteEntry(index, e);
  return true;
}

std::string TLxCompoundFileIntf::ExpandFileName(const std::string &FileName) {
  // A name with no delimiter is placed in the root: "data.bin" becomes "\data.bin".
  if (FileName.find_first_of("\\/") != std::string::npos)
    return FileName;
  return "\\" + FileName;
}

namespace {

void FillFound(TLxVirtualDirectory &Dir, int32_t Index, TLxFindFileRec &Rec) {
  TLxDirEntry e = Dir.ReadEntry(Index);
  Rec.Name = LxNameToUtf8(e.Name);
  Rec.Size = e.Size;
  Rec.Attr = e.IsDirectory ? lfaDirectory : 0u;
  Rec.Time = LxDaysToDosDateTime(e.Modified);
  // The index is stored so that FindNextFile resumes after it.
  Rec.DirIndex = Index;
}

} // namespace

bool TLxCompoundFileIntf::FindFirstFile(const std::string &Path, uint32_t Attr, TLxFindFileRec &FindFileRec) {
  TLockScope lock(*this, false);
  if (!lock)
    return false;
  auto &impl = lock.Impl();
  TLxContainerPath path = LxSplitContainerPath(Path);
  FindFileRec.VirtDir = &impl;
  FindFileRec.DirIndex = -1;
  // An empty name stands for the root directory itself, which is found only when Attr asks for
  // directories.
  if (path.Name.empty()) {
    if ((Attr & lfaDirectory) == 0) {
      FLastError = oseFileNotFound;
      return false;
    }
    FindFileRec.Name.clear();
    FindFileRec.Size = impl.RootDir().Size();
    FindFileRec.Attr = lfaDirectory;
    FindFileRec.Time = 0;
    // With the pattern cleared, the next FindNextFile reports no more files.
    FindFileRec.PathPattern.clear();
    return true;
  }
  TLxFileRef dir = path.Valid ? impl.ResolveDir(path.Dirs) : TLxFileRef();
  if (!dir) {
    FLastError = osePathNotFound;
    return false;
  }
  std::string dirPath;
  for (const auto &d : path.Dirs)
    dirPath += "\\" + LxNameToUtf8(d);
  // The directory's path is kept as text so that FindNextFile can resolve the directory again.
  FindFileRec.FindData = {dirPath, path.Name};
  FindFileRec.PathPattern = path.Name;
  int32_t index = dir.AsDirectory()->Match(path.Name);
  if (index < 0) {
    FLastError = oseFileNotFound;
    return false;
  }
  FillFound(*dir.AsDirectory(), index, FindFileRec);
  return true;
}

bool TLxCompoundFileIntf::FindNextFile(TLxFindFileRec &FindFileRec) {
  TLockScope lock(*this, false);
  if (!lock)
    return false;
  if (FindFileRec.PathPattern.empty()) {
    FLastError = oseNoMoreFiles;
    return false;
  }
  // The directory is resolved again: its object may have gone meanwhile.
  TLxContainerPath path = LxSplitContainerPath(FindFileRec.FindData.Directory + "\\x");
  TLxFileRef dir = lock.Impl().ResolveDir(path.Dirs);
  // The search resumes at the entry after the last one found.
  int32_t index = dir ? dir.AsDirectory()->Match(FindFileRec.PathPattern, FindFileRec.DirIndex + 1) : -1;
  if (index < 0) {
    FLastError = oseNoMoreFiles;
    return false;
  }
  FillFound(*dir.AsDirectory(), index, FindFileRec);
  return true;
}

// --- container operations ---

void TLxCompoundFileIntf::NewFile() {
  if (IsOpen())
    throw EInOutError("Compound file is already open.");
  auto file = TPosixFile::Open(FFileName, TPosixAccess::paReadWrite, true, true);
  if (!file)
    throw EInOutError(VlmFormat("Cannot create file %s.", {FFileName}), PosixGetLastError());
  // The header is followed by two 32-bit values set to -1.
  uint8_t head[lchHeaderSize + 8] = {};
  TLxMemory h(static_cast<void *>(head), sizeof head);
  h.WriteUInt32(lchMagic, kLxCompoundMagic);
  h.WriteInt32(lchVersion, kLxCompoundVersion);
  h.WriteInt32(lchTileSize, kLxTileSize);
  // The container starts with two tiles: the header, and tile 1, which holds the root directory.
  h.WriteInt32(lchTileCount, 2);
  h.WriteInt32(lchRootSize, kLxDirEntrySize);
  h.WriteInt32(lchFreeHead, kLxNoTile);
  h.WriteInt32(lchChangeCounter, 0);
  h.WriteInt32(lchHeaderSize, -1);
  h.WriteInt32(lchHeaderSize + 4, -1);
  uint8_t entry[kLxDirEntrySize] = {};
  // The root directory's only content, one zeroed entry with start tile -1, is written at offset
  // kLxTileSize, the start of tile 1.
  TLxMemory(static_cast<void *>(entry), sizeof entry).WriteInt32(ldeStartTile, -1);
  if (file->Write(0, head, sizeof head) != static_cast<int64_t>(sizeof head) ||
      file->Write(kLxTileSize, entry, sizeof entry) != static_cast<int64_t>(sizeof entry) ||
      // a new database survives a power loss once made: its bytes and its name
      !file->Sync() || !PosixSyncDirectory(PosixParentDirectory(FFileName)))
    throw EInOutError(VlmFormat("Cannot create file %s.", {FFileName}), PosixGetLastError());
}

bool TLxCompoundFileIntf::IsCompoundFile(const std::string &FileName) {
  auto file = TPosixFile::Open(FileName, TPosixAccess::paRead, false, false);
  if (!file) {
    int32_t err = PosixGetLastError();
    // An open failure other than not-found counts as true, so an existing file that cannot be
    // opened is not taken as absent.
    return err != oseFileNotFound && err != osePathNotFound;
  }
  uint8_t magic[4];
  return file->Read(0, magic, 4) == 4 &&
         TLxMemory(static_cast<const void *>(magic), 4).ReadUInt32(0) == kLxCompoundMagic;
}

bool TLxCompoundFileIntf::BeginRead() {
  CheckOpen(false);
  FLastError = 0;
  if (FCompoundFileImpl->BeginRead(FClientHdl))
    return true;
  // A lock that cannot be taken is reported as false, with the implementation's lock error in
  // FLastError.
  FLastError = FCompoundFileImpl->LastLockError();
  return false;
}

bool TLxCompoundFileIntf::BeginWrite() {
  CheckOpen(true);
  FLastError = 0;
  if (FCompoundFileImpl->BeginWrite(FClientHdl))
    return true;
  FLastError = FCompoundFileImpl->LastLockError();
  return false;
}

void TLxCompoundFileIntf::EndRead() {
  CheckOpen(false);
  FCompoundFileImpl->EndRead(FClientHdl);
}

void TLxCompoundFileIntf::EndWrite() {
  // Only requires the file to be open; a write lock can be ended on any open file.
  CheckOpen(false);
  FCompoundFileImpl->EndWrite(FClientHdl);
}

bool TLxCompoundFileIntf::HasOpenFiles() {
  CheckOpen(false);
  TLxCriticalSectionGuard guard(FCompoundFileImpl->CriticalSection());
  return FCompoundFileImpl->HasOpenFiles();
}

// --- diagnostics ---

int64_t TLxCompoundFileIntf::CachedTileCount() {
  CheckOpen(false);
  TLxCriticalSectionGuard guard(FCompoundFileImpl->CriticalSection());
  return FCompoundFileImpl->CachedTileCount();
}

int32_t TLxCompoundFileIntf::GetFirstPageNo(const std::string &FilePath) {
  TLockScope lock(*this, false);
  if (!lock)
    return -1;
  if (LxSplitContainerPath(FilePath).Name.empty())
    return 1;
  TLocated entry = Locate(lock.Impl(), FilePath);
  if (entry.Index < 0)
    return -1;
  int32_t start = entry.D().ReadEntry(entry.Index).StartTile;
  // A negative start tile, a file without tiles, gives -1.
  return start < 0 ? -1 : start;
}

int32_t TLxCompoundFileIntf::GetSuccessorPage(int32_t PageNo) {
  TLockScope lock(*this, false);
  return lock ? lock.Impl().GetFat(PageNo) : -1;
}

int32_t TLxCompoundFileIntf::GetFreeListPage() {
  TLockScope lock(*this, false);
  return lock ? lock.Impl().FreeListHead() : -1;
}

void TLxCompoundFileIntf::GetPageData(int32_t PageNo, void *Data) {
  TLockScope lock(*this, false);
  // Unlike the other diagnostics, this one raises when the read lock cannot be taken.
  if (!lock)
    throw EInOutError("Sharing violation", oseSharingViolation);
  if (PageNo < 0 || PageNo >= lock.Impl().TileCount())
    LxRaiseDamaged(FFileName, VlmFormat("tile %d is outside the container", {PageNo}));
  lock.Impl().ReadTiles(PageNo, 1, static_cast<uint8_t *>(Data));
}

int32_t TLxCompoundFileIntf::FreePagesCount() {
  TLockScope lock(*this, false);
  return lock ? static_cast<int32_t>(lock.Impl().FreeList().size()) : -1;
}

int32_t TLxCompoundFileIntf::PageCount() {
  TLockScope lock(*this, false);
  return lock ? lock.Impl().TileCount() : -1;
}

std::vector<int32_t> TLxCompoundFileIntf::GetChain(const std::string &FilePath) {
  TLockScope lock(*this, false);
  if (!lock)
    return {};
  auto &impl = lock.Impl();
  // An empty path asks for the free-tile list rather than a file's chain.
  if (FilePath.empty())
    return impl.FreeList();
  // A path with an empty name asks for the root directory's chain.
  if (LxSplitContainerPath(FilePath).Name.empty()) {
    impl.RootDir().ChainLength();
    return impl.RootDir().Chain();
  }
  TLocated entry = Locate(impl, FilePath);
  if (entry.Index < 0)
    return {};
  TLxFileRef file = impl.FileAt(entry.D(), entry.Index);
  file->ChainLength();
  return file->Chain();
}
