// Preparing, computing and simplifying the expression and condition nodes
// of VlmExpression.h. The SQL and library functions are in
// VlmSqlFunctions.cpp.
//
// Invariants of a prepared tree:
//   1. Every expression, term and factor has a non-null FDataType (a NULL
//      literal without a reference has the null type).
//   2. Compute returns a reference to a cache of the node or of one of its
//      children; it stays valid until that node computes again.
//   3. Column factors hold the context table entry they read from; the
//      entry's FRecord is the current row (null: every column is NULL).
#include <cmath>

#include "engine/foundation/VlmGuard.h"
#include "engine/sql/VlmExpressionSupport.h"
#include "engine/sql/VlmSqlCommand.h"
#include "engine/sql/VlmSqlFunctions.h"
#include "engine/sql/VscContext.h"
#include "engine/tables/VlmRelation.h"
#include "platform/IcuText.h"

namespace {

TVlmDataBinaryOperator Flip(TVlmDataBinaryOperator Op) { return Op == dboPlus ? dboMinus : dboPlus; }

bool IsNullType(const TVlmDataType *Type) { return Type->ColumnType() == ctNull; }

// The type of Left Op Right; a NULL operand gives the other operand's type.
const TVlmDataType *BinaryResultType(TVlmDataBinaryOperator Op, const TVlmDataType *Left,
                                     const TVlmDataType *Right) {
  if (IsNullType(Left))
    return Right->GetNullableType(true);
  if (IsNullType(Right))
    return Left->GetNullableType(true);
  const TVlmDataType *result = TVlmDataType::GetResultDataType(Op, Left, Right);
  if (!result)
    VlmRaiseTypeMismatch(Right, Left->SqlName());
  return result;
}

// Result := Left Op Right; NULL when either side is NULL; an overflow is
// engine error 43 naming Text.
void CalculateBinary(TVlmDataBinaryOperator Op, const TVlmDataValue &Left, const TVlmDataType *LeftType,
                     const TVlmDataValue &Right, const TVlmDataType *RightType, TVlmDataValue &Result,
                     const TVlmDataType *ResultType, const TVlmExpressionTextFn &Text) {
  if (LeftType->IsNull(Left) || RightType->IsNull(Right)) {
    TVlmDataType::SetNullOrDefault(Result, ResultType);
    return;
  }
  VlmGuardOverflow([&] { TVlmDataType::Calculate(Op, Left, Right, Result, LeftType, RightType, ResultType); },
                   Text);
}

// The comparison of two operand values of a predicate.
int CompareOperandValues(const TVlmDataValue &Left, const TVlmDataType *LeftType, const TVlmDataValue &Right,
                         const TVlmDataType *RightType) {
  if (LeftType->IsAnsiStringType() && RightType->IsWideStringType()) {
    // Compared in UTF-16: the wide text turned into 8-bit could lose
    // characters ("?") and equal a text it does not equal.
    const int cmp = TVlmDataType::Compare(Right, Left, RightType, LeftType);
    return cmp == vcrLess ? vcrGreater : cmp == vcrGreater ? vcrLess : cmp;
  }
  return TVlmDataType::Compare(Left, Right, LeftType, RightType);
}

TVlmTruthValue FromCompare(int Cmp, TVlmComparisonOperator Op) {
  if (Cmp < 0)
    RaiseEngineError(kVlmSignalCode, std::string("Cannot compare these types"));
  if (Cmp == vcrNull)
    return tvUnknown;
  bool r = false;
  switch (Op) {
  case tcoEqual:
    r = Cmp == vcrEqual;
    break;
  case tcoUnequal:
    r = Cmp != vcrEqual;
    break;
  case tcoLess:
    r = Cmp == vcrLess;
    break;
  case tcoLessOrEqual:
    r = Cmp != vcrGreater;
    break;
  case tcoGreater:
    r = Cmp == vcrGreater;
    break;
  case tcoGreaterOrEqual:
    r = Cmp != vcrLess;
    break;
  default:
    RaiseEngineError(vecNotSupported, TVlmArgs{FindComparisonString(Op)});
  }
  return r ? tvTrue : tvFalse;
}

// A bare literal or parameter operand (sign allowed), else null.
TVlmSimpleFactor *BareOperand(TVlmExpression *E) {
  if (!E)
    return nullptr;
  TVlmSimpleFactor *f = E->SingleSimpleFactor();
  return f && (f->FType == sftLiteral || f->FType == sftParameter) ? f : nullptr;
}

void RequireTyped(const TVlmExpression *E) {
  if (E && !E->FDataType)
    RaiseEngineError(vecTypeUnknown, TVlmArgs{E->SqlText()});
}

void RequireComparable(const TVlmExpression &Left, const TVlmExpression &Right) {
  if (!TVlmDataType::CanCompare(Left.FDataType, Right.FDataType))
    VlmRaiseTypeMismatch(Right.FDataType, Left.FDataType->SqlName());
}

void RequireString(const TVlmExpression &E) {
  if (!E.FDataType->IsStringType() && !IsNullType(E.FDataType))
    VlmRaiseTypeMismatch(E.FDataType, "String");
}

bool IsPlainFactor(const TVlmBooleanFactor &F) {
  return dynamic_cast<const TVlmSqlSubQueryComparison *>(&F) == nullptr &&
         dynamic_cast<const TVlmSqlFulltextPredicate *>(&F) == nullptr;
}

// A parenthesised condition of exactly one term with exactly one factor is
// replaced by that factor, the NOT flags combined.
void NormalizeFactor(std::unique_ptr<TVlmBooleanFactor> &F) {
  if (auto *sub = dynamic_cast<TVlmSqlSubQueryComparison *>(F.get()))
    sub->NormalizeSubQuery();
  F->Normalize();
  while (F->FSearchCondition && !F->FSearchCondition->FSearchCondition &&
         !F->FSearchCondition->FBooleanTerm->FBooleanTerm) {
    bool outerNot = F->FIsNot;
    std::unique_ptr<TVlmBooleanFactor> inner = std::move(F->FSearchCondition->FBooleanTerm->FBooleanFactor);
    if (outerNot)
      inner->FIsNot = !inner->FIsNot;
    F = std::move(inner);
  }
}

bool IsPlainIsNull(const TVlmBooleanFactor &F) {
  return IsPlainFactor(F) && !F.FIsNot && F.FComparisonOperator == tcoIsNull && !F.FSearchCondition;
}

// "a = b" or "NOT a != b" as the first disjunct, "a IS NULL AND b IS NULL"
// (either order, possibly in parentheses) as the second.
bool IsNullSafeEquality(const TVlmBooleanTerm &First, const TVlmBooleanTerm &Second) {
  if (First.FBooleanTerm)
    return false;
  const TVlmBooleanFactor &eq = *First.FBooleanFactor;
  if (!IsPlainFactor(eq) || eq.FSearchCondition)
    return false;
  if (!((eq.FComparisonOperator == tcoEqual && !eq.FIsNot) ||
        (eq.FComparisonOperator == tcoUnequal && eq.FIsNot)))
    return false;
  const TVlmBooleanTerm *nulls = &Second;
  if (!Second.FBooleanTerm) {
    const TVlmBooleanFactor &p = *Second.FBooleanFactor;
    if (!IsPlainFactor(p) || p.FIsNot || !p.FSearchCondition || p.FSearchCondition->FSearchCondition)
      return false;
    nulls = p.FSearchCondition->FBooleanTerm.get();
  }
  if (!nulls->FBooleanTerm || nulls->FBooleanTerm->FBooleanTerm)
    return false;
  const TVlmBooleanFactor &n1 = *nulls->FBooleanFactor;
  const TVlmBooleanFactor &n2 = *nulls->FBooleanTerm->FBooleanFactor;
  if (!IsPlainIsNull(n1) || !IsPlainIsNull(n2))
    return false;
  const TVlmExpression &a = *eq.FExpressionLeft, &b = *eq.FExpressionRight;
  const TVlmExpression &x = *n1.FExpressionLeft, &y = *n2.FExpressionLeft;
  return (a.IsSyntacticallyEqual(x) && b.IsSyntacticallyEqual(y)) ||
         (a.IsSyntacticallyEqual(y) && b.IsSyntacticallyEqual(x));
}

TVlmSearchCondition *NextInChain(TVlmSearchCondition &C) { return C.FSearchCondition.get(); }
TVlmBooleanTerm *NextInChain(TVlmBooleanTerm &T) { return T.FBooleanTerm.get(); }

// Kleene OR (Decisive TRUE) or AND (Decisive FALSE) over a right-nested
// chain, with short cut: the first Decisive item ends it and reports its
// own relations; otherwise the result is UNKNOWN when an item was, else
// the neutral value, and the relations of every item count.
template <class TNode, class TEval>
TVlmTruthValue EvaluateChain(TNode *Head, TVlmTruthValue Decisive, TVlmRltnIdxSet *RelationSet, TEval Eval) {
  TVlmRltnIdxSet all, one;
  TVlmTruthValue result = Decisive == tvTrue ? tvFalse : tvTrue;
  for (TNode *n = Head; n; n = NextInChain(*n)) {
    one.reset();
    TVlmTruthValue v = Eval(*n, RelationSet ? &one : nullptr);
    if (v == Decisive) {
      if (RelationSet)
        *RelationSet |= one;
      return v;
    }
    all |= one;
    if (v == tvUnknown)
      result = tvUnknown;
  }
  if (RelationSet)
    *RelationSet |= all;
  return result;
}

void AddRelation(TVlmRltnIdxSet *Set, const TVscContextTable *Table) {
  if (!Set || !Table)
    return;
  int idx = Table->FRelation->RltnIdx();
  if (idx >= 0 && idx < 256)
    Set->set(static_cast<size_t>(idx));
}

// Starts a group (Calc false) or feeds the current row to every aggregate.
class TAggregationVisitor : public TVlmSyntaxNodeVisitor {
public:
  explicit TAggregationVisitor(bool ACalc) : FCalc(ACalc) {}
  using TVlmSyntaxNodeVisitor::PerformOperation;
  void PerformOperation(TVlmFunction &F) override {
    if (FCalc)
      F.CalcAggregation();
    else
      F.ResetAggregation();
  }

private:
  bool FCalc;
};

class TAliasVisitor : public TVlmSyntaxNodeVisitor {
public:
  TAliasVisitor(const std::string &AAlias, const std::string &AName) : FAlias(AAlias), FName(AName) {}
  using TVlmSyntaxNodeVisitor::PerformOperation;
  void PerformOperation(TVlmFactor &F) override {
    auto *s = dynamic_cast<TVlmSimpleFactor *>(&F);
    if (!s || (s->FType != sftColumn && s->FType != sftOuterReference))
      return;
    size_t dot = s->FColumnNameOrLiteral.find('.');
    if (dot != std::string::npos && SameName(s->FColumnNameOrLiteral.substr(0, dot), FAlias))
      s->FColumnNameOrLiteral = FName + s->FColumnNameOrLiteral.substr(dot);
  }

private:
  const std::string &FAlias;
  const std::string &FName;
};

class TTablesVisitor : public TVlmSyntaxNodeVisitor {
public:
  using TVlmSyntaxNodeVisitor::PerformOperation;
  void PerformOperation(TVlmFactor &F) override {
    if (auto *s = dynamic_cast<TVlmSimpleFactor *>(&F); s && s->FType == sftColumn)
      AddRelation(&FTables, s->FTable);
  }
  void PerformOperation(TVlmFunction &F) override {
    if (auto *id = dynamic_cast<TSqlCurrentRecordIdFunction *>(&F))
      AddRelation(&FTables, id->FTable);
  }
  TVlmRltnIdxSet FTables;
};

} // namespace

