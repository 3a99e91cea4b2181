/*
 * Reads the rows of a join tree and picks the index ranges that narrow its relations. A plan is
 * built in postfix order: AddRelation pushes leaf nodes, AddOperator joins the two top nodes,
 * MaterializeTop wraps the top node, and EndBuild numbers the tree and lists its relations; then
 * Initialize, Reset and repeated FindNext read the rows. Relation nodes read one accessor, within
 * an index range recomputed on each restart; materialised nodes read their subtree once and replay
 * the stored record numbers; operator nodes loop the right operand once for each left row. When
 * the plan's condition fails, the highest relation position it used becomes a cut, so the later
 * positions give up at once and the node at the cut advances. The index choice rates the ANDed
 * comparisons of a condition per column and scores each index from those ratings.
 */
#include "engine/sql/VlmQueryExecPlan.h"

#include <algorithm>
#include <stdexcept>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/sql/VlmExpressionSupport.h"
#include "engine/sql/VscContext.h"
#include "engine/tables/VlmIndexFile.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmTreeBase.h"

// ------------------------------------------------------------ relation node

void TVlmQueryRelationNode::SwitchMode(TVlmQueryBrowseMode Mode) {
  FBrowseMode = Mode;
  // Only the log mode rebuilds the flags; a later switch to qbmOuter keeps the flags the log left,
  // and FindNext skips the rows they mark.
  if (Mode == qbmLog) {
    // sized from the relation; MarkVisited grows it for records appended
    // while the run goes on
    const int32_t count = FAccessor->Relation().RecordCount();
    // Flags are indexed by record number, which starts at 1: 10 records give 11 flags with slot 0
    // unused; an empty or negative count still gives 1 flag.
    FVisitedRows.assign(static_cast<size_t>(count > 0 ? count : 0) + 1, false);
  }
}

void TVlmQueryRelationNode::MarkVisited() {
  // With no current row (before the first row, after the end, or a row set to NULL) there is
  // nothing to mark.
  if (FRowNo <= 0)
    return;
  const size_t n = static_cast<size_t>(FRowNo);
  // Row 15 with 11 flags grows the vector to 16.
  if (n >= FVisitedRows.size())
    FVisitedRows.resize(n + 1, false);
  FVisitedRows[n] = true;
}

void TVlmQueryRelationNode::SetIndexRange(int IndexNo,
                                          std::vector<std::pair<TVlmExpression *, TVlmExpression *>> Bounds) {
  // The LIKE vectors start empty; the other overload pads them to one false flag and one zero
  // escape per level.
  SetIndexRange(IndexNo, std::move(Bounds), {}, {});
}

void TVlmQueryRelationNode::SetIndexRange(int IndexNo,
                                          std::vector<std::pair<TVlmExpression *, TVlmExpression *>> Bounds,
                                          std::vector<bool> Like, std::vector<char16_t> Escape) {
  FIndexNo = IndexNo;
  FBounds = std::move(Bounds);
  FLikeBounds = std::move(Like);
  FLikeEscapes = std::move(Escape);
  // Padding keeps one LIKE flag and one escape per bound level, and any extra entries are cut off,
  // so lookups by level stay in range.
  FLikeBounds.resize(FBounds.size(), false);
  FLikeEscapes.resize(FBounds.size(), 0);
}

// A LIKE level's bound: the pattern's literal prefix (Upper: as the prefix
// key, a NUL after it), stored into the scratch record. False as for
// StoreBound.
static bool StoreLikeBound(TVlmRelation &Relation, uint8_t *Record, int FieldNo, TVlmExpression *Pattern,
                           char16_t Escape, bool Upper) {
  if (!Pattern)
    return false;
  try {
    const TVlmDataValue &v = Pattern->Compute();
    // A pattern that is not text, or is NULL, gives no prefix, and the level is not narrowed.
    if (!Pattern->FDataType || !Pattern->FDataType->IsStringType() || Pattern->FDataType->IsNull(v))
      return false;
    std::u16string prefix =
        VlmLikePrefix(static_cast<const TVlmStringType *>(Pattern->FDataType)->GetText16(v),
                      Escape == 0 ? kVlmNoEscape : int{Escape});
    const TVlmColumnDef &column = Relation.GetColumnDef(FieldNo);
    // a prefix longer than the column holds would be cut: no bound then
    if (column.DataType->IsStringType() && prefix.size() + 1 >= column.Size)
      return false;
    if (Upper)
      prefix += u'\0';
    const TVlmDataType *type =
        TVlmDataType::GetStringType(ctWideString, true, static_cast<uint32_t>(prefix.size() + 1), "", 6);
    TVlmValueHolder value;
    type->SetWideString(*value, prefix);
    // A negative SetValue result means the value could not be stored in the column, which ends the
    // key at this level.
    return Relation.SetValue(Record, FieldNo, *value, type) >= 0;
  } catch (const EVlmEngine &) {
    return false;
  }
}

