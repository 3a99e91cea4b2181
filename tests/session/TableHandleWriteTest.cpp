// Writing through table handles: append, edit, post and cancel with the
// flat result codes; values put by type and contents by transfer; the
// record image a client sees while a content waits; a duplicate key as
// the flat code with the engine error recorded; static filters kept
// current after a post; deleting the current and the marked records; a
// handle whose relation may not be changed.
#include <gtest/gtest.h>

#include "engine/session/VlmCursor.h"
#include "engine/session/VlmTableHandles.h"
#include "session/WriteTableFixture.h"

namespace {

// The base fixture's SetUp runs first and opens the relation named by Rltn; each test then works
// through the one handle H created on it.
class TableHandleWriteTest : public WriteTableTest {
protected:
  void SetUp() override {
    WriteTableTest::SetUp();
    H = VlmTableCreate(Rltn, "ResultTable");
    ASSERT_GT(H, 0);
  }
  // Appends a row through the handle: the post's result.
  int16_t Add(const std::string &Key, const std::string &Name = "") {
    // Append enters the append state; the key and S are set (S repeats the key when Name is
    // empty), and the post's result is returned so callers can see refusals such as duplicate
    // keys.
    EXPECT_EQ(VlmTableAppend(H), 0) << LastError();
    EXPECT_EQ(VlmTablePutFieldAsString(H, fKey, IcuUtf8ToUtf16(Key)), 0);
    EXPECT_EQ(VlmTablePutFieldAsString(H, fS, IcuUtf8ToUtf16(Name.empty() ? Key : Name)), 0);
    return VlmTablePost(H);
  }
  // Reads the handle's current record image and converts column F to UTF-8 through UTF-16; during
  // an edit this is the record being edited.
  std::string Field(int F) {
    std::vector<uint8_t> rec(static_cast<size_t>(VlmTableGetRecSize(H)));
    EXPECT_EQ(VlmTableGetRecord(H, rec.data(), static_cast<int32_t>(rec.size())), 0);
    std::u16string w;
    EXPECT_GE(Table().GetAsStringW(rec.data(), F, w), 0);
    return IcuUtf16ToUtf8(w);
  }
  // Answers the engine's reason code kept with the session's last error, not the flat result code.
  int16_t Reason() {
    int16_t reason = 0;
    std::string msg;
    EXPECT_EQ(VlmSessGetLastError(Sess, reason, msg), vrcOk);
    return reason;
  }
  // Walks from the first record, so any active filter applies; it leaves the cursor past the last
  // listed record.
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    for (int16_t r = VlmTableFirst(H); r >= 0; r = VlmTableMoveBy(H, 1))
      out.push_back(Field(fKey));
    return out;
  }

  int16_t H = 0;
};

