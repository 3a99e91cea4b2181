// Creating databases and tables through the catalog and the flat
// interface: the checks of table creation, no files left by a failed
// creation, temporary tables, managed databases with their system tables,
// deleting and renaming tables.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sys/stat.h>

#include "engine/storage/lxCompoundFile.h"
#include "session/CatalogTestSupport.h"

namespace {

namespace fs = std::filesystem;

using CatalogWriteTest = CatalogTest;

TEST_F(CatalogWriteTest, CreateDatabaseSingleFileAndDirectory) {
  const int16_t s = NewSession();
  // The path has no extension: the call adds ".vlmd" and makes the missing "sub/dir" on the way,
  // so every later check on this database looks for single + ".vlmd".
  const std::string single = Dir / "sub/dir/Lexicon";
  ASSERT_EQ(VlmSessCreateDatabase(s, dbtSingleFile, single, tmlUnmanaged, temDefault, ""), vrcOk)
      << LastError(s);
  ASSERT_TRUE(fs::exists(single + ".vlmd")) << "the name gets .vlmd, missing directories are made";
  EXPECT_TRUE(TLxCompoundFileIntf::IsCompoundFile(single + ".vlmd"));
  // The size is read before the second, refused creation, so that the check after it can show the
  // existing file was neither truncated nor rewritten.
  const auto size = fs::file_size(single + ".vlmd");
  EXPECT_EQ(VlmSessCreateDatabase(s, dbtSingleFile, single, tmlUnmanaged, temDefault, ""),
            vrcCannotCreateDatabase);
  EXPECT_EQ(fs::file_size(single + ".vlmd"), size) << "the existing file stays as it is";
  fs::create_directory(Dir / "aDirectory");
  // A directory carrying the .vlmd extension stands where the file of "Taken" would go; creation
  // must refuse, and the directory must still be there afterwards.
  fs::create_directory(Dir / "Taken.vlmd");
  EXPECT_EQ(VlmSessCreateDatabase(s, dbtSingleFile, Dir / "Taken", tmlUnmanaged, temDefault, ""),
            vrcCannotCreateDatabase)
      << "a directory of that name";
  EXPECT_TRUE(fs::is_directory(Dir / "Taken.vlmd"));

  // directory databases: an existing directory is accepted
  EXPECT_EQ(VlmSessCreateDatabase(s, dbtDbDirectory, Dir / "aDirectory", tmlUnmanaged, temDefault, ""),
            vrcOk);
  // Unlike a single file, a directory database accepts an existing directory, as "aDirectory"
  // shows, and also makes a missing nested path such as "new/deep".
  EXPECT_EQ(VlmSessCreateDatabase(s, dbtDbDirectory, Dir / "new/deep", tmlUnmanaged, temDefault, ""), vrcOk);
  EXPECT_TRUE(fs::is_directory(Dir / "new/deep"));

  // not while a database is open
  ASSERT_EQ(VlmSessOpenDb(s, single, "", "", 40960, 0), vrcOk) << LastError(s);
  // While single is open, any creation is refused with vrcInternalError and the recorded exception
  // text, and no file of "Other" is written.
  EXPECT_EQ(VlmSessCreateDatabase(s, dbtSingleFile, Dir / "Other", tmlUnmanaged, temDefault, ""),
            vrcInternalError);
  EXPECT_EQ(LastError(s), "Exception: Session must not be open to create a new database.");
  EXPECT_FALSE(fs::exists(Dir / "Other.vlmd"));
}

// Each case below carries one bad definition; the loop checks the code, the recorded message where
// one is given, and that no file of "T" is left behind.
TEST_F(CatalogWriteTest, CreateTableRefusesBadDefinitions) {
  const int16_t s = OpenDirectoryDb();
  TVlmCatalog &c = Catalog(s);
  // "Open" is created and kept open to serve two cases: it is the target of the relation columns
  // and the name that is "open already"; it is also the one relation counted after the loop.
  Create(c, "Open", {Col("A", ctLongInt)});
  ASSERT_NE(Open(c, "Open"), nullptr);
  const std::vector<TVlmColumnSpec> one{Col("A", ctLongInt)};
  std::vector<TVlmColumnSpec> tenRelations{Col("Id", ctRecordId, 1, 0)};
  for (int i = 1; i <= 10; ++i)
    tenRelations.push_back(Col("R" + std::to_string(i), ctRelation, 0, 0x20, "Open"));
  // A relation column in a table with no record id column; the expected message names "T" as
  // lacking one.
  std::vector<TVlmColumnSpec> relationNoId{Col("R", ctRelation, 0, 0x20, "Open")};
  struct TCase {
    const char *What;
    std::string Path;
    std::vector<TVlmColumnSpec> Columns;
    int16_t Level;
    std::string Collation;
    std::vector<TVlmCandidateKeyDef> Keys;
    std::vector<TVlmForeignKeyDef> Foreign;
    TVlmResult Expected;
    std::string Message;
  };
  // Codes are compared as raw numbers. An empty Message means only the code is checked. "K" and
  // "k" differ only in case, yet they count as duplicates.
  const std::vector<TCase> cases{
      {"no columns",
       "T",
       {},
       6,
       "",
       {},
       {},
       -117,
       "\"T\" uses a feature that is not supported by tables of this level: No columns"},
      {"level 6 wants .vlmt", "T.dat", one, 6, "", {}, {}, -58, ""},
      {"level 5 wants .dat", "T.vlmt", one, 5, "", {}, {}, -58, ""},
      {"no name", "", one, 6, "", {}, {}, -173, ""},
      {"level 3 identifier", "1abc", one, 3, "", {}, {}, -173, ""},
      {"open already", "Open", one, 6, "", {}, {}, -35, "A table named \"Open\" is already open"},
      {"unknown collation",
       "T",
       one,
       6,
       "Klingon_ci",
       {},
       {},
       -138,
       "Collation \"Klingon_ci\" does not exist"},
      {"ten relation columns",
       "T",
       tenRelations,
       6,
       "",
       {},
       {},
       -73,
       "Table may have up to 9 indexed link fields"},
      {"relation without record id",
       "T",
       relationNoId,
       6,
       "",
       {},
       {},
       -64,
       "Table \"T\" has no record id column"},
      {"duplicate key names",
       "T",
       one,
       6,
       "",
       {{"K", false, "A", nullptr}, {"k", false, "A", nullptr}},
       {},
       -71,
       ""},
      {"parent not open",
       "T",
       one,
       6,
       "",
       {},
       {Fk("F", "A", "Nowhere", "A", traNone, traNone)},
       -88,
       "Table \"Nowhere\" not found"},
  };
  for (const TCase &t : cases) {
    // All arguments other than path, collation, keys, foreign keys, columns and level are the same
    // for every case, so each failure comes from the case's own fields.
    EXPECT_EQ(c.CreateTable(t.Path, t.Collation, nullptr, rfmAll, {}, t.Foreign, {}, t.Keys, t.Columns, 1000,
                            t.Level, "", temDefault),
              t.Expected)
        << t.What;
    if (!t.Message.empty()) {
      EXPECT_EQ(c.Services().LastErrorMsg(), t.Message) << t.What;
    }
    // Leftovers are looked for under both "T." and "T!" after every case, so a file begun by any
    // refused creation would show up here.
    EXPECT_TRUE(FilesOf("T.").empty() && FilesOf("T!").empty()) << t.What << ": no file may stay";
  }
  // Only "Open" remains; a case that had left T open after failing would raise this count.
  EXPECT_EQ(c.RelationCount(), 1) << "a failed creation leaves no relation open";
  // level 3 takes a name starting with "~" as it is
  (void)c.CreateTable("~1abc", "", nullptr, rfmAll, {}, {}, {}, {}, {Col("A", ctInt16, 0, 0)}, 1000, 3, "",
                      temDefault);
  // The result is ignored. The test only needs the name check's error 173 to be absent: at level
  // 3, "~1abc" is taken, while "1abc" was refused above.
  EXPECT_NE(c.Services().LastErrorCode(), 173);
  // a created table is left closed
  Create(c, "Made", one);
  // The count is still 1 because Create leaves "Made" closed, though its file Made.vlmt exists.
  EXPECT_EQ(c.RelationCount(), 1);
  EXPECT_TRUE(fs::exists(Dir / "Made.vlmt"));
}

// Checks and foreign keys with empty names are named by their position in their own list: Check1,
// Check2, FK1 and FK2.
TEST_F(CatalogWriteTest, UnnamedChecksAndForeignKeysAreNamedByPosition) {
  const int16_t s = OpenDirectoryDb();
  TVlmCatalog &c = Catalog(s);
  // Parent is created with an unnamed key over P and then opened, since a foreign key's parent
  // must be open (see the "parent not open" case).
  Create(c, "Parent", {Col("P", ctLongInt, 0, 0)}, {{"", true, "P", nullptr}});
  ASSERT_NE(Open(c, "Parent"), nullptr);
  std::vector<TVlmCheckDef> checks{{"", "A > 0"}, {"", "A < 100"}};
  std::vector<TVlmForeignKeyDef> fks{Fk("", "A", "Parent", "P", traNone, traNone),
                                     Fk("", "B", "Parent", "P", traNone, traCascade)};
  ASSERT_EQ(c.CreateTable("Child", "", nullptr, rfmAll, {}, fks, checks, {},
                          {Col("A", ctLongInt), Col("B", ctLongInt)}, 1000, 6, "", temDefault),
            0)
      << c.Services().LastErrorMsg();
  TVlmBaseTable *child = Open(c, "Child");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->ConstraintCount(), 2);
  EXPECT_EQ(child->GetConstraint(0).Name, "Check1");
  EXPECT_EQ(child->GetConstraint(1).Name, "Check2");
  ASSERT_EQ(child->IntegrityRuleCount(), 2);
  EXPECT_EQ(child->GetIntegrityRule(0).Name, "FK1");
  EXPECT_EQ(child->GetIntegrityRule(1).Name, "FK2");
  // Only the second definition had traCascade as its delete action, so this shows each action
  // stays with its own rule after naming.
  EXPECT_EQ(child->GetIntegrityRule(1).DeleteAction, traCascade);
  // duplicate check names are refused
  std::vector<TVlmCheckDef> twice{{"C", "A > 0"}, {"c", "A < 9"}};
  // "C" and "c" clash as check names, just as key names did, and give the same -71.
  EXPECT_EQ(c.CreateTable("Other", "", nullptr, rfmAll, {}, {}, twice, {}, {Col("A", ctLongInt)}, 1000, 6, "",
                          temDefault),
            -71);
}

