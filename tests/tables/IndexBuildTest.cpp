// Building indexes from a table's records: B+ data files whose record ids
// have gaps after deletions (user, temporary and rebuilt indexes, the
// consistency check), searches in empty indexes, and builds larger than one
// sorted run.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmIndexBuild.h"
#include "tables/IndexTreeSupport.h"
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
    for (int r = T.FindFirstIndexInfo(IndexNo, item.data()); r == 0;
         r = T.FindNextIndexInfo(IndexNo, item.data()))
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
  const char *names[] = {"Than K\xE1roly",      "Irinyi J\xE1nos", "Zempl\xE9n G\xE9za",
                         "Bugarszky Istv\xE1n", "Ilosvay Lajos",   "Csonka P\xE1l"};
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

// Record numbers beyond 16 bits are record numbers, not failures.
TEST_F(IndexBuildTest, TablesOfMoreThan32767RecordsAreIndexed) {
  const int32_t count = 40000;
  {
    TVlmTableDefs defs;
    defs.CollationName = "Hungarian_ci_as";
    defs.ColumnDefs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    defs.ColumnDefs.Add("B", TVlmDataType::GetDataType(ctByte, true, 6), 0);
    auto files = Table("Szamok");
    ASSERT_EQ(files->Create(defs), 0) << Services.LastErrorMsg();
    for (int32_t n = 1; n <= count; ++n) {
      TVlmRecord r = files->NewRecord();
      r.Data()[0] = 1; // not NULL
      VlmStore<int32_t>(r.Data() + 1, count - n);
      r.Data()[5] = 1;
      r.Data()[6] = static_cast<uint8_t>(n % 2);
      ASSERT_EQ(files->AppendRecord(r), n);
    }
    ASSERT_EQ(files->Close(), 0);
  }
  TVlmBaseTable t(S, Pm);
  t.SetFileName(Dir / "Szamok.vlmt");
  t.SetRights(kAllRights | kVlmRightExclusive);
  ASSERT_EQ(t.Open(false), 0) << S.LastErrorMsg();
  ASSERT_EQ(t.Setup(false), 0) << S.LastErrorMsg();
  const int byN = t.CreateUserIndex("ixN", "N", false, 0, {});
  ASSERT_GE(byN, 0) << S.LastErrorMsg();
  const std::vector<int32_t> order = Walk(t, byN);
  ASSERT_EQ(static_cast<int32_t>(order.size()), count);
  EXPECT_EQ(order.front(), count);
  EXPECT_EQ(order.back(), 1);
  // A key of one Byte column: items of 6 bytes, smaller than any buffer
  // the build might assume.
  const int byB = t.CreateUserIndex("ixB", "B", false, 0, {});
  ASSERT_GE(byB, 0) << S.LastErrorMsg();
  const std::vector<int32_t> byByte = Walk(t, byB);
  ASSERT_EQ(static_cast<int32_t>(byByte.size()), count);
  EXPECT_EQ(byByte[0], 2);
  EXPECT_EQ(byByte[static_cast<size_t>(count / 2)], 1);
  ASSERT_EQ(t.Close(), 0);
}

// A build larger than its batch merges sorted runs from a scratch file
// beside the index; equal keys in different runs still break a unique
// index, and no scratch file stays behind either way.
TEST_F(IndexBuildTest, BuildsLargerThanTheirBatchMergeRuns) {
  Define();
  auto t = Open();
  t->SetIndexBuildBatchBytes(2048);
  for (int n = 1; n <= 1500; ++n)
    ASSERT_EQ(Append(*t, "N\xE9v " + std::to_string(100000 - n)), n) << S.LastErrorMsg();
  const int byNev = t->CreateUserIndex("ixNev", "NEV", false, 0, {});
  ASSERT_GE(byNev, 0) << S.LastErrorMsg();
  std::vector<int32_t> expected(1500);
  for (int32_t i = 0; i < 1500; ++i)
    expected[static_cast<size_t>(i)] = 1500 - i;
  EXPECT_EQ(Walk(*t, byNev), expected);

  // The first record's name once more, in the last run.
  ASSERT_EQ(Append(*t, "N\xE9v 99999"), 1501);
  EXPECT_EQ(t->CreateUserIndex("ixNev2", "NEV", true, 0, {}), -30);
  EXPECT_FALSE(std::filesystem::exists(Dir / "Vegyeszek!ixNev2.vlmi"));
  for (const auto &entry : std::filesystem::directory_iterator(Dir.Path()))
    EXPECT_NE(entry.path().extension(), ".run") << entry.path();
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

// The sorter alone: items of variable size in random order come out in the
// test order, from memory or merged from several runs of a small batch; the
// run file is gone afterwards.
TEST_F(IndexBuildTest, ItemsComeOutInOrderFromOneOrManyRuns) {
  const struct {
    const char *Name;
    int64_t BatchBytes;
    int Count;
    bool ManyRuns;
  } cases[] = {
      {"OneBatch", 1 << 20, 3000, false},
      {"ManyRuns", 4096, 3000, true},
      {"ItemsLargerThanTheBatch", 8, 50, true},
      {"Nothing", 4096, 0, false},
  };
  const int32_t itemSize = 5 + 30;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::mt19937 rng(7);
    TTreeModel model;
    {
      TVlmIndexBuild build(
          [](const uint8_t *X, const uint8_t *Y) {
            bool unique = true;
            return TreeItemLess(X, Y, unique, 0, nullptr);
          },
          itemSize, c.BatchBytes, int64_t{c.Count} * itemSize, Fs, "Vegyeszek!ix.vlmi.run");
      for (int n = 1; n <= c.Count; ++n) {
        // Short keys repeat, so that equal keys are ordered by record number.
        std::string key(1 + rng() % 30, '\0');
        for (char &ch : key)
          ch = static_cast<char>('a' + rng() % 3);
        model.insert({key, n});
        const std::string item = TreeItem(n, key);
        build.Add(reinterpret_cast<const uint8_t *>(item.data()), static_cast<int32_t>(item.size()));
      }
      build.Finish();
      EXPECT_EQ(build.RunCount() > 1, c.ManyRuns) << build.RunCount();
      EXPECT_EQ(std::filesystem::exists(Dir / "Vegyeszek!ix.vlmi.run"), c.ManyRuns);
      std::vector<uint8_t> item(static_cast<size_t>(itemSize));
      int32_t size = 0;
      auto it = model.begin();
      while (build.Next(item.data(), size)) {
        ASSERT_NE(it, model.end());
        EXPECT_EQ(size, static_cast<int32_t>(5 + it->first.size()));
        EXPECT_EQ(TreeItemKey(item.data()), it->first);
        EXPECT_EQ(TreeItemRecNo(item.data()), it->second);
        ++it;
      }
      EXPECT_EQ(it, model.end());
      EXPECT_FALSE(build.Next(item.data(), size));
    }
    EXPECT_FALSE(std::filesystem::exists(Dir / "Vegyeszek!ix.vlmi.run"));
  }
}

TEST_F(IndexBuildTest, ARunFileThatCannotBeWrittenFailsTheBuild) {
  TVlmIndexBuild build([](const uint8_t *X, const uint8_t *Y) { return std::memcmp(X, Y, 8) < 0; }, 8, 16, 0,
                       Fs, "no such directory/ix.run");
  const uint8_t item[8] = {};
  try {
    for (int n = 0; n < 10; ++n)
      build.Add(item, 8);
    ADD_FAILURE() << "no spill failed";
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), 3);
  }
}

} // namespace
