#include "engine/sql/VlmStatement.h"

#include <algorithm>
#include <functional>
#include <map>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCatalog.h"
#include "engine/session/VlmCatalogLocks.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/sql/VlmAliasRelation.h"
#include "engine/sql/VlmDefinitionCommands.h"
#include "engine/sql/VlmExpressionSupport.h"
#include "engine/sql/VlmQueryExecPlan.h"
#include "engine/sql/VlmResultSet.h"
#include "engine/sql/VlmSqlParser.h"
#include "engine/sql/VlmTransactionCommands.h"
#include "engine/sql/VlmWriteCommands.h"
#include "engine/tables/VlmIndexFile.h"
#include "engine/tables/VlmTreeBase.h"
#include "platform/IcuText.h"

namespace {

constexpr size_t kMaxColumnNameLength = 40;

[[noreturn]] void Raise(int16_t Code, const TVlmArgs &Args) { throw EVlmEngine(Code, Args); }

// A column reference expression "Table.Column".
std::unique_ptr<TVlmExpression> ColumnReference(const std::string &Table, const std::string &Column) {
  auto factor = std::make_unique<TVlmSimpleFactor>();
  factor->FType = sftColumn;
  factor->FColumnNameOrLiteral = Table.empty() ? Column : Table + "." + Column;
  auto term = std::make_unique<TVlmTerm>();
  term->FFactor = std::move(factor);
  auto expression = std::make_unique<TVlmExpression>();
  expression->FTerm = std::move(term);
  return expression;
}

// The type a result column of Type takes: level 6, AUTOINC as an integer,
// nullable when asked.
const TVlmDataType *ResultColumnType(const TVlmDataType *Type, bool Nullable) {
  if (Type->ColumnType() == ctRecordId)
    return TVlmDataType::GetDataType(ctLongInt, true, 6);
  const TVlmDataType *t = Type->GetLevelType(6);
  return Nullable ? t->GetNullableType(true) : t;
}

} // namespace

// ------------------------------------------------------------ commands

TVlmCommand::TVlmCommand(TVlmStatement &AStatement, std::unique_ptr<TVlmSqlCommand> ASqlCommand)
    : FStatement(AStatement), FCatalog(AStatement.Catalog()), FOwnedCommand(std::move(ASqlCommand)),
      FSqlCommand(FOwnedCommand.get()) {}

TVlmCommand::TVlmCommand(TVlmStatement &AStatement, TVlmSqlCommand &ASqlCommand)
    : FStatement(AStatement), FCatalog(AStatement.Catalog()), FSqlCommand(&ASqlCommand) {}

TVlmCommand::~TVlmCommand() = default;

namespace {

// A parsed command that no command class runs (refused when prepared).
class TVlmUnsupportedCommand : public TVlmCommand {
public:
  using TVlmCommand::TVlmCommand;
  void Setup() override {
    std::string what = "SQL command";
    const TVlmSqlCommand *c = &SqlCommand();
    if (dynamic_cast<const TVlmSqlInsertCommand *>(c))
      what = "INSERT";
    else if (dynamic_cast<const TVlmSqlUpdateCommand *>(c))
      what = "UPDATE";
    else if (dynamic_cast<const TVlmSqlDeleteCommand *>(c))
      what = "DELETE";
    else if (dynamic_cast<const TVlmSqlCreateTableCommand *>(c) ||
             dynamic_cast<const TVlmSqlCreateIndexCommand *>(c) ||
             dynamic_cast<const TVlmSqlCreateFulltextIndexCommand *>(c))
      what = "CREATE";
    else if (dynamic_cast<const TVlmSqlAlterTableCommand *>(c))
      what = "ALTER TABLE";
    else if (dynamic_cast<const TVlmSqlDropCommand *>(c))
      what = "DROP";
    else if (dynamic_cast<const TVlmSqlUpdateIndexCommand *>(c))
      what = "UPDATE INDEX";
    Raise(vecNotSupported, TVlmArgs{what});
  }
  int32_t Execute() override { return 0; }
};

} // namespace

// ------------------------------------------------------------ query

TVlmQueryCommand::TVlmQueryCommand(TVlmStatement &AStatement, std::unique_ptr<TVlmSqlQuery> AQuery,
                                   TVlmQueryCommand *AParent)
    : TVlmCommand(AStatement, std::move(AQuery)), FParent(AParent) {}

TVlmQueryCommand::TVlmQueryCommand(TVlmStatement &AStatement, TVlmSqlQuery &AQuery, TVlmQueryCommand *AParent)
    : TVlmCommand(AStatement, AQuery), FParent(AParent) {}

TVlmQueryCommand::~TVlmQueryCommand() { Unprepare(); }

TVlmRelation *TVlmQueryCommand::ResultRelation() const { return FCatalog.GetRelation(FResultHold.Index()); }

int64_t TVlmQueryCommand::RowAccessCount() const { return FPlan ? FPlan->RowAccessCount() : 0; }

int TVlmQueryCommand::PlanIndexNo(int Pos) const {
  if (Pos < 0 || Pos >= static_cast<int>(FNodesByTable.size()))
    return -1;
  return FNodesByTable[static_cast<size_t>(Pos)]->IndexNo();
}

void TVlmQueryCommand::Unprepare() {
  for (TVlmSqlSubQueryComparison *p : FPredicates) {
    p->FOnPrepare = nullptr;
    p->FOnEvaluate = nullptr;
  }
  FPredicates.clear();
  // copies of a scalar subquery factor may outlive the statement (in a
  // result's calculated column): they no longer reach the sub-command
  for (auto &scalar : FScalars)
    scalar->OnCompute = nullptr;
  FScalars.clear();
  FScalarQueries.clear();
  FSubQueries.clear();
  FOuterRefs.clear();
  FSetColumns.clear();
  FPlan.reset();
  FIntermediate.reset();
  FAggregated = false;
  FNodesByTable.clear();
  FResultSet = nullptr;
  FResultHold.Release();
  // accessors before the holds that keep their relations open
  for (auto &t : FTables)
    t->Accessor.reset();
  FTables.clear();
  FContext.reset();
  FSelect = nullptr;
  FLive = false;
  FLiveResultIndexNo = 255;
  FCatalog.CloseUnneededTables(true, false);
}

void TVlmQueryCommand::GetTouchedRelations(std::vector<int16_t> &ReadRelations,
                                           std::vector<int16_t> &WriteRelations) {
  for (auto &sub : FSubQueries)
    sub->GetTouchedRelations(ReadRelations, WriteRelations);
  for (const auto &t : FTables)
    if (std::find(ReadRelations.begin(), ReadRelations.end(), t->Hold.Index()) == ReadRelations.end())
      ReadRelations.push_back(static_cast<int16_t>(t->Hold.Index()));
}

