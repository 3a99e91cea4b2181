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
#include "engine/tables/VlmFileNames.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <time.h>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmFormat.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/VlmTransactionRecord.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBPlusDataFile.h"
#include "engine/tables/VlmHeapDataFile.h"

namespace {

// The piece size of copying a data file into its flush marker and back.
constexpr int32_t kVlmCopyChunk = 65536;

// Engine codes of this unit.
constexpr int16_t kErrIndexInsert = 4;
constexpr int16_t kErrIndexDelete = 5;
constexpr int16_t kErrUnique = 30;
constexpr int16_t kErrMemoOpen = 31;
constexpr int16_t kErrFileNotFound = 37;
constexpr int16_t kErrImplausible = 38;
constexpr int16_t kErrNoRecordId = 64;
constexpr int16_t kErrIndexCorrupt = 95;
constexpr int16_t kErrNoLinkedRecord = 98;
constexpr int16_t kErrStillInUse = 103;
constexpr int16_t kErrTableLocked = 104;
constexpr int16_t kErrRecordEdited = 105;
constexpr int16_t kErrConnectionId = 107;
constexpr int16_t kErrBlobOpen = 111;
constexpr int16_t kErrNoWriteAccess = 115;
constexpr int16_t kErrNoPermission = 160;
constexpr int16_t kErrConstraint = 167;
constexpr int16_t kErrCapacity = 171;

constexpr uint32_t kUnlockDelayMs = 10;
constexpr int kUnlockAttempts = 3;
constexpr int kLockRetryMs = 5;
constexpr int32_t kDirUpdateEvery = 1000;
constexpr int32_t kPackedDateOne = 545; // 1 January of year 1

std::string WithSlash(std::string Dir) {
  if (!Dir.empty() && Dir.back() != '/' && Dir.back() != '\\')
    Dir += '/';
  return Dir;
}
bool IsBlockColumn(int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

// The locks a change operation took, ended in reverse order on failure.
struct THeldLocks {
  bool Upgrade = false;
  bool Write = false;
};

uint32_t RandomBelow(uint32_t N) {
  thread_local std::minstd_rand gen(static_cast<uint32_t>(std::random_device{}()));
  return static_cast<uint32_t>(gen() % N);
}

} // namespace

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

TLxFileSystem *TVlmBaseTable::DataFileSystem() const { return FServices->DetermineFileSystem(GetDirectory()); }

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
    return Fail(kErrConnectionId);
  if (FServices->StationName.empty())
    FServices->StationName = "Conn" + std::to_string(1 + RandomBelow(999));
  TLxFileSystem *fs = LockFileSystem();
  if (!fs)
    return Fail(kErrNoWriteAccess, {FFileName});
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
      return Fail(kErrNoWriteAccess, {FFileName});
    return FServices->SetLastError(e);
  } catch (const std::exception &e) {
    FLockFile.reset();
    return FServices->SetLastError(vecException, TVlmArgs{e.what()});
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
    return Fail(kErrFileNotFound, {FFileName});
  } catch (const EVlmPMStorageAccessDenied &) {
    return Fail(kErrNoWriteAccess, {FFileName});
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
  if (rec.size() < static_cast<size_t>(RecordSize()) || VlmFailed(FDataFile->ReadRecord(FDataFile->GetFirstRecordNo(), rec.data())))
    return Fail(kErrImplausible, {FFileName});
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
      return Fail(kErrImplausible, {FFileName});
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
        return Fail(kErrMemoOpen, {name});
    } else {
      Memo = std::move(memo);
    }
  }
  if (HasBlob()) {
    std::string name = base + (FLevel >= 6 ? ".vlmb" : ".blb");
    auto blob = std::make_unique<TVlmBlobFile>(*FServices, storage(name), Name(), FServices->DefBlobBlockSize);
    if (VlmFailed(open(*blob))) {
      if (!Force) {
        Memo.reset();
        return Fail(kErrBlobOpen, {name});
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
    return Fail(kErrFileNotFound, {FFileName});
  if ((FRights & (kVlmRightExclusive | kVlmRightSharedReadOnly)) == 0)
    if (TVlmResult r = LogIn(); VlmFailed(r))
      return r;
  FChecks.clear();
  FForeignKeyDefs.clear();
  TLxCriticalSectionGuard guard(FLockingMutex);
  try {
    CheckInternalResult(BeginRead(true));
    CheckInternalResult(OpenDataFile());
    IsRelFile = FLevel < 6 ? VlmSameText(VlmExtOf(FFileName), ".rel") : FFileName.find("!rel_") != std::string::npos;
    // A relation table's first column links to the table its name begins
    // with, whatever name that table had when the relation table was made.
    if (const size_t owner = VlmFileOf(FFileName).find("!rel_"); IsRelFile && owner != std::string::npos)
      if (TVlmAdlColumnDef *link = ColumnCount() >= 1 ? AdlColumnDef(1) : nullptr; link && link->ColumnType() == ctLink)
        link->LinkedTable = VlmFileOf(FFileName).substr(0, owner);
    AnalyzeColumns();
    FBaseRelations.reset();
    FBaseRelations.set(static_cast<size_t>(FRltnIdx & 0xFF));
    AllocRecBuffer();
    CheckInternalResult(CheckFirstRecord());
    CheckInternalResult(OpenBlobFiles(Force));
    (void)EndRead();
    SettlePhysicalLock();
    // A dead writer's log whose undo meets another session's lock stays
    // pending (the next outermost lock tries again); other failures fail
    // the open.
    if (TVlmResult r = RecoverFromRedoLog(); VlmFailed(r) && r != -kErrTableLocked)
      CheckInternalResult(r);
    SettlePhysicalLock();
    if (FLockFile) {
      // What other sessions did before this one opened is in the files
      // already: their logged moves and changes are not ours to replay.
      FLockFile->SetSessionChangeCount(FLockFile->TableChangeCount());
      int32_t from = 0, to = 0;
      while (FLockFile->ReadRecordMove(from, to)) {
      }
    }
    FUnlockTime = VlmTickCount();
    FUnlockActive = true;
    return 0;
  } catch (const std::exception &e) {
    TVlmResult r = static_cast<TVlmResult>(-FServices->LastErrorCode());
    if (auto *engine = dynamic_cast<const EVlmEngine *>(&e); engine && engine->Code() != kVlmSignalCode)
      r = FServices->SetLastError(*engine);
    else if (!engine)
      r = FServices->SetLastError(vecException, TVlmArgs{e.what()});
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
  FDeferredFrees.clear();
  Memo.reset();
  Blob.reset();
  for (auto &index : FIndexFiles)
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
    if (ReadOnly() || alone)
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

// ------------------------------------------------------------ locking

void TVlmBaseTable::SettlePhysicalLock() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  TVlmTableLockType needed = FWriteLocks > 0     ? tltWrite
                             : FUpgradeLocks > 0 ? tltUpgrade
                             : FReadLocks > 0    ? tltRead
                                                 : tltNone;
  TVlmTableLockType held = FUnlockAction;
  if (needed >= held)
    return;
  if (held == tltWrite && Active())
    (void)Flush(1);
  if (FLockFile)
    FLockFile->UnlockTable(held, needed);
  FUnlockAction = needed;
}

bool TVlmBaseTable::TableChanged() const {
  return FLockFile->TableChangeCount() > FLockFile->SessionChangeCount() ||
         (FDataFile && FLockFile->TableIndexCount() > static_cast<int32_t>(FDataFile->IndexNames().size()));
}

void TVlmBaseTable::CheckChanges(bool Obtained) {
  if (Obtained && FLockFile && TableChanged())
    CheckInternalResult(UpdateTable(static_cast<int32_t>(FLockFile->TableChangeCount()),
                                    FLockFile->TableRecordCount(), FLockFile->TableIndexCount()));
}

TVlmResult TVlmBaseTable::LockRefused(int16_t Code) { return Fail(Code, {FStdName}); }

// Raises a held tltRead to To without waiting; whether it was granted.
bool TVlmBaseTable::RaiseHeldRead(TVlmTableLockType To) {
  if (FUnlockAction != tltRead || !FLockFile)
    return false;
  ++FLockTableCalls;
  if (!FLockFile->LockTable(tltRead, To, true))
    return false;
  FUnlockAction = To;
  return true;
}

// Takes the physical lock To for the first logical lock that needs it. A
// held tltRead is raised without waiting and without a change check (nobody
// wrote while it was held); otherwise the held read lock is given back, To
// is asked for (at once when Immediate) and the change counter checked.
// Without a lock file only the level is noted. 0 or -104.
TVlmResult TVlmBaseTable::ObtainPhysicalLock(TVlmTableLockType To, bool Immediate) {
  if (FUnlockAction >= To)
    return 0;
  if (!FLockFile) {
    FUnlockAction = To;
    return 0;
  }
  if (RaiseHeldRead(To))
    return 0;
  if (FUnlockAction == tltRead)
    SettlePhysicalLock();
  ++FLockTableCalls;
  if (!FLockFile->LockTable(FUnlockAction, To, Immediate))
    return LockRefused(kErrTableLocked);
  FUnlockAction = To;
  try {
    CheckChanges(true);
  } catch (...) {
    SettlePhysicalLock();
    throw;
  }
  return 0;
}

// Undoes the redo log of a session that ended without logging out, once
// this session is outside every table lock.
void TVlmBaseTable::RunPendingRecovery() {
  if (!FRecoverPending || FRecovering || FReadLocks + FUpgradeLocks + FWriteLocks + FExclusiveLocks > 0)
    return;
  FRecoverPending = false;
  // A failure is recorded (a lock held by another session leaves the
  // recovery pending); the table stays usable.
  (void)RecoverFromRedoLog();
}

TVlmResult TVlmBaseTable::BeginRead(bool Wait) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  RunPendingRecovery();
  return Guard([&]() -> TVlmResult {
    // A physical lock still held from before serves without a change check.
    if (FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction == tltNone)
      if (TVlmResult r = ObtainPhysicalLock(tltRead, !Wait); VlmFailed(r))
        return r;
    ++FReadLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::BeginUpgrade(bool Wait) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  RunPendingRecovery();
  return Guard([&]() -> TVlmResult {
    if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
      return LockRefused(kErrTableLocked);
    if (FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction <= tltRead) {
      // Without waiting the lock is granted only when a held read lock can
      // be raised at once.
      if (!Wait && FLockFile && !RaiseHeldRead(tltUpgrade))
        return LockRefused(kErrTableLocked);
      if (TVlmResult r = ObtainPhysicalLock(tltUpgrade, false); VlmFailed(r))
        return r;
    }
    ++FUpgradeLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::BeginWrite(bool Wait) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  RunPendingRecovery();
  return Guard([&]() -> TVlmResult {
    if (FWriteError != 0) {
      int16_t code = FWriteError;
      FWriteError = 0;
      return Fail(code, {FStdName});
    }
    if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
      return LockRefused(kErrTableLocked);
    if (FWriteLocks == 0)
      if (TVlmResult r = ObtainPhysicalLock(tltWrite, !Wait); VlmFailed(r))
        return r;
    StartRedoLog();
    ++FWriteLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::BeginExclusive() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FExclusiveLocks == 0) {
      if (FLockFile) {
        if (!FLockFile->LockExclusive())
          return LockRefused(kErrStillInUse);
        CheckChanges(true);
      }
      FUnlockActive = false;
      SettlePhysicalLock();
    }
    ++FExclusiveLocks;
    return 0;
  });
}

void TVlmBaseTable::SetGiveWayRate(uint32_t OneIn) { FGiveWayRate = OneIn; }

// Once in a while a long-running user of the table lets others in. Giving
// way helps only a session that waits for the table: with no waiter in the
// lock file (or no lock file at all) the settle and the pause are skipped,
// which on a fast machine would otherwise cost more time than the work.
void TVlmBaseTable::GiveWay(bool OnlyFlush) {
  if (FGiveWayRate == 0 || RandomBelow(FGiveWayRate) != 0)
    return;
  if (OnlyFlush) {
    (void)Flush(0);
    return;
  }
  if (!FLockFile || FLockFile->ReadLockWaiters() == 0)
    return;
  SettlePhysicalLock();
  std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
}

// The common end of EndRead, EndUpgrade and EndWrite: once in a while give
// way, and restart the idle time of the lazy release.
TVlmResult TVlmBaseTable::AfterRelease() {
  GiveWay(FWriteLocks > 0 || FUpgradeLocks > 0);
  FUnlockTime = VlmTickCount();
  return 0;
}

TVlmResult TVlmBaseTable::EndRead() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    bool keep = FReadLocks == 1 && FWriteLocks == 0 && FLockFile && FServices->IsolationLevel == tilRepeatableRead;
    if (!keep && FReadLocks > 0)
      --FReadLocks;
    return AfterRelease();
  });
}

TVlmResult TVlmBaseTable::EndUpgrade() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FUpgradeLocks == 1 && FWriteLocks == 0 && FLockFile && FServices->IsolationLevel == tilRepeatableRead)
      ++FReadLocks;
    if (FUpgradeLocks > 0)
      --FUpgradeLocks;
    return AfterRelease();
  });
}

