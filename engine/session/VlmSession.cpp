#include "engine/session/VlmSession.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <system_error>

#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSqlHooks.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxFileSystem.h"
#include "platform/PosixError.h"

// Opening a database (OpenDb):
//  1. the catalog takes the location (191 for a relative directory), the
//     key, the cache size and the open flags;
//  2. the database type follows from the location (OpenFileSystems): an
//     existing container file is a single-file database (one that may be
//     read but not written opens read-only); the control file of a
//     directory database stands for its directory; any other existing
//     file fails (135: not a database); a missing name with an extension
//     is error 37, without one
//     ".vlmd" is appended; an empty location or a directory is a directory
//     database;
//  3. the operating-system file system registered in the page manager
//     under "" (single file) or the directory is taken, made when missing;
//  4. the data file system: the container registered under the location
//     (130 when this session asks for exclusive access to a container open
//     already), else a new container opened and registered; for a
//     directory database the file system of step 3;
//  5. / 6. the lock file system over the directory that holds the
//     container, or over the database directory, whose control file is
//     written once;
//  7. the catalog opens.
// A failure in any step releases what the earlier steps took.

const char *const kVlmControlFileText = "Velmora database control file for directory-based database";

namespace {

namespace fs = std::filesystem;

// The file system registered under Name, with one reference taken; made by
// Make and registered when none is there.
template <class Make> TLxFileSystem *AcquireFileSystem(const std::string &Name, Make MakeFs) {
  TVlmPageManager &pm = VlmPageManager();
  if (TLxFileSystem *fs = pm.GetFileSystem(Name))
    return fs;
  std::unique_ptr<TLxFileSystem> made = MakeFs();
  (void)pm.AddFileSystem(Name, made); // false: another session came first; ours goes
  return pm.GetFileSystem(Name);
}

std::unique_ptr<TLxOSFileSystem> OsFileSystem(const std::string &Base) {
  auto fs = std::make_unique<TLxOSFileSystem>();
  fs->SetBaseDirectory(Base);
  return fs;
}

// Whether two paths name the same file (device and inode), whatever
// directories, ".." or symbolic links lead to it.
bool SameFile(const std::string &A, const std::string &B) {
  struct stat a {
  }, b{};
  return !A.empty() && !B.empty() && ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ParentDirectory(const std::string &Path) {
  fs::path parent = fs::path(Path).parent_path();
  return parent.empty() ? fs::current_path().string() : parent.string();
}

void WriteControlFile(const std::string &Directory) {
  fs::path dir(Directory);
  std::string last = dir.filename().string();
  if (last.empty())
    last = dir.parent_path().filename().string();
  fs::path control = dir / (last + ".vlmd");
  std::error_code ec;
  if (fs::exists(control, ec))
    return;
  if (std::FILE *f = std::fopen(control.c_str(), "wb")) {
    std::fputs(kVlmControlFileText, f);
    std::fclose(f);
  } // a directory without write access works without the file
}

// Refusals of an open for writing that an open for reading may not meet.
bool IsWriteRefusal(int32_t Error) { return Error == oseAccessDenied || Error == PosixMapErrno(EROFS); }

// Whether Path is the control file of a directory database: it is named
// after its folder ("DIR/DIR.vlmd", whatever it holds), or it begins with
// the control text.
bool IsControlFile(const std::string &Path) {
  const fs::path p(Path);
  if (p.stem() == fs::absolute(p).parent_path().filename() && p.extension() == ".vlmd")
    return true;
  const std::string text = kVlmControlFileText;
  std::string head(text.size(), '\0');
  std::FILE *f = std::fopen(Path.c_str(), "rb");
  if (!f)
    return false;
  const size_t got = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  return got == head.size() && head == text;
}

std::mutex gCloseHooksLock;
std::vector<TVlmSessionCloseHook> gCloseHooks; // guarded by gCloseHooksLock

} // namespace

void VlmAddSessionCloseHook(TVlmSessionCloseHook Hook) {
  std::lock_guard<std::mutex> lock(gCloseHooksLock);
  gCloseHooks.push_back(std::move(Hook));
}

uint32_t VlmRandomStationNo() {
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  return std::uniform_int_distribution<uint32_t>(0, 2147483646u)(engine);
}

// ================================================================ local session

TVlmLocalSession::~TVlmLocalSession() {
  try {
    Uninitialize();
  } catch (...) {
    if (FServices) // the session goes regardless; its last error keeps the failure
      (void)VlmRecordException(*FServices);
  }
}

TVlmResult TVlmLocalSession::Initialize(int16_t Handle) {
  FConnectionId = -1;
  FHandle = Handle;
  FServices = std::make_unique<TVlmServices>(Handle);
  VlmInstallExpressionFactories(*FServices);
  uint32_t station = 0;
  while (station == 0)
    station = VlmRandomStationNo();
  FServices->StationId = station;
  FServices->StationName = std::to_string(station);
  FConnectionId = static_cast<int32_t>(station);
  (void)FServices->SetLogLevel(0);
  FCatalog = std::make_unique<TVlmCatalog>(*FServices);
  return 0;
}

void TVlmLocalSession::Uninitialize() {
  if (!FServices)
    return;
  (void)CloseDb();
  FCatalog.reset();
  FServices.reset();
}

TVlmResult TVlmLocalSession::OpenDb(const std::string &Location, const std::string &Key, int32_t CacheSize,
                                    uint32_t Flags) {
  if (GetIsOpen())
    if (TVlmResult r = CloseDb(); r < 0)
      return r;
  TVlmCatalog &c = *FCatalog;
  c.SetLocation(Location);
  c.FKey = Key;
  c.FReadOnly = (Flags & kVlmOpenReadOnly) != 0;
  c.FExclusive = (Flags & kVlmOpenExclusive) != 0;
  c.FDeepFlush = (Flags & kVlmOpenDeepFlush) != 0;
  c.FSharedReadOnly = (Flags & kVlmOpenSharedReadOnly) != 0;
  c.FCacheSize = CacheSize;
  TVlmResult r;
  try {
    r = OpenFileSystems(c.Location(), Flags);
    if (r >= 0)
      r = c.Open();
  } catch (...) {
    CloseServices();
    throw;
  }
  if (r < 0)
    CloseServices();
  return r;
}

TVlmResult TVlmLocalSession::OpenFileSystems(const std::string &Location, uint32_t Flags) {
  std::error_code ec;
  std::string location = Location;
  std::string directory;
  bool singleFile = false;
  fs::file_status st = fs::status(location, ec);
  if (!location.empty() && fs::is_regular_file(st)) {
    // A file named is that database or nothing: only the control file of
    // a directory database stands for its folder; anything else (a damaged
    // or foreign file) is never replaced by the folder that holds it.
    singleFile = TLxCompoundFileIntf::IsCompoundFile(location);
    if (!singleFile && !IsControlFile(location))
      return FServices->SetLastError(
          vecPlainMessage,
          TVlmArgs{"\"" + location +
                   "\" is neither a single-file database nor the control file of a directory "
                   "database"});
    if (!singleFile)
      directory = ParentDirectory(location);
  } else if (!location.empty() && !fs::is_directory(st)) {
    if (fs::path(location).has_extension())
      return FServices->SetLastError(vecFileNotFound, TVlmArgs{location});
    location += ".vlmd";
    singleFile = true;
    if (!fs::exists(location, ec))
      return FServices->SetLastError(vecFileNotFound, TVlmArgs{location});
  } else {
    directory = location.empty() ? fs::current_path().string() : location;
  }

  const std::string osName = singleFile ? std::string() : directory;
  FOsFs = AcquireFileSystem(osName, [&] { return OsFileSystem(osName); });
  FServices->SetOSFileSystem(FOsFs);

  if (singleFile) {
    TVlmPageManager &pm = VlmPageManager();
    // The same container reached under another name (a path through ".."
    // or a symbolic link) is the same file: compared by identity.
    TLxFileSystem *open = pm.GetFileSystem(location);
    if (!open)
      open = pm.FindFileSystem([&](const std::string &Name, TLxFileSystem &Fs) {
        return dynamic_cast<TLxCompoundFileIntf *>(&Fs) != nullptr && SameFile(Name, location);
      });
    if (open) {
      FDataFs = open;
      if (Flags & kVlmOpenExclusive)
        return FServices->SetLastError(vecFileInUse, TVlmArgs{});
    } else {
      auto container = std::make_unique<TLxCompoundFileIntf>(location);
      container->SetReadOnly((Flags & kVlmOpenReadOnly) != 0);
      container->SetExclusive((Flags & kVlmOpenExclusive) != 0);
      try {
        try {
          container->Open();
        } catch (const EInOutError &e) {
          // a file this process may read but not write (a read-only
          // medium, another user's file) opens read-only, and so does the
          // database: nothing is created, altered or written there
          if ((Flags & kVlmOpenReadOnly) != 0 || !IsWriteRefusal(e.ErrorCode()))
            throw;
          container = std::make_unique<TLxCompoundFileIntf>(location);
          container->SetReadOnly(true);
          container->SetExclusive((Flags & kVlmOpenExclusive) != 0);
          container->Open();
          FCatalog->FReadOnly = true;
        }
      } catch (const EInOutError &e) {
        // a file that cannot be opened for the asked access is "not
        // found" (a read-only medium is then tried read-only); a file that
        // is no container or is damaged is another failure
        const int32_t err = e.ErrorCode();
        if (err == oseFileNotFound || err == osePathNotFound || IsWriteRefusal(err))
          return FServices->SetLastError(vecFileNotFound, TVlmArgs{location});
        return FServices->SetLastError(vecException, TVlmArgs{std::string(e.what())});
      } catch (...) {
        return VlmRecordException(*FServices);
      }
      std::unique_ptr<TLxFileSystem> made = std::move(container);
      (void)pm.AddFileSystem(location, made);
      FDataFs = pm.GetFileSystem(location);
    }
    FServices->SetDataFileSystem(FDataFs);
    FServices->SetDatabaseType(dbtSingleFile);
    FServices->SetLockFileSystem(OsFileSystem(ParentDirectory(location)));
  } else {
    FDataFs = VlmPageManager().GetFileSystem(osName); // a second reference
    FServices->SetDataFileSystem(FDataFs);
    FServices->SetDatabaseType(dbtDbDirectory);
    FServices->SetLockFileSystem(OsFileSystem(directory));
    WriteControlFile(directory);
  }
  return 0;
}

TVlmResult TVlmLocalSession::CloseServices() {
  TVlmResult result = 0;
  TVlmPageManager &pm = VlmPageManager();
  FServices->SetDataFileSystem(nullptr);
  FServices->SetOSFileSystem(nullptr);
  FServices->SetLockFileSystem(std::unique_ptr<TLxOSFileSystem>());
  for (TLxFileSystem **held : {&FDataFs, &FOsFs}) {
    if (*held) {
      try {
        pm.ReleaseFileSystem(*held);
      } catch (const std::exception &e) {
        FServices->LogMessage(1, "Session", std::string("Releasing a file system: ") + e.what());
        if (result >= 0)
          result = VlmRecordException(*FServices);
      }
      *held = nullptr;
    }
  }
  return result;
}

TVlmResult TVlmLocalSession::CloseDb() {
  if (!FServices)
    return 0;
  std::vector<TVlmSessionCloseHook> hooks;
  {
    std::lock_guard<std::mutex> lock(gCloseHooksLock);
    hooks = gCloseHooks;
  }
  for (const TVlmSessionCloseHook &hook : hooks)
    hook(FHandle);
  TVlmResult result = FCatalog ? FCatalog->Close() : 0;
  const TVlmResult released = CloseServices();
  return result < 0 ? result : released;
}

TVlmResult TVlmLocalSession::CreateDatabase(TVlmDatabaseType Type, const std::string &Location,
                                            TVlmManagementLevel Level, TVlmEncryptionMethod Method,
                                            const std::string &Key) {
  if (GetIsOpen())
    throw Exception("Session must not be open to create a new database.");
  FCatalog->SetLocation(Location);
  std::string location = FCatalog->Location();
  std::error_code ec;
  bool madeFile = false;
  if (Type == dbtSingleFile) {
    if (!fs::path(location).has_extension())
      location += ".vlmd";
    if (fs::exists(fs::symlink_status(location, ec)))
      return FServices->SetLastError(vecFileExists, TVlmArgs{location});
    const fs::path parent = fs::path(location).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec) && !fs::create_directories(parent, ec))
      return FServices->SetLastError(vecWriteError, TVlmArgs{parent.string()});
    try {
      TLxCompoundFileIntf container(location);
      container.NewFile();
    } catch (const std::exception &) {
      std::error_code ignored;
      fs::remove(location, ignored);
      return FServices->SetLastError(vecWriteError, TVlmArgs{location});
    }
    madeFile = true;
  } else {
    if (!fs::is_directory(location, ec) && !fs::create_directories(location, ec))
      return FServices->SetLastError(vecWriteError, TVlmArgs{location});
  }
  if (Level != tmlManaged)
    return 0;

  // The system tables of a managed database.
  auto wide = [](const char *Name, int32_t Length, uint32_t Options = 0x20) {
    return TVlmColumnSpec{Name, ctWideString, Length, Options, "", ""};
  };
  const std::vector<TVlmColumnSpec> tables{wide("Name", 44, 0), wide("FileName", 255), wide("Key", 40, 0x30)};
  const std::vector<TVlmColumnSpec> columns{wide("Table", 44, 0),
                                            wide("Name", 40, 0),
                                            {"DataType", ctInt16, 0, 0x20, "", ""},
                                            {"Param", ctLongInt, 0, 0x20, "", ""},
                                            wide("SelectOfLink", 128),
                                            wide("RangeOrFormula", 128),
                                            wide("Default", 128)};
  TVlmResult r;
  try {
    r = OpenDb(location, Key, kVlmDefaultCacheSize, 0);
    if (r >= 0)
      r = FCatalog->CreateTable("sys_UserTables", "", nullptr, rfmAll, {}, {}, {}, {}, tables, 1000, 6, Key,
                                Method);
    if (r >= 0)
      r = FCatalog->CreateTable("sys_UserColumns", "", nullptr, rfmAll, {}, {}, {}, {}, columns, 10000, 6,
                                Key, Method);
  } catch (...) {
    r = VlmRecordException(*FServices);
  }
  if (r < 0 && GetIsOpen()) // no half-managed database: the first system table goes again
    (void)FCatalog->DeleteTable("sys_UserTables");
  const TVlmResult closed = GetIsOpen() ? CloseDb() : 0;
  if (r >= 0)
    r = closed;
  if (r < 0 && madeFile) {
    std::error_code ignored;
    fs::remove(location, ignored);
  }
  return r;
}

