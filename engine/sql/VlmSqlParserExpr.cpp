// The parser's rules for conditions, expressions, function calls, literals
// and data types.
#include <charconv>
#include <exception>
#include <utility>
#include <vector>

#include "engine/sql/VlmDataFuncs.h"
#include "engine/sql/VlmSqlParser.h"
#include "platform/IcuText.h"

namespace {

// The level argument handed to every literal type this file builds.
constexpr int16_t kLiteralLevel = 6;

// Picks the literal's string type from its UTF-16 text: any code unit above 255 makes it a wide
// string, otherwise an ANSI string. The length is the count of code units, so a character outside
// the BMP counts as 2. Examples: 'abc' gives ctString of length 3, and 'é' (233) still gives
// ctString.
const TVlmDataType *StringLiteralType(std::u16string_view Text) {
  bool wide = false;
  for (char16_t c : Text)
    if (c > 255) {
      wide = true;
      break;
    }
  int16_t type = wide ? ctWideString : ctString;
  uint32_t max = wide ? kVlmMaxWideLength : kVlmMaxAnsiLength;
  // A literal longer than a bounded string can hold gets the unbounded type
  // of its kind (MaxLength 0) instead of failing.
  uint32_t len = Text.size() > max ? 0 : static_cast<uint32_t>(Text.size());
  return TVlmDataType::GetStringType(type, true, len, "", kLiteralLevel);
}

// True only when from_chars both succeeds and consumes the whole text. "12", "1.5" and "1e3" (as
// double) pass. "12x" fails because characters are left over, and "" fails because nothing
// converts. An integer out of range fails with result_out_of_range.
template <class T> bool ParseWhole(std::string_view Text, T &Value) {
  auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return ec == std::errc() && end == Text.data() + Text.size();
}

// Number of occurrences of C in Text; ParseNumberLiteral uses it to count dots.
int CountOf(std::string_view Text, char C) {
  int n = 0;
  for (char c : Text)
    n += c == C;
  return n;
}

// One EXTRACT field word and the function it selects.
struct TExtractField {
  const char *Word;
  TFunctionId Id;
};
// ParseExtract checks the field word against each entry by VlmSameSqlName; a word matching no
// entry leaves the id at sftNone.
const TExtractField kExtractFields[] = {
    {"YEAR", sftExtractYear},
    {"MONTH", sftExtractMonth},
    {"DAY", sftExtractDay},
    {"WEEKDAY", sftExtractWeekDay},
    {"WEEKDAYNAME", sftExtractWeekDayName},
    {"WEEK", sftExtractWeek},
    {"HOUR", sftExtractHour},
    {"MINUTE", sftExtractMinute},
    {"SECOND", sftExtractSecond},
    {"MILLISECOND", sftExtractMillisecond},
};

// Column reference "a.b": "a" loses a leading path up to its last "\" or ":"
// and a ".dat" file suffix.
std::string QualifiedColumnName(std::string Table, const std::string &Column) {
  // Example: "C:\data\orders.dat" and "id" are cut after the last "\" to "orders.dat", then lose
  // ".dat", giving "orders.id". "c:orders" is cut after ":" to "orders".
  size_t cut = Table.find_last_of("\\:");
  if (cut != std::string::npos)
    Table.erase(0, cut + 1);
  // The suffix is compared with VlmSameSqlName, not byte for byte. A name of fewer than four
  // characters never loses a suffix.
  if (Table.size() >= 4 && VlmSameSqlName(std::string_view(Table).substr(Table.size() - 4), ".dat"))
    Table.resize(Table.size() - 4);
  return Table + "." + Column;
}

// Links Items[0] -> Items[1] -> ... through the member Rest names and
// returns the head. Chains are read in loops and linked here, so a long
// chain ("a OR b OR ...") costs no stack depth.
template <class T, class F>
std::unique_ptr<T> LinkRightNested(std::vector<std::unique_ptr<T>> &Items, F Rest) {
  // Precondition: Items is not empty, since back() on an empty vector is undefined; every caller
  // pushes at least one item before calling. Trace for [a, b, c]: chain starts as c, then b's Rest
  // is set to c, then a's Rest to b, and a is returned.
  std::unique_ptr<T> chain = std::move(Items.back());
  for (size_t i = Items.size() - 1; i-- > 0;) {
    Rest(*Items[i]) = std::move(chain);
    chain = std::move(Items[i]);
  }
  return chain;
}

} // namespace

// The depth is checked before it is raised. A constructor that throws runs no destructor, so a
// failed guard leaves FNestingDepth unchanged.
TSqlParser::TNestingGuard::TNestingGuard(TSqlParser &AParser) : FParser(AParser) {
  if (FParser.FNestingDepth >= kMaxNestingDepth)
    FParser.RaiseError(vecNotSupported,
                       TVlmArgs{"Nesting deeper than " + VlmIntToStr(kMaxNestingDepth) + " levels"});
  ++FParser.FNestingDepth;
}

// ------------------------------------------------------------ small pieces

bool TSqlParser::AtName() const { return Is(sqltIdentifier) || Is(sqltReference) || Is(sqltString); }

// Accepts a string literal as a name as well, so 'x' can stand where an identifier is expected.
std::string TSqlParser::ParseName() {
  if (!AtName())
    RaiseUnexpected(sqltIdentifier);
  std::string text = FLastTokenString;
  NextToken();
  return text;
}

// Like ParseName but without string literals: only an identifier or a delimited name.
std::string TSqlParser::ParseIdentifierOrReference() {
  if (!Is(sqltIdentifier) && !Is(sqltReference))
    RaiseUnexpected(sqltIdentifier);
  std::string text = FLastTokenString;
  NextToken();
  return text;
}

