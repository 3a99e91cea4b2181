// VlmResultSet: TVlmResultSet, the relation that carries the rows of a
// SELECT that is not browsed as a live table.
//
// A result set stores no base data of its own: each row is a list of record
// numbers, one per table of the query (0: the empty side of an outer join),
// and a row's columns are read from those base records whenever the row is
// read, so edits of the base records show. Data columns copy their base
// column (memo and blob columns its reference: their contents are read from
// the base relation on demand); calculated columns compute their expression
// (a copy of the select element, prepared against the result set's own
// table list) for the row; a calculated column marked Stored (a scalar
// subquery's value) is computed once, when the row is found, and kept with
// the row. A result may instead be materialised (grouping
// and DISTINCT results, set operations): its rows then hold their column
// images, and memo and blob values are kept with the row.
//
// Editing: a result of the records of one table (not materialised) is
// live and has that table's rights: rows edited, appended or deleted
// through it write the table (see ReplaceRecord, AppendRecord,
// DeleteRecord); every other result is read-only.
//
// Rows are numbered 1..count in result order; walking past either end
// answers -19. A sorted result orders its rows by the sort order (a key per
// row, compared level by level under the columns' collations, NULL first;
// equal keys keep the order in which the rows were found).
//
// Following the base: while open, a result that reads its rows from base
// records listens to its tables. A base record that is deleted takes every
// row that refers to it out of the result (the later rows move up one
// number); a record that moved into a freed number is referred to by its
// new number; a replaced record re-reads the rows that show it; an emptied
// table empties the rows that refer to it. The result's own accessors are
// told of each of these as of changes of the result itself. Rows that begin
// or stop satisfying the query appear or go only when it runs again.
//
// Lifetime: the result set is a temporary relation of the session's
// catalog. It names its base relations in BaseRelations, so they stay open
// while it lives; it holds no accessor and no reference into the statement
// that filled it, so a cursor can browse it after the statement is gone.
//
// Thread-safety: a result set belongs to its session's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VlmExpression.h"
#include "engine/sql/VscContext.h"
#include "engine/storage/VlmLocks.h"
#include "engine/tables/VlmRelation.h"

class TVlmCatalog;
class TVlmQueryExecutionPlan;

enum TCursorColumnKind : uint8_t { qckData, qckCalculated, qckAggregate };

// Where a result column's value comes from.
struct TVlmColumnOrigin {
  TCursorColumnKind Kind = qckData;
  // qckData: the table (index in the result's table list) and its column.
  int Source = -1;
  int BaseFieldNo = 0;
  // qckCalculated: the expression, prepared against the result's tables.
  std::unique_ptr<TVlmExpression> Calculation;
  // The value is held in the row (materialised results), not read from the
  // base table when the row is read.
  bool Stored = false;
};

class TVlmResultSet : public TVlmRelation {
public:
  using TVlmRelation::GetBlobLength;
  using TVlmRelation::GetBlobType;
  using TVlmRelation::GetMemoLength;
  using TVlmRelation::ReadBlobData;
  using TVlmRelation::ReadBlobDataWide;
  using TVlmRelation::ReadMemoString;

  TVlmResultSet(TVlmServices &AServices, std::string AName);
  ~TVlmResultSet() override;

  // ------------------------------------------------ building (before Open)
  // Adds a base table to the result's table list (the same names as in the
  // query). Its index in the list.
  int AddSource(TVlmRelation &Relation, const std::string &Alias, const std::string &InternalName);
  TVscContext &Context() { return FContext; }
  // The result's own copy of the statement parameters (its calculated
  // columns read them): names, types and values of Parameters.
  void UpdateVariableValues(const TVlmVariables &Parameters);
  // Adds a column; Def's base fields are filled for data columns.
  void AddColumn(std::unique_ptr<TVlmColumnDef> Def, TVlmColumnOrigin Origin);
  // The result holds its rows as column images.
  void SetMaterialized(bool Value) { FMaterialized = Value; }
  bool Materialized() const { return FMaterialized; }
  void SetTopCount(int32_t Value) { FTopCount = Value; }
  int32_t TopCount() const { return FTopCount; }

  // The sort order in its native text form: items "${name}" or "$n", "-"
  // before a descending one, joined by ", ". An item names a result column,
  // or a column whose base column has that name, or "t.c" the result
  // column of column c of table t, or a column number. 0, or -50 (engine
  // error 50 recorded) for an item that names no column.
  [[nodiscard]] TVlmResult SetSortOrder(const std::string &Text);
  const TVlmSortDef &SortOrder() const { return FIndexDef; }
  bool Sorted() const { return FIndexDef.LevelCount() > 0; }

