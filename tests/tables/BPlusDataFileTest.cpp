// B+ data files: records in the record tree keyed by their record id, the
// header and tree layout, walking by record id, and refused definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmBPlusDataFile.h"
#include "tables/TableFilesFixture.h"

namespace {

class BPlusDataFileTest : public TableFilesTest {
protected:
  // "_XXX" RecordId, NAME String(20), N LongInt: 4 + 22 + 5 = 31 bytes.
  static void MakeDefs(TVlmTableDefs &Defs) {
    Defs.CollationName = "Hungarian_ci_as";
    auto &c = Defs.ColumnDefs;
    c.Clear();
    int id = c.Add("_XXX", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
    static_cast<TVlmRecordIdColumnDef &>(c[id]).IndexSpec = "_XXX";
    c.Add("NAME", TVlmDataType::GetStringType(ctString, true, 20, "Hungarian_ci_as", 6), 0);
    c.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  }
  static std::vector<uint8_t> Record(int32_t Id, int32_t N) {
    std::vector<uint8_t> r(31, 0);
    VlmStore<int32_t>(r.data(), Id);
    r[4] = 1;
    r[5] = 3;
    std::memcpy(r.data() + 6, "abc", 3);
    r[26] = 1;
    VlmStore<int32_t>(r.data() + 27, N);
    return r;
  }
  static int32_t NOf(const std::vector<uint8_t> &R) { return VlmLoad<int32_t>(R.data() + 27); }
  std::unique_ptr<TVlmBPlusDataFile> NewFile(const std::string &Name = "B.vlmt") {
    TVlmTableDefs defs;
    MakeDefs(defs);
    auto f = std::make_unique<TVlmBPlusDataFile>(Services, Storage(Name));
    EXPECT_EQ(f->NewFile(6, nullptr, defs), 0) << Services.LastErrorMsg();
    return f;
  }
};

TEST_F(BPlusDataFileTest, RecordsAreKeptAndWalkedByRecordId) {
  std::map<int32_t, int32_t> model; // id -> N
  {
    auto f = NewFile();
    EXPECT_EQ(f->GetFirstRecordNo(), -19);
    EXPECT_EQ(f->GetLastRecordNo(), -19);
    std::mt19937 rng(7);
    while (model.size() < 600) {
      int32_t id = 1 + static_cast<int32_t>(rng() % 5000);
      if (model.count(id))
        continue;
      ASSERT_EQ(f->InsertRecord(Record(id, id * 3).data()), id);
      model[id] = id * 3;
    }
    EXPECT_GE(f->RecordTree()->Height(), 2);
    // Every third record goes; every fifth gets a new N.
    int k = 0;
    for (auto it = model.begin(); it != model.end(); ++k) {
      if (k % 3 == 0) {
        ASSERT_EQ(f->DeleteRecord(it->first), 0);
        it = model.erase(it);
        continue;
      }
      if (k % 5 == 0) {
        ASSERT_EQ(f->WriteRecord(it->first, Record(it->first, -k).data()), 0);
        it->second = -k;
      }
      ++it;
    }
    ASSERT_EQ(f->Flush(), 0);
    f->Close();
  }
  auto f = TVlmDataFile::OpenFile(Services, Storage("B.vlmt"), false, false);
  ASSERT_NE(dynamic_cast<TVlmBPlusDataFile *>(f.get()), nullptr);
  TVlmTableDefs defs;
  ASSERT_EQ(f->Open(false, false, nullptr, defs), 0) << Services.LastErrorMsg();
  EXPECT_EQ(f->RecordCount(), static_cast<int32_t>(model.size()));
  std::vector<uint8_t> buf(31);
  auto it = model.begin();
  for (int32_t id = f->GetFirstRecordNo(); id > 0; id = f->GetNextRecordNo(id), ++it) {
    ASSERT_NE(it, model.end());
    ASSERT_EQ(id, it->first);
    ASSERT_EQ(f->ReadRecord(id, buf.data()), 0);
    EXPECT_EQ(NOf(buf), it->second);
  }
  EXPECT_EQ(it, model.end());
  auto back = model.rbegin();
  for (int32_t id = f->GetLastRecordNo(); id > 0; id = f->GetPrevRecordNo(id), ++back)
    ASSERT_EQ(id, back->first);
  EXPECT_EQ(back, model.rend());
  // Neighbours of an id that is not there; the ends.
  const int32_t first = model.begin()->first, second = std::next(model.begin())->first;
  if (second - first > 1) {
    EXPECT_EQ(f->GetNextRecordNo(first + 1), second);
  }
  EXPECT_EQ(f->GetPrevRecordNo(first), -19);
  EXPECT_EQ(f->GetNextRecordNo(model.rbegin()->first), -19);
  EXPECT_EQ(f->GetPrevRecordNo(1000000), model.rbegin()->first);
  EXPECT_EQ(f->ReadRecord(5001, buf.data()), -19); // ids were drawn from 1 .. 5000
  // Ids in use, below 1, and a rewrite onto another record's id are refused
  // without change.
  EXPECT_EQ(f->InsertRecord(Record(first, 1).data()), -3);
  EXPECT_EQ(f->InsertRecord(Record(0, 1).data()), -3);
  EXPECT_EQ(f->WriteRecord(first, Record(second, 1).data()), -3);
  ASSERT_EQ(f->ReadRecord(second, buf.data()), 0);
  EXPECT_EQ(NOf(buf), model[second]);
  EXPECT_EQ(f->DeleteRecord(999999), -19);
  // A rewrite may move a record to a free id.
  ASSERT_EQ(f->WriteRecord(first, Record(999999, 5).data()), 0);
  EXPECT_EQ(f->ReadRecord(first, buf.data()), -19);
  EXPECT_EQ(f->GetLastRecordNo(), 999999);
  ASSERT_EQ(f->Clear(), 0);
  EXPECT_EQ(f->RecordCount(), 0);
  EXPECT_EQ(f->GetFirstRecordNo(), -19);
  ASSERT_EQ(f->Flush(), 0);
  f->Close();
  // Emptied, the file is its header again.
  EXPECT_EQ(Dir.ReadFile("B.vlmt").size(), 16384u);
}

TEST_F(BPlusDataFileTest, HeaderAndFirstTreePage) {
  auto f = NewFile();
  ASSERT_EQ(f->InsertRecord(Record(7, 70).data()), 7);
  ASSERT_EQ(f->Flush(), 0);
  f->Close();
  std::string file = Dir.ReadFile("B.vlmt");
  // The header fills 16384 bytes (4539 + padded descriptor); tree page 1,
  // the leaf root, is the next 4096-byte page (the file ends on a tile).
  ASSERT_EQ(file.size(), 24576u);
  EXPECT_EQ(GetLE<uint32_t>(file, 0), kVlmBPlusMagic);
  EXPECT_EQ(GetLE<int16_t>(file, 4), 6);
  EXPECT_EQ(GetLE<int32_t>(file, 6), 1); // next record id: the start value
  EXPECT_EQ(HexOf(file.substr(11, 22)), "02000000"
                                        "0100"
                                        "01000000"
                                        "00000000"
                                        "00100000"
                                        "01000000");
  std::string leaf = file.substr(16384, 4096);
  EXPECT_EQ(GetLE<int32_t>(leaf, 8), 7);
  EXPECT_EQ(GetLE<uint16_t>(leaf, 4092), 8 + 31);
  EXPECT_EQ(GetLE<uint16_t>(leaf, 4094), 1);

  // A damaged tree header does not open.
  PutLE<int32_t>(file, 11 + 6, 5); // the root beyond the pages
  Dir.WriteFile("B.vlmt", file);
  TVlmBPlusDataFile g(Services, Storage("B.vlmt"));
  TVlmTableDefs defs;
  EXPECT_EQ(g.Open(true, false, nullptr, defs), -134);
}

// Damage the record tree finds while it is walked is reported as what it
// is: the tree's own error (index corrupt, naming the damaged page), not a
// bare read or write error of the file.
TEST_F(BPlusDataFileTest, DamageInTheRecordTreeKeepsItsOwnErrorAndMessage) {
  {
    auto f = NewFile();
    ASSERT_EQ(f->InsertRecord(Record(7, 70).data()), 7);
    ASSERT_EQ(f->Flush(), 0);
    f->Close();
  }
  std::string file = Dir.ReadFile("B.vlmt");
  PutLE<uint16_t>(file, 16384 + 4094, 5000); // the leaf root claims 5000 items
  Dir.WriteFile("B.vlmt", file);
  TVlmBPlusDataFile f(Services, Storage("B.vlmt"));
  TVlmTableDefs defs;
  ASSERT_EQ(f.Open(false, false, nullptr, defs), 0) << Services.LastErrorMsg();
  std::vector<uint8_t> buf(31);
  const struct {
    const char *What;
    std::function<int32_t()> Call;
  } calls[] = {
      {"first", [&] { return f.GetFirstRecordNo(); }},
      {"read", [&] { return int32_t{f.ReadRecord(7, buf.data())}; }},
      {"insert", [&] { return f.InsertRecord(Record(8, 80).data()); }},
      {"delete", [&] { return int32_t{f.DeleteRecord(7)}; }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.What);
    Services.ClearLastError();
    EXPECT_EQ(c.Call(), -95);
    EXPECT_EQ(Services.LastErrorCode(), 95);
    EXPECT_NE(Services.LastErrorMsg().find("(page 1)"), std::string::npos) << Services.LastErrorMsg();
  }
}

// Records of nearly 1000 bytes, appended and inserted out of order: the
// record tree's separators are short record ids, so its inner pages stay
// wide, and appending fills the leaves; every record reads back.
TEST_F(BPlusDataFileTest, LargeRecordsKeepTheTreeLowAndThePagesFull) {
  const struct {
    const char *Name;
    bool Shuffled;
    double MostSizeRatio; // file size / record bytes
  } cases[] = {{"Appended", false, 1.1}, {"Shuffled", true, 1.8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = std::string(c.Name) + ".vlmt";
    TVlmTableDefs defs;
    defs.CollationName = "Hungarian_ci_as";
    defs.ColumnDefs.Add("_XXX", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
    defs.ColumnDefs.Add("T", TVlmDataType::GetStringType(ctString, false, 991, "Hungarian_ci_as", 6), 0);
    TVlmBPlusDataFile f(Services, Storage(name));
    ASSERT_EQ(f.NewFile(6, nullptr, defs), 0) << Services.LastErrorMsg();
    const int32_t size = static_cast<int32_t>(defs.ColumnDefs.GetRecordSize());
    ASSERT_EQ(size, 997);
    std::vector<int32_t> ids(3000);
    for (size_t i = 0; i < ids.size(); ++i)
      ids[i] = static_cast<int32_t>(i) + 1;
    if (c.Shuffled)
      std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    std::vector<uint8_t> rec(static_cast<size_t>(size), 0);
    for (int32_t id : ids) {
      VlmStore<int32_t>(rec.data(), id);
      std::memset(rec.data() + 4, 'a' + id % 26, static_cast<size_t>(size - 4));
      ASSERT_EQ(f.InsertRecord(rec.data()), id);
    }
    EXPECT_LE(f.RecordTree()->Height(), 3);
    const double ratio = static_cast<double>(f.StorageSize()) / (double{3000} * size);
    EXPECT_LT(ratio, c.MostSizeRatio);
    for (int32_t id : {1, 1500, 3000}) {
      ASSERT_EQ(f.ReadRecord(id, rec.data()), 0);
      EXPECT_EQ(VlmLoad<int32_t>(rec.data()), id);
      EXPECT_EQ(rec[500], 'a' + id % 26);
    }
    int32_t count = 0, wrong = 0;
    f.RecordTree()->Check(count, wrong);
    EXPECT_EQ(count, 3000);
    EXPECT_EQ(wrong, 0);
    f.Close();
  }
}

TEST_F(BPlusDataFileTest, DefinitionsThatCannotBeBPlusFilesAreRefused) {
  struct {
    const char *What;
    bool RecordIdFirst;
    uint32_t TextLength;
  } cases[] = {{"record id not first", false, 20}, {"record over 4084 bytes", true, 4100}};
  for (const auto &c : cases) {
    TVlmTableDefs defs;
    defs.CollationName = "Hungarian_ci_as";
    if (!c.RecordIdFirst)
      defs.ColumnDefs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    defs.ColumnDefs.Add("_XXX", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
    defs.ColumnDefs.Add("T", TVlmDataType::GetStringType(ctString, true, c.TextLength, "Hungarian_ci_as", 6),
                        0);
    TVlmBPlusDataFile f(Services, Storage("R.vlmt"));
    EXPECT_EQ(f.NewFile(6, nullptr, defs), -117) << c.What;
    EXPECT_FALSE(Fs.FileExists("R.vlmt")) << c.What;
  }
  EXPECT_NE(Services.LastErrorMsg().find("4084"), std::string::npos);
}

} // namespace
