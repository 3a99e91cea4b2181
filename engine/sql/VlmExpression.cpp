/*
 * Prints the parser's syntax tree of conditions and expressions back as SQL text. A search
 * condition is a chain of boolean terms joined by OR, and a boolean term is a chain of boolean
 * factors joined by AND. An expression is a chain of terms, and a term is a chain of factors. Each
 * SqlText walks its own chain in a loop and calls SqlText on its children. Destructors unlink the
 * chains one link at a time. EasyText sets a thread-local flag for the length of one SqlText call,
 * so column names print as they are instead of going through SqlQuoteName.
 */
#include "engine/sql/VlmExpression.h"

#include "engine/sql/VlmDataFuncs.h"
#include "engine/sql/VlmSqlCommand.h"
#include "engine/sql/VlmSqlParser.h"
#include "platform/IcuText.h"

namespace {

// An operator without a case here prints as an empty string.
const char *BinaryOperatorText(TVlmDataBinaryOperator Op) {
  switch (Op) {
  case dboPlus:
    return "+";
  case dboMinus:
    return "-";
  case dboMultiply:
    return "*";
  case dboDivide:
    return "/";
  case dboDiv:
    return "DIV";
  case dboMod:
    return "MOD";
  case dboAnd:
    return "AND";
  case dboOr:
    return "OR";
  }
  return "";
}

// Set while an EasyText is printed: names then print as they are.
thread_local bool gEasyText = false;

// Prints Node's SqlText in the easy form.
template <class T> std::string EasyTextOf(const T &Node) {
  // The guard saves the flag's earlier value and puts it back when it is destroyed, also when
  // SqlText throws. A nested EasyText call therefore leaves the outer call's setting in place.
  // Because the flag is thread_local, other threads are not affected.
  struct TGuard {
    bool FOld = gEasyText;
    TGuard() { gEasyText = true; }
    ~TGuard() { gEasyText = FOld; }
  } guard;
  return Node.SqlText();
}

// "t.c" prints its two parts as names of their own.
std::string ColumnNameText(const std::string &Name) {
  if (gEasyText)
    return Name;
  // The name is split only at its first dot. For example, "a.b.c" prints "a" and "b.c" as two
  // names.
  size_t dot = Name.find('.');
  if (dot == std::string::npos)
    return SqlQuoteName(Name);
  return SqlQuoteName(Name.substr(0, dot)) + "." + SqlQuoteName(Name.substr(dot + 1));
}

std::string LiteralText(const TVlmSimpleFactor &F) {
  // A prepared literal may have taken another type; it prints as written.
  const TVlmDataType *type = F.FParsedType ? F.FParsedType : F.FDataType;
  // A literal with no type, or with the null type, prints NULL whatever text it holds.
  if (!type || type->ColumnType() == ctNull)
    return "NULL";
  switch (type->ColumnType()) {
  case ctString:
  case ctWideString:
    return SqlQuoteString(F.FColumnNameOrLiteral);
  case ctDate:
    return "DATE " + SqlQuoteString(F.FColumnNameOrLiteral);
  case ctTime:
    return "TIME " + SqlQuoteString(F.FColumnNameOrLiteral);
  case ctDateTime:
    return "TIMESTAMP " + SqlQuoteString(F.FColumnNameOrLiteral);
  default:
    // Numbers and other types print their literal text unchanged.
    return F.FColumnNameOrLiteral;
  }
}

} // namespace

// Operators that callers print themselves, such as IN, EXISTS and the null-equal comparison, give
// an empty string here.
std::string FindComparisonString(TVlmComparisonOperator Op) {
  switch (Op) {
  case tcoIsNull:
    return "IS NULL";
  case tcoIsNotNull:
    return "IS NOT NULL";
  case tcoEqual:
    return "=";
  case tcoUnequal:
    return "!=";
  case tcoLess:
    return "<";
  case tcoLessOrEqual:
    return "<=";
  case tcoGreater:
    return ">";
  case tcoGreaterOrEqual:
    return ">=";
  case tcoBetween:
    return "BETWEEN";
  case tcoLike:
    return "LIKE";
  case tcoHas:
    return "HAS";
  case tcoContains:
    return "CONTAINS";
  case tcoFullTextRank:
    return "FULL";
  default:
    return {};
  }
}

// ------------------------------------------------------------ conditions

TVlmSearchCondition::TVlmSearchCondition() = default;
// A long chain is freed in a loop, not by recursion.
TVlmSearchCondition::~TVlmSearchCondition() {
  // Each next link is moved out before its node is released, so every node is destroyed with an
  // empty link. The stack depth stays the same for a chain of any length, where plain recursion
  // would go one frame deeper per link.
  for (auto rest = std::move(FSearchCondition); rest;)
    rest = std::move(rest->FSearchCondition);
}

std::string TVlmSearchCondition::SqlText() const {
  std::string text;
  // For a chain of three terms a, b and c this prints "a OR b OR c" without parentheses.
  for (const TVlmSearchCondition *c = this; c; c = c->FSearchCondition.get())
    text += (c == this ? "" : " OR ") + c->FBooleanTerm->SqlText();
  return text;
}

