// VlmBTree: the classic B-tree of order n (pages between n and 2n items, the
// root between 1 and 2n).
//
// Invariants:
//  1. Within a page the keys increase; every key below child i is less than
//     key i, every key below child i + 1 greater.
//  2. FPath[L] is the page of level L on the last descent; FPath[L].Pos is
//     the child taken (inner levels), or the position of the item found /
//     the search position on the last level visited. Changes leave the
//     positions stale; every operation descends again.
//  3. The header fields are cached in members and written to page 0 by
//     WriteHeader after every change.
#include "engine/tables/VlmBTree.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmByteImage.h"

namespace {
enum : int32_t {
  hPageSize = 0,
  hKeySize = 4,
  hItemSize = 6,
  hHeight = 8,
  hPageCount = 10,
  hOrder = 14,
  hCapacity = 16,
  hFreeHead = 18
};
constexpr int32_t kMaxHeight = 48;
constexpr int32_t kRootPage = 1;
} // namespace

TVlmBTree::TVlmBTree(TVlmClientStorage &AStorage, int32_t AOffset, int32_t AItemCountOffset, int32_t AKeySize,
                     TVlmIsLessFunc AIsLess, int16_t AVersion)
    : TVlmTreeBase(AStorage, AOffset, std::move(AIsLess)), FItemCountOffset(AItemCountOffset),
      FKeySize(AKeySize), FItemSize(AKeySize + 4), FVersion(AVersion) {}

TVlmBTree::~TVlmBTree() {
  try {
    Close();
  } catch (...) {
    // best effort: a destructor never raises
  }
}

int32_t TVlmBTree::CalcCapacity() const {
  if (FVersion >= 4)
    return 2147483647;
  const int64_t perPage = FItemSize > 0 ? FPageSize / FItemSize : 0;
  return static_cast<int32_t>(std::min<int64_t>(perPage * 65535, 2147483647));
}

int32_t TVlmBTree::CalcPageSize(int16_t Version, int32_t MaxKeySize, int32_t Capacity) {
  const int64_t s = int64_t{MaxKeySize} + (Version >= 4 ? 4 : 2);
  const int64_t maxSize = Version >= 4 ? kVlmBTreeMaxPageSize : 16384;
  int64_t size = 4096;
  while (size < s + 8 && size < maxSize)
    size *= 2;
  while (size / s < 39 && size < maxSize)
    size *= 2;
  if (Version < 4)
    while ((size / s) * 65535 < 2 * int64_t{Capacity} && size < maxSize)
      size *= 2;
  return static_cast<int32_t>(size);
}

std::unique_ptr<TVlmTreeBase> TVlmBTree::Clone(TVlmClientStorage &Storage) const {
  return std::make_unique<TVlmBTree>(Storage, FOffset, FItemCountOffset, FKeySize, FOnIsLess, FVersion);
}

void TVlmBTree::Fail(int32_t TreeError, const std::string &Where) {
  FTreeError = TreeError;
  RaiseCorrupt(Where);
}

void TVlmBTree::New(int32_t PageSize, const void *CompareParam) {
  TLeafPathChange change(FLeafPathValid);
  const int64_t order = FItemSize > 4 ? ((int64_t{PageSize} - 6) / FItemSize) / 2 : 0;
  if (!VlmIsPageSizeIn(PageSize, kVlmBTreeMinPageSize, kVlmBTreeMaxPageSize) || order < 1 || order > 32767 ||
      FKeySize < 1 || FKeySize > kVlmMaxIndexItemSize || FOffset + kVlmBTreeHeaderSize > PageSize ||
      FItemCountOffset + 4 > PageSize) {
    FTreeError = 98;
    RaiseCannotInsert();
  }
  Close();
  FIsLessParam = CompareParam;
  AttachSites();
  FPageSize = PageSize;
  FOrder = static_cast<int32_t>(order);
  FPageCapacity = 2 * FOrder;
  FHeight = 0;
  FPageCount = kRootPage;
  FFreeHead = 0;
  FFreeChainChecked = true;
  FItemCount = 0;
  FTreeError = 0;
  FIsOpen = true;
  FHeaderPage->InitPage(0);
  FWork->InitPage(kRootPage);
  FWork->Modify();
  std::memset(FWork->Memory(), 0, static_cast<size_t>(FPageSize));
  WriteHeader();
}