// A level's value from a bound expression, stored into the scratch
// record: false when there is no bound, it is NULL or it cannot be had as
// a value of the column (the range then does not narrow that level; the
// condition still decides every row).
static bool StoreBound(TVlmRelation &Relation, uint8_t *Record, int FieldNo, TVlmExpression *Bound) {
  if (!Bound)
    return false;
  try {
    const TVlmDataValue &v = Bound->Compute();
    if (!Bound->FDataType || Bound->FDataType->IsNull(v))
      return false;
    // The bound keeps its own type; SetValue converts it to the column's type or reports failure.
    return Relation.SetValue(Record, FieldNo, v, Bound->FDataType) >= 0;
  } catch (const EVlmEngine &) {
    return false;
  }
}

void VlmCalcIndexBound(TVlmRelation &Relation, int IndexNo,
                       const std::vector<std::pair<TVlmExpression *, TVlmExpression *>> &Bounds, bool Upper,
                       uint8_t *Key, const std::vector<bool> *Like, const std::vector<char16_t> *Escape) {
  const TVlmSortDef &def = Relation.GetIndexFile(IndexNo)->IndexDef();
  // A zeroed scratch record the size of one row; only the bounded columns are written into it
  // before the key is built.
  std::vector<uint8_t> record(static_cast<size_t>(Relation.RecordSize()), 0);
  int fields = 0;
  for (size_t level = 0; level < Bounds.size() && level < def.Items.size(); ++level) {
    const bool desc = (def.Items[level].Flags & kVlmSortItemDescending) != 0;
    // a descending level starts at the upper bound
    TVlmExpression *bound = (Upper != desc) ? Bounds[level].second : Bounds[level].first;
    const bool like = Like && level < Like->size() && (*Like)[level];
    const bool stored =
        like ? !desc && StoreLikeBound(Relation, record.data(), def.Items[level].ColumnNo, bound,
                                       Escape && level < Escape->size() ? (*Escape)[level] : 0, Upper)
             : StoreBound(Relation, record.data(), def.Items[level].ColumnNo, bound);
    // The first level that cannot be stored ends the key: a level after a gap would not narrow the
    // range.
    if (!stored)
      break;
    ++fields;
  }
  // The key is built from the whole scratch record, with a record-number sentinel that matches the
  // side of the bound.
  Relation.CalcIndexInfo(record.data(), def, Key, Upper ? kVlmUpperBoundRecNo : kVlmLowerBoundRecNo);
  // A negative result raises only when a layer below recorded an error code; otherwise the key is
  // used as built.
  if (Relation.CompleteIndexInfo(Key, IndexNo, Upper, fields) < 0 && Relation.Services().LastErrorCode() > 0)
    VlmRaiseRecorded(Relation.Services());
}

void TVlmQueryRelationNode::CalcBound(bool Upper, uint8_t *Key) {
  VlmCalcIndexBound(FAccessor->Relation(), FIndexNo, FBounds, Upper, Key, &FLikeBounds, &FLikeEscapes);
}

void TVlmQueryRelationNode::ApplyOrder() {
  // The outer phase and an unindexed relation read in record-number order over the whole relation,
  // with no range.
  if (FBrowseMode == qbmOuter || FIndexNo < 0) {
    FAccessor->SetAccess(kVlmAccessRecordNo, false);
    return;
  }
  // every walk below starts from an end: the key of the record the last
  // walk stopped on is not needed (choosing the index would compute it)
  FAccessor->ToBoT();
  FAccessor->SetAccess(FIndexNo, false);
  // An index without bounds only sets the reading order.
  if (FBounds.empty())
    return;
  // the bounds are kept from run to run: only the bytes of the index's
  // items are cleared before they are computed again
  const TVlmIndexFile *index = FAccessor->Relation().GetIndexFile(FIndexNo);
  // FSize is clamped to 4..kVlmMaxIndexItemSize: an FSize of 2 clears 4 bytes, and with no index
  // file the whole buffer is cleared.
  const size_t used = index ? std::clamp<size_t>(index->IndexDef().FSize, 4, kVlmMaxIndexItemSize)
                            : static_cast<size_t>(kVlmMaxIndexItemSize);
  for (std::vector<uint8_t> *bound : {&FLowerBound, &FUpperBound}) {
    // The buffers reach the maximum item size on the first call; after that resize changes nothing
    // and only the used bytes are cleared.
    bound->resize(static_cast<size_t>(kVlmMaxIndexItemSize), 0);
    std::fill_n(bound->begin(), used, uint8_t{0});
  }
  CalcBound(false, FLowerBound.data());
  CalcBound(true, FUpperBound.data());
  // Both keys are computed from the current values of their bound expressions, which may read
  // relations placed earlier in the tree.
  FAccessor->SetRange(FLowerBound.data(), FUpperBound.data());
}

void TVlmQueryRelationNode::Reset() {
  // Clearing FStarted makes the next Step call ApplyOrder again, so the range is recomputed for
  // the current rows of the other relations.
  FStarted = false;
  FRowNo = 0;
  FTable->FRecord = nullptr;
}

void TVlmQueryRelationNode::Rewind() {
  // Does the same as Reset: the relation node keeps no other state between runs.
  FStarted = false;
  FRowNo = 0;
  FTable->FRecord = nullptr;
}

