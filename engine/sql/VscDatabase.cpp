/*
 * Compiles SQL sources held as text into prepared expressions and conditions. Each source is
 * parsed through ParseSource and prepared against the borrowed context or, when none is given, a
 * temporary one holding only the variables. Calculations convert the computed value into
 * ResultType, and conditions answer a truth value, a blank source counting as TRUE. The installed
 * service factories create these objects for SQL syntax; stored check constraints and calculated
 * columns prepare once against a private one-table context and then run per record by pointing
 * that table's FRecord at each record buffer.
 */
#include "engine/sql/VscDatabase.h"

#include "engine/sql/VlmExpressionSupport.h"
#include "engine/sql/VlmQueryExecPlan.h"
#include "engine/sql/VlmSqlCommand.h"
#include "engine/sql/VlmSqlParser.h"
#include "engine/sql/VscContext.h"
#include "engine/tables/VlmRelation.h"

namespace {

// Runs Parse over Source; a parse error becomes engine error 25 carrying
// the parser's message.
template <class T, class F>
std::unique_ptr<T> ParseSource(const std::string &Source, bool LocalFormats, F Parse) {
  TSqlParser parser;
  parser.SetStatementText(std::string_view(Source));
  parser.SetAllowLocalFormats(LocalFormats);
  // Only parser errors are turned into engine error 25 with the parser's message; any other
  // exception from Parse or ParseEnd passes through unchanged.
  try {
    std::unique_ptr<T> tree = Parse(parser);
    parser.ParseEnd();
    return tree;
  } catch (const ESqlParser &e) {
    RaiseEngineError(vecSyntaxError, TVlmArgs{e.Message()});
  }
}

// A context for the variables alone when the caller gave none.
TVscContext &ContextFor(TVscContext *Given, std::unique_ptr<TVscContext> &Own, TVlmVariables *Variables) {
  TVscContext *c = Given;
  if (!c) {
    Own = std::make_unique<TVscContext>();
    c = Own.get();
  }
  // Given variables replace the context's variable list; a null Variables keeps whatever list the
  // context already had.
  if (Variables)
    c->FVariables = Variables;
  return *c;
}

void AddAll(TVlmRltnIdxSet &Set, TVscContext *Context) {
  if (!Context)
    return;
  for (int i = 0; i < Context->TableCount(); ++i) {
    int idx = Context->Table(i).FRelation->RltnIdx();
    // Only relation indices 0 to 255 are marked; any other index is left out of the set.
    if (idx >= 0 && idx < 256)
      Set.set(static_cast<size_t>(idx));
  }
}

} // namespace

// ------------------------------------------------------------ calculation

TVlmSqlCalculation::TVlmSqlCalculation(std::string ASource, TVscContext *AContext)
    : FSource(std::move(ASource)), FContext(AContext) {}
TVlmSqlCalculation::~TVlmSqlCalculation() = default;

void TVlmSqlCalculation::Prepare(TVlmPrepareOptions Options, TVlmVariables *Variables) {
  auto expression = ParseSource<TVlmExpression>(FSource, (Options & tpoLocalFormats) != 0, [](TSqlParser &P) {
    P.InitParsing(nullptr);
    return P.ParseExpression();
  });
  std::unique_ptr<TVscContext> own;
  expression->Prepare(ContextFor(FContext, own, Variables), Options);
  // An expression whose type cannot be determined is refused with its SQL text in the error.
  if (!expression->FDataType)
    RaiseEngineError(vecTypeUnknown, TVlmArgs{expression->SqlText()});
  // A ResultType chosen before the first Prepare survives every later preparation; otherwise the
  // first prepared expression's type sticks.
  if (!ResultType)
    ResultType = expression->FDataType;
  // The set is rebuilt from every table of the given context, whether the expression reads it or
  // not; with no given context it stays empty.
  FUsedRelations.reset();
  AddAll(FUsedRelations, FContext);
  FExpression = std::move(expression);
}

