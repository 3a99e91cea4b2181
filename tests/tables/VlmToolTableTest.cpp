// vlmtool table on a table written through the table files: the exact JSON
// form, the header listing and a damaged file; vlmtool check on the tables of
// a directory and of a single-file database.
#include <cstdio>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmBaseTable.h"
#include "storage/ChildProcess.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

// Status is -1 when popen fails or the child did not end by exiting, so it never matches the exit
// codes 0 and 1 the tests expect.
struct TRun {
  int Status;
  std::string Out;
};

// Runs "vlmtool SUBCOMMAND ARGS" (table by default), output and errors
// together.
TRun RunVlmtool(const std::string &Args, const std::string &Subcommand = "table") {
  std::string tool = TestBinDir() + "/vlmtool " + Subcommand;
  TRun r{-1, {}};
  // "2>&1" sends the tool's error output into the same pipe, so Out holds messages from either
  // stream in the order written.
  if (FILE *p = popen((tool + " " + Args + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    // Appends exactly n bytes per chunk until fread returns 0, so output longer than 4096 bytes is
    // read whole.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      r.Out.append(buf, n);
    int st = pclose(p);
    // pclose gives a wait status; a child ended by a signal has no exit code and is reported as
    // -1.
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

class VlmToolTableTest : public TableFilesTest {
protected:
  void SetUp() override {
    // A missing or non-executable tool fails each test here instead of letting popen run a shell
    // that reports a missing command.
    if (access((TestBinDir() + "/vlmtool").c_str(), X_OK) != 0)
      FAIL() << "vlmtool is missing from this build directory (a build fault)";
    TVlmTableDefs defs;
    MakeLexiconDefs(defs);
    auto t = Table();
    ASSERT_EQ(t->Create(defs), 0);
    TVlmRecord r = t->NewRecord();
    // Strings go in as single bytes; the JSON below expects UTF-8, so \xE1 must come out as á and
    // \xF5 as ő.
    r.SetAnsiString(0, "Irinyi J\xE1nos");
    r.SetAnsiString(1, "Albis, 1817. m\xE1jus 17. \"a\\b\"");
    // CR, LF and tab must come out as the escapes \r, \n and \t.
    ASSERT_EQ(t->SetMemo(r, 3, "Els\xF5 sor\r\nM\xE1sodik \xF5\t."), 0);
    // Five bytes: the JSON reports type 0, size 3 and the well-known SHA-256 of "abc", so the two
    // leading zero bytes are not counted in the size.
    ASSERT_EQ(t->SetBlob(r, 4, std::string("\0\0abc", 5)), 0);
    ASSERT_EQ(t->AppendRecord(r), 1);
    // A record with no fields set comes out with every field null.
    ASSERT_EQ(t->AppendRecord(t->NewRecord()), 2);
    ASSERT_EQ(t->Close(), 0);
  }
};

TEST_F(VlmToolTableTest, JsonIsExact) {
  TRun r = RunVlmtool(Dir.Path() + " Tobrask --json");
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(
      r.Out,
      "{\"recno\":1,\"NEV\":\"Irinyi János\",\"SZULETETT\":\"Albis, 1817. május 17. \\\"a\\\\b\\\"\","
      "\"ELHUNYT\":null,\"ELETRAJZ\":\"Első sor\\r\\nMásodik ő\\t.\",\"FOTO\":{\"type\":0,\"size\":3,"
      "\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}}\n"
      "{\"recno\":2,\"NEV\":null,\"SZULETETT\":null,\"ELHUNYT\":null,\"ELETRAJZ\":null,\"FOTO\":null}\n");
}

TEST_F(VlmToolTableTest, HeaderListsTheDefinitions) {
  // The table is named here with its .vlmt extension, elsewhere without it; both forms must work.
  TRun r = RunVlmtool(Dir.Path() + " Tobrask.vlmt --header");
  ASSERT_EQ(r.Status, 0) << r.Out;
  // Only substrings are sought, so column widths matter only as far as these strings spell them.
  for (const char *part : {"Level:          6", "Record count:   2", "Collation:      Hungarian_ci_as",
                           "Record size:    164", "Capacity:       10000000", "ELETRAJZ", "0x28", "Memo"})
    EXPECT_NE(r.Out.find(part), std::string::npos) << part << "\n" << r.Out;
}

TEST_F(VlmToolTableTest, DamagedFileGivesTheEnginesMessage) {
  std::string bytes = Dir.ReadFile("Tobrask.vlmt");
  // Byte 4 is the one the header listing shows as Level 6; the value 9 makes the engine refuse to
  // open the table.
  bytes[4] = 9; // level 9
  Dir.WriteFile("Tobrask.vlmt", bytes);
  TRun r = RunVlmtool(Dir.Path() + " Tobrask --json");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("Table is of an unknown version"), std::string::npos) << r.Out;
  // A table that does not exist also ends with status 1.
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
      // The empty directory argument puts the table files at the top of the container.
      TVlmTableFileSet t(Services, Pm, c, "", "Tobrask");
      ASSERT_EQ(t.Create(defs), 0) << Services.LastErrorMsg();
      TVlmRecord r = t.NewRecord();
      r.SetAnsiString(0, "Than K\xE1roly");
      ASSERT_EQ(t.SetMemo(r, 3, std::string(600, 'm')), 0);
      ASSERT_EQ(t.SetBlob(r, 4, std::string("\0\0abc", 5)), 0);
      ASSERT_EQ(t.AppendRecord(r), 1);
      ASSERT_EQ(t.Close(), 0);
    }
    // The container is closed before the tool runs, since the tool opens the file on its own.
    c.Close();
  }
  TRun r = RunVlmtool(db + " Tobrask --json");
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out,
            "{\"recno\":1,\"NEV\":\"Than Károly\",\"SZULETETT\":null,\"ELHUNYT\":null,\"ELETRAJZ\":\"" +
                std::string(600, 'm') +
                "\",\"FOTO\":{\"type\":0,\"size\":3,"
                "\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}}\n");
  // The / joins the path first and + then appends the table name as a separate argument.
  r = RunVlmtool(Dir / "Missing.vlmd" + " Tobrask");
  EXPECT_EQ(r.Status, 1) << r.Out;
}

} // namespace

