/*
 * Fills one of eight reserved information tables (sys_UserTables, sys_UserColumns and the others)
 * with rows that describe the database's user tables. VlmOpenInformationTable looks the name up in
 * kInfoNames, creates the temporary target through the catalog and walks the catalog's table
 * names. For each source relation, TInfoWriter::AddRows dispatches on the kind and emits rows
 * through Row, which appends, fills and posts one record on the shared accessor. The cell order of
 * every Row call must match the column list ColumnsOf gives for the same kind.
 */
#include "engine/session/VlmInfoTables.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <variant>

#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmFileNames.h"
#include "platform/IcuText.h"

// Building one table:
//  1. the temporary table of the reserved name's columns is created and
//     opened (CreateAndOpenTempTable);
//  2. for every table name of the database (GetTableNames) that does not
//     begin with "sys_" and is no temporary relation of the session, the
//     open relation of that name is used, or the table is opened read-only,
//     building no index, for the time of its rows (TryOpenTable with
//     kVlmRightNoIndexBuild, then TryCloseRelation);
//  3. its rows are appended through an accessor tagged "<name>_Temp";
//  4. a row that cannot be written drops the whole table and answers the
//     failure: an information table that lacks rows would be a wrong answer.

namespace {

// The ordinal of each kind is its position in kInfoNames; VlmOpenInformationTable derives the kind
// from that position, so the enum, kInfoNames and ColumnsOf must keep the same order.
enum TInfoKind {
  ikTables,
  ikColumns,
  ikTableConstraints,
  ikKeyColumns,
  ikCheckConstraints,
  ikReferentialConstraints,
  ikIndexes,
  ikIndexColumns
};

// The canonical spellings; the temporary table is created under the entry found here, not under
// the caller's spelling.
constexpr const char *kInfoNames[] = {"sys_UserTables",           "sys_UserColumns",
                                      "sys_UserTableConstraints", "sys_UserKeyColumns",
                                      "sys_UserCheckConstraints", "sys_UserReferentialConstraints",
                                      "sys_UserIndexes",          "sys_UserIndexColumns"};

// Column options: not nullable, nullable, and the secret mark of "Key".
constexpr uint32_t kNotNull = 0;
// Columns without this bit are not nullable; only Precision, Expression and Specification of
// sys_UserColumns carry it.
constexpr uint32_t kNullable = 0x20;
constexpr uint32_t kSecret = 0x10;

// "PrimaryKey,Unique,ForeignKey,Check" and the other enumerations' items.
constexpr uint8_t kConstraintPrimaryKey = 1, kConstraintUnique = 2, kConstraintForeignKey = 3,
                  kConstraintCheck = 4;
// Enumeration values are 1-based in the order of the items text; 0 is written as the enumeration's
// empty value (see Row).
constexpr uint8_t kRuleNoAction = 1, kRuleCascade = 2;
constexpr uint8_t kIndexHierarchical = 1, kIndexCalculated = 2, kIndexFullText = 3;
// kNoDirection is 0, so a full-text level gets an empty SortDirection.
constexpr uint8_t kAscending = 1, kDescending = 2, kNoDirection = 0;

// Length becomes the column's size; specification and formula stay empty.
TVlmColumnSpec Wide(const char *Name, int32_t Length, uint32_t Options = kNotNull) {
  return TVlmColumnSpec{Name, ctWideString, Length, Options, "", ""};
}
// Size 0: the type alone fixes the storage.
TVlmColumnSpec Plain(const char *Name, int16_t Type, uint32_t Options = kNotNull) {
  return TVlmColumnSpec{Name, Type, 0, Options, "", ""};
}
// The comma-separated item list goes in the specification slot of the column spec.
TVlmColumnSpec Enumeration(const char *Name, const char *Items) {
  return TVlmColumnSpec{Name, ctEnum, 0, kNotNull, Items, ""};
}

// The returned order is the field order Row fills, field 1 first.
std::vector<TVlmColumnSpec> ColumnsOf(TInfoKind Kind) {
  switch (Kind) {
  case ikTables:
    return {Wide("TableName", 40), Wide("FileName", 255), Wide("Key", 40, kSecret)};
  case ikColumns:
    return {Wide("TableName", 40),
            Wide("ColumnName", 40),
            Plain("Ordinal", ctInt16),
            Plain("DataType", ctByte),
            Plain("Nullable", ctBoolean),
            Plain("Precision", ctInt16, kNullable),
            Plain("ExpressionType", ctByte),
            Wide("Expression", 255, kNullable),
            Wide("Specification", 255, kNullable)};
  case ikTableConstraints:
    return {Wide("ConstraintName", 40), Wide("TableName", 40),
            Enumeration("ConstraintType", "PrimaryKey,Unique,ForeignKey,Check")};
  case ikKeyColumns:
    return {Wide("TableName", 40), Wide("IndexName", 40), Wide("ColumnName", 40), Plain("Ordinal", ctInt16)};
  case ikCheckConstraints:
    return {Wide("TableName", 40), Wide("ConstraintName", 40), Wide("CheckClause", 1000)};
  case ikReferentialConstraints:
    return {Wide("TableName", 40),
            Wide("ConstraintName", 40),
            Wide("ReferencedTableName", 40),
            Wide("UniqueConstraintName", 40),
            Enumeration("UpdateRule", "NoAction,Cascade"),
            Enumeration("DeleteRule", "NoAction,Cascade")};
  case ikIndexes:
    return {Wide("TableName", 40), Wide("IndexName", 40), Enumeration("IndexKind", "Hierarchical,Calculated"),
            Plain("IsUnique", ctBoolean)};
  case ikIndexColumns:
    return {Wide("TableName", 40), Wide("IndexName", 40), Wide("ColumnName", 40), Plain("Ordinal", ctInt16),
            Enumeration("SortDirection", "Ascending,Descending")};
  }
  return {};
}

// One value of a row, in column order; monostate writes null.
using TCell = std::variant<std::monostate, std::string, int64_t, bool>;

// Any action other than none or cascade maps to 0, which Row writes as an empty enumeration value.
uint8_t RuleOf(uint8_t Action) {
  switch (Action) {
  case traNone:
    return kRuleNoAction;
  case traCascade:
    return kRuleCascade;
  default:
    return 0;
  }
}

// Writes the rows of one source table into the information table.
class TInfoWriter {
public:
  // The accessor is held by reference and must outlive the writer.
  TInfoWriter(TInfoKind AKind, TVlmAccessor &AWriter) : FKind(AKind), FWriter(AWriter) {}

