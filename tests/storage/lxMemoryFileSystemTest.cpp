// The in-memory file system: positioned transfers and sizes, sharing modes
// and byte-range locks as on the OS file system, directories and searches,
// and the size limit that keeps a write at a wild position from asking for
// unbounded memory.
#include <gtest/gtest.h>

#include <set>

#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxMemoryFileSystem.h"
#include "engine/tables/VlmTableFileSet.h"
#include "platform/PosixError.h"

// Writing 3 bytes at offset 4 of an empty file zero-fills offsets 0 to 3, so the size becomes 4 +
// 3 = 7; reads past the end or at a negative offset return 0 bytes rather than an error.
TEST(MemoryFileSystem, TransfersAtPositionsAndOnlyShrinks) {
  TLxMemoryFileSystem fs;
  int32_t h = fs.CreateFile("/a.bin");
  ASSERT_GE(h, 0);
  EXPECT_EQ(fs.FileWrite(h, 4, "xyz", 3), 3);
  EXPECT_EQ(fs.GetFileSize(h), 7);
  char buf[16] = {};
  // A read asking for 16 bytes from offset 2 gets only the 7 - 2 = 5 bytes that exist.
  EXPECT_EQ(fs.FileRead(h, 2, buf, 16), 5) << "a read stops at the end";
  EXPECT_EQ(std::string(buf, 5), std::string("\0\0xyz", 5));
  EXPECT_EQ(fs.FileRead(h, 100, buf, 4), 0);
  EXPECT_EQ(fs.FileRead(h, -1, buf, 4), 0);
  EXPECT_TRUE(fs.EndOfFile(h, 7));
  fs.SetFileSize(h, 100);
  EXPECT_EQ(fs.GetFileSize(h), 7) << "growing through SetFileSize does nothing";
  fs.SetFileSize(h, 5);
  EXPECT_EQ(fs.GetFileSize(h), 5);
  fs.CloseFile(h);
  // On a closed handle, a transfer reports -1 and sets the last error, while GetFileSize throws
  // instead.
  EXPECT_EQ(fs.FileRead(h, 0, buf, 4), -1);
  EXPECT_EQ(fs.GetLastError(), oseInvalidHandle);
  EXPECT_THROW(fs.GetFileSize(h), Exception);
  std::string bytes;
  ASSERT_TRUE(fs.GetFile("a.bin", bytes)) << "leading delimiters do not matter";
  // Truncation to 5 kept the four zero bytes and the first byte of "xyz".
  EXPECT_EQ(bytes, std::string("\0\0\0\0x", 5));

  int32_t r = fs.OpenFile("a.bin", lfmOpenRead | lfmShareDenyNone);
  EXPECT_EQ(fs.FileWrite(r, 0, "q", 1), -1) << "a read-only handle refuses writes";
  EXPECT_EQ(fs.GetLastError(), oseAccessDenied);
  fs.CloseFile(r);

  // With a 1 MiB limit, a write at offset 2^40 is refused as disk full, and the file keeps its
  // size of 5.
  fs.SetMaxFileSize(1 << 20);
  h = fs.OpenFile("a.bin", lfmOpenReadWrite);
  EXPECT_EQ(fs.FileWrite(h, int64_t{1} << 40, "x", 1), -1);
  EXPECT_EQ(fs.GetLastError(), oseDiskFull);
  EXPECT_EQ(fs.GetFileSize(h), 5);
  fs.CloseFile(h);
  // Each handle opened in this test has been closed, so none remain.
  EXPECT_EQ(fs.OpenHandleCount(), 0);
}

TEST(MemoryFileSystem, SharingModesAndByteRangeLocks) {
  TLxMemoryFileSystem fs;
  fs.PutFile("t.vlml", "lock");
  int32_t a = fs.OpenFile("t.vlml", lfmOpenReadWrite | lfmShareDenyNone);
  int32_t b = fs.OpenFile("t.vlml", lfmOpenReadWrite | lfmShareDenyNone);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Two deny-none handles are already open, so an exclusive open must fail.
  EXPECT_EQ(fs.OpenFile("t.vlml", lfmOpenReadWrite | lfmShareExclusive), -1);
  EXPECT_EQ(fs.GetLastError(), oseSharingViolation);

  // LockFile answers 1 when granted, 0 when the range conflicts (lock violation), and -1 for a bad
  // range.
  EXPECT_EQ(fs.LockFile(a, 0, 4, true), 1);
  EXPECT_EQ(fs.LockFile(b, 2, 3, true), 0) << "an overlapping range is refused at once";
  EXPECT_EQ(fs.GetLastError(), oseLockViolation);
  EXPECT_EQ(fs.LockFile(a, 3, 5, true), 0) << "also for the holder itself";
  // b's range starts where a's range ends, so the two do not overlap and both locks hold.
  EXPECT_EQ(fs.LockFile(b, 4, 8, true), 1);
  EXPECT_EQ(fs.LockFile(a, 5, 5, true), -1);
  EXPECT_EQ(fs.GetLastError(), oseInvalidParameter);
  EXPECT_FALSE(fs.UnlockFile(b, 0, 4, true)) << "only the holder's exact range is released";
  EXPECT_TRUE(fs.UnlockFile(a, 0, 4, true));
  EXPECT_EQ(fs.LockFile(b, 0, 4, true), 1);
  fs.CloseFile(b); // closing releases the handle's locks
  // After b closed, a can lock a range covering b's former lock.
  EXPECT_EQ(fs.LockFile(a, 0, 8, true), 1);
  fs.CloseFile(a);

  int32_t x = fs.CreateNewFile("new", lfmOpenReadWrite | lfmShareExclusive);
  ASSERT_GE(x, 0);
  EXPECT_EQ(fs.CreateNewFile("new", lfmOpenReadWrite), -1);
  EXPECT_EQ(fs.GetLastError(), oseAlreadyExists);
  EXPECT_EQ(fs.OpenFile("new", lfmOpenRead | lfmShareDenyNone), -1)
      << "an exclusive open excludes every other";
  EXPECT_TRUE(fs.IsFileAtPath(x, "new"));
  // Deleting removes only the name; the open handle still reaches the file's data.
  EXPECT_TRUE(fs.DeleteFile("new"));
  EXPECT_FALSE(fs.IsFileAtPath(x, "new"));
  EXPECT_EQ(fs.FileWrite(x, 0, "z", 1), 1) << "a deleted file stays usable through its handle";
  fs.CloseFile(x);
}

