// VlmBaseTable: the relation of one stored table.
//
// Physical lock states (FUnlockAction), per session and table:
//   1. tltNone -> tltRead      BeginRead, first logical lock (LockTable)
//   2. tltRead -> tltUpgrade   BeginUpgrade: raised without waiting, else
//                              given back and waited for
//   3. tltRead/tltUpgrade -> tltWrite   BeginWrite, the same way
//   4. any -> lower            SettlePhysicalLock, when the logical counts
//                              need less: EndExclusive, once in 3000 End
//                              calls, DoClose, CheckUnlock (unlock thread,
//                              10 ms after the last release). Leaving
//                              tltWrite flushes first.
// Invariants:
//   a. FUnlockAction never lies below what the counts need while a Begin
//      operation has returned success.
//   b. Every lock-file call and every change of the counts and of
//      FUnlockAction happens inside FLockingMutex.
//   c. A newly obtained physical lock checks the change counter before the
//      Begin operation returns (CheckChanges -> UpdateTable).
//
// Change operations (append, replace, delete) raise engine errors inside and
// turn them into results at their end; a failed call whose error is already
// recorded raises the signal 9999, so the recorded error is the result. The
// locks they took are ended in reverse order before they return.
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmBaseTableInternal.h"
#include "engine/tables/VlmFileNames.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <time.h>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmFormat.h"
#include "engine/storage/VlmTransactionRecord.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBPlusDataFile.h"
#include "engine/tables/VlmHeapDataFile.h"

namespace {

constexpr int32_t kDirUpdateEvery = 1000;
constexpr int32_t kPackedDateOne = 545; // 1 January of year 1

std::string WithSlash(std::string Dir) {
  if (!Dir.empty() && Dir.back() != '/' && Dir.back() != '\\')
    Dir += '/';
  return Dir;
}

} // namespace

using namespace VlmBaseTableInternal;

// Every End operation stamps its release time, so the clock is read once
// per row of a query: the coarse monotonic clock (a few milliseconds of
// resolution, like a tick count) costs a fraction of the precise one.
uint32_t VlmTickCount() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0)
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
#endif
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ------------------------------------------------------------ lifecycle

TVlmBaseTable::TVlmBaseTable(TVlmServices &AServices, TVlmPageManager &APageManager)
    : TVlmRelation(AServices), FNativeSortDef("Table_Default"), FPageManager(&APageManager) {
  FInrIndexNo = FIdIndexNo = FPrimIndexNo = kVlmNoIndex;
  FRltnIdx = 0;
}

TVlmBaseTable::~TVlmBaseTable() {
  try {
    // The last chance: a close that cannot write still releases everything.
    FClosingAnyway = true;
    if (Active() || FLockFile)
      (void)Close();
  } catch (...) {
  }
}

void TVlmBaseTable::SetFileName(const std::string &Value) {
  FFileName = Value;
  FStdName = VlmStdTableName(Value);
}

void TVlmBaseTable::SetCollationName(const std::string &Value) {
  FCollationName = VlmSameText(Value, "Velmora") ? std::string() : Value;
}

std::string TVlmBaseTable::GetDirectory() const { return VlmDirOf(FFileName); }
TLxCryptor *TVlmBaseTable::GetEncryption() const { return nullptr; }
bool TVlmBaseTable::Active() const { return FDataFile != nullptr && FDataFile->IsOpen(); }
std::string TVlmBaseTable::FullName() const { return VlmFileOf(FFileName); }
std::string TVlmBaseTable::Name() const { return VlmWithoutExt(VlmFileOf(FFileName)); }
int32_t TVlmBaseTable::RecordSize() const {
  int n = ColumnCount();
  if (n == 0)
    return 0;
  const TVlmColumnDef &last = FColumnDefs[n - 1];
  return last.Position + last.Size;
}
int32_t TVlmBaseTable::RecordCount() const { return FDataFile ? FDataFile->RecordCount() : 0; }
bool TVlmBaseTable::IsBPlus() const { return dynamic_cast<TVlmBPlusDataFile *>(FDataFile.get()) != nullptr; }

// Page-manager client numbers start at 1 (0 marks a clean page).
int32_t TVlmBaseTable::ClientHdl() const { return std::max<int32_t>(1, FServices->SessionHdl); }

TLxFileSystem *TVlmBaseTable::DataFileSystem() const {
  return FServices->DetermineFileSystem(GetDirectory());
}

TLxFileSystem *TVlmBaseTable::LockFileSystem() const {
  if (TLxFileSystem *fs = FServices->LockFileSystem())
    return fs;
  if (TLxFileSystem *fs = FServices->OSFileSystem())
    return fs;
  return DataFileSystem();
}

