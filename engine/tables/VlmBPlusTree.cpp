// VlmBPlusTree: search, insertion with splits, deletion with merges, and the
// walks of the B+ tree.
//
// Invariants (kept by every change, checked on every page load as far as a
// single page shows them):
//  1. Items are in strictly increasing order along the leaf chain; the keys
//     of an inner page are increasing, every item below child k + 1 is not
//     less than key k, every item below child k is less than key k.
//  2. FPages[L] is the page of level L on the path of the last descent;
//     FPages[L].Pos is the child taken (inner) or the search position (leaf).
//     A change that moves items leaves the positions stale: every operation
//     descends again before it uses them.
//  3. The header fields are cached in members and written to page 0 by
//     WriteHeader after every change (Insert, Delete, Clear, New).
#include "engine/tables/VlmBPlusTree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/VlmByteImage.h"

namespace {
// Header fields relative to the tree's offset.
enum : int32_t { hPageCount = 0, hHeight = 4, hRoot = 6, hFreeHead = 10, hPageSize = 14, hItemCount = 18 };
constexpr int32_t kMaxHeight = 48;
} // namespace

// --- TVlmBPlusPage ---

TVlmBPlusPage::TVlmBPlusPage(TVlmClientStorage &Storage, bool AIsLeaf)
    : FStoragePage(Storage.CreatePageSite()), FItemOffset(AIsLeaf ? 8 : 4) {}

int32_t TVlmBPlusPage::Count() { return VlmLoad<uint16_t>(Mem() + Size() - 2); }
void TVlmBPlusPage::SetCount(int32_t C) { VlmStore<uint16_t>(Mem() + Size() - 2, static_cast<uint16_t>(C)); }
int32_t TVlmBPlusPage::ItemEnd(int32_t K) { return VlmLoad<uint16_t>(Mem() + SlotPos(K)); }
void TVlmBPlusPage::SetEnd(int32_t K, int32_t End) {
  VlmStore<uint16_t>(Mem() + SlotPos(K), static_cast<uint16_t>(End));
}
int32_t TVlmBPlusPage::ItemStart(int32_t K) { return K == 0 ? FItemOffset : ItemEnd(K - 1); }
const uint8_t *TVlmBPlusPage::Item(int32_t K) { return Mem() + ItemStart(K); }

int32_t TVlmBPlusPage::FreeSpace() {
  const int32_t c = Count();
  const int32_t last = c == 0 ? FItemOffset : ItemEnd(c - 1);
  return Size() - 2 * c - last - 2;
}

int32_t TVlmBPlusPage::UsedSpace() { return Size() - FItemOffset - FreeSpace(); }

int32_t TVlmBPlusPage::Fill() {
  const int32_t c = Count();
  const int32_t last = c == 0 ? FItemOffset : ItemEnd(c - 1);
  return static_cast<int32_t>((int64_t{last} + 2 * c + 2) * 100 / Size());
}

bool TVlmBPlusPage::CanInsert(int32_t KeySize) {
  return FreeSpace() >= (IsLeaf() ? KeySize + 2 : KeySize + 6);
}

int32_t TVlmBPlusPage::Child(int32_t I) {
  return I == 0 ? VlmLoad<int32_t>(Mem()) : VlmLoad<int32_t>(Mem() + ItemEnd(I - 1) - 4);
}

void TVlmBPlusPage::SetChild(int32_t I, int32_t PageNo) {
  FStoragePage->Modify();
  VlmStore<int32_t>(I == 0 ? Mem() : Mem() + ItemEnd(I - 1) - 4, PageNo);
}

int32_t TVlmBPlusPage::Link(int32_t Offset) { return VlmLoad<int32_t>(Mem() + Offset); }

void TVlmBPlusPage::SetLink(int32_t Offset, int32_t PageNo) {
  FStoragePage->Modify();
  VlmStore<int32_t>(Mem() + Offset, PageNo);
}

void TVlmBPlusPage::InitializePage() {
  FStoragePage->Modify();
  std::memset(Mem(), 0, static_cast<size_t>(Size()));
}

void TVlmBPlusPage::InsertKey(int32_t K, const uint8_t *Key, int32_t Data, int32_t KeySize) {
  FStoragePage->Modify();
  const int32_t c = Count();
  const int32_t itemSize = IsLeaf() ? KeySize : KeySize + 4;
  const int32_t start = ItemStart(K);
  const int32_t last = c == 0 ? FItemOffset : ItemEnd(c - 1);
  uint8_t *m = Mem();
  std::memmove(m + start + itemSize, m + start, static_cast<size_t>(last - start));
  // Slot words: those of items K.. move one word down (towards the start).
  for (int32_t k = c; k > K; --k)
    SetEnd(k, ItemEnd(k - 1) + itemSize);
  std::memcpy(m + start, Key, static_cast<size_t>(KeySize));
  if (!IsLeaf())
    VlmStore<int32_t>(m + start + KeySize, Data);
  SetEnd(K, start + itemSize);
  SetCount(c + 1);
}

