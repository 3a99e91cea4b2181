/*
 * Keeps the numbered relation slots of one session: it opens tables by file name, together with
 * the tables their Link and Relation columns name, their relation tables and their foreign-key
 * parents. It also stores virtual and temporary relations, counts their users and closes whatever
 * nothing needs. Open registers with the page manager, settles interrupted restructurings, reads a
 * managed database's two system tables when both exist, and starts the unlock thread last.
 * StoreRelation and FreeRelation change slots under FRelationListSync, which the unlock thread's
 * passes also take, and publish or withdraw each relation in the process-wide relation list. Every
 * stored relation gets a fresh generation, so a TVlmRelationUse can tell whether its slot still
 * holds the relation it counted.
 */
#include "engine/session/VlmCatalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <utility>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/foundation/VlmQuietErrors.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmAdlModel.h"
#include "engine/session/VlmAlterJournal.h"
#include "engine/session/VlmInfoTables.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmFileNames.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmRelationList.h"
#include "platform/IcuText.h"

// States of a catalog:
//  1. closed: no unlock thread, every slot empty (constructor, Close);
//  2. open: registered with the page manager, unlock thread running (Open);
//  3. back to closed by Close, which stops the thread before it frees any
//     relation, so the thread never sees a relation being destroyed.

namespace {

// The eight names VlmIsInformationTableName matches; in an unmanaged database OpenTable opens a
// generated table for one of them when no such file exists.
constexpr const char *kInformationTables[] = {"sys_UserTables",           "sys_UserColumns",
                                              "sys_UserTableConstraints", "sys_UserKeyColumns",
                                              "sys_UserCheckConstraints", "sys_UserReferentialConstraints",
                                              "sys_UserIndexes",          "sys_UserIndexColumns"};

// The low four right bits, which ask for writing: cleared for a read-only database and for the
// retries without write access, and tested to tell whether an open wants to write.
constexpr uint16_t kWriteRights = 0x0F;

// Whether the last path component has an extension as std::filesystem sees it: "db.x/orders" has
// none, "orders.vlmt" has one; TableFileName keeps a path that has one unchanged.
bool HasExtension(const std::string &Path) {
  std::filesystem::path p(Path);
  return p.has_extension();
}

// Everything before the last '/' or '\\', empty for a bare name: "db/t.vlmt" gives "db", and "/t"
// also gives an empty string, because the slash sits at position 0.
std::string DirectoryPart(const std::string &Path) {
  size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : Path.substr(0, slash);
}

} // namespace

// Compared with SameName, so any spelling of case matches.
bool VlmIsInformationTableName(const std::string &Name) {
  return std::any_of(std::begin(kInformationTables), std::end(kInformationTables),
                     [&](const char *n) { return SameName(Name, n); });
}

// ================================================================ unlock thread

TVlmUnlockThread::TVlmUnlockThread(TVlmCatalog &ACatalog) : FCatalog(ACatalog) {
  // The thread runs Run as soon as it is assigned, so the catalog must already be able to answer
  // UnlockPass; Open creates this object only after every table has opened.
  FThread = std::thread([this] { Run(); });
}

// Joining here means that a destroyed thread object never leaves a running thread that still
// refers to the catalog.
TVlmUnlockThread::~TVlmUnlockThread() { Terminate(); }

// A second call finds the thread no longer joinable and only sets the flag again, so Close and
// then the destructor may both call it.
void TVlmUnlockThread::Terminate() {
  FStop = true;
  if (FThread.joinable())
    FThread.join();
}

// FStop is checked again after the sleep, so a stop requested during the 5 ms wait skips the pass;
// a stop takes effect within one sleep plus at most one pass.
void TVlmUnlockThread::Run() {
  while (!FStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (FStop)
      break;
    FCatalog.UnlockPass();
    ++FPasses;
  }
}

// Holds FRelationListSync for the whole pass, so FreeRelation cannot take a relation out of its
// slot while CheckUnlock runs on it; relations other than base tables are skipped by the
// dynamic_cast.
void TVlmCatalog::UnlockPass() {
  std::lock_guard<std::mutex> lock(FRelationListSync);
  // The session's last error is its own thread's (see VlmQuietErrors.h).
  TVlmQuietErrors quiet;
  // Read once, so every table of the pass compares its lock times against the same moment.
  uint32_t ticks = VlmTickCount();
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    if (auto *table = dynamic_cast<TVlmBaseTable *>(FRelations[static_cast<size_t>(i - 1)].Relation.get())) {
      try {
        // Nothing may escape here: an exception leaving the thread function would end the process
        // through std::terminate.
        table->CheckUnlock(ticks);
      } catch (...) {
        // an idle lock that cannot be given back now is tried again next pass
      }
    }
  }
}

// ================================================================ catalog

TVlmCatalog::TVlmCatalog(TVlmServices &AServices)
    : FServices(&AServices), FRelations(kVlmCatalogSlots), FAdlModel(std::make_unique<TVlmAdlModel>(*this)) {
  // Both lookups capture this; the destructor clears them so the services never call into a
  // destroyed catalog.
  FServices->OnFindRltnIdx = [this](const std::string &Name) { return static_cast<int>(FindRltnIdx(Name)); };
  FServices->OnCalcRltnHdl = [this](int Index) { return static_cast<int>(CalcRltnHdl(Index)); };
}

