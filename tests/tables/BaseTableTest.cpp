// Base tables: opening a stored table in a directory and in a single-file
// container, reading every field, appending, replacing and deleting under
// the table's locks with the listeners told the right numbers, the
// two-level locks between table objects and processes, change detection,
// transactions and the open and write errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include "LexiconImage.h"
#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmHeapDataFile.h"
#include "storage/ChildProcess.h"
#include "storage/FaultyFileSystem.h"
#include "tables/MemoryRelation.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

// Column numbers as the table API counts them, from 1; the TVlmRecord calls in the single-file and
// dead-writer tests count from 0 instead, so kNev there is 0 and kEletrajz is 3.
constexpr int kNev = 1, kSzuletett = 2, kElhunyt = 3, kEletrajz = 4, kFoto = 5;
// Four low bits set; the rights test clears one bit at a time to see each change refused.
constexpr uint16_t kAllRights = 0x0F;

// Two sessions, A and B, on the same directory and file system, each opening its own table object
// over the fixture's page manager, so most tests can play two users of one table.
class BaseTableTest : public TableFilesTest {
protected:
  // Client 2, for B, is registered with the page manager here; the test that adds a third session
  // registers client 3 the same way.
  BaseTableTest() : A(Dir.Path(), 1, 11, Fs), B(Dir.Path(), 2, 22, Fs) { Pm.RegisterClient(2, 40960); }

  std::string TablePath() const { return Dir / "Tobrask.vlmt"; }

  // Opens the fixture's table for session S with the given rights and returns it, or nullptr after
  // a failed expectation that carries the last error text, so callers ASSERT_TRUE the result
  // before using it.
  std::unique_ptr<TVlmBaseTable> Open(TSession &S, uint16_t Rights = kAllRights, bool Force = false) {
    auto t = std::make_unique<TVlmBaseTable>(S.Services, Pm);
    t->SetFileName(TablePath());
    t->SetRights(Rights);
    TVlmResult r = t->Open(Force);
    EXPECT_EQ(r, 0) << S.Services.LastErrorMsg();
    // The rate is set after the open; the give-way test later raises it to 1, at which each End
    // operation gives way.
    t->SetGiveWayRate(0);
    return r == 0 ? std::move(t) : nullptr;
  }

  // A zeroed buffer of exactly RecordSize bytes, the size ReadRecord and the field accessors work
  // on.
  static std::vector<uint8_t> Buffer(TVlmBaseTable &T) { return std::vector<uint8_t>(T.RecordSize(), 0); }
  static std::string Text(TVlmBaseTable &T, const std::vector<uint8_t> &Rec, int FieldNo) {
    std::string s;
    T.GetAnsiString(Rec.data(), FieldNo, s);
    return s;
  }
  // Reads record RecNo into a fresh buffer and returns its kNev text; a failed read shows up as a
  // failed expectation, not as an error result.
  static std::string NameOf(TVlmBaseTable &T, int32_t RecNo) {
    auto rec = Buffer(T);
    EXPECT_EQ(T.ReadRecord(RecNo, rec.data()), 0);
    return Text(T, rec, kNev);
  }
  static std::string Memo(TVlmBaseTable &T, const std::vector<uint8_t> &Rec) {
    std::string s;
    // The int32 maximum as the length limit lets the whole memo be read, however long.
    EXPECT_EQ(T.ReadMemoString(Rec.data(), kEletrajz, s, std::numeric_limits<int32_t>::max(), false), 0);
    return s;
  }
  static std::string Blob(TVlmBaseTable &T, const std::vector<uint8_t> &Rec) {
    std::string s;
    EXPECT_EQ(T.ReadBlobData(Rec.data(), kFoto, s), 0);
    return s;
  }
  // Lets the lazily held physical lock go, as the unlock thread does.
  static void Idle(TVlmBaseTable &T) { T.CheckUnlock(VlmTickCount() + 1000); }
  // The listener is kept alive by the shared_ptr returned here as well as by the table; its Calls
  // vector records each notification as text, such as "deleted 3 6".
  static std::shared_ptr<TRecordingListener> Listen(TVlmBaseTable &T) {
    auto l = std::make_shared<TRecordingListener>();
    T.AddAccessor(l);
    return l;
  }

  // Logs the lock helper in to the table's lock file as session 99.
  bool LogInOtherProcess(TChildProcess &Child, const std::string &Name) {
    // The session number 99 keeps the helper clear of the session numbers 1, 2 and 3 the tests
    // give their own sessions.
    Child.WriteLine("login " + Dir.Path() + " " + Dir.Path() + "/Tobrask 99 " + Name);
    // Only the first two characters are compared, so any reply that begins with "ok" counts as a
    // successful login.
    return Child.ReadLine().substr(0, 2) == "ok";
  }

  TSession A, B;
};

TEST_F(BaseTableTest, OpensInADirectoryAndReadsEveryField) {
  MakeLexiconTable(3);
  auto t = Open(A);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Name(), "Tobrask");
  EXPECT_EQ(t->FullName(), "Tobrask.vlmt");
  EXPECT_EQ(t->StdName(), "Tobrask");
  EXPECT_EQ(t->Level(), 6);
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->ColumnCount(), 5);
  EXPECT_TRUE(t->HasMemo());
  EXPECT_TRUE(t->HasBlob());
  EXPECT_EQ(t->GetNativeSortDef()->Name, "Table_Default");
  EXPECT_EQ(t->PhysicalDirectory(), Dir.Path() + "/");
  // The lock file sits beside the table while at least one session has it open; the check after
  // Close shows it goes with the last session.
  EXPECT_TRUE(std::filesystem::exists(Dir / "Tobrask.vlml"));
  // Only session A has the table open, so one net user.
  EXPECT_EQ(t->NetUsers(), 1);

  auto rec = Buffer(*t);
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(t->ReadRecord(n, rec.data()), 0);
    EXPECT_EQ(Text(*t, rec, kNev), "N\xE9v " + std::to_string(n));
    EXPECT_EQ(Text(*t, rec, kSzuletett), "Pest, 18" + std::to_string(n));
    EXPECT_EQ(Text(*t, rec, kElhunyt), "");
    EXPECT_EQ(Memo(*t, rec), MemoText(n));
    EXPECT_EQ(t->GetMemoLength(rec.data(), kEletrajz), static_cast<int32_t>(MemoText(n).size()));
    EXPECT_EQ(Blob(*t, rec), BlobBytes(n));
    EXPECT_EQ(t->GetBlobLength(rec.data(), kFoto), static_cast<int32_t>(BlobBytes(n).size()));
  }
  // With three records, record 4 and the successor of record 3 both yield -19, the result these
  // tests get for any record number out of range.
  EXPECT_EQ(t->ReadRecord(4, rec.data()), -19);
  EXPECT_EQ(t->GetFirstRecordNo(), 1);
  EXPECT_EQ(t->GetNextRecordNo(3), -19);
  ASSERT_EQ(t->Close(), 0);
  // Closing the only session is what removes the lock file, so its absence proves the logout ran.
  EXPECT_FALSE(std::filesystem::exists(Dir / "Tobrask.vlml")) << "the last session removes the lock file";
}

