// The engine dataset over real table handles: the lexicon image (window
// fill, navigation at both ends, record count, record numbers, bookmarks,
// refresh, fields of every kind the lexicon has, the photo bytes, the memo
// fetched once per buffer, empty results), a table of every column type
// (decoding of each value), crafted blobs (linked blob names that do not
// fit or point outside the database directory), and a large table walked
// end to end through a small window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LexiconImage.h"
#include "components/VlmDataSet.h"
#include "components/VlmDatabase.h"
#include "engine/foundation/VlmData.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "platform/IcuText.h"
#include "storage/ChildProcess.h"
#include "tables/TableFilesFixture.h"

namespace {

namespace fs = std::filesystem;

// A dataset on a table of the database, optionally in a sort order.
class TTableDataSet : public TVlmDataSet {
public:
  // Set before Open; CreateHandle applies them to the handle it makes. Fetches counts successful
  // record reads, so tests can check how much of a table was read.
  std::string TableName, SortOrder, EngineFilter;
  int64_t Fetches = 0;

protected:
  // Reuses the session's relation handle for the table when one is already open, and opens the
  // table otherwise. CheckVlmResult throws on a negative result, so a failed open or create never
  // reaches the sort or filter step.
  int16_t CreateHandle() override {
    const int16_t sess = SessionHdl();
    int32_t rltn = VlmSessFindRltnHdl(sess, TableName);
    if (rltn <= 0)
      rltn = VlmSessOpenTable(sess, TableName, "", 0x0F, false, false);
    CheckVlmResult(rltn, sess, "Opening table");
    const int16_t h = VlmTableCreate(rltn, "ResultTable");
    CheckVlmResult(h, sess, "Opening table");
    if (!SortOrder.empty())
      CheckVlmResult(VlmTableSetSortOrder(h, SortOrder), sess, "Sorting");
    if (!EngineFilter.empty()) {
      // The filter is set first and then activated. Both results are checked.
      CheckVlmResult(VlmTableSetSQLFilter(h, EngineFilter, 1, true), sess, "Filtering");
      CheckVlmResult(VlmTableActivateFilter(h, true), sess, "Filtering");
    }
    return h;
  }
  TGetResult GetRecord(uint8_t *Buffer, TGetMode Mode, bool DoCheck) override {
    // Only grOK adds to Fetches; end-of-data and failed reads do not count.
    const TGetResult r = TVlmDataSet::GetRecord(Buffer, Mode, DoCheck);
    Fetches += r == grOK;
    return r;
  }
};

// Counts what a control would see.
class TTestLink : public TDataLink {
public:
  // Each counter counts one kind of notification from the dataset through the data source.
  int ActiveChanges = 0, Changes = 0, Scrolls = 0;

protected:
  void ActiveChanged() override { ++ActiveChanges; }
  void DataSetChanged() override { ++Changes; }
  void DataSetScrolled(int) override { ++Scrolls; }
};

class DataSetTest : public TableFilesTest {
protected:
  // The dataset closes before its database. All sessions are then deleted, so the next test starts
  // with none.
  ~DataSetTest() override {
    Ds.Close();
    Db.Close();
    TSessionList::Instance().DeleteAll();
  }

