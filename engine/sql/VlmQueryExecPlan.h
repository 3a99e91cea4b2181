// VlmQueryExecPlan: TVlmQueryExecutionPlan, the tree that turns the tables
// of a SELECT block and its conditions into a stream of row combinations.
// Relation nodes read one relation through an accessor of the statement;
// operator nodes are nested-loop joins of two subtrees (cross, inner, left,
// right and full outer).
//
// Positions: the relation nodes are numbered from 0, left to right (the
// relation vector). FindNext takes a cut position: every relation node after
// it reports its end at once, so that after a combination failed the WHERE
// condition because of the relations up to the cut, the next combination
// changes one of those.
//
// Outer joins: the right operand of a RIGHT or FULL OUTER join is read in
// log mode (each row that found a partner is marked, one bit per record of
// the relation); once the left operand is exhausted it is read in outer
// mode, yielding its unmarked rows with the left side NULL. A cut never
// stops a right operand in log mode: its rows must all be seen to be marked.
// The planner reads a RIGHT join as the LEFT join of its swapped operands,
// so only FULL joins log. The right operand of a FULL join is a relation
// node, or, when it is itself a join, a materialised node: its combinations
// are computed once per run into a list of record numbers, and the marks
// are kept per combination. The relations inside a materialised node take
// no index bounds from relations outside it (BoundsFrom), so the list does
// not depend on the row of the left operand it was computed at.
//
// Ownership: the plan owns its nodes; accessors, context tables and
// conditions are borrowed from the statement.
//
// Thread-safety: a plan belongs to its statement's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VlmExpression.h"
#include "engine/sql/VlmSqlCommand.h"

class TVlmAccessor;
class TVlmCatalog;
class TVscContext;
struct TVscContextTable;
class TVlmQueryExecutionPlan;

enum TVlmQueryBrowseMode : uint8_t { qbmNormal, qbmLog, qbmOuter };

// The cut position that cuts nothing.
constexpr int kVlmNoCut = 32767;

class TVlmQueryExecNode {
public:
  virtual ~TVlmQueryExecNode() = default;
  // Before every run (resets modes and marks).
  virtual void Reset() = 0;
  // Before the first row again, keeping the visited marks (a right operand
  // before every left row).
  virtual void Rewind() = 0;
  // The next combination; false at the end (or when the cut lies before
  // the node).
  virtual bool FindNext(int CutRltnPos) = 0;
  // Numbers the relation nodes from Pos on; answers the next free position.
  virtual int CalcRltnVectorIdx(int Pos) = 0;
  virtual void CollectRelations(std::vector<class TVlmQueryRelationNode *> &Nodes) = 0;
  virtual void SwitchMode(TVlmQueryBrowseMode Mode) = 0;
  // In log mode: marks the current row as having found a partner.
  virtual void MarkVisited() {}
  int RltnVectorIdx() const { return FRltnVectorIdx; }

  int FRltnVectorIdx = 0;
  TVlmQueryBrowseMode FBrowseMode = qbmNormal;
  int32_t FRowNo = 0;
};

