// LexiconPack: turns the lexicon's source (data/lexicon/) into the program's
// database image — a new single-file database holding the level-6 heap
// table "Tobrask" (collation "Hungarian_ci_as"; NEV, SZULETETT, ELHUNYT:
// nullable strings of 50; ELETRAJZ: memo; FOTO: blob of 512-byte blocks,
// each value the blob type 0 and the picture's bytes).
//
// The same sources give the same bytes: records are written in file-name
// order, the table's signature is fixed and the container's time stamps
// come from the caller.
#pragma once

#include <string>
#include <vector>

#include "tools/lexicon-pack/LexiconSource.h"

// Writes the image of Persons (pictures read from PortraitDir) to
// OutputFile, replacing it only when the whole image was written. Days: the
// container's time stamps, days since 1899-12-30. Raises std::exception
// (ELexiconSourceError, engine and container errors) with a message naming
// the person where one is concerned.
void PackLexicon(const std::vector<TLexiconPerson> &Persons, const std::string &PortraitDir,
                 const std::string &OutputFile, double Days);

// Days since 1899-12-30 of a Unix time.
double LexiconUnixToDays(long long UnixSeconds);
