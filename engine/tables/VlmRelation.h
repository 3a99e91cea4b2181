// VlmRelation: TVlmRelation, the abstract row source that stored tables,
// query results and virtual relations derive from.
//
// A relation owns its column definitions and one record buffer, numbers its
// rows, reads and writes field values inside record buffers through the
// data types, keeps the listeners (accessors) open on it and tells them of
// changes, and defines the locking protocol every reader and writer follows.
//
// Record numbers are signed 32-bit, from 1; 0 means no record. Walking past
// either end (GetFirstRecordNo on an empty relation, GetNextRecordNo after
// the last, GetPrevRecordNo before the first) answers -19 ("Record not
// found"). Relations with dense numbering (heap tables, result sets) move
// the last record into the number a deletion frees; listeners are then told
// both numbers (NotifyRecordDeleted).
//
// Results of type TVlmResult: >= 0 success, else the negated engine code
// after the error was recorded in Services. Operations marked "abstract"
// raise EAbstractError unless a descendant implements them.
//
// Field access: FieldNo counts columns from 1. A record buffer passed in
// must hold RecordSize bytes laid out by the column definitions.
//
// Descendants overriding a slot that shares its name with a record-based
// service (GetMemoLength, ReadMemoString, GetBlobLength, GetBlobType,
// ReadBlobData, ReadBlobDataWide, GetRecordId) should add
// "using TVlmRelation::Name;" so the other overload stays visible.
//
// Lifecycle: created closed (Active false, no record buffer); Open makes it
// active (DoOpen, then the standard name); Close calls DoClose and, when that
// succeeds, ClearDefinitions and frees the record buffer, leaving the object
// reusable. A descendant that is still active when destroyed closes itself
// in its own destructor.
//
// Thread-safety: a relation is used by one session (thread) at a time; the
// lock slots (BeginRead .. EndEdit) are its only synchronisation with other
// sessions and processes, and every read of rows happens between BeginRead
// and EndRead, every change between BeginWrite and EndWrite.
//
// Implementation: VlmRelation.cpp (slots, lifecycle, columns, field access,
// values, text forms, memo and blob by record, record ids, notifications),
// VlmRelationKeys.cpp (keys and indexes); VlmRelationInternal.h holds the
// few helpers both use.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/VlmGuard.h"
#include "engine/foundation/VlmServices.h"
#include "engine/tables/VlmDefinitions.h"
#include "engine/tables/VlmIndexFile.h"
#include "engine/tables/VlmRelationListener.h"

class TLxCryptor;
class TLxFileSystem;
class TVlmBitArray;
class TVlmBookmarkList;
class TVlmSorter;

// The platform's error for an abstract operation a descendant does not
// implement.
class EAbstractError : public Exception {
public:
  EAbstractError() : Exception("Abstract Error") {}
};

// Access right bits of Rights.
enum TVlmAccessRight : uint8_t { tarAppend, tarEdit, tarDelete, tarIndex };
constexpr uint16_t VlmRightBit(TVlmAccessRight Right) { return static_cast<uint16_t>(1u << Right); }

// Purposes of calculated columns; a set is a byte of bits 1 << purpose.
enum TVlmCalculationPurpose : uint8_t { clpInitialization, clpAppending, clpUpdating };
using TVlmCalculationPurposes = uint8_t;
constexpr TVlmCalculationPurposes VlmPurposeBit(TVlmCalculationPurpose P) {
  return static_cast<TVlmCalculationPurposes>(1u << P);
}

// A set of a session's relation indexes 0..255.
using TVlmRltnIdxSet = std::bitset<256>;

// Index numbers: -1 none, else 0..50.
constexpr int kVlmNoIndex = -1;

// Index items (index infos) are passed as byte images: the 32-bit record
// number they belong to, then the key bytes (TVlmLongIndexInfo names the
// parts); at most kVlmMaxIndexItemSize bytes.

// Progress of a long operation: (done, total); answering 1 asks to stop.
using TVlmProgressFunction = std::function<int(int64_t Done, int64_t Total)>;

// The state of building an index from all records: records are read in
// record-number order and their keys collected in batches of at most
// kVlmBulkInsertBatchBytes key bytes; each full batch is sorted and spilled
// as a run, the runs are merged and inserted (VlmIndexBuild).
struct TBulkInsertInfo {
  TVlmSorter *Sorter = nullptr;
  int IndexNo = kVlmNoIndex;
  int32_t RecNo = 0;
};
constexpr int64_t kVlmBulkInsertBatchBytes = 41943040;

class TVlmRelation;

// Integrity events (bound by the session catalog). Each answers 0 or a
// negated engine code that stops the change.
using TVlmCheckReferentialIntegrityEvent = std::function<TVlmResult(
    TVlmRelation &Sender, const TVlmForeignKeyDef &ForeignKey, const uint8_t *RecBuffer)>;
// OrigRecBuffer is null for an insert, RecBuffer is the old row for a
// delete. Each change asks twice: before it is written (Executing false:
// the rules may refuse it) and after (Executing true: the cascading
// actions run).
using TVlmIntegrityRulesEvent =
    std::function<TVlmResult(TVlmRelation &Sender, int32_t RecNo, const uint8_t *RecBuffer,
                             const uint8_t *OrigRecBuffer, bool Executing)>;
// A record-change handler of a stored table: (table, record number).
using TVlmRecordChangeHandler = std::function<void(TVlmRelation &Sender, int32_t RecNo)>;

// The standard name of a table file name: without directory and without the
// extension ".dat" or ".vlmt" (any case); other extensions are kept.
std::string VlmStdTableName(std::string_view FileName);

class TVlmRelation {
public:
  // Services: the owning session's services (borrowed; must outlive the
  // relation).
  explicit TVlmRelation(TVlmServices &AServices);
  virtual ~TVlmRelation();
  TVlmRelation(const TVlmRelation &) = delete;
  TVlmRelation &operator=(const TVlmRelation &) = delete;

