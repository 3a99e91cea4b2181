/*
 * Maps small integer table handles onto cursors over relations of open local sessions, and offers
 * each cursor operation as a flat call that returns a numeric result code. VlmTableCreate reserves
 * the lowest free slot of a fixed, mutex-protected table, opens a TVlmCursor on the relation named
 * by an encoded relation handle, and registers once a session-close hook so that
 * VlmDeleteSessionTableHandles drops a closing session's handles. Every other call finds the slot
 * by handle and runs its work through WithCursor inside the owning session's flat guard, so raised
 * errors become codes; writes go through Changing or PutField, which add the read-only and
 * edit-state checks. Deletion takes the slot out under the lock first, then closes the cursor and
 * lets the catalog close tables no longer needed.
 */
#include "engine/session/VlmTableHandles.h"
#include "engine/tables/VlmRelationList.h"

#include <array>
#include <memory>
#include <mutex>

#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmSession.h"

namespace {

// A slot of the handle table: the cursor and what its deletion needs.
struct TCursor {
  int16_t Handle = 0;
  // The owning session, used to pick the guard for every call and to find all handles of a session
  // when it closes.
  int16_t SessHdl = 0;
  // Index of the relation inside the session's catalog; with SessHdl it rebuilds the relation
  // handle.
  int RltnIdx = 0;
  // Owns the cursor; null only while VlmTableCreate is still opening it.
  std::unique_ptr<TVlmCursor> Cursor;
  // Points into the object Cursor owns, so it is valid only while Cursor lives; DeleteCursor
  // clears it before the cursor goes.
  TVlmAccessor *Accessor = nullptr; // the cursor's
};

std::mutex gHandlesLock;
// The slot index is the handle minus one, so handles run from 1 to kVlmMaxTableHandles; an empty
// unique_ptr is a free handle.
std::array<std::unique_ptr<TCursor>, kVlmMaxTableHandles> gHandles; // slot i: handle i + 1

TCursor *FindCursor(int16_t TblHdl) {
  // The range check comes before the lock so out-of-range handles, zero and negatives included,
  // never index the array.
  if (TblHdl < 1 || TblHdl > kVlmMaxTableHandles)
    return nullptr;
  std::lock_guard<std::mutex> lock(gHandlesLock);
  // The lock covers only the lookup; the pointer is used after it is released.
  return gHandles[static_cast<size_t>(TblHdl - 1)].get();
}

TVlmCatalog *CatalogOf(int16_t SessHdl) {
  TVlmLocalSession *s = TSessionList::Instance().FindLocal(SessHdl);
  // A session that exists but is not open counts as absent.
  return s && s->GetIsOpen() ? &s->Catalog() : nullptr;
}

// Runs Body on the handle's cursor inside the session's flat guard: -101 for
// an empty slot, -100 / -102 for what Body raises, else Body's result.
template <class F> int32_t WithCursor(int16_t TblHdl, F Body) {
  TCursor *c = FindCursor(TblHdl);
  if (!c)
    return vrcInvalidTableHandle;
  // Body's result travels out through this capture, because the guard's callback returns only its
  // own status.
  int32_t out = 0;
  const int16_t r = VlmFlatGuard(c->SessHdl, [&](TVlmServices &) -> int16_t {
    out = Body(*c);
    return 0;
  });
  // A negative guard status wins over Body's result; otherwise Body's value, negative codes
  // included, is returned unchanged.
  return r < 0 ? r : out;
}

void DeleteCursor(std::unique_ptr<TCursor> Cursor) {
  if (!Cursor)
    return;
  // The accessor lives inside the cursor, so the pointer is dropped before the cursor is closed
  // and freed.
  Cursor->Accessor = nullptr;
  if (Cursor->Cursor)
    Cursor->Cursor->Close();
  // Only once the cursor is gone has its accessor released the relation, which is why the catalog
  // clean-up follows rather than precedes this reset.
  Cursor->Cursor.reset();
  // the cursor's accessor gave up the relation
  if (TVlmCatalog *catalog = CatalogOf(Cursor->SessHdl))
    catalog->CloseUnneededTables(true, false);
}

void RegisterCloseHook() {
  static std::once_flag once;
  // call_once keeps the session-close hook from being added twice when several threads create
  // their first handles at once.
  std::call_once(once, [] { VlmAddSessionCloseHook(VlmDeleteSessionTableHandles); });
}

} // namespace

