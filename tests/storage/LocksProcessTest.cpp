// The lock file across real processes: the helper vlm_lock_helper is a
// second session in its own process, driven line by line.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/storage/VlmLocks.h"
#include "engine/storage/lxFileSystem.h"
#include "storage/ChildProcess.h"
#include "storage/TestDir.h"

namespace {

// One helper process; Ask sends a command and returns its answer.
class TLockSession {
public:
  // Each TLockSession starts its own helper process, so every session has its own handles on the
  // lock file, as separate programs would.
  TLockSession() : FChild({"vlm_lock_helper"}) {}
  // Ask waits until the helper writes one line back, so the command has finished in the child
  // before the parent looks at the shared files.
  std::string Ask(const std::string &Command) {
    FChild.WriteLine(Command);
    return FChild.ReadLine();
  }
  // Send and Answer split Ask in two for commands that block inside the helper: Send returns at
  // once, and Answer later waits for the reply.
  void Send(const std::string &Command) { FChild.WriteLine(Command); }
  std::string Answer() { return FChild.ReadLine(); }
  void Kill() { FChild.Kill(); }
  // Asks the helper to quit. The write is wrapped because the helper may already have been killed,
  // and a destructor must not throw.
  ~TLockSession() {
    try {
      FChild.WriteLine("quit");
    } catch (...) {
    }
  }

private:
  TChildProcess FChild;
};

class LocksProcessTest : public ::testing::Test {
protected:
  LocksProcessTest() {
    // With SIGPIPE ignored, a write to a dead helper's pipe fails with an error instead of ending
    // the test process.
    std::signal(SIGPIPE, SIG_IGN); // a killed helper must not take the test with it
    FS.SetBaseDirectory(Dir.Path());
  }

  // The parent's session lives in this process and uses FS, which is rooted in the same directory
  // the helper is told to use.
  std::unique_ptr<TVlmLockFile> Login(int64_t Id) {
    auto lockFile = std::make_unique<TVlmLockFile>(FS);
    lockFile->SetSessionId(Id);
    lockFile->SetSessionName("Parent");
    lockFile->SetWaitLimits(4000, 20000);
    lockFile->LogIn("Tobrask!Tobrask", 6, false);
    return lockFile;
  }

  // The helper answers "ok N". The tests compare N with slot positions: the first login answers ok
  // 0, and the parent that logs in next gets slot 1.
  std::string LoginCommand(int Id) {
    return "login " + Dir.Path() + " Tobrask!Tobrask " + std::to_string(Id) + " Child";
  }

