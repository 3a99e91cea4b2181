// Heap data files through the page manager: the written bytes, record
// numbers, field images of every column type, header damage and the
// auto-increment counter.
#include <gtest/gtest.h>

#include "engine/tables/VlmBPlusDataFile.h"
#include "engine/tables/VlmHeapDataFile.h"
#include "storage/FaultyFileSystem.h"
#include "tables/TableFilesFixture.h"

namespace {

using DataFileTest = TableFilesTest;

TEST_F(DataFileTest, LexiconTableIsWrittenToTheByteAndReadsBack) {
  MakeLexiconTable(3);
  std::string t = Dir.ReadFile("Tobrask.vlmt");
  ASSERT_EQ(t.size(), 24576u); // 16384 + 3 x 164 rounded up to whole tiles
  // The header is read by the offsets the other tests patch: level 6 at 4, cipher byte 1 at 6,
  // record count 3 at 7 and next record id 1 at 15.
  EXPECT_EQ(HexOf(t.substr(0, 23)), "64aa57ff"
                                    "0600"
                                    "01"
                                    "03000000"
                                    "00000000"
                                    "01000000"
                                    "00000000");
  // 4525 holds the descriptor length, the same offset the damage cases below patch.
  EXPECT_EQ(GetLE<int32_t>(t, 4525), 11855);
  EXPECT_EQ(GetLE<uint16_t>(t, 4529), 40); // the signature's length
  // Record 2 at 16384 + 164: NEV = 01, length 5, "Név 2" then zeros.
  const size_t r2 = 16384 + 164;
  EXPECT_EQ(HexOf(t.substr(r2, 8)), "01054ee976203200");
  // NEV takes 52 bytes (one flag byte, one length byte, 50 characters), so the 45 zeros after the
  // 5 text bytes run to the field's end.
  EXPECT_EQ(t.substr(r2 + 7, 45), std::string(45, '\0'));
  EXPECT_EQ(HexOf(t.substr(r2 + 104, 2)), "0000"); // ELHUNYT is NULL
  EXPECT_EQ(GetLE<int32_t>(t, r2 + 156), 2);       // memo block of record 2
  EXPECT_GT(GetLE<int32_t>(t, r2 + 160), 1);       // its blob block

  auto tab = Table();
  ASSERT_EQ(tab->Open(true), 0) << Services.LastErrorMsg();
  EXPECT_EQ(tab->RecordCount(), 3);
  EXPECT_EQ(tab->Defs().CollationName, "Hungarian_ci_as");
  EXPECT_EQ(tab->Data().Version(), 6);
  for (int n = 1; n <= 3; ++n) {
    TVlmRecord r = tab->NewRecord();
    ASSERT_EQ(tab->ReadRecord(n, r), 0);
    // The same field is read two ways: GetAnsiString gives the stored byte E9, GetText the text as
    // written in the source.
    EXPECT_EQ(r.GetAnsiString(0), "N\xE9v " + std::to_string(n));
    EXPECT_EQ(r.GetText(0), "Név " + std::to_string(n));
    EXPECT_TRUE(r.IsNull(2));
    std::string memo, blob;
    ASSERT_EQ(tab->GetMemo(r, 3, memo), 0);
    EXPECT_EQ(memo, MemoText(n));
    ASSERT_EQ(tab->GetBlob(r, 4, blob), 0);
    EXPECT_EQ(blob, BlobBytes(n));
    EXPECT_EQ(tab->Blob()->ReadBlobType(r.GetBlockRef(4)), 0);
  }
}

TEST_F(DataFileTest, RecordNumbersStayInsideTheTable) {
  TVlmTableDefs defs;
  defs.CollationName = "Hungarian_ci_as";
  defs.ColumnDefs.Add("I", TVlmDataType::GetDataType(ctLongInt, false, 6), 0);
  auto t = Table("Nums");
  ASSERT_EQ(t->Create(defs), 0);
  TVlmDataFile &d = t->Data();
  // An empty table answers -19 for first and last, the same code ReadRecord gives for numbers
  // outside 1..RecordCount.
  EXPECT_EQ(d.GetFirstRecordNo(), -19);
  EXPECT_EQ(d.GetLastRecordNo(), -19);
  uint8_t rec[4];
  for (int32_t i = 1; i <= 3; ++i) {
    std::memcpy(rec, &i, 4);
    // InsertRecord returns the new record number, counting from 1.
    ASSERT_EQ(d.InsertRecord(rec), i);
  }
  EXPECT_EQ(d.GetFirstRecordNo(), 1);
  EXPECT_EQ(d.GetNextRecordNo(2), 3);
  // Stepping past either end gives -19, not 0.
  EXPECT_EQ(d.GetNextRecordNo(3), -19);
  EXPECT_EQ(d.GetPrevRecordNo(1), -19);
  EXPECT_EQ(d.GetLastRecordNo(), 3);
  for (int32_t bad : {0, -1, 4})
    EXPECT_EQ(d.ReadRecord(bad, rec), -19) << bad;
  // WriteRecord takes 1..count+1: 0 and 5 give -3, while 4 (count+1) succeeds without raising
  // RecordCount.
  EXPECT_EQ(d.WriteRecord(0, rec), -3);
  EXPECT_EQ(d.WriteRecord(5, rec), -3);
  EXPECT_EQ(d.WriteRecord(4, rec), 0); // just after the last: allowed, count unchanged
  EXPECT_EQ(d.RecordCount(), 3);
  // Deleting removes the last record; record 2 is untouched.
  ASSERT_EQ(d.DeleteRecord(2), 0);
  EXPECT_EQ(d.RecordCount(), 2);
  // Record 2 still holds its value 2, because the deletion took record 3.
  ASSERT_EQ(d.ReadRecord(2, rec), 0);
  EXPECT_EQ(GetLE<int32_t>(std::string(reinterpret_cast<char *>(rec), 4), 0), 2);
  EXPECT_EQ(d.ReadRecord(3, rec), -19);
  ASSERT_EQ(d.Clear(), 0);
  EXPECT_EQ(d.RecordCount(), 0);
  ASSERT_EQ(t->Close(), 0);
  EXPECT_EQ(Dir.ReadFile("Nums.vlmt").size(), 16384u); // shrunk to the header
}

TEST_F(DataFileTest, EveryColumnTypeImageRoundTrips) {
  TVlmTableDefs defs;
  MakeAllTypesDefs(defs);
  auto t = Table("All");
  ASSERT_EQ(t->Create(defs), 0) << Services.LastErrorMsg();
  const auto &cols = t->Columns();
  TVlmRecord r = t->NewRecord();
  // Finds the column by name, lets Setter fill a value holder through that column's data type,
  // then stores it in r; the name must exist.
  auto set = [&](const char *Name, auto Setter) {
    int c = cols.Find(Name);
    TVlmValueHolder v;
    Setter(cols[c].DataType, *v);
    r.SetValue(c, *v);
  };
  set("ID", [](auto T, auto &V) { T->SetInteger(V, 17); });
  set("CH", [](auto T, auto &V) { T->SetAnsiString(V, "x"); });
  set("S", [](auto T, auto &V) { T->SetAnsiString(V, "\xE1rv\xEDz"); });
  set("S300", [](auto T, auto &V) { T->SetAnsiString(V, std::string(280, 'q')); });
  set("I16", [](auto T, auto &V) { T->SetInteger(V, -7); });
  set("F", [](auto T, auto &V) { T->SetDouble(V, 3.25); });
  set("B", [](auto T, auto &V) { T->SetInteger(V, 200); });
  set("BO", [](auto T, auto &V) { T->SetInteger(V, 1); });
  set("D", [](auto T, auto &V) { T->ConvertFromString(V, "2024-02-29"); });
  set("E", [](auto T, auto &V) { T->SetInteger(V, 2); });
  set("L", [](auto T, auto &V) { T->SetInteger(V, 5); });
  set("T", [](auto T, auto &V) { T->ConvertFromString(V, "13:45:10.250"); });
  set("T2", [](auto T, auto &V) { T->ConvertFromString(V, "08:30"); });
  set("LI", [](auto T, auto &V) { T->SetInteger(V, -100000); });
  set("DT", [](auto T, auto &V) { T->ConvertFromString(V, "1999-12-31 23:59:58.125"); });
  set("WS", [](auto T, auto &V) { T->SetWideString(V, u"őű€"); });
  set("I64", [](auto T, auto &V) { T->SetInteger(V, -(int64_t{1} << 40)); });
  set("G", [](auto T, auto &V) { T->SetGuid(V, TVlmGuid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}); });
  set("calc", [](auto T, auto &V) { T->SetInteger(V, 9); });
  ASSERT_EQ(t->SetMemo(r, cols.Find("M"), "memo"), 0);
  ASSERT_EQ(t->SetWideMemo(r, cols.Find("WM"), u"széles"), 0);
  ASSERT_EQ(t->SetBlob(r, cols.Find("BL"), std::string("\x01\x00xyz", 5)), 0);
  // Display texts are taken before writing, to compare after reopening; memo, wide memo and blob
  // columns get an empty string, and the comparison below skips them.
  std::vector<std::string> texts;
  for (int c = 0; c < cols.GetCount(); ++c)
    texts.push_back(cols[c].ColumnType() == ctMemo || cols[c].ColumnType() == ctWideMemo ||
                            cols[c].ColumnType() == ctBlob
                        ? std::string()
                        : r.GetText(c));
  ASSERT_EQ(t->AppendRecord(r), 1);
  // A record with no values set is appended as record 2 and checked for NULLs after reopening.
  ASSERT_EQ(t->AppendRecord(t->NewRecord()), 2); // all NULL
  // A nullable Int16 at level 6: null byte first, then the value.
  const int i16 = cols.Find("I16");
  // Trace: 01 is the null byte, then f9ff is -7 as a little-endian int16.
  EXPECT_EQ(HexOf(std::string(reinterpret_cast<const char *>(r.Data()) + cols[i16].Position, 3)), "01f9ff");
  ASSERT_EQ(t->Close(), 0);

