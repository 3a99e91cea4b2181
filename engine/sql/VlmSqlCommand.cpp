/*
 * Maps SQL type names and function names to engine codes through lookup tables, and turns parsed
 * statement trees back into SQL text. Each node's SqlText builds its own clause and calls SqlText
 * on its children, so a whole command prints by recursion from its root. Lookups are linear scans,
 * and names are compared without regard to case. Where several names share a type or function id,
 * the earliest row gives the printed name. Special cases for TRIM's implicit blank, COUNT(*), sort
 * items and ENCRYPTION keep the printed text reading back to the same tree.
 */
#include "engine/sql/VlmSqlCommand.h"

#include <algorithm>

#include "engine/sql/VlmDataFuncs.h"
#include "engine/sql/VlmSqlParser.h"

namespace {

// The rows are in alphabetical order, so for the aliases of sqlDouble (DECIMAL, DOUBLE, FLOAT,
// REAL) GetSqlTypeName returns DECIMAL, and a DOUBLE column prints as DECIMAL(p).
struct TSqlTypeRow {
  const char *Name;
  TVlmSqlType Type;
};

// Compared without regard to case; the first row of a type gives its name.
const TSqlTypeRow kSqlTypes[] = {
    {"AUTOINC", sqlAutoInc},
    {"BIGINT", sqlBigInt},
    {"BOOLEAN", sqlBoolean},
    {"BYTE", sqlByte},
    {"CHAR", sqlChar},
    {"DATE", sqlDate},
    {"DECIMAL", sqlDouble},
    {"DOUBLE", sqlDouble},
    {"ENUM", sqlEnum},
    {"FLOAT", sqlDouble},
    {"GUID", sqlGuid},
    {"INTEGER", sqlInteger},
    {"LINK", sqlLink},
    {"LONGVARBINARY", sqlLongVarBinary},
    {"LONGVARCHAR", sqlLongVarChar},
    {"LONGVARWCHAR", sqlLongVarWChar},
    {"REAL", sqlDouble},
    {"RELATION", sqlRelation},
    {"SMALLINT", sqlSmallInt},
    {"TIME", sqlTime},
    {"TIMESTAMP", sqlTimeStamp},
    {"VARCHAR", sqlVarChar},
    {"VARWCHAR", sqlVarWChar},
    {"WCHAR", sqlWChar},
};

// Column type codes by TVlmSqlType value.
const int16_t kVlmTypeCodes[] = {255,      ctLongInt,  ctInt16,      ctByte,       ctFloat,    ctString,
                                 ctString, ctTime,     ctDate,       ctDateTime,   ctBoolean,  ctRecordId,
                                 ctMemo,   ctBlob,     ctWideString, ctWideString, ctWideMemo, ctInt64,
                                 ctLink,   ctRelation, ctEnum,       ctGuid};
// Checks that the table has exactly one entry per TVlmSqlType value from 0 to sqlGuid, because
// GetVlmType indexes it directly with the type value and has no bounds check of its own.
static_assert(sizeof(kVlmTypeCodes) / sizeof(kVlmTypeCodes[0]) == sqlGuid + 1);

// Functions with a grammar rule of their own carry -1 as their counts.
const std::vector<TSqlFunctionRow> kFunctions = {
    {"ABS", sftAbs, 1, 1},
    {"AVG", sftAvg, 1, 1},
    {"CAST", sftCast, -1, -1},
    {"CEILING", sftCeiling, 1, 1},
    {"CHAR_LENGTH", sftChar_Length, 1, 1},
    {"CHR", sftChr, 1, 1},
    {"COUNT", sftCount, 1, 1},
    {"CURRENT_DATE", sftCurrent_Date, 0, 0},
    {"CURRENT_TIME", sftCurrent_Time, 0, 0},
    {"CURRENT_TIMESTAMP", sftCurrent_Timestamp, 0, 0},
    {"CURRENTRECORDID", sftCurrentRecordId, -1, -1},
    {"DIGITSTR", sftDigitStr, 1, 1},
    {"EXCHANGE", sftExchange, 3, 3},
    {"EXP", sftExp, 1, 1},
    {"EXTRACT", sftExtract, -1, -1},
    {"FILLSTR", sftFillStr, 3, 3},
    {"FIRST", sftFirst, 1, 1},
    {"FLOOR", sftFloor, 1, 1},
    {"FRAC", sftFrac, 1, 1},
    {"INT", sftInt, 1, 1},
    {"LAST", sftLast, 1, 1},
    {"LEN", sftLen, 1, 1},
    {"LENGTH", sftLen, 1, 1},
    {"LOG", sftLog, 1, 1},
    {"LOWER", sftLower, 1, 1},
    {"LTRIM", sftTrimLeading, 1, 2},
    {"MAX", sftMax, 1, 1},
    {"MIN", sftMin, 1, 1},
    {"NOW", sftCurrent_Time, 0, 0},
    {"NTIMES", sftNTimes, 2, 2},
    {"RANDOM", sftRandom, 1, 1},
    {"REALVAL", sftRealVal, 1, 1},
    {"ROUND", sftRound, 2, 2},
    {"RTRIM", sftTrimTrailing, 1, 1},
    {"SQRT", sftSqrt, 1, 1},
    {"STR", sftStr, 1, 6},
    {"SUM", sftSum, 1, 1},
    {"SUBSTRING", sftSubString, -1, -1},
    {"TODAY", sftCurrent_Date, 0, 0},
    {"TRIM", sftTrim, -1, -1},
    {"UPPER", sftUpper, 1, 1},
};

// Gives the field keyword that is printed inside EXTRACT(field FROM source) for each EXTRACT
// function id.
struct TExtractName {
  TFunctionId Id;
  const char *Field;
};
const TExtractName kExtractNames[] = {
    {sftExtractYear, "YEAR"},
    {sftExtractMonth, "MONTH"},
    {sftExtractDay, "DAY"},
    {sftExtractWeekDay, "WEEKDAY"},
    {sftExtractWeekDayName, "WEEKDAYNAME"},
    {sftExtractWeek, "WEEK"},
    {sftExtractHour, "HOUR"},
    {sftExtractMinute, "MINUTE"},
    {sftExtractSecond, "SECOND"},
    {sftExtractMillisecond, "MILLISECOND"},
};

// Indexed by the encryption method value. Table options print it only for methods above temNone;
// ALTER TABLE also prints the lower values when a method was given explicitly.
const char *const kEncryptionTexts[] = {"Default", "None",     "Protection", "Classic",
                                        "Fast",    "Blowfish", "AES"};

// Quotes every name with SqlQuoteName and separates them with ", "; an empty list gives an empty
// string.
std::string JoinNames(const TVlmNameList &Names) {
  std::string text;
  for (const std::string &n : Names)
    text += (text.empty() ? "" : ", ") + SqlQuoteName(n);
  return text;
}

// Builds the suffix of a set operator: " ALL" when All is set, then " CORRESPONDING" when the
// optional holds a list, followed by " BY (...)" only when that list names columns. For example,
// All with an empty list gives " ALL CORRESPONDING".
std::string SetOperatorOptions(bool All, const std::optional<TVlmNameList> &Corresponding) {
  std::string text = All ? " ALL" : "";
  if (Corresponding) {
    text += " CORRESPONDING";
    if (!Corresponding->empty())
      text += " BY (" + JoinNames(*Corresponding) + ")";
  }
  return text;
}

// "a;b" (key column names) as "(a, b)".
std::string KeyColumnsText(const std::string &Names) {
  TVlmNameList list;
  size_t start = 0;
  // Each ';' ends one name, and the text after the last ';' is pushed after the loop. So "a;b"
  // gives a and b, "a" gives one name, and an empty string gives a single empty name.
  for (size_t p; (p = Names.find(';', start)) != std::string::npos; start = p + 1)
    list.push_back(Names.substr(start, p - start));
  list.push_back(Names.substr(start));
  return "(" + JoinNames(list) + ")";
}

// Returns an empty string for an unnamed constraint, otherwise "CONSTRAINT name " with a trailing
// space so the constraint body can follow directly.
std::string ConstraintName(const std::string &Name) {
  return Name.empty() ? std::string() : "CONSTRAINT " + SqlQuoteName(Name) + " ";
}

// The constraints of CREATE and ALTER TABLE, each with Prefix.
std::string ConstraintsText(const std::string &Prefix, const TVlmCandidateKeyDefs &Keys,
                            const TVlmForeignKeyDefs &Foreign,
                            const TLxObjectList<TVlmSqlCheckConstraint> &Checks) {
  // Every item starts with ", " so both CREATE TABLE and ALTER TABLE can join it to their other
  // items and cut the first two characters off the result. Prefix is "ADD " for ALTER TABLE and
  // empty for CREATE TABLE.
  std::string text;
  for (const TVlmCandidateKeyDef &k : Keys)
    text += ", " + Prefix + ConstraintName(k.Name) + (k.FIsPrimary ? "PRIMARY KEY " : "UNIQUE ") +
            KeyColumnsText(k.FColumnNames);
  for (const TVlmForeignKeyDef &f : Foreign) {
    text += ", " + Prefix + ConstraintName(f.Name) + "FOREIGN KEY " + KeyColumnsText(f.ColumnNames) +
            " REFERENCES " + SqlQuoteName(f.ParentTable);
    if (!f.ParentColumnNames.empty())
      text += " " + KeyColumnsText(f.ParentColumnNames);
    // Only the cascade action prints; any other delete or update action leaves nothing in the
    // text.
    if (f.DeleteAction == kSqlActionCascade)
      text += " ON DELETE CASCADE";
    if (f.UpdateAction == kSqlActionCascade)
      text += " ON UPDATE CASCADE";
  }
  for (const TVlmSqlCheckConstraint *c : Checks)
    text += ", " + Prefix + ConstraintName(c->FName) + "CHECK (" + c->FSearchCondition->SqlText() + ")";
  return text;
}

// Shared by SELECT, UPDATE and DELETE; without a condition it adds nothing.
std::string WhereText(const std::unique_ptr<TVlmSearchCondition> &Condition) {
  return Condition ? " WHERE " + Condition->SqlText() : std::string();
}

} // namespace

