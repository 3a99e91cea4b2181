// VlmExpressionSupport: helpers shared by the units that compute expression
// nodes (VlmExpressionEval.cpp, VlmSqlFunctions.cpp). Internal to engine/sql.
#pragma once

#include <functional>
#include <string>

#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmServices.h"

// The SQL text of the node being computed, asked for only on failure.
using TVlmExpressionTextFn = std::function<std::string()>;

// Raises the signal after a failed result of a layer below: its recorded
// error goes up; when none is recorded, Code with Args is recorded first.
[[noreturn]] void VlmRaiseRecordedOr(TVlmServices &Services, int16_t Code, const TVlmArgs &Args);

// Raises engine error 44 "Type mismatch: <From's SQL name> -> <To>".
[[noreturn]] void VlmRaiseTypeMismatch(const TVlmDataType *From, const std::string &To);

// Runs Body; an overflow (engine error 81) becomes engine error 43 naming
// the text of the node.
void VlmGuardOverflow(const std::function<void()> &Body, const TVlmExpressionTextFn &Text);

// The comparison of two operand values of a predicate (TVlmDataType::
// Compare, a 8-bit text against a wide one in UTF-16): 1 less, 2 equal,
// 3 greater, 0 when one is NULL, negative when the types cannot be compared.
int VlmCompareOperands(const TVlmDataValue &Left, const TVlmDataType *LeftType, const TVlmDataValue &Right,
                       const TVlmDataType *RightType);

// Moves the cell From into To (To released first); From is left empty.
void VlmMoveValue(TVlmDataValue &To, TVlmDataValue &From);

// Value := Other (not NULL) converted to Type: one column type assigns
// directly; text to and from other types goes through the text forms;
// everything else through TVlmDataType::Convert (engine error 44 when there
// is no conversion).
void VlmConvertValue(const TVlmDataValue &Other, const TVlmDataType *OtherType, TVlmDataValue &Value,
                     const TVlmDataType *Type);
