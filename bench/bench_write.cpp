// bench_write: the write path of a stored table beside SQLite (Debian's
// libsqlite3) in one run, printing for each step our time divided by
// SQLite's.
//
// Data: 100,000 lexicon-shaped persons (NEV, SZULETETT, ELHUNYT, a 1 KB
// biography memo ELETRAJZ, HELY a number). Ours: a table of a directory
// database written through the base table (TVlmBaseTable: AppendRecord,
// ReplaceRecord, DeleteRecord) inside a transaction (isolation level read
// committed, the redo log written), committed and closed, that is written
// to the files. SQLite: an on-disk file, rollback journal, BEGIN .. COMMIT;
// synchronous=OFF, since neither side syncs to the disk then; its text
// columns collate with a Hungarian ICU collator ("HU", secondary strength),
// as our table's columns do under "Hungarian_ci_as".
// Steps:
//   1  append every row in one transaction, no index
//   2  the same into a fresh table with an index on NEV
//   3  update 10% of the rows (SZULETETT) found by their NEV through the index
//   4  delete 10% of the rows found by their NEV through the index
// Goal: ratio at most 1.0 for 1, at most 1.5 for the others.
// Options: --rows N (default 100000).
#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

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

#include "bench/BenchSqlite.h"
#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmLocks.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"

namespace fs = std::filesystem;

