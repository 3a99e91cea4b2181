// VlmCursorEdit: editing through a cursor — append, edit, confirm and
// cancel (keeping the static filter lists current), deleting the current
// and the marked records, the record image a client reads and writes, and
// blob writing. TVlmCursor members; the class is declared in VlmCursor.h.
//
// The accessor does the work; this unit maps its results onto the flat
// codes: -25 a record that cannot be written, -31 a record that cannot be
// had for editing, -20 one that cannot be deleted, -57 an operation that
// needs the edit or append state, -55 / -56 a blob transfer already running
// / missing, -10 a column that does not fit. The engine error behind a
// failure stays recorded in the session's services.
#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmAdlModel.h"
#include "engine/session/VlmCursor.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/tables/VlmRelation.h"

namespace {

bool IsBlockColumn(int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

// A negative accessor result becomes Code; the engine error stays
// recorded.
int16_t Mapped(int32_t R, int16_t Code) { return R < 0 ? Code : int16_t{0}; }

} // namespace

int16_t TVlmCursor::Append() { return Mapped(FAccessor->Append(), vrcCannotWrite); }

int16_t TVlmCursor::AppendDuplicate() { return Mapped(FAccessor->AppendDuplicate(), vrcCannotWrite); }

int16_t TVlmCursor::AppendLinked(int16_t PrimaryHdl) {
  TVlmCursor *primary = VlmTableCursor(PrimaryHdl);
  if (!primary || primary->FSession != FSession || primary == this)
    return vrcWrongContext;
  if (FAccessor->Append() < 0)
    return vrcCannotWrite;
  TVlmCatalog &catalog = FSession->Catalog();
  TVlmAdlModel &model = catalog.AdlModel();
  // the model as it was comes back however this ends
  struct TRestore {
    TVlmAdlModel &Model;
    int16_t Marker;
    TVlmRltnIdx Primary;
    ~TRestore() {
      Model.ReleaseLinks(Marker);
      Model.SetPrimaryRltnIdx(Primary);
    }
  } restore{model, model.MarkStaticLinks(), model.PrimaryRltnIdx()};
  try {
    if (!FStaticLink.empty()) {
      std::string left, rightSpec, leftSpec, right;
      VlmCheckRecorded(Services(), catalog.SplitLink(FStaticLink, left, rightSpec, leftSpec, right));
      // a side written "[]" stands for the record id of its table
      auto resolve = [&](const std::string &Table, std::string &Spec) {
        TVlmRelation *rel = catalog.GetRelation(catalog.FindRltnIdx(Table));
        if (Spec.empty() && rel && rel->HasRecordId())
          Spec = rel->GetFieldName(rel->RecordIdFieldNo());
      };
      resolve(left, leftSpec);
      resolve(right, rightSpec);
      std::string link;
      TVlmCatalog::ComposeLink(left, right, link, rightSpec, leftSpec);
      VlmCheckRecorded(Services(), model.AppendStaticLink(link));
    }
    model.SetPrimaryRltnIdx(static_cast<TVlmRltnIdx>(primary->FRltnIdx));
    if (model.GetParentRltnIdx(FRltnIdx) != primary->FRltnIdx || model.GetLinkType(FRltnIdx) == altBackLink ||
        model.GetOwnLinkIndexNo(FRltnIdx) < 0 || primary->FAccessor->CurrentRecordNo() <= 0)
      return 0;
    const std::unique_ptr<TVlmSortDef> own = model.GetOwnLinkIndexVector(FRltnIdx);
    const std::unique_ptr<TVlmSortDef> parent = model.GetParentLinkIndexVector(FRltnIdx);
    TVlmRelation &parentRel = primary->Relation();
    for (size_t level = 0; own && parent && level < own->Items.size() && level < parent->Items.size();
         ++level) {
      const int to = own->Items[level].ColumnNo, from = parent->Items[level].ColumnNo;
      if (to < 1 || from < 1)
        continue; // a calculated level names no column
      TVlmValueHolder v;
      if (primary->FAccessor->GetValue(from, *v) < 0 ||
          FAccessor->SetValue(to, *v, parentRel.GetColumnDef(from).DataType) < 0)
        VlmRaiseRecorded(Services());
    }
    return 0;
  } catch (...) {
    (void)VlmRecordException(Services());
    return vrcEngineError;
  }
}

int16_t TVlmCursor::AppendConfirm() { return Confirm(true); }

int16_t TVlmCursor::EditConfirm() { return Confirm(false); }

int16_t TVlmCursor::Confirm(bool Append) {
  if (FAccessor->EditState() != (Append ? esAppend : esEdit))
    return vrcNotEditing;
  const int32_t edited = FAccessor->WorkRecordNo();
  const int32_t r = FAccessor->Post();
  if (r < 0)
    return vrcCannotWrite;
  const int32_t recNo = Append ? r : edited;
  if (recNo > 0) {
    // the record is written; a list that cannot follow is recomputed at the
    // next refresh
    try {
      UpdateStaticFilters(recNo, Append);
    } catch (...) {
      (void)VlmRecordException(Services());
      FDirtyFlag = true;
    }
  }
  // the posted record may have left the walk (a filter, a range, a list)
  if (!FAccessor->IsValidRecord()) {
    int16_t moved = FAccessor->Next();
    if (moved == -vecRecordNotFound)
      moved = FAccessor->Prior();
    if (moved == -vecRecordNotFound)
      moved = FAccessor->First();
    if (moved < 0)
      FAccessor->ToBoT();
  }
  return 0;
}

void TVlmCursor::PutSorted(TVlmBookmarkList &List, int32_t RecNo, bool Appended) {
  bool reverse = false;
  const int index = FSorting.empty() ? -1 : Relation().FindIndex(FSorting, tifoNoReverse, reverse);
  if (index >= 0) {
    if (!Appended)
      List.Delete(RecNo);
    VlmCheckRecorded(Services(), Relation().InsertRecordIntoBookmarks(RecNo, List, index));
  } else if (Appended || List.Find(RecNo) < 0) {
    List.Append(RecNo);
  }
}

void TVlmCursor::UpdateStaticFilters(int32_t RecNo, bool Appended) {
  TVlmRelation &rel = Relation();
  std::vector<uint8_t> record;
  auto posted = [&]() -> const uint8_t * {
    if (record.empty()) {
      record.assign(static_cast<size_t>(rel.RecordSize()), 0);
      VlmCheckRecorded(Services(), rel.ReadRecord(RecNo, record.data()));
    }
    return record.data();
  };
  if (FUserFilterKind == tfkBookmarks && Appended) {
    FUserBookmarks.Append(RecNo);
  } else if (FUserFilterKind == tfkStatic && FUserCondition) {
    if (ConditionHolds(*FUserCondition, posted()))
      PutSorted(FUserBookmarks, RecNo, Appended);
    else if (!Appended)
      FUserBookmarks.Delete(RecNo);
  }
  TVlmBookmarkList &walk = FAccessor->Bookmarks();
  if (FActiveFilterKind == tfkStatic) {
    if (FActiveCondition && !ConditionHolds(*FActiveCondition, posted())) {
      if (!Appended && walk.Find(RecNo) >= 0) {
        // the record leaves the list: the walk goes on at its neighbour
        const int32_t slot = walk.Find(RecNo);
        int32_t other = walk.FindNext(slot);
        if (other < 0)
          other = walk.FindPrev(slot);
        const int32_t to = other >= 0 ? walk.GetItem(other) : -1;
        walk.Delete(RecNo);
        if (to < 0 || FAccessor->GotoRecord(to) < 0)
          FAccessor->ToBoT();
      }
    } else {
      PutSorted(walk, RecNo, Appended);
    }
  } else if (FActiveFilterKind == tfkBookmarks && Appended) {
    walk.Append(RecNo);
  }
}

int16_t TVlmCursor::AppendCancel() {
  if (FAccessor->EditState() != esAppend)
    return vrcNotEditing;
  (void)FAccessor->Cancel();
  return 0;
}

int16_t TVlmCursor::EditCancel() {
  (void)FAccessor->Cancel();
  return 0;
}

int16_t TVlmCursor::Edit() { return Mapped(FAccessor->Edit(), vrcTableLocked); }

int16_t TVlmCursor::DeleteRecord() { return Mapped(FAccessor->DeleteRecord(), vrcCannotDelete); }

void TVlmCursor::GetRecord(uint8_t *Buffer) {
  FAccessor->GetRecord(Buffer);
  if (FAccessor->EditState() == esBrowse)
    return;
  TVlmRelation &rel = Relation();
  for (int f = 1; f <= rel.ColumnCount(); ++f) {
    if (!IsBlockColumn(rel.GetDataType(f)) || !FAccessor->HasPendingContent(f))
      continue;
    int32_t ref = 0;
    if (!rel.GetBlockIdx(Buffer, f, ref) || ref < 1)
      rel.SetBlockIdx(Buffer, f, -1);
  }
}

int16_t TVlmCursor::SetRecord(const uint8_t *Buffer) {
  if (FAccessor->EditState() == esBrowse)
    return vrcNotEditing;
  TVlmRelation &rel = Relation();
  std::vector<uint8_t> record(Buffer, Buffer + rel.RecordSize());
  for (int f = 1; f <= rel.ColumnCount(); ++f) {
    int32_t ref = 0;
    if (IsBlockColumn(rel.GetDataType(f)) && rel.GetBlockIdx(record.data(), f, ref) && ref < 0)
      rel.SetBlockIdx(record.data(), f, 0);
  }
  return Mapped(FAccessor->SetRecord(record.data()), vrcEngineError);
}

int16_t TVlmCursor::SetFieldText(uint8_t *Buffer, const std::string &FieldName,
                                 const std::function<TVlmResult(int)> &Work,
                                 const std::function<TVlmResult(uint8_t *, int)> &Caller) {
  TVlmRelation &rel = Relation();
  const int field = rel.FindColumn(FieldName, true);
  if (field < 1)
    return vrcUnknownColumn;
  uint8_t *record = Buffer;
  TVlmResult r;
  if (!Buffer) {
    if (FAccessor->EditState() == esBrowse)
      return vrcNotEditing;
    record = FAccessor->WorkRecord();
    r = Work(field);
  } else {
    if (IsBlockColumn(rel.GetDataType(field)))
      return vrcUnknownColumnType;
    r = Caller(Buffer, field);
  }
  if (r >= 0 && (rel.CalculationPurposes() & VlmPurposeBit(clpUpdating)))
    r = rel.BerechneFormeln(record, VlmPurposeBit(clpUpdating));
  return r < 0 ? vrcEngineError : vrcOk;
}

int16_t TVlmCursor::SetFieldAsString(uint8_t *Buffer, const std::string &FieldName, const std::string &Text) {
  return SetFieldText(
      Buffer, FieldName, [&](int F) { return FAccessor->SetAsStringA(F, Text); },
      [&](uint8_t *B, int F) { return Relation().SetAsStringA(B, F, Text); });
}

int16_t TVlmCursor::SetFieldAsStringW(uint8_t *Buffer, const std::string &FieldName,
                                      const std::u16string &Text) {
  return SetFieldText(
      Buffer, FieldName, [&](int F) { return FAccessor->SetAsStringW(F, Text); },
      [&](uint8_t *B, int F) { return Relation().SetAsStringW(B, F, Text); });
}

int16_t TVlmCursor::InitSetBlob(int FieldNo, int32_t Size) {
  TVlmRelation &rel = Relation();
  if (FieldNo < 1 || FieldNo > rel.ColumnCount() || !IsBlockColumn(rel.GetDataType(FieldNo)) || Size < 0 ||
      (rel.GetDataType(FieldNo) == ctWideMemo && Size % 2 != 0))
    return vrcUnknownColumn;
  if (FAccessor->EditState() == esBrowse)
    return vrcNotEditing;
  if (FAccessor->BlobTransferActive()) {
    if (FAccessor->BlobTransferWriting())
      return vrcTransferActive;
    FAccessor->DoneGetBlob(); // a read left unfinished gives way
  }
  return Mapped(FAccessor->InitSetBlob(FieldNo, Size), vrcEngineError);
}

int16_t TVlmCursor::SetBlobChunk(int32_t Start, int32_t Size, const void *Blob) {
  if (!FAccessor->BlobTransferWriting())
    return vrcNoTransfer;
  return Mapped(FAccessor->SetBlobChunk(Start, Size, Blob), vrcEngineError);
}

int16_t TVlmCursor::DoneSetBlob() {
  if (!FAccessor->BlobTransferWriting())
    return vrcNoTransfer;
  FAccessor->DoneSetBlob();
  return 0;
}

int16_t TVlmCursor::SetBlob(int FieldNo, const void *Blob, int32_t Size) {
  const int16_t r = InitSetBlob(FieldNo, std::max<int32_t>(Size, 0));
  if (r < 0 || Size < 1) {
    if (r >= 0)
      FAccessor->DoneSetBlob();
    return r;
  }
  const int16_t chunk = SetBlobChunk(0, Size, Blob);
  FAccessor->DoneSetBlob();
  return chunk;
}

int16_t TVlmCursor::DeleteMarkedRecords(const std::function<int(int64_t, int64_t)> &ProgressFunc) {
  TVlmRelation &rel = Relation();
  if (rel.RecordCount() < 0)
    return vrcWrongContext;
  // a record the cursor edits is no longer edited: it may be among them
  (void)FAccessor->Cancel();
  TVlmRelation::TWriteScope lock(rel, true);
  if (!lock)
    return vrcTableLocked;
  const int64_t total = FUserBookmarks.Count();
  const int64_t every = std::max<int64_t>(1, total / 100);
  int16_t result = 0;
  std::vector<uint8_t> record(static_cast<size_t>(rel.RecordSize()), 0);
  if (ProgressFunc && ProgressFunc(0, total) == 1)
    return 0;
  int64_t done = 0;
  // Deleting a record empties its slot; the record that moves into its
  // number (a later slot when it is marked) takes that number: walking the
  // slots once meets every marked record exactly once.
  for (int32_t slot = 0; slot < FUserBookmarks.Size(); ++slot) {
    const int32_t recNo = FUserBookmarks.GetItem(slot);
    if (recNo <= 0)
      continue;
    if (!rel.HasRecordNo(recNo)) {
      FUserBookmarks.DeleteAt(slot);
      continue;
    }
    const TVlmResult r = rel.DeleteRecord(record.data(), recNo);
    if (r < 0) {
      result = static_cast<int16_t>(r);
      break;
    }
    ++done;
    if (ProgressFunc && done % every == 0 && ProgressFunc(done, total) == 1)
      break;
  }
  (void)lock.Release();
  return result;
}
