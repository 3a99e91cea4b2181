// bench_sql: the same data and the same queries in this engine and in
// SQLite (Debian's libsqlite3, with a Hungarian ICU collation registered as
// "HU"), one run, printing for each query our time divided by SQLite's.
//
// Data: 100,000 generated persons (Tobrask: NEV, SZULETETT, ELHUNYT, a
// biography memo ELETRAJZ of about 1 KB, HELY the number of a place) and
// 1,000 places (Helyek: ID, NEV). Our tables are written through the table
// files into a directory database; SQLite's into an on-disk file in the
// same temporary directory. Queries:
//   1   Select * FROM Tobrask ORDER By NEV, reading NEV, SZULETETT, ELHUNYT
//       of every row; without an index on NEV (1), then with one (1b)
//   2   the lexicon's four-LIKE search for a phrase in about 1% of the rows,
//       ORDER BY NEV (2: no index, 2b: with the index on NEV)
//   3   10,000 point lookups WHERE NEV = :K through the index, prepared once
//   4   Tobrask joined with Helyek on the indexed place number, GROUP BY
//       place name with COUNT(*)
// Then the writes, on the table with its index on NEV:
//   5   INSERT of every person once more, in one transaction, through one
//       prepared INSERT with parameters
//   6   10,000 prepared UPDATE ... SET HELY = :H WHERE NEV = :K through the
//       index on NEV
//   7   DELETE ... WHERE HELY < 100 (about a tenth of the rows)
// Every query is checked to give the same number of rows on both sides
// (writes: the rows written).
// Goal: ratios at most 1.0 for 1 and 2, at most 1.5 for 3 to 7.
// Options: --rows N (default 100000); --keep DIR writes the databases into
// DIR (which must not exist) and leaves them there; --only LIST runs only the
// queries of the comma-separated LIST ("4", "1b,3"; 1b and 2b are the runs
// with the index on NEV).
#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchPersons.h"
#include "bench/BenchSqlite.h"
#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmServices.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatementHandles.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmTableFileSet.h"
#include "platform/IcuText.h"

namespace fs = std::filesystem;

namespace {

const char *const kPhrase = kBenchPhrase;

void Check(TVlmResult Result, const TVlmServices &Services, const char *What) {
  if (VlmFailed(Result))
    throw std::runtime_error(std::string(What) + ": " + Services.LastErrorMsg());
}

// Creates user index IndexName over Spec on table Name of directory Dir.
void IndexVelmora(const std::string &Dir, const std::string &Name, const std::string &IndexName,
                  const std::string &Spec) {
  TVlmServices services(1);
  services.StationId = 1;
  services.StationName = "bench";
  TLxOSFileSystem osfs;
  osfs.SetBaseDirectory(Dir);
  services.SetOSFileSystem(&osfs);
  auto lfs = std::make_unique<TLxOSFileSystem>();
  lfs->SetBaseDirectory(Dir);
  services.SetLockFileSystem(std::move(lfs));
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  TVlmBaseTable t(services, pm);
  t.SetFileName(Dir + "/" + Name + ".vlmt");
  t.SetRights(0x0F);
  Check(t.Open(false), services, "open for indexing");
  Check(t.Setup(false), services, "setup for indexing");
  const int r = t.CreateUserIndex(IndexName, Spec, false, 0, {});
  Check(r < 0 ? static_cast<TVlmResult>(r) : 0, services, "create index");
  Check(t.Close(), services, "close after indexing");
}

// ------------------------------------------------------------ our engine
class TVelmora {
public:
  explicit TVelmora(const std::string &Dir) {
    FSess = VlmCreateSession(u"");
    if (FSess <= 0 || VlmSessOpenDb(FSess, Dir, "", "", 40960, 0) != vrcOk)
      throw std::runtime_error("cannot open " + Dir + ": " + LastError());
  }
  ~TVelmora() {
    (void)VlmSessCloseDb(FSess);
    (void)VlmSessDelete(FSess);
  }
  std::string LastError() const {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(FSess, reason, msg);
    return msg;
  }