// Example: a . "b c" . 'd' gives the label a.b c.d. Parts are joined as read, without quoting.
std::string TSqlParser::ParseLabel() {
  std::string label = ParseName();
  while (Accept(sqltDot))
    label += "." + ParseName();
  return label;
}

// Returns the text of any token, keywords and punctuation included, and consumes it.
std::string TSqlParser::ParseAnyToken() {
  // The end of the text is no name: "ORDER BY" alone must not sort by the
  // text "<end of statement>".
  if (Is(sqltEndOfStatement))
    RaiseUnexpected(sqltIdentifier);
  std::string text = FLastTokenString;
  NextToken();
  return text;
}

// "(" number ")" contents: the number, or Default when it does not convert.
int32_t TSqlParser::ParseIntegerNumber(int32_t Default) {
  // The token must be a number. A number that is not a whole int32, such as "3.5" or
  // "99999999999", yields Default rather than an error.
  if (!Is(sqltNumber))
    RaiseUnexpected(sqltNumber);
  int32_t value = Default;
  if (!ParseWhole(FLastTokenString, value))
    value = Default;
  NextToken();
  return value;
}

// ------------------------------------------------------------ conditions

std::unique_ptr<TVlmSearchCondition> TSqlParser::ParseSearchCondition() {
  // One guard covers the whole OR chain. The AND terms inside it take no nesting level of their
  // own.
  TNestingGuard guard(*this);
  std::vector<std::unique_ptr<TVlmSearchCondition>> items;
  do {
    items.push_back(std::make_unique<TVlmSearchCondition>());
    items.back()->FBooleanTerm = ParseBooleanTerm();
  } while (Accept(sqltOr));
  // "a OR b OR c" becomes a node holding a, whose FSearchCondition holds b, whose FSearchCondition
  // holds c.
  return LinkRightNested(
      items, [](TVlmSearchCondition & C) -> auto & { return C.FSearchCondition; });
}

// Called from ParseSearchCondition only in this file. It collects AND-separated factors and links
// them right-nested the same way.
std::unique_ptr<TVlmBooleanTerm> TSqlParser::ParseBooleanTerm() {
  std::vector<std::unique_ptr<TVlmBooleanTerm>> items;
  do {
    items.push_back(std::make_unique<TVlmBooleanTerm>());
    items.back()->FBooleanFactor = ParseBooleanFactor();
  } while (Accept(sqltAnd));
  return LinkRightNested(
      items, [](TVlmBooleanTerm & T) -> auto & { return T.FBooleanTerm; });
}

std::unique_ptr<TVlmBooleanFactor> TSqlParser::ParseBooleanFactor() {
  // At most one leading NOT is taken here; it is combined with the factor's own NOT at the end.
  bool isNot = Accept(sqltNot);
  std::unique_ptr<TVlmBooleanFactor> factor;
  if (Is(sqltLeftParenthesis)) {
    // Try "(" condition ")"; on any parse error read a predicate whose left
    // expression starts with the parenthesis ("(a + b) > c"). An attempt that
    // failed at a "(" fails there again, so it is remembered and not
    // repeated when an outer level reads the text once more: nested levels
    // would otherwise be read twice per level ("(CASE WHEN (CASE ...").
    TScanState start = SaveState();
    // Failures are keyed by the token position of the "(", so each "(" is tried as a condition at
    // most once per parse.
    auto known = FFailedConditions.find(start.TokenPos);
    TFailedAttempt failure;
    // A known failure skips the condition attempt and goes straight to the predicate reading,
    // keeping the stored error for comparison.
    if (known != FFailedConditions.end()) {
      failure = known->second;
    } else {
      try {
        // Consumes the "(" so that ParseSearchCondition starts inside it.
        NextToken();
        auto inner = ParseSearchCondition();
        Expect(sqltRightParenthesis);
        factor = std::make_unique<TVlmBooleanFactor>();
        factor->FSearchCondition = std::move(inner);
      } catch (const ESqlParser &e) {
        // Reading it again from the "(" cannot help against too deep nesting.
        if (e.Code() == vecNotSupported)
          throw;
        // Keeps the error's row and column and the exception itself, both for the later comparison
        // and for outer levels that reach this "(" again.
        failure = TFailedAttempt{e.ErrorLineNo(), e.ErrorCharNo(), std::current_exception()};
        FFailedConditions.emplace(start.TokenPos, failure);
        // Rewinds to the "(", counters included, so the predicate reading sees the same tokens as
        // the failed attempt.
        RestoreState(start);
      }
    }
    // Reached after a failed or previously failed condition attempt; the "(" then begins the left
    // expression.
    if (!factor) {
      try {
        factor = ParsePredicate();
      } catch (const ESqlParser &e) {
        // Of the two readings, the one that got further into the text tells
        // where the mistake is: "(a = 1 AND b = = 2)" fails as a predicate
        // right after "a".
        if (e.Code() != vecNotSupported &&
            std::pair(failure.Row, failure.Column) > std::pair(e.ErrorLineNo(), e.ErrorCharNo())) {
          try {
            // Rethrowing the stored exception and catching it again makes the bare throw below
            // rethrow that first error, not the predicate's.
            std::rethrow_exception(failure.Error);
          } catch (const ESqlParser &first) {
            // The predicate reading raised after the first error, so ErrorMessage is set back to
            // match the error actually thrown.
            FErrorMessage = first.Message();
            throw;
          }
        }
        // Rethrows the predicate reading's error unchanged.
        throw;
      }
    }
  } else if (Is(sqltContains)) {
    factor = ParseContains();
  } else if (Accept(sqltExists)) {
    // EXISTS keeps only the subquery; no left expression is set, and the NOT flag is applied below
    // like any other factor.
    auto sub = std::make_unique<TVlmSqlSubQueryComparison>();
    sub->FComparisonOperator = tcoExists;
    Expect(sqltLeftParenthesis);
    sub->FSubQuery = ParseQuery();
    Expect(sqltRightParenthesis);
    factor = std::move(sub);
  } else {
    factor = ParsePredicate();
  }
  // The two NOTs cancel out. For "NOT a NOT LIKE 'x'" ParsePredicate sets FIsNot to true, and the
  // leading NOT turns it back to false.
  factor->FIsNot = factor->FIsNot != isNot;
  return factor;
}