  // The rows of Source; 0 or the failure of writing one.
  TVlmResult AddRows(TVlmRelation &Source) {
    // FName is reset for each source and fills the table-name cell of every row written for it.
    FName = Source.StdName();
    // Null for a relation that is not a base table: then FileName falls back to the name, KeyMask
    // gives an empty text, and ForEachIndex yields nothing.
    auto *table = dynamic_cast<TVlmBaseTable *>(&Source);
    switch (FKind) {
    case ikTables:
      return Row({FName, table ? table->FileName() : FName, KeyMask(table)});
    case ikColumns:
      return ColumnRows(Source);
    case ikTableConstraints:
      return ConstraintRows(Source, table);
    case ikKeyColumns:
      return KeyColumnRows(Source, table);
    case ikCheckConstraints:
      for (int32_t i = 0; i < Source.ConstraintCount(); ++i) {
        const TVlmCheckDef &check = Source.GetConstraint(i);
        if (TVlmResult r = Row({FName, check.Name, check.FCondition}); r < 0)
          return r;
      }
      return 0;
    case ikReferentialConstraints:
      // Each foreign key names sys_Primary as its UniqueConstraintName, and its actions go through
      // RuleOf.
      for (int32_t i = 0; i < Source.IntegrityRuleCount(); ++i) {
        const TVlmForeignKeyDef &fk = Source.GetIntegrityRule(i);
        if (TVlmResult r = Row({FName, fk.Name, VlmStdTableName(fk.ParentTable), std::string("sys_Primary"),
                                int64_t{RuleOf(fk.UpdateAction)}, int64_t{RuleOf(fk.DeleteAction)}});
            r < 0)
          return r;
      }
      return 0;
    case ikIndexes:
      return IndexRows(table);
    case ikIndexColumns:
      return IndexColumnRows(Source, table);
    }
    return 0;
  }

private:
  static TCell KeyMask(TVlmBaseTable *Table) {
    // Masked only when the table's data file exists and uses an encryption method other than
    // emNone; the key itself is never written.
    const bool protectedByKey = Table && Table->DataFile() && Table->DataFile()->EncryptionMethod() != emNone;
    return std::string(protectedByKey ? "********" : "");
  }

