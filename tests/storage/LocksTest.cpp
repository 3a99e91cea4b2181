// The lock file, the move file and the redo log within one process: two
// TVlmLockFile objects exclude each other through their own handles like
// two processes do.
#include <atomic>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/VlmLocks.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/storage/lxMemory.h"
#include "storage/FaultyFileSystem.h"
#include "storage/TestDir.h"

namespace {

// Each test gets a fresh directory, and FS is rooted in it, so relative names such as the lock
// file resolve there.
class LocksTest : public ::testing::Test {
protected:
  LocksTest() { FS.SetBaseDirectory(Dir.Path()); }

  // The optional file system lets one session go through a faulty or scripted file system while
  // the other sessions use FS. An empty Name becomes ConnN, where N is the session Id.
  std::unique_ptr<TVlmLockFile> Login(int64_t Id, const std::string &Name = "",
                                      TLxFileSystem *FileSystem = nullptr) {
    auto lockFile = std::make_unique<TVlmLockFile>(FileSystem ? *FileSystem : FS);
    lockFile->SetSessionId(Id);
    lockFile->SetSessionName(Name.empty() ? "Conn" + std::to_string(Id) : Name);
    lockFile->SetWaitLimits(5, 300);
    lockFile->LogIn("Tobrask!Tobrask", 6, false);
    return lockFile;
  }

  // Reads the lock file as a 30-byte header followed by 56-byte slots. Slot uses the same layout,
  // so slot i starts at byte 30 + 56*i.
  TVlmTableLockData Header() {
    std::string bytes = Dir.ReadFile("Tobrask!Tobrask.vlml");
    EXPECT_GE(bytes.size(), 30u);
    TVlmTableLockData h;
    h.Decode(reinterpret_cast<const uint8_t *>(bytes.data()));
    return h;
  }

  TVlmSessionLockData Slot(int32_t Index) {
    std::string bytes = Dir.ReadFile("Tobrask!Tobrask.vlml");
    TVlmSessionLockData s;
    s.Decode(reinterpret_cast<const uint8_t *>(bytes.data()) + 30 + 56 * Index);
    return s;
  }

  bool Exists(const std::string &Name) { return std::filesystem::exists(Dir / Name); }

