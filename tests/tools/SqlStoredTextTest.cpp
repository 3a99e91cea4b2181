// Texts written by SQL are stored as written or refused: a text longer than
// its column, characters the column's code page lacks, and bytes that are
// no UTF-8 are errors naming the place, never a cut or "?"-filled value
// reported as success. CAST to a shorter type still cuts, as asked.
#include <gtest/gtest.h>

#include <fstream>

#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

namespace {

TEST(SqlStoredTextTest, TextsAreStoredWholeOrRefused) {
  TTestDir dir;
  const std::string db = dir / "texts.vlmd";
  ASSERT_EQ(VlmShellRun({"-create", db, "CREATE TABLE t (id INTEGER, a VARCHAR(20), w VARWCHAR(5))"}).Status,
            0);
  struct TCase {
    std::string Input;
    std::string Err; // "" when the row is stored
  };
  const TCase cases[] = {
      {"INSERT INTO t (id, a) VALUES (1, 'abcdefghijklmnopqrst');", ""},
      {"INSERT INTO t (id, a) VALUES (2, 'abcdefghijklmnopqrstuvwxyz');",
       "Error 135: The text for column \"a\" has 26 characters; VARCHAR(20) holds at most 20\n"},
      {"INSERT INTO t (id, w) VALUES (3, 'Győző');", ""},
      {"INSERT INTO t (id, w) VALUES (4, 'Győzők');",
       "Error 135: The text for column \"w\" has 6 characters; VARWCHAR(5) holds at most 5\n"},
      {"INSERT INTO t (id, a) VALUES (5, 'Győző');",
       "Error 135: The text for column \"a\" has characters that its code page 1252 lacks (VARCHAR(20))\n"},
      {"INSERT INTO t (id, a) VALUES (6, 'x');\nUPDATE t SET a = a + 'abcdefghijklmnopqrst' WHERE id = 6;",
       "Error 135: The text for column \"a\" has 21 characters; VARCHAR(20) holds at most 20\n"},
      {"INSERT INTO t (id, a) VALUES (7, CAST('abcdefghijklmnopqrstuvwxyz' AS VARCHAR(3)));", ""},
      {"INSERT INTO t (id, a)\n VALUES (8, 'ab\xff\xfe');",
       "Error: the statement is not UTF-8 (row 2, column 16)\n"},
      {"INSERT INTO t (id, w) VALUES (9, '\xe2\x82');",
       "Error: the statement is not UTF-8 (row 1, column 35)\n"},
      {"INSERT INTO t (id, w) VALUES (10, '\xed\xa0\x80');",
       "Error: the statement is not UTF-8 (row 1, column 36)\n"},
      {"INSERT INTO t (id, w) VALUES (11, '\xc0\xaf');",
       "Error: the statement is not UTF-8 (row 1, column 36)\n"},
  };
  for (const TCase &c : cases) {
    TShellRunResult r = VlmShellRun({db}, c.Input);
    EXPECT_EQ(r.Err, c.Err) << c.Input;
  }
  TShellRunResult r = VlmShellRun({db, "SELECT id, a, w FROM t ORDER BY id"});
  EXPECT_EQ(r.Out, "1|abcdefghijklmnopqrst|\n3||Győző\n6|x|\n7|abc|\n");

  // .import names the line; nothing of the file is loaded
  const std::pair<const char *, const char *> imports[] = {
      {"id,a\n20,ok\n21,Győző\n",
       "Error: line 3: the value of \"a\" has characters that its code page 1252 lacks (nothing of \"FILE\" was "
       "imported)\n"},
      {"id,a\n20,ok\n21,abcdefghijklmnopqrstu\n",
       "Error: line 3: the value of \"a\" is longer than its 20 characters (nothing of \"FILE\" was imported)\n"},
  };
  for (const auto &[csv, err] : imports) {
    std::ofstream(dir / "in.csv", std::ios::binary) << csv;
    r = VlmShellRun({db, ".import " + (dir / "in.csv") + " t"});
    std::string expected = err;
    expected.replace(expected.find("FILE"), 4, dir / "in.csv");
    EXPECT_EQ(r.Err, expected) << csv;
  }
  r = VlmShellRun({db, "SELECT COUNT(*) FROM t"});
  EXPECT_EQ(r.Out, "4\n");
  TSessionList::Instance().DeleteAll();
}

} // namespace
