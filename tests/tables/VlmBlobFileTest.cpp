// Memo and blob files: block counts of chains, line breaks, free-list reuse,
// damaged chains and headers, roll-back of a failed write, the check, block
// sizes that do not match the storage's pages, and sizes and chains that do
// not match the file.
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmBlobFile.h"
#include "storage/FaultyFileSystem.h"
#include "tables/TableFilesFixture.h"

namespace {

class BlobFileTest : public TableFilesTest {
protected:
  std::unique_ptr<TVlmMemoFile> NewMemo(const std::string &Name = "T.vlmm") {
    auto m = std::make_unique<TVlmMemoFile>(Services, Storage(Name), "T");
    EXPECT_EQ(m->NewFile(), 0);
    return m;
  }
  std::unique_ptr<TVlmMemoFile> OpenMemo(const std::string &Name = "T.vlmm") {
    auto m = std::make_unique<TVlmMemoFile>(Services, Storage(Name), "T");
    EXPECT_EQ(m->Open(false, false), 0);
    return m;
  }
  std::unique_ptr<TVlmBlobFile> NewBlob(int32_t BlockSize = 512, const std::string &Name = "T.vlmb") {
    auto b = std::make_unique<TVlmBlobFile>(Services, Storage(Name), "T", BlockSize);
    EXPECT_EQ(b->NewFile(), 0);
    return b;
  }
  std::unique_ptr<TVlmBlobFile> OpenBlob(const std::string &Name = "T.vlmb") {
    auto b = std::make_unique<TVlmBlobFile>(Services, Storage(Name), "T");
    EXPECT_EQ(b->Open(false, false), 0);
    return b;
  }
  // The bytes of block I of a file on disk.
  std::string Block(const std::string &File, int I, int Size) {
    return Dir.ReadFile(File).substr(static_cast<size_t>(I) * Size, static_cast<size_t>(Size));
  }
};

TEST_F(BlobFileTest, MemoBlockCountsAndTerminator) {
  auto m = NewMemo();
  struct {
    size_t Length;
    int32_t Blocks;
  } cases[] = {{1, 1}, {251, 1}, {252, 2}, {253, 2}, {504, 3}};
  for (const auto &c : cases) {
    int32_t before = m->LastBlock();
    std::string text(c.Length, 'k');
    int32_t first = m->WriteString(0, text);
    ASSERT_EQ(first, before + 1);
    EXPECT_EQ(m->LastBlock() - before, c.Blocks) << c.Length;
    std::string back;
    ASSERT_EQ(m->ReadString(first, back), 0);
    EXPECT_EQ(back, text);
    EXPECT_EQ(m->CalcMemoLength(first), static_cast<int32_t>(c.Length));
  }
  EXPECT_EQ(m->WriteString(0, ""), 0); // allocates nothing
  ASSERT_EQ(m->Flush(), 0);
  m.reset();
  // 252 characters: the second block holds only the terminator.
  std::string b3 = Block("T.vlmm", 3, 256);
  EXPECT_EQ(GetLE<int32_t>(b3, 0), 4);
  std::string b4 = Block("T.vlmm", 4, 256);
  EXPECT_EQ(GetLE<int32_t>(b4, 0), -1);
  EXPECT_EQ(b4.substr(4), std::string(252, '\0'));
  std::string header = Block("T.vlmm", 0, 256);
  EXPECT_EQ(HexOf(header.substr(0, 12)), "0a000000"
                                         "09000000"
                                         "00010000");
}

TEST_F(BlobFileTest, MemoLineBreaks) {
  auto m = NewMemo();
  int32_t b = m->WriteString(0, "a\r\nb\nc");
  std::string s;
  ASSERT_EQ(m->ReadMemo(b, s, -1, false), 0);
  EXPECT_EQ(s, "a\r\nb\r\nc");
  ASSERT_EQ(m->ReadMemo(b, s, -1, true), 0);
  EXPECT_EQ(s, "a b c");
  ASSERT_EQ(m->ReadMemo(b, s, 2, false), 0);
  EXPECT_EQ(s, "a"); // the line break would end beyond 2
  ASSERT_EQ(m->ReadMemo(b, s, 3, false), 0);
  EXPECT_EQ(s, "a\r\n");
  EXPECT_EQ(m->CalcMemoLength(b), 7);
  ASSERT_EQ(m->Flush(), 0);
  EXPECT_EQ(HexOf(Block("T.vlmm", 1, 256).substr(0, 10)), "ffffffff"
                                                          "610d620d6300");
}

// A memo over several blocks read whole and cut at lengths inside runs,
// at line breaks and at block ends, against the character rules of the
// stored text (CR: CR LF or a blank; stop before a character that does not
// fit).
TEST_F(BlobFileTest, LongMemosReadAndCutLikeTheirCharacters) {
  auto m = NewMemo();
  std::string text;
  for (int i = 0; text.size() < 700; ++i)
    text += i % 7 == 3 ? "\r" : (i % 11 == 5 ? "\n" : std::string(1, static_cast<char>('a' + i % 26)));
  const int32_t b = m->WriteString(0, text);
  ASSERT_GT(b, 0);
  // stored: a line break (CR LF, or a lone CR or LF) is one CR
  std::string stored;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      continue;
    else
      stored += text[i] == '\n' ? '\r' : text[i];
  auto model = [&](int32_t MaxLen, bool Supress) {
    std::string out;
    const size_t limit = MaxLen < 0 ? SIZE_MAX : static_cast<size_t>(MaxLen);
    for (char c : stored) {
      const std::string piece = c == '\r' ? (Supress ? " " : "\r\n") : (c == '\n' ? " " : std::string(1, c));
      if (out.size() + piece.size() > limit)
        break;
      out += piece;
    }
    return out;
  };
  for (bool supress : {false, true})
    for (int32_t maxLen : {-1, 0, 1, 5, 251, 252, 253, 300, 504, 699, 10000}) {
      std::string s = "old";
      ASSERT_EQ(m->ReadMemo(b, s, maxLen, supress), 0);
      EXPECT_EQ(s, model(maxLen, supress)) << maxLen << (supress ? " supressed" : "");
    }
}

TEST_F(BlobFileTest, BlobBlockCountsAndType) {
  auto b = NewBlob();
  struct {
    int32_t Size, Blocks;
  } cases[] = {{1, 1}, {504, 1}, {505, 2}, {504 + 508, 2}, {504 + 509, 3}};
  for (const auto &c : cases) {
    int32_t before = b->LastBlock();
    std::string data = TestBytes(static_cast<size_t>(c.Size), static_cast<unsigned>(c.Size));
    data[0] = 7;
    if (c.Size > 1)
      data[1] = 0;
    int32_t first = b->WriteString(0, data);
    ASSERT_EQ(first, before + 1);
    EXPECT_EQ(b->LastBlock() - before, c.Blocks) << c.Size;
    std::string back;
    ASSERT_EQ(b->ReadString(first, back), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(b->CalcBlobLength(first), c.Size);
    EXPECT_EQ(b->ReadBlobType(first), c.Size >= 2 ? 7 : 0);
  }
  EXPECT_EQ(b->WriteString(0, ""), 0);
  ASSERT_EQ(b->Flush(), 0);
  b.reset();
  std::string first = Block("T.vlmb", 2, 512); // the 504-byte value
  EXPECT_EQ(GetLE<int32_t>(first, 0), -1);
  EXPECT_EQ(GetLE<int32_t>(first, 4), 504);
  auto again = OpenBlob();
  EXPECT_EQ(again->BlockSize(), 512);
  std::string back;
  ASSERT_EQ(again->ReadString(3, back), 0);
  EXPECT_EQ(back.size(), 505u);
}

TEST_F(BlobFileTest, FreedBlocksAreReused) {
  auto m = NewMemo();
  int32_t a = m->WriteString(0, std::string(600, 'a')); // blocks 1..3
  int32_t keep = m->WriteString(0, "keep");             // block 4
  ASSERT_EQ(a, 1);
  ASSERT_EQ(keep, 4);
  // Overwriting a 3-block value with a 1-block value frees the 3 blocks
  // first and takes the first of them.
  int32_t a2 = m->WriteString(a, "short");
  EXPECT_EQ(a2, 1);
  EXPECT_EQ(m->LastBlock(), 4);
  EXPECT_EQ(m->NextFreeBlock(), 2);
  int32_t c = m->WriteString(0, std::string(400, 'c')); // takes 2 and 3
  EXPECT_EQ(c, 2);
  EXPECT_EQ(m->LastBlock(), 4);
  EXPECT_EQ(m->NextFreeBlock(), 5);
  int32_t d = m->WriteString(0, "d"); // appends again
  EXPECT_EQ(d, 5);
  std::string s;
  ASSERT_EQ(m->ReadString(keep, s), 0);
  EXPECT_EQ(s, "keep");
  ASSERT_EQ(m->ReadString(c, s), 0);
  EXPECT_EQ(s, std::string(400, 'c'));
  std::vector<std::string> report;
  ASSERT_EQ(m->CheckChains({{1, "M", a2}, {2, "M", keep}, {3, "M", c}, {4, "M", d}}, report), 0);
  EXPECT_TRUE(report.empty()) << report.front();
}

// Broken links, cycles and sizes are reported as damage, never followed.
TEST_F(BlobFileTest, DamagedChainsAreReportedNotFollowed) {
  {
    auto m = NewMemo();
    ASSERT_EQ(m->WriteString(0, std::string(600, 'x')), 1);
    auto b = NewBlob();
    ASSERT_EQ(b->WriteString(0, std::string(1200, 'y')), 1); // 1..3
    ASSERT_EQ(b->WriteString(0, std::string(1200, 'z')), 4); // 4..6
    ASSERT_EQ(m->Flush(), 0);
    ASSERT_EQ(b->Flush(), 0);
  }
  const std::string memo = Dir.ReadFile("T.vlmm");
  const std::string blob = Dir.ReadFile("T.vlmb");
  struct {
    const char *What;
    bool IsMemo;
    size_t Offset;
    int32_t Value;
  } cases[] = {
      {"memo cycle", true, 256 * 2, 1},
      {"memo link past the end", true, 256 * 1, 99},
      {"memo link zero", true, 256 * 1, 0},
      {"blob size longer than its chain", false, 512 * 1 + 4, 2000},
      {"blob link past the end", false, 512 * 1, 1000},
      {"blob size beyond the file", false, 512 * 1 + 4, 0x7FFFFFF0},
      {"negative blob size", false, 512 * 1 + 4, -5},
  };
  for (const auto &c : cases) {
    std::string bytes = c.IsMemo ? memo : blob;
    PutLE<int32_t>(bytes, c.Offset, c.Value);
    std::string s;
    if (c.IsMemo) {
      Dir.WriteFile("D.vlmm", bytes);
      auto m = OpenMemo("D.vlmm");
      EXPECT_EQ(m->ReadString(1, s), -112) << c.What;
      EXPECT_EQ(m->CalcMemoLength(1), -112) << c.What;
      EXPECT_TRUE(m->Damaged());
      EXPECT_EQ(m->WriteString(0, "new"), -112) << c.What; // a damaged file takes no value
    } else {
      Dir.WriteFile("D.vlmb", bytes);
      auto b = OpenBlob("D.vlmb");
      EXPECT_EQ(b->ReadString(1, s), -113) << c.What;
      EXPECT_TRUE(s.empty());
      EXPECT_EQ(b->WriteString(0, "new"), -113) << c.What;
    }
  }
}

TEST_F(BlobFileTest, DamagedHeadersMarkTheFile) {
  {
    auto b = NewBlob();
    ASSERT_EQ(b->Flush(), 0);
  }
  const std::string good = Dir.ReadFile("T.vlmb");
  struct {
    const char *What;
    size_t Offset;
    int32_t Value;
    bool Damaged;
  } cases[] = {
      {"block size 0 reads as 4096", 8, 0, false},
      {"block size 8", 8, 8, true},
      {"block size 15", 8, 15, true},
      {"block size above 65768", 8, 65769, true},
      {"negative block size", 8, -512, true},
      {"last block beyond the file", 4, 50, true},
      {"negative last block", 4, -1, true},
  };
  for (const auto &c : cases) {
    std::string bytes = good;
    PutLE<int32_t>(bytes, c.Offset, c.Value);
    Dir.WriteFile("H.vlmb", bytes);
    auto b = OpenBlob("H.vlmb");
    EXPECT_EQ(b->Damaged(), c.Damaged) << c.What;
    if (c.Offset == 8 && c.Value == 0) {
      EXPECT_EQ(b->BlockSize(), 4096);
    }
  }
  Dir.WriteFile("Short.vlmb", "");
  TVlmBlobFile b(Services, Storage("Short.vlmb"), "T");
  EXPECT_EQ(b.Open(false, false), -2);
  EXPECT_FALSE(b.IsOpen());
}

TEST_F(BlobFileTest, FailedWriteLeavesTheOldValueInPlace) {
  // A 3-block value, a 1-block value freed, and its free block's link broken
  // on disk: the next long write frees the 3 blocks, runs into the broken
  // free block and must give everything back.
  {
    auto m = NewMemo();
    ASSERT_EQ(m->WriteString(0, std::string(600, 'o')), 1); // 1..3
    ASSERT_EQ(m->WriteString(0, "f"), 4);
    ASSERT_EQ(m->WriteString(4, ""), 0); // 4 is free now
    ASSERT_EQ(m->Flush(), 0);
  }
  std::string bytes = Dir.ReadFile("T.vlmm");
  PutLE<int32_t>(bytes, 256 * 4, 0); // free block 4 links to 0
  Dir.WriteFile("T.vlmm", bytes);
  auto m = OpenMemo();
  EXPECT_EQ(m->WriteString(1, std::string(1200, 'n')), -112);
  EXPECT_TRUE(m->Damaged());
  EXPECT_EQ(m->NextFreeBlock(), 4); // the header as it was before the write
  std::string s;
  ASSERT_EQ(m->ReadString(1, s), 0);
  EXPECT_EQ(s, std::string(600, 'o'));
}

TEST_F(BlobFileTest, CheckReportsItsTexts) {
  auto m = NewMemo();
  ASSERT_EQ(m->WriteString(0, std::string(300, 'a')), 1); // 1, 2
  ASSERT_EQ(m->WriteString(0, "b"), 3);
  ASSERT_EQ(m->WriteString(0, "c"), 4);
  ASSERT_EQ(m->WriteString(4, ""), 0); // 4 free
  std::vector<std::string> report;
  ASSERT_EQ(m->CheckChains({{1, "ELETRAJZ", 1}, {2, "ELETRAJZ", 3}, {3, "ELETRAJZ", 2}, {4, "ELETRAJZ", 9}},
                           report),
            0);
  EXPECT_EQ(report, (std::vector<std::string>{"Record 3, field ELETRAJZ - Block is used twice.",
                                              "Record 4, field ELETRAJZ - Points to non-existing block."}));
  report.clear();
  ASSERT_EQ(m->CheckChains({{1, "M", 1}, {5, "M", 4}}, report), 0);
  EXPECT_EQ(report, (std::vector<std::string>{"Record 5, field M - Chain contains unused block.",
                                              "Unused block not in freelist"}));
  report.clear();
  ASSERT_EQ(m->Flush(), 0);
  m.reset();
  std::string bytes = Dir.ReadFile("T.vlmm");
  PutLE<int32_t>(bytes, 256 * 4, 4);  // free block 4 links to itself
  PutLE<int32_t>(bytes, 256 * 1, 77); // record 1's chain leaves the file
  Dir.WriteFile("T.vlmm", bytes);
  auto again = OpenMemo();
  ASSERT_EQ(again->CheckChains({{1, "M", 1}, {2, "M", 3}}, report), 0);
  EXPECT_EQ(report, (std::vector<std::string>{"Freelist contains cycles",
                                              "Record 1, field M - Invalid block in chain.",
                                              "Unused block not in freelist"}));
  report.clear();
  bytes = Dir.ReadFile("T.vlmm");
  PutLE<int32_t>(bytes, 4, 40); // last block 40 in a file of 32 blocks
  Dir.WriteFile("W.vlmm", bytes);
  auto wrong = std::make_unique<TVlmMemoFile>(Services, Storage("W.vlmm"), "T");
  ASSERT_EQ(wrong->Open(false, false), 0);
  ASSERT_EQ(wrong->CheckChains({}, report), 0);
  EXPECT_EQ(report, (std::vector<std::string>{"Storage file is corrupt"}));
}

} // namespace

namespace {

TEST_F(BlobFileTest, EmptyAndCopyFrom) {
  auto m = NewMemo();
  int32_t a = m->WriteString(0, "egy\r\nketto");
  ASSERT_GT(a, 0);
  auto other = NewMemo("O.vlmm");
  int32_t b = other->CopyFrom(*m, a);
  ASSERT_GT(b, 0);
  std::string s;
  ASSERT_EQ(other->ReadString(b, s), 0);
  EXPECT_EQ(s, "egy\r\nketto");
  ASSERT_EQ(m->WriteString(0, std::string(1000, 'x')), 2);
  ASSERT_EQ(m->Empty(), 0);
  EXPECT_EQ(m->LastBlock(), 0);
  EXPECT_EQ(m->NextFreeBlock(), 1);
  EXPECT_EQ(m->WriteString(0, "uj"), 1);
  ASSERT_EQ(m->Flush(), 0);
  m.reset();
  EXPECT_EQ(Dir.ReadFile("T.vlmm").size(), 8192u);
}

} // namespace

namespace {

// Block i lies at i x block size whatever the block size; blocks that do not
// fit the storage's pages (beyond 8192, or not dividing it) are read and
// written piece by piece.
TEST_F(BlobFileTest, EveryBlockSizeInRangeStoresAndReadsBack) {
  for (int32_t size : {16, 500, 8192, 8200, 10240, 16384, 65768}) {
    SCOPED_TRACE(size);
    const std::string name = "S" + std::to_string(size) + ".vlmb";
    const std::vector<std::string> values = {TestBytes(1, 1), TestBytes(static_cast<size_t>(size) - 8, 2),
                                             TestBytes(static_cast<size_t>(size) - 7, 3),
                                             TestBytes(3 * static_cast<size_t>(size) + 11, 4)};
    std::vector<int32_t> firsts;
    int32_t last = 0;
    {
      auto b = NewBlob(size, name);
      for (const auto &v : values) {
        firsts.push_back(b->WriteString(0, v));
        ASSERT_GT(firsts.back(), 0) << Services.LastErrorMsg();
      }
      last = b->LastBlock();
      ASSERT_EQ(b->Flush(), 0);
    }
    EXPECT_EQ(firsts, (std::vector<int32_t>{1, 2, 3, 5}));
    const std::string bytes = Dir.ReadFile(name);
    ASSERT_GE(bytes.size(), static_cast<size_t>(last + 1) * size);
    EXPECT_EQ(GetLE<int32_t>(bytes, 0), last + 1); // next free block
    EXPECT_EQ(GetLE<int32_t>(bytes, 4), last);
    EXPECT_EQ(GetLE<int32_t>(bytes, 8), size);
    EXPECT_EQ(GetLE<int32_t>(bytes, 3u * size), 4);
    EXPECT_EQ(GetLE<int32_t>(bytes, 3u * size + 4), size - 7);
    EXPECT_EQ(bytes.substr(3u * size + 8, static_cast<size_t>(size) - 8), values[2].substr(0, size - 8));
    EXPECT_EQ(GetLE<int32_t>(bytes, 4u * size), -1);
    EXPECT_EQ(bytes[4u * size + 4], values[2].back());
    auto again = OpenBlob(name);
    EXPECT_FALSE(again->Damaged());
    EXPECT_EQ(again->BlockSize(), size);
    for (size_t i = 0; i < values.size(); ++i) {
      std::string back;
      ASSERT_EQ(again->ReadString(firsts[i], back), 0) << Services.LastErrorMsg();
      EXPECT_EQ(back, values[i]);
    }
    // The long value's blocks are freed and the first two taken again.
    const std::string shorter = TestBytes(static_cast<size_t>(size), 5);
    EXPECT_EQ(again->WriteString(firsts[3], shorter), 5);
    std::string back;
    ASSERT_EQ(again->ReadString(5, back), 0);
    EXPECT_EQ(back, shorter);
    std::vector<std::string> report;
    ASSERT_EQ(again->CheckChains({{1, "B", 1}, {2, "B", 2}, {3, "B", 3}, {4, "B", 5}}, report), 0);
    EXPECT_EQ(report, std::vector<std::string>{});
    // Emptied, the file keeps its whole header block.
    ASSERT_EQ(again->Empty(), 0);
    EXPECT_EQ(again->WriteString(0, values[3]), 1);
    ASSERT_EQ(again->Flush(), 0);
    again.reset();
    again = OpenBlob(name);
    EXPECT_FALSE(again->Damaged());
    ASSERT_EQ(again->ReadString(1, back), 0);
    EXPECT_EQ(back, values[3]);
  }
}

// A file written elsewhere with 10240-byte blocks: header, one value of
// 12000 bytes over blocks 1 and 2.
TEST_F(BlobFileTest, AFileWithBlocksLargerThanAPageIsRead) {
  const int32_t size = 10240;
  std::string bytes(3u * size, '\0');
  PutLE<int32_t>(bytes, 0, 3);
  PutLE<int32_t>(bytes, 4, 2);
  PutLE<int32_t>(bytes, 8, size);
  const std::string value = TestBytes(12000, 9);
  PutLE<int32_t>(bytes, size, 2);
  PutLE<int32_t>(bytes, size + 4, 12000);
  bytes.replace(size + 8, size - 8, value.substr(0, size - 8));
  PutLE<int32_t>(bytes, 2u * size, -1);
  bytes.replace(2u * size + 4, 12000 - (size - 8), value.substr(size - 8));
  Dir.WriteFile("X.vlmb", bytes);
  auto b = OpenBlob("X.vlmb");
  EXPECT_FALSE(b->Damaged());
  EXPECT_EQ(b->CalcBlobLength(1), 12000);
  std::string back;
  ASSERT_EQ(b->ReadString(1, back), 0) << Services.LastErrorMsg();
  EXPECT_EQ(back, value);
}

// Tables made with such block sizes take and give back their values.
TEST_F(BlobFileTest, TablesWithLargeBlobBlocks) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  for (int32_t size : {8200, 10240, 65768}) {
    SCOPED_TRACE(size);
    const std::string name = "L" + std::to_string(size);
    const std::string photo = BlobBytes(200); // 60002 bytes
    {
      auto t = Table(name);
      TVlmTableFileOptions opts;
      opts.BlobBlockSize = size;
      ASSERT_EQ(t->Create(defs, opts), 0) << Services.LastErrorMsg();
      TVlmRecord r = t->NewRecord();
      ASSERT_EQ(t->SetBlob(r, 4, photo), 0) << Services.LastErrorMsg();
      ASSERT_EQ(t->AppendRecord(r), 1);
      ASSERT_EQ(t->Close(), 0);
    }
    auto t = Table(name);
    ASSERT_EQ(t->Open(true), 0) << Services.LastErrorMsg();
    EXPECT_EQ(t->Blob()->BlockSize(), size);
    TVlmRecord r = t->NewRecord();
    ASSERT_EQ(t->ReadRecord(1, r), 0);
    std::string back;
    ASSERT_EQ(t->GetBlob(r, 4, back), 0) << Services.LastErrorMsg();
    EXPECT_EQ(back, photo);
  }
  for (int32_t size : {0, 15, 65769}) {
    TVlmTableFileOptions opts;
    opts.BlobBlockSize = size;
    EXPECT_EQ(Table("R")->Create(defs, opts), -vecRangeExceeded) << size;
    EXPECT_FALSE(std::filesystem::exists(Dir / "R.vlmt")) << size;
    // A blob file given such a default refuses to be made but opens an
    // existing file by its header.
    TVlmBlobFile b(Services, Storage("R.vlmb"), "R", size);
    EXPECT_EQ(b.NewFile(), -vecRangeExceeded) << size;
    EXPECT_FALSE(std::filesystem::exists(Dir / "R.vlmb")) << size;
    EXPECT_EQ(b.WriteString(0, "x"), -vecWriteError) << size;
    TVlmBlobFile existing(Services, Storage("L10240.vlmb"), "L10240", size);
    ASSERT_EQ(existing.Open(true, false), 0) << size;
    EXPECT_EQ(existing.BlockSize(), 10240);
    EXPECT_EQ(existing.CalcBlobLength(1), 60002);
  }
}

// A size field larger than the blocks behind it is damage, found before
// anything of that size is allocated: for a blob and for a wide memo.
TEST_F(BlobFileTest, SizeFieldsBeyondTheChainAreDamage) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  defs.ColumnDefs.Add("WM", TVlmDataType::GetStringType(ctWideMemo, true, 0, "Hungarian_ci_as", 6), 0);
  const std::string photo = BlobBytes(190); // 57002 bytes
  int32_t photoBlock = 0, wideBlock = 0;
  {
    auto t = Table();
    ASSERT_EQ(t->Create(defs), 0) << Services.LastErrorMsg();
    TVlmRecord r = t->NewRecord();
    ASSERT_EQ(t->SetBlob(r, 4, photo), 0);
    ASSERT_EQ(t->SetWideMemo(r, 5, std::u16string(3000, u'\u0151')), 0);
    ASSERT_EQ(t->AppendRecord(r), 1);
    photoBlock = r.GetBlockRef(4);
    wideBlock = r.GetBlockRef(5);
    ASSERT_EQ(t->Close(), 0);
  }
  const std::string good = Dir.ReadFile("Tobrask.vlmb");
  struct {
    const char *What;
    int32_t LastBlock; // 0: as written
    int Col;
    int32_t Size;
  } cases[] = {
      {"blob, header claiming many blocks", 0x00400000, 4, 1522808146},
      {"wide memo, header claiming many blocks", 0x00400000, 5, 1359040770},
      {"blob, a size the file could hold but the chain does not", 0, 4, 57002 + 1016},
      {"wide memo, a size the chain does not hold", 0, 5, 6000 + 2 * 508},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    std::string bytes = good;
    if (c.LastBlock)
      PutLE<int32_t>(bytes, 4, c.LastBlock);
    PutLE<int32_t>(bytes, 512u * (c.Col == 4 ? photoBlock : wideBlock) + 4, c.Size);
    Dir.WriteFile("Tobrask.vlmb", bytes);
    auto t = Table();
    ASSERT_EQ(t->Open(true), 0) << Services.LastErrorMsg();
    TVlmRecord r = t->NewRecord();
    ASSERT_EQ(t->ReadRecord(1, r), 0);
    std::string s;
    if (c.Col == 4) {
      EXPECT_EQ(t->GetBlob(r, 4, s), -113);
    } else {
      std::u16string w;
      EXPECT_EQ(t->GetWideMemo(r, 5, w), -113);
      EXPECT_TRUE(w.empty());
      EXPECT_EQ(t->Blob()->ReadString(wideBlock, s), -113);
    }
    EXPECT_TRUE(s.empty());
    EXPECT_LT(s.capacity(), 200000u) << "nothing of the claimed size was allocated";
    EXPECT_TRUE(t->Blob()->Damaged());
  }
}

