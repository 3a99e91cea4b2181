// The cursor behind a table handle over the lexicon image: navigation codes
// at both ends, sort orders (an index created for a sort text), the
// two-stage filter (prepared, activated, deactivated, activated again
// without evaluating), marks and the marked walk, ranges outside an index,
// field descriptions, and the errors of conditions that cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "LexiconImage.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCursor.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "platform/IcuText.h"
#include "storage/ChildProcess.h"
#include "tables/TableFilesFixture.h"

namespace {

namespace fs = std::filesystem;

class CursorTest : public TableFilesTest {
protected:
  ~CursorTest() override { TSessionList::Instance().DeleteAll(); }

  void SetUp() override {
    // An empty path from CopyOfLexiconImage means no image was copied into Dir; FAIL stops SetUp,
    // so no test body runs without the database.
    if (CopyOfLexiconImage(Dir).empty())
      FAIL() << kLexiconImageMissing;
    Sess = VlmCreateSession(u"");
    ASSERT_GT(Sess, 0);
    ASSERT_EQ(VlmSessOpenDb(Sess, Dir / "Tobrask.vlmd", "", "", 40960, 0), vrcOk);
    // Rights 0x0F are the ones VlmTableCanModify later reports as modifiable. Rel() takes Rltn %
    // 256, so the relation index sits in the handle's low byte.
    Rltn = VlmSessOpenTable(Sess, "Tobrask", "", 0x0F, false, false);
    ASSERT_GT(Rltn, 0);
    H = VlmTableCreate(Rltn, "T");
    ASSERT_GT(H, 0);
    // Nev and Count are read once here; every test assumes the record count stays at Count unless
    // it deletes records itself.
    Nev = Rel().FindColumn("NEV", false);
    Count = Rel().RecordCount();
  }
  // This dereferences with no null check. It relies on SetUp having opened both the session and
  // the relation.
  TVlmRelation &Rel() { return *TSessionList::Instance().FindLocal(Sess)->Catalog().GetRelation(Rltn % 256); }
  TVlmCursor &Cursor() { return *VlmTableCursor(H); }

  // Reads record RecNo into a buffer of RecordSize bytes and returns its NEV value as ANSI text.
  // EXPECT rather than ASSERT lets a failed read still return, possibly with an empty string.
  std::string Name(int32_t RecNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(Rel().RecordSize()));
    EXPECT_EQ(Rel().ReadRecord(RecNo, rec.data()), 0);
    std::string s;
    EXPECT_GE(Rel().GetAsStringA(rec.data(), Nev, s), 0);
    return s;
  }
  // The record numbers of the handle's walk, first to last.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> out;
    for (int16_t r = VlmTableFirst(H); r >= 0; r = VlmTableMoveBy(H, 1))
      out.push_back(VlmTableGetRecNo(H));
    return out;
  }
  // Only the reason code of the session's last error is returned; the message is dropped. Tests
  // stream it after a failed ASSERT to show why.
  int16_t LastReason() {
    int16_t reason = 0;
    std::string msg;
    EXPECT_EQ(VlmSessGetLastError(Sess, reason, msg), vrcOk);
    return reason;
  }

  int16_t Sess = 0, H = 0;
  int32_t Rltn = 0, Count = 0;
  int Nev = 0;
};