  // ------------------------------------------------ filling
  // Recomputes the rows from Plan, whose relation nodes are given in the
  // order of the result's tables (Nodes[i] reads table i). 0 or a negated
  // code (the error recorded).
  [[nodiscard]] TVlmResult Recalc(TVlmQueryExecutionPlan &Plan,
                                  const std::vector<class TVlmQueryRelationNode *> &Nodes);
  // Materialised results: empties the rows.
  void ClearRows();
  // Materialised results: appends the row in Buffer (RecordSize bytes) with
  // the memo and blob values of its block columns (by field number).
  void AddRow(const uint8_t *Buffer, std::map<int, std::string> Blocks);
  // Materialised results: sorts the rows by the sort order (stable); with
  // Distinct keeps only the first of rows equal in every column that can
  // be indexed (ordered by the sort order, then by those columns); then
  // keeps the first TOP rows.
  [[nodiscard]] TVlmResult SortRows(bool Distinct = false);
  // Stores Value (of Type) into column FieldNo of Buffer; memo and blob
  // values go to Blocks. Raises EVlmEngine when the value does not fit.
  void StoreValue(uint8_t *Buffer, int FieldNo, const TVlmDataValue &Value, const TVlmDataType *Type,
                  std::map<int, std::string> &Blocks);
  // Positions the result's tables on the records of row RecNo (the
  // records then stand in Context()). 0 or a negated code.
  [[nodiscard]] TVlmResult PositionRow(int32_t RecNo);
  int32_t RowCount() const { return static_cast<int32_t>(FRows.size()); }
  // Builds the row for the tables' current records (the records of the
  // result's table list) into Buffer; memo and blob values of calculated
  // block columns go to Blocks.
  void BuildRow(uint8_t *Buffer, std::map<int, std::string> *Blocks) { BuildRow(Buffer, Blocks, nullptr); }
  const TVlmColumnOrigin &Origin(int FieldNo) const { return FOrigins.at(static_cast<size_t>(FieldNo - 1)); }
  // The record numbers of row RecNo (one per table), for tests.
  const std::vector<int32_t> &RowRecords(int32_t RecNo) const {
    return FRows.at(static_cast<size_t>(RecNo - 1)).RecNos;
  }

  // A binary search for the key of SearchInfo (the sort order's levels)
  // among the rows in sort order: 0 for an empty result, 2 when a row with
  // that key exists (its key in FoundInfo), 1 when none.
  [[nodiscard]] TVlmResult FindSortInfo(int AccessId, const uint8_t *SearchInfo, uint8_t *FoundInfo) override;
  // The key of row RecNo under the sort order into Info.
  [[nodiscard]] TVlmResult RowKey(int32_t RecNo, uint8_t *Info);
  // The keys the last Recalc of a sorted result computed, one per row in
  // row order (their levels as RowKey gives them; the record reference is
  // the row's arrival number), handed over once: empty when taken already,
  // when the result is not sorted or when its rows changed since.
  std::vector<std::string> TakeSortKeys();

