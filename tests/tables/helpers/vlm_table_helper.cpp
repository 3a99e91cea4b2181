// vlm_table_helper: another process using a stored table, for the table
// tests. It reads one command per line from its standard input and answers
// each with one line:
//
//   open DIR TABLE STATION [CONTAINER]   opens DIR/TABLE.vlmt (or TABLE.vlmt
//                            inside DIR/CONTAINER) and sets it up; lock
//                            files go to DIR: "ok"
//   level N                  the session's isolation level (0..3): "ok"
//   replace RECNO TEXT       column 1 of record RECNO becomes TEXT: "ok"
//   append TEXT              a record whose column 1 is TEXT: "ok RECNO"
//   setall PREFIX            one statement (under the write lock): column
//                            1 of every record n becomes PREFIX-n: "ok"
//   delodd                   one statement (under the write lock): every
//                            record whose column 1 ends in an odd digit is
//                            deleted: "ok"
//   flush                    "ok"
//   work PREFIX COUNT        appends PREFIX-1 .. PREFIX-COUNT and deletes
//                            every third of them again, found by its key in
//                            index 0 under the upgrade lock; a change that
//                            meets a lock is tried again: "ok RETRIES"
//   open2 TABLE              opens a second table of the same database in
//                            the same session: "ok"
//   crashat N                the process kills itself (SIGKILL) just before
//                            its Nth write (0: never): a write or deletion
//                            of a table file, a redo log or a transaction
//                            record, or a write of a single-file database's
//                            tiles or journal; give it before "open": "ok"
//   writes                   "ok N": the writes so far
//   txn PREFIX COUNT         in one transaction (read committed) appends
//                            PREFIX-1 .. PREFIX-COUNT, each with a memo of
//                            its name repeated, then commits and gives the
//                            table lock back: "ok"
//   txndel RECNO PREFIX COUNT the same as txn, but the transaction first
//                            deletes record RECNO
//   txn2 PREFIX COUNT        the same over both tables in one transaction
//                            (each row goes to both), committed together
//                            (VlmCommitTables): "ok"
//   close                    "ok"
//   quit                     ends the program
// A failing command answers "error CODE MESSAGE".
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxCompoundJournal.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmTableCommit.h"
#include "tests/storage/FaultyFileSystem.h"

