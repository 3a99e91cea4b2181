// ALTER TABLE stopped by the death of its process, in both database kinds:
// the shell is killed (SIGKILL) at points spread over a restructuring of a
// 20,000-row table, and the next session finds the table whole, in its old
// shape or its new one, with no scratch or backup table left; the states a
// kill leaves between the renames (rare to hit by timing) are made by hand
// from the journal's phases and settled the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "storage/ChildProcess.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 20000;

class AlterCrashTest : public ::testing::Test {
protected:
  ~AlterCrashTest() override { TSessionList::Instance().DeleteAll(); }

  // The database "template" (a directory, or a single file with
  // SingleFile): table t (N key, W text, M memo) with kRows rows.
  void SetUp() override { MakeTemplate(false); }
  void MakeTemplate(bool SingleFile) {
    Template = Dir / (SingleFile ? "template.vlmd" : "template");
    std::string csv = "N,W,M\n";
    for (int i = 1; i <= kRows; ++i)
      csv += std::to_string(i) + ",w" + std::to_string(i) + ",memo of " + std::to_string(i) + "\n";
    Dir.WriteFile("t.csv", csv);
    ASSERT_EQ(VlmShellRun({"-create", Template,
                           "CREATE TABLE t (N INTEGER, W VARCHAR(20), M LONGVARCHAR, PRIMARY KEY (N))"})
                  .Err,
              "");
    ASSERT_EQ(VlmShellRun({Template, ".import " + (Dir / "t.csv") + " t"}).Err, "");
    ASSERT_EQ(VlmShellRun({Template, "CREATE INDEX byW ON t (W)"}).Err, "");
  }
  std::string Copy(const std::string &Name) {
    const std::string to = Dir / (Name + fs::path(Template).extension().string());
    fs::copy(Template, to, fs::copy_options::recursive);
    return to;
  }
  // What a new session finds in Db: "" when t is whole (old or new shape,
  // every row, its memo and index agreeing) and nothing else stands there.
  static std::string Inspect(const std::string &Db) {
    TShellRunResult tables = VlmShellRun({Db, ".tables"});
    if (tables.Out != "t\n")
      return "tables: " + tables.Out + tables.Err;
    TShellRunResult rows = VlmShellRun({"-csv", Db, "SELECT COUNT(*), SUM(N) FROM t"});
    const std::string all =
        std::to_string(kRows) + "," + std::to_string(static_cast<int64_t>(kRows) * (kRows + 1) / 2) + "\r\n";
    if (rows.Out != all)
      return "rows: " + rows.Out + rows.Err;
    // the key index, the user index and the memo agree with the rows
    TShellRunResult one = VlmShellRun({"-csv", Db, "SELECT N, M FROM t WHERE W = 'w777' AND N = 777"});
    if (one.Out != "777,memo of 777\r\n")
      return "index: " + one.Out + one.Err;
    if (fs::is_directory(Db))
      for (const auto &entry : fs::directory_iterator(Db)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("t_", 0) == 0 || entry.path().extension() == ".vlmx")
          return "left behind: " + name;
      }
    return "";
  }

  TTestDir Dir;
  std::string Template;
};

class AlterCrashKindTest : public AlterCrashTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override { MakeTemplate(GetParam()); }
};

TEST_P(AlterCrashKindTest, AKilledAlterLeavesTheTableWholeAndNothingBeside) {
  const std::string alter = "ALTER TABLE t ADD COLUMN X INTEGER";
  const auto start = std::chrono::steady_clock::now();
  const std::string timed = Copy("timed");
  ASSERT_EQ(VlmShellRun({timed, alter}).Err, "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Inspect(timed), "");
  constexpr int kTrials = 8;
  for (int k = 0; k < kTrials; ++k) {
    SCOPED_TRACE("kill at " + std::to_string(k) + "/" + std::to_string(kTrials));
    const std::string db = Copy("trial" + std::to_string(k));
    {
      TChildProcess shell({"vlmsql", db, alter});
      std::this_thread::sleep_for(took * (k + 1) / kTrials);
      shell.Kill();
    }
    EXPECT_EQ(Inspect(db), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AlterCrashKindTest, ::testing::Values(false, true),
                         [](const auto &Info) { return Info.param ? "SingleFile" : "Directory"; });

// The states between the renames: the journal and the files as a kill
// leaves them in each phase.
TEST_F(AlterCrashTest, EachPhaseOfTheJournalIsSettled) {
  auto files = [](const std::string &Db, const std::string &Stem) {
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(Db)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(Stem + ".", 0) == 0 || name.rfind(Stem + "!", 0) == 0)
        found.push_back(entry.path());
    }
    return found;
  };
  auto rename = [](const fs::path &From, const std::string &FromStem, const std::string &ToStem) {
    fs::rename(From, From.parent_path() / (ToStem + From.filename().string().substr(FromStem.size())));
  };
  struct TCase {
    char Phase;
    int OldMoved;   // files of the old table moved to the backup name
    int ScratchOut; // files of the scratch table moved to the table's name
  };
  for (const TCase &c : {TCase{'c', 0, 0}, TCase{'o', 1, 0}, TCase{'o', 99, 0}, TCase{'n', 99, 1},
                         TCase{'n', 99, 99}, TCase{'d', 99, 99}}) {
    SCOPED_TRACE(std::string("phase ") + c.Phase + " " + std::to_string(c.OldMoved) + "/" +
                 std::to_string(c.ScratchOut));
    const std::string db = Copy(std::string("phase") + c.Phase + std::to_string(c.OldMoved + c.ScratchOut));
    // the scratch table: a copy of the old one's files under its name
    for (const fs::path &f : files(db, "t"))
      fs::copy_file(f, f.parent_path() / ("t_scratchx" + f.filename().string().substr(1)));
    int moved = 0;
    for (const fs::path &f : files(db, "t"))
      if (moved++ < c.OldMoved)
        rename(f, "t", "t_backupxx");
    moved = 0;
    for (const fs::path &f : files(db, "t_scratchx"))
      if (moved++ < c.ScratchOut)
        rename(f, "t_scratchx", "t");
    Dir.WriteFile("phase" + std::string(1, c.Phase) + std::to_string(c.OldMoved + c.ScratchOut) + "/t.vlmx",
                  std::string(1, c.Phase) + "\n" + db + "/t_scratchx\n" + db + "/t_backupxx\n");
    EXPECT_EQ(Inspect(db), "");
  }
}

} // namespace
