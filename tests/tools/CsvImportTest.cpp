// The shell's .import: a CSV file into a new table and into an existing one,
// read back with SELECT; a bad line anywhere leaves the table as it was;
// a read-only database refuses; the progress line; two processes importing
// into one table at once.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "engine/tables/VlmBaseTable.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/CsvImport.h"
#include "tools/vlmsql/Shell.h"

namespace {

// "Vegyesz": ID INTEGER NOT NULL (primary key), NEV VARWCHAR(20), SZULETETT
// SMALLINT; empty.
void MakeChemistTable(const std::string &Dir) {
  // The collation goes both on the table and on the NEV column's string type.
  const std::string coll = "Hungarian_ci_as";
  TVlmTableDefs defs;
  defs.CollationName = coll;
  // The second argument is false only for ID, the not-null key; NEV and SZULETETT pass true.
  defs.ColumnDefs.Add("ID", TVlmDataType::GetDataType(ctLongInt, false, 6), 0);
  defs.ColumnDefs.Add("NEV", TVlmDataType::GetStringType(ctWideString, true, 20, coll, 6), 0);
  defs.ColumnDefs.Add("SZULETETT", TVlmDataType::GetDataType(ctInt16, true, 6), 0);
  defs.KeyDefs.push_back({"", true, "ID", nullptr});
  TVlmServices services;
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  TLxOSFileSystem fs;
  fs.SetBaseDirectory(Dir);
  // The table is made straight through the engine in the shell's database folder and closed at
  // once, so later shell runs open it as an existing table.
  TVlmTableFileSet t(services, pm, fs, "", "Vegyesz");
  // A failed ASSERT here leaves only this helper; SetUp goes on and the tests then fail on the
  // missing table.
  ASSERT_EQ(t.Create(defs), 0) << services.LastErrorMsg();
  ASSERT_EQ(t.Close(), 0);
}

class CsvImportTest : public ::testing::Test {
protected:
  void SetUp() override {
    Db = Dir / "db";
    // The -create run only makes the empty database; `.tables` gives the shell a statement to run.
    ASSERT_EQ(VlmShellRun({"-create", Db, ".tables"}).Status, 0);
    MakeChemistTable(Db);
  }
  // The destructor body runs before the Dir member is destroyed, so the sessions go before the
  // folder does.
  ~CsvImportTest() override { TSessionList::Instance().DeleteAll(); }
  // The rows of Sql in csv mode (NULL an empty field, an empty text "").
  std::string Query(const std::string &Sql) {
    TShellRunResult r = VlmShellRun({"-csv", Db, Sql});
    EXPECT_EQ(r.Err, "") << Sql;
    return r.Out;
  }
  // Each call overwrites in.csv, and an option is placed before the database path.
  TShellRunResult Import(const std::string &Csv, const std::string &Table, const std::string &Option = "") {
    Dir.WriteFile("in.csv", Csv);
    std::vector<std::string> args;
    if (!Option.empty())
      args.push_back(Option);
    args.push_back(Db);
    args.push_back(".import " + (Dir / "in.csv") + " " + Table);
    return VlmShellRun(args);
  }
  TTestDir Dir;
  std::string Db;
};

TEST_F(CsvImportTest, NewTableTakesTheHeaderAndEveryValueAsWritten) {
  // a byte order mark, Hungarian letters, quoted commas, quotes and line
  // breaks; an empty unquoted field is NULL (and so is "" by the text
  // conversion of a nullable string column)
  const std::string csv = "\xEF\xBB\xBFN\xC3\xA9v,Sz\xC3\xBClet\xC3\xA9si hely,Megjegyz\xC3\xA9s\r\n"
                          "Than K\xC3\xA1roly,\xC3\x93"
                          "becse,\"vegy\xC3\xA9sz, egyetemi tan\xC3\xA1r\"\r\n"
                          "\"Szent-Gy\xC3\xB6rgyi \"\"Albi\"\"\",,\"\"\r\n"
                          "\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91,\"k\xC3\xA9t\r\nsor\",x\r\n";
  // Three rows from four records, the header included; the quoted line break in the last record
  // does not start a new row.
  TShellRunResult r = Import(csv, "Uj");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "imported 3 rows into Uj\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Query("SELECT * FROM Uj WHERE \"Születési hely\" IS NULL"),
            "\"Szent-Gy\xC3\xB6rgyi \"\"Albi\"\"\",,\r\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Uj WHERE \"Megjegyzés\" = 'vegyész, egyetemi tanár' AND \"Név\" = "
                  "'Than Károly' AND \"Születési hely\" = 'Óbecse'"),
            "1\r\n");
  // Column widths come from the longest value: "két\r\nsor" is 3+2+3 = 8 characters, "vegyész,
  // egyetemi tanár" is 23, and Szent-Györgyi "Albi" is 20.
  EXPECT_EQ(Query("SELECT \"Születési hely\" FROM Uj WHERE \"Név\" = 'Árvíztűrő'"), "\"két\r\nsor\"\r\n");
  // each column as wide as its longest value
  EXPECT_EQ(VlmShellRun({Db, ".schema Uj"}).Out, "CREATE TABLE Uj (\n"
                                                 "  \"Név\" VARWCHAR(20),\n"
                                                 "  \"Születési hely\" VARWCHAR(8),\n"
                                                 "  \"Megjegyzés\" VARWCHAR(23)\n"
                                                 ");\n");
  EXPECT_NE(VlmShellRun({Db, ".help"}).Out.find(".import FILE TABLE"), std::string::npos);
}

