// A writer killed in the middle of a transaction over two tables (helper
// program vlm_table_helper), in a directory database and in a single-file
// database: the writer appends the same rows to both tables in one
// transaction and commits them together, and is killed (SIGKILL) just
// before each of its writes in turn (table files, the container's tiles and
// journal, redo logs, the transaction record, and the deletions of the logs
// and the record). The next session finds both tables as they were before
// the transaction or both complete, never one of each: before while the
// transaction record was not yet written when the writer died, complete
// once it was (the record on disk is the commit point, not a write number:
// in a single-file database the container's background thread adds writes
// of its own at moments that depend on timing); the table check, the index
// and (single file) the container check agree.
//
// Statements outside a transaction, in both kinds of database: a writer
// killed right after a stream of answered replaces keeps every one of them;
// a statement that changes every row (or deletes every other one), killed
// just before each of its writes in turn, leaves every row changed or none.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/VlmTransactionRecord.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmBaseTable.h"
#include "storage/ChildProcess.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBaseRows = 4;
constexpr int kTxnRows = 6;
const char *const kContainer = "Adat.vlmd";
const char *const kTables[] = {"Nevek", "Helyek"};

std::string Memo(const std::string &Name) {
  std::string m;
  while (m.size() < 600)
    m += Name + " ";
  return m;
}

class TableCommitCrashTest : public TableFilesTest, public ::testing::WithParamInterface<bool> {
protected:
  bool SingleFile() const { return GetParam(); }

  // A session on the database in Where (the container opened for a
  // single-file database).
  struct TDatabase {
    TDatabase(const fs::path &Where, bool SingleFile, int16_t Hdl, uint32_t Station, TLxOSFileSystem &Fs)
        : S(Where.string(), Hdl, Station, Fs), Dir(Where) {
      Fs.SetBaseDirectory(Where.string());
      if (SingleFile) {
        Container = std::make_unique<TLxCompoundFileIntf>((Where / kContainer).string());
        Container->Open();
        S.Services.SetDataFileSystem(Container.get());
        S.Services.SetDatabaseType(dbtSingleFile);
      }
    }
    ~TDatabase() {
      if (Container)
        Container->Close();
    }
    std::string FileOf(const std::string &Table) const {
      return Container ? Table + ".vlmt" : (Dir / (Table + ".vlmt")).string();
    }
    TSession S;
    fs::path Dir;
    std::unique_ptr<TLxCompoundFileIntf> Container;
  };

  std::unique_ptr<TVlmBaseTable> Open(TDatabase &Db, const std::string &Table) {
    auto t = std::make_unique<TVlmBaseTable>(Db.S.Services, Pm);
    t->SetFileName(Db.FileOf(Table));
    t->SetRights(0x0F);
    EXPECT_EQ(t->Open(false), 0) << Db.S.Services.LastErrorMsg();
    EXPECT_EQ(t->Setup(false), 0) << Db.S.Services.LastErrorMsg();
    return t;
  }

