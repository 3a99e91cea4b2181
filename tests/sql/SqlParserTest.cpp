// Tests of the SQL scanner and parser: statements turned into trees (checked
// through the compact printed form of SqlTreePrinter.h), precedence and
// association, literals, names, comments, several statements in one text,
// and the dialect's errors with their texts and positions.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "SqlTreePrinter.h"
#include "engine/foundation/VlmServices.h"
#include "engine/sql/VlmSqlParser.h"

using sqltest::Dump;

namespace {

// Parses every statement in Text and hands back the commands in order. ParseFirstStatement reads
// the first one, then ParseNextStatement is called until it returns an empty pointer. Odbc
// switches the parser to ODBC compatibility, where "?" marks are numbered parameters and ":name"
// is refused. Any exception from the parser leaves this function, and the commands parsed so far
// are destroyed with the local vector.
std::vector<std::unique_ptr<TVlmSqlCommand>> ParseAll(const std::string &Text, bool Odbc = false) {
  TSqlParser parser;
  parser.SetStatementText(Text);
  parser.SetIsOdbcCompatible(Odbc);
  std::vector<std::unique_ptr<TVlmSqlCommand>> commands;
  // The first command is pushed without a check, so when the call returns normally the vector
  // holds at least one element. Empty text does not get here: it throws ("SELECT" expected).
  commands.push_back(parser.ParseFirstStatement(nullptr));
  // A trailing ";" does not add an extra command: "SELECT * FROM t; SELECT * FROM u;" yields
  // exactly two.
  while (auto next = parser.ParseNextStatement(nullptr))
    commands.push_back(std::move(next));
  return commands;
}

// Dumps the only statement of Text. If the text holds more than one statement, a non-fatal failure
// is recorded and the first statement is still dumped.
std::string DumpOne(const std::string &Text, bool Odbc = false) {
  auto commands = ParseAll(Text, Odbc);
  EXPECT_EQ(commands.size(), 1u) << Text;
  return Dump(*commands.at(0));
}

// The condition of "SELECT * FROM t WHERE <Condition>".
std::string DumpWhere(const std::string &Condition, bool Odbc = false) {
  // The prefix is cut by length, so this relies on the printer writing it back exactly in this
  // spelling, which every WHERE dump in kStatements shows. For example, "a = 1" dumps as "SELECT *
  // FROM t WHERE a = 1:20" and comes back as "a = 1:20".
  std::string dump = DumpOne("SELECT * FROM t WHERE " + Condition, Odbc);
  return dump.substr(std::string("SELECT * FROM t WHERE ").size());
}

// The expression of "SELECT <Expr> FROM t".
std::string DumpExpr(const std::string &Expr) {
  // Both "SELECT " and " FROM t" are 7 characters long, which is where the two 7s come from. For
  // "(a - b)" the dump is 21 characters, and substr(7, 21 - 14) gives "(a - b)". A select list
  // such as "1,5" comes back whole, as "1:20, 5:20".
  std::string dump = DumpOne("SELECT " + Expr + " FROM t");
  return dump.substr(7, dump.size() - 7 - 7);
}

// The fields of one ESqlParser, copied out so that a test can compare them after the catch. When
// the text parses without error, all fields keep their zero or empty defaults.
struct TParseError {
  int Code = 0;
  std::string Message;
  int Row = 0;
  int Col = 0;
  std::string Line;
  // True when the exception's dynamic type is EVlmSqlUnexpectedToken; the error table expects this
  // for code 56 and only for it.
  bool Unexpected = false;
};

// Parses Text and expects it to fail with an ESqlParser. A text that parses records a failure and
// returns the default TParseError. An exception of any other type propagates out of the function.
TParseError ErrorOf(const std::string &Text, bool Odbc = false) {
  TParseError r;
  try {
    ParseAll(Text, Odbc);
    ADD_FAILURE() << "parsed without error: " << Text;
  } catch (const ESqlParser &e) {
    // The dynamic_cast is to a pointer, so a different dynamic type gives nullptr instead of
    // throwing.
    r = {e.Code(),        e.Message(),   e.ErrorLineNo(),
         e.ErrorCharNo(), e.ErrorLine(), dynamic_cast<const EVlmSqlUnexpectedToken *>(&e) != nullptr};
    // Every parse error, whatever its code, is expected to name the same unit.
    EXPECT_EQ(e.ErrorUnitName(), "SQL command");
  }
  return r;
}

// Four LIKE conditions joined by OR, with doubled apostrophes inside the literals and no blank
// between the last literal and ORDER. It is also a seed text for the mutation test.
const char *const kSearch =
    "Select * FROM Tobrask WHERE NEV like '%O''Brien%' or ELETRAJZ like '%O''Brien%' or "
    "SZULETETT like '%O''Brien%' or ELHUNYT like '%O''Brien%'ORDER By NEV";

} // namespace

// ------------------------------------------------------------ the lexicon's statements

TEST(SqlParser, TheListStatementBuildsOneSelectOfAllColumnsSortedByName) {
  // This parse is walked by hand to pin down the shape of the tree, which the printed form alone
  // does not show.
  auto commands = ParseAll("Select * FROM Tobrask ORDER By NEV");
  ASSERT_EQ(commands.size(), 1u);
  // The dynamic_cast is to a reference, so a command that is not a query throws std::bad_cast, and
  // the test fails there.
  auto &query = dynamic_cast<TVlmSqlQuery &>(*commands[0]);
  const TVlmSqlTableExpression &te = *query.FTableExpression;
  // An empty outer link and an empty inner term mean that no UNION, EXCEPT or INTERSECT is chained
  // on: the query is a single select.
  ASSERT_FALSE(te.FTableExpression);
  ASSERT_FALSE(te.FTableTerm->FTableTerm);
  auto &select = dynamic_cast<const TVlmSqlSelectExpression &>(*te.FTableTerm->FTablePrimitive);
  ASSERT_EQ(select.FSelectElements.Count(), 1);
  EXPECT_TRUE(select.FSelectElements[0]->IsUnqualifiedAsterisk());
  // There is one label per select element, and it is empty for the unaliased "*".
  EXPECT_EQ(select.FLabelList, TVlmNameList{""});
  ASSERT_EQ(select.FTableReferences.FTableReferences.Count(), 1);
  const TVlmSqlTableReference &ref = *select.FTableReferences.FTableReferences[0];
  EXPECT_FALSE(ref.FIsJoinedTable);
  EXPECT_EQ(ref.FTableName, "Tobrask");
  // Without an alias, the alias takes the table's name.
  EXPECT_EQ(ref.FTableAlias, "Tobrask");
  EXPECT_FALSE(select.FSearchCondition);
  // Without a TOP clause the count stays 0.
  EXPECT_EQ(select.FTopCount, 0);
  EXPECT_FALSE(select.IsDistinct());
  ASSERT_TRUE(query.SortOrder());
  ASSERT_EQ(query.SortOrder()->FSortSpecifications.Count(), 1);
  EXPECT_EQ(query.SortOrder()->FSortSpecifications[0]->FColumnNameOrIdx, "NEV");
  // ORDER BY without a direction sorts ascending, and the dump prints that as "ASC".
  EXPECT_TRUE(query.SortOrder()->FSortSpecifications[0]->FAsc);
}