  TTestDir Dir;
  TLxOSFileSystem FS;
};

// The extension depends on the level and on the flag. Dots inside a container name do not count as
// an extension: "data.v2!Orders" and "data.v2!Items" get different move files. A redo log name
// replaces a real extension ("x.dat" becomes "x.tra"). A dot that appears only in a directory part
// is left alone, so ".rtr" is appended.
TEST(LockNamesTest, ExtensionsFollowTheTableLevel) {
  EXPECT_EQ(VlmLockFileName("d/Tobrask!Tobrask", 6, false), "d/Tobrask!Tobrask.vlml");
  EXPECT_EQ(VlmMoveFileName("d/Tobrask!Tobrask", 6, false), "d/Tobrask!Tobrask.vlmv");
  EXPECT_EQ(VlmLockFileName("d/x", 2, true), "d/x.rnt");
  EXPECT_EQ(VlmMoveFileName("d/x", 2, true), "d/x.rmv");
  EXPECT_EQ(VlmLockFileName("d/x", 0, false), "d/x.net");
  EXPECT_EQ(VlmMoveFileName("d/x", 0, false), "d/x.mov");
  // Containers with dots in their names keep one move file per table.
  EXPECT_EQ(VlmMoveFileName("d/data.v2!Orders", 6, false), "d/data.v2!Orders.vlmv");
  EXPECT_NE(VlmMoveFileName("d/data.v2!Orders", 6, false), VlmMoveFileName("d/data.v2!Items", 6, false));
  EXPECT_EQ(VlmRedoLogName("Tobrask.vlmt", 6, false), "Tobrask.vlmr");
  EXPECT_EQ(VlmRedoLogName("a.b\\Tobrask", 2, true), "a.b\\Tobrask.rtr");
  EXPECT_EQ(VlmRedoLogName("x.dat", 2, false), "x.tra");
}

// After the first login the file holds one header and one slot: 30 + 56 = 86 bytes. The move file
// exists but is empty.
TEST_F(LocksTest, FirstLoginCreatesBothFilesAndLastLogoutDeletesThem) {
  auto a = Login(7, "Anna");
  std::string bytes = Dir.ReadFile("Tobrask!Tobrask.vlml");
  ASSERT_EQ(bytes.size(), 30u + 56u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x55\xCF\x4B\x83\x07\x00", 6));
  EXPECT_EQ(Header().ItemCount, 1);
  EXPECT_EQ(Header().SessionCount, 1);
  EXPECT_EQ(Slot(0).Id, 7);
  EXPECT_EQ(Slot(0).Name, "Anna");
  EXPECT_EQ(static_cast<uint8_t>(bytes[30 + 55]), 255);
  EXPECT_EQ(Dir.ReadFile("Tobrask!Tobrask.vlmv"), "");
  auto b = Login(8);
  EXPECT_EQ(b->SessionDataPos(), 1);
  EXPECT_EQ(Header().SessionCount, 2);
  // LogOut answers false while other sessions remain. It clears the slot's Id without shrinking
  // the file. ItemCount counts slots and SessionCount counts live sessions, so when c reuses slot
  // 0, ItemCount is 2 while b and c are logged in.
  EXPECT_FALSE(a->LogOut());
  EXPECT_EQ(Slot(0).Id, 0);
  auto c = Login(9); // reuses the free slot
  EXPECT_EQ(c->SessionDataPos(), 0);
  EXPECT_EQ(Header().ItemCount, 2);
  EXPECT_FALSE(b->LogOut());
  EXPECT_TRUE(c->LogOut());
  EXPECT_FALSE(Exists("Tobrask!Tobrask.vlml"));
  EXPECT_FALSE(Exists("Tobrask!Tobrask.vlmv"));
}

// Login must fail with code 185 and name the file in its message. The foreign bytes must stay
// exactly as they were.
TEST_F(LocksTest, ForeignLockFileIsRefusedAndLeftUnchanged) {
  std::string foreign = std::string("\x55\xCF\x4B\x83\x06\x00", 6) + std::string(24, '\0');
  Dir.WriteFile("Tobrask!Tobrask.vlml", foreign);
  try {
    Login(1);
    FAIL() << "a lock file of version 6 was accepted";
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), 185);
    EXPECT_NE(std::string(e.what()).find("Tobrask!Tobrask.vlml"), std::string::npos);
  }
  EXPECT_EQ(Dir.ReadFile("Tobrask!Tobrask.vlml"), foreign);
}

// A power loss kept a session's slot but not the header written before it.
TEST_F(LocksTest, LockFileWhoseHeaderNeverReachedTheDiskIsWrittenAfresh) {
  // The header is zeroed while slot 0's bytes are kept. The next login treats the file as new: it
  // writes the tag again and counts only itself.
  auto a = Login(1);
  const std::string bytes = Dir.ReadFile("Tobrask!Tobrask.vlml");
  ASSERT_GT(bytes.size(), 30u);
  EXPECT_TRUE(a->LogOut());
  Dir.WriteFile("Tobrask!Tobrask.vlml", std::string(30, '\0') + bytes.substr(30));
  auto b = Login(2);
  EXPECT_EQ(Header().Tag, kVlmLockFileTag);
  EXPECT_EQ(Header().SessionCount, 1);
  EXPECT_TRUE(b->LogOut());
}

