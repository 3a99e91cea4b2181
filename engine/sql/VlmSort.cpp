#include "engine/sql/VlmSort.h"

#include <algorithm>
#include <new>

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
  FState.Order.resize(FState.Keys.size());
  for (size_t i = 0; i < FState.Order.size(); ++i)
    FState.Order[i] = i;
  // std::stable_sort is a merge sort: n log n comparisons, arrival order
  // kept among equal keys
  std::stable_sort(FState.Order.begin(), FState.Order.end(), [&](size_t A, size_t B) {
    bool unique = true;
    return Less(reinterpret_cast<const uint8_t *>(FState.Keys[A].data()),
                reinterpret_cast<const uint8_t *>(FState.Keys[B].data()), unique);
  });
  FState.ReadPos = 0;
}

const std::string *TVlmSorter::FromSort() {
  if (FState.ReadPos >= FState.Order.size()) {
    FState.Error = true;
    return nullptr;
  }
  return &FState.Keys[FState.Order[FState.ReadPos++]];
}

void TVlmSorter::ClearSort() {
  FState = TState{};
}

void TVlmSorter::ExitSort() {
  ClearSort();
  if (!FStack.empty()) {
    FState = std::move(FStack.back());
    FStack.pop_back();
  }
}

TVlmSorter &VlmSessionSorter(TVlmServices &Services) {
  if (!Services.Sorter)
    Services.Sorter =
        std::unique_ptr<TVlmSorter, void (*)(TVlmSorter *)>(new TVlmSorter, [](TVlmSorter *S) { delete S; });
  return *Services.Sorter;
}