// CONTAINS "(" (string | parameter) IN column {"," column} ")".
std::unique_ptr<TVlmBooleanFactor> TSqlParser::ParseContains() {
  // Consumes CONTAINS itself.
  NextToken();
  auto pred = std::make_unique<TVlmSqlFulltextPredicate>();
  pred->FComparisonOperator = tcoContains;
  Expect(sqltLeftParenthesis);
  // The search text must be a string or a parameter. It is wrapped as an expression with a single
  // term and no operator.
  if (!Is(sqltString) && !Is(sqltParameter))
    RaiseUnexpected(sqltString);
  auto text = std::make_unique<TVlmExpression>();
  text->FTerm = std::make_unique<TVlmTerm>();
  text->FTerm->FFactor = ParseSimpleFactor();
  pred->FExpressionRight = std::move(text);
  Expect(sqltIn);
  do {
    std::string column;
    // Accepts *, c, t.c and t.* as search columns. The names are kept as written and do not go
    // through QualifiedColumnName.
    if (Accept(sqltAsterisk)) {
      column = "*";
    } else {
      column = ParseName();
      if (Accept(sqltDot))
        column += "." + (Accept(sqltAsterisk) ? std::string("*") : ParseName());
    }
    pred->FSearchColumnNames.push_back(std::move(column));
  } while (Accept(sqltComma));
  Expect(sqltRightParenthesis);
  return pred;
}

// On no match it returns false and consumes nothing, so the caller can try BETWEEN, IN or IS next.
bool TSqlParser::ParseCompareOperator(TVlmComparisonOperator &Op) {
  switch (FLastTokenType) {
  case sqltEqual:
    Op = tcoEqual;
    break;
  case sqltNotEqual:
    Op = tcoUnequal;
    break;
  case sqltLess:
    Op = tcoLess;
    break;
  case sqltEqualOrLess:
    Op = tcoLessOrEqual;
    break;
  case sqltGreater:
    Op = tcoGreater;
    break;
  case sqltEqualOrGreater:
    Op = tcoGreaterOrEqual;
    break;
  case sqltLike:
    Op = tcoLike;
    break;
  case sqltHas:
    Op = tcoHas;
    break;
  default:
    return false;
  }
  NextToken();
  return true;
}

// A scalar subquery on either side of a comparison is a factor of its
// expression ("(SELECT MAX(x) FROM t) + 1 < y").
std::unique_ptr<TVlmBooleanFactor> TSqlParser::ParsePredicate() {
  // The left expression is read first. An optional NOT may then stand before any operator, as in
  // "a NOT LIKE 'x%'", "a NOT IN (1, 2)" or "a NOT BETWEEN 1 AND 5".
  auto left = ParseExpressionChain();
  bool isNot = Accept(sqltNot);
  std::unique_ptr<TVlmBooleanFactor> factor;
  TVlmComparisonOperator op = tcoNone;
  if (ParseCompareOperator(op)) {
    // Quantified form, such as "a > ALL (SELECT ...)". ANY and SOME both leave FIsAll false. The
    // comparison itself is stored in FComparisonOperator below.
    if (Is(sqltAll) || Is(sqltAny) || Is(sqltSome)) {
      auto sub = std::make_unique<TVlmSqlSubQueryComparison>();
      sub->FIsAll = Is(sqltAll);
      sub->FQuantified = true;
      NextToken();
      Expect(sqltLeftParenthesis);
      sub->FSubQuery = ParseQuery();
      Expect(sqltRightParenthesis);
      factor = std::move(sub);
    } else {
      factor = std::make_unique<TVlmBooleanFactor>();
      factor->FExpressionRight = ParseExpressionChain();
      // ESCAPE is taken only after LIKE; after any other operator it is left for the caller.
      if (op == tcoLike && Accept(sqltEscape)) {
        if (!Is(sqltString))
          RaiseUnexpected(sqltString);
        // The length is measured in UTF-16 units, so a single character outside the BMP (two
        // units) is rejected here.
        std::u16string escape = IcuUtf8ToUtf16(FLastTokenString);
        // NUL stands for "no escape character" in the tree.
        if (escape.size() != 1 || escape[0] == 0)
          RaiseError(vecSyntaxError, TVlmArgs{FLastTokenString});
        factor->FLikeEscapeChar = escape[0];
        NextToken();
      }
    }
  } else if (Accept(sqltBetween)) {
    op = tcoBetween;
    factor = std::make_unique<TVlmBooleanFactor>();
    // In "a BETWEEN 1 AND 5" the lower bound 1 goes to FExpressionRightEx and the upper bound 5 to
    // FExpressionRight. ParseExpressionChain stops at AND, so this AND is not read as a boolean
    // AND.
    factor->FExpressionRightEx = ParseExpressionChain();
    Expect(sqltAnd);
    factor->FExpressionRight = ParseExpressionChain();
  } else if (Accept(sqltIn)) {
    op = tcoIn;
    Expect(sqltLeftParenthesis);
    // "IN (SELECT ..." or "IN (TABLE ..." makes a subquery node; anything else is read as a
    // comma-separated value list of at least one expression.
    if (Is(sqltSelect) || Is(sqltTable)) {
      auto sub = std::make_unique<TVlmSqlSubQueryComparison>();
      sub->FSubQuery = ParseQuery();
      factor = std::move(sub);
    } else {
      factor = std::make_unique<TVlmBooleanFactor>();
      factor->FValueSet = std::make_unique<TVlmSqlValueSet>();
      do
        factor->FValueSet->FExpressions.Add(ParseExpressionChain().release());
      while (Accept(sqltComma));
    }
    Expect(sqltRightParenthesis);
  } else if (Accept(sqltIs)) {
    // IS NULL and IS NOT NULL set no right expression.
    op = Accept(sqltNot) ? tcoIsNotNull : tcoIsNull;
    Expect(sqltNull);
    factor = std::make_unique<TVlmBooleanFactor>();
  } else {
    // Reached when nothing after the left expression starts a comparison; the error names "=" as
    // the expected token.
    RaiseUnexpected(sqltEqual);
  }
  // Every branch shares these fields; for a quantified or IN subquery node the operator is set
  // here too.
  factor->FComparisonOperator = op;
  factor->FExpressionLeft = std::move(left);
  factor->FIsNot = isNot;
  return factor;
}