// The container file's name without directory and extension, or "" when
// the table is no virtual file of a single-file database.
std::string TVlmBaseTable::ContainerBaseName() const {
  auto *container = dynamic_cast<TLxCompoundFileIntf *>(DataFileSystem());
  return container ? VlmWithoutExt(VlmFileOf(container->FileName())) : std::string();
}

std::string TVlmBaseTable::PhysicalDirectory() const {
  if (!ContainerBaseName().empty())
    return WithSlash(LockFileSystem()->BaseDirectory());
  TLxFileSystem *fs = DataFileSystem();
  return WithSlash(VlmDirOf(fs ? fs->ExpandFileName(FFileName) : FFileName));
}

std::string TVlmBaseTable::LockBaseName() const {
  std::string container = ContainerBaseName();
  return PhysicalDirectory() + (container.empty() ? Name() : container + "!" + Name());
}

// A redo log must live where its name can be a file: a single-file
// database's own files carry no directory, so a log named after the
// container goes to the lock file system beside the lock files.
std::string TVlmBaseTable::RedoLogName() const {
  if (!ContainerBaseName().empty())
    return GetDirectory().empty() ? LockBaseName() : VlmWithoutExt(FFileName);
  return PhysicalDirectory() + Name();
}

TLxFileSystem *TVlmBaseTable::RedoLogFileSystem() const {
  return !ContainerBaseName().empty() && GetDirectory().empty() ? LockFileSystem() : DataFileSystem();
}

bool TVlmBaseTable::IsSameTableName(const std::string &TableName) const {
  if (!TVlmRelation::IsSameTableName(TableName))
    return false;
  std::string dir = VlmDirOf(TableName);
  if (!dir.empty() && !VlmSameText(WithSlash(dir), WithSlash(GetDirectory())))
    return false;
  std::string ext = VlmExtOf(TableName);
  return ext.empty() || VlmSameText(ext, VlmExtOf(FFileName));
}

// ------------------------------------------------------------ opening
//
// DoOpen:
//   1. the file must exist on the file system of its directory (37)
//   2. log in to the lock file unless exclusive or shared read-only
//   3. enter FLockingMutex, take a read lock
//   4. open the data file through the page manager (115, 37, 1)
//   5. heap or B+ data file by its first word; read the header
//   6. IsRelFile; 7. columns, native order, record buffer
//   8. plausibility of record 1 (38)
//   9. memo and blob files (31, 111; ignored with Force)
//  10. end the read lock, settle, recover a dead writer's redo log, settle;
//      the session's view of the lock file is now current
//  11. on failure: settle, close the files, log out, record the error

TVlmResult TVlmBaseTable::LogIn() {
  if (FServices->StationId == 0)
    return Fail(vecInvalidConnectionId);
  if (FServices->StationName.empty())
    FServices->StationName = "Conn" + std::to_string(1 + RandomBelow(999));
  TLxFileSystem *fs = LockFileSystem();
  if (!fs)
    return Fail(vecNoWriteAccess, {FFileName});
  FLockFile = std::make_unique<TVlmLockFile>(*fs);
  FLockFile->SetSessionId(FServices->StationId);
  FLockFile->SetSessionName(FServices->StationName);
  // The take-over runs inside a lock-file call: the log of the dead
  // session is undone by the next outermost Begin operation instead.
  FLockFile->SetOnHijack([this] { FRecoverPending = true; });
  // The session's lock wait time, in tries of the 5 ms wait unit.
  if (FServices->LockingTimeout > 0)
    FLockFile->SetWaitLimits(std::max(1, FServices->LockingTimeout / kLockRetryMs), 20000);
  std::string ext = VlmExtOf(FFileName);
  int marker = VlmSameText(ext, ".vlmt") ? 6 : (VlmSameText(ext, ".dat") || VlmSameText(ext, ".rel")) ? 2 : 0;
  try {
    FLockFile->LogIn(LockBaseName(), marker, VlmSameText(ext, ".rel"));
    return 0;
  } catch (const EVlmEngine &e) {
    FLockFile.reset();
    if (e.Code() == vecWriteError)
      return Fail(vecNoWriteAccess, {FFileName});
    return VlmRecordException(*FServices);
  } catch (...) {
    FLockFile.reset();
    return VlmRecordException(*FServices);
  }
}

void TVlmBaseTable::LogOut() {
  if (!FLockFile)
    return;
  try {
    FLockFile->LogOut();
  } catch (...) {
    // the slot is cleared by the next session check
  }
  FLockFile.reset();
}