namespace {

// The writes of the helper, counted over its file systems and its
// container: at the KillAt-th the process kills itself, so that a test can
// stop a writer at every write of a transaction in turn.
int32_t GKillAt = 0;
std::atomic<int32_t> GWrites{0}; // counted by the container's writer thread too

void CountWrite() {
  if (++GWrites == GKillAt)
    std::raise(SIGKILL);
}

// A file system whose writes and deletions are counted; with a suffix
// list, only those of files whose names end so (the lock file system:
// its lock files are written at moments that depend on timing).
class TKillingFileSystem : public TFaultyFileSystem {
public:
  TKillingFileSystem(TLxFileSystem &Target, std::vector<std::string> OnlySuffixes = {})
      : TFaultyFileSystem(Target), FOnly(std::move(OnlySuffixes)) {}
  int32_t CreateFile(const std::string &FilePath) override {
    return Remember(TFaultyFileSystem::CreateFile(FilePath), FilePath);
  }
  int32_t OpenFile(const std::string &FilePath, int32_t Mode) override {
    return Remember(TFaultyFileSystem::OpenFile(FilePath, Mode), FilePath);
  }
  int32_t FileWrite(int32_t Handle, int64_t Pos, const void *Data, int32_t Count) override {
    if (Counted(NameOf(Handle)))
      CountWrite();
    return TFaultyFileSystem::FileWrite(Handle, Pos, Data, Count);
  }
  bool DeleteFile(const std::string &FileName) override {
    if (Counted(FileName))
      CountWrite();
    return TFaultyFileSystem::DeleteFile(FileName);
  }

private:
  int32_t Remember(int32_t Handle, const std::string &Name) {
    std::lock_guard<std::mutex> guard(FNamesMutex);
    if (Handle >= 0)
      FNames[Handle] = Name;
    return Handle;
  }
  std::string NameOf(int32_t Handle) {
    std::lock_guard<std::mutex> guard(FNamesMutex);
    return FNames[Handle];
  }
  bool Counted(const std::string &Name) const {
    if (FOnly.empty())
      return true;
    for (const std::string &suffix : FOnly)
      if (Name.size() >= suffix.size() &&
          Name.compare(Name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    return false;
  }
  std::vector<std::string> FOnly;
  std::mutex FNamesMutex;
  std::map<int32_t, std::string> FNames;
};

void Answer(const std::string &Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

struct TState {
  TLxOSFileSystem Fs;
  TKillingFileSystem Killer{Fs};
  TLxOSFileSystem LockFs;
  std::unique_ptr<TLxCompoundFileIntf> Container;
  std::unique_ptr<TVlmServices> Services;
  std::unique_ptr<TVlmBaseTable> Table;
  std::unique_ptr<TVlmBaseTable> Table2;
  // The lazy release of idle table locks, as a catalog's unlock thread does.
  std::atomic<bool> Stop{false};
  std::thread Unlocker;

  void StartUnlocker() {
    Stop = false;
    Unlocker = std::thread([this] {
      while (!Stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Table->CheckUnlock(VlmTickCount());
        if (Table2)
          Table2->CheckUnlock(VlmTickCount());
      }
    });
  }
  void StopUnlocker() {
    Stop = true;
    if (Unlocker.joinable())
      Unlocker.join();
  }
};

std::string Failure(TState &S, int32_t Result) {
  return "error " + std::to_string(-Result) + " " + (S.Services ? S.Services->LastErrorMsg() : std::string());
}

std::vector<uint8_t> RecordWith(TVlmBaseTable &T, const std::string &Text) {
  std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize()), 0);
  (void)T.InitRecord(rec.data(), true);
  T.SetAnsiString(rec.data(), 1, Text);
  return rec;
}

// The record number of the record whose index-0 key is Text's, or 0.
int32_t FindByKey(TVlmBaseTable &T, const std::string &Text) {
  TVlmIndexFile *index = T.GetIndexFile(0);
  if (!index)
    return 0;
  std::vector<uint8_t> rec = RecordWith(T, Text), key(kVlmMaxIndexItemSize, 0), found;
  T.CalcIndexInfo(rec.data(), index->IndexDef(), key.data(), 0);
  found = key;
  if (index->Suche_Index(found.data()) != 0 || !T.IsSameIndexKey(found.data(), key.data(), index->IndexDef()))
    return 0;
  return VlmLoad<int32_t>(found.data());
}

// Runs Change until it answers anything but a lock refusal.
template <class F> int32_t Retrying(F Change, int &Retries) {
  for (;;) {
    int32_t r = Change();
    if (r != -104 || Retries > 1000)
      return r;
    ++Retries;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// ------------------------------------------------------------ commands
// One function per command of the protocol (see the top of this file).

// Opens File into Table with every right and sets it up.
int32_t OpenTable(TState &s, std::unique_ptr<TVlmBaseTable> &Table, const std::string &File) {
  Table = std::make_unique<TVlmBaseTable>(*s.Services);
  Table->SetFileName(File);
  Table->SetRights(0x0F);
  int32_t r = Table->Open(false);
  if (r == 0)
    r = Table->Setup(false);
  return r;
}

void CmdOpenTable(TState &s, std::istringstream &in) {
  std::string dir, table, container;
  uint32_t station = 0;
  in >> dir >> table >> station >> container;
  s.Fs.SetBaseDirectory(dir);
  s.Services = std::make_unique<TVlmServices>(1);
  s.Services->StationId = station;
  s.Services->StationName = "P" + std::to_string(station);
  s.Services->SetOSFileSystem(&s.Killer);
  s.LockFs.SetBaseDirectory(dir);
  s.Services->SetLockFileSystem(std::make_unique<TKillingFileSystem>(
      s.LockFs, std::vector<std::string>{".vlmr", ".vlmx", ".vlmf", ".vlmj"}));
  LxCompoundFileSetWriteHook(&CountWrite);
  s.Services->LockingTimeout = 2000;
  VlmPageManager().RegisterClient(1, 40960);
  std::string file = dir + "/" + table + ".vlmt";
  if (!container.empty()) {
    s.Container = std::make_unique<TLxCompoundFileIntf>(dir + "/" + container);
    s.Container->Open();
    s.Services->SetDataFileSystem(s.Container.get());
    s.Services->SetDatabaseType(dbtSingleFile);
    file = table + ".vlmt";
  }
  int32_t r = OpenTable(s, s.Table, file);
  if (r == 0)
    s.StartUnlocker();
  Answer(r == 0 ? "ok" : Failure(s, r));
}

void CmdOpenSecondTable(TState &s, std::istringstream &in) {
  std::string table;
  in >> table;
  std::string file = s.Container ? table + ".vlmt" : s.Fs.GetBaseDirectory() + "/" + table + ".vlmt";
  s.StopUnlocker();
  int32_t r = OpenTable(s, s.Table2, file);
  s.StartUnlocker();
  Answer(r == 0 ? "ok" : Failure(s, r));
}

void CmdSetLevel(TState &s, std::istringstream &in) {
  int level = 0;
  in >> level;
  s.Services->SetIsolationLevel(static_cast<TVlmIsolationLevel>(level));
  Answer("ok");
}

void CmdReplaceRecord(TState &s, std::istringstream &in) {
  int32_t recNo = 0;
  std::string text;
  in >> recNo >> text;
  std::vector<uint8_t> rec(static_cast<size_t>(s.Table->RecordSize()), 0);
  int32_t r = s.Table->ReadRecord(recNo, rec.data());
  if (r == 0) {
    s.Table->SetAnsiString(rec.data(), 1, text);
    r = s.Table->ReplaceRecord(rec.data(), rec.data(), nullptr, recNo);
  }
  Answer(r == 0 ? "ok" : Failure(s, r));
}

void CmdAppendRecord(TState &s, std::istringstream &in) {
  std::string text;
  in >> text;
  std::vector<uint8_t> rec = RecordWith(*s.Table, text);
  int32_t r = s.Table->AppendRecord(rec.data(), nullptr);
  Answer(r > 0 ? "ok " + std::to_string(r) : Failure(s, r));
}

void CmdSetAll(TState &s, std::istringstream &in) {
  std::string prefix;
  in >> prefix;
  TVlmBaseTable &t = *s.Table;
  int32_t r = t.BeginWrite(true);
  std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()), 0);
  for (int32_t n = 1; r == 0 && n <= t.RecordCount(); ++n) {
    r = t.ReadRecord(n, rec.data());
    if (r == 0) {
      t.SetAnsiString(rec.data(), 1, prefix + "-" + std::to_string(n));
      r = t.ReplaceRecord(rec.data(), rec.data(), nullptr, n);
    }
  }
  const int32_t end = t.EndWrite();
  Answer(r == 0 && end == 0 ? "ok" : Failure(s, r != 0 ? r : end));
}

void CmdDeleteOdd(TState &s, std::istringstream &) {
  TVlmBaseTable &t = *s.Table;
  int32_t r = t.BeginWrite(true);
  std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()), 0);
  // Backwards: a deletion moves the last record into the hole.
  for (int32_t n = t.RecordCount(); r == 0 && n >= 1; --n) {
    r = t.ReadRecord(n, rec.data());
    std::string name;
    t.GetAnsiString(rec.data(), 1, name);
    if (r == 0 && !name.empty() && (name.back() - '0') % 2 == 1)
      r = t.DeleteRecord(rec.data(), n);
  }
  const int32_t end = t.EndWrite();
  Answer(r == 0 && end == 0 ? "ok" : Failure(s, r != 0 ? r : end));
}

