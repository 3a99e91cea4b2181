// VlmExpression: the expression and condition nodes of the SQL syntax tree.
//
// The parser (VlmSqlParser) builds these nodes; preparing and computing them
// comes later and adds to the same classes. A tree has this shape:
//
//   search condition  = boolean term  [OR  search condition]   (right-nested)
//   boolean term      = boolean factor [AND boolean term]      (right-nested)
//   boolean factor    = [NOT] predicate | [NOT] "(" search condition ")"
//   expression        = term   [(+ | -) expression]            (right-nested)
//   term              = factor [(* | / | DIV | MOD) term]      (right-nested)
//   factor            = [sign] simple factor | [sign] CASE ...
//
// Operator inversion: so that "+" and "-" still associate to the left in the
// right-nested expression chain, the parser inverts the operator stored in
// the nested expression that follows every "-": "a - b + c" is held as
// a - (b - c). SqlText undoes the inversion when it prints.
//
// Ownership: every node owns its children (std::unique_ptr, or TLxObjectList
// lists that own their items) and frees them when it is destroyed. Data type
// objects are interned and never owned.
//
// Meaning (implementation: VlmExpressionEval.cpp for preparing, computing
// and simplifying; VlmSqlFunctions.cpp for the SQL and library functions):
//
//   1. A tree is parsed, simplified once (TVlmSearchCondition::Optimize),
//      prepared against a context (Prepare: names resolved, types fixed,
//      literals converted), then computed for any number of rows.
//   2. Preparing again after the context changed re-resolves every name.
//   3. Computing fills per-node value caches (FValue, FIntermediateValue
//      and FLiteralValue of expressions, terms, factors and functions) that
//      live until the next computation; operands are read from their own
//      node's cache, never copied, so a prepared tree serves one
//      computation at a time.
//   4. An error raises EVlmEngine and ends the computation; the caches are
//      then undefined and the next computation starts afresh.
//
// Conditions use three-valued logic (TVlmTruthValue) and report, through a
// relation set, which relations decided the outcome.
//
// Thread-safety: a tree belongs to one thread at a time; nothing is shared.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmData.h"
#include "engine/storage/lxClasses.h"

class TVlmCatalog;
class TVlmSqlQuery;
class TVscContext;
struct TVscContextTable;
class TVlmVariable;
class TVlmSearchCondition;
class TVlmExpression;
class TVlmFunction;
struct TVlmDataFunc;

enum TSqlFactorSign : uint8_t { sfsNone, sfsMinus, sfsPlus };

enum TVlmSimpleFactorType : uint8_t {
  sftUnknown,
  sftFunction,
  sftExpression,
  sftLiteral,
  sftColumn,
  sftParameter,
  sftOuterReference,
  sftSubQuery
};

enum TVlmComparisonOperator : uint8_t {
  tcoNone,
  tcoIsNull,
  tcoIsNotNull,
  tcoEqual,
  tcoEqualNull,
  tcoUnequal,
  tcoLess,
  tcoLessOrEqual,
  tcoGreater,
  tcoGreaterOrEqual,
  tcoIn,
  tcoBetween,
  tcoLike,
  tcoHas,
  tcoContains,
  tcoFullTextRank,
  tcoExists
};

// Prepare options (a set of bits).
enum TVlmPrepareOption : uint8_t {
  tpoLocalFormats = 1,
  tpoCaseInsensitive = 2,
  tpoUseJokers = 4,
  tpoNativeJokers = 8
};
using TVlmPrepareOptions = uint8_t;

// The truth value of a condition: one byte.
enum TVlmTruthValue : uint8_t { tvTrue = 0, tvFalse = 1, tvUnknown = 2 };

// A set of relation indexes (0..255) of a session; the same type as the
// table layer's.
using TVlmRltnIdxSet = std::bitset<256>;

// Offered a column name that no table of the context has: answers True and
// sets Variable to make the factor an outer reference reading Variable.
using TVlmOuterReferenceCallback = bool (*)(void *UserData, const std::string &ColumnName,
                                            TVlmVariable *&Variable);

