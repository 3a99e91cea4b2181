// Writing through accessors over a table built column by column and opened
// in a directory database: every column type written and read back (also
// after the database was opened again), memo, blob and wide memo contents
// growing, shrinking and emptied (whole and in chunks), cancel leaving the
// row as it was, two accessors following each other's changes and edit
// locks, a duplicate unique key refused with nothing half-written, missing
// rights, and the choice of an index for a condition (SetBestAccess).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/sql/VscContext.h"
#include "engine/sql/VscDatabase.h"
#include "session/WriteTableFixture.h"

namespace {

class AccessorWriteTest : public WriteTableTest {};

// Text forms written and read back, column by column.
struct TTextCase {
  int Field;
  const char *Written;
  const char *Read;
};
const TTextCase kTextCases[] = {
    {fKey, "K1", "K1"},
    {fS, "Than K\xC3\xA1roly", "Than K\xC3\xA1roly"},
    {fWs, "\xC5\x90r\xC3\xBCl \xE2\x82\xAC", "\xC5\x90r\xC3\xBCl \xE2\x82\xAC"},
    {fI16, "-12345", "-12345"},
    {fLi, "2000000000", "2000000000"},
    {fI64, "-9000000000123", "-9000000000123"},
    {fB, "200", "200"},
    {fD, "01.02.2003", "01.02.2003"},
    {fT, "04:05:06", "04:05:06"},
    {fDt, "01.02.2003_04:05:06.789", "01.02.2003_04:05:06.789"},
    {fE, "beta", "beta"},
    {fG, "{01234567-89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
};

TEST_F(AccessorWriteTest, EveryTypeIsWrittenAndReadBackAlsoAfterReopening) {
  auto a = NewAccessor();
  ASSERT_EQ(a->Append(), 0) << LastError();
  EXPECT_EQ(a->EditState(), esAppend);
  EXPECT_EQ(a->CurrentRecordNo(), 0);
  for (const TTextCase &c : kTextCases)
    ASSERT_EQ(a->SetAsStringW(c.Field, IcuUtf8ToUtf16(c.Written)), 0) << c.Field << " " << LastError();
  const TVlmDataType *dbl = TVlmDataType::GetFloatType(ctFloat, false, -1, 6);
  TVlmValueHolder v;
  dbl->SetDouble(*v, 3.14159);
  ASSERT_EQ(a->SetValue(fF, *v, dbl), 0) << LastError();
  const TVlmDataType *boolean = TVlmDataType::GetDataType(ctBoolean, false, 6);
  boolean->SetInteger(*v, 1);
  ASSERT_EQ(a->SetValue(fBo, *v, boolean), 0);
  ASSERT_EQ(a->SetMemo(fM, "\xE9letrajz"), 0);
  ASSERT_EQ(a->SetBlob(fBl, std::string("\x03\x00", 2) + "JPEG"), 0);
  ASSERT_EQ(a->SetWideMemo(fWm, u"\u0150sz"), 0);
  // what is read while appending is what was written
  EXPECT_EQ(Text(*a, fS), "Than K\xC3\xA1roly");
  std::string memo;
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  EXPECT_EQ(memo, "\xE9letrajz") << "pending content answers the read";

  const int32_t rec = a->Post();
  ASSERT_EQ(rec, 1) << LastError();
  EXPECT_EQ(a->EditState(), esBrowse);
  EXPECT_EQ(a->CurrentRecordNo(), 1) << "the accessor stands on the posted record";
  int32_t id = 0;
  ASSERT_EQ(Table().GetRecordId(a->GetRecordPtr(), id), 0);
  EXPECT_EQ(id, 1);

  // an edit changes some columns and empties others
  ASSERT_EQ(a->Edit(), 0) << LastError();
  ASSERT_EQ(a->SetAsStringA(fLi, "-7"), 0);
  ASSERT_EQ(a->SetNull(fWs), 0);
  ASSERT_EQ(a->SetNull(fWm), 0);
  ASSERT_EQ(a->Post(), 0) << LastError();

  a.reset();
  Reopen();
  a = NewAccessor();
  ASSERT_EQ(a->First(), 0);
  EXPECT_EQ(Table().RecordCount(), 1);
  for (const TTextCase &c : kTextCases) {
    if (c.Field == fLi || c.Field == fWs)
      continue;
    EXPECT_EQ(Text(*a, c.Field), c.Read) << "column " << c.Field;
  }
  EXPECT_EQ(Text(*a, fLi), "-7");
  EXPECT_EQ(Text(*a, fWs), "") << "null";
  double f = 0;
  EXPECT_TRUE(Table().GetDouble(a->GetRecordPtr(), fF, f));
  EXPECT_DOUBLE_EQ(f, 3.14159);
  bool bo = false;
  EXPECT_TRUE(Table().GetBoolean(a->GetRecordPtr(), fBo, bo));
  EXPECT_TRUE(bo);
  std::string blob;
  std::u16string wide;
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  ASSERT_EQ(a->GetBlob(fBl, blob), 0);
  ASSERT_EQ(a->GetWideMemo(fWm, wide), 0);
  EXPECT_EQ(memo, "\xE9letrajz");
  EXPECT_EQ(blob, std::string("\x03\x00", 2) + "JPEG");
  int16_t type = 0;
  EXPECT_EQ(a->InitGetBlob(fBl, -1, type), 4);
  EXPECT_EQ(type, 3);
  a->DoneGetBlob();
  EXPECT_EQ(wide, u"");
  int32_t ref = 1;
  EXPECT_FALSE(Table().GetBlockIdx(a->GetRecordPtr(), fWm, ref) && ref != 0)
      << "an emptied content keeps no chain";
}

TEST_F(AccessorWriteTest, ContentsGrowShrinkAndEmptyWholeAndInChunks) {
  auto a = NewAccessor();
  AddRow(*a, "K1");
  const int64_t memoSizeEmpty = Table().GetMemoStorageSize();
  // grows in chunks of 1000 bytes to 100 KB
  std::string big;
  for (int i = 0; big.size() < 100000; ++i)
    big += "Sor " + std::to_string(i) + " \xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p\r\n";
  big.resize(100000);
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->InitSetBlob(fM, static_cast<int32_t>(big.size())), 0);
  for (size_t at = 0; at < big.size(); at += 1000)
    ASSERT_EQ(a->SetBlobChunk(static_cast<int32_t>(at), 1000, big.data() + at), 0);
  a->DoneSetBlob();
  ASSERT_EQ(a->InitSetBlob(fWm, 6), 0);
  ASSERT_EQ(a->SetBlobChunk(0, 4, u"ab"), 0);
  ASSERT_EQ(a->SetBlobChunk(2, 2, u"c"), 0) << "a wide memo's chunk starts at a character";
  a->DoneSetBlob();
  ASSERT_EQ(a->Post(), 0) << LastError();
  std::string memo;
  std::u16string wide;
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  ASSERT_EQ(a->GetWideMemo(fWm, wide), 0);
  EXPECT_EQ(memo, big);
  EXPECT_EQ(wide, u"abc");
  const int64_t memoSizeBig = Table().GetMemoStorageSize();
  EXPECT_GT(memoSizeBig, memoSizeEmpty);

  // shrinks to 5 bytes, then the memo grows again within the freed room
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetMemo(fM, "rovid"), 0);
  ASSERT_EQ(a->Post(), 0);
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  EXPECT_EQ(memo, "rovid");
  // The old chain is given back once the record that left it is written.
  ASSERT_EQ(Table().Flush(0), 0);
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetMemo(fM, big), 0);
  ASSERT_EQ(a->Post(), 0);
  // (beside the short value's own block, written before the old chain went)
  EXPECT_LT(Table().GetMemoStorageSize(), memoSizeBig + 4096) << "the chain given back is used again";

  // emptied: no chain, size 0, no transfer
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetAsStringA(fM, ""), 0);
  ASSERT_EQ(a->InitSetBlob(fBl, 0), 0);
  a->DoneSetBlob();
  ASSERT_EQ(a->Post(), 0);
  int16_t type = 0;
  EXPECT_EQ(a->InitGetBlob(fM, -1, type), 0);
  EXPECT_EQ(a->GetBlobSize(fM), 0);

  // the errors of a transfer
  EXPECT_EQ(a->InitSetBlob(fM, 10), -181) << "not editing";
  ASSERT_EQ(a->Edit(), 0);
  EXPECT_EQ(a->InitSetBlob(fS, 10), -168) << "no memo or blob column";
  EXPECT_EQ(a->SetBlobChunk(0, 1, "x"), -19) << "no transfer";
  EXPECT_EQ(a->SetMemo(fBl, "x"), -169);
  EXPECT_EQ(a->Cancel(), 0);
}