// ------------------------------------------------------------ expressions

std::unique_ptr<TVlmExpression> TSqlParser::ParseExpression() { return ParseExpressionChain(); }

std::unique_ptr<TVlmExpression> TSqlParser::ParseExpressionChain() {
  // Each level of the chain carries the catalog. The guard counts the chain as one nesting level,
  // however many terms it has.
  TNestingGuard guard(*this);
  std::vector<std::unique_ptr<TVlmExpression>> items;
  for (;;) {
    items.push_back(std::make_unique<TVlmExpression>());
    TVlmExpression &expr = *items.back();
    expr.FCatalog = FCatalog;
    expr.FTerm = ParseTerm();
    if (!Is(sqltPlus) && !Is(sqltMinus))
      break;
    // The "+" or "-" is stored on the item before it: in "a - b", a's item holds dboMinus and b is
    // its FExpression.
    expr.FOperator = Is(sqltPlus) ? dboPlus : dboMinus;
    NextToken();
  }
  // Keep "+" and "-" left-associative in the right-nested chain: the
  // operator of the nested expression right after a "-" is stored inverted.
  // Linking from the end inverts the deeper levels first.
  for (size_t i = items.size() - 1; i-- > 0;) {
    // items[i + 1] was linked to its successor in the previous step, so rest.FExpression tells
    // whether rest is followed by anything.
    TVlmExpression &rest = *items[i + 1];
    if (items[i]->FOperator == dboMinus && rest.FExpression)
      rest.FOperator = rest.FOperator == dboPlus ? dboMinus : dboPlus;
    items[i]->FExpression = std::move(items[i + 1]);
  }
  return std::move(items.front());
}

// The same loop-and-link shape as the expression chain, for "*", "/", DIV and MOD. Each term holds
// the operator that follows it, and FTerm holds the rest. No nesting guard is taken here.
std::unique_ptr<TVlmTerm> TSqlParser::ParseTerm() {
  std::vector<std::unique_ptr<TVlmTerm>> items;
  for (;;) {
    items.push_back(std::make_unique<TVlmTerm>());
    TVlmTerm &term = *items.back();
    term.FFactor = ParseFactor();
    switch (FLastTokenType) {
    case sqltAsterisk:
      term.FOperator = dboMultiply;
      break;
    case sqltDivisor:
      term.FOperator = dboDivide;
      break;
    case sqltDiv:
      term.FOperator = dboDiv;
      break;
    case sqltMod:
      term.FOperator = dboMod;
      break;
    default:
      return LinkRightNested(
          items, [](TVlmTerm & T) -> auto & { return T.FTerm; });
    }
    NextToken();
  }
}

std::unique_ptr<TVlmFactor> TSqlParser::ParseFactor() {
  TSqlFactorSign sign = sfsNone;
  // Only a plus-kind token spelled "+" counts as a sign; any minus-kind token does. A single sign
  // is consumed before the factor.
  if (Is(sqltPlus) && FLastTokenString == "+")
    sign = sfsPlus;
  else if (Is(sqltMinus))
    sign = sfsMinus;
  if (sign != sfsNone)
    NextToken();
  std::unique_ptr<TVlmFactor> factor;
  // After CASE the whole CASE ... END becomes the factor, and the sign applies to it.
  if (Accept(sqltCase))
    factor = ParseCaseBody();
  else
    factor = ParseSimpleFactor();
  factor->FSign = sign;
  return factor;
}

