// Referential integrity across a session's tables (the check of a child
// row, the delete and update rules of a parent row) and transactions over
// several tables, through the catalog and the flat functions.
#include <gtest/gtest.h>

#include <optional>

#include "session/CatalogTestSupport.h"

namespace {

// Parent(P primary key, V) and Child(C, P referring to Parent.P) in a
// directory database, both open.
class IntegrityTest : public CatalogTest {
protected:
  // Each test picks the child's update and delete rules; Parent gets rows P=1 and P=2, and Child
  // starts empty.
  void MakeTables(uint8_t OnUpdate, uint8_t OnDelete) {
    Sess = OpenDirectoryDb();
    TVlmCatalog &c = Catalog(Sess);
    Create(c, "Parent", {Col("P", ctLongInt, 0, 0), Col("V", ctLongInt)}, {{"", true, "P", nullptr}});
    Parent = Open(c, "Parent");
    ASSERT_NE(Parent, nullptr);
    Create(c, "Child", {Col("C", ctLongInt), Col("P", ctLongInt)}, {},
           {Fk("ToParent", "P", "Parent", "P", OnUpdate, OnDelete)});
    Child = Open(c, "Child");
    ASSERT_NE(Child, nullptr);
    ASSERT_EQ(Append(*Parent, {1, 10}), 1);
    ASSERT_EQ(Append(*Parent, {2, 20}), 2);
  }
  int16_t Sess = 0;
  TVlmBaseTable *Parent = nullptr;
  TVlmBaseTable *Child = nullptr;
};

TEST_F(IntegrityTest, ChildRowsNeedTheirParent) {
  MakeTables(traNone, traNone);
  EXPECT_EQ(Append(*Child, {100, 1}), 1);
  // Column reports a null key as -1, as the last check of this test shows.
  EXPECT_EQ(Append(*Child, {101, std::nullopt}), 2) << "a null key needs no parent";
  EXPECT_EQ(Append(*Child, {102, 3}), -179);
  EXPECT_EQ(LastError(Sess), "No row could be found in the parent table for integrity rule \"ToParent\"");
  // SetField(table, record, field, value): changing child record 1's P to 7 is refused, while 2
  // names an existing parent.
  EXPECT_EQ(SetField(*Child, 1, 2, 7), -179) << "a changed key is checked too";
  EXPECT_EQ(SetField(*Child, 1, 2, 2), 0);
  EXPECT_EQ(Column(*Child, 2), (std::vector<int32_t>{2, -1}));
}

TEST_F(IntegrityTest, RestrictRulesRefuseWhileChildrenExist) {
  MakeTables(traNone, traNone);
  ASSERT_EQ(Append(*Child, {100, 1}), 1);
  // With traNone a parent that has a child can neither be deleted nor have its key changed; -180
  // names the rule.
  EXPECT_EQ(Delete(*Parent, 1), -180);
  EXPECT_EQ(LastError(Sess), "The operation violates integrity rule \"ToParent\"");
  EXPECT_EQ(SetField(*Parent, 1, 1, 5), -180) << "the key of a parent with children";
  EXPECT_EQ(SetField(*Parent, 1, 2, 99), 0) << "a change that keeps the key runs no rule";
  EXPECT_EQ(Delete(*Parent, 2), 0) << "a parent without children";
  EXPECT_EQ(Column(*Parent, 1), (std::vector<int32_t>{1}));
}

TEST_F(IntegrityTest, CascadeRulesDeleteAndRewriteChildren) {
  MakeTables(traCascade, traCascade);
  // The children get P = 1, 2, 1, 2 in turn (1 + i % 2).
  for (int i = 0; i < 4; ++i)
    ASSERT_GT(Append(*Child, {100 + i, 1 + i % 2}), 0);
  // the key of parent 1 changes: its children follow
  ASSERT_EQ(SetField(*Parent, 1, 1, 7), 0) << LastError(Sess);
  EXPECT_EQ(Column(*Child, 2), (std::vector<int32_t>{7, 2, 7, 2}));
  // deleting parent 2 deletes its children
  ASSERT_EQ(Delete(*Parent, 2), 0) << LastError(Sess);
  EXPECT_EQ(Column(*Child, 2), (std::vector<int32_t>{7, 7}));
  EXPECT_EQ(Column(*Child, 1).size(), 2u);
  // The cascade takes write locks on Child and gives all of them back when it is done.
  EXPECT_EQ(Child->CountWriteLocks(), 0) << "the cascade's lock is given back";
}

TEST_F(IntegrityTest, SetNullAndSetDefaultRulesLeaveChildrenAlone) {
  MakeTables(traSetNull, traSetDefault);
  ASSERT_EQ(Append(*Child, {100, 1}), 1);
  // Deleting parent 1 succeeds, and the child's P stays 1: neither rule rewrites the child here.
  EXPECT_EQ(Delete(*Parent, 1), 0);
  EXPECT_EQ(Column(*Child, 2), (std::vector<int32_t>{1}));
}

TEST_F(IntegrityTest, ParentIsFoundByNameAtEveryCheck) {
  MakeTables(traNone, traNone);
  TVlmCatalog &c = Catalog(Sess);
  const int parentIdx = c.FindRltnIdx("Parent");
  EXPECT_TRUE(c.IsInUse(parentIdx)) << "an open child keeps its parent open";
  // An open child keeps its parent open, so the try-close is refused with -175.
  EXPECT_EQ(c.TryCloseRelation(parentIdx, false, true), -175);
  // the parent taken away anyway and its slot given to another table with
  // a row of the wanted key: the check must not search the newcomer
  ASSERT_EQ(c.CloseRelation(parentIdx, false, true), 0);
  // Stranger reuses the parent's freed slot and holds a row with P=3.
  Create(c, "Stranger", {Col("P", ctLongInt, 0, 0)}, {{"", true, "P", nullptr}});
  TVlmBaseTable *stranger = Open(c, "Stranger");
  ASSERT_NE(stranger, nullptr);
  ASSERT_EQ(stranger->RltnIdx(), parentIdx);
  ASSERT_EQ(Append(*stranger, {3}), 1);
  // The check looks for "Parent" by name, not by slot, so Stranger's row does not count and the
  // append fails with -184, writing no row.
  EXPECT_EQ(Append(*Child, {100, 3}), -184);
  EXPECT_EQ(LastError(Sess), "Parent table \"Parent\" could not be found or opened");
  EXPECT_EQ(Child->RecordCount(), 0);
  // opening the child opens its parent
  ASSERT_EQ(c.CloseRelation(c.FindRltnIdx("Child"), false, true), 0);
  // Reopening the child opens its parent again; FindRltnIdx answers 0 for a table that is not
  // open.
  Child = Open(c, "Child");
  ASSERT_NE(Child, nullptr);
  EXPECT_NE(c.FindRltnIdx("Parent"), 0);
  EXPECT_EQ(Append(*Child, {100, 2}), 1);
  // and closing it closes the parent again
  ASSERT_EQ(c.TryCloseRelation(c.FindRltnIdx("Child"), true, true), 0);
  // With these arguments, closing the child closes the parent it opened.
  EXPECT_EQ(c.FindRltnIdx("Parent"), 0);
}

TEST_F(IntegrityTest, MissingParentTableFailsTheOpen) {
  MakeTables(traNone, traNone);
  TVlmCatalog &c = Catalog(Sess);
  ASSERT_EQ(c.CloseRelation(c.FindRltnIdx("Child"), false, true), 0);
  ASSERT_EQ(c.CloseRelation(c.FindRltnIdx("Parent"), false, true), 0);
  ASSERT_EQ(c.DeleteTable("Parent"), 0);
  // Opening a child whose parent table no longer exists fails with -184 and leaves no relation
  // open.
  EXPECT_EQ(c.OpenTable("Child", "", false, false, true, 0x0F), -184);
  EXPECT_EQ(c.RelationCount(), 0);
  EXPECT_GT(c.OpenTable("Child", "", false, true, true, 0x0F), 0) << "forced: opens without its parent";
}

// ------------------------------------------------------------ transactions

class TransactionTest : public CatalogTest {
protected:
  // A and B each start with one row holding 1.
  void SetUp() override {
    Sess = OpenDirectoryDb();
    Create(Catalog(Sess), "A", {Col("X", ctLongInt)});
    Create(Catalog(Sess), "B", {Col("Y", ctLongInt)});
    A = Open(Catalog(Sess), "A");
    B = Open(Catalog(Sess), "B");
    ASSERT_TRUE(A && B);
    ASSERT_EQ(Append(*A, {1}), 1);
    ASSERT_EQ(Append(*B, {1}), 1);
  }
  // Changes both tables: A becomes 11, 2 and B becomes 2, so a rollback shows up in each.
  void ChangeBoth() {
    ASSERT_EQ(Append(*A, {2}), 2);
    ASSERT_EQ(SetField(*A, 1, 1, 11), 0);
    ASSERT_EQ(Append(*B, {2}), 2);
    ASSERT_EQ(Delete(*B, 1), 0);
  }
  int16_t Sess = 0;
  TVlmBaseTable *A = nullptr;
  TVlmBaseTable *B = nullptr;
};

TEST_F(TransactionTest, CommitAndRollbackCoverEveryTable) {
  EXPECT_EQ(VlmSessGetTransactionState(Sess), tilNone);
  // Ending when no transaction runs is not an error.
  EXPECT_EQ(VlmSessEndTransaction(Sess), vrcOk) << "no transaction: nothing to end";
  ASSERT_EQ(VlmSessBeginTransaction(Sess), vrcOk);
  EXPECT_EQ(VlmSessGetTransactionState(Sess), tilReadCommited);
  EXPECT_EQ(VlmSessBeginTransaction(Sess), vrcTransactionFailed);
  EXPECT_EQ(LastError(Sess), "There is already a transaction running");
  ChangeBoth();
  ASSERT_EQ(VlmSessCancelTransaction(Sess), vrcOk) << LastError(Sess);
  EXPECT_EQ(Column(*A, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(Column(*B, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(A->CountWriteLocks() + B->CountWriteLocks(), 0);

  ASSERT_EQ(VlmSessBeginTransaction(Sess), vrcOk);
  ChangeBoth();
  // The write lock taken by the change stays until the transaction ends.
  EXPECT_EQ(A->CountWriteLocks(), 1) << "held until the transaction ends";
  ASSERT_EQ(VlmSessEndTransaction(Sess), vrcOk) << LastError(Sess);
  EXPECT_EQ(VlmSessGetTransactionState(Sess), tilNone);
  EXPECT_EQ(Column(*A, 1), (std::vector<int32_t>{11, 2}));
  EXPECT_EQ(Column(*B, 1), (std::vector<int32_t>{2}));
  EXPECT_EQ(A->CountWriteLocks() + B->CountWriteLocks(), 0);
  // committed changes stay after the database is opened again
  ASSERT_EQ(VlmSessCloseDb(Sess), vrcOk);
  // Closing the database closes every table, so A has to be opened again.
  ASSERT_EQ(VlmSessOpenDb(Sess, Dir.Path(), "", "", 40960, 0), vrcOk);
  A = Open(Catalog(Sess), "A");
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(Column(*A, 1), (std::vector<int32_t>{11, 2}));
}

TEST_F(TransactionTest, LocksHeldAtTheEndKeepTheTransactionRunning) {
  ASSERT_EQ(VlmSessBeginTransaction(Sess), vrcOk);
  ChangeBoth();
  // A read lock on B is still held, so ending the transaction fails and leaves it running.
  ASSERT_EQ(B->WaitRead(), 0);
  EXPECT_EQ(VlmSessEndTransaction(Sess), vrcTransactionFailed);
  EXPECT_EQ(LastError(Sess), "There are locks on table \"B\"");
  EXPECT_EQ(VlmSessGetTransactionState(Sess), tilReadCommited);
  (void)B->EndRead();
  ASSERT_EQ(VlmSessCancelTransaction(Sess), vrcOk) << LastError(Sess);
  EXPECT_EQ(Column(*B, 1), (std::vector<int32_t>{1}));
}

TEST_F(TransactionTest, AFailedUndoStillUndoesTheOthersAndReleasesEveryLock) {
  ASSERT_EQ(VlmSessBeginTransaction(Sess), vrcOk);
  ChangeBoth();
  // A's rows are taken away behind its log: its undo cannot find the
  // record it inserted
  ASSERT_GE(A->ClearDat(), 0);
  // Emptying A's data leaves the undo of A's inserted record nothing to find.
  EXPECT_EQ(VlmSessCancelTransaction(Sess), vrcTransactionFailed);
  int16_t reason = 0;
  LastError(Sess, &reason);
  // The reason of the first failed undo is the one kept; the transaction still ends and every lock
  // is released.
  EXPECT_EQ(reason, -19) << "the first failure is reported";
  EXPECT_EQ(VlmSessGetTransactionState(Sess), tilNone);
  EXPECT_EQ(Column(*B, 1), (std::vector<int32_t>{1})) << "the table after the failed one is undone";
  EXPECT_EQ(A->CountWriteLocks(), 0);
  EXPECT_EQ(B->CountWriteLocks(), 0);
}

TEST_F(TransactionTest, ClosingTheDatabaseRollsBack) {
  ASSERT_EQ(VlmSessBeginTransaction(Sess), vrcOk);
  ChangeBoth();
  // Closing the database while a transaction runs undoes its changes.
  ASSERT_EQ(VlmSessCloseDb(Sess), vrcOk);
  ASSERT_EQ(VlmSessOpenDb(Sess, Dir.Path(), "", "", 40960, 0), vrcOk);
  EXPECT_EQ(VlmSessGetTransactionState(Sess), tilNone);
  A = Open(Catalog(Sess), "A");
  B = Open(Catalog(Sess), "B");
  ASSERT_TRUE(A && B);
  EXPECT_EQ(Column(*A, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(Column(*B, 1), (std::vector<int32_t>{1}));
  // The transaction functions refuse a session handle that was never created.
  EXPECT_EQ(VlmSessBeginTransaction(999), vrcInvalidSessionHandle);
  EXPECT_EQ(VlmSessCancelTransaction(999), vrcInvalidSessionHandle);
  EXPECT_EQ(VlmSessGetTransactionState(999), vrcInvalidSessionHandle);
}

TEST_F(TransactionTest, CascadesAreRolledBackWithTheTransaction) {
  TVlmCatalog &c = Catalog(Sess);
  // A unique index on A.X is created before Kid refers to A.X with cascade rules.
  ASSERT_GE(A->CreateUserIndex("ByX", "X", true, 0, {}), 0) << LastError(Sess);
  Create(c, "Kid", {Col("K", ctLongInt), Col("X", ctLongInt)}, {},
         {Fk("", "X", "A", "X", traCascade, traCascade)});
  TVlmBaseTable *kid = Open(c, "Kid");
  ASSERT_NE(kid, nullptr);
  ASSERT_EQ(Append(*kid, {7, 1}), 1) << LastError(Sess);
  ASSERT_EQ(VlmSessBeginTransaction(Sess), vrcOk);
  // Deleting A's record 1 cascades to Kid's only row; cancelling restores both.
  ASSERT_EQ(Delete(*A, 1), 0) << LastError(Sess);
  EXPECT_EQ(kid->RecordCount(), 0);
  ASSERT_EQ(VlmSessCancelTransaction(Sess), vrcOk) << LastError(Sess);
  EXPECT_EQ(Column(*A, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(Column(*kid, 2), (std::vector<int32_t>{1}));
}

} // namespace