void TVlmSqlCalculation::Unprepare() { FExpression.reset(); }

void TVlmSqlCalculation::Calculate(TVlmDataValue &Value) {
  if (!FExpression)
    RaiseEngineError(vecInvalidSearchCondition, TVlmArgs{FSource});
  const TVlmDataValue &v = FExpression->Compute();
  const TVlmDataType *type = FExpression->FDataType;
  // Three cases: the same type is copied, a NULL of another type becomes ResultType's null or
  // default, and any other value is converted to ResultType.
  if (type == ResultType)
    type->CopyTo(v, Value);
  else if (type->IsNull(v))
    TVlmDataType::SetNullOrDefault(Value, ResultType);
  else
    VlmConvertValue(v, type, Value, ResultType);
}

bool TVlmSqlCalculation::IsSame(const TVlmSqlCalculation &Other) const {
  // Two prepared objects compare their trees syntactically; if either is unprepared, the exact
  // source texts are compared instead.
  if (FExpression && Other.FExpression)
    return FExpression->IsSyntacticallyEqual(*Other.FExpression);
  return FSource == Other.FSource;
}

// ------------------------------------------------------------ condition

TVlmSqlCondition::TVlmSqlCondition(std::string ASource, TVscContext *AContext)
    : FSource(std::move(ASource)), FContext(AContext) {}
TVlmSqlCondition::~TVlmSqlCondition() = default;

void TVlmSqlCondition::Prepare(TVlmPrepareOptions Options, TVlmVariables *Variables) {
  // A blank source (only spaces, tabs and line breaks) prepares nothing, and Evaluate then answers
  // TRUE without a tree.
  if (FSource.find_first_not_of(" \t\r\n") == std::string::npos)
    return;
  auto condition = ParseSource<TVlmSearchCondition>(FSource, (Options & tpoLocalFormats) != 0,
                                                    [](TSqlParser &P) { return P.ParseCondition(nullptr); });
  // The tree is simplified before preparation, so preparing works on the optimized form.
  condition->Optimize();
  std::unique_ptr<TVscContext> own;
  condition->Prepare(ContextFor(FContext, own, Variables), Options);
  FCondition = std::move(condition);
}

void TVlmSqlCondition::Unprepare() { FCondition.reset(); }

TVlmTruthValue TVlmSqlCondition::Evaluate(TVlmRltnIdxSet *RelationSet) {
  if (FSource.find_first_not_of(" \t\r\n") == std::string::npos)
    return tvTrue;
  if (!FCondition)
    RaiseEngineError(vecInvalidSearchCondition, TVlmArgs{FSource});
  return FCondition->Evaluate(RelationSet);
}

namespace {

// A stored table's check constraint over one record (see
// TVlmSqlCondition::EvaluateStored).
int EvaluateStoredCondition(IVlmExpressionSource &Condition, TVlmRelation &Relation, const uint8_t *Record) {
  return dynamic_cast<TVlmSqlCondition &>(Condition).EvaluateStored(Relation, Record);
}

// A stored calculation over the records of one relation: the SQL
// expression prepared once against a context holding only that relation,
// then computed for any record by pointing the context at it.
class TVlmRecordSqlCalculation : public IVlmRecordCalculation {
public:
  // FContext is constructed before FCalculation by member order, so the calculation's borrowed
  // context pointer is valid; the table is added before Prepare so that column names resolve
  // against it.
  TVlmRecordSqlCalculation(const std::string &Body, TVlmRelation &Relation) : FCalculation(Body, &FContext) {
    FTable = &FContext.AddTable(Relation);
    FCalculation.Prepare(0, nullptr);
  }
  const TVlmDataType *ResultType() const override { return FCalculation.ResultType; }
  // Answers whether the computed value was non-null. A NULL is delivered as Type's null or
  // default, and a non-null value is copied or converted into Type.
  bool Calculate(const uint8_t *Record, const TVlmDataType *Type, TVlmDataValue &Value) override {
    // Pointing the single context table at Record is all that selects the row the prepared tree
    // reads.
    FTable->FRecord = Record;
    TVlmValueHolder computed, converted;
    FCalculation.Calculate(*computed);
    const TVlmDataType *from = FCalculation.ResultType;
    const bool assigned = !from->IsNull(*computed);
    if (!assigned)
      TVlmDataType::SetNullOrDefault(*converted, Type);
    else if (from == Type)
      from->CopyTo(*computed, *converted);
    else
      VlmConvertValue(*computed, from, *converted, Type);
    VlmMoveValue(Value, *converted);
    return assigned;
  }

private:
  TVscContext FContext; // before FCalculation, which is prepared against it
  TVscContextTable *FTable = nullptr;
  TVlmSqlCalculation FCalculation;
};

} // namespace

