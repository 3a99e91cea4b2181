// VlmBTree: the B-tree of fixed-size items that holds every index whose keys
// have a fixed size (levels 4 to 6).
//
// Tree header, 24 bytes at the tree's offset in page 0 (little-endian):
//
//   0   4  page size in bytes
//   4   2  key size (the index's item size)
//   6   2  B-tree item size = key size + 4
//   8   2  height (0 = empty)
//   10  4  page count: the highest page number in use (page 0 is the header)
//   14  2  order n = ((page size - 6) div item size) div 2
//   16  2  page capacity 2n
//   18  4  head of the chain of freed pages (0 = none)
//   22  2  unused, 0
//
// The item count (signed 32-bit) lies in page 0 at an offset the owner
// gives (in an index file right after the tree header).
//
// Page (the root is always page 1):
//
//   0  4  leftmost child page number (0 in leaves)
//   4  2  item count c (0 .. 2n)
//   6     c items of item size: the 4-byte number of the child right of the
//         item, then the key
//
// A freed page holds the head of the freed-page chain negated in its first
// 4 bytes (the rest zero); freed pages are taken again before the file
// grows. The chain read from a file is walked once before its first page is
// taken, and by Check: a loop or a page in use on it is damage.
//
// Every page is checked when loaded: c at most 2n, the children of an inner
// page between 1 and the page count, those of a leaf 0. The page size must
// be a power of two from 128 to 16,777,216 and give an order of at least 1.
//
// Thread-safety: as TVlmTreeBase (one thread at a time).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/tables/VlmTreeBase.h"

// The tree kind magic of a B-tree index file (15021999).
constexpr uint32_t kVlmBTreeMagic = 0x00E537AFu;
constexpr int32_t kVlmBTreeHeaderSize = 24;
constexpr int32_t kVlmBTreeMinPageSize = 128;
constexpr int32_t kVlmBTreeMaxPageSize = 16777216;
// The highest page number a B-tree may use.
constexpr int32_t kVlmBTreeMaxPageCount = 1073741822;

class TVlmBTree : public TVlmTreeBase {
public:
  // ItemCountOffset: where page 0 holds the item count. KeySize: the item
  // size of the index, used by New (Open reads it from the header).
  TVlmBTree(TVlmClientStorage &AStorage, int32_t AOffset, int32_t AItemCountOffset, int32_t AKeySize,
            TVlmIsLessFunc AIsLess, int16_t AVersion);
  ~TVlmBTree() override;

  int16_t Version() const override { return FVersion; }
  int32_t Height() const override { return FHeight; }
  int32_t ItemCount() const override { return FItemCount; }
  int32_t HeaderSize() const override { return kVlmBTreeHeaderSize; }
  int32_t Size() const override { return FPageCount + 1; }
  int32_t PageSize() const override { return FPageSize; }
  int32_t CalcCapacity() const override;
  // The page size for items of MaxKeySize bytes and Capacity items: from
  // 4096 doubled while the page is smaller than s + 8, then while fewer than
  // 39 items fit (s = MaxKeySize + 4 from level 4 on, + 2 below), then below
  // level 4 while the page cannot address twice Capacity; at most 16 MiB
  // (16384 below level 4).
  static int32_t CalcPageSize(int16_t Version, int32_t MaxKeySize, int32_t Capacity);
  int32_t MaxItemSize() const override { return FKeySize; }
  int32_t Order() const { return FOrder; }
  int32_t FreeHead() const { return FFreeHead; }
  // 0 ok, 1 bad position, 2 page not readable, 3 write failure, 98 bad page
  // size or order: the last failure's kind.
  int32_t TreeError() const { return FTreeError; }

  std::unique_ptr<TVlmTreeBase> Clone(TVlmClientStorage &Storage) const override;
  void New(int32_t PageSize, const void *CompareParam) override;
  void Preload() override;
  void Flush() override;
  void Undo() override;
  void Update() override;
  void Close() override;
  void Check(int32_t &ItemCount, int32_t &WrongSortCount) override;