// All cases run in order on the one handle, so each one starts where the previous left the cursor.
// For example, "SetRecNo beyond" fails and still shows record 3 from the case before it. "SetRecNo
// -1" answers 0 and leaves record number -1.
TEST_F(CursorTest, NavigationAnswersTheFlatCodesAtBothEnds) {
  ASSERT_GT(Count, 5);
  // A RecNoAfter of 0 skips the position check. That is why "SetSeqNo beyond" cannot state where
  // the cursor ends up.
  struct TCase {
    const char *What;
    std::function<int32_t(int16_t)> Call;
    int32_t Result;
    int32_t RecNoAfter; // 0: not checked
  } cases[] = {
      {"First", [](int16_t h) { return VlmTableFirst(h); }, 1, 1},
      {"Prior of the first", [](int16_t h) { return VlmTableMoveBy(h, -1); }, vrcRecordDoesNotExist, 1},
      {"Last", [](int16_t h) { return VlmTableLast(h); }, 1, Count},
      {"Next of the last", [](int16_t h) { return VlmTableMoveBy(h, 1); }, vrcRecordDoesNotExist, Count},
      {"SetRecNo 3", [](int16_t h) { return VlmTableSetRecNo(h, 3); }, 3, 3},
      {"SetRecNo beyond", [this](int16_t h) { return VlmTableSetRecNo(h, Count + 1); }, vrcRecordDoesNotExist,
       3},
      {"SetRecNo -2", [](int16_t h) { return VlmTableSetRecNo(h, -2); }, vrcRecordDoesNotExist, 3},
      {"SetRecNo -1", [](int16_t h) { return VlmTableSetRecNo(h, -1); }, 0, -1},
      {"SetSeqNo 4", [](int16_t h) { return VlmTableSetSeqNo(h, 4); }, 4, 4},
      {"SetSeqNo beyond", [this](int16_t h) { return VlmTableSetSeqNo(h, Count + 1); }, vrcRecordDoesNotExist,
       0},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(c.Call(H), c.Result) << c.What;
    if (c.RecNoAfter != 0) {
      EXPECT_EQ(VlmTableGetRecNo(H), c.RecNoAfter) << c.What;
    }
  }
  // These are checked after the navigation, on the same handle opened with rights 0x0F.
  EXPECT_EQ(VlmTableIsSequenced(H), 1);
  EXPECT_EQ(VlmTableCanModify(H), 1);
}

// Setting a sort text of a column name makes the cursor walk an index: the accessor type becomes
// tatIndex.
TEST_F(CursorTest, SortOrderWalksAnIndexCreatedForIt) {
  ASSERT_EQ(VlmTableSetSortOrder(H, "NEV"), 0) << LastReason();
  EXPECT_EQ(Cursor().Accessor().AccessType(), tatIndex);
  const std::vector<int32_t> walk = Walk();
  ASSERT_EQ(static_cast<int32_t>(walk.size()), Count);
  EXPECT_EQ(VlmTableGetRowCount(H), Count);
  std::vector<int32_t> sorted = walk;
  std::sort(sorted.begin(), sorted.end());
  // Sorting the walk and comparing it with 1..Count proves that each record appears exactly once.
  for (int32_t i = 0; i < Count; ++i)
    ASSERT_EQ(sorted[static_cast<size_t>(i)], i + 1) << "every record once";
  EXPECT_NE(walk, sorted) << "the names are not stored in name order";
  // the same order by the index's name, reversed
  ASSERT_EQ(VlmTableSetSortOrder(H, ""), 0);
  // With an empty sort text the walk falls back to record-number order, which equals the sorted
  // list.
  EXPECT_EQ(Walk(), sorted) << "no sort order: record numbers";
  // An unknown column in a sort text and an unknown index name fail with two different codes.
  EXPECT_EQ(VlmTableSetSortOrder(H, "NOSUCHCOLUMN"), vrcInvalidIndexDefinition);
  EXPECT_EQ(VlmTableSetIndex(H, "nosuchindex", false), vrcIndexDoesNotExist);
  // a range needs an index walk
  std::vector<uint8_t> rec(static_cast<size_t>(Rel().RecordSize()));
  // The sort order was cleared above, so the accessor is no longer an index and any range is
  // refused. The buffer contents do not matter here.
  EXPECT_EQ(Cursor().SetUserRange(rec.data(), rec.data(), 0, 0), vrcInvalidAccess);
}

TEST_F(CursorTest, RangeOnTheNameIndexKeepsTheNamesBetweenItsBounds) {
  ASSERT_EQ(VlmTableSetSortOrder(H, "NEV"), 0) << LastReason();
  std::vector<uint8_t> lower(static_cast<size_t>(Rel().RecordSize())), upper(lower.size());
  // Each bound is a whole record buffer, with only NEV set, to "B" and "C".
  Rel().SetAnsiString(lower.data(), Nev, "B");
  Rel().SetAnsiString(upper.data(), Nev, "C");
  ASSERT_EQ(Cursor().SetUserRange(lower.data(), upper.data(), 0, 0), 0) << LastReason();
  std::vector<int32_t> expected;
  // The expected set holds the names whose first letter is B or b. So the range "B".."C" is
  // expected to compare without regard to case and to leave out names that start with C.
  for (int32_t r = 1; r <= Count; ++r)
    if (!Name(r).empty() && (Name(r)[0] == 'B' || Name(r)[0] == 'b'))
      expected.push_back(r);
  ASSERT_FALSE(expected.empty());
  std::vector<int32_t> walk = Walk();
  // The index walk is in name order, so it is sorted before it is compared with the record-number
  // list.
  std::sort(walk.begin(), walk.end());
  EXPECT_EQ(walk, expected);
  EXPECT_EQ(VlmTableGetRowCount(H), static_cast<int32_t>(expected.size()));
  // Clearing the range restores the full walk while keeping the index order.
  Cursor().ClearUserRange();
  EXPECT_EQ(static_cast<int32_t>(Walk().size()), Count);
}

