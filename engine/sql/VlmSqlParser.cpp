// The parser's tables, its scanner and its error helpers.
//
// Scanner invariants:
//  1. FStatementPos is the 1-based index of the next UTF-16 unit to scan;
//     it never passes FStatementText.size() + 1.
//  2. After NextToken, FLastTokenPos is where the current token starts,
//     FLastTokenType its kind and FLastTokenString its text (UTF-8).
//  3. At the end of the text the token is sqltEndOfStatement with the text
//     "<end of statement>", and every later NextToken yields it again.
#include "engine/sql/VlmSqlParser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/sql/VlmDataFuncs.h"
#include "platform/IcuText.h"

namespace {

// Pairs a text with a token kind; the keyword, symbol and display-name tables share this row so
// that SqlTokenTypeText can search all three the same way.
struct TKeywordRow {
  const char *Word;
  TSqlTokenType Kind;
};

// Searched in order; the first exact match of the upper-cased word wins.
// Every word is reserved. AT, CONTAINING and DAT only reserve the word.
const std::array<TKeywordRow, 91> kKeywords = {{
    {"ACTION", sqltAction},
    {"ADD", sqltAdd},
    {"ALL", sqltAll},
    {"ALTER", sqltAlter},
    {"AND", sqltAnd},
    {"ANY", sqltAny},
    {"AS", sqltAs},
    {"ASC", sqltAsc},
    {"ASCENDING", sqltAsc},
    {"AT", sqltAt},
    {"BETWEEN", sqltBetween},
    {"BOTH", sqltBoth},
    {"BY", sqltBy},
    {"CASCADE", sqltCascade},
    {"CASE", sqltCase},
    {"CHECK", sqltCheck},
    {"COLLATE", sqltCollate},
    {"COLUMN", sqltColumn},
    {"CONSTRAINT", sqltConstraint},
    {"CONTAINING", sqltContaining},
    {"CONTAINS", sqltContains},
    {"CORRESPONDING", sqltCorresponding},
    {"CREATE", sqltCreate},
    {"CROSS", sqltCross},
    {"DAT", sqltDat},
    {"DEFAULT", sqltDefault},
    {"DELETE", sqltDelete},
    {"DESC", sqltDesc},
    {"DESCENDING", sqltDesc},
    {"DICTIONARY", sqltDictionary},
    {"DIV", sqltDiv},
    {"DISTINCT", sqltDistinct},
    {"DROP", sqltDrop},
    {"ENCRYPTION", sqltEncryption},
    {"ELSE", sqltElse},
    {"END", sqltEnd},
    {"ESCAPE", sqltEscape},
    {"EXCEPT", sqltExcept},
    {"EXISTS", sqltExists},
    {"FALSE", sqltFalse},
    {"FOR", sqltFor},
    {"FOREIGN", sqltForeign},
    {"FROM", sqltFrom},
    {"FULL", sqltFull},
    {"FULLTEXTINDEX", sqltFulltextIndex},
    {"GROUP", sqltGroup},
    {"HAS", sqltHas},
    {"HAVING", sqltHaving},
    {"IN", sqltIn},
    {"INDEX", sqltIndex},
    {"INNER", sqltInner},
    {"INSERT", sqltInsert},
    {"INTERSECT", sqltIntersect},
    {"INTO", sqltInto},
    {"IS", sqltIs},
    {"JOIN", sqltJoin},
    {"KEY", sqltKey},
    {"LEADING", sqltLeading},
    {"LEFT", sqltLeft},
    {"LEVEL", sqltLevel},
    {"LIKE", sqltLike},
    {"MOD", sqltMod},
    {"MODIFY", sqltModify},
    {"NO", sqltNo},
    {"NOT", sqltNot},
    {"NULL", sqltNull},
    {"ON", sqltOn},
    {"OR", sqltOr},
    {"ORDER", sqltOrder},
    {"OUTER", sqltOuter},
    {"PASSWORD", sqltPassword},
    {"PRECISION", sqltPrecision},
    {"PRIMARY", sqltPrimary},
    {"REFERENCES", sqltReferences},
    {"RENAME", sqltRename},
    {"RIGHT", sqltRight},
    {"SELECT", sqltSelect},
    {"SET", sqltSet},
    {"SOME", sqltSome},
    {"TABLE", sqltTable},
    {"THEN", sqltThen},
    {"TO", sqltTo},
    {"TOP", sqltTop},
    {"TRAILING", sqltTrailing},
    {"TRUE", sqltTrue},
    {"UNION", sqltUnion},
    {"UNIQUE", sqltUnique},
    {"UPDATE", sqltUpdate},
    {"VALUES", sqltValues},
    {"WHEN", sqltWhen},
    {"WHERE", sqltWhere},
}};

// Display texts of the symbols (the scanner has its own case analysis).
const std::array<TKeywordRow, 19> kSymbols = {{
    {"(", sqltLeftParenthesis},
    {")", sqltRightParenthesis},
    {",", sqltComma},
    {";", sqltSemicolon},
    {"*", sqltAsterisk},
    {".", sqltDot},
    {"=", sqltEqual},
    {"!=", sqltNotEqual},
    {"+", sqltPlus},
    {":", sqltParameter},
    {"-", sqltMinus},
    {"/", sqltDivisor},
    {"%", sqltMod},
    {"!", sqltExclamationMark},
    {">", sqltGreater},
    {">=", sqltEqualOrGreater},
    {"<", sqltLess},
    {"<=", sqltEqualOrLess},
    {"|", sqltPipe},
}};

// Texts for the token kinds that have no fixed spelling, used only to name such a kind in error
// messages.
const std::array<TKeywordRow, 6> kDisplayNames = {{
    {"<data type>", sqltDataType},
    {"<end of statement>", sqltEndOfStatement},
    {"<identifier>", sqltIdentifier},
    {"<name of table, index, column etc.>", sqltReference},
    {"<string>", sqltString},
    {"<number>", sqltNumber},
}};

// Also stands in as the token text when the scanner reaches the end, so errors report "<end of
// statement>" as the text found.
const char *const kEndOfStatementText = "<end of statement>";

bool IsAsciiLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }
// Only these six German umlauts are accepted beyond ASCII letters; any other non-ASCII letter is
// rejected by NextToken with error 45.
bool IsUmlaut(char16_t C) {
  return C == u'ä' || C == u'ö' || C == u'ü' || C == u'Ä' || C == u'Ö' || C == u'Ü';
}
// Only the ASCII digits 0 to 9 count.
bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }
// A character that may start a word or a named parameter.
bool IsWordStart(char16_t C) { return IsAsciiLetter(C) || IsUmlaut(C); }
// A character that may continue a word ("a-b" is one word).
bool IsIdentChar(char16_t C) { return IsWordStart(C) || C == u'ß' || IsDigit(C) || C == u'-' || C == u'_'; }
// Only these four count as blanks; any other control character, such as a form feed, reaches the
// end of NextToken and raises error 45.
bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r'; }

