// VlmStatement: TVlmStatement, what a client holds for one SQL text: it
// parses the text into commands, prepares them against the session's
// catalog, executes them under table locks and names the relation that
// carries a query's result. The query commands (TVlmQueryCommand) live here too:
// the table query (a table browsed live, or its rows in a result set), the
// SELECT block (a result set filled by a query execution plan), grouping
// and DISTINCT results, set operations and subqueries.
//
// Implemented in VlmStatement.cpp (the statement, the table query, the
// SELECT block and grouping), VlmStatementSubqueries.cpp (subquery
// predicates, scalar subqueries and outer references) and
// VlmStatementSetOps.cpp (UNION, EXCEPT, INTERSECT).
//
// Statement states: empty -> holding commands (SetText, SetSqlCommand) ->
// prepared (Prepare) -> executed any number of times (Execute) ->
// unprepared (Unprepare, or a new text). A result relation on which a
// cursor is open stays open after the statement is unprepared or freed.
//
// Results: 0 (or a count) on success; a negative flat result code on
// failure (-59 SQL error, -46 not prepared, -47 locked, -60 a command
// failed, or the negated engine code), the engine error recorded as the
// session's last error.
//
// Thread-safety: a statement belongs to one session and is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/VlmCatalog.h"
#include "engine/sql/VlmSqlCommand.h"
#include "engine/sql/VscContext.h"

class TVlmCatalog;
class TVlmAccessor;
class TVlmResultSet;
class TVlmQueryExecutionPlan;
class TVlmQueryRelationNode;

enum TVlmCursorType : uint8_t { tctUnspecified, tctStatic, tctFirehouse, tctKeySet, tctLiveResult };
enum TVlmQueryType : uint8_t { tqtDirect, tqtUnion, tqtIntersect, tqtSimple, tqtGrouping };

class TVlmStatement;

// One command of a statement: a query, a write command (VlmWriteCommands)
// or a definition command over its syntax tree.
class TVlmCommand {
public:
  TVlmCommand(TVlmStatement &AStatement, std::unique_ptr<TVlmSqlCommand> ASqlCommand);
  // A command over a tree owned elsewhere (a subquery of a predicate).
  TVlmCommand(TVlmStatement &AStatement, TVlmSqlCommand &ASqlCommand);
  virtual ~TVlmCommand();
  TVlmCommand(const TVlmCommand &) = delete;
  TVlmCommand &operator=(const TVlmCommand &) = delete;

  // The preparation passes; each raises EVlmEngine on failure.
  virtual void Split() {}
  virtual void Setup() = 0;
  virtual void InitExecution() {}
  // The number of rows of the result (or of rows written). Raises
  // EVlmEngine.
  virtual int32_t Execute() = 0;
  virtual void Unprepare() {}
  // The relations the command reads while it executes.
  virtual void GetTouchedRelations(std::vector<int16_t> &ReadRelations,
                                   std::vector<int16_t> &WriteRelations) {
    (void)ReadRelations;
    (void)WriteRelations;
  }
  TVlmSqlCommand &SqlCommand() const { return *FSqlCommand; }

protected:
  TVlmStatement &FStatement;
  TVlmCatalog &FCatalog;
  std::unique_ptr<TVlmSqlCommand> FOwnedCommand;
  TVlmSqlCommand *FSqlCommand;
};

class TVlmQueryCommand : public TVlmCommand {
public:
  // Parent: the command whose subquery or set operand this is (null for a
  // command of the statement).
  TVlmQueryCommand(TVlmStatement &AStatement, std::unique_ptr<TVlmSqlQuery> AQuery,
                   TVlmQueryCommand *AParent = nullptr);
  TVlmQueryCommand(TVlmStatement &AStatement, TVlmSqlQuery &AQuery, TVlmQueryCommand *AParent);
  ~TVlmQueryCommand() override;

  void Setup() override;
  void InitExecution() override;
  int32_t Execute() override;
  void Unprepare() override;
  void GetTouchedRelations(std::vector<int16_t> &ReadRelations,
                           std::vector<int16_t> &WriteRelations) override;

  TVlmSqlQuery &Query() const { return static_cast<TVlmSqlQuery &>(*FSqlCommand); }
  // The result relation's index (0 without one) and the index to browse it
  // by (255: none).
  int ResultRltnIdx() const { return FResultHold.Index(); }
  uint8_t ResultIndexNo() const { return FLiveResultIndexNo; }
  TVlmRelation *ResultRelation() const;
  // This subquery's value as a scalar: the first column of its only row
  // (computed again first when the outer row it reads changed); NULL
  // without a row; engine error 161 for more than one row.
  const TVlmDataValue &ScalarValue(TVlmScalarSubQuery &Scalar);
  TVlmQueryType QueryType() const { return FQueryType; }
  TVlmCursorType FRequestedCursorType = tctLiveResult;
  // The last run's row combinations tried by the plan (0 without a plan).
  int64_t RowAccessCount() const;
  // The index the plan reads table Pos (FROM order) through, -1 for none.
  int PlanIndexNo(int Pos) const;