TEST_F(CursorTest, FilterIsPreparedActivatedDeactivatedAndActivatedAgain) {
  std::vector<int32_t> expected;
  for (int32_t r = 1; r <= Count; ++r)
    if (!Name(r).empty() && (Name(r)[0] == 'S' || Name(r)[0] == 's'))
      expected.push_back(r);
  ASSERT_FALSE(expected.empty());
  // The same cycle runs for modes 1 and 15. Each pass ends by clearing the filter, so the second
  // pass starts unfiltered.
  for (int mode : {1, 15}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(VlmTableSetSQLFilter(H, "NEV LIKE 'S%'", mode, true), 0) << LastReason();
    EXPECT_EQ(static_cast<int32_t>(Walk().size()), Count) << "a prepared filter does not change the walk";
    ASSERT_EQ(VlmTableActivateFilter(H, true), 0);
    EXPECT_EQ(Walk(), expected);
    EXPECT_EQ(VlmTableGetRowCount(H), static_cast<int32_t>(expected.size()));
    // SetRecNo reaches record 1 only when the filter lets it through. Otherwise it answers
    // vrcRecordDoesNotExist.
    EXPECT_EQ(VlmTableSetRecNo(H, 1), expected[0] == 1 ? 1 : vrcRecordDoesNotExist)
        << "a record the filter excludes is not reached";
    ASSERT_EQ(VlmTableActivateFilter(H, false), 0);
    EXPECT_EQ(static_cast<int32_t>(Walk().size()), Count);
    ASSERT_EQ(VlmTableActivateFilter(H, true), 0) << "the same filter once more";
    EXPECT_EQ(Walk(), expected);
    ASSERT_EQ(VlmTableActivateFilter(H, false), 0);
    ASSERT_EQ(VlmTableSetSQLFilter(H, "", mode, true), 0) << "an empty text clears the user filter";
  }
  // a condition that matches nothing: the walk is empty
  ASSERT_EQ(VlmTableSetSQLFilter(H, "NEV = 'nobody at all'", 1, true), 0);
  ASSERT_EQ(VlmTableActivateFilter(H, true), 0);
  EXPECT_EQ(VlmTableFirst(H), vrcRecordDoesNotExist);
  EXPECT_EQ(VlmTableLast(H), vrcRecordDoesNotExist);
  EXPECT_EQ(VlmTableGetRowCount(H), 0);
}

TEST_F(CursorTest, ConditionsThatCannotBeBuiltAreRefusedWithTheirError) {
  EXPECT_EQ(VlmTableSetSQLFilter(H, "NEV LIKE", 1, true), vrcInvalidCondition);
  EXPECT_NE(LastReason(), 0);
  EXPECT_EQ(VlmTableSetSQLFilter(H, "NOSUCH = 1", 15, true), vrcInvalidCondition);
  // The condition is valid, but the tesVelscript language is refused, with the reason
  // -vecNotSupported.
  EXPECT_EQ(Cursor().SetUserSqlFilter("NEV = 'x'", tesVelscript, 1, true), vrcInvalidCondition);
  EXPECT_EQ(LastReason(), -vecNotSupported);
  // SearchAndReplace reports its failure by throwing EVlmEngine instead of returning a code.
  EXPECT_THROW(Cursor().SearchAndReplace("true", "x := 1"), EVlmEngine);
  EXPECT_EQ(static_cast<int32_t>(Walk().size()), Count) << "the walk is untouched";
}

