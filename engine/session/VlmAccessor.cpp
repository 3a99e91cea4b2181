/*
 * A cursor over one TVlmRelation that walks it in record-number, bookmark or index order, limited
 * by an optional range and an optional filter. The raw steps (RawEnd, RawStep) move one entry
 * within the range, and the walks (WalkEnd, Step) repeat raw steps until Qualify accepts, keeping
 * a sequence number where one is known. The position is the current record number, the sequence
 * number (-1 unknown, -2 none) and, under an index, the current index item, whose first 4 bytes
 * hold the record number. A record copy is read lazily. Memo and blob reads share one transfer
 * state across InitGetBlob, GetBlobChunk and DoneGetBlob. As the relation's listener it moves the
 * position when records are deleted, moved or replaced, or when indexes go. Failures come back as
 * negative codes, and exceptions are turned into codes by VlmRecordException.
 */
#include "engine/session/VlmAccessor.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/tables/VlmIndexFile.h"
#include "engine/tables/VlmTreeBase.h"

namespace {

// Returned for every "no such record" and for the end of a walk.
constexpr int16_t kNotFound = -vecRecordNotFound;

// Index items and range bounds start with the record number as a 32-bit value.
int32_t RecordRef(const std::vector<uint8_t> &Item) { return VlmLoad<int32_t>(Item.data()); }

} // namespace

// A negative RecordSize gives empty record buffers instead of a huge allocation.
TVlmAccessor::TVlmAccessor(TVlmRelation &Relation, std::string Tag)
    : FName(Tag), FRelation(&Relation), FTag(std::move(Tag)),
      FCurrentRecBuf(static_cast<size_t>(std::max<int32_t>(Relation.RecordSize(), 0)), 0),
      FWorkRecBuf(FCurrentRecBuf.size(), 0) {
  // the relation's list does not own the accessor: the destructor removes it
  FRelation->AddAccessor(TVlmListenerRef(this, [](IRelationListener *) {}));
}

TVlmAccessor::TVlmAccessor(TVlmRelationUse Use, std::string Tag)
    : TVlmAccessor(
          [&]() -> TVlmRelation & {
            // The relation is checked inside the lambda because the delegated constructor binds to
            // it before this body runs.
            Require(Use.Relation() != nullptr, "an accessor needs an open relation");
            return *Use.Relation();
          }(),
          std::move(Tag)) {
  // Use is only moved here, after the delegation, since the lambda above still reads it.
  FUse = std::move(Use);
}

// Both the Cancel and the removal are skipped when FUse now refers to another relation than
// FRelation. Errors from Cancel are swallowed because a destructor must not throw.
TVlmAccessor::~TVlmAccessor() {
  // an edit lock or a reserved record id is given back
  if (FCurrentEditState != esBrowse && (!FUse || FUse.Relation() == FRelation)) {
    try {
      (void)Cancel();
    } catch (...) {
      // the relation's own close releases what is left
    }
  }
  // A relation its catalog closed and freed anyway (the database closing)
  // has no list left to leave.
  if (!FUse || FUse.Relation() == FRelation)
    FRelation->RemoveAccessor(this);
}

// ============================================================ positions

size_t TVlmAccessor::IndexInfoBytes() const {
  // Only index order has item bytes; 0 means nothing of the item is used.
  if (FCurrentAccessType != tatIndex)
    return 0;
  const TVlmIndexFile *index = FRelation->GetIndexFile(FCurrentIndexNo);
  // Without a B-tree to ask, the whole buffer is treated as used.
  if (!index || !index->BTree())
    return FCurrentIndexInfo.size();
  // The item size plus 8, capped by the buffer; for example, MaxItemSize 20 gives min(buffer size,
  // 28).
  const int32_t largest = std::max(index->BTree()->MaxItemSize(), 0) + 8;
  return std::min(FCurrentIndexInfo.size(), static_cast<size_t>(largest));
}

