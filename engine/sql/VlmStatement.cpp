#include "engine/sql/VlmStatement.h"

#include <algorithm>

#include "engine/foundation/VlmCommon.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCatalog.h"
#include "engine/sql/VlmQueryExecPlan.h"
#include "engine/sql/VlmResultSet.h"
#include "engine/sql/VlmSqlParser.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/tables/VlmIndexFile.h"
#include "platform/IcuText.h"

namespace {

constexpr size_t kMaxColumnNameLength = 40;

[[noreturn]] void Raise(int16_t Code, const TVlmArgs &Args) { throw EVlmEngine(Code, Args); }

// Raises the services' recorded error (after a failed negative result).
[[noreturn]] void RaiseRecorded(TVlmServices &Services, int32_t Result) {
  if (std::unique_ptr<EVlmEngine> e = Services.CreateLastErrorExc())
    throw EVlmEngine(*e);
  throw EVlmEngine(vecUnknownError, TVlmArgs{"result " + std::to_string(Result)});
}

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
    : FStatement(AStatement), FCatalog(AStatement.Catalog()), FSqlCommand(std::move(ASqlCommand)) {}

TVlmCommand::~TVlmCommand() = default;

namespace {

// Write and definition commands are parsed but not run by this engine yet.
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
    else if (dynamic_cast<const TVlmSqlCreateTableCommand *>(c) || dynamic_cast<const TVlmSqlCreateIndexCommand *>(c) ||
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

TVlmQuery::TVlmQuery(TVlmStatement &AStatement, std::unique_ptr<TVlmSqlQuery> AQuery, TVlmQuery *AParent)
    : TVlmCommand(AStatement, std::move(AQuery)), FParent(AParent) {}

TVlmQuery::~TVlmQuery() { Unprepare(); }

TVlmRelation *TVlmQuery::ResultRelation() const { return FCatalog.GetRelation(FResultHold.Index()); }

int64_t TVlmQuery::RowAccessCount() const { return FPlan ? FPlan->RowAccessCount() : 0; }

int TVlmQuery::PlanIndexNo(int Pos) const {
  if (Pos < 0 || Pos >= static_cast<int>(FNodesByTable.size()))
    return -1;
  return FNodesByTable[static_cast<size_t>(Pos)]->IndexNo();
}

void TVlmQuery::Unprepare() {
  FPlan.reset();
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

void TVlmQuery::GetTouchedRelations(std::vector<int16_t> &ReadRelations, std::vector<int16_t> &) {
  for (const auto &t : FTables)
    if (std::find(ReadRelations.begin(), ReadRelations.end(), t->Hold.Index()) == ReadRelations.end())
      ReadRelations.push_back(static_cast<int16_t>(t->Hold.Index()));
}

TVlmQuery::TTable &TVlmQuery::OpenTable(const std::string &Name, const std::string &Alias) {
  TVlmResult index = FCatalog.TryOpenTable(Name, "", false, false, 0xFFFF);
  if (index == -37)
    Raise(vecTableNotFound, TVlmArgs{Name});
  if (index < 0)
    RaiseRecorded(FCatalog.Services(), index);
  auto table = std::make_unique<TTable>();
  table->Hold = TVlmRelationUse(FCatalog, index);
  table->Relation = FCatalog.GetRelation(index);
  table->Accessor = std::make_unique<TVlmAccessor>(*table->Relation, "Statement_Context");
  if (!FContext) {
    FContext = std::make_unique<TVscContext>();
    FContext->FVariables = &FStatement.Parameters();
  }
  table->Entry = &FContext->AddTable(*table->Relation, Alias.empty() ? Name : Alias, Alias.empty() ? Name : Alias);
  table->Entry->FRecord = nullptr;
  FTables.push_back(std::move(table));
  return *FTables.back();
}

void TVlmQuery::RegisterResult(std::unique_ptr<TVlmRelation> Result) {
  const TVlmResult index = FCatalog.OpenVirtualRelation(std::move(Result));
  if (index < 0)
    RaiseRecorded(FCatalog.Services(), index);
  FResultHold = TVlmRelationUse(FCatalog, index);
}

std::string TVlmQuery::NativeSortOrder() const {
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

std::string TVlmQuery::ColumnName(const std::string &Wanted, std::vector<std::string> &Used) const {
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

void TVlmQuery::Setup() {
  TVlmSqlQuery &q = Query();
  if (!q.FTableExpression || !q.FTableExpression->FTableTerm)
    Raise(vecNotSupported, TVlmArgs{std::string("Stand-alone table expression")});
  TVlmSqlTableExpression &e = *q.FTableExpression;
  if (e.FTableExpression || e.FTableTerm->FTableTerm)
    Raise(vecNotSupported, TVlmArgs{std::string("UNION, EXCEPT and INTERSECT")});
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
void TVlmQuery::SetupTableQuery(TVlmSqlTableSimplePrimitive &Primitive) {
  TTable &table = OpenTable(Primitive.FTableName, Primitive.FAliasName);
  TVlmRelation &relation = *table.Relation;
  const bool keySet = FRequestedCursorType == tctStatic || FRequestedCursorType == tctKeySet;
  if (!keySet) {
    const TVlmSqlSortSpecificationList *order = Query().SortOrder();
    if (!order) {
      FLive = true;
      FResultHold = TVlmRelationUse(FCatalog, table.Hold.Index());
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
        if (!SameName(t, Primitive.FTableName) && !SameName(t, table.Entry->FAlias) && !relation.IsSameTableName(t))
          Raise(50, TVlmArgs{item});
        item = item.substr(dot + 1);
      }
      int column = relation.FindColumn(item, false);
      if (column < 1 && !item.empty() && item.find_first_not_of("0123456789") == std::string::npos) {
        column = std::atoi(item.c_str());
        if (column > relation.ColumnCount())
          column = 0;
      }
      if (column < 1)
        Raise(50, TVlmArgs{s.FColumnNameOrIdx});
      if (!spec.empty())
        spec += ", ";
      spec += (s.FAsc ? "$" : "-$") + std::to_string(column);
    }
    TVlmSortDef def;
    if (relation.CalcIndexDefinition(spec, false, def) < 0)
      RaiseRecorded(FCatalog.Services(), -1);
    bool reverse = false;
    const int index = relation.FindIndex(def, tifoCreate | tifoNoReverse, reverse);
    if (index >= 0 && index < 255) {
      FLive = true;
      FLiveResultIndexNo = static_cast<uint8_t>(index);
      FResultHold = TVlmRelationUse(FCatalog, table.Hold.Index());
      return;
    }
    // no index can be had (a read-only database makes none): the rows are
    // sorted into a result set instead
    if (!relation.ReadOnly() && !FCatalog.FReadOnly)
      RaiseRecorded(FCatalog.Services(), index);
    FCatalog.Services().ClearLastError();
  }
  auto result = std::make_unique<TVlmResultSet>(FCatalog.Services(), FCatalog.CalcTemporaryTableName("KeySetResult"));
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
    RaiseRecorded(FCatalog.Services(), -1);
  FQueryType = tqtSimple;
}

void TVlmQuery::AddTables(TVlmSqlTableReference &Reference) {
  if (Reference.FIsJoinedTable) {
    AddTables(*Reference.FSqlTableReferenceLeft);
    AddTables(*Reference.FSqlTableReferenceRight);
    return;
  }
  TTable &t = OpenTable(Reference.FTableName, Reference.FTableAlias);
  Reference.FInternalName = t.Entry->FInternalName;
}

void TVlmQuery::ExpandAsterisks(TVlmSqlSelectExpression &Select) {
  bool any = false;
  for (int i = 0; i < Select.FSelectElements.Count(); ++i)
    any = any || !Select.FSelectElements[i]->IsScalarExpression();
  if (!any)
    return;
  TLxObjectList<TVlmSqlSelectElement> elements;
  TStrings labels;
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
      labels.push_back(static_cast<size_t>(i) < Select.FLabelList.size() ? Select.FLabelList[static_cast<size_t>(i)]
                                                                          : std::string());
    } else if (element.IsQualifiedAsterisk()) {
      TVscContextTable *table = FContext ? FContext->FindTable(element.FTableName) : nullptr;
      if (!table)
        Raise(50, TVlmArgs{element.FTableName});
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

void TVlmQuery::SetupSelect(TVlmSqlSelectExpression &Select) {
  FSelect = &Select;
  for (int i = 0; i < Select.FTableReferences.FTableReferences.Count(); ++i)
    AddTables(*Select.FTableReferences.FTableReferences[i]);
  if (!FContext) {
    FContext = std::make_unique<TVscContext>();
    FContext->FVariables = &FStatement.Parameters();
  }
  ExpandAsterisks(Select);
  // the alias written in the query is the table's name within the block
  const int count = Select.FSelectElements.Count();
  for (int i = 0; i < count; ++i) {
    TVlmExpression &e = *Select.FSelectElements[i]->FScalarExpression;
    e.Prepare(*FContext, tpoCaseInsensitive);
    if (!e.FDataType)
      Raise(144, TVlmArgs{e.SqlText()});
  }
  bool aggregated = false;
  for (int i = 0; i < count; ++i)
    aggregated = aggregated || Select.FSelectElements[i]->FScalarExpression->IsAggregated();
  if (aggregated || Select.FGroupByExpressions.Count() > 0 || Select.IsDistinct() || Select.FHavingCondition)
    Raise(vecNotSupported, TVlmArgs{std::string("GROUP BY, aggregates and DISTINCT")});
  FQueryType = tqtSimple;

  auto result =
      std::make_unique<TVlmResultSet>(FCatalog.Services(), FCatalog.CalcTemporaryTableName("SimpleResultSet"));
  for (const auto &t : FTables)
    result->AddSource(*t->Relation, t->Entry->FAlias, t->Entry->FInternalName);
  result->UpdateVariableValues(FStatement.Parameters());
  const bool singleTable = FTables.size() == 1;
  std::vector<std::string> used;
  for (int i = 0; i < count; ++i) {
    TVlmExpression &e = *Select.FSelectElements[i]->FScalarExpression;
    const std::string label =
        static_cast<size_t>(i) < Select.FLabelList.size() ? Select.FLabelList[static_cast<size_t>(i)] : std::string();
    TVlmColumnOrigin origin;
    const TVlmDataType *type = nullptr;
    std::string name;
    TVlmSimpleFactor *factor = e.SingleSimpleFactor();
    if (factor && factor->FType == sftColumn && factor->FTable) {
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
      origin.Calculation = e.Clone();
      origin.Calculation->Prepare(result->Context(), tpoCaseInsensitive);
      type = e.FDataType;
      if (type->ColumnType() == ctNull)
        // SELECT NULL: a nullable one-character string column
        type = TVlmDataType::GetStringType(ctString, true, 1, "", 6);
      type = type->GetLevelType(6)->GetNullableType(true);
      name = label.empty() ? e.SqlText() : label;
    }
    result->AddColumn(TVlmColumnDef::Create(ColumnName(name, used), type, 0), std::move(origin));
  }
  FResultSet = result.get();
  RegisterResult(std::move(result));
  if (FResultSet->SetSortOrder(NativeSortOrder()) < 0)
    RaiseRecorded(FCatalog.Services(), -1);
  FResultSet->SetTopCount(Select.FTopCount);
}

void TVlmQuery::AddPlanNodes(TVlmSqlTableReference &Reference) {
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
  if (type == tjtFullOuterJoin && Reference.FSqlTableReferenceRight->FIsJoinedTable) {
    if (!Reference.FSqlTableReferenceLeft->FIsJoinedTable)
      std::swap(Reference.FSqlTableReferenceLeft, Reference.FSqlTableReferenceRight);
    else
      Raise(vecNotSupported, TVlmArgs{std::string("FULL JOIN of two joined tables")});
  }
  AddPlanNodes(*Reference.FSqlTableReferenceLeft);
  AddPlanNodes(*Reference.FSqlTableReferenceRight);
  FPlan->AddOperator(type == tjtNone ? tjtInnerJoin : type, Reference.FSearchCondition.get());
}

void TVlmQuery::BuildPlan(TVlmSqlSelectExpression &Select) {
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

void TVlmQuery::InitExecution() {
  if (FLive)
    return;
  if (FSelect) {
    std::function<void(TVlmSqlTableReference &)> prepareJoins = [&](TVlmSqlTableReference &R) {
      if (!R.FIsJoinedTable)
        return;
      prepareJoins(*R.FSqlTableReferenceLeft);
      prepareJoins(*R.FSqlTableReferenceRight);
      if (R.FSearchCondition)
        R.FSearchCondition->Prepare(*FContext, 0);
    };
    for (int i = 0; i < FSelect->FTableReferences.FTableReferences.Count(); ++i)
      prepareJoins(*FSelect->FTableReferences.FTableReferences[i]);
    if (FSelect->FSearchCondition)
      FSelect->FSearchCondition->Prepare(*FContext, 0);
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
}

int32_t TVlmQuery::Execute() {
  if (FLive) {
    TVlmRelation *r = ResultRelation();
    return r ? r->RecordCount() : 0;
  }
  if (!FResultSet || !FPlan)
    return 0;
  FResultSet->UpdateVariableValues(FStatement.Parameters());
  const TVlmResult r = FResultSet->Recalc(*FPlan, FNodesByTable);
  if (r < 0)
    RaiseRecorded(FCatalog.Services(), r);
  return FResultSet->RowCount();
}

// ------------------------------------------------------------ statement

TVlmStatement::TVlmStatement(TVlmCatalog &ACatalog) : FCatalog(&ACatalog) {}

TVlmStatement::~TVlmStatement() {
  Unprepare();
  FCommands.clear();
}

TVlmServices &TVlmStatement::Services() const { return FCatalog->Services(); }

template <class F> int32_t TVlmStatement::Guarded(F Body) {
  try {
    return Body();
  } catch (const EVlmEngine &e) {
    return Services().SetLastError(e);
  } catch (const Exception &e) {
    return Services().SetLastError(vecUnknownError, TVlmArgs{e.Message()});
  } catch (const std::exception &e) {
    return Services().SetLastError(vecUnknownError, TVlmArgs{std::string(e.what())});
  }
}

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
        select->FSelectElements[0]->IsUnqualifiedAsterisk() && select->FTableReferences.FTableReferences.Count() == 1 &&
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
        commands.push_back(std::make_unique<TVlmQuery>(*this, std::move(query)));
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
    return Services().SetLastError(50, TVlmArgs{":" + Name + " (declared twice)"});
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
    const int32_t r = Guarded([&]() -> int32_t {
      type = TVlmDataType::GetDataType(TypeCode, true, 6);
      return 0;
    });
    if (r < 0 || !type)
      return static_cast<int16_t>(r < 0 ? r : Services().SetLastError(vecTypeMismatch, TVlmArgs{std::to_string(TypeCode)}));
  }
  }
  TVlmVariable &v = FParameters.FindOrAdd(Name);
  v.FDataType = type ? TVlmDataType::GetVariableType(type) : nullptr;
  return 0;
}

int16_t TVlmStatement::SetParamValue(const std::string &Name, const TVlmDataValue &Value,
                                     const TVlmDataType *DataType) {
  TVlmVariable *v = FParameters.Find(Name);
  if (!v)
    return Services().SetLastError(50, TVlmArgs{Name});
  return static_cast<int16_t>(Guarded([&]() -> int32_t {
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
  return TVlmDataType::GetStringType(ctWideString, true, static_cast<uint32_t>(std::max<size_t>(Text.size(), 1)),
                                     "", 6);
}

} // namespace

int16_t TVlmStatement::SetParamValue(const std::string &Name, const std::u16string &Text, int32_t Size) {
  TVlmVariable *v = FParameters.Find(Name);
  if (!v)
    return Services().SetLastError(50, TVlmArgs{Name});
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
      type->ConvertFromString(*value, utf8);
    }
    v->FDataType = type;
    v->SetValue(*value, type);
    return 0;
  } catch (const EVlmEngine &e) {
    return Services().SetLastError(e);
  } catch (const std::exception &) {
    return Services().SetLastError(vecTypeMismatch, TVlmArgs{"\"" + utf8 + "\"->" +
                                                                 (v->FDataType ? v->FDataType->SqlName() : "")});
  }
}

void TVlmStatement::ClearParams() {
  for (int i = 0; i < FParameters.Count(); ++i)
    FParameters.Item(i).FAssigned = false;
}

int16_t TVlmStatement::Prepare() {
  Unprepare();
  const int32_t r = Guarded([&]() -> int32_t {
    for (auto &c : FCommands)
      if (auto *q = dynamic_cast<TVlmQuery *>(c.get()))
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

int32_t TVlmStatement::Execute() {
  if (!FPrepared)
    return Services().SetLastError(46, TVlmArgs{});
  std::vector<int16_t> reads, writes;
  for (auto &c : FCommands)
    c->GetTouchedRelations(reads, writes);
  if (FCatalog->AcquireWriteLocks(writes) < 0)
    return -47;
  if (FCatalog->AcquireReadLocks(reads) < 0) {
    FCatalog->ReleaseWriteLocks(writes);
    return -47;
  }
  int32_t total = 0;
  const int32_t r = Guarded([&]() -> int32_t {
    for (auto &c : FCommands)
      total += c->Execute();
    return 0;
  });
  FCatalog->ReleaseReadLocks(reads);
  FCatalog->ReleaseWriteLocks(writes);
  return r < 0 ? -60 : total;
}

void TVlmStatement::Unprepare() {
  for (auto &c : FCommands)
    c->Unprepare();
  FPrepared = false;
}

TVlmQuery *TVlmStatement::LastQuery() const {
  for (auto it = FCommands.rbegin(); it != FCommands.rend(); ++it)
    if (auto *q = dynamic_cast<TVlmQuery *>(it->get()))
      return q;
  return nullptr;
}

int TVlmStatement::ResultRltnIdx() const {
  TVlmQuery *q = LastQuery();
  return q ? q->ResultRltnIdx() : 0;
}

uint8_t TVlmStatement::ResultIndexNo() const {
  TVlmQuery *q = LastQuery();
  return q ? q->ResultIndexNo() : 0;
}
