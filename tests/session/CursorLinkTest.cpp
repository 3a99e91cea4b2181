// Master and detail cursors: a detail cursor linked to a master record
// walks that record's rows, joined by the detail's Link column, by a link
// text (also one with an empty side) or, the other way round, by a back
// link; the link's temporary state leaves the model as it was; links to a
// cursor of another session or of the same relation are refused.
#include <gtest/gtest.h>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCursor.h"
#include "engine/session/VlmTableHandles.h"
#include "session/LinkTablesFixture.h"

namespace {

class CursorLinkTest : public LinkCursorsTest {};

using TRecNos = std::vector<int32_t>;

TEST_F(CursorLinkTest, DetailWalksTheRowsOfItsMasterRecord) {
  struct {
    const char *Link;
    int32_t Master;
    const char *SortBy;
    TRecNos Rows;
  } const cases[] = {
      {"", 1, "", {1, 3, 5}}, // the Link column MESTER
      {"", 2, "", {2}},
      {"", 3, "", {4}},
      {"", 1, "-TETEL", {5, 3, 1}},                  // a3, a2, a1
      {"Reszlet[MID]=Mester[ID]", 1, "", {1, 3, 5}}, // a link text over a plain column
      {"Reszlet[MID]=Mester[ID]", 3, "TETEL", {4}},
      {"Mester[ID]=Reszlet[MID]", 2, "", {2}},     // the sides either way round
      {"Reszlet[MID]=Mester[]", 1, "", {1, 3, 5}}, // "[]": the master's record id
      {"Reszlet[TETEL]=Mester[NEV]", 1, "", {}},   // joined, but no name matches
      {"", 0, "", {}},                             // no master record
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Link) + " master " + std::to_string(c.Master) + " " + c.SortBy);
    ASSERT_EQ(Cursor(HD).SetLink(HM, c.Master, c.Link, c.SortBy), 0) << LastMessage();
    EXPECT_EQ(Walk(HD), c.Rows);
    EXPECT_EQ(Cursor(HD).PrimHdl(), HM) << "the model joined the detail directly to the master";
    // the link's temporary state is gone
    EXPECT_EQ(Model().StaticLinkCount(), 0);
    EXPECT_EQ(Model().PrimaryRltnIdx(), 0);
  }
  // unlinked again: every record
  ASSERT_EQ(Cursor(HD).SetLink(0, 0, "", ""), 0);
  EXPECT_EQ(Walk(HD), (TRecNos{1, 2, 3, 4, 5}));
  EXPECT_EQ(Cursor(HD).PrimHdl(), 0);
}

TEST_F(CursorLinkTest, MasterFollowsTheDetailsLinkBack) {
  ASSERT_EQ(Cursor(HM).SetLink(HD, 4, "", ""), 0) << LastMessage();
  EXPECT_EQ(Walk(HM), (TRecNos{3})) << "c1 belongs to C";
  ASSERT_EQ(Cursor(HM).SetLink(HD, 5, "", ""), 0) << LastMessage();
  EXPECT_EQ(Walk(HM), (TRecNos{1}));
}

// A table linked to the detail: its rows for a master record are found
// through the whole chain master -> detail -> third, each once.
TEST_F(CursorLinkTest, AChainOfLinksReachesTheThirdTable) {
  Build("Harmadik", {{"ID", ctRecordId, 1, 0, ""}, {"R", ctLink, 0, 0, "Reszlet"}},
        {{"1"}, {"2"}, {"3"}, {"5"}, {"3"}},
        [](TVlmBaseTable &T, uint8_t *Rec, const std::vector<std::string> &Row) {
          T.SetLink(Rec, 2, std::stoi(Row[0]));
        });
  const TVlmRltnIdx third = Open("Harmadik");
  const int16_t h3 = VlmTableCreate(Catalog().CalcRltnHdl(third), "H");
  ASSERT_GT(h3, 0);
  ASSERT_EQ(Cursor(h3).SetLink(HM, 1, "", ""), 0) << LastMessage();
  EXPECT_EQ(Walk(h3), (TRecNos{1, 3, 5, 4})) << "A's details a1, a2, a3 in turn";
  EXPECT_EQ(Cursor(h3).PrimHdl(), 0) << "joined to the detail, not to the master itself";
  ASSERT_EQ(Cursor(h3).SetLink(HM, 2, "", "ID"), 0) << LastMessage();
  EXPECT_EQ(Walk(h3), (TRecNos{2}));
}