TVlmQueryCommand::TTable &TVlmQueryCommand::OpenTable(const std::string &Name, const std::string &Alias) {
  TVlmResult index = FCatalog.TryOpenTable(Name, "", false, false, 0xFFFF);
  if (index == -vecFileNotFound)
    Raise(vecTableNotFound, TVlmArgs{Name});
  if (index < 0)
    VlmRaiseRecorded(FCatalog.Services(), index);
  // the statement's own relation over the table: a table named twice has
  // two, each with its accessor, and nothing the statement makes stays on
  // the table itself
  const TVlmResult alias =
      VlmOpenVirtualRelation(FCatalog, FCatalog.CalcTemporaryTableName("AliasFor" + Name), index);
  if (alias < 0)
    VlmRaiseRecorded(FCatalog.Services(), alias);
  auto table = std::make_unique<TTable>();
  table->Hold = TVlmRelationUse(FCatalog, alias);
  table->Relation = FCatalog.GetRelation(alias);
  table->Accessor = std::make_unique<TVlmAccessor>(*table->Relation, "Statement_Context");
  if (!FContext) {
    FContext = std::make_unique<TVscContext>();
    FContext->FVariables = &FStatement.Parameters();
  }
  table->Entry =
      &FContext->AddTable(*table->Relation, Alias.empty() ? Name : Alias, table->Relation->StdName());
  table->Entry->FRecord = nullptr;
  FTables.push_back(std::move(table));
  return *FTables.back();
}

void TVlmQueryCommand::RegisterResult(std::unique_ptr<TVlmRelation> Result) {
  const TVlmResult index = FCatalog.OpenVirtualRelation(std::move(Result));
  if (index < 0)
    VlmRaiseRecorded(FCatalog.Services(), index);
  FResultHold = TVlmRelationUse(FCatalog, index);
}

std::string TVlmQueryCommand::NativeSortOrder() const {
  const TVlmSqlSortSpecificationList *order = Query().SortOrder();
  if (!order)
    return {};
  std::string text;
  for (int i = 0; i < order->FSortSpecifications.Count(); ++i) {
    const TVlmSqlSortSpecification &s = *order->FSortSpecifications[i];
    if (!text.empty())
      text += ", ";
    text += (s.FAsc ? "${" : "-${") + s.FColumnNameOrIdx + "}";
  }
  return text;
}

std::string TVlmQueryCommand::ColumnName(const std::string &Wanted, std::vector<std::string> &Used) const {
  std::string base = Wanted.substr(0, kMaxColumnNameLength);
  std::string name = base;
  auto taken = [&](const std::string &N) {
    return std::any_of(Used.begin(), Used.end(), [&](const std::string &U) { return SameName(U, N); });
  };
  for (int n = 1; taken(name); ++n) {
    const std::string suffix = "_" + std::to_string(n);
    name = base.substr(0, kMaxColumnNameLength - suffix.size()) + suffix;
  }
  Used.push_back(name);
  return name;
}

void TVlmQueryCommand::Setup() {
  TVlmSqlQuery &q = Query();
  if (!q.FTableExpression || !q.FTableExpression->FTableTerm)
    Raise(vecNotSupported, TVlmArgs{std::string("Stand-alone table expression")});
  TVlmSqlTableExpression &e = *q.FTableExpression;
  if (FSplitDone || e.FTableExpression || e.FTableTerm->FTableTerm)
    return SetupSetOperation();
  TVlmSqlTablePrimitive *primitive = e.FTableTerm->FTablePrimitive.get();
  if (auto *select = dynamic_cast<TVlmSqlSelectExpression *>(primitive))
    return SetupSelect(*select);
  auto *simple = dynamic_cast<TVlmSqlTableSimplePrimitive *>(primitive);
  if (simple && !simple->FTableName.empty())
    return SetupTableQuery(*simple);
  Raise(vecNotSupported, TVlmArgs{std::string("Stand-alone table expression")});
}

// A table query: the table browsed live through an index for its ORDER BY,
// or, for a static or key-set cursor (and on a database where no
// temporary index can be made), its rows in a result set sorted by the
// sorter.
void TVlmQueryCommand::SetupTableQuery(TVlmSqlTableSimplePrimitive &Primitive) {
  TTable &table = OpenTable(Primitive.FTableName, Primitive.FAliasName);
  TVlmRelation &relation = *table.Relation;
  const bool keySet = FRequestedCursorType == tctStatic || FRequestedCursorType == tctKeySet;
  if (!keySet) {
    const TVlmSqlSortSpecificationList *order = Query().SortOrder();
    // the result is the table itself under a name of its own
    auto live = [&]() -> TVlmRelation & {
      const TVlmResult index = VlmOpenVirtualRelation(
          FCatalog, FCatalog.CalcTemporaryTableName("TableResultSet"), table.Hold.Index());
      if (index < 0)
        VlmRaiseRecorded(FCatalog.Services(), index);
      FResultHold = TVlmRelationUse(FCatalog, index);
      FLive = true;
      return *FCatalog.GetRelation(index);
    };
    if (!order) {
      (void)live();
      return;
    }
    // ORDER BY items name columns of the table; "t.c" must name the table
    // (by its name or the alias written in the query)
    std::string spec;
    for (int i = 0; i < order->FSortSpecifications.Count(); ++i) {
      const TVlmSqlSortSpecification &s = *order->FSortSpecifications[i];
      std::string item = s.FColumnNameOrIdx;
      if (const size_t dot = item.rfind('.'); dot != std::string::npos) {
        const std::string t = item.substr(0, dot);
        if (!SameName(t, Primitive.FTableName) && !SameName(t, table.Entry->FAlias) &&
            !VlmUnderlyingRelation(relation).IsSameTableName(t))
          Raise(vecUnknownIdentifier, TVlmArgs{item});
        item = item.substr(dot + 1);
      }
      int column = relation.FindColumn(item, false);
      if (column < 1 && !item.empty() && item.find_first_not_of("0123456789") == std::string::npos) {
        column = std::atoi(item.c_str());
        if (column > relation.ColumnCount())
          column = 0;
      }
      if (column < 1)
        Raise(vecUnknownIdentifier, TVlmArgs{s.FColumnNameOrIdx});
      if (!spec.empty())
        spec += ", ";
      spec += (s.FAsc ? "$" : "-$") + std::to_string(column);
    }
    TVlmSortDef def;
    if (relation.CalcIndexDefinition(spec, false, def) < 0)
      VlmRaiseRecorded(FCatalog.Services(), -1);
    bool reverse = false;
    TVlmRelation &result = live();
    const int index = result.FindIndex(def, tifoCreate | tifoNoReverse, reverse);
    if (index >= 0 && index < 255) {
      FLiveResultIndexNo = static_cast<uint8_t>(index);
      return;
    }
    FLive = false;
    FResultHold.Release();
    // no index can be had (a read-only database makes none): the rows are
    // sorted into a result set instead
    if (!relation.ReadOnly() && !FCatalog.FReadOnly)
      VlmRaiseRecorded(FCatalog.Services(), index);
    FCatalog.Services().ClearLastError();
  }
  auto result =
      std::make_unique<TVlmResultSet>(FCatalog.Services(), FCatalog.CalcTemporaryTableName("KeySetResult"));
  result->AddSource(relation, table.Entry->FAlias, table.Entry->FInternalName);
  for (int c = 1; c <= relation.ColumnCount(); ++c) {
    const TVlmColumnDef &base = relation.GetColumnDef(c);
    TVlmColumnOrigin origin;
    origin.Kind = qckData;
    origin.Source = 0;
    origin.BaseFieldNo = c;
    result->AddColumn(TVlmColumnDef::Create(base.Name, ResultColumnType(base.DataType, false), 0),
                      std::move(origin));
  }
  FResultSet = result.get();
  RegisterResult(std::move(result));
  if (FResultSet->SetSortOrder(NativeSortOrder()) < 0)
    VlmRaiseRecorded(FCatalog.Services(), -1);
  FQueryType = tqtSimple;
}

