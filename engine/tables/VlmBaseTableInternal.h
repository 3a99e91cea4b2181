// VlmBaseTableInternal: the helpers shared by the files
// that implement TVlmBaseTable (VlmBaseTable.cpp, VlmTableLocking.cpp,
// VlmTableChanges.cpp, VlmTableTransactions.cpp, VlmTableIndexes.cpp,
// VlmTableJournal.cpp); not for other units.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "engine/tables/VlmDefinitions.h"
#include "engine/tables/VlmIndexKeys.h"

namespace VlmBaseTableInternal {

constexpr int kLockRetryMs = 5;

inline uint32_t RandomBelow(uint32_t N) {
  thread_local std::minstd_rand gen(static_cast<uint32_t>(std::random_device{}()));
  return static_cast<uint32_t>(gen() % N);
}

// A sort text naming one column, whatever characters it holds.
inline std::string ColumnSpec(const std::string &ColumnName) { return "${" + ColumnName + "}"; }
inline std::string ColumnListSpec(const std::string &ColumnNames) {
  std::string spec;
  for (const std::string &name : VlmSplitSortSpec(ColumnNames)) {
    if (!spec.empty())
      spec += ',';
    spec += ColumnSpec(name);
  }
  return spec;
}

} // namespace VlmBaseTableInternal
