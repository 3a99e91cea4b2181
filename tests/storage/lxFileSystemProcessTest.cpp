// Sharing modes and range locks between real processes: the helper program
// vlm_fs_helper opens the same file in a second process.
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestDir.h"
#include "engine/storage/lxFileSystem.h"

namespace {

class OSFileSystemProcesses : public ::testing::Test {
protected:
  OSFileSystemProcesses() {
    // Every test starts from a four-byte file "data".
    Dir.WriteFile("f.bin", "data");
    Path = Dir / "f.bin";
  }
  TTestDir Dir;
  TLxOSFileSystem FS;
  std::string Path;
};

} // namespace

TEST_F(OSFileSystemProcesses, SharingModesConflictAcrossProcesses) {
  struct TCase {
    int Ours;
    int Theirs;
    const char *Answer;
  } cases[] = {
      {0x12, 0x40, "open-failed 32"},
      {0x10, 0x10, "open-failed 32"},
      {0x40, 0x12, "open-failed 32"},
      {0x42, 0x40, "ok"},
      {0x40, 0x42, "ok"},
      {0x00, 0x40, "ok"},
  };
  // Our handle stays open while the helper tries its own mode. A conflict answers "open-failed"
  // followed by the error code the helper's open reported.
  for (const auto &c : cases) {
    int32_t h = FS.OpenFile(Path, c.Ours);
    ASSERT_GE(h, 0);
    EXPECT_EQ(RunFsHelper(Path, c.Theirs), c.Answer) << std::hex << c.Ours << " vs " << c.Theirs;
    FS.CloseFile(h);
  }
  // With our handle gone the other process may open exclusively.
  EXPECT_EQ(RunFsHelper(Path, 0x12), "ok");
}

TEST_F(OSFileSystemProcesses, AnExclusiveOpenElsewhereRefusesOurs) {
  // The helper holds the file open and reports "ok" once it has it; CloseStdin below lets it
  // finish.
  TChildProcess holder({"vlm_fs_helper", Path, "18", "hold"});
  ASSERT_EQ(holder.ReadLine(), "ok");
  EXPECT_EQ(FS.OpenFile(Path, 0x40), -1);
  EXPECT_EQ(FS.GetLastError(), 32);
  // Creating is refused too and must not truncate, so the content is still "data".
  EXPECT_EQ(FS.CreateFile(Path), -1);
  EXPECT_EQ(Dir.ReadFile("f.bin"), "data");
  holder.CloseStdin();
  holder.Wait();
  // After the holder has exited, the exclusive open succeeds here.
  int32_t h = FS.OpenFile(Path, 0x12);
  EXPECT_GE(h, 0);
  FS.CloseFile(h);
}

TEST_F(OSFileSystemProcesses, RangeLocksExcludeOtherProcesses) {
  int32_t h = FS.OpenFile(Path, 0x42);
  // The locked range is 100 up to 104. The helper's 102 to 103 overlaps it, while 104 to 108 only
  // touches its end and is free.
  ASSERT_EQ(FS.LockFile(h, 100, 104, true), 1);
  EXPECT_EQ(RunFsHelper(Path, 0x42, 102, 103), "lock-refused 33");
  EXPECT_EQ(RunFsHelper(Path, 0x42, 104, 108), "ok");
  // Offsets above 4 GiB are not cut to 32 bits.
  const int64_t high = int64_t{1} << 32;
  EXPECT_EQ(RunFsHelper(Path, 0x42, high + 100, high + 104), "ok");
  ASSERT_TRUE(FS.UnlockFile(h, 100, 104, true));
  EXPECT_EQ(RunFsHelper(Path, 0x42, 100, 104), "ok");
  FS.CloseFile(h);
}

TEST_F(OSFileSystemProcesses, ALockDiesWithItsProcess) {
  // The holder keeps a lock covering byte 85 for as long as it runs.
  TChildProcess holder({"vlm_fs_helper", Path, "66", "30", "86", "hold"});
  ASSERT_EQ(holder.ReadLine(), "ok");
  int32_t h = FS.OpenFile(Path, 0x42);
  ASSERT_GE(h, 0);
  // While the holder lives, our lock is refused at once with 0 and error 33.
  EXPECT_EQ(FS.LockFile(h, 85, 86, true), 0);
  EXPECT_EQ(FS.GetLastError(), 33);
  TLxFileSystemStream probe(Path, FS, 0x42);
  EXPECT_TRUE(probe.IsRangeLocked(85, 1));
  holder.Kill(); // no clean-up: the kernel drops the lock
  EXPECT_FALSE(probe.IsRangeLocked(85, 1));
  EXPECT_EQ(FS.LockFile(h, 85, 86, true), 1);
  FS.CloseFile(h);
}