// The bad index is met only after the data, memo and blob files exist; the test shows that the
// failed creation removes them all.
TEST_F(CatalogWriteTest, FailureAfterTheFilesExistLeavesNoFile) {
  const int16_t s = OpenDirectoryDb();
  TVlmCatalog &c = Catalog(s);
  const std::vector<TVlmColumnSpec> columns{Col("A", ctLongInt), Col("Text", ctMemo), Col("Pic", ctBlob)};
  // the data, memo and blob files exist when the bad index is met
  const std::vector<TVlmIndexDefinition> badIndex{{"ByA", "A", false}, {"ByZ", "NoSuchColumn", false}};
  // The unknown column of ByZ fails the whole creation with -9999, while the index's own error
  // code stays readable from LastErrorCode.
  EXPECT_EQ(c.CreateTable("T", "", nullptr, rfmAll, badIndex, {}, {}, {}, columns, 1000, 6, "", temDefault),
            -9999);
  EXPECT_NE(c.Services().LastErrorCode(), 0) << "the index's own error stays recorded";
  // On failure, the full file list is printed to show what stayed.
  EXPECT_TRUE(FilesOf("T").empty()) << ::testing::PrintToString(Files());
  // the name is free again
  const std::vector<TVlmIndexDefinition> goodIndex{{"ByA", "A", true}};
  // The same name now succeeds, so no leftover blocks it. ByA is declared unique here, as the
  // duplicate append below confirms.
  ASSERT_EQ(c.CreateTable("T", "", nullptr, rfmAll, goodIndex, {}, {}, {}, columns, 1000, 6, "", temDefault),
            0)
      << c.Services().LastErrorMsg();
  TVlmBaseTable *t = Open(c, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_GE(t->RegisteredIndexNo("ByA"), 0);
  ASSERT_GT(Append(*t, {5}), 0);
  // The second row with value 5 is refused by the unique index ByA with -30, while the first was
  // appended.
  EXPECT_EQ(Append(*t, {5}), -30) << "the user index is unique";
  // creating over existing files is refused and leaves them alone
  const auto before = Files();
  // T is closed first, so the refusal that follows is caused by its existing files and not by T
  // being open, which gives -35.
  EXPECT_EQ(c.CloseRelation(c.FindRltnIdx("T"), false, true), 0);
  EXPECT_EQ(c.CreateTable("T", "", nullptr, rfmAll, {}, {}, {}, {}, columns, 1000, 6, "", temDefault), -72);
  EXPECT_EQ(Files().size(), FilesOf("").size());
  EXPECT_TRUE(fs::exists(Dir / "T.vlmt"));
}

// Temporary tables are placed in the private directory and named with the base name, "_" and eight
// more characters; closing them deletes their files.
TEST_F(CatalogWriteTest, TemporaryTables) {
  const int16_t s = OpenDirectoryDb();
  TVlmCatalog &c = Catalog(s);
  TTestDir priv;
  // A fresh private directory is used, so the emptiness checks see only the files of the temporary
  // tables.
  c.Services().SetPrivateDir(priv.Path());
  const std::vector<TVlmColumnSpec> columns{Col("A", ctLongInt)};
  const TVlmResult first = c.CreateAndOpenTempTable("GroupResultSet", columns);
  const TVlmResult second = c.CreateAndOpenTempTable("GroupResultSet", columns);
  ASSERT_GT(first, 0) << c.Services().LastErrorMsg();
  ASSERT_GT(second, 0) << c.Services().LastErrorMsg();
  TVlmRelation *t1 = c.GetRelation(first);
  EXPECT_NE(t1->StdName(), c.GetRelation(second)->StdName());
  EXPECT_EQ(t1->StdName().rfind("GroupResultSet_", 0), 0u);
  // For example, "GroupResultSet_" has 15 characters, so the full name has 23.
  EXPECT_EQ(t1->StdName().size(), std::string("GroupResultSet_").size() + 8);
  ASSERT_EQ(Append(*t1, {1}), 1);
  EXPECT_FALSE(fs::is_empty(priv.Path()));
  // closing deletes them with their files
  EXPECT_EQ(c.CloseUnneededTables(true, false), 2);
  EXPECT_TRUE(fs::is_empty(priv.Path())) << "every file of the temporary tables goes";

  // a name clash draws a new name
  std::vector<std::string> names{"clashing", "clashing", "freename"};
  size_t drawn = 0;
  // The source hands out the names in order and repeats the last once the list is used up; drawn
  // counts the calls. The first "clashing" hits the file written below, the second hits it again,
  // and "freename" succeeds, so three names are drawn.
  c.TempNameSource = [&] { return names[std::min(drawn++, names.size() - 1)]; };
  // A file that is not the engine's occupies the first drawn name; it must be neither taken over
  // nor overwritten.
  priv.WriteFile("SetOpResult_clashing.vlmt", "someone else's");
  const TVlmResult third = c.CreateAndOpenTempTable("SetOpResult", columns);
  ASSERT_GT(third, 0) << c.Services().LastErrorMsg();
  EXPECT_EQ(c.GetRelation(third)->StdName(), "SetOpResult_freename");
  EXPECT_EQ(drawn, 3u);
  EXPECT_EQ(priv.ReadFile("SetOpResult_clashing.vlmt"), "someone else's");
  // clashes without end give up after a bounded number of names
  drawn = 0;
  // Every draw returns "clashing", so each attempt clashes and creation gives up with -72 after
  // exactly kVlmTempNameAttempts draws.
  c.TempNameSource = [&] { return ++drawn, std::string("clashing"); };
  EXPECT_EQ(c.CreateAndOpenTempTable("SetOpResult", columns), -72);
  EXPECT_EQ(drawn, static_cast<size_t>(kVlmTempNameAttempts));
  c.TempNameSource = nullptr;
  EXPECT_EQ(c.CloseRelation(third, false, true), 0);
  // After third is closed, the only file left is the foreign one; the failed attempts left nothing
  // behind.
  EXPECT_EQ(fs::directory_iterator(priv.Path())->path().filename(), "SetOpResult_clashing.vlmt");

  // an unwritable directory answers at once instead of drawing names forever
  if (::geteuid() != 0) {
    // With only read and execute rights, creating a file fails for a reason other than a clash:
    // one draw, then an error other than -72.
    fs::permissions(priv.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    drawn = 0;
    c.TempNameSource = [&] { return ++drawn, std::string("abcdefgh"); };
    const TVlmResult r = c.CreateAndOpenTempTable("GroupResultSet", columns);
    // Permissions are restored before any check, so the test directory can still be removed
    // afterwards.
    fs::permissions(priv.Path(), fs::perms::owner_all);
    EXPECT_LT(r, 0);
    EXPECT_NE(r, -72);
    EXPECT_EQ(drawn, 1u);
  }
  c.Services().SetPrivateDir(priv.Path() + "/missing/dir");
  c.TempNameSource = nullptr;
  // A private directory that does not exist fails the creation with -3.
  EXPECT_EQ(c.CreateAndOpenTempTable("GroupResultSet", columns), -3);
}

TEST_F(CatalogWriteTest, ManagedDatabaseListsItsTablesWithoutKeys) {
  const int16_t s = NewSession();
  const std::string db = Dir / "Managed.vlmd";
  // The database is created with temDefault, yet its info reports temNone as its encryption
  // method.
  ASSERT_EQ(VlmSessCreateDatabase(s, dbtSingleFile, db, tmlManaged, temDefault, ""), vrcOk) << LastError(s);
  ASSERT_EQ(VlmSessOpenDb(s, db, "", "", 40960, 0), vrcOk) << LastError(s);
  TVlmDatabaseInfo info{};
  ASSERT_EQ(VlmSessGetDbInfo(s, info), vrcOk);
  EXPECT_EQ(info.ManagementLevel, tmlManaged);
  EXPECT_EQ(info.EncryptionMethod, temNone);
  TVlmCatalog &c = Catalog(s);
  // FindRltnIdx gives 0 for a relation that is not open; both system tables are open as soon as
  // the database opens.
  ASSERT_NE(c.FindRltnIdx("sys_UserTables"), 0);
  ASSERT_NE(c.FindRltnIdx("sys_UserColumns"), 0);

  fs::create_directory(Dir / "priv");
  Session(s).Services().SetPrivateDir(Dir / "priv");
  (void)VlmSessSetLogLevel(s, 4);
  const std::string secret = "TopSecret42";
  ASSERT_EQ(c.CreateTable("People", "", nullptr, rfmAll, {}, {}, {}, {},
                          {Col("Name", ctWideString, 30), Col("Born", ctLongInt)}, 1000, 6, secret,
                          temProtection),
            0)
      << c.Services().LastErrorMsg();
  // The system tables are read as raw records: the buffers are sized by RecordSize, and fields are
  // taken by number from the record.
  TVlmRelation &tables = *c.GetRelation(c.FindRltnIdx("sys_UserTables"));
  TVlmRelation &columns = *c.GetRelation(c.FindRltnIdx("sys_UserColumns"));
  ASSERT_EQ(tables.RecordCount(), 1);
  ASSERT_EQ(columns.RecordCount(), 2);
  std::vector<uint8_t> row(static_cast<size_t>(tables.RecordSize()));
  ASSERT_EQ(tables.ReadRecord(1, row.data()), 0);
  std::u16string text;
  ASSERT_TRUE(tables.GetWideString(row.data(), 1, text));
  EXPECT_EQ(text, u"People");
  // This passes when field 3 reads as null or as empty text, so no key of the table is present in
  // its row.
  EXPECT_FALSE(tables.GetWideString(row.data(), 3, text) && !text.empty()) << "the table key is never stored";
  EXPECT_NE(tables.GetColumnDef(3).Options & 0x10, 0u);
  std::vector<uint8_t> col(static_cast<size_t>(columns.RecordSize()));
  // Row 2 of sys_UserColumns is the second column, "Born", and its type is stored in field 3 as an
  // int16.
  ASSERT_EQ(columns.ReadRecord(2, col.data()), 0);
  int16_t type = 0;
  ASSERT_TRUE(columns.GetWideString(col.data(), 2, text));
  EXPECT_EQ(text, u"Born");
  ASSERT_TRUE(columns.GetInt16(col.data(), 3, type));
  EXPECT_EQ(type, ctLongInt);

  // reopening opens the listed table (with its own key it stays closed,
  // as no key of it is kept) and the key is in no file of the database
  ASSERT_EQ(VlmSessCloseDb(s), vrcOk);
  ASSERT_EQ(VlmSessOpenDb(s, db, "", "", 40960, 0), vrcOk) << LastError(s);
  // A table with a key is not opened when the database opens (handle 0), but it opens once the key
  // is passed to TryOpenTable.
  EXPECT_EQ(VlmSessFindRltnHdl(s, "People"), 0);
  EXPECT_GT(Catalog(s).TryOpenTable("People", secret, true, false, 0x0F), 0);
  ASSERT_EQ(VlmSessCloseDb(s), vrcOk);
  // Every regular file under the test directory, including the private one, is searched for the
  // key, both as narrow bytes and as UTF-16 code units.
  for (const auto &e : fs::recursive_directory_iterator(Dir.Path())) {
    if (!e.is_regular_file())
      continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(secret), std::string::npos) << e.path();
    // The wide form is compared byte for byte in the host's byte order, using two bytes per code
    // unit.
    const std::u16string wide = IcuUtf8ToUtf16(secret);
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char *>(wide.data()), wide.size() * 2)),
              std::string::npos)
        << e.path();
  }

  // deleting the table takes its rows and files away
  ASSERT_EQ(VlmSessOpenDb(s, db, "", "", 40960, 0), vrcOk) << LastError(s);
  // Deleting the table empties both system tables and removes People.vlmt; a second delete of the
  // same name is refused.
  EXPECT_EQ(VlmSessDeleteTable(s, "People"), vrcOk) << LastError(s);
  EXPECT_EQ(Catalog(s).GetRelation(Catalog(s).FindRltnIdx("sys_UserTables"))->RecordCount(), 0);
  EXPECT_EQ(Catalog(s).GetRelation(Catalog(s).FindRltnIdx("sys_UserColumns"))->RecordCount(), 0);
  EXPECT_FALSE(Session(s).Services().DataFileSystem()->FileExists("People.vlmt"));
  EXPECT_EQ(VlmSessDeleteTable(s, "People"), vrcCouldNotDeleteTable);
}

