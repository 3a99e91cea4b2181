// The single-file container: stored bytes, files and directories through
// the file-system interface, tile allocation, the free list, FAT growth,
// sharing inside the process, the background thread's errors, compaction.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestDir.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxCompoundFileImpl.h"
#include "engine/storage/lxMemory.h"
#include "platform/PosixLock.h"

namespace {

int32_t Int32At(const std::string &Bytes, size_t Offset) {
  return TLxMemory(static_cast<const void *>(Bytes.data()), Bytes.size()).ReadInt32(Offset);
}

// Waits (polling) until Done holds; a slow machine gets many seconds, a
// fast one loses no time. False when the deadline passed.
template <class F> bool WaitUntil(F Done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True when no process holds any of the container's lock bytes.
bool LockBytesFree(const std::string &Path) {
  int fd = ::open(Path.c_str(), O_RDWR);
  if (fd < 0)
    return false;
  const bool free = PosixTryLock(fd, 768, 10, true) == TPosixLockResult::plrOk;
  ::close(fd); // an open-file-description lock goes with its last descriptor
  return free;
}

class CompoundFile : public ::testing::Test {
protected:
  CompoundFile() : Path(Dir / "db.vlmd"), CF(Path) {
    CF.NewFile();
    CF.Open();
  }
  ~CompoundFile() override { LxCompoundFileFailTileWrites(0); }

  // Creates Name with Content; the handle is closed again.
  void Put(TLxCompoundFileIntf &Fs, const std::string &Name, const std::string &Content) {
    int32_t h = Fs.CreateFile(Name);
    ASSERT_GE(h, kLxFirstHandle) << Name;
    ASSERT_EQ(Fs.FileWrite(h, 0, Content.data(), static_cast<int32_t>(Content.size())),
              static_cast<int32_t>(Content.size()));
    Fs.CloseFile(h);
  }
  std::string Get(TLxCompoundFileIntf &Fs, const std::string &Name) {
    int32_t h = Fs.OpenFile(Name, 0);
    if (h < 0)
      return "<missing>";
    std::string s(static_cast<size_t>(Fs.GetFileSize(h)), '\0');
    EXPECT_EQ(Fs.FileRead(h, 0, s.data(), static_cast<int32_t>(s.size())), static_cast<int32_t>(s.size()));
    Fs.CloseFile(h);
    return s;
  }
  int32_t Check() {
    CF.Close();
    std::string all;
    int32_t n =
        CF.PerformCheck([&](const std::string &P, const std::string &M) { all += P + ": " + M + "\n"; });
    EXPECT_EQ(all, "");
    CF.Open();
    return n;
  }

  TTestDir Dir;
  std::string Path;
  TLxCompoundFileIntf CF;
};

} // namespace

TEST_F(CompoundFile, NewContainerBytes) {
  CF.Close();
  std::string b = Dir.ReadFile("db.vlmd");
  ASSERT_EQ(b.size(), 8301u);
  EXPECT_EQ(b.substr(0, 4), std::string("\x81\x75\xE4\x39", 4));
  EXPECT_EQ(Int32At(b, 4), 1);
  EXPECT_EQ(Int32At(b, 8), 8192);
  EXPECT_EQ(Int32At(b, 12), 2);
  EXPECT_EQ(Int32At(b, 16), 109);
  EXPECT_EQ(Int32At(b, 20), INT32_MIN);
  EXPECT_EQ(Int32At(b, 24), 0);
  EXPECT_EQ(b.substr(28, 996), std::string(996, '\0'));
  EXPECT_EQ(Int32At(b, 1024), -1);
  EXPECT_EQ(Int32At(b, 1028), -1);
  EXPECT_EQ(b.substr(8192, 105), std::string(105, '\0'));
  EXPECT_EQ(Int32At(b, 8192 + 105), -1);
  EXPECT_TRUE(TLxCompoundFileIntf::IsCompoundFile(Path));
  EXPECT_FALSE(TLxCompoundFileIntf::IsCompoundFile(Dir / "missing.vlmd"));
  Dir.WriteFile("plain.txt", "hello");
  EXPECT_FALSE(TLxCompoundFileIntf::IsCompoundFile(Dir / "plain.txt"));
  EXPECT_EQ(CF.PerformCheck(), 0);
}

TEST_F(CompoundFile, EntriesAndTilesOnDisk) {
  Put(CF, "Tobrask.vlmt", TestBytes(3 * 8192, 1));
  Put(CF, "a.vlmm", "x");
  CF.Close();
  std::string b = Dir.ReadFile("db.vlmd");
  // Root entry 0 reuses the free entry of the new container, entry 1 appended.
  EXPECT_EQ(b.substr(8192, 13), std::string("Tobrask.vlmt\0", 13));
  EXPECT_EQ(static_cast<uint8_t>(b[8192 + 80]), 0);
  TLxMemory m(static_cast<const void *>(b.data()), b.size());
  EXPECT_EQ(m.ReadInt64(8192 + 81), 3 * 8192);
  EXPECT_GT(m.ReadDouble(8192 + 89), 40000.0); // days since 1899: after 2009
  int32_t start = m.ReadInt32(8192 + 105);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(Int32At(b, 1024 + 4 * 2), 3);
  EXPECT_EQ(Int32At(b, 1024 + 4 * 3), 4);
  EXPECT_EQ(Int32At(b, 1024 + 4 * 4), -1);
  EXPECT_EQ(b.substr(2 * 8192, 3 * 8192), TestBytes(3 * 8192, 1));
  EXPECT_EQ(Int32At(b, 16), 2 * 109);
  EXPECT_EQ(b.substr(8192 + 109, 7), std::string("a.vlmm\0", 7));
  EXPECT_EQ(Int32At(b, 12), 6);
  EXPECT_EQ(b.size(), 6u * 8192);
  CF.Open();
  EXPECT_EQ(Get(CF, "Tobrask.vlmt"), TestBytes(3 * 8192, 1));
  EXPECT_EQ(Get(CF, "/A.VLMM"), "x"); // either delimiter, ASCII letters without case
  EXPECT_EQ(CF.GetChain("Tobrask.vlmt"), (std::vector<int32_t>{2, 3, 4}));
}

TEST_F(CompoundFile, WritingAtTheEndAndBeyond) {
  int32_t h = CF.CreateFile("f");
  std::string tile = TestBytes(8192, 2);
  ASSERT_EQ(CF.FileWrite(h, 0, tile.data(), 8192), 8192);
  EXPECT_EQ(CF.FileWrite(h, 8193, "z", 1), 0); // beyond the end: nothing
  EXPECT_EQ(CF.GetFileSize(h), 8192);
  ASSERT_EQ(CF.FileWrite(h, 8192, "y", 1), 1); // at the end: a second tile
  EXPECT_EQ(CF.GetFileSize(h), 8193);
  char c = 0;
  EXPECT_EQ(CF.FileRead(h, 8192, &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(CF.FileRead(h, 9000, &c, 1), 0);
  EXPECT_FALSE(CF.EndOfFile(h, 8192));
  EXPECT_TRUE(CF.EndOfFile(h, 8193));
  CF.CloseFile(h);
  EXPECT_EQ(CF.GetChain("f").size(), 2u);
  EXPECT_EQ(Check(), 0);
}

TEST_F(CompoundFile, ShrinkingFreesTilesAndTheContainer) {
  Put(CF, "keep", "k");
  Put(CF, "f", TestBytes(3 * 8192, 3));
  EXPECT_EQ(CF.PageCount(), 6);
  int32_t h = CF.OpenFile("f", 2);
  CF.SetFileSize(h, 1);
  EXPECT_EQ(CF.GetFileSize(h), 1);
  CF.CloseFile(h);
  // The two freed tiles were the last ones: the container gives them back.
  EXPECT_EQ(CF.PageCount(), 4);
  EXPECT_EQ(CF.FreePagesCount(), 0);
  EXPECT_EQ(std::filesystem::file_size(Path), 4u * 8192);
  EXPECT_EQ(Get(CF, "f"), TestBytes(1, 3));
  // Freed tiles in the middle go to the free list and are used again.
  Put(CF, "g", TestBytes(8192, 4));
  ASSERT_TRUE(CF.DeleteFile("keep"));
  EXPECT_EQ(CF.FreePagesCount(), 1);
  Put(CF, "h", TestBytes(2 * 8192, 5));
  EXPECT_EQ(CF.FreePagesCount(), 0);
  EXPECT_EQ(CF.PageCount(), 6);
  EXPECT_EQ(Get(CF, "h"), TestBytes(2 * 8192, 5));
  EXPECT_EQ(Check(), 0);
}

TEST_F(CompoundFile, GrowingTheFatBeyondTileZero) {
  // Tile 0 holds FAT entries for 1792 tiles; 2100 tiles need a second FAT tile.
  const std::string big = TestBytes(2100 * 8192, 6);
  int32_t h = CF.CreateFile("big");
  for (size_t pos = 0; pos < big.size(); pos += 65536) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(65536, big.size() - pos));
    ASSERT_EQ(CF.FileWrite(h, static_cast<int64_t>(pos), big.data() + pos, n), n);
  }
  CF.CloseFile(h);
  EXPECT_EQ(CF.GetChain("\\").size(), 1u);
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(Get(CF, "big"), big);
  // Growing by SetFileSize, then cutting everything back.
  h = CF.OpenFile("big", 2);
  CF.SetFileSize(h, 2500 * 8192);
  EXPECT_EQ(CF.GetFileSize(h), 2500 * 8192);
  CF.SetFileSize(h, 0);
  CF.CloseFile(h);
  // The second FAT tile (tile 1792) stays; the free tiles after it go.
  EXPECT_EQ(CF.PageCount(), 1793);
  EXPECT_EQ(CF.FreePagesCount(), 1790);
  EXPECT_EQ(Check(), 0);
}

TEST_F(CompoundFile, DirectoriesSearchAndNames) {
  ASSERT_TRUE(CF.CreateDir("sub"));
  EXPECT_FALSE(CF.CreateDir("SUB"));
  EXPECT_FALSE(CF.CreateDir("nope\\x"));
  ASSERT_TRUE(CF.CreateDir("sub/inner"));
  Put(CF, "sub\\inner\\t.vlmt", "deep");
  Put(CF, "a.vlmt", "1");
  Put(CF, "b.vlmm", "22");
  EXPECT_EQ(Get(CF, "\\sub/inner\\t.vlmt"), "deep");
  EXPECT_TRUE(CF.DirectoryExists("sub\\inner\\"));
  EXPECT_TRUE(CF.DirectoryExists("\\"));
  EXPECT_TRUE(CF.FileExists("sub\\inner\\t.vlmt"));
  EXPECT_FALSE(CF.FileExists("sub"));
  EXPECT_EQ(CF.CreateFile("missing\\f"), -1);
  EXPECT_EQ(CF.GetLastError(), 3);
  EXPECT_EQ(CF.GetLastError(), 0);          // reported once
  EXPECT_FALSE(CF.RemoveDir("sub\\inner")); // not empty
  ASSERT_TRUE(CF.DeleteFile("sub\\inner\\t.vlmt"));
  ASSERT_TRUE(CF.RemoveDir("sub\\inner"));

  // Search in entry order; free entries are skipped; patterns are real patterns.
  auto find = [&](const std::string &Pattern) {
    std::vector<std::string> names;
    TLxFindFileRec rec;
    for (bool ok = CF.FindFirstFile(Pattern, lfaAnyFile, rec); ok; ok = CF.FindNextFile(rec))
      names.push_back(rec.Name + (rec.Attr & lfaDirectory ? "/" : "") + std::to_string(rec.Size));
    return names;
  };
  EXPECT_EQ(find("*.*"), (std::vector<std::string>{"sub/109", "a.vlmt1", "b.vlmm2"}));
  EXPECT_EQ(find("\\*.VLMT"), (std::vector<std::string>{"a.vlmt1"}));
  EXPECT_EQ(find("?.vlmm"), (std::vector<std::string>{"b.vlmm2"}));
  EXPECT_EQ(find("sub\\*"), (std::vector<std::string>{}));

  // Windows-1252 names: mapped characters are kept, others refused.
  Put(CF, "Kémia.vlmt", "é");
  EXPECT_EQ(Get(CF, "KÉMIA.vlmt"), "<missing>"); // only ASCII letters ignore case
  EXPECT_EQ(Get(CF, "Kémia.vlmt"), "é");
  EXPECT_EQ(CF.CreateFile("Kőrösi.vlmt"), -1); // ő is not in Windows-1252
  EXPECT_EQ(CF.GetLastError(), 87);
  // A long name is stored cut to 79 characters and found by its long form.
  const std::string longName(100, 'n');
  Put(CF, longName, "L");
  EXPECT_EQ(find(std::string(79, 'n')).size(), 1u);
  EXPECT_EQ(Get(CF, longName), "L");
  EXPECT_EQ(CF.ExpandFileName("x.vlmt"), "\\x.vlmt");
  EXPECT_EQ(CF.ExpandFileName("d\\x.vlmt"), "d\\x.vlmt");
  EXPECT_EQ(Check(), 0);
}

TEST_F(CompoundFile, RenameDeleteAndOpenFiles) {
  Put(CF, "a", "A");
  Put(CF, "b", "B");
  // A rename never makes two entries with one name.
  EXPECT_FALSE(CF.RenameFile("a", "B"));
  EXPECT_EQ(CF.GetLastError(), 183);
  EXPECT_TRUE(CF.RenameFile("a", "A")); // the same entry, another case
  EXPECT_TRUE(CF.RenameFile("A", "c"));
  EXPECT_EQ(Get(CF, "c"), "A");
  ASSERT_TRUE(CF.CreateDir("d"));
  EXPECT_FALSE(CF.RenameFile("c", "d\\c"));
  int32_t h = CF.OpenFile("b", 2);
  EXPECT_FALSE(CF.DeleteFile("b"));
  EXPECT_EQ(CF.GetLastError(), 32);
  EXPECT_FALSE(CF.RenameFile("b", "e"));
  EXPECT_EQ(CF.CreateFile("b"), -1);
  EXPECT_EQ(CF.GetLastError(), 32);
  CF.CloseFile(h);
  EXPECT_FALSE(CF.DeleteFile("zz"));
  EXPECT_EQ(CF.GetLastError(), 2);
  // Bad handles.
  char c;
  EXPECT_EQ(CF.FileRead(h, 0, &c, 1), -1);
  EXPECT_EQ(CF.GetLastError(), 6);
  EXPECT_EQ(CF.FileRead(31, 0, &c, 1), -1);
  EXPECT_TRUE(CF.EndOfFile(99, 0));
  // CreateFile truncates a closed file.
  h = CF.CreateFile("b");
  EXPECT_EQ(CF.GetFileSize(h), 0);
  CF.CloseFile(h);
  EXPECT_FALSE(CF.HasOpenFiles());
  EXPECT_EQ(Check(), 0);
}

TEST_F(CompoundFile, ClosedAndReadOnlyContainersRaise) {
  TLxCompoundFileIntf closed(Path);
  EXPECT_THROW((void)closed.OpenFile("x", 0), EInOutError);
  Put(CF, "x", "1");
  CF.Close();
  TLxCompoundFileIntf ro(Path);
  ro.SetReadOnly(true);
  ro.Open();
  EXPECT_EQ(Get(ro, "x"), "1");
  EXPECT_THROW((void)ro.CreateFile("y"), EInOutError);
  EXPECT_THROW(ro.SetReadOnly(false), EInOutError);
  EXPECT_THROW(CF.PerformCheck(), EInOutError) << "only for an open facade";
}

TEST_F(CompoundFile, FacadesOfOneFileShareTheImplementation) {
  TLxCompoundFileIntf second(Path);
  second.Open();
  int32_t h = CF.CreateFile("shared");
  ASSERT_EQ(CF.FileWrite(h, 0, "abc", 3), 3);
  // Not flushed yet, and seen through the second facade.
  EXPECT_EQ(Get(second, "shared"), "abc");
  CF.CloseFile(h);
  // Another name of the same file (a hard link) joins too; a name that
  // differs only in case is another file.
  ASSERT_EQ(link(Path.c_str(), (Dir / "link.vlmd").c_str()), 0);
  TLxCompoundFileIntf third(Dir / "link.vlmd");
  third.Open();
  EXPECT_EQ(Get(third, "shared"), "abc");
  TLxCompoundFileIntf other(Dir / "DB.vlmd");
  EXPECT_THROW(other.Open(), EInOutError);
  // Logical locks: a writer excludes the other clients of the process.
  ASSERT_TRUE(second.BeginWrite());
  EXPECT_FALSE(CF.BeginRead());
  EXPECT_EQ(CF.GetLastError(), 32);
  second.EndWrite();
  ASSERT_TRUE(CF.BeginRead());
  ASSERT_TRUE(CF.BeginRead());
  CF.EndRead();
  CF.EndRead();
  EXPECT_THROW(CF.EndRead(), ELxCompoundFileError);
  second.Close();
  third.Close();
  EXPECT_EQ(Get(CF, "shared"), "abc");
}

TEST_F(CompoundFile, ExclusiveOpeningRefusesOthers) {
  CF.Close();
  TLxCompoundFileIntf ex(Path);
  ex.SetExclusive(true);
  ex.Open();
  TLxCompoundFileIntf shared(Path);
  shared.SetSharedAccess(false);
  EXPECT_THROW(shared.Open(), EInOutError);
  Put(ex, "e", "x");
  ex.Close();
  shared.Open();
  EXPECT_EQ(Get(shared, "e"), "x");
}

TEST_F(CompoundFile, ExportsWriteOrdinaryFiles) {
  Put(CF, "a.vlmt", TestBytes(20000, 7));
  Put(CF, "b.vlmm", "bb");
  Put(CF, "c.txt", "c");
  ASSERT_TRUE(CF.CreateDir("d"));
  CF.ExportFile("a.vlmt", Dir / "a.out");
  EXPECT_EQ(Dir.ReadFile("a.out"), TestBytes(20000, 7));
  std::filesystem::create_directory(Dir / "exp");
  CF.ExportFiles("*.vlm?", Dir / "exp" + "/");
  EXPECT_EQ(Dir.ReadFile("exp/b.vlmm"), "bb");
  EXPECT_TRUE(std::filesystem::exists(Dir / "exp/a.vlmt"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "exp/c.txt"));
  EXPECT_THROW(CF.ExportFile("nope", Dir / "x"), EInOutError);
  EXPECT_THROW(CF.ExportFiles("nodir\\*", Dir / "exp"), EInOutError);
}

TEST_F(CompoundFile, ResizingCommitsTheTileNotYetAllocated) {
  int32_t h = CF.CreateFile("f");
  ASSERT_EQ(CF.FileWrite(h, 0, "first", 5), 5); // a new tile, not yet allocated
  CF.SetFileSize(h, 20000);
  ASSERT_EQ(CF.FileWrite(h, 19999, "!", 1), 1);
  CF.CloseFile(h);
  EXPECT_EQ(CF.GetChain("f").size(), 3u);
  std::string s = Get(CF, "f");
  EXPECT_EQ(s.substr(0, 5), "first");
  EXPECT_EQ(s.back(), '!');
  EXPECT_EQ(Check(), 0);
}

TEST_F(CompoundFile, AFailedTileWriteStaysModifiedAndIsReportedToTheNextCaller) {
  Put(CF, "f", "old");
  LxCompoundFileFailTileWrites(1);
  int32_t h = CF.OpenFile("f", 2);
  ASSERT_EQ(CF.FileWrite(h, 0, "new", 3), 3);
  // The background thread's flush fails; the process goes on, and the next
  // call hears of it.
  std::string handedOn;
  EXPECT_TRUE(WaitUntil([&] {
    try {
      (void)CF.GetFileSize(h);
      return false;
    } catch (const ELxCompoundFileError &e) {
      handedOn = e.what();
      return true;
    }
  })) << "the thread's error was not handed on";
  EXPECT_NE(handedOn.find("Cannot commit page"), std::string::npos) << handedOn;
  EXPECT_EQ(CF.GetFileSize(h), 3);
  CF.CloseFile(h);
  CF.Close();
  TLxCompoundFileIntf again(Path);
  again.Open();
  EXPECT_EQ(Get(again, "f"), "new");
}

TEST_F(CompoundFile, CloseFlushesAndReleasesDespiteAThreadError) {
  Put(CF, "f", "old");
  // Keep the write lock (and the dirty tiles) past a failing flush of the thread.
  LxCompoundFileFailTileWrites(1);
  const int64_t recorded = LxCompoundFileThreadErrorsRecorded();
  int32_t h = CF.OpenFile("f", 2);
  ASSERT_EQ(CF.FileWrite(h, 0, "new", 3), 3);
  ASSERT_TRUE(WaitUntil([&] { return LxCompoundFileThreadErrorsRecorded() > recorded; }));
  EXPECT_THROW(CF.Close(), ELxCompoundFileError);
  EXPECT_FALSE(CF.IsOpen());
  // Flushed after all, unlocked and closed: an exclusive open succeeds.
  TLxCompoundFileIntf ex(Path);
  ex.SetExclusive(true);
  ex.Open();
  EXPECT_EQ(Get(ex, "f"), "new");
}

TEST_F(CompoundFile, AHeaderTileStartingWithZeroIsNeverWritten) {
  CF.Close();
  TLxCompoundFileImpl impl(Path, false, false);
  impl.Open(false);
  int32_t client = impl.AddClient();
  ASSERT_TRUE(impl.BeginWrite(client));
  impl.SetHeaderInt(0, 0x39E47500);
  try {
    impl.Flush();
    ADD_FAILURE();
  } catch (const ELxCompoundFileError &e) {
    EXPECT_STREQ(e.what(), "Fatal compound file error: Writing corrupted header tile.");
  }
  impl.SetHeaderInt(0, static_cast<int32_t>(kLxCompoundMagic));
  impl.EndWrite(client);
  impl.ReleaseIdleLocks();
  impl.RemoveClient(client);
  impl.Close();
  EXPECT_TRUE(TLxCompoundFileIntf::IsCompoundFile(Path));
}

TEST_F(CompoundFile, AForeignWriteRefreshesTheCacheInTheSameSlot) {
  // Two implementations of one file behave like two processes.
  TLxCompoundFileIntf other(Path);
  other.SetSharedAccess(false);
  other.Open();
  Put(CF, "f", "0");
  int64_t cached = -1;
  for (int i = 1; i <= 20; ++i) {
    // The writer's lock goes when its thread flushes.
    ASSERT_TRUE(WaitUntil([&] { return LockBytesFree(Path); }));
    TLxCompoundFileIntf &writer = i % 2 ? other : CF;
    TLxCompoundFileIntf &reader = i % 2 ? CF : other;
    Put(writer, "f", std::to_string(i));
    ASSERT_TRUE(WaitUntil([&] { return LockBytesFree(Path); }));
    EXPECT_EQ(Get(reader, "f"), std::to_string(i));
    if (i == 4)
      cached = CF.CachedTileCount();
  }
  EXPECT_LE(CF.CachedTileCount(), cached + 1);
}

TEST_F(CompoundFile, ARefusedWriteLockTakesTheReadLockBack) {
  TLxCompoundFileIntf other(Path);
  other.SetSharedAccess(false);
  other.Open();
  ASSERT_TRUE(CF.BeginRead());
  ASSERT_TRUE(other.BeginRead()); // another reader byte
  EXPECT_FALSE(CF.BeginWrite());  // refused after the retries
  EXPECT_EQ(CF.GetLastError(), 32);
  other.EndRead();
  other.Close(); // its locks go with it, so a conflict below is ours
  // Our read byte is held again: a writer elsewhere is refused.
  int fd = ::open(Path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PosixTryLock(fd, 768, 10, true), TPosixLockResult::plrConflict);
  ::close(fd);
  CF.EndRead();
  EXPECT_TRUE(WaitUntil([&] { return LockBytesFree(Path); }));
}

TEST_F(CompoundFile, CompressKeepsTheContentsAndRefusesWhenInUse) {
  Put(CF, "a", TestBytes(5 * 8192, 8));
  Put(CF, "b", TestBytes(100, 9));
  ASSERT_TRUE(CF.CreateDir("d"));
  Put(CF, "d\\c", "c");
  ASSERT_TRUE(CF.DeleteFile("a"));
  int32_t h = CF.OpenFile("b", 0);
  EXPECT_THROW(CF.Compress(), ELxCompoundFileError);
  CF.CloseFile(h);
  {
    TLxCompoundFileIntf joined(Path);
    joined.Open();
    EXPECT_THROW(CF.Compress(), ELxCompoundFileError);
  }
  {
    TLxCompoundFileIntf elsewhere(Path); // like another process
    elsewhere.SetSharedAccess(false);
    elsewhere.Open();
    EXPECT_THROW(CF.Compress(), ELxCompoundFileError);
    EXPECT_TRUE(CF.IsOpen());
    EXPECT_EQ(Get(elsewhere, "b"), TestBytes(100, 9));
  }
  const int32_t before = CF.PageCount();
  CF.Compress();
  EXPECT_TRUE(CF.IsOpen());
  EXPECT_LT(CF.PageCount(), before);
  EXPECT_EQ(Get(CF, "b"), TestBytes(100, 9));
  EXPECT_EQ(Get(CF, "d\\c"), "c");
  EXPECT_EQ(CF.FreePagesCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(Dir / "db.bak.vlmd"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "db.tmp.vlmd"));
  EXPECT_EQ(Check(), 0);
}

// A thread inside a read span of a container (which keeps the container's
// critical section) closes a facade of another container while a second
// thread joins the first container: the joiner waits for the span, and the
// close must not wait for the joiner. A deadlock ends the program.
TEST_F(CompoundFile, ClosingAFacadeInsideASpanDoesNotWaitForAJoiner) {
  TLxCompoundFileIntf other(Dir / "other.vlmd");
  other.NewFile();
  other.Open();
  ASSERT_TRUE(CF.BeginRead());
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    TLxCompoundFileIntf second(Path);
    second.Open(); // waits inside while the span lasts
    joined = true;
    second.Close();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::atomic<bool> closed{false};
  std::thread watchdog([&] {
    if (!WaitUntil([&] { return closed.load(); })) {
      std::fprintf(stderr, "closing a facade inside a span waits for a joiner: deadlock\n");
      std::_Exit(1);
    }
  });
  other.Close();
  closed = true;
  watchdog.join();
  EXPECT_FALSE(joined);
  CF.EndRead();
  joiner.join();
  EXPECT_TRUE(joined);
}
