// Virtual relations: a live table query is the table itself under a name of
// its own, every table a statement names is reached through a relation of
// its own, and accessors on either (and on result sets) follow the changes
// of the table below.
#include <gtest/gtest.h>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmSession.h"
#include "engine/sql/VlmAliasRelation.h"
#include "engine/sql/VlmStatement.h"
#include "engine/sql/VlmStatementHandles.h"
#include "tools/ShellFixture.h"

namespace {

class AliasRelationTest : public ::testing::Test {
protected:
  void SetUp() override {
    MakeSampleTable(Dir.Path());
    Sess = VlmCreateSession(u"");
    ASSERT_GT(Sess, 0);
    ASSERT_EQ(VlmSessOpenDb(Sess, Dir.Path(), "", "", 40960, 0), vrcOk);
  }
  ~AliasRelationTest() override { TSessionList::Instance().DeleteAll(); }

  // Executes Sql (cursor type 2), opens its result table and deletes the
  // statement: the handle.
  int16_t ResultTable(const std::u16string &Sql, int32_t Rows) {
    const int16_t s = VlmSessCreateStatement(Sess);
    EXPECT_EQ(VlmStmtSetSqlText(s, Sql), 0);
    EXPECT_EQ(VlmStmtPrepare(s, 2), 0);
    EXPECT_EQ(VlmStmtExecute(s), Rows);
    Catalog = &VlmStatementOf(s)->Catalog();
    const int16_t t = VlmStmtCreateResultTableHdl(s);
    EXPECT_GT(t, 0);
    EXPECT_EQ(VlmStmtDelete(s), 0);
    return t;
  }
  TVlmRelation &Table() { return *Catalog->GetRelation(Catalog->FindRltnIdx("Proba")); }
  // Column 1 of the current record ("(null)" for NULL).
  static std::string Name(TVlmAccessor &A) {
    std::string s;
    return A.Relation().GetAsStringA(A.GetRecordPtr(), 1, s) < 0 ? "(error)" : s;
  }
  static std::string Names(TVlmAccessor &A) {
    std::string names;
    for (int16_t r = A.First(); r == 0; r = A.Next())
      names += Name(A) + "|";
    return names;
  }
  void DeleteFromTable(int32_t RecNo) {
    TVlmRelation &t = Table();
    std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()));
    ASSERT_EQ(t.ReadRecord(RecNo, rec.data()), 0);
    ASSERT_EQ(t.DeleteRecord(rec.data(), RecNo), 0);
  }

  TTestDir Dir;
  int16_t Sess = 0;
  TVlmCatalog *Catalog = nullptr;
};

// "a, \"b\"\nc" with its line break as the shell would not print it.
const std::string kAbc = "a, \"b\"\nc";

