/*
 * Each flat entry point takes a session handle, finds the initialized local session, and runs its
 * body under VlmFlatGuard with that session's services. Engine results are turned into flat vrc
 * codes, and the engine error behind a failure stays recorded in the services, where
 * VlmSessGetLastError and VlmSessGetLastErrorPos read it back. Most calls that touch the catalog
 * first check GetIsOpen and answer vrcInvalidSessionHandle for a session without an open database.
 * Client records carry fixed-size UTF-16 fields, which PutText fills and GetText reads as UTF-8. A
 * single process-wide statement error position provider is kept behind a mutex.
 */
#include "engine/session/VlmFlatInterface.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmSession.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmRelationList.h"
#include "platform/IcuText.h"

namespace {

// Guards only the provider below; sessions are reached through the session list, not through this
// lock.
std::mutex gProviderLock;
TVlmStmtErrorPosProvider gStmtErrorPos; // guarded by gProviderLock

// The one lookup of a flat call: the local session of SessHdl with its
// services, or null.
TVlmLocalSession *LocalSession(int16_t SessHdl) {
  // A session that exists but is not initialized is treated as missing, so every caller answers it
  // with vrcInvalidSessionHandle just like an unknown handle.
  TVlmLocalSession *session = TSessionList::Instance().FindLocal(SessHdl);
  return session && session->IsInitialized() ? session : nullptr;
}

} // namespace

TVlmServices *VlmFindSession(int16_t SessHdl) {
  TVlmLocalSession *session = LocalSession(SessHdl);
  return session ? &session->Services() : nullptr;
}

int16_t VlmSessGetLastError(int16_t SessHdl, int16_t &Reason, std::string &Message) {
  TVlmServices *s = VlmFindSession(SessHdl);
  if (!s)
    return vrcInvalidSessionHandle;
  // The reason handed out is the stored code with its sign flipped.
  Reason = static_cast<int16_t>(-s->LastErrorCode());
  Message = s->LastErrorMsg();
  return vrcOk;
}

int16_t VlmSessGetLastErrorPos(int16_t SessHdl, std::string &Line, int32_t &Pos) {
  TVlmServices *s = VlmFindSession(SessHdl);
  if (!s)
    return vrcInvalidSessionHandle;
  Line = s->LastErrorLine();
  Pos = s->LastErrorPos();
  return vrcOk;
}

int16_t VlmSessClearLastError(int16_t SessHdl) {
  TVlmServices *s = VlmFindSession(SessHdl);
  if (!s)
    return vrcInvalidSessionHandle;
  s->ClearLastError();
  return vrcOk;
}

void VlmSetStmtErrorPosProvider(TVlmStmtErrorPosProvider Provider) {
  std::lock_guard<std::mutex> lock(gProviderLock);
  gStmtErrorPos = std::move(Provider);
}

// The provider is copied under the lock and called after the lock is released, so a slow provider
// does not block VlmSetStmtErrorPosProvider, and a replacement made during the call does not
// affect the copy in use.
int16_t VlmStmtGetErrorPos(int16_t StmtHdl, int32_t &Row, int32_t &Col) {
  TVlmStmtErrorPosProvider provider;
  {
    std::lock_guard<std::mutex> lock(gProviderLock);
    provider = gStmtErrorPos;
  }
  // With no provider set, every statement handle is answered as invalid.
  if (!provider)
    return vrcInvalidStatementHandle;
  return provider(StmtHdl, Row, Col);
}

// Resolves the services once and passes them to Body, so Body does not need to look the session up
// again.
int16_t VlmFlatGuard(int16_t SessHdl, const std::function<int16_t(TVlmServices &)> &Body) {
  TVlmServices *s = VlmFindSession(SessHdl);
  if (!s)
    return vrcInvalidSessionHandle;
  return VlmFlatGuard(*s, [&] { return Body(*s); });
}

int16_t VlmFlatGuard(TVlmServices &Services, const std::function<int16_t()> &Body) {
  return VlmFlatGuard(Services, Body, tfpEngineError); // the kit's guard, not this overload
}

// ============================================================ session layer

