// Two stored tables in a directory database, opened in one session: the
// master "Mester" (ID record id, NEV) with the rows A, B, C (ids 1..3) and
// the detail "Reszlet" (ID record id, MESTER a Link column to Mester, TETEL,
// MID a plain copy of the master's id) with the rows
//   1: a1 -> A   2: b1 -> B   3: a2 -> A   4: c1 -> C   5: a3 -> A.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/VlmAdlModel.h"
#include "engine/session/VlmCursor.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/tables/VlmBaseTable.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

class LinkTablesTest : public TableFilesTest {
protected:
  LinkTablesTest() : Builder(Dir.Path(), 1, 11, Fs) {}
  ~LinkTablesTest() override { TSessionList::Instance().DeleteAll(); }

  void SetUp() override {
    Build("Mester", {{"ID", ctRecordId, 1, 0, ""}, {"NEV", ctString, 40, 0x20, ""}}, {{"A"}, {"B"}, {"C"}},
          [](TVlmBaseTable &T, uint8_t *Rec, const std::vector<std::string> &Row) {
            T.SetAnsiString(Rec, 2, Row[0]);
          });
    Build("Reszlet",
          {{"ID", ctRecordId, 1, 0, ""},
           {"MESTER", ctLink, 0, 0, "Mester"},
           {"TETEL", ctString, 40, 0x20, ""},
           {"MID", ctLongInt, 0, 0x20, ""}},
          {{"a1", "1"}, {"b1", "2"}, {"a2", "1"}, {"c1", "3"}, {"a3", "1"}},
          [](TVlmBaseTable &T, uint8_t *Rec, const std::vector<std::string> &Row) {
            T.SetLink(Rec, 2, std::stoi(Row[1]));
            T.SetAnsiString(Rec, 3, Row[0]);
            T.SetInt32(Rec, 4, std::stoi(Row[1]));
          });
    Sess = VlmCreateSession(u"");
    ASSERT_GT(Sess, 0);
    ASSERT_EQ(VlmSessOpenDb(Sess, Dir.Path(), "", "", 40960, 0), vrcOk);
    Master = Open("Mester");
    Detail = Open("Reszlet");
  }

  struct TColumn {
    const char *Name;
    int16_t Type;
    int32_t Size;
    uint32_t Options;
    const char *Spec;
  };
  template <class Fill>
  void Build(const std::string &Name, const std::vector<TColumn> &Columns,
             const std::vector<std::vector<std::string>> &Rows, Fill FillRow) {
    const std::string path = Dir / (Name + ".vlmt");
    {
      TVlmBaseTable t(Builder.Services, Pm);
      t.SetFileName(path);
      t.SetLevel(6);
      for (const TColumn &c : Columns)
        ASSERT_EQ(t.AddColumn(c.Name, c.Type, c.Size, c.Options, c.Spec, ""), 0)
            << Builder.Services.LastErrorMsg();
      ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), 0) << Builder.Services.LastErrorMsg();
    }
    TVlmBaseTable t(Builder.Services, Pm);
    t.SetFileName(path);
    t.SetRights(0x0F);
    ASSERT_EQ(t.Open(false), 0) << Builder.Services.LastErrorMsg();
    ASSERT_EQ(t.Setup(false), 0) << Builder.Services.LastErrorMsg();
    std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()), 0);
    int32_t n = 0;
    for (const auto &row : Rows) {
      ASSERT_EQ(t.InitRecord(rec.data(), true), 0);
      FillRow(t, rec.data(), row);
      ASSERT_EQ(t.AppendRecord(rec.data(), nullptr), ++n) << Builder.Services.LastErrorMsg();
    }
    ASSERT_EQ(t.Close(), 0);
  }
  // The relation index of an opened table.
  TVlmRltnIdx Open(const std::string &Name) {
    const int32_t hdl = VlmSessOpenTable(Sess, Name, "", 0x0F, false, false);
    EXPECT_GT(hdl, 0) << LastMessage();
    return static_cast<TVlmRltnIdx>(hdl % 256);
  }
  TVlmLocalSession &Session() { return *TSessionList::Instance().FindLocal(Sess); }
  TVlmCatalog &Catalog() { return Session().Catalog(); }
  TVlmAdlModel &Model() { return Catalog().AdlModel(); }
  TVlmRelation &Rel(int Idx) { return *Catalog().GetRelation(Idx); }
  std::string LastMessage() {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(Sess, reason, msg);
    return msg;
  }
  int16_t LastCode() { return Session().Services().LastErrorCode(); }

  TSession Builder;
  int16_t Sess = 0;
  TVlmRltnIdx Master = 0, Detail = 0;
};

// The fixture with a table handle on each table: HM on the master, HD on
// the detail.
class LinkCursorsTest : public LinkTablesTest {
protected:
  void SetUp() override {
    LinkTablesTest::SetUp();
    if (HasFatalFailure())
      return;
    HM = VlmTableCreate(Catalog().CalcRltnHdl(Master), "M");
    HD = VlmTableCreate(Catalog().CalcRltnHdl(Detail), "D");
    ASSERT_GT(HM, 0);
    ASSERT_GT(HD, 0);
  }
  // The record numbers a handle walks from its first record on.
  std::vector<int32_t> Walk(int16_t H) {
    std::vector<int32_t> out;
    for (int16_t r = VlmTableFirst(H); r >= 0; r = VlmTableMoveBy(H, 1))
      out.push_back(VlmTableGetRecNo(H));
    return out;
  }
  TVlmCursor &Cursor(int16_t H) { return *VlmTableCursor(H); }

  int16_t HM = 0, HD = 0;
};