TEST(SqlParser, TheSearchStatementIsAChainOfFourLikeConditions) {
  // OR chains print right-nested: OR(first, OR(second, OR(third, fourth))). The doubled apostrophe
  // prints as a single one.
  EXPECT_EQ(DumpOne(kSearch),
            "SELECT * FROM Tobrask WHERE OR(NEV LIKE '%O'Brien%':1, OR(ELETRAJZ LIKE '%O'Brien%':1, "
            "OR(SZULETETT LIKE '%O'Brien%':1, ELHUNYT LIKE '%O'Brien%':1))) ORDER BY NEV ASC");
  // No blank is needed before ORDER: the literal ends at its apostrophe.
  EXPECT_EQ(DumpOne("Select * FROM Tobrask WHERE NEV like '%a%'ORDER By NEV"),
            DumpOne("Select * FROM Tobrask WHERE NEV like '%a%' ORDER By NEV"));
  // The text is parsed a second time so the condition chain can be walked through its fields.
  auto commands = ParseAll(kSearch);
  auto &query = dynamic_cast<TVlmSqlQuery &>(*commands[0]);
  auto &select =
      dynamic_cast<const TVlmSqlSelectExpression &>(*query.FTableExpression->FTableTerm->FTablePrimitive);
  // The loop follows the right spine of the OR chain. Each link must hold exactly one boolean term
  // whose factor is a LIKE with a column on its left.
  for (const TVlmSearchCondition *c = select.FSearchCondition.get(); c; c = c->FSearchCondition.get()) {
    const TVlmBooleanFactor &f = *c->FBooleanTerm->FBooleanFactor;
    EXPECT_FALSE(c->FBooleanTerm->FBooleanTerm);
    EXPECT_EQ(f.FComparisonOperator, tcoLike);
    // With no ESCAPE clause, the escape character is 0.
    EXPECT_EQ(f.FLikeEscapeChar, 0);
    EXPECT_FALSE(f.FIsNot);
    EXPECT_TRUE(f.FExpressionLeft->IsColumnName());
  }
}

// ------------------------------------------------------------ statements of every kind

struct TTreeCase {
  // The statement given to the parser.
  const char *Text;
  // Its expected dump. In these dumps, "{}" wraps subqueries and parenthesised conditions, "[]"
  // wraps a parenthesised expression, and chained set operations nest in "<>".
  const char *Tree;
};

// Each row of kStatements runs through both TEST_P cases below.
class SqlStatementTree : public testing::TestWithParam<TTreeCase> {};

// The dump is the only check of the tree's shape here, so a row's Tree text must match the
// printer's spelling exactly.
TEST_P(SqlStatementTree, ParsesIntoTheExpectedTree) {
  EXPECT_EQ(DumpOne(GetParam().Text), GetParam().Tree) << GetParam().Text;
}

// Printing a tree as SQL and parsing that again gives the same tree.
TEST_P(SqlStatementTree, SqlTextReadsBackAsTheSameTree) {
  // SqlText may spell a statement differently from its source, so the round trip compares dumps,
  // not texts.
  auto first = ParseAll(GetParam().Text);
  std::string sql = first.at(0)->SqlText();
  std::string again;
  // If the reparse throws, "again" stays empty, and the comparison below fails as well.
  EXPECT_NO_THROW(again = DumpOne(sql)) << sql;
  EXPECT_EQ(again, Dump(*first[0])) << sql;
}