namespace {

// The lines of Out that name table Table.
std::vector<std::string> LinesOf(const std::string &Out, const std::string &Table) {
  // Keeps the lines that start with "Table: "; a last line without a newline is still included,
  // because end falls back to the string's size.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < Out.size()) {
    size_t end = Out.find('\n', at);
    if (end == std::string::npos)
      end = Out.size();
    std::string line = Out.substr(at, end - at);
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    if (line.rfind(Table + ": ", 0) == 0)
      lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// Memo and blob chains damaged on disk are found by the check, named by
// table, object and record; a memo chain that loops under a header claiming
// the largest block makes the memo file damaged, and the dump stops there
// with the engine's message.
TEST_F(VlmToolTableTest, CheckFindsDamagedChainsInTheTablesOfADirectory) {
  // A second table beside Tobrask from SetUp, so each finding must be credited to the right table.
  MakeLexiconTable(3, "Kemia");
  TRun r = RunVlmtool(Dir.Path(), "check");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out, "0 defects\n");

  const std::string memo = Dir.ReadFile("Kemia.vlmm");
  std::string bytes = memo;
  // Overwrites bytes 260 through 511 with 'x', leaving the four bytes at 256 for the link written
  // next.
  bytes.replace(256 + 4, 252, std::string(252, 'x')); // record 1's memo: no terminator,
  PutLE<int32_t>(bytes, 256, 1);                      // and its block links to itself
  Dir.WriteFile("Kemia.vlmm", bytes);
  std::string blob = Dir.ReadFile("Kemia.vlmb");
  // The blob size field is set larger than the single block holding the photo.
  PutLE<int32_t>(blob, 512 + 4, 2000); // record 1's photo claims more than its one block
  Dir.WriteFile("Kemia.vlmb", blob);
  r = RunVlmtool(Dir.Path(), "check");
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_EQ(
      LinesOf(r.Out, "Kemia.vlmt"),
      (std::vector<std::string>{"Kemia.vlmt: Memo: error: Record 1, field ELETRAJZ - Block is used twice.",
                                "Kemia.vlmt: Blob: error: Record 1, field FOTO - Invalid block in chain."}))
      << r.Out;
  EXPECT_EQ(LinesOf(r.Out, "Tobrask.vlmt"), std::vector<std::string>{}) << r.Out;
  // The leading newline makes the count match only as a line of its own.
  EXPECT_NE(r.Out.find("\n2 defects\n"), std::string::npos) << r.Out;

  // Once the memo header is rejected, the memo file gives one "Storage file is corrupt" line
  // instead of the record finding; the blob finding is unchanged.
  PutLE<int32_t>(bytes, 4, 0x0FFFFFFF); // the header claims the largest block number
  Dir.WriteFile("Kemia.vlmm", bytes);
  r = RunVlmtool(Dir.Path(), "check");
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_EQ(
      LinesOf(r.Out, "Kemia.vlmt"),
      (std::vector<std::string>{"Kemia.vlmt: Memo: error: Storage file is corrupt",
                                "Kemia.vlmt: Blob: error: Record 1, field FOTO - Invalid block in chain."}))
      << r.Out;
  // The JSON dump stops with exit status 1 and names the damaged memo storage.
  r = RunVlmtool(Dir.Path() + " Kemia --json");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("Memo storage of tables \"Kemia\" is damaged"), std::string::npos) << r.Out;

  // A table that does not open is a finding of its own.
  std::string data = Dir.ReadFile("Kemia.vlmt");
  // The level byte trick again; the table now fails to open at all.
  data[4] = 9;
  Dir.WriteFile("Kemia.vlmt", data);
  r = RunVlmtool(Dir.Path(), "check");
  EXPECT_EQ(r.Status, 1) << r.Out;
  // Memo and blob findings vanish because the table no longer opens, leaving one line; its message
  // may continue past the prefix compared below.
  ASSERT_EQ(LinesOf(r.Out, "Kemia.vlmt").size(), 1u) << r.Out;
  EXPECT_EQ(
      LinesOf(r.Out, "Kemia.vlmt")[0].rfind("Kemia.vlmt: table: error: Table is of an unknown version", 0),
      0u)
      << r.Out;
}

