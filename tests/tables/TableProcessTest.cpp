// Stored tables shared by real processes (helper program vlm_table_helper):
// three writers appending and deleting on one table with a unique index
// inside a single-file database; afterwards every row is there once, the
// index agrees with the records and the container check finds no defect.
// Two writers appending the same keys: each stored once, the second refused.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmBaseTable.h"
#include "storage/ChildProcess.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

// Fixture that adds one session A, with handle 1 and station 11, over the fixture's directory and
// file system; both tests open every table in this process through A.Services, so locks go through
// the session's lock files in that directory.
class TableProcessTest : public TableFilesTest {
protected:
  TableProcessTest() : A(Dir.Path(), 1, 11, Fs) {}
  TSession A;
};

TEST_F(TableProcessTest, ThreeProcessesAppendAndDeleteWithoutLosingOrDoublingARow) {
  const std::string path = Dir / "Lexikon.vlmd";
  {
    // The creator is scoped so that the new container file is written and closed before a second
    // interface opens it.
    TLxCompoundFileIntf creator(path);
    creator.NewFile();
  }
  auto container = std::make_unique<TLxCompoundFileIntf>(path);
  container->Open();
  // From here on, table file names are resolved inside the container, so "Nevek.vlmt" below names
  // an entry of Lexikon.vlmd and not a file in the directory.
  A.Services.SetDataFileSystem(container.get());
  A.Services.SetDatabaseType(dbtSingleFile);
  // The lambda uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
  // that return void, and this one returns the table.
  auto open = [&] {
    auto t = std::make_unique<TVlmBaseTable>(A.Services, Pm);
    t->SetFileName("Nevek.vlmt");
    t->SetRights(0x0F);
    EXPECT_EQ(t->Open(false), 0) << A.Services.LastErrorMsg();
    EXPECT_EQ(t->Setup(false), 0) << A.Services.LastErrorMsg();
    return t;
  };
  {
    TVlmBaseTable t(A.Services, Pm);
    t.SetFileName("Nevek.vlmt");
    t.SetLevel(6);
    t.SetCollationName("Hungarian_ci_as");
    ASSERT_EQ(t.AddColumn("NEV", ctString, 40, 0, "", ""), 0);
    // The table is made in its own scope so it is closed before the index is added through a
    // second open.
    ASSERT_EQ(t.NewFile(container.get(), {}, {}, {}), 0) << A.Services.LastErrorMsg();
  }
  {
    auto t = open();
    // The unique index ixNev over NEV is created on the finished table, so every append the
    // helpers make must pass through it.
    ASSERT_EQ(t->CreateUserIndex("ixNev", "NEV", true, 0, {}), 0) << A.Services.LastErrorMsg();
    ASSERT_EQ(t->Close(), 0);
  }
  // The container is closed before the helpers start, so each child process opens the file itself
  // and shares it only through locking.
  container->Close();

  const int count = 45;
  {
    std::vector<std::unique_ptr<TChildProcess>> writers;
    for (int p = 1; p <= 3; ++p) {
      // Each helper receives the directory, the table name, a handle (101 to 103, different for
      // each process) and the container name; the loop waits for "ok" before it starts the next
      // helper.
      writers.push_back(std::make_unique<TChildProcess>(std::vector<std::string>{"vlm_table_helper"}));
      writers.back()->WriteLine("open " + Dir.Path() + " Nevek " + std::to_string(100 + p) + " Lexikon.vlmd");
      ASSERT_EQ(writers.back()->ReadLine(), "ok") << p;
    }
    // Every work command is sent before any answer is read, so the three writers run at the same
    // time instead of one after another.
    for (int p = 1; p <= 3; ++p)
      writers[static_cast<size_t>(p - 1)]->WriteLine("work P" + std::to_string(p) + " " +
                                                     std::to_string(count));
    for (int p = 1; p <= 3; ++p) {
      const std::string answer = writers[static_cast<size_t>(p - 1)]->ReadLine();
      EXPECT_EQ(answer.substr(0, 3), "ok ") << p << ": " << answer;
    }
    // After all work is done, the helpers are closed one by one, last started first, and each
    // close is confirmed.
    for (int p = 3; p >= 1; --p) {
      writers[static_cast<size_t>(p - 1)]->WriteLine("close");
      EXPECT_EQ(writers[static_cast<size_t>(p - 1)]->ReadLine(), "ok") << p;
    }
  }

  // A fresh interface reopens the container only after every helper has closed it.
  container = std::make_unique<TLxCompoundFileIntf>(path);
  container->Open();
  A.Services.SetDataFileSystem(container.get());
  {
    auto t = open();
    std::map<std::string, int> seen;
    std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
    for (int32_t n = 1; n <= t->RecordCount(); ++n) {
      ASSERT_EQ(t->ReadRecord(n, rec.data()), 0);
      std::string name;
      t->GetAnsiString(rec.data(), 1, name);
      // Counting each name instead of inserting it into a set makes a doubled row show up as 2 in
      // the comparison.
      ++seen[name];
    }
    // For count 45, the names kept are P1-1 to P3-44 without the multiples of 3, which is 30 per
    // writer and 90 in all, each expected exactly once.
    std::map<std::string, int> expected;
    for (int p = 1; p <= 3; ++p)
      for (int i = 1; i <= count; ++i)
        if (i % 3 != 0)
          expected["P" + std::to_string(p) + "-" + std::to_string(i)] = 1;
    EXPECT_EQ(seen, expected);
    // The unique index holds every record once, in order.
    TVlmIndexFile *index = t->GetIndexFile(0);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->ItemCount(), t->RecordCount());
    int32_t items = 0, wrong = 0;
    // Check walks the whole index, returns the number of items in items and the number of faulty
    // items in wrong.
    ASSERT_EQ(index->Check(items, wrong), 0);
    EXPECT_EQ(items, t->RecordCount());
    EXPECT_EQ(wrong, 0);
    // The vector has one slot more than the record count, so record numbers 1 to n index it
    // directly and slot 0 is never used.
    std::vector<bool> reached(static_cast<size_t>(t->RecordCount()) + 1, false);
    std::vector<uint8_t> item(kVlmMaxIndexItemSize);
    // The walk goes through the index in key order and stops at the first nonzero result, which
    // marks the end of the index or a failure.
    for (TVlmResult r = t->FindFirstIndexInfo(0, item.data()); r == 0;
         r = t->FindNextIndexInfo(0, item.data())) {
      // Each index item begins with the record number it points to.
      const int32_t recNo = VlmLoad<int32_t>(item.data());
      ASSERT_TRUE(recNo >= 1 && recNo <= t->RecordCount()) << recNo;
      EXPECT_FALSE(reached[static_cast<size_t>(recNo)]) << recNo;
      reached[static_cast<size_t>(recNo)] = true;
    }
    std::map<std::string, int> unreached;
    for (int32_t n = 1; n <= t->RecordCount(); ++n)
      if (!reached[static_cast<size_t>(n)]) {
        ASSERT_EQ(t->ReadRecord(n, rec.data()), 0);
        std::string name;
        t->GetAnsiString(rec.data(), 1, name);
        // Missed records are grouped by the first two characters of their name, "P1" to "P3", so a
        // failure names the writer whose rows the index lost.
        ++unreached[name.substr(0, 2)];
      }
    EXPECT_EQ(unreached, (std::map<std::string, int>{})) << "records the index misses, by writer";
    ASSERT_EQ(t->Close(), 0);
  }
  container->Close();
  std::string defects;
  // The check runs on a new interface after the container is closed; each defect adds its path and
  // message to the text shown on failure.
  EXPECT_EQ(TLxCompoundFileIntf(path).PerformCheck(
                [&](const std::string &P, const std::string &M) { defects += P + ": " + M + "\n"; }),
            0)
      << defects;
}

