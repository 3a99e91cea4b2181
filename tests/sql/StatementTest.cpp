// The flat statement functions over a small directory database: parameters,
// result codes, error positions, live and static results of table queries,
// and the result relation outliving its statement.
#include <gtest/gtest.h>

#include "LexiconImage.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmSession.h"
#include "engine/sql/VlmStatement.h"
#include "engine/sql/VlmStatementHandles.h"
#include "tools/ShellFixture.h"

namespace {

class StatementTest : public ::testing::Test {
protected:
  void SetUp() override {
    MakeSampleTable(Dir.Path());
    Open(0);
  }
  ~StatementTest() override { TSessionList::Instance().DeleteAll(); }
  void Open(uint32_t Flags) {
    if (Sess > 0)
      (void)VlmSessDelete(Sess);
    Sess = VlmCreateSession(u"");
    ASSERT_GT(Sess, 0);
    ASSERT_EQ(VlmSessOpenDb(Sess, Dir.Path(), "", "", 40960, Flags), vrcOk);
  }
  // A prepared statement of Sql (cursor type CursorType).
  int16_t Prepared(const std::u16string &Sql, int16_t CursorType = 0) {
    const int16_t s = VlmSessCreateStatement(Sess);
    EXPECT_GT(s, 0);
    EXPECT_EQ(VlmStmtSetSqlText(s, Sql), 0);
    EXPECT_EQ(VlmStmtPrepare(s, CursorType), 0) << LastError();
    return s;
  }
  std::string LastError() {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(Sess, reason, msg);
    return std::to_string(reason) + " " + msg;
  }
  // The first column (NEV) of every row through the handle, "|" after each.
  static std::string Names(int16_t Table) {
    TVlmAccessor *a = VlmTableAccessor(Table);
    std::string names;
    for (int16_t r = a->First(); r == 0; r = a->Next()) {
      std::string s;
      (void)a->Relation().GetAsStringA(a->GetRecordPtr(), 1, s);
      names += s + "|";
    }
    return names;
  }

  TTestDir Dir;
  int16_t Sess = 0;
};

TEST_F(StatementTest, HandlesAndStatesGiveTheirCodes) {
  EXPECT_EQ(VlmStmtSetSqlText(0, u"SELECT 1"), vrcInvalidStatementHandle);
  EXPECT_EQ(VlmStmtExecute(255), vrcInvalidStatementHandle);
  EXPECT_EQ(VlmStmtPrepare(-3, 0), vrcInvalidStatementHandle);
  EXPECT_EQ(VlmStmtDelete(17), vrcInvalidStatementHandle);
  EXPECT_EQ(VlmSessCreateStatement(99), vrcInvalidSessionHandle);

  const int16_t s = VlmSessCreateStatement(Sess);
  ASSERT_GT(s, 0);
  EXPECT_EQ(VlmStmtExecute(s), -46);
  // an error on the second line
  EXPECT_EQ(VlmStmtSetSqlText(s, u"SELECT NEV\nFROM Proba WHERE ORDER"), vrcSqlError);
  int32_t row = 0, col = 0;
  EXPECT_EQ(VlmStmtGetErrorPos(s, row, col), 0);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 18);
  // preparation failures keep the engine error
  EXPECT_EQ(VlmStmtSetSqlText(s, u"SELECT NEV FROM Nincs"), 0);
  EXPECT_EQ(VlmStmtPrepare(s, 0), -64);
  EXPECT_EQ(LastError().substr(0, 4), "-88 ");
  EXPECT_EQ(VlmStmtDelete(s), 0);
  EXPECT_EQ(VlmStmtDelete(s), vrcInvalidStatementHandle);
}

// Executing a statement that is not prepared answers -46 and leaves a last
// error that says so (not a number-conversion text), in every way a
// statement can be unprepared.
TEST_F(StatementTest, ExecutingUnpreparedStatementSaysSo) {
  const int16_t s = VlmSessCreateStatement(Sess);
  ASSERT_GT(s, 0);
  const std::string expected = "-52 Unknown error: the statement is not prepared";
  EXPECT_EQ(VlmStmtExecute(s), vrcSqlExecutionError); // no text yet
  EXPECT_EQ(LastError(), expected);
  ASSERT_EQ(VlmStmtSetSqlText(s, u"SELECT NEV FROM Proba"), 0);
  ASSERT_EQ(VlmSessClearLastError(Sess), 0);
  EXPECT_EQ(VlmStmtExecute(s), vrcSqlExecutionError); // text, not prepared
  EXPECT_EQ(LastError(), expected);
  ASSERT_EQ(VlmStmtPrepare(s, 0), 0) << LastError();
  EXPECT_GT(VlmStmtExecute(s), 0);
  ASSERT_EQ(VlmStmtUnprepare(s), 0);
  ASSERT_EQ(VlmSessClearLastError(Sess), 0);
  EXPECT_EQ(VlmStmtExecute(s), vrcSqlExecutionError); // unprepared again
  EXPECT_EQ(LastError(), expected);
  EXPECT_EQ(VlmStmtDelete(s), 0);
}

