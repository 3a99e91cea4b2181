/*
 * Drives one session's view of a relation. A TVlmCursor wraps a TVlmAccessor that walks the
 * relation by record number, by an index or over a bookmark list, and adds a sort text (FSorting),
 * an optional key range and two filter slots. The user slot (FUserFilterKind, FUserCondition,
 * FUserBookmarks) holds a filter or marks being prepared. The active slot (FActiveFilterKind,
 * FActiveCondition, the accessor's list or filter) is what the walk sees. SetActiveFilter moves
 * filters between the slots and the accessor, and RebuildView recomputes the whole view from the
 * sort text, parent link, both slots and range. Accessor events set FDirtyFlag, so a later
 * Refresh, First or Last recomputes the static lists.
 */
#include "engine/session/VlmCursor.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCatalog.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmSqlHooks.h"
#include "engine/tables/VlmIndexFile.h"

// Filter life of a cursor:
//  1. SetUserSqlFilter(..., Background true) prepares the user filter: a
//     static condition computes its list into FUserBookmarks at once, an
//     incremental one only keeps the condition.
//  2. ActivateFilter hands it to the walk (SetActiveFilter): the static
//     list becomes the accessor's bookmark list, an incremental condition
//     the accessor's filter. The user filter is then tfkNone.
//  3. DeactivateFilter moves the active filter back into the user filter
//     (list and condition unchanged), so 2 can run again without
//     evaluating anything.
// RebuildView and a dirty Refresh recompute static lists from their
// conditions; explicit bookmark lists are kept as they are.

namespace {

// Access numbers the accessor takes in place of an index number: a walk by record number, or a
// walk over its bookmark list.
constexpr int kAccessRecordNo = kVlmAccessRecordNo;
constexpr int kAccessBookmarks = kVlmAccessBookmarks;

// Compares byte by byte through tolower, so case is ignored; texts of different lengths never
// match. Used for the fixed access names in SetAccess.
bool SameText(const std::string &A, const std::string &B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
         });
}

} // namespace

// An SQL search condition prepared against the cursor's relation; evaluated
// on any record image of that relation. The SQL layer makes it (VlmSqlHooks).
class TVlmCursor::TCondition {
public:
  // Takes ownership of the prepared filter; Satisfied and Source forward to it. It reads the
  // relation, which is why the destructor frees conditions before the accessor.
  explicit TCondition(std::unique_ptr<IVlmRecordFilter> AFilter) : FFilter(std::move(AFilter)) {}

  bool Satisfied(const uint8_t *Record) { return FFilter->Satisfied(Record); }
  const std::string Source() const { return FFilter->Source(); }

private:
  std::unique_ptr<IVlmRecordFilter> FFilter;
};

// ============================================================ life

TVlmCursor::TVlmCursor(int16_t ATableHdl, TVlmLocalSession &ASession, int ARltnIdx, const std::string &Name)
    : FSession(&ASession), FRltnIdx(ARltnIdx), FTableHdl(ATableHdl), FUserBookmarks(0) {
  // Init throws when the catalog has no relation at ARltnIdx, so a constructed cursor always has
  // an accessor.
  Init(Name);
}

// A second cursor on the same relation. It copies the source's sort text, its access and, for a
// bookmark walk, its list, then tries the source's record and otherwise starts before the first
// record. Filters, marks and range are not copied.
TVlmCursor::TVlmCursor(int16_t ATableHdl, TVlmCursor &Source)
    : FSession(Source.FSession), FRltnIdx(Source.FRltnIdx), FTableHdl(ATableHdl), FUserBookmarks(0) {
  Init(Source.FAccessor->Tag());
  FSorting = Source.FSorting;
  FAccessor->SetAccess(Source.FAccessor->AccessType(), Source.FAccessor->CurrentIndexNo(),
                       Source.FAccessor->Reverse());
  if (Source.FAccessor->AccessType() == tatBookmarks)
    FAccessor->Bookmarks().CopyFrom(Source.FAccessor->Bookmarks());
  if (FAccessor->GotoRecord(Source.FAccessor->CurrentRecordNo()) < 0)
    FAccessor->ToBoT();
}

void TVlmCursor::Init(const std::string &Name) {
  TVlmRelation *relation = FSession->Catalog().GetRelation(FRltnIdx);
  if (!relation)
    throw EVlmEngine(vecTableNotFound, TVlmArgs{std::to_string(FRltnIdx)});
  // the accessor holds the relation as a catalog user while the cursor lives
  FAccessor = std::make_unique<TVlmAccessor>(TVlmRelationUse(FSession->Catalog(), FRltnIdx), Name);
  BindEvents();
}

TVlmCursor::~TVlmCursor() {
  // the conditions read the relation: free them before the accessor
  FActiveCondition.reset();
  FUserCondition.reset();
}