namespace {

// A bit in VlmSessOpenTable's Flags; it is honoured only when the data file system supports
// exclusive files.
constexpr uint16_t kFlagExclusive = 0x100;

// Runs Body for the local session SessHdl, found once, under the guard.
template <class F> int16_t WithSession(int16_t SessHdl, F &&Body) {
  TVlmLocalSession *session = LocalSession(SessHdl);
  if (!session)
    return vrcInvalidSessionHandle;
  return VlmFlatGuard(session->Services(), [&]() -> int16_t { return Body(*session); });
}

// The whole array is zeroed and at most N-1 units are copied, so the field always ends in a zero.
// For example, with N = 4, "AUTO" is stored as "AUT" followed by a zero.
template <size_t N> void PutText(char16_t (&Field)[N], std::u16string_view Text) {
  size_t n = std::min(Text.size(), N - 1);
  std::fill(std::begin(Field), std::end(Field), u'\0');
  std::copy_n(Text.begin(), n, Field);
}

// Reads up to the first zero unit. If a client filled all N units with no zero, the whole array is
// taken, so the read never runs past the field.
template <size_t N> std::string GetText(const char16_t (&Field)[N]) {
  size_t n = 0;
  while (n < N && Field[n] != u'\0')
    ++n;
  return IcuUtf16ToUtf8(std::u16string_view(Field, n));
}

} // namespace

int16_t VlmCreateSession(const std::u16string &Location) {
  // A location containing '@' is refused before any session is built, so only local sessions are
  // ever created.
  if (Location.find(u'@') != std::u16string::npos)
    return vrcNotSupportedRemote;
  try {
    // The returned value is the handle the session list assigns.
    return TSessionList::Instance().Add(std::make_unique<TVlmLocalSession>());
  } catch (...) {
    return vrcInternalError; // no session to record it in
  }
}

int16_t VlmSessGetDefaultNetParams(int16_t SessHdl, TVlmNetParams &Params) {
  return WithSession(SessHdl, [&](TVlmLocalSession &) -> int16_t {
    // The record is reset first, so fields not set below come back zeroed. The station number is
    // random on each call.
    Params = TVlmNetParams{};
    PutText(Params.NetDirs, u"AUTO");
    Params.StationNo = VlmRandomStationNo();
    PutText(Params.StationName, u"Undefined");
    Params.ServerTimeout = 20000;
    return vrcOk;
  });
}

int16_t VlmSessSetNetParams(int16_t SessHdl, const TVlmNetParams &Params) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    TVlmServices &s = S.Services();
    s.StationId = Params.StationNo;
    // The connection id follows the station number, narrowed to 32 bits.
    S.FConnectionId = static_cast<int32_t>(Params.StationNo);
    s.StationName = GetText(Params.StationName);
    s.GetCD = GetText(Params.ReadOnlyDirs);
    s.NetDrv = GetText(Params.NetDirs);
    std::string priv = GetText(Params.PrivateDir);
    // The private directory is stored even when empty; only a non-empty one is created on disk.
    s.SetPrivateDir(priv);
    if (!priv.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(priv, ec); // a failure shows when the directory is used
    }
    return vrcOk;
  });
}

int16_t VlmSessSetPasswordCallback(int16_t SessHdl, TVlmPasswordCallback Callback) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    if (!Callback) {
      S.Services().PasswordCallback = nullptr;
      return vrcOk;
    }
    // The wrapper captures the handle and the callback by value, so it remains valid after this
    // call returns. A nonzero answer from the callback means no key, and the key is cut to 256
    // characters, so a 300-character key passes only its first 256.
    S.Services().PasswordCallback = [SessHdl, Callback](const std::string &Table, std::string &Key) {
      std::string key;
      if (Callback(SessHdl, Table, key) != 0)
        return false;
      Key = key.substr(0, 256);
      return true;
    };
    return vrcOk;
  });
}

int16_t VlmSessSetSystemSettings(int16_t SessHdl, int32_t IndexPageSize, int32_t BlobBlockSize) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    // Page and block sizes are stored only while a database is open; no range check is made here.
    if (!S.GetIsOpen())
      return vrcInvalidSessionHandle;
    S.Services().DefIndPageSize = IndexPageSize;
    S.Services().DefBlobBlockSize = BlobBlockSize;
    return vrcOk;
  });
}

