// The writing part of TVlmAccessor (VlmAccessor.h): edit states, the work
// record, posting and cancelling, deleting, and writing column values and
// memo, blob and wide memo contents.
#include "engine/session/VlmAccessor.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmGuard.h"

namespace {

constexpr auto kEditRetry = std::chrono::milliseconds(100);

} // namespace

// ============================================================ writing
//
// Edit states and the work record:
//  1. esBrowse -> esEdit (Edit): the edit lock of the current record is
//     had (CheckEdit, this accessor excluded), the record is read again
//     into FWorkRecBuf, FWorkRecordNo is its number.
//  2. esBrowse -> esAppend (Append, AppendDuplicate): FWorkRecBuf is an
//     empty record with defaults and a new record id (the relation's
//     InitRecord; the relation computes the calculated columns again when
//     it appends or replaces the record); the accessor stands
//     on the new-record position 0; FSavedPosition is where it stood.
//  3. Values go into FWorkRecBuf, memo and blob contents into
//     FPendingBlobs (one entry per column, FieldNo 0 never used).
//  4. esEdit/esAppend -> esBrowse (Post): the relation writes the record
//     and the pending contents (ReplaceRecord / AppendRecord); the edit
//     lock ends; the accessor stands on the posted record. A failure keeps
//     the state (3 may be repeated).
//  5. esEdit/esAppend -> esBrowse (Cancel): the edit lock ends / the record
//     id is given back and FSavedPosition restored; pending contents go.

bool TVlmAccessor::EditsCurrentRecord() const {
  return (FCurrentEditState == esEdit && FCurrentRecordNo == FWorkRecordNo && FCurrentRecordNo > 0) ||
         (FCurrentEditState == esAppend && FCurrentRecordNo == 0);
}

const TVlmBlobData *TVlmAccessor::PendingFor(int FieldNo) const {
  for (const TVlmBlobData &b : FPendingBlobs)
    if (b.FieldNo == FieldNo)
      return &b;
  return nullptr;
}

bool TVlmAccessor::HasPendingContent(int FieldNo) const {
  return FCurrentEditState != esBrowse && FieldNo > 0 && PendingFor(FieldNo) != nullptr;
}

TVlmBlobData &TVlmAccessor::Pending(int FieldNo) {
  if (TVlmBlobData *b = PendingFor(FieldNo))
    return *b;
  TVlmBlobData &b = FPendingBlobs.emplace_back();
  b.FieldNo = FieldNo;
  return b;
}

void TVlmAccessor::EndEditState() {
  if (FBlobTransferWriting)
    DoneSetBlob();
  FPendingBlobs.clear();
  FCurrentEditState = esBrowse;
  FWorkRecordNo = -1;
  FWorkRecordGone = false;
  FCurrentRecBufUpdated = false;
}

int32_t TVlmAccessor::Edit() {
  TVlmServices &services = FRelation->Services();
  if (!FRelation->HasRight(tarEdit))
    return services.SetLastError(vecNoWritePermission, TVlmArgs{FRelation->StdName()});
  if (FCurrentEditState != esBrowse)
    (void)Cancel();
  if (FCurrentRecordNo <= 0 || !FRelation->HasRecordNo(FCurrentRecordNo))
    return services.SetLastError(vecNoCurrentRecord, TVlmArgs{});
  const int32_t recNo = FCurrentRecordNo;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(services.LockingTimeout);
  TVlmResult locked;
  for (;;) {
    locked = FRelation->CheckEdit(recNo, this);
    // another accessor of this session (this thread) holds it: waiting
    // cannot help
    if (locked >= 0 || locked != -vecRecordBeingEdited || FRelation->OtherListenerEdits(recNo, this) ||
        std::chrono::steady_clock::now() + kEditRetry > deadline)
      break;
    std::this_thread::sleep_for(kEditRetry);
  }
  if (locked < 0)
    return locked;
  // the record as it is stored now, not as it was last read
  FWorkRecBuf.assign(FCurrentRecBuf.size(), 0);
  const TVlmResult read = FRelation->ReadRecord(recNo, FWorkRecBuf.data());
  if (read < 0) {
    (void)FRelation->EndEdit(recNo);
    return read;
  }
  FCurrentRecBuf = FWorkRecBuf;
  FCurrentRecBufUpdated = true;
  FPendingBlobs.clear();
  FWorkRecordNo = recNo;
  FWorkRecordGone = false;
  FCurrentEditState = esEdit;
  return 0;
}