// A destructor must not throw, so a failure or exception of Close is dropped; the hooks are
// cleared only after Close, because the relations being closed may still use them.
TVlmCatalog::~TVlmCatalog() {
  try {
    (void)Close();
  } catch (...) {
  }
  FServices->OnFindRltnIdx = nullptr;
  FServices->OnCalcRltnHdl = nullptr;
}

// Examples: "db/x" with a relative directory throws vecInvalidDatabaseName; "/data/x" is kept as
// given; "x" becomes the current directory joined with "x"; an empty value stays empty.
void TVlmCatalog::SetLocation(const std::string &Value) {
  std::string dir = DirectoryPart(Value);
  if (!dir.empty() && !std::filesystem::path(Value).is_absolute())
    throw EVlmEngine(vecInvalidDatabaseName, TVlmArgs{Value});
  if (!Value.empty() && dir.empty())
    FLocation = (std::filesystem::current_path() / Value).string();
  else
    FLocation = Value;
}

// A database is single-file exactly when its data file system is a compound file.
bool TVlmCatalog::GetIsSingleFile() const {
  return dynamic_cast<TLxCompoundFileIntf *>(FServices->DataFileSystem()) != nullptr;
}

// Returns 0 at once when the unlock thread exists, so a second Open changes nothing.
TVlmResult TVlmCatalog::Open() {
  if (IsOpen())
    return 0;
  // A reopened catalog starts unmanaged and unencrypted; both change only after the system tables
  // have opened below.
  FManagementLevel = tmlUnmanaged;
  FEncryptionMethod = temNone;
  VlmPageManager().RegisterClient(FServices->SessionHdl, FCacheSize);
  FClientRegistered = true;
  // A managed database keeps its table list in two system tables: both
  // must open, and every table they list is opened with them.
  TLxFileSystem *fs = FServices->DataFileSystem();
  // A restructuring stopped by the death of its process is undone (or
  // completed past its last rename) before any table opens.
  std::vector<std::string> scratchTables;
  // Settling is skipped in a read-only database. For each settled restructuring the callback
  // receives its scratch and backup names: their session files are deleted, and the scratch names
  // are kept so they can leave the table list once that list is open.
  if (fs && !FReadOnly)
    TVlmAlterJournal::SettleAll(*fs, "", [&](const std::string &Scratch, const std::string &Backup) {
      scratchTables.push_back(Scratch);
      ForgetSessionFilesOf(Scratch);
      ForgetSessionFilesOf(Backup);
    });
  // ".vlmt" is tried before ".dat"; a pair counts only when both files exist, and the first pair
  // found ends the loop.
  for (const char *ext : {".vlmt", ".dat"}) {
    if (!fs || !fs->FileExists(std::string("sys_UserTables") + ext) ||
        !fs->FileExists(std::string("sys_UserColumns") + ext))
      continue;
    // sys_UserTables opens with its related tables; sys_UserColumns is attempted only after that
    // succeeds, so a failure of the first is the result answered for both.
    TVlmResult tables = TryOpenTable(std::string("sys_UserTables") + ext, FKey, false, true, kWriteRights);
    TVlmResult columns =
        tables > 0 ? OpenTable(std::string("sys_UserColumns") + ext, FKey, false, false, false, kWriteRights)
                   : tables;
    // Close undoes the page-manager registration and whatever opened so far before the recorded
    // failure goes to VlmRaiseRecorded; the unlock thread has not started yet.
    if (tables <= 0 || columns <= 0) {
      (void)Close();
      VlmRaiseRecorded(*FServices, tables <= 0 ? tables : columns);
    }
    FManagementLevel = tmlManaged;
    // The database's encryption method is taken from the data file of sys_UserTables.
    if (auto *t = dynamic_cast<TVlmBaseTable *>(GetRelation(tables)); t && t->DataFile())
      FEncryptionMethod = VlmDatabaseEncryptionMethod(t->DataFile()->EncryptionMethod());
    // Scratch tables of settled restructurings leave the list before OpenListedTables runs, so
    // that call does not try to open them.
    for (const std::string &name : scratchTables)
      (void)UnlistTable(name);
    OpenListedTables();
    break;
  }
  // Started last, so IsOpen stays false after any failure above.
  FUnlockThread = std::make_unique<TVlmUnlockThread>(*this);
  return 0;
}

// The lock, move and log files sessions keep for a table: beside a
// single-file database named "CONTAINER!TABLE.ext", in a directory database
// "TABLE.ext" beside its data file. Those of a scratch or backup table a
// restructuring used go with it (nobody else ever opens those names).
void TVlmCatalog::ForgetSessionFilesOf(const std::string &Table) {
  // In a single-file database the session files live in the lock file system under the container's
  // name followed by "!"; a directory database keeps them in the data file system under the bare
  // table name.
  auto *container = dynamic_cast<TLxCompoundFileIntf *>(FServices->DataFileSystem());
  TLxFileSystem *fs = container ? FServices->LockFileSystem() : FServices->DataFileSystem();
  // Without a file system or a table name nothing is deleted.
  if (!fs || Table.empty())
    return;
  const std::string stem = (container ? VlmWithoutExt(VlmFileOf(container->FileName())) + "!" : "") + Table;
  static const char *const kSessionFileExts[] = {".vlml", ".vlmv", ".vlmr", ".vlmj", ".vlmf", ".net",
                                                 ".mov",  ".tra",  ".rnt",  ".rmv",  ".rtr"};
  // Extensions that are missing are skipped, and the result of each deletion is ignored.
  for (const char *ext : kSessionFileExts)
    if (fs->FileExists(stem + ext))
      (void)fs->DeleteFile(stem + ext);
}

