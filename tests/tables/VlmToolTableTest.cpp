// vlmtool table on a table written through the table files: the exact JSON
// form, the header listing and a damaged file.
#include <cstdio>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "engine/storage/lxCompoundFile.h"
#include "storage/ChildProcess.h"
#include "tables/TableFilesFixture.h"

namespace {

struct TRun {
  int Status;
  std::string Out;
};

TRun RunVlmtool(const std::string &Args) {
  std::string tool = TestBinDir() + "/vlmtool table";
  TRun r{-1, {}};
  if (FILE *p = popen((tool + " " + Args + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      r.Out.append(buf, n);
    int st = pclose(p);
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

class VlmToolTableTest : public TableFilesTest {
protected:
  void SetUp() override {
    if (access((TestBinDir() + "/vlmtool").c_str(), X_OK) != 0)
      GTEST_SKIP() << "vlmtool is not built";
    TVlmTableDefs defs;
    MakeLexiconDefs(defs);
    auto t = Table();
    ASSERT_EQ(t->Create(defs), 0);
    TVlmRecord r = t->NewRecord();
    r.SetAnsiString(0, "Irinyi J\xE1nos");
    r.SetAnsiString(1, "Albis, 1817. m\xE1jus 17. \"a\\b\"");
    ASSERT_EQ(t->SetMemo(r, 3, "Els\xF5 sor\r\nM\xE1sodik \xF5\t."), 0);
    ASSERT_EQ(t->SetBlob(r, 4, std::string("\0\0abc", 5)), 0);
    ASSERT_EQ(t->AppendRecord(r), 1);
    ASSERT_EQ(t->AppendRecord(t->NewRecord()), 2);
    ASSERT_EQ(t->Close(), 0);
  }
};

TEST_F(VlmToolTableTest, JsonIsExact) {
  TRun r = RunVlmtool(Dir.Path() + " Tobrask --json");
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out,
            "{\"recno\":1,\"NEV\":\"Irinyi János\",\"SZULETETT\":\"Albis, 1817. május 17. \\\"a\\\\b\\\"\","
            "\"ELHUNYT\":null,\"ELETRAJZ\":\"Első sor\\r\\nMásodik ő\\t.\",\"FOTO\":{\"type\":0,\"size\":3,"
            "\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}}\n"
            "{\"recno\":2,\"NEV\":null,\"SZULETETT\":null,\"ELHUNYT\":null,\"ELETRAJZ\":null,\"FOTO\":null}\n");
}

TEST_F(VlmToolTableTest, HeaderListsTheDefinitions) {
  TRun r = RunVlmtool(Dir.Path() + " Tobrask.vlmt --header");
  ASSERT_EQ(r.Status, 0) << r.Out;
  for (const char *part : {"Level:          6", "Record count:   2", "Collation:      Hungarian_ci_as",
                           "Record size:    164", "Capacity:       10000000", "ELETRAJZ", "0x28", "Memo"})
    EXPECT_NE(r.Out.find(part), std::string::npos) << part << "\n" << r.Out;
}

TEST_F(VlmToolTableTest, DamagedFileGivesTheEnginesMessage) {
  std::string bytes = Dir.ReadFile("Tobrask.vlmt");
  bytes[4] = 9; // level 9
  Dir.WriteFile("Tobrask.vlmt", bytes);
  TRun r = RunVlmtool(Dir.Path() + " Tobrask --json");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("Table is of an unknown version"), std::string::npos) << r.Out;
  r = RunVlmtool(Dir.Path() + " Missing");
  EXPECT_EQ(r.Status, 1) << r.Out;
}

} // namespace

namespace {

// The same table inside a single-file database.
TEST_F(VlmToolTableTest, ReadsTablesInsideASingleFileDatabase) {
  const std::string db = Dir / "Tobrask.vlmd";
  {
    TLxCompoundFileIntf c(db);
    c.NewFile();
    c.Open();
    TVlmTableDefs defs;
    MakeLexiconDefs(defs);
    {
      TVlmTableFiles t(Services, Pm, c, "", "Tobrask");
      ASSERT_EQ(t.Create(defs), 0) << Services.LastErrorMsg();
      TVlmRecord r = t.NewRecord();
      r.SetAnsiString(0, "Than K\xE1roly");
      ASSERT_EQ(t.SetMemo(r, 3, std::string(600, 'm')), 0);
      ASSERT_EQ(t.SetBlob(r, 4, std::string("\0\0abc", 5)), 0);
      ASSERT_EQ(t.AppendRecord(r), 1);
      ASSERT_EQ(t.Close(), 0);
    }
    c.Close();
  }
  TRun r = RunVlmtool(db + " Tobrask --json");
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out, "{\"recno\":1,\"NEV\":\"Than Károly\",\"SZULETETT\":null,\"ELHUNYT\":null,\"ELETRAJZ\":\"" +
                       std::string(600, 'm') +
                       "\",\"FOTO\":{\"type\":0,\"size\":3,"
                       "\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}}\n");
  r = RunVlmtool(Dir / "Missing.vlmd" + " Tobrask");
  EXPECT_EQ(r.Status, 1) << r.Out;
}

} // namespace