// ------------------------------------------------------------ tables

std::string GetSqlTypeName(TVlmSqlType Type) {
  // Scans in table order, so the first row of a type wins; a type with no row gives an empty
  // string.
  for (const TSqlTypeRow &r : kSqlTypes)
    if (r.Type == Type)
      return r.Name;
  return {};
}

// Indexed directly with the enum value, so Type must lie in 0..sqlGuid, the range the
// static_assert ties to the table's length.
int16_t GetVlmType(TVlmSqlType Type) { return kVlmTypeCodes[Type]; }

// Uses the same case-insensitive comparison as the function lookup; a name found in no row gives
// sqlNone.
TVlmSqlType FindSqlType(std::string_view Name) {
  for (const TSqlTypeRow &r : kSqlTypes)
    if (VlmSameSqlName(Name, r.Name))
      return r.Type;
  return sqlNone;
}

const std::vector<TSqlFunctionRow> &SqlFunctionTable() { return kFunctions; }

// Returns the row's index in kFunctions, not its id, or -1 when nothing matches; LEN and LENGTH
// find different rows that carry the same id.
int FindFunctionByName(std::string_view Name) {
  for (size_t i = 0; i < kFunctions.size(); ++i)
    if (VlmSameSqlName(Name, kFunctions[i].Name))
      return static_cast<int>(i);
  return -1;
}