  // ================================================ slots, in slot order
  // 0: forget all column definitions and the memo, blob and record-id
  // facts.
  virtual void ClearDefinitions();
  // 1: the directory of the relation's files; "" here.
  virtual std::string GetDirectory() const;
  // 2: the cipher of the relation's files (not owned); none here.
  virtual TLxCryptor *GetEncryption() const;
  // 3..11 (abstract)
  virtual bool Active() const;
  virtual bool ReadOnly() const;
  virtual bool Exclusive() const;
  virtual std::string FullName() const;
  virtual std::string Name() const;
  virtual int16_t Level() const;
  virtual int32_t RecordSize() const;
  virtual int32_t RecordCount() const;
  virtual int32_t ConstraintCount() const;
  // 12 (abstract): check definition Index (from 0).
  virtual const TVlmCheckDef &GetConstraint(int32_t Index) const;
  // 13, 14 (abstract): foreign-key definitions.
  virtual int32_t IntegrityRuleCount() const;
  virtual const TVlmForeignKeyDef &GetIntegrityRule(int32_t Index) const;
  // 15: after index IndexNo was removed; nothing here.
  virtual void DefinitionsChanged(int IndexNo);
  // 16 (abstract): open the files or build the row source; allocate the
  // record buffer (AllocRecBuffer).
  [[nodiscard]] virtual TVlmResult DoOpen(bool Force);
  // 17: CalculationPurposes, RecordIdFieldNo, HasMemo (a Memo column),
  // HasBlob (a Blob or WideMemo column) from the column definitions.
  virtual void AnalyzeColumns();
  // 18: release files and locks; 0 here.
  [[nodiscard]] virtual TVlmResult DoClose();
  // 19 (abstract)
  virtual void InitIndex();
  // 20..22: lowest and highest index number and their count (0,
  // FLastIndexNo and the difference + 1 here).
  virtual int FirstIndexNo() const;
  virtual int LastIndexNo() const;
  virtual int IndexCount() const;
  // 23 (abstract): the index object of IndexNo (not owned), null when the
  // index does not exist or cannot be opened.
  virtual TVlmIndexFile *GetIndexFile(int IndexNo);
  // 24..27 (abstract): take a shared, upgradeable, write or exclusive lock;
  // with Wait false fail at once instead of waiting.
  [[nodiscard]] virtual TVlmResult BeginRead(bool Wait);
  [[nodiscard]] virtual TVlmResult BeginUpgrade(bool Wait);
  [[nodiscard]] virtual TVlmResult BeginWrite(bool Wait);
  [[nodiscard]] virtual TVlmResult BeginExclusive();
  // 28 (abstract): create an index; its number or a negated code.
  [[nodiscard]] virtual TVlmResult NewIndex(const std::string &IndexName,
                                            std::shared_ptr<TVlmSortDef> IndexDef, int32_t Capacity,
                                            const TVlmProgressFunction &ProgFun);
  // 29 (abstract)
  [[nodiscard]] virtual TVlmResult RemoveInd(int IndexNo);
  // 30: the file name of an index: directory + Name + "!" + index name +
  // ".vlmi" at level 6, ".ind" at levels 4 and 5; below level 4 directory +
  // index name, with ".$$i" added when the name has no extension and the
  // table name starts with "~", else ".ind". A given ".ind" or ".vlmi"
  // extension (any case) is dropped first.
  virtual std::string CalcIndexFileName(const std::string &IndexName) const;
  // 31: an index was added; nothing here.
  virtual void IndexAdded();
  // 32: the file system holding indexes of Kind: the services' file system
  // for GetDirectory() here. Not owned.
  virtual TLxFileSystem *GetIndexFileSystem(TVlmIndexKind Kind) const;
  // 33..38 (abstract): memo and blob values by their 4-byte reference.
  // ReadMemoString gives at most MaxLen characters (GetValue asks for the
  // largest 32-bit value: all of them).
  virtual int32_t GetBlobLength(int FieldNo, int32_t BlockIdx);
  virtual int32_t GetMemoLength(int FieldNo, int32_t BlockIdx);
  [[nodiscard]] virtual TVlmResult ReadMemoString(int FieldNo, int32_t BlockIdx, int32_t MaxLen,
                                                  bool SupressCrLf, std::string &MemoStr);
  virtual int16_t GetBlobType(int FieldNo, int32_t BlockIdx);
  [[nodiscard]] virtual TVlmResult ReadBlobData(int FieldNo, int32_t BlockIdx, std::string &BlobData);
  [[nodiscard]] virtual TVlmResult ReadBlobDataWide(int FieldNo, int32_t BlockIdx, std::u16string &BlobData);
  // 39 (abstract): the order GetNextRecordNo walks; null for record-number
  // order.
  virtual const TVlmSortDef *GetNativeSortDef() const;
  // 40: the standard name of TableName equals StdName under SameName.
  virtual bool IsSameTableName(const std::string &TableName) const;
  // 41, 42 (abstract)
  [[nodiscard]] virtual TVlmResult Check(TVlmRelation *ReportRelation, const TVlmProgressFunction &ProgFun);
  virtual bool CanRealDelete() const;
  // 43: open for restructuring (not supported: 187).
  [[nodiscard]] virtual TVlmResult OpenForTranslate();
  // 44: compile the check constraints through the services' condition
  // factory into CheckConditions(); engine errors leave that entry empty.
  [[nodiscard]] virtual TVlmResult Setup(bool Force);
  // 45: DoClose; on success ClearDefinitions and free the record buffer.
  virtual TVlmResult Close();
  // 46 (not supported: 187)
  [[nodiscard]] virtual TVlmResult CloseForTranslate();
  // 47..49 (abstract): delete all rows (the former count), write back,
  // undo.
  [[nodiscard]] virtual TVlmResult ClearDat();
  [[nodiscard]] virtual TVlmResult Flush(int64_t NewFileSize);
  [[nodiscard]] virtual TVlmResult Undo();
  // 50..52 (abstract)
  virtual std::string GetBlobBaseDir(int FieldNo) const;
  [[nodiscard]] virtual TVlmResult GetBaseField(int AFieldNo, std::string &TableName,
                                                std::string &ColumnName);
  virtual int32_t GetCapacity() const;
  // 53: the column whose name equals S (exact when CaseSensitive, else
  // SameName); 0 when none.
  virtual int FindColumn(std::string_view S, bool CaseSensitive) const;
  // 54: the file name of the relation table of Relation column
  // RelFieldName. Stored tables (and relations over one) answer; here, for
  // relations that keep no files, EVlmEngine 187 is raised.
  virtual std::string CalcRelTableFileName(const std::string &RelFieldName) const;
  // 55: the stored name of a column; the column's name here.
  virtual std::string GetPhysicalColumnName(int AFieldNo) const;
  // 56: a scratch index info of kVlmMaxIndexItemSize bytes per (AccessId,
  // WorkInfoIndex), zeroed when first asked for; owned by the relation and
  // valid until ClearDefinitions.
  virtual uint8_t *GetIndexWorkInfo(int AccessId, int WorkInfoIndex);
  // 57 (abstract)
  [[nodiscard]] virtual TVlmResult MoveIndex(int IndexNoFrom, int IndexNoTo);
  // 58..62: index items through the index files, under the read lock
  // (FindFirst, FindNext, FindPrev, FindLast: 0 found, 1 none, -1 the given
  // item is not in the index, -95 when the index does not open, the index
  // file's failure); FindSortInfo is not supported (187).
  [[nodiscard]] virtual TVlmResult FindFirstIndexInfo(int IndexNo, uint8_t *Value);
  [[nodiscard]] virtual TVlmResult FindSortInfo(int AccessId, const uint8_t *SearchInfo, uint8_t *FoundInfo);
  [[nodiscard]] virtual TVlmResult FindNextIndexInfo(int IndexNo, uint8_t *Value);
  [[nodiscard]] virtual TVlmResult FindLastIndexInfo(int IndexNo, uint8_t *Value);
  [[nodiscard]] virtual TVlmResult FindPrevIndexInfo(int IndexNo, uint8_t *Value);
  // 63: the key of a record in the native order; here (record-number order)
  // the item is the record number alone. 0.
  [[nodiscard]] virtual TVlmResult GetNativeSortInfo(int32_t RecordNo, uint8_t *SortInfo);
  // 64..67 (abstract): record numbering; -19 past either end.
  [[nodiscard]] virtual int32_t GetFirstRecordNo();
  [[nodiscard]] virtual int32_t GetNextRecordNo(int32_t RecNo);
  [[nodiscard]] virtual int32_t GetPrevRecordNo(int32_t RecNo);
  [[nodiscard]] virtual int32_t GetLastRecordNo();
  // Whether a row has the number RecNo. Here 1..RecordCount (dense
  // numbering); relations that number rows by id (gaps after deletions,
  // numbers above the count) answer from their storage. Records no error.
  [[nodiscard]] virtual bool HasRecordNo(int32_t RecNo);
  // 68..70 (abstract): record ids.
  [[nodiscard]] virtual TVlmResult SetAutoNum(uint8_t *RecBuffer);
  [[nodiscard]] virtual TVlmResult AdjustRecordId(uint8_t *RecBuffer);
  [[nodiscard]] virtual TVlmResult CancelAutoNum(int32_t RecordId);
  // 71 (abstract): copy row RecNo into RecBuffer, taking and releasing a
  // read lock itself.
  [[nodiscard]] virtual TVlmResult ReadRecord(int32_t RecNo, uint8_t *RecBuffer);
  // 72 (abstract): an empty row, with default values when Preset.
  [[nodiscard]] virtual TVlmResult InitRecord(uint8_t *RecBuffer, bool Preset);
  // 73 (abstract): the new record number. Blobs: pending memo and blob
  // contents of the caller (may be null).
  [[nodiscard]] virtual int32_t AppendRecord(uint8_t *RecBuffer, void *Blobs);
  // 74, 75 (abstract)
  [[nodiscard]] virtual TVlmResult ReplaceRecord(uint8_t *RecBuffer, const uint8_t *OrigRecBuffer,
                                                 void *Blobs, int32_t RecNo);
  [[nodiscard]] virtual TVlmResult DeleteRecord(uint8_t *RecBuffer, int32_t RecNo);
  // 76 (abstract): evaluate the calculated columns for Purposes.
  [[nodiscard]] virtual TVlmResult BerechneFormeln(uint8_t *ARecordPtr, TVlmCalculationPurposes Purposes);
  // 77 (abstract)
  [[nodiscard]] virtual int32_t ReadNextRecordId();
  // 78..80 (abstract): store a memo or blob value and put its reference
  // into the record.
  [[nodiscard]] virtual TVlmResult WriteMemoString(uint8_t *ARecordPtr, int FieldNo,
                                                   const std::string &MemoStr);
  [[nodiscard]] virtual TVlmResult WriteBlobData(uint8_t *ARecordPtr, int FieldNo,
                                                 const std::string &BlobData);
  [[nodiscard]] virtual TVlmResult WriteBlobDataWide(uint8_t *ARecordPtr, int FieldNo,
                                                     const std::u16string &BlobData);
  // 81 (abstract): display text of a linked record.
  [[nodiscard]] virtual TVlmResult DoGetLinkString(int32_t RecordId, std::string &Str);
  // 82: an index serving IndexDef (Reverse: read it backwards), or -1
  // (none; also when the native order serves, with tifoIncludeSpecial).
  // Here: the native order, then the indexes in slot order, equal
  // (tifoExact) or covering, reversed reading unless tifoNoReverse; stored
  // tables add creation (tifoCreate).
  [[nodiscard]] virtual int FindIndex(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse);
  // 83..86 (abstract): full-text indexes.
  [[nodiscard]] virtual int FindFtIndexNo(const std::vector<int> &ColumnNos);
  virtual std::string GetRealIndexName(const std::string &IndexName);
  [[nodiscard]] virtual int GetFullTextIndexNo(const std::string &IndexName);
  [[nodiscard]] virtual TVlmResult SearchFullText(const std::vector<int> &Columns,
                                                  const std::string &SearchExpression,
                                                  TVlmBitArray &FulltextResult, int Mode,
                                                  const TVlmProgressFunction &ProgressFun);
  // 87..89 (abstract)
  virtual int32_t NetUsers();
  virtual int32_t CountReadLocks();
  virtual int32_t CountWriteLocks();
  // 90 (abstract): take over changes made elsewhere.
  [[nodiscard]] virtual TVlmResult CheckUpdate();
  // 91..94 (abstract): release what the Begin slots took.
  virtual TVlmResult EndRead();
  virtual TVlmResult EndUpgrade();
  virtual TVlmResult EndWrite();
  virtual TVlmResult EndExclusive();
  // 95 (abstract): lock a record for editing; descendants start with
  // CheckOtherEditors.
  [[nodiscard]] virtual TVlmResult CheckEdit(int32_t RecordNo, const IRelationListener *ExcludedAccessor);
  // 96, 97 (abstract)
  [[nodiscard]] virtual TVlmResult SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo);
  virtual TVlmResult EndEdit(int32_t RecordNo);
  // 98 (abstract)
  [[nodiscard]] virtual TVlmResult UpdateTable(int32_t TableChangeCount, int32_t RecordCount,
                                               int32_t IndexCount);

  // Not a slot: the kind of index IndexNo, for CanDeleteIndex; tikUnknown
  // here, stored tables answer from their index registry.
  virtual TVlmIndexKind GetIndexKind(int IndexNo) const;

  // ================================================ lifecycle
  // DoOpen; on failure Close and the error; on success StdName from
  // FullName, and every Link column's linked table name replaced by its
  // standard name.
  [[nodiscard]] TVlmResult Open(bool Force);
  void SetRltnIdx(int16_t Value) { FRltnIdx = Value; }
  int16_t RltnIdx() const { return FRltnIdx; }
  // The relation handle through the services' callback (-1 when unset).
  int GetRltnHdl() const;
  void SetRights(uint16_t Value) { FRights = Value; }
  uint16_t Rights() const { return FRights; }
  bool HasRight(TVlmAccessRight Right) const { return (FRights & VlmRightBit(Right)) != 0; }
  TVlmServices &Services() const { return *FServices; }
  const std::string &StdName() const { return FStdName; }
  uint8_t *RecBuffer() { return FRecBuffer.empty() ? nullptr : FRecBuffer.data(); }

  // ================================================ properties
  bool HasMemo() const { return FHasMemo; }
  bool HasBlob() const { return FHasBlob; }
  bool HasRecordId() const { return FRecordIdFieldNo > 0; }
  int16_t RecordIdFieldNo() const { return FRecordIdFieldNo; }
  TVlmCalculationPurposes CalculationPurposes() const { return FCalculationPurposes; }
  bool HasAuto() const { return HasRecordId(); }
  bool UseEditLocks() const { return FUseEditLocks; }
  void SetUseEditLocks(bool Value) { FUseEditLocks = Value; }
  int InrIndexNo() const { return FInrIndexNo; }
  int IdIndexNo() const { return FIdIndexNo; }
  int PrimIndexNo() const { return FPrimIndexNo; }
  const TVlmRltnIdxSet &BaseRelations() const { return FBaseRelations; }
  const TVlmSortDef *NativeSortDef() const { return GetNativeSortDef(); }
  // The index expression of the identification index, "" without one.
  std::string IdIndexExpression();
  // Whether the identification index exists and is unique.
  bool IdUnique();
  bool Updating() const { return FUpdating; }
  // A temporary relation keeps no redo log; the catalog deletes a
  // temporary table with its files when it closes.
  bool IsTemporary() const { return Temporary; }
  void SetTemporary(bool Value) { Temporary = Value; }

  // Events.
  TVlmCheckReferentialIntegrityEvent OnCheckReferentialIntegrity;
  TVlmIntegrityRulesEvent OnExecuteInsertIntegrityRules;
  TVlmIntegrityRulesEvent OnExecuteUpdateIntegrityRules;
  TVlmIntegrityRulesEvent OnExecuteDeleteIntegrityRules;

  // Record-change handlers of stored tables; Add answers a token for
  // Remove.
  int AddListener(TVlmRecordChangeHandler Handler);
  void RemoveListener(int Token);

  // ================================================ columns
  int ColumnCount() const { return FColumnDefs.GetCount(); }
  // Column ColumnNo (1..ColumnCount); raises EVlmEngine 14 outside.
  const TVlmColumnDef &GetColumnDef(int ColumnNo) const;
  const TVlmColumnDefs &ColumnDefs() const { return FColumnDefs; }
  int16_t GetDataType(int FieldNo) const { return GetColumnDef(FieldNo).ColumnType(); }
  const std::string &GetFieldName(int FieldNo) const { return GetColumnDef(FieldNo).Name; }
  uint16_t GetFieldPos(int FieldNo) const { return GetColumnDef(FieldNo).Position; }
  uint16_t GetFieldSize(int FieldNo) const { return GetColumnDef(FieldNo).Size; }
  bool GetHasNullByte(int FieldNo) const { return IsOptionSet(FieldNo, kVlmColNullByte); }
  bool IsOptionSet(int FieldNo, uint32_t Option) const {
    return (GetColumnDef(FieldNo).Options & Option) != 0;
  }
  bool GetCalculated(int FieldNo) const { return GetColumnDef(FieldNo).FCalculation != nullptr; }
  // The item name of Value in an Enum column ("" when none).
  std::string GetEnumString(int FieldNo, int32_t Value) const;
  // The value of item Str (SameName) in an Enum column; -1 when none.
  int32_t GetEnumValue(int FieldNo, std::string_view Str) const;
  // The linked table of a Link or Relation column; "" for other columns.
  std::string GetLinkedTableName(int FieldNo) const;
  // The Link or Relation column FieldNo for the catalog to record what it
  // resolved (linked relation, link index); null for other columns.
  TVlmAdlColumnDef *AdlColumnDef(int FieldNo);
  // Link facts the catalog resolves (CheckFiles): the relation has Link or
  // Relation columns; the relations its Link columns name.
  bool GetHasLinkField() const { return HasLinkField; }
  bool GetIsRelFile() const { return IsRelFile; }
  const TVlmRltnIdxSet &GetDirectLinkSet() const { return DirectLinkSet; }
  void SetLinkFacts(bool AHasLinkField, const TVlmRltnIdxSet &ADirectLinkSet) {
    HasLinkField = AHasLinkField;
    DirectLinkSet = ADirectLinkSet;
  }
  // Recomputes every column position.
  void ColumnDefChanged() { FColumnDefs.ColumnDefChanged(); }
  // Memo, Blob and Relation columns cannot be indexed.
  static bool CanIndexColumnType(int16_t ColumnType);

  // ================================================ typed field access
  // Getters: true when the field holds a value (Value untouched for null).
  // Setters: Undefined writes null (EVlmEngine 47 for a column that cannot
  // be null). Type mismatches raise the data type's errors.
  bool GetAnsiString(const uint8_t *Buffer, int FieldNo, std::string &Value) const;
  void SetAnsiString(uint8_t *Buffer, int FieldNo, std::string_view Value, bool Undefined = false) const;
  bool GetWideString(const uint8_t *Buffer, int FieldNo, std::u16string &Value) const;
  void SetWideString(uint8_t *Buffer, int FieldNo, std::u16string_view Value, bool Undefined = false) const;
  bool GetBoolean(const uint8_t *Buffer, int FieldNo, bool &Value) const;
  void SetBoolean(uint8_t *Buffer, int FieldNo, bool Value, bool Undefined = false) const;
  bool GetUInt8(const uint8_t *Buffer, int FieldNo, uint8_t &Value) const;
  void SetUInt8(uint8_t *Buffer, int FieldNo, uint8_t Value, bool Undefined = false) const;
  bool GetInt16(const uint8_t *Buffer, int FieldNo, int16_t &Value) const;
  void SetInt16(uint8_t *Buffer, int FieldNo, int16_t Value, bool Undefined = false) const;
  bool GetInt32(const uint8_t *Buffer, int FieldNo, int32_t &Value) const;
  void SetInt32(uint8_t *Buffer, int FieldNo, int32_t Value, bool Undefined = false) const;
  bool GetInt64(const uint8_t *Buffer, int FieldNo, int64_t &Value) const;
  void SetInt64(uint8_t *Buffer, int FieldNo, int64_t Value, bool Undefined = false) const;
  bool GetDouble(const uint8_t *Buffer, int FieldNo, double &Value) const;
  void SetDouble(uint8_t *Buffer, int FieldNo, double Value, bool Undefined = false) const;
  // Time of day in 100-ns units.
  bool GetTicks(const uint8_t *Buffer, int FieldNo, int64_t &Value) const;
  void SetTicks(uint8_t *Buffer, int FieldNo, int64_t Value, bool Undefined = false) const;
  bool GetTimeStamp(const uint8_t *Buffer, int FieldNo, TVlmTimeStamp &Value) const;
  void SetTimeStamp(uint8_t *Buffer, int FieldNo, TVlmTimeStamp Value, bool Undefined = false) const;
  bool GetLink(const uint8_t *Buffer, int FieldNo, int32_t &Value) const;
  void SetLink(uint8_t *Buffer, int FieldNo, int32_t Value, bool Undefined = false) const;
  bool GetGuid(const uint8_t *Buffer, int FieldNo, TVlmGuid &Value) const;
  void SetGuid(uint8_t *Buffer, int FieldNo, const TVlmGuid &Value, bool Undefined = false) const;
  // The 4-byte memo or blob reference of a Memo, WideMemo or Blob column
  // (0 = none; raises EVlmEngine 44 for other columns).
  bool GetBlockIdx(const uint8_t *Buffer, int FieldNo, int32_t &Value) const;
  void SetBlockIdx(uint8_t *Buffer, int FieldNo, int32_t Value, bool Undefined = false) const;
  bool GetRecordId(const uint8_t *Buffer, int FieldNo, int32_t &Value) const;
  void SetRecordId(uint8_t *Buffer, int FieldNo, int32_t Value, bool Undefined = false) const;

  // ================================================ values
  // Value := the field as a value of DataType (the column's type when
  // null), converted when the types differ. Memo, WideMemo and Blob columns
  // are read through their reference. 0, or a negated recorded code.
  [[nodiscard]] TVlmResult GetValue(const uint8_t *Buffer, int FieldNo, TVlmDataValue &Value,
                                    const TVlmDataType *DataType = nullptr);
  // Writes Value (of DataType; null: the column's type) into the field,
  // converted to the column's type; Memo, WideMemo and Blob values are
  // stored through the write slots. 0, or a negated recorded code.
  [[nodiscard]] TVlmResult SetValue(uint8_t *Buffer, int FieldNo, const TVlmDataValue &Value,
                                    const TVlmDataType *DataType = nullptr);
  // SetValue into the relation's own record buffer.
  [[nodiscard]] TVlmResult PutValue(int FieldNo, const TVlmDataValue &Value,
                                    const TVlmDataType *DataType = nullptr);

  // ================================================ text forms
  // 8-bit text of a field (the column's code page for text columns, 1252
  // otherwise): 1 when not empty, 0 when empty, negated code on failure.
  [[nodiscard]] TVlmResult GetAsStringA(const uint8_t *Buffer, int FieldNo, std::string &S);
  // The column type's text form: 0 for null, 1 otherwise, negated code on
  // failure. Memo, WideMemo, Blob and Relation columns give the markers of
  // the 8-bit form ("Memo", "Blob" or empty), never their contents.
  [[nodiscard]] TVlmResult GetAsStringW(const uint8_t *Buffer, int FieldNo, std::u16string &S);
  // Parse a text form into the field ("" writes null). Memo, WideMemo and
  // Blob columns store the text as their value. 0 or a negated code.
  [[nodiscard]] TVlmResult SetAsStringA(uint8_t *Buffer, int FieldNo, std::string_view S);
  [[nodiscard]] TVlmResult SetAsStringW(uint8_t *Buffer, int FieldNo, std::u16string_view S);

  // ================================================ memo and blob by record
  // The field's reference handed to the slots; reference 0 gives length 0,
  // type 0 and empty contents without asking the slots.
  int32_t GetMemoLength(const uint8_t *ARecordPtr, int FieldNo);
  [[nodiscard]] TVlmResult ReadMemoString(const uint8_t *ARecordPtr, int FieldNo, std::string &MemoStr,
                                          int32_t MaxLen, bool SupressCrLf);
  int32_t GetBlobLength(const uint8_t *ARecordPtr, int FieldNo);
  int16_t GetBlobType(const uint8_t *ARecordPtr, int FieldNo);
  [[nodiscard]] TVlmResult ReadBlobData(const uint8_t *ARecordPtr, int FieldNo, std::string &BlobData);
  [[nodiscard]] TVlmResult ReadBlobDataWide(const uint8_t *ARecordPtr, int FieldNo, std::u16string &BlobData);

  // ================================================ record ids
  // The RecordId column's value: 0; without such a column RecordId becomes
  // the smallest 32-bit value and the result is -1 (nothing recorded).
  TVlmResult GetRecordId(const uint8_t *Buffer, int32_t &RecordId) const;
  // The record number of RecordId through the record-id index; 0 when not
  // found, when RecordId < 1 or without that index.
  [[nodiscard]] int32_t FindRecordId(int32_t RecordId);
  // Read lock, read row RecordNo, release: its record id, or a negated code
  // (-64 without a RecordId column).
  [[nodiscard]] int32_t ReadRecordId(int32_t RecordNo);

  // ================================================ keys and indexes
  // The record-id index item: RecordNo, then RecordId as the key.
  static void CalcRecordIdIndexInfo(int32_t RecordId, int32_t RecordNo, uint8_t *IndexInfo);
  // Whether index IndexNo may be removed: -34 for an automatic index, or
  // without the index right for an index that is not temporary; -116 when
  // an accessor refuses (asked while active); else 0.
  [[nodiscard]] TVlmResult CanDeleteIndex(int IndexNo);
  // Raises the unwind signal 9999 when index IndexNo cannot be had.
  void CheckIndexOpen(int IndexNo);
  // The key rules (VlmIndexKeys): key images, their order, partial keys,
  // text and key conversions. Index items are byte images of at most
  // kVlmMaxIndexItemSize bytes: the record number, then the levels.
  //
  // Writes RecordNo and the key of RecBuffer under IndexDef into IndexInfo
  // (which holds at least IndexDef.FSize bytes); answers the item's used
  // size (FSize for fixed-size definitions). A level of type 25 holds the
  // record number of the record id in the related relation (0 when not
  // found); a calculated definition's level the calculation's value over the
  // record as a field image of its result type. Raises EVlmEngine 98 for a
  // level naming no column, 11 for a definition larger than an item, and
  // the errors of computing a calculated key.
  int32_t CalcIndexInfo(const uint8_t *RecBuffer, const TVlmSortDef &IndexDef, uint8_t *IndexInfo,
                        int32_t RecordNo);
  // The used size of an item of IndexDef (4 + the levels' used sizes).
  int32_t IndexInfoSize(const uint8_t *IndexInfo, const TVlmSortDef &IndexDef) const;
  // One level (LevelIndex from 0) of two items; X and Y point at the
  // level's bytes. Negative, 0 or positive, without the level's direction.
  int CompareFields(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &IndexDef, int LevelIndex,
                    TStrCmpOptions Options) const;
  // The item order: level by level (descending levels negated), then the
  // record number; Unique := false when the keys agree. Options are added to
  // every level's collation options.
  bool IndexLess(const uint8_t *X, const uint8_t *Y, bool &Unique, TStrCmpOptions Options,
                 const TVlmSortDef &IndexDef) const;
  // IndexLess as the index trees take it: Param is the index's
  // TVlmSortDef (the compare parameter the index file hands its tree), the
  // trees' Options are passed on. The function refers to this relation and
  // must not be called after the relation is freed or closed.
  TVlmIsLessFunc IndexCompareFunction() const;
  // Writes the key's levels into the relation's record buffer, sets the
  // columns of the levels after the first FieldCount to their minimum (High
  // equal to the level's descending flag) or maximum, and computes the key
  // again keeping the record number. 0; -95 when the index does not open.
  [[nodiscard]] TVlmResult CompleteIndexInfo(uint8_t *IndexInfo, int IndexNo, bool High, int FieldCount);
  // A key from text: Str split at Separator, each part the text form of its
  // level's column; levels without a part get the maximum (ascending level
  // of an upper bound, record number 2147483647; descending level of a
  // lower bound, record number 1) or the minimum. The item gets RecordNo.
  // 0; -28 when the index does not open; the conversion's error.
  [[nodiscard]] TVlmResult StringToIndex(int IndexNo, const std::string &Str, uint8_t *IndexInfo,
                                         char Separator, int32_t RecordNo);
  // The display text (UTF-8) of a record's key: each level's text form
  // without trailing blanks (String levels cut to the level size minus 1,
  // minus 1 more when nullable), joined by ", ". 0 or a negated code.
  [[nodiscard]] TVlmResult IndString(const uint8_t *RecBuffer, int IndexNo, std::string &Text);
  // The number of the index named IndexName ("sys_Primary", "sys_Id",
  // "sys_Inr" from level 4 on; below level 4 ".ind" is added to a name
  // without extension); -36 when none.
  [[nodiscard]] int GetIndexNo(const std::string &IndexName);
  // The record whose key equals RecBuffer's in every level: its number, 0
  // when none, a negated code on failure.
  [[nodiscard]] int32_t LocateRecord(const uint8_t *RecBuffer, int IndexNo);
  // Sorts the live entries of Bookmarks by the sort text
  // IndexExpression (record numbers breaking ties); holes are removed. 0,
  // the sort text's error or a read error (the list is then unchanged).
  [[nodiscard]] TVlmResult SortBookmarks(const std::string &IndexExpression, TVlmBookmarkList &Bookmarks);
  // Inserts RecNo into Bookmarks (ordered by index IndexNo; holes are
  // removed first) at the place of its key. 0 or a negated code.
  [[nodiscard]] TVlmResult InsertRecordIntoBookmarks(int32_t RecNo, TVlmBookmarkList &Bookmarks, int IndexNo);
  // The number of leading levels two items agree on (column collations
  // only, directions ignored); LevelCount when all agree.
  int FindSortKeyDiff(const uint8_t *Value1, const uint8_t *Value2, const TVlmSortDef &SortDef) const;
  bool IsSameIndexKey(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &SortDef) const;
  bool IsSameIndexInfo(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &SortDef) const;
  // 1 when Test lies outside [Lower, Upper] (a null bound is not tested, an
  // index that does not open counts as inside), else 0.
  int TestFilterRange(int IndexNo, const uint8_t *Lower, TStrCmpOptions Options, const uint8_t *Test,
                      const uint8_t *Upper);
  // A range bound from its text: AccessType 2 (index) through
  // StringToIndex with record number 1 (Lower) or 2147483647; AccessType 0
  // (record numbers): the text is a record number, -46 (not recorded) when
  // it is none. FieldCount is not used.
  [[nodiscard]] TVlmResult CalcRangeInfo(uint8_t AccessType, int IndexNo, bool Lower, int FieldCount,
                                         uint8_t *IndexInfo, const std::string &Text);
  // Column FieldNo's value out of an index item; false when the index does
  // not hold it (not a level, a calculated index, below level 4 a column
  // with a null byte, an index that does not open).
  bool GetValueFromIndex(int IndexNo, const uint8_t *IndexInfo, int FieldNo, TVlmDataValue &Value);
  // The record id found through the identification index for the
  // comma-separated key text (MatchKind 2 equal, 1 only a larger key, 0
  // none), or 0, or a negated code (-64 without an identification index, -19
  // for an unusable text).
  [[nodiscard]] int32_t FindIdInfo(const std::string &IdInfo, int &MatchKind);
  // Whether IndexDef fits the table: 0, or the recorded -98 (level or
  // column not fitting, calculated result changed, levels and item size
  // disagreeing), -117 (variable size below level 6) or -11 (item too
  // large).
  [[nodiscard]] TVlmResult CheckIndexDefinition(const TVlmSortDef &IndexDef);
  // A sort text into IndexDef (named by the text). 0, or the
  // recorded -98 (empty item, unknown column, "(" without ")") or -61 (too
  // many levels).
  [[nodiscard]] TVlmResult CalcIndexDefinition(const std::string &IndexSpec, bool Unique,
                                               TVlmSortDef &IndexDef);
  // The compiled form of Calculation for this relation's records, prepared
  // when first asked for here (a definition copied from elsewhere is
  // prepared again); its result type becomes the calculation's when that
  // has none. Raises EVlmEngine 187 for the procedural language or without
  // an SQL layer in the services, and the errors of compiling (25, 50...).
  IVlmRecordCalculation &PreparedCalculation(TVlmCalculation &Calculation);
  // The index expression text of IndexDef (forms: VlmCalcSpecification).
  std::string CalcIndexSpecification(const TVlmSortDef &IndexDef, bool Readable, bool Reverse, int WithSize,
                                     bool FieldNumbers) const;
  // The readable index expression of index IndexNo; -95 when it does not open.
  [[nodiscard]] TVlmResult GetIndexSpecification(int IndexNo, std::string &Spec);
  // FindIndex for a sort text; -1 also when the text is
  // invalid (its error recorded).
  [[nodiscard]] int FindIndex(const std::string &SortText, uint8_t Options, bool &Reverse);

  // ================================================ locking shorthands
  [[nodiscard]] TVlmResult CheckRead() { return BeginRead(false); }
  [[nodiscard]] TVlmResult CheckUpgrade() { return BeginUpgrade(false); }
  [[nodiscard]] TVlmResult CheckWrite() { return BeginWrite(false); }
  [[nodiscard]] TVlmResult WaitRead() { return BeginRead(true); }
  [[nodiscard]] TVlmResult WaitUpgrade() { return BeginUpgrade(true); }
  [[nodiscard]] TVlmResult WaitWrite() { return BeginWrite(true); }
  [[nodiscard]] TVlmResult CheckExclusive() { return BeginExclusive(); }

  // A lock of a relation held for a scope (TReadScope, TUpgradeScope,
  // TWriteScope, TExclusiveScope). The constructor takes the lock (waiting or failing at
  // once, as Wait says), or adopts one the caller took already; Result()
  // is what the Begin slot answered and Held() whether the scope owns a
  // lock. The destructor ends a held lock; a failure of that ending is
  // recorded but not raised (the operation's own result is what counts).
  // Release() ends it early and returns the End slot's result. Move-only;
  // used on the relation's thread.
  enum TLockKind : uint8_t { tlkRead, tlkUpgrade, tlkWrite, tlkExclusive };
  struct TAdoptLock {};
  template <TLockKind Kind> class TLockScope {
  public:
    TLockScope(TVlmRelation &ARelation, bool Wait) : FRelation(&ARelation), FResult(Begin(ARelation, Wait)) {
      FHeld = FResult >= 0;
    }
    // Takes over a lock the caller took already.
    TLockScope(TVlmRelation &ARelation, TAdoptLock) : FRelation(&ARelation), FResult(0), FHeld(true) {}
    TLockScope(TLockScope &&Other) noexcept
        : FRelation(Other.FRelation), FResult(Other.FResult), FHeld(Other.FHeld) {
      Other.FHeld = false;
    }
    TLockScope(const TLockScope &) = delete;
    TLockScope &operator=(const TLockScope &) = delete;
    TLockScope &operator=(TLockScope &&) = delete;
    ~TLockScope() {
      if (FHeld) {
        try {
          (void)End();
        } catch (...) {
          // best effort: a destructor never raises
        }
      }
    }
    TVlmResult Result() const { return FResult; }
    bool Held() const { return FHeld; }
    explicit operator bool() const { return FHeld; }
    // Ends the lock now; 0 when none was held.
    TVlmResult Release() {
      if (!FHeld)
        return 0;
      FHeld = false;
      return End();
    }
    // Gives the lock back to the caller, who ends it.
    void Dismiss() { FHeld = false; }

  private:
    static TVlmResult Begin(TVlmRelation &R, bool Wait) {
      if constexpr (Kind == tlkRead)
        return R.BeginRead(Wait);
      else if constexpr (Kind == tlkUpgrade)
        return R.BeginUpgrade(Wait);
      else if constexpr (Kind == tlkWrite)
        return R.BeginWrite(Wait);
      else
        return (void)Wait, R.BeginExclusive(); // never waits
    }
    TVlmResult End() {
      if constexpr (Kind == tlkRead)
        return FRelation->EndRead();
      else if constexpr (Kind == tlkUpgrade)
        return FRelation->EndUpgrade();
      else if constexpr (Kind == tlkWrite)
        return FRelation->EndWrite();
      else
        return FRelation->EndExclusive();
    }
    TVlmRelation *FRelation;
    TVlmResult FResult;
    bool FHeld;
  };
  using TReadScope = TLockScope<tlkRead>;
  using TUpgradeScope = TLockScope<tlkUpgrade>;
  using TWriteScope = TLockScope<tlkWrite>;
  using TExclusiveScope = TLockScope<tlkExclusive>; // Wait is ignored: it fails at once

  // ================================================ accessors and notifications
  void AddAccessor(TVlmListenerRef Listener) { FClientAccessors.Add(std::move(Listener)); }
  void RemoveAccessor(const IRelationListener *Listener) { FClientAccessors.Remove(Listener); }
  int32_t GetCountAccessors() const { return FClientAccessors.Count(); }
  void EnableNotifications(bool Enabled) { FClientAccessors.EnableNotifications(Enabled); }
  int32_t NotificationDisableCount() const { return FClientAccessors.DisableCount(); }
  // Whether a listener other than Excluded edits RecordNo (listener
  // position 8): such an edit of this session cannot end while its thread
  // waits for it.
  bool OtherListenerEdits(int32_t RecordNo, const IRelationListener *Excluded) {
    return FClientAccessors.AnyOtherEditing(RecordNo, Excluded);
  }

