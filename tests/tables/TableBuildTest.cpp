// Table building: a table defined column by column and written in a
// directory and inside a single-file database, set up with its system
// indexes, reopened; the column rules and their errors; the choice between
// a B+ and a heap data file; renaming a table with its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/sql/VscContext.h"
#include "engine/sql/VscDatabase.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmBaseTable.h"
#include "storage/FaultyFileSystem.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

// Passed to SetRights before Open; after NewFile, the table reports 0x10F.
constexpr uint16_t kAllRights = 0x0F;

class TableBuildTest : public TableFilesTest {
protected:
  TableBuildTest() : A(Dir.Path(), 1, 11, Fs) {}

  // The lexicon's columns with a record id, a time and a primary key on
  // the name, written as FileName.
  TVlmResult Define(TVlmBaseTable &T, const std::string &FileName, TLxFileSystem *FileSystem = nullptr) {
    T.SetFileName(FileName);
    T.SetLevel(6);
    T.SetCollationName("Hungarian_ci_as");
    // Options 0x20 goes on every column but the record id; the calculations test names 0x20
    // kNullable.
    struct {
      const char *Name;
      int16_t Type;
      int32_t Size;
      uint32_t Options;
      const char *Spec;
    } const columns[] = {
        {"ID", ctRecordId, 1, 0, ""},       {"NEV", ctString, 60, 0x20, "Hungarian_ci_as"},
        {"SZULETETT", ctDate, 0, 0x20, ""}, {"IDO", ctTime, 0, 0x20, ""},
        {"ELETRAJZ", ctMemo, 0, 0x20, ""},  {"FOTO", ctBlob, 0, 0x20, ""},
    };
    // The first failing AddColumn ends the definition with its result, and NewFile is then not
    // reached.
    for (const auto &c : columns)
      if (TVlmResult r = T.AddColumn(c.Name, c.Type, c.Size, c.Options, c.Spec, ""); VlmFailed(r))
        return r;
    return T.NewFile(FileSystem, {}, {{"", true, "NEV", nullptr}}, {});
  }
  // Failures are reported with EXPECT, not ASSERT, so a table comes back even when it did not
  // open.
  std::unique_ptr<TVlmBaseTable> Open(const std::string &FileName) {
    auto t = std::make_unique<TVlmBaseTable>(S, Pm);
    t->SetFileName(FileName);
    t->SetRights(kAllRights);
    EXPECT_EQ(t->Open(false), 0) << S.LastErrorMsg();
    EXPECT_EQ(t->Setup(false), 0) << S.LastErrorMsg();
    return t;
  }
  TSession A;
  TVlmServices &S = A.Services;

  // Column 2 is NEV, because column numbers start at 1 with ID. The result is the new record
  // number or a negative error.
  static int32_t Append(TVlmBaseTable &T, const std::string &Name) {
    std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize()), 0);
    EXPECT_EQ(T.InitRecord(rec.data(), true), 0);
    T.SetAnsiString(rec.data(), 2, Name);
    return T.AppendRecord(rec.data(), nullptr);
  }
};

