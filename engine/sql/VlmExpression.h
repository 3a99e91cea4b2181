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
// Thread-safety: a tree belongs to one thread at a time; nothing is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmData.h"
#include "engine/storage/lxClasses.h"

class TVlmCatalog;
class TVlmSqlQuery;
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
  sftOuterReference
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

  std::unique_ptr<TVlmExpression> FExpressionRight;
  std::unique_ptr<TVlmExpression> FExpressionRightEx;
  std::unique_ptr<TVlmSqlValueSet> FValueSet;
  std::unique_ptr<TVlmSearchCondition> FSearchCondition;
  TVlmPrepareOptions FOptions = 0;
  bool FIsNot = false;
  TVlmComparisonOperator FComparisonOperator = tcoNone;
  // 0 when there is no ESCAPE clause.
  char16_t FLikeEscapeChar = 0;
  std::unique_ptr<TVlmExpression> FExpressionLeft;

protected:
  // The predicate's text without its NOT.
  virtual std::string PredicateText() const;
};

// A predicate over a subquery: "x op ALL|ANY|SOME (query)", "x IN (query)"
// and "EXISTS (query)" (FExpressionLeft null).
class TVlmSqlSubQueryComparison : public TVlmBooleanFactor {
public:
  TVlmSqlSubQueryComparison();
  ~TVlmSqlSubQueryComparison() override;

  // True for ALL; ANY and SOME leave it False.
  bool FIsAll = false;
  // True when written with ANY, SOME or ALL (only for printing).
  bool FQuantified = false;
  std::unique_ptr<TVlmSqlQuery> FSubQuery;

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

  TVlmCatalog *FCatalog = nullptr;
  std::unique_ptr<class TVlmTerm> FTerm;
  std::unique_ptr<TVlmExpression> FExpression;
  TVlmDataBinaryOperator FOperator = dboPlus;
  const TVlmDataType *FDataType = nullptr;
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

  std::unique_ptr<class TVlmFactor> FFactor;
  std::unique_ptr<TVlmTerm> FTerm;
  TVlmDataBinaryOperator FOperator = dboMultiply;
  const TVlmDataType *FDataType = nullptr;
};

// The abstract factor: a sign and a data type.
class TVlmFactor {
public:
  virtual ~TVlmFactor();
  TVlmFactor(const TVlmFactor &) = delete;
  TVlmFactor &operator=(const TVlmFactor &) = delete;

  // The text with the sign.
  std::string SqlText() const;

  TSqlFactorSign FSign = sfsNone;
  // Literals: the type the parser gave them; everything else: null until
  // prepared.
  const TVlmDataType *FDataType = nullptr;

protected:
  TVlmFactor() = default;
  virtual std::string UnsignedText() const = 0;
};

// A column, a literal, a parameter, a parenthesised expression or a function.
//   sftColumn      FColumnNameOrLiteral: "c" or "t.c" (a leading path and a
//                  ".dat" suffix of the table part removed)
//   sftLiteral     FColumnNameOrLiteral: the literal's text (strings without
//                  apostrophes, numbers as written); FDataType its type, null
//                  for NULL; FLiteralSize the length of a string
//   sftParameter   FParameterName (without ":")
//   sftExpression  FExpression
//   sftFunction    FSqlFunction
class TVlmSimpleFactor : public TVlmFactor {
public:
  TVlmSimpleFactor();
  ~TVlmSimpleFactor() override;

  bool IsNullLiteral() const {
    return FType == sftLiteral && FDataType != nullptr && FDataType->ColumnType() == ctNull;
  }

  TVlmSimpleFactorType FType = sftUnknown;
  std::string FColumnNameOrLiteral;
  int32_t FLiteralSize = 0;
  std::string FParameterName;
  std::unique_ptr<TVlmExpression> FExpression;
  std::unique_ptr<TVlmFunction> FSqlFunction;

protected:
  std::string UnsignedText() const override;
};

// CASE. The searched form keeps one condition per WHEN; the simple form
// (CASE x WHEN v ...) is held as the searched form with the conditions
// "x = v". FThenExpressions has one item per WHEN and, when ELSE is written,
// one more: the ELSE expression.
class TVlmSqlCaseOperation : public TVlmFactor {
public:
  TVlmSqlCaseOperation();
  ~TVlmSqlCaseOperation() override;

  bool HasElse() const { return FThenExpressions.Count() > FWhenConditions.Count(); }

  TLxObjectList<TVlmSearchCondition> FWhenConditions;
  TLxObjectList<TVlmExpression> FThenExpressions;

protected:
  std::string UnsignedText() const override;
};

// ------------------------------------------------------------ functions

// The base of SQL and library function calls: the arguments in order.
class TVlmFunction {
public:
  virtual ~TVlmFunction();
  TVlmFunction(const TVlmFunction &) = delete;
  TVlmFunction &operator=(const TVlmFunction &) = delete;

  virtual std::string SqlText() const = 0;

  bool FRaise = true;
  char16_t FDecimalChar = u'.';
  TLxObjectList<TVlmExpression> FArgumentList;
  const TVlmDataType *FResultType = nullptr;

protected:
  TVlmFunction();
  // "(" arguments joined by ", " ")".
  std::string ArgumentsText() const;
};

// A call of a function of the data-function library (VlmDataFuncs).
class TVelscriptFunction : public TVlmFunction {
public:
  explicit TVelscriptFunction(const TVlmDataFunc *ADataFunc) : FDataFunc(ADataFunc) {}
  std::string SqlText() const override;

  // The registry entry; constant data, not owned.
  const TVlmDataFunc *FDataFunc;
};