int16_t VlmTableCreate(int32_t RltnHdl, const std::string &Name) {
  RegisterCloseHook();
  // Handles beyond the encoding's bound would wrap onto another session.
  if (RltnHdl < 1 || RltnHdl > kVlmMaxValidRltnHdl)
    return vrcInvalidRelationHandle;
  // A relation handle packs session and relation index as (session - 1) * 256 + index; e.g. 513
  // gives session 3, index 1, and VlmTableGetRltnHdl rebuilds 513 from them.
  const int16_t sess = static_cast<int16_t>(RltnHdl / 256 + 1);
  const int index = RltnHdl % 256;
  TVlmLocalSession *session = TSessionList::Instance().FindLocal(sess);
  TVlmCatalog *catalog = session && session->GetIsOpen() ? &session->Catalog() : nullptr;
  TVlmRelation *relation = catalog ? catalog->GetRelation(index) : nullptr;
  // Both an unknown index and an inactive relation answer vrcInvalidRelationHandle, before any
  // slot is taken.
  if (!relation || !relation->Active())
    return vrcInvalidRelationHandle;
  int16_t handle = 0;
  const int16_t r = VlmFlatGuard(session->Services(), [&]() -> int16_t {
    auto slot = std::make_unique<TCursor>();
    slot->SessHdl = sess;
    slot->RltnIdx = index;
    {
      std::lock_guard<std::mutex> lock(gHandlesLock);
      // Takes the lowest free slot: with handles 1 and 2 in use and slot 3 empty, the new handle
      // is 3.
      for (size_t i = 0; i < gHandles.size() && handle == 0; ++i)
        if (!gHandles[i])
          handle = static_cast<int16_t>(i + 1);
      if (handle == 0)
        return vrcNoFreeRelation;
      slot->Handle = handle;
      // the slot is taken now; the cursor is filled in below
      gHandles[static_cast<size_t>(handle - 1)] =
          std::make_unique<TCursor>(TCursor{handle, sess, index, nullptr, nullptr});
    }
    std::unique_ptr<TVlmCursor> cursor;
    int16_t opened = 0;
    try {
      cursor = std::make_unique<TVlmCursor>(handle, *session, index, Name);
      opened = cursor->Open();
    } catch (...) {
      std::lock_guard<std::mutex> lock(gHandlesLock);
      gHandles[static_cast<size_t>(handle - 1)].reset();
      throw;
    }
    std::lock_guard<std::mutex> lock(gHandlesLock);
    // A negative Open result also frees the slot; the cursor itself goes with the local unique_ptr
    // when the lambda returns.
    if (opened < 0) {
      gHandles[static_cast<size_t>(handle - 1)].reset();
      return vrcEngineError;
    }
    slot->Accessor = &cursor->Accessor();
    slot->Cursor = std::move(cursor);
    // Replacing the placeholder with the filled slot makes the handle usable by every other call.
    gHandles[static_cast<size_t>(handle - 1)] = std::move(slot);
    return 0;
  });
  // On success the guard returns 0 and the caller receives the handle; any negative status comes
  // back instead.
  return r < 0 ? r : handle;
}

int16_t VlmTableDelete(int16_t TblHdl) {
  if (TblHdl < 1 || TblHdl > kVlmMaxTableHandles)
    return vrcInvalidTableHandle;
  std::unique_ptr<TCursor> gone;
  {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    // Taking the slot out under the lock means no later lookup can find this handle while its
    // cursor is closed.
    gone = std::move(gHandles[static_cast<size_t>(TblHdl - 1)]);
  }
  if (!gone)
    return vrcInvalidTableHandle;
  const int16_t sess = gone->SessHdl;
  const int16_t r = VlmFlatGuard(sess, [&](TVlmServices &) -> int16_t {
    DeleteCursor(std::move(gone));
    return 0;
  });
  // A session already gone makes the deletion count as success; the slot has been taken out of the
  // table either way.
  return r == vrcInvalidSessionHandle ? int16_t{0} : r;
}

