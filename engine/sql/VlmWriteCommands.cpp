#include "engine/sql/VlmWriteCommands.h"

#include <algorithm>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCatalog.h"
#include "engine/sql/VlmResultSet.h"
#include "engine/tables/VlmBaseTable.h"

namespace {

[[noreturn]] void Raise(int16_t Code, const TVlmArgs &Args) { throw EVlmEngine(Code, Args); }

// The column of Relation a column list entry ("c" or "t.c") names; 0 when
// none.
int ColumnNumber(const TVlmRelation &Relation, const TVlmExpression &Entry) {
  std::string name = Entry.ColumnName();
  if (const size_t dot = name.rfind('.'); dot != std::string::npos)
    name = name.substr(dot + 1);
  const int column = Relation.FindColumn(name, false);
  return column > 0 ? column : 0;
}

// The columns a write without a column list fills, in column order: all
// but the auto-numbered column, calculated columns and Relation columns
// (which hold no value of their own).
std::vector<int> FillableColumns(const TVlmRelation &Relation) {
  std::vector<int> columns;
  for (int c = 1; c <= Relation.ColumnCount(); ++c) {
    const TVlmColumnDef &def = Relation.GetColumnDef(c);
    if (c == Relation.RecordIdFieldNo() || def.FCalculation || def.ColumnType() == ctRecordId ||
        def.ColumnType() == ctRelation)
      continue;
    columns.push_back(c);
  }
  return columns;
}

// A bare parameter without a type takes the type of the column it is
// written to, so that its text converts to what the column holds.
void TypeBareParameter(TVlmExpression &Value, TVlmVariables &Parameters, const TVlmDataType *ColumnType) {
  TVlmSimpleFactor *f = Value.SingleSimpleFactor();
  if (!f || f->FType != sftParameter)
    return;
  TVlmVariable &v = Parameters.FindOrAdd(f->FParameterName);
  if (!v.FDataType)
    v.FDataType = TVlmDataType::GetVariableType(ColumnType)->GetNullableType(true);
}

// The scalar subquery factors of a tree (those inside its subqueries are
// their own commands').
class TScalarSubQueryFinder : public TVlmSyntaxNodeVisitor {
public:
  using TVlmSyntaxNodeVisitor::PerformOperation;
  void PerformOperation(TVlmFactor &Factor) override {
    if (auto *f = dynamic_cast<TVlmSimpleFactor *>(&Factor); f && f->FType == sftSubQuery && f->FSubQuery)
      Found.push_back(f);
  }
  std::vector<TVlmSimpleFactor *> Found;
};

} // namespace

// ------------------------------------------------------------ base

TVlmWriteCommand::~TVlmWriteCommand() { TVlmWriteCommand::Unprepare(); }

TVlmPrepareArgs TVlmWriteCommand::PrepareArgs() const {
  TVlmPrepareArgs args;
  args.Context = FContext.get();
  args.Options = tpoCaseInsensitive;
  return args;
}

void TVlmWriteCommand::Setup() {
  const std::string &name = SqlCommand().FTableName;
  const TVlmResult index = FCatalog.TryOpenTable(name, "", true, true, 15);
  if (index == -vecFileNotFound)
    Raise(vecTableNotFound, TVlmArgs{name});
  if (index < 0)
    VlmRaiseRecorded(FCatalog.Services(), index);
  FTargetIndex = index;
  FTarget = std::make_unique<TVlmAccessor>(TVlmRelationUse(FCatalog, index), "WriteCommand_Base");
  FContext = std::make_unique<TVscContext>();
  FContext->FVariables = &FStatement.Parameters();
  FTargetEntry = &FContext->AddTable(FTarget->Relation(), name, FTarget->Relation().StdName());
  FTargetEntry->FRecord = nullptr;
  SetupWrite();
}

