// Accessors: walking an in-memory relation forwards, backwards and reversed,
// the ends of a walk, filters and counting, bookmark order, following
// another accessor's deletions and appends, memo and blob reading; index
// order, ranges and sequence positioning over a stored table with a
// descending index; and a full read of the lexicon image's table.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "engine/foundation/VlmByteImage.h"
#include "engine/session/VlmAccessor.h"
#include "engine/tables/VlmBaseTable.h"
#include "storage/ChildProcess.h"
#include "tables/MemoryRelation.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

// Column numbers of the columns added in SetUp, in the order they are added, starting at 1.
enum : int { fN = 1, fM, fP, fW };

// An in-memory relation with a long, a memo, a blob and a wide memo column, opened in SetUp. Its
// helpers append rows, read N of an accessor's current record and collect whole walks.
class MemoryAccessorTest : public ::testing::Test {
protected:
  void SetUp() override {
    Rel.Defs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    Rel.Defs.Add("M", TVlmDataType::GetStringType(ctMemo, true, 0, "Hungarian_ci_as", 6), 0);
    Rel.Defs.Add("P", TVlmDataType::GetBinaryType(ctBlob, true, 0, 6), 0);
    Rel.Defs.Add("W", TVlmDataType::GetStringType(ctWideMemo, true, 0, "Hungarian_ci_as", 6), 0);
    // Open comes after all column definitions; a non-zero result stops the test before any
    // accessor is made.
    ASSERT_EQ(Rel.Open(false), 0);
  }
  // Appends rows whose N is From..To.
  void Fill(int32_t From, int32_t To) {
    // One zero-filled buffer of the record size is reused, and only N changes per row, so the memo
    // and blob columns of filled rows stay zero.
    std::vector<uint8_t> row(static_cast<size_t>(Rel.RecordSize()), 0);
    for (int32_t n = From; n <= To; ++n) {
      Rel.SetInt32(row.data(), fN, n);
      // AppendRecord answers the new record number, positive on success.
      ASSERT_GT(Rel.AppendRecord(row.data(), nullptr), 0);
    }
  }
  int32_t N(TVlmAccessor &A) {
    int32_t n = 0;
    // A failed read marks the test failed but still returns 0, so callers compare against a
    // harmless value.
    EXPECT_TRUE(Rel.GetInt32(A.GetRecordPtr(), fN, n));
    return n;
  }
  // The N values of a whole walk, forwards (First, Next) or backwards.
  std::vector<int32_t> Walk(TVlmAccessor &A, bool Backwards = false) {
    std::vector<int32_t> out;
    // The loop stops at the first non-zero result of First/Last or Next/Prior, so an empty
    // relation gives an empty vector.
    for (int16_t r = Backwards ? A.Last() : A.First(); r == 0; r = Backwards ? A.Prior() : A.Next())
      out.push_back(N(A));
    return out;
  }

  TVlmServices Services;
  // Services is declared before Rel and so is constructed first, which Rel's initializer relies
  // on.
  TMemoryRelation Rel{Services, "/data/Mem.vlmt"};
};

TEST_F(MemoryAccessorTest, WalksBothWaysAndReportsTheEndsWithoutLosingThePosition) {
  // Constructing an accessor registers it with the relation, as the count of 1 shows.
  TVlmAccessor a(Rel, "Session_Default");
  EXPECT_EQ(Rel.GetCountAccessors(), 1);
  // These tests see -19 at the ends of a walk and for positions holding no record; a failed First
  // leaves the accessor before the first record, number -1.
  EXPECT_EQ(a.First(), -19) << "empty relation";
  EXPECT_EQ(a.CurrentRecordNo(), -1);
  EXPECT_EQ(a.Last(), -19);
  EXPECT_EQ(a.GetRecordCount(), 0);

  Fill(1, 5);
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(a.CurrentRecordNo(), 5) << "Next after the last keeps the last record";
  // In record-number order the sequence number equals the record number.
  EXPECT_EQ(a.GetSequenceNo(), 5);
  EXPECT_EQ(a.Next(), -19);
  EXPECT_EQ(a.CurrentRecordNo(), 5);
  EXPECT_EQ(Walk(a, true), (std::vector<int32_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(a.Prior(), -19);
  EXPECT_EQ(a.CurrentRecordNo(), 1);

  a.ToBoT();
  EXPECT_EQ(a.Next(), 0) << "Next from before-first is First";
  EXPECT_EQ(a.CurrentRecordNo(), 1);
  a.ToBoT();
  EXPECT_EQ(a.Prior(), 0) << "Prior from before-first is Last";
  EXPECT_EQ(a.CurrentRecordNo(), 5);

  EXPECT_EQ(a.GotoRecord(3), 0);
  EXPECT_EQ(N(a), 3);
  EXPECT_EQ(a.MoveBy(2), 0);
  EXPECT_EQ(a.CurrentRecordNo(), 5);
  // From record 5, -10 would reach -5; the move fails with -19 but stops on record 1 instead of
  // leaving the rows.
  EXPECT_EQ(a.MoveBy(-10), -19);
  EXPECT_EQ(a.CurrentRecordNo(), 1);
  EXPECT_EQ(a.MoveBy(0), 0);
  // Numbers below -1 or above the count of 5 are refused, while -1 itself is accepted below as the
  // before-first position.
  for (int32_t bad : {-2, 6})
    EXPECT_EQ(a.GotoRecord(bad), -19) << bad;
  // GotoSequenceNo answers the record number it lands on, here 4, since sequence and record number
  // coincide in this order.
  EXPECT_EQ(a.GotoSequenceNo(4), 4);
  EXPECT_EQ(a.GotoRecord(-1), 0);
  EXPECT_EQ(a.MoveBy(0), -19) << "before-first is no record";

  // The true argument reverses the order, so First starts at record 5.
  a.SetAccess(kVlmAccessRecordNo, true);
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{5, 4, 3, 2, 1})) << "reversed: first and next swap";

  std::vector<uint8_t> copy(static_cast<size_t>(Rel.RecordSize()));
  ASSERT_EQ(a.GotoRecord(2), 0);
  // GetRecord copies the current record into the caller's buffer, which is sized to RecordSize.
  a.GetRecord(copy.data());
  int32_t n = 0;
  EXPECT_TRUE(Rel.GetInt32(copy.data(), fN, n));
  EXPECT_EQ(n, 2);
  TVlmDataValue v;
  ASSERT_EQ(a.GetValue(fN, v), 0);
}