void TVlmQueryCommand::AddTables(TVlmSqlTableReference &Reference) {
  if (Reference.FIsJoinedTable) {
    AddTables(*Reference.FSqlTableReferenceLeft);
    AddTables(*Reference.FSqlTableReferenceRight);
    return;
  }
  TTable &t = OpenTable(Reference.FTableName, Reference.FTableAlias);
  Reference.FInternalName = t.Entry->FInternalName;
}

void TVlmQueryCommand::ExpandAsterisks(TVlmSqlSelectExpression &Select) {
  bool any = false;
  for (int i = 0; i < Select.FSelectElements.Count(); ++i)
    any = any || !Select.FSelectElements[i]->IsScalarExpression();
  if (!any)
    return;
  TLxObjectList<TVlmSqlSelectElement> elements;
  TVlmNameList labels;
  auto addColumns = [&](TVscContextTable &Table) {
    for (int c = 1; c <= Table.FRelation->ColumnCount(); ++c) {
      auto element = std::make_unique<TVlmSqlSelectElement>();
      element->FScalarExpression = ColumnReference(Table.FAlias, Table.FRelation->GetFieldName(c));
      elements.Add(element.release());
      labels.push_back(Table.FRelation->GetFieldName(c));
    }
  };
  for (int i = 0; i < Select.FSelectElements.Count(); ++i) {
    TVlmSqlSelectElement &element = *Select.FSelectElements[i];
    if (element.IsScalarExpression()) {
      auto copy = std::make_unique<TVlmSqlSelectElement>();
      copy->FScalarExpression = std::move(element.FScalarExpression);
      elements.Add(copy.release());
      labels.push_back(static_cast<size_t>(i) < Select.FLabelList.size()
                           ? Select.FLabelList[static_cast<size_t>(i)]
                           : std::string());
    } else if (element.IsQualifiedAsterisk()) {
      TVscContextTable *table = FContext ? FContext->FindTable(element.FTableName) : nullptr;
      if (!table)
        Raise(vecUnknownIdentifier, TVlmArgs{element.FTableName});
      addColumns(*table);
    } else {
      for (int t = 0; FContext && t < FContext->TableCount(); ++t)
        addColumns(FContext->Table(t));
    }
  }
  Select.FSelectElements.Clear();
  while (elements.Count() > 0)
    Select.FSelectElements.Add(elements.ExtractAt(0));
  Select.FLabelList = std::move(labels);
}

void TVlmQueryCommand::SetupSelect(TVlmSqlSelectExpression &Select) {
  PrepareSelectList(Select);
  CheckAggregation(Select);
  if (FQueryType == tqtGrouping)
    SetupGroupingRows(Select);
  SetupResultColumns(Select);
}

void TVlmQueryCommand::PrepareSelectList(TVlmSqlSelectExpression &Select) {
  FSelect = &Select;
  for (int i = 0; i < Select.FTableReferences.FTableReferences.Count(); ++i)
    AddTables(*Select.FTableReferences.FTableReferences[i]);
  if (!FContext) {
    FContext = std::make_unique<TVscContext>();
    FContext->FVariables = &FStatement.Parameters();
  }
  ExpandAsterisks(Select);
  SetupSubQueries(Select.FSearchCondition.get());
  SetupSubQueries(Select.FHavingCondition.get());
  SetupScalarSubQueries(Select);
  // the alias written in the query is the table's name within the block
  const int count = Select.FSelectElements.Count();
  for (int i = 0; i < count; ++i) {
    TVlmExpression &e = *Select.FSelectElements[i]->FScalarExpression;
    e.Prepare(PrepareArgs(tpoCaseInsensitive));
    if (!e.FDataType)
      Raise(vecTypeUnknown, TVlmArgs{e.SqlText()});
  }
}

void TVlmQueryCommand::CheckAggregation(TVlmSqlSelectExpression &Select) {
  const int count = Select.FSelectElements.Count();
  bool aggregated = Select.FHavingCondition != nullptr;
  for (int i = 0; i < count; ++i)
    aggregated = aggregated || Select.FSelectElements[i]->FScalarExpression->IsAggregated();
  const int groupCount = Select.FGroupByExpressions.Count();
  aggregated = aggregated || groupCount > 0;
  if (aggregated) {
    // every element that is not aggregated is one of the GROUP BY
    // expressions
    for (int i = 0; i < count; ++i) {
      TVlmExpression &e = *Select.FSelectElements[i]->FScalarExpression;
      if (e.IsAggregated() || e.IsConstant())
        continue;
      bool grouped = false;
      for (int g = 0; g < groupCount && !grouped; ++g)
        grouped = SameName(Select.FGroupByExpressions[g]->SqlText(), e.SqlText());
      if (!grouped && groupCount > 0 && HasScalarSubQuery(e))
        grouped = ReadsOnlyGroupedColumns(e, Select);
      if (!grouped)
        Raise(vecGroupByMismatch, TVlmArgs{e.SqlText()});
    }
  }
  FAggregated = aggregated;
  FQueryType = aggregated || Select.IsDistinct() ? tqtGrouping : tqtSimple;
}

void TVlmQueryCommand::SetupGroupingRows(TVlmSqlSelectExpression &Select) {
  const int groupCount = Select.FGroupByExpressions.Count();
  // the intermediate rows: the combinations that satisfy WHERE, ordered by
  // the GROUP BY expressions
  FIntermediate = std::make_unique<TVlmResultSet>(FCatalog.Services(), "GroupingIntermediate");
  for (const auto &t : FTables)
    FIntermediate->AddSource(*t->Relation, t->Entry->FAlias, t->Entry->FInternalName);
  FIntermediate->UpdateVariableValues(FStatement.Parameters());
  std::string order;
  for (int g = 0; g < groupCount; ++g) {
    TVlmExpression &e = *Select.FGroupByExpressions[g];
    e.Prepare(PrepareArgs(tpoCaseInsensitive));
    if (!e.FDataType || !TVlmRelation::CanIndexColumnType(e.FDataType->ColumnType()))
      Raise(vecWrongFieldType, TVlmArgs{e.SqlText()});
    TVlmColumnOrigin origin;
    origin.Kind = qckCalculated;
    origin.Calculation = e.Clone();
    TVlmPrepareArgs args = PrepareArgs(tpoCaseInsensitive);
    args.Context = &FIntermediate->Context();
    origin.Calculation->Prepare(args);
    FIntermediate->AddColumn(TVlmColumnDef::Create("G" + std::to_string(g + 1),
                                                   e.FDataType->GetLevelType(6)->GetNullableType(true), 0),
                             std::move(origin));
    order += (g ? ", $" : "$") + std::to_string(g + 1);
  }
  if (FIntermediate->Open(false) < 0 || FIntermediate->SetSortOrder(order) < 0)
    VlmRaiseRecorded(FCatalog.Services(), -1);
}

