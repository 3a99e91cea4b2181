// The parser's entry points and its rules for statements: queries, write
// commands and definition commands.
#include <charconv>

#include "engine/sql/VlmDataFuncs.h"
#include "engine/sql/VlmSqlParser.h"

namespace {

struct TEncryptionName {
  const char *Name;
  TVlmEncryptionMethod Method;
};
const TEncryptionName kEncryptionNames[] = {
    {"Default", temDefault}, {"None", temNone},         {"Protection", temProtection},
    {"Classic", temClassic}, {"Fast", temFastEncrypt},  {"Blowfish", temBlowfish},
    {"AES", temRijndael},    {"Rijndael", temRijndael},
};

} // namespace

// ------------------------------------------------------------ entry points

void TSqlParser::InitParsing(TVlmCatalog *Catalog) {
  // Starts a fresh parse: counters and failed conditions are cleared, and the operand limit is
  // left off until ParseStatement turns it on.
  FCatalog = Catalog;
  FStatementPos = 1;
  FParameterCount = 0;
  FOperandCount = 0;
  FLimitOperands = false;
  FFailedConditions.clear();
  // Loads the first token, because every rule reads the current token from FLastTokenType and
  // FLastTokenString before it consumes anything.
  NextToken();
}

std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseFirstStatement(TVlmCatalog *Catalog) {
  InitParsing(Catalog);
  return ParseStatement();
}

// Only FCatalog is replaced here; the scan position, FStatementPos and FParameterCount carry over
// from the previous statement of the same text.
std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseNextStatement(TVlmCatalog *Catalog) {
  FCatalog = Catalog;
  // ParseStatement has already consumed the separating semicolon, so reaching the end here means
  // the text holds no further statement and the caller gets nullptr.
  if (Is(sqltEndOfStatement))
    return nullptr;
  return ParseStatement();
}

// Parses a bare search condition with no statement around it; trailing tokens are not checked
// here, and ParseEnd can be called afterwards to reject them.
std::unique_ptr<TVlmSearchCondition> TSqlParser::ParseCondition(TVlmCatalog *Catalog) {
  InitParsing(Catalog);
  return ParseSearchCondition();
}

void TSqlParser::ParseEnd() {
  if (!Is(sqltEndOfStatement))
    RaiseUnexpected(sqltEndOfStatement);
}

// Resets the same state as InitParsing but keeps FCatalog, then parses a single factor rather than
// a statement.
std::unique_ptr<TVlmFactor> TSqlParser::ParseParameter() {
  FStatementPos = 1;
  FParameterCount = 0;
  FOperandCount = 0;
  FLimitOperands = false;
  FFailedConditions.clear();
  NextToken();
  return ParseFactor();
}

// ------------------------------------------------------------ statements