  // Returns false when the lexicon image is not available, and callers fail with
  // kLexiconImageMissing. The dataset is only configured here; each test opens it itself.
  bool OpenLexicon() {
    if (CopyOfLexiconImage(Dir).empty())
      return false;
    Db.SetLocation(Dir / "Tobrask.vlmd");
    Db.Open();
    Ds.SetDatabaseName("Lexicon");
    Ds.TableName = "Tobrask";
    Ds.SortOrder = "NEV";
    return true;
  }
  // The names of the lexicon in walk order, read through the engine.
  std::vector<std::string> EngineNames() {
    std::vector<std::string> out;
    // Reads the names straight from the dataset's table handle, bypassing its buffers, as an
    // independent reference for the walk.
    const int16_t h = Ds.TableHdl();
    std::vector<uint8_t> rec(static_cast<size_t>(VlmTableGetRecSize(h)));
    TVlmRelation &rel = VlmTableAccessor(h)->Relation();
    const int nev = rel.FindColumn("NEV", false);
    // The engine position is saved and restored, so the walk leaves the dataset's record where it
    // was.
    const int32_t keep = VlmTableGetRecNo(h);
    // VlmTableFirst and VlmTableMoveBy return a negative value once there are no more records,
    // which ends the loop.
    for (int16_t r = VlmTableFirst(h); r >= 0; r = VlmTableMoveBy(h, 1)) {
      EXPECT_EQ(VlmTableGetRecord(h, rec.data(), static_cast<int32_t>(rec.size())), 0);
      std::string s;
      EXPECT_GE(rel.GetAsStringA(rec.data(), nev, s), 0);
      std::u16string w;
      // Names are stored in code page 1250 and compared as UTF-8.
      EXPECT_TRUE(IcuDecode(1250, s, w));
      out.push_back(IcuUtf16ToUtf8(w));
    }
    (void)VlmTableSetRecNo(h, keep);
    return out;
  }

  TVlmDatabase Db{"Lexicon"};
  TTableDataSet Ds;
};

TEST_F(DataSetTest, LexiconOpensFillsTheWindowAndWalksBothEnds) {
  if (!OpenLexicon())
    FAIL() << kLexiconImageMissing;
  TDataSource source(&Ds);
  TTestLink link;
  // The link's buffer count becomes the dataset's window. Opening must read just those 10 records.
  link.SetBufferCount(10);
  link.SetDataSource(&source);
  int dataChanges = 0;
  source.OnDataChange = [&](TDataSource &, TField *) { ++dataChanges; };

  Ds.Open();
  EXPECT_EQ(link.ActiveChanges, 1);
  EXPECT_GE(dataChanges, 1);
  EXPECT_EQ(Ds.BufferCount(), 10) << "the link's buffer count";
  EXPECT_EQ(Ds.WindowCount(), 10);
  EXPECT_EQ(Ds.Fetches, 10) << "only the window is read at open";
  EXPECT_TRUE(Ds.Bof());
  EXPECT_FALSE(Ds.Eof());

  const std::vector<std::string> names = EngineNames();
  const auto count = static_cast<int32_t>(names.size());
  // More than 20 records, so the table is larger than the window and the walk must scroll.
  ASSERT_GT(count, 20);
  EXPECT_EQ(Ds.RecordCount(), count);
  EXPECT_EQ(Ds.FieldCount(), 5);
  EXPECT_EQ(Ds.RecNo(), 1);
  // Field names are found regardless of case.
  EXPECT_EQ(Ds.FieldByName("nev").AsString(), names[0]);

  // forwards through the whole walk, one record at a time
  std::vector<std::string> walked;
  // The guard allows one pass more than there are records, in case Eof never becomes true.
  for (int guard = 0; !Ds.Eof() && guard <= count; ++guard) {
    walked.push_back(Ds.FieldByName("NEV").AsString());
    EXPECT_EQ(Ds.RecNo(), static_cast<int32_t>(walked.size()));
    // Next on the last record sets Eof, so the loop collects every record once.
    Ds.Next();
  }
  EXPECT_EQ(walked, names);
  EXPECT_GT(link.Scrolls, 0);
  EXPECT_EQ(link.RecordCount(), 10);
  // After the walk the active record sits on the bottom row of the 10-row view.
  EXPECT_EQ(link.ActiveRecord(), 9) << "the last row of the link's view";

  // at the end: Next moves nothing and changes no buffer
  const std::string last = Ds.FieldByName("NEV").AsString();
  // MoveBy returns the distance actually moved: 0 at the end.
  EXPECT_EQ(Ds.MoveBy(1), 0);
  EXPECT_TRUE(Ds.Eof());
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), last);

  struct TCase {
    const char *What;
    std::function<void()> Move;
    int32_t RecNo;
    bool Bof, Eof;
  } cases[] = {
      {"First", [&] { Ds.First(); }, 1, true, false},
      {"Prior of the first", [&] { Ds.Prior(); }, 1, true, false},
      {"Last", [&] { Ds.Last(); }, count, false, true},
      {"MoveBy -5", [&] { EXPECT_EQ(Ds.MoveBy(-5), -5); }, count - 5, false, false},
      {"MoveBy far past the start", [&] { EXPECT_EQ(Ds.MoveBy(-count), -(count - 6)); }, 1, true, false},
      {"MoveBy 7", [&] { EXPECT_EQ(Ds.MoveBy(7), 7); }, 8, false, false},
      {"RecNo := 15", [&] { Ds.SetRecNo(15); }, 15, false, false},
  };
  for (const TCase &c : cases) {
    c.Move();
    EXPECT_EQ(Ds.RecNo(), c.RecNo) << c.What;
    EXPECT_EQ(Ds.FieldByName("NEV").AsString(), names[static_cast<size_t>(c.RecNo - 1)]) << c.What;
    EXPECT_EQ(Ds.Bof(), c.Bof) << c.What;
    EXPECT_EQ(Ds.Eof(), c.Eof) << c.What;
  }

  // bookmarks come back to their record
  const TDataSet::TBookmark mark = Ds.GetBookmark();
  Ds.First();
  Ds.GotoBookmark(mark);
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), names[14]);
  EXPECT_TRUE(Ds.BookmarkValid(mark));

  // refresh keeps the record and re-reads the window
  const int64_t before = Ds.Fetches;
  // Refresh re-reads the window, so Fetches grows, yet the active record stays.
  Ds.Refresh();
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), names[14]);
  EXPECT_GT(Ds.Fetches, before);

  // a window of 3: the rows around the active record stay in the window
  link.SetBufferCount(3);
  EXPECT_EQ(Ds.BufferCount(), 3);
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), names[14]);
  EXPECT_LE(link.ActiveRecord(), 2);

  Ds.Close();
  // Open and Close each changed the link's active state once.
  EXPECT_EQ(link.ActiveChanges, 2);
  EXPECT_EQ(Ds.FindField("NEV"), nullptr) << "fields are gone after close";
}