  auto u = Table("All");
  ASSERT_EQ(u->Open(false), 0) << Services.LastErrorMsg();
  TVlmRecord back = u->NewRecord();
  ASSERT_EQ(u->ReadRecord(1, back), 0);
  // The whole record image must match byte for byte, not just the displayed texts.
  EXPECT_EQ(std::memcmp(back.Data(), r.Data(), r.Size()), 0);
  for (int c = 0; c < cols.GetCount(); ++c)
    if (!texts[static_cast<size_t>(c)].empty()) {
      EXPECT_EQ(back.GetText(c), texts[static_cast<size_t>(c)]) << cols[c].Name;
    }
  // The date entered as 2024-02-29 is shown as day.month.year.
  EXPECT_EQ(back.GetText(cols.Find("D")), "29.02.2024");
  std::string memo, blob;
  std::u16string wide;
  ASSERT_EQ(u->GetMemo(back, cols.Find("M"), memo), 0);
  ASSERT_EQ(u->GetWideMemo(back, cols.Find("WM"), wide), 0);
  ASSERT_EQ(u->GetBlob(back, cols.Find("BL"), blob), 0);
  EXPECT_EQ(memo, "memo");
  EXPECT_EQ(wide, u"széles");
  EXPECT_EQ(blob, std::string("\x01\x00xyz", 5));
  // The blob written with a leading 01 byte reads back as type 1, while the lexicon blobs above
  // read 0.
  EXPECT_EQ(u->Blob()->ReadBlobType(back.GetBlockRef(cols.Find("BL"))), 1);
  ASSERT_EQ(u->ReadRecord(2, back), 0);
  for (int c = 1; c < cols.GetCount(); ++c)
    if (cols[c].DataType->Nullable()) {
      EXPECT_TRUE(back.IsNull(c)) << cols[c].Name;
    }
}