void TVlmBTree::AttachSites() {
  FHeaderPage = FStorage->CreatePageSite();
  FWork = FStorage->CreatePageSite();
}

void TVlmBTree::ReadHeader() {
  ResetPath();
  FFreeChainChecked = false;
  FHeaderPage->LoadPage(0);
  const int32_t o = FOffset;
  if (o + kVlmBTreeHeaderSize > FHeaderPage->PageSize() || FItemCountOffset + 4 > FHeaderPage->PageSize())
    Fail(98, "header outside page 0");
  FPageSize = FHeaderPage->ReadInt32(o + hPageSize);
  FKeySize = static_cast<uint16_t>(FHeaderPage->ReadInt16(o + hKeySize));
  FItemSize = static_cast<uint16_t>(FHeaderPage->ReadInt16(o + hItemSize));
  FHeight = static_cast<uint16_t>(FHeaderPage->ReadInt16(o + hHeight));
  FPageCount = FHeaderPage->ReadInt32(o + hPageCount);
  FOrder = static_cast<uint16_t>(FHeaderPage->ReadInt16(o + hOrder));
  FPageCapacity = static_cast<uint16_t>(FHeaderPage->ReadInt16(o + hCapacity));
  FFreeHead = FHeaderPage->ReadInt32(o + hFreeHead);
  FItemCount = FHeaderPage->ReadInt32(FItemCountOffset);
  if (!VlmIsPageSizeIn(FPageSize, kVlmBTreeMinPageSize, kVlmBTreeMaxPageSize) || FKeySize < 1 ||
      FItemSize != FKeySize + 4 || FOrder < 1 || FOrder != ((FPageSize - 6) / FItemSize) / 2 ||
      FPageCapacity != 2 * FOrder)
    Fail(98, "page size or order");
  if (FPageCount < kRootPage || FPageCount > kVlmBTreeMaxPageCount ||
      (int64_t{FPageCount} + 1) * FPageSize > FStorage->Size() || FHeight > kMaxHeight || FFreeHead < 0 ||
      FFreeHead > FPageCount || FItemCount < 0)
    Fail(1, "header fields");
}

void TVlmBTree::WriteHeader() {
  FHeaderPage->LoadPage(0);
  FHeaderPage->Modify();
  const int32_t o = FOffset;
  FHeaderPage->WriteInt32(o + hPageSize, FPageSize);
  FHeaderPage->WriteInt16(o + hKeySize, static_cast<int16_t>(FKeySize));
  FHeaderPage->WriteInt16(o + hItemSize, static_cast<int16_t>(FItemSize));
  FHeaderPage->WriteInt16(o + hHeight, static_cast<int16_t>(FHeight));
  FHeaderPage->WriteInt32(o + hPageCount, FPageCount);
  FHeaderPage->WriteInt16(o + hOrder, static_cast<int16_t>(FOrder));
  FHeaderPage->WriteInt16(o + hCapacity, static_cast<int16_t>(FPageCapacity));
  FHeaderPage->WriteInt32(o + hFreeHead, FFreeHead);
  FHeaderPage->WriteInt16(o + 22, 0);
  FHeaderPage->WriteInt32(FItemCountOffset, FItemCount);
}

void TVlmBTree::ResetPath() {
  FPath.clear();
  FLeafPathValid = false;
}

void TVlmBTree::Close() {
  ResetPath();
  FWork.reset();
  FHeaderPage.reset();
  FIsOpen = false;
}

void TVlmBTree::Flush() {
  FStorage->SetPageCount(FPageCount + 1);
  FStorage->Flush();
}

void TVlmBTree::Undo() {
  ResetPath();
  FWork->UnloadPage();
  FStorage->Undo();
  ReadHeader();
}

void TVlmBTree::Update() {
  ResetPath();
  FWork->UnloadPage();
  FStorage->Invalidate();
  ReadHeader();
}

int32_t TVlmBTree::Child(uint8_t *P, int32_t I) const {
  return I == 0 ? VlmLoad<int32_t>(P) : VlmLoad<int32_t>(ItemAt(P, I - 1));
}