// Changes only the bytes 'a' to 'z', so the UTF-8 bytes of an umlaut stay as they are; keyword
// matching therefore only depends on ASCII letters.
std::string UpperAscii(std::string Text) {
  for (char &c : Text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return Text;
}

} // namespace

// Each table is searched in turn and the first row of the kind returns, so sqltMod gives "%"
// rather than "MOD", sqltAsc gives "ASC", and sqltPlus gives "+" even though "||" also scans as
// sqltPlus.
std::string SqlTokenTypeText(TSqlTokenType Kind) {
  // The last hit wins among keywords, display names and symbols, so the
  // symbols are looked at first.
  for (const TKeywordRow &r : kSymbols)
    if (r.Kind == Kind)
      return r.Word;
  for (const TKeywordRow &r : kDisplayNames)
    if (r.Kind == Kind)
      return r.Word;
  for (const TKeywordRow &r : kKeywords)
    if (r.Kind == Kind)
      return r.Word;
  // A kind found in no table gives an empty text.
  return {};
}

namespace {
// Text between two Quote characters, a Quote inside written twice.
std::string Quoted(std::string_view Text, char Quote) {
  // For example Quoted("it's", '\'') gives 'it''s'. It works byte by byte, which suits UTF-8
  // because no byte of a multi-byte sequence equals an ASCII quote.
  std::string out(1, Quote);
  for (char c : Text) {
    out += c;
    if (c == Quote)
      out += c;
  }
  return out + Quote;
}
} // namespace