// On a deletion the deleted number leaves the user marks. When Moved is positive, a mark on Moved
// is renumbered to Deleted; e.g. deleting 7 with Moved 12 turns a mark on 12 into a mark on 7.
// Deletions and relation changes set FDirtyFlag for the next Refresh, and emptying the relation
// drops every mark.
void TVlmCursor::BindEvents() {
  FAccessor->FOnRecordDeleted = [this](TVlmAccessor &, int32_t Deleted, int32_t Moved) {
    FUserBookmarks.Delete(Deleted);
    if (Moved > 0) {
      const int32_t slot = FUserBookmarks.Find(Moved);
      if (slot >= 0)
        FUserBookmarks.SetItem(slot, Deleted);
    }
    FDirtyFlag = true;
    if (FOnChangeProc)
      FOnChangeProc(SessionHdl(), FTableHdl, Deleted, Moved);
  };
  FAccessor->FOnRelationChanged = [this] { FDirtyFlag = true; };
  FAccessor->FOnRelationEmptied = [this] { FUserBookmarks.Clear(); };
}

int16_t TVlmCursor::SessionHdl() const { return FSession->Handle(); }
TVlmRelation &TVlmCursor::Relation() const { return FAccessor->Relation(); }
TVlmServices &TVlmCursor::Services() const { return FSession->Services(); }

// Clears the active filter without keeping it, then builds the view. A throw inside the guard
// comes back as a negative result.
int16_t TVlmCursor::Open() {
  return VlmGuard(Services(), [&]() -> int16_t {
    SetActiveFilter(tfkNone, nullptr, false, nullptr);
    RebuildView();
    return 0;
  });
}

// The active filter is first moved into the user slot (KeepAsUser true) and the user slot is then
// emptied, so both filters and the marks are gone. The sort text and the stored range stay.
void TVlmCursor::Close() {
  if (FActiveFilterKind != tfkNone)
    SetActiveFilter(tfkNone, nullptr, true, nullptr);
  FUserFilterKind = tfkNone;
  FUserCondition.reset();
  FUserBookmarks.Clear();
}

// ============================================================ navigation

bool TVlmCursor::ConditionHolds(TCondition &Condition, const uint8_t *Record) {
  return Condition.Satisfied(Record);
}

// Any non-negative R gives Success. A negated vecRecordNotFound gives vrcRecordDoesNotExist; every
// other failure gives vrcTableReadError.
int16_t TVlmCursor::MoveResult(int16_t R, int16_t Success) {
  if (R >= 0)
    return Success;
  return R == -vecRecordNotFound ? int16_t{vrcRecordDoesNotExist} : int16_t{vrcTableReadError};
}

// Refresh(true) runs first so a dirty view is recomputed before moving; answers 1 on success.
int16_t TVlmCursor::First() {
  Refresh(true);
  return MoveResult(FAccessor->First(), 1);
}

int16_t TVlmCursor::Last() {
  Refresh(true);
  const int16_t r = FAccessor->Last();
  // A failure other than not-found that left no recorded error gets its code (the negation of r)
  // recorded before it is mapped.
  if (r < 0 && r != -vecRecordNotFound && Services().LastErrorCode() == 0)
    Services().SetLastError(static_cast<int16_t>(-r), TVlmArgs{});
  return MoveResult(r, 1);
}

int16_t TVlmCursor::MoveBy(int32_t Delta) { return MoveResult(FAccessor->MoveBy(Delta), 0); }

// -1 places the walk before the first record; any other negative number is refused. The target is
// tried between Push and Pop, so a number the current filter or range hides leaves the position as
// it was. Record 0 is accepted without the validity test.
int32_t TVlmCursor::SetRecordNo(int32_t RecNo) {
  if (RecNo < -1)
    return vrcRecordDoesNotExist;
  if (RecNo == -1) {
    FAccessor->ToBoT();
    return 0;
  }
  FAccessor->Push();
  if (FAccessor->GotoRecord(RecNo) == 0 && (RecNo == 0 || FAccessor->IsValidRecord())) {
    FAccessor->Pop();
    // Pop restored the former position: go again, now for good
    if (FAccessor->GotoRecord(RecNo) == 0)
      return RecNo;
    return vrcRecordDoesNotExist;
  }
  FAccessor->Pop();
  return vrcRecordDoesNotExist;
}

int32_t TVlmCursor::SetSequenceNo(int32_t SequenceNo) {
  // Answers SequenceNo when the accessor's result is positive, otherwise vrcRecordDoesNotExist.
  const int32_t r = FAccessor->GotoSequenceNo(SequenceNo);
  return r > 0 ? SequenceNo : int32_t{vrcRecordDoesNotExist};
}

