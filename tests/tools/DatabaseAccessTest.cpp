// Opening a database through vlmsql, for both kinds of database: -readonly
// refuses every write, definition statements included; a path that names a
// damaged or foreign file never opens the folder that holds it; readers and
// a writer in other processes wait for each other instead of failing; a
// database the user may read but not write is read; a drop cut short after
// the data file went leaves nothing that refuses a new table of the name,
// and an ALTER TABLE killed while it copies the rows leaves no scratch table.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/storage/lxCompoundFile.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/Shell.h"

namespace {

namespace fs = std::filesystem;

// The names of the files in Dir, sorted.
std::vector<std::string> FilesIn(const std::string &Dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(Dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A directory database "dir" and a single-file database "one.vlmd" in a
// test folder, each with table t (a INTEGER) holding 1 and 2.
class DatabaseAccessTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const std::string &db : Databases())
      ASSERT_EQ(
          VlmShellRun({"-create", db,
                       "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"})
              .Err,
          "");
  }
  ~DatabaseAccessTest() override { TSessionList::Instance().DeleteAll(); }
  std::vector<std::string> Databases() const { return {Dir / "dir", Dir / "one.vlmd"}; }
  TTestDir Dir;
};

TEST_F(DatabaseAccessTest, ReadOnlyRefusesEveryWrite) {
  const char *const statements[] = {
      "CREATE TABLE u (a INTEGER)", "ALTER TABLE t ADD b INTEGER", "DROP TABLE t",
      "INSERT INTO t VALUES (3)",   "UPDATE t SET a = 5",          "DELETE FROM t",
      "DELETE FROM t WHERE a = 1"};
  for (const std::string &db : Databases()) {
    const std::vector<std::string> before = FilesIn(Dir / "dir"), beside = FilesIn(Dir.Path());
    const std::string container = Dir.ReadFile("one.vlmd");
    for (const char *sql : statements) {
      const TShellRunResult r = VlmShellRun({"-readonly", db, sql});
      EXPECT_EQ(r.Status, 1) << db << ": " << sql;
      // the read-only refusal, nothing about writing or unknown failures
      EXPECT_TRUE(r.Err.rfind("Error 34: ", 0) == 0 || r.Err.rfind("Error 160: ", 0) == 0)
          << db << ": " << sql << ": " << r.Err;
    }
    EXPECT_TRUE(Dir.ReadFile("one.vlmd") == container) << db;
    EXPECT_EQ(VlmShellRun({"-csv", db, "SELECT a FROM t ORDER BY a"}).Out, "1\r\n2\r\n") << db;
    EXPECT_EQ(VlmShellRun({db, ".tables"}).Out, "t\n") << db;
    EXPECT_EQ(FilesIn(Dir / "dir"), before) << db;
    EXPECT_EQ(FilesIn(Dir.Path()), beside) << db;
  }
}

TEST_F(DatabaseAccessTest, NamedFileIsThatDatabaseOrNothing) {
  // a table the folder would show if the file stood for it
  ASSERT_EQ(VlmShellRun({"-create", Dir / "folder", "CREATE TABLE t (a INTEGER)"}).Err, "");
  std::string zeroed = Dir.ReadFile("one.vlmd");
  zeroed.replace(0, 4096, std::string(4096, '\0'));
  const std::pair<const char *, std::string> files[] = {
      {"text.vlmd", "just some words\n"},
      {"elf.vlmd", std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                               16) +
                       std::string(4000, '\x90')},
      {"zeroed.vlmd", zeroed}};
  for (const auto &[name, content] : files) {
    Dir.WriteFile(std::string("folder/") + name, content);
    const std::string path = Dir / "folder" + "/" + name;
    for (const char *sql : {"SELECT * FROM t", "CREATE TABLE n (a INTEGER)"}) {
      const TShellRunResult r = VlmShellRun({path, sql});
      EXPECT_EQ(r.Status, 1) << name << ": " << sql;
      EXPECT_EQ(r.Err.rfind("Error 135: ", 0), 0u) << name << ": " << r.Err;
    }
    EXPECT_FALSE(fs::exists(Dir / "folder/n.vlmt")) << name;
  }
  // the control file of a directory database still stands for its folder
  EXPECT_EQ(VlmShellRun({"-csv", Dir / "dir/dir.vlmd", "SELECT a FROM t ORDER BY a"}).Out, "1\r\n2\r\n");
}