TEST_F(AliasRelationTest, LiveTableQueryIsTheTableUnderItsOwnName) {
  const int16_t t = ResultTable(u"SELECT * FROM Proba ORDER BY NEV", 5);
  TVlmAccessor &a = *VlmTableAccessor(t);
  auto *result = dynamic_cast<TVlmVirtualRelation *>(&a.Relation());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Name().rfind("TableResultSet", 0), 0u) << result->Name();
  auto *alias = dynamic_cast<TVlmVirtualRelation *>(&result->BaseRelation());
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->Name().rfind("AliasForProba", 0), 0u) << alias->Name();
  EXPECT_EQ(&result->Table(), &Table());
  EXPECT_EQ(result->ColumnCount(), Table().ColumnCount());
  EXPECT_FALSE(Catalog->FindRltnIdx("Proba") == result->RltnIdx());
  EXPECT_EQ(Names(a), "||" + kAbc + "|\xD5r\xFClt \xDCgyv\xE9\x64 \xFB|plain|");

  // a record appended to the table is in the result at once, in its order
  TVlmRelation &table = Table();
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  ASSERT_EQ(table.InitRecord(rec.data(), true), 0);
  table.SetAnsiString(rec.data(), 1, "Alad\xE1r");
  ASSERT_EQ(table.AppendRecord(rec.data(), nullptr), 6);
  EXPECT_EQ(result->RecordCount(), 6);
  EXPECT_EQ(Names(a), "||" + kAbc + "|Alad\xE1r|\xD5r\xFClt \xDCgyv\xE9\x64 \xFB|plain|");

  // the accessor on the result learns of a deletion in the table: standing
  // on "plain" (record 1), it goes on to the next row
  ASSERT_EQ(a.Last(), 0);
  ASSERT_EQ(Name(a), "plain");
  ASSERT_EQ(a.Prior(), 0);
  ASSERT_EQ(a.Prior(), 0);
  ASSERT_EQ(Name(a), "Alad\xE1r");
  const int32_t aladar = a.CurrentRecordNo();
  DeleteFromTable(aladar);
  EXPECT_TRUE(a.RecordWasDeleted());
  EXPECT_EQ(a.Next(), 0);
  EXPECT_EQ(Name(a), "plain");
  EXPECT_EQ(result->RecordCount(), 5);

  // emptying the result empties the table
  EXPECT_EQ(result->ClearDat(), 5);
  EXPECT_EQ(Table().RecordCount(), 0);
  EXPECT_EQ(a.First(), -19);
  EXPECT_EQ(VlmTableDelete(t), 0);
  // the statement's relations go with the last handle; the table stays
  EXPECT_EQ(Catalog->FindRltnIdx("TableResultSet1"), 0);
  EXPECT_EQ(Catalog->FindRltnIdx("AliasForProba1"), 0);
  EXPECT_GT(Catalog->FindRltnIdx("Proba"), 0);
}

// ORDER BY DESC never reads an ascending index backwards: it has its own.
TEST_F(AliasRelationTest, DescendingOrderGetsAnIndexOfItsOwn) {
  uint8_t ascending = 255, descending = 255;
  for (auto [sql, index] : {std::pair{u"SELECT * FROM Proba ORDER BY NEV", &ascending},
                            std::pair{u"SELECT * FROM Proba ORDER BY NEV DESC", &descending}}) {
    const int16_t s = VlmSessCreateStatement(Sess);
    ASSERT_EQ(VlmStmtSetSqlText(s, sql), 0);
    ASSERT_EQ(VlmStmtPrepare(s, 2), 0);
    *index = VlmStatementOf(s)->ResultIndexNo();
    EXPECT_EQ(VlmStmtDelete(s), 0);
  }
  EXPECT_LT(ascending, 128);
  EXPECT_LT(descending, 128);
  EXPECT_NE(ascending, descending);
}

// A result set's rows refer to records of the table: a record deleted in
// the table takes its row out of the result, the later rows move up, a
// record moved into the freed number is still shown, and an accessor on the
// result stays on its row (or goes on to the next when its row went).
TEST_F(AliasRelationTest, ResultSetFollowsDeletionsInTheTable) {
  // rows in order: NULL (record 4), "" (3), kAbc (2), Őrült (5), plain (1)
  const int16_t t = ResultTable(u"SELECT NEV, N FROM Proba WHERE 1 = 1 ORDER BY NEV", 5);
  TVlmAccessor &a = *VlmTableAccessor(t);
  const std::string orult = "\xD5r\xFClt \xDCgyv\xE9\x64 \xFB";
  ASSERT_EQ(a.GotoRecord(4), 0);
  ASSERT_EQ(Name(a), orult);
  // record 2 goes; the table moves its last record (5) into number 2
  DeleteFromTable(2);
  EXPECT_EQ(a.Relation().RecordCount(), 4);
  EXPECT_EQ(a.CurrentRecordNo(), 3);
  EXPECT_EQ(Name(a), orult);
  // the row's own record goes (number 2 now); the accessor moves on
  DeleteFromTable(2);
  EXPECT_TRUE(a.RecordWasDeleted());
  EXPECT_EQ(a.CurrentRecordNo(), 3);
  EXPECT_EQ(Name(a), "plain");
  EXPECT_EQ(Names(a), "||plain|");
  EXPECT_EQ(VlmTableDelete(t), 0);
}

} // namespace
