/*
 * Keeps a query's result as a list of rows. A followed row holds one record number per source
 * table, and the result listens to those tables so that deletions, replacements and emptying reach
 * its rows. A materialised row holds its own byte image and block values instead. Sources and
 * columns are added first; DoOpen then fixes the column definitions and starts listening, and
 * Recalc fills the rows from an execution plan, sorting through the session sorter when a sort
 * order is set. ReadRecord builds a followed row from the base records and calculations each time
 * it is read. A live result has exactly one source and is not materialised; its edits, appends and
 * deletes are written through to that table.
 */
#include "engine/sql/VlmResultSet.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCommon.h"
#include "engine/sql/VlmAliasRelation.h"
#include "engine/sql/VlmExpressionSupport.h"
#include "engine/sql/VlmQueryExecPlan.h"
#include "engine/sql/VlmSort.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmTreeBase.h"

namespace {

// The 8-bit image of a block value (memo text, blob bytes, wide memo as
// UTF-16 bytes).
std::string BlockImage(const TVlmDataType *Type, const TVlmDataValue &Value) {
  switch (Type->ColumnType()) {
  case ctMemo:
    return Type->GetAnsiString(Value);
  case ctWideMemo: {
    const std::u16string w = Type->GetWideString(Value);
    // The UTF-16 code units are kept as their in-memory bytes, two per unit, so three characters
    // give six bytes; ReadBlobDataWide halves the length to get them back.
    return std::string(reinterpret_cast<const char *>(w.data()), w.size() * 2);
  }
  default:
    // Blobs and any other block type keep their raw bytes.
    return Type->GetBytes(Value);
  }
}

// The levels of a sort definition over the relation's columns.
std::vector<TVlmKeyLevel> KeyLevelsOf(const TVlmRelation &Relation, const TVlmSortDef &Def) {
  std::vector<TVlmKeyLevel> levels;
  // One key level for each level of the definition, in order, so that the sorter compares items
  // level by level as CalcIndexInfo laid them out.
  for (int i = 0; i < Def.LevelCount(); ++i)
    levels.push_back(VlmKeyLevelOf(Def, i, Relation.ColumnDefs(), Relation.Level()));
  return levels;
}

} // namespace

// The result's ear on one of its tables.
class TVlmResultSet::TSourceListener : public IRelationListener {
public:
  // FSource is the source's index in the owner's FSources, which is also the slot of that table in
  // every row's RecNos.
  TSourceListener(TVlmResultSet &AOwner, int ASource) : FOwner(&AOwner), FSource(ASource) {}
  std::string GetListenerTag() const override { return "ResultSet_" + FOwner->FName; }
  // MovedRecNo, when positive, is the record that now sits at RecNo; SourceRecordDeleted repoints
  // rows that referred to it.
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override {
    FOwner->SourceRecordDeleted(FSource, RecNo, MovedRecNo);
  }
  void RecordReplaced(int32_t RecNo) override { FOwner->SourceRecordReplaced(FSource, RecNo); }
  // No row is added for a base append; only the result's own accessors are told.
  void RecordsAppended() override { FOwner->FClientAccessors.NotifyRecordsAppended(); }
  void RelationEmptied() override { FOwner->SourceEmptied(FSource); }
  // Index changes on a base table do not touch the result's rows, so both calls do nothing.
  void IndexRemoving(int, bool &) override {}
  void IndexRemoved(int) override {}
  // A row of the result over that record is being edited.
  bool IsEditing(int32_t RecNo) override { return FOwner->SourceRecordEdited(FSource, RecNo); }

private:
  TVlmResultSet *FOwner;
  int FSource;
};

TVlmResultSet::TVlmResultSet(TVlmServices &AServices, std::string AName)
    : TVlmRelation(AServices), FName(std::move(AName)) {
  // read-only until it is known to be live (UpdateRights)
  SetRights(8);
}

// An active result is closed when destroyed, and the outcome of Close is dropped.
TVlmResultSet::~TVlmResultSet() {
  if (FActive)
    (void)Close();
}

// Copies the parameters into the result's own variable set and points the context at it. A
// variable's type is taken from the first parameter that brings one and is not replaced later. A
// parameter that is unassigned or untyped marks the variable unassigned rather than removing it.
void TVlmResultSet::UpdateVariableValues(const TVlmVariables &Parameters) {
  FContext.FVariables = &FVariables;
  for (int i = 0; i < Parameters.Count(); ++i) {
    const TVlmVariable &p = Parameters.Item(i);
    TVlmVariable &v = FVariables.FindOrAdd(p.FName);
    if (!v.FDataType)
      v.FDataType = p.FDataType;
    if (p.FAssigned && p.FDataType)
      v.SetValue(*p.FValue, p.FDataType);
    else
      v.FAssigned = false;
  }
}

int TVlmResultSet::AddSource(TVlmRelation &Relation, const std::string &Alias,
                             const std::string &InternalName) {
  // The context's table starts with no current record; PositionRow and Recalc point it at a record
  // buffer.
  FContext.AddTable(Relation, Alias, InternalName).FRecord = nullptr;
  // The returned index is the source's position in FSources, in the context's tables and in each
  // row's RecNos. Column origins use the same index as their Source.
  FSources.push_back(TSource{&Relation, std::vector<uint8_t>(static_cast<size_t>(Relation.RecordSize()), 0)});
  // Only relation indexes from 1 to 255 are marked in FBaseRelations; any other index is not
  // recorded.
  if (Relation.RltnIdx() > 0 && Relation.RltnIdx() < 256)
    FBaseRelations.set(static_cast<size_t>(Relation.RltnIdx()));
  return static_cast<int>(FSources.size()) - 1;
}

// Origins are stored in the same order as the pending definitions, so FOrigins[field - 1] always
// describes column field. A data column from a source also gets its base relation index and field
// number written onto its definition.
void TVlmResultSet::AddColumn(std::unique_ptr<TVlmColumnDef> Def, TVlmColumnOrigin Origin) {
  if (Origin.Kind == qckData && Origin.Source >= 0) {
    Def->BaseRltnIdx = FSources.at(static_cast<size_t>(Origin.Source)).Relation->RltnIdx();
    Def->BaseFieldNo = Origin.BaseFieldNo;
  }
  FPendingDefs.Add(std::move(Def));
  FOrigins.push_back(std::move(Origin));
}

