// The vlmsql program: its dot commands over the lexicon image and a small
// directory database, -create for both kinds of database, options and bad
// input, the error format and the exit status. Most cases drive the shell in
// this process (VlmShellRun); those about the program as such run the built
// binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "LexiconImage.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmBaseTable.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

namespace {

namespace fs = std::filesystem;

class SqlShellTest : public ::testing::Test {
protected:
  ~SqlShellTest() override { TSessionList::Instance().DeleteAll(); }
  TTestDir Dir;
};

TEST_F(SqlShellTest, DotCommandsDescribeTheLexicon) {
  const std::string db = CopyOfLexiconImage(Dir.Path());
  if (db.empty())
    FAIL() << kLexiconImageMissing;
  TShellRunResult r = VlmShellRun({db}, ".tables\n.schema Tobrask\n.indexes Tobrask\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "Tobrask\n"
                   "CREATE TABLE Tobrask COLLATE Hungarian_ci_as (\n"
                   "  NEV VARCHAR(50),\n"
                   "  SZULETETT VARCHAR(50),\n"
                   "  ELHUNYT VARCHAR(50),\n"
                   "  ELETRAJZ LONGVARCHAR,\n"
                   "  FOTO LONGVARBINARY\n"
                   ");\n");
  // the description closed the table again: the lexicon holds no lock file
  for (const auto &e : fs::directory_iterator(Dir.Path()))
    EXPECT_EQ(e.path().filename(), "Tobrask.vlmd");

  // -readonly leaves every byte of the database as it was
  const std::string before = Dir.ReadFile("Tobrask.vlmd");
  TShellRunResult ro = VlmShellRun({"-readonly", db, ".schema"});
  EXPECT_EQ(ro.Err, "");
  EXPECT_EQ(ro.Out, r.Out.substr(r.Out.find('\n') + 1));
  EXPECT_TRUE(Dir.ReadFile("Tobrask.vlmd") == before);
}

TEST_F(SqlShellTest, SchemaShowsKeysIndexesAndQuotedNames) {
  // a table with a primary key, a check, a foreign key, a unique user index
  // and a column whose name is a keyword
  const std::string coll = "Hungarian_ci_as";
  TVlmTableDefs defs;
  defs.CollationName = coll;
  defs.ColumnDefs.Add("ID", TVlmDataType::GetDataType(ctLongInt, false, 6), 0);
  defs.ColumnDefs.Add("LEVEL", TVlmDataType::GetStringType(ctString, true, 10, coll, 6), 0);
  defs.KeyDefs.push_back({"", true, "ID", nullptr});
  defs.CheckDefs.push_back({"positive", "ID > 0"});
  defs.ForeignKeyDefs.push_back({"toParent", "ID", "Szulo", "ID", 3, 0});
  {
    TVlmServices services;
    TVlmPageManager pm;
    pm.RegisterClient(1, 40960);
    TLxOSFileSystem fs;
    fs.SetBaseDirectory(Dir.Path());
    TVlmTableFileSet t(services, pm, fs, "", "Szemely");
    ASSERT_EQ(t.Create(defs), 0) << services.LastErrorMsg();
    ASSERT_EQ(t.Close(), 0);
    // the parent the foreign key names (a table opens only with its parents)
    TVlmTableDefs parent;
    parent.ColumnDefs.Add("ID", TVlmDataType::GetDataType(ctLongInt, false, 6), 0);
    parent.KeyDefs.push_back({"", true, "ID", nullptr});
    TVlmTableFileSet p(services, pm, fs, "", "Szulo");
    ASSERT_EQ(p.Create(parent), 0) << services.LastErrorMsg();
    ASSERT_EQ(p.Close(), 0);
  }
  {
    const int16_t sess = VlmCreateSession(u"");
    ASSERT_EQ(VlmSessOpenDb(sess, Dir.Path(), "", "", 40960, 0), vrcOk);
    const int32_t rltn = VlmSessOpenTable(sess, "Szemely", "", 15, false, false);
    ASSERT_GT(rltn, 0);
    auto *table = dynamic_cast<TVlmBaseTable *>(
        TSessionList::Instance().FindLocal(sess)->Catalog().GetRelation(rltn % 256));
    ASSERT_NE(table, nullptr);
    ASSERT_GE(table->CreateUserIndex("byLevel", "LEVEL", true, 1000, {}), 0)
        << TSessionList::Instance().FindLocal(sess)->Services().LastErrorMsg();
    (void)VlmSessDelete(sess);
  }
  TShellRunResult r = VlmShellRun({Dir.Path(), ".schema Szemely"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            "CREATE TABLE Szemely COLLATE Hungarian_ci_as (\n"
            "  ID INTEGER NOT NULL,\n"
            "  \"LEVEL\" VARCHAR(10),\n"
            "  PRIMARY KEY (ID),\n"
            "  CONSTRAINT positive CHECK (ID > 0),\n"
            "  CONSTRAINT toParent FOREIGN KEY (ID) REFERENCES Szulo (ID) ON DELETE NO ACTION ON UPDATE "
            "CASCADE\n"
            ");\n"
            "CREATE UNIQUE INDEX byLevel ON Szemely (\"LEVEL\");\n");
  r = VlmShellRun({Dir.Path(), ".indexes Szemely"});
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("byLevel (LEVEL) user unique\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("sys_Primary (ID) constraint unique\n"), std::string::npos) << r.Out;
}

// Definition statements run through the shell as they are; .schema shows
// the table with its keys, checks, foreign keys (with their rules),
// defaults and calculated columns as a CREATE TABLE that makes the same
// table again when it is run.
TEST_F(SqlShellTest, SchemaOfTablesMadeBySqlRunsAgain) {
  const std::string db = Dir / "db";
  ASSERT_EQ(VlmShellRun({"-create", db}).Status, 0);
  const std::string ddl =
      "CREATE TABLE Szulo (ID INTEGER NOT NULL, PRIMARY KEY (ID));\n"
      "CREATE TABLE Gyerek COLLATE Hungarian_ci_as (NR AUTOINC('NR', 100) UNIQUE, SZ INTEGER, "
      "NEV VARCHAR(30) NOT NULL, KOR SMALLINT DEFAULT 18, DUPLA INTEGER SET KOR * 2, "
      "\"LEVEL\" VARCHAR(5) COLLATE German_ci_as, PRIMARY KEY (NR), CONSTRAINT egyedi UNIQUE (NEV, SZ), "
      "CONSTRAINT felnott CHECK (KOR >= 18), CONSTRAINT toSzulo FOREIGN KEY (SZ) REFERENCES Szulo (ID) "
      "ON DELETE CASCADE);\n"
      "CREATE UNIQUE INDEX byNev ON Gyerek (NEV DESC, KOR);\n";
  TShellRunResult r = VlmShellRun({db}, ddl + ".schema Gyerek\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  const std::string schema = r.Out;
  EXPECT_EQ(schema, "CREATE TABLE Gyerek COLLATE Hungarian_ci_as (\n"
                    "  NR AUTOINC('NR', 100) UNIQUE,\n"
                    "  SZ INTEGER,\n"
                    "  NEV VARCHAR(30) NOT NULL,\n"
                    "  KOR SMALLINT DEFAULT 18,\n"
                    "  DUPLA INTEGER SET KOR * 2,\n"
                    "  \"LEVEL\" VARCHAR(5) COLLATE German_ci_as,\n"
                    "  PRIMARY KEY (NR),\n"
                    "  CONSTRAINT egyedi UNIQUE (NEV, SZ),\n"
                    "  CONSTRAINT felnott CHECK (KOR >= 18),\n"
                    "  CONSTRAINT toSzulo FOREIGN KEY (SZ) REFERENCES Szulo (ID) ON DELETE CASCADE ON UPDATE "
                    "NO ACTION\n"
                    ");\n"
                    "CREATE UNIQUE INDEX byNev ON Gyerek (NEV DESC, KOR);\n");

  // dropped and made again from the description: the same description
  r = VlmShellRun({db}, "DROP TABLE Gyerek;\n" + schema + ".schema Gyerek\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, schema);
}

TEST_F(SqlShellTest, CreateMakesEmptyDatabasesOfBothKinds) {
  for (const std::string name : {"neu.vlmd", "neu"}) {
    const std::string path = Dir / name;
    TShellRunResult r = VlmShellRun({"-create", path, ".tables"});
    EXPECT_EQ(r.Err, "") << name;
    EXPECT_EQ(r.Out, "") << name;
    EXPECT_EQ(r.Status, 0) << name;
    if (name == "neu.vlmd") {
      EXPECT_TRUE(fs::is_regular_file(path));
      EXPECT_TRUE(TLxCompoundFileIntf::IsCompoundFile(path));
    } else {
      EXPECT_TRUE(fs::is_directory(path));
      EXPECT_TRUE(fs::exists(path + "/neu.vlmd")) << "the control file";
    }
    // it opens again as it is, and -create refuses to replace it
    r = VlmShellRun({name == "neu" ? path + "/" : path, ".tables"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    r = VlmShellRun({"-create", path});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Error: cannot create \"" + path + "\": it exists already\n");
  }
  // an empty directory may become a database
  fs::create_directory(Dir / "ures");
  TShellRunResult r = VlmShellRun({"-create", Dir / "ures", ".tables"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(Dir / "ures/ures.vlmd"));
}

TEST_F(SqlShellTest, BadInputIsReportedWithAStatus) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Input;
    int Status;
    std::string Err; // the start of standard error
  };
  MakeSampleTable(Dir.Path());
  const std::string missing = Dir / "nincs.vlmd";
  const TCase cases[] = {
      {{missing}, "", 1, "Error 37: File not found or access denied: \"" + missing + "\"\n"},
      {{"-bogus", Dir.Path()}, "", 2, "Error: unknown option \"-bogus\"\n"},
      {{}, "", 2, "Error: no database given\n"},
      {{Dir.Path(), "x", "y"}, "", 2, "Error: too many arguments\n"},
      {{"-create", "-readonly", Dir / "x"}, "", 2, "Error: -create and -readonly exclude each other\n"},
      {{Dir.Path()},
       ".frobnicate\n.tables\n",
       1,
       "Error: unknown command \".frobnicate\"; enter \".help\" for the list of commands\n"},
      {{Dir.Path()}, ".mode fancy\n", 1, "Error: usage: .mode list|csv|json|line|table\n"},
      {{Dir.Path()},
       ".read " + Dir / "none.sql" + "\n",
       1,
       "Error: cannot open \"" + Dir / "none.sql" + "\"\n"},
      {{Dir.Path()}, ".schema Nincs\n", 1, "Error 37: File not found or access denied: \"Nincs\"\n"},
  };
  for (const auto &c : cases) {
    TShellRunResult r = VlmShellRun(c.Args, c.Input);
    EXPECT_EQ(r.Status, c.Status) << c.Err;
    EXPECT_EQ(r.Err.substr(0, c.Err.size()), c.Err);
  }
  // neither a stray file nor a directory without tables is taken for a
  // database: nothing is written there
  fs::create_directory(Dir / "stray");
  Dir.WriteFile("stray/notes.txt", "text");
  fs::create_directory(Dir / "ures");
  TShellRunResult bad = VlmShellRun({Dir / "stray/notes.txt", ".tables"});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_EQ(bad.Err, "Error: \"" + Dir / "stray/notes.txt" + "\" is not a database\n");
  bad = VlmShellRun({Dir / "ures", ".tables"});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_EQ(bad.Err.rfind("Error: \"" + Dir / "ures" + "\" is not a database directory", 0), 0u) << bad.Err;
  EXPECT_TRUE(fs::is_empty(Dir / "ures"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "stray"), fs::directory_iterator()), 1);

  // the shell goes on after a failed command, unless -bail
  TShellRunResult r = VlmShellRun({Dir.Path()}, ".nope\n.tables\n");
  EXPECT_EQ(r.Out, "Proba\n");
  r = VlmShellRun({"-bail", Dir.Path()}, ".nope\n.tables\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Status, 1);
}

// Err is Count lines of the form "Error N: text".
void ExpectErrorLines(const std::string &Err, size_t Count) {
  static const std::regex line("Error -?[0-9]+: [^\n]+\n");
  EXPECT_EQ(static_cast<size_t>(
                std::distance(std::sregex_iterator(Err.begin(), Err.end(), line), std::sregex_iterator())),
            Count)
      << Err;
  EXPECT_EQ(std::regex_replace(Err, line, ""), "") << Err;
}

// Statements on a table that does not exist fail, with the statement
// engine or without it; the shell reports each failure and goes on with
// the next statement, or stops with -bail.
TEST_F(SqlShellTest, StatementFailuresAreReportedOneEach) {
  MakeSampleTable(Dir.Path());
  TShellRunResult r = VlmShellRun({Dir.Path()}, "SELECT * FROM Nincs; SELECT * FROM Sincs;\n.tables\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "Proba\n");
  ExpectErrorLines(r.Err, 2);
  r = VlmShellRun({"-bail", Dir.Path(), "SELECT * FROM Nincs; SELECT * FROM Sincs"});
  EXPECT_EQ(r.Status, 1);
  ExpectErrorLines(r.Err, 1);
}

// Writes print nothing, or their row count after ".changes on"; a write
// that fails is reported with a status, and what ran before it stays.
TEST_F(SqlShellTest, WritesReportTheirRows) {
  MakeSampleTable(Dir.Path());
  TShellRunResult r = VlmShellRun({Dir.Path(), "UPDATE Proba SET N = 1 WHERE N IS NULL"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");
  r = VlmShellRun({Dir.Path()}, ".changes on\nDELETE FROM Proba WHERE N = 1;\n"
                                "INSERT INTO Proba (NEV, N) VALUES ('x', 2);\n"
                                "INSERT INTO Proba (NEV, N) VALUES ('y');\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "changes: 3\nchanges: 1\n");
  EXPECT_EQ(r.Err.rfind("Error 57: ", 0), 0u) << r.Err;
  r = VlmShellRun({Dir.Path(), "SELECT NEV FROM Proba WHERE N = 2"});
  EXPECT_EQ(r.Out, "x\n");
}

TEST(SqlShell, SqlErrorPositionsPointIntoTheInput) {
  // a statement that starts in column 5 of input line 3
  const TSqlStatementText st{"SELECT\n  x FROM", 3, 5};
  EXPECT_EQ(VlmSqlErrorPlace(st, 1, 8, true, ""), " (row 3, column 12)") << "same line: columns add up";
  EXPECT_EQ(VlmSqlErrorPlace(st, 2, 3, true, ""), " (row 4, column 3)");
  EXPECT_EQ(VlmSqlErrorPlace(st, 2, 3, true, "a.sql"), " (row 4, column 3 in a.sql)");
  EXPECT_EQ(VlmSqlErrorPlace(st, 2, 3, false, ""), " (row 2, column 3)")
      << "at the terminal: in the statement";
}

TEST_F(SqlShellTest, DotCommandsChangeTheSettings) {
  MakeSampleTable(Dir.Path());
  TShellRunResult r = VlmShellRun({"-json", Dir.Path()}, ".mode\n.mode csv\n.mode\n.headers on\n.timer off\n"
                                                         ".changes on\n.bail off\n.help\n.quit\n.tables\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out.substr(0, 63), "current output mode: json\ncurrent output mode: csv\n.bail on|off");
  EXPECT_EQ(r.Out.find("Proba"), std::string::npos) << ".quit ends the input";

  // .read runs a file's lines; its statements count as the input's
  const std::string script = Dir / "script.sql";
  Dir.WriteFile("script.sql", "-- tables\n.tables\n");
  r = VlmShellRun({Dir.Path(), ".read " + script});
  EXPECT_EQ(r.Out, "Proba\n");
  Dir.WriteFile("loop.sql", ".read " + Dir / "loop.sql" + "\n");
  r = VlmShellRun({Dir.Path(), ".read " + Dir / "loop.sql"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Error: .read nested too deeply"), std::string::npos);
}

TEST_F(SqlShellTest, HelpListsOptionsAndCommands) {
  TShellRunResult r = VlmShellRun({"-help"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out.rfind("Usage: vlmsql [OPTIONS] DATABASE [SQL]\n", 0), 0u);
  for (const char *word : {"-create", "-readonly", "-table", "-csv", "-json", "-line", "-header", "-noheader",
                           "-bail", ".schema", ".indexes", ".read", ".timer"})
    EXPECT_NE(r.Out.find(word), std::string::npos) << word;
  EXPECT_EQ(VlmShellRun({"--help"}).Out, r.Out);
}

// The program as such: a relative database path, standard input from a
// pipe, the exit status, errors on standard error.
TEST_F(SqlShellTest, ProgramRunsAsAProcess) {
  MakeSampleTable(Dir.Path());
  TProcessRun run = RunVlmsql({"-create", "neu"}, ".tables\n", Dir.Path());
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_TRUE(fs::is_directory(Dir / "neu"));
  run = RunVlmsql({"-csv", Dir.Path()}, ".tables\nSELECT * FROM Nincs;\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "Proba\n");
  ExpectErrorLines(run.Err, 1);
  run = RunVlmsql({"nincs"}, "", Dir.Path());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "Error 37: File not found or access denied: \"" + Dir / "nincs.vlmd" + "\"\n");
  run = RunVlmsql({"--bogus"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Out, "");
}

// At a terminal: a banner, prompts (another one inside a statement), table
// mode, and the lines kept in the history file.
TEST_F(SqlShellTest, TerminalInputIsPromptedAndKept) {
  MakeSampleTable(Dir.Path());
  TProcessRun run =
      RunVlmsqlOnTerminal({Dir.Path()}, ".mode\nSELECT *\nFROM Nincs;\n.tables\n.quit\n", Dir.Path());
  EXPECT_EQ(run.Status, 1) << run.Out;
  EXPECT_NE(run.Out.find("Enter \".help\""), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("vlmsql> "), std::string::npos);
  EXPECT_NE(run.Out.find("   ...> "), std::string::npos) << "the statement goes on";
  EXPECT_NE(run.Out.find("current output mode: table"), std::string::npos);
  EXPECT_NE(run.Out.find("\nError "), std::string::npos) << "the statement on a missing table failed";
  EXPECT_NE(run.Out.find("Proba"), std::string::npos) << "an error does not end the session";
  const std::string history = Dir.ReadFile(".vlmsql_history");
  EXPECT_NE(history.find(".tables"), std::string::npos) << history;

  // the prompt shows an open transaction until it ends
  run = RunVlmsqlOnTerminal({Dir.Path()}, "BEGIN;\nROLLBACK;\n.quit\n", Dir.Path());
  EXPECT_EQ(run.Status, 0) << run.Out;
  const size_t open = run.Out.find("vlmsql*> ");
  ASSERT_NE(open, std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("vlmsql> ", open), std::string::npos) << run.Out;
}

} // namespace