TVlmResult TVlmBaseTable::EndWrite() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    bool keep = false;
    if (FWriteLocks == 1 && FLockFile) {
      // Dirty readers may read the uncommitted records, but no other
      // session writes before the transaction ends: an upgrade lock (not a
      // read lock, which would refuse this session's own next change and
      // its rollback) is kept in place of the write lock.
      if (FServices->IsolationLevel == tilDirtyRead)
        ++FUpgradeLocks;
      else if (FServices->IsolationLevel == tilReadCommited || FServices->IsolationLevel == tilRepeatableRead)
        keep = true;
    }
    if (!keep && FWriteLocks > 0)
      --FWriteLocks;
    return AfterRelease();
  });
}

TVlmResult TVlmBaseTable::EndExclusive() {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FExclusiveLocks == 1) {
      (void)Flush(1);
      if (FLockFile)
        FLockFile->UnlockExclusive();
      FUnlockTime = VlmTickCount();
      FUnlockActive = true;
    }
    if (FExclusiveLocks > 0)
      --FExclusiveLocks;
    return 0;
  });
}

void TVlmBaseTable::CheckUnlock(uint32_t Ticks) {
  if (!FUnlockActive || FUnlockAction == tltNone)
    return;
  if (Ticks - FUnlockTime.load() < kUnlockDelayMs)
    return;
  for (int attempt = 0; attempt < kUnlockAttempts; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
    if (FLockingMutex.TryEnter()) {
      try {
        SettlePhysicalLock();
      } catch (...) {
        // a lock-file failure is met again by the next Begin operation
      }
      FLockingMutex.Leave();
      return;
    }
  }
}

TVlmResult TVlmBaseTable::CheckUpdate() {
  if (!FLockFile)
    return 0;
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (!FLockFile->CheckUpdate())
      return 0;
    CheckInternalResult(UpdateTable(static_cast<int32_t>(FLockFile->TableChangeCount()),
                                    FLockFile->TableRecordCount(), FLockFile->TableIndexCount()));
    return 1;
  });
}

TVlmResult TVlmBaseTable::UpdateTable(int32_t, int32_t, int32_t IndexCount) {
  if (!Active() || FUpdating)
    return 0;
  TLxCriticalSectionGuard guard(FLockingMutex);
  FUpdating = true;
  // Inside a Begin operation the physical lock is held already: count the
  // read lock without asking the lock file again.
  const bool counted = FUnlockAction != tltNone;
  if (counted) {
    ++FReadLocks;
  } else if (TVlmResult r = BeginRead(true); VlmFailed(r)) {
    FUpdating = false;
    return r;
  }
  TVlmResult result = Guard([&]() -> TVlmResult {
    FDataFile->Invalidate();
    if (IndexCount > static_cast<int32_t>(FDataFile->IndexNames().size())) {
      // Another session added indexes: register and open them.
      CheckInternalResult(FDataFile->ReadIndexNames());
      RegisterNamedIndexes();
      for (int n = 0; n <= 50; ++n)
        if (TVlmIndexFile *index = IndexAt(n); index && !index->IsOpen() && !IsIndexLost(n))
          (void)OpenIndex(n);
    }
    for (auto &index : FIndexFiles)
      if (index && index->IsOpen())
        CheckInternalResult(index->Update());
    if (Memo)
      Memo->Update();
    if (Blob)
      Blob->Update();
    if (FLockFile) {
      FLockFile->SetSessionChangeCount(FLockFile->TableChangeCount());
      int32_t from = 0, to = 0;
      while (FLockFile->ReadRecordMove(from, to)) {
        if (from < 1 || to < 1)
          RaiseEngineError(vecUnknownError, TVlmArgs{"record move " + std::to_string(from) + " -> " +
                                                     std::to_string(to)});
        // Equal numbers log the deletion of the last record.
        NotifyRecordMoved(to, from == to ? 0 : from);
      }
    }
    NotifyRecordsAppended();
    return 0;
  });
  FUpdating = false;
  if (counted)
    --FReadLocks;
  else
    (void)EndRead();
  return result;
}

