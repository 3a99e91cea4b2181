// lxClasses: the engine-wide utility classes: the abstract byte stream
// TStream and the memory stream TLxMemoryStream, the owning object list
// TLxObjectList (and its synchronised form), the critical section
// TLxCriticalSection and the doubly linked item list TDoubleLinkedList.
//
// Thread-safety: TLxCriticalSection and TLxSynchronizedObjectList may be
// shared between threads; every other class here belongs to one thread at a
// time (its owner serialises the calls).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/foundation/VlmCommon.h"

// A stream could not read or write the whole block asked for.
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// An abstract byte stream with a current position.
class TStream {
public:
  virtual ~TStream() = default;

  // Reads up to Count bytes at the position into Buffer and advances the
  // position by the number read; 0 at the end or on failure.
  [[nodiscard]] virtual int32_t Read(void *Buffer, int32_t Count) = 0;
  // Writes up to Count bytes at the position and advances it by the number
  // written; fewer than Count on failure.
  [[nodiscard]] virtual int32_t Write(const void *Buffer, int32_t Count) = 0;
  // Moves the position; returns the new position. Positions beyond the end
  // are allowed.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // The size in bytes.
  virtual int64_t GetSize();
  // Sets the size; the default raises EStreamError (the stream cannot).
  virtual void SetSize(int64_t NewSize);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }

  // Read or Write exactly Count bytes; raise EReadError "Stream read error"
  // or EWriteError "Stream write error" otherwise.
  void ReadBuffer(void *Buffer, int32_t Count);
  void WriteBuffer(const void *Buffer, int32_t Count);
  // Copies Count bytes from Source's position (Count 0: the whole of Source
  // from its beginning). Returns the count copied; raises on a short transfer.
  int64_t CopyFrom(TStream &Source, int64_t Count);
};

// A stream over one block of memory.
//
// An own block grows in whole multiples of 4096 bytes and never shrinks; it
// is freed on destruction (std::free) unless DetachMemory took it. A wrapped
// caller block is borrowed: never grown, reallocated or freed; writes stop at
// its size. Bytes between the old end and a write beyond it are zeros.
class TLxMemoryStream : public TStream {
public:
  TLxMemoryStream() = default;
  // Wraps Size bytes at Memory (capacity = size = Size).
  TLxMemoryStream(void *Memory, int32_t Size);
  ~TLxMemoryStream() override;
  TLxMemoryStream(const TLxMemoryStream &) = delete;
  TLxMemoryStream &operator=(const TLxMemoryStream &) = delete;

