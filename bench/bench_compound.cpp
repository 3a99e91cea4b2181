// Container read speed: a sequential read of a 64 MiB and a 256 MiB virtual
// file through TLxCompoundFileIntf against pread of an ordinary file of the
// same size, and random 8 KiB reads, all in one run; the ratios are printed
// at the end (goal: at least half the speed of pread, and the 256 MiB read
// costing no more than 4.5 times the 64 MiB read).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/storage/lxCompoundFile.h"

namespace {

// Sizes are in bytes. Because kMiB is int64_t, a product such as mib * kMiB is computed in 64
// bits.
constexpr int64_t kMiB = 1024 * 1024;
// Every write and every sequential read moves one 64 KiB chunk. A 64 MiB file is 1024 chunks and a
// 256 MiB file is 4096 chunks.
constexpr int32_t kChunk = 64 * 1024;

// Shared by all four benchmarks. It holds the container with one virtual file per size and a 256
// MiB plain file, which stays open read-only in PlainFd.
struct TFixture {
  std::string Dir;
  std::string Plain;
  TLxCompoundFileIntf Container;
  int PlainFd = -1;
  // Keys are the sizes 64 and 256, the same values the sequential benchmarks get from
  // State.range(0).
  std::map<int, int32_t> Handles; // MiB -> container handle