// ------------------------------------------------------------ edit locks

TVlmResult TVlmBaseTable::CheckEdit(int32_t RecordNo, const IRelationListener *ExcludedAccessor) {
  if (!FUseEditLocks) {
    ++FEditLocks;
    return 0;
  }
  if (TVlmResult r = CheckOtherEditors(RecordNo, ExcludedAccessor); VlmFailed(r))
    return r;
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FEditLocks > 0) {
      if (FLockFile && FLockFile->GetLockedRecord() != RecordNo)
        return Fail(kErrRecordEdited);
    } else if (FLockFile && !FLockFile->LockRecord(RecordNo)) {
      return Fail(kErrRecordEdited);
    }
    ++FEditLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::EndEdit(int32_t RecordNo) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FEditLocks == 1 && FUseEditLocks && FLockFile)
      FLockFile->UnlockRecord(RecordNo);
    if (FEditLocks > 0)
      --FEditLocks;
    return 0;
  });
}

TVlmResult TVlmBaseTable::SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  return Guard([&]() -> TVlmResult {
    if (FLockFile)
      FLockFile->SwitchRecordLock(RecNoFrom, RecNoTo);
    return 0;
  });
}

int32_t TVlmBaseTable::NetUsers() {
  if (!FLockFile)
    return 0;
  auto usage = std::make_unique<TVlmTableUsage>(); // 276 KB: not on the stack
  GetUsage(*usage);
  return usage->UserCount;
}

void TVlmBaseTable::GetUsage(TVlmTableUsage &TableUsage) {
  if (FLockFile) {
    TLxCriticalSectionGuard guard(FLockingMutex);
    FLockFile->GetLockInfo(TableUsage);
    return;
  }
  TableUsage.ItemCount = 1;
  TableUsage.UserCount = 1;
  TableUsage.ReadCount = TableUsage.UpgradeCount = TableUsage.WriteCount = 0;
  TableUsage.WaitCount = TableUsage.WaitWriteCount = TableUsage.UpdateCount = 0;
}

// ------------------------------------------------------------ records

int32_t TVlmBaseTable::GetFirstRecordNo() { return FDataFile ? FDataFile->GetFirstRecordNo() : -vecRecordNotFound; }
int32_t TVlmBaseTable::GetNextRecordNo(int32_t RecNo) {
  return FDataFile ? FDataFile->GetNextRecordNo(RecNo) : -vecRecordNotFound;
}
int32_t TVlmBaseTable::GetPrevRecordNo(int32_t RecNo) {
  return FDataFile ? FDataFile->GetPrevRecordNo(RecNo) : -vecRecordNotFound;
}
int32_t TVlmBaseTable::GetLastRecordNo() { return FDataFile ? FDataFile->GetLastRecordNo() : -vecRecordNotFound; }
bool TVlmBaseTable::HasRecordNo(int32_t RecNo) { return FDataFile && FDataFile->HasRecordNo(RecNo); }

TVlmResult TVlmBaseTable::ReadRecord(int32_t RecNo, uint8_t *RecBuffer) {
  if (TVlmResult r = BeginRead(true); VlmFailed(r))
    return r;
  TVlmResult r = FDataFile->ReadRecord(RecNo, RecBuffer);
  if (r == -vecRecordNotFound && FServices->LastErrorCode() != vecRecordNotFound)
    r = Fail(vecRecordNotFound);
  (void)EndRead();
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
    return Fail(kErrNoRecordId, {FStdName});
  if (!HasRight(tarAppend))
    return Fail(kErrNoPermission, {FStdName});
  if (TVlmResult r = BeginWrite(true); VlmFailed(r))
    return r;
  int32_t id = FDataFile->ObtainNewRecordId();
  (void)EndWrite();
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
  if (TVlmResult r = BeginWrite(true); VlmFailed(r))
    return r;
  TVlmResult r = 0;
  int32_t next = FDataFile->ReadNextRecordId();
  if (next < 0)
    r = static_cast<TVlmResult>(next);
  else if (id >= next)
    r = FDataFile->WriteNextRecordId(id + 1);
  (void)EndWrite();
  return r;
}

TVlmResult TVlmBaseTable::CancelAutoNum(int32_t RecordId) {
  if (!HasRecordId())
    return 0;
  if (TVlmResult r = BeginWrite(true); VlmFailed(r))
    return r;
  TVlmResult r = FDataFile->RevokeRecordId(RecordId);
  (void)EndWrite();
  return r;
}

TVlmResult TVlmBaseTable::SetNextRecordId(int32_t Value) {
  if (TVlmResult r = BeginWrite(true); VlmFailed(r))
    return r;
  TVlmResult r = FDataFile->WriteNextRecordId(Value);
  (void)EndWrite();
  return r;
}

TVlmResult TVlmBaseTable::RecalcAutoInc() {
  if (!HasRecordId())
    return Fail(kErrNoRecordId, {FStdName});
  // The highest id of the records (the record-id index holds the same as
  // its last key when it is open).
  int32_t highest = 0;
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize()));
  if (TVlmResult r = BeginRead(true); VlmFailed(r))
    return r;
  TVlmResult r = 0;
  for (int32_t n = GetFirstRecordNo(); n > 0 && !VlmFailed(r); n = GetNextRecordNo(n)) {
    r = FDataFile->ReadRecord(n, rec.data());
    int32_t id = 0;
    if (!VlmFailed(r) && GetRecordId(rec.data(), id) == 0)
      highest = std::max(highest, id);
  }
  (void)EndRead();
  return VlmFailed(r) ? r : SetNextRecordId(highest + 1);
}

int32_t TVlmBaseTable::ReadNextRecordId() {
  if (TVlmResult r = BeginRead(true); VlmFailed(r))
    return r;
  int32_t id = FDataFile->ReadNextRecordId();
  (void)EndRead();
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
    return Fail(kErrMemoOpen, {FStdName});
  if (TVlmResult r = BeginRead(true); VlmFailed(r))
    return r;
  int32_t n = Memo->CalcMemoLength(BlockIdx);
  (void)EndRead();
  return n < 0 ? BlobFailure(static_cast<TVlmResult>(n)) : n;
}

TVlmResult TVlmBaseTable::ReadMemoString(int, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                                         std::string &MemoStr) {
  if (!Memo)
    return Fail(kErrMemoOpen, {FStdName});
  TVlmResult r = Memo->ReadMemo(BlockIdx, MemoStr, MaxLen == std::numeric_limits<int32_t>::max() ? -1 : MaxLen,
                                SupressCrLf);
  return VlmFailed(r) ? BlobFailure(static_cast<TVlmResult>(r)) : r;
}

int32_t TVlmBaseTable::GetBlobLength(int, int32_t BlockIdx) {
  if (!Blob)
    return Fail(kErrBlobOpen, {FStdName});
  int32_t n = Blob->CalcBlobLength(BlockIdx);
  return n < 0 ? BlobFailure(static_cast<TVlmResult>(n)) : n;
}

int16_t TVlmBaseTable::GetBlobType(int, int32_t BlockIdx) {
  if (!Blob)
    return Fail(kErrBlobOpen, {FStdName});
  int32_t t = Blob->ReadBlobType(BlockIdx);
  return t < 0 ? BlobFailure(static_cast<TVlmResult>(t)) : static_cast<int16_t>(t);
}

TVlmResult TVlmBaseTable::ReadBlobData(int, int32_t BlockIdx, std::string &BlobData) {
  if (!Blob)
    return Fail(kErrBlobOpen, {FStdName});
  TVlmResult r = Blob->ReadString(BlockIdx, BlobData);
  return VlmFailed(r) ? BlobFailure(static_cast<TVlmResult>(r)) : r;
}

