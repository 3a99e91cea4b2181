// bench_commit: the cost of a small transaction on a large table, this
// engine beside SQLite (Debian's libsqlite3) in one run, through SQL on both
// sides: BEGIN, one UPDATE of one row found through the key, COMMIT.
//
// Tables: T (ID INTEGER, NEV VARCHAR(40), N INTEGER) with 100,000 and then
// 400,000 rows and an index on ID; ours in a directory database and in a
// single-file database, SQLite's in an on-disk file with its rollback
// journal (journal_mode=DELETE). Each size is loaded once, then 200
// one-row transactions run on random rows and the median is printed.
// Rows:
//   sync   our default mode (everything a commit needs on the disk before
//          it is answered) beside SQLite synchronous=FULL
//   nosync our mode that survives the death of the process but not a power
//          loss beside SQLite synchronous=OFF
// Goal: the cost does not grow with the table; ratio at most 1.0.
// Options: --rows N,M (default 100000,400000); --runs R (default 200).
#include <sqlite3.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSqlite.h"
#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmServices.h"
#include "engine/session/VlmCatalog.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/sql/VlmStatementHandles.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

double Millis(TClock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

std::u16string U16(const std::string &S) { return std::u16string(S.begin(), S.end()); }

// ------------------------------------------------------------ our engine
class TVelmora {
public:
  TVelmora(const std::string &Location, bool SingleFile) {
    FSess = VlmCreateSession(u"");
    if (FSess <= 0 ||
        VlmSessCreateDatabase(FSess, SingleFile ? dbtSingleFile : dbtDbDirectory, Location, tmlUnmanaged,
                              temDefault, "") != vrcOk ||
        VlmSessOpenDb(FSess, Location, "", "", 40960, 0) != vrcOk)
      throw std::runtime_error("cannot make " + Location + ": " + LastError());
  }
  ~TVelmora() {
    for (int16_t s : FStatements) {
      (void)VlmStmtUnprepare(s);
      (void)VlmStmtDelete(s);
    }
    (void)VlmSessCloseDb(FSess);
    (void)VlmSessDelete(FSess);
  }
  TVelmora(const TVelmora &) = delete;
  TVelmora &operator=(const TVelmora &) = delete;

  std::string LastError() const {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(FSess, reason, msg);
    return msg;
  }
  void SetSynchronous(bool On) {
    if (TVlmServices *s = VlmFindSession(FSess))
      s->SyncMode = On ? tsmFull : tsmNormal;
  }
  // A statement prepared with the integer parameters Params.
  int16_t Prepare(const std::string &Sql, const std::vector<std::string> &Params = {}) {
    const int16_t s = VlmSessCreateStatement(FSess);
    if (s <= 0 || VlmStmtSetSqlText(s, U16(Sql)) < 0)
      throw std::runtime_error(Sql + ": " + LastError());
    FStatements.push_back(s);
    for (const std::string &p : Params)
      if (VlmStmtAddParam(s, p, ctLongInt, 0) < 0)
        throw std::runtime_error(Sql + ": " + LastError());
    if (VlmStmtPrepare(s, 0) < 0)
      throw std::runtime_error(Sql + ": " + LastError());
    return s;
  }
  void Set(int16_t Stmt, const std::string &Name, int64_t Value) {
    const std::u16string v = U16(std::to_string(Value));
    if (VlmStmtSetParam(Stmt, Name, v, static_cast<int32_t>(v.size())) < 0)
      throw std::runtime_error("set " + Name + ": " + LastError());
  }
  int32_t Run(int16_t Stmt) {
    const int32_t n = VlmStmtExecute(Stmt);
    if (n < 0)
      throw std::runtime_error("execute: " + LastError());
    return n;
  }
  void Exec(const std::string &Sql) { (void)Run(Prepare(Sql)); }
  void Transaction(bool Begin) {
    if ((Begin ? VlmSessBeginTransaction(FSess) : VlmSessEndTransaction(FSess)) < 0)
      throw std::runtime_error("transaction: " + LastError());
  }

private:
  int16_t FSess = 0;
  std::vector<int16_t> FStatements;
};

void LoadVelmora(TVelmora &Db, int Rows) {
  Db.Exec("CREATE TABLE T (ID INTEGER, NEV VARCHAR(40), N INTEGER)");
  const int16_t insert = Db.Prepare("INSERT INTO T (ID, NEV, N) VALUES (:I, 'Kovacs Laszlo', :I)", {"I"});
  Db.Transaction(true);
  for (int i = 1; i <= Rows; ++i) {
    Db.Set(insert, "I", i);
    (void)Db.Run(insert);
  }
  Db.Transaction(false);
  Db.Exec("CREATE INDEX ixId ON T (ID)");
}

// The median milliseconds of Runs one-row transactions.
double TimeVelmora(TVelmora &Db, int Rows, int Runs, bool Synchronous) {
  Db.SetSynchronous(Synchronous);
  const int16_t update = Db.Prepare("UPDATE T SET N = N + 1 WHERE ID = :I", {"I"});
  std::mt19937 rng(20261214);
  std::vector<double> times;
  for (int r = 0; r < Runs; ++r) {
    Db.Set(update, "I", 1 + static_cast<int>(rng() % static_cast<unsigned>(Rows)));
    const auto start = TClock::now();
    Db.Transaction(true);
    if (Db.Run(update) != 1)
      throw std::runtime_error("the update found no row");
    Db.Transaction(false);
    times.push_back(Millis(TClock::now() - start));
  }
  return Median(times);
}

// ---------------------------------------------------------------- SQLite
double TimeSqlite(TBenchSqlite &Lite, int Rows, int Runs, bool Synchronous) {
  Lite.Exec(Synchronous ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  sqlite3_stmt *update = Lite.Prepare("UPDATE T SET N = N + 1 WHERE ID = ?1");
  std::mt19937 rng(20261214);
  std::vector<double> times;
  for (int r = 0; r < Runs; ++r) {
    sqlite3_bind_int(update, 1, 1 + static_cast<int>(rng() % static_cast<unsigned>(Rows)));
    const auto start = TClock::now();
    Lite.Exec("BEGIN");
    if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(Lite.Db()) != 1)
      throw std::runtime_error("sqlite update");
    sqlite3_reset(update);
    Lite.Exec("COMMIT");
    times.push_back(Millis(TClock::now() - start));
  }
  sqlite3_finalize(update);
  return Median(times);
}

void LoadSqlite(TBenchSqlite &Lite, int Rows) {
  Lite.Exec("PRAGMA journal_mode=DELETE");
  Lite.Exec("CREATE TABLE T (ID INTEGER, NEV VARCHAR(40), N INTEGER)");
  sqlite3_stmt *insert = Lite.Prepare("INSERT INTO T (ID, NEV, N) VALUES (?1, 'Kovacs Laszlo', ?1)");
  Lite.Exec("BEGIN");
  for (int i = 1; i <= Rows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    if (sqlite3_step(insert) != SQLITE_DONE)
      throw std::runtime_error("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Lite.Exec("COMMIT");
  Lite.Exec("CREATE INDEX ixId ON T (ID)");
}

struct TOptions {
  std::vector<int> Rows{100000, 400000};
  int Runs = 200;
};

TOptions ParseOptions(int argc, char **argv) {
  TOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) {
      o.Rows.clear();
      for (char *p = argv[i + 1]; *p;) {
        o.Rows.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',')
          ++p;
      }
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      o.Runs = std::atoi(argv[i + 1]);
    }
  }
  return o;
}

} // namespace

