// TVlmQueryCommand's subqueries: IN, EXISTS and quantified comparisons of a search
// condition, scalar subqueries, and the outer references of a correlated
// subquery (see VlmStatement.h).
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
#include "engine/sql/VlmWriteCommands.h"
#include "engine/tables/VlmIndexFile.h"
#include "engine/tables/VlmTreeBase.h"
#include "platform/IcuText.h"

namespace {

// Collects the scalar subquery factors of a tree (not those inside its
// subqueries: those are their own commands').
class TScalarFinder : public TVlmSyntaxNodeVisitor {
public:
  explicit TScalarFinder(std::vector<TVlmSimpleFactor *> &AFound) : FFound(AFound) {}
  using TVlmSyntaxNodeVisitor::PerformOperation;
  // Records each visited simple factor of subquery type; other factors are ignored.
  void PerformOperation(TVlmFactor &Factor) override {
    if (auto *f = dynamic_cast<TVlmSimpleFactor *>(&Factor); f && f->FType == sftSubQuery)
      FFound.push_back(f);
  }

private:
  std::vector<TVlmSimpleFactor *> &FFound;
};

} // namespace

// True when the expression holds at least one scalar subquery factor.
bool TVlmQueryCommand::HasScalarSubQuery(TVlmExpression &E) {
  std::vector<TVlmSimpleFactor *> found;
  TScalarFinder finder(found);
  E.TraverseDepthFirst(finder);
  return !found.empty();
}

// ------------------------------------------------------------ subqueries

bool TVlmQueryCommand::OuterReference(void *UserData, const std::string &ColumnName,
                                      TVlmVariable *&Variable) {
  // Callback given to prepare. It resolves a name this query cannot see against the parent's
  // context, or against FOuterContext for a query without a parent.
  auto *self = static_cast<TVlmQueryCommand *>(UserData);
  TVlmQueryCommand *parent = self->FParent;
  TVscContext *outerContext = parent ? parent->FContext.get() : self->FOuterContext;
  if (!outerContext)
    return false;
  TVscContextTable *table = nullptr;
  int column = 0;
  if (!outerContext->FindColumn(ColumnName, table, column)) {
    // a column of a query further out: through the parent's own reference
    TVlmVariable *outer = nullptr;
    // Recursion climbs one level per call, so a name two queries out is resolved by the parent's
    // own reference and handed down as that variable.
    if (!parent || !OuterReference(parent, ColumnName, outer) || !outer)
      return false;
    Variable = outer;
    return true;
  }
  // Repeated references to the same table column share one variable, so RefreshOuterReferences
  // reads each column once.
  for (TOuterRef &r : self->FOuterRefs)
    if (r.Table == table && r.ColumnNo == column) {
      Variable = r.Variable.get();
      return true;
    }
  TOuterRef r;
  r.Table = table;
  r.ColumnNo = column;
  // The variable takes the column's variable type made nullable, because the outer table may have
  // no current record.
  r.Variable = std::make_unique<TVlmVariable>(ColumnName);
  r.Variable->FDataType =
      TVlmDataType::GetVariableType(table->FRelation->GetColumnDef(column).DataType)->GetNullableType(true);
  Variable = r.Variable.get();
  self->FOuterRefs.push_back(std::move(r));
  return true;
}

TVlmPrepareArgs TVlmQueryCommand::PrepareArgs(TVlmPrepareOptions Options) {
  TVlmPrepareArgs args;
  args.Context = FContext.get();
  args.Options = Options;
  // Only a query with a parent or an outer context gets the callback; any other query resolves
  // names in its own context alone.
  if (FParent || FOuterContext) {
    args.OuterReference = &TVlmQueryCommand::OuterReference;
    args.UserData = this;
  }
  return args;
}

bool TVlmQueryCommand::RefreshOuterReferences() {
  // Copies the current outer row's values into the reference variables and reports whether any of
  // them changed since the last call. Callers use this to re-execute a correlated subquery only
  // when needed.
  bool changed = false;
  for (TOuterRef &r : FOuterRefs) {
    TVlmValueHolder value;
    // Each value is remembered as text. A null and a missing record share one marker, and a
    // value's string form gets a different leading byte, so a null never equals a value.
    std::string text = "\x01";
    if (r.Table->FRecord) {
      if (r.Table->FRelation->GetValue(r.Table->FRecord, r.ColumnNo, *value, r.Variable->FDataType) < 0)
        VlmRaiseRecorded(FCatalog.Services(), -1);
      r.Variable->SetValue(*value, r.Variable->FDataType);
      text = r.Variable->FDataType->IsNull(*value) ? "\x01"
                                                   : "\x02" + r.Variable->FDataType->ConvertToString(*value);
    } else {
      r.Variable->SetNull(r.Variable->FDataType);
    }
    // The first refresh of each reference always counts as a change.
    if (!r.Taken || text != r.Last)
      changed = true;
    r.Taken = true;
    r.Last = std::move(text);
  }
  // references of an enclosing query read through this one's variables
  if (FParent && FParent->Correlated())
    changed = true;
  // A query without outer references always answers true, and so does one whose parent is
  // correlated, since its values may arrive through the parent's variables.
  return changed || FOuterRefs.empty();
}