TEST_F(AccessorWriteTest, CancelLeavesTheRowAsItWas) {
  auto a = NewAccessor();
  AddRow(*a, "K1", "Irinyi");
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetMemo(fM, "eredeti"), 0);
  ASSERT_EQ(a->Post(), 0);
  std::vector<uint8_t> before(a->GetRecordPtr(), a->GetRecordPtr() + Table().RecordSize());
  const int64_t memoSize = Table().GetMemoStorageSize();

  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetAsStringA(fS, "Valami m\xE1s"), 0);
  ASSERT_EQ(a->SetMemo(fM, std::string(5000, 'x')), 0);
  EXPECT_EQ(Text(*a, fS), "Valami m\xC3\xA1s") << "the accessor reads its work record";
  EXPECT_EQ(a->Cancel(), 0);
  EXPECT_EQ(a->EditState(), esBrowse);
  std::vector<uint8_t> stored(before.size());
  ASSERT_EQ(Table().ReadRecord(1, stored.data()), 0);
  EXPECT_EQ(stored, before);
  EXPECT_EQ(Table().GetMemoStorageSize(), memoSize) << "nothing was written before Post";
  std::string memo;
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  EXPECT_EQ(memo, "eredeti");

  // a cancelled append gives its record id back and returns to the record
  ASSERT_EQ(a->Append(), 0);
  ASSERT_EQ(a->SetAsStringA(fKey, "K2"), 0);
  ASSERT_EQ(a->Cancel(), 0);
  EXPECT_EQ(a->CurrentRecordNo(), 1);
  EXPECT_EQ(Table().RecordCount(), 1);
  AddRow(*a, "K3");
  int32_t id = 0;
  ASSERT_EQ(Table().GetRecordId(a->GetRecordPtr(), id), 0);
  EXPECT_EQ(id, 2) << "the id of the cancelled append is used again";
}