namespace {

// One generated row. The same values are written to both engines. Hely goes into the integer
// column HELY.
struct TPerson {
  std::string Nev, Szuletett, Elhunyt, Eletrajz; // ASCII, so the same bytes on both sides
  int32_t Hely;
};

// Builds Rows persons from a fixed-seed generator, so every run and both engines see the same
// data. Each name ends in its index, so Find and the SQL WHERE NEV = ? each match exactly one row.
std::vector<TPerson> MakePersons(int Rows) {
  static const char *const kFamily[] = {"Nagy",   "Kovacs", "Toth",   "Szabo",  "Horvath",
                                        "Varga",  "Kiss",   "Molnar", "Nemeth", "Farkas",
                                        "Balogh", "Papp",   "Takacs", "Juhasz"};
  static const char *const kGiven[] = {"Laszlo", "Istvan", "Jozsef", "Janos", "Zoltan", "Sandor", "Gabor",
                                       "Ferenc", "Maria",  "Eva",    "Anna",  "Judit",  "Agnes",  "Csaba"};
  static const char *const kWords[] = {"egyetem",    "tanar",    "laboratorium", "vegyesz", "kutatas",
                                       "professzor", "akademia", "intezet",      "konyv",   "cikk",
                                       "gyogyszer",  "ipar",     "gyar"};
  // The fixed seed makes the generated data repeat from run to run.
  std::mt19937 rng(20261213);
  // Picks an element by taking the generator's value modulo the array size. It returns a
  // std::string so the result can be concatenated directly.
  auto pick = [&](auto &Array) { return std::string(Array[rng() % std::size(Array)]); };
  std::vector<TPerson> persons;
  persons.reserve(static_cast<size_t>(Rows));
  for (int i = 0; i < Rows; ++i) {
    TPerson p;
    // Unique names: the number makes each one its own key.
    p.Nev = pick(kFamily) + " " + pick(kGiven) + " " + std::to_string(i);
    // rng() % 280 gives 0..279, so the year is 1700..1979. The next line's year is 1800..1999.
    p.Szuletett = pick(kWords) + ", " + std::to_string(1700 + rng() % 280) + ".";
    p.Elhunyt = pick(kWords) + ", " + std::to_string(1800 + rng() % 200) + ".";
    // Words are appended until the text has at least 1000 bytes, and the text is then cut to
    // exactly 1000. Every memo therefore has the same length whatever the last word was.
    while (p.Eletrajz.size() < 1000)
      p.Eletrajz += pick(kWords) + " ";
    p.Eletrajz.resize(1000);
    // HELY is 0..999.
    p.Hely = static_cast<int32_t>(rng() % 1000);
    persons.push_back(std::move(p));
  }
  return persons;
}

// Engine calls report failure as a negative result. The exception carries the step name, the code
// and the services' last error text. It ends the run through main's catch, which still removes the
// temporary directory and returns status 1.
void Check(int32_t Result, const TVlmServices &Services, const std::string &What) {
  if (Result < 0)
    throw std::runtime_error(What + ": " + std::to_string(Result) + " " + Services.LastErrorMsg());
}

// ------------------------------------------------------------ our engine
class TVelmora {
public:
  // The OS file system is handed over as a pointer to the member FFs. The lock file system is a
  // separate instance whose ownership moves into the services. The page manager registers client 1
  // before any table is built on it.
  explicit TVelmora(const std::string &Dir) : FServices(1) {
    FServices.StationId = 1;
    FServices.StationName = "bench";
    FFs.SetBaseDirectory(Dir);
    FServices.SetOSFileSystem(&FFs);
    auto lfs = std::make_unique<TLxOSFileSystem>();
    lfs->SetBaseDirectory(Dir);
    FServices.SetLockFileSystem(std::move(lfs));
    FPm.RegisterClient(1, 40960);
    FDir = Dir;
  }
  // Works in two phases. The scoped table t declares the columns and creates the file, and is
  // destroyed at the closing brace. Only then is the file opened again as FTable. The column order
  // fixes the field numbers used later: NEV 1, SZULETETT 2, ELHUNYT 3, ELETRAJZ 4, HELY 5.
  void Create(const std::string &Name, bool Indexed) {
    {
      TVlmBaseTable t(FServices, FPm);
      t.SetFileName(FDir + "/" + Name + ".vlmt");
      t.SetLevel(6);
      t.SetCollationName("Hungarian_ci_as");
      for (const char *column : {"NEV", "SZULETETT", "ELHUNYT"})
        Check(t.AddColumn(column, ctString, 50, 0x20, "", ""), FServices, "column");
      Check(t.AddColumn("ELETRAJZ", ctMemo, 0, 0x20, "", ""), FServices, "column");
      Check(t.AddColumn("HELY", ctLongInt, 0, 0x20, "", ""), FServices, "column");
      Check(t.NewFile(nullptr, {}, {}, {}), FServices, "create");
    }
    // Replaces any table left from an earlier Create. main closes the first table before step 2
    // creates the second.
    FTable = std::make_unique<TVlmBaseTable>(FServices, FPm);
    FTable->SetFileName(FDir + "/" + Name + ".vlmt");
    FTable->SetRights(0x0F);
    Check(FTable->Open(false), FServices, "open");
    Check(FTable->Setup(false), FServices, "setup");
    // This is the only index the table gets, so Find's GetIndexFile(0) reaches it.
    if (Indexed)
      Check(FTable->CreateUserIndex("ixNev", "NEV", false, 0, {}), FServices, "index");
  }
  // Starting a transaction means setting the isolation level. The next Begin sets it again, so
  // steps 3 and 4 each run in a transaction of their own.
  void Begin() { FServices.SetIsolationLevel(tilReadCommited); }
  // Commit writes the files and erases the redo log; the write lock the
  // transaction kept is given back.
  void Commit() {
    Check(FTable->CommitModifications(), FServices, "commit");
    FServices.SetIsolationLevel(tilNone);
    Check(FTable->EndWrite(), FServices, "end of the transaction");
  }
  // One record buffer of RecordSize bytes is reused for every row. InitRecord clears it first, so
  // no value carries over from the previous person. The memo goes through the one-entry blob list
  // as field 4, and the other fields are set in the buffer.
  void Append(const std::vector<TPerson> &Persons) {
    TVlmBaseTable &t = *FTable;
    std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()));
    TVlmBlobDataList blobs(1);
    for (const TPerson &p : Persons) {
      Check(t.InitRecord(rec.data(), false), FServices, "init");
      t.SetAnsiString(rec.data(), 1, p.Nev);
      t.SetAnsiString(rec.data(), 2, p.Szuletett);
      t.SetAnsiString(rec.data(), 3, p.Elhunyt);
      t.SetInt32(rec.data(), 5, p.Hely);
      blobs[0].FieldNo = 4;
      blobs[0].AnsiData = p.Eletrajz;
      Check(t.AppendRecord(rec.data(), &blobs), FServices, "append");
    }
  }
  // The record number of the row named Name through the index.
  int32_t Find(const std::string &Name, std::vector<uint8_t> &Rec) {
    // Builds a search key by zeroing Rec, setting only NEV, and letting CalcIndexInfo derive index
    // 0's key. Suche_Index works on the copy found and overwrites it with the entry it reaches. A
    // nonzero result, or an entry whose key differs from the one searched, throws. The first four
    // bytes of the matching entry are returned as the record number. Rec is left holding the
    // key-only row.
    TVlmBaseTable &t = *FTable;
    TVlmIndexFile *index = t.GetIndexFile(0);
    std::fill(Rec.begin(), Rec.end(), 0);
    t.SetAnsiString(Rec.data(), 1, Name);
    std::vector<uint8_t> key(kVlmMaxIndexItemSize, 0);
    t.CalcIndexInfo(Rec.data(), index->IndexDef(), key.data(), 0);
    std::vector<uint8_t> found = key;
    if (index->Suche_Index(found.data()) != 0 ||
        !t.IsSameIndexKey(found.data(), key.data(), index->IndexDef()))
      throw std::runtime_error("not found: " + Name);
    return VlmLoad<int32_t>(found.data());
  }
  void Update(const std::vector<std::string> &Names) {
    // Find leaves rec with only NEV filled. ReadRecord then loads the whole row over it, so
    // ReplaceRecord gets every field with only SZULETETT changed.
    TVlmBaseTable &t = *FTable;
    std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()));
    for (const std::string &name : Names) {
      const int32_t n = Find(name, rec);
      Check(t.ReadRecord(n, rec.data()), FServices, "read");
      t.SetAnsiString(rec.data(), 2, "ujra, 1900.");
      Check(t.ReplaceRecord(rec.data(), nullptr, nullptr, n), FServices, "replace");
    }
  }
  void Delete(const std::vector<std::string> &Names) {
    // The buffer passed to DeleteRecord is the key-only row that Find filled in.
    TVlmBaseTable &t = *FTable;
    std::vector<uint8_t> rec(static_cast<size_t>(t.RecordSize()));
    for (const std::string &name : Names)
      Check(t.DeleteRecord(rec.data(), Find(name, rec)), FServices, "delete");
  }
  // Read outside the timed regions and compared with SQLite's count in Print.
  int64_t Count() const { return FTable->RecordCount(); }
  // Resetting FTable makes the next Create start from a fresh table object.
  void Close() {
    Check(FTable->Close(), FServices, "close");
    FTable.reset();
  }