// Inside a single-file database: after the container check, the tables.
TEST_F(VlmToolTableTest, CheckLooksIntoTheTablesOfASingleFileDatabase) {
  const std::string db = Dir / "Kemia.vlmd";
  TLxCompoundFileIntf c(db);
  c.NewFile();
  c.Open();
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  {
    TVlmTableFileSet t(Services, Pm, c, "", "Tobrask");
    ASSERT_EQ(t.Create(defs), 0) << Services.LastErrorMsg();
    for (const char *name : {"Than K\xE1roly", "Irinyi J\xE1nos"}) {
      TVlmRecord r = t.NewRecord();
      r.SetAnsiString(0, name);
      ASSERT_EQ(t.SetMemo(r, 3, std::string(600, 'm')), 0);
      ASSERT_EQ(t.AppendRecord(r), t.RecordCount() + 1);
    }
    ASSERT_EQ(t.Close(), 0);
  }
  c.Close();
  TRun r = RunVlmtool(db, "check");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(r.Out, "0 defects\n");

  // Record 2 points at record 1's memo.
  c.Open();
  {
    TVlmTableFileSet t(Services, Pm, c, "", "Tobrask");
    ASSERT_EQ(t.Open(false), 0);
    TVlmRecord r1 = t.NewRecord(), r2 = t.NewRecord();
    ASSERT_EQ(t.ReadRecord(1, r1), 0);
    ASSERT_EQ(t.ReadRecord(2, r2), 0);
    // Both records now share record 1's memo chain, and record 2's own chain is referenced by no
    // record, which yields the two findings below.
    r2.SetBlockRef(3, r1.GetBlockRef(3));
    ASSERT_EQ(t.WriteRecord(2, r2), 0);
    ASSERT_EQ(t.Close(), 0);
  }
  c.Close();
  r = RunVlmtool(db, "check");
  EXPECT_EQ(r.Status, 1) << r.Out;
  // Exactly these lines: no findings for the container itself, and the defect count includes the
  // warning.
  EXPECT_EQ(r.Out, "Tobrask.vlmt: Memo: error: Record 2, field ELETRAJZ - Block is used twice.\n"
                   "Tobrask.vlmt: Memo: warning: Unused block not in freelist\n"
                   "2 defects\n");
}

} // namespace

namespace {

// An index that lost a key is named with its findings.
TEST_F(VlmToolTableTest, CheckFindsADamagedIndex) {
  MakeLexiconTable(3, "Kemia");
  TSession a(Dir.Path(), 1, 11, Fs);
  {
    TVlmBaseTable t(a.Services, Pm);
    t.SetFileName(Dir / "Kemia.vlmt");
    t.SetRights(0x0F | kVlmRightExclusive);
    ASSERT_EQ(t.Open(false), 0) << a.Services.LastErrorMsg();
    ASSERT_EQ(t.Setup(false), 0) << a.Services.LastErrorMsg();
    // The check after this must still find 0 defects, so any later finding comes from the key
    // removed below.
    ASSERT_EQ(t.CreateUserIndex("ixNev", "NEV", false, 0, {}), 0) << a.Services.LastErrorMsg();
    ASSERT_EQ(t.Close(), 0);
  }
  TRun r = RunVlmtool(Dir.Path(), "check");
  EXPECT_EQ(r.Status, 0) << r.Out;
  {
    TVlmBaseTable t(a.Services, Pm);
    t.SetFileName(Dir / "Kemia.vlmt");
    t.SetRights(0x0F | kVlmRightExclusive);
    ASSERT_EQ(t.Open(false), 0) << a.Services.LastErrorMsg();
    ASSERT_EQ(t.Setup(false), 0) << a.Services.LastErrorMsg();
    std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize())), key(kVlmMaxIndexItemSize);
    ASSERT_EQ(t.ReadRecord(2, rec.data()), 0);
    TVlmIndexFile *byNev = t.GetIndexFile(0);
    ASSERT_TRUE(byNev);
    // Builds record 2's key for the first index into key, so that exactly that entry can be
    // removed.
    t.CalcIndexInfo(rec.data(), byNev->IndexDef(), key.data(), 2);
    // Only the index entry goes; the record stays, so the index holds one item fewer than the
    // table has records, which gives the error and the warning below.
    ASSERT_EQ(byNev->Loesche_Index(key.data()), 0);
    ASSERT_EQ(t.Close(), 0);
  }
  r = RunVlmtool(Dir.Path(), "check");
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_EQ(
      LinesOf(r.Out, "Kemia.vlmt"),
      (std::vector<std::string>{"Kemia.vlmt: ixNev: error: Index has wrong number of items",
                                "Kemia.vlmt: ixNev: warning: Index does not include all table records"}))
      << r.Out;
}

} // namespace