int VlmCompareOperands(const TVlmDataValue &Left, const TVlmDataType *LeftType, const TVlmDataValue &Right,
                       const TVlmDataType *RightType) {
  return CompareOperandValues(Left, LeftType, Right, RightType);
}

// ------------------------------------------------------------ helpers

void VlmRaiseTypeMismatch(const TVlmDataType *From, const std::string &To) {
  RaiseEngineError(vecTypeMismatch, TVlmArgs{From->SqlName() + " -> " + To});
}

void VlmRaiseRecordedOr(TVlmServices &Services, int16_t Code, const TVlmArgs &Args) {
  if (Services.LastErrorCode() <= 0)
    (void)Services.SetLastError(Code, Args);
  VlmRaiseRecorded(Services);
}

void VlmGuardOverflow(const std::function<void()> &Body, const TVlmExpressionTextFn &Text) {
  try {
    Body();
  } catch (const EVlmEngine &e) {
    if (e.Code() == vecRangeExceeded)
      RaiseEngineError(vecValueOutOfRange, TVlmArgs{Text()});
    throw;
  }
}

namespace {

// Value := Text read as Type. A text the type does not accept is the engine
// error that names the text ("abc" is not a valid number, ...): a plain
// conversion exception would reach callers that only expect engine errors.
void ConvertText(const std::string &Text, TVlmDataValue &Value, const TVlmDataType *Type) {
  try {
    Type->ConvertFromString(Value, Text);
  } catch (const EConvertError &) {
    int16_t code = vecTypeMismatch;
    switch (Type->ColumnType()) {
    case ctDate:
      code = vecInvalidDate;
      break;
    case ctTime:
      code = vecInvalidTime;
      break;
    case ctDateTime:
      code = vecInvalidTimestamp;
      break;
    default:
      if (Type->IsNumericType())
        code = vecInvalidNumber;
      break;
    }
    if (code == vecTypeMismatch)
      RaiseEngineError(code, TVlmArgs{"'" + Text + "' -> " + Type->SqlName()});
    RaiseEngineError(code, TVlmArgs{Text});
  }
}

} // namespace