void VlmDeleteSessionTableHandles(int16_t SessHdl) {
  std::vector<std::unique_ptr<TCursor>> gone;
  {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    // Slots are only gathered under the lock; closing happens after it is released, since
    // DeleteCursor reaches into the session list and catalog.
    for (auto &slot : gHandles)
      if (slot && slot->SessHdl == SessHdl)
        gone.push_back(std::move(slot));
  }
  for (auto &c : gone) {
    // Each cursor is deleted on its own, so one failure does not stop the rest.
    try {
      DeleteCursor(std::move(c));
    } catch (...) {
      // the database is closing: what is left goes with it, the failure is
      // kept as the session's last error
      if (TVlmLocalSession *session = TSessionList::Instance().FindLocal(SessHdl))
        (void)VlmRecordException(session->Services());
    }
  }
}

TVlmAccessor *VlmTableAccessor(int16_t TblHdl) {
  TCursor *c = FindCursor(TblHdl);
  // Both getters return null for an invalid or free handle and bypass the session guard.
  return c ? c->Accessor : nullptr;
}

TVlmCursor *VlmTableCursor(int16_t TblHdl) {
  TCursor *c = FindCursor(TblHdl);
  return c ? c->Cursor.get() : nullptr;
}

int16_t VlmTableGetNumFields(int16_t TblHdl) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->Relation().ColumnCount(); }));
}

int16_t VlmTableGetDataType(int16_t TblHdl, int16_t FieldNo) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    TVlmRelation &r = C.Accessor->Relation();
    // Field numbers are 1-based; anything outside 1..ColumnCount yields vrcUnknownColumn instead
    // of a type.
    return FieldNo < 1 || FieldNo > r.ColumnCount() ? int32_t{vrcUnknownColumn} : r.GetDataType(FieldNo);
  }));
}

int16_t VlmTableGetRltnVersion(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->Relation().Level(); }));
}

int32_t VlmTableGetRltnHdl(int16_t TblHdl) {
  // Rebuilds the packed relation handle from the slot, e.g. session 3, index 1 gives 2 * 256 + 1 =
  // 513.
  return WithCursor(TblHdl, [](TCursor &C) { return (C.SessHdl - 1) * 256 + C.RltnIdx; });
}

int32_t VlmTableGetRecSize(int16_t TblHdl) {
  return WithCursor(TblHdl, [](TCursor &C) { return C.Accessor->Relation().RecordSize(); });
}

int16_t VlmTableGetRecord(int16_t TblHdl, void *Buffer, int32_t Size) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int32_t need = C.Accessor->Relation().RecordSize();
    // A null buffer is reported like one too small; the buffer must hold at least a whole record
    // of the relation.
    if (!Buffer || Size < need)
      return vrcBufferTooSmall;
    C.Cursor->GetRecord(static_cast<uint8_t *>(Buffer));
    return 0;
  }));
}

int16_t VlmTableMoveBy(int16_t TblHdl, int32_t Delta) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) { return C.Cursor->MoveBy(Delta); }));
}

int16_t VlmTableFirst(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(TblHdl, [](TCursor &C) { return C.Cursor->First(); }));
}

int16_t VlmTableLast(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(TblHdl, [](TCursor &C) { return C.Cursor->Last(); }));
}

int32_t VlmTableSetRecNo(int16_t TblHdl, int32_t RecNo) {
  return WithCursor(TblHdl, [&](TCursor &C) { return C.Cursor->SetRecordNo(RecNo); });
}

int32_t VlmTableGetRowCount(int16_t TblHdl) {
  return WithCursor(TblHdl, [](TCursor &C) { return C.Cursor->GetRecordCount(); });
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
    // A negative size from the accessor is reported as vrcEngineError, a non-negative one is
    // returned as is.
    const int32_t size = C.Accessor->InitGetBlob(FieldNo, MaxSize, BlobType);
    return size < 0 ? vrcEngineError : size;
  });
}

int32_t VlmTablePerformGetBlob(int16_t TblHdl, void *Destination, int32_t Size) {
  return WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    // A null destination with a positive size ends the transfer without copying; a null
    // destination with size 0 still reads.
    if (!Destination && Size > 0) {
      // no place for the bytes: the transfer ends, nothing is written
      C.Accessor->DoneGetBlob();
      return vrcWrongContext;
    }
    // Reads up to Size bytes from offset 0 of the blob prepared by VlmTableInitGetBlob, then
    // always ends the transfer, so each prepared blob can be read once.
    const int32_t copied = C.Accessor->GetBlobChunk(0, Size, Destination);
    C.Accessor->DoneGetBlob();
    // A negative copy count is reported as vrcRecordDoesNotExist.
    return copied < 0 ? vrcRecordDoesNotExist : copied;
  });
}

