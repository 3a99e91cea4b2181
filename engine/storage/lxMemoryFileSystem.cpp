/*
 * Keeps a file system in memory. FFiles maps each normalised path to a shared TFile holding bytes
 * and byte-range locks, FDirs holds the directory paths, and FHandles is a slot table whose index
 * is the handle number. Each public operation takes FMutex, normalises its path and works on these
 * maps; the private helpers expect the lock already held. Failures are recorded in FLastError
 * through Fail and Refuse. Opens hold the TFile by shared pointer, so deleting or renaming a path
 * leaves handles already open on it working.
 */
#include "engine/storage/lxMemoryFileSystem.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmFormat.h"
#include "platform/PosixError.h"
#include "platform/PosixFile.h"

TLxMemoryFileSystem::TLxMemoryFileSystem() : TLxFileSystem('/') {}

TLxMemoryFileSystem::~TLxMemoryFileSystem() = default;

// Splits on both '/' and '\\' and drops empty and "." parts; the loop runs until i passes size so
// the last part is taken. For example, "/a//./b\\c" yields the parts "", "a", "", ".", "b", "c"
// and returns "a/b/c". A ".." part is kept as an ordinary name.
std::string TLxMemoryFileSystem::Normalise(const std::string &Path) {
  std::string out;
  size_t i = 0;
  while (i <= Path.size()) {
    size_t j = i;
    while (j < Path.size() && Path[j] != '/' && Path[j] != '\\')
      ++j;
    std::string part = Path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty())
        out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

// "a/b/c" gives "a/b", and a single part gives the empty string, which stands for the root.
std::string TLxMemoryFileSystem::ParentOf(const std::string &Path) {
  auto cut = Path.find_last_of('/');
  return cut == std::string::npos ? std::string() : Path.substr(0, cut);
}

// The root is implied and never stored in FDirs.
bool TLxMemoryFileSystem::ParentExists(const std::string &Path) const {
  std::string parent = ParentOf(Path);
  return parent.empty() || FDirs.count(parent) != 0;
}

// A handle is valid only if it indexes a slot that is still occupied; a closed handle's slot stays
// null until it is reused.
TLxMemoryFileSystem::TOpen *TLxMemoryFileSystem::OpenOf(int32_t Handle) {
  if (Handle < 0 || static_cast<size_t>(Handle) >= FHandles.size() ||
      !FHandles[static_cast<size_t>(Handle)]) {
    FLastError = oseInvalidHandle;
    return nullptr;
  }
  return FHandles[static_cast<size_t>(Handle)].get();
}

int32_t TLxMemoryFileSystem::Fail(int32_t Code) {
  FLastError = Code;
  return -1;
}

bool TLxMemoryFileSystem::Refuse(int32_t Code) {
  FLastError = Code;
  return false;
}

// Scans every handle slot and compares TFile identity, not path.
bool TLxMemoryFileSystem::IsOpen(const std::shared_ptr<TFile> &File) const {
  return std::any_of(FHandles.begin(), FHandles.end(), [&](const auto &h) { return h && h->File == File; });
}

// Every ancestor directory is added. An existing TFile is reused in place, so handles already open
// on the path see the new content.
void TLxMemoryFileSystem::PutFile(const std::string &FilePath, const std::string &Bytes) {
  std::lock_guard lock(FMutex);
  std::string path = Normalise(FilePath);
  for (std::string dir = ParentOf(path); !dir.empty(); dir = ParentOf(dir))
    FDirs[dir] = true;
  auto &file = FFiles[path];
  if (!file)
    file = std::make_shared<TFile>();
  file->Bytes.assign(Bytes.begin(), Bytes.end());
}

bool TLxMemoryFileSystem::GetFile(const std::string &FilePath, std::string &Bytes) {
  std::lock_guard lock(FMutex);
  auto it = FFiles.find(Normalise(FilePath));
  if (it == FFiles.end())
    return false;
  Bytes.assign(it->second->Bytes.begin(), it->second->Bytes.end());
  return true;
}

// Null slots are closed handles.
int32_t TLxMemoryFileSystem::OpenHandleCount() {
  std::lock_guard lock(FMutex);
  return static_cast<int32_t>(
      std::count_if(FHandles.begin(), FHandles.end(), [](const auto &h) { return h != nullptr; }));
}

void TLxMemoryFileSystem::SetLastError(int32_t Code) {
  std::lock_guard lock(FMutex);
  FLastError = Code;
}

int32_t TLxMemoryFileSystem::GetLastError() {
  std::lock_guard lock(FMutex);
  return FLastError;
}

// Expects the lock held and Path already normalised. The empty path is the root and, like any
// directory, cannot be opened as a file.
int32_t TLxMemoryFileSystem::OpenLocked(const std::string &Path, int32_t Mode, bool Create) {
  if (Path.empty() || FDirs.count(Path))
    return Fail(oseAccessDenied);
  if (!ParentExists(Path))
    return Fail(osePathNotFound);
  auto it = FFiles.find(Path);
  if (it == FFiles.end() && !Create)
    return Fail(oseFileNotFound);
  // An open is exclusive when it creates, when the sharing bits ask for it, or when
  // FPhysicallyExclusive is set.
  bool exclusive = Create || (Mode & lfmShareExclusive) != 0 || FPhysicallyExclusive;
  if (it != FFiles.end()) {
    // An existing open of the same TFile conflicts if either it or the new open is exclusive; two
    // non-exclusive opens can coexist. This check runs before truncation, so a refused create
    // leaves the bytes as they were.
    bool busy = false;
    for (const auto &h : FHandles)
      if (h && h->File == it->second && (exclusive || h->Exclusive))
        busy = true;
    if (busy)
      return Fail(oseSharingViolation);
  }
  auto open = std::make_unique<TOpen>();
  // A new path gets a fresh TFile, while a create on an existing file truncates it in place.
  if (it == FFiles.end())
    it = FFiles.emplace(Path, std::make_shared<TFile>()).first;
  else if (Create)
    it->second->Bytes.clear();
  open->File = it->second;
  open->Exclusive = exclusive;
  // The handle is writable when creating, or when the low two mode bits hold anything other than
  // lfmOpenRead.
  open->CanWrite = Create || (Mode & 3) != lfmOpenRead;
  // The lowest free slot is reused, so a closed handle number can come back for a later open.
  for (size_t i = 0; i < FHandles.size(); ++i)
    if (!FHandles[i]) {
      FHandles[i] = std::move(open);
      return static_cast<int32_t>(i);
    }
  FHandles.push_back(std::move(open));
  return static_cast<int32_t>(FHandles.size() - 1);
}

// Always opens read-write and exclusive, creating the file or truncating an existing one. It fails
// with a sharing violation if the file is open elsewhere.
int32_t TLxMemoryFileSystem::CreateFile(const std::string &FilePath) {
  std::lock_guard lock(FMutex);
  return OpenLocked(Normalise(FilePath), lfmOpenReadWrite | lfmShareExclusive, true);
}

int32_t TLxMemoryFileSystem::OpenFile(const std::string &FilePath, int32_t Mode) {
  std::lock_guard lock(FMutex);
  return OpenLocked(Normalise(FilePath), Mode, false);
}

// The empty file is entered first and then opened with Create false, so sharing and write rights
// follow Mode instead of being forced exclusive.
int32_t TLxMemoryFileSystem::CreateNewFile(const std::string &FilePath, int32_t Mode) {
  std::lock_guard lock(FMutex);
  std::string path = Normalise(FilePath);
  if (FFiles.count(path) || FDirs.count(path))
    return Fail(oseAlreadyExists);
  if (!ParentExists(path))
    return Fail(osePathNotFound);
  FFiles.emplace(path, std::make_shared<TFile>());
  return OpenLocked(path, Mode, false);
}

// An invalid Pos or Count records oseInvalidParameter but returns 0, not -1. Reading at or past
// the end returns 0, and a read crossing the end is shortened: size 10, Pos 8, Count 5 reads 2
// bytes.
int32_t TLxMemoryFileSystem::FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  if (!open)
    return -1;
  if (Pos < 0 || Count < 0) {
    FLastError = oseInvalidParameter;
    return 0;
  }
  const auto &bytes = open->File->Bytes;
  if (Pos >= static_cast<int64_t>(bytes.size()))
    return 0;
  auto n = std::min<int64_t>(Count, static_cast<int64_t>(bytes.size()) - Pos);
  if (n > 0)
    std::memcpy(Data, bytes.data() + Pos, static_cast<size_t>(n));
  return static_cast<int32_t>(n);
}