TEST_F(AccessorWriteTest, TwoAccessorsFollowEachOthersChanges) {
  auto a = NewAccessor("A");
  auto b = NewAccessor("B");
  for (const char *k : {"K1", "K2", "K3"})
    AddRow(*a, k);
  ASSERT_EQ(b->GotoRecord(2), 0);
  EXPECT_EQ(Text(*b, fS), "K2");

  ASSERT_EQ(a->GotoRecord(2), 0);
  ASSERT_EQ(a->Edit(), 0);
  // a long locking timeout is not waited for an edit of this session
  Services().LockingTimeout = 600000;
  EXPECT_EQ(b->Edit(), -105) << "the record is being edited by the other accessor";
  ASSERT_EQ(a->GotoRecord(1), 0);
  EXPECT_EQ(b->Edit(), -105) << "also while the editing accessor looks at another record";
  ASSERT_EQ(a->GotoRecord(2), 0);
  EXPECT_EQ(b->EditState(), esBrowse);
  ASSERT_EQ(a->SetAsStringA(fS, "uj"), 0);
  EXPECT_EQ(Text(*b, fS), "K2") << "not posted yet";
  EXPECT_EQ(b->DeleteRecord(), -105) << "nor deleted while it is edited";
  ASSERT_EQ(a->Post(), 0);
  EXPECT_EQ(Text(*b, fS), "uj") << "the other accessor's copy went stale";
  ASSERT_EQ(b->Edit(), 0) << "the edit lock was given back";
  ASSERT_EQ(b->Cancel(), 0);

  // a deletion moves the last record into the number; the other accessor
  // on it follows
  ASSERT_EQ(b->GotoRecord(3), 0);
  ASSERT_EQ(a->GotoRecord(1), 0);
  ASSERT_EQ(a->DeleteRecord(), 0) << LastError();
  EXPECT_EQ(Table().RecordCount(), 2);
  EXPECT_EQ(b->CurrentRecordNo(), 1);
  EXPECT_EQ(Text(*b, fS), "K3");
  EXPECT_EQ(a->CurrentRecordNo(), 1) << "the deleting accessor stands on the record that took the number";

  AddRow(*a, "K4");
  EXPECT_EQ(b->GetRecordCount(), 3);
}