int32_t TVlmCursor::GetRecordCount() { return FAccessor->GetRecordCount(); }
int32_t TVlmCursor::GetRecordNo() const { return FAccessor->CurrentRecordNo(); }
int32_t TVlmCursor::GetSequenceNo() { return FAccessor->GetSequenceNo(); }
// Sequence numbers are offered only while the accessor has no filter installed.
bool TVlmCursor::IsSequenced() const { return !FAccessor->HasFilter(); }

bool TVlmCursor::CanModify() const {
  const TVlmRelation &r = Relation();
  // True when the relation grants any one of append, edit or delete.
  return r.HasRight(tarAppend) || r.HasRight(tarEdit) || r.HasRight(tarDelete);
}

// ============================================================ order

void TVlmCursor::WalkSorting() {
  // No sort text means a walk by record number. Otherwise an index that matches FSorting exactly
  // is preferred, then one FindIndex may create with tifoCreate. When neither exists an engine
  // error is thrown.
  if (FSorting.empty()) {
    FAccessor->SetAccess(kAccessRecordNo, false);
    return;
  }
  bool reverse = false;
  int index = Relation().FindIndex(FSorting, tifoExact, reverse);
  if (index < 0)
    index = Relation().FindIndex(FSorting, tifoCreate, reverse);
  if (index < 0)
    throw EVlmEngine(vecNoSuitableIndex, TVlmArgs{FSorting});
  FAccessor->SetAccess(index, reverse);
}

// Remembers the current record and, for an active explicit list, its bookmarks, then resets the
// accessor and applies the parent link. It recomputes static lists, chooses the access and
// restores the range. It then goes back to the former record if it is still valid, else to the
// first record, else before the first.
void TVlmCursor::RebuildView() {
  const int32_t former = FAccessor->CurrentRecordNo();
  // an explicit list of the walk survives the reset
  TVlmBookmarkList kept(0);
  if (FActiveFilterKind == tfkBookmarks)
    kept.CopyFrom(FAccessor->Bookmarks());
  FAccessor->Reset();
  // a parent link walks the parent record's rows; the filters narrow them
  const bool linked = FParentTableHdl > 0;
  if (linked)
    ApplyLink();
  // True when the parent link itself produced a bookmark walk. Static filters then narrow the
  // link's list instead of scanning the whole relation.
  const bool linkList = linked && FAccessor->AccessType() == tatBookmarks;

  // A static user filter is recomputed too, so a later ActivateFilter hands over a list that
  // matches the current rows and link.
  if (FUserFilterKind == tfkStatic && FUserCondition) {
    FUserBookmarks.Clear();
    if (linkList) {
      FUserBookmarks.CopyFrom(FAccessor->Bookmarks());
      IntersectMatches(*FUserCondition, FUserBookmarks);
    } else {
      AppendMatches(*FUserCondition, FUserBookmarks);
    }
    SortList(FUserBookmarks);
  }
  // With a parent link the link's walk stays. A static condition narrows the link's list only when
  // the link walks by list, and an incremental one is installed as the accessor's filter.
  if (linked) {
    if (FActiveFilterKind == tfkStatic && FActiveCondition && linkList)
      IntersectMatches(*FActiveCondition, FAccessor->Bookmarks());
    else if (FActiveFilterKind == tfkIncremental)
      InstallIncremental();
  } else if (FActiveFilterKind == tfkStatic || FActiveFilterKind == tfkBookmarks) {
    TVlmBookmarkList &list = FAccessor->Bookmarks();
    if (FActiveFilterKind == tfkStatic) {
      if (FActiveCondition)
        AppendMatches(*FActiveCondition, list);
    } else {
      // An explicit list is restored from the copy saved before Reset, then sorted like a computed
      // one.
      list.CopyFrom(kept);
    }
    SortList(list);
    FAccessor->SetAccess(kAccessBookmarks, false);
  } else {
    WalkSorting();
    if (FActiveFilterKind == tfkIncremental)
      InstallIncremental();
  }

  // The range is kept as index keys, so it can only apply to an index walk. Any other access
  // clears it from the accessor, while FUserRangeSet keeps it for later rebuilds.
  if (FUserRangeSet && FAccessor->AccessType() == tatIndex)
    FAccessor->SetRange(FUserRangeLower.data(), FUserRangeUpper.data());
  else
    FAccessor->ClearRange();

  // The former record counts only when GotoRecord succeeds and the record passes the current
  // filter and range.
  if (former > 0 && FAccessor->GotoRecord(former) == 0 && FAccessor->IsValidRecord()) {
    // back on the former record
  } else if (FAccessor->First() < 0) {
    FAccessor->ToBoT();
  }
  FDirtyFlag = false;
}

