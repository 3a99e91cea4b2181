// The definition commands through the flat statement functions: CREATE
// TABLE with keys, checks, defaults, calculated columns and foreign keys;
// CREATE/DROP/UPDATE INDEX; ALTER TABLE carrying the rows over, in
// single-file and directory databases, across reopening; the result code of
// every failure; an encrypted table that stays encrypted through ALTER; and
// tables that statements or handles of the session still use.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmSession.h"
#include "engine/sql/VlmStatement.h"
#include "engine/sql/VlmStatementHandles.h"
#include "engine/tables/VlmBaseTable.h"
#include "platform/IcuText.h"
#include "tools/ShellFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kAllRights = 0x0F;

class DefinitionCommandsTest : public ::testing::Test {
protected:
  ~DefinitionCommandsTest() override { TSessionList::Instance().DeleteAll(); }

  // A new empty database (single-file or directory) opened in Sess.
  void CreateDatabase(bool SingleFile) {
    Sess = VlmCreateSession(u"");
    ASSERT_GT(Sess, 0);
    Location = SingleFile ? Dir / "proba.vlmd" : Dir / "db";
    ASSERT_EQ(VlmSessCreateDatabase(Sess, SingleFile ? dbtSingleFile : dbtDbDirectory, Location, tmlUnmanaged,
                                    temDefault, ""),
              vrcOk)
        << LastError();
    Reopen();
  }
  // Ends the session and opens the database in a new one.
  void Reopen() {
    if (Sess > 0)
      (void)VlmSessDelete(Sess);
    Sess = VlmCreateSession(u"");
    ASSERT_GT(Sess, 0);
    ASSERT_EQ(VlmSessOpenDb(Sess, Location, "", "", 40960, 0), vrcOk) << LastError();
  }
  std::string LastError() const {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(Sess, reason, msg);
    return std::to_string(reason) + " " + msg;
  }
  int16_t LastErrorCode() const {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(Sess, reason, msg);
    return reason;
  }
  // Prepares and executes Sql: the execution's result, or the preparation's
  // failure (-64).
  int32_t Exec(const std::u16string &Sql) {
    const int16_t s = VlmSessCreateStatement(Sess);
    EXPECT_GT(s, 0);
    EXPECT_EQ(VlmStmtSetSqlText(s, Sql), 0) << LastError();
    int32_t r = VlmStmtPrepare(s, 0);
    if (r == 0)
      r = VlmStmtExecute(s);
    (void)VlmStmtDelete(s);
    return r;
  }
  // The table's relation handle, opened with Key when not open yet.
  int32_t Relation(const std::string &Table, const std::string &Key = "") {
    const int32_t open = VlmSessFindRltnHdl(Sess, Table);
    return open > 0 ? open : VlmSessOpenTable(Sess, Table, Key, kAllRights, true, false);
  }
  TVlmBaseTable *BaseTable(const std::string &Table) {
    const int32_t h = Relation(Table);
    if (h <= 0)
      return nullptr;
    return dynamic_cast<TVlmBaseTable *>(
        TSessionList::Instance().FindLocal(Sess)->Catalog().GetRelation(h % 256));
  }
  // Every row of the table (in index IndexName's order when given): the
  // columns' texts joined by "|", rows ended by ";".
  std::string Rows(const std::string &Table, const std::string &IndexName = "") {
    const int32_t rltn = Relation(Table);
    if (rltn <= 0)
      return "open failed: " + LastError();
    const int16_t h = VlmTableCreate(rltn, "rows");
    if (h <= 0)
      return "handle failed: " + LastError();
    if (!IndexName.empty()) {
      EXPECT_EQ(VlmTableSetIndex(h, IndexName, false), 0) << LastError();
    }
    TVlmAccessor *a = VlmTableAccessor(h);
    std::string rows;
    for (int16_t r = a->First(); r == 0; r = a->Next()) {
      for (int i = 1; i <= a->Relation().ColumnCount(); ++i) {
        std::string s;
        (void)a->Relation().GetAsStringA(a->GetRecordPtr(), i, s);
        rows += (i > 1 ? "|" : "") + s;
      }
      rows += ";";
    }
    (void)VlmTableDelete(h);
    return rows;
  }
  // Appends a row: the given columns (from 1) take the texts; the post's
  // result.
  int16_t Append(const std::string &Table, const std::vector<std::pair<int16_t, std::u16string>> &Values) {
    const int16_t h = VlmTableCreate(Relation(Table), "append");
    EXPECT_GT(h, 0) << LastError();
    EXPECT_EQ(VlmTableAppend(h), 0) << LastError();
    for (const auto &[field, text] : Values)
      EXPECT_EQ(VlmTablePutFieldAsString(h, field, text), 0) << LastError();
    const int16_t r = VlmTablePost(h);
    if (r < 0)
      (void)VlmTableCancel(h);
    (void)VlmTableDelete(h);
    return r < 0 ? r : 0;
  }

