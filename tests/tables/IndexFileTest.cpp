// Index files: the bytes of page 0 for both tree kinds, the choice of tree,
// reopening, bulk building with progress, the error codes of the index
// operations and damaged or missing files.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "engine/tables/VlmIndexFile.h"
#include "tables/IndexTreeSupport.h"

namespace {

struct TLevelSpec {
  int32_t ColumnNo;
  uint16_t Size;
  int16_t ColumnType;
  bool Descending = false;
};

TVlmSortDef MakeDef(const std::vector<TLevelSpec> &Levels, bool Unique, bool VarSize) {
  TVlmSortDef def("Idx");
  def.IsUnique = Unique;
  def.IsVarSize = VarSize;
  // FSize starts at 4 and grows by each level's Size, so levels of sizes 9 and 4 give 17, the item
  // size the page-zero bytes expect ("1100"), and StringDef's single level of 9 gives the 13 that
  // IndSize reports.
  def.FSize = 4;
  for (const auto &l : Levels) {
    TVlmSortDef::TItem item;
    item.ColumnNo = l.ColumnNo;
    item.Size = l.Size;
    item.ColumnType = l.ColumnType;
    // Only the descending flag is set per level; in the page-zero bytes, the descending level's
    // column word for column 5 reads "0580" where the ascending column 2 reads "0200".
    item.Flags = l.Descending ? kVlmSortItemDescending : 0;
    def.Items.push_back(item);
    def.FSize += l.Size;
  }
  return def;
}

// Each call to Index makes a new index file object, so closing one and calling Index again with
// the same name is how the tests reopen a file.
class IndexFileTest : public IndexTreeFixture {
protected:
  // An index file object on Name with the test order and an error recorder.
  std::unique_ptr<TVlmIndexFile> Index(const std::string &Name = "T!Idx.vlmi", int16_t Version = 6) {
    auto f = std::make_unique<TVlmIndexFile>(Services, Version, Storage(Name));
    f->SetName("Idx");
    f->SetKind(tikUser);
    f->SetCompareFunction(TreeItemLess);
    // Every failure the index file reports is appended here as (code, argument); the tests compare
    // these against the negative code that the operation itself returns.
    f->SetOnError([this](int16_t Code, const std::string &Arg) { Errors.push_back({Code, Arg}); });
    return f;
  }
  // A string-keyed definition: column 2, a String of 8 characters (key
  // image: length byte and 8 characters), item size 13.
  static TVlmSortDef StringDef(bool VarSize) { return MakeDef({{2, 9, ctString}}, false, VarSize); }
  static const uint8_t *B(const std::string &S) { return reinterpret_cast<const uint8_t *>(S.data()); }
  // Errors is filled by the OnError callback of every object Index creates and is cleared by hand
  // before the steps whose reports a test counts.
  std::vector<std::pair<int16_t, std::string>> Errors;
};

TEST_F(IndexFileTest, PageZeroOfBothTreeKinds) {
  struct {
    bool VarSize;
    int16_t Version;
    const char *Magic;
    int32_t P;
  } cases[] = {{false, 6, "af37e500", 30}, {true, 6, "c97866a6", 28}, {true, 5, "af37e500", 30}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.Version) + (c.VarSize ? " variable" : " fixed"));
    auto f = Index("T!Idx.vlmi", c.Version);
    TVlmSortDef def = MakeDef({{2, 9, ctString}, {5, 4, ctLongInt, true}}, true, c.VarSize);
    ASSERT_EQ(f->SetIndexDefinition(def), 0);
    ASSERT_EQ(f->NewStorage(c.Version, 4096), 0);
    ASSERT_EQ(f->Close(true), 0);
    std::string file = Dir.ReadFile("T!Idx.vlmi");
    ASSERT_GE(file.size(), 4096u);
    // The first four bytes are the magic; the version follows as a little-endian 16-bit value at
    // offset 4.
    EXPECT_EQ(HexOf(file.substr(0, 4)), c.Magic);
    EXPECT_EQ(GetLE<int16_t>(file, 4), c.Version);
    // Item count, reserved, calculated, unique, 2 levels: column 2 String
    // size 9; column 5 descending LongInt size 4; item size 17.
    EXPECT_EQ(HexOf(file.substr(static_cast<size_t>(c.P), 4 + 3 + 2 + 10 + 2)), "00000000"
                                                                                "00"
                                                                                "00"
                                                                                "01"
                                                                                "0200"
                                                                                "0200"
                                                                                "0900"
                                                                                "01"
                                                                                "0580"
                                                                                "0400"
                                                                                "10"
                                                                                "1100");
    if (c.P == 30) // B-tree header: page size, key size 17, item size 21,
                   // height 0, page count 1, order 97, capacity 194
      EXPECT_EQ(HexOf(file.substr(6, 24)), "00100000"
                                           "1100"
                                           "1500"
                                           "0000"
                                           "01000000"
                                           "6100"
                                           "c200"
                                           "00000000"
                                           "0000");
    else // B+ tree header: one page, empty, page size 4096, no items
      EXPECT_EQ(HexOf(file.substr(6, 22)), "01000000"
                                           "0000"
                                           "00000000"
                                           "00000000"
                                           "00100000"
                                           "00000000");
    // Removing the file gives each case a directory without the previous case's index.
    std::filesystem::remove(Dir / "T!Idx.vlmi");
  }
  // Creating and closing an index with a valid definition reports no error for any of the three
  // cases.
  EXPECT_TRUE(Errors.empty());
}