  // A prepared statement; Run executes it and reads Columns (1-based field
  // numbers; 0 = every string field) of every row. The row count.
  class TStatement {
  public:
    TStatement(TVelmora &Db, const std::string &Sql) : FDb(Db) {
      FStmt = VlmSessCreateStatement(Db.FSess);
      if (FStmt <= 0 || VlmStmtSetSqlText(FStmt, IcuUtf8ToUtf16(Sql)) < 0)
        throw std::runtime_error(Sql + ": " + Db.LastError());
    }
    ~TStatement() {
      (void)VlmStmtUnprepare(FStmt);
      (void)VlmStmtDelete(FStmt);
    }
    void AddParam(const std::string &Name, int16_t Type = ctWideString, int32_t Size = 50) {
      if (VlmStmtAddParam(FStmt, Name, Type, Size) < 0)
        throw std::runtime_error("param: " + FDb.LastError());
    }
    void Prepare() {
      if (VlmStmtPrepare(FStmt, 0) < 0)
        throw std::runtime_error("prepare: " + FDb.LastError());
    }
    void SetParam(const std::string &Name, const std::u16string &Value) {
      if (VlmStmtSetParam(FStmt, Name, Value, static_cast<int32_t>(Value.size())) < 0)
        throw std::runtime_error("set param: " + FDb.LastError());
    }
    // Executes a write: the rows written.
    int64_t Write() {
      const int32_t n = VlmStmtExecute(FStmt);
      if (n < 0)
        throw std::runtime_error("execute: " + FDb.LastError());
      return n;
    }
    int64_t Run(const std::vector<int> &Fields) {
      if (VlmStmtExecute(FStmt) < 0)
        throw std::runtime_error("execute: " + FDb.LastError());
      const int16_t tbl = VlmStmtCreateResultTableHdl(FStmt);
      if (tbl < 0)
        throw std::runtime_error("result: " + FDb.LastError());
      if (tbl == 0)
        return 0;
      TVlmAccessor *a = VlmTableAccessor(tbl);
      TVlmRelation &rel = a->Relation();
      std::vector<uint8_t> rec(static_cast<size_t>(VlmTableGetRecSize(tbl)));
      int64_t rows = 0;
      std::string value;
      for (int32_t r = VlmTableFirst(tbl); r >= 0; r = VlmTableMoveBy(tbl, 1)) {
        if (VlmTableGetRecord(tbl, rec.data(), static_cast<int32_t>(rec.size())) < 0)
          break;
        for (int f : Fields)
          (void)rel.GetAnsiString(rec.data(), f, value);
        ++rows;
      }
      (void)VlmTableDelete(tbl);
      return rows;
    }

  private:
    TVelmora &FDb;
    int16_t FStmt = 0;
  };