bool TVlmLocalSession::UserBreak() {
  bool asked = CtrlU;
  CtrlU = false;
  return asked;
}

// ================================================================ session list

TSessionList &TSessionList::Instance() {
  static TSessionList list;
  return list;
}

int16_t TSessionList::Add(std::unique_ptr<TVlmSession> Session) {
  TVlmSession *session = Session.get();
  size_t slot;
  {
    std::lock_guard<std::mutex> lock(FCriticalSection);
    slot = 0;
    while (slot < FSessions.size() && FSessions[slot].State != TSlotState::Free)
      ++slot;
    if (slot == FSessions.size()) {
      if (FSessions.size() >= static_cast<size_t>(kVlmMaxSessions))
        return vrcCouldNotCreateSession;
      FSessions.emplace_back();
    }
    FSessions[slot].Session = std::move(Session);
    FSessions[slot].State = TSlotState::Starting;
  }
  const auto handle = static_cast<int16_t>(slot + 1);
  TVlmResult r;
  try {
    r = session->Initialize(handle);
  } catch (...) {
    Release(slot);
    throw;
  }
  if (r < 0) {
    session->Uninitialize();
    Release(slot);
    return r;
  }
  std::lock_guard<std::mutex> lock(FCriticalSection);
  FSessions[slot].State = TSlotState::Live;
  return handle;
}