std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseStatement() {
  // Each statement starts its operand count from zero with the limit switched on, unlike
  // ParseCondition and ParseParameter, which leave it off.
  FOperandCount = 0;
  FLimitOperands = true;
  std::unique_ptr<TVlmSqlCommand> cmd;
  switch (FLastTokenType) {
  case sqltAlter:
    NextToken();
    // ALTER must be followed by TABLE; ParseAlterTable starts at the table name.
    Expect(sqltTable);
    cmd = ParseAlterTable();
    break;
  case sqltCreate:
    NextToken();
    // TABLE and FULLTEXTINDEX are consumed here, but UNIQUE and INDEX are left in place because
    // ParseCreateIndex reads the optional UNIQUE itself.
    if (Accept(sqltTable))
      cmd = ParseCreateTable();
    else if (Is(sqltUnique) || Is(sqltIndex))
      cmd = ParseCreateIndex();
    else if (Accept(sqltFulltextIndex))
      cmd = ParseCreateFulltextIndex();
    else
      RaiseUnexpected(sqltTable);
    break;
  // DELETE, DROP and INSERT are dispatched with their keyword still current; each of these rules
  // consumes it itself.
  case sqltDelete:
    cmd = ParseDelete();
    break;
  case sqltDrop:
    cmd = ParseDrop();
    break;
  case sqltInsert:
    cmd = ParseInsert();
    break;
  case sqltUpdate:
    NextToken();
    // After UPDATE, INDEX or FULLTEXTINDEX selects an index rebuild, which consumes that token;
    // anything else is read as a table name for a row update.
    cmd = Is(sqltIndex) || Is(sqltFulltextIndex) ? ParseUpdateIndex() : ParseUpdate();
    break;
  default:
    // Transaction words are plain identifiers, so they are tried first; if none matches, the
    // statement must be a query starting with SELECT, TABLE or "(".
    cmd = ParseTransaction();
    if (!cmd)
      cmd = ParseQuery();
    break;
  }
  // A trailing semicolon is consumed so the next ParseNextStatement starts at the following
  // statement. For example, "DELETE FROM t; DELETE FROM u" stops at the second DELETE.
  if (!Accept(sqltSemicolon) && !Is(sqltEndOfStatement))
    RaiseUnexpected(sqltEndOfStatement);
  return cmd;
}

// Matches a word the scanner delivers as an identifier rather than a keyword, comparing it with
// VlmSameSqlName; the token is consumed only on a match.
bool TSqlParser::AcceptWord(std::string_view Word) {
  if (!Is(sqltIdentifier) || !VlmSameSqlName(FLastTokenString, Word))
    return false;
  NextToken();
  return true;
}

// Accepts BEGIN [TRANSACTION], START TRANSACTION, COMMIT [WORK] and ROLLBACK [WORK]; it returns
// nullptr without consuming anything when the first word is none of these.
std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseTransaction() {
  TVlmSqlTransactionStep step = tstBegin;
  if (AcceptWord("BEGIN")) {
    (void)AcceptWord("TRANSACTION");
  } else if (AcceptWord("START")) {
    // Unlike BEGIN, START on its own is an error.
    if (!AcceptWord("TRANSACTION"))
      RaiseUnexpectedText("TRANSACTION");
  } else if (AcceptWord("COMMIT")) {
    step = tstCommit;
    (void)AcceptWord("WORK");
  } else if (AcceptWord("ROLLBACK")) {
    step = tstRollback;
    (void)AcceptWord("WORK");
  } else {
    return nullptr;
  }
  return std::make_unique<TVlmSqlTransactionCommand>(FCatalog, step);
}

// ------------------------------------------------------------ queries

std::unique_ptr<TVlmSqlQuery> TSqlParser::ParseQuery() {
  TNestingGuard guard(*this);
  auto query = std::make_unique<TVlmSqlQuery>(FCatalog);
  query->FTableExpression = ParseTableExpression();
  // ORDER BY applies to the whole table expression, including every UNION branch; the list exists
  // only when ORDER is present, so a null list means no ordering.
  if (Accept(sqltOrder)) {
    Expect(sqltBy);
    query->FSortSpecificationList = std::make_unique<TVlmSqlSortSpecificationList>();
    do
      query->FSortSpecificationList->FSortSpecifications.Add(ParseSortSpecification().release());
    while (Accept(sqltComma));
  }
  return query;
}

// CORRESPONDING without BY engages an empty list, which is distinct from a disengaged optional (no
// CORRESPONDING at all). For example, "UNION CORRESPONDING BY (a, b)" yields {a, b}.
void TSqlParser::ParseSetOperatorOptions(bool &All, std::optional<TVlmNameList> &Corresponding) {
  All = Accept(sqltAll);
  if (Accept(sqltCorresponding)) {
    Corresponding.emplace();
    if (Accept(sqltBy))
      *Corresponding = ParseColumnList();
  }
}