TVlmResult TVlmResultSet::DoOpen(bool) {
  // Columns added after this point stay pending until the next open.
  FColumnDefs.Assign(FPendingDefs);
  AnalyzeColumns();
  AllocRecBuffer();
  FActive = true;
  // Rows keep their own images only when some calculated column is marked Stored, as for a scalar
  // subquery's value; otherwise a followed row is recomputed on every read.
  FKeepsValues = !FMaterialized &&
                 std::any_of(FOrigins.begin(), FOrigins.end(),
                             [](const TVlmColumnOrigin &O) { return O.Kind == qckCalculated && O.Stored; });
  // Rights are settled before the listeners are attached: a result that is not live ends up with
  // bit 8 alone.
  UpdateRights();
  // rows that refer to base records follow the changes of those records
  if (!FMaterialized && FSourceListeners.empty())
    for (size_t i = 0; i < FSources.size(); ++i) {
      auto listener = std::make_shared<TSourceListener>(*this, static_cast<int>(i));
      FSources[i].Relation->AddAccessor(listener);
      FSourceListeners.push_back(std::move(listener));
    }
  return 0;
}

TVlmResult TVlmResultSet::DoClose() {
  // The listeners are removed before the rows go, so no notification arrives while the row list is
  // being cleared.
  StopFollowing();
  FActive = false;
  FRows.clear();
  return 0;
}

void TVlmResultSet::StopFollowing() {
  for (size_t i = 0; i < FSourceListeners.size(); ++i)
    // the table's list holds the only other reference: when it is gone, the
    // table went first (a database closing) and there is nothing to remove
    if (FSourceListeners[i].use_count() > 1)
      FSources[i].Relation->RemoveAccessor(FSourceListeners[i].get());
  FSourceListeners.clear();
}

// ------------------------------------------------------------ following

void TVlmResultSet::RemoveRow(int32_t RecNo) {
  // Captured before the erase shrinks RowCount.
  const int32_t before = RowCount();
  FRows.erase(FRows.begin() + (RecNo - 1));
  if (FCurrentRow == RecNo) {
    FCurrentRow = 0;
    FCurrentBlocks.clear();
  } else if (FCurrentRow > RecNo) {
    --FCurrentRow;
  }
  if (FClientAccessors.Count() == 0)
    return;
  // every later row moves up one number: told as one move after another,
  // so that an accessor on any row (and its bookmarks) goes with its row
  if (RecNo < before)
    for (int32_t n = RecNo; n < before; ++n)
      FClientAccessors.NotifyRecordDeleted(n, n + 1);
  else
    FClientAccessors.NotifyRecordDeleted(RecNo, 0);
}

// Rows hold only record numbers, so a deleted base record removes every row that refers to it; a
// join can yield several such rows. The walk runs from the last row down so that RemoveRow's
// renumbering never skips a row still to be checked. The kept sort keys are dropped because they
// no longer match the rows.
void TVlmResultSet::SourceRecordDeleted(int Source, int32_t RecNo, int32_t MovedRecNo) {
  if (!FFollowing || FMaterialized)
    return;
  FSortKeys.clear();
  const size_t s = static_cast<size_t>(Source);
  for (int32_t n = RowCount(); n >= 1; --n) {
    const std::vector<int32_t> &recNos = FRows[static_cast<size_t>(n - 1)].RecNos;
    if (s < recNos.size() && recNos[s] == RecNo)
      RemoveRow(n);
  }
  // The table moved record MovedRecNo into the freed number, so rows that referred to it now use
  // RecNo.
  if (MovedRecNo > 0)
    for (TRow &row : FRows)
      if (s < row.RecNos.size() && row.RecNos[s] == MovedRecNo)
        row.RecNos[s] = RecNo;
}

// The rows themselves stay the same, since they hold only record numbers; each row over the
// replaced record is reported as replaced, and the current row is forgotten if it is one of them.
void TVlmResultSet::SourceRecordReplaced(int Source, int32_t RecNo) {
  if (!FFollowing || FMaterialized)
    return;
  FSortKeys.clear();
  const size_t s = static_cast<size_t>(Source);
  for (int32_t n = 1; n <= RowCount(); ++n) {
    const std::vector<int32_t> &recNos = FRows[static_cast<size_t>(n - 1)].RecNos;
    if (s >= recNos.size() || recNos[s] != RecNo)
      continue;
    if (FCurrentRow == n)
      FCurrentRow = 0;
    FClientAccessors.NotifyRecordReplaced(n);
  }
}

// True as soon as one row over that base record is being edited by any of the result's accessors.
// The base table's IsEditing call reaches this method, so an edit held on the result blocks edits
// made directly on the table.
bool TVlmResultSet::SourceRecordEdited(int Source, int32_t RecNo) {
  const size_t s = static_cast<size_t>(Source);
  for (int32_t n = 1; n <= RowCount(); ++n) {
    const std::vector<int32_t> &recNos = FRows[static_cast<size_t>(n - 1)].RecNos;
    if (s < recNos.size() && recNos[s] == RecNo && FClientAccessors.AnyOtherEditing(n, nullptr))
      return true;
  }
  return false;
}

// A row keeps 0 for a table whose side of an outer join was empty, and such a row does not depend
// on the table. If every row has a record from the table, the whole result is cleared with one
// notification; this includes an empty result, because all_of is true on no rows. Otherwise
// matching rows are removed one at a time, starting from the last.
void TVlmResultSet::SourceEmptied(int Source) {
  if (!FFollowing || FMaterialized)
    return;
  FSortKeys.clear();
  const size_t s = static_cast<size_t>(Source);
  // rows with the empty side of an outer join on that table stay
  const bool all = std::all_of(FRows.begin(), FRows.end(),
                               [&](const TRow &R) { return s < R.RecNos.size() && R.RecNos[s] > 0; });
  if (all) {
    ClearRows();
    FClientAccessors.NotifyRelationEmptied();
    return;
  }
  for (int32_t n = RowCount(); n >= 1; --n) {
    const std::vector<int32_t> &recNos = FRows[static_cast<size_t>(n - 1)].RecNos;
    if (s < recNos.size() && recNos[s] > 0)
      RemoveRow(n);
  }
}

// ------------------------------------------------------------ sort order