  [[nodiscard]] int FindFirst(uint8_t *Item, int32_t MaxSize) override;
  [[nodiscard]] int FindLast(uint8_t *Item, int32_t MaxSize) override;
  [[nodiscard]] int FindNext(const uint8_t *Item, uint8_t *SuccItem, int32_t SuccSize) override;
  [[nodiscard]] int FindPrev(const uint8_t *Item, uint8_t *PrevItem, int32_t PrevSize) override;
  [[nodiscard]] int Find(const uint8_t *Item, uint8_t *FoundItem, int32_t FoundSize) override;
  [[nodiscard]] int32_t CalcItemSequenceNo(const uint8_t *Item) override;
  // Items must be exactly the key size. A descent that fails raises
  // EVlmEngine 90 "BTree error while searching start node for insertion",
  // a root split that fails "BTree error while inserting item in root page".
  void Insert(const uint8_t *Item, int32_t ItemSize) override;
  // Any failure is EVlmEngine 5 ("Cannot delete from index").
  [[nodiscard]] bool Delete(const uint8_t *Item) override;
  void Clear() override;

private:
  struct TLevel {
    std::unique_ptr<TVlmStoragePageSite> Site;
    int32_t Pos = 0; // the child taken / the item found
  };
  // A page found sound since its bytes were read (TileStamp), as a leaf or
  // an inner page; direct-mapped by page number.
  struct TCheckedPage {
    int32_t PageNo = 0;
    bool Leaf = false;
    uint64_t Stamp = 0;
  };

  void AttachSites() override;
  void ReadHeader() override;
  void WriteHeader();
  void ResetPath();
  [[noreturn]] void Fail(int32_t TreeError, const std::string &Where);
  uint8_t *Page(int32_t L);
  TVlmStoragePageSite &LoadLevel(int32_t L, int32_t PageNo);
  void CheckPage(TVlmStoragePageSite &Site, bool Leaf);
  int32_t Count(uint8_t *P) const { return VlmLoad<uint16_t>(P + 4); }
  uint8_t *ItemAt(uint8_t *P, int32_t I) const { return P + 6 + static_cast<size_t>(I) * FItemSize; }
  int32_t Child(uint8_t *P, int32_t I) const;
  // Descends for Item; the level and index where it was found, or the leaf
  // level and its search position with Found false.
  bool Descend(const uint8_t *Item, int32_t &Level);
  // Descends from level L along children Pos (First: leftmost, else
  // rightmost) down to a leaf.
  void DescendEdge(int32_t L, bool First);
  // The key of the first ancestor above level L whose path position lets the
  // walk go on (forward: Pos < count; backward: Pos > 0); 1 when none.
  int Climb(int32_t L, bool Forward, uint8_t *Dest, int32_t MaxSize);
  int32_t BinarySearch(uint8_t *P, const uint8_t *Item);
  // A step from Item to its neighbour on the leaf of the last descent, when
  // Item still lies there at the remembered position and the neighbour is
  // on the same leaf: true with the neighbour in Dest (and the position
  // moved to it); false when the walk must descend from the root.
  bool StepOnLeaf(const uint8_t *Item, bool Forward, uint8_t *Dest, int32_t MaxSize);
  // Walks the freed-page chain once (bounded by the page count): a loop, a
  // page out of range or a page in use on it raises 95.
  void CheckFreeChain();
  int32_t TakePage();
  void FreePage(int32_t PageNo);
  void InsertInto(int32_t L, int32_t Pos, const uint8_t *Key, int32_t RightChild);
  bool DeleteItem(const uint8_t *Item);
  void RemoveFrom(uint8_t *P, TVlmStoragePageSite &Site, int32_t I);
  void FixUnderflow(int32_t L);
  int32_t CountSubtree(int32_t PageNo, int32_t L, int32_t &Budget);

  int32_t FItemCountOffset;
  int32_t FPageSize = 0;
  int32_t FKeySize;
  int32_t FItemSize;
  int32_t FOrder = 0;
  int32_t FPageCapacity = 0;
  int16_t FVersion;
  int32_t FTreeError = 0;
  int32_t FHeight = 0;
  int32_t FPageCount = 0;
  int32_t FFreeHead = 0;
  bool FFreeChainChecked = false; // the chain read from the file was walked
  int32_t FItemCount = 0;
  std::unique_ptr<TVlmStoragePageSite> FHeaderPage;
  std::unique_ptr<TVlmStoragePageSite> FWork;
  std::vector<TLevel> FPath; // root first
  std::array<TCheckedPage, 256> FCheckedPages{};
  // The leaf level of FPath is the leaf the last search or step reached,
  // unchanged since (StepOnLeaf may use it).
  bool FLeafPathValid = false;
  // Clears FLeafPathValid when a change of the tree ends, also by an
  // exception.
  struct TLeafPathChange {
    bool &Valid;
    explicit TLeafPathChange(bool &AValid) : Valid(AValid) { Valid = false; }
    ~TLeafPathChange() { Valid = false; }
    TLeafPathChange(const TLeafPathChange &) = delete;
    TLeafPathChange &operator=(const TLeafPathChange &) = delete;
  };
};
