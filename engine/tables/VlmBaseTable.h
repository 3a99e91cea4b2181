// VlmBaseTable: TVlmBaseTable, the relation of one stored table. It owns the
// table's data file (".vlmt"), its memo (".vlmm") and blob (".vlmb") files,
// its index objects, its login to the table's lock file and the redo log of
// a running transaction, and implements the relation slots on them.
//
// Bytes it owns on disk: none of its own. The file layouts are in
// VlmDefinitions.h / VlmHeapDataFile.h / VlmBPlusDataFile.h (data file),
// VlmBlobFile.h (memo and blob), VlmIndexFile.h (indexes) and VlmLocks.h
// (lock file, move file, redo log).
//
// File names (FileName is the data file's full path on the file system of
// its directory, chosen by the services):
//   memo file   FileName with ".vlmm" (level 6) or ".mmo" (below)
//   blob file   FileName with ".vlmb" (level 6) or ".blb" (below)
//   lock file   PhysicalDirectory + [container name without extension + "!"]
//               + Name, with the lock-file extensions of VlmLocks.h; the
//               bracket applies to a single-file database
//   redo log    the same base on the lock file system in a single-file
//               database without a directory part in FileName, else
//               FileName without extension (single file) or
//               PhysicalDirectory + Name (directory database)
//
// Page journal (VlmPageJournal.h, run by VlmTableJournal.h): the redo
// log's path with ".vlmj" in place of its extension. Every flush of the
// table's files saves there the old bytes of what it overwrites, once per
// change; a change is a transaction, or outside one a statement (the
// outermost upgrade or write lock: its end flushes the table's changes,
// makes them durable and deletes the journal before the statement is
// answered). A dead writer's log is never undone action by action: its
// files get the journal's bytes back (an older build's flush marker, a
// copy of the data file with ".vlmf", when there is no journal; else the
// transaction never reached the files), the indexes are built again from
// the records and the blocks no record uses are freed. A journal without
// a log is put back the same way. Engine versions that do not know the
// journal never open it.
//
// Rights (Rights()): 1 append, 2 edit, 4 delete, 8 index, 0x100 exclusive,
// 0x200 deep flush, 0x400 shared read-only, 0x800 no index build. With 0x100 or 0x400 the table
// logs in to no lock file. ReadOnly: none of the four low bits.
//
// Two-level locking: every table object counts nested logical locks
// (FReadLocks, FUpgradeLocks, FWriteLocks, FExclusiveLocks) and holds at most
// one physical table lock in the lock file, of level FUnlockAction.
// A physical lock is taken when the first logical lock needs it and given
// back lazily: by SettlePhysicalLock at the end of an exclusive lock, once in
// 3000 End calls, at close, or by CheckUnlock (the catalog's unlock thread)
// when 10 ms passed since the last logical release. A following BeginRead
// within that time costs no lock-file access. When a physical lock is newly
// obtained and the lock file's change counter (or index count) says another
// session changed the table, UpdateTable takes those changes over and tells
// the listeners (moves at position 2, then "appended" at position 4).
//
// Pending memo and blob contents (the Blobs argument of AppendRecord and
// ReplaceRecord) are a TVlmBlobDataList (VlmLocks.h) or null: entries with a
// field number below 1 are skipped; Memo columns take AnsiData, Blob columns
// AnsiData, WideMemo columns WideData.
//
// Results: TVlmResult, >= 0 success, else the negated engine code after the
// error and its argument were recorded in Services.
//
// Thread-safety: a table object is used by its session's thread; the only
// other thread is the catalog's unlock thread, which calls CheckUnlock.
// FLockingMutex (re-entrant) guards the lock counters, FUnlockAction and the
// lock-file calls; FUnlockActive and FUnlockTime are atomics read by
// CheckUnlock before it tries the mutex.
//
// Implementation: VlmBaseTable.cpp (lifecycle, opening, records, memo and
// blob, files, the lock states and invariants), VlmTableLocking.cpp
// (logical and physical locks, edit locks), VlmTableChanges.cpp (change
// steps; append, replace, delete), VlmTableTransactions.cpp (commit,
// rollback, flush marker, redo log; the entry points of the journal's
// commit, undo and recovery), VlmTableIndexes.cpp (indexes),
// VlmTableBuild.cpp (defining and creating), VlmTableCalculations.cpp
// (calculated columns), VlmTableCheck.cpp (consistency check);
// VlmBaseTableInternal.h holds the small helpers several of them share
// (the engine codes are in VlmMessages.h). Member objects own parts of the
// machinery: TVlmTableIndexSet (VlmTableIndexSet.h) the index objects by
// number, their lost flags and the change steps' key buffers;
// TVlmTableJournal (VlmTableJournal.h, a friend working on the table) the
// flush marker's state, the marker's copying, the commit records' answer
// for a log, the deferred frees, the commit flow (writing the files, then
// erasing the log) and the undo of a redo log: the rollback's
// and the recovery from a dead writer's log (restoring the data file,
// rebuilding the indexes, reclaiming unused blocks).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/VlmLocks.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxClasses.h"
#include "engine/tables/VlmBlobFile.h"
#include "engine/tables/VlmDataFile.h"
#include "engine/tables/VlmIndexFile.h"
#include "engine/tables/VlmRelation.h"
#include "engine/tables/VlmTableIndexSet.h"
#include "engine/tables/VlmTableJournal.h"