// Several rows show where the printed form is normalised: "AS" is inserted, FLOAT PRECISION and
// REAL print as DECIMAL, SOME prints as ANY, and "<>" prints as "!=". Constraints also print in a
// fixed order rather than the written one: CHECK after the foreign key, and DROP CONSTRAINT after
// RENAME. The same texts seed the mutation test.
const TTreeCase kStatements[] = {
    // queries
    {"SELECT TOP 5 DISTINCT a, t.b AS x, c y, \"d e\" FROM t",
     "SELECT TOP 5 DISTINCT a, t.b AS x, c AS y, d e FROM t"},
    {"select t.*, u.*, 1 FROM t, u x", "SELECT t.*, u.*, 1:20 FROM t, u x"},
    {"SELECT a AS x.y FROM t AS u", "SELECT a AS x.y FROM t u"},
    {"SELECT a FROM t GROUP BY a, b HAVING COUNT(*) > 1 ORDER BY a DESC, 2, t.b ASC",
     "SELECT a FROM t GROUP BY a, b HAVING COUNT(1:16) > 1:20 ORDER BY a DESC, 2 ASC, t.b ASC"},
    {"SELECT * FROM a UNION ALL CORRESPONDING BY (x, t.y) SELECT * FROM b EXCEPT SELECT * FROM c",
     "SELECT * FROM a UNION ALL CORR(x,y) <SELECT * FROM b EXCEPT <SELECT * FROM c>>"},
    {"SELECT * FROM a INTERSECT CORRESPONDING TABLE b", "SELECT * FROM a INTERSECT CORR() <TABLE b>"},
    {"(SELECT * FROM a UNION SELECT * FROM b) ORDER BY 1",
     "(SELECT * FROM a UNION <SELECT * FROM b>) ORDER BY 1 ASC"},
    {"SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c ON c.y = b.y CROSS JOIN d",
     "SELECT * FROM (((a INNER JOIN b ON a.x = b.x) LEFT JOIN c ON c.y = b.y) CROSS JOIN d)"},
    {"SELECT * FROM (a x RIGHT JOIN b ON x.k = b.k), c FULL JOIN d ON c.k = d.k",
     "SELECT * FROM (a x RIGHT JOIN b ON x.k = b.k), (c FULL JOIN d ON c.k = d.k)"},
    {"SELECT * FROM t WHERE a IN (SELECT b FROM u) AND NOT EXISTS (SELECT * FROM v)",
     "SELECT * FROM t WHERE AND(a IN{SELECT b FROM u}, NOT EXISTS{SELECT * FROM v})"},
    {"SELECT * FROM t WHERE a > ALL (SELECT b FROM u) OR a = SOME (SELECT b FROM u) OR a < ANY (TABLE u)",
     "SELECT * FROM t WHERE OR(a >ALL{SELECT b FROM u}, OR(a =ANY{SELECT b FROM u}, a <ANY{TABLE u}))"},
    // A "(" opens a scalar subquery, a factor of its expression, when a
    // query follows; otherwise it is a parenthesised expression.
    {"SELECT * FROM t WHERE a = (SELECT MAX(b) FROM u) AND c >= (TABLE u) OR d <> (e + 1)",
     "SELECT * FROM t WHERE OR(AND(a = {SELECT MAX(b) FROM u}, c >= {TABLE u}), d != [(e + 1:20)])"},
    {"SELECT * FROM t WHERE (SELECT MAX(b) FROM u) < a AND (SELECT b FROM u) <> c",
     "SELECT * FROM t WHERE AND({SELECT MAX(b) FROM u} < a, {SELECT b FROM u} != c)"},
    {"SELECT a, (SELECT COUNT(*) FROM u WHERE u.k = t.k) n FROM t WHERE a = (SELECT MAX(b) FROM u) + 1",
     "SELECT a, {SELECT COUNT(*) FROM u WHERE u.k = t.k} AS n FROM t WHERE a = ({SELECT MAX(b) FROM u} + 1:20)"},
    {"SELECT * FROM t WHERE CONTAINS('x y' IN *, t.*, t.c, c) AND CONTAINS(:p IN c)",
     "SELECT * FROM t WHERE AND(CONTAINS('x y':1 IN *,t.*,t.c,c), CONTAINS(:p IN c))"},
    // Delimited names keep their quotes when printed.
    {"SELECT * FROM t WHERE CONTAINS('x' IN \"a b\", t.\"c d\", t.*) ORDER BY \"d e\" DESC, t.\"LEVEL\", 2",
     "SELECT * FROM t WHERE CONTAINS('x':1 IN a b,t.c d,t.*) ORDER BY d e DESC, t.LEVEL ASC, 2 ASC"},
    {"SELECT * FROM t WHERE a BETWEEN 1 AND 3 AND b NOT IN (1, NULL) AND c IS NOT NULL AND d IS NULL",
     "SELECT * FROM t WHERE AND(a BETWEEN 1:20 AND 3:20, AND(NOT b IN(1:20,NULL), AND(c IS NOT NULL, d IS "
     "NULL)))"},
    {"SELECT * FROM t WHERE NOT a NOT LIKE '5!%' ESCAPE '!' AND b HAS 'x' AND c <> 1 AND d != 2",
     "SELECT * FROM t WHERE AND(a LIKE '5!%':1 ESCAPE !, AND(b HAS 'x':1, AND(c != 1:20, d != 2:20)))"},
    {"SELECT * FROM t WHERE a < 1 OR a <= 2 OR a > 3 OR a >= 4",
     "SELECT * FROM t WHERE OR(a < 1:20, OR(a <= 2:20, OR(a > 3:20, a >= 4:20)))"},
    // functions
    {"SELECT EXTRACT(year FROM d), SUBSTRING(s FROM 2 FOR 3), SUBSTRING(s FROM 2) FROM t",
     "SELECT EXTRACT.YEAR(d), SUBSTRING(s,2:20,3:20), SUBSTRING(s,2:20) FROM t"},
    {"SELECT TRIM(s), TRIM(LEADING FROM s), TRIM(TRAILING 'x' FROM s), LTRIM(s, 'y'), RTRIM(s) FROM t",
     "SELECT TRIM.BOTH(s,' ':18), TRIM.LEADING(s,' ':18), TRIM.TRAILING(s,'x':1), TRIM.LEADING(s,'y':1), "
     "TRIM.TRAILING(s) FROM t"},
    {"SELECT CAST(a AS VARCHAR(10) COLLATE Hungarian_ci_as), CAST(b AS DECIMAL), CURRENTRECORDID(t) FROM t",
     "SELECT CAST(a AS VARCHAR(10) COLLATE Hungarian_ci_as), CAST(b AS DECIMAL(4)), CURRENTRECORDID(t) FROM "
     "t"},
    {"SELECT now, TODAY, today, count(a), STR(1, 2, 3, 'a', 'b', 'c'), Sin(x), NewGuid, MakeTime(1, 2, 3) "
     "FROM t",
     "SELECT CURRENT_TIME(), CURRENT_DATE(), CURRENT_DATE(), COUNT(a), "
     "STR(1:20,2:20,3:20,'a':1,'b':1,'c':1), "
     "lib:Sin(x), lib:NewGuid(), lib:MakeTime(1:20,2:20,3:20) FROM t"},
    // A function that takes arguments needs its "(": else the word is a
    // column name.
    {"SELECT ABS, ROUND, SQRT, DIGITSTR, LEN + 1, CHR, Year, \"MAX\", CAST FROM t WHERE COUNT = SUM",
     "SELECT ABS, ROUND, SQRT, DIGITSTR, (LEN + 1:20), CHR, Year, MAX, CAST FROM t WHERE COUNT = SUM"},
    {"SELECT CASE WHEN a = 1 THEN 'x' WHEN a = 2 THEN 'y' ELSE 'z' END, -CASE a WHEN 1 THEN 2 END FROM t",
     "SELECT CASE{WHEN a = 1:20 THEN 'x':1; WHEN a = 2:20 THEN 'y':1; ELSE 'z':1}, "
     "-CASE{a; WHEN 1:20 THEN 2:20} FROM t"},
    // parameters
    {"SELECT * FROM t WHERE a = :p1 AND b = :Äx", "SELECT * FROM t WHERE AND(a = :p1, b = :Äx)"},
    // write commands
    {"INSERT INTO t (a, t.b) VALUES (1, 'x')", "INSERT INTO t (a, t.b) VALUES (1, 'x')"},
    {"INSERT INTO t SELECT * FROM u", "INSERT INTO t SELECT * FROM u"},
    {"UPDATE t SET a = a + 1, b = (SELECT MAX(c) FROM u) WHERE a > 5",
     "UPDATE t SET a = a + 1, b = (SELECT MAX(c) FROM u) WHERE a > 5"},
    {"DELETE FROM t WHERE a = 1", "DELETE FROM t WHERE a = 1"},
    {"delete from t", "DELETE FROM t"},
    // definitions
    {"CREATE TABLE t COLLATE Hungarian_ci_as ENCRYPTION aes PASSWORD 'k' LEVEL 5 (id AUTOINC('id', 2) "
     "UNIQUE, "
     "n VARCHAR(50) COLLATE Hungarian_ci_as NOT NULL DEFAULT 'x', f FLOAT PRECISION (8), r REAL, tm TIME(3), "
     "d DATE SET CURRENT_DATE, w WCHAR(4), e ENUM(a b, \"c d\"), l LINK(u), rel RELATION(u), g GUID, "
     "b BOOLEAN, bi BIGINT, s SMALLINT, bt BYTE, m LONGVARCHAR, wm LONGVARWCHAR, bl LONGVARBINARY, "
     "CONSTRAINT pk PRIMARY KEY (id), UNIQUE (n, d), CHECK (n <> ''), "
     "CONSTRAINT fk FOREIGN KEY (l) REFERENCES u (id) ON DELETE CASCADE ON UPDATE NO ACTION)",
     "CREATE TABLE t COLLATE Hungarian_ci_as ENCRYPTION AES PASSWORD 'k' LEVEL 5 (id AUTOINC('id', 2) "
     "UNIQUE, "
     "n VARCHAR(50) COLLATE Hungarian_ci_as NOT NULL DEFAULT 'x', f DECIMAL(8), r DECIMAL(4), tm TIME(3), "
     "d DATE SET CURRENT_DATE, w WCHAR(4), e ENUM(a, b, \"c d\"), l LINK(u), rel RELATION(u), g GUID, "
     "b BOOLEAN, bi BIGINT, s SMALLINT, bt BYTE, m LONGVARCHAR, wm LONGVARWCHAR, bl LONGVARBINARY, "
     "CONSTRAINT pk PRIMARY KEY (id), UNIQUE (n, d), CONSTRAINT fk FOREIGN KEY (l) REFERENCES u (id) "
     "ON DELETE CASCADE, CHECK (n != ''))"},
    {"ALTER TABLE t LEVEL 6 ADD COLUMN a INTEGER, ADD b CHAR(2) DROP COLUMN c, DROP d, DROP CONSTRAINT k "
     "MODIFY e BYTE NOT NULL, RENAME COLUMN f TO g, ADD CONSTRAINT u UNIQUE (a)",
     "ALTER TABLE t LEVEL 6 ADD COLUMN a INTEGER, ADD COLUMN b CHAR(2), DROP COLUMN c, DROP COLUMN d, "
     "MODIFY COLUMN e BYTE NOT NULL, RENAME COLUMN f TO g, DROP CONSTRAINT k, ADD CONSTRAINT u UNIQUE (a)"},
    // an ENCRYPTION clause that takes the encryption away is printed too
    {"ALTER TABLE t ENCRYPTION None", "ALTER TABLE t ENCRYPTION None"},
    {"CREATE UNIQUE INDEX ix ON t (a DESC, 'b' c)", "CREATE UNIQUE INDEX ix ON t (a DESC, b, c)"},
    {"CREATE INDEX ix ON t (a)", "CREATE INDEX ix ON t (a)"},
    {"CREATE FULLTEXTINDEX fx ON t (a, b) DICTIONARY dic CREATE UPDATE Separators ' ,.'",
     "CREATE FULLTEXTINDEX fx ON t (a, b) DICTIONARY dic CREATE UPDATE SEPARATORS ' ,.'"},
    {"DROP TABLE t", "DROP TABLE t"},
    {"DROP INDEX t.ix", "DROP INDEX t.ix"},
    {"DROP FULLTEXTINDEX t.fx", "DROP FULLTEXTINDEX t.fx"},
    {"UPDATE INDEX t.*", "UPDATE INDEX t.*"},
    {"UPDATE FULLTEXTINDEX t.fx", "UPDATE FULLTEXTINDEX t.fx"},
};