// The index definition is turned into sort text. If that equals FSorting and the walk already uses
// an index, nothing is rebuilt. Otherwise FSorting takes the text and RebuildView recomputes
// static lists in the new order.
int16_t TVlmCursor::SetIndexNo(int IndexNo, bool Reverse) {
  return VlmGuard(Services(), [&]() -> int16_t {
    TVlmIndexFile *file = IndexNo >= 0 ? Relation().GetIndexFile(IndexNo) : nullptr;
    if (!file)
      return vrcIndexDoesNotExist;
    const std::string spec = Relation().CalcIndexSpecification(file->IndexDef(), true, Reverse, 0, false);
    if (spec == FSorting && FAccessor->AccessType() == tatIndex)
      return 0;
    FSorting = spec;
    RebuildView();
    return 0;
  });
}

int16_t TVlmCursor::SetIndex(const std::string &IndexName, bool Reverse) {
  // An empty name removes the sort order, giving a record-number walk and lists in their own
  // order. An unknown name clears the last error and answers vrcIndexDoesNotExist.
  if (IndexName.empty()) {
    return VlmGuard(Services(), [&]() -> int16_t {
      if (FSorting.empty())
        return 0;
      FSorting.clear();
      RebuildView();
      return 0;
    });
  }
  const int index = Relation().GetIndexNo(IndexName);
  if (index < 0) {
    Services().ClearLastError();
    return vrcIndexDoesNotExist;
  }
  return SetIndexNo(index, Reverse);
}

int16_t TVlmCursor::SetSortOrder(const std::string &SortOrder) {
  if (SortOrder.empty())
    return SetIndex("", false);
  bool reverse = false;
  int index = -1;
  // FindIndex with tifoCreate may create an index for the text. A throw and a missing index both
  // answer vrcInvalidIndexDefinition.
  const int16_t r = VlmGuard(Services(), [&]() -> int16_t {
    index = Relation().FindIndex(SortOrder, tifoCreate, reverse);
    return 0;
  });
  if (r < 0 || index < 0)
    return vrcInvalidIndexDefinition;
  return SetIndexNo(index, reverse);
}

int16_t TVlmCursor::SetAccess(const std::string &Name, bool SwitchMarks) {
  return VlmGuard(Services(), [&]() -> int16_t {
    // A relation reporting a negative record count gets its id index, or the record-number walk
    // when it has none, whatever Name says. Otherwise "Nummer" selects the record-number walk,
    // "Markierung" the bookmark walk (only with SwitchMarks), and any other name an index.
    if (Relation().RecordCount() < 0) {
      const int id = Relation().IdIndexNo();
      FAccessor->SetAccess(id >= 0 ? id : kAccessRecordNo, false);
      return 0;
    }
    int id;
    if (SameText(Name, "Nummer")) {
      id = kAccessRecordNo;
    } else if (SameText(Name, "Markierung")) {
      if (!SwitchMarks)
        return vrcInvalidAccess;
      id = kAccessBookmarks;
    } else {
      id = Relation().GetIndexNo(Name);
      if (id < 0) {
        Services().ClearLastError();
        return vrcInvalidAccess;
      }
    }
    if (SwitchMarks) {
      if (id == kAccessBookmarks) {
        TVlmBookmarkList former(0);
        former.CopyFrom(FAccessor->Bookmarks());
        FAccessor->Bookmarks().CopyFrom(FUserBookmarks);
        FUserBookmarks.CopyFrom(former);
        FUserBookmarks.Clear();
      } else if (FAccessor->AccessType() == tatBookmarks) {
        // Leaving a bookmark walk with SwitchMarks saves the accessor's list into the user marks
        // and empties the accessor's list.
        FUserBookmarks.CopyFrom(FAccessor->Bookmarks());
        FAccessor->Bookmarks().Clear();
      }
    }
    FAccessor->SetAccess(id, false);
    return 0;
  });
}

// ============================================================ range