std::string SqlQuoteString(std::string_view Text) { return Quoted(Text, '\''); }

std::string SqlQuoteName(std::string_view Name) {
  // A name stays bare only if it starts with an ASCII letter and holds nothing but ASCII letters,
  // digits, '-' and '_'; an empty name or one with an umlaut is always quoted, although the
  // scanner reads umlauts in bare words.
  bool plain = !Name.empty() && IsAsciiLetter(static_cast<unsigned char>(Name[0]));
  for (char c : Name)
    plain = plain && (IsAsciiLetter(static_cast<unsigned char>(c)) ||
                      IsDigit(static_cast<unsigned char>(c)) || c == '-' || c == '_');
  if (plain) {
    // Even a well-formed name is quoted when it is a keyword, TIME, DATE or TIMESTAMP, or when
    // FindFunctionByName gives no negative result or TVlmDataFunc::FindDataFunc gives a non-null
    // one; for example "order" becomes "order" in double quotes.
    std::string upper = UpperAscii(std::string(Name));
    for (const TKeywordRow &r : kKeywords)
      plain = plain && upper != r.Word;
    plain = plain && upper != "TIME" && upper != "DATE" && upper != "TIMESTAMP" &&
            FindFunctionByName(Name) < 0 && TVlmDataFunc::FindDataFunc(Name) == nullptr;
  }
  return plain ? std::string(Name) : Quoted(Name, '"');
}

// Splits at every dot and quotes each part on its own, keeping a "*" part bare: "a.order" gives
// a."order" and "t.*" stays t.*; an empty part between two dots becomes "".
std::string SqlQuoteDottedName(std::string_view Name) {
  std::string text;
  for (size_t start = 0;;) {
    size_t dot = Name.find('.', start);
    std::string_view part =
        Name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    text += part == "*" ? std::string(part) : SqlQuoteName(part);
    if (dot == std::string_view::npos)
      return text;
    text += '.';
    start = dot + 1;
  }
}

// ------------------------------------------------------------ properties

void TSqlParser::SetStatementText(std::string_view Utf8) { FStatementText = IcuUtf8ToUtf16(Utf8); }

// Turns the 1-based FLastTokenPos into a 0-based index; at the end of the text the position is
// size + 1, so the index is clamped to the text's size.
size_t TSqlParser::LastTokenIndex() const {
  return std::min(static_cast<size_t>(FLastTokenPos - 1), FStatementText.size());
}

// Searches backwards from the character before the token for a LF; for "SELECT\nx" with the token
// x at index 7, the LF at 6 gives a line start of 7. Only LF ends a line here, so a CR alone does
// not start a new row.
size_t TSqlParser::LastTokenLineStart() const {
  size_t lf =
      FStatementText.rfind(u'\n', LastTokenIndex() == 0 ? std::u16string::npos : LastTokenIndex() - 1);
  return LastTokenIndex() == 0 || lf == std::u16string::npos ? 0 : lf + 1;
}

// The row is 1 plus the number of LFs before the token, matching the LF-only rule of
// LastTokenLineStart.
int32_t TSqlParser::LastTokenRow() const {
  auto begin = FStatementText.begin();
  return 1 + static_cast<int32_t>(std::count(begin, begin + static_cast<ptrdiff_t>(LastTokenIndex()), u'\n'));
}

// The column counts UTF-16 units from the line start, so a character outside the BMP takes two
// columns.
int32_t TSqlParser::LastTokenColumn() const {
  return static_cast<int32_t>(LastTokenIndex() - LastTokenLineStart()) + 1;
}

// The line runs from the token's line start to the first CR or LF, so a CR before the LF is left
// out of the text.
std::string TSqlParser::CurrentStatementLine() const {
  size_t start = LastTokenLineStart();
  size_t end = FStatementText.find_first_of(u"\r\n", start);
  if (end == std::u16string::npos)
    end = FStatementText.size();
  return IcuUtf16ToUtf8(std::u16string_view(FStatementText).substr(start, end - start));
}