// When rolling back the running transaction fails, the isolation level is forced to tilNone so the
// session does not stay inside a transaction.
TVlmResult TVlmCatalog::Close() {
  // A transaction still running when the database closes is rolled back.
  if (FServices->IsolationLevel != tilNone && EndTransaction(false) < 0)
    FServices->SetIsolationLevel(tilNone);
  // The thread is stopped before any relation is freed, so no unlock pass can run on a closing
  // table.
  if (FUnlockThread) {
    FUnlockThread->Terminate();
    FUnlockThread.reset();
  }
  // no recalculation of the forest for every relation that goes
  FAdlModel->ClearStaticLinks();
  // 0 leaves the link model without a primary relation.
  FAdlModel->SetPrimaryRltnIdx(0);
  TVlmResult result = 0;
  // Slots are closed from the highest index down. An exception is recorded and the slot freed all
  // the same, so every slot ends empty; result keeps only the first failure.
  for (int i = kVlmMaxRltnIdx; i >= 1; --i) {
    if (!FRelations[static_cast<size_t>(i - 1)].Relation)
      continue;
    TVlmResult r;
    try {
      r = CloseRelation(i, false, true);
    } catch (...) {
      r = VlmRecordException(*FServices);
      FreeRelation(i);
    }
    if (r < 0 && result >= 0)
      result = r;
  }
  // Unregisters only what Open registered, so closing a catalog that was never opened (the
  // destructor's call) leaves the page manager alone.
  if (FClientRegistered) {
    VlmPageManager().UnregisterClient(FServices->SessionHdl, FCacheSize);
    FClientRegistered = false;
  }
  return result;
}

// Accepts 1..255, although the methods here fill only 1..254; 0 and negative indexes give null, so
// the 0 of a failed FindRltnIdx can be passed straight in, as GetTableNames does.
TVlmRelation *TVlmCatalog::GetRelation(int Index) const {
  if (Index < 1 || Index > kVlmCatalogSlots - 1)
    return nullptr;
  return FRelations[static_cast<size_t>(Index - 1)].Relation.get();
}

// Scans in index order and answers the first match, 0 when no relation answers the name.
TVlmRltnIdx TVlmCatalog::FindRltnIdx(const std::string &Name) const {
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i)
    if (TVlmRelation *r = GetRelation(i); r && r->IsSameTableName(Name))
      return static_cast<TVlmRltnIdx>(i);
  return 0;
}

int32_t TVlmCatalog::CalcRltnHdl(int Index) const {
  return TRelationList::CalcRltnHdl(FServices->SessionHdl, Index);
}

// 0 once all 254 indexes hold a relation.
TVlmRltnIdx TVlmCatalog::GetFreeRltnIdx() const {
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i)
    if (!GetRelation(i))
      return static_cast<TVlmRltnIdx>(i);
  return 0;
}

// Counts every filled slot among all 256.
int TVlmCatalog::RelationCount() const {
  return static_cast<int>(std::count_if(FRelations.begin(), FRelations.end(),
                                        [](const TSlot &s) { return s.Relation != nullptr; }));
}

// Index must be 1..254 and Relation non-null: it is dereferenced before the lock. The raw pointer
// is taken before the move, so the relation list can be updated outside the lock.
TVlmResult TVlmCatalog::StoreRelation(TVlmRltnIdx Index, std::unique_ptr<TVlmRelation> Relation,
                                      bool Temporary) {
  Relation->SetRltnIdx(Index);
  TVlmRelation *r = Relation.get();
  {
    std::lock_guard<std::mutex> lock(FRelationListSync);
    TSlot &slot = FRelations[static_cast<size_t>(Index - 1)];
    slot.Relation = std::move(Relation);
    slot.Users = 0;
    slot.Temporary = Temporary;
    // Generations start at 1, while SlotGeneration answers 0 for an empty slot, so an empty slot
    // never matches a holder's generation.
    slot.Generation = ++FLastGeneration;
  }
  TRelationList::Instance().SetRelation(CalcRltnHdl(Index), r);
  return Index;
}

// "orders" gives "orders.dat" only when that file exists and "orders.vlmt" does not, otherwise
// "orders.vlmt", which is also the answer without a file system; "orders.dat" comes back
// unchanged.
std::string TVlmCatalog::TableFileName(const std::string &Path) const {
  if (HasExtension(Path))
    return Path;
  TLxFileSystem *fs = FServices->DetermineFileSystem(DirectoryPart(Path));
  if (fs && !fs->FileExists(Path + ".vlmt") && fs->FileExists(Path + ".dat"))
    return Path + ".dat";
  return Path + ".vlmt";
}