void TVlmBPlusPage::RemoveItem(int32_t K) {
  FStoragePage->Modify();
  const int32_t c = Count();
  const int32_t start = ItemStart(K);
  const int32_t size = ItemEnd(K) - start;
  const int32_t last = ItemEnd(c - 1);
  uint8_t *m = Mem();
  std::memmove(m + start, m + start + size, static_cast<size_t>(last - start - size));
  for (int32_t k = K; k < c - 1; ++k)
    SetEnd(k, ItemEnd(k + 1) - size);
  SetEnd(c - 1, 0);
  SetCount(c - 1);
}

void TVlmBPlusPage::MoveItemsTo(int32_t From, TVlmBPlusPage &Dest) {
  const int32_t c = Count();
  for (int32_t k = From; k < c; ++k) {
    const int32_t size = ItemSize(k);
    Dest.InsertKey(Dest.Count(), Item(k), IsLeaf() ? 0 : VlmLoad<int32_t>(Item(k) + size - 4),
                   IsLeaf() ? size : size - 4);
  }
  FStoragePage->Modify();
  for (int32_t k = c - 1; k >= From; --k) {
    SetEnd(k, 0);
    SetCount(k);
  }
}

void TVlmBPlusPage::AppendItems(TVlmBPlusPage &Source) {
  const int32_t c = Source.Count();
  for (int32_t k = 0; k < c; ++k)
    InsertKey(Count(), Source.Item(k),
              IsLeaf() ? 0 : VlmLoad<int32_t>(Source.Item(k) + Source.ItemSize(k) - 4), Source.GetKeySize(k));
}

bool TVlmBPlusPage::CanMerge(TVlmBPlusPage &Other, int32_t ExtraItem) {
  const int64_t need = int64_t{UsedSpace()} + Other.UsedSpace() - 2 + ExtraItem;
  return need <= Size() - FItemOffset;
}

bool TVlmBPlusPage::IsSound(int32_t PageCount) {
  const int32_t size = Size();
  const int32_t c = Count();
  if (FItemOffset + 2 + 2 * int64_t{c} > size)
    return false;
  const int32_t minItem = IsLeaf() ? 1 : 5;
  int32_t prevEnd = FItemOffset;
  for (int32_t k = 0; k < c; ++k) {
    const int32_t end = ItemEnd(k);
    if (end - prevEnd < minItem)
      return false;
    prevEnd = end;
  }
  if (prevEnd > size - 2 - 2 * c)
    return false;
  auto inRange = [PageCount](int32_t p, bool zeroOk) {
    return (zeroOk && p == 0) || (p >= 1 && p < PageCount);
  };
  if (IsLeaf())
    return inRange(Link(0), true) && inRange(Link(4), true);
  for (int32_t i = 0; i <= c; ++i)
    if (!inRange(Child(i), false))
      return false;
  return true;
}

// --- TVlmBPlusTree ---

TVlmBPlusTree::TVlmBPlusTree(TVlmClientStorage &AStorage, int32_t AOffset, TVlmIsLessFunc AIsLess,
                             int16_t AVersion)
    : TVlmTreeBase(AStorage, AOffset, std::move(AIsLess)), FVersion(AVersion) {}

TVlmBPlusTree::~TVlmBPlusTree() {
  try {
    Close();
  } catch (...) {
    // best effort: a destructor never raises
  }
}

int32_t TVlmBPlusTree::CalcPageSize(int16_t, int32_t, int32_t) { return 4096; }

std::unique_ptr<TVlmTreeBase> TVlmBPlusTree::Clone(TVlmClientStorage &Storage) const {
  auto t = std::make_unique<TVlmBPlusTree>(Storage, FOffset, FOnIsLess, FVersion);
  t->FPageBase = FPageBase;
  t->FKeyPrefix = FKeyPrefix;
  return t;
}

void TVlmBPlusTree::New(int32_t PageSize, const void *CompareParam) {
  TLeafPathChange change(FLeafPathValid);
  if (!VlmIsPageSizeIn(PageSize, kVlmBPlusMinPageSize, kVlmBPlusMaxPageSize) ||
      FOffset + kVlmBPlusTreeHeaderSize > PageSize)
    RaiseCannotInsert();
  Close();
  FIsLessParam = CompareParam;
  AttachSites();
  FPageSize = PageSize;
  FPageCount = 1;
  FHeight = FRoot = FFreeHead = FItemCount = 0;
  FIsOpen = true;
  FHeaderPageSite->InitPage(0);
  WriteHeader();
}

void TVlmBPlusTree::AttachSites() { FHeaderPageSite = FStorage->CreatePageSite(); }