  TTestDir Dir;
  std::string Location;
  int16_t Sess = 0;
};

class DefinitionRoundTripTest : public DefinitionCommandsTest, public ::testing::WithParamInterface<bool> {};

// Create, fill, index, alter and reopen: keys, checks, defaults and
// calculated columns keep working under their new names, the rows and
// the user index survive every step.
TEST_P(DefinitionRoundTripTest, CreateFillAlterAndReopen) {
  CreateDatabase(GetParam());
  ASSERT_EQ(Exec(u"CREATE TABLE Szemely COLLATE Hungarian_ci_as (ID AUTOINC, NEV VARCHAR(30) NOT NULL, "
                 u"KOR INTEGER DEFAULT 18, DUPLA INTEGER SET KOR * 2, MEGJ VARCHAR(20), "
                 u"PRIMARY KEY (ID), UNIQUE (NEV), CONSTRAINT nemnegativ CHECK (KOR >= 0))"),
            0)
      << LastError();
  EXPECT_EQ(Append("Szemely", {{2, u"B\u00e9la"}, {3, u"40"}, {5, u"els\u0151"}}), 0) << LastError();
  EXPECT_EQ(Append("Szemely", {{2, u"Anna"}}), 0) << LastError(); // KOR from its default
  EXPECT_LT(Append("Szemely", {{2, u"Cili"}, {3, u"-1"}}), 0) << "the check refuses";
  EXPECT_LT(Append("Szemely", {{2, u"Anna"}}), 0) << "the unique key refuses";
  EXPECT_EQ(Rows("Szemely"), "1|B\xE9la|40|80|els\xF5;2|Anna|18|36|;");

  ASSERT_EQ(Exec(u"CREATE INDEX byKor ON Szemely (KOR DESC, NEV)"), 0) << LastError();
  EXPECT_EQ(Rows("Szemely", "byKor"), "1|B\xE9la|40|80|els\xF5;2|Anna|18|36|;");
  Reopen();

  ASSERT_EQ(
      Exec(u"ALTER TABLE Szemely RENAME COLUMN KOR TO EV, DROP COLUMN MEGJ, ADD COLUMN VAROS VARCHAR(20), "
           u"MODIFY COLUMN NEV VARCHAR(40) NOT NULL"),
      0)
      << LastError();
  Reopen();
  EXPECT_EQ(Rows("Szemely", "byKor"), "1|B\xE9la|40|80|;2|Anna|18|36|;") << "the index followed the rename";
  // the check, the default and the calculation name the renamed column
  EXPECT_LT(Append("Szemely", {{2, u"Dezs\u0151"}, {3, u"-5"}}), 0);
  EXPECT_EQ(Append("Szemely", {{2, u"Dezs\u0151"}, {3, u"7"}, {5, u"P\u00e9cs"}}), 0) << LastError();
  EXPECT_EQ(Append("Szemely", {{2, u"Emma"}, {5, u"Gy\u0151r"}}), 0) << LastError();
  EXPECT_EQ(Rows("Szemely"),
            "1|B\xE9la|40|80|;2|Anna|18|36|;3|Dezs\xF5|7|14|P\xE9\x63s;4|Emma|18|36|Gy\xF5r;");
  TVlmBaseTable *t = BaseTable("Szemely");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetColumnDef(2).Name, "NEV");
  EXPECT_EQ(t->KeyDefs().size(), 2u);

  ASSERT_EQ(Exec(u"DROP TABLE Szemely"), 0) << LastError();
  EXPECT_LT(VlmSessOpenTable(Sess, "Szemely", "", kAllRights, true, false), 0);
  if (!GetParam()) {
    for (const auto &e : fs::directory_iterator(Location))
      EXPECT_EQ(e.path().filename().string().find("Szemely"), std::string::npos) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, DefinitionRoundTripTest, ::testing::Values(true, false),
                         [](const auto &Info) { return Info.param ? "SingleFile" : "Directory"; });