class TVlmQueryRelationNode : public TVlmQueryExecNode {
public:
  TVlmQueryRelationNode(TVlmAccessor &AAccessor, TVscContextTable &ATable)
      : FAccessor(&AAccessor), FTable(&ATable) {}
  void Reset() override;
  void Rewind() override;
  bool FindNext(int CutRltnPos) override;
  int CalcRltnVectorIdx(int Pos) override {
    FRltnVectorIdx = Pos;
    return Pos + 1;
  }
  void CollectRelations(std::vector<TVlmQueryRelationNode *> &Nodes) override { Nodes.push_back(this); }
  void SwitchMode(TVlmQueryBrowseMode Mode) override;
  // Marks the current record as having found a partner.
  void MarkVisited() override;
  // The first plan position whose relation may bound this one's index
  // range (0, or the first position of the materialised node it is in).
  int BoundsFrom() const { return FBoundsFrom; }
  // Puts the node on record RecNo (0: no current row, columns NULL), as a
  // materialised node gives its combinations back. Raises EVlmEngine when
  // the record cannot be read.
  void PositionOn(int32_t RecNo);
  // Reads the relation through index IndexNo between bounds computed from
  // Bounds (per leading level of the index: the lower and upper bound
  // expression, borrowed, either may be null) at the start of every walk.
  void SetIndexRange(int IndexNo, std::vector<std::pair<TVlmExpression *, TVlmExpression *>> Bounds);
  // The same, with the levels whose bounds are LIKE patterns (Like[i]: the
  // level's lower and upper bound are the pattern, its literal prefix
  // bounds the level, Escape its escape character).
  void SetIndexRange(int IndexNo, std::vector<std::pair<TVlmExpression *, TVlmExpression *>> Bounds,
                     std::vector<bool> Like, std::vector<char16_t> Escape);
  TVlmAccessor &Accessor() const { return *FAccessor; }
  TVscContextTable &Table() const { return *FTable; }
  int IndexNo() const { return FIndexNo; }
  // The record number of the current row, 0 when there is none.
  int32_t CurrentRecNo() const { return FRowNo; }
  // Reads only record RecNo (0: every record).
  void SetFixedRecord(int32_t RecNo) { FFixedRecNo = RecNo; }
  // A link join (VlmQueryExecPlanLinks.cpp): the rows whose key under an
  // index serving OwnDef equals the key that Parent's current row gives
  // under ParentDef (level by level; the parent's columns converted to
  // this relation's). A parent without a current row, or with a null in a
  // key column, gives no rows.
  void SetLink(TVlmQueryRelationNode &Parent, std::unique_ptr<TVlmSortDef> ParentDef,
               std::unique_ptr<TVlmSortDef> OwnDef);
  bool HasLink() const { return FLinkParent != nullptr; }
  // Finds the index of a link join (created when Options ask for it);
  // raises the plain exception "Could not create index." when none serves.
  void DefineLink(uint8_t Options);

private:
  // The range of a link join from the parent's current row; false when
  // the parent's row selects nothing.
  bool ApplyLinkRange();
  // Positions the accessor's order and range for a run; false when the
  // range is empty.
  void ApplyOrder();
  // The start (Upper false) or end key of the range into Key.
  void CalcBound(bool Upper, uint8_t *Key);
  bool Step();

  TVlmAccessor *FAccessor;
  TVscContextTable *FTable;
  // -1 record-number order, else an index of the relation.
  int FIndexNo = -1;
  std::vector<std::pair<TVlmExpression *, TVlmExpression *>> FBounds;
  std::vector<bool> FLikeBounds;
  std::vector<char16_t> FLikeEscapes;
  // the range's index items (kVlmMaxIndexItemSize bytes once used)
  std::vector<uint8_t> FLowerBound, FUpperBound;
  // One bit per record of the relation (index = record number).
  std::vector<bool> FVisitedRows;
  bool FStarted = false;
  int32_t FFixedRecNo = 0;
  TVlmQueryRelationNode *FLinkParent = nullptr;
  std::unique_ptr<TVlmSortDef> FLinkParentDef, FLinkOwnDef;
  int FBoundsFrom = 0;
  friend class TVlmQueryMaterializedNode;
};

// A join computed whole before it is read (the right operand of a FULL
// join that is itself a join): the first FindNext of a run walks the
// subtree to its end and keeps each combination as the record numbers of
// its relations (0 for a NULL side); the combinations are then given back
// in that order by positioning those relations. Reset drops the list (a
// new run computes it again); Rewind only goes back before the first.
// Marks of log mode are one per combination.
class TVlmQueryMaterializedNode : public TVlmQueryExecNode {
public:
  explicit TVlmQueryMaterializedNode(std::unique_ptr<TVlmQueryExecNode> ASubtree)
      : FSubtree(std::move(ASubtree)) {}
  void Reset() override;
  void Rewind() override;
  bool FindNext(int CutRltnPos) override;
  int CalcRltnVectorIdx(int Pos) override;
  void CollectRelations(std::vector<TVlmQueryRelationNode *> &Nodes) override {
    FSubtree->CollectRelations(Nodes);
  }
  void SwitchMode(TVlmQueryBrowseMode Mode) override;
  void MarkVisited() override;

private:
  void Fill();
  void PositionAll(size_t Combination);