TEST_F(DataFileTest, LevelFiveTablesKeepTheNullByteLast) {
  TVlmTableDefs defs;
  defs.CollationName = "Hungarian_ci_as";
  defs.ColumnDefs.Add("I", TVlmDataType::GetDataType(ctInt16, true, 5), 0);
  defs.ColumnDefs.Add("S", TVlmDataType::GetStringType(ctString, true, 3, "Hungarian_ci_as", 5), 0);
  auto t = Table("L5");
  TVlmTableFileOptions opts;
  opts.Level = 5;
  ASSERT_EQ(t->Create(defs, opts), 0);
  TVlmRecord r = t->NewRecord();
  TVlmValueHolder v;
  defs.ColumnDefs[0].DataType->SetInteger(*v, 7);
  r.SetValue(0, *v);
  r.SetAnsiString(1, "ab");
  ASSERT_EQ(t->AppendRecord(r), 1);
  ASSERT_EQ(t->Close(), 0);
  std::string bytes = Dir.ReadFile("L5.vlmt");
  // The level sits at offset 4, where the level-6 header has 0600.
  EXPECT_EQ(GetLE<int16_t>(bytes, 4), 5);
  // Trace: 0700 is 7, then its null byte 01; S has length 02, "ab", one spare 00 for its size 3,
  // then its null byte 01.
  EXPECT_EQ(HexOf(bytes.substr(16384, 8)), "070001"
                                           "02616200"
                                           "01");
  auto u = Table("L5");
  ASSERT_EQ(u->Open(true), 0) << Services.LastErrorMsg();
  EXPECT_EQ(u->Data().Version(), 5);
  TVlmRecord back = u->NewRecord();
  ASSERT_EQ(u->ReadRecord(1, back), 0);
  EXPECT_EQ(back.GetText(0), "7");
  EXPECT_EQ(back.GetAnsiString(1), "ab");
}