TEST_F(TableHandleWriteTest, AppendEditPostAndCancelAnswerTheFlatCodes) {
  EXPECT_EQ(VlmTableCanModify(H), 1);
  // Posting or putting a value needs an edit or append in progress.
  EXPECT_EQ(VlmTablePost(H), vrcNotEditing);
  EXPECT_EQ(VlmTablePutFieldAsInteger(H, fLi, 5), vrcNotEditing);
  ASSERT_EQ(Add("K1"), 0);
  EXPECT_EQ(VlmTableGetRecNo(H), 1);
  // After the post no edit is running: edit state 0 (editing is 2 and appending is 1, as shown
  // below).
  EXPECT_EQ(VlmTableGetEditState(H), 0);

  ASSERT_EQ(VlmTableEdit(H), 0);
  EXPECT_EQ(VlmTableGetEditState(H), 2);
  EXPECT_EQ(VlmTablePutFieldAsInteger(H, fLi, -42), 0);
  EXPECT_EQ(VlmTablePutFieldAsInteger(H, fI64, 1LL << 40), 0);
  EXPECT_EQ(VlmTablePutFieldAsFloat(H, fF, 2.5), 0);
  EXPECT_EQ(VlmTablePutFieldAsBoolean(H, fBo, true), 0);
  EXPECT_EQ(VlmTablePutFieldAsTimeStamp(H, fDt, TVlmTimeStamp{VlmPackDate(1890, 5, 17), 3600000}), 0);
  EXPECT_EQ(VlmTablePutFieldAsString(H, fE, u"gamma"), 0);
  EXPECT_EQ(VlmTablePutFieldNull(H, fS), 0);
  // Refused puts do not end the edit; the post at the end still writes every accepted value.
  EXPECT_EQ(VlmTablePutFieldAsInteger(H, 99, 1), vrcUnknownColumn);
  EXPECT_EQ(VlmTablePutFieldAsString(H, fI16, u"nem sz\u00e1m"), vrcEngineError);
  // Columns can also be named, but only with their exact case: "WS" is found and "ws" is not.
  EXPECT_EQ(VlmTableSetFieldAsString(H, "WS", u"\u0151z"), 0);
  EXPECT_EQ(VlmTableSetFieldAsString(H, "ws", u"x"), vrcUnknownColumn) << "the exact name";
  ASSERT_EQ(VlmTablePost(H), 0) << LastError();
  EXPECT_EQ(Field(fLi), "-42");
  EXPECT_EQ(Field(fI64), std::to_string(1LL << 40));
  std::vector<uint8_t> rec(static_cast<size_t>(VlmTableGetRecSize(H)));
  ASSERT_EQ(VlmTableGetRecord(H, rec.data(), static_cast<int32_t>(rec.size())), 0);
  bool bo = false;
  double f = 0;
  EXPECT_TRUE(Table().GetBoolean(rec.data(), fBo, bo) && bo);
  EXPECT_TRUE(Table().GetDouble(rec.data(), fF, f));
  EXPECT_DOUBLE_EQ(f, 2.5);
  EXPECT_EQ(Field(fE), "gamma");
  // The date 17 May 1890 plus 3600000 ms, which is one hour, is shown as 17.05.1890_01:00:00.000.
  EXPECT_EQ(Field(fDt), "17.05.1890_01:00:00.000");
  // The column put to NULL reads back as an empty string.
  EXPECT_EQ(Field(fS), "");
  // The expected bytes C5 91 are the UTF-8 form of the ő put as UTF-16.
  EXPECT_EQ(Field(fWs), "\xC5\x91z");

  // a cancelled edit leaves the record as it was
  ASSERT_EQ(VlmTableEdit(H), 0);
  EXPECT_EQ(VlmTablePutFieldAsInteger(H, fLi, 7), 0);
  EXPECT_EQ(Field(fLi), "7") << "the client reads the record being edited";
  EXPECT_EQ(VlmTableCancel(H), 0);
  EXPECT_EQ(Field(fLi), "-42");
  // Cancel with no edit in progress still answers 0.
  EXPECT_EQ(VlmTableCancel(H), 0) << "nothing to cancel";

  // a duplicate key: -25 with the engine error 30 recorded, the handle
  // still appending
  EXPECT_EQ(Add("k1"), vrcCannotWrite);
  // "k1" counts as a duplicate of "K1", so keys here compare without regard to case.
  EXPECT_EQ(Reason(), -30);
  EXPECT_EQ(VlmTableGetEditState(H), 1);
  EXPECT_EQ(VlmTableCancel(H), 0);
  EXPECT_EQ(VlmTableGetRowCount(H), 1);
  // After the failed append is cancelled, the table still holds one row and record 1 is current
  // again.
  EXPECT_EQ(VlmTableGetRecNo(H), 1);
}

