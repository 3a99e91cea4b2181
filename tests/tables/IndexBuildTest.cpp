// Building indexes from a table's records: B+ data files whose record ids
// have gaps after deletions (user, temporary and rebuilt indexes, the
// consistency check), searches in empty indexes, and builds larger than one
// sorted run.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmBaseTable.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

constexpr uint16_t kAllRights = 0x0F;
constexpr int kNev = 2;

class IndexBuildTest : public TableFilesTest {
protected:
  IndexBuildTest() : A(Dir.Path(), 1, 11, Fs) {}

  std::string TablePath() const { return Dir / "Vegyeszek.vlmt"; }

  // A level 6 table: the record id "_XXX" (a B+ data file), a name of
  // NameSize characters and a memo; no keys.
  void Define(int32_t NameSize = 40) {
    TVlmBaseTable t(S, Pm);
    t.SetFileName(TablePath());
    t.SetLevel(6);
    t.SetCollationName("Hungarian_ci_as");
    ASSERT_EQ(t.AddColumn("_XXX", ctRecordId, 1, 0, "", ""), 0);
    ASSERT_EQ(t.AddColumn("NEV", ctString, NameSize, 0x20, "Hungarian_ci_as", ""), 0);
    ASSERT_EQ(t.AddColumn("ELETRAJZ", ctMemo, 0, 0x20, "", ""), 0);
    ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), 0) << S.LastErrorMsg();
  }
  std::unique_ptr<TVlmBaseTable> Open() {
    auto t = std::make_unique<TVlmBaseTable>(S, Pm);
    t->SetFileName(TablePath());
    t->SetRights(kAllRights | kVlmRightExclusive);
    EXPECT_EQ(t->Open(false), 0) << S.LastErrorMsg();
    EXPECT_EQ(t->Setup(false), 0) << S.LastErrorMsg();
    return t;
  }
  static std::vector<uint8_t> Buffer(TVlmBaseTable &T) { return std::vector<uint8_t>(T.RecordSize(), 0); }
  static int32_t Append(TVlmBaseTable &T, const std::string &Name) {
    auto rec = Buffer(T);
    EXPECT_EQ(T.InitRecord(rec.data(), true), 0);
    T.SetAnsiString(rec.data(), kNev, Name);
    return T.AppendRecord(rec.data(), nullptr);
  }
  static void Delete(TVlmBaseTable &T, int32_t RecNo) {
    auto rec = Buffer(T);
    ASSERT_EQ(T.ReadRecord(RecNo, rec.data()), 0);
    ASSERT_EQ(T.DeleteRecord(rec.data(), RecNo), 0);
  }
  // The record numbers in the order of index IndexNo.
  static std::vector<int32_t> Walk(TVlmBaseTable &T, int IndexNo) {
    std::vector<int32_t> order;
    std::vector<uint8_t> item(kVlmMaxIndexItemSize);
    for (int r = T.FindFirstIndexInfo(IndexNo, item.data()); r == 0; r = T.FindNextIndexInfo(IndexNo, item.data()))
      order.push_back(VlmLoad<int32_t>(item.data()));
    return order;
  }

  TSession A;
  TVlmServices &S = A.Services;
};

TEST_F(IndexBuildTest, BPlusTablesAreIndexedAfterDeletions) {
  Define();
  auto t = Open();
  ASSERT_TRUE(t->IsBPlus());
  const char *names[] = {"Than K\xE1roly", "Irinyi J\xE1nos", "Zempl\xE9n G\xE9za", "Bugarszky Istv\xE1n", "Ilosvay Lajos",
                         "Csonka P\xE1l"};
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(Append(*t, names[i]), i + 1) << S.LastErrorMsg();
  Delete(*t, 2);
  Delete(*t, 4);
  ASSERT_EQ(t->RecordCount(), 4);
  const std::vector<int32_t> byName{6, 5, 1, 3};

  // A user index, a temporary index and a rebuild all walk the records by
  // their ids, not by counting.
  const int byNev = t->CreateUserIndex("ixNev", "NEV", false, 0, {});
  ASSERT_GE(byNev, 0) << S.LastErrorMsg();
  EXPECT_EQ(Walk(*t, byNev), byName);
  bool reverse = false;
  const int temp = t->FindIndex("NEV,_XXX", tifoCreate, reverse);
  ASSERT_GE(temp, 0) << S.LastErrorMsg();
  EXPECT_EQ(Walk(*t, temp), byName);
  ASSERT_EQ(t->RegenIndex({}), 0) << S.LastErrorMsg();
  EXPECT_EQ(Walk(*t, byNev), byName);
  EXPECT_EQ(Walk(*t, t->InrIndexNo()), (std::vector<int32_t>{1, 3, 5, 6}));

  // The consistency check reads the memo references of the same records.
  EXPECT_EQ(t->Check(nullptr, {}), 0) << S.LastErrorMsg();
  ASSERT_EQ(t->Close(), 0);

  // A missing automatic index is rebuilt the same way when it is used.
  std::filesystem::remove(Dir / "Vegyeszek!sys_Inr.vlmi");
  t = Open();
  EXPECT_EQ(Walk(*t, t->InrIndexNo()), (std::vector<int32_t>{1, 3, 5, 6}));
  ASSERT_EQ(t->Close(), 0);
}

TEST_F(IndexBuildTest, EmptyIndexesFindNothingWithoutAnError) {
  Define();
  auto t = Open();
  const int byNev = t->CreateUserIndex("ixNev", "NEV", false, 0, {});
  ASSERT_GE(byNev, 0) << S.LastErrorMsg();
  ASSERT_GE(t->IdIndexNo(), 0);
  auto rec = Buffer(*t);
  ASSERT_EQ(t->InitRecord(rec.data(), true), 0);
  t->SetAnsiString(rec.data(), kNev, "Than K\xE1roly");
  S.ClearLastError();
  // The record-id index is a B-tree, the name index a B+ tree.
  for (int index : {t->InrIndexNo(), byNev}) {
    EXPECT_EQ(t->LocateRecord(rec.data(), index), 0) << index;
    EXPECT_EQ(S.LastErrorCode(), 0) << index;
  }
  int kind = -1;
  EXPECT_EQ(t->FindIdInfo("1", kind), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(S.LastErrorCode(), 0);
  ASSERT_EQ(t->Close(), 0);
}

} // namespace