void TVlmQueryCommand::SetupResultColumns(TVlmSqlSelectExpression &Select) {
  const int count = Select.FSelectElements.Count();
  const bool grouping = FQueryType == tqtGrouping;
  auto result = std::make_unique<TVlmResultSet>(FCatalog.Services(),
                                                FCatalog.CalcTemporaryTableName("SimpleResultSet"));
  for (const auto &t : FTables)
    result->AddSource(*t->Relation, t->Entry->FAlias, t->Entry->FInternalName);
  result->UpdateVariableValues(FStatement.Parameters());
  const bool singleTable = FTables.size() == 1;
  std::vector<std::string> used;
  for (int i = 0; i < count; ++i) {
    TVlmExpression &e = *Select.FSelectElements[i]->FScalarExpression;
    const std::string label = static_cast<size_t>(i) < Select.FLabelList.size()
                                  ? Select.FLabelList[static_cast<size_t>(i)]
                                  : std::string();
    TVlmColumnOrigin origin;
    const TVlmDataType *type = nullptr;
    std::string name;
    TVlmSimpleFactor *factor = e.SingleSimpleFactor();
    if (factor && factor->FSign != sfsNone)
      factor = nullptr; // "-c" is computed, not the column c itself
    if (grouping && FAggregated) {
      // computed group by group; a bare column keeps its base column
      origin.Kind = qckData;
      origin.Stored = true;
      type = e.FDataType->ColumnType() == ctNull ? TVlmDataType::GetStringType(ctString, true, 1, "", 6)
                                                 : e.FDataType;
      if (factor && factor->FType == sftColumn && factor->FTable) {
        const TVlmColumnDef &base = factor->FTable->FRelation->GetColumnDef(factor->FColumnNo);
        for (size_t t = 0; t < FTables.size(); ++t)
          if (FTables[t]->Entry == factor->FTable)
            origin.Source = static_cast<int>(t);
        origin.BaseFieldNo = factor->FColumnNo;
        type = ResultColumnType(base.DataType, true);
        name = label.empty() ? base.Name : label;
      } else {
        type = type->GetLevelType(6)->GetNullableType(true);
        name = label.empty() ? e.SqlText() : label;
      }
    } else if (factor && factor->FType == sftColumn && factor->FTable) {
      int source = -1;
      for (size_t t = 0; t < FTables.size(); ++t)
        if (FTables[t]->Entry == factor->FTable)
          source = static_cast<int>(t);
      const TVlmColumnDef &base = factor->FTable->FRelation->GetColumnDef(factor->FColumnNo);
      origin.Kind = qckData;
      origin.Source = source;
      origin.BaseFieldNo = factor->FColumnNo;
      type = ResultColumnType(base.DataType, !singleTable);
      name = label.empty() ? base.Name : label;
    } else {
      origin.Kind = qckCalculated;
      // a subquery's value is kept with the row when it is found: the row
      // is read after the statement that computes it may be gone
      origin.Stored = HasScalarSubQuery(e);
      origin.Calculation = e.Clone();
      TVlmPrepareArgs args = PrepareArgs(tpoCaseInsensitive);
      args.Context = &result->Context();
      origin.Calculation->Prepare(args);
      type = e.FDataType;
      if (type->ColumnType() == ctNull)
        // SELECT NULL: a nullable one-character string column
        type = TVlmDataType::GetStringType(ctString, true, 1, "", 6);
      type = type->GetLevelType(6)->GetNullableType(true);
      name = label.empty() ? e.SqlText() : label;
    }
    result->AddColumn(TVlmColumnDef::Create(ColumnName(name, used), type, 0), std::move(origin));
  }
  result->SetMaterialized(grouping);
  FResultSet = result.get();
  RegisterResult(std::move(result));
  if (FResultSet->SetSortOrder(NativeSortOrder()) < 0)
    VlmRaiseRecorded(FCatalog.Services(), -1);
  FResultSet->SetTopCount(Select.FTopCount);
}

void TVlmQueryCommand::EmitGroup(std::vector<uint8_t> &Buffer) {
  std::fill(Buffer.begin(), Buffer.end(), 0);
  std::map<int, std::string> blocks;
  for (int i = 0; i < FSelect->FSelectElements.Count(); ++i) {
    TVlmExpression &e = *FSelect->FSelectElements[i]->FScalarExpression;
    FResultSet->StoreValue(Buffer.data(), i + 1, e.Compute(), e.FDataType, blocks);
  }
  if (!FSelect->FHavingCondition || FSelect->FHavingCondition->Evaluate() == tvTrue)
    FResultSet->AddRow(Buffer.data(), std::move(blocks));
}

int32_t TVlmQueryCommand::ExecuteGrouping() {
  FResultSet->ClearRows();
  FIntermediate->UpdateVariableValues(FStatement.Parameters());
  TVlmResult r = FIntermediate->Recalc(*FPlan, FNodesByTable);
  if (r < 0)
    VlmRaiseRecorded(FCatalog.Services(), r);
  std::vector<uint8_t> buffer(static_cast<size_t>(FResultSet->RecordSize()));
  // the base records of intermediate row N stand in the query's tables
  auto position = [&](int32_t N) {
    const TVlmResult p = FIntermediate->PositionRow(N);
    if (p < 0)
      VlmRaiseRecorded(FCatalog.Services(), p);
    for (size_t t = 0; t < FTables.size(); ++t)
      FTables[t]->Entry->FRecord = FIntermediate->Context().Table(static_cast<int>(t)).FRecord;
  };
  const int32_t rows = FIntermediate->RowCount();
  if (!FAggregated) {
    // DISTINCT without aggregates: every row, duplicates dropped below
    std::map<int, std::string> blocks;
    for (int32_t n = 1; n <= rows; ++n) {
      position(n);
      for (size_t t = 0; t < FTables.size(); ++t)
        FResultSet->Context().Table(static_cast<int>(t)).FRecord = FTables[t]->Entry->FRecord;
      blocks.clear();
      FResultSet->BuildRow(buffer.data(), &blocks);
      FResultSet->AddRow(buffer.data(), blocks);
    }
  } else {
    auto reset = [&] {
      for (int i = 0; i < FSelect->FSelectElements.Count(); ++i)
        FSelect->FSelectElements[i]->FScalarExpression->ResetAggregations();
      if (FSelect->FHavingCondition)
        FSelect->FHavingCondition->ResetAggregations();
    };
    auto feed = [&] {
      for (int i = 0; i < FSelect->FSelectElements.Count(); ++i)
        FSelect->FSelectElements[i]->FScalarExpression->CalcAggregations();
      if (FSelect->FHavingCondition)
        FSelect->FHavingCondition->CalcAggregations();
    };
    const bool keyed = FIntermediate->Sorted();
    std::vector<uint8_t> key(static_cast<size_t>(kVlmMaxIndexItemSize)), previous(key.size());
    // the keys the sort computed (computed again per row when not kept)
    const std::vector<std::string> sortKeys =
        keyed ? FIntermediate->TakeSortKeys() : std::vector<std::string>{};
    const bool keptKeys = static_cast<int32_t>(sortKeys.size()) == rows;
    reset();
    if (rows == 0 && FSelect->FGroupByExpressions.Count() == 0) {
      // no rows and no GROUP BY: one group (COUNT(*) gives 0)
      for (const auto &t : FTables)
        t->Entry->FRecord = nullptr;
      EmitGroup(buffer);
    }
    for (int32_t n = 1; n <= rows; ++n) {
      if (keyed) {
        const uint8_t *current = key.data(), *before = previous.data();
        if (keptKeys) {
          current = reinterpret_cast<const uint8_t *>(sortKeys[static_cast<size_t>(n - 1)].data());
          if (n > 1)
            before = reinterpret_cast<const uint8_t *>(sortKeys[static_cast<size_t>(n - 2)].data());
        } else if ((r = FIntermediate->RowKey(n, key.data())) < 0) {
          VlmRaiseRecorded(FCatalog.Services(), r);
        }
        if (n > 1 && !FIntermediate->IsSameIndexKey(current, before, FIntermediate->SortOrder())) {
          // the group ends on the row before
          position(n - 1);
          EmitGroup(buffer);
          reset();
        }
        if (!keptKeys)
          std::swap(key, previous);
      }
      position(n);
      feed();
    }
    if (rows > 0) {
      position(rows);
      EmitGroup(buffer);
    }
  }
  for (const auto &t : FTables)
    t->Entry->FRecord = nullptr;
  if ((r = FResultSet->SortRows(FSelect->IsDistinct())) < 0)
    VlmRaiseRecorded(FCatalog.Services(), r);
  return FResultSet->RowCount();
}

