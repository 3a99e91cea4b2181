// Index trees (B+ tree on slotted pages, B-tree of fixed-size items) against
// a std::set model: random insertions and deletions on small pages so that
// pages split and merge at several levels, walks in both directions, the
// search and sequence-number answers, reopening, and damaged bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tables/IndexTreeSupport.h"

namespace {

// One run of the model test: the tree kind, the page size, the item shape, the mt19937 seed, the
// number of 300-operation rounds, and the least peak height the run must reach.
struct TTreeCase {
  const char *Name;
  TTreeKind Kind;
  int32_t PageSize;
  // When nonzero, each item is padded to 5 + FixedKey bytes; the listed cases with a nonzero
  // FixedKey keep MaxKeyLength equal to it.
  size_t FixedKey; // 0: variable-size items
  int MaxKeyLength;
  unsigned Seed;
  int Rounds;
  int MinHeight; // the model run must reach at least this height
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const TTreeCase &C, std::ostream *Os) { *Os << C.Name; }

class IndexTreeModelTest : public IndexTreeFixture, public ::testing::WithParamInterface<TTreeCase> {
protected:
  // Largest item size of the case: 5 header bytes plus the fixed or the longest key. For example
  // BTree128 gives 5 + 8 = 13 and BPlusVariable256 gives 5 + 24 = 29. It sizes the read buffers
  // and is the B-tree's item size.
  int32_t BufferSize() const {
    const auto &c = GetParam();
    return static_cast<int32_t>(5 + (c.FixedKey ? c.FixedKey : static_cast<size_t>(c.MaxKeyLength)));
  }
  // Builds the item in the case's shape, so fixed-key cases get the padded bytes the B-tree
  // expects.
  std::string Item(int32_t RecNo, const std::string &Key) const {
    return TreeItem(RecNo, Key, GetParam().FixedKey);
  }
  const uint8_t *Bytes(const std::string &S) const { return reinterpret_cast<const uint8_t *>(S.data()); }

