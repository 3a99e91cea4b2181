// lexicon-pack SOURCE_DIR OUTPUT: writes the lexicon's database image from
// the person files of SOURCE_DIR (pictures in SOURCE_DIR/portraits). The
// container's time stamps come from SOURCE_DATE_EPOCH when it is set, else
// from a fixed date, so the same sources give the same bytes.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tools/lexicon-pack/LexiconPack.h"

namespace {
// 2026-01-01 00:00:00 UTC.
constexpr long long kFixedEpoch = 1767225600;
} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: lexicon-pack SOURCE_DIR OUTPUT\n");
    return 2;
  }
  long long epoch = kFixedEpoch;
  if (const char *s = std::getenv("SOURCE_DATE_EPOCH"); s && *s) {
    auto [end, ec] = std::from_chars(s, s + std::strlen(s), epoch);
    if (ec != std::errc() || *end) {
      std::fprintf(stderr, "lexicon-pack: SOURCE_DATE_EPOCH is not a number: %s\n", s);
      return 2;
    }
  }
  try {
    std::vector<TLexiconPerson> persons = LoadLexicon(argv[1]);
    if (persons.empty())
      throw ELexiconSourceError(std::string(argv[1]) + ": no person files");
    PackLexicon(persons, std::string(argv[1]) + "/portraits", argv[2], LexiconUnixToDays(epoch));
    std::printf("lexicon-pack: %zu persons written to %s\n", persons.size(), argv[2]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "lexicon-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