int32_t TVlmAccessor::StartAppend(bool Duplicate) {
  TVlmServices &services = FRelation->Services();
  if (!FRelation->HasRight(tarAppend))
    return services.SetLastError(vecPermissionDenied, TVlmArgs{});
  if (FCurrentEditState != esBrowse)
    (void)Cancel();
  try {
    std::vector<uint8_t> source;
    std::vector<TVlmBlobData> contents;
    if (Duplicate) {
      if (FCurrentRecordNo <= 0 || !FRelation->HasRecordNo(FCurrentRecordNo))
        return services.SetLastError(vecNoCurrentRecord, TVlmArgs{});
      source.assign(GetRecordPtr(), GetRecordPtr() + FCurrentRecBuf.size());
      // the copy gets contents of its own: never the source's chains
      for (int f = 1; f <= FRelation->ColumnCount(); ++f) {
        const int16_t type = FRelation->GetDataType(f);
        if (!VlmIsBlockType(type))
          continue;
        TVlmBlobData d;
        d.FieldNo = f;
        TVlmResult r = type == ctMemo
                           ? FRelation->ReadMemoString(source.data(), f, d.AnsiData, INT32_MAX, false)
                       : type == ctBlob ? FRelation->ReadBlobData(source.data(), f, d.AnsiData)
                                        : FRelation->ReadBlobDataWide(source.data(), f, d.WideData);
        if (r < 0)
          return r;
        FRelation->SetBlockIdx(source.data(), f, 0);
        contents.push_back(std::move(d));
      }
    }
    FWorkRecBuf.assign(FCurrentRecBuf.size(), 0);
    TVlmResult r = FRelation->InitRecord(FWorkRecBuf.data(), true);
    if (r < 0)
      return r;
    if (Duplicate) {
      // every value but the new record id
      int32_t id = 0;
      const bool hasId = FRelation->GetRecordId(FWorkRecBuf.data(), id) == 0;
      FWorkRecBuf = source;
      if (hasId)
        FRelation->SetRecordId(FWorkRecBuf.data(), FRelation->RecordIdFieldNo(), id);
    }
    FPendingBlobs = std::move(contents);
  } catch (...) {
    return VlmRecordException(services);
  }
  FSavedPosition = SavePosition();
  FCurrentEditState = esAppend;
  FWorkRecordNo = 0;
  FWorkRecordGone = false;
  SetCurrent(0);
  FCurrentSequenceNo = -2;
  FBookmarkSlot = -1;
  return 0;
}

int32_t TVlmAccessor::Append() { return StartAppend(false); }
int32_t TVlmAccessor::AppendDuplicate() { return StartAppend(true); }

int32_t TVlmAccessor::Post() {
  TVlmServices &services = FRelation->Services();
  if (FCurrentEditState == esBrowse)
    return 0;
  if (FBlobTransferWriting)
    DoneSetBlob();
  // a copy to write: a failed write leaves the work record as the caller
  // made it (the relation puts block references into what it writes)
  std::vector<uint8_t> record = FWorkRecBuf;
  if (FCurrentEditState == esEdit) {
    if (FWorkRecordGone || !FRelation->HasRecordNo(FWorkRecordNo))
      return services.SetLastError(vecRecordNotFound, TVlmArgs{});
    const int32_t recNo = FWorkRecordNo;
    const TVlmResult r =
        FRelation->ReplaceRecord(record.data(), FCurrentRecBuf.data(), &FPendingBlobs, recNo);
    if (r < 0)
      return r;
    (void)FRelation->EndEdit(recNo);
    EndEditState();
    if (FCurrentRecordNo == recNo && FCurrentAccessType == tatIndex)
      FCurrentKeyStale = true;
    return 0;
  }
  // A new record owns no chain until content is written for it: a block
  // reference copied into the work record (SetRecord, a client's buffer)
  // would otherwise make two records share one chain.
  for (int f = 1; f <= FRelation->ColumnCount(); ++f)
    if (VlmIsBlockType(FRelation->GetDataType(f)))
      FRelation->SetBlockIdx(record.data(), f, 0);
  const int32_t recNo = FRelation->AppendRecord(record.data(), &FPendingBlobs);
  if (recNo < 0)
    return recNo;
  // an id given by the caller keeps the next ids above it
  if (FRelation->HasRecordId())
    (void)FRelation->AdjustRecordId(record.data());
  EndEditState();
  ToBoT();
  (void)GotoRecord(recNo);
  if (FCurrentAccessType == tatRecordNo)
    FCurrentSequenceNo = recNo;
  return recNo;
}

