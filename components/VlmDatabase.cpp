#include "components/VlmDatabase.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/session/VlmFlatInterface.h"
#include "platform/IcuText.h"

// Connecting (DoConnect):
//  1. no other connected component may carry the same DatabaseName (exact);
//  2. a session is created (context "Connecting to database");
//  3. network parameters: no network directories, PrivateDir, the station
//     name from ConnectionName, the session's random station number as
//     ConnectionId, ServerTimeout (0 takes the default);
//  4. the password callback is installed;
//  5. the database is opened with the flags of ReadOnly, Exclusive, a
//     secure FlushMode and SharedReadOnly; "Database not found" without
//     ReadOnly and Exclusive is tried once more read-only and exclusive
//     (read-only media); a failure raises "Opening database" and deletes
//     the session again;
//  6. IndexPageSize and BlobBlockSize, the database information, the
//     session settings and the log level are handed over, and DatabaseType
//     takes the actual type.

namespace {

std::mutex gDatabasesLock;
std::vector<TVlmDatabase *> gDatabases; // guarded by gDatabasesLock
std::mutex gHandlerLock;
TVlmPasswordEvent gPasswordHandler; // guarded by gHandlerLock

constexpr size_t kMaxKeyLength = 80;
constexpr size_t kMaxStationName = 40;
constexpr size_t kMaxPrivateDir = 255;

template <size_t N> void PutField(char16_t (&Field)[N], const std::string &Utf8, size_t MaxChars) {
  std::u16string text = IcuUtf8ToUtf16(Utf8).substr(0, std::min(MaxChars, N - 1));
  std::fill(std::begin(Field), std::end(Field), u'\0');
  std::copy(text.begin(), text.end(), Field);
}

// Database names compare ignoring case (simple case mapping), not accents.
bool SameDatabaseName(const std::string &A, const std::string &B) {
  std::u16string a = IcuUtf8ToUtf16(A), b = IcuUtf8ToUtf16(B);
  if (a.size() != b.size())
    return false;
  IcuUpper(nullptr, a.data(), a.data(), a.size());
  IcuUpper(nullptr, b.data(), b.data(), b.size());
  return a == b;
}

[[noreturn]] void Refuse(const std::string &Message) { throw EDatabaseError(Message); }

} // namespace

TVlmDatabase::TVlmDatabase(const std::string &AName) {
  if (!AName.empty())
    SetName(AName);
  std::lock_guard<std::mutex> lock(gDatabasesLock);
  gDatabases.push_back(this);
}

TVlmDatabase::~TVlmDatabase() {
  try {
    Close();
  } catch (...) {
    // the session is gone either way: DoDisconnect deletes it first
  }
  std::lock_guard<std::mutex> lock(gDatabasesLock);
  gDatabases.erase(std::remove(gDatabases.begin(), gDatabases.end(), this), gDatabases.end());
}

void TVlmDatabase::SetName(const std::string &Value) {
  TVlmCustomConnection::SetName(Value);
  if (FDatabaseName.empty())
    FDatabaseName = Value;
}

void TVlmDatabase::SetDatabaseName(const std::string &Value) {
  if (Connected())
    Refuse("Cannot change the database name when connected");
  FDatabaseName = Value;
}

void TVlmDatabase::SetLocation(const std::string &Value) {
  if (Connected())
    Refuse("Cannot change location while database is open");
  FLocation = Value;
}

void TVlmDatabase::SetPrivateDir(const std::string &Value) {
  if (Connected())
    Refuse("Cannot change private directory while database is open");
  FPrivateDir = Value;
}

void TVlmDatabase::DisconnectFirst() { Close(); }

void TVlmDatabase::SetExclusive(bool Value) {
  if (Value != FExclusive)
    DisconnectFirst();
  FExclusive = Value;
}

void TVlmDatabase::SetReadOnly(bool Value) {
  DisconnectFirst();
  FReadOnly = Value;
}

void TVlmDatabase::SetSharedReadOnly(bool Value) {
  if (Value != FSharedReadOnly)
    DisconnectFirst();
  FSharedReadOnly = Value;
}

void TVlmDatabase::SetDatabaseType(TVlmDatabaseType Value) {
  if (Value != FDatabaseType)
    DisconnectFirst();
  FDatabaseType = Value;
}

void TVlmDatabase::SetCaseSensitive(bool Value) {
  FCaseSensitive = Value;
  if (Connected())
    CheckVlmResult(
        VlmSessSetSettings(FHandle, FCaseSensitive, CaretSwitch, FAutoCreateIndexes, LockingTimeout), FHandle,
        "Setting session properties");
}

void TVlmDatabase::SetAutoCreateIndexes(bool Value) {
  FAutoCreateIndexes = Value;
  SetCaseSensitive(FCaseSensitive);
}

void TVlmDatabase::SetIndexPageSize(int32_t Value) {
  FIndexPageSize = Value;
  if (Connected())
    CheckVlmResult(VlmSessSetSystemSettings(FHandle, FIndexPageSize, FBlobBlockSize), FHandle,
                   "Setting session properties");
}

void TVlmDatabase::SetBlobBlockSize(int32_t Value) {
  FBlobBlockSize = Value;
  SetIndexPageSize(FIndexPageSize);
}

void TVlmDatabase::SetLogLevel(int32_t Value) {
  FLogLevel = Value;
  if (Connected())
    CheckVlmResult(VlmSessSetLogLevel(FHandle, FLogLevel), FHandle, "Setting session properties");
}