TEST_F(DatabaseAccessTest, ReadersAndAWriterOfOtherProcessesWait) {
  constexpr int kRuns = 10;
  for (const std::string &db : Databases()) {
    std::vector<std::string> failures[3];
    auto loop = [&](int Which) {
      for (int i = 0; i < kRuns; ++i) {
        const std::string sql =
            Which == 2 ? "INSERT INTO t VALUES (" + std::to_string(100 + i) + ")" : "SELECT COUNT(*) FROM t";
        const TProcessRun r = RunVlmsql({db, sql});
        if (r.Status != 0 || !r.Err.empty())
          failures[Which].push_back(sql + ": " + r.Err);
      }
    };
    std::thread readers[2] = {std::thread(loop, 0), std::thread(loop, 1)};
    loop(2);
    for (std::thread &t : readers)
      t.join();
    for (const auto &f : failures)
      EXPECT_TRUE(f.empty()) << db << ": " << f.size() << " failed, first " << f.front();
    EXPECT_EQ(VlmShellRun({"-csv", db, "SELECT COUNT(*) FROM t"}).Out, std::to_string(2 + kRuns) + "\r\n")
        << db;
  }
}

TEST_F(DatabaseAccessTest, NewTableAfterADropCutShort) {
  const std::string create = "CREATE TABLE m (id INTEGER NOT NULL, n LONGVARCHAR, b LONGVARBINARY, "
                             "PRIMARY KEY (id))";
  for (const std::string &db : Databases()) {
    ASSERT_EQ(VlmShellRun({db, create + "; INSERT INTO m VALUES (1, 'x', NULL)"}).Err, "") << db;
    // the state a DROP TABLE killed right after deleting the data file
    // leaves: memo, blob and index files without their table
    if (fs::is_directory(db)) {
      ASSERT_TRUE(fs::remove(db + "/m.vlmt"));
    } else {
      TLxCompoundFileIntf container(db);
      container.Open();
      ASSERT_TRUE(container.DeleteFile("m.vlmt"));
      container.Close();
    }
    const TShellRunResult made = VlmShellRun({"-csv", db,
                                              create + "; INSERT INTO m VALUES (2, 'y', NULL); "
                                                       "SELECT id, n FROM m"});
    EXPECT_EQ(made.Err, "") << db;
    EXPECT_EQ(made.Out, "2,y\r\n") << db;
    EXPECT_EQ(VlmShellRun({db, ".tables"}).Out, "m\nt\n") << db;
  }
}

// Whether a file whose name begins with Prefix lies in Dir.
bool HasFileStartingWith(const std::string &Dir, const std::string &Prefix) {
  for (const std::string &name : FilesIn(Dir))
    if (name.rfind(Prefix, 0) == 0)
      return true;
  return false;
}

TEST_F(DatabaseAccessTest, AlterKilledWhileCopyingLeavesNoScratchTable) {
  std::string fill = "INSERT INTO t VALUES (3); INSERT INTO t VALUES (4)";
  for (int n = 4; n < 16384; n *= 2)
    fill += "; INSERT INTO t SELECT a + " + std::to_string(n) + " FROM t";
  for (const std::string &db : Databases()) {
    ASSERT_EQ(VlmShellRun({db, fill}).Err, "") << db;
    const bool folder = fs::is_directory(db);
    // the scratch table's files (in a single-file database: the lock file
    // of its scratch table beside it)
    const std::string scratch = folder ? "t_" : "one!t_";
    std::vector<std::string> args{TestBinDir() + "/vlmsql", db, "ALTER TABLE t ADD b INTEGER"};
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      (void)dup2(null, 1);
      (void)dup2(null, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 20000 && !HasFileStartingWith(folder ? db : Dir.Path(), scratch); ++i)
      usleep(500);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(VlmShellRun({db, ".tables"}).Out, "t\n") << db;
    EXPECT_EQ(VlmShellRun({"-csv", db, "SELECT COUNT(*) FROM t"}).Out, "16384\r\n") << db;
    EXPECT_FALSE(fs::exists(folder ? db + "/t.vlmx" : Dir / "one!t.vlmx")) << db;
    EXPECT_FALSE(HasFileStartingWith(folder ? db : Dir.Path(), scratch)) << db;
  }
}