// Right bits beyond the four access rights.
constexpr uint16_t kVlmRightExclusive = 0x100;
constexpr uint16_t kVlmRightDeepFlush = 0x200;
constexpr uint16_t kVlmRightSharedReadOnly = 0x400;
// A reader that writes no file: Setup and OpenIndex build no index (an
// automatic index whose file is missing or unfit stays closed and unusable
// in this table object instead of being rebuilt).
constexpr uint16_t kVlmRightNoIndexBuild = 0x800;
// The rights of a table just created.
constexpr uint16_t kVlmRightsNewTable = 0x10F;

class TVlmBaseTable : public TVlmRelation {
public:
  using TVlmRelation::GetBlobLength;
  using TVlmRelation::GetBlobType;
  using TVlmRelation::GetMemoLength;
  using TVlmRelation::GetRecordId;
  using TVlmRelation::ReadBlobData;
  using TVlmRelation::ReadBlobDataWide;
  using TVlmRelation::ReadMemoString;

  // Services are borrowed (the session's); PageManager is the cache the
  // table's files are read through (the process-wide one by default).
  explicit TVlmBaseTable(TVlmServices &AServices, TVlmPageManager &APageManager = VlmPageManager());
  // Closes an active table first (best effort).
  ~TVlmBaseTable() override;

  // ================================================ identity and settings
  // The data file's full path; also sets StdName.
  void SetFileName(const std::string &Value);
  const std::string &FileName() const { return FFileName; }
  // The table key and its method, used when the data file is opened.
  void SetKey(const std::string &Value) { FCryptor.FKey = Value; }
  // The key the table was opened with (for restructuring, which writes the
  // table again under it; never shown).
  const std::string &Key() const { return FCryptor.FKey; }
  void SetEncryptionMethod(TLxEncryptionMethod Value) { FCryptor.FEncryptionMethod = Value; }
  // "Velmora" (any case) stores the empty name of the built-in collation.
  void SetCollationName(const std::string &Value);
  const std::string &CollationName() const { return FCollationName; }
  void SetCapacity(int32_t Value) { FCapacity = Value; }
  // The item bytes an index build sorts in memory at once (default
  // kVlmBulkInsertBatchBytes); a larger build spills sorted runs beside the
  // index file and merges them.
  void SetIndexBuildBatchBytes(int64_t Value) { FIndexBuildBatchBytes = Value; }
  void SetLevel(int16_t Value) { FLevel = Value; }
  // The directory the lock file (and blob base) lives in, with a trailing
  // '/': the lock file system's base directory in a single-file database,
  // else the directory of the expanded file name.
  std::string PhysicalDirectory() const;
  bool IsBPlus() const;

