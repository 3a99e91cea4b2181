// Tests of TVlmBitArray: growth, bounds, the padding invariant, the set
// operations, wrappers and the shared arrays.
#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "engine/tables/VlmBitArray.h"

namespace {

std::vector<int32_t> SetBits(const TVlmBitArray &B) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < B.Length(); ++i)
    if (B.TestBit(i))
      v.push_back(i);
  return v;
}

std::unique_ptr<TVlmBitArray> WithBits(int32_t Length, std::initializer_list<int32_t> Bits) {
  auto b = std::make_unique<TVlmBitArray>(Length);
  for (int32_t i : Bits)
    b->SetBit(i);
  return b;
}

} // namespace

TEST(VlmBitArray, AutoGrowDoublesOrReachesTheIndexAndTestingNeverGrows) {
  TVlmBitArray b(10, true);
  EXPECT_EQ(b.ByteCount(), 2);
  b.SetBit(10);
  EXPECT_EQ(b.Length(), 20);
  b.SetBit(100);
  EXPECT_EQ(b.Length(), 101);
  EXPECT_EQ(b.ByteCount(), 13);
  EXPECT_FALSE(b.TestBit(5000));
  EXPECT_FALSE(b.GetBit(-1));
  EXPECT_EQ(b.Length(), 101);
  b.ResetBit(7000); // clearing beyond the data needs no room
  EXPECT_EQ(b.Length(), 101);
  EXPECT_EQ(SetBits(b), (std::vector<int32_t>{10, 100}));
  b.AssignBit(10, false);
  EXPECT_EQ(b.nBits(), 1);
}

TEST(VlmBitArray, SettingOutsideAFixedArrayIsRefusedNotWrittenPastTheData) {
  TVlmBitArray b(10);
  for (int32_t index : {10, 11, 1000, -1}) {
    try {
      b.SetBit(index);
      ADD_FAILURE() << "bit " << index << " was accepted";
    } catch (const EVlmEngine &e) {
      EXPECT_EQ(e.Code(), vecRangeExceeded);
    }
  }
  EXPECT_EQ(b.Length(), 10);
  EXPECT_EQ(b.nBits(), 0);
  EXPECT_THROW(TVlmBitArray(5, true).SetBit(-3), EVlmEngine);
}

TEST(VlmBitArray, BitsBeyondTheLengthStayClearThroughFillInvertAndGrowth) {
  TVlmBitArray b(10, true);
  b.Fill();
  EXPECT_EQ(b.nBits(), 10);
  EXPECT_EQ(b.Data()[1], 0x03);
  b.InvertBits();
  EXPECT_EQ(b.nBits(), 0);
  b.InvertBits();
  EXPECT_EQ(b.nBits(), 10);
  // Growing after an inversion shows only bits that were set.
  b.SetBit(30);
  EXPECT_EQ(b.nBits(), 11);
  EXPECT_FALSE(b.TestBit(12));
  b.Clear();
  EXPECT_EQ(b.nBits(), 0);
  EXPECT_EQ(b.Length(), 31);
}

TEST(VlmBitArray, SetOperationsCombineTheBytesBothArraysHave) {
  struct TCase {
    const char *Name;
    void (*Op)(TVlmBitArray &, const TVlmBitArray &);
    std::vector<int32_t> Expected;
  };
  // B1: 12 bits {0,1,2,9}; B2: 16 bits {1,3,9,13}. Bits at or beyond 12 in
  // B1 stay clear whatever B2 holds there.
  const TCase cases[] = {
      {"and", TVlmBitArray::AndBitArray, {1, 9}},
      {"or", TVlmBitArray::OrBitArray, {0, 1, 2, 3, 9}},
      {"and not", TVlmBitArray::AndNotBitArray, {0, 2}},
      {"or not", TVlmBitArray::OrNotBitArray, {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const TCase &c : cases) {
    auto b1 = WithBits(12, {0, 1, 2, 9});
    auto b2 = WithBits(16, {1, 3, 9, 13});
    c.Op(*b1, *b2);
    EXPECT_EQ(SetBits(*b1), c.Expected) << c.Name;
    EXPECT_EQ(b1->nBits(), static_cast<int32_t>(c.Expected.size())) << c.Name;
  }
  // A shorter second array leaves the first one's further bytes alone.
  auto b1 = WithBits(20, {2, 17});
  TVlmBitArray b2(8);
  TVlmBitArray::AndBitArray(*b1, b2);
  EXPECT_EQ(SetBits(*b1), (std::vector<int32_t>{17}));
}

TEST(VlmBitArray, CopiesAndAssignmentAreIndependent) {
  auto a = WithBits(40, {3, 39});
  std::unique_ptr<TVlmBitArray> c = a->Clone();
  c->SetBit(4);
  EXPECT_EQ(SetBits(*a), (std::vector<int32_t>{3, 39}));
  EXPECT_EQ(SetBits(*c), (std::vector<int32_t>{3, 4, 39}));

  TVlmBitArray d(3);
  TVlmBitArray::AssignBitArray(d, *a);
  EXPECT_EQ(d.Length(), 40);
  EXPECT_EQ(SetBits(d), (std::vector<int32_t>{3, 39}));
}

TEST(VlmBitArray, WrapperUsesForeignMemoryWithLengthPlusOneAndNeverGrows) {
  uint8_t memory[3] = {0x01, 0x00, 0xEE};
  {
    std::unique_ptr<TVlmBitArray> w = TVlmBitArray::CreateWrapper(10, memory);
    EXPECT_TRUE(w->Wrapper());
    EXPECT_EQ(w->Length(), 11);
    EXPECT_TRUE(w->TestBit(0));
    w->SetBit(10);
    EXPECT_EQ(memory[1], 0x04);
    w->SetAutoGrow(true);
    EXPECT_FALSE(w->AutoGrow());
    EXPECT_THROW(w->SetBit(11), EVlmEngine);
    // Assigning into a wrapper keeps its length and memory.
    auto src = WithBits(100, {1, 50});
    TVlmBitArray::AssignBitArray(*w, *src);
    EXPECT_EQ(w->Length(), 11);
    EXPECT_EQ(SetBits(*w), (std::vector<int32_t>{1}));
  }
  EXPECT_EQ(memory[0], 0x02); // the memory outlives the wrapper
  EXPECT_EQ(memory[2], 0xEE); // bytes beyond the wrapper are never touched
}

TEST(VlmBitArray, SharedArraysAreChosenByNumberModulo16) {
  auto a = WithBits(20, {5, 19});
  a->ToSysBits(3);
  for (int32_t n : {3, 19, -13}) {
    TVlmBitArray b(2);
    b.FromSysBits(n);
    EXPECT_EQ(SetBits(b), (std::vector<int32_t>{5, 19})) << n;
  }
  a->SetBit(6); // the shared copy does not follow the original
  TVlmBitArray c;
  c.FromSysBits(3);
  EXPECT_FALSE(c.TestBit(6));
}
