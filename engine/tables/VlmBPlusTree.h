// VlmBPlusTree: a B+ tree of variable-size items on slotted pages. It holds
// every index of a level-6 table whose keys have variable size, and the
// records of a B+ data file.
//
// Tree header, 22 bytes at the tree's offset in page 0 (6 in an index file,
// 11 in a B+ data file; little-endian):
//
//   0   4  page count (pages 0 .. count - 1 exist; page 0 is the header page)
//   4   2  height (0 = empty tree)
//   6   4  root page number (0 when empty)
//   10  4  head of the chain of freed pages (0 = none)
//   14  4  page size in bytes
//   18  4  item count
//
// Slotted page of S bytes with c items:
//
//   leaf:   0 prev leaf | 4 next leaf (0 = none) | items from 8 ...
//   inner:  0 leftmost child | items from 4 ...
//   ... free ... | end of item c-1 | ... | end of item 0 | c (u16)
//
// The u16 at S - 2 is c; the u16 at S - 2 - 2(k + 1) is the end offset of
// item k; item 0 starts at the item area start, item k + 1 where item k
// ends. A leaf item is a whole item; an inner item is a separator key
// followed by the 4-byte number of the child right of it (child 0 is the
// leftmost child, child k + 1 the one after key k). Whether a page is a
// leaf follows from its level: the pages at depth height - 1 are leaves. A
// freed page holds the previous head of the freed-page chain in bytes 0..3.
// New pages are always appended; the file shrinks only when its last page
// is freed.
//
// Every page is checked when it is loaded: the count and the end offsets
// must describe items inside the page, child and leaf links must name
// existing pages; leaf-chain walks stop after the page count. A page size
// must be a power of two from 128 to 65536 (the slot words are 16-bit); an
// item may take at most a quarter of a page less a few bytes, so that a
// split always leaves room for it (a whole page when the order is decided by
// a short prefix of the items, as in a B+ data file).
//
// A leaf split hands the parent the shortest separator the item order
// accepts (a prefix of the right page's first item, checked against the
// left page's last item), so inner pages stay wide for large items. An
// insertion at the end of the rightmost path keeps the full page and starts
// a new one; sorted insertions (index builds, growing record ids) thus fill
// their pages and need no descent.
//
// Thread-safety: as TVlmTreeBase (one thread at a time).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/storage/VlmPageMan.h"
#include "engine/tables/VlmTreeBase.h"

// The tree kind magic of a B+ tree index file.
constexpr uint32_t kVlmBPlusTreeMagic = 0xA66678C9u;
constexpr int32_t kVlmBPlusTreeHeaderSize = 22;
constexpr int32_t kVlmBPlusMinPageSize = 128;
constexpr int32_t kVlmBPlusMaxPageSize = 65536;

// One page of the tree loaded on a page site: leaf (items from 8) or inner
// page (items from 4). The site is owned.
class TVlmBPlusPage {
public:
  TVlmBPlusPage(TVlmClientStorage &Storage, bool AIsLeaf);
  TVlmBPlusPage(const TVlmBPlusPage &) = delete;
  TVlmBPlusPage &operator=(const TVlmBPlusPage &) = delete;

  bool IsLeaf() const { return FItemOffset == 8; }
  void SetLeaf(bool Leaf) { FItemOffset = Leaf ? 8 : 4; }
  int32_t PageNo() const { return FStoragePage->PageNo(); }
  TVlmStoragePageSite &Site() { return *FStoragePage; }

  int32_t Count();
  int32_t ItemStart(int32_t K);
  int32_t ItemEnd(int32_t K);
  int32_t ItemSize(int32_t K) { return ItemEnd(K) - ItemStart(K); }
  const uint8_t *Item(int32_t K);
  // The key part of item K (inner items: without the child number).
  int32_t GetKeySize(int32_t K) { return IsLeaf() ? ItemSize(K) : ItemSize(K) - 4; }
  // Free bytes between the last item and the slot words.
  int32_t FreeSpace();
  // Bytes in use: items, slot words and the count word.
  int32_t UsedSpace();
  // (used item bytes + 2 x count + 2) x 100 div page size.
  int32_t Fill();
  bool CanInsert(int32_t KeySize);
  // Child I (0 = leftmost) of an inner page.
  int32_t Child(int32_t I);
  void SetChild(int32_t I, int32_t PageNo);
  int32_t Link(int32_t Offset); // prev (0) or next (4) of a leaf
  void SetLink(int32_t Offset, int32_t PageNo);