// Every row is instantiated for both ParsesIntoTheExpectedTree and SqlTextReadsBackAsTheSameTree.
INSTANTIATE_TEST_SUITE_P(Statements, SqlStatementTree, testing::ValuesIn(kStatements));

// Checks the defaults that are visible only in the fields. CREATE TABLE without LEVEL gets level
// 6, while ALTER TABLE without one keeps 0. Foreign key columns are joined with ";". A missing ON
// DELETE gives kSqlActionNone. A column may be null unless NOT NULL is written.
TEST(SqlParser, DefinitionCommandsCarryTheirFields) {
  auto create = ParseAll("CREATE TABLE t (a INTEGER, CONSTRAINT fk FOREIGN KEY (a, b) REFERENCES u "
                         "ON UPDATE CASCADE)");
  auto &c = dynamic_cast<TVlmSqlCreateTableCommand &>(*create[0]);
  EXPECT_EQ(c.FLevel, 6);
  EXPECT_EQ(c.FSecurityLevel, temDefault);
  EXPECT_EQ(c.FCapacity, 1000000);
  ASSERT_EQ(c.FForeignKeys.size(), 1u);
  EXPECT_EQ(c.FForeignKeys[0].ColumnNames, "a;b");
  EXPECT_EQ(c.FForeignKeys[0].ParentTable, "u");
  EXPECT_EQ(c.FForeignKeys[0].UpdateAction, kSqlActionCascade);
  EXPECT_EQ(c.FForeignKeys[0].DeleteAction, kSqlActionNone);
  EXPECT_TRUE(c.FColumnDefinitions[0]->FMayBeNull);

  auto alter = ParseAll("ALTER TABLE t RENAME a TO b");
  auto &a = dynamic_cast<TVlmSqlAlterTableCommand &>(*alter[0]);
  EXPECT_EQ(a.FLevel, 0);
  EXPECT_EQ(a.FEncryptionMethod, temNone);
  ASSERT_EQ(a.FColumnNames.size(), 1u);
  EXPECT_EQ(a.FColumnNames[0].Action, taaRenameColumn);
  EXPECT_EQ(a.FColumnNames[0].NewName, "b");

  // AUTOINC columns are never nullable, even without NOT NULL. A bare AUTOINC gets precision 1,
  // where the statement table writes AUTOINC('id', 2).
  auto autoinc = ParseAll("CREATE TABLE t (a AUTOINC NOT NULL, b AUTOINC)");
  auto &ai = dynamic_cast<TVlmSqlCreateTableCommand &>(*autoinc[0]);
  EXPECT_EQ(ai.FColumnDefinitions[1]->FPrecision, 1);
  EXPECT_FALSE(ai.FColumnDefinitions[0]->FMayBeNull);
  EXPECT_FALSE(ai.FColumnDefinitions[1]->FMayBeNull);

  // These are static lookups needing no parser text. FindFunction returns -1 for an id that has no
  // entry among the parser's names. SqlTokenTypeText gives the operator for operator tokens, the
  // keyword for keyword tokens, and a bracketed word for token classes.
  EXPECT_EQ(TSqlParser::GetSqlTypeName(sqlDouble), "DECIMAL");
  EXPECT_EQ(TSqlParser::GetVlmType(sqlWChar), 18);
  EXPECT_EQ(TSqlParser::GetVlmType(sqlNone), 255);
  EXPECT_EQ(TSqlParser::FindFunction(sftCurrent_Date), 7);
  EXPECT_EQ(TSqlParser::FindFunction(sftPick), -1);
  EXPECT_EQ(TSqlParser::FindComparisonString(tcoIsNotNull), "IS NOT NULL");
  EXPECT_EQ(SqlTokenTypeText(sqltMod), "%");
  EXPECT_EQ(SqlTokenTypeText(sqltParameter), ":");
  EXPECT_EQ(SqlTokenTypeText(sqltAsc), "ASC");
  EXPECT_EQ(SqlTokenTypeText(sqltDataType), "<data type>");
}

// ------------------------------------------------------------ precedence and association

TEST(SqlParser, ArithmeticChainsAreRightNestedWithTheOperatorAfterMinusInverted) {
  // Additive and multiplicative chains are nested to the right. After a minus, the next additive
  // operator is flipped so the value stays the same. Take a=10, b=3, c=2: a - b + c is 9, and so
  // is a - (b - c). "||" prints as "+" and "%" as "MOD". A parenthesised operand keeps its own
  // node, so "(a - b) - c" is not merged into the chain.
  const std::pair<const char *, const char *> cases[] = {
      {"a - b + c", "(a - (b - c))"},           {"a - b - c", "(a - (b + c))"},
      {"a - b - c - d", "(a - (b + (c + d)))"}, {"a - b + c - d", "(a - (b - (c - d)))"},
      {"a + b - c", "(a + (b - c))"},           {"a || 'x'", "(a + 'x':1)"},
      {"8 / 4 * 2", "(8:20 / (4:20 * 2:20))"},  {"a DIV b MOD c % d", "(a DIV (b MOD (c MOD d)))"},
      {"2 * 3 + 1", "((2:20 * 3:20) + 1:20)"},  {"1 + 2 * 3", "(1:20 + (2:20 * 3:20))"},
      {"(a - b) - c", "([(a - b)] - c)"},       {"-a * +b", "(-a * +b)"},
  };
  // Each case is checked twice: once inside a SELECT, and once through the bare ParseExpression
  // entry point with a SqlText round trip.
  for (auto [text, tree] : cases) {
    EXPECT_EQ(DumpExpr(text), tree) << text;
    // SqlText undoes the inversion: the chain prints as it was written.
    TSqlParser parser;
    parser.SetStatementText(text);
    // InitParsing is called after SetStatementText and before ParseExpression, as every
    // bare-expression test here does.
    parser.InitParsing(nullptr);
    auto expr = parser.ParseExpression();
    // ParseEnd confirms that nothing is left after the expression.
    parser.ParseEnd();
    TSqlParser again;
    again.SetStatementText(expr->SqlText());
    again.InitParsing(nullptr);
    // The expression reparsed from SqlText must give the same right-nested dump, which means
    // SqlText printed the chain with the flipped operators restored.
    EXPECT_EQ(Dump(*again.ParseExpression()), tree) << expr->SqlText();
  }
}