int TVlmResultSet::ResolveSortItem(const std::string &Item) const {
  const TVlmColumnDefs &defs = FActive ? FColumnDefs : FPendingDefs;
  const int count = defs.GetCount();
  for (int i = 0; i < count; ++i)
    if (SameName(defs[i].Name, Item))
      return i + 1;
  // a column whose base column has that name
  for (int i = 0; i < count; ++i) {
    const TVlmColumnOrigin &o = FOrigins[static_cast<size_t>(i)];
    if (o.Kind == qckData && o.Source >= 0 &&
        SameName(FSources[static_cast<size_t>(o.Source)].Relation->GetFieldName(o.BaseFieldNo), Item))
      return i + 1;
  }
  // "t.c": t the result itself, or a table of the query (its alias,
  // internal name or name)
  if (const size_t dot = Item.rfind('.'); dot != std::string::npos && dot > 0) {
    const std::string table = Item.substr(0, dot), column = Item.substr(dot + 1);
    if (SameName(table, FName))
      return ResolveSortItem(column);
    for (int i = 0; i < count; ++i) {
      const TVlmColumnOrigin &o = FOrigins[static_cast<size_t>(i)];
      if (o.Kind != qckData || o.Source < 0)
        continue;
      // Table is a non-const accessor; it is only read here.
      const TVscContextTable &t = const_cast<TVscContext &>(FContext).Table(o.Source);
      if ((SameName(t.FAlias, table) || SameName(t.FInternalName, table) ||
           SameName(t.FRelation->Name(), table) ||
           VlmUnderlyingRelation(*t.FRelation).IsSameTableName(table)) &&
          SameName(t.FRelation->GetFieldName(o.BaseFieldNo), column))
        return i + 1;
    }
  }
  // Only digits get here. "0", numbers above the column count and numbers too big for an int,
  // which from_chars reports as out of range, all give 0.
  if (!Item.empty() && Item.find_first_not_of("0123456789") == std::string::npos) {
    int n = 0;
    auto [p, ec] = std::from_chars(Item.data(), Item.data() + Item.size(), n);
    if (ec == std::errc() && n >= 1 && n <= count)
      return n;
  }
  return 0;
}

// Rewrites each item as a column reference and builds FIndexDef from the result. Example: "-name,
// {2}", with name at column 3, becomes "-$3, $2". Empty text leaves the result unsorted. An
// unknown item fails with its text and leaves FIndexDef empty, because it was reset on entry.
TVlmResult TVlmResultSet::SetSortOrder(const std::string &Text) {
  FIndexDef = TVlmSortDef{};
  if (Text.empty())
    return 0;
  std::string spec;
  for (std::string item : VlmSplitSortSpec(Text)) {
    bool desc = false;
    // The prefixes are taken in a fixed order: the '-' for descending first, then '$', then the
    // enclosing braces.
    if (!item.empty() && item[0] == '-') {
      desc = true;
      item.erase(0, 1);
    }
    if (!item.empty() && item[0] == '$')
      item.erase(0, 1);
    if (item.size() >= 2 && item.front() == '{' && item.back() == '}')
      item = item.substr(1, item.size() - 2);
    const int column = ResolveSortItem(item);
    if (column < 1)
      return FServices->SetLastError(vecUnknownIdentifier, TVlmArgs{item});
    if (!spec.empty())
      spec += ", ";
    spec += (desc ? "-$" : "$") + std::to_string(column);
  }
  return CalcIndexDefinition(spec, false, FIndexDef);
}

// ------------------------------------------------------------ rows

void TVlmResultSet::BuildRow(uint8_t *Buffer, std::map<int, std::string> *Blocks, const TRow *Kept) {
  std::memset(Buffer, 0, static_cast<size_t>(RecordSize()));
  const int count = FColumnDefs.GetCount();
  TVlmValueHolder value;
  for (int field = 1; field <= count; ++field) {
    const TVlmColumnDef &def = FColumnDefs[field - 1];
    TVlmColumnOrigin &o = FOrigins[static_cast<size_t>(field - 1)];
    if (o.Kind == qckData) {
      if (o.Source < 0)
        continue;
      const uint8_t *rec = FContext.Table(o.Source).FRecord;
      if (!rec)
        continue; // the empty side of an outer join: NULL
      TVlmRelation &base = *FSources[static_cast<size_t>(o.Source)].Relation;
      const TVlmColumnDef &baseDef = base.GetColumnDef(o.BaseFieldNo);
      if (VlmIsBlockType(def.ColumnType())) {
        int32_t idx = 0;
        if (base.GetBlockIdx(rec, o.BaseFieldNo, idx))
          SetBlockIdx(Buffer, field, idx);
        continue;
      }
      // When the base column has the same type and size, its bytes are copied directly; otherwise
      // the value is converted through GetValue and SetValue.
      if (baseDef.DataType == def.DataType && baseDef.Size == def.Size) {
        std::memcpy(Buffer + def.Position, rec + baseDef.Position, def.Size);
        continue;
      }
      if (base.GetValue(rec, o.BaseFieldNo, *value, def.DataType) < 0 ||
          SetValue(Buffer, field, *value, def.DataType) < 0)
        continue; // recorded; the column stays NULL
    } else if (o.Kind == qckCalculated && o.Calculation) {
      if (Kept && o.Stored) {
        // the value kept when the row was found (none for a row appended
        // through the result: NULL)
        if (Kept->Image.size() >= static_cast<size_t>(def.Position) + def.Size)
          std::memcpy(Buffer + def.Position, Kept->Image.data() + def.Position, def.Size);
        // Kept block values are copied only when the caller gave a map to receive them.
        if (auto it = Kept->Blocks.find(field); Blocks && it != Kept->Blocks.end())
          (*Blocks)[field] = it->second;
        continue;
      }
      try {
        std::map<int, std::string> local;
        StoreValue(Buffer, field, o.Calculation->Compute(), o.Calculation->FDataType,
                   Blocks ? *Blocks : local);
      } catch (const EVlmEngine &e) {
        // a value kept with the row (a scalar subquery's) is computed while
        // the statement runs: its failure (161 for more than one row) fails
        // the run instead of showing NULL
        if (o.Stored)
          throw;
        FServices->SetLastError(e); // the column stays NULL
      }
    }
  }
}

// A null value leaves the column's bytes untouched, which is zero after BuildRow's memset. A block
// value goes into Blocks under the field number, and block index 1 marks it present, because
// LocalBlock treats index 0 as no value. A value that SetValue rejects is passed to
// VlmRaiseRecordedOr with a type mismatch naming the column.
void TVlmResultSet::StoreValue(uint8_t *Buffer, int FieldNo, const TVlmDataValue &Value,
                               const TVlmDataType *Type, std::map<int, std::string> &Blocks) {
  if (Type->IsNull(Value))
    return;
  const TVlmColumnDef &def = FColumnDefs[FieldNo - 1];
  if (VlmIsBlockType(def.ColumnType())) {
    Blocks[FieldNo] = BlockImage(Type, Value);
    SetBlockIdx(Buffer, FieldNo, 1);
    return;
  }
  if (SetValue(Buffer, FieldNo, Value, Type) < 0) {
    VlmRaiseRecordedOr(*FServices, vecTypeMismatch, TVlmArgs{def.Name});
  }
}

