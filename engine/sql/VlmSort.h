// VlmSort: TVlmSorter, the session's in-memory sorter of keys (index items
// of result rows). Keys are collected in arrival order, sorted by a stable
// merge sort under the caller's comparison or the levels of a sort
// definition, and handed out in order.
//
// One sorter belongs to a session's services (VlmSessionSorter); sorts of
// the same session may nest: InitSort saves the state of a sort in progress
// and ExitSort restores it.
//
// Thread-safety: a sorter belongs to its session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/tables/VlmIndexKeys.h"

class TVlmServices;

class TVlmSorter {
public:
  // X before Y; Unique is cleared when the two keys are equal.
  using TLessFunc = std::function<bool(const uint8_t *X, const uint8_t *Y, bool &Unique)>;

  TVlmSorter() = default;
  TVlmSorter(const TVlmSorter &) = delete;
  TVlmSorter &operator=(const TVlmSorter &) = delete;

  // Saves the state of a sort in progress and starts an empty list.
  void InitSort();
  // Appends a private copy of Size bytes of Key. False (SortError set) when
  // memory runs out.
  bool ToSort(const uint8_t *Key, uint32_t Size);
  // Sorts the list (stable: equal keys keep their arrival order) and
  // rewinds it.
  void SortStart(const TLessFunc &Less);
  // The same for index items (a 32-bit number, then the key) under Levels:
  // the order of the index comparison (levels, each in its direction, then
  // the number), with the collation key of every string level computed once
  // per item instead of the collator running in each comparison.
  void SortStart(const std::vector<TVlmKeyLevel> &Levels, TStrCmpOptions Options);
  bool SortEmpty() const { return FState.Keys.empty(); }
  size_t Count() const { return FState.Keys.size(); }
  // The next key in order (valid until the sort ends), or null past the end
  // (SortError set).
  const std::string *FromSort();
  void ToStart() { FState.ReadPos = 0; }
  // Frees every key and clears SortError.
  void ClearSort();
  // ClearSort, then restores the state InitSort saved.
  void ExitSort();
  bool SortError() const { return FState.Error; }
  int NestingDepth() const { return static_cast<int>(FStack.size()); }

private:
  struct TState {
    std::vector<std::string> Keys;
    std::vector<size_t> Order;
    size_t ReadPos = 0;
    bool Error = false;
  };
  TState FState;
  std::vector<TState> FStack;
};

// The sorter of Services' session, made on first use.
TVlmSorter &VlmSessionSorter(TVlmServices &Services);