// Returns the first row with the id, so for a shared id the earlier name prints: LEN rather than
// LENGTH, CURRENT_TIME rather than NOW, CURRENT_DATE rather than TODAY.
int FindFunction(TFunctionId Id) {
  for (size_t i = 0; i < kFunctions.size(); ++i)
    if (kFunctions[i].Id == Id)
      return static_cast<int>(i);
  return -1;
}

std::string SqlFunctionName(TFunctionId Id) {
  // The id ranges are checked before the table, so sftTrimLeading, which has an LTRIM row, is
  // still named TRIM here.
  if (Id >= sftExtractYear && Id <= sftExtractWeek)
    return "EXTRACT";
  if (Id >= sftTrimBoth && Id <= sftTrimTrailing)
    return "TRIM";
  int row = FindFunction(Id);
  return row < 0 ? std::string() : kFunctions[static_cast<size_t>(row)].Name;
}

// ------------------------------------------------------------ functions

std::string TSqlStdFunction::SqlText() const {
  // Prints argument I; each case below reads only the argument positions its form uses.
  auto arg = [this](int I) { return FArgumentList[I]->SqlText(); };
  // An id in the EXTRACT range that has a row prints as EXTRACT(field FROM source); an id with no
  // row falls through to the generic form below.
  if (FSqlFunction >= sftExtractYear && FSqlFunction <= sftExtractWeek) {
    for (const TExtractName &e : kExtractNames)
      if (e.Id == FSqlFunction)
        return std::string("EXTRACT(") + e.Field + " FROM " + arg(0) + ")";
  }
  switch (FSqlFunction) {
  case sftTrimBoth:
  case sftTrimLeading:
  case sftTrimTrailing: {
    // LTRIM and RTRIM are stored with the TRIM ids; TRIM always has two
    // arguments (source, characters).
    if (FArgumentList.Count() == 2) {
      const char *where = FSqlFunction == sftTrimBoth      ? "BOTH"
                          : FSqlFunction == sftTrimLeading ? "LEADING"
                                                           : "TRAILING";
      // The blank TRIM takes when no characters are written is a wide
      // literal; a written ' ' would read back as a single-byte one.
      const TVlmFactor &chars = *FArgumentList[1]->FTerm->FFactor;
      // The characters are omitted only when they print as ' ' and are typed as a wide string. So
      // the implicit blank gives TRIM(LEADING FROM x), while a written ' ' gives TRIM(LEADING ' '
      // FROM x).
      bool defaultChars = arg(1) == "' '" && chars.FDataType && chars.FDataType->ColumnType() == ctWideString;
      return std::string("TRIM(") + where + (defaultChars ? "" : " " + arg(1)) + " FROM " + arg(0) + ")";
    }
    // sftTrimLeading prints as LTRIM and every other id in the range prints as RTRIM, each
    // followed by the parenthesised argument list.
    return (FSqlFunction == sftTrimLeading ? "LTRIM" : "RTRIM") + ArgumentsText();
  }
  case sftSubString:
    // The FOR part appears only when there is a third argument, the length.
    return "SUBSTRING(" + arg(0) + " FROM " + arg(1) + (FArgumentList.Count() > 2 ? " FOR " + arg(2) : "") +
           ")";
  case sftCount:
    // A single argument that prints as 1 and has type ctLongInt prints as COUNT(*); a constant 1
    // of any other type keeps its argument, as COUNT(1).
    if (FArgumentList.Count() == 1 && arg(0) == "1" && FArgumentList[0]->FTerm->FFactor->FDataType &&
        FArgumentList[0]->FTerm->FFactor->FDataType->ColumnType() == ctLongInt)
      return "COUNT(*)";
    break;
  default:
    break;
  }
  // The generic form adds the argument list only when there are arguments, so CURRENT_DATE prints
  // with no parentheses.
  std::string name = SqlFunctionName(FSqlFunction);
  return FArgumentList.Count() == 0 ? name : name + ArgumentsText();
}

