// LexiconSource: the lexicon's human-edited source — one UTF-8 text file per
// person in data/lexicon/ — read, checked and converted to the table's
// Windows-1250 texts.
//
// A person file:
//   NEV: <name>            the four header lines, in this order
//   SZULETETT: <place, date>
//   ELHUNYT: <place, date> (empty for a living person)
//   FOTO: <file in portraits/> (empty: no picture)
//   <blank line>
//   <paragraph> [<blank line> <paragraph>]...
// Paragraphs are joined with one CR LF in the stored biography.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One person, texts in UTF-8.
struct TLexiconPerson {
  std::string FileName; // "irinyi-janos.txt"
  std::string Nev;
  std::string Szuletett;
  std::string Elhunyt;
  std::string Foto;     // file name inside portraits/, empty for none
  std::string Eletrajz; // paragraphs joined with "\r\n"
};

// A source file that breaks the format; the message names file and line.
class ELexiconSourceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Maximum length of the three short texts, in Windows-1250 characters.
constexpr size_t kLexiconShortTextMax = 50;

// Parses one person file's text.
TLexiconPerson ParseLexiconPerson(const std::string &FileName, const std::string &Text);

// Reads every "*.txt" of Dir in file-name order.
std::vector<TLexiconPerson> LoadLexicon(const std::string &Dir);

// The Windows-1250 bytes of a UTF-8 text of a person. Raises
// ELexiconSourceError naming the person, the field and the character when a
// character has no Windows-1250 form, or when a short text is too long.
std::string LexiconToCp1250(const TLexiconPerson &Person, const char *Field, const std::string &Utf8,
                            size_t MaxChars = 0);