TEST(SqlParser, AndBindsTighterThanOrAndParenthesesBacktrack) {
  // A "(" is first tried as a condition. When what is inside is not a condition, as in "(1 + 2) =
  // 3", the parser backtracks and reads it as an expression inside a predicate.
  const std::pair<const char *, const char *> cases[] = {
      {"a = 1 OR b = 2 AND c = 3", "OR(a = 1:20, AND(b = 2:20, c = 3:20))"},
      {"(a = 1 OR b = 2) AND c = 3", "AND({OR(a = 1:20, b = 2:20)}, c = 3:20)"},
      {"(NEV = 'x')", "{NEV = 'x':1}"},
      {"NOT (a = 1)", "NOT {a = 1:20}"},
      {"((a = 1))", "{{a = 1:20}}"},
      // Not a condition inside: read again as a predicate from the "(".
      {"(1 + 2) = 3", "[(1:20 + 2:20)] = 3:20"},
  };
  // Each case is placed after "WHERE" by DumpWhere.
  for (auto [text, tree] : cases)
    EXPECT_EQ(DumpWhere(text), tree) << text;
  // The first reading wins: "(a > b)" is a condition, and "= TRUE" is left.
  EXPECT_EQ(ErrorOf("SELECT * FROM t WHERE (a > b) = TRUE").Message,
            "\"<end of statement>\" expected but \"=\" found");
  // Backtracking points nest: the inner attempt does not spoil the outer one.
  EXPECT_EQ(DumpWhere("((1) + 2) = 3"), "[([1:20] + 2:20)] = 3:20");
  // The outer "(" holds a whole condition whose own left operand needed backtracking twice, at two
  // nested levels.
  EXPECT_EQ(DumpWhere("(((1) + 2) = 3)"), "{[([1:20] + 2:20)] = 3:20}");
  // A "?" scanned twice by backtracking keeps its number.
  EXPECT_EQ(DumpWhere("(? + 1) > ? AND c = ?", true), "AND([(:Param1 + 1:20)] > :Param2, c = :Param3)");
}

TEST(SqlParser, SimpleCaseOperandIsReadOnceAndKeepsParameterNames) {
  // If the operand were read again for each WHEN, the parameter numbers would skip. The expected
  // dump has four contiguous numbers.
  auto commands = ParseAll("SELECT CASE ? WHEN 1 THEN ? WHEN 2 THEN ? END FROM t WHERE a = ?", true);
  EXPECT_EQ(Dump(*commands[0]), "SELECT CASE{:Param1; WHEN 1:20 THEN :Param2; WHEN 2:20 THEN :Param3} "
                                "FROM t WHERE a = :Param4");
}

// ------------------------------------------------------------ literals and names

TEST(SqlParser, LiteralsGetTheirTypesFromTheirText) {
  // A literal's type comes from its text. Quoted strings collapse doubled apostrophes. 'kémia á'
  // and 'Erdős' print different suffixes, so the type depends on the characters a string holds.
  // Dotted dates, colon times and an underscore joining the two are literals without quotes. An
  // integer too long for the integer suffix gets the suffix of 1.5. Typed DATE, TIME and TIMESTAMP
  // literals print their inner string, and "TimeStamp 'x'" parses, so its text is not checked at
  // this stage.
  const std::pair<const char *, const char *> cases[] = {
      {"'%O''Brien%'", "'%O'Brien%':1"},
      {"'%%'", "'%%':1"},
      {"''", "'':1"},
      {"'kémia á'", "'kémia á':1"},
      {"'Erdős'", "'Erdős':18"},
      {"'ű'", "'ű':18"},
      {"12.05.2019", "12.05.2019:6"},
      {"12:30", "12:30:13"},
      {"12.05.2019_12:30", "12.05.2019_12:30:17"},
      {"1.5", "1.5:3"},
      {"1.", "1.:3"},
      {"15", "15:20"},
      {"99999999999999999999", "99999999999999999999:3"},
      {"1.5e-3", "1.5e-3:3"},
      {"2E+2", "2E+2:3"},
      {"True", "True:5"},
      {"FALSE", "FALSE:5"},
      {"NULL", "NULL"},
      {"DATE '2019-05-12'", "2019-05-12:6"},
      {"time '12:00'", "12:00:13"},
      {"TimeStamp 'x'", "x:17"},
  };
  for (auto [text, tree] : cases)
    EXPECT_EQ(DumpExpr(text), tree) << text;

  // 'Erdős' is six bytes in UTF-8 but has FLiteralSize 5, so the size counts characters. The
  // string type of 'abc' has a maximum length equal to its three characters.
  auto commands = ParseAll("SELECT 'Erdős', 'abc' FROM t");
  auto &select = dynamic_cast<const TVlmSqlSelectExpression &>(
      *dynamic_cast<TVlmSqlQuery &>(*commands[0]).FTableExpression->FTableTerm->FTablePrimitive);
  // Gets the simple factor of the I-th select element. The dynamic_cast to a reference throws if
  // that element is anything else.
  auto literal = [&](int I) -> const TVlmSimpleFactor & {
    return dynamic_cast<const TVlmSimpleFactor &>(
        *select.FSelectElements[I]->FScalarExpression->FTerm->FFactor);
  };
  EXPECT_EQ(literal(0).FLiteralSize, 5);
  EXPECT_EQ(static_cast<const TVlmStringType *>(literal(1).FDataType)->MaxLength(), 3u);
}

TEST(SqlParser, LongStringLiteralsGetAnUnboundedType) {
  // Forty thousand characters is far past the short strings tested above. The literal must still
  // parse and print whole, with the same suffix as a short one.
  std::string text(40000, 'x');
  auto tree = DumpExpr("'" + text + "'");
  EXPECT_EQ(tree, "'" + text + "':1");
}

TEST(SqlParser, LocalDecimalSeparatorIsAcceptedOnlyWhenAllowed) {
  // SetAllowLocalFormats is set before InitParsing, and only then does "1,5" read as a single
  // decimal, 1.5.
  TSqlParser parser;
  parser.SetStatementText("1,5");
  parser.SetAllowLocalFormats(true);
  parser.InitParsing(nullptr);
  EXPECT_EQ(Dump(*parser.ParseExpression()), "1.5:3");
  parser.ParseEnd();
  // Without local formats the comma separates list items.
  EXPECT_EQ(DumpExpr("1,5"), "1:20, 5:20");
}