  void Transaction(bool Begin) {
    if ((Begin ? VlmSessBeginTransaction(FSess) : VlmSessEndTransaction(FSess)) < 0)
      throw std::runtime_error("transaction: " + LastError());
  }

private:
  int16_t FSess = 0;
};

// ---------------------------------------------------------------- SQLite
class TSqlite : public TBenchSqlite {
public:
  explicit TSqlite(const std::string &Path) : TBenchSqlite(Path) {}
  // Steps S to its end reading Columns (0-based) as text; the row count.
  static int64_t Run(sqlite3_stmt *S, int Columns) {
    int64_t rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(S) == SQLITE_ROW) {
      for (int c = 0; c < Columns; ++c)
        bytes += static_cast<size_t>(sqlite3_column_bytes(S, c)) + (sqlite3_column_text(S, c) ? 1 : 0);
      ++rows;
    }
    sqlite3_reset(S);
    return bytes == static_cast<size_t>(-1) ? -1 : rows;
  }
  void Load(const std::vector<TPerson> &Persons, const std::vector<std::string> &Places) {
    Exec("CREATE TABLE Tobrask (NEV TEXT COLLATE HU, SZULETETT TEXT COLLATE HU, ELHUNYT TEXT COLLATE HU, "
         "ELETRAJZ TEXT COLLATE HU, HELY INTEGER)");
    Exec("CREATE TABLE Helyek (ID INTEGER, NEV TEXT COLLATE HU)");
    Exec("BEGIN");
    sqlite3_stmt *ins = Prepare("INSERT INTO Tobrask VALUES (?,?,?,?,?)");
    for (const TPerson &p : Persons) {
      sqlite3_bind_text(ins, 1, p.Nev.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, p.Szuletett.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, p.Elhunyt.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, p.Eletrajz.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 5, p.Hely);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    ins = Prepare("INSERT INTO Helyek VALUES (?,?)");
    for (size_t i = 0; i < Places.size(); ++i) {
      sqlite3_bind_int(ins, 1, static_cast<int>(i));
      sqlite3_bind_text(ins, 2, Places[i].c_str(), -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec("COMMIT");
  }
};

// ------------------------------------------------------------- measuring
double Seconds(const std::function<int64_t()> &Body, int64_t &Rows) {
  const auto t0 = std::chrono::steady_clock::now();
  Rows = Body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct TLine {
  std::string Name;
  double Ours, Theirs, Goal;
  int64_t OurRows, TheirRows;
};

void Print(const TLine &L) {
  const double ratio = L.Ours / L.Theirs;
  std::printf("%-44s ours %8.3f s  sqlite %8.3f s  ratio %6.2f (goal <= %.1f)%s%s\n", L.Name.c_str(), L.Ours,
              L.Theirs, ratio, L.Goal, ratio <= L.Goal ? "" : "  MISSED",
              L.OurRows == L.TheirRows ? "" : "  ROW COUNTS DIFFER");
  if (L.OurRows != L.TheirRows)
    std::printf("    rows: ours %lld, sqlite %lld\n", static_cast<long long>(L.OurRows),
                static_cast<long long>(L.TheirRows));
  std::fflush(stdout);
}

// ------------------------------------------------------------- the runs
struct TOptions {
  int Rows = 100000;
  fs::path Dir = fs::temp_directory_path() / ("bench_sql_" + std::to_string(getpid()));
  bool Keep = false;
  std::vector<std::string> Only;
};

TOptions ParseOptions(int argc, char **argv) {
  TOptions o;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0)
      o.Rows = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--keep") == 0) {
      o.Dir = argv[i + 1];
      o.Keep = true;
    } else if (std::strcmp(argv[i], "--only") == 0) {
      std::string list = argv[i + 1];
      for (size_t p = 0; p <= list.size();) {
        const size_t c = std::min(list.find(',', p), list.size());
        if (c > p)
          o.Only.push_back(list.substr(p, c - p));
        p = c + 1;
      }
    }
  }
  return o;
}

// Runs a measurement on both engines and prints its line; Pass 0 is without
// the index on NEV, pass 1 with it.
class TComparison {
public:
  TComparison(const std::vector<std::string> &Only, int &Status) : FOnly(Only), FStatus(Status) {}
  int Pass = 0;