private:
  TVlmServices FServices;
  TLxOSFileSystem FFs;
  // Shared by every table this object creates.
  TVlmPageManager FPm;
  // Directory prefix of the .vlmt files.
  std::string FDir;
  std::unique_ptr<TVlmBaseTable> FTable;
};

// ---------------------------------------------------------------- SQLite
class TSqlite : public TBenchSqlite {
public:
  explicit TSqlite(const std::string &Path) : TBenchSqlite(Path, false) {}
  // The statements run here return no rows, so anything but SQLITE_DONE is an error. Resetting
  // lets the same prepared statement run again. Every parameter is bound anew for each row anyway.
  void Step(sqlite3_stmt *S) {
    if (sqlite3_step(S) != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(FDb));
    sqlite3_reset(S);
  }
  // Every text column and the index on NEV use the HU collation. Because of that, the comparison
  // in WHERE NEV = ? and the index agree, and SQLite can use the index for steps 3 and 4.
  void Create(const std::string &Name, bool Indexed) {
    Exec("CREATE TABLE " + Name +
         " (NEV TEXT COLLATE HU, SZULETETT TEXT COLLATE HU, ELHUNYT TEXT COLLATE HU, "
         "ELETRAJZ TEXT COLLATE HU, HELY INTEGER)");
    if (Indexed)
      Exec("CREATE INDEX ix" + Name + " ON " + Name + "(NEV COLLATE HU)");
  }
  // One BEGIN .. COMMIT wraps all inserts, matching our single transaction. SQLITE_STATIC means
  // SQLite does not copy the text. The strings in Persons stay alive until the statement is
  // stepped and finalized. A length of -1 binds up to the terminating NUL.
  void Append(const std::string &Name, const std::vector<TPerson> &Persons) {
    Exec("BEGIN");
    sqlite3_stmt *ins = Prepare("INSERT INTO " + Name + " VALUES (?,?,?,?,?)");
    for (const TPerson &p : Persons) {
      sqlite3_bind_text(ins, 1, p.Nev.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, p.Szuletett.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, p.Elhunyt.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, p.Eletrajz.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 5, p.Hely);
      Step(ins);
    }
    sqlite3_finalize(ins);
    Exec("COMMIT");
  }
  // Runs one single-parameter statement once per name inside one transaction. Both the update and
  // the delete of steps 3 and 4 go through it.
  void ByName(const std::string &Sql, const std::vector<std::string> &Names) {
    Exec("BEGIN");
    sqlite3_stmt *s = Prepare(Sql);
    for (const std::string &name : Names) {
      sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_STATIC);
      Step(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
  }
  // Returns -1 when no row comes back, so Print then reports the row counts as different.
  int64_t Count(const std::string &Name) {
    sqlite3_stmt *s = Prepare("SELECT COUNT(*) FROM " + Name);
    int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }
};

// Measures wall time with the monotonic clock around Body only.
double Seconds(const std::function<void()> &Body) {
  const auto t0 = std::chrono::steady_clock::now();
  Body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Divides our time by SQLite's. For example, 2.0 s against 1.6 s gives 1.25, which meets a goal of
// 1.5 and prints no MISSED. A mismatch in row counts is flagged on the same line.
void Print(const std::string &Name, double Ours, double Theirs, double Goal, int64_t OurRows,
           int64_t TheirRows) {
  const double ratio = Ours / Theirs;
  std::printf("%-44s ours %8.3f s  sqlite %8.3f s  ratio %6.2f (goal <= %.1f)%s%s\n", Name.c_str(), Ours,
              Theirs, ratio, Goal, ratio <= Goal ? "" : "  MISSED",
              OurRows == TheirRows ? "" : "  ROW COUNTS DIFFER");
  // Flushing shows each step's line as soon as it is done, even if a later step throws.
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  int rows = 100000;
  // Only "--rows N" is read. A trailing "--rows" with no value is ignored because the loop stops
  // one before the end. A value that is not a number gives 0 through atoi.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rows") == 0)
      rows = std::atoi(argv[i + 1]);
  // The process id keeps concurrent runs in separate directories. Our files go into the velmora
  // subdirectory, and SQLite's lite.db sits beside it.
  const fs::path dir = fs::temp_directory_path() / ("bench_write_" + std::to_string(getpid()));
  const fs::path vdir = dir / "velmora";
  fs::create_directories(vdir);
  int status = 0;
  try {
    const std::vector<TPerson> persons = MakePersons(rows);
    // Indices 0, 10, 20, ...: for 100000 rows this gives 10000 names, used by both the update and
    // the delete.
    std::vector<std::string> some; // every tenth row
    for (size_t i = 0; i < persons.size(); i += 10)
      some.push_back(persons[i].Nev);
    std::printf("bench_write: %d persons, %zu updated and deleted\n", rows, some.size());
    TVelmora ours(vdir.string());
    TSqlite lite((dir / "lite.db").string());

    // Creating the table is inside the timed region on both sides.
    double o = Seconds([&] {
      ours.Create("Tobrask", false);
      ours.Begin();
      ours.Append(persons);
      ours.Commit();
    });
    const int64_t ourRows = ours.Count();
    ours.Close();
    double t = Seconds([&] {
      lite.Create("Tobrask", false);
      lite.Append("Tobrask", persons);
    });
    Print("1 append in one transaction", o, t, 1.0, ourRows, lite.Count("Tobrask"));

    o = Seconds([&] {
      ours.Create("Indexelt", true);
      ours.Begin();
      ours.Append(persons);
      ours.Commit();
    });
    t = Seconds([&] {
      lite.Create("Indexelt", true);
      lite.Append("Indexelt", persons);
    });
    Print("2 append with an index on NEV", o, t, 1.5, ours.Count(), lite.Count("Indexelt"));

    // Steps 3 and 4 work on the indexed table, which stays open from step 2 until the final Close.
    o = Seconds([&] {
      ours.Begin();
      ours.Update(some);
      ours.Commit();
    });
    t = Seconds([&] { lite.ByName("UPDATE Indexelt SET SZULETETT = 'ujra, 1900.' WHERE NEV = ?", some); });
    Print("3 update 10% by key", o, t, 1.5, ours.Count(), lite.Count("Indexelt"));

    o = Seconds([&] {
      ours.Begin();
      ours.Delete(some);
      ours.Commit();
    });
    t = Seconds([&] { lite.ByName("DELETE FROM Indexelt WHERE NEV = ?", some); });
    Print("4 delete 10% by key", o, t, 1.5, ours.Count(), lite.Count("Indexelt"));
    ours.Close();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_write: %s\n", e.what());
    status = 1;
  }
  // The error_code overload keeps a failed cleanup from throwing. Cleanup runs after both success
  // and failure.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