void VlmConvertValue(const TVlmDataValue &Other, const TVlmDataType *OtherType, TVlmDataValue &Value,
                     const TVlmDataType *Type) {
  if (OtherType->IsStringType() && !Type->IsStringType() && OtherType->ColumnType() != Type->ColumnType()) {
    ConvertText(IcuUtf16ToUtf8(static_cast<const TVlmStringType *>(OtherType)->GetText16(Other)), Value,
                Type);
    return;
  }
  try {
    if (OtherType->ColumnType() == Type->ColumnType())
      Type->Assign(Value, Other, OtherType);
    else if (Type->IsStringType() && OtherType->IsStringType())
      Type->SetWideString(Value, static_cast<const TVlmStringType *>(OtherType)->GetText16(Other));
    else if (Type->IsStringType())
      Type->SetWideString(Value, IcuUtf8ToUtf16(OtherType->ConvertToString(Other)));
    else
      TVlmDataType::Convert(Other, Value, OtherType, Type, true);
  } catch (const EConvertError &) {
    VlmRaiseTypeMismatch(OtherType, Type->SqlName());
  }
}

void VlmMoveValue(TVlmDataValue &To, TVlmDataValue &From) {
  if (&To == &From)
    return;
  DoneValue(To);
  To = From;
  InitValue(From);
}

// ------------------------------------------------------------ conditions

void TVlmSearchCondition::Optimize() {
  for (TVlmSearchCondition *c = this; c; c = c->FSearchCondition.get())
    c->FBooleanTerm->Normalize();
  // A whole condition in parentheses.
  while (!FSearchCondition && !FBooleanTerm->FBooleanTerm && FBooleanTerm->FBooleanFactor->FSearchCondition &&
         !FBooleanTerm->FBooleanFactor->FIsNot && IsPlainFactor(*FBooleanTerm->FBooleanFactor)) {
    std::unique_ptr<TVlmSearchCondition> inner = std::move(FBooleanTerm->FBooleanFactor->FSearchCondition);
    FBooleanTerm = std::move(inner->FBooleanTerm);
    FSearchCondition = std::move(inner->FSearchCondition);
  }
  // "a = b OR (a IS NULL AND b IS NULL)" as the last two disjuncts.
  for (TVlmSearchCondition *c = this; c && c->FSearchCondition; c = c->FSearchCondition.get()) {
    TVlmSearchCondition &rest = *c->FSearchCondition;
    if (!rest.FSearchCondition && IsNullSafeEquality(*c->FBooleanTerm, *rest.FBooleanTerm)) {
      TVlmBooleanFactor &eq = *c->FBooleanTerm->FBooleanFactor;
      eq.FComparisonOperator = tcoEqualNull;
      eq.FIsNot = false;
      c->FSearchCondition.reset();
      break;
    }
  }
}

void TVlmSearchCondition::Prepare(TVscContext &Context, TVlmPrepareOptions Options,
                                  TVlmOuterReferenceCallback OuterReference, void *UserData) {
  Prepare(TVlmPrepareArgs{&Context, Options, OuterReference, UserData});
}

void TVlmSearchCondition::Prepare(const TVlmPrepareArgs &Args) {
  for (TVlmSearchCondition *c = this; c; c = c->FSearchCondition.get())
    c->FBooleanTerm->Prepare(Args);
}

// OR in Kleene logic: the first TRUE term decides (its relations alone);
// otherwise UNKNOWN beats FALSE and the relations of every term count.
TVlmTruthValue TVlmSearchCondition::Evaluate(TVlmRltnIdxSet *RelationSet) {
  return EvaluateChain(this, tvTrue, RelationSet, [](TVlmSearchCondition &C, TVlmRltnIdxSet *Set) {
    return C.FBooleanTerm->Evaluate(Set);
  });
}

void TVlmSearchCondition::ResetAggregations() {
  TAggregationVisitor v(false);
  TraverseDepthFirst(v);
}

void TVlmSearchCondition::CalcAggregations() {
  TAggregationVisitor v(true);
  TraverseDepthFirst(v);
}

void TVlmSearchCondition::ReplaceAlias(const std::string &Alias, const std::string &InternalName) {
  TAliasVisitor v(Alias, InternalName);
  TraverseDepthFirst(v);
}

TVlmRltnIdxSet TVlmSearchCondition::InvolvedTables() {
  TTablesVisitor v;
  TraverseDepthFirst(v);
  return v.FTables;
}

void TVlmSearchCondition::TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) {
  for (TVlmSearchCondition *c = this; c; c = c->FSearchCondition.get())
    c->FBooleanTerm->TraverseDepthFirst(Visitor);
}

bool TVlmSearchCondition::IsSyntacticallyEqual(const TVlmSearchCondition &Other) const {
  return SqlText() == Other.SqlText();
}

void TVlmBooleanTerm::Normalize() {
  for (TVlmBooleanTerm *t = this; t; t = t->FBooleanTerm.get())
    NormalizeFactor(t->FBooleanFactor);
}

void TVlmBooleanTerm::Prepare(const TVlmPrepareArgs &Args) {
  for (TVlmBooleanTerm *t = this; t; t = t->FBooleanTerm.get())
    t->FBooleanFactor->Prepare(Args);
}

// AND in Kleene logic: the first FALSE factor decides (its relations
// alone); otherwise UNKNOWN beats TRUE and the relations of every factor
// count.
TVlmTruthValue TVlmBooleanTerm::Evaluate(TVlmRltnIdxSet *RelationSet) {
  return EvaluateChain(this, tvFalse, RelationSet, [](TVlmBooleanTerm &T, TVlmRltnIdxSet *Set) {
    return T.FBooleanFactor->Evaluate(Set);
  });
}