// Every failure of a definition command gives its result code and records
// its engine error; nothing of a failed creation stays behind.
TEST_F(DefinitionCommandsTest, FailuresGiveTheirResultCodes) {
  MakeSampleTable(Dir.Path());
  Location = Dir.Path();
  Reopen();
  const struct {
    std::u16string Sql;
    int32_t Result;
    int16_t Error;
  } cases[] = {
      {u"CREATE TABLE Proba (X INTEGER)", -14, 35}, // open in the session
      {u"CREATE TABLE Uj (A INTEGER, A INTEGER)", -14, 71},
      {u"CREATE TABLE Uj_a_name_longer_than_forty_characters_xyz (A INTEGER)", -14, 173},
      {u"CREATE TABLE \"U!j\" (A INTEGER)", -14, 173},
      {u"CREATE TABLE Uj (A INTEGER, FOREIGN KEY (A) REFERENCES Nincs (A))", -14, 88},
      {u"CREATE TABLE Uj (A INTEGER, CONSTRAINT c CHECK (A > 0), CONSTRAINT c CHECK (A < 9))", -14, 71},
      {u"CREATE INDEX i ON Nincs (A)", -50, 50},
      {u"CREATE INDEX i ON Proba (Nincs)", -60, 98},
      {u"DROP INDEX Proba.nincs", -16, 36},
      {u"UPDATE INDEX Proba.nincs", -16, 36},
      {u"DROP TABLE Nincs", -1, 88},
      {u"ALTER TABLE Nincs ADD X INTEGER", -1, 88},
      {u"UPDATE INDEX Nincs.*", -1, 88},
      {u"ALTER TABLE Proba DROP COLUMN Nincs", -60, 14},
      {u"ALTER TABLE Proba RENAME COLUMN Nincs TO X", -60, 14},
      {u"ALTER TABLE Proba DROP CONSTRAINT nincs", -60, 50},
      {u"CREATE FULLTEXTINDEX f ON Proba (NEV) DICTIONARY d", -64, 187},
      {u"DROP FULLTEXTINDEX Proba.f", -64, 187},
      {u"UPDATE FULLTEXTINDEX Proba.*", -64, 187},
  };
  const std::string before = Rows("Proba");
  for (const auto &c : cases) {
    SCOPED_TRACE(IcuUtf16ToUtf8(c.Sql));
    EXPECT_EQ(Exec(c.Sql), c.Result) << LastError();
    EXPECT_EQ(LastErrorCode(), -c.Error) << LastError();
  }
  EXPECT_EQ(Rows("Proba"), before);
  for (const auto &e : fs::directory_iterator(Dir.Path()))
    EXPECT_EQ(e.path().filename().string().rfind("Uj", 0), std::string::npos) << e.path();
}

