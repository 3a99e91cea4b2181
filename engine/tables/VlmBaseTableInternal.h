// VlmBaseTableInternal: the engine codes and helpers shared by the files
// that implement TVlmBaseTable (VlmBaseTable.cpp, VlmTableLocking.cpp,
// VlmTableChanges.cpp, VlmTableTransactions.cpp); not for other units.
#pragma once

#include <cstdint>
#include <random>

#include "engine/tables/VlmDefinitions.h"

namespace VlmBaseTableInternal {

// Engine codes of this unit.
constexpr int16_t kErrIndexInsert = 4;
constexpr int16_t kErrIndexDelete = 5;
constexpr int16_t kErrUnique = 30;
constexpr int16_t kErrMemoOpen = 31;
constexpr int16_t kErrFileNotFound = 37;
constexpr int16_t kErrImplausible = 38;
constexpr int16_t kErrNoRecordId = 64;
constexpr int16_t kErrIndexCorrupt = 95;
constexpr int16_t kErrNoLinkedRecord = 98;
constexpr int16_t kErrStillInUse = 103;
constexpr int16_t kErrTableLocked = 104;
constexpr int16_t kErrRecordEdited = 105;
constexpr int16_t kErrConnectionId = 107;
constexpr int16_t kErrBlobOpen = 111;
constexpr int16_t kErrNoWriteAccess = 115;
constexpr int16_t kErrNoPermission = 160;
constexpr int16_t kErrConstraint = 167;
constexpr int16_t kErrCapacity = 171;

constexpr int kLockRetryMs = 5;

inline bool IsBlockColumn(int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

inline uint32_t RandomBelow(uint32_t N) {
  thread_local std::minstd_rand gen(static_cast<uint32_t>(std::random_device{}()));
  return static_cast<uint32_t>(gen() % N);
}

} // namespace VlmBaseTableInternal
