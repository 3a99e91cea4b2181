/*
 * Tests the ICU-backed text layer: decoding and encoding bytes per code page, the CP850/ANSI byte
 * tables, language lookup, case mapping and comparison. The fixed code-page tables are checked
 * byte by byte against ICU's own converters, and a code page without a fixed table goes through an
 * ICU converter. Language entries found by name or locale id drive both case mapping and
 * comparison.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include "platform/IcuText.h"

namespace {

// Besides returning the decoded text, a failed IcuDecode also fails the current test.
std::u16string Decode(uint16_t Cp, std::string_view Bytes) {
  std::u16string out;
  EXPECT_TRUE(IcuDecode(Cp, Bytes, out));
  return out;
}

// Our fixed tables agree with ICU's own converters on every byte ICU maps.
TEST(IcuText, CodePageTablesAgreeWithIcuConverters) {
  const std::pair<uint16_t, const char *> pages[] = {
      {1250, "windows-1250"}, {1252, "windows-1252"}, {850, "ibm-850"}};
  for (auto [cp, name] : pages) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(name, &err);
    ASSERT_TRUE(U_SUCCESS(err)) << name;
    for (int b = 0x80; b < 0x100; ++b) {
      char in = static_cast<char>(b);
      UChar out[4];
      err = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &err);
      // Only bytes that ICU maps to a single real character are compared; U+FFFD and 0x1A outputs
      // are skipped.
      if (U_FAILURE(err) || n != 1 || out[0] == 0xFFFD || out[0] == 0x1A)
        continue;
      EXPECT_EQ(Decode(cp, std::string(1, in)), std::u16string(1, out[0])) << name << " byte " << b;
    }
    ucnv_close(cnv);
  }
}

TEST(IcuText, HungarianBytesRoundTripInWindows1250) {
  EXPECT_EQ(Decode(1250, "\xF5\xFB"), u"őű");
  std::string all;
  // Every byte except 0 is decoded and encoded again and must come back unchanged. lost starts
  // true so the check shows that IcuEncode clears it.
  for (int b = 1; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  std::u16string w = Decode(1250, all);
  std::string back;
  bool lost = true;
  ASSERT_TRUE(IcuEncode(1250, w, back, '?', &lost));
  EXPECT_FALSE(lost);
  EXPECT_EQ(back, all);
  back.clear();
  ASSERT_TRUE(IcuEncode(1250, u"Erdey-Grúz Tibor, Őrség, ű, ő", back));
  EXPECT_EQ(Decode(1250, back), u"Erdey-Grúz Tibor, Őrség, ű, ő");
}

TEST(IcuText, UnmappableCharactersBecomeTheDefaultCharacter) {
  std::string out;
  bool lost = false;
  // ő is not in 1252 and the emoji is a surrogate pair, yet each becomes a single '?', and lost is
  // set.
  ASSERT_TRUE(IcuEncode(1252, u"ő\U0001F600x", out, '?', &lost));
  EXPECT_EQ(out, "??x");
  EXPECT_TRUE(lost);
  out.clear();
  ASSERT_TRUE(IcuEncode(1251, u"Жx", out, '?', &lost)); // an ICU converter
  EXPECT_EQ(Decode(1251, out), u"Жx");
  EXPECT_FALSE(IcuIsKnownCodePage(4242));
}

TEST(IcuText, Cp850TablesMapLettersBothWaysAndBoxDrawingToAscii) {
  EXPECT_EQ(IcuCp850ToAnsi(0x82), 0xE9); // é
  EXPECT_EQ(IcuAnsiToCp850(0xE9), 0x82);
  // Box-drawing bytes map to ASCII look-alikes.
  EXPECT_EQ(IcuCp850ToAnsi(0xC4), '-');
  EXPECT_EQ(IcuCp850ToAnsi(0xC5), '+');
  EXPECT_EQ(IcuCp850ToAnsi(0xB3), 0xA6);
  for (int b = 0xA0; b < 0x100; ++b) // every Latin-1 letter survives the trip
    EXPECT_EQ(IcuCp850ToAnsi(IcuAnsiToCp850(static_cast<uint8_t>(b))), b) << b;
}

TEST(IcuText, LanguageTableIsDeterministic) {
  // The name lookup ignores case.
  const TIcuLanguage *hu = IcuFindLanguage("hUNGARIAN");
  ASSERT_NE(hu, nullptr);
  EXPECT_EQ(hu->LocaleId, 0x040Eu);
  EXPECT_EQ(hu->CodePage, 1250);
  EXPECT_EQ(IcuLanguageOfLocaleId(0x040E), hu);
  EXPECT_EQ(IcuFindLanguage("Klingon"), nullptr);
}

TEST(IcuText, CaseMappingKeepsTheLength) {
  const TIcuLanguage *hu = IcuFindLanguage("Hungarian");
  std::u16string s = u"árvíztűrő ß ǆ";
  // The mapping works in place and keeps the length, so ß stays as it is while ǆ becomes Ǆ.
  // IcuExpandedLength counts what a full mapping would produce, which is longer than the 10 units
  // of its input.
  IcuUpper(hu, s.data(), s.data(), s.size());
  EXPECT_EQ(s, u"ÁRVÍZTŰRŐ ß Ǆ");
  IcuLower(hu, s.data(), s.data(), s.size());
  EXPECT_EQ(s, u"árvíztűrő ß ǆ");
  std::u16string t = u"i";
  IcuUpper(IcuFindLanguage("Turkish"), t.data(), t.data(), 1);
  EXPECT_EQ(t, u"İ");
  EXPECT_EQ(IcuExpandedLength(u"Straße æ ﬃ"), 14u);
}

TEST(IcuText, DeleteCharacterSortsLast) {
  const TIcuLanguage *hu = IcuFindLanguage("Hungarian");
  EXPECT_EQ(IcuCompare(*hu, icfIgnoreCase, u"\x7f", u"zs"), 1);
  EXPECT_EQ(IcuCompare(*hu, icfIgnoreCase, u"ab\x7f", u"abzzz"), 1);
  EXPECT_EQ(IcuCompare(*hu, icfIgnoreCase, u"\x7f\x7f", u"\x7f"), 1);
}

} // namespace
