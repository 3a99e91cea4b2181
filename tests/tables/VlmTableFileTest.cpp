// The storage skeleton every table file shares: byte transfers over page
// boundaries, refusals outside the file and on a closed storage, undo, and
// what a failure beneath the page cache records.
#include <gtest/gtest.h>

#include "engine/tables/VlmTableFile.h"
#include "storage/FaultyFileSystem.h"
#include "tables/TableFilesFixture.h"

namespace {

// A table file of no kind: the skeleton's protected side made reachable.
class TProbeFile : public TVlmTableFile {
public:
  TProbeFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage)
      : TVlmTableFile(AServices, std::move(AStorage), "probe file") {}
  using TVlmTableFile::CloseStorage;
  using TVlmTableFile::CreateStorage;
  using TVlmTableFile::InvalidateStorage;
  using TVlmTableFile::ReadBytes;
  using TVlmTableFile::UndoStorage;
  using TVlmTableFile::WriteBytes;
  using TVlmTableFile::WriteInt32;
  int HeaderReads = 0;

protected:
  void ReadCachedHeaderFields() override { ++HeaderReads; }
};

// A file system under a container whose tile chain breaks: its reads raise
// the container's error once armed.
class TBrokenContainer : public TFaultyFileSystem {
public:
  using TFaultyFileSystem::TFaultyFileSystem;
  bool Broken = false;
  int32_t FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) override {
    if (Broken)
      throw ELxCompoundFileError("Compound file \"lex.vlc\" is damaged: tile 3 has no FAT entry.", 1);
    return TFaultyFileSystem::FileRead(Handle, Pos, Data, Count);
  }
};

class TableFileTest : public TableFilesTest {
protected:
  std::unique_ptr<TProbeFile> Probe(TLxFileSystem &FileSystem) {
    auto storage = std::make_unique<TVlmClientStorage>(Pm, FileSystem, 1);
    storage->SetName("P.bin");
    return std::make_unique<TProbeFile>(Services, std::move(storage));
  }
  std::string Read(TProbeFile &F, int64_t Pos, int32_t Count) {
    std::string s(static_cast<size_t>(Count), '\0');
    EXPECT_EQ(F.ReadBytes(Pos, s.data(), Count), 0) << Services.LastErrorMsg();
    return s;
  }
};

TEST_F(TableFileTest, BytesSpanPagesAndLandWhereTheirPositionSays) {
  auto f = Probe(Fs);
  f->CreateStorage(512);
  const std::string data = TestBytes(1500, 7); // pages 0 .. 3 of 512 bytes
  ASSERT_EQ(f->WriteBytes(300, data.data(), 1500), 0);
  ASSERT_EQ(f->WriteInt32(2000, -2), 0);
  ASSERT_EQ(f->Flush(), 0);
  const std::string file = Dir.ReadFile("P.bin");
  ASSERT_EQ(file.size(), 8192u); // one whole tile
  EXPECT_EQ(file.substr(300, 1500), data);
  EXPECT_EQ(HexOf(file.substr(2000, 4)), "feffffff");
  EXPECT_EQ(Read(*f, 300, 1500), data);

  // Unflushed bytes go with an undo, and the kind rereads its header.
  ASSERT_EQ(f->WriteBytes(300, "xyz", 3), 0);
  f->UndoStorage();
  EXPECT_EQ(Read(*f, 300, 3), data.substr(0, 3));
  EXPECT_EQ(f->HeaderReads, 1);

  char b[4];
  EXPECT_EQ(f->ReadBytes(-1, b, 4), -2);
  EXPECT_EQ(f->ReadBytes(8190, b, 4), -2) << "runs past the stored pages";
  EXPECT_EQ(Services.LastErrorMsg(), "Error while reading from file \"P.bin\"");
  EXPECT_EQ(f->WriteBytes(-1, b, 4), -3);
  f->CloseStorage();
  EXPECT_EQ(f->ReadBytes(0, b, 4), -2) << "a closed storage has no pages";
  EXPECT_EQ(f->WriteBytes(0, b, 4), -3);
}

TEST_F(TableFileTest, AFailureBeneathTheCacheKeepsItsReason) {
  struct {
    const char *Fault;
    bool Write;
    int16_t Result;
    const char *Message;
  } cases[] = {
      {"read fails", false, -2,
       "Error while reading from file \"P.bin\" (Loading tile: Cannot read tile from storage)"},
      {"read fails", true, -3,
       "Error while writing to file \"P.bin\" (Loading tile: Cannot read tile from storage)"},
      {"container damaged", false, -2,
       "Error while reading from file \"P.bin\" (Compound file \"lex.vlc\" is damaged: tile 3 has no FAT entry.)"},
      // A foreign exception says nothing the engine can vouch for.
      {"read raises", false, -2, "Error while reading from file \"P.bin\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Fault);
    TBrokenContainer fs(Fs);
    auto f = Probe(fs);
    f->CreateStorage(512);
    const std::string data = TestBytes(600, 3);
    ASSERT_EQ(f->WriteBytes(0, data.data(), 600), 0);
    ASSERT_EQ(f->Flush(), 0);
    f->InvalidateStorage(); // the next access reads the file
    const std::string fault = c.Fault;
    if (fault == "read fails")
      fs.FailReadAt = fs.ReadCount + 1;
    else if (fault == "read raises")
      fs.ThrowReadAt = fs.ReadCount + 1;
    else
      fs.Broken = true;
    char b[10] = {};
    EXPECT_EQ(c.Write ? f->WriteBytes(100, b, 10) : f->ReadBytes(100, b, 10), c.Result);
    EXPECT_EQ(Services.LastErrorMsg(), c.Message);
    fs.Broken = false;
  }
}

} // namespace