void VlmInstallSqlExpressionFactories(TVlmServices &Services) {
  Services.OnCreateCalculation = [](const std::string &Source,
                                    TVlmExpressionSyntax Syntax) -> std::unique_ptr<IVlmExpressionSource> {
    // Only SQL sources get an object; any other syntax yields null.
    if (Syntax != tesVelsql)
      return nullptr;
    return std::make_unique<TVlmSqlCalculation>(Source, nullptr);
  };
  Services.OnCreateCondition = [](const std::string &Source,
                                  TVlmExpressionSyntax Syntax) -> std::unique_ptr<IVlmExpressionSource> {
    if (Syntax != tesVelsql)
      return nullptr;
    return std::make_unique<TVlmSqlCondition>(Source, nullptr);
  };
  Services.OnEvaluateCondition = EvaluateStoredCondition;
  Services.OnPrepareRecordCalculation = [](const std::string &Body,
                                           TVlmRelation &Relation) -> std::unique_ptr<IVlmRecordCalculation> {
    return std::make_unique<TVlmRecordSqlCalculation>(Body, Relation);
  };
}

int TVlmSqlCondition::EvaluateStored(TVlmRelation &Relation, const uint8_t *Record) {
  try {
    // Preparation happens only when the relation differs from the last one: checking many records
    // of table A prepares once, and the first record of table B prepares again.
    if (FStoredRelation != &Relation) {
      Unprepare();
      FStoredRelation = nullptr;
      FStoredContext = std::make_unique<TVscContext>();
      FStoredContext->AddTable(Relation);
      // The object's context is switched to the private one, so FindBestIndexAndBounds afterwards
      // also searches this one-table context.
      FContext = FStoredContext.get();
      Prepare(0, nullptr);
      FStoredRelation = &Relation;
    }
    TVscContextTable &table = FStoredContext->Table(0);
    table.FRecord = Record;
    const TVlmTruthValue value = Evaluate();
    // The record pointer is cleared after each evaluation, so the context keeps no reference to
    // the caller's buffer.
    table.FRecord = nullptr;
    // For example, a condition that is UNKNOWN for a NULL column answers -1, TRUE answers 1 and
    // FALSE answers 0.
    return value == tvTrue ? 1 : value == tvFalse ? 0 : -1;
  } catch (...) {
    // the next record prepares anew, as the first one did
    Unprepare();
    FStoredRelation = nullptr;
    FContext = nullptr;
    FStoredContext.reset();
    throw;
  }
}

int TVlmSqlCondition::FindBestIndexAndBounds(TVlmRelation &Relation, uint8_t *RangeLowerBound,
                                             uint8_t *RangeUpperBound) {
  // The bounds come from the first context table whose relation is the given one; an unprepared
  // condition or missing context answers -1.
  if (!FCondition || !FContext)
    return -1;
  for (int i = 0; i < FContext->TableCount(); ++i) {
    const TVscContextTable &table = FContext->Table(i);
    if (table.FRelation == &Relation)
      return VlmFindBestIndexAndBounds(FCondition.get(), table, RangeLowerBound, RangeUpperBound,
                                       Relation.Services().AutoCreateIndexes);
  }
  return -1;
}
