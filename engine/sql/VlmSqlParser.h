// VlmSqlParser: the SQL dialect's scanner and recursive-descent parser in one
// object, TSqlParser. It turns the text of one or more statements into
// syntax trees of the classes in VlmSqlCommand and VlmExpression.
//
// The scanner works on UTF-16 code units with a 1-based position and always
// reads one token ahead: after any parse routine returns, the current token
// is the first one not yet consumed. Keywords are found without regard to
// letter case; a word is an identifier unless it is in the keyword table
// (every keyword is reserved). The scanner state can be saved and restored
// for the places that backtrack (a select element "t.*", a function name
// followed or not by "(", a condition that starts with "("). A "(" that
// failed as a condition is remembered so that outer levels reading the text
// again do not repeat the attempt: parsing time stays polynomial in the
// nesting depth.
//
// Errors: every error is an ESqlParser (or its descendant
// EVlmSqlUnexpectedToken) with the engine error code, the row and column of
// the current token, the text of its line and the unit name "SQL command".
// Parsing stops at the first error; the commands of that statement are freed,
// commands returned earlier stay with the caller.
//
// Implementation: VlmSqlParser.cpp (tables, scanner, errors),
// VlmSqlParserExpr.cpp (conditions, expressions, functions, data types),
// VlmSqlParserStmt.cpp (statements).
//
// Thread-safety: a parser is used by one thread at a time and shares no
// state; its tables are constant.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/sql/VlmExpression.h"
#include "engine/sql/VlmSqlCommand.h"

class TVlmCatalog;

enum TSqlTokenType : uint8_t {
  sqltAction,
  sqltAdd,
  sqltAll,
  sqltAlter,
  sqltAnd,
  sqltAny,
  sqltAs,
  sqltAsc,
  sqltAsterisk,
  sqltAt,
  sqltBetween,
  sqltBoth,
  sqltBy,
  sqltCascade,
  sqltCase,
  sqltCheck,
  sqltCollate,
  sqltColumn,
  sqltComma,
  sqltConstraint,
  sqltContains,
  sqltContaining,
  sqltCorresponding,
  sqltCreate,
  sqltCross,
  sqltDat,
  sqltDataType,
  sqltDefault,
  sqltDelete,
  sqltDesc,
  sqltDictionary,
  sqltDistinct,
  sqltDiv,
  sqltDivisor,
  sqltDot,
  sqltDrop,
  sqltElse,
  sqltEncryption,
  sqltEnd,
  sqltEndOfStatement,
  sqltEqual,
  sqltEqualOrGreater,
  sqltEqualOrLess,
  sqltEscape,
  sqltExcept,
  sqltExclamationMark,
  sqltExists,
  sqltFalse,
  sqltFor,
  sqltForeign,
  sqltFrom,
  sqltFull,
  sqltFulltextIndex,
  sqltGroup,
  sqltGreater,
  sqltHas,
  sqltHaving,
  sqltIdentifier,
  sqltIn,
  sqltIndex,
  sqltInner,
  sqltInsert,
  sqltIntersect,
  sqltInto,
  sqltIs,
  sqltJoin,
  sqltKey,
  sqltLeading,
  sqltLeftParenthesis,
  sqltLeft,
  sqltLess,
  sqltLevel,
  sqltLike,
  sqltMinus,
  sqltMod,
  sqltModify,
  sqltNo,
  sqltNot,
  sqltNotEqual,
  sqltNull,
  sqltNumber,
  sqltOn,
  sqltOr,
  sqltOrder,
  sqltOuter,
  sqltParameter,
  sqltPassword,
  sqltPipe,
  sqltPlus,
  sqltPrecision,
  sqltPrimary,
  sqltReference,
  sqltReferences,
  sqltRename,
  sqltRight,
  sqltRightParenthesis,
  sqltSelect,
  sqltSemicolon,
  sqltSet,
  sqltSome,
  sqltString,
  sqltTable,
  sqltThen,
  sqltTo,
  sqltTop,
  sqltTrailing,
  sqltTrue,
  sqltUnion,
  sqltUnique,
  sqltUpdate,
  sqltValues,
  sqltWhen,
  sqltWhere
};

// The text a token kind shows in messages ("SELECT", "(", "<string>", ...);
// "" for a kind without one.
std::string SqlTokenTypeText(TSqlTokenType Kind);