int16_t VlmTableCompareBookmarks(int16_t TblHdl, int32_t Bookmark1, int32_t Bookmark2) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &) -> int32_t {
    // Bookmarks compare as plain numbers; the handle is still checked and the call still runs
    // under the session guard.
    return Bookmark1 < Bookmark2 ? -1 : (Bookmark1 > Bookmark2 ? 1 : 0);
  }));
}

namespace {

// Copies Text into a zero-terminated field of N characters (cut to fit;
// a text of exactly N characters fills the field without terminator).
template <size_t N> void PutText(char16_t (&Field)[N], const std::u16string &Text) {
  const size_t n = std::min(Text.size(), N);
  std::copy_n(Text.begin(), n, Field);
  std::fill(Field + n, Field + N, u'\0');
}

std::u16string Wide(const std::string &Utf8) {
  std::u16string out;
  out.reserve(Utf8.size());
  // Each step decodes one UTF-8 sequence chosen by its lead byte; a lead byte with too few bytes
  // left is decoded with a shorter form or, at the last position, kept as its own value.
  for (size_t i = 0; i < Utf8.size();) {
    const auto c = static_cast<unsigned char>(Utf8[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0 && i + 3 < Utf8.size() + 0) {
      cp = ((c & 0x07u) << 18) | ((Utf8[i + 1] & 0x3Fu) << 12) | ((Utf8[i + 2] & 0x3Fu) << 6) |
           (Utf8[i + 3] & 0x3Fu);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < Utf8.size()) {
      cp = ((c & 0x0Fu) << 12) | ((Utf8[i + 1] & 0x3Fu) << 6) | (Utf8[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < Utf8.size()) {
      cp = ((c & 0x1Fu) << 6) | (Utf8[i + 1] & 0x3Fu);
      len = 2;
    }
    // Code points above the 16-bit range become a surrogate pair, e.g. U+1F600: 0x1F600 - 0x10000
    // = 0xF600 gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

} // namespace

int16_t VlmTableGetFieldSpec(int16_t TblHdl, int16_t FieldNo, TVlmFieldSpec &Spec) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    TVlmRelation &r = C.Accessor->Relation();
    if (FieldNo < 1 || FieldNo > r.ColumnCount())
      return vrcUnknownColumn;
    const TVlmColumnDef &def = r.GetColumnDef(FieldNo);
    // The whole spec is zeroed first, so fields a column does not set, such as the formula of a
    // non-calculated column, read as empty.
    std::memset(&Spec, 0, sizeof Spec);
    Spec.No = FieldNo;
    PutText(Spec.Name, Wide(def.Name));
    // Only the low byte of the column options fits into the spec.
    Spec.Options = static_cast<uint8_t>(def.Options & 0xFF);
    if (def.FCalculation)
      PutText(Spec.RangeOrFormula, Wide(def.FCalculation->Source()));
    const TVlmDataTypeKey &key = def.DataType->Key();
    std::string select;
    // The select text is the data type's enum item names joined by commas, e.g. "Red,Green,Blue";
    // it is empty for types without items.
    for (const TVlmEnumItem &item : key.Items)
      select += (select.empty() ? "" : ",") + item.Name;
    // Link columns replace the item list with the name of their linked table.
    if (const auto *adl = dynamic_cast<const TVlmAdlColumnDef *>(&def))
      select = adl->LinkedTable;
    PutText(Spec.SelectOrLink, Wide(select));
    Spec.FldType = def.ColumnType();
    // A nonzero maximum length is reported; otherwise the precision is.
    Spec.Param = key.MaxLength != 0 ? static_cast<int32_t>(key.MaxLength) : key.Precision;
    Spec.InternalPosition = static_cast<int16_t>(def.Position);
    Spec.InternalSize = static_cast<int16_t>(def.Size);
    return 0;
  }));
}

int16_t VlmTableCanModify(int16_t TblHdl) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [](TCursor &C) -> int32_t { return C.Cursor->CanModify() ? 1 : 0; }));
}

