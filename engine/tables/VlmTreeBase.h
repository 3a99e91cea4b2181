// VlmTreeBase: the abstract search tree of index items that an index file
// (VlmIndexFile) or a B+ data file keeps in its client storage, and the item
// types the trees and the index layer share.
//
// An index item (TVlmLongIndexInfo) is a signed 32-bit record number followed
// by the key bytes the relation computed from the record (at most 32768).
// The trees never look inside an item: they order items only through the
// injected comparison (TVlmIsLessFunc), which for an index compares the key
// level by level and, when all levels agree, by record number, so the items
// of one tree are all distinct. A tree refuses to store the same item twice.
//
// Results of the find operations (both trees):
//    0  an item was found and copied out
//    1  none: empty tree, or the given item is the last / first
//   -1  the given item is not in the tree (FindNext, FindPrev; Find of an
//       empty B-tree)
// Failures are raised as exceptions: EVlmEngine 95 ("Index \"%s\" is corrupt
// and must be deleted", naming the storage) for bytes on disk that break the
// tree's rules, EVlmEngine 4 for an item the tree cannot take, EVlmEngine 171
// when the file cannot grow further, the page manager's exceptions for
// storage failures. The index file turns them into its own codes.
//
// Thread-safety: a tree belongs to its file and is used by one thread at a
// time under the relation's table locks; it holds no locks of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/VlmCommon.h"

class TVlmClientStorage;

// The largest key of an index item and the largest item.
constexpr int32_t kVlmMaxIndexKeySize = 32768;
constexpr int32_t kVlmMaxIndexItemSize = 4 + kVlmMaxIndexKeySize;

// An index item as it lies in memory: record number, then the key bytes.
// Buffers of an index are allocated with the index's item size; this view
// only names the parts.
struct TVlmLongIndexInfo {
  int32_t DateiVerweis; // record number
  uint8_t Key[kVlmMaxIndexKeySize];
};

// The second view of an item, used by link indexes.
#pragma pack(push, 1)
struct TVlmAdlIndexInfo {
  int32_t AdlRecNo;
  int32_t ADL_Nr;
  int32_t Rec_Nr;
  uint16_t Mask;
};
#pragma pack(pop)

// The item order. True when item X orders before item Y. Unique is set to
// false when the keys of X and Y agree (the items differ only in their record
// numbers) and left alone otherwise. Options are comparison options added to
// every level; the trees pass 0. Param is the compare parameter given to New
// or Open (for an index: its sort definition). It must read no more of an
// item than the index's item size: stored items of a B+ tree are handed over
// in a zero-padded copy of the largest item size, B-tree keys in place.
using TVlmIsLessFunc = std::function<bool(const uint8_t *X, const uint8_t *Y, bool &Unique, uint32_t Options,
                                          const void *Param)>;

class TVlmTreeBase {
public:
  // Storage: the file's client storage, borrowed. Offset: where the tree's
  // header lies in page 0. IsLess: the item order.
  TVlmTreeBase(TVlmClientStorage &AStorage, int32_t AOffset, TVlmIsLessFunc AIsLess);
  virtual ~TVlmTreeBase();
  TVlmTreeBase(const TVlmTreeBase &) = delete;
  TVlmTreeBase &operator=(const TVlmTreeBase &) = delete;

  // --- figures from the header (valid while open)
  virtual int16_t Version() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t ItemCount() const = 0;
  int32_t Offset() const { return FOffset; }
  // The tree header's size in bytes.
  virtual int32_t HeaderSize() const = 0;
  // The number of pages the tree's file needs (header page included).
  virtual int32_t Size() const = 0;
  virtual int32_t PageSize() const = 0;
  // The largest number of items the tree can hold.
  virtual int32_t CalcCapacity() const = 0;