int16_t VlmSessOpenDb(int16_t SessHdl, const std::string &Location, const std::string &,
                      const std::string &Key, int32_t CacheSize, uint32_t Flags) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    TVlmResult r;
    try {
      // Only EVlmEngine is caught here; it is recorded and becomes a negative result, and any
      // other exception is left to the guard.
      r = S.OpenDb(Location, Key, CacheSize, Flags);
    } catch (const EVlmEngine &) {
      r = VlmRecordException(S.Services());
    }
    if (r >= 0)
      return vrcOk;
    // A missing file and wrong credentials both report vrcDatabaseNotFound; every other failure
    // reports vrcCouldNotCreateSession.
    if (r == -vecFileNotFound || r == -vecInvalidCredentials)
      return vrcDatabaseNotFound;
    return vrcCouldNotCreateSession;
  });
}

int16_t VlmSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool, bool AutoCreateIndexes,
                           int32_t LockingTimeout) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    S.Services().CaseSensitive = CaseSensitive;
    S.Services().AutoCreateIndexes = AutoCreateIndexes;
    S.Services().LockingTimeout = LockingTimeout;
    return vrcOk;
  });
}

int16_t VlmSessSetLogLevel(int16_t SessHdl, int32_t Level) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    (void)S.Services().SetLogLevel(Level);
    return vrcOk;
  });
}

int16_t VlmSessIsSingleFile(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    if (!S.GetIsOpen())
      return vrcInvalidSessionHandle;
    // Answers 1 or 0; a negative value means the database is closed or the guard caught a failure.
    return S.Catalog().GetIsSingleFile() ? 1 : 0;
  });
}

int32_t VlmSessOpenTable(int16_t SessHdl, const std::string &TableName, const std::string &Key,
                         uint16_t Flags, bool OpenRelated, bool Force) {
  int32_t handle = 0;
  // The handle leaves the lambda through the captured variable, because the guard's return carries
  // only the int16 flat code.
  int16_t r = WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    if (!S.GetIsOpen())
      return vrcInvalidSessionHandle;
    TVlmServices &s = S.Services();
    if ((Flags & kFlagExclusive) && !s.DataFileSystem()->SupportsExclusiveFiles()) {
      // The error is recorded so that VlmSessGetLastError can name the table and the missing
      // capability.
      s.SetLastError(vecUnsupportedByLevel, TVlmArgs{TableName, "Exlusive"});
      return vrcCannotOpenTable;
    }
    TVlmResult idx = S.Catalog().AddTable(TableName, Key, OpenRelated, Flags, Force);
    // Only these two engine codes get their own flat codes; any other negative index becomes
    // vrcCannotOpenTable.
    if (idx == -vecTooManyTables)
      return vrcNoFreeRelation;
    if (idx == -vecInvalidCredentials)
      return vrcWrongPassword;
    if (idx < 0)
      return vrcCannotOpenTable;
    handle = S.Catalog().CalcRltnHdl(idx);
    return vrcOk;
  });
  // The caller gets either a negative flat code or the relation handle computed from the catalog
  // index.
  return r < 0 ? r : handle;
}

int32_t VlmSessFindRltnHdl(int16_t SessHdl, const std::string &Name) {
  int32_t handle = 0;
  int16_t r = WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    TVlmRltnIdx idx = S.Catalog().FindRltnIdx(Name);
    // An index of 0 means no relation of that name; it is reported as handle 0 together with
    // vrcOk.
    handle = idx ? S.Catalog().CalcRltnHdl(idx) : 0;
    return vrcOk;
  });
  return r < 0 ? r : handle;
}

int16_t VlmSessCloseRelation(int16_t SessHdl, int32_t RltnHdl) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    // The handle must be positive and encode this session. Its index must also name a relation the
    // catalog still holds.
    if (TRelationList::GetSessionHandle(RltnHdl) != SessHdl || RltnHdl < 1)
      return vrcInvalidRelationHandle;
    int idx = TRelationList::GetRltnIdx(RltnHdl);
    if (!S.Catalog().GetRelation(idx))
      return vrcInvalidRelationHandle;
    TVlmResult r = S.Catalog().TryCloseRelation(idx, true, true);
    // A negative engine result is returned as is rather than mapped to a flat code.
    return r < 0 ? r : int16_t{vrcOk};
  });
}