TEST_F(CatalogWriteTest, ListedTablesOpenWithTheDatabase) {
  const int16_t s = NewSession();
  ASSERT_EQ(VlmSessCreateDatabase(s, dbtDbDirectory, Dir.Path(), tmlManaged, temDefault, ""), vrcOk)
      << LastError(s);
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk) << LastError(s);
  Create(Catalog(s), "Places", {Col("Id", ctLongInt)});
  // Renaming removes the file under the old name and lists the new name, so reopening the database
  // opens "Towns" and not "Places".
  ASSERT_EQ(VlmSessRenameTable(s, "Places", "Towns"), vrcOk) << LastError(s);
  EXPECT_FALSE(fs::exists(Dir / "Places.vlmt"));
  ASSERT_EQ(VlmSessCloseDb(s), vrcOk);
  ASSERT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk) << LastError(s);
  EXPECT_NE(VlmSessFindRltnHdl(s, "Towns"), 0) << "a listed table opens with the database";
  EXPECT_EQ(VlmSessFindRltnHdl(s, "Places"), 0);
  ASSERT_EQ(VlmSessCloseDb(s), vrcOk);

  // a system table that does not open fails the open (and nothing stays open)
  {
    // Opening with in and out overwrites the first four bytes in place, without truncating the
    // rest of the system table's file.
    std::fstream f(Dir / "sys_UserColumns.vlmt", std::ios::in | std::ios::out | std::ios::binary);
    f.write("\0\0\0\0", 4);
  }
  int16_t reason = 0;
  // The open fails as a whole with vrcCouldNotCreateSession; the recorded reason is that of the
  // failed table open, not -9999.
  EXPECT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcCouldNotCreateSession);
  LastError(s, &reason);
  EXPECT_NE(reason, -9999) << "the error of the failed open stays recorded";
  EXPECT_NE(reason, 0);
  // After the failed open, s is no longer a valid session handle.
  EXPECT_EQ(VlmSessIsSingleFile(s), vrcInvalidSessionHandle);
}