  TVlmResult ColumnRows(TVlmRelation &Source) {
    // Column numbers are 1-based; c is also written as the Ordinal.
    for (int c = 1; c <= Source.ColumnCount(); ++c) {
      const TVlmColumnDef &column = Source.GetColumnDef(c);
      const TVlmColumnSpec form = VlmColumnSpecOf(column);
      // Left as monostate (null) for every type except string, wide string, float and time, which
      // take the size of the column's spec.
      TCell precision;
      switch (column.ColumnType()) {
      case ctString:
      case ctWideString:
      case ctFloat:
      case ctTime:
        precision = int64_t{form.Size};
        break;
      default:
        break;
      }
      TCell expressionType = int64_t{0}, expression;
      if (column.FCalculation) {
        // A zero FPurposes falls back to the purposes derived from the column options; only the
        // low three bits are kept, e.g. 0x0D gives 5.
        const uint8_t purposes = column.FCalculation->FPurposes ? column.FCalculation->FPurposes
                                                                : VlmCalculationPurposes(column.Options);
        expressionType = int64_t{purposes & 0x07};
        expression = column.FCalculation->FSource;
      }
      TCell details; // collation, items, index expression or linked table
      switch (column.ColumnType()) {
      case ctString:
      case ctMemo:
      case ctWideString:
      case ctWideMemo: {
        // An explicit collation in the spec wins; otherwise the string type's collation name is
        // used, and if that is empty too, the fixed built-in name.
        std::string collation = form.Specification;
        if (auto *type = dynamic_cast<const TVlmStringType *>(column.DataType); type && collation.empty())
          collation = type->CollationName();
        details = collation.empty() ? std::string("Velmora") : collation;
        break;
      }
      case ctEnum:
      case ctRecordId:
      case ctLink:
      case ctRelation:
        // An empty specification leaves the cell null.
        if (!form.Specification.empty())
          details = form.Specification;
        break;
      default:
        break;
      }
      if (TVlmResult r = Row({FName, column.Name, int64_t{c}, int64_t{column.ColumnType()},
                              column.IsNullable(), precision, expressionType, expression, details});
          r < 0)
        return r;
    }
    return 0;
  }

  // The registered index objects of a stored table, by number; never
  // opened here.
  template <class F> static TVlmResult ForEachIndex(TVlmBaseTable *Table, F Body) {
    // A null table gives 0 without calling Body.
    if (!Table)
      return 0;
    // The bounds are inclusive; numbers with no registered index are skipped, and the first
    // negative result from Body stops the walk.
    for (int n = Table->FirstIndexNo(); n <= Table->LastIndexNo(); ++n)
      if (TVlmIndexFile *index = Table->RegisteredIndex(n))
        if (TVlmResult r = Body(n, *index); r < 0)
          return r;
    return 0;
  }

  // An index without a definition is never treated as calculated.
  static bool IsCalculated(const TVlmIndexFile &Index) { return Index.HasIndexDef() && Index.Calculated(); }

  TVlmResult ConstraintRows(TVlmRelation &Source, TVlmBaseTable *Table) {
    if (TVlmResult r = ForEachIndex(Table,
                                    [&](int, TVlmIndexFile &index) -> TVlmResult {
                                      // Only unique, non-calculated indexes are key constraints;
                                      // the one named sys_Primary is the primary key.
                                      if (!index.MustBeUnique() || IsCalculated(index))
                                        return 0;
                                      const uint8_t type = SameName(index.Name(), "sys_Primary")
                                                               ? kConstraintPrimaryKey
                                                               : kConstraintUnique;
                                      // ConstraintName comes before TableName here, as in the
                                      // column list of this kind.
                                      return Row({index.Name(), FName, int64_t{type}});
                                    });
        r < 0)
      return r;
    // Rows come in this order: unique indexes first, then checks, then foreign keys.
    for (int32_t i = 0; i < Source.ConstraintCount(); ++i)
      if (TVlmResult r = Row({Source.GetConstraint(i).Name, FName, int64_t{kConstraintCheck}}); r < 0)
        return r;
    for (int32_t i = 0; i < Source.IntegrityRuleCount(); ++i)
      if (TVlmResult r = Row({Source.GetIntegrityRule(i).Name, FName, int64_t{kConstraintForeignKey}}); r < 0)
        return r;
    return 0;
  }

