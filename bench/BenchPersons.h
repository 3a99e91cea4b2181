// BenchPersons: the generated lexicon of the benchmarks — persons with a
// Hungarian name, birth and death texts, a biography of about 1 KB (1 in 100
// holding kPhrase) and a place number, and 1,000 places; written as the
// tables Tobrask (NEV, SZULETETT, ELHUNYT, ELETRAJZ, HELY) and Helyek (ID,
// NEV) of a directory database through the table files. The same seed gives
// the same persons on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern const char *const kBenchCollation; // "Hungarian_ci_as"
extern const char *const kBenchPhrase;    // "kémia"

struct TPerson {
  std::string Nev, Szuletett, Elhunyt, Eletrajz; // UTF-8
  int32_t Hely;
};

// Rows persons; Places receives the 1,000 place names.
std::vector<TPerson> MakePersons(int Rows, std::vector<std::string> &Places);
// Text in code page 1250 (throws when the code page is missing).
std::string Cp1250(const std::string &Utf8);
// Writes both tables into directory Dir (throws on failure).
void WriteVelmora(const std::string &Dir, const std::vector<TPerson> &Persons,
                  const std::vector<std::string> &Places);