int32_t TVlmAccessor::Cancel() {
  switch (FCurrentEditState) {
  case esBrowse:
    return 0;
  case esEdit:
    if (!FWorkRecordGone)
      (void)FRelation->EndEdit(FWorkRecordNo);
    EndEditState();
    return 0;
  case esAppend: {
    int32_t id = 0;
    if (FRelation->GetRecordId(FWorkRecBuf.data(), id) == 0)
      (void)FRelation->CancelAutoNum(id);
    EndEditState();
    RestorePosition(FSavedPosition);
    // the record stood on may have gone meanwhile
    if (FCurrentRecordNo > 0 && !FRelation->HasRecordNo(FCurrentRecordNo))
      ToBoT();
    return 0;
  }
  }
  return 0;
}

int32_t TVlmAccessor::DeleteRecord() {
  TVlmServices &services = FRelation->Services();
  if (FCurrentEditState == esAppend)
    return Cancel();
  if (FCurrentEditState == esEdit)
    (void)Cancel();
  if (FCurrentRecordNo <= 0 || !FRelation->HasRecordNo(FCurrentRecordNo))
    return services.SetLastError(vecNoCurrentRecord, TVlmArgs{});
  std::vector<uint8_t> row(FCurrentRecBuf.size(), 0);
  // the relation answers at listener position 2, which moves this accessor
  return FRelation->DeleteRecord(row.data(), FCurrentRecordNo);
}

TVlmResult TVlmAccessor::CheckWritable(int FieldNo) {
  TVlmServices &services = FRelation->Services();
  if (FCurrentEditState == esBrowse)
    return services.SetLastError(vecNotInEditMode, TVlmArgs{});
  if (FieldNo < 1 || FieldNo > FRelation->ColumnCount())
    return services.SetLastError(vecNotADataField, TVlmArgs{std::to_string(FieldNo)});
  return 0;
}

TVlmResult TVlmAccessor::CheckBlockColumn(int FieldNo, int16_t Wanted) {
  if (TVlmResult r = CheckWritable(FieldNo); r < 0)
    return r;
  const int16_t type = FRelation->GetDataType(FieldNo);
  if (Wanted != 0 ? type != Wanted : !VlmIsBlockType(type))
    return FRelation->Services().SetLastError(Wanted == ctMemo ? vecMemoFieldExpected : vecBlobFieldExpected,
                                              TVlmArgs{FRelation->GetFieldName(FieldNo)});
  return 0;
}

TVlmResult TVlmAccessor::SetValue(int FieldNo, const TVlmDataValue &Value, const TVlmDataType *DataType) {
  if (TVlmResult r = CheckWritable(FieldNo); r < 0)
    return r;
  TVlmServices &services = FRelation->Services();
  try {
    const TVlmDataType *column = FRelation->GetColumnDef(FieldNo).DataType;
    const TVlmDataType *from = DataType ? DataType : column;
    if (VlmIsBlockType(column->ColumnType())) {
      TVlmValueHolder v;
      if (from == column)
        from->CopyTo(Value, *v);
      else
        TVlmDataType::Convert(Value, *v, from, column, true);
      const bool null = column->IsNull(*v);
      TVlmBlobData &pending = Pending(FieldNo);
      pending.AnsiData.clear();
      pending.WideData.clear();
      if (!null) {
        if (column->ColumnType() == ctMemo)
          pending.AnsiData = column->GetAnsiString(*v);
        else if (column->ColumnType() == ctWideMemo)
          pending.WideData = column->GetWideString(*v);
        else
          pending.AnsiData = column->GetBytes(*v);
      }
      return 0;
    }
    if (FieldNo == FRelation->RecordIdFieldNo() && FCurrentEditState == esEdit) {
      // a stored record keeps its id
      std::vector<uint8_t> probe = FWorkRecBuf;
      const TVlmResult r = FRelation->SetValue(probe.data(), FieldNo, Value, from);
      if (r < 0)
        return r;
      if (std::memcmp(probe.data(), FWorkRecBuf.data(), probe.size()) != 0)
        return services.SetLastError(vecAutoIncModified, TVlmArgs{});
      return 0;
    }
    return FRelation->SetValue(FWorkRecBuf.data(), FieldNo, Value, from);
  } catch (...) {
    return VlmRecordException(services);
  }
}