TVlmResult TVlmBaseTable::ReadBlobDataWide(int, int32_t BlockIdx, std::u16string &BlobData) {
  TVlmResult r = Blob ? Blob->ReadWideString(BlockIdx, BlobData) : Fail(kErrBlobOpen, {FStdName});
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
    return StoreBlock(*this, Memo.get(), ARecordPtr, FieldNo, kErrMemoOpen,
                      [&](int32_t Old) { return Memo->WriteString(Old, MemoStr); });
  });
}

TVlmResult TVlmBaseTable::WriteBlobData(uint8_t *ARecordPtr, int FieldNo, const std::string &BlobData) {
  return Guard([&] {
    return StoreBlock(*this, Blob.get(), ARecordPtr, FieldNo, kErrBlobOpen,
                      [&](int32_t Old) { return Blob->WriteString(Old, BlobData); });
  });
}

TVlmResult TVlmBaseTable::WriteBlobDataWide(uint8_t *ARecordPtr, int FieldNo, const std::u16string &BlobData) {
  return Guard([&] {
    return StoreBlock(*this, Blob.get(), ARecordPtr, FieldNo, kErrBlobOpen,
                      [&](int32_t Old) { return Blob->WriteWideString(Old, BlobData); });
  });
}

// ------------------------------------------------------------ change steps

void TVlmBaseTable::CheckBeforeChange(const uint8_t *RecBuffer, int32_t RecNo) {
  for (int n = 0; n <= 50; ++n) {
    TVlmIndexFile *index = IndexAt(n);
    if (!index || !index->MustBeUnique())
      continue;
    index = IndexForChange(n);
    std::vector<uint8_t> &key = KeyScratch(0), &found = KeyScratch(1);
    const int32_t used = CalcIndexInfo(RecBuffer, index->IndexDef(), key.data(), RecNo);
    // Items with equal keys are ordered by record number: start below all
    // of them and pass over the record's own item.
    std::memcpy(found.data(), key.data(), static_cast<size_t>(used));
    VlmStore<int32_t>(found.data(), 0);
    int r = index->Suche_Index(found.data());
    while (r == 0 && IsSameIndexKey(found.data(), key.data(), index->IndexDef())) {
      if (VlmLoad<int32_t>(found.data()) != RecNo) {
        const std::string &spec = index->IndexDef().FSource;
        RaiseEngineError(kErrUnique, TVlmArgs{spec.empty() ? index->Name() : spec});
      }
      r = index->Naechster_Index(found.data());
    }
    if (r < -1)
      CheckInternalResult(r);
  }
  // Check constraints, compiled by Setup: a record they find false is
  // refused; unknown (a NULL operand) lets it pass.
  const auto &conditions = CheckConditions();
  for (int32_t i = 0; i < ConstraintCount(); ++i) {
    IVlmExpressionSource *condition =
        static_cast<size_t>(i) < conditions.size() ? conditions[static_cast<size_t>(i)].get() : nullptr;
    if (!condition || !FServices->OnEvaluateCondition)
      CheckInternalResult(NotBuilt("Evaluating check constraints"));
    if (FServices->OnEvaluateCondition(*condition, *this, RecBuffer) == 0) {
      const TVlmCheckDef &check = GetConstraint(i);
      RaiseEngineError(kErrConstraint, TVlmArgs{check.Name.empty() ? check.FCondition : check.Name});
    }
  }
  for (int32_t i = 0; i < IntegrityRuleCount(); ++i)
    if (OnCheckReferentialIntegrity)
      CheckInternalResult(OnCheckReferentialIntegrity(*this, GetIntegrityRule(i), RecBuffer));
}

void TVlmBaseTable::ReadStored(int32_t RecNo, uint8_t *Buffer) {
  TVlmResult r = RecNo < 1 ? static_cast<TVlmResult>(-vecRecordNotFound) : FDataFile->ReadRecord(RecNo, Buffer);
  if (r == -vecRecordNotFound)
    RaiseEngineError(vecRecordNotFound, "");
  CheckInternalResult(r);
}

void TVlmBaseTable::WritePendingBlobs(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs) {
  if (!Blobs)
    return;
  for (const TVlmBlobData &b : *Blobs) {
    if (b.FieldNo < 1 || b.FieldNo > ColumnCount())
      continue;
    switch (GetDataType(b.FieldNo)) {
    case ctMemo:
      CheckInternalResult(WriteMemoString(RecBuffer, b.FieldNo, b.AnsiData));
      break;
    case ctBlob:
      CheckInternalResult(WriteBlobData(RecBuffer, b.FieldNo, b.AnsiData));
      break;
    case ctWideMemo:
      CheckInternalResult(WriteBlobDataWide(RecBuffer, b.FieldNo, b.WideData));
      break;
    default:
      RaiseEngineError(vecTypeMismatch, TVlmArgs{GetFieldName(b.FieldNo)});
    }
  }
}

void TVlmBaseTable::ClearPendingReferences(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs) {
  if (!Blobs)
    return;
  for (const TVlmBlobData &b : *Blobs)
    if (b.FieldNo >= 1 && b.FieldNo <= ColumnCount() && IsBlockColumn(GetDataType(b.FieldNo)))
      SetBlockIdx(RecBuffer, b.FieldNo, 0);
}

// Frees the chains WritePendingBlobs made (after ClearPendingReferences,
// every reference of a pending column that is not 0 is a new chain).
void TVlmBaseTable::FreePendingChains(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs) {
  if (!Blobs)
    return;
  for (const TVlmBlobData &b : *Blobs) {
    int32_t ref = 0;
    if (b.FieldNo < 1 || b.FieldNo > ColumnCount() || !IsBlockColumn(GetDataType(b.FieldNo)) ||
        !GetBlockIdx(RecBuffer, b.FieldNo, ref) || ref == 0)
      continue;
    if (TVlmBlockedBinaryFile *file = FileOfColumn(b.FieldNo))
      (void)file->WriteString(ref, std::string());
    SetBlockIdx(RecBuffer, b.FieldNo, 0);
  }
}

void TVlmBaseTable::ReadBlobContents(const uint8_t *RecBuffer, TVlmBlobDataList &Contents) {
  for (int i = 1; i <= ColumnCount(); ++i) {
    int16_t t = GetDataType(i);
    if (!IsBlockColumn(t))
      continue;
    TVlmBlobData d;
    d.FieldNo = i;
    if (t == ctWideMemo)
      CheckInternalResult(ReadBlobDataWide(RecBuffer, i, d.WideData));
    else if (t == ctBlob)
      CheckInternalResult(ReadBlobData(RecBuffer, i, d.AnsiData));
    else
      CheckInternalResult(ReadMemoString(RecBuffer, i, d.AnsiData, std::numeric_limits<int32_t>::max(), false));
    Contents.push_back(std::move(d));
  }
}

void TVlmBaseTable::FreeBlobChains(uint8_t *RecBuffer) {
  for (int i = 1; i <= ColumnCount(); ++i) {
    int32_t ref = 0;
    if (!IsBlockColumn(GetDataType(i)) || !GetBlockIdx(RecBuffer, i, ref) || ref == 0)
      continue;
    DeferFree(i, ref);
    SetBlockIdx(RecBuffer, i, 0);
  }
}

void TVlmBaseTable::DeferFree(int FieldNo, int32_t Block) {
  // Also in a transaction: a block freed and used again by a later change
  // would be overwritten on disk while the stored record still names it.
  if (Block == 0 || !FileOfColumn(FieldNo))
    return;
  FDeferredFrees.push_back({GetDataType(FieldNo) != ctMemo, Block});
}

// After the data file was written: the chains no stored record uses any
// more are freed and the memo and blob files written again.
TVlmResult TVlmBaseTable::FreeDeferredChains() {
  // While a redo log exists the data file may still be put back as it was
  // before the transaction (a crash): the old chains wait for the log to go.
  if (FDeferredFrees.empty() || FRedoLog || FRollingBack || FLogPending)
    return 0;
  std::vector<TDeferredFree> frees = std::move(FDeferredFrees);
  FDeferredFrees.clear();
  for (const TDeferredFree &f : frees) {
    TVlmBlockedBinaryFile *file = f.InBlobFile ? static_cast<TVlmBlockedBinaryFile *>(Blob.get())
                                               : static_cast<TVlmBlockedBinaryFile *>(Memo.get());
    // A chain that cannot be freed (found damaged) stays unused.
    if (file)
      (void)file->WriteString(f.Block, std::string());
  }
  if ((Blob && VlmFailed(Blob->Flush())) || (Memo && VlmFailed(Memo->Flush())))
    return -vecWriteError;
  return 0;
}