int16_t TVlmCursor::SetUserRange(const uint8_t *RangeLower, const uint8_t *RangeUpper, int FieldCountStart,
                                 int FieldCountEnd) {
  // Only an index walk can take a range; any other access answers vrcInvalidAccess before any key
  // is built.
  if (FAccessor->AccessType() != tatIndex)
    return vrcInvalidAccess;
  return VlmGuard(Services(), [&]() -> int16_t {
    TVlmRelation &rel = Relation();
    const int index = FAccessor->CurrentIndexNo();
    TVlmIndexFile *file = rel.GetIndexFile(index);
    if (!file)
      return vrcIndexDoesNotExist;
    const TVlmSortDef &def = file->IndexDef();
    std::vector<uint8_t> lower(kVlmMaxIndexItemSize, 0), upper(kVlmMaxIndexItemSize, 0);
    // Both bounds become keys of the current index. In the place where other calls pass a record
    // number, the lower key gets 1 and the upper 2147483647, the largest int32.
    rel.CalcIndexInfo(RangeLower, def, lower.data(), 1);
    rel.CalcIndexInfo(RangeUpper, def, upper.data(), 2147483647);
    const int levels = static_cast<int>(def.Items.size());
    // A field count of 0 or less means all levels. A smaller count lets CompleteIndexInfo fill the
    // later levels, false for the lower bound and true for the upper. For example, with a
    // three-level index and FieldCountStart 1, only level 1 of RangeLower limits the start.
    const int startCount = FieldCountStart <= 0 ? levels : FieldCountStart;
    const int endCount = FieldCountEnd <= 0 ? levels : FieldCountEnd;
    if (startCount < levels) {
      const int16_t r = rel.CompleteIndexInfo(lower.data(), index, false, startCount);
      if (r < 0)
        return r;
    }
    if (endCount < levels) {
      const int16_t r = rel.CompleteIndexInfo(upper.data(), index, true, endCount);
      if (r < 0)
        return r;
    }
    // The keys are stored so RebuildView and SetActiveFilter can set the range again after
    // changing the access. The walk then goes to the first record in range, or before the first
    // when none is.
    FAccessor->SetRange(lower.data(), upper.data());
    FUserRangeLower = std::move(lower);
    FUserRangeUpper = std::move(upper);
    FUserRangeSet = true;
    if (FAccessor->First() < 0)
      FAccessor->ToBoT();
    return 0;
  });
}

void TVlmCursor::ClearUserRange() {
  // Also forgets the stored keys, so later rebuilds no longer restore the range.
  FUserRangeSet = false;
  FUserRangeLower.clear();
  FUserRangeUpper.clear();
  FAccessor->ClearRange();
}

// ============================================================ conditions

std::unique_ptr<TVlmCursor::TCondition>
TVlmCursor::BuildCondition(const std::string &Text, TVlmExpressionSyntax Syntax, int Mode, bool ForLocate) {
  // Only SQL syntax is accepted. The filter is prepared against this cursor's relation, with
  // ForLocate passed through for searches.
  if (Syntax != tesVelsql)
    throw EVlmEngine(vecNotSupported, std::string("conditions of the procedural language"));
  return std::make_unique<TCondition>(VlmCreateRecordFilter(Relation(), Text, Mode, ForLocate));
}

// Scans the relation in record-number order and appends each satisfying record not already in
// List. The list keeps scan order until SortList.
void TVlmCursor::AppendMatches(TCondition &Condition, TVlmBookmarkList &List) {
  TVlmRelation &rel = Relation();
  std::vector<uint8_t> record(static_cast<size_t>(rel.RecordSize()), 0);
  for (int32_t rec = rel.GetFirstRecordNo(); rec > 0; rec = rel.GetNextRecordNo(rec)) {
    if (List.Find(rec) >= 0)
      continue;
    VlmCheckRecorded(Services(), rel.ReadRecord(rec, record.data()));
    if (Condition.Satisfied(record.data()))
      List.Append(rec);
  }
}

// Removes every listed record that fails Condition. Slots are walked from the end so DeleteAt
// never shifts a slot still to be visited, and slots holding 0 or less are skipped.
void TVlmCursor::IntersectMatches(TCondition &Condition, TVlmBookmarkList &List) {
  TVlmRelation &rel = Relation();
  std::vector<uint8_t> record(static_cast<size_t>(rel.RecordSize()), 0);
  for (int32_t slot = List.Size() - 1; slot >= 0; --slot) {
    const int32_t rec = List.GetItem(slot);
    if (rec <= 0)
      continue;
    VlmCheckRecorded(Services(), rel.ReadRecord(rec, record.data()));
    if (!Condition.Satisfied(record.data()))
      List.DeleteAt(slot);
  }
}

// The reverse of AppendMatches: each listed record that satisfies Condition is taken out. The scan
// follows the relation's record order, not the list's.
void TVlmCursor::RemoveMatches(TCondition &Condition, TVlmBookmarkList &List) {
  TVlmRelation &rel = Relation();
  std::vector<uint8_t> record(static_cast<size_t>(rel.RecordSize()), 0);
  for (int32_t rec = rel.GetFirstRecordNo(); rec > 0; rec = rel.GetNextRecordNo(rec)) {
    if (List.Find(rec) < 0)
      continue;
    VlmCheckRecorded(Services(), rel.ReadRecord(rec, record.data()));
    if (Condition.Satisfied(record.data()))
      List.Delete(rec);
  }
}

// Without a sort text the list is compressed and sorted by its own order. Otherwise the relation
// sorts it by FSorting, so a bookmark walk follows the same order as the index walk.
void TVlmCursor::SortList(TVlmBookmarkList &List) {
  if (FSorting.empty()) {
    List.Compress();
    List.Sort();
    return;
  }
  VlmCheckRecorded(Services(), Relation().SortBookmarks(FSorting, List));
}