// ------------------------------------------------------------ errors

void TSqlParser::RaiseError(int16_t Code, const TVlmArgs &Args) {
  // FErrorMessage is set before the throw so that the message stays readable on the parser after a
  // caller catches the exception.
  ESqlParser e(Code, kSqlParserUnitName, CurrentStatementLine(), LastTokenRow(), LastTokenColumn(), Args,
               FLastTokenString);
  FErrorMessage = e.Message();
  throw e;
}

void TSqlParser::RaiseUnexpectedText(const std::string &Expected) {
  // Error 56 gets the expected text and the current token text as its arguments.
  EVlmSqlUnexpectedToken e(56, kSqlParserUnitName, CurrentStatementLine(), LastTokenRow(), LastTokenColumn(),
                           TVlmArgs{Expected, FLastTokenString}, FLastTokenString);
  FErrorMessage = e.Message();
  throw e;
}

// A kind that SqlTokenTypeText cannot name is reported with an empty expected text.
void TSqlParser::RaiseUnexpected(TSqlTokenType Expected) { RaiseUnexpectedText(SqlTokenTypeText(Expected)); }

void TSqlParser::RaiseCharNotAllowed(char16_t C) {
  // The position reported is the one in FLastTokenPos: in NextToken that is the bad character
  // itself, but in ScanNumber or ScanParameter it is the start of the token that contains it.
  std::string text = IcuUtf16ToUtf8(std::u16string(1, C));
  ESqlParser e(45, kSqlParserUnitName, CurrentStatementLine(), LastTokenRow(), LastTokenColumn(),
               TVlmArgs{text}, text);
  FErrorMessage = e.Message();
  throw e;
}

void TSqlParser::Expect(TSqlTokenType Kind) {
  // Expect consumes a mandatory token and throws otherwise, while Accept consumes an optional one
  // and leaves the scanner unmoved on a mismatch.
  if (FLastTokenType != Kind)
    RaiseUnexpected(Kind);
  NextToken();
}

bool TSqlParser::Accept(TSqlTokenType Kind) {
  if (FLastTokenType != Kind)
    return false;
  NextToken();
  return true;
}

// ------------------------------------------------------------ scanner state

TSqlParser::TScanState TSqlParser::SaveState() const {
  // The parameter and operand counts are part of the snapshot, so a "?" scanned during an attempt
  // that is later undone gets the same Param number when it is scanned again.
  return {FStatementPos, FLastTokenType, FLastTokenString, FLastTokenPos, FParameterCount, FOperandCount};
}

void TSqlParser::RestoreState(const TScanState &State) {
  FStatementPos = State.Pos;
  FLastTokenType = State.Type;
  FLastTokenString = State.Text;
  FLastTokenPos = State.TokenPos;
  FParameterCount = State.ParameterCount;
  FOperandCount = State.OperandCount;
}

// ------------------------------------------------------------ scanner

char16_t TSqlParser::Peek(int32_t Offset) const {
  // Positions outside the text read as 0, which is no blank, digit or word character, so every
  // scanning loop stops at the end without a bounds check of its own.
  size_t i = static_cast<size_t>(FStatementPos - 1 + Offset);
  return i < FStatementText.size() ? FStatementText[i] : char16_t{0};
}

// Takes Length UTF-16 units from the current position as the token text and moves past them; the
// caller must have set FLastTokenPos already.
void TSqlParser::SetToken(TSqlTokenType Kind, int32_t Length) {
  FLastTokenType = Kind;
  FLastTokenString = IcuUtf16ToUtf8(
      std::u16string_view(FStatementText).substr(static_cast<size_t>(FStatementPos - 1), Length));
  FStatementPos += Length;
}