  TVlmResult KeyColumnRows(TVlmRelation &Source, TVlmBaseTable *Table) {
    // The record-id column is reported first as key sys_Inr, with its field number as the Ordinal.
    if (Source.HasRecordId())
      if (TVlmResult r = Row({FName, std::string("sys_Inr"), Source.GetFieldName(Source.RecordIdFieldNo()),
                              int64_t{Source.RecordIdFieldNo()}});
          r < 0)
        return r;
    return ForEachIndex(Table, [&](int n, TVlmIndexFile &index) -> TVlmResult {
      // the record-id index is the row above
      if (!index.MustBeUnique() || IsCalculated(index) || !index.HasIndexDef() ||
          (Source.HasRecordId() && n == Source.InrIndexNo()))
        return 0;
      for (const TVlmSortDef::TItem &level : index.IndexDef().Items) {
        // Levels on column numbers outside 1..ColumnCount are skipped; the Ordinal written is the
        // column number, not the level's position.
        if (level.ColumnNo < 1 || level.ColumnNo > Source.ColumnCount())
          continue;
        if (TVlmResult r =
                Row({FName, index.Name(), Source.GetFieldName(level.ColumnNo), int64_t{level.ColumnNo}});
            r < 0)
          return r;
      }
      return 0;
    });
  }

  TVlmResult IndexRows(TVlmBaseTable *Table) {
    if (TVlmResult r = ForEachIndex(Table,
                                    [&](int, TVlmIndexFile &index) -> TVlmResult {
                                      // Every registered index is listed, unique or not.
                                      const uint8_t kind =
                                          IsCalculated(index) ? kIndexCalculated : kIndexHierarchical;
                                      return Row({FName, index.Name(), int64_t{kind}, index.MustBeUnique()});
                                    });
        r < 0)
      return r;
    // Full-text indexes are listed only when open, and always as not unique.
    if (Table)
      for (const auto &index : Table->FullTextIndexes())
        if (index && index->IsOpen())
          if (TVlmResult r = Row({FName, index->Name(), int64_t{kIndexFullText}, false}); r < 0)
            return r;
    return 0;
  }

  TVlmResult IndexColumnRows(TVlmRelation &Source, TVlmBaseTable *Table) {
    auto levels = [&](const TVlmIndexFile &Index, bool FullText) -> TVlmResult {
      // The ordinal counts every level, skipped ones included: levels on columns 3, 0, 2 give
      // ordinals 1 and 3.
      int ordinal = 0;
      for (const TVlmSortDef::TItem &level : Index.IndexDef().Items) {
        ++ordinal;
        if (level.ColumnNo < 1 || level.ColumnNo > Source.ColumnCount())
          continue;
        const uint8_t direction = FullText                                 ? kNoDirection
                                  : (level.Flags & kVlmSortItemDescending) ? kDescending
                                                                           : kAscending;
        if (TVlmResult r = Row({FName, Index.Name(), Source.GetFieldName(level.ColumnNo), int64_t{ordinal},
                                int64_t{direction}});
            r < 0)
          return r;
      }
      return 0;
    };
    if (TVlmResult r = ForEachIndex(Table,
                                    [&](int, TVlmIndexFile &index) -> TVlmResult {
                                      // Unlike the other kinds, registered indexes here are listed
                                      // only when open.
                                      if (!index.IsOpen() || !index.HasIndexDef() || IsCalculated(index))
                                        return 0;
                                      return levels(index, false);
                                    });
        r < 0)
      return r;
    if (Table)
      for (const auto &index : Table->FullTextIndexes())
        if (index && index->IsOpen() && index->HasIndexDef())
          if (TVlmResult r = levels(*index, true); r < 0)
            return r;
    return 0;
  }

