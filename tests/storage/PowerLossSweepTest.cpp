// Power-loss sweeps of SQL work on both kinds of database (PowerLossSweep.h):
// autocommit statements, a transaction of several statements, a transaction
// over two tables. What the power loss left must hold every acknowledged
// unit and no unit that was not started, whole or not at all, and vlmtool
// check (container and tables) must find nothing.
//
// Full sweeps (every crash point, six losses each; opt-in, about 3 and 4
// minutes for the directory and the single-file kind on two busy cores):
//   build/bin/test_storage --gtest_also_run_disabled_tests
//       --gtest_filter='PowerLossSweep.DISABLED_Full*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatementHandles.h"
#include "storage/PowerLossSweep.h"
#include "storage/TestDir.h"

namespace {

namespace fs = std::filesystem;

// One unit is committed on its own: one statement in autocommit, or more in
// one transaction.
using TUnit = std::vector<std::u16string>;

struct TWork {
  const char *Name;
  std::vector<TUnit> Units;
};

const TWork kWorks[] = {
    {"Autocommit", {{u"INSERT INTO T1 VALUES (10, 'tiz')"}, {u"INSERT INTO T1 VALUES (11, 'tizenegy')"}}},
    {"Transaction",
     {{u"INSERT INTO T1 VALUES (10, 'tiz')"},
      {u"INSERT INTO T1 VALUES (11, 'tizenegy')", u"UPDATE T1 SET W = 'valtozott' WHERE K = 1",
       u"DELETE FROM T1 WHERE K = 2"}}},
    {"TwoTables",
     {{u"INSERT INTO T1 VALUES (10, 'tiz')"},
      {u"INSERT INTO T1 VALUES (11, 'tizenegy')", u"INSERT INTO T2 VALUES (11, 'tizenegy')",
       u"UPDATE T2 SET W = 'valtozott' WHERE K = 1"}}},
};

std::string LastError(int16_t Sess) {
  int16_t reason = 0;
  std::string msg;
  (void)VlmSessGetLastError(Sess, reason, msg);
  return std::to_string(reason) + " " + msg;
}

bool Exec(int16_t Sess, const std::u16string &Sql) {
  const int16_t s = VlmSessCreateStatement(Sess);
  if (s <= 0)
    return false;
  const bool ok = VlmStmtSetSqlText(s, Sql) == 0 && VlmStmtPrepare(s, 2) == 0 && VlmStmtExecute(s) >= 0;
  (void)VlmStmtDelete(s);
  return ok;
}

// The rows of Table as "K|W", sorted, joined by ";"; "error ..." when it
// cannot be read.
std::string Rows(int16_t Sess, const std::u16string &Table) {
  const int16_t s = VlmSessCreateStatement(Sess);
  if (s <= 0 || VlmStmtSetSqlText(s, u"SELECT K, W FROM " + Table) != 0 || VlmStmtPrepare(s, 0) != 0 ||
      VlmStmtExecute(s) < 0) {
    (void)VlmStmtDelete(s);
    return "error " + LastError(Sess);
  }
  const int16_t h = VlmStmtCreateResultTableHdl(s);
  std::vector<std::string> rows;
  if (TVlmAccessor *a = h > 0 ? VlmTableAccessor(h) : nullptr)
    for (int16_t r = a->First(); r == 0; r = a->Next()) {
      std::string k, w;
      (void)a->Relation().GetAsStringA(a->GetRecordPtr(), 1, k);
      (void)a->Relation().GetAsStringA(a->GetRecordPtr(), 2, w);
      rows.push_back(k + "|" + w);
    }
  if (h > 0)
    (void)VlmTableDelete(h);
  (void)VlmStmtDelete(s);
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string &r : rows)
    out += (out.empty() ? "" : ";") + r;
  return out;
}