void CmdFlushTable(TState &s, std::istringstream &) {
  int32_t r = s.Table->Flush(0);
  Answer(r == 0 ? "ok" : Failure(s, r));
}

void CmdWork(TState &s, std::istringstream &in) {
  std::string prefix;
  int count = 0, retries = 0;
  in >> prefix >> count;
  TVlmBaseTable &t = *s.Table;
  int32_t r = 0;
  for (int i = 1; i <= count && r >= 0; ++i) {
    const std::string name = prefix + "-" + std::to_string(i);
    r = Retrying(
        [&] {
          std::vector<uint8_t> rec = RecordWith(t, name);
          return t.AppendRecord(rec.data(), nullptr);
        },
        retries);
    if (r < 0 || i % 3 != 0)
      continue;
    // Under the upgrade lock nobody moves records: the number found
    // by the key is the record's until it is deleted.
    r = Retrying(
        [&]() -> int32_t {
          if (int32_t l = t.BeginUpgrade(true); l < 0)
            return l;
          int32_t d = FindByKey(t, name);
          std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()), 0);
          d = d > 0 ? t.DeleteRecord(rec.data(), d) : -19;
          (void)t.EndUpgrade();
          return d;
        },
        retries);
  }
  Answer(r >= 0 ? "ok " + std::to_string(retries) : Failure(s, r));
}

void CmdCrashAt(TState &, std::istringstream &in) {
  in >> GKillAt;
  Answer("ok");
}

