// INSERT, UPDATE and DELETE through the flat statement functions over a
// directory database: the columns filled, the rows changed and counted,
// the failure codes, typed copies of INSERT ... SELECT, parameters of
// prepared statements, integrity rules and transactions.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatement.h"
#include "engine/sql/VlmStatementHandles.h"
#include "session/CatalogTestSupport.h"

namespace {

// Each test gets a fresh session in Sess. The helpers build SQL text, run it through the flat
// statement functions and turn the outcome into one integer or one string, so a test can compare a
// whole result at once.
class WriteCommandsTest : public CatalogTest {
protected:
  // A new directory database is opened for every test, so tables made by one test never appear in
  // another.
  void SetUp() override { Sess = OpenDirectoryDb(); }

  // T(ID auto-numbered, N, S, F): a table of ten rows N = 1..10, S = "s<N>",
  // with an index on N.
  void MakeNumbers(int Rows = 10) {
    TVlmCatalog &c = Catalog(Sess);
    // ID is a ctRecordId column, which the tests expect to be numbered in insertion order: the
    // third row inserted gets ID 3, whatever its N.
    ASSERT_EQ(c.CreateTable("T", "", nullptr, rfmAll, {}, {}, {}, {},
                            {Col("ID", ctRecordId, 1, 0), Col("N", ctLongInt), Col("S", ctString, 20),
                             Col("F", ctFloat)},
                            100000, 6, "", temDefault),
              0)
        << c.Services().LastErrorMsg();
    TVlmBaseTable *t = Open(c, "T");
    ASSERT_NE(t, nullptr);
    // A result of 0 or more is success. The index on N is the path the UPDATE test takes while it
    // changes N itself.
    ASSERT_GE(t->CreateUserIndex("ByN", "N", false, 1000, {}), 0) << c.Services().LastErrorMsg();
    // The rows go in through SQL, so each insert is also checked to count exactly 1. For example,
    // n = 3 builds INSERT INTO T (N, S) VALUES (3, 's3').
    for (int n = 1; n <= Rows; ++n)
      ASSERT_EQ(Exec(u"INSERT INTO T (N, S) VALUES (" + Num(n) + u", 's" + Num(n) + u"')"), 1) << Error();
  }
  // Decimal digits and the minus sign are ASCII, so widening each char gives the same text in
  // UTF-16; -12 becomes u"-12".
  static std::u16string Num(int64_t N) {
    const std::string s = std::to_string(N);
    return std::u16string(s.begin(), s.end());
  }
  // Gives the reason code, a space, then the message. The tests compare prefixes such as "-161 ",
  // so the space is part of the check.
  std::string Error() {
    int16_t reason = 0;
    const std::string msg = LastError(Sess, &reason);
    return std::to_string(reason) + " " + msg;
  }
  // A prepared statement, or 0 (the preparation's result in Prepared).
  int16_t Prepare(const std::u16string &Sql, int16_t *Prepared = nullptr) {
    const int16_t s = VlmSessCreateStatement(Sess);
    EXPECT_GT(s, 0);
    EXPECT_EQ(VlmStmtSetSqlText(s, Sql), 0) << Error();
    // A negative result means the text did not prepare. The statement is then deleted, so none is
    // left behind, and the caller gets 0 instead of a handle.
    const int16_t r = VlmStmtPrepare(s, 0);
    if (Prepared)
      *Prepared = r;
    if (r < 0) {
      (void)VlmStmtDelete(s);
      return 0;
    }
    return s;
  }
  // Prepares and executes Sql: the execution's result, or the failed
  // preparation's.
  int32_t Exec(const std::u16string &Sql) {
    int16_t prepared = 0;
    const int16_t s = Prepare(Sql, &prepared);
    // The failed preparation's negative code is passed on instead of 0, because 0 would read as
    // "no rows changed".
    if (!s)
      return prepared;
    const int32_t r = VlmStmtExecute(s);
    (void)VlmStmtUnprepare(s);
    (void)VlmStmtDelete(s);
    return r;
  }
  // Every row of a query: its columns joined by ",", "|" after each (NULL
  // as "-").
  std::string Rows(const std::u16string &Sql) {
    const int16_t s = Prepare(Sql);
    if (!s)
      return "prepare failed: " + Error();
    std::string out;
    // An execution failure is recorded, but reading goes on in case a result table still exists.
    if (VlmStmtExecute(s) < 0)
      out = "execute failed: " + Error();
    // The result handle is taken before the statement is unprepared and deleted. The rows are read
    // through this handle afterwards.
    const int16_t h = VlmStmtCreateResultTableHdl(s);
    (void)VlmStmtUnprepare(s);
    (void)VlmStmtDelete(s);
    // When there is no result table the output is the failure text followed by "no result", so
    // such a query can never equal an empty row list.
    if (h <= 0)
      return out + "no result";
    TVlmAccessor *a = VlmTableAccessor(h);
    TVlmRelation &result = a->Relation();
    // First and Next return 0 while they stand on a row. Any other value ends the loop; past the
    // last row it is -19, as the INSERT ... SELECT test shows.
    for (int16_t r = a->First(); r == 0; r = a->Next()) {
      for (int c = 1; c <= result.ColumnCount(); ++c) {
        std::string v;
        TVlmValueHolder value;
        // NULL is tested first and shown as "-", so that it differs from an empty string. If
        // GetValue fails, the column falls through to its string form.
        if (a->GetValue(c, *value) >= 0 && result.GetColumnDef(c).DataType->IsNull(*value))
          v = "-";
        else
          (void)result.GetAsStringA(a->GetRecordPtr(), c, v);
        // Columns are 1-based. A row with N 3, ID 3 and S NULL renders as "3,3,-", and then "|"
        // closes the row.
        out += (c > 1 ? "," : "") + v;
      }
      out += "|";
    }
    (void)VlmTableDelete(h);
    return out;
  }