// Everything Prepare passes down the tree.
struct TVlmPrepareArgs {
  TVscContext *Context = nullptr;
  TVlmPrepareOptions Options = 0;
  TVlmOuterReferenceCallback OuterReference = nullptr;
  void *UserData = nullptr;
};

class TVlmBooleanFactor;
class TVlmFactor;

// A walk over a tree (TraverseDepthFirst): PerformOperation is called on a
// node and then on its children, left to right. Conditions report their
// predicates, expressions their factors, and function factors also their
// function (before its arguments). Subqueries are not entered.
class TVlmSyntaxNodeVisitor {
public:
  virtual ~TVlmSyntaxNodeVisitor() = default;
  virtual void PerformOperation(TVlmBooleanFactor &) {}
  virtual void PerformOperation(TVlmFactor &) {}
  virtual void PerformOperation(TVlmFunction &) {}
};

// The SQL text of a comparison operator; "" for tcoNone, tcoEqualNull,
// tcoIn and tcoExists, which have none of their own.
std::string FindComparisonString(TVlmComparisonOperator Op);

// ------------------------------------------------------------ conditions

// A disjunction: FBooleanTerm OR FSearchCondition (the rest may be null).
class TVlmSearchCondition {
public:
  TVlmSearchCondition();
  virtual ~TVlmSearchCondition();
  TVlmSearchCondition(const TVlmSearchCondition &) = delete;
  TVlmSearchCondition &operator=(const TVlmSearchCondition &) = delete;

  std::string SqlText() const;
  // The text for the procedural-language side: names unquoted.
  std::string EasyText() const;
  // Same structure, operators, column names and literal texts.
  bool IsSyntacticallyEqual(const TVlmSearchCondition &Other) const;
  // A deep copy of the tree as parsed (and simplified); it must be prepared
  // before it is computed. Raises EVlmEngine 187 for subquery predicates.
  std::unique_ptr<TVlmSearchCondition> Clone() const;

  // Simplifies the condition in place (run once after parsing): nested
  // parentheses of one factor, a whole condition in parentheses, the
  // null-safe equality pattern, "= ANY" subqueries. Raises EVlmEngine 187
  // for TOP in an IN subquery.
  void Optimize();

  // Resolves names and fixes types against Context (see TVlmPrepareArgs).
  // Raises EVlmEngine 50, 144, 44, 88, 187.
  void Prepare(TVscContext &Context, TVlmPrepareOptions Options,
               TVlmOuterReferenceCallback OuterReference = nullptr, void *UserData = nullptr);
  void Prepare(const TVlmPrepareArgs &Args);
  // The truth value for the current rows; RelationSet (optional) receives
  // the relations that decided it. Raises EVlmEngine on computation errors.
  TVlmTruthValue Evaluate(TVlmRltnIdxSet *RelationSet = nullptr);
  // Starts a group / feeds the current row to every aggregate below.
  void ResetAggregations();
  void CalcAggregations();
  void TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor);
  // Renames the table qualifier Alias (without regard to case) of every
  // column reference to InternalName.
  void ReplaceAlias(const std::string &Alias, const std::string &InternalName);
  // The relations whose columns the prepared condition reads.
  TVlmRltnIdxSet InvolvedTables();

  std::unique_ptr<class TVlmBooleanTerm> FBooleanTerm;
  std::unique_ptr<TVlmSearchCondition> FSearchCondition;
};

// A conjunction: FBooleanFactor AND FBooleanTerm (the rest may be null).
class TVlmBooleanTerm {
public:
  TVlmBooleanTerm();
  ~TVlmBooleanTerm();
  TVlmBooleanTerm(const TVlmBooleanTerm &) = delete;
  TVlmBooleanTerm &operator=(const TVlmBooleanTerm &) = delete;

  std::string SqlText() const;
  std::string EasyText() const;

