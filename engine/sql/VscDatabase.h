// VscDatabase: SQL expressions and conditions used outside SQL statements:
// calculated values (computed columns of result sets) and filters (check
// constraints, table filters). Each object owns its source text, the parsed
// tree and the parser that made it; it is prepared against a context (the
// tables it reads, borrowed) and then computed for any number of rows.
//
// VlmInstallSqlExpressionFactories gives a session's services the factories
// that compile stored calculation and condition sources written in SQL.
//
// Thread-safety: an object belongs to one thread and serves one computation
// at a time (its tree holds value caches).
#pragma once

#include <memory>
#include <string>

#include "engine/foundation/VlmServices.h"
#include "engine/session/VlmAccessor.h"
#include "engine/sql/VlmExpression.h"

class TVlmVariables;

// A calculated value: an SQL expression and the type it is delivered in.
class TVlmSqlCalculation : public IVlmExpressionSource {
public:
  // Context (borrowed) holds the tables the expression may read; null for
  // an expression of literals only.
  TVlmSqlCalculation(std::string ASource, TVscContext *AContext);
  ~TVlmSqlCalculation() override;

  TVlmExpressionSyntax Syntax() const override { return tesVelsql; }
  std::string Source() const override { return FSource; }

  // Parses and prepares the source. Variables (borrowed, may be null) is
  // the variable list of the parameters; when given it becomes the
  // context's variable list. ResultType becomes the
  // expression's type unless it was set before. Raises EVlmEngine 25 for a
  // parse error and the errors of preparing.
  void Prepare(TVlmPrepareOptions Options, TVlmVariables *Variables);
  void Unprepare();
  bool IsPrepared() const { return FExpression != nullptr; }
  // Value := the expression for the current rows, converted to ResultType.
  // Raises EVlmEngine 7 when not prepared.
  void Calculate(TVlmDataValue &Value);
  // Same source, syntactically.
  bool IsSame(const TVlmSqlCalculation &Other) const;

  const TVlmDataType *ResultType = nullptr;
  // The relations read by the expression (filled by Prepare).
  TVlmRltnIdxSet FUsedRelations;

private:
  std::string FSource;
  TVscContext *FContext;
  std::unique_ptr<TVlmExpression> FExpression;
};

// A filter: an SQL search condition. As an accessor's access condition it
// names the index that serves it for one relation of its context
// (SetBestAccess).
class TVlmSqlCondition : public IVlmExpressionSource, public IVlmAccessCondition {
public:
  TVlmSqlCondition(std::string ASource, TVscContext *AContext);
  ~TVlmSqlCondition() override;

  TVlmExpressionSyntax Syntax() const override { return tesVelsql; }
  std::string Source() const override { return FSource; }
  void SetContext(TVscContext *Value) { FContext = Value; }

  // Parses (numbers in local formats with tpoLocalFormats), simplifies and
  // prepares the condition; Variables as for TVlmSqlCalculation. Raises EVlmEngine 25 for a parse error (the
  // parser's message in the text) and the errors of preparing.
  void Prepare(TVlmPrepareOptions Options, TVlmVariables *Variables);
  void Unprepare();
  bool IsPrepared() const { return FCondition != nullptr; }
  // TRUE with an empty set for an empty source; raises EVlmEngine 7 when a
  // source was never prepared; else the condition's truth value.
  TVlmTruthValue Evaluate(TVlmRltnIdxSet *RelationSet = nullptr);
  // The prepared tree (null before Prepare), for the query planner.
  TVlmSearchCondition *Condition() const { return FCondition.get(); }
  // For the table of the context that reads Relation: the index that
  // serves the condition best (a temporary one when the services create
  // indexes automatically) and its range bounds; -1 when none serves, the
  // condition is not prepared or no table of the context reads Relation.
  int FindBestIndexAndBounds(TVlmRelation &Relation, uint8_t *RangeLowerBound,
                             uint8_t *RangeUpperBound) override;
  // A stored table's check constraint over the record buffer Record of
  // Relation: 1 true, 0 false, -1 unknown. Prepared on the first call
  // against a context of its own holding only Relation and kept prepared
  // for the next records (prepared again for another relation); a failure
  // to prepare or to evaluate raises and leaves it unprepared.
  int EvaluateStored(TVlmRelation &Relation, const uint8_t *Record);

private:
  std::string FSource;
  TVscContext *FContext;
  // EvaluateStored's context and the relation it was prepared for (null
  // while not prepared that way); before FCondition, which refers to it.
  std::unique_ptr<TVscContext> FStoredContext;
  TVlmRelation *FStoredRelation = nullptr;
  std::unique_ptr<TVlmSearchCondition> FCondition;
};

// Sets Services' calculation and condition factories: SQL sources become
// unprepared TVlmSqlCalculation / TVlmSqlCondition objects without a
// context; procedural-language sources are left uncompiled (null). Also the
// evaluator of stored check constraints and the compiler of stored
// calculations (calculated columns and index keys) over one relation.
void VlmInstallSqlExpressionFactories(TVlmServices &Services);
