// Index tree speed: searches and an in-order walk over 200,000 name-like
// items in a B+ tree (4096-byte pages through the page cache), against the
// same work on a std::set of the same items in the same run. The ratios say
// what a descent (one binary search per level, the path's pages kept
// loaded) and a walk cost over plain memory.
//
// Then the shape of B+ data files: 20,000 records of 26 and of 1,000 bytes,
// appended and inserted in random order; printed are the file size divided
// by the record bytes and the tree's levels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBPlusDataFile.h"
#include "engine/tables/VlmBPlusTree.h"

namespace {

// Record numbers run from 1 to kItems.
constexpr int kItems = 200000;

// Items: record number, length byte, up to 30 letters.
std::string MakeItem(int32_t RecNo, std::mt19937 &Rng) {
  // The first 4 bytes hold the record number in host byte order.
  std::string s(4, '\0');
  std::memcpy(s.data(), &RecNo, 4);
  // Rng() % 25 gives 0–24, so an item has 6–30 letters and 11–35 bytes. That fits the 40-byte
  // buffers used by Find and the walk.
  const size_t length = 6 + Rng() % 25;
  s.push_back(static_cast<char>(length));
  for (size_t i = 0; i < length; ++i)
    s.push_back(static_cast<char>('a' + Rng() % 26));
  return s;
}

// The order is: letters over the shorter length, then the shorter item first, then the record
// number. Unique turns false only when the letters and length are equal. The last two parameters
// are unused.
bool ItemLess(const uint8_t *X, const uint8_t *Y, bool &Unique, uint32_t, const void *) {
  const size_t lx = X[4], ly = Y[4];
  const int c = std::memcmp(X + 5, Y + 5, std::min(lx, ly));
  if (c != 0)
    return c < 0;
  if (lx != ly)
    return lx < ly;
  Unique = false;
  int32_t x, y;
  std::memcpy(&x, X, 4);
  std::memcpy(&y, Y, 4);
  return x < y;
}

// Gives std::set the same order as the tree. The unique flag is discarded.
struct TSetLess {
  bool operator()(const std::string &A, const std::string &B) const {
    bool unique = true;
    return ItemLess(reinterpret_cast<const uint8_t *>(A.data()), reinterpret_cast<const uint8_t *>(B.data()),
                    unique, 0, nullptr);
  }
};

struct TWorld {
  TWorld() {
    Dir = std::filesystem::temp_directory_path() / ("vlmbench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    Fs.SetBaseDirectory(Dir.string());
    Pm.RegisterClient(1, 262144);
    Storage = std::make_unique<TVlmClientStorage>(Pm, Fs, 1);
    Storage->SetName("Bench.vlmi");
    Storage->SetPageSize(4096);
    Storage->NewStorage();
    // Storage is taken by reference, so it must outlive Tree; the destructor resets Tree first.
    Tree = std::make_unique<TVlmBPlusTree>(*Storage, 6, ItemLess, 6);
    // 4096 matches the page size set on the storage.
    Tree->New(4096, nullptr);
    std::mt19937 rng(3);
    // Every item goes into both the tree and the set. Items keeps the exact bytes for the
    // searches.
    for (int32_t n = 1; n <= kItems; ++n) {
      Items.push_back(MakeItem(n, rng));
      Tree->Insert(reinterpret_cast<const uint8_t *>(Items.back().data()),
                   static_cast<int32_t>(Items.back().size()));
      Set.insert(Items.back());
    }
    // Shuffled after insertion, so the searches visit items in random order rather than insertion
    // order.
    std::shuffle(Items.begin(), Items.end(), rng);
  }
  ~TWorld() {
    Tree.reset();
    // Closed only after the tree that used it is gone.
    Storage->Close();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  std::filesystem::path Dir;
  TLxOSFileSystem Fs;
  TVlmPageManager Pm;
  std::unique_ptr<TVlmClientStorage> Storage;
  std::unique_ptr<TVlmBPlusTree> Tree;
  std::set<std::string, TSetLess> Set;
  std::vector<std::string> Items;
};

// Built on first use. PrintDataFileShape also uses its Pm and Fs, so the data files land in Dir
// and are removed with it at exit.
TWorld &World() {
  static TWorld world;
  return world;
}

void BM_TreeFind(benchmark::State &State) {
  TWorld &w = World();
  std::vector<uint8_t> out(40);
  size_t i = 0;
  for (auto _ : State) {
    // The index wraps around by modulo over all 200,000 items.
    const std::string &item = w.Items[i++ % w.Items.size()];
    benchmark::DoNotOptimize(w.Tree->Find(reinterpret_cast<const uint8_t *>(item.data()), out.data(), 40));
  }
}

void BM_SetFind(benchmark::State &State) {
  TWorld &w = World();
  size_t i = 0;
  for (auto _ : State)
    benchmark::DoNotOptimize(w.Set.lower_bound(w.Items[i++ % w.Items.size()]));
}

void BM_TreeWalk(benchmark::State &State) {
  TWorld &w = World();
  std::vector<uint8_t> item(40);
  for (auto _ : State) {
    int n = 0;
    // The loop runs while FindFirst or FindNext return 0. FindNext gets the previous item as its
    // key and also writes the next one into the same buffer.
    for (int r = w.Tree->FindFirst(item.data(), 40); r == 0;
         r = w.Tree->FindNext(item.data(), item.data(), 40))
      ++n;
    benchmark::DoNotOptimize(n);
  }
}

void BM_SetWalk(benchmark::State &State) {
  TWorld &w = World();
  for (auto _ : State) {
    int n = 0;
    // The length byte is summed so each element is actually read.
    for (const auto &s : w.Set)
      n += s[4];
    benchmark::DoNotOptimize(n);
  }
}

BENCHMARK(BM_TreeFind);
BENCHMARK(BM_SetFind);
// Fixing the iterations adds "/iterations:5" to the benchmark name, which timeOf looks up.
BENCHMARK(BM_TreeWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SetWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

// A B+ data file of Count records of RecordSize bytes (record id and one
// string column), written in id order or shuffled: file size / record
// bytes and levels.
void PrintDataFileShape(int32_t RecordSize, bool Shuffled) {
  constexpr int32_t kCount = 20000;
  TWorld &w = World();
  TVlmServices services(1);
  TVlmTableDefs defs;
  defs.CollationName = "Hungarian_ci_as";
  defs.ColumnDefs.Add("_XXX", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
  defs.ColumnDefs.Add("T",
                      TVlmDataType::GetStringType(
                          ctString, false, static_cast<uint32_t>(RecordSize - 4 - (RecordSize > 260 ? 2 : 1)),
                          "Hungarian_ci_as", 6),
                      0);
  auto storage = std::make_unique<TVlmClientStorage>(w.Pm, w.Fs, 1);
  // The name is distinct for each of the four calls, for example "Shape26a.vlmt" or
  // "Shape1000s.vlmt".
  const std::string name = "Shape" + std::to_string(RecordSize) + (Shuffled ? "s" : "a") + ".vlmt";
  storage->SetName(name);
  TVlmBPlusDataFile f(services, std::move(storage));
  if (VlmFailed(f.NewFile(6, nullptr, defs))) {
    std::printf("cannot create a B+ data file of %d-byte records: %s\n", RecordSize,
                services.LastErrorMsg().c_str());
    return;
  }
  const int32_t size = static_cast<int32_t>(defs.ColumnDefs.GetRecordSize());
  std::vector<int32_t> ids(kCount);
  for (int32_t i = 0; i < kCount; ++i)
    ids[static_cast<size_t>(i)] = i + 1;
  if (Shuffled)
    std::shuffle(ids.begin(), ids.end(), std::mt19937(9));
  std::vector<uint8_t> rec(static_cast<size_t>(size), 'x');
  for (int32_t id : ids) {
    // Only the leading 4-byte id changes between records; the rest stays 'x'.
    VlmStore<int32_t>(rec.data(), id);
    (void)f.InsertRecord(rec.data());
  }
  std::printf("B+ data file, %d records of %d bytes, %s: file / data %.2f, levels %d\n", kCount, size,
              Shuffled ? "random order" : "appended",
              static_cast<double>(f.StorageSize()) / (double{kCount} * size), f.RecordTree()->Height());
  f.Close();
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<benchmark::BenchmarkReporter::Run> runs;
  // Copies every run before the usual console output, so main can read the times after
  // RunSpecifiedBenchmarks returns.
  struct TCollect : benchmark::ConsoleReporter {
    std::vector<benchmark::BenchmarkReporter::Run> *Runs;
    void ReportRuns(const std::vector<Run> &R) override {
      Runs->insert(Runs->end(), R.begin(), R.end());
      ConsoleReporter::ReportRuns(R);
    }
  } reporter;
  reporter.Runs = &runs;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Returns the time in each benchmark's own unit: nanoseconds for the searches and milliseconds
  // for the walks. An unknown name yields 0.
  auto timeOf = [&](const char *Name) {
    for (const auto &r : runs)
      if (r.benchmark_name() == Name)
        return r.GetAdjustedRealTime();
    return 0.0;
  };
  const double treeFind = timeOf("BM_TreeFind"), setFind = timeOf("BM_SetFind");
  const double treeWalk = timeOf("BM_TreeWalk/iterations:5"), setWalk = timeOf("BM_SetWalk/iterations:5");
  // Each line is printed only when its divisor is nonzero.
  if (setFind > 0)
    std::printf("search in %d items: B+ tree %.0f ns, std::set %.0f ns, ratio %.1fx (height %d)\n", kItems,
                treeFind, setFind, treeFind / setFind, World().Tree->Height());
  if (setWalk > 0)
    std::printf("walk of %d items: B+ tree %.1f ms, std::set %.1f ms, ratio %.1fx\n", kItems, treeWalk,
                setWalk, treeWalk / setWalk);
  // Four shapes in all: 26 and 1000 bytes, each appended and then shuffled.
  for (int32_t size : {26, 1000})
    for (bool shuffled : {false, true})
      PrintDataFileShape(size, shuffled);
  benchmark::Shutdown();
  return 0;
}