void TVlmWriteCommand::Unprepare() {
  // copies of a scalar subquery factor no longer reach the sub-command
  for (auto &scalar : FScalars)
    scalar->OnCompute = nullptr;
  FScalars.clear();
  FSubCommands.clear();
  FTargetEntry = nullptr;
  FContext.reset();
  if (FTarget) {
    (void)FTarget->Cancel();
    FTarget.reset();
    FCatalog.CloseUnneededTables(true, false);
  }
  FTargetIndex = 0;
}

void TVlmWriteCommand::GetTouchedRelations(std::vector<int16_t> &ReadRelations,
                                           std::vector<int16_t> &WriteRelations) {
  for (auto &sub : FSubCommands)
    sub->GetTouchedRelations(ReadRelations, WriteRelations);
  if (FTargetIndex > 0 &&
      std::find(WriteRelations.begin(), WriteRelations.end(), FTargetIndex) == WriteRelations.end())
    WriteRelations.push_back(static_cast<int16_t>(FTargetIndex));
}

namespace {

// Why a text cannot go into Column unchanged, "" when it can. The record
// would keep only the first MaxLength characters of a longer text, and an
// 8-bit column would keep "?" for every character its code page lacks (also
// for U+FFFD, which stands for bytes that were no UTF-8): the statement
// would report success for a value it did not store.
std::string TextRefusal(const TVlmColumnDef &Column, const TVlmDataValue &Value, const TVlmDataType *Type) {
  if (!Type || !Type->IsStringType() || !Column.DataType->IsStringType() || Type->IsNull(Value))
    return {};
  const auto &target = static_cast<const TVlmStringType &>(*Column.DataType);
  const auto &source = static_cast<const TVlmStringType &>(*Type);
  uint64_t length = source.GetLength(Value);
  if (target.IsAnsiStringType() && source.IsWideStringType()) {
    const std::u16string text = source.GetText16(Value);
    bool lost = false;
    (void)VlmWideToAnsi(text, target.LocaleId(), &lost);
    if (lost)
      return "The text for column \"" + Column.Name + "\" has characters that its code page " +
             std::to_string(target.CodePage()) + " lacks (" + target.SqlName() + ")";
    // a surrogate pair is one character of the 8-bit text
    length = static_cast<uint64_t>(
        std::count_if(text.begin(), text.end(), [](char16_t C) { return C < 0xDC00 || C > 0xDFFF; }));
  }
  if (!target.IsUnlimited() && length > target.MaxLength())
    return "The text for column \"" + Column.Name + "\" has " + std::to_string(length) + " characters; " +
           target.SqlName() + " holds at most " + std::to_string(target.MaxLength());
  return {};
}

} // namespace

TVlmResult TVlmWriteCommand::Assign(int FieldNo, const TVlmDataValue &Value, const TVlmDataType *Type) {
  TVlmServices &services = FCatalog.Services();
  const TVlmColumnDef &column = FTarget->Relation().GetColumnDef(FieldNo);
  // the conversions of the data types raise plain exceptions, which the
  // table records as engine error 123: for an assignment they mean that
  // the column cannot take the value
  auto mismatch = [&](const std::string &Why) {
    return services.SetLastError(vecTypeMismatch,
                                 TVlmArgs{(Type ? Type->SqlName() : std::string("?")) + "->" +
                                          column.DataType->SqlName() + " (" + column.Name +
                                          (Why.empty() ? "" : ": " + Why) + ")"});
  };
  // NULL into a column that takes none: the conversion would store the
  // type's default (0, a blank text) as if it had been written
  if (Type && Type->IsNull(Value) && !column.DataType->Nullable())
    return services.SetLastError(vecNullNotAllowed, TVlmArgs{column.Name});
  if (const std::string why = TextRefusal(column, Value, Type); !why.empty())
    return services.SetLastError(vecPlainMessage, TVlmArgs{why});
  try {
    const TVlmResult r = FTarget->SetValue(FieldNo, Value, Type);
    // a plain exception a lower layer caught and recorded
    if (r < 0 && services.LastErrorCode() == vecException)
      return mismatch(std::string());
    return r;
  } catch (const EVlmEngine &e) {
    return services.SetLastError(e);
  } catch (const std::exception &e) {
    return mismatch(e.what());
  }
}

