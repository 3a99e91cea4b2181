// The relation tables of Relation columns (n:m links): made with their
// table, opened and resolved with it, walked by the link model and a
// master/detail cursor, renamed and deleted with it.
//
// The fixture: "Szerzo" (authors A, B, C with ids 1..3) and "Konyv" (books
// k1, k2 with ids 1, 2) whose Relation column "Szerzok" links books to
// authors: k1 to A and C, k2 to B and C.
#include <gtest/gtest.h>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmAdlModel.h"
#include "engine/session/VlmCursor.h"
#include "engine/session/VlmTableHandles.h"
#include "session/CatalogTestSupport.h"

namespace {

namespace fs = std::filesystem;

using TRecNos = std::vector<int32_t>;

class RelationTablesTest : public CatalogTest {
protected:
  void SetUp() override {
    Sess = OpenDirectoryDb();
    TVlmCatalog &c = Catalog(Sess);
    Create(c, "Szerzo", {Col("Id", ctRecordId, 1, 0), Col("Nev", ctWideString, 40)});
    Create(c, "Konyv",
           {Col("Id", ctRecordId, 1, 0), Col("Cim", ctWideString, 40),
            Col("Szerzok", ctRelation, 0, 0x20, "Szerzo")});
    Konyv = c.OpenTable("Konyv", "", false, false, true, 0x0F);
    ASSERT_GT(Konyv, 0) << LastError(Sess);
    Szerzo = c.FindRltnIdx("Szerzo");
    RelTable = c.FindRltnIdx("Konyv!rel_Szerzok");
    ASSERT_NE(Szerzo, 0) << "the linked table opens with its table";
    ASSERT_NE(RelTable, 0) << "the relation table opens with its table";
    for (const char *name : {"A", "B", "C"})
      AddRow(Szerzo, [&](TVlmRelation &T, uint8_t *Row) { T.SetWideString(Row, 2, IcuUtf8ToUtf16(name)); });
    for (const char *title : {"k1", "k2"})
      AddRow(Konyv, [&](TVlmRelation &T, uint8_t *Row) { T.SetWideString(Row, 2, IcuUtf8ToUtf16(title)); });
    for (auto [book, author] : {std::pair{1, 1}, {1, 3}, {2, 2}, {2, 3}})
      AddRow(RelTable, [&](TVlmRelation &T, uint8_t *Row) {
        T.SetLink(Row, 1, book);
        T.SetLink(Row, 2, author);
      });
  }
  template <class F> void AddRow(int Index, F Fill) {
    TVlmRelation &t = *Catalog(Sess).GetRelation(Index);
    std::vector<uint8_t> row(static_cast<size_t>(t.RecordSize()));
    ASSERT_EQ(t.InitRecord(row.data(), true), 0) << LastError(Sess);
    Fill(t, row.data());
    ASSERT_GT(t.AppendRecord(row.data(), nullptr), 0) << LastError(Sess);
  }
  // The authors' record numbers a cursor on Szerzo walks for book Book of
  // the book table Books.
  TRecNos AuthorsOf(int32_t Book, const std::string &Books = "Konyv") {
    TVlmCatalog &c = Catalog(Sess);
    const int16_t books = VlmTableCreate(c.CalcRltnHdl(c.FindRltnIdx(Books)), "K");
    const int16_t authors = VlmTableCreate(c.CalcRltnHdl(c.FindRltnIdx("Szerzo")), "S");
    EXPECT_GT(books, 0);
    EXPECT_GT(authors, 0);
    TRecNos out;
    EXPECT_EQ(VlmTableCursor(authors)->SetLink(books, Book, "", ""), 0) << LastError(Sess);
    for (int16_t r = VlmTableFirst(authors); r >= 0; r = VlmTableMoveBy(authors, 1))
      out.push_back(VlmTableGetRecNo(authors));
    EXPECT_EQ(VlmTableDelete(authors), 0);
    EXPECT_EQ(VlmTableDelete(books), 0);
    return out;
  }

