// Collation speed: sorting Hungarian names under "Hungarian_ci_as" (through
// the collator, and by collation keys computed once per name) and LIKE
// '%phrase%' over memo-sized texts, each against the same work done with
// plain byte comparison / std::string::find in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/VlmCollation.h"

namespace {

// Mixes two-letter groups with accented and plain vowels, so generated names exercise multi-letter
// and accented comparisons in the collation.
const char *const kSyllables[] = {"cs", "gy", "ly", "ny", "sz", "ty", "zs", "a", "á", "e",
                                  "é",  "i",  "í",  "o",  "ó",  "ö",  "ő",  "u", "ú", "ü",
                                  "ű",  "b",  "d",  "k",  "l",  "m",  "r",  "t", "v"};

// Fills Options and returns the locale id. Every benchmark depends on this collation, so failure
// aborts the process.
uint32_t HungarianLocale(TStrCmpOptions &Options) {
  uint32_t id = 0;
  if (!ResolveCollation("Hungarian_ci_as", id, Options))
    std::abort();
  return id;
}

// 8-bit (Windows-1250) names such as the lexicon stores.
std::vector<std::string> MakeNames(size_t Count, uint32_t Locale) {
  // The fixed seed gives each sort benchmark the same 100,000 names.
  std::mt19937 rng(42);
  std::vector<std::string> names;
  names.reserve(Count);
  for (size_t i = 0; i < Count; ++i) {
    std::string utf8;
    for (int w = 0; w < 2; ++w) {
      // Each name has two words of 2..5 syllables, each followed by a space, so every name ends
      // with a space.
      int n = 2 + static_cast<int>(rng() % 4);
      for (int s = 0; s < n; ++s)
        utf8 += kSyllables[rng() % std::size(kSyllables)];
      utf8 += ' ';
    }
    // Upper-cases only an ASCII first byte, as in "szabo" becoming "Szabo"; a name that starts
    // with a multibyte letter is left unchanged.
    utf8[0] = static_cast<char>(utf8[0] >= 'a' && utf8[0] <= 'z' ? utf8[0] - 32 : utf8[0]);
    names.push_back(VlmUtf8ToAnsi(utf8, Locale));
  }
  return names;
}

std::vector<std::string> MakeTexts(size_t Count, size_t Length, uint32_t Locale) {
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  texts.reserve(Count);
  for (size_t i = 0; i < Count; ++i) {
    std::string utf8;
    while (utf8.size() < Length) {
      utf8 += kSyllables[rng() % std::size(kSyllables)];
      if (rng() % 5 == 0)
        utf8 += ' ';
    }
    // Texts 0, 50, 100 and so on get the phrase, so at least 2,000 of 100,000 texts match.
    if (i % 50 == 0)
      utf8 += " vegyész kémia";
    texts.push_back(VlmUtf8ToAnsi(utf8, Locale));
  }
  return texts;
}

// Written by the benchmark functions and read by main after all runs; a value of 0 means that
// benchmark did not run.
double gCollatedNsPerCompare = 0, gPlainNsPerCompare = 0;

// Sorts a copy of Names with Less per iteration; the mean ns per comparison.
template <class TLess>
double TimedSorts(benchmark::State &State, const std::vector<std::string> &Names, TLess Less) {
  // Comparisons and nanoseconds add up over every iteration. The copy of Names is made before t0,
  // so only the sort itself is timed.
  size_t compares = 0;
  double ns = 0;
  for (auto _ : State) {
    auto v = Names;
    auto t0 = std::chrono::steady_clock::now();
    std::sort(v.begin(), v.end(), [&](const std::string &A, const std::string &B) {
      ++compares;
      return Less(A, B);
    });
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(v.data());
  }
  // Mean over all iterations; it is also stored as a counter, so the console report shows it.
  double perCompare = ns / static_cast<double>(compares);
  State.counters["ns_per_compare"] = perCompare;
  return perCompare;
}

void BM_SortHungarianNames(benchmark::State &State) {
  TStrCmpOptions opts;
  uint32_t locale = HungarianLocale(opts);
  gCollatedNsPerCompare =
      TimedSorts(State, MakeNames(100000, locale), [&](const std::string &A, const std::string &B) {
        return CompareStrA(A.data(), A.size(), B.data(), B.size(), opts, locale) < 0;
      });
}

// Keys computed once per name (timed too), then a bytewise sort of the keys.
double gKeySortMs = 0, gKeyMs = 0, gByteSortMs = 0;

void BM_SortHungarianNamesByKeys(benchmark::State &State) {
  TStrCmpOptions opts;
  uint32_t locale = HungarianLocale(opts);
  const auto names = MakeNames(100000, locale);
  double ms = 0, keyMs = 0;
  for (auto _ : State) {
    auto t0 = std::chrono::steady_clock::now();
    // All keys in one buffer; the sort moves (offset, length) pairs.
    std::string keys;
    // Offsets are stored instead of pointers because keys can reallocate while it grows; base is
    // taken only after every key has been appended.
    std::vector<std::pair<uint32_t, uint32_t>> order(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      size_t start = keys.size();
      CollationKeyA(names[i].data(), names[i].size(), opts, locale, keys);
      order[i] = {static_cast<uint32_t>(start), static_cast<uint32_t>(keys.size() - start)};
    }
    auto t1 = std::chrono::steady_clock::now();
    const char *base = keys.data();
    std::sort(order.begin(), order.end(), [base](const auto &A, const auto &B) {
      return CompareCollationKeys({base + A.first, A.second}, {base + B.first, B.second}) < 0;
    });
    auto t2 = std::chrono::steady_clock::now();
    // The total covers key computation plus the sort, and keyMs covers the key part alone; both
    // become per-iteration means below.
    ms += std::chrono::duration<double, std::milli>(t2 - t0).count();
    keyMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    benchmark::DoNotOptimize(order.data());
  }
  gKeySortMs = ms / static_cast<double>(State.iterations());
  gKeyMs = keyMs / static_cast<double>(State.iterations());
}

// Plain bytewise sort of the same names, timed in milliseconds, as the baseline for the key-sort
// ratio in main.
void BM_SortNamesByBytesTimed(benchmark::State &State) {
  TStrCmpOptions opts;
  const auto names = MakeNames(100000, HungarianLocale(opts));
  double ms = 0;
  for (auto _ : State) {
    auto v = names;
    auto t0 = std::chrono::steady_clock::now();
    std::sort(v.begin(), v.end());
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(v.data());
  }
  gByteSortMs = ms / static_cast<double>(State.iterations());
}

void BM_SortNamesByBytes(benchmark::State &State) {
  TStrCmpOptions opts;
  gPlainNsPerCompare = TimedSorts(State, MakeNames(100000, HungarianLocale(opts)),
                                  [](const std::string &A, const std::string &B) { return A < B; });
}

void BM_LikePhraseOverMemos(benchmark::State &State) {
  TStrCmpOptions opts;
  uint32_t locale = HungarianLocale(opts);
  const auto texts = MakeTexts(100000, 1000, locale);
  // The pattern is converted with the same locale as the texts, so both sides use the same 8-bit
  // encoding.
  const std::string pattern = VlmUtf8ToAnsi("%kémia%", locale);
  size_t hits = 0, n = 0;
  for (auto _ : State) {
    for (const auto &t : texts)
      hits +=
          MatchStrA(t.data(), t.size(), pattern.data(), pattern.size(), kVlmNoEscape, '%', '_', opts, locale);
    n += texts.size();
  }
  benchmark::DoNotOptimize(hits);
  // Items are texts scanned across all iterations, so the report shows texts per second.
  State.SetItemsProcessed(static_cast<int64_t>(n));
}

void BM_FindPhraseOverMemos(benchmark::State &State) {
  TStrCmpOptions opts;
  uint32_t locale = HungarianLocale(opts);
  const auto texts = MakeTexts(100000, 1000, locale);
  const std::string phrase = VlmUtf8ToAnsi("kémia", locale);
  size_t hits = 0, n = 0;
  for (auto _ : State) {
    for (const auto &t : texts)
      hits += t.find(phrase) != std::string::npos;
    n += texts.size();
  }
  benchmark::DoNotOptimize(hits);
  State.SetItemsProcessed(static_cast<int64_t>(n));
}

// Fixed iteration counts keep each 100,000-element run short.
BENCHMARK(BM_SortHungarianNames)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SortNamesByBytes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SortHungarianNamesByKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortNamesByBytesTimed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LikePhraseOverMemos)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindPhraseOverMemos)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<benchmark::BenchmarkReporter::Run> runs;
  // Console reporter that also keeps every run, so main can read timings after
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
  double like = 0, find = 0;
  // When several runs match a name, the last one wins.
  for (const auto &r : runs) {
    if (r.benchmark_name().find("LikePhrase") != std::string::npos)
      like = r.GetAdjustedRealTime();
    if (r.benchmark_name().find("FindPhrase") != std::string::npos)
      find = r.GetAdjustedRealTime();
  }
  // Each summary line is printed only when its baseline is above zero, which avoids dividing by
  // zero when a benchmark was filtered out.
  if (gPlainNsPerCompare > 0)
    std::printf("sort: %.1f ns per Hungarian_ci_as comparison, %.1f ns per byte comparison, ratio %.1fx\n",
                gCollatedNsPerCompare, gPlainNsPerCompare, gCollatedNsPerCompare / gPlainNsPerCompare);
  if (gByteSortMs > 0)
    std::printf(
        "sort of 100000 names: by collation keys %.1f ms (%.1f ms of it computing the keys), by bytes %.1f "
        "ms, ratio %.1fx\n",
        gKeySortMs, gKeyMs, gByteSortMs, gKeySortMs / gByteSortMs);
  if (find > 0)
    std::printf("LIKE '%%kémia%%' over 100000 texts: %.1f ms, std::string::find %.1f ms, ratio %.1fx\n", like,
                find, like / find);
  benchmark::Shutdown();
  return 0;
}