  // An empty page (all bytes zero).
  void InitializePage();
  // Inserts at position K an item of KeySize bytes followed (inner pages)
  // by the 4-byte child Data. The caller checked CanInsert.
  void InsertKey(int32_t K, const uint8_t *Key, int32_t Data, int32_t KeySize);
  void RemoveItem(int32_t K);
  // Moves items From .. count - 1 to the (empty) page Dest.
  void MoveItemsTo(int32_t From, TVlmBPlusPage &Dest);
  // Appends all items of Source.
  void AppendItems(TVlmBPlusPage &Source);
  // Whether all items of Other, plus ExtraItem bytes of one more item, fit
  // in this page together with its own.
  bool CanMerge(TVlmBPlusPage &Other, int32_t ExtraItem);

  // Checks count, offsets and links against the page and a page count;
  // false for a damaged page.
  bool IsSound(int32_t PageCount);

private:
  uint8_t *Mem() { return FStoragePage->Memory(); }
  int32_t Size() const { return FStoragePage->PageSize(); }
  void SetCount(int32_t C);
  void SetEnd(int32_t K, int32_t End);
  int32_t SlotPos(int32_t K) { return Size() - 2 - 2 * (K + 1); }

  std::unique_ptr<TVlmStoragePageSite> FStoragePage;
  int32_t FItemOffset;
};

class TVlmBPlusTree : public TVlmTreeBase {
public:
  TVlmBPlusTree(TVlmClientStorage &AStorage, int32_t AOffset, TVlmIsLessFunc AIsLess, int16_t AVersion);
  ~TVlmBPlusTree() override;

  int16_t Version() const override { return FVersion; }
  int32_t Height() const override { return FHeight; }
  int32_t ItemCount() const override { return FItemCount; }
  int32_t HeaderSize() const override { return kVlmBPlusTreeHeaderSize; }
  int32_t Size() const override { return FPageCount; }
  int32_t PageSize() const override { return FPageSize; }
  int32_t CalcCapacity() const override { return 2147483647; }
  static int32_t CalcPageSize(int16_t Version, int32_t MaxKeySize, int32_t Capacity);
  int32_t MaxItemSize() const override {
    return FKeyPrefix > 0 ? MaxPrefixedItemSizeFor(FPageSize) : MaxItemSizeFor(FPageSize);
  }
  // The largest item when separators may be whole items: a quarter page
  // less a few bytes, so that every split leaves room.
  static int32_t MaxItemSizeFor(int32_t PageSize) { return (PageSize - 10) / 4 - 8; }
  // The largest item when the order is decided by a short prefix (see
  // SetKeyPrefix): one item fills a leaf (item area from 8, one slot word
  // and the count word).
  static int32_t MaxPrefixedItemSizeFor(int32_t PageSize) { return PageSize - 12; }
  // The order of items is decided by their first Bytes bytes (a B+ data
  // file: the record id); separators are then never longer than that, and
  // items may take up to MaxPrefixedItemSizeFor. 0: not known.
  void SetKeyPrefix(int32_t Bytes) { FKeyPrefix = Bytes; }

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
  void Insert(const uint8_t *Item, int32_t ItemSize) override;
  [[nodiscard]] bool Delete(const uint8_t *Item) override;
  void Clear() override;

  // The root page number and the freed-page chain head (for tests and tools).
  int32_t Root() const { return FRoot; }
  int32_t FreeHead() const { return FFreeHead; }
  // Tree pages occupy storage pages from PageBase on (0 in an index file):
  // tree page p lies in storage page p + PageBase. Set before New or Open.
  void SetPageBase(int32_t Value) { FPageBase = Value; }

private:
  struct TLevel {
    std::unique_ptr<TVlmBPlusPage> Page;
    int32_t Pos = 0; // child index (inner) or search position (leaf)
  };
  // A page found sound since its bytes were read (TileStamp), as a leaf or
  // an inner page, for a tree of at most PageCount pages; direct-mapped by
  // page number.
  struct TCheckedPage {
    int32_t PageNo = 0;
    int32_t PageCount = 0;
    bool Leaf = false;
    uint64_t Stamp = 0;
  };
  // Clears FLeafPathValid when a change of the tree ends, also by an
  // exception.
  struct TLeafPathChange {
    bool &Valid;
    explicit TLeafPathChange(bool &AValid) : Valid(AValid) { Valid = false; }
    ~TLeafPathChange() { Valid = false; }
    TLeafPathChange(const TLeafPathChange &) = delete;
    TLeafPathChange &operator=(const TLeafPathChange &) = delete;
  };

