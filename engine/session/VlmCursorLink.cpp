// The parent link of a cursor: SetLink and ApplyLink, members of
// TVlmCursor (VlmCursor.h).
//
// Applying a link:
//  1. the parent cursor must be of the same session (engine error 16);
//  2. the link text is split (or, without one, the two relations are
//     joined by whatever the link model finds between them);
//  3. a side written "[]" takes the other side's column names when its
//     relation has them all, else its record-id column; the text is added
//     to the link model as a temporary static link;
//  4. the parent's relation becomes the model's primary relation; when the
//     model gives this relation a parent, a plan over the parent chain,
//     fixed on the parent record, collects this relation's rows (each
//     once, in the plan's order or sorted by the cursor's sort order) and
//     the accessor walks them; otherwise the cursor walks its sort order;
//  5. the temporary links go and the former primary relation comes back,
//     also when a step failed.
#include <algorithm>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmAdlModel.h"
#include "engine/session/VlmCatalog.h"
#include "engine/session/VlmCursor.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmSqlHooks.h"
#include "engine/session/VlmTableHandles.h"

namespace {

// The column names of Spec (a sort text) when Relation has every one of
// them; "" otherwise.
std::string SameColumnsIn(TVlmRelation &Relation, const std::string &Spec) {
  TVlmSortDef def;
  if (Relation.CalcIndexDefinition(Spec, false, def) < 0) {
    Relation.Services().ClearLastError();
    return {};
  }
  return Spec;
}

// The column list a "[]" side of a link stands for.
std::string ResolveEmptySide(TVlmRelation &Relation, const std::string &OtherSpec) {
  if (!OtherSpec.empty()) {
    std::string same = SameColumnsIn(Relation, OtherSpec);
    if (!same.empty())
      return same;
  }
  if (Relation.HasRecordId())
    return Relation.GetFieldName(Relation.RecordIdFieldNo());
  return {};
}

// Read locks on a set of relations, given back in reverse order.
class TReadLocks {
public:
  ~TReadLocks() {
    while (!FTaken.empty())
      FTaken.pop_back();
  }
  bool Take(TVlmRelation &R) {
    FTaken.emplace_back(R, true);
    if (FTaken.back())
      return true;
    FTaken.pop_back();
    return false;
  }

private:
  std::vector<TVlmRelation::TReadScope> FTaken;
};

// Adds Link (a link text; a side written "[]" resolved) to the model as a
// temporary static link. Raises 9999 after a recorded error.
void AddTemporaryLink(TVlmCatalog &Catalog, const std::string &Link) {
  std::string left, rightSpec, leftSpec, right;
  VlmCheckRecorded(Catalog.Services(), Catalog.SplitLink(Link, left, rightSpec, leftSpec, right));
  TVlmRelation *leftRel = Catalog.GetRelation(Catalog.FindRltnIdx(left));
  TVlmRelation *rightRel = Catalog.GetRelation(Catalog.FindRltnIdx(right));
  if (leftRel && leftSpec.empty())
    leftSpec = ResolveEmptySide(*leftRel, rightSpec);
  if (rightRel && rightSpec.empty())
    rightSpec = ResolveEmptySide(*rightRel, leftSpec);
  std::string composed;
  TVlmCatalog::ComposeLink(left, right, composed, rightSpec, leftSpec);
  VlmCheckRecorded(Catalog.Services(), Catalog.AdlModel().AppendStaticLink(composed));
}

// The link model as it was comes back however a link operation ends.
struct TModelRestore {
  TVlmAdlModel &Model;
  int16_t Marker;
  TVlmRltnIdx Primary;
  ~TModelRestore() {
    Model.ReleaseLinks(Marker);
    Model.SetPrimaryRltnIdx(Primary);
  }
};

} // namespace

int16_t TVlmCursor::SetLink(int16_t ParentHdl, int32_t ParentRecNo, const std::string &StaticLink,
                            const std::string &SortBy) {
  FParentTableHdl = ParentHdl > 0 ? ParentHdl : 0;
  FParentRecNo = ParentRecNo;
  FStaticLink = StaticLink;
  FSorting = SortBy;
  FPrimaryTableHdl = 0;
  return VlmGuard(Services(), [&]() -> int16_t {
    RebuildView();
    return 0;
  });
}

void TVlmCursor::ApplyLink() {
  TVlmCursor *parent = VlmTableCursor(FParentTableHdl);
  if (!parent || parent->FSession != FSession)
    throw EVlmEngine(vecLinkAcrossDatabases, Relation().StdName() + "<->" +
                                                 (parent ? parent->Relation().StdName() : std::string("?")));
  TVlmCatalog &catalog = FSession->Catalog();
  TVlmAdlModel &model = catalog.AdlModel();
  if (parent->FRltnIdx == FRltnIdx)
    throw EVlmEngine(vecNotSupported, TVlmArgs{"a link of a table with itself"});

  TModelRestore restore{model, model.MarkStaticLinks(), model.PrimaryRltnIdx()};
  if (!FStaticLink.empty())
    AddTemporaryLink(catalog, FStaticLink);
  model.SetPrimaryRltnIdx(static_cast<TVlmRltnIdx>(parent->FRltnIdx));

  const TVlmRltnIdx linkedTo = model.GetParentRltnIdx(FRltnIdx);
  if (linkedTo == 0) {
    FPrimaryTableHdl = 0;
    WalkSorting();
    return;
  }
  FPrimaryTableHdl = linkedTo == parent->FRltnIdx ? FParentTableHdl : 0;
  TVlmBookmarkList &list = FAccessor->Bookmarks();
  list.Clear();
  FAccessor->SetAccess(kVlmAccessBookmarks, false);
  if (FParentRecNo <= 0)
    return;
  TReadLocks locks;
  if (!locks.Take(Relation()) || !locks.Take(parent->Relation())) {
    FAccessor->ToBoT();
    return;
  }

  VlmCollectLinkedRecords(catalog, FRltnIdx, FParentRecNo, list);
  if (!FSorting.empty())
    VlmCheckRecorded(Services(), Relation().SortBookmarks(FSorting, list));
  FAccessor->SetAccess(kVlmAccessBookmarks, false);
}