void TVlmCursor::InstallIncremental() {
  // The accessor filter keeps a raw pointer into FActiveCondition, so the filter must be cleared
  // or reinstalled before that condition is reset or replaced, as SetActiveFilter does.
  TCondition *condition = FActiveCondition.get();
  if (!condition)
    return;
  FAccessor->SetFilter([condition](TVlmAccessor &A) { return condition->Satisfied(A.GetRecordPtr()); });
}

// ============================================================ filters

int16_t TVlmCursor::SetUserSqlFilter(const std::string &FilterExpression, TVlmExpressionSyntax Syntax,
                                     int Mode, bool Background) {
  // The condition is built before any state changes, so a bad expression leaves both slots as they
  // were and answers vrcInvalidCondition. An empty expression means no condition.
  std::unique_ptr<TCondition> condition;
  if (!FilterExpression.empty()) {
    const int16_t r = VlmGuard(Services(), [&]() -> int16_t {
      condition = BuildCondition(FilterExpression, Syntax, Mode);
      return 0;
    });
    if (r < 0)
      return vrcInvalidCondition;
  }
  return VlmGuard(Services(), [&]() -> int16_t {
    // The low four bits of Mode pick the operation: 1 builds a static list; 3, 6 and 7 remove,
    // intersect or add on the user marks; 15 sets an incremental filter. Any other value does
    // nothing.
    switch (Mode & 15) {
    case 1:
      // Background fills the user slot, computed at once. Otherwise the condition replaces the
      // active one and the accessor's list is recomputed from it.
      if (Background) {
        FUserFilterKind = tfkNone;
        FUserCondition.reset();
        FUserBookmarks.Clear();
        if (condition) {
          FUserFilterKind = tfkStatic;
          FUserCondition = std::move(condition);
          AppendMatches(*FUserCondition, FUserBookmarks);
          SortList(FUserBookmarks);
        }
      } else {
        FActiveCondition = std::move(condition);
        FActiveFilterKind = tfkStatic;
        TVlmBookmarkList &list = FAccessor->Bookmarks();
        list.Clear();
        if (FActiveCondition)
          AppendMatches(*FActiveCondition, list);
        SortList(list);
      }
      return 0;
    case 3:
    case 6:
    case 7:
      // Runs only in background and with a condition. An incremental user condition is first
      // expanded into its list so its rows take part, then the slot becomes an explicit list
      // without a condition. With marks {3,5,8} and a condition true for 5 and 9, mode 3 leaves
      // {3,8}, 6 leaves {5} and 7 gives {3,5,8,9}.
      if (!Background || !condition)
        return 0;
      if (FUserFilterKind == tfkIncremental && FUserCondition) {
        FUserBookmarks.Clear();
        AppendMatches(*FUserCondition, FUserBookmarks);
      }
      FUserCondition.reset();
      FUserFilterKind = tfkBookmarks;
      if ((Mode & 15) == 3)
        RemoveMatches(*condition, FUserBookmarks);
      else if ((Mode & 15) == 6)
        IntersectMatches(*condition, FUserBookmarks);
      else
        AppendMatches(*condition, FUserBookmarks);
      return 0;
    case 15:
      // Background keeps the condition unevaluated in the user slot. Otherwise it becomes the
      // accessor's filter at once, and the walk restarts at the first matching record.
      if (Background) {
        FUserFilterKind = tfkNone;
        FUserCondition.reset();
        FUserBookmarks.Clear();
        if (condition) {
          FUserFilterKind = tfkIncremental;
          FUserCondition = std::move(condition);
        }
      } else {
        SetActiveFilter(condition ? tfkIncremental : tfkNone, std::move(condition), false, nullptr);
        if (FAccessor->First() < 0)
          FAccessor->ToBoT();
      }
      return 0;
    default:
      return 0;
    }
  });
}

void TVlmCursor::SetActiveFilter(TVlmFilterKind Kind, std::unique_ptr<TCondition> Condition, bool KeepAsUser,
                                 TVlmBookmarkList *List) {
  // KeepAsUser replaces the user slot with the current active filter. The condition moves for
  // static and incremental kinds, and the accessor's list moves for static and explicit-list
  // kinds.
  if (KeepAsUser) {
    FUserCondition.reset();
    FUserBookmarks.Clear();
    FUserFilterKind = FActiveFilterKind;
    if (FActiveFilterKind == tfkStatic || FActiveFilterKind == tfkIncremental)
      FUserCondition = std::move(FActiveCondition);
    if (FActiveFilterKind == tfkStatic || FActiveFilterKind == tfkBookmarks) {
      FUserBookmarks.CopyFrom(FAccessor->Bookmarks());
      FAccessor->Bookmarks().Clear();
    }
  }
  // Cleared before FActiveCondition is replaced, since the installed filter points into it.
  FAccessor->SetFilter(nullptr);
  FActiveCondition = std::move(Condition);
  FActiveFilterKind = Kind;
  // None and incremental walk by FSorting. Static and explicit lists walk the accessor's list,
  // taken from List when one is given.
  if (Kind == tfkNone || Kind == tfkIncremental) {
    WalkSorting();
    if (Kind == tfkIncremental)
      InstallIncremental();
  } else {
    if (List)
      FAccessor->Bookmarks().CopyFrom(*List);
    FAccessor->SetAccess(kAccessBookmarks, false);
  }
  // The stored range is set again after the access changed; a bookmark walk cannot take it.
  if (FUserRangeSet && FAccessor->AccessType() == tatIndex)
    FAccessor->SetRange(FUserRangeLower.data(), FUserRangeUpper.data());
}