TEST(SqlParser, NamesAndKeywords) {
  // "NEV-1" without blanks is one name, while "NEV - 1" is a subtraction. Names may be quoted with
  // "", with [] or with a leading $, and a doubled closing character stands for itself. A
  // bracketed path names its table by the file's stem, so "[c:\db\Tobrask.DAT].NEV" becomes
  // "Tobrask.NEV". LENGTH prints as LEN.
  const std::pair<const char *, const char *> cases[] = {
      {"NEV-1", "NEV-1"},      {"NEV - 1", "(NEV - 1:20)"},
      {"\"DATE\"", "DATE"},    {"[LEN]", "LEN"},
      {"$NOW", "NOW"},         {"[a[[b]", "a[b"},
      {"\"a\"\"b\"", "a\"b"},  {"Größe_2", "Größe_2"},
      {"t.\"x y\"", "t.x y"},  {"[c:\\db\\Tobrask.DAT].NEV", "Tobrask.NEV"},
      {"[d:x.dat].c", "x.c"},  {"\"LEVEL\"", "LEVEL"},
      {"LENGTH(a)", "LEN(a)"}, {"NUMERIC", "NUMERIC"},
  };
  // Each name goes through DumpExpr, so it must be a whole select element.
  for (auto [text, tree] : cases)
    EXPECT_EQ(DumpExpr(text), tree) << text;
  // Keywords in any letter case; identifiers keep their spelling.
  EXPECT_EQ(DumpOne("select * from Tobrask order by Nev"), DumpOne("SeLeCt * FrOm Tobrask ORDER BY Nev"));
  EXPECT_EQ(DumpOne("select * from Tobrask order by Nev"), "SELECT * FROM Tobrask ORDER BY Nev ASC");
  // Unquoted, LEVEL is a keyword and cannot be a column, while the quoted "\"LEVEL\"" above is
  // accepted.
  EXPECT_EQ(ErrorOf("SELECT LEVEL FROM t").Message, "\"<identifier>\" expected but \"LEVEL\" found");
}

// ------------------------------------------------------------ comments and several statements

TEST(SqlParser, CommentsAreSkipped) {
  // Covers block comments, "--" and "//" line comments, a block comment left open to the end of
  // the text, and a line comment ended by CRLF.
  const char *const texts[] = {
      "/* a */ SELECT * FROM t -- rest", "// line\nSELECT * FROM t // rest", "SELECT /* x **/ * FROM t",
      "SELECT * FROM t /* not closed",   "SELECT --\r\n * FROM t",
  };
  for (const char *text : texts)
    EXPECT_EQ(DumpOne(text), "SELECT * FROM t") << text;
}

TEST(SqlParser, SeveralStatementsInOneText) {
  // ";" separates statements.
  auto commands = ParseAll("SELECT * FROM t; SELECT * FROM u;");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(Dump(*commands[1]), "SELECT * FROM u");
  // Newlines may stand on either side of the ";".
  EXPECT_EQ(ParseAll("DELETE FROM t;\nDROP TABLE t\n;INSERT INTO t VALUES (1)").size(), 3u);

  // A failing statement leaves the commands returned before it with the
  // caller.
  TSqlParser parser;
  // The first statement is complete; the second one ends where a table name is expected.
  parser.SetStatementText("SELECT * FROM t; SELECT * FROM");
  auto first = parser.ParseFirstStatement(nullptr);
  EXPECT_TRUE(first);
  // The first command is still held in "first" after the throw.
  EXPECT_THROW((void)parser.ParseNextStatement(nullptr), EVlmSqlUnexpectedToken);
  // The parser object keeps the last error's text, so it can be read after the exception is
  // caught.
  EXPECT_EQ(parser.ErrorMessage(), "\"<identifier>\" expected but \"<end of statement>\" found");
}

TEST(SqlParser, ConditionExpressionAndFactorEntryPoints) {
  TSqlParser parser;
  // ParseCondition is given the text with no InitParsing call, and it stops after the condition:
  // the trailing word is not reported.
  parser.SetStatementText("a = 1 OR b LIKE 'x' garbage");
  EXPECT_EQ(Dump(*parser.ParseCondition(nullptr)), "OR(a = 1:20, b LIKE 'x':1)");

  parser.SetStatementText("a + 1 b");
  // The same parser object is reused; SetStatementText and InitParsing start it on the new text.
  parser.InitParsing(nullptr);
  EXPECT_EQ(Dump(*parser.ParseExpression()), "(a + 1:20)");
  // ParseEnd throws when a token ("b") is left after the expression.
  EXPECT_THROW(parser.ParseEnd(), EVlmSqlUnexpectedToken);

  parser.SetStatementText("-:p");
  // ParseParameter accepts a unary minus in front of the parameter.
  EXPECT_EQ(Dump(*parser.ParseParameter()), "-:p");
}

// ------------------------------------------------------------ errors

struct TErrorCase {
  // The statement that must fail.
  const char *Text;
  // The code the parser's exception must carry.
  int Code;
  // The exact error message expected.
  const char *Message;
  // The 1-based line of the error.
  int Row;
  // The 1-based column. It is the column of the offending token's first character, not of the
  // offending character itself. In "SELECT * FROM t WHERE NEV # 1" the "#" sits at 27. In "SELECT
  // 1-2" the error names "-" but points to column 8, where "1-2" begins.
  int Col;
};

// Runs each row of kErrors through ErrorOf.
class SqlParseError : public testing::TestWithParam<TErrorCase> {};

// All five fields of the error are compared, so a change of message text or position breaks a row.
TEST_P(SqlParseError, ReportsTheDialectsErrorAtTheToken) {
  const TErrorCase &c = GetParam();
  TParseError e = ErrorOf(c.Text);
  EXPECT_EQ(e.Code, c.Code) << c.Text;
  EXPECT_EQ(e.Message, c.Message) << c.Text;
  EXPECT_EQ(e.Row, c.Row) << c.Text;
  EXPECT_EQ(e.Col, c.Col) << c.Text;
  // Only code 56 comes as EVlmSqlUnexpectedToken.
  EXPECT_EQ(e.Unexpected, c.Code == 56) << c.Text;
}