// What a grid does: for every row of its view, make it the active record,
// read it, and set the active record back.
TEST_F(DataSetTest, ALinkViewShowsConsecutiveRowsWhileScrollingBothWays) {
  if (!OpenLexicon())
    FAIL() << kLexiconImageMissing;
  TDataSource source(&Ds);
  TTestLink grid;
  grid.SetBufferCount(6);
  grid.SetDataSource(&source);
  Ds.Open();
  const std::vector<std::string> names = EngineNames();
  // The view's row r shows record recNo - active + r. With recNo 12 and active 3, row 0 is record
  // 9, which is names[8]. Setting the active record back must leave RecNo unchanged.
  auto check = [&](const char *What) {
    const int active = grid.ActiveRecord();
    ASSERT_GE(active, 0) << What;
    ASSERT_LT(active, grid.RecordCount()) << What;
    const int32_t recNo = Ds.RecNo();
    for (int row = 0; row < grid.RecordCount(); ++row) {
      grid.SetActiveRecord(row);
      const size_t expected = static_cast<size_t>(recNo - active + row - 1);
      ASSERT_LT(expected, names.size()) << What;
      EXPECT_EQ(Ds.FieldByName("NEV").AsString(), names[expected]) << What << " row " << row;
    }
    grid.SetActiveRecord(active);
    EXPECT_EQ(Ds.RecNo(), recNo) << What;
  };
  check("open");
  for (int i = 0; i < 20; ++i) {
    Ds.Next();
    check("down");
  }
  for (int i = 0; i < 12; ++i) {
    Ds.Prior();
    check("up");
  }
  Ds.MoveBy(-3);
  check("jump up");
  Ds.Last();
  check("last");
  // After Last with a view of 6 rows, the last record is on the bottom row, 5.
  EXPECT_EQ(grid.ActiveRecord(), 5);
  Ds.MoveBy(-8);
  check("up from the end");
  // Growing the view to 12 rows must still show consecutive records around the active one.
  grid.SetBufferCount(12);
  check("a taller grid");
  EXPECT_EQ(grid.RecordCount(), 12);
}