int32_t TLxMemoryFileSystem::FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  if (!open)
    return -1;
  // Checks run in order: handle, then write right, then parameters, so a read-only handle fails
  // with -1 before the arguments are looked at.
  if (!open->CanWrite)
    return Fail(oseAccessDenied);
  if (Pos < 0 || Count < 0) {
    FLastError = oseInvalidParameter;
    return 0;
  }
  // Written as Pos > Max - Count so that Pos + Count cannot overflow, since Count is non-negative
  // here. With the 1 GiB default, Pos 2^30 - 4 fails with oseDiskFull for Count 8 but succeeds for
  // Count 4.
  if (Pos > FMaxFileSize - Count)
    return Fail(oseDiskFull);
  auto &bytes = open->File->Bytes;
  auto end = static_cast<size_t>(Pos + Count);
  // Writing past the end grows the file and zero-fills any gap between the old end and Pos.
  if (end > bytes.size())
    bytes.resize(end, 0);
  if (Count > 0)
    std::memcpy(bytes.data() + Pos, Data, static_cast<size_t>(Count));
  return Count;
}

int64_t TLxMemoryFileSystem::GetFileSize(int32_t Handle) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  // Unlike the other handle calls, a bad handle here raises instead of returning an error value.
  if (!open)
    throw Exception(VlmFormat("Windows cannot determine file size (%d).", {oseInvalidHandle}));
  return static_cast<int64_t>(open->File->Bytes.size());
}

