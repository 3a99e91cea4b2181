// vlmtool check reads only: a damaged index of a table (a key index the
// table's open would rebuild by itself) is reported and every byte of the
// database stays as it was; vlmtool repair rebuilds the indexes, after which
// the check finds nothing. Both kinds of database.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/wait.h>

#include "engine/storage/lxCompoundFile.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

namespace {

namespace fs = std::filesystem;

// Status stays -1 when popen fails or when the process did not exit normally.
struct TToolRun {
  int Status = -1;
  std::string Out;
};

// Runs the tool through the shell with the database path in single quotes. Stderr is merged into
// Out, so messages and normal output land in one string.
TToolRun RunVlmtool(const std::string &Subcommand, const std::string &Db) {
  TToolRun r;
  const std::string command = TestBinDir() + "/vlmtool " + Subcommand + " '" + Db + "' 2>&1";
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      r.Out.append(buf, n);
    const int st = pclose(p);
    // The exit code, taken only when the process exited normally.
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

// Every file under Dir with its bytes.
std::map<std::string, std::string> Contents(const std::string &Dir) {
  std::map<std::string, std::string> files;
  // Only the directory's own entries are read, not its subdirectories. Files are keyed by name, so
  // two snapshots compare as equal only if names and bytes all match.
  for (const auto &e : fs::directory_iterator(Dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Three rows under a primary key, so the table has a sys_Primary index file to damage.
const char *const kTable = "CREATE TABLE t (id INTEGER, name VARCHAR(20), PRIMARY KEY (id));"
                           " INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b');"
                           " INSERT INTO t VALUES (3, 'c')";
const char *const kPrimaryIndex = "t!sys_Primary.vlmi";

// Check must exit with 1, name the damaged index and change no byte. Repair must then exit with 0,
// and a second check must find no defects. The query for id 2 shows that the rows came through.
void CheckLeavesBytesAndRepairMends(const std::string &Db, const std::string &Dir) {
  const auto before = Contents(Dir);
  TToolRun check = RunVlmtool("check", Db);
  EXPECT_EQ(check.Status, 1) << check.Out;
  EXPECT_NE(check.Out.find("t.vlmt: sys_Primary: "), std::string::npos) << check.Out;
  EXPECT_TRUE(Contents(Dir) == before) << "vlmtool check changed the database";

  TToolRun repair = RunVlmtool("repair", Db);
  EXPECT_EQ(repair.Status, 0) << repair.Out;
  EXPECT_EQ(repair.Out, "t.vlmt: indexes rebuilt\n");
  check = RunVlmtool("check", Db);
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_EQ(check.Out, "0 defects\n");
  TProcessRun rows = RunVlmsql({Db, "SELECT name FROM t WHERE id = 2"});
  EXPECT_EQ(rows.Out, "b\n") << rows.Err;
}

TEST(VlmToolRepairTest, CheckReadsOnlyAndRepairRebuildsTheIndexes) {
  {
    SCOPED_TRACE("directory database");
    TTestDir dir;
    const std::string db = dir / "base";
    ASSERT_EQ(RunVlmsql({"-create", db, kTable}).Status, 0);
    // Cutting the primary index to 10 bytes damages it.
    fs::resize_file(fs::path(db) / kPrimaryIndex, 10);
    CheckLeavesBytesAndRepairMends(db, db);
  }
  {
    SCOPED_TRACE("single-file database");
    TTestDir dir;
    const std::string db = dir / "base.vlmd";
    ASSERT_EQ(RunVlmsql({"-create", db, kTable}).Status, 0);
    // In a single-file database the index is a file inside the compound container, so it is cut
    // through the container's own calls while opened exclusively.
    TLxCompoundFileIntf container(db);
    container.Open();
    const int32_t h = container.OpenFile(kPrimaryIndex, lfmOpenReadWrite | lfmShareExclusive);
    ASSERT_GE(h, 0);
    container.SetFileSize(h, 10);
    container.CloseFile(h);
    container.Close();
    // The snapshot covers the test directory, because the database is one file inside it.
    CheckLeavesBytesAndRepairMends(db, dir.Path());
  }
}

} // namespace