  [[nodiscard]] int32_t Read(void *Buffer, int32_t Count) override;
  [[nodiscard]] int32_t Write(const void *Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  // Sets the size (growing the capacity when needed; raises EStreamError
  // "Out of memory while expanding memory stream" when it cannot grow).
  void SetSize(int64_t NewSize) override;
  void Clear();

  void *Memory() const { return FMemory; }
  int32_t Capacity() const { return FCapacity; }
  // Forgets the block without freeing it and returns it; the stream is empty
  // afterwards. An own block then belongs to the caller (std::free).
  void *DetachMemory();

private:
  bool Grow(int64_t NewSize);

  char *FMemory = nullptr;
  int32_t FPosition = 0;
  int32_t FSize = 0;
  int32_t FCapacity = 0;
  bool FBorrowed = false;
};

// One re-entrant critical section. ForWriting has no effect: readers and
// writers exclude each other alike. Also usable with std::lock_guard.
class TLxCriticalSection {
public:
  void Enter(bool ForWriting = true) {
    (void)ForWriting;
    FMutex.lock();
  }
  // Whether the section was entered (at once, never waiting).
  [[nodiscard]] bool TryEnter(bool ForWriting = true) {
    (void)ForWriting;
    return FMutex.try_lock();
  }
  void Leave(bool ForWriting = true) {
    (void)ForWriting;
    FMutex.unlock();
  }
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

private:
  std::recursive_mutex FMutex;
};

// Holds a critical section entered for its lifetime.
class TLxCriticalSectionGuard {
public:
  explicit TLxCriticalSectionGuard(TLxCriticalSection &ASection) : FSection(ASection) { FSection.Enter(); }
  ~TLxCriticalSectionGuard() { FSection.Leave(); }
  TLxCriticalSectionGuard(const TLxCriticalSectionGuard &) = delete;
  TLxCriticalSectionGuard &operator=(const TLxCriticalSectionGuard &) = delete;

private:
  TLxCriticalSection &FSection;
};

// An ordered list of object references. When it owns its objects,
// overwriting a slot, deleting a slot and destroying the list free the object
// that was there; Extract and ExtractAt take an object out without freeing
// it. Slots may hold null. Indexes out of range raise ELxPreconditionFailed.
template <class T> class TLxObjectList {
public:
  explicit TLxObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  ~TLxObjectList() { Clear(); }
  TLxObjectList(const TLxObjectList &) = delete;
  TLxObjectList &operator=(const TLxObjectList &) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  T *Items(int Index) const {
    Check(Index);
    return FItems[static_cast<size_t>(Index)];
  }
  T *operator[](int Index) const { return Items(Index); }
  // Puts Item into slot Index; the object that was there is freed when
  // owned and not Item itself.
  void SetItem(int Index, T *Item) {
    Check(Index);
    T *&slot = FItems[static_cast<size_t>(Index)];
    if (slot != Item) {
      T *old = std::exchange(slot, Item);
      Free(old);
    }
  }
  // Appends Item (the list takes it when owning); returns its index.
  int Add(T *Item) {
    FItems.push_back(Item);
    return Count() - 1;
  }
  void Insert(int Index, T *Item) {
    Require(Index >= 0 && Index <= Count(), "TLxObjectList: insert index out of range");
    FItems.insert(FItems.begin() + Index, Item);
  }
  // Removes slot Index, freeing its object when owned.
  void Delete(int Index) { Free(ExtractAt(Index)); }
  // Removes the first slot holding Item (freeing it when owned); its former
  // index, or -1 when absent.
  int Remove(T *Item) {
    int i = IndexOf(Item);
    if (i >= 0)
      Delete(i);
    return i;
  }
  // Takes the first slot holding Item out without freeing it; Item, or null.
  T *Extract(T *Item) {
    int i = IndexOf(Item);
    return i >= 0 ? ExtractAt(i) : nullptr;
  }
  T *ExtractAt(int Index) {
    Check(Index);
    T *item = FItems[static_cast<size_t>(Index)];
    FItems.erase(FItems.begin() + Index);
    return item;
  }
  int IndexOf(const T *Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == Item)
        return static_cast<int>(i);
    return -1;
  }
  // Grows with null slots or shrinks by deleting from the end.
  void SetCount(int NewCount) {
    Require(NewCount >= 0, "TLxObjectList: negative count");
    while (Count() > NewCount)
      Delete(Count() - 1);
    FItems.resize(static_cast<size_t>(NewCount), nullptr);
  }
  void Clear() { SetCount(0); }

  // Range-for over the slots (null slots included).
  typename std::vector<T *>::const_iterator begin() const { return FItems.begin(); }
  typename std::vector<T *>::const_iterator end() const { return FItems.end(); }

private:
  void Check(int Index) const { Require(Index >= 0 && Index < Count(), "TLxObjectList: index out of range"); }
  void Free(T *Item) {
    if (FOwnsObjects)
      delete Item;
  }

  std::vector<T *> FItems;
  bool FOwnsObjects;
};