int16_t TVlmCursor::ActivateFilter() {
  return VlmGuard(Services(), [&]() -> int16_t {
    // Empties the user slot, keeping its kind, condition and a copy of its marks, and then calls
    // SetActiveFilter without KeepAsUser, so the former active filter is dropped. A user slot of
    // tfkNone therefore just removes the active filter.
    const TVlmFilterKind kind = FUserFilterKind;
    std::unique_ptr<TCondition> condition = std::move(FUserCondition);
    TVlmBookmarkList list(0);
    list.CopyFrom(FUserBookmarks);
    FUserBookmarks.Clear();
    FUserFilterKind = tfkNone;
    SetActiveFilter(kind, std::move(condition), false, &list);
    if (FAccessor->First() < 0)
      FAccessor->ToBoT();
    return 0;
  });
}

int16_t TVlmCursor::DeactivateFilter() {
  return VlmGuard(Services(), [&]() -> int16_t {
    // The current record is kept when still valid after the walk returns to FSorting; otherwise
    // the walk goes to the first record, or before the first.
    const int32_t former = FAccessor->CurrentRecordNo();
    SetActiveFilter(tfkNone, nullptr, true, nullptr);
    if (!(former > 0 && FAccessor->GotoRecord(former) == 0 && FAccessor->IsValidRecord()) &&
        FAccessor->First() < 0)
      FAccessor->ToBoT();
    return 0;
  });
}

// ============================================================ locate

int16_t TVlmCursor::Locate(const std::string &FilterExpression, TVlmExpressionSyntax Syntax, int Mode) {
  // Scans by record number for the first record that satisfies the condition and is visible in the
  // current walk. Answers 1 when found, 0 when not, and vrcInvalidCondition on any error. With
  // mode 5 the cursor stays on the found record, and if that move fails the answer is
  // vrcInvalidCondition too.
  bool positioned = false;
  const int16_t r = VlmGuard(Services(), [&]() -> int16_t {
    std::unique_ptr<TCondition> condition = BuildCondition(FilterExpression, Syntax, Mode, true);
    TVlmRelation &rel = Relation();
    // A read lock for the whole scan. GotoRecord inside the loop moves the accessor, which the
    // Push/Pop pair undoes.
    TVlmRelation::TReadScope lock(rel, true);
    if (!lock)
      return lock.Result();
    // std::max keeps the buffer size from going negative when RecordSize does.
    std::vector<uint8_t> record(static_cast<size_t>(std::max(rel.RecordSize(), 0)), 0);
    int32_t found = 0;
    FAccessor->Push();
    // Pops the saved position on every early return, such as a failed read, so the search never
    // leaves the cursor moved.
    struct TPop {
      TVlmAccessor &A;
      bool Done = false;
      ~TPop() {
        if (!Done)
          A.Pop();
      }
    } pop{*FAccessor};
    for (int32_t rec = rel.GetFirstRecordNo(); rec > 0 && found == 0; rec = rel.GetNextRecordNo(rec)) {
      const TVlmResult read = rel.ReadRecord(rec, record.data());
      if (read < 0)
        return read;
      if (condition->Satisfied(record.data()) && FAccessor->GotoRecord(rec) == 0 &&
          FAccessor->IsValidRecord())
        found = rec;
    }
    pop.Done = true;
    FAccessor->Pop();
    if (found == 0)
      return 0;
    // Pop went back to the former record: go to the found one for good
    if ((Mode & 15) == 5)
      positioned = FAccessor->GotoRecord(found) == 0;
    return 1;
  });
  if (r < 0)
    return vrcInvalidCondition;
  return (Mode & 15) == 5 && r == 1 && !positioned ? int16_t{vrcInvalidCondition} : r;
}

// ============================================================ marks

void TVlmCursor::AddMark(int32_t RecNo) {
  // Only an existing record can be marked, and a mark is never added twice. Adding or removing a
  // mark turns the user slot's kind into an explicit list.
  if (!Relation().HasRecordNo(RecNo))
    throw EVlmEngine(vecRecordNotFound, TVlmArgs{});
  if (FUserBookmarks.Find(RecNo) < 0)
    FUserBookmarks.Append(RecNo);
  FUserFilterKind = tfkBookmarks;
}