TEST_F(TableHandleWriteTest, ContentsAreWrittenByTransferAndShownAsWaiting) {
  ASSERT_EQ(VlmTableAppend(H), 0);
  ASSERT_EQ(VlmTablePutFieldAsString(H, fKey, u"K1"), 0);
  // The two leading bytes 05 00 are reported back as type 5 and not counted in the size: 70002
  // bytes written are read back as 70000.
  const std::string photo = std::string("\x05\x00", 2) + std::string(70000, '\xAB');
  ASSERT_EQ(VlmTableInitSetBlob(H, fBl, static_cast<int32_t>(photo.size())), 0);
  // Only one transfer may be running on a handle at a time.
  EXPECT_EQ(VlmTableInitSetBlob(H, fM, 3), vrcTransferActive);
  // Chunks of 4096 bytes at increasing offsets: 17 full chunks cover 69632 bytes, and the 18th
  // carries the last 370.
  for (size_t at = 0; at < photo.size(); at += 4096)
    ASSERT_EQ(VlmTableSetBlobChunk(H, static_cast<int32_t>(at),
                                   static_cast<int32_t>(std::min<size_t>(4096, photo.size() - at)),
                                   photo.data() + at),
              0);
  ASSERT_EQ(VlmTableDoneSetBlob(H), 0);
  // Once DoneSetBlob has ended the transfer, further chunks and a second Done answer
  // vrcNoTransfer.
  EXPECT_EQ(VlmTableSetBlobChunk(H, 0, 1, "x"), vrcNoTransfer);
  EXPECT_EQ(VlmTableDoneSetBlob(H), vrcNoTransfer);
  // A wide memo's size is given in bytes and must be even: 5 is refused, while 6 bytes carry the
  // three UTF-16 units of "abc".
  EXPECT_EQ(VlmTableSetBlob(H, fWm, u"abc", 5), vrcUnknownColumn) << "a wide memo of an odd size";
  EXPECT_EQ(VlmTableSetBlob(H, fS, "abc", 3), vrcUnknownColumn) << "no memo or blob column";
  ASSERT_EQ(VlmTableSetBlob(H, fWm, u"abc", 6), 0);
  // The size 8 covers the single byte E9 plus the seven letters that follow.
  ASSERT_EQ(VlmTableSetBlob(H, fM, "\xE9letrajz", 8), 0);

  // the client sees that new contents wait (-1), and reads them back
  std::vector<uint8_t> rec(static_cast<size_t>(VlmTableGetRecSize(H)));
  // Until the post, each column with a new content shows block index -1 in the record image the
  // client receives.
  ASSERT_EQ(VlmTableGetRecord(H, rec.data(), static_cast<int32_t>(rec.size())), 0);
  for (int f : {fM, fBl, fWm}) {
    int32_t ref = 0;
    EXPECT_TRUE(Table().GetBlockIdx(rec.data(), f, ref));
    EXPECT_EQ(ref, -1) << f;
  }
  int16_t type = 0;
  // Before the post the waiting content is read back: 70000 bytes of type 5.
  EXPECT_EQ(VlmTableInitGetBlob(H, fBl, -1, type), 70000);
  EXPECT_EQ(type, 5);
  std::string back(70000, '\0');
  EXPECT_EQ(VlmTablePerformGetBlob(H, back.data(), 70000), 70000);
  EXPECT_EQ(back, photo.substr(2));
  // the image handed back with the marks is taken as it is meant
  ASSERT_EQ(VlmTableSetRecord(H, rec.data(), static_cast<int32_t>(rec.size())), 0);
  // SetRecord accepts an image that still holds the -1 marks, and refuses a buffer shorter than a
  // record image.
  EXPECT_EQ(VlmTableSetRecord(H, rec.data(), 3), vrcBufferTooSmall);
  ASSERT_EQ(VlmTablePost(H), 0) << LastError();

  ASSERT_EQ(VlmTableGetRecord(H, rec.data(), static_cast<int32_t>(rec.size())), 0);
  int32_t ref = 0;
  EXPECT_TRUE(Table().GetBlockIdx(rec.data(), fBl, ref));
  // After the post the photo has a real, positive block index.
  EXPECT_GT(ref, 0) << "stored";
  EXPECT_EQ(VlmTableInitGetBlob(H, fBl, -1, type), 70000);
  std::fill(back.begin(), back.end(), '\0');
  EXPECT_EQ(VlmTablePerformGetBlob(H, back.data(), 70000), 70000);
  EXPECT_EQ(back, photo.substr(2));
  // A transfer may only start while editing or appending.
  EXPECT_EQ(VlmTableInitSetBlob(H, fM, 3), vrcNotEditing);

  // shrinking to nothing
  ASSERT_EQ(VlmTableEdit(H), 0);
  // A null pointer with size 0 empties the content, which then reads back as size 0.
  ASSERT_EQ(VlmTableSetBlob(H, fBl, nullptr, 0), 0);
  ASSERT_EQ(VlmTablePost(H), 0);
  EXPECT_EQ(VlmTableInitGetBlob(H, fBl, -1, type), 0);
}