// TLxObjectList behind a critical section taken by every operation. A
// caller that needs several operations to be atomic holds LockList() (a
// re-entrant section) around them.
template <class T> class TLxSynchronizedObjectList {
public:
  explicit TLxSynchronizedObjectList(bool AOwnsObjects = true) : FList(AOwnsObjects) {}

  TLxCriticalSection &LockList() { return FSection; }
  // The unguarded list, for iteration while LockList() is held.
  TLxObjectList<T> &Unguarded() { return FList; }

  bool OwnsObjects() {
    return Locked([&] { return FList.OwnsObjects(); });
  }
  void SetOwnsObjects(bool Value) {
    Locked([&] { FList.SetOwnsObjects(Value); });
  }

  int Count() {
    return Locked([&] { return FList.Count(); });
  }
  T *Items(int Index) {
    return Locked([&] { return FList.Items(Index); });
  }
  void SetItem(int Index, T *Item) {
    Locked([&] { FList.SetItem(Index, Item); });
  }
  int Add(T *Item) {
    return Locked([&] { return FList.Add(Item); });
  }
  void Insert(int Index, T *Item) {
    Locked([&] { FList.Insert(Index, Item); });
  }
  void Delete(int Index) {
    Locked([&] { FList.Delete(Index); });
  }
  int Remove(T *Item) {
    return Locked([&] { return FList.Remove(Item); });
  }
  T *Extract(T *Item) {
    return Locked([&] { return FList.Extract(Item); });
  }
  T *ExtractAt(int Index) {
    return Locked([&] { return FList.ExtractAt(Index); });
  }
  int IndexOf(const T *Item) {
    return Locked([&] { return FList.IndexOf(Item); });
  }
  void SetCount(int NewCount) {
    Locked([&] { FList.SetCount(NewCount); });
  }
  void Clear() {
    Locked([&] { FList.Clear(); });
  }

private:
  template <class F> auto Locked(F &&Fn) {
    TLxCriticalSectionGuard guard(FSection);
    return Fn();
  }

  TLxCriticalSection FSection;
  TLxObjectList<T> FList;
};

// A doubly linked list of fixed-size items with a cursor.
//
// Each node is one allocation: the links followed by a copy of the item's
// bytes. Position is the 0-based index of the cursor node; Position = Count
// is the state without a current node (Current() is null there).
class TDoubleLinkedList {
public:
  // Answers true when item A must come after item B.
  using TCompareFunc = std::function<bool(const void *A, const void *B)>;

  explicit TDoubleLinkedList(int32_t AItemSize);
  ~TDoubleLinkedList();
  TDoubleLinkedList(const TDoubleLinkedList &) = delete;
  TDoubleLinkedList &operator=(const TDoubleLinkedList &) = delete;

  int32_t ItemSize() const { return FItemSize; }
  int32_t Count() const { return FCount; }
  int32_t Position() const { return FPosition; }
  // The cursor item's bytes, or null when there is no cursor node.
  void *Current() const;

  // Inserts a copy of ItemSize bytes at Item before the cursor node (the
  // cursor stays on its node, whose position grows by one); without a cursor
  // node the copy is appended and the position becomes the new count.
  // Raises std::bad_alloc when memory runs out.
  void Insert(const void *Item);
  // Removes the cursor node; the cursor moves to its successor.
  void Delete();
  void First();
  void Last();
  // Next from the last node reaches the state without a node, and from
  // there returns to the first; Previous mirrors it.
  void Next();
  void Previous();
  // Moves the cursor to Value (0..Count); raises ELxPreconditionFailed for
  // a value outside.
  void SetPosition(int32_t Value);
  void Clear();
  // Stable merge sort by relinking nodes; the cursor ends on the first node.
  void Sort(const TCompareFunc &Compare);

private:
  struct TNode {
    TNode *Prev;
    TNode *Next;
  };
  static void *Data(TNode *Node) { return reinterpret_cast<char *>(Node) + sizeof(TNode); }
  static TNode *SortRun(TNode *Head, int32_t N, const TCompareFunc &Compare);

  int32_t FItemSize;
  TNode *FFirst = nullptr;
  TNode *FLast = nullptr;
  TNode *FCurrent = nullptr;
  int32_t FCount = 0;
  int32_t FPosition = 0;
};
