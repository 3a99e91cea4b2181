// VlmBaseTableInternal: the helpers shared by the files
// that implement TVlmBaseTable (VlmBaseTable.cpp, VlmTableLocking.cpp,
// VlmTableChanges.cpp, VlmTableTransactions.cpp); not for other units.
#pragma once

#include <cstdint>
#include <random>

#include "engine/tables/VlmDefinitions.h"

namespace VlmBaseTableInternal {

constexpr int kLockRetryMs = 5;

inline uint32_t RandomBelow(uint32_t N) {
  thread_local std::minstd_rand gen(static_cast<uint32_t>(std::random_device{}()));
  return static_cast<uint32_t>(gen() % N);
}

} // namespace VlmBaseTableInternal