TEST_F(DataSetTest, LexiconFieldsMemoAndPhotoAreReadOncePerBuffer) {
  if (!OpenLexicon())
    FAIL() << kLexiconImageMissing;
  // Without a sort order the dataset walks records in stored order, so reader.GotoRecord(n) reads
  // the same record as the dataset's n-th.
  Ds.SortOrder.clear();
  Ds.Open();
  TVlmRelation &rel = VlmTableAccessor(Ds.TableHdl())->Relation();
  TVlmAccessor reader(rel, "check");
  int photos = 0, withoutPhoto = 0;
  bool hungarianLetter = false;
  for (int32_t n = 1; !Ds.Eof(); ++n, Ds.Next()) {
    ASSERT_EQ(reader.GotoRecord(n), 0);
    auto &foto = static_cast<TBlobField &>(Ds.FieldByName("FOTO"));
    std::string stored;
    ASSERT_EQ(reader.GetBlob(rel.FindColumn("FOTO", false), stored), 0);
    // Notes the blob fetch count before the field is inspected, so the checks below can tell which
    // calls asked the engine.
    const int64_t fetches = Ds.BlobFetchCount();
    if (stored.empty()) {
      EXPECT_TRUE(foto.IsNull()) << n;
      EXPECT_EQ(foto.AsBytes(), "");
      EXPECT_EQ(Ds.BlobFetchCount(), fetches) << "a null photo asks the engine nothing";
      ++withoutPhoto;
    } else {
      EXPECT_FALSE(foto.IsNull());
      EXPECT_EQ(Ds.BlobFetchCount(), fetches) << "IsNull reads only the reference";
      const std::string bytes = foto.AsBytes();
      // The stored blob begins with a two-byte type word. The field returns only the picture after
      // it, which must start like a JPEG or a GIF file.
      EXPECT_EQ(bytes, stored.substr(2)) << "the picture behind its type word, record " << n;
      EXPECT_TRUE(bytes.rfind("\xFF\xD8", 0) == 0 || bytes.rfind("GIF8", 0) == 0) << n;
      std::unique_ptr<TStream> s = Ds.CreateBlobStream(foto, false);
      EXPECT_EQ(s->GetSize(), static_cast<int64_t>(bytes.size()));
      // Seeking before the start clamps to 0, and past the end clamps to the size. Reading at the
      // end returns 0 bytes.
      EXPECT_EQ(s->Seek(-100, soBeginning), 0) << "clamped to the payload";
      EXPECT_EQ(s->Seek(1000, soEnd), static_cast<int64_t>(bytes.size()));
      char c = 0;
      EXPECT_EQ(s->Read(&c, 1), 0);
      ++photos;
    }
    std::string memo;
    ASSERT_EQ(reader.GetMemo(rel.FindColumn("ELETRAJZ", false), memo), 0);
    std::u16string wide;
    ASSERT_TRUE(IcuDecode(1250, memo, wide));
    TField &bio = Ds.FieldByName("ELETRAJZ");
    const int64_t beforeMemo = Ds.BlobFetchCount();
    // Reading the memo twice may fetch it at most once; the second read is served from the
    // buffer's cache.
    EXPECT_EQ(bio.AsString(), IcuUtf16ToUtf8(wide));
    EXPECT_EQ(bio.AsString(), IcuUtf16ToUtf8(wide));
    EXPECT_LE(Ds.BlobFetchCount(), beforeMemo + 1) << "the second read comes from the buffer's cache";
    const std::string name = Ds.FieldByName("NEV").AsString();
    EXPECT_FALSE(name.empty());
    // Set when some name holds one of three multi-byte UTF-8 sequences, which only a correct
    // decoding from code page 1250 yields.
    hungarianLetter |= name.find("\xC3\xB6") != std::string::npos ||
                       name.find("\xC3\xA9") != std::string::npos ||
                       name.find("\xC5\x91") != std::string::npos;
    // Every record of the lexicon has a birth value.
    EXPECT_FALSE(Ds.FieldByName("SZULETETT").IsNull());
  }
  EXPECT_GT(photos, 0);
  EXPECT_GT(withoutPhoto, 0);
  EXPECT_TRUE(hungarianLetter) << "names are decoded from Windows-1250";

  // after a refresh the cached values are fetched again
  Ds.First();
  (void)Ds.FieldByName("ELETRAJZ").AsString();
  const int64_t fetched = Ds.BlobFetchCount();
  Ds.Refresh();
  (void)Ds.FieldByName("ELETRAJZ").AsString();
  // Refresh drops the cached memo, so the next read fetches it exactly once more.
  EXPECT_EQ(Ds.BlobFetchCount(), fetched + 1);
}