TVlmResult TVlmBaseTable::OpenDataFile() {
  TLxFileSystem *fs = DataFileSystem();
  auto storage = std::make_unique<TVlmClientStorage>(*FPageManager, *fs, ClientHdl());
  storage->SetName(FFileName);
  storage->SetPageSize(4096);
  try {
    storage->Open(ReadOnly(), Exclusive());
  } catch (const EVlmPMStorageNotFound &) {
    return Fail(vecFileNotFound, {FFileName});
  } catch (const EVlmPMStorageAccessDenied &) {
    return Fail(vecNoWriteAccess, {FFileName});
  } catch (const std::exception &) {
    return Fail(vecCannotOpenFile, {FFileName});
  }
  TVlmResult kind = TVlmDataFile::DetectKind(*FServices, *storage);
  if (VlmFailed(kind))
    return kind;
  if (kind == 2)
    FDataFile = std::make_unique<TVlmBPlusDataFile>(*FServices, std::move(storage));
  else
    FDataFile = std::make_unique<TVlmHeapDataFile>(*FServices, std::move(storage));
  TVlmTableDefs defs;
  if (TVlmResult r = FDataFile->Open(ReadOnly(), Exclusive(), &FCryptor, defs); VlmFailed(r))
    return r;
  FLevel = FDataFile->Version();
  FColumnDefs.Assign(defs.ColumnDefs);
  FCapacity = static_cast<int32_t>(std::min<uint32_t>(defs.Capacity, std::numeric_limits<int32_t>::max()));
  SetCollationName(defs.CollationName);
  FChecks = defs.CheckDefs;
  FKeyDefs = defs.KeyDefs;
  FForeignKeyDefs = defs.ForeignKeyDefs;
  return 0;
}

// A stored value the table could not have written: a length prefix beyond
// the column's maximum, an Enum ordinal beyond its items, a negative id,
// link or time. Such a first record means a wrong key or a damaged file.
TVlmResult TVlmBaseTable::CheckFirstRecord() {
  if (RecordCount() == 0)
    return 0;
  std::vector<uint8_t> rec(static_cast<size_t>(FDataFile->RecordSize()), 0);
  if (rec.size() < static_cast<size_t>(RecordSize()) ||
      VlmFailed(FDataFile->ReadRecord(FDataFile->GetFirstRecordNo(), rec.data())))
    return Fail(vecInvalidCredentials, {FFileName});
  for (int i = 1; i <= ColumnCount(); ++i) {
    const TVlmColumnDef &c = GetColumnDef(i);
    const uint8_t *field = rec.data() + c.Position;
    const uint32_t at = c.DataType->HasNullByte() && c.DataType->Level() >= 6 ? 1 : 0;
    bool ok = true;
    switch (c.ColumnType()) {
    case ctString:
    case ctWideString: {
      auto *st = dynamic_cast<const TVlmStringType *>(c.DataType);
      if (!st || st->IsUnlimited())
        break;
      uint32_t max = st->MaxLength();
      uint32_t len = 0;
      if (c.ColumnType() == ctString && max < 256)
        len = field[at];
      else if (max <= 65535)
        len = VlmLoad<uint16_t>(field + at);
      else
        len = VlmLoad<uint32_t>(field + at);
      ok = len <= max;
      break;
    }
    case ctEnum: {
      auto *e = dynamic_cast<const TVlmEnumType *>(c.DataType);
      ok = !e || field[at] <= e->ItemCount();
      break;
    }
    case ctRecordId:
    case ctLink:
      ok = VlmLoad<int32_t>(field) >= 0;
      break;
    case ctTime:
      ok = c.Size - at < 4 ? true : VlmLoad<int32_t>(field + at) >= 0;
      break;
    case ctDateTime:
      ok = VlmLoad<int32_t>(field + at) >= 0 && VlmLoad<int32_t>(field + at + 4) >= 0;
      break;
    default:
      break;
    }
    if (!ok)
      return Fail(vecInvalidCredentials, {FFileName});
  }
  return 0;
}

