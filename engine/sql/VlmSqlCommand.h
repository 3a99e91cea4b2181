// VlmSqlCommand: the command classes of the SQL syntax tree (queries, write
// and definition commands), the SQL function calls, the SQL data types and
// the function table.
//
// A query is held as
//
//   TVlmSqlQuery
//     FTableExpression  term [(UNION | EXCEPT) [ALL] [CORRESPONDING ...] expr]
//       FTableTerm      primitive [INTERSECT [ALL] [CORRESPONDING ...] term]
//         primitive     TVlmSqlSelectExpression (a SELECT block) or
//                       TVlmSqlTableSimplePrimitive (TABLE t, "(" expr ")")
//     FSortSpecificationList  the ORDER BY items
//
// Names of tables and columns are kept as text: nothing is resolved against
// the catalog while parsing. Ownership as in VlmExpression.h: every node owns
// its children. Thread-safety: a tree belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/VlmServices.h"
#include "engine/sql/VlmExpression.h"
#include "engine/sql/VscContext.h"
#include "engine/tables/VlmDefinitions.h"

class TVscContext;
class TVlmRelation;
struct TVlmFunctionRow;

// ------------------------------------------------------------ tables

// The SQL data types of DDL and CAST.
enum TVlmSqlType : uint8_t {
  sqlNone,
  sqlInteger,
  sqlSmallInt,
  sqlByte,
  sqlDouble,
  sqlChar,
  sqlVarChar,
  sqlTime,
  sqlDate,
  sqlTimeStamp,
  sqlBoolean,
  sqlAutoInc,
  sqlLongVarChar,
  sqlLongVarBinary,
  sqlWChar,
  sqlVarWChar,
  sqlLongVarWChar,
  sqlBigInt,
  sqlLink,
  sqlRelation,
  sqlEnum,
  sqlGuid
};

// The first name of the type table for Type ("DECIMAL" for sqlDouble; ""
// for sqlNone).
std::string GetSqlTypeName(TVlmSqlType Type);
// The column type code for Type (255 for sqlNone).
int16_t GetVlmType(TVlmSqlType Type);
// The type named Name (without regard to case), or sqlNone.
TVlmSqlType FindSqlType(std::string_view Name);

enum TFunctionId : uint8_t {
  sftNone,
  sftMax,
  sftMin,
  sftMaxN,
  sftMinN,
  sftFirst,
  sftLast,
  sftAvg,
  sftSum,
  sftCeiling,
  sftCount,
  sftPick,
  sftUpper,
  sftLower,
  sftExtract,
  sftExtractYear,
  sftExtractMonth,
  sftExtractDay,
  sftExtractWeekDay,
  sftExtractWeekDayName,
  sftExtractHour,
  sftExtractMillisecond,
  sftExtractMinute,
  sftExtractSecond,
  sftExtractWeek,
  sftFloor,
  sftFullTextRank,
  sftLog,
  sftSubString,
  sftTrim,
  sftTrimBoth,
  sftTrimLeading,
  sftTrimTrailing,
  sftCast,
  sftRealVal,
  sftChr,
  sftLen,
  sftAbs,
  sftExp,
  sftFrac,
  sftInt,
  sftRound,
  sftSqrt,
  sftRandom,
  sftLikeLower,
  sftLikeUpper,
  sftChar_Length,
  sftExchange,
  sftFillStr,
  sftStr,
  sftDigitStr,
  sftNTimes,
  sftCurrent_Date,
  sftCurrent_Time,
  sftCurrent_Timestamp,
  sftCurrentRecordId
};

// One row of the SQL function table. MinArgs/MaxArgs are -1 for the
// functions with a grammar rule of their own (CAST, CURRENTRECORDID,
// EXTRACT, SUBSTRING, TRIM).
struct TSqlFunctionRow {
  const char *Name;
  TFunctionId Id;
  int8_t MinArgs;
  int8_t MaxArgs;
};

// The function table in its order.
const std::vector<TSqlFunctionRow> &SqlFunctionTable();
// The row index of the first row named Name (without regard to case), or -1.
int FindFunctionByName(std::string_view Name);
// The row index of the first row with Id, or -1.
int FindFunction(TFunctionId Id);
// The SQL name of a function id: its first row's name; the EXTRACT and TRIM
// variants print as EXTRACT and TRIM; "" for ids without a name.
std::string SqlFunctionName(TFunctionId Id);

enum TVlmJoinType : uint8_t {
  tjtNone,
  tjtCrossJoin,
  tjtInnerJoin,
  tjtLeftOuterJoin,
  tjtRightOuterJoin,
  tjtFullOuterJoin
};