int32_t TVlmWriteCommand::Failed(int32_t Result) { return Result; }

int32_t TVlmWriteCommand::Execute() {
  if (!FTarget)
    return VlmFailNotPrepared(FCatalog.Services());
  TVlmServices &services = FCatalog.Services();
  try {
    // every subquery result that does not depend on the row is complete
    // before the first row is written
    for (auto &sub : FSubCommands)
      if (!sub->Correlated())
        (void)sub->Execute();
    const int32_t r = ExecuteWrite();
    FTargetEntry->FRecord = nullptr;
    return r;
  } catch (...) {
    const int16_t r = VlmRecordException(services);
    {
      TVlmKeepLastError keep(services); // the failure, not the cancel's
      if (FTarget->EditState() != esBrowse)
        (void)FTarget->Cancel();
    }
    FTargetEntry->FRecord = nullptr;
    return r;
  }
}

TVlmQueryCommand &TVlmWriteCommand::AddSubCommand(TVlmSqlQuery &Tree, TVlmCursorType CursorType, bool Outer) {
  auto sub = std::make_unique<TVlmQueryCommand>(FStatement, Tree, nullptr);
  sub->FRequestedCursorType = CursorType;
  if (Outer)
    sub->FOuterContext = FContext.get();
  TVlmQueryCommand &q = *sub;
  FSubCommands.push_back(std::move(sub));
  q.Setup();
  q.InitExecution();
  return q;
}

void TVlmWriteCommand::SetupScalarSubQueries(TVlmExpression &E) {
  TScalarSubQueryFinder finder;
  E.TraverseDepthFirst(finder);
  for (TVlmSimpleFactor *f : finder.Found) {
    TVlmScalarSubQuery &scalar = *f->FSubQuery;
    if (!scalar.Optimized) {
      FStatement.OptimizeTree(*scalar.Query);
      scalar.Optimized = true;
    }
    TVlmQueryCommand &q = AddSubCommand(*scalar.Query, tctStatic, true);
    const TVlmResultSet *r = q.ResultSet();
    if (!r)
      Raise(vecNotSupported, TVlmArgs{std::string("Stand-alone table expression")});
    if (r->ColumnCount() != 1)
      Raise(vecTypeMismatch,
            TVlmArgs{"a subquery of " + std::to_string(r->ColumnCount()) + " columns used as one value"});
    scalar.DataType = TVlmDataType::GetVariableType(r->GetColumnDef(1).DataType)->GetNullableType(true);
    scalar.Correlated = q.Correlated();
    scalar.OnCompute = [&q, &scalar]() -> const TVlmDataValue & { return q.ScalarValue(scalar); };
    FScalars.push_back(f->FSubQuery);
  }
}

std::unique_ptr<TVlmSqlQuery>
TVlmWriteCommand::SelectionTree(std::unique_ptr<TVlmSearchCondition> Condition) {
  auto select = std::make_unique<TVlmSqlSelectExpression>(&FCatalog);
  select->FSelectElements.Add(new TVlmSqlSelectElement());
  select->FLabelList.push_back(std::string());
  auto reference = std::make_unique<TVlmSqlTableReference>();
  reference->FTableName = SqlCommand().FTableName;
  reference->FTableAlias = SqlCommand().FTableName;
  select->FTableReferences.FTableReferences.Add(reference.release());
  select->FSearchCondition = std::move(Condition);
  auto term = std::make_unique<TVlmSqlTableTerm>();
  term->FTablePrimitive = std::move(select);
  auto expression = std::make_unique<TVlmSqlTableExpression>();
  expression->FTableTerm = std::move(term);
  auto query = std::make_unique<TVlmSqlQuery>(&FCatalog);
  query->FTableExpression = std::move(expression);
  FStatement.OptimizeTree(*query);
  return query;
}