TEST_F(DataFileTest, WrittenFilesAreDeterministic) {
  // Same content under two names gives byte-identical data, memo and blob files, so the table name
  // is written into none of them.
  MakeLexiconTable(4, "One");
  MakeLexiconTable(4, "Two");
  for (const char *ext : {".vlmt", ".vlmm", ".vlmb"})
    EXPECT_TRUE(Dir.ReadFile(std::string("One") + ext) == Dir.ReadFile(std::string("Two") + ext)) << ext;
}

TEST_F(DataFileTest, FailedFlushIsAWriteError) {
  TFaultyFileSystem faulty(Fs);
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  TVlmTableFileSet t(Services, Pm, faulty, "", "Faulty");
  ASSERT_EQ(t.Create(defs), 0);
  TVlmRecord r = t.NewRecord();
  ASSERT_EQ(t.AppendRecord(r), 1);
  // The next write fails, and the first Flush is the one that makes it.
  faulty.FailWriteAt = faulty.WriteCount + 1;
  EXPECT_EQ(t.Flush(), -3);
  // The error message must name the data file that failed.
  EXPECT_NE(Services.LastErrorMsg().find("Faulty.vlmt"), std::string::npos) << Services.LastErrorMsg();
  EXPECT_EQ(t.Flush(), 0); // the page stayed modified and is written now
  ASSERT_EQ(t.Close(), 0);
  auto u = Table("Faulty");
  ASSERT_EQ(u->Open(true), 0);
  // After the retry, the appended record survives a reopen.
  EXPECT_EQ(u->RecordCount(), 1);
}

TEST_F(DataFileTest, StoredLengthAboveTheMaximumIsClamped) {
  MakeLexiconTable(1);
  std::string t = Dir.ReadFile("Tobrask.vlmt");
  // Record 1 starts at 16384; its second byte is set to 200, above the 50-character limit.
  t[16384 + 1] = static_cast<char>(200); // NEV's length byte
  Dir.WriteFile("Tobrask.vlmt", t);
  auto tab = Table();
  ASSERT_EQ(tab->Open(true), 0);
  TVlmRecord r = tab->NewRecord();
  ASSERT_EQ(tab->ReadRecord(1, r), 0);
  // Reading caps the text at 50 characters instead of failing.
  EXPECT_EQ(r.GetAnsiString(0).size(), 50u);
}