// After CASE: the searched form (WHEN condition THEN value ...) or the
// simple form (operand WHEN value THEN value ...), then [ELSE value] END.
// The simple form's operand is read once and kept once on the node.
std::unique_ptr<TVlmSqlCaseOperation> TSqlParser::ParseCaseBody() {
  auto node = std::make_unique<TVlmSqlCaseOperation>();
  // Searched form: FWhenConditions and FThenExpressions grow in pairs. The Is check ensures at
  // least one WHEN.
  if (Is(sqltWhen)) {
    while (Accept(sqltWhen)) {
      node->FWhenConditions.Add(ParseSearchCondition().release());
      Expect(sqltThen);
      node->FThenExpressions.Add(ParseExpressionChain().release());
    }
  } else {
    node->FCaseOperand = ParseExpressionChain();
    // The simple form needs at least one WHEN after its operand.
    if (!Is(sqltWhen))
      RaiseUnexpected(sqltWhen);
    while (Accept(sqltWhen)) {
      node->FWhenValues.Add(ParseExpressionChain().release());
      Expect(sqltThen);
      node->FThenExpressions.Add(ParseExpressionChain().release());
    }
  }
  // ELSE is appended to FThenExpressions, so that list has one entry more than the WHEN list when
  // ELSE is written. Example: "CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END" gives 2 conditions and
  // 3 then-expressions.
  if (Accept(sqltElse))
    node->FThenExpressions.Add(ParseExpressionChain().release());
  Expect(sqltEnd);
  return node;
}

// Builds a literal factor that keeps its text as given. Size is the UTF-16 length for string
// literals and 0 for the other literals built in this file.
std::unique_ptr<TVlmSimpleFactor> TSqlParser::MakeLiteral(const TVlmDataType *Type, std::string Text,
                                                          int32_t Size) {
  auto f = std::make_unique<TVlmSimpleFactor>();
  f->FType = sftLiteral;
  f->FDataType = Type;
  f->FColumnNameOrLiteral = std::move(Text);
  f->FLiteralSize = Size;
  return f;
}

void TSqlParser::CountOperand() {
  // The count rises only while FLimitOperands is set. Since TScanState holds the count, a reading
  // undone by RestoreState does not count twice.
  if (FLimitOperands && ++FOperandCount > kMaxOperands)
    RaiseError(vecNotSupported,
               TVlmArgs{"More than " + VlmIntToStr(kMaxOperands) + " operands in one statement"});
}

std::unique_ptr<TVlmSimpleFactor> TSqlParser::ParseSimpleFactor() {
  // Counted before the token is checked, so every factor read this way counts once, a
  // parenthesized one included, besides the operands inside it.
  CountOperand();
  switch (FLastTokenType) {
  case sqltLeftParenthesis: {
    NextToken();
    auto f = std::make_unique<TVlmSimpleFactor>();
    // "(SELECT" or "(TABLE" begins a scalar subquery; any other "(" begins a parenthesized
    // expression.
    if (Is(sqltSelect) || Is(sqltTable)) {
      // a scalar subquery
      f->FType = sftSubQuery;
      f->FSubQuery = std::make_shared<TVlmScalarSubQuery>();
      f->FSubQuery->Query = ParseQuery();
      Expect(sqltRightParenthesis);
      return f;
    }
    f->FType = sftExpression;
    f->FExpression = ParseExpressionChain();
    Expect(sqltRightParenthesis);
    return f;
  }
  case sqltTrue:
  case sqltFalse: {
    // TRUE and FALSE keep their token text as the literal text.
    auto f = MakeLiteral(TVlmDataType::GetDataType(ctBoolean, true, kLiteralLevel), FLastTokenString, 0);
    NextToken();
    return f;
  }
  case sqltNull: {
    NextToken();
    return MakeLiteral(TVlmDataType::GetNullType(kLiteralLevel), "NULL", 0);
  }
  case sqltNumber:
    return ParseNumberLiteral();
  case sqltString:
    return ParseStringLiteral();
  // The parameter keeps the name the scanner gave its token.
  case sqltParameter: {
    auto f = std::make_unique<TVlmSimpleFactor>();
    f->FType = sftParameter;
    f->FParameterName = FLastTokenString;
    NextToken();
    return f;
  }
  case sqltReference:
    return ParseColumnReference();
  case sqltIdentifier:
    break;
  default:
    RaiseUnexpected(sqltIdentifier);
  }
  // TIME, DATE and TIMESTAMP are plain words that must be followed by a string. A column of one of
  // those names can be reached only as a delimited name, because sqltReference goes straight to
  // ParseColumnReference.
  const std::string &word = FLastTokenString;
  if (VlmSameSqlName(word, "TIME"))
    return ParseTypedLiteral(ctTime);
  if (VlmSameSqlName(word, "DATE"))
    return ParseTypedLiteral(ctDate);
  if (VlmSameSqlName(word, "TIMESTAMP"))
    return ParseTypedLiteral(ctDateTime);
  // A function that takes arguments is a call only when "(" follows its
  // name; without it the word is a column name ("SELECT LEN FROM t"): a call
  // without its arguments would have nothing to compute.
  auto f = std::make_unique<TVlmSimpleFactor>();
  // The dialect's own function table is searched first, then the library functions. A word in
  // neither becomes a column name.
  if (int row = FindFunctionByName(FLastTokenString); row >= 0) {
    if (SqlFunctionTable()[static_cast<size_t>(row)].MaxArgs == 0 || NextIsLeftParenthesis()) {
      f->FType = sftFunction;
      f->FSqlFunction = ParseSqlFunction(row);
      return f;
    }
  } else if (const TVlmDataFunc *func = TVlmDataFunc::FindDataFunc(FLastTokenString)) {
    if (func->MinParams() == 0 || NextIsLeftParenthesis()) {
      f->FType = sftFunction;
      f->FSqlFunction = ParseLibraryFunction(func);
      return f;
    }
  }
  // Also reached for a function name with required arguments but no "(" after it.
  return ParseColumnReference();
}