// Two processes append the same names under a unique index at the same
// time: every name is stored once, the process that comes second is told
// so with error 30, and nothing is lost.
TEST_F(TableProcessTest, TwoWritersOfTheSameKeysStoreEachOnceAndTheLoserIsTold) {
  {
    TVlmBaseTable t(A.Services, Pm);
    t.SetFileName(Dir / "Nevek.vlmt");
    t.SetLevel(6);
    ASSERT_EQ(t.AddColumn("NEV", ctString, 40, 0, "", ""), 0);
    // A null container makes Nevek.vlmt a plain file in the directory, with no collation set.
    ASSERT_EQ(t.NewFile(nullptr, {}, {}, {}), 0) << A.Services.LastErrorMsg();
  }
  auto open = [&] {
    auto t = std::make_unique<TVlmBaseTable>(A.Services, Pm);
    t->SetFileName(Dir / "Nevek.vlmt");
    t->SetRights(0x0F);
    EXPECT_EQ(t->Open(false), 0) << A.Services.LastErrorMsg();
    EXPECT_EQ(t->Setup(false), 0) << A.Services.LastErrorMsg();
    return t;
  };
  {
    auto t = open();
    ASSERT_GE(t->CreateUserIndex("ixNev", "NEV", true, 0, {}), 0) << A.Services.LastErrorMsg();
    ASSERT_EQ(t->Close(), 0);
  }
  const int count = 40;
  std::map<std::string, int> stored, refused;
  {
    std::vector<std::unique_ptr<TChildProcess>> writers;
    for (int p = 1; p <= 2; ++p) {
      writers.push_back(std::make_unique<TChildProcess>(std::vector<std::string>{"vlm_table_helper"}));
      // Without a container name the helpers open the plain table file, using handles 301 and 302.
      writers.back()->WriteLine("open " + Dir.Path() + " Nevek " + std::to_string(300 + p));
      ASSERT_EQ(writers.back()->ReadLine(), "ok") << p;
    }
    // Both writers get the same name before either answer is read, so the two appends race for one
    // key of the unique index.
    for (int i = 1; i <= count; ++i) {
      const std::string name = "K-" + std::to_string(i);
      for (auto &w : writers)
        w->WriteLine("append " + name);
      for (auto &w : writers) {
        const std::string answer = w->ReadLine();
        // rfind with position 0 is a prefix test: answers starting with "ok " count as stored,
        // those starting with "error 30 " count as refused, and any other answer fails the test.
        if (answer.rfind("ok ", 0) == 0)
          ++stored[name];
        else if (answer.rfind("error 30 ", 0) == 0)
          ++refused[name];
        else
          ADD_FAILURE() << name << ": " << answer;
      }
    }
    for (auto &w : writers) {
      w->WriteLine("close");
      EXPECT_EQ(w->ReadLine(), "ok");
    }
  }
  // For each of the 40 names, exactly one writer must have stored it and the other must have been
  // refused.
  for (int i = 1; i <= count; ++i) {
    const std::string name = "K-" + std::to_string(i);
    EXPECT_EQ(stored[name], 1) << name;
    EXPECT_EQ(refused[name], 1) << name;
  }
  auto t = open();
  EXPECT_EQ(t->RecordCount(), count);
  std::set<std::string> names;
  std::vector<uint8_t> rec(static_cast<size_t>(t->RecordSize()));
  for (int32_t n = 1; n <= t->RecordCount(); ++n) {
    ASSERT_EQ(t->ReadRecord(n, rec.data()), 0);
    std::string name;
    t->GetAnsiString(rec.data(), 1, name);
    // set::insert returns false in second when the name is already there, which flags a row stored
    // twice.
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
  }
  TVlmIndexFile *index = t->GetIndexFile(0);
  ASSERT_TRUE(index);
  int32_t items = 0, wrong = 0;
  ASSERT_EQ(index->Check(items, wrong), 0);
  EXPECT_EQ(items, count);
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(t->Close(), 0);
}

} // namespace