  int16_t Sess = 0;
  TVlmResult Konyv = 0;
  TVlmRltnIdx Szerzo = 0, RelTable = 0;
};

TEST_F(RelationTablesTest, RelationColumnLinksBooksToTheirAuthors) {
  TVlmCatalog &c = Catalog(Sess);
  // the relation table: two Link columns, to the book and to the author
  TVlmRelation &rel = *c.GetRelation(RelTable);
  EXPECT_TRUE(rel.GetIsRelFile());
  ASSERT_EQ(rel.ColumnCount(), 2);
  EXPECT_EQ(rel.GetLinkedTableName(1), "Konyv");
  EXPECT_EQ(rel.GetLinkedTableName(2), "Szerzo");
  const TVlmAdlColumnDef *column = c.GetRelation(Konyv)->AdlColumnDef(3);
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->RelatedRltnIdx, RelTable);
  EXPECT_EQ(column->LinkedRltnIdx, Szerzo);

  // the model: book -> relation table (its first column) -> author (the
  // relation table's second column holds the author's id)
  TVlmAdlModel &model = c.AdlModel();
  model.SetPrimaryRltnIdx(static_cast<TVlmRltnIdx>(Konyv));
  EXPECT_EQ(model.GetParentRltnIdx(RelTable), Konyv);
  EXPECT_EQ(model.GetLinkType(RelTable), altLinkColumn);
  EXPECT_EQ(model.GetLinkData(RelTable), 1);
  EXPECT_EQ(model.GetParentRltnIdx(Szerzo), RelTable);
  EXPECT_EQ(model.GetLinkType(Szerzo), altBackLink);
  EXPECT_EQ(model.GetLinkData(Szerzo), 2);
  model.SetPrimaryRltnIdx(0);

  // a cursor on the authors linked to a book walks that book's authors
  EXPECT_EQ(AuthorsOf(1), (TRecNos{1, 3}));
  EXPECT_EQ(AuthorsOf(2), (TRecNos{2, 3}));

  // a new row of the relation table, appended linked to a book, takes the
  // book's id into its first column: the book gets an author
  const int16_t books = VlmTableCreate(c.CalcRltnHdl(Konyv), "K");
  const int16_t links = VlmTableCreate(c.CalcRltnHdl(RelTable), "R");
  ASSERT_EQ(VlmTableSetRecNo(books, 1), 1);
  ASSERT_EQ(VlmTableCursor(links)->AppendLinked(books), 0) << LastError(Sess);
  ASSERT_EQ(VlmTableCursor(links)->Accessor().SetAsStringA(2, "2"), 0);
  ASSERT_EQ(VlmTableCursor(links)->AppendConfirm(), 0) << LastError(Sess);
  EXPECT_EQ(VlmTableDelete(links), 0);
  EXPECT_EQ(VlmTableDelete(books), 0);
  EXPECT_EQ(AuthorsOf(1), (TRecNos{1, 3, 2})) << "in the order the links were made";

  // the information tables know the relation table as a table of the
  // database, and the column by the table it links to
  EXPECT_EQ(Query(Sess, u"SELECT TableName FROM sys_UserTables"),
            (std::vector<std::string>{"Konyv", "Konyv!rel_Szerzok", "Szerzo"}));
  EXPECT_EQ(
      Query(Sess, u"SELECT TableName, ColumnName, Specification FROM sys_UserColumns WHERE DataType = 12"),
      (std::vector<std::string>{"Konyv|Szerzok|Szerzo"}));

  // the relation table goes with its table, and the linked table with it
  EXPECT_EQ(c.TryCloseRelation(Konyv, true, true), 0) << LastError(Sess);
  EXPECT_EQ(c.RelationCount(), 0);
}

TEST_F(RelationTablesTest, RelationTablesAreRenamedAndDeletedWithTheirTable) {
  TVlmCatalog &c = Catalog(Sess);
  ASSERT_EQ(c.TryCloseRelation(Konyv, true, true), 0) << LastError(Sess);
  ASSERT_EQ(c.RenameTable("Konyv", "Kotet"), 0) << LastError(Sess);
  EXPECT_TRUE(FilesOf("Konyv").empty());
  EXPECT_TRUE(fs::exists(Dir / "Kotet!rel_Szerzok.vlmt"));
  // opened under the new name, the relation table links to it and keeps
  // its rows
  ASSERT_GT(c.OpenTable("Kotet", "", false, false, true, 0x0F), 0) << LastError(Sess);
  const TVlmRltnIdx rel = c.FindRltnIdx("Kotet!rel_Szerzok");
  ASSERT_NE(rel, 0);
  EXPECT_EQ(c.GetRelation(rel)->GetLinkedTableName(1), "Kotet");
  EXPECT_EQ(c.GetRelation(rel)->RecordCount(), 4);
  EXPECT_EQ(AuthorsOf(2, "Kotet"), (TRecNos{2, 3}));
  // a relation table held elsewhere keeps its table from being renamed
  {
    TVlmRelationUse hold(c, rel);
    EXPECT_EQ(c.RenameTable("Kotet", "Mas"), -175);
  }
  EXPECT_TRUE(fs::exists(Dir / "Kotet!rel_Szerzok.vlmt"));

  ASSERT_EQ(c.DeleteTable("Kotet"), 0) << LastError(Sess);
  EXPECT_TRUE(FilesOf("Kotet").empty()) << "the relation table and its indexes went with the table";
  EXPECT_EQ(c.FindRltnIdx("Kotet!rel_Szerzok"), 0);
}