TEST_F(TableBuildTest, ATableDefinedColumnByColumnOpensWithItsSystemIndexes) {
  const std::string path = Dir / "Vegyeszek.vlmt";
  {
    TVlmBaseTable t(S, Pm);
    ASSERT_EQ(Define(t, path), 0) << S.LastErrorMsg();
    EXPECT_EQ(t.Rights(), 0x10F);
    EXPECT_FALSE(t.Active());
  }
  // NewFile writes the data, memo and blob files side by side.
  for (const char *ext : {".vlmt", ".vlmm", ".vlmb"})
    EXPECT_TRUE(std::filesystem::exists(Dir / (std::string("Vegyeszek") + ext))) << ext;
  auto t = Open(path);
  ASSERT_TRUE(t->Active());
  EXPECT_FALSE(t->IsBPlus());
  EXPECT_EQ(t->ColumnCount(), 6);
  EXPECT_EQ(dynamic_cast<const TVlmDateTimeType &>(*t->GetColumnDef(4).DataType).Precision(), 3)
      << "time precision 0 gives 3 from level 4 on";
  ASSERT_GE(t->PrimIndexNo(), 0);
  ASSERT_GE(t->InrIndexNo(), 0);
  EXPECT_TRUE(std::filesystem::exists(Dir / "Vegyeszek!sys_Primary.vlmi"));
  EXPECT_TRUE(std::filesystem::exists(Dir / "Vegyeszek!sys_Inr.vlmi"));
  EXPECT_EQ(Append(*t, "Than K\xE1roly"), 1) << S.LastErrorMsg();
  EXPECT_EQ(Append(*t, "Irinyi J\xE1nos"), 2);
  // The name differs from the first only in case, and under the case-insensitive collation the
  // primary key refuses it with -30.
  EXPECT_EQ(Append(*t, "THAN K\xC1ROLY"), -30);
  ASSERT_EQ(t->Close(), 0);

  t = Open(path);
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(t->GetIndexFile(t->PrimIndexNo())->ItemCount(), 2);
  const int byNev = t->CreateUserIndex("ixNev", "-NEV", false, 0, {});
  ASSERT_EQ(byNev, 2) << "after the primary and the record-id index";

  // Renaming carries every file along but a temporary index's: that one is
  // dropped (made again on demand), so the table opens under its new name.
  auto temporary = std::make_shared<TVlmSortDef>("x");
  // Fills the temporary sort definition for an ascending NEV key before the index is created from
  // it.
  ASSERT_EQ(t->CalcIndexDefinition("NEV", false, *temporary), 0);
  ASSERT_GE(t->CreateTempIndex(temporary), 0) << S.LastErrorMsg();
  ASSERT_TRUE(std::filesystem::exists(Dir / "Vegyeszek!tmp001.vlmi"));
  ASSERT_EQ(t->Rename("Kemikusok"), 0) << S.LastErrorMsg();
  EXPECT_FALSE(std::filesystem::exists(Dir / "Vegyeszek!tmp001.vlmi"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "Kemikusok!tmp001.vlmi"));
  EXPECT_EQ(t->Name(), "Kemikusok");
  for (const char *file : {"Kemikusok.vlmt", "Kemikusok.vlmm", "Kemikusok.vlmb", "Kemikusok!ixNev.vlmi",
                           "Kemikusok!sys_Primary.vlmi", "Kemikusok!sys_Inr.vlmi"})
    EXPECT_TRUE(std::filesystem::exists(Dir / file)) << file;
  EXPECT_FALSE(std::filesystem::exists(Dir / "Vegyeszek.vlmt"));
  EXPECT_EQ(t->RecordCount(), 2);
  // Setup registers the listed names first, the system indexes after them.
  EXPECT_EQ(t->GetIndexNo("ixNev"), 0);
  EXPECT_EQ(Append(*t, "Irinyi J\xC1NOS"), -30);
  ASSERT_EQ(t->Close(), 0);
}

TEST_F(TableBuildTest, ATableIsWrittenInsideASingleFileDatabase) {
  const std::string path = Dir / "Lexikon.vlmd";
  {
    // The creator is scoped so the new container is closed before it is opened again for use.
    TLxCompoundFileIntf creator(path);
    creator.NewFile();
  }
  TLxCompoundFileIntf container(path);
  container.Open();
  // From here on, the session reaches data files through the container as a single-file database.
  S.SetDataFileSystem(&container);
  S.SetDatabaseType(dbtSingleFile);
  {
    TVlmBaseTable t(S, Pm);
    // The container is passed to NewFile, so the table's files are created inside it and not in
    // the directory.
    ASSERT_EQ(Define(t, "Vegyeszek.vlmt", &container), 0) << S.LastErrorMsg();
  }
  EXPECT_TRUE(container.FileExists("Vegyeszek.vlmt"));
  EXPECT_TRUE(container.FileExists("Vegyeszek.vlmm"));
  auto t = Open("Vegyeszek.vlmt");
  ASSERT_TRUE(t->Active());
  EXPECT_EQ(Append(*t, "Zempl\xE9n G\xE9za"), 1) << S.LastErrorMsg();
  EXPECT_TRUE(container.FileExists("Vegyeszek!sys_Primary.vlmi"));
  ASSERT_EQ(t->Close(), 0);
  // Reopened from the container, the primary index still holds the one appended record.
  t = Open("Vegyeszek.vlmt");
  EXPECT_EQ(t->GetIndexFile(t->PrimIndexNo())->ItemCount(), 1);
  ASSERT_EQ(t->Close(), 0);
  container.Close();
}