int main(int argc, char **argv) {
  const TOptions options = ParseOptions(argc, argv);
  char pattern[] = "/tmp/bench_commit-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  int status = 0;
  try {
    std::printf("bench_commit: median ms of a one-row transaction (BEGIN, UPDATE by key, COMMIT), %d runs\n",
                options.Runs);
    std::printf("%-8s %-7s %-12s %10s %10s %7s\n", "rows", "mode", "kind", "ours", "sqlite", "ratio");
    for (int rows : options.Rows) {
      TBenchSqlite lite((dir / ("lite" + std::to_string(rows) + ".db")).string());
      LoadSqlite(lite, rows);
      for (bool single : {false, true}) {
        const std::string location = (dir / ("db" + std::to_string(rows) + (single ? ".vlmd" : ""))).string();
        TVelmora db(location, single);
        LoadVelmora(db, rows);
        for (bool sync : {true, false}) {
          const double ours = TimeVelmora(db, rows, options.Runs, sync);
          const double theirs = TimeSqlite(lite, rows, options.Runs, sync);
          const double ratio = theirs > 0 ? ours / theirs : 0;
          std::printf("%-8d %-7s %-12s %10.3f %10.3f %7.2f %s\n", rows, sync ? "sync" : "nosync",
                      single ? "single-file" : "directory", ours, theirs, ratio,
                      ratio <= 1.0 ? "goal met" : "goal missed (1.0)");
          std::fflush(stdout);
        }
      }
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_commit: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(dir);
  return status;
}
