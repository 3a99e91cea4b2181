// VlmCatalog: TVlmCatalog, the relations (stored tables, virtual relations,
// temporary relations) one session has open, and TVlmUnlockThread, which
// lets the catalog's base tables give back idle physical locks.
//
// Relation indexes are 1..254 within a session (255 is never used, 0 means
// "none"); slot i - 1 of FRelations holds the relation of index i. Every
// held relation is also published in the process-wide relation list under
// its handle (session handle - 1) x 256 + index.
//
// A catalog owns the relations it opened. Base tables are shared by every
// statement and handle of the session: TryOpenTable answers the index of a
// relation of that name that is open already. A relation is "in use" while
// users (handles, statements, links) hold it through a TVlmRelationUse (or
// AddUser), while an accessor other than its default accessor is registered
// with it, or while another open relation is built on it (its
// BaseRelations); in-use relations are not closed (error 175). Only Close
// (the database closing) takes relations away from their users: the
// session's close hooks end statements and handles before that.
//
// Results: TVlmResult (>= 0 success, else the negated engine code after the
// error was recorded in the services).
//
// Thread-safety: a catalog is used by its session's thread. The only other
// thread is the unlock thread; it and FreeRelation serialize on
// FRelationListSync, which guards the relation slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/VlmServices.h"
#include "engine/tables/VlmRelation.h"

using TVlmRltnIdx = int16_t;

constexpr int kVlmCatalogSlots = 256;
// The highest relation index a catalog hands out.
constexpr TVlmRltnIdx kVlmMaxRltnIdx = 254;
// Pages of shared cache a session asks for unless the open says otherwise.
constexpr int32_t kVlmDefaultCacheSize = 40960;

enum TVlmManagementLevel : int16_t { tmlUnmanaged = 0, tmlManaged = 1 };

// Whether table creation also creates the relation tables of the new
// table's Relation columns (any value but rfmNone).
enum TRelFieldsMode : uint8_t { rfmNone = 0, rfmAll = 1, rfmList = 2 };
// What deleting or changing a parent row does to its children (the update
// and delete actions of a foreign key). Only traNone (refuse while children
// exist) and traCascade (delete or rewrite the children) are enforced;
// traSetNull and traSetDefault leave the children as they are.
enum TVlmReferentialAction : uint8_t { traNone = 0, traSetNull = 1, traSetDefault = 2, traCascade = 3 };

// One column of a table to be created, in the form TVlmBaseTable::AddColumn
// takes it: Size is the maximum length (String, WideString), the scale
// (Float), the precision (Time) or the start value (RecordId);
// Specification the own collation of a text column, the comma-separated
// names of an Enum, the index expression of a RecordId column or the table
// a Link or Relation column names; RangeOrFormula a default value (option
// 0x02) or a formula.
struct TVlmColumnSpec {
  std::string Name;
  int16_t ColumnType = 0;
  int32_t Size = 0;
  uint32_t Options = 0;
  std::string Specification;
  std::string RangeOrFormula;
};
// The AddColumn form of an existing column definition.
TVlmColumnSpec VlmColumnSpecOf(const TVlmColumnDef &Column);

// One column of a restructured table: its definition and the column of the
// old table whose values it takes over (converted to its type); an empty
// From starts the column empty.
struct TVlmAlterColumn {
  TVlmColumnSpec Column;
  std::string From;
};

// What a restructuring changes besides the columns and constraints; every
// field left at its default keeps the table's own value. The encryption
// (method and key) changes only with ChangeEncryption: a restructured
// encrypted table stays encrypted with its key unless asked otherwise.
struct TVlmAlterOptions {
  int16_t Level = 0;     // 1..6, else the table's
  int32_t Capacity = 0;  // above 0, else the table's
  std::string Collation; // empty: the table's
  bool ChangeEncryption = false;
  TVlmEncryptionMethod EncryptionMethod = temNone; // temDefault: the database's method and key
  std::string Key;
};

// A user index created with a new table: its name and index expression.
struct TVlmIndexDefinition {
  std::string Name;
  std::string Expression;
  bool Unique = false;
};

class TVlmCatalog;