// Name as SQL: as it stands when it reads back as the same identifier (no
// keyword, no function name, only word characters), else as a delimited
// name in double quotes.
std::string SqlQuoteName(std::string_view Name);
// A dotted name ("t.c", "t.*") as SQL: each part as SqlQuoteName gives it,
// "*" as it stands.
std::string SqlQuoteDottedName(std::string_view Name);
// Text as an SQL string literal (apostrophes doubled).
std::string SqlQuoteString(std::string_view Text);

// The unit name every parse error carries.
inline constexpr const char *kSqlParserUnitName = "SQL command";

class TSqlParser {
public:
  TSqlParser() = default;
  TSqlParser(const TSqlParser &) = delete;
  TSqlParser &operator=(const TSqlParser &) = delete;

  // --- properties
  const std::u16string &StatementText() const { return FStatementText; }
  void SetStatementText(std::u16string Value) { FStatementText = std::move(Value); }
  // UTF-8 text (ill-formed sequences become U+FFFD).
  void SetStatementText(std::string_view Utf8);
  // ODBC mode: "?" is a positional parameter and ":" is not allowed.
  bool IsOdbcCompatible() const { return FIsOdbcCompatible; }
  void SetIsOdbcCompatible(bool Value) { FIsOdbcCompatible = Value; }
  // Numbers may use DecimalSeparator besides ".".
  bool AllowLocalFormats() const { return FAllowLocalFormats; }
  void SetAllowLocalFormats(bool Value) { FAllowLocalFormats = Value; }
  // The locale's decimal separator for AllowLocalFormats (default ",").
  char16_t DecimalSeparator() const { return FDecimalSeparator; }
  void SetDecimalSeparator(char16_t Value) { FDecimalSeparator = Value; }
  // The message of the last error raised, "" before any.
  const std::string &ErrorMessage() const { return FErrorMessage; }
  // 1 + the line feeds before the current token.
  int32_t LastTokenRow() const;
  // 1 + the characters between the last line feed before the current token
  // and the token.
  int32_t LastTokenColumn() const;
  // The line that holds the current token, without its line break (UTF-8).
  std::string CurrentStatementLine() const;
  // The current token (for callers that drive ParseExpression themselves).
  TSqlTokenType LastTokenType() const { return FLastTokenType; }
  const std::string &LastTokenString() const { return FLastTokenString; }

  // --- the dialect's tables (the same as the free functions of
  // VlmSqlCommand and VlmExpression)
  static std::string GetSqlTypeName(TVlmSqlType Type) { return ::GetSqlTypeName(Type); }
  static int16_t GetVlmType(TVlmSqlType Type) { return ::GetVlmType(Type); }
  static std::string FindComparisonString(TVlmComparisonOperator Op) { return ::FindComparisonString(Op); }
  static int FindFunction(TFunctionId Id) { return ::FindFunction(Id); }

  // --- parsing. Every routine raises ESqlParser on a parse error; trees are
  // returned to the caller, who owns them.
  // Scans from the start and parses one statement.
  [[nodiscard]] std::unique_ptr<TVlmSqlCommand> ParseFirstStatement(TVlmCatalog *Catalog);
  // The next statement, or null when the text is used up.
  [[nodiscard]] std::unique_ptr<TVlmSqlCommand> ParseNextStatement(TVlmCatalog *Catalog);
  // Stores the catalog, goes to the start and scans the first token.
  void InitParsing(TVlmCatalog *Catalog);
  // InitParsing, then one search condition; the rest of the text is not
  // checked.
  [[nodiscard]] std::unique_ptr<TVlmSearchCondition> ParseCondition(TVlmCatalog *Catalog);
  // One expression from the current token.
  [[nodiscard]] std::unique_ptr<TVlmExpression> ParseExpression();
  // Raises the unexpected-token error unless the text is used up.
  void ParseEnd();
  // From the start: one factor.
  [[nodiscard]] std::unique_ptr<TVlmFactor> ParseParameter();

private:
  // A scanner state to come back to. Every backtracking point keeps its own
  // (they nest: "((a) + 1) > 2"), and the state includes the "?" counter so
  // that a parameter scanned twice keeps its name.
  struct TScanState {
    int32_t Pos;
    TSqlTokenType Type;
    std::string Text;
    int32_t TokenPos;
    int32_t ParameterCount;
    int32_t OperandCount;
  };

  // A "(" condition ")" reading that failed: where its error was found
  // (row, column) and the error itself.
  struct TFailedAttempt {
    int32_t Row = 0;
    int32_t Column = 0;
    std::exception_ptr Error;
  };