void TVlmBaseTable::ReplaceKeys(const uint8_t *Old, const uint8_t *New, int32_t RecNo) {
  if (FRecovering)
    return;
  std::vector<uint8_t> oldKey(kVlmMaxIndexItemSize, 0), newKey(kVlmMaxIndexItemSize, 0);
  // Puts the old key of indexes below Upto back (and of Upto itself when
  // its old key is already gone).
  auto restore = [&](int Upto, bool OldRemoved) {
    for (int m = Upto; m >= 0; --m) {
      TVlmIndexFile *index = IndexAt(m);
      if (!index || !index->IsOpen())
        continue;
      const int32_t oldSize = CalcIndexInfo(Old, index->IndexDef(), oldKey.data(), RecNo);
      const int32_t newSize = CalcIndexInfo(New, index->IndexDef(), newKey.data(), RecNo);
      if (m < Upto) {
        if (oldSize == newSize && std::memcmp(oldKey.data(), newKey.data(), static_cast<size_t>(oldSize)) == 0)
          continue;
        (void)index->Loesche_Index(newKey.data());
      } else if (!OldRemoved) {
        continue;
      }
      (void)index->Add_Index(oldKey.data(), oldSize);
    }
  };
  for (int n = 0; n <= 50; ++n) {
    TVlmIndexFile *index = IndexForChange(n);
    if (!index)
      continue;
    const int32_t oldSize = CalcIndexInfo(Old, index->IndexDef(), oldKey.data(), RecNo);
    const int32_t newSize = CalcIndexInfo(New, index->IndexDef(), newKey.data(), RecNo);
    if (oldSize == newSize && std::memcmp(oldKey.data(), newKey.data(), static_cast<size_t>(oldSize)) == 0)
      continue;
    if (VlmFailed(index->Loesche_Index(oldKey.data()))) {
      restore(n, false);
      RaiseEngineError(kErrIndexDelete, TVlmArgs{index->Name()});
    }
    if (VlmFailed(index->Add_Index(newKey.data(), newSize))) {
      restore(n, true);
      RaiseEngineError(kErrIndexInsert, TVlmArgs{index->Name()});
    }
  }
}

// Item buffers of the change steps, made once per table instead of per
// change and index (an item may take kVlmMaxIndexItemSize bytes). Every
// key is written whole before it is used: fixed-size keys fill their item,
// variable-size ones are handed over with their used size.
std::vector<uint8_t> &TVlmBaseTable::KeyScratch(int Which) {
  std::vector<uint8_t> &buffer = FKeyScratch[static_cast<size_t>(Which)];
  if (buffer.empty())
    buffer.assign(kVlmMaxIndexItemSize, 0);
  return buffer;
}

// The index object of slot IndexNo, opened first when it is registered and
// not open: a record change reaches every registered index or fails. Null
// for an empty slot; raises (error recorded) when the index cannot be used.
TVlmIndexFile *TVlmBaseTable::IndexForChange(int IndexNo) {
  TVlmIndexFile *index = IndexAt(IndexNo);
  if (!index || index->IsOpen())
    return index;
  CheckInternalResult(OpenIndex(IndexNo));
  // Opening may have rebuilt the index as a new object.
  index = IndexAt(IndexNo);
  if (!index || !index->IsOpen())
    RaiseEngineError(kErrIndexCorrupt, TVlmArgs{index ? index->Name() : VlmIntToStr(IndexNo)});
  return index;
}

void TVlmBaseTable::AddKeys(const uint8_t *RecBuffer, int32_t RecNo) {
  // Undoing a dead writer's log: its keys may or may not have reached the
  // index files; every index is built again afterwards.
  if (FRecovering)
    return;
  for (int n = 0; n <= 50; ++n) {
    TVlmIndexFile *index = IndexForChange(n);
    if (!index)
      continue;
    std::vector<uint8_t> &key = KeyScratch(0);
    // A B+ tree stores string keys at their used length.
    const int32_t size = CalcIndexInfo(RecBuffer, index->IndexDef(), key.data(), RecNo);
    if (VlmFailed(index->Add_Index(key.data(), size))) {
      // The lower-numbered indexes give the key back.
      for (int m = n - 1; m >= 0; --m)
        if (TVlmIndexFile *done = IndexAt(m); done && done->IsOpen()) {
          std::vector<uint8_t> k(kVlmMaxIndexItemSize, 0);
          CalcIndexInfo(RecBuffer, done->IndexDef(), k.data(), RecNo);
          (void)done->Loesche_Index(k.data());
        }
      RaiseEngineError(kErrIndexInsert, TVlmArgs{index->Name()});
    }
  }
}

void TVlmBaseTable::RemoveKeys(const uint8_t *RecBuffer, int32_t RecNo) {
  if (FRecovering)
    return;
  for (int n = 0; n <= 50; ++n) {
    TVlmIndexFile *index = IndexForChange(n);
    if (!index)
      continue;
    std::vector<uint8_t> &key = KeyScratch(0);
    CalcIndexInfo(RecBuffer, index->IndexDef(), key.data(), RecNo);
    if (VlmFailed(index->Loesche_Index(key.data())))
      RaiseEngineError(kErrIndexDelete, TVlmArgs{index->Name()});
  }
}

void TVlmBaseTable::StartRedoLog() {
  if (FServices->IsolationLevel == tilNone || Temporary || FRedoLog || FRollingBack || !Active())
    return;
  TLxFileSystem *fs = RedoLogFileSystem();
  auto log = std::make_unique<TVlmRedoLog>(*fs, RedoLogName(), FLevel, IsRelFile, RecordSize());
  ForgetOldCommits(log->FileName());
  DropFlushMarker(log->FileName()); // one left by a crash after its log went
  if (VlmFailed(log->NewFile()))
    RaiseEngineError(vecWriteError, TVlmArgs{log->FileName()});
  FRedoLog = std::move(log);
}

void TVlmBaseTable::LogAction(TVlmTableActionKind Kind, int32_t RecNo, const uint8_t *RecBuffer,
                              const TVlmBlobDataList &Contents) {
  if (!FRedoLog || FRollingBack)
    return;
  int16_t r = Kind == takInsert   ? FRedoLog->LogInsert(RecNo)
              : Kind == takUpdate ? FRedoLog->LogUpdate(RecNo, RecBuffer, Contents)
                                  : FRedoLog->LogDelete(RecNo, RecBuffer, Contents);
  if (r < 0)
    RaiseEngineError(vecWriteError, TVlmArgs{FRedoLog->FileName()});
}

// Runs a change operation: engine errors become results, the signal 9999
// answers the error recorded already; the locks in Held end in reverse.
template <class F> int32_t TVlmBaseTable::RunChange(F Body) {
  THeldLocks held;
  auto release = [&] {
    if (held.Write)
      (void)EndWrite();
    if (held.Upgrade)
      (void)EndUpgrade();
  };
  try {
    int32_t r = Body(held);
    release();
    return r;
  } catch (const EVlmEngine &e) {
    release();
    return e.Code() == kVlmSignalCode ? -FServices->LastErrorCode() : FServices->SetLastError(e);
  } catch (const Exception &e) {
    release();
    return FServices->SetLastError(vecException, TVlmArgs{e.Message()});
  } catch (const std::exception &e) {
    release();
    return FServices->SetLastError(vecException, TVlmArgs{e.what()});
  }
}