TVlmResult TVlmBaseTable::OpenBlobFiles(bool Force) {
  TLxFileSystem *fs = DataFileSystem();
  auto storage = [&](const std::string &Name) {
    auto s = std::make_unique<TVlmClientStorage>(*FPageManager, *fs, ClientHdl());
    s->SetName(Name);
    return s;
  };
  auto open = [&](TVlmBlockedBinaryFile &File) {
    File.SetVersion(FLevel);
    File.SetEncryption(FCipher.get());
    try {
      return File.Open(ReadOnly(), Exclusive());
    } catch (const std::exception &) {
      return static_cast<TVlmResult>(-vecCannotOpenFile);
    }
  };
  const std::string base = VlmWithoutExt(FFileName);
  if (HasMemo()) {
    std::string name = base + (FLevel >= 6 ? ".vlmm" : ".mmo");
    auto memo = std::make_unique<TVlmMemoFile>(*FServices, storage(name), Name());
    if (VlmFailed(open(*memo))) {
      if (!Force)
        return Fail(vecCannotOpenMemoFile, {name});
    } else {
      Memo = std::move(memo);
    }
  }
  if (HasBlob()) {
    std::string name = base + (FLevel >= 6 ? ".vlmb" : ".blb");
    auto blob =
        std::make_unique<TVlmBlobFile>(*FServices, storage(name), Name(), FServices->DefBlobBlockSize);
    if (VlmFailed(open(*blob))) {
      if (!Force) {
        Memo.reset();
        return Fail(vecCannotOpenBlobFile, {name});
      }
    } else {
      Blob = std::move(blob);
    }
  }
  return 0;
}

TVlmResult TVlmBaseTable::DoOpen(bool Force) {
  FStdName = VlmStdTableName(FFileName);
  TLxFileSystem *fs = DataFileSystem();
  if (!fs || !fs->FileExists(FFileName))
    return Fail(vecFileNotFound, {FFileName});
  if ((FRights & (kVlmRightExclusive | kVlmRightSharedReadOnly)) == 0)
    if (TVlmResult r = LogIn(); VlmFailed(r))
      return r;
  FChecks.clear();
  FForeignKeyDefs.clear();
  TLxCriticalSectionGuard guard(FLockingMutex);
  std::optional<TReadScope> read;
  try {
    read.emplace(*this, true);
    VlmCheckRecorded(*FServices, read->Result());
    VlmCheckRecorded(*FServices, OpenDataFile());
    IsRelFile =
        FLevel < 6 ? VlmSameText(VlmExtOf(FFileName), ".rel") : FFileName.find("!rel_") != std::string::npos;
    // A relation table's first column links to the table its name begins
    // with, whatever name that table had when the relation table was made.
    if (const size_t owner = VlmFileOf(FFileName).find("!rel_"); IsRelFile && owner != std::string::npos)
      if (TVlmAdlColumnDef *link = ColumnCount() >= 1 ? AdlColumnDef(1) : nullptr;
          link && link->ColumnType() == ctLink)
        link->LinkedTable = VlmFileOf(FFileName).substr(0, owner);
    AnalyzeColumns();
    FBaseRelations.reset();
    FBaseRelations.set(static_cast<size_t>(FRltnIdx & 0xFF));
    AllocRecBuffer();
    VlmCheckRecorded(*FServices, CheckFirstRecord());
    VlmCheckRecorded(*FServices, OpenBlobFiles(Force));
    (void)read->Release();
    SettlePhysicalLock();
    // A dead writer's log whose undo meets another session's lock stays
    // pending (the next outermost lock tries again); other failures fail
    // the open.
    if (TVlmResult r = RecoverFromRedoLog(); VlmFailed(r) && r != -vecTableLocked)
      VlmCheckRecorded(*FServices, r);
    SettlePhysicalLock();
    if (FLockFile) {
      // What other sessions did before this one opened is in the files
      // already: their logged moves and changes are not ours to replay.
      FLockFile->SetSessionChangeCount(FLockFile->TableChangeCount());
      int32_t from = 0, to = 0;
      while (FLockFile->ReadRecordMove(from, to)) {
      }
      SettlePublishedIndexCount();
    }
    FUnlockTime = VlmTickCount();
    FUnlockActive = true;
    return 0;
  } catch (...) {
    const TVlmResult r = VlmRecordException(*FServices);
    // The read lock taken above ends with the others: the counts go and
    // the physical lock is settled, whatever the open reached.
    if (read)
      read->Dismiss();
    FReadLocks = FUpgradeLocks = FWriteLocks = FExclusiveLocks = 0;
    try {
      SettlePhysicalLock();
    } catch (...) {
    }
    CloseFiles();
    LogOut();
    return r;
  }
}

void TVlmBaseTable::CloseFiles() {
  FJournal.ForgetDeferredFrees();
  Memo.reset();
  Blob.reset();
  for (auto &index : FIndexes.Slots())
    if (index) {
      (void)index->Close(false);
      index.reset();
    }
  FFullTextIndexes.clear();
  if (FDataFile)
    FDataFile->Close();
  FDataFile.reset();
  FCipher.reset();
  FLastIndexNo = -1;
}

