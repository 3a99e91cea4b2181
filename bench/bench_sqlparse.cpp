// Parsing speed: a WHERE condition of 30 nested "(CASE WHEN ... END) = 1"
// levels (each "(" is first tried as a condition, then read again as an
// expression), of 30 simple CASEs each nested in the operand of the next
// ("CASE CASE x WHEN ... END WHEN ... END"), against a flat OR chain of
// about the same length.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine/sql/VlmSqlParser.h"

namespace {

std::string NestedCase(int Levels) {
  std::string text = "x = 1";
  for (int i = 0; i < Levels; ++i)
    text = "(CASE WHEN " + text + " THEN 1 ELSE 0 END) = 1";
  return text;
}

std::string NestedCaseOperand(int Levels) {
  std::string text = "x";
  for (int i = 0; i < Levels; ++i)
    text = "CASE " + text + " WHEN 1 THEN 2 WHEN 2 THEN 1 ELSE 0 END";
  return text + " = 1";
}

std::string FlatChain(size_t Length) {
  std::string text = "x = 0";
  for (int i = 1; text.size() < Length; ++i)
    text += " OR x = " + std::to_string(i);
  return text;
}

void Parse(benchmark::State &State, const std::string &Text) {
  for (auto _ : State) {
    TSqlParser parser;
    parser.SetStatementText(std::string_view(Text));
    auto condition = parser.ParseCondition(nullptr);
    parser.ParseEnd();
    benchmark::DoNotOptimize(condition.get());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Text.size()));
}

void BM_ParseNestedCase30(benchmark::State &State) { Parse(State, NestedCase(30)); }

void BM_ParseNestedCaseOperand30(benchmark::State &State) { Parse(State, NestedCaseOperand(30)); }

void BM_ParseFlatChain(benchmark::State &State) { Parse(State, FlatChain(NestedCase(30).size())); }

BENCHMARK(BM_ParseNestedCase30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseNestedCaseOperand30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseFlatChain)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