// The referential actions a foreign key of CREATE or ALTER TABLE can carry
// (the values of table creation's referential actions).
constexpr uint8_t kSqlActionNone = 0;
constexpr uint8_t kSqlActionCascade = 3;

using TVlmNameList = std::vector<std::string>;

// ------------------------------------------------------------ functions

// A call of a function of the SQL function table.
class TSqlStdFunction : public TVlmFunction {
public:
  explicit TSqlStdFunction(TFunctionId AId) : FSqlFunction(AId) {}
  std::string SqlText() const override;
  void Prepare(const TVlmPrepareArgs &Args) override;
  const TVlmDataValue &Compute(TVlmRltnIdxSet *RelationSet) override;
  // MAX, MIN, AVG, SUM and COUNT keep an accumulator; FIRST, LAST, MAXN,
  // MINN and PICK are aggregates without one (they compute their argument).
  bool IsAggregate() const override;
  std::unique_ptr<TVlmFunction> Clone() const override;
  void ResetAggregation() override;
  void CalcAggregation() override;

  TFunctionId FSqlFunction;
  // The accumulator (MAX, MIN, SUM: a value of FResultType or NULL; AVG:
  // the sum as a float and the count; COUNT: the count).
  TVlmValueHolder FAccumulator;
  bool FAccumulatorSet = false;
  double FSum = 0;
  int64_t FCount = 0;

protected:
  // The row of the function table for FSqlFunction; raises EVlmEngine 187
  // ("not supported") when it has none.
  const TVlmFunctionRow &Row() const;
};

// CAST(x AS type): the source is the only argument.
class TSqlCastFunction : public TSqlStdFunction {
public:
  TSqlCastFunction();
  ~TSqlCastFunction() override;
  std::string SqlText() const override;
  void Prepare(const TVlmPrepareArgs &Args) override;
  const TVlmDataValue &Compute(TVlmRltnIdxSet *RelationSet) override;
  std::unique_ptr<TVlmFunction> Clone() const override;

  std::unique_ptr<class TVlmSqlColumnDefinition> FTargetType;
  bool FReverseConversion = false;
};

// CURRENTRECORDID(t): the argument is a bare column reference naming t.
class TSqlCurrentRecordIdFunction : public TSqlStdFunction {
public:
  TSqlCurrentRecordIdFunction() : TSqlStdFunction(sftCurrentRecordId) {}
  // Raises EVlmEngine 88 when no table of the context has that name.
  void Prepare(const TVlmPrepareArgs &Args) override;
  const TVlmDataValue &Compute(TVlmRltnIdxSet *RelationSet) override;
  std::unique_ptr<TVlmFunction> Clone() const override;

  TVscContextTable *FTable = nullptr;
};

// PICK: the planner's aggregate with a condition; the parser never makes one.
class TSqlPickFunction : public TSqlStdFunction {
public:
  TSqlPickFunction();
  ~TSqlPickFunction() override;
  std::unique_ptr<TVlmFunction> Clone() const override;

  std::unique_ptr<TVlmSearchCondition> FPickCondition;
};

// ------------------------------------------------------------ DDL parts

// A column definition of CREATE/ALTER TABLE, or the target type of CAST
// (FColumnName empty). FStringParam holds the collation of a string type,
// the indication of AUTOINC, the target table of LINK and RELATION, or the
// values of ENUM joined by ",".
class TVlmSqlColumnDefinition {
public:
  TVlmSqlColumnDefinition();
  ~TVlmSqlColumnDefinition();
  TVlmSqlColumnDefinition(const TVlmSqlColumnDefinition &) = delete;
  TVlmSqlColumnDefinition &operator=(const TVlmSqlColumnDefinition &) = delete;

  // The type as SQL ("VARCHAR(50) COLLATE x", "DECIMAL(4)", ...).
  std::string TypeText() const;
  std::string SqlText() const;

  std::string FColumnName;
  TVlmSqlType FSqlType = sqlNone;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  std::string FStringParam;
  bool FMayBeNull = true;
  std::unique_ptr<TVlmExpression> FExpression;
  bool FExpressionIsDefault = false;
};

class TVlmSqlCheckConstraint {
public:
  TVlmSqlCheckConstraint();
  ~TVlmSqlCheckConstraint();
  std::string FName;
  std::unique_ptr<TVlmSearchCondition> FSearchCondition;
};

// Candidate keys and foreign keys as the table layer defines them; the
// parser fills name, column names (joined by ";"), parent table and columns,
// and the referential actions.
using TVlmCandidateKeyDefs = std::vector<TVlmCandidateKeyDef>;
using TVlmForeignKeyDefs = std::vector<TVlmForeignKeyDef>;