  // ================================================ relation slots
  std::string GetDirectory() const override;
  TLxCryptor *GetEncryption() const override;
  bool Active() const override;
  bool ReadOnly() const override { return (FRights & 0x0F) == 0; }
  bool Exclusive() const override { return (FRights & kVlmRightExclusive) != 0; }
  std::string FullName() const override;
  std::string Name() const override;
  int16_t Level() const override { return FLevel; }
  int32_t RecordSize() const override;
  int32_t RecordCount() const override;
  // The candidate keys (primary key and unique constraints) of the header.
  const std::vector<TVlmCandidateKeyDef> &KeyDefs() const { return FKeyDefs; }
  int32_t ConstraintCount() const override { return static_cast<int32_t>(FChecks.size()); }
  const TVlmCheckDef &GetConstraint(int32_t Index) const override {
    return FChecks.at(static_cast<size_t>(Index));
  }
  int32_t IntegrityRuleCount() const override { return static_cast<int32_t>(FForeignKeyDefs.size()); }
  const TVlmForeignKeyDef &GetIntegrityRule(int32_t Index) const override {
    return FForeignKeyDefs.at(static_cast<size_t>(Index));
  }
  // Unless read-only, writes the index names to the header; then tells
  // every accessor at position 7.
  void DefinitionsChanged(int IndexNo) override;
  // Opens the files and logs in (see the numbered steps in the .cpp). 0;
  // -37 file not found, -107 no connection id, -115 no write access, -104
  // locked by another session, -1 cannot open, -38 implausible first record
  // or wrong key, -31 / -111 memo / blob file (not with Force), or the data
  // file's codes.
  [[nodiscard]] TVlmResult DoOpen(bool Force) override;
  // Writes what is not written yet, releases every lock, closes every
  // file, logs out. 0; -3 when the changes cannot be written: the table
  // then stays open with them (closing again may succeed).
  [[nodiscard]] TVlmResult DoClose() override;
  // The relation slot registers nothing; see InitIndex(IndexName, IndexDef).
  void InitIndex() override {}
  // The index object of IndexNo, opened first (OpenIndex) when registered
  // and not open; null when there is none or it does not open.
  TVlmIndexFile *GetIndexFile(int IndexNo) override;
  [[nodiscard]] TVlmResult BeginRead(bool Wait) override;
  [[nodiscard]] TVlmResult BeginUpgrade(bool Wait) override;
  [[nodiscard]] TVlmResult BeginWrite(bool Wait) override;
  [[nodiscard]] TVlmResult BeginExclusive() override;
  // Frees the index object of IndexNo and empties its slot. 0.
  [[nodiscard]] TVlmResult RemoveInd(int IndexNo) override;
  TLxFileSystem *GetIndexFileSystem(TVlmIndexKind Kind) const override;
  int32_t GetBlobLength(int FieldNo, int32_t BlockIdx) override;
  int32_t GetMemoLength(int FieldNo, int32_t BlockIdx) override;
  [[nodiscard]] TVlmResult ReadMemoString(int FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                                          std::string &MemoStr) override;
  int16_t GetBlobType(int FieldNo, int32_t BlockIdx) override;
  [[nodiscard]] TVlmResult ReadBlobData(int FieldNo, int32_t BlockIdx, std::string &BlobData) override;
  // On failure the text is "Error in Blob" and the error is recorded.
  [[nodiscard]] TVlmResult ReadBlobDataWide(int FieldNo, int32_t BlockIdx, std::u16string &BlobData) override;
  const TVlmSortDef *GetNativeSortDef() const override { return &FNativeSortDef; }
  // The relation rule, and a directory or extension given in TableName must
  // equal that of FileName (case ignored).
  bool IsSameTableName(const std::string &TableName) const override;
  // The consistency check (VlmTableCheck.cpp): the memo file, the blob file
  // and every index, each finding a row of ReportRelation (may be null);
  // ProgFun(done, total) after each step, 1 stops the check. 0, or the
  // failure of flushing or of the read lock.
  [[nodiscard]] TVlmResult Check(TVlmRelation *ReportRelation, const TVlmProgressFunction &ProgFun) override;
  bool CanRealDelete() const override { return false; }
  // Empties the table; the former record count (at most 32767: the result
  // is 16-bit).
  [[nodiscard]] TVlmResult ClearDat() override;
  [[nodiscard]] TVlmResult Flush(int64_t NewFileSize) override;
  [[nodiscard]] TVlmResult Undo() override;
  std::string GetBlobBaseDir(int) const override { return PhysicalDirectory(); }
  [[nodiscard]] TVlmResult GetBaseField(int AFieldNo, std::string &TableName,
                                        std::string &ColumnName) override;
  int32_t GetCapacity() const override { return FCapacity; }
  // The relation table of Relation column RelFieldName: beside the data
  // file, named after the table, "!rel_" and the column
  // ("Konyv!rel_Szerzok.vlmt"; ".rel" below level 6). Its first column
  // links to this table, its second to the column's linked table.
  std::string CalcRelTableFileName(const std::string &RelFieldName) const override;
  // Moves the index object to the other slot, the ones between shifting by
  // one. 0; -14 for a number outside 0..50 or an empty source slot.
  [[nodiscard]] TVlmResult MoveIndex(int IndexNoFrom, int IndexNoTo) override;
  [[nodiscard]] int32_t GetFirstRecordNo() override;
  [[nodiscard]] int32_t GetNextRecordNo(int32_t RecNo) override;
  [[nodiscard]] int32_t GetPrevRecordNo(int32_t RecNo) override;
  [[nodiscard]] int32_t GetLastRecordNo() override;
  [[nodiscard]] bool HasRecordNo(int32_t RecNo) override;
  // -64 without a RecordId column, -160 without the append right.
  [[nodiscard]] TVlmResult SetAutoNum(uint8_t *RecBuffer) override;
  [[nodiscard]] TVlmResult AdjustRecordId(uint8_t *RecBuffer) override;
  [[nodiscard]] TVlmResult CancelAutoNum(int32_t RecordId) override;
  // Read lock, the data file's read, release: 0, -19 outside the records,
  // -104 when locked by another session, -2 read error.
  [[nodiscard]] TVlmResult ReadRecord(int32_t RecNo, uint8_t *RecBuffer) override;
  // All bytes 0; NOT NULL Date and DateTime columns get 01.01.0001 00:00;
  // with Preset a new record id (SetAutoNum's result) when there is a
  // RecordId column, and the defaults of the columns that have one.
  [[nodiscard]] TVlmResult InitRecord(uint8_t *RecBuffer, bool Preset) override;
  // The appending and updating calculated columns are computed into
  // RecBuffer first (BerechneFormeln; not while rolling back); ReplaceRecord
  // computes the updating ones.
  // The new record number; -160 without the append right, -171 at
  // capacity, -30 duplicate unique key, -4 an index refused the key, -167
  // a check constraint is false, -187 for a table with check constraints
  // while the services have no condition evaluator (OnEvaluateCondition),
  // or the lock and file codes.
  [[nodiscard]] int32_t AppendRecord(uint8_t *RecBuffer, void *Blobs) override;
  // The stored record RecNo decides which keys and chains are replaced. 0;
  // -160 without the edit right, -19 for a number outside the records.
  [[nodiscard]] TVlmResult ReplaceRecord(uint8_t *RecBuffer, const uint8_t *OrigRecBuffer, void *Blobs,
                                         int32_t RecNo) override;
  // RecBuffer receives the stored record being deleted. 0; -160 without
  // the delete right, -19 outside the records, -105 someone edits it. Heap
  // tables move their last record into RecNo and log the move in the lock
  // file (the deletion of the last record as a move onto itself).
  [[nodiscard]] TVlmResult DeleteRecord(uint8_t *RecBuffer, int32_t RecNo) override;
  // Computes the calculated columns whose purposes meet Purposes into
  // ARecordPtr (VlmTableCalculations.cpp). 0; -44 a result the column's type
  // cannot take, -47 NULL for a column that cannot be null, -187 a
  // calculation in the procedural language, or the errors of compiling and
  // computing.
  [[nodiscard]] TVlmResult BerechneFormeln(uint8_t *ARecordPtr, TVlmCalculationPurposes Purposes) override;
  [[nodiscard]] int32_t ReadNextRecordId() override;
  [[nodiscard]] TVlmResult WriteMemoString(uint8_t *ARecordPtr, int FieldNo,
                                           const std::string &MemoStr) override;
  [[nodiscard]] TVlmResult WriteBlobData(uint8_t *ARecordPtr, int FieldNo,
                                         const std::string &BlobData) override;
  [[nodiscard]] TVlmResult WriteBlobDataWide(uint8_t *ARecordPtr, int FieldNo,
                                             const std::u16string &BlobData) override;
  [[nodiscard]] TVlmResult DoGetLinkString(int32_t RecordId, std::string &Str) override;
  [[nodiscard]] int FindFtIndexNo(const std::vector<int> &ColumnNos) override;
  std::string GetRealIndexName(const std::string &IndexName) override;
  [[nodiscard]] int GetFullTextIndexNo(const std::string &IndexName) override;
  [[nodiscard]] TVlmResult SearchFullText(const std::vector<int> &Columns,
                                          const std::string &SearchExpression, TVlmBitArray &FulltextResult,
                                          int Mode, const TVlmProgressFunction &ProgressFun) override;
  // Sessions using the table by the lock file; 0 without one.
  int32_t NetUsers() override;
  int32_t CountReadLocks() override { return FReadLocks & 0xFFFF; }
  int32_t CountWriteLocks() override { return FWriteLocks & 0xFFFF; }
  // 1 when changes of other sessions were taken over, else 0. Taking over
  // (UpdateTable) rereads the files and tells the listeners every logged
  // move at position 2 (a move onto itself as the deletion of the last
  // record: (n, 0)), then position 4.
  [[nodiscard]] TVlmResult CheckUpdate() override;
  TVlmResult EndRead() override;
  TVlmResult EndUpgrade() override;
  TVlmResult EndWrite() override;
  TVlmResult EndExclusive() override;
  // One session edits at most one record of a table at a time: -105 when
  // an accessor or another session edits RecordNo, or this session edits
  // another record.
  [[nodiscard]] TVlmResult CheckEdit(int32_t RecordNo, const IRelationListener *ExcludedAccessor) override;
  [[nodiscard]] TVlmResult SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override;
  TVlmResult EndEdit(int32_t RecordNo) override;
  [[nodiscard]] TVlmResult UpdateTable(int32_t TableChangeCount, int32_t RecordCount,
                                       int32_t IndexCount) override;
  TVlmIndexKind GetIndexKind(int IndexNo) const override;
  // The index object registered under IndexNo, open or not, without
  // opening or building it; null for an empty slot.
  TVlmIndexFile *RegisteredIndex(int IndexNo) const { return IndexAt(IndexNo); }
  // The full-text index objects of the table.
  const std::vector<std::unique_ptr<TVlmIndexFile>> &FullTextIndexes() const { return FFullTextIndexes; }