int16_t VlmTableIsSequenced(int16_t TblHdl) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [](TCursor &C) -> int32_t { return C.Cursor->IsSequenced() ? 1 : 0; }));
}

int32_t VlmTableSetSeqNo(int16_t TblHdl, int32_t SeqNo) {
  return WithCursor(TblHdl, [&](TCursor &C) { return C.Cursor->SetSequenceNo(SeqNo); });
}

int16_t VlmTableRefresh(int16_t TblHdl, bool CheckNet) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int16_t r = C.Cursor->Refresh(CheckNet);
    // Negative refresh results all become vrcEngineError; non-negative ones pass through.
    return r < 0 ? int32_t{vrcEngineError} : r;
  }));
}

int16_t VlmTableSetSQLFilter(int16_t TblHdl, const std::string &Filter, int32_t Mode, bool Background) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int16_t r = C.Cursor->SetUserSqlFilter(Filter, tesVelsql, Mode, Background);
    // vrcInvalidCondition is kept so callers can tell an unparsable filter text from an engine
    // failure; other negatives become vrcEngineError.
    return r < 0 && r != vrcInvalidCondition ? int32_t{vrcEngineError} : r;
  }));
}

int16_t VlmTableActivateFilter(int16_t TblHdl, bool Activate) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int16_t r = Activate ? C.Cursor->ActivateFilter() : C.Cursor->DeactivateFilter();
    return r < 0 ? int32_t{vrcEngineError} : r;
  }));
}

int16_t VlmTableSetChangeCallback(int16_t TblHdl, TVlmTableCallback Callback) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    C.Cursor->SetChangeCallback(std::move(Callback));
    return 0;
  }));
}

int16_t VlmTableSetIndex(int16_t TblHdl, const std::string &IndexName, bool Reverse) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int16_t r = C.Cursor->SetIndex(IndexName, Reverse);
    // A missing index keeps its own code; every other negative result becomes vrcEngineError.
    return r < 0 && r != vrcIndexDoesNotExist ? int32_t{vrcEngineError} : r;
  }));
}

int16_t VlmTableSetSortOrder(int16_t TblHdl, const std::string &SortOrder) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    const int16_t r = C.Cursor->SetSortOrder(SortOrder);
    // Both an invalid definition and a missing index keep their own codes; other negatives become
    // vrcEngineError.
    return r < 0 && r != vrcInvalidIndexDefinition && r != vrcIndexDoesNotExist ? int32_t{vrcEngineError} : r;
  }));
}

int16_t VlmTableAddMark(int16_t TblHdl, int32_t RecNo) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    C.Cursor->AddMark(RecNo);
    return 0;
  }));
}

int16_t VlmTableRemoveMark(int16_t TblHdl, int32_t RecNo) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    C.Cursor->RemoveMark(RecNo);
    return 0;
  }));
}

int16_t VlmTableIsMarked(int16_t TblHdl, int32_t RecNo) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->IsMarked(RecNo) ? 1 : 0; }));
}

int32_t VlmTableCountMarks(int16_t TblHdl) {
  return WithCursor(TblHdl, [](TCursor &C) { return C.Cursor->CountMarks(); });
}

int32_t VlmTableGetMarks(int16_t TblHdl, int32_t *Buffer, int32_t Capacity) {
  // Buffer and Capacity go straight to the cursor, which decides how many marks are written and
  // what is returned.
  return WithCursor(TblHdl, [&](TCursor &C) { return C.Cursor->GetMarks(Buffer, Capacity); });
}

int16_t VlmTableClearMarks(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(TblHdl, [](TCursor &C) -> int32_t {
    C.Cursor->ClearMarks();
    return 0;
  }));
}

int16_t VlmTableGotoMark(int16_t TblHdl, int32_t Delta, bool Restart) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->GotoMark(Delta, Restart); }));
}

// ============================================================ writing

