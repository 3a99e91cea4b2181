// Calculated columns and calculated index keys of stored tables: values
// computed when a record is initialised, appended and changed (columns that
// read later columns included), kept across reopening; the errors of a
// calculation; a unique index over an expression built, maintained, checked
// and read again from its file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/VlmByteImage.h"
#include "engine/sql/VscDatabase.h"
#include "engine/tables/VlmBaseTable.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

constexpr uint16_t kAllRights = 0x0F;
// Column options: computed when appended, and at every change.
constexpr uint32_t kOnAppend = 0x01, kOnChange = 0x05, kConstantDefault = 0x02, kNullable = 0x20;

class TableCalculationsTest : public TableFilesTest {
protected:
  TableCalculationsTest() : A(Dir.Path(), 1, 11, Fs) { VlmInstallSqlExpressionFactories(S); }

  struct TColumn {
    const char *Name;
    int16_t Type;
    int32_t Size;
    uint32_t Options;
    const char *Formula;
  };
  TVlmResult Create(const std::string &Name, const std::vector<TColumn> &Columns) {
    TVlmBaseTable t(S, Pm);
    t.SetFileName(Dir / (Name + ".vlmt"));
    t.SetLevel(6);
    t.SetCollationName("Hungarian_ci_as");
    for (const TColumn &c : Columns)
      if (TVlmResult r = t.AddColumn(c.Name, c.Type, c.Size, c.Options, "", c.Formula); VlmFailed(r))
        return r;
    return t.NewFile(nullptr, {}, {}, {});
  }
  std::unique_ptr<TVlmBaseTable> Open(const std::string &Name) {
    auto t = std::make_unique<TVlmBaseTable>(S, Pm);
    t->SetFileName(Dir / (Name + ".vlmt"));
    t->SetRights(kAllRights);
    EXPECT_EQ(t->Open(false), 0) << S.LastErrorMsg();
    EXPECT_EQ(t->Setup(false), 0) << S.LastErrorMsg();
    return t;
  }
  static std::vector<uint8_t> NewRecord(TVlmBaseTable &T, const std::string &Name) {
    std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize()), 0);
    EXPECT_EQ(T.InitRecord(rec.data(), true), 0);
    T.SetAnsiString(rec.data(), 1, Name);
    return rec;
  }
  // The record's columns as text, joined by "|".
  static std::string Row(TVlmBaseTable &T, int32_t RecNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize()));
    EXPECT_EQ(T.ReadRecord(RecNo, rec.data()), 0);
    std::string row;
    for (int i = 1; i <= T.ColumnCount(); ++i) {
      std::string s;
      EXPECT_GE(T.GetAsStringA(rec.data(), i, s), 0);
      row += (i > 1 ? "|" : "") + s;
    }
    return row;
  }
  // The names (column 1) in the order of index IndexNo, joined by " ".
  static std::string IndexOrder(TVlmBaseTable &T, int IndexNo) {
    std::vector<uint8_t> item(kVlmMaxIndexItemSize);
    std::string names;
    for (TVlmResult r = T.FindFirstIndexInfo(IndexNo, item.data()); r == 0;
         r = T.FindNextIndexInfo(IndexNo, item.data())) {
      std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize()));
      EXPECT_EQ(T.ReadRecord(VlmLoad<int32_t>(item.data()), rec.data()), 0);
      std::string s;
      T.GetAnsiString(rec.data(), 1, s);
      names += (names.empty() ? "" : " ") + s;
    }
    return names;
  }

  TSession A;
  TVlmServices &S = A.Services;
};

TEST_F(TableCalculationsTest, ColumnsAreComputedOnAppendAndChangeAndAfterReopening) {
  // DUPLA reads the later column HOSSZ; ELSO is computed once, when the
  // record is appended; ALLAPOT and JEL are defaults the caller may change.
  ASSERT_EQ(Create("Nevek", {{"NEV", ctString, 40, 0, ""},
                             {"NAGY", ctString, 40, kOnChange | kNullable, "UPPER(NEV)"},
                             {"DUPLA", ctLongInt, 0, kOnChange | kNullable, "HOSSZ * 2"},
                             {"HOSSZ", ctLongInt, 0, kOnChange | kNullable, "CHAR_LENGTH(NEV)"},
                             {"ELSO", ctString, 40, kOnAppend | kNullable, "NEV || '!'"},
                             {"ALLAPOT", ctString, 10, kNullable, "'uj'"},
                             {"JEL", ctString, 10, kConstantDefault | kNullable, "x"}}),
            0)
      << S.LastErrorMsg();
  {
    auto t = Open("Nevek");
    std::vector<uint8_t> rec = NewRecord(*t, "Kovacs");
    ASSERT_EQ(t->AppendRecord(rec.data(), nullptr), 1) << S.LastErrorMsg();
    EXPECT_EQ(Row(*t, 1), "Kovacs|KOVACS|12|6|Kovacs!|uj|x");
    rec = NewRecord(*t, "Bo");
    t->SetAnsiString(rec.data(), 6, "kesz");
    ASSERT_EQ(t->AppendRecord(rec.data(), nullptr), 2) << S.LastErrorMsg();
    EXPECT_EQ(Row(*t, 2), "Bo|BO|4|2|Bo!|kesz|x") << "a default the caller set stays";
    ASSERT_EQ(t->Close(), 0);
  }
  auto t = Open("Nevek");
  std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
  ASSERT_EQ(t->ReadRecord(1, rec.data()), 0);
  t->SetAnsiString(rec.data(), 1, "Szabo Lorinc");
  ASSERT_EQ(t->ReplaceRecord(rec.data(), nullptr, nullptr, 1), 0) << S.LastErrorMsg();
  EXPECT_EQ(Row(*t, 1), "Szabo Lorinc|SZABO LORINC|24|12|Kovacs!|uj|x") << "ELSO is not recomputed";
  ASSERT_EQ(t->Close(), 0);
}