TEST_F(IndexFileTest, ItemsSurviveCloseAndOpen) {
  for (bool varSize : {false, true}) {
    SCOPED_TRACE(varSize ? "B+ tree" : "B-tree");
    {
      auto f = Index();
      ASSERT_EQ(f->SetIndexDefinition(StringDef(varSize)), 0);
      ASSERT_EQ(f->NewStorage(6, 4096), 0);
      // Records go in from 500 down to 1, with keys "n0" to "n49" from n % 50, so each key holds
      // ten items; the fixed-size variant pads the key to 8 characters, giving 13-byte items.
      for (int n = 500; n >= 1; --n) {
        std::string item = varSize ? TreeItem(n, "n" + std::to_string(n % 50))
                                   : TreeItem(n, "n" + std::to_string(n % 50), 8);
        ASSERT_EQ(f->Add_Index(B(item), static_cast<int32_t>(item.size())), 0);
      }
      EXPECT_EQ(f->ItemCount(), 500);
      ASSERT_EQ(f->Close(true), 0);
    }
    auto f = Index();
    ASSERT_EQ(f->Open(), 0);
    EXPECT_EQ(f->ItemCount(), 500);
    // IndSize is 13 for both tree kinds: 4 plus the single level of 9 from StringDef.
    EXPECT_EQ(f->IndSize(), 13);
    EXPECT_EQ(f->IndexDef().IsVarSize, varSize);
    EXPECT_EQ(f->IndexDef().Items.at(0).ColumnNo, 2);
    // GetWorkInfo(0) gives a buffer that the navigation calls overwrite with the current item.
    uint8_t *key = f->GetWorkInfo(0);
    int seen = 0;
    std::string lastKey;
    // Erster_Index and Naechster_Index return 0 while an item is found; the walk counts every item
    // and checks that keys never decrease.
    for (int r = f->Erster_Index(key); r == 0; r = f->Naechster_Index(key), ++seen) {
      EXPECT_LE(lastKey, TreeItemKey(key));
      lastKey = TreeItemKey(key);
    }
    EXPECT_EQ(seen, 500);
    // The first item equal to or greater than ("n1", 0) is ("n1", 1), after
    // the ten items of "n0".
    std::string probe = TreeItem(0, "n1", varSize ? 0 : 8);
    std::memcpy(key, probe.data(), probe.size());
    // Suche_Index leaves the found item in key, so the record number is read back from the same
    // buffer.
    ASSERT_EQ(f->Suche_Index(key), 0);
    EXPECT_EQ(TreeItemRecNo(key), 1);
    // The sequence number is 1-based: the ten "n0" items come first, so the first "n1" item is
    // number 11.
    EXPECT_EQ(f->CalcItemSequenceNo(key), 11);
    ASSERT_EQ(f->Loesche_Index(key), 0);
    // Deleting an item that is no longer there returns the positive 1 instead of a negative code,
    // and the item count falls only once.
    EXPECT_EQ(f->Loesche_Index(key), 1); // gone: nothing changes
    EXPECT_EQ(f->ItemCount(), 499);
    ASSERT_EQ(f->Close(true), 0);
    std::filesystem::remove(Dir / "T!Idx.vlmi");
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(IndexFileTest, DefinitionLimitsAndCalculatedDefinitions) {
  auto f = Index();
  // 257 one-byte levels are more than a version 6 definition takes; the refusal comes back as -61
  // without a reported error.
  std::vector<TLevelSpec> many(257, TLevelSpec{1, 1, ctByte});
  EXPECT_EQ(f->SetIndexDefinition(MakeDef(many, false, false)), -61);
  EXPECT_TRUE(Errors.empty());
  EXPECT_FALSE(Dir.ReadFile("T!Idx.vlmi").size() > 0);
  auto old = Index("Old.ind", 3);
  std::vector<TLevelSpec> eleven(11, TLevelSpec{1, 1, ctByte});
  // A version 3 index refuses eleven levels with the same -61.
  EXPECT_EQ(old->SetIndexDefinition(MakeDef(eleven, false, false)), -61);

  // A calculated index keeps its expression text (UTF-16 on disk).
  TVlmSortDef calc = MakeDef({{0, 8, ctString}}, false, false);
  calc.IsCalculated = true;
  // The expression is given as UTF-8 and must read back unchanged after the reopen below.
  calc.FCalculation = std::make_unique<TVlmCalculation>("@Upper(N\xC3\xA9v)");
  ASSERT_EQ(f->SetIndexDefinition(calc), 0);
  ASSERT_EQ(f->NewStorage(6, 4096), 0);
  ASSERT_EQ(f->Close(true), 0);
  std::string file = Dir.ReadFile("T!Idx.vlmi");
  EXPECT_EQ(HexOf(file.substr(30, 9 + 5)), "00000000"
                                           "00"
                                           "01"
                                           "00"
                                           "0100"
                                           "01"
                                           "0800"
                                           "0b00");
  auto again = Index();
  ASSERT_EQ(again->Open(), 0);
  EXPECT_TRUE(again->Calculated());
  EXPECT_EQ(again->IndexDef().FCalculation->Source(), "@Upper(N\xC3\xA9v)");
  // The reopened item size is 12: 4 plus the single level of 8.
  EXPECT_EQ(again->IndSize(), 12);
  ASSERT_EQ(again->Close(false), 0);
}

TEST_F(IndexFileTest, MissingAndDamagedFilesAreLost) {
  auto missing = Index("None.vlmi");
  // A missing file gives -37 and reports 37 with the file name, not the index name.
  EXPECT_EQ(missing->Open(), -37);
  EXPECT_TRUE(missing->IsLost());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], std::make_pair(int16_t{37}, std::string("None.vlmi")));

  struct {
    const char *Name;
    size_t Offset;
    std::string Bytes;
    bool VarSize = false; // a B+ tree index
  } cases[] = {
      {"WrongMagic", 0, std::string("\x01\x02\x03\x04", 4)},
      {"VersionBeyondTheNewest", 4, std::string("\x07\x00", 2)},
      {"NoLevels", 30 + 7, std::string("\x00\x00", 2)},
      {"LevelsRunPastThePage", 30 + 7, std::string("\x00\x01", 2)},
      {"ItemSizeDoesNotAddUp", 30 + 9 + 5, std::string("\x20\x00", 2)},
      {"KeySizeOfTheTreeDiffers", 6 + 4, std::string("\x0e\x00\x12\x00", 4)},
      // The B+ tree header keeps its own item count (at 6 + 18) besides the
      // index's (at 6 + 22): they must agree.
      {"ItemCountsDisagree", 6 + 22, std::string("\x05\x00\x00\x00", 4), true},
  };
  // Each case writes a valid empty index, overwrites Bytes at Offset, writes the file back and
  // expects the reopen to fail.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    {
      auto f = Index();
      ASSERT_EQ(f->SetIndexDefinition(StringDef(c.VarSize)), 0);
      ASSERT_EQ(f->NewStorage(6, 4096), 0);
      ASSERT_EQ(f->Close(true), 0);
    }
    std::string file = Dir.ReadFile("T!Idx.vlmi");
    // replace swaps the same number of bytes, so the file keeps its length and only the patched
    // field changes.
    file.replace(c.Offset, c.Bytes.size(), c.Bytes);
    Dir.WriteFile("T!Idx.vlmi", file);
    Errors.clear();
    auto f = Index();
    // Every kind of damage gives the same -28, marks the index lost, closes its storage and
    // reports 28 with the file name.
    EXPECT_EQ(f->Open(), -28);
    EXPECT_TRUE(f->IsLost());
    EXPECT_FALSE(f->Storage().IsOpen());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], std::make_pair(int16_t{28}, std::string("T!Idx.vlmi")));
    std::filesystem::remove(Dir / "T!Idx.vlmi");
  }
  // No cache page may stay pinned after any of the failed opens.
  EXPECT_EQ(Pm.PinnedPageCount(), 0);
}