TEST_F(MemoryAccessorTest, FiltersRestrictTheWalkAndTheCount) {
  Fill(1, 10);
  TVlmAccessor a(Rel, "T");
  // The filter is called with the accessor standing on each candidate, so it reads N through the
  // same helper; only 3, 6 and 9 pass.
  a.SetFilter([&](TVlmAccessor &A) { return N(A) % 3 == 0; });
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{3, 6, 9}));
  EXPECT_EQ(Walk(a, true), (std::vector<int32_t>{9, 6, 3}));
  EXPECT_EQ(a.GetRecordCount(), 3);
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(a.GetSequenceNo(), 6) << "record-number order counts the records passed";
  EXPECT_EQ(a.GetRecordCount(), 3);
  EXPECT_EQ(a.CurrentRecordNo(), 6) << "counting restores the position";

  a.SetFilter([](TVlmAccessor &) { return false; });
  EXPECT_EQ(a.First(), -19);
  EXPECT_EQ(a.CurrentRecordNo(), -1);
  EXPECT_EQ(a.GetRecordCount(), 0);

  // RaiseEngineError leaves the lambda by throwing, so no return is needed; the accessor turns the
  // code into the negative result.
  a.SetFilter([](TVlmAccessor &) -> bool { RaiseEngineError(44); });
  EXPECT_EQ(a.First(), -44) << "a filter's engine error ends the walk with its code";
  EXPECT_EQ(a.CurrentRecordNo(), -1) << "a failed First leaves the accessor before the first record";
  a.SetFilter([](TVlmAccessor &) -> bool { throw std::runtime_error("the probe broke"); });
  EXPECT_EQ(a.First(), -123) << "any other exception is recorded as error 123";
  // The services keep the last error code and the exception's text.
  EXPECT_EQ(Services.LastErrorCode(), 123);
  EXPECT_NE(Services.LastErrorMsg().find("the probe broke"), std::string::npos) << Services.LastErrorMsg();
  // an error on record 3 ends a step with the record that was current
  a.SetFilter([&](TVlmAccessor &A) -> bool {
    if (N(A) == 3)
      RaiseEngineError(44);
    return true;
  });
  // Forward from 2 and backward from 4 both meet record 3 first; the step fails with -44 and the
  // accessor stays on its start record.
  for (const bool forward : {true, false}) {
    ASSERT_EQ(a.GotoRecord(forward ? 2 : 4), 0);
    EXPECT_EQ(forward ? a.Next() : a.Prior(), -44);
    EXPECT_EQ(a.CurrentRecordNo(), forward ? 2 : 4);
  }

  // Brings the relation to exactly kVlmCountLimit rows. A filtered count gives up with -1, while
  // an unfiltered one returns the full number.
  Fill(11, kVlmCountLimit);
  a.SetFilter([](TVlmAccessor &) { return true; });
  EXPECT_EQ(a.GetRecordCount(), -1) << "filtered walks over 10000 records are not counted";
  a.SetFilter(nullptr);
  EXPECT_EQ(a.GetRecordCount(), kVlmCountLimit);
}

