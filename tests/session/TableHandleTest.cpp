// The lexicon image's table walked and read through the catalog's default
// accessor and through the flat table-handle functions (every field: the
// names and dates, the biography memo, the photo blob); handles' result
// codes for bad handles, the ends of the walk and bad column numbers; and
// handles ended when their session's database closes.
#include <gtest/gtest.h>

#include <filesystem>

#include "LexiconImage.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/tables/VlmBaseTable.h"
#include "storage/ChildProcess.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

namespace fs = std::filesystem;

class TableHandleTest : public TableFilesTest {
protected:
  // Deletes every session in the process-wide list after each test, so a session or handle opened
  // by one test is never found by the next.
  ~TableHandleTest() override { TSessionList::Instance().DeleteAll(); }

  // Opens a copy of the lexicon image; false when it is not built here.
  bool OpenLexicon() {
    // CopyOfLexiconImage answers an empty path when the image cannot be copied into Dir; no
    // session is created then and the caller fails the test with kLexiconImageMissing.
    if (CopyOfLexiconImage(Dir).empty())
      return false;
    // The EXPECTs below record failures without leaving the function, so the return value is what
    // tells the caller whether the table is usable.
    Sess = VlmCreateSession(u"");
    EXPECT_GT(Sess, 0);
    EXPECT_EQ(VlmSessOpenDb(Sess, Dir / "Tobrask.vlmd", "", "", 40960, 0), vrcOk);
    // The relation handle carries the catalog slot in its remainder modulo 256; Catalog() and
    // Relation() read it back as Rltn % 256.
    Rltn = VlmSessOpenTable(Sess, "Tobrask", "", 0, false, false);
    EXPECT_GT(Rltn, 0);
    return Rltn > 0;
  }
  // Dereferences the session found by FindLocal, so it may only be called after OpenLexicon (or an
  // open like it) has created Sess.
  TVlmCatalog &Catalog() { return TSessionList::Instance().FindLocal(Sess)->Catalog(); }
  TVlmRelation &Relation() { return *Catalog().GetRelation(Rltn % 256); }

  // Every field of the current record through the accessor: the string
  // columns' 8-bit text, the memo's text and the blob's bytes.
  std::vector<std::string> Fields(TVlmAccessor &A) {
    // The vector is indexed by column number minus one, because columns are counted from 1 up to
    // ColumnCount.
    std::vector<std::string> out;
    TVlmRelation &r = A.Relation();
    for (int f = 1; f <= r.ColumnCount(); ++f) {
      std::string s;
      switch (r.GetDataType(f)) {
      case ctMemo:
        EXPECT_EQ(A.GetMemo(f, s), 0);
        break;
      case ctBlob:
        EXPECT_EQ(A.GetBlob(f, s), 0);
        break;
      default:
        // Plain columns are read from the accessor's current record image as 8-bit text; a result
        // of 0 or more means the conversion worked.
        EXPECT_GE(r.GetAsStringA(A.GetRecordPtr(), f, s), 0);
      }
      // A value is pushed even after a failed read, so each column keeps its position in the
      // vector.
      out.push_back(s);
    }
    return out;
  }

  int16_t Sess = 0;
  int32_t Rltn = 0;
};