// UNION and EXCEPT recurse on the right, so "A UNION B EXCEPT C" nests as A UNION (B EXCEPT C).
// INTERSECT binds tighter because each operand is a whole table term.
std::unique_ptr<TVlmSqlTableExpression> TSqlParser::ParseTableExpression() {
  TNestingGuard guard(*this);
  auto expr = std::make_unique<TVlmSqlTableExpression>();
  expr->FTableTerm = ParseTableTerm();
  if (Is(sqltUnion) || Is(sqltExcept)) {
    expr->FIsUnion = Is(sqltUnion);
    NextToken();
    ParseSetOperatorOptions(expr->FAll, expr->FCorrespondingFields);
    expr->FTableExpression = ParseTableExpression();
  }
  return expr;
}

std::unique_ptr<TVlmSqlTableTerm> TSqlParser::ParseTableTerm() {
  TNestingGuard guard(*this);
  auto term = std::make_unique<TVlmSqlTableTerm>();
  term->FTablePrimitive = ParseTablePrimary();
  if (Accept(sqltIntersect)) {
    ParseSetOperatorOptions(term->FAll, term->FCorrespondingFields);
    term->FTableTerm = ParseTableTerm();
  }
  return term;
}

std::unique_ptr<TVlmSqlTablePrimitive> TSqlParser::ParseTablePrimary() {
  if (Accept(sqltLeftParenthesis)) {
    auto prim = std::make_unique<TVlmSqlTableSimplePrimitive>();
    prim->FTableExpression = ParseTableExpression();
    Expect(sqltRightParenthesis);
    return prim;
  }
  if (Accept(sqltTable)) {
    auto prim = std::make_unique<TVlmSqlTableSimplePrimitive>();
    prim->FTableName = ParseAnyToken();
    return prim;
  }
  if (!Is(sqltSelect))
    RaiseUnexpected(sqltSelect);
  return ParseSelect();
}

// "(" name ["." name] {"," ...} ")"; of a dotted pair the part after the dot.
TVlmNameList TSqlParser::ParseColumnList() {
  TVlmNameList names;
  Expect(sqltLeftParenthesis);
  do {
    std::string name = ParseName();
    // For "t.a" the qualifier is dropped, so "(t.a, b)" gives {a, b}.
    if (Accept(sqltDot))
      name = ParseName();
    names.push_back(std::move(name));
  } while (Accept(sqltComma));
  Expect(sqltRightParenthesis);
  return names;
}

std::unique_ptr<TVlmSqlSelectExpression> TSqlParser::ParseSelect() {
  Expect(sqltSelect);
  auto select = std::make_unique<TVlmSqlSelectExpression>(FCatalog);
  // The number token must convert completely into FTopCount; text with trailing characters, or a
  // value too large for FTopCount, raises a syntax error instead of being cut.
  if (Accept(sqltTop)) {
    if (!Is(sqltNumber))
      RaiseUnexpected(sqltNumber);
    const std::string &text = FLastTokenString;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), select->FTopCount);
    if (ec != std::errc() || end != text.data() + text.size())
      RaiseError(vecSyntaxError, TVlmArgs{text});
    NextToken();
  }
  select->FDistinct = Accept(sqltDistinct);
  // "*" is stored as an element with neither a table name nor an expression, plus an empty label,
  // so FSelectElements and FLabelList stay the same length.
  if (Accept(sqltAsterisk)) {
    select->FSelectElements.Add(new TVlmSqlSelectElement);
    select->FLabelList.emplace_back();
  } else {
    do
      ParseSelectItem(*select);
    while (Accept(sqltComma));
  }
  Expect(sqltFrom);
  do
    select->FTableReferences.FTableReferences.Add(ParseTableReference().release());
  while (Accept(sqltComma));
  if (Accept(sqltWhere))
    select->FSearchCondition = ParseSearchCondition();
  if (Accept(sqltGroup)) {
    Expect(sqltBy);
    do
      select->FGroupByExpressions.Add(ParseExpressionChain().release());
    while (Accept(sqltComma));
  }
  if (Accept(sqltHaving))
    select->FHavingCondition = ParseSearchCondition();
  return select;
}