TEST_F(DataSetTest, EmptyResultOpensAndTellsItsControls) {
  if (!OpenLexicon())
    FAIL() << kLexiconImageMissing;
  // An engine-side filter that matches no row, so the dataset opens empty.
  Ds.EngineFilter = "NEV = 'nobody of that name'";
  TDataSource source(&Ds);
  int dataChanges = 0;
  source.OnDataChange = [&](TDataSource &, TField *) { ++dataChanges; };
  Ds.Open();
  // Controls are told about the open exactly once even with no rows.
  EXPECT_EQ(dataChanges, 1) << "OnDataChange also without rows";
  EXPECT_TRUE(Ds.IsEmpty());
  EXPECT_EQ(Ds.RecordCount(), 0);
  // An empty dataset reports RecNo 0. Its fields are null and read as empty text.
  EXPECT_EQ(Ds.RecNo(), 0);
  EXPECT_TRUE(Ds.FieldByName("NEV").IsNull());
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), "");
  EXPECT_TRUE(Ds.FieldByName("FOTO").IsNull());
  // Moving in an empty dataset is harmless: MoveBy moves nothing, and Bof and Eof are both true.
  Ds.First();
  Ds.Last();
  EXPECT_EQ(Ds.MoveBy(1), 0);
  EXPECT_TRUE(Ds.Bof() && Ds.Eof());
  // the engine-side filter switched off shows every row
  Ds.SetFiltered(true);
  Ds.SetFilter("NEV LIKE 'B%'");
  EXPECT_FALSE(Ds.IsEmpty());
  // The active record obeys the dataset-side filter: its name starts with "B".
  EXPECT_EQ(Ds.FieldByName("NEV").AsString().substr(0, 1), "B");
}

TEST_F(DataSetTest, DisconnectingTheDatabaseClosesTheDataSet) {
  if (!OpenLexicon())
    FAIL() << kLexiconImageMissing;
  TDataSource source(&Ds);
  TTestLink link;
  link.SetDataSource(&source);
  Ds.Open();
  // The open dataset is registered with the database.
  ASSERT_EQ(Db.DataSetCount(), 1);
  const int16_t h = Ds.TableHdl();
  // Closing the database closes the dataset, deactivates its link, unregisters it and frees its
  // table handle.
  Db.Close();
  EXPECT_FALSE(Ds.Active());
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(Db.DataSetCount(), 0);
  EXPECT_EQ(VlmTableGetRecNo(h), vrcInvalidTableHandle) << "the handle is gone";
  // Opening the dataset again reconnects the closed database.
  Ds.Open(); // connects again
  EXPECT_TRUE(Ds.Active());
  EXPECT_TRUE(Db.Connected());
}