// A number: a timestamp, date or time in the engine's own text forms, else a
// 64-bit integer, else a floating-point number.
std::unique_ptr<TVlmSimpleFactor> TSqlParser::ParseNumberLiteral() {
  std::string text = FLastTokenString;
  // Example with separator ",": "3,5" becomes "3.5" before it is classified, and the literal keeps
  // the converted text.
  if (FAllowLocalFormats && FDecimalSeparator != u'.') {
    std::string sep = IcuUtf16ToUtf8(std::u16string(1, FDecimalSeparator));
    for (size_t p; (p = text.find(sep)) != std::string::npos;)
      text.replace(p, sep.size(), ".");
  }
  // The order decides the kind: "_" means a timestamp, exactly two dots a date, ":" a time, three
  // or more dots an error, otherwise int64 and then double. For example, "1.2.3" is tried as a
  // date.
  const int dots = CountOf(text, '.');
  const TVlmDataType *type = nullptr;
  if (text.find('_') != std::string::npos) {
    TVlmTimeStamp stamp;
    // The converted values are used only to check the text; the literal carries the text.
    if (!VlmTryStrToTimeStamp(text, stamp))
      RaiseError(vecInvalidTimestamp, TVlmArgs{text});
    // Precision 4 for timestamps and times and 0 for dates, the same values ParseTypedLiteral
    // uses.
    type = TVlmDataType::GetDateTimeType(ctDateTime, true, 4, kLiteralLevel);
  } else if (dots == 2) {
    int32_t packed;
    if (!VlmTryStrToDate(text, packed))
      RaiseError(vecInvalidTimestamp, TVlmArgs{text});
    type = TVlmDataType::GetDateTimeType(ctDate, true, 0, kLiteralLevel);
  } else if (text.find(':') != std::string::npos) {
    int64_t ticks;
    if (!VlmTryStrToTime(text, ticks))
      RaiseError(vecInvalidTimestamp, TVlmArgs{text});
    type = TVlmDataType::GetDateTimeType(ctTime, true, 4, kLiteralLevel);
  } else if (dots > 1) {
    RaiseError(vecExpressionIncomplete, TVlmArgs{});
  } else {
    int64_t i;
    double d;
    // "12" becomes ctInt64. "1.5", or an integer too large for int64, falls through to ctFloat.
    // Text neither accepts raises vecInvalidNumber.
    if (ParseWhole(text, i))
      type = TVlmDataType::GetDataType(ctInt64, true, kLiteralLevel);
    else if (ParseWhole(text, d))
      type = TVlmDataType::GetDataType(ctFloat, true, kLiteralLevel);
    else
      RaiseError(vecInvalidNumber, TVlmArgs{text});
  }
  NextToken();
  return MakeLiteral(type, std::move(text), 0);
}

std::unique_ptr<TVlmSimpleFactor> TSqlParser::ParseStringLiteral() {
  // The token text is UTF-8; it is converted only to choose the type and measure the size in
  // UTF-16 units.
  std::u16string text16 = IcuUtf8ToUtf16(FLastTokenString);
  auto f = MakeLiteral(StringLiteralType(text16), FLastTokenString, static_cast<int32_t>(text16.size()));
  NextToken();
  return f;
}

// TIME, DATE or TIMESTAMP followed by a string.
std::unique_ptr<TVlmSimpleFactor> TSqlParser::ParseTypedLiteral(int16_t ColumnType) {
  // Consumes the type word. The string after it is stored unchecked, unlike the number forms of
  // ParseNumberLiteral.
  NextToken();
  if (!Is(sqltString))
    RaiseUnexpected(sqltString);
  int16_t precision = ColumnType == ctDate ? 0 : 4;
  auto f = MakeLiteral(TVlmDataType::GetDateTimeType(ColumnType, true, precision, kLiteralLevel),
                       FLastTokenString, 0);
  NextToken();
  return f;
}

// "t.c" goes through QualifiedColumnName and a single name is kept as is. Only one dot is read
// here, and the second part may be a string.
std::unique_ptr<TVlmSimpleFactor> TSqlParser::ParseColumnReference() {
  auto f = std::make_unique<TVlmSimpleFactor>();
  f->FType = sftColumn;
  std::string name = ParseIdentifierOrReference();
  if (Accept(sqltDot))
    name = QualifiedColumnName(std::move(name), ParseName());
  f->FColumnNameOrLiteral = std::move(name);
  return f;
}

// ------------------------------------------------------------ functions

bool TSqlParser::NextIsLeftParenthesis() {
  // One-token lookahead. Restoring also resets the parameter and operand counters the scan may
  // have moved.
  TScanState here = SaveState();
  NextToken();
  bool open = Is(sqltLeftParenthesis);
  RestoreState(here);
  return open;
}

// Row indexes SqlFunctionTable. The name is consumed first, so the special forms and
// ParseArguments start at the "(".
std::unique_ptr<TVlmFunction> TSqlParser::ParseSqlFunction(int Row) {
  const TSqlFunctionRow &row = SqlFunctionTable()[static_cast<size_t>(Row)];
  NextToken();
  switch (row.Id) {
  case sftExtract:
    return ParseExtract();
  case sftSubString:
    return ParseSubString();
  case sftTrim:
    return ParseTrim();
  case sftCast:
    return ParseCast();
  case sftCurrentRecordId:
    return ParseCurrentRecordId();
  default:
    break;
  }
  auto func = std::make_unique<TSqlStdFunction>(row.Id);
  // A function with no arguments takes no parentheses at all.
  if (row.MaxArgs == 0)
    return func;
  if (row.Id == sftCount) {
    // COUNT(*) counts with the constant argument 1.
    TScanState open = SaveState();
    NextToken();
    if (Accept(sqltAsterisk)) {
      Expect(sqltRightParenthesis);
      auto one = std::make_unique<TVlmExpression>();
      one->FCatalog = FCatalog;
      one->FTerm = std::make_unique<TVlmTerm>();
      // The constant 1 argument is built directly and is not counted as an operand.
      one->FTerm->FFactor = MakeLiteral(TVlmDataType::GetDataType(ctLongInt, true, kLiteralLevel), "1", 0);
      func->FArgumentList.Add(one.release());
      return func;
    }
    // Not "*": rewind to the "(" so that ParseArguments reads COUNT's arguments normally.
    RestoreState(open);
  }
  ParseArguments(*func, row.MinArgs, row.MaxArgs);
  return func;
}