void TVlmBTree::CheckPage(TVlmStoragePageSite &Site, bool Leaf) {
  uint8_t *p = Site.Memory();
  const int32_t c = Count(p);
  if (c > FPageCapacity || c < 1) // a tree of height 1 or more has no empty page
    Fail(1, "item count of page " + std::to_string(Site.PageNo()));
  for (int32_t i = 0; i <= c; ++i) {
    const int32_t child = Child(p, i);
    if (Leaf ? child != 0 : (child < 1 || child > FPageCount))
      Fail(1, "child of page " + std::to_string(Site.PageNo()));
  }
}

TVlmStoragePageSite &TVlmBTree::LoadLevel(int32_t L, int32_t PageNo) {
  if (PageNo < 1 || PageNo > FPageCount)
    Fail(1, "page number " + std::to_string(PageNo));
  if (static_cast<int32_t>(FPath.size()) <= L)
    FPath.resize(static_cast<size_t>(L) + 1);
  for (int32_t i = 0; i < L; ++i) // a page twice on one path is a cycle
    if (FPath[static_cast<size_t>(i)].Site && FPath[static_cast<size_t>(i)].Site->PageNo() == PageNo)
      Fail(1, "page " + std::to_string(PageNo) + " twice on a path");
  auto &site = FPath[static_cast<size_t>(L)].Site;
  if (!site)
    site = FStorage->CreatePageSite();
  try {
    site->LoadPage(PageNo);
  } catch (const EVlmPageManager &) {
    FTreeError = 2;
    throw;
  }
  // A page found sound since its bytes were read changed only through
  // this engine's own writes: it is checked again only when read anew.
  const bool leaf = L == FHeight - 1;
  const uint64_t stamp = site->TileStamp();
  TCheckedPage &checked = FCheckedPages[static_cast<size_t>(PageNo) % FCheckedPages.size()];
  if (stamp == 0 || checked.Stamp != stamp || checked.PageNo != PageNo || checked.Leaf != leaf) {
    checked = {};
    CheckPage(*site, leaf);
    checked = {PageNo, leaf, stamp};
  }
  return *site;
}

uint8_t *TVlmBTree::Page(int32_t L) { return FPath[static_cast<size_t>(L)].Site->Memory(); }