  // ================================================ indexes (VlmTableIndexes.cpp)
  // Index numbers are -1..50; new indexes take the lowest free slot of 0..49
  // (0..14 below level 4). Index names and kinds:
  //   tikUser        a name with an extension, or one starting neither with
  //                  "sys_" (any case) nor with "tmp"
  //   tikTemporary   "tmp" + digits ("tmp%.3d"), dropped at the last close
  //   tikAdl         "sys_Inr", "sys_Id", "sys_In1".."sys_In9"
  //   tikConstraint  any other "sys_" name ("sys_Primary", "sys_Unique"n,
  //                  "sys_FK"name)
  // The header's index-name list holds the user and temporary names in slot
  // order; the automatic (tikAdl, tikConstraint) indexes are found again by
  // Setup from the column and key definitions and rebuilt when missing.
  using TVlmRelation::FindIndex;
  // Registers an index object in the lowest free slot without opening its
  // file; IndexDef (copied) may be null: the file's definition is read at
  // open. The index number, or -67 when no slot is free.
  [[nodiscard]] int InitIndex(const std::string &IndexName, const TVlmSortDef *IndexDef);
  [[nodiscard]] int AddIndex(const TVlmSortDef &IndexDef) { return InitIndex(IndexDef.Name, &IndexDef); }
  // Opens index IndexNo. 0; -95 for a lost index, -28 for a definition that
  // does not fit the table (the index is closed and lost), or the file's
  // code. An automatic index whose file is missing, unreadable or does not
  // fit is rebuilt instead.
  [[nodiscard]] TVlmResult OpenIndex(int IndexNo);
  // Creates the index IndexName over IndexDef and fills it from every
  // record. The index number; -149 without the index right (except for
  // temporary names), -67 no slot, -9999 invalid definition (its error is
  // recorded), -23 the name is registered, -22 its file exists, or the
  // code of building the file (the index is dropped again).
  [[nodiscard]] TVlmResult NewIndex(const std::string &IndexName, std::shared_ptr<TVlmSortDef> IndexDef,
                                    int32_t Capacity, const TVlmProgressFunction &ProgFun) override;
  // NewIndex under the definition's name after checking its limits (-61
  // too many levels, -11 key too large).
  [[nodiscard]] TVlmResult CreateIndex(std::shared_ptr<TVlmSortDef> IndexDef, int32_t Capacity,
                                       const TVlmProgressFunction &ProgFun);
  // A user index IndexName (".ind"/".vlmi" dropped) over the index
  // expression text; -173 for a name that is no valid index name (see
  // IsValidIndexName), -176 for one that is not of kind tikUser.
  [[nodiscard]] TVlmResult CreateUserIndex(const std::string &IndexName, const std::string &IndexSpec,
                                           bool Unique, int32_t Capacity,
                                           const TVlmProgressFunction &ProgFun);
  // A temporary index over IndexDef under the first of the names tmp001 ..
  // tmp099 that is neither registered nor present as a file.
  [[nodiscard]] TVlmResult CreateTempIndex(std::shared_ptr<TVlmSortDef> IndexDef);
  // Drops index IndexNo and deletes its file: -34 for an automatic index or
  // without the index right (temporary indexes excepted), -116 when an
  // accessor objects, -104 without the exclusive lock.
  [[nodiscard]] TVlmResult DeleteIndex(int IndexNo);
  // Renames index IndexNo and its file under the exclusive lock. 0, -173
  // for a name that is no valid index name (nothing is renamed), or -3.
  [[nodiscard]] TVlmResult RenameIndex(int IndexNo, const std::string &NewName);
  // Rebuilds every index file (nothing without the index right); 0 or the
  // first failure.
  [[nodiscard]] TVlmResult RegenIndex(const TVlmProgressFunction &ProgFun);
  // Rebuilds the file of index IndexNo from every record: 0; -36 for no
  // such index; -149 without the index right; the build's failure.
  [[nodiscard]] TVlmResult RegenIndex(int IndexNo, const TVlmProgressFunction &ProgFun);
  // Closes and frees every index object; LastIndexNo -1.
  void EntladeIndex();
  // Rewrites the index names and publishes their count in the lock file.
  void IndexAdded() override;
  // "Markierung" -2, "Nummer" -1 (any case), else the number of that index.
  [[nodiscard]] int DecodeAccessName(const std::string &Access);
  // Adds creation (tifoCreate: a temporary index) to the relation's search;
  // with tifoNoOpen no index is opened (one registered without its
  // definition is passed over).
  [[nodiscard]] int FindIndex(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse) override;
  // After every open: prepares the check constraints, registers and opens
  // the named indexes, finds or registers and opens the automatic indexes
  // (rebuilding those that are missing). 0 or the negated recorded error.
  [[nodiscard]] TVlmResult Setup(bool Force) override;
  // Drops the temporary indexes that may go and the lost automatic ones,
  // under the exclusive lock; whether any was dropped.
  bool RemoveDisposableIndexes();
  int FreeIndexNo() const;
  // An index name a user may give: a valid identifier of the level (at
  // most 40 characters) that can be part of a file name.
  static bool IsValidIndexName(const std::string &Name, int16_t Level);
  // The kind a name gives at this table's level.
  TVlmIndexKind IndexKindOfName(const std::string &Name) const;
  // n = 1..9 "sys_In"n, -1 "sys_Inr", -2 "sys_Id", -3 "sys_Primary"; below
  // level 4 the table's full name + ".in"n / ".inr" / ".id".
  std::string SystemIndexName(int n) const;
  // The inverse; -9999 for any other name.
  int SystemIndexNumber(const std::string &Name) const;
  std::string TempIndexName(int n) const;
  // The definition of system index n (see SystemIndexName), null when the
  // table has none.
  std::shared_ptr<TVlmSortDef> SystemIndexDef(int n);
  // The index number of a registered index named Name (any case), or -1.
  int RegisteredIndexNo(const std::string &Name) const;
  bool IsIndexLost(int IndexNo) const;