// ALTER TABLE options: a new collation orders the rows by its rules, a
// new level moves the table into a data file of that level (".dat" below
// 6), a table of an older level is made by CREATE TABLE ... LEVEL; the rows
// come along every time.
// A check constraint decides every record of a table the same way, one
// record after another, also after a record whose check could not be
// computed at all (the text is no number) and in a statement that changes
// many records.
TEST_F(DefinitionCommandsTest, CheckConstraintDecidesEveryRecordInTurn) {
  CreateDatabase(false);
  ASSERT_EQ(Exec(u"CREATE TABLE Ellenor (ID AUTOINC, T VARCHAR(10), CONSTRAINT pozitiv CHECK "
                 u"(CAST(T AS INTEGER) > 0))"),
            0)
      << LastError();
  const struct {
    const char16_t *Text;
    bool Stored;
    int16_t Code; // the last error of a refused record
  } cases[] = {
      {u"5", true, 0},   {u"abc", false, -46}, {u"7", true, 0},
      {u"-2", false, 0}, {u"x1", false, -46},  {u"9", true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)));
    ASSERT_EQ(VlmSessClearLastError(Sess), 0);
    EXPECT_EQ(Append("Ellenor", {{2, c.Text}}) == 0, c.Stored) << LastError();
    if (!c.Stored && c.Code != 0) {
      EXPECT_EQ(LastErrorCode(), c.Code) << LastError();
    }
  }
  EXPECT_EQ(Rows("Ellenor"), "1|5;2|7;3|9;");
  EXPECT_EQ(Exec(u"UPDATE Ellenor SET T = '1' || T WHERE ID < 3"), 2) << LastError();
  EXPECT_LT(Exec(u"UPDATE Ellenor SET T = '-' || T WHERE ID = 3"), 0) << "the check refuses";
  EXPECT_EQ(Rows("Ellenor"), "1|15;2|17;3|9;");
}

TEST_F(DefinitionCommandsTest, AlterChangesCollationAndLevel) {
  CreateDatabase(false);
  ASSERT_EQ(Exec(u"CREATE TABLE t COLLATE Hungarian_ci_as (W VARCHAR(10))"), 0) << LastError();
  for (const char16_t *w : {u"cs", u"cz", u"ca"})
    ASSERT_EQ(Append("t", {{1, w}}), 0);
  ASSERT_EQ(Exec(u"CREATE INDEX byW ON t (W)"), 0) << LastError();
  EXPECT_EQ(Rows("t", "byW"), "ca;cz;cs;") << "Hungarian: cs after c";
  ASSERT_EQ(Exec(u"ALTER TABLE t COLLATE German_ci_as"), 0) << LastError();
  EXPECT_EQ(Rows("t", "byW"), "ca;cs;cz;");
  ASSERT_EQ(Exec(u"ALTER TABLE t LEVEL 5"), 0) << LastError();
  Reopen();
  TVlmBaseTable *t = BaseTable("t");
  ASSERT_NE(t, nullptr) << LastError();
  EXPECT_EQ(t->Level(), 5);
  EXPECT_TRUE(fs::exists(Location + "/t.dat"));
  EXPECT_FALSE(fs::exists(Location + "/t.vlmt"));
  EXPECT_EQ(Rows("t", "byW"), "ca;cs;cz;");

  ASSERT_EQ(Exec(u"CREATE TABLE old LEVEL 5 (N INTEGER)"), 0) << LastError();
  EXPECT_TRUE(fs::exists(Location + "/old.dat"));
  ASSERT_EQ(Append("old", {{1, u"4"}}), 0) << LastError();
  EXPECT_EQ(Rows("old"), "4;");
}