// Skips blanks and comments; false at the end of the text.
bool TSqlParser::SkipBlanksAndComments() {
  const int32_t size = static_cast<int32_t>(FStatementText.size());
  for (;;) {
    while (FStatementPos <= size && IsBlank(Peek()))
      ++FStatementPos;
    if (FStatementPos > size)
      return false;
    char16_t c = Peek(), d = Peek(1);
    // "--" and "//" always start a comment, even between operands: "5--3" reads as 5 followed by a
    // comment. The LF itself is left for the blank loop.
    bool lineComment = (c == u'-' && d == u'-') || (c == u'/' && d == u'/');
    if (lineComment) {
      while (FStatementPos <= size && Peek() != u'\n')
        ++FStatementPos;
    } else if (c == u'/' && d == u'*') {
      FStatementPos += 2;
      while (FStatementPos <= size && !(Peek() == u'*' && Peek(1) == u'/'))
        ++FStatementPos;
      FStatementPos = std::min(FStatementPos + 2, size + 1);
    } else {
      return true;
    }
  }
}

void TSqlParser::NextToken() {
  if (!SkipBlanksAndComments()) {
    FLastTokenPos = FStatementPos;
    FLastTokenType = sqltEndOfStatement;
    FLastTokenString = kEndOfStatementText;
    return;
  }
  // The token start is recorded before any scanning, so the error positions of the helpers point
  // at the token's first character.
  FLastTokenPos = FStatementPos;
  char16_t c = Peek(), d = Peek(1);
  switch (c) {
  case u'(':
    return SetToken(sqltLeftParenthesis, 1);
  case u')':
    return SetToken(sqltRightParenthesis, 1);
  case u',':
    return SetToken(sqltComma, 1);
  case u';':
    return SetToken(sqltSemicolon, 1);
  case u'*':
    return SetToken(sqltAsterisk, 1);
  case u'+':
    return SetToken(sqltPlus, 1);
  case u'.':
    return SetToken(sqltDot, 1);
  case u'=':
    return SetToken(sqltEqual, 1);
  case u'%':
    return SetToken(sqltMod, 1);
  case u'-':
    return SetToken(sqltMinus, 1);
  case u'/':
    return SetToken(sqltDivisor, 1);
  case u'!':
    return d == u'=' ? SetToken(sqltNotEqual, 2) : SetToken(sqltExclamationMark, 1);
  case u'>':
    return d == u'=' ? SetToken(sqltEqualOrGreater, 2) : SetToken(sqltGreater, 1);
  case u'<':
    if (d == u'=')
      return SetToken(sqltEqualOrLess, 2);
    // "<>" yields the same token as "!=".
    return d == u'>' ? SetToken(sqltNotEqual, 2) : SetToken(sqltLess, 1);
  case u'|':
    // "||" concatenates (it shares the token of addition); a lone "|" has
    // no meaning in the dialect.
    if (d != u'|')
      RaiseCharNotAllowed(c);
    return SetToken(sqltPlus, 2);
  case u'\'':
    return ScanDelimited(u'\'', u'\'', sqltString);
  case u'"':
    return ScanDelimited(u'"', u'"', sqltReference);
  case u'[':
    // A bracketed name closes at "]", and "[[" inside it stands for one "[".
    return ScanDelimited(u']', u'[', sqltReference);
  case u'$': {
    // "$name" is a reference whose text drops the "$"; a "$" alone gives an empty reference, and
    // digits may follow directly, as in "$1".
    int32_t len = 1;
    while (IsIdentChar(Peek(len)))
      ++len;
    SetToken(sqltReference, len);
    FLastTokenString.erase(0, 1);
    return;
  }
  case u':':
  case u'?':
    return ScanParameter();
  default:
    break;
  }
  if (IsDigit(c))
    return ScanNumber();
  if (IsWordStart(c))
    return ScanWord();
  RaiseCharNotAllowed(c);
}

void TSqlParser::ScanWord() {
  int32_t len = 1;
  while (IsIdentChar(Peek(len)))
    ++len;
  // A keyword is only recognised as the whole word, because '-' and '_' continue a word;
  // "select-x" is therefore an identifier.
  SetToken(sqltIdentifier, len);
  std::string upper = UpperAscii(FLastTokenString);
  for (const TKeywordRow &r : kKeywords)
    if (upper == r.Word) {
      FLastTokenType = r.Kind;
      return;
    }
}