  // ================================================ defining and creating (VlmTableBuild.cpp)
  // Adds a column to a table being defined (SetLevel, SetCollationName
  // before). Size: String/WideString maximum length, Float scale, Time
  // precision, RecordId start value. The third text argument: the collation
  // of a text column (level 6), the comma-separated Enum names, the RecordId column's
  // index expression, the table a Link or Relation column names.
  // RangeOrFormula: a default value (option 0x02) or a formula. 0, or the
  // recorded -59 (1000 columns, record of 32768 bytes or more), -173 bad
  // name, -117 a feature the level lacks (the second argument names it),
  // -138 unknown collation, -73 a tenth indexed Link, -71 duplicate name,
  // -143 String of size 0, -65 Link without a table. Char columns and
  // unused type codes are refused (-117 "Data type").
  [[nodiscard]] TVlmResult AddColumn(const std::string &Name, int16_t ColumnType, int32_t Size,
                                     uint32_t Options, const std::string &Specification,
                                     const std::string &RangeOrFormula);
  void AddCheck(const TVlmCheckDef &Check) { FChecks.push_back(Check); }
  // Writes the data file FileName on FileSystem (null: the services' choice
  // for its directory) with the defined columns, the checks, candidate keys
  // and foreign keys, plus the memo and blob files the columns need; the
  // files are flushed and closed again (Open and Setup follow; Setup builds
  // the system indexes). A B+ data file only at level 6 with a first
  // RecordId column named "_XXX" and records small enough for one tree
  // item; else a heap data file. The rights become 0x10F. 0 or the
  // recorded failure (no file of the set is left).
  [[nodiscard]] TVlmResult NewFile(TLxFileSystem *FileSystem, const std::vector<TVlmCheckDef> &CheckDefs,
                                   const std::vector<TVlmCandidateKeyDef> &KeyDefs,
                                   const std::vector<TVlmForeignKeyDef> &ForeignKeyDefs);
  // Renames the open table: the data, memo, blob and index files take the
  // base name of NewName (directory and extension kept); the table is
  // opened again and set up. All or nothing: 0; -72 when a file or
  // directory stands where one of the files would go (nothing is touched);
  // -3 when a file cannot be renamed, or the failure of closing or opening
  // under the new name (every file is moved back and the table opened
  // again under its old name).
  [[nodiscard]] TVlmResult Rename(const std::string &NewName);