void TLxMemoryFileSystem::SetFileSize(int32_t Handle, int64_t Size) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  // A read-only handle or a negative Size reports oseAccessDenied; only a missing handle reports
  // oseInvalidHandle.
  if (!open || !open->CanWrite || Size < 0)
    throw EInOutError("Cannot set end of of file", open ? oseAccessDenied : oseInvalidHandle);
  // Only shrinking is done; a Size at or above the current length leaves the file unchanged.
  if (Size < static_cast<int64_t>(open->File->Bytes.size()))
    open->File->Bytes.resize(static_cast<size_t>(Size));
}

bool TLxMemoryFileSystem::EndOfFile(int32_t Handle, int64_t Pos) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  // An invalid handle counts as end of file.
  return !open || Pos >= static_cast<int64_t>(open->File->Bytes.size());
}

void TLxMemoryFileSystem::CloseFile(int32_t Handle) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  if (!open)
    return;
  // Locks taken through this handle are dropped before the slot is freed. The TFile itself lives
  // on while the map or another handle holds it.
  auto &locks = open->File->Locks;
  locks.erase(std::remove_if(locks.begin(), locks.end(), [&](const TLock &l) { return l.Handle == Handle; }),
              locks.end());
  FHandles[static_cast<size_t>(Handle)].reset();
}

// The WriteLock flag is ignored, so every lock is exclusive.
int32_t TLxMemoryFileSystem::LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  if (!open)
    return -1;
  // Ranges are half-open [StartPos, EndPos), so an empty or reversed range is rejected.
  if (StartPos < 0 || EndPos <= StartPos)
    return Fail(oseInvalidParameter);
  // Any overlapping lock refuses the request at once, even one held by the same handle. For
  // example, with [0,10) held, [10,20) is granted but [5,15) returns 0 with oseLockViolation.
  for (const TLock &l : open->File->Locks)
    if (l.Start < EndPos && StartPos < l.End) {
      FLastError = oseLockViolation;
      return 0;
    }
  open->File->Locks.push_back({Handle, StartPos, EndPos});
  return 1;
}

bool TLxMemoryFileSystem::UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  if (!open)
    return false;
  auto &locks = open->File->Locks;
  // Only an exact match of handle, start and end releases a lock; ranges are never split or
  // merged.
  auto it = std::find_if(locks.begin(), locks.end(), [&](const TLock &l) {
    return l.Handle == Handle && l.Start == StartPos && l.End == EndPos;
  });
  if (it == locks.end()) {
    FLastError = oseNotLocked;
    return false;
  }
  locks.erase(it);
  return true;
}