// The header is patched to claim two slots, and only 20 bytes of the second slot are added.
// CheckSessions drops the partial slot, restores the counts to 1 and cuts the file back to 86
// bytes.
TEST_F(LocksTest, LockFileCutInsideASlotLosesThatSlot) {
  auto a = Login(1);
  // A second slot, then the file cut 20 bytes into it.
  std::string bytes = Dir.ReadFile("Tobrask!Tobrask.vlml");
  TVlmTableLockData h;
  h.Decode(reinterpret_cast<const uint8_t *>(bytes.data()));
  h.ItemCount = 2;
  h.SessionCount = 2;
  h.Encode(reinterpret_cast<uint8_t *>(bytes.data()));
  bytes += std::string("\x02", 1) + std::string(19, '\0');
  Dir.WriteFile("Tobrask!Tobrask.vlml", bytes);
  EXPECT_FALSE(a->CheckSessions());
  EXPECT_EQ(Header().ItemCount, 1);
  EXPECT_EQ(Header().SessionCount, 1);
  EXPECT_EQ(Dir.ReadFile("Tobrask!Tobrask.vlml").size(), 30u + 56u);
}

// Two readers can coexist. A write lock needs the session to be alone, but an upgrade lock sits
// beside a reader. A second upgrade is refused. Once b leaves, a can turn its upgrade into a write
// lock.
TEST_F(LocksTest, TableLocksFollowTheirRules) {
  auto a = Login(1);
  auto b = Login(2);
  EXPECT_TRUE(a->LockTable(tltNone, tltRead, true));
  EXPECT_TRUE(b->LockTable(tltNone, tltRead, true));
  EXPECT_FALSE(a->LockTable(tltRead, tltWrite, true)); // not alone
  EXPECT_TRUE(a->LockTable(tltRead, tltUpgrade, true));
  EXPECT_FALSE(b->LockTable(tltRead, tltUpgrade, true));
  b->UnlockTable(tltRead, tltNone);
  EXPECT_TRUE(a->LockTable(tltUpgrade, tltWrite, true));
  // Turning the upgrade lock into a write lock raised the session change count to 1. b keeps
  // seeing a change until it adopts the table's count.
  EXPECT_EQ(a->SessionChangeCount(), 1); // releasing the upgrade lock counted
  EXPECT_TRUE(b->CheckUpdate());         // the released upgrade lock counts as a change
  b->SetSessionChangeCount(b->TableChangeCount());
  EXPECT_FALSE(b->CheckUpdate());
  a->UnlockTable(tltWrite, tltNone);
  EXPECT_FALSE(a->CheckUpdate());
  EXPECT_TRUE(b->CheckUpdate());
  // The write unlock raises the table's change count to 2. The writer's own CheckUpdate stays
  // false, but b sees the change.
  EXPECT_EQ(b->TableChangeCount(), 2);
  EXPECT_EQ(Header().WriteLocks + Header().ReadLocks + Header().UpgradeLocks, 0);
  // A request from none to none answers false.
  EXPECT_FALSE(a->LockTable(tltNone, tltNone, true));
}

// SwitchRecordLock moves a's lock from 10 to 12, which frees 10 for b and makes 12 conflict
// instead.
TEST_F(LocksTest, RecordLocksConflictAndFollowMovedRecords) {
  auto a = Login(1);
  auto b = Login(2);
  EXPECT_TRUE(a->LockRecord(10));
  EXPECT_FALSE(b->LockRecord(10));
  EXPECT_TRUE(b->LockRecord(11));
  a->SwitchRecordLock(10, 12);
  EXPECT_EQ(a->GetLockedRecord(), 12);
  EXPECT_TRUE(b->LockRecord(10));
  EXPECT_FALSE(b->LockRecord(12));
  a->UnlockRecord(12);
  EXPECT_TRUE(b->LockRecord(12));
  EXPECT_TRUE(b->LockTable(tltNone, tltWrite, true));
  // While b holds the write lock, a's request for any record is refused.
  EXPECT_FALSE(a->LockRecord(20)); // another session writes
}

// The exclusive lock is refused while b is logged in. Once granted, it keeps the mutex, so c's
// login fails within its wait limit. After UnlockExclusive, c logs in as the second session.
TEST_F(LocksTest, LockExclusiveOnlyWhenAlone) {
  auto a = Login(1);
  {
    auto b = Login(2);
    EXPECT_FALSE(a->LockExclusive());
  }
  ASSERT_TRUE(a->LockExclusive());
  TVlmLockFile c(FS);
  c.SetSessionId(3);
  c.SetWaitLimits(5, 100);
  EXPECT_THROW(c.LogIn("Tobrask!Tobrask", 6, false), EVlmEngine); // the mutex stays taken
  a->UnlockExclusive();
  c.LogIn("Tobrask!Tobrask", 6, false);
  EXPECT_EQ(c.SessionCount(), 2);
}

