// Tests of a relation's listeners: what each change tells them, disabled
// notifications, index removal and edit checks, and listeners that change
// the list while they are told something.
#include <gtest/gtest.h>

#include "MemoryRelation.h"

namespace {

using TCalls = std::vector<std::string>;

class ListenerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Rel.Defs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    ASSERT_EQ(Rel.Open(false), 0);
    Row.assign(static_cast<size_t>(Rel.RecordSize()), 0);
    Rel.AddAccessor(A);
    Rel.AddAccessor(B);
  }
  void Append(int Count) {
    for (int i = 0; i < Count; ++i)
      ASSERT_GT(Rel.AppendRecord(Row.data(), nullptr), 0);
  }
  void Forget() {
    A->Calls.clear();
    B->Calls.clear();
  }

  TVlmServices Services;
  TMemoryRelation Rel{Services, "People.vlmt"};
  std::vector<uint8_t> Row;
  std::shared_ptr<TRecordingListener> A = std::make_shared<TRecordingListener>("A");
  std::shared_ptr<TRecordingListener> B = std::make_shared<TRecordingListener>("B");
};

} // namespace

TEST_F(ListenerTest, ChangesAreToldInListOrderWithBothNumbersOfAMovedRecord) {
  Rel.AddAccessor(A); // a second registration is ignored
  EXPECT_EQ(Rel.GetCountAccessors(), 2);
  Append(5);
  Forget();

  ASSERT_EQ(Rel.DeleteRecord(Row.data(), 3), 0); // record 5 becomes record 3
  ASSERT_EQ(Rel.DeleteRecord(Row.data(), 4), 0); // the last one: nothing moves
  ASSERT_EQ(Rel.ReplaceRecord(Row.data(), nullptr, nullptr, 2), 0);
  Rel.NotifyRecordMoved(1, 3);
  ASSERT_EQ(Rel.ClearDat(), 3);
  EXPECT_EQ(A->Calls, (TCalls{"deleted 3 5", "deleted 4 0", "replaced 2", "deleted 1 3", "emptied"}));
  EXPECT_EQ(B->Calls, A->Calls);

  Rel.RemoveAccessor(A.get());
  Rel.RemoveAccessor(A.get()); // not registered any more: nothing
  Append(1);
  EXPECT_EQ(A->Calls.size(), 5u);
  EXPECT_EQ(B->Calls.back(), "appended");
}

TEST_F(ListenerTest, DisabledNotificationsAreSummedUpOnceWhenTheLastEnableComes) {
  Append(2);
  Forget();
  Rel.EnableNotifications(false);
  Rel.EnableNotifications(false);
  Append(3);
  ASSERT_EQ(Rel.DeleteRecord(Row.data(), 1), 0);
  ASSERT_EQ(Rel.ReplaceRecord(Row.data(), nullptr, nullptr, 1), 0);
  Rel.EnableNotifications(true);
  EXPECT_TRUE(A->Calls.empty());
  Rel.EnableNotifications(true);
  EXPECT_EQ(A->Calls, (TCalls{"appended"}));
  EXPECT_EQ(B->Calls, (TCalls{"appended"}));

  // An enable without a disable does not leave the count below zero: the
  // next disable still holds the listeners back.
  Rel.EnableNotifications(true);
  EXPECT_EQ(Rel.NotificationDisableCount(), 0);
  EXPECT_EQ(A->Calls.size(), 1u);
  Rel.EnableNotifications(false);
  Append(1);
  EXPECT_EQ(A->Calls.size(), 1u);
}