TVlmResult TVlmCatalog::OpenTable(const std::string &Path, const std::string &Key, bool NoRights, bool Force,
                                  bool OpenRelated, uint16_t Rights) {

  // When all indexes are taken, relations nothing uses (system tables aside) are closed once to
  // make room.
  TVlmRltnIdx index = GetFreeRltnIdx();
  if (index == 0) {
    CloseUnneededTables(false, false);
    index = GetFreeRltnIdx();
  }
  if (index == 0)
    return FServices->SetLastError(vecTooManyTables, TVlmArgs{});
  const std::string fileName = TableFileName(Path);
  // Duplicates are found by the standard name derived from the resolved file name, not by Path as
  // given.
  const std::string name = VlmStdTableName(fileName);
  if (FindRltnIdx(name) != 0)
    return FServices->SetLastError(vecTableAlreadyOpen, TVlmArgs{name});
  TLxFileSystem *fs = FServices->DetermineFileSystem(DirectoryPart(fileName));
  if (!fs || !fs->FileExists(fileName)) {
    // The generated table is looked up by Path as given, and only in an unmanaged database.
    if (FManagementLevel == tmlUnmanaged && VlmIsInformationTableName(Path))
      return VlmOpenInformationTable(*this, Path);
    return FServices->SetLastError(vecFileNotFound, TVlmArgs{name});
  }

  auto table = std::make_unique<TVlmBaseTable>(*FServices);
  // Example: a read-only, shared read-only database asked for 0x0F loses the write bits and, now
  // holding none, gains kVlmRightSharedReadOnly; with write bits left, that bit is cleared
  // instead.
  if (!NoRights) {
    if (FReadOnly)
      Rights &= static_cast<uint16_t>(~kWriteRights);
    if (FExclusive)
      Rights |= kVlmRightExclusive;
    if (FSharedReadOnly && (Rights & kWriteRights) == 0)
      Rights |= kVlmRightSharedReadOnly;
    else
      Rights &= static_cast<uint16_t>(~kVlmRightSharedReadOnly);
  }
  table->SetFileName(fileName);
  table->SetKey(Key.empty() ? FKey : Key);
  table->SetRights(Rights);
  TVlmResult r = table->Open(Force);
  uint16_t granted = Rights;
  // First fallback: a table that refuses writing is opened again with the write bits removed, so
  // 0x0F is retried as 0.
  if (r == -vecNoWriteAccess && (granted & kWriteRights) != 0) {
    granted &= static_cast<uint16_t>(~kWriteRights);
    table->SetRights(granted);
    r = table->Open(Force);
  }
  // A reader that cannot make the table's lock file (a read-only medium,
  // another user's folder) reads without it, as a shared read-only one
  // does: it takes no table locks, so a writer who may write that folder
  // is not held off while it reads.
  if (r == -vecNoWriteAccess &&
      (granted & (kWriteRights | kVlmRightExclusive | kVlmRightSharedReadOnly)) == 0) {
    table->SetRights(static_cast<uint16_t>(granted | kVlmRightSharedReadOnly));
    r = table->Open(Force);
  }
  if (r < 0)
    return r;
  // Bound before the table is stored, so its integrity events already reach this catalog while its
  // related tables and parents open.
  BindIntegrityEvents(*table);
  // What this open adds besides the table itself (its related tables and
  // parents) goes again when it fails.
  std::vector<bool> before(static_cast<size_t>(kVlmMaxRltnIdx) + 1);
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i)
    before[static_cast<size_t>(i)] = GetRelation(i) != nullptr;
  // Closes, from the highest index down, every slot filled since the snapshot; that includes the
  // table itself and anything nested calls opened.
  auto closeAdded = [&] {
    for (int i = kVlmMaxRltnIdx; i >= 1; --i)
      if (!before[static_cast<size_t>(i)] && GetRelation(i))
        (void)CloseRelation(i, false, true);
  };
  (void)StoreRelation(index, std::move(table), false);
  TVlmRelation *stored = GetRelation(index);
  if (OpenRelated) {
    const std::string directory = DirectoryPart(fileName);
    // Linked tables are looked for in this table's directory; with Force a table that does not
    // open is passed over.
    for (const std::string &linked : LinkedTableNames(*stored, false)) {
      if (FindRltnIdx(linked) != 0)
        continue;
      const TVlmResult opened = OpenTable(directory.empty() ? linked : directory + "/" + linked, Key,
                                          NoRights, Force, true, Rights);
      if (opened < 0 && !Force) {
        closeAdded();
        return opened;
      }
    }
  }
  if (OpenRelated) {
    // the relation tables of its Relation columns belong to it
    for (int c = 1; c <= stored->ColumnCount(); ++c) {
      if (stored->GetDataType(c) != ctRelation)
        continue;
      // A relation table that does not open is reported as vecRelationTableNotOpened under the
      // column's name, replacing the open's own error.
      const std::string relFile = stored->CalcRelTableFileName(stored->GetFieldName(c));
      if (FindRltnIdx(VlmStdTableName(relFile)) != 0)
        continue;
      const TVlmResult opened = OpenTable(relFile, Key, NoRights, Force, true, Rights);
      if (opened < 0 && !Force) {
        const TVlmResult failed =
            FServices->SetLastError(vecRelationTableNotOpened, TVlmArgs{stored->GetFieldName(c)});
        closeAdded();
        return failed;
      }
    }
  }
  // With Force, a failure of Setup or of the parents is ignored and the index is answered all the
  // same.
  r = stored->Setup(Force);
  // The parents serve the checks of written rows: a table opened without
  // write rights (a reader, a schema listing) opens without them.
  if (r >= 0 && !Force && !stored->ReadOnly())
    r = SetupParents(index, Force, Rights);
  if (r < 0 && !Force) {
    closeAdded();
    return r;
  }
  // Re-resolves every open relation's links now that a new relation is present.
  CheckFiles();
  return index;
}