TEST_F(StatementTest, ParametersAreDeclaredSetAndChecked) {
  const int16_t s = VlmSessCreateStatement(Sess);
  EXPECT_EQ(VlmStmtAddParam(s, "n", ctInt16, 0), 0);
  // a second declaration is a failure, not a success
  EXPECT_EQ(VlmStmtAddParam(s, "N", ctString, 10), -50);
  EXPECT_EQ(VlmStmtAddParam(s, "t", 0, 0), 0);
  EXPECT_EQ(VlmStmtSetSqlText(s, u"SELECT NEV FROM Proba WHERE N = :n OR N = :t"), 0);
  EXPECT_EQ(VlmStmtPrepare(s, 0), 0) << LastError();
  EXPECT_EQ(VlmStmtSetParam(s, "n", u"12", 0), 0);
  EXPECT_EQ(VlmStmtSetParam(s, "t", u"-7", 0), 0); // typed by its text: a number
  EXPECT_EQ(VlmStmtExecute(s), 2);
  EXPECT_EQ(VlmStmtSetParam(s, "n", u"abc", 0), -44) << LastError();
  EXPECT_EQ(VlmStmtSetParam(s, "nincs", u"1", 0), -50);
  EXPECT_EQ(VlmStmtSetParam(s, "t", u"", -1), 0); // NULL
  EXPECT_EQ(VlmStmtExecute(s), 1);
  EXPECT_EQ(VlmStmtClearParams(s), 0);
  EXPECT_EQ(VlmStmtDelete(s), 0);
}

// An 8-bit parameter (code page 1252 without a collation of its own) does
// not turn "Győző" into "Gy?z?" and then match nothing: the value is
// refused. Wide parameters take any text.
TEST_F(StatementTest, EightBitParameterRefusesTextItsCodePageCannotHold) {
  const int16_t s = VlmSessCreateStatement(Sess);
  ASSERT_EQ(VlmStmtAddParam(s, "a", ctString, 50), 0);
  ASSERT_EQ(VlmStmtAddParam(s, "m", ctMemo, 0), 0);
  ASSERT_EQ(VlmStmtAddParam(s, "w", ctWideString, 50), 0);
  ASSERT_EQ(VlmStmtSetSqlText(s, u"SELECT NEV FROM Proba WHERE NEV = :a OR NEV = :m OR NEV = :w"), 0);
  ASSERT_EQ(VlmStmtPrepare(s, 0), 0) << LastError();
  const struct {
    const char *Name;
    std::u16string Text;
    int16_t Result;
  } cases[] = {
      {"a", u"Gy\u0151z\u0151", -44}, {"m", u"Gy\u0151z\u0151", -44}, {"a", u"\u20ac \u00c9va", 0},
      {"m", u"K\u00e9mia", 0},        {"w", u"Gy\u0151z\u0151", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(VlmStmtSetParam(s, c.Name, c.Text, 0), c.Result) << c.Name;
    if (c.Result < 0) {
      EXPECT_NE(LastError().find("code page 1252"), std::string::npos) << LastError();
    }
  }
  // the same for a wide value set directly
  const TVlmDataType *wide = TVlmDataType::GetStringType(ctWideString, true, 10, "", 6);
  TVlmValueHolder value;
  wide->ConvertFromString(*value, "Gy\u0151z\u0151");
  TVlmStatement *st = VlmStatementOf(s);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->SetParamValue("a", *value, wide), -44);
  EXPECT_EQ(st->SetParamValue("w", *value, wide), 0);
  EXPECT_EQ(VlmStmtDelete(s), 0);
}