// Points each context table at the row's record, read into that source's own buffer. A record
// number of 0 or less, the empty side of an outer join, leaves the table with no record. The first
// failing read is returned, and the tables handled before it stay positioned.
TVlmResult TVlmResultSet::PositionRow(int32_t RecNo) {
  if (RecNo < 1 || RecNo > RowCount())
    return Fail(vecRecordNotFound);
  const TRow &row = FRows[static_cast<size_t>(RecNo - 1)];
  for (size_t i = 0; i < FSources.size() && i < row.RecNos.size(); ++i) {
    TVscContextTable &t = FContext.Table(static_cast<int>(i));
    if (row.RecNos[i] <= 0) {
      t.FRecord = nullptr;
      continue;
    }
    TSource &s = FSources[i];
    s.Buffer.resize(static_cast<size_t>(s.Relation->RecordSize()));
    const TVlmResult r = s.Relation->ReadRecord(row.RecNos[i], s.Buffer.data());
    if (r < 0)
      return r;
    t.FRecord = s.Buffer.data();
  }
  return 0;
}

// RecNo is 1-based, and the row read becomes the current row for the block readers. A materialised
// row is copied as kept; an image shorter than RecordSize copies only its own bytes. A followed
// row is rebuilt from freshly read base records, and the kept image is passed only when rows keep
// values.
TVlmResult TVlmResultSet::ReadRecord(int32_t RecNo, uint8_t *RecBuffer) {
  return Guard([&]() -> TVlmResult {
    if (RecNo < 1 || RecNo > RowCount())
      return Fail(vecRecordNotFound);
    const TRow &row = FRows[static_cast<size_t>(RecNo - 1)];
    FCurrentRow = RecNo;
    if (FMaterialized) {
      std::memcpy(RecBuffer, row.Image.data(), std::min(row.Image.size(), static_cast<size_t>(RecordSize())));
      FCurrentBlocks = row.Blocks;
      return 0;
    }
    const TVlmResult r = PositionRow(RecNo);
    if (r < 0)
      return r;
    FCurrentBlocks.clear();
    BuildRow(RecBuffer, &FCurrentBlocks, FKeepsValues ? &row : nullptr);
    return 0;
  });
}

// Without Preset, or on a result that is not live, the new row is all zeros. Otherwise the base
// table's defaults are shown in it. Only plain columns of the first source are filled: not Stored,
// not block types and not the record id.
TVlmResult TVlmResultSet::InitRecord(uint8_t *RecBuffer, bool Preset) {
  std::memset(RecBuffer, 0, static_cast<size_t>(RecordSize()));
  if (!Preset || !IsLive())
    return 0;
  // the base table's defaults shown in the new row; the record id it
  // reserves for them is given back (the append takes its own)
  TVlmRelation &base = *FSources[0].Relation;
  std::vector<uint8_t> record(static_cast<size_t>(base.RecordSize()), 0);
  const TVlmResult r = base.InitRecord(record.data(), true);
  if (r < 0)
    return r;
  int32_t id = 0;
  if (base.HasRecordId() && base.GetRecordId(record.data(), id) == 0)
    (void)base.CancelAutoNum(id);
  return Guard([&]() -> TVlmResult {
    TVlmValueHolder value;
    for (int field = 1; field <= ColumnCount(); ++field) {
      const TVlmColumnOrigin &o = FOrigins[static_cast<size_t>(field - 1)];
      const TVlmColumnDef &def = FColumnDefs[field - 1];
      if (o.Kind != qckData || o.Source != 0 || o.Stored || VlmIsBlockType(def.ColumnType()) ||
          o.BaseFieldNo == base.RecordIdFieldNo())
        continue;
      if (base.GetValue(record.data(), o.BaseFieldNo, *value, def.DataType) >= 0)
        (void)SetValue(RecBuffer, field, *value, def.DataType);
    }
    return 0;
  });
}

void TVlmResultSet::ClearRows() {
  FRows.clear();
  FSortKeys.clear();
  FCurrentRow = 0;
  FCurrentBlocks.clear();
}

// Adds a materialised row: a copy of RecordSize bytes with its block map and no record numbers.
void TVlmResultSet::AddRow(const uint8_t *Buffer, std::map<int, std::string> Blocks) {
  FSortKeys.clear();
  TRow row;
  row.Image.assign(Buffer, Buffer + RecordSize());
  row.Blocks = std::move(Blocks);
  FRows.push_back(std::move(row));
}

// Reads the row, which makes it current and repositions the sources, then computes its index item
// under the sort order. RecNo is the record reference stored in the item.
TVlmResult TVlmResultSet::RowKey(int32_t RecNo, uint8_t *Info) {
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize()));
  const TVlmResult r = ReadRecord(RecNo, rec.data());
  if (r < 0)
    return r;
  return Guard([&]() -> TVlmResult {
    CalcIndexInfo(rec.data(), FIndexDef, Info, RecNo);
    return 0;
  });
}

// Hands over the keys that Recalc gathered, one per row in row order. They are returned only when
// there is still one key per row, so keys made stale by an added row come back empty. The source
// is cleared explicitly because a moved-from vector is not guaranteed to be empty.
std::vector<std::string> TVlmResultSet::TakeSortKeys() {
  std::vector<std::string> keys = std::move(FSortKeys);
  FSortKeys.clear();
  if (keys.size() != FRows.size())
    keys.clear();
  return keys;
}