void TVlmBooleanTerm::TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) {
  for (TVlmBooleanTerm *t = this; t; t = t->FBooleanTerm.get())
    t->FBooleanFactor->TraverseDepthFirst(Visitor);
}

void TVlmBooleanFactor::Normalize() {
  if (FSearchCondition)
    FSearchCondition->Optimize();
}

void TVlmBooleanFactor::Prepare(const TVlmPrepareArgs &Args) {
  if (FSearchCondition) {
    FSearchCondition->Prepare(Args);
    return;
  }
  TVlmExpression *left = FExpressionLeft.get(), *right = FExpressionRight.get(),
                 *lower = FExpressionRightEx.get();
  std::vector<TVlmExpression *> items;
  if (FValueSet)
    for (TVlmExpression *e : FValueSet->FExpressions)
      items.push_back(e);
  std::vector<TVlmExpression *> operands{left, right, lower};
  operands.insert(operands.end(), items.begin(), items.end());
  // 1. Every real expression first.
  for (TVlmExpression *e : operands)
    if (e && !BareOperand(e))
      e->Prepare(Args);
  // 2. Bare operands take the other side as their reference.
  for (TVlmExpression *e : operands)
    if (TVlmSimpleFactor *f = BareOperand(e))
      f->FReferenceType = nullptr;
  if (left && !BareOperand(left)) {
    for (TVlmExpression *e : {right, lower})
      if (TVlmSimpleFactor *f = BareOperand(e))
        f->SetReference(*left);
    for (TVlmExpression *e : items)
      if (TVlmSimpleFactor *f = BareOperand(e))
        f->SetReference(*left);
  }
  if (right && !BareOperand(right))
    for (TVlmExpression *e : {left, lower})
      if (TVlmSimpleFactor *f = BareOperand(e))
        f->SetReference(*right);
  // 3. Then the bare operands themselves.
  for (TVlmExpression *e : operands)
    if (BareOperand(e))
      e->Prepare(Args);
  // 4. Every operand needs a type.
  for (TVlmExpression *e : operands)
    RequireTyped(e);
  // 5. The operands must fit the operator.
  switch (FComparisonOperator) {
  case tcoIsNull:
  case tcoIsNotNull:
    break;
  case tcoLike:
  case tcoHas:
    RequireString(*left);
    RequireString(*right);
    break;
  case tcoIn:
    for (TVlmExpression *e : items)
      RequireComparable(*left, *e);
    break;
  case tcoBetween:
    RequireComparable(*left, *right);
    RequireComparable(*left, *lower);
    break;
  default:
    RequireComparable(*left, *right);
    break;
  }
  // 6. Jokers: "= 'abc*'" becomes "LIKE 'abc%'".
  if ((Args.Options & tpoUseJokers) && FComparisonOperator == tcoEqual && left->FDataType->IsStringType()) {
    TVlmSimpleFactor *f = BareOperand(right);
    if (f && f->FType == sftLiteral && !f->FColumnNameOrLiteral.empty() &&
        f->FColumnNameOrLiteral.back() == '*') {
      f->FColumnNameOrLiteral.back() = '%';
      FComparisonOperator = tcoLike;
      right->Prepare(Args);
    }
  }
}

TVlmTruthValue TVlmBooleanFactor::Evaluate(TVlmRltnIdxSet *RelationSet) {
  TVlmTruthValue r =
      FSearchCondition ? FSearchCondition->Evaluate(RelationSet) : EvaluatePredicate(RelationSet);
  if (FIsNot && r != tvUnknown)
    r = r == tvTrue ? tvFalse : tvTrue;
  return r;
}

TVlmTruthValue TVlmBooleanFactor::CompareOperands(const TVlmDataValue &Left, const TVlmExpression &Right,
                                                  TVlmComparisonOperator Op, TVlmRltnIdxSet *RelationSet) {
  TVlmExpression &right = const_cast<TVlmExpression &>(Right);
  const TVlmDataValue &r = right.Compute(RelationSet);
  const TVlmDataType *lt = FExpressionLeft->FDataType, *rt = Right.FDataType;
  const int cmp = CompareOperandValues(Left, lt, r, rt);
  if (Op == tcoEqualNull) {
    // Exactly the truth of "a = b OR (a IS NULL AND b IS NULL)" that it
    // replaces: one NULL side leaves it UNKNOWN, not FALSE, so that it stays
    // unselected under NOT as well.
    if (cmp == vcrNull)
      return lt->IsNull(Left) && rt->IsNull(r) ? tvTrue : tvUnknown;
    return FromCompare(cmp, tcoEqual);
  }
  return FromCompare(cmp, Op);
}

TVlmTruthValue TVlmBooleanFactor::EvaluatePredicate(TVlmRltnIdxSet *RelationSet) {
  const TVlmDataValue &left = FExpressionLeft->Compute(RelationSet);
  const TVlmDataType *lt = FExpressionLeft->FDataType;
  switch (FComparisonOperator) {
  case tcoIsNull:
    return lt->IsNull(left) ? tvTrue : tvFalse;
  case tcoIsNotNull:
    return lt->IsNull(left) ? tvFalse : tvTrue;
  case tcoBetween: {
    // x >= lower AND x <= upper in Kleene logic: one FALSE side decides even
    // when the other is UNKNOWN ("5 NOT BETWEEN 10 AND NULL" is TRUE).
    TVlmTruthValue upper = CompareOperands(left, *FExpressionRight, tcoLessOrEqual, RelationSet);
    if (upper == tvFalse)
      return tvFalse;
    TVlmTruthValue lower = CompareOperands(left, *FExpressionRightEx, tcoGreaterOrEqual, RelationSet);
    if (lower == tvFalse)
      return tvFalse;
    return upper == tvTrue && lower == tvTrue ? tvTrue : tvUnknown;
  }
  case tcoIn: {
    TVlmTruthValue result = tvFalse;
    for (TVlmExpression *e : FValueSet->FExpressions) {
      TVlmTruthValue v = CompareOperands(left, *e, tcoEqual, RelationSet);
      if (v == tvTrue)
        return tvTrue;
      if (v == tvUnknown)
        result = tvUnknown;
    }
    return result;
  }
  case tcoLike: {
    const TVlmDataValue &pattern = FExpressionRight->Compute(RelationSet);
    const TVlmDataType *pt = FExpressionRight->FDataType;
    if (IsNullType(lt) || IsNullType(pt))
      return tvFalse;
    return static_cast<const TVlmStringType *>(lt)->Matches(left, pattern, pt, FLikeEscapeChar, FLikeCache)
               ? tvTrue
               : tvFalse;
  }
  case tcoHas: {
    const TVlmDataValue &right = FExpressionRight->Compute(RelationSet);
    const TVlmDataType *rt = FExpressionRight->FDataType;
    if (lt->IsNull(left) || rt->IsNull(right))
      return tvFalse;
    std::u16string needle = static_cast<const TVlmStringType *>(rt)->GetText16(right);
    if (needle.empty())
      return tvFalse;
    std::u16string text = static_cast<const TVlmStringType *>(lt)->GetText16(left);
    return text.find(needle) != std::u16string::npos ? tvTrue : tvFalse;
  }
  case tcoContains:
  case tcoFullTextRank:
  case tcoExists:
  case tcoNone:
    RaiseEngineError(vecNotSupported, TVlmArgs{SqlText()});
  default:
    return CompareOperands(left, *FExpressionRight, FComparisonOperator, RelationSet);
  }
}