namespace {

// Runs a change on the handle's cursor: -30 when its relation may not be
// changed at all.
template <class F> int16_t Changing(int16_t TblHdl, F Body) {
  // A read-only relation is refused before Body runs, and the permission error is stored as the
  // relation's services' last error so callers can query it.
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    if (!C.Cursor->CanModify()) {
      C.Accessor->Relation().Services().SetLastError(vecPermissionDenied, TVlmArgs{});
      return vrcTableReadOnly;
    }
    return Body(C);
  }));
}

// A column value of the work record: -10 for a column number outside the
// columns, -57 when not editing, -100 for the accessor's failure.
template <class F> int16_t PutField(int16_t TblHdl, int16_t FieldNo, F Put) {
  // Checks run in order: column range first, then edit state, so a bad column number in browse
  // mode still yields vrcUnknownColumn.
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    if (FieldNo < 1 || FieldNo > C.Accessor->Relation().ColumnCount())
      return vrcUnknownColumn;
    if (C.Accessor->EditState() == esBrowse)
      return vrcNotEditing;
    // Any negative accessor result is reported as vrcEngineError; success always returns 0.
    return Put(*C.Accessor) < 0 ? int32_t{vrcEngineError} : 0;
  }));
}

template <class Set> int16_t PutTyped(int16_t TblHdl, int16_t FieldNo, const TVlmDataType *Type, Set SetIt) {
  // The value is built in a temporary holder by SetIt and passed to SetValue together with the
  // type it was built with.
  return PutField(TblHdl, FieldNo, [&](TVlmAccessor &A) {
    TVlmValueHolder v;
    SetIt(*v);
    return A.SetValue(FieldNo, *v, Type);
  });
}

} // namespace

int16_t VlmTableEdit(int16_t TblHdl) {
  return Changing(TblHdl, [](TCursor &C) -> int32_t { return C.Cursor->Edit(); });
}

int16_t VlmTableAppend(int16_t TblHdl) {
  return Changing(TblHdl, [](TCursor &C) -> int32_t { return C.Cursor->Append(); });
}

// Insert has no separate behaviour: it appends.
int16_t VlmTableInsert(int16_t TblHdl) { return VlmTableAppend(TblHdl); }

int16_t VlmTableAppendDuplicate(int16_t TblHdl) {
  return Changing(TblHdl, [](TCursor &C) -> int32_t { return C.Cursor->AppendDuplicate(); });
}

int16_t VlmTableAppendLinked(int16_t TblHdl, int16_t PrimaryHdl) {
  return Changing(TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->AppendLinked(PrimaryHdl); });
}

int16_t VlmTablePost(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(TblHdl, [](TCursor &C) -> int32_t {
    // Confirms whichever change is open; in browse state nothing is posted and vrcNotEditing comes
    // back.
    switch (C.Accessor->EditState()) {
    case esAppend:
      return C.Cursor->AppendConfirm();
    case esEdit:
      return C.Cursor->EditConfirm();
    default:
      return vrcNotEditing;
    }
  }));
}

int16_t VlmTableCancel(int16_t TblHdl) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [](TCursor &C) -> int32_t { return C.Cursor->EditCancel(); }));
}

int16_t VlmTableDeleteRecord(int16_t TblHdl) {
  return Changing(TblHdl, [](TCursor &C) -> int32_t { return C.Cursor->DeleteRecord(); });
}

int16_t VlmTableGetEditState(int16_t TblHdl) {
  return static_cast<int16_t>(WithCursor(
      TblHdl, [](TCursor &C) -> int32_t { return static_cast<int32_t>(C.Accessor->EditState()); }));
}

int16_t VlmTableSetRecord(int16_t TblHdl, const void *Buffer, int32_t Size) {
  return static_cast<int16_t>(WithCursor(TblHdl, [&](TCursor &C) -> int32_t {
    // A null buffer is reported like one too small; the buffer must hold a whole record.
    if (!Buffer || Size < C.Accessor->Relation().RecordSize())
      return vrcBufferTooSmall;
    return C.Cursor->SetRecord(static_cast<const uint8_t *>(Buffer));
  }));
}

int16_t VlmTablePutFieldAsString(int16_t TblHdl, int16_t FieldNo, const std::u16string &Text) {
  return PutField(TblHdl, FieldNo, [&](TVlmAccessor &A) { return A.SetAsStringW(FieldNo, Text); });
}

