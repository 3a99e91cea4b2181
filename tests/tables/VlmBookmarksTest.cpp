// Tests of TVlmBookmarkList: growth, holes and their cutting, searching,
// sorting and the exchanges with bit arrays and buffers.
#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "engine/tables/VlmBitArray.h"
#include "engine/tables/VlmBookmarks.h"

namespace {

// Copies every slot from Data() up to Size(), holes (zeros) included, so tests see the raw layout
// and not only the live entries.
std::vector<int32_t> Slots(const TVlmBookmarkList &L) { return {L.Data(), L.Data() + L.Size()}; }

// Appends in the given order; Append throws on 0, so callers pass only nonzero record numbers.
TVlmBookmarkList ListOf(std::initializer_list<int32_t> RecNos) {
  TVlmBookmarkList l;
  for (int32_t r : RecNos)
    l.Append(r);
  return l;
}

} // namespace

TEST(VlmBookmarkList, FirstAllocationHolds1024EntriesAndLaterOnesDouble) {
  // The argument does not allocate up front: capacity stays 0 until the first Append.
  TVlmBookmarkList l(5000);
  EXPECT_EQ(l.Capacity(), 0);
  std::vector<int32_t> seen;
  for (int32_t r = 1; r <= 5000; ++r) {
    l.Append(r);
    // Keeps each distinct capacity: 5000 appends pass the limits 1024, 2048 and 4096 and end at
    // 8192.
    if (seen.empty() || seen.back() != l.Capacity())
      seen.push_back(l.Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1024, 2048, 4096, 8192}));
  EXPECT_EQ(l.Count(), 5000);
  l.Shrink();
  EXPECT_EQ(l.Capacity(), 5000);
  l.Clear();
  l.Shrink();
  l.Append(7); // an emptied, shrunk list allocates again
  EXPECT_EQ(l.Capacity(), 1024);
}

TEST(VlmBookmarkList, DeletionsLeaveHolesAndTrailingHolesAreCutOff) {
  TVlmBookmarkList l = ListOf({4, 8, 15, 16});
  l.Delete(99); // absent: nothing changes
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{4, 8, 15, 16}));
  EXPECT_EQ(l.Count(), 4);

  l.Delete(8);
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{4, 0, 15, 16}));
  EXPECT_EQ(l.Count(), 3);
  l.DeleteAt(1); // a hole already
  EXPECT_EQ(l.Count(), 3);

  l.Delete(15);
  // Trace: slots are 4 0 0 16; removing index 3 empties the tail, and the hole run at 1..2 goes
  // with it, leaving size 1.
  l.DeleteAt(3); // the last one: the holes before it go too
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{4}));
  EXPECT_EQ(l.Count(), 1);

  // Size is now 1, so index 1 is out of range; InsertAt past Size throws, while InsertAt at
  // exactly Size appends.
  EXPECT_THROW(l.DeleteAt(1), ELxPreconditionFailed);
  EXPECT_THROW(l.GetItem(-1), ELxPreconditionFailed);
  EXPECT_THROW(l.Append(0), ELxPreconditionFailed);
  EXPECT_THROW(l.InsertAt(2, 5), ELxPreconditionFailed);
}

TEST(VlmBookmarkList, SearchesSkipHoles) {
  TVlmBookmarkList l = ListOf({5, 6, 7, 8, 9});
  l.Delete(5);
  l.Delete(7);
  // slots: 0 6 0 8 9
  EXPECT_EQ(l.Find(8), 3);
  EXPECT_EQ(l.Find(5), -1);
  EXPECT_EQ(l.Find(0), -1);
  EXPECT_EQ(l.Find(-2), -1);
  // FindSequence counts live entries only: 6 is live entry 0 and 8 is live entry 1; the deleted 7
  // is not found.
  EXPECT_EQ(l.FindSequence(8), 1);
  EXPECT_EQ(l.FindSequence(6), 0);
  EXPECT_EQ(l.FindSequence(7), -1);
  EXPECT_EQ(l.FindFirst(), 1);
  EXPECT_EQ(l.FindLast(), 4);
  // FindNext and FindPrev take a slot index and step over holes: after slot 1 the next live slot
  // is 3, and nothing lives after 4.
  EXPECT_EQ(l.FindNext(1), 3);
  EXPECT_EQ(l.FindNext(4), -1);
  EXPECT_EQ(l.FindPrev(3), 1);
  EXPECT_EQ(l.FindPrev(1), -1);
  TVlmBookmarkList empty;
  EXPECT_EQ(empty.FindFirst(), -1);
  EXPECT_EQ(empty.FindLast(), -1);
}

