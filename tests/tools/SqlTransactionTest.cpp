// Transactions in SQL through vlmsql: BEGIN / START TRANSACTION, COMMIT
// [WORK], ROLLBACK [WORK], their errors, the rollback of a transaction left
// open at exit, and what a second vlmsql process sees of the first one's
// transaction (nothing before COMMIT, nothing after ROLLBACK or SIGKILL).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/sql/VlmStatementHandles.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

namespace {

class SqlTransactionTest : public ::testing::Test {
protected:
  SqlTransactionTest() {
    TShellRunResult r = VlmShellRun({"-create", Db, "CREATE TABLE t (id INTEGER, name VARCHAR(20))"});
    EXPECT_EQ(r.Status, 0) << r.Err;
  }
  ~SqlTransactionTest() override { TSessionList::Instance().DeleteAll(); }

  // The rows of t as another process reads them.
  std::string RowsSeenElsewhere() {
    TProcessRun run = RunVlmsql({Db, "SELECT id FROM t ORDER BY id"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    return run.Out;
  }

  TTestDir Dir;
  const std::string Db = Dir / "tx.vlmd";
};

TEST_F(SqlTransactionTest, StatementsBeginCommitAndRollBack) {
  struct TCase {
    const char *Input;
    const char *Out;
    const char *Err;
  };
  const TCase cases[] = {
      {"BEGIN; INSERT INTO t VALUES (1, 'a'); ROLLBACK; SELECT COUNT(*) FROM t;", "0\n", ""},
      {"begin transaction; INSERT INTO t VALUES (1, 'a'); rollback work; SELECT COUNT(*) FROM t;", "0\n", ""},
      {"START TRANSACTION; INSERT INTO t VALUES (2, 'b'); COMMIT WORK; SELECT id FROM t;", "2\n", ""},
      {"BEGIN; DELETE FROM t; COMMIT; SELECT COUNT(*) FROM t;", "0\n", ""},
      {"COMMIT;", "", "Error 135: No transaction is running\n"},
      {"ROLLBACK WORK;", "", "Error 135: No transaction is running\n"},
      {"BEGIN; BEGIN TRANSACTION; ROLLBACK;", "", "Error 183: There is already a transaction running\n"},
      // definition commands stay refused inside a transaction
      {"BEGIN; CREATE TABLE u (x INTEGER); ROLLBACK;", "",
       "Error 187: This feature is not supported: Changing tables or indexes while a transaction is running\n"},
      // no keywords: tables and columns may still bear the words
      {"CREATE TABLE work (\"begin\" INTEGER, commit INTEGER); INSERT INTO work VALUES (1, 2);"
       " SELECT begin + commit FROM work; DROP TABLE work;",
       "3\n", ""},
  };
  for (const TCase &c : cases) {
    TShellRunResult r = VlmShellRun({Db}, c.Input);
    EXPECT_EQ(r.Out, c.Out) << c.Input;
    EXPECT_EQ(r.Err, c.Err) << c.Input;
  }

  // A transaction left open when the shell ends is rolled back, and said so.
  TShellRunResult r =
      VlmShellRun({Db}, "INSERT INTO t VALUES (9, 'z'); BEGIN; INSERT INTO t VALUES (3, 'c');");
  EXPECT_EQ(r.Err, "vlmsql: the open transaction was rolled back\n");
  EXPECT_EQ(RowsSeenElsewhere(), "9\n");

  // The statements are refused when they share one statement text with
  // other commands (the flat statement functions take any text).
  ASSERT_EQ(0, VlmShellRun({Db, "DELETE FROM t"}).Status);
  const int16_t sess = VlmCreateSession(u"");
  ASSERT_EQ(VlmSessOpenDb(sess, Db, "", "", 40960, 0), vrcOk);
  const int16_t stmt = VlmSessCreateStatement(sess);
  ASSERT_GT(stmt, 0);
  ASSERT_EQ(VlmStmtSetSqlText(stmt, u"BEGIN; INSERT INTO t VALUES (4, 'd')"), 0);
  EXPECT_LT(VlmStmtPrepare(stmt, 0), 0);
  int16_t reason = 0;
  std::string message;
  (void)VlmSessGetLastError(sess, reason, message);
  EXPECT_EQ(reason, -vecNotSupported) << message;
  EXPECT_EQ(VlmSessGetTransactionState(sess), 0);
  // A transaction begun in SQL is the session's: the flat functions see it.
  ASSERT_EQ(VlmStmtSetSqlText(stmt, u"BEGIN"), 0);
  ASSERT_EQ(VlmStmtPrepare(stmt, 0), 0);
  ASSERT_EQ(VlmStmtExecute(stmt), 0);
  EXPECT_GT(VlmSessGetTransactionState(sess), 0);
  EXPECT_EQ(VlmSessCancelTransaction(sess), vrcOk);
  (void)VlmStmtDelete(stmt);
  (void)VlmSessCloseDb(sess);
  (void)VlmSessDelete(sess);
}

// A second process sees the first one's rows only after its COMMIT, never
// those it rolled back or left behind when it was killed (while the
// transaction runs, a reader waits for it).
TEST_F(SqlTransactionTest, SecondProcessSeesOnlyCommittedRows) {
  TChildProcess first({"vlmsql", Db});
  // Results reach the pipe when an error makes the shell flush its output.
  auto ask = [&](const std::string &Statements) {
    first.WriteLine(Statements + " SELECT COUNT(*) FROM t; SELECT * FROM flush_point;");
    return first.ReadLine();
  };
  EXPECT_EQ(ask("BEGIN; INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b');"), "2");
  {
    // The transaction holds its tables until it ends: a reader meanwhile
    // waits for it and, past the lock timeout, is refused; it never sees
    // rows that are not committed.
    TProcessRun during = RunVlmsql({Db, "SELECT id FROM t ORDER BY id"});
    EXPECT_EQ(during.Out, "");
    EXPECT_TRUE(during.Status == 0 || during.Err.find("Error 104") != std::string::npos) << during.Err;
  }
  EXPECT_EQ(ask("COMMIT;"), "2");
  EXPECT_EQ(RowsSeenElsewhere(), "1\n2\n");

  EXPECT_EQ(ask("BEGIN; DELETE FROM t WHERE id = 1; UPDATE t SET id = 5;"), "1");
  EXPECT_EQ(ask("ROLLBACK;"), "2");
  EXPECT_EQ(RowsSeenElsewhere(), "1\n2\n");

  EXPECT_EQ(ask("START TRANSACTION; INSERT INTO t VALUES (3, 'c'); DELETE FROM t WHERE id = 2;"), "2");
  first.Kill();
  EXPECT_EQ(RowsSeenElsewhere(), "1\n2\n");
}

// A writer killed inside a transaction that inserted and deleted rows
// (the delete moved the last record into the hole and logged the move):
// whoever opens the table next undoes its log, and a row another process
// writes afterwards is kept, in both kinds of database. The next opener is
// another process sharing the table, or a session holding the database
// alone, which recovers without the lock file and so leaves the dead
// writer's slot and move file for the next sharing process to clear.
TEST_F(SqlTransactionTest, WriteAfterKilledTransactionIsKept) {
  auto openAlone = [](const std::string &Database) {
    const int16_t sess = VlmCreateSession(u"");
    ASSERT_EQ(VlmSessOpenDb(sess, Database, "", "", 40960, 2 /* exclusive */), vrcOk);
    const int16_t stmt = VlmSessCreateStatement(sess);
    ASSERT_GT(stmt, 0);
    ASSERT_EQ(VlmStmtSetSqlText(stmt, u"SELECT COUNT(*) FROM t"), 0);
    EXPECT_EQ(VlmStmtPrepare(stmt, 0), 0);
    EXPECT_GE(VlmStmtExecute(stmt), 0);
    (void)VlmStmtDelete(stmt);
    (void)VlmSessCloseDb(sess);
    (void)VlmSessDelete(sess);
  };
  // The sessions' lock, move and log files left in the test's folder.
  auto sessionFiles = [&] {
    std::string found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(Dir.Path()))
      if (const std::string ext = e.path().extension().string();
          ext == ".vlml" || ext == ".vlmv" || ext == ".vlmr")
        found += e.path().filename().string() + " ";
    return found;
  };
  struct TCase {
    const char *Name; // a single-file database ends in .vlmd
    bool Alone;
  };
  for (const TCase &c : {TCase{"shared.vlmd", false}, TCase{"alone.vlmd", true}, TCase{"shareddir", false},
                         TCase{"alonedir", true}}) {
    const std::string db = Dir / c.Name;
    TShellRunResult created = VlmShellRun({"-create", db, "CREATE TABLE t (id INTEGER, name VARCHAR(20))"});
    ASSERT_EQ(created.Status, 0) << created.Err;
    ASSERT_EQ(RunVlmsql({db, "INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b')"}).Status, 0);
    {
      TChildProcess first({"vlmsql", db});
      first.WriteLine("BEGIN; INSERT INTO t VALUES (3, 'c'); DELETE FROM t WHERE id = 2;"
                      " SELECT COUNT(*) FROM t; SELECT * FROM flush_point;");
      EXPECT_EQ(first.ReadLine(), "2") << db;
      first.Kill();
    }
    auto rows = [&] {
      TProcessRun run = RunVlmsql({db, "SELECT id FROM t ORDER BY id"});
      EXPECT_EQ(run.Status, 0) << db << run.Err;
      return run.Out;
    };
    if (c.Alone)
      openAlone(db);
    {
      // The delete's search built an index and published the count in the
      // lock file; after the undo the table has none again, and a session
      // beside others must not take the table for changed at every lock.
      TChildProcess beside({"vlmsql", db});
      beside.WriteLine("SELECT COUNT(*) FROM t; SELECT * FROM flush_point;");
      EXPECT_EQ(beside.ReadLine(), "2") << db;
      const std::string stem = std::filesystem::path(db).stem().string();
      std::ifstream lockFile(c.Name == stem ? db + "/t.vlml" : Dir / (stem + "!t.vlml"), std::ios::binary);
      char header[30] = {};
      ASSERT_TRUE(lockFile.read(header, sizeof header)) << db;
      const auto byte = [&](int At) { return static_cast<unsigned char>(header[At]); };
      EXPECT_EQ(byte(14) | byte(15) << 8, 0) << db << ": the index count published in the lock file";
    }
    EXPECT_EQ(rows(), "1\n2\n") << db;
    TProcessRun insert = RunVlmsql({db, "INSERT INTO t VALUES (4, 'd')"});
    EXPECT_EQ(insert.Status, 0) << db << insert.Err;
    EXPECT_EQ(rows(), "1\n2\n4\n") << db;
    EXPECT_EQ(RunVlmsql({db, "UPDATE t SET name = 'x' WHERE id = 4; DELETE FROM t WHERE id = 1"}).Status, 0);
    EXPECT_EQ(rows(), "2\n4\n") << db;
    // The dead writer's slot, move file and log are gone with the last user.
    EXPECT_EQ(sessionFiles(), "") << db;
  }
}

} // namespace
