// VlmBookmarks: lists of record numbers.
#include "engine/tables/VlmBookmarks.h"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/foundation/VlmCommon.h"
#include "engine/tables/VlmBitArray.h"

// Keeps record numbers in a growable array where a deletion leaves a zero hole instead of
// shifting, so slot indexes held by FindNext/FindPrev walkers stay valid. FSize counts used slots
// and FCount the non-zero ones. Slots beyond FSize hold 0, and DeleteAt cuts trailing holes.
// Compress, Sort and InsertAt renumber slots, so indexes kept across them go stale. The
// constructor ignores its hint, and storage is allocated on the first Append or InsertAt.
TVlmBookmarkList::TVlmBookmarkList(int32_t /*ExpectedCount*/) {}

void TVlmBookmarkList::RequireSlot(int32_t Index, const char *Operation) const {
  Require(Index >= 0 && Index < FSize, std::string("TVlmBookmarkList::") + Operation + ": slot out of range");
}

// Grows only when every allocated slot is used: 1024 first, then doubling, e.g. 1024, 2048, 4096.
// New entries are zeroed, which keeps the slots beyond FSize at 0.
void TVlmBookmarkList::EnsureRoom() {
  if (FSize < Capacity())
    return;
  // Refuses before the doubled size could pass the int32 range that Capacity() returns.
  Require(Capacity() <= std::numeric_limits<int32_t>::max() / 2, "TVlmBookmarkList: too many entries");
  FData.resize(FData.empty() ? kFirstCapacity : FData.size() * 2, 0);
}

// For example, data [5,0,7] with slot 2 deleted becomes [5,0,0], and FSize drops from 3 to 1.
void TVlmBookmarkList::CutTrailingHoles() {
  while (FSize > 0 && FData[static_cast<size_t>(FSize - 1)] == 0)
    --FSize;
}

void TVlmBookmarkList::Append(int32_t RecNo) {
  Require(RecNo > 0, "TVlmBookmarkList::Append: record number below 1");
  EnsureRoom();
  FData[static_cast<size_t>(FSize++)] = RecNo;
  ++FCount;
}

// EnsureRoom guarantees slot FSize exists, so the shift by one stays inside FData; holes shift
// too.
void TVlmBookmarkList::InsertAt(int32_t Index, int32_t RecNo) {
  Require(RecNo > 0, "TVlmBookmarkList::InsertAt: record number below 1");
  Require(Index >= 0 && Index <= FSize, "TVlmBookmarkList::InsertAt: slot out of range");
  EnsureRoom();
  auto at = FData.begin() + Index;
  // move_backward is needed because the destination overlaps the source on the right.
  std::move_backward(at, FData.begin() + FSize, FData.begin() + FSize + 1);
  *at = RecNo;
  ++FSize;
  ++FCount;
}

// Append does not check for duplicates, so only the first slot holding RecNo goes.
void TVlmBookmarkList::Delete(int32_t RecNo) {
  int32_t i = Find(RecNo);
  if (i >= 0)
    DeleteAt(i);
}

void TVlmBookmarkList::DeleteAt(int32_t Index) {
  RequireSlot(Index, "DeleteAt");
  int32_t &slot = FData[static_cast<size_t>(Index)];
  // Deleting a hole again leaves FCount unchanged, so a double deletion never undercounts.
  if (slot == 0)
    return;
  slot = 0;
  --FCount;
  CutTrailingHoles();
}

// A number added back goes to the end, not to its former slot.
void TVlmBookmarkList::Flip(int32_t RecNo) {
  int32_t i = Find(RecNo);
  if (i >= 0)
    DeleteAt(i);
  else
    Append(RecNo);
}

int32_t TVlmBookmarkList::Find(int32_t RecNo) const {
  // Rejecting 0 means holes are never found as entries.
  if (RecNo <= 0)
    return -1;
  auto end = FData.begin() + FSize;
  auto it = std::find(FData.begin(), end, RecNo);
  return it == end ? -1 : static_cast<int32_t>(it - FData.begin());
}

// For example, with [4,0,9], FindSequence(9) is 1 because the hole is not counted.
int32_t TVlmBookmarkList::FindSequence(int32_t RecNo) const {
  if (RecNo <= 0)
    return -1;
  int32_t seq = 0;
  for (int32_t i = 0; i < FSize; ++i) {
    int32_t r = FData[static_cast<size_t>(i)];
    if (r == RecNo)
      return seq;
    if (r != 0)
      ++seq;
  }
  return -1;
}

