// Preparing and computing SQL expressions and conditions against a table.
#include <chrono>

#include "tests/sql/ExpressionFixture.h"

using namespace sqltest;

namespace {

// One case: the text to prepare and the exact string that Value or Truth must return for it.
struct TCase {
  const char *Text;
  const char *Expected;
};

class SqlExpressionTest : public TExpressionFixture {
protected:
  // The fixture's own SetUp runs first; the row added here is row 1, which every later test reads.
  // ELHUNYT is set to an empty string, so it is not NULL.
  void SetUp() override {
    TExpressionFixture::SetUp();
    // Row 1: numbers and dates; Y, SZULETETT, ELETRAJZ are NULL.
    AddRow({{"NEV", u"K\u00e9mia"},
            {"X", u"2"},
            {"S", u"3"},
            {"F", u"2.5"},
            {"D", u"29.02.2024"},
            {"TS", u"29.02.2024_13:45:10.250"},
            {"ELHUNYT", u""}});
  }

  // An exception thrown by one case becomes a non-fatal failure naming its text, so the remaining
  // cases still run.
  void ExpectValues(std::initializer_list<TCase> Cases) {
    for (const TCase &c : Cases) {
      try {
        EXPECT_EQ(Value(c.Text), c.Expected) << c.Text;
      } catch (const std::exception &e) {
        ADD_FAILURE() << c.Text << ": " << e.what();
      }
    }
  }
  // Unlike ExpectValues, no exception is caught here, so a throwing condition ends the whole test.
  void ExpectTruths(std::initializer_list<TCase> Cases) {
    for (const TCase &c : Cases)
      EXPECT_EQ(Truth(c.Text), c.Expected) << c.Text;
  }
};

// Each case pins left association: 10 - 2 - 3 is (10 - 2) - 3 = 5 rather than 11, 8 / 4 * 2 is 4
// rather than 1, and 1 - 2 - 3 + 4 - 5 folds left to -5.
TEST_F(SqlExpressionTest, ArithmeticAssociatesToTheLeftAndPropagatesNull) {
  ExpectValues({
      {"2 * 3 + 1", "7:20"},
      {"8 / 4 * 2", "4:3"},
      {"10 - 2 - 3", "5:20"},
      {"10 - 2 + 3", "11:20"},
      {"1 - 2 - 3 + 4 - 5", "-5:20"},
      {"12 DIV 5 * 2", "4:20"},
      {"17 MOD 5", "2:20"},
      {"X + 1", "3:20"},
      {"-X * S", "-6:20"},
      {"-(X - 5)", "3:20"},
      {"X * F", "5:3"},
      {"Y + 1", "NULL:20"},
      {"X + NULL", "NULL:16"},
      {"NEV + '!'", "K\u00e9mia!:1"},
  });
}

// Every case runs against row 1, where X is 2 and Y is NULL.
TEST_F(SqlExpressionTest, ComparisonsFollowThreeValuedLogic) {
  ExpectTruths({
      {"X = 2", "TRUE"},
      {"X <> 2", "FALSE"},
      {"X != 3", "TRUE"},
      {"X < 3 AND X <= 2 AND X > 1 AND X >= 2", "TRUE"},
      {"Y = 1", "UNKNOWN"},
      {"NOT (Y = 1)", "UNKNOWN"},
      {"Y <> 1", "UNKNOWN"},
      {"Y IS NULL", "TRUE"},
      {"Y IS NOT NULL", "FALSE"},
      {"NOT Y IS NULL", "FALSE"},
      // AND: FALSE beats UNKNOWN beats TRUE; OR: TRUE beats UNKNOWN beats FALSE.
      {"Y = 1 AND X = 2", "UNKNOWN"},
      {"Y = 1 AND X = 3", "FALSE"},
      {"X = 3 AND Y = 1", "FALSE"},
      {"Y = 1 OR X = 2", "TRUE"},
      {"Y = 1 OR X = 3", "UNKNOWN"},
      {"X = 3 OR X = 4", "FALSE"},
      {"NOT (Y = 1 OR X = 3)", "UNKNOWN"},
      // IN: the first TRUE wins, else UNKNOWN when a comparison was.
      {"X IN (1, NULL)", "UNKNOWN"},
      {"X IN (NULL, 1)", "UNKNOWN"},
      {"X IN (NULL, 2)", "TRUE"},
      {"X IN (2, NULL)", "TRUE"},
      {"X IN (3, 4)", "FALSE"},
      {"X NOT IN (3, 4)", "TRUE"},
      {"Y IN (1, 2)", "UNKNOWN"},
      // BETWEEN lower AND upper.
      {"X BETWEEN 1 AND 3", "TRUE"},
      {"X BETWEEN 2 AND 2", "TRUE"},
      {"X BETWEEN 3 AND 1", "FALSE"},
      {"X NOT BETWEEN 3 AND 4", "TRUE"},
      {"Y BETWEEN 1 AND 3", "UNKNOWN"},
      // One bound NULL: the other bound alone can make it FALSE.
      {"5 NOT BETWEEN 10 AND NULL", "TRUE"},
      {"5 BETWEEN NULL AND 4", "FALSE"},
      {"5 BETWEEN 1 AND NULL", "UNKNOWN"},
      {"5 NOT BETWEEN NULL AND 6", "UNKNOWN"},
      // HAS: exact characters, no collation.
      {"'abc' HAS 'b'", "TRUE"},
      {"'abc' HAS 'B'", "FALSE"},
      {"'abc' HAS ''", "FALSE"},
      {"NEV HAS 'mi'", "TRUE"},
      {"SZULETETT HAS 'a'", "FALSE"},
      // Strings compare under the column's collation (case-insensitive).
      {"NEV = 'K\u00c9MIA'", "TRUE"},
      {"NEV = 'Kemia'", "FALSE"},
      {"NEV < 'L'", "TRUE"},
      {"D = DATE '29.02.2024'", "TRUE"},
      {"D < '01.03.2024'", "TRUE"},
      {"TS > D", "TRUE"},
      {"F > X", "TRUE"},
      {"ELHUNYT = ''", "TRUE"},
      {"ELHUNYT IS NULL", "FALSE"},
  });
}

// The rows are: row 1 with X 2 and Y NULL, row 2 with 5 and 5, row 3 with 5 and NULL, and row 4
// with both NULL. Only rows 2 and 4 satisfy the null-safe equality.
TEST_F(SqlExpressionTest, NullSafeEqualityMatchesItsExpandedForm) {
  AddRow({{"X", u"5"}, {"Y", u"5"}});
  AddRow({{"X", u"5"}});
  AddRow({});
  const char *expanded = "X = Y OR (X IS NULL AND Y IS NULL)";
  auto c = Condition(expanded);
  // The parser folds the whole OR into one comparison with the null-safe operator, so no search
  // condition is left over.
  EXPECT_EQ(c->FSearchCondition, nullptr);
  EXPECT_EQ(c->FBooleanTerm->FBooleanFactor->FComparisonOperator, tcoEqualNull);
  EXPECT_EQ(Selected(*c), "2,4");
  EXPECT_EQ(Selected("Y = X OR (X IS NULL AND Y IS NULL)"), "2,4");
  // Under NOT a row with one NULL side stays unselected, as with the
  // expanded form.
  AddRow({{"X", u"0"}});
  AddRow({{"X", u"1"}, {"Y", u"2"}});
  // Row 5 has X 0 with Y NULL, and row 6 has 1 and 2. For the rows with one NULL side, X = Y is
  // UNKNOWN, the IS NULL pair is FALSE, so the OR and its NOT stay UNKNOWN and the row is not
  // selected. Only row 6 has a FALSE equality that NOT turns TRUE, so the folded operator must
  // yield UNKNOWN there.
  EXPECT_EQ(Selected("NOT (X = Y OR (X IS NULL AND Y IS NULL))"), "6");
  // On row 4 X > -1 is UNKNOWN, so the AND and its NOT are UNKNOWN; on rows 1, 3 and 5 the
  // bracketed OR is UNKNOWN. Only row 6 gives FALSE before the NOT.
  EXPECT_EQ(Selected("NOT (X > -1 AND (X = Y OR (X IS NULL AND Y IS NULL)))"), "6");
  // NOT X != Y stands for X = Y, and the IS NULL tests are swapped, so the fold must recognise the
  // form written either way.
  EXPECT_EQ(Selected("NOT (NOT X != Y OR (Y IS NULL AND X IS NULL))"), "6");
}

TEST_F(SqlExpressionTest, LikeFollowsTheCollationAndItsWildcards) {
  struct TLikeCase {
    const char16_t *Value; // null: NULL
    const char *Condition;
    bool Expected;
  };
  const TLikeCase cases[] = {
      {u"xabcx", "NEV LIKE '%ABC%'", true},
      {u"a", "NEV LIKE '%\u00e1%'", false},
      {u"k\u00e9mia", "NEV LIKE '%K\u00c9MIA%'", true},
      {u"k\u00e9mia", "NEV LIKE '%kemia%'", false},
      {u"", "NEV LIKE '%'", true},
      {u"x", "NEV LIKE '%'", true},
      {u"", "NEV LIKE '%%'", false},
      {u"x", "NEV LIKE '%%'", true},
      {u"", "NEV LIKE ''", true},
      {u"x", "NEV LIKE ''", false},
      {u"a", "NEV LIKE 'a%%'", false},
      {u"abc", "NEV LIKE 'a_c'", true},
      {u"ac", "NEV LIKE 'a_c'", false},
      {u"abbc", "NEV LIKE 'a_c'", false},
      {u"5%", "NEV LIKE '5!%' ESCAPE '!'", true},
      {u"55", "NEV LIKE '5!%' ESCAPE '!'", false},
      {nullptr, "NEV LIKE '%'", false},
      {nullptr, "NEV NOT LIKE '%'", true},
      {u"abc", "NEV NOT LIKE 'b%'", true},
      {u"abc", "NEV LIKE NULL", false},
      // Hungarian letters are in the column's code page; others stay wide.
      {u"Győző", "NEV LIKE '%GYŐZŐ'", true},
      {u"a?c", "NEV LIKE 'a中c'", false},
      {u"a?c", "NEV = 'a中c'", false},
  };
  for (const TLikeCase &c : cases) {
    // Each case replaces the table with one row holding only NEV, or an empty row for a NULL
    // value, so Truth always reads row 1.
    Rel.Rows.clear();
    if (c.Value)
      AddRow({{"NEV", std::u16string(c.Value)}});
    else
      AddRow({});
    EXPECT_EQ(Truth(c.Condition), c.Expected ? "TRUE" : "FALSE")
        << c.Condition << " on " << (c.Value ? IcuUtf16ToUtf8(c.Value) : "NULL");
  }
}

// A pattern longer than the column it is matched with keeps its whole text:
// cut to the column's length it would match names it should not.
// Plain (8-bit) and wide texts mix: a literal the column's code page holds
// stays 8-bit, and mixed operands are widened.
TEST_F(SqlExpressionTest, PlainAndWideTextsMix) {
  // When the branches mix plain and wide text, the CASE gets one type for all its rows: the row
  // that picks NEV comes back with the same type as the rows that pick the wide literal.
  ExpectValues({
      {"NEV + ' (Erd\u0151s)'", "K\u00e9mia (Erd\u0151s):1"},
      {"NEV + ' \u4e2d'", "K\u00e9mia \u4e2d:18"},
      {"'\u4e2d' + NEV", "\u4e2dK\u00e9mia:18"},
      {"CASE WHEN X = 2 THEN 'Erd\u0151s' ELSE 'x' END", "Erd\u0151s:18"},
      {"CASE WHEN X = 2 THEN NEV ELSE '\u4e2d' END", "K\u00e9mia:18"},
      {"CASE WHEN X = 3 THEN NEV ELSE '\u4e2d' END", "\u4e2d:18"},
      {"CASE X WHEN 2 THEN '\u4e2d' ELSE NEV END", "\u4e2d:18"},
      {"UPPER(NEV + '\u0151')", "K\u00c9MIA\u0150:1"},
  });
  ExpectTruths({{"NEV + '\u0151' = 'K\u00e9mia\u0151'", "TRUE"}, {"NEV + '\u4e2d' LIKE '%\u4e2d'", "TRUE"}});
}

TEST_F(SqlExpressionTest, LiteralLongerThanItsColumnIsNotCut) {
  std::u16string name(50, u'a');
  Rel.Rows.clear();
  AddRow({{"NEV", name}});
  std::string longer(55, 'a');
  // The value is 50 'a's and the literal 55; cut to the column's 50 characters the literal would
  // equal the value and give TRUE.
  EXPECT_EQ(Truth("NEV = '" + longer + "'"), "FALSE");
  EXPECT_EQ(Truth("NEV LIKE '" + longer + "%'"), "FALSE");
  // A 50-character pattern followed by a percent sign still matches, so only the overlong literal
  // makes the answer FALSE.
  EXPECT_EQ(Truth("NEV LIKE '" + std::string(50, 'a') + "%'"), "TRUE");
}

// A literal next to a column takes the column's type only when it fits:
// "X = 1.5" must not compare X with a rounded 1 or 2, nor "S < 100000" fail.
TEST_F(SqlExpressionTest, NumberLiteralThatTheColumnCannotHoldKeepsItsType) {
  // X is 2 and S is 3: 2.0 still equals 2, 2.5 equals neither a rounded 2 nor 3, and 100000 is
  // compared without being narrowed to S's type.
  ExpectTruths({{"X = 2.0", "TRUE"}, {"X = 2.5", "FALSE"}, {"X < 2.5", "TRUE"}, {"S < 100000", "TRUE"}});
}

// A WHEN whose condition is UNKNOWN, as Y = 1 is here, counts as not true and falls through to
// ELSE; with no ELSE the result is NULL.
TEST_F(SqlExpressionTest, CaseChoosesTheFirstTrueWhen) {
  ExpectValues({
      {"CASE WHEN X = 1 THEN 'one' WHEN X = 2 THEN 'two' ELSE 'many' END", "two:1"},
      {"CASE WHEN Y = 1 THEN 'one' ELSE 'other' END", "other:1"},
      {"CASE WHEN X = 5 THEN 1 END", "NULL:20"},
      {"CASE X WHEN 1 THEN 10 WHEN 2 THEN 20 END", "20:20"},
      {"CASE WHEN X = 2 THEN 1 ELSE 2.5 END", "1:3"},
      // simple form: the literal takes the operand's collation; a NULL
      // operand equals no value
      {"CASE NEV WHEN 'k\u00c9MIA' THEN 'same' ELSE 'other' END", "same:1"},
      {"CASE 'k\u00c9MIA' WHEN NEV THEN 'same' ELSE 'other' END", "same:1"},
      {"CASE Y WHEN Y THEN 'equal' ELSE 'null' END", "null:1"},
      {"CASE CASE X WHEN 2 THEN 1 ELSE 0 END WHEN 1 THEN 'two' ELSE 'not two' END", "two:1"},
  });
}

// Each operand of nested simple CASEs is computed once per row: 40 levels
// with two WHENs each take microseconds, not 2^40 computations.
TEST_F(SqlExpressionTest, NestedSimpleCaseComputesEachOperandOnce) {
  // Each level swaps 1 and 2. Forty levels are an even number of swaps, so X = 2 comes back as 2.
  std::string operand = "X";
  for (int i = 0; i < 40; ++i)
    operand = "CASE " + operand + " WHEN 1 THEN 2 WHEN 2 THEN 1 END";
  auto t0 = std::chrono::steady_clock::now();
  ExpectValues({{operand.c_str(), "2:20"}});
  // The two-second bound only separates one computation per operand from the exponential count
  // that recomputing each operand per WHEN would take.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

// NEV is Kémia, F is 2.5, and D and TS are Thursday 29.02.2024. The SUBSTRING cases at the
// extremes of 64-bit integers check that start plus length is worked out without wrapping: a
// minimum start with a maximum length ends at -1 and gives an empty string.
TEST_F(SqlExpressionTest, ScalarFunctions) {
  ExpectValues({
      {"UPPER(NEV)", "K\u00c9MIA:1"},
      {"LOWER('\u00c1B')", "\u00e1b:1"},
      {"UPPER(NULL)", "NULL:18"},
      {"SUBSTRING(NEV FROM 2 FOR 3)", "\u00e9mi:1"},
      {"SUBSTRING(NEV FROM 3)", "mia:1"},
      {"SUBSTRING(NEV FROM 2 FOR Y)", "NULL:1"},
      {"SUBSTRING(NEV FROM 0 FOR 3)", "K\u00e9:1"},
      {"SUBSTRING(NEV FROM -9223372036854775807 - 1 FOR 0)", ":1"},
      {"SUBSTRING(NEV FROM -9223372036854775807 - 1 FOR 9223372036854775807)", ":1"},
      {"SUBSTRING(NEV FROM 2 FOR 9223372036854775807)", "\u00e9mia:1"},
      {"TRIM(BOTH 'x' FROM 'xxabxx')", "ab:1"},
      {"TRIM(LEADING FROM '  ab  ')", "ab  :1"},
      {"TRIM(TRAILING 'b' FROM 'abb')", "a:1"},
      {"LTRIM('  a')", "a:1"},
      {"LEN(NEV)", "5:16"},
      {"CHAR_LENGTH(ELHUNYT)", "0:16"},
      {"CHR(65)", "A:18"},
      {"EXCHANGE('a-b-c', '-', '+')", "a+b+c:1"},
      {"NTIMES('ab', 3)", "ababab:1"},
      {"FILLSTR('ab', 4, '.')", "ab..:1"},
      {"STR(X)", "2:1"},
      {"STR(F, 6, 2)", "  2.50:1"},
      {"STR(1e50)", "1E+50:1"},
      {"STR(-1e38, 0, 2)", "-1.00E+38:1"},
      {"STR(1e20, 0, 1)", "100000000000000000000.0:1"},
      {"DIGITSTR(12.7)", "12:1"},
      {"ABS(-2)", "2:3"},
      {"ROUND(2.345, 2)", "2.35:3"},
      {"CEILING(F)", "3:3"},
      {"FLOOR(-F)", "-3:3"},
      {"FRAC(F)", "0.5:3"},
      {"INT(-2.5)", "-2:3"},
      {"SQRT(16)", "4:3"},
      {"EXTRACT(YEAR FROM TS)", "2024:16"},
      {"EXTRACT(MONTH FROM D)", "2:16"},
      {"EXTRACT(DAY FROM TS)", "29:16"},
      {"EXTRACT(HOUR FROM TS)", "13:16"},
      {"EXTRACT(MINUTE FROM TS)", "45:16"},
      {"EXTRACT(SECOND FROM TS)", "10:16"},
      {"EXTRACT(MILLISECOND FROM TS)", "250:16"},
      {"EXTRACT(WEEKDAY FROM D)", "4:16"},
      {"EXTRACT(WEEKDAYNAME FROM D)", "Thursday:18"},
      {"EXTRACT(WEEK FROM D)", "9:16"},
      {"CAST(X AS VARCHAR(10))", "2:1"},
      {"CAST('12' AS INTEGER) + 1", "13:20"},
      {"Year(D)", "2024:2"},
      {"DayOfWeek(D)", "Thursday:18"},
      {"LeftStr(NEV, 2)", "K\u00e9:1"},
      {"RightStr(NEV, 2)", "ia:1"},
      {"Pos('mi', NEV)", "3:16"},
      {"HexStr(255, 4)", "00FF:18"},
      {"MakeDate(2024, 3, 1)", "01.03.2024:6"},
      {"DateStr(D)", "29.02.2024:1"},
      {"Sin(0)", "0:3"},
  });
}

// A value the target type cannot take fails with the engine error that
// names it, never with a bare conversion exception.
TEST_F(SqlExpressionTest, FailedConversionsAreEngineErrors) {
  // Each expected text is the engine error number, a colon and its message, as produced by
  // ErrorOf.
  const TCase cases[] = {
      {"CAST('abc' AS INTEGER)", "46: \"abc\" is not a valid number"},
      {"CAST('1.5x' AS DOUBLE)", "46: \"1.5x\" is not a valid number"},
      {"CAST('31.02.2024' AS DATE)", "137: \"31.02.2024\" is not a valid date"},
      {"CAST('25:99' AS TIME)", "140: \"25:99\" is not a valid time"},
      {"CAST('x' AS TIMESTAMP)", "158: \"x\" is not a valid timestamp"},
      {"CAST(NEV AS BIGINT)", "46: \"K\u00e9mia\" is not a valid number"},
      {"CAST('zz' AS GUID)", "44: Type mismatch: 'zz' -> Guid"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(ErrorOf([&] { Value(c.Text); }), c.Expected) << c.Text;
}

TEST_F(SqlExpressionTest, FunctionsWithoutAValueFail) {
  EXPECT_EQ(ErrorOf([&] { Value("SQRT(-1)"); }), "161: The expression does not evaluate to a value");
  // 2023 is not a leap year, so 29 February is out of range, and the message quotes the whole
  // call.
  EXPECT_EQ(ErrorOf([&] { Value("MakeDate(2023, 2, 29)"); }),
            "43: The value is outside the allowed range: \"MakeDate(2023, 2, 29)\"");
  EXPECT_EQ(ErrorOf([&] { Value("X / 0"); }), "178: Division by zero");
}

// Rows are row 1 (X 2, Y NULL, S 3, F 2.5), row 2 (X 4, Y 10) and row 3 (X 6). So SUM(X) = 12,
// AVG(X) = 4, and only Y = 10 is counted by COUNT(Y), while COUNT(*) counts all three rows.
TEST_F(SqlExpressionTest, AggregatesSkipNullsExceptCountStar) {
  AddRow({{"X", u"4"}, {"Y", u"10"}});
  AddRow({{"X", u"6"}});
  struct TAggCase {
    const char *Text;
    const char *Expected;
  } cases[] = {
      {"COUNT(*)", "3"},    {"COUNT(Y)", "1"},
      {"SUM(X)", "12"},     {"AVG(X)", "4"},
      {"MAX(X)", "6"},      {"MIN(X)", "2"},
      {"SUM(S)", "3"},      {"SUM(F)", "2.5"},
      {"AVG(Y)", "10"},     {"MAX(NEV)", "K\u00e9mia"},
      {"SUM(Y) + 1", "11"}, {"COUNT(X) * 2", "6"},
  };
  for (const TAggCase &c : cases) {
    auto e = Expression(c.Text);
    // Totals are cleared, fed once per row after Goto positions the table, and only then computed;
    // calling Compute first would read the totals from an earlier run.
    e->ResetAggregations();
    for (int32_t r = 1; r <= Rel.RecordCount(); ++r) {
      Goto(r);
      e->CalcAggregations();
    }
    const TVlmDataValue &v = e->Compute();
    // String results are read as UTF-16 and converted to UTF-8 so the accented MAX(NEV) compares
    // as text; other types use their own string conversion.
    std::string text = e->FDataType->IsStringType()
                           ? IcuUtf16ToUtf8(static_cast<const TVlmStringType *>(e->FDataType)->GetText16(v))
                           : e->FDataType->ConvertToString(v);
    EXPECT_EQ(text, c.Expected) << c.Text;
    EXPECT_TRUE(e->IsAggregated()) << c.Text;
  }
  // Summing only NULLs gives NULL rather than 0, and AVG over no rows at all also gives NULL.
  auto onlyNulls = Expression("SUM(Y)");
  onlyNulls->ResetAggregations();
  Goto(1);
  onlyNulls->CalcAggregations();
  EXPECT_TRUE(onlyNulls->FDataType->IsNull(onlyNulls->Compute()));
  auto avg = Expression("AVG(Y)");
  avg->ResetAggregations();
  EXPECT_TRUE(avg->FDataType->IsNull(avg->Compute()));
}

TEST_F(SqlExpressionTest, PreparationErrorsNameTheirOperand) {
  const TCase cases[] = {
      {"ZZ = 1", "50: Unknown identifier \"ZZ\""},
      {"Q.NEV = 'a'", "50: Unknown identifier \"Q.NEV\""},
      {":a = :b", "144: Type of column, parameter or variable \":a\" is not known"},
      {"X + :a = 1", "144: Type of column, parameter or variable \":a\" is not known"},
      {"X LIKE 'a%'", "44: Type mismatch: Integer -> String"},
      {"NEV = D", "44: Type mismatch: Date -> VARCHAR(50) COLLATE Hungarian_ci_as"},
      {"SUM(NEV) > 1", "44: Type mismatch: VARCHAR(50) COLLATE Hungarian_ci_as -> DOUBLE"},
      {"CURRENTRECORDID(Other) = 1", "88: Table \"Other\" not found"},
      {"X = 'abc'", "44: Type mismatch: VARCHAR(3) -> Integer"},
      // Subqueries and full-text search need the statement and index layers.
      {"X IN (SELECT X FROM T)",
       "187: This feature is not supported: sub-query predicates outside statements"},
      {"EXISTS (SELECT X FROM T)",
       "187: This feature is not supported: sub-query predicates outside statements"},
      {"X = (SELECT MAX(X) FROM T) + 1",
       "187: This feature is not supported: sub-queries outside statements"},
      {"CONTAINS('k' IN NEV)", "187: This feature is not supported: CONTAINS"},
  };
  // Preparation throws, so each case wraps Condition in ErrorOf to read the error it raises.
  for (const TCase &c : cases)
    EXPECT_EQ(ErrorOf([&] { Condition(c.Text); }), c.Expected) << c.Text;
  // Without a variable list a parameter is not created with an unknown type; its name is reported
  // as an unknown identifier instead.
  Context.FVariables = nullptr;
  EXPECT_EQ(ErrorOf([&] { Condition("X = :p"); }), "50: Unknown identifier \":p\"");
}

// A function name without its "(" is a column name, so a table without
// such a column reports it as unknown instead of computing a call that has
// no arguments.
TEST_F(SqlExpressionTest, FunctionNameWithoutParenthesisIsAColumnName) {
  // Each name is a known function, yet without parentheses it must resolve as a column, which this
  // table lacks.
  for (const char *name : {"ABS", "ROUND", "SQRT", "DIGITSTR", "MAX", "MIN", "SUM", "COUNT", "UPPER", "STR",
                           "LEN", "CHR", "Year", "LeftStr"}) {
    std::string text = std::string(name) + " IS NULL";
    EXPECT_EQ(ErrorOf([&] { Condition(text); }), "50: Unknown identifier \"" + std::string(name) + "\"")
        << text;
  }
  // TODAY and NewGuid do resolve without parentheses, so the rule applies to names that take
  // arguments, not to every built-in.
  EXPECT_EQ(Truth("TODAY > DATE '01.01.2000' AND NewGuid IS NOT NULL"), "TRUE");
}

TEST_F(SqlExpressionTest, ComputationErrors) {
  // 2147483647 squared is 4611686014132420609, which still fits in 64 bits; multiplied by 4 it
  // exceeds 9223372036854775807, so the error comes from the last multiplication.
  EXPECT_EQ(ErrorOf([&] { Value("2147483647 * 2147483647 * 4"); }),
            "43: The value is outside the allowed range: \"2147483647 * 2147483647 * 4\"");
  // Preparation creates :p, but it is given no value, so the failure appears only when the
  // condition is computed.
  EXPECT_EQ(ErrorOf([&] { Truth("X = :p"); }), "161: The expression does not evaluate to a value");
}

TEST_F(SqlExpressionTest, ParametersTakeTheTypeOfTheOtherSide) {
  // Each parameter takes its type from the other operand: pattern from NEV through LIKE, and n
  // from X.
  auto c = Condition("NEV LIKE :pattern AND X > :n");
  TVlmVariable *pattern = Variables.Find("pattern");
  ASSERT_NE(pattern, nullptr);
  ASSERT_NE(pattern->FDataType, nullptr);
  EXPECT_EQ(pattern->FDataType->ColumnType(), ctString);
  TVlmValueHolder v;
  // Under the column's case-insensitive collation, %ÉM% matches Kémia, and 2 > 1, so both sides of
  // the AND are TRUE.
  pattern->FDataType->SetWideString(*v, u"%\u00c9M%");
  pattern->SetValue(*v, pattern->FDataType);
  TVlmVariable *n = Variables.Find("n");
  ASSERT_NE(n, nullptr);
  TVlmValueHolder one;
  n->FDataType->SetInteger(*one, 1);
  n->SetValue(*one, n->FDataType);
  Goto(1);
  EXPECT_EQ(c->Evaluate(), tvTrue);
}

TEST_F(SqlExpressionTest, OuterReferencesReadTheirVariable) {
  // The outer value lives in a variable that the callback hands back by way of its data pointer.
  // Every other name returns false and is left to the context.
  TVlmVariable outer("O.K");
  TVlmValueHolder v;
  const TVlmDataType *type = TVlmDataType::GetDataType(ctLongInt, true, 6);
  type->SetInteger(*v, 2);
  outer.SetValue(*v, type);
  auto callback = [](void *Data, const std::string &Name, TVlmVariable *&Var) {
    if (Name != "O.K")
      return false;
    Var = static_cast<TVlmVariable *>(Data);
    return true;
  };
  TSqlParser parser;
  parser.SetStatementText(std::string_view("X = O.K"));
  auto c = parser.ParseCondition(nullptr);
  c->Prepare(Context, 0, callback, &outer);
  Goto(1);
  EXPECT_EQ(c->Evaluate(), tvTrue);
  // The right side of the comparison is marked as an outer reference, not as a column of the
  // context.
  EXPECT_TRUE(c->FBooleanTerm->FBooleanFactor->FExpressionRight->IsOuterReference());
}

// OR reports the relations of its first TRUE term; AND those of its first
// FALSE factor; otherwise every relation read.
TEST_F(SqlExpressionTest, RelationSetsNameTheDecidingRelations) {
  // The second relation gets index 7, while the fixture's table has index 3; unqualified K
  // resolves to it, since only it has a K column.
  TMemoryRelation other{Services, "Other.vlmt"};
  other.Defs.Add("K", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  ASSERT_EQ(other.Open(false), 0);
  other.SetRltnIdx(7);
  std::memset(other.RecBuffer(), 0, static_cast<size_t>(other.RecordSize()));
  other.SetInt32(other.RecBuffer(), 1, 2);
  Context.AddTable(other, "O");
  auto relations = [&](const std::string &Text) {
    auto c = Condition(Text);
    Goto(1);
    TVlmRltnIdxSet set;
    TVlmTruthValue v = c->Evaluate(&set);
    std::string text = TruthName(v);
    for (size_t i = 0; i < set.size(); ++i)
      if (set.test(i))
        text += " " + std::to_string(i);
    return text;
  };
  // K is 2, so the OR is decided by its first term and reports only relation 7. When K = 3 fails,
  // the TRUE X = 2 reports relation 3 alone.
  EXPECT_EQ(relations("K = 2 OR X = 2"), "TRUE 7");
  EXPECT_EQ(relations("K = 3 OR X = 2"), "TRUE 3");
  // No term decides, so every relation read is reported; with AND it is the first FALSE factor
  // that names its relation.
  EXPECT_EQ(relations("K = 3 OR X = 3"), "FALSE 3 7");
  EXPECT_EQ(relations("K = 3 AND X = 2"), "FALSE 7");
  EXPECT_EQ(relations("K = 2 AND X = 3"), "FALSE 3");
  EXPECT_EQ(relations("K = 2 AND X = 2"), "TRUE 3 7");
  EXPECT_EQ(relations("O.K = T.X"), "TRUE 3 7");
}

TEST_F(SqlExpressionTest, JokersTurnEqualityIntoLike) {
  // With jokers enabled, an equality with * in its literal becomes LIKE. Without the option the
  // same text compares literally and is FALSE.
  auto c = Condition("NEV = 'K\u00e9m*'", tpoUseJokers);
  EXPECT_EQ(c->FBooleanTerm->FBooleanFactor->FComparisonOperator, tcoLike);
  Goto(1);
  EXPECT_EQ(c->Evaluate(), tvTrue);
  EXPECT_EQ(Truth("NEV = 'K\u00e9m*'"), "FALSE");
}

// The condition is first prepared against the fixture; preparing it again against another context
// rebinds X to that relation's value of 5.
TEST_F(SqlExpressionTest, PreparingAgainResolvesNamesAgain) {
  auto c = Condition("X = 2");
  TMemoryRelation other{Services, "Other.vlmt"};
  other.Defs.Add("X", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  ASSERT_EQ(other.Open(false), 0);
  std::memset(other.RecBuffer(), 0, static_cast<size_t>(other.RecordSize()));
  other.SetInt32(other.RecBuffer(), 1, 5);
  TVscContext second;
  second.AddTable(other);
  c->Prepare(second, 0);
  EXPECT_EQ(c->Evaluate(), tvFalse);
  // With no current record the column reads NULL, so the comparison becomes UNKNOWN rather than
  // failing.
  second.Table(0).FRecord = nullptr; // no current row: columns read NULL
  EXPECT_EQ(c->Evaluate(), tvUnknown);
}

TEST_F(SqlExpressionTest, PlannerProperties) {
  EXPECT_TRUE(Expression("NEV")->IsColumnName());
  // A constant needs no column: 1 + 2 qualifies, but X + 2 does not.
  EXPECT_TRUE(Expression("1 + 2")->IsConstant());
  EXPECT_FALSE(Expression("X + 2")->IsConstant());
  EXPECT_TRUE(Expression("'a'")->IsLiteral());
  EXPECT_TRUE(Expression("UPPER(NEV)")->IsFunction());
  EXPECT_TRUE(Expression("CASE WHEN X = 1 THEN 1 END")->IsCaseOperation());
  EXPECT_FALSE(Expression("UPPER(NEV)")->IsAggregated());
}

} // namespace

namespace {

// Writes down every node it is shown, as SQL text.
class TRecordingVisitor : public TVlmSyntaxNodeVisitor {
public:
  // Each node kind writes its SQL in its own brackets, so the trace shows which overload was
  // called and in what order.
  std::string Trace;
  void PerformOperation(TVlmBooleanFactor &N) override { Trace += "[" + N.SqlText() + "]"; }
  void PerformOperation(TVlmFactor &N) override { Trace += "<" + N.SqlText() + ">"; }
  void PerformOperation(TVlmFunction &N) override { Trace += "{" + N.SqlText() + "}"; }
};

TEST_F(SqlExpressionTest, TraversalVisitsNodesBeforeTheirChildren) {
  TSqlParser parser;
  parser.SetStatementText(std::string_view("X = -1 OR UPPER(NEV) = 'A'"));
  auto c = parser.ParseCondition(nullptr);
  TRecordingVisitor v;
  c->TraverseDepthFirst(v);
  // Each boolean factor comes before its operands, and the factor wrapping UPPER(NEV) comes before
  // the function node, which comes before its argument NEV.
  EXPECT_EQ(v.Trace, "[X = -1]<X><-1>[UPPER(NEV) = 'A']<UPPER(NEV)>{UPPER(NEV)}<NEV><'A'>");
}

TEST_F(SqlExpressionTest, ClonesAreDeepAndPreparedOnTheirOwn) {
  // Row 2 satisfies the condition through NOT (X = 2) together with UPPER(NEV) LIKE 'T%'. Rows 1
  // and 3 have X = 2, so the CASE yields '2' and they are selected as well.
  AddRow({{"NEV", u"Than"}, {"X", u"7"}, {"Y", u"1"}});
  AddRow({{"X", u"2"}});
  const char *text = "NOT (X = 2) AND (UPPER(NEV) LIKE 'T%' OR X IN (1, -Y * 2, NULL)) OR "
                     "CASE WHEN X BETWEEN 1 AND 3 THEN CAST(X AS VARCHAR(5)) ELSE 'n' END = '2' OR "
                     "Year(D) + EXTRACT(MONTH FROM TS) - 1 > 2024 OR X = Y OR (X IS NULL AND Y IS NULL)";
  auto original = Condition(text);
  auto copy = original->Clone();
  EXPECT_EQ(copy->SqlText(), original->SqlText());
  EXPECT_TRUE(copy->IsSyntacticallyEqual(*original));
  // The copy is prepared alone; identical per-row answers show that it kept no binding shared with
  // the original.
  copy->Prepare(Context, 0);
  for (int32_t r = 1; r <= Rel.RecordCount(); ++r) {
    Goto(r);
    EXPECT_EQ(copy->Evaluate(), original->Evaluate()) << r;
  }
  EXPECT_EQ(Selected(*copy), "1,2,3");
  // Changing a flag deep inside the copy must leave the original's text and its selection
  // untouched, which shows the clone copied the nodes.
  copy->FBooleanTerm->FBooleanFactor->FIsNot = false;
  EXPECT_FALSE(copy->IsSyntacticallyEqual(*original));
  EXPECT_EQ(Selected(*original), "1,2,3");
  TSqlParser parser;
  parser.SetStatementText(std::string_view("X IN (SELECT X FROM T)"));
  // Parsing alone accepts the sub-query; it is the copy that refuses it.
  EXPECT_EQ(ErrorOf([&] { (void)parser.ParseCondition(nullptr)->Clone(); }),
            "187: This feature is not supported: copying a sub-query");
}

TEST_F(SqlExpressionTest, EasyTextLeavesNamesUnquoted) {
  TSqlParser parser;
  parser.SetStatementText(std::string_view("\"my col\" = 1 AND t.\"a b\" LIKE 'x%'"));
  auto c = parser.ParseCondition(nullptr);
  EXPECT_EQ(c->SqlText(), "\"my col\" = 1 AND t.\"a b\" LIKE 'x%'");
  // EasyText drops the quotes around names but keeps string literals as written.
  EXPECT_EQ(c->EasyText(), "my col = 1 AND t.a b LIKE 'x%'");
  // The quoted text is unchanged afterwards, so EasyText does not alter the tree.
  EXPECT_EQ(c->SqlText(), "\"my col\" = 1 AND t.\"a b\" LIKE 'x%'");
}

TEST_F(SqlExpressionTest, AliasesAreReplacedAndInvolvedTablesFound) {
  TSqlParser parser;
  parser.SetStatementText(std::string_view("t.X = 1 AND UPPER(t.NEV) LIKE 'A%' OR u.X = 2"));
  auto c = parser.ParseCondition(nullptr);
  // Alias T matches the lower-case t in the text, so the match ignores case, and u.X is left
  // alone.
  c->ReplaceAlias("T", "Q");
  EXPECT_EQ(c->SqlText(), "Q.X = 1 AND UPPER(Q.NEV) LIKE 'A%' OR u.X = 2");
  EXPECT_TRUE(Condition("1 = 1")->InvolvedTables().none());
  // Only X reads a table, so the set holds index 3 alone; the constant term 2 = 2 adds nothing.
  TVlmRltnIdxSet tables = Condition("X = 1 OR 2 = 2")->InvolvedTables();
  EXPECT_EQ(tables.count(), 1u);
  EXPECT_TRUE(tables.test(3));
  EXPECT_TRUE(Expression("CURRENTRECORDID(T) + 1")->InvolvedTables().test(3));
}

} // namespace