  // Counts the nesting of conditions, expressions, queries and table
  // references while it lives; past kMaxNestingDepth the parse fails with
  // engine error 187 instead of exhausting the stack.
  class TNestingGuard {
  public:
    explicit TNestingGuard(TSqlParser &AParser);
    ~TNestingGuard() { --FParser.FNestingDepth; }
    TNestingGuard(const TNestingGuard &) = delete;
    TNestingGuard &operator=(const TNestingGuard &) = delete;

  private:
    TSqlParser &FParser;
  };
  static constexpr int32_t kMaxNestingDepth = 512;
  // Operands (literals, columns, parameters, calls, parenthesized
  // expressions) one statement may hold (a condition or expression parsed
  // on its own is not limited); past it the parse fails with
  // engine error 187. Each costs some hundred bytes in the tree and again
  // in a result column's copy, so the memory a statement takes stays
  // bounded (about 100 MB) whatever the size of its text; no statement
  // written by hand or generated for a sensible purpose comes near.
  static constexpr int32_t kMaxOperands = 100000;
  // Counts one operand of the current statement; raises past kMaxOperands.
  void CountOperand();

  // --- scanner (VlmSqlParser.cpp)
  void NextToken();
  bool SkipBlanksAndComments();
  void ScanWord();
  void ScanNumber();
  void ScanDelimited(char16_t Close, char16_t Escape, TSqlTokenType Kind);
  void ScanParameter();
  char16_t Peek(int32_t Offset = 0) const;
  void SetToken(TSqlTokenType Kind, int32_t Length);
  TScanState SaveState() const;
  void RestoreState(const TScanState &State);

  // --- errors
  // The 0-based index of the current token and of the start of its line.
  size_t LastTokenIndex() const;
  size_t LastTokenLineStart() const;
  [[noreturn]] void RaiseError(int16_t Code, const TVlmArgs &Args);
  [[noreturn]] void RaiseUnexpected(TSqlTokenType Expected);
  [[noreturn]] void RaiseUnexpectedText(const std::string &Expected);
  [[noreturn]] void RaiseCharNotAllowed(char16_t C);
  // Consumes the current token when it is Kind, else raises.
  void Expect(TSqlTokenType Kind);
  // Consumes the current token when it is Kind; tells whether it was.
  bool Accept(TSqlTokenType Kind);
  bool Is(TSqlTokenType Kind) const { return FLastTokenType == Kind; }

  // --- names and small pieces (VlmSqlParserExpr.cpp)
  // An identifier, delimited name or string.
  std::string ParseName();
  bool AtName() const;
  // An identifier or delimited name.
  std::string ParseIdentifierOrReference();
  // name {"." name}, joined with dots.
  std::string ParseLabel();
  // Any token but the end of the text; its text.
  std::string ParseAnyToken();
  int32_t ParseIntegerNumber(int32_t Default);

  // --- conditions and expressions (VlmSqlParserExpr.cpp)
  std::unique_ptr<TVlmSearchCondition> ParseSearchCondition();
  std::unique_ptr<TVlmBooleanTerm> ParseBooleanTerm();
  std::unique_ptr<TVlmBooleanFactor> ParseBooleanFactor();
  std::unique_ptr<TVlmBooleanFactor> ParseContains();
  std::unique_ptr<TVlmBooleanFactor> ParsePredicate();
  bool ParseCompareOperator(TVlmComparisonOperator &Op);
  std::unique_ptr<TVlmExpression> ParseExpressionChain();
  std::unique_ptr<TVlmTerm> ParseTerm();
  std::unique_ptr<TVlmFactor> ParseFactor();
  std::unique_ptr<TVlmSqlCaseOperation> ParseCaseBody();
  std::unique_ptr<TVlmSimpleFactor> ParseSimpleFactor();
  std::unique_ptr<TVlmSimpleFactor> MakeLiteral(const TVlmDataType *Type, std::string Text, int32_t Size);
  std::unique_ptr<TVlmSimpleFactor> ParseNumberLiteral();
  std::unique_ptr<TVlmSimpleFactor> ParseStringLiteral();
  std::unique_ptr<TVlmSimpleFactor> ParseTypedLiteral(int16_t ColumnType);
  std::unique_ptr<TVlmSimpleFactor> ParseColumnReference();
  // Whether the token after the current one is "(" (the scanner is left
  // where it was).
  bool NextIsLeftParenthesis();
  std::unique_ptr<TVlmFunction> ParseSqlFunction(int Row);
  std::unique_ptr<TVlmFunction> ParseExtract();
  std::unique_ptr<TVlmFunction> ParseSubString();
  std::unique_ptr<TVlmFunction> ParseTrim();
  std::unique_ptr<TVlmFunction> ParseCast();
  std::unique_ptr<TVlmFunction> ParseCurrentRecordId();
  std::unique_ptr<TVlmFunction> ParseLibraryFunction(const TVlmDataFunc *Func);
  // Arguments "(" a {"," a} ")" with the least and greatest counts.
  void ParseArguments(TVlmFunction &Func, int MinArgs, int MaxArgs);
  std::unique_ptr<TVlmSqlColumnDefinition> ParseDataType();