  // Appends one row: Append, the values, Post. 0 or the failure (the
  // append is cancelled).
  TVlmResult Row(std::initializer_list<TCell> Cells) {
    // Cells are assigned to fields 1, 2, ... in order; a list shorter than the column list leaves
    // the remaining fields as Append set them.
    TVlmRelation &target = FWriter.Relation();
    if (int32_t r = FWriter.Append(); r < 0)
      return static_cast<TVlmResult>(r);
    uint8_t *record = FWriter.WorkRecord();
    int field = 0;
    try {
      for (const TCell &cell : Cells) {
        ++field;
        if (std::holds_alternative<std::monostate>(cell)) {
          target.SetWideString(record, field, u"", true);
        } else if (const auto *text = std::get_if<std::string>(&cell)) {
          target.SetWideString(record, field, IcuUtf8ToUtf16(*text));
        } else if (const auto *flag = std::get_if<bool>(&cell)) {
          target.SetBoolean(record, field, *flag);
        } else {
          const int64_t number = std::get<int64_t>(cell);
          // A zero value for an enumeration field zero-fills its bytes in the record instead of
          // storing 0 through SetInt64.
          if (target.GetDataType(field) == ctEnum && number == 0)
            // no item: the enumeration's empty value
            std::fill_n(record + target.GetFieldPos(field), target.GetFieldSize(field), uint8_t{0});
          else
            target.SetInt64(record, field, number);
        }
      }
    } catch (...) {
      (void)FWriter.Cancel();
      // Any exception while filling cancels the append and is recorded on the target's services.
      return VlmRecordException(target.Services());
    }
    // A failed post also cancels, so the accessor is left without a pending append for the next
    // row or the cleanup.
    if (int32_t r = FWriter.Post(); r < 0) {
      (void)FWriter.Cancel();
      return static_cast<TVlmResult>(r);
    }
    return 0;
  }

  TInfoKind FKind;
  TVlmAccessor &FWriter;
  std::string FName;
};

} // namespace

// Returns the relation index of the filled table; a negative result when the name is not a
// reserved one, the table cannot be created, or a row fails, in which case the table is closed
// again.
TVlmResult VlmOpenInformationTable(TVlmCatalog &Catalog, const std::string &Name) {
  const auto found = std::find_if(std::begin(kInfoNames), std::end(kInfoNames),
                                  [&](const char *n) { return SameName(Name, n); });
  TVlmServices &services = Catalog.Services();
  if (found == std::end(kInfoNames))
    return services.SetLastError(vecFileNotFound, TVlmArgs{Name});
  const auto kind = static_cast<TInfoKind>(std::distance(std::begin(kInfoNames), found));
  const TVlmResult index = Catalog.CreateAndOpenTempTable(*found, ColumnsOf(kind));
  if (index < 0)
    return index;
  TVlmRelation &target = *Catalog.GetRelation(index);
  TVlmResult result = 0;
  std::optional<TVlmKeepLastError> failure; // the error answered, kept across the cleanup
  {
    TVlmAccessor writer(target, target.StdName() + "_Temp");
    TInfoWriter rows(kind, writer);
    for (const std::string &tableName : Catalog.GetTableNames()) {
      // Reserved tables, the information tables included, never describe themselves.
      if (VlmStartsWithText(tableName, "sys_"))
        continue;
      TVlmRltnIdx source = Catalog.FindRltnIdx(tableName);
      // the session's own scratch tables (results of set operations,
      // grouping) are no tables of the database
      if (source != 0 && Catalog.GetRelation(source)->IsTemporary())
        continue;
      // what opening and closing report (a table that cannot be read is
      // passed over, an index left unbuilt) is no error of this table
      TVlmKeepLastError before(services);
      const bool opened = source == 0;
      if (opened) {
        const TVlmResult r = Catalog.TryOpenTable(tableName, "", false, false, kVlmRightNoIndexBuild);
        // A table that cannot be opened is left out, and the error from the failed open is not
        // kept.
        if (r <= 0)
          continue;
        // A positive result from TryOpenTable is the new relation index.
        source = static_cast<TVlmRltnIdx>(r);
      }
      result = rows.AddRows(*Catalog.GetRelation(source));
      if (result < 0)
        failure.emplace(services); // outlives "before": the failure is what is left
      // Only a table opened here is closed again; a relation the session already had open stays
      // open.
      if (opened)
        (void)Catalog.TryCloseRelation(source, false, true);
      if (result < 0)
        break;
    }
  }
  if (result < 0) {
    if (!failure)
      failure.emplace(services);
    (void)Catalog.CloseRelation(index, false, true);
    return result;
  }
  // On success the temporary table stays open and belongs to the caller.
  return index;
}