  // Stays 0 until SetUp opens the database.
  int16_t Sess = 0;
};

TEST_F(WriteCommandsTest, InsertFillsTheNamedOrFirstColumns) {
  // An empty T, with the index on N still in place.
  MakeNumbers(0);
  // without a column list the auto-numbered ID is skipped: N, S in order
  EXPECT_EQ(Exec(u"INSERT INTO T VALUES (1, 'a')"), 1) << Error();
  EXPECT_EQ(Exec(u"INSERT INTO T (S, N) VALUES ('b', 2)"), 1) << Error();
  // S gets no value and stays NULL, which Rows shows as "-".
  EXPECT_EQ(Exec(u"INSERT INTO T (N) VALUES (3)"), 1) << Error();
  EXPECT_EQ(Rows(u"SELECT N, ID, S FROM T ORDER BY N"), "1,1,a|2,2,b|3,3,-|");
  // Only the row with S = 'b' matches, and its N of 2 gives 2 * 10 + 1 = 21.
  EXPECT_EQ(Rows(u"SELECT N * 10 + 1 FROM T WHERE S = 'b'"), "21|");
}

// Every case fails at preparation with the same -64. The session's reason code tells which rule
// each one broke.
TEST_F(WriteCommandsTest, WritesThatCannotBePreparedNameTheirError) {
  MakeNumbers(1);
  struct TCase {
    const char16_t *Sql;
    int16_t Reason;
  } cases[] = {
      {u"INSERT INTO T (N, S) VALUES (1)", -57},       // fewer values than columns
      {u"INSERT INTO T VALUES (1, 'a', 2.5, 4)", -57}, // more values than fillable columns
      {u"INSERT INTO T (N, S) SELECT N FROM T", -57},  // a query of another width
      {u"INSERT INTO T (Nincs) VALUES (1)", -50},      // no such column
      {u"INSERT INTO T VALUES (N)", -50},              // values read no table
      {u"INSERT INTO Nincs VALUES (1)", -88},          // no such table
      {u"UPDATE T SET Nincs = 1", -50},
      {u"UPDATE T SET N = 1 WHERE Nincs = 2", -50},
      {u"DELETE FROM Nincs WHERE N = 1", -88},
  };
  for (const TCase &c : cases) {
    int16_t prepared = 0;
    // Prepare returns 0 for a statement that did not prepare.
    EXPECT_EQ(Prepare(c.Sql, &prepared), 0);
    EXPECT_EQ(prepared, -64);
    int16_t reason = 0;
    (void)LastError(Sess, &reason);
    EXPECT_EQ(reason, c.Reason) << std::string(c.Sql, c.Sql + std::char_traits<char16_t>::length(c.Sql));
  }
  // MakeNumbers(1) left only the row N = 1, so no failed case added or changed anything.
  EXPECT_EQ(Rows(u"SELECT N FROM T"), "1|") << "nothing was written";
}

// NULL written into a NOT NULL column is refused (engine error 47), not
// stored as the type's default.
TEST_F(WriteCommandsTest, NullIntoANotNullColumnIsRefused) {
  // CREATE TABLE through SQL reports 0, not a row count.
  ASSERT_EQ(Exec(u"CREATE TABLE NN (N INTEGER NOT NULL, V INTEGER)"), 0) << Error();
  ASSERT_EQ(Exec(u"INSERT INTO NN VALUES (1, 1)"), 1) << Error();
  for (const char16_t *sql :
       {u"INSERT INTO NN VALUES (NULL, 2)", u"UPDATE NN SET N = NULL", u"UPDATE NN SET N = V + NULL"}) {
    SCOPED_TRACE(std::string(sql, sql + std::char_traits<char16_t>::length(sql)));
    // Execution fails with a negative result, and the reason is read from the session afterwards.
    EXPECT_LT(Exec(sql), 0);
    int16_t reason = 0;
    (void)LastError(Sess, &reason);
    EXPECT_EQ(reason, -47);
  }
  EXPECT_EQ(Rows(u"SELECT N, V FROM NN"), "1,1|");
}

TEST_F(WriteCommandsTest, UpdateThroughAnIndexOnTheChangedColumnChangesEachRowOnce) {
  MakeNumbers();
  // Only rows 6 to 10 match, and each must be raised once. If the scan through the index on N met
  // a moved row again (6 becomes 7, then is seen at 7), the count would exceed 5.
  EXPECT_EQ(Exec(u"UPDATE T SET N = N + 1 WHERE N > 5"), 5) << Error();
  EXPECT_EQ(Rows(u"SELECT ID, N FROM T ORDER BY ID"), "1,1|2,2|3,3|4,4|5,5|6,7|7,8|8,9|9,10|10,11|");
  // the values are computed from the row as it was
  EXPECT_EQ(Exec(u"UPDATE T SET N = N * 100, F = N WHERE ID = 2"), 1) << Error();
  // The row with ID 2 had N = 2, so it now holds N = 200 and F = 2, the old N.
  EXPECT_EQ(Rows(u"SELECT F FROM T WHERE N = 200"), "2|");
  EXPECT_EQ(Exec(u"UPDATE T SET F = 0.5"), 10) << "every row without WHERE";
  // When no row matches the count is 0, not an error.
  EXPECT_EQ(Exec(u"UPDATE T SET F = 1 WHERE N > 1000"), 0);
  EXPECT_EQ(Exec(u"DELETE FROM T"), 10);
  EXPECT_EQ(Exec(u"UPDATE T SET F = 1"), 0) << "an empty table";
}

TEST_F(WriteCommandsTest, UpdateTakesSubqueryValuesPerRow) {
  MakeNumbers(4);
  TVlmCatalog &c = Catalog(Sess);
  // U holds N values that match only T's rows 2 and 3.
  Create(c, "U", {Col("N", ctLongInt), Col("S", ctString, 20)});
  ASSERT_EQ(Exec(u"INSERT INTO U VALUES (2, 'two')"), 1);
  ASSERT_EQ(Exec(u"INSERT INTO U VALUES (3, 'three')"), 1);
  // correlated: each row finds its own partner, none gives NULL
  EXPECT_EQ(Exec(u"UPDATE T SET S = (SELECT U.S FROM U WHERE U.N = T.N)"), 4) << Error();
  EXPECT_EQ(Rows(u"SELECT N, S FROM T ORDER BY N"), "1,-|2,two|3,three|4,-|");
  // not correlated: computed once
  EXPECT_EQ(Exec(u"UPDATE T SET F = (SELECT MAX(N) FROM U) WHERE N IN (SELECT N FROM U)"), 2) << Error();
  EXPECT_EQ(Rows(u"SELECT N, F FROM T WHERE F IS NOT NULL ORDER BY N"), "2,3|3,3|");
  // a subquery inside an expression; a parenthesised expression
  EXPECT_EQ(Exec(u"UPDATE T SET N = (SELECT MAX(N) FROM U) * 10 + (N + 1) WHERE N = 4"), 1) << Error();
  // T has 4 rows at this point, so the new U row gets N = 4.
  EXPECT_EQ(Exec(u"INSERT INTO U VALUES ((SELECT COUNT(*) FROM T), 'count')"), 1) << Error();
  EXPECT_EQ(Rows(u"SELECT N FROM U WHERE S = 'count'"), "4|");
  // more rows than one are no single value: nothing changes
  EXPECT_EQ(Exec(u"UPDATE T SET N = (SELECT N FROM U)"), -25);
  EXPECT_EQ(Error().substr(0, 5), "-161 ");
  // The failed UPDATE left 1, 2, 3 and 35 as they were.
  EXPECT_EQ(Rows(u"SELECT N FROM T ORDER BY N"), "1|2|3|35|");
}

TEST_F(WriteCommandsTest, DeleteCountsItsRows) {
  MakeNumbers();
  EXPECT_EQ(Exec(u"DELETE FROM T WHERE N = 1"), 1) << Error();
  // The row is already gone, so the same DELETE counts 0.
  EXPECT_EQ(Exec(u"DELETE FROM T WHERE N = 1"), 0);
  // The rows N = 4 to 7 match: 4 rows.
  EXPECT_EQ(Exec(u"DELETE FROM T WHERE N > 3 AND N < 8"), 4) << Error();
  EXPECT_EQ(Rows(u"SELECT N FROM T ORDER BY N"), "2|3|8|9|10|");
  // The subquery reads the table it deletes from and matches 9 and 10.
  EXPECT_EQ(Exec(u"DELETE FROM T WHERE N IN (SELECT N FROM T WHERE N > 8)"), 2) << Error();
  // The rows 2, 3 and 8 remain.
  EXPECT_EQ(Exec(u"DELETE FROM T"), 3);
  EXPECT_EQ(Rows(u"SELECT N FROM T"), "");
  EXPECT_EQ(Exec(u"DELETE FROM T"), 0);
}

// 32,768 rows and more are counted in full on every path.
TEST_F(WriteCommandsTest, CountsAboveSixteenBitsDoNotWrap) {
  MakeNumbers(0);
  constexpr int kRows = 40000;
  // All 40,000 inserts run inside one transaction.
  ASSERT_EQ(VlmSessBeginTransaction(Sess), 0);
  // One prepared statement is run 40,000 times with a new value for n.
  const int16_t s = Prepare(u"INSERT INTO T (N) VALUES (:n)");
  ASSERT_GT(s, 0);
  for (int n = 1; n <= kRows; ++n) {
    // The last argument 0 sets a value. The prepared-statement test below passes -1 to set NULL.
    ASSERT_EQ(VlmStmtSetParam(s, "n", Num(n), 0), 0) << Error();
    ASSERT_EQ(VlmStmtExecute(s), 1) << n << " " << Error();
  }
  (void)VlmStmtDelete(s);
  ASSERT_EQ(VlmSessEndTransaction(Sess), 0) << Error();
  ASSERT_EQ(Catalog(Sess).CreateTable("U", "", nullptr, rfmAll, {}, {}, {}, {}, {Col("N", ctLongInt)}, 100000,
                                      6, "", temDefault),
            0);
  // 40,000 is above 32,767, so a count kept in 16 bits would turn negative here.
  EXPECT_EQ(Exec(u"INSERT INTO U SELECT N FROM T"), kRows) << Error();
  EXPECT_EQ(Exec(u"UPDATE T SET N = N + 1"), kRows) << Error();
  // After the +1 the values run from 2 to 40,001. Every row except N = 2 goes, which is 39,999
  // rows.
  EXPECT_EQ(Exec(u"DELETE FROM T WHERE N > 2"), kRows - 1) << Error();
  // U still holds all 40,000 copied rows.
  EXPECT_EQ(Exec(u"DELETE FROM U"), kRows) << Error();
  EXPECT_EQ(Rows(u"SELECT N FROM T"), "2|");
}

// INSERT ... SELECT assigns typed values: no float digit and no blob byte
// is lost on the way.
TEST_F(WriteCommandsTest, InsertSelectCopiesValuesAsTheyAre) {
  TVlmCatalog &c = Catalog(Sess);
  // Src and Dst share the same columns, so SELECT * lines up column by column.
  const std::vector<TVlmColumnSpec> columns{Col("F", ctFloat), Col("M", ctMemo), Col("B", ctBlob),
                                            Col("W", ctWideMemo), Col("S", ctString, 30)};
  Create(c, "Src", columns);
  Create(c, "Dst", columns);
  TVlmBaseTable *src = Open(c, "Src");
  ASSERT_NE(src, nullptr);
  // 0.1 + 0.2 has no exact binary value. A copy that went through shortened decimal text would
  // come back as a different double.
  const double sum = 0.1 + 0.2;
  // The length is given explicitly because the literal contains zero bytes; a char-pointer
  // constructor would stop at the first one.
  const std::string blob("\x01\x00\x00\xff\x80 bytes\x00\x7f", 12);
  const std::string memo = "line\r\n\xe1rv\xedzt\xfbr\x00tail";
  const std::u16string wide = u"\u0150r\u0171 \u20ac";
  {
    // The source rows are written through an accessor, so their values never pass through SQL
    // text.
    TVlmAccessor a(*src, "test");
    ASSERT_EQ(a.Append(), 0);
    TVlmValueHolder v;
    // The double is set into a value holder by the column's type, then stored with SetValue.
    src->GetColumnDef(1).DataType->SetDouble(*v, sum);
    ASSERT_EQ(a.SetValue(1, *v), 0);
    ASSERT_EQ(a.SetMemo(2, memo), 0);
    ASSERT_EQ(a.SetBlob(3, blob), 0);
    ASSERT_EQ(a.SetWideMemo(4, wide), 0);
    ASSERT_EQ(a.SetAsStringA(5, "x"), 0);
    ASSERT_GT(a.Post(), 0) << Error();
    // This row is appended and posted with no value set, so every column stays NULL.
    ASSERT_EQ(a.Append(), 0); // a row of NULLs
    ASSERT_GT(a.Post(), 0) << Error();
  }
  // Both source rows are copied.
  EXPECT_EQ(Exec(u"INSERT INTO Dst SELECT * FROM Src"), 2) << Error();
  // Only the row with S = 'x' matches, and its F is doubled on the way.
  EXPECT_EQ(Exec(u"INSERT INTO Dst (S, F) SELECT S, F * 2 FROM Src WHERE S = 'x'"), 1) << Error();
  const int index = c.FindRltnIdx("Dst");
  ASSERT_GT(index, 0);
  TVlmRelation &dst = *c.GetRelation(index);
  // Dst is read in insertion order: the full copy, then the NULL row, then the doubled row.
  TVlmAccessor a(dst, "test");
  ASSERT_EQ(a.First(), 0);
  double f = 0;
  ASSERT_TRUE(dst.GetDouble(a.GetRecordPtr(), 1, f));
  EXPECT_EQ(f, sum) << "0.1 + 0.2 keeps its last digit";
  std::string m, b;
  std::u16string w;
  ASSERT_EQ(a.GetMemo(2, m), 0);
  EXPECT_EQ(m, memo);
  ASSERT_EQ(a.GetBlob(3, b), 0);
  EXPECT_EQ(b, blob);
  ASSERT_EQ(a.GetWideMemo(4, w), 0);
  EXPECT_EQ(w, wide);
  ASSERT_EQ(a.Next(), 0);
  TVlmValueHolder v;
  ASSERT_EQ(a.GetValue(1, *v), 0);
  EXPECT_TRUE(dst.GetColumnDef(1).DataType->IsNull(*v)) << "NULL stays NULL";
  // The NULL row's blob reads as size 0.
  EXPECT_EQ(a.GetBlobSize(3), 0);
  ASSERT_EQ(a.Next(), 0);
  ASSERT_TRUE(dst.GetDouble(a.GetRecordPtr(), 1, f));
  EXPECT_EQ(f, sum * 2);
  // -19 means there is no row after the third.
  EXPECT_EQ(a.Next(), -19);
}

TEST_F(WriteCommandsTest, PreparedWritesRunWithNewParameters) {
  MakeNumbers(0);
  // The parameters are named :n and :s in the text, and set without the colon.
  const int16_t insert = Prepare(u"INSERT INTO T (N, S) VALUES (:n, :s)");
  ASSERT_GT(insert, 0);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(VlmStmtSetParam(insert, "n", Num(n), 0), 0);
    ASSERT_EQ(VlmStmtSetParam(insert, "s", u"p" + Num(n), 0), 0);
    EXPECT_EQ(VlmStmtExecute(insert), 1) << Error();
  }
  // -1 makes s NULL. n still holds 3 from the loop, so this adds the row (3, NULL) that shows as
  // "3,-" at the end.
  ASSERT_EQ(VlmStmtSetParam(insert, "s", u"", -1), 0);
  EXPECT_EQ(VlmStmtExecute(insert), 1) << "a NULL parameter";
  (void)VlmStmtDelete(insert);
  // "?" in ODBC mode: the parameters are numbered
  const int16_t odbc = VlmSessCreateStatement(Sess);
  ASSERT_GT(odbc, 0);
  // With compat mode 1, each "?" becomes a numbered parameter: Param1, Param2 and so on.
  VlmStatementOf(odbc)->SetCompat(1);
  ASSERT_EQ(VlmStmtSetSqlText(odbc, u"INSERT INTO T (N, S) VALUES (?, ?)"), 0);
  ASSERT_EQ(VlmStmtPrepare(odbc, 0), 0) << Error();
  ASSERT_EQ(VlmStmtSetParam(odbc, "Param1", u"4", 0), 0);
  ASSERT_EQ(VlmStmtSetParam(odbc, "Param2", u"q", 0), 0);
  EXPECT_EQ(VlmStmtExecute(odbc), 1) << Error();
  (void)VlmStmtDelete(odbc);
  const int16_t update = Prepare(u"UPDATE T SET S = :s WHERE N = :n");
  ASSERT_GT(update, 0);
  ASSERT_EQ(VlmStmtSetParam(update, "n", u"2", 0), 0);
  ASSERT_EQ(VlmStmtSetParam(update, "s", u"k\u00e9t", 0), 0);
  EXPECT_EQ(VlmStmtExecute(update), 1) << Error();
  // Only n changes; s keeps its value. No row has N = 9, so 0 rows change.
  ASSERT_EQ(VlmStmtSetParam(update, "n", u"9", 0), 0);
  EXPECT_EQ(VlmStmtExecute(update), 0);
  (void)VlmStmtDelete(update);
  const int16_t del = Prepare(u"DELETE FROM T WHERE N = :n");
  ASSERT_GT(del, 0);
  ASSERT_EQ(VlmStmtSetParam(del, "n", u"1", 0), 0);
  EXPECT_EQ(VlmStmtExecute(del), 1) << Error();
  // The parameter is unchanged, but the row is already deleted, so the count is 0.
  EXPECT_EQ(VlmStmtExecute(del), 0);
  (void)VlmStmtDelete(del);
  // Row 1 was deleted. Under ORDER BY N, S the NULL row (3,-) comes before (3,p3).
  EXPECT_EQ(Rows(u"SELECT N, S FROM T ORDER BY N, S"), "2,k\xe9t|3,-|3,p3|4,q|");
}

