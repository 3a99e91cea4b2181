// TVlmQueryCommand's set operations: UNION, EXCEPT and INTERSECT (see
// VlmStatement.h).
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

// ------------------------------------------------------------ set operations

// UNION, EXCEPT and INTERSECT. Decisions: UNION without ALL removes
// duplicate rows; the result's columns take the left operand's names (and
// the super type of the operands' types); ORDER BY after a set operation
// sorts the combined result. INTERSECT binds before UNION and EXCEPT, and
// operators of one level are taken from left to right.
void TVlmQueryCommand::SetupSetOperation() {
  TVlmSqlTableExpression &e = *Query().FTableExpression;
  // The parse tree is split into operand trees only on the first call. Later calls reuse
  // FSplitTrees, FTermStarts and the step lists.
  if (!FSplitDone) {
    // Moves one primitive out of the parse tree into a new query with a single term, optimizes it
    // and appends it to FSplitTrees. The first parameter is unused.
    auto split = [&](TVlmSqlTablePrimitive *&, std::unique_ptr<TVlmSqlTablePrimitive> &Primitive) {
      auto tree = std::make_unique<TVlmSqlQuery>(&FCatalog);
      tree->FTableExpression = std::make_unique<TVlmSqlTableExpression>();
      tree->FTableExpression->FTableTerm = std::make_unique<TVlmSqlTableTerm>();
      tree->FTableExpression->FTableTerm->FTablePrimitive = std::move(Primitive);
      FStatement.OptimizeTree(*tree);
      FSplitTrees.push_back(std::move(tree));
    };
    // The outer loop walks the expression chain (the UNION/EXCEPT level), and the inner loop walks
    // each expression's term chain (the INTERSECT level). FTermStarts records where each term's
    // operands begin in FSplitTrees. For A UNION B INTERSECT C it holds 0 and 1 over three trees,
    // with one intersect step and one term step.
    for (TVlmSqlTableExpression *x = &e; x; x = x->FTableExpression.get()) {
      FTermStarts.push_back(static_cast<int>(FSplitTrees.size()));
      for (TVlmSqlTableTerm *t = x->FTableTerm.get(); t; t = t->FTableTerm.get()) {
        TVlmSqlTablePrimitive *unused = nullptr;
        split(unused, t->FTablePrimitive);
        if (t->FTableTerm) {
          // One intersect step is added per INTERSECT between consecutive primitives of a term, in
          // order. The first CORRESPONDING list met anywhere applies to all operands.
          FIntersectSteps.push_back({false, true, t->FAll});
          if (!FCorresponding && t->FCorrespondingFields)
            FCorresponding = t->FCorrespondingFields;
        }
      }
      if (x->FTableExpression) {
        // One term step is added per UNION or EXCEPT between terms: Union tells the two apart, and
        // Intersect is false.
        FTermSteps.push_back({x->FIsUnion, false, x->FAll});
        if (!FCorresponding && x->FCorrespondingFields)
          FCorresponding = x->FCorrespondingFields;
      }
    }
    FSplitDone = true;
  }
  std::vector<TVlmResultSet *> operands;
  // Each split tree becomes a static-cursor subquery that is set up and initialized here, but
  // executed only in ExecuteSetOperation.
  for (auto &tree : FSplitTrees) {
    auto sub = std::make_unique<TVlmQueryCommand>(FStatement, *tree, this);
    sub->FRequestedCursorType = tctStatic;
    sub->Setup();
    sub->InitExecution();
    if (!sub->ResultSet())
      RaiseEngineError(vecNotSupported, TVlmArgs{std::string("Stand-alone table expression")});
    operands.push_back(sub->ResultSet());
    FSubQueries.push_back(std::move(sub));
  }
  // the result's columns: by position, or by the names CORRESPONDING gives
  TVlmResultSet &first = *operands[0];
  std::vector<std::string> names;
  // CORRESPONDING with a list uses those names. CORRESPONDING alone takes the first operand's
  // columns that every operand also has, in the first operand's order. Without CORRESPONDING,
  // columns pair by position.
  if (FCorresponding && !FCorresponding->empty()) {
    names = *FCorresponding;
  } else if (FCorresponding) {
    for (int c = 1; c <= first.ColumnCount(); ++c) {
      bool everywhere = true;
      for (TVlmResultSet *o : operands)
        everywhere = everywhere && o->FindColumn(first.GetFieldName(c), false) > 0;
      if (everywhere)
        names.push_back(first.GetFieldName(c));
    }
    if (names.empty())
      RaiseEngineError(vecNotSupported, TVlmArgs{std::string("CORRESPONDING without common columns")});
  }
  const int count = FCorresponding ? static_cast<int>(names.size()) : first.ColumnCount();
  // FSetColumns[o][c] holds the 1-based column of operand o that feeds result column c. With
  // CORRESPONDING names (b, a) and an operand whose columns are a, b, it holds 2, 1.
  FSetColumns.assign(operands.size(), std::vector<int>(static_cast<size_t>(count), 0));
  for (size_t o = 0; o < operands.size(); ++o) {
    // Positional pairing demands equal column counts; a name missing from an operand gives an
    // unknown-identifier error.
    if (!FCorresponding && operands[o]->ColumnCount() != count)
      RaiseEngineError(vecTypeMismatch, TVlmArgs{"operands of " + std::to_string(count) + " and " +
                                                 std::to_string(operands[o]->ColumnCount()) + " columns"});
    for (int c = 0; c < count; ++c) {
      const int column =
          FCorresponding ? operands[o]->FindColumn(names[static_cast<size_t>(c)], false) : c + 1;
      if (column < 1)
        RaiseEngineError(vecUnknownIdentifier, TVlmArgs{names[static_cast<size_t>(c)]});
      FSetColumns[o][static_cast<size_t>(c)] = column;
    }
  }
  auto result = std::make_unique<TVlmResultSet>(FCatalog.Services(),
                                                FCatalog.CalcTemporaryTableName("SimpleResultSet"));
  // Each result column's type is folded across the operands left to right with GetSuperType and
  // then made nullable. Its name comes from the first operand.
  for (int c = 0; c < count; ++c) {
    const int firstColumn = FSetColumns[0][static_cast<size_t>(c)];
    const TVlmDataType *type = first.GetColumnDef(firstColumn).DataType;
    for (size_t o = 1; o < operands.size(); ++o) {
      const TVlmDataType *other = operands[o]->GetColumnDef(FSetColumns[o][static_cast<size_t>(c)]).DataType;
      const TVlmDataType *super = TVlmDataType::GetSuperType(type, other);
      if (!super)
        RaiseEngineError(vecTypeMismatch, TVlmArgs{other->SqlName() + " -> " + type->SqlName()});
      type = super;
    }
    TVlmColumnOrigin origin;
    origin.Kind = qckData;
    origin.Stored = true;
    result->AddColumn(TVlmColumnDef::Create(first.GetFieldName(firstColumn),
                                            type->GetLevelType(6)->GetNullableType(true), 0),
                      std::move(origin));
  }
  // The result is a materialized set that ExecuteSetOperation fills. Its sort order is the query's
  // native order, which SortRows applies after filling.
  result->SetMaterialized(true);
  FResultSet = result.get();
  RegisterResult(std::move(result));
  if (FResultSet->SetSortOrder(NativeSortOrder()) < 0)
    VlmRaiseRecorded(FCatalog.Services(), -1);
  FQueryType = tqtUnion;
}