TEST_F(IndexFileTest, FailuresOfItemOperationsGiveTheirCodes) {
  auto f = Index();
  ASSERT_EQ(f->SetIndexDefinition(StringDef(true)), 0);
  ASSERT_EQ(f->NewStorage(6, 4096), 0);
  std::string item = TreeItem(1, "abc");
  ASSERT_EQ(f->Add_Index(B(item), static_cast<int32_t>(item.size())), 0);
  // The duplicate gives -4, reports 4 with the index name, and leaves the count at 1.
  EXPECT_EQ(f->Add_Index(B(item), static_cast<int32_t>(item.size())), -4); // the same item twice
  EXPECT_EQ(Errors.back(), std::make_pair(int16_t{4}, std::string("Idx")));
  EXPECT_EQ(f->ItemCount(), 1);
  // The 399 further distinct items grow the B+ tree to at least two levels, so its root is an
  // inner page.
  for (int n = 2; n <= 400; ++n) {
    std::string more = TreeItem(n, "k" + std::to_string(n));
    ASSERT_EQ(f->Add_Index(B(more), static_cast<int32_t>(more.size())), 0);
  }
  // Flushing first writes the tree to the file, so the Undo below can drop the cached damage and
  // return to the written pages.
  ASSERT_EQ(f->Flush(), 0);
  ASSERT_GE(f->BTree()->Height(), 2);
  // Damage the root page in the cache: its first child becomes page 0.
  const int32_t root = static_cast<TVlmBPlusTree *>(f->BTree())->Root();
  Errors.clear();
  {
    // The page site lives only inside this block; its write changes the cached root page and
    // nothing on disk.
    auto site = f->Storage().CreatePageSite();
    site->LoadPage(root);
    site->Modify();
    site->WriteInt32(0, 0);
  }
  uint8_t *key = f->GetWorkInfo(1);
  // Navigation into the damaged root gives -91 and reports 91 once, with the index name.
  EXPECT_EQ(f->Erster_Index(key), -91);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], std::make_pair(int16_t{91}, std::string("Idx")));
  EXPECT_EQ(f->Undo(), 0); // the damage was only cached
  EXPECT_EQ(f->Erster_Index(key), 0);
  EXPECT_EQ(TreeItemKey(key), "abc");
  ASSERT_EQ(f->Close(false), 0);
  // A closed index answers navigation with the same -91.
  EXPECT_EQ(f->Erster_Index(key), -91); // closed
  std::filesystem::remove(Dir / "T!Idx.vlmi");

  // A B-tree deletion that meets damage is error 5, an insertion error 90.
  auto b = Index();
  ASSERT_EQ(b->SetIndexDefinition(StringDef(false)), 0);
  ASSERT_EQ(b->NewStorage(6, 4096), 0);
  for (int n = 1; n <= 400; ++n)
    ASSERT_EQ(b->Add_Index(B(TreeItem(n, "k" + std::to_string(n), 8)), 13), 0);
  ASSERT_GE(b->BTree()->Height(), 2);
  {
    auto site = b->Storage().CreatePageSite();
    site->LoadPage(1); // the root
    site->Modify();
    site->WriteInt32(0, 0); // a leftmost child of 0
  }
  Errors.clear();
  EXPECT_EQ(b->Loesche_Index(B(TreeItem(1, "k1", 8))), -5);
  EXPECT_EQ(b->Add_Index(B(TreeItem(1000, "a", 8)), 13), -90);
  // Both failures report; the failed deletion removes nothing, so the count stays at 400.
  ASSERT_EQ(Errors.size(), 2u);
  EXPECT_EQ(Errors[0], std::make_pair(int16_t{5}, std::string("Idx")));
  EXPECT_EQ(b->ItemCount(), 400);
  ASSERT_EQ(b->Close(false), 0);
}