// An unclosed string is reported at its opening quote (column 29). A LEVEL value out of range is
// reported at the number. ENCRYPTION and PASSWORD must come together, and "ENCRYPTION None"
// followed by PASSWORD fails just as PASSWORD alone does. In default mode, "?" and ":1" are
// refused characters.
const TErrorCase kErrors[] = {
    {"SELECT * FROM t WHERE NEV = 'abc", 56, "\"'\" expected but \"<end of statement>\" found", 1, 29},
    {"SELECT * FROM t WHERE NEV # 1", 45, "The character \"#\" is not allowed here", 1, 27},
    {"SELECT 1-2 FROM t", 45, "The character \"-\" is not allowed here", 1, 8},
    {"SELECT 1a FROM t", 45, "The character \"a\" is not allowed here", 1, 8},
    {"SELECT á FROM t", 45, "The character \"á\" is not allowed here", 1, 8},
    {"SELECT _a FROM t", 45, "The character \"_\" is not allowed here", 1, 8},
    {"SELECT a | b FROM t", 45, "The character \"|\" is not allowed here", 1, 10},
    {"SELECT ? FROM t", 45, "The character \"?\" is not allowed here", 1, 8},
    {"SELECT :1 FROM t", 45, "The character \"1\" is not allowed here", 1, 8},
    {"SELECT * FROM t WHERE a = :", 45, "The character \":\" is not allowed here", 1, 27},
    {"SELECT [abc FROM t", 56, "\"]\" expected but \"<end of statement>\" found", 1, 8},
    {"SELECT \"abc FROM t", 56, "\"\"\" expected but \"<end of statement>\" found", 1, 8},
    {"SELECT TOP x * FROM t", 56, "\"<number>\" expected but \"x\" found", 1, 12},
    {"SELECT TOP 1.5 * FROM t", 25, "Syntax error in expression \"1.5\"", 1, 12},
    {"SELECT * FROM t WHERE NEV ORDER BY NEV", 56, "\"=\" expected but \"ORDER\" found", 1, 27},
    {"VALUES (1)", 56, "\"SELECT\" expected but \"VALUES\" found", 1, 1},
    {"", 56, "\"SELECT\" expected but \"<end of statement>\" found", 1, 1},
    {"SELECT * FROM t x y", 56, "\"<end of statement>\" expected but \"y\" found", 1, 19},
    {"SELECT * FROM t ORDER BY", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 1, 25},
    {"SELECT * FROM t ORDER BY ;", 56, "\"<identifier>\" expected but \";\" found", 1, 26},
    {"SELECT * FROM t ORDER BY a, )", 56, "\"<identifier>\" expected but \")\" found", 1, 29},
    {"SELECT * FROM t ORDER BY t.", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 1, 28},
    {"CREATE TABLE t LEVEL 65542 (a INTEGER)", 43, "The value is outside the allowed range: \"LEVEL 65542\"",
     1, 22},
    {"ALTER TABLE t LEVEL 7 DROP a", 43, "The value is outside the allowed range: \"LEVEL 7\"", 1, 21},
    {"SELECT EXTRACT(foo FROM d) FROM t", 50, "Unknown identifier \"foo\"", 1, 16},
    {"CREATE TABLE t ENCRYPTION Foo PASSWORD 'x' (a INTEGER)", 50, "Unknown identifier \"Foo\"", 1, 27},
    {"CREATE TABLE t ENCRYPTION AES (a INTEGER)", 56, "\"PASSWORD\" expected but \"(\" found", 1, 31},
    {"CREATE TABLE t PASSWORD 'x' (a INTEGER)", 56, "\"ENCRYPTION\" expected but \"(\" found", 1, 29},
    {"CREATE TABLE t ENCRYPTION None PASSWORD 'x' (a INTEGER)", 56, "\"ENCRYPTION\" expected but \"(\" found",
     1, 45},
    {"INSERT INTO t (a) VALUES (1, 2)", 150, "The value list contains more items the the column list", 1, 30},
    {"INSERT INTO t (a + 1) VALUES (1)", 56,
     "\"<name of table, index, column etc.>\" expected but \")\" found", 1, 21},
    {"SELECT 1.2.3.4 FROM t", 41, "Expression not complete", 1, 8},
    {"SELECT 1e FROM t", 46, "\"1e\" is not a valid number", 1, 8},
    {"SELECT 31.02.2019 FROM t", 158, "\"31.02.2019\" is not a valid timestamp", 1, 8},
    {"SELECT 25:99 FROM t", 158, "\"25:99\" is not a valid timestamp", 1, 8},
    {"SELECT 1_ FROM t", 158, "\"1_\" is not a valid timestamp", 1, 8},
    {"SELECT * FROM t WHERE a LIKE 'a' ESCAPE 'xy'", 25, "Syntax error in expression \"xy\"", 1, 41},
    {"SELECT * FROM t WHERE a LIKE 'a' ESCAPE ''", 25, "Syntax error in expression \"\"", 1, 41},
    {"SELECT * FROM t WHERE a = 'a' ESCAPE '!'", 56, "\"<end of statement>\" expected but \"ESCAPE\" found",
     1, 31},
    {"SELECT CURRENTRECORDID(a + 1) FROM t", 25, "Argument to CurrentRecordId must be a table name literal",
     1, 24},
    {"SELECT UPPER(a, b) FROM t", 56, "\")\" expected but \",\" found", 1, 15},
    {"SELECT ROUND(a) FROM t", 56, "\",\" expected but \")\" found", 1, 15},
    {"SELECT Pos(a) FROM t", 56, "\",\" expected but \")\" found", 1, 13},
    {"SELECT DATE FROM t", 56, "\"<string>\" expected but \"FROM\" found", 1, 13},
    {"SELECT CAST(a AS 5) FROM t", 56, "\"<identifier>\" expected but \"5\" found", 1, 18},
    {"ALTER TABLE t ADD COLUMN a FOO", 56, "\"<data type>\" expected but \"FOO\" found", 1, 28},
    {"CREATE TABLE t (a VARCHAR)", 56, "\"(\" expected but \")\" found", 1, 26},
    {"SELECT TODAY() FROM t", 56, "\"FROM\" expected but \"(\" found", 1, 13},
    {"CREATE VIEW v", 56, "\"TABLE\" expected but \"VIEW\" found", 1, 8},
    {"DROP VIEW v", 56, "\"TABLE\" expected but \"VIEW\" found", 1, 6},
    {"SELECT * FROM a JOIN b", 56, "\"ON\" expected but \"<end of statement>\" found", 1, 23},
    {"SELECT * FROM t WHERE a IS 1", 56, "\"NULL\" expected but \"1\" found", 1, 28},
    {"SELECT * FROM t WHERE a = 1 OR", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 1,
     31},
};

// Each row becomes its own test case, named by its index.
INSTANTIATE_TEST_SUITE_P(Errors, SqlParseError, testing::ValuesIn(kErrors));

TEST(SqlParser, ParameterMarksDependOnOdbcMode) {
  // In ODBC mode, a ":name" parameter is a refused character.
  EXPECT_EQ(ErrorOf("SELECT * FROM t WHERE a = :p", true).Message, "The character \":\" is not allowed here");
  // In ODBC mode, "?" marks are named Param1, Param2 and so on, in text order.
  EXPECT_EQ(DumpWhere("a = ? AND b = ?", true), "AND(a = :Param1, b = :Param2)");
}

TEST(SqlParser, ErrorsOnLaterLinesCarryTheirRowColumnAndLine) {
  // Rows count both CRLF and LF endings.
  TParseError e = ErrorOf("SELECT *\r\nFROM t\n\tWHERE a # 1");
  EXPECT_EQ(e.Row, 3);
  // A tab counts as one column: the tab is 1, WHERE is 2 to 6, "a" is 8 and "#" is 10.
  EXPECT_EQ(e.Col, 10);
  // The reported line is given without its line ending.
  EXPECT_EQ(e.Line, "\tWHERE a # 1");

  // The session's services keep the place of the last compiler error.
  try {
    ParseAll("SELECT *\nFROM t WHERE a = 'x");
  } catch (const EVlmEngine &exc) {
    // TVlmServices takes the place of the error from the exception.
    TVlmServices services;
    // SetLastError returns the error code negated: 56 gives -56.
    EXPECT_EQ(services.SetLastError(exc), -56);
    EXPECT_EQ(services.LastErrorLineNo(), 2);
    EXPECT_EQ(services.LastErrorPos(), 18);
    EXPECT_EQ(services.LastErrorLine(), "FROM t WHERE a = 'x");
    EXPECT_EQ(services.LastErrorUnitName(), "SQL command");
  }
}

// A "(" is read as a condition and, failing that, as the start of an
// expression: the error reported is the one found furthest into the text.
TEST(SqlParser, ErrorInAParenthesisedConditionIsReportedWhereItIs) {
  // A text that must fail, with the position and message expected for it.
  struct TCase {
    const char *Text;
    int Row, Col;
    const char *Message;
  } cases[] = {
      {"SELECT *\nFROM t\nWHERE (a = 1\n  AND b = 2\n  AND c = = 3)", 5, 11,
       "\"<identifier>\" expected but \"=\" found"},
      {"SELECT * FROM t WHERE (1 + 2) = = 3", 1, 33, "\"<identifier>\" expected but \"=\" found"},
      {"SELECT * FROM t WHERE ((a = 1) OR (b = 2 AND (c < )))", 1, 51,
       "\"<identifier>\" expected but \")\" found"},
      {"SELECT * FROM t WHERE (a = 1", 1, 29, "\")\" expected but \"<end of statement>\" found"},
  };
  // In each case the condition reading and the expression reading both fail. The reported position
  // must be the one further into the text, not the position of the "(".
  for (const TCase &c : cases) {
    TParseError e = ErrorOf(c.Text);
    EXPECT_EQ(std::pair(e.Row, e.Col), std::pair(c.Row, c.Col)) << c.Text;
    EXPECT_EQ(e.Message, c.Message) << c.Text;
  }
}