// ------------------------------------------------------------ commands

// The base of every command.
class TVlmSqlCommand {
public:
  explicit TVlmSqlCommand(TVlmCatalog *ACatalog) : FCatalog(ACatalog) {}
  virtual ~TVlmSqlCommand();
  TVlmSqlCommand(const TVlmSqlCommand &) = delete;
  TVlmSqlCommand &operator=(const TVlmSqlCommand &) = delete;

  // The command printed back as SQL.
  virtual std::string SqlText() const = 0;

  // Borrowed; the parser never consults it.
  TVlmCatalog *FCatalog;
  TVscContext *FContext = nullptr;
  // The target of write and definition commands.
  std::string FTableName;
  // The variables through which a correlated subquery reads the columns of
  // its outer query (filled while preparing).
  TLxObjectList<TVlmVariable> FOuterReferences;
  bool FIsPrepared = false;
};

class TVlmSqlTableExpression;
class TVlmSqlSortSpecificationList;

class TVlmSqlQuery : public TVlmSqlCommand {
public:
  explicit TVlmSqlQuery(TVlmCatalog *ACatalog);
  ~TVlmSqlQuery() override;
  std::string SqlText() const override;
  const TVlmSqlSortSpecificationList *SortOrder() const { return FSortSpecificationList.get(); }

  TVlmSqlCommand *FParentCommand = nullptr;
  std::unique_ptr<TVlmSqlTableExpression> FTableExpression;
  // Null when there is no ORDER BY.
  std::unique_ptr<TVlmSqlSortSpecificationList> FSortSpecificationList;
  TVlmRelation *FResultSet = nullptr;
  // Asked before a correlated subquery's result is used again.
  std::function<void(TVlmSqlQuery &Query)> FOnRecalc;
  bool FMustRecalc = false;
};

class TVlmSqlTableTerm;

// FTableTerm [(UNION | EXCEPT) FTableExpression].
class TVlmSqlTableExpression {
public:
  TVlmSqlTableExpression();
  ~TVlmSqlTableExpression();
  TVlmSqlTableExpression(const TVlmSqlTableExpression &) = delete;
  TVlmSqlTableExpression &operator=(const TVlmSqlTableExpression &) = delete;
  std::string SqlText() const;
  bool WithDuplicates() const { return FAll; }

  std::unique_ptr<TVlmSqlTableTerm> FTableTerm;
  std::unique_ptr<TVlmSqlTableExpression> FTableExpression;
  // False means EXCEPT (when FTableExpression is set).
  bool FIsUnion = false;
  bool FAll = false;
  // Set when CORRESPONDING is written; its BY list (empty without BY).
  std::optional<TVlmNameList> FCorrespondingFields;
};

class TVlmSqlTablePrimitive;

// FTablePrimitive [INTERSECT FTableTerm].
class TVlmSqlTableTerm {
public:
  TVlmSqlTableTerm();
  ~TVlmSqlTableTerm();
  TVlmSqlTableTerm(const TVlmSqlTableTerm &) = delete;
  TVlmSqlTableTerm &operator=(const TVlmSqlTableTerm &) = delete;
  std::string SqlText() const;
  bool WithDuplicates() const { return FAll; }

  std::unique_ptr<TVlmSqlTablePrimitive> FTablePrimitive;
  std::unique_ptr<TVlmSqlTableTerm> FTableTerm;
  bool FAll = false;
  std::optional<TVlmNameList> FCorrespondingFields;
};

class TVlmSqlTablePrimitive {
public:
  virtual ~TVlmSqlTablePrimitive();
  TVlmSqlTablePrimitive(const TVlmSqlTablePrimitive &) = delete;
  TVlmSqlTablePrimitive &operator=(const TVlmSqlTablePrimitive &) = delete;
  virtual std::string SqlText() const = 0;

  std::string FInternalName;

protected:
  TVlmSqlTablePrimitive() = default;
};

// "TABLE t" (FTableName) or "(" table expression ")" (FTableExpression).
class TVlmSqlTableSimplePrimitive : public TVlmSqlTablePrimitive {
public:
  TVlmSqlTableSimplePrimitive();
  ~TVlmSqlTableSimplePrimitive() override;
  std::string SqlText() const override;

  std::string FTableName;
  std::string FAliasName;
  std::unique_ptr<TVlmSqlTableExpression> FTableExpression;
};