TEST_F(CsvImportTest, ExistingTableTakesItsColumnsInAnyOrderAndCase) {
  // The header names the columns in lower case and in another order than the table; SZULETETT,
  // absent here, stays empty in the query below.
  TShellRunResult r = Import("nev,id\nThan K\xC3\xA1roly,1\n\"Wartha Vince\",2\n", "vegyesz");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "imported 2 rows into vegyesz\n");
  r = Import("Szuletett,ID\n1834,3\n", "Vegyesz");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(Query("SELECT * FROM Vegyesz ORDER BY ID"),
            "1,Than K\xC3\xA1roly,\r\n2,Wartha Vince,\r\n3,,1834\r\n");
}

TEST_F(CsvImportTest, ABadLineLeavesTheTableAsItWas) {
  // These two rows are the state every bad import below must leave untouched.
  ASSERT_EQ(Import("ID,NEV\n1,Than\n2,Wartha\n", "Vegyesz").Status, 0);
  const std::string before = Query("SELECT * FROM Vegyesz ORDER BY ID");
  struct TCase {
    std::string Csv;
    std::string Error; // what standard error must hold
  };
  const std::string good = "ID,NEV\n3,a\n4,b\n";
  const std::vector<TCase> cases{
      {good + "5,c\"d\n6,e\n", "line 4: a quote inside a field that is not quoted"},
      {good + "5\n", "line 4: 1 field where the header has 2"},
      {good + "5,c,d\n", "line 4: 3 fields where the header has 2"},
      {good + "x,c\n", "line 4: the value of \"ID\" is refused"},
      {good + "5,\"x\ny\"\n1,dup\n", "line 6: Error 30"},
      {good + "4,again\n", "line 4: Error 30"},
      {good + "5,ABCDEFGHIJKLMNOPQRSTU\n", "line 4: the value of \"NEV\" is longer than its 20 characters"},
      {good + "5,\xC3\x28\n", "line 4: the text is not UTF-8"},
      {good + "5,\"open\n", "line 4: a quoted field is not closed"},
      {"ID,NEV,KOR,X\n3,a,1,2\n", "line 1: the table \"Vegyesz\" has no column \"KOR\", \"X\""},
      {"ID,id\n", "line 1: the column \"id\" is named twice"},
      {"", "is empty: its first line must name the columns"},
  };
  for (const TCase &c : cases) {
    TShellRunResult r = Import(c.Csv, "Vegyesz");
    EXPECT_EQ(r.Status, 1) << c.Csv;
    EXPECT_EQ(r.Out, "") << c.Csv;
    // Besides naming its error, each failure must say "nothing of" the file went in and must leave
    // the rows equal to before.
    EXPECT_NE(r.Err.find(c.Error), std::string::npos) << c.Csv << "\n" << r.Err;
    EXPECT_NE(r.Err.find("nothing of"), std::string::npos) << r.Err;
    EXPECT_EQ(Query("SELECT * FROM Vegyesz ORDER BY ID"), before) << c.Csv;
  }
  // a new table is not left behind by a bad line, whatever found it
  for (const std::string &csv : {std::string("A,B\n1,2\n3\n"), std::string("A\n\"x\"y\n")}) {
    // Here the bad line comes after the new table Uj has been shaped from the header, and Uj must
    // not remain.
    TShellRunResult r = Import(csv, "Uj");
    EXPECT_EQ(r.Status, 1) << csv;
    EXPECT_EQ(VlmShellRun({Db, ".tables"}).Out, "Vegyesz\n") << csv;
  }
  // the one transaction stops at the first bad line also after many rows
  std::string many = "ID,NEV\n";
  for (int i = 10; i < 3000; ++i)
    many += std::to_string(i) + ",n" + std::to_string(i) + "\n";
  TShellRunResult r = Import(many + "2,dup\n", "Vegyesz");
  EXPECT_NE(r.Err.find("line 2992: Error 30"), std::string::npos) << r.Err;
  EXPECT_EQ(Query("SELECT * FROM Vegyesz ORDER BY ID"), before);
  r = Import(many + "2\n", "Uj");
  EXPECT_NE(r.Err.find("line 2992: "), std::string::npos) << r.Err;
  EXPECT_EQ(VlmShellRun({Db, ".tables"}).Out, "Vegyesz\n");
}