protected:
  // Sizes the record buffer to RecordSize() bytes, zeroed.
  void AllocRecBuffer();
  // Records Code with Args and answers its negation.
  TVlmResult Fail(int16_t Code, const TVlmArgs &Args = {}) const;
  // Records engine error 187 (this feature is not supported) naming What.
  TVlmResult NotSupported(const char *What) const;
  [[noreturn]] static void Abstract();

  // Notifications for descendants. Deleting record RecNo of a relation that
  // held CountBefore records: (RecNo, CountBefore) when RecNo < CountBefore
  // (the last record took RecNo), else (RecNo, 0).
  void NotifyRecordDeleted(int32_t RecNo, int32_t CountBefore);
  // Record From now has number To.
  void NotifyRecordMoved(int32_t To, int32_t From) { FClientAccessors.NotifyRecordDeleted(To, From); }
  void NotifyRecordReplaced(int32_t RecNo) { FClientAccessors.NotifyRecordReplaced(RecNo); }
  void NotifyRecordsAppended() { FClientAccessors.NotifyRecordsAppended(); }
  void NotifyRelationEmptied() { FClientAccessors.NotifyRelationEmptied(); }
  void NotifyIndexRemoved(int IndexNo) { FClientAccessors.NotifyIndexRemoved(IndexNo); }
  // The first step of CheckEdit: -105 (recorded) when a listener other than
  // Excluded edits RecordNo already, else 0.
  TVlmResult CheckOtherEditors(int32_t RecordNo, const IRelationListener *Excluded);
  // Compiled check constraints of Setup (an entry is null when it could not
  // be compiled).
  const std::vector<std::unique_ptr<IVlmExpressionSource>> &CheckConditions() const {
    return FCheckConditions;
  }

  // Runs Body under the kit's guard (VlmGuard): an engine exception is
  // recorded and its negated code answered (the signal answers what is
  // recorded already), any other exception recorded as engine error 123.
  template <class F> TVlmResult Guard(F Body) const;

  // Fields in declaration order.
  TVlmRelationListenerList FClientAccessors;
  TVlmServices *FServices;
  std::string FStdName;
  TVlmColumnDefs FColumnDefs;
  uint16_t FRights = 0;
  bool FUseEditLocks = true;
  int16_t FRecordIdFieldNo = 0;
  bool FHasMemo = false;
  bool FHasBlob = false;
  TVlmCalculationPurposes FCalculationPurposes = 0;
  std::vector<uint8_t> FRecBuffer;
  int8_t FInrIndexNo = kVlmNoIndex;
  int8_t FIdIndexNo = kVlmNoIndex;
  int8_t FPrimIndexNo = kVlmNoIndex;
  int16_t FLastIndexNo = -1;
  TVlmRltnIdxSet FBaseRelations;
  std::vector<std::pair<int, TVlmRecordChangeHandler>> FListeners;
  bool FUpdating = false;
  int16_t FRltnIdx = 0;
  bool IsRelFile = false;
  bool HasLinkField = false;
  bool Temporary = false;
  TVlmRltnIdxSet DirectLinkSet;