TEST_F(TableHandleTest, LexiconIsWalkedAndReadThroughAccessorAndHandle) {
  if (!OpenLexicon())
    FAIL() << kLexiconImageMissing;
  TVlmRelation &rel = Relation();
  // FindColumn answers a positive, 1-based column number for a known name; all five must exist
  // before the walks below index rows with them.
  for (const char *name : {"NEV", "SZULETETT", "ELHUNYT", "ELETRAJZ", "FOTO"})
    ASSERT_GT(rel.FindColumn(name, false), 0) << name;
  const int nev = rel.FindColumn("NEV", false), eletrajz = rel.FindColumn("ELETRAJZ", false),
            foto = rel.FindColumn("FOTO", false);
  const int32_t count = rel.RecordCount();
  // More than one record is required, because record 2 and CompareBookmarks(3, 2) are used further
  // down.
  ASSERT_GT(count, 1);

  // the default accessor, forwards and backwards
  TVlmAccessor *a = Catalog().DefaultAccessor(Rltn % 256);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Tag(), "Session_Default");
  // Asking twice for the same relation's default accessor must give back the very same object.
  EXPECT_EQ(Catalog().DefaultAccessor(Rltn % 256), a) << "one per relation";
  EXPECT_EQ(a->GetRecordCount(), count);
  std::vector<std::vector<std::string>> rows;
  int withMemo = 0, withPhoto = 0;
  // First and Next answer 0 while they stand on a record, and any other value ends the walk; the
  // sequence number counts from 1 in walk order.
  for (int16_t r = a->First(); r == 0; r = a->Next()) {
    EXPECT_EQ(a->GetSequenceNo(), static_cast<int32_t>(rows.size()) + 1);
    rows.push_back(Fields(*a));
    // NEV must never be empty, so an empty name means a column read went wrong.
    EXPECT_FALSE(rows.back()[static_cast<size_t>(nev - 1)].empty());
    // Counting rows with a biography and with a photo makes sure the memo and blob paths below are
    // really exercised (at least one of each is demanded).
    withMemo += !rows.back()[static_cast<size_t>(eletrajz - 1)].empty();
    withPhoto += !rows.back()[static_cast<size_t>(foto - 1)].empty();
  }
  ASSERT_EQ(static_cast<int32_t>(rows.size()), count);
  EXPECT_GT(withMemo, 0);
  EXPECT_GT(withPhoto, 0);
  // The backward walk takes rows from the end; back reaches 0 only if Last/Prior visit exactly as
  // many rows as First/Next did, in reverse order.
  size_t back = rows.size();
  for (int16_t r = a->Last(); r == 0; r = a->Prior())
    EXPECT_EQ(Fields(*a), rows[--back]);
  EXPECT_EQ(back, 0u);

  // the same rows through a table handle
  const int16_t h = VlmTableCreate(Rltn, "ResultTable");
  ASSERT_GT(h, 0);
  // While a table handle exists the catalog reports the relation in use; VlmTableDelete at the end
  // of the test releases it.
  EXPECT_TRUE(Catalog().IsInUse(Rltn % 256)) << "a handle holds its relation";
  EXPECT_EQ(VlmTableGetNumFields(h), rel.ColumnCount());
  EXPECT_EQ(VlmTableGetDataType(h, static_cast<int16_t>(eletrajz)), ctMemo);
  EXPECT_EQ(VlmTableGetRltnVersion(h), rel.Level());
  EXPECT_EQ(VlmTableGetRltnHdl(h), Rltn);
  EXPECT_EQ(VlmTableGetRowCount(h), count);
  const int32_t size = VlmTableGetRecSize(h);
  // GetRecord copies a whole record image, so the buffer is sized by the relation's record size.
  ASSERT_EQ(size, rel.RecordSize());
  std::vector<uint8_t> rec(static_cast<size_t>(size));
  int32_t n = 0;
  // The handle's moves answer a non-negative value on a record and a negative code past the ends;
  // ASSERT_LT stops an endless walk.
  for (int16_t r = VlmTableFirst(h); r >= 0; r = VlmTableMoveBy(h, 1), ++n) {
    ASSERT_LT(n, count);
    // With no deleted records the record number and the sequence number both equal the walk
    // position plus one.
    EXPECT_EQ(VlmTableGetRecNo(h), n + 1);
    EXPECT_EQ(VlmTableGetSeqNo(h), n + 1);
    ASSERT_EQ(VlmTableGetRecord(h, rec.data(), size), 0);
    std::string name;
    EXPECT_GE(rel.GetAsStringA(rec.data(), nev, name), 0);
    EXPECT_EQ(name, rows[static_cast<size_t>(n)][static_cast<size_t>(nev - 1)]);
    int16_t type = -1;
    // Field -1 asks for the whole content; the answer is its size in bytes and type receives its
    // type.
    const int32_t blobSize = VlmTableInitGetBlob(h, static_cast<int16_t>(foto), -1, type);
    const std::string &photo = rows[static_cast<size_t>(n)][static_cast<size_t>(foto - 1)];
    // The accessor's photo has two more leading bytes than the handle's transfer, which starts at
    // the third byte: 1002 bytes read by the accessor are 1000 through the handle, and an empty
    // photo gives 0.
    ASSERT_EQ(blobSize, photo.empty() ? 0 : static_cast<int32_t>(photo.size()) - 2);
    if (blobSize > 0) {
      std::string bytes(static_cast<size_t>(blobSize), '\0');
      EXPECT_EQ(VlmTablePerformGetBlob(h, bytes.data(), blobSize), blobSize);
      EXPECT_EQ(bytes, photo.substr(2));
    }
    const int32_t memoSize = VlmTableInitGetBlob(h, static_cast<int16_t>(eletrajz), -1, type);
    const std::string &memo = rows[static_cast<size_t>(n)][static_cast<size_t>(eletrajz - 1)];
    // A memo comes through the handle at the same size and with the same bytes as through the
    // accessor, with no leading bytes dropped.
    ASSERT_EQ(memoSize, static_cast<int32_t>(memo.size()));
    if (memoSize > 0) {
      std::string text(static_cast<size_t>(memoSize), '\0');
      EXPECT_EQ(VlmTablePerformGetBlob(h, text.data(), memoSize), memoSize);
      EXPECT_EQ(text, memo);
    }
  }
  EXPECT_EQ(n, count);
  EXPECT_EQ(VlmTableMoveBy(h, 1), vrcRecordDoesNotExist) << "after the last";
  EXPECT_EQ(VlmTableGetRecNo(h), count) << "the last record stays current";
  // VlmTableLast answers 1 on success, not the record number it moved to.
  EXPECT_EQ(VlmTableLast(h), 1);
  // From the last record, moving back by count would land one before record 1: with 10 records, 10
  // - 10 = 0; the move fails and record 1 stays current.
  EXPECT_EQ(VlmTableMoveBy(h, -count), vrcRecordDoesNotExist) << "before the first";
  EXPECT_EQ(VlmTableGetRecNo(h), 1);
  // SetRecNo answers the record number it moved to, and vrcRecordDoesNotExist for a number past
  // the last.
  EXPECT_EQ(VlmTableSetRecNo(h, 2), 2);
  EXPECT_EQ(VlmTableSetRecNo(h, count + 1), vrcRecordDoesNotExist);
  // Bookmarks compare like record numbers here: 3 against 2 gives 1, equal ones give 0.
  EXPECT_EQ(VlmTableCompareBookmarks(h, 3, 2), 1);
  EXPECT_EQ(VlmTableCompareBookmarks(h, 2, 2), 0);

  // Deleting the handle gives the relation back, so the catalog no longer reports it in use.
  ASSERT_EQ(VlmTableDelete(h), 0);
  EXPECT_FALSE(Catalog().IsInUse(Rltn % 256));
}