TEST_F(CursorTest, MarksAreKeptCopiedWithinCapacityAndWalked) {
  // Record numbers outside 1..Count cannot be marked. Record 0 fails with vrcEngineError and the
  // reason -vecRecordNotFound.
  EXPECT_EQ(VlmTableAddMark(H, 0), vrcEngineError);
  EXPECT_EQ(LastReason(), -vecRecordNotFound);
  EXPECT_EQ(VlmTableAddMark(H, Count + 1), vrcEngineError);
  EXPECT_EQ(VlmTableIsMarked(H, 0), 0);
  EXPECT_EQ(VlmTableGotoMark(H, 1, true), vrcRecordDoesNotExist) << "no marks";
  for (int32_t r : {5, 2, 4})
    ASSERT_EQ(VlmTableAddMark(H, r), 0);
  EXPECT_EQ(VlmTableIsMarked(H, 4), 1);
  EXPECT_EQ(VlmTableCountMarks(H), 3);
  // The -7 sentinels show that GetMarks writes only up to the given capacity. They also show the
  // marks come back in the order they were added: 5, 2, 4.
  int32_t buffer[4] = {-7, -7, -7, -7};
  EXPECT_EQ(VlmTableGetMarks(H, buffer, 2), 2) << "never more than the capacity";
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[1], 2);
  EXPECT_EQ(buffer[2], -7);

  // marked records in walk order
  std::vector<int32_t> found;
  // GotoMark(1, true) goes to the first marked record in walk order, and (1, false) to the next
  // one. The loop stops on any answer other than 1, so marks added as 5, 2, 4 are visited as 2, 4,
  // 5.
  for (int16_t r = VlmTableGotoMark(H, 1, true); r == 1; r = VlmTableGotoMark(H, 1, false))
    found.push_back(VlmTableGetRecNo(H));
  EXPECT_EQ(found, (std::vector<int32_t>{2, 4, 5}));
  // GotoMark(-1, true) starts from the other end, at the last marked record in walk order: 5.
  ASSERT_EQ(VlmTableGotoMark(H, -1, true), 1);
  EXPECT_EQ(VlmTableGetRecNo(H), 5);

  // the marks as the walk
  EXPECT_EQ(Cursor().SetAccess("markierung", false), vrcInvalidAccess);
  ASSERT_EQ(Cursor().SetAccess("Markierung", true), 0);
  std::vector<int32_t> walk = Walk();
  std::sort(walk.begin(), walk.end());
  EXPECT_EQ(walk, (std::vector<int32_t>{2, 4, 5}));
  // Switching the access to "NUMMER" restores the full walk, and the three marks are still kept.
  ASSERT_EQ(Cursor().SetAccess("NUMMER", true), 0);
  EXPECT_EQ(static_cast<int32_t>(Walk().size()), Count);
  EXPECT_EQ(VlmTableCountMarks(H), 3) << "the marks came back";
  ASSERT_EQ(VlmTableClearMarks(H), 0);
  EXPECT_EQ(VlmTableCountMarks(H), 0);
}