int32_t TVlmBookmarkList::FindFirst() const { return FindNext(-1); }

int32_t TVlmBookmarkList::FindLast() const { return FindPrev(FSize); }

int32_t TVlmBookmarkList::FindNext(int32_t Index) const {
  // The max lets FindFirst pass -1 to start at slot 0.
  for (int32_t i = std::max(Index + 1, 0); i < FSize; ++i)
    if (FData[static_cast<size_t>(i)] != 0)
      return i;
  return -1;
}

int32_t TVlmBookmarkList::FindPrev(int32_t Index) const {
  // The min clamps an index past the used slots, which is how FindLast passes FSize.
  for (int32_t i = std::min(Index, FSize) - 1; i >= 0; --i)
    if (FData[static_cast<size_t>(i)] != 0)
      return i;
  return -1;
}

int32_t TVlmBookmarkList::GetItem(int32_t Index) const {
  RequireSlot(Index, "GetItem");
  return FData[static_cast<size_t>(Index)];
}

void TVlmBookmarkList::SetItem(int32_t Index, int32_t RecNo) {
  RequireSlot(Index, "SetItem");
  if (RecNo <= 0)
    return DeleteAt(Index);
  int32_t &slot = FData[static_cast<size_t>(Index)];
  // Filling a hole revives it and counts it; overwriting a live slot keeps FCount.
  if (slot == 0)
    ++FCount;
  slot = RecNo;
}

void TVlmBookmarkList::Compress() {
  // The live entries move forward in order; the fill re-zeroes the vacated tail.
  auto end = std::remove(FData.begin(), FData.begin() + FSize, 0);
  std::fill(end, FData.begin() + FSize, 0);
  FSize = static_cast<int32_t>(end - FData.begin());
}

void TVlmBookmarkList::Shrink() {
  // Capacity may drop below kFirstCapacity; EnsureRoom then doubles from that size, or starts at
  // 1024 again when FSize was 0.
  FData.resize(static_cast<size_t>(FSize));
  FData.shrink_to_fit();
}

void TVlmBookmarkList::Sort() {
  // Compressing first keeps the zero holes out of the sort, where they would come first.
  Compress();
  // Introsort: median-of-three quicksort that cannot degrade to quadratic
  // time or deep recursion on unlucky input.
  std::sort(FData.begin(), FData.begin() + FSize);
}

void TVlmBookmarkList::CopyFrom(const TVlmBookmarkList &List) {
  // Copying onto itself only compresses, since Clear would wipe the source.
  if (&List == this)
    return Compress();
  Clear();
  for (int32_t i = 0; i < List.FSize; ++i)
    if (int32_t r = List.FData[static_cast<size_t>(i)]; r != 0)
      Append(r);
}

void TVlmBookmarkList::CopyFromBitArray(const TVlmBitArray &Bits) {
  Clear();
  // Bit i maps to record i + 1 because record numbers start at 1.
  for (int32_t i = 0; i < Bits.Length(); ++i)
    if (Bits.TestBit(i))
      Append(i + 1);
}

void TVlmBookmarkList::IntersectWithBitArray(const TVlmBitArray &Bits) {
  // Walking from the end means that DeleteAt lowering FSize never skips a slot not yet visited.
  for (int32_t i = FSize - 1; i >= 0; --i) {
    int32_t r = FData[static_cast<size_t>(i)];
    if (r != 0 && !Bits.TestBit(r - 1))
      DeleteAt(i);
  }
}

int32_t TVlmBookmarkList::WriteTo(int32_t *Buffer, int32_t MaxCount) const {
  int32_t n = 0;
  // Buffer must hold MaxCount entries; copying stops there even if live entries remain.
  for (int32_t i = 0; i < FSize && n < MaxCount; ++i)
    if (int32_t r = FData[static_cast<size_t>(i)]; r != 0)
      Buffer[n++] = r;
  return n;
}

std::vector<int32_t> TVlmBookmarkList::LiveEntries() const {
  std::vector<int32_t> v;
  v.reserve(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FSize; ++i)
    if (int32_t r = FData[static_cast<size_t>(i)]; r != 0)
      v.push_back(r);
  return v;
}

void TVlmBookmarkList::Clear() {
  // Only the used slots need zeroing, because the rest are 0 already.
  std::fill(FData.begin(), FData.begin() + FSize, 0);
  FSize = 0;
  FCount = 0;
}