int32_t TVlmQueryCommand::ExecuteSetOperation() {
  // A row converted to the result's layout: its record image, its blocks keyed by column, and the
  // index key used for every comparison.
  struct TSetRow {
    std::vector<uint8_t> Image;
    std::map<int, std::string> Blocks;
    std::string Key;
  };
  using TRows = std::vector<TSetRow>;
  TVlmResultSet &res = *FResultSet;
  // rows compare in every column that can be indexed
  std::string spec;
  // The key spans every indexable column as a spec such as "$1, $3". With no indexable column,
  // spec stays empty and same treats all rows as equal.
  for (int c = 1; c <= res.ColumnCount(); ++c)
    if (TVlmRelation::CanIndexColumnType(res.GetDataType(c)))
      spec += (spec.empty() ? "$" : ", $") + std::to_string(c);
  TVlmSortDef keyDef;
  if (!spec.empty() && res.CalcIndexDefinition(spec, false, keyDef) < 0)
    VlmRaiseRecorded(FCatalog.Services(), -1);
  auto same = [&](const TSetRow &A, const TSetRow &B) {
    return spec.empty() || res.IsSameIndexKey(reinterpret_cast<const uint8_t *>(A.Key.data()),
                                              reinterpret_cast<const uint8_t *>(B.Key.data()), keyDef);
  };
  // less answers false for equal keys before asking IndexLess, so equal rows are never ordered
  // against each other.
  auto less = [&](const TSetRow &A, const TSetRow &B) {
    if (same(A, B))
      return false;
    bool unique = true;
    return res.IndexLess(reinterpret_cast<const uint8_t *>(A.Key.data()),
                         reinterpret_cast<const uint8_t *>(B.Key.data()), unique, 0, keyDef);
  };
  // Executes one operand's subquery and copies each of its rows into the result's layout through
  // FSetColumns, converting values with StoreValue, then computes the row's key.
  auto rowsOf = [&](size_t Operand) {
    TVlmQueryCommand &sub = *FSubQueries[Operand];
    (void)sub.Execute();
    TVlmResultSet &r = *sub.ResultSet();
    TRows rows;
    std::vector<uint8_t> rec(static_cast<size_t>(r.RecordSize()));
    TVlmValueHolder value;
    for (int32_t n = 1; n <= r.RowCount(); ++n) {
      if (r.ReadRecord(n, rec.data()) < 0)
        VlmRaiseRecorded(FCatalog.Services(), -1);
      TSetRow row;
      row.Image.assign(static_cast<size_t>(res.RecordSize()), 0);
      for (int c = 1; c <= res.ColumnCount(); ++c) {
        const int from = FSetColumns[Operand][static_cast<size_t>(c - 1)];
        const TVlmDataType *type = r.GetColumnDef(from).DataType;
        if (r.GetValue(rec.data(), from, *value, type) < 0)
          VlmRaiseRecorded(FCatalog.Services(), -1);
        res.StoreValue(row.Image.data(), c, *value, type, row.Blocks);
      }
      // The key buffer starts at the maximum index item size and is cut to the length
      // CalcIndexInfo returns. The row number n is passed along.
      row.Key.assign(static_cast<size_t>(kVlmMaxIndexItemSize), '\0');
      if (!spec.empty())
        row.Key.resize(static_cast<size_t>(
            res.CalcIndexInfo(row.Image.data(), keyDef, reinterpret_cast<uint8_t *>(row.Key.data()), n)));
      rows.push_back(std::move(row));
    }
    return rows;
  };
  // Sorts by key and keeps the first row of each run of equal keys; stable_sort makes that the
  // earliest such row.
  auto distinct = [&](TRows Rows) {
    std::stable_sort(Rows.begin(), Rows.end(), less);
    TRows out;
    for (TSetRow &r : Rows)
      if (out.empty() || !same(out.back(), r))
        out.push_back(std::move(r));
    return out;
  };
  auto combine = [&](TRows Left, TRows Right, const TSetStep &Step) {
    // UNION appends the right rows and removes duplicates unless ALL is given.
    if (Step.Union) {
      for (TSetRow &r : Right)
        Left.push_back(std::move(r));
      return Step.All ? std::move(Left) : distinct(std::move(Left));
    }
    // INTERSECT keeps a left row as often as the right has it (once
    // without ALL); EXCEPT as often as the right has it not
    std::stable_sort(Left.begin(), Left.end(), less);
    std::stable_sort(Right.begin(), Right.end(), less);
    TRows out;
    size_t i = 0, j = 0;
    // A merge over both sorted lists. For each run of equal left keys ending at iEnd, j skips
    // right rows that sort lower and jEnd ends the matching right run.
    while (i < Left.size()) {
      size_t iEnd = i;
      while (iEnd < Left.size() && same(Left[iEnd], Left[i]))
        ++iEnd;
      while (j < Right.size() && less(Right[j], Left[i]))
        ++j;
      size_t jEnd = j;
      while (jEnd < Right.size() && same(Right[jEnd], Left[i]))
        ++jEnd;
      const size_t l = iEnd - i, r = jEnd - j;
      // With a left run of 3 and a right run of 1, INTERSECT ALL keeps 1 and EXCEPT ALL keeps 2.
      // Without ALL, INTERSECT keeps 1 because r > 0, and EXCEPT keeps 0 because r is not 0. A
      // left run of 3 with no right match keeps 1 under EXCEPT.
      size_t keep = Step.Intersect ? std::min(l, r) : (l > r ? l - r : 0);
      if (!Step.All)
        keep = std::min<size_t>(keep, Step.Intersect ? (r > 0 ? 1 : 0) : (r == 0 ? 1 : 0));
      for (size_t k = 0; k < keep; ++k)
        out.push_back(std::move(Left[i + k]));
      i = iEnd;
      j = jEnd;
    }
    return out;
  };
  // the INTERSECT chains first, then UNION and EXCEPT from left to right
  TRows total;
  // step runs through FIntersectSteps across all terms, and termStep runs through FTermSteps. at()
  // throws if a list is shorter than the operators need.
  size_t step = 0, termStep = 0;
  for (size_t t = 0; t < FTermStarts.size(); ++t) {
    const size_t from = static_cast<size_t>(FTermStarts[t]);
    const size_t to =
        t + 1 < FTermStarts.size() ? static_cast<size_t>(FTermStarts[t + 1]) : FSubQueries.size();
    // Each term folds its operands with their INTERSECT steps. The first term seeds total, and
    // every later term is combined with total by its UNION or EXCEPT step.
    TRows term = rowsOf(from);
    for (size_t o = from + 1; o < to; ++o)
      term = combine(std::move(term), rowsOf(o), FIntersectSteps.at(step++));
    if (t == 0)
      total = std::move(term);
    else
      total = combine(std::move(total), std::move(term), FTermSteps.at(termStep++));
  }
  // The rows are replaced wholesale and then sorted into the native order; the final row count is
  // the statement's result.
  res.ClearRows();
  for (TSetRow &r : total)
    res.AddRow(r.Image.data(), std::move(r.Blocks));
  const TVlmResult r = res.SortRows(false);
  if (r < 0)
    VlmRaiseRecorded(FCatalog.Services(), r);
  return res.RowCount();
}