// Re-sorts the rows by their kept images. With Distinct, rows equal in every key level collapse
// into the first of them in sorted order. The top count is applied last.
TVlmResult TVlmResultSet::SortRows(bool Distinct) {
  FSortKeys.clear();
  return Guard([&]() -> TVlmResult {
    TVlmSortDef distinctDef;
    const TVlmSortDef *def = Sorted() ? &FIndexDef : nullptr;
    if (Distinct) {
      // the sort order's levels, then every other column that can be
      // indexed: rows equal in all of them are one row
      std::string spec = CalcIndexSpecification(FIndexDef, false, false, 0, true);
      for (int c = 1; c <= ColumnCount(); ++c) {
        if (!CanIndexColumnType(GetDataType(c)))
          continue;
        bool inOrder = false;
        for (const TVlmSortDef::TItem &item : FIndexDef.Items)
          inOrder = inOrder || item.ColumnNo == c;
        if (inOrder)
          continue;
        if (!spec.empty())
          spec += ", ";
        spec += "$" + std::to_string(c);
      }
      // With no levels at all, every row counts as equal, so Distinct keeps only the first row.
      if (!spec.empty()) {
        if (CalcIndexDefinition(spec, false, distinctDef) < 0)
          return -FServices->LastErrorCode();
        def = &distinctDef;
      } else {
        def = nullptr;
        if (FRows.size() > 1)
          FRows.resize(1);
      }
    }
    if (def && FRows.size() > 1) {
      const size_t size = static_cast<size_t>(kVlmMaxIndexItemSize);
      std::vector<uint8_t> rec(static_cast<size_t>(RecordSize()));
      std::vector<std::string> keys(FRows.size());
      // Each key carries its row's 1-based arrival number as record reference; FromSort gives it
      // back in the item's first four bytes.
      for (int32_t n = 1; n <= RowCount(); ++n) {
        const TRow &row = FRows[static_cast<size_t>(n - 1)];
        std::memcpy(rec.data(), row.Image.data(), rec.size());
        std::string &key = keys[static_cast<size_t>(n - 1)];
        // The key is sized for the largest item and then cut to the length CalcIndexInfo reports.
        key.assign(size, '\0');
        key.resize(
            static_cast<size_t>(CalcIndexInfo(rec.data(), *def, reinterpret_cast<uint8_t *>(key.data()), n)));
      }
      // a merge sort: rows with equal keys keep the order they were found in
      TVlmSorter sorter;
      for (const std::string &key : keys)
        if (!sorter.ToSort(reinterpret_cast<const uint8_t *>(key.data()), static_cast<uint32_t>(key.size())))
          return Fail(vecNotEnoughMemory);
      sorter.SortStart(KeyLevelsOf(*this, *def), 0);
      std::vector<size_t> order;
      order.reserve(FRows.size());
      while (const std::string *k = sorter.FromSort())
        order.push_back(
            static_cast<size_t>(VlmLoad<int32_t>(reinterpret_cast<const uint8_t *>(k->data())) - 1));
      auto at = [&](size_t I) { return reinterpret_cast<const uint8_t *>(keys[I].data()); };
      std::vector<TRow> sorted;
      sorted.reserve(FRows.size());
      size_t previous = 0;
      for (size_t k = 0; k < order.size(); ++k) {
        // After sorting, duplicates are adjacent, so each row is compared only with the last row
        // kept.
        if (Distinct && k > 0 && IsSameIndexKey(at(order[k]), at(previous), *def))
          continue;
        previous = order[k];
        sorted.push_back(std::move(FRows[order[k]]));
      }
      FRows = std::move(sorted);
    }
    if (FTopCount > 0 && RowCount() > FTopCount)
      FRows.resize(static_cast<size_t>(FTopCount));
    return 0;
  });
}

// Refills the rows by running the plan. Each combination the plan finds becomes a row holding each
// node's current record number, or 0 when a node has no current record. Nodes are taken in the
// order of the sources. Unsorted rows are stored as found. Sorted rows wait in pending while their
// keys go to the session sorter, and are then taken back in key order. The keys themselves are
// kept for TakeSortKeys. Either way, the top count stops the collection early.
TVlmResult TVlmResultSet::Recalc(TVlmQueryExecutionPlan &Plan,
                                 const std::vector<TVlmQueryRelationNode *> &Nodes) {
  ClearRows();
  TVlmSorter &sorter = VlmSessionSorter(*FServices);
  const bool sorted = Sorted();
  // ExitSort runs after the Guard whatever it returns, so the session sorter is always released
  // after InitSort.
  if (sorted)
    sorter.InitSort();
  std::vector<TRow> pending;
  const TVlmResult result = Guard([&]() -> TVlmResult {
    std::vector<uint8_t> rec(static_cast<size_t>(RecordSize()));
    // a row's index item, only for a sorted result
    std::vector<uint8_t> key(sorted ? static_cast<size_t>(kVlmMaxIndexItemSize) : 0);
    Plan.Initialize();
    Plan.Reset();
    while (Plan.FindNext()) {
      TRow row;
      row.RecNos.resize(Nodes.size());
      for (size_t i = 0; i < Nodes.size(); ++i)
        row.RecNos[i] = Nodes[i]->Table().FRecord ? Nodes[i]->CurrentRecNo() : 0;
      if (sorted || FKeepsValues) {
        // the row as it is now: for its key, and the values it keeps
        for (size_t i = 0; i < Nodes.size(); ++i)
          FContext.Table(static_cast<int>(i)).FRecord = Nodes[i]->Table().FRecord;
        BuildRow(rec.data(), FKeepsValues ? &row.Blocks : nullptr, nullptr);
        if (FKeepsValues)
          row.Image = rec;
      }
      if (!sorted) {
        FRows.push_back(std::move(row));
        if (FTopCount > 0 && RowCount() >= FTopCount)
          break;
        continue;
      }
      // the row's key under the sort order, numbered by arrival
      pending.push_back(std::move(row));
      const int32_t size =
          CalcIndexInfo(rec.data(), FIndexDef, key.data(), static_cast<int32_t>(pending.size()));
      if (!sorter.ToSort(key.data(), static_cast<uint32_t>(size)))
        return Fail(vecNotEnoughMemory);
    }
    if (sorted) {
      sorter.SortStart(KeyLevelsOf(*this, FIndexDef), 0);
      FRows.reserve(pending.size());
      FSortKeys.reserve(pending.size());
      while (const std::string *k = sorter.FromSort()) {
        const int32_t ref = VlmLoad<int32_t>(reinterpret_cast<const uint8_t *>(k->data()));
        FRows.push_back(std::move(pending[static_cast<size_t>(ref - 1)]));
        FSortKeys.push_back(*k);
        if (FTopCount > 0 && RowCount() >= FTopCount)
          break;
      }
    }
    return 0;
  });
  if (sorted)
    sorter.ExitSort();
  // No context table is left pointing at a record from the plan's run; the next read positions
  // them again.
  for (size_t i = 0; i < FSources.size(); ++i)
    FContext.Table(static_cast<int>(i)).FRecord = nullptr;
  FCurrentRow = 0;
  UpdateRights();
  return result;
}

// ------------------------------------------------------------ walking

