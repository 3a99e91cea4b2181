// A writer killed in the middle of a transaction (helper program
// vlm_table_helper): a directory database whose table has a memo column and
// a unique index; the writer appends rows in one transaction and is killed
// (SIGKILL) just before each of its file writes in turn, and once right
// after its commit. The next session that opens the table finds it as it
// was before the transaction, or complete when the commit had finished; the
// table check and the index agree. A disk that fills up during the
// transaction (the fault-injecting file system) gives a clear error, and the
// table is found as before, or complete when the commit succeeded. A
// record replaced outside a transaction, whose files then cannot all be
// written, is found whole: its old name and memo, or its new ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmBaseTable.h"
#include "storage/ChildProcess.h"
#include "storage/FaultyFileSystem.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBaseRows = 5;
constexpr int kTxnRows = 12;

class TableCrashTest : public TableFilesTest {
protected:
  // The table "Nevek" in Where: NEV with a unique index, a memo, and
  // kBaseRows rows "Alap-n".
  void MakeBase(const fs::path &Where) {
    fs::create_directories(Where);
    TSession s(Where.string(), 1, 11, Fs);
    {
      TVlmBaseTable t(s.Services, Pm);
      t.SetFileName(Where / "Nevek.vlmt");
      t.SetLevel(6);
      ASSERT_EQ(t.AddColumn("NEV", ctString, 40, 0, "", ""), 0);
      ASSERT_EQ(t.AddColumn("ELETRAJZ", ctMemo, 0, 0x20, "", ""), 0);
      ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), 0) << s.Services.LastErrorMsg();
    }
    auto t = Open(s.Services, Where);
    ASSERT_GE(t->CreateUserIndex("ixNev", "NEV", true, 0, {}), 0) << s.Services.LastErrorMsg();
    for (int i = 1; i <= kBaseRows; ++i) {
      const std::string name = "Alap-" + std::to_string(i);
      std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()), 0);
      t->SetAnsiString(rec.data(), 1, name);
      TVlmBlobDataList memo{{2, Memo(name), {}}};
      ASSERT_EQ(t->AppendRecord(rec.data(), &memo), i) << s.Services.LastErrorMsg();
    }
    ASSERT_EQ(t->Close(), 0);
  }
  // The memo the helper writes for a row.
  static std::string Memo(const std::string &Name) {
    std::string m;
    while (m.size() < 600)
      m += Name + " ";
    return m;
  }
  std::unique_ptr<TVlmBaseTable> Open(TVlmServices &S, const fs::path &Where) {
    Fs.SetBaseDirectory(Where.string());
    auto t = std::make_unique<TVlmBaseTable>(S, Pm);
    t->SetFileName(Where / "Nevek.vlmt");
    t->SetRights(0x0F);
    EXPECT_EQ(t->Open(false), 0) << S.LastErrorMsg();
    EXPECT_EQ(t->Setup(false), 0) << S.LastErrorMsg();
    return t;
  }
  // What a session finds in Where: "before", "complete" (the base rows and
  // the transaction's, or the rows in Complete when given), or what is wrong.
  std::string Inspect(const fs::path &Where, const std::set<std::string> *Complete = nullptr) {
    TSession s(Where.string(), 2, 12, Fs);
    auto t = Open(s.Services, Where);
    if (!t->Active())
      return "cannot open: " + s.Services.LastErrorMsg();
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
    // Blocks written for a change whose record never reached the disk are
    // lost room (a warning), not damage; only where that may happen does
    // the test allow it.
    int32_t defects = t->Check(Report.get(), {}) != 0 ? 1 : 0;
    std::vector<uint8_t> row(static_cast<size_t>(Report->RecordSize()));
    for (int32_t n = 1; n <= Report->RecordCount(); ++n) {
      uint8_t severity = 2;
      std::string text;
      if (Report->ReadRecord(n, row.data()) == 0)
        (void)Report->GetUInt8(row.data(), 4, severity);
      Report->GetAnsiString(row.data(), 5, text);
      if (!(LostRoomAllowed && severity < 2 && text == "Unused block not in freelist"))
        ++defects;
    }
    if (defects != 0)
      problems += " the table check found " + std::to_string(defects) + " defects;";
    (void)Report->ClearDat();
    (void)t->Close();
    std::set<std::string> before, complete;
    for (int i = 1; i <= kBaseRows; ++i)
      before.insert("Alap-" + std::to_string(i));
    complete = before;
    for (int i = 1; i <= kTxnRows; ++i)
      complete.insert("T-" + std::to_string(i));
    if (Complete)
      complete = *Complete;
    if (!problems.empty())
      return problems;
    return names == before     ? "before"
           : names == complete ? "complete"
                               : std::to_string(names.size()) + " rows";
  }
  void MakeReport() {
    TSession s(Dir.Path(), 3, 13, Fs);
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

  bool LostRoomAllowed = false;
  TVlmServices ReportServices{4};
  std::unique_ptr<TVlmBaseTable> Report;
};

