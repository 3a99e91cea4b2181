// Link joins of a query execution plan over a master and a detail table:
// the detail's rows keyed by each master row (its index created when none
// serves), the description named either way round, and a link naming a
// relation outside its operands refused.
#include <gtest/gtest.h>

#include "engine/session/VlmAccessor.h"
#include "engine/sql/VlmQueryExecPlan.h"
#include "engine/sql/VscContext.h"
#include "session/LinkTablesFixture.h"

namespace {

// Fixture over the master and detail relations; its only addition is Def, which turns a textual
// index spec into a sort definition of one of those relations.
class QueryExecPlanLinksTest : public LinkTablesTest {
protected:
  // Def reports a failed CalcIndexDefinition as a non-fatal expectation with the session's last
  // message and still returns def, so a broken spec shows up as the later AddOperator or row check
  // failing too.
  TVlmSortDef Def(int Idx, const std::string &Spec) {
    TVlmSortDef def;
    EXPECT_EQ(Rel(Idx).CalcIndexDefinition(Spec, false, def), 0) << LastMessage();
    return def;
  }
};

TEST_F(QueryExecPlanLinksTest, EachMasterRowReadsItsDetailRowsThroughAnIndex) {
  // The same link is described master-first and detail-first, and both runs must give identical
  // rows, so AddOperator has to settle which operand drives the join on its own.
  for (bool namedBackwards : {false, true}) {
    SCOPED_TRACE(namedBackwards ? "described child first" : "described parent first");
    TVlmAccessor master(Rel(Master), "PM"), detail(Rel(Detail), "PD");
    TVscContext context;
    TVlmQueryExecutionPlan plan;
    plan.BeginBuild();
    // Relations are added master first, so RelationNode(0) is the master and RelationNode(1) the
    // detail in the row pairs read below.
    plan.AddRelation(master, context.AddTable(Rel(Master)));
    plan.AddRelation(detail, context.AddTable(Rel(Detail)));
    if (namedBackwards)
      plan.AddOperator(tjtInnerJoin, Detail, Def(Detail, "MID"), Def(Master, "ID"), Master);
    else
      plan.AddOperator(tjtInnerJoin, Master, Def(Master, "ID"), Def(Detail, "MID"), Detail);
    // The plan is used only in this order: build between BeginBuild and EndBuild, then Initialize
    // and Reset, then FindNext until it returns false.
    plan.EndBuild();
    plan.Initialize();
    plan.Reset();
    std::vector<std::pair<int32_t, int32_t>> rows;
    while (plan.FindNext())
      rows.emplace_back(plan.RelationNode(0).CurrentRecNo(), plan.RelationNode(1).CurrentRecNo());
    // Pairs are master record, detail record in the order the master is read: master 1 owns
    // details 1, 3 and 5, master 2 owns detail 2, and master 3 owns detail 4.
    EXPECT_EQ(rows, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 3}, {1, 5}, {2, 2}, {3, 4}}));
    EXPECT_EQ(plan.RowAccessCount(), 5) << "only the linked rows were read";
  }
}

// The operands are added correctly here, so only the link descriptions are at fault.
TEST_F(QueryExecPlanLinksTest, ALinkOutsideItsOperandsIsInvalid) {
  TVlmAccessor master(Rel(Master), "PM"), detail(Rel(Detail), "PD");
  TVscContext context;
  TVlmQueryExecutionPlan plan;
  plan.BeginBuild();
  plan.AddRelation(master, context.AddTable(Rel(Master)));
  plan.AddRelation(detail, context.AddTable(Rel(Detail)));
  try {
    // Both sides name Master, so the link never reaches the detail operand.
    plan.AddOperator(tjtInnerJoin, Master, Def(Master, "ID"), Def(Master, "ID"), Master);
    FAIL() << "no exception";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), "Invalid link");
  }
  // Here the link joins two different relations and is still refused.
  try {
    plan.AddOperator(tjtInnerJoin, Master, Def(Master, "ID, NEV"), Def(Detail, "MID"), Detail);
    FAIL() << "no exception";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), "Invalid link") << "the sides differ in their levels";
  }
}

} // namespace
