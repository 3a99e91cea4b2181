// bench_onerow: the cost of a transaction that changes one row of a large
// table, which should follow the pages changed, not the table's size.
//
// A directory database table (NEV, HELY; 100,000 and 400,000 rows, no
// memo, no index) is filled in one transaction; then 20 transactions each
// replace one row (read committed, the redo log written) and commit, in the
// full sync mode and in the normal one (no syncs). Prints the median and
// the slowest time of a one-row transaction per size and mode.
// Options: --rows N (one size only).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmLocks.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"

namespace fs = std::filesystem;

namespace {

void Check(int32_t Result, const TVlmServices &Services, const std::string &What) {
  if (Result < 0)
    throw std::runtime_error(What + ": " + std::to_string(Result) + " " + Services.LastErrorMsg());
}

class TOneRow {
public:
  explicit TOneRow(const std::string &Dir) : FServices(1), FDir(Dir) {
    FServices.StationId = 1;
    FServices.StationName = "bench";
    FFs.SetBaseDirectory(Dir);
    FServices.SetOSFileSystem(&FFs);
    auto lfs = std::make_unique<TLxOSFileSystem>();
    lfs->SetBaseDirectory(Dir);
    FServices.SetLockFileSystem(std::move(lfs));
    FPm.RegisterClient(1, 40960);
  }
  void Create(int Rows) {
    {
      TVlmBaseTable t(FServices, FPm);
      t.SetFileName(FDir + "/Nevek.vlmt");
      t.SetLevel(6);
      Check(t.AddColumn("NEV", ctString, 50, 0x20, "", ""), FServices, "column");
      Check(t.AddColumn("HELY", ctLongInt, 0, 0x20, "", ""), FServices, "column");
      Check(t.NewFile(nullptr, {}, {}, {}), FServices, "create");
    }
    FTable = std::make_unique<TVlmBaseTable>(FServices, FPm);
    FTable->SetFileName(FDir + "/Nevek.vlmt");
    FTable->SetRights(0x0F);
    Check(FTable->Open(false), FServices, "open");
    Check(FTable->Setup(false), FServices, "setup");
    FServices.SetIsolationLevel(tilReadCommited);
    std::vector<uint8_t> rec(static_cast<size_t>(FTable->RecordSize()));
    for (int i = 1; i <= Rows; ++i) {
      Check(FTable->InitRecord(rec.data(), false), FServices, "init");
      FTable->SetAnsiString(rec.data(), 1, "Sor " + std::to_string(i));
      FTable->SetInt32(rec.data(), 2, i);
      Check(FTable->AppendRecord(rec.data(), nullptr), FServices, "append");
    }
    Commit();
  }
  // One transaction replacing record RecNo; its seconds.
  double ChangeOne(int32_t RecNo, TVlmSyncMode Mode) {
    FServices.SyncMode = Mode;
    const auto t0 = std::chrono::steady_clock::now();
    FServices.SetIsolationLevel(tilReadCommited);
    std::vector<uint8_t> rec(static_cast<size_t>(FTable->RecordSize()));
    Check(FTable->ReadRecord(RecNo, rec.data()), FServices, "read");
    FTable->SetInt32(rec.data(), 2, -RecNo);
    Check(FTable->ReplaceRecord(rec.data(), nullptr, nullptr, RecNo), FServices, "replace");
    Commit();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  void Close() {
    Check(FTable->Close(), FServices, "close");
    FTable.reset();
  }

private:
  void Commit() {
    Check(FTable->CommitModifications(), FServices, "commit");
    FServices.SetIsolationLevel(tilNone);
    Check(FTable->EndWrite(), FServices, "end of the transaction");
  }
  TVlmServices FServices;
  TLxOSFileSystem FFs;
  TVlmPageManager FPm;
  std::string FDir;
  std::unique_ptr<TVlmBaseTable> FTable;
};

} // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes{100000, 400000};
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rows") == 0)
      sizes = {std::atoi(argv[i + 1])};
  try {
    for (int rows : sizes) {
      const fs::path dir = fs::temp_directory_path() / ("bench_onerow_" + std::to_string(rows));
      fs::remove_all(dir);
      fs::create_directories(dir);
      {
        TOneRow bench(dir.string());
        bench.Create(rows);
        for (TVlmSyncMode mode : {tsmFull, tsmNormal}) {
          std::vector<double> times;
          for (int k = 0; k < 20; ++k)
            times.push_back(bench.ChangeOne(1 + (k * 7919) % rows, mode));
          std::sort(times.begin(), times.end());
          std::printf("one-row transaction, %7d rows, %-6s sync: median %7.3f ms, slowest %7.3f ms\n", rows,
                      mode == tsmFull ? "full" : "normal", times[times.size() / 2] * 1000,
                      times.back() * 1000);
        }
        bench.Close();
      }
      fs::remove_all(dir);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_onerow: %s\n", e.what());
    return 1;
  }
  return 0;
}
