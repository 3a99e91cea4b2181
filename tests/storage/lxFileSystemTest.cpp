/*
 * Tests TLxOSFileSystem within one process against a fresh temporary directory. The tests cover
 * path resolution against the base directory, fixed answers, reading, writing and resizing through
 * handles, and the error codes left in GetLastError. They also cover sharing modes and byte-range
 * locks between handles, directory search by pattern and attribute, renaming and deleting, copying
 * files and trees, and TLxFileSystemStream. TFaultyFileSystem wraps the real file system to record
 * read sizes and to inject short or failing transfers. When the fixture is destroyed it checks
 * that every handle a test opened has been closed.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaultyFileSystem.h"
#include "TestDir.h"
#include "engine/storage/lxFileSystem.h"

namespace {

class OSFileSystem : public ::testing::Test {
protected:
  OSFileSystem() { FS.SetBaseDirectory(Dir.Path()); }
  // Each test must close every handle it opens, including those returned by Create, or this check
  // fails.
  ~OSFileSystem() override { EXPECT_EQ(FS.OpenHandleCount(), 0) << "a test leaked a handle"; }

  // Returns the open handle; CreateClosed closes it at once. Failures are recorded without
  // stopping the test.
  int32_t Create(const std::string &Name, const std::string &Content) {
    int32_t h = FS.CreateFile(Name);
    EXPECT_GE(h, 0);
    EXPECT_EQ(FS.FileWrite(h, 0, Content.data(), static_cast<int32_t>(Content.size())),
              static_cast<int32_t>(Content.size()));
    return h;
  }
  void CreateClosed(const std::string &Name, const std::string &Content) {
    FS.CloseFile(Create(Name, Content));
  }

  TTestDir Dir;
  TLxOSFileSystem FS;
};

} // namespace

TEST(OSFileSystemPaths, ResolveAgainstTheBaseDirectory) {
  struct TCase {
    const char *Base;
    const char *Path;
    const char *Resolved;
  } cases[] = {
      {"", "x", "x"}, // no base: unchanged
      {"", "../x", "../x"},
      {"/a/b/c", "/abs/y", "/abs/y"}, // absolute: unchanged
      {"/a/b/c", "x", "/a/b/c/x"},
      {"/a/b/c/", "x", "/a/b/c/x"}, // trailing delimiter of the base
      {"/a/b/c", "", "/a/b/c/"},    // empty: the base with a delimiter
      {"/a/b/c", "./x", "/a/b/c/x"},
      {"/a/b/c", "../../x", "/a/x"},
      {"/a/b/c", "../../../../x", "/x"},         // no further than the root
      {"/a/b/c", "sub/../x", "/a/b/c/sub/../x"}, // only leading steps are resolved
      {"/", "x", "/x"},
      {"rel/b", "../x", "rel/x"},
      {"rel/b", "../../../x", "../x"}, // a relative base used up keeps the rest
  };
  // For example, base /a/b/c with "../../x" drops c and b, giving /a/x. With four steps up,
  // resolution stops at the root, giving /x.
  for (const auto &c : cases) {
    // A new file system per case, so no base directory carries over from the previous case.
    TLxOSFileSystem fs;
    fs.SetBaseDirectory(c.Base);
    EXPECT_EQ(fs.ResolvePath(c.Path), c.Resolved) << "base '" << c.Base << "' path '" << c.Path << "'";
    EXPECT_EQ(fs.ExpandFileName(c.Path), c.Resolved);
  }
}

TEST(OSFileSystemPaths, FixedAnswers) {
  TLxOSFileSystem fs;
  fs.SetBaseDirectory("/data");
  EXPECT_EQ(fs.BaseDirectory(), "/data");
  EXPECT_EQ(fs.PageSize(), 8192);
  fs.SetPageSize(4096);
  // PageSize answers 8192 whatever SetPageSize asked for.
  EXPECT_EQ(fs.PageSize(), 8192);
  EXPECT_TRUE(fs.SupportsExclusiveFiles());
  EXPECT_EQ(fs.Clear(), 0);
  EXPECT_TRUE(fs.ForcePath("whatever"));
  // GetErrorMessage is static and answers by code alone, without an instance.
  EXPECT_EQ(TLxFileSystem::GetErrorMessage(1000), "No locking support");
  EXPECT_EQ(TLxFileSystem::GetErrorMessage(1001), "Unknown reason");
  EXPECT_EQ(TLxFileSystem::GetErrorMessage(5), "Access denied.");
  // 0 counts as a valid handle, while -1 does not.
  EXPECT_TRUE(TLxFileSystem::IsValidHandle(0));
  EXPECT_FALSE(TLxFileSystem::IsValidHandle(-1));
}

TEST_F(OSFileSystem, ReadWriteAndSize) {
  int32_t h = Create("f.bin", "hello world");
  EXPECT_EQ(FS.GetFileSize(h), 11);
  char buf[32] = {};
  // From offset 6 of 11 bytes only 5 remain.
  EXPECT_EQ(FS.FileRead(h, 6, buf, 32), 5); // fewer at the end of the file
  EXPECT_STREQ(buf, "world");
  // A read starting past the end answers 0, not -1.
  EXPECT_EQ(FS.FileRead(h, 100, buf, 4), 0);
  EXPECT_FALSE(FS.EndOfFile(h, 10));
  // EndOfFile turns true once the position reaches the size, 11.
  EXPECT_TRUE(FS.EndOfFile(h, 11));
  // A write beyond the end grows the file.
  EXPECT_EQ(FS.FileWrite(h, 20, "!", 1), 1);
  // One byte written at offset 20 makes the size 21.
  EXPECT_EQ(FS.GetFileSize(h), 21);
  // Sizes only shrink.
  FS.SetFileSize(h, 100);
  EXPECT_EQ(FS.GetFileSize(h), 21);
  FS.SetFileSize(h, 5);
  EXPECT_EQ(FS.GetFileSize(h), 5);
  FS.CloseFile(h);
  // The five bytes kept by SetFileSize(h, 5) are what reached the disk.
  EXPECT_EQ(Dir.ReadFile("f.bin"), "hello");
}

TEST_F(OSFileSystem, FailuresAreReportedThroughResultsAndLastError) {
  CreateClosed("f.bin", "data");
  ASSERT_TRUE(FS.CreateDir("sub"));
  struct TCase {
    const char *Path;
    int32_t Mode;
    int32_t Error;
  } opens[] = {
      {"missing.bin", 0, 2}, // file not found
      {"nodir/f.bin", 0, 3}, // path not found
      {"sub", 0, 5},         // a directory is not a file
      {"f.bin", 3, 87},      // no such access
  };
  for (const auto &c : opens) {
    // Resets the error, so each case proves that its own failure sets the code.
    FS.SetLastError(0);
    EXPECT_EQ(FS.OpenFile(c.Path, c.Mode), -1) << c.Path;
    EXPECT_EQ(FS.GetLastError(), c.Error) << c.Path;
  }
  EXPECT_EQ(FS.CreateFile("nodir/new.bin"), -1);
  EXPECT_EQ(FS.GetLastError(), 3);

  char buf[4];
  // 77 is a handle never opened here. Reads and locks fail with -1 and error 6, EndOfFile answers
  // true, and GetFileSize throws instead.
  EXPECT_EQ(FS.FileRead(77, 0, buf, 4), -1);
  EXPECT_EQ(FS.GetLastError(), 6);
  EXPECT_EQ(FS.LockFile(77, 0, 1, true), -1);
  EXPECT_EQ(FS.GetLastError(), 6);
  EXPECT_TRUE(FS.EndOfFile(77, 0));
  EXPECT_THROW(FS.GetFileSize(77), Exception);
  FS.CloseFile(77); // harmless

  int32_t ro = FS.OpenFile("f.bin", lfmOpenRead | lfmShareDenyNone);
  ASSERT_GE(ro, 0);
  // A read-only handle refuses writes with error 5, and SetFileSize throws EInOutError rather than
  // returning a code.
  EXPECT_EQ(FS.FileWrite(ro, 0, "x", 1), -1);
  EXPECT_EQ(FS.GetLastError(), 5);
  EXPECT_THROW(FS.SetFileSize(ro, 1), EInOutError);
  EXPECT_EQ(FS.FileRead(ro, -1, buf, 1), 0); // a position that cannot be reached
  FS.CloseFile(ro);
  // None of the refused writes reached the file.
  EXPECT_EQ(Dir.ReadFile("f.bin"), "data");
}

TEST_F(OSFileSystem, SharingModesBetweenHandles) {
  CreateClosed("f.bin", "data");
  struct TCase {
    int32_t First;
    int32_t Second;
    bool SecondOpens;
  } cases[] = {
      {0x10, 0x10, false}, {0x12, 0x40, false}, {0x40, 0x10, false}, {0x42, 0x12, false}, {0x40, 0x42, true},
      {0x42, 0x40, true},  {0x00, 0x40, true},  {0x20, 0x42, true},  {0x30, 0x40, false}, {0x40, 0x00, true},
  };
  // a stays open while b tries its mode; a refused b leaves error 32.
  for (const auto &c : cases) {
    int32_t a = FS.OpenFile("f.bin", c.First);
    ASSERT_GE(a, 0);
    int32_t b = FS.OpenFile("f.bin", c.Second);
    EXPECT_EQ(b >= 0, c.SecondOpens) << std::hex << c.First << " then " << c.Second;
    if (b < 0)
      EXPECT_EQ(FS.GetLastError(), 32);
    else
      FS.CloseFile(b);
    FS.CloseFile(a);
  }
  // Once the exclusive handle is closed the file opens again.
  int32_t x = FS.OpenFile("f.bin", 0x12);
  FS.CloseFile(x);
  x = FS.OpenFile("f.bin", 0x12);
  EXPECT_GE(x, 0);
  FS.CloseFile(x);
}

TEST_F(OSFileSystem, CreateNeverCutsAFileHeldByAnother) {
  CreateClosed("f.bin", "precious");
  int32_t reader = FS.OpenFile("f.bin", lfmOpenRead | lfmShareDenyNone);
  ASSERT_GE(reader, 0);
  // Any other open handle makes CreateFile refuse with 32 rather than truncate.
  EXPECT_EQ(FS.CreateFile("f.bin"), -1);
  EXPECT_EQ(FS.GetLastError(), 32);
  FS.CloseFile(reader);
  EXPECT_EQ(Dir.ReadFile("f.bin"), "precious");
  int32_t h = FS.CreateFile("f.bin"); // now it is cut
  EXPECT_EQ(FS.GetFileSize(h), 0);
  FS.CloseFile(h);
}

TEST_F(OSFileSystem, PhysicallyExclusiveForcesNoSharing) {
  CreateClosed("f.bin", "data");
  // Once physical exclusivity is set, even two opens in mode 0x40 conflict.
  FS.SetPhysicallyExclusive(true);
  int32_t a = FS.OpenFile("f.bin", 0x40);
  ASSERT_GE(a, 0);
  EXPECT_EQ(FS.OpenFile("f.bin", 0x40), -1);
  EXPECT_EQ(FS.GetLastError(), 32);
  FS.CloseFile(a);
}

TEST_F(OSFileSystem, RangeLocksArePerHandle) {
  CreateClosed("f.bin", "data");
  int32_t a = FS.OpenFile("f.bin", 0x42);
  int32_t b = FS.OpenFile("f.bin", 0x42);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // A range runs from its start up to, but not including, its end, so a holds bytes 10 to 19.
  EXPECT_EQ(FS.LockFile(a, 10, 20, true), 1);
  // Another handle of the same process is refused at once.
  EXPECT_EQ(FS.LockFile(b, 15, 25, true), 0);
  EXPECT_EQ(FS.GetLastError(), 33);
  EXPECT_EQ(FS.LockFile(b, 20, 30, true), 1); // adjacent ranges do not overlap
  // A handle cannot lock over its own lock.
  EXPECT_EQ(FS.LockFile(a, 12, 14, false), 0);
  EXPECT_EQ(FS.GetLastError(), 33);
  // Only exact ranges unlock; a refused unlock changes nothing.
  EXPECT_FALSE(FS.UnlockFile(a, 10, 15, true));
  // A refused unlock reports error 158.
  EXPECT_EQ(FS.GetLastError(), 158);
  // b does not own 10 to 20 (a still does), so b's lock on byte 10 stays refused.
  EXPECT_FALSE(FS.UnlockFile(b, 10, 20, true));
  EXPECT_EQ(FS.LockFile(b, 10, 11, true), 0);
  // 64-bit offsets: a range above 4 GiB does not alias the low one.
  const int64_t high = int64_t{1} << 32;
  EXPECT_EQ(FS.LockFile(b, high + 10, high + 20, true), 1);
  // Empty, reversed and negative ranges are parameter errors.
  EXPECT_EQ(FS.LockFile(a, 5, 5, true), -1);
  EXPECT_EQ(FS.GetLastError(), 87);
  // A negative start is rejected in the same way.
  EXPECT_EQ(FS.LockFile(a, -1, 5, true), -1);
  // Closing a handle drops its locks only.
  FS.CloseFile(a);
  int32_t c = FS.OpenFile("f.bin", 0x42);
  // c gets the range that a's close released.
  EXPECT_EQ(FS.LockFile(c, 10, 20, true), 1);
  EXPECT_EQ(FS.LockFile(c, 25, 26, true), 0); // b still holds [20, 30)
  EXPECT_TRUE(FS.UnlockFile(b, 20, 30, true));
  EXPECT_EQ(FS.LockFile(c, 25, 26, true), 1);
  FS.CloseFile(b);
  FS.CloseFile(c);
}

TEST_F(OSFileSystem, LocksWorkOnReadOnlyHandles) {
  CreateClosed("f.bin", "data");
  int32_t a = FS.OpenFile("f.bin", lfmOpenRead | lfmShareDenyNone);
  int32_t b = FS.OpenFile("f.bin", lfmOpenRead | lfmShareDenyNone);
  // Read-only handles can take exclusive locks too.
  EXPECT_EQ(FS.LockFile(a, 0, 4, true), 1);
  EXPECT_EQ(FS.LockFile(b, 0, 4, true), 0); // still exclusive
  FS.CloseFile(a);
  FS.CloseFile(b);
}

TEST_F(OSFileSystem, IsRangeLockedLeavesNoLockBehind) {
  CreateClosed("f.bin", "data");
  TLxFileSystemStream a("f.bin", FS, 0x42);
  TLxFileSystemStream b("f.bin", FS, 0x42);
  // IsRangeLocked answers by trying the range; false means the trial lock succeeded and was
  // released again.
  EXPECT_FALSE(a.IsRangeLocked(0, 4));
  EXPECT_TRUE(b.LockRange(0, 4, true)); // a's trial lock is gone
  EXPECT_TRUE(a.IsRangeLocked(2, 1));
  EXPECT_FALSE(a.LockRange(0, 1, true));
  b.UnlockRange(0, 4, true);
  EXPECT_FALSE(a.IsRangeLocked(0, 4));
  // A zero-length range makes the file system answer -1, as at the 5-to-5 lock above, and the
  // stream turns that into EStreamError.
  EXPECT_THROW((void)a.LockRange(0, 0, true), EStreamError); // an answer other than 0 or 1
}

TEST_F(OSFileSystem, FindWithPatternsAndAttributes) {
  CreateClosed("a.txt", "1");
  CreateClosed("b.txt", "22");
  CreateClosed("c.dat", "333");
  ASSERT_TRUE(FS.CreateDir("sub"));
  // Returns the sorted names, each followed by a blank, with directories marked by a trailing "/".
  // FindFileClose runs even when nothing was found.
  auto find = [&](const std::string &Path, uint32_t Attr) {
    std::vector<std::string> names;
    TLxFindFileRec rec;
    for (bool found = FS.FindFirstFile(Path, Attr, rec); found; found = FS.FindNextFile(rec))
      names.push_back(rec.Name + ((rec.Attr & lfaDirectory) ? "/" : ""));
    FS.FindFileClose(rec);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (auto &n : names)
      joined += n + " ";
    return joined;
  };
  // "*.*" also matches names without a dot, as sub/ shows with lfaAnyFile. Attribute 0 leaves
  // directories out.
  EXPECT_EQ(find("*.*", 0), "a.txt b.txt c.dat ");
  EXPECT_EQ(find("*", lfaDirectory), "a.txt b.txt c.dat sub/ ");
  EXPECT_EQ(find("*.*", lfaAnyFile), "a.txt b.txt c.dat sub/ ");
  EXPECT_EQ(find("*.txt", 0), "a.txt b.txt ");
  EXPECT_EQ(find("?.dat", 0), "c.dat ");
  // A directory is found by its name only when lfaDirectory is asked for.
  EXPECT_EQ(find("sub", 0), "");
  EXPECT_EQ(find("sub", lfaDirectory), "sub/ ");
  EXPECT_EQ(find("*.none", 0), "");
  EXPECT_EQ(find(Dir / "*.dat", 0), "c.dat "); // absolute paths ignore the base
  EXPECT_EQ(find("nodir/*", 0), "");
  // A missing directory in the pattern ends the search with error 3.
  EXPECT_EQ(FS.GetLastError(), 3);

  TLxFindFileRec rec;
  ASSERT_TRUE(FS.FindFirstFile("c.dat", 0, rec));
  EXPECT_EQ(rec.Size, 3);
  EXPECT_NE(rec.Time, 0u);
  FS.FindFileClose(rec);

  EXPECT_TRUE(FS.FileExists("a.txt"));
  // FileExists is false for a directory, and DirectoryExists is false for a file.
  EXPECT_FALSE(FS.FileExists("sub"));
  EXPECT_FALSE(FS.FileExists("zzz"));
  EXPECT_TRUE(FS.DirectoryExists("sub"));
  // A trailing delimiter is accepted.
  EXPECT_TRUE(FS.DirectoryExists("sub/"));
  EXPECT_FALSE(FS.DirectoryExists("a.txt"));
}

TEST_F(OSFileSystem, DirectoryRenameAndDeleteErrors) {
  CreateClosed("a", "A");
  CreateClosed("b", "B");
  EXPECT_FALSE(FS.RenameFile("a", "b")); // never replaces
  // The refused rename reports 183, and b keeps its content.
  EXPECT_EQ(FS.GetLastError(), 183);
  EXPECT_EQ(Dir.ReadFile("b"), "B");
  EXPECT_TRUE(FS.RenameFile("a", "c"));
  EXPECT_EQ(Dir.ReadFile("c"), "A");
  // a was already renamed to c, so the source is not found: error 2.
  EXPECT_FALSE(FS.RenameFile("a", "d"));
  EXPECT_EQ(FS.GetLastError(), 2);

  EXPECT_TRUE(FS.DeleteFile("c"));
  EXPECT_FALSE(FS.DeleteFile("c"));
  EXPECT_EQ(FS.GetLastError(), 2);

  ASSERT_TRUE(FS.CreateDir("d"));
  // An existing directory gives the same 183 as the refused rename.
  EXPECT_FALSE(FS.CreateDir("d"));
  EXPECT_EQ(FS.GetLastError(), 183);
  // The parent x does not exist, so CreateDir fails with 3 instead of making parents.
  EXPECT_FALSE(FS.CreateDir("x/y"));
  EXPECT_EQ(FS.GetLastError(), 3);
  CreateClosed("d/f", "");
  // A directory that still holds a file cannot be removed: error 145.
  EXPECT_FALSE(FS.RemoveDir("d"));
  EXPECT_EQ(FS.GetLastError(), 145);
  EXPECT_TRUE(FS.DeleteFile("d/f"));
  EXPECT_TRUE(FS.RemoveDir("d"));
}

// --- CopyFile and CopyFrom ---

TEST_F(OSFileSystem, CopyFileChunksAndTargets) {
  struct TCase {
    size_t Size;
    std::vector<int32_t> Reads;
  } cases[] = {
      {0, {0}},
      {4096, {4096, 0}},
      {10000, {4096, 4096, 1808}},
  };
  // The reads record what came back. Copying stops after the first read shorter than 4096, so
  // exactly 4096 bytes need a final empty read, while 10000 bytes end with 1808.
  for (const auto &c : cases) {
    // The size doubles as the seed, so each case's content differs.
    std::string content = TestBytes(c.Size, static_cast<unsigned>(c.Size));
    Dir.WriteFile("src", content);
    TFaultyFileSystem counting(FS);
    ASSERT_TRUE(counting.CopyFile("src", "dst"));
    EXPECT_EQ(counting.ReadSizes, c.Reads) << c.Size;
    EXPECT_EQ(Dir.ReadFile("dst"), content);
  }
  ASSERT_TRUE(FS.CreateDir("into"));
  ASSERT_TRUE(FS.CopyFile("src", "into")); // into a directory: the source's name
  EXPECT_EQ(Dir.ReadFile("into/src").size(), 10000u);
  // A failed copy leaves no target file behind.
  EXPECT_FALSE(FS.CopyFile("missing", "dst2"));
  EXPECT_FALSE(FS.FileExists("dst2"));
}

TEST_F(OSFileSystem, CopyFileFailsOnAnyFailedTransfer) {
  Dir.WriteFile("src", TestBytes(10000));
  struct TCase {
    const char *What;
    int FailReadAt, ShortWriteAt, FailWriteAt;
  } cases[] = {
      {"failed read", 2, 0, 0}, // once reported success with a truncated copy
      {"short write", 0, 2, 0},
      {"failed write", 0, 0, 1},
  };
  // Each case injects one fault, counting transfers from 1, and any one of them makes CopyFile
  // answer false.
  for (const auto &c : cases) {
    TFaultyFileSystem faulty(FS);
    faulty.FailReadAt = c.FailReadAt;
    faulty.ShortWriteAt = c.ShortWriteAt;
    faulty.FailWriteAt = c.FailWriteAt;
    EXPECT_FALSE(faulty.CopyFile("src", "dst")) << c.What;
  }
}

TEST_F(OSFileSystem, CopyFromCopiesATreeToExactSizes) {
  ASSERT_TRUE(FS.CreateDir("src"));
  ASSERT_TRUE(FS.CreateDir("src/sub"));
  Dir.WriteFile("src/big", TestBytes(40000));
  Dir.WriteFile("src/empty", "");
  Dir.WriteFile("src/sub/small", "xyz");
  ASSERT_TRUE(FS.CreateDir("dst"));
  TFaultyFileSystem source(FS);
  // FS copies from source, a wrapper that records reads, into the existing dst directory.
  FS.CopyFrom(source, "src", "dst");
  EXPECT_EQ(Dir.ReadFile("dst/big"), TestBytes(40000));
  EXPECT_EQ(Dir.ReadFile("dst/sub/small"), "xyz");
  EXPECT_TRUE(FS.FileExists("dst/empty"));
  std::vector<int32_t> reads = source.ReadSizes;
  std::sort(reads.begin(), reads.end());
  // Files are read in chunks of 32768. The 40000-byte file takes 32768 and then 7232, "xyz" takes
  // one read of 3, and the empty file takes none.
  EXPECT_EQ(reads, (std::vector<int32_t>{3, 7232, 32768}));
  // An existing target directory cannot be made again.
  EXPECT_THROW(FS.CopyFrom(FS, "src", "dst"), EInOutError);
}

TEST_F(OSFileSystem, CopyFromRaisesOnShortTransfers) {
  ASSERT_TRUE(FS.CreateDir("src"));
  Dir.WriteFile("src/big", TestBytes(40000));
  struct TCase {
    const char *What;
    int ShortReadAt, ShortWriteAt;
    int64_t DiskFree;
  } cases[] = {
      {"short read", 2, 0, INT64_MAX},
      {"short write", 0, 1, INT64_MAX},
      {"disk full", 0, 0, 35000},
  };
  int n = 0;
  for (const auto &c : cases) {
    // Each case copies into a directory of its own, so a partial copy from an earlier case cannot
    // interfere.
    std::string dst = "dst" + std::to_string(n++);
    ASSERT_TRUE(FS.CreateDir(dst));
    TFaultyFileSystem source(FS), target(FS);
    source.ShortReadAt = c.ShortReadAt;
    target.ShortWriteAt = c.ShortWriteAt;
    // 35000 free bytes are fewer than the 40000 to copy.
    target.DiskFreeBytes = c.DiskFree;
    // Every short transfer raises EInOutError rather than returning quietly.
    EXPECT_THROW(target.CopyFrom(source, "src", dst), EInOutError) << c.What;
  }
}

// --- TLxFileSystemStream ---

TEST_F(OSFileSystem, StreamOpenAndCreateFailuresRaiseTheirKinds) {
  // The message names the resolved path, base directory included.
  try {
    TLxFileSystemStream s("missing.bin", FS, 0);
    FAIL() << "opened a missing file";
  } catch (const ELxFileNotFoundError &e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + Dir / "missing.bin" + "\". "),
              std::string::npos)
        << e.what();
  }
  // A missing directory gives EFOpenError when opening and EFCreateError with lfmCreate.
  EXPECT_THROW(TLxFileSystemStream("nodir/x", FS, 0), EFOpenError);
  EXPECT_THROW(TLxFileSystemStream("nodir/x", FS, lfmCreate), EFCreateError);
  CreateClosed("held", "x");
  TLxFileSystemStream holder("held", FS, 0x12);
  try {
    TLxFileSystemStream s("held", FS, 0x40);
    FAIL();
  } catch (const EFOpenError &e) {
    // A sharing conflict is an EFOpenError but not an ELxFileNotFoundError.
    EXPECT_EQ(dynamic_cast<const ELxFileNotFoundError *>(&e), nullptr);
  }
}

TEST_F(OSFileSystem, StreamReadsWritesAndSeeks) {
  {
    TLxFileSystemStream s("s.bin", FS, lfmCreate);
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Position(), 6);
    // Two bytes back from the end of six bytes is position 4.
    EXPECT_EQ(s.Seek(-2, soEnd), 4);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_STREQ(buf, "ef");
    EXPECT_EQ(s.Read(buf, 8), 0);
    // Read answers 0 at the end, while ReadBuffer throws for a byte it cannot get.
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
    s.SetPosition(1);
    s.WriteBuffer("XY", 2);
    // Overwriting inside the file keeps its size of 6.
    EXPECT_EQ(s.GetSize(), 6);
  }
  EXPECT_EQ(Dir.ReadFile("s.bin"), "aXYdef");
  int32_t h = FS.OpenFile("s.bin", 0);
  // CreateFromHandle wraps the already open handle, and reading starts at offset 0.
  auto wrapped = TLxFileSystemStream::CreateFromHandle(h, FS);
  char c;
  EXPECT_EQ(wrapped->Read(&c, 1), 1);
  EXPECT_EQ(c, 'a');
}
