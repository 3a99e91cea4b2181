// VlmRelationList: TRelationList, the process-wide table of relation
// handles, and the handle arithmetic.
//
// A relation handle names one relation of one session outside the engine:
//   handle = (session handle - 1) x 256 + relation index
// for relation indexes 1 to 255 (an index of 0 or less is its own handle).
// The session of a handle is handle div 256 + 1, its index handle mod 256.
// The table has a slot for every handle of sessions 1 to 100 (0 .. 25599);
// a handle counts as valid when 1 <= handle <= 25408 (session 100, index 64)
// and an active relation is stored there.
//
// Thread-safety: each slot is an atomic pointer. A session writes only the
// slots of its own handles (when its catalog adds or frees a relation); any
// thread may read. The relation objects themselves are not guarded here.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class TVlmRelation;

constexpr int32_t kVlmRelationListSessions = 100;
constexpr int32_t kVlmRelationListSlots = kVlmRelationListSessions * 256;
// The highest handle IsValidRltnHdl accepts.
// The highest handle the encoding gives: session 100, relation index 255.
constexpr int32_t kVlmMaxValidRltnHdl = (kVlmRelationListSessions - 1) * 256 + 255;
// The relation index of a session's temporary relation.
constexpr int32_t kVlmTemporaryRltnIdx = 254;

class TRelationList {
public:
  // The one list of the process.
  static TRelationList &Instance();

  // Stores Relation (borrowed, may be null) under Hdl. Raises
  // ELxPreconditionFailed for a handle outside the table.
  void SetRelation(int32_t Hdl, TVlmRelation *Relation);
  // Empties the slot of Hdl; nothing for a handle outside the table.
  void RemoveRelation(int32_t Hdl);
  // The relation stored under Hdl; null when none or out of the table.
  TVlmRelation *GetRelation(int32_t Hdl) const;
  TVlmRelation *GetSessionRelation(int32_t SessHdl, int32_t RltnIdx) const;
  // Hdl in 1..kVlmMaxValidRltnHdl (25599) holding an active relation.
  bool IsValidRltnHdl(int32_t Hdl) const;
  bool IsValidRelation(int32_t SessHdl, int32_t RltnIdx) const;

  // (SessHdl - 1) x 256 + RltnIdx for RltnIdx 1..255; RltnIdx itself when
  // it is 0 or less; -1 (no handle) for an index above 255, which would
  // name another session's relation.
  static int32_t CalcRltnHdl(int32_t SessHdl, int32_t RltnIdx);
  static int32_t GetSessionHandle(int32_t Hdl) { return Hdl / 256 + 1; }
  static int32_t GetRltnIdx(int32_t Hdl) { return Hdl % 256; }
  // The handle of relation index 254 of session SessHdl.
  static int32_t GetTemporaryHandle(int32_t SessHdl) { return CalcRltnHdl(SessHdl, kVlmTemporaryRltnIdx); }

private:
  TRelationList() = default;
  static bool InTable(int32_t Hdl) { return Hdl >= 0 && Hdl < kVlmRelationListSlots; }

  std::array<std::atomic<TVlmRelation *>, kVlmRelationListSlots> FSlots{};
};