// "DROP INDEX t.nosuch" after a successful DROP; UPDATE INDEX of one index
// and of all; a text of several definition commands, the later ones on
// the table the first creates.
TEST_F(DefinitionCommandsTest, IndexCommandsAndSeveralCommandsInOneText) {
  CreateDatabase(false);
  ASSERT_EQ(Exec(u"CREATE TABLE t (N INTEGER, W VARCHAR(5)); CREATE UNIQUE INDEX byN ON t (N DESC); "
                 u"CREATE INDEX byW ON t (W)"),
            0)
      << LastError();
  for (int n : {3, 1, 2})
    ASSERT_EQ(Append("t", {{1, std::u16string(1, static_cast<char16_t>('0' + n))}, {2, u"w"}}), 0);
  EXPECT_EQ(Rows("t", "byN"), "3|w;2|w;1|w;");
  EXPECT_LT(Append("t", {{1, u"2"}}), 0) << "the unique index refuses";
  // a unique index or key over duplicate values is refused, the table stays
  EXPECT_EQ(Exec(u"CREATE UNIQUE INDEX byW2 ON t (W)"), -60);
  EXPECT_EQ(LastErrorCode(), -30) << LastError();
  EXPECT_EQ(Exec(u"ALTER TABLE t ADD CONSTRAINT uw UNIQUE (W)"), -30) << LastError();
  EXPECT_EQ(LastErrorCode(), -30) << LastError();
  EXPECT_EQ(Exec(u"UPDATE INDEX t.byN"), 0) << LastError();
  EXPECT_EQ(Exec(u"UPDATE INDEX t.*"), 0) << LastError();
  EXPECT_EQ(Rows("t", "byN"), "3|w;2|w;1|w;");
  EXPECT_EQ(Exec(u"DROP INDEX t.byN"), 0) << LastError();
  EXPECT_EQ(Exec(u"DROP INDEX t.byN"), -16);
  EXPECT_EQ(LastErrorCode(), -36);
  EXPECT_EQ(Append("t", {{1, u"2"}}), 0) << "no unique index any more";
  Reopen();
  TVlmBaseTable *t = BaseTable("t");
  ASSERT_NE(t, nullptr);
  EXPECT_LT(t->GetIndexNo("byN"), 0);
  EXPECT_GE(t->GetIndexNo("byW"), 0);
}

// The index of a named key goes only with the key: DROP INDEX refuses it
// (the key would go unchecked and the table not open for writing again);
// ALTER TABLE ... DROP CONSTRAINT drops both. A column change that the
// rows cannot take fails and leaves the table as it was.
TEST_F(DefinitionCommandsTest, KeyIndexesGoWithTheirKey) {
  CreateDatabase(false);
  ASSERT_EQ(Exec(u"CREATE TABLE k (A INTEGER, W VARCHAR(5), CONSTRAINT uk UNIQUE (A))"), 0) << LastError();
  ASSERT_EQ(Append("k", {{1, u"1"}, {2, u"x"}}), 0);
  EXPECT_EQ(Exec(u"DROP INDEX k.uk"), -60);
  EXPECT_EQ(LastErrorCode(), -187) << LastError();
  EXPECT_LT(Append("k", {{1, u"1"}}), 0) << "the key still holds";
  EXPECT_LT(Exec(u"ALTER TABLE k MODIFY COLUMN W INTEGER"), 0) << "'x' is no integer";
  EXPECT_EQ(Exec(u"ALTER TABLE k DROP CONSTRAINT uk"), 0) << LastError();
  EXPECT_EQ(Append("k", {{1, u"1"}}), 0) << LastError();
  Reopen();
  EXPECT_EQ(Append("k", {{1, u"1"}, {2, u"y"}}), 0) << LastError();
  EXPECT_EQ(Rows("k"), "1|x;1|;1|y;");
}