// ORDER BY of a live table query is browsed through an index of the
// table; a static result and a read-only database sort the rows instead.
// Either way the rows come in the same order.
TEST_F(StatementTest, TableQueryOrderIsTheSameLiveOrStatic) {
  // NULL, "", then Hungarian order (texts in Windows-1250): O-acute-acute
  // sorts before p
  const std::string expected = "||a, \"b\"\nc|\xD5r\xFClt \xDCgyv\xE9\x64 \xFB|plain|";
  for (int16_t cursor : {int16_t{2}, int16_t{0}}) {
    const int16_t s = Prepared(u"SELECT * FROM Proba p ORDER BY p.NEV", cursor);
    EXPECT_EQ(VlmStmtExecute(s), 5);
    TVlmStatement *st = VlmStatementOf(s);
    ASSERT_NE(st, nullptr);
    if (cursor == 2)
      EXPECT_LT(st->ResultIndexNo(), 128);
    else
      EXPECT_EQ(st->ResultIndexNo(), 255);
    const int16_t t = VlmStmtCreateResultTableHdl(s);
    ASSERT_GT(t, 0);
    // the result stays while its handle is open
    EXPECT_EQ(VlmStmtUnprepare(s), 0);
    EXPECT_EQ(VlmStmtDelete(s), 0);
    std::string names = Names(t);
    for (auto &ch : names)
      if (ch == '\0')
        ch = ' ';
    EXPECT_EQ(names, expected) << cursor;
    EXPECT_EQ(VlmTableDelete(t), 0);
  }
  Open(kVlmOpenReadOnly);
  const int16_t s = Prepared(u"SELECT * FROM Proba ORDER BY NEV", 2);
  EXPECT_EQ(VlmStmtExecute(s), 5);
  const int16_t t = VlmStmtCreateResultTableHdl(s);
  ASSERT_GT(t, 0);
  EXPECT_EQ(Names(t), expected);
  EXPECT_EQ(VlmTableDelete(t), 0);
  EXPECT_EQ(VlmStmtDelete(s), 0);
}

} // namespace

namespace {

// The plan's count of row combinations tried: an index range reads only
// the rows of the range, and a condition decided by the first table alone
// moves on to its next row without reading the second table again.
TEST_F(StatementTest, IndexRangesAndCutsSpareRowAccesses) {
  struct TCase {
    const char16_t *Sql;
    bool AutoCreate;
    int32_t Rows;
    int64_t Accesses;
  };
  const TCase cases[] = {
      // the same table twice: each reference has a relation of its own, so
      // q is read whole only for the row of p that qualifies (4 + 5)
      {u"SELECT p.NEV FROM Proba p, Proba q WHERE p.N = 12", false, 5, 9},
      {u"SELECT NEV FROM Proba WHERE N = 12", false, 1, 5},
      // a temporary index on N, kept by the table from here on
      {u"SELECT NEV FROM Proba WHERE N = 12", true, 1, 1},
      {u"SELECT NEV FROM Proba WHERE N >= -7 AND N < 12", true, 1, 2},
      {u"SELECT p.NEV FROM Proba p, Proba q WHERE p.N = 12", false, 5, 5},
      // q through the index on N keyed by p's row (a NULL key narrows
      // nothing: 1 + 1 + 3 x 5)
      {u"SELECT p.NEV FROM Proba p, Proba q WHERE p.N = q.N", true, 2, 17},
      // a LIKE pattern's literal prefix is a range of an index on NEV (made
      // here); a pattern that starts with a wildcard, or a NOT, reads all
      {u"SELECT NEV FROM Proba WHERE NEV LIKE 'PL%'", true, 1, 1},
      {u"SELECT NEV FROM Proba WHERE NEV LIKE 'a, _b%'", true, 1, 1},
      {u"SELECT NEV FROM Proba WHERE NEV LIKE '\u0150r\u00fclt%' AND N IS NULL", true, 1, 1},
      {u"SELECT NEV FROM Proba WHERE NEV LIKE 'x%'", true, 0, 0},
      {u"SELECT NEV FROM Proba WHERE NEV LIKE '%ain'", true, 1, 5},
      {u"SELECT NEV FROM Proba WHERE NOT NEV LIKE 'pl%'", true, 4, 5},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Sql, c.Sql + std::char_traits<char16_t>::length(c.Sql)));
    ASSERT_EQ(VlmSessSetSettings(Sess, false, false, c.AutoCreate, 20000), 0);
    const int16_t s = Prepared(c.Sql);
    EXPECT_EQ(VlmStmtExecute(s), c.Rows);
    EXPECT_EQ(VlmStatementOf(s)->LastQuery()->RowAccessCount(), c.Accesses);
    EXPECT_EQ(VlmStmtDelete(s), 0);
  }
}

