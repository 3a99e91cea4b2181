#include "engine/tables/VlmTableCommit.h"

#include "engine/storage/VlmTransactionRecord.h"
#include "engine/tables/VlmPageJournal.h"

// Steps (each names the function that performs it):
//  1. every table's files are written and, in a single-file database, the
//     container committed (PrepareCommit); a failure rolls every table back
//  2. one table: its log's erasure is the commit (FinishCommit)
//  3. more: the record naming every log is written and synced
//     (TVlmTransactionRecord::Write) - the commit point; a failure rolls
//     every table back
//  4. every log is erased (FinishCommit), then the record (Remove) unless a
//     log could not be erased
// Logs in more than one directory cannot share a record: such a commit
// goes table by table (steps 1, 2 for each), atomic per table only.

namespace {

TVlmResult RollBackAll(const std::vector<TVlmBaseTable *> &Tables, TVlmResult Failure) {
  for (TVlmBaseTable *t : Tables)
    (void)t->UndoModifications(); // a failed undo keeps its log for the next session
  return Failure;
}

std::string DirectoryOf(const std::string &Path) {
  const size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string NameOf(const std::string &Path) {
  const size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

TVlmResult VlmCommitTables(const std::vector<TVlmBaseTable *> &Tables) {
  std::vector<TVlmBaseTable *> logged;
  for (TVlmBaseTable *t : Tables)
    if (t && t->HasRedoLog())
      logged.push_back(t);
  if (logged.empty())
    return 0;
  TLxFileSystem *fs = logged.front()->RedoLogFileSystem();
  const std::string dir = DirectoryOf(logged.front()->RedoLogPath());
  bool shared = fs != nullptr;
  for (TVlmBaseTable *t : logged)
    shared = shared && t->RedoLogFileSystem() == fs && DirectoryOf(t->RedoLogPath()) == dir;
  if (!shared) {
    TVlmResult first = 0;
    for (TVlmBaseTable *t : logged)
      if (TVlmResult r = t->CommitModifications(); r < 0 && first >= 0)
        first = r;
    return first;
  }
  for (TVlmBaseTable *t : logged)
    if (TVlmResult r = t->PrepareCommit(); r < 0)
      return RollBackAll(logged, r);
  if (logged.size() == 1)
    return logged.front()->FinishCommit();
  std::vector<std::string> names;
  for (TVlmBaseTable *t : logged)
    names.push_back(NameOf(t->RedoLogPath()));
  std::string record;
  // The record is the commit point: in the full sync mode its name is
  // made durable too (its bytes are synced by Write); a record whose name
  // cannot be is taken back before the tables are rolled back.
  const bool fullSync = logged.front()->Services().SyncMode == tsmFull;
  bool written = TVlmTransactionRecord::Write(*fs, dir, names, record) == 0;
  if (written && fullSync && !VlmSyncFolder(*fs, dir)) {
    TVlmTransactionRecord::Remove(*fs, record);
    written = false;
  }
  if (!written) {
    TVlmBaseTable &first = *logged.front();
    const TVlmResult r =
        first.Services().SetLastError(vecWriteError, TVlmArgs{dir + "*" + kVlmTransactionRecordExt});
    return RollBackAll(logged, r);
  }
  TVlmResult first = 0;
  for (TVlmBaseTable *t : logged)
    if (TVlmResult r = t->FinishCommit(); r < 0 && first >= 0)
      first = r;
  if (first >= 0)
    TVlmTransactionRecord::Remove(*fs, record);
  return first;
}