void TVlmBooleanFactor::TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) {
  Visitor.PerformOperation(*this);
  if (FSearchCondition)
    FSearchCondition->TraverseDepthFirst(Visitor);
  for (TVlmExpression *e : {FExpressionLeft.get(), FExpressionRight.get(), FExpressionRightEx.get()})
    if (e)
      e->TraverseDepthFirst(Visitor);
  if (FValueSet)
    for (TVlmExpression *e : FValueSet->FExpressions)
      e->TraverseDepthFirst(Visitor);
}

void TVlmSqlSubQueryComparison::NormalizeSubQuery() {
  if (FComparisonOperator == tcoEqual && FQuantified && !FIsAll) {
    FComparisonOperator = tcoIn;
    FQuantified = false;
  }
  if (FComparisonOperator != tcoIn || !FSubQuery)
    return;
  // IN searches the subquery's rows in the order of their first column, so
  // TOP would pick other rows than written: refused with or without ORDER
  // BY.
  if (FSubQuery->FTableExpression) {
    auto *select = dynamic_cast<const TVlmSqlSelectExpression *>(
        FSubQuery->FTableExpression->FTableTerm->FTablePrimitive.get());
    if (select && select->FTopCount > 0)
      RaiseEngineError(vecNotSupported, TVlmArgs{std::string("TOP in sub-query")});
  }
  auto order = std::make_unique<TVlmSqlSortSpecificationList>();
  order->FSortSpecifications.Add(new TVlmSqlSortSpecification{"1", true});
  FSubQuery->FSortSpecificationList = std::move(order);
}

void TVlmSqlSubQueryComparison::Prepare(const TVlmPrepareArgs &Args) {
  if (FOnPrepare)
    return FOnPrepare(*this, Args);
  RaiseEngineError(vecNotSupported, TVlmArgs{std::string("sub-query predicates outside statements")});
}

TVlmTruthValue TVlmSqlSubQueryComparison::Evaluate(TVlmRltnIdxSet *RelationSet) {
  if (FOnEvaluate)
    return FOnEvaluate(*this, RelationSet);
  RaiseEngineError(vecNotSupported, TVlmArgs{std::string("sub-query predicates outside statements")});
}

void TVlmSqlSubQueryComparison::TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) {
  Visitor.PerformOperation(static_cast<TVlmBooleanFactor &>(*this));
  if (FExpressionLeft)
    FExpressionLeft->TraverseDepthFirst(Visitor);
}

void TVlmSqlFulltextPredicate::Prepare(const TVlmPrepareArgs &) {
  RaiseEngineError(vecNotSupported, TVlmArgs{std::string("CONTAINS")});
}

TVlmTruthValue TVlmSqlFulltextPredicate::Evaluate(TVlmRltnIdxSet *) {
  RaiseEngineError(vecNotSupported, TVlmArgs{std::string("CONTAINS")});
}

// ------------------------------------------------------------ expressions

TVlmSimpleFactor *TVlmExpression::SingleSimpleFactor() const {
  if (FExpression || !FTerm || FTerm->FTerm)
    return nullptr;
  return dynamic_cast<TVlmSimpleFactor *>(FTerm->FFactor.get());
}

bool TVlmExpression::IsLiteral() const {
  TVlmSimpleFactor *f = SingleSimpleFactor();
  return f && f->FType == sftLiteral;
}

bool TVlmExpression::IsParam() const {
  TVlmSimpleFactor *f = SingleSimpleFactor();
  return f && f->FType == sftParameter;
}

bool TVlmExpression::IsFunction() const {
  TVlmSimpleFactor *f = SingleSimpleFactor();
  return f && f->FType == sftFunction;
}

bool TVlmExpression::IsOuterReference() const {
  TVlmSimpleFactor *f = SingleSimpleFactor();
  return f && f->FType == sftOuterReference;
}

bool TVlmExpression::IsCaseOperation() const {
  return !FExpression && FTerm && !FTerm->FTerm &&
         dynamic_cast<const TVlmSqlCaseOperation *>(FTerm->FFactor.get()) != nullptr;
}

namespace {
// Whether a subtree reads a column, parameter or outer reference, or calls
// an aggregate: found through the text-free walk below.
bool ReadsRowData(const TVlmExpression &E);

bool FactorReadsRowData(const TVlmFactor &F) {
  if (auto *c = dynamic_cast<const TVlmSqlCaseOperation *>(&F)) {
    for (const TVlmExpression *e : c->FThenExpressions)
      if (ReadsRowData(*e))
        return true;
    if (c->IsSimple()) {
      if (ReadsRowData(*c->FCaseOperand))
        return true;
      for (const TVlmExpression *e : c->FWhenValues)
        if (ReadsRowData(*e))
          return true;
      return false;
    }
    return c->FWhenConditions.Count() > 0; // conditions: treated as row data
  }
  auto &s = static_cast<const TVlmSimpleFactor &>(F);
  switch (s.FType) {
  case sftLiteral:
    return false;
  case sftExpression:
    return ReadsRowData(*s.FExpression);
  case sftSubQuery:
    return s.FSubQuery->Correlated;
  case sftFunction: {
    if (s.FSqlFunction->IsAggregate())
      return true;
    if (auto *std = dynamic_cast<const TSqlStdFunction *>(s.FSqlFunction.get())) {
      if (std->FSqlFunction == sftCurrentRecordId)
        return true;
      if (const TVlmFunctionRow *row = VlmFindFunctionRow(std->FSqlFunction); row && row->Volatile)
        return true;
    }
    for (const TVlmExpression *a : s.FSqlFunction->FArgumentList)
      if (ReadsRowData(*a))
        return true;
    return false;
  }
  default:
    return true;
  }
}

bool ReadsRowData(const TVlmExpression &E) {
  for (const TVlmExpression *e = &E; e; e = e->FExpression.get())
    for (const TVlmTerm *t = e->FTerm.get(); t; t = t->FTerm.get())
      if (FactorReadsRowData(*t->FFactor))
        return true;
  return false;
}
} // namespace