TEST(MemoryFileSystem, DirectoriesAndSearches) {
  TLxMemoryFileSystem fs;
  // CreateFile does not make missing parent directories.
  EXPECT_EQ(fs.CreateFile("d/a"), -1);
  EXPECT_EQ(fs.GetLastError(), osePathNotFound);
  ASSERT_TRUE(fs.CreateDir("d"));
  // ForcePath creates every missing level, here d/e and d/e/f.
  ASSERT_TRUE(fs.ForcePath("d/e/f"));
  fs.PutFile("d/b.vlmt", "12345");
  fs.PutFile("d/a.vlmt", "1");
  fs.PutFile("d/c.txt", "");
  // Lists each match as name:size for a file or name/ for a directory, separated by spaces; it
  // gives an empty string when FindFirstFile finds nothing.
  auto names = [&](const std::string &Path, uint32_t Attr) {
    std::string out;
    TLxFindFileRec rec;
    for (bool ok = fs.FindFirstFile(Path, Attr, rec); ok; ok = fs.FindNextFile(rec))
      out += rec.Name + ((rec.Attr & lfaDirectory) ? "/" : ":" + std::to_string(rec.Size)) + " ";
    fs.FindFileClose(rec);
    return out;
  };
  // Results come in name order: a.vlmt is listed before b.vlmt although b.vlmt was stored first.
  EXPECT_EQ(names("d/*", lfaAnyFile), "a.vlmt:1 b.vlmt:5 c.txt:0 e/ ");
  EXPECT_EQ(names("/d/*.vlmt", 0), "a.vlmt:1 b.vlmt:5 ");
  EXPECT_EQ(names("d\\*.*", 0), "a.vlmt:1 b.vlmt:5 c.txt:0 ") << "directories only with lfaDirectory";
  // A search in a missing directory finds nothing rather than failing.
  EXPECT_EQ(names("nowhere/*", lfaAnyFile), "");
  EXPECT_TRUE(fs.FileExists("d/a.vlmt"));
  // FileExists is false for a directory.
  EXPECT_FALSE(fs.FileExists("d/e"));
  EXPECT_TRUE(fs.DirectoryExists("d/e/"));

  // A directory with a subdirectory cannot be removed, so f goes before e.
  EXPECT_FALSE(fs.RemoveDir("d/e"));
  EXPECT_EQ(fs.GetLastError(), oseDirNotEmpty);
  EXPECT_TRUE(fs.RemoveDir("d/e/f"));
  EXPECT_TRUE(fs.RemoveDir("d/e"));
  EXPECT_FALSE(fs.RenameFile("d/a.vlmt", "d/b.vlmt")) << "never replaces";
  EXPECT_TRUE(fs.RenameFile("d/a.vlmt", "d/z.vlmt"));
  EXPECT_EQ(names("d/?.vlmt", 0), "b.vlmt:5 z.vlmt:1 ");
  // A doubled delimiter collapses, and the path is made absolute from the root.
  EXPECT_EQ(fs.ExpandFileName("d//z.vlmt"), "/d/z.vlmt");
}

// The engine's own table files work on it unchanged.
TEST(MemoryFileSystem, CarriesAStoredTable) {
  TLxMemoryFileSystem fs;
  TVlmServices services;
  TVlmPageManager pm;
  pm.RegisterClient(1, 4096);
  TVlmTableDefs defs;
  defs.ColumnDefs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  {
    TVlmTableFileSet t(services, pm, fs, "", "T");
    ASSERT_EQ(t.Create(defs), 0) << services.LastErrorMsg();
    // N of record i is i * 7, and AppendRecord returns the new record's number i.
    for (int32_t i = 1; i <= 100; ++i) {
      TVlmRecord r = t.NewRecord();
      TVlmValueHolder v;
      r.Columns()[0].DataType->SetInteger(*v, i * 7);
      r.SetValue(0, *v);
      ASSERT_EQ(t.AppendRecord(r), i);
    }
    ASSERT_EQ(t.Close(), 0);
  }
  // Opening a new file set on the same file system shows that the closed table's files persisted
  // in memory.
  TVlmTableFileSet t(services, pm, fs, "", "T");
  ASSERT_EQ(t.Open(true), 0) << services.LastErrorMsg();
  EXPECT_EQ(t.RecordCount(), 100);
  TVlmRecord r = t.NewRecord();
  ASSERT_EQ(t.ReadRecord(100, r), 0);
  // Record 100 holds 100 * 7.
  EXPECT_EQ(r.GetText(0), "700");
  EXPECT_EQ(t.Close(), 0);
  // The table's create, append, open and close leave no handle open.
  EXPECT_EQ(fs.OpenHandleCount(), 0);
}