TEST_F(BaseTableTest, OpensInsideASingleFileDatabase) {
  // The single-file database is one container file; tables inside it are addressed by name alone,
  // as SetFileName shows further down.
  const std::string path = Dir / "Lexikon.vlmd";
  {
    // The creator object is scoped so the new container is closed before it is opened again for
    // use.
    TLxCompoundFileIntf creator(path);
    creator.NewFile();
  }
  TLxCompoundFileIntf container(path);
  container.Open();
  {
    // The table set is built with an empty directory name, so its files go into the container
    // itself; its record fields count from 0, so field 0 is kNev and field 3 is kEletrajz.
    TVlmTableFileSet files(Services, Pm, container, "", "Tobrask");
    TVlmTableDefs defs;
    MakeLexiconDefs(defs);
    ASSERT_EQ(files.Create(defs), 0) << Services.LastErrorMsg();
    TVlmRecord r = files.NewRecord();
    r.SetAnsiString(0, "Than K\xE1roly");
    ASSERT_EQ(files.SetMemo(r, 3, "Vegy\xE9sz"), 0);
    ASSERT_EQ(files.AppendRecord(r), 1);
    ASSERT_EQ(files.Close(), 0);
  }
  // The table's services must read through the container and know the database type before Open,
  // or the plain file name would be looked for in the OS file system.
  A.Services.SetDataFileSystem(&container);
  A.Services.SetDatabaseType(dbtSingleFile);
  TVlmBaseTable t(A.Services, Pm);
  t.SetFileName("Tobrask.vlmt");
  t.SetRights(kAllRights);
  ASSERT_EQ(t.Open(false), 0) << A.Services.LastErrorMsg();
  // The lock file for a table in a container lives in the real directory, named after the
  // container and the table joined by '!'.
  EXPECT_TRUE(std::filesystem::exists(Dir / "Lexikon!Tobrask.vlml"));
  auto rec = Buffer(t);
  ASSERT_EQ(t.ReadRecord(1, rec.data()), 0);
  EXPECT_EQ(Text(t, rec, kNev), "Than K\xE1roly");
  EXPECT_EQ(Memo(t, rec), "Vegy\xE9sz");

  // The blob holds an embedded NUL, so the string is built with an explicit length of 8; built
  // from the literal alone it would stop at the second byte.
  TVlmBlobDataList blobs{{kFoto, std::string("\x01\x00GIF89a", 8), {}}};
  ASSERT_EQ(t.InitRecord(rec.data(), false), 0);
  t.SetAnsiString(rec.data(), kNev, "Zemplén Géza");
  ASSERT_EQ(t.AppendRecord(rec.data(), &blobs), 2) << A.Services.LastErrorMsg();
  ASSERT_EQ(t.Close(), 0);
  // The container-side lock file goes with the last session just as the directory one does.
  EXPECT_FALSE(std::filesystem::exists(Dir / "Lexikon!Tobrask.vlml"));

  // Reopening the same object shows the appended blob reached the container, not just the table's
  // cache.
  ASSERT_EQ(t.Open(false), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(t.ReadRecord(2, rec.data()), 0);
  EXPECT_EQ(Blob(t, rec), std::string("\x01\x00GIF89a", 8));
  EXPECT_EQ(t.GetBlobType(rec.data(), kFoto), 1);
  ASSERT_EQ(t.Close(), 0);
  container.Close();
}

// The test fails at once when no copy of the lexicon image can be made, since all that follows
// needs its data.
TEST_F(BaseTableTest, OpensACopyOfTheLexiconImageReadOnly) {
  const std::string copy = CopyOfLexiconImage(Dir.Path());
  if (copy.empty())
    FAIL() << kLexiconImageMissing;
  TLxCompoundFileIntf container(copy);
  // The container is opened read-only, so the table must come up read-only and work without a lock
  // file.
  container.SetReadOnly(true);
  container.Open();
  A.Services.SetDataFileSystem(&container);
  TVlmBaseTable t(A.Services, Pm);
  t.SetFileName("Tobrask.vlmt");
  t.SetRights(kVlmRightSharedReadOnly);
  ASSERT_EQ(t.Open(false), 0) << A.Services.LastErrorMsg();
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_EQ(t.LockFile(), nullptr);
  ASSERT_GT(t.RecordCount(), 0);
  auto rec = Buffer(t);
  for (int32_t n = 1; n <= t.RecordCount(); ++n) {
    ASSERT_EQ(t.ReadRecord(n, rec.data()), 0);
    EXPECT_FALSE(Text(t, rec, kNev).empty()) << n;
    std::string memo, blob;
    EXPECT_EQ(t.ReadMemoString(rec.data(), kEletrajz, memo, std::numeric_limits<int32_t>::max(), false), 0);
    EXPECT_EQ(t.ReadBlobData(rec.data(), kFoto, blob), 0);
  }
  // The read-only table refuses an append with -160, the same result the rights test expects for
  // each refused change.
  EXPECT_EQ(t.AppendRecord(rec.data(), nullptr), -160);
  ASSERT_EQ(t.Close(), 0);
}

// After five records an append becomes number 6; deletion fills the gap with the last record, so
// numbers always stay 1 to RecordCount.
TEST_F(BaseTableTest, AppendReplaceDeleteKeepHeapNumbersDenseAndTellListeners) {
  MakeLexiconTable(5);
  auto t = Open(A);
  ASSERT_TRUE(t);
  auto l = Listen(*t);
  auto rec = Buffer(*t);

  // Field number 0 names no column under 1-based numbering; the test goes on to check only the
  // memo and the blob that were stored.
  TVlmBlobDataList blobs{{0, "skipped", {}}, {kEletrajz, "\xDAj \xE9letrajz", {}}, {kFoto, BlobBytes(7), {}}};
  ASSERT_EQ(t->InitRecord(rec.data(), false), 0);
  t->SetAnsiString(rec.data(), kNev, "\xDAj");
  ASSERT_EQ(t->AppendRecord(rec.data(), &blobs), 6) << A.Services.LastErrorMsg();
  ASSERT_EQ(t->ReadRecord(6, rec.data()), 0);
  EXPECT_EQ(Memo(*t, rec), "\xDAj \xE9letrajz");
  EXPECT_EQ(Blob(*t, rec), BlobBytes(7));

  // Replace: a new memo content frees the old chain and is stored.
  TVlmBlobDataList memo{{kEletrajz, "m\xE1s", {}}};
  t->SetAnsiString(rec.data(), kNev, "Cser\xE9lt");
  // A copy of the buffer before the replace serves as the original record the replace is compared
  // against.
  auto orig = rec;
  ASSERT_EQ(t->ReplaceRecord(rec.data(), orig.data(), &memo, 6), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(t->ReadRecord(6, rec.data()), 0);
  EXPECT_EQ(Text(*t, rec, kNev), "Cser\xE9lt");
  EXPECT_EQ(Memo(*t, rec), "m\xE1s");
  // Only six records exist, so replacing number 7 is out of range and gives -19.
  EXPECT_EQ(t->ReplaceRecord(rec.data(), orig.data(), nullptr, 7), -19);

  // Deleting 3 of 6 moves record 6 into number 3; deleting the last one
  // moves nothing.
  ASSERT_EQ(t->DeleteRecord(rec.data(), 3), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(NameOf(*t, 3), "Cser\xE9lt");
  ASSERT_EQ(t->DeleteRecord(rec.data(), 5), 0);
  EXPECT_EQ(t->RecordCount(), 4);
  // Record 0 is below the range and record 5 is now one past the last of four, so both are refused
  // and the count stays 4.
  for (int32_t bad : {0, 5})
    EXPECT_EQ(t->DeleteRecord(rec.data(), bad), -19) << bad;
  EXPECT_EQ(t->RecordCount(), 4);
  // Each delete is preceded by an "editing?" question for the record; the second number of
  // "deleted" is the record moved into the gap, 0 when the deleted record was the last one.
  EXPECT_EQ(l->Calls, (std::vector<std::string>{"appended", "replaced 6", "editing? 3", "deleted 3 6",
                                                "editing? 5", "deleted 5 0"}));

  // Everything survives closing and opening again.
  ASSERT_EQ(t->Close(), 0);
  t = Open(A);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->RecordCount(), 4);
  // Expected names after the deletes: record 6 moved into 3, then record 5 was the last and went
  // without a move, leaving 1, 2, the replaced record and 4.
  const char *names[] = {"N\xE9v 1", "N\xE9v 2", "Cser\xE9lt", "N\xE9v 4"};
  for (int32_t n = 1; n <= 4; ++n)
    EXPECT_EQ(NameOf(*t, n), names[n - 1]);
  ASSERT_EQ(t->ReadRecord(3, rec.data()), 0);
  EXPECT_EQ(Memo(*t, rec), "m\xE1s");
}

// An index over Spec of the open table, filled with its records' keys.
std::unique_ptr<TVlmIndexFile> MakeIndex(TVlmBaseTable &T, TVlmPageManager &Pm, TLxFileSystem &Fs,
                                         const std::string &Name, const std::string &Spec, bool Unique) {
  // The sort definition is derived from Spec by the table, so the index compares keys the way the
  // table expects.
  TVlmSortDef def;
  EXPECT_EQ(T.CalcIndexDefinition(Spec, Unique, def), 0) << T.Services().LastErrorMsg();
  auto storage = std::make_unique<TVlmClientStorage>(Pm, Fs, 1);
  // Index storage is named after the table and the index, joined by '!', with the .vlmi extension.
  storage->SetName("Tobrask!" + Name + ".vlmi");
  auto index = std::make_unique<TVlmIndexFile>(T.Services(), 6, std::move(storage));
  EXPECT_EQ(index->SetIndexDefinition(def), 0);
  index->SetName(Name);
  index->SetKind(tikUser);
  index->SetCompareFunction(T.IndexCompareFunction());
  EXPECT_EQ(index->NewStorage(6, 4096), 0) << T.Services().LastErrorMsg();
  std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize())), key(kVlmMaxIndexItemSize);
  // The index is filled by hand from the existing records, each key built with its own record
  // number, so it starts with one item per record.
  for (int32_t n = 1; n <= T.RecordCount(); ++n) {
    EXPECT_EQ(T.ReadRecord(n, rec.data()), 0);
    T.CalcIndexInfo(rec.data(), index->IndexDef(), key.data(), n);
    EXPECT_EQ(index->Add_Index(key.data(), index->IndSize()), 0);
  }
  return index;
}