bool TVlmExpression::IsConstant() const { return !ReadsRowData(*this); }

bool TVlmExpression::IsAggregated() const {
  struct TFinder : TVlmSyntaxNodeVisitor {
    bool FFound = false;
    void PerformOperation(TVlmFunction &F) override { FFound = FFound || F.IsAggregate(); }
    using TVlmSyntaxNodeVisitor::PerformOperation;
  } finder;
  const_cast<TVlmExpression *>(this)->TraverseDepthFirst(finder);
  return finder.FFound;
}

bool TVlmExpression::IsSyntacticallyEqual(const TVlmExpression &Other) const {
  return SqlText() == Other.SqlText();
}

void TVlmExpression::Prepare(TVscContext &Context, TVlmPrepareOptions Options,
                             TVlmOuterReferenceCallback OuterReference, void *UserData) {
  Prepare(TVlmPrepareArgs{&Context, Options, OuterReference, UserData});
}

// The operator written between two levels is the stored one, inverted below
// a written "-" (see the top of VlmExpression.h).
void TVlmExpression::Prepare(const TVlmPrepareArgs &Args) {
  const TVlmDataType *acc = nullptr;
  bool invert = false;
  TVlmDataBinaryOperator pending = dboPlus;
  for (TVlmExpression *e = this; e; e = e->FExpression.get()) {
    e->FTerm->Prepare(Args);
    const TVlmDataType *t = e->FTerm->FDataType;
    if (!t && FExpression)
      RaiseEngineError(vecTypeUnknown, TVlmArgs{e->FTerm->SqlText()});
    // A text literal added to 8-bit text stays 8-bit when that text's code
    // page holds it (NEV + ' (Erdős)'); else the sum is widened.
    if (e != this && acc && t && acc->IsAnsiStringType() && t->IsWideStringType() && !e->FTerm->FTerm) {
      auto *f = dynamic_cast<TVlmSimpleFactor *>(e->FTerm->FFactor.get());
      if (f && f->FType == sftLiteral && f->FSign == sfsNone) {
        f->FReferenceType = acc;
        f->FReferenceIsColumn = true;
        e->FTerm->Prepare(Args);
        t = e->FTerm->FDataType;
      }
    }
    acc = e == this ? t : BinaryResultType(pending, acc, t);
    e->FIntermediateType = acc;
    if (e->FExpression) {
      pending = invert ? Flip(e->FOperator) : e->FOperator;
      invert = pending == dboMinus;
    }
  }
  FDataType = acc;
}

const TVlmDataValue &TVlmExpression::Compute(TVlmRltnIdxSet *RelationSet) {
  const TVlmDataValue *acc = nullptr;
  const TVlmDataType *accType = nullptr;
  bool invert = false;
  TVlmDataBinaryOperator pending = dboPlus;
  for (TVlmExpression *e = this; e; e = e->FExpression.get()) {
    const TVlmDataValue &t = e->FTerm->Compute(RelationSet);
    if (e == this) {
      acc = &t;
    } else {
      CalculateBinary(pending, *acc, accType, t, e->FTerm->FDataType, *e->FIntermediateValue,
                      e->FIntermediateType, [this] { return SqlText(); });
      acc = &*e->FIntermediateValue;
    }
    accType = e->FIntermediateType;
    if (e->FExpression) {
      pending = invert ? Flip(e->FOperator) : e->FOperator;
      invert = pending == dboMinus;
    }
  }
  FLastValue = acc;
  return *acc;
}

void TVlmExpression::Calculate(TVlmDataValue &Value, TVlmRltnIdxSet *RelationSet) {
  const TVlmDataValue &v = Compute(RelationSet);
  if (&v != &Value)
    FDataType->CopyTo(v, Value);
}

void TVlmExpression::ResetAggregations() {
  TAggregationVisitor v(false);
  TraverseDepthFirst(v);
}

void TVlmExpression::CalcAggregations() {
  TAggregationVisitor v(true);
  TraverseDepthFirst(v);
}

void TVlmExpression::ReplaceAlias(const std::string &Alias, const std::string &InternalName) {
  TAliasVisitor v(Alias, InternalName);
  TraverseDepthFirst(v);
}

TVlmRltnIdxSet TVlmExpression::InvolvedTables() {
  TTablesVisitor v;
  TraverseDepthFirst(v);
  return v.FTables;
}

void TVlmExpression::TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) {
  for (TVlmExpression *e = this; e; e = e->FExpression.get())
    for (TVlmTerm *t = e->FTerm.get(); t; t = t->FTerm.get())
      t->FFactor->TraverseDepthFirst(Visitor);
}

void TVlmTerm::Prepare(const TVlmPrepareArgs &Args) {
  const TVlmDataType *acc = nullptr;
  TVlmDataBinaryOperator pending = dboMultiply;
  for (TVlmTerm *t = this; t; t = t->FTerm.get()) {
    t->FFactor->Prepare(Args);
    const TVlmDataType *f = t->FFactor->FDataType;
    if (!f && FTerm)
      RaiseEngineError(vecTypeUnknown, TVlmArgs{t->FFactor->SqlText()});
    acc = t == this ? f : BinaryResultType(pending, acc, f);
    t->FIntermediateType = acc;
    pending = t->FOperator;
  }
  FDataType = acc;
}

const TVlmDataValue &TVlmTerm::Compute(TVlmRltnIdxSet *RelationSet) {
  const TVlmDataValue *acc = nullptr;
  const TVlmDataType *accType = nullptr;
  TVlmDataBinaryOperator pending = dboMultiply;
  for (TVlmTerm *t = this; t; t = t->FTerm.get()) {
    const TVlmDataValue &f = t->FFactor->Compute(RelationSet);
    if (t == this) {
      acc = &f;
    } else {
      CalculateBinary(pending, *acc, accType, f, t->FFactor->FDataType, *t->FValue, t->FIntermediateType,
                      [this] { return SqlText(); });
      acc = &*t->FValue;
    }
    accType = t->FIntermediateType;
    pending = t->FOperator;
  }
  return *acc;
}

