// Result sets over an in-memory relation: the sorter's order (NULL first,
// equal keys in the order found, DESC), the binary search of FindSortInfo,
// ClearDat that reports a failed deletion or a count past 16 bits, and an
// empty result.
#include <gtest/gtest.h>

#include "engine/foundation/VlmByteImage.h"
#include "engine/session/VlmAccessor.h"
#include "engine/sql/VlmQueryExecPlan.h"
#include "engine/sql/VlmResultSet.h"
#include "engine/tables/VlmTreeBase.h"
#include "tables/MemoryRelation.h"

namespace {

// A relation of one nullable integer column K and one integer column N,
// whose deletion of record FailAt fails.
class TFailingRelation : public TMemoryRelation {
public:
  using TMemoryRelation::TMemoryRelation;
  int32_t FailAt = 0;
  TVlmResult DeleteRecord(uint8_t *Buffer, int32_t RecNo) override {
    if (RecNo == FailAt)
      return Fail(vecLockingError);
    return TMemoryRelation::DeleteRecord(Buffer, RecNo);
  }
};

class ResultSetTest : public ::testing::Test {
protected:
  // Rows of (K, N); K < 0 stands for NULL.
  void Fill(const std::vector<std::pair<int, int>> &Rows) {
    Base.Defs.Add("K", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    Base.Defs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    ASSERT_EQ(Base.Open(false), 0);
    Base.SetRltnIdx(1);
    std::vector<uint8_t> rec(static_cast<size_t>(Base.RecordSize()));
    for (auto [k, n] : Rows) {
      std::fill(rec.begin(), rec.end(), 0);
      Base.SetInt32(rec.data(), 1, k, k < 0);
      Base.SetInt32(rec.data(), 2, n);
      ASSERT_GT(Base.AppendRecord(rec.data(), nullptr), 0);
    }
  }
  // A result of both columns sorted by Order, filled by a plan over Base.
  std::unique_ptr<TVlmResultSet> Result(const std::string &Order) {
    auto r = std::make_unique<TVlmResultSet>(Services, "R");
    r->AddSource(Base, "Base", "Base");
    for (int c = 1; c <= 2; ++c) {
      TVlmColumnOrigin o;
      o.Source = 0;
      o.BaseFieldNo = c;
      r->AddColumn(TVlmColumnDef::Create(Base.GetFieldName(c), Base.GetColumnDef(c).DataType, 0),
                   std::move(o));
    }
    EXPECT_EQ(r->Open(false), 0);
    EXPECT_EQ(r->SetSortOrder(Order), 0) << Services.LastErrorMsg();
    Accessor = std::make_unique<TVlmAccessor>(Base, "Plan");
    Plan = std::make_unique<TVlmQueryExecutionPlan>();
    Plan->BeginBuild();
    TVlmQueryRelationNode &node = Plan->AddRelation(*Accessor, r->Context().Table(0));
    Plan->EndBuild();
    EXPECT_EQ(r->Recalc(*Plan, {&node}), 0) << Services.LastErrorMsg();
    return r;
  }
  // "K/N" of every row ("-" for a NULL K).
  static std::string Rows(TVlmResultSet &R) {
    std::string s;
    std::vector<uint8_t> rec(static_cast<size_t>(R.RecordSize()));
    for (int32_t n = R.GetFirstRecordNo(); n > 0; n = R.GetNextRecordNo(n)) {
      EXPECT_EQ(R.ReadRecord(n, rec.data()), 0);
      int32_t k = 0, v = 0;
      s += (R.GetInt32(rec.data(), 1, k) ? std::to_string(k) : "-") + "/";
      (void)R.GetInt32(rec.data(), 2, v);
      s += std::to_string(v) + " ";
    }
    return s;
  }

  TVlmServices Services;
  TFailingRelation Base{Services, "Base"};
  std::unique_ptr<TVlmAccessor> Accessor;
  std::unique_ptr<TVlmQueryExecutionPlan> Plan;
};

TEST_F(ResultSetTest, SortedRowsPutNullFirstAndKeepTheOrderFound) {
  Fill({{2, 1}, {-1, 2}, {1, 3}, {2, 4}, {1, 5}});
  EXPECT_EQ(Rows(*Result("${K}")), "-/2 1/3 1/5 2/1 2/4 ");
  // descending reverses the values, not the order of equal ones
  EXPECT_EQ(Rows(*Result("-${K}")), "2/1 2/4 1/3 1/5 -/2 ");
  EXPECT_EQ(Rows(*Result("")), "2/1 -/2 1/3 2/4 1/5 ");
  auto r = Result("${K}");
  EXPECT_EQ(r->SetSortOrder("${nincs}"), -50);
}

TEST_F(ResultSetTest, EmptyResultAnswersTheEndOfRows) {
  Fill({});
  auto r = Result("${K}");
  EXPECT_EQ(r->RecordCount(), 0);
  EXPECT_EQ(r->GetFirstRecordNo(), -19);
  EXPECT_EQ(r->GetLastRecordNo(), -19);
  EXPECT_EQ(r->GetNextRecordNo(0), -19);
  EXPECT_EQ(r->GetPrevRecordNo(1), -19);
  std::vector<uint8_t> key(static_cast<size_t>(kVlmMaxIndexItemSize));
  EXPECT_EQ(r->FindSortInfo(0, key.data(), nullptr), 0);
}

// The search ends for every count of rows and every place of the key,
// finds equal keys whatever row they stand in, and never reads past the
// last row.
TEST_F(ResultSetTest, FindSortInfoFindsEveryKeyAndNoOther) {
  for (int rows = 1; rows <= 6; ++rows) {
    SCOPED_TRACE(rows);
    std::vector<std::pair<int, int>> data;
    for (int i = 0; i < rows; ++i)
      data.push_back({10 * (i / 2 + 1), i}); // keys 10, 10, 20, 20, 30, ...
    Base.Rows.clear();
    if (!Base.Active())
      Fill(data);
    else
      for (auto [k, n] : data) {
        std::vector<uint8_t> rec(static_cast<size_t>(Base.RecordSize()), 0);
        Base.SetInt32(rec.data(), 1, k);
        Base.SetInt32(rec.data(), 2, n);
        ASSERT_GT(Base.AppendRecord(rec.data(), nullptr), 0);
      }
    auto r = Result("${K}");
    std::vector<uint8_t> rec(static_cast<size_t>(r->RecordSize()), 0),
        key(static_cast<size_t>(kVlmMaxIndexItemSize)), found(key.size());
    for (int k = 5; k <= 10 * (rows / 2 + 2); k += 5) {
      r->SetInt32(rec.data(), 1, k);
      r->CalcIndexInfo(rec.data(), r->SortOrder(), key.data(), 1);
      const bool exists = k % 10 == 0 && k <= 10 * ((rows + 1) / 2);
      EXPECT_EQ(r->FindSortInfo(0, key.data(), found.data()), exists ? 2 : 1) << k;
      if (exists) {
        EXPECT_TRUE(r->IsSameIndexKey(found.data(), key.data(), r->SortOrder()));
      }
    }
  }
}

// A deletion that fails midway makes ClearDat fail, not report a count.
TEST_F(ResultSetTest, ClearDatReportsAFailedDeletion) {
  Fill({{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  Base.FailAt = 2;
  auto r = Result("${K}");
  EXPECT_EQ(r->ClearDat(), -vecLockingError);
  EXPECT_EQ(Base.RecordCount(), 1);
  Base.FailAt = 0;
  auto again = Result("");
  EXPECT_EQ(again->ClearDat(), 1);
  EXPECT_EQ(Base.RecordCount(), 0);
}

// The count of deleted rows is 16-bit: past 32767 it stays at the largest
// value instead of wrapping into a negative result read as a failure.
TEST_F(ResultSetTest, ClearDatOfMoreRowsThanASixteenBitCountStaysPositive) {
  std::vector<std::pair<int, int>> rows;
  for (int i = 1; i <= 40000; ++i)
    rows.emplace_back(i, i);
  Fill(rows);
  auto r = Result("");
  EXPECT_EQ(r->ClearDat(), 32767);
  EXPECT_EQ(Base.RecordCount(), 0);
}

} // namespace