TEST_F(TableBuildTest, ARenameIsAllOrNothing) {
  const std::string path = Dir / "Vegyeszek.vlmt", other = Dir / "Masik.vlmt";
  for (const std::string &file : {path, other}) {
    TVlmBaseTable t(S, Pm);
    ASSERT_EQ(Define(t, file), 0) << S.LastErrorMsg();
  }
  auto o = Open(other);
  ASSERT_EQ(Append(*o, "Sajat"), 1);
  ASSERT_EQ(o->CreateUserIndex("ixNev", "NEV", false, 0, {}), 2) << S.LastErrorMsg();
  ASSERT_EQ(o->Close(), 0);
  // The faulty file system wraps Fs. Only tables opened after the switch use it, so the other
  // table, already closed, was written on the plain one.
  TFaultyFileSystem faulty(Fs);
  S.SetOSFileSystem(&faulty);
  auto t = Open(path);
  ASSERT_EQ(Append(*t, "Than K\xE1roly"), 1);
  ASSERT_EQ(t->CreateUserIndex("ixNev", "-NEV", false, 0, {}), 2) << S.LastErrorMsg();
  auto listing = [&] {
    std::set<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(Dir.Path()))
      files.insert(e.path().filename().string());
    return files;
  };
  const std::set<std::string> before = listing();
  // Onto another table: refused before a file moves.
  EXPECT_EQ(t->Rename("Masik"), -72);
  EXPECT_EQ(listing(), before);
  // A move that fails halfway: every file goes back.
  faulty.FailRenameAt = faulty.RenameCount + 3;
  EXPECT_EQ(t->Rename("Kemikusok"), -3);
  EXPECT_EQ(listing(), before);
  {
    // The same object stays open under its old name, with its records and both indexes usable.
    TVlmBaseTable *table = t.get();
    ASSERT_TRUE(table->Active());
    EXPECT_EQ(table->Name(), "Vegyeszek");
    EXPECT_EQ(table->RecordCount(), 1);
    EXPECT_EQ(Append(*table, "THAN K\xC1ROLY"), -30) << "its primary index is in place";
    ASSERT_GE(table->GetIndexNo("ixNev"), 0);
    EXPECT_EQ(table->GetIndexFile(table->GetIndexNo("ixNev"))->ItemCount(), 1);
  }
  ASSERT_EQ(t->Close(), 0);
  // The plain file system is restored before the other table is checked; its data and indexes were
  // untouched by the failed renames.
  S.SetOSFileSystem(&Fs);
  o = Open(other);
  EXPECT_EQ(o->RecordCount(), 1);
  ASSERT_GE(o->GetIndexNo("ixNev"), 0);
  EXPECT_EQ(o->GetIndexFile(o->GetIndexNo("ixNev"))->ItemCount(), 1);
  EXPECT_EQ(o->GetIndexFile(o->PrimIndexNo())->ItemCount(), 1);
}