TEST_F(IndexFileTest, BulkInsertReportsProgressAndTurnsExceptionsIntoCodes) {
  auto f = Index();
  ASSERT_EQ(f->SetIndexDefinition(StringDef(false)), 0);
  // The page size is chosen for a capacity of 10000 items of this definition.
  ASSERT_EQ(f->NewStorage(6, f->CalcPageSizeForCapacity(10000)), 0);
  int next = 0;
  std::vector<std::pair<int32_t, int32_t>> progress;
  // The source returns false after the 2500th item to end the build; each call writes one 13-byte
  // item with a repeating key "b0" to "b6" and sets Size.
  auto items = [&](void *, uint8_t *Item, int32_t &Size) {
    if (next == 2500)
      return false;
    ++next;
    std::string s = TreeItem(next, "b" + std::to_string(next % 7), 8);
    std::memcpy(Item, s.data(), s.size());
    Size = static_cast<int32_t>(s.size());
    return true;
  };
  ASSERT_EQ(f->BulkInsert(nullptr, 2500, items,
                          [&](int32_t Done, int32_t Count) {
                            progress.push_back({Done, Count});
                          }),
            0);
  EXPECT_EQ(f->ItemCount(), 2500);
  // Progress comes at the start, after every 1000 items and once at the end, always with the total
  // of 2500.
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {0, 2500}, {1000, 2500}, {2000, 2500}, {2500, 2500}};
  EXPECT_EQ(progress, expected);
  int32_t count = 0, wrong = 0;
  // Check counts the items it walks and those found out of order; both are checked here.
  ASSERT_EQ(f->Check(count, wrong), 0);
  EXPECT_EQ(count, 2500);
  EXPECT_EQ(wrong, 0);

  auto failing = [](void *, uint8_t *, int32_t &) -> bool { throw std::runtime_error("sorter broke"); };
  // A non-engine exception becomes -123, with its message kept in LastErrorMsg; an EVlmEngine
  // keeps its own code, here giving -30 and a last error code of 30.
  EXPECT_EQ(f->BulkInsert(nullptr, 1, failing, nullptr), -123); // a foreign exception is engine error 123
  EXPECT_NE(Services.LastErrorMsg().find("sorter broke"), std::string::npos);
  auto engineFailing = [](void *, uint8_t *, int32_t &) -> bool {
    throw EVlmEngine(30, TVlmArgs{std::string("NEV")});
  };
  EXPECT_EQ(f->BulkInsert(nullptr, 1, engineFailing, nullptr), -30);
  EXPECT_EQ(Services.LastErrorCode(), 30);
  ASSERT_EQ(f->Clear_Index(), 0);
  EXPECT_EQ(f->ItemCount(), 0);
  ASSERT_EQ(f->Close(true), 0);
}