void TVlmDatabase::CheckConnected() const {
  if (!Connected())
    Refuse("Cannot perform this action on a disconnected database");
}

void TVlmDatabase::CloseCachedTables() {
  CheckConnected();
  CheckVlmResult(VlmSessCloseUnneededTables(FHandle), FHandle, "Closing tables");
}

TVlmDatabase *TVlmDatabase::FindDatabase(const std::string &Name) {
  std::lock_guard<std::mutex> lock(gDatabasesLock);
  TVlmDatabase *found = nullptr;
  for (TVlmDatabase *db : gDatabases) {
    if (!SameDatabaseName(db->FDatabaseName, Name))
      continue;
    if (found)
      throw EDatabaseError(VlmFormat("Database name \"%s\" is not unique", {Name}));
    found = db;
  }
  return found;
}

void TVlmDatabase::SetPasswordHandler(TVlmPasswordEvent Handler) {
  std::lock_guard<std::mutex> lock(gHandlerLock);
  gPasswordHandler = std::move(Handler);
}

int TVlmDatabase::AskPassword(const std::string &TableName, std::string &Key) {
  TVlmPasswordEvent handler = OnPassword;
  if (!handler) {
    std::lock_guard<std::mutex> lock(gHandlerLock);
    handler = gPasswordHandler;
  }
  if (!handler)
    return 1;
  std::string key;
  bool retry = false;
  handler(*this, TableName, key, retry);
  if (!retry)
    return 1;
  Key = key.substr(0, kMaxKeyLength);
  return 0;
}

void TVlmDatabase::DoConnect() {
  {
    std::lock_guard<std::mutex> lock(gDatabasesLock);
    for (TVlmDatabase *db : gDatabases)
      if (db != this && db->Connected() && db->FDatabaseName == FDatabaseName)
        throw EDatabaseError(VlmFormat("Duplicate database name: \"%s\"", {Name()}));
  }
  const std::string connecting = VlmFormat("Connecting to database \"%s\"", {FLocation});
  int16_t handle = VlmCreateSession(IcuUtf8ToUtf16(FLocation));
  CheckVlmResult(handle, handle, connecting);
  try {
    TVlmNetParams params{};
    CheckVlmResult(VlmSessGetDefaultNetParams(handle, params), handle, connecting);
    PutField(params.NetDirs, "", 0);
    PutField(params.PrivateDir, FPrivateDir, kMaxPrivateDir);
    PutField(params.StationName, ConnectionName, kMaxStationName);
    FConnectionId = params.StationNo;
    if (ServerTimeout != 0)
      params.ServerTimeout = ServerTimeout;
    else
      ServerTimeout = params.ServerTimeout;
    CheckVlmResult(VlmSessSetNetParams(handle, params), handle, connecting);
    CheckVlmResult(
        VlmSessSetPasswordCallback(handle, [this](int16_t, const std::string &Table,
                                                  std::string &Key) { return AskPassword(Table, Key); }),
        handle, connecting);

    uint32_t flags = (FReadOnly ? 1u : 0u) | (FExclusive ? 2u : 0u) | (FlushMode == tfmSecure ? 4u : 0u) |
                     (FSharedReadOnly ? 8u : 0u);
    int16_t r = VlmSessOpenDb(handle, FLocation, UserName, Password, CacheSizeKB, flags);
    if (r == vrcDatabaseNotFound && !FReadOnly && !FExclusive) {
      if (VlmSessOpenDb(handle, FLocation, UserName, Password, CacheSizeKB, flags | 3u) == vrcOk) {
        r = vrcOk;
        FReadOnly = true;
        FExclusive = true;
      }
    }
    CheckVlmResult(r, handle, "Opening database \"%s\"", {FLocation});
    // sent once the database is open: a closed local session refuses them
    (void)VlmSessSetSystemSettings(handle, FIndexPageSize, FBlobBlockSize);
    TVlmDatabaseInfo info{};
    CheckVlmResult(VlmSessGetDbInfo(handle, info), handle, "Opening database \"%s\"", {FLocation});
    FManagementLevel = info.ManagementLevel;
    FEncryptionMethod = info.EncryptionMethod;
    CheckVlmResult(
        VlmSessSetSettings(handle, FCaseSensitive, CaretSwitch, FAutoCreateIndexes, LockingTimeout), handle,
        "Setting session properties");
    CheckVlmResult(VlmSessSetLogLevel(handle, FLogLevel), handle, "Setting session properties");
    int16_t single = VlmSessIsSingleFile(handle);
    CheckVlmResult(single, handle, "Opening database \"%s\"", {FLocation});
    FDatabaseType = single == 1 ? dbtSingleFile : dbtDirectory;
  } catch (...) {
    (void)VlmSessDelete(handle);
    FHandle = 0;
    throw;
  }
  FHandle = handle;
}

void TVlmDatabase::DoDisconnect() {
  // the session goes also when closing a dataset or the database raises
  struct TSessionEnd {
    TVlmDatabase &Db;
    ~TSessionEnd() {
      (void)VlmSessDelete(Db.FHandle);
      Db.FHandle = 0;
    }
  } end{*this};
  CloseDataSets();
  CheckVlmResult(VlmSessCloseDb(FHandle), FHandle, "Closing database");
}