  // ------------------------------------------------ relation slots
  bool Active() const override { return FActive; }
  bool ReadOnly() const override { return (Rights() & 7) == 0; }
  bool Exclusive() const override { return false; }
  std::string FullName() const override { return FName; }
  std::string Name() const override { return FName; }
  int16_t Level() const override { return 6; }
  int32_t RecordSize() const override { return static_cast<int32_t>(FColumnDefs.GetRecordSize()); }
  int32_t RecordCount() const override { return RowCount(); }
  int32_t ConstraintCount() const override { return 0; }
  int32_t IntegrityRuleCount() const override { return 0; }
  const TVlmSortDef *GetNativeSortDef() const override { return nullptr; }
  TVlmIndexFile *GetIndexFile(int) override { return nullptr; }
  int FirstIndexNo() const override { return 0; }
  int LastIndexNo() const override { return -1; }
  int IndexCount() const override { return 0; }
  void InitIndex() override {}
  TVlmResult DoOpen(bool Force) override;
  TVlmResult DoClose() override;
  TVlmResult BeginRead(bool) override { return 0; }
  TVlmResult BeginUpgrade(bool) override { return 0; }
  TVlmResult BeginWrite(bool) override { return 0; }
  TVlmResult BeginExclusive() override { return 0; }
  TVlmResult EndRead() override { return 0; }
  TVlmResult EndUpgrade() override { return 0; }
  TVlmResult EndWrite() override { return 0; }
  TVlmResult EndExclusive() override { return 0; }
  int32_t CountReadLocks() override { return 0; }
  int32_t CountWriteLocks() override { return 0; }
  TVlmResult CheckUpdate() override { return 0; }
  // Editing a row of a live result takes the edit lock of its base record
  // as well (another editor of that record refuses it).
  TVlmResult CheckEdit(int32_t RecordNo, const IRelationListener *Excluded) override;
  TVlmResult EndEdit(int32_t RecordNo) override;
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;
  TVlmResult ReadRecord(int32_t RecNo, uint8_t *RecBuffer) override;
  // An empty row; a live result presets its data columns with the base
  // table's defaults.
  TVlmResult InitRecord(uint8_t *RecBuffer, bool Preset) override;
  // Editing through a live result (IsLive): the data columns of RecBuffer
  // that differ from OrigRecBuffer (all of them when it is null) are written
  // into the base record of row RecNo, memo and blob contents of Blobs
  // (a TVlmBlobDataList by result column) into its columns. Calculated
  // columns are not written. 0, or -160 (engine error 160) for a result
  // that is not live, or the base table's failure.
  TVlmResult ReplaceRecord(uint8_t *RecBuffer, const uint8_t *OrigRecBuffer, void *Blobs,
                           int32_t RecNo) override;
  // A new base record from the data columns of RecBuffer (the base table
  // numbers its record id); the row it makes is the result's new last row,
  // whatever the sort order. The new row number, or -34 (engine error 34)
  // for a result that is not live, or the base table's failure.
  int32_t AppendRecord(uint8_t *RecBuffer, void *Blobs) override;
  // Deletes the base record of row RecNo; the row leaves the result. 0, or
  // -160 for a result that is not live, or the base table's failure.
  TVlmResult DeleteRecord(uint8_t *RecBuffer, int32_t RecNo) override;
  // True when rows can be edited through the result: not materialised,
  // over exactly one table, and that table may be written.
  bool IsLive() const;
  // Deletes the base records of every row (the first table's): the number
  // deleted, or the first failure when any deletion failed.
  TVlmResult ClearDat() override;
  int32_t GetMemoLength(int FieldNo, int32_t BlockIdx) override;
  int32_t GetBlobLength(int FieldNo, int32_t BlockIdx) override;
  int16_t GetBlobType(int FieldNo, int32_t BlockIdx) override;
  TVlmResult ReadMemoString(int FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                            std::string &MemoStr) override;
  TVlmResult ReadBlobData(int FieldNo, int32_t BlockIdx, std::string &BlobData) override;
  TVlmResult ReadBlobDataWide(int FieldNo, int32_t BlockIdx, std::u16string &BlobData) override;
  TVlmResult WriteMemoString(uint8_t *ARecordPtr, int FieldNo, const std::string &MemoStr) override;
  TVlmResult WriteBlobData(uint8_t *ARecordPtr, int FieldNo, const std::string &BlobData) override;
  TVlmResult WriteBlobDataWide(uint8_t *ARecordPtr, int FieldNo, const std::u16string &BlobData) override;
  TVlmResult GetBaseField(int AFieldNo, std::string &TableName, std::string &ColumnName) override;
  TVlmResult Flush(int64_t) override { return 0; }

private:
  // Follows the changes of source Source (index in the result's table
  // list), see the .cpp.
  class TSourceListener;
  friend class TSourceListener;
  void SourceRecordDeleted(int Source, int32_t RecNo, int32_t MovedRecNo);
  void SourceRecordReplaced(int Source, int32_t RecNo);
  void SourceEmptied(int Source);
  bool SourceRecordEdited(int Source, int32_t RecNo);
  // Takes row RecNo out of the row list; the rows after it move up one
  // number, and the result's accessors are told so.
  void RemoveRow(int32_t RecNo);
  void StopFollowing();
  // The rights of the result: the base table's for a live result, none of
  // the three lowest otherwise (8 in every case).
  void UpdateRights();
  // The base record number of row RecNo (of the first table); 0 for none.
  int32_t BaseRecNo(int32_t RecNo) const;
  // Copies the data columns of RecBuffer into the base record Base (only
  // those that differ from Orig, when given; never the base's record id
  // when SkipRecordId). Raises EVlmEngine.
  void CopyToBase(const uint8_t *RecBuffer, const uint8_t *Orig, uint8_t *Base, bool SkipRecordId);
  // The memo and blob contents of Blobs (by result column) by base column.
  TVlmBlobDataList BaseBlobs(const void *Blobs) const;

  struct TRow {
    std::vector<int32_t> RecNos;
    std::vector<uint8_t> Image;        // materialised rows
    std::map<int, std::string> Blocks; // their memo and blob values
  };
  struct TSource {
    TVlmRelation *Relation;
    std::vector<uint8_t> Buffer;
  };
  // BuildRow; Kept: the row whose kept values (calculated columns marked
  // Stored, of a result that is not materialised) are copied instead of
  // computed.
  void BuildRow(uint8_t *Buffer, std::map<int, std::string> *Blocks, const TRow *Kept);
  // The block value store of a column that is not read from a base table.
  const std::string *LocalBlock(int FieldNo, int32_t BlockIdx) const;
  int ResolveSortItem(const std::string &Item) const;

  std::string FName;
  bool FActive = false;
  bool FMaterialized = false;
  // Rows of base records that also keep values computed when they were
  // found (a scalar subquery in the select list): their images hold them.
  bool FKeepsValues = false;
  int32_t FTopCount = 0;
  std::vector<TVlmColumnOrigin> FOrigins;
  TVlmColumnDefs FPendingDefs;
  TVlmVariables FVariables;
  TVscContext FContext;
  std::vector<TSource> FSources;
  TVlmSortDef FIndexDef;
  std::vector<TRow> FRows;
  // The sort keys of the rows as the last Recalc found them (TakeSortKeys).
  std::vector<std::string> FSortKeys;
  // The row the block values below belong to (0: built, not read).
  int32_t FCurrentRow = 0;
  std::map<int, std::string> FCurrentBlocks;
  // One listener per source while the result is open and not materialised.
  std::vector<std::shared_ptr<TSourceListener>> FSourceListeners;
  // False while the result deletes its own base records wholesale.
  bool FFollowing = true;
};