std::pair<std::string, int> RunCommand(const std::string &Command) {
  std::string out;
  FILE *p = ::popen((Command + " 2>&1").c_str(), "r");
  if (!p)
    return {"cannot run " + Command, -1};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Tables T1 and T2 (K with a unique index, W), three rows each, in a
// single-file or a directory database; the work runs through a session.
class TSqlSubject : public ISweepSubject {
public:
  TSqlSubject(bool SingleFile, const TWork &Work) : FSingleFile(SingleFile), FWork(Work) {}

  void Make(const fs::path &Root) override {
    const int16_t sess = VlmCreateSession(u"");
    ASSERT_GT(sess, 0);
    ASSERT_EQ(VlmSessCreateDatabase(sess, FSingleFile ? dbtSingleFile : dbtDbDirectory, Location(Root),
                                    tmlUnmanaged, temDefault, ""),
              vrcOk)
        << LastError(sess);
    ASSERT_EQ(VlmSessOpenDb(sess, Location(Root), "", "", 40960, 0), vrcOk) << LastError(sess);
    for (const char16_t *sql :
         {u"CREATE TABLE T1 (K INTEGER, W VARCHAR(20))", u"CREATE TABLE T2 (K INTEGER, W VARCHAR(20))",
          u"CREATE UNIQUE INDEX ix1 ON T1 (K)", u"CREATE UNIQUE INDEX ix2 ON T2 (K)",
          u"INSERT INTO T1 VALUES (1, 'egy')", u"INSERT INTO T1 VALUES (2, 'ketto')",
          u"INSERT INTO T1 VALUES (3, 'harom')", u"INSERT INTO T2 VALUES (1, 'egy')",
          u"INSERT INTO T2 VALUES (2, 'ketto')", u"INSERT INTO T2 VALUES (3, 'harom')"})
      ASSERT_TRUE(Exec(sess, sql)) << LastError(sess);
    ASSERT_EQ(VlmSessDelete(sess), vrcOk);
  }
  size_t UnitCount() const override { return FWork.Units.size(); }
  bool Open(const fs::path &Root, std::string &Why) override {
    FSess = VlmCreateSession(u"");
    if (FSess > 0 && VlmSessOpenDb(FSess, Location(Root), "", "", 40960, 0) == vrcOk)
      return true;
    Why = LastError(FSess);
    return false;
  }
  bool RunUnit(size_t Unit) override {
    const TUnit &unit = FWork.Units[Unit];
    if (unit.size() == 1)
      return Exec(FSess, unit[0]);
    if (VlmSessBeginTransaction(FSess) != 0)
      return false;
    for (const std::u16string &sql : unit)
      if (!Exec(FSess, sql)) {
        (void)VlmSessCancelTransaction(FSess);
        return false;
      }
    return VlmSessEndTransaction(FSess) == 0;
  }
  std::string State() override { return "T1: " + Rows(FSess, u"T1") + "  T2: " + Rows(FSess, u"T2"); }
  void Close() override {
    if (FSess > 0)
      (void)VlmSessDelete(FSess);
    FSess = 0;
  }
  std::string Check(const fs::path &Root) override {
    const std::string tool = (fs::read_symlink("/proc/self/exe").parent_path() / "vlmtool").string();
    auto [out, status] = RunCommand(tool + " check '" + Location(Root) + "'");
    return status == 0 ? std::string() : out;
  }

private:
  std::string Location(const fs::path &Root) const {
    return FSingleFile ? (Root / "adat.vlmd").string() : Root.string();
  }

  bool FSingleFile;
  const TWork &FWork;
  int16_t FSess = 0;
};

class PowerLossSweep : public ::testing::Test {
protected:
  void SweepAll(bool SingleFile, bool Full) {
    int n = 0;
    for (const TWork &work : kWorks) {
      const fs::path dir = fs::path(Dir.Path()) / std::to_string(++n);
      fs::create_directory(dir);
      TSqlSubject subject(SingleFile, work);
      TPowerLossSweeper sweeper(subject, dir);
      for (const std::string &problem : sweeper.Sweep(Full, std::getenv("VLM_POWERLOSS_ALL") ? 100000 : 5))
        ADD_FAILURE() << work.Name << ": " << problem;
    }
  }
  TTestDir Dir;
};

} // namespace

TEST_F(PowerLossSweep, SingleFileKeepsCommittedWorkOnly) { SweepAll(true, false); }

TEST_F(PowerLossSweep, DirectoryKeepsCommittedWorkOnly) { SweepAll(false, false); }

// The full sweeps, opt-in (see the top of the file).
TEST_F(PowerLossSweep, DISABLED_FullSingleFile) { SweepAll(true, true); }
TEST_F(PowerLossSweep, DISABLED_FullDirectory) { SweepAll(false, true); }