bool TVlmQueryRelationNode::Step() {
  int16_t r;
  if (!FStarted) {
    ApplyOrder();
    FStarted = true;
    // A linked relation whose link range cannot be applied has no rows for this pass.
    if (FLinkParent && !ApplyLinkRange())
      r = -vecRecordNotFound;
    else
      r = FFixedRecNo > 0 ? FAccessor->GotoRecord(FFixedRecNo) : FAccessor->First();
  } else {
    // After its one fixed row, the relation has no more rows.
    r = FFixedRecNo > 0 ? int16_t{-vecRecordNotFound} : FAccessor->Next();
  }
  // Running out of rows clears the table's record, so its columns read as NULL until the next row.
  if (r == -vecRecordNotFound) {
    FRowNo = 0;
    FTable->FRecord = nullptr;
    return false;
  }
  // Any other negative result raises the error recorded below, or an unknown error that names the
  // alias.
  if (r < 0)
    VlmRaiseRecordedOr(FAccessor->Relation().Services(), vecUnknownError,
                       TVlmArgs{std::string("reading ") + FTable->FAlias});
  FRowNo = FAccessor->CurrentRecordNo();
  FTable->FRecord = FAccessor->GetRecordPtr();
  return true;
}

bool TVlmQueryRelationNode::FindNext(int CutRltnPos) {
  // The failed condition used no relation at or after this node's position, so its remaining rows
  // cannot change the outcome. A logged node still reads on, because each of its rows must be seen
  // to be marked.
  if (CutRltnPos < FRltnVectorIdx && FBrowseMode != qbmLog) {
    FRowNo = 0;
    FTable->FRecord = nullptr;
    return false;
  }
  while (Step()) {
    // In the outer phase, rows flagged during logging are skipped; a row beyond the flags counts
    // as unmatched.
    if (FBrowseMode == qbmOuter && static_cast<size_t>(FRowNo) < FVisitedRows.size() &&
        FVisitedRows[static_cast<size_t>(FRowNo)])
      continue;
    return true;
  }
  return false;
}

void TVlmQueryRelationNode::PositionOn(int32_t RecNo) {
  // Marks the node started, so a later Step goes on with Next from this record instead of
  // reapplying the order.
  FStarted = true;
  // A record number of 0 or less is a NULL row: a combination in which this relation had no
  // record, or a rewind.
  if (RecNo <= 0) {
    FRowNo = 0;
    FTable->FRecord = nullptr;
    return;
  }
  const int16_t r = FAccessor->GotoRecord(RecNo);
  if (r < 0)
    VlmRaiseRecordedOr(FAccessor->Relation().Services(), vecUnknownError,
                       TVlmArgs{std::string("reading ") + FTable->FAlias});
  FRowNo = RecNo;
  FTable->FRecord = FAccessor->GetRecordPtr();
}

// ------------------------------------------------------------ materialised node

int TVlmQueryMaterializedNode::CalcRltnVectorIdx(int Pos) {
  // The materialised node takes position Pos, and its subtree is numbered from Pos.
  FRltnVectorIdx = Pos;
  const int next = FSubtree->CalcRltnVectorIdx(Pos);
  // The relation list is rebuilt on each numbering, in the subtree's left-to-right order.
  FNodes.clear();
  FSubtree->CollectRelations(FNodes);
  // the list is computed once for every row of the left operand: no range
  // inside it may depend on a relation read before it
  for (TVlmQueryRelationNode *node : FNodes)
    node->FBoundsFrom = std::max(node->FBoundsFrom, Pos);
  return next;
}

void TVlmQueryMaterializedNode::Reset() {
  // Reset drops the stored list, so the next FindNext reads the subtree again; Rewind only
  // restarts the replay.
  FFilled = false;
  FRecNos.clear();
  FCount = 0;
  FVisited.clear();
  Rewind();
}

void TVlmQueryMaterializedNode::Rewind() {
  // FPos 0 is the place before the first combination, and every relation then reads as NULL.
  FPos = 0;
  FRowNo = 0;
  for (TVlmQueryRelationNode *node : FNodes)
    node->PositionOn(0);
}

void TVlmQueryMaterializedNode::SwitchMode(TVlmQueryBrowseMode Mode) {
  FBrowseMode = Mode;
  // One flag per stored combination; before the first Fill FCount is 0, and MarkVisited grows the
  // flags later.
  if (Mode == qbmLog)
    FVisited.assign(FCount, false);
}

void TVlmQueryMaterializedNode::MarkVisited() {
  // FPos is 1-based, so 0 means no combination is current.
  if (FPos == 0)
    return;
  // A short flag vector, for example one set before Fill, is grown to the combination count.
  if (FPos > FVisited.size())
    FVisited.resize(FCount, false);
  FVisited[FPos - 1] = true;
}

void TVlmQueryMaterializedNode::Fill() {
  // The subtree is read whole, without a cut, and each row stores one record number per relation,
  // or 0 where that relation is NULL.
  FSubtree->Reset();
  FRecNos.clear();
  FCount = 0;
  while (FSubtree->FindNext(kVlmNoCut)) {
    for (const TVlmQueryRelationNode *node : FNodes)
      FRecNos.push_back(node->Table().FRecord ? node->CurrentRecNo() : 0);
    ++FCount;
  }
  // Every combination starts unvisited after a fill.
  FVisited.assign(FCount, false);
  FFilled = true;
}