TVlmResult TVlmCatalog::TryOpenTable(const std::string &Name, const std::string &Key, bool NeedWrite,
                                     bool OpenRelated, uint16_t Rights) {
  // An open relation is answered whatever Key or Rights were asked for.
  if (TVlmRltnIdx open = FindRltnIdx(Name))
    return open;
  if (FDeepFlush)
    Rights |= kVlmRightDeepFlush;
  // A statement shares the table with the other sessions and processes
  // unless the database itself is open exclusively (OpenTable adds the bit
  // then): "all rights" asks for reading and writing, never for holding the
  // files alone.
  Rights &= static_cast<uint16_t>(~kVlmRightExclusive);
  TVlmResult r = OpenTable(Name, Key, false, false, OpenRelated, Rights);
  // A missing file is retried without write bits unless the caller needs writing.
  if (r == -vecFileNotFound && !NeedWrite && (Rights & kWriteRights) != 0)
    r = OpenTable(Name, Key, false, false, OpenRelated, static_cast<uint16_t>(Rights & ~kWriteRights));
  std::string key = Key;
  // Each round clears the key before calling the callback; a callback answering false ends the
  // loop with the credentials error still in r.
  while (r == -vecInvalidCredentials && FServices->PasswordCallback) {
    key.clear();
    if (!FServices->PasswordCallback(VlmStdTableName(Name), key))
      break;
    r = OpenTable(Name, key, false, false, OpenRelated, Rights);
  }
  return r;
}

TVlmResult TVlmCatalog::AddTable(const std::string &Path, const std::string &Key, bool OpenRelated,
                                 uint16_t Rights, bool Force) {
  const TVlmResult index = OpenTable(Path, Key, false, Force, OpenRelated, Rights);
  // A managed database lists every table it holds (the system tables and
  // tables outside the database aside).
  TVlmRelation *r = index > 0 ? GetRelation(index) : nullptr;
  // Only a managed database lists the table, and only one given by a bare name whose standard name
  // does not start with "sys_".
  if (!r || FManagementLevel != tmlManaged || !DirectoryPart(Path).empty() ||
      SameName(r->StdName().substr(0, 4), "sys_"))
    return index;
  std::vector<TVlmColumnSpec> columns;
  for (int c = 1; c <= r->ColumnCount(); ++c)
    columns.push_back(VlmColumnSpecOf(r->GetColumnDef(c)));
  // A table that cannot be listed is closed again and the listing's failure answered.
  if (TVlmResult listed = ListTable(r->StdName(), TableFileName(Path), columns); listed < 0) {
    (void)CloseRelation(index, false, true);
    return listed;
  }
  return index;
}

// Stored as temporary, so CloseUnneededTables with TemporaryOnly may close it; when no index is
// free, Relation is destroyed as the parameter goes out of scope.
TVlmResult TVlmCatalog::AddRelation(std::unique_ptr<TVlmRelation> Relation) {
  TVlmRltnIdx index = GetFreeRltnIdx();
  if (index == 0)
    return FServices->SetLastError(vecTooManyTables, TVlmArgs{});
  (void)StoreRelation(index, std::move(Relation), true);
  CheckFiles();
  return index;
}

TVlmResult TVlmCatalog::OpenVirtualRelation(std::unique_ptr<TVlmRelation> Relation) {
  // Checked before opening, so a relation is not opened only to be thrown away for want of a slot.
  if (GetFreeRltnIdx() == 0)
    return FServices->SetLastError(vecTooManyTables, TVlmArgs{});
  TVlmResult r = Relation->Open(false);
  if (r < 0)
    return r;
  return AddRelation(std::move(Relation));
}

// Example: with "tmp1" open and "tmp2" not, Prefix "tmp" gives "tmp2"; the loop ends because at
// most 254 names can be open.
std::string TVlmCatalog::CalcTemporaryTableName(const std::string &Prefix) const {
  for (int n = 1;; ++n) {
    std::string name = Prefix + std::to_string(n);
    if (FindRltnIdx(name) == 0)
      return name;
  }
}

void TVlmCatalog::AddUser(int Index) {
  // An empty slot fails Require instead of counting a user for nothing.
  Require(GetRelation(Index) != nullptr, "no relation at this index");
  ++FRelations[static_cast<size_t>(Index - 1)].Users;
}

// Tolerates an empty slot and a count of 0, so the count never goes below zero.
void TVlmCatalog::ReleaseUser(int Index) {
  if (!GetRelation(Index))
    return;
  int32_t &users = FRelations[static_cast<size_t>(Index - 1)].Users;
  if (users > 0)
    --users;
}