  // Normalises every factor of the AND chain (TVlmBooleanFactor::Normalize).
  void Normalize();
  std::unique_ptr<TVlmBooleanTerm> Clone() const;
  void Prepare(const TVlmPrepareArgs &Args);
  TVlmTruthValue Evaluate(TVlmRltnIdxSet *RelationSet);
  void TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor);

  std::unique_ptr<class TVlmBooleanFactor> FBooleanFactor;
  std::unique_ptr<TVlmBooleanTerm> FBooleanTerm;
};

// The values of an IN ( ... ) list, in written order.
class TVlmSqlValueSet {
public:
  TVlmSqlValueSet();
  ~TVlmSqlValueSet();
  std::string SqlText() const;

  TLxObjectList<TVlmExpression> FExpressions;
};

// One predicate, or a parenthesised condition (FSearchCondition set, operator
// tcoNone). Operands by operator:
//   compare-op, LIKE, HAS   FExpressionLeft op FExpressionRight
//                           [ESCAPE FLikeEscapeChar]
//   BETWEEN                 FExpressionLeft BETWEEN FExpressionRightEx (the
//                           lower bound) AND FExpressionRight (the upper)
//   IN (list)               FExpressionLeft IN FValueSet
//   IS [NOT] NULL           FExpressionLeft only
// FIsNot is the NOT written before the factor or before its operator (each
// NOT toggles it).
class TVlmBooleanFactor {
public:
  TVlmBooleanFactor();
  virtual ~TVlmBooleanFactor();
  TVlmBooleanFactor(const TVlmBooleanFactor &) = delete;
  TVlmBooleanFactor &operator=(const TVlmBooleanFactor &) = delete;

  virtual std::string SqlText() const;
  std::string EasyText() const;

  // A parenthesised condition of one term with one factor is replaced by
  // that factor (NOT flags combined); the inner condition is optimised.
  void Normalize();
  // Types the operands (bare literals and parameters take the other side
  // as their reference) and checks that they can be compared.
  virtual void Prepare(const TVlmPrepareArgs &Args);
  virtual TVlmTruthValue Evaluate(TVlmRltnIdxSet *RelationSet);
  virtual void TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor);
  virtual std::unique_ptr<TVlmBooleanFactor> Clone() const;

  std::unique_ptr<TVlmExpression> FExpressionRight;
  std::unique_ptr<TVlmExpression> FExpressionRightEx;
  std::unique_ptr<TVlmSqlValueSet> FValueSet;
  std::unique_ptr<TVlmSearchCondition> FSearchCondition;
  TVlmPrepareOptions FOptions = 0;
  bool FIsNot = false;
  TVlmComparisonOperator FComparisonOperator = tcoNone;
  // 0 when there is no ESCAPE clause.
  char16_t FLikeEscapeChar = 0;
  // LIKE: the compiled pattern, kept while the pattern and escape stay the same.
  TVlmLikeCache FLikeCache;
  std::unique_ptr<TVlmExpression> FExpressionLeft;

protected:
  // The predicate's text without its NOT.
  virtual std::string PredicateText() const;

private:
  TVlmTruthValue EvaluatePredicate(TVlmRltnIdxSet *RelationSet);
  TVlmTruthValue CompareOperands(const TVlmDataValue &Left, const TVlmExpression &Right,
                                 TVlmComparisonOperator Op, TVlmRltnIdxSet *RelationSet);
};

// A predicate over a subquery: "x op ALL|ANY|SOME (query)", "x IN (query)"
// and "EXISTS (query)" (FExpressionLeft null). A scalar subquery compared
// with a value ("x = (query)") is a factor of its expression
// (TVlmScalarSubQuery).
class TVlmSqlSubQueryComparison : public TVlmBooleanFactor {
public:
  TVlmSqlSubQueryComparison();
  ~TVlmSqlSubQueryComparison() override;