TEST_F(TableHandleWriteTest, DeletingTheCurrentAndTheMarkedRecords) {
  for (const char *k : {"K1", "K2", "K3", "K4", "K5"})
    ASSERT_EQ(Add(k), 0);
  // Of K1 to K5, the record numbered 2 (K2) is deleted.
  ASSERT_EQ(VlmTableSetRecNo(H, 2), 2);
  ASSERT_EQ(VlmTableDeleteRecord(H), 0);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"K1", "K5", "K3", "K4"})) << "the last record took the number";

  // Record numbers 1, 2 and 4 now hold K1, K5 and K4, so only K3 should remain.
  ASSERT_EQ(VlmTableAddMark(H, 1), 0);
  ASSERT_EQ(VlmTableAddMark(H, 2), 0);
  ASSERT_EQ(VlmTableAddMark(H, 4), 0);
  std::vector<std::pair<int64_t, int64_t>> progress;
  // The callback gets the deleted count and the total, and returning 0 lets the deletion go on;
  // here it runs from (0, 3) to (3, 3).
  ASSERT_EQ(VlmTableDeleteMarkedRecords(H,
                                        [&](int64_t Done, int64_t Total) {
                                          progress.emplace_back(Done, Total);
                                          return 0;
                                        }),
            0)
      << LastError();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"K3"}));
  EXPECT_EQ(VlmTableCountMarks(H), 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<int64_t, int64_t>{0, 3}));
  EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{3, 3}));

  // the progress answering 1 stops
  for (const char *k : {"K6", "K7"})
    ASSERT_EQ(Add(k), 0);
  // The table now holds K3, K6 and K7 as records 1 to 3; records 2 and 3 are marked.
  ASSERT_EQ(VlmTableAddMark(H, 2), 0);
  ASSERT_EQ(VlmTableAddMark(H, 3), 0);
  // The callback answers 1 once one record is done, so only one of the two marked records goes;
  // the call itself still answers 0.
  ASSERT_EQ(VlmTableDeleteMarkedRecords(H, [](int64_t Done, int64_t) { return Done >= 1 ? 1 : 0; }), 0);
  EXPECT_EQ(VlmTableGetRowCount(H), 2);
}

TEST_F(TableHandleWriteTest, AStaticFilterFollowsThePostedRecords) {
  for (const char *k : {"K1", "K2", "K3"})
    ASSERT_EQ(Add(k, "Pest"), 0);
  ASSERT_EQ(Add("K4", "Buda"), 0);
  // Only the three "Pest" rows pass, and K4 ("Buda") is left out of the walk.
  ASSERT_EQ(VlmTableSetSQLFilter(H, "S = 'Pest'", 1, true), 0);
  ASSERT_EQ(VlmTableActivateFilter(H, true), 0);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"K1", "K2", "K3"}));

  // an appended record that satisfies the condition joins the walk
  ASSERT_EQ(Add("K5", "Pest"), 0);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"K1", "K2", "K3", "K5"}));
  // an edited record that no longer does leaves it; the cursor stands on
  // the next listed record
  ASSERT_EQ(VlmTableSetRecNo(H, 2), 2);
  // Record 2 holds K2; after its S becomes "Szeged" the post drops it from the filter, and record
  // 3 (K3) becomes current.
  ASSERT_EQ(VlmTableEdit(H), 0);
  ASSERT_EQ(VlmTablePutFieldAsString(H, fS, u"Szeged"), 0);
  ASSERT_EQ(VlmTablePost(H), 0);
  EXPECT_EQ(VlmTableGetRecNo(H), 3);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"K1", "K3", "K5"}));
}

TEST_F(TableHandleWriteTest, AHandleOnATableWithoutWriteRightsChangesNothing) {
  ASSERT_EQ(Add("K1"), 0);
  // The handle is deleted before every session is dropped and the database is opened again with
  // rights 0x00.
  ASSERT_EQ(VlmTableDelete(H), 0);
  TSessionList::Instance().DeleteAll();
  OpenDatabase(0x00);
  H = VlmTableCreate(Rltn, "T");
  ASSERT_GT(H, 0);
  // With these rights the relation cannot be changed, so CanModify answers 0.
  EXPECT_EQ(VlmTableCanModify(H), 0);
  ASSERT_EQ(VlmTableFirst(H), 1);
  // Edit, append and delete are all refused with vrcTableReadOnly, and the row written earlier
  // stays.
  for (auto call : {VlmTableEdit, VlmTableAppend, VlmTableDeleteRecord})
    EXPECT_EQ(call(H), vrcTableReadOnly);
  EXPECT_EQ(VlmTableGetRowCount(H), 1);
  // An invalid handle is reported as such before any read-only check.
  EXPECT_EQ(VlmTableEdit(0), vrcInvalidTableHandle);
}

} // namespace