TEST_F(IndexFileTest, BPlusPagesStayAddressableBySixteenBitSlots) {
  // 10004-byte items: the page size rule asks for 512 KiB; a B+ tree page
  // stays at 65536 bytes and still takes such items.
  auto f = Index();
  ASSERT_EQ(f->SetIndexDefinition(MakeDef({{1, 10000, ctString}}, false, true)), 0);
  ASSERT_EQ(f->CalcPageSizeForCapacity(1000), 524288);
  ASSERT_EQ(f->NewStorage(6, f->CalcPageSizeForCapacity(1000)), 0);
  EXPECT_EQ(f->BTree()->PageSize(), 65536);
  for (int n = 1; n <= 12; ++n) {
    std::string item = TreeItem(n, std::string(200, static_cast<char>('a' + n)));
    // Each item is padded to 10004 bytes: 4 plus the 10000 of its single level.
    item.resize(10004, 'x');
    ASSERT_EQ(f->Add_Index(B(item), 10004), 0);
  }
  EXPECT_GE(f->BTree()->Height(), 2);
  ASSERT_EQ(f->Close(true), 0);
  auto again = Index();
  ASSERT_EQ(again->Open(), 0);
  EXPECT_EQ(again->ItemCount(), 12);
  std::vector<uint8_t> key = again->CreateLongIndexInfo();
  // The key characters rise with n ('a' + n), so the last item belongs to record 12.
  ASSERT_EQ(again->Letzter_Index(key.data()), 0);
  EXPECT_EQ(TreeItemRecNo(key.data()), 12);
  ASSERT_EQ(again->Close(false), 0);
  std::filesystem::remove(Dir / "T!Idx.vlmi");
  // Items over a quarter of the largest page, and versions below 4, are
  // refused.
  auto big = Index();
  ASSERT_EQ(big->SetIndexDefinition(MakeDef({{1, 20000, ctString}}, false, true)), 0);
  // 20004-byte items are larger than a quarter of 65536 (16384), so NewStorage gives -4.
  EXPECT_EQ(big->NewStorage(6, 65536), -4);
  auto old = Index("Old.ind", 3);
  ASSERT_EQ(old->SetIndexDefinition(StringDef(false)), 0);
  EXPECT_EQ(old->NewStorage(3, 4096), -4);
}

