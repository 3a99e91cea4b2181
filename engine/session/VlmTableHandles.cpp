#include "engine/session/VlmTableHandles.h"
#include "engine/tables/VlmRelationList.h"

#include <array>
#include <memory>
#include <mutex>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmSession.h"

namespace {

struct TCursor {
  int16_t Handle = 0;
  int16_t SessHdl = 0;
  int RltnIdx = 0;
  std::string Name;
  std::unique_ptr<TVlmAccessor> Accessor;
};

std::mutex gHandlesLock;
std::array<std::unique_ptr<TCursor>, kVlmMaxTableHandles> gHandles; // slot i: handle i + 1

TCursor *FindCursor(int16_t TblHdl) {
  if (TblHdl < 1 || TblHdl > kVlmMaxTableHandles)
    return nullptr;
  std::lock_guard<std::mutex> lock(gHandlesLock);
  return gHandles[static_cast<size_t>(TblHdl - 1)].get();
}

TVlmCatalog *CatalogOf(int16_t SessHdl) {
  TVlmLocalSession *s = TSessionList::Instance().FindLocal(SessHdl);
  return s && s->GetIsOpen() ? &s->Catalog() : nullptr;
}

// Runs Body on the handle's cursor inside the session's flat guard: -101 for
// an empty slot, -100 / -102 for what Body raises, else Body's result.
template <class F> int32_t WithCursor(int16_t TblHdl, F Body) {
  TCursor *c = FindCursor(TblHdl);
  if (!c)
    return vrcInvalidTableHandle;
  int32_t out = 0;
  const int16_t r = VlmFlatGuard(c->SessHdl, [&](TVlmServices &) -> int16_t {
    out = Body(*c);
    return 0;
  });
  return r < 0 ? r : out;
}

// End of walk -19 becomes -11, any other failure -201.
int16_t MoveResult(int16_t R, int16_t Success) {
  if (R >= 0)
    return Success;
  return R == -vecRecordNotFound ? vrcRecordDoesNotExist : vrcTableReadError;
}

void DeleteCursor(std::unique_ptr<TCursor> Cursor) {
  if (!Cursor)
    return;
  Cursor->Accessor.reset();
  if (TVlmCatalog *catalog = CatalogOf(Cursor->SessHdl)) {
    catalog->ReleaseUser(Cursor->RltnIdx);
    catalog->CloseUnneededTables(true, false);
  }
}

void RegisterCloseHook() {
  static std::once_flag once;
  std::call_once(once, [] { VlmAddSessionCloseHook(VlmDeleteSessionTableHandles); });
}

} // namespace

int16_t VlmTableCreate(int32_t RltnHdl, const std::string &Name) {
  RegisterCloseHook();
  // Handles beyond the encoding's bound would wrap onto another session.
  if (RltnHdl < 1 || RltnHdl > kVlmMaxValidRltnHdl)
    return vrcInvalidRelationHandle;
  const int16_t sess = static_cast<int16_t>(RltnHdl / 256 + 1);
  const int index = RltnHdl % 256;
  TVlmCatalog *catalog = CatalogOf(sess);
  TVlmRelation *relation = catalog ? catalog->GetRelation(index) : nullptr;
  if (!relation || !relation->Active())
    return vrcInvalidRelationHandle;
  int16_t handle = 0;
  const int16_t r = VlmFlatGuard(sess, [&](TVlmServices &) -> int16_t {
    auto cursor = std::make_unique<TCursor>();
    cursor->SessHdl = sess;
    cursor->RltnIdx = index;
    cursor->Name = Name;
    cursor->Accessor = std::make_unique<TVlmAccessor>(*relation, Name);
    std::lock_guard<std::mutex> lock(gHandlesLock);
    for (size_t i = 0; i < gHandles.size(); ++i) {
      if (!gHandles[i]) {
        handle = static_cast<int16_t>(i + 1);
        cursor->Handle = handle;
        gHandles[i] = std::move(cursor);
        catalog->AddUser(index);
        return 0;
      }
    }
    return vrcNoFreeRelation;
  });
  return r < 0 ? r : handle;
}