void TVlmQueryCommand::AddPlanNodes(TVlmSqlTableReference &Reference) {
  if (!Reference.FIsJoinedTable) {
    for (const auto &t : FTables)
      if (t->Entry->FInternalName == Reference.FInternalName) {
        FPlan->AddRelation(*t->Accessor, *t->Entry);
        return;
      }
    Raise(vecUnknownError, TVlmArgs{"Invalid link"});
  }
  TVlmJoinType type = Reference.FJoinType;
  if (type == tjtRightOuterJoin) {
    // b RIGHT JOIN a is read as a LEFT JOIN b
    std::swap(Reference.FSqlTableReferenceLeft, Reference.FSqlTableReferenceRight);
    Reference.FJoinType = type = tjtLeftOuterJoin;
  }
  AddPlanNodes(*Reference.FSqlTableReferenceLeft);
  AddPlanNodes(*Reference.FSqlTableReferenceRight);
  // Decision: an outer join whose right operand is itself a join
  // materialises that join first. The right operand of a FULL join is read
  // in log mode, its rows marked as they find partners, which needs rows
  // that stay the same from one left row to the next: the join's
  // combinations are computed once per run and kept as record numbers (a
  // RIGHT join is read above as the LEFT join of its swapped operands and
  // logs nothing).
  if (type == tjtFullOuterJoin && Reference.FSqlTableReferenceRight->FIsJoinedTable)
    FPlan->MaterializeTop();
  FPlan->AddOperator(type == tjtNone ? tjtInnerJoin : type, Reference.FSearchCondition.get());
}

// The order the tables are read in: a table whose columns the WHERE and ON
// conditions rate well is read first (through its index range, with bounds
// that depend on no other table), the others after it, bounded by its rows.
// The score of a table is the sum of its columns' ratings; of a join, the
// sum over both sides. The sides of a join change places when the right
// scores higher and the join is not a LEFT OUTER join (a RIGHT OUTER join
// also on equal scores, so that it is read as a LEFT OUTER join); the FROM
// list is ordered by score, highest first, equal scores in written order.
void TVlmQueryCommand::OrderTables(TVlmSqlSelectExpression &Select) {
  std::vector<TVlmSearchCondition *> conditions{Select.FSearchCondition.get()};
  std::function<void(TVlmSqlTableReference &)> collect = [&](TVlmSqlTableReference &R) {
    if (!R.FIsJoinedTable)
      return;
    collect(*R.FSqlTableReferenceLeft);
    collect(*R.FSqlTableReferenceRight);
    conditions.push_back(R.FSearchCondition.get());
  };
  TLxObjectList<TVlmSqlTableReference> &refs = Select.FTableReferences.FTableReferences;
  for (int i = 0; i < refs.Count(); ++i)
    collect(*refs[i]);
  std::map<std::string, int> tableScores;
  for (const auto &t : FTables) {
    std::vector<TVlmFieldRating> ratings;
    for (TVlmSearchCondition *c : conditions)
      VlmCalculateFieldRatings(c, *t->Entry, ratings);
    int score = 0;
    for (const TVlmFieldRating &r : ratings)
      score += r.Rating;
    tableScores[t->Entry->FInternalName] = score;
  }
  std::function<int(TVlmSqlTableReference &)> score = [&](TVlmSqlTableReference &R) -> int {
    if (!R.FIsJoinedTable)
      return tableScores[R.FInternalName];
    const int a = score(*R.FSqlTableReferenceLeft), b = score(*R.FSqlTableReferenceRight);
    const bool swap =
        (a < b && R.FJoinType != tjtLeftOuterJoin) || (a == b && R.FJoinType == tjtRightOuterJoin);
    if (swap) {
      std::swap(R.FSqlTableReferenceLeft, R.FSqlTableReferenceRight);
      if (R.FJoinType == tjtLeftOuterJoin)
        R.FJoinType = tjtRightOuterJoin;
      else if (R.FJoinType == tjtRightOuterJoin)
        R.FJoinType = tjtLeftOuterJoin;
    }
    return a + b;
  };
  std::vector<std::pair<int, TVlmSqlTableReference *>> scored;
  for (int i = 0; i < refs.Count(); ++i)
    scored.emplace_back(score(*refs[i]), refs[i]);
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto &A, const auto &B) { return A.first > B.first; });
  // the list owns its references: take them out and put them back in order
  std::vector<std::unique_ptr<TVlmSqlTableReference>> owned;
  while (refs.Count() > 0)
    owned.emplace_back(refs.ExtractAt(0));
  for (const auto &[s, r] : scored)
    for (auto &o : owned)
      if (o.get() == r)
        refs.Add(o.release());
}

void TVlmQueryCommand::BuildPlan(TVlmSqlSelectExpression &Select) {
  OrderTables(Select);
  FPlan = std::make_unique<TVlmQueryExecutionPlan>();
  FPlan->BeginBuild();
  TLxObjectList<TVlmSqlTableReference> &refs = Select.FTableReferences.FTableReferences;
  for (int i = 0; i < refs.Count(); ++i) {
    AddPlanNodes(*refs[i]);
    if (i > 0)
      FPlan->AddOperator(tjtCrossJoin, nullptr);
  }
  FPlan->EndBuild();
  FPlan->FSearchCondition = Select.FSearchCondition.get();
}