TEST_F(MemoryAccessorTest, BookmarkOrderWalksTheListedRecords) {
  Fill(1, 6);
  TVlmAccessor a(Rel, "T");
  // Bookmark order is the order of appending, 5, 2, 4, not record-number order.
  for (int32_t r : {5, 2, 4})
    a.Bookmarks().Append(r);
  ASSERT_EQ(a.GotoRecord(3), 0);
  a.SetAccess(kVlmAccessBookmarks, false);
  EXPECT_EQ(a.CurrentRecordNo(), 5) << "a record not listed: the first bookmark";
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{5, 2, 4}));
  EXPECT_EQ(a.GetRecordCount(), 3);
  EXPECT_EQ(a.GotoSequenceNo(2), 2);
  EXPECT_EQ(a.GetSequenceNo(), 2);
  // The three-argument form with true walks the bookmark list backwards.
  a.SetAccess(tatBookmarks, 0, true);
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{4, 2, 5}));
}

TEST_F(MemoryAccessorTest, FollowsDeletionsRenumberingAndAppendsOfOthers) {
  Fill(1, 5);
  TVlmAccessor a(Rel, "A"), b(Rel, "B"), c(Rel, "C");
  std::vector<std::string> events;
  // The handler receives the freed number and the number of the record that moved into it, as the
  // expected "deleted 2 5" shows.
  a.FOnRecordDeleted = [&](TVlmAccessor &, int32_t n, int32_t m) {
    events.push_back("deleted " + std::to_string(n) + " " + std::to_string(m));
  };
  a.FOnRelationChanged = [&] { events.push_back("changed"); };
  ASSERT_EQ(a.GotoRecord(5), 0);
  ASSERT_EQ(b.GotoRecord(2), 0);
  c.Bookmarks().Append(2);
  c.Bookmarks().Append(5);
  c.SetAccess(kVlmAccessBookmarks, false);
  // c walks bookmarks 2 and 5 and stands on 5, the record that will move.
  ASSERT_EQ(c.GotoRecord(5), 0);
  EXPECT_EQ(N(a), 5);

  // b deletes record 2: the last record (5) moves into number 2
  std::vector<uint8_t> row(static_cast<size_t>(Rel.RecordSize()));
  // The deletion goes through the relation, not through b, yet all three accessors follow it
  // because each is registered with Rel.
  ASSERT_EQ(Rel.DeleteRecord(row.data(), b.CurrentRecordNo()), 0);
  EXPECT_EQ(a.CurrentRecordNo(), 2) << "a's record has the number 2 now";
  EXPECT_EQ(N(a), 5);
  EXPECT_EQ(b.CurrentRecordNo(), 2) << "b: the record that moved into the freed number";
  EXPECT_TRUE(b.RecordWasDeleted());
  EXPECT_EQ(N(b), 5);
  EXPECT_EQ(c.Bookmarks().LiveEntries(), (std::vector<int32_t>{2})) << "bookmark 2 dropped, 5 rewritten";
  EXPECT_EQ(c.CurrentRecordNo(), 2);
  // Only a has handlers, and the one deletion produces exactly one event.
  EXPECT_EQ(events, (std::vector<std::string>{"deleted 2 5"}));

  // a deletes its own (current) last record
  ASSERT_EQ(a.GotoRecord(4), 0);
  // Record 4 is the last one after the first deletion, so no record moves. a, standing on it,
  // drops to the new count of 3.
  ASSERT_EQ(Rel.DeleteRecord(row.data(), 4), 0);
  EXPECT_EQ(a.CurrentRecordNo(), 3) << "capped at the record count";

  // Appending fires a's relation-changed handler, and the new row takes number 4, the next number
  // after the three left.
  Fill(9, 9);
  EXPECT_EQ(events.back(), "changed");
  EXPECT_EQ(a.GotoRecord(4), 0);
  EXPECT_EQ(N(a), 9);

  // ClearDat answers the number of records removed (4), puts a before the first record and empties
  // c's bookmarks.
  ASSERT_EQ(Rel.ClearDat(), 4);
  EXPECT_EQ(a.CurrentRecordNo(), -1);
  EXPECT_EQ(c.Bookmarks().Count(), 0);
  bool permitted = true;
  a.IndexRemoving(0, permitted);
  EXPECT_TRUE(permitted) << "a walks no index";
  EXPECT_FALSE(a.IsEditing(1));
}