  // Both tables in Where: NEV with a unique index, a memo, kBaseRows rows.
  void MakeBase(const fs::path &Where) {
    fs::create_directories(Where);
    if (SingleFile()) {
      TLxCompoundFileIntf creator((Where / kContainer).string());
      creator.NewFile();
    }
    TDatabase db(Where, SingleFile(), 1, 11, Fs);
    for (const char *table : kTables) {
      {
        TVlmBaseTable t(db.S.Services, Pm);
        t.SetFileName(db.FileOf(table));
        t.SetLevel(6);
        ASSERT_EQ(t.AddColumn("NEV", ctString, 40, 0, "", ""), 0);
        ASSERT_EQ(t.AddColumn("ELETRAJZ", ctMemo, 0, 0x20, "", ""), 0);
        ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), 0) << db.S.Services.LastErrorMsg();
      }
      auto t = Open(db, table);
      ASSERT_GE(t->CreateUserIndex("ix", "NEV", true, 0, {}), 0) << db.S.Services.LastErrorMsg();
      for (int i = 1; i <= kBaseRows; ++i) {
        const std::string name = "Alap-" + std::to_string(i);
        std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()), 0);
        t->SetAnsiString(rec.data(), 1, name);
        TVlmBlobDataList memo{{2, Memo(name), {}}};
        ASSERT_EQ(t->AppendRecord(rec.data(), &memo), i) << db.S.Services.LastErrorMsg();
      }
      ASSERT_EQ(t->Close(), 0);
    }
  }

  // What one table holds: "before", "complete", or what is wrong.
  std::string InspectTable(TDatabase &Db, const std::string &Table) {
    auto t = Open(Db, Table);
    if (!t->Active())
      return "cannot open: " + Db.S.Services.LastErrorMsg();
    std::set<std::string> names;
    std::string problems;
    std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
    for (int32_t n = 1; n <= t->RecordCount(); ++n) {
      if (t->ReadRecord(n, rec.data()) != 0)
        return "record " + std::to_string(n) + " unreadable";
      std::string name, memo;
      t->GetAnsiString(rec.data(), 1, name);
      if (t->ReadMemoString(rec.data(), 2, memo, std::numeric_limits<int32_t>::max(), false) < 0 ||
          memo != Memo(name))
        problems += " memo of " + name + " wrong;";
      if (!names.insert(name).second)
        problems += " " + name + " twice;";
    }
    TVlmIndexFile *index = t->GetIndexFile(0);
    int32_t items = 0, wrong = 0;
    if (!index || index->Check(items, wrong) != 0 || items != t->RecordCount() || wrong != 0)
      problems += " index has " + std::to_string(items) + " items, " + std::to_string(wrong) + " wrong;";
    if (t->Check(Report.get(), {}) != 0 || Report->RecordCount() != 0)
      problems += " the table check found " + std::to_string(Report->RecordCount()) + " defects;";
    (void)Report->ClearDat();
    (void)t->Close();
    std::set<std::string> before, complete;
    for (int i = 1; i <= kBaseRows; ++i)
      before.insert("Alap-" + std::to_string(i));
    complete = before;
    for (int i = 1; i <= kTxnRows; ++i)
      complete.insert("T-" + std::to_string(i));
    if (!problems.empty())
      return problems;
    if (names == before)
      return "before";
    if (names == complete)
      return "complete";
    std::string rows = std::to_string(names.size()) + " rows (";
    for (const std::string &name : names)
      rows += before.count(name) ? "" : " " + name;
    return rows + " )";
  }

  // Both tables ("before", "complete", or each table's finding), and the
  // container check of a single-file database.
  std::string Inspect(const fs::path &Where) {
    std::string first, second;
    {
      TDatabase db(Where, SingleFile(), 2, 12, Fs);
      first = InspectTable(db, kTables[0]);
      second = InspectTable(db, kTables[1]);
    }
    std::string found =
        first == second ? first : std::string(kTables[0]) + " " + first + ", " + kTables[1] + " " + second;
    if (SingleFile()) {
      TLxCompoundFileIntf container((Where / kContainer).string());
      if (int32_t defects = container.PerformCheck(); defects != 0)
        found += "; the container check found " + std::to_string(defects) + " defects";
    }
    return found;
  }

  void MakeReport() {
    ReportServices.SetOSFileSystem(&Fs);
    Fs.SetBaseDirectory(Dir.Path());
    Report = std::make_unique<TVlmBaseTable>(ReportServices, Pm);
    Report->SetFileName(Dir / "Jelentes.vlmt");
    Report->SetLevel(6);
    for (const char *name : {"TABLA", "TIPUS", "OBJEKTUM", "SULYOSSAG", "UZENET"})
      ASSERT_EQ(Report->AddColumn(name,
                                  std::string(name) == "TIPUS" || std::string(name) == "SULYOSSAG" ? ctByte
                                                                                                   : ctString,
                                  200, 0, "", ""),
                0);
    ASSERT_EQ(Report->NewFile(nullptr, {}, {}, {}), 0) << ReportServices.LastErrorMsg();
    Report->SetRights(0x0F | kVlmRightExclusive);
    ASSERT_EQ(Report->Open(false), 0) << ReportServices.LastErrorMsg();
  }

  std::string Names(const fs::path &Where, std::vector<std::string> &Found);
  std::string OpenLine(const fs::path &Where) const;

  TVlmServices ReportServices{4};
  std::unique_ptr<TVlmBaseTable> Report;
};

