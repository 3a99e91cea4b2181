// CsvReader: reads comma-separated text (RFC 4180, UTF-8) record by record
// for the shell's .import:
//   - fields are separated by ",", records end at CR LF, LF or a lone CR;
//   - a field that starts with '"' is quoted: it runs to the next '"' that is
//     not doubled, may hold commas and line breaks, and "" stands for one
//     '"'; after its closing quote only a separator or the record's end may
//     follow;
//   - an unquoted field takes every character up to the separator; a '"'
//     inside it is an error (the writer forgot to quote the field);
//   - a UTF-8 byte order mark at the very start is skipped, and a record
//     that is one empty line is skipped (a blank line at the end of a file).
// Errors name the line on which the bad record starts; bytes are passed on
// as they are (the caller checks the text's encoding).
#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

class ECsvError : public std::runtime_error {
public:
  ECsvError(const std::string &Message, int64_t Line) : std::runtime_error(Message), FLine(Line) {}
  int64_t Line() const { return FLine; }

private:
  int64_t FLine;
};

class TCsvReader {
public:
  explicit TCsvReader(std::istream &In) : FIn(In) {}
  // Reads the next record into Fields; false at the end of the input.
  // Raises ECsvError for a malformed record.
  bool Next(std::vector<std::string> &Fields);
  // The line on which the record last read starts (from 1).
  int64_t RecordLine() const { return FRecordLine; }
  // Bytes consumed so far (for progress reports).
  int64_t Position() const { return FConsumed; }
  // Whether field I of the record last read was quoted (an empty unquoted
  // field stands for no value, an empty quoted one for an empty text).
  bool Quoted(size_t I) const { return I < FQuoted.size() && FQuoted[I]; }

private:
  int Get();
  int Peek();
  std::istream &FIn;
  int64_t FLine = 1;
  int64_t FRecordLine = 0;
  int64_t FConsumed = 0;
  bool FStarted = false;
  std::vector<bool> FQuoted;
};