TVlmResult TVlmBaseTable::DoClose() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  if (Active()) {
    // Disposable indexes go when the table is read-only or no other
    // session uses it; the data file is cut to its records only in the
    // second case.
    bool alone = false;
    if (!ReadOnly()) {
      try {
        alone = !FLockFile || FLockFile->LockExclusive();
        // What other sessions wrote since this one last looked is taken
        // over first: cutting or writing the files from an old view would
        // drop their pages.
        if (alone && FLockFile)
          CheckChanges(true);
      } catch (const EVlmEngine &) {
        if (alone && FLockFile)
          FLockFile->UnlockExclusive();
        alone = false;
      }
    }
    // A reader that writes no file (kVlmRightNoIndexBuild: a check) leaves
    // a lost index's file where it is, for the check to report and a
    // repair to rebuild.
    if ((ReadOnly() || alone) && (FRights & kVlmRightNoIndexBuild) == 0)
      (void)RemoveDisposableIndexes();
    TVlmResult flushed = 0;
    if (!ReadOnly()) {
      if (alone)
        FDataFile->Truncate();
      // Whatever was changed and not yet written goes to disk now; when it
      // cannot, the close fails and the table stays open with its changes,
      // so that closing again (after room was made) loses nothing. Only
      // under the write or the exclusive lock: without it this session's
      // view of the files may be old, and writing it would cut off what
      // others added since.
      if (alone || FUnlockAction == tltWrite)
        flushed = Flush(0);
      else if (FWriteError != 0)
        flushed = -FWriteError; // an earlier flush failed, not yet reported
    }
    if (alone && FLockFile)
      FLockFile->UnlockExclusive();
    if (VlmFailed(flushed) && !FClosingAnyway) {
      FWriteError = 0;
      return Fail(vecWriteError, {FStdName});
    }
    FUnlockActive = false;
    SettlePhysicalLock();
    while (FEditLocks > 0)
      (void)EndEdit(FLockFile ? FLockFile->GetLockedRecord() : 0);
    FExclusiveLocks = FWriteLocks = FUpgradeLocks = FReadLocks = 0;
    SettlePhysicalLock();
  }
  FRedoLog.reset();
  CloseFiles();
  FUnlockAction = tltNone;
  LogOut();
  return 0;
}

// ------------------------------------------------------------ records

int32_t TVlmBaseTable::GetFirstRecordNo() {
  return FDataFile ? FDataFile->GetFirstRecordNo() : -vecRecordNotFound;
}
int32_t TVlmBaseTable::GetNextRecordNo(int32_t RecNo) {
  return FDataFile ? FDataFile->GetNextRecordNo(RecNo) : -vecRecordNotFound;
}
int32_t TVlmBaseTable::GetPrevRecordNo(int32_t RecNo) {
  return FDataFile ? FDataFile->GetPrevRecordNo(RecNo) : -vecRecordNotFound;
}
int32_t TVlmBaseTable::GetLastRecordNo() {
  return FDataFile ? FDataFile->GetLastRecordNo() : -vecRecordNotFound;
}
bool TVlmBaseTable::HasRecordNo(int32_t RecNo) { return FDataFile && FDataFile->HasRecordNo(RecNo); }

TVlmResult TVlmBaseTable::ReadRecord(int32_t RecNo, uint8_t *RecBuffer) {
  TReadScope lock(*this, true);
  if (!lock)
    return lock.Result();
  TVlmResult r = FDataFile->ReadRecord(RecNo, RecBuffer);
  if (r == -vecRecordNotFound && FServices->LastErrorCode() != vecRecordNotFound)
    r = Fail(vecRecordNotFound);
  return r;
}

TVlmResult TVlmBaseTable::InitRecord(uint8_t *RecBuffer, bool Preset) {
  return Guard([&]() -> TVlmResult {
    std::memset(RecBuffer, 0, static_cast<size_t>(RecordSize()));
    for (int i = 1; i <= ColumnCount(); ++i) {
      int16_t t = GetDataType(i);
      if ((t == ctDate || t == ctDateTime) && !GetColumnDef(i).DataType->Nullable())
        SetTimeStamp(RecBuffer, i, TVlmTimeStamp{kPackedDateOne, 0});
    }
    if (Preset && HasRecordId())
      if (TVlmResult r = SetAutoNum(RecBuffer); VlmFailed(r))
        return r;
    // Defaults are computed into the new record, where the caller may still
    // overwrite them.
    return Preset ? BerechneFormeln(RecBuffer, VlmPurposeBit(clpInitialization)) : 0;
  });
}