TEST_P(TableCommitCrashTest, BothTablesShowTheTransactionOrNeither) {
  MakeReport();
  const fs::path base = Dir / "alap";
  MakeBase(base);
  int run = 0;
  // A run of the helper on a fresh copy, killed before write KillAt (0: not
  // at all). Answers the copy's path; Writes gets the write counts before
  // and after the transaction; Killed whether the helper died; Committed
  // whether the transaction got past its commit point (not killed, or its
  // record whole on disk).
  auto runWriter = [&](int32_t KillAt, int32_t *Writes, bool &Killed, bool &Committed, std::string &Answer) {
    const fs::path where = Dir / ("futas" + std::to_string(++run));
    fs::copy(base, where, fs::copy_options::recursive);
    TChildProcess child({"vlm_table_helper"});
    child.WriteLine("crashat " + std::to_string(KillAt));
    EXPECT_EQ(child.ReadLine(), "ok");
    child.WriteLine("open " + where.string() + " " + kTables[0] + " 200" +
                    (SingleFile() ? std::string(" ") + kContainer : std::string()));
    EXPECT_EQ(child.ReadLine(), "ok");
    child.WriteLine(std::string("open2 ") + kTables[1]);
    EXPECT_EQ(child.ReadLine(), "ok");
    child.WriteLine("writes");
    const std::string opened = child.ReadLine();
    child.WriteLine("txn2 T " + std::to_string(kTxnRows));
    const std::string answer = child.ReadLine();
    Killed = answer.empty();
    Answer = Killed ? "killed" : "not killed, answered \"" + answer + "\"";
    if (Writes) {
      child.WriteLine("writes");
      const std::string after = child.ReadLine();
      Writes[0] = std::stoi(opened.substr(3));
      Writes[1] = after.size() > 3 ? std::stoi(after.substr(3)) : -1;
    }
    EXPECT_TRUE(Killed || answer == "ok") << KillAt << ": " << answer;
    child.Kill();
    // The record is made empty and then written in one piece: a kill
    // before that write leaves it empty.
    Committed = !Killed;
    for (const auto &entry : fs::directory_iterator(where))
      if (entry.path().extension() == kVlmTransactionRecordExt && entry.file_size() > 0) {
        Committed = true;
        Answer += ", the transaction record on disk";
      }
    return where;
  };
  int32_t writes[2] = {0, 0};
  bool killed = false, committed = false;
  std::string answer;
  {
    SCOPED_TRACE("the writer that is not killed");
    EXPECT_EQ(Inspect(runWriter(0, writes, killed, committed, answer)), "complete")
        << "killed right after the commit";
  }
  ASSERT_GT(writes[1], writes[0]) << "writes before the transaction " << writes[0] << ", after it "
                                  << writes[1];
  // Every kill point with what the writer did and what the next session
  // found, shown whole when anything fails: where the commit point fell
  // and what lay around the failing one.
  std::string failures, sweep;
  int befores = 0, completes = 0;
  // Once a kill point fell after the commit point, every later one does:
  // the writes after the record's removal (an index header written again
  // at the lock's end, a change of its own) find the record gone.
  bool pastCommit = false;
  for (int32_t at = writes[0] + 1; at <= writes[1]; ++at) {
    const std::string point = "write " + std::to_string(at - writes[0]) + " of " +
                              std::to_string(writes[1] - writes[0]) + " (" + std::to_string(at) + " in all)";
    std::string found;
    {
      SCOPED_TRACE("the next session after the writer was stopped before its " + point);
      found = Inspect(runWriter(at, nullptr, killed, committed, answer));
    }
    sweep += point + ": " + answer + ", found " + found + "\n";
    pastCommit = pastCommit || committed;
    const std::string expected = pastCommit ? "complete" : "before";
    if (found != expected)
      failures +=
          "stopped before " + point + " (" + answer + "): " + found + " where " + expected + " was due\n";
    else
      ++(pastCommit ? completes : befores);
  }
  EXPECT_EQ(failures, "") << "the whole sweep:\n" << sweep;
  // The commit point lies inside the sweep: the first kills undo, the last
  // ones (the erasures of the logs and the record) keep the transaction.
  EXPECT_GT(befores, 0) << "the whole sweep:\n" << sweep;
  EXPECT_GT(completes, 0) << "the whole sweep:\n" << sweep;
}

// The names of the first table in Where, or what the checks found wrong.
std::string TableCommitCrashTest::Names(const fs::path &Where, std::vector<std::string> &Found) {
  TDatabase db(Where, SingleFile(), 2, 12, Fs);
  auto t = Open(db, kTables[0]);
  if (!t->Active())
    return "cannot open: " + db.S.Services.LastErrorMsg();
  std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
  for (int32_t n = 1; n <= t->RecordCount(); ++n) {
    if (t->ReadRecord(n, rec.data()) != 0)
      return "record " + std::to_string(n) + " unreadable";
    std::string name;
    t->GetAnsiString(rec.data(), 1, name);
    Found.push_back(name);
  }
  std::string problems;
  TVlmIndexFile *index = t->GetIndexFile(0);
  int32_t items = 0, wrong = 0;
  if (!index || index->Check(items, wrong) != 0 || items != t->RecordCount() || wrong != 0)
    problems += " index has " + std::to_string(items) + " items, " + std::to_string(wrong) + " wrong;";
  if (t->Check(Report.get(), {}) != 0 || Report->RecordCount() != 0)
    problems += " the table check found " + std::to_string(Report->RecordCount()) + " defects;";
  (void)Report->ClearDat();
  (void)t->Close();
  return problems;
}

std::string TableCommitCrashTest::OpenLine(const fs::path &Where) const {
  return "open " + Where.string() + " " + kTables[0] + " 200" +
         (SingleFile() ? std::string(" ") + kContainer : std::string());
}