void TSessionList::Release(size_t Slot) {
  std::unique_ptr<TVlmSession> gone;
  std::lock_guard<std::mutex> lock(FCriticalSection);
  gone = std::move(FSessions[Slot].Session);
  FSessions[Slot].State = TSlotState::Free;
  FSessions[Slot].Ender = {};
} // the session goes after the lock: its destructor may find other sessions

TVlmSession *TSessionList::Find(int16_t Handle) const {
  std::lock_guard<std::mutex> lock(FCriticalSection);
  if (Handle < 1 || static_cast<size_t>(Handle) > FSessions.size())
    return nullptr;
  const TSlot &slot = FSessions[static_cast<size_t>(Handle - 1)];
  if (slot.State == TSlotState::Live ||
      (slot.State == TSlotState::Ending && slot.Ender == std::this_thread::get_id()))
    return slot.Session.get();
  return nullptr;
}

TVlmLocalSession *TSessionList::FindLocal(int16_t Handle) const {
  return dynamic_cast<TVlmLocalSession *>(Find(Handle));
}

bool TSessionList::Delete(int16_t Handle) {
  TVlmSession *session;
  const auto slot = static_cast<size_t>(Handle - 1);
  {
    std::lock_guard<std::mutex> lock(FCriticalSection);
    if (Handle < 1 || slot >= FSessions.size() || FSessions[slot].State != TSlotState::Live)
      return false;
    FSessions[slot].State = TSlotState::Ending;
    FSessions[slot].Ender = std::this_thread::get_id();
    session = FSessions[slot].Session.get();
  }
  try {
    session->Uninitialize(); // the handle stays taken until the session is gone
  } catch (...) {
    Release(slot);
    throw;
  }
  Release(slot);
  return true;
}

void TSessionList::DeleteAll() {
  size_t n;
  {
    std::lock_guard<std::mutex> lock(FCriticalSection);
    n = FSessions.size();
  }
  std::exception_ptr first; // every session is ended; the first failure is raised after
  for (size_t i = n; i >= 1; --i) {
    try {
      (void)Delete(static_cast<int16_t>(i));
    } catch (...) {
      if (!first)
        first = std::current_exception();
    }
  }
  if (first)
    std::rethrow_exception(first);
}

int TSessionList::Count() const {
  std::lock_guard<std::mutex> lock(FCriticalSection);
  int n = 0;
  for (const TSlot &s : FSessions)
    n += s.State != TSlotState::Free ? 1 : 0;
  return n;
}
