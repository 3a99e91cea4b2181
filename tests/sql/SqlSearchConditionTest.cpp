// The lexicon's search condition, simplification of parsed conditions, and
// SQL conditions and calculations outside statements.
#include "engine/sql/VscDatabase.h"
#include "tests/sql/ExpressionFixture.h"
#include "tests/sql/SqlTreePrinter.h"

using namespace sqltest;

namespace {

// The lexicon's search: four LIKE conditions joined by OR.
std::string SearchCondition(const std::string &Phrase) {
  // The phrase is wrapped in percent signs on both sides, so an empty phrase becomes '%%' and
  // matches every non-NULL value.
  std::string p = "'%" + Phrase + "%'";
  return "NEV LIKE " + p + " OR ELETRAJZ LIKE " + p + " OR SZULETETT LIKE " + p + " OR ELHUNYT LIKE " + p;
}

// Counts the memo reads, to show which rows read the biography.
class TCountingRelation : public TMemoryRelation {
public:
  using TMemoryRelation::ReadMemoString;
  using TMemoryRelation::TMemoryRelation;
  // Never reset; callers take the difference between two readings.
  int MemoReads = 0;
  TVlmResult ReadMemoString(int FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                            std::string &MemoStr) override {
    // Counted before delegating, so a read that fails still counts.
    ++MemoReads;
    return TMemoryRelation::ReadMemoString(FieldNo, BlockIdx, MaxLen, SupressCrLf, MemoStr);
  }
};

// Row numbers follow the order of the AddRow calls in SetUp, starting at 1.
class SqlLexiconSearchTest : public TExpressionFixture {
protected:
  void SetUp() override {
    TExpressionFixture::SetUp();
    // 1: only the name has "kémia" (in another case).
    AddRow({{"NEV", u"KÉMIAI Ödön"}, {"SZULETETT", u"Pécs, 1850"}, {"ELETRAJZ", u"Gyógyszerész."}});
    // 2: the biography has it; birth and death unknown (NULL).
    AddRow({{"NEV", u"Szőke Árpád"}, {"ELETRAJZ", u"A szerves kémia professzora, Budapest."}});
    // 3: only the place of death has it.
    AddRow({{"NEV", u"Zemplén Győző"}, {"ELHUNYT", u"Kémiaváros, 1922"}});
    // 4: "kemia" without the accent, which does not match "kémia".
    AddRow({{"NEV", u"Kemia Béla"}, {"ELETRAJZ", u"Nincs adat."}, {"SZULETETT", u"Győr"}});
    // 5: everything NULL but the name.
    AddRow({{"NEV", u"Than Károly"}});
    // 6: the place of birth, upper case.
    AddRow({{"NEV", u"Wartha Vince"}, {"SZULETETT", u"FELSŐKÉMIA, 1844"}, {"ELHUNYT", u"Budapest"}});
  }
};

TEST_F(SqlLexiconSearchTest, FourLikeConditionsFindThePhraseInAnyColumn) {
  const struct {
    const char *Phrase;
    const char *Rows;
  } cases[] = {
      {"kémia", "1,2,3,6"}, {"KÉMIA", "1,2,3,6"}, {"kemia", "4"},      {"ödön", "1"},
      {"győ", "3,4"},       {"GYŐ", "3,4"},       {"budapest", "2,6"}, {"nincs", "4"},
      {"árpád", "2"},       {"arpad", ""},        {"", "1,2,3,4,5,6"}, {"zz", ""},
  };
  // The cases show matching ignores case ("KÉMIA" finds the same rows as "kémia") but not accents
  // ("kemia" finds only row 4, "arpad" finds nothing). The empty phrase selects row 5 too, because
  // NEV LIKE '%%' is true and OR needs just one true operand.
  for (const auto &c : cases)
    EXPECT_EQ(Selected(SearchCondition(c.Phrase)), c.Rows) << c.Phrase;
}

TEST_F(SqlLexiconSearchTest, TheBiographyIsReadOnlyWhenTheNameDidNotMatch) {
  // A second relation takes the fixture's column definitions, blocks and rows, so memo reads go
  // through the counting override while the data stays the same; Blocks and Rows are copied only
  // after Open succeeds.
  TCountingRelation rel{Services, "Tobrask2.vlmt"};
  rel.Defs.Assign(Rel.ColumnDefs());
  ASSERT_EQ(rel.Open(false), 0);
  rel.Blocks = Rel.Blocks;
  rel.Rows = Rel.Rows;
  TVscContext context;
  context.AddTable(rel);
  TSqlParser parser;
  parser.SetStatementText(std::string_view(SearchCondition("kémia")));
  auto c = parser.ParseCondition(nullptr);
  // Simplify first, then bind names against the context, the same order every test here uses.
  c->Optimize();
  c->Prepare(context, 0);
  std::string reads;
  for (int32_t r = 1; r <= rel.RecordCount(); ++r) {
    ASSERT_EQ(rel.ReadRecord(r, rel.RecBuffer()), 0);
    int before = rel.MemoReads;
    TVlmTruthValue v = c->Evaluate();
    // Each row adds T or F and then the number of memo reads its evaluation caused, e.g. row 2
    // adds "T1".
    reads += std::string(v == tvTrue ? "T" : "F") + std::to_string(rel.MemoReads - before);
  }
  // Row 1 matches by name; rows 3, 5 and 6 have no biography to read.
  EXPECT_EQ(reads, "T0T1T0F1F0T0");
}

// ------------------------------------------------------------ simplification

struct TOptimizeCase {
  const char *Condition;
  const char *Tree;
};

// Parses a bare condition, not a statement, simplifies it and returns the printed tree.
std::string Optimized(const std::string &Text) {
  TSqlParser parser;
  parser.SetStatementText(std::string_view(Text));
  auto c = parser.ParseCondition(nullptr);
  c->Optimize();
  return Dump(*c);
}

TEST(SqlOptimizeTest, SimplifiedTrees) {
  // The cases show that redundant parentheses and double NOT vanish. A = b OR (a IS NULL AND b IS
  // NULL) collapses to one node printed "a  b", with the IS NULL terms in either order and NOT a
  // != b read as a = b. Other operands, a negated IS NULL or a third AND factor keep the tree as
  // written. = ANY and = SOME become IN, and the sub-query's order is replaced by ORDER BY 1 ASC;
  // > ANY is left alone.
  const TOptimizeCase cases[] = {
      {"((a = 1))", "a = 1:20"},
      {"NOT (a = 1)", "NOT a = 1:20"},
      {"NOT (NOT (a = 1))", "a = 1:20"},
      {"(a = 1 OR b = 2)", "OR(a = 1:20, b = 2:20)"},
      {"((a = 1 AND b = 2))", "AND(a = 1:20, b = 2:20)"},
      {"NOT (a = 1 OR b = 2)", "NOT {OR(a = 1:20, b = 2:20)}"},
      {"c = 3 AND (a = 1 OR b = 2)", "AND(c = 3:20, {OR(a = 1:20, b = 2:20)})"},
      {"c = 3 AND ((a = 1))", "AND(c = 3:20, a = 1:20)"},
      {"(c = 3) OR (d = 4)", "OR(c = 3:20, d = 4:20)"},
      {"a = b OR (a IS NULL AND b IS NULL)", "a  b"},
      {"a = b OR (b IS NULL AND a IS NULL)", "a  b"},
      {"NOT a != b OR (a IS NULL AND b IS NULL)", "a  b"},
      {"x = 1 OR a = b OR (a IS NULL AND b IS NULL)", "OR(x = 1:20, a  b)"},
      {"c = 1 AND (a = b OR (a IS NULL AND b IS NULL))", "AND(c = 1:20, a  b)"},
      // Not the pattern: other operands, negated IS NULL, a third factor.
      {"a = b OR (a IS NULL AND c IS NULL)", "OR(a = b, {AND(a IS NULL, c IS NULL)})"},
      {"a = b OR (a IS NULL AND NOT b IS NULL)", "OR(a = b, {AND(a IS NULL, NOT b IS NULL)})"},
      {"a = b OR (a IS NULL AND b IS NULL AND c = 1)",
       "OR(a = b, {AND(a IS NULL, AND(b IS NULL, c = 1:20))})"},
      {"a = b OR a IS NULL", "OR(a = b, a IS NULL)"},
      {"a = ANY (SELECT x FROM t)", "a IN{SELECT x FROM t ORDER BY 1 ASC}"},
      {"a = SOME (SELECT x FROM t ORDER BY x DESC)", "a IN{SELECT x FROM t ORDER BY 1 ASC}"},
      {"a IN (SELECT x FROM t ORDER BY x DESC)", "a IN{SELECT x FROM t ORDER BY 1 ASC}"},
      {"a > ANY (SELECT x FROM t)", "a >ANY{SELECT x FROM t}"},
  };
  for (const TOptimizeCase &c : cases)
    EXPECT_EQ(Optimized(c.Condition), c.Tree) << c.Condition;
}

TEST(SqlOptimizeTest, TopInAnInSubqueryIsNotSupported) {
  // ErrorOf yields the thrown error's text, its number first.
  EXPECT_EQ(ErrorOf([] { Optimized("a IN (SELECT TOP 3 x FROM t ORDER BY x)"); }),
            "187: This feature is not supported: TOP in sub-query");
  // Ordered by its first column, TOP would pick other rows than written.
  EXPECT_EQ(ErrorOf([] { Optimized("a IN (SELECT TOP 3 x FROM t)"); }),
            "187: This feature is not supported: TOP in sub-query");
  // = ANY is rewritten to IN, so it meets the same TOP check.
  EXPECT_EQ(ErrorOf([] { Optimized("a = ANY (SELECT TOP 1 x FROM t)"); }),
            "187: This feature is not supported: TOP in sub-query");
  // Simplifying twice changes nothing.
  TSqlParser parser;
  parser.SetStatementText(std::string_view("((a IN (SELECT x FROM t ORDER BY x DESC)))"));
  auto c = parser.ParseCondition(nullptr);
  c->Optimize();
  // The second call sees an already simplified tree and must leave it unchanged.
  c->Optimize();
  EXPECT_EQ(Dump(*c), "a IN{SELECT x FROM t ORDER BY 1 ASC}");
}

TEST(SqlOptimizeTest, OnConditionsAreSimplifiedWhenParsed) {
  TSqlParser parser;
  // ParseFirstStatement simplifies the ON condition and the WHERE condition while parsing, with no
  // Optimize call.
  parser.SetStatementText(std::string_view("SELECT * FROM a JOIN b ON ((a.k = b.k)) WHERE ((x = 1))"));
  auto cmd = parser.ParseFirstStatement(nullptr);
  std::string text = Dump(*cmd);
  EXPECT_NE(text.find("ON a.k = b.k"), std::string::npos) << text;
  EXPECT_NE(text.find("{x = 1:20}"), std::string::npos) << text;
}

// ------------------------------------------------------------ outside statements

class SqlConditionObjectTest : public TExpressionFixture {
protected:
  void SetUp() override {
    TExpressionFixture::SetUp();
    // A single row where X is 3; Goto(1) makes it the current record that Evaluate reads.
    AddRow({{"NEV", u"Than Károly"}, {"X", u"3"}});
    Goto(1);
  }
};

TEST_F(SqlConditionObjectTest, ConditionParsesSimplifiesAndEvaluates) {
  TVlmSqlCondition c("((NEV LIKE 'than%')) AND X BETWEEN 1 AND 5", &Context);
  // Prepare parses, simplifies and binds the text; ConditionErrors shows that Evaluate without it
  // throws error 7.
  c.Prepare(0, nullptr);
  EXPECT_EQ(Dump(*c.Condition()), "AND(NEV LIKE 'than%':1, X BETWEEN 1:16 AND 5:16)");
  TVlmRltnIdxSet set;
  EXPECT_EQ(c.Evaluate(&set), tvTrue);
  // The set passed to Evaluate comes back with bit 3 set, the same bit the calculation below
  // reports in FUsedRelations.
  EXPECT_TRUE(set.test(3));
  // Text of only blanks gives a condition that evaluates to true.
  TVlmSqlCondition empty("  ", &Context);
  empty.Prepare(0, nullptr);
  EXPECT_EQ(empty.Evaluate(), tvTrue);
}

TEST_F(SqlConditionObjectTest, ConditionErrors) {
  EXPECT_EQ(ErrorOf([&] { TVlmSqlCondition("X = 1", &Context).Evaluate(); }),
            "7: The search-condition is invalid: X = 1");
  std::string parse = ErrorOf([&] { TVlmSqlCondition("X = = 1", &Context).Prepare(0, nullptr); });
  // rfind with position 0 checks only the prefix, since the rest of the message varies.
  EXPECT_EQ(parse.rfind("25: Syntax error in expression \"", 0), 0u) << parse;
  std::string trailing = ErrorOf([&] { TVlmSqlCondition("X = 1 Y", &Context).Prepare(0, nullptr); });
  // A token left over after a complete condition is also syntax error 25.
  EXPECT_EQ(trailing.rfind("25: ", 0), 0u) << trailing;
  EXPECT_EQ(ErrorOf([&] { TVlmSqlCondition("Z = 1", &Context).Prepare(0, nullptr); }),
            "50: Unknown identifier \"Z\"");
}

TEST_F(SqlConditionObjectTest, CalculationConvertsToItsResultType) {
  TVlmSqlCalculation calc("X * 2 + 1", &Context);
  calc.Prepare(0, nullptr);
  // With no type set beforehand, Prepare supplies one; 3 * 2 + 1 gives 7.
  ASSERT_NE(calc.ResultType, nullptr);
  TVlmValueHolder v;
  calc.Calculate(*v);
  EXPECT_EQ(calc.ResultType->GetInteger(*v), 7);
  EXPECT_TRUE(calc.FUsedRelations.test(3));

  TVlmSqlCalculation text("X * 2", &Context);
  // A string type set before Prepare makes Calculate convert the numeric 6 into the text "6".
  text.ResultType = TVlmDataType::GetStringType(ctString, true, 10, "", 6);
  text.Prepare(0, nullptr);
  TVlmValueHolder t;
  text.Calculate(*t);
  EXPECT_EQ(text.ResultType->GetAnsiString(*t), "6");
  // An unprepared calculation with no context is not the same, although its text differs only in
  // spacing. The prepared one below with extra blanks is.
  EXPECT_TRUE(calc.IsSame(TVlmSqlCalculation("X*2+1", nullptr)) == false);
  TVlmSqlCalculation same("X  *  2 + 1", &Context);
  same.Prepare(0, nullptr);
  EXPECT_TRUE(calc.IsSame(same));
}

TEST_F(SqlConditionObjectTest, ServicesBuildSqlConditionsFromStoredSources) {
  // The factories must be installed before CreateCondition or CreateCondition can build SQL
  // objects.
  VlmInstallSqlExpressionFactories(Services);
  auto cond = Services.CreateCondition("X > 2", 6);
  ASSERT_NE(cond, nullptr);
  EXPECT_EQ(cond->Syntax(), tesVelsql);
  auto *sql = dynamic_cast<TVlmSqlCondition *>(cond.get());
  ASSERT_NE(sql, nullptr);
  // The factory builds the condition without a context, so one is set before Prepare.
  sql->SetContext(&Context);
  sql->Prepare(0, nullptr);
  EXPECT_EQ(sql->Evaluate(), tvTrue);
  // Text starting with @ gives no SQL condition: the call returns null rather than throwing.
  EXPECT_EQ(Services.CreateCondition("@x > 2", 6), nullptr);
  EXPECT_NE(dynamic_cast<TVlmSqlCalculation *>(Services.CreateCalculation("X + 1", 6).get()), nullptr);
}

} // namespace