TEST_F(TableCalculationsTest, ACalculationThatCannotBeStoredRefusesTheRecord) {
  struct {
    const char *Formula;
    int16_t Type;
    uint32_t Options;
    int32_t Result;
  } const cases[] = {
      {"MEGJ", ctString, kOnChange, -47},                   // NULL into a column that cannot be null
      {"NINCS + 1", ctLongInt, kOnChange | kNullable, -50}, // an unknown column
      {"NEV +* 2", ctLongInt, kOnChange | kNullable, -25},  // a syntax error
      {"@NEV", ctString, kOnChange | kNullable, -187},      // the procedural language
  };
  int n = 0;
  for (const auto &c : cases) {
    const std::string name = "Hibas" + std::to_string(++n);
    ASSERT_EQ(Create(name, {{"NEV", ctString, 40, 0, ""},
                            {"MEGJ", ctString, 10, kNullable, ""},
                            {"SZAMOLT", c.Type, 10, c.Options, c.Formula}}),
              0)
        << c.Formula << ": " << S.LastErrorMsg();
    auto t = Open(name);
    std::vector<uint8_t> rec = NewRecord(*t, "Kovacs");
    EXPECT_EQ(t->AppendRecord(rec.data(), nullptr), c.Result) << c.Formula << ": " << S.LastErrorMsg();
    EXPECT_EQ(t->RecordCount(), 0) << c.Formula;
    ASSERT_EQ(t->Close(), 0);
  }
}

TEST_F(TableCalculationsTest, UniqueIndexOverAnExpressionIsBuiltMaintainedAndReadAgain) {
  ASSERT_EQ(Create("Vegyeszek", {{"NEV", ctString, 40, 0, ""}}), 0) << S.LastErrorMsg();
  {
    auto t = Open("Vegyeszek");
    for (const char *name : {"kovacs", "Abel", "Zoltan"}) {
      std::vector<uint8_t> rec = NewRecord(*t, name);
      ASSERT_GT(t->AppendRecord(rec.data(), nullptr), 0) << S.LastErrorMsg();
    }
    // Built over the records there are, ordered by the computed key.
    const int ix = t->CreateUserIndex("ixNagy", "(UPPER(NEV))", true, 0, {});
    ASSERT_GE(ix, 0) << S.LastErrorMsg();
    EXPECT_EQ(IndexOrder(*t, ix), "Abel kovacs Zoltan");
    std::vector<uint8_t> rec = NewRecord(*t, "KOVACS");
    EXPECT_EQ(t->AppendRecord(rec.data(), nullptr), -30) << "unique over the upper-case name";
    rec = NewRecord(*t, "bela");
    EXPECT_EQ(t->AppendRecord(rec.data(), nullptr), 4) << S.LastErrorMsg();
    EXPECT_EQ(IndexOrder(*t, ix), "Abel bela kovacs Zoltan");
    ASSERT_EQ(t->Close(), 0);
  }
  // Reopened: the definition comes from the index file and is compiled
  // again; replacing and deleting move the computed keys.
  auto t = Open("Vegyeszek");
  const int ix = t->GetIndexNo("ixNagy");
  ASSERT_GE(ix, 0) << S.LastErrorMsg();
  std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
  ASSERT_EQ(t->ReadRecord(3, rec.data()), 0);
  t->SetAnsiString(rec.data(), 1, "Aaron");
  ASSERT_EQ(t->ReplaceRecord(rec.data(), nullptr, nullptr, 3), 0) << S.LastErrorMsg();
  ASSERT_EQ(t->DeleteRecord(rec.data(), 1), 0) << S.LastErrorMsg();
  EXPECT_EQ(IndexOrder(*t, ix), "Aaron Abel bela");
  rec = NewRecord(*t, "ABEL");
  EXPECT_EQ(t->AppendRecord(rec.data(), nullptr), -30);
  TVlmIndexFile *index = t->GetIndexFile(ix);
  ASSERT_TRUE(index);
  int32_t items = 0, wrong = 0;
  ASSERT_EQ(index->Check(items, wrong), 0);
  EXPECT_EQ(items, 3);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(t->Check(nullptr, {}), 0) << S.LastErrorMsg();
  ASSERT_EQ(t->Close(), 0);
}

} // namespace
