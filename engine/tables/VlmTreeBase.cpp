// VlmTreeBase: what both index trees share.
#include "engine/tables/VlmTreeBase.h"

#include <cstring>

#include "engine/storage/VlmPageMan.h"

TVlmTreeBase::TVlmTreeBase(TVlmClientStorage &AStorage, int32_t AOffset, TVlmIsLessFunc AIsLess)
    : FStorage(&AStorage), FOffset(AOffset), FOnIsLess(std::move(AIsLess)) {}

TVlmTreeBase::~TVlmTreeBase() = default;

// Open closes first, so reopening drops the earlier pages. It attaches the page sites before
// ReadHeader reads through them. When ReadHeader throws, Open closes again and rethrows, so a
// failed Open leaves the tree closed.
void TVlmTreeBase::Open(const void *CompareParam) {
  Close();
  FIsLessParam = CompareParam;
  AttachSites();
  FIsOpen = true;
  try {
    ReadHeader();
  } catch (...) {
    Close();
    throw;
  }
}

bool TVlmTreeBase::IsLess(const uint8_t *X, const uint8_t *Y) const {
  // The comparison's Unique flag is thrown away here, and Options is 0, so only the order counts.
  bool unique = true;
  return FOnIsLess(X, Y, unique, 0, FIsLessParam);
}

void TVlmTreeBase::RaiseCorrupt(const std::string &Where) const {
  throw EVlmEngine::CreateMsg(vecIndexCorrupt,
                              VlmEngineMessage(vecIndexCorrupt, {FStorage->Name()}) + " (" + Where + ")");
}

void TVlmTreeBase::RaiseCannotInsert() const {
  throw EVlmEngine(vecCannotInsertIntoIndex, TVlmArgs{FStorage->Name()});
}

void TVlmTreeBase::CopyOut(const uint8_t *Source, int32_t Size, uint8_t *Dest, int32_t MaxSize) const {
  // A stored item larger than the caller's buffer counts as corrupt bytes and is never truncated.
  if (Size > MaxSize)
    RaiseCorrupt("item larger than the item size");
  // memmove is needed because Dest may be Source itself. Size 10 into MaxSize 16 moves 10 bytes
  // and zeroes 6.
  std::memmove(Dest, Source, static_cast<size_t>(Size));
  std::memset(Dest + Size, 0, static_cast<size_t>(MaxSize - Size));
}

bool VlmIsPageSizeIn(int64_t Value, int64_t Low, int64_t High) {
  // Clearing the lowest set bit leaves zero only for a power of two: 4096 & 4095 is 0, but 3000 &
  // 2999 is not. Zero also passes this bit test, so only a Low above 0 keeps it out.
  return Value >= Low && Value <= High && (Value & (Value - 1)) == 0;
}
