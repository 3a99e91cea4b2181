// Appending a detail record linked to its master's current record: the
// detail's side of the join takes the master's key through the Link
// column, a link text over a plain column and a link text with an empty
// side; the temporary link goes again; a master handle of no cursor is
// refused and appends nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCursor.h"
#include "engine/session/VlmTableHandles.h"
#include "session/LinkTablesFixture.h"

namespace {

class CursorAppendLinkedTest : public LinkCursorsTest {};

TEST_F(CursorAppendLinkedTest, TheNewDetailRecordTakesItsMastersKey) {
  enum { kMester = 2, kTetel = 3, kMid = 4 };
  struct {
    const char *Link;
    int32_t Master;
    int Column;
  } const cases[] = {
      {"", 2, kMester},                     // the Link column holds the master's id
      {"Reszlet[MID]=Mester[ID]", 3, kMid}, // a plain column
      {"Reszlet[MID]=Mester[]", 1, kMid},   // "[]": the master's record id
  };
  TVlmRelation &detail = Rel(Detail);
  const int16_t linksBefore = Model().StaticLinkCount();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Link);
    ASSERT_EQ(VlmTableSetRecNo(HM, c.Master), c.Master);
    ASSERT_EQ(VlmTableCursor(HD)->SetLink(HM, c.Master, c.Link, ""), 0) << LastMessage();
    ASSERT_EQ(VlmTableAppendLinked(HD, HM), 0) << LastMessage();
    EXPECT_EQ(Model().StaticLinkCount(), linksBefore) << "the temporary link is gone";
    ASSERT_EQ(VlmTablePutFieldAsString(HD, kTetel, u"\u00fajabb"), 0);
    std::vector<uint8_t> rec(static_cast<size_t>(detail.RecordSize()));
    ASSERT_EQ(VlmTableGetRecord(HD, rec.data(), static_cast<int32_t>(rec.size())), 0);
    int32_t key = 0;
    if (c.Column == kMester)
      EXPECT_TRUE(detail.GetLink(rec.data(), kMester, key));
    else
      EXPECT_TRUE(detail.GetInt32(rec.data(), kMid, key));
    EXPECT_EQ(key, c.Master) << "the master's id waits in the new record";
    ASSERT_EQ(VlmTablePost(HD), 0) << LastMessage();
    const int32_t added = detail.RecordCount();
    ASSERT_EQ(VlmTableCursor(HD)->SetLink(HM, c.Master, c.Link, ""), 0);
    const std::vector<int32_t> rows = Walk(HD);
    EXPECT_NE(std::find(rows.begin(), rows.end(), added), rows.end()) << "the master's rows include it";
  }

  const int32_t count = detail.RecordCount();
  EXPECT_EQ(VlmTableAppendLinked(HD, 250), vrcWrongContext);
  EXPECT_EQ(VlmTableAppendLinked(HD, HD), vrcWrongContext);
  EXPECT_EQ(VlmTableGetEditState(HD), 0);
  EXPECT_EQ(detail.RecordCount(), count);
}

} // namespace