void TVlmQueryMaterializedNode::PositionAll(size_t Combination) {
  const size_t width = FNodes.size();
  // Combinations are stored row by row: with 2 relations, combination 1 uses entries 2 and 3.
  for (size_t i = 0; i < width; ++i)
    FNodes[i]->PositionOn(FRecNos[Combination * width + i]);
}

bool TVlmQueryMaterializedNode::FindNext(int CutRltnPos) {
  // Same cut rule as a relation node; Rewind leaves every inner relation NULL.
  if (CutRltnPos < FRltnVectorIdx && FBrowseMode != qbmLog) {
    Rewind();
    return false;
  }
  // The first call after Reset fills the list.
  if (!FFilled)
    Fill();
  while (FPos < FCount) {
    // FPos moves before the test, so FPos - 1 is the index of the combination being considered.
    ++FPos;
    if (FBrowseMode == qbmOuter && FPos <= FVisited.size() && FVisited[FPos - 1])
      continue;
    PositionAll(FPos - 1);
    // The row number is capped at INT32_MAX.
    FRowNo = static_cast<int32_t>(std::min<size_t>(FPos, INT32_MAX));
    return true;
  }
  // At the end, every inner relation is set to NULL.
  FRowNo = 0;
  for (TVlmQueryRelationNode *node : FNodes)
    node->PositionOn(0);
  return false;
}

// ------------------------------------------------------------ operator node

TVlmQueryOperatorNode::TVlmQueryOperatorNode(std::unique_ptr<TVlmQueryExecNode> ALeft,
                                             std::unique_ptr<TVlmQueryExecNode> ARight,
                                             TVlmJoinType AOperator, TVlmSearchCondition *ACondition)
    : FLeftOperand(std::move(ALeft)), FRightOperand(std::move(ARight)), FOperator(AOperator),
      FSearchCondition(ACondition) {}

int TVlmQueryOperatorNode::CalcRltnVectorIdx(int Pos) {
  FRltnVectorIdx = Pos;
  // The left operand is numbered from Pos, and the right operand continues from the position after
  // the left one.
  return FRightOperand->CalcRltnVectorIdx(FLeftOperand->CalcRltnVectorIdx(Pos));
}

void TVlmQueryOperatorNode::CollectRelations(std::vector<TVlmQueryRelationNode *> &Nodes) {
  FLeftOperand->CollectRelations(Nodes);
  FRightOperand->CollectRelations(Nodes);
}

void TVlmQueryOperatorNode::Reset() {
  // Right and full outer joins log the right operand's matched rows for the phase that gives the
  // unmatched ones.
  const bool logging = FOperator == tjtRightOuterJoin || FOperator == tjtFullOuterJoin;
  FRightOperand->SwitchMode(logging ? qbmLog : qbmNormal);
  FLeftOperand->Reset();
  FRightOperand->Reset();
  FLeftActive = false;
  FMatched = false;
  FOuterPhase = false;
  FRowNo = 0;
}

bool TVlmQueryOperatorNode::FindNext(int CutRltnPos) {
  // A cut before this operator's position ends its rows at once.
  if (CutRltnPos < FRltnVectorIdx)
    return false;
  // In the outer phase, rows come only from the right operand in qbmOuter mode, with the left side
  // NULL and no condition tested.
  if (FOuterPhase) {
    if (!FRightOperand->FindNext(kVlmNoCut))
      return false;
    ++FRowNo;
    return true;
  }
  const bool logging = FRightOperand->FBrowseMode == qbmLog;
  const bool leftOuter = FOperator == tjtLeftOuterJoin || FOperator == tjtFullOuterJoin;
  int cut = CutRltnPos;
  for (;;) {
    if (FLeftActive) {
      // a right operand that is being logged is never cut: every row it
      // has must be seen to be marked
      int rightCut = logging ? kVlmNoCut : cut;
      // The cut applies only to the first right read after a failure; later reads for the same
      // left row are not cut.
      while (FRightOperand->FindNext(rightCut)) {
        rightCut = kVlmNoCut;
        // A missing condition matches every pair.
        if (!FSearchCondition || FSearchCondition->Evaluate(nullptr) == tvTrue) {
          FMatched = true;
          ++FRowNo;
          if (logging)
            FRightOperand->MarkVisited();
          return true;
        }
      }
      // FMatched set here lets the NULL-extended row come only once for this left row.
      if (!FMatched && leftOuter) {
        // the left row once, with the right side NULL
        FMatched = true;
        // The rewind sets the right relations to NULL for this row.
        FRightOperand->Rewind();
        ++FRowNo;
        return true;
      }
      FLeftActive = false;
    }
    // With the left rows exhausted, inner and left joins end.
    if (!FLeftOperand->FindNext(cut)) {
      if (!logging)
        return false;
      // the right operand's rows that found no partner, left side NULL
      FOuterPhase = true;
      // The left rewind sets the left relations to NULL; the mode switch makes the right operand
      // skip the rows it logged.
      FLeftOperand->Rewind();
      FRightOperand->SwitchMode(qbmOuter);
      FRightOperand->Rewind();
      // The recursion goes straight into the outer-phase branch.
      return FindNext(kVlmNoCut);
    }
    // The cut is used only for the first left advance after a failure.
    cut = kVlmNoCut;
    FLeftActive = true;
    FMatched = false;
    // The right operand restarts for each left row; for relation nodes this recomputes ranges that
    // depend on the new left row.
    FRightOperand->Rewind();
  }
}