TEST_F(DataSetTest, EveryColumnTypeIsDecodedFromTheRecord) {
  TVlmTableDefs defs;
  // Builds a one-record table with a column of each type through the table file API, then reads it
  // back through the dataset.
  MakeAllTypesDefs(defs);
  auto t = Table("AllTypes");
  TVlmTableFileOptions opts;
  opts.Signature = kTestSignature;
  ASSERT_EQ(t->Create(defs, opts), 0) << Services.LastErrorMsg();
  const TVlmColumnDefs &cols = defs.ColumnDefs;
  auto col = [&](const char *Name) { return cols.Find(Name); };
  TVlmRecord r = t->NewRecord();
  auto set = [&](const char *Name, auto Setter) {
    TVlmValueHolder v;
    const TVlmDataType *type = cols[col(Name)].DataType;
    Setter(*type, *v);
    r.SetValue(col(Name), *v);
  };
  set("ID", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetInteger(V, 1); });
  // S is stored as single-byte text and must read back as the UTF-8 text given in the cases. S300
  // checks that a 300-character string survives whole.
  r.SetAnsiString(col("S"), "\xC1rv\xEDzt\xFBr\xF5");
  r.SetAnsiString(col("S300"), std::string(300, 'x'));
  set("I16", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetInteger(V, -12); });
  set("F", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetDouble(V, 2.5); });
  set("B", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetInteger(V, 200); });
  set("BO", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetInteger(V, 1); });
  set("D", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetDate(V, 2024 * 512 + 2 * 32 + 29); });
  set("E", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetInteger(V, 2); });
  set("T", [](const TVlmDataType &T, TVlmDataValue &V) {
    // The time is 13 h 5 min 7 s 9 ms, counted in milliseconds and multiplied by 10000. It reads
    // back as "13:05:07.009".
    T.SetTime(V, (13 * 3600000LL + 5 * 60000 + 7 * 1000 + 9) * 10000);
  });
  set("LI", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetInteger(V, 123456789); });
  set("DT", [](const TVlmDataType &T, TVlmDataValue &V) {
    // A timestamp packs the date as above together with the milliseconds of the day, giving
    // "1999-12-31 23:59:58.007".
    T.SetTimeStamp(V, TVlmTimeStamp{1999 * 512 + 12 * 32 + 31, 23 * 3600000 + 59 * 60000 + 58 * 1000 + 7});
  });
  set("WS", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetWideString(V, u"\u0151\u0171 wide"); });
  set("I64", [](const TVlmDataType &T, TVlmDataValue &V) { T.SetInteger(V, -9000000000LL); });
  set("G", [](const TVlmDataType &T, TVlmDataValue &V) {
    T.SetGuid(V, TVlmGuid{0x01234567, 0x89AB, 0xCDEF, {0, 1, 2, 3, 4, 5, 6, 7}});
  });
  ASSERT_EQ(t->SetWideMemo(r, col("WM"), u"abc"), 0);
  // AppendRecord returns the new record's number, 1.
  ASSERT_EQ(t->AppendRecord(r), 1);
  ASSERT_EQ(t->Close(), 0);

  // The database location is the directory itself, not a .vlmd file.
  Db.SetLocation(Dir.Path());
  Db.Open();
  Ds.SetDatabaseName("Lexicon");
  Ds.TableName = "AllTypes";
  Ds.Open();
  struct TCase {
    const char *Field;
    TFieldType Type;
    std::string Text;
  } cases[] = {
      {"S", ftString, "\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91"},
      {"S300", ftString, std::string(300, 'x')},
      {"I16", ftSmallint, "-12"},
      {"F", ftFloat, "2.5"},
      {"B", ftByte, "200"},
      {"BO", ftBoolean, "True"},
      {"D", ftDate, "2024-02-29"},
      {"E", ftWideString, "b"},
      {"T", ftTime, "13:05:07.009"},
      {"LI", ftInteger, "123456789"},
      {"DT", ftDateTime, "1999-12-31 23:59:58.007"},
      {"WS", ftWideString, "\xC5\x91\xC5\xB1 wide"},
      {"I64", ftLargeint, "-9000000000"},
      {"G", ftGuid, "{01234567-89AB-CDEF-0001-020304050607}"},
      {"WM", ftWideMemo, "abc"},
      {"CH", ftDate, ""},
  };
  for (const TCase &c : cases) {
    TField &f = Ds.FieldByName(c.Field);
    EXPECT_EQ(f.DataType(), c.Type) << c.Field;
    EXPECT_EQ(f.AsString(), c.Text) << c.Field;
  }
  EXPECT_EQ(Ds.FieldByName("I64").AsLargeInt(), -9000000000LL);
  EXPECT_DOUBLE_EQ(Ds.FieldByName("F").AsFloat(), 2.5);
  // M and BL are never set and read as null.
  EXPECT_TRUE(Ds.FieldByName("M").IsNull());
  EXPECT_TRUE(Ds.FieldByName("BL").IsNull());
  // Text that is not a number throws EDatabaseError, as does an unknown field name.
  EXPECT_THROW(Ds.FieldByName("S").AsInteger(), EDatabaseError);
  EXPECT_THROW(Ds.FieldByName("nosuchfield"), EDatabaseError);
}