void TSqlParser::ScanNumber() {
  int32_t len = 0;
  // Digits, '_', '.', ':' and, with local formats, the decimal separator all extend the number, so
  // "1_000.5" is one token; its text is left for later stages to interpret.
  auto numberChar = [this](char16_t C) {
    return IsDigit(C) || C == u'_' || C == u'.' || C == u':' ||
           (FAllowLocalFormats && C == FDecimalSeparator);
  };
  while (numberChar(Peek(len)))
    ++len;
  // A trailing comma belongs to a list, not to the number.
  if (Peek(len - 1) == u',')
    --len;
  // The exponent follows the body: "1.5e-3" takes 'e', the sign and its digits.
  if (Peek(len) == u'E' || Peek(len) == u'e') {
    ++len;
    if (Peek(len) == u'+' || Peek(len) == u'-')
      ++len;
    while (IsDigit(Peek(len)))
      ++len;
  }
  // Because '-' continues a word, "12-3" raises error 45 at the '-', and so does "12ab" at the
  // 'a'; a minus after a number needs a blank.
  if (IsIdentChar(Peek(len)))
    RaiseCharNotAllowed(Peek(len));
  SetToken(sqltNumber, len);
}

// A delimited token that starts at the current position: characters up to
// Close; Escape written twice stands for one Escape, and a single Escape
// ends the token as well. String literals and double-quoted names use their
// delimiter as both ("''" is one apostrophe); "[name]" ends at "]" and
// takes "[[" for one "[".
void TSqlParser::ScanDelimited(char16_t Close, char16_t Escape, TSqlTokenType Kind) {
  const size_t size = FStatementText.size();
  // FStatementPos is the 1-based position of the opening character, which is also the 0-based
  // index of the character after it.
  size_t i = static_cast<size_t>(FStatementPos); // after the opening character (0-based)
  std::u16string text;
  for (;;) {
    if (i >= size) {
      // For an unterminated token the position goes to the end and the found text becomes "<end of
      // statement>"; the error still points at the opening delimiter, because FLastTokenPos is
      // left unchanged.
      FStatementPos = static_cast<int32_t>(size) + 1;
      FLastTokenString = kEndOfStatementText;
      RaiseUnexpectedText(IcuUtf16ToUtf8(std::u16string(1, Close)));
    }
    char16_t c = FStatementText[i++];
    if (c == Escape && i < size && FStatementText[i] == Escape) {
      text += c;
      ++i;
    } else if (c == Close || c == Escape) {
      break;
    } else {
      text += c;
    }
  }
  // i is the 0-based index after the closing character, so adding 1 makes it 1-based. The token
  // text holds the unescaped content without its delimiters, so it can be shorter than its span in
  // the source.
  FStatementPos = static_cast<int32_t>(i) + 1;
  FLastTokenType = Kind;
  FLastTokenString = IcuUtf16ToUtf8(text);
}

void TSqlParser::ScanParameter() {
  char16_t c = Peek();
  // "?" is allowed only in ODBC mode and is named Param1, Param2, and so on, numbered by
  // FParameterCount.
  if (c == u'?') {
    if (!FIsOdbcCompatible)
      RaiseCharNotAllowed(c);
    FStatementPos += 1;
    FLastTokenType = sqltParameter;
    FLastTokenString = "Param" + VlmIntToStr(++FParameterCount);
    return;
  }
  // ":name" is allowed only outside ODBC mode.
  if (FIsOdbcCompatible)
    RaiseCharNotAllowed(c);
  // The name must start with a letter; a ":" at the end of the text names
  // itself.
  const bool atEnd = FStatementPos >= static_cast<int32_t>(FStatementText.size());
  char16_t first = Peek(1);
  if (!IsWordStart(first))
    RaiseCharNotAllowed(atEnd ? c : first);
  // len 2 already covers the ':' and the first letter; the ':' is then cut, so ":Id" gives the
  // parameter text "Id".
  int32_t len = 2;
  while (IsIdentChar(Peek(len)))
    ++len;
  SetToken(sqltParameter, len);
  FLastTokenString.erase(0, 1);
}