  // The tree holds exactly the model's items, in order both ways.
  void Verify(TVlmTreeBase &Tree, const TTreeModel &Model) {
    // ASSERT so a count mismatch stops here before the walks. The count and wrong outputs start at
    // -1, so if Check leaves them unset the expectations below fail.
    ASSERT_EQ(Tree.ItemCount(), static_cast<int32_t>(Model.size()));
    int32_t count = -1, wrong = -1;
    Tree.Check(count, wrong);
    EXPECT_EQ(count, static_cast<int32_t>(Model.size()));
    EXPECT_EQ(wrong, 0);
    std::vector<uint8_t> buf(static_cast<size_t>(BufferSize()));
    auto it = Model.begin();
    // FindNext takes the last item found as its position and writes the next item over it in the
    // same buffer; a nonzero answer ends the walk.
    for (int r = Tree.FindFirst(buf.data(), BufferSize()); r == 0;
         r = Tree.FindNext(buf.data(), buf.data(), BufferSize()), ++it) {
      ASSERT_NE(it, Model.end());
      ASSERT_EQ(TreeItemKey(buf.data()), it->first);
      ASSERT_EQ(TreeItemRecNo(buf.data()), it->second);
    }
    // The iterator must sit at the end, so the tree yielded neither more nor fewer items than the
    // model.
    EXPECT_EQ(it, Model.end());
    // The same check backwards, from FindLast through FindPrev against the model's reverse order.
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
  // The B+ tree ignores the item size; the B-tree takes BufferSize as its fixed item size.
  auto tree = MakeTree(c.Kind, s, BufferSize());
  tree->New(c.PageSize, nullptr);
  std::mt19937 rng(c.Seed);
  TTreeModel model;
  // Holds the live items unordered, so a random victim is picked in constant time; the model set
  // gives the ordered answers.
  std::vector<std::pair<std::string, int32_t>> present;
  int maxHeight = 0;
  // Record numbers start at 1 and are never reused, so every inserted (key, record) pair is new
  // even when keys repeat.
  int32_t nextRecNo = 1;
  auto randomKey = [&] {
    // Length 1 to MaxKeyLength: with MaxKeyLength 12, rng() % 12 gives 0 to 11, plus 1.
    std::string k(1 + rng() % static_cast<unsigned>(c.MaxKeyLength), 'a');
    for (auto &ch : k)
      ch = static_cast<char>('a' + rng() % 4); // few letters: many equal keys
    return k;
  };
  for (int round = 0; round < c.Rounds; ++round) {
    // Grow for the first half of the rounds, shrink in the second half.
    const bool growing = round < c.Rounds / 2;
    for (int op = 0; op < 300; ++op) {
      // 75% inserts while growing, 20% while shrinking. An empty present list forces an insert, so
      // the delete branch always has a victim.
      const bool insert = present.empty() || (rng() % 100) < (growing ? 75u : 20u);
      if (insert) {
        std::string key = randomKey();
        int32_t rec = nextRecNo++;
        std::string item = Item(rec, key);
        tree->Insert(Bytes(item), static_cast<int32_t>(item.size()));
        model.insert({key, rec});
        present.push_back({key, rec});
      } else {
        // Swap-with-last removal keeps present dense without shifting elements.
        size_t i = rng() % present.size();
        auto victim = present[i];
        present[i] = present.back();
        present.pop_back();
        std::string item = Item(victim.second, victim.first);
        // The first delete must succeed and a second delete of the same item must report false.
        ASSERT_TRUE(tree->Delete(Bytes(item)));
        ASSERT_FALSE(tree->Delete(Bytes(item)));
        model.erase(victim);
      }
      // The peak is kept after every operation because the shrink phase lowers the height again
      // before MinHeight is checked.
      maxHeight = std::max(maxHeight, tree->Height());
    }
    Verify(*tree, model);
    // Searches for present and absent items.
    std::vector<uint8_t> buf(static_cast<size_t>(BufferSize()));
    for (int probe = 0; probe < 20; ++probe) {
      std::string key = randomKey();
      // Record numbers 0 to nextRecNo, where 0 and nextRecNo were never issued, so some probes are
      // surely absent.
      int32_t rec = static_cast<int32_t>(rng() % static_cast<unsigned>(nextRecNo + 1));
      std::string item = Item(rec, key);
      // The pair order matches TreeItemLess for keys under 255 bytes: string comparison is byte
      // order over the shorter length, then length, then record number. So lb is the smallest item
      // not less than the probe.
      auto lb = model.lower_bound({key, rec});
      int r = tree->Find(Bytes(item), buf.data(), BufferSize());
      if (lb == model.end()) {
        // No item at or above the probe gives 1, except that an empty B-tree answers -1.
        EXPECT_EQ(r, model.empty() && c.Kind == TTreeKind::BTree ? -1 : 1);
      } else {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(TreeItemKey(buf.data()), lb->first);
        EXPECT_EQ(TreeItemRecNo(buf.data()), lb->second);
      }
      const bool inTree = lb != model.end() && *lb == std::make_pair(key, rec);
      int32_t seq = tree->CalcItemSequenceNo(Bytes(item));
      // Sequence numbers are 1-based positions in the order, distance + 1, and 0 for an absent
      // item.
      EXPECT_EQ(seq, inTree ? static_cast<int32_t>(std::distance(model.begin(), lb)) + 1 : 0);
      if (!inTree) {
        // FindNext from an item that is not in the tree answers -1, not the next larger item.
        EXPECT_EQ(tree->FindNext(Bytes(item), buf.data(), BufferSize()), -1);
      }
    }
  }
  // Checked against the peak, since the tree has already shrunk by now.
  EXPECT_GE(maxHeight, c.MinHeight);
  // Emptying the tree leaves an empty root.
  for (auto &p : present) {
    std::string item = Item(p.second, p.first);
    ASSERT_TRUE(tree->Delete(Bytes(item)));
  }
  model.clear();
  Verify(*tree, model);
  // Deleting every item brings the height back to 0, as in an empty tree.
  EXPECT_EQ(tree->Height(), 0);
}

// The fields are name, kind, page size, fixed key, max key length, seed, rounds and min height.
// For example BTree128 stores 13-byte items on 128-byte pages and must reach height 4.
const TTreeCase kTreeCases[] = {
    {"BPlusVariable256", TTreeKind::BPlus, 256, 0, 24, 1, 12, 3},
    {"BPlusVariable128", TTreeKind::BPlus, 128, 0, 12, 2, 8, 4},
    {"BPlusFixed512", TTreeKind::BPlus, 512, 20, 20, 3, 10, 3},
    {"BPlusVariable4096", TTreeKind::BPlus, 4096, 0, 60, 4, 6, 2},
    {"BPlusItemsUpToTheLargest256", TTreeKind::BPlus, 256, 0, 48, 8, 12, 3},
    {"BPlusItemsUpToTheLargest128", TTreeKind::BPlus, 128, 0, 16, 9, 12, 4},
    {"BTree128", TTreeKind::BTree, 128, 8, 8, 5, 10, 4},
    {"BTree256", TTreeKind::BTree, 256, 12, 12, 6, 12, 3},
    {"BTree4096", TTreeKind::BTree, 4096, 40, 40, 7, 6, 2},
};

// Names each instance after its case, such as Trees/IndexTreeModelTest.BTree128.
INSTANTIATE_TEST_SUITE_P(Trees, IndexTreeModelTest, ::testing::ValuesIn(kTreeCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace

namespace {

class IndexTreeEdgeTest : public IndexTreeFixture {
protected:
  // Views a std::string's bytes as the uint8_t item pointer the tree calls take.
  static const uint8_t *B(const std::string &S) { return reinterpret_cast<const uint8_t *>(S.data()); }
  // A tree of Kind holding items (n, "k" + n with n from 1 to Count), items
  // of 5 + 8 bytes, flushed; the tree stays open.
  std::unique_ptr<TVlmTreeBase> Filled(TTreeKind Kind, int32_t PageSize, int Count, TVlmClientStorage *&S) {
    // Uses the default name T.idx. Items are (n, "k" + (1000 + n)) padded to 8 key bytes, so n = 7
    // gives key "k1007". Keys keep 5 characters while n < 9000, so the key order follows n.
    S = &NewStorage(PageSize);
    auto tree = MakeTree(Kind, *S, 13);
    tree->New(PageSize, nullptr);
    for (int n = 1; n <= Count; ++n) {
      std::string item = TreeItem(n, "k" + std::to_string(1000 + n), 8);
      tree->Insert(B(item), 13);
    }
    tree->Flush();
    return tree;
  }
  // Opens the tree file again and walks it; the engine code raised, or 0.
  int OpenAndWalk(TTreeKind Kind, int32_t PageSize) {
    // Appends a second storage on the same file; callers close it through FStorages.back().
    TVlmClientStorage &s = OpenStorage(PageSize);
    auto tree = MakeTree(Kind, s, 13);
    try {
      // Each step may raise; any EVlmEngine becomes its code, while other exceptions pass on to
      // the test.
      tree->Open(nullptr);
      int32_t count = 0, wrong = 0;
      tree->Check(count, wrong);
      uint8_t buf[13];
      (void)tree->FindLast(buf, 13);
      while (tree->FindPrev(buf, buf, 13) == 0) {
      }
      std::string probe = TreeItem(7, "k1007", 8);
      (void)tree->Find(B(probe), buf, 13);
      (void)tree->CalcItemSequenceNo(B(probe));
      return 0;
    } catch (const EVlmEngine &e) {
      return e.Code();
    }
  }
  // Rewrites the whole file with Bytes at Offset. The ASSERT stops the test if the patch would
  // reach past the end.
  void Patch(const std::string &Name, size_t Offset, const std::string &Bytes) {
    std::string file = Dir.ReadFile(Name);
    ASSERT_LE(Offset + Bytes.size(), file.size());
    file.replace(Offset, Bytes.size(), Bytes);
    Dir.WriteFile(Name, file);
  }
  // Copies V's object bytes as they lie in memory, to be written over a field of the file.
  template <class T> static std::string LE(T V) {
    return std::string(reinterpret_cast<const char *>(&V), sizeof V);
  }
};

TEST_F(IndexTreeEdgeTest, FirstBPlusInsertMakesALeafRootAndTheLastDeleteEmptiesTheTree) {
  TVlmClientStorage &s = NewStorage(256);
  TVlmBPlusTree tree(s, 6, TreeItemLess, 6);
  tree.New(256, nullptr);
  std::string item = TreeItem(42, "abc");
  tree.Insert(B(item), static_cast<int32_t>(item.size()));
  // Page 0 holds the header and page 1 the single leaf root, so the size is 2 pages.
  EXPECT_EQ(tree.Size(), 2);
  EXPECT_EQ(tree.Height(), 1);
  EXPECT_EQ(tree.Root(), 1);
  EXPECT_EQ(tree.ItemCount(), 1);
  tree.Flush();
  std::string file = Dir.ReadFile("T.idx");
  // Header at 6: pages 2, height 1, root 1, no freed pages, page size 256,
  // one item.
  EXPECT_EQ(HexOf(file.substr(6, 22)), "02000000"
                                       "0100"
                                       "01000000"
                                       "00000000"
                                       "00010000"
                                       "01000000");
  // Page 1: no neighbours, the item at 8, its end in the slot, count 1.
  std::string page = file.substr(256, 256);
  // A page starts with two 4-byte links, items follow from byte 8, and at the page end a 16-bit
  // slot count sits under the 16-bit item end offsets.
  EXPECT_EQ(page.substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(page.substr(8, item.size()), item);
  // An 8-byte item "abc" placed at 8 ends at 16.
  EXPECT_EQ(GetLE<uint16_t>(page, 252), 8 + item.size());
  EXPECT_EQ(GetLE<uint16_t>(page, 254), 1);

  ASSERT_TRUE(tree.Delete(B(item)));
  EXPECT_EQ(tree.Height(), 0);
  EXPECT_EQ(tree.Root(), 0);
  // The freed root was the last page, so the file shrinks back to the header page.
  EXPECT_EQ(tree.Size(), 1); // the freed root was the last page
  tree.Insert(B(item), static_cast<int32_t>(item.size()));
  EXPECT_EQ(tree.Height(), 1);
  EXPECT_EQ(tree.Root(), 1);
  EXPECT_EQ(tree.ItemCount(), 1);
}

TEST_F(IndexTreeEdgeTest, SearchAndWalkAnswersAtTheEnds) {
  for (TTreeKind kind : {TTreeKind::BPlus, TTreeKind::BTree}) {
    SCOPED_TRACE(kind == TTreeKind::BPlus ? "B+ tree" : "B-tree");
    TVlmClientStorage &s = NewStorage(256, kind == TTreeKind::BPlus ? "P.idx" : "B.idx");
    auto tree = MakeTree(kind, s, 13);
    tree->New(256, nullptr);
    uint8_t buf[13];
    // An empty tree answers 1 for both ends.
    EXPECT_EQ(tree->FindFirst(buf, 13), 1);
    EXPECT_EQ(tree->FindLast(buf, 13), 1);
    std::string x = TreeItem(5, "m", 8);
    // Find on an empty tree answers -1 for the B-tree but 1 for the B+ tree.
    EXPECT_EQ(tree->Find(B(x), buf, 13), kind == TTreeKind::BTree ? -1 : 1);
    EXPECT_EQ(tree->FindNext(B(x), buf, 13), -1);
    // Equal keys with different record numbers are kept, in record order.
    for (int32_t rec : {30, 10, 20})
      tree->Insert(B(TreeItem(rec, "same", 8)), 13);
    // 'k' sorts before 's', so the 60 items k10 to k69 come first and the three "same" items end
    // the order, 63 items in all.
    for (int n = 0; n < 60; ++n)
      tree->Insert(B(TreeItem(100 + n, "k" + std::to_string(10 + n), 8)), 13);
    ASSERT_GE(tree->Height(), 2);
    ASSERT_EQ(tree->FindLast(buf, 13), 0);
    EXPECT_EQ(TreeItemKey(buf), "same");
    // Among equal keys the largest record number, 30, comes last.
    EXPECT_EQ(TreeItemRecNo(buf), 30);
    ASSERT_EQ(tree->FindPrev(buf, buf, 13), 0);
    EXPECT_EQ(TreeItemRecNo(buf), 20);
    // Stepping past either end answers 1, while stepping from an absent item such as (99, "same")
    // answers -1.
    EXPECT_EQ(tree->FindNext(B(TreeItem(30, "same", 8)), buf, 13), 1);
    EXPECT_EQ(tree->FindPrev(B(TreeItem(100, "k10", 8)), buf, 13), 1);
    EXPECT_EQ(tree->FindNext(B(TreeItem(99, "same", 8)), buf, 13), -1);
    EXPECT_EQ(tree->Find(B(TreeItem(1, "z", 8)), buf, 13), 1);
    // Find gives the smallest item not less than the one asked for.
    ASSERT_EQ(tree->Find(B(TreeItem(15, "same", 8)), buf, 13), 0);
    EXPECT_EQ(TreeItemRecNo(buf), 20);
    // "k2" is shorter than "k20" and larger than "k19", so k20 is the smallest item not less than
    // it.
    ASSERT_EQ(tree->Find(B(TreeItem(1, "k2", 8)), buf, 13), 0);
    EXPECT_EQ(TreeItemKey(buf), "k20");
    // Sequence numbers: the first item, and one far into the order.
    EXPECT_EQ(tree->CalcItemSequenceNo(B(TreeItem(100, "k10", 8))), 1);
    // k10 to k60 are 51 items. (20, "same") follows all 60 k items and (10, "same"), so it is 62.
    // Record 21 is absent and gives 0.
    EXPECT_EQ(tree->CalcItemSequenceNo(B(TreeItem(150, "k60", 8))), 51);
    EXPECT_EQ(tree->CalcItemSequenceNo(B(TreeItem(20, "same", 8))), 62);
    EXPECT_EQ(tree->CalcItemSequenceNo(B(TreeItem(21, "same", 8))), 0);
    // The same item twice, or one of the wrong size, is refused.
    for (std::string bad : {TreeItem(20, "same", 8), std::string(kind == TTreeKind::BTree ? 12 : 60, 'x')}) {
      try {
        tree->Insert(B(bad), static_cast<int32_t>(bad.size()));
        ADD_FAILURE() << "insert accepted";
      } catch (const EVlmEngine &e) {
        EXPECT_EQ(e.Code(), 4);
      }
    }
    EXPECT_EQ(tree->ItemCount(), 63);
  }
}

// A walk remembers where its last step ended; a change between two steps
// must be seen by the next one.
TEST_F(IndexTreeEdgeTest, StepsSeeChangesMadeBetweenThem) {
  for (TTreeKind kind : {TTreeKind::BPlus, TTreeKind::BTree}) {
    SCOPED_TRACE(kind == TTreeKind::BPlus ? "B+ tree" : "B-tree");
    TVlmClientStorage &s = NewStorage(256, kind == TTreeKind::BPlus ? "P.idx" : "B.idx");
    auto tree = MakeTree(kind, s, 13);
    tree->New(256, nullptr);
    for (int n = 1; n <= 120; ++n)
      tree->Insert(B(TreeItem(n, "k" + std::to_string(1000 + n), 8)), 13);
    // "k1010x" sorts right after "k1010" because the shorter equal prefix comes first.
    const std::string at = TreeItem(10, "k1010", 8), added = TreeItem(500, "k1010x", 8);
    uint8_t buf[13];
    ASSERT_EQ(tree->FindFirst(buf, 13), 0);
    // Nine steps from the first item reach the 10th item, k1010.
    for (int n = 1; n < 10; ++n)
      ASSERT_EQ(tree->FindNext(buf, buf, 13), 0);
    ASSERT_EQ(TreeItemKey(buf), "k1010");
    tree->Insert(B(added), 13);
    // The step after the insertion must see the new item, not the old successor k1011.
    ASSERT_EQ(tree->FindNext(B(at), buf, 13), 0);
    EXPECT_EQ(TreeItemKey(buf), "k1010x");
    ASSERT_EQ(tree->FindPrev(buf, buf, 13), 0);
    EXPECT_EQ(TreeItemKey(buf), "k1010");
    ASSERT_TRUE(tree->Delete(B(added)));
    ASSERT_TRUE(tree->Delete(B(TreeItem(11, "k1011", 8))));
    // With k1010x and k1011 gone, the next item after k1010 is k1012.
    ASSERT_EQ(tree->FindNext(B(at), buf, 13), 0);
    EXPECT_EQ(TreeItemKey(buf), "k1012");
    ASSERT_EQ(tree->FindPrev(buf, buf, 13), 0);
    EXPECT_EQ(TreeItemKey(buf), "k1010");
    ASSERT_EQ(tree->FindPrev(buf, buf, 13), 0);
    EXPECT_EQ(TreeItemKey(buf), "k1009");
  }
}

// Pages are checked once after they are read; a page read again after the
// file changed under the tree is checked again.
TEST_F(IndexTreeEdgeTest, APageReadAgainAfterAnUpdateIsCheckedAgain) {
  const int32_t ps = 256;
  for (TTreeKind kind : {TTreeKind::BPlus, TTreeKind::BTree}) {
    SCOPED_TRACE(kind == TTreeKind::BPlus ? "B+ tree" : "B-tree");
    const std::string name = kind == TTreeKind::BPlus ? "P.idx" : "B.idx";
    TVlmClientStorage &s = NewStorage(ps, name);
    auto tree = MakeTree(kind, s, 13);
    tree->New(ps, nullptr);
    for (int n = 1; n <= 120; ++n)
      tree->Insert(B(TreeItem(n, "k" + std::to_string(1000 + n), 8)), 13);
    tree->Flush();
    ASSERT_GE(tree->Height(), 2);
    uint8_t buf[13];
    // The full walk reads every leaf, so each page is checked before the damage below.
    ASSERT_EQ(tree->FindFirst(buf, 13), 0);
    while (tree->FindNext(buf, buf, 13) == 0) {
    }
    // the root page's item count beyond what a page holds
    const int32_t root = kind == TTreeKind::BPlus ? static_cast<TVlmBPlusTree &>(*tree).Root() : 1;
    const size_t countAt = kind == TTreeKind::BPlus ? size_t(root) * ps + ps - 2 : size_t(root) * ps + 4;
    // -1 writes 0xFFFF, a count beyond what a page holds.
    Patch(name, countAt, LE<int16_t>(-1));
    tree->Update();
    try {
      (void)tree->FindFirst(buf, 13);
      ADD_FAILURE() << "the damaged root was not noticed";
    } catch (const EVlmEngine &e) {
      // Code 95 is the engine code these tests expect for damaged bytes.
      EXPECT_EQ(e.Code(), 95);
    }
  }
}

TEST_F(IndexTreeEdgeTest, SequenceNumberOnTheSecondLeafCountsTheFirstLeaf) {
  TVlmClientStorage &s = NewStorage(128);
  TVlmBPlusTree tree(s, 6, TreeItemLess, 6);
  tree.New(128, nullptr);
  for (int n = 0; n < 12; ++n)
    tree.Insert(B(TreeItem(n, "a" + std::to_string(10 + n), 8)), 13);
  // 12 items of 13 bytes on 128-byte pages give a root over leaves.
  ASSERT_EQ(tree.Height(), 2);
  // The first leaf: the root's leftmost child.
  tree.Flush();
  std::string file = Dir.ReadFile("T.idx");
  // An inner page's first 4 bytes are its leftmost child, and a leaf's item count is its last 2
  // bytes, at 126.
  int32_t firstLeaf = GetLE<int32_t>(file, static_cast<size_t>(tree.Root()) * 128);
  int firstCount = GetLE<uint16_t>(file, static_cast<size_t>(firstLeaf) * 128 + 126);
  ASSERT_GT(firstCount, 0);
  ASSERT_LT(firstCount, 12);
  // The first item of the second leaf is item firstCount + 1.
  std::string second = TreeItem(firstCount, "a" + std::to_string(10 + firstCount), 8);
  EXPECT_EQ(tree.CalcItemSequenceNo(B(second)), firstCount + 1);
}

TEST_F(IndexTreeEdgeTest, ReopenedTreesHoldTheSameItems) {
  for (TTreeKind kind : {TTreeKind::BPlus, TTreeKind::BTree}) {
    SCOPED_TRACE(kind == TTreeKind::BPlus ? "B+ tree" : "B-tree");
    TVlmClientStorage *s = nullptr;
    {
      auto tree = Filled(kind, 256, 300, s);
      // Deletes n = 1, 4, …, 298, which is 100 items, leaving 200.
      for (int n = 1; n <= 300; n += 3)
        ASSERT_TRUE(tree->Delete(B(TreeItem(n, "k" + std::to_string(1000 + n), 8))));
      tree->Flush();
    }
    // The tree object is gone with its block, so the storage can be closed and the file reopened.
    s->Close();
    TVlmClientStorage &again = OpenStorage(256);
    auto tree = MakeTree(kind, again, 13);
    tree->Open(nullptr);
    EXPECT_EQ(tree->ItemCount(), 200);
    EXPECT_EQ(tree->PageSize(), 256);
    uint8_t buf[13];
    int n = 2, seen = 0;
    for (int r = tree->FindFirst(buf, 13); r == 0;
         r = tree->FindNext(buf, buf, 13), ++seen, n += (n % 3 == 2 ? 1 : 2)) {
      ASSERT_EQ(TreeItemRecNo(buf), n);
      ASSERT_EQ(TreeItemKey(buf), "k" + std::to_string(1000 + n));
    }
    EXPECT_EQ(seen, 200);
    tree.reset();
    again.Close();
    // Removed so the next kind's Filled starts from a new T.idx.
    std::filesystem::remove(Dir / "T.idx");
  }
}

TEST_F(IndexTreeEdgeTest, FreedPagesAreReusedOnlyByTheBTree) {
  auto item = [](int n) { return TreeItem(n, "f" + std::to_string(1000 + n), 8); };
  for (TTreeKind kind : {TTreeKind::BPlus, TTreeKind::BTree}) {
    SCOPED_TRACE(kind == TTreeKind::BPlus ? "B+ tree" : "B-tree");
    TVlmClientStorage &s = NewStorage(128, kind == TTreeKind::BPlus ? "P.idx" : "B.idx");
    auto tree = MakeTree(kind, s, 13);
    tree->New(128, nullptr);
    for (int n = 1; n <= 200; ++n)
      tree->Insert(B(item(n)), 13);
    // Emptying the front of the order frees pages that are not the last.
    for (int n = 1; n <= 120; ++n)
      ASSERT_TRUE(tree->Delete(B(item(n))));
    const int32_t head = kind == TTreeKind::BPlus ? static_cast<TVlmBPlusTree &>(*tree).FreeHead()
                                                  : static_cast<TVlmBTree &>(*tree).FreeHead();
    ASSERT_NE(head, 0);
    const int32_t pages = tree->Size();
    for (int n = 1; n <= 120; ++n)
      tree->Insert(B(item(n)), 13);
    if (kind == TTreeKind::BPlus) {
      // The B+ tree appends new pages and leaves its freed chain as it was; the B-tree takes its
      // pages from the chain, so the head moves.
      EXPECT_GT(tree->Size(), pages); // appended
      EXPECT_EQ(static_cast<TVlmBPlusTree &>(*tree).FreeHead(), head);
    } else {
      EXPECT_NE(static_cast<TVlmBTree &>(*tree).FreeHead(), head); // taken from the chain
    }
    EXPECT_EQ(tree->ItemCount(), 200);
  }
}

TEST_F(IndexTreeEdgeTest, BTreeSequenceNumbersOfLargeTreesAreEstimates) {
  TVlmClientStorage &s = NewStorage(128);
  TVlmBTree tree(s, 6, 30, 13, TreeItemLess, 6);
  tree.New(128, nullptr);
  int n = 0;
  // Keys "e" + (100000 + n) all have 7 characters, so the order follows n. The loop stops on the
  // first insert past 1001 pages.
  while (tree.Size() <= 1001) {
    ++n;
    tree.Insert(B(TreeItem(n, "e" + std::to_string(100000 + n), 8)), 13);
  }
  // Above 1000 pages the answer comes from the root position: 1 for the
  // first item, never decreasing along the order, 0 for an absent item.
  EXPECT_EQ(tree.CalcItemSequenceNo(B(TreeItem(1, "e100001", 8))), 1);
  int32_t last = 0;
  // Every 97th item, so only a sample is checked for a sequence number that never decreases.
  for (int k = 1; k <= n; k += 97) {
    int32_t seq = tree.CalcItemSequenceNo(B(TreeItem(k, "e" + std::to_string(100000 + k), 8)));
    EXPECT_GE(seq, last);
    last = seq;
  }
  EXPECT_GT(last, 1);
  // (n + 1, "e0") was never inserted and must give 0.
  EXPECT_EQ(tree.CalcItemSequenceNo(B(TreeItem(n + 1, "e0", 8))), 0);
}

// A freed-page chain read from the file is walked once, bounded by the page
// count, before its first page is taken: a loop or a page in use on it is
// damage, found by the tree's check as well as by the next split.
TEST_F(IndexTreeEdgeTest, BTreeFreedPageChainsThatLoopOrNameLivePagesAreCorrupt) {
  const int32_t ps = 128;
  const struct {
    const char *Name;
    std::function<std::pair<size_t, std::string>(int32_t Head, const std::string &File)> Patch;
  } cases[] = {
      {"TwoPageLoop",
       [&](int32_t Head, const std::string &F) {
         // A freed B-tree page's first 4 bytes hold its next page negated, so the value is negated
         // back to get the page number.
         const int32_t next = -GetLE<int32_t>(F, size_t(Head) * ps);
         // Points the second page back at the head: Head → next → Head.
         return std::make_pair(size_t(next) * ps, LE<int32_t>(-Head));
       }},
      {"HeadIsTheRoot",
       [&](int32_t, const std::string &) { return std::make_pair(size_t{6 + 18}, LE<int32_t>(1)); }},
  };
  auto item = [](int n) { return TreeItem(n, "k" + std::to_string(1000 + n), 8); };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TVlmClientStorage *s = nullptr;
    int32_t head = 0;
    {
      auto tree = Filled(TTreeKind::BTree, ps, 200, s);
      for (int n = 1; n <= 120; ++n)
        ASSERT_TRUE(tree->Delete(B(item(n))));
      tree->Flush();
      head = static_cast<TVlmBTree &>(*tree).FreeHead();
      ASSERT_NE(head, 0);
    }
    s->Close();
    const std::string file = Dir.ReadFile("T.idx");
    // TwoPageLoop needs a second page on the chain to patch.
    ASSERT_NE(GetLE<int32_t>(file, size_t(head) * ps), 0) << "a chain of at least two pages";
    auto [offset, bytes] = c.Patch(head, file);
    Patch("T.idx", offset, bytes);

    TVlmClientStorage &again = OpenStorage(ps);
    auto tree = MakeTree(TTreeKind::BTree, again, 13);
    tree->Open(nullptr);
    int32_t count = 0, wrong = 0;
    try {
      tree->Check(count, wrong);
      ADD_FAILURE() << "the check passed";
    } catch (const EVlmEngine &e) {
      EXPECT_EQ(e.Code(), 95);
    }
    int code = 0;
    try {
      // These inserts split pages, so they must take pages from the damaged chain and raise 95.
      for (int n = 1; n <= 120; ++n)
        tree->Insert(B(item(n)), 13);
    } catch (const EVlmEngine &e) {
      code = e.Code();
    }
    EXPECT_EQ(code, 95) << "no page is taken twice";
    tree.reset();
    again.Close();
    // Even after the errors no page stays pinned.
    EXPECT_EQ(Pm.PinnedPageCount(), 0);
    std::filesystem::remove(Dir / "T.idx");
  }
}

// The B+ tree never takes freed pages again; its check still walks their
// chain, bounded, and finds a loop patched into it.
TEST_F(IndexTreeEdgeTest, BPlusCheckFindsAFreedPageChainLoop) {
  const int32_t ps = 128;
  TVlmClientStorage *s = nullptr;
  int32_t head = 0;
  {
    auto tree = Filled(TTreeKind::BPlus, ps, 200, s);
    for (int n = 1; n <= 120; ++n)
      ASSERT_TRUE(tree->Delete(B(TreeItem(n, "k" + std::to_string(1000 + n), 8))));
    int32_t count = 0, wrong = 0;
    tree->Check(count, wrong);
    // 200 items less the 120 deleted.
    EXPECT_EQ(count, 80);
    tree->Flush();
    head = static_cast<TVlmBPlusTree &>(*tree).FreeHead();
    ASSERT_NE(head, 0);
  }
  s->Close();
  // Makes the head page's link name itself, a one-page loop.
  Patch("T.idx", size_t(head) * ps, LE<int32_t>(head));
  EXPECT_EQ(OpenAndWalk(TTreeKind::BPlus, ps), 95);
  // Closes the storage that OpenAndWalk appended.
  FStorages.back()->Close();
}

struct TDamageCase {
  const char *Name;
  TTreeKind Kind;
  // Offset and bytes, given the tree's page size and its root page.
  std::function<std::pair<size_t, std::string>(int32_t Root, const std::string &File)> Patch;
};

// Each case builds 120 items with height at least 2, patches one field, and expects OpenAndWalk to
// give 95 with no page left pinned.
TEST_F(IndexTreeEdgeTest, DamagedHeadersAndPagesAreRefusedAsCorrupt) {
  auto le32 = [](int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  auto le16 = [](int16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
  const int32_t ps = 256;
  const TDamageCase cases[] = {
      {"BPlusPageSizeNotAPowerOfTwo", TTreeKind::BPlus,
       [&](int32_t, const std::string &) { return std::make_pair(size_t{6 + 14}, le32(1000)); }},
      {"BPlusRootBeyondThePages", TTreeKind::BPlus,
       [&](int32_t, const std::string &) { return std::make_pair(size_t{6 + 6}, le32(999)); }},
      {"BPlusHeightWithoutRoot", TTreeKind::BPlus,
       [&](int32_t, const std::string &) { return std::make_pair(size_t{6 + 6}, le32(0)); }},
      {"BPlusPageCountBeyondTheFile", TTreeKind::BPlus,
       [&](int32_t, const std::string &) { return std::make_pair(size_t{6}, le32(100000)); }},
      {"BPlusSlotCountTooLarge", TTreeKind::BPlus,
       [&](int32_t r, const std::string &) { return std::make_pair(size_t(r) * ps + ps - 2, le16(-1)); }},
      {"BPlusItemEndBeforeItsStart", TTreeKind::BPlus,
       [&](int32_t r, const std::string &) { return std::make_pair(size_t(r) * ps + ps - 4, le16(2)); }},
      {"BPlusChildZero", TTreeKind::BPlus,
       [&](int32_t r, const std::string &) { return std::make_pair(size_t(r) * ps, le32(0)); }},
      {"BPlusLeafLinkToItself", TTreeKind::BPlus,
       [&](int32_t r, const std::string &f) {
         // Steps down height − 1 times, so height 3 takes two steps from the root to the first
         // leaf.
         int32_t leaf = r; // down the leftmost children to the first leaf
         for (int l = 1; l < GetLE<int16_t>(f, 6 + 4); ++l)
           leaf = GetLE<int32_t>(f, size_t(leaf) * ps);
         // Byte 4 of a leaf holds the link that is set to the leaf's own number.
         return std::make_pair(size_t(leaf) * ps + 4, le32(leaf));
       }},
      {"BTreeOrderDoesNotFitThePageSize", TTreeKind::BTree,
       [&](int32_t, const std::string &) { return std::make_pair(size_t{6 + 14}, le16(50)); }},
      {"BTreeHeightTooLarge", TTreeKind::BTree,
       [&](int32_t, const std::string &) { return std::make_pair(size_t{6 + 8}, le16(200)); }},
      {"BTreeRootCountAboveCapacity", TTreeKind::BTree,
       [&](int32_t, const std::string &) { return std::make_pair(size_t{ps + 4}, le16(500)); }},
      {"BTreeChildBeyondThePages", TTreeKind::BTree,
       [&](int32_t, const std::string &) { return std::make_pair(size_t{ps}, le32(77777)); }},
      {"BTreeLeafWithAChild", TTreeKind::BTree,
       [&](int32_t, const std::string &f) {
         // The root's first child; writing 1 over its first 4 bytes gives a leaf a child.
         int32_t leaf = GetLE<int32_t>(f, size_t{ps});
         return std::make_pair(size_t(leaf) * ps, le32(1));
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TVlmClientStorage *s = nullptr;
    int32_t root = 0;
    {
      auto tree = Filled(c.Kind, ps, 120, s);
      ASSERT_GE(tree->Height(), 2);
      root = c.Kind == TTreeKind::BPlus ? static_cast<TVlmBPlusTree &>(*tree).Root() : 1;
    }
    s->Close();
    auto [offset, bytes] = c.Patch(root, Dir.ReadFile("T.idx"));
    Patch("T.idx", offset, bytes);
    EXPECT_EQ(OpenAndWalk(c.Kind, ps), 95);
    EXPECT_EQ(Pm.PinnedPageCount(), 0);
    FStorages.back()->Close();
    std::filesystem::remove(Dir / "T.idx");
  }
}

} // namespace

namespace {

// The test order with key lengths clamped to the 8-byte key images, as a
// relation's comparison keeps to its key sizes.
constexpr auto ClampedLess = TreeItemLessUpTo<8>;

class IndexTreeMutationTest : public IndexTreeFixture {};

// Random bytes of a tree file are changed; opening, walking, searching,
// inserting and deleting must end in an answer or an engine error, never a
// crash or a hang.
TEST_F(IndexTreeMutationTest, MutatedTreeFilesGiveAnswersOrErrors) {
  for (TTreeKind kind : {TTreeKind::BPlus, TTreeKind::BTree}) {
    SCOPED_TRACE(kind == TTreeKind::BPlus ? "B+ tree" : "B-tree");
    const int32_t ps = 256;
    std::string good;
    {
      TVlmClientStorage &s = NewStorage(ps, "Good.idx");
      std::unique_ptr<TVlmTreeBase> tree;
      if (kind == TTreeKind::BPlus)
        tree = std::make_unique<TVlmBPlusTree>(s, 6, ClampedLess, 6);
      else
        tree = std::make_unique<TVlmBTree>(s, 6, 30, 13, ClampedLess, 6);
      tree->New(ps, nullptr);
      // 151 is prime, so n * 7 % 151 over n = 1 to 150 gives each of 1 to 150 once, in scrambled
      // order. For example n = 22 gives 154 % 151 = 3, key "m3".
      for (int n = 1; n <= 150; ++n)
        tree->Insert(
            reinterpret_cast<const uint8_t *>(TreeItem(n, "m" + std::to_string(n * 7 % 151), 8).data()), 13);
      tree->Flush();
      tree.reset();
      s.Close();
      good = Dir.ReadFile("Good.idx");
    }
    // A fixed seed per kind makes each run repeat the same mutations.
    std::mt19937 rng(kind == TTreeKind::BPlus ? 11 : 12);
    int errors = 0;
    for (int round = 0; round < 300; ++round) {
      std::string bad = good;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; ++i) {
        // Mostly the header and the page ends (counts, slots), sometimes
        // anywhere.
        size_t at;
        switch (rng() % 3) {
        case 0:
          // Header bytes 6 to 31.
          at = 6 + rng() % 26;
          break;
        case 1:
          // One of the last 16 bytes of a page from 0 to count − 2. For example multiplier 3 and
          // offset 0 give byte 767, the last byte of page 2.
          at = (1 + rng() % (bad.size() / ps - 1)) * ps - 1 - rng() % 16;
          break;
        default:
          at = rng() % bad.size();
          break;
        }
        // A third of the time 0xFF, a large count or offset when it lands in a field, otherwise a
        // random byte.
        bad[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
      }
      Dir.WriteFile("Bad.idx", bad);
      TVlmClientStorage &s = OpenStorage(ps, "Bad.idx");
      std::unique_ptr<TVlmTreeBase> tree;
      if (kind == TTreeKind::BPlus)
        tree = std::make_unique<TVlmBPlusTree>(s, 6, ClampedLess, 6);
      else
        tree = std::make_unique<TVlmBTree>(s, 6, 30, 13, ClampedLess, 6);
      try {
        tree->Open(nullptr);
        int32_t count = 0, wrong = 0;
        tree->Check(count, wrong);
        uint8_t buf[13];
        // At most 1000 steps, so a damaged link that loops cannot hang the test.
        for (int r = tree->FindLast(buf, 13), steps = 0; r == 0 && steps < 1000; ++steps)
          r = tree->FindPrev(buf, buf, 13);
        for (int n = 1; n <= 150; n += 5) {
          std::string item = TreeItem(n, "m" + std::to_string(n * 7 % 151), 8);
          (void)tree->Find(reinterpret_cast<const uint8_t *>(item.data()), buf, 13);
          (void)tree->CalcItemSequenceNo(reinterpret_cast<const uint8_t *>(item.data()));
          (void)tree->Delete(reinterpret_cast<const uint8_t *>(item.data()));
          // "z" keys sort after every "m" key, and record numbers from 1001 up were never used.
          std::string fresh = TreeItem(1000 + n, "z" + std::to_string(n), 8);
          tree->Insert(reinterpret_cast<const uint8_t *>(fresh.data()), 13);
        }
      } catch (const EVlmEngine &e) {
        // Only these engine codes count as answers to damage; the message is printed when another
        // one shows up.
        EXPECT_TRUE(e.Code() == 95 || e.Code() == 4 || e.Code() == 5 || e.Code() == 90 || e.Code() == 171)
            << e.Message();
        ++errors;
      } catch (const EVlmPageManager &) {
        ++errors; // a page beyond the file
      }
      // The tree is released before its storage closes, then the pin count confirms no error left
      // a page pinned.
      tree.reset();
      s.Close();
      EXPECT_EQ(Pm.PinnedPageCount(), 0);
    }
    // More than 50 of the 300 rounds must end in an error, so the mutations actually reach the
    // engine's checks.
    EXPECT_GT(errors, 50);
  }
}

} // namespace