// Blobs whose stored bytes say "linked": a header 2 x format - 1, a name
// length and a name.
TEST_F(DataSetTest, LinkedBlobsAreReadOnlyInsideTheDatabaseDirectory) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  auto t = Table("Linked");
  TVlmTableFileOptions opts;
  opts.Signature = kTestSignature;
  ASSERT_EQ(t->Create(defs, opts), 0) << Services.LastErrorMsg();
  // Builds a linked blob: the two-byte header, a 16-bit little-endian name length, then the name.
  // LengthDelta lets the length claim more bytes than follow. For "pic.bin" and 40 the length is
  // 47, but only 7 name bytes follow.
  auto linked = [](const std::string &Name, int LengthDelta) {
    std::string b = "\x0B";
    b += '\0'; // format 6 (JPEG), linked: 2 x 6 - 1
    const auto len = static_cast<uint16_t>(Name.size() + static_cast<size_t>(LengthDelta));
    b += static_cast<char>(len & 0xFF);
    b += static_cast<char>(len >> 8);
    return b + Name;
  };
  struct TCase {
    const char *Name;
    std::string Stored;
    std::string Expect; // bytes, or the start of the error message
    bool Fails;
  } cases[] = {
      {"inside", linked("pic.bin", 0), "picture bytes", false},
      {"name longer than stored", linked("pic.bin", 40), "Reading blob", true},
      {"outside the directory", linked("../secret.bin", 0), "Reading blob", true},
      {"absolute path", linked((fs::path(Dir.Path()) / ".." / "secret.bin").string(), 0), "Reading blob",
       true},
      {"missing file", linked("nothere.bin", 0), "Linked blob file", true},
      {"embedded, header 0", std::string("\0\0abc", 5), "abc", false},
      {"shorter than its header", std::string("\x02", 1), "", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TVlmRecord r = t->NewRecord();
    r.SetAnsiString(0, cases[i].Name);
    ASSERT_EQ(t->SetBlob(r, 4, cases[i].Stored), 0);
    // Records are appended in case order, so the dataset's walk below meets the cases in the same
    // order.
    ASSERT_EQ(t->AppendRecord(r), static_cast<int32_t>(i + 1));
  }
  ASSERT_EQ(t->Close(), 0);
  // Written after the table is closed: pic.bin inside the directory, and secret.bin in its parent.
  // The escaping cases therefore point at a real file that must still be refused.
  std::ofstream(Dir / "pic.bin", std::ios::binary) << "picture bytes";
  std::ofstream(fs::path(Dir.Path()).parent_path() / "secret.bin", std::ios::binary) << "secret";

  Db.SetLocation(Dir.Path());
  Db.Open();
  Ds.SetDatabaseName("Lexicon");
  Ds.TableName = "Linked";
  Ds.Open();
  for (const TCase &c : cases) {
    ASSERT_EQ(Ds.FieldByName("NEV").AsString(), c.Name);
    TBlobField &f = static_cast<TBlobField &>(Ds.FieldByName("FOTO"));
    // Failing cases must throw EDatabaseError whose message starts with Expect; rfind(x, 0) == 0
    // is a prefix test.
    if (c.Fails) {
      try {
        (void)f.AsBytes();
        ADD_FAILURE() << c.Name << ": no exception";
      } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message().rfind(c.Expect, 0), 0u) << c.Name << ": " << e.Message();
      }
    } else {
      // An embedded blob with header 0 gives the bytes after its header. A blob shorter than its
      // header gives empty bytes rather than an error.
      EXPECT_EQ(f.AsBytes(), c.Expect) << c.Name;
    }
    Ds.Next();
  }
  // secret.bin lies outside Dir, so it is removed here.
  fs::remove(fs::path(Dir.Path()).parent_path() / "secret.bin");
}