void TVlmQueryCommand::InitExecution() {
  if (FLive || FQueryType == tqtUnion)
    return;
  if (FSelect) {
    if (FSelect->FHavingCondition)
      FSelect->FHavingCondition->Prepare(PrepareArgs(0));
    std::function<void(TVlmSqlTableReference &)> prepareJoins = [&](TVlmSqlTableReference &R) {
      if (!R.FIsJoinedTable)
        return;
      prepareJoins(*R.FSqlTableReferenceLeft);
      prepareJoins(*R.FSqlTableReferenceRight);
      if (R.FSearchCondition)
        R.FSearchCondition->Prepare(PrepareArgs(0));
    };
    for (int i = 0; i < FSelect->FTableReferences.FTableReferences.Count(); ++i)
      prepareJoins(*FSelect->FTableReferences.FTableReferences[i]);
    if (FSelect->FSearchCondition)
      FSelect->FSearchCondition->Prepare(PrepareArgs(0));
    BuildPlan(*FSelect);
  } else if (FResultSet) {
    // a table's rows in a result set: the plan is the table alone
    FPlan = std::make_unique<TVlmQueryExecutionPlan>();
    FPlan->BeginBuild();
    FPlan->AddRelation(*FTables.at(0)->Accessor, *FTables.at(0)->Entry);
    FPlan->EndBuild();
  }
  FNodesByTable.clear();
  for (const auto &t : FTables) {
    TVlmQueryRelationNode *node = nullptr;
    for (int p = 0; p < FPlan->RltnCount(); ++p)
      if (&FPlan->RelationNode(p).Accessor() == t->Accessor.get())
        node = &FPlan->RelationNode(p);
    if (!node)
      Raise(vecUnknownError, TVlmArgs{"Invalid link"});
    FNodesByTable.push_back(node);
  }
  if (FSelect)
    ChooseIndexes();
}

void TVlmQueryCommand::ChooseIndexes() {
  // the conditions that may narrow each table: WHERE for all; the ON
  // condition of a join for the tables of its right operand, and for those
  // of its left operand only in an inner join (a row of the preserved side
  // of an outer join must come whatever its ON condition says)
  std::vector<std::pair<TVlmSearchCondition *, std::vector<const TVscContextTable *>>> conditions;
  std::function<void(TVlmSqlTableReference &, std::vector<const TVscContextTable *> &)> collect =
      [&](TVlmSqlTableReference &R, std::vector<const TVscContextTable *> &Tables) {
        if (!R.FIsJoinedTable) {
          for (const auto &t : FTables)
            if (t->Entry->FInternalName == R.FInternalName)
              Tables.push_back(t->Entry);
          return;
        }
        std::vector<const TVscContextTable *> left, right;
        collect(*R.FSqlTableReferenceLeft, left);
        collect(*R.FSqlTableReferenceRight, right);
        if (R.FSearchCondition && R.FJoinType != tjtFullOuterJoin) {
          std::vector<const TVscContextTable *> narrowed = right;
          if (R.FJoinType == tjtInnerJoin || R.FJoinType == tjtCrossJoin || R.FJoinType == tjtNone)
            narrowed.insert(narrowed.end(), left.begin(), left.end());
          conditions.emplace_back(R.FSearchCondition.get(), narrowed);
        }
        Tables.insert(Tables.end(), left.begin(), left.end());
        Tables.insert(Tables.end(), right.begin(), right.end());
      };
  for (int i = 0; i < FSelect->FTableReferences.FTableReferences.Count(); ++i) {
    std::vector<const TVscContextTable *> tables;
    collect(*FSelect->FTableReferences.FTableReferences[i], tables);
  }
  auto positionOf = [&](const TVscContextTable *Table) {
    for (size_t t = 0; t < FTables.size(); ++t)
      if (FTables[t]->Entry == Table)
        return FNodesByTable[t]->RltnVectorIdx();
    return kVlmNoCut;
  };
  for (size_t t = 0; t < FTables.size(); ++t) {
    const TVscContextTable *entry = FTables[t]->Entry;
    std::vector<TVlmFieldRating> ratings;
    VlmCalculateFieldRatings(FSelect->FSearchCondition.get(), *entry, ratings);
    for (auto &[condition, tables] : conditions)
      if (std::find(tables.begin(), tables.end(), entry) != tables.end())
        VlmCalculateFieldRatings(condition, *entry, ratings);
    // a bound read from another table needs that table's current row:
    // only tables read before this one give bounds
    // (and a table inside a materialised join only those inside it)
    const int position = FNodesByTable[t]->RltnVectorIdx(), from = FNodesByTable[t]->BoundsFrom();
    ratings.erase(std::remove_if(ratings.begin(), ratings.end(),
                                 [&](const TVlmFieldRating &R) {
                                   return R.Other &&
                                          (positionOf(R.Other) >= position || positionOf(R.Other) < from);
                                 }),
                  ratings.end());
    if (ratings.empty())
      continue;
    TVlmRelation &relation = *FTables[t]->Relation;
    const int index = VlmFindBestIndex(relation, ratings, FCatalog.Services().AutoCreateIndexes);
    TVlmIndexFile *file = index >= 0 ? relation.GetIndexFile(index) : nullptr;
    if (!file || !file->HasIndexDef())
      continue;
    // the leading levels with an equality, and one level with a range
    std::vector<std::pair<TVlmExpression *, TVlmExpression *>> bounds;
    std::vector<bool> like;
    std::vector<char16_t> escapes;
    for (const TVlmSortDef::TItem &item : file->IndexDef().Items) {
      auto r = std::find_if(ratings.begin(), ratings.end(),
                            [&](const TVlmFieldRating &R) { return R.FieldNo == item.ColumnNo; });
      if (r == ratings.end())
        break;
      bounds.emplace_back(r->LowerBound, r->UpperBound);
      like.push_back(r->Like);
      escapes.push_back(r->LikeEscape);
      if (r->Rating != 4)
        break;
    }
    FNodesByTable[t]->SetIndexRange(index, std::move(bounds), std::move(like), std::move(escapes));
  }
}

int32_t TVlmQueryCommand::Execute() {
  if (FLive) {
    TVlmRelation *r = ResultRelation();
    return r ? r->RecordCount() : 0;
  }
  if (FQueryType == tqtUnion && FResultSet)
    return ExecuteSetOperation();
  if (!FResultSet || !FPlan)
    return 0;
  // subqueries that do not depend on the row are computed once
  for (auto &sub : FSubQueries)
    if (!sub->Correlated())
      (void)sub->Execute();
  if (FIntermediate) {
    const int32_t n = ExecuteGrouping();
    return n;
  }
  FResultSet->UpdateVariableValues(FStatement.Parameters());
  const TVlmResult r = FResultSet->Recalc(*FPlan, FNodesByTable);
  if (r < 0)
    VlmRaiseRecorded(FCatalog.Services(), r);
  return FResultSet->RowCount();
}

// ------------------------------------------------------------ statement

TVlmStatement::TVlmStatement(TVlmCatalog &ACatalog) : FCatalog(&ACatalog) {}

TVlmStatement::~TVlmStatement() {
  Unprepare();
  FCommands.clear();
}