TEST_F(WriteCommandsTest, RolledBackInsertLeavesNothing) {
  MakeNumbers(2);
  ASSERT_EQ(VlmSessBeginTransaction(Sess), 0);
  EXPECT_EQ(Exec(u"INSERT INTO T (N) VALUES (3)"), 1) << Error();
  EXPECT_EQ(Exec(u"DELETE FROM T WHERE N = 1"), 1) << Error();
  EXPECT_EQ(Exec(u"DELETE FROM T"), 2) << "row by row inside a transaction";
  // Cancelling undoes the insert and both deletes, so only the rows from MakeNumbers(2) remain.
  ASSERT_EQ(VlmSessCancelTransaction(Sess), 0) << Error();
  EXPECT_EQ(Rows(u"SELECT N FROM T ORDER BY N"), "1|2|");
}

// Parent(P key, V) and Child(C, P referring to Parent.P), both open.
class WriteIntegrityTest : public WriteCommandsTest {
protected:
  // OnUpdate and OnDelete are the rule's actions on the child rows when a parent key is changed or
  // deleted.
  void MakeTables(uint8_t OnUpdate, uint8_t OnDelete) {
    TVlmCatalog &c = Catalog(Sess);
    // Parent gets a unique key index on P.
    Create(c, "Parent", {Col("P", ctLongInt, 0, 0), Col("V", ctLongInt)}, {{"", true, "P", nullptr}});
    ASSERT_NE(Open(c, "Parent"), nullptr);
    Create(c, "Child", {Col("C", ctLongInt), Col("P", ctLongInt)}, {},
           {Fk("ToParent", "P", "Parent", "P", OnUpdate, OnDelete)});
    ASSERT_NE(Open(c, "Child"), nullptr);
    // Children 100 and 101 belong to parent 1 and child 102 to parent 3. Parent 2 has no children.
    for (const char16_t *sql : {u"INSERT INTO Parent VALUES (1, 10)", u"INSERT INTO Parent VALUES (2, 20)",
                                u"INSERT INTO Parent VALUES (3, 30)", u"INSERT INTO Child VALUES (100, 1)",
                                u"INSERT INTO Child VALUES (101, 1)", u"INSERT INTO Child VALUES (102, 3)"})
      ASSERT_EQ(Exec(sql), 1) << Error();
  }
};