// Foreign keys with their rules: "REFERENCES p" takes p's primary key;
// NO ACTION refuses to delete a parent with children, CASCADE deletes them.
TEST_F(DefinitionCommandsTest, ForeignKeysWithTheirRules) {
  CreateDatabase(true);
  ASSERT_EQ(Exec(u"CREATE TABLE Szulo (ID INTEGER NOT NULL, PRIMARY KEY (ID))"), 0) << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE Gyerek (SZ INTEGER, NEV VARCHAR(9), "
                 u"CONSTRAINT toSzulo FOREIGN KEY (SZ) REFERENCES Szulo ON DELETE CASCADE)"),
            0)
      << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE Unoka (SZ INTEGER, FOREIGN KEY (SZ) REFERENCES Szulo (ID))"), 0)
      << LastError();
  for (const char16_t *id : {u"1", u"2"})
    ASSERT_EQ(Append("Szulo", {{1, id}}), 0) << LastError();
  EXPECT_EQ(Append("Gyerek", {{1, u"1"}, {2, u"a"}}), 0) << LastError();
  EXPECT_EQ(Append("Gyerek", {{1, u"2"}, {2, u"b"}}), 0) << LastError();
  EXPECT_LT(Append("Gyerek", {{1, u"3"}, {2, u"c"}}), 0) << "no parent 3";
  EXPECT_EQ(LastErrorCode(), -179);
  EXPECT_EQ(Append("Unoka", {{1, u"2"}}), 0) << LastError();

  // parent 1 goes with its child; parent 2 is held by Unoka (NO ACTION)
  const int16_t h = VlmTableCreate(Relation("Szulo"), "del");
  ASSERT_GT(h, 0);
  ASSERT_EQ(VlmTableFirst(h), 1);
  EXPECT_EQ(VlmTableDeleteRecord(h), 0) << LastError();
  ASSERT_EQ(VlmTableFirst(h), 1);
  EXPECT_LT(VlmTableDeleteRecord(h), 0);
  EXPECT_EQ(LastErrorCode(), -180);
  (void)VlmTableDelete(h);
  EXPECT_EQ(Rows("Gyerek"), "2|b;");
  EXPECT_EQ(Rows("Szulo"), "2;");

  // ALTER keeps the foreign key and drops it by name
  EXPECT_EQ(Exec(u"ALTER TABLE Gyerek ADD COLUMN KOR INTEGER"), 0) << LastError();
  EXPECT_LT(Append("Gyerek", {{1, u"9"}}), 0) << "the rule stays";
  EXPECT_EQ(Exec(u"ALTER TABLE Gyerek DROP CONSTRAINT toSzulo"), 0) << LastError();
  EXPECT_EQ(Append("Gyerek", {{1, u"9"}}), 0) << LastError();
  EXPECT_EQ(Rows("Gyerek"), "2|b|;9||;");
}

// ALTER TABLE without an ENCRYPTION clause keeps the table's method and
// key: the altered table still opens only with its key. "ENCRYPTION None"
// takes the protection away. (The enciphering methods are not built into
// this engine; password protection is kept the same way.)
TEST_F(DefinitionCommandsTest, AlterKeepsTheTablesEncryption) {
  CreateDatabase(false);
  ASSERT_EQ(Exec(u"CREATE TABLE Titok ENCRYPTION Protection PASSWORD 'kulcs' (A INTEGER, B VARCHAR(20))"), 0)
      << LastError();
  ASSERT_EQ(Append("Titok", {{1, u"1"}, {2, u"titkos"}}), 0) << LastError();
  auto methodByte = [&] { return static_cast<unsigned char>(Dir.ReadFile("db/Titok.vlmt").at(6)); };
  EXPECT_EQ(methodByte(), 2);

  Reopen();
  ASSERT_GT(Relation("Titok", "kulcs"), 0) << LastError();
  ASSERT_EQ(Exec(u"ALTER TABLE Titok ADD COLUMN C INTEGER"), 0) << LastError();
  Reopen();
  EXPECT_LT(VlmSessOpenTable(Sess, "Titok", "", kAllRights, true, false), 0) << "the key is still needed";
  EXPECT_LT(VlmSessOpenTable(Sess, "Titok", "masik", kAllRights, true, false), 0);
  EXPECT_EQ(methodByte(), 2);
  ASSERT_GT(Relation("Titok", "kulcs"), 0) << LastError();
  EXPECT_EQ(Rows("Titok"), "1|titkos|;");

  ASSERT_EQ(Exec(u"ALTER TABLE Titok ENCRYPTION None"), 0) << LastError();
  Reopen();
  EXPECT_GT(VlmSessOpenTable(Sess, "Titok", "", kAllRights, true, false), 0) << LastError();
  EXPECT_EQ(methodByte(), 1);
  EXPECT_EQ(Rows("Titok"), "1|titkos|;");
}

