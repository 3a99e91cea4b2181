// Scalar subqueries as values: in the select list, in arithmetic of WHERE,
// correlated (also through two levels) and not; no row gives NULL, more
// than one row error 161; the values stay with the result's rows after the
// statement is gone.
#include "StatementFixture.h"

#include "engine/sql/VlmResultSet.h"
#include "engine/sql/VlmStatement.h"

namespace {

class ScalarSubqueryTest : public TKwDatabase {
protected:
  void SetUp() override {
    Open({{"t", {{1, "x"}, {2, "y"}, {3, "z"}, {std::nullopt, "n"}}},
          {"u", {{1, "p"}, {1, "q"}, {3, "r"}}},
          {"e", {}}});
  }
};

TEST_F(ScalarSubqueryTest, SubqueryValuesInSelectListAndConditions) {
  const struct {
    const char16_t *Sql;
    const char *Rows;
  } cases[] = {
      // correlated, in the select list; the NULL key counts nothing
      {u"SELECT W, (SELECT COUNT(*) FROM u WHERE u.K = t.K) FROM t ORDER BY W", "n|0;x|2;y|0;z|1"},
      {u"SELECT W, (SELECT COUNT(*) FROM u WHERE u.K = t.K) AS N FROM t ORDER BY 2 DESC, 1",
       "x|2;z|1;n|0;y|0"},
      {u"SELECT W, (SELECT MAX(K) FROM u) * 10 + K FROM t WHERE K = 1", "x|31"},
      // in arithmetic, on either side of the comparison
      {u"SELECT W FROM t WHERE K = (SELECT MAX(K) FROM u) - 2", "x"},
      {u"SELECT W FROM t WHERE K + 1 = (SELECT MAX(K) FROM u)", "y"},
      {u"SELECT W FROM t WHERE (SELECT COUNT(*) FROM u WHERE u.K = t.K) = 2", "x"},
      {u"SELECT W FROM t WHERE K = CASE WHEN (SELECT COUNT(*) FROM e) = 0 THEN 3 ELSE 1 END", "z"},
      // nested, and correlated with the query two levels out
      {u"SELECT W FROM t WHERE K = (SELECT MIN(K) FROM u WHERE u.K > (SELECT MIN(K) FROM u))", "z"},
      {u"SELECT W, (SELECT COUNT(*) FROM u WHERE u.K = t.K AND u.W > (SELECT MIN(W) FROM u x WHERE x.K = t.K)) "
       u"FROM t ORDER BY W",
       "n|0;x|1;y|0;z|0"},
      // an aggregated query with a subquery that depends on no row; HAVING,
      // DISTINCT and ON
      {u"SELECT COUNT(*), (SELECT COUNT(*) FROM u) FROM t", "4|3"},
      {u"SELECT K, COUNT(*) FROM u GROUP BY K HAVING COUNT(*) >= (SELECT COUNT(*) FROM e) + 2", "1|2"},
      {u"SELECT DISTINCT (SELECT COUNT(*) FROM u WHERE u.K = t.K) FROM t ORDER BY 1", "0;1;2"},
      // grouped: a subquery that reads only GROUP BY columns has one value
      // per group; one that reads another column has none
      {u"SELECT K, COUNT(*), (SELECT COUNT(*) FROM u WHERE u.K = t.K) FROM t GROUP BY K ORDER BY K",
       "|1|0;1|1|2;2|1|0;3|1|1"},
      {u"SELECT COUNT(*), K + (SELECT MAX(K) FROM u WHERE u.K <= t.K) FROM t GROUP BY K", "1|;1|2;1|3;1|6"},
      {u"SELECT COUNT(*), (SELECT MAX(K) FROM u WHERE u.W > t.W) FROM t GROUP BY K", "error 172"},
      {u"SELECT t.W, u.W FROM t JOIN u ON u.K = t.K AND u.W = (SELECT MAX(W) FROM u)", "z|r"},
      // no row: NULL
      {u"SELECT W, (SELECT W FROM u WHERE u.K = t.K + 10) FROM t WHERE K = 1", "x|"},
      {u"SELECT W FROM t WHERE K = (SELECT K FROM u WHERE K > 5)", ""},
      {u"SELECT COUNT(*) FROM t WHERE (SELECT K FROM e) IS NULL", "4"},
      // more than one row, more than one column
      {u"SELECT W, (SELECT W FROM u WHERE u.K = t.K) FROM t", "error 161"},
      {u"SELECT W FROM t WHERE K = (SELECT K FROM u)", "error 161"},
      {u"SELECT W, (SELECT K, W FROM u) FROM t", "error 44"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Rows(c.Sql), c.Rows) << static_cast<int>(&c - cases) << " " << LastError();
}

// The query component takes the result's handle and then frees the
// statement: a subquery's values are kept with the rows.
TEST_F(ScalarSubqueryTest, ValuesOutliveTheStatement) {
  const int16_t s = Run(u"SELECT W, (SELECT COUNT(*) FROM u WHERE u.K = t.K) FROM t ORDER BY W");
  ASSERT_GT(s, 0) << LastError();
  const int16_t h = VlmStmtCreateResultTableHdl(s);
  ASSERT_GT(h, 0);
  Handles.push_back(h);
  // prepared again, the statement runs the same
  EXPECT_EQ(VlmStmtPrepare(s, 2), 0) << LastError();
  EXPECT_EQ(VlmStmtExecute(s), 4);
  EXPECT_EQ(VlmStmtUnprepare(s), 0);
  EXPECT_EQ(VlmStmtDelete(s), 0);
  EXPECT_EQ(RowsOf(h), "n|0;x|2;y|0;z|1");
}

} // namespace

namespace {

// A subquery that reads no outer row is a constant of the run: it bounds
// an index range (one row read of four); a correlated one does not.
TEST_F(ScalarSubqueryTest, UncorrelatedSubqueryBoundsAnIndexRange) {
  const int16_t s = Run(u"SELECT W FROM t WHERE K = (SELECT MAX(K) FROM u)");
  ASSERT_GT(s, 0) << LastError();
  TVlmQueryCommand *q = VlmStatementOf(s)->LastQuery();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->ResultSet()->RowCount(), 1);
  EXPECT_EQ(q->RowAccessCount(), 1);
  const int16_t c = Run(u"SELECT W FROM t WHERE K = (SELECT MAX(K) FROM u WHERE u.K <= t.K)");
  ASSERT_GT(c, 0) << LastError();
  EXPECT_EQ(VlmStatementOf(c)->LastQuery()->ResultSet()->RowCount(), 2); // t.K 1 and 3
  EXPECT_EQ(VlmStatementOf(c)->LastQuery()->RowAccessCount(), 4);
}

} // namespace