TEST_F(WriteIntegrityTest, RestrictRulesStopTheWriteAndReportIt) {
  MakeTables(traNone, traNone);
  // A failed INSERT reports its reason (-179) as the execution result.
  EXPECT_EQ(Exec(u"INSERT INTO Child VALUES (103, 9)"), -179) << "no parent 9";
  EXPECT_EQ(Exec(u"INSERT INTO Parent VALUES (1, 11)"), -30) << "the key is unique";
  // A failed UPDATE returns -25 instead, and its reason (-30, duplicate key) is read from the
  // session.
  EXPECT_EQ(Exec(u"UPDATE Parent SET P = 1 WHERE P = 2"), -25);
  EXPECT_EQ(Error().substr(0, 4), "-30 ");
  EXPECT_EQ(Exec(u"UPDATE Child SET P = 9 WHERE C = 100"), -25);
  EXPECT_EQ(Error(), "-179 No row could be found in the parent table for integrity rule \"ToParent\"");
  // from the highest record down: parent 2 goes, parent 1 has children
  // and stops the delete (the failure is reported, not success)
  EXPECT_EQ(Exec(u"DELETE FROM Parent WHERE V <= 20"), -60);
  EXPECT_EQ(Error(), "-180 The operation violates integrity rule \"ToParent\"");
  // Parent 2 was deleted before parent 1 stopped the statement. Parent 3 did not match the WHERE.
  EXPECT_EQ(Rows(u"SELECT P FROM Parent ORDER BY P"), "1|3|");
  // emptying the table keeps the rule too
  EXPECT_EQ(Exec(u"DELETE FROM Parent"), -60);
  EXPECT_EQ(Rows(u"SELECT P FROM Parent ORDER BY P"), "1|3|");
  // A refused delete leaves every child row in place.
  EXPECT_EQ(Rows(u"SELECT C FROM Child ORDER BY C"), "100|101|102|");
}

TEST_F(WriteIntegrityTest, CascadeRulesFollowTheParent) {
  MakeTables(traCascade, traCascade);
  // The count is 1 because only the parent row is counted, although both of its children change
  // too.
  EXPECT_EQ(Exec(u"UPDATE Parent SET P = 7 WHERE P = 1"), 1) << Error();
  EXPECT_EQ(Rows(u"SELECT C, P FROM Child ORDER BY C"), "100,7|101,7|102,3|");
  // Children 100 and 101 go along with parent 7.
  EXPECT_EQ(Exec(u"DELETE FROM Parent WHERE P = 7"), 1) << Error();
  EXPECT_EQ(Rows(u"SELECT C FROM Child ORDER BY C"), "102|");
  // Parents 2 and 3 are counted, but the cascaded child 102 is not.
  EXPECT_EQ(Exec(u"DELETE FROM Parent"), 2) << Error();
  EXPECT_EQ(Rows(u"SELECT C FROM Child"), "");
}

} // namespace