// ("t" "." "*" | expression) [[AS] label]; without AS a label must start
// with an identifier or a delimited name.
void TSqlParser::ParseSelectItem(TVlmSqlSelectExpression &Select) {
  auto element = std::make_unique<TVlmSqlSelectElement>();
  // Recognising "t.*" needs three tokens, so the scanner state is saved first. For "t.a" it is
  // restored, and ParseExpressionChain then reads the whole column reference from its start.
  if (Is(sqltIdentifier) || Is(sqltReference)) {
    TScanState start = SaveState();
    std::string table = FLastTokenString;
    NextToken();
    if (Accept(sqltDot) && Accept(sqltAsterisk))
      element->FTableName = std::move(table);
    else
      RestoreState(start);
  }
  if (element->FTableName.empty())
    element->FScalarExpression = ParseExpressionChain();
  std::string label;
  // Without AS, a label is taken only when a name follows directly: "a b" labels a as b, while "a
  // FROM" gets no label. An empty label is still pushed to keep the two lists parallel.
  if (Accept(sqltAs) || Is(sqltIdentifier) || Is(sqltReference))
    label = ParseLabel();
  Select.FSelectElements.Add(element.release());
  Select.FLabelList.push_back(std::move(label));
}

std::unique_ptr<TVlmSqlTableReference> TSqlParser::ParseTableReference() {
  TNestingGuard guard(*this);
  std::unique_ptr<TVlmSqlTableReference> ref;
  if (Accept(sqltLeftParenthesis)) {
    ref = ParseTableReference();
    Expect(sqltRightParenthesis);
  } else {
    ref = std::make_unique<TVlmSqlTableReference>();
    ref->FTableName = ParseName();
    Accept(sqltAs);
    // AS is optional; when no alias name follows, the alias is the table name itself.
    ref->FTableAlias = AtName() ? ParseLabel() : ref->FTableName;
  }
  // Each join found wraps the tree built so far as its left side, so "a JOIN b ON x JOIN c ON y"
  // becomes ((a JOIN b) JOIN c).
  for (;;) {
    TVlmJoinType type;
    if (Accept(sqltCross)) {
      type = tjtCrossJoin;
      Expect(sqltJoin);
    } else if (Accept(sqltInner)) {
      type = tjtInnerJoin;
      Expect(sqltJoin);
    } else if (Accept(sqltJoin)) {
      type = tjtInnerJoin;
    } else if (Is(sqltLeft) || Is(sqltRight) || Is(sqltFull)) {
      type = Is(sqltLeft) ? tjtLeftOuterJoin : Is(sqltRight) ? tjtRightOuterJoin : tjtFullOuterJoin;
      NextToken();
      Accept(sqltOuter);
      Expect(sqltJoin);
    } else {
      return ref;
    }
    auto join = std::make_unique<TVlmSqlTableReference>();
    join->FIsJoinedTable = true;
    join->FJoinType = type;
    join->FSqlTableReferenceLeft = std::move(ref);
    join->FSqlTableReferenceRight = ParseTableReference();
    // Every join except CROSS requires ON; CROSS JOIN takes an ON condition only if one is
    // written.
    if (type != tjtCrossJoin)
      Expect(sqltOn);
    if (type != tjtCrossJoin || Accept(sqltOn)) {
      join->FSearchCondition = ParseSearchCondition();
      // ON conditions are simplified at once (WHERE waits for the statement).
      join->FSearchCondition->Optimize();
    }
    ref = std::move(join);
  }
}