TVlmBooleanTerm::TVlmBooleanTerm() = default;
// A long chain is freed in a loop, not by recursion.
TVlmBooleanTerm::~TVlmBooleanTerm() {
  for (auto rest = std::move(FBooleanTerm); rest;)
    rest = std::move(rest->FBooleanTerm);
}

std::string TVlmBooleanTerm::SqlText() const {
  std::string text;
  for (const TVlmBooleanTerm *t = this; t; t = t->FBooleanTerm.get())
    text += (t == this ? "" : " AND ") + t->FBooleanFactor->SqlText();
  return text;
}

TVlmSqlValueSet::TVlmSqlValueSet() = default;
TVlmSqlValueSet::~TVlmSqlValueSet() = default;

std::string TVlmSqlValueSet::SqlText() const {
  std::string text;
  for (const TVlmExpression *e : FExpressions)
    text += (text.empty() ? "" : ", ") + e->SqlText();
  // An empty set prints "()".
  return "(" + text + ")";
}

TVlmBooleanFactor::TVlmBooleanFactor() = default;
TVlmBooleanFactor::~TVlmBooleanFactor() = default;

// PredicateText supplies the predicate. The subquery and full-text predicates define their own
// PredicateText below.
std::string TVlmBooleanFactor::SqlText() const { return (FIsNot ? "NOT " : "") + PredicateText(); }

std::string TVlmBooleanFactor::PredicateText() const {
  // A nested condition keeps its parentheses, so "NOT (a OR b)" prints as it was grouped.
  if (FSearchCondition)
    return "(" + FSearchCondition->SqlText() + ")";
  std::string left = FExpressionLeft ? FExpressionLeft->SqlText() : std::string();
  switch (FComparisonOperator) {
  case tcoIsNull:
  case tcoIsNotNull:
    return left + " " + FindComparisonString(FComparisonOperator);
  case tcoBetween:
    // The lower bound is held in FExpressionRightEx and the upper bound in FExpressionRight.
    return left + " BETWEEN " + FExpressionRightEx->SqlText() + " AND " + FExpressionRight->SqlText();
  case tcoIn:
    return left + " IN " + FValueSet->SqlText();
  case tcoEqualNull: {
    std::string right = FExpressionRight->SqlText();
    // The null-equal comparison prints in its expanded form, with both sides written twice. For
    // example, x against :p gives "(x = :p OR (x IS NULL AND :p IS NULL))".
    return "(" + left + " = " + right + " OR (" + left + " IS NULL AND " + right + " IS NULL))";
  }
  default:
    break;
  }
  std::string text =
      left + " " + FindComparisonString(FComparisonOperator) + " " + FExpressionRight->SqlText();
  // The escape character is one UTF-16 unit. It is converted to UTF-8 and then quoted.
  if (FLikeEscapeChar != 0)
    text += " ESCAPE " + SqlQuoteString(IcuUtf16ToUtf8(std::u16string(1, FLikeEscapeChar)));
  return text;
}

TVlmSqlSubQueryComparison::TVlmSqlSubQueryComparison() = default;
TVlmSqlSubQueryComparison::~TVlmSqlSubQueryComparison() = default;

std::string TVlmSqlSubQueryComparison::PredicateText() const {
  std::string query = "(" + FSubQuery->SqlText() + ")";
  if (FComparisonOperator == tcoExists)
    return "EXISTS " + query;
  std::string left = FExpressionLeft->SqlText();
  if (FComparisonOperator == tcoIn)
    return left + " IN " + query;
  if (!FQuantified)
    return left + " " + FindComparisonString(FComparisonOperator) + " " + query;
  // A quantified comparison prints like "a > ALL (subquery)" or "a = ANY (subquery)".
  return left + " " + FindComparisonString(FComparisonOperator) + (FIsAll ? " ALL " : " ANY ") + query;
}

TVlmSqlFulltextPredicate::TVlmSqlFulltextPredicate() = default;
TVlmSqlFulltextPredicate::~TVlmSqlFulltextPredicate() = default;

std::string TVlmSqlFulltextPredicate::PredicateText() const {
  std::string columns;
  for (const std::string &c : FSearchColumnNames)
    columns += (columns.empty() ? "" : ", ") + SqlQuoteDottedName(c);
  return "CONTAINS(" + FExpressionRight->SqlText() + " IN " + columns + ")";
}

// ------------------------------------------------------------ expressions

TVlmExpression::TVlmExpression() = default;
// A long chain is freed in a loop, not by recursion.
TVlmExpression::~TVlmExpression() {
  for (auto rest = std::move(FExpression); rest;)
    rest = std::move(rest->FExpression);
}

bool TVlmExpression::IsColumnName() const {
  // This is true only for one term holding one factor with no sign. For example, "c" gives true,
  // while "-c", "c + 1" and "c * 2" give false.
  if (FExpression || !FTerm || FTerm->FTerm || FTerm->FFactor->FSign != sfsNone)
    return false;
  auto *f = dynamic_cast<const TVlmSimpleFactor *>(FTerm->FFactor.get());
  return f && f->FType == sftColumn;
}

