// VlmRelationList: the process-wide relation handle table.
#include "engine/tables/VlmRelationList.h"

#include "engine/foundation/VlmCommon.h"
#include "engine/tables/VlmRelation.h"

// The list is a function-local static, so it is built on the first call and that same object is
// returned to every caller after that.
TRelationList &TRelationList::Instance() {
  static TRelationList list;
  return list;
}

void TRelationList::SetRelation(int32_t Hdl, TVlmRelation *Relation) {
  // The range check comes before indexing, so a handle outside 0..25599, such as the -1 from
  // CalcRltnHdl, never reaches the array.
  Require(InTable(Hdl), "TRelationList::SetRelation: handle " + VlmIntToStr(Hdl) + " out of range");
  FSlots[static_cast<size_t>(Hdl)].store(Relation);
}

void TRelationList::RemoveRelation(int32_t Hdl) {
  // Unlike SetRelation, a handle outside the table is ignored without an error.
  if (InTable(Hdl))
    FSlots[static_cast<size_t>(Hdl)].store(nullptr);
}

TVlmRelation *TRelationList::GetRelation(int32_t Hdl) const {
  return InTable(Hdl) ? FSlots[static_cast<size_t>(Hdl)].load() : nullptr;
}

TVlmRelation *TRelationList::GetSessionRelation(int32_t SessHdl, int32_t RltnIdx) const {
  return GetRelation(CalcRltnHdl(SessHdl, RltnIdx));
}

bool TRelationList::IsValidRltnHdl(int32_t Hdl) const {
  // Handle 0 has a slot but is never valid. The upper bound equals the last slot (99 x 256 + 255 =
  // 25599).
  if (Hdl < 1 || Hdl > kVlmMaxValidRltnHdl)
    return false;
  TVlmRelation *r = GetRelation(Hdl);
  // A relation that is stored here but is not Active still counts as invalid.
  return r != nullptr && r->Active();
}

bool TRelationList::IsValidRelation(int32_t SessHdl, int32_t RltnIdx) const {
  return IsValidRltnHdl(CalcRltnHdl(SessHdl, RltnIdx));
}

int32_t TRelationList::CalcRltnHdl(int32_t SessHdl, int32_t RltnIdx) {
  if (RltnIdx <= 0)
    return RltnIdx;
  if (RltnIdx > 255)
    return -1;
  // Example: session 3, index 5 gives 2 x 256 + 5 = 517. Reading it back, 517 / 256 + 1 = 3 and
  // 517 % 256 = 5.
  return (SessHdl - 1) * 256 + RltnIdx;
}
