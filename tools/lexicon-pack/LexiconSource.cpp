/*
 * Parses the lexicon's person files and converts their texts to Windows-1250. LoadLexicon collects
 * the directory's .txt files, sorts them and hands each text to ParseLexiconPerson. That function
 * splits the text into lines, checks the four header keys by position, the picture name and the
 * blank fifth line, and folds the rest into paragraphs. LexiconToCp1250 fails on the first
 * character that does not encode to one Windows-1250 byte, or on a text over its limit. Every
 * format error is an ELexiconSourceError whose message starts with the file name.
 */
#include "tools/lexicon-pack/LexiconSource.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/IcuText.h"

namespace {

// The message reads "file:line: what", with Line counted from 1.
[[noreturn]] void Fail(const std::string &File, size_t Line, const std::string &What) {
  throw ELexiconSourceError(File + ":" + std::to_string(Line) + ": " + What);
}

// Splits on LF and drops a trailing CR, so CR LF files parse like LF files. A final newline adds
// no empty line, and a last line without one is still kept.
std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(Text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Only blanks and tabs are trimmed; a line of nothing else becomes empty.
std::string Trim(const std::string &S) {
  size_t b = S.find_first_not_of(" \t");
  if (b == std::string::npos)
    return {};
  size_t e = S.find_last_not_of(" \t");
  return S.substr(b, e - b + 1);
}

} // namespace

TLexiconPerson ParseLexiconPerson(const std::string &FileName, const std::string &Text) {
  std::vector<std::string> lines = SplitLines(Text);
  TLexiconPerson p;
  p.FileName = FileName;
  const char *keys[] = {"NEV:", "SZULETETT:", "ELHUNYT:", "FOTO:"};
  std::string *fields[] = {&p.Nev, &p.Szuletett, &p.Elhunyt, &p.Foto};
  for (size_t i = 0; i < 4; ++i) {
    // rfind at position 0 is a prefix test, so each key must open its line exactly, with nothing
    // before it. The value after the key is trimmed.
    if (i >= lines.size() || lines[i].rfind(keys[i], 0) != 0)
      Fail(FileName, i + 1, std::string("expected \"") + keys[i] + "\"");
    *fields[i] = Trim(lines[i].substr(std::string(keys[i]).size()));
  }
  if (p.Nev.empty())
    Fail(FileName, 1, "the name is empty");
  // A picture name with '/' or ".." is refused, so only a name inside the portrait directory can
  // be given.
  if (p.Foto.find('/') != std::string::npos || p.Foto.find("..") != std::string::npos)
    Fail(FileName, 4, "the picture must be a plain file name");
  // The fifth line must be truly empty after CR removal; a line holding only blanks fails.
  if (lines.size() < 5 || !lines[4].empty())
    Fail(FileName, 5, "expected a blank line after the header");
  std::vector<std::string> paragraphs;
  std::string current;
  // Lines are trimmed and joined with one blank inside a paragraph, and runs of blank lines split
  // paragraphs. For example "a", " b", "", "", "c" gives "a b\r\nc".
  for (size_t i = 5; i < lines.size(); ++i) {
    std::string line = Trim(lines[i]);
    if (line.empty()) {
      if (!current.empty())
        paragraphs.push_back(current);
      current.clear();
    } else {
      current += current.empty() ? line : " " + line;
    }
  }
  if (!current.empty())
    paragraphs.push_back(current);
  if (paragraphs.empty())
    Fail(FileName, 6, "the biography is empty");
  for (size_t i = 0; i < paragraphs.size(); ++i)
    p.Eletrajz += (i ? "\r\n" : "") + paragraphs[i];
  return p;
}

std::vector<TLexiconPerson> LoadLexicon(const std::string &Dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // An error opening the directory lands in ec and is reported after the loop.
  for (const auto &entry : std::filesystem::directory_iterator(Dir, ec))
    if (entry.is_regular_file() && entry.path().extension() == ".txt")
      files.push_back(entry.path());
  if (ec)
    throw ELexiconSourceError(Dir + ": " + ec.message());
  // All files lie in one directory, so sorting the paths sorts them by file name, which fixes the
  // order of the records.
  std::sort(files.begin(), files.end());
  std::vector<TLexiconPerson> persons;
  for (const auto &f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
      throw ELexiconSourceError(f.string() + ": cannot be read");
    persons.push_back(ParseLexiconPerson(f.filename().string(), text.str()));
  }
  return persons;
}

std::string LexiconToCp1250(const TLexiconPerson &Person, const char *Field, const std::string &Utf8,
                            size_t MaxChars) {
  std::u16string wide = IcuUtf8ToUtf16(Utf8);
  std::string out;
  for (size_t i = 0; i < wide.size();) {
    // One code point: a surrogate pair counts as one character.
    size_t n = (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size()) ? 2 : 1;
    std::u16string_view cp(wide.data() + i, n);
    i += n;
    std::string one;
    bool lost = false;
    // A code point fails when ICU cannot encode it, replaces it with '?', or yields anything other
    // than exactly one byte.
    if (!IcuEncode(1250, cp, one, '?', &lost) || lost || one.size() != 1) {
      std::string ch = IcuUtf16ToUtf8(cp);
      // The code point is rebuilt from a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, shown as "U+1F600".
      unsigned value = n == 2 ? 0x10000u + ((cp[0] - 0xD800u) << 10) + (cp[1] - 0xDC00u) : cp[0];
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", value);
      throw ELexiconSourceError(Person.FileName + ": " + Person.Nev + ": " + Field + ": the character \"" +
                                ch + "\" (" + code + ") has no Windows-1250 form");
    }
    out += one;
  }
  // Each character is one byte here, so the size is the character count. MaxChars 0 means no
  // limit, and with 50 a 51-byte text fails.
  if (MaxChars && out.size() > MaxChars)
    throw ELexiconSourceError(Person.FileName + ": " + Person.Nev + ": " + Field + " is " +
                              std::to_string(out.size()) + " characters long, at most " +
                              std::to_string(MaxChars) + " fit");
  return out;
}
