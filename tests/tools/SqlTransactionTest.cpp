// Transactions in SQL through vlmsql: BEGIN / START TRANSACTION, COMMIT
// [WORK], ROLLBACK [WORK], their errors, the rollback of a transaction left
// open at exit, and what a second vlmsql process sees of the first one's
// transaction (nothing before COMMIT, nothing after ROLLBACK or SIGKILL).
#include <gtest/gtest.h>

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

// Known fault, left to the table layer (not mended here): after a writer
// was killed inside a transaction that inserted and deleted rows, the undo
// log is replayed by the next reader, but a row written afterwards by
// another process is lost although its INSERT succeeded (the dead writer's
// move file stays behind). Without the DELETE the row is kept.
TEST_F(SqlTransactionTest, DISABLED_WriteAfterKilledTransactionIsKept) {
  ASSERT_EQ(RunVlmsql({Db, "INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b')"}).Status, 0);
  {
    TChildProcess first({"vlmsql", Db});
    first.WriteLine("BEGIN; INSERT INTO t VALUES (3, 'c'); DELETE FROM t WHERE id = 2;"
                    " SELECT COUNT(*) FROM t; SELECT * FROM flush_point;");
    EXPECT_EQ(first.ReadLine(), "2");
    first.Kill();
  }
  EXPECT_EQ(RowsSeenElsewhere(), "1\n2\n");
  EXPECT_EQ(RunVlmsql({Db, "INSERT INTO t VALUES (4, 'd')"}).Status, 0);
  EXPECT_EQ(RowsSeenElsewhere(), "1\n2\n4\n");
}

} // namespace