TVlmServices &TVlmStatement::Services() const { return FCatalog->Services(); }

void TVlmStatement::OptimizeTree(TVlmSqlQuery &Query) { Optimize(Query); }

void TVlmStatement::Optimize(TVlmSqlQuery &Query) {
  TVlmSqlTableExpression *e = Query.FTableExpression.get();
  if (!e || !e->FTableTerm)
    return;
  // "(" expression ")" standing alone is that expression
  for (;;) {
    if (e->FTableExpression || e->FTableTerm->FTableTerm)
      break;
    auto *simple = dynamic_cast<TVlmSqlTableSimplePrimitive *>(e->FTableTerm->FTablePrimitive.get());
    if (!simple || !simple->FTableExpression)
      break;
    std::unique_ptr<TVlmSqlTableExpression> inner = std::move(simple->FTableExpression);
    Query.FTableExpression = std::move(inner);
    e = Query.FTableExpression.get();
    if (!e->FTableTerm)
      return;
  }
  if (!e->FTableExpression && !e->FTableTerm->FTableTerm) {
    // SELECT * FROM t, with nothing else, is the table itself
    auto *select = dynamic_cast<TVlmSqlSelectExpression *>(e->FTableTerm->FTablePrimitive.get());
    if (select && !select->IsDistinct() && select->FTopCount == 0 && select->FSelectElements.Count() == 1 &&
        select->FSelectElements[0]->IsUnqualifiedAsterisk() &&
        select->FTableReferences.FTableReferences.Count() == 1 &&
        !select->FTableReferences.FTableReferences[0]->FIsJoinedTable && !select->FSearchCondition &&
        select->FGroupByExpressions.Count() == 0 && !select->FHavingCondition) {
      TVlmSqlTableReference &ref = *select->FTableReferences.FTableReferences[0];
      auto table = std::make_unique<TVlmSqlTableSimplePrimitive>();
      table->FTableName = ref.FTableName;
      table->FAliasName = ref.FTableAlias;
      e->FTableTerm->FTablePrimitive = std::move(table);
      return;
    }
  }
  std::function<void(TVlmSqlTableExpression &)> walk = [&](TVlmSqlTableExpression &X) {
    for (TVlmSqlTableTerm *t = X.FTableTerm.get(); t; t = t->FTableTerm.get())
      if (auto *s = dynamic_cast<TVlmSqlSelectExpression *>(t->FTablePrimitive.get())) {
        if (s->FSearchCondition)
          s->FSearchCondition->Optimize();
        if (s->FHavingCondition)
          s->FHavingCondition->Optimize();
      }
    if (X.FTableExpression)
      walk(*X.FTableExpression);
  };
  walk(*e);
}

int16_t TVlmStatement::SetText(const std::u16string &Text) {
  Unprepare();
  FCommands.clear();
  FLastErrorRow = FLastErrorCol = 0;
  try {
    TSqlParser parser;
    parser.SetStatementText(Text);
    parser.SetIsOdbcCompatible(FCompat > 0);
    std::vector<std::unique_ptr<TVlmCommand>> commands;
    for (std::unique_ptr<TVlmSqlCommand> c = parser.ParseFirstStatement(FCatalog); c;
         c = parser.ParseNextStatement(FCatalog)) {
      if (auto *q = dynamic_cast<TVlmSqlQuery *>(c.get())) {
        c.release();
        std::unique_ptr<TVlmSqlQuery> query(q);
        Optimize(*query);
        commands.push_back(std::make_unique<TVlmQueryCommand>(*this, std::move(query)));
      } else if (std::unique_ptr<TVlmCommand> ddl = VlmDefinitionCommand(*this, c)) {
        commands.push_back(std::move(ddl));
      } else if (std::unique_ptr<TVlmCommand> write = VlmCreateWriteCommand(*this, c)) {
        // INSERT, UPDATE, DELETE
        commands.push_back(std::move(write));
      } else if (std::unique_ptr<TVlmCommand> tx = VlmCreateTransactionCommand(*this, c)) {
        commands.push_back(std::move(tx));
      } else {
        commands.push_back(std::make_unique<TVlmUnsupportedCommand>(*this, std::move(c)));
      }
    }
    FCommands = std::move(commands);
    return 0;
  } catch (const EVlmCompilerError &e) {
    FLastErrorRow = e.ErrorLineNo();
    FLastErrorCol = e.ErrorCharNo();
    Services().SetLastError(e);
    return vrcSqlError;
  } catch (const EVlmEngine &e) {
    Services().SetLastError(e);
    return vrcSqlError;
  }
}

int16_t TVlmStatement::AddParameter(const std::string &Name, int16_t TypeCode, int32_t ParamSpec) {
  if (FParameters.Find(Name))
    return Services().SetLastError(vecUnknownIdentifier, TVlmArgs{":" + Name + " (declared twice)"});
  const TVlmDataType *type = nullptr;
  switch (TypeCode) {
  case 0:
  case 157:
    break;
  case ctString: {
    const int32_t size = ParamSpec > 0 ? ParamSpec : 255;
    type = size > 32764 ? TVlmDataType::GetStringType(ctMemo, true, 0, "", 6)
                        : TVlmDataType::GetStringType(ctString, true, static_cast<uint32_t>(size), "", 6);
    break;
  }
  case ctMemo:
    type = TVlmDataType::GetStringType(ctMemo, true, 0, "", 6);
    break;
  case ctBlob:
  case 22:
    type = TVlmDataType::GetBinaryType(ctBlob, true, 0, 6);
    break;
  case ctWideString: {
    const int32_t size = ParamSpec > 0 ? ParamSpec : 255;
    type = size > 16382 ? TVlmDataType::GetStringType(ctWideMemo, true, 0, "", 6)
                        : TVlmDataType::GetStringType(ctWideString, true, static_cast<uint32_t>(size), "", 6);
    break;
  }
  case ctWideMemo:
    type = TVlmDataType::GetStringType(ctWideMemo, true, 0, "", 6);
    break;
  default: {
    const int32_t r = VlmGuard(Services(), [&]() -> int32_t {
      type = TVlmDataType::GetDataType(TypeCode, true, 6);
      return 0;
    });
    if (r < 0 || !type)
      return static_cast<int16_t>(
          r < 0 ? r : Services().SetLastError(vecTypeMismatch, TVlmArgs{std::to_string(TypeCode)}));
  }
  }
  TVlmVariable &v = FParameters.FindOrAdd(Name);
  v.FDataType = type ? TVlmDataType::GetVariableType(type) : nullptr;
  return 0;
}

namespace {

// A text stored into an 8-bit string parameter must exist in the type's
// code page: converted, the missing characters would become "?", and the
// statement would quietly look for another text ("Győző" in code page 1252
// is "Gy?z?", which matches nothing) and report success. The value is
// refused instead (engine error 44). Taking the code page of the column the
// parameter is compared with would also work for one comparison, but the
// parameter's type would then depend on the statement (and be ambiguous
// when it meets columns of two code pages); refusing changes no value that
// converts exactly, and a caller that needs any text declares a wide
// string parameter.
void RequireFitsCodePage(const TVlmDataType *Type, std::u16string_view Text) {
  if (!Type->IsAnsiStringType())
    return;
  const auto &type = static_cast<const TVlmStringType &>(*Type);
  bool lost = false;
  (void)VlmWideToAnsi(Text, type.LocaleId(), &lost);
  if (lost)
    Raise(vecTypeMismatch,
          TVlmArgs{"\"" + IcuUtf16ToUtf8(Text) + "\"->" + type.SqlName() +
                   " (characters missing from code page " + std::to_string(type.CodePage()) + ")"});
}

} // namespace