  // A tree of the same kind, offset, order and version on Storage, closed.
  virtual std::unique_ptr<TVlmTreeBase> Clone(TVlmClientStorage &Storage) const = 0;
  // Makes an empty tree of PageSize bytes per page in the (open, writable)
  // storage and writes its header into page 0 at the offset. Raises
  // EVlmEngine 4 for a page size the tree cannot use.
  virtual void New(int32_t PageSize, const void *CompareParam) = 0;
  // Reads and checks the header in page 0 (EVlmEngine 95 for impossible
  // values); the storage's page size need not be the tree's yet. A failure
  // leaves the tree closed.
  virtual void Open(const void *CompareParam);
  // Reads every page once (warms the cache).
  virtual void Preload() = 0;
  // Sets the storage's page count to the tree's and writes every change.
  virtual void Flush() = 0;
  // Discards unwritten changes and rereads the header.
  virtual void Undo() = 0;
  // Drops the cached pages (another process may have changed the file) and
  // rereads the header.
  virtual void Update() = 0;
  // Releases the pages; the storage stays open (its owner closes it).
  virtual void Close() = 0;
  // Walks all items in order: their number and the number of neighbours in
  // the wrong order.
  virtual void Check(int32_t &ItemCount, int32_t &WrongSortCount) = 0;

  // --- search and walk (results above). Output buffers take MaxSize bytes;
  // the item is copied and the rest of the buffer zeroed. An output buffer
  // may be the input item itself.
  [[nodiscard]] virtual int FindFirst(uint8_t *Item, int32_t MaxSize) = 0;
  [[nodiscard]] virtual int FindLast(uint8_t *Item, int32_t MaxSize) = 0;
  [[nodiscard]] virtual int FindNext(const uint8_t *Item, uint8_t *SuccItem, int32_t SuccSize) = 0;
  [[nodiscard]] virtual int FindPrev(const uint8_t *Item, uint8_t *PrevItem, int32_t PrevSize) = 0;
  // The smallest item equal to or greater than Item.
  [[nodiscard]] virtual int Find(const uint8_t *Item, uint8_t *FoundItem, int32_t FoundSize) = 0;
  // The 1-based position of Item in the order, 0 when it is not in the tree.
  [[nodiscard]] virtual int32_t CalcItemSequenceNo(const uint8_t *Item) = 0;

  // --- changes
  // Inserts Item of ItemSize bytes. Raises EVlmEngine 4 for an item that is
  // in the tree already or does not fit a page, 171 when the file is full.
  virtual void Insert(const uint8_t *Item, int32_t ItemSize) = 0;
  // Removes Item; false when it is not in the tree.
  [[nodiscard]] virtual bool Delete(const uint8_t *Item) = 0;
  // Removes every item; the file shrinks to its header page(s).
  virtual void Clear() = 0;
  // Nothing: items are inserted one by one.
  virtual void BulkInsert() {}

  TVlmClientStorage &Storage() const { return *FStorage; }
  // The largest item the tree takes.
  virtual int32_t MaxItemSize() const = 0;

protected:
  // Open's two steps: the page sites of an open tree, the cached header.
  virtual void AttachSites() = 0;
  virtual void ReadHeader() = 0;
  bool IsLess(const uint8_t *X, const uint8_t *Y) const;
  // Items neither of which orders before the other.
  bool IsEqual(const uint8_t *X, const uint8_t *Y) const { return !IsLess(X, Y) && !IsLess(Y, X); }
  [[noreturn]] void RaiseCorrupt(const std::string &Where) const;
  [[noreturn]] void RaiseCannotInsert() const;
  // Copies Size bytes to Dest and zeroes the rest of its MaxSize bytes;
  // raises 95 when the stored item is larger than the buffer.
  void CopyOut(const uint8_t *Source, int32_t Size, uint8_t *Dest, int32_t MaxSize) const;

  TVlmClientStorage *FStorage; // borrowed
  int32_t FOffset;
  TVlmIsLessFunc FOnIsLess;
  const void *FIsLessParam = nullptr;
  bool FIsOpen = false;
};

// Whether Value is a power of two in Low .. High.
bool VlmIsPageSizeIn(int64_t Value, int64_t Low, int64_t High);