  // True for ALL; ANY and SOME leave it False.
  bool FIsAll = false;
  // True when written with ANY, SOME or ALL (only for printing).
  bool FQuantified = false;
  std::unique_ptr<TVlmSqlQuery> FSubQuery;

  // "= ANY/SOME" becomes IN; an IN subquery is ordered by its first column
  // (its ORDER BY replaced). Raises EVlmEngine 187 for TOP in it (with or
  // without ORDER BY: the new order would make TOP pick other rows).
  void NormalizeSubQuery();
  // Subquery predicates need the result relation of a sub-command, which
  // only statements provide: the statement sets the two handlers; without
  // them both raise EVlmEngine 187.
  std::function<void(TVlmSqlSubQueryComparison &Self, const TVlmPrepareArgs &Args)> FOnPrepare;
  std::function<TVlmTruthValue(TVlmSqlSubQueryComparison &Self, TVlmRltnIdxSet *RelationSet)> FOnEvaluate;
  void Prepare(const TVlmPrepareArgs &Args) override;
  TVlmTruthValue Evaluate(TVlmRltnIdxSet *RelationSet) override;
  void TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) override;
  // Raises EVlmEngine 187: copying a subquery is not supported.
  std::unique_ptr<TVlmBooleanFactor> Clone() const override;

protected:
  std::string PredicateText() const override;
};

// CONTAINS ("text" IN columns): FExpressionRight holds the search text (a
// string literal or a parameter); FSearchColumnNames the columns as written
// ("*", "t.*", "t.c" or "c").
class TVlmSqlFulltextPredicate : public TVlmBooleanFactor {
public:
  TVlmSqlFulltextPredicate();
  ~TVlmSqlFulltextPredicate() override;

  std::string FFullTextTable;
  std::vector<std::string> FSearchColumnNames;

  // Full-text search needs keyword indexes: raises EVlmEngine 187.
  void Prepare(const TVlmPrepareArgs &Args) override;
  TVlmTruthValue Evaluate(TVlmRltnIdxSet *RelationSet) override;
  std::unique_ptr<TVlmBooleanFactor> Clone() const override;

protected:
  std::string PredicateText() const override;
};

// ------------------------------------------------------------ expressions

// FTerm [FOperator FExpression]; FOperator is dboPlus or dboMinus and stored
// inverted below a "-" (see the top of this file).
class TVlmExpression {
public:
  TVlmExpression();
  ~TVlmExpression();
  TVlmExpression(const TVlmExpression &) = delete;
  TVlmExpression &operator=(const TVlmExpression &) = delete;

  // True when the expression is exactly one unsigned column reference.
  bool IsColumnName() const;
  // The column reference's name when IsColumnName, else "".
  std::string ColumnName() const;
  std::string SqlText() const;
  std::string EasyText() const;
  bool IsSyntacticallyEqual(const TVlmExpression &Other) const;
  // A deep copy as parsed; see TVlmSearchCondition::Clone.
  std::unique_ptr<TVlmExpression> Clone() const;

  // Planner properties.
  bool IsLiteral() const;
  bool IsParam() const;
  bool IsFunction() const;
  bool IsCaseOperation() const;
  bool IsOuterReference() const;
  // True when the expression reads no column, parameter or outer reference
  // and calls no aggregate.
  bool IsConstant() const;
  bool IsAggregated() const;
  // The single unsigned factor when the expression is nothing else, or null.
  class TVlmSimpleFactor *SingleSimpleFactor() const;

