/*
 * Splits comma-separated text into records, reading one byte at a time. Get counts each byte it
 * takes, so Position gives the offset. Next keeps FLine for the line the reader is on and
 * FRecordLine for the line where the current record began, which RecordLine and the error messages
 * report. The byte order mark is checked only on the first call to Next, so the reader must start
 * at the beginning of the text.
 */
#include "tools/vlmsql/CsvReader.h"

int TCsvReader::Get() {
  const int c = FIn.get();
  if (c != std::char_traits<char>::eof())
    ++FConsumed;
  return c;
}

int TCsvReader::Peek() { return FIn.peek(); }

bool TCsvReader::Next(std::vector<std::string> &Fields) {
  constexpr int kEof = std::char_traits<char>::eof();
  if (!FStarted) {
    FStarted = true;
    if (Peek() == 0xEF) {
      const std::string bom = "\xEF\xBB\xBF";
      std::string head;
      for (size_t i = 0; i < bom.size() && Peek() == static_cast<unsigned char>(bom[i]); ++i)
        head += static_cast<char>(Get());
      if (head != bom)
        throw ECsvError("the text starts with a broken byte order mark", 1);
    }
  }
  for (;;) {
    Fields.clear();
    FQuoted.clear();
    if (Peek() == kEof)
      return false;
    FRecordLine = FLine;
    const int64_t start = FConsumed;
    std::string field;
    bool lineEnd = false;
    while (!lineEnd) {
      int c = Get();
      const bool quoted = c == '"';
      if (quoted) {
        // A quoted field.
        for (;;) {
          c = Get();
          if (c == kEof)
            throw ECsvError("a quoted field is not closed (its quote opens on line " +
                                std::to_string(FRecordLine) + ")",
                            FRecordLine);
          if (c == '"') {
            if (Peek() == '"') {
              Get();
              field += '"';
              continue;
            }
            break;
          }
          // A CR LF inside a quoted field counts as one line, at the LF; a lone CR counts as a
          // line by itself.
          if (c == '\n' || (c == '\r' && Peek() != '\n'))
            ++FLine;
          field += static_cast<char>(c);
        }
        c = Get();
        if (c != ',' && c != '\n' && c != '\r' && c != kEof)
          throw ECsvError("text follows the closing quote of a field", FRecordLine);
      } else {
        while (c != ',' && c != '\n' && c != '\r' && c != kEof) {
          if (c == '"')
            throw ECsvError("a quote inside a field that is not quoted", FRecordLine);
          field += static_cast<char>(c);
          c = Get();
        }
      }
      Fields.push_back(std::move(field));
      FQuoted.push_back(quoted);
      field.clear();
      if (c == ',')
        continue;
      // A record made of nothing but its line end consumed one byte, or none at the end of input;
      // for "\r\n" this is measured before the LF is taken. A line holding only "," still yields
      // two empty fields.
      const bool bare = FConsumed - start == (c == kEof ? 0 : 1);
      if (c == '\r' && Peek() == '\n')
        Get();
      if (c != kEof)
        ++FLine;
      lineEnd = true;
      if (bare) { // an empty line
        Fields.clear();
        FQuoted.clear();
      }
    }
    if (Fields.empty())
      continue;
    return true;
  }
}