void TSqlParser::ParseArguments(TVlmFunction &Func, int MinArgs, int MaxArgs) {
  Expect(sqltLeftParenthesis);
  // One argument is always read, so "f()" fails even when MinArgs is 0.
  Func.FArgumentList.Add(ParseExpressionChain().release());
  while (Is(sqltComma)) {
    // Checked before the comma is consumed. With MaxArgs 2, "f(a, b, c)" fails at the second
    // comma, expecting ")".
    if (Func.FArgumentList.Count() >= MaxArgs)
      RaiseUnexpected(sqltRightParenthesis);
    NextToken();
    Func.FArgumentList.Add(ParseExpressionChain().release());
  }
  if (!Is(sqltRightParenthesis))
    RaiseUnexpected(sqltRightParenthesis);
  // Too few arguments fails at the ")". With MinArgs 2, "f(a)" reports a missing ",".
  if (Func.FArgumentList.Count() < MinArgs)
    RaiseUnexpected(sqltComma);
  NextToken();
}

std::unique_ptr<TVlmFunction> TSqlParser::ParseExtract() {
  Expect(sqltLeftParenthesis);
  TFunctionId id = sftNone;
  for (const TExtractField &f : kExtractFields)
    if (VlmSameSqlName(FLastTokenString, f.Word))
      id = f.Id;
  // The field must be a word from kExtractFields and must not be a string literal, so
  // EXTRACT('YEAR' FROM d) is rejected.
  if (id == sftNone || (!Is(sqltIdentifier) && !Is(sqltReference)))
    RaiseError(vecUnknownIdentifier, TVlmArgs{FLastTokenString});
  NextToken();
  Expect(sqltFrom);
  auto func = std::make_unique<TSqlStdFunction>(id);
  // EXTRACT(field FROM value) stores only the value; the field is carried by the function id.
  func->FArgumentList.Add(ParseExpressionChain().release());
  Expect(sqltRightParenthesis);
  return func;
}

std::unique_ptr<TVlmFunction> TSqlParser::ParseSubString() {
  Expect(sqltLeftParenthesis);
  auto func = std::make_unique<TSqlStdFunction>(sftSubString);
  // SUBSTRING(s FROM start [FOR length]) stores 2 or 3 arguments in that order.
  func->FArgumentList.Add(ParseExpressionChain().release());
  Expect(sqltFrom);
  func->FArgumentList.Add(ParseExpressionChain().release());
  if (Accept(sqltFor))
    func->FArgumentList.Add(ParseExpressionChain().release());
  Expect(sqltRightParenthesis);
  return func;
}

// TRIM "(" [(BOTH | LEADING | TRAILING) [characters] FROM] source ")"; the
// arguments are stored as (source, characters).
std::unique_ptr<TVlmFunction> TSqlParser::ParseTrim() {
  Expect(sqltLeftParenthesis);
  TFunctionId id = sftTrimBoth;
  std::unique_ptr<TVlmExpression> chars;
  // Without BOTH, LEADING or TRAILING the function trims both ends. Characters are read only when
  // a string literal follows the keyword. "TRIM(LEADING FROM s)" is allowed, while a non-string
  // there stops at Expect(FROM).
  if (Is(sqltBoth) || Is(sqltLeading) || Is(sqltTrailing)) {
    id = Is(sqltBoth) ? sftTrimBoth : Is(sqltLeading) ? sftTrimLeading : sftTrimTrailing;
    NextToken();
    if (Is(sqltString))
      chars = ParseExpressionChain();
    Expect(sqltFrom);
  }
  auto func = std::make_unique<TSqlStdFunction>(id);
  func->FArgumentList.Add(ParseExpressionChain().release());
  Expect(sqltRightParenthesis);
  if (!chars) {
    chars = std::make_unique<TVlmExpression>();
    chars->FCatalog = FCatalog;
    chars->FTerm = std::make_unique<TVlmTerm>();
    // The default characters are one space, as a wide string of length 1.
    chars->FTerm->FFactor =
        MakeLiteral(TVlmDataType::GetStringType(ctWideString, true, 1, "", kLiteralLevel), " ", 1);
  }
  // The characters are added after the source, matching the (source, characters) order.
  func->FArgumentList.Add(chars.release());
  return func;
}

std::unique_ptr<TVlmFunction> TSqlParser::ParseCast() {
  Expect(sqltLeftParenthesis);
  auto func = std::make_unique<TSqlCastFunction>();
  func->FArgumentList.Add(ParseExpressionChain().release());
  Expect(sqltAs);
  // The target type is read by ParseDataType, so NOT NULL and the other column-type suffixes are
  // accepted inside CAST too.
  func->FTargetType = ParseDataType();
  Expect(sqltRightParenthesis);
  return func;
}