int32_t TVlmBaseTable::AppendRecord(uint8_t *RecBuffer, void *Blobs) {
  if (!HasRight(tarAppend))
    return Fail(kErrNoPermission, {FullName()});
  return RunChange([&](THeldLocks &Held) -> int32_t {
    CheckInternalResult(BeginUpgrade(true));
    Held.Upgrade = true;
    if (!FDataFile->CanAppend() || (FCapacity > 0 && RecordCount() >= FCapacity))
      RaiseEngineError(kErrCapacity, TVlmArgs{FullName()});
    int32_t recNo = RecordCount() + 1;
    if (IsBPlus())
      (void)GetRecordId(RecBuffer, recNo);
    // Calculated columns get their values whoever appends the record; a
    // rollback puts logged records back as they were.
    if (!FRollingBack) {
      CheckInternalResult(
          BerechneFormeln(RecBuffer, VlmPurposeBit(clpAppending) | VlmPurposeBit(clpUpdating)));
      CheckBeforeChange(RecBuffer, recNo);
    }
    CheckInternalResult(BeginWrite(true));
    Held.Write = true;
    // Pending contents go into new chains, never into a chain the caller's
    // buffer happens to name; an append that fails frees them again.
    const auto *blobs = static_cast<const TVlmBlobDataList *>(Blobs);
    ClearPendingReferences(RecBuffer, blobs);
    // Logged before anything changes: a log that cannot be written (a full
    // disk) refuses the change instead of leaving one the rollback does not
    // know. An insert logged for a record that then fails is no record at
    // the rollback and is passed over.
    LogAction(takInsert, recNo, nullptr, {});
    int32_t newNo = 0;
    try {
      WritePendingBlobs(RecBuffer, blobs);
      AddKeys(RecBuffer, recNo);
      newNo = FDataFile->InsertRecord(RecBuffer);
      if (newNo < 0) {
        try {
          RemoveKeys(RecBuffer, recNo);
        } catch (const EVlmEngine &) {
        }
        CheckInternalResult(newNo);
      }
    } catch (...) {
      FreePendingChains(RecBuffer, blobs);
      throw;
    }
    NotifyRecordsAppended();
    return newNo;
  });
}

TVlmResult TVlmBaseTable::ReplaceRecord(uint8_t *RecBuffer, const uint8_t *, void *Blobs, int32_t RecNo) {
  if (!HasRight(tarEdit))
    return Fail(kErrNoPermission, {FullName()});
  return static_cast<TVlmResult>(RunChange([&](THeldLocks &Held) -> int32_t {
    CheckInternalResult(BeginUpgrade(true));
    Held.Upgrade = true;
    // The stored record, not the caller's copy, decides which keys and
    // chains are replaced.
    std::vector<uint8_t> old(static_cast<size_t>(RecordSize()));
    ReadStored(RecNo, old.data());
    if (!FRollingBack) {
      CheckInternalResult(BerechneFormeln(RecBuffer, VlmPurposeBit(clpUpdating)));
      CheckBeforeChange(RecBuffer, RecNo);
      if (OnExecuteUpdateIntegrityRules)
        CheckInternalResult(OnExecuteUpdateIntegrityRules(*this, RecNo, RecBuffer, old.data(), false));
    }
    TVlmBlobDataList contents;
    if (FRedoLog || FServices->IsolationLevel != tilNone || !FFullTextIndexes.empty())
      ReadBlobContents(old.data(), contents);
    CheckInternalResult(BeginWrite(true));
    Held.Write = true;
    // The record keeps its own chains, whatever references the caller's
    // buffer holds: the stored ones (read under this lock) are written.
    for (int i = 1; i <= ColumnCount(); ++i)
      if (IsBlockColumn(GetDataType(i))) {
        int32_t ref = 0;
        if (!GetBlockIdx(old.data(), i, ref))
          ref = 0;
        SetBlockIdx(RecBuffer, i, ref);
      }
    LogAction(takUpdate, RecNo, old.data(), contents);
    // New contents go into new chains; the old ones stay as they are until
    // the record and its keys are written, and are freed only after the
    // data file reached the disk (DeferFree). A failure on the way frees
    // the new chains and leaves the stored record, its keys and its chains
    // as they were.
    const auto *blobs = static_cast<const TVlmBlobDataList *>(Blobs);
    ClearPendingReferences(RecBuffer, blobs);
    bool recordWritten = false;
    try {
      WritePendingBlobs(RecBuffer, blobs);
      CheckInternalResult(FDataFile->WriteRecord(RecNo, RecBuffer));
      recordWritten = true;
      ReplaceKeys(old.data(), RecBuffer, RecNo);
    } catch (...) {
      if (recordWritten)
        (void)FDataFile->WriteRecord(RecNo, old.data());
      FreePendingChains(RecBuffer, blobs);
      throw;
    }
    if (blobs) {
      std::vector<int> freed;
      for (const TVlmBlobData &b : *blobs) {
        int32_t ref = 0;
        if (b.FieldNo < 1 || b.FieldNo > ColumnCount() || !IsBlockColumn(GetDataType(b.FieldNo)) ||
            std::find(freed.begin(), freed.end(), b.FieldNo) != freed.end() || !GetBlockIdx(old.data(), b.FieldNo, ref))
          continue;
        freed.push_back(b.FieldNo);
        DeferFree(b.FieldNo, ref);
      }
    }
    NotifyRecordReplaced(RecNo);
    if (!FRollingBack && OnExecuteUpdateIntegrityRules)
      CheckInternalResult(OnExecuteUpdateIntegrityRules(*this, RecNo, RecBuffer, old.data(), true));
    return 0;
  }));
}

TVlmResult TVlmBaseTable::DeleteRecord(uint8_t *RecBuffer, int32_t RecNo) {
  if (!HasRight(tarDelete))
    return Fail(kErrNoPermission, {FullName()});
  return static_cast<TVlmResult>(RunChange([&](THeldLocks &Held) -> int32_t {
    CheckInternalResult(BeginUpgrade(true));
    Held.Upgrade = true;
    const int32_t count = RecordCount();
    const bool heap = !IsBPlus();
    if (RecNo < 1 || (heap && RecNo > count))
      RaiseEngineError(vecRecordNotFound, "");
    CheckInternalResult(CheckEdit(RecNo, nullptr));
    (void)EndEdit(RecNo);
    // The stored record is the one deleted: its chains are freed.
    ReadStored(RecNo, RecBuffer);
    TVlmBlobDataList contents;
    if (!FRollingBack && OnExecuteDeleteIntegrityRules)
      CheckInternalResult(OnExecuteDeleteIntegrityRules(*this, RecNo, RecBuffer, nullptr, false));
    if (FRedoLog || FServices->IsolationLevel != tilNone || !FFullTextIndexes.empty())
      ReadBlobContents(RecBuffer, contents);
    CheckInternalResult(BeginWrite(true));
    Held.Write = true;
    std::vector<uint8_t> deleted(RecBuffer, RecBuffer + RecordSize());
    LogAction(takDelete, RecNo, deleted.data(), contents);
    FreeBlobChains(RecBuffer);
    RemoveKeys(deleted.data(), RecNo);
    int32_t moved = 0;
    if (heap && RecNo < count) {
      uint8_t *last = FRecBuffer.data();
      ReadStored(count, last);
      RemoveKeys(last, count);
      AddKeys(last, RecNo);
      CheckInternalResult(FDataFile->WriteRecord(RecNo, last));
      moved = count;
    }
    if (TVlmResult r = FDataFile->DeleteRecord(RecNo); VlmFailed(r))
      RaiseEngineError(static_cast<int16_t>(-r), TVlmArgs{Name()});
    if (!FRollingBack && OnExecuteDeleteIntegrityRules)
      CheckInternalResult(OnExecuteDeleteIntegrityRules(*this, RecNo, deleted.data(), nullptr, true));
    NotifyRecordMoved(RecNo, moved);
    if (FLockFile && heap) {
      TLxCriticalSectionGuard guard(FLockingMutex);
      if (moved != 0)
        FLockFile->SwitchRecordLock(moved, RecNo);
      FLockFile->AddRecordMove(moved != 0 ? moved : RecNo, RecNo);
    }
    return 0;
  }));
}

TVlmResult TVlmBaseTable::ClearDat() {
  return static_cast<TVlmResult>(RunChange([&](THeldLocks &Held) -> int32_t {
    CheckInternalResult(BeginWrite(true));
    Held.Write = true;
    int32_t count = RecordCount();
    CheckInternalResult(FDataFile->Clear());
    FDeferredFrees.clear(); // the files are emptied
    if (HasRecordId())
      CheckInternalResult(FDataFile->WriteNextRecordId(1));
    if (Memo)
      CheckInternalResult(Memo->Empty());
    if (Blob)
      CheckInternalResult(Blob->Empty());
    CheckInternalResult(Flush(0));
    for (int n = 0; n <= 50; ++n)
      if (TVlmIndexFile *index = IndexForChange(n))
        CheckInternalResult(index->Clear_Index());
    CheckInternalResult(Flush(0));
    NotifyRelationEmptied();
    // The count travels in a 16-bit result: larger counts answer its
    // largest value rather than a negative (failure-looking) number.
    return std::min<int32_t>(count, std::numeric_limits<TVlmResult>::max());
  }));
}