TVlmResult TVlmAccessor::SetNull(int FieldNo) {
  if (TVlmResult r = CheckWritable(FieldNo); r < 0)
    return r;
  const TVlmDataType *column = FRelation->GetColumnDef(FieldNo).DataType;
  TVlmValueHolder v;
  column->SetNull(*v);
  return SetValue(FieldNo, *v, column);
}

TVlmResult TVlmAccessor::SetAsStringA(int FieldNo, std::string_view S) {
  if (TVlmResult r = CheckWritable(FieldNo); r < 0)
    return r;
  const TVlmDataType *column = FRelation->GetColumnDef(FieldNo).DataType;
  switch (column->ColumnType()) {
  case ctMemo:
    return SetMemo(FieldNo, std::string(S));
  case ctBlob:
    return SetBlob(FieldNo, std::string(S));
  case ctWideMemo: {
    const uint32_t locale = column->IsStringType() ? static_cast<const TVlmStringType *>(column)->LocaleId()
                                                   : kVlmBuiltinLocaleId;
    return SetWideMemo(FieldNo, VlmAnsiToWide(S, locale));
  }
  default:
    if (FieldNo == FRelation->RecordIdFieldNo() && FCurrentEditState == esEdit) {
      std::vector<uint8_t> probe = FWorkRecBuf;
      if (TVlmResult r = FRelation->SetAsStringA(probe.data(), FieldNo, S); r < 0)
        return r;
      if (probe != FWorkRecBuf)
        return FRelation->Services().SetLastError(vecAutoIncModified, TVlmArgs{});
      return 0;
    }
    return FRelation->SetAsStringA(FWorkRecBuf.data(), FieldNo, S);
  }
}

TVlmResult TVlmAccessor::SetAsStringW(int FieldNo, std::u16string_view S) {
  if (TVlmResult r = CheckWritable(FieldNo); r < 0)
    return r;
  const TVlmDataType *column = FRelation->GetColumnDef(FieldNo).DataType;
  switch (column->ColumnType()) {
  case ctMemo: {
    const uint32_t locale = column->IsStringType() ? static_cast<const TVlmStringType *>(column)->LocaleId()
                                                   : kVlmBuiltinLocaleId;
    return SetMemo(FieldNo, VlmWideToAnsi(S, locale));
  }
  case ctBlob:
    return SetBlob(FieldNo, VlmWideToAnsi(S, kVlmBuiltinLocaleId));
  case ctWideMemo:
    return SetWideMemo(FieldNo, std::u16string(S));
  default:
    if (FieldNo == FRelation->RecordIdFieldNo() && FCurrentEditState == esEdit) {
      std::vector<uint8_t> probe = FWorkRecBuf;
      if (TVlmResult r = FRelation->SetAsStringW(probe.data(), FieldNo, S); r < 0)
        return r;
      if (probe != FWorkRecBuf)
        return FRelation->Services().SetLastError(vecAutoIncModified, TVlmArgs{});
      return 0;
    }
    return FRelation->SetAsStringW(FWorkRecBuf.data(), FieldNo, S);
  }
}

TVlmResult TVlmAccessor::SetByteContent(int FieldNo, int16_t Type, std::string Data) {
  if (TVlmResult r = CheckBlockColumn(FieldNo, Type); r < 0)
    return r;
  TVlmBlobData &pending = Pending(FieldNo);
  pending.AnsiData = std::move(Data);
  pending.WideData.clear();
  return 0;
}