  // Resolves names and fixes FDataType. Raises EVlmEngine 50, 144, 44.
  void Prepare(TVscContext &Context, TVlmPrepareOptions Options,
               TVlmOuterReferenceCallback OuterReference = nullptr, void *UserData = nullptr);
  void Prepare(const TVlmPrepareArgs &Args);
  // Computes the value for the current rows into FResultValue and returns
  // it (valid until the next computation). RelationSet (optional) receives
  // the relations read. Raises EVlmEngine 43 (overflow), 161, 178, 9999.
  const TVlmDataValue &Compute(TVlmRltnIdxSet *RelationSet = nullptr);
  // Compute, with an owned copy in Value (of FDataType).
  void Calculate(TVlmDataValue &Value, TVlmRltnIdxSet *RelationSet = nullptr);
  // The last computed value (the term's for a single term, else the
  // last level's running result); only after a computation, and valid
  // until the next one.
  const TVlmDataValue &ResultValue() const { return *FLastValue; }
  void ResetAggregations();
  void CalcAggregations();
  void TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor);
  void ReplaceAlias(const std::string &Alias, const std::string &InternalName);
  TVlmRltnIdxSet InvolvedTables();

  TVlmCatalog *FCatalog = nullptr;
  std::unique_ptr<class TVlmTerm> FTerm;
  std::unique_ptr<TVlmExpression> FExpression;
  TVlmDataBinaryOperator FOperator = dboPlus;
  // The head of a chain: the type of the whole expression.
  const TVlmDataType *FDataType = nullptr;
  // Every level of a chain: the type and last value of the running result
  // once this level's term is combined with it (left to right).
  const TVlmDataType *FIntermediateType = nullptr;
  TVlmValueHolder FIntermediateValue;
  const TVlmDataValue *FLastValue = nullptr;
};

// FFactor [FOperator FTerm]; FOperator is dboMultiply, dboDivide, dboDiv or
// dboMod. A chain is computed from left to right.
class TVlmTerm {
public:
  TVlmTerm();
  ~TVlmTerm();
  TVlmTerm(const TVlmTerm &) = delete;
  TVlmTerm &operator=(const TVlmTerm &) = delete;

  std::string SqlText() const;
  std::string EasyText() const;

  void Prepare(const TVlmPrepareArgs &Args);
  std::unique_ptr<TVlmTerm> Clone() const;
  // The value of the whole chain, computed left to right.
  const TVlmDataValue &Compute(TVlmRltnIdxSet *RelationSet);

  std::unique_ptr<class TVlmFactor> FFactor;
  std::unique_ptr<TVlmTerm> FTerm;
  TVlmDataBinaryOperator FOperator = dboMultiply;
  // The head of a chain: the type of the whole term.
  const TVlmDataType *FDataType = nullptr;
  // Every level: the type and value of the running product up to and
  // including this level's factor.
  const TVlmDataType *FIntermediateType = nullptr;
  TVlmValueHolder FValue;
};

// The abstract factor: a sign and a data type.
class TVlmFactor {
public:
  virtual ~TVlmFactor();
  TVlmFactor(const TVlmFactor &) = delete;
  TVlmFactor &operator=(const TVlmFactor &) = delete;

  // The text with the sign.
  std::string SqlText() const;
  std::string EasyText() const;

  // Prepares the factor and types the sign.
  void Prepare(const TVlmPrepareArgs &Args);
  // The signed value (a sfsMinus factor is negated after computing).
  const TVlmDataValue &Compute(TVlmRltnIdxSet *RelationSet);
  virtual void TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) = 0;
  virtual std::unique_ptr<TVlmFactor> Clone() const = 0;

  TSqlFactorSign FSign = sfsNone;
  // Literals: the type the parser gave them; everything else: null until
  // prepared. After preparing: the type of the signed value.
  const TVlmDataType *FDataType = nullptr;
  // The type of the value before the sign is applied.
  const TVlmDataType *FUnsignedType = nullptr;
  // The last signed value of a negated factor.
  TVlmValueHolder FValue;

protected:
  TVlmFactor() = default;
  virtual std::string UnsignedText() const = 0;
  // Prepares and returns the unsigned type.
  virtual const TVlmDataType *PrepareUnsigned(const TVlmPrepareArgs &Args) = 0;
  virtual const TVlmDataValue &ComputeUnsigned(TVlmRltnIdxSet *RelationSet) = 0;
};