void TVlmBPlusTree::ReadHeader() {
  ResetPath();
  FHeaderPageSite->LoadPage(0);
  const int32_t o = FOffset;
  if (o + kVlmBPlusTreeHeaderSize > FHeaderPageSite->PageSize())
    RaiseCorrupt("header outside page 0");
  FPageCount = FHeaderPageSite->ReadInt32(o + hPageCount);
  FHeight = static_cast<uint16_t>(FHeaderPageSite->ReadInt16(o + hHeight));
  FRoot = FHeaderPageSite->ReadInt32(o + hRoot);
  FFreeHead = FHeaderPageSite->ReadInt32(o + hFreeHead);
  FPageSize = FHeaderPageSite->ReadInt32(o + hPageSize);
  FItemCount = FHeaderPageSite->ReadInt32(o + hItemCount);
  if (!VlmIsPageSizeIn(FPageSize, kVlmBPlusMinPageSize, kVlmBPlusMaxPageSize))
    RaiseCorrupt("page size");
  if (FPageCount < 1 || (int64_t{FPageCount} + FPageBase) * FPageSize > FStorage->Size())
    RaiseCorrupt("page count");
  if (FHeight > kMaxHeight || (FHeight == 0) != (FRoot == 0) || FRoot < 0 || FRoot >= FPageCount)
    RaiseCorrupt("height or root");
  if (FFreeHead < 0 || FFreeHead >= FPageCount || FItemCount < 0)
    RaiseCorrupt("free chain or item count");
}

void TVlmBPlusTree::WriteHeader() {
  FHeaderPageSite->LoadPage(0);
  const int32_t o = FOffset;
  FHeaderPageSite->Modify();
  FHeaderPageSite->WriteInt32(o + hPageCount, FPageCount);
  FHeaderPageSite->WriteInt16(o + hHeight, static_cast<int16_t>(FHeight));
  FHeaderPageSite->WriteInt32(o + hRoot, FRoot);
  FHeaderPageSite->WriteInt32(o + hFreeHead, FFreeHead);
  FHeaderPageSite->WriteInt32(o + hPageSize, FPageSize);
  FHeaderPageSite->WriteInt32(o + hItemCount, FItemCount);
}

void TVlmBPlusTree::ResetPath() {
  FAppendPath = false;
  FLeafPathValid = false;
  FPages.clear();
  for (auto &w : FWorkPages)
    w.reset();
}

void TVlmBPlusTree::Close() {
  ResetPath();
  FHeaderPageSite.reset();
  FIsOpen = false;
}

void TVlmBPlusTree::Flush() {
  FStorage->SetPageCount(FPageCount + FPageBase);
  FStorage->Flush();
}

void TVlmBPlusTree::Undo() {
  ResetPath();
  FStorage->Undo();
  ReadHeader();
}

void TVlmBPlusTree::Update() {
  ResetPath();
  FStorage->Invalidate();
  ReadHeader();
}

void TVlmBPlusTree::LoadChecked(TVlmBPlusPage &Page, int32_t PageNo, bool Leaf) {
  if (PageNo < 1 || PageNo >= FPageCount)
    RaiseCorrupt("page number " + std::to_string(PageNo));
  Page.SetLeaf(Leaf);
  Page.Site().LoadPage(ToStoragePage(PageNo));
  // A page found sound since its bytes were read changed only through this
  // engine's own writes: it is checked again only when read anew (or when
  // the tree has fewer pages than when it was checked).
  const uint64_t stamp = Page.Site().TileStamp();
  TCheckedPage &checked = FCheckedPages[static_cast<size_t>(PageNo) % FCheckedPages.size()];
  if (stamp != 0 && checked.Stamp == stamp && checked.PageNo == PageNo && checked.Leaf == Leaf &&
      checked.PageCount <= FPageCount)
    return;
  checked = {};
  if (!Page.IsSound(FPageCount)) {
    // A damaged page must not stay on the page object.
    Page.Site().UnloadPage();
    RaiseCorrupt("page " + std::to_string(PageNo));
  }
  checked = {PageNo, FPageCount, Leaf, stamp};
}

TVlmBPlusPage &TVlmBPlusTree::LoadLevel(int32_t L, int32_t PageNo) {
  if (static_cast<int32_t>(FPages.size()) <= L)
    FPages.resize(static_cast<size_t>(L) + 4);
  for (int32_t i = 0; i < L; ++i) // a page twice on one path is a cycle
    if (FPages[static_cast<size_t>(i)].Page &&
        FPages[static_cast<size_t>(i)].Page->Site().PageNo() == ToStoragePage(PageNo))
      RaiseCorrupt("page " + std::to_string(PageNo) + " twice on a path");
  auto &page = FPages[static_cast<size_t>(L)].Page;
  const bool leaf = L == FHeight - 1;
  if (!page)
    page = std::make_unique<TVlmBPlusPage>(*FStorage, leaf);
  // also a page still on the object: it may have been read again
  LoadChecked(*page, PageNo, leaf);
  return *page;
}

TVlmBPlusPage &TVlmBPlusTree::Work(int I, bool Leaf) {
  if (!FWorkPages[I])
    FWorkPages[I] = std::make_unique<TVlmBPlusPage>(*FStorage, Leaf);
  FWorkPages[I]->SetLeaf(Leaf);
  return *FWorkPages[I];
}

const uint8_t *TVlmBPlusTree::Probe(TVlmBPlusPage &Page, int32_t K) {
  // A stored item handed to the comparison lies in a zero-padded buffer of
  // the largest item size, so that a comparison led astray by damaged key
  // bytes never reads outside memory.
  if (FProbe.empty())
    FProbe.assign(kVlmMaxIndexItemSize, 0);
  const int32_t size = Page.GetKeySize(K);
  std::memcpy(FProbe.data(), Page.Item(K), static_cast<size_t>(size));
  if (FProbeUsed > size)
    std::memset(FProbe.data() + size, 0, static_cast<size_t>(FProbeUsed - size));
  FProbeUsed = size;
  return FProbe.data();
}

