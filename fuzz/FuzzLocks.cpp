// The lock-file harness: a lock file, its move file and a redo log in
// memory. The lock file is read as a tool reads it, then logged in to as a
// session does (short waits: nobody else is there to give way); the redo
// log is opened and walked back to its start as a recovering session does.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/foundation/VlmCommon.h"
#include "engine/storage/VlmLocks.h"
#include "engine/storage/lxMemoryFileSystem.h"
#include "fuzz/FuzzBundle.h"
#include "fuzz/FuzzTargets.h"

namespace {

constexpr int kMaxSteps = 1000;
constexpr int32_t kRecordSize = 24;

void ReadLockFile(TLxMemoryFileSystem &Fs) {
  try {
    (void)VlmReadLockFileState(Fs, "T.vlml");
  } catch (const Exception &) {
  }
  TVlmLockFile lf(Fs);
  lf.SetSessionId(7);
  lf.SetSessionName("fuzz");
  lf.SetWaitLimits(2, 5);
  try {
    lf.LogIn("T", 6, false);
    auto usage = std::make_unique<TVlmTableUsage>();
    lf.GetLockInfo(*usage);
    (void)lf.CheckSessions();
    (void)lf.CheckUpdate();
    (void)lf.ReadLockWaiters();
    int32_t from = 0, to = 0;
    for (int i = 0; i < kMaxSteps && lf.ReadRecordMove(from, to); ++i) {
    }
    if (lf.LockTable(tltNone, tltRead, true)) {
      if (lf.LockRecord(1))
        lf.UnlockRecord(1);
      lf.UnlockTable(tltRead, tltNone);
    }
  } catch (const Exception &) {
  }
  try {
    (void)lf.LogOut();
  } catch (const Exception &) {
  }
}

void WalkRedoLog(TLxMemoryFileSystem &Fs) {
  try {
    TVlmRedoLog log(Fs, "T.vlmt", 6, false, kRecordSize);
    if (log.Open() != 0)
      return;
    for (int i = 0; i < kMaxSteps && log.ReadPriorAction(); ++i) {
    }
    log.Close();
  } catch (const Exception &) {
  }
}

} // namespace

int VlmFuzzLocks(const uint8_t *Data, size_t Size) {
  TLxMemoryFileSystem fs;
  fs.SetMaxFileSize(16 << 20);
  for (const auto &[name, bytes] : VlmFuzzSplitBundle(Data, Size, "T.vlml"))
    fs.PutFile(name, bytes);
  ReadLockFile(fs);
  WalkRedoLog(fs);
  if (fs.OpenHandleCount() != 0) {
    std::fprintf(stderr, "the lock file harness left %d open handles\n", fs.OpenHandleCount());
    std::abort();
  }
  return 0;
}