TEST_F(MemoryAccessorTest, ReadsMemoBlobAndWideMemoColumns) {
  std::vector<uint8_t> row(static_cast<size_t>(Rel.RecordSize()), 0);
  // The first two bytes of a blob value are its type bytes, reported as type 7 below; the rest is
  // the payload "PNGDATA".
  const std::string blob = std::string("\x07\x00", 2) + "PNGDATA";
  ASSERT_EQ(Rel.WriteMemoString(row.data(), fM, "El\xE9gia"), 0);
  ASSERT_EQ(Rel.WriteBlobData(row.data(), fP, blob), 0);
  ASSERT_EQ(Rel.WriteBlobDataWide(row.data(), fW, u"Sz\u0151ke"), 0);
  ASSERT_EQ(Rel.AppendRecord(row.data(), nullptr), 1);
  std::vector<uint8_t> empty(static_cast<size_t>(Rel.RecordSize()), 0);
  // A one-byte blob is shorter than its two type bytes, so the second record reads it as empty.
  ASSERT_EQ(Rel.WriteBlobData(empty.data(), fP, "\x01"), 0);
  ASSERT_EQ(Rel.AppendRecord(empty.data(), nullptr), 2);

  TVlmAccessor a(Rel, "T");
  ASSERT_EQ(a.First(), 0);
  int16_t type = -1;
  // InitGetBlob answers the payload size and fills the type from the two leading bytes.
  ASSERT_EQ(a.InitGetBlob(fP, -1, type), 7) << "the size leaves the two type bytes out";
  EXPECT_EQ(type, 7);
  char chunk[4] = {};
  // Chunk offsets count into the payload: offset 2 of "PNGDATA" for 4 bytes gives "GDAT".
  EXPECT_EQ(a.GetBlobChunk(2, 4, chunk), 4);
  EXPECT_EQ(std::string(chunk, 4), "GDAT");
  // From offset 5 only 7-5=2 bytes remain, although 10 are asked for.
  EXPECT_EQ(a.GetBlobChunk(5, 10, chunk), 2) << "cut at the end";
  a.DoneGetBlob();
  EXPECT_EQ(a.GetBlobChunk(0, 1, chunk), -19) << "no transfer after Done";

  std::string text;
  ASSERT_EQ(a.GetMemo(fM, text), 0);
  EXPECT_EQ(text, "El\xE9gia");
  // The third argument caps the text: 3 keeps only the first three bytes.
  ASSERT_EQ(a.GetMemo(fM, text, 3), 0);
  EXPECT_EQ(text, "El\xE9");
  ASSERT_EQ(a.GetBlob(fP, text), 0);
  EXPECT_EQ(text, blob);
  ASSERT_EQ(a.GetBlob(fP, text, 4), 0);
  EXPECT_EQ(text, blob.substr(0, 4)) << "the maximum counts the type bytes";
  std::u16string wide;
  ASSERT_EQ(a.GetWideMemo(fW, wide), 0);
  EXPECT_EQ(wide, u"Sz\u0151ke");
  // A wide memo's size counts bytes, so five UTF-16 characters give 10.
  ASSERT_EQ(a.InitGetBlob(fW, -1, type), 10) << "characters x 2";
  a.DoneGetBlob();
  // GetBlobSize needs no open transfer and answers the memo's six bytes.
  EXPECT_EQ(a.GetBlobSize(fM), 6);
  // A long-integer column is refused with the negated code, which the services also record.
  EXPECT_EQ(a.InitGetBlob(fN, -1, type), -168) << "no memo or blob column";
  EXPECT_EQ(Services.LastErrorCode(), 168);

  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(a.InitGetBlob(fP, -1, type), 0) << "shorter than its type bytes: empty";
  EXPECT_EQ(a.InitGetBlob(fM, -1, type), 0) << "empty memo";
  EXPECT_EQ(a.GetBlobChunk(0, 1, chunk), -19) << "an empty value starts no transfer";
  ASSERT_EQ(a.GetMemo(fM, text), 0);
  EXPECT_EQ(text, "");
}

TEST_F(MemoryAccessorTest, AnUnfinishedReadIsNotTakenForTheNextRecordsData) {
  std::vector<uint8_t> row(static_cast<size_t>(Rel.RecordSize()), 0);
  for (const char *memo : {"elso", "masodik sor"}) {
    std::fill(row.begin(), row.end(), 0);
    ASSERT_EQ(Rel.WriteMemoString(row.data(), fM, memo), 0);
    // Each blob repeats the memo text after two type bytes, so the two columns of one record can
    // be told from those of the other.
    ASSERT_EQ(Rel.WriteBlobData(row.data(), fP, std::string("\x01\x00", 2) + memo), 0);
    ASSERT_GT(Rel.AppendRecord(row.data(), nullptr), 0);
  }
  // the first record's read is left open (no transfer, no Done), possibly
  // with another column read in between; then the walk moves on
  for (int between : {0, int{fP}, int{fM}}) {
    SCOPED_TRACE(between);
    TVlmAccessor a(Rel, "T");
    ASSERT_EQ(a.First(), 0);
    int16_t type = 0;
    // 4 is the length of "elso"; the 11 expected after Next is the length of "masodik sor",
    // proving the size comes from the new record.
    ASSERT_EQ(a.InitGetBlob(fM, -1, type), 4);
    if (between) {
      ASSERT_GT(a.InitGetBlob(between, -1, type), 0);
    }
    ASSERT_EQ(a.Next(), 0);
    ASSERT_EQ(a.InitGetBlob(fM, -1, type), 11);
    char text[11] = {};
    EXPECT_EQ(a.GetBlobChunk(0, 11, text), 11);
    EXPECT_EQ(std::string(text, 11), "masodik sor");
    std::string whole;
    ASSERT_EQ(a.GetBlob(fP, whole), 0);
    // GetBlob returns the type bytes too, so the text starts after the first two.
    EXPECT_EQ(whole.substr(2), "masodik sor");
  }
}