TEST(VlmBookmarkList, SortCompressesThenOrdersAscending) {
  TVlmBookmarkList l = ListOf({3, 99, 1, 2});
  l.Delete(99);
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{3, 0, 1, 2}));
  // The hole goes first (3 0 1 2 becomes 3 1 2), then the order, so Size falls from 4 to 3.
  l.Sort();
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(l.Size(), 3);

  // A long descending run sorts too (no quadratic worst case to fear).
  TVlmBookmarkList big;
  for (int32_t r = 100000; r >= 1; --r)
    big.Append(r);
  big.Sort();
  EXPECT_EQ(big.GetItem(0), 1);
  EXPECT_EQ(big.GetItem(99999), 100000);
}

TEST(VlmBookmarkList, InsertFlipAndSetItemKeepCountAndSizeRight) {
  TVlmBookmarkList l = ListOf({10, 30});
  l.InsertAt(1, 20);
  l.InsertAt(0, 5);
  l.InsertAt(4, 40);
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{5, 10, 20, 30, 40}));
  // Flip turns a present number into a hole (20 at index 2) and appends an absent one (50 at the
  // end).
  l.Flip(20);
  l.Flip(50);
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{5, 10, 0, 30, 40, 50}));
  EXPECT_EQ(l.Count(), 5);
  l.SetItem(2, 25); // filling a hole
  EXPECT_EQ(l.Count(), 6);
  // Zero in the last slot acts like DeleteAt there: size drops from 6 to 5 and count from 6 to 5.
  l.SetItem(5, 0); // clearing the last slot deletes it
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{5, 10, 25, 30, 40}));
  EXPECT_EQ(l.Count(), 5);
  // No holes remain, so Compress leaves Size at 5.
  l.Compress();
  EXPECT_EQ(l.Size(), 5);
}

TEST(VlmBookmarkList, ExchangesWithListsBitArraysAndBuffersCarryLiveEntriesOnly) {
  TVlmBookmarkList src = ListOf({7, 8, 9, 10});
  src.Delete(8);
  TVlmBookmarkList copy = ListOf({1});
  // The old entry 1 is replaced, and the hole left by 8 is not copied.
  copy.CopyFrom(src);
  EXPECT_EQ(Slots(copy), (std::vector<int32_t>{7, 9, 10}));

  int32_t buffer[4] = {-1, -1, -1, -1};
  // WriteTo returns how many entries it wrote; the fourth buffer slot keeps its -1.
  EXPECT_EQ(src.WriteTo(buffer, 4), 3);
  EXPECT_EQ((std::vector<int32_t>(buffer, buffer + 4)), (std::vector<int32_t>{7, 9, 10, -1}));
  EXPECT_EQ(src.WriteTo(buffer, 2), 2); // never beyond the room given

  TVlmBitArray bits(16);
  bits.SetBit(0);
  bits.SetBit(8);
  bits.SetBit(15);
  TVlmBookmarkList fromBits;
  fromBits.CopyFromBitArray(bits);
  // Bit n gives record number n+1: bits 0, 8 and 15 become 1, 9 and 16.
  EXPECT_EQ(Slots(fromBits), (std::vector<int32_t>{1, 9, 16}));

  TVlmBookmarkList l = ListOf({9, 2, 16, 40});
  l.IntersectWithBitArray(bits); // 40 lies beyond the bits: removed too
  // Record r is checked against bit r-1: 9 (bit 8) and 16 (bit 15) stay, 2 (bit 1 clear) becomes a
  // hole.
  EXPECT_EQ(Slots(l), (std::vector<int32_t>{9, 0, 16}));
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.LiveEntries(), (std::vector<int32_t>{9, 16}));
}
