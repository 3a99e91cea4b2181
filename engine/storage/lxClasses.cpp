/*
 * Implements the engine's byte streams and its cursor list. The TStream helpers GetSize,
 * ReadBuffer, WriteBuffer and CopyFrom are built only on the virtual Read, Write and Seek, so a
 * subclass supplies those three and gets the rest. TLxMemoryStream keeps one block with a
 * position, a size and a capacity, and FBorrowed decides whether that block may be reallocated and
 * freed. TDoubleLinkedList keeps FFirst, FLast, FCurrent, FCount and FPosition consistent through
 * every move, with FPosition equal to FCount whenever FCurrent is null. Sort relinks only the
 * forward links in SortRun and then rebuilds every Prev link and FLast.
 */
#include "engine/storage/lxClasses.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

// --- TStream ---

int64_t TStream::GetSize() {
  // The position is saved first so that the seek to the end, which measures the size, leaves the
  // caller's position where it was.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream cannot change its size"); }

void TStream::ReadBuffer(void *Buffer, int32_t Count) {
  // A count of 0 succeeds without calling Read; any shorter transfer raises, so callers never see
  // a partial block.
  if (Count != 0 && Read(Buffer, Count) != Count)
    throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void *Buffer, int32_t Count) {
  // The same rule as ReadBuffer, for writing.
  if (Count != 0 && Write(Buffer, Count) != Count)
    throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream &Source, int64_t Count) {
  // A count of 0 means the whole source: the source is rewound and its size becomes the count.
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  constexpr int32_t kChunk = 61440;
  // The buffer holds at most one chunk. The max with 1 keeps it non-empty when Count is 0 or less;
  // the loop then copies nothing.
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Count, 1), kChunk)));
  int64_t left = Count;
  while (left > 0) {
    // For example, a count of 100000 copies 61440 bytes and then 38560.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kChunk));
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return Count;
}

// --- TLxMemoryStream ---

TLxMemoryStream::TLxMemoryStream(void *Memory, int32_t Size)
    : FMemory(static_cast<char *>(Memory)), FSize(std::max(Size, 0)), FCapacity(std::max(Size, 0)),
      FBorrowed(true) {}

TLxMemoryStream::~TLxMemoryStream() {
  if (!FBorrowed)
    std::free(FMemory);
}

int32_t TLxMemoryStream::Read(void *Buffer, int32_t Count) {
  // A Seek can leave the position past FSize; reading there returns 0.
  if (Count <= 0 || FPosition >= FSize)
    return 0;
  int32_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

bool TLxMemoryStream::Grow(int64_t NewSize) {
  if (NewSize <= FCapacity)
    return true;
  // Refusing sizes above INT32_MAX - 4095 keeps the rounded capacity inside int32_t. A borrowed
  // block is never reallocated.
  if (FBorrowed || NewSize > std::numeric_limits<int32_t>::max() - 4095)
    return false;
  // Rounds up to a whole multiple of 4096: a NewSize of 5000 gives 8192.
  int64_t capacity = (NewSize + 4095) / 4096 * 4096;
  auto *grown = static_cast<char *>(std::realloc(FMemory, static_cast<size_t>(capacity)));
  // When realloc fails it leaves the old block in place, so FMemory stays valid.
  if (!grown)
    return false;
  FMemory = grown;
  FCapacity = static_cast<int32_t>(capacity);
  return true;
}

int32_t TLxMemoryStream::Write(const void *Buffer, int32_t Count) {
  if (Count <= 0)
    return 0;
  // The end is computed in 64 bits so that position plus count cannot overflow.
  int64_t end = int64_t{FPosition} + Count;
  if (!Grow(end)) {
    // A borrowed block takes what fits; an own block that cannot grow, nothing.
    end = FBorrowed ? FCapacity : FPosition;
    if (end <= FPosition)
      return 0;
  }
  // A write after a seek past the end first fills the gap between the old size and the position
  // with zeros.
  if (FPosition > FSize)
    std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
  // For example, a borrowed 10-byte block at position 8 asked for 5 bytes writes 2.
  int32_t n = static_cast<int32_t>(end - FPosition);
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(n));
  FPosition += n;
  FSize = std::max(FSize, FPosition);
  return n;
}

int64_t TLxMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
  // Positions are clamped to 0..INT32_MAX, so FPosition always fits its int32_t.
  int64_t pos = std::clamp<int64_t>(base + Offset, 0, std::numeric_limits<int32_t>::max());
  FPosition = static_cast<int32_t>(pos);
  return FPosition;
}

void TLxMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || !Grow(NewSize))
    throw EStreamError("Out of memory while expanding memory stream");
  if (NewSize > FSize)
    std::memset(FMemory + FSize, 0, static_cast<size_t>(NewSize - FSize));
  FSize = static_cast<int32_t>(NewSize);
  FPosition = std::min(FPosition, FSize);
}

void TLxMemoryStream::Clear() {
  if (!FBorrowed)
    std::free(FMemory);
  FMemory = nullptr;
  FSize = FPosition = FCapacity = 0;
  // After Clear the stream counts as owning its empty block, so later writes allocate even if it
  // had wrapped caller memory.
  FBorrowed = false;
}