  // The result set of a query run as a subquery or set operand.
  TVlmResultSet *ResultSet() const { return FResultSet; }
  // A subquery that reads columns of its outer query.
  bool Correlated() const { return !FOuterRefs.empty(); }
  // Takes the current values of the outer columns; true when one changed
  // (or none was taken yet), so that the result must be computed again.
  bool RefreshOuterReferences();
  // For a subquery of a write command: the context (the write target)
  // whose columns it may read as outer references (borrowed; null when
  // the subquery has a parent query or none).
  TVscContext *FOuterContext = nullptr;

private:
  struct TTable;
  // A column of the outer query read by this subquery through a variable.
  struct TOuterRef {
    const TVscContextTable *Table = nullptr;
    int ColumnNo = 0;
    std::unique_ptr<TVlmVariable> Variable;
    std::string Last;
    bool Taken = false;
  };
  static bool OuterReference(void *UserData, const std::string &ColumnName, TVlmVariable *&Variable);
  TVlmPrepareArgs PrepareArgs(TVlmPrepareOptions Options);
  // Subquery predicates of the WHERE and HAVING conditions become
  // subqueries of this command.
  void SetupSubQueries(TVlmSearchCondition *Condition);
  TVlmTruthValue EvaluateSubQuery(TVlmQueryCommand &Sub, TVlmSqlSubQueryComparison &Predicate,
                                  TVlmRltnIdxSet *RelationSet);
  // Scalar subqueries of the select list and of the WHERE, HAVING, ON and
  // GROUP BY expressions become subqueries of this command.
  void SetupScalarSubQueries(TVlmSqlSelectExpression &Select);
  // An element of a grouped query that reads only GROUP BY columns, also
  // through the outer columns of its scalar subqueries, has one value per
  // group.
  bool ReadsOnlyGroupedColumns(TVlmExpression &E, TVlmSqlSelectExpression &Select);
  // True when E holds a scalar subquery (not counting those inside its
  // subqueries).
  static bool HasScalarSubQuery(TVlmExpression &E);
  void SetupSetOperation();
  int32_t ExecuteSetOperation();
  void SetupTableQuery(TVlmSqlTableSimplePrimitive &Primitive);
  // A SELECT block, in steps: the select list prepared (its tables, its
  // asterisks expanded, its subqueries), the aggregation checked (every
  // element not aggregated is a GROUP BY expression; the query type), the
  // intermediate rows of a grouping query, the result set's columns.
  void SetupSelect(TVlmSqlSelectExpression &Select);
  void PrepareSelectList(TVlmSqlSelectExpression &Select);
  void CheckAggregation(TVlmSqlSelectExpression &Select);
  void SetupGroupingRows(TVlmSqlSelectExpression &Select);
  void SetupResultColumns(TVlmSqlSelectExpression &Select);
  void AddTables(TVlmSqlTableReference &Reference);
  TTable &OpenTable(const std::string &Name, const std::string &Alias);
  void ExpandAsterisks(TVlmSqlSelectExpression &Select);
  // Orders the FROM list and the sides of its joins by the index ratings
  // of the WHERE and ON conditions.
  void OrderTables(TVlmSqlSelectExpression &Select);
  void BuildPlan(TVlmSqlSelectExpression &Select);
  void AddPlanNodes(TVlmSqlTableReference &Reference);
  // Gives every table whose columns the WHERE and ON conditions rate an
  // index range.
  void ChooseIndexes();
  // A result column's name from the label or the expression, unique.
  std::string ColumnName(const std::string &Wanted, std::vector<std::string> &Used) const;
  // Registers Result in the catalog and holds it.
  void RegisterResult(std::unique_ptr<TVlmRelation> Result);
  std::string NativeSortOrder() const;
  // Grouping and DISTINCT results: fills the result from the intermediate
  // rows. The number of rows.
  int32_t ExecuteGrouping();
  void EmitGroup(std::vector<uint8_t> &Buffer);