// A memo chain that loops in a file whose header claims the largest block
// number is damage, found within the blocks the file has.
TEST_F(BlobFileTest, AMemoChainThatLoopsIsDamage) {
  {
    auto m = NewMemo();
    ASSERT_EQ(m->WriteString(0, std::string(600, 'x')), 1); // 1..3
    ASSERT_EQ(m->Flush(), 0);
  }
  std::string bytes = Dir.ReadFile("T.vlmm");
  PutLE<int32_t>(bytes, 4, TVlmBlockedBinaryFile::kMaxBlockNo);
  PutLE<int32_t>(bytes, 256, 1); // block 1, all text, links to itself
  Dir.WriteFile("T.vlmm", bytes);
  auto m = OpenMemo();
  std::string s;
  EXPECT_EQ(m->ReadString(1, s), -112);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(m->CalcMemoLength(1), -112);
  EXPECT_EQ(m->WriteString(1, "x"), -112);
  m.reset();
  // The same loop under a sound header, two blocks long.
  bytes = Dir.ReadFile("T.vlmm");
  PutLE<int32_t>(bytes, 4, 3);
  PutLE<int32_t>(bytes, 256, 2);
  PutLE<int32_t>(bytes, 512, 1);
  Dir.WriteFile("T.vlmm", bytes);
  m = OpenMemo();
  EXPECT_FALSE(m->Damaged());
  EXPECT_EQ(m->ReadString(1, s), -112);
  EXPECT_TRUE(m->Damaged());
  std::vector<std::string> report;
  m.reset();
  m = OpenMemo();
  ASSERT_EQ(m->CheckChains({{1, "M", 1}}, report), 0);
  EXPECT_EQ(report, (std::vector<std::string>{"Record 1, field M - Block is used twice.",
                                              "Unused block not in freelist"}));
}

} // namespace