// Each fixture patches a good file; opening must answer the code.
TEST_F(DataFileTest, DamagedHeadersAreRefused) {
  MakeLexiconTable(2, "Good");
  const std::string good = Dir.ReadFile("Good.vlmt");
  struct {
    const char *What;
    size_t Offset;
    std::string Bytes;
    // Code is positive; Open must return its negation.
    int16_t Code;
  } cases[] = {
      {"zero magic", 0, std::string(4, '\0'), 124},
      {"level 7", 4, std::string("\x07\x00", 2), 134},
      {"level 4", 4, std::string("\x04\x00", 2), 124},
      {"cipher method", 6, "\x05", 117},
      {"count beyond the file", 7, std::string("\x00\x10\x00\x00", 4), 134},
      {"negative count", 7, std::string("\xff\xff\xff\xff", 4), 134},
      {"51 index names", 23, std::string("\x33\x00", 2), 134},
      {"negative descriptor length", 4525, std::string("\xff\xff\xff\xff", 4), 134},
      {"descriptor beyond the file", 4525, std::string("\x00\x00\x01\x00", 4), 134},
      {"short descriptor", 4525, std::string("\x20\x00\x00\x00", 4), 134},
      {"signature mark", 4529 + 2 + 14, "x", 38},
  };
  for (const auto &c : cases) {
    std::string bad = good;
    // Each case overwrites Bytes.size() bytes at Offset in a fresh copy of the good file.
    bad.replace(c.Offset, c.Bytes.size(), c.Bytes);
    Dir.WriteFile("Bad.vlmt", bad);
    std::string name = "Bad.vlmt";
    TVlmHeapDataFile f(Services, Storage(name));
    TVlmTableDefs defs;
    EXPECT_EQ(f.Open(true, false, nullptr, defs), -c.Code) << c.What << ": " << Services.LastErrorMsg();
  }
  // A B+ data file: its header is read, then its record tree, whose header
  // here claims no pages at all: damage.
  TBytes head;
  // A 33-byte B+ header (magic, level 6, 12 as the next record id, a 1 byte, 22 zeros) followed by
  // the good file's bytes from offset 23 through the end of its descriptor, 4525 + 4 + 11855,
  // padded to 24576.
  head.U32(kVlmBPlusMagic).U16(6).U32(12).U8(1).Zeros(22);
  std::string bplus = head.Out + good.substr(23, 4502 + 4 + 11855);
  bplus.resize(24576, '\0');
  Dir.WriteFile("BPlus.vlmt", bplus);
  // OpenFile chooses the class from the header magic, so this file yields a TVlmBPlusDataFile.
  auto f = TVlmDataFile::OpenFile(Services, Storage("BPlus.vlmt"), true, false);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(dynamic_cast<TVlmBPlusDataFile *>(f.get()), nullptr);
  TVlmTableDefs defs;
  // Open fails with -134, yet the 5 column definitions and the record id 12 were already read:
  // header and descriptor come before the record tree.
  EXPECT_EQ(f->Open(true, false, nullptr, defs), -134);
  EXPECT_EQ(defs.ColumnDefs.GetCount(), 5);
  EXPECT_EQ(f->NextRecordId(), 12);
  f.reset();
  // With level 7 OpenFile still returns a file, and only Open refuses it.
  bplus[4] = 7;
  Dir.WriteFile("BPlus.vlmt", bplus);
  f = TVlmDataFile::OpenFile(Services, Storage("BPlus.vlmt"), true, false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Open(true, false, nullptr, defs), -134);
  Dir.WriteFile("Empty.vlmt", "");
  // An empty file gives nullptr from OpenFile with code 124, the code the zero-magic case gets.
  EXPECT_EQ(TVlmDataFile::OpenFile(Services, Storage("Empty.vlmt"), true, false), nullptr);
  EXPECT_EQ(Services.LastErrorCode(), 124);
}

TEST_F(DataFileTest, ProtectedTableChecksItsPassword) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  auto t = Table("Prot");
  TVlmTableFileOptions opts;
  opts.Cryptor = TVlmTableCryptor(emProtection, "Titok1");
  ASSERT_EQ(t->Create(defs, opts), 0);
  ASSERT_EQ(t->Close(), 0);
  // Protection puts 2 in the cipher byte, where an unprotected header has 1.
  EXPECT_EQ(static_cast<uint8_t>(Dir.ReadFile("Prot.vlmt")[6]), 2);
  auto u = Table("Prot");
  // Opening with no cryptor and opening with a password that differs only in case both give -38,
  // so the check is case-sensitive.
  EXPECT_EQ(u->Open(true), -38);
  TVlmTableCryptor wrong(emProtection, "titok1");
  EXPECT_EQ(u->Open(true, &wrong), -38);
  TVlmTableCryptor right(emProtection, "Titok1");
  EXPECT_EQ(u->Open(true, &right), 0);
}