  std::unique_ptr<TVlmQueryExecNode> FSubtree;
  std::vector<TVlmQueryRelationNode *> FNodes;
  // FNodes.size() record numbers per combination, one after the other
  std::vector<int32_t> FRecNos;
  size_t FCount = 0;
  std::vector<bool> FVisited;
  bool FFilled = false;
  // the current combination, from 1; 0 before the first
  size_t FPos = 0;
};

class TVlmQueryOperatorNode : public TVlmQueryExecNode {
public:
  TVlmQueryOperatorNode(std::unique_ptr<TVlmQueryExecNode> ALeft, std::unique_ptr<TVlmQueryExecNode> ARight,
                        TVlmJoinType AOperator, TVlmSearchCondition *ACondition);
  void Reset() override;
  void Rewind() override { Reset(); }
  bool FindNext(int CutRltnPos) override;
  int CalcRltnVectorIdx(int Pos) override;
  void CollectRelations(std::vector<TVlmQueryRelationNode *> &Nodes) override;
  void SwitchMode(TVlmQueryBrowseMode Mode) override { FBrowseMode = Mode; }

private:
  std::unique_ptr<TVlmQueryExecNode> FLeftOperand, FRightOperand;
  TVlmJoinType FOperator;
  TVlmSearchCondition *FSearchCondition;
  bool FLeftActive = false;
  bool FMatched = false;
  bool FOuterPhase = false;
};

// One rating of a column of a relation by a condition: how well an index
// on it would narrow the rows (4 equality, 3 both bounds, 2 an inclusive
// bound, 1 an exclusive bound), the bound expressions (borrowed from the
// condition) and the relation the other operand reads (its table, or null
// for a value that depends on no table of the query).
struct TVlmFieldRating {
  int FieldNo = 0;
  int Rating = 0;
  TVlmExpression *LowerBound = nullptr;
  TVlmExpression *UpperBound = nullptr;
  const TVscContextTable *Other = nullptr;
  // "column LIKE pattern" with a pattern that does not start with "%": both
  // bounds are the pattern, whose literal prefix bounds the column (from
  // the prefix to the prefix key that sorts after every text beginning
  // with it); the LIKE is still evaluated for every row of the range.
  bool Like = false;
  char16_t LikeEscape = 0;
};

// Adds the ratings Condition gives the columns of Table. Only a condition
// without OR at its top is analysed, factor by factor of its AND chain.
void VlmCalculateFieldRatings(TVlmSearchCondition *Condition, const TVscContextTable &Table,
                              std::vector<TVlmFieldRating> &Ratings);
// The index of Relation that serves Ratings best (scored level by level),
// or a temporary one for the two best rated columns when AutoCreate and no
// existing index scores above half of the ideal; -1 when none. Ratings
// comes back holding one rating per column, the best.
int VlmFindBestIndex(TVlmRelation &Relation, std::vector<TVlmFieldRating> &Ratings, bool AutoCreate);
// The bound expressions of an index range for IndexDef: per leading level
// (while the levels are rated for equality, and one more) the rating's
// lower and upper bound. Ratings as VlmFindBestIndex leaves them.
std::vector<std::pair<TVlmExpression *, TVlmExpression *>>
VlmIndexBoundExpressions(const TVlmSortDef &IndexDef, const std::vector<TVlmFieldRating> &Ratings);
// The start (Upper false: record number 1) or end key (record number
// 2147483647) of index IndexNo from Bounds, the levels past the last
// computed bound completed with their lowest or highest values. Raises the
// engine error of completing the key. Like (per level, may be null): the
// level's bounds are a LIKE pattern, bounded by its literal prefix, with
// the escape character of Escape.
void VlmCalcIndexBound(TVlmRelation &Relation, int IndexNo,
                       const std::vector<std::pair<TVlmExpression *, TVlmExpression *>> &Bounds, bool Upper,
                       uint8_t *Key, const std::vector<bool> *Like = nullptr,
                       const std::vector<char16_t> *Escape = nullptr);