bool TVlmCatalog::IsInUse(int Index) const {
  TVlmRelation *relation = GetRelation(Index);
  if (!relation)
    return false;
  // A default accessor counts as one of the relation's accessors without making it in use.
  const TSlot &slot = FRelations[static_cast<size_t>(Index - 1)];
  if (slot.Users > 0)
    return true;
  // every accessor walks the relation itself; the default accessor goes
  // with the relation
  if (relation->GetCountAccessors() > (slot.Default ? 1 : 0))
    return true;
  // The relation tables named after this relation are collected once, before the scan.
  const std::vector<TVlmRltnIdx> own = OwnRelationTables(relation->StdName());
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    TVlmRelation *r = GetRelation(i);
    if (!r || i == Index)
      continue;
    // Bit Index of another relation's BaseRelations means that relation is built on this one.
    if (r->BaseRelations().test(static_cast<size_t>(Index)))
      return true;
    // its own relation tables link back to it: they go with it
    if (std::find(own.begin(), own.end(), i) != own.end())
      continue;
    // an open child checks its rows against this parent; an open table
    // links to it through a Link or Relation column
    for (const std::string &name : LinkedTableNames(*r, true))
      if (relation->IsSameTableName(name))
        return true;
  }
  return false;
}

// 0 for an empty slot; a filled slot's generation is at least 1.
uint64_t TVlmCatalog::SlotGeneration(int Index) const {
  return GetRelation(Index) ? FRelations[static_cast<size_t>(Index - 1)].Generation : 0;
}

// ================================================================ relation use

TVlmRelationUse::TVlmRelationUse(TVlmCatalog &Catalog, int Index) {
  // AddUser comes first: when its Require fails, the holder's fields are still empty and its
  // destructor, which does not run anyway, would have nothing to release.
  Catalog.AddUser(Index);
  FCatalog = &Catalog;
  FIndex = Index;
  FGeneration = Catalog.SlotGeneration(Index);
}

TVlmRelationUse::TVlmRelationUse(TVlmRelationUse &&Other) noexcept
    : FCatalog(Other.FCatalog), FIndex(Other.FIndex), FGeneration(Other.FGeneration) {
  // The source is left empty, so exactly one holder releases the user.
  Other.FCatalog = nullptr;
  Other.FIndex = 0;
  Other.FGeneration = 0;
}

TVlmRelationUse &TVlmRelationUse::operator=(TVlmRelationUse &&Other) noexcept {
  if (this != &Other) {
    // The self-move check keeps a holder from releasing the very user it would keep; its previous
    // user is released before it takes over.
    Release();
    FCatalog = std::exchange(Other.FCatalog, nullptr);
    FIndex = std::exchange(Other.FIndex, 0);
    FGeneration = std::exchange(Other.FGeneration, 0);
  }
  return *this;
}

void TVlmRelationUse::Release() noexcept {
  // Example: a holder counted slot 3 at generation 4; Close freed the slot and a new relation
  // filled it at generation 9, so Release leaves the new relation's count alone.
  if (FCatalog && FCatalog->SlotGeneration(FIndex) == FGeneration)
    FCatalog->ReleaseUser(FIndex);
  FCatalog = nullptr;
  FIndex = 0;
  FGeneration = 0;
}

TVlmRelation *TVlmRelationUse::Relation() const {
  // Null once the slot holds another generation or none.
  return FCatalog && FCatalog->SlotGeneration(FIndex) == FGeneration ? FCatalog->GetRelation(FIndex)
                                                                     : nullptr;
}

// ================================================================ closing

TVlmResult TVlmCatalog::TryCloseRelation(int Index, bool CloseLinked, bool Free) {
  TVlmRelation *r = GetRelation(Index);
  if (!r)
    return 0;
  // Temporary relations nothing uses may be what keeps this one in use, so they are closed and the
  // check repeated before refusing.
  if (IsInUse(Index)) {
    CloseUnneededTables(true, false);
    if (IsInUse(Index))
      return FServices->SetLastError(vecTableStillAccessed, TVlmArgs{r->StdName()});
  }
  return CloseRelation(Index, CloseLinked, Free);
}

TVlmAccessor *TVlmCatalog::DefaultAccessor(int Index) {
  TVlmRelation *r = GetRelation(Index);
  if (!r)
    return nullptr;
  // Made lazily and owned by the slot; FreeRelation and CloseRelation destroy it.
  std::unique_ptr<TVlmAccessor> &a = FRelations[static_cast<size_t>(Index - 1)].Default;
  if (!a)
    a = std::make_unique<TVlmAccessor>(*r, "Session_Default");
  return a.get();
}

TVlmResult TVlmCatalog::CloseRelation(int Index, bool CloseLinked, bool Free) {
  TVlmRelation *r = GetRelation(Index);
  if (!r)
    return 0;
  // A temporary table goes with its files.
  if (r->IsTemporary() && dynamic_cast<TVlmBaseTable *>(r))
    return DropTable(Index);
  // Parents are collected before closing, because LinkedTableNames answers nothing for a table
  // that is no longer active.
  const std::vector<std::string> parents =
      CloseLinked ? LinkedTableNames(*r, true) : std::vector<std::string>{};
  // its relation tables go first, unless something else holds them
  for (TVlmRltnIdx relTable : OwnRelationTables(r->StdName()))
    if (!IsInUse(relTable))
      (void)CloseRelation(relTable, false, true);
  // The default accessor goes before the relation closes, since it refers to that relation.
  FRelations[static_cast<size_t>(Index - 1)].Default.reset();
  TVlmResult result = r->Active() ? r->Close() : 0;
  // Without Free, the slot keeps the closed relation and its users.
  if (Free)
    FreeRelation(Index);
  // Parents opened for this table's checks go with it when nothing else
  // needs them.
  for (const std::string &name : parents)
    if (TVlmRltnIdx parent = FindRltnIdx(name); parent != 0 && parent != Index && !IsInUse(parent))
      (void)CloseRelation(parent, true, true);
  CheckFiles();
  return result;
}

