// The container's journal: a writer killed (SIGKILL, helper program
// vlm_cf_helper) before each of its writes to the container or the journal
// in one write session - tiles overwritten in place, a file cut (the
// container shrinks), a file grown - leaves a container that the next
// opener finds exactly as before the session or exactly as after it, with
// no defect; a reader replays a journal left behind before it reads.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestDir.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxCompoundJournal.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(TLxCompoundFileIntf &Cf, const std::string &Name) {
  int32_t h = Cf.OpenFile(Name, 0);
  if (h < 0)
    return "<missing>";
  std::string data(static_cast<size_t>(Cf.GetFileSize(h)), '\0');
  if (!data.empty() &&
      Cf.FileRead(h, 0, data.data(), static_cast<int32_t>(data.size())) != static_cast<int32_t>(data.size()))
    data = "<unreadable>";
  Cf.CloseFile(h);
  return data;
}

void WriteFile(TLxCompoundFileIntf &Cf, const std::string &Name, const std::string &Data) {
  int32_t h = Cf.CreateFile(Name);
  ASSERT_GE(h, 0);
  ASSERT_EQ(Cf.FileWrite(h, 0, Data.data(), static_cast<int32_t>(Data.size())),
            static_cast<int32_t>(Data.size()));
  Cf.CloseFile(h);
}

// A, B and C as the helper's session finds them; B lies at the end of the
// container, so that cutting it shrinks the file.
void MakeBase(const std::string &Path) {
  TLxCompoundFileIntf cf(Path);
  cf.NewFile();
  cf.Open();
  WriteFile(cf, "A", std::string(3 * 8192, 'a'));
  WriteFile(cf, "C", std::string(100, 'c'));
  WriteFile(cf, "B", std::string(5 * 8192, 'b'));
  cf.Close();
}

// "before", "after", or what the container holds instead.
std::string Inspect(const std::string &Path) {
  std::string found;
  {
    TLxCompoundFileIntf cf(Path);
    cf.Open();
    const std::string a = ReadAll(cf, "A"), b = ReadAll(cf, "B"), c = ReadAll(cf, "C");
    cf.Close();
    if (a == std::string(3 * 8192, 'a') && b == std::string(5 * 8192, 'b') && c == std::string(100, 'c'))
      found = "before";
    else if (a == std::string(3 * 8192, 'n') && b == std::string(100, 'b') &&
             c == std::string(100, 'c') + std::string(2 * 8192, 'c'))
      found = "after";
    else
      found = "A " + std::to_string(a.size()) + ", B " + std::to_string(b.size()) + ", C " +
              std::to_string(c.size());
  }
  TLxCompoundFileIntf cf(Path);
  if (int32_t defects = cf.PerformCheck(); defects != 0)
    found += " with " + std::to_string(defects) + " defects";
  if (fs::exists(Path + kLxJournalSuffix))
    found += ", journal left";
  return found;
}

TEST(CompoundJournal, AWriterKilledAtAnyWriteLeavesTheSessionUndoneOrComplete) {
  TTestDir dir;
  const std::string base = dir / "alap.vlmd";
  MakeBase(base);
  const auto baseSize = fs::file_size(base);
  int32_t writes = 0;
  {
    const std::string path = dir / "teljes.vlmd";
    fs::copy_file(base, path);
    {
      TChildProcess child({"vlm_cf_helper", "session", path, "0"});
      const std::string answer = child.ReadLine();
      ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
      writes = std::stoi(answer.substr(3));
    }
    EXPECT_EQ(Inspect(path), "after");
    EXPECT_LT(fs::file_size(path), baseSize) << "the session shrinks the container";
  }
  ASSERT_GT(writes, 3);
  std::string failures;
  for (int32_t at = 1; at <= writes; ++at) {
    const std::string path = dir / ("futas" + std::to_string(at) + ".vlmd");
    fs::copy_file(base, path);
    {
      TChildProcess child({"vlm_cf_helper", "session", path, std::to_string(at)});
      EXPECT_EQ(child.ReadLine(), "") << "killed at write " << at;
    }
    // The journal's deletion, the last counted write, ends the session: a
    // kill before it takes the whole session back.
    const std::string found = Inspect(path);
    if (found != "before")
      failures += "killed at write " + std::to_string(at) + ": " + found + "\n";
  }
  EXPECT_EQ(failures, "") << writes << " writes";
}

TEST(CompoundJournal, AReaderReplaysAJournalLeftBehindBeforeItReads) {
  TTestDir dir;
  const std::string path = dir / "adat.vlmd";
  MakeBase(path);
  int32_t writes = 0;
  {
    const std::string copy = dir / "masolat.vlmd";
    fs::copy_file(path, copy);
    TChildProcess child({"vlm_cf_helper", "session", copy, "0"});
    const std::string answer = child.ReadLine();
    ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
    writes = std::stoi(answer.substr(3));
  }
  {
    // Killed just before the journal goes: every new tile is on disk.
    TChildProcess child({"vlm_cf_helper", "session", path, std::to_string(writes)});
    EXPECT_EQ(child.ReadLine(), "");
  }
  ASSERT_TRUE(fs::exists(path + kLxJournalSuffix));
  TLxCompoundFileIntf cf(path);
  cf.SetReadOnly(true);
  cf.Open();
  EXPECT_TRUE(ReadAll(cf, "A") == std::string(3 * 8192, 'a'));
  EXPECT_TRUE(ReadAll(cf, "B") == std::string(5 * 8192, 'b'));
  cf.Close();
  EXPECT_FALSE(fs::exists(path + kLxJournalSuffix));
}

TEST(CompoundJournal, AJournalWithoutACompleteHeaderProtectedNothingAndGoes) {
  TTestDir dir;
  const std::string path = dir / "adat.vlmd";
  MakeBase(path);
  for (const std::string &bytes : {std::string(), std::string("VLMJ"), std::string(40, 'x')}) {
    std::ofstream(path + kLxJournalSuffix, std::ios::binary) << bytes;
    EXPECT_EQ(Inspect(path), "before") << bytes.size() << " bytes";
  }
}

} // namespace
