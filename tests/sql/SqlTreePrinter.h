// A compact printed form of SQL syntax trees for the tests. Unlike SqlText it
// shows the tree as stored: every nested operator level in parentheses (the
// inverted operators below "-" included), OR and AND chains as OR(a, rest)
// and AND(a, rest), parenthesised conditions in braces, literals as
// text:type-code, subqueries in braces.
#pragma once

#include <string>

#include "engine/sql/VlmDataFuncs.h"
#include "engine/sql/VlmSqlParser.h"

namespace sqltest {

// Declared ahead because the overloads call one another: function arguments are expressions, and a
// boolean factor can hold a query.
std::string Dump(const TVlmExpression &E);
std::string Dump(const TVlmSearchCondition &C);
std::string Dump(const TVlmSqlQuery &Q);
// Queries as above; every other command as its SqlText.
std::string Dump(const TVlmSqlCommand &C);

// Indexes kOps by the operator's numeric value, so the entries must follow the order of
// TVlmDataBinaryOperator's values: an operator whose value is 4 prints DIV.
inline const char *OperatorText(TVlmDataBinaryOperator Op) {
  static const char *const kOps[] = {"+", "-", "*", "/", "DIV", "MOD", "AND", "OR"};
  return kOps[Op];
}

// Arguments are joined by commas without spaces. A function that is not a TVelscriptFunction must
// be a TSqlStdFunction, or the reference dynamic_cast below throws std::bad_cast; a cast function
// gets past that cast before its own branch.
inline std::string Dump(const TVlmFunction &F) {
  std::string args;
  for (const TVlmExpression *a : F.FArgumentList)
    args += (args.empty() ? "" : ",") + Dump(*a);
  if (auto *lib = dynamic_cast<const TVelscriptFunction *>(&F))
    return std::string("lib:") + lib->FDataFunc->FName + "(" + args + ")";
  auto &std = dynamic_cast<const TSqlStdFunction &>(F);
  std::string name = SqlFunctionName(std.FSqlFunction);
  static const char *const kVariants[] = {"YEAR", "MONTH",       "DAY",    "WEEKDAY", "WEEKDAYNAME",
                                          "HOUR", "MILLISECOND", "MINUTE", "SECOND",  "WEEK"};
  // The range check keeps the index inside the ten suffixes, assuming the codes between the bounds
  // are consecutive: sftExtractYear + 2 appends .DAY to the function's name.
  if (std.FSqlFunction >= sftExtractYear && std.FSqlFunction <= sftExtractWeek)
    name += std::string(".") + kVariants[std.FSqlFunction - sftExtractYear];
  if (std.FSqlFunction >= sftTrimBoth && std.FSqlFunction <= sftTrimTrailing)
    name = std.FSqlFunction == sftTrimBoth      ? "TRIM.BOTH"
           : std.FSqlFunction == sftTrimLeading ? "TRIM.LEADING"
                                                : "TRIM.TRAILING";
  if (auto *cast = dynamic_cast<const TSqlCastFunction *>(&F))
    return "CAST(" + args + " AS " + cast->FTargetType->TypeText() + ")";
  return name + "(" + args + ")";
}

inline std::string Dump(const TVlmFactor &F) {
  // The sign prefixes every form below except the ? fallback, so sfsMinus on column N prints -N.
  std::string sign = F.FSign == sfsMinus ? "-" : F.FSign == sfsPlus ? "+" : "";
  if (auto *c = dynamic_cast<const TVlmSqlCaseOperation *>(&F)) {
    std::string text = sign + "CASE{";
    // A simple CASE prints its operand first and then FWhenValues; a searched CASE prints
    // FWhenConditions instead.
    if (c->IsSimple())
      text += Dump(*c->FCaseOperand) + "; ";
    for (int i = 0; i < c->WhenCount(); ++i)
      text += (i ? "; " : "") + std::string("WHEN ") +
              (c->IsSimple() ? Dump(*c->FWhenValues[i]) : Dump(*c->FWhenConditions[i])) + " THEN " +
              Dump(*c->FThenExpressions[i]);
    // The ELSE result is the last entry of FThenExpressions, after the WhenCount results of the
    // WHEN branches.
    if (c->HasElse())
      text += "; ELSE " + Dump(*c->FThenExpressions[c->FThenExpressions.Count() - 1]);
    return text + "}";
  }
  // A factor that is not a CASE must be a TVlmSimpleFactor, or the reference cast throws
  // std::bad_cast.
  auto &s = dynamic_cast<const TVlmSimpleFactor &>(F);
  switch (s.FType) {
  case sftColumn:
    return sign + s.FColumnNameOrLiteral;
  case sftParameter:
    return sign + ":" + s.FParameterName;
  case sftExpression:
    // Square brackets mark a parenthesised expression stored as a factor, apart from the round
    // brackets of operator levels.
    return sign + "[" + Dump(*s.FExpression) + "]";
  case sftFunction:
    return sign + Dump(*s.FSqlFunction);
  case sftSubQuery:
    return sign + "{" + s.FSubQuery->Query->SqlText() + "}";
  case sftLiteral:
    // NULL is tested before the string check, so a NULL literal prints without a type code.
    if (s.FDataType->ColumnType() == ctNull)
      return sign + "NULL";
    // A string literal abc prints as 'abc': followed by its column type's numeric code; other
    // literals print unquoted.
    if (s.FDataType->IsStringType())
      return sign + "'" + s.FColumnNameOrLiteral + "':" + std::to_string(s.FDataType->ColumnType());
    return sign + s.FColumnNameOrLiteral + ":" + std::to_string(s.FDataType->ColumnType());
  default:
    return "?";
  }
}

// Nested to the right: factor a, operator *, and a rest of b / c prints (a * (b / c)); a lone
// factor gets no parentheses.
inline std::string Dump(const TVlmTerm &T) {
  if (!T.FTerm)
    return Dump(*T.FFactor);
  return "(" + Dump(*T.FFactor) + " " + OperatorText(T.FOperator) + " " + Dump(*T.FTerm) + ")";
}

// The same shape one level up: term a, operator -, and a rest of term b prints (a - b).
inline std::string Dump(const TVlmExpression &E) {
  if (!E.FExpression)
    return Dump(*E.FTerm);
  return "(" + Dump(*E.FTerm) + " " + OperatorText(E.FOperator) + " " + Dump(*E.FExpression) + ")";
}

inline std::string Dump(const TVlmBooleanFactor &F) {
  std::string text = F.FIsNot ? "NOT " : "";
  if (F.FSearchCondition)
    return text + "{" + Dump(*F.FSearchCondition) + "}";
  if (auto *ft = dynamic_cast<const TVlmSqlFulltextPredicate *>(&F)) {
    std::string cols;
    for (const std::string &c : ft->FSearchColumnNames)
      cols += (cols.empty() ? "" : ",") + c;
    return text + "CONTAINS(" + Dump(*F.FExpressionRight) + " IN " + cols + ")";
  }
  // EXISTS prints no left operand; for other comparisons ALL or ANY is appended straight to the
  // operator text, with no space.
  if (auto *sub = dynamic_cast<const TVlmSqlSubQueryComparison *>(&F)) {
    std::string q = "{" + Dump(*sub->FSubQuery) + "}";
    if (F.FComparisonOperator == tcoExists)
      return text + "EXISTS" + q;
    std::string op = F.FComparisonOperator == tcoIn ? "IN" : FindComparisonString(F.FComparisonOperator);
    if (sub->FQuantified)
      op += sub->FIsAll ? "ALL" : "ANY";
    return text + Dump(*F.FExpressionLeft) + " " + op + q;
  }
  // Every remaining comparison dumps FExpressionLeft first, so it must be set for all of them.
  std::string left = Dump(*F.FExpressionLeft);
  switch (F.FComparisonOperator) {
  case tcoIsNull:
  case tcoIsNotNull:
    return text + left + " " + FindComparisonString(F.FComparisonOperator);
  case tcoBetween:
    return text + left + " BETWEEN " + Dump(*F.FExpressionRightEx) + " AND " + Dump(*F.FExpressionRight);
  // No space follows IN for a value list, which tells it apart from IN{...} of a subquery.
  case tcoIn: {
    std::string items;
    for (const TVlmExpression *e : F.FValueSet->FExpressions)
      items += (items.empty() ? "" : ",") + Dump(*e);
    return text + left + " IN(" + items + ")";
  }
  default:
    break;
  }
  text += left + " " + FindComparisonString(F.FComparisonOperator) + " " + Dump(*F.FExpressionRight);
  // Only a nonzero escape character prints, cast to a single byte.
  if (F.FLikeEscapeChar)
    text += " ESCAPE " + std::string(1, static_cast<char>(F.FLikeEscapeChar));
  return text;
}

// Stored as a chain, a AND b AND c prints AND(a, AND(b, c)).
inline std::string Dump(const TVlmBooleanTerm &T) {
  if (!T.FBooleanTerm)
    return Dump(*T.FBooleanFactor);
  return "AND(" + Dump(*T.FBooleanFactor) + ", " + Dump(*T.FBooleanTerm) + ")";
}

inline std::string Dump(const TVlmSearchCondition &C) {
  if (!C.FSearchCondition)
    return Dump(*C.FBooleanTerm);
  return "OR(" + Dump(*C.FBooleanTerm) + ", " + Dump(*C.FSearchCondition) + ")";
}

// A table prints its alias only when it differs from the name: Proba p prints "Proba p", Proba
// alone prints "Proba".
inline std::string Dump(const TVlmSqlTableReference &R) {
  if (!R.FIsJoinedTable)
    return R.FTableAlias == R.FTableName ? R.FTableName : R.FTableName + " " + R.FTableAlias;
  static const char *const kJoins[] = {"?", "CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
  std::string text = "(" + Dump(*R.FSqlTableReferenceLeft) + " " + kJoins[R.FJoinType] + " JOIN " +
                     Dump(*R.FSqlTableReferenceRight);
  if (R.FSearchCondition)
    text += " ON " + Dump(*R.FSearchCondition);
  return text + ")";
}

// All with Corresponding {a, b} gives " ALL CORR(a,b)"; an engaged but empty list still prints "
// CORR()".
inline std::string SetOptions(bool All, const std::optional<TVlmNameList> &Corresponding) {
  std::string text = All ? " ALL" : "";
  if (Corresponding) {
    text += " CORR(";
    for (size_t i = 0; i < Corresponding->size(); ++i)
      text += (i ? "," : "") + (*Corresponding)[i];
    text += ")";
  }
  return text;
}

// Declared ahead because a table primitive can hold a parenthesised table expression.
std::string Dump(const TVlmSqlTableExpression &E);

inline std::string Dump(const TVlmSqlTablePrimitive &P) {
  if (auto *s = dynamic_cast<const TVlmSqlTableSimplePrimitive *>(&P))
    return s->FTableExpression ? "(" + Dump(*s->FTableExpression) + ")" : "TABLE " + s->FTableName;
  auto &sel = dynamic_cast<const TVlmSqlSelectExpression &>(P);
  std::string text = "SELECT";
  if (sel.FTopCount)
    text += " TOP " + std::to_string(sel.FTopCount);
  if (sel.FDistinct)
    text += " DISTINCT";
  for (int i = 0; i < sel.FSelectElements.Count(); ++i) {
    const TVlmSqlSelectElement &e = *sel.FSelectElements[i];
    text += i ? ", " : " ";
    text += e.IsScalarExpression()    ? Dump(*e.FScalarExpression)
            : e.IsQualifiedAsterisk() ? e.FTableName + ".*"
                                      : "*";
    // FLabelList is indexed in step with FSelectElements, so it needs an entry for each element;
    // an empty label prints no AS.
    if (!sel.FLabelList[static_cast<size_t>(i)].empty())
      text += " AS " + sel.FLabelList[static_cast<size_t>(i)];
  }
  // FROM prints even with no table references, leaving a trailing space.
  text += " FROM ";
  for (int i = 0; i < sel.FTableReferences.FTableReferences.Count(); ++i)
    text += (i ? ", " : "") + Dump(*sel.FTableReferences.FTableReferences[i]);
  if (sel.FSearchCondition)
    text += " WHERE " + Dump(*sel.FSearchCondition);
  for (int i = 0; i < sel.FGroupByExpressions.Count(); ++i)
    text += (i ? ", " : " GROUP BY ") + Dump(*sel.FGroupByExpressions[i]);
  if (sel.FHavingCondition)
    text += " HAVING " + Dump(*sel.FHavingCondition);
  return text;
}

// The right operand goes in angle brackets, so a chain of two INTERSECTs prints a INTERSECT <b
// INTERSECT <c>>.
inline std::string Dump(const TVlmSqlTableTerm &T) {
  std::string text = Dump(*T.FTablePrimitive);
  if (T.FTableTerm)
    text += " INTERSECT" + SetOptions(T.FAll, T.FCorrespondingFields) + " <" + Dump(*T.FTableTerm) + ">";
  return text;
}

inline std::string Dump(const TVlmSqlTableExpression &E) {
  std::string text = Dump(*E.FTableTerm);
  if (E.FTableExpression)
    text += std::string(E.FIsUnion ? " UNION" : " EXCEPT") + SetOptions(E.FAll, E.FCorrespondingFields) +
            " <" + Dump(*E.FTableExpression) + ">";
  return text;
}

inline std::string Dump(const TVlmSqlQuery &Q) {
  std::string text = Dump(*Q.FTableExpression);
  if (Q.FSortSpecificationList) {
    text += " ORDER BY ";
    bool first = true;
    for (const TVlmSqlSortSpecification *s : Q.FSortSpecificationList->FSortSpecifications) {
      // Each sort key prints FColumnNameOrIdx as stored, with ASC or DESC always written.
      text += (first ? "" : ", ") + s->FColumnNameOrIdx + (s->FAsc ? " ASC" : " DESC");
      first = false;
    }
  }
  return text;
}

inline std::string Dump(const TVlmSqlCommand &C) {
  if (auto *q = dynamic_cast<const TVlmSqlQuery *>(&C))
    return Dump(*q);
  return C.SqlText();
}

} // namespace sqltest
