// The lexicon's source files: the format reader, the Windows-1250 checks,
// and the real content in data/lexicon.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tools/lexicon-pack/LexiconSource.h"

namespace {
// The content test below reads the real sources from here.
const std::string kLexiconDir = std::string(VLM_SOURCE_DIR) + "/data/lexicon";
}

TEST(LexiconSource, ParsesHeaderAndJoinsParagraphs) {
  // This shows how paragraphs are formed: lines within a paragraph join with one space, and
  // paragraphs join with CR LF however many blank lines separate them. For example,
  // "Első\nbekezdés." becomes "Első bekezdés.", and the trailing newline is dropped.
  TLexiconPerson p = ParseLexiconPerson("x.txt", "NEV: Irinyi János\nSZULETETT: Albis, 1817. május 18.\n"
                                                 "ELHUNYT:\nFOTO: x.jpg\n\nElső\nbekezdés.\n\n\nMásodik.\n");
  EXPECT_EQ(p.Nev, "Irinyi János");
  EXPECT_EQ(p.Szuletett, "Albis, 1817. május 18.");
  EXPECT_EQ(p.Elhunyt, "");
  EXPECT_EQ(p.Foto, "x.jpg");
  EXPECT_EQ(p.Eletrajz, "Első bekezdés.\r\nMásodik.");
}

// The cases are a missing NEV, fields out of order, a FOTO value with parent-directory steps, no
// blank line after the header, an empty biography and an empty NEV. Each error must point at the
// offending line.
TEST(LexiconSource, FormatErrorsNameFileAndLine) {
  const struct {
    const char *text;
    const char *where;
  } cases[] = {
      {"SZULETETT: a\n", "f.txt:1:"},
      {"NEV: a\nELHUNYT: b\n", "f.txt:2:"},
      {"NEV: a\nSZULETETT:\nELHUNYT:\nFOTO: ../../etc/passwd\n\nx\n", "f.txt:4:"},
      {"NEV: a\nSZULETETT:\nELHUNYT:\nFOTO:\nx\n", "f.txt:5:"},
      {"NEV: a\nSZULETETT:\nELHUNYT:\nFOTO:\n\n\n", "f.txt:6:"},
      {"NEV:\nSZULETETT:\nELHUNYT:\nFOTO:\n\nx\n", "f.txt:1:"},
  };
  for (const auto &c : cases) {
    try {
      ParseLexiconPerson("f.txt", c.text);
      ADD_FAILURE() << c.text;
    } catch (const ELexiconSourceError &e) {
      // rfind with position 0 is a prefix test: the message must begin "file:line:".
      EXPECT_EQ(std::string(e.what()).rfind(c.where, 0), 0u) << e.what();
    }
  }
}

TEST(LexiconSource, Cp1250ConversionNamesTheOffendingCharacter) {
  TLexiconPerson p;
  p.FileName = "a.txt";
  p.Nev = "Próba Ödön";
  // Characters that have a Windows-1250 form convert to one byte each.
  EXPECT_EQ(LexiconToCp1250(p, "NEV", "őű ŐŰ"), "\xF5\xFB \xD5\xDB");
  try {
    LexiconToCp1250(p, "ELETRAJZ", "a → b");
    FAIL();
  } catch (const ELexiconSourceError &e) {
    // The message names the file, the person, the field, the character and its code point.
    EXPECT_STREQ(e.what(),
                 "a.txt: Próba Ödön: ELETRAJZ: the character \"→\" (U+2192) has no Windows-1250 form");
  }
  // A character outside the Basic Multilingual Plane has no form either and must throw.
  EXPECT_THROW(LexiconToCp1250(p, "NEV", "😀"), ELexiconSourceError);
  // With kLexiconShortTextMax as the limit, 50 characters pass and 51 throw.
  EXPECT_THROW(LexiconToCp1250(p, "NEV", std::string(51, 'a'), kLexiconShortTextMax), ELexiconSourceError);
  EXPECT_NO_THROW(LexiconToCp1250(p, "NEV", std::string(50, 'a'), kLexiconShortTextMax));
}

TEST(LexiconContent, EveryPersonFitsTheTable) {
  std::vector<TLexiconPerson> persons = LoadLexicon(kLexiconDir);
  // At least 100 persons are required.
  ASSERT_GE(persons.size(), 100u);
  std::set<std::string> names;
  size_t withPicture = 0;
  for (const TLexiconPerson &p : persons) {
    SCOPED_TRACE(p.FileName);
    // insert().second is false when the name is already in the set.
    EXPECT_TRUE(names.insert(p.Nev).second) << "duplicate name";
    EXPECT_NO_THROW(LexiconToCp1250(p, "NEV", p.Nev, kLexiconShortTextMax));
    EXPECT_NO_THROW(LexiconToCp1250(p, "SZULETETT", p.Szuletett, kLexiconShortTextMax));
    EXPECT_NO_THROW(LexiconToCp1250(p, "ELHUNYT", p.Elhunyt, kLexiconShortTextMax));
    std::string bio = LexiconToCp1250(p, "ELETRAJZ", p.Eletrajz);
    // The length is measured after conversion, in Windows-1250 bytes.
    EXPECT_GE(bio.size(), 400u);
    if (!p.Foto.empty()) {
      ++withPicture;
      EXPECT_TRUE(std::filesystem::is_regular_file(kLexiconDir + "/portraits/" + p.Foto)) << p.Foto;
    }
  }
  // More than half of the persons have a portrait, but not every one.
  EXPECT_GT(withPicture, persons.size() / 2);
  EXPECT_LT(withPicture, persons.size()); // some persons have no picture
}