void CmdCountWrites(TState &, std::istringstream &) { Answer("ok " + std::to_string(GWrites.load())); }

void CmdTransaction(TState &s, std::istringstream &in, const std::string &command) {
  std::string prefix;
  int count = 0;
  int32_t deleted = 0;
  if (command == "txndel")
    in >> deleted;
  in >> prefix >> count;
  TVlmBaseTable &t = *s.Table;
  // No random early flush: the same writes in the same order on every run.
  t.SetGiveWayRate(0);
  s.Services->SetIsolationLevel(tilReadCommited);
  int32_t r = 0;
  if (deleted > 0) {
    std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()), 0);
    r = t.DeleteRecord(rec.data(), deleted);
  }
  TVlmBlobDataList memo(1);
  for (int i = 1; i <= count && r >= 0; ++i) {
    const std::string name = prefix + "-" + std::to_string(i);
    std::vector<uint8_t> rec = RecordWith(t, name);
    memo[0].FieldNo = 2;
    memo[0].AnsiData.clear();
    while (memo[0].AnsiData.size() < 600)
      memo[0].AnsiData += name + " ";
    r = t.AppendRecord(rec.data(), &memo);
  }
  if (r >= 0)
    r = t.CommitModifications();
  s.Services->SetIsolationLevel(tilNone);
  if (r >= 0)
    r = t.EndWrite(); // the write lock the transaction kept
  Answer(r >= 0 ? "ok" : Failure(s, r));
}

void CmdTwoTableTransaction(TState &s, std::istringstream &in) {
  std::string prefix;
  int count = 0;
  in >> prefix >> count;
  std::vector<TVlmBaseTable *> tables{s.Table.get(), s.Table2.get()};
  for (TVlmBaseTable *t : tables)
    t->SetGiveWayRate(0);
  s.Services->SetIsolationLevel(tilReadCommited);
  int32_t r = 0;
  TVlmBlobDataList memo(1);
  for (int i = 1; i <= count && r >= 0; ++i)
    for (TVlmBaseTable *t : tables) {
      const std::string name = prefix + "-" + std::to_string(i);
      std::vector<uint8_t> rec = RecordWith(*t, name);
      memo[0].FieldNo = 2;
      memo[0].AnsiData.clear();
      while (memo[0].AnsiData.size() < 600)
        memo[0].AnsiData += name + " ";
      if (r >= 0)
        r = t->AppendRecord(rec.data(), &memo);
    }
  if (r >= 0)
    r = VlmCommitTables(tables);
  s.Services->SetIsolationLevel(tilNone);
  for (TVlmBaseTable *t : tables)
    if (r >= 0)
      r = t->EndWrite();
  Answer(r >= 0 ? "ok" : Failure(s, r));
}

void CmdCloseTables(TState &s, std::istringstream &) {
  s.StopUnlocker();
  int32_t r = s.Table2 ? s.Table2->Close() : 0;
  s.Table2.reset();
  if (r == 0)
    r = s.Table ? s.Table->Close() : 0;
  s.Table.reset();
  if (s.Container)
    s.Container->Close();
  Answer(r == 0 ? "ok" : Failure(s, r));
}

} // namespace

// One command of the protocol: reads its arguments from In and answers.
using TCommand = void (*)(TState &, std::istringstream &);

int main() {
  static const std::map<std::string, TCommand> commands{
      {"open", CmdOpenTable},
      {"open2", CmdOpenSecondTable},
      {"level", CmdSetLevel},
      {"replace", CmdReplaceRecord},
      {"append", CmdAppendRecord},
      {"setall", CmdSetAll},
      {"delodd", CmdDeleteOdd},
      {"flush", CmdFlushTable},
      {"work", CmdWork},
      {"crashat", CmdCrashAt},
      {"writes", CmdCountWrites},
      {"txn", [](TState &S, std::istringstream &In) { CmdTransaction(S, In, "txn"); }},
      {"txndel", [](TState &S, std::istringstream &In) { CmdTransaction(S, In, "txndel"); }},
      {"txn2", CmdTwoTableTransaction},
      {"close", CmdCloseTables},
  };
  TState s;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    try {
      if (command == "quit") {
        s.StopUnlocker();
        break;
      }
      const auto found = commands.find(command);
      if (found != commands.end())
        found->second(s, in);
      else
        Answer("error 0 unknown command " + command);
    } catch (const std::exception &e) {
      Answer(std::string("error 0 ") + e.what());
    }
  }
  s.StopUnlocker();
  return 0;
}
