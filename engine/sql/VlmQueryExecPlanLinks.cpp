// The link joins of query execution plans and the plans over the parent
// chains of the link model (master/detail walks of cursors). Members of the
// classes of VlmQueryExecPlan.h.
#include <algorithm>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmAdlModel.h"
#include "engine/sql/VlmQueryExecPlan.h"
#include "engine/sql/VscContext.h"
#include "engine/tables/VlmIndexFile.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmTreeBase.h"

// ------------------------------------------------------------ relation node

void TVlmQueryRelationNode::SetLink(TVlmQueryRelationNode &Parent, std::unique_ptr<TVlmSortDef> ParentDef,
                                    std::unique_ptr<TVlmSortDef> OwnDef) {
  FLinkParent = &Parent;
  FLinkParentDef = std::move(ParentDef);
  FLinkOwnDef = std::move(OwnDef);
}

// Looks up the index of the link's own definition, with tifoNoReverse added to Options; an empty
// own definition looks up nothing and yields kVlmNoIndex.
void TVlmQueryRelationNode::DefineLink(uint8_t Options) {
  bool reverse = false;
  const int n = FLinkOwnDef->Items.empty()
                    ? kVlmNoIndex
                    : FAccessor->Relation().FindIndex(*FLinkOwnDef,
                                                      static_cast<uint8_t>(Options | tifoNoReverse), reverse);
  // A found number is kept only when the relation has an index file for it; otherwise the plain
  // exception is raised.
  if (n < 0 || !FAccessor->Relation().GetIndexFile(n))
    throw Exception("Could not create index.");
  FIndexNo = n;
  // With no bound expressions left, the node's range comes from ApplyLinkRange alone.
  FBounds.clear();
}