int32_t TVlmBPlusTree::SearchPos(TVlmBPlusPage &Page, const uint8_t *Item, int32_t KeyCount) {
  int32_t lo = 0, hi = KeyCount;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (IsLess(Item, Probe(Page, mid)))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

bool TVlmBPlusTree::Descend(const uint8_t *Item) {
  FAppendPath = false;
  FLeafPathValid = false;
  int32_t p = FRoot;
  for (int32_t l = 0; l < FHeight; ++l) {
    TVlmBPlusPage &page = LoadLevel(l, p);
    const int32_t pos = SearchPos(page, Item, page.Count());
    FPages[static_cast<size_t>(l)].Pos = pos;
    if (l < FHeight - 1)
      p = page.Child(pos);
  }
  TVlmBPlusPage &leaf = *FPages[static_cast<size_t>(FHeight - 1)].Page;
  const int32_t a = FPages[static_cast<size_t>(FHeight - 1)].Pos;
  FLeafPathValid = FHeight > 0;
  return a > 0 && !IsLess(Probe(leaf, a - 1), Item);
}

void TVlmBPlusTree::DescendEdge(bool First) {
  FAppendPath = false;
  FLeafPathValid = false;
  int32_t p = FRoot;
  for (int32_t l = 0; l < FHeight; ++l) {
    TVlmBPlusPage &page = LoadLevel(l, p);
    const int32_t pos = First ? 0 : page.Count();
    FPages[static_cast<size_t>(l)].Pos = pos;
    if (l < FHeight - 1)
      p = page.Child(pos);
  }
  FLeafPathValid = FHeight > 0;
}

bool TVlmBPlusTree::StepOnLeaf(const uint8_t *Item, bool Forward, uint8_t *Dest, int32_t MaxSize) {
  if (!FLeafPathValid || FHeight == 0 || static_cast<int32_t>(FPages.size()) < FHeight)
    return false;
  TLevel &level = FPages[static_cast<size_t>(FHeight - 1)];
  if (!level.Page || level.Page->Site().PageNo() < 0)
    return false;
  // the same checks as a descent that reaches this page
  TVlmBPlusPage &leaf = LoadLevel(FHeight - 1, level.Page->Site().PageNo() - FPageBase);
  const int32_t a = level.Pos, count = leaf.Count();
  if (a < 1 || a > count)
    return false;
  // Item is the stored item before the position, byte for byte (compared
  // up to the first difference: item images delimit themselves, so a
  // shorter Item differs before its end)
  const uint8_t *stored = leaf.Item(a - 1);
  for (int32_t i = 0, size = leaf.ItemSize(a - 1); i < size; ++i)
    if (stored[i] != Item[i])
      return false;
  const int32_t to = Forward ? a : a - 2;
  if (to < 0 || to >= count)
    return false;
  level.Pos = to + 1;
  CopyOut(leaf.Item(to), leaf.ItemSize(to), Dest, MaxSize);
  return true;
}

int TVlmBPlusTree::FromChain(TVlmBPlusPage &Leaf, bool Forward, bool StartWithNext, uint8_t *Dest,
                             int32_t MaxSize) {
  TVlmBPlusPage &walk = Work(0, true);
  int32_t p = StartWithNext ? Leaf.Link(Forward ? 4 : 0) : Leaf.PageNo() - FPageBase;
  for (int32_t steps = 0; p != 0; ++steps) {
    if (steps > FPageCount)
      RaiseCorrupt("leaf chain loop");
    LoadChecked(walk, p, true);
    const int32_t c = walk.Count();
    if (c > 0) {
      const int32_t k = Forward ? 0 : c - 1;
      CopyOut(walk.Item(k), walk.ItemSize(k), Dest, MaxSize);
      return 0;
    }
    p = walk.Link(Forward ? 4 : 0);
  }
  return 1;
}

int TVlmBPlusTree::FindFirst(uint8_t *Item, int32_t MaxSize) {
  if (FHeight == 0)
    return 1;
  DescendEdge(true);
  return FromChain(*FPages[static_cast<size_t>(FHeight - 1)].Page, true, false, Item, MaxSize);
}

int TVlmBPlusTree::FindLast(uint8_t *Item, int32_t MaxSize) {
  if (FHeight == 0)
    return 1;
  DescendEdge(false);
  return FromChain(*FPages[static_cast<size_t>(FHeight - 1)].Page, false, false, Item, MaxSize);
}

int TVlmBPlusTree::FindNext(const uint8_t *Item, uint8_t *SuccItem, int32_t SuccSize) {
  if (StepOnLeaf(Item, true, SuccItem, SuccSize))
    return 0;
  if (FHeight == 0 || !Descend(Item))
    return -1;
  TVlmBPlusPage &leaf = *FPages[static_cast<size_t>(FHeight - 1)].Page;
  const int32_t a = FPages[static_cast<size_t>(FHeight - 1)].Pos;
  if (a < leaf.Count()) {
    FPages[static_cast<size_t>(FHeight - 1)].Pos = a + 1; // where the next step starts
    CopyOut(leaf.Item(a), leaf.ItemSize(a), SuccItem, SuccSize);
    return 0;
  }
  return FromChain(leaf, true, true, SuccItem, SuccSize);
}

int TVlmBPlusTree::FindPrev(const uint8_t *Item, uint8_t *PrevItem, int32_t PrevSize) {
  if (StepOnLeaf(Item, false, PrevItem, PrevSize))
    return 0;
  if (FHeight == 0 || !Descend(Item))
    return -1;
  TVlmBPlusPage &leaf = *FPages[static_cast<size_t>(FHeight - 1)].Page;
  const int32_t a = FPages[static_cast<size_t>(FHeight - 1)].Pos;
  if (a >= 2) {
    FPages[static_cast<size_t>(FHeight - 1)].Pos = a - 1; // where the next step starts
    CopyOut(leaf.Item(a - 2), leaf.ItemSize(a - 2), PrevItem, PrevSize);
    return 0;
  }
  return FromChain(leaf, false, true, PrevItem, PrevSize);
}

int TVlmBPlusTree::Find(const uint8_t *Item, uint8_t *FoundItem, int32_t FoundSize) {
  if (FHeight == 0)
    return 1;
  const bool exact = Descend(Item);
  TVlmBPlusPage &leaf = *FPages[static_cast<size_t>(FHeight - 1)].Page;
  const int32_t a = FPages[static_cast<size_t>(FHeight - 1)].Pos;
  if (exact) {
    CopyOut(leaf.Item(a - 1), leaf.ItemSize(a - 1), FoundItem, FoundSize);
    return 0;
  }
  if (a < leaf.Count()) {
    FPages[static_cast<size_t>(FHeight - 1)].Pos = a + 1; // where a step from it starts
    CopyOut(leaf.Item(a), leaf.ItemSize(a), FoundItem, FoundSize);
    return 0;
  }
  return FromChain(leaf, true, true, FoundItem, FoundSize);
}

int32_t TVlmBPlusTree::CalcItemSequenceNo(const uint8_t *Item) {
  if (FHeight == 0)
    return 0;
  DescendEdge(true);
  TVlmBPlusPage &walk = Work(0, true);
  int32_t p = FPages[static_cast<size_t>(FHeight - 1)].Page->PageNo() - FPageBase;
  int32_t seen = 0;
  for (int32_t steps = 0; p != 0; ++steps) {
    if (steps > FPageCount)
      RaiseCorrupt("leaf chain loop");
    LoadChecked(walk, p, true);
    const int32_t c = walk.Count();
    for (int32_t k = 0; k < c; ++k) {
      ++seen;
      const uint8_t *item = Probe(walk, k);
      if (!IsLess(item, Item))
        return IsLess(Item, item) ? 0 : seen;
    }
    p = walk.Link(4);
  }
  return 0;
}

void TVlmBPlusTree::CheckFreeChain() {
  // Freed pages are never taken again, so only this check reads the chain:
  // it must stay inside the file and visit no page twice.
  std::vector<bool> seen(static_cast<size_t>(FPageCount), false);
  TVlmBPlusPage &walk = Work(0, true);
  for (int32_t p = FFreeHead; p != 0;) {
    if (p < 1 || p >= FPageCount || seen[static_cast<size_t>(p)])
      RaiseCorrupt("freed-page chain at page " + std::to_string(p));
    seen[static_cast<size_t>(p)] = true;
    walk.Site().LoadPage(ToStoragePage(p));
    p = walk.Link(0);
  }
}

void TVlmBPlusTree::Check(int32_t &ItemCount, int32_t &WrongSortCount) {
  ItemCount = WrongSortCount = 0;
  CheckFreeChain();
  if (FHeight == 0)
    return;
  DescendEdge(true);
  TVlmBPlusPage &walk = Work(0, true);
  int32_t p = FPages[static_cast<size_t>(FHeight - 1)].Page->PageNo() - FPageBase;
  std::vector<uint8_t> prev(kVlmMaxIndexItemSize, 0);
  int32_t prevUsed = 0;
  for (int32_t steps = 0; p != 0; ++steps) {
    if (steps > FPageCount)
      RaiseCorrupt("leaf chain loop");
    LoadChecked(walk, p, true);
    for (int32_t k = 0; k < walk.Count(); ++k) {
      const uint8_t *item = Probe(walk, k);
      if (ItemCount > 0 && !IsLess(prev.data(), item))
        ++WrongSortCount;
      const int32_t size = walk.ItemSize(k);
      std::memcpy(prev.data(), item, static_cast<size_t>(size));
      if (prevUsed > size)
        std::memset(prev.data() + size, 0, static_cast<size_t>(prevUsed - size));
      prevUsed = size;
      ++ItemCount;
    }
    p = walk.Link(4);
  }
}

void TVlmBPlusTree::Preload() {
  TVlmBPlusPage &walk = Work(0, true);
  for (int32_t p = 1; p < FPageCount; ++p)
    walk.Site().LoadPage(ToStoragePage(p));
  walk.Site().UnloadPage();
}

int32_t TVlmBPlusTree::AllocPage(TVlmBPlusPage &Page, bool Leaf) {
  if (int64_t{FPageCount + FPageBase + 1} * FPageSize / kVlmTileSize >= INT32_MAX)
    throw EVlmEngine(vecCapacityReached, TVlmArgs{FStorage->Name()});
  const int32_t p = FPageCount++;
  Page.SetLeaf(Leaf);
  Page.Site().InitPage(ToStoragePage(p));
  Page.InitializePage();
  return p;
}

void TVlmBPlusTree::FreePage(int32_t PageNo) {
  const int32_t storagePage = ToStoragePage(PageNo);
  for (auto &level : FPages)
    if (level.Page && level.Page->Site().PageNo() == storagePage)
      level.Page->Site().UnloadPage();
  for (auto &w : FWorkPages)
    if (w && w->Site().PageNo() == storagePage)
      w->Site().UnloadPage();
  if (PageNo == FPageCount - 1) {
    --FPageCount;
    FStorage->SetPageCount(FPageCount + FPageBase);
    return;
  }
  TVlmBPlusPage &page = Work(1, true);
  page.Site().LoadPage(storagePage);
  page.SetLink(0, FFreeHead);
  FFreeHead = PageNo;
}

bool TVlmBPlusTree::OnAppendPath(const uint8_t *Item) {
  // The path of the last insertion ends at the last item of the tree; an
  // item beyond that item belongs right behind it. The pages are loaded
  // again (they stay pinned; a reload only checks that they are there).
  if (!FAppendPath || FHeight == 0 || static_cast<int32_t>(FPages.size()) < FHeight)
    return false;
  for (int32_t l = 0; l < FHeight; ++l) {
    TVlmBPlusPage *page = FPages[static_cast<size_t>(l)].Page.get();
    if (!page || !page->Site().Memory() || page->Site().PageNo() <= FPageBase)
      return false;
    page->Site().LoadPage(page->Site().PageNo());
  }
  TVlmBPlusPage &leaf = *FPages[static_cast<size_t>(FHeight - 1)].Page;
  const int32_t c = leaf.Count();
  if (FPages[0].Page->PageNo() != ToStoragePage(FRoot) || leaf.Link(4) != 0 ||
      !PathIsRightmost(FHeight - 1) || c == 0 || !IsLess(Probe(leaf, c - 1), Item))
    return false;
  FPages[static_cast<size_t>(FHeight - 1)].Pos = c;
  return true;
}

bool TVlmBPlusTree::PathIsRightmost(int32_t L) {
  for (int32_t l = 0; l < L; ++l) {
    const TLevel &level = FPages[static_cast<size_t>(l)];
    if (level.Pos != level.Page->Count())
      return false;
  }
  return true;
}

void TVlmBPlusTree::Insert(const uint8_t *Item, int32_t ItemSize) {
  TLeafPathChange change(FLeafPathValid);
  if (!FIsOpen || ItemSize < 1 || ItemSize > MaxItemSize())
    RaiseCannotInsert();
  std::vector<uint8_t> copy(Item, Item + ItemSize); // Item may lie in a page that moves
  FSplit = false;
  if (FHeight == 0) {
    FPages.resize(std::max<size_t>(FPages.size(), 4));
    auto &root = FPages[0].Page;
    if (!root)
      root = std::make_unique<TVlmBPlusPage>(*FStorage, true);
    FRoot = AllocPage(*root, true);
    FHeight = 1;
    root->InsertKey(0, copy.data(), 0, ItemSize);
    FPages[0].Pos = 0;
  } else {
    if (!OnAppendPath(copy.data()) && Descend(copy.data()))
      RaiseCannotInsert();
    InsertAt(FHeight - 1, FPages[static_cast<size_t>(FHeight - 1)].Pos, copy.data(), ItemSize, 0);
  }
  ++FItemCount;
  WriteHeader();
  // Without a split the path still leads to the new item; when that is the
  // last item of the tree, the next insertion of a larger item (sorted
  // builds, growing record ids) needs no descent.
  FAppendPath = false;
  if (!FSplit) {
    TLevel &leaf = FPages[static_cast<size_t>(FHeight - 1)];
    leaf.Pos = std::min(leaf.Pos + 1, leaf.Page->Count());
    FAppendPath = leaf.Pos == leaf.Page->Count() && PathIsRightmost(FHeight - 1);
  }
}

const uint8_t *TVlmBPlusTree::Padded(std::vector<uint8_t> &Buffer, const uint8_t *Bytes, int32_t Size) {
  if (Buffer.size() < static_cast<size_t>(kVlmMaxIndexItemSize))
    Buffer.assign(kVlmMaxIndexItemSize, 0);
  std::memcpy(Buffer.data(), Bytes, static_cast<size_t>(Size));
  std::memset(Buffer.data() + Size, 0, static_cast<size_t>(kVlmMaxIndexItemSize - Size));
  return Buffer.data();
}

std::vector<uint8_t> TVlmBPlusTree::ShortSeparator(const uint8_t *Left, int32_t LeftSize,
                                                   const uint8_t *Right, int32_t RightSize) {
  // The separator goes to the parent: every item left of it must be less,
  // every item right of it not less. The shortest prefix of the right
  // page's first item that still lies above the left page's last item
  // (compared zero-padded, as stored keys are) serves; the comparison is
  // the only judge, so a prefix is used only when it has been checked.
  std::vector<uint8_t> left(Left, Left + LeftSize), right(Right, Right + RightSize);
  auto fits = [&](int32_t Length) {
    const uint8_t *cand = Padded(FSepCandidate, right.data(), Length);
    const bool above = IsLess(Padded(FSepLeft, left.data(), LeftSize), cand);
    return above && !IsLess(Padded(FSepRight, right.data(), RightSize), cand);
  };
  int32_t lo = 1, hi = FKeyPrefix > 0 ? std::min(FKeyPrefix, RightSize) : RightSize;
  if (!fits(hi))
    return right; // only the whole item is known to separate
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (fits(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  right.resize(static_cast<size_t>(hi));
  return right;
}

int32_t TVlmBPlusTree::ChooseSplit(TVlmBPlusPage &Page, int32_t Pos, int32_t KeySize, bool Append,
                                   bool &ToRight) {
  // The items of the page with the pending one at Pos, as a virtual list of
  // c + 1 entries; each costs its bytes and a slot word (inner entries also
  // their child number). A leaf splits into two non-empty pages at a
  // virtual position j; an inner page sends one old key k up. Appending
  // on the rightmost path keeps the full page and starts a new one, so
  // that sorted insertions fill their pages; otherwise the halves are as
  // even as the sizes allow.
  const bool leaf = Page.IsLeaf();
  const int32_t c = Page.Count();
  const int32_t capacity = FPageSize - (leaf ? 8 : 4) - 2;
  std::vector<int32_t> cost(static_cast<size_t>(c) + 1);
  for (int32_t v = 0, i = 0; v <= c; ++v) {
    const int32_t bytes = v == Pos ? KeySize : Page.GetKeySize(i++);
    cost[static_cast<size_t>(v)] = bytes + (leaf ? 2 : 6);
  }
  std::vector<int64_t> before(static_cast<size_t>(c) + 2, 0); // bytes of entries < v
  for (int32_t v = 0; v <= c; ++v)
    before[static_cast<size_t>(v) + 1] = before[static_cast<size_t>(v)] + cost[static_cast<size_t>(v)];
  const int64_t total = before[static_cast<size_t>(c) + 1];
  int32_t best = -1;
  int64_t bestSkew = INT64_MAX;
  if (leaf) {
    // Left takes entries 0 .. j - 1, right j .. c.
    for (int32_t j = 1; j <= c; ++j) {
      const int64_t l = before[static_cast<size_t>(j)], r = total - l;
      if (l > capacity || r > capacity)
        continue;
      const int64_t skew = Append ? (j == c ? -1 : c - j) : std::llabs(l - r);
      if (skew < bestSkew) {
        bestSkew = skew;
        best = j;
      }
    }
    if (best < 0)
      RaiseCorrupt("split finds no room");
    ToRight = Pos >= best;
    return ToRight ? best : best - 1;
  }
  // Entry u goes up: left takes 0 .. u - 1, right u + 1 .. c; the pending
  // entry never goes up itself.
  for (int32_t u = 0; u <= c; ++u) {
    if (u == Pos)
      continue;
    const int64_t l = before[static_cast<size_t>(u)], r = total - before[static_cast<size_t>(u) + 1];
    if (l > capacity || r > capacity)
      continue;
    const int64_t skew = Append ? (u == c - 1 ? -1 : c - u) : std::llabs(l - r);
    if (skew < bestSkew) {
      bestSkew = skew;
      best = u;
    }
  }
  if (best < 0)
    RaiseCorrupt("split finds no room");
  ToRight = best < Pos;
  return ToRight ? best : best - 1;
}

int32_t TVlmBPlusTree::InsertAt(int32_t L, int32_t Pos, const uint8_t *Key, int32_t KeySize, int32_t Data) {
  TVlmBPlusPage *page = FPages[static_cast<size_t>(L)].Page.get();
  if (page->CanInsert(KeySize)) {
    page->InsertKey(Pos, Key, Data, KeySize);
    return 0;
  }
  FSplit = true;
  const bool leaf = page->IsLeaf();
  const bool append = Pos == page->Count() && PathIsRightmost(L);
  int32_t added = 0;
  if (L == 0) {
    // A new inner root above the old one; the path grows at its front.
    TLevel level;
    level.Page = std::make_unique<TVlmBPlusPage>(*FStorage, false);
    const int32_t newRoot = AllocPage(*level.Page, false);
    level.Page->SetChild(0, FRoot);
    level.Pos = 0;
    FPages.insert(FPages.begin(), std::move(level));
    FRoot = newRoot;
    ++FHeight;
    ++L;
    added = 1;
  }
  bool toRight = false;
  const int32_t k = ChooseSplit(*page, Pos, KeySize, append, toRight);

  TVlmBPlusPage &right = Work(1, leaf);
  const int32_t newPage = AllocPage(right, leaf);
  std::vector<uint8_t> separator;
  if (leaf) {
    page->MoveItemsTo(k, right);
    const int32_t next = page->Link(4);
    right.SetLink(0, page->PageNo() - FPageBase);
    right.SetLink(4, next);
    page->SetLink(4, newPage);
    if (next != 0) {
      if (next == page->PageNo() - FPageBase || next == newPage)
        RaiseCorrupt("leaf chain at page " + std::to_string(next));
      TVlmBPlusPage &after = Work(0, true);
      LoadChecked(after, next, true);
      after.SetLink(0, newPage);
    }
  } else {
    separator.assign(page->Item(k), page->Item(k) + page->GetKeySize(k));
    right.SetChild(0, page->Child(k + 1));
    page->MoveItemsTo(k + 1, right);
    page->RemoveItem(k);
  }
  // The pending item (before the parent changes, while Work(1) still holds
  // the new page).
  if (toRight) {
    const int32_t rightPos = leaf ? Pos - k : Pos - k - 1;
    if (!right.CanInsert(KeySize))
      RaiseCorrupt("split left no room");
    right.InsertKey(rightPos, Key, Data, KeySize);
  } else {
    if (!page->CanInsert(KeySize))
      RaiseCorrupt("split left no room");
    page->InsertKey(Pos, Key, Data, KeySize);
  }
  if (leaf) {
    const int32_t last = page->Count() - 1;
    separator = ShortSeparator(page->Item(last), page->ItemSize(last), right.Item(0), right.ItemSize(0));
  }
  const int32_t parentPos = FPages[static_cast<size_t>(L - 1)].Pos;
  added += InsertAt(L - 1, parentPos, separator.data(), static_cast<int32_t>(separator.size()), newPage);
  return added;
}

bool TVlmBPlusTree::Delete(const uint8_t *Item) {
  TLeafPathChange change(FLeafPathValid);
  if (!FIsOpen || FHeight == 0)
    return false;
  if (!Descend(Item))
    return false;
  const int32_t l = FHeight - 1;
  TVlmBPlusPage &leaf = *FPages[static_cast<size_t>(l)].Page;
  leaf.RemoveItem(FPages[static_cast<size_t>(l)].Pos - 1);
  --FItemCount;
  if (leaf.Fill() < 30)
    Rebalance(l);
  WriteHeader();
  return true;
}

void TVlmBPlusTree::Rebalance(int32_t L) {
  TVlmBPlusPage &page = *FPages[static_cast<size_t>(L)].Page;
  if (L == 0) {
    if (page.Count() > 0)
      return;
    const int32_t old = FRoot;
    if (FHeight == 1) {
      FRoot = 0;
      FHeight = 0;
    } else {
      FRoot = page.Child(0);
      --FHeight;
    }
    FreePage(old);
    FPages.erase(FPages.begin());
    return;
  }
  TVlmBPlusPage &parent = *FPages[static_cast<size_t>(L - 1)].Page;
  const int32_t j = FPages[static_cast<size_t>(L - 1)].Pos;
  const bool leaf = page.IsLeaf();
  bool merged = false;
  auto sibling = [&](int32_t No) {
    if (No == page.PageNo() - FPageBase || No == parent.PageNo() - FPageBase)
      RaiseCorrupt("sibling of page " + std::to_string(page.PageNo() - FPageBase));
    return No;
  };
  if (j < parent.Count()) {
    TVlmBPlusPage &right = Work(1, leaf);
    LoadChecked(right, sibling(parent.Child(j + 1)), leaf);
    merged = TryMerge(page, right, parent, j);
  }
  if (!merged && j > 0) {
    TVlmBPlusPage &left = Work(1, leaf);
    LoadChecked(left, sibling(parent.Child(j - 1)), leaf);
    merged = TryMerge(left, page, parent, j - 1);
  }
  if (merged && parent.Fill() < 50)
    Rebalance(L - 1);
}

bool TVlmBPlusTree::TryMerge(TVlmBPlusPage &Left, TVlmBPlusPage &Right, TVlmBPlusPage &Parent,
                             int32_t SepIndex) {
  const bool leaf = Left.IsLeaf();
  const int32_t sepSize = Parent.GetKeySize(SepIndex);
  if (!Left.CanMerge(Right, leaf ? 0 : sepSize + 6))
    return false;
  if (!leaf)
    Left.InsertKey(Left.Count(), Parent.Item(SepIndex), Right.Child(0), sepSize);
  Left.AppendItems(Right);
  const int32_t rightNo = Right.PageNo() - FPageBase;
  if (leaf) {
    const int32_t next = Right.Link(4);
    Left.SetLink(4, next);
    if (next != 0) {
      if (next == Left.PageNo() - FPageBase || next == rightNo)
        RaiseCorrupt("leaf chain at page " + std::to_string(next));
      TVlmBPlusPage &after = Work(0, true);
      LoadChecked(after, next, true);
      after.SetLink(0, Left.PageNo() - FPageBase);
    }
  }
  Parent.RemoveItem(SepIndex);
  FreePage(rightNo);
  return true;
}

void TVlmBPlusTree::Clear() {
  ResetPath();
  FCheckedPages = {};
  FPageCount = 1;
  FHeight = FRoot = FFreeHead = FItemCount = 0;
  FStorage->SetPageCount(FPageCount + FPageBase);
  WriteHeader();
}