// The index of Table's relation that serves Condition best (rated for that
// table alone: bounds read from other tables are not used) and its range
// bounds, computed now into RangeLowerBound and RangeUpperBound
// (kVlmMaxIndexItemSize bytes each); -1 when none serves.
int VlmFindBestIndexAndBounds(TVlmSearchCondition *Condition, const TVscContextTable &Table,
                              uint8_t *RangeLowerBound, uint8_t *RangeUpperBound, bool AutoCreate);

class TVlmQueryExecutionPlan {
public:
  TVlmQueryExecutionPlan() = default;
  TVlmQueryExecutionPlan(const TVlmQueryExecutionPlan &) = delete;
  TVlmQueryExecutionPlan &operator=(const TVlmQueryExecutionPlan &) = delete;

  // Building: relation nodes and operators in postfix order.
  void BeginBuild();
  TVlmQueryRelationNode &AddRelation(TVlmAccessor &Accessor, TVscContextTable &Table);
  // The two topmost nodes become the operands (the lower one left).
  void AddOperator(TVlmJoinType JoinType, TVlmSearchCondition *Condition);
  // The topmost node is computed whole before it is read (a materialised
  // node over it).
  void MaterializeTop();
  // A link join of the two topmost nodes: the right relation's rows are
  // those whose key under RightIndexDef equals the left relation's current
  // key under LeftIndexDef. The relations may stand in either operand (the
  // sides are then exchanged); otherwise the plain exception "Invalid
  // link".
  void AddOperator(TVlmJoinType JoinType, int LeftRltnIdx, const TVlmSortDef &LeftIndexDef,
                   const TVlmSortDef &RightIndexDef, int RightRltnIdx);
  // The plan of the parent chain of RltnIdx in Catalog's link model: the
  // chain's root first, each relation joined to its parent through the
  // model's index definitions. Every relation of the chain is added to
  // Context and read through AccessorOf(its relation index) (both
  // borrowed, outliving the plan). The root is RelationNode(0).
  void InitFromAdlModel(TVlmCatalog &Catalog, int RltnIdx, TVscContext &Context,
                        const std::function<TVlmAccessor &(int RltnIdx)> &AccessorOf);
  // The one node left becomes the tree; the relation vector is numbered.
  void EndBuild();

  // The WHERE condition (borrowed; null: every combination qualifies).
  TVlmSearchCondition *FSearchCondition = nullptr;
  // Called before the condition is evaluated for a combination.
  std::function<void()> FOnNeedOuterReferences;

  // A new run: the count of combinations tried becomes 0; link joins find
  // their indexes (created when the services allow it).
  void Initialize();
  void Reset();
  // The next qualifying combination; false at the end. Raises EVlmEngine
  // for failures of the condition.
  bool FindNext();

  int RltnCount() const { return static_cast<int>(FRelations.size()); }
  TVlmQueryRelationNode &RelationNode(int Pos) const { return *FRelations.at(static_cast<size_t>(Pos)); }
  // Combinations tried in the current run (the honest probe of how much
  // an index range spared).
  int64_t RowAccessCount() const { return FRowAccessCount; }

private:
  std::vector<std::unique_ptr<TVlmQueryExecNode>> FBuildingStack;
  std::unique_ptr<TVlmQueryExecNode> FRelationTree;
  std::vector<TVlmQueryRelationNode *> FRelations;
  int64_t FRowAccessCount = 0;
};