// The database's encryption method of a table file's method (temNone for
// one the database does not name).
TVlmEncryptionMethod VlmDatabaseEncryptionMethod(TLxEncryptionMethod Method);
// The column names of a key or a foreign key, separated by "," or ";".
std::vector<std::string> VlmKeyColumnNames(const std::string &Names);
class TVlmAccessor;
class TVlmAlterJournal;
class TVlmAdlModel;
class TVlmBaseTable;

// Holds one relation of a catalog open while it lives: the catalog counts
// it as a user of the relation, so CloseUnneededTables and TryCloseRelation
// leave the relation alone until the holder is released (destroyed, reset
// or moved from). Movable, not copyable. A holder must not outlive its
// catalog; when the catalog closed the relation anyway (the database
// closing), releasing the holder is harmless, also after the slot was
// given to another relation.
class TVlmRelationUse {
public:
  TVlmRelationUse() = default;
  // Starts using relation Index of Catalog (which must hold one: a failed
  // Require otherwise).
  TVlmRelationUse(TVlmCatalog &Catalog, int Index);
  ~TVlmRelationUse() { Release(); }
  TVlmRelationUse(TVlmRelationUse &&Other) noexcept;
  TVlmRelationUse &operator=(TVlmRelationUse &&Other) noexcept;
  TVlmRelationUse(const TVlmRelationUse &) = delete;
  TVlmRelationUse &operator=(const TVlmRelationUse &) = delete;

  // Stops using the relation; nothing when empty.
  void Release() noexcept;
  explicit operator bool() const { return FCatalog != nullptr; }
  // The relation held (null when empty or closed by the catalog) and its
  // index (0 when empty).
  TVlmRelation *Relation() const;
  int Index() const { return FIndex; }
  TVlmCatalog *Catalog() const { return FCatalog; }

private:
  TVlmCatalog *FCatalog = nullptr;
  int FIndex = 0;
  uint64_t FGeneration = 0;
};

// Every 5 ms lets the catalog's base tables release locks whose time has
// passed. Stopped and joined by Terminate (and the destructor).
class TVlmUnlockThread {
public:
  explicit TVlmUnlockThread(TVlmCatalog &ACatalog);
  ~TVlmUnlockThread();
  TVlmUnlockThread(const TVlmUnlockThread &) = delete;
  TVlmUnlockThread &operator=(const TVlmUnlockThread &) = delete;
  void Terminate();
  // Completed passes over the relations, for tests.
  uint64_t Passes() const { return FPasses.load(); }

private:
  void Run();
  TVlmCatalog &FCatalog;
  std::atomic<bool> FStop{false};
  std::atomic<uint64_t> FPasses{0};
  std::thread FThread;
};

class TVlmCatalog {
public:
  // Services are the session's (borrowed). The catalog binds the services'
  // relation lookups (OnFindRltnIdx, OnCalcRltnHdl) to itself.
  explicit TVlmCatalog(TVlmServices &AServices);
  // Closes an open catalog (best effort).
  ~TVlmCatalog();
  TVlmCatalog(const TVlmCatalog &) = delete;
  TVlmCatalog &operator=(const TVlmCatalog &) = delete;

  // ------------------------------------------------ open flags and location
  // A non-empty location whose directory part is relative raises EVlmEngine
  // 191; a bare file name is taken relative to the current directory and
  // stored absolute.
  void SetLocation(const std::string &Value);
  const std::string &Location() const { return FLocation; }
  std::string FKey;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FSharedReadOnly = false;
  bool FDeepFlush = false;
  int32_t FCacheSize = kVlmDefaultCacheSize;
  TVlmManagementLevel ManagementLevel() const { return FManagementLevel; }
  // The database's own encryption method (that of its system tables in a
  // managed database, temNone otherwise): tables created with temDefault
  // take it and the key FKey.
  TVlmEncryptionMethod FEncryptionMethod = temNone;
  // Draws the 8 letters of a temporary table's name; random when unset
  // (tests set it to force name clashes).
  std::function<std::string()> TempNameSource;