// ------------------------------------------------------------ stored table

class IndexAccessorTest : public TableFilesTest {
protected:
  IndexAccessorTest() : S(Dir.Path(), 1, 11, Fs) {}
  // Builds the lexicon table with Count rows, opens it with full rights, sets it up and adds a
  // descending user index on NEV whose number the tests walk.
  void Make(int Count) {
    MakeLexiconTable(Count);
    T = std::make_unique<TVlmBaseTable>(S.Services, Pm);
    T->SetFileName(Dir / "Tobrask.vlmt");
    T->SetRights(0x0F);
    ASSERT_EQ(T->Open(false), 0) << S.Services.LastErrorMsg();
    T->SetGiveWayRate(0);
    ASSERT_EQ(T->Setup(false), 0) << S.Services.LastErrorMsg();
    // A negative result means the index was not created, and the tests cannot walk it.
    Desc = T->CreateUserIndex("ixNevDesc", "-NEV", false, 0, {});
    ASSERT_GE(Desc, 0) << S.Services.LastErrorMsg();
  }
  std::vector<int32_t> Walk(TVlmAccessor &A, bool Backwards = false) {
    std::vector<int32_t> out;
    for (int16_t r = Backwards ? A.Last() : A.First(); r == 0; r = Backwards ? A.Prior() : A.Next())
      out.push_back(A.CurrentRecordNo());
    return out;
  }
  // Turns a name into a key buffer of the largest index item size for the descending index; Lower
  // selects which bound is built.
  std::vector<uint8_t> Bound(bool Lower, const std::string &Text) {
    std::vector<uint8_t> b(kVlmMaxIndexItemSize, 0);
    EXPECT_EQ(T->CalcRangeInfo(tatIndex, Desc, Lower, 0, b.data(), Text), 0) << S.Services.LastErrorMsg();
    return b;
  }

  TSession S;
  std::unique_ptr<TVlmBaseTable> T;
  int Desc = -1;
};

TEST_F(IndexAccessorTest, IndexOrderRangesAndSequencePositions) {
  Make(9);
  TVlmAccessor a(*T, "T");
  ASSERT_EQ(a.GotoRecord(4), 0);
  a.SetAccess(Desc, false);
  EXPECT_EQ(a.CurrentRecordNo(), 4) << "the current record stays";
  // In descending order 9, 8, 7, 6 and 5 come before record 4, making it sixth.
  EXPECT_EQ(a.GetSequenceNo(), 6) << "its place in the descending index";
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(a.Next(), -19);
  EXPECT_EQ(a.CurrentRecordNo(), 1);
  EXPECT_EQ(Walk(a, true), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(a.GetRecordCount(), 9);
  // Third in descending order is record 7 (9, 8, 7), and the call answers that record number.
  EXPECT_EQ(a.GotoSequenceNo(3), 7);
  EXPECT_EQ(a.GetSequenceNo(), 3);
  EXPECT_EQ(a.GotoSequenceNo(20), 1) << "past the count: Last";
  a.SetAccess(tatIndex, Desc, true);
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << "reversed index walk";

  // "Név 7" .. "Név 3" in the descending order
  a.SetAccess(Desc, false);
  // In descending order the lower bound is the larger name, 7, and the upper bound the smaller, 3,
  // so the range walks 7 down to 3.
  const auto lower = Bound(true, "N\u00e9v 7"), upper = Bound(false, "N\u00e9v 3"); // text forms are UTF-8
  a.SetRange(lower.data(), upper.data());
  EXPECT_TRUE(a.HasRange());
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{7, 6, 5, 4, 3}));
  EXPECT_EQ(a.Next(), -19);
  EXPECT_EQ(a.CurrentRecordNo(), 3);
  EXPECT_EQ(Walk(a, true), (std::vector<int32_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(a.GetRecordCount(), 5);
  ASSERT_EQ(a.GotoRecord(9), 0);
  EXPECT_FALSE(a.IsValidRecord()) << "outside the range";
  a.ClearRange();
  EXPECT_TRUE(a.IsValidRecord());
  // GetRange answers the bounds set now; one not set reads as zeros even
  // when an earlier range had it
  std::vector<uint8_t> gotLower(lower.size(), 0xAA), gotUpper(upper.size(), 0xAA);
  // With no range set it answers false and zeroes both buffers, overwriting the 0xAA fill.
  EXPECT_FALSE(a.GetRange(gotLower.data(), gotUpper.data()));
  EXPECT_EQ(gotLower, std::vector<uint8_t>(lower.size(), 0));
  EXPECT_EQ(gotUpper, std::vector<uint8_t>(upper.size(), 0));
  a.SetRange(lower.data(), upper.data());
  // Setting again with a null lower bound replaces the whole range, so the earlier lower bound is
  // not kept.
  a.SetRange(nullptr, upper.data());
  EXPECT_TRUE(a.GetRange(gotLower.data(), gotUpper.data()));
  EXPECT_EQ(gotLower, std::vector<uint8_t>(lower.size(), 0));
  EXPECT_EQ(gotUpper, upper);
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3})) << "the upper bound alone";
  a.ClearRange();

  // An unknown index number is reported by throwing EVlmEngine, not by a result code.
  EXPECT_THROW(a.SetAccess(40, false), EVlmEngine) << "an index that does not exist";

  // another accessor deletes the current record: the next key takes over
  TVlmAccessor b(*T, "B");
  ASSERT_EQ(a.GotoRecord(5), 0);
  std::vector<uint8_t> row(static_cast<size_t>(T->RecordSize()));
  ASSERT_EQ(T->BeginWrite(true), 0);
  ASSERT_EQ(T->DeleteRecord(row.data(), 5), 0) << S.Services.LastErrorMsg();
  ASSERT_EQ(T->EndWrite(), 0);
  // a still stands on a record; which one is checked by its name, since deletions renumber
  // records.
  ASSERT_GT(a.CurrentRecordNo(), 0);
  std::string name;
  ASSERT_TRUE(T->GetAnsiString(a.GetRecordPtr(), 1, name));
  EXPECT_EQ(name, "N\xE9v 4") << "the entry after the deleted key";
  // Nine rows less the deleted one.
  EXPECT_EQ(a.GetRecordCount(), 8);
  bool permitted = true;
  a.IndexRemoving(Desc, permitted);
  EXPECT_FALSE(permitted) << "the index walked cannot be removed";
}