bool TLxMemoryFileSystem::CreateDir(const std::string &DirPath) {
  std::lock_guard lock(FMutex);
  std::string path = Normalise(DirPath);
  // The root, the empty path, counts as already existing.
  if (path.empty() || FDirs.count(path) || FFiles.count(path))
    return Refuse(oseAlreadyExists);
  if (!ParentExists(path))
    return Refuse(osePathNotFound);
  FDirs[path] = true;
  return true;
}

bool TLxMemoryFileSystem::ForcePath(const std::string &DirPath) {
  std::lock_guard lock(FMutex);
  std::string path = Normalise(DirPath);
  // The chain is collected deepest first, then created from the root down, so each directory's
  // parent exists when it is added. A file met on the way stops with oseAlreadyExists and leaves
  // the directories above it in place. An empty path succeeds with nothing to do.
  std::vector<std::string> chain;
  for (std::string dir = path; !dir.empty(); dir = ParentOf(dir))
    chain.push_back(dir);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (FFiles.count(*it))
      return Refuse(oseAlreadyExists);
    FDirs[*it] = true;
  }
  return true;
}

bool TLxMemoryFileSystem::RemoveDir(const std::string &DirPath) {
  std::lock_guard lock(FMutex);
  std::string path = Normalise(DirPath);
  if (!FDirs.count(path))
    return Refuse(oseFileNotFound);
  // The trailing '/' keeps "ab" from counting as inside "a". Because both maps are sorted, the
  // first key not below "a/" starts with it exactly when something lies beneath.
  std::string prefix = path + '/';
  auto below = [&](const auto &Map) {
    auto it = Map.lower_bound(prefix);
    return it != Map.end() && it->first.compare(0, prefix.size(), prefix) == 0;
  };
  if (below(FFiles) || below(FDirs))
    return Refuse(oseDirNotEmpty);
  FDirs.erase(path);
  return true;
}

bool TLxMemoryFileSystem::FindFrom(TLxFindFileRec &FindFileRec) {
  // The entries of one directory in name order: directories and files
  // merged. DirIndex counts the entries already passed.
  std::string dir = FindFileRec.PathPattern.substr(0, FindFileRec.PathPattern.find('\n'));
  std::string pattern = FindFileRec.PathPattern.substr(FindFileRec.PathPattern.find('\n') + 1);
  std::string prefix = dir.empty() ? std::string() : dir + '/';
  std::vector<std::pair<std::string, bool>> entries; // name, is directory
  // Keys under prefix form a contiguous run of the sorted map, and only direct children, with no
  // further '/', are kept.
  auto collect = [&](const auto &Map, bool IsDir) {
    for (auto it = Map.lower_bound(prefix);
         it != Map.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      std::string rest = it->first.substr(prefix.size());
      if (!rest.empty() && rest.find('/') == std::string::npos)
        entries.emplace_back(rest, IsDir);
    }
  };
  collect(FFiles, false);
  collect(FDirs, true);
  // The list is rebuilt on every call, and sorting by name and then by the directory flag keeps
  // the order stable. Entries added or removed between calls shift what DirIndex points at.
  std::sort(entries.begin(), entries.end());
  // A negative DirIndex is treated as 0.
  for (auto i = static_cast<size_t>(std::max(FindFileRec.DirIndex, 0)); i < entries.size(); ++i) {
    const auto &[name, isDir] = entries[i];
    // Of the excluded attributes only the directory bit has an effect, since no entry here carries
    // the hidden or system attribute.
    if (isDir && (FindFileRec.ExcludeAttr & lfaDirectory))
      continue;
    if (!PosixMatchesPattern(name, pattern))
      continue;
    // DirIndex moves past the returned entry so the next call resumes after it.
    FindFileRec.DirIndex = static_cast<int32_t>(i + 1);
    FindFileRec.Name = name;
    FindFileRec.Attr = isDir ? uint32_t{lfaDirectory} : 0u;
    FindFileRec.Size = isDir ? 0 : static_cast<int64_t>(FFiles.at(prefix + name)->Bytes.size());
    // No times are kept, so Time is always 0.
    FindFileRec.Time = 0;
    return true;
  }
  // At the end DirIndex stays at the entry count, so further calls keep failing with
  // oseNoMoreFiles.
  FindFileRec.DirIndex = static_cast<int32_t>(entries.size());
  FLastError = oseNoMoreFiles;
  return false;
}