// vlmsql run as User (when the test runs as root, so that permission bits
// stop it), its output and status; Status 127 when it could not be started.
TProcessRun RunVlmsqlAs(uid_t User, const std::vector<std::string> &Args, const std::string &OutDir) {
  const std::string outFile = OutDir + "/out", errFile = OutDir + "/err";
  std::vector<std::string> args{TestBinDir() + "/vlmsql"};
  args.insert(args.end(), Args.begin(), Args.end());
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  TProcessRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    if (getuid() == 0 && User != 0 && (setgroups(0, nullptr) != 0 || setgid(User) != 0 || setuid(User) != 0))
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream o(outFile), e(errFile);
  run.Out.assign(std::istreambuf_iterator<char>(o), {});
  run.Err.assign(std::istreambuf_iterator<char>(e), {});
  return run;
}

// Whether User may read Path (the folders above it open to it).
bool CanRead(uid_t User, const std::string &Path) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (getuid() == 0 && User != 0 && (setgroups(0, nullptr) != 0 || setgid(User) != 0 || setuid(User) != 0))
      _exit(1);
    _exit(access(Path.c_str(), R_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DatabaseAccessTest, ReadableButNotWritableDatabaseIsRead) {
  // root is not stopped by permission bits: the reader runs as "nobody"
  const uid_t reader = getuid() == 0 ? 65534 : getuid();
  TTestDir outDir;
  ASSERT_EQ(chmod(outDir.Path().c_str(), 0777), 0);
  const TProcessRun probe = RunVlmsqlAs(reader, {"-help"}, outDir.Path());
  if (probe.Status == 127)
    GTEST_SKIP() << "vlmsql cannot be run as user " << reader << " here (the build folder is not open to it)";
  for (const auto &e : fs::recursive_directory_iterator(Dir.Path()))
    ASSERT_EQ(chmod(e.path().c_str(), e.is_directory() ? 0555 : 0444), 0);
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0555), 0);
  if (!CanRead(reader, Dir / "one.vlmd")) {
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0700), 0);
    GTEST_SKIP() << "the test folder " << Dir.Path() << " is not open to user " << reader;
  }
  for (const std::string &db : Databases()) {
    for (const char *option : {"-csv", "-readonly"}) {
      const TProcessRun r =
          RunVlmsqlAs(reader, {option, "-csv", db, "SELECT a FROM t ORDER BY a"}, outDir.Path());
      EXPECT_EQ(r.Err, "") << db << " " << option;
      EXPECT_EQ(r.Out, "1\r\n2\r\n") << db << " " << option;
      EXPECT_EQ(r.Status, 0) << db << " " << option;
    }
    const TProcessRun w = RunVlmsqlAs(reader, {db, "INSERT INTO t VALUES (3)"}, outDir.Path());
    EXPECT_EQ(w.Status, 1) << db;
  }
  const std::vector<std::string> after = FilesIn(Dir / "dir");
  EXPECT_EQ(after, (std::vector<std::string>{"dir.vlmd", "t.vlmt"}));
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0700), 0);
  for (const auto &e : fs::recursive_directory_iterator(Dir.Path()))
    (void)chmod(e.path().c_str(), e.is_directory() ? 0700 : 0600);
}

} // namespace