// ------------------------------------------------------------ long and deep texts

TEST(SqlParser, LongChainsParsePrintAndFreeWithoutDeepRecursion) {
  // Chains of 100000 links are built. Nesting this deep by recursion would risk the stack while
  // parsing, printing or destroying the tree.
  const int n = 100000;
  std::string cond, sum;
  for (int i = 0; i < n; ++i) {
    cond += (i ? " OR " : "") + std::string("a = ") + std::to_string(i);
    // Every third operator is "+" and the others are "-", which exercises the flipped operators
    // after a minus along the whole chain.
    sum += (i ? (i % 3 ? " - " : " + ") : "") + std::string("x") + std::to_string(i);
  }
  TSqlParser parser;
  parser.SetStatementText(cond);
  auto c = parser.ParseCondition(nullptr);
  int count = 0;
  for (const TVlmSearchCondition *p = c.get(); p; p = p->FSearchCondition.get())
    ++count;
  // Each OR adds exactly one link, so the count equals the number of comparisons.
  EXPECT_EQ(count, n);
  // SqlText must give back the exact input text for such a chain.
  EXPECT_EQ(c->SqlText(), cond);

  parser.SetStatementText(sum);
  parser.InitParsing(nullptr);
  auto e = parser.ParseExpression();
  parser.ParseEnd();
  // The sum must also print back exactly, with the flipped operators restored. Both trees are
  // destroyed when the test ends, which is the freeing the test name refers to.
  EXPECT_EQ(e->SqlText(), sum);
}

// A "(" that turns out to open an expression is read twice; the inner
// levels must not be read again for every outer one: 30 levels of CASE take
// milliseconds, not years. Nor is a simple CASE in the operand of another
// one copied for every WHEN above it.
TEST(SqlParser, NestedCaseParsesInTimeLinearInItsDepth) {
  // Each of the 30 rounds wraps the previous text once more. The searched form puts a "(" before
  // each CASE, so it is read twice; the simple form nests inside THEN; the operand form nests
  // inside the CASE operand.
  std::string searched = "x = 1", simple = "x", operand = "x";
  for (int i = 0; i < 30; ++i) {
    searched = "(CASE WHEN " + searched + " THEN 1 ELSE 0 END) = 1";
    simple = "CASE y WHEN 1 THEN (" + simple + ") WHEN 2 THEN 2 END";
    operand = "CASE " + operand + " WHEN 1 THEN 2 WHEN 2 THEN 1 END";
  }
  // The third text joins both kinds of nesting inside parenthesised conditions.
  for (const std::string &text :
       {searched, simple + " = 1", "(" + searched + ") AND (" + simple + " = 2)", operand + " = 1"}) {
    auto t0 = std::chrono::steady_clock::now();
    std::string tree = DumpWhere(text);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Two seconds is a generous bound. Rereading the inner levels once per outer level would take
    // vastly longer.
    EXPECT_LT(seconds, 2.0) << text;
    // A second parse must give the same tree as the timed one.
    EXPECT_EQ(DumpWhere(text), tree);
  }
}

TEST(SqlParser, NestingBeyondTheLimitFailsInsteadOfExhaustingTheStack) {
  // Builds Depth openers around Inner, followed by Depth ")" characters.
  auto nested = [](int Depth, const std::string &Open, const std::string &Inner) {
    std::string text = "SELECT * FROM t WHERE ";
    for (int i = 0; i < Depth; ++i)
      text += Open;
    text += Inner;
    for (int i = 0; i < Depth; ++i)
      text += ")";
    return text;
  };
  // A hundred levels are well within the limit.
  EXPECT_NO_THROW(ParseAll(nested(100, "(", "a = 1")));
  EXPECT_NO_THROW(ParseAll(nested(100, "UPPER(", "a") + " = 'x'"));
  // Each of the three texts has 100000 levels: parentheses, nested function calls, and subqueries
  // inside IN. All must stop with code 187 and the 512-level message.
  for (const std::string &text : {nested(100000, "(", "a = 1"), nested(100000, "UPPER(", "a") + " = 'x'",
                                  nested(100000, "a IN (SELECT b FROM u WHERE ", "c = 1")}) {
    TParseError e = ErrorOf(text);
    EXPECT_EQ(e.Code, 187);
    EXPECT_EQ(e.Message, "This feature is not supported: Nesting deeper than 512 levels");
  }
}

// ------------------------------------------------------------ mutated texts

// Statements with characters deleted, doubled or replaced either parse or
// fail with a parse error: never another exception, never a crash.
TEST(SqlParser, MutatedStatementsParseOrFailWithAParseError) {
  // The corpus is the two statements tested first plus every row of kStatements.
  std::vector<std::string> corpus = {kSearch, "Select * FROM Tobrask ORDER By NEV"};
  for (const TTreeCase &c : kStatements)
    corpus.push_back(c.Text);
  // These are characters that matter to the scanner, plus digits, letters and two non-ASCII
  // letters. Edits work on bytes, so they can also split a multi-byte UTF-8 character.
  const std::string alphabet = "'\"[]()$:?.,;*+-/%|<>=!_ \n09aZőé";
  // The fixed seed makes the sequence of mutations the same on every run.
  uint32_t seed = 12345;
  // A linear congruential generator. The low bits of such a generator repeat with short periods,
  // which is why the state is shifted right by 8 before the modulo.
  auto next = [&seed](uint32_t Bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % Bound;
  };
  // Each of the 3000 rounds takes a random corpus text and applies 1 to 3 edits.
  for (int round = 0; round < 3000; ++round) {
    std::string text = corpus[next(static_cast<uint32_t>(corpus.size()))];
    // The loop stops early if the edits empty the text, since next(0) would divide by zero.
    for (int edits = 1 + static_cast<int>(next(3)); edits > 0 && !text.empty(); --edits) {
      size_t at = next(static_cast<uint32_t>(text.size()));
      switch (next(3)) {
      // Deletes the byte at "at".
      case 0:
        text.erase(at, 1);
        break;
      // Inserts one alphabet character before "at".
      case 1:
        text.insert(at, 1, alphabet[next(static_cast<uint32_t>(alphabet.size()))]);
        break;
      // Replaces the byte at "at" with an alphabet character.
      default:
        text[at] = alphabet[next(static_cast<uint32_t>(alphabet.size()))];
        break;
      }
    }
    // ODBC mode is chosen at random for each round.
    try {
      // SqlText is called on every command so that printing also runs on trees built from damaged
      // text.
      for (auto &cmd : ParseAll(text, next(2) == 0))
        (void)cmd->SqlText();
    } catch (const ESqlParser &) {
    } catch (const std::exception &e) {
      // Any exception other than a parse error is a failure, and it is reported with the text that
      // caused it.
      ADD_FAILURE() << "\"" << text << "\": " << e.what();
    }
  }
}