TEST_F(DataFileTest, CreationIsRefusedCleanly) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  {
    auto t = Table("Ciph");
    TVlmTableFileOptions opts;
    opts.Cryptor = TVlmTableCryptor(emBlowfish, "x");
    // A Blowfish cryptor is refused with -117, the code an unknown cipher byte gets, and no data
    // file is left behind.
    EXPECT_EQ(t->Create(defs, opts), -117);
    EXPECT_FALSE(Fs.FileExists("Ciph.vlmt"));
  }
  Dir.WriteFile("Exists.vlmt", "x");
  auto t = Table("Exists");
  // An existing file gives -72 and keeps its contents.
  EXPECT_EQ(t->Create(defs), -72);
  EXPECT_EQ(Dir.ReadFile("Exists.vlmt"), "x");
  TVlmTableDefs none;
  none.CollationName = "Hungarian_ci_as";
  auto e = Table("NoCols");
  // A table with no columns gives -134 and leaves no file.
  EXPECT_EQ(e->Create(none), -134);
  EXPECT_FALSE(Fs.FileExists("NoCols.vlmt"));
}

TEST_F(DataFileTest, IndexNamesAndRecordIdsLiveInTheHeader) {
  MakeLexiconTable(0, "Idx");
  TVlmHeapDataFile f(Services, Storage("Idx.vlmt"));
  TVlmTableDefs defs;
  ASSERT_EQ(f.Open(false, false, nullptr, defs), 0);
  f.IndexNames() = {"ByName", "ByBirth"};
  ASSERT_EQ(f.WriteIndexNames(), 0);
  f.IndexNames().assign(51, "I");
  // 51 names and a 45-character name are both refused with -134, the same code a header claiming
  // 51 names gets.
  EXPECT_EQ(f.WriteIndexNames(), -134);
  f.IndexNames() = {std::string(45, 'n')};
  EXPECT_EQ(f.WriteIndexNames(), -134);
  // Reloading from the header brings back the two names last written.
  ASSERT_EQ(f.ReadIndexNames(), 0);
  EXPECT_EQ(f.IndexNames(), (std::vector<std::string>{"ByName", "ByBirth"}));
  // With argument 1 the name ByName is removed.
  f.DeleteIndexName(1);
  EXPECT_EQ(f.IndexNames(), (std::vector<std::string>{"ByBirth"}));

  // Ids count from 1 in a fresh table; RevokeRecordId lowers the counter only for the latest id
  // issued.
  EXPECT_EQ(f.ObtainNewRecordId(), 1);
  EXPECT_EQ(f.ObtainNewRecordId(), 2);
  ASSERT_EQ(f.RevokeRecordId(2), 0); // the last id handed out comes back
  EXPECT_EQ(f.ReadNextRecordId(), 2);
  EXPECT_EQ(f.ObtainNewRecordId(), 2);
  EXPECT_EQ(f.ObtainNewRecordId(), 3);
  ASSERT_EQ(f.RevokeRecordId(2), 0); // not the last one: nothing happens
  // Trace: 1 and 2 issued; revoking 2 sets next to 2; 2 and 3 issued, so next is 4; revoking 2
  // then changes nothing.
  EXPECT_EQ(f.ReadNextRecordId(), 4);
  ASSERT_EQ(f.Flush(), 0);
  f.Close();
  std::string bytes = Dir.ReadFile("Idx.vlmt");
  EXPECT_EQ(GetLE<int32_t>(bytes, 15), 4);
  // DeleteIndexName changed only the in-memory list: offset 23 still holds the 2 names last
  // written.
  EXPECT_EQ(GetLE<int16_t>(bytes, 23), 2);
}

} // namespace