  TFixture() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable buffer; the
    // string's own data() serves as one.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vlmbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      std::abort();
    Dir = tmpl;
    Plain = Dir + "/plain.bin";
    Container.SetFileName(Dir + "/bench.vlmd");
    Container.NewFile();
    Container.Open();
    std::vector<char> buf(kChunk);
    // Fixed seed 1, so the block is the same on every run. This one 64 KiB block is repeated in
    // every chunk of the plain file and of both virtual files.
    std::mt19937 rng(1);
    for (auto &c : buf)
      c = static_cast<char>(rng());
    int fd = ::open(Plain.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    // The plain file is always 256 MiB. The 64 MiB pread run reads only its first quarter.
    for (int64_t pos = 0; pos < 256 * kMiB; pos += kChunk)
      if (::pwrite(fd, buf.data(), kChunk, pos) != kChunk)
        std::abort();
    ::close(fd);
    // The virtual files are named "f64" and "f256".
    for (int mib : {64, 256}) {
      int32_t h = Container.CreateFile("f" + std::to_string(mib));
      for (int64_t pos = 0; pos < mib * kMiB; pos += kChunk)
        if (Container.FileWrite(h, pos, buf.data(), kChunk) != kChunk)
          std::abort();
      Handles[mib] = h;
    }
    // Reopened read-only after writing and closed only in the destructor.
    PlainFd = ::open(Plain.c_str(), O_RDONLY);
  }
  ~TFixture() {
    ::close(PlainFd);
    // An exception leaving the destructor of this static object would end the program through
    // std::terminate, so it is swallowed.
    try {
      Container.Close();
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

// Built on the first call. Each benchmark calls this before TimedReads, so the setup time never
// falls inside a timed Read().
TFixture &Fixture() {
  static TFixture fixture;
  return fixture;
}

// Filled by TimedReads and read by main after all benchmarks have run.
std::map<std::string, double> gNsPerByte;

// Only Read() is timed. Nanoseconds and bytes add up over every iteration of one call. Google
// Benchmark may call a benchmark several times while choosing an iteration count, and each call
// overwrites the key, so the last call's value is kept.
template <class TRead>
void TimedReads(benchmark::State &State, const std::string &Key, int64_t Bytes, TRead Read) {
  double ns = 0;
  int64_t total = 0;
  for (auto _ : State) {
    auto t0 = std::chrono::steady_clock::now();
    Read();
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    total += Bytes;
  }
  State.SetBytesProcessed(total);
  // For example, a 64 MiB read taking 20 ms per iteration gives 20,000,000 / 67,108,864, about
  // 0.298 ns per byte.
  gNsPerByte[Key] = ns / static_cast<double>(total);
}

void BM_ContainerSequential(benchmark::State &State) {
  auto &f = Fixture();
  const int mib = static_cast<int>(State.range(0));
  std::vector<char> buf(kChunk);
  const int32_t h = f.Handles[mib];
  TimedReads(State, "container" + std::to_string(mib), mib * kMiB, [&] {
    for (int64_t pos = 0; pos < mib * kMiB; pos += kChunk)
      if (f.Container.FileRead(h, pos, buf.data(), kChunk) != kChunk)
        std::abort();
  });
}

void BM_PreadSequential(benchmark::State &State) {
  auto &f = Fixture();
  const int mib = static_cast<int>(State.range(0));
  std::vector<char> buf(kChunk);
  TimedReads(State, "pread" + std::to_string(mib), mib * kMiB, [&] {
    for (int64_t pos = 0; pos < mib * kMiB; pos += kChunk)
      if (::pread(f.PlainFd, buf.data(), kChunk, pos) != kChunk)
        std::abort();
  });
}

// One iteration is 20,000 reads of 8192 bytes, 163,840,000 bytes in all.
constexpr int kRandomReads = 20000;

void BM_ContainerRandom8K(benchmark::State &State) {
  auto &f = Fixture();
  std::vector<char> buf(8192);
  // Both random benchmarks use seed 7, so their first iterations visit the same offsets. The
  // generator lives outside the loop, so later iterations continue its sequence.
  std::mt19937 rng(7);
  const int32_t h = f.Handles[256];
  TimedReads(State, "containerRandom", int64_t{kRandomReads} * 8192, [&] {
    for (int i = 0; i < kRandomReads; ++i)
      if (f.Container.FileRead(h, static_cast<int64_t>(rng() % 32768) * 8192, buf.data(), 8192) != 8192)
        std::abort();
  });
}

void BM_PreadRandom8K(benchmark::State &State) {
  auto &f = Fixture();
  std::vector<char> buf(8192);
  std::mt19937 rng(7);
  TimedReads(State, "preadRandom", int64_t{kRandomReads} * 8192, [&] {
    for (int i = 0; i < kRandomReads; ++i)
      if (::pread(f.PlainFd, buf.data(), 8192, static_cast<int64_t>(rng() % 32768) * 8192) != 8192)
        std::abort();
  });
}

// Each Arg gives its own run, which records the key "pread64" or "pread256".
BENCHMARK(BM_PreadSequential)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerSequential)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadRandom8K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerRandom8K)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A key never recorded, such as one for a benchmark left out by --benchmark_filter, yields 0,
  // and the guards below skip that line.
  auto ns = [](const char *Key) { return gNsPerByte.count(Key) ? gNsPerByte[Key] : 0.0; };
  if (ns("container64") > 0 && ns("pread64") > 0) {
    std::printf(
        "sequential 64 MiB: container %.3f ns/byte, pread %.3f ns/byte, speed ratio %.2f (goal >= 0.5)\n",
        ns("container64"), ns("pread64"), ns("pread64") / ns("container64"));
  }
  if (ns("container256") > 0 && ns("pread256") > 0) {
    std::printf(
        "sequential 256 MiB: container %.3f ns/byte, pread %.3f ns/byte, speed ratio %.2f (goal >= 0.5)\n",
        ns("container256"), ns("pread256"), ns("pread256") / ns("container256"));
  }
  // The cost ratio (256 × ns256) / (64 × ns64) reduces to 4 × ns256 / ns64. Linear scaling gives
  // exactly 4.0.
  if (ns("container256") > 0 && ns("container64") > 0)
    std::printf("256 MiB read costs %.2f times the 64 MiB read (goal <= 4.5)\n",
                4.0 * ns("container256") / ns("container64"));
  if (ns("containerRandom") > 0 && ns("preadRandom") > 0)
    std::printf("random 8 KiB reads: container %.1f us, pread %.1f us per read, speed ratio %.2f\n",
                ns("containerRandom") * 8192 / 1000, ns("preadRandom") * 8192 / 1000,
                ns("preadRandom") / ns("containerRandom"));
  return 0;
}