// ------------------------------------------------------------ transactions

TVlmResult TVlmBaseTable::CommitModifications() {
  if (!FRedoLog)
    return 0;
  if (TVlmResult r = PrepareCommit(); VlmFailed(r))
    return r;
  return FinishCommit();
}

// The changes reach the files before the log that undoes them goes: a
// writer that dies in between leaves a log that undoes every change, never
// an erased log over changes still in memory. A flush that fails keeps the
// log, so that the transaction can still be rolled back.
TVlmResult TVlmBaseTable::PrepareCommit() {
  if (!FRedoLog)
    return 0;
  if (VlmFailed(Flush(0))) {
    FWriteError = 0; // reported here, not again by the rollback's BeginWrite
    return Fail(vecWriteError, {FStdName});
  }
  // In a single-file database the pages went to the container's tile
  // cache: the container writes them (through its journal) now, not when
  // its background thread gets round to it.
  if (auto *container = dynamic_cast<TLxCompoundFileIntf *>(DataFileSystem())) {
    try {
      container->Commit();
    } catch (const std::exception &e) {
      return Fail(vecWriteError, {FStdName + ": " + e.what()});
    }
  }
  return 0;
}

TVlmResult TVlmBaseTable::FinishCommit() {
  if (!FRedoLog)
    return 0;
  const std::string path = FRedoLog->FileName();
  int16_t r = FRedoLog->Erase();
  FRedoLog.reset();
  if (r < 0)
    return Fail(vecWriteError, {RedoLogName()});
  DropFlushMarker(path);
  // The chains the transaction stopped using are given back now; a crash
  // before this leaves them unused, nothing else.
  (void)FreeDeferredChains();
  return 0;
}

std::string TVlmBaseTable::FlushMarkerName(const std::string &LogPath) const {
  return VlmWithoutExt(LogPath) + ".vlmf";
}

bool TVlmBaseTable::MarkDataFlush(const std::string &LogPath) {
  TLxFileSystem *fs = RedoLogFileSystem();
  if (!fs || !FDataFile)
    return false;
  const std::string name = FlushMarkerName(LogPath);
  if (!fs->FileExists(name)) {
    // The data file as the disk holds it (nothing of the transaction yet),
    // copied under a temporary name and renamed when whole.
    const std::string temp = name + "~";
    const int32_t h = fs->CreateFile(temp);
    if (!TLxFileSystem::IsValidHandle(h))
      return false;
    std::vector<uint8_t> chunk(kVlmCopyChunk);
    bool ok = true;
    for (int64_t pos = 0; ok;) {
      const int32_t n = FDataFile->Storage().ReadDirect(pos, chunk.data(), kVlmCopyChunk);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n > 0)
        ok = fs->FileWrite(h, pos, chunk.data(), n) == n;
      pos += n;
      if (n < kVlmCopyChunk)
        break;
    }
    ok = ok && fs->SyncFile(h);
    fs->CloseFile(h);
    if (!ok || !fs->RenameFile(temp, name)) {
      (void)fs->DeleteFile(temp);
      return false;
    }
  }
  FDataFlushMarked = true;
  return true;
}

// Writes the data file's bytes kept in the flush marker back (a dead
// writer's transaction had begun to write it) and rereads the data file.
void TVlmBaseTable::RestoreDataFile(const std::string &LogPath) {
  TLxFileSystem *fs = RedoLogFileSystem();
  const std::string name = FlushMarkerName(LogPath);
  if (!fs || !fs->FileExists(name))
    return;
  const int32_t h = fs->OpenFile(name, lfmOpenRead | lfmShareDenyNone);
  if (!TLxFileSystem::IsValidHandle(h))
    RaiseEngineError(vecReadError, TVlmArgs{name});
  std::vector<uint8_t> chunk(kVlmCopyChunk);
  bool ok = true;
  for (int64_t pos = 0; ok;) {
    const int32_t n = fs->FileRead(h, pos, chunk.data(), kVlmCopyChunk);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n > 0)
      ok = FDataFile->Storage().WriteDirect(pos, chunk.data(), n) == n;
    pos += n;
    if (n < kVlmCopyChunk)
      break;
  }
  fs->CloseFile(h);
  if (!ok)
    RaiseEngineError(vecWriteError, TVlmArgs{FFileName});
  FDataFile->Invalidate();
}

void TVlmBaseTable::DropFlushMarker(const std::string &LogPath) {
  FDataFlushMarked = false;
  if (TLxFileSystem *fs = RedoLogFileSystem()) {
    (void)fs->DeleteFile(FlushMarkerName(LogPath));
    (void)fs->DeleteFile(FlushMarkerName(LogPath) + "~");
  }
}

std::string TVlmBaseTable::RedoLogPath() const { return FRedoLog ? FRedoLog->FileName() : std::string(); }

namespace {
// The directory part of a log path (with its delimiter) and the name.
void SplitLogPath(const std::string &Path, std::string &Dir, std::string &Name) {
  const size_t slash = Path.find_last_of("/\\");
  Dir = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
  Name = slash == std::string::npos ? Path : Path.substr(slash + 1);
}
} // namespace

bool TVlmBaseTable::ResolveCommittedLog(TVlmRedoLog &Log) {
  TLxFileSystem *fs = RedoLogFileSystem();
  std::string dir, name;
  SplitLogPath(Log.FileName(), dir, name);
  if (!fs || !TVlmTransactionRecord::IsCommitted(*fs, dir, name))
    return false;
  // The writer had written every table's files before the record: what
  // the log would undo is the committed transaction. The log goes first,
  // then the record's entry (a crash in between leaves an entry that the
  // next new log of this table resolves).
  if (Log.Erase() != 0)
    RaiseEngineError(vecWriteError, TVlmArgs{Log.FileName()});
  DropFlushMarker(Log.FileName());
  TVlmTransactionRecord::Resolve(*fs, dir, name);
  return true;
}

void TVlmBaseTable::ForgetOldCommits(const std::string &LogPath) {
  if (TLxFileSystem *fs = RedoLogFileSystem()) {
    std::string dir, name;
    SplitLogPath(LogPath, dir, name);
    TVlmTransactionRecord::Resolve(*fs, dir, name);
  }
}