std::unique_ptr<TVlmSqlSortSpecification> TSqlParser::ParseSortSpecification() {
  // A column name, "table.column" or a column number: "ORDER BY ;" or
  // "ORDER BY )" names no column.
  auto spec = std::make_unique<TVlmSqlSortSpecification>();
  if (Is(sqltNumber)) {
    spec->FColumnNameOrIdx = ParseAnyToken();
  } else {
    spec->FColumnNameOrIdx = ParseName();
    if (Accept(sqltDot))
      spec->FColumnNameOrIdx += "." + ParseName();
  }
  if (Accept(sqltDesc))
    spec->FAsc = false;
  Accept(sqltAsc);
  return spec;
}

// ------------------------------------------------------------ write commands

std::unique_ptr<TVlmExpression> TSqlParser::ParseBareColumn() {
  auto expr = ParseExpressionChain();
  if (!expr->IsColumnName())
    RaiseUnexpected(sqltReference);
  return expr;
}

std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseInsert() {
  NextToken();
  Expect(sqltInto);
  auto cmd = std::make_unique<TVlmSqlInsertCommand>(FCatalog);
  cmd->FTableName = ParseName();
  if (Accept(sqltLeftParenthesis)) {
    do
      cmd->FColumns.Add(ParseBareColumn().release());
    while (Accept(sqltComma));
    Expect(sqltRightParenthesis);
  }
  if (Accept(sqltValues)) {
    Expect(sqltLeftParenthesis);
    do {
      // Checked before each value is added: with two listed columns, the third value fails because
      // FValues already holds two. Without a column list there is no limit here, and too few
      // values are not checked here.
      if (cmd->FColumns.Count() > 0 && cmd->FValues.Count() >= cmd->FColumns.Count())
        RaiseError(vecTooManyValues, TVlmArgs{});
      cmd->FValues.Add(ParseExpressionChain().release());
    } while (Accept(sqltComma));
    Expect(sqltRightParenthesis);
  } else {
    // Without VALUES, the rest of the statement must be a query, which supplies the rows.
    cmd->FSourceQuery = ParseQuery();
  }
  return cmd;
}

// After UPDATE: t SET c = value {"," ...} [WHERE ...]. A value may be or
// hold "(" query ")", a scalar subquery, and "(" expression ")" is an
// expression like any other.
std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseUpdate() {
  auto cmd = std::make_unique<TVlmSqlUpdateCommand>(FCatalog);
  cmd->FTableName = ParseName();
  Expect(sqltSet);
  do {
    cmd->FColumns.Add(ParseBareColumn().release());
    Expect(sqltEqual);
    cmd->FExpressions.Add(ParseExpressionChain().release());
    // A null slot is added per assignment, keeping FSubQueries index-aligned with FColumns and
    // FExpressions; a subquery stays inside its expression.
    cmd->FSubQueries.Add(nullptr);
  } while (Accept(sqltComma));
  if (Accept(sqltWhere))
    cmd->FSearchCondition = ParseSearchCondition();
  return cmd;
}

std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseDelete() {
  NextToken();
  Expect(sqltFrom);
  auto cmd = std::make_unique<TVlmSqlDeleteCommand>(FCatalog);
  cmd->FTableName = ParseName();
  if (Accept(sqltWhere))
    cmd->FSearchCondition = ParseSearchCondition();
  return cmd;
}

// ------------------------------------------------------------ definitions

void TSqlParser::ParseQualifiedIndexName(std::string &Table, std::string &Index, bool AllowAll) {
  Table = ParseName();
  Expect(sqltDot);
  Index = AllowAll && Accept(sqltAsterisk) ? std::string("*") : ParseName();
}

std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseDrop() {
  NextToken();
  auto cmd = std::make_unique<TVlmSqlDropCommand>(FCatalog);
  if (Accept(sqltTable)) {
    cmd->FTableName = ParseName();
  } else if (Is(sqltIndex) || Is(sqltFulltextIndex)) {
    cmd->FIsFulltext = Is(sqltFulltextIndex);
    NextToken();
    ParseQualifiedIndexName(cmd->FTableName, cmd->FIndexName, false);
  } else {
    RaiseUnexpected(sqltTable);
  }
  return cmd;
}