// Another user deletes the current record in record-number order: the
// record that moved into its number (the last one) is current, not skipped.
TEST_F(IndexAccessorTest, AfterADeletionTheRecordMovedIntoTheNumberIsCurrent) {
  Make(5);
  TVlmAccessor a(*T, "A");
  std::vector<uint8_t> row(static_cast<size_t>(T->RecordSize()));
  std::string name;
  ASSERT_EQ(a.GotoRecord(2), 0);
  // Deleting 2 of 5 moves record 5 into number 2, and a, standing on 2, now sees that moved
  // record.
  ASSERT_EQ(T->DeleteRecord(row.data(), 2), 0) << S.Services.LastErrorMsg();
  EXPECT_EQ(a.CurrentRecordNo(), 2);
  EXPECT_TRUE(a.RecordWasDeleted());
  ASSERT_TRUE(T->GetAnsiString(a.GetRecordPtr(), 1, name));
  EXPECT_EQ(name, "N\xE9v 5") << "the last record moved into number 2";
  ASSERT_EQ(a.Next(), 0);
  // Next reaches 3, so the moved record was current rather than skipped.
  EXPECT_EQ(a.CurrentRecordNo(), 3);

  ASSERT_EQ(a.GotoRecord(4), 0);
  ASSERT_EQ(T->DeleteRecord(row.data(), 4), 0);
  // The table now holds 1 to 4 and 4 is the last, so nothing moves and a falls back to 3.
  EXPECT_EQ(a.CurrentRecordNo(), 3) << "the last record went: the new last one";
}