TEST_F(CsvImportTest, ReadOnlyDatabaseRefuses) {
  // Both an existing and a new table are refused, and neither run changes the database.
  for (const std::string table : {"Vegyesz", "Uj"}) {
    TShellRunResult r = Import("ID,NEV\n1,a\n", table, "-readonly");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Error: cannot import into \"" + table + "\": the database is open read-only\n");
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Vegyesz"), "0\r\n");
  EXPECT_EQ(VlmShellRun({Db, ".tables"}).Out, "Vegyesz\n");
}

TEST_F(CsvImportTest, ProgressLineOnATerminal) {
  std::string csv = "ID\n";
  // The expected strings take kImportProgressRows to be 10000, so 20005 rows give exactly two
  // progress lines.
  for (int i = 1; i <= 2 * kImportProgressRows + 5; ++i)
    csv += std::to_string(i) + "\n";
  Dir.WriteFile("in.csv", csv);
  for (const bool terminal : {false, true}) {
    const std::string table = terminal ? "Vegyesz" : "Uj";
    const std::vector<std::string> args{Db, ".import " + (Dir / "in.csv") + " " + table};
    // The shell runs in this process with string streams, so the terminal flag on standard error
    // can be set by hand.
    std::istringstream in;
    std::ostringstream out, err;
    TShellTerminal t;
    t.Error = terminal;
    EXPECT_EQ(VlmShellMain(args, in, out, err, t), 0);
    // Progress goes only to standard error, and only when it is a terminal; each count starts with
    // a carriage return and a newline ends the last one.
    EXPECT_EQ(err.str(), terminal ? "\rimported 10000 rows\rimported 20000 rows\n" : "");
    EXPECT_EQ(out.str(), "imported 20005 rows into " + table + "\n");
  }
  TSessionList::Instance().DeleteAll();
  EXPECT_EQ(Query("SELECT COUNT(*), MIN(ID), MAX(ID) FROM Vegyesz"), "20005,1,20005\r\n");
}

TEST_F(CsvImportTest, TwoProcessesImportIntoOneTableAtOnce) {
  constexpr int kRows = 20000;
  for (int k = 0; k < 2; ++k) {
    std::string csv = "NEV,ID\n";
    // Each NEV value holds a comma and so is quoted; IDs run 1..20000 for k = 0 and 20001..40000
    // for k = 1, so the two files never share a key.
    for (int i = 0; i < kRows; ++i)
      csv += "\"\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91, " + std::to_string(k) + "\"," +
             std::to_string(k * kRows + i + 1) + "\n";
    Dir.WriteFile("p" + std::to_string(k) + ".csv", csv);
  }
  TProcessRun runs[2];
  // Two threads start two separate vlmsql processes, so the two imports into Vegyesz overlap.
  std::thread first([&] { runs[0] = RunVlmsql({Db, ".import " + (Dir / "p0.csv") + " Vegyesz"}); });
  std::thread second([&] { runs[1] = RunVlmsql({Db, ".import " + (Dir / "p1.csv") + " Vegyesz"}); });
  first.join();
  second.join();
  for (const TProcessRun &run : runs) {
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, "imported 20000 rows into Vegyesz\n");
    EXPECT_EQ(run.Status, 0);
  }
  // Grouping by NEV shows that every row of each process arrived, with its own ID range intact.
  EXPECT_EQ(Query("SELECT NEV, COUNT(*), MIN(ID), MAX(ID) FROM Vegyesz GROUP BY NEV ORDER BY NEV"),
            "\"\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91, 0\",20000,1,20000\r\n"
            "\"\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91, 1\",20000,20001,40000\r\n");
}

} // namespace
