/*
 * Collects sort keys as private byte copies and sorts an index vector over them with
 * std::stable_sort, so equal keys keep their arrival order; FromSort then hands the keys out by
 * walking that index. InitSort pushes the current state onto a stack and ExitSort pops it back, so
 * a nested sort can run between them without disturbing the outer one. The level-based SortStart
 * works out each item's level offsets and collation keys once, before sorting. VlmSessionSorter
 * makes the session's single sorter on first use.
 */
#include "engine/sql/VlmSort.h"

#include <algorithm>
#include <new>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmServices.h"

void TVlmSorter::InitSort() {
  FStack.push_back(std::move(FState));
  FState = TState{};
}

bool TVlmSorter::ToSort(const uint8_t *Key, uint32_t Size) {
  try {
    FState.Keys.emplace_back(reinterpret_cast<const char *>(Key), Size);
    return true;
  } catch (const std::bad_alloc &) {
    FState.Error = true;
    return false;
  }
}

void TVlmSorter::SortStart(const TLessFunc &Less) {
  // Only Order, the list of indices into Keys, is sorted, so no key moves; FromSort walks Order
  // with ReadPos.
  FState.Order.resize(FState.Keys.size());
  for (size_t i = 0; i < FState.Order.size(); ++i)
    FState.Order[i] = i;
  // std::stable_sort is a merge sort: n log n comparisons, arrival order
  // kept among equal keys
  std::stable_sort(FState.Order.begin(), FState.Order.end(), [&](size_t A, size_t B) {
    // Unique is passed to Less, but its value is not read afterwards.
    bool unique = true;
    return Less(reinterpret_cast<const uint8_t *>(FState.Keys[A].data()),
                reinterpret_cast<const uint8_t *>(FState.Keys[B].data()), unique);
  });
  FState.ReadPos = 0;
}

void TVlmSorter::SortStart(const std::vector<TVlmKeyLevel> &Levels, TStrCmpOptions Options) {
  const size_t count = FState.Keys.size(), levels = Levels.size();
  // per item and level: where the level starts and its collation key
  std::vector<uint32_t> at(count * levels);
  std::vector<std::string> collation(count * levels);
  std::vector<uint8_t> keyed(count * levels, 0);
  for (size_t k = 0; k < count; ++k) {
    const auto *item = reinterpret_cast<const uint8_t *>(FState.Keys[k].data());
    // Each item starts with a 32-bit number, so its first level begins at byte 4; each level's
    // used size gives the offset of the next level.
    uint32_t pos = 4;
    for (size_t l = 0; l < levels; ++l) {
      at[k * levels + l] = pos;
      keyed[k * levels + l] =
          VlmKeyLevelCollationKey(item + pos, Levels[l], Options, collation[k * levels + l]);
      pos += VlmKeyLevelUsedSize(item + pos, Levels[l]);
    }
  }
  FState.Order.resize(count);
  for (size_t i = 0; i < count; ++i)
    FState.Order[i] = i;
  std::stable_sort(FState.Order.begin(), FState.Order.end(), [&](size_t A, size_t B) {
    const auto *x = reinterpret_cast<const uint8_t *>(FState.Keys[A].data());
    const auto *y = reinterpret_cast<const uint8_t *>(FState.Keys[B].data());
    for (size_t l = 0; l < levels; ++l) {
      const size_t a = A * levels + l, b = B * levels + l;
      const int c =
          VlmCompareKeyLevelKeyed(x + at[a], y + at[b], Levels[l], Options,
                                  keyed[a] ? &collation[a] : nullptr, keyed[b] ? &collation[b] : nullptr);
      if (c != 0)
        return Levels[l].Descending ? c > 0 : c < 0;
    }
    // When every level is equal, the leading numbers decide, as in the index comparison.
    return VlmLoad<int32_t>(x) < VlmLoad<int32_t>(y);
  });
  FState.ReadPos = 0;
}

const std::string *TVlmSorter::FromSort() {
  // Reading past the end sets the error flag and returns null; ToStart rewinds for another pass.
  if (FState.ReadPos >= FState.Order.size()) {
    FState.Error = true;
    return nullptr;
  }
  return &FState.Keys[FState.Order[FState.ReadPos++]];
}

void TVlmSorter::ClearSort() { FState = TState{}; }

void TVlmSorter::ExitSort() {
  ClearSort();
  if (!FStack.empty()) {
    FState = std::move(FStack.back());
    FStack.pop_back();
  }
}

TVlmSorter &VlmSessionSorter(TVlmServices &Services) {
  // The sorter is made on the first call and kept in Services, so every later call for that
  // session returns the same sorter, along with any nested state it holds.
  if (!Services.Sorter)
    Services.Sorter =
        std::unique_ptr<TVlmSorter, void (*)(TVlmSorter *)>(new TVlmSorter, [](TVlmSorter *S) { delete S; });
  return *Services.Sorter;
}
