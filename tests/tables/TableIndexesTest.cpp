// Table indexes: user indexes created, found again after reopening and kept
// up to date, unique and descending keys under "Hungarian_ci_as", the name
// rules and errors, the system indexes Setup creates and rebuilds, deleting
// and renaming, temporary indexes for an order no index serves (on a copy of
// the lexicon image) and their removal at the last close, and another
// session registering an index it did not create.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LexiconImage.h"
#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmDataFile.h"
#include "storage/ChildProcess.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

// Passed to SetRights by Open unless a test asks for less; the tests with fewer rights pass a
// smaller mask, and the tests that need exclusive access add kVlmRightExclusive to it.
constexpr uint16_t kAllRights = 0x0F;
// TVlmBaseTable numbers fields from 1 (ReportRows reads TABLA as field 1), so this is the first
// column of the lexicon table; the system-index test passes 2 because its table starts with an ID
// column.
constexpr int kNev = 1;

// Gives each test two sessions, A and B, over the fixture's directory and page manager, plus
// helpers that open the table the way the catalog does, append a record by one name, walk an index
// and list the header's index names.
class TableIndexesTest : public TableFilesTest {
protected:
  // The fixture registers page-manager client 1 only, so client 2 is registered here before
  // session B can use the shared page manager.
  TableIndexesTest() : A(Dir.Path(), 1, 11, Fs), B(Dir.Path(), 2, 22, Fs) { Pm.RegisterClient(2, 40960); }

  // Index files sit next to the table as "Tobrask!<name>.vlmi", e.g. IndexPath("ixNev") gives
  // "Tobrask!ixNev.vlmi"; the tests use these paths to check on disk what create, delete, rename
  // and the last close leave behind.
  std::string TablePath() const { return Dir / "Tobrask.vlmt"; }
  std::string IndexPath(const std::string &Name) const { return Dir / ("Tobrask!" + Name + ".vlmi"); }

  // Opens the table and runs Setup, as the catalog does.
  std::unique_ptr<TVlmBaseTable> Open(TSession &S, uint16_t Rights = kAllRights) {
    auto t = std::make_unique<TVlmBaseTable>(S.Services, Pm);
    t->SetFileName(TablePath());
    t->SetRights(Rights);
    // EXPECT rather than ASSERT because an ASSERT cannot return a value; a failed Open is reported
    // and yields nullptr, which every caller then stops on with ASSERT_TRUE.
    EXPECT_EQ(t->Open(false), 0) << S.Services.LastErrorMsg();
    if (!t->Active())
      return nullptr;
    t->SetGiveWayRate(0);
    // Setup is the step that registers the header's indexes and the system indexes and rebuilds
    // missing or unreadable ones; a failed Setup is only reported, so the table is still returned.
    EXPECT_EQ(t->Setup(false), 0) << S.Services.LastErrorMsg();
    return t;
  }

  // A zeroed buffer of exactly one record, for AppendRecord, ReadRecord and DeleteRecord.
  static std::vector<uint8_t> Buffer(TVlmBaseTable &T) { return std::vector<uint8_t>(T.RecordSize(), 0); }
  // Returns AppendRecord's result unchanged: the new record number on success, or a negative code,
  // e.g. -30 when a unique key already holds the name.
  static int32_t Append(TVlmBaseTable &T, const std::string &Name, int FieldNo = kNev) {
    auto rec = Buffer(T);
    // The whole record is initialised first, so only the one named field differs from a fresh
    // record.
    EXPECT_EQ(T.InitRecord(rec.data(), true), 0);
    T.SetAnsiString(rec.data(), FieldNo, Name);
    return T.AppendRecord(rec.data(), nullptr);
  }
  // The record numbers in the order of index IndexNo (backwards with
  // Reverse), checking that every key follows its predecessor.
  static std::vector<int32_t> Walk(TVlmBaseTable &T, int IndexNo, bool Reverse = false) {
    // Collects record numbers; the helper fails the test if any step goes against the index order
    // or if the walk ends with anything but 1.
    std::vector<int32_t> order;
    // item holds one index entry of the largest possible size; before stays empty until the first
    // entry is read, so the first key is compared with nothing.
    std::vector<uint8_t> item(kVlmMaxIndexItemSize), before;
    const TVlmSortDef &def = T.GetIndexFile(IndexNo)->IndexDef();
    TVlmResult r =
        Reverse ? T.FindLastIndexInfo(IndexNo, item.data()) : T.FindFirstIndexInfo(IndexNo, item.data());
    // 0 means an entry was found; the walk stops at the first other result.
    while (r == 0) {
      bool unique = true;
      if (!before.empty()) {
        // Forwards, the new key must not be less than its predecessor; backwards, the predecessor
        // must not be less than the new key, so equal keys pass either way. The unique flag
        // IndexLess fills is not looked at.
        EXPECT_FALSE(Reverse ? T.IndexLess(before.data(), item.data(), unique, 0, def)
                             : T.IndexLess(item.data(), before.data(), unique, 0, def));
      }
      before = item;
      // The record number is loaded from the first four bytes of the entry.
      order.push_back(VlmLoad<int32_t>(item.data()));
      r = Reverse ? T.FindPrevIndexInfo(IndexNo, item.data()) : T.FindNextIndexInfo(IndexNo, item.data());
    }
    // 1 is the result that ends a complete walk; an error code would fail here.
    EXPECT_EQ(r, 1);
    return order;
  }
  // Joins the header's index names, each followed by ";": no names give "" and two give
  // "ixNev;ixSzul;". System indexes do not appear in this list.
  std::string Names(TVlmBaseTable &T) {
    std::string s;
    for (const std::string &n : T.DataFile()->IndexNames())
      s += n + ";";
    return s;
  }