// Moves go into the shared move file. Each session reads the other sessions' moves in the order
// they were written and skips its own. A session that logs in later never sees moves made before
// its login.
TEST_F(LocksTest, MovesOfOtherSessionsAreReadInOrderAndOwnOnesNever) {
  auto a = Login(1);
  auto b = Login(2);
  b->AddRecordMove(5, 1);
  a->AddRecordMove(6, 2); // b's move is still unread by a
  b->AddRecordMove(7, 3);
  int32_t from, to;
  std::vector<std::pair<int32_t, int32_t>> seen;
  while (a->ReadRecordMove(from, to))
    seen.emplace_back(from, to);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{5, 1}, {7, 3}}));
  ASSERT_TRUE(b->ReadRecordMove(from, to));
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(6, 2));
  EXPECT_FALSE(b->ReadRecordMove(from, to));
  auto c = Login(3); // moves made before a login are never read
  EXPECT_FALSE(c->ReadRecordMove(from, to));
  EXPECT_EQ(Dir.ReadFile("Tobrask!Tobrask.vlmv").substr(0, 8), std::string("\x01\0\0\0\x05\0\0\0", 8));
}

TEST_F(LocksTest, LockInfoClampsNamesAndEntries) {
  // The Id has bits above 32, and GetLockInfo reports only its low part, 7. A 50-character name is
  // reported as 40 characters, even when the slot's length byte is patched to claim 255.
  auto a = Login(0x100000007LL, std::string(50, 'N'));
  a->WriteIndexCount(3);
  EXPECT_TRUE(a->LockTable(tltNone, tltWrite, true));
  // A slot whose length byte claims 255 characters.
  std::string bytes = Dir.ReadFile("Tobrask!Tobrask.vlml");
  bytes[30 + 8] = '\xFF';
  Dir.WriteFile("Tobrask!Tobrask.vlml", bytes);
  auto usage = std::make_unique<TVlmTableUsage>();
  a->GetLockInfo(*usage);
  EXPECT_EQ(usage->ItemCount, 1);
  EXPECT_EQ(usage->UserCount, 1);
  EXPECT_EQ(usage->WriteCount, 1);
  EXPECT_EQ(usage->UserInfo[0].NameLength, 40);
  EXPECT_EQ(usage->UserInfo[0].SessionId, 7u);
  EXPECT_EQ(usage->UserInfo[0].Used, 1);
  EXPECT_EQ(usage->UserInfo[0].Lock, -1);
  EXPECT_EQ(a->TableIndexCount(), 3);
  a->UnlockTable(tltWrite, tltNone);
  // 1001 slots: the answer has room for 1000.
  bytes = Dir.ReadFile("Tobrask!Tobrask.vlml");
  TVlmTableLockData h;
  h.Decode(reinterpret_cast<const uint8_t *>(bytes.data()));
  h.ItemCount = 1001;
  h.Encode(reinterpret_cast<uint8_t *>(bytes.data()));
  bytes.resize(30 + 56 * 1001, '\0');
  Dir.WriteFile("Tobrask!Tobrask.vlml", bytes);
  usage->UserInfo[999].Used = 7;
  a->GetLockInfo(*usage);
  EXPECT_EQ(usage->ItemCount, 1001);
  EXPECT_EQ(usage->UserInfo[999].Used, 0);
}