// Another user's changes move records before or after the current one in
// an index walk: the position and the current key follow.
TEST_F(IndexAccessorTest, PositionAndKeyFollowOtherUsersChangesInAnIndexWalk) {
  Make(9);
  TVlmAccessor a(*T, "A");
  a.SetAccess(Desc, false); // 9, 8, ..., 1
  std::vector<uint8_t> row(static_cast<size_t>(T->RecordSize()));
  auto rename = [&](int32_t RecNo, const std::string &Name) {
    std::vector<uint8_t> old(row.size());
    ASSERT_EQ(T->ReadRecord(RecNo, old.data()), 0);
    std::vector<uint8_t> changed = old;
    T->SetAnsiString(changed.data(), 1, Name);
    ASSERT_EQ(T->ReplaceRecord(changed.data(), old.data(), nullptr, RecNo), 0) << S.Services.LastErrorMsg();
  };

  // Sequence 3 in descending order is record 7.
  ASSERT_EQ(a.GotoSequenceNo(3), 7);
  ASSERT_EQ(a.GetSequenceNo(), 3);
  // Record 8 stood before 7 in the walk, so 7's sequence number drops from 3 to 2 while its record
  // number stays.
  ASSERT_EQ(T->DeleteRecord(row.data(), 8), 0) << S.Services.LastErrorMsg(); // 9 moves into 8
  EXPECT_EQ(a.CurrentRecordNo(), 7);
  EXPECT_EQ(a.GetSequenceNo(), 2) << "a record before the current one went";
  // The order now starts 9 (number 8), 7, 6, so sequence 3 is record 6.
  EXPECT_EQ(a.GotoSequenceNo(3), 6);

  // "Név 99" sorts above "Név 9" in descending order, so the order becomes 99, 9, 7, 6 and record
  // 6 is fourth.
  rename(3, "N\xE9v 99"); // now sorts first
  EXPECT_EQ(a.GetSequenceNo(), 4);
  ASSERT_EQ(T->InitRecord(row.data(), false), 0);
  T->SetAnsiString(row.data(), 1, "N\xE9v 999");
  ASSERT_GT(T->AppendRecord(row.data(), nullptr), 0);
  // The order is now 999, 99, 9, 7, 6, so record 6 is fifth and keeps its number.
  EXPECT_EQ(a.GetSequenceNo(), 5) << "an appended record sorts first";
  EXPECT_EQ(a.CurrentRecordNo(), 6);

  // the current record's own key changes: the walk goes on from its new place
  rename(6, "N\xE9v 98"); // 999, 99, 98, 9 (number 8), 7, 5, 4, 2, 1
  // After the rename the order is 999, 99, 98, so record 6 is third. Next reaches 9 (number 8),
  // and two Priors go back over 98 to 99, which is record 3.
  EXPECT_EQ(a.GetSequenceNo(), 3);
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(a.CurrentRecordNo(), 8);
  ASSERT_EQ(a.Prior(), 0);
  ASSERT_EQ(a.Prior(), 0);
  EXPECT_EQ(a.CurrentRecordNo(), 3);
}

TEST_F(IndexAccessorTest, SequencePositioningOverAThousandKeys) {
  Make(1000);
  TVlmAccessor a(*T, "T");
  a.SetAccess(Desc, false);
  // A positive result is the record number at that sequence position.
  ASSERT_GT(a.GotoSequenceNo(500), 0);
  const int32_t at500 = a.CurrentRecordNo();
  const int32_t at502 = a.GotoSequenceNo(502);
  ASSERT_GT(at502, 0);
  EXPECT_EQ(a.GetSequenceNo(), 502);
  // Two steps back from sequence 502 must land on the record found at 500.
  ASSERT_EQ(a.MoveBy(-2), 0);
  EXPECT_EQ(a.CurrentRecordNo(), at500);
}

// ------------------------------------------------------------ records numbered by id

// A B+ table numbers its records by their id: after deletions the numbers
// have gaps and the highest ones lie above the record count.
class IdNumberedAccessorTest : public TableFilesTest {
protected:
  IdNumberedAccessorTest() : S(Dir.Path(), 1, 11, Fs) {}
  // Ids 1..Count, then the ids in Deleted removed.
  void Make(int Count, std::initializer_list<int32_t> Deleted) {
    // Made gives each call a new file name, so the loop that calls Make once per case never
    // reopens an earlier file.
    const std::string path = Dir / ("Azonos" + std::to_string(++Made) + ".vlmt");
    {
      // The creating table lives only in this block, so it is destroyed before the file is opened
      // again below.
      TVlmBaseTable t(S.Services, Pm);
      t.SetFileName(path);
      t.SetLevel(6);
      ASSERT_EQ(t.AddColumn("_XXX", ctRecordId, 1, 0, "", ""), 0);
      ASSERT_EQ(t.AddColumn("NEV", ctString, 40, 0, "", ""), 0);
      ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), 0) << S.Services.LastErrorMsg();
    }
    T = std::make_unique<TVlmBaseTable>(S.Services, Pm);
    T->SetFileName(path);
    T->SetRights(0x0F);
    ASSERT_EQ(T->Open(false), 0) << S.Services.LastErrorMsg();
    T->SetGiveWayRate(0);
    ASSERT_EQ(T->Setup(false), 0) << S.Services.LastErrorMsg();
    ASSERT_TRUE(T->IsBPlus());
    std::vector<uint8_t> rec(static_cast<size_t>(T->RecordSize()), 0);
    for (int n = 1; n <= Count; ++n) {
      ASSERT_EQ(T->InitRecord(rec.data(), true), 0);
      T->SetAnsiString(rec.data(), 2, "N" + std::to_string(n));
      // With no deletions yet, ids are handed out 1, 2, 3 in order, so each append answers n.
      ASSERT_EQ(T->AppendRecord(rec.data(), nullptr), n) << S.Services.LastErrorMsg();
    }
    for (int32_t id : Deleted)
      ASSERT_EQ(T->DeleteRecord(rec.data(), id), 0) << S.Services.LastErrorMsg();
  }
  std::vector<int32_t> Walk(TVlmAccessor &A, bool Backwards = false) {
    std::vector<int32_t> out;
    for (int16_t r = Backwards ? A.Last() : A.First(); r == 0; r = Backwards ? A.Prior() : A.Next())
      out.push_back(A.CurrentRecordNo());
    return out;
  }
  std::string Name(TVlmAccessor &A) {
    std::string s;
    EXPECT_TRUE(T->GetAnsiString(A.GetRecordPtr(), 2, s));
    return s;
  }

  TSession S;
  std::unique_ptr<TVlmBaseTable> T;
  int Made = 0;
};