int16_t VlmTableDelete(int16_t TblHdl) {
  if (TblHdl < 1 || TblHdl > kVlmMaxTableHandles)
    return vrcInvalidTableHandle;
  std::unique_ptr<TCursor> gone;
  {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    gone = std::move(gHandles[static_cast<size_t>(TblHdl - 1)]);
  }
  if (!gone)
    return vrcInvalidTableHandle;
  const int16_t sess = gone->SessHdl;
  const int16_t r = VlmFlatGuard(sess, [&](TVlmServices &) -> int16_t {
    DeleteCursor(std::move(gone));
    return 0;
  });
  return r == vrcInvalidSessionHandle ? int16_t{0} : r;
}

void VlmDeleteSessionTableHandles(int16_t SessHdl) {
  std::vector<std::unique_ptr<TCursor>> gone;
  {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    for (auto &slot : gHandles)
      if (slot && slot->SessHdl == SessHdl)
        gone.push_back(std::move(slot));
  }
  for (auto &c : gone) {
    try {
      DeleteCursor(std::move(c));
    } catch (...) {
      // the database is closing: what is left goes with it
    }
  }
}

TVlmAccessor *VlmTableAccessor(int16_t TblHdl) {
  TCursor *c = FindCursor(TblHdl);
  return c ? c->Accessor.get() : nullptr;
}

int16_t VlmTableGetNumFields(int16_t TblHdl) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->Relation().ColumnCount(); }));
}

int16_t VlmTableGetDataType(int16_t TblHdl, int16_t FieldNo) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    TVlmRelation &r = C.Accessor->Relation();
    return FieldNo < 1 || FieldNo > r.ColumnCount() ? int32_t{vrcUnknownColumn} : r.GetDataType(FieldNo);
  }));
}

int16_t VlmTableGetRltnVersion(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->Relation().Level(); }));
}

int32_t VlmTableGetRltnHdl(int16_t TblHdl) {
  return WithCursor(TblHdl, [](TCursor &C) { return (C.SessHdl - 1) * 256 + C.RltnIdx; });
}

int32_t VlmTableGetRecSize(int16_t TblHdl) {
  return WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->Relation().RecordSize(); });
}

int16_t VlmTableGetRecord(int16_t TblHdl, void *Buffer, int32_t Size) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int32_t need = C.Accessor->Relation().RecordSize();
    if (!Buffer || Size < need)
      return vrcBufferTooSmall;
    C.Accessor->GetRecord(static_cast<uint8_t *>(Buffer));
    return 0;
  }));
}

int16_t VlmTableMoveBy(int16_t TblHdl, int32_t Delta) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [&](TCursor &C) { return MoveResult(C.Accessor->MoveBy(Delta), 0); }));
}

int16_t VlmTableFirst(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(TblHdl, [](TCursor &C) { return MoveResult(C.Accessor->First(), 1); }));
}

int16_t VlmTableLast(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(TblHdl, [](TCursor &C) { return MoveResult(C.Accessor->Last(), 1); }));
}

int32_t VlmTableSetRecNo(int16_t TblHdl, int32_t RecNo) {
  return WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int16_t r = C.Accessor->GotoRecord(RecNo);
    return r < 0 ? MoveResult(r, 0) : C.Accessor->CurrentRecordNo();
  });
}

int32_t VlmTableGetRowCount(int16_t TblHdl) {
  return WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->GetRecordCount(); });
}

int32_t VlmTableGetRecNo(int16_t TblHdl) {
  return WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->CurrentRecordNo(); });
}

int32_t VlmTableGetSeqNo(int16_t TblHdl) {
  return WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->GetSequenceNo(); });
}

int32_t VlmTableInitGetBlob(int16_t TblHdl, int16_t FieldNo, int32_t MaxSize, int16_t &BlobType) {
  return WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    if (FieldNo < 1 || FieldNo > C.Accessor->Relation().ColumnCount())
      return vrcUnknownColumn;
    const int32_t size = C.Accessor->InitGetBlob(FieldNo, MaxSize, BlobType);
    return size < 0 ? vrcEngineError : size;
  });
}

int32_t VlmTablePerformGetBlob(int16_t TblHdl, void *Destination, int32_t Size) {
  return WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int32_t copied = C.Accessor->GetBlobChunk(0, Size, Destination);
    C.Accessor->DoneGetBlob();
    return copied < 0 ? vrcRecordDoesNotExist : copied;
  });
}

int16_t VlmTableCompareBookmarks(int16_t TblHdl, int32_t Bookmark1, int32_t Bookmark2) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &) -> int32_t {
    return Bookmark1 < Bookmark2 ? -1 : (Bookmark1 > Bookmark2 ? 1 : 0);
  }));
}
