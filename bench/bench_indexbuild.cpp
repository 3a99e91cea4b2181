// Index building at scale: a table of 1,000,000 Hungarian names (a heap
// table, one String(50) column under "Hungarian_ci_as") gets an index on
// the name, built from sorted runs of bounded size and loaded into a B+
// tree. Against it, in the same run: the same keys computed and sorted with
// std::sort in memory. Printed: both times and their ratio, the peak memory
// each added above the (full) page cache, the index's items and file size;
// then the same build in 4 MB batches, so that its runs are spilled and
// merged. Goal: peak under 64 MB above the cache, time within 2x.
//
// Usage: bench_indexbuild [rows]   (default 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmTableFileSet.h"

namespace {

// A page cache of 32768 KB for client 1. The printout shows it as 32 MB.
constexpr int32_t kCacheKB = 32768;

// Names in Windows-1250, as the table stores them.
const char *const kFamilyNames[] = {"Kov\xE1"
                                    "cs",
                                    "Szab\xF3",
                                    "Nagy",
                                    "T\xF3th",
                                    "Horv\xE1th",
                                    "Varga",
                                    "Kiss",
                                    "Moln\xE1r",
                                    "N\xE9meth",
                                    "Farkas",
                                    "Balogh",
                                    "Papp",
                                    "Tak\xE1"
                                    "cs",
                                    "Juh\xE1sz",
                                    "Lakatos",
                                    "M\xE9sz\xE1ros",
                                    "Ol\xE1h",
                                    "Simon",
                                    "R\xE1"
                                    "cz",
                                    "Fekete",
                                    "Szil\xE1gyi",
                                    "T\xF6r\xF6k",
                                    "Feh\xE9r",
                                    "Bal\xE1zs",
                                    "G\xE1l",
                                    "Kis",
                                    "Sz\xFC"
                                    "cs",
                                    "Kocsis",
                                    "Orsz\xE1gh",
                                    "Pint\xE9r",
                                    "F\xFCl\xF6p",
                                    "Sipos",
                                    "Gul\xE1"
                                    "cs",
                                    "Bir\xF3",
                                    "Kir\xE1ly",
                                    "Katona",
                                    "L\xE1szl\xF3",
                                    "Jakab",
                                    "Bogd\xE1n",
                                    "Bal\xE1zsi",
                                    "S\xE1ndor",
                                    "Fazekas",
                                    "Magyar",
                                    "Luk\xE1"
                                    "cs",
                                    "Csonka",
                                    "Zempl\xE9n",
                                    "Than",
                                    "Irinyi",
                                    "Ilosvay",
                                    "Bugarszky",
                                    "'Sigmond",
                                    "Sz\xF5ke",
                                    "\xD6rd\xF6g",
                                    "\xC1"
                                    "brah\xE1m",
                                    "\xC9rsek",
                                    "Cs\xE1k\xE1ny",
                                    "Gy\xF5ri",
                                    "Zs\xE1mboki",
                                    "Dobos",
                                    "V\xF6r\xF6s"};
// The same splitting applies here. Names are drawn with rng() % the array size.
const char *const kGivenNames[] = {"L\xE1szl\xF3",
                                   "Istv\xE1n",
                                   "J\xF3zsef",
                                   "J\xE1nos",
                                   "Zolt\xE1n",
                                   "S\xE1ndor",
                                   "G\xE1"
                                   "bor",
                                   "Ferenc",
                                   "Attila",
                                   "P\xE9ter",
                                   "Tam\xE1s",
                                   "Zsolt",
                                   "Tibor",
                                   "Andr\xE1s",
                                   "Csaba",
                                   "Imre",
                                   "Lajos",
                                   "Gy\xF6rgy",
                                   "M\xE1ria",
                                   "Erzs\xE9"
                                   "bet",
                                   "Ilona",
                                   "Katalin",
                                   "\xC9"
                                   "va",
                                   "Anna",
                                   "Zsuzsanna",
                                   "Margit",
                                   "Judit",
                                   "\xC1gnes",
                                   "Ildik\xF3",
                                   "Erika",
                                   "Kriszti\xE1n",
                                   "Gy\xF5z\xF5",
                                   "\xD6"
                                   "d\xF6n",
                                   "\xC1rp\xE1"
                                   "d",
                                   "K\xE1roly",
                                   "Elek",
                                   "G\xE9za",
                                   "P\xE1l",
                                   "Aranka",
                                   "\xDCnige"};

// Returns the number after "Field:" in /proc/self/status. rfind(key, 0) == 0 is a prefix test, and
// atoll skips the spaces and stops at " kB". A field that is absent yields 0.
int64_t StatusKB(const char *Field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(Field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0)
      return std::atoll(line.c_str() + key.size());
  return 0;
}
// Resets the peak resident size to the current one (Linux 4.0 and later).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Elapsed wall time since Since, in seconds.
double Seconds(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

} // namespace

int main(int argc, char **argv) {
  // A non-numeric argument makes atoi return 0, and then no rows are appended.
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  // The process id in the name keeps concurrent runs apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vlmbench-indexbuild-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // fs is declared before services and therefore destroyed after it, so the pointer passed to
  // SetOSFileSystem stays valid while services exists.
  TLxOSFileSystem fs;
  fs.SetBaseDirectory(dir.string());
  TVlmPageManager pm;
  pm.RegisterClient(1, kCacheKB);
  TVlmServices services(1);
  services.SetOSFileSystem(&fs);
  // The lock file system is a second object over the same directory. Ownership moves into
  // services.
  auto lockFs = std::make_unique<TLxOSFileSystem>();
  lockFs->SetBaseDirectory(dir.string());
  services.SetLockFileSystem(std::move(lockFs));

  // The table.
  {
    // The scope closes the file set before the table is reopened below as a TVlmBaseTable.
    TVlmTableDefs defs;
    defs.CollationName = "Hungarian_ci_as";
    defs.Capacity = 10000000;
    // The only column, NEV, is the one the index is built on.
    defs.ColumnDefs.Add("NEV", TVlmDataType::GetStringType(ctString, true, 50, "Hungarian_ci_as", 6), 0);
    TVlmTableFileSet t(services, pm, fs, "", "Nevek");
    if (VlmFailed(t.Create(defs))) {
      std::printf("cannot create the table: %s\n", services.LastErrorMsg().c_str());
      return 1;
    }
    // Fixed seed 11, so every run appends the same names.
    std::mt19937 rng(11);
    const size_t families = std::size(kFamilyNames), givens = std::size(kGivenNames);
    for (int32_t n = 1; n <= rows; ++n) {
      TVlmRecord r = t.NewRecord();
      std::string name = std::string(kFamilyNames[rng() % families]) + " " + kGivenNames[rng() % givens];
      // About one name in three (rng() % 3 == 0) gets a second given name.
      if (rng() % 3 == 0)
        name += std::string(" ") + kGivenNames[rng() % givens];
      r.SetAnsiString(0, name);
      // The n-th append must return n; any other value counts as a failure.
      if (t.AppendRecord(r) != n) {
        std::printf("cannot append: %s\n", services.LastErrorMsg().c_str());
        return 1;
      }
    }
    (void)t.Close();
  }

  TVlmBaseTable table(services, pm);
  table.SetFileName((dir / "Nevek.vlmt").string());
  table.SetRights(0x0F | kVlmRightExclusive);
  // Setup runs only if Open succeeded, because || stops at the first failure.
  if (VlmFailed(table.Open(false)) || VlmFailed(table.Setup(false))) {
    std::printf("cannot open the table: %s\n", services.LastErrorMsg().c_str());
    return 1;
  }
  // Read every record once, so that both contestants find the cache warm.
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  // The contents are ignored; this loop only warms the cache.
  for (int32_t n = 1; n <= table.RecordCount(); ++n)
    (void)table.ReadRecord(n, rec.data());

  // The baseline: the same keys computed and sorted in memory.
  double sortSeconds = 0;
  int64_t sortPeakKB = 0;
  {
    TVlmSortDef def;
    // The baseline takes the index's own item layout and comparison, so both sides compute and
    // order the same keys.
    if (VlmFailed(table.CalcIndexDefinition("NEV", false, def)))
      return 1;
    // Memory added is VmHWM after the work minus VmRSS before it, with the peak reset in between.
    const int64_t before = StatusKB("VmRSS");
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    const size_t itemSize = def.FSize;
    // Each key gets a fixed slot of FSize bytes. For example, with 64-byte items 1,000,000 rows
    // need 64,000,000 bytes, counted in sortPeakKB.
    std::vector<uint8_t> keys(static_cast<size_t>(rows) * itemSize);
    // Sorting the 4-byte positions avoids moving whole keys.
    std::vector<uint32_t> order(static_cast<size_t>(rows));
    std::vector<uint8_t> scratch(kVlmMaxIndexItemSize);
    for (int32_t n = 1; n <= rows; ++n) {
      (void)table.ReadRecord(n, rec.data());
      // CalcIndexInfo fills the scratch buffer and returns the key's length. Only that many bytes
      // go into the slot; the rest stays zero.
      const int32_t size = table.CalcIndexInfo(rec.data(), def, scratch.data(), n);
      std::copy_n(scratch.begin(), size, keys.begin() + static_cast<ptrdiff_t>((n - 1) * itemSize));
      order[static_cast<size_t>(n - 1)] = static_cast<uint32_t>(n - 1);
    }
    // Each comparison is IndexLess on two slots with the same definition. The unique flag is local
    // and discarded.
    std::sort(order.begin(), order.end(), [&](uint32_t A, uint32_t B) {
      bool unique = true;
      return table.IndexLess(keys.data() + A * itemSize, keys.data() + B * itemSize, unique, 0, def);
    });
    // Allocation, reading records, computing keys and sorting are all timed, like the reading the
    // build itself does.
    sortSeconds = Seconds(start);
    sortPeakKB = StatusKB("VmHWM") - before;
  }

  // The build.
  const int64_t before = StatusKB("VmRSS");
  ResetPeak();
  const auto start = std::chrono::steady_clock::now();
  // The number of the new index, or negative on failure as checked below.
  const int ix = table.CreateUserIndex("ixNev", "NEV", false, 0, {});
  const double buildSeconds = Seconds(start);
  const int64_t buildPeakKB = StatusKB("VmHWM") - before;
  if (ix < 0) {
    std::printf("the build failed: %s\n", services.LastErrorMsg().c_str());
    return 1;
  }
  TVlmIndexFile *index = table.GetIndexFile(ix);
  // The index file is named after the table and the index, "Nevek!ixNev.vlmi". The throwing form
  // of file_size raises if it is missing.
  const int64_t fileBytes = static_cast<int64_t>(std::filesystem::file_size(dir / "Nevek!ixNev.vlmi"));
  // The ratio is 0 when the sort took no measurable time.
  std::printf("index on %d names: build %.2f s, std::sort of the same keys %.2f s, ratio %.2fx\n", rows,
              buildSeconds, sortSeconds, sortSeconds > 0 ? buildSeconds / sortSeconds : 0.0);
  // The page cache (kCacheKB) is full before either contestant starts: the
  // table is larger than it and was read once.
  std::printf("peak memory added (page cache of %.0f MB already full): build %.1f MB, std::sort %.1f MB\n",
              static_cast<double>(kCacheKB) / 1024.0, static_cast<double>(buildPeakKB) / 1024.0,
              static_cast<double>(sortPeakKB) / 1024.0);
  // For a complete build, ItemCount matches the rows appended.
  std::printf("index: %d items, file %.1f MB\n", index->ItemCount(),
              static_cast<double>(fileBytes) / 1048576.0);

  // The same build with 4 MB batches: sorted runs spilled and merged.
  table.SetIndexBuildBatchBytes(4 << 20);
  // 4 << 20 is 4,194,304 bytes per batch. This baseline is taken after ixNev already exists.
  const int64_t beforeRuns = StatusKB("VmRSS");
  ResetPeak();
  const auto startRuns = std::chrono::steady_clock::now();
  // A second name, so the first index stays in place and both files coexist.
  const int ixRuns = table.CreateUserIndex("ixNevRuns", "NEV", false, 0, {});
  const double runsSeconds = Seconds(startRuns);
  const int64_t runsPeakKB = StatusKB("VmHWM") - beforeRuns;
  if (ixRuns < 0) {
    std::printf("the build in runs failed: %s\n", services.LastErrorMsg().c_str());
    return 1;
  }
  std::printf("in 4 MB batches (runs merged): build %.2f s, ratio %.2fx, peak memory added %.1f MB\n",
              runsSeconds, sortSeconds > 0 ? runsSeconds / sortSeconds : 0.0,
              static_cast<double>(runsPeakKB) / 1024.0);
  (void)table.Close();
  // The error_code form reports a failed deletion instead of throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