const uint8_t *TVlmAccessor::CurrentIndexInfo() const {
  // A shared zeroed item of full size, answered before any index was chosen.
  static const std::vector<uint8_t> none(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
  return FCurrentIndexInfo.empty() ? none.data() : FCurrentIndexInfo.data();
}

TVlmAccessor::TPosition TVlmAccessor::SavePosition() const {
  // Only the bytes in use are saved, so a position on the stack stays small.
  const auto used = static_cast<std::ptrdiff_t>(IndexInfoBytes());
  return {FCurrentRecordNo, FCurrentSequenceNo,
          std::vector<uint8_t>(FCurrentIndexInfo.begin(), FCurrentIndexInfo.begin() + used), FRecordDeleted,
          FCurrentKeyStale};
}

void TVlmAccessor::RestorePosition(const TPosition &P) {
  FCurrentRecordNo = P.RecordNo;
  FCurrentSequenceNo = P.SequenceNo;
  // Growing to the full item size first ensures the copy fits even when the buffer was never
  // allocated.
  if (FCurrentIndexInfo.size() < P.IndexInfo.size())
    FCurrentIndexInfo.resize(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
  std::copy(P.IndexInfo.begin(), P.IndexInfo.end(), FCurrentIndexInfo.begin());
  FCurrentKeyStale = P.KeyStale;
  FRecordDeleted = P.Deleted;
  // The record copy is reread and the cached bookmark slot dropped, since neither need match the
  // restored record.
  FCurrentRecBufUpdated = false;
  FBookmarkSlot = -1;
}

void TVlmAccessor::SetCurrent(int32_t RecNo) {
  FCurrentRecordNo = RecNo;
  FCurrentRecBufUpdated = false;
}

void TVlmAccessor::ToBoT() {
  // Record number -1 is the position before the first record; RawStep starts from an end when it
  // sees it.
  SetCurrent(-1);
  FCurrentSequenceNo = -1;
  FBookmarkSlot = -1;
  // only the bytes the current index's items take can have been written
  // since choosing the index cleared the whole item
  std::fill_n(FCurrentIndexInfo.begin(), IndexInfoBytes(), 0);
  FCurrentKeyStale = false;
}

void TVlmAccessor::Reset() {
  // Back to record-number order with no index, filter, bookmarks or range, before the first
  // record.
  FCurrentAccessType = tatRecordNo;
  FCurrentIndexNo = kVlmNoAccessIndex;
  FReverse = false;
  FFilter = nullptr;
  FBookmarks.Clear();
  ClearRange();
  ToBoT();
}

void TVlmAccessor::Push() { FPositionStack.push_back(SavePosition()); }

void TVlmAccessor::Pop() {
  // Popping an empty position stack is ignored.
  if (FPositionStack.empty())
    return;
  RestorePosition(FPositionStack.back());
  FPositionStack.pop_back();
}

// ============================================================ index helpers

TVlmIndexFile *TVlmAccessor::CurrentIndex() {
  // The error is recorded but null is still returned; callers turn it into -vecIndexCorrupt.
  TVlmIndexFile *index = FRelation->GetIndexFile(FCurrentIndexNo);
  if (!index)
    FRelation->Services().SetLastError(vecIndexCorrupt, TVlmArgs{std::to_string(FCurrentIndexNo)});
  return index;
}

// Op is one of TVlmIndexFile's stepping members and updates Item in place. The step runs inside a
// read scope; if the scope cannot be entered, its result is returned.
int16_t TVlmAccessor::IndexStep(int (TVlmIndexFile::*Op)(uint8_t *), uint8_t *Item) {
  TVlmIndexFile *index = CurrentIndex();
  if (!index)
    return -vecIndexCorrupt;
  TVlmRelation::TReadScope scope(*FRelation, true);
  if (!scope)
    return scope.Result();
  const int r = (index->*Op)(Item);
  if (r == 0)
    return 0;
  // Results 1 and -1 both count as no entry; any other nonzero code is passed on unchanged.
  if (r == 1 || r == -1)
    return kNotFound;
  return static_cast<int16_t>(r);
}

bool TVlmAccessor::OutsideRange(const uint8_t *Item) {
  // An unset bound is passed as null; only a result of 1 counts as outside.
  return FRelation->TestFilterRange(FCurrentIndexNo, FLowerSet ? FRangeLowerBound.data() : nullptr, 0, Item,
                                    FUpperSet ? FRangeUpperBound.data() : nullptr) == 1;
}

void TVlmAccessor::ComputeCurrentKey() {
  // Only a real record under index order has a key. The record is read first, because the item is
  // computed from its bytes.
  if (FCurrentAccessType != tatIndex || FCurrentRecordNo <= 0)
    return;
  TVlmIndexFile *index = CurrentIndex();
  if (!index)
    return;
  UpdateRecBuf();
  FRelation->CalcIndexInfo(FCurrentRecBuf.data(), index->IndexDef(), FCurrentIndexInfo.data(),
                           FCurrentRecordNo);
  FCurrentKeyStale = false;
}

int16_t TVlmAccessor::RefreshCurrentKey() {
  if (!FCurrentKeyStale)
    return 0;
  // Outside index order there is no key to refresh, so the flag is simply cleared.
  if (FCurrentAccessType != tatIndex || FCurrentRecordNo <= 0) {
    FCurrentKeyStale = false;
    return 0;
  }
  try {
    // The record copy is marked stale so the key is computed from the replaced record, not from
    // the old copy.
    FCurrentRecBufUpdated = false;
    ComputeCurrentKey();
  } catch (...) {
    return VlmRecordException(FRelation->Services());
  }
  return 0;
}

int32_t TVlmAccessor::BookmarkSlotOfCurrent() const {
  // The cached slot is used only while it still holds the current record; otherwise the bookmarks
  // are searched.
  if (FBookmarkSlot >= 0 && FBookmarkSlot < FBookmarks.Size() &&
      FBookmarks.GetItem(FBookmarkSlot) == FCurrentRecordNo)
    return FBookmarkSlot;
  return FBookmarks.Find(FCurrentRecordNo);
}

// ============================================================ raw steps

int16_t TVlmAccessor::RawFirst() { return RawEnd(true); }
int16_t TVlmAccessor::RawLast() { return RawEnd(false); }

int16_t TVlmAccessor::RawEnd(bool Low) {
  // An empty relation has no ends in any order.
  if (FRelation->RecordCount() <= 0)
    return kNotFound;
  switch (FCurrentAccessType) {
  case tatRecordNo: {
    // Bounds may name numbers no record has (gaps of id-numbered tables,
    // numbers above the last): the nearest record inside them.
    int32_t rec;
    // For example, with records 3 and 7 and a lower bound of 5, FirstAtOrAfter(5) gives 7, which
    // the check below then tests against an upper bound.
    if (Low)
      rec = FLowerSet ? FirstAtOrAfter(RecordRef(FRangeLowerBound)) : FRelation->GetFirstRecordNo();
    else
      rec = FUpperSet ? LastAtOrBefore(RecordRef(FRangeUpperBound)) : FRelation->GetLastRecordNo();
    // This catches a bound that lies between records, such as a lower bound above every record.
    if (rec <= 0 || (FUpperSet && rec > RecordRef(FRangeUpperBound)) ||
        (FLowerSet && rec < RecordRef(FRangeLowerBound)))
      return kNotFound;
    SetCurrent(rec);
    break;
  }
  case tatBookmarks: {
    const int32_t slot = Low ? FBookmarks.FindFirst() : FBookmarks.FindLast();
    if (slot < 0)
      return kNotFound;
    FBookmarkSlot = slot;
    SetCurrent(FBookmarks.GetItem(slot));
    break;
  }
  case tatIndex: {
    // the scratch item takes the bound (or zeros): only the bytes the
    // index's items take are read or written
    std::vector<uint8_t> &item = FStepIndexInfo;
    // resize only grows the scratch item, so bytes past the used part keep whatever they held.
    item.resize(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
    const size_t used = IndexInfoBytes();
    const bool bounded = Low ? FLowerSet : FUpperSet;
    int16_t r;
    if (bounded) {
      // the first entry at or after the bound; for the upper end the one
      // before it when it lies beyond
      std::copy_n((Low ? FRangeLowerBound : FRangeUpperBound).begin(), used, item.begin());
      r = IndexStep(&TVlmIndexFile::Suche_Index, item.data());
      // Searching past every entry at the upper end falls back to the last entry, which the range
      // test below may still reject.
      if (!Low && r == kNotFound)
        r = IndexStep(&TVlmIndexFile::Letzter_Index, item.data());
      else if (!Low && r == 0 && OutsideRange(item.data()))
        r = IndexStep(&TVlmIndexFile::Vorheriger_Index, item.data());
    } else {
      std::fill_n(item.begin(), used, uint8_t{0});
      r = IndexStep(Low ? &TVlmIndexFile::Erster_Index : &TVlmIndexFile::Letzter_Index, item.data());
    }
    // Codes other than not found, such as a corrupt index, go back to the caller unchanged.
    if (r < 0)
      return r;
    if (OutsideRange(item.data()))
      return kNotFound;
    // The swap keeps both buffers allocated; FStepIndexInfo now holds the old item as scratch.
    std::swap(FCurrentIndexInfo, item);
    FCurrentKeyStale = false;
    SetCurrent(RecordRef(FCurrentIndexInfo));
    break;
  }
  case tatNone:
    return kNotFound;
  }
  return 0;
}

int32_t TVlmAccessor::LastRecordNo() {
  if (FRelation->RecordCount() <= 0)
    return 0;
  // Clamped so that a negative answer from the relation reads as no records.
  return std::max(FRelation->GetLastRecordNo(), 0);
}

int32_t TVlmAccessor::FirstAtOrAfter(int32_t RecNo) {
  // A number below 1 means no lower limit, so the first record is taken.
  if (RecNo < 1)
    return FRelation->GetFirstRecordNo();
  return FRelation->HasRecordNo(RecNo) ? RecNo : FRelation->GetNextRecordNo(RecNo);
}

int32_t TVlmAccessor::LastAtOrBefore(int32_t RecNo) {
  const int32_t last = LastRecordNo();
  // For example, with last = 10, RecNo 12 gives 10; with an empty relation it gives kNotFound.
  if (last <= 0 || RecNo >= last)
    return last <= 0 ? kNotFound : last;
  // Below 1 there is no record at or before it.
  if (RecNo < 1)
    return kNotFound;
  return FRelation->HasRecordNo(RecNo) ? RecNo : FRelation->GetPrevRecordNo(RecNo);
}

int16_t TVlmAccessor::RawNext() { return RawStep(true); }
int16_t TVlmAccessor::RawPrior() { return RawStep(false); }

int16_t TVlmAccessor::RawStep(bool Up) {
  // From before the first record, a step in either direction starts at the matching end.
  if (FCurrentRecordNo == -1)
    return Up ? RawFirst() : RawLast();
  switch (FCurrentAccessType) {
  case tatRecordNo: {
    int32_t rec;
    // From record 0 (the new-record position), forward finds nothing, while backward lands on the
    // last record.
    if (Up)
      rec = FCurrentRecordNo <= 0 ? kNotFound : FRelation->GetNextRecordNo(FCurrentRecordNo);
    else
      rec = FCurrentRecordNo == 0 ? LastRecordNo() : FRelation->GetPrevRecordNo(FCurrentRecordNo);
    if (rec <= 0 || (Up && FUpperSet && rec > RecordRef(FRangeUpperBound)) ||
        (!Up && FLowerSet && rec < RecordRef(FRangeLowerBound)))
      return kNotFound;
    SetCurrent(rec);
    return 0;
  }
  case tatBookmarks: {
    const int32_t slot = BookmarkSlotOfCurrent();
    // A current record that is not bookmarked has no neighbour in bookmark order.
    const int32_t to = slot < 0 ? -1 : (Up ? FBookmarks.FindNext(slot) : FBookmarks.FindPrev(slot));
    if (to < 0)
      return kNotFound;
    FBookmarkSlot = to;
    SetCurrent(FBookmarks.GetItem(to));
    return 0;
  }
  case tatIndex: {
    // A stale key is recomputed first, so the step goes from the record's new key instead of its
    // old place.
    if (const int16_t refreshed = RefreshCurrentKey(); refreshed < 0)
      return refreshed;
    std::vector<uint8_t> &item = FStepIndexInfo;
    item.resize(FCurrentIndexInfo.size());
    // Only the used bytes are copied; the step reads and writes no more.
    std::copy_n(FCurrentIndexInfo.begin(), IndexInfoBytes(), item.begin());
    const int16_t r =
        IndexStep(Up ? &TVlmIndexFile::Naechster_Index : &TVlmIndexFile::Vorheriger_Index, item.data());
    if (r < 0)
      return r;
    if (OutsideRange(item.data()))
      return kNotFound;
    std::swap(FCurrentIndexInfo, FStepIndexInfo);
    FCurrentKeyStale = false;
    SetCurrent(RecordRef(FCurrentIndexInfo));
    return 0;
  }
  case tatNone:
    break;
  }
  return kNotFound;
}

// ============================================================ walks

int16_t TVlmAccessor::Qualify() {
  // Returns 1 when the record qualifies, 0 when it does not, and a negative code when the filter
  // threw. Without a filter every record qualifies.
  if (!FFilter)
    return 1;
  try {
    return FFilter(*this) ? 1 : 0;
  } catch (...) {
    return VlmRecordException(FRelation->Services());
  }
}

int16_t TVlmAccessor::First() { return WalkEnd(true); }
int16_t TVlmAccessor::Last() { return WalkEnd(false); }

int16_t TVlmAccessor::WalkEnd(bool Top) {
  FRecordDeleted = false;
  ToBoT();
  // Top equal to FReverse picks the physical end; in reverse order, First starts from RawLast.
  int16_t r = Top == FReverse ? RawLast() : RawFirst();
  if (r < 0) {
    ToBoT();
    return r;
  }
  // In record-number order the sequence number is the record number; otherwise the first entry is
  // 1 and the last is the unfiltered count.
  if (FCurrentAccessType == tatRecordNo) {
    FCurrentSequenceNo = FCurrentRecordNo;
  } else if (Top) {
    FCurrentSequenceNo = 1;
  } else {
    FCurrentSequenceNo = UnfilteredCount();
    if (FCurrentSequenceNo <= 0 || HasRange())
      FCurrentSequenceNo = -1; // a ranged walk's count is not known here
  }
  // Entries the filter rejects are skipped in the walk's direction, and the sequence number is
  // kept in step. Any error leaves the cursor before the first record.
  for (;;) {
    const int16_t q = Qualify();
    if (q < 0) {
      ToBoT();
      return q;
    }
    if (q == 1)
      return 0;
    r = Top ? RawForward() : RawBackward();
    if (r < 0) {
      ToBoT();
      return r;
    }
    if (FCurrentAccessType == tatRecordNo)
      FCurrentSequenceNo = FCurrentRecordNo;
    else if (FCurrentSequenceNo > 0)
      FCurrentSequenceNo += Top ? 1 : -1;
  }
}

int16_t TVlmAccessor::Step(bool Forward) {
  // The position and bookmark slot are saved so that an end or an error leaves the old record
  // current.
  const TPosition saved = SavePosition();
  const int32_t savedSlot = FBookmarkSlot;
  int32_t seq = FCurrentSequenceNo;
  const bool fromBoT = FCurrentRecordNo == -1;
  for (;;) {
    const int16_t r = Forward ? RawForward() : RawBackward();
    if (r < 0) {
      // the end of the walk: the record that was current stays current
      RestorePosition(saved);
      FBookmarkSlot = savedSlot;
      return r;
    }
    // Starting from before the first record with no known number, forward begins at 1, while
    // backward stays unknown.
    if (fromBoT && seq == -1)
      seq = Forward ? 1 : -1;
    else if (seq > 0)
      seq += Forward ? 1 : -1;
    // Record-number order always uses the record number, whatever was counted above.
    if (FCurrentAccessType == tatRecordNo)
      seq = FCurrentRecordNo;
    FCurrentSequenceNo = seq;
    const int16_t q = Qualify();
    if (q < 0) {
      // the walk ends with the filter's error: the record that was current
      // stays current
      RestorePosition(saved);
      FBookmarkSlot = savedSlot;
      return q;
    }
    if (q == 1) {
      // The deleted flag clears only when a qualifying record is reached.
      FRecordDeleted = false;
      return 0;
    }
  }
}

int16_t TVlmAccessor::Next() { return Step(true); }
int16_t TVlmAccessor::Prior() { return Step(false); }

int16_t TVlmAccessor::MoveBy(int32_t Delta) {
  // With Delta 0 the current record is checked: past the last it goes before the first, and if it
  // no longer qualifies the next qualifying record is taken, or else the last one.
  if (Delta == 0) {
    if (FCurrentRecordNo > LastRecordNo()) {
      ToBoT();
      return kNotFound;
    }
    if (FCurrentRecordNo < 0)
      return kNotFound;
    if (IsValidRecord())
      return 0;
    const int16_t r = MoveBy(1);
    return r == kNotFound ? Last() : r;
  }
  // The count is taken as 64-bit so that negating INT32_MIN cannot overflow.
  for (int32_t i = 0; i < (Delta < 0 ? -static_cast<int64_t>(Delta) : Delta); ++i) {
    const int16_t r = Delta > 0 ? Next() : Prior();
    // Stops at the first failed step, with the cursor on the last record reached.
    if (r < 0)
      return r;
  }
  return 0;
}

int16_t TVlmAccessor::GotoRecord(int32_t RecordNo) {
  // Only -1, 0 and existing record numbers are accepted.
  if (RecordNo < -1 || (RecordNo > 0 && !FRelation->HasRecordNo(RecordNo)))
    return kNotFound;
  if (RecordNo == -1) {
    ToBoT();
  } else if (RecordNo == FCurrentRecordNo) {
    // nothing to do
  } else if (RecordNo == 0) {
    // Record 0 is the new-record position and is allowed only outside browse state, with sequence
    // number -2.
    if (FCurrentEditState != esBrowse)
      return kNotFound;
    SetCurrent(0);
    FCurrentSequenceNo = -2;
  } else {
    SetCurrent(RecordNo);
    FCurrentSequenceNo = -1;
    FBookmarkSlot = -1;
    // The key is computed for the new record so that index steps continue from it.
    ComputeCurrentKey();
  }
  FRecordDeleted = false;
  return 0;
}

int32_t TVlmAccessor::GotoSequenceNo(int32_t SequenceNo) {
  switch (FCurrentAccessType) {
  case tatRecordNo: {
    // In record-number order the sequence number is the record number.
    const int16_t r = GotoRecord(SequenceNo);
    if (r < 0)
      return r;
    FCurrentSequenceNo = SequenceNo;
    return FCurrentRecordNo;
  }
  case tatBookmarks: {
    const std::vector<int32_t> live = FBookmarks.LiveEntries();
    // Bookmark sequence numbers are 1-based positions among the live entries.
    if (SequenceNo < 1 || SequenceNo > static_cast<int32_t>(live.size()))
      return kNotFound;
    SetCurrent(live[static_cast<size_t>(SequenceNo - 1)]);
    FBookmarkSlot = -1;
    FCurrentSequenceNo = SequenceNo;
    return FCurrentRecordNo;
  }
  case tatIndex:
    break;
  case tatNone:
    return kNotFound;
  }
  const int32_t count = GetRecordCount();
  int16_t r;
  // Under an index, the move starts from the nearest of first, last or current. For example, with
  // count 100, target 90 and current 50, fromFirst is 89, fromLast 10 and fromCurrent 40, so the
  // move is Last followed by MoveBy(-10).
  if (SequenceNo <= 1) {
    r = First();
  } else if (count > 0 && SequenceNo >= count) {
    r = Last();
  } else {
    TVlmRelation::TReadScope scope(*FRelation, true);
    if (!scope)
      return scope.Result();
    // GetSequenceNo may compute the current number here, inside the read scope.
    const int32_t current = FCurrentRecordNo > 0 ? GetSequenceNo() : -1;
    const int32_t fromFirst = SequenceNo - 1;
    const int32_t fromLast = count > 0 ? count - SequenceNo : INT32_MAX;
    const int32_t fromCurrent = current > 0 ? std::abs(SequenceNo - current) : INT32_MAX;
    if (fromCurrent <= fromFirst && fromCurrent <= fromLast) {
      r = MoveBy(SequenceNo - current);
    } else if (fromFirst <= fromLast) {
      r = First();
      if (r == 0)
        r = MoveBy(fromFirst);
    } else {
      r = Last();
      if (r == 0)
        r = MoveBy(-fromLast);
    }
  }
  return r < 0 ? r : FCurrentRecordNo;
}

int32_t TVlmAccessor::GetSequenceNo() {
  // Only an unknown number (-1) on a real record is computed; every other value is returned as
  // stored.
  if (FCurrentSequenceNo != -1 || FCurrentRecordNo <= 0)
    return FCurrentSequenceNo;
  switch (FCurrentAccessType) {
  case tatRecordNo:
    FCurrentSequenceNo = FCurrentRecordNo;
    break;
  case tatBookmarks: {
    const int32_t pos = FBookmarks.FindSequence(FCurrentRecordNo);
    // A record that is not bookmarked gets -2 (no position).
    FCurrentSequenceNo = pos < 0 ? -2 : pos + 1;
    break;
  }
  case tatIndex: {
    TVlmIndexFile *index = CurrentIndex();
    if (!index)
      return -vecIndexCorrupt;
    if (const int16_t refreshed = RefreshCurrentKey(); refreshed < 0)
      return refreshed;
    TVlmRelation::TReadScope scope(*FRelation, true);
    if (!scope)
      return scope.Result();
    const int32_t pos = index->CalcItemSequenceNo(FCurrentIndexInfo.data());
    if (pos < 0)
      return pos;
    // A position of 0 from the index is stored as -2 as well.
    FCurrentSequenceNo = pos == 0 ? -2 : pos;
    break;
  }
  case tatNone:
    return -2;
  }
  return FCurrentSequenceNo;
}

int32_t TVlmAccessor::UnfilteredCount() {
  switch (FCurrentAccessType) {
  case tatRecordNo:
    return FRelation->RecordCount();
  case tatBookmarks:
    return FBookmarks.Count();
  case tatIndex: {
    TVlmIndexFile *index = CurrentIndex();
    // A missing index gives a negative code, which callers treat as an unknown count.
    return index ? index->ItemCount() : -vecIndexCorrupt;
  }
  case tatNone:
    break;
  }
  return 0;
}

int32_t TVlmAccessor::GetRecordCount() {
  // Without a filter or range the count comes without a walk.
  if (!FFilter && !HasRange())
    return UnfilteredCount();
  // Large relations are not walked; -1 means the count is unknown.
  if (FRelation->RecordCount() >= kVlmCountLimit)
    return -1;
  TVlmRelation::TReadScope scope(*FRelation, true);
  if (!scope)
    return scope.Result();
  // The walk runs between Push and Pop so the caller's position is kept.
  Push();
  int32_t count = 0;
  int16_t r = First();
  while (r == 0) {
    ++count;
    r = Next();
  }
  Pop();
  // A walk that ended normally gives the count; any other code is an error.
  return r == kNotFound ? count : r;
}

bool TVlmAccessor::IsValidRecord() {
  // The record must exist, be bookmarked in bookmark order, lie inside any range and pass the
  // filter.
  if (FCurrentRecordNo <= 0 || !FRelation->HasRecordNo(FCurrentRecordNo))
    return false;
  if (FCurrentAccessType == tatBookmarks && FBookmarks.Find(FCurrentRecordNo) < 0)
    return false;
  if (HasRange()) {
    if (FCurrentAccessType == tatRecordNo) {
      if ((FLowerSet && FCurrentRecordNo < RecordRef(FRangeLowerBound)) ||
          (FUpperSet && FCurrentRecordNo > RecordRef(FRangeUpperBound)))
        return false;
    } else if (FCurrentAccessType == tatIndex &&
               (RefreshCurrentKey() < 0 || OutsideRange(FCurrentIndexInfo.data()))) {
      return false;
    }
  }
  return Qualify() == 1;
}

// ============================================================ order and range

void TVlmAccessor::SetAccess(int Id, bool Reverse) {
  // Choosing an order always clears the range. Index numbers outside 0 to 253, or naming no index
  // file, raise an error before anything changes.
  ClearRange();
  if (Id != kVlmAccessRecordNo && Id != kVlmAccessBookmarks) {
    if (Id < 0 || Id > 253 || !FRelation->GetIndexFile(Id))
      RaiseEngineError(vecIndexCorrupt, TVlmArgs{std::to_string(Id)});
  }
  FReverse = Reverse;
  FBookmarkSlot = -1;
  if (Id == kVlmAccessRecordNo) {
    FCurrentAccessType = tatRecordNo;
    FCurrentIndexNo = kVlmNoAccessIndex;
    FCurrentSequenceNo = FCurrentRecordNo;
  } else if (Id == kVlmAccessBookmarks) {
    FCurrentAccessType = tatBookmarks;
    FCurrentIndexNo = kVlmNoAccessIndex;
    const int32_t pos = FBookmarks.FindSequence(FCurrentRecordNo);
    // A current record that is not bookmarked moves to the first bookmark, or before the first
    // record when there are none.
    if (pos >= 0) {
      FCurrentSequenceNo = pos + 1;
    } else if (First() < 0) {
      ToBoT();
    }
  } else {
    // the same index again (a join's inner table, once per outer row):
    // only the bytes of its items can have been written
    const bool sameIndex = FCurrentAccessType == tatIndex && FCurrentIndexNo == static_cast<uint8_t>(Id) &&
                           FCurrentIndexInfo.size() == static_cast<size_t>(kVlmMaxIndexItemSize);
    // Choosing the same index again clears only the used bytes instead of reallocating the whole
    // item.
    if (sameIndex)
      std::fill_n(FCurrentIndexInfo.begin(), IndexInfoBytes(), uint8_t{0});
    else
      FCurrentIndexInfo.assign(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
    FCurrentAccessType = tatIndex;
    FCurrentIndexNo = static_cast<uint8_t>(Id);
    FCurrentSequenceNo = -1;
    // The current record's key is computed so that a walk under the new index goes on from it.
    ComputeCurrentKey();
  }
}

void TVlmAccessor::SetAccess(TVlmAccessType Type, int IndexNo, bool Reverse) {
  // Index numbers 255 and 254 select record-number and bookmark order whatever Type says.
  if (Type == tatRecordNo || IndexNo == 255)
    SetAccess(kVlmAccessRecordNo, Reverse);
  else if (Type == tatBookmarks || IndexNo == 254)
    SetAccess(kVlmAccessBookmarks, Reverse);
  else
    SetAccess(IndexNo, Reverse);
}

void TVlmAccessor::SetRange(const uint8_t *Lower, const uint8_t *Upper) {
  // A bound whose first 4 bytes are zero stays unset. Each bound given is read for the full size
  // bytes.
  ClearRange();
  // under an index only the bytes its items take count; the rest of a
  // bound reads as zeros
  const size_t size = FCurrentAccessType == tatIndex ? IndexInfoBytes() : kVlmMaxIndexItemSize;
  auto keep = [size](std::vector<uint8_t> &Bound, size_t &Used, const uint8_t *From) {
    Bound.resize(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
    std::memcpy(Bound.data(), From, size);
    // A shorter new bound zeroes what an earlier, longer one left; for example, 40 used bytes
    // before and 28 now clears bytes 28 to 39.
    if (Used > size)
      std::fill(Bound.begin() + static_cast<std::ptrdiff_t>(size),
                Bound.begin() + static_cast<std::ptrdiff_t>(Used), uint8_t{0});
    Used = size;
  };
  if (Lower && VlmLoad<int32_t>(Lower) != 0) {
    keep(FRangeLowerBound, FRangeLowerUsed, Lower);
    FLowerSet = true;
  }
  if (Upper && VlmLoad<int32_t>(Upper) != 0) {
    keep(FRangeUpperBound, FRangeUpperUsed, Upper);
    FUpperSet = true;
  }
}

void TVlmAccessor::ClearRange() {
  // a bound that is not set is never read; GetRange answers it as zeros
  FLowerSet = FUpperSet = false;
}

bool TVlmAccessor::GetRange(uint8_t *Lower, uint8_t *Upper) const {
  // The full item size is always written for each bound asked for. The result tells whether any
  // bound is set.
  const size_t size = kVlmMaxIndexItemSize;
  if (Lower) {
    if (FLowerSet)
      std::memcpy(Lower, FRangeLowerBound.data(), size);
    else
      std::memset(Lower, 0, size);
  }
  if (Upper) {
    if (FUpperSet)
      std::memcpy(Upper, FRangeUpperBound.data(), size);
    else
      std::memset(Upper, 0, size);
  }
  return HasRange();
}

// ============================================================ record copy

void TVlmAccessor::UpdateRecBuf() {
  // The copy is read again only after something has marked it stale.
  if (FCurrentRecBufUpdated)
    return;
  FCurrentRecBuf.assign(static_cast<size_t>(std::max<int32_t>(FRelation->RecordSize(), 0)), 0);
  // Record 0 or before the first record gets the relation's empty record, or zeroed bytes.
  if (FCurrentRecordNo <= 0) {
    try {
      (void)FRelation->InitRecord(FCurrentRecBuf.data(), false);
    } catch (const EAbstractError &) {
      // a relation without its own empty record: zeroed bytes
    }
  } else {
    // The read result goes to VlmCheckRecorded together with the relation's services.
    const TVlmResult r = FRelation->ReadRecord(FCurrentRecordNo, FCurrentRecBuf.data());
    VlmCheckRecorded(FRelation->Services(), r);
  }
  FCurrentRecBufUpdated = true;
}

// The copy length is the record size, the same size as the work buffer set up in the constructor.
void TVlmAccessor::GetRecord(uint8_t *Buffer) { std::memcpy(Buffer, GetRecordPtr(), FCurrentRecBuf.size()); }

const uint8_t *TVlmAccessor::GetRecordPtr() {
  // While the current record is being edited, its edited bytes are answered.
  if (EditsCurrentRecord())
    return FWorkRecBuf.data();
  UpdateRecBuf();
  return FCurrentRecBuf.data();
}

TVlmResult TVlmAccessor::GetValue(int FieldNo, TVlmDataValue &Value) {
  try {
    // Content waiting for Post takes precedence over the stored field.
    if (EditsCurrentRecord())
      if (const TVlmBlobData *pending = PendingFor(FieldNo)) {
        // the content waiting for Post, as the column's value
        const TVlmDataType *type = FRelation->GetColumnDef(FieldNo).DataType;
        const bool empty = pending->AnsiData.empty() && pending->WideData.empty();
        // Empty pending content on a nullable column reads as null.
        if (empty && type->Nullable())
          type->SetNull(Value);
        else if (type->ColumnType() == ctWideMemo)
          type->SetWideString(Value, pending->WideData);
        else if (type->ColumnType() == ctMemo)
          type->SetAnsiString(Value, pending->AnsiData);
        else
          type->SetBytes(Value, pending->AnsiData.data(), nullptr,
                         static_cast<uint32_t>(pending->AnsiData.size()), 0);
        return 0;
      }
    return FRelation->GetValue(GetRecordPtr(), FieldNo, Value);
  } catch (...) {
    return VlmRecordException(FRelation->Services());
  }
}

// ============================================================ memo and blob

TVlmBlobData *TVlmAccessor::PendingFor(int FieldNo) {
  // Returns the first pending entry for the field, or null when it has none.
  for (TVlmBlobData &b : FPendingBlobs)
    if (b.FieldNo == FieldNo)
      return &b;
  return nullptr;
}

int32_t TVlmAccessor::InitGetBlob(int FieldNo, int32_t MaxSize, int16_t &BlobType) {
  (void)MaxSize;
  BlobType = 0;
  TVlmServices &services = FRelation->Services();
  // A read left unfinished belongs to the record it was started on.
  if (!FBlobTransferWriting)
    DoneGetBlob();
  if (TVlmBlobData *pending = EditsCurrentRecord() ? PendingFor(FieldNo) : nullptr) {
    // written, not posted: answered like stored content (a blob's size
    // without its type bytes, which give the type)
    const int16_t type = FRelation->GetDataType(FieldNo);
    // For a blob, the size excludes the 2 type bytes; pending content shorter than those reads as
    // empty, with no transfer started.
    int32_t size = static_cast<int32_t>(pending->AnsiData.size());
    if (type == ctWideMemo) {
      size = static_cast<int32_t>(pending->WideData.size() * 2);
    } else if (type == ctBlob) {
      if (pending->AnsiData.size() < 2)
        return 0;
      BlobType = VlmLoad<int16_t>(reinterpret_cast<const uint8_t *>(pending->AnsiData.data()));
      size -= 2;
    }
    // A transfer is set up only for content with bytes; with Transient false, GetBlobChunk reads
    // the pending entry itself.
    if (size > 0) {
      FBlobTransferFieldNo = static_cast<int16_t>(FieldNo);
      FBlobTransferWriting = FBlobTransferTransient = false;
    }
    return size;
  }
  if (FieldNo < 1 || FieldNo > FRelation->ColumnCount())
    return services.SetLastError(vecBlobFieldExpected, TVlmArgs{std::to_string(FieldNo)});
  TVlmRelation::TReadScope scope(*FRelation, true);
  if (!scope)
    return scope.Result();
  try {
    // The record is reread so that the stored blob reference is current.
    FCurrentRecBufUpdated = false;
    const uint8_t *rec = GetRecordPtr();
    TVlmBlobData &slot = FReadBlob;
    int32_t size = 0;
    TVlmResult r = 0;
    switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo:
      r = FRelation->ReadMemoString(rec, FieldNo, slot.AnsiData, INT32_MAX, false);
      size = static_cast<int32_t>(slot.AnsiData.size());
      break;
    case ctBlob:
      r = FRelation->ReadBlobData(rec, FieldNo, slot.AnsiData);
      if (slot.AnsiData.size() < 2) {
        slot.AnsiData.clear(); // shorter than its type bytes: empty
      } else {
        BlobType = VlmLoad<int16_t>(reinterpret_cast<const uint8_t *>(slot.AnsiData.data()));
        size = static_cast<int32_t>(slot.AnsiData.size() - 2);
      }
      break;
    case ctWideMemo:
      r = FRelation->ReadBlobDataWide(rec, FieldNo, slot.WideData);
      size = static_cast<int32_t>(slot.WideData.size() * 2);
      break;
    default:
      return services.SetLastError(vecBlobFieldExpected, TVlmArgs{FRelation->GetFieldName(FieldNo)});
    }
    if (r < 0)
      return r;
    // Stored content is kept in FReadBlob until DoneGetBlob or the next read.
    if (size > 0) {
      slot.FieldNo = FieldNo;
      FBlobTransferFieldNo = static_cast<int16_t>(FieldNo);
      FBlobTransferWriting = false;
      FBlobTransferTransient = true;
    }
    return size;
  } catch (...) {
    return VlmRecordException(services);
  }
}

int32_t TVlmAccessor::GetBlobChunk(int32_t Start, int32_t Size, void *Destination) {
  TVlmBlobData *pending = nullptr;
  // With no transfer started, or negative arguments, the result is kNotFound.
  if (FBlobTransferFieldNo > 0)
    pending = FBlobTransferTransient ? &FReadBlob : PendingFor(FBlobTransferFieldNo);
  if (!pending || Start < 0 || Size < 0)
    return kNotFound;
  const uint8_t *data;
  size_t total, from;
  // For a wide memo Start counts characters while Size counts bytes. For example, 5 characters
  // give 10 bytes, and Start 3 with Size 8 copies 4 bytes from byte 6.
  if (FRelation->GetDataType(FBlobTransferFieldNo) == ctWideMemo) {
    data = reinterpret_cast<const uint8_t *>(pending->WideData.data());
    total = pending->WideData.size() * 2;
    from = static_cast<size_t>(Start) * 2;
  } else {
    // Blob content is addressed after its 2 type bytes.
    const size_t skip = FRelation->GetDataType(FBlobTransferFieldNo) == ctBlob ? 2 : 0;
    data = reinterpret_cast<const uint8_t *>(pending->AnsiData.data()) + skip;
    total = pending->AnsiData.size() - skip;
    from = static_cast<size_t>(Start);
  }
  // Starting at or past the end copies nothing and returns 0.
  if (from >= total)
    return 0;
  const size_t n = std::min(static_cast<size_t>(Size), total - from);
  std::memcpy(Destination, data + from, n);
  return static_cast<int32_t>(n);
}

void TVlmAccessor::DoneGetBlob() {
  // Only FReadBlob is cleared; pending content stays until Post.
  if (FBlobTransferTransient && !FBlobTransferWriting) {
    FReadBlob.FieldNo = 0;
    FReadBlob.AnsiData.clear();
    FReadBlob.WideData.clear();
  }
  FBlobTransferFieldNo = 0;
  FBlobTransferWriting = FBlobTransferTransient = false;
}

template <class S>
TVlmResult TVlmAccessor::ReadWhole(int FieldNo, S &Out, int32_t MaxLen, size_t Skip, size_t Unit) {
  Out.clear();
  int16_t type = 0;
  const int32_t size = InitGetBlob(FieldNo, -1, type);
  if (size < 0)
    return static_cast<TVlmResult>(size);
  if (size > 0) {
    // For example, a blob with 10 data bytes gives 12 raw bytes, and MaxLen 5 keeps the type and 3
    // data bytes.
    const size_t bytes = static_cast<size_t>(size) + Skip;
    std::string raw(bytes, '\0');
    if (Skip)
      VlmStore<int16_t>(reinterpret_cast<uint8_t *>(raw.data()), type);
    (void)GetBlobChunk(0, size, raw.data() + Skip);
    DoneGetBlob();
    size_t units = bytes / Unit;
    if (MaxLen >= 0)
      units = std::min(units, static_cast<size_t>(MaxLen));
    Out.resize(units);
    std::memcpy(Out.data(), raw.data(), units * Unit);
  }
  return 0;
}

TVlmResult TVlmAccessor::GetMemo(int FieldNo, std::string &Text, int32_t MaxLen) {
  return ReadWhole(FieldNo, Text, MaxLen, 0, 1);
}

TVlmResult TVlmAccessor::GetBlob(int FieldNo, std::string &Data, int32_t MaxLen) {
  // Blob data comes back with its 2 type bytes in front.
  return ReadWhole(FieldNo, Data, MaxLen, 2, 1);
}

TVlmResult TVlmAccessor::GetWideMemo(int FieldNo, std::u16string &Text, int32_t MaxLen) {
  return ReadWhole(FieldNo, Text, MaxLen, 0, 2);
}

int32_t TVlmAccessor::GetBlobSize(int FieldNo) {
  // Pending sizes include a blob's type bytes, unlike the size InitGetBlob returns.
  if (EditsCurrentRecord())
    if (TVlmBlobData *pending = PendingFor(FieldNo))
      return static_cast<int32_t>(FRelation->GetDataType(FieldNo) == ctWideMemo ? pending->WideData.size() * 2
                                                                                : pending->AnsiData.size());
  TVlmRelation::TReadScope scope(*FRelation, true);
  if (!scope)
    return scope.Result();
  try {
    const uint8_t *rec = GetRecordPtr();
    switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo:
      return FRelation->GetMemoLength(rec, FieldNo);
    case ctBlob:
    case ctWideMemo:
      return FRelation->GetBlobLength(rec, FieldNo);
    default:
      return FRelation->Services().SetLastError(vecBlobFieldExpected,
                                                TVlmArgs{FRelation->GetFieldName(FieldNo)});
    }
  } catch (...) {
    return VlmRecordException(FRelation->Services());
  }
}

// ============================================================ listener

void TVlmAccessor::RecordDeleted(int32_t RecNo, int32_t MovedRecNo) {
  // When the current record goes, the position moves to a neighbour in the current order and is
  // marked deleted. Afterwards every order renumbers the record moved into RecNo and updates the
  // bookmarks.
  if (RecNo == FCurrentRecordNo) {
    FRecordDeleted = true;
    const int32_t count = FRelation->RecordCount();
    switch (FCurrentAccessType) {
    case tatRecordNo:
      if (count > 0) {
        // The record that moved into the number is the next one not yet
        // walked; without a move the next record by number (gaps of
        // id-numbered tables, records kept in place), else the new last.
        int32_t rec = RecNo;
        // For example, with records 2, 4 and 6, deleting 4 with no move lands on 6, while deleting
        // 6 lands on the new last.
        if (MovedRecNo <= 0) {
          const int32_t last = LastRecordNo();
          rec = RecNo < last ? FRelation->GetNextRecordNo(RecNo) : last;
          if (rec <= 0)
            rec = last;
        }
        if (rec > 0) {
          SetCurrent(rec);
          FCurrentSequenceNo = FCurrentRecordNo;
        } else {
          ToBoT();
        }
      } else {
        ToBoT();
      }
      break;
    case tatBookmarks: {
      const int32_t slot = FBookmarks.Find(RecNo);
      // In bookmark order the next bookmark is taken, else the previous one, else the position
      // goes before the first record.
      int32_t other = slot < 0 ? -1 : FBookmarks.FindNext(slot);
      if (other < 0 && slot >= 0)
        other = FBookmarks.FindPrev(slot);
      if (other >= 0) {
        SetCurrent(FBookmarks.GetItem(other));
        FCurrentSequenceNo = -1;
      } else {
        ToBoT();
      }
      break;
    }
    case tatIndex: {
      std::vector<uint8_t> item = FCurrentIndexInfo;
      // The deleted record's key is searched with its record reference zeroed. An entry past the
      // upper bound, or none, falls back to the last entry.
      VlmStore<int32_t>(item.data(), 0);
      const int16_t r = IndexStep(&TVlmIndexFile::Suche_Index, item.data());
      if (r == 0 && !(FUpperSet && OutsideRange(item.data()))) {
        FCurrentIndexInfo = item;
        FCurrentKeyStale = false;
        SetCurrent(RecordRef(item));
        FCurrentSequenceNo = -1;
      } else if (Last() < 0) {
        ToBoT();
      }
      break;
    }
    case tatNone:
      ToBoT();
      break;
    }
  }
  // The record being edited went (only possible without edit locks): Post
  // reports it. A record that moved into its number is another record.
  if (FCurrentEditState == esEdit && FWorkRecordNo == RecNo)
    FWorkRecordGone = true;
  // The moved record keeps being current under its new number RecNo, including the number held in
  // the index item.
  if (MovedRecNo > 0) {
    if (FCurrentRecordNo == MovedRecNo) {
      SetCurrent(RecNo);
      if (FCurrentAccessType == tatIndex)
        VlmStore<int32_t>(FCurrentIndexInfo.data(), RecNo);
      if (FCurrentAccessType == tatRecordNo)
        FCurrentSequenceNo = RecNo;
    }
    if (FWorkRecordNo == MovedRecNo)
      FWorkRecordNo = RecNo;
  }
  // The deleted record leaves the bookmarks, and a bookmark on the moved record is renumbered to
  // RecNo.
  FBookmarks.Delete(RecNo);
  if (MovedRecNo > 0) {
    const int32_t slot = FBookmarks.Find(MovedRecNo);
    if (slot >= 0)
      FBookmarks.SetItem(slot, RecNo);
  }
  FBookmarkSlot = -1;
  // a record before the current one may have gone: the position in an
  // index or bookmark walk is recomputed when asked for
  if (FCurrentAccessType == tatIndex || FCurrentAccessType == tatBookmarks)
    FCurrentSequenceNo = -1;
  if (FOnRecordDeleted)
    FOnRecordDeleted(*this, RecNo, MovedRecNo);
}

void TVlmAccessor::RecordReplaced(int32_t RecNo) {
  // The current record's copy is reread when next needed.
  if (RecNo == FCurrentRecordNo) {
    FCurrentRecBufUpdated = false;
    // its key may have changed: the walk goes on from the new one
    if (FCurrentAccessType == tatIndex)
      FCurrentKeyStale = true;
  }
  // a replaced record may now sort before or after the current one
  if (FCurrentAccessType == tatIndex)
    FCurrentSequenceNo = -1;
  if (FOnRelationChanged)
    FOnRelationChanged();
}

void TVlmAccessor::RecordsAppended() {
  // Appended records may sort anywhere in an index, so the sequence number there becomes unknown.
  FCurrentRecBufUpdated = false;
  if (FCurrentAccessType == tatIndex)
    FCurrentSequenceNo = -1;
  if (FOnRelationChanged)
    FOnRelationChanged();
}

void TVlmAccessor::RelationEmptied() {
  // The callback runs before the position and bookmarks are cleared.
  if (FOnRelationEmptied)
    FOnRelationEmptied();
  ToBoT();
  FBookmarks.Clear();
}

void TVlmAccessor::IndexRemoving(int IndexNo, bool &Permitted) {
  // Removing the index the accessor walks by is vetoed.
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo)
    Permitted = false;
}

void TVlmAccessor::IndexRemoved(int IndexNo) {
  // If the index is removed anyway, the accessor falls back to record-number order. Otherwise,
  // indexes numbered above the removed one shift down by one, compared as signed 8-bit values.
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo) {
    FCurrentAccessType = tatRecordNo;
    FCurrentIndexNo = kVlmNoAccessIndex;
    ClearRange();
    FCurrentSequenceNo = FCurrentRecordNo;
  } else if (static_cast<int8_t>(IndexNo) < static_cast<int8_t>(FCurrentIndexNo)) {
    --FCurrentIndexNo;
  }
}

bool TVlmAccessor::IsEditing(int32_t RecNo) {
  // A record that went while being edited no longer counts as edited.
  return FCurrentEditState == esEdit && !FWorkRecordGone && RecNo == FWorkRecordNo;
}

// ============================================================ best access

void TVlmAccessor::SetBestAccess(IVlmAccessCondition &Condition) {
  // A negative index from the condition leaves the order and range unchanged. Bounds left zeroed
  // by the condition stay unset, because SetRange ignores a bound whose record number is 0.
  std::vector<uint8_t> lower(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
  std::vector<uint8_t> upper(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
  const int index = Condition.FindBestIndexAndBounds(*FRelation, lower.data(), upper.data());
  if (index < 0)
    return;
  SetAccess(index, false);
  SetRange(lower.data(), upper.data());
}