void TVlmFactor::Prepare(const TVlmPrepareArgs &Args) {
  FUnsignedType = PrepareUnsigned(Args);
  FDataType = FUnsignedType;
  if (FSign == sfsMinus && FUnsignedType && !IsNullType(FUnsignedType)) {
    FDataType = FUnsignedType->GetResultDataType(duoMinus);
    if (!FDataType)
      VlmRaiseTypeMismatch(FUnsignedType, "-");
  }
}

const TVlmDataValue &TVlmFactor::Compute(TVlmRltnIdxSet *RelationSet) {
  const TVlmDataValue &v = ComputeUnsigned(RelationSet);
  if (FSign != sfsMinus || IsNullType(FUnsignedType))
    return v;
  if (FUnsignedType->IsNull(v)) {
    TVlmDataType::SetNullOrDefault(*FValue, FDataType);
    return *FValue;
  }
  TVlmValueHolder result;
  VlmGuardOverflow([&] { FDataType->CalculateWith(duoMinus, *result, v, FUnsignedType); },
                   [this] { return SqlText(); });
  VlmMoveValue(*FValue, *result);
  return *FValue;
}

void TVlmSimpleFactor::SetReference(const TVlmExpression &Reference) {
  FReferenceType = Reference.FDataType;
  FReferenceIsColumn = Reference.IsColumnName();
}

const TVlmDataType *TVlmSimpleFactor::PrepareUnsigned(const TVlmPrepareArgs &Args) {
  switch (FType) {
  case sftColumn:
  case sftOuterReference:
    return PrepareColumn(Args);
  case sftLiteral:
    return PrepareLiteral();
  case sftParameter:
    return PrepareParameter(Args);
  case sftExpression:
    FExpression->Prepare(Args);
    return FExpression->FDataType;
  case sftFunction:
    FSqlFunction->Prepare(Args);
    return FSqlFunction->FResultType;
  case sftSubQuery:
    if (!FSubQuery->DataType)
      RaiseEngineError(vecNotSupported, TVlmArgs{std::string("sub-queries outside statements")});
    return FSubQuery->DataType;
  default:
    RaiseEngineError(vecUnknownIdentifier, TVlmArgs{FColumnNameOrLiteral});
  }
}

// A column of the context, or else an outer reference. Memo columns are
// read as unbounded strings; every column may read as NULL (no current row).
// A qualifier that is the table name of a table the query gave another
// alias ("e.c" in "... FROM e y") names the enclosing query's table e when
// it has one, so the outer reference is tried before that name.
const TVlmDataType *TVlmSimpleFactor::PrepareColumn(const TVlmPrepareArgs &Args) {
  FTable = nullptr;
  FVariable = nullptr;
  auto column = [&]() {
    FType = sftColumn;
    const TVlmDataType *type = FTable->FRelation->GetColumnDef(FColumnNo).DataType;
    return TVlmDataType::GetVariableType(type)->GetNullableType(true);
  };
  if (Args.Context && Args.Context->FindColumn(FColumnNameOrLiteral, FTable, FColumnNo, false))
    return column();
  FTable = nullptr;
  TVlmVariable *variable = nullptr;
  if (Args.OuterReference && Args.OuterReference(Args.UserData, FColumnNameOrLiteral, variable) && variable) {
    FType = sftOuterReference;
    FVariable = variable;
    return variable->FDataType;
  }
  if (Args.Context && Args.Context->FindColumn(FColumnNameOrLiteral, FTable, FColumnNo))
    return column();
  FTable = nullptr;
  RaiseEngineError(vecUnknownIdentifier, TVlmArgs{FColumnNameOrLiteral});
}

const TVlmDataType *TVlmSimpleFactor::PrepareParameter(const TVlmPrepareArgs &Args) {
  if (!Args.Context || !Args.Context->FVariables)
    RaiseEngineError(vecUnknownIdentifier, TVlmArgs{":" + FParameterName});
  FVariable = &Args.Context->FVariables->FindOrAdd(FParameterName);
  if (!FVariable->FDataType && FReferenceType && !IsNullType(FReferenceType))
    FVariable->FDataType = FReferenceType;
  return FVariable->FDataType;
}

// The literal's text becomes a value now: of the reference column's type
// when it has one, else of its own type. A string literal longer than the
// column keeps its whole text (the type is widened, never cut), and a
// number that the column's type cannot hold keeps its own type, so that a
// comparison is never made with a truncated or rounded literal.
const TVlmDataType *TVlmSimpleFactor::PrepareLiteral() {
  if (!FParsedType)
    FParsedType = FDataType;
  const TVlmDataType *own = FParsedType;
  const TVlmDataType *type = own;
  if (FReferenceType && !IsNullType(FReferenceType) && (FReferenceIsColumn || IsNullType(own)))
    type = FReferenceType->GetNullableType(true);
  if (IsNullType(own)) {
    type->SetNull(*FLiteralValue);
    return type;
  }
  if (type != own && type->IsStringType()) {
    auto *s = static_cast<const TVlmStringType *>(type);
    uint32_t length = static_cast<uint32_t>(std::max(FLiteralSize, 0));
    if (!s->IsUnlimited() && s->MaxLength() < length)
      type = TVlmDataType::GetApproxStringType(s->ColumnType(), true, length, s->CollationName(), s->Level());
  }
  if (type != own && type->IsIntegerType() && !own->IsIntegerType() && own->IsNumericType())
    type = own;
  auto convert = [&](const TVlmDataType *T) {
    if (T->IsStringType())
      T->SetWideString(*FLiteralValue, IcuUtf8ToUtf16(FColumnNameOrLiteral));
    else
      T->ConvertFromString(*FLiteralValue, FColumnNameOrLiteral);
  };
  if (type != own) {
    // A literal the column's type cannot take keeps its own type; the
    // predicate's type check then reports the mismatch.
    try {
      convert(type);
      if (!type->IsAnsiStringType() || !own->IsWideStringType())
        return type;
      // Characters outside the column's code page would turn into "?":
      // such a text stays wide, under the column's collation.
      auto *s = static_cast<const TVlmStringType *>(type);
      if (s->GetText16(*FLiteralValue) == IcuUtf8ToUtf16(FColumnNameOrLiteral))
        return type;
      type = TVlmDataType::GetApproxStringType(ctWideString, true,
                                               static_cast<uint32_t>(std::max(FLiteralSize, 1)),
                                               s->CollationName(), s->Level());
      convert(type);
      return type;
    } catch (const Exception &) {
    }
  }
  try {
    convert(own);
  } catch (const Exception &) {
    RaiseEngineError(vecTypeMismatch, TVlmArgs{"'" + FColumnNameOrLiteral + "' -> " + own->SqlName()});
  }
  return own;
}