TEST_F(AccessorWriteTest, AnEditStartsFromTheStoredRecordAndLocksItAgainstOtherSessions) {
  auto a = NewAccessor("A");
  AddRow(*a, "K1", "eredeti");
  // a second session on the same database, its accessor holding a copy
  const int16_t other = VlmCreateSession(u"");
  ASSERT_GT(other, 0);
  ASSERT_EQ(VlmSessOpenDb(other, Dir.Path(), "", "", 40960, 0), vrcOk);
  // it waits a while for a record another session edits, or for the table
  // write lock a writer keeps until its idle locks are given back
  TSessionList::Instance().FindLocal(other)->Services().LockingTimeout = 2000;
  const int32_t rltn = VlmSessOpenTable(other, "Vegyeszek", "", 0x0F, false, false);
  ASSERT_GT(rltn, 0);
  TVlmAccessor b(TVlmRelationUse(TSessionList::Instance().FindLocal(other)->Catalog(), rltn % 256), "B");
  ASSERT_EQ(b.First(), 0);
  EXPECT_EQ(Text(b, fS), "eredeti");

  ASSERT_EQ(a->Edit(), 0);
  EXPECT_EQ(b.Edit(), -105) << "the record is edited in the other session";
  ASSERT_EQ(a->SetAsStringA(fS, "A v\xE1ltoz\xE1sa"), 0);
  ASSERT_EQ(a->Post(), 0);
  // the other session edits another column: the first change is kept, not
  // overwritten by its old copy. (The writer gives its table lock back a
  // moment after the post; the edit tries again within the timeout.)
  TSessionList::Instance().FindLocal(other)->Services().LockingTimeout = 5000;
  ASSERT_EQ(b.Edit(), 0) << TSessionList::Instance().FindLocal(other)->Services().LastErrorMsg();
  ASSERT_EQ(b.SetAsStringA(fLi, "5"), 0);
  ASSERT_EQ(b.Post(), 0);
  ASSERT_EQ(a->GotoRecord(1), 0);
  std::vector<uint8_t> stored(static_cast<size_t>(Table().RecordSize()));
  ASSERT_EQ(Table().ReadRecord(1, stored.data()), 0);
  std::u16string s, li;
  ASSERT_GE(Table().GetAsStringW(stored.data(), fS, s), 0);
  ASSERT_GE(Table().GetAsStringW(stored.data(), fLi, li), 0);
  EXPECT_EQ(IcuUtf16ToUtf8(s), "A v\xC3\xA1ltoz\xC3\xA1sa");
  EXPECT_EQ(li, u"5");
}

TEST_F(AccessorWriteTest, ADuplicateKeyIsRefusedAndNothingIsHalfWritten) {
  auto a = NewAccessor();
  AddRow(*a, "K1");
  AddRow(*a, "K2");
  TVlmIndexFile *primary = Table().GetIndexFile(Table().PrimIndexNo());
  ASSERT_NE(primary, nullptr);
  const int64_t memoSize = Table().GetMemoStorageSize();
  const int64_t blobSize = Table().GetBlobStorageSize();

  ASSERT_EQ(a->Append(), 0);
  ASSERT_EQ(a->SetAsStringA(fKey, "k1"), 0) << "the key's collation ignores case";
  ASSERT_EQ(a->SetMemo(fM, std::string(3000, 'm')), 0);
  ASSERT_EQ(a->SetBlob(fBl, std::string(3000, 'b')), 0);
  EXPECT_EQ(a->Post(), -30);
  EXPECT_EQ(Services().LastErrorCode(), 30);
  EXPECT_EQ(a->EditState(), esAppend) << "the values stay for another try";
  EXPECT_EQ(Table().RecordCount(), 2);
  EXPECT_EQ(primary->ItemCount(), 2);
  EXPECT_EQ(Table().GetMemoStorageSize(), memoSize);
  EXPECT_EQ(Table().GetBlobStorageSize(), blobSize);
  ASSERT_EQ(a->SetAsStringA(fKey, "K3"), 0);
  EXPECT_EQ(a->Post(), 3) << "mended and posted";
  std::string memo;
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  EXPECT_EQ(memo, std::string(3000, 'm'));

  // an edit to a key another record has
  ASSERT_EQ(a->GotoRecord(2), 0);
  std::vector<uint8_t> before(a->GetRecordPtr(), a->GetRecordPtr() + Table().RecordSize());
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetAsStringA(fKey, "K3"), 0);
  ASSERT_EQ(a->SetMemo(fM, "x"), 0);
  EXPECT_EQ(a->Post(), -30);
  std::vector<uint8_t> stored(before.size());
  ASSERT_EQ(Table().ReadRecord(2, stored.data()), 0);
  EXPECT_EQ(stored, before);
  EXPECT_EQ(primary->ItemCount(), 3);
  EXPECT_EQ(a->Cancel(), 0);
  EXPECT_EQ(a->SetAsStringA(fKey, "K9"), -181) << "values need the edit or append state";
}