// ------------------------------------------------------------ plan

void TVlmQueryExecutionPlan::BeginBuild() {
  FBuildingStack.clear();
  FRelationTree.reset();
  FRelations.clear();
}

TVlmQueryRelationNode &TVlmQueryExecutionPlan::AddRelation(TVlmAccessor &Accessor, TVscContextTable &Table) {
  // The stack owns the node; the returned reference stays valid because moving a unique_ptr does
  // not move the node.
  auto node = std::make_unique<TVlmQueryRelationNode>(Accessor, Table);
  TVlmQueryRelationNode &result = *node;
  FBuildingStack.push_back(std::move(node));
  return result;
}

void TVlmQueryExecutionPlan::AddOperator(TVlmJoinType JoinType, TVlmSearchCondition *Condition) {
  // Postfix build: pushing A, then B, then AddOperator gives A joined with B, with B, the last
  // pushed, on the right.
  if (FBuildingStack.size() < 2)
    throw Exception("Invalid link");
  std::unique_ptr<TVlmQueryExecNode> right = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  std::unique_ptr<TVlmQueryExecNode> left = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  FBuildingStack.push_back(
      std::make_unique<TVlmQueryOperatorNode>(std::move(left), std::move(right), JoinType, Condition));
}

void TVlmQueryExecutionPlan::MaterializeTop() {
  if (FBuildingStack.empty())
    throw Exception("Invalid link");
  std::unique_ptr<TVlmQueryExecNode> top = std::move(FBuildingStack.back());
  FBuildingStack.back() = std::make_unique<TVlmQueryMaterializedNode>(std::move(top));
}

void TVlmQueryExecutionPlan::EndBuild() {
  // Exactly one tree must remain; anything else means the build calls did not pair up.
  if (FBuildingStack.size() != 1)
    throw Exception("Invalid link");
  FRelationTree = std::move(FBuildingStack.back());
  FBuildingStack.clear();
  // Positions are numbered before the relations are listed, so each listed node already has its
  // position.
  FRelationTree->CalcRltnVectorIdx(0);
  FRelations.clear();
  FRelationTree->CollectRelations(FRelations);
}

void TVlmQueryExecutionPlan::Initialize() {
  FRowAccessCount = 0;
  for (TVlmQueryRelationNode *node : FRelations)
    if (node->HasLink())
      node->DefineLink(node->Accessor().Relation().Services().AutoCreateIndexesOption());
}

void TVlmQueryExecutionPlan::Reset() {
  if (FRelationTree)
    FRelationTree->Reset();
}

bool TVlmQueryExecutionPlan::FindNext() {
  if (!FRelationTree)
    return false;
  int cut = kVlmNoCut;
  for (;;) {
    // The cut from the previous failure is passed down once; a success ends the call.
    if (!FRelationTree->FindNext(cut))
      return false;
    ++FRowAccessCount;
    // Called for each candidate row, before the condition is tested.
    if (FOnNeedOuterReferences)
      FOnNeedOuterReferences();
    if (!FSearchCondition)
      return true;
    // Evaluate fills the set with the relation indices the decision used.
    TVlmRltnIdxSet set;
    if (FSearchCondition->Evaluate(&set) == tvTrue)
      return true;
    // the highest position whose relation took part in the decision; a
    // relation read twice counts at its last position
    cut = 0;
    for (const TVlmQueryRelationNode *node : FRelations) {
      const int idx = node->Table().FRelation->RltnIdx();
      // Only relation indices 0..255 fit in the set; others never set the cut.
      if (idx >= 0 && idx < 256 && set.test(static_cast<size_t>(idx)) && node->RltnVectorIdx() > cut)
        cut = node->RltnVectorIdx();
    }
  }
}

// ------------------------------------------------------------ index choice