TEST_F(TableCrashTest, AWriterKilledAtAnyWriteLeavesTheTableBeforeOrComplete) {
  ReportServices.SetOSFileSystem(&Fs);
  Fs.SetBaseDirectory(Dir.Path());
  MakeReport();
  const fs::path base = Dir / "alap";
  MakeBase(base);
  // A run of the helper on a fresh copy; killed before write KillAt (0:
  // not at all, but right after the commit). Answers the copy's path.
  int run = 0;
  std::string transaction = "txn T " + std::to_string(kTxnRows);
  auto runWriter = [&](int32_t KillAt, int32_t *Writes) {
    const fs::path where = Dir / ("futas" + std::to_string(++run));
    fs::copy(base, where, fs::copy_options::recursive);
    TChildProcess child({"vlm_table_helper"});
    child.WriteLine("crashat " + std::to_string(KillAt));
    EXPECT_EQ(child.ReadLine(), "ok");
    child.WriteLine("open " + where.string() + " Nevek 200");
    EXPECT_EQ(child.ReadLine(), "ok");
    child.WriteLine("writes");
    const std::string opened = child.ReadLine();
    child.WriteLine(transaction);
    const std::string answer = child.ReadLine();
    if (Writes) {
      child.WriteLine("writes");
      const std::string after = child.ReadLine();
      Writes[0] = std::stoi(opened.substr(3));
      Writes[1] = after.size() > 3 ? std::stoi(after.substr(3)) : -1;
    }
    EXPECT_TRUE(KillAt > 0 ? answer.empty() : answer == "ok") << KillAt << ": " << answer;
    child.Kill();
    return where;
  };
  int32_t writes[2] = {0, 0};
  EXPECT_EQ(Inspect(runWriter(0, writes)), "complete") << "killed right after the commit";
  ASSERT_GT(writes[1], writes[0]);
  // Every write of the transaction and its commit in turn: before, until
  // the log's erasure commits; complete from there on (the deletions after
  // it).
  std::string failures;
  auto sweep = [&](const std::set<std::string> *Complete) {
    bool committed = false;
    for (int32_t at = writes[0] + 1; at <= writes[1]; ++at) {
      const std::string found = Inspect(runWriter(at, nullptr), Complete);
      committed = committed || (found == "complete" && at > writes[0] + 1);
      if (found != (committed ? "complete" : "before"))
        failures += "killed at write " + std::to_string(at - writes[0]) + ": " + found + "\n";
    }
  };
  sweep(nullptr);
  EXPECT_EQ(failures, "") << (writes[1] - writes[0]) << " writes";

  // The same with a delete of a record in the middle first (the last
  // record moves into its place): a delete that never reached the disk is
  // not undone a second time.
  transaction = "txndel 2 T " + std::to_string(kTxnRows);
  std::set<std::string> complete;
  for (int i = 1; i <= kBaseRows; ++i)
    if (i != 2)
      complete.insert("Alap-" + std::to_string(i));
  for (int i = 1; i <= kTxnRows; ++i)
    complete.insert("T-" + std::to_string(i));
  EXPECT_EQ(Inspect(runWriter(0, writes), &complete), "complete") << "killed right after the commit";
  failures.clear();
  // A kill right after the commit, before the deleted record's chain is
  // given back, leaves that chain unused (lost room, not damage).
  LostRoomAllowed = true;
  sweep(&complete);
  EXPECT_EQ(failures, "") << (writes[1] - writes[0]) << " writes, with a delete";
}

