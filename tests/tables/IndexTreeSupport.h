// Helpers of the index tree tests: items of a record number and a short
// text key, their order (key bytes, then length, then record number), and a
// fixture with an open client storage.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmBPlusTree.h"
#include "engine/tables/VlmBTree.h"
#include "tables/TableFilesFixture.h"

// Item bytes: record number (4), key length (1), key characters, zero padding
// up to 5 + FixedKey when FixedKey > 0.
inline std::string TreeItem(int32_t RecNo, const std::string &Key, size_t FixedKey = 0) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &RecNo, 4);
  s.push_back(static_cast<char>(Key.size()));
  s += Key;
  if (FixedKey > 0)
    s.resize(5 + FixedKey, '\0');
  return s;
}

inline int32_t TreeItemRecNo(const uint8_t *Item) { return VlmLoad<int32_t>(Item); }
inline std::string TreeItemKey(const uint8_t *Item) {
  return std::string(reinterpret_cast<const char *>(Item) + 5, Item[4]);
}

// The order of TreeItem items: key bytes (a stored length above MaxKey
// counts as MaxKey), key length, record number.
template <size_t MaxKey>
bool TreeItemLessUpTo(const uint8_t *X, const uint8_t *Y, bool &Unique, uint32_t, const void *) {
  const size_t lx = std::min<size_t>(X[4], MaxKey), ly = std::min<size_t>(Y[4], MaxKey);
  const int c = std::memcmp(X + 5, Y + 5, std::min(lx, ly));
  if (c != 0)
    return c < 0;
  if (lx != ly)
    return lx < ly;
  Unique = false;
  return TreeItemRecNo(X) < TreeItemRecNo(Y);
}
inline bool TreeItemLess(const uint8_t *X, const uint8_t *Y, bool &Unique, uint32_t Options,
                         const void *Param) {
  return TreeItemLessUpTo<255>(X, Y, Unique, Options, Param);
}

// The model: (key, record number) pairs in tree order.
using TTreeModel = std::set<std::pair<std::string, int32_t>>;

enum class TTreeKind { BPlus, BTree };

class IndexTreeFixture : public TableFilesTest {
protected:
  // A new, open storage named Name with the given page size.
  TVlmClientStorage &NewStorage(int32_t PageSize, const std::string &Name = "T.idx") {
    FStorages.push_back(Storage(Name));
    TVlmClientStorage &s = *FStorages.back();
    s.SetPageSize(PageSize);
    s.NewStorage();
    return s;
  }
  TVlmClientStorage &OpenStorage(int32_t PageSize, const std::string &Name = "T.idx") {
    FStorages.push_back(Storage(Name));
    TVlmClientStorage &s = *FStorages.back();
    s.SetPageSize(PageSize);
    s.Open(false, false);
    return s;
  }
  // A tree object of Kind on S (header at offset 6 as in an index file; the
  // B-tree keeps its item count at offset 30 and takes items of ItemSize).
  static std::unique_ptr<TVlmTreeBase> MakeTree(TTreeKind Kind, TVlmClientStorage &S, int32_t ItemSize) {
    if (Kind == TTreeKind::BPlus)
      return std::make_unique<TVlmBPlusTree>(S, 6, TreeItemLess, 6);
    return std::make_unique<TVlmBTree>(S, 6, 30, ItemSize, TreeItemLess, 6);
  }
  void TearDown() override {
    for (auto &s : FStorages)
      if (s->IsOpen())
        s->Close();
  }
  std::vector<std::unique_ptr<TVlmClientStorage>> FStorages;
};