// Restructuring keeps a kept Relation column's relation table with its
// rows, makes one for a new Relation column and deletes a dropped one's.
TEST_F(RelationTablesTest, AlterTableKeepsMakesAndDropsRelationTables) {
  TVlmCatalog &c = Catalog(Sess);
  ASSERT_EQ(c.TryCloseRelation(Konyv, true, true), 0) << LastError(Sess);
  const std::vector<TVlmAlterColumn> withKiadok{{Col("Id", ctRecordId, 1, 0), "Id"},
                                                {Col("Cim", ctWideString, 40), "Cim"},
                                                {Col("Szerzok", ctRelation, 0, 0x20, "Szerzo"), "Szerzok"},
                                                {Col("Kiadok", ctRelation, 0, 0x20, "Szerzo"), ""}};
  ASSERT_EQ(c.AlterTable("Konyv", withKiadok, {}, {}, {}), 0) << LastError(Sess);
  EXPECT_TRUE(fs::exists(Dir / "Konyv!rel_Kiadok.vlmt"));
  for (const std::string &f : Files())
    EXPECT_EQ(f.find("Konyv_"), std::string::npos) << f << " is left of the scratch table";
  ASSERT_GT(c.OpenTable("Konyv", "", false, false, true, 0x0F), 0) << LastError(Sess);
  EXPECT_EQ(c.GetRelation(c.FindRltnIdx("Konyv!rel_Kiadok"))->GetLinkedTableName(1), "Konyv");
  EXPECT_EQ(AuthorsOf(1), (TRecNos{1, 3})) << "the kept column's links are there";

  ASSERT_EQ(c.TryCloseRelation(c.FindRltnIdx("Konyv"), true, true), 0) << LastError(Sess);
  const std::vector<TVlmAlterColumn> without{{Col("Id", ctRecordId, 1, 0), "Id"},
                                             {Col("Kiadok", ctRelation, 0, 0x20, "Szerzo"), "Kiadok"}};
  ASSERT_EQ(c.AlterTable("Konyv", without, {}, {}, {}), 0) << LastError(Sess);
  EXPECT_TRUE(FilesOf("Konyv!rel_Szerzok").empty()) << "the dropped column's relation table is gone";
  EXPECT_TRUE(fs::exists(Dir / "Konyv!rel_Kiadok.vlmt"));
}

TEST_F(RelationTablesTest, MissingRelationTableFailsTheOpenWithItsTables) {
  TVlmCatalog &c = Catalog(Sess);
  ASSERT_EQ(c.TryCloseRelation(Konyv, true, true), 0) << LastError(Sess);
  ASSERT_EQ(c.DeleteTable("Konyv!rel_Szerzok"), 0) << LastError(Sess);
  EXPECT_EQ(c.OpenTable("Konyv", "", false, false, true, 0x0F), -154);
  EXPECT_EQ(c.RelationCount(), 0) << "what the open opened is closed again";
  // without its related tables the table opens; the column stays
  // unresolved
  const TVlmResult alone = c.OpenTable("Konyv", "", false, false, false, 0x0F);
  ASSERT_GT(alone, 0) << LastError(Sess);
  EXPECT_EQ(c.GetRelation(alone)->AdlColumnDef(3)->RelatedRltnIdx, -1);
  // a table made without relation tables has none
  ASSERT_EQ(c.CreateTable("Lista", "", nullptr, rfmNone, {}, {}, {}, {},
                          {Col("Id", ctRecordId, 1, 0), Col("Tagok", ctRelation, 0, 0x20, "Szerzo")}, 1000, 6,
                          "", temDefault),
            0)
      << LastError(Sess);
  EXPECT_EQ(FilesOf("Lista!"), std::vector<std::string>{"Lista!sys_Inr.vlmi"});
}

} // namespace