  // ------------------------------------------------ lifecycle
  // Registers the session with the page manager (FCacheSize) and starts the
  // unlock thread. 0. The table list of managed databases (system tables
  // "sys_UserTables" and "sys_UserColumns") is not read: every database is
  // unmanaged and opens its tables on demand by file name.
  [[nodiscard]] TVlmResult Open();
  // Stops the unlock thread, closes every relation, unregisters from the
  // page manager. Nothing when closed. 0, or the first failure of closing a
  // relation (recorded; every relation is closed and freed all the same).
  TVlmResult Close();
  bool IsOpen() const { return FUnlockThread != nullptr; }
  bool GetIsSingleFile() const;

  // ------------------------------------------------ relation slots
  // The relation of Index; null outside 1..255 or for an empty slot.
  TVlmRelation *GetRelation(int Index) const;
  // First index 1..254 whose relation answers IsSameTableName(Name); 0.
  TVlmRltnIdx FindRltnIdx(const std::string &Name) const;
  // (session handle - 1) x 256 + Index.
  int32_t CalcRltnHdl(int Index) const;
  // Lowest empty index 1..254, else 0.
  TVlmRltnIdx GetFreeRltnIdx() const;
  int RelationCount() const;

  // ------------------------------------------------ opening
  // Opens table file Path (without extension ".vlmt" is assumed) as a base
  // table. NoRights leaves Rights as given; otherwise read-only, exclusive
  // and shared read-only databases adjust them. With OpenRelated the tables
  // its Link and Relation columns name are opened too, and the relation
  // tables of its Relation columns (-154 when one does not open); unless Force or a
  // table without write rights, the parents of its foreign keys are found
  // or opened (184 when one cannot be, 6 without an index over its key). The new index, or -94 no free
  // index, -35 name open already, -37 missing file (in an unmanaged database
  // one of the reserved information-table names opens a generated table
  // instead, VlmInfoTables.h), or the open's failure
  // (-115 is retried once without write rights); a failure closes what the
  // call opened.
  [[nodiscard]] TVlmResult OpenTable(const std::string &Path, const std::string &Key, bool NoRights,
                                     bool Force, bool OpenRelated, uint16_t Rights);
  // The index of an open relation named Name, else OpenTable (right 0x200
  // with deep flush); -37 without NeedWrite is retried read-only; -38 asks
  // the services' password callback while it supplies keys.
  [[nodiscard]] TVlmResult TryOpenTable(const std::string &Name, const std::string &Key, bool NeedWrite,
                                        bool OpenRelated, uint16_t Rights);
  // OpenTable; a managed database would also list the table.
  [[nodiscard]] TVlmResult AddTable(const std::string &Path, const std::string &Key, bool OpenRelated,
                                    uint16_t Rights, bool Force = false);
  // Stores an open relation built elsewhere (virtual relations, temporary
  // tables) under a free index: the index, or -94 (Relation is freed).
  [[nodiscard]] TVlmResult AddRelation(std::unique_ptr<TVlmRelation> Relation);
  // Opens Relation (Force false) and stores it: the index, -94, or the
  // open's failure (the object is freed).
  [[nodiscard]] TVlmResult OpenVirtualRelation(std::unique_ptr<TVlmRelation> Relation);
  // The database's table names: in an unmanaged database the standard name
  // of every file of the data file system that does not begin with "sys_"
  // and ends in ".dat", ".vlmt" or ".rel" (any case); in a managed one the
  // first column of every row of "sys_UserTables". Sorted without regard
  // to case.
  std::vector<std::string> GetTableNames();
  // Prefix + a number that no open relation's name uses.
  std::string CalcTemporaryTableName(const std::string &Prefix) const;