std::vector<int32_t> TVlmWriteCommand::SelectedRecords(TVlmQueryCommand &Selection) {
  std::vector<int32_t> records;
  TVlmResultSet *result = Selection.ResultSet();
  if (!result)
    Raise(vecUnknownError, TVlmArgs{std::string("no rows selected for ") + SqlCommand().FTableName});
  const int32_t rows = result->RowCount();
  records.reserve(static_cast<size_t>(rows));
  for (int32_t n = 1; n <= rows; ++n) {
    const std::vector<int32_t> &recNos = result->RowRecords(n);
    if (!recNos.empty() && recNos[0] > 0)
      records.push_back(recNos[0]);
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return records;
}

std::vector<int32_t> TVlmWriteCommand::AllRecords() {
  std::vector<int32_t> records;
  FTarget->Reset();
  int16_t r = FTarget->First();
  for (; r >= 0; r = FTarget->Next())
    records.push_back(FTarget->CurrentRecordNo());
  if (r != -vecRecordNotFound)
    VlmRaiseRecorded(FCatalog.Services(), r);
  return records;
}

// ------------------------------------------------------------ INSERT

void TVlmInsertCommand::Unprepare() {
  FSource = nullptr;
  FColumns.clear();
  TVlmWriteCommand::Unprepare();
  FValuesContext.reset();
}

void TVlmInsertCommand::SetupWrite() {
  TVlmSqlInsertCommand &insert = Insert();
  TVlmRelation &relation = FTarget->Relation();
  FColumns.clear();
  for (int i = 0; i < insert.FColumns.Count(); ++i) {
    const int column = ColumnNumber(relation, *insert.FColumns[i]);
    if (column < 1)
      Raise(vecUnknownIdentifier, TVlmArgs{insert.FColumns[i]->ColumnName()});
    FColumns.push_back(column);
  }
  const bool listed = insert.FColumns.Count() > 0;
  size_t count = 0;
  if (insert.FSourceQuery) {
    if (!FSplitDone) {
      FStatement.OptimizeTree(*insert.FSourceQuery);
      FSplitDone = true;
    }
    FSource = &AddSubCommand(*insert.FSourceQuery, tctStatic, false);
    TVlmRelation *source = FSource->ResultRelation();
    if (!source)
      Raise(vecUnknownError, TVlmArgs{std::string("INSERT without a source result")});
    count = static_cast<size_t>(source->ColumnCount());
  } else {
    count = static_cast<size_t>(insert.FValues.Count());
  }
  if (count == 0 || (listed && FColumns.size() != count))
    Raise(vecColumnCountMismatch, TVlmArgs{});
  if (!listed) {
    std::vector<int> fillable = FillableColumns(relation);
    if (fillable.size() < count)
      Raise(vecColumnCountMismatch, TVlmArgs{});
    FColumns.assign(fillable.begin(), fillable.begin() + static_cast<std::ptrdiff_t>(count));
  }
  if (insert.FSourceQuery)
    return;
  // the values read no table: a column name in them is an error
  FValuesContext = std::make_unique<TVscContext>();
  FValuesContext->FVariables = &FStatement.Parameters();
  TVlmPrepareArgs args;
  args.Context = FValuesContext.get();
  args.Options = tpoCaseInsensitive;
  for (int i = 0; i < insert.FValues.Count(); ++i) {
    TVlmExpression &e = *insert.FValues[i];
    TypeBareParameter(e, FStatement.Parameters(),
                      relation.GetColumnDef(FColumns[static_cast<size_t>(i)]).DataType);
    SetupScalarSubQueries(e);
    e.Prepare(args);
    if (!e.FDataType)
      Raise(vecTypeUnknown, TVlmArgs{e.SqlText()});
  }
}

int32_t TVlmInsertCommand::ExecuteWrite() { return Insert().FSourceQuery ? ExecuteQuery() : ExecuteValues(); }

int32_t TVlmInsertCommand::ExecuteValues() {
  TVlmSqlInsertCommand &insert = Insert();
  int32_t r = FTarget->Append();
  if (r < 0)
    return r;
  for (int i = 0; i < insert.FValues.Count(); ++i) {
    TVlmExpression &e = *insert.FValues[i];
    const TVlmDataValue &value = e.Compute(); // an engine error cancels in Execute
    if ((r = Assign(FColumns[static_cast<size_t>(i)], value, e.FDataType)) < 0) {
      (void)FTarget->Cancel();
      return r;
    }
  }
  if ((r = FTarget->Post()) < 0) {
    (void)FTarget->Cancel();
    return r;
  }
  return 1;
}

int32_t TVlmInsertCommand::ExecuteQuery() {
  TVlmRelation *source = FSource->ResultRelation();
  if (!source)
    Raise(vecUnknownError, TVlmArgs{std::string("INSERT without a source result")});
  TVlmRelation &target = FTarget->Relation();
  TVlmAccessor reader(*source, "InsertCommand_Source");
  const int recordId = target.RecordIdFieldNo();
  TVlmValueHolder value;
  std::string bytes;
  std::u16string wide;
  int32_t posted = 0;
  int16_t step = reader.First();
  for (; step >= 0; step = reader.Next()) {
    int32_t r = FTarget->Append();
    if (r < 0)
      return r;
    for (size_t k = 0; k < FColumns.size() && r >= 0; ++k) {
      const int from = static_cast<int>(k) + 1;
      const int to = FColumns[k];
      if (to == recordId)
        continue; // the table numbers its rows
      const TVlmDataType *fromType = source->GetColumnDef(from).DataType;
      const int16_t fromKind = fromType->ColumnType();
      const int16_t toKind = target.GetColumnDef(to).ColumnType();
      if ((r = reader.GetValue(from, *value)) < 0)
        break;
      if (fromType->IsNull(*value)) {
        r = FTarget->SetNull(to);
      } else if (fromKind == toKind && fromKind == ctMemo) {
        // memo and blob contents go over as they are stored
        if ((r = reader.GetMemo(from, bytes)) >= 0)
          r = FTarget->SetMemo(to, std::move(bytes));
      } else if (fromKind == toKind && fromKind == ctBlob) {
        if ((r = reader.GetBlob(from, bytes)) >= 0)
          r = FTarget->SetBlob(to, std::move(bytes));
      } else if (fromKind == toKind && fromKind == ctWideMemo) {
        if ((r = reader.GetWideMemo(from, wide)) >= 0)
          r = FTarget->SetWideMemo(to, std::move(wide));
      } else if (fromKind == ctMemo) {
        if ((r = reader.GetMemo(from, bytes)) >= 0)
          r = FTarget->SetAsStringA(to, bytes);
      } else if (fromKind == ctWideMemo) {
        if ((r = reader.GetWideMemo(from, wide)) >= 0)
          r = FTarget->SetAsStringW(to, wide);
      } else if (fromKind == ctBlob) {
        r = FCatalog.Services().SetLastError(
            vecTypeMismatch,
            TVlmArgs{source->GetColumnDef(from).Name + "->" + target.GetColumnDef(to).DataType->SqlName()});
      } else {
        // typed: a float keeps every digit, a date its value
        r = Assign(to, *value, fromType);
      }
    }
    if (r >= 0)
      r = FTarget->Post();
    if (r < 0) {
      (void)FTarget->Cancel();
      return r;
    }
    ++posted;
  }
  if (step != -vecRecordNotFound)
    VlmRaiseRecorded(FCatalog.Services(), step);
  return posted;
}

// ------------------------------------------------------------ UPDATE

void TVlmUpdateCommand::Split() {
  if (FSplitDone)
    return;
  TVlmSqlUpdateCommand &update = Update();
  if (update.FSearchCondition)
    FSelectionTree = SelectionTree(std::move(update.FSearchCondition));
  for (int i = 0; i < update.FSubQueries.Count(); ++i)
    if (TVlmSqlQuery *q = update.FSubQueries[i])
      FStatement.OptimizeTree(*q);
  FSplitDone = true;
}

void TVlmUpdateCommand::Unprepare() {
  FSelection = nullptr;
  FColumns.clear();
  FValueQueries.clear();
  TVlmWriteCommand::Unprepare();
}

void TVlmUpdateCommand::SetupWrite() {
  TVlmSqlUpdateCommand &update = Update();
  TVlmRelation &relation = FTarget->Relation();
  FColumns.clear();
  FValueQueries.clear();
  for (int i = 0; i < update.FColumns.Count(); ++i) {
    const int column = ColumnNumber(relation, *update.FColumns[i]);
    if (column < 1)
      Raise(vecUnknownIdentifier, TVlmArgs{update.FColumns[i]->ColumnName()});
    FColumns.push_back(column);
    TVlmQueryCommand *sub = nullptr;
    if (TVlmSqlQuery *q = i < update.FSubQueries.Count() ? update.FSubQueries[i] : nullptr) {
      sub = &AddSubCommand(*q, tctStatic, true);
      TVlmRelation *result = sub->ResultRelation();
      if (!result || result->ColumnCount() < 1)
        Raise(vecUnknownError, TVlmArgs{std::string("SET without a subquery result")});
    } else {
      TVlmExpression &e = *update.FExpressions[i];
      TypeBareParameter(e, FStatement.Parameters(), relation.GetColumnDef(column).DataType);
      SetupScalarSubQueries(e);
      e.Prepare(PrepareArgs());
      if (!e.FDataType)
        Raise(vecTypeUnknown, TVlmArgs{e.SqlText()});
    }
    FValueQueries.push_back(sub);
  }
  FSelection = FSelectionTree ? &AddSubCommand(*FSelectionTree, tctStatic, false) : nullptr;
}

int32_t TVlmUpdateCommand::ExecuteWrite() {
  TVlmSqlUpdateCommand &update = Update();
  TVlmRelation &relation = FTarget->Relation();
  if (relation.RecordCount() == 0)
    return 0;
  // the rows to change are fixed before the first changes: an index on a
  // changed column cannot bring a row round twice
  const std::vector<int32_t> rows = FSelection ? SelectedRecords(*FSelection) : AllRecords();
  FTarget->Reset();
  std::vector<uint8_t> old(static_cast<size_t>(relation.RecordSize()));
  std::vector<uint8_t> subRecord;
  TVlmValueHolder value;
  int32_t updated = 0;
  for (const int32_t recNo : rows) {
    if (FTarget->GotoRecord(recNo) < 0)
      continue; // gone since it was chosen (a cascade of an earlier row)
    // the values are computed from the row as it was
    FTarget->GetRecord(old.data());
    FTargetEntry->FRecord = old.data();
    for (TVlmQueryCommand *q : FValueQueries)
      if (q && q->Correlated() && q->RefreshOuterReferences())
        (void)q->Execute();
    if (FTarget->Edit() < 0)
      return vrcTableLocked;
    for (size_t i = 0; i < FColumns.size(); ++i) {
      TVlmResult r = 0;
      try {
        if (TVlmQueryCommand *q = FValueQueries[i]) {
          // the subquery's first row gives the value; none gives NULL
          TVlmResultSet *result = q->ResultSet();
          if (!result || result->RowCount() == 0) {
            r = FTarget->SetNull(FColumns[i]);
          } else {
            subRecord.assign(static_cast<size_t>(result->RecordSize()), 0);
            const TVlmDataType *type = result->GetColumnDef(1).DataType;
            r = result->ReadRecord(1, subRecord.data());
            if (r >= 0)
              r = result->GetValue(subRecord.data(), 1, *value, type);
            if (r >= 0)
              r = Assign(FColumns[i], *value, type);
          }
        } else {
          TVlmExpression &e = *update.FExpressions[static_cast<int>(i)];
          r = Assign(FColumns[i], e.Compute(), e.FDataType);
        }
      } catch (const EVlmEngine &) {
        (void)VlmRecordException(FCatalog.Services());
        TVlmKeepLastError keep(FCatalog.Services()); // the failure, not the cancel's
        (void)FTarget->Cancel();
        return vrcCannotWrite;
      }
      if (r < 0) {
        (void)FTarget->Cancel();
        return vrcCannotWrite;
      }
    }
    if (FTarget->Post() < 0) {
      (void)FTarget->Cancel();
      return vrcCannotWrite;
    }
    ++updated;
  }
  return updated;
}

// ------------------------------------------------------------ DELETE

void TVlmDeleteCommand::Split() {
  if (FSplitDone)
    return;
  if (Delete().FSearchCondition)
    FSelectionTree = SelectionTree(std::move(Delete().FSearchCondition));
  FSplitDone = true;
}

void TVlmDeleteCommand::Unprepare() {
  FSelection = nullptr;
  TVlmWriteCommand::Unprepare();
}

void TVlmDeleteCommand::SetupWrite() {
  FSelection = FSelectionTree ? &AddSubCommand(*FSelectionTree, tctStatic, false) : nullptr;
}

namespace {

// Whether emptying Table at once keeps every rule: no transaction runs (its
// log undoes row changes, not the emptying) and no open table has a foreign
// key naming Table (its delete rules are run row by row).
bool MayEmptyAtOnce(TVlmCatalog &Catalog, TVlmRelation &Table) {
  if (!dynamic_cast<TVlmBaseTable *>(&Table) || Catalog.TransactionState() != tilNone)
    return false;
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    auto *child = dynamic_cast<TVlmBaseTable *>(Catalog.GetRelation(i));
    if (!child || !child->Active())
      continue;
    for (int32_t k = 0; k < child->IntegrityRuleCount(); ++k)
      if (Table.IsSameTableName(child->GetIntegrityRule(k).ParentTable))
        return false;
  }
  return true;
}

} // namespace

