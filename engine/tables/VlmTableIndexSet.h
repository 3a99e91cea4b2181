// VlmTableIndexSet: the index objects of one stored table, by index number.
//
// A table numbers its indexes 0 .. kVlmMaxIndexNo (the header's list of
// index names and the index files of the key definitions fill them in);
// -1 is the native order, whose slot is kept empty. Each number has a slot
// for its index object (null when the number is free) and a lost flag (the
// index is registered but cannot be used until it is deleted or rebuilt).
// The set also owns the two key buffers the change steps reuse for every
// index instead of allocating per change.
//
// Owned by TVlmBaseTable and used on its session's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tables/VlmIndexFile.h"

// The highest index number of a table.
constexpr int kVlmMaxIndexNo = 50;

class TVlmTableIndexSet {
public:
  // The index numbers 0 .. kVlmMaxIndexNo, in ascending order, for a
  // range-for. (A plain counter: clang 14 cannot compile libstdc++ 12's
  // std::views::iota.)
  struct TNumbers {
    struct TIterator {
      int N;
      int operator*() const { return N; }
      TIterator &operator++() {
        ++N;
        return *this;
      }
      bool operator!=(const TIterator &Other) const { return N != Other.N; }
    };
    TIterator begin() const { return {0}; }
    TIterator end() const { return {kVlmMaxIndexNo + 1}; }
  };
  static TNumbers Numbers() { return {}; }

  // The object of IndexNo (-1 .. kVlmMaxIndexNo); null when the number is
  // free or out of range.
  TVlmIndexFile *At(int IndexNo) const;
  // The slot of IndexNo (-1 .. kVlmMaxIndexNo; checked by the caller).
  std::unique_ptr<TVlmIndexFile> &Slot(int IndexNo) { return FFiles[Pos(IndexNo)]; }
  // Every slot, the native order's first.
  auto &Slots() { return FFiles; }
  const auto &Slots() const { return FFiles; }
  // The highest number that holds an object, -1 when none does.
  int16_t Highest() const;

  bool Lost(int IndexNo) const { return FLost[Pos(IndexNo)]; }
  void MarkLost(int IndexNo, bool Lost) { FLost[Pos(IndexNo)] = Lost; }
  void ClearLost() { FLost.fill(false); }

  // Moves the object of From (and its lost flag) to To; the ones between
  // move up or down by one. Both numbers are 0 .. kVlmMaxIndexNo.
  void Move(int From, int To);

  // Key buffer Which (0 or 1) of kVlmMaxIndexItemSize bytes, made on first
  // use. Every key is written whole before it is used: fixed-size keys fill
  // their item, variable-size ones are handed over with their used size.
  std::vector<uint8_t> &KeyScratch(int Which);

private:
  static size_t Pos(int IndexNo) { return static_cast<size_t>(IndexNo + 1); }

  std::array<std::unique_ptr<TVlmIndexFile>, kVlmMaxIndexNo + 2> FFiles;
  std::array<bool, kVlmMaxIndexNo + 2> FLost{};
  std::array<std::vector<uint8_t>, 2> FKeyScratch;
};
