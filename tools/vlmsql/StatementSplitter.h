// StatementSplitter: cuts the shell's input (UTF-8 text, fed line by line)
// into SQL statements at ";", reading the text the way the engine's scanner
// does, so that a ";" ends a statement only where the scanner would see the
// ";" token:
//   'text'        string literal; '' stands for one apostrophe
//   "name"        delimited name; "" stands for one double quote
//   [name]        delimited name up to "]"; "[[" stands for one "[", a
//                 single "[" also ends it
//   -- // ...     comment up to the end of the line
//   /* ... */     comment; one left open runs to the end of the input
//   words         a letter (a-z, A-Z, ä ö ü Ä Ö Ü) and the identifier
//                 characters after it (those, ß, digits, "-", "_"); so
//                 "a--b" is one word, not a comment. "$" and ":" start
//                 names the same way.
//   numbers       digits, "_", ".", ":", then an exponent ("e", a sign,
//                 digits)
// A statement's text runs from its first token to its last character
// before the ";" (trailing blanks dropped); leading blanks and comments are
// not part of it. Empty statements (";;", a comment alone) are dropped.
//
// Positions are counted as the engine counts them in a statement: lines by
// line feeds from 1, columns in UTF-16 code units from 1.
#pragma once

#include <deque>
#include <string>
#include <string_view>

struct TSqlStatementText {
  std::string Text;
  int Line = 1;   // input line of the statement's first character
  int Column = 1; // its column in that line
};

class TStatementSplitter {
public:
  // Appends input text; statements it completes are queued for Next.
  void Add(std::string_view Text);
  // Ends the input: text after the last ";" that holds a token becomes the
  // last statement (an open literal or comment included: the engine reports
  // it). The splitter is empty and ready for new input afterwards.
  void Finish();
  // Takes the oldest queued statement; false when none is queued.
  bool Next(TSqlStatementText &Statement);
  // True when nothing but blanks and closed comments is pending: the next
  // line starts a new statement (or may be a shell command).
  bool IsBlank() const;
  // Drops the pending text (blanks and comments only, see IsBlank) and
  // counts Lines input lines that were consumed elsewhere.
  void SkipLines(int Lines);

private:
  enum class TMode { Normal, String, Name, Bracket, LineComment, BlockComment, Word, Number, Exponent };
  // Scans as far as the buffer allows (everything when Final).
  void Scan(bool Final);
  // Moves past Count bytes, keeping the line and column.
  void Advance(size_t Count);
  void StartStatement();
  void EndStatement(size_t End);
  bool IsWordStart(size_t Pos, size_t &Length, bool &NeedMore) const;
  bool IsIdentChar(size_t Pos, size_t &Length, bool &NeedMore) const;

  std::string FBuffer;
  size_t FPos = 0; // next byte to scan
  TMode FMode = TMode::Normal;
  bool FStarted = false; // a token of the pending statement was seen
  size_t FStart = 0;     // its first byte
  int FStartLine = 1, FStartColumn = 1;
  int FLine = 1, FColumn = 1; // position of FBuffer[FPos]
  std::deque<TSqlStatementText> FReady;
};