int16_t VlmTablePutFieldAsInteger(int16_t TblHdl, int16_t FieldNo, int64_t Value) {
  // Each typed setter picks a fixed type at the newest level once per call and hands it to
  // PutTyped together with the value.
  const TVlmDataType *type = TVlmDataType::GetDataType(ctInt64, false, kVlmNewestLevel);
  return PutTyped(TblHdl, FieldNo, type, [&](TVlmDataValue &V) { type->SetInteger(V, Value); });
}

int16_t VlmTablePutFieldAsFloat(int16_t TblHdl, int16_t FieldNo, double Value) {
  const TVlmDataType *type = TVlmDataType::GetFloatType(ctFloat, false, -1, kVlmNewestLevel);
  return PutTyped(TblHdl, FieldNo, type, [&](TVlmDataValue &V) { type->SetDouble(V, Value); });
}

int16_t VlmTablePutFieldAsBoolean(int16_t TblHdl, int16_t FieldNo, bool Value) {
  const TVlmDataType *type = TVlmDataType::GetDataType(ctBoolean, false, kVlmNewestLevel);
  return PutTyped(TblHdl, FieldNo, type, [&](TVlmDataValue &V) { type->SetInteger(V, Value ? 1 : 0); });
}

int16_t VlmTablePutFieldAsTimeStamp(int16_t TblHdl, int16_t FieldNo, TVlmTimeStamp Value) {
  const TVlmDataType *type = TVlmDataType::GetDateTimeType(ctDateTime, false, 3, kVlmNewestLevel);
  return PutTyped(TblHdl, FieldNo, type, [&](TVlmDataValue &V) { type->SetTimeStamp(V, Value); });
}

int16_t VlmTablePutFieldNull(int16_t TblHdl, int16_t FieldNo) {
  return PutField(TblHdl, FieldNo, [&](TVlmAccessor &A) { return A.SetNull(FieldNo); });
}

int16_t VlmTableSetFieldAsString(int16_t TblHdl, const std::string &FieldName, const std::u16string &Text) {
  // Unlike the Put calls, neither the column range nor the edit state is checked here; the cursor
  // resolves FieldName.
  return static_cast<int16_t>(WithCursor(
      TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->SetFieldAsStringW(nullptr, FieldName, Text); }));
}

int16_t VlmTableInitSetBlob(int16_t TblHdl, int16_t FieldNo, int32_t Size) {
  // Blobs written in pieces need InitSetBlob, then SetBlobChunk calls, then DoneSetBlob;
  // VlmTableSetBlob does the same in one call.
  return static_cast<int16_t>(
      WithCursor(TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->InitSetBlob(FieldNo, Size); }));
}

int16_t VlmTableSetBlobChunk(int16_t TblHdl, int32_t Start, int32_t Size, const void *Source) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->SetBlobChunk(Start, Size, Source); }));
}

int16_t VlmTableDoneSetBlob(int16_t TblHdl) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [](TCursor &C) -> int32_t { return C.Cursor->DoneSetBlob(); }));
}

int16_t VlmTableSetBlob(int16_t TblHdl, int16_t FieldNo, const void *Source, int32_t Size) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->SetBlob(FieldNo, Source, Size); }));
}

int16_t VlmTableDeleteMarkedRecords(int16_t TblHdl,
                                    const std::function<int(int64_t, int64_t)> &ProgressFunc) {
  return Changing(TblHdl, [&](TCursor &C) -> int32_t {
    const int16_t r = C.Cursor->DeleteMarkedRecords(ProgressFunc);
    // vrcWrongContext and vrcTableLocked keep their own codes; any other negative result becomes
    // vrcEngineError.
    return r < 0 && r != vrcWrongContext && r != vrcTableLocked ? int32_t{vrcEngineError} : r;
  });
}

int16_t VlmTableSortMarks(int16_t TblHdl, const std::string &SortOrder) {
  return static_cast<int16_t>(
      WithCursor(TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->SortMarks(SortOrder); }));
}

int16_t VlmTableLocate(int16_t TblHdl, const std::string &Filter, int32_t Mode) {
  // Unlike the SQL filter call, the cursor's result is passed through unchanged.
  return static_cast<int16_t>(
      WithCursor(TblHdl, [&](TCursor &C) -> int32_t { return C.Cursor->Locate(Filter, tesVelsql, Mode); }));
}