TSqlCastFunction::TSqlCastFunction() : TSqlStdFunction(sftCast) {}
TSqlCastFunction::~TSqlCastFunction() = default;

std::string TSqlCastFunction::SqlText() const {
  // The target type prints the way a column definition's TypeText does, including size, collation
  // and NOT NULL.
  return "CAST(" + FArgumentList[0]->SqlText() + " AS " + FTargetType->TypeText() + ")";
}

TSqlPickFunction::TSqlPickFunction() : TSqlStdFunction(sftPick) {}
TSqlPickFunction::~TSqlPickFunction() = default;

// ------------------------------------------------------------ DDL parts

TVlmSqlColumnDefinition::TVlmSqlColumnDefinition() = default;
TVlmSqlColumnDefinition::~TVlmSqlColumnDefinition() = default;

// Builds the type name, then any parameters, then NOT NULL. For example, sqlVarChar with FSize 20,
// no collation and FMayBeNull false gives "VARCHAR(20) NOT NULL".
std::string TVlmSqlColumnDefinition::TypeText() const {
  std::string text = GetSqlTypeName(FSqlType);
  switch (FSqlType) {
  case sqlDouble:
    text += "(" + VlmIntToStr(FPrecision) + ")";
    break;
  case sqlChar:
  case sqlVarChar:
  case sqlWChar:
  case sqlVarWChar:
    text += "(" + VlmIntToStr(FSize) + ")";
    if (!FStringParam.empty())
      text += " COLLATE " + SqlQuoteName(FStringParam);
    break;
  case sqlTime:
    text += "(" + VlmIntToStr(FPrecision) + ")";
    break;
  // Prints an optional quoted string, then the precision. This case returns early, so FMayBeNull
  // adds UNIQUE here instead of the NOT NULL suffix. For example, with no string, precision 1 and
  // FMayBeNull false it gives "AUTOINC(1)".
  case sqlAutoInc:
    text += "(" + (FStringParam.empty() ? std::string() : SqlQuoteString(FStringParam) + ", ") +
            VlmIntToStr(FPrecision) + ")";
    return FMayBeNull ? text + " UNIQUE" : text;
  case sqlLink:
  case sqlRelation:
    text += "(" + SqlQuoteName(FStringParam) + ")";
    break;
  case sqlEnum: {
    std::string values;
    size_t start = 0;
    // Splits FStringParam on ',' and quotes each piece; the last piece is added before the break
    // on npos, so "a,b" gives two names and an empty string gives one empty name.
    for (size_t p;; start = p + 1) {
      p = FStringParam.find(',', start);
      values += (start == 0 ? "" : ", ") + SqlQuoteName(FStringParam.substr(start, p - start));
      if (p == std::string::npos)
        break;
    }
    text += "(" + values + ")";
    break;
  }
  default:
    break;
  }
  // Every type except AUTOINC reaches this line, which appends NOT NULL when the column may not be
  // null.
  return FMayBeNull ? text : text + " NOT NULL";
}