namespace {

// Finds columns and aggregates: an expression without them is a value of
// no table (a literal, a parameter, an outer reference, or built of those).
class TColumnFinder : public TVlmSyntaxNodeVisitor {
public:
  using TVlmSyntaxNodeVisitor::PerformOperation;
  void PerformOperation(TVlmFactor &Factor) override {
    if (auto *f = dynamic_cast<TVlmSimpleFactor *>(&Factor);
        f && (f->FType == sftColumn || (f->FType == sftSubQuery && f->FSubQuery->Correlated)))
      Found = true; // a correlated subquery changes with the row
    if (dynamic_cast<TVlmSqlCaseOperation *>(&Factor))
      Found = true; // not analysed
  }
  void PerformOperation(TVlmFunction &Function) override {
    if (Function.IsAggregate())
      Found = true;
  }
  bool Found = false;
};

bool IsValueOfNoTable(TVlmExpression &E) {
  TColumnFinder finder;
  E.TraverseDepthFirst(finder);
  return !finder.Found;
}

// Only a plain, unsigned column of some table qualifies; FieldNo is written only then.
const TVscContextTable *ColumnTable(TVlmExpression *E, int &FieldNo) {
  if (!E)
    return nullptr;
  TVlmSimpleFactor *f = E->SingleSimpleFactor();
  // "-c = 5" is no condition on the values of c that an index range can use
  if (!f || f->FType != sftColumn || !f->FTable || f->FSign != sfsNone)
    return nullptr;
  FieldNo = f->FColumnNo;
  return f->FTable;
}

// A second rating of a column with the same other operand: the missing
// half of a range makes it 3; otherwise the better one stays.
void AddRating(std::vector<TVlmFieldRating> &Ratings, const TVlmFieldRating &R) {
  // Ratings are merged per column and per other table, so join ratings and value ratings stay
  // apart.
  for (TVlmFieldRating &old : Ratings) {
    if (old.FieldNo != R.FieldNo || old.Other != R.Other)
      continue;
    const bool oldLowerOnly = old.LowerBound && !old.UpperBound,
               oldUpperOnly = old.UpperBound && !old.LowerBound;
    // c > 1 (rating 1, lower) and then c <= 9 (rating 2, upper) merge into one range from 1 to 9
    // rated 3.
    if ((oldLowerOnly && R.UpperBound && !R.LowerBound) || (oldUpperOnly && R.LowerBound && !R.UpperBound)) {
      if (!old.LowerBound)
        old.LowerBound = R.LowerBound;
      if (!old.UpperBound)
        old.UpperBound = R.UpperBound;
      old.Rating = std::max(3, std::max(old.Rating, R.Rating));
      return;
    }
    // Otherwise the higher rating replaces the old one; on a tie the old one stays.
    if (old.Rating < R.Rating)
      old = R;
    return;
  }
  Ratings.push_back(R);
}

// The rating of "column Op value" (Op already turned for a NOT and for
// the column standing right).
void RateComparison(TVlmComparisonOperator Op, int FieldNo, TVlmExpression *Value,
                    const TVscContextTable *Other, std::vector<TVlmFieldRating> &Ratings) {
  // Equality rates 4, >= and <= rate 2, > and < rate 1; the first bound is the lower one, and
  // other operators give no rating.
  switch (Op) {
  case tcoEqual:
  // Both kinds of equality use the value as both bounds.
  case tcoEqualNull:
    AddRating(Ratings, {FieldNo, 4, Value, Value, Other});
    break;
  case tcoGreater:
    AddRating(Ratings, {FieldNo, 1, Value, nullptr, Other});
    break;
  case tcoGreaterOrEqual:
    AddRating(Ratings, {FieldNo, 2, Value, nullptr, Other});
    break;
  case tcoLess:
    AddRating(Ratings, {FieldNo, 1, nullptr, Value, Other});
    break;
  case tcoLessOrEqual:
    AddRating(Ratings, {FieldNo, 2, nullptr, Value, Other});
    break;
  default:
    break;
  }
}

// Operators with no listed opposite give tcoNone, and the factor is then not rated.
TVlmComparisonOperator Negated(TVlmComparisonOperator Op) {
  switch (Op) {
  case tcoEqual:
    return tcoUnequal;
  case tcoUnequal:
    return tcoEqual;
  case tcoLess:
    return tcoGreaterOrEqual;
  case tcoGreaterOrEqual:
    return tcoLess;
  case tcoLessOrEqual:
    return tcoGreater;
  case tcoGreater:
    return tcoLessOrEqual;
  default:
    return tcoNone;
  }
}

// Used when the column stands right: 5 < c becomes c > 5.
TVlmComparisonOperator Mirrored(TVlmComparisonOperator Op) {
  switch (Op) {
  case tcoLess:
    return tcoGreater;
  case tcoGreater:
    return tcoLess;
  case tcoLessOrEqual:
    return tcoGreaterOrEqual;
  case tcoGreaterOrEqual:
    return tcoLessOrEqual;
  default:
    return Op;
  }
}

void RateFactor(TVlmBooleanFactor &F, const TVscContextTable &Table, std::vector<TVlmFieldRating> &Ratings) {
  // A factor without an operator is a nested condition; it is rated like the top level unless
  // negated.
  if (F.FComparisonOperator == tcoNone) {
    if (F.FSearchCondition && !F.FIsNot)
      VlmCalculateFieldRatings(F.FSearchCondition.get(), Table, Ratings);
    return;
  }
  // Subquery comparisons and full-text predicates give no rating.
  if (dynamic_cast<TVlmSqlSubQueryComparison *>(&F) || dynamic_cast<TVlmSqlFulltextPredicate *>(&F))
    return;
  if (F.FComparisonOperator == tcoBetween) {
    int field = 0;
    if (F.FIsNot || ColumnTable(F.FExpressionLeft.get(), field) != &Table || !F.FExpressionRightEx ||
        !F.FExpressionRight || !IsValueOfNoTable(*F.FExpressionRightEx) ||
        !IsValueOfNoTable(*F.FExpressionRight))
      return;
    // FExpressionRightEx is taken as the lower end and FExpressionRight as the upper end, rated 3
    // like a two-sided range.
    AddRating(Ratings, {field, 3, F.FExpressionRightEx.get(), F.FExpressionRight.get(), nullptr});
    return;
  }
  if (F.FComparisonOperator == tcoLike) {
    // a literal pattern that does not start with "%": its prefix is a range
    int field = 0;
    TVlmExpression *pattern = F.FExpressionRight.get();
    TVlmSimpleFactor *literal = pattern ? pattern->SingleSimpleFactor() : nullptr;
    if (F.FIsNot || ColumnTable(F.FExpressionLeft.get(), field) != &Table || !literal ||
        literal->FType != sftLiteral || !pattern->FDataType || !pattern->FDataType->IsStringType() ||
        !Table.FRelation->GetColumnDef(field).DataType->IsStringType())
      return;
    try {
      // The literal is computed here only to see its first character; an empty pattern still
      // qualifies.
      const TVlmDataValue &v = pattern->Compute();
      if (pattern->FDataType->IsNull(v))
        return;
      const std::u16string text = static_cast<const TVlmStringType *>(pattern->FDataType)->GetText16(v);
      if (!text.empty() && text[0] == u'%')
        return;
    } catch (const EVlmEngine &) {
      return;
    }
    // Both bounds hold the pattern itself; StoreLikeBound takes its prefix when the keys are
    // built.
    TVlmFieldRating rating{field, 3, pattern, pattern, nullptr};
    rating.Like = true;
    rating.LikeEscape = F.FLikeEscapeChar;
    AddRating(Ratings, rating);
    return;
  }
  TVlmComparisonOperator op = F.FComparisonOperator;
  if (F.FIsNot)
    op = Negated(op);
  if (op == tcoNone || !F.FExpressionLeft || !F.FExpressionRight)
    return;
  int leftField = 0, rightField = 0;
  const TVscContextTable *left = ColumnTable(F.FExpressionLeft.get(), leftField);
  const TVscContextTable *right = ColumnTable(F.FExpressionRight.get(), rightField);
  // A column of another table on the other side gives a join rating with Other set; a column of
  // the same table gives none.
  if (left == &Table) {
    if (right && right != &Table)
      RateComparison(op, leftField, F.FExpressionRight.get(), right, Ratings);
    else if (!right && IsValueOfNoTable(*F.FExpressionRight))
      RateComparison(op, leftField, F.FExpressionRight.get(), nullptr, Ratings);
  } else if (right == &Table) {
    if (left)
      RateComparison(Mirrored(op), rightField, F.FExpressionLeft.get(), left, Ratings);
    else if (IsValueOfNoTable(*F.FExpressionLeft))
      RateComparison(Mirrored(op), rightField, F.FExpressionLeft.get(), nullptr, Ratings);
  }
}

} // namespace