// At INDEX or FULLTEXTINDEX after UPDATE.
std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseUpdateIndex() {
  auto cmd = std::make_unique<TVlmSqlUpdateIndexCommand>(FCatalog);
  cmd->FIsFulltext = Is(sqltFulltextIndex);
  NextToken();
  ParseQualifiedIndexName(cmd->FTableName, cmd->FIndexName, true);
  return cmd;
}

// Options may come in any order and may repeat, with the last one winning. The loop ends at the
// first token that is not COLLATE, ENCRYPTION, LEVEL or PASSWORD.
void TSqlParser::ParseTableOptions(int16_t &Level, std::string &Language, TVlmEncryptionMethod &Encryption,
                                   std::string &Key, bool *EncryptionGiven) {
  bool hasPassword = false;
  for (;;) {
    if (Accept(sqltCollate)) {
      Language = ParseIdentifierOrReference();
    } else if (Accept(sqltEncryption)) {
      // The method name is the current token itself; the first entry of kEncryptionNames that
      // VlmSameSqlName matches is used, and the token is consumed only afterwards.
      const TEncryptionName *found = nullptr;
      for (const TEncryptionName &e : kEncryptionNames)
        if (!found && VlmSameSqlName(FLastTokenString, e.Name))
          found = &e;
      if (!found)
        RaiseError(vecUnknownIdentifier, TVlmArgs{FLastTokenString});
      Encryption = found->Method;
      // Only ALTER TABLE passes this flag, so it can tell whether ENCRYPTION was written at all;
      // CREATE TABLE passes none.
      if (EncryptionGiven)
        *EncryptionGiven = true;
      NextToken();
    } else if (Accept(sqltLevel)) {
      // Table levels are 1 to 6; a number outside is an error, never cut to
      // 16 bits ("LEVEL 65542" is no level 6).
      int32_t level = 0;
      if (!Is(sqltNumber))
        RaiseUnexpected(sqltNumber);
      auto [end, ec] =
          std::from_chars(FLastTokenString.data(), FLastTokenString.data() + FLastTokenString.size(), level);
      // The whole token must parse and lie between 1 and 6, so "LEVEL 0", "LEVEL 7" and "LEVEL 3x"
      // are all out of range.
      if (ec != std::errc() || end != FLastTokenString.data() + FLastTokenString.size() || level < 1 ||
          level > 6)
        RaiseError(vecValueOutOfRange, TVlmArgs{"LEVEL " + FLastTokenString});
      NextToken();
      Level = static_cast<int16_t>(level);
    } else if (Accept(sqltPassword)) {
      if (!Is(sqltString))
        RaiseUnexpected(sqltString);
      Key = FLastTokenString;
      hasPassword = true;
      NextToken();
    } else {
      break;
    }
  }
  // A method comparing greater than temNone needs a PASSWORD, and a PASSWORD needs such a method;
  // each check names the missing option.
  if (Encryption > temNone && !hasPassword)
    RaiseUnexpected(sqltPassword);
  if (hasPassword && Encryption <= temNone)
    RaiseUnexpected(sqltEncryption);
}

// ParseDataType returns the definition object, and the name is set on it afterwards. DEFAULT or
// SET then attaches one expression, and FExpressionIsDefault records which of the two keywords was
// used.
std::unique_ptr<TVlmSqlColumnDefinition> TSqlParser::ParseColumnDefinition() {
  std::string name = ParseName();
  auto def = ParseDataType();
  def->FColumnName = std::move(name);
  if (Is(sqltDefault) || Is(sqltSet)) {
    def->FExpressionIsDefault = Is(sqltDefault);
    NextToken();
    def->FExpression = ParseExpressionChain();
  }
  return def;
}