TEST_F(CatalogWriteTest, FlatCreateTableTakesItsRecords) {
  const int16_t s = OpenDirectoryDb();
  TVlmTableInfo info{};
  std::u16string name = u"Orders";
  // Name is filled without a terminator; the rest of info stays zero because of the empty braces.
  std::copy(name.begin(), name.end(), info.Name);
  info.Level = 6;
  info.RelFieldsMode = rfmList;
  std::vector<TVlmColumnSpecRec> cols(3);
  // put also copies no terminator; the vectors value-initialise their records, so the rest of each
  // field stays zero.
  auto put = [](auto &Field, const std::u16string &Text) { std::copy(Text.begin(), Text.end(), Field); };
  put(cols[0].Name, u"No");
  cols[0].ColumnType = ctLongInt;
  cols[0].Options = 0x20;
  put(cols[1].Name, u"Customer");
  cols[1].ColumnType = ctWideString;
  cols[1].Size = 40;
  cols[1].Options = 0x20;
  put(cols[2].Name, u"Amount");
  cols[2].ColumnType = ctFloat;
  cols[2].Size = 2;
  cols[2].Options = 0x20;
  std::vector<TVlmKeySpecRec> keys(3);
  // The primary key record carries no name; its Text lists the key's column.
  keys[0].Kind = tkkPrimary;
  put(keys[0].Text, u"No");
  keys[1].Kind = tkkCheck;
  put(keys[1].Name, u"Positive");
  put(keys[1].Text, u"Amount > 0");
  keys[2].Kind = tkkIndex;
  put(keys[2].Name, u"ByCustomer");
  put(keys[2].Text, u"Customer");
  ASSERT_EQ(VlmSessCreateTable(s, info, cols.data(), 3, keys.data(), 3), vrcOk) << LastError(s);
  TVlmBaseTable *t = Open(Catalog(s), "Orders");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->ColumnCount(), 3);
  EXPECT_EQ(t->GetFieldName(2), "Customer");
  // Column 1 had the same Options as the others, yet it takes no null because it is the primary
  // key.
  EXPECT_FALSE(t->GetColumnDef(1).IsNullable()) << "a primary key column takes no null";
  // Of the three key records, only the primary becomes a key definition; the check becomes a
  // constraint, and the index becomes a registered index.
  ASSERT_EQ(t->KeyDefs().size(), 1u);
  EXPECT_TRUE(t->KeyDefs()[0].FIsPrimary);
  ASSERT_EQ(t->ConstraintCount(), 1);
  EXPECT_EQ(t->GetConstraint(0).Name, "Positive");
  EXPECT_GE(t->RegisteredIndexNo("ByCustomer"), 0);
  EXPECT_GE(t->PrimIndexNo(), 0);
  // a failure gives -14 with the engine error recorded
  EXPECT_EQ(VlmSessCreateTable(s, info, cols.data(), 0, nullptr, 0), vrcCouldNotCreateTable);
  int16_t reason = 0;
  LastError(s, &reason);
  EXPECT_EQ(reason, -117);
  // 999 is not a handle of any session.
  EXPECT_EQ(VlmSessCreateTable(999, info, cols.data(), 3, keys.data(), 3), vrcInvalidSessionHandle);
}

} // namespace