void TVlmQueryCommand::SetupSubQueries(TVlmSearchCondition *Condition) {
  // Walks the OR and AND chains of the condition and recurses into parenthesized conditions. Each
  // subquery predicate gets its own static-cursor command, set up now, plus prepare and evaluate
  // callbacks.
  for (TVlmSearchCondition *c = Condition; c; c = c->FSearchCondition.get())
    for (TVlmBooleanTerm *t = c->FBooleanTerm.get(); t; t = t->FBooleanTerm.get()) {
      TVlmBooleanFactor *f = t->FBooleanFactor.get();
      if (!f)
        continue;
      if (f->FSearchCondition)
        SetupSubQueries(f->FSearchCondition.get());
      auto *predicate = dynamic_cast<TVlmSqlSubQueryComparison *>(f);
      if (!predicate || !predicate->FSubQuery)
        continue;
      auto sub = std::make_unique<TVlmQueryCommand>(FStatement, *predicate->FSubQuery, this);
      sub->FRequestedCursorType = tctStatic;
      TVlmQueryCommand *q = sub.get();
      FSubQueries.push_back(std::move(sub));
      q->Setup();
      q->InitExecution();
      FPredicates.push_back(predicate);
      // At prepare time the left side is prepared and checked. A non-EXISTS subquery must return
      // exactly one column, and that column's type must compare with the left expression.
      predicate->FOnPrepare = [q](TVlmSqlSubQueryComparison &Self, const TVlmPrepareArgs &Args) {
        if (Self.FExpressionLeft)
          Self.FExpressionLeft->Prepare(Args);
        const TVlmResultSet *r = q->ResultSet();
        if (Self.FComparisonOperator != tcoExists && r && r->ColumnCount() != 1)
          RaiseEngineError(vecTypeMismatch, TVlmArgs{"a subquery of " + std::to_string(r->ColumnCount()) +
                                                     " columns compared with one value"});
        if (Self.FExpressionLeft && r &&
            !TVlmDataType::CanCompare(Self.FExpressionLeft->FDataType, r->GetColumnDef(1).DataType))
          VlmRaiseTypeMismatch(r->GetColumnDef(1).DataType, Self.FExpressionLeft->FDataType->SqlName());
      };
      // Evaluation defers to EvaluateSubQuery with the command built for this predicate.
      predicate->FOnEvaluate = [this, q](TVlmSqlSubQueryComparison &Self, TVlmRltnIdxSet *RelationSet) {
        return EvaluateSubQuery(*q, Self, RelationSet);
      };
    }
}