TVlmResult TVlmBaseTable::SetAutoNum(uint8_t *RecBuffer) {
  if (!HasRecordId())
    return Fail(vecNoRecordIdColumn, {FStdName});
  if (!HasRight(tarAppend))
    return Fail(vecNoWritePermission, {FStdName});
  TWriteScope lock(*this, true);
  if (!lock)
    return lock.Result();
  int32_t id = FDataFile->ObtainNewRecordId();
  (void)lock.Release();
  if (id < 0)
    return static_cast<TVlmResult>(id);
  return Guard([&]() -> TVlmResult {
    SetRecordId(RecBuffer, FRecordIdFieldNo, id);
    return 0;
  });
}

TVlmResult TVlmBaseTable::AdjustRecordId(uint8_t *RecBuffer) {
  int32_t id = 0;
  if (GetRecordId(RecBuffer, id) < 0)
    return 0;
  TWriteScope lock(*this, true);
  if (!lock)
    return lock.Result();
  TVlmResult r = 0;
  int32_t next = FDataFile->ReadNextRecordId();
  if (next < 0)
    r = static_cast<TVlmResult>(next);
  else if (id >= next)
    r = FDataFile->WriteNextRecordId(id + 1);
  return r;
}

TVlmResult TVlmBaseTable::CancelAutoNum(int32_t RecordId) {
  if (!HasRecordId())
    return 0;
  TWriteScope lock(*this, true);
  if (!lock)
    return lock.Result();
  TVlmResult r = FDataFile->RevokeRecordId(RecordId);
  return r;
}

TVlmResult TVlmBaseTable::SetNextRecordId(int32_t Value) {
  TWriteScope lock(*this, true);
  if (!lock)
    return lock.Result();
  TVlmResult r = FDataFile->WriteNextRecordId(Value);
  return r;
}

TVlmResult TVlmBaseTable::RecalcAutoInc() {
  if (!HasRecordId())
    return Fail(vecNoRecordIdColumn, {FStdName});
  // The highest id of the records (the record-id index holds the same as
  // its last key when it is open).
  int32_t highest = 0;
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize()));
  TReadScope lock(*this, true);
  if (!lock)
    return lock.Result();
  TVlmResult r = 0;
  for (int32_t n = GetFirstRecordNo(); n > 0 && !VlmFailed(r); n = GetNextRecordNo(n)) {
    r = FDataFile->ReadRecord(n, rec.data());
    int32_t id = 0;
    if (!VlmFailed(r) && GetRecordId(rec.data(), id) == 0)
      highest = std::max(highest, id);
  }
  (void)lock.Release();
  return VlmFailed(r) ? r : SetNextRecordId(highest + 1);
}

int32_t TVlmBaseTable::ReadNextRecordId() {
  TReadScope lock(*this, true);
  if (!lock)
    return lock.Result();
  int32_t id = FDataFile->ReadNextRecordId();
  return id;
}

// ------------------------------------------------------------ memo and blob

TVlmBlockedBinaryFile *TVlmBaseTable::FileOfColumn(int FieldNo) const {
  int16_t t = GetDataType(FieldNo);
  if (t == ctMemo)
    return Memo.get();
  if (t == ctBlob || t == ctWideMemo)
    return Blob.get();
  return nullptr;
}

// The memo or blob file's failure recorded again, naming the table.
TVlmResult TVlmBaseTable::BlobFailure(TVlmResult Result) const {
  return Fail(static_cast<int16_t>(-Result), {FStdName});
}

int32_t TVlmBaseTable::GetMemoLength(int, int32_t BlockIdx) {
  if (!Memo)
    return Fail(vecCannotOpenMemoFile, {FStdName});
  TReadScope lock(*this, true);
  if (!lock)
    return lock.Result();
  int32_t n = Memo->CalcMemoLength(BlockIdx);
  (void)lock.Release();
  return n < 0 ? BlobFailure(static_cast<TVlmResult>(n)) : n;
}

TVlmResult TVlmBaseTable::ReadMemoString(int, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                                         std::string &MemoStr) {
  if (!Memo)
    return Fail(vecCannotOpenMemoFile, {FStdName});
  TVlmResult r = Memo->ReadMemo(BlockIdx, MemoStr,
                                MaxLen == std::numeric_limits<int32_t>::max() ? -1 : MaxLen, SupressCrLf);
  return VlmFailed(r) ? BlobFailure(static_cast<TVlmResult>(r)) : r;
}