std::vector<TVlmRltnIdx> TVlmCatalog::OwnRelationTables(const std::string &StdName) const {
  std::vector<TVlmRltnIdx> tables;
  // Example: "orders" gives the prefix "orders!rel_", which matches a relation file named
  // "orders!rel_Items"; a name equal to the bare prefix is rejected by the size check.
  const std::string prefix = StdName + "!rel_";
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i)
    if (TVlmRelation *r = GetRelation(i); r && r->GetIsRelFile() && r->StdName().size() > prefix.size() &&
                                          VlmStartsWithText(r->StdName(), prefix))
      tables.push_back(static_cast<TVlmRltnIdx>(i));
  return tables;
}

std::vector<std::string> TVlmCatalog::LinkedTableNames(TVlmRelation &Relation, bool WithParents) const {
  std::vector<std::string> names;
  auto *table = dynamic_cast<TVlmBaseTable *>(&Relation);
  // Virtual relations and inactive tables name nothing.
  if (!table || !table->Active())
    return names;
  for (int c = 1; c <= table->ColumnCount(); ++c) {
    const int16_t type = table->GetDataType(c);
    if (type != ctLink && type != ctRelation)
      continue;
    const std::string linked = table->GetLinkedTableName(c);
    // Empty names and self-references are dropped; the same name may appear more than once.
    if (!linked.empty() && !table->IsSameTableName(linked))
      names.push_back(linked);
  }
  if (WithParents)
    for (int32_t k = 0; k < table->IntegrityRuleCount(); ++k)
      if (!table->IsSameTableName(table->GetIntegrityRule(k).ParentTable))
        names.push_back(table->GetIntegrityRule(k).ParentTable);
  return names;
}

TVlmResult TVlmCatalog::SetupParents(int Index, bool Force, uint16_t Rights) {
  TVlmRelation *table = GetRelation(Index);
  if (!table)
    return 0;
  // The static_cast assumes a base table in this slot; OpenTable calls this only for the base
  // table it has just stored.
  const std::string directory = DirectoryPart(static_cast<TVlmBaseTable *>(table)->FileName());
  for (int32_t k = 0; k < table->IntegrityRuleCount(); ++k) {
    const TVlmForeignKeyDef fk = table->GetIntegrityRule(k);
    TVlmRltnIdx parent = FindRltnIdx(fk.ParentTable);
    if (parent == 0) {
      const std::string path = directory.empty() ? fk.ParentTable : directory + "/" + fk.ParentTable;
      // A parent that does not open is reported as vecParentTableNotFound, replacing the open's
      // own error.
      const TVlmResult opened = OpenTable(path, FKey, true, Force, true, Rights);
      if (opened <= 0)
        return FServices->SetLastError(vecParentTableNotFound, TVlmArgs{fk.ParentTable});
      parent = static_cast<TVlmRltnIdx>(opened);
    }
    TVlmRelation *p = GetRelation(parent);
    std::string spec;
    // Example: ParentColumnNames "id;code" gives the index spec "${id},${code}", which must match
    // an index of the parent used in its own direction.
    for (const std::string &name : VlmKeyColumnNames(fk.ParentColumnNames))
      spec += (spec.empty() ? "" : ",") + std::string("${") + name + "}";
    TVlmSortDef def;
    bool reverse = false;
    if (!p || p->CalcIndexDefinition(spec, false, def) < 0 || p->FindIndex(def, tifoNoReverse, reverse) < 0)
      return FServices->SetLastError(vecNoSuitableIndex,
                                     TVlmArgs{fk.ParentTable + "." + fk.ParentColumnNames});
  }
  return 0;
}

void TVlmCatalog::FreeRelation(int Index) {
  if (!GetRelation(Index))
    return;
  // The handle leaves the process-wide list before the slot is emptied.
  TRelationList::Instance().RemoveRelation(CalcRltnHdl(Index));
  std::unique_ptr<TVlmRelation> gone;
  {
    std::lock_guard<std::mutex> lock(FRelationListSync);
    TSlot &slot = FRelations[static_cast<size_t>(Index - 1)];
    gone = std::move(slot.Relation);
    // Resetting the slot also clears its users, its temporary flag and its generation, and
    // destroys the default accessor.
    slot = TSlot{};
  }
  // destroyed outside the lock: a closing table may wait for its own mutex
  gone.reset();
  // Static links of the freed index are removed from the link model.
  FAdlModel->DeleteStaticLinks(static_cast<TVlmRltnIdx>(Index));
}

int TVlmCatalog::CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem) {
  int closed = 0;
  // Passes repeat while one closed something: when A is built on B, the first pass skips B as in
  // use and closes A, and the second pass closes B.
  for (bool again = true; again;) {
    again = false;
    for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
      TVlmRelation *r = GetRelation(i);
      if (!r || (TemporaryOnly && !FRelations[static_cast<size_t>(i - 1)].Temporary))
        continue;
      // the system tables of a managed database stay; a temporary table
      // named "sys_..." (a generated information table) goes like any other
      if (!IncludeSystem && !FRelations[static_cast<size_t>(i - 1)].Temporary &&
          SameName(r->StdName().substr(0, 4), "sys_"))
        continue;
      if (IsInUse(i))
        continue;
      (void)CloseRelation(i, false, true);
      ++closed;
      again = true;
    }
  }
  // Links to closed relations leave the model once, after all passes.
  if (closed > 0)
    FAdlModel->RemoveLostStaticLinks();
  return closed;
}

