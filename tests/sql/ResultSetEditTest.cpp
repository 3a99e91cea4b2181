// Editing through a statement's result: a result over one table edits,
// deletes and appends the table's records, and every other result and
// cursor over the table shows the change; results over several tables or
// of computed rows refuse with their codes and change nothing.
#include "StatementFixture.h"

#include "engine/session/VlmCursor.h"

namespace {

class ResultSetEditTest : public TKwDatabase {
protected:
  void SetUp() override { Open({{"t", {{1, "x"}, {2, "y"}, {3, "z"}}}, {"u", {{1, "p"}}}}); }
  std::string LastCode() { return LastError().substr(0, LastError().find(' ')); }
};

TEST_F(ResultSetEditTest, SingleTableResultWritesItsTable) {
  const int16_t h = Handle(u"SELECT W, K, W || '!' FROM t WHERE K >= 2 ORDER BY W DESC");
  ASSERT_GT(h, 0) << LastError();
  const int16_t live = Handle(u"SELECT * FROM t");                 // the table itself
  const int16_t other = Handle(u"SELECT K, W FROM t WHERE K > 0"); // another result
  ASSERT_GT(live, 0);
  ASSERT_GT(other, 0);
  EXPECT_EQ(VlmTableCanModify(h), 1);
  EXPECT_EQ(RowsOf(h), "z|3|z!;y|2|y!");

  // edit: the data column goes to the record, the calculated one is
  // computed from it
  ASSERT_EQ(VlmTableFirst(h), 1);
  ASSERT_EQ(VlmTableEdit(h), 0) << LastError();
  ASSERT_EQ(VlmTablePutFieldAsString(h, 1, u"zz"), 0);
  ASSERT_EQ(VlmTablePutFieldAsString(h, 3, u"ignored"), 0);
  // the record is being edited: another editor of it is refused
  ASSERT_EQ(VlmTableLast(other), 1);
  EXPECT_EQ(VlmTableEdit(other), vrcTableLocked);
  ASSERT_EQ(VlmTablePost(h), 0) << LastError();
  EXPECT_EQ(RowsOf(h), "zz|3|zz!;y|2|y!");
  EXPECT_EQ(RowsOf(live), "1|x;2|y;3|zz");
  EXPECT_EQ(RowsOf(other), "1|x;2|y;3|zz");

  // delete: the record goes, and with it the row of every result
  ASSERT_EQ(VlmTableLast(h), 1);
  ASSERT_EQ(VlmTableDeleteRecord(h), 0) << LastError();
  EXPECT_EQ(RowsOf(h), "zz|3|zz!");
  EXPECT_EQ(RowsOf(live), "1|x;3|zz");
  EXPECT_EQ(RowsOf(other), "1|x;3|zz");

  // append: a new record, the result's last row whatever its order
  ASSERT_EQ(VlmTableAppend(h), 0) << LastError();
  ASSERT_EQ(VlmTablePutFieldAsString(h, 1, u"new"), 0);
  ASSERT_EQ(VlmTablePutFieldAsInteger(h, 2, 7), 0);
  ASSERT_EQ(VlmTablePost(h), 0) << LastError();
  EXPECT_EQ(RowsOf(h), "zz|3|zz!;new|7|new!");
  EXPECT_EQ(VlmTableGetRowCount(h), 2);
  EXPECT_EQ(RowsOf(live), "1|x;3|zz;7|new");
  // running the statement again keeps the rows that satisfy it
  EXPECT_EQ(Rows(u"SELECT W FROM t WHERE K >= 2 ORDER BY W DESC"), "zz;new");
}

// A static (key-set) table query is a result of the table's records: it
// writes the table too.
TEST_F(ResultSetEditTest, StaticTableQueryWritesItsTable) {
  const int16_t h = Handle(u"SELECT * FROM t ORDER BY W DESC", 0);
  ASSERT_GT(h, 0) << LastError();
  ASSERT_EQ(VlmTableFirst(h), 1);
  ASSERT_EQ(VlmTableEdit(h), 0) << LastError();
  ASSERT_EQ(VlmTablePutFieldAsString(h, 2, u"a"), 0);
  ASSERT_EQ(VlmTablePost(h), 0) << LastError();
  EXPECT_EQ(Rows(u"SELECT K, W FROM t ORDER BY K"), "1|x;2|y;3|a");
}

TEST_F(ResultSetEditTest, ResultsOfSeveralTablesOrOfComputedRowsRefuse) {
  for (const char16_t *sql :
       {u"SELECT t.W, u.W FROM t JOIN u ON t.K = u.K", u"SELECT K, COUNT(*) FROM t GROUP BY K",
        u"SELECT DISTINCT W FROM t", u"SELECT W FROM t UNION SELECT W FROM u", u"SELECT COUNT(*) FROM t"}) {
    const int16_t h = Handle(sql);
    ASSERT_GT(h, 0) << LastError();
    EXPECT_EQ(VlmTableCanModify(h), 0);
    ASSERT_EQ(VlmTableFirst(h), 1);
    // a handle that may not change its relation: -30, engine error 34
    for (auto change : {VlmTableEdit, VlmTableAppend, VlmTableDeleteRecord}) {
      EXPECT_EQ(change(h), vrcTableReadOnly);
      EXPECT_EQ(LastCode(), "-34");
    }
    // the result itself refuses as well, whoever asks
    TVlmAccessor *a = VlmTableAccessor(h);
    EXPECT_EQ(a->Edit(), -160);
    EXPECT_EQ(a->Append(), -34);
    EXPECT_EQ(a->DeleteRecord(), -160);
  }
  EXPECT_EQ(Rows(u"SELECT K, W FROM t"), "1|x;2|y;3|z");
  EXPECT_EQ(Rows(u"SELECT K, W FROM u"), "1|p");
}

} // namespace