const TVlmDataValue &TVlmSimpleFactor::ComputeUnsigned(TVlmRltnIdxSet *RelationSet) {
  switch (FType) {
  case sftLiteral:
    return *FLiteralValue;
  case sftColumn: {
    AddRelation(RelationSet, FTable);
    if (!FTable->FRecord) {
      FUnsignedType->SetNull(*FLiteralValue);
      return *FLiteralValue;
    }
    TVlmRelation &relation = *FTable->FRelation;
    if (relation.GetValue(FTable->FRecord, FColumnNo, *FLiteralValue, FUnsignedType) < 0) {
      VlmRaiseRecorded(relation.Services());
    }
    return *FLiteralValue;
  }
  case sftParameter:
  case sftOuterReference:
    if (!FVariable->FAssigned) {
      if (FType == sftParameter)
        RaiseEngineError(vecNoValue, TVlmArgs{":" + FParameterName});
      FUnsignedType->GetNullableType(true)->SetNull(*FLiteralValue);
      return *FLiteralValue;
    }
    return *FVariable->FValue;
  case sftExpression:
    return FExpression->Compute(RelationSet);
  case sftFunction:
    return FSqlFunction->Compute(RelationSet);
  case sftSubQuery:
    // which relations decided is not worked out through a subquery: all of
    // them, so that the plan never skips a row because of it
    if (RelationSet)
      RelationSet->set();
    if (!FSubQuery->OnCompute)
      RaiseEngineError(vecNotSupported, TVlmArgs{std::string("sub-queries outside statements")});
    return FSubQuery->OnCompute();
  default:
    RaiseEngineError(vecNoValue, TVlmArgs{});
  }
}

void TVlmSimpleFactor::TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) {
  Visitor.PerformOperation(static_cast<TVlmFactor &>(*this));
  if (FType == sftExpression)
    FExpression->TraverseDepthFirst(Visitor);
  if (FType == sftFunction) {
    Visitor.PerformOperation(*FSqlFunction);
    for (TVlmExpression *a : FSqlFunction->FArgumentList)
      a->TraverseDepthFirst(Visitor);
  }
}

const TVlmDataType *TVlmSqlCaseOperation::PrepareUnsigned(const TVlmPrepareArgs &Args) {
  for (TVlmSearchCondition *c : FWhenConditions)
    c->Prepare(Args);
  if (IsSimple()) {
    // As in "x = v": a bare literal or parameter on one side takes the
    // other side as its reference.
    TVlmExpression &operand = *FCaseOperand;
    const bool bareOperand = BareOperand(&operand) != nullptr;
    if (!bareOperand)
      operand.Prepare(Args);
    for (TVlmExpression *v : FWhenValues) {
      if (TVlmSimpleFactor *f = BareOperand(v)) {
        f->FReferenceType = nullptr;
        if (!bareOperand)
          f->SetReference(operand);
      } else {
        v->Prepare(Args);
      }
    }
    if (bareOperand) {
      TVlmSimpleFactor *f = BareOperand(&operand);
      f->FReferenceType = nullptr;
      for (TVlmExpression *v : FWhenValues)
        if (!BareOperand(v)) {
          f->SetReference(*v);
          break;
        }
      operand.Prepare(Args);
    }
    for (TVlmExpression *v : FWhenValues)
      if (BareOperand(v))
        v->Prepare(Args);
    RequireTyped(&operand);
    for (TVlmExpression *v : FWhenValues) {
      RequireTyped(v);
      RequireComparable(operand, *v);
    }
  }
  const TVlmDataType *type = nullptr;
  for (TVlmExpression *e : FThenExpressions) {
    e->Prepare(Args);
    if (!e->FDataType || IsNullType(e->FDataType))
      continue;
    type = type ? TVlmDataType::GetSuperType(type, e->FDataType) : e->FDataType;
    if (!type)
      VlmRaiseTypeMismatch(e->FDataType, FThenExpressions[0]->FDataType->SqlName());
  }
  if (!type)
    type = TVlmDataType::GetNullType(6);
  return type->GetNullableType(true);
}

const TVlmDataValue &TVlmSqlCaseOperation::ComputeUnsigned(TVlmRltnIdxSet *RelationSet) {
  TVlmExpression *chosen = nullptr;
  if (IsSimple()) {
    // The operand once; a NULL operand equals no value.
    const TVlmDataValue &operand = FCaseOperand->Compute(RelationSet);
    const TVlmDataType *operandType = FCaseOperand->FDataType;
    if (!operandType->IsNull(operand))
      for (int i = 0; i < FWhenValues.Count() && !chosen; ++i) {
        TVlmExpression &v = *FWhenValues[i];
        const TVlmDataValue &value = v.Compute(RelationSet);
        if (FromCompare(CompareOperandValues(operand, operandType, value, v.FDataType), tcoEqual) == tvTrue)
          chosen = FThenExpressions[i];
      }
  } else {
    for (int i = 0; i < FWhenConditions.Count() && !chosen; ++i)
      if (FWhenConditions[i]->Evaluate(RelationSet) == tvTrue)
        chosen = FThenExpressions[i];
  }
  if (!chosen && HasElse())
    chosen = FThenExpressions[FThenExpressions.Count() - 1];
  TVlmValueHolder result;
  const TVlmDataValue *v = chosen ? &chosen->Compute(RelationSet) : nullptr;
  if (!v || chosen->FDataType->IsNull(*v))
    FUnsignedType->SetNull(*result);
  else
    VlmConvertValue(*v, chosen->FDataType, *result, FUnsignedType);
  VlmMoveValue(*FValue, *result);
  return *FValue;
}

void TVlmSqlCaseOperation::TraverseDepthFirst(TVlmSyntaxNodeVisitor &Visitor) {
  Visitor.PerformOperation(static_cast<TVlmFactor &>(*this));
  for (TVlmSearchCondition *c : FWhenConditions)
    c->TraverseDepthFirst(Visitor);
  if (FCaseOperand)
    FCaseOperand->TraverseDepthFirst(Visitor);
  for (TVlmExpression *e : FWhenValues)
    e->TraverseDepthFirst(Visitor);
  for (TVlmExpression *e : FThenExpressions)
    e->TraverseDepthFirst(Visitor);
}