std::unique_ptr<TVlmFunction> TSqlParser::ParseCurrentRecordId() {
  Expect(sqltLeftParenthesis);
  TScanState argStart = SaveState();
  auto arg = ParseExpressionChain();
  if (!arg->IsColumnName()) {
    // Rewinds to the argument's start so that the reported row and column point at the argument
    // rather than past it.
    RestoreState(argStart);
    ESqlParser e =
        ESqlParser::CreateMsg(vecSyntaxError, "Argument to CurrentRecordId must be a table name literal",
                              kSqlParserUnitName, CurrentStatementLine(), LastTokenRow(), LastTokenColumn());
    // The error is built here rather than through RaiseError, so ErrorMessage is set by hand.
    FErrorMessage = e.Message();
    throw e;
  }
  auto func = std::make_unique<TSqlCurrentRecordIdFunction>();
  func->FArgumentList.Add(arg.release());
  Expect(sqltRightParenthesis);
  return func;
}

// A library function whose least argument count is 0 takes no parentheses;
// otherwise "(" the least number of arguments, more while "," follows and the
// greatest count allows, ")".
std::unique_ptr<TVlmFunction> TSqlParser::ParseLibraryFunction(const TVlmDataFunc *Func) {
  // Consumes the function name.
  NextToken();
  auto func = std::make_unique<TVelscriptFunction>(Func);
  if (Func->MinParams() == 0)
    return func;
  Expect(sqltLeftParenthesis);
  // Exactly MinParams arguments must come first, separated by commas.
  for (int i = 0; i < Func->MinParams(); ++i) {
    if (i > 0)
      Expect(sqltComma);
    func->FArgumentList.Add(ParseExpressionChain().release());
  }
  // Optional arguments follow while a comma comes and MaxParams allows. A comma past MaxParams is
  // left in place, and Expect(")") then fails on it.
  while (Is(sqltComma) && func->FArgumentList.Count() < Func->MaxParams()) {
    NextToken();
    func->FArgumentList.Add(ParseExpressionChain().release());
  }
  Expect(sqltRightParenthesis);
  return func;
}

// ------------------------------------------------------------ data types

std::unique_ptr<TVlmSqlColumnDefinition> TSqlParser::ParseDataType() {
  // The type name must be an identifier that FindSqlType knows; otherwise the error expects a data
  // type.
  if (!Is(sqltIdentifier))
    RaiseUnexpected(sqltIdentifier);
  TVlmSqlType type = FindSqlType(FLastTokenString);
  if (type == sqlNone)
    RaiseUnexpected(sqltDataType);
  NextToken();
  auto def = std::make_unique<TVlmSqlColumnDefinition>();
  def->FSqlType = type;
  switch (type) {
  case sqlDouble:
    // DOUBLE [PRECISION] [(n)] defaults to precision 4, and n that does not convert also gives 4.
    def->FPrecision = 4;
    Accept(sqltPrecision);
    if (Accept(sqltLeftParenthesis)) {
      def->FPrecision = ParseIntegerNumber(4);
      Expect(sqltRightParenthesis);
    }
    break;
  case sqlChar:
  case sqlVarChar:
  case sqlWChar:
  case sqlVarWChar:
    // The character types need "(size)"; a COLLATE name after the size is kept in FStringParam.
    Expect(sqltLeftParenthesis);
    def->FSize = ParseIntegerNumber(0);
    Expect(sqltRightParenthesis);
    if (Accept(sqltCollate))
      def->FStringParam = ParseIdentifierOrReference();
    break;
  case sqlTime:
    // TIME takes an optional "(precision)"; without it FPrecision keeps its default.
    if (Accept(sqltLeftParenthesis)) {
      def->FPrecision = ParseIntegerNumber(0);
      Expect(sqltRightParenthesis);
    }
    break;
  case sqlAutoInc:
    def->FPrecision = 1;
    // AUTOINC takes an optional "([text] [,] [number])" with precision 1 by default. The comma
    // after the text is optional.
    if (Accept(sqltLeftParenthesis)) {
      if (Is(sqltString)) {
        def->FStringParam = FLastTokenString;
        NextToken();
        Accept(sqltComma);
      }
      if (Is(sqltNumber))
        def->FPrecision = ParseIntegerNumber(1);
      Expect(sqltRightParenthesis);
    }
    // NOT NULL is accepted here and has no effect. FMayBeNull then records whether UNIQUE follows,
    // and the return skips the nullability step below.
    if (Accept(sqltNot))
      Expect(sqltNull);
    def->FMayBeNull = Accept(sqltUnique);
    return def;
  case sqlLink:
  case sqlRelation:
    Expect(sqltLeftParenthesis);
    // LINK and RELATION take one name in parentheses, kept in FStringParam.
    def->FStringParam = ParseIdentifierOrReference();
    Expect(sqltRightParenthesis);
    break;
  case sqlEnum:
    Expect(sqltLeftParenthesis);
    def->FStringParam = ParseIdentifierOrReference();
    // Commas between enum names are optional, and the names are joined with ",". Example:
    // "ENUM(red, green blue)" gives "red,green,blue". NextToken consumes the closing ")".
    while (!Is(sqltRightParenthesis)) {
      Accept(sqltComma);
      def->FStringParam += "," + ParseIdentifierOrReference();
    }
    NextToken();
    break;
  default:
    break;
  }
  // Every type but AUTOINC allows NULL unless NOT NULL follows.
  def->FMayBeNull = true;
  if (Accept(sqltNot)) {
    Expect(sqltNull);
    def->FMayBeNull = false;
  }
  return def;
}