namespace {

TEST_F(CatalogWriteTest, LinkedTablesOpenAndCloseWithTheirTable) {
  const int16_t s = OpenDirectoryDb();
  TVlmCatalog &c = Catalog(s);
  Create(c, "Towns", {Col("Id", ctRecordId, 1, 0), Col("Name", ctLongInt)});
  // People's Link column points to Towns, so opening People with related tables (the fifth
  // argument true) opens Towns as well.
  Create(c, "People", {Col("Id", ctRecordId, 1, 0), Col("Town", ctLink, 0, 0x20, "Towns")});
  const TVlmResult people = c.OpenTable("People", "", false, false, true, 0x0F);
  ASSERT_GT(people, 0) << c.Services().LastErrorMsg();
  const TVlmRltnIdx towns = c.FindRltnIdx("Towns");
  ASSERT_NE(towns, 0) << "the linked table opens with it";
  // Towns cannot be closed alone while People links to it.
  EXPECT_EQ(c.TryCloseRelation(towns, false, true), -175) << "a table linked to is in use";
  // Closing People with its linked tables leaves no relation open.
  ASSERT_EQ(c.TryCloseRelation(people, true, true), 0);
  EXPECT_EQ(c.RelationCount(), 0) << "closing with its linked tables";
  // a linked table that cannot be opened fails the open, which closes
  // what it opened
  ASSERT_EQ(c.DeleteTable("Towns"), 0);
  // With Towns deleted, the open fails with -37 and also closes People again, so no relation is
  // left open.
  EXPECT_EQ(c.OpenTable("People", "", false, false, true, 0x0F), -37);
  EXPECT_EQ(c.RelationCount(), 0);
  // With the fifth argument false, People opens alone despite its missing link target.
  EXPECT_GT(c.OpenTable("People", "", false, false, false, 0x0F), 0) << "without the related tables";
}

} // namespace