  TTestDir Dir;
  TLxOSFileSystem FS;
};

// Changes travel both ways. After the child unlocks, the parent's CheckUpdate sees a table change
// count of 1. Record moves written by either process are read by the other.
TEST_F(LocksProcessTest, TwoProcessesTakeTwoSlotsAndSeeEachOthersChanges) {
  TLockSession child;
  ASSERT_EQ(child.Ask(LoginCommand(21)), "ok 0");
  auto parent = Login(22);
  EXPECT_EQ(parent->SessionDataPos(), 1);
  EXPECT_EQ(parent->SessionCount(), 2);
  EXPECT_EQ(child.Ask("lock 0 3 1"), "granted");
  EXPECT_FALSE(parent->LockTable(tltNone, tltRead, true));
  EXPECT_EQ(child.Ask("unlock 3 0"), "ok");
  EXPECT_TRUE(parent->CheckUpdate());
  EXPECT_EQ(parent->TableChangeCount(), 1);
  EXPECT_TRUE(parent->LockTable(tltNone, tltUpgrade, true));
  parent->UnlockTable(tltUpgrade, tltNone);
  EXPECT_EQ(child.Ask("update"), "2 1");
  EXPECT_EQ(child.Ask("move 9 4"), "ok");
  int32_t from = 0, to = 0;
  ASSERT_TRUE(parent->ReadRecordMove(from, to));
  // Packs both values into one number so that a single expectation reports them together: 9 and 4
  // give 904.
  EXPECT_EQ(from * 100 + to, 904);
  parent->AddRecordMove(8, 3);
  EXPECT_EQ(child.Ask("moves"), "8:3");
  EXPECT_EQ(child.Ask("logout"), "ok");
  // Only the last session's LogOut answers true, and it removes the lock file, as the next check
  // shows.
  EXPECT_TRUE(parent->LogOut());
  EXPECT_FALSE(std::filesystem::exists(Dir / "Tobrask!Tobrask.vlml"));
}

// The killed child leaves its slot and its locks in the file. The next CheckSessions finds the
// child dead, calls the hijack callback once and frees the slot, so record 5 and a write lock
// become free for the parent.
TEST_F(LocksProcessTest, KilledSessionIsFoundDeadAndItsSlotCleared) {
  auto parent = Login(1);
  int hijacks = 0;
  parent->SetOnHijack([&] { ++hijacks; });
  TLockSession child;
  ASSERT_EQ(child.Ask(LoginCommand(2)), "ok 1");
  EXPECT_EQ(child.Ask("lock 0 1 1"), "granted");
  EXPECT_EQ(child.Ask("lockrec 5"), "granted");
  EXPECT_FALSE(parent->CheckSessions()); // alive
  EXPECT_FALSE(parent->LockTable(tltNone, tltWrite, true));
  child.Kill();
  EXPECT_TRUE(parent->CheckSessions());
  EXPECT_EQ(hijacks, 1);
  EXPECT_EQ(parent->SessionCount(), 1);
  EXPECT_TRUE(parent->LockRecord(5));
  EXPECT_TRUE(parent->LockTable(tltNone, tltWrite, true));
  auto usage = std::make_unique<TVlmTableUsage>();
  parent->GetLockInfo(*usage);
  // ItemCount stays 2 because the dead session's slot is kept in the file. It is reported as
  // unused.
  EXPECT_EQ(usage->ItemCount, 2);
  EXPECT_EQ(usage->UserInfo[1].Used, 0);
  // A second check finds no one else dead, and the callback count stays at 1.
  EXPECT_FALSE(parent->CheckSessions()); // removed once
  EXPECT_EQ(hijacks, 1);
}

TEST_F(LocksProcessTest, WaitingWriterBlocksNewReaders) {
  TLockSession reader, writer;
  ASSERT_EQ(reader.Ask(LoginCommand(1)), "ok 0");
  ASSERT_EQ(writer.Ask(LoginCommand(2)), "ok 1");
  ASSERT_EQ(reader.Ask("lock 0 1 1"), "granted");
  // Send is used here instead of Ask because the helper replies only when the lock is granted.
  writer.Send("lock 0 3 0"); // waits for the reader
  auto parent = Login(3);
  // Once the writer waits, a new reader is refused although no write lock
  // is held yet.
  bool waiting = false;
  // The helper starts waiting at a time the parent does not control, so the parent polls the file
  // every millisecond, up to 10000 times, until it shows one waiting writer.
  for (int i = 0; i < 10000 && !waiting; ++i) {
    waiting = parent->ReadLockWaiters() == 1;
    if (!waiting)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(parent->LockTable(tltNone, tltRead, true));
  EXPECT_EQ(reader.Ask("unlock 1 0"), "ok");
  // The reader's unlock lets the waiting writer through. Answer collects the reply the helper held
  // back, and the waiter count drops to 0.
  EXPECT_EQ(writer.Answer(), "granted");
  EXPECT_EQ(parent->ReadLockWaiters(), 0);
  EXPECT_EQ(writer.Ask("unlock 3 0"), "ok");
  EXPECT_TRUE(parent->LockTable(tltNone, tltRead, true));
}

TEST_F(LocksProcessTest, ReadLockUpgradesToWriteOnlyWhenAlone) {
  TLockSession child;
  ASSERT_EQ(child.Ask(LoginCommand(1)), "ok 0");
  auto parent = Login(2);
  ASSERT_TRUE(parent->LockTable(tltNone, tltRead, true));
  ASSERT_EQ(child.Ask("lock 0 1 1"), "granted");
  // The upgrade is refused while the child holds its lock, and the parent keeps the read lock it
  // had. Once the child unlocks, the same call succeeds.
  EXPECT_FALSE(parent->LockTable(tltRead, tltWrite, true));
  EXPECT_EQ(parent->TableLock(), tltRead);
  EXPECT_EQ(child.Ask("lock 1 3 1"), "refused");
  EXPECT_EQ(child.Ask("unlock 1 0"), "ok");
  EXPECT_TRUE(parent->LockTable(tltRead, tltWrite, true));
  EXPECT_EQ(parent->TableLock(), tltWrite);
}

TEST_F(LocksProcessTest, RecordLocksConflictBetweenProcesses) {
  TLockSession child;
  ASSERT_EQ(child.Ask(LoginCommand(1)), "ok 0");
  auto parent = Login(2);
  EXPECT_TRUE(parent->LockRecord(42));
  EXPECT_EQ(child.Ask("lockrec 42"), "refused");
  EXPECT_EQ(child.Ask("lockrec 43"), "granted");
  EXPECT_FALSE(parent->LockRecord(43));
  parent->UnlockRecord(42);
  EXPECT_EQ(child.Ask("lockrec 42"), "granted"); // replaces its lock on 43
  EXPECT_TRUE(parent->LockRecord(43));
}

// The helper writes a redo log and is killed. A garbage tail is then appended, and a fresh log in
// this process walks back through the complete entries only.
TEST_F(LocksProcessTest, RedoLogOfAKilledWriterRollsBackItsCompleteEntries) {
  {
    TLockSession writer;
    ASSERT_EQ(writer.Ask("redo " + Dir.Path() + " Tobrask.vlmt 4 3"), "ok");
    writer.Kill();
  }
  // The writer died while appending a fourth entry: half of it reached disk.
  std::string bytes = Dir.ReadFile("Tobrask.vlmr");
  // Seven bytes appended after the helper's entries make an incomplete entry. Open must not return
  // it as an action.
  Dir.WriteFile("Tobrask.vlmr", bytes + std::string("\x01\x04\0\0\0xy", 7));
  TVlmRedoLog log(FS, "Tobrask.vlmt", 6, false, 4);
  ASSERT_EQ(log.Open(), 0);
  // The walk goes from the newest entry to the oldest and meets records 3, 2 and 1. Each is an
  // update with two blobs, and the second blob holds "blob" followed by its record number. After
  // record 1 the walk stops.
  for (int32_t recNo = 3; recNo >= 1; --recNo) {
    ASSERT_TRUE(log.ReadPriorAction());
    EXPECT_EQ(log.LastActionKind(), takUpdate);
    EXPECT_EQ(log.LastActionRecordNo(), recNo);
    ASSERT_EQ(log.LastActionBlobs().size(), 2u);
    EXPECT_EQ(log.LastActionBlobs()[1].AnsiData, "blob" + std::to_string(recNo));
  }
  EXPECT_FALSE(log.ReadPriorAction());
}

} // namespace