bool TLxMemoryFileSystem::FindFirstFile(const std::string &Path, uint32_t Attr, TLxFindFileRec &FindFileRec) {
  std::lock_guard lock(FMutex);
  std::string path = Normalise(Path);
  // The last path part is the pattern and the rest is the directory, and "*.*" is widened to "*".
  // A path naming only the root leaves the pattern empty, which is reported as oseFileNotFound.
  std::string pattern =
      path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::string dir = ParentOf(path);
  if (pattern.empty() || pattern == "*.*")
    pattern = pattern.empty() ? "" : "*";
  // Hidden, system and directory entries that Attr does not ask for are excluded.
  FindFileRec.ExcludeAttr = ~Attr & (lfaHidden | lfaSysFile | lfaDirectory);
  FindFileRec.PathPattern = dir + '\n' + pattern;
  FindFileRec.DirIndex = 0;
  if (pattern.empty() || (!dir.empty() && !FDirs.count(dir))) {
    FLastError = pattern.empty() ? oseFileNotFound : osePathNotFound;
    return false;
  }
  if (FindFrom(FindFileRec))
    return true;
  // An empty first search reports oseFileNotFound, replacing the oseNoMoreFiles that FindFrom set.
  FLastError = oseFileNotFound;
  return false;
}

bool TLxMemoryFileSystem::FindNextFile(TLxFindFileRec &FindFileRec) {
  std::lock_guard lock(FMutex);
  // A record without the newline separator, such as one closed by FindFileClose, ends the search
  // at once.
  if (FindFileRec.PathPattern.find('\n') == std::string::npos)
    return Refuse(oseNoMoreFiles);
  return FindFrom(FindFileRec);
}

// Touches only the record, so it takes no lock.
void TLxMemoryFileSystem::FindFileClose(TLxFindFileRec &FindFileRec) {
  FindFileRec.PathPattern.clear();
  FindFileRec.DirIndex = -1;
}

bool TLxMemoryFileSystem::DeleteFile(const std::string &FileName) {
  std::lock_guard lock(FMutex);
  auto it = FFiles.find(Normalise(FileName));
  // A directory path reports oseAccessDenied rather than not found.
  if (it == FFiles.end())
    return Refuse(FDirs.count(Normalise(FileName)) ? oseAccessDenied : oseFileNotFound);
  // An open file is unlinked; its handles keep the bytes until they close.
  FFiles.erase(it);
  return true;
}

int32_t TLxMemoryFileSystem::Clear() {
  std::lock_guard lock(FMutex);
  // Files still open stay under their paths, and directories are dropped only when no file
  // remains.
  for (auto it = FFiles.begin(); it != FFiles.end();)
    it = IsOpen(it->second) ? std::next(it) : FFiles.erase(it);
  if (FFiles.empty())
    FDirs.clear();
  return 0;
}

bool TLxMemoryFileSystem::RenameFile(const std::string &OldName, const std::string &NewName) {
  std::lock_guard lock(FMutex);
  std::string from = Normalise(OldName), to = Normalise(NewName);
  auto it = FFiles.find(from);
  if (it == FFiles.end())
    return Refuse(oseFileNotFound);
  // Renaming a file to its own name also lands here, since the source is still present.
  if (FFiles.count(to) || FDirs.count(to))
    return Refuse(oseAlreadyExists);
  if (!ParentExists(to))
    return Refuse(osePathNotFound);
  // The same TFile moves to the new key, so open handles stay attached and IsFileAtPath then
  // matches the new name.
  auto file = it->second;
  FFiles.erase(it);
  FFiles.emplace(to, std::move(file));
  return true;
}

std::string TLxMemoryFileSystem::ExpandFileName(const std::string &FileName) {
  // For example, "a\\.\\b" becomes "/a/b".
  return '/' + Normalise(FileName);
}

bool TLxMemoryFileSystem::IsFileAtPath(int32_t Handle, const std::string &FilePath) {
  std::lock_guard lock(FMutex);
  TOpen *open = OpenOf(Handle);
  auto it = FFiles.find(Normalise(FilePath));
  // Compares TFile identity, so a handle to a file that was deleted and re-created at the same
  // path does not match.
  return open && it != FFiles.end() && it->second == open->File;
}