namespace {

TEST_F(CatalogWriteTest, AlterTableCarriesTheRowsOver) {
  const int16_t s = OpenDirectoryDb();
  TVlmCatalog &c = Catalog(s);
  Create(c, "T",
         {Col("Id", ctRecordId, 1, 0), Col("A", ctLongInt), Col("B", ctLongInt), Col("Text", ctMemo)});
  TVlmBaseTable *t = Open(c, "T");
  ASSERT_NE(t, nullptr);
  // ByA is over a column the alteration keeps, and ByB over one it drops, so the test can check
  // which index is rebuilt.
  ASSERT_GE(t->CreateUserIndex("ByA", "A", false, 0, {}), 0);
  ASSERT_GE(t->CreateUserIndex("ByB", "B", false, 0, {}), 0);
  for (int i = 1; i <= 3; ++i) {
    std::vector<uint8_t> row(static_cast<size_t>(t->RecordSize()));
    ASSERT_EQ(t->InitRecord(row.data(), true), 0);
    t->SetInt32(row.data(), 2, i * 10);
    // B gets 5, 5 and 6, so a unique key over a column filled from B meets the duplicate 5.
    t->SetInt32(row.data(), 3, i == 3 ? 6 : 5);
    ASSERT_EQ(t->WriteMemoString(row.data(), 4, "memo " + std::to_string(i)), 0);
    ASSERT_EQ(t->AppendRecord(row.data(), nullptr), i);
  }
  const auto filesBefore = Files();

  // a row the new definitions refuse: nothing changes
  std::vector<TVlmAlterColumn> refused{{Col("Id", ctRecordId, 1, 0), "Id"}, {Col("C", ctLongInt), "B"}};
  EXPECT_EQ(c.AlterTable("T", refused, {{"UC", false, "C", nullptr}}, {}, {}), -30)
      << c.Services().LastErrorMsg();
  // The refused alteration leaves the file list unchanged, and T stays as it was, with four
  // columns and A holding 10, 20 and 30.
  EXPECT_EQ(Files(), filesBefore);
  // t is looked up again after each AlterTable rather than reused.
  t = dynamic_cast<TVlmBaseTable *>(c.GetRelation(c.FindRltnIdx("T")));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ColumnCount(), 4);
  EXPECT_EQ(Column(*t, 2), (std::vector<int32_t>{10, 20, 30}));
  // "Nope" names no column of T, so the alteration is refused with -14.
  EXPECT_EQ(c.AlterTable("T", {{Col("X", ctLongInt), "Nope"}}, {}, {}, {}), -14);