TEST_F(IdNumberedAccessorTest, TheHighestIdsAreReachedAndTheGapsAreNoRecords) {
  Make(6, {2, 5});
  // Six ids less the deleted 2 and 5 leave 4 records: ids 1, 3, 4 and 6.
  ASSERT_EQ(T->RecordCount(), 4);
  TVlmAccessor a(*T, "T");
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{1, 3, 4, 6}));
  EXPECT_EQ(Walk(a, true), (std::vector<int32_t>{6, 4, 3, 1}));
  ASSERT_EQ(a.Last(), 0);
  EXPECT_EQ(a.CurrentRecordNo(), 6);
  EXPECT_EQ(Name(a), "N6");
  EXPECT_TRUE(a.IsValidRecord());
  EXPECT_EQ(a.MoveBy(0), 0);
  EXPECT_EQ(a.CurrentRecordNo(), 6) << "the highest id is a valid record";
  ASSERT_EQ(a.Prior(), 0);
  // Prior from 6 skips the gap at 5 to land on 4, and its sequence number is also 4.
  EXPECT_EQ(a.GetSequenceNo(), 4) << "in record-number order the sequence number is the record number";
  EXPECT_EQ(a.GotoSequenceNo(a.GetSequenceNo()), 4);

  struct {
    int32_t RecNo;
    int16_t Result;
  } const gotos[] = {{6, 0}, {4, 0}, {1, 0}, {2, -19}, {5, -19}, {7, -19}};
  for (const auto &g : gotos) {
    // Each case starts from before the first record, so a failed goto cannot leave the previous
    // case's record current.
    a.ToBoT();
    EXPECT_EQ(a.GotoRecord(g.RecNo), g.Result) << g.RecNo;
    if (g.Result == 0) {
      EXPECT_TRUE(a.IsValidRecord()) << g.RecNo;
      EXPECT_EQ(Name(a), "N" + std::to_string(g.RecNo));
    }
  }

  // Record number 0 is accepted as the new-record position.
  ASSERT_EQ(a.GotoRecord(0), 0);
  EXPECT_EQ(a.Prior(), 0) << "from the new-record position back to the last record";
  EXPECT_EQ(a.CurrentRecordNo(), 6);

  // bounds of a record-number range on gaps
  std::vector<uint8_t> lower(kVlmMaxIndexItemSize, 0), upper(kVlmMaxIndexItemSize, 0);
  // A record-number range bound is a raw int32 at the start of the buffer. 2 and 5 are both gaps,
  // so only ids 3 and 4 lie between them.
  VlmStore<int32_t>(lower.data(), 2);
  VlmStore<int32_t>(upper.data(), 5);
  a.SetRange(lower.data(), upper.data());
  EXPECT_EQ(Walk(a), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(Walk(a, true), (std::vector<int32_t>{4, 3}));
  // An upper bound of 60, far above the highest id 6, still ends the backward walk's start at 6.
  VlmStore<int32_t>(upper.data(), 60);
  a.SetRange(lower.data(), upper.data());
  EXPECT_EQ(Walk(a, true), (std::vector<int32_t>{6, 4, 3}));
}

TEST_F(IdNumberedAccessorTest, AfterADeletionTheNextIdIsCurrent) {
  struct {
    int32_t Current, Expected;
  } const cases[] = {{4, 6}, {1, 3}, {6, 4} /* the last went: the new last */};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Current);
    // Make runs per case, so each case starts from the same ids 1, 3, 4 and 6 in a new file.
    Make(6, {2, 5});
    TVlmAccessor a(*T, "A");
    ASSERT_EQ(a.GotoRecord(c.Current), 0);
    std::vector<uint8_t> row(static_cast<size_t>(T->RecordSize()));
    ASSERT_EQ(T->DeleteRecord(row.data(), c.Current), 0) << S.Services.LastErrorMsg();
    EXPECT_EQ(a.CurrentRecordNo(), c.Expected);
    EXPECT_TRUE(a.IsValidRecord());
    EXPECT_EQ(Name(a), "N" + std::to_string(c.Expected));
  }
}

} // namespace