TEST_F(TableBuildTest, ColumnRulesGiveTheirErrors) {
  struct {
    int16_t Level;
    const char *Name;
    int16_t Type;
    int32_t Size;
    uint32_t Options;
    const char *Spec;
    const char *Formula;
    TVlmResult Result;
    // Each case expects the result of AddColumn and, for -117, a feature name that must appear in
    // the error message.
    const char *Feature; // the second argument of 117
  } const cases[] = {
      {6, "S", ctString, 0, 0, "", "", -143, nullptr},
      {6, "S", ctString, 32765, 0, "", "", -117, "String length"},
      {3, "S", ctString, 256, 0, "", "", -117, "String length"},
      {6, "W", ctWideString, 16383, 0, "", "", -117, "String length"},
      {6, "W", ctWideString, 16382, 0, "", "", 0, nullptr},
      {6, "ID", ctRecordId, 1, 0x20, "", "", -117, "Nullable"},
      {6, "ID", ctRecordId, 0, 0, "", "", -117, "Start value"},
      {6, "", ctInt16, 0, 0, "", "", -173, nullptr},
      {3, "1st", ctInt16, 0, 0, "", "", -173, nullptr},
      {3, "\xC3\x84rt-@_9", ctInt16, 0, 0, "", "", 0, nullptr},
      {3, "Has space", ctInt16, 0, 0, "", "", -173, nullptr},
      {6, "Has space", ctInt16, 0, 0, "", "", 0, nullptr},
      {6, "Tab\there", ctInt16, 0, 0, "", "", -173, nullptr},
      {5, "S", ctString, 10, 0, "Hungarian_ci_as", "", -117, "Collation"},
      {6, "S", ctString, 10, 0, "Klingon_ci", "", -138, nullptr},
      {2, "L", ctLongInt, 0, 0, "", "", -117, "Data type"},
      {6, "L", ctLink, 0, 0, "", "", -65, nullptr},
      {6, "C", ctChar, 1, 0, "", "", -117, "Data type"},
      {6, "M", ctMemo, 0, 0, "", "NEV || 'x'", -117, "Default value"},
      {3, "D", ctInt16, 0, 0, "", "1", -117, "Default value"},
      {3, "T", ctTime, 3, 0, "", "", -117, "Time precision"},
      {6, "E", ctEnum, 0, 0, "piros,z\xC3\xB6ld,k\xC3\xA9k", "", 0, nullptr},
  };
  for (const auto &c : cases) {
    TVlmBaseTable t(S, Pm);
    t.SetLevel(c.Level);
    t.SetCollationName("Hungarian_ci_as");
    EXPECT_EQ(t.AddColumn(c.Name, c.Type, c.Size, c.Options, c.Spec, c.Formula), c.Result)
        << c.Name << " " << S.LastErrorMsg();
    if (c.Feature) {
      EXPECT_NE(S.LastErrorMsg().find(c.Feature), std::string::npos) << S.LastErrorMsg();
    }
    // Every case uses a fresh table, so a refused column leaves 0 columns and an accepted one
    // leaves 1.
    EXPECT_EQ(t.ColumnCount(), c.Result == 0 ? 1 : 0) << c.Name;
  }
  TVlmBaseTable t(S, Pm);
  ASSERT_EQ(t.AddColumn("NEV", ctString, 10, 0, "", ""), 0);
  // Column names are compared without regard to case, so "nev" duplicates "NEV".
  EXPECT_EQ(t.AddColumn("nev", ctInt16, 0, 0, "", ""), -71);
  EXPECT_EQ(S.LastErrorMsg(), "Duplicate identifier \"nev\"");
  // Nine links with an index are accepted; the tenth gives -73 unless option 0x40 leaves it
  // without an index.
  for (int i = 1; i <= 9; ++i)
    ASSERT_EQ(t.AddColumn("L" + std::to_string(i), ctLink, 0, 0, "Masik", ""), 0) << S.LastErrorMsg();
  EXPECT_EQ(t.AddColumn("L10", ctLink, 0, 0, "Masik", ""), -73);
  EXPECT_EQ(t.AddColumn("L10", ctLink, 0, 0x40, "Masik", ""), 0) << "a link without index is not counted";
  ASSERT_EQ(t.AddColumn("BIG", ctString, 32000, 0, "", ""), 0);
  // With a 32,000-byte string already in the record, 1,000 more bytes are refused with -59.
  EXPECT_EQ(t.AddColumn("BIGGER", ctString, 1000, 0, "", ""), -59);
}