TEST_F(ListenerTest, IndexRemovalIsDecidedByRightsKindAndEveryListener) {
  Rel.IndexKinds = {{1, tikUser}, {2, tikTemporary}, {3, tikAdl}, {4, tikConstraint}};
  struct {
    uint16_t Rights;
    int IndexNo;
    bool Refuse;
    TVlmResult Expected;
  } const cases[] = {
      {0x0F, 1, false, 0},   {0x0F, 1, true, -116}, {0x07, 1, false, -34}, {0x07, 2, false, 0},
      {0x07, 2, true, -116}, {0x0F, 3, false, -34}, {0x0F, 4, false, -34},
  };
  for (const auto &c : cases) {
    Rel.SetRights(c.Rights);
    A->RefuseIndexRemoval = c.Refuse;
    EXPECT_EQ(Rel.CanDeleteIndex(c.IndexNo), c.Expected) << c.Rights << " " << c.IndexNo << " " << c.Refuse;
  }

  // Asked while notifications are disabled; every listener with the flag
  // set on entry.
  Forget();
  Rel.SetRights(0x0F);
  A->RefuseIndexRemoval = true;
  Rel.EnableNotifications(false);
  EXPECT_EQ(Rel.CanDeleteIndex(1), -116);
  EXPECT_EQ(A->Calls, (TCalls{"removing 1 asked"}));
  EXPECT_EQ(B->Calls, (TCalls{"removing 1 asked"}));
  EXPECT_EQ(Services.LastErrorMsg(), "Index is in use");

  // Told of the removal whatever the disable count.
  Rel.DefinitionsChanged(1);
  EXPECT_EQ(B->Calls.back(), "removed 1");

  // A closed relation does not ask its listeners.
  Forget();
  ASSERT_EQ(Rel.Close(), 0);
  EXPECT_EQ(Rel.CanDeleteIndex(1), 0);
  EXPECT_TRUE(A->Calls.empty());
}

TEST_F(ListenerTest, EditCheckAsksTheListenersButTheExcludedOneUntilOneEditsTheRecord) {
  A->EditingRecNo = 5;
  Rel.EnableNotifications(false); // asked regardless
  EXPECT_EQ(Rel.CheckEdit(5, nullptr), -105);
  EXPECT_EQ(Services.LastErrorMsg(), "Record is being edited by another user");
  EXPECT_EQ(Rel.CheckEdit(5, A.get()), 0);
  EXPECT_EQ(Rel.CheckEdit(6, nullptr), 0);
  EXPECT_EQ(A->Calls, (TCalls{"editing? 5", "editing? 6"}));
  EXPECT_EQ(B->Calls, (TCalls{"editing? 5", "editing? 6"})) << "not asked once A answered";
}

namespace {

// Removes a listener (itself or another one) when it is told of a
// replacement.
class TRemovingListener : public TRecordingListener {
public:
  TRemovingListener(TVlmRelation &ARelation, const IRelationListener *AVictim)
      : TRecordingListener("R"), Relation(ARelation), Victim(AVictim ? AVictim : this) {}
  void RecordReplaced(int32_t RecNo) override {
    TRecordingListener::RecordReplaced(RecNo);
    Relation.RemoveAccessor(Victim);
  }
  TVlmRelation &Relation;
  const IRelationListener *Victim;
};

} // namespace

TEST_F(ListenerTest, AListenerMayRemoveListenersWhileItIsTold) {
  Append(1);
  Rel.RemoveAccessor(B.get());
  {
    // Removing itself: it lives to the end of its call, the others are told.
    auto self = std::make_shared<TRemovingListener>(Rel, nullptr);
    Rel.AddAccessor(self);
    Rel.AddAccessor(B);
    std::weak_ptr<TRemovingListener> watch = self;
    self.reset();
    Forget();
    ASSERT_EQ(Rel.ReplaceRecord(Row.data(), nullptr, nullptr, 1), 0);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(A->Calls, (TCalls{"replaced 1"}));
    EXPECT_EQ(B->Calls, (TCalls{"replaced 1"}));
  }
  {
    // Removing a listener after it in the list: that one is not told.
    Rel.RemoveAccessor(B.get());
    auto remover = std::make_shared<TRemovingListener>(Rel, B.get());
    Rel.AddAccessor(remover);
    Rel.AddAccessor(B);
    Forget();
    ASSERT_EQ(Rel.ReplaceRecord(Row.data(), nullptr, nullptr, 1), 0);
    EXPECT_EQ(remover->Calls, (TCalls{"replaced 1"}));
    EXPECT_TRUE(B->Calls.empty());
    EXPECT_EQ(Rel.GetCountAccessors(), 2);
  }
}