  void AttachSites() override;
  void ReadHeader() override;
  void WriteHeader();
  void ResetPath();
  // The page of level L loaded at PageNo and checked.
  TVlmBPlusPage &LoadLevel(int32_t L, int32_t PageNo);
  // Loads PageNo on Page and checks it.
  void LoadChecked(TVlmBPlusPage &Page, int32_t PageNo, bool Leaf);
  // Descends to the leaf for Item; true when the leaf holds it (at Pos - 1).
  bool Descend(const uint8_t *Item);
  // Item (key) K of Page copied into the probe buffer.
  const uint8_t *Probe(TVlmBPlusPage &Page, int32_t K);
  // Upper bound: the first item of Page greater than Item.
  int32_t SearchPos(TVlmBPlusPage &Page, const uint8_t *Item, int32_t KeyCount);
  // Descends along the leftmost (First) or rightmost children to a leaf.
  void DescendEdge(bool First);
  // A step from Item to its neighbour on the leaf of the last descent, when
  // Item still lies there just before the remembered position and the
  // neighbour is on the same leaf: true with the neighbour in Dest (and the
  // position moved past it); false when the walk must descend.
  bool StepOnLeaf(const uint8_t *Item, bool Forward, uint8_t *Dest, int32_t MaxSize);
  // Copies out the first (First) or last item of the first non-empty leaf
  // from the leaf loaded on Leaf along the chain in that direction; 1 when
  // there is none.
  int FromChain(TVlmBPlusPage &Leaf, bool Forward, bool StartWithNext, uint8_t *Dest, int32_t MaxSize);
  int32_t ToStoragePage(int32_t TreePage) const { return TreePage + FPageBase; }
  int32_t AllocPage(TVlmBPlusPage &Page, bool Leaf);
  void FreePage(int32_t PageNo);
  // Walks the freed-page chain (bounded by the page count): a loop or a
  // page outside the file raises 95.
  void CheckFreeChain();
  // Inserts Key (with child Data for inner levels) at Pos on level L,
  // splitting as needed; returns the number of levels added above L.
  int32_t InsertAt(int32_t L, int32_t Pos, const uint8_t *Key, int32_t KeySize, int32_t Data);
  // Where a full page splits (see the implementation); ToRight tells which
  // page takes the pending entry. Append: the insertion is at the end of
  // the rightmost path.
  int32_t ChooseSplit(TVlmBPlusPage &Page, int32_t Pos, int32_t KeySize, bool Append, bool &ToRight);
  // The shortest key that separates Left (the left page's last item) from
  // Right (the right page's first item) under the item order.
  std::vector<uint8_t> ShortSeparator(const uint8_t *Left, int32_t LeftSize, const uint8_t *Right,
                                      int32_t RightSize);
  // Bytes zero-padded to the largest item size in Buffer.
  static const uint8_t *Padded(std::vector<uint8_t> &Buffer, const uint8_t *Bytes, int32_t Size);
  // Whether the levels above L were entered at their last child.
  bool PathIsRightmost(int32_t L);
  // True when the path of the last insertion still ends at the tree's last
  // item and Item orders after it (then the leaf position is set to the
  // end); no descent is needed.
  bool OnAppendPath(const uint8_t *Item);
  void Rebalance(int32_t L);
  bool TryMerge(TVlmBPlusPage &Left, TVlmBPlusPage &Right, TVlmBPlusPage &Parent, int32_t SepIndex);
  TVlmBPlusPage &Work(int I, bool Leaf);

  int16_t FVersion;
  int32_t FPageBase = 0;
  std::unique_ptr<TVlmStoragePageSite> FHeaderPageSite;
  std::unique_ptr<TVlmBPlusPage> FWorkPages[2];
  int32_t FValueSize = 0;
  std::vector<TLevel> FPages; // root first
  std::array<TCheckedPage, 256> FCheckedPages{};
  // The leaf level of FPages is the leaf the last search or step reached,
  // unchanged since (StepOnLeaf may use it).
  bool FLeafPathValid = false;
  std::vector<uint8_t> FProbe;                             // kVlmMaxIndexItemSize bytes once used
  std::vector<uint8_t> FSepLeft, FSepRight, FSepCandidate; // likewise
  int32_t FKeyPrefix = 0;
  bool FAppendPath = false; // FPages is the path to the tree's last item
  bool FSplit = false;      // the current insertion split a page
  int32_t FProbeUsed = 0;
  // The header, as read or last written.
  int32_t FPageCount = 0;
  int32_t FHeight = 0;
  int32_t FRoot = 0;
  int32_t FFreeHead = 0;
  int32_t FPageSize = 0;
  int32_t FItemCount = 0;
};