std::string TVlmSqlColumnDefinition::SqlText() const {
  std::string text = SqlQuoteName(FColumnName) + " " + TypeText();
  // FExpressionIsDefault decides whether the expression prints after DEFAULT or after SET.
  if (FExpression)
    text += (FExpressionIsDefault ? " DEFAULT " : " SET ") + FExpression->SqlText();
  return text;
}

TVlmSqlCheckConstraint::TVlmSqlCheckConstraint() = default;
TVlmSqlCheckConstraint::~TVlmSqlCheckConstraint() = default;

std::string TVlmSqlTableOptions::SqlText() const {
  std::string text;
  if (!Language.empty())
    text += " COLLATE " + SqlQuoteName(Language);
  // Prints the encryption only when it is above temNone; ALTER TABLE adds the lower values itself
  // when they were given.
  if (Encryption > temNone)
    text += std::string(" ENCRYPTION ") + kEncryptionTexts[Encryption];
  if (!Key.empty())
    text += " PASSWORD " + SqlQuoteString(Key);
  // A level of 0 is left out of the text.
  if (Level != 0)
    text += " LEVEL " + VlmIntToStr(Level);
  return text;
}

// ------------------------------------------------------------ queries

TVlmSqlCommand::~TVlmSqlCommand() = default;

TVlmSqlQuery::TVlmSqlQuery(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
TVlmSqlQuery::~TVlmSqlQuery() = default;

std::string TVlmSqlQuery::SqlText() const {
  // The ORDER BY covers the whole table expression, including any set operations, so it prints
  // once, after all of it.
  std::string text = FTableExpression->SqlText();
  if (FSortSpecificationList)
    text += " ORDER BY " + FSortSpecificationList->SqlText();
  return text;
}

TVlmSqlTableExpression::TVlmSqlTableExpression() = default;
TVlmSqlTableExpression::~TVlmSqlTableExpression() = default;

std::string TVlmSqlTableExpression::SqlText() const {
  std::string text = FTableTerm->SqlText();
  // UNION and EXCEPT chain to the right through FTableExpression at this level, while INTERSECT is
  // printed one level down by TVlmSqlTableTerm.
  if (FTableExpression)
    text += (FIsUnion ? " UNION" : " EXCEPT") + SetOperatorOptions(FAll, FCorrespondingFields) + " " +
            FTableExpression->SqlText();
  return text;
}

TVlmSqlTableTerm::TVlmSqlTableTerm() = default;
TVlmSqlTableTerm::~TVlmSqlTableTerm() = default;

std::string TVlmSqlTableTerm::SqlText() const {
  std::string text = FTablePrimitive->SqlText();
  if (FTableTerm)
    text += " INTERSECT" + SetOperatorOptions(FAll, FCorrespondingFields) + " " + FTableTerm->SqlText();
  return text;
}

TVlmSqlTablePrimitive::~TVlmSqlTablePrimitive() = default;

TVlmSqlTableSimplePrimitive::TVlmSqlTableSimplePrimitive() = default;
TVlmSqlTableSimplePrimitive::~TVlmSqlTableSimplePrimitive() = default;

std::string TVlmSqlTableSimplePrimitive::SqlText() const {
  // Prints a parenthesised subquery when there is one, otherwise TABLE name.
  if (FTableExpression)
    return "(" + FTableExpression->SqlText() + ")";
  return "TABLE " + SqlQuoteName(FTableName);
}

TVlmSqlSelectElement::TVlmSqlSelectElement() = default;
TVlmSqlSelectElement::~TVlmSqlSelectElement() = default;

std::string TVlmSqlSelectElement::SqlText() const {
  if (FScalarExpression)
    return FScalarExpression->SqlText();
  // Without a scalar expression, the element is * or table.*.
  return FTableName.empty() ? "*" : SqlQuoteName(FTableName) + ".*";
}

TVlmSqlTableReference::TVlmSqlTableReference() = default;
TVlmSqlTableReference::~TVlmSqlTableReference() = default;

std::string TVlmSqlTableReference::SqlText() const {
  if (!FIsJoinedTable) {
    std::string text = SqlQuoteName(FTableName);
    // The alias prints only when it differs from the table name.
    return FTableAlias == FTableName ? text : text + " " + SqlQuoteName(FTableAlias);
  }
  // Indexed by FJoinType, whose values must stay in the order of these six texts.
  static const char *const kJoins[] = {
      "JOIN", "CROSS JOIN", "INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN", "FULL OUTER JOIN"};
  std::string right = FSqlTableReferenceRight->SqlText();
  // A joined right side is wrapped in parentheses, so a JOIN (b JOIN c) keeps its grouping, while
  // the left side prints bare and chains from the left.
  if (FSqlTableReferenceRight->FIsJoinedTable)
    right = "(" + right + ")";
  std::string text = FSqlTableReferenceLeft->SqlText() + " " + kJoins[FJoinType] + " " + right;
  if (FSearchCondition)
    text += " ON " + FSearchCondition->SqlText();
  return text;
}

TVlmSqlTableReferenceList::TVlmSqlTableReferenceList() = default;
TVlmSqlTableReferenceList::~TVlmSqlTableReferenceList() = default;

std::string TVlmSqlTableReferenceList::SqlText() const {
  std::string text;
  for (const TVlmSqlTableReference *r : FTableReferences)
    text += (text.empty() ? "" : ", ") + r->SqlText();
  return text;
}

TVlmSqlSelectExpression::TVlmSqlSelectExpression(TVlmCatalog *ACatalog) : FCatalog(ACatalog) {}
TVlmSqlSelectExpression::~TVlmSqlSelectExpression() = default;

std::string TVlmSqlSelectExpression::SqlText() const {
  std::string text = "SELECT";
  // TOP prints only for a positive count.
  if (FTopCount > 0)
    text += " TOP " + VlmIntToStr(FTopCount);
  if (FDistinct)
    text += " DISTINCT";
  for (int i = 0; i < FSelectElements.Count(); ++i) {
    text += (i == 0 ? " " : ", ") + FSelectElements[i]->SqlText();
    // FLabelList needs one label per select element, and at() raises if it is shorter; an empty
    // label prints no AS.
    const std::string &label = FLabelList.at(static_cast<size_t>(i));
    if (!label.empty())
      text += " AS " + SqlQuoteName(label);
  }
  text += " FROM " + FTableReferences.SqlText() + WhereText(FSearchCondition);
  for (int i = 0; i < FGroupByExpressions.Count(); ++i)
    text += (i == 0 ? " GROUP BY " : ", ") + FGroupByExpressions[i]->SqlText();
  if (FHavingCondition)
    text += " HAVING " + FHavingCondition->SqlText();
  return text;
}

std::string TVlmSqlSortSpecification::SqlText() const {
  // A column number prints as it stands, a name as a name ("d e" keeps its
  // quotes, or it would read back as two words).
  bool number = !FColumnNameOrIdx.empty() && std::all_of(FColumnNameOrIdx.begin(), FColumnNameOrIdx.end(),
                                                         [](char c) { return c >= '0' && c <= '9'; });
  // An empty string does not count as a number and goes through SqlQuoteDottedName; only
  // descending items get a suffix, so ascending ones print bare.
  std::string text = number ? FColumnNameOrIdx : SqlQuoteDottedName(FColumnNameOrIdx);
  return FAsc ? text : text + " DESC";
}

TVlmSqlSortSpecificationList::TVlmSqlSortSpecificationList() = default;
TVlmSqlSortSpecificationList::~TVlmSqlSortSpecificationList() = default;

std::string TVlmSqlSortSpecificationList::SqlText() const {
  std::string text;
  for (const TVlmSqlSortSpecification *s : FSortSpecifications)
    text += (text.empty() ? "" : ", ") + s->SqlText();
  return text;
}

// ------------------------------------------------------------ write commands

TVlmSqlInsertCommand::TVlmSqlInsertCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
TVlmSqlInsertCommand::~TVlmSqlInsertCommand() = default;

std::string TVlmSqlInsertCommand::SqlText() const {
  std::string text = "INSERT INTO " + SqlQuoteName(FTableName);
  // Wraps a list of expressions in parentheses; the column list prints only when columns were
  // given.
  auto list = [](const TLxObjectList<TVlmExpression> &Items) {
    std::string out;
    for (const TVlmExpression *e : Items)
      out += (out.empty() ? "" : ", ") + e->SqlText();
    return "(" + out + ")";
  };
  if (FColumns.Count() > 0)
    text += " " + list(FColumns);
  // A source query takes the place of the VALUES list.
  return text + (FSourceQuery ? " " + FSourceQuery->SqlText() : " VALUES " + list(FValues));
}

TVlmSqlUpdateCommand::TVlmSqlUpdateCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
TVlmSqlUpdateCommand::~TVlmSqlUpdateCommand() = default;

std::string TVlmSqlUpdateCommand::SqlText() const {
  std::string text = "UPDATE " + SqlQuoteName(FTableName) + " SET ";
  for (int i = 0; i < FColumns.Count(); ++i) {
    text += (i == 0 ? "" : ", ") + FColumns[i]->SqlText() + " = ";
    // FSubQueries and FExpressions run in parallel with FColumns; a subquery at position i prints
    // in parentheses instead of expression i.
    text += FSubQueries[i] ? "(" + FSubQueries[i]->SqlText() + ")" : FExpressions[i]->SqlText();
  }
  return text + WhereText(FSearchCondition);
}

TVlmSqlDeleteCommand::TVlmSqlDeleteCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
TVlmSqlDeleteCommand::~TVlmSqlDeleteCommand() = default;

std::string TVlmSqlDeleteCommand::SqlText() const {
  return "DELETE FROM " + SqlQuoteName(FTableName) + WhereText(FSearchCondition);
}

// ------------------------------------------------------------ definitions

TVlmSqlCreateTableCommand::TVlmSqlCreateTableCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
TVlmSqlCreateTableCommand::~TVlmSqlCreateTableCommand() = default;

std::string TVlmSqlCreateTableCommand::SqlText() const {
  // CREATE TABLE passes FSecurityLevel as the encryption value, while ALTER TABLE passes
  // FEncryptionMethod.
  TVlmSqlTableOptions options{FLevel, FLanguage, FSecurityLevel, FKey};
  std::string elements;
  for (const TVlmSqlColumnDefinition *d : FColumnDefinitions)
    elements += ", " + d->SqlText();
  elements += ConstraintsText({}, FCandidateKeys, FForeignKeys, FCheckConstraints);
  // Every element starts with ", ", and substr(2) removes the first one.
  return "CREATE TABLE " + SqlQuoteName(FTableName) + options.SqlText() + " (" + elements.substr(2) + ")";
}

TVlmSqlAlterTableCommand::TVlmSqlAlterTableCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
TVlmSqlAlterTableCommand::~TVlmSqlAlterTableCommand() = default;

std::string TVlmSqlAlterTableCommand::SqlText() const {
  TVlmSqlTableOptions options{FLevel, FLanguage, FEncryptionMethod, FKey};
  std::string items;
  for (const TVlmSqlAlterColumn &c : FColumnNames) {
    switch (c.Action) {
    case taaAddColumn:
      items += ", ADD COLUMN " + c.Definition->SqlText();
      break;
    case taaDropColumn:
      items += ", DROP COLUMN " + SqlQuoteName(c.Name);
      break;
    case taaModifyColumn:
      items += ", MODIFY COLUMN " + c.Definition->SqlText();
      break;
    case taaRenameColumn:
      items += ", RENAME COLUMN " + SqlQuoteName(c.Name) + " TO " + SqlQuoteName(c.NewName);
      break;
    }
  }
  // Dropped constraints print after the column actions and before the added constraints.
  for (const std::string &name : FDeletedConstraintNames)
    items += ", DROP CONSTRAINT " + SqlQuoteName(name);
  items += ConstraintsText("ADD ", FCandidateKeys, FForeignKeys, FCheckConstraints);
  std::string optionsText = options.SqlText();
  // "ENCRYPTION None" and "ENCRYPTION Default" change a table too
  if (FEncryptionGiven && FEncryptionMethod <= temNone)
    optionsText += std::string(" ENCRYPTION ") + kEncryptionTexts[FEncryptionMethod];
  // With no items, only the table name and its options follow ALTER TABLE; otherwise substr(2)
  // removes the leading ", ".
  return "ALTER TABLE " + SqlQuoteName(FTableName) + optionsText +
         (items.empty() ? "" : " " + items.substr(2));
}

TVlmSqlCreateIndexCommand::TVlmSqlCreateIndexCommand(TVlmCatalog *ACatalog) : TVlmSqlCommand(ACatalog) {}
TVlmSqlCreateIndexCommand::~TVlmSqlCreateIndexCommand() = default;

std::string TVlmSqlCreateIndexCommand::SqlText() const {
  std::string specs;
  for (const TVlmSqlSortSpecification *s : FSortSpecifications)
    specs += (specs.empty() ? "" : ", ") + s->SqlText();
  return std::string("CREATE ") + (FUnique ? "UNIQUE " : "") + "INDEX " + SqlQuoteName(FIndexName) + " ON " +
         SqlQuoteName(FTableName) + " (" + specs + ")";
}

std::string TVlmSqlCreateFulltextIndexCommand::SqlText() const {
  std::string text = "CREATE FULLTEXTINDEX " + SqlQuoteName(FIndexName) + " ON " + SqlQuoteName(FTableName) +
                     " (" + JoinNames(FFieldNames) + ") DICTIONARY " + SqlQuoteName(FDictionaryName);
  // CREATE, UPDATE and SEPARATORS each print only when they are set.
  if (FCreateDictionary)
    text += " CREATE";
  if (FUpdateDictionary)
    text += " UPDATE";
  if (!FSeparators.empty())
    text += " SEPARATORS " + SqlQuoteString(FSeparators);
  return text;
}

std::string TVlmSqlUpdateIndexCommand::SqlText() const {
  // An index name of * prints bare; any other name is quoted and printed after table.
  return std::string("UPDATE ") + (FIsFulltext ? "FULLTEXTINDEX " : "INDEX ") + SqlQuoteName(FTableName) +
         "." + (FIndexName == "*" ? "*" : SqlQuoteName(FIndexName));
}

std::string TVlmSqlDropCommand::SqlText() const {
  // ForIndex decides between the DROP TABLE form and the DROP INDEX or DROP FULLTEXTINDEX form.
  if (!ForIndex())
    return "DROP TABLE " + SqlQuoteName(FTableName);
  return std::string("DROP ") + (FIsFulltext ? "FULLTEXTINDEX " : "INDEX ") + SqlQuoteName(FTableName) + "." +
         SqlQuoteName(FIndexName);
}

std::string TVlmSqlTransactionCommand::SqlText() const {
  // tstRollback, and any value the switch does not name, reaches the ROLLBACK return at the end.
  switch (FKind) {
  case tstBegin:
    return "BEGIN TRANSACTION";
  case tstCommit:
    return "COMMIT";
  case tstRollback:
    break;
  }
  return "ROLLBACK";
}