template <TVlmRelation::TLockKind Kind>
TVlmResult TVlmCatalog::AcquireLocks(const std::vector<int16_t> &Indexes) {
  std::vector<TVlmRelation::TLockScope<Kind>> taken;
  // Stops at the first negative entry or after 254 entries; index 0 and empty slots are skipped
  // because GetRelation answers null for them.
  for (size_t i = 0; i < Indexes.size() && i < static_cast<size_t>(kVlmMaxRltnIdx); ++i) {
    if (Indexes[i] < 0)
      break;
    TVlmRelation *r = GetRelation(Indexes[i]);
    if (!r)
      continue;
    // The scope takes the lock on construction and reports failure through its bool value.
    taken.emplace_back(*r, true);
    if (!taken.back()) {
      const TVlmResult res = taken.back().Result();
      // Popping from the back runs each scope's release, newest first.
      while (!taken.empty()) // given back in reverse order
        taken.pop_back();
      return res;
    }
  }
  for (auto &lock : taken) // held on for the caller's Release*Locks
    lock.Dismiss();
  return 0;
}

TVlmResult TVlmCatalog::AcquireReadLocks(const std::vector<int16_t> &Indexes) {
  return AcquireLocks<TVlmRelation::tlkRead>(Indexes);
}

TVlmResult TVlmCatalog::AcquireWriteLocks(const std::vector<int16_t> &Indexes) {
  return AcquireLocks<TVlmRelation::tlkWrite>(Indexes);
}

TVlmResult TVlmCatalog::ReleaseReadLocks(const std::vector<int16_t> &Indexes) {
  TVlmResult first = 0;
  // Releasing continues past a failure; only the first failure is answered.
  for (size_t i = 0; i < Indexes.size() && Indexes[i] >= 0; ++i)
    if (TVlmRelation *r = GetRelation(Indexes[i]))
      if (const TVlmResult e = r->EndRead(); e < 0 && first == 0)
        first = e;
  return first;
}

TVlmResult TVlmCatalog::ReleaseWriteLocks(const std::vector<int16_t> &Indexes) {
  TVlmResult first = 0;
  for (size_t i = 0; i < Indexes.size() && Indexes[i] >= 0; ++i)
    if (TVlmRelation *r = GetRelation(Indexes[i]))
      if (const TVlmResult e = r->EndWrite(); e < 0 && first == 0)
        first = e;
  return first;
}

std::vector<std::string> VlmKeyColumnNames(const std::string &Names) {
  std::string list = Names;
  // Example: "id;code" becomes "id,code" before being split.
  std::replace(list.begin(), list.end(), ';', ',');
  return VlmSplitSortSpec(list);
}

TVlmEncryptionMethod VlmDatabaseEncryptionMethod(TLxEncryptionMethod Method) {
  switch (Method) {
  // emClassic1 and emClassic5 both map to temClassic; any method not listed maps to temNone.
  case emProtection:
    return temProtection;
  case emClassic1:
  case emClassic5:
    return temClassic;
  case emFast:
    return temFastEncrypt;
  case emBlowfish:
    return temBlowfish;
  case emRijndael:
    return temRijndael;
  default:
    return temNone;
  }
}

std::vector<std::string> TVlmCatalog::GetTableNames() {
  std::vector<std::string> names;
  if (FManagementLevel == tmlManaged) {
    // A catalog without an open sys_UserTables, or one with no columns, answers an empty list.
    TVlmRelation *tables = GetRelation(FindRltnIdx("sys_UserTables"));
    if (!tables || tables->ColumnCount() < 1)
      return names;
    std::vector<uint8_t> row(static_cast<size_t>(tables->RecordSize()));
    for (int32_t n = tables->GetFirstRecordNo(); n > 0; n = tables->GetNextRecordNo(n)) {
      std::u16string value;
      // Rows that cannot be read, or whose first column cannot be read as a wide string, are
      // skipped.
      if (tables->ReadRecord(n, row.data()) >= 0 && tables->GetWideString(row.data(), 1, value))
        names.push_back(IcuUtf16ToUtf8(value));
    }
  } else if (TLxFileSystem *fs = FServices->DataFileSystem()) {
    TLxFindFileRec rec;
    for (bool found = fs->FindFirstFile("*", 0, rec); found; found = fs->FindNextFile(rec)) {
      // Directories and names starting with "sys_" are skipped before the extension is tested.
      if ((rec.Attr & lfaDirectory) != 0 || VlmStartsWithText(rec.Name, "sys_"))
        continue;
      const std::string ext = VlmExtOf(rec.Name);
      if (VlmSameText(ext, ".dat") || VlmSameText(ext, ".vlmt") || VlmSameText(ext, ".rel"))
        names.push_back(VlmStdTableName(rec.Name));
    }
    fs->FindFileClose(rec);
  }
  // Bytes are compared after tolower, so "apple" sorts before "Banana".
  std::sort(names.begin(), names.end(), [](const std::string &A, const std::string &B) {
    return std::lexicographical_compare(
        A.begin(), A.end(), B.begin(), B.end(),
        [](unsigned char X, unsigned char Y) { return std::tolower(X) < std::tolower(Y); });
  });
  return names;
}