int16_t VlmSessCloseUnneededTables(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    return static_cast<int16_t>(S.Catalog().CloseUnneededTables(false, false));
  });
}

int16_t VlmSessCloseDb(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    // a table that could not be written out is reported, not hidden
    return S.CloseDb() < 0 ? int16_t{vrcEngineError} : int16_t{vrcOk};
  });
}

int16_t VlmSessDelete(int16_t SessHdl) {
  try {
    // A handle the list does not know makes Delete return false, which is reported as
    // vrcInvalidSessionHandle.
    return TSessionList::Instance().Delete(SessHdl) ? int16_t{vrcOk} : int16_t{vrcInvalidSessionHandle};
  } catch (...) {
    return vrcInternalError;
  }
}

int16_t VlmShutdownEngine() {
  // Both steps run even if the first throws: sessions are deleted before the page manager shuts
  // down, and a failure in either step yields vrcInternalError.
  int16_t r = vrcOk;
  try {
    TSessionList::Instance().DeleteAll();
  } catch (...) {
    r = vrcInternalError;
  }
  try {
    VlmShutdownPageManager();
  } catch (...) {
    r = vrcInternalError;
  }
  return r;
}

// ============================================================ creation and transactions

int16_t VlmSessGetDbInfo(int16_t SessHdl, TVlmDatabaseInfo &Info) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    if (!S.GetIsOpen())
      return vrcInvalidSessionHandle;
    Info.ManagementLevel = S.Catalog().ManagementLevel();
    Info.EncryptionMethod = S.Catalog().FEncryptionMethod;
    return vrcOk;
  });
}

int16_t VlmSessCreateDatabase(int16_t SessHdl, uint8_t DatabaseType, const std::string &Location,
                              int16_t ManagementLevel, int16_t EncryptionMethod, const std::string &Key) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    TVlmResult r;
    try {
      // Out-of-range arguments fall back to defaults rather than failing. Any type other than
      // dbtSingleFile means a directory, any level other than tmlManaged means unmanaged, and a
      // method outside temDefault..temRijndael, such as 99, becomes temDefault.
      r = S.CreateDatabase(DatabaseType == dbtSingleFile ? dbtSingleFile : dbtDbDirectory, Location,
                           ManagementLevel == tmlManaged ? tmlManaged : tmlUnmanaged,
                           EncryptionMethod >= temDefault && EncryptionMethod <= temRijndael
                               ? static_cast<TVlmEncryptionMethod>(EncryptionMethod)
                               : temDefault,
                           Key);
    } catch (const EVlmEngine &) {
      r = VlmRecordException(S.Services());
    }
    return r < 0 ? int16_t{vrcCannotCreateDatabase} : int16_t{vrcOk};
  });
}