void *TLxMemoryStream::DetachMemory() {
  void *memory = FMemory;
  // FMemory is nulled and FBorrowed cleared first, so Clear frees nothing and the block survives
  // for the caller.
  FMemory = nullptr;
  FBorrowed = false;
  Clear();
  return memory;
}

// --- TDoubleLinkedList ---

TDoubleLinkedList::TDoubleLinkedList(int32_t AItemSize) : FItemSize(AItemSize) {
  Require(AItemSize >= 0, "TDoubleLinkedList: negative item size");
}

TDoubleLinkedList::~TDoubleLinkedList() { Clear(); }

void *TDoubleLinkedList::Current() const { return FCurrent ? Data(FCurrent) : nullptr; }

void TDoubleLinkedList::Insert(const void *Item) {
  // Each node is one allocation, the links followed by the item bytes, matching the offset that
  // Data uses.
  auto *node = static_cast<TNode *>(std::malloc(sizeof(TNode) + static_cast<size_t>(FItemSize)));
  if (!node)
    throw std::bad_alloc();
  std::memcpy(Data(node), Item, static_cast<size_t>(FItemSize));
  if (FCurrent) {
    node->Prev = FCurrent->Prev;
    node->Next = FCurrent;
    (FCurrent->Prev ? FCurrent->Prev->Next : FFirst) = node;
    FCurrent->Prev = node;
    ++FCount;
    ++FPosition;
  } else {
    node->Prev = FLast;
    node->Next = nullptr;
    (FLast ? FLast->Next : FFirst) = node;
    FLast = node;
    ++FCount;
    FPosition = FCount;
  }
}

void TDoubleLinkedList::Delete() {
  if (!FCurrent)
    return;
  TNode *node = FCurrent;
  (node->Prev ? node->Prev->Next : FFirst) = node->Next;
  (node->Next ? node->Next->Prev : FLast) = node->Prev;
  // The successor now has the deleted node's index, so the position stays; with no successor it
  // becomes the new count.
  FCurrent = node->Next;
  std::free(node);
  --FCount;
  if (!FCurrent)
    FPosition = FCount;
}

void TDoubleLinkedList::First() {
  FCurrent = FFirst;
  FPosition = 0;
}

void TDoubleLinkedList::Last() {
  FCurrent = FLast;
  FPosition = FCount > 0 ? FCount - 1 : 0;
}

void TDoubleLinkedList::Next() {
  if (!FCurrent) {
    First();
    return;
  }
  FCurrent = FCurrent->Next;
  // Stepping past the last node sets the position to FCount, the state with no node.
  FPosition = FCurrent ? FPosition + 1 : FCount;
}

void TDoubleLinkedList::Previous() {
  if (!FCurrent) {
    Last();
    return;
  }
  FCurrent = FCurrent->Prev;
  FPosition = FCurrent ? FPosition - 1 : FCount;
}

void TDoubleLinkedList::SetPosition(int32_t Value) {
  Require(Value >= 0 && Value <= FCount, "TDoubleLinkedList: position out of range");
  if (Value == 0) {
    First();
  } else if (Value == FCount - 1) {
    Last();
  } else {
    while (FPosition < Value)
      Next();
    while (FPosition > Value)
      Previous();
  }
}

void TDoubleLinkedList::Clear() {
  for (TNode *node = FFirst; node;) {
    TNode *next = node->Next;
    std::free(node);
    node = next;
  }
  FFirst = FLast = FCurrent = nullptr;
  FCount = FPosition = 0;
}

// Sorts the run of N nodes from Head (its links beyond the run are ignored);
// returns the new head, the run's forward links ending in null.
TDoubleLinkedList::TNode *TDoubleLinkedList::SortRun(TNode *Head, int32_t N, const TCompareFunc &Compare) {
  if (N < 2) {
    if (Head)
      Head->Next = nullptr;
    return Head;
  }
  int32_t half = N / 2;
  TNode *second = Head;
  // The second run's head is found before the first run is sorted, because sorting rewrites those
  // nodes' Next links.
  for (int32_t i = 0; i < half; ++i)
    second = second->Next;
  TNode *a = SortRun(Head, half, Compare);
  TNode *b = SortRun(second, N - half, Compare);
  TNode dummy{nullptr, nullptr};
  TNode *tail = &dummy;
  while (a && b) {
    // The second run's head goes first only when the first's must follow it.
    if (Compare(Data(a), Data(b))) {
      tail->Next = b;
      b = b->Next;
    } else {
      tail->Next = a;
      a = a->Next;
    }
    tail = tail->Next;
  }
  // Whichever run is left over is already sorted and is appended whole.
  tail->Next = a ? a : b;
  return dummy.Next;
}

void TDoubleLinkedList::Sort(const TCompareFunc &Compare) {
  if (FCount == 0)
    return;
  FFirst = SortRun(FFirst, FCount, Compare);
  // SortRun sets only the Next links, so every Prev link and FLast are rebuilt here.
  TNode *prev = nullptr;
  for (TNode *node = FFirst; node; node = node->Next) {
    node->Prev = prev;
    prev = node;
  }
  FLast = prev;
  First();
}
