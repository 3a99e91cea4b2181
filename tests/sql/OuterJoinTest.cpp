// Outer joins whose operands are themselves joins, against rows worked out
// by hand: NULL keys that never match, duplicate keys, empty operands, a
// WHERE that keeps only the rows without partner, and bounds read from a
// table outside the join.
#include "StatementFixture.h"

namespace {

class OuterJoinTest : public TKwDatabase {
protected:
  void SetUp() override {
    Open({{"a", {{1, "a1"}, {2, "a2"}, {std::nullopt, "an"}, {2, "a2b"}}},
          {"b", {{1, "b1"}, {2, "b2"}, {3, "b3"}, {std::nullopt, "bn"}}},
          {"c", {{2, "c2"}, {3, "c3"}, {3, "c3b"}, {std::nullopt, "cn"}}},
          {"e", {}}});
  }
};

TEST_F(OuterJoinTest, FullJoinWithAJoinedOperandGivesEveryRowOnce) {
  const struct {
    const char16_t *Sql;
    const char *Rows; // in any order
  } cases[] = {
      // b JOIN c is (b2,c2) (b3,c3) (b3,c3b); a2 and a2b share b2's pair,
      // a1 and the NULL key find none, the b3 pairs find no a
      {u"SELECT a.W, b.W, c.W FROM a FULL JOIN (b JOIN c ON b.K = c.K) ON a.K = b.K",
       "|b3|c3;|b3|c3b;a1||;a2b|b2|c2;a2|b2|c2;an||"},
      // only the pairs without partner: none comes again with a NULL left
      // side after it found one
      {u"SELECT a.W, b.W, c.W FROM a FULL JOIN (b JOIN c ON b.K = c.K) ON a.K = b.K WHERE a.W IS NULL",
       "|b3|c3;|b3|c3b"},
      {u"SELECT a.W, b.W, c.W FROM a FULL JOIN (b JOIN c ON b.K = c.K) ON a.K = b.K WHERE b.W IS NULL",
       "a1||;an||"},
      // both operands joins
      {u"SELECT a.W, b.W, x.W FROM (a JOIN c ON a.K = c.K) FULL JOIN (b JOIN c x ON b.K = x.K) ON a.K = b.K",
       "|b3|c3;|b3|c3b;a2b|b2|c2;a2|b2|c2"},
      // an empty right operand, an empty left one
      {u"SELECT a.W, b.W FROM a FULL JOIN (b JOIN e ON b.K = e.K) ON a.K = b.K", "a1|;a2b|;a2|;an|"},
      {u"SELECT e.W, b.W, c.W FROM e FULL JOIN (b JOIN c ON b.K = c.K) ON e.K = b.K",
       "|b2|c2;|b3|c3;|b3|c3b"},
      // the joined operand is an outer join itself
      {u"SELECT a.W, b.W, c.W FROM a FULL JOIN (b LEFT JOIN c ON b.K = c.K) ON a.K = b.K",
       "|b3|c3;|b3|c3b;|bn|;a1|b1|;a2b|b2|c2;a2|b2|c2;an||"},
      {u"SELECT a.W, b.W, c.W FROM a FULL JOIN (b FULL JOIN c ON b.K = c.K) ON a.K = c.K",
       "||cn;|b1|;|b3|c3;|b3|c3b;|bn|;a1||;a2b|b2|c2;a2|b2|c2;an||"},
      // a WHERE comparing with the left operand bounds no range inside the
      // materialised join (an index on c.K would be made for it)
      {u"SELECT a.W, b.W, c.W FROM a FULL JOIN (b JOIN c ON b.K = c.K) ON a.K = b.K WHERE c.K = a.K",
       "a2b|b2|c2;a2|b2|c2"},
      // RIGHT: the joined operand is the preserved side
      {u"SELECT a.W, b.W, c.W FROM a RIGHT JOIN (b JOIN c ON b.K = c.K) ON a.K = b.K",
       "|b3|c3;|b3|c3b;a2b|b2|c2;a2|b2|c2"},
      {u"SELECT COUNT(*) FROM a FULL JOIN (b JOIN c ON b.K = c.K) ON a.K = b.K", "6"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SortedRows(c.Sql), Sorted(c.Rows)) << LastError();
}

// The materialised operand is computed again by every run: a row appended
// between two runs is in the second.
TEST_F(OuterJoinTest, MaterialisedOperandFollowsTheTableFromRunToRun) {
  const int16_t s = Run(u"SELECT a.W, b.W, c.W FROM a FULL JOIN (b JOIN c ON b.K = c.K) ON a.K = b.K");
  ASSERT_GT(s, 0) << LastError();
  EXPECT_EQ(VlmStmtExecute(s), 6);
  // the statement has the table open already
  const int32_t rltn = VlmSessFindRltnHdl(Sess, "c");
  ASSERT_GT(rltn, 0) << LastError();
  const int16_t t = VlmTableCreate(rltn, "c");
  ASSERT_GT(t, 0);
  ASSERT_EQ(VlmTableAppend(t), 0);
  ASSERT_EQ(VlmTablePutFieldAsInteger(t, 1, 1), 0);
  ASSERT_EQ(VlmTablePutFieldAsString(t, 2, u"c1"), 0);
  ASSERT_EQ(VlmTablePost(t), 0) << LastError();
  // (b1, c1) now partners a1
  EXPECT_EQ(VlmStmtExecute(s), 6);
  const int16_t h = VlmStmtCreateResultTableHdl(s);
  ASSERT_GT(h, 0);
  EXPECT_NE(RowsOf(h).find("a1|b1|c1"), std::string::npos) << RowsOf(h);
  EXPECT_EQ(VlmTableDelete(h), 0);
  EXPECT_EQ(VlmTableDelete(t), 0);
}

} // namespace