  void Both(const std::string &Name, double Goal, const std::function<int64_t()> &Ours,
            const std::function<int64_t()> &Theirs) {
    if (!FOnly.empty()) {
      // "1" and "2" without the index, "1b" and "2b" with it
      std::string id = Name.substr(0, Name.find(' '));
      if (Pass == 1 && (id == "1" || id == "2"))
        id += "b";
      if (std::find(FOnly.begin(), FOnly.end(), id) == FOnly.end())
        return;
    }
    TLine l{Name, 0, 0, Goal, 0, 0};
    try {
      l.Ours = Seconds(Ours, l.OurRows);
    } catch (const std::exception &e) {
      // a query form the engine cannot run yet is reported, not fatal
      std::printf("%-44s ours FAILED: %s\n", Name.c_str(), e.what());
      FStatus = 1;
      return;
    }
    l.Theirs = Seconds(Theirs, l.TheirRows);
    Print(l);
    FLines.push_back(l);
  }

private:
  const std::vector<std::string> &FOnly;
  int &FStatus;
  std::vector<TLine> FLines;
};

// A query of the lexicon's three short columns read whole on both sides.
void CompareQuery(TComparison &C, TVelmora &db, TSqlite &lite, const std::string &Name,
                  const std::string &Sql) {
  C.Both(
      Name, 1.0,
      [&] {
        TVelmora::TStatement s(db, Sql);
        s.Prepare();
        return s.Run({1, 2, 3});
      },
      [&] {
        sqlite3_stmt *s = lite.Prepare(Sql);
        const int64_t n = TSqlite::Run(s, 3);
        sqlite3_finalize(s);
        return n;
      });
}

// 1 and 2: the lexicon's two statements, the full list and the search.
void CompareLexiconQueries(TComparison &C, TVelmora &db, TSqlite &lite, const std::string &suffix) {
  const std::string q1 = "Select * FROM Tobrask ORDER By NEV";
  const std::string like = std::string("'%") + kPhrase + "%'";
  const std::string q2 = "Select * FROM Tobrask WHERE NEV LIKE " + like + " OR ELETRAJZ LIKE " + like +
                         " OR SZULETETT LIKE " + like + " OR ELHUNYT LIKE " + like + " ORDER BY NEV";
  CompareQuery(C, db, lite, "1 ORDER BY NEV" + suffix, q1);
  CompareQuery(C, db, lite, "2 four-LIKE search" + suffix, q2);
}

// 3 and 4: prepared point lookups through the index, a join with GROUP BY.
void CompareLookupsAndJoin(TComparison &C, TVelmora &db, TSqlite &lite,
                           const std::vector<std::string> &keys) {
  const std::string q4 =
      "SELECT Helyek.NEV, COUNT(*) FROM Tobrask INNER JOIN Helyek ON Tobrask.HELY = Helyek.ID "
      "GROUP BY Helyek.NEV";
  C.Both(
      "3 10,000 point lookups NEV = :K", 1.5,
      [&] {
        TVelmora::TStatement s(db, "SELECT NEV, SZULETETT FROM Tobrask WHERE NEV = :K");
        s.AddParam("K");
        s.Prepare();
        int64_t n = 0;
        for (const std::string &k : keys) {
          s.SetParam("K", IcuUtf8ToUtf16(k));
          n += s.Run({1, 2});
        }
        return n;
      },
      [&] {
        sqlite3_stmt *s = lite.Prepare("SELECT NEV, SZULETETT FROM Tobrask WHERE NEV = ?");
        int64_t n = 0;
        for (const std::string &k : keys) {
          sqlite3_bind_text(s, 1, k.c_str(), -1, SQLITE_STATIC);
          n += TSqlite::Run(s, 2);
        }
        sqlite3_finalize(s);
        return n;
      });
  C.Both(
      "4 join 100k x 1k on an index, GROUP BY", 1.5,
      [&] {
        TVelmora::TStatement s(db, q4);
        s.Prepare();
        return s.Run({1});
      },
      [&] {
        sqlite3_stmt *s = lite.Prepare(q4);
        const int64_t n = TSqlite::Run(s, 2);
        sqlite3_finalize(s);
        return n;
      });
}

// 5: every person inserted again through a prepared INSERT.
void CompareInsert(TComparison &C, TVelmora &db, TSqlite &lite, const std::vector<TPerson> &persons) {
  C.Both(
      "5 INSERT every person again, one transaction", 1.5,
      [&] {
        TVelmora::TStatement s(
            db, "INSERT INTO Tobrask (NEV, SZULETETT, ELHUNYT, ELETRAJZ, HELY) VALUES (:N, :S, :E, :B, :H)");
        // the biographies are cut at a byte count, sometimes inside a
        // character: as wide text the broken end converts like the
        // table files' own writing does
        s.AddParam("B", ctWideMemo, 0);
        s.Prepare();
        db.Transaction(true);
        int64_t n = 0;
        for (const TPerson &p : persons) {
          s.SetParam("N", IcuUtf8ToUtf16(p.Nev));
          s.SetParam("S", IcuUtf8ToUtf16(p.Szuletett));
          s.SetParam("E", IcuUtf8ToUtf16(p.Elhunyt));
          s.SetParam("B", IcuUtf8ToUtf16(p.Eletrajz));
          s.SetParam("H", IcuUtf8ToUtf16(std::to_string(p.Hely)));
          n += s.Write();
        }
        db.Transaction(false);
        return n;
      },
      [&] {
        lite.Exec("BEGIN");
        sqlite3_stmt *s = lite.Prepare("INSERT INTO Tobrask VALUES (?,?,?,?,?)");
        int64_t n = 0;
        for (const TPerson &p : persons) {
          sqlite3_bind_text(s, 1, p.Nev.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(s, 2, p.Szuletett.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(s, 3, p.Elhunyt.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(s, 4, p.Eletrajz.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int(s, 5, p.Hely);
          if (sqlite3_step(s) == SQLITE_DONE)
            n += sqlite3_changes(lite.Db());
          sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        lite.Exec("COMMIT");
        return n;
      });
}

// 6 and 7: prepared UPDATEs by key, a DELETE of a tenth of the rows.
void CompareUpdateAndDelete(TComparison &C, TVelmora &db, TSqlite &lite,
                            const std::vector<std::string> &keys) {
  C.Both(
      "6 10,000 UPDATE ... WHERE NEV = :K", 1.5,
      [&] {
        TVelmora::TStatement s(db, "UPDATE Tobrask SET HELY = :H WHERE NEV = :K");
        s.Prepare();
        int64_t n = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
          s.SetParam("H", IcuUtf8ToUtf16(std::to_string(i % 1000)));
          s.SetParam("K", IcuUtf8ToUtf16(keys[i]));
          n += s.Write();
        }
        return n;
      },
      [&] {
        sqlite3_stmt *s = lite.Prepare("UPDATE Tobrask SET HELY = ? WHERE NEV = ?");
        int64_t n = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
          sqlite3_bind_int(s, 1, static_cast<int>(i % 1000));
          sqlite3_bind_text(s, 2, keys[i].c_str(), -1, SQLITE_STATIC);
          if (sqlite3_step(s) == SQLITE_DONE)
            n += sqlite3_changes(lite.Db());
          sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        return n;
      });
  C.Both(
      "7 DELETE ... WHERE HELY < 100", 1.5,
      [&] {
        TVelmora::TStatement s(db, "DELETE FROM Tobrask WHERE HELY < 100");
        s.Prepare();
        return s.Write();
      },
      [&] {
        lite.Exec("DELETE FROM Tobrask WHERE HELY < 100");
        return static_cast<int64_t>(sqlite3_changes(lite.Db()));
      });
}

} // namespace

int main(int argc, char **argv) {
  const TOptions options = ParseOptions(argc, argv);
  const int rows = options.Rows;
  const fs::path dir = options.Dir;
  const fs::path vdir = dir / "velmora";
  fs::create_directories(vdir);
  int status = 0;
  try {
    std::vector<std::string> places;
    const std::vector<TPerson> persons = MakePersons(rows, places);
    std::printf("bench_sql: %d persons, %zu places\n", rows, places.size());
    WriteVelmora(vdir, persons, places);
    IndexVelmora(vdir, "Helyek", "ixId", "ID");
    TSqlite lite((dir / "lite.db").string());
    lite.Load(persons, places);
    lite.Exec("CREATE INDEX ixId ON Helyek(ID)");

    TComparison comparison(options.Only, status);
    // The LIKE of the other engine is ASCII-only case-insensitive; the
    // phrase is lower case in the data, so both find the same rows.
    for (comparison.Pass = 0; comparison.Pass < 2; ++comparison.Pass) {
      const std::string suffix = comparison.Pass == 0 ? " (no index)" : " (index on NEV)";
      if (comparison.Pass == 1) {
        IndexVelmora(vdir, "Tobrask", "ixNev", "NEV");
        lite.Exec("CREATE INDEX ixNev ON Tobrask(NEV COLLATE HU)");
      }
      TVelmora db(vdir);
      CompareLexiconQueries(comparison, db, lite, suffix);
      if (comparison.Pass == 0)
        continue;
      std::vector<std::string> keys;
      for (int i = 0; i < 10000; ++i)
        keys.push_back(persons[static_cast<size_t>((i * 7919) % rows)].Nev);
      CompareLookupsAndJoin(comparison, db, lite, keys);
      // writes: neither side waits for the disk (our engine never syncs)
      lite.Exec("PRAGMA synchronous=OFF");
      CompareInsert(comparison, db, lite, persons);
      CompareUpdateAndDelete(comparison, db, lite, keys);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_sql: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  if (!options.Keep)
    fs::remove_all(dir, ec);
  return status;
}