// One element of a select list: "*" (both empty), "t.*" (FTableName only)
// or a scalar expression.
class TVlmSqlSelectElement {
public:
  TVlmSqlSelectElement();
  ~TVlmSqlSelectElement();
  TVlmSqlSelectElement(const TVlmSqlSelectElement &) = delete;
  TVlmSqlSelectElement &operator=(const TVlmSqlSelectElement &) = delete;
  bool IsUnqualifiedAsterisk() const { return FTableName.empty() && !FScalarExpression; }
  bool IsQualifiedAsterisk() const { return !FTableName.empty() && !FScalarExpression; }
  bool IsScalarExpression() const { return FScalarExpression != nullptr; }
  std::string SqlText() const;

  std::string FTableName;
  std::unique_ptr<TVlmExpression> FScalarExpression;
};

// A named table (FTableName, FTableAlias which defaults to the name) or a
// join node (FIsJoinedTable: type, both sides, ON condition).
class TVlmSqlTableReference {
public:
  TVlmSqlTableReference();
  ~TVlmSqlTableReference();
  TVlmSqlTableReference(const TVlmSqlTableReference &) = delete;
  TVlmSqlTableReference &operator=(const TVlmSqlTableReference &) = delete;
  const TVlmSearchCondition *JoinCondition() const { return FSearchCondition.get(); }
  std::string SqlText() const;

  bool FIsJoinedTable = false;
  std::string FTableAlias;
  std::string FInternalName;
  std::string FTableName;
  TVlmJoinType FJoinType = tjtNone;
  std::unique_ptr<TVlmSqlTableReference> FSqlTableReferenceLeft;
  std::unique_ptr<TVlmSqlTableReference> FSqlTableReferenceRight;
  std::unique_ptr<TVlmSearchCondition> FSearchCondition;
};

class TVlmSqlTableReferenceList {
public:
  TVlmSqlTableReferenceList();
  ~TVlmSqlTableReferenceList();
  std::string SqlText() const;

  TLxObjectList<TVlmSqlTableReference> FTableReferences;
};

// A SELECT block.
class TVlmSqlSelectExpression : public TVlmSqlTablePrimitive {
public:
  explicit TVlmSqlSelectExpression(TVlmCatalog *ACatalog);
  ~TVlmSqlSelectExpression() override;
  std::string SqlText() const override;
  bool IsDistinct() const { return FDistinct; }

  TVlmCatalog *FCatalog;
  TLxObjectList<TVlmSqlSelectElement> FSelectElements;
  // One entry per select element; "" when the element has no label.
  TVlmNameList FLabelList;
  TVlmSqlTableReferenceList FTableReferences;
  std::unique_ptr<TVlmSearchCondition> FSearchCondition;
  TLxObjectList<TVlmExpression> FGroupByExpressions;
  std::unique_ptr<TVlmExpression> FGroupByRasterBegin;
  std::unique_ptr<TVlmExpression> FGroupByRasterEnd;
  std::unique_ptr<TVlmExpression> FGroupByRasterStep;
  std::unique_ptr<TVlmSearchCondition> FHavingCondition;
  bool FDistinct = false;
  // 0 when there is no TOP.
  int32_t FTopCount = 0;
};

// One ORDER BY item: its text ("NEV", "t.NEV" or "2") and direction.
class TVlmSqlSortSpecification {
public:
  std::string SqlText() const;

  std::string FColumnNameOrIdx;
  bool FAsc = true;
};

class TVlmSqlSortSpecificationList {
public:
  TVlmSqlSortSpecificationList();
  ~TVlmSqlSortSpecificationList();
  std::string SqlText() const;

  TLxObjectList<TVlmSqlSortSpecification> FSortSpecifications;
};

// INSERT INTO t [(columns)] (VALUES (values) | query).
class TVlmSqlInsertCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlInsertCommand(TVlmCatalog *ACatalog);
  ~TVlmSqlInsertCommand() override;
  std::string SqlText() const override;

  // Bare column references.
  TLxObjectList<TVlmExpression> FColumns;
  TLxObjectList<TVlmExpression> FValues;
  std::unique_ptr<TVlmSqlQuery> FSourceQuery;
};

// UPDATE t SET c = v, ... [WHERE ...]. The three lists run in parallel: per
// assignment a column, and either an expression or a subquery (the other
// slot null).
class TVlmSqlUpdateCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlUpdateCommand(TVlmCatalog *ACatalog);
  ~TVlmSqlUpdateCommand() override;
  std::string SqlText() const override;

  TLxObjectList<TVlmExpression> FColumns;
  TLxObjectList<TVlmExpression> FExpressions;
  TLxObjectList<TVlmSqlQuery> FSubQueries;
  std::unique_ptr<TVlmSearchCondition> FSearchCondition;
};

class TVlmSqlDeleteCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlDeleteCommand(TVlmCatalog *ACatalog);
  ~TVlmSqlDeleteCommand() override;
  std::string SqlText() const override;

  std::unique_ptr<TVlmSearchCondition> FSearchCondition;
};

// The table options of CREATE and ALTER TABLE, printed the same way.
struct TVlmSqlTableOptions {
  int16_t Level;
  std::string Language;
  TVlmEncryptionMethod Encryption;
  std::string Key;
  std::string SqlText() const;
};

class TVlmSqlCreateTableCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlCreateTableCommand(TVlmCatalog *ACatalog);
  ~TVlmSqlCreateTableCommand() override;
  std::string SqlText() const override;

  int16_t FLevel = 6;
  std::string FLanguage;
  TVlmEncryptionMethod FSecurityLevel = temDefault;
  std::string FKey;
  int32_t FCapacity = 1000000;
  TLxObjectList<TVlmSqlColumnDefinition> FColumnDefinitions;
  TVlmCandidateKeyDefs FCandidateKeys;
  TVlmForeignKeyDefs FForeignKeys;
  TLxObjectList<TVlmSqlCheckConstraint> FCheckConstraints;
};

enum TVlmSqlAlterAction : uint8_t { taaAddColumn, taaDropColumn, taaModifyColumn, taaRenameColumn };

// One column item of ALTER TABLE in written order.
struct TVlmSqlAlterColumn {
  TVlmSqlAlterAction Action;
  std::string Name;    // the column (for ADD the new column's name)
  std::string NewName; // RENAME only
  // ADD and MODIFY: the definition (MODIFY's carries the column's name).
  std::unique_ptr<TVlmSqlColumnDefinition> Definition;
};

class TVlmSqlAlterTableCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlAlterTableCommand(TVlmCatalog *ACatalog);
  ~TVlmSqlAlterTableCommand() override;
  std::string SqlText() const override;

  int16_t FLevel = 0;
  TVlmEncryptionMethod FEncryptionMethod = temNone;
  // Whether ENCRYPTION was written: without it the table keeps its method
  // and key.
  bool FEncryptionGiven = false;
  std::string FKey;
  std::string FLanguage;
  int32_t FCapacity = 0;
  // The column items (ADD, DROP, MODIFY, RENAME) in written order.
  std::vector<TVlmSqlAlterColumn> FColumnNames;
  TVlmNameList FDeletedConstraintNames;
  TVlmCandidateKeyDefs FCandidateKeys;
  TVlmForeignKeyDefs FForeignKeys;
  TLxObjectList<TVlmSqlCheckConstraint> FCheckConstraints;
};

class TVlmSqlCreateIndexCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlCreateIndexCommand(TVlmCatalog *ACatalog);
  ~TVlmSqlCreateIndexCommand() override;
  std::string SqlText() const override;

  std::string FIndexName;
  bool FUnique = false;
  TLxObjectList<TVlmSqlSortSpecification> FSortSpecifications;
};

class TVlmSqlCreateFulltextIndexCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlCreateFulltextIndexCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
  std::string SqlText() const override;

  std::string FIndexName;
  TVlmNameList FFieldNames;
  std::string FDictionaryName;
  bool FCreateDictionary = false;
  bool FUpdateDictionary = false;
  std::string FSeparators;
};

// UPDATE [FULLTEXT]INDEX t.name; FIndexName "*" for all indexes.
class TVlmSqlUpdateIndexCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlUpdateIndexCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
  std::string SqlText() const override;

  std::string FIndexName;
  bool FIsFulltext = false;
};

// DROP TABLE t (FIndexName empty) or DROP [FULLTEXT]INDEX t.name.
class TVlmSqlDropCommand : public TVlmSqlCommand {
public:
  explicit TVlmSqlDropCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
  std::string SqlText() const override;
  bool ForIndex() const { return !FIndexName.empty(); }

  std::string FIndexName;
  bool FIsFulltext = false;
};

// BEGIN [TRANSACTION] / START TRANSACTION, COMMIT [WORK], ROLLBACK [WORK].
enum TVlmSqlTransactionStep : uint8_t { tstBegin, tstCommit, tstRollback };
class TVlmSqlTransactionCommand : public TVlmSqlCommand {
public:
  TVlmSqlTransactionCommand(TVlmCatalog *ACatalog, TVlmSqlTransactionStep AKind)
      : TVlmSqlCommand(ACatalog), FKind(AKind) {}
  std::string SqlText() const override;

  TVlmSqlTransactionStep FKind;
};