TEST_F(AccessorWriteTest, MissingRightsAndMissingRecordsAreRefused) {
  {
    auto a = NewAccessor();
    AddRow(*a, "K1");
  }
  Reopen();
  auto a = NewAccessor();
  EXPECT_EQ(a->Edit(), -182) << "before the first record";
  a.reset(); // an accessor goes before the session whose relation it holds
  TSessionList::Instance().DeleteAll();
  OpenDatabase(0x01); // append only
  a = NewAccessor();
  ASSERT_EQ(a->First(), 0);
  EXPECT_EQ(a->Edit(), -160);
  EXPECT_EQ(a->DeleteRecord(), -160);
  EXPECT_EQ(AddRow(*a, "K2"), 2);
  a.reset();
  TSessionList::Instance().DeleteAll();
  OpenDatabase(0x02); // edit only
  a = NewAccessor();
  EXPECT_EQ(a->Append(), -34);
}

TEST_F(AccessorWriteTest, AppendDuplicateCopiesValuesAndContentsWithANewId) {
  auto a = NewAccessor();
  ASSERT_EQ(a->Append(), 0);
  ASSERT_EQ(a->SetAsStringA(fKey, "K1"), 0);
  ASSERT_EQ(a->SetMemo(fM, "k\xF6z\xF6s"), 0);
  ASSERT_EQ(a->Post(), 1);
  ASSERT_EQ(a->AppendDuplicate(), 0);
  EXPECT_EQ(Text(*a, fKey), "K1");
  ASSERT_EQ(a->SetAsStringA(fKey, "K2"), 0);
  ASSERT_EQ(a->Post(), 2);
  // the copy owns its content: changing it leaves the original's
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetMemo(fM, "m\xE1s"), 0);
  ASSERT_EQ(a->Post(), 0);
  std::string memo;
  ASSERT_EQ(a->GotoRecord(1), 0);
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  EXPECT_EQ(memo, "k\xF6z\xF6s");
  int32_t id1 = 0, id2 = 0;
  std::vector<uint8_t> r2(static_cast<size_t>(Table().RecordSize()));
  ASSERT_EQ(Table().ReadRecord(2, r2.data()), 0);
  ASSERT_EQ(Table().GetRecordId(a->GetRecordPtr(), id1), 0);
  ASSERT_EQ(Table().GetRecordId(r2.data(), id2), 0);
  EXPECT_NE(id1, id2);
}

TEST_F(AccessorWriteTest, ACopiedBlockReferenceNeverSharesAChain) {
  auto a = NewAccessor();
  ASSERT_EQ(a->Append(), 0);
  ASSERT_EQ(a->SetAsStringA(fKey, "K1"), 0);
  ASSERT_EQ(a->SetMemo(fM, "az els\xF5"), 0);
  ASSERT_EQ(a->Post(), 1);
  // a client hands the first record's image (with its memo reference) in
  // as a new record
  std::vector<uint8_t> image(a->GetRecordPtr(), a->GetRecordPtr() + Table().RecordSize());
  ASSERT_EQ(a->Append(), 0);
  ASSERT_EQ(a->SetRecord(image.data()), 0);
  ASSERT_EQ(a->SetAsStringA(fKey, "K2"), 0);
  ASSERT_EQ(a->Post(), 2);
  std::string memo;
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  EXPECT_EQ(memo, "") << "the new record has no content of its own";
  ASSERT_EQ(a->DeleteRecord(), 0);
  ASSERT_EQ(a->GotoRecord(1), 0);
  ASSERT_EQ(a->GetMemo(fM, memo), 0);
  EXPECT_EQ(memo, "az els\xF5") << "deleting the second record freed no chain of the first";
}

TEST_F(AccessorWriteTest, TheBestAccessForAConditionWalksItsIndexRange) {
  auto a = NewAccessor();
  for (const char *k : {"K5", "K1", "K4", "K2", "K3"})
    AddRow(*a, k);
  TVscContext context;
  context.AddTable(Table());
  TVlmSqlCondition condition("KOD >= 'K2' AND KOD <= 'K4'", &context);
  condition.Prepare(0, nullptr);
  a->SetBestAccess(condition);
  EXPECT_EQ(a->AccessType(), tatIndex);
  EXPECT_EQ(a->CurrentIndexNo(), Table().PrimIndexNo());
  std::vector<std::string> keys;
  for (int16_t r = a->First(); r == 0; r = a->Next())
    keys.push_back(Text(*a, fKey));
  EXPECT_EQ(keys, (std::vector<std::string>{"K2", "K3", "K4"}));

  // a condition no index serves leaves the order as it was
  auto b = NewAccessor();
  TVlmSqlCondition orCondition("KOD = 'K1' OR S = 'K2'", &context);
  orCondition.Prepare(0, nullptr);
  b->SetBestAccess(orCondition);
  EXPECT_EQ(b->AccessType(), tatRecordNo);
}

} // namespace