// A table that a handle or a result of the session still uses is neither
// altered nor dropped (175; it stays as it was); indexes may still be made.
// Once the users are gone, the same commands succeed.
TEST_F(DefinitionCommandsTest, TablesInUseAreRefusedUntilReleased) {
  MakeSampleTable(Dir.Path());
  Location = Dir.Path();
  Reopen();
  const std::string before = Rows("Proba");

  const int16_t handle = VlmTableCreate(Relation("Proba"), "open");
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Exec(u"ALTER TABLE Proba ADD COLUMN X INTEGER"), -175);
  EXPECT_EQ(LastErrorCode(), -175);
  EXPECT_EQ(Exec(u"DROP TABLE Proba"), -175);
  EXPECT_EQ(Exec(u"CREATE INDEX byN ON Proba (N)"), 0) << LastError();
  EXPECT_EQ(VlmTableFirst(handle), 1) << "the handle still reads";
  (void)VlmTableDelete(handle);

  // a live result kept after its statement is gone
  const int16_t s = VlmSessCreateStatement(Sess);
  ASSERT_EQ(VlmStmtSetSqlText(s, u"SELECT * FROM Proba"), 0);
  ASSERT_EQ(VlmStmtPrepare(s, 2), 0) << LastError();
  ASSERT_GE(VlmStmtExecute(s), 0);
  const int16_t result = VlmStmtCreateResultTableHdl(s);
  ASSERT_GT(result, 0);
  (void)VlmStmtUnprepare(s);
  (void)VlmStmtDelete(s);
  EXPECT_EQ(Exec(u"DROP TABLE Proba"), -175);
  EXPECT_EQ(VlmTableGetRowCount(result), 5);
  (void)VlmTableDelete(result);
  EXPECT_EQ(Rows("Proba"), before);

  EXPECT_EQ(Exec(u"ALTER TABLE Proba ADD COLUMN X INTEGER"), 0) << LastError();
  EXPECT_EQ(Exec(u"DROP TABLE Proba"), 0) << LastError();
  EXPECT_FALSE(fs::exists(Dir / "Proba.vlmt"));
}

// Definition commands are refused while the session's transaction runs:
// restructuring a table would drop the rows written in it, and a rollback
// could not take a created, altered or dropped table back. After the
// transaction they run.
TEST_F(DefinitionCommandsTest, RefusedWhileATransactionRuns) {
  CreateDatabase(false);
  ASSERT_EQ(Exec(u"CREATE TABLE t (N INTEGER)"), 0) << LastError();
  ASSERT_EQ(Append("t", {{1, u"1"}}), 0);
  ASSERT_EQ(VlmSessBeginTransaction(Sess), 0);
  ASSERT_EQ(Append("t", {{1, u"2"}}), 0);
  for (const char16_t *sql : {u"ALTER TABLE t ADD COLUMN X INTEGER", u"CREATE TABLE u (N INTEGER)",
                              u"CREATE INDEX byN ON t (N)", u"UPDATE INDEX t.*", u"DROP TABLE t"}) {
    SCOPED_TRACE(IcuUtf16ToUtf8(sql));
    EXPECT_EQ(Exec(sql), -60);
    EXPECT_EQ(LastErrorCode(), -187) << LastError();
  }
  EXPECT_EQ(Rows("t"), "1;2;");
  ASSERT_EQ(VlmSessEndTransaction(Sess), 0) << LastError();
  EXPECT_EQ(Exec(u"ALTER TABLE t ADD COLUMN X INTEGER"), 0) << LastError();
  EXPECT_EQ(Rows("t"), "1|;2|;");
}