TEST_F(IndexFileTest, PageSizeForACapacity) {
  struct {
    int16_t Version;
    uint16_t KeySize;
    int32_t Capacity;
    int32_t PageSize;
  } cases[] = {
      {6, 9, 10000, 4096},     // 13-byte items: 4096 holds 241
      {6, 196, 10000, 8192},   // 204-byte items: 20 fit in 4096, 40 in 8192
      {6, 32768, 10, 2097152}, // the largest item: 63 fit in 2 MiB
      {3, 9, 10000000, 8192},  // below level 4 the page must address 2 x capacity
      {3, 32768, 10, 16384},   // and never exceeds 16384
  };
  for (const auto &c : cases) {
    // Each case builds a new index with one String level of KeySize at its own version; the result
    // depends only on those and on Capacity.
    auto f = Index("X.ind", c.Version);
    ASSERT_EQ(f->SetIndexDefinition(MakeDef({{1, c.KeySize, ctString}}, false, false)), 0);
    EXPECT_EQ(f->CalcPageSizeForCapacity(c.Capacity), c.PageSize) << c.KeySize << " " << c.Version;
  }
}

} // namespace

// A damaged tree page fails every navigation that reaches it, not only the
// first: the page object that read it must not keep it as a loaded page.
TEST_F(IndexFileTest, ADamagedRootFailsEveryNavigation) {
  {
    auto f = Index();
    ASSERT_EQ(f->SetIndexDefinition(StringDef(true)), 0);
    ASSERT_EQ(f->NewStorage(6, 4096), 0);
    for (int n = 1; n <= 500; ++n) {
      std::string item = TreeItem(n, "n" + std::to_string(n));
      ASSERT_EQ(f->Add_Index(B(item), static_cast<int32_t>(item.size())), 0);
    }
    ASSERT_EQ(f->Close(true), 0);
  }
  std::string file = Dir.ReadFile("T!Idx.vlmi");
  // The B+ header keeps the root page number at offset 12 and the tree height at offset 10.
  const int32_t root = GetLE<int32_t>(file, 6 + 6);
  ASSERT_GT(GetLE<int16_t>(file, 6 + 4), 1) << "the root is an inner page";
  // The last two bytes of page root hold its item count; for root 3 that is offset 4 × 4096 − 2 =
  // 16382, and 16131 items cannot fit in a 4096-byte page.
  PutLE<uint16_t>(file, static_cast<size_t>(root + 1) * 4096 - 2, 16131); // its item count
  Dir.WriteFile("T!Idx.vlmi", file);
  auto f = Index();
  ASSERT_EQ(f->Open(), 0);
  uint8_t *key = f->GetWorkInfo(0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Both ends of the tree fail with -91 in each of the three rounds, so the damaged page is read
    // again every time.
    EXPECT_EQ(f->Erster_Index(key), -91);
    EXPECT_EQ(f->Letzter_Index(key), -91);
  }
  ASSERT_EQ(f->Close(false), 0);
  // The failed navigations must leave no cache page pinned.
  EXPECT_EQ(Pm.PinnedPageCount(), 0);
}