// An SQL string literal of Text.
std::string Quoted(const std::string &Text) {
  std::string out = "'";
  for (char c : Text)
    out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

TEST_F(CursorTest, LocateFindsTheFirstRecordTheWalkAcceptsAndMovesOnlyInMode5) {
  // a name and the first record that carries it, one starting with S, one not
  int32_t sRec = 0, otherRec = 0;
  // The search stops once both slots are filled. Record 1 is never picked because the cursor
  // starts there, and a match on it would not show a move.
  for (int32_t r = 1; r <= Count && (sRec == 0 || otherRec == 0); ++r) {
    const std::string n = Name(r);
    if (n.empty())
      continue;
    int32_t &slot = (n[0] == 'S' || n[0] == 's') ? sRec : otherRec;
    if (slot == 0 && r > 1)
      slot = r;
  }
  ASSERT_GT(sRec, 0);
  ASSERT_GT(otherRec, 0);
  // The name is read as UTF-16 and converted to UTF-8, unlike Name(). This way the condition
  // carries the stored text, even characters the ANSI form may not keep.
  auto byName = [&](int32_t RecNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(Rel().RecordSize()));
    EXPECT_EQ(Rel().ReadRecord(RecNo, rec.data()), 0);
    std::u16string name;
    EXPECT_GE(Rel().GetAsStringW(rec.data(), Nev, name), 0);
    return "NEV = " + Quoted(IcuUtf16ToUtf8(name));
  };
  // Locate finds the earliest record with a given name, which may come before RecNo. RecNo always
  // matches itself, so the 0 fallback is never returned.
  auto firstWithName = [&](int32_t RecNo) {
    for (int32_t r = 1; r <= Count; ++r)
      if (Name(r) == Name(RecNo))
        return r;
    return int32_t{0};
  };

  ASSERT_EQ(VlmTableFirst(H), 1);
  // Mode 0 reports the match with 1 but leaves the cursor on record 1.
  EXPECT_EQ(VlmTableLocate(H, byName(otherRec), 0), 1);
  EXPECT_EQ(VlmTableGetRecNo(H), 1) << "without mode 5 the cursor stays";
  EXPECT_EQ(VlmTableLocate(H, byName(otherRec), 5), 1);
  EXPECT_EQ(VlmTableGetRecNo(H), firstWithName(otherRec));
  // When nothing matches, Locate returns 0, which is neither a match nor an error code.
  EXPECT_EQ(VlmTableLocate(H, "NEV = 'nobody at all'", 5), 0);
  EXPECT_EQ(VlmTableGetRecNo(H), firstWithName(otherRec)) << "nothing found: the cursor stays";
  EXPECT_EQ(VlmTableLocate(H, "NEV LIKE", 5), vrcInvalidCondition);
  EXPECT_NE(LastReason(), 0);
  EXPECT_EQ(Cursor().Locate("NEV = 'x'", tesVelscript, 5), vrcInvalidCondition);
  EXPECT_EQ(VlmTableGetRecNo(H), firstWithName(otherRec));

  // only what the active filter lets through is found
  ASSERT_EQ(VlmTableSetSQLFilter(H, "NEV LIKE 'S%'", 1, true), 0);
  ASSERT_EQ(VlmTableActivateFilter(H, true), 0);
  const int32_t before = VlmTableGetRecNo(H);
  EXPECT_EQ(VlmTableLocate(H, byName(otherRec), 5), 0);
  EXPECT_EQ(VlmTableGetRecNo(H), before);
  EXPECT_EQ(VlmTableLocate(H, byName(sRec), 5), 1);
  EXPECT_EQ(VlmTableGetRecNo(H), firstWithName(sRec));
  // MoveBy(H, 0) answering 0 shows the found record is a valid position for the walk.
  EXPECT_EQ(VlmTableMoveBy(H, 0), 0) << "the walk goes on from the record found";
}

TEST_F(CursorTest, SortMarksOrdersThemByASortTextAndKeepsThemOnFailure) {
  const std::vector<int32_t> marked = {9, 2, 7, 4, 1};
  for (int32_t r : marked)
    ASSERT_EQ(VlmTableAddMark(H, r), 0);
  // An unknown column makes the sort fail; the next check shows the mark list keeps its insertion
  // order.
  ASSERT_EQ(VlmTableSortMarks(H, "NOSUCHCOLUMN"), vrcEngineError);
  EXPECT_NE(LastReason(), 0);
  std::vector<int32_t> got(marked.size());
  ASSERT_EQ(VlmTableGetMarks(H, got.data(), static_cast<int32_t>(got.size())), 5);
  EXPECT_EQ(got, marked) << "a failed sort leaves the marks as they were";

  ASSERT_EQ(VlmTableSortMarks(H, "NEV"), 0) << LastReason();
  ASSERT_EQ(VlmTableGetMarks(H, got.data(), static_cast<int32_t>(got.size())), 5);
  // the marked records in the order of the walk by name
  ASSERT_EQ(VlmTableSetSortOrder(H, "NEV"), 0);
  std::vector<int32_t> expected;
  for (int32_t r : Walk())
    if (std::find(marked.begin(), marked.end(), r) != marked.end())
      expected.push_back(r);
  EXPECT_EQ(got, expected);
  EXPECT_NE(got, marked);
}

TEST_F(CursorTest, FieldSpecDescribesTheColumns) {
  TVlmFieldSpec spec{};
  ASSERT_EQ(VlmTableGetFieldSpec(H, static_cast<int16_t>(Nev), spec), 0);
  EXPECT_EQ(spec.No, Nev);
  EXPECT_EQ(std::u16string(spec.Name), u"NEV");
  EXPECT_EQ(spec.FldType, 1);
  EXPECT_EQ(spec.Param, 50);
  EXPECT_EQ(spec.InternalSize, 52);
  EXPECT_EQ(spec.InternalPosition, Rel().GetFieldPos(Nev));
  EXPECT_TRUE(spec.Options & 0x08) << "the null byte";
  const int foto = Rel().FindColumn("FOTO", false);
  ASSERT_EQ(VlmTableGetFieldSpec(H, static_cast<int16_t>(foto), spec), 0);
  EXPECT_EQ(spec.FldType, 11);
  EXPECT_EQ(spec.InternalSize, 4);
  // Both 0 and ColumnCount + 1 fall outside the column numbers and give vrcUnknownColumn.
  for (int16_t bad : {int16_t{0}, static_cast<int16_t>(Rel().ColumnCount() + 1)})
    EXPECT_EQ(VlmTableGetFieldSpec(H, bad, spec), vrcUnknownColumn) << bad;
}

