// The generated information tables of an unmanaged database, read through
// SQL: their rows for the lexicon image and for a small database with keys,
// checks, foreign keys and indexes, the masked "Key" column, reading them
// without side effects on the database, and the cases where a stored table
// or a managed database answers instead.
#include <gtest/gtest.h>

#include <fstream>

#include "LexiconImage.h"
#include "engine/session/VlmInfoTables.h"
#include "engine/storage/lxFileSystem.h"
#include "session/CatalogTestSupport.h"

namespace {

namespace fs = std::filesystem;

class InfoTablesTest : public CatalogTest {
protected:
  // A directory database of three tables:
  //   Szerzo  Id (record id), Nev (primary key), Ev (nullable)
  //   Konyv   Cim (Hungarian text, descending index), SzerzoNev (foreign
  //           key to Szerzo, cascading updates), Ar (float, check Ar > 0),
  //           Kotes (enumeration), Dupla (calculated)
  //   Titkos  one column, protected by a key
  int16_t OpenLibrary() {
    const int16_t s = OpenDirectoryDb();
    TVlmCatalog &c = Catalog(s);
    Create(c, "Szerzo", {Col("Id", ctRecordId, 1, 0), Col("Nev", ctWideString, 40, 0), Col("Ev", ctInt16)},
           {{"", true, "Nev", nullptr}});
    EXPECT_NE(Open(c, "Szerzo"), nullptr);
    TVlmColumnSpec dupla = Col("Dupla", ctFloat, 2, 0x21);
    dupla.RangeOrFormula = "Ar * 2";
    EXPECT_EQ(c.CreateTable("Konyv", "Hungarian_ci_as", nullptr, rfmAll, {{"ixCim", "-Cim", false}},
                            {Fk("FK_Szerzo", "SzerzoNev", "Szerzo", "Nev", traCascade, traNone)},
                            {{"ArPozitiv", "Ar > 0"}}, {},
                            {Col("Cim", ctString, 60, 0), Col("SzerzoNev", ctWideString, 40),
                             Col("Ar", ctFloat, 2), Col("Kotes", ctEnum, 0, 0x20, "Kemeny,Puha"), dupla},
                            1000, 6, "", temDefault),
              0)
        << c.Services().LastErrorMsg();
    EXPECT_EQ(c.CreateTable("Titkos", "", nullptr, rfmAll, {}, {}, {}, {}, {Col("A", ctLongInt)}, 1000, 6,
                            "Jelszo42", temProtection),
              0)
        << c.Services().LastErrorMsg();
    EXPECT_EQ(c.CloseUnneededTables(false, false), 1);
    EXPECT_EQ(c.RelationCount(), 0);
    return s;
  }
};

TEST_F(InfoTablesTest, LexiconImageDescribesTobrask) {
  const std::string image = CopyOfLexiconImage(Dir);
  ASSERT_FALSE(image.empty()) << kLexiconImageMissing;
  const int16_t s = NewSession();
  ASSERT_EQ(VlmSessOpenDb(s, image, "", "", 40960, 0), vrcOk) << LastError(s);
  TLxFileSystem &fs = *Session(s).Services().DataFileSystem();
  auto files = [&] {
    std::vector<std::string> names;
    TLxFindFileRec rec;
    for (bool found = fs.FindFirstFile("*", 0, rec); found; found = fs.FindNextFile(rec))
      names.push_back(rec.Name);
    fs.FindFileClose(rec);
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();

  EXPECT_EQ(Query(s, u"SELECT * FROM sys_UserColumns"),
            (std::vector<std::string>{"Tobrask|NEV|1|1|True|50|0|NULL|Hungarian_ci_as",
                                      "Tobrask|SZULETETT|2|1|True|50|0|NULL|Hungarian_ci_as",
                                      "Tobrask|ELHUNYT|3|1|True|50|0|NULL|Hungarian_ci_as",
                                      "Tobrask|ELETRAJZ|4|7|True|NULL|0|NULL|Hungarian_ci_as",
                                      "Tobrask|FOTO|5|11|True|NULL|0|NULL|NULL"}));
  EXPECT_EQ(Query(s, u"SELECT * FROM sys_UserTables"), (std::vector<std::string>{"Tobrask|Tobrask.vlmt|"}));
  // reading them built nothing in the container and left nothing behind
  EXPECT_EQ(files(), before);
  EXPECT_EQ(Catalog(s).RelationCount(), 0);
}

TEST_F(InfoTablesTest, LibraryTablesDescribeKeysChecksAndIndexes) {
  const int16_t s = OpenLibrary();
  EXPECT_EQ(Catalog(s).GetTableNames(), (std::vector<std::string>{"Konyv", "Szerzo", "Titkos"}));
  // Titkos opens only with its key: with it open in the session, its rows
  // are there and its key is masked
  ASSERT_GT(Catalog(s).TryOpenTable("Titkos", "Jelszo42", false, false, 0), 0) << LastError(s);
  const struct {
    const char16_t *Sql;
    std::vector<std::string> Rows;
  } cases[] = {
      {u"SELECT * FROM sys_UserTables",
       {"Konyv|Konyv.vlmt|", "Szerzo|Szerzo.vlmt|", "Titkos|Titkos.vlmt|********"}},
      {u"SELECT * FROM sys_UserColumns",
       {"Konyv|Cim|1|1|False|60|0|NULL|Hungarian_ci_as",
        "Konyv|SzerzoNev|2|18|True|40|0|NULL|Hungarian_ci_as", "Konyv|Ar|3|3|True|2|0|NULL|NULL",
        "Konyv|Kotes|4|8|True|NULL|0|NULL|Kemeny,Puha", "Konyv|Dupla|5|3|True|2|2|Ar * 2|NULL",
        "Szerzo|Id|1|9|False|NULL|0|NULL|NULL", "Szerzo|Nev|2|18|False|40|0|NULL|Velmora",
        "Szerzo|Ev|3|2|True|NULL|0|NULL|NULL", "Titkos|A|1|16|True|NULL|0|NULL|NULL"}},
      {u"SELECT * FROM sys_UserIndexes",
       {"Konyv|ixCim|Hierarchical|False", "Konyv|sys_FKFK_Szerzo|Hierarchical|False",
        "Szerzo|sys_Primary|Hierarchical|True", "Szerzo|sys_Inr|Hierarchical|False"}},
      {u"SELECT * FROM sys_UserIndexColumns",
       {"Konyv|ixCim|Cim|1|Descending", "Konyv|sys_FKFK_Szerzo|SzerzoNev|1|Ascending",
        "Szerzo|sys_Primary|Nev|1|Ascending", "Szerzo|sys_Inr|Id|1|Ascending"}},
      {u"SELECT * FROM sys_UserKeyColumns", {"Szerzo|sys_Inr|Id|1", "Szerzo|sys_Primary|Nev|2"}},
      {u"SELECT * FROM sys_UserTableConstraints",
       {"ArPozitiv|Konyv|Check", "FK_Szerzo|Konyv|ForeignKey", "sys_Primary|Szerzo|PrimaryKey"}},
      {u"SELECT * FROM sys_UserCheckConstraints", {"Konyv|ArPozitiv|Ar > 0"}},
      {u"SELECT * FROM sys_UserReferentialConstraints",
       {"Konyv|FK_Szerzo|Szerzo|sys_Primary|Cascade|NoAction"}},
      // a join of two information tables, and conditions on them
      {u"SELECT c.TableName, c.ColumnName, c.DataType FROM sys_UserIndexColumns i, sys_UserColumns c "
       u"WHERE i.TableName = c.TableName AND i.ColumnName = c.ColumnName AND i.IndexName = 'ixCim'",
       {"Konyv|Cim|1"}},
      {u"SELECT ColumnName, Ordinal FROM sys_UserColumns WHERE TableName = 'Szerzo' AND [Precision] IS NULL "
       u"ORDER BY Ordinal DESC",
       {"Ev|3", "Id|1"}},
      {u"SELECT TableName, COUNT(*) FROM sys_UserColumns GROUP BY TableName ORDER BY TableName",
       {"Konyv|5", "Szerzo|3", "Titkos|1"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Query(s, c.Sql), c.Rows) << IcuUtf16ToUtf8(c.Sql);
  // the key is nowhere in the table
  for (const std::string &row : Query(s, u"SELECT * FROM sys_UserTables"))
    EXPECT_EQ(row.find("Jelszo42"), std::string::npos) << row;
}

// Reading the information tables changes nothing: no index file is built
// (not even an automatic one whose file is missing), no parent table is
// opened, a table that cannot be opened is passed over without an error,
// and the generated table's files go when its statement goes.
TEST_F(InfoTablesTest, ReadingLeavesTheDatabaseAsItWas) {
  const int16_t s = OpenLibrary();
  TVlmCatalog &c = Catalog(s);
  fs::remove(Dir / "Konyv!sys_FKFK_Szerzo.vlmi");
  const std::vector<std::string> before = Files();
  c.Services().ClearLastError();

  // while a statement holds it, the generated table is open beside nothing
  // else: the source tables were closed again, no parent stayed open
  const int16_t st = VlmSessCreateStatement(s);
  ASSERT_EQ(VlmStmtSetSqlText(st, u"SELECT * FROM sys_UserIndexes"), 0);
  ASSERT_EQ(VlmStmtPrepare(st, 0), 0) << LastError(s);
  EXPECT_EQ(c.FindRltnIdx("Konyv"), 0);
  EXPECT_EQ(c.FindRltnIdx("Szerzo"), 0);
  EXPECT_EQ(FilesOf("sys_UserIndexes_").size(), 1u);
  // a second statement over the same name gets a table of its own
  EXPECT_EQ(Query(s, u"SELECT IndexName FROM sys_UserIndexes WHERE TableName = 'Konyv'"),
            (std::vector<std::string>{"ixCim", "sys_FKFK_Szerzo"}));
  EXPECT_EQ(FilesOf("sys_UserIndexes_").size(), 1u);
  EXPECT_EQ(VlmStmtDelete(st), 0);

  EXPECT_EQ(Files(), before);
  EXPECT_EQ(c.RelationCount(), 0);
  // Titkos (no key given) was passed over and left no error behind
  int16_t code = -1;
  (void)LastError(s, &code);
  EXPECT_EQ(code, 0) << LastError(s);
}

// A stored table of a reserved name is opened instead of a generated one;
// a managed database has no generated tables and lists its tables from
// "sys_UserTables".
TEST_F(InfoTablesTest, StoredTableOrManagedDatabaseAnswersInstead) {
  {
    const int16_t s = OpenDirectoryDb();
    TVlmCatalog &c = Catalog(s);
    Create(c, "sys_UserColumns", {Col("X", ctLongInt)});
    Create(c, "Egy", {Col("A", ctLongInt)});
    TVlmBaseTable *stored = Open(c, "sys_UserColumns");
    ASSERT_NE(stored, nullptr);
    ASSERT_GT(Append(*stored, {7}), 0);
    ASSERT_EQ(c.CloseRelation(stored->RltnIdx(), false, true), 0);
    EXPECT_EQ(c.GetTableNames(), (std::vector<std::string>{"Egy"}));
    EXPECT_EQ(Query(s, u"SELECT * FROM sys_UserColumns"), (std::vector<std::string>{"7"}));
    EXPECT_EQ(Query(s, u"SELECT TableName FROM sys_UserTables"), (std::vector<std::string>{"Egy"}));
  }
  const int16_t s = NewSession();
  const std::string db = Dir / "Managed.vlmd";
  ASSERT_EQ(VlmSessCreateDatabase(s, dbtSingleFile, db, tmlManaged, temDefault, ""), vrcOk) << LastError(s);
  ASSERT_EQ(VlmSessOpenDb(s, db, "", "", 40960, 0), vrcOk) << LastError(s);
  TVlmCatalog &c = Catalog(s);
  Create(c, "People", {Col("Name", ctWideString, 30)});
  EXPECT_EQ(c.GetTableNames(), (std::vector<std::string>{"People"}));
  EXPECT_EQ(c.TryOpenTable("sys_UserIndexes", "", false, false, 0), -37);
  EXPECT_EQ(c.TryOpenTable("SYS_USERCOLUMNS", "", false, false, 0), c.FindRltnIdx("sys_UserColumns"));
}

} // namespace
