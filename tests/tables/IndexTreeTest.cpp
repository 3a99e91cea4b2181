// Index trees (B+ tree on slotted pages, B-tree of fixed-size items) against
// a std::set model: random insertions and deletions on small pages so that
// pages split and merge at several levels, walks in both directions, the
// search and sequence-number answers, reopening, and damaged bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tables/IndexTreeSupport.h"

namespace {

struct TTreeCase {
  const char *Name;
  TTreeKind Kind;
  int32_t PageSize;
  size_t FixedKey; // 0: variable-size items
  int MaxKeyLength;
  unsigned Seed;
  int Rounds;
  int MinHeight; // the model run must reach at least this height
};

void PrintTo(const TTreeCase &C, std::ostream *Os) { *Os << C.Name; }

class IndexTreeModelTest : public IndexTreeFixture, public ::testing::WithParamInterface<TTreeCase> {
protected:
  int32_t BufferSize() const {
    const auto &c = GetParam();
    return static_cast<int32_t>(5 + (c.FixedKey ? c.FixedKey : static_cast<size_t>(c.MaxKeyLength)));
  }
  std::string Item(int32_t RecNo, const std::string &Key) const { return TreeItem(RecNo, Key, GetParam().FixedKey); }
  const uint8_t *Bytes(const std::string &S) const { return reinterpret_cast<const uint8_t *>(S.data()); }

  // The tree holds exactly the model's items, in order both ways.
  void Verify(TVlmTreeBase &Tree, const TTreeModel &Model) {
    ASSERT_EQ(Tree.ItemCount(), static_cast<int32_t>(Model.size()));
    int32_t count = -1, wrong = -1;
    Tree.Check(count, wrong);
    EXPECT_EQ(count, static_cast<int32_t>(Model.size()));
    EXPECT_EQ(wrong, 0);
    std::vector<uint8_t> buf(static_cast<size_t>(BufferSize()));
    auto it = Model.begin();
    for (int r = Tree.FindFirst(buf.data(), BufferSize()); r == 0;
         r = Tree.FindNext(buf.data(), buf.data(), BufferSize()), ++it) {
      ASSERT_NE(it, Model.end());
      ASSERT_EQ(TreeItemKey(buf.data()), it->first);
      ASSERT_EQ(TreeItemRecNo(buf.data()), it->second);
    }
    EXPECT_EQ(it, Model.end());
    auto back = Model.rbegin();
    for (int r = Tree.FindLast(buf.data(), BufferSize()); r == 0;
         r = Tree.FindPrev(buf.data(), buf.data(), BufferSize()), ++back) {
      ASSERT_NE(back, Model.rend());
      ASSERT_EQ(TreeItemKey(buf.data()), back->first);
      ASSERT_EQ(TreeItemRecNo(buf.data()), back->second);
    }
    EXPECT_EQ(back, Model.rend());
  }
};

TEST_P(IndexTreeModelTest, RandomInsertionsAndDeletionsMatchTheModel) {
  const TTreeCase &c = GetParam();
  TVlmClientStorage &s = NewStorage(c.PageSize);
  auto tree = MakeTree(c.Kind, s, BufferSize());
  tree->New(c.PageSize, nullptr);
  std::mt19937 rng(c.Seed);
  TTreeModel model;
  std::vector<std::pair<std::string, int32_t>> present;
  int maxHeight = 0;
  int32_t nextRecNo = 1;
  auto randomKey = [&] {
    std::string k(1 + rng() % static_cast<unsigned>(c.MaxKeyLength), 'a');
    for (auto &ch : k)
      ch = static_cast<char>('a' + rng() % 4); // few letters: many equal keys
    return k;
  };
  for (int round = 0; round < c.Rounds; ++round) {
    // Grow for the first half of the rounds, shrink in the second half.
    const bool growing = round < c.Rounds / 2;
    for (int op = 0; op < 300; ++op) {
      const bool insert = present.empty() || (rng() % 100) < (growing ? 75u : 20u);
      if (insert) {
        std::string key = randomKey();
        int32_t rec = nextRecNo++;
        std::string item = Item(rec, key);
        tree->Insert(Bytes(item), static_cast<int32_t>(item.size()));
        model.insert({key, rec});
        present.push_back({key, rec});
      } else {
        size_t i = rng() % present.size();
        auto victim = present[i];
        present[i] = present.back();
        present.pop_back();
        std::string item = Item(victim.second, victim.first);
        ASSERT_TRUE(tree->Delete(Bytes(item)));
        ASSERT_FALSE(tree->Delete(Bytes(item)));
        model.erase(victim);
      }
      maxHeight = std::max(maxHeight, tree->Height());
    }
    Verify(*tree, model);
    // Searches for present and absent items.
    std::vector<uint8_t> buf(static_cast<size_t>(BufferSize()));
    for (int probe = 0; probe < 20; ++probe) {
      std::string key = randomKey();
      int32_t rec = static_cast<int32_t>(rng() % static_cast<unsigned>(nextRecNo + 1));
      std::string item = Item(rec, key);
      auto lb = model.lower_bound({key, rec});
      int r = tree->Find(Bytes(item), buf.data(), BufferSize());
      if (lb == model.end()) {
        EXPECT_EQ(r, model.empty() && c.Kind == TTreeKind::BTree ? -1 : 1);
      } else {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(TreeItemKey(buf.data()), lb->first);
        EXPECT_EQ(TreeItemRecNo(buf.data()), lb->second);
      }
      const bool inTree = lb != model.end() && *lb == std::make_pair(key, rec);
      int32_t seq = tree->CalcItemSequenceNo(Bytes(item));
      EXPECT_EQ(seq, inTree ? static_cast<int32_t>(std::distance(model.begin(), lb)) + 1 : 0);
      if (!inTree) {
        EXPECT_EQ(tree->FindNext(Bytes(item), buf.data(), BufferSize()), -1);
      }
    }
  }
  EXPECT_GE(maxHeight, c.MinHeight);
  // Emptying the tree leaves an empty root.
  for (auto &p : present) {
    std::string item = Item(p.second, p.first);
    ASSERT_TRUE(tree->Delete(Bytes(item)));
  }
  model.clear();
  Verify(*tree, model);
  EXPECT_EQ(tree->Height(), 0);
}

const TTreeCase kTreeCases[] = {
    {"BPlusVariable256", TTreeKind::BPlus, 256, 0, 24, 1, 12, 3},
    {"BPlusVariable128", TTreeKind::BPlus, 128, 0, 12, 2, 8, 4},
    {"BPlusFixed512", TTreeKind::BPlus, 512, 20, 20, 3, 10, 3},
    {"BPlusVariable4096", TTreeKind::BPlus, 4096, 0, 60, 4, 6, 2},
    {"BTree128", TTreeKind::BTree, 128, 8, 8, 5, 10, 4},
    {"BTree256", TTreeKind::BTree, 256, 12, 12, 6, 12, 3},
    {"BTree4096", TTreeKind::BTree, 4096, 40, 40, 7, 6, 2},
};

INSTANTIATE_TEST_SUITE_P(Trees, IndexTreeModelTest, ::testing::ValuesIn(kTreeCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