TEST_F(BaseTableTest, IndexesFollowEveryChangeAndUniqueKeysAreEnforced) {
  MakeLexiconTable(5);
  auto t = Open(A);
  ASSERT_TRUE(t);
  // Slot 0 holds a non-unique index over SZULETETT, slot 1 a unique one over NEV, so LastIndexNo
  // is 1.
  t->SetIndexFile(0, MakeIndex(*t, Pm, Fs, "ixSzul", "SZULETETT", false));
  t->SetIndexFile(1, MakeIndex(*t, Pm, Fs, "ixNev", "NEV", true));
  ASSERT_EQ(t->LastIndexNo(), 1);
  TVlmIndexFile *bySzul = t->GetIndexFile(0);
  TVlmIndexFile *byNev = t->GetIndexFile(1);
  ASSERT_TRUE(bySzul && byNev);
  auto rec = Buffer(*t);

  // A duplicate name is refused before anything is written.
  ASSERT_EQ(t->ReadRecord(2, rec.data()), 0);
  // Record 2 read back unchanged carries a name already in the unique index, so the append is
  // refused with -30 and error code 30, and no index or count changes.
  EXPECT_EQ(t->AppendRecord(rec.data(), nullptr), -30);
  EXPECT_EQ(A.Services.LastErrorCode(), 30);
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(bySzul->ItemCount(), 5);
  EXPECT_EQ(byNev->ItemCount(), 5);
  // Replacing a record by itself is no duplicate; taking another's name is.
  EXPECT_EQ(t->ReplaceRecord(rec.data(), rec.data(), nullptr, 2), 0) << A.Services.LastErrorMsg();
  // Writing record 2's contents into record 3 would give two records the same NEV key, so it is
  // refused.
  EXPECT_EQ(t->ReplaceRecord(rec.data(), rec.data(), nullptr, 3), -30);

  t->SetAnsiString(rec.data(), kNev, "Hatodik");
  ASSERT_EQ(t->AppendRecord(rec.data(), nullptr), 6);
  EXPECT_EQ(byNev->ItemCount(), 6);
  // LocateRecord looks the record up through index 1, the NEV index, and finds the new record 6.
  EXPECT_EQ(t->LocateRecord(rec.data(), 1), 6);

  // Deleting record 1 moves record 6 into number 1 in every index.
  ASSERT_EQ(t->DeleteRecord(rec.data(), 1), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(bySzul->ItemCount(), 5);
  EXPECT_EQ(byNev->ItemCount(), 5);
  // After the move each record must still be found under its own number, which proves the indexes
  // renumbered record 6 to 1 and dropped record 1's keys.
  for (int32_t n = 1; n <= 5; ++n) {
    ASSERT_EQ(t->ReadRecord(n, rec.data()), 0);
    EXPECT_EQ(t->LocateRecord(rec.data(), 1), n) << n;
  }
  ASSERT_EQ(t->ReadRecord(1, rec.data()), 0);
  EXPECT_EQ(Text(*t, rec, kNev), "Hatodik");
  int32_t checked = 0, wrong = 0;
  // Check walks the NEV index and counts its items and the wrong ones; five items and none wrong
  // means the index matches the table after the delete.
  ASSERT_EQ(byNev->Check(checked, wrong), 0);
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(wrong, 0);
}

TEST_F(BaseTableTest, RightsAndCapacityRefuseChanges) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  // A capacity of 2 lets exactly two appends through.
  defs.Capacity = 2;
  auto files = Table();
  ASSERT_EQ(files->Create(defs), 0);
  ASSERT_EQ(files->Close(), 0);

  auto t = Open(A);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetCapacity(), 2);
  auto rec = Buffer(*t);
  ASSERT_EQ(t->AppendRecord(rec.data(), nullptr), 1);
  ASSERT_EQ(t->AppendRecord(rec.data(), nullptr), 2);
  // The third append is refused with -171 and the message names the table.
  EXPECT_EQ(t->AppendRecord(rec.data(), nullptr), -171);
  EXPECT_EQ(A.Services.LastErrorMsg(), "The maximimum capacity for \"Tobrask.vlmt\" is reached");
  EXPECT_EQ(t->RecordCount(), 2);
  ASSERT_EQ(t->Close(), 0);

  struct TCase {
    uint16_t Rights;
    int Operation; // 0 append, 1 replace, 2 delete
  } cases[] = {{0x0D, 1}, {0x0E, 0}, {0x0B, 2}, {0x400, 0}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Rights);
    t = Open(A, c.Rights);
    ASSERT_TRUE(t);
    // The buffer still holds the last record appended, so the replace and the delete target record
    // 1 with valid data.
    int32_t r = c.Operation == 0   ? t->AppendRecord(rec.data(), nullptr)
                : c.Operation == 1 ? t->ReplaceRecord(rec.data(), rec.data(), nullptr, 1)
                                   : t->DeleteRecord(rec.data(), 1);
    EXPECT_EQ(r, -160);
    EXPECT_NE(A.Services.LastErrorMsg().find("Tobrask.vlmt"), std::string::npos);
    EXPECT_EQ(t->RecordCount(), 2);
    ASSERT_EQ(t->Close(), 0);
  }
}