void TVlmCursor::RemoveMark(int32_t RecNo) {
  FUserBookmarks.Delete(RecNo);
  FUserFilterKind = tfkBookmarks;
}

void TVlmCursor::ToggleMark(int32_t RecNo) {
  // Unlike AddMark and RemoveMark, this neither checks the record nor changes the user filter
  // kind.
  if (RecNo > 0)
    FUserBookmarks.Flip(RecNo);
}

bool TVlmCursor::IsMarked(int32_t RecNo) const { return RecNo > 0 && FUserBookmarks.Find(RecNo) >= 0; }

int32_t TVlmCursor::GetMarks(int32_t *Buffer, int32_t Capacity) const {
  // With no buffer or a negative capacity only the count is answered, so a caller can size its
  // buffer first.
  if (!Buffer || Capacity < 0)
    return FUserBookmarks.Count();
  return FUserBookmarks.WriteTo(Buffer, Capacity);
}

void TVlmCursor::ClearMarks() { FUserBookmarks.Clear(); }

int16_t TVlmCursor::SortMarks(const std::string &SortOrder) {
  // Sorts a copy, so a failing sort leaves the marks as they were and answers vrcEngineError.
  TVlmBookmarkList sorted(0);
  sorted.CopyFrom(FUserBookmarks);
  const int16_t r =
      VlmGuard(Services(), [&]() -> int16_t { return Relation().SortBookmarks(SortOrder, sorted); });
  if (r < 0)
    return vrcEngineError;
  FUserBookmarks.CopyFrom(sorted);
  return 0;
}

int16_t TVlmCursor::GotoMark(int32_t Delta, bool Restart) {
  // Walks the current view from its start or end (Restart) or from the current record, forward, or
  // back for a negative Delta, until it reaches a marked record. Only the sign of Delta matters.
  // Answers 1 on a mark, otherwise vrcRecordDoesNotExist.
  if (FUserBookmarks.Count() == 0)
    return vrcRecordDoesNotExist;
  TVlmRelation::TReadScope lock(Relation(), false);
  if (!lock)
    return vrcTableLocked;
  const bool back = Delta < 0;
  int16_t r;
  if (Restart)
    r = back ? FAccessor->Last() : FAccessor->First();
  else
    r = back ? FAccessor->Prior() : FAccessor->Next();
  while (r == 0) {
    if (IsMarked(FAccessor->CurrentRecordNo()))
      return 1;
    r = back ? FAccessor->Prior() : FAccessor->Next();
  }
  return vrcRecordDoesNotExist;
}

// ============================================================ refresh

int16_t TVlmCursor::Refresh(bool CheckNet) {
  // With CheckNet the relation is asked to pick up outside changes first.
  if (CheckNet && Relation().Active()) {
    const int16_t r = Relation().CheckUpdate();
    if (r < 0)
      Services().ClearLastError(); // the walk goes on over what is known
  }
  // drop the record copy: the next read fetches the row again
  FAccessor->Push();
  FAccessor->Pop();
  // Only a dirty cursor recomputes. With a parent link the whole view is rebuilt; otherwise static
  // lists in both slots are recomputed from their conditions, and the active one keeps the current
  // record while it is still valid. Explicit lists and incremental filters are left as they are.
  if (!FDirtyFlag)
    return 0;
  const int16_t r = VlmGuard(Services(), [&]() -> int16_t {
    if (FParentTableHdl > 0) {
      RebuildView();
      return 0;
    }
    if (FUserFilterKind == tfkStatic && FUserCondition) {
      FUserBookmarks.Clear();
      AppendMatches(*FUserCondition, FUserBookmarks);
      SortList(FUserBookmarks);
    }
    if (FActiveFilterKind == tfkStatic && FActiveCondition) {
      const int32_t former = FAccessor->CurrentRecordNo();
      TVlmBookmarkList &list = FAccessor->Bookmarks();
      list.Clear();
      AppendMatches(*FActiveCondition, list);
      SortList(list);
      FAccessor->SetAccess(kAccessBookmarks, false);
      if (!(former > 0 && FAccessor->GotoRecord(former) == 0 && FAccessor->IsValidRecord()))
        FAccessor->ToBoT();
    }
    return 0;
  });
  // Cleared even after a failure. The answer is 1 after a recomputation, or the guard's negative
  // result.
  FDirtyFlag = false;
  return r < 0 ? r : int16_t{1};
}

void TVlmCursor::SearchAndReplace(const std::string &, const std::string &) {
  // Always throws vecNotSupported; the cursor offers no search and replace.
  throw EVlmEngine(vecNotSupported, std::string("search and replace with procedural-language statements"));
}