// Another session that has the table open keeps it: DROP and ALTER TABLE
// fail (103) and its handle goes on reading and writing; once it closed
// the table, both run.
TEST_P(DefinitionRoundTripTest, TablesOpenInAnotherSessionStay) {
  CreateDatabase(GetParam());
  ASSERT_EQ(Exec(u"CREATE TABLE t (N INTEGER, W VARCHAR(10))"), 0) << LastError();
  ASSERT_EQ(Append("t", {{1, u"1"}, {2, u"memo"}}), 0);
  const int16_t mine = Sess;
  Sess = VlmCreateSession(u"");
  ASSERT_EQ(VlmSessOpenDb(Sess, Location, "", "", 40960, 0), vrcOk) << LastError();
  const int16_t other = Sess;
  const int16_t h = VlmTableCreate(Relation("t"), "other");
  ASSERT_GT(h, 0);

  Sess = mine;
  for (const char16_t *sql : {u"DROP TABLE t", u"ALTER TABLE t ADD COLUMN X INTEGER"}) {
    SCOPED_TRACE(IcuUtf16ToUtf8(sql));
    EXPECT_EQ(Exec(sql), -60);
    EXPECT_EQ(LastErrorCode(), -103) << LastError();
  }
  Sess = other;
  EXPECT_EQ(Append("t", {{1, u"2"}, {2, u"more"}}), 0) << LastError();
  EXPECT_EQ(VlmTableGetRowCount(h), 2);
  (void)VlmTableDelete(h);
  EXPECT_EQ(VlmSessCloseRelation(Sess, Relation("t")), 0) << LastError();

  Sess = mine;
  EXPECT_EQ(Rows("t"), "1|memo;2|more;");
  EXPECT_EQ(Exec(u"ALTER TABLE t ADD COLUMN X INTEGER"), 0) << LastError();
  EXPECT_EQ(Rows("t"), "1|memo|;2|more|;");
  EXPECT_EQ(Exec(u"DROP TABLE t"), 0) << LastError();
}

// A DROP TABLE killed right after deleting the data file (it goes first)
// leaves the table's index and memo files: they belong to no table, and a
// new table of the name is made over them, without any of the old keys.
TEST_F(DefinitionCommandsTest, FilesOfADroppedTablesNameDoNotStandInTheWay) {
  CreateDatabase(false);
  ASSERT_EQ(Exec(u"CREATE TABLE t (N INTEGER, M LONGVARCHAR, PRIMARY KEY (N))"), 0) << LastError();
  ASSERT_EQ(Exec(u"CREATE INDEX byM ON t (N DESC)"), 0) << LastError();
  ASSERT_EQ(Append("t", {{1, u"1"}, {2, u"memo"}}), 0) << LastError();
  ASSERT_EQ(Exec(u"CREATE TABLE u (N INTEGER)"), 0) << LastError();
  Reopen();
  std::vector<fs::path> left;
  for (const auto &entry : fs::directory_iterator(Location))
    if (entry.path().stem().string().rfind("t", 0) == 0 && entry.path().extension() != ".vlmt")
      left.push_back(entry.path());
  ASSERT_GE(left.size(), 2u) << "the memo and index files";
  ASSERT_TRUE(fs::remove(fs::path(Location) / "t.vlmt"));

  ASSERT_EQ(Exec(u"CREATE TABLE t (N INTEGER, W VARCHAR(10))"), 0) << LastError();
  EXPECT_EQ(Append("t", {{1, u"1"}, {2, u"a"}}), 0) << LastError();
  EXPECT_EQ(Append("t", {{1, u"1"}, {2, u"b"}}), 0) << "no key of the old table: " << LastError();
  EXPECT_EQ(Rows("t"), "1|a;1|b;");
  EXPECT_EQ(Rows("u"), "") << "another table's files stay";
  for (const fs::path &f : left)
    EXPECT_FALSE(fs::exists(f)) << f;
}

} // namespace