int32_t TVlmBaseTable::GetBlobLength(int, int32_t BlockIdx) {
  if (!Blob)
    return Fail(vecCannotOpenBlobFile, {FStdName});
  int32_t n = Blob->CalcBlobLength(BlockIdx);
  return n < 0 ? BlobFailure(static_cast<TVlmResult>(n)) : n;
}

int16_t TVlmBaseTable::GetBlobType(int, int32_t BlockIdx) {
  if (!Blob)
    return Fail(vecCannotOpenBlobFile, {FStdName});
  int32_t t = Blob->ReadBlobType(BlockIdx);
  return t < 0 ? BlobFailure(static_cast<TVlmResult>(t)) : static_cast<int16_t>(t);
}

TVlmResult TVlmBaseTable::ReadBlobData(int, int32_t BlockIdx, std::string &BlobData) {
  if (!Blob)
    return Fail(vecCannotOpenBlobFile, {FStdName});
  TVlmResult r = Blob->ReadString(BlockIdx, BlobData);
  return VlmFailed(r) ? BlobFailure(static_cast<TVlmResult>(r)) : r;
}

TVlmResult TVlmBaseTable::ReadBlobDataWide(int, int32_t BlockIdx, std::u16string &BlobData) {
  TVlmResult r = Blob ? Blob->ReadWideString(BlockIdx, BlobData) : Fail(vecCannotOpenBlobFile, {FStdName});
  if (VlmFailed(r)) {
    BlobData = u"Error in Blob";
    return Blob ? BlobFailure(static_cast<TVlmResult>(r)) : r;
  }
  return r;
}

// Stores Write(old first block)'s new first block in the record.
template <class F>
static TVlmResult StoreBlock(TVlmBaseTable &Table, TVlmBlockedBinaryFile *File, uint8_t *Rec, int FieldNo,
                             int16_t MissingCode, F Write) {
  if (!File)
    return Table.Services().SetLastError(MissingCode, TVlmArgs{Table.Name()});
  int32_t old = 0;
  (void)Table.GetBlockIdx(Rec, FieldNo, old);
  int32_t block = Write(old);
  if (block < 0)
    return Table.Services().SetLastError(static_cast<int16_t>(-block), TVlmArgs{Table.Name()});
  Table.SetBlockIdx(Rec, FieldNo, block);
  return 0;
}

TVlmResult TVlmBaseTable::WriteMemoString(uint8_t *ARecordPtr, int FieldNo, const std::string &MemoStr) {
  return Guard([&] {
    return StoreBlock(*this, Memo.get(), ARecordPtr, FieldNo, vecCannotOpenMemoFile,
                      [&](int32_t Old) { return Memo->WriteString(Old, MemoStr); });
  });
}

TVlmResult TVlmBaseTable::WriteBlobData(uint8_t *ARecordPtr, int FieldNo, const std::string &BlobData) {
  return Guard([&] {
    return StoreBlock(*this, Blob.get(), ARecordPtr, FieldNo, vecCannotOpenBlobFile,
                      [&](int32_t Old) { return Blob->WriteString(Old, BlobData); });
  });
}

TVlmResult TVlmBaseTable::WriteBlobDataWide(uint8_t *ARecordPtr, int FieldNo,
                                            const std::u16string &BlobData) {
  return Guard([&] {
    return StoreBlock(*this, Blob.get(), ARecordPtr, FieldNo, vecCannotOpenBlobFile,
                      [&](int32_t Old) { return Blob->WriteWideString(Old, BlobData); });
  });
}

// ------------------------------------------------------------ files