TVlmResult TVlmAccessor::SetMemo(int FieldNo, std::string Text) {
  return SetByteContent(FieldNo, ctMemo, std::move(Text));
}

TVlmResult TVlmAccessor::SetBlob(int FieldNo, std::string Data) {
  return SetByteContent(FieldNo, ctBlob, std::move(Data));
}

TVlmResult TVlmAccessor::SetWideMemo(int FieldNo, std::u16string Text) {
  if (TVlmResult r = CheckBlockColumn(FieldNo, ctWideMemo); r < 0)
    return r;
  TVlmBlobData &pending = Pending(FieldNo);
  pending.WideData = std::move(Text);
  pending.AnsiData.clear();
  return 0;
}

TVlmResult TVlmAccessor::InitSetBlob(int FieldNo, int32_t Size) {
  if (TVlmResult r = CheckBlockColumn(FieldNo, 0); r < 0)
    return r;
  if (Size < 0)
    return FRelation->Services().SetLastError(
        vecRangeExceeded, TVlmArgs{std::to_string(Size), "Size", "0", std::to_string(INT32_MAX)});
  if (FBlobTransferFieldNo > 0 && !FBlobTransferWriting)
    DoneGetBlob();
  TVlmBlobData &pending = Pending(FieldNo);
  if (FRelation->GetDataType(FieldNo) == ctWideMemo) {
    pending.WideData.assign(static_cast<size_t>(Size) / 2, u'\0');
    pending.AnsiData.clear();
  } else {
    pending.AnsiData.assign(static_cast<size_t>(Size), '\0');
    pending.WideData.clear();
  }
  FBlobTransferFieldNo = static_cast<int16_t>(FieldNo);
  FBlobTransferWriting = true;
  FBlobTransferTransient = false;
  return 0;
}

TVlmResult TVlmAccessor::SetBlobChunk(int32_t Start, int32_t Size, const void *Source) {
  TVlmBlobData *pending = FBlobTransferWriting ? PendingFor(FBlobTransferFieldNo) : nullptr;
  if (!pending || Start < 0 || Size < 0 || (Size > 0 && !Source))
    return FRelation->Services().SetLastError(vecRecordNotFound, TVlmArgs{});
  const auto *from = static_cast<const uint8_t *>(Source);
  if (FRelation->GetDataType(FBlobTransferFieldNo) == ctWideMemo) {
    const size_t first = static_cast<size_t>(Start);
    const size_t units = (static_cast<size_t>(Size) + 1) / 2;
    if (pending->WideData.size() < first + units)
      pending->WideData.resize(first + units, u'\0');
    std::memcpy(pending->WideData.data() + first, from, static_cast<size_t>(Size));
  } else {
    const size_t first = static_cast<size_t>(Start);
    if (pending->AnsiData.size() < first + static_cast<size_t>(Size))
      pending->AnsiData.resize(first + static_cast<size_t>(Size), '\0');
    std::memcpy(pending->AnsiData.data() + first, from, static_cast<size_t>(Size));
  }
  return 0;
}

void TVlmAccessor::DoneSetBlob() {
  if (!FBlobTransferWriting)
    return;
  FBlobTransferFieldNo = 0;
  FBlobTransferWriting = FBlobTransferTransient = false;
}

TVlmResult TVlmAccessor::SetRecord(const uint8_t *Buffer) {
  if (FCurrentEditState == esBrowse)
    return FRelation->Services().SetLastError(vecNotInEditMode, TVlmArgs{});
  if (FCurrentEditState == esEdit && FRelation->HasRecordId()) {
    // a stored record keeps its id
    int32_t was = 0, now = 0;
    (void)FRelation->GetRecordId(FWorkRecBuf.data(), was);
    (void)FRelation->GetRecordId(Buffer, now);
    if (was != now)
      return FRelation->Services().SetLastError(vecAutoIncModified, TVlmArgs{});
  }
  std::memcpy(FWorkRecBuf.data(), Buffer, FWorkRecBuf.size());
  return 0;
}
