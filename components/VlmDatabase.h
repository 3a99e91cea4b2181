// VlmDatabase: TVlmDatabase, the connection component through which an
// application reaches one database. While connected it owns one engine
// session; datasets find it by DatabaseName (FindDatabase) and register with
// it; disconnecting closes them. Engine failures become EVelmoraError (or
// EDatabaseError) with the context of the operation, the result text and
// the engine's message.
//
// Every component is in a process-wide list (guarded by its own mutex) from
// construction to destruction.
//
// A single-file database at a path: Location := the path (absolute, or a
// bare file name in the current directory), then Open(); Close() ends the
// session; VlmShutdownEngine() at process end.
//
// Thread-safety: a component is used by one thread at a time; the database
// list may be scanned from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "components/VlmConnection.h"
#include "components/VlmDataSet.h"
#include "engine/foundation/VlmServices.h"

// The component's name for the engine's directory database type; the
// single-file type is the engine's dbtSingleFile.
constexpr TVlmDatabaseType dbtDirectory = dbtDbDirectory;
enum TVlmFlushMode : uint8_t { tfmDefault = 0, tfmSecure = 1, tfmFast = 2 };
enum TVlmTransIsolation : uint8_t { ttiDirtyRead, ttiReadCommitted, ttiRepeatableRead };

class TVlmDatabase;

// Asked for a table's key: set Retry to hand Key (at most 80 characters) to
// the engine for another try.
using TVlmPasswordEvent =
    std::function<void(TVlmDatabase &Sender, const std::string &TableName, std::string &Key, bool &Retry)>;

class TVlmDatabase : public TVlmCustomConnection {
public:
  explicit TVlmDatabase(const std::string &AName = "");
  // Disconnects (errors swallowed), then leaves the database list.
  ~TVlmDatabase() override;

  // The component's name; also DatabaseName while that is empty.
  void SetName(const std::string &Value) override;

  const std::string &DatabaseName() const { return FDatabaseName; }
  // Raises EDatabaseError "Cannot change the database name when connected".
  void SetDatabaseName(const std::string &Value);
  const std::string &Location() const { return FLocation; }
  // Raises EDatabaseError "Cannot change location while database is open".
  void SetLocation(const std::string &Value);
  const std::string &PrivateDir() const { return FPrivateDir; }
  // Raises EDatabaseError "Cannot change private directory while database is open".
  void SetPrivateDir(const std::string &Value);
  // These disconnect first (ReadOnly even for an unchanged value).
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool SharedReadOnly() const { return FSharedReadOnly; }
  void SetSharedReadOnly(bool Value);
  // Replaced by the actual type after each connect.
  TVlmDatabaseType DatabaseType() const { return FDatabaseType; }
  void SetDatabaseType(TVlmDatabaseType Value);
  // Sent to a connected session at once.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  bool AutoCreateIndexes() const { return FAutoCreateIndexes; }
  void SetAutoCreateIndexes(bool Value);
  int32_t IndexPageSize() const { return FIndexPageSize; }
  void SetIndexPageSize(int32_t Value);
  int32_t BlobBlockSize() const { return FBlobBlockSize; }
  void SetBlobBlockSize(int32_t Value);
  int32_t LogLevel() const { return FLogLevel; }
  void SetLogLevel(int32_t Value);

  TVlmFlushMode FlushMode = tfmDefault;
  std::string ConnectionName;
  std::string UserName;
  // The database key used for tables without a key of their own.
  std::string Password;
  int32_t CacheSizeKB = 40960;
  int32_t LockingTimeout = 20000;
  // 0: the session default (20000) at the next connect.
  int32_t ServerTimeout = 0;
  bool CaretSwitch = false;
  TVlmTransIsolation TransIsolation = ttiReadCommitted;
  TVlmPasswordEvent OnPassword;

  // The session handle; 0 when not connected.
  int16_t Handle() const { return FHandle; }
  uint32_t ConnectionId() const { return FConnectionId; }
  int16_t ManagementLevel() const { return FManagementLevel; }
  int16_t EncryptionMethod() const { return FEncryptionMethod; }

  // Raises EDatabaseError "Cannot perform this action on a disconnected
  // database" when not connected.
  void CheckConnected() const;
  // Closes the session's tables that nothing uses (context "Closing tables").
  void CloseCachedTables();

  // The component whose DatabaseName is Name (case ignored), or null.
  // Raises EDatabaseError "Database name "%s" is not unique" for several.
  static TVlmDatabase *FindDatabase(const std::string &Name);
  // The password handler asked when a component has no OnPassword.
  static void SetPasswordHandler(TVlmPasswordEvent Handler);

protected:
  bool GetConnected() const override { return FHandle > 0; }
  void DoConnect() override;
  void DoDisconnect() override;

private:
  void DisconnectFirst();
  int AskPassword(const std::string &TableName, std::string &Key);

  std::string FDatabaseName;
  std::string FLocation;
  std::string FPrivateDir;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FSharedReadOnly = false;
  TVlmDatabaseType FDatabaseType = dbtDirectory;
  bool FCaseSensitive = false;
  bool FAutoCreateIndexes = true;
  int32_t FIndexPageSize = 4096;
  int32_t FBlobBlockSize = 512;
  int32_t FLogLevel = 0;
  int16_t FHandle = 0;
  uint32_t FConnectionId = 0;
  int16_t FManagementLevel = 0;
  int16_t FEncryptionMethod = 0;
};