  // --- statements (VlmSqlParserStmt.cpp)
  std::unique_ptr<TVlmSqlCommand> ParseStatement();
  // BEGIN [TRANSACTION], START TRANSACTION, COMMIT [WORK], ROLLBACK [WORK]
  // when the current token is one of these words, else null. The words are
  // no keywords (tables and columns may bear them): a statement cannot
  // start with an identifier otherwise.
  std::unique_ptr<TVlmSqlCommand> ParseTransaction();
  // Consumes the current token when it is the identifier Word (any case).
  bool AcceptWord(std::string_view Word);
  std::unique_ptr<TVlmSqlQuery> ParseQuery();
  std::unique_ptr<TVlmSqlTableExpression> ParseTableExpression();
  std::unique_ptr<TVlmSqlTableTerm> ParseTableTerm();
  std::unique_ptr<TVlmSqlTablePrimitive> ParseTablePrimary();
  // [ALL] [CORRESPONDING [BY column-list]] after a set operator.
  void ParseSetOperatorOptions(bool &All, std::optional<TVlmNameList> &Corresponding);
  TVlmNameList ParseColumnList();
  std::unique_ptr<TVlmSqlSelectExpression> ParseSelect();
  void ParseSelectItem(TVlmSqlSelectExpression &Select);
  std::unique_ptr<TVlmSqlTableReference> ParseTableReference();
  std::unique_ptr<TVlmSqlSortSpecification> ParseSortSpecification();
  // A bare column reference (INSERT and UPDATE column lists).
  std::unique_ptr<TVlmExpression> ParseBareColumn();
  std::unique_ptr<TVlmSqlCommand> ParseInsert();
  std::unique_ptr<TVlmSqlCommand> ParseUpdate();
  std::unique_ptr<TVlmSqlCommand> ParseDelete();
  std::unique_ptr<TVlmSqlCommand> ParseDrop();
  std::unique_ptr<TVlmSqlCommand> ParseUpdateIndex();
  std::unique_ptr<TVlmSqlCommand> ParseCreateTable();
  std::unique_ptr<TVlmSqlCommand> ParseAlterTable();
  std::unique_ptr<TVlmSqlCommand> ParseCreateIndex();
  std::unique_ptr<TVlmSqlCommand> ParseCreateFulltextIndex();
  // EncryptionGiven (when given) tells whether an ENCRYPTION clause was
  // written.
  void ParseTableOptions(int16_t &Level, std::string &Language, TVlmEncryptionMethod &Encryption,
                         std::string &Key, bool *EncryptionGiven = nullptr);
  // table "." (name | "*" when AllowAll)
  void ParseQualifiedIndexName(std::string &Table, std::string &Index, bool AllowAll);
  std::unique_ptr<TVlmSqlColumnDefinition> ParseColumnDefinition();
  // A table constraint after [CONSTRAINT name]; false when the current token
  // starts none.
  bool ParseConstraint(const std::string &Name, TVlmCandidateKeyDefs &Keys, TVlmForeignKeyDefs &Foreign,
                       TLxObjectList<TVlmSqlCheckConstraint> &Checks);
  // "(" name {"," name} ")" joined by ";".
  std::string ParseKeyColumnNames();

  TVlmCatalog *FCatalog = nullptr;
  bool FIsOdbcCompatible = false;
  bool FAllowLocalFormats = false;
  char16_t FDecimalSeparator = u',';
  std::u16string FStatementText;
  int32_t FParameterCount = 0;
  int32_t FStatementPos = 1;
  std::string FLastTokenString;
  int32_t FLastTokenPos = 1;
  TSqlTokenType FLastTokenType = sqltEndOfStatement;
  std::string FErrorMessage;
  int32_t FNestingDepth = 0;
  int32_t FOperandCount = 0;
  bool FLimitOperands = false;
  // The "(" readings that failed, by the position of the "(" (cleared when
  // parsing starts).
  std::unordered_map<int32_t, TFailedAttempt> FFailedConditions;
};
