// FuzzTargets: the bodies of the fuzzing harnesses, one function per reader
// of stored bytes or of SQL text. Each takes one input and must return 0 for
// every input: bad bytes give an engine error, which the body catches;
// anything else (a crash, a foreign exception, a pinned page, a leaked file
// handle) aborts. The libFuzzer programs (FuzzEntry.cpp) and the regression
// test of the ordinary suite call the same functions.
//
// Several harnesses read more than one file. Their input is a bundle: a
// part starts at a line "#VLMFILE:name" and runs to the next such line; the
// bytes before the first such line form the harness's first file. See
// FuzzBundle.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TVlmFuzzTarget = int (*)(const uint8_t *Data, size_t Size);

// The container file: open, list every directory, read every file, check.
int VlmFuzzContainer(const uint8_t *Data, size_t Size);
// A table's file set (bundle of "T.vlmt", "T.vlmm", "T.vlmb" and index
// files): open through the table files and as a base table, read every
// record, memo and blob, check the table.
int VlmFuzzTable(const uint8_t *Data, size_t Size);
// An index file: open, walk both ways, look up, check.
int VlmFuzzIndex(const uint8_t *Data, size_t Size);
// A lock file, its move file and a redo log (bundle of "T.vlml", "T.vlmv",
// "T.vlmr"): read the state, log in, read the moves, walk the log back.
int VlmFuzzLocks(const uint8_t *Data, size_t Size);
// SQL text: every statement parsed.
int VlmFuzzSqlParse(const uint8_t *Data, size_t Size);
// SQL text: the first byte chooses a search condition or an expression,
// the rest is parsed, prepared and evaluated over a small table.
int VlmFuzzSqlEval(const uint8_t *Data, size_t Size);
// A sort or index specification over a small table's columns.
int VlmFuzzSortOrder(const uint8_t *Data, size_t Size);
// A link text: scanned, composed and scanned again, parsed against two
// relations and set as a static link of a catalog's link model.
int VlmFuzzLinkText(const uint8_t *Data, size_t Size);

struct TVlmFuzzHarness {
  const char *Name;
  TVlmFuzzTarget Target;
};
// Every harness by the name of its folders (corpus, regressions).
const std::vector<TVlmFuzzHarness> &VlmFuzzHarnesses();