int16_t TVlmStatement::SetParamValue(const std::string &Name, const TVlmDataValue &Value,
                                     const TVlmDataType *DataType) {
  TVlmVariable *v = FParameters.Find(Name);
  if (!v)
    return Services().SetLastError(vecUnknownIdentifier, TVlmArgs{Name});
  return static_cast<int16_t>(VlmGuard(Services(), [&]() -> int32_t {
    if (v->FDataType && DataType->IsWideStringType() && !DataType->IsNull(Value))
      RequireFitsCodePage(v->FDataType, static_cast<const TVlmStringType &>(*DataType).GetText16(Value));
    v->SetValue(Value, DataType);
    return 0;
  }));
}

namespace {

// The type an untyped parameter takes from its text: a number, a date, a
// time or a time stamp as SQL literals read them, else a wide string.
const TVlmDataType *TypeOfText(const std::string &Text) {
  TSqlParser parser;
  parser.SetStatementText(std::string_view(Text));
  try {
    parser.InitParsing(nullptr);
    std::unique_ptr<TVlmFactor> factor;
    const TSqlTokenType kind = parser.LastTokenType();
    std::unique_ptr<TVlmExpression> e = parser.ParseExpression();
    parser.ParseEnd();
    (void)kind;
    TVlmSimpleFactor *f = e ? e->SingleSimpleFactor() : nullptr;
    if (f && f->FType == sftLiteral && f->FDataType && !f->FDataType->IsStringType() &&
        f->FDataType->ColumnType() != ctNull)
      return f->FDataType;
  } catch (const EVlmEngine &) {
  }
  return TVlmDataType::GetStringType(ctWideString, true,
                                     static_cast<uint32_t>(std::max<size_t>(Text.size(), 1)), "", 6);
}

} // namespace

int16_t TVlmStatement::SetParamValue(const std::string &Name, const std::u16string &Text, int32_t Size) {
  TVlmVariable *v = FParameters.Find(Name);
  if (!v)
    return Services().SetLastError(vecUnknownIdentifier, TVlmArgs{Name});
  if (Size == -1) {
    v->SetNull(v->FDataType ? v->FDataType : TVlmDataType::GetStringType(ctWideString, true, 1, "", 6));
    return 0;
  }
  const std::string utf8 = IcuUtf16ToUtf8(Text);
  try {
    const TVlmDataType *type = v->FDataType;
    if (!type)
      type = TVlmDataType::GetVariableType(TypeOfText(utf8));
    TVlmValueHolder value;
    if (type->ColumnType() == ctBlob) {
      // the text's code units are the bytes
      std::string bytes;
      for (char16_t c : Text)
        bytes.push_back(static_cast<char>(c & 0xFF));
      type->SetBytes(*value, bytes.data(), nullptr, static_cast<uint32_t>(bytes.size()), 0);
    } else {
      RequireFitsCodePage(type, Text);
      type->ConvertFromString(*value, utf8);
    }
    v->FDataType = type;
    v->SetValue(*value, type);
    return 0;
  } catch (const EVlmEngine &e) {
    return Services().SetLastError(e);
  } catch (const std::exception &) {
    return Services().SetLastError(
        vecTypeMismatch, TVlmArgs{"\"" + utf8 + "\"->" + (v->FDataType ? v->FDataType->SqlName() : "")});
  }
}

void TVlmStatement::ClearParams() {
  for (int i = 0; i < FParameters.Count(); ++i)
    FParameters.Item(i).FAssigned = false;
}

int16_t TVlmStatement::Prepare() {
  Unprepare();
  const int32_t r = VlmGuard(Services(), [&]() -> int32_t {
    for (auto &c : FCommands)
      if (auto *q = dynamic_cast<TVlmQueryCommand *>(c.get()))
        q->FRequestedCursorType = RequestedCursorType;
    for (auto &c : FCommands)
      c->Split();
    for (auto &c : FCommands)
      c->Setup();
    for (auto &c : FCommands)
      c->InitExecution();
    return 0;
  });
  if (r < 0) {
    for (auto &c : FCommands)
      c->Unprepare();
    return static_cast<int16_t>(r);
  }
  FPrepared = true;
  return 0;
}

int32_t VlmFailNotPrepared(TVlmServices &Services) {
  (void)Services.SetLastError(vecUnknownError, TVlmArgs{std::string("the statement is not prepared")});
  return vrcSqlExecutionError;
}

int32_t TVlmStatement::Execute() {
  if (!FPrepared)
    return VlmFailNotPrepared(Services());
  std::vector<int16_t> reads, writes;
  for (auto &c : FCommands)
    c->GetTouchedRelations(reads, writes);
  TVlmCatalogLocks writeLocks(*FCatalog, TVlmCatalogLocks::tclWrite, writes);
  if (!writeLocks)
    return vrcDatabaseTableLocked;
  TVlmCatalogLocks readLocks(*FCatalog, TVlmCatalogLocks::tclRead, reads);
  if (!readLocks)
    return vrcDatabaseTableLocked;
  int32_t total = 0;
  // A command that answers a negative result code (its error recorded:
  // -25, -31, -60, ...) ends the run with that code; one that raises ends
  // it with -60.
  int32_t failed = 0;
  const int32_t r = VlmGuard(Services(), [&]() -> int32_t {
    for (auto &c : FCommands) {
      const int32_t n = c->Execute();
      if (n < 0) {
        failed = n;
        break;
      }
      total += n;
    }
    return 0;
  });
  // Outside a transaction the end of the write locks writes the changes
  // (durable in the full sync mode): a statement whose changes could not
  // be written is not answered as done.
  (void)readLocks.End();
  if (const TVlmResult ended = writeLocks.End(); ended < 0 && r >= 0 && failed >= 0)
    return ended;
  return r < 0 ? int32_t{vrcCannotExecuteSql} : failed < 0 ? failed : total;
}

void TVlmStatement::Unprepare() {
  for (auto &c : FCommands)
    c->Unprepare();
  FPrepared = false;
}

TVlmQueryCommand *TVlmStatement::LastQuery() const {
  for (auto it = FCommands.rbegin(); it != FCommands.rend(); ++it)
    if (auto *q = dynamic_cast<TVlmQueryCommand *>(it->get()))
      return q;
  return nullptr;
}

int TVlmStatement::ResultRltnIdx() const {
  TVlmQueryCommand *q = LastQuery();
  return q ? q->ResultRltnIdx() : 0;
}

uint8_t TVlmStatement::ResultIndexNo() const {
  TVlmQueryCommand *q = LastQuery();
  return q ? q->ResultIndexNo() : 0;
}