// A scalar subquery "(query)" used as a value: the first column of its only
// row; NULL when it gives no row, engine error 161 when it gives more than
// one. Only a statement runs queries: it sets the query up as a sub-command
// and fills DataType and OnCompute (every copy of the factor shares them);
// without them preparing and computing raise EVlmEngine 187.
struct TVlmScalarSubQuery {
  TVlmScalarSubQuery();
  ~TVlmScalarSubQuery();
  TVlmScalarSubQuery(const TVlmScalarSubQuery &) = delete;
  TVlmScalarSubQuery &operator=(const TVlmScalarSubQuery &) = delete;

  std::unique_ptr<TVlmSqlQuery> Query;
  // The statement simplified the query once.
  bool Optimized = false;
  // The value's type (nullable); null until a statement set the query up.
  const TVlmDataType *DataType = nullptr;
  // The subquery reads columns of a query around it, so its value changes
  // from row to row (true until the statement knows better).
  bool Correlated = true;
  // The value for the current rows (valid until the next computation).
  std::function<const TVlmDataValue &()> OnCompute;
  // The statement's place for the last value.
  TVlmValueHolder Value;
};

// A column, a literal, a parameter, a parenthesised expression, a function
// or a scalar subquery.
//   sftColumn      FColumnNameOrLiteral: "c" or "t.c" (a leading path and a
//                  ".dat" suffix of the table part removed)
//   sftLiteral     FColumnNameOrLiteral: the literal's text (strings without
//                  apostrophes, numbers as written); FDataType its type, null
//                  for NULL; FLiteralSize the length of a string
//   sftParameter   FParameterName (without ":")
//   sftExpression  FExpression
//   sftFunction    FSqlFunction
//   sftSubQuery    FSubQuery
class TVlmSimpleFactor : public TVlmFactor {
public:
  TVlmSimpleFactor();
  ~TVlmSimpleFactor() override;

  bool IsNullLiteral() const {
    return FType == sftLiteral && FDataType != nullptr && FDataType->ColumnType() == ctNull;
  }

  // Makes a bare literal or parameter take the other operand of a
  // predicate as its reference (see TVlmBooleanFactor::Prepare).
  void SetReference(const TVlmExpression &Reference);
  void TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) override;
  // An outer reference is copied as the column reference it was written as.
  std::unique_ptr<TVlmFactor> Clone() const override;

  TVlmSimpleFactorType FType = sftUnknown;
  std::string FColumnNameOrLiteral;
  int32_t FLiteralSize = 0;
  std::string FParameterName;
  std::unique_ptr<TVlmExpression> FExpression;
  std::unique_ptr<TVlmFunction> FSqlFunction;
  std::shared_ptr<TVlmScalarSubQuery> FSubQuery;

  // The type the parser gave a literal (kept so that preparing again can
  // start from it).
  const TVlmDataType *FParsedType = nullptr;
  // The reference of a bare literal or parameter: a column's variable type
  // (FReferenceIsColumn) or another expression's type; null for none.
  const TVlmDataType *FReferenceType = nullptr;
  bool FReferenceIsColumn = false;
  // Columns: the table entry of the context and the column number.
  TVscContextTable *FTable = nullptr;
  int FColumnNo = 0;
  // Parameters and outer references: the variable read (borrowed).
  TVlmVariable *FVariable = nullptr;
  // Literals: the converted value; columns: the last value read.
  TVlmValueHolder FLiteralValue;

protected:
  std::string UnsignedText() const override;
  const TVlmDataType *PrepareUnsigned(const TVlmPrepareArgs &Args) override;
  const TVlmDataValue &ComputeUnsigned(TVlmRltnIdxSet *RelationSet) override;

private:
  const TVlmDataType *PrepareColumn(const TVlmPrepareArgs &Args);
  const TVlmDataType *PrepareLiteral();
  const TVlmDataType *PrepareParameter(const TVlmPrepareArgs &Args);
};