// Names are joined with ";", so "(a, b)" gives "a;b"; dotted names are not accepted here.
std::string TSqlParser::ParseKeyColumnNames() {
  std::string names;
  Expect(sqltLeftParenthesis);
  do {
    if (!names.empty())
      names += ";";
    names += ParseName();
  } while (Accept(sqltComma));
  Expect(sqltRightParenthesis);
  return names;
}

// Returns false without consuming anything when the current token starts no constraint, letting
// the caller parse a column definition from the same token.
bool TSqlParser::ParseConstraint(const std::string &Name, TVlmCandidateKeyDefs &Keys,
                                 TVlmForeignKeyDefs &Foreign, TLxObjectList<TVlmSqlCheckConstraint> &Checks) {
  if (Accept(sqltCheck)) {
    auto check = std::make_unique<TVlmSqlCheckConstraint>();
    check->FName = Name;
    Expect(sqltLeftParenthesis);
    check->FSearchCondition = ParseSearchCondition();
    Expect(sqltRightParenthesis);
    Checks.Add(check.release());
  } else if (Accept(sqltForeign)) {
    Expect(sqltKey);
    TVlmForeignKeyDef key;
    key.Name = Name;
    key.ColumnNames = ParseKeyColumnNames();
    Expect(sqltReferences);
    key.ParentTable = ParseName();
    if (Is(sqltLeftParenthesis))
      key.ParentColumnNames = ParseKeyColumnNames();
    // Both actions start as none; each ON DELETE or ON UPDATE clause overrides one of them, and a
    // repeated clause overwrites the earlier one.
    key.DeleteAction = key.UpdateAction = kSqlActionNone;
    while (Accept(sqltOn)) {
      if (!Is(sqltDelete) && !Is(sqltUpdate))
        RaiseUnexpected(sqltDelete);
      // The target action is chosen while DELETE or UPDATE is still the current token, before
      // NextToken consumes it.
      uint8_t &action = Is(sqltDelete) ? key.DeleteAction : key.UpdateAction;
      NextToken();
      if (Accept(sqltCascade)) {
        action = kSqlActionCascade;
      } else {
        Expect(sqltNo);
        Expect(sqltAction);
        action = kSqlActionNone;
      }
    }
    Foreign.push_back(std::move(key));
  } else if (Is(sqltPrimary) || Is(sqltUnique)) {
    TVlmCandidateKeyDef key;
    key.Name = Name;
    key.FIsPrimary = Is(sqltPrimary);
    NextToken();
    // UNIQUE stands alone, but PRIMARY must be followed by KEY.
    if (key.FIsPrimary)
      Expect(sqltKey);
    key.FColumnNames = ParseKeyColumnNames();
    Keys.push_back(std::move(key));
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseCreateTable() {
  auto cmd = std::make_unique<TVlmSqlCreateTableCommand>(FCatalog);
  cmd->FTableName = ParseName();
  // Table options come before the column list; the encryption method goes into FSecurityLevel, and
  // no given-flag is kept.
  ParseTableOptions(cmd->FLevel, cmd->FLanguage, cmd->FSecurityLevel, cmd->FKey);
  Expect(sqltLeftParenthesis);
  do {
    std::string name;
    // "CONSTRAINT name" must be followed by a constraint; if a column definition follows instead,
    // an error is raised.
    bool named = Accept(sqltConstraint);
    if (named)
      name = ParseName();
    if (!ParseConstraint(name, cmd->FCandidateKeys, cmd->FForeignKeys, cmd->FCheckConstraints)) {
      if (named)
        RaiseUnexpected(sqltCheck);
      cmd->FColumnDefinitions.Add(ParseColumnDefinition().release());
    }
  } while (Accept(sqltComma));
  Expect(sqltRightParenthesis);
  return cmd;
}

// Reads actions until the first token that is not ADD, DROP, MODIFY or RENAME; the comma between
// actions is optional.
std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseAlterTable() {
  auto cmd = std::make_unique<TVlmSqlAlterTableCommand>(FCatalog);
  cmd->FTableName = ParseName();
  ParseTableOptions(cmd->FLevel, cmd->FLanguage, cmd->FEncryptionMethod, cmd->FKey, &cmd->FEncryptionGiven);
  for (;;) {
    if (Accept(sqltAdd)) {
      std::string name;
      if (Accept(sqltConstraint))
        name = ParseName();
      Accept(sqltColumn);
      if (!ParseConstraint(name, cmd->FCandidateKeys, cmd->FForeignKeys, cmd->FCheckConstraints)) {
        auto def = ParseColumnDefinition();
        // The column name is copied out before def is moved into the entry.
        std::string column = def->FColumnName;
        cmd->FColumnNames.push_back({taaAddColumn, std::move(column), {}, std::move(def)});
      }
    } else if (Accept(sqltDrop)) {
      if (Accept(sqltConstraint)) {
        cmd->FDeletedConstraintNames.push_back(ParseName());
      } else {
        Accept(sqltColumn);
        cmd->FColumnNames.push_back({taaDropColumn, ParseName(), {}, nullptr});
      }
    } else if (Accept(sqltModify)) {
      Accept(sqltColumn);
      auto def = ParseColumnDefinition();
      std::string column = def->FColumnName;
      cmd->FColumnNames.push_back({taaModifyColumn, std::move(column), {}, std::move(def)});
    } else if (Accept(sqltRename)) {
      Accept(sqltColumn);
      std::string from = ParseName();
      Expect(sqltTo);
      // The entry holds the old name, then the new name read after TO.
      cmd->FColumnNames.push_back({taaRenameColumn, std::move(from), ParseName(), nullptr});
    } else {
      return cmd;
    }
    Accept(sqltComma);
  }
}

// At UNIQUE or INDEX after CREATE.
std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseCreateIndex() {
  auto cmd = std::make_unique<TVlmSqlCreateIndexCommand>(FCatalog);
  cmd->FUnique = Accept(sqltUnique);
  Expect(sqltIndex);
  cmd->FIndexName = ParseName();
  Expect(sqltOn);
  cmd->FTableName = ParseName();
  Expect(sqltLeftParenthesis);
  do {
    // The comma at the top of the loop makes separators optional, so "(a DESC, b)" and "(a b)"
    // both give two specs. The AtName check rejects column numbers and an empty "()".
    Accept(sqltComma);
    if (!AtName())
      RaiseUnexpected(sqltIdentifier);
    cmd->FSortSpecifications.Add(ParseSortSpecification().release());
  } while (!Accept(sqltRightParenthesis));
  return cmd;
}

// After FULLTEXTINDEX: name ON t "(" column {"," column} ")" DICTIONARY d
// [CREATE] [UPDATE] [separators string].
std::unique_ptr<TVlmSqlCommand> TSqlParser::ParseCreateFulltextIndex() {
  auto cmd = std::make_unique<TVlmSqlCreateFulltextIndexCommand>(FCatalog);
  cmd->FIndexName = ParseName();
  Expect(sqltOn);
  cmd->FTableName = ParseName();
  Expect(sqltLeftParenthesis);
  do
    cmd->FFieldNames.push_back(ParseIdentifierOrReference());
  while (Accept(sqltComma));
  Expect(sqltRightParenthesis);
  Expect(sqltDictionary);
  cmd->FDictionaryName = ParseIdentifierOrReference();
  // Both flags are optional but only in this order: CREATE, then UPDATE.
  cmd->FCreateDictionary = Accept(sqltCreate);
  cmd->FUpdateDictionary = Accept(sqltUpdate);
  // "separators" is no keyword, so it is matched as an identifier; its value must be a string
  // literal.
  if (Is(sqltIdentifier) && VlmSameSqlName(FLastTokenString, "separators")) {
    NextToken();
    if (!Is(sqltString))
      RaiseUnexpected(sqltString);
    cmd->FSeparators = FLastTokenString;
    NextToken();
  }
  return cmd;
}