// A lookup by a wide parameter on an indexed 8-bit text column, prepared
// once and run for several values, reads only the rows of the key.
TEST_F(StatementTest, ParameterLookupOnAnIndexedTextReadsOnlyItsRows) {
  // a temporary index on NEV, made by the first execution
  ASSERT_EQ(VlmSessSetSettings(Sess, false, false, true, 20000), 0);
  const int16_t s = VlmSessCreateStatement(Sess);
  ASSERT_EQ(VlmStmtAddParam(s, "K", ctWideString, 50), 0);
  ASSERT_EQ(VlmStmtSetSqlText(s, u"SELECT NEV FROM Proba WHERE NEV = :K"), 0);
  ASSERT_EQ(VlmStmtPrepare(s, 0), 0) << LastError();
  struct TCase {
    const char16_t *Value;
    int32_t Rows;
  };
  // case-insensitive collation: "PLAIN" finds "plain"; "plai" is no prefix match
  for (const TCase &c :
       {TCase{u"plain", 1}, TCase{u"PLAIN", 1}, TCase{u"\u0150r\u00fclt \u00dcgyv\u00e9d \u0171", 1},
        TCase{u"plai", 0}, TCase{u"", 1}, TCase{u"zzz", 0}}) {
    SCOPED_TRACE(std::string(c.Value, c.Value + std::char_traits<char16_t>::length(c.Value)));
    ASSERT_EQ(
        VlmStmtSetParam(s, "K", c.Value, static_cast<int32_t>(std::char_traits<char16_t>::length(c.Value))),
        0);
    EXPECT_EQ(VlmStmtExecute(s), c.Rows) << LastError();
    EXPECT_EQ(VlmStatementOf(s)->LastQuery()->RowAccessCount(), c.Rows);
  }
  EXPECT_EQ(VlmStmtDelete(s), 0);
}

// A condition decided by the first table alone reads the second table
// whole only for the row of the first that qualifies, once for every other.
// The table the conditions rate is the one read first.
TEST_F(StatementTest, ConditionOnTheFirstTableMovesItOn) {
  MakeJoinTables(Dir.Path());
  ASSERT_EQ(VlmSessSetSettings(Sess, false, false, false, 20000), 0);
  // the table the condition rates is read first, however the FROM list and
  // a cross join are written (else b x a: 3 x 3)
  for (const char16_t *sql : {u"SELECT a.K FROM a, b WHERE a.K = 3", u"SELECT a.K FROM b, a WHERE a.K = 3",
                              u"SELECT a.K FROM b CROSS JOIN a WHERE 3 = a.K"}) {
    SCOPED_TRACE(std::string(sql, sql + std::char_traits<char16_t>::length(sql)));
    const int16_t s = Prepared(sql);
    EXPECT_EQ(VlmStmtExecute(s), 3);
    EXPECT_EQ(VlmStatementOf(s)->LastQuery()->RowAccessCount(), 1 + 1 + 3);
    EXPECT_EQ(VlmStmtDelete(s), 0);
  }
}

// A negated column is an expression, not the column: it is computed in the
// select list and rates no index range in WHERE (N is 12 and -7).
TEST_F(StatementTest, NegatedColumnIsComputedAndRatesNoIndex) {
  ASSERT_EQ(VlmSessSetSettings(Sess, false, false, true, 20000), 0);
  for (const char16_t *sql :
       {u"SELECT -N, NEV FROM Proba WHERE -N = 7", u"SELECT -N, NEV FROM Proba WHERE -N > 0"}) {
    SCOPED_TRACE(std::string(sql, sql + std::char_traits<char16_t>::length(sql)));
    const int16_t s = Prepared(sql);
    EXPECT_EQ(VlmStmtExecute(s), 1) << LastError();
    const int16_t table = VlmStmtCreateResultTableHdl(s);
    ASSERT_GT(table, 0);
    TVlmAccessor *a = VlmTableAccessor(table);
    ASSERT_EQ(a->First(), 0);
    std::string value;
    ASSERT_GE(a->Relation().GetAsStringA(a->GetRecordPtr(), 1, value), 0);
    EXPECT_EQ(value, "7");
    EXPECT_EQ(VlmTableDelete(table), 0);
    EXPECT_EQ(VlmStmtDelete(s), 0);
  }
}