TVlmResult TVlmBaseTable::UndoAction(TVlmRedoLog &Log) {
  const int32_t n = Log.LastActionRecordNo();
  std::vector<uint8_t> current(static_cast<size_t>(RecordSize()));
  std::vector<uint8_t> logged = Log.LastActionRecBuffer();
  TVlmBlobDataList blobs = Log.LastActionBlobs();
  // The logged record's chains were freed or are rewritten from the
  // logged contents.
  auto keepBlocksOf = [&](const uint8_t *Source) {
    for (int i = 1; i <= ColumnCount(); ++i)
      if (IsBlockColumn(GetDataType(i))) {
        int32_t ref = 0;
        if (!Source || !GetBlockIdx(Source, i, ref))
          ref = 0;
        SetBlockIdx(logged.data(), i, ref);
      }
  };
  switch (Log.LastActionKind()) {
  case takInsert:
    // A record that is not there never reached the data file: the writer
    // died before its changes were written.
    if (!HasRecordNo(n))
      return 0;
    if (TVlmResult r = ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    return DeleteRecord(current.data(), n);
  case takUpdate:
    if (TVlmResult r = ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    keepBlocksOf(current.data());
    return ReplaceRecord(logged.data(), current.data(), &blobs, n);
  case takDelete: {
    keepBlocksOf(nullptr);
    if (n > RecordCount()) {
      int32_t r = AppendRecord(logged.data(), &blobs);
      return r < 0 ? static_cast<TVlmResult>(r) : 0;
    }
    if (TVlmResult r = ReadRecord(n, current.data()); VlmFailed(r))
      return r;
    int32_t appended = AppendRecord(current.data(), nullptr);
    if (appended < 0)
      return static_cast<TVlmResult>(appended);
    // The moved record lives at the end again with its chains; the logged
    // one takes its number back with new chains of its logged contents
    // (the copy left at n gives its references up first: a replace keeps
    // the stored record's chains).
    for (int i = 1; i <= ColumnCount(); ++i)
      if (IsBlockColumn(GetDataType(i)))
        SetBlockIdx(current.data(), i, 0);
    if (TVlmResult r = FDataFile->WriteRecord(n, current.data()); VlmFailed(r))
      return r;
    return ReplaceRecord(logged.data(), current.data(), &blobs, n);
  }
  default:
    return Fail(vecReadError, {Log.FileName()});
  }
}

// Undoes the log backwards under the table's write lock (asked for at once
// unless Wait). The log is erased only once every action was undone and the
// files are flushed; otherwise it keeps the actions still to undo (those
// behind the failed one are cut off) for the next attempt.
TVlmResult TVlmBaseTable::UndoLog(TVlmRedoLog &Log, bool Wait) {
  // Rolling back from here on: taking the write lock starts no new log.
  FRollingBack = true;
  // The chains the undo stops using wait for the log to go.
  struct TPending {
    bool &Flag;
    explicit TPending(bool &F) : Flag(F) { Flag = true; }
    ~TPending() { Flag = false; }
  } pendingLog(FLogPending);
  // The write lock first: unlike an upgrade lock it can be asked for
  // without waiting; the upgrade lock inside it is only counted.
  if (TVlmResult r = BeginWrite(Wait); VlmFailed(r)) {
    FRollingBack = false;
    return r;
  }
  if (TVlmResult r = BeginUpgrade(true); VlmFailed(r)) {
    (void)EndWrite();
    FRollingBack = false;
    return r;
  }
  // A dead writer's log that a transaction record names was committed:
  // it is erased, not undone.
  if (FRecovering) {
    bool committed = false;
    TVlmResult r = Guard([&]() -> TVlmResult {
      committed = ResolveCommittedLog(Log);
      return 0;
    });
    if (committed || VlmFailed(r)) {
      FRollingBack = false;
      (void)EndUpgrade();
      (void)EndWrite();
      return r;
    }
  }
  // A dead writer's data file is put back as it was before the transaction
  // (the flush marker keeps its bytes when the transaction had begun to
  // write it): nothing is undone action by action; the indexes and the
  // blocks are put right below. A live rollback undoes every action.
  TVlmResult restored = 0;
  if (FRecovering)
    restored = Guard([&]() -> TVlmResult {
      RestoreDataFile(Log.FileName());
      return 0;
    });
  if (VlmFailed(restored)) {
    FRollingBack = false;
    (void)EndUpgrade();
    (void)EndWrite();
    return restored;
  }
  const bool dataTouched = !FRecovering;
  int64_t pending = Log.Position();
  TVlmResult result = Guard([&]() -> TVlmResult {
    for (pending = Log.Position(); dataTouched && Log.ReadPriorAction(); pending = Log.Position())
      if (TVlmResult r = UndoAction(Log); VlmFailed(r))
        return r;
    return 0;
  });
  FRollingBack = false;
  // A dead writer's values and keys may have reached their files without
  // their records: the indexes are built again and the values no record
  // points at are freed, before the log goes.
  if (!VlmFailed(result) && FRecovering)
    result = Guard([&]() -> TVlmResult {
      RebuildIndexesAfterCrash();
      // Every block no record points at is freed here, those the undo
      // stopped using included.
      FDeferredFrees.clear();
      ReclaimUnreferencedBlocks();
      return 0;
    });
  // Only what reached the files is undone for good. When the files cannot
  // be written (a full disk), the unwritten undo is dropped, so that this
  // table holds what the files hold, and the whole log stays for the next
  // attempt or the next session.
  bool written = false;
  if (!VlmFailed(result)) {
    // The undo reaches the data file: a crash while it is written leaves a
    // log to be undone action by action.
    result = !dataTouched || MarkDataFlush(Log.FileName()) ? Flush(0) : Fail(vecWriteError, {Log.FileName()});
    written = !VlmFailed(result);
    if (written && Log.Erase() != 0) {
      result = Fail(vecWriteError, {Log.FileName()});
    } else if (written) {
      DropFlushMarker(Log.FileName());
      FLogPending = false;
      (void)FreeDeferredChains();
    }
  } else {
    written = (!dataTouched || MarkDataFlush(Log.FileName())) && !VlmFailed(Flush(0));
    if (written && Log.CutAt(pending) != 0)
      (void)Fail(vecWriteError, {Log.FileName()});
  }
  if (!written) {
    (void)Undo();
    FWriteError = 0; // reported by this call
    Log.Close();
    if (Log.Open() != 0)
      (void)Fail(vecWriteError, {Log.FileName()});
  }
  (void)EndUpgrade();
  (void)EndWrite();
  return result;
}

TVlmResult TVlmBaseTable::UndoModifications() {
  if (!FRedoLog)
    return 0;
  std::unique_ptr<TVlmRedoLog> log = std::move(FRedoLog);
  TVlmResult r = UndoLog(*log, true);
  if (VlmFailed(r))
    FRedoLog = std::move(log); // kept: the rollback may be tried again
  return r;
}

TVlmResult TVlmBaseTable::RecoverFromRedoLog() {
  if (FRecovering || FRedoLog || !FDataFile || ReadOnly())
    return 0;
  TLxFileSystem *fs = RedoLogFileSystem();
  if (!fs)
    return 0;
  TVlmRedoLog log(*fs, RedoLogName(), FLevel, IsRelFile, RecordSize());
  if (!fs->FileExists(log.FileName()) || log.Open() != 0)
    return 0;
  FRecovering = true;
  const TVlmIsolationLevel level = FServices->IsolationLevel;
  FServices->IsolationLevel = tilNone;
  // Another session's lock is waited for by nobody: the log stays and the
  // next outermost lock of this table tries again.
  TVlmResult r = UndoLog(log, false);
  FServices->IsolationLevel = level;
  FRecovering = false;
  // A lock another session holds is tried again at the next outermost
  // lock; any other failure leaves the log for the next open.
  if (r == -kErrTableLocked)
    FRecoverPending = true;
  return r;
}

// ------------------------------------------------------------ files

TVlmResult TVlmBaseTable::Flush(int64_t) {
  TLxCriticalSectionGuard guard(FLockingMutex);
  if (!FDataFile)
    return 0;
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
  for (auto &index : FIndexFiles)
    if (index && index->IsOpen() && failed(index->Flush()))
      return -vecWriteError;
  for (auto &index : FFullTextIndexes)
    if (index && index->IsOpen() && failed(index->Flush()))
      return -vecWriteError;
  if (FRedoLog && !FDataFlushMarked && !MarkDataFlush(FRedoLog->FileName())) {
    FWriteError = vecWriteError;
    return -vecWriteError;
  }
  if (failed(FDataFile->Flush()))
    return -vecWriteError;
  if (failed(FreeDeferredChains()))
    return -vecWriteError;
  if ((FRights & kVlmRightDeepFlush) != 0 || ++FFlushCounter >= kDirUpdateEvery) {
    FDataFile->UpdateDir();
    for (auto &index : FIndexFiles)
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
  FWriteError = 0;
  return 0;
}

TVlmResult TVlmBaseTable::Undo() {
  FDeferredFrees.clear(); // the records that stopped using them are undone too
  if (!FDataFile)
    return 0;
  FDataFile->Undo();
  if (Blob)
    Blob->Undo();
  if (Memo)
    Memo->Undo();
  for (auto &index : FIndexFiles)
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
  for (const auto &index : FIndexFiles)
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
    return -kErrNoLinkedRecord;
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize()));
  if (TVlmResult r = ReadRecord(recNo, rec.data()); VlmFailed(r))
    return r;
  return IndString(rec.data(), IdIndexNo(), Str);
}

// ------------------------------------------------------------ indexes

TVlmIndexFile *TVlmBaseTable::IndexAt(int IndexNo) const {
  if (IndexNo < -1 || IndexNo > 50)
    return nullptr;
  return FIndexFiles[static_cast<size_t>(IndexNo + 1)].get();
}

void TVlmBaseTable::SetIndexFile(int IndexNo, std::unique_ptr<TVlmIndexFile> IndexFile) {
  ::Require(IndexNo >= 0 && IndexNo <= 50, "SetIndexFile: index number out of range");
  FIndexFiles[static_cast<size_t>(IndexNo + 1)] = std::move(IndexFile);
  FLastIndexNo = -1;
  for (int n = 50; n >= 0; --n)
    if (IndexAt(n)) {
      FLastIndexNo = static_cast<int16_t>(n);
      break;
    }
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
  return NotBuilt("Full-text search");
}
