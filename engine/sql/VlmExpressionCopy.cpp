// Deep copies of expression and condition trees (Clone). A copy is made of
// what the parser built and the simplification changed: node kinds,
// operators, names, literal texts and types as written. Nothing prepared is
// copied (resolved columns, variables, value caches), so a copy is prepared
// on its own before it is computed.
#include "engine/sql/VlmSqlCommand.h"

namespace {

// A missing child stays null; otherwise the node's own Clone makes the copy, so the optional parts
// of a node are copied without a check at each call site.
template <class T> std::unique_ptr<T> CloneOrNull(const std::unique_ptr<T> &Node) {
  return Node ? Node->Clone() : nullptr;
}

// Appends a copy of each item to To in From's order, and To takes ownership of each released copy.
// Any items already in To stay in front of the copies.
template <class T> void CloneList(const TLxObjectList<T> &From, TLxObjectList<T> &To) {
  for (const T *item : From)
    To.Add(item->Clone().release());
}

// Copies a right-nested chain level by level, in a loop rather than by
// recursion (chains are freed the same way): CopyLevel copies one level's
// own parts, Next is the link to the rest.
template <class TChain, class TCopyLevel>
std::unique_ptr<TChain> CloneChain(const TChain *Head, std::unique_ptr<TChain> TChain::*Next,
                                   TCopyLevel CopyLevel) {
  // Head is the node being cloned and is never null here. The loop adds a new level only when the
  // source has one after the current level. For example, "a OR b OR c" gives three copied levels,
  // and the last one keeps a null link.
  auto head = std::make_unique<TChain>();
  TChain *to = head.get();
  for (const TChain *from = Head; from; from = (from->*Next).get()) {
    CopyLevel(*from, *to);
    if (from->*Next) {
      to->*Next = std::make_unique<TChain>();
      to = (to->*Next).get();
    }
  }
  return head;
}

} // namespace

std::unique_ptr<TVlmSearchCondition> TVlmSearchCondition::Clone() const {
  return CloneChain(this, &TVlmSearchCondition::FSearchCondition,
                    [](const TVlmSearchCondition &From, TVlmSearchCondition &To) {
                      // Each level's FBooleanTerm is dereferenced without a check, so every level
                      // of a condition must hold a term.
                      To.FBooleanTerm = From.FBooleanTerm->Clone();
                    });
}

std::unique_ptr<TVlmBooleanTerm> TVlmBooleanTerm::Clone() const {
  return CloneChain(this, &TVlmBooleanTerm::FBooleanTerm,
                    [](const TVlmBooleanTerm &From, TVlmBooleanTerm &To) {
                      // Each level's FBooleanFactor is dereferenced without a check, so every
                      // level of an AND chain must hold a factor.
                      To.FBooleanFactor = From.FBooleanFactor->Clone();
                    });
}

namespace {
// Plain and full-text predicates share this copy. It takes the operands and flags but not
// FLikeCache, so the copy builds its LIKE pattern again.
void CopyPredicate(const TVlmBooleanFactor &From, TVlmBooleanFactor &To) {
  To.FExpressionLeft = CloneOrNull(From.FExpressionLeft);
  To.FExpressionRight = CloneOrNull(From.FExpressionRight);
  To.FExpressionRightEx = CloneOrNull(From.FExpressionRightEx);
  To.FSearchCondition = CloneOrNull(From.FSearchCondition);
  // TVlmSqlValueSet has no Clone, so the set is built afresh and its values are copied in written
  // order.
  if (From.FValueSet) {
    To.FValueSet = std::make_unique<TVlmSqlValueSet>();
    CloneList(From.FValueSet->FExpressions, To.FValueSet->FExpressions);
  }
  To.FOptions = From.FOptions;
  To.FIsNot = From.FIsNot;
  To.FComparisonOperator = From.FComparisonOperator;
  To.FLikeEscapeChar = From.FLikeEscapeChar;
}
} // namespace

std::unique_ptr<TVlmBooleanFactor> TVlmBooleanFactor::Clone() const {
  auto copy = std::make_unique<TVlmBooleanFactor>();
  CopyPredicate(*this, *copy);
  return copy;
}

std::unique_ptr<TVlmBooleanFactor> TVlmSqlSubQueryComparison::Clone() const {
  // The raise ends the call, so cloning any condition that holds a subquery predicate also fails.
  RaiseEngineError(vecNotSupported, TVlmArgs{std::string("copying a sub-query")});
}

std::unique_ptr<TVlmBooleanFactor> TVlmSqlFulltextPredicate::Clone() const {
  // A full-text copy is the shared predicate copy plus the table and the search column names as
  // written.
  auto copy = std::make_unique<TVlmSqlFulltextPredicate>();
  CopyPredicate(*this, *copy);
  copy->FFullTextTable = FFullTextTable;
  copy->FSearchColumnNames = FSearchColumnNames;
  return copy;
}