// The lexicon image: a biography grown and a name changed through a
// handle inside the single-file container, kept after the database was
// opened again; a new row appended with a portrait.
TEST(LexiconWriteTest, AnEditedAndAnAppendedRowAreKeptInTheContainer) {
  TTestDir dir;
  // The lexicon image is copied into a fresh test directory; an empty path means it could not be
  // copied.
  const std::string image = CopyOfLexiconImage(dir.Path());
  if (image.empty())
    FAIL() << kLexiconImageMissing;
  struct TOpen {
    int16_t Sess = 0, H = 0;
    int32_t Rltn = 0;
    TVlmRelation *Rel = nullptr;
  };
  // An ASSERT inside this lambda returns from the lambda only, so the test goes on after a failed
  // open.
  auto open = [&](TOpen &O) {
    O.Sess = VlmCreateSession(u"");
    ASSERT_GT(O.Sess, 0);
    ASSERT_EQ(VlmSessOpenDb(O.Sess, image, "", "", 40960, 0), vrcOk);
    O.Rltn = VlmSessOpenTable(O.Sess, "Tobrask", "", 0x0F, false, false);
    ASSERT_GT(O.Rltn, 0);
    O.H = VlmTableCreate(O.Rltn, "T");
    ASSERT_GT(O.H, 0);
    // Rel points into the session's catalog and is only valid while that session lives.
    O.Rel = TSessionList::Instance().FindLocal(O.Sess)->Catalog().GetRelation(O.Rltn % 256);
  };
  // Reads the whole content of Field on the current record; a size of 0 or a negative code gives
  // an empty string.
  auto memo = [](TOpen &O, int Field) {
    int16_t type = 0;
    const int32_t size = VlmTableInitGetBlob(O.H, static_cast<int16_t>(Field), -1, type);
    EXPECT_GE(size, 0);
    std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
      EXPECT_EQ(VlmTablePerformGetBlob(O.H, text.data(), size), size);
    }
    return text;
  };
  TOpen o;
  open(o);
  const int nev = o.Rel->FindColumn("NEV", false), bio = o.Rel->FindColumn("ELETRAJZ", false),
            foto = o.Rel->FindColumn("FOTO", false);
  const int32_t count = o.Rel->RecordCount();
  ASSERT_EQ(VlmTableSetRecNo(o.H, 3), 3);
  const std::string oldBio = memo(o, bio);
  // The biography grows by 20000 dots and a closing sentence in 8-bit text.
  const std::string newBio = oldBio + std::string(20000, '.') + " V\xE9ge.";
  ASSERT_EQ(VlmTableEdit(o.H), 0);
  ASSERT_EQ(VlmTablePutFieldAsString(o.H, static_cast<int16_t>(nev), u"\u00c1tnevezett Vegy\u00e9sz"), 0);
  ASSERT_EQ(
      VlmTableSetBlob(o.H, static_cast<int16_t>(bio), newBio.data(), static_cast<int32_t>(newBio.size())), 0);
  ASSERT_EQ(VlmTablePost(o.H), 0);
  ASSERT_EQ(VlmTableAppend(o.H), 0);
  ASSERT_EQ(VlmTablePutFieldAsString(o.H, static_cast<int16_t>(nev), u"\u00daj Vegy\u00e9sz"), 0);
  // The two leading bytes 01 00 come back as type 1, and the size counts only the 30000 bytes
  // after them.
  const std::string photo = std::string("\x01\x00", 2) + std::string(30000, 'P');
  ASSERT_EQ(
      VlmTableSetBlob(o.H, static_cast<int16_t>(foto), photo.data(), static_cast<int32_t>(photo.size())), 0);
  ASSERT_EQ(VlmTablePost(o.H), 0);
  // The appended row gets the number just after the last existing one.
  EXPECT_EQ(VlmTableGetRecNo(o.H), count + 1);
  // The session is deleted, so the reopened session below can only see what was written to the
  // container.
  ASSERT_EQ(VlmSessDelete(o.Sess), vrcOk);

  TOpen again;
  open(again);
  EXPECT_EQ(again.Rel->RecordCount(), count + 1);
  std::vector<uint8_t> rec(static_cast<size_t>(again.Rel->RecordSize()));
  std::u16string name;
  ASSERT_EQ(VlmTableSetRecNo(again.H, 3), 3);
  ASSERT_EQ(VlmTableGetRecord(again.H, rec.data(), static_cast<int32_t>(rec.size())), 0);
  ASSERT_GE(again.Rel->GetAsStringW(rec.data(), nev, name), 0);
  EXPECT_EQ(name, u"\u00c1tnevezett Vegy\u00e9sz");
  EXPECT_EQ(memo(again, bio), newBio);
  ASSERT_EQ(VlmTableSetRecNo(again.H, count + 1), count + 1);
  int16_t type = 0;
  EXPECT_EQ(VlmTableInitGetBlob(again.H, static_cast<int16_t>(foto), -1, type), 30000);
  EXPECT_EQ(type, 1);
  // A plain TEST has no fixture destructor, so the sessions are deleted here.
  TSessionList::Instance().DeleteAll();
}