// A cursor with no pending change answers 0 to Refresh and keeps its position. Setting a change
// callback does not call it.
TEST_F(CursorTest, RefreshDropsTheRecordCopyAndReportsNothingChanged) {
  ASSERT_EQ(VlmTableFirst(H), 1);
  EXPECT_EQ(VlmTableRefresh(H, true), 0);
  EXPECT_EQ(VlmTableGetRecNo(H), 1) << "the position stays";
  bool called = false;
  ASSERT_EQ(VlmTableSetChangeCallback(H, [&](int16_t, int16_t, int32_t, int32_t) { called = true; }), 0);
  EXPECT_FALSE(called);
}

} // namespace

namespace {

// A table of five records in a directory database, changed through the
// relation while a handle watches.
class CursorChangeTest : public TableFilesTest {
protected:
  ~CursorChangeTest() override { TSessionList::Instance().DeleteAll(); }
};

// A five-record table R1..R5 is built by the file helpers and opened through a session. Records 2
// and 5 are marked, then record 2 is deleted through the relation under WaitWrite/EndWrite while
// the handle watches.
TEST_F(CursorChangeTest, MarksFollowADeletionAndTheCallbackIsTold) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  auto t = Table("Five");
  TVlmTableFileOptions opts;
  opts.Signature = kTestSignature;
  ASSERT_EQ(t->Create(defs, opts), 0) << Services.LastErrorMsg();
  for (int n = 1; n <= 5; ++n) {
    TVlmRecord r = t->NewRecord();
    r.SetAnsiString(0, "R" + std::to_string(n));
    // AppendRecord returns the new record number, so the records are numbered 1..5 in the order
    // they were appended.
    ASSERT_EQ(t->AppendRecord(r), n);
  }
  ASSERT_EQ(t->Close(), 0);

  const int16_t sess = VlmCreateSession(u"");
  ASSERT_GT(sess, 0);
  ASSERT_EQ(VlmSessOpenDb(sess, Dir.Path(), "", "", 40960, 0), vrcOk);
  const int32_t rltn = VlmSessOpenTable(sess, "Five", "", 0x0F, false, false);
  ASSERT_GT(rltn, 0);
  const int16_t h = VlmTableCreate(rltn, "T");
  ASSERT_GT(h, 0);
  std::vector<std::pair<int32_t, int32_t>> calls;
  ASSERT_EQ(VlmTableSetChangeCallback(
                h, [&](int16_t, int16_t Tbl, int32_t D, int32_t M) { calls.emplace_back(D, M), (void)Tbl; }),
            0);
  ASSERT_EQ(VlmTableAddMark(h, 2), 0);
  ASSERT_EQ(VlmTableAddMark(h, 5), 0);

  TVlmRelation &rel = *TSessionList::Instance().FindLocal(sess)->Catalog().GetRelation(rltn % 256);
  std::vector<uint8_t> rec(static_cast<size_t>(rel.RecordSize()));
  ASSERT_EQ(rel.ReadRecord(2, rec.data()), 0);
  ASSERT_EQ(rel.WaitWrite(), 0);
  ASSERT_EQ(rel.DeleteRecord(rec.data(), 2), 0)
      << TSessionList::Instance().FindLocal(sess)->Services().LastErrorMsg();
  (void)rel.EndWrite();

  // After the delete, the mark on record 2 is gone, and the mark on 5 follows its record to the
  // number 2. The callback is called once, with the pair (2, 5).
  EXPECT_EQ(VlmTableCountMarks(h), 1);
  EXPECT_EQ(VlmTableIsMarked(h, 2), 1) << "the former record 5 now has number 2";
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{2, 5}}));
  EXPECT_TRUE(VlmTableCursor(h)->Dirty());
  // The change left the cursor dirty. Refresh then answers 1, clears the flag, and the row count
  // drops to 4.
  EXPECT_EQ(VlmTableRefresh(h, true), 1) << "a dirty cursor recomputes";
  EXPECT_FALSE(VlmTableCursor(h)->Dirty());
  EXPECT_EQ(VlmTableGetRowCount(h), 4);
}

} // namespace
