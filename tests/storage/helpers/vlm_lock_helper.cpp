// vlm_lock_helper: a second process for the lock-file tests. It reads one
// command per line from its standard input and answers each with one line:
//
//   login DIR BASE ID NAME   log in to BASE's lock file below DIR: "ok SLOT"
//   tries N                  a waiting LockTable gives up after N tries: "ok"
//   lock FROM TO IMM         LockTable (locks as numbers 0..3): "granted" /
//                            "refused"
//   unlock FROM TO           UnlockTable: "ok"
//   lockrec N                LockRecord: "granted" / "refused"
//   unlockrec                UnlockRecord: "ok"
//   update                   "CHANGECOUNT CHECKUPDATE" (the table's change
//                            count and whether CheckUpdate answered true)
//   move FROM TO             AddRecordMove: "ok"
//   moves                    every unread move, "FROM:TO" separated by blanks
//   logout                   "ok last" or "ok"
//   redo DIR NAME RECSIZE N  writes N updates (each with a blob entry) to a
//                            new redo log and keeps it open: "ok"
//   quit                     ends the program
// A failing command answers "error CODE MESSAGE" (engine errors) or "error
// 0 MESSAGE".
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/storage/VlmLocks.h"
#include "engine/storage/lxFileSystem.h"

namespace {

TVlmTableLockType LockOf(int Value) { return static_cast<TVlmTableLockType>(Value); }

void Answer(const std::string &Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

} // namespace

int main() {
  TLxOSFileSystem fs;
  std::unique_ptr<TVlmLockFile> lockFile;
  std::unique_ptr<TVlmRedoLog> redo;
  int32_t tries = 4000;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    try {
      if (command == "quit") {
        break;
      } else if (command == "login") {
        std::string dir, base, name;
        int64_t id = 0;
        in >> dir >> base >> id >> name;
        fs.SetBaseDirectory(dir);
        lockFile = std::make_unique<TVlmLockFile>(fs);
        lockFile->SetSessionId(id);
        lockFile->SetSessionName(name);
        lockFile->SetWaitLimits(tries, 20000);
        lockFile->LogIn(base, 6, false);
        Answer("ok " + std::to_string(lockFile->SessionDataPos()));
      } else if (command == "tries") {
        in >> tries;
        if (lockFile)
          lockFile->SetWaitLimits(tries, 20000);
        Answer("ok");
      } else if (command == "lock") {
        int from = 0, to = 0, immediate = 0;
        in >> from >> to >> immediate;
        Answer(lockFile->LockTable(LockOf(from), LockOf(to), immediate != 0) ? "granted" : "refused");
      } else if (command == "unlock") {
        int from = 0, to = 0;
        in >> from >> to;
        lockFile->UnlockTable(LockOf(from), LockOf(to));
        Answer("ok");
      } else if (command == "lockrec") {
        int32_t recNo = 0;
        in >> recNo;
        Answer(lockFile->LockRecord(recNo) ? "granted" : "refused");
      } else if (command == "unlockrec") {
        lockFile->UnlockRecord(0);
        Answer("ok");
      } else if (command == "update") {
        bool changed = lockFile->CheckUpdate();
        Answer(std::to_string(lockFile->TableChangeCount()) + " " + (changed ? "1" : "0"));
      } else if (command == "move") {
        int32_t from = 0, to = 0;
        in >> from >> to;
        lockFile->AddRecordMove(from, to);
        Answer("ok");
      } else if (command == "moves") {
        std::string out;
        int32_t from, to;
        while (lockFile->ReadRecordMove(from, to))
          out += (out.empty() ? "" : " ") + std::to_string(from) + ":" + std::to_string(to);
        Answer(out);
      } else if (command == "logout") {
        bool last = lockFile->LogOut();
        Answer(last ? "ok last" : "ok");
      } else if (command == "redo") {
        std::string dir, name;
        int32_t recordSize = 0, count = 0;
        in >> dir >> name >> recordSize >> count;
        fs.SetBaseDirectory(dir);
        redo = std::make_unique<TVlmRedoLog>(fs, name, 6, false, recordSize);
        if (redo->NewFile() != 0)
          throw Exception("cannot create the redo log");
        for (int32_t i = 1; i <= count; ++i) {
          std::string record(static_cast<size_t>(recordSize), static_cast<char>('a' + i % 26));
          TVlmBlobDataList blobs{{2, "blob" + std::to_string(i), {}}};
          if (redo->LogUpdate(i, record.data(), blobs) != 0)
            throw Exception("cannot write the redo log");
        }
        Answer("ok");
      } else {
        Answer("error 0 unknown command");
      }
    } catch (const EVlmEngine &e) {
      Answer("error " + std::to_string(e.Code()) + " " + e.Message());
    } catch (const std::exception &e) {
      Answer(std::string("error 0 ") + e.what());
    }
  }
  return 0;
}