TEST_F(CursorLinkTest, RefreshKeepsTheLinkAndSeesNewRows) {
  ASSERT_EQ(Cursor(HD).SetLink(HM, 2, "", ""), 0) << LastMessage();
  EXPECT_EQ(Walk(HD), (TRecNos{2}));
  // a new row of B's, written through the relation
  TVlmRelation &d = Rel(Detail);
  std::vector<uint8_t> rec(static_cast<size_t>(d.RecordSize()), 0);
  ASSERT_EQ(d.InitRecord(rec.data(), true), 0);
  d.SetLink(rec.data(), 2, 2);
  d.SetAnsiString(rec.data(), 3, "b2");
  ASSERT_EQ(d.WaitWrite(), 0);
  ASSERT_EQ(d.AppendRecord(rec.data(), nullptr), 6) << LastMessage();
  (void)d.EndWrite();
  EXPECT_EQ(Cursor(HD).Refresh(true), 1);
  EXPECT_EQ(Walk(HD), (TRecNos{2, 6}));
}

// A new detail record takes the key of the master's current record: into
// its Link column, or into the columns the cursor's link text names.
TEST_F(CursorLinkTest, AppendLinkedFillsTheLinkFromTheMastersRecord) {
  TVlmRelation &d = Rel(Detail);
  auto stored = [&](int32_t RecNo, int FieldNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(d.RecordSize()));
    EXPECT_EQ(d.ReadRecord(RecNo, rec.data()), 0);
    int32_t v = 0;
    (void)d.GetInt32(rec.data(), FieldNo, v);
    return v;
  };
  ASSERT_EQ(VlmTableSetRecNo(HM, 2), 2);
  ASSERT_EQ(Cursor(HD).AppendLinked(HM), 0) << LastMessage();
  ASSERT_EQ(Cursor(HD).Accessor().SetAsStringA(3, "b2"), 0);
  ASSERT_EQ(Cursor(HD).AppendConfirm(), 0) << LastMessage();
  int32_t link = 0;
  std::vector<uint8_t> rec(static_cast<size_t>(d.RecordSize()));
  ASSERT_EQ(d.ReadRecord(6, rec.data()), 0);
  ASSERT_TRUE(d.GetLink(rec.data(), 2, link));
  EXPECT_EQ(link, 2) << "the Link column holds B's record id";
  EXPECT_EQ(stored(6, 4), 0) << "MID is no part of that link";

  ASSERT_EQ(Cursor(HD).SetLink(HM, 3, "Reszlet[MID]=Mester[ID]", ""), 0) << LastMessage();
  ASSERT_EQ(VlmTableSetRecNo(HM, 3), 3);
  ASSERT_EQ(Cursor(HD).AppendLinked(HM), 0) << LastMessage();
  ASSERT_EQ(Cursor(HD).AppendConfirm(), 0) << LastMessage();
  EXPECT_EQ(stored(7, 4), 3) << "the link text's column holds C's id";
  EXPECT_EQ(Model().StaticLinkCount(), 0);
  EXPECT_EQ(Model().PrimaryRltnIdx(), 0);
}

TEST_F(CursorLinkTest, LinksAcrossSessionsOrWithinOneRelationAreRefused) {
  // a second cursor on the detail relation
  const int16_t other = VlmTableCreate(Catalog().CalcRltnHdl(Detail), "D2");
  ASSERT_GT(other, 0);
  EXPECT_EQ(Cursor(HD).SetLink(other, 1, "", ""), -vecNotSupported);

  // a master of another session
  const int16_t sess2 = VlmCreateSession(u"");
  ASSERT_GT(sess2, 0);
  ASSERT_EQ(VlmSessOpenDb(sess2, Dir.Path(), "", "", 40960, 0), vrcOk);
  const int32_t rltn2 = VlmSessOpenTable(sess2, "Mester", "", 0x0F, false, false);
  ASSERT_GT(rltn2, 0);
  const int16_t foreign = VlmTableCreate(rltn2, "M2");
  ASSERT_GT(foreign, 0);
  EXPECT_EQ(Cursor(HD).SetLink(foreign, 1, "", ""), -16);
  EXPECT_EQ(LastCode(), 16);
  // a link text that does not parse
  EXPECT_EQ(Cursor(HD).SetLink(HM, 1, "Reszlet[MID]Mester[ID]", ""), -56);
  EXPECT_EQ(Model().StaticLinkCount(), 0);
  EXPECT_EQ(Model().PrimaryRltnIdx(), 0);
}

} // namespace