TVlmTruthValue TVlmQueryCommand::EvaluateSubQuery(TVlmQueryCommand &Sub, TVlmSqlSubQueryComparison &Predicate,
                                                  TVlmRltnIdxSet *RelationSet) {
  // which relations decided is not worked out through a subquery: all of
  // them, so that no row is skipped
  if (RelationSet)
    RelationSet->set();
  // A correlated subquery runs again only when its outer values changed; otherwise the existing
  // result set is read.
  if (Sub.Correlated() && Sub.RefreshOuterReferences())
    (void)Sub.Execute();
  TVlmResultSet &r = *Sub.ResultSet();
  const int32_t rows = r.RowCount();
  // NOT swaps true and false but leaves unknown as it is.
  auto result = [&](TVlmTruthValue V) {
    if (!Predicate.FIsNot || V == tvUnknown)
      return V;
    return V == tvTrue ? tvFalse : tvTrue;
  };
  if (Predicate.FComparisonOperator == tcoExists)
    return result(rows > 0 ? tvTrue : tvFalse);
  const TVlmDataValue &left = Predicate.FExpressionLeft->Compute();
  const TVlmDataType *leftType = Predicate.FExpressionLeft->FDataType;
  const bool in = Predicate.FComparisonOperator == tcoIn;
  // IN is treated as = ANY: quantified and never ALL.
  const TVlmComparisonOperator op = in ? tcoEqual : Predicate.FComparisonOperator;
  const bool quantified = in || Predicate.FQuantified;
  const bool all = Predicate.FIsAll && !in;
  // a subquery of more rows than one is no single value
  if (!quantified && rows > 1)
    RaiseEngineError(vecNoValue, TVlmArgs{});
  // For an empty subquery, ALL gives true, ANY and IN give false, and a plain comparison gives
  // unknown.
  if (rows == 0)
    return result(quantified ? (all ? tvTrue : tvFalse) : tvUnknown);
  std::vector<uint8_t> rec(static_cast<size_t>(r.RecordSize()));
  const TVlmDataType *rightType = r.GetColumnDef(1).DataType;
  TVlmValueHolder right;
  bool unknown = false;
  for (int32_t n = 1; n <= rows; ++n) {
    if (r.ReadRecord(n, rec.data()) < 0 || r.GetValue(rec.data(), 1, *right, rightType) < 0)
      VlmRaiseRecorded(FCatalog.Services(), -1);
    TVlmTruthValue v = tvUnknown;
    // A null on either side leaves v unknown.
    if (!leftType->IsNull(left) && !rightType->IsNull(*right)) {
      // either side may be the one that compares (an integer with a float)
      const int c = VlmCompareOperands(left, leftType, *right, rightType);
      // A negative result from VlmCompareOperands means the two types cannot be compared.
      if (c < 0)
        RaiseEngineError(kVlmSignalCode, TVlmArgs{std::string("Cannot compare these types")});
      bool t = false;
      switch (op) {
      case tcoEqual:
        t = c == vcrEqual;
        break;
      case tcoUnequal:
        t = c != vcrEqual;
        break;
      case tcoLess:
        t = c == vcrLess;
        break;
      case tcoLessOrEqual:
        t = c == vcrLess || c == vcrEqual;
        break;
      case tcoGreater:
        t = c == vcrGreater;
        break;
      case tcoGreaterOrEqual:
        t = c == vcrGreater || c == vcrEqual;
        break;
      default:
        RaiseEngineError(vecNotSupported, TVlmArgs{FindComparisonString(op) + " with a subquery"});
      }
      v = t ? tvTrue : tvFalse;
    }
    // A plain comparison returns after its only row.
    if (!quantified)
      return result(v);
    // ALL stops at the first false and ANY at the first true; an unknown row matters only when no
    // row decides. For x IN (1, NULL), x = 1 gives true and x = 2 gives unknown.
    if (v == tvUnknown)
      unknown = true;
    else if (all && v == tvFalse)
      return result(tvFalse);
    else if (!all && v == tvTrue)
      return result(tvTrue);
  }
  if (unknown)
    return result(tvUnknown);
  return result(all ? tvTrue : tvFalse);
}

void TVlmQueryCommand::SetupScalarSubQueries(TVlmSqlSelectExpression &Select) {
  // Searches select elements, WHERE, HAVING, GROUP BY and join conditions for scalar subqueries.
  // Each one found gets a static-cursor command whose value is read through OnCompute.
  std::vector<TVlmSimpleFactor *> factors;
  TScalarFinder finder(factors);
  for (int i = 0; i < Select.FSelectElements.Count(); ++i)
    Select.FSelectElements[i]->FScalarExpression->TraverseDepthFirst(finder);
  for (TVlmSearchCondition *c : {Select.FSearchCondition.get(), Select.FHavingCondition.get()})
    if (c)
      c->TraverseDepthFirst(finder);
  for (int g = 0; g < Select.FGroupByExpressions.Count(); ++g)
    Select.FGroupByExpressions[g]->TraverseDepthFirst(finder);
  // Recurses through nested joins, so the conditions of inner joined tables are searched too.
  std::function<void(TVlmSqlTableReference &)> joins = [&](TVlmSqlTableReference &R) {
    if (!R.FIsJoinedTable)
      return;
    joins(*R.FSqlTableReferenceLeft);
    joins(*R.FSqlTableReferenceRight);
    if (R.FSearchCondition)
      R.FSearchCondition->TraverseDepthFirst(finder);
  };
  for (int i = 0; i < Select.FTableReferences.FTableReferences.Count(); ++i)
    joins(*Select.FTableReferences.FTableReferences[i]);
  for (TVlmSimpleFactor *f : factors) {
    TVlmScalarSubQuery &scalar = *f->FSubQuery;
    // Optimized marks the subquery tree, so OptimizeTree runs on it only once, even if setup runs
    // again.
    if (!scalar.Optimized) {
      FStatement.OptimizeTree(*scalar.Query);
      scalar.Optimized = true;
    }
    auto sub = std::make_unique<TVlmQueryCommand>(FStatement, *scalar.Query, this);
    sub->FRequestedCursorType = tctStatic;
    TVlmQueryCommand *q = sub.get();
    FSubQueries.push_back(std::move(sub));
    q->Setup();
    q->InitExecution();
    const TVlmResultSet *r = q->ResultSet();
    if (!r)
      RaiseEngineError(vecNotSupported, TVlmArgs{std::string("Stand-alone table expression")});
    if (r->ColumnCount() != 1)
      RaiseEngineError(vecTypeMismatch, TVlmArgs{"a subquery of " + std::to_string(r->ColumnCount()) +
                                                 " columns used as one value"});
    // The scalar takes the column's variable type made nullable, because an empty result yields
    // NULL.
    scalar.DataType = TVlmDataType::GetVariableType(r->GetColumnDef(1).DataType)->GetNullableType(true);
    scalar.Correlated = q->Correlated();
    scalar.OnCompute = [this, q, &scalar]() -> const TVlmDataValue & { return q->ScalarValue(scalar); };
    // FScalars and FScalarQueries grow together, so index i of one pairs with index i of the other
    // in ReadsOnlyGroupedColumns.
    FScalars.push_back(f->FSubQuery);
    FScalarQueries.push_back(q);
  }
}