TEST_F(BaseTableTest, InitRecordGivesNotNullDatesTheFirstDay) {
  TVlmTableDefs defs;
  // A record-id column and two date columns, the first not null and the second nullable.
  defs.ColumnDefs.Add("ID", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
  defs.ColumnDefs.Add("D", TVlmDataType::GetDateTimeType(ctDate, false, 4, 6), 0);
  defs.ColumnDefs.Add("DN", TVlmDataType::GetDateTimeType(ctDate, true, 4, 6), 0);
  auto files = Table();
  ASSERT_EQ(files->Create(defs), 0) << Services.LastErrorMsg();
  ASSERT_EQ(files->Close(), 0);
  auto t = Open(A);
  ASSERT_TRUE(t);
  auto rec = Buffer(*t);
  // Passing true to InitRecord sets the not-null date and draws a new record id.
  ASSERT_EQ(t->InitRecord(rec.data(), true), 0) << A.Services.LastErrorMsg();
  TVlmTimeStamp ts{};
  ASSERT_TRUE(t->GetTimeStamp(rec.data(), 2, ts));
  // The not-null date gets Date 545, while the nullable one is left null, so GetTimeStamp returns
  // false for it.
  EXPECT_EQ(ts.Date, 545);
  EXPECT_FALSE(t->GetTimeStamp(rec.data(), 3, ts));
  int32_t id = 0;
  ASSERT_EQ(t->GetRecordId(rec.data(), id), 0);
  EXPECT_EQ(id, 1);
  // Each InitRecord with true draws the next id, so the second call gives 2.
  ASSERT_EQ(t->InitRecord(rec.data(), true), 0);
  ASSERT_EQ(t->GetRecordId(rec.data(), id), 0);
  EXPECT_EQ(id, 2);
}

TEST_F(BaseTableTest, PhysicalLockIsKeptAfterTheLastReleaseUntilIdle) {
  MakeLexiconTable(2);
  auto t = Open(A);
  ASSERT_TRUE(t);
  // Idle first, so the counting starts with no physical lock left over from the open.
  Idle(*t);
  ASSERT_EQ(t->HeldTableLock(), tltNone);
  // LockTableCalls counts physical table locks; differences of it show when a Begin really locked
  // the file.
  const int32_t before = t->LockTableCalls();
  ASSERT_EQ(t->BeginRead(true), 0);
  ASSERT_EQ(t->BeginRead(true), 0);
  EXPECT_EQ(t->CountReadLocks(), 2);
  (void)t->EndRead();
  (void)t->EndRead();
  // With both counted read locks ended, the physical read lock stays held.
  EXPECT_EQ(t->HeldTableLock(), tltRead) << "given back lazily";
  ASSERT_EQ(t->BeginRead(true), 0);
  (void)t->EndRead();
  // The third BeginRead reused the physical lock that was still held, so the three reads together
  // cost one physical lock call.
  EXPECT_EQ(t->LockTableCalls() - before, 1);
  // A release just made is kept; only a tick well past it, as Idle passes, lets the lock go.
  t->CheckUnlock(VlmTickCount()); // within 10 ms of the release: kept
  EXPECT_EQ(t->HeldTableLock(), tltRead);
  Idle(*t);
  EXPECT_EQ(t->HeldTableLock(), tltNone);

  // An upgrade while only a read lock is counted is refused at once.
  ASSERT_EQ(t->BeginRead(true), 0);
  const int32_t calls = t->LockTableCalls();
  // Holding only a read lock, an upgrade is refused with -104 without taking a physical lock, as
  // the unchanged count shows.
  EXPECT_EQ(t->BeginUpgrade(true), -104);
  EXPECT_EQ(t->LockTableCalls(), calls);
  (void)t->EndRead();
}

// The lock scopes end what they took, also when the work in them raises,
// and take nothing when the Begin slot refuses.
TEST_F(BaseTableTest, LockScopesEndTheirLockOnEveryWayOut) {
  MakeLexiconTable(2);
  auto a = Open(A);
  auto b = Open(B);
  ASSERT_TRUE(a && b);
  try {
    // The write scope's destructor must end the write lock as the exception leaves the block,
    // which the zero count after the catch checks.
    TVlmRelation::TWriteScope write(*a, true);
    ASSERT_TRUE(write);
    EXPECT_EQ(a->CountWriteLocks(), 1);
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(a->CountWriteLocks(), 0);
  {
    TVlmRelation::TReadScope read(*a, true);
    // Two read scopes count two read locks; Release ends only its own scope's lock, and a second
    // Release returns 0 and ends nothing.
    TVlmRelation::TReadScope again(*a, true);
    EXPECT_EQ(a->CountReadLocks(), 2);
    EXPECT_EQ(again.Release(), 0);
    EXPECT_EQ(again.Release(), 0) << "a second release ends nothing";
    EXPECT_EQ(a->CountReadLocks(), 1);
  }
  EXPECT_EQ(a->CountReadLocks(), 0);
  // Idle lets A's physical lock go before B takes the write lock.
  Idle(*a);

  // Another table object holds the write lock: the scope reports the
  // refusal and ends nothing when it goes.
  ASSERT_EQ(b->BeginWrite(true), 0);
  {
    // Both scopes are taken with false while B writes; each reports the refusal through its bool
    // value, and neither ends B's lock or a lock A does not hold when it goes out of scope.
    TVlmRelation::TUpgradeScope upgrade(*a, false);
    EXPECT_FALSE(upgrade);
    EXPECT_EQ(upgrade.Result(), -104);
    TVlmRelation::TExclusiveScope sole(*a, false);
    EXPECT_FALSE(sole);
  }
  EXPECT_EQ(b->CountWriteLocks(), 1);
  (void)b->EndWrite();
  Idle(*b);

  // Adopted and dismissed locks stay the caller's to end.
  ASSERT_EQ(a->BeginRead(true), 0);
  {
    // An adopted scope takes over a lock already begun; Dismiss gives it back to the caller, while
    // letting the scope end normally ends the lock.
    TVlmRelation::TReadScope adopted(*a, TVlmRelation::TAdoptLock{});
    adopted.Dismiss();
  }
  EXPECT_EQ(a->CountReadLocks(), 1);
  { TVlmRelation::TReadScope adopted(*a, TVlmRelation::TAdoptLock{}); }
  EXPECT_EQ(a->CountReadLocks(), 0);
}

TEST_F(BaseTableTest, GivingWayReleasesTheLockOnlyForAWaitingSession) {
  MakeLexiconTable(2);
  auto a = Open(A);
  auto b = Open(B);
  ASSERT_TRUE(a && b);
  // From here on each End operation of A gives way, but only when some session waits.
  a->SetGiveWayRate(1); // every End operation gives way
  ASSERT_EQ(a->BeginRead(true), 0);
  (void)a->EndRead();
  // One BeginRead and EndRead first, so the physical lock is held before counting starts.
  const int32_t before = a->LockTableCalls();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(a->BeginRead(true), 0);
    (void)a->EndRead();
  }
  // Fifty reads with no one waiting never gave the lock back, so no new physical lock was needed.
  EXPECT_EQ(a->LockTableCalls(), before) << "nobody waits: the physical lock stays";
  EXPECT_EQ(a->HeldTableLock(), tltRead);

  // A writer waiting in the lock file gets the table at A's next give-way.
  std::atomic<bool> done{false};
  // Starting at 1 rather than 0 means a writer that never got the lock, or never ran, shows as a
  // failure after join.
  TVlmResult written = 1;
  std::thread writer([&] {
    written = b->BeginWrite(true);
    if (written == 0) {
      (void)b->EndWrite();
      Idle(*b);
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A keeps locking and ending reads so that it gives way while B waits; the deadline bounds the
  // loop at five seconds should the writer never finish.
  while (!done && std::chrono::steady_clock::now() < deadline)
    if (a->BeginRead(true) == 0)
      (void)a->EndRead();
  writer.join();
  EXPECT_EQ(written, 0) << B.Services.LastErrorMsg();
}

TEST_F(BaseTableTest, TwoTableObjectsExcludeEachOtherAndSeeEachOthersChanges) {
  MakeLexiconTable(5);
  auto a = Open(A);
  auto b = Open(B);
  ASSERT_TRUE(a && b);
  // Both table objects are logged in to the same lock file, so each sees two net users.
  EXPECT_EQ(a->NetUsers(), 2);
  auto lb = Listen(*b);
  Idle(*a);
  Idle(*b);

  // A writes: B can neither read nor write until A's lock is given back.
  ASSERT_EQ(a->BeginWrite(true), 0);
  // With A writing, B gets -104 and the lock-refusal message for a read, and also for an upgrade.
  EXPECT_EQ(b->BeginRead(false), -104);
  EXPECT_EQ(B.Services.LastErrorMsg(), "Table is locked by another session");
  EXPECT_EQ(b->BeginUpgrade(true), -104);
  (void)a->EndWrite();
  // A's ended write lock is still held physically, so B is still kept out until A goes idle.
  EXPECT_EQ(b->BeginRead(false), -104) << "the physical lock is released lazily";
  Idle(*a);

  // A appends and deletes; B takes the changes over at its next lock.
  auto rec = Buffer(*a);
  ASSERT_EQ(a->InitRecord(rec.data(), false), 0);
  a->SetAnsiString(rec.data(), kNev, "Hatodik");
  ASSERT_EQ(a->AppendRecord(rec.data(), nullptr), 6);
  ASSERT_EQ(a->DeleteRecord(rec.data(), 2), 0);
  // With six records, deleting 2 moves record 6 into 2; record 5 is then the last and goes without
  // a move, leaving 4 records with the new name at number 2.
  ASSERT_EQ(a->DeleteRecord(rec.data(), 5), 0);
  Idle(*a);
  // B keeps its last known count until it takes a lock, which replays A's changes.
  EXPECT_EQ(b->RecordCount(), 5) << "as last read";
  ASSERT_EQ(b->BeginRead(false), 0);
  EXPECT_EQ(b->RecordCount(), 4);
  (void)b->EndRead();
  // B's listener hears the two deletes, then the append.
  EXPECT_EQ(lb->Calls, (std::vector<std::string>{"deleted 2 6", "deleted 5 0", "appended"}));
  EXPECT_EQ(NameOf(*b, 2), "Hatodik");
  Idle(*b);
  lb->Calls.clear();
  // CheckUpdate returns 0 when nothing changed since B last synchronised and 1 when it took over
  // new changes, such as the append that follows.
  EXPECT_EQ(b->CheckUpdate(), 0) << "nothing new";
  // With four records the next append is number 5.
  ASSERT_EQ(a->AppendRecord(rec.data(), nullptr), 5);
  Idle(*a);
  EXPECT_EQ(b->CheckUpdate(), 1);
  EXPECT_EQ(b->RecordCount(), 5);
  EXPECT_EQ(lb->Calls, std::vector<std::string>{"appended"});

  // An edit lock of one session keeps the other off that record only.
  ASSERT_EQ(a->CheckEdit(3, nullptr), 0);
  // A's edit lock on record 3 refuses B with -105; A itself may hold only one record at a time, so
  // its edit of record 4 is refused too.
  EXPECT_EQ(b->CheckEdit(3, nullptr), -105);
  EXPECT_EQ(a->CheckEdit(4, nullptr), -105) << "one record at a time";
  ASSERT_EQ(b->CheckEdit(4, nullptr), 0);
  // B cannot delete record 3 while A edits it.
  EXPECT_EQ(b->DeleteRecord(rec.data(), 3), -105);
  (void)a->EndEdit(3);
  (void)b->EndEdit(4);
}

// B opens after A's delete, so B starts from four records and must not be told of that delete a
// second time.
TEST_F(BaseTableTest, MovesLoggedBeforeATableOpensAreNotReplayedToIt) {
  MakeLexiconTable(5);
  auto a = Open(A);
  ASSERT_TRUE(a);
  auto rec = Buffer(*a);
  ASSERT_EQ(a->DeleteRecord(rec.data(), 2), 0);
  Idle(*a);
  auto b = Open(B);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->RecordCount(), 4);
  auto lb = Listen(*b);
  Idle(*b);
  ASSERT_EQ(b->BeginRead(true), 0);
  (void)b->EndRead();
  // The first lock after opening replays nothing: no notification and no update to take over.
  EXPECT_TRUE(lb->Calls.empty());
  EXPECT_EQ(b->CheckUpdate(), 0);
}

TEST_F(BaseTableTest, AnotherProcessHoldingTheWriteLockKeepsTheTableFromReaders) {
  MakeLexiconTable(1);
  auto t = Open(A);
  ASSERT_TRUE(t);
  Idle(*t);
  // The helper is a separate process, logged in to the table's lock file as session 99, so the
  // write lock is held from outside this process.
  TChildProcess child({"vlm_lock_helper"});
  ASSERT_TRUE(LogInOtherProcess(child, "other"));
  // The helper replies "granted" once it holds the lock it asked for.
  child.WriteLine("lock 0 3 1");
  ASSERT_EQ(child.ReadLine(), "granted");
  auto rec = Buffer(*t);
  // The read cannot lock the table while the other process holds the write lock, so it returns
  // -104.
  EXPECT_EQ(t->ReadRecord(1, rec.data()), -104);
  // The helper's login counts as a second net user.
  EXPECT_EQ(t->NetUsers(), 2);
  child.WriteLine("unlock 3 0");
  ASSERT_EQ(child.ReadLine(), "ok");
  EXPECT_EQ(t->ReadRecord(1, rec.data()), 0);
  Idle(*t);
  // The helper is logged out before quitting so it leaves no session in the lock file.
  child.WriteLine("logout");
  child.ReadLine();
  child.WriteLine("quit");
}

TEST_F(BaseTableTest, OpenErrors) {
  {
    TVlmBaseTable t(A.Services, Pm);
    t.SetFileName(TablePath());
    // No rights were set, so Open fails with -37 and leaves the table inactive.
    EXPECT_EQ(t.Open(false), -37);
    EXPECT_FALSE(t.Active());
  }
  MakeLexiconTable(2);
  {
    // These services have no session registered for the lock file, so opening with kAllRights,
    // which needs it, is refused with -107.
    TVlmServices noStation(3);
    noStation.SetOSFileSystem(&Fs);
    TVlmBaseTable t(noStation, Pm);
    t.SetFileName(TablePath());
    t.SetRights(kAllRights);
    EXPECT_EQ(t.Open(false), -107);
    // Exclusive and shared read-only tables need no lock file.
    for (uint16_t rights : {uint16_t(0x10F), uint16_t(0x400)}) {
      t.SetRights(rights);
      ASSERT_EQ(t.Open(false), 0) << noStation.LastErrorMsg();
      EXPECT_EQ(t.NetUsers(), 0);
      TVlmTableUsage usage;
      t.GetUsage(usage);
      EXPECT_EQ(usage.UserCount, 1);
      EXPECT_EQ(usage.ReadCount, 0);
      EXPECT_FALSE(std::filesystem::exists(Dir / "Tobrask.vlml"));
      ASSERT_EQ(t.Close(), 0);
    }
  }
  // Memo file missing: refused, or tolerated with Force.
  std::filesystem::rename(Dir / "Tobrask.vlmm", Dir / "saved.vlmm");
  {
    TVlmBaseTable t(A.Services, Pm);
    t.SetFileName(TablePath());
    t.SetRights(kAllRights);
    EXPECT_EQ(t.Open(false), -31);
    // The open that fails must log out again, so no lock file is left behind.
    EXPECT_FALSE(std::filesystem::exists(Dir / "Tobrask.vlml")) << "a failed open logs out";
    // With Force the table opens without its memo file; memo reads then fail with -31 while blob
    // reads still work.
    ASSERT_EQ(t.Open(true), 0) << A.Services.LastErrorMsg();
    auto rec = Buffer(t);
    ASSERT_EQ(t.ReadRecord(1, rec.data()), 0);
    std::string memo;
    EXPECT_EQ(t.ReadMemoString(rec.data(), kEletrajz, memo, 100, false), -31);
    EXPECT_EQ(Blob(t, rec), BlobBytes(1));
    ASSERT_EQ(t.Close(), 0);
  }
  std::filesystem::rename(Dir / "saved.vlmm", Dir / "Tobrask.vlmm");
  // A first record whose stored name length exceeds 50 characters.
  {
    // The table file is read whole, patched and written back, so it must be read before the probe
    // opens it.
    std::string bytes = Dir.ReadFile("Tobrask.vlmt");
    TVlmHeapDataFile probe(Services, Storage("Tobrask.vlmt"));
    TVlmTableDefs defs;
    ASSERT_EQ(probe.Open(true, false, nullptr, defs), 0);
    // FileOffset gives where record 1 starts in the heap file; the name column's position within
    // the record is added to reach its length byte.
    const int64_t record1 = probe.FileOffset();
    const uint16_t at = defs.ColumnDefs[0].Position + 1; // after the null byte
    probe.Close();
    // A length of 51, one more than the name column holds, makes the open reject the table with
    // -38.
    bytes[static_cast<size_t>(record1 + at)] = static_cast<char>(51);
    Dir.WriteFile("Tobrask.vlmt", bytes);
    TVlmBaseTable t(A.Services, Pm);
    t.SetFileName(TablePath());
    t.SetRights(kAllRights);
    EXPECT_EQ(t.Open(false), -38);
    EXPECT_FALSE(t.Active());
  }
}

TEST_F(BaseTableTest, TransactionsKeepTheWriteLockAndUndoTheirChanges) {
  MakeLexiconTable(4);
  auto t = Open(A);
  ASSERT_TRUE(t);
  // Under this isolation level the write lock is kept after EndWrite until the transaction ends,
  // which the count of 1 shows.
  A.Services.SetIsolationLevel(tilReadCommited);
  auto rec = Buffer(*t);
  ASSERT_EQ(t->BeginWrite(true), 0);
  (void)t->EndWrite();
  EXPECT_EQ(t->CountWriteLocks(), 1) << "kept until the transaction ends";

  ASSERT_EQ(t->InitRecord(rec.data(), false), 0);
  t->SetAnsiString(rec.data(), kNev, "Tranzakci\xF3");
  TVlmBlobDataList memo{{kEletrajz, "ideiglenes", {}}};
  // With four records the append is number 5; the later delete of record 1 brings the count back
  // to 4.
  ASSERT_EQ(t->AppendRecord(rec.data(), &memo), 5);
  ASSERT_EQ(t->ReadRecord(2, rec.data()), 0);
  t->SetAnsiString(rec.data(), kNev,
                   "M\xF3"
                   "dos\xEDtott");
  TVlmBlobDataList other{{kEletrajz, "m\xE1s sz\xF6veg", {}}};
  ASSERT_EQ(t->ReplaceRecord(rec.data(), rec.data(), &other, 2), 0);
  ASSERT_EQ(t->DeleteRecord(rec.data(), 1), 0) << A.Services.LastErrorMsg();
  // Append then delete leave four records again, though they are no longer the original four.
  EXPECT_EQ(t->RecordCount(), 4);

  // The undo must restore every original record, its memo and its blob, not only the count.
  ASSERT_EQ(t->UndoModifications(), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(t->RecordCount(), 4);
  for (int32_t n = 1; n <= 4; ++n) {
    ASSERT_EQ(t->ReadRecord(n, rec.data()), 0);
    EXPECT_EQ(Text(*t, rec, kNev), "N\xE9v " + std::to_string(n));
    EXPECT_EQ(Memo(*t, rec), MemoText(n));
    EXPECT_EQ(Blob(*t, rec), BlobBytes(n));
  }
  A.Services.SetIsolationLevel(tilNone);
}

TEST_F(BaseTableTest, RollbackWorksAtEveryIsolationLevel) {
  MakeLexiconTable(3);
  for (TVlmIsolationLevel level : {tilDirtyRead, tilReadCommited, tilRepeatableRead}) {
    auto t = Open(A);
    ASSERT_TRUE(t);
    auto rec = Buffer(*t);
    ASSERT_EQ(t->ReadRecord(2, rec.data()), 0);
    Idle(*t);
    // Three changes: each after the first must get its locks too.
    A.Services.SetIsolationLevel(level);
    t->SetAnsiString(rec.data(), kNev,
                     "M\xF3"
                     "dos\xEDtott");
    ASSERT_EQ(t->ReplaceRecord(rec.data(), rec.data(), nullptr, 2), 0) << level << A.Services.LastErrorMsg();
    ASSERT_EQ(t->InitRecord(rec.data(), false), 0);
    // With three records the append is number 4.
    ASSERT_EQ(t->AppendRecord(rec.data(), nullptr), 4) << level << A.Services.LastErrorMsg();
    ASSERT_EQ(t->DeleteRecord(rec.data(), 1), 0) << level << A.Services.LastErrorMsg();
    EXPECT_EQ(t->UndoModifications(), 0) << level << A.Services.LastErrorMsg();
    A.Services.SetIsolationLevel(tilNone);
    EXPECT_EQ(t->RecordCount(), 3) << level;
    for (int32_t n = 1; n <= 3; ++n)
      EXPECT_EQ(NameOf(*t, n), "N\xE9v " + std::to_string(n)) << level;
    // Undoing removes the table's log file, the .vlmr, at every level.
    EXPECT_FALSE(std::filesystem::exists(Dir / "Tobrask.vlmr")) << level;
    ASSERT_EQ(t->Close(), 0);
  }
}

TEST_F(BaseTableTest, ARollbackThatMeetsAnotherSessionsLockKeepsItsLogAndWorksLater) {
  MakeLexiconTable(3);
  auto a = Open(A);
  auto b = Open(B);
  ASSERT_TRUE(a && b);
  A.Services.SetIsolationLevel(tilDirtyRead);
  auto rec = Buffer(*a);
  ASSERT_EQ(a->ReadRecord(1, rec.data()), 0);
  a->SetAnsiString(rec.data(), kNev, "Piszkos");
  // Under dirty read the changed record can be seen by B before the transaction ends.
  ASSERT_EQ(a->ReplaceRecord(rec.data(), rec.data(), nullptr, 1), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(a->InitRecord(rec.data(), false), 0);
  ASSERT_EQ(a->AppendRecord(rec.data(), nullptr), 4) << A.Services.LastErrorMsg();
  // B reads the uncommitted record and keeps its read lock: the rollback
  // cannot write.
  Idle(*a);
  // B reads with A idle and keeps its read lock, so the undo that follows cannot get the write
  // lock.
  ASSERT_EQ(b->BeginRead(true), 0) << B.Services.LastErrorMsg();
  EXPECT_EQ(NameOf(*b, 1), "Piszkos");
  // The refused undo keeps the log, so it can be tried again once B's lock is gone.
  EXPECT_EQ(a->UndoModifications(), -104);
  EXPECT_TRUE(std::filesystem::exists(Dir / "Tobrask.vlmr")) << "the log stays until it is undone";
  (void)b->EndRead();
  Idle(*b);
  ASSERT_EQ(a->UndoModifications(), 0) << A.Services.LastErrorMsg();
  A.Services.SetIsolationLevel(tilNone);
  EXPECT_EQ(a->RecordCount(), 3);
  EXPECT_EQ(NameOf(*a, 1), "N\xE9v 1");
  EXPECT_FALSE(std::filesystem::exists(Dir / "Tobrask.vlmr"));
}

TEST_F(BaseTableTest, AKilledWritersChangeIsUndoneOnceAnotherSessionsWriteLockIsFree) {
  MakeLexiconTable(3);
  // A third session, C, with its own client registered at the page manager, so that one session
  // can hold a lock while another takes over the undo.
  TSession C(Dir.Path(), 3, 33, Fs);
  Pm.RegisterClient(3, 40960);
  auto b = Open(B);
  auto c = Open(C);
  ASSERT_TRUE(b && c);
  Idle(*b);
  Idle(*c);
  {
    // The writer changes record 2 and appends a record in a transaction,
    // its files written, and dies before the end.
    TChildProcess writer({"vlm_table_helper"});
    // The helper process opens the table as session 77, changes record 2, appends record 4,
    // flushes its files and is killed before it can end its transaction.
    writer.WriteLine("open " + Dir.Path() + " Tobrask 77");
    ASSERT_EQ(writer.ReadLine(), "ok");
    writer.WriteLine("level 2");
    ASSERT_EQ(writer.ReadLine(), "ok");
    writer.WriteLine("replace 2 Halott");
    ASSERT_EQ(writer.ReadLine(), "ok");
    writer.WriteLine("append Fantom");
    ASSERT_EQ(writer.ReadLine(), "ok 4");
    writer.WriteLine("flush");
    ASSERT_EQ(writer.ReadLine(), "ok");
    writer.Kill();
  }
  // The killed writer's log remains as the sign its transaction was never ended.
  ASSERT_TRUE(std::filesystem::exists(Dir / "Tobrask.vlmr"));
  // B's wait finds the writer dead and takes the undo over.
  auto rec = Buffer(*b);
  // B's read finds the writer dead and takes the undo over, but must wait for its turn at the
  // write lock.
  ASSERT_EQ(b->ReadRecord(1, rec.data()), 0) << B.Services.LastErrorMsg();
  Idle(*b);
  // C writes first: B's undo meets C's lock and waits for its turn.
  ASSERT_EQ(c->BeginWrite(true), 0) << C.Services.LastErrorMsg();
  // C sees the dead writer's appended record, so the count is 4 while the undo is still pending.
  EXPECT_EQ(c->RecordCount(), 4) << "the dead writer's record is seen, not overwritten";
  // B's read meets C's write lock and gets -104; the log is still there.
  EXPECT_EQ(b->ReadRecord(1, rec.data()), -104);
  EXPECT_TRUE(std::filesystem::exists(Dir / "Tobrask.vlmr"));
  (void)c->EndWrite();
  Idle(*c);
  // With C's lock free, B's next read performs the undo: record 2 gets its old name back and the
  // count returns to 3.
  ASSERT_EQ(b->ReadRecord(2, rec.data()), 0) << B.Services.LastErrorMsg();
  EXPECT_EQ(Text(*b, rec, kNev), "N\xE9v 2");
  EXPECT_EQ(b->RecordCount(), 3);
  EXPECT_FALSE(std::filesystem::exists(Dir / "Tobrask.vlmr"));
  Idle(*b);
  // C sees the undone state, too.
  EXPECT_EQ(NameOf(*c, 2), "N\xE9v 2");
  EXPECT_EQ(c->RecordCount(), 3);
}

TEST_F(BaseTableTest, ARedoLogLeftByADeadWriterIsUndoneAtOpen) {
  MakeLexiconTable(3);
  auto t = Open(A);
  ASSERT_TRUE(t);
  A.Services.SetIsolationLevel(tilReadCommited);
  auto rec = Buffer(*t);
  ASSERT_EQ(t->ReadRecord(2, rec.data()), 0);
  t->SetAnsiString(rec.data(), kNev, "F\xE9lk\xE9sz");
  TVlmBlobDataList memo{{kEletrajz, "f\xE9lbe maradt", {}}};
  ASSERT_EQ(t->ReplaceRecord(rec.data(), rec.data(), &memo, 2), 0);
  auto added = Buffer(*t);
  ASSERT_EQ(t->InitRecord(added.data(), false), 0);
  ASSERT_EQ(t->AppendRecord(added.data(), &memo), 4);
  // Flush writes the changes into the files while the transaction is still open, which leaves the
  // log and the page journal on disk.
  ASSERT_EQ(t->Flush(0), 0);
  // The writer dies here: its changes are in the files, its log and the
  // page journal (the old bytes of what was overwritten) are left behind.
  // The files as they are now are kept and put back after this session
  // ends.
  const std::string log = Dir / "Tobrask.vlmr";
  ASSERT_TRUE(std::filesystem::exists(log));
  ASSERT_TRUE(std::filesystem::exists(Dir / "Tobrask.vlmj"));
  const std::filesystem::path kept = Dir / "halott";
  std::filesystem::create_directory(kept);
  // The lock and .vlmv files are not copied, so only the table's data, log and journal are kept
  // for putting back.
  for (const auto &e : std::filesystem::directory_iterator(Dir.Path()))
    if (e.is_regular_file() && e.path().extension() != ".vlml" && e.path().extension() != ".vlmv")
      std::filesystem::copy_file(e.path(), kept / e.path().filename());
  // The commit removes the log; the copies kept in the other directory still hold it.
  ASSERT_EQ(t->CommitModifications(), 0);
  EXPECT_FALSE(std::filesystem::exists(log));
  A.Services.SetIsolationLevel(tilNone);
  ASSERT_EQ(t->Close(), 0);
  // Putting back the kept files makes the directory look as if the writer had died after its
  // flush.
  for (const auto &e : std::filesystem::directory_iterator(kept))
    std::filesystem::copy_file(e.path(), Dir / e.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);

  // The open finds the left-over log and undoes it, so record 2 and its memo are the originals
  // again and the log is gone.
  t = Open(A);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->RecordCount(), 3);
  ASSERT_EQ(t->ReadRecord(2, rec.data()), 0);
  EXPECT_EQ(Text(*t, rec, kNev), "N\xE9v 2");
  EXPECT_EQ(Memo(*t, rec), MemoText(2));
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(BaseTableTest, AFailedFlushIsReportedByTheNextWriteLock) {
  MakeLexiconTable(2);
  TFaultyFileSystem faulty(Fs);
  A.Services.SetOSFileSystem(&faulty);
  auto t = Open(A);
  ASSERT_TRUE(t);
  auto rec = Buffer(*t);
  ASSERT_EQ(t->InitRecord(rec.data(), false), 0);
  // The append is a statement of its own: its end writes it, and fails.
  faulty.FailWriteAt = faulty.WriteCount + 1;
  // The append itself reports success, with number 3; the failed write at the statement's end is
  // kept back for later.
  ASSERT_EQ(t->AppendRecord(rec.data(), nullptr), 3);
  // The next write lock reports the failed write with -3 and the write error message, then only
  // once.
  EXPECT_EQ(t->BeginWrite(true), -3);
  EXPECT_EQ(A.Services.LastErrorMsg(), "Error while writing to file \"Tobrask\"");
  ASSERT_EQ(t->BeginWrite(true), 0) << "reported once";
  (void)t->EndWrite();
  EXPECT_EQ(t->Flush(0), 0);
  ASSERT_EQ(t->Close(), 0);
  t = Open(A);
  ASSERT_TRUE(t);
  // After the failure has been reported, the data is still written by the Flush and the close, so
  // reopening shows three records.
  EXPECT_EQ(t->RecordCount(), 3);
}

TEST_F(BaseTableTest, ACloseThatCannotWriteFailsAndKeepsTheTableOpen) {
  MakeLexiconTable(2);
  TFaultyFileSystem faulty(Fs);
  A.Services.SetOSFileSystem(&faulty);
  auto t = Open(A);
  ASSERT_TRUE(t);
  auto rec = Buffer(*t);
  ASSERT_EQ(t->InitRecord(rec.data(), false), 0);
  t->SetAnsiString(rec.data(), kNev, "Harmadik");
  TVlmBlobDataList memo{{kEletrajz, "az utols\xF3", {}}};
  // Inside a statement (a write lock) the append waits in the cache.
  ASSERT_EQ(t->BeginWrite(true), 0);
  ASSERT_EQ(t->AppendRecord(rec.data(), &memo), 3);
  // The disk is full: not one more byte.
  faulty.DiskFreeBytes = 0;
  // The free space is set to the total of the sizes written so far, so the close has no room left
  // for its own writes.
  for (int32_t n : faulty.WriteSizes)
    faulty.DiskFreeBytes += n;
  // The close that cannot write fails with -3 and the table stays open, so a later close can still
  // write everything.
  EXPECT_EQ(t->Close(), -3);
  EXPECT_EQ(A.Services.LastErrorMsg(), "Error while writing to file \"Tobrask\"");
  EXPECT_TRUE(t->Active());
  // With space restored the same close succeeds, and the record and its memo are there after
  // reopening.
  faulty.DiskFreeBytes = std::numeric_limits<int64_t>::max();
  ASSERT_EQ(t->Close(), 0) << A.Services.LastErrorMsg();
  A.Services.SetOSFileSystem(&Fs);
  t = Open(A);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(NameOf(*t, 3), "Harmadik");
  ASSERT_EQ(t->ReadRecord(3, rec.data()), 0);
  EXPECT_EQ(Memo(*t, rec), "az utols\xF3");
}

TEST_F(BaseTableTest, ChangesWriteContentsOnlyIntoTheRecordsOwnChains) {
  MakeLexiconTable(2);
  auto t = Open(A);
  ASSERT_TRUE(t);
  // A buffer holding record 1's references replaces record 2, and another
  // is appended: record 1's memo and blob stay its own.
  auto rec = Buffer(*t);
  // The buffer carries record 1's memo and blob references into the replace of record 2 and the
  // append; each change must write its contents into chains of its own.
  ASSERT_EQ(t->ReadRecord(1, rec.data()), 0);
  t->SetAnsiString(rec.data(), kNev, "M\xE1sodik");
  TVlmBlobDataList memo{{kEletrajz, "a m\xE1sodik \xE9lete", {}}};
  ASSERT_EQ(t->ReplaceRecord(rec.data(), rec.data(), &memo, 2), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(t->AppendRecord(rec.data(), &memo), 3) << A.Services.LastErrorMsg();
  ASSERT_EQ(t->ReadRecord(1, rec.data()), 0);
  EXPECT_EQ(Memo(*t, rec), MemoText(1));
  EXPECT_EQ(Blob(*t, rec), BlobBytes(1));
  for (int32_t n : {2, 3}) {
    ASSERT_EQ(t->ReadRecord(n, rec.data()), 0);
    EXPECT_EQ(Memo(*t, rec), "a m\xE1sodik \xE9lete") << n;
  }
  ASSERT_EQ(t->ReadRecord(2, rec.data()), 0);
  // Record 2's blob was not in the list, so it keeps its own old blob, not record 1's.
  EXPECT_EQ(Blob(*t, rec), BlobBytes(2));

  // An append that fails after its memo was written gives the chain back:
  // the next append of the same memo takes the same blocks.
  const std::string text(5000, 'm');
  ASSERT_EQ(t->InitRecord(rec.data(), false), 0);
  // The second entry names kNev, which is no memo field, so the append fails after its memo has
  // already been written.
  TVlmBlobDataList broken{{kEletrajz, text, {}}, {kNev, "not a memo", {}}};
  EXPECT_LT(t->AppendRecord(rec.data(), &broken), 0);
  const int64_t grown = t->GetMemoStorageSize();
  ASSERT_EQ(t->InitRecord(rec.data(), false), 0);
  TVlmBlobDataList good{{kEletrajz, text, {}}};
  // The good append of the same memo takes the freed blocks, leaving the memo storage size as it
  // was after the failed append.
  ASSERT_EQ(t->AppendRecord(rec.data(), &good), 4) << A.Services.LastErrorMsg();
  EXPECT_EQ(t->GetMemoStorageSize(), grown);
  EXPECT_EQ(t->RecordCount(), 4);
}

TEST_F(BaseTableTest, TheLogOfAKilledWriterIsUndoneOnceItsSessionIsFoundDead) {
  TVlmTableDefs defs;
  defs.CollationName = "Hungarian_ci_as";
  // A table of two columns, a string and a memo, so here the table API counts NEV as 1 and
  // ELETRAJZ as 2.
  defs.ColumnDefs.Add("NEV", TVlmDataType::GetStringType(ctString, true, 50, defs.CollationName, 6), 0);
  defs.ColumnDefs.Add("ELETRAJZ", TVlmDataType::GetStringType(ctMemo, true, 0, defs.CollationName, 6), 0);
  {
    auto files = Table();
    ASSERT_EQ(files->Create(defs), 0) << Services.LastErrorMsg();
    TVlmRecord r = files->NewRecord();
    r.SetAnsiString(0, "Eredeti");
    ASSERT_EQ(files->SetMemo(r, 1, "eredeti"), 0);
    ASSERT_EQ(files->AppendRecord(r), 1);
    ASSERT_EQ(files->Close(), 0);
  }
  auto t = Open(A);
  ASSERT_TRUE(t);
  Idle(*t);
  {
    // The other process logs an update of record 1 (every byte 'b', memo
    // "blob1") and dies holding the write lock.
    TChildProcess child({"vlm_lock_helper"});
    ASSERT_TRUE(LogInOtherProcess(child, "doomed"));
    // The helper writes a log of an update of record 1 sized to this table's record, then takes
    // the write lock and is killed holding it.
    child.WriteLine("redo " + Dir.Path() + " Tobrask " + std::to_string(t->RecordSize()) + " 1");
    ASSERT_EQ(child.ReadLine(), "ok");
    child.WriteLine("lock 0 3 1");
    ASSERT_EQ(child.ReadLine(), "granted");
    child.Kill();
  }
  auto rec = Buffer(*t);
  // Waiting for the lock finds the dead session; its log is settled by the
  // next outermost lock. The writer never began to write the data file (it
  // left no flush marker), so the record is the one the file holds.
  ASSERT_EQ(t->ReadRecord(1, rec.data()), 0) << A.Services.LastErrorMsg();
  // The second read must show the settled log: the record and its memo are the ones the file
  // holds, and the log file is gone.
  ASSERT_EQ(t->ReadRecord(1, rec.data()), 0) << A.Services.LastErrorMsg();
  EXPECT_EQ(Text(*t, rec, 1), "Eredeti");
  std::string memo;
  ASSERT_EQ(t->ReadMemoString(rec.data(), 2, memo, 100, false), 0);
  EXPECT_EQ(memo, "eredeti");
  EXPECT_FALSE(std::filesystem::exists(Dir / "Tobrask.vlmr"));
}

} // namespace