std::string TVlmExpression::ColumnName() const {
  // A non-column expression yields an empty name.
  return IsColumnName() ? static_cast<const TVlmSimpleFactor &>(*FTerm->FFactor).FColumnNameOrLiteral
                        : std::string();
}

// The operator stored below a "-" is inverted: print the one written.
std::string TVlmExpression::SqlText() const {
  std::string text;
  bool invert = false;
  for (const TVlmExpression *e = this; e; e = e->FExpression.get()) {
    // The loop carries invert across the chain. Take written "a - b + c". The first link stores
    // minus, prints "-" and sets invert. The second link stores minus, which invert turns into
    // "+", and invert is then cleared.
    text += e->FTerm->SqlText();
    if (!e->FExpression)
      break;
    TVlmDataBinaryOperator written = e->FOperator;
    if (invert)
      written = written == dboPlus ? dboMinus : dboPlus;
    text += std::string(" ") + BinaryOperatorText(written) + " ";
    // Only a printed minus inverts the operator of the next link.
    invert = written == dboMinus;
  }
  return text;
}

TVlmTerm::TVlmTerm() = default;
// A long chain is freed in a loop, not by recursion.
TVlmTerm::~TVlmTerm() {
  for (auto rest = std::move(FTerm); rest;)
    rest = std::move(rest->FTerm);
}

std::string TVlmTerm::SqlText() const {
  std::string text;
  for (const TVlmTerm *t = this; t; t = t->FTerm.get()) {
    // Operators inside a term print between its factors in chain order. No inversion is applied
    // here.
    text += t->FFactor->SqlText();
    if (t->FTerm)
      text += std::string(" ") + BinaryOperatorText(t->FOperator) + " ";
  }
  return text;
}

TVlmFactor::~TVlmFactor() = default;

std::string TVlmFactor::SqlText() const {
  // The sign goes before the factor's unsigned text, as in "-x" or "+(a + b)".
  const char *sign = FSign == sfsMinus ? "-" : FSign == sfsPlus ? "+" : "";
  return sign + UnsignedText();
}

TVlmScalarSubQuery::TVlmScalarSubQuery() = default;
TVlmScalarSubQuery::~TVlmScalarSubQuery() = default;

TVlmSimpleFactor::TVlmSimpleFactor() = default;
TVlmSimpleFactor::~TVlmSimpleFactor() = default;

std::string TVlmSimpleFactor::UnsignedText() const {
  switch (FType) {
  case sftColumn:
  case sftOuterReference:
    return ColumnNameText(FColumnNameOrLiteral);
  case sftLiteral:
    return LiteralText(*this);
  case sftParameter:
    return ":" + FParameterName;
  case sftExpression:
    // A parenthesised expression prints its parentheses again, so the grouping survives the round
    // trip.
    return "(" + FExpression->SqlText() + ")";
  case sftFunction:
    return FSqlFunction->SqlText();
  case sftSubQuery:
    return "(" + FSubQuery->Query->SqlText() + ")";
  default:
    // A factor type with no case here prints as an empty string.
    return {};
  }
}

TVlmSqlCaseOperation::TVlmSqlCaseOperation() = default;
TVlmSqlCaseOperation::~TVlmSqlCaseOperation() = default;

std::string TVlmSqlCaseOperation::UnsignedText() const {
  std::string text = "CASE";
  // The simple form prints its operand and then WHEN values. The searched form prints WHEN
  // conditions instead.
  if (IsSimple())
    text += " " + FCaseOperand->SqlText();
  for (int i = 0; i < WhenCount(); ++i)
    text += " WHEN " + (IsSimple() ? FWhenValues[i]->SqlText() : FWhenConditions[i]->SqlText()) + " THEN " +
            FThenExpressions[i]->SqlText();
  if (HasElse())
    text += " ELSE " + FThenExpressions[FThenExpressions.Count() - 1]->SqlText();
  return text + " END";
}

// ------------------------------------------------------------ functions

TVlmFunction::TVlmFunction() = default;
TVlmFunction::~TVlmFunction() = default;

std::string TVlmFunction::ArgumentsText() const {
  std::string text;
  for (const TVlmExpression *e : FArgumentList)
    text += (text.empty() ? "" : ", ") + e->SqlText();
  return "(" + text + ")";
}

std::string TVelscriptFunction::SqlText() const {
  // A function whose MinParams is 0 prints only its name, with no argument list.
  if (FDataFunc->MinParams() == 0)
    return FDataFunc->FName;
  return FDataFunc->FName + ArgumentsText();
}

// Every EasyText runs the node's SqlText under the guard, so names inside the whole subtree print
// unquoted.
std::string TVlmSearchCondition::EasyText() const { return EasyTextOf(*this); }
std::string TVlmBooleanTerm::EasyText() const { return EasyTextOf(*this); }
std::string TVlmBooleanFactor::EasyText() const { return EasyTextOf(*this); }
std::string TVlmExpression::EasyText() const { return EasyTextOf(*this); }
std::string TVlmTerm::EasyText() const { return EasyTextOf(*this); }
std::string TVlmFactor::EasyText() const { return EasyTextOf(*this); }