  // ================================================ further operations
  // The lazy release of the unlock thread; never waits for the mutex.
  void CheckUnlock(uint32_t Ticks);
  // End of a transaction. Commit writes the table's files first and then
  // erases the redo log (-3 when the files cannot be written: the log stays
  // and the transaction can still be rolled back). Rollback replays the log
  // backwards and writes the files; a rollback that fails keeps what is left
  // to undo (all of it when the files could not be written, the unwritten
  // undo then dropped): it may be tried again, or the next session does it.
  [[nodiscard]] TVlmResult CommitModifications();
  [[nodiscard]] TVlmResult UndoModifications();
  // The two halves of CommitModifications, for a commit across tables
  // (VlmTableCommit.h). PrepareCommit writes the table's files and, in a
  // single-file database, commits the container, so that the transaction's
  // changes are on disk (-3 when they cannot be written; the log stays).
  // FinishCommit erases the redo log (-3 when it cannot).
  [[nodiscard]] TVlmResult PrepareCommit();
  [[nodiscard]] TVlmResult FinishCommit();
  // Whether a transaction's redo log is open, its path and file system.
  bool HasRedoLog() const { return FRedoLog != nullptr; }
  std::string RedoLogPath() const;
  TLxFileSystem *RedoLogFileSystem() const;
  // Undoes the redo log a dead writer left: after open, and when the lock
  // file reports a dead session, at the next outermost Begin operation.
  // 0 or the first failure; the log is erased only once it is undone
  // completely (a table lock held by another session leaves it for the
  // next outermost Begin operation).
  [[nodiscard]] TVlmResult RecoverFromRedoLog();
  [[nodiscard]] TVlmResult SetNextRecordId(int32_t Value);
  [[nodiscard]] TVlmResult RecalcAutoInc();
  bool IsMemoDamaged() const { return Memo && Memo->Damaged(); }
  bool IsBlobDamaged() const { return Blob && Blob->Damaged(); }
  int64_t GetMemoStorageSize() const { return Memo ? Memo->FileSize() : 0; }
  int64_t GetBlobStorageSize() const { return Blob ? Blob->FileSize() : 0; }
  // The lock file's usage record; without a lock file one user, no locks.
  void GetUsage(TVlmTableUsage &TableUsage);
  // The data file, every index file, the memo and the blob file.
  void GetFileNames(std::vector<std::string> &FileList) const;
  // Registers an index object under IndexNo (0..50) for the table-index
  // layer; the table owns it. LastIndexNo grows to cover it.
  void SetIndexFile(int IndexNo, std::unique_ptr<TVlmIndexFile> IndexFile);