int32_t TVlmDeleteCommand::ExecuteWrite() {
  TVlmRelation &relation = FTarget->Relation();
  std::vector<int32_t> rows;
  if (!FSelection) {
    const int32_t count = relation.RecordCount();
    if (count <= 0)
      return 0;
    if (MayEmptyAtOnce(FCatalog, relation)) {
      // the count is taken here: the table's own answer is 16-bit
      if (relation.ClearDat() < 0)
        return Failed(vrcCannotExecuteSql);
      return count;
    }
    rows = AllRecords();
  } else {
    rows = SelectedRecords(*FSelection);
  }
  FTarget->Reset();
  // from the highest record number down: a record that moves into a freed
  // number comes from above it and has been dealt with
  int32_t deleted = 0;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const int16_t found = FTarget->GotoRecord(*it);
    if (found == -vecRecordNotFound)
      continue; // gone already (a cascade of an earlier row)
    if (found < 0 || FTarget->DeleteRecord() < 0)
      return Failed(vrcCannotExecuteSql);
    ++deleted;
  }
  return deleted;
}

// ------------------------------------------------------------ factory

std::unique_ptr<TVlmCommand> VlmCreateWriteCommand(TVlmStatement &Statement,
                                                   std::unique_ptr<TVlmSqlCommand> &SqlCommand) {
  TVlmSqlCommand *c = SqlCommand.get();
  if (dynamic_cast<TVlmSqlInsertCommand *>(c))
    return std::make_unique<TVlmInsertCommand>(Statement, std::move(SqlCommand));
  if (dynamic_cast<TVlmSqlUpdateCommand *>(c))
    return std::make_unique<TVlmUpdateCommand>(Statement, std::move(SqlCommand));
  if (dynamic_cast<TVlmSqlDeleteCommand *>(c))
    return std::make_unique<TVlmDeleteCommand>(Statement, std::move(SqlCommand));
  return nullptr;
}
