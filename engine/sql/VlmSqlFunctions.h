// VlmSqlFunctions: the function table, one row for every function a call
// node can name - the SQL functions by TFunctionId (TSqlStdFunction) and
// the library functions by TVlmDataFuncId (TVelscriptFunction) - with all
// that preparing and computing a call needs: the parameter types and
// argument counts, how the result type is derived, and the routines that
// compute it. Preparing, computing and the library registry
// (TVlmDataFunc::All) read these rows; nothing else dispatches on a
// function id. VlmSqlFunctions.cpp also implements the call nodes.
//
// CAST and CURRENTRECORDID are node classes of their own and have no row;
// neither have the grammar's umbrella ids (sftExtract, sftTrim), nor
// sftFullTextRank (preparing it fails with "not supported").
//
// The table is constant data built once on first use: any thread may read
// it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/VlmDataFuncs.h"
#include "engine/sql/VlmSqlCommand.h"

class TVlmFunctionCall;

// A parameter that takes a value of any type.
constexpr int16_t kVlmAnyParameter = ctNull;

// How preparing a call fixes its result type.
enum TVlmResultRule : uint8_t {
  // ResultColumnType (of ResultLength for strings, with ResultCollation),
  // nullable as ResultNullable says.
  rrFixed,
  // The first argument's type, made nullable.
  rrArgument,
  // The first argument's type, made nullable; an unbounded wide string when
  // the argument is the NULL literal.
  rrFirstText,
  // As rrFirstText, grown to the longest string of its kind: a padded or
  // replaced text cut to the argument's length would be wrong.
  rrGrownText,
  // SUM: a 64-bit integer over integers, a float over floats (and NULL);
  // any other type is engine error 44.
  rrSum,
  // STR: a wide string of 40 over an enumeration, else a single-byte one.
  rrStr
};

// How a call is computed.
enum TVlmFunctionClass : uint8_t {
  // The arguments are computed left to right; a NULL one makes the result
  // NULL; else Compute runs.
  fcScalar,
  // An aggregate without an accumulator (FIRST, LAST, MAXN, MINN, PICK):
  // computed like a scalar.
  fcAggregate,
  // An aggregate with an accumulator (MAX, MIN, AVG, SUM, COUNT): each row
  // of a group gives its non-NULL argument to Accumulate; Compute yields
  // the accumulator.
  fcAccumulator
};

// Computes the call into its value. Scalars and aggregates without an
// accumulator get the computed (non-NULL) arguments.
using TVlmComputeRoutine = void (*)(const TVlmFunctionCall &Call);
// Folds one non-NULL argument value into the accumulator of Node.
using TVlmAccumulateRoutine = void (*)(TSqlStdFunction &Node, const TVlmDataValue &Value,
                                       const TVlmDataType *Type);

struct TVlmFunctionRow {
  // SQL functions: the name a reader knows it by ("LEN", "EXTRACT(YEAR)",
  // "PICK"; the parser's own name table is SqlFunctionTable). Library
  // functions: the name calls use.
  const char *Name = "";
  // sftNone for a library function.
  TFunctionId Id = sftNone;
  // Library functions only.
  TVlmDataFuncId LibraryId = dfiSin;
  // Library functions: "Math", "String", "DateTime" or "".
  const char *Category = "";
  // The column types of the parameters (kVlmAnyParameter: any type); an
  // argument must be of the kind of its parameter (number, text, date,
  // time, timestamp). A call takes MinArgs to Parameters.size() arguments.
  std::vector<int16_t> Parameters;
  int8_t MinArgs = 0;
  TVlmResultRule Result = rrFixed;
  int16_t ResultColumnType = ctNull;
  uint32_t ResultLength = 0;
  bool ResultNullable = true;
  const char *ResultCollation = "";
  TVlmFunctionClass Class = fcScalar;
  // A call may give another value each time with the same arguments (the
  // clock, random numbers): it never counts as constant.
  bool Volatile = false;
  TVlmComputeRoutine Compute = nullptr;
  TVlmAccumulateRoutine Accumulate = nullptr;

  int MaxArgs() const { return static_cast<int>(Parameters.size()); }
  bool IsLibrary() const { return Id == sftNone; }
};

// Every row: the SQL functions, then the library functions in registry
// order.
const std::vector<TVlmFunctionRow> &VlmFunctionTable();
// The row of an SQL function, or null (CAST, CURRENTRECORDID, sftExtract,
// sftTrim, sftFullTextRank, sftNone).
const TVlmFunctionRow *VlmFindFunctionRow(TFunctionId Id);
// The row of a library function (every TVlmDataFuncId has one).
const TVlmFunctionRow &VlmFindLibraryRow(TVlmDataFuncId Id);