  // For diagnostics and tests.
  TVlmLockFile *LockFile() const { return FLockFile.get(); }
  TVlmTableLockType HeldTableLock() const { return FUnlockAction; }
  TVlmDataFile *DataFile() const { return FDataFile.get(); }
  TVlmMemoFile *MemoFile() const { return Memo.get(); }
  TVlmBlobFile *BlobFile() const { return Blob.get(); }
  bool RollingBack() const { return FRollingBack; }
  // How often an End operation gives way (once in OneIn calls; 0 never).
  void SetGiveWayRate(uint32_t OneIn);
  // Lock-file calls that took or changed a table lock (LockTable).
  int32_t LockTableCalls() const { return FLockTableCalls; }

protected:
  // Fields in declaration order.
  std::string FFileName;
  int16_t FLevel = kVlmNewestLevel;
  int32_t FCapacity = 0;
  int64_t FIndexBuildBatchBytes = kVlmBulkInsertBatchBytes;
  std::string FCollationName;
  TVlmTableCryptor FCryptor;
  std::vector<TVlmCandidateKeyDef> FKeyDefs;
  std::vector<TVlmCheckDef> FChecks;
  std::vector<TVlmForeignKeyDef> FForeignKeyDefs;
  TVlmSortDef FNativeSortDef;
  std::unique_ptr<TVlmDataFile> FDataFile;
  std::vector<std::unique_ptr<TVlmIndexFile>> FFullTextIndexes;
  std::unique_ptr<TVlmRedoLog> FRedoLog;
  bool FRollingBack = false;
  int32_t FFlushCounter = 0;
  std::unique_ptr<TVlmMemoFile> Memo;
  std::unique_ptr<TVlmBlobFile> Blob;
  // The index objects by number, their lost flags and the key buffers of
  // the change steps.
  TVlmTableIndexSet FIndexes;
  int32_t FEditLocks = 0;
  mutable TLxCriticalSection FLockingMutex;
  std::unique_ptr<TVlmLockFile> FLockFile;
  int32_t FReadLocks = 0;
  int32_t FUpgradeLocks = 0;
  int32_t FWriteLocks = 0;
  int32_t FExclusiveLocks = 0;
  std::atomic<TVlmTableLockType> FUnlockAction{tltNone};
  std::atomic<bool> FUnlockActive{false};
  std::atomic<uint32_t> FUnlockTime{0};
  int16_t FWriteError = 0;

private:
  friend class TVlmTableJournal;
  TVlmIndexFile *IndexAt(int IndexNo) const;
  TLxFileSystem *DataFileSystem() const;
  int32_t ClientHdl() const;
  TLxFileSystem *LockFileSystem() const;
  std::string ContainerBaseName() const;
  std::string LockBaseName() const;
  TVlmResult LogIn();
  void LogOut();
  TVlmResult OpenDataFile();
  TVlmResult OpenBlobFiles(bool Force);
  TVlmResult CheckFirstRecord();
  void CloseFiles();
  // Locking internals (inside FLockingMutex).
  void SettlePhysicalLock();
  bool TableChanged() const;
  void CheckChanges(bool Obtained);
  TVlmResult LockRefused(int16_t Code);
  bool RaiseHeldRead(TVlmTableLockType To);
  TVlmResult ObtainPhysicalLock(TVlmTableLockType To, bool Immediate);
  void RunPendingRecovery();
  // At open, alone in the lock file: the index count it publishes becomes
  // the one of the data file (a dead writer's count outlives its undo).
  void SettlePublishedIndexCount();
  void GiveWay(bool OnlyFlush);
  TVlmResult AfterRelease();
  TVlmResult AfterWriterRelease();
  void StartRedoLog();
  // Change internals (run under VlmGuard, the relation locks in lock
  // scopes): raise EVlmEngine (the signal after a failed call whose error is
  // recorded already).
  // Reads the stored record RecNo (raises 19 when there is none).
  void ReadStored(int32_t RecNo, uint8_t *Buffer);
  void CheckBeforeChange(const uint8_t *RecBuffer, int32_t RecNo);
  void WritePendingBlobs(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs);
  void ClearPendingReferences(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs);
  void FreePendingChains(uint8_t *RecBuffer, const TVlmBlobDataList *Blobs);
  void ReadBlobContents(const uint8_t *RecBuffer, TVlmBlobDataList &Contents);
  void FreeBlobChains(uint8_t *RecBuffer);
  // Chains a change stopped using (the old contents of a replaced or
  // deleted record) are freed only by the Flush that has written the data
  // file: a crash in between leaves blocks nobody uses, never a stored
  // record whose chain was freed or rewritten. Undo and emptying forget
  // them.
  void DeferFree(int FieldNo, int32_t Block);
  TVlmResult FreeDeferredChains();
  // Replaces the keys of Old by those of New under RecNo in every index;
  // a refusal puts back what was changed before it is raised.
  void ReplaceKeys(const uint8_t *Old, const uint8_t *New, int32_t RecNo);
  TVlmIndexFile *IndexForChange(int IndexNo);
  std::vector<uint8_t> &KeyScratch(int Which);
  void AddKeys(const uint8_t *RecBuffer, int32_t RecNo);
  void RemoveKeys(const uint8_t *RecBuffer, int32_t RecNo);
  void LogAction(TVlmTableActionKind Kind, int32_t RecNo, const uint8_t *RecBuffer,
                 const TVlmBlobDataList &Contents);
  // The values of the memo (false) or blob and wide memo columns (true) the
  // records point at.
  std::vector<TVlmChainRef> ChainRefs(bool BlobFile);
  TVlmBlockedBinaryFile *FileOfColumn(int FieldNo) const;
  // Index layer internals (VlmTableIndexes.cpp).
  TVlmResult ErzeugeIndexFile(int IndexNo, int32_t Capacity, const TVlmProgressFunction &ProgFun,
                              bool Repair);
  TVlmResult FillIndex(TVlmIndexFile &Index, const TVlmProgressFunction &ProgFun);
  // Reads every record once in record-number order, walking the data file
  // from its first record (B+ data files number records by id, with gaps
  // after deletions) and handing each to Body. A record that cannot be
  // read, or fewer records than the count, raises the engine error.
  void ForEachRecord(const std::function<void(int32_t RecNo, const uint8_t *Record)> &Body);
  TVlmResult RebuildAutomaticIndex(int IndexNo, bool Redefine);
  void RegisterNamedIndexes();
  void WriteIndNames();
  void DropIndex(int IndexNo);
  void MarkLost(int IndexNo, bool Lost);
  int FindOrRegister(const std::string &Name, const std::shared_ptr<TVlmSortDef> &Def);
  int FindIndexNoOpen(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse);
  void InitSystemIndexes();
  std::unique_ptr<TVlmIndexFile> MakeIndexObject(const std::string &IndexName, TVlmIndexKind Kind);
  std::shared_ptr<TVlmSortDef> AutomaticIndexDef(const std::string &Name);
  TVlmResult BlobFailure(TVlmResult Result) const;
  std::string RedoLogName() const;
  // Settles what the transaction records (VlmTransactionRecord.h) say
  // about this table's log: ResolveCommittedLog answers whether Log belongs
  // to a committed transaction (it is then erased and its entries
  // resolved); ForgetOldCommits marks the entries naming the log resolved
  // before a new log is made. Both under the table's write lock.
  bool ResolveCommittedLog(TVlmRedoLog &Log);
  void ForgetOldCommits(const std::string &LogPath);
  // The flush marker of an older build's redo log (see the header comment
  // and VlmTableJournal.h): restored by a recovery without a page journal,
  // deleted with the log.
  void RestoreDataFile(const std::string &LogPath);
  void DropFlushMarker(const std::string &LogPath);

  TVlmPageManager *FPageManager;
  uint32_t FGiveWayRate = 3000;
  std::unique_ptr<TVlmEncryption> FCipher;
  bool FRecovering = false;
  bool FClosingAnyway = false;
  std::atomic<bool> FRecoverPending{false};
  int32_t FLockTableCalls = 0;
  // The flush marker's state, the deferred frees and the undo of the redo
  // logs (a friend: it works on this table).
  TVlmTableJournal FJournal{*this};
  bool FLogPending = false; // an undo runs: its log is not erased yet
};

// The millisecond tick count the lock timing uses.
uint32_t VlmTickCount();
