// SQL behaviour cases kept as data files (tests/tools/sql/*.test), run
// through the vlmsql shell in this process over fixture databases. A file
// is a list of blocks separated by blank lines; lines starting with "#" are
// comments:
//
//   db lexicon|sample|joins  the fixture the following blocks run on
//   query <SQL>            the statement; the lines after it are its rows
//                          as the shell lists them ("|" between columns,
//                          NULL as nothing), up to the blank line
//   count <n> <SQL>        the statement gives n rows
//   error <code> <SQL>     the statement fails with engine error <code>
//
// Adding a case is adding lines to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LexiconImage.h"
#include "engine/foundation/VlmData.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

namespace {

namespace fs = std::filesystem;

struct TSqlCase {
  std::string File;
  int Line = 0;
  std::string Db;
  std::string Kind; // query, count, error
  std::string Sql;
  std::string Expected; // rows (query), a number (count, error)
};

void PrintTo(const TSqlCase &C, std::ostream *Os) { *Os << C.File << ":" << C.Line << " " << C.Sql; }

std::string CasesDir() { return std::string(VLM_SOURCE_DIR) + "/tests/tools/sql"; }

std::vector<TSqlCase> LoadCases() {
  std::vector<TSqlCase> cases;
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(CasesDir()))
    if (e.path().extension() == ".test")
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path &file : files) {
    std::ifstream in(file);
    std::string line, db = "sample";
    TSqlCase *open = nullptr;
    for (int n = 1; std::getline(in, line); ++n) {
      if (open && open->Kind == "query") {
        if (line.empty()) {
          open = nullptr;
          continue;
        }
        open->Expected += line + "\n";
        continue;
      }
      if (line.empty() || line[0] == '#')
        continue;
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "db") {
        words >> db;
        continue;
      }
      TSqlCase c{file.filename().string(), n, db, kind, {}, {}};
      if (kind == "count" || kind == "error")
        words >> c.Expected;
      std::getline(words >> std::ws, c.Sql);
      cases.push_back(c);
      if (kind == "query")
        open = &cases.back();
      else if (kind != "count" && kind != "error")
        ADD_FAILURE() << file << ":" << n << ": unknown block \"" << kind << "\"";
    }
  }
  return cases;
}

class SqlCasesTest : public ::testing::TestWithParam<TSqlCase> {
protected:
  ~SqlCasesTest() override { TSessionList::Instance().DeleteAll(); }
  TTestDir Dir;
};

TEST_P(SqlCasesTest, GivesItsRows) {
  const TSqlCase &c = GetParam();
  std::string db;
  if (c.Db == "lexicon") {
    db = CopyOfLexiconImage(Dir.Path());
    if (db.empty())
      FAIL() << kLexiconImageMissing;
  } else if (c.Db == "joins") {
    MakeJoinTables(Dir.Path());
    db = Dir.Path();
  } else {
    MakeSampleTable(Dir.Path());
    db = Dir.Path();
  }
  const TShellRunResult r = VlmShellRun({db, c.Sql});
  if (c.Kind == "query") {
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, c.Expected);
  } else if (c.Kind == "count") {
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(std::to_string(std::count(r.Out.begin(), r.Out.end(), '\n')), c.Expected) << r.Out;
  } else {
    EXPECT_EQ(r.Err.rfind("Error " + c.Expected + ":", 0), 0u) << r.Err;
    EXPECT_NE(r.Status, 0);
  }
}

std::string CaseName(const ::testing::TestParamInfo<TSqlCase> &Info) {
  std::string name =
      Info.param.File.substr(0, Info.param.File.find('.')) + "_line" + std::to_string(Info.param.Line);
  for (char &ch : name)
    if (!isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, SqlCasesTest, ::testing::ValuesIn(LoadCases()), CaseName);

} // namespace