// Stored lengths and texts that claim more than their room are cut to it.
TEST_F(DataSetTest, LengthsThatExceedTheirColumnAreBounded) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  auto t = Table("Damaged");
  TVlmTableFileOptions opts;
  opts.Signature = kTestSignature;
  ASSERT_EQ(t->Create(defs, opts), 0) << Services.LastErrorMsg();
  TVlmRecord first = t->NewRecord();
  first.SetAnsiString(0, "plain");
  // Keeps record 1 undamaged, since the open checks it.
  ASSERT_EQ(t->AppendRecord(first), 1); // the open checks record 1 itself
  TVlmRecord r = t->NewRecord();
  r.SetAnsiString(0, std::string(50, 'a'));
  r.SetAnsiString(1, "b");
  ASSERT_EQ(t->AppendRecord(r), 2);
  ASSERT_EQ(t->Close(), 0);
  // NEV is stored as: null byte 1, length byte 50, 50 characters; make the
  // length byte claim 200
  const std::string file = Dir / "Damaged.vlmt";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Finds NEV of record 2 in the raw file: byte 1, length byte 0x32 (50), then the 50 characters.
  // The length byte is then raised to 200.
  const size_t at = bytes.find(std::string("\x01\x32") + std::string(50, 'a'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = static_cast<char>(200);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  Db.SetLocation(Dir.Path());
  Db.Open();
  Ds.SetDatabaseName("Lexicon");
  Ds.TableName = "Damaged";
  Ds.Open();
  Ds.Next();
  // The read is cut to the column's room, giving the 50 characters. SZULETETT after it still reads
  // correctly.
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), std::string(50, 'a')) << "never past the column";
  EXPECT_EQ(Ds.FieldByName("SZULETETT").AsString(), "b");

  // a zero-terminated field that is full has no terminator
  char16_t full[4] = {u'a', u'b', u'c', u'd'};
  // Reads up to the first NUL or up to the given length, whichever comes first.
  EXPECT_EQ(VlmBoundedText(full, 4), u"abcd");
  char16_t shorter[4] = {u'a', u'\0', u'c', u'd'};
  EXPECT_EQ(VlmBoundedText(shorter, 4), u"a");
}

TEST_F(DataSetTest, ALargeTableIsWalkedThroughTheWindowOnly) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  auto t = Table("Large");
  TVlmTableFileOptions opts;
  opts.Signature = kTestSignature;
  ASSERT_EQ(t->Create(defs, opts), 0) << Services.LastErrorMsg();
  // 20000 records against a window of 25, to show that the dataset reads only windows.
  constexpr int32_t kRows = 20000;
  TVlmRecord r = t->NewRecord();
  for (int32_t n = 1; n <= kRows; ++n) {
    r.SetAnsiString(0, "N" + std::to_string(n));
    ASSERT_EQ(t->AppendRecord(r), n);
  }
  ASSERT_EQ(t->Close(), 0);

  Db.SetLocation(Dir.Path());
  Db.Open();
  Ds.SetDatabaseName("Lexicon");
  Ds.TableName = "Large";
  TDataSource source(&Ds);
  TTestLink link;
  link.SetBufferCount(25);
  link.SetDataSource(&source);
  Ds.Open();
  EXPECT_EQ(Ds.RecordCount(), kRows);
  Ds.Last();
  EXPECT_EQ(Ds.RecNo(), kRows);
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), "N" + std::to_string(kRows));
  // Opening reads one window and Last another. The + 2 allows for one extra fetch each.
  EXPECT_LE(Ds.Fetches, 2 * 25 + 2) << "opening and going to the end read two windows, not the table";
  // Jumping to record 10000 reads one more window, not the records in between.
  Ds.SetRecNo(kRows / 2);
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), "N" + std::to_string(kRows / 2));
  EXPECT_LE(Ds.Fetches, 3 * 25 + 3);
  // page down through the rest
  int32_t moved = 0;
  // Pages down 25 records at a time. Each MoveBy returns only what it actually moved, so the sum
  // is exactly the 10000 records from the middle to the end.
  while (!Ds.Eof())
    moved += Ds.MoveBy(25);
  EXPECT_EQ(moved, kRows - kRows / 2);
  EXPECT_EQ(Ds.FieldByName("NEV").AsString(), "N" + std::to_string(kRows));
}

} // namespace
