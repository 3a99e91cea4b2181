// The shell's statement splitter: where ";" ends a statement (not inside
// literals, delimited names, comments or words that contain "--"), what text
// and position each statement gets, and input fed in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vlmsql/StatementSplitter.h"

namespace {

// Feeds the whole input as one piece, then calls Finish so that a last statement without a ';' is
// handed out too, and collects the text of each statement.
std::vector<std::string> Split(const std::string &Input) {
  TStatementSplitter s;
  s.Add(Input);
  s.Finish();
  std::vector<std::string> out;
  TSqlStatementText st;
  while (s.Next(st))
    out.push_back(st.Text);
  return out;
}

// One table row: Name is printed when the row fails, and Statements is the exact list of texts
// expected in order.
struct TSplitCase {
  const char *Name;
  const char *Input;
  std::vector<std::string> Statements;
};

TEST(StatementSplitter, CutsAtSemicolonsTheScannerSees) {
  const TSplitCase cases[] = {
      {"two statements", "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"last without semicolon", "SELECT 1;\nSELECT 2\n", {"SELECT 1", "SELECT 2"}},
      {"empty statements dropped", ";; ;\n;SELECT 1;;", {"SELECT 1"}},
      {"blank input", "  \n\t\r\n", {}},
      {"string literal", "SELECT 'a;b' FROM t; x", {"SELECT 'a;b' FROM t", "x"}},
      {"doubled apostrophe", "SELECT 'it''s; here'; x", {"SELECT 'it''s; here'", "x"}},
      {"delimited name", "SELECT \"a;\"\"b\" FROM t; x", {"SELECT \"a;\"\"b\" FROM t", "x"}},
      {"bracket name", "SELECT [a;b] FROM t; x", {"SELECT [a;b] FROM t", "x"}},
      {"bracket doubled", "SELECT [a[[;b] x; y", {"SELECT [a[[;b] x", "y"}},
      {"line comment", "SELECT 1 -- no; end\n; x", {"SELECT 1 -- no; end", "x"}},
      {"slash comment", "SELECT 1 // no; end\n; x", {"SELECT 1 // no; end", "x"}},
      {"block comment", "SELECT /* a; b */ 1; x", {"SELECT /* a; b */ 1", "x"}},
      {"comment alone", "-- only a comment;\n/* and; this */", {}},
      {"leading comment not part", "/* c; */ -- d;\n SELECT 1;", {"SELECT 1"}},
      {"minus minus in a word", "SELECT a--b; SELECT 2", {"SELECT a--b", "SELECT 2"}},
      {"minus minus after a blank", "SELECT a --b; SELECT 2\n;", {"SELECT a --b; SELECT 2"}},
      {"umlaut word", "SELECT \xC3\xA4--x; y", {"SELECT \xC3\xA4--x", "y"}},
      {"parameter name", "SELECT :p--x; y", {"SELECT :p--x", "y"}},
      {"number then comment", "SELECT 1e-5--x;\n; y", {"SELECT 1e-5--x;", "y"}},
      {"open literal runs to the end", "SELECT 'a; b", {"SELECT 'a; b"}},
      {"open block comment runs to the end", "SELECT 1 /* a; b", {"SELECT 1 /* a; b"}},
      {"trailing blanks trimmed", "SELECT 1  \n ;", {"SELECT 1"}},
  };
  // In "minus minus after a blank", "--b; SELECT 2" is a line comment, so only the ';' on the next
  // line ends the statement. In "number then comment", the "--" after 1e-5 starts a comment that
  // hides the first ';'.
  for (const auto &c : cases)
    EXPECT_EQ(Split(c.Input), c.Statements) << c.Name;
}

TEST(StatementSplitter, GivesTheInputPositionOfEachStatement) {
  TStatementSplitter s;
  s.Add("SELECT 1; /* x */ SELECT\n");
  s.Add("  2;\n\n   \xC5\x91 SELECT 3;");
  s.Finish();
  TSqlStatementText st;
  ASSERT_TRUE(s.Next(st));
  EXPECT_EQ(st.Line, 1);
  EXPECT_EQ(st.Column, 1);
  ASSERT_TRUE(s.Next(st));
  EXPECT_EQ(st.Text, "SELECT\n  2");
  EXPECT_EQ(st.Line, 1);
  EXPECT_EQ(st.Column, 19);
  ASSERT_TRUE(s.Next(st));
  EXPECT_EQ(st.Text, "\xC5\x91 SELECT 3") << "a character the scanner refuses still starts a statement";
  EXPECT_EQ(st.Line, 4);
  EXPECT_EQ(st.Column, 4);
  EXPECT_FALSE(s.Next(st));
}

// IsBlank is true while nothing but whitespace and closed comments is held.
TEST(StatementSplitter, WaitsForMoreInputAndKnowsWhenNothingIsPending) {
  TStatementSplitter s;
  TSqlStatementText st;
  EXPECT_TRUE(s.IsBlank());
  s.Add("-- a comment\n");
  EXPECT_TRUE(s.IsBlank()) << "a closed comment leaves nothing pending";
  s.Add("SELECT '");
  EXPECT_FALSE(s.IsBlank());
  s.Add(";'");
  EXPECT_FALSE(s.Next(st)) << "the ';' was inside the literal";
  // a '-' at the end of a piece may start a comment: decided by the next piece
  s.Add(" -");
  s.Add("- ;\n");
  EXPECT_FALSE(s.Next(st));
  // A '/' at the end of a piece is held until the next piece shows a '*'. The ';' inside the block
  // comment is then skipped, and the last ';' ends the statement.
  s.Add("/");
  s.Add("* ; */ ;");
  ASSERT_TRUE(s.Next(st));
  // Comments inside a statement stay in its text; only leading ones are dropped.
  EXPECT_EQ(st.Text, "SELECT ';' -- ;\n/* ; */");
  EXPECT_TRUE(s.IsBlank());
  s.Add("/* open\n");
  EXPECT_FALSE(s.IsBlank()) << "an open block comment is pending";
  s.Add("*/\n");
  EXPECT_TRUE(s.IsBlank());

  // lines used elsewhere (shell commands) still count
  s.SkipLines(2);
  s.Add("SELECT 4;");
  ASSERT_TRUE(s.Next(st));
  EXPECT_EQ(st.Line, 7);
}

} // namespace