  TSession A, B;
};

TEST_F(TableIndexesTest, UserIndexesAreBuiltFoundAgainAndFollowChanges) {
  MakeLexiconTable(5);
  auto t = Open(A);
  ASSERT_TRUE(t);
  // "Név 1".."Név 5": the unique name index, and a descending one on the
  // place of birth under the table's collation.
  const int byNev = t->CreateUserIndex("ixNev.ind", "NEV", true, 0, {});
  ASSERT_EQ(byNev, 0) << A.Services.LastErrorMsg();
  const int bySzul = t->CreateUserIndex("ixSzul", "-SZULETETT", false, 0, {});
  ASSERT_EQ(bySzul, 1) << A.Services.LastErrorMsg();
  EXPECT_EQ(t->GetIndexFile(byNev)->Name(), "ixNev");
  EXPECT_TRUE(std::filesystem::exists(IndexPath("ixNev")));
  EXPECT_EQ(t->GetIndexKind(byNev), tikUser);
  EXPECT_EQ(Names(*t), "ixNev;ixSzul;");
  // Records were made with "Név n" and "Pest, 18n", so names ascend 1..5 and the descending
  // birth-place index gives 5..1.
  EXPECT_EQ(Walk(*t, byNev), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Walk(*t, bySzul), (std::vector<int32_t>{5, 4, 3, 2, 1}));

  // A lower-case "név" sorts with the others without regard to case and
  // collides with nothing; a second "Név 2" breaks the unique key.
  EXPECT_EQ(Append(*t, "\xE1rp\xE1" /* árpá */), 6) << A.Services.LastErrorMsg();
  // -30 is the duplicate-key refusal of the unique name index; no record is added, so the next
  // walk still has six entries.
  EXPECT_EQ(Append(*t, "N\xE9v 2"), -30);
  EXPECT_EQ(Walk(*t, byNev), (std::vector<int32_t>{6, 1, 2, 3, 4, 5}));
  ASSERT_EQ(t->Close(), 0);

  // Reopened: both indexes are registered from the header and open.
  t = Open(A);
  ASSERT_TRUE(t);
  // Two user indexes in slots 0 and 1.
  ASSERT_EQ(t->LastIndexNo(), 1);
  bool reverse = true;
  // A plain "NEV" and "-NEV" are both served by ixNev, the second read backwards with reverse set;
  // forbidding reverse or asking for an exact match of ascending "SZULETETT" (ixSzul is
  // descending) finds nothing.
  EXPECT_EQ(t->FindIndex("NEV", 0, reverse), byNev);
  EXPECT_FALSE(reverse);
  EXPECT_EQ(t->FindIndex("-NEV", 0, reverse), byNev);
  EXPECT_TRUE(reverse);
  EXPECT_EQ(t->FindIndex("-NEV", tifoNoReverse, reverse), -1);
  EXPECT_EQ(t->FindIndex("SZULETETT", tifoExact, reverse), -1);
  // DecodeAccessName maps an index name to its slot; the unknown names give -1 and -2, which the
  // test only tells apart.
  EXPECT_EQ(t->DecodeAccessName("ixSzul"), bySzul);
  EXPECT_EQ(t->DecodeAccessName("NUMMER"), -1);
  EXPECT_EQ(t->DecodeAccessName("markierung"), -2);
  // Backwards over the name index, record 6 comes last because it sorts first.
  EXPECT_EQ(Walk(*t, byNev, true), (std::vector<int32_t>{5, 4, 3, 2, 1, 6}));
  auto rec = Buffer(*t);
  // Deleting record 1 moves the last record (6) into number 1, which is why the walk is 1..5 again
  // with 1 now sorting first.
  ASSERT_EQ(t->DeleteRecord(rec.data(), 1), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(Walk(*t, byNev), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  int32_t count = 0, wrong = 0;
  // Check counts the entries and those that do not match their record: five entries for five
  // records, none wrong.
  ASSERT_EQ(t->GetIndexFile(bySzul)->Check(count, wrong), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(wrong, 0);

  // Rebuilding gives the same order.
  ASSERT_EQ(t->RegenIndex({}), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(Walk(*t, byNev), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t->GetIndexFile(bySzul)->ItemCount(), 5);
}

TEST_F(TableIndexesTest, CreationErrorsHaveTheirCodesAndTexts) {
  MakeLexiconTable(3);
  // A file that is not an index already sits where "ixGhost" would be created, so that case fails
  // with -22.
  std::ofstream(IndexPath("ixGhost")) << "not an index";
  auto t = Open(A);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->CreateUserIndex("ixNev", "NEV", false, 0, {}), 0);
  // A second "Név 1" (record 4) makes the later unique "ixDup" impossible.
  ASSERT_EQ(Append(*t, "N\xE9v 1"), 4);
  // Each case gives a name, a key spec, the unique flag, the expected result and, when not null,
  // the exact error text expected afterwards.
  struct {
    const char *Name;
    const char *Spec;
    bool Unique;
    TVlmResult Result;
    const char *Message;
  } const cases[] = {
      {"sys_Mine", "NEV", false, -176,
       "\"sys_Mine\" is not a valid index name. Index names must be valid Velmora identifiers and must not start "
       "with \"sys\" or \"tmpIdx\""},
      {"tmpMine", "NEV", false, -176, nullptr},
      {"ixNev", "SZULETETT", false, -23, "Index \"ixNev\" already open"},
      {"IXNEV.vlmi", "SZULETETT", false, -23, nullptr},
      {"ixGhost", "NEV", false, -22, nullptr},
      {"ixNone", "NINCS", false, -98, nullptr},
      // Names the header's list or a file name cannot hold.
      {"ix_a_name_of_exactly_forty_one_characters", "NEV", false, -173,
       "\"ix_a_name_of_exactly_forty_one_characters\" is not a valid identifier (maximum length is 40 and column "
       "names for level 3 and below may not contain spaces or other special characters)"},
      {"ix/Nev", "NEV", false, -173, nullptr},
      {"ix\tNev", "NEV", false, -173, nullptr},
      // Two records named "Név 1": a unique key over the names fails and
      // leaves nothing behind.
      {"ixDup", "NEV", true, -30, "Records must be unique with respect to \"ixDup\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(t->CreateUserIndex(c.Name, c.Spec, c.Unique, 0, {}), c.Result) << c.Name;
    // Cases without a message check only the result code.
    if (c.Message) {
      EXPECT_EQ(A.Services.LastErrorMsg(), c.Message) << c.Name;
    }
  }
  // The failed unique build leaves no file and no slot, so only ixNev is listed.
  EXPECT_FALSE(std::filesystem::exists(IndexPath("ixDup")));
  EXPECT_EQ(t->LastIndexNo(), 0);
  EXPECT_EQ(Names(*t), "ixNev;");
  // Renaming runs the same name check as creating; the refused rename leaves the old file in
  // place.
  EXPECT_EQ(t->RenameIndex(0, "ix_a_name_of_exactly_forty_one_characters"), -173);
  EXPECT_TRUE(std::filesystem::exists(IndexPath("ixNev")));
  // Forty characters are kept, also after reopening.
  const std::string forty = "ix_a_name_of_exactly_forty_characters_xy";
  // Guards the literal: it must be exactly the longest length the name check allows.
  ASSERT_EQ(forty.size(), 40u);
  ASSERT_EQ(t->CreateUserIndex(forty, "SZULETETT", false, 0, {}), 1) << A.Services.LastErrorMsg();
  ASSERT_EQ(t->Close(), 0);
  t = Open(A);
  ASSERT_TRUE(t);
  EXPECT_EQ(Names(*t), "ixNev;" + forty + ";");
  // Removed again so the index-right test below starts with ixNev only.
  ASSERT_EQ(t->DeleteIndex(1), 0);
  ASSERT_EQ(t->Close(), 0);

  // Without the index right only temporary indexes may be made.
  t = Open(A, 0x07);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->CreateUserIndex("ixSzul", "SZULETETT", false, 0, {}), -149);
  EXPECT_EQ(A.Services.LastErrorMsg(), "Permission denied to create an index");
  bool reverse = false;
  const int tmp = t->FindIndex("SZULETETT", tifoCreate, reverse);
  ASSERT_GE(tmp, 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(t->GetIndexFile(tmp)->Name(), "tmp001");
  // Deleting a user index is refused with -34 under the same rights.
  EXPECT_EQ(t->DeleteIndex(0), -34) << "a user index needs the index right";
  EXPECT_TRUE(std::filesystem::exists(IndexPath("tmp001")));
  ASSERT_EQ(t->Close(), 0);
  EXPECT_FALSE(std::filesystem::exists(IndexPath("tmp001"))) << "the last session drops temporary indexes";
  t = Open(A);
  ASSERT_TRUE(t);
  // The temporary index never reached the header, so after reopening only ixNev is listed.
  EXPECT_EQ(Names(*t), "ixNev;");
}

TEST_F(TableIndexesTest, SystemIndexesAreCreatedRebuiltAndCannotBeDeleted) {
  TVlmTableDefs defs;
  defs.CollationName = "Hungarian_ci_as";
  defs.ColumnDefs.Add("ID", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
  defs.ColumnDefs.Add("NEV", TVlmDataType::GetStringType(ctString, true, 40, defs.CollationName, 6), 0);
  // A unique key over NEV, which Setup turns into the system index sys_Primary.
  defs.KeyDefs.push_back({"", true, "NEV", nullptr});
  {
    auto files = Table();
    TVlmTableFileOptions opts;
    opts.Signature = kTestSignature;
    ASSERT_EQ(files->Create(defs, opts), 0) << Services.LastErrorMsg();
    ASSERT_EQ(files->Close(), 0);
  }
  auto t = Open(A);
  ASSERT_TRUE(t);
  for (const char *name : {"Lavoisier", "Than K\xE1roly", "Wartha Vince"})
    ASSERT_GT(Append(*t, name, 2), 0) << A.Services.LastErrorMsg();
  ASSERT_GE(t->PrimIndexNo(), 0);
  ASSERT_GE(t->InrIndexNo(), 0);
  EXPECT_EQ(t->IdIndexNo(), t->PrimIndexNo()) << "no identification spec: the primary key identifies";
  EXPECT_EQ(t->GetRealIndexName("sys_Primary"), "sys_Primary");
  EXPECT_EQ(t->GetRealIndexName("sys_Inr"), "sys_Inr");
  EXPECT_EQ(t->GetRealIndexName("ixUser"), "ixUser");
  // The record-id index is of kind tikAdl, the primary key of kind tikConstraint.
  EXPECT_EQ(t->GetIndexKind(t->InrIndexNo()), tikAdl);
  EXPECT_EQ(t->GetIndexKind(t->PrimIndexNo()), tikConstraint);
  EXPECT_EQ(Names(*t), "") << "system indexes are not listed";
  EXPECT_EQ(Append(*t, "LAVOISIER", 2), -30) << "the primary key ignores case under Hungarian_ci_as";

  // System indexes cannot be deleted: the call returns -34 and the services keep the code as a
  // positive 34.
  EXPECT_EQ(t->DeleteIndex(t->InrIndexNo()), -34);
  EXPECT_EQ(A.Services.LastErrorCode(), 34);
  ASSERT_EQ(t->Close(), 0);

  // A missing record-id index and an unreadable primary index are built
  // again from the records at the next setup.
  ASSERT_TRUE(std::filesystem::remove(IndexPath("sys_Inr")));
  std::ofstream(IndexPath("sys_Primary"), std::ios::trunc) << "damaged";
  t = Open(A);
  ASSERT_TRUE(t);
  // Both rebuilt from the three records.
  for (int n : {t->InrIndexNo(), t->PrimIndexNo()}) {
    TVlmIndexFile *index = t->GetIndexFile(n);
    ASSERT_TRUE(index) << n;
    EXPECT_EQ(index->ItemCount(), 3) << index->Name();
  }
  EXPECT_EQ(Walk(*t, t->PrimIndexNo()), (std::vector<int32_t>{1, 2, 3}));
  // The rebuilt primary key still ignores case and refuses the name.
  EXPECT_EQ(Append(*t, "Wartha vince", 2), -30);
  // Moving an index object takes the special numbers along.
  ASSERT_EQ(t->MoveIndex(t->PrimIndexNo(), t->InrIndexNo()), 0);
  EXPECT_EQ(t->GetIndexFile(t->PrimIndexNo())->Name(), "sys_Primary");
  EXPECT_EQ(t->GetIndexFile(t->InrIndexNo())->Name(), "sys_Inr");
}

TEST_F(TableIndexesTest, DeletedAndRenamedIndexesStaySoAfterReopening) {
  MakeLexiconTable(4);
  auto t = Open(A);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->CreateUserIndex("ixNev", "NEV", false, 0, {}), 0);
  ASSERT_EQ(t->CreateUserIndex("ixSzul", "SZULETETT", false, 0, {}), 1);
  ASSERT_EQ(t->CreateUserIndex("ixHalal", "ELHUNYT", false, 0, {}), 2);
  // Deleting a user index removes its file and its header entry.
  ASSERT_EQ(t->DeleteIndex(0), 0) << A.Services.LastErrorMsg();
  EXPECT_FALSE(std::filesystem::exists(IndexPath("ixNev")));
  // The ".vlmi" suffix is dropped from the new name, and the file is renamed on disk.
  ASSERT_EQ(t->RenameIndex(1, "ixHely.vlmi"), 0) << A.Services.LastErrorMsg();
  EXPECT_FALSE(std::filesystem::exists(IndexPath("ixSzul")));
  EXPECT_TRUE(std::filesystem::exists(IndexPath("ixHely")));
  EXPECT_EQ(Names(*t), "ixHely;ixHalal;");
  // A new index takes the lowest free slot.
  ASSERT_EQ(t->CreateUserIndex("ixNev2", "-NEV", false, 0, {}), 0);
  ASSERT_EQ(t->Close(), 0);

  t = Open(A);
  ASSERT_TRUE(t);
  EXPECT_EQ(Names(*t), "ixNev2;ixHely;ixHalal;");
  EXPECT_EQ(t->GetIndexNo("ixHely"), 1);
  EXPECT_EQ(t->GetIndexFile(1)->ItemCount(), 4);
  // "-NEV" is descending, so names run 4, 3, 2, 1.
  EXPECT_EQ(Walk(*t, 0), (std::vector<int32_t>{4, 3, 2, 1}));
  // MoveIndex exchanges the two slots: ixNev2 goes to 2 and ixHely to 0.
  ASSERT_EQ(t->MoveIndex(0, 2), 0);
  EXPECT_EQ(t->GetIndexFile(2)->Name(), "ixNev2");
  EXPECT_EQ(t->GetIndexFile(0)->Name(), "ixHely");
}

TEST_F(TableIndexesTest, EveryRegisteredIndexFollowsRecordChangesAfterARename) {
  MakeLexiconTable(3);
  auto t = Open(A);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->CreateUserIndex("ixNev", "NEV", true, 0, {}), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(t->RenameIndex(0, "ixNevek"), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(Append(*t, "Negyedik"), 4) << A.Services.LastErrorMsg();
  // A renamed unique index still refuses a duplicate.
  EXPECT_EQ(Append(*t, "N\xE9v 2"), -30) << "the renamed unique index still refuses a duplicate";
  EXPECT_EQ(Walk(*t, 0), (std::vector<int32_t>{4, 1, 2, 3}));
  auto rec = Buffer(*t);
  ASSERT_EQ(t->DeleteRecord(rec.data(), 1), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(Walk(*t, 0), (std::vector<int32_t>{1, 2, 3})) << "Negyedik moved into number 1";
  // An index registered but not open is opened by the change that needs it.
  ASSERT_EQ(t->RemoveInd(0), 0);
  ASSERT_EQ(t->InitIndex("ixNevek", nullptr), 0);
  // The literal is split so that "d", a hex digit, is not read as part of the preceding escape.
  ASSERT_EQ(Append(*t, "\xD6t\xF6"
                       "dik"),
            4)
      << A.Services.LastErrorMsg();
  // The append reaches the index registered by name: four entries.
  EXPECT_EQ(t->GetIndexFile(0)->ItemCount(), 4);
  ASSERT_EQ(t->RemoveInd(0), 0);
  ASSERT_EQ(t->InitIndex("ixNevek", nullptr), 0);
  // ClearDat empties the records and the index with them.
  ASSERT_GE(t->ClearDat(), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(t->GetIndexFile(0)->ItemCount(), 0);
  ASSERT_EQ(t->Close(), 0);
  t = Open(A);
  ASSERT_TRUE(t);
  // After clearing, the first append gets number 1 and its key is indexed.
  ASSERT_EQ(Append(*t, "Els\xF5"), 1);
  EXPECT_EQ(t->GetIndexFile(0)->ItemCount(), 1);
}

TEST_F(TableIndexesTest, ALockTimeoutDuringSetupFailsTheCallAndLosesNoIndex) {
  MakeLexiconTable(3);
  {
    auto t = Open(A);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->CreateUserIndex("ixNev", "NEV", true, 0, {}), 0);
    ASSERT_EQ(t->Close(), 0);
  }
  auto b = Open(B);
  ASSERT_TRUE(b);
  // Opened by hand so that Setup can run while B holds the write lock.
  TVlmBaseTable a(A.Services, Pm);
  a.SetFileName(TablePath());
  a.SetRights(kAllRights);
  ASSERT_EQ(a.Open(false), 0) << A.Services.LastErrorMsg();
  a.SetGiveWayRate(0);
  a.CheckUnlock(VlmTickCount() + 1000);
  // B holds the write lock, so A's Setup gives up with -104; the user index must not be marked
  // lost by that failure.
  ASSERT_EQ(b->BeginWrite(true), 0);
  EXPECT_EQ(a.Setup(false), -104);
  EXPECT_FALSE(a.IsIndexLost(0));
  (void)b->EndWrite();
  b->CheckUnlock(VlmTickCount() + 1000);
  ASSERT_EQ(a.Setup(false), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(Append(a, "Negyedik"), 4) << A.Services.LastErrorMsg();
  EXPECT_EQ(a.GetIndexFile(0)->ItemCount(), 4);
  a.CheckUnlock(VlmTickCount() + 1000);
  // B's unique index already holds A's new key, so B's append of the same name is refused.
  EXPECT_EQ(Append(*b, "Negyedik"), -30) << "the other session sees the shared index up to date";
}

TEST_F(TableIndexesTest, SearchesWithoutOpeningAndSetupWithoutAFreeSlot) {
  MakeLexiconTable(3);
  auto t = Open(A);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->CreateUserIndex("ixNev", "NEV", false, 0, {}), 0);
  // Registered under its name only: its definition is in its file.
  ASSERT_EQ(t->RemoveInd(0), 0);
  ASSERT_EQ(t->InitIndex("ixNev", nullptr), 0);
  bool reverse = true;
  // Asked not to open, FindIndex cannot match an index known by name only, so it gives -1 and
  // clears reverse; afterwards the index is open.
  EXPECT_EQ(t->FindIndex("NEV", tifoNoOpen, reverse), -1);
  EXPECT_FALSE(reverse);
  EXPECT_FALSE(t->GetIndexFile(0) == nullptr) << "opened now";
  // Now open, its definition is known and the same search finds slot 0.
  EXPECT_EQ(t->FindIndex("NEV", tifoNoOpen, reverse), 0) << "open: its definition is known";
  ASSERT_EQ(t->Close(), 0);

  // A read-only user drops the temporary indexes it made at its last close.
  t = Open(A, 0);
  ASSERT_TRUE(t);
  // The definition is computed from the spec first and then handed to CreateTempIndex, which needs
  // no index right.
  auto def = std::make_shared<TVlmSortDef>("x");
  ASSERT_EQ(t->CalcIndexDefinition("SZULETETT", false, *def), 0);
  const int tmp = t->CreateTempIndex(def);
  ASSERT_GE(tmp, 0) << A.Services.LastErrorMsg();
  EXPECT_TRUE(std::filesystem::exists(IndexPath("tmp001")));
  ASSERT_EQ(t->Close(), 0);
  EXPECT_FALSE(std::filesystem::exists(IndexPath("tmp001")));
}

TEST_F(TableIndexesTest, AnAutomaticIndexWithoutAFreeSlotIsNoIndex) {
  TVlmTableDefs defs;
  defs.CollationName = "Hungarian_ci_as";
  defs.ColumnDefs.Add("ID", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
  defs.ColumnDefs.Add("NEV", TVlmDataType::GetStringType(ctString, true, 40, defs.CollationName, 6), 0);
  {
    auto files = Table();
    TVlmTableFileOptions opts;
    opts.Signature = kTestSignature;
    ASSERT_EQ(files->Create(defs, opts), 0) << Services.LastErrorMsg();
    ASSERT_EQ(files->Close(), 0);
  }
  {
    auto t = Open(A);
    ASSERT_TRUE(t);
    // The header names 50 user indexes: every slot is taken at the next
    // setup before the record-id index is registered.
    auto &names = t->DataFile()->IndexNames();
    names.clear();
    for (int i = 0; i < 50; ++i)
      names.push_back("ix" + std::to_string(i));
    ASSERT_EQ(t->DataFile()->WriteIndexNames(), 0);
    ASSERT_EQ(t->Close(), 0);
  }
  TVlmBaseTable t(A.Services, Pm);
  t.SetFileName(TablePath());
  t.SetRights(kAllRights);
  ASSERT_EQ(t.Open(false), 0);
  (void)t.Setup(false);
  EXPECT_EQ(t.InrIndexNo(), -1);
  EXPECT_EQ(t.IdIndexNo(), -1);
}

TEST_F(TableIndexesTest, AnotherSessionRegistersANewIndexAtItsNextLock) {
  MakeLexiconTable(3);
  auto a = Open(A);
  auto b = Open(B);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->CreateUserIndex("ixNev", "NEV", true, 0, {}), 0) << A.Services.LastErrorMsg();
  // Both sessions get a fresh unlock deadline before B's next lock.
  a->CheckUnlock(VlmTickCount() + 1000);
  b->CheckUnlock(VlmTickCount() + 1000);
  // Taking and releasing a read lock is enough for B to register the index A created.
  ASSERT_EQ(b->BeginRead(true), 0);
  (void)b->EndRead();
  ASSERT_EQ(b->LastIndexNo(), 0);
  ASSERT_TRUE(b->GetIndexFile(0));
  EXPECT_EQ(b->GetIndexFile(0)->Name(), "ixNev");
  // B's append reaches the index A created, and A sees the key.
  EXPECT_EQ(Append(*b, "N\xE9v 1"), -30);
  ASSERT_EQ(Append(*b, "Negyedik"), 4) << B.Services.LastErrorMsg();
  b->CheckUnlock(VlmTickCount() + 1000);
  // A's next lock sees B's new key: four entries.
  ASSERT_EQ(a->BeginRead(true), 0);
  (void)a->EndRead();
  EXPECT_EQ(a->GetIndexFile(0)->ItemCount(), 4);
}

TEST_F(TableIndexesTest, TemporaryIndexesServeTheLexiconOrderAndGoAtTheLastClose) {
  const std::string copy = CopyOfLexiconImage(Dir.Path());
  // Without the image the test fails with the support file's message.
  if (copy.empty())
    FAIL() << kLexiconImageMissing;
  TLxCompoundFileIntf container(copy);
  container.Open();
  // From here A's data files are opened inside the container, which is why the test checks files
  // with container.FileExists.
  A.Services.SetDataFileSystem(&container);
  TVlmBaseTable t(A.Services, Pm);
  t.SetFileName("Tobrask.vlmt");
  t.SetRights(kAllRights | kVlmRightExclusive);
  ASSERT_EQ(t.Open(false), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(t.Setup(false), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(t.LastIndexNo(), -1) << "the image has no index";

  bool reverse = true;
  // With no flags no index is created; tifoCreate then builds tmp001 and records it as temporary.
  EXPECT_EQ(t.FindIndex("NEV", 0, reverse), -1);
  const int byNev = t.FindIndex("NEV", tifoCreate, reverse);
  ASSERT_GE(byNev, 0) << A.Services.LastErrorMsg();
  EXPECT_FALSE(reverse);
  EXPECT_EQ(t.GetIndexFile(byNev)->Name(), "tmp001");
  EXPECT_EQ(t.GetIndexKind(byNev), tikTemporary);
  EXPECT_TRUE(container.FileExists("Tobrask!tmp001.vlmi"));
  // A second request for the same order reuses tmp001 instead of making another.
  EXPECT_EQ(t.FindIndex("NEV", tifoCreate, reverse), byNev) << "the index serves the order now";
  const int bySzul = t.FindIndex("SZULETETT", tifoCreate, reverse);
  ASSERT_GE(bySzul, 0);
  EXPECT_EQ(t.GetIndexFile(bySzul)->Name(), "tmp002");

  // The names come in the lexicon's order (Walk checks every step).
  auto order = Walk(t, byNev);
  // The walk reaches every record, and Walk has checked each step of the lexicon's order.
  EXPECT_EQ(static_cast<int32_t>(order.size()), t.RecordCount());

  ASSERT_EQ(t.Close(), 0);
  // At the last close both temporary files go from the container.
  EXPECT_FALSE(container.FileExists("Tobrask!tmp001.vlmi"));
  EXPECT_FALSE(container.FileExists("Tobrask!tmp002.vlmi"));
}

// The report relation of the consistency check, made column by column.
std::unique_ptr<TVlmBaseTable> MakeReport(TVlmServices &S, TVlmPageManager &Pm, const std::string &Path) {
  auto r = std::make_unique<TVlmBaseTable>(S, Pm);
  r->SetFileName(Path);
  // Columns are added before NewFile creates the relation; the report is then opened exclusively.
  r->SetLevel(6);
  EXPECT_EQ(r->AddColumn("TABLA", ctString, 40, 0, "", ""), 0);
  EXPECT_EQ(r->AddColumn("TIPUS", ctByte, 0, 0, "", ""), 0);
  EXPECT_EQ(r->AddColumn("OBJEKTUM", ctString, 40, 0, "", ""), 0);
  EXPECT_EQ(r->AddColumn("SULYOSSAG", ctByte, 0, 0, "", ""), 0);
  EXPECT_EQ(r->AddColumn("UZENET", ctString, 200, 0, "", ""), 0);
  EXPECT_EQ(r->NewFile(nullptr, {}, {}, {}), 0) << S.LastErrorMsg();
  r->SetRights(kAllRights | kVlmRightExclusive);
  EXPECT_EQ(r->Open(false), 0) << S.LastErrorMsg();
  return r;
}

// The rows of the report as "kind object severity text" lines.
std::vector<std::string> ReportRows(TVlmBaseTable &R) {
  std::vector<std::string> rows;
  // One buffer reused for every row.
  std::vector<uint8_t> rec(static_cast<size_t>(R.RecordSize()));
  for (int32_t n = 1; n <= R.RecordCount(); ++n) {
    EXPECT_EQ(R.ReadRecord(n, rec.data()), 0);
    std::string table, object, text;
    R.GetAnsiString(rec.data(), 1, table);
    R.GetAnsiString(rec.data(), 3, object);
    R.GetAnsiString(rec.data(), 5, text);
    EXPECT_EQ(table, "Tobrask");
    // TIPUS and SULYOSSAG are single bytes read directly at their field positions, giving rows
    // like "3 ixSzul 2 Index has wrong number of items".
    rows.push_back(std::to_string(rec[R.GetFieldPos(2)]) + " " + object + " " +
                   std::to_string(rec[R.GetFieldPos(4)]) + " " + text);
  }
  return rows;
}

TEST_F(TableIndexesTest, TheConsistencyCheckReportsDamageOfIndexesAndMemos) {
  MakeLexiconTable(3);
  auto report = MakeReport(A.Services, Pm, Dir / "Jelentes.vlmt");
  auto t = Open(A);
  ASSERT_TRUE(t && report->Active());
  ASSERT_EQ(t->CreateUserIndex("ixNev", "NEV", false, 0, {}), 0);
  ASSERT_EQ(t->CreateUserIndex("ixSzul", "SZULETETT", false, 0, {}), 1);
  std::vector<std::pair<int64_t, int64_t>> progress;
  // The callback records each step and returns 0 to let the check go on.
  auto record = [&](int64_t Done, int64_t Total) {
    progress.emplace_back(Done, Total);
    return 0;
  };
  ASSERT_EQ(t->Check(report.get(), record), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(ReportRows(*report), std::vector<std::string>{}) << "a healthy table";
  // A healthy table writes no row and reports four steps out of four.
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

  // One key less in ixSzul.
  auto rec = Buffer(*t);
  ASSERT_EQ(t->ReadRecord(2, rec.data()), 0);
  std::vector<uint8_t> key(kVlmMaxIndexItemSize);
  TVlmIndexFile *bySzul = t->GetIndexFile(1);
  // Record 2's key for ixSzul is computed and removed, so the index has two entries for three
  // records.
  t->CalcIndexInfo(rec.data(), bySzul->IndexDef(), key.data(), 2);
  ASSERT_EQ(bySzul->Loesche_Index(key.data()), 0);
  ASSERT_EQ(t->Close(), 0);
  // Record 3 points at record 1's memo.
  {
    auto files = Table();
    ASSERT_EQ(files->Open(false), 0);
    TVlmRecord r1 = files->NewRecord(), r3 = files->NewRecord();
    ASSERT_EQ(files->ReadRecord(1, r1), 0);
    ASSERT_EQ(files->ReadRecord(3, r3), 0);
    // Field 3 is the memo field, so record 3 now shares record 1's memo block and its own old
    // block is no longer referenced.
    r3.SetBlockRef(3, r1.GetBlockRef(3));
    ASSERT_EQ(files->WriteRecord(3, r3), 0);
    ASSERT_EQ(files->Close(), 0);
  }
  t = Open(A);
  ASSERT_TRUE(t);
  // The check finds both memo faults and both index faults and adds them to the same report.
  ASSERT_EQ(t->Check(report.get(), {}), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(ReportRows(*report), (std::vector<std::string>{
                                     "4 Memo 2 Record 3, field ELETRAJZ - Block is used twice.",
                                     "4 Memo 1 Unused block not in freelist",
                                     "3 ixSzul 2 Index has wrong number of items",
                                     "3 ixSzul 1 Index does not include all table records",
                                 }));

  // Answering 1 stops after the first step.
  const int32_t before = report->RecordCount();
  // A callback returning 1 stops the check after its first step, which adds a final row with kind
  // 0, an empty object and severity 0.
  ASSERT_EQ(t->Check(report.get(), [](int64_t, int64_t) { return 1; }), 0);
  auto rows = ReportRows(*report);
  rows.erase(rows.begin(), rows.begin() + before);
  EXPECT_EQ(rows, (std::vector<std::string>{"4 Memo 2 Record 3, field ELETRAJZ - Block is used twice.",
                                            "4 Memo 1 Unused block not in freelist",
                                            "0  0 user terminated table analysis"}));
}

} // namespace