bool TVlmQueryRelationNode::ApplyLinkRange() {
  const TVscContextTable &parent = FLinkParent->Table();
  // A parent without a current record, or a node whose index DefineLink has not set, gives no
  // rows.
  if (!parent.FRecord || FIndexNo < 0)
    return false;
  TVlmRelation &relation = FAccessor->Relation();
  TVlmRelation &parentRelation = *parent.FRelation;
  const TVlmIndexFile *index = relation.GetIndexFile(FIndexNo);
  if (!index)
    return false;
  const TVlmSortDef &def = index->IndexDef();
  // A zeroed scratch record of this relation; only the key columns, converted from the parent's
  // values, are filled, and the key is built from it.
  std::vector<uint8_t> record(static_cast<size_t>(relation.RecordSize()), 0);
  int levels = 0;
  // Levels are paired up to the shorter definition; AddOperator only accepts definitions of equal
  // level count.
  const size_t count = std::min(FLinkOwnDef->Items.size(), FLinkParentDef->Items.size());
  for (size_t level = 0; level < count; ++level) {
    const int from = FLinkParentDef->Items[level].ColumnNo;
    const int to = FLinkOwnDef->Items[level].ColumnNo;
    // Column numbers count from 1; any column out of range gives no rows.
    if (from < 1 || from > parentRelation.ColumnCount() || to < 1 || to > relation.ColumnCount())
      return false;
    const TVlmDataType *type = parentRelation.GetColumnDef(from).DataType;
    TVlmValueHolder value;
    if (parentRelation.GetValue(parent.FRecord, from, *value, type) < 0 || !type || type->IsNull(*value))
      return false; // nothing links to a null
    // a Link or record id of 0 is no record
    if ((type->ColumnType() == ctLink || type->ColumnType() == ctRecordId) && type->GetInteger(*value) == 0)
      return false;
    if (relation.SetValue(record.data(), to, *value, type) < 0)
      return false; // a value this relation's column cannot hold matches none of its rows
    // Counts the levels filled. CompleteIndexInfo fills the index's remaining levels with lowest
    // or highest values, so a one-level link on a two-level index covers every second-level value
    // under the parent's key.
    ++levels;
  }
  // Both bounds are built from the same record and differ only in the record number appended, so
  // the lower and upper key enclose every record carrying the linked key.
  for (std::vector<uint8_t> *bound : {&FLowerBound, &FUpperBound}) {
    bound->assign(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
    const bool upper = bound == &FUpperBound;
    relation.CalcIndexInfo(record.data(), def, bound->data(),
                           upper ? kVlmUpperBoundRecNo : kVlmLowerBoundRecNo);
    // A negative result raises only when the services record an error code above 0; otherwise the
    // key is used as computed.
    if (relation.CompleteIndexInfo(bound->data(), FIndexNo, upper, levels) < 0 &&
        relation.Services().LastErrorCode() > 0)
      VlmRaiseRecorded(relation.Services());
  }
  // The range points into the member buffers, which hold the keys until the next call rebuilds
  // them.
  FAccessor->SetRange(FLowerBound.data(), FUpperBound.data());
  return true;
}

// ------------------------------------------------------------ plan

namespace {

// The first node whose table has a relation with index RltnIdx; tables without a relation are
// skipped, and null comes back when none matches.
TVlmQueryRelationNode *FindNode(std::vector<TVlmQueryRelationNode *> &Nodes, int RltnIdx) {
  for (TVlmQueryRelationNode *n : Nodes)
    if (n->Table().FRelation && n->Table().FRelation->RltnIdx() == RltnIdx)
      return n;
  return nullptr;
}

} // namespace

void TVlmQueryExecutionPlan::AddOperator(TVlmJoinType JoinType, int LeftRltnIdx,
                                         const TVlmSortDef &LeftIndexDef, const TVlmSortDef &RightIndexDef,
                                         int RightRltnIdx) {
  if (FBuildingStack.size() < 2)
    throw Exception("Invalid link");
  std::vector<TVlmQueryRelationNode *> left, right;
  // The lower stack entry is the left operand, as the plain AddOperator takes them.
  FBuildingStack[FBuildingStack.size() - 2]->CollectRelations(left);
  FBuildingStack.back()->CollectRelations(right);
  TVlmQueryRelationNode *parent = FindNode(left, LeftRltnIdx);
  TVlmQueryRelationNode *child = FindNode(right, RightRltnIdx);
  const TVlmSortDef *parentDef = &LeftIndexDef, *childDef = &RightIndexDef;
  // Trying the swapped indexes keeps the parent in the left operand and the child in the right:
  // with LeftRltnIdx 5 in the right operand and RightRltnIdx 3 in the left, the parent is 3 and
  // its definition is RightIndexDef.
  if (!parent || !child) {
    // named the other way round: the sides of the description change places
    parent = FindNode(left, RightRltnIdx);
    child = FindNode(right, LeftRltnIdx);
    std::swap(parentDef, childDef);
  }
  if (!parent || !child || parentDef->LevelCount() != childDef->LevelCount() || parentDef->LevelCount() == 0)
    throw Exception("Invalid link");
  // The child owns copies of both definitions; the operator gets no condition, since the link
  // range does the matching.
  child->SetLink(*parent, VlmCopySortDef(*parentDef), VlmCopySortDef(*childDef));
  AddOperator(JoinType, nullptr);
}

void TVlmQueryExecutionPlan::InitFromAdlModel(TVlmCatalog &Catalog, int RltnIdx, TVscContext &Context,
                                              const std::function<TVlmAccessor &(int RltnIdx)> &AccessorOf) {
  TVlmAdlModel &model = Catalog.AdlModel();
  // the chain from RltnIdx up to its root (a relation appears once)
  std::vector<int> chain{RltnIdx};
  // Follows parents until index 0; a relation met twice is a cycle and raises "Invalid link", and
  // the size test stops the walk at kVlmMaxRltnIdx + 1 entries.
  for (int idx = model.GetParentRltnIdx(RltnIdx);
       idx != 0 && chain.size() <= static_cast<size_t>(kVlmMaxRltnIdx); idx = model.GetParentRltnIdx(idx)) {
    if (std::find(chain.begin(), chain.end(), idx) != chain.end())
      throw Exception("Invalid link");
    chain.push_back(idx);
  }
  std::reverse(chain.begin(), chain.end());
  BeginBuild();
  for (size_t i = 0; i < chain.size(); ++i) {
    TVlmRelation *relation = Catalog.GetRelation(chain[i]);
    if (!relation)
      throw Exception("Invalid link");
    AddRelation(AccessorOf(chain[i]), Context.AddTable(*relation));
    if (i == 0)
      continue;
    const std::unique_ptr<TVlmSortDef> parentDef = model.GetParentLinkIndexVector(chain[i]);
    const std::unique_ptr<TVlmSortDef> ownDef = model.GetOwnLinkIndexVector(chain[i]);
    // The tree built so far is the left operand, and its last relation, chain[i - 1], is the
    // parent of the relation just added.
    AddOperator(tjtInnerJoin, chain[i - 1], *parentDef, *ownDef, chain[i]);
  }
  EndBuild();
}
