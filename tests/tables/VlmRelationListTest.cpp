// Tests of the relation handle arithmetic and the process-wide handle table.
#include <gtest/gtest.h>

#include "MemoryRelation.h"
#include "engine/foundation/VlmCommon.h"
#include "engine/tables/VlmRelationList.h"

// Handles are (SessHdl - 1) * 256 + RltnIdx with RltnIdx in 1..255, and the two getters split a
// handle back into its parts. For session 2, index 5 this gives 256 + 5 = 261; for session 100,
// index 64 it gives 99 * 256 + 64 = 25408.
TEST(RelationHandles, ArithmeticOfSessionsAndRelationIndexes) {
  struct {
    int32_t SessHdl, RltnIdx, Hdl;
  } const cases[] = {
      {2, 5, 261}, {1, 1, 1}, {1, 255, 255}, {100, 64, 25408}, {100, 255, 25599}, {3, 254, 766},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TRelationList::CalcRltnHdl(c.SessHdl, c.RltnIdx), c.Hdl);
    EXPECT_EQ(TRelationList::GetSessionHandle(c.Hdl), c.SessHdl);
    EXPECT_EQ(TRelationList::GetRltnIdx(c.Hdl), c.RltnIdx);
  }
  // An index of 0 or below is handed back unchanged instead of encoded. An index of 256 would
  // spill into the next session's range, so it yields -1.
  EXPECT_EQ(TRelationList::CalcRltnHdl(7, 0), 0);
  EXPECT_EQ(TRelationList::CalcRltnHdl(7, -3), -3);
  EXPECT_EQ(TRelationList::CalcRltnHdl(1, 256), -1) << "would name session 2's relation 0";
  // Session 3's temporary relation takes index 254: 2 * 256 + 254 = 766.
  EXPECT_EQ(TRelationList::GetTemporaryHandle(3), 766);
}

TEST(RelationHandles, ATableSlotIsValidWithinTheBoundsAndWhileItsRelationIsActive) {
  // The list is a single process-wide table, so every slot filled here is emptied again at the end
  // and later tests see an empty table.
  TRelationList &list = TRelationList::Instance();
  TVlmServices services;
  TMemoryRelation rel(services, "People.vlmt");
  rel.Defs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  ASSERT_EQ(rel.Open(false), 0);

  for (int32_t hdl : {1, 261, 25408, kVlmMaxValidRltnHdl})
    list.SetRelation(hdl, &rel);
  EXPECT_TRUE(list.IsValidRltnHdl(1));
  EXPECT_TRUE(list.IsValidRltnHdl(261));
  EXPECT_TRUE(list.IsValidRelation(2, 5));
  EXPECT_EQ(list.GetSessionRelation(2, 5), &rel);
  EXPECT_TRUE(list.IsValidRltnHdl(25408)) << "session 100, index 64";
  EXPECT_EQ(kVlmMaxValidRltnHdl, 25599);
  // 100 sessions of 256 handles give 25600 slots, numbered 0 to 25599.
  EXPECT_EQ(kVlmMaxValidRltnHdl, kVlmRelationListSlots - 1) << "the last handle the encoding gives";
  EXPECT_TRUE(list.IsValidRltnHdl(kVlmMaxValidRltnHdl)) << "session 100, index 255";
  EXPECT_FALSE(list.IsValidRltnHdl(kVlmMaxValidRltnHdl + 1));
  EXPECT_EQ(list.GetRelation(kVlmRelationListSlots - 1), &rel);
  EXPECT_FALSE(list.IsValidRltnHdl(0));
  EXPECT_FALSE(list.IsValidRltnHdl(-5));
  EXPECT_FALSE(list.IsValidRltnHdl(2)); // empty slot
  EXPECT_FALSE(list.IsValidRelation(2, 0));
  EXPECT_EQ(list.GetRelation(kVlmRelationListSlots), nullptr);
  EXPECT_EQ(list.GetRelation(-1), nullptr);
  // Storing outside 0..slots-1 raises a precondition failure, while reading outside answers
  // nullptr and removing outside does nothing.
  EXPECT_THROW(list.SetRelation(kVlmRelationListSlots, &rel), ELxPreconditionFailed);
  EXPECT_THROW(list.SetRelation(-1, &rel), ELxPreconditionFailed);
  list.RemoveRelation(kVlmRelationListSlots + 10); // outside: nothing

  // A stored relation counts only while it is active: after Close, handle 261 is invalid even
  // though the slot still holds the relation.
  ASSERT_EQ(rel.Close(), 0);
  EXPECT_FALSE(list.IsValidRltnHdl(261)) << "inactive";
  ASSERT_EQ(rel.Open(false), 0);
  list.RemoveRelation(261);
  EXPECT_FALSE(list.IsValidRltnHdl(261));
  EXPECT_EQ(list.GetRelation(261), nullptr);

  // Slot 261 was removed above; these are the remaining filled slots.
  for (int32_t hdl : {1, 25408, kVlmMaxValidRltnHdl})
    list.RemoveRelation(hdl);
}

TEST(RelationHandles, ARelationAsksItsSessionForItsHandle) {
  TVlmServices services(3);
  // The relation learns its handle through this callback of its services: session 3, index 9 gives
  // 2 * 256 + 9 = 521.
  services.OnCalcRltnHdl = [&](int RltnIdx) {
    return TRelationList::CalcRltnHdl(services.SessionHdl, RltnIdx);
  };
  TMemoryRelation rel(services, "People.vlmt");
  rel.SetRltnIdx(9);
  EXPECT_EQ(rel.GetRltnHdl(), 2 * 256 + 9);
}
