// SQL behaviour cases kept as data files (tests/tools/sql/*.test), run
// through the vlmsql shell in this process over fixture databases. The files
// are in the SQL-logic format (tests/sql/logic/README.md, read by
// SqlLogicFile.h), with what the shell prints:
//
//   database lexicon|sample|joins   the fixture of the blocks after it
//                                   (sample when a file names none)
//   query TYPES nosort              the rows are the lines the shell lists
//   SQL                             ("|" between columns, NULL as nothing);
//   ----                            TYPES has one letter per column, checked
//   rows                            against the shell's header line
//   query TYPES rows N              the statement lists N rows
//   statement error CODE            the statement fails with engine error
//   SQL                             CODE
//
// Each block is one test, on a fresh copy of its fixture. Adding a case is
// adding a block to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "LexiconImage.h"
#include "SqlLogicFile.h"
#include "engine/foundation/VlmData.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

namespace {

struct TSqlCase {
  std::string File;
  TLogicBlock Block;
};

void PrintTo(const TSqlCase &C, std::ostream *Os) {
  *Os << C.File << ":" << C.Block.Line << " " << C.Block.Sql;
}

std::string CasesDir() { return std::string(VLM_SOURCE_DIR) + "/tests/tools/sql"; }

std::vector<TSqlCase> LoadCases() {
  std::vector<TSqlCase> cases;
  for (const std::string &name : LogicFiles(CasesDir())) {
    const TLogicFile file = LoadLogicFile(CasesDir(), name, {"sample", "lexicon", "joins"});
    for (const std::string &p : file.Problems)
      ADD_FAILURE() << p;
    for (const TLogicBlock &b : file.Blocks)
      cases.push_back({name, b});
  }
  return cases;
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class SqlCasesTest : public ::testing::TestWithParam<TSqlCase> {
protected:
  ~SqlCasesTest() override { TSessionList::Instance().DeleteAll(); }
  TTestDir Dir;
};

TEST_P(SqlCasesTest, GivesItsRows) {
  const TLogicBlock &c = GetParam().Block;
  ASSERT_TRUE(c.KnownFault.empty()) << "known faults are not skipped here";
  std::string db;
  if (c.Database == "lexicon") {
    db = CopyOfLexiconImage(Dir.Path());
    if (db.empty())
      FAIL() << kLexiconImageMissing;
  } else if (c.Database == "joins") {
    MakeJoinTables(Dir.Path());
    db = Dir.Path();
  } else {
    MakeSampleTable(Dir.Path());
    db = Dir.Path();
  }
  if (c.Kind == TLogicBlock::lbStatementError) {
    const TShellRunResult r = VlmShellRun({db, c.Sql});
    EXPECT_EQ(r.Err.rfind("Error " + std::to_string(c.Expected) + ":", 0), 0u) << r.Err;
    EXPECT_NE(r.Status, 0);
    return;
  }
  ASSERT_EQ(c.Kind, TLogicBlock::lbQuery) << "the shell runs queries and failing statements only";
  const TShellRunResult r = VlmShellRun({"-header", db, c.Sql});
  EXPECT_EQ(r.Err, "");
  std::vector<std::string> rows = Lines(r.Out);
  ASSERT_FALSE(rows.empty()) << "no header line";
  EXPECT_EQ(static_cast<size_t>(std::count(rows[0].begin(), rows[0].end(), '|')) + 1, c.Types.size())
      << "columns: " << rows[0];
  rows.erase(rows.begin());
  if (c.RowCount >= 0) {
    EXPECT_EQ(static_cast<long long>(rows.size()), c.RowCount) << r.Out;
    return;
  }
  std::vector<std::string> expected = c.Rows;
  if (c.RowSort) {
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(rows, expected);
}

std::string CaseName(const ::testing::TestParamInfo<TSqlCase> &Info) {
  std::string name =
      Info.param.File.substr(0, Info.param.File.find('.')) + "_line" + std::to_string(Info.param.Block.Line);
  for (char &ch : name)
    if (!isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, SqlCasesTest, ::testing::ValuesIn(LoadCases()), CaseName);

} // namespace