int32_t TVlmBTree::BinarySearch(uint8_t *P, const uint8_t *Item) {
  // The first key not less than Item.
  int32_t lo = 0, hi = Count(P);
  for (int steps = 0; lo < hi; ++steps) {
    if (steps > 100)
      Fail(1, "search does not end");
    const int32_t mid = lo + (hi - lo) / 2;
    if (IsLess(ItemAt(P, mid) + 4, Item))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool TVlmBTree::Descend(const uint8_t *Item, int32_t &Level) {
  FLeafPathValid = false;
  int32_t page = kRootPage;
  for (int32_t l = 0; l < FHeight; ++l) {
    LoadLevel(l, page);
    uint8_t *p = Page(l);
    const int32_t pos = BinarySearch(p, Item);
    FPath[static_cast<size_t>(l)].Pos = pos;
    Level = l;
    FLeafPathValid = l == FHeight - 1;
    if (pos < Count(p) && !IsLess(Item, ItemAt(p, pos) + 4))
      return true;
    if (l < FHeight - 1)
      page = Child(p, pos);
  }
  return false;
}

void TVlmBTree::DescendEdge(int32_t L, bool First) {
  FLeafPathValid = false;
  int32_t page = Child(Page(L), FPath[static_cast<size_t>(L)].Pos);
  for (int32_t l = L + 1; l < FHeight; ++l) {
    LoadLevel(l, page);
    uint8_t *p = Page(l);
    FPath[static_cast<size_t>(l)].Pos = First ? 0 : Count(p);
    if (l < FHeight - 1)
      page = Child(p, FPath[static_cast<size_t>(l)].Pos);
  }
  FLeafPathValid = true;
}

int TVlmBTree::Climb(int32_t L, bool Forward, uint8_t *Dest, int32_t MaxSize) {
  for (int32_t l = L - 1; l >= 0; --l) {
    uint8_t *p = Page(l);
    const int32_t pos = FPath[static_cast<size_t>(l)].Pos;
    if (Forward ? pos < Count(p) : pos > 0) {
      CopyOut(ItemAt(p, Forward ? pos : pos - 1) + 4, FKeySize, Dest, MaxSize);
      return 0;
    }
  }
  return 1;
}

int TVlmBTree::FindFirst(uint8_t *Item, int32_t MaxSize) {
  if (FHeight == 0)
    return 1;
  LoadLevel(0, kRootPage);
  FPath[0].Pos = 0;
  DescendEdge(0, true);
  uint8_t *leaf = Page(FHeight - 1);
  if (Count(leaf) == 0)
    return 1;
  CopyOut(ItemAt(leaf, 0) + 4, FKeySize, Item, MaxSize);
  return 0;
}

int TVlmBTree::FindLast(uint8_t *Item, int32_t MaxSize) {
  if (FHeight == 0)
    return 1;
  LoadLevel(0, kRootPage);
  FPath[0].Pos = Count(Page(0));
  DescendEdge(0, false);
  uint8_t *leaf = Page(FHeight - 1);
  const int32_t c = Count(leaf);
  if (c == 0)
    return 1;
  CopyOut(ItemAt(leaf, c - 1) + 4, FKeySize, Item, MaxSize);
  return 0;
}

bool TVlmBTree::StepOnLeaf(const uint8_t *Item, bool Forward, uint8_t *Dest, int32_t MaxSize) {
  const int32_t leafLevel = FHeight - 1;
  if (!FLeafPathValid || FHeight == 0 || static_cast<int32_t>(FPath.size()) < FHeight)
    return false;
  TLevel &leaf = FPath[static_cast<size_t>(leafLevel)];
  if (!leaf.Site || leaf.Site->PageNo() < 1)
    return false;
  // the same checks as a descent that reaches this page
  uint8_t *p = LoadLevel(leafLevel, leaf.Site->PageNo()).Memory();
  const int32_t pos = leaf.Pos, count = Count(p);
  if (pos < 0 || pos >= count)
    return false;
  // Item is the stored item at the position, byte for byte (compared up to
  // the first difference, never past a shorter caller's item)
  const uint8_t *stored = ItemAt(p, pos) + 4;
  for (int32_t i = 0; i < FKeySize; ++i)
    if (stored[i] != Item[i])
      return false;
  const int32_t to = Forward ? pos + 1 : pos - 1;
  if (to < 0 || to >= count)
    return false;
  leaf.Pos = to;
  CopyOut(ItemAt(p, to) + 4, FKeySize, Dest, MaxSize);
  return true;
}

int TVlmBTree::FindNext(const uint8_t *Item, uint8_t *SuccItem, int32_t SuccSize) {
  if (StepOnLeaf(Item, true, SuccItem, SuccSize))
    return 0;
  int32_t l = 0;
  if (FHeight == 0 || !Descend(Item, l))
    return -1;
  if (l < FHeight - 1) {
    // The successor is the first item of the leftmost leaf right of it.
    ++FPath[static_cast<size_t>(l)].Pos;
    DescendEdge(l, true);
    CopyOut(ItemAt(Page(FHeight - 1), 0) + 4, FKeySize, SuccItem, SuccSize);
    return 0;
  }
  const int32_t pos = FPath[static_cast<size_t>(l)].Pos;
  if (pos + 1 < Count(Page(l))) {
    FPath[static_cast<size_t>(l)].Pos = pos + 1; // where the next step starts
    CopyOut(ItemAt(Page(l), pos + 1) + 4, FKeySize, SuccItem, SuccSize);
    return 0;
  }
  return Climb(l, true, SuccItem, SuccSize);
}

int TVlmBTree::FindPrev(const uint8_t *Item, uint8_t *PrevItem, int32_t PrevSize) {
  if (StepOnLeaf(Item, false, PrevItem, PrevSize))
    return 0;
  int32_t l = 0;
  if (FHeight == 0 || !Descend(Item, l))
    return -1;
  if (l < FHeight - 1) {
    // The predecessor is the last item of the rightmost leaf left of it.
    DescendEdge(l, false);
    uint8_t *leaf = Page(FHeight - 1);
    CopyOut(ItemAt(leaf, Count(leaf) - 1) + 4, FKeySize, PrevItem, PrevSize);
    return 0;
  }
  const int32_t pos = FPath[static_cast<size_t>(l)].Pos;
  if (pos > 0) {
    FPath[static_cast<size_t>(l)].Pos = pos - 1; // where the next step starts
    CopyOut(ItemAt(Page(l), pos - 1) + 4, FKeySize, PrevItem, PrevSize);
    return 0;
  }
  return Climb(l, false, PrevItem, PrevSize);
}

int TVlmBTree::Find(const uint8_t *Item, uint8_t *FoundItem, int32_t FoundSize) {
  if (FHeight == 0)
    return -1;
  int32_t l = 0;
  if (Descend(Item, l)) {
    CopyOut(ItemAt(Page(l), FPath[static_cast<size_t>(l)].Pos) + 4, FKeySize, FoundItem, FoundSize);
    return 0;
  }
  const int32_t pos = FPath[static_cast<size_t>(l)].Pos;
  if (pos < Count(Page(l))) {
    CopyOut(ItemAt(Page(l), pos) + 4, FKeySize, FoundItem, FoundSize);
    return 0;
  }
  return Climb(l, true, FoundItem, FoundSize);
}

int32_t TVlmBTree::CountSubtree(int32_t PageNo, int32_t L, int32_t &Budget) {
  // Recursion on sites of its own: a tree of at most 1000 pages is small.
  // Every visit spends one page of the budget, so a damaged tree whose
  // children repeat cannot make the count run away.
  if (--Budget < 0)
    Fail(1, "subtree larger than the file");
  TLevel level;
  level.Site = FStorage->CreatePageSite();
  if (PageNo < 1 || PageNo > FPageCount)
    Fail(1, "page number " + std::to_string(PageNo));
  level.Site->LoadPage(PageNo);
  CheckPage(*level.Site, L == FHeight - 1);
  uint8_t *p = level.Site->Memory();
  const int32_t c = Count(p);
  int32_t total = c;
  if (L < FHeight - 1)
    for (int32_t i = 0; i <= c; ++i)
      total += CountSubtree(Child(p, i), L + 1, Budget);
  return total;
}

int32_t TVlmBTree::CalcItemSequenceNo(const uint8_t *Item) {
  int32_t l = 0;
  if (FHeight == 0 || !Descend(Item, l))
    return 0;
  if (FPageCount > 1000) {
    const int32_t c = Count(Page(0));
    const double p = FPath[0].Pos;
    return static_cast<int32_t>(FPageCount * 1.5 * FOrder * p / (c > 0 ? c : 1)) + 1;
  }
  // Items left of the path: on every level the keys before the position
  // and the subtrees of the children before it.
  int64_t seq = 0;
  int32_t budget = FPageCount;
  for (int32_t k = 0; k <= l; ++k) {
    uint8_t *p = Page(k);
    const int32_t pos = FPath[static_cast<size_t>(k)].Pos;
    seq += pos;
    if (k < FHeight - 1)
      for (int32_t i = 0; i < pos + (k == l ? 1 : 0); ++i)
        seq += CountSubtree(Child(p, i), k + 1, budget);
  }
  return static_cast<int32_t>(seq + 1);
}

void TVlmBTree::Check(int32_t &ItemCount, int32_t &WrongSortCount) {
  ItemCount = WrongSortCount = 0;
  CheckFreeChain();
  std::vector<uint8_t> prev(static_cast<size_t>(FKeySize)), cur(static_cast<size_t>(FKeySize));
  int r = FindFirst(cur.data(), FKeySize);
  for (int32_t steps = 0; r == 0; ++steps) {
    if (steps > int64_t{FPageCount} * FPageCapacity)
      Fail(1, "walk does not end");
    if (ItemCount > 0 && !IsLess(prev.data(), cur.data()))
      ++WrongSortCount;
    ++ItemCount;
    prev = cur;
    r = FindNext(prev.data(), cur.data(), FKeySize);
  }
}

void TVlmBTree::Preload() {
  for (int32_t p = 1; p <= FPageCount; ++p)
    FWork->LoadPage(p);
  FWork->UnloadPage();
}

void TVlmBTree::CheckFreeChain() {
  // Every page on the chain must look freed (a first word of 0 or less and
  // no items: a page in use has at least one) and come up once; the walk
  // ends after the page count at the latest.
  std::vector<bool> seen(static_cast<size_t>(FPageCount) + 1, false);
  for (int32_t page = FFreeHead; page != 0;) {
    if (page < 1 || page > FPageCount || seen[static_cast<size_t>(page)])
      Fail(1, "freed-page chain at page " + std::to_string(page));
    seen[static_cast<size_t>(page)] = true;
    FWork->LoadPage(page);
    const int32_t link = FWork->ReadInt32(0);
    // the lowest number has no page number as its negation
    if (link > 0 || link == INT32_MIN || Count(FWork->Memory()) != 0)
      Fail(1, "freed-page chain at page " + std::to_string(page));
    page = -link;
  }
  FFreeChainChecked = true;
}

int32_t TVlmBTree::TakePage() {
  int32_t page;
  if (FFreeHead != 0) {
    if (!FFreeChainChecked)
      CheckFreeChain();
    page = FFreeHead;
    FWork->LoadPage(page);
    const int32_t link = FWork->ReadInt32(0);
    const int32_t next = link == INT32_MIN ? -1 : -link;
    if (next < 0 || next > FPageCount || next == page)
      Fail(1, "freed-page chain");
    FFreeHead = next;
  } else {
    if (FPageCount >= kVlmBTreeMaxPageCount ||
        (int64_t{FPageCount} + 2) * FPageSize / kVlmTileSize >= INT32_MAX)
      throw EVlmEngine(vecCapacityReached, TVlmArgs{FStorage->Name()});
    page = ++FPageCount;
    FWork->InitPage(page);
  }
  FWork->Modify();
  std::memset(FWork->Memory(), 0, static_cast<size_t>(FPageSize));
  return page;
}

void TVlmBTree::FreePage(int32_t PageNo) {
  FWork->LoadPage(PageNo);
  FWork->Modify();
  std::memset(FWork->Memory(), 0, static_cast<size_t>(FPageSize));
  FWork->WriteInt32(0, -FFreeHead);
  FFreeHead = PageNo;
}

void TVlmBTree::Insert(const uint8_t *Item, int32_t ItemSize) {
  TLeafPathChange change(FLeafPathValid);
  if (!FIsOpen || ItemSize != FKeySize)
    RaiseCannotInsert();
  std::vector<uint8_t> key(Item, Item + ItemSize);
  if (FHeight == 0) {
    FPath.resize(std::max<size_t>(FPath.size(), 1));
    if (!FPath[0].Site)
      FPath[0].Site = FStorage->CreatePageSite();
    FPath[0].Site->LoadPage(kRootPage); // the empty root
    FHeight = 1;
    FPath[0].Pos = 0;
    InsertInto(0, 0, key.data(), 0);
  } else {
    int32_t l = 0;
    bool found;
    try {
      found = Descend(key.data(), l);
    } catch (const std::exception &) {
      throw EVlmEngine::CreateMsg(vecIndexWriteError, "BTree error while searching start node for insertion");
    }
    if (found)
      RaiseCannotInsert();
    InsertInto(FHeight - 1, FPath[static_cast<size_t>(FHeight - 1)].Pos, key.data(), 0);
  }
  ++FItemCount;
  WriteHeader();
}

void TVlmBTree::InsertInto(int32_t L, int32_t Pos, const uint8_t *Key, int32_t RightChild) {
  TVlmStoragePageSite &site = *FPath[static_cast<size_t>(L)].Site;
  uint8_t *p = site.Memory();
  const int32_t c = Count(p);
  // The page's items with the new one, in a scratch buffer of 2n + 1 items.
  std::vector<uint8_t> items(static_cast<size_t>(c + 1) * FItemSize);
  std::memcpy(items.data(), ItemAt(p, 0), static_cast<size_t>(Pos) * FItemSize);
  uint8_t *added = items.data() + static_cast<size_t>(Pos) * FItemSize;
  VlmStore<int32_t>(added, RightChild);
  std::memcpy(added + 4, Key, static_cast<size_t>(FKeySize));
  std::memcpy(added + FItemSize, ItemAt(p, Pos), static_cast<size_t>(c - Pos) * FItemSize);
  site.Modify();
  if (c + 1 <= FPageCapacity) {
    std::memcpy(ItemAt(p, 0), items.data(), items.size());
    VlmStore<uint16_t>(p + 4, static_cast<uint16_t>(c + 1));
    return;
  }
  // Split: n items stay, item n moves up, n items go right.
  const int32_t n = FOrder;
  const int32_t leftmost = Child(p, 0);
  auto fill = [&](uint8_t *Dest, int32_t Leftmost, int32_t From, int32_t Count) {
    std::memset(Dest, 0, static_cast<size_t>(FPageSize));
    VlmStore<int32_t>(Dest, Leftmost);
    VlmStore<uint16_t>(Dest + 4, static_cast<uint16_t>(Count));
    std::memcpy(Dest + 6, items.data() + static_cast<size_t>(From) * FItemSize,
                static_cast<size_t>(Count) * FItemSize);
  };
  std::vector<uint8_t> middle(items.begin() + static_cast<ptrdiff_t>(n) * FItemSize,
                              items.begin() + static_cast<ptrdiff_t>(n + 1) * FItemSize);
  const int32_t middleChild = VlmLoad<int32_t>(middle.data());
  const int32_t rightPage = TakePage();
  fill(FWork->Memory(), middleChild, n + 1, c - n);
  VlmStore<int32_t>(middle.data(), rightPage);
  if (L == 0) {
    // The root stays page 1: its left half moves to a new page.
    int32_t leftPage;
    try {
      leftPage = TakePage();
    } catch (const EVlmEngine &e) {
      if (e.Code() == vecCapacityReached)
        throw;
      throw EVlmEngine::CreateMsg(vecIndexWriteError, "BTree error while inserting item in root page");
    }
    fill(FWork->Memory(), leftmost, 0, n);
    p = site.Memory(); // page 1 again (the sites pin different pages)
    std::memset(p, 0, static_cast<size_t>(FPageSize));
    VlmStore<int32_t>(p, leftPage);
    VlmStore<uint16_t>(p + 4, 1);
    std::memcpy(ItemAt(p, 0), middle.data(), static_cast<size_t>(FItemSize));
    ++FHeight;
    FPath.insert(FPath.begin(), TLevel{}); // stale from here on
    return;
  }
  fill(p, leftmost, 0, n);
  InsertInto(L - 1, FPath[static_cast<size_t>(L - 1)].Pos, middle.data() + 4, rightPage);
}

void TVlmBTree::RemoveFrom(uint8_t *P, TVlmStoragePageSite &Site, int32_t I) {
  Site.Modify();
  const int32_t c = Count(P);
  std::memmove(ItemAt(P, I), ItemAt(P, I + 1), static_cast<size_t>(c - I - 1) * FItemSize);
  std::memset(ItemAt(P, c - 1), 0, static_cast<size_t>(FItemSize));
  VlmStore<uint16_t>(P + 4, static_cast<uint16_t>(c - 1));
}

bool TVlmBTree::Delete(const uint8_t *Item) {
  TLeafPathChange change(FLeafPathValid);
  try {
    return DeleteItem(Item);
  } catch (const std::exception &) {
    throw EVlmEngine(vecCannotDeleteFromIndex, TVlmArgs{FStorage->Name()});
  }
}

bool TVlmBTree::DeleteItem(const uint8_t *Item) {
  int32_t l = 0;
  if (!FIsOpen || FHeight == 0 || !Descend(Item, l))
    return false;
  int32_t leafLevel = l;
  int32_t leafPos = FPath[static_cast<size_t>(l)].Pos;
  if (l < FHeight - 1) {
    // Take the successor's key and remove the successor from its leaf.
    const int32_t pos = FPath[static_cast<size_t>(l)].Pos;
    ++FPath[static_cast<size_t>(l)].Pos;
    DescendEdge(l, true);
    leafLevel = FHeight - 1;
    leafPos = 0;
    FPath[static_cast<size_t>(l)].Site->Modify();
    std::memcpy(ItemAt(Page(l), pos) + 4, ItemAt(Page(leafLevel), 0) + 4, static_cast<size_t>(FKeySize));
  }
  RemoveFrom(Page(leafLevel), *FPath[static_cast<size_t>(leafLevel)].Site, leafPos);
  --FItemCount;
  FixUnderflow(leafLevel);
  WriteHeader();
  return true;
}

void TVlmBTree::FixUnderflow(int32_t L) {
  for (; L > 0; --L) {
    uint8_t *p = Page(L);
    if (Count(p) >= FOrder)
      return;
    TVlmStoragePageSite &parentSite = *FPath[static_cast<size_t>(L - 1)].Site;
    uint8_t *parent = parentSite.Memory();
    const int32_t j = FPath[static_cast<size_t>(L - 1)].Pos;
    const int32_t sep = j == 0 ? 0 : j - 1; // separator between the two pages
    const bool pageIsLeft = j == 0;
    auto neighbourSite = FStorage->CreatePageSite();
    const int32_t neighbourNo = Child(parent, pageIsLeft ? 1 : j - 1);
    for (int32_t i = 0; i <= L; ++i)
      if (FPath[static_cast<size_t>(i)].Site->PageNo() == neighbourNo)
        Fail(1, "neighbour page");
    if (neighbourNo < 1 || neighbourNo > FPageCount)
      Fail(1, "neighbour page");
    neighbourSite->LoadPage(neighbourNo);
    CheckPage(*neighbourSite, L == FHeight - 1);
    TVlmStoragePageSite &leftSite = pageIsLeft ? *FPath[static_cast<size_t>(L)].Site : *neighbourSite;
    TVlmStoragePageSite &rightSite = pageIsLeft ? *neighbourSite : *FPath[static_cast<size_t>(L)].Site;
    uint8_t *left = leftSite.Memory();
    uint8_t *right = rightSite.Memory();
    const int32_t cl = Count(left), cr = Count(right);
    leftSite.Modify();
    rightSite.Modify();
    parentSite.Modify();
    uint8_t *sepItem = ItemAt(parent, sep);
    if (cl + cr < FPageCapacity) {
      // Merge: the separator comes down with the right page's leftmost
      // child, then the right page's items follow.
      uint8_t *dst = ItemAt(left, cl);
      VlmStore<int32_t>(dst, Child(right, 0));
      std::memcpy(dst + 4, sepItem + 4, static_cast<size_t>(FKeySize));
      std::memcpy(ItemAt(left, cl + 1), ItemAt(right, 0), static_cast<size_t>(cr) * FItemSize);
      VlmStore<uint16_t>(left + 4, static_cast<uint16_t>(cl + 1 + cr));
      const int32_t rightNo = rightSite.PageNo();
      RemoveFrom(parent, parentSite, sep);
      FreePage(rightNo);
      continue; // the parent may be short now
    }
    // Move one item through the parent.
    if (pageIsLeft) {
      // left gets the separator (with right's leftmost child); right's first
      // key goes up and its child becomes right's leftmost.
      VlmStore<int32_t>(ItemAt(left, cl), Child(right, 0));
      std::memcpy(ItemAt(left, cl) + 4, sepItem + 4, static_cast<size_t>(FKeySize));
      VlmStore<uint16_t>(left + 4, static_cast<uint16_t>(cl + 1));
      std::memcpy(sepItem + 4, ItemAt(right, 0) + 4, static_cast<size_t>(FKeySize));
      VlmStore<int32_t>(right, Child(right, 1));
      RemoveFrom(right, rightSite, 0);
    } else {
      // right gets the separator in front (its leftmost child becomes that
      // item's child, left's last child its new leftmost); left's last key
      // goes up.
      std::memmove(ItemAt(right, 1), ItemAt(right, 0), static_cast<size_t>(cr) * FItemSize);
      VlmStore<int32_t>(ItemAt(right, 0), Child(right, 0));
      std::memcpy(ItemAt(right, 0) + 4, sepItem + 4, static_cast<size_t>(FKeySize));
      VlmStore<int32_t>(right, Child(left, cl));
      VlmStore<uint16_t>(right + 4, static_cast<uint16_t>(cr + 1));
      std::memcpy(sepItem + 4, ItemAt(left, cl - 1) + 4, static_cast<size_t>(FKeySize));
      RemoveFrom(left, leftSite, cl - 1);
    }
    return;
  }
  // The root.
  uint8_t *root = Page(0);
  if (Count(root) > 0)
    return;
  if (FHeight == 1) {
    FHeight = 0;
    return;
  }
  const int32_t child = Child(root, 0);
  if (child <= kRootPage || child > FPageCount)
    Fail(1, "root child");
  FWork->LoadPage(child);
  FPath[0].Site->Modify();
  std::memcpy(root, FWork->Memory(), static_cast<size_t>(FPageSize));
  FreePage(child);
  --FHeight;
  ResetPath();
}

void TVlmBTree::Clear() {
  ResetPath();
  FWork->UnloadPage();
  FPageCount = kRootPage;
  FHeight = 0;
  FFreeHead = 0;
  FFreeChainChecked = true;
  FItemCount = 0;
  FStorage->SetPageCount(FPageCount + 1);
  FWork->InitPage(kRootPage);
  FWork->Modify();
  std::memset(FWork->Memory(), 0, static_cast<size_t>(FPageSize));
  WriteHeader();
}