// A subquery that gives its table another alias reaches the enclosing
// query's table by that table's name; a scalar subquery compares an integer
// with a float either way round, and refuses a text at preparation.
TEST_F(StatementTest, SubqueryOperandsResolveAndCompareAcrossTypes) {
  MakeJoinTables(Dir.Path());
  struct TCase {
    const char16_t *Sql;
    int32_t Rows;
  };
  for (const TCase &c : {TCase{u"SELECT K FROM a WHERE EXISTS (SELECT * FROM a x WHERE x.K = a.K + 1)", 2},
                         TCase{u"SELECT K FROM a WHERE V > (SELECT AVG(V) FROM a)", 1},
                         TCase{u"SELECT K FROM a WHERE (SELECT AVG(V) FROM a) < V", 1}}) {
    SCOPED_TRACE(std::string(c.Sql, c.Sql + std::char_traits<char16_t>::length(c.Sql)));
    const int16_t s = Prepared(c.Sql);
    EXPECT_EQ(VlmStmtExecute(s), c.Rows) << LastError();
    EXPECT_EQ(VlmStmtDelete(s), 0);
  }
  const int16_t s = VlmSessCreateStatement(Sess);
  ASSERT_EQ(VlmStmtSetSqlText(s, u"SELECT K FROM b WHERE W > (SELECT AVG(K) FROM a)"), 0);
  EXPECT_EQ(VlmStmtPrepare(s, 0), -64);
  EXPECT_EQ(LastError().substr(0, 4), "-44 ");
  EXPECT_EQ(VlmStmtDelete(s), 0);
}

// Row counts are 32-bit all the way to the flat interface.
TEST_F(StatementTest, RowCountsAboveSixteenBitsArrive) {
  const int16_t s =
      Prepared(u"SELECT p.NEV FROM Proba p, Proba q, Proba r, Proba s, Proba t, Proba u, Proba v");
  EXPECT_EQ(VlmStmtExecute(s), 78125);
  EXPECT_EQ(VlmStmtDelete(s), 0);
}

} // namespace

namespace {

// The application's first statement over the lexicon image: every person,
// in Hungarian order (as the column's type compares the names), whether the
// table is browsed live through an index or its rows are sorted into a
// result set.
TEST_F(StatementTest, LexiconStatementGivesEveryPersonInHungarianOrder) {
  TTestDir lexicon;
  const std::string image = CopyOfLexiconImage(lexicon.Path());
  if (image.empty())
    FAIL() << kLexiconImageMissing;
  (void)VlmSessDelete(Sess);
  Sess = VlmCreateSession(u"");
  ASSERT_EQ(VlmSessOpenDb(Sess, image, "", "", 40960, 0), vrcOk);
  for (int16_t cursor : {int16_t{0}, int16_t{2}}) {
    SCOPED_TRACE(cursor);
    const int16_t s = Prepared(u"Select * FROM Tobrask ORDER By NEV", cursor);
    EXPECT_EQ(VlmStmtExecute(s), 111);
    const int16_t t = VlmStmtCreateResultTableHdl(s);
    ASSERT_GT(t, 0);
    EXPECT_EQ(VlmStmtDelete(s), 0);
    TVlmAccessor *a = VlmTableAccessor(t);
    const TVlmDataType *type = a->Relation().GetColumnDef(1).DataType;
    TVlmValueHolder previous, current;
    int rows = 0;
    for (int16_t r = a->First(); r == 0; r = a->Next(), ++rows) {
      ASSERT_EQ(a->GetValue(1, *current), 0);
      if (rows > 0) {
        EXPECT_NE(type->CompareTo(*previous, *current, type, 0), vcrGreater)
            << type->ConvertToString(*previous) << " > " << type->ConvertToString(*current);
      }
      type->Assign(*previous, *current, type);
    }
    EXPECT_EQ(rows, 111);
    EXPECT_EQ(VlmTableDelete(t), 0);
  }
}

} // namespace