void VlmCalculateFieldRatings(TVlmSearchCondition *Condition, const TVscContextTable &Table,
                              std::vector<TVlmFieldRating> &Ratings) {
  // Only a chain of AND terms is rated; a condition with an OR at the top gives nothing.
  if (!Condition || Condition->FSearchCondition || !Condition->FBooleanTerm)
    return; // OR at the top: nothing to rate
  for (TVlmBooleanTerm *t = Condition->FBooleanTerm.get(); t; t = t->FBooleanTerm.get())
    if (t->FBooleanFactor)
      RateFactor(*t->FBooleanFactor, Table, Ratings);
}

int VlmFindBestIndex(TVlmRelation &Relation, std::vector<TVlmFieldRating> &Ratings, bool AutoCreate) {
  // one rating per column, the best (the later of equal ones)
  std::vector<TVlmFieldRating> best;
  for (const TVlmFieldRating &r : Ratings) {
    // Ratings of 0 or less never count.
    if (r.Rating <= 0)
      continue;
    auto it = std::find_if(best.begin(), best.end(),
                           [&](const TVlmFieldRating &B) { return B.FieldNo == r.FieldNo; });
    if (it == best.end())
      best.push_back(r);
    else if (r.Rating >= it->Rating)
      *it = r;
  }
  // Highest rating first; the stable sort keeps equal ratings in list order.
  std::stable_sort(best.begin(), best.end(),
                   [](const TVlmFieldRating &A, const TVlmFieldRating &B) { return A.Rating > B.Rating; });
  // The caller's list becomes one rating per column, best first; the bound computation later reads
  // it.
  Ratings = best;
  auto ratingOf = [&](int FieldNo) {
    for (const TVlmFieldRating &r : best)
      if (r.FieldNo == FieldNo)
        return r.Rating;
    return 0;
  };
  // levels weigh 100, 50, 25, ... while their columns are rated; an index
  // read backwards is not used
  auto score = [&](const TVlmSortDef &Def) {
    int total = 0, weight = 100;
    for (int i = 0; i < Def.LevelCount(); ++i, weight >>= 1) {
      const TVlmSortDef::TItem &item = Def.Items[static_cast<size_t>(i)];
      const int rating = ratingOf(item.ColumnNo);
      if (rating == 0)
        break;
      // A descending level among the rated ones makes the whole index score 0.
      if (item.Flags & kVlmSortItemDescending)
        return 0;
      total += weight * rating;
    }
    return total;
  };
  std::string ideal;
  TVlmSortDef idealDef;
  // The ideal index is built from up to two of the best columns whose types can be indexed,
  // written as "$n" items.
  for (size_t i = 0; i < best.size() && i < 2; ++i)
    if (TVlmRelation::CanIndexColumnType(Relation.GetDataType(best[i].FieldNo)))
      ideal += (ideal.empty() ? "$" : ", $") + std::to_string(best[i].FieldNo);
  if (ideal.empty() || Relation.CalcIndexDefinition(ideal, false, idealDef) < 0)
    return -1;
  // An existing index must score more than half the ideal: ideal 550 sets 275, so index (b) at 300
  // is chosen.
  int chosen = -1, chosenScore = score(idealDef) / 2;
  for (int i = Relation.FirstIndexNo(); i <= Relation.LastIndexNo(); ++i) {
    TVlmIndexFile *file = Relation.GetIndexFile(i);
    // Calculated indexes are never chosen.
    if (!file || !file->HasIndexDef() || file->IndexDef().IsCalculated)
      continue;
    const int s = score(file->IndexDef());
    // The strict comparison keeps the earlier index on a tie.
    if (s > chosenScore) {
      chosen = i;
      chosenScore = s;
    }
  }
  if (chosen >= 0 || !AutoCreate)
    return chosen;
  // a temporary index; none can be made on a read-only database, and the
  // relation is then read whole
  bool reverse = false;
  const int created = Relation.FindIndex(idealDef, tifoCreate | tifoNoReverse, reverse);
  // An index that would be read in reverse is not used.
  return created >= 0 && !reverse ? created : -1;
}