// A file system whose lock answers can be scripted.
class TLockFaultFileSystem : public TFaultyFileSystem {
public:
  using TFaultyFileSystem::TFaultyFileSystem;
  // LockFile calls that start at offset 0 get MutexAnswer and are counted in MutexCalls. A
  // negative answer sets last error 31, and 0 sets 33. With 1, the call goes to the wrapped file
  // system.
  int32_t MutexAnswer = 1;      // answer for bytes 0..3 (1 = ask the target)
  bool RefuseVitalSign = false; // refuse every single-byte lock beyond the header
  int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override {
    if (StartPos == 0 && MutexAnswer != 1) {
      ++MutexCalls;
      SetLastError(MutexAnswer < 0 ? 31 : 33);
      return MutexAnswer;
    }
    // With RefuseVitalSign set, every one-byte lock at offset 30 or beyond is refused with 0 and
    // last error 33.
    if (RefuseVitalSign && StartPos >= 30 && EndPos == StartPos + 1) {
      SetLastError(33);
      return 0;
    }
    return TFaultyFileSystem::LockFile(Handle, StartPos, EndPos, WriteLock);
  }
  int MutexCalls = 0;
};

// A mutex answer of -1 throws vecLockingError after exactly one call. An answer of 0 is retried
// until the wait limit and then throws. Setting the answer back to 1 lets the lock through.
TEST_F(LocksTest, MutexRetriesOnlyOnContentionAndOnlyForAWhile) {
  TLockFaultFileSystem faulty(FS);
  auto a = Login(1, "", &faulty);
  faulty.MutexAnswer = -1; // an error: no retry
  try {
    (void)a->LockTable(tltNone, tltRead, true);
    FAIL() << "a failing mutex was retried or ignored";
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), vecLockingError);
  }
  EXPECT_EQ(faulty.MutexCalls, 1);
  faulty.MutexAnswer = 0; // contention: retried until the timeout
  EXPECT_THROW((void)a->LockTable(tltNone, tltRead, true), EVlmEngine);
  EXPECT_GT(faulty.MutexCalls, 2);
  faulty.MutexAnswer = 1;
  EXPECT_TRUE(a->LockTable(tltNone, tltRead, true));
}

// The login through the refusing file system throws code 106. The header still counts one session
// and one slot, so the failed login left nothing behind for a's CheckSessions to clear.
TEST_F(LocksTest, RefusedVitalSignFailsTheLoginWithoutAUsedSlot) {
  auto a = Login(1);
  TLockFaultFileSystem faulty(FS);
  faulty.RefuseVitalSign = true;
  try {
    Login(2, "", &faulty);
    FAIL() << "logged in without a vital sign";
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), 106);
  }
  EXPECT_EQ(Header().SessionCount, 1);
  EXPECT_EQ(Header().ItemCount, 1);
  int hijacks = 0;
  a->SetOnHijack([&] { ++hijacks; });
  EXPECT_FALSE(a->CheckSessions()); // nobody to declare dead
  EXPECT_EQ(hijacks, 0);
}

// Deletes the lock file right after the first open of it, as the last
// session's logout would between someone's open and mutex.
class TVanishingFileSystem : public TLxOSFileSystem {
public:
  // Vanish is counted down at each successful open of a .vlml file, and only the first such open
  // deletes the file. It ends at -1, which shows that the login opened the lock file exactly
  // twice.
  int32_t OpenFile(const std::string &FilePath, int32_t Mode) override {
    int32_t handle = TLxOSFileSystem::OpenFile(FilePath, Mode);
    if (handle >= 0 && FilePath.ends_with(".vlml") && Vanish-- > 0)
      (void)DeleteFile(FilePath);
    return handle;
  }
  int Vanish = 1;
};

TEST_F(LocksTest, LoginIntoADeletedLockFileStartsAgain) {
  Dir.WriteFile("Tobrask!Tobrask.vlml", ""); // an empty file, as a creator leaves it
  TVanishingFileSystem vanishing;
  vanishing.SetBaseDirectory(Dir.Path());
  auto a = Login(1, "", &vanishing);
  EXPECT_EQ(vanishing.Vanish, -1);
  // b, through FS, finds the file that a's second attempt created.
  auto b = Login(2); // finds a at the path
  EXPECT_EQ(b->SessionCount(), 2);
  EXPECT_EQ(Header().SessionCount, 2);
}