TEST_F(TableCrashTest, AFullDiskFailsClearlyAndLeavesTheTableBeforeOrComplete) {
  ReportServices.SetOSFileSystem(&Fs);
  Fs.SetBaseDirectory(Dir.Path());
  MakeReport();
  const fs::path base = Dir / "alap";
  MakeBase(base);
  // The transaction of the kill test in this process, on a disk with
  // FreeBytes left; answers the copy's path, the first failure's code (0
  // none) and whether the commit succeeded.
  int run = 0;
  int64_t written = 0;
  auto transaction = [&](int64_t FreeBytes, int32_t &Failure, bool &Committed) {
    const fs::path where = Dir / ("tele" + std::to_string(++run));
    fs::copy(base, where, fs::copy_options::recursive);
    TSession s(where.string(), 5, 15, Fs);
    TFaultyFileSystem faulty(Fs);
    faulty.DiskFreeBytes = FreeBytes;
    s.Services.SetOSFileSystem(&faulty);
    Failure = 0;
    Committed = false;
    {
      auto t = Open(s.Services, where);
      t->SetGiveWayRate(0);
      s.Services.SetIsolationLevel(tilReadCommited);
      for (int i = 1; i <= kTxnRows && Failure == 0; ++i) {
        const std::string name = "T-" + std::to_string(i);
        std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()), 0);
        t->SetAnsiString(rec.data(), 1, name);
        TVlmBlobDataList memo{{2, Memo(name), {}}};
        const int32_t r = t->AppendRecord(rec.data(), &memo);
        Failure = r < 0 ? r : 0;
      }
      if (Failure == 0)
        Failure = t->CommitModifications();
      Committed = Failure == 0;
      if (!Committed)
        (void)t->UndoModifications(); // may fail as well: the log stays for the next open
      s.Services.SetIsolationLevel(tilNone);
      (void)t->EndWrite();
      (void)t->Close(); // with a full disk the table may not close; freeing it drops what is unwritten
    }
    written =
        faulty.DiskFreeBytes == std::numeric_limits<int64_t>::max() ? 0 : FreeBytes - faulty.DiskFreeBytes;
    return where;
  };
  int32_t failure = 0;
  bool committed = false;
  // The whole transaction's bytes, then budgets spread over them.
  const int64_t unlimited = std::numeric_limits<int64_t>::max() / 2;
  EXPECT_EQ(Inspect(transaction(unlimited, failure, committed)), "complete");
  ASSERT_TRUE(committed);
  const int64_t total = written;
  ASSERT_GT(total, 0);
  std::string failures;
  for (int64_t budget : {int64_t{0}, int64_t{4}, int64_t{100}, total / 8, total / 4, total / 2, total * 3 / 4,
                         total - 8192, total - 100, total - 1}) {
    const std::string found = Inspect(transaction(budget, failure, committed));
    const std::string expected = committed ? "complete" : "before";
    if (!committed && failure != -3)
      failures += std::to_string(budget) + " bytes free: the failure is " + std::to_string(failure) + "\n";
    if (found != expected)
      failures += std::to_string(budget) + " bytes free: " + found + " (commit " +
                  (committed ? "succeeded" : "failed") + ")\n";
  }
  EXPECT_EQ(failures, "") << total << " bytes in all";
}

TEST_F(TableCrashTest, AReplaceWhoseFilesCannotAllBeWrittenLeavesTheRecordOldOrNew) {
  ReportServices.SetOSFileSystem(&Fs);
  Fs.SetBaseDirectory(Dir.Path());
  MakeReport();
  const fs::path base = Dir / "alap";
  MakeBase(base);
  // Record 2 gets a new name and memo outside a transaction; the files are
  // then written on a disk with FreeBytes left. Answers the copy's path.
  int run = 0;
  std::vector<int32_t> sizes;
  auto replace = [&](int64_t FreeBytes) {
    const fs::path where = Dir / ("csere" + std::to_string(++run));
    fs::copy(base, where, fs::copy_options::recursive);
    TSession s(where.string(), 5, 15, Fs);
    TFaultyFileSystem faulty(Fs);
    s.Services.SetOSFileSystem(&faulty);
    {
      auto t = Open(s.Services, where);
      t->SetGiveWayRate(0);
      std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()), 0);
      EXPECT_EQ(t->ReadRecord(2, rec.data()), 0);
      t->SetAnsiString(rec.data(), 1, "Uj-2");
      TVlmBlobDataList memo{{2, Memo("Uj-2"), {}}};
      faulty.DiskFreeBytes = FreeBytes;
      faulty.WriteSizes.clear();
      EXPECT_EQ(t->ReplaceRecord(rec.data(), rec.data(), &memo, 2), 0) << s.Services.LastErrorMsg();
      const int32_t flushed = t->Flush(0);
      EXPECT_TRUE(flushed == 0 || flushed == -3) << flushed;
      (void)t->Close(); // with a full disk the table may not close; freeing it drops what is unwritten
    }
    sizes = faulty.WriteSizes;
    return where;
  };
  LostRoomAllowed = true;
  std::set<std::string> replaced;
  for (int i = 1; i <= kBaseRows; ++i)
    replaced.insert(i == 2 ? std::string("Uj-2") : "Alap-" + std::to_string(i));
  const int64_t unlimited = std::numeric_limits<int64_t>::max() / 2;
  EXPECT_EQ(Inspect(replace(unlimited), &replaced), "complete");
  // Every write boundary, and the middle of every write.
  std::vector<int64_t> budgets{0};
  int64_t total = 0;
  for (int32_t n : std::vector<int32_t>(sizes)) {
    budgets.push_back(total + n / 2);
    total += n;
    budgets.push_back(total);
  }
  ASSERT_GT(budgets.size(), 4u);
  std::string failures;
  for (int64_t budget : budgets) {
    const std::string found = Inspect(replace(budget), &replaced);
    if (found != "before" && found != "complete")
      failures += std::to_string(budget) + " bytes free: " + found + "\n";
  }
  EXPECT_EQ(failures, "") << total << " bytes in all";
}

} // namespace
