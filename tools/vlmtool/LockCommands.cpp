// vlmtool locks: shows who holds a table's lock file ("net file").
#include <cstdio>
#include <string>

#include "VlmToolCommands.h"
#include "engine/foundation/VlmCommon.h"
#include "engine/storage/VlmLocks.h"
#include "engine/storage/lxFileSystem.h"

namespace {

// Maps a stored lock byte to a word for the report. Any value outside the four known kinds prints
// "invalid" instead of failing.
const char *LockName(uint8_t Lock) {
  switch (Lock) {
  case tltNone:
    return "none";
  case tltRead:
    return "read";
  case tltUpgrade:
    return "upgrade";
  case tltWrite:
    return "write";
  default:
    return "invalid";
  }
}

int RunLocks(const std::vector<std::string> &Args) {
  // An argument starting with '-' is refused, so an option such as --help is never read as a lock
  // file name.
  if (Args.size() != 1 || Args[0].empty() || Args[0][0] == '-') {
    std::fprintf(stderr, "Usage: vlmtool locks FILE.vlml\n");
    return 2;
  }
  TLxOSFileSystem fs;
  TVlmLockFileState state;
  try {
    // Exceptions raised while reading the lock file are caught here and their text printed, giving
    // exit status 1.
    state = VlmReadLockFileState(fs, Args[0]);
  } catch (const Exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const TVlmTableLockData &h = state.Header;
  std::printf("Lock file: %s\n", Args[0].c_str());
  std::printf("Change count: %lld\n", static_cast<long long>(h.ChangeCount));
  std::printf("Index count: %u\n", unsigned{h.IndexCount});
  std::printf("Table locks: read %u, upgrade %u, write %u\n", unsigned{h.ReadLocks}, unsigned{h.UpgradeLocks},
              unsigned{h.WriteLocks});
  std::printf("Waiters: %u (for the write lock: %u)\n", unsigned{h.LockWaiters}, unsigned{h.WriteWaiters});
  std::printf("Sessions: %u in %u slots\n", unsigned{h.SessionCount}, unsigned{h.ItemCount});
  // The header's ItemCount can exceed the slots actually read. The note reports the shortfall, and
  // the loop lists only the slots read.
  if (state.Slots.size() < h.ItemCount)
    std::printf("The file holds only %zu whole slots\n", state.Slots.size());
  for (size_t i = 0; i < state.Slots.size(); ++i) {
    const TVlmSessionLockData &s = state.Slots[i];
    // Slots whose Id is 0 are skipped. Printed slot numbers stay file indexes, so gaps show
    // skipped slots; Alive is indexed in step with Slots.
    if (s.Id == 0)
      continue;
    std::printf("Slot %zu: session %lld \"%s\", table lock %s, desired %s, edited record %d, %s\n", i,
                static_cast<long long>(s.Id), s.Name.c_str(), LockName(s.TableLock), LockName(s.DesiredLock),
                s.EditRecNo, state.Alive[i] ? "alive" : "dead");
  }
  return 0;
}

TVlmToolRegistration GLocks({"locks", "locks FILE.vlml",
                             "show the sessions and table locks recorded in a table's lock file", RunLocks});

} // namespace
