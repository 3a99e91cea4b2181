#include "engine/sql/VlmQueryExecPlan.h"

#include <stdexcept>

#include "engine/foundation/VlmCommon.h"
#include "engine/session/VlmAccessor.h"
#include "engine/sql/VscContext.h"

// ------------------------------------------------------------ relation node

void TVlmQueryRelationNode::SwitchMode(TVlmQueryBrowseMode Mode) {
  FBrowseMode = Mode;
  if (Mode == qbmLog) {
    // sized from the relation; MarkVisited grows it for records appended
    // while the run goes on
    const int32_t count = FAccessor->Relation().RecordCount();
    FVisitedRows.assign(static_cast<size_t>(count > 0 ? count : 0) + 1, false);
  }
}

void TVlmQueryRelationNode::MarkVisited() {
  if (FRowNo <= 0)
    return;
  const size_t n = static_cast<size_t>(FRowNo);
  if (n >= FVisitedRows.size())
    FVisitedRows.resize(n + 1, false);
  FVisitedRows[n] = true;
}

void TVlmQueryRelationNode::SetIndexRange(int IndexNo, bool Reverse,
                                          std::vector<std::unique_ptr<TVlmExpression>> Expressions) {
  FIndexNo = IndexNo;
  FReverse = Reverse;
  FExpressions = std::move(Expressions);
}

void TVlmQueryRelationNode::ApplyOrder() {
  if (FBrowseMode == qbmOuter || FIndexNo < 0) {
    FAccessor->SetAccess(kVlmAccessRecordNo, false);
    return;
  }
  FAccessor->SetAccess(FIndexNo, FReverse);
}

void TVlmQueryRelationNode::Reset() {
  FStarted = false;
  FRowNo = 0;
  FTable->FRecord = nullptr;
}

void TVlmQueryRelationNode::Rewind() {
  FStarted = false;
  FRowNo = 0;
  FTable->FRecord = nullptr;
}

bool TVlmQueryRelationNode::Step() {
  int16_t r;
  if (!FStarted) {
    ApplyOrder();
    FStarted = true;
    r = FAccessor->First();
  } else {
    r = FAccessor->Next();
  }
  if (r == -19) {
    FRowNo = 0;
    FTable->FRecord = nullptr;
    return false;
  }
  if (r < 0) {
    if (std::unique_ptr<EVlmEngine> e = FAccessor->Relation().Services().CreateLastErrorExc())
      throw EVlmEngine(*e);
    throw EVlmEngine(52, TVlmArgs{std::string("reading ") + FTable->FAlias});
  }
  FRowNo = FAccessor->CurrentRecordNo();
  FTable->FRecord = FAccessor->GetRecordPtr();
  return true;
}

bool TVlmQueryRelationNode::FindNext(int CutRltnPos) {
  if (CutRltnPos < FRltnVectorIdx && FBrowseMode != qbmLog) {
    FRowNo = 0;
    FTable->FRecord = nullptr;
    return false;
  }
  while (Step()) {
    if (FBrowseMode == qbmOuter && static_cast<size_t>(FRowNo) < FVisitedRows.size() &&
        FVisitedRows[static_cast<size_t>(FRowNo)])
      continue;
    return true;
  }
  return false;
}

// ------------------------------------------------------------ operator node

TVlmQueryOperatorNode::TVlmQueryOperatorNode(std::unique_ptr<TVlmQueryExecNode> ALeft,
                                             std::unique_ptr<TVlmQueryExecNode> ARight, TVlmJoinType AOperator,
                                             TVlmSearchCondition *ACondition)
    : FLeftOperand(std::move(ALeft)), FRightOperand(std::move(ARight)), FOperator(AOperator),
      FSearchCondition(ACondition) {}

int TVlmQueryOperatorNode::CalcRltnVectorIdx(int Pos) {
  FRltnVectorIdx = Pos;
  return FRightOperand->CalcRltnVectorIdx(FLeftOperand->CalcRltnVectorIdx(Pos));
}

void TVlmQueryOperatorNode::CollectRelations(std::vector<TVlmQueryRelationNode *> &Nodes) {
  FLeftOperand->CollectRelations(Nodes);
  FRightOperand->CollectRelations(Nodes);
}

void TVlmQueryOperatorNode::Reset() {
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
  if (CutRltnPos < FRltnVectorIdx)
    return false;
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
      while (FRightOperand->FindNext(rightCut)) {
        rightCut = kVlmNoCut;
        if (!FSearchCondition || FSearchCondition->Evaluate(nullptr) == tvTrue) {
          FMatched = true;
          ++FRowNo;
          if (logging)
            static_cast<TVlmQueryRelationNode &>(*FRightOperand).MarkVisited();
          return true;
        }
      }
      if (!FMatched && leftOuter) {
        // the left row once, with the right side NULL
        FMatched = true;
        FRightOperand->Rewind();
        ++FRowNo;
        return true;
      }
      FLeftActive = false;
    }
    if (!FLeftOperand->FindNext(cut)) {
      if (!logging)
        return false;
      // the right operand's rows that found no partner, left side NULL
      FOuterPhase = true;
      FLeftOperand->Rewind();
      FRightOperand->SwitchMode(qbmOuter);
      FRightOperand->Rewind();
      return FindNext(kVlmNoCut);
    }
    cut = kVlmNoCut;
    FLeftActive = true;
    FMatched = false;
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
  auto node = std::make_unique<TVlmQueryRelationNode>(Accessor, Table);
  TVlmQueryRelationNode &result = *node;
  FBuildingStack.push_back(std::move(node));
  return result;
}

void TVlmQueryExecutionPlan::AddOperator(TVlmJoinType JoinType, TVlmSearchCondition *Condition) {
  if (FBuildingStack.size() < 2)
    throw Exception("Invalid link");
  std::unique_ptr<TVlmQueryExecNode> right = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  std::unique_ptr<TVlmQueryExecNode> left = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  FBuildingStack.push_back(
      std::make_unique<TVlmQueryOperatorNode>(std::move(left), std::move(right), JoinType, Condition));
}

void TVlmQueryExecutionPlan::EndBuild() {
  if (FBuildingStack.size() != 1)
    throw Exception("Invalid link");
  FRelationTree = std::move(FBuildingStack.back());
  FBuildingStack.clear();
  FRelationTree->CalcRltnVectorIdx(0);
  FRelations.clear();
  FRelationTree->CollectRelations(FRelations);
}

void TVlmQueryExecutionPlan::Initialize() { FRowAccessCount = 0; }

void TVlmQueryExecutionPlan::Reset() {
  if (FRelationTree)
    FRelationTree->Reset();
}

bool TVlmQueryExecutionPlan::FindNext() {
  if (!FRelationTree)
    return false;
  int cut = kVlmNoCut;
  for (;;) {
    if (!FRelationTree->FindNext(cut))
      return false;
    ++FRowAccessCount;
    if (FOnNeedOuterReferences)
      FOnNeedOuterReferences();
    if (!FSearchCondition)
      return true;
    TVlmRltnIdxSet set;
    if (FSearchCondition->Evaluate(&set) == tvTrue)
      return true;
    // the highest position whose relation took part in the decision; a
    // relation read twice counts at its last position
    cut = 0;
    for (const TVlmQueryRelationNode *node : FRelations) {
      const int idx = node->Table().FRelation->RltnIdx();
      if (idx >= 0 && idx < 256 && set.test(static_cast<size_t>(idx)) && node->RltnVectorIdx() > cut)
        cut = node->RltnVectorIdx();
    }
  }
}