// A table asking for a B+ data file by its first column gets one, with
// records up to what a 4096-byte tree page holds, or an error; never a heap
// file in its place.
TEST_F(TableBuildTest, OnlyATableWithARecordIdNamedXXXGetsABPlusDataFile) {
  struct {
    const char *IdName;
    int32_t NameSize;
    bool BPlus;
    // Created defaults to 0; only the over-long B+ case expects -117 from NewFile.
    TVlmResult Created = 0;
  } const cases[] = {{"_XXX", 40, true},
                     {"ID", 40, false},
                     {"_XXX", 2000, true},
                     {"_XXX", 4084 - 4 - 2, true}, // the largest record: 4084 bytes
                     {"_XXX", 4084 - 4 - 1, false, -117},
                     {"ID", 20000, false}};
  int i = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.IdName) + " " + std::to_string(c.NameSize));
    const std::string path = Dir / ("T" + std::to_string(++i) + ".vlmt");
    TVlmBaseTable t(S, Pm);
    t.SetFileName(path);
    t.SetLevel(6);
    ASSERT_EQ(t.AddColumn(c.IdName, ctRecordId, 1, 0, "", ""), 0);
    ASSERT_EQ(t.AddColumn("NEV", ctString, c.NameSize, 0, "", ""), 0);
    ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), c.Created) << S.LastErrorMsg();
    // A refused NewFile leaves no data file behind.
    if (c.Created != 0) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    t.SetRights(kAllRights);
    ASSERT_EQ(t.Open(false), 0) << S.LastErrorMsg();
    EXPECT_EQ(t.IsBPlus(), c.BPlus) << c.IdName << " " << c.NameSize;
    ASSERT_EQ(t.Close(), 0);
  }
}

} // namespace

namespace {

// The evaluation a session installs with the SQL factories: the condition
// is prepared against the table with the given record as its current row.
TEST_F(TableBuildTest, CheckConstraintsAreEvaluatedThroughTheInstalledFactories) {
  const std::string path = Dir / "Ellenorzott.vlmt";
  {
    TVlmBaseTable t(S, Pm);
    t.SetFileName(path);
    t.SetLevel(6);
    ASSERT_EQ(t.AddColumn("NEV", ctString, 40, 0x20, "", ""), 0);
    ASSERT_EQ(t.AddColumn("EV", ctInt16, 0, 0x20, "", ""), 0);
    // The check is stored with the table's definition under the name chk_ev, which is later
    // reported in the violation message.
    t.AddCheck({"chk_ev", "EV > 1700"});
    ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), 0) << S.LastErrorMsg();
  }
  auto append = [&](TVlmBaseTable &T, const char *Name, int16_t Year, bool NullYear) {
    std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize()), 0);
    EXPECT_EQ(T.InitRecord(rec.data(), false), 0);
    T.SetAnsiString(rec.data(), 1, Name);
    T.SetInt16(rec.data(), 2, Year, NullYear);
    return T.AppendRecord(rec.data(), nullptr);
  };
  {
    // Without an evaluator a constrained table cannot be changed.
    auto t = Open(path);
    // With no evaluator installed, the append is refused with -187 and nothing is stored.
    EXPECT_EQ(append(*t, "Winkler Lajos", 1863, false), -187);
    ASSERT_EQ(t->Close(), 0);
  }
  VlmInstallSqlExpressionFactories(S); // also the evaluator of stored conditions
  auto t = Open(path);
  EXPECT_EQ(append(*t, "Winkler Lajos", 1863, false), 1) << S.LastErrorMsg();
  // 1600 fails the check and the append answers -167; the error message names the constraint.
  EXPECT_EQ(append(*t, "Kitalalt", 1600, false), -167);
  EXPECT_EQ(S.LastErrorMsg(), "The record violates a constraint: \"chk_ev\"");
  // A null year makes the condition unknown, which is not a violation. The record gets number 2
  // because the refused append took no number.
  EXPECT_EQ(append(*t, "Ismeretlen", 0, true), 2) << "unknown passes";
  EXPECT_EQ(t->RecordCount(), 2);
  ASSERT_EQ(t->Close(), 0);
}

} // namespace