std::vector<std::pair<TVlmExpression *, TVlmExpression *>>
VlmIndexBoundExpressions(const TVlmSortDef &IndexDef, const std::vector<TVlmFieldRating> &Ratings) {
  // the leading levels with an equality, and one level with a range
  std::vector<std::pair<TVlmExpression *, TVlmExpression *>> bounds;
  for (const TVlmSortDef::TItem &item : IndexDef.Items) {
    auto r = std::find_if(Ratings.begin(), Ratings.end(),
                          [&](const TVlmFieldRating &R) { return R.FieldNo == item.ColumnNo; });
    // The first index column with no rating ends the bounds.
    if (r == Ratings.end())
      break;
    bounds.emplace_back(r->LowerBound, r->UpperBound);
    // Only an equality lets the next level be bounded: index (a, b, c) with a rated 4 and b rated
    // 3 bounds two levels.
    if (r->Rating != 4)
      break;
  }
  return bounds;
}

int VlmFindBestIndexAndBounds(TVlmSearchCondition *Condition, const TVscContextTable &Table,
                              uint8_t *RangeLowerBound, uint8_t *RangeUpperBound, bool AutoCreate) {
  if (!Table.FRelation)
    return -1;
  std::vector<TVlmFieldRating> ratings;
  VlmCalculateFieldRatings(Condition, Table, ratings);
  // a bound read from another table has no value here
  ratings.erase(
      std::remove_if(ratings.begin(), ratings.end(), [](const TVlmFieldRating &R) { return R.Other; }),
      ratings.end());
  if (ratings.empty())
    return -1;
  TVlmRelation &relation = *Table.FRelation;
  // VlmFindBestIndex also reduces ratings to one per column.
  const int index = VlmFindBestIndex(relation, ratings, AutoCreate);
  TVlmIndexFile *file = index >= 0 ? relation.GetIndexFile(index) : nullptr;
  if (!file || !file->HasIndexDef())
    return -1;
  // Levels in order, from the chosen index's own definition, which may differ from the ideal one.
  const auto bounds = VlmIndexBoundExpressions(file->IndexDef(), ratings);
  // the levels bounded by a LIKE pattern's prefix
  std::vector<bool> like;
  std::vector<char16_t> escapes;
  for (size_t level = 0; level < bounds.size(); ++level) {
    // Each level's LIKE flag and escape come from the rating of that level's column.
    const int column = file->IndexDef().Items[level].ColumnNo;
    auto r = std::find_if(ratings.begin(), ratings.end(),
                          [&](const TVlmFieldRating &R) { return R.FieldNo == column; });
    like.push_back(r != ratings.end() && r->Like);
    escapes.push_back(r != ratings.end() ? r->LikeEscape : char16_t{0});
  }
  // Only the used bytes of the caller's buffers are cleared, as in ApplyOrder.
  const size_t used = std::clamp<size_t>(file->IndexDef().FSize, 4, kVlmMaxIndexItemSize);
  std::fill_n(RangeLowerBound, used, uint8_t{0});
  std::fill_n(RangeUpperBound, used, uint8_t{0});
  VlmCalcIndexBound(relation, index, bounds, false, RangeLowerBound, &like, &escapes);
  VlmCalcIndexBound(relation, index, bounds, true, RangeUpperBound, &like, &escapes);
  return index;
}
