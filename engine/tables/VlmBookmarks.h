// VlmBookmarks: TVlmBookmarkList, a list of record numbers for bookmark
// filters, marked records and the rows an accessor walks in bookmark order.
//
// Slots 0 .. Size - 1 are in use; a slot holding 0 is a hole left by a
// deletion. Count is the number of live (non-zero) slots. Trailing holes are
// always cut off Size, so the slot Size - 1 is live whenever Size > 0.
// Capacity grows on demand: the first allocation holds 1024 entries, every
// later one doubles.
//
// Indexes passed in (DeleteAt, InsertAt, GetItem, SetItem) must lie inside
// the used slots (InsertAt: 0 .. Size); anything else is a programming error
// and raises ELxPreconditionFailed instead of touching memory outside.
//
// Thread-safety: a list belongs to one holder and is not locked.
#pragma once

#include <cstdint>
#include <vector>

class TVlmBitArray;

class TVlmBookmarkList {
public:
  static constexpr int32_t kFirstCapacity = 1024;

  // ExpectedCount is a hint of the caller; the first allocation is always
  // kFirstCapacity entries.
  explicit TVlmBookmarkList(int32_t ExpectedCount = 0);

  int32_t Count() const { return FCount; }
  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return static_cast<int32_t>(FData.size()); }
  // The used slots (holes included); Size() entries.
  const int32_t *Data() const { return FData.data(); }

  // Appends RecNo (> 0) after the last used slot.
  void Append(int32_t RecNo);
  // Inserts RecNo (> 0) before slot Index (0 .. Size).
  void InsertAt(int32_t Index, int32_t RecNo);
  // Deletes the first slot holding RecNo; nothing when it is not listed.
  void Delete(int32_t RecNo);
  // Makes slot Index a hole (nothing when it is one already) and cuts
  // trailing holes off Size.
  void DeleteAt(int32_t Index);
  // Deletes RecNo when listed, else appends it.
  void Flip(int32_t RecNo);

  // The slot holding RecNo (linear search), or -1 when absent or RecNo <= 0.
  int32_t Find(int32_t RecNo) const;
  // The position of RecNo among the live entries, from 0; -1 when absent.
  int32_t FindSequence(int32_t RecNo) const;
  // Live slots: the first, the last, the next after Index, the previous
  // before Index; -1 when there is none.
  int32_t FindFirst() const;
  int32_t FindLast() const;
  int32_t FindNext(int32_t Index) const;
  int32_t FindPrev(int32_t Index) const;

  int32_t GetItem(int32_t Index) const;
  // Sets slot Index; a value <= 0 deletes the slot as DeleteAt does.
  void SetItem(int32_t Index, int32_t RecNo);

  // Removes the holes (Size becomes Count), keeping the order.
  void Compress();
  // Capacity := Size.
  void Shrink();
  // Compress, then ascending order.
  void Sort();
  // Replaces the contents by List's live entries.
  void CopyFrom(const TVlmBookmarkList &List);
  // Replaces the contents by record number i + 1 for every set bit i.
  void CopyFromBitArray(const TVlmBitArray &Bits);
  // Deletes (as DeleteAt) every entry r whose bit r - 1 is clear.
  void IntersectWithBitArray(const TVlmBitArray &Bits);
  // Writes the live entries as consecutive 32-bit numbers, at most MaxCount
  // of them; returns how many were written.
  int32_t WriteTo(int32_t *Buffer, int32_t MaxCount) const;
  // The live entries.
  std::vector<int32_t> LiveEntries() const;
  // Empty (the allocation is kept).
  void Clear();

private:
  void RequireSlot(int32_t Index, const char *Operation) const;
  void EnsureRoom();
  void CutTrailingHoles();

  std::vector<int32_t> FData; // size() == capacity
  int32_t FSize = 0;
  int32_t FCount = 0;
};