TEST_F(TableHandleTest, BadHandlesColumnsAndBuffersGiveTheirCodes) {
  // No session has been opened yet, so no relation handle can be valid.
  EXPECT_EQ(VlmTableCreate(5, "T"), vrcInvalidRelationHandle) << "no such session";
  // None of these handles was created; the move, count and delete functions all answer
  // vrcInvalidTableHandle for them.
  for (int16_t bad : {int16_t{0}, int16_t{7}, int16_t{300}}) {
    EXPECT_EQ(VlmTableFirst(bad), vrcInvalidTableHandle) << bad;
    EXPECT_EQ(VlmTableGetRowCount(bad), vrcInvalidTableHandle) << bad;
    EXPECT_EQ(VlmTableDelete(bad), vrcInvalidTableHandle) << bad;
  }
  if (!OpenLexicon())
    FAIL() << kLexiconImageMissing;
  // Rltn + 1 names the next catalog slot, which holds no relation.
  EXPECT_EQ(VlmTableCreate(Rltn + 1, "T"), vrcInvalidRelationHandle) << "an empty relation slot";
  // Handles beyond the encoding would wrap onto this session's relation.
  for (int32_t wrapping : {Rltn + 65536 * 256, Rltn + 100 * 256, 25600})
    EXPECT_EQ(VlmTableCreate(wrapping, "T"), vrcInvalidRelationHandle) << wrapping;
  const int16_t h = VlmTableCreate(Rltn, "T");
  ASSERT_GT(h, 0);
  int16_t type = 0;
  // 0 and NumFields + 1 lie just outside the valid range of 1-based column numbers.
  for (int16_t field : {int16_t{0}, static_cast<int16_t>(VlmTableGetNumFields(h) + 1)})
    EXPECT_EQ(VlmTableInitGetBlob(h, field, -1, type), vrcUnknownColumn) << field;
  EXPECT_EQ(VlmTableGetDataType(h, 0), vrcUnknownColumn);
  ASSERT_EQ(VlmTableFirst(h), 1);
  // Column 1 holds text; besides the flat vrcEngineError, the engine's reason -168 is kept as the
  // session's last error.
  EXPECT_EQ(VlmTableInitGetBlob(h, 1, -1, type), vrcEngineError) << "a text column is no blob";
  int16_t reason = 0;
  std::string msg;
  ASSERT_EQ(VlmSessGetLastError(Sess, reason, msg), vrcOk);
  EXPECT_EQ(reason, -168);
  std::vector<uint8_t> small(4);
  // A 4-byte buffer is smaller than one record image, so GetRecord answers -103 and leaves the
  // buffer as it was.
  EXPECT_EQ(VlmTableGetRecord(h, small.data(), 4), -103) << "a buffer too small is not written";
  // PerformGetBlob with no InitGetBlob before it has nothing to hand over.
  EXPECT_EQ(VlmTablePerformGetBlob(h, small.data(), 4), vrcRecordDoesNotExist) << "no transfer started";
  ASSERT_GT(VlmTableInitGetBlob(h, 4, -1, type), 0) << "the biography";
  // A null destination answers vrcWrongContext and, as the next line shows, also ends the transfer
  // that InitGetBlob started.
  EXPECT_EQ(VlmTablePerformGetBlob(h, nullptr, 100), vrcWrongContext) << "no destination for the bytes";
  EXPECT_EQ(VlmTablePerformGetBlob(h, small.data(), 4), vrcRecordDoesNotExist) << "the transfer has ended";

  // closing the database ends the session's handles and frees the relation
  EXPECT_EQ(VlmSessCloseDb(Sess), vrcOk);
  // The handle is invalid from the moment the database closes, without any VlmTableDelete.
  EXPECT_EQ(VlmTableFirst(h), vrcInvalidTableHandle);
}