// Each thread has its own file system and makes 25 login/logout rounds. The first barrier makes
// sure all four sessions are logged in before each one reads the header. The second barrier keeps
// any logout from starting before every thread has counted. After the last round no lock file may
// remain.
TEST_F(LocksTest, ConcurrentLoginsAndLogoutsShareOneFile) {
  constexpr int kThreads = 4, kRounds = 25;
  std::barrier sync(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TLxOSFileSystem fs;
      fs.SetBaseDirectory(Dir.Path());
      for (int round = 0; round < kRounds; ++round) {
        TVlmLockFile lockFile(fs);
        lockFile.SetSessionId(t + 1);
        lockFile.LogIn("Tobrask!Tobrask", 6, false);
        sync.arrive_and_wait();
        (void)lockFile.CheckUpdate(); // reads the header
        if (lockFile.SessionCount() != kThreads)
          ++wrong;
        sync.arrive_and_wait();
        lockFile.LogOut();
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(Exists("Tobrask!Tobrask.vlml"));
}

// --- the redo log ---

class RedoLogTest : public LocksTest {
protected:
  // A record image is 6 bytes, the length of "abcdef" and "ghijkl".
  static constexpr int32_t kRecordSize = 6;

  // Writes three entries, oldest first: an insert of record 4, an update of record 2 with three
  // blobs, and a delete of record 3 with its record image.
  std::unique_ptr<TVlmRedoLog> WriteLog() {
    auto log = std::make_unique<TVlmRedoLog>(FS, "Tobrask.vlmt", 6, false, kRecordSize);
    EXPECT_EQ(log->NewFile(), 0);
    EXPECT_EQ(log->LogInsert(4), 0);
    EXPECT_EQ(log->LogUpdate(2, "abcdef", {{2, "memo", {}}, {0, "skipped", {}}, {3, "", u"Szőke"}}), 0);
    EXPECT_EQ(log->LogDelete(3, "ghijkl", {}), 0);
    return log;
  }

  // The actions walked backwards as "kind:record" texts.
  static std::vector<std::string> Walk(TVlmRedoLog &Log) {
    std::vector<std::string> out;
    while (Log.ReadPriorAction())
      out.push_back(std::to_string(Log.LastActionKind()) + ":" + std::to_string(Log.LastActionRecordNo()));
    return out;
  }
};

// The walk starts at the newest entry: the delete with its record image, then the update with its
// blobs, then the insert. Erase then removes the log file.
TEST_F(RedoLogTest, ActionsWalkBackwardsWithTheirBlobs) {
  auto log = WriteLog();
  ASSERT_TRUE(log->ReadPriorAction());
  EXPECT_EQ(log->LastActionKind(), takDelete);
  EXPECT_EQ(std::string(log->LastActionRecBuffer().begin(), log->LastActionRecBuffer().end()), "ghijkl");
  EXPECT_TRUE(log->LastActionBlobs().empty());
  ASSERT_TRUE(log->ReadPriorAction());
  EXPECT_EQ(log->LastActionKind(), takUpdate);
  EXPECT_EQ(log->LastActionRecordNo(), 2);
  ASSERT_EQ(log->LastActionBlobs().size(), 3u);
  EXPECT_EQ(log->LastActionBlobs()[1].AnsiData, "memo");
  EXPECT_EQ(log->LastActionBlobs()[2].WideData, u"Szőke");
  EXPECT_EQ(log->LastActionBlobs()[2].FieldNo, 3);
  ASSERT_TRUE(log->ReadPriorAction());
  EXPECT_EQ(log->LastActionKind(), takInsert);
  EXPECT_FALSE(log->ReadPriorAction());
  EXPECT_EQ(log->Erase(), 0);
  EXPECT_FALSE(Exists("Tobrask.vlmr"));
}

// Open of a missing log returns a negative value. NewFile writes only an 8-byte header, which
// reads back as an empty log. Changing that header's first byte makes Open return -1.
TEST_F(RedoLogTest, HeaderOnlyAndForeignFiles) {
  TVlmRedoLog log(FS, "Tobrask.vlmt", 6, false, kRecordSize);
  EXPECT_LT(log.Open(), 0); // missing
  ASSERT_EQ(log.NewFile(), 0);
  EXPECT_EQ(Dir.ReadFile("Tobrask.vlmr"), std::string("\xB0\xC0\xD0\xE0\0\0\0\0", 8));
  log.Close();
  ASSERT_EQ(log.Open(), 0);
  EXPECT_FALSE(log.ReadPriorAction());
  log.Close();
  Dir.WriteFile("Tobrask.vlmr", std::string("\xB1\xC0\xD0\xE0\0\0\0\0", 8));
  EXPECT_EQ(log.Open(), -1);
}

TEST_F(RedoLogTest, TornTailReadsBackTheCompleteEntriesOnly) {
  WriteLog()->Close();
  std::string full = Dir.ReadFile("Tobrask.vlmr");
  // The last entry (delete of record 3) is 5 + 6 + 4 = 15 bytes long: cut it
  // at every byte, and also append garbage after a complete log.
  for (size_t cut = full.size() - 14; cut < full.size(); ++cut) {
    Dir.WriteFile("Tobrask.vlmr", full.substr(0, cut));
    TVlmRedoLog log(FS, "Tobrask.vlmt", 6, false, kRecordSize);
    ASSERT_EQ(log.Open(), 0);
    EXPECT_EQ(Walk(log), (std::vector<std::string>{"1:2", "0:4"})) << "cut at " << cut;
  }
  Dir.WriteFile("Tobrask.vlmr", full + std::string("\x02\x09\0\0\0abc", 8));
  TVlmRedoLog log(FS, "Tobrask.vlmt", 6, false, kRecordSize);
  ASSERT_EQ(log.Open(), 0);
  EXPECT_EQ(Walk(log), (std::vector<std::string>{"2:3", "1:2", "0:4"}));
}

// Each case overwrites bytes of the last entry, counted from the file's end: offset 15 is its
// kind, 14 its record number and 4 its trailing length.
TEST_F(RedoLogTest, MalformedEntriesStopTheWalkWithAnError) {
  WriteLog()->Close();
  std::string full = Dir.ReadFile("Tobrask.vlmr");
  struct TCase {
    const char *Name;
    size_t Offset; // from the end
    std::string Bytes;
  } cases[] = {
      {"unknown kind", 15, std::string("\x07", 1)},
      {"record number 0", 14, std::string("\0\0\0\0", 4)},
      {"length beyond the start", 4, std::string("\xFF\xFF\0\0", 4)},
      {"record size mismatch", 4, std::string("\x0C\0\0\0", 4)},
  };
  for (auto &c : cases) {
    std::string bytes = full;
    bytes.replace(bytes.size() - c.Offset, c.Bytes.size(), c.Bytes);
    Dir.WriteFile("Tobrask.vlmr", bytes);
    TVlmRedoLog log(FS, "Tobrask.vlmt", 6, false, kRecordSize);
    // Open keeps the well-formed prefix; a log walked from its own end (as
    // the writer does on rollback) meets the damage and stops.
    ASSERT_EQ(log.Open(), 0) << c.Name;
    EXPECT_EQ(Walk(log), (std::vector<std::string>{"1:2", "0:4"})) << c.Name;
  }
  // This time the log is damaged under a writer that is still open. Its walk from its own end
  // meets the bad kind byte and throws vecReadError, naming the file.
  auto log = WriteLog();
  std::string bytes = Dir.ReadFile("Tobrask.vlmr");
  bytes[bytes.size() - 15] = '\x07';
  Dir.WriteFile("Tobrask.vlmr", bytes);
  try {
    (void)log->ReadPriorAction();
    FAIL() << "a malformed entry was undone";
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), vecReadError);
    EXPECT_NE(std::string(e.what()).find("Tobrask.vlmr"), std::string::npos);
  }
}

} // namespace