std::unique_ptr<TVlmExpression> TVlmExpression::Clone() const {
  return CloneChain(this, &TVlmExpression::FExpression, [](const TVlmExpression &From, TVlmExpression &To) {
    // The catalog pointer is shared, not copied. FDataType and the intermediate types stay null
    // until the copy is prepared.
    To.FCatalog = From.FCatalog;
    To.FTerm = From.FTerm->Clone();
    To.FOperator = From.FOperator;
  });
}

std::unique_ptr<TVlmTerm> TVlmTerm::Clone() const {
  return CloneChain(this, &TVlmTerm::FTerm, [](const TVlmTerm &From, TVlmTerm &To) {
    To.FFactor = From.FFactor->Clone();
    To.FOperator = From.FOperator;
  });
}

std::unique_ptr<TVlmFactor> TVlmSimpleFactor::Clone() const {
  auto copy = std::make_unique<TVlmSimpleFactor>();
  copy->FSign = FSign;
  // An outer reference was resolved to a variable during preparing, so the copy returns to the
  // column it was written as. Preparing the copy then asks the context, or the outer-reference
  // callback, afresh.
  copy->FType = FType == sftOuterReference ? sftColumn : FType;
  copy->FColumnNameOrLiteral = FColumnNameOrLiteral;
  copy->FLiteralSize = FLiteralSize;
  copy->FParameterName = FParameterName;
  copy->FExpression = CloneOrNull(FExpression);
  copy->FSqlFunction = CloneOrNull(FSqlFunction);
  // a copy computes through the same sub-command
  copy->FSubQuery = FSubQuery;
  // Only literals carry a type before preparing. Preparing may change FDataType, so FParsedType,
  // the type the parser gave, is preferred when it is set.
  if (FType == sftLiteral)
    copy->FDataType = FParsedType ? FParsedType : FDataType;
  return copy;
}

std::unique_ptr<TVlmFactor> TVlmSqlCaseOperation::Clone() const {
  auto copy = std::make_unique<TVlmSqlCaseOperation>();
  copy->FSign = FSign;
  // Each list keeps its order, so an ELSE expression stays the extra last item of FThenExpressions
  // and HasElse still holds for the copy.
  CloneList(FWhenConditions, copy->FWhenConditions);
  if (FCaseOperand)
    copy->FCaseOperand = FCaseOperand->Clone();
  CloneList(FWhenValues, copy->FWhenValues);
  CloneList(FThenExpressions, copy->FThenExpressions);
  return copy;
}

// Only the options and the arguments are copied. FResultType and FValue stay unset until the copy
// is prepared and computed.
void TVlmFunction::CopyArguments(const TVlmFunction &Other) {
  FRaise = Other.FRaise;
  FDecimalChar = Other.FDecimalChar;
  CloneList(Other.FArgumentList, FArgumentList);
}

std::unique_ptr<TVlmFunction> TVelscriptFunction::Clone() const {
  // The registry entry is constant data and is shared, not copied.
  auto copy = std::make_unique<TVelscriptFunction>(FDataFunc);
  copy->CopyArguments(*this);
  return copy;
}

std::unique_ptr<TVlmFunction> TSqlStdFunction::Clone() const {
  auto copy = std::make_unique<TSqlStdFunction>(FSqlFunction);
  copy->CopyArguments(*this);
  return copy;
}

std::unique_ptr<TVlmFunction> TSqlCastFunction::Clone() const {
  auto copy = std::make_unique<TSqlCastFunction>();
  copy->CopyArguments(*this);
  copy->FReverseConversion = FReverseConversion;
  // FTargetType is dereferenced without a check. The column definition is rebuilt field by field,
  // with a deep copy of its optional expression.
  const TVlmSqlColumnDefinition &from = *FTargetType;
  auto to = std::make_unique<TVlmSqlColumnDefinition>();
  to->FColumnName = from.FColumnName;
  to->FSqlType = from.FSqlType;
  to->FSize = from.FSize;
  to->FPrecision = from.FPrecision;
  to->FStringParam = from.FStringParam;
  to->FMayBeNull = from.FMayBeNull;
  to->FExpression = CloneOrNull(from.FExpression);
  to->FExpressionIsDefault = from.FExpressionIsDefault;
  copy->FTargetType = std::move(to);
  return copy;
}

std::unique_ptr<TVlmFunction> TSqlCurrentRecordIdFunction::Clone() const {
  auto copy = std::make_unique<TSqlCurrentRecordIdFunction>();
  copy->CopyArguments(*this);
  return copy;
}

std::unique_ptr<TVlmFunction> TSqlPickFunction::Clone() const {
  auto copy = std::make_unique<TSqlPickFunction>();
  copy->CopyArguments(*this);
  // The pick condition may be absent; in that case the copy has none either.
  copy->FPickCondition = CloneOrNull(FPickCondition);
  return copy;
}