  // ------------------------------------------------ users and closing
  // A user (handle, statement, link) starts / stops holding Index; a
  // TVlmRelationUse does both.
  void AddUser(int Index);
  void ReleaseUser(int Index);
  // Users, accessors other than the default one, or relations built on it.
  bool IsInUse(int Index) const;
  // The relation's default accessor "Session_Default", made on first use;
  // null for an empty slot. It is freed before its relation is closed.
  TVlmAccessor *DefaultAccessor(int Index);
  // -175 (error 175 recorded) when in use after closing unneeded temporary
  // relations; else CloseRelation.
  [[nodiscard]] TVlmResult TryCloseRelation(int Index, bool CloseLinked, bool Free);
  // Closes the relation; with Free also frees its slot. 0 or the close's
  // failure.
  TVlmResult CloseRelation(int Index, bool CloseLinked, bool Free);
  // Under FRelationListSync: removes the handle, the users and the slot.
  void FreeRelation(int Index);
  // Closes and frees every relation not in use (only temporary ones with
  // TemporaryOnly; "sys_" names only with IncludeSystem, temporary tables
  // such as the generated information tables whatever their name) until a
  // pass closes nothing. The number closed.
  int CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem);

  // ------------------------------------------------ creating (VlmCatalogCreate.cpp)
  // Creates the files of a new table at StoragePath (a bare name: in the
  // data file system; with a directory: in the operating-system file
  // system) with the columns, candidate keys, checks, foreign keys and user
  // indexes given, and closes it again: a created table is not left open.
  // Level outside 1..6 becomes 6; EncryptionMethod temDefault takes the
  // database's method and key. 0, or the recorded -117 no columns / a
  // feature the level lacks, -58 wrong extension, -173 invalid name or
  // column name, -35 a table of that name is open, -138 unknown collation,
  // -73 a tenth Relation column, -64 Relation columns without a RecordId
  // column, -71 duplicate key, check or foreign-key name, -88 parent table
  // not open, -72 a file of the table exists already, -9999 an index could
  // not be created, or the failure of writing the files. Whatever fails,
  // no file of the new table is left behind. With RelFieldsMode other than
  // rfmNone the relation table of every Relation column is made beside it
  // ("Table!rel_Column", a Link column "Owner" to the new table and one
  // "Linked" to the column's table), except those BaseRelation has.
  [[nodiscard]] TVlmResult
  CreateTable(const std::string &StoragePath, const std::string &Collation, TVlmRelation *BaseRelation,
              TRelFieldsMode RelFieldsMode, const std::vector<TVlmIndexDefinition> &IndexDefs,
              std::vector<TVlmForeignKeyDef> ForeignKeyDefs, std::vector<TVlmCheckDef> CheckDefs,
              std::vector<TVlmCandidateKeyDef> KeyDefs, const std::vector<TVlmColumnSpec> &ColumnDefs,
              int32_t Capacity, int16_t Level, const std::string &Key, TVlmEncryptionMethod EncryptionMethod);
  // A table of ColumnDefs named TableName + "_" + 8 random letters in the
  // session's private directory, created and opened exclusively (rights
  // 0x109) as a temporary relation: it is deleted with its files when it
  // closes. Names are drawn again only while they clash with an existing
  // file or an open relation, at most kVlmTempNameAttempts times. The
  // relation index, or the failure of creating it (-72 / -35 after the
  // last attempt, -3 an unwritable directory at once), -60 when it does
  // not open.
  [[nodiscard]] TVlmResult CreateAndOpenTempTable(const std::string &TableName,
                                                  const std::vector<TVlmColumnSpec> &ColumnDefs);
  // Deletes the table Name (its data, memo, blob and index files and its
  // relation tables): it is closed first when open (-175 while it or one
  // of its relation tables is in use). In a managed database its
  // rows leave the system tables. 0; -37 no such table; -175; -51 a file
  // could not be deleted (the error recorded).
  [[nodiscard]] TVlmResult DeleteTable(const std::string &Name);
  // Renames the table OldName (open or not) to NewName, its files and its
  // relation tables with it (-175 while one of those is in use);
  // the system tables of a managed database follow. 0; -37 no such table;
  // -173 invalid new name; -35 a table NewName is open; -72 its files
  // exist; -175 in use; the rename's failure (nothing renamed).
  [[nodiscard]] TVlmResult RenameTable(const std::string &OldName, const std::string &NewName);

  // Restructures table Name (open or not; not in use): a new table with
  // Columns, keys, checks and foreign keys is made beside it, every row is
  // carried over (values converted, memo and blob contents copied, record
  // ids kept) under the new table's checks, the user indexes whose columns
  // remain are made again, and the new table takes the old one's name, key,
  // level, collation and capacity unless Options change them; a user index
  // over a renamed column follows the column (its entry's From names the
  // old column). All or nothing: 0, or the failure
  // (-175 in use, -37 no such table, -14 a From column the table lacks, a
  // creation failure, a row the new definitions refuse: 30, 167, 179, a
  // conversion error), after which the old table is as it was. An open
  // table is open again afterwards.
  [[nodiscard]] TVlmResult AlterTable(const std::string &Name, const std::vector<TVlmAlterColumn> &Columns,
                                      std::vector<TVlmCandidateKeyDef> KeyDefs,
                                      std::vector<TVlmCheckDef> CheckDefs,
                                      std::vector<TVlmForeignKeyDef> ForeignKeyDefs,
                                      const TVlmAlterOptions &Options = {});

  // ------------------------------------------------ integrity and transactions (VlmCatalogIntegrity.cpp)
  // The integrity check of one foreign key of Child before RecBuffer is
  // written: 0; -184 the parent table is not open (its name is resolved
  // at every check, never through a remembered index); -6 no usable index
  // in the child or the parent; -179 no parent row has the child's key. A
  // child key that is null in every column passes.
  [[nodiscard]] TVlmResult CheckReferentialIntegrity(TVlmRelation &Child, const TVlmForeignKeyDef &ForeignKey,
                                                     const uint8_t *RecBuffer);
  // The delete and update rules of a parent row of Parent over every open
  // relation whose foreign keys name Parent. Executing false: checking
  // before the change (-180 when a traNone rule has children); true:
  // executing after it (traCascade deletes or rewrites the children).
  // NewRecord is null for a deletion. 0 or the first failure.
  [[nodiscard]] TVlmResult RunDeleteRules(TVlmRelation &Parent, const uint8_t *OldRecord, bool Executing);
  [[nodiscard]] TVlmResult RunUpdateRules(TVlmRelation &Parent, const uint8_t *NewRecord,
                                          const uint8_t *OldRecord, bool Executing);
  // Binds a relation's integrity events to this catalog.
  void BindIntegrityEvents(TVlmRelation &Relation);
  // -183 when a transaction runs already; else the isolation level becomes
  // tilReadCommited. 0.
  [[nodiscard]] TVlmResult BeginTransaction();
  // Ends the running transaction (nothing and 0 without one). -170 when a
  // relation holds a read lock or more than one write lock: the
  // transaction keeps running. Otherwise every table's changes are
  // committed (Commit) or undone, every table is tried, every write lock
  // is released in any case, and the first failure is answered.
  [[nodiscard]] TVlmResult EndTransaction(bool Commit);
  TVlmIsolationLevel TransactionState() const;

  // ------------------------------------------------ group locks
  // Indexes: up to 254 entries, 0 skipped, a negative entry ends the list.
  // On a failure the locks taken already are released in reverse order.
  [[nodiscard]] TVlmResult AcquireReadLocks(const std::vector<int16_t> &Indexes);
  [[nodiscard]] TVlmResult AcquireWriteLocks(const std::vector<int16_t> &Indexes);
  // Both end every lock of the list; the first failure (recorded), else 0.
  // Ending the last write lock of a table outside a transaction writes its
  // changes: a failure there is a write error of the statement.
  TVlmResult ReleaseReadLocks(const std::vector<int16_t> &Indexes);
  TVlmResult ReleaseWriteLocks(const std::vector<int16_t> &Indexes);

  // ------------------------------------------------ links (VlmAdlModel.cpp)
  // The static link model.
  TVlmAdlModel &AdlModel() const { return *FAdlModel; }
  // Splits a link text; a syntax error is recorded and its negated code
  // answered. 0.
  [[nodiscard]] TVlmResult SplitLink(const std::string &EquateJoin, std::string &LeftTableName,
                                     std::string &RightIndexSpec, std::string &LeftIndexSpec,
                                     std::string &RightTableName);
  // Splits, finds both relations among the open ones (-88 "Table not
  // found" when one is not open) and computes both index definitions
  // against them. 0 or the first failure.
  [[nodiscard]] TVlmResult ParseLink(const std::string &EquateJoin, TVlmRltnIdx &LeftRltnIdx,
                                     TVlmSortDef &RightIndexDef, TVlmSortDef &LeftIndexDef,
                                     TVlmRltnIdx &RightRltnIdx);
  // Link := "%s[%s]=%s[%s]" of left table, left column, right table, right
  // column.
  static void ComposeLink(const std::string &LeftTableName, const std::string &RightTableName,
                          std::string &Link, const std::string &RightColumnName,
                          const std::string &LeftColumnName);
  // Relations and every ancestor of its members in the link model.
  TVlmRltnIdxSet AllFiles(const TVlmRltnIdxSet &Relations) const;
  // Re-resolves the Link and Relation columns of every open relation: the
  // relations they name, the link indexes, the has-link flags.
  void CheckFiles();

  TVlmServices &Services() const { return *FServices; }
  const TVlmUnlockThread *UnlockThread() const { return FUnlockThread.get(); }