int32_t TVlmResultSet::GetFirstRecordNo() { return FRows.empty() ? -vecRecordNotFound : 1; }
int32_t TVlmResultSet::GetLastRecordNo() { return FRows.empty() ? -vecRecordNotFound : RowCount(); }
// RecNo 0 stands before the first row, so it gives 1. With three rows, 3 gives an error.
int32_t TVlmResultSet::GetNextRecordNo(int32_t RecNo) {
  return RecNo >= 0 && RecNo < RowCount() ? RecNo + 1 : -vecRecordNotFound;
}
// RowCount + 1 stands past the end, so it gives the last row. With three rows, 4 gives 3, and 1
// gives an error.
int32_t TVlmResultSet::GetPrevRecordNo(int32_t RecNo) {
  return RecNo >= 2 && RecNo <= RowCount() + 1 ? RecNo - 1 : -vecRecordNotFound;
}

// ------------------------------------------------------------ search

TVlmResult TVlmResultSet::FindSortInfo(int, const uint8_t *SearchInfo, uint8_t *FoundInfo) {
  if (FRows.empty())
    return 0;
  // the searched key sorts before every row with the same levels (record
  // reference 0); the first row not below it is the candidate
  // only the bytes the searched key uses are read from the caller's item
  std::vector<uint8_t> search(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
  // At least the four bytes of the reference are copied, and never more than the largest item.
  const int32_t used = IndexInfoSize(SearchInfo, FIndexDef);
  std::memcpy(search.data(), SearchInfo,
              static_cast<size_t>(std::clamp<int32_t>(used, 4, kVlmMaxIndexItemSize)));
  VlmStore<int32_t>(search.data(), 0);
  std::vector<uint8_t> key(static_cast<size_t>(kVlmMaxIndexItemSize));
  int32_t low = 0, high = RowCount(); // rows low+1 .. high are candidates
  while (low < high) {
    // The upper middle of rows low+1 .. high. Example: low 0 and high 5 give row 3. A row below
    // the key moves low up to it; any other row moves high below it.
    const int32_t mid = low + (high - low) / 2 + 1;
    const TVlmResult r = RowKey(mid, key.data());
    if (r < 0)
      return r;
    bool unique = true;
    if (IndexLess(key.data(), search.data(), unique, 0, FIndexDef))
      low = mid;
    else
      high = mid - 1;
  }
  // Every row sorts below the key.
  if (low >= RowCount())
    return 1;
  const TVlmResult r = RowKey(low + 1, key.data());
  if (r < 0)
    return r;
  if (!IsSameIndexKey(key.data(), search.data(), FIndexDef))
    return 1;
  if (FoundInfo)
    std::memcpy(FoundInfo, key.data(), static_cast<size_t>(IndexInfoSize(key.data(), FIndexDef)));
  return 2;
}

// ------------------------------------------------------------ deleting

// ------------------------------------------------------------ editing
//
// A result is live when its rows are references to the records of one
// table (not materialised): a row read shows the base record, so a row
// written goes to the base record, and the table's notifications bring the
// change back to every result and cursor over it. Only the first table's
// record is written (there is only one); calculated columns are shown, not
// stored. Other rows do not move until the statement runs again, and an
// appended row is the last whatever the sort order.

bool TVlmResultSet::IsLive() const {
  // The low three bits of the table's rights must grant something for the result to be live.
  return !FMaterialized && FSources.size() == 1 && (FSources[0].Relation->Rights() & 7) != 0;
}

// Bit 8 is always set. The low three bits are the table's own when the result is live and zero
// otherwise. Example: table rights 7 give 15; a result that is not live gets 8.
void TVlmResultSet::UpdateRights() {
  SetRights(static_cast<uint16_t>((IsLive() ? FSources[0].Relation->Rights() & 7 : 0) | 8));
}

// The first source's record number for the row, or 0 when RecNo is out of range or there is no
// source.
int32_t TVlmResultSet::BaseRecNo(int32_t RecNo) const {
  if (RecNo < 1 || RecNo > RowCount() || FSources.empty())
    return 0;
  const std::vector<int32_t> &recNos = FRows[static_cast<size_t>(RecNo - 1)].RecNos;
  return recNos.empty() ? 0 : recNos[0];
}

TVlmResult TVlmResultSet::CheckEdit(int32_t RecordNo, const IRelationListener *Excluded) {
  const TVlmResult r = CheckOtherEditors(RecordNo, Excluded);
  if (r < 0 || !IsLive())
    return r;
  // A row without a base record cannot be edited through the table.
  const int32_t base = BaseRecNo(RecordNo);
  if (base <= 0)
    return Fail(vecRecordNotFound);
  // the result's own ear is passed over: its accessors were asked above
  return FSources[0].Relation->CheckEdit(base,
                                         FSourceListeners.empty() ? nullptr : FSourceListeners[0].get());
}

// Only a live row with a base record has an edit to end on the table.
TVlmResult TVlmResultSet::EndEdit(int32_t RecordNo) {
  const int32_t base = IsLive() ? BaseRecNo(RecordNo) : 0;
  return base > 0 ? FSources[0].Relation->EndEdit(base) : 0;
}

// Writes the result's columns from RecBuffer into Base, a record image of the first source. Only
// plain columns of that source are written; block values travel separately through BaseBlobs. Orig
// null, as on append, writes every column. The record id is skipped on append so that the value
// InitRecord gave is kept. A failed conversion is passed to VlmRaiseRecordedOr with a type
// mismatch naming the column.
void TVlmResultSet::CopyToBase(const uint8_t *RecBuffer, const uint8_t *Orig, uint8_t *Base,
                               bool SkipRecordId) {
  TVlmRelation &base = *FSources[0].Relation;
  TVlmValueHolder value;
  for (int field = 1; field <= ColumnCount(); ++field) {
    const TVlmColumnOrigin &o = FOrigins[static_cast<size_t>(field - 1)];
    const TVlmColumnDef &def = FColumnDefs[field - 1];
    if (o.Kind != qckData || o.Source != 0 || o.Stored || VlmIsBlockType(def.ColumnType()) ||
        (SkipRecordId && o.BaseFieldNo == base.RecordIdFieldNo()))
      continue;
    // an unchanged column is not written: the same base column shown twice
    // keeps the value written through the other
    if (Orig && std::memcmp(RecBuffer + def.Position, Orig + def.Position, def.Size) == 0)
      continue;
    if (GetValue(RecBuffer, field, *value, def.DataType) < 0 ||
        base.SetValue(Base, o.BaseFieldNo, *value, def.DataType) < 0) {
      VlmRaiseRecordedOr(*FServices, vecTypeMismatch, TVlmArgs{def.Name});
    }
  }
}

// Blobs points to a TVlmBlobDataList. Each entry is renumbered from the result's column to the
// base column. Entries for out-of-range, Stored or other-source columns are left out.
TVlmBlobDataList TVlmResultSet::BaseBlobs(const void *Blobs) const {
  TVlmBlobDataList list;
  if (!Blobs)
    return list;
  for (const TVlmBlobData &b : *static_cast<const TVlmBlobDataList *>(Blobs)) {
    if (b.FieldNo < 1 || b.FieldNo > static_cast<int>(FOrigins.size()))
      continue;
    const TVlmColumnOrigin &o = FOrigins[static_cast<size_t>(b.FieldNo - 1)];
    if (o.Kind != qckData || o.Source != 0 || o.Stored)
      continue;
    TVlmBlobData copy = b;
    copy.FieldNo = o.BaseFieldNo;
    list.push_back(std::move(copy));
  }
  return list;
}

// The base record is read first so that only the changed columns overwrite it. A copy of it before
// the change is passed as the original for the table's own replace.
TVlmResult TVlmResultSet::ReplaceRecord(uint8_t *RecBuffer, const uint8_t *OrigRecBuffer, void *Blobs,
                                        int32_t RecNo) {
  if (!IsLive() || !HasRight(tarEdit))
    return Fail(vecNoWritePermission, TVlmArgs{FName});
  const int32_t baseNo = BaseRecNo(RecNo);
  if (baseNo <= 0)
    return Fail(vecRecordNotFound);
  TVlmRelation &base = *FSources[0].Relation;
  std::vector<uint8_t> record(static_cast<size_t>(base.RecordSize()), 0);
  TVlmResult r = base.ReadRecord(baseNo, record.data());
  if (r < 0)
    return r;
  const std::vector<uint8_t> old = record;
  r = Guard([&]() -> TVlmResult {
    CopyToBase(RecBuffer, OrigRecBuffer, record.data(), false);
    return 0;
  });
  if (r < 0)
    return r;
  TVlmBlobDataList blobs = BaseBlobs(Blobs);
  return base.ReplaceRecord(record.data(), old.data(), &blobs, baseNo);
}

// Builds a base record from the table's defaults and overlays the row's columns, record id
// excepted. If the copy or the append fails, an id that InitRecord reserved is given back. The new
// row holds only the first source's record number; with kept values, those columns show NULL.
// Returns the new row's 1-based number.
int32_t TVlmResultSet::AppendRecord(uint8_t *RecBuffer, void *Blobs) {
  if (!IsLive() || !HasRight(tarAppend))
    return Fail(vecPermissionDenied, TVlmArgs{});
  TVlmRelation &base = *FSources[0].Relation;
  std::vector<uint8_t> record(static_cast<size_t>(base.RecordSize()), 0);
  TVlmResult r = base.InitRecord(record.data(), true);
  if (r < 0)
    return r;
  int32_t id = 0;
  const bool reserved = base.HasRecordId() && base.GetRecordId(record.data(), id) == 0;
  r = Guard([&]() -> TVlmResult {
    CopyToBase(RecBuffer, nullptr, record.data(), true);
    return 0;
  });
  TVlmBlobDataList blobs = BaseBlobs(Blobs);
  // A failed copy skips the append, but still reaches the id cancellation below.
  const int32_t recNo = r < 0 ? r : base.AppendRecord(record.data(), &blobs);
  if (recNo < 0) {
    if (reserved)
      (void)base.CancelAutoNum(id);
    return recNo;
  }
  TRow row;
  row.RecNos.assign(FSources.size(), 0);
  row.RecNos[0] = recNo;
  FRows.push_back(std::move(row));
  FClientAccessors.NotifyRecordsAppended();
  return RowCount();
}

TVlmResult TVlmResultSet::DeleteRecord(uint8_t *, int32_t RecNo) {
  if (RecNo < 1 || RecNo > RowCount())
    return Fail(vecRecordNotFound);
  if (!IsLive() || !HasRight(tarDelete))
    return Fail(vecNoWritePermission, TVlmArgs{FName});
  const int32_t base = FRows[static_cast<size_t>(RecNo - 1)].RecNos.at(0);
  TSource &s = FSources[0];
  s.Buffer.resize(static_cast<size_t>(s.Relation->RecordSize()));
  const int32_t before = RowCount();
  // The base record is read into the source buffer first because the table's DeleteRecord takes
  // the record image as well as its number.
  TVlmResult r = s.Relation->ReadRecord(base, s.Buffer.data());
  if (r >= 0)
    r = s.Relation->DeleteRecord(s.Buffer.data(), base);
  if (r < 0)
    return r;
  // the table told the result of the deletion, which took the row out; a
  // table that tells nothing leaves it to be taken out here (the later rows
  // move up, they are not renumbered from the last)
  if (RowCount() == before)
    RemoveRow(RecNo);
  return 0;
}

TVlmResult TVlmResultSet::ClearDat() {
  if (FMaterialized || FSources.empty())
    return Fail(vecNotSupported, TVlmArgs{std::string("Deleting rows of this result")});
  // highest record numbers first: a record moved into a freed number is
  // never one still to be deleted
  std::stable_sort(FRows.begin(), FRows.end(),
                   [](const TRow &A, const TRow &B) { return A.RecNos.at(0) < B.RecNos.at(0); });
  int32_t deleted = 0;
  TVlmResult failure = 0;
  // the rows are all going: the result does not follow each deletion
  FFollowing = false;
  TSource &s = FSources[0];
  s.Buffer.resize(static_cast<size_t>(s.Relation->RecordSize()));
  for (auto it = FRows.rbegin(); it != FRows.rend(); ++it) {
    const int32_t base = it->RecNos.at(0);
    if (base <= 0)
      continue;
    TVlmResult r = s.Relation->ReadRecord(base, s.Buffer.data());
    if (r >= 0)
      r = s.Relation->DeleteRecord(s.Buffer.data(), base);
    // A failure does not stop the loop: every remaining row is still tried, and only the first
    // failure is kept.
    if (r < 0) {
      if (failure == 0)
        failure = r;
      continue;
    }
    ++deleted;
  }
  FFollowing = true;
  ClearRows();
  NotifyRelationEmptied();
  // a deletion that failed midway is a failure, whatever was deleted; the
  // count is 16-bit, held at its largest value as the table's own answer is
  // (a count past 32767 must not wrap into a negative "failure")
  if (failure < 0)
    return failure;
  return static_cast<TVlmResult>(std::min<int32_t>(deleted, std::numeric_limits<TVlmResult>::max()));
}

// ------------------------------------------------------------ memo and blob

const std::string *TVlmResultSet::LocalBlock(int FieldNo, int32_t BlockIdx) const {
  if (BlockIdx == 0)
    return nullptr;
  auto it = FCurrentBlocks.find(FieldNo);
  return it == FCurrentBlocks.end() ? nullptr : &it->second;
}

namespace {
// The base relation and column of a data column read from a base table, or
// null for a column whose values the result keeps itself.
struct TBlockSource {
  TVlmRelation *Relation = nullptr;
  int FieldNo = 0;
};
} // namespace

// Declares src in the calling method. It stays null for out-of-range fields, for calculated
// columns and for Stored columns, whose blocks are read from the current row's map instead.
#define VLM_BLOCK_SOURCE(FieldNo)                                                                            \
  TBlockSource src;                                                                                          \
  if (FieldNo >= 1 && FieldNo <= static_cast<int>(FOrigins.size())) {                                        \
    const TVlmColumnOrigin &o = FOrigins[static_cast<size_t>(FieldNo - 1)];                                  \
    if (o.Kind == qckData && o.Source >= 0 && !o.Stored)                                                     \
      src = TBlockSource{FSources[static_cast<size_t>(o.Source)].Relation, o.BaseFieldNo};                   \
  }

int32_t TVlmResultSet::GetMemoLength(int FieldNo, int32_t BlockIdx) {
  VLM_BLOCK_SOURCE(FieldNo)
  if (src.Relation)
    return src.Relation->GetMemoLength(src.FieldNo, BlockIdx);
  const std::string *s = LocalBlock(FieldNo, BlockIdx);
  return s ? static_cast<int32_t>(s->size()) : 0;
}

int32_t TVlmResultSet::GetBlobLength(int FieldNo, int32_t BlockIdx) {
  VLM_BLOCK_SOURCE(FieldNo)
  if (src.Relation)
    return src.Relation->GetBlobLength(src.FieldNo, BlockIdx);
  const std::string *s = LocalBlock(FieldNo, BlockIdx);
  return s ? static_cast<int32_t>(s->size()) : 0;
}

// A kept block starts with its type as a 16-bit value; a block shorter than two bytes gives type
// 0.
int16_t TVlmResultSet::GetBlobType(int FieldNo, int32_t BlockIdx) {
  VLM_BLOCK_SOURCE(FieldNo)
  if (src.Relation)
    return src.Relation->GetBlobType(src.FieldNo, BlockIdx);
  const std::string *s = LocalBlock(FieldNo, BlockIdx);
  return s && s->size() >= 2 ? VlmLoad<int16_t>(reinterpret_cast<const uint8_t *>(s->data())) : int16_t{0};
}

TVlmResult TVlmResultSet::ReadMemoString(int FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                                         std::string &MemoStr) {
  VLM_BLOCK_SOURCE(FieldNo)
  if (src.Relation)
    return src.Relation->ReadMemoString(src.FieldNo, BlockIdx, MaxLen, SupressCrLf, MemoStr);
  const std::string *s = LocalBlock(FieldNo, BlockIdx);
  // A negative MaxLen returns the whole kept value; otherwise at most MaxLen bytes.
  MemoStr = s ? s->substr(0, MaxLen < 0 ? std::string::npos : static_cast<size_t>(MaxLen)) : std::string();
  return 0;
}

TVlmResult TVlmResultSet::ReadBlobData(int FieldNo, int32_t BlockIdx, std::string &BlobData) {
  VLM_BLOCK_SOURCE(FieldNo)
  if (src.Relation)
    return src.Relation->ReadBlobData(src.FieldNo, BlockIdx, BlobData);
  const std::string *s = LocalBlock(FieldNo, BlockIdx);
  BlobData = s ? *s : std::string();
  return 0;
}

TVlmResult TVlmResultSet::ReadBlobDataWide(int FieldNo, int32_t BlockIdx, std::u16string &BlobData) {
  VLM_BLOCK_SOURCE(FieldNo)
  if (src.Relation)
    return src.Relation->ReadBlobDataWide(src.FieldNo, BlockIdx, BlobData);
  const std::string *s = LocalBlock(FieldNo, BlockIdx);
  BlobData.clear();
  // An odd trailing byte is dropped: five bytes give two characters.
  if (s)
    BlobData.assign(reinterpret_cast<const char16_t *>(s->data()), s->size() / 2);
  return 0;
}

#undef VLM_BLOCK_SOURCE

// The value is kept only in the current row's block map, with index 1 in the record marking it
// present.
TVlmResult TVlmResultSet::WriteMemoString(uint8_t *ARecordPtr, int FieldNo, const std::string &MemoStr) {
  FCurrentBlocks[FieldNo] = MemoStr;
  SetBlockIdx(ARecordPtr, FieldNo, 1);
  return 0;
}

TVlmResult TVlmResultSet::WriteBlobData(uint8_t *ARecordPtr, int FieldNo, const std::string &BlobData) {
  FCurrentBlocks[FieldNo] = BlobData;
  SetBlockIdx(ARecordPtr, FieldNo, 1);
  return 0;
}

TVlmResult TVlmResultSet::WriteBlobDataWide(uint8_t *ARecordPtr, int FieldNo,
                                            const std::u16string &BlobData) {
  // Stored as the UTF-16 units' bytes, the same form that BlockImage uses for wide memos.
  FCurrentBlocks[FieldNo] = std::string(reinterpret_cast<const char *>(BlobData.data()), BlobData.size() * 2);
  SetBlockIdx(ARecordPtr, FieldNo, 1);
  return 0;
}

// Both names are cleared first. A column that is calculated or has no source succeeds with empty
// names, while a data column asks its source table for the names of its base field.
TVlmResult TVlmResultSet::GetBaseField(int AFieldNo, std::string &TableName, std::string &ColumnName) {
  TableName.clear();
  ColumnName.clear();
  if (AFieldNo < 1 || AFieldNo > static_cast<int>(FOrigins.size()))
    return Fail(vecNotADataField, TVlmArgs{std::to_string(AFieldNo)});
  const TVlmColumnOrigin &o = FOrigins[static_cast<size_t>(AFieldNo - 1)];
  if (o.Kind != qckData || o.Source < 0)
    return 0;
  return FSources[static_cast<size_t>(o.Source)].Relation->GetBaseField(o.BaseFieldNo, TableName, ColumnName);
}