// CASE. The searched form keeps one condition per WHEN (FWhenConditions);
// the simple form (CASE x WHEN v ...) keeps its operand x once
// (FCaseOperand) and one value per WHEN (FWhenValues): the operand is
// computed once per row and compared with "=" to each value in turn, so a
// simple CASE nested in another one's operand costs its size, not its size
// times the WHENs of every level above it. FThenExpressions has one item
// per WHEN and, when ELSE is written, one more: the ELSE expression.
class TVlmSqlCaseOperation : public TVlmFactor {
public:
  TVlmSqlCaseOperation();
  ~TVlmSqlCaseOperation() override;

  bool IsSimple() const { return FCaseOperand != nullptr; }
  int WhenCount() const { return IsSimple() ? FWhenValues.Count() : FWhenConditions.Count(); }
  bool HasElse() const { return FThenExpressions.Count() > WhenCount(); }

  void TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) override;
  std::unique_ptr<TVlmFactor> Clone() const override;

  TLxObjectList<TVlmSearchCondition> FWhenConditions;
  std::unique_ptr<TVlmExpression> FCaseOperand;
  TLxObjectList<TVlmExpression> FWhenValues;
  TLxObjectList<TVlmExpression> FThenExpressions;

protected:
  std::string UnsignedText() const override;
  // The type of the CASE is the common super type of the THEN and ELSE
  // expressions (NULL literals left out).
  const TVlmDataType *PrepareUnsigned(const TVlmPrepareArgs &Args) override;
  // The converted THEN or ELSE value; NULL when no WHEN is TRUE and there
  // is no ELSE.
  const TVlmDataValue &ComputeUnsigned(TVlmRltnIdxSet *RelationSet) override;
};

// ------------------------------------------------------------ functions

// The base of SQL and library function calls: the arguments in order.
class TVlmFunction {
public:
  virtual ~TVlmFunction();
  TVlmFunction(const TVlmFunction &) = delete;
  TVlmFunction &operator=(const TVlmFunction &) = delete;

  virtual std::string SqlText() const = 0;

  // Prepares the arguments and fixes FResultType. Raises EVlmEngine 44 for
  // arguments of a wrong type.
  virtual void Prepare(const TVlmPrepareArgs &Args) = 0;
  // Computes the call into FValue. A NULL argument makes the result NULL
  // without computing the arguments after it.
  virtual const TVlmDataValue &Compute(TVlmRltnIdxSet *RelationSet) = 0;
  virtual bool IsAggregate() const { return false; }
  // A deep copy of the call as parsed.
  virtual std::unique_ptr<TVlmFunction> Clone() const = 0;
  virtual void ResetAggregation() {}
  virtual void CalcAggregation() {}

  bool FRaise = true;
  char16_t FDecimalChar = u'.';
  TLxObjectList<TVlmExpression> FArgumentList;
  const TVlmDataType *FResultType = nullptr;
  TVlmValueHolder FValue;

protected:
  TVlmFunction();
  // Prepares every argument.
  void PrepareArguments(const TVlmPrepareArgs &Args);
  // Copies the arguments and options of Other into this call.
  void CopyArguments(const TVlmFunction &Other);
  // Computes the arguments into Values (left to right); false as soon as
  // one is NULL (FValue is then set NULL of FResultType).
  bool ComputeArguments(std::vector<const TVlmDataValue *> &Values, TVlmRltnIdxSet *RelationSet);
  // "(" arguments joined by ", " ")".
  std::string ArgumentsText() const;
};

// A call of a function of the data-function library (VlmDataFuncs).
class TVelscriptFunction : public TVlmFunction {
public:
  explicit TVelscriptFunction(const TVlmDataFunc *ADataFunc) : FDataFunc(ADataFunc) {}
  std::string SqlText() const override;
  void Prepare(const TVlmPrepareArgs &Args) override;
  const TVlmDataValue &Compute(TVlmRltnIdxSet *RelationSet) override;
  std::unique_ptr<TVlmFunction> Clone() const override;

  // The registry entry; constant data, not owned.
  const TVlmDataFunc *FDataFunc;
};