  TVlmQueryCommand *FParent;
  std::vector<std::unique_ptr<TVlmQueryCommand>> FSubQueries;
  std::vector<TOuterRef> FOuterRefs;
  std::vector<TVlmSqlSubQueryComparison *> FPredicates;
  std::vector<std::shared_ptr<TVlmScalarSubQuery>> FScalars;
  std::vector<TVlmQueryCommand *> FScalarQueries; // the sub-command of each
  // Set operations: the operands (split off the tree once, kept across
  // preparations), the operators between them and their columns' places
  // in the result.
  struct TSetStep {
    bool Union = true, Intersect = false, All = false;
  };
  bool FSplitDone = false;
  std::vector<std::unique_ptr<TVlmSqlQuery>> FSplitTrees;
  std::vector<TSetStep> FIntersectSteps;     // within the INTERSECT chains, in written order
  std::vector<TSetStep> FTermSteps;          // UNION and EXCEPT between the chains
  std::vector<std::vector<int>> FSetColumns; // per operand: its column of each result column
  std::vector<int> FTermStarts;              // operands that begin an INTERSECT chain
  std::optional<TVlmNameList> FCorresponding;
  TVlmQueryType FQueryType = tqtDirect;
  struct TTable {
    TVlmRelationUse Hold;
    TVlmRelation *Relation = nullptr;
    std::unique_ptr<TVlmAccessor> Accessor;
    TVscContextTable *Entry = nullptr;
  };
  std::vector<std::unique_ptr<TTable>> FTables;
  std::unique_ptr<TVscContext> FContext;
  std::unique_ptr<TVlmQueryExecutionPlan> FPlan;
  std::vector<TVlmQueryRelationNode *> FNodesByTable;
  TVlmSqlSelectExpression *FSelect = nullptr;
  TVlmResultSet *FResultSet = nullptr;
  // Grouping and DISTINCT: the rows that satisfy WHERE, ordered by the
  // GROUP BY expressions (the query's own relation, not in the catalog).
  std::unique_ptr<TVlmResultSet> FIntermediate;
  bool FAggregated = false;
  TVlmRelationUse FResultHold;
  // A table query browsed live: the table itself is the result.
  bool FLive = false;
  uint8_t FLiveResultIndexNo = 255;
};

class TVlmStatement {
public:
  explicit TVlmStatement(TVlmCatalog &ACatalog);
  ~TVlmStatement();
  TVlmStatement(const TVlmStatement &) = delete;
  TVlmStatement &operator=(const TVlmStatement &) = delete;

  // Parses Text (ODBC mode when Compat > 0): 0, or -59 with the error's
  // position in LastErrorRow/LastErrorCol.
  [[nodiscard]] int16_t SetText(const std::u16string &Text);
  // Declares a parameter of column type TypeCode (see the .cpp): 0, or the
  // negated recorded error (50 for a name declared already).
  [[nodiscard]] int16_t AddParameter(const std::string &Name, int16_t TypeCode, int32_t ParamSpec);
  // Sets a parameter from its text form; Size -1 sets NULL. 0 or a
  // negated recorded error (50 unknown name, 44 or the conversion's).
  [[nodiscard]] int16_t SetParamValue(const std::string &Name, const std::u16string &Text, int32_t Size);
  [[nodiscard]] int16_t SetParamValue(const std::string &Name, const TVlmDataValue &Value,
                                      const TVlmDataType *DataType);
  void ClearParams();
  void SetCompat(int16_t Value) { FCompat = Value; }

  // 0, or the negated engine code of the first failure (every command is
  // then unprepared).
  [[nodiscard]] int16_t Prepare();
  // The sum of the commands' counts, -46 unprepared, -47 locked, -60 a
  // command failed, or the failure code a write command answered (-25,
  // -31, -60, or the negated code of a refused row).
  [[nodiscard]] int32_t Execute();
  void Unprepare();
  bool IsPrepared() const { return FPrepared; }
  size_t CommandCount() const { return FCommands.size(); }

  int ResultRltnIdx() const;
  uint8_t ResultIndexNo() const;
  // The last query command, or null.
  TVlmQueryCommand *LastQuery() const;

  TVlmCatalog &Catalog() const { return *FCatalog; }
  TVlmServices &Services() const;
  TVlmVariables &Parameters() { return FParameters; }
  TVlmCursorType RequestedCursorType = tctUnspecified;
  int32_t LastErrorRow() const { return FLastErrorRow; }
  int32_t LastErrorCol() const { return FLastErrorCol; }
  // The simplifications of SetText for a tree made later (a set operand).
  void OptimizeTree(TVlmSqlQuery &Query);

private:
  void Optimize(TVlmSqlQuery &Query);

  TVlmCatalog *FCatalog;
  int16_t FCompat = 0;
  TVlmVariables FParameters;
  std::vector<std::unique_ptr<TVlmCommand>> FCommands;
  int32_t FLastErrorRow = 0, FLastErrorCol = 0;
  bool FPrepared = false;
};

// Records that a statement or command runs unprepared (engine error 52,
// "the statement is not prepared") and answers -46 (vrcSqlExecutionError).
int32_t VlmFailNotPrepared(TVlmServices &Services);