int16_t VlmSessCreateTable(int16_t SessHdl, const TVlmTableInfo &Info, const TVlmColumnSpecRec *Columns,
                           int32_t ColumnCount, const TVlmKeySpecRec *Keys, int32_t KeyCount) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    if (!S.GetIsOpen())
      return vrcInvalidSessionHandle;
    std::vector<TVlmColumnSpec> columns;
    // A null Columns pointer gives an empty column list whatever ColumnCount says; the same holds
    // for Keys below.
    for (int32_t i = 0; Columns && i < ColumnCount; ++i) {
      const TVlmColumnSpecRec &c = Columns[i];
      columns.push_back({GetText(c.Name), c.ColumnType, c.Size, c.Options, GetText(c.Specification),
                         GetText(c.RangeOrFormula)});
    }
    std::vector<TVlmIndexDefinition> indexes;
    std::vector<TVlmForeignKeyDef> foreign;
    std::vector<TVlmCheckDef> checks;
    std::vector<TVlmCandidateKeyDef> keys;
    for (int32_t i = 0; Keys && i < KeyCount; ++i) {
      const TVlmKeySpecRec &k = Keys[i];
      // Key records are sorted into four lists. Unique and primary keys both become candidate
      // keys, told apart by the flag. An unknown kind stops the call before CreateTable runs, so
      // nothing is created.
      switch (k.Kind) {
      case tkkUnique:
      case tkkPrimary:
        keys.push_back({GetText(k.Name), k.Kind == tkkPrimary, GetText(k.Text), nullptr});
        break;
      case tkkForeign: {
        TVlmForeignKeyDef fk;
        fk.Name = GetText(k.Name);
        fk.ColumnNames = GetText(k.Text);
        fk.ParentTable = GetText(k.ParentTable);
        fk.ParentColumnNames = GetText(k.ParentColumns);
        fk.UpdateAction = k.UpdateAction;
        fk.DeleteAction = k.DeleteAction;
        foreign.push_back(fk);
        break;
      }
      case tkkIndex:
        indexes.push_back({GetText(k.Name), GetText(k.Text), k.Unique != 0});
        break;
      case tkkCheck:
        checks.push_back({GetText(k.Name), GetText(k.Text)});
        break;
      default:
        S.Services().SetLastError(vecUnsupportedByLevel, TVlmArgs{GetText(k.Name), "Key kind"});
        return vrcCouldNotCreateTable;
      }
    }
    const auto method = Info.EncryptionMethod >= temDefault && Info.EncryptionMethod <= temRijndael
                            ? static_cast<TVlmEncryptionMethod>(Info.EncryptionMethod)
                            : temDefault;
    // Any mode other than rfmAll or rfmNone is taken as rfmList.
    const auto mode = Info.RelFieldsMode == rfmAll    ? rfmAll
                      : Info.RelFieldsMode == rfmNone ? rfmNone
                                                      : rfmList;
    TVlmResult r = S.Catalog().CreateTable(
        GetText(Info.Name), GetText(Info.Collation), nullptr, mode, indexes, foreign, checks, keys, columns,
        Info.Capacity > 0 ? Info.Capacity : 10000000, Info.Level, GetText(Info.Key), method);
    return r < 0 ? int16_t{vrcCouldNotCreateTable} : int16_t{vrcOk};
  });
}

int16_t VlmSessDeleteTable(int16_t SessHdl, const std::string &TableName) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    if (!S.GetIsOpen())
      return vrcInvalidSessionHandle;
    return S.Catalog().DeleteTable(TableName) < 0 ? int16_t{vrcCouldNotDeleteTable} : int16_t{vrcOk};
  });
}

int16_t VlmSessRenameTable(int16_t SessHdl, const std::string &TableName, const std::string &NewName) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    if (!S.GetIsOpen())
      return vrcInvalidSessionHandle;
    return S.Catalog().RenameTable(TableName, NewName) < 0 ? int16_t{vrcEngineError} : int16_t{vrcOk};
  });
}

int16_t VlmSessBeginTransaction(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    // A negative catalog result becomes vrcTransactionFailed; the engine error stays recorded.
    return S.Catalog().BeginTransaction() < 0 ? int16_t{vrcTransactionFailed} : int16_t{vrcOk};
  });
}

int16_t VlmSessEndTransaction(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    // EndTransaction(true) ends the transaction, while VlmSessCancelTransaction below passes
    // false.
    return S.Catalog().EndTransaction(true) < 0 ? int16_t{vrcTransactionFailed} : int16_t{vrcOk};
  });
}

int16_t VlmSessCancelTransaction(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    return S.Catalog().EndTransaction(false) < 0 ? int16_t{vrcTransactionFailed} : int16_t{vrcOk};
  });
}

int16_t VlmSessGetTransactionState(int16_t SessHdl) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    // The catalog's state value is handed out unchanged as the result.
    return static_cast<int16_t>(S.Catalog().TransactionState());
  });
}

int16_t VlmSessSetSyncMode(int16_t SessHdl, uint8_t Mode) {
  return WithSession(SessHdl, [&](TVlmLocalSession &S) -> int16_t {
    // Only tsmFull and tsmNormal are accepted; any other value leaves the mode unchanged.
    if (Mode != tsmFull && Mode != tsmNormal)
      return vrcInvalidAccess;
    S.Services().SyncMode = static_cast<TVlmSyncMode>(Mode);
    return vrcOk;
  });
}

int16_t VlmSessGetSyncMode(int16_t SessHdl) {
  return WithSession(
      SessHdl, [&](TVlmLocalSession &S) -> int16_t { return static_cast<int16_t>(S.Services().SyncMode); });
}
