/*
 * Unit tests for lxClasses: object lists that own and free their items, a synchronized list filled
 * from four threads, a re-entrant critical section, memory streams that either grow by pages or
 * wrap a fixed caller block, and a cursor-based doubly linked list with a stable sort. TCounted
 * adjusts a caller's counter as objects are made and destroyed, which is how freeing by the lists
 * is observed. Items and ItemsBackwards read a list through its cursor in each direction, so the
 * forward and backward links can both be compared with one vector.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/lxClasses.h"

namespace {

struct TCounted {
  // Only a reference to the counter is kept, so the counter must outlive every TCounted.
  explicit TCounted(int &ALive) : Live(ALive) { ++Live; }
  ~TCounted() { --Live; }
  int &Live;
};

// The items of a list from the first node on, through the cursor.
std::vector<int> Items(TDoubleLinkedList &L) {
  std::vector<int> out;
  L.First();
  // Walks exactly Count() steps rather than stopping at a null Current.
  for (int i = 0; i < L.Count(); ++i, L.Next())
    out.push_back(*static_cast<int *>(L.Current()));
  return out;
}

// The same walked backwards from the last node.
std::vector<int> ItemsBackwards(TDoubleLinkedList &L) {
  std::vector<int> out;
  L.Last();
  for (int i = 0; i < L.Count(); ++i, L.Previous())
    out.insert(out.begin(), *static_cast<int *>(L.Current()));
  return out;
}

} // namespace

TEST(LxObjectList, OwnershipFreesOverwrittenDeletedAndRemainingObjects) {
  int live = 0;
  {
    TLxObjectList<TCounted> list;
    auto *a = new TCounted(live);
    list.Add(a);
    list.Add(new TCounted(live));
    list.Add(nullptr);
    EXPECT_EQ(live, 2);
    list.SetItem(1, new TCounted(live)); // frees the old object
    EXPECT_EQ(live, 2);
    list.SetItem(0, a); // the same object stays
    EXPECT_EQ(live, 2);
    // ExtractAt takes the item out without freeing it; the caller becomes its owner and deletes it
    // below.
    TCounted *taken = list.ExtractAt(0);
    EXPECT_EQ(taken, a);
    EXPECT_EQ(live, 2);
    delete taken;
    // The list is now [object set at index 1, null], so growing to 5 appends three nulls.
    list.SetCount(5); // grows with nulls
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list[4], nullptr);
    // Only nulls are cut here, so the one remaining object survives and live stays 1.
    list.SetCount(1); // shrinks by deleting from the end
    EXPECT_EQ(live, 1);
    list.Add(new TCounted(live));
    // Remove answers the index it found the object at and, in an owning list, frees it.
    EXPECT_EQ(list.Remove(list[1]), 1);
    EXPECT_EQ(live, 1);
    // Index 7 is past the count of 2.
    EXPECT_THROW(list.Items(7), ELxPreconditionFailed);
  }
  // Destroying the list freed the last object it owned.
  EXPECT_EQ(live, 0);
  // false makes the list non-owning: Delete drops the pointer, and kept, a stack object, lives on.
  TLxObjectList<TCounted> borrowed(false);
  TCounted kept(live);
  borrowed.Add(&kept);
  borrowed.Delete(0);
  EXPECT_EQ(live, 1);
}

TEST(LxSynchronizedObjectList, ConcurrentAddsAndOwnership) {
  int live[4] = {}; // one counter per thread: the objects themselves do not race
  {
    TLxSynchronizedObjectList<TCounted> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&list, &live, t] {
        for (int i = 0; i < 100; ++i)
          list.Add(new TCounted(live[t]));
      });
    for (auto &t : threads)
      t.join();
    EXPECT_EQ(list.Count(), 400);
    EXPECT_EQ(live[0] + live[1] + live[2] + live[3], 400);
    // Unguarded hands out the raw items, so the list's own lock is held around the walk.
    TLxCriticalSectionGuard guard(list.LockList());
    int seen = 0;
    for (TCounted *c : list.Unguarded())
      seen += c != nullptr;
    EXPECT_EQ(seen, 400);
  }
  EXPECT_EQ(live[0] + live[1] + live[2] + live[3], 0);
}

TEST(LxCriticalSection, ReentrantAndTryEnterFromAnotherThread) {
  TLxCriticalSection cs;
  cs.Enter(true);
  cs.Enter(false); // re-entrant on the same thread
  EXPECT_TRUE(cs.TryEnter());
  bool other = true;
  // While this thread holds the section, TryEnter from another thread fails.
  std::thread([&] { other = cs.TryEnter(); }).join();
  EXPECT_FALSE(other);
  // The section was entered three times on this thread, so three Leave calls are needed before
  // another thread can enter.
  cs.Leave();
  cs.Leave();
  cs.Leave();
  std::thread([&] {
    other = cs.TryEnter();
    // The section is left only if it was entered, so it ends up free.
    if (other)
      cs.Leave();
  }).join();
  EXPECT_TRUE(other);
}

TEST(LxMemoryStream, GrowsInPagesAndFillsGaps) {
  TLxMemoryStream s;
  s.WriteBuffer("abc", 3);
  // The first write allocates a whole 4096-byte page for only 3 bytes.
  EXPECT_EQ(s.Capacity(), 4096);
  // Moving past the end does not grow the stream. The write at 5000 then makes the size 5001,
  // which needs two pages, 8192.
  s.SetPosition(5000);
  s.WriteBuffer("z", 1);
  EXPECT_EQ(s.GetSize(), 5001);
  EXPECT_EQ(s.Capacity(), 8192);
  const char *mem = static_cast<const char *>(s.Memory());
  EXPECT_EQ(std::count(mem + 3, mem + 5000, 0), 4997); // the gap is zeros
  // Shrinking below the position pulls the position back to the new size, 10.
  s.SetSize(10);
  EXPECT_EQ(s.Capacity(), 8192); // never shrinks
  EXPECT_EQ(s.Position(), 10);
  s.SetPosition(1);
  char buf[16] = {};
  // From position 1 of a 10-byte stream only 9 bytes remain.
  EXPECT_EQ(s.Read(buf, 16), 9);
  EXPECT_EQ(std::string(buf, 2), "bc");
  // DetachMemory hands the block to the caller, who releases it with free, and leaves the stream
  // empty.
  void *own = s.DetachMemory();
  EXPECT_EQ(s.GetSize(), 0);
  std::free(own);
}

TEST(LxMemoryStream, ABorrowedBlockIsNeverGrown) {
  char block[4] = {'1', '2', '3', '4'};
  {
    // Wraps the caller's four bytes in place; the writes below land in block itself.
    TLxMemoryStream s(block, 4);
    EXPECT_EQ(s.GetSize(), 4);
    s.SetPosition(2);
    // Write answers how many bytes fit: 2 from position 2. WriteBuffer throws when the bytes
    // cannot all be written.
    EXPECT_EQ(s.Write("abcdef", 6), 2); // what fits
    EXPECT_THROW(s.WriteBuffer("x", 1), EWriteError);
    // A borrowed block cannot be resized to 100.
    EXPECT_THROW(s.SetSize(100), EStreamError);
  } // not freed: the block is the caller's
  EXPECT_EQ(std::string(block, 4), "12ab");
}

TEST(LxMemoryStream, CopyFromAnotherStream) {
  TLxMemoryStream a, b;
  std::string data(70000, 'q');
  a.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  // A count of 0 copies the whole source from its start, all 70000 bytes, whatever a's position.
  EXPECT_EQ(b.CopyFrom(a, 0), 70000);
  EXPECT_EQ(std::memcmp(b.Memory(), data.data(), data.size()), 0);
  a.SetPosition(69990);
  // Only 10 bytes remain after 69990, so asking for 20 throws EReadError.
  EXPECT_THROW(b.CopyFrom(a, 20), EReadError);
}

TEST(DoubleLinkedList, CursorRules) {
  TDoubleLinkedList l(sizeof(int));
  for (int v : {1, 2, 3})
    l.Insert(&v); // no cursor node: appended, position = count
  EXPECT_EQ(l.Position(), 3);
  EXPECT_EQ(l.Current(), nullptr);
  l.Next(); // from the state without a node to the first
  EXPECT_EQ(l.Position(), 0);
  EXPECT_EQ(*static_cast<int *>(l.Current()), 1);
  l.Previous(); // before the first: no node
  EXPECT_EQ(l.Position(), 3);
  l.Previous(); // and on to the last
  EXPECT_EQ(l.Position(), 2);
  EXPECT_EQ(*static_cast<int *>(l.Current()), 3);
  l.SetPosition(1);
  int v = 9;
  l.Insert(&v); // before the cursor node; the cursor stays on it
  EXPECT_EQ(l.Position(), 2);
  EXPECT_EQ(*static_cast<int *>(l.Current()), 2);
  EXPECT_EQ(Items(l), (std::vector<int>{1, 9, 2, 3}));
  l.SetPosition(3);
  // The list is {1, 9, 2, 3}, so position 3 holds 3.
  l.Delete(); // the last node: no successor
  // After the delete the count is 3, so position 3 is the state without a node.
  EXPECT_EQ(l.Position(), 3);
  EXPECT_EQ(l.Current(), nullptr);
  l.SetPosition(0);
  // Deleting the first node moves the cursor to its successor, 9, which is now at position 0.
  l.Delete();
  EXPECT_EQ(*static_cast<int *>(l.Current()), 9);
  EXPECT_EQ(ItemsBackwards(l), (std::vector<int>{9, 2}));
  // Position 5 is beyond the count of 2.
  EXPECT_THROW(l.SetPosition(5), ELxPreconditionFailed);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  // On an empty list Last gives position 0, which equals the count: no node.
  l.Last();
  EXPECT_EQ(l.Position(), 0);
}

TEST(DoubleLinkedList, SortIsStableAndRelinksConsistently) {
  TDoubleLinkedList empty(sizeof(int));
  // Even a comparator that always answers true must leave an empty list as it is.
  empty.Sort([](const void *, const void *) { return true; });
  EXPECT_EQ(empty.Count(), 0);

  std::mt19937 rnd(7);
  for (int n : {1, 2, 3, 10, 257}) {
    TDoubleLinkedList l(sizeof(std::pair<int, int>));
    std::vector<std::pair<int, int>> model;
    for (int i = 0; i < n; ++i) {
      // Keys 0 to 4 repeat often, and the second value records the insertion order that stability
      // must keep.
      std::pair<int, int> item{static_cast<int>(rnd() % 5), i}; // many equal keys
      l.Insert(&item);
      model.push_back(item);
    }
    // Never "after": the order stays as it was.
    l.Sort([](const void *, const void *) { return false; });
    l.First();
    for (int i = 0; i < n; ++i, l.Next())
      EXPECT_EQ((static_cast<std::pair<int, int> *>(l.Current())->second), i);

    // The comparator answers whether a belongs after b. std::stable_sort with < on the same key
    // builds the expected order.
    l.Sort([](const void *a, const void *b) {
      return static_cast<const std::pair<int, int> *>(a)->first >
             static_cast<const std::pair<int, int> *>(b)->first;
    });
    std::stable_sort(model.begin(), model.end(), [](auto &a, auto &b) { return a.first < b.first; });
    // Sorting leaves the cursor on the first node.
    EXPECT_EQ(l.Position(), 0);
    std::vector<std::pair<int, int>> forward, backward;
    for (l.First(); l.Current(); l.Next())
      forward.push_back(*static_cast<std::pair<int, int> *>(l.Current()));
    // The backward walk proves the Previous links were rebuilt as well.
    for (l.Last(); l.Current(); l.Previous())
      backward.insert(backward.begin(), *static_cast<std::pair<int, int> *>(l.Current()));
    EXPECT_EQ(forward, model) << n;
    EXPECT_EQ(backward, model) << n;
  }
}