TEST_P(TableCommitCrashTest, EveryAnsweredStatementSurvivesAKill) {
  MakeReport();
  const fs::path base = Dir / "alap";
  MakeBase(base);
  std::string failures;
  for (int trial = 1; trial <= 3; ++trial) {
    const fs::path where = Dir / ("nyugta" + std::to_string(trial));
    fs::copy(base, where, fs::copy_options::recursive);
    std::vector<std::string> due;
    for (int i = 1; i <= kBaseRows; ++i)
      due.push_back("Alap-" + std::to_string(i));
    {
      TChildProcess child({"vlm_table_helper"});
      child.WriteLine(OpenLine(where));
      ASSERT_EQ(child.ReadLine(), "ok");
      // Each replace is answered before the next is sent; the writer dies
      // right after the last answer.
      for (int i = 1; i <= trial * 5; ++i) {
        const int recNo = (i - 1) % kBaseRows + 1;
        const std::string name = "N" + std::to_string(trial) + "-" + std::to_string(i);
        child.WriteLine("replace " + std::to_string(recNo) + " " + name);
        ASSERT_EQ(child.ReadLine(), "ok");
        due[static_cast<size_t>(recNo - 1)] = name;
      }
      child.Kill();
    }
    std::vector<std::string> found;
    const std::string problems = Names(where, found);
    if (!problems.empty() || found != due) {
      failures += "trial " + std::to_string(trial) + ":" + problems + " found";
      for (const std::string &name : found)
        failures += " " + name;
      failures += "\n";
    }
  }
  EXPECT_EQ(failures, "");
}

// A statement over every row (a replace of each; a deletion of every
// other one), killed before each of its writes in turn.
TEST_P(TableCommitCrashTest, AStatementKilledAtAnyWriteChangesEveryRowOrNone) {
  MakeReport();
  const fs::path base = Dir / "alap";
  MakeBase(base);
  std::set<std::string> before, replaced, deleted;
  for (int i = 1; i <= kBaseRows; ++i) {
    before.insert("Alap-" + std::to_string(i));
    replaced.insert("S-" + std::to_string(i));
    if (i % 2 == 0)
      deleted.insert("Alap-" + std::to_string(i));
  }
  const struct {
    const char *Command;
    const std::set<std::string> &After;
  } statements[] = {{"setall S", replaced}, {"delodd", deleted}};
  int run = 0;
  std::string failures;
  for (const auto &statement : statements) {
    auto runWriter = [&](int32_t KillAt, int32_t *Writes) {
      const fs::path where = Dir / ("mind" + std::to_string(++run));
      fs::copy(base, where, fs::copy_options::recursive);
      TChildProcess child({"vlm_table_helper"});
      child.WriteLine("crashat " + std::to_string(KillAt));
      EXPECT_EQ(child.ReadLine(), "ok");
      child.WriteLine(OpenLine(where));
      EXPECT_EQ(child.ReadLine(), "ok");
      child.WriteLine("writes");
      const std::string opened = child.ReadLine();
      child.WriteLine(statement.Command);
      const std::string answer = child.ReadLine();
      if (Writes) {
        child.WriteLine("writes");
        const std::string after = child.ReadLine();
        Writes[0] = std::stoi(opened.substr(3));
        Writes[1] = after.size() > 3 ? std::stoi(after.substr(3)) : -1;
        EXPECT_EQ(answer, "ok");
      }
      child.Kill();
      return where;
    };
    // "before", "after", or what is wrong.
    auto inspect = [&](const fs::path &Where) {
      std::vector<std::string> found;
      std::string problems = Names(Where, found);
      const std::set<std::string> names(found.begin(), found.end());
      if (problems.empty() && names.size() == found.size() && names == before)
        return std::string("before");
      if (problems.empty() && names.size() == found.size() && names == statement.After)
        return std::string("after");
      for (const std::string &name : found)
        problems += " " + name;
      return problems;
    };
    SCOPED_TRACE(statement.Command);
    int32_t writes[2] = {0, 0};
    EXPECT_EQ(inspect(runWriter(0, writes)), "after") << "killed right after the answer";
    ASSERT_GT(writes[1], writes[0]) << "the statement was answered before anything reached the files";
    bool changed = false;
    for (int32_t at = writes[0] + 1; at <= writes[1]; ++at) {
      const std::string found = inspect(runWriter(at, nullptr));
      changed = changed || found == "after";
      if (found != (changed ? "after" : "before"))
        failures += std::string(statement.Command) + " killed at write " + std::to_string(at - writes[0]) +
                    " of " + std::to_string(writes[1] - writes[0]) + ": " + found + "\n";
    }
  }
  EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Databases, TableCommitCrashTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &Info) {
                           return Info.param ? std::string("SingleFile") : std::string("Directory");
                         });

} // namespace