namespace {

// Opening a table whose file system raises in the middle of a read (a
// broken container chain under one of its files) fails with a result and
// leaves no page behind: each read in turn raises once.
TEST_F(BlobFileTest, ReadsThatRaiseWhileOpeningGiveTheirPagesBack) {
  MakeLexiconTable(3);
  TFaultyFileSystem faulty(Fs);
  int reads = 0;
  {
    TVlmTableFileSet t(Services, Pm, faulty, "", "Tobrask");
    ASSERT_EQ(t.Open(true), 0);
    TVlmRecord r = t.NewRecord();
    std::string s;
    ASSERT_EQ(t.ReadRecord(3, r), 0);
    ASSERT_EQ(t.GetMemo(r, 3, s), 0);
    ASSERT_EQ(t.GetBlob(r, 4, s), 0);
    reads = faulty.ReadCount;
  }
  ASSERT_GT(reads, 3);
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE(n);
    faulty.ThrowReadAt = faulty.ReadCount + n;
    {
      TVlmTableFileSet t(Services, Pm, faulty, "", "Tobrask");
      if (t.Open(true) == 0) {
        TVlmRecord r = t.NewRecord();
        std::string s;
        if (t.ReadRecord(3, r) == 0 && t.GetMemo(r, 3, s) == 0)
          (void)t.GetBlob(r, 4, s);
      }
    }
    EXPECT_EQ(Pm.StorageCount(), 0);
    EXPECT_EQ(Pm.PinnedPageCount(), 0);
    EXPECT_EQ(Pm.CacheSize(), int64_t{Pm.PooledPageCount()} * 8192);
  }
}

} // namespace
