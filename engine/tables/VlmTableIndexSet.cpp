// VlmTableIndexSet: the index slots, lost flags and key buffers of a table.
#include "engine/tables/VlmTableIndexSet.h"

#include <algorithm>

// Numbers from -1 to kVlmMaxIndexNo are valid. Pos shifts them by one, so -1 uses slot 0 and 50
// uses slot 51.
TVlmIndexFile *TVlmTableIndexSet::At(int IndexNo) const {
  if (IndexNo < -1 || IndexNo > kVlmMaxIndexNo)
    return nullptr;
  return FFiles[Pos(IndexNo)].get();
}

int16_t TVlmTableIndexSet::Highest() const {
  for (int n = kVlmMaxIndexNo; n >= 0; --n)
    if (At(n))
      return static_cast<int16_t>(n);
  return -1;
}

// Both rotations start past the native slot. For example, From 2 and To 5 moves 3..5 down one
// place and puts 2's object and flag at 5.
void TVlmTableIndexSet::Move(int From, int To) {
  auto first = FFiles.begin() + 1;
  auto lost = FLost.begin() + 1;
  if (From < To) {
    std::rotate(first + From, first + From + 1, first + To + 1);
    std::rotate(lost + From, lost + From + 1, lost + To + 1);
  } else if (From > To) {
    std::rotate(first + To, first + From, first + From + 1);
    std::rotate(lost + To, lost + From, lost + From + 1);
  }
}

// Each buffer is allocated only on its first request.
std::vector<uint8_t> &TVlmTableIndexSet::KeyScratch(int Which) {
  std::vector<uint8_t> &buffer = FKeyScratch[static_cast<size_t>(Which)];
  if (buffer.empty())
    buffer.assign(kVlmMaxIndexItemSize, 0);
  return buffer;
}