private:
  const TVlmColumnDef &FieldOf(int FieldNo, const uint8_t *Buffer) const;
  const TVlmDataType *BlockTypeCheck(int FieldNo) const;
  template <class T, class Get> bool GetTyped(const uint8_t *Buffer, int FieldNo, T &Value, Get Read) const;
  template <class Set> void SetTyped(uint8_t *Buffer, int FieldNo, bool Undefined, Set Write) const;
  TVlmResult ReadBlockValue(const uint8_t *Buffer, int FieldNo, TVlmDataValue &Value);
  TVlmResult WriteBlockValue(uint8_t *Buffer, int FieldNo, const TVlmDataValue &Value,
                             const TVlmDataType *Type);
  // The definition of index IndexNo, null when it does not open.
  const TVlmSortDef *IndexDefOf(int IndexNo);
  // The name of index IndexNo for messages.
  std::string IndexNameOf(int IndexNo);
  // The record number of a type-25 level: the record id in the record's
  // first (column 1) or second word, found in the related relation.
  int32_t RelatedRecordNo(const uint8_t *RecBuffer, int FieldNo);
  // An index step (first, next, previous, last) under the read lock.
  TVlmResult NavigateIndex(int IndexNo, uint8_t *Value, int (TVlmIndexFile::*Step)(uint8_t *));
  // Reads record RecNo and writes its item under Def into Item.
  TVlmResult ReadIndexInfo(int32_t RecNo, const TVlmSortDef &Def, std::vector<uint8_t> &Row, uint8_t *Item);

  std::vector<std::unique_ptr<IVlmExpressionSource>> FCheckConditions;
  std::map<std::pair<int, int>, std::vector<uint8_t>> FIndexWorkInfos;
  int FNextListenerToken = 1;
};

template <class F> TVlmResult TVlmRelation::Guard(F Body) const { return VlmGuard(*FServices, Body); }