bool TVlmQueryCommand::ReadsOnlyGroupedColumns(TVlmExpression &E, TVlmSqlSelectExpression &Select) {
  // True when every column E reads is a bare grouping column, whether E reads it directly or
  // through the outer references of its scalar subqueries.
  auto grouped = [&](const TVscContextTable *Table, int Column) {
    for (int g = 0; g < Select.FGroupByExpressions.Count(); ++g) {
      TVlmExpression &x = *Select.FGroupByExpressions[g];
      // Each grouping expression is prepared case-insensitively before testing whether it is a
      // single column factor.
      x.Prepare(PrepareArgs(tpoCaseInsensitive));
      const TVlmSimpleFactor *f = x.SingleSimpleFactor();
      if (f && f->FType == sftColumn && f->FTable == Table && f->FColumnNo == Column)
        return true;
    }
    return false;
  };
  // the columns the expression reads itself (its subqueries are not
  // entered), and those its subqueries read of this query
  struct TColumns : TVlmSyntaxNodeVisitor {
    using TVlmSyntaxNodeVisitor::PerformOperation;
    std::vector<TVlmSimpleFactor *> Found;
    void PerformOperation(TVlmFactor &Factor) override {
      if (auto *f = dynamic_cast<TVlmSimpleFactor *>(&Factor);
          f && (f->FType == sftColumn || f->FType == sftSubQuery))
        Found.push_back(f);
    }
  } columns;
  E.TraverseDepthFirst(columns);
  for (TVlmSimpleFactor *f : columns.Found) {
    if (f->FType == sftColumn) {
      if (!grouped(f->FTable, f->FColumnNo))
        return false;
      continue;
    }
    // A scalar subquery passes only when every outer column it reads is grouped.
    for (size_t i = 0; i < FScalars.size(); ++i) {
      if (FScalars[i] != f->FSubQuery)
        continue;
      for (const TOuterRef &r : FScalarQueries[i]->FOuterRefs)
        if (!grouped(r.Table, r.ColumnNo))
          return false;
    }
  }
  return true;
}

const TVlmDataValue &TVlmQueryCommand::ScalarValue(TVlmScalarSubQuery &Scalar) {
  // Re-executes only when the query is correlated and its outer values changed. More than one row
  // raises vecNoValue, and no row stores NULL in Scalar.Value. Otherwise the first column of row 1
  // is read into Scalar.Value.
  if (Correlated() && RefreshOuterReferences())
    (void)Execute();
  TVlmResultSet &r = *ResultSet();
  const int32_t rows = r.RowCount();
  if (rows > 1)
    RaiseEngineError(vecNoValue, TVlmArgs{});
  if (rows == 0) {
    Scalar.DataType->SetNull(*Scalar.Value);
    return *Scalar.Value;
  }
  std::vector<uint8_t> rec(static_cast<size_t>(r.RecordSize()));
  if (r.ReadRecord(1, rec.data()) < 0 || r.GetValue(rec.data(), 1, *Scalar.Value, Scalar.DataType) < 0)
    VlmRaiseRecorded(FCatalog.Services(), -1);
  return *Scalar.Value;
}