TVlmResult TVlmBaseTable::Flush(int64_t) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  if (!FDataFile)
    return 0;
  // What the flush overwrites is saved in the page journal first.
  TVlmFlushWatchScope watch(FJournal.WatchFlushes());
  auto failed = [&](TVlmResult r) {
    if (VlmFailed(r))
      FWriteError = vecWriteError;
    return VlmFailed(r);
  };
  // The data file goes last (and each file's header page after its other
  // pages, VlmPageMan): a writer that dies while flushing leaves the
  // records as they were, or all of them written; values and keys written
  // for records that never arrived are what a recovery takes back.
  if ((Blob && failed(Blob->Flush())) || (Memo && failed(Memo->Flush())))
    return -vecWriteError;
  for (auto &index : FIndexes.Slots())
    if (index && index->IsOpen() && failed(index->Flush()))
      return -vecWriteError;
  for (auto &index : FFullTextIndexes)
    if (index && index->IsOpen() && failed(index->Flush()))
      return -vecWriteError;
  if (failed(FDataFile->Flush()))
    return -vecWriteError;
  if (failed(FreeDeferredChains()))
    return -vecWriteError;
  if ((FRights & kVlmRightDeepFlush) != 0 || ++FFlushCounter >= kDirUpdateEvery) {
    FDataFile->UpdateDir();
    for (auto &index : FIndexes.Slots())
      if (index && index->IsOpen())
        index->UpdateDir();
    for (auto &index : FFullTextIndexes)
      if (index && index->IsOpen())
        index->UpdateDir();
    if (Blob)
      Blob->UpdateDir();
    if (Memo)
      Memo->UpdateDir();
    FFlushCounter = 0;
  }
  // Outside a transaction and a statement the flush is a change of its
  // own: durable, and its journal gone, before it answers.
  if (!FRedoLog && FUpgradeLocks == 0 && FWriteLocks == 0 && failed(FJournal.FinishChange()))
    return -vecWriteError;
  FWriteError = 0;
  return 0;
}

TVlmResult TVlmBaseTable::Undo() {
  FJournal.ForgetDeferredFrees(); // the records that stopped using them are undone too
  if (!FDataFile)
    return 0;
  FDataFile->Undo();
  if (Blob)
    Blob->Undo();
  if (Memo)
    Memo->Undo();
  for (auto &index : FIndexes.Slots())
    if (index && index->IsOpen())
      (void)index->Undo();
  for (auto &index : FFullTextIndexes)
    if (index && index->IsOpen())
      (void)index->Undo();
  return 0;
}

std::string TVlmBaseTable::CalcRelTableFileName(const std::string &RelFieldName) const {
  return VlmWithoutExt(FFileName) + "!rel_" + RelFieldName + (FLevel >= 6 ? ".vlmt" : ".rel");
}

void TVlmBaseTable::GetFileNames(std::vector<std::string> &FileList) const {
  if (FDataFile)
    FileList.push_back(FDataFile->FileName());
  for (const auto &index : FIndexes.Slots())
    if (index)
      FileList.push_back(index->FileName());
  for (const auto &index : FFullTextIndexes)
    if (index)
      FileList.push_back(index->FileName());
  if (Memo)
    FileList.push_back(Memo->Storage().Name());
  if (Blob)
    FileList.push_back(Blob->Storage().Name());
}

TVlmResult TVlmBaseTable::GetBaseField(int AFieldNo, std::string &TableName, std::string &ColumnName) {
  return Guard([&]() -> TVlmResult {
    TableName = FStdName;
    ColumnName = GetFieldName(AFieldNo);
    return 0;
  });
}

TVlmResult TVlmBaseTable::DoGetLinkString(int32_t RecordId, std::string &Str) {
  int32_t recNo = FindRecordId(RecordId);
  if (recNo <= 0)
    return -vecInvalidIndexDefinition; // no record has that id (not recorded; callers know 98)
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize()));
  if (TVlmResult r = ReadRecord(recNo, rec.data()); VlmFailed(r))
    return r;
  return IndString(rec.data(), IdIndexNo(), Str);
}

// ------------------------------------------------------------ indexes

TVlmIndexFile *TVlmBaseTable::IndexAt(int IndexNo) const { return FIndexes.At(IndexNo); }

void TVlmBaseTable::SetIndexFile(int IndexNo, std::unique_ptr<TVlmIndexFile> IndexFile) {
  ::Require(IndexNo >= 0 && IndexNo <= kVlmMaxIndexNo, "SetIndexFile: index number out of range");
  FIndexes.Slot(IndexNo) = std::move(IndexFile);
  FLastIndexNo = FIndexes.Highest();
}

TVlmIndexKind TVlmBaseTable::GetIndexKind(int IndexNo) const {
  TVlmIndexFile *index = IndexAt(IndexNo);
  return index ? index->Kind() : tikUnknown;
}

TLxFileSystem *TVlmBaseTable::GetIndexFileSystem(TVlmIndexKind) const {
  return FDataFile ? &FDataFile->FileSystem() : DataFileSystem();
}

int TVlmBaseTable::FindFtIndexNo(const std::vector<int> &) { return kVlmNoIndex; }
int TVlmBaseTable::GetFullTextIndexNo(const std::string &) { return kVlmNoIndex; }
TVlmResult TVlmBaseTable::SearchFullText(const std::vector<int> &, const std::string &, TVlmBitArray &, int,
                                         const TVlmProgressFunction &) {
  return NotSupported("Full-text search");
}
