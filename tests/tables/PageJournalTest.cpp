// The page journal's file: a restore puts back the first saved bytes of
// every range and the first saved length of every file, and stops at an
// entry cut short or failing its checksum (a torn tail).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmPageJournal.h"
#include "storage/TestDir.h"

namespace {

class PageJournalTest : public ::testing::Test {
protected:
  void SetUp() override { Fs.SetBaseDirectory(Dir.Path()); }

  // A file named Name holding Bytes, open for the watcher.
  int32_t MakeFile(const std::string &Name, const std::string &Bytes) {
    const int32_t h = Fs.CreateFile(Dir / Name);
    EXPECT_EQ(Fs.FileWrite(h, 0, Bytes.data(), static_cast<int32_t>(Bytes.size())),
              static_cast<int32_t>(Bytes.size()));
    return h;
  }
  // What a restore of the journal would do: "name@pos=bytes" and
  // "name#length", in order.
  std::vector<std::string> Restored() {
    std::vector<std::string> done;
    EXPECT_TRUE(TVlmPageJournal::Restore(
        Fs, Journal,
        [&](const std::string &Name, int64_t Pos, const std::vector<uint8_t> &Bytes) {
          done.push_back(Name + "@" + std::to_string(Pos) + "=" + std::string(Bytes.begin(), Bytes.end()));
        },
        [&](const std::string &Name, int64_t Length) {
          done.push_back(Name + "#" + std::to_string(Length));
        }));
    return done;
  }

  TTestDir Dir;
  TLxOSFileSystem Fs;
  std::string Journal = Dir / "Nevek.vlmj";
};

TEST_F(PageJournalTest, ARestorePutsBackTheFirstSavedBytesAndStopsAtATornEntry) {
  const int32_t h = MakeFile("a.vlmt", "0123456789");
  {
    TVlmPageJournal journal;
    journal.Setup(&Fs, Journal, false);
    // Ranges past the old length are cut away, not saved; the file grows.
    journal.BeforeFlush(Fs, h, "a.vlmt", 10, 20, {{2, 3}, {12, 4}});
    // The range at 2 again: saved once; the old length once.
    ASSERT_EQ(Fs.FileWrite(h, 2, "xyz", 3), 3);
    journal.BeforeFlush(Fs, h, "a.vlmt", 20, 24, {{2, 3}, {6, 2}});
    EXPECT_TRUE(journal.Open());
    // Freed with its change running: the journal stays for a restore.
  }
  Fs.CloseFile(h);
  EXPECT_EQ(Restored(), (std::vector<std::string>{"a.vlmt@2=234", "a.vlmt@6=67", "a.vlmt#10"}));

  // The last entry cut short, then one byte of it changed: either way it
  // ends the journal.
  const int32_t j = Fs.OpenFile(Journal, lfmOpenReadWrite | lfmShareDenyNone);
  const int64_t size = Fs.GetFileSize(j);
  uint8_t last = 0;
  ASSERT_EQ(Fs.FileRead(j, size - 6, &last, 1), 1);
  last ^= 0x40;
  ASSERT_EQ(Fs.FileWrite(j, size - 6, &last, 1), 1);
  Fs.CloseFile(j);
  EXPECT_EQ(Restored(), (std::vector<std::string>{"a.vlmt@2=234", "a.vlmt#10"}));
  const int32_t k = Fs.OpenFile(Journal, lfmOpenReadWrite | lfmShareDenyNone);
  Fs.SetFileSize(k, size - 3);
  Fs.CloseFile(k);
  EXPECT_EQ(Restored(), (std::vector<std::string>{"a.vlmt@2=234", "a.vlmt#10"}));
}

TEST_F(PageJournalTest, AFinishedChangeLeavesNoJournal) {
  const int32_t h = MakeFile("a.vlmt", "0123456789");
  {
    TVlmPageJournal journal;
    journal.Setup(&Fs, Journal, true);
    journal.BeforeFlush(Fs, h, "a.vlmt", 10, 10, {{0, 4}});
    EXPECT_TRUE(Fs.FileExists(Journal));
    EXPECT_TRUE(journal.Finish());
    EXPECT_FALSE(Fs.FileExists(Journal));
    EXPECT_FALSE(TVlmPageJournal::Restore(Fs, Journal, nullptr, nullptr)) << "no journal, nothing to restore";
    // The next change saves the range again.
    ASSERT_EQ(Fs.FileWrite(h, 0, "abcd", 4), 4);
    journal.BeforeFlush(Fs, h, "a.vlmt", 10, 10, {{0, 4}});
  }
  Fs.CloseFile(h);
  EXPECT_EQ(Restored(), (std::vector<std::string>{"a.vlmt@0=abcd"}));
}

} // namespace
