// BenchSqlite: the baseline database of the benchmarks, an SQLite file
// (Debian's libsqlite3) whose text columns may collate "HU": a Hungarian ICU
// collator of secondary strength, as our columns compare under
// "Hungarian_ci_as". Errors throw std::runtime_error.
#pragma once

#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <memory>
#include <stdexcept>
#include <string>

class TBenchSqlite {
public:
  // Opens (creates) Path with a 40 MB page cache; Synchronous false turns
  // syncing to the disk off (our engine never syncs either).
  explicit TBenchSqlite(const std::string &Path, bool Synchronous = true) {
    if (sqlite3_open(Path.c_str(), &FDb) != SQLITE_OK)
      throw std::runtime_error("sqlite3_open");
    UErrorCode status = U_ZERO_ERROR;
    FCollator.reset(icu::Collator::createInstance(icu::Locale("hu", "HU"), status));
    if (U_FAILURE(status) || !FCollator)
      throw std::runtime_error("no Hungarian collator");
    FCollator->setStrength(icu::Collator::SECONDARY);
    sqlite3_create_collation_v2(FDb, "HU", SQLITE_UTF8, FCollator.get(), HuCompare, nullptr);
    Exec("PRAGMA cache_size=-40960");
    if (!Synchronous)
      Exec("PRAGMA synchronous=OFF");
  }
  ~TBenchSqlite() { sqlite3_close(FDb); }
  TBenchSqlite(const TBenchSqlite &) = delete;
  TBenchSqlite &operator=(const TBenchSqlite &) = delete;

  void Exec(const std::string &Sql) {
    char *err = nullptr;
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(Sql + ": " + e);
    }
  }
  sqlite3_stmt *Prepare(const std::string &Sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(Sql + ": " + sqlite3_errmsg(FDb));
    return s;
  }
  sqlite3 *Db() { return FDb; }

protected:
  sqlite3 *FDb = nullptr;

private:
  static int HuCompare(void *Collator, int L1, const void *S1, int L2, const void *S2) {
    UErrorCode status = U_ZERO_ERROR;
    return static_cast<icu::Collator *>(Collator)->compareUTF8(
        icu::StringPiece(static_cast<const char *>(S1), L1),
        icu::StringPiece(static_cast<const char *>(S2), L2), status);
  }
  std::unique_ptr<icu::Collator> FCollator;
};