private:
  friend class TVlmUnlockThread;
  friend class TVlmRelationUse;
  struct TSlot {
    std::unique_ptr<TVlmRelation> Relation;
    int32_t Users = 0;
    bool Temporary = false;
    // Which relation the slot holds: new for every relation stored.
    uint64_t Generation = 0;
    std::unique_ptr<TVlmAccessor> Default; // destroyed before Relation
  };
  uint64_t SlotGeneration(int Index) const;
  TVlmResult StoreRelation(TVlmRltnIdx Index, std::unique_ptr<TVlmRelation> Relation, bool Temporary);
  // Table creation and the managed database's table list
  // (VlmCatalogCreate.cpp).
  // CreateTable's steps: the name, extension, collation and column count
  // (Name and Ext set on success); the columns, with the key lists made
  // canonical; the keys, checks and foreign keys; the indexes of the new
  // files (the files' names collected in Created); taking the new files
  // away again after a failure (the last error kept, Result answered); the
  // relation tables of the Relation columns.
  TVlmResult CheckNewTableName(const std::string &StoragePath, const std::string &Collation, bool HasColumns,
                               int16_t Level, std::string &Name, std::string &Ext);
  TVlmResult DefineNewTableColumns(TVlmBaseTable &Table, const std::string &Name, TVlmRelation *BaseRelation,
                                   const std::vector<TVlmColumnSpec> &ColumnDefs,
                                   std::vector<TVlmCandidateKeyDef> &KeyDefs,
                                   std::vector<TVlmForeignKeyDef> &ForeignKeyDefs, int16_t Level);
  TVlmResult CheckNewTableConstraints(TVlmBaseTable &Table, const std::string &Name, int16_t Level,
                                      const std::vector<TVlmCandidateKeyDef> &KeyDefs,
                                      std::vector<TVlmCheckDef> &CheckDefs,
                                      std::vector<TVlmForeignKeyDef> &ForeignKeyDefs);
  TVlmResult BuildNewTableIndexes(TVlmBaseTable &Table, const std::vector<TVlmIndexDefinition> &IndexDefs,
                                  const std::vector<TVlmCandidateKeyDef> &KeyDefs, int32_t Capacity,
                                  std::vector<std::string> &Created);
  TVlmResult DropNewTableFiles(TVlmBaseTable &Table, TLxFileSystem &Fs, const std::string &FileName,
                               std::vector<std::string> &Created, TVlmResult Result);
  TVlmResult CreateRelationTablesOf(TVlmBaseTable &Table, const std::string &Name, TVlmRelation *BaseRelation,
                                    const std::vector<TVlmColumnSpec> &ColumnDefs, int32_t Capacity,
                                    int16_t Level, const std::string &Key,
                                    TVlmEncryptionMethod EncryptionMethod);
  // AlterTable's steps: the old table found, or opened when closed (Index
  // and WasOpen set on success; a table in use is refused); the old table
  // renamed to Backup and the new one given its name (the old name back
  // after a failure of the second), the journal's phase set before each; the relation tables following the
  // new table (TempBase: its scratch name, NewBase: its name, both with
  // their directory).
  TVlmResult TakeTableToAlter(const std::string &Name, TVlmRltnIdx &Index, bool &WasOpen);
  // Deletes the lock, move and log files sessions kept for Table (a
  // restructuring's scratch or backup table).
  void ForgetSessionFilesOf(const std::string &Table);
  TVlmResult SwapAlteredNames(TVlmBaseTable &Old, TVlmBaseTable &Fresh, TVlmRltnIdx OldIdx,
                              TVlmRltnIdx NewIdx, const std::string &StdName, const std::string &Backup,
                              TVlmAlterJournal &Journal);
  void ReplaceRelationTables(TVlmBaseTable &Old, TVlmBaseTable &Fresh, const std::string &TempBase,
                             const std::string &NewBase);
  // -34 (the error recorded) in a database opened read-only: no table is
  // created, altered, renamed or deleted there.
  TVlmResult RefuseReadOnly();
  // CreateTable without the read-only refusal: the temporary tables of the
  // session's private directory and the work tables of AlterTable.
  TVlmResult CreateTableFiles(const std::string &StoragePath, const std::string &Collation,
                              TVlmRelation *BaseRelation, TRelFieldsMode RelFieldsMode,
                              const std::vector<TVlmIndexDefinition> &IndexDefs,
                              std::vector<TVlmForeignKeyDef> ForeignKeyDefs,
                              std::vector<TVlmCheckDef> CheckDefs, std::vector<TVlmCandidateKeyDef> KeyDefs,
                              const std::vector<TVlmColumnSpec> &ColumnDefs, int32_t Capacity, int16_t Level,
                              const std::string &Key, TVlmEncryptionMethod EncryptionMethod);
  // Deletes the files a drop of the table FileName cut short left behind
  // (its data file gone, its memo, blob, index or relation-table files
  // still there); 0, or -72 when one cannot be deleted.
  TVlmResult RemoveDroppedTableDebris(TLxFileSystem &Fs, const std::string &FileName);
  TVlmResult DropTable(int Index);
  TVlmResult ListTable(const std::string &Name, const std::string &FileName,
                       const std::vector<TVlmColumnSpec> &Columns);
  TVlmResult UnlistTable(const std::string &Name);
  bool IsListed(const std::string &Name);
  void OpenListedTables();
  // The parent tables of Index's foreign keys: found or opened, each with
  // an index over its key columns (184, 6).
  TVlmResult SetupParents(int Index, bool Force, uint16_t Rights);
  TVlmResult RenameRelationTables(TLxFileSystem &Fs, const std::string &OldBase, const std::string &NewBase);
  // The open relation tables of the table whose standard name is StdName
  // (their names begin with StdName + "!rel_").
  std::vector<TVlmRltnIdx> OwnRelationTables(const std::string &StdName) const;
  // The tables a stored table's Link and Relation columns name (itself
  // aside), with WithParents also the parents of its foreign keys.
  std::vector<std::string> LinkedTableNames(TVlmRelation &Relation, bool WithParents) const;
  // Takes a lock of Kind on each relation of Indexes (up to the first
  // negative entry), waiting; all or none: after a failure the ones taken
  // are given back and the failure's result returned.
  template <TVlmRelation::TLockKind Kind> TVlmResult AcquireLocks(const std::vector<int16_t> &Indexes);
  std::string TableFileName(const std::string &Path) const;
  void UnlockPass();

  TVlmServices *FServices;
  std::string FLocation;
  TVlmManagementLevel FManagementLevel = tmlUnmanaged;
  std::vector<TSlot> FRelations; // guarded by FRelationListSync for the unlock thread
  mutable std::mutex FRelationListSync;
  bool FClientRegistered = false;
  uint64_t FLastGeneration = 0;
  std::unique_ptr<TVlmUnlockThread> FUnlockThread;
  std::unique_ptr<TVlmAdlModel> FAdlModel;
};

// How often CreateAndOpenTempTable draws a fresh name for a clash.
constexpr int kVlmTempNameAttempts = 100;

// Whether Name (any case) names one of the generated information tables
// ("sys_UserTables" .. "sys_UserIndexColumns").
bool VlmIsInformationTableName(const std::string &Name);