// A table numbering its records by id, after deletions: the highest ids are
// reached through a handle, the deleted ones are not records.
TEST_F(TableHandleTest, HandlesReachTheHighestIdsOfATableNumberedById) {
  {
    // The braces end the maker's table and session before the flat session opens the same
    // directory.
    TSession maker(Dir.Path(), 1, 11, Fs);
    TVlmServices &s = maker.Services;
    TVlmBaseTable t(s, Pm);
    t.SetFileName(Dir / "Azonos.vlmt");
    t.SetLevel(6);
    // _XXX holds the record id, so record numbers follow ids and are not compacted when rows are
    // deleted.
    ASSERT_EQ(t.AddColumn("_XXX", ctRecordId, 1, 0, "", ""), 0);
    ASSERT_EQ(t.AddColumn("NEV", ctString, 40, 0, "", ""), 0);
    ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), 0) << s.LastErrorMsg();
  }
  Sess = VlmCreateSession(u"");
  ASSERT_GT(Sess, 0);
  ASSERT_EQ(VlmSessOpenDb(Sess, Dir.Path(), "", "", 40960, 0), vrcOk);
  Rltn = VlmSessOpenTable(Sess, "Azonos", "", 0x0F, false, false);
  ASSERT_GT(Rltn, 0);
  TVlmRelation &rel = Relation();
  std::vector<uint8_t> rec(static_cast<size_t>(rel.RecordSize()), 0);
  // AppendRecord answers the new record's number; the five appends get ids 1 to 5.
  for (int n = 1; n <= 5; ++n) {
    ASSERT_EQ(rel.InitRecord(rec.data(), true), 0);
    ASSERT_EQ(rel.AppendRecord(rec.data(), nullptr), n);
  }
  // After ids 2 and 4 are deleted, records 1, 3 and 5 remain.
  for (int32_t id : {2, 4})
    ASSERT_EQ(rel.DeleteRecord(rec.data(), id), 0);

  const int16_t h = VlmTableCreate(Rltn, "ResultTable");
  ASSERT_GT(h, 0);
  // The row count is 3 even though the highest id is 5.
  EXPECT_EQ(VlmTableGetRowCount(h), 3);
  EXPECT_EQ(VlmTableLast(h), 1);
  // The last record's number is its id, 5, not the row count 3.
  EXPECT_EQ(VlmTableGetRecNo(h), 5);
  // A move by 0 succeeds and leaves the cursor where it was.
  EXPECT_EQ(VlmTableMoveBy(h, 0), 0);
  EXPECT_EQ(VlmTableGetRecNo(h), 5);
  struct {
    int32_t RecNo, Result;
  } const cases[] = {{5, 5}, {3, 3}, {4, vrcRecordDoesNotExist}, {6, vrcRecordDoesNotExist}};
  for (const auto &c : cases) {
    EXPECT_EQ(VlmTableSetRecNo(h, c.RecNo), c.Result) << c.RecNo;
    EXPECT_EQ(VlmTableAddMark(h, c.RecNo), c.Result > 0 ? 0 : vrcEngineError) << c.RecNo;
  }
  EXPECT_EQ(VlmTableDelete(h), 0);
}

} // namespace
