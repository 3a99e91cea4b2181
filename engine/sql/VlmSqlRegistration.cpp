#include "engine/sql/VlmSqlRegistration.h"

#include <set>

#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCatalog.h"
#include "engine/session/VlmSqlHooks.h"
#include "engine/sql/VlmExpression.h"
#include "engine/sql/VlmQueryExecPlan.h"
#include "engine/sql/VscContext.h"
#include "engine/sql/VscDatabase.h"
#include "engine/tables/VlmBookmarks.h"

namespace {

// An SQL search condition with a context of one table: the record under
// test is handed to that table before each evaluation.
class TRecordFilter : public IVlmRecordFilter {
public:
  TRecordFilter(TVlmRelation &Relation, const std::string &Text, TVlmPrepareOptions Options)
      : FSql(Text, &FContext) {
    FTable = &FContext.AddTable(Relation);
    FSql.Prepare(Options, nullptr);
  }
  ~TRecordFilter() override { FSql.Unprepare(); }
  TRecordFilter(const TRecordFilter &) = delete;
  TRecordFilter &operator=(const TRecordFilter &) = delete;

  bool Satisfied(const uint8_t *Record) override {
    FTable->FRecord = Record;
    return FSql.Evaluate() == tvTrue;
  }
  std::string Source() const override { return FSql.Source(); }

private:
  TVscContext FContext;
  TVscContextTable *FTable = nullptr;
  TVlmSqlCondition FSql;
};

std::unique_ptr<IVlmRecordFilter> CreateRecordFilter(TVlmRelation &Relation, const std::string &Text,
                                                     int Mode, bool ForLocate) {
  TVlmPrepareOptions options = 0;
  if (Mode & 0x10)
    options |= tpoCaseInsensitive;
  if (Mode & 0x20)
    options |= tpoUseJokers;
  if (Mode & 0x40)
    options |= ForLocate ? TVlmPrepareOptions{tpoLocalFormats}
                         : static_cast<TVlmPrepareOptions>(tpoLocalFormats | tpoNativeJokers);
  return std::make_unique<TRecordFilter>(Relation, Text, options);
}

// A plan over the link model's parent chain of RltnIdx, fixed on the parent
// record; one accessor per relation of the chain, private to this walk.
void CollectLinkedRecords(TVlmCatalog &Catalog, int RltnIdx, int32_t ParentRecNo, TVlmBookmarkList &List) {
  std::vector<std::unique_ptr<TVlmAccessor>> accessors;
  TVscContext context;
  TVlmQueryExecutionPlan plan;
  try {
    plan.InitFromAdlModel(Catalog, RltnIdx, context, [&](int Idx) -> TVlmAccessor & {
      accessors.push_back(std::make_unique<TVlmAccessor>(*Catalog.GetRelation(Idx), "Link"));
      return *accessors.back();
    });
    plan.RelationNode(0).SetFixedRecord(ParentRecNo);
    plan.Initialize();
    plan.Reset();
    const TVlmQueryRelationNode &own = plan.RelationNode(plan.RltnCount() - 1);
    std::set<int32_t> seen;
    while (plan.FindNext())
      if (own.CurrentRecNo() > 0 && seen.insert(own.CurrentRecNo()).second)
        List.Append(own.CurrentRecNo());
  } catch (const EVlmEngine &) {
    throw;
  } catch (const Exception &) {
    // the plan's own failures ("Could not create index.") go up recorded
    (void)VlmRecordException(Catalog.Services());
    VlmRaiseRecorded(Catalog.Services());
  }
}

int Register() {
  TVlmSqlHooks hooks;
  hooks.InstallExpressionFactories = VlmInstallSqlExpressionFactories;
  hooks.CreateRecordFilter = CreateRecordFilter;
  hooks.CollectLinkedRecords = CollectLinkedRecords;
  VlmRegisterSqlHooks(hooks);
  return 1;
}

} // namespace

extern "C" const int kVlmSqlLayerRegistered = Register();
