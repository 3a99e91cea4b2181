/*
 * Incrementally cuts UTF-8 input into statements with a byte-level state machine. Add appends to
 * FBuffer and scans as far as it can decide. A choice that hangs on a byte not yet fed returns
 * early, and the next Add rescans from the same FPos. Finish scans to the end in whatever mode it
 * is in, queues any pending statement and resets the scan state, while Next hands statements out
 * in order. Advance keeps FLine and FColumn in step with FPos, and StartStatement and EndStatement
 * take a statement's text and position from them.
 */
#include "StatementSplitter.h"

namespace {

bool IsAsciiLetter(unsigned char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(unsigned char C) { return C >= '0' && C <= '9'; }
bool IsBlankChar(unsigned char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

// The second byte of Ä Ö Ü ä ö ü (after 0xC3); ß is 0xC3 0x9F.
bool IsUmlautTail(unsigned char C) {
  return C == 0x84 || C == 0x96 || C == 0x9C || C == 0xA4 || C == 0xB6 || C == 0xBC;
}

} // namespace

void TStatementSplitter::Add(std::string_view Text) {
  FBuffer.append(Text);
  Scan(false);
}

void TStatementSplitter::Finish() {
  Scan(true);
  // Because Scan(true) stops in any mode, an open literal or comment after the last token stays in
  // the statement. FLine and FColumn are not reset, so later input keeps counting from here.
  if (FStarted)
    EndStatement(FBuffer.size());
  FBuffer.clear();
  FPos = 0;
  FMode = TMode::Normal;
  FStarted = false;
}

bool TStatementSplitter::Next(TSqlStatementText &Statement) {
  if (FReady.empty())
    return false;
  Statement = std::move(FReady.front());
  FReady.pop_front();
  return true;
}

bool TStatementSplitter::IsBlank() const {
  // A pending token, an open literal or an open block comment means the next line continues a
  // statement.
  if (FStarted || (FMode != TMode::Normal && FMode != TMode::LineComment))
    return false;
  for (size_t i = FPos; i < FBuffer.size(); ++i)
    if (!IsBlankChar(static_cast<unsigned char>(FBuffer[i])))
      return false;
  return true;
}

void TStatementSplitter::SkipLines(int Lines) {
  FBuffer.clear();
  FPos = 0;
  FMode = TMode::Normal;
  FStarted = false;
  // The skipped lines never pass through Advance, so the position is moved here by hand.
  FLine += Lines;
  FColumn = 1;
}

void TStatementSplitter::Advance(size_t Count) {
  // Continuation bytes 0x80..0xBF add nothing. "é" (C3 A9) adds 1 and a 4-byte sequence led by F0
  // adds 2, the surrogate pair UTF-16 needs.
  for (size_t i = 0; i < Count; ++i, ++FPos) {
    const auto c = static_cast<unsigned char>(FBuffer[FPos]);
    if (c == '\n') {
      ++FLine;
      FColumn = 1;
    } else if ((c & 0xC0) != 0x80) {
      // a lead byte: one UTF-16 unit, two for a 4-byte sequence
      FColumn += (c & 0xF8) == 0xF0 ? 2 : 1;
    }
  }
}

void TStatementSplitter::StartStatement() {
  // Only the first token fixes the start; later tokens leave it alone.
  if (FStarted)
    return;
  FStarted = true;
  FStart = FPos;
  FStartLine = FLine;
  FStartColumn = FColumn;
}

void TStatementSplitter::EndStatement(size_t End) {
  size_t end = End;
  // Only blanks are trimmed, so "x -- c\n;" yields "x -- c" with the comment kept.
  while (end > FStart && IsBlankChar(static_cast<unsigned char>(FBuffer[end - 1])))
    --end;
  FReady.push_back({FBuffer.substr(FStart, end - FStart), FStartLine, FStartColumn});
  FStarted = false;
}

bool TStatementSplitter::IsWordStart(size_t Pos, size_t &Length, bool &NeedMore) const {
  const auto c = static_cast<unsigned char>(FBuffer[Pos]);
  NeedMore = false;
  if (IsAsciiLetter(c)) {
    Length = 1;
    return true;
  }
  if (c != 0xC3)
    return false;
  // A 0xC3 as the last byte cannot be judged yet, so the caller waits instead of misreading it.
  if (Pos + 1 >= FBuffer.size()) {
    NeedMore = true;
    return false;
  }
  Length = 2;
  return IsUmlautTail(static_cast<unsigned char>(FBuffer[Pos + 1]));
}

bool TStatementSplitter::IsIdentChar(size_t Pos, size_t &Length, bool &NeedMore) const {
  const auto c = static_cast<unsigned char>(FBuffer[Pos]);
  NeedMore = false;
  if (IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '_') {
    Length = 1;
    return true;
  }
  if (c != 0xC3)
    return false;
  if (Pos + 1 >= FBuffer.size()) {
    NeedMore = true;
    return false;
  }
  Length = 2;
  const auto t = static_cast<unsigned char>(FBuffer[Pos + 1]);
  // ß (0x9F) may continue a word but cannot start one.
  return IsUmlautTail(t) || t == 0x9F;
}

void TStatementSplitter::Scan(bool Final) {
  // A decision that needs a byte beyond the buffer waits for more input,
  // unless the input has ended.
  auto peek = [&](size_t Offset, unsigned char &C) {
    if (FPos + Offset >= FBuffer.size())
      return false;
    C = static_cast<unsigned char>(FBuffer[FPos + Offset]);
    return true;
  };
  while (FPos < FBuffer.size()) {
    const auto c = static_cast<unsigned char>(FBuffer[FPos]);
    unsigned char next = 0;
    const bool hasNext = peek(1, next);
    // Quotes, comment openers, "[[" and exponents all depend on the byte after this one.
    const bool waitNext = !hasNext && !Final;
    switch (FMode) {
    case TMode::Normal: {
      if (IsBlankChar(c)) {
        Advance(1);
        break;
      }
      if (c == ';') {
        if (FStarted)
          EndStatement(FPos);
        Advance(1);
        // drop what is done so that the buffer holds only pending text
        FBuffer.erase(0, FPos);
        FPos = 0;
        break;
      }
      if ((c == '-' && next == '-') || (c == '/' && (next == '/' || next == '*'))) {
        FMode = next == '*' ? TMode::BlockComment : TMode::LineComment;
        Advance(2);
        break;
      }
      // At the end of the input a lone "-" or "/" falls through as a token of its own.
      if ((c == '-' || c == '/') && waitNext)
        return;
      size_t len = 0;
      bool needMore = false;
      if (IsWordStart(FPos, len, needMore)) {
        StartStatement();
        FMode = TMode::Word;
        Advance(len);
        break;
      }
      if (needMore && !Final)
        return;
      // Any other byte, such as an operator or punctuation, is a one-byte token and keeps Normal
      // mode.
      StartStatement();
      if (c == '\'')
        FMode = TMode::String;
      else if (c == '"')
        FMode = TMode::Name;
      else if (c == '[')
        FMode = TMode::Bracket;
      else if (c == '$' || c == ':')
        FMode = TMode::Word;
      else if (IsDigit(c))
        FMode = TMode::Number;
      Advance(1);
      break;
    }
    case TMode::String:
    case TMode::Name: {
      const unsigned char quote = FMode == TMode::String ? '\'' : '"';
      if (c != quote) {
        Advance(1);
        break;
      }
      // A quote at the buffer's end may be the first of a doubled quote.
      if (waitNext)
        return;
      if (next == quote) {
        Advance(2);
        break;
      }
      FMode = TMode::Normal;
      Advance(1);
      break;
    }
    case TMode::Bracket:
      if (c == '[' && waitNext)
        return;
      if (c == '[' && next == '[') {
        Advance(2);
        break;
      }
      // "[[" was handled above, so a single "[" here ends the name, like "]".
      if (c == ']' || c == '[')
        FMode = TMode::Normal;
      Advance(1);
      break;
    case TMode::LineComment:
      if (c == '\n')
        FMode = TMode::Normal;
      Advance(1);
      break;
    case TMode::BlockComment:
      if (c == '*' && waitNext)
        return;
      if (c == '*' && next == '/') {
        FMode = TMode::Normal;
        Advance(2);
        break;
      }
      Advance(1);
      break;
    case TMode::Word: {
      size_t len = 0;
      bool needMore = false;
      if (IsIdentChar(FPos, len, needMore)) {
        Advance(len);
        break;
      }
      // No Advance: the byte that ends the word is rescanned in Normal mode, so "a;" still ends at
      // ";".
      if (needMore && !Final)
        return;
      FMode = TMode::Normal;
      break;
    }
    case TMode::Number:
      if (IsDigit(c) || c == '_' || c == '.' || c == ':') {
        Advance(1);
        break;
      }
      if (c == 'e' || c == 'E') {
        if (waitNext)
          return;
        FMode = TMode::Exponent;
        // "1e-5" takes "e-" together, while in "1e;" only "e" is taken.
        Advance(next == '+' || next == '-' ? 2 : 1);
        break;
      }
      // No Advance, so the byte is rescanned in Normal mode.
      FMode = TMode::Normal;
      break;
    case TMode::Exponent:
      if (IsDigit(c)) {
        Advance(1);
        break;
      }
      FMode = TMode::Normal;
      break;
    }
  }
}