  // add, drop, change and rename columns
  std::vector<TVlmAlterColumn> columns{{Col("Id", ctRecordId, 1, 0), "Id"},
                                       {Col("A", ctWideString, 10), "A"},
                                       {Col("Memo", ctMemo), "Text"},
                                       {Col("New", ctLongInt), ""}};
  ASSERT_EQ(c.AlterTable("T", columns, {}, {}, {}), 0) << c.Services().LastErrorMsg();
  t = dynamic_cast<TVlmBaseTable *>(c.GetRelation(c.FindRltnIdx("T")));
  ASSERT_NE(t, nullptr) << "an open table is open again";
  ASSERT_EQ(t->ColumnCount(), 4);
  EXPECT_EQ(t->GetDataType(2), ctWideString);
  std::vector<uint8_t> row(static_cast<size_t>(t->RecordSize()));
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(t->ReadRecord(n, row.data()), 0);
    std::u16string a;
    std::string memo;
    int32_t id = 0, fresh = 0;
    EXPECT_TRUE(t->GetRecordId(row.data(), 1, id));
    EXPECT_EQ(id, n);
    EXPECT_TRUE(t->GetWideString(row.data(), 2, a));
    // The integers of A are carried over as text: for example, 20 in row 2 becomes u"20".
    EXPECT_EQ(a, IcuUtf8ToUtf16(std::to_string(n * 10)));
    EXPECT_EQ(t->ReadMemoString(row.data(), 3, memo, 1000, false), 0);
    EXPECT_EQ(memo, "memo " + std::to_string(n));
    EXPECT_FALSE(t->GetInt32(row.data(), 4, fresh)) << "a new column starts empty";
  }
  EXPECT_GE(t->RegisteredIndexNo("ByA"), 0) << "an index whose column stays is made again";
  EXPECT_LT(t->RegisteredIndexNo("ByB"), 0) << "an index over a dropped column goes";
  ASSERT_EQ(t->InitRecord(row.data(), true), 0);
  int32_t next = 0;
  EXPECT_TRUE(t->GetRecordId(row.data(), 1, next));
  // The records keep their ids 1 to 3, so the counter hands out 4 next.
  EXPECT_EQ(next, 4) << "the record id counter follows the ids carried over";
  // The intermediate tables of the alteration have names containing "T_", and none of their files
  // may remain.
  for (const std::string &f : Files())
    EXPECT_EQ(f.find("T_"), std::string::npos) << f << ": no file of the intermediate tables stays";
}

} // namespace
