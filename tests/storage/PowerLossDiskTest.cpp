// The power-loss disk's model: what survives a power loss is what was
// synced (file bytes by the file's sync, names by their directory's sync),
// unsynced writes tear at sector boundaries, and from the crash point on
// every change is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/storage/lxFileSystem.h"
#include "platform/PosixFile.h"
#include "storage/PowerLossDisk.h"
#include "storage/TestDir.h"

namespace {

namespace fs = std::filesystem;

class PowerLossDiskTest : public ::testing::Test {
protected:
  PowerLossDiskTest() { fs::create_directory(Root); }

  std::unique_ptr<TPosixFile> Create(const std::string &Name) {
    return TPosixFile::Open(Root + "/" + Name, TPosixAccess::paReadWrite, false, true);
  }
  static void Write(TPosixFile &File, int64_t Pos, const std::string &Bytes) {
    ASSERT_EQ(File.Write(Pos, Bytes.data(), static_cast<int64_t>(Bytes.size())),
              static_cast<int64_t>(Bytes.size()));
  }
  // The image Loss leaves, as "name=content" per file, sorted.
  std::string Image(TPowerLossDisk &Disk, TPowerLoss Loss, uint32_t Seed = 0) {
    const std::string target = Dir / ("img" + std::to_string(++Images));
    Disk.WriteImage(target, Loss, Seed);
    std::set<std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(target))
      if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        files.insert(fs::relative(e.path(), target).string() + "=" +
                     std::string(std::istreambuf_iterator<char>(in), {}));
      }
    std::string out;
    for (const std::string &f : files)
      out += (out.empty() ? "" : " ") + f;
    return out;
  }

  TTestDir Dir;
  std::string Root = Dir / "root";
  int Images = 0;
};

TEST_F(PowerLossDiskTest, OnlySyncedBytesAndNamesSurvive) {
  Dir.WriteFile("root/old", "durable");
  TPowerLossDisk disk(Root);
  {
    auto old = TPosixFile::Open(Root + "/old", TPosixAccess::paReadWrite, false, false);
    Write(*old, 0, "DUR");
    auto made = Create("made");
    Write(*made, 0, "new");
    ASSERT_TRUE(made->Sync());
  }
  // The new file's bytes are synced but its name is not; the old file's
  // overwrite is not synced.
  EXPECT_EQ(Image(disk, TPowerLoss::plAllLost), "old=durable");
  EXPECT_EQ(Image(disk, TPowerLoss::plAllKept), "made=new old=DURable");
  ASSERT_TRUE(PosixSyncDirectory(Root));
  EXPECT_EQ(Image(disk, TPowerLoss::plAllLost), "made=new old=durable");
  // A deletion is a name change too: lost without the directory's sync.
  ASSERT_TRUE(PosixDeleteFile(Root + "/old"));
  EXPECT_EQ(Image(disk, TPowerLoss::plAllLost), "made=new old=durable");
  ASSERT_TRUE(PosixRenameFile(Root + "/made", Root + "/renamed"));
  ASSERT_TRUE(PosixSyncDirectory(Root));
  EXPECT_EQ(Image(disk, TPowerLoss::plAllLost), "renamed=new");
}

// The OS file system's SyncDirectory makes the names of its base directory
// (and of a directory below it) durable.
TEST_F(PowerLossDiskTest, TheFileSystemSyncsDirectoryNames) {
  fs::create_directory(Root + "/sub");
  TPowerLossDisk disk(Root);
  TLxOSFileSystem fs;
  fs.SetBaseDirectory(Root);
  for (const char *name : {"top", "sub/low"}) {
    const int32_t h = fs.CreateFile(name);
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs.FileWrite(h, 0, "x", 1), 1);
    ASSERT_TRUE(fs.SyncFile(h));
    fs.CloseFile(h);
  }
  EXPECT_EQ(Image(disk, TPowerLoss::plAllLost), "");
  ASSERT_TRUE(fs.SyncDirectory(""));
  EXPECT_EQ(Image(disk, TPowerLoss::plAllLost), "top=x");
  ASSERT_TRUE(fs.SyncDirectory("sub"));
  EXPECT_EQ(Image(disk, TPowerLoss::plAllLost), "sub/low=x top=x");
  EXPECT_FALSE(fs.SyncDirectory("none"));
}

TEST_F(PowerLossDiskTest, UnsyncedWritesTearAtSectors) {
  Dir.WriteFile("root/f", std::string(2048, 'o'));
  TPowerLossDisk disk(Root);
  auto f = TPosixFile::Open(Root + "/f", TPosixAccess::paReadWrite, false, false);
  Write(*f, 100, std::string(1800, 'n')); // touches all four sectors
  std::set<std::string> seen;
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    const std::string image = Image(disk, TPowerLoss::plRandom, seed).substr(2);
    ASSERT_EQ(image.size(), 2048u);
    std::string sectors;
    for (size_t s = 0; s < 4; ++s) {
      // each sector is wholly old or wholly new within the write's bytes
      const size_t from = std::max<size_t>(s * 512, 100), to = std::min<size_t>((s + 1) * 512, 1900);
      const std::string part = image.substr(from, to - from);
      ASSERT_TRUE(part == std::string(part.size(), 'o') || part == std::string(part.size(), 'n')) << seed;
      sectors += part[0];
    }
    seen.insert(sectors);
  }
  EXPECT_GT(seen.size(), 2u) << "random losses should tear the write in more than one way";
}

TEST_F(PowerLossDiskTest, TheCrashPointRefusesThatChangeAndEveryLaterOne) {
  TPowerLossDisk disk(Root);
  disk.SetCrashPoint(3);
  auto f = Create("f");                   // 1
  Write(*f, 0, "a");                      // 2
  EXPECT_EQ(f->Write(1, "b", 1), -1);     // 3: refused
  EXPECT_FALSE(f->Sync());                // refused
  EXPECT_FALSE(PosixSyncDirectory(Root)); // refused
  EXPECT_TRUE(disk.Crashed());
  EXPECT_EQ(disk.ChangeCount(), 5);
  EXPECT_EQ(disk.Describe(3), "write f at 1");
  EXPECT_EQ(Image(disk, TPowerLoss::plAllKept), "f=a");
  EXPECT_EQ(Image(disk, TPowerLoss::plAllLost), "");
}

} // namespace