namespace {

// A result set reads memo and blob values from the base records: the
// search statement's rows give the biographies and portraits of the table.
TEST_F(StatementTest, ResultRowsReadMemoAndBlobFromTheTable) {
  TTestDir lexicon;
  const std::string image = CopyOfLexiconImage(lexicon.Path());
  if (image.empty())
    FAIL() << kLexiconImageMissing;
  (void)VlmSessDelete(Sess);
  Sess = VlmCreateSession(u"");
  ASSERT_EQ(VlmSessOpenDb(Sess, image, "", "", 40960, 0), vrcOk);
  const int16_t s =
      Prepared(u"Select * FROM Tobrask WHERE NEV like '%Bruckner%' or ELETRAJZ like '%Bruckner%' or "
               u"SZULETETT like '%Bruckner%' or ELHUNYT like '%Bruckner%'ORDER By NEV",
               2);
  EXPECT_EQ(VlmStmtExecute(s), 4);
  const int16_t t = VlmStmtCreateResultTableHdl(s);
  ASSERT_GT(t, 0);
  EXPECT_EQ(VlmStmtDelete(s), 0);
  // the table the result reads stays open while the result lives
  const int32_t table = VlmSessFindRltnHdl(Sess, "Tobrask");
  ASSERT_GT(table, 0);
  const int16_t base = VlmTableCreate(table, "Base");
  ASSERT_GT(base, 0);
  TVlmAccessor *r = VlmTableAccessor(t), *b = VlmTableAccessor(base);
  int rows = 0;
  for (int16_t x = r->First(); x == 0; x = r->Next(), ++rows) {
    std::string name, memo, blob;
    ASSERT_EQ(r->Relation().GetAsStringA(r->GetRecordPtr(), 1, name), 1);
    ASSERT_EQ(r->GetMemo(4, memo), 0);
    ASSERT_EQ(r->GetBlob(5, blob), 0);
    EXPECT_TRUE(name.find("Bruckner") != std::string::npos || memo.find("Bruckner") != std::string::npos)
        << name;
    bool found = false;
    for (int16_t y = b->First(); y == 0 && !found; y = b->Next()) {
      std::string baseName, baseMemo, baseBlob;
      (void)b->Relation().GetAsStringA(b->GetRecordPtr(), 1, baseName);
      if (baseName != name)
        continue;
      found = true;
      ASSERT_EQ(b->GetMemo(4, baseMemo), 0);
      ASSERT_EQ(b->GetBlob(5, baseBlob), 0);
      EXPECT_EQ(memo, baseMemo);
      EXPECT_EQ(blob, baseBlob);
      EXPECT_GT(blob.size(), 2u);
    }
    EXPECT_TRUE(found) << name;
  }
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(VlmTableDelete(base), 0);
  EXPECT_EQ(VlmTableDelete(t), 0);
}

} // namespace

// A memo written through a result over one table is the table's memo; the
// result shows it through its own column number.
TEST_F(StatementTest, MemoWrittenThroughAResultGoesToTheTable) {
  const int16_t s = Prepared(u"SELECT M, NEV FROM Proba WHERE N = 12", 2);
  ASSERT_EQ(VlmStmtExecute(s), 1);
  const int16_t t = VlmStmtCreateResultTableHdl(s);
  ASSERT_GT(t, 0);
  ASSERT_EQ(VlmTableFirst(t), 1);
  ASSERT_EQ(VlmTableEdit(t), 0) << LastError();
  ASSERT_EQ(VlmTablePutFieldAsString(t, 1, u"\u00faj jegyzet"), 0) << LastError();
  ASSERT_EQ(VlmTablePost(t), 0) << LastError();
  std::string memo;
  ASSERT_EQ(VlmTableAccessor(t)->GetMemo(1, memo), 0);
  const uint32_t locale =
      static_cast<const TVlmStringType *>(VlmTableAccessor(t)->Relation().GetColumnDef(2).DataType)
          ->LocaleId();
  EXPECT_EQ(memo, VlmUtf8ToAnsi("\xC3\xBAj jegyzet", locale));
  const int16_t other = Prepared(u"SELECT NEV, M FROM Proba WHERE N = 12", 2);
  ASSERT_EQ(VlmStmtExecute(other), 1);
  const int16_t o = VlmStmtCreateResultTableHdl(other);
  ASSERT_GT(o, 0);
  ASSERT_EQ(VlmTableFirst(o), 1);
  std::string again;
  ASSERT_EQ(VlmTableAccessor(o)->GetMemo(2, again), 0);
  EXPECT_EQ(again, memo);
  EXPECT_EQ(VlmTableDelete(o), 0);
  EXPECT_EQ(VlmTableDelete(t), 0);
  EXPECT_EQ(VlmStmtDelete(other), 0);
  EXPECT_EQ(VlmStmtDelete(s), 0);
}
