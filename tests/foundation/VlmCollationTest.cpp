#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmCommon.h"

namespace {

uint32_t Locale(const char *Name, TStrCmpOptions *Options = nullptr) {
  uint32_t id = 0;
  TStrCmpOptions o = 0;
  EXPECT_TRUE(ResolveCollation(Name, id, o)) << Name;
  if (Options)
    *Options = o;
  return id;
}

// Compares UTF-8 literals as UTF-16 under a collation name.
int CmpW(const char *Collation, std::string_view A, std::string_view B) {
  TStrCmpOptions o;
  uint32_t id = Locale(Collation, &o);
  std::u16string a = VlmAnsiToWide(VlmUtf8ToAnsi(A, 0x409), 0x409), b;
  (void)a;
  std::u16string wa, wb;
  for (auto [src, dst] : {std::pair{A, &wa}, std::pair{B, &wb}}) {
    // Literals are UTF-8; widen them through the 1250 table for Hungarian.
    *dst = VlmAnsiToWide(VlmUtf8ToAnsi(src, 0x040E), 0x040E);
  }
  return CompareStrW(wa.data(), wa.size(), wb.data(), wb.size(), o, id);
}

// Compares UTF-8 literals as 8-bit text in the collation's code page.
int CmpA(const char *Collation, std::string_view A, std::string_view B) {
  TStrCmpOptions o;
  uint32_t id = Locale(Collation, &o);
  std::string a = VlmUtf8ToAnsi(A, id), b = VlmUtf8ToAnsi(B, id);
  return CompareStrA(a.data(), a.size(), b.data(), b.size(), o, id);
}

TEST(VlmCollation, CollationNamesResolveWithTheirSuffixes) {
  struct Case {
    const char *Name;
    bool Valid;
    uint32_t Locale;
    TStrCmpOptions Options;
  } cases[] = {
      {"", true, 512, scoLigatureSensitive | scoAccentSensitive},
      {"Velmora", true, 512, scoLigatureSensitive | scoAccentSensitive},
      {"Velmora_CI_AS", true, 512, scoAccentSensitive},
      {"velmora", true, 512, scoAccentSensitive},
      {"Hungarian_ci_as", true, 0x040E, scoAccentSensitive},
      {"HUNGARIAN_CI_AS", true, 0x040E, scoAccentSensitive},
      {"Hungarian", true, 0x040E, scoAccentSensitive},
      {"Hungarian_CS_AI", true, 0x040E, scoCaseSensitive},
      {"Hungarian_ai", true, 0x040E, 0},
      {"Hungarian_as_ci", false, 0, 0},
      {"Martian_ci_as", false, 0, 0},
  };
  for (const auto &c : cases) {
    uint32_t id = 0;
    TStrCmpOptions o = 0xFF;
    EXPECT_EQ(ResolveCollation(c.Name, id, o), c.Valid) << c.Name;
    if (c.Valid) {
      EXPECT_EQ(id, c.Locale) << c.Name;
      EXPECT_EQ(o, c.Options) << c.Name;
    }
  }
  EXPECT_EQ(CodePageOfLocale(0x040E), 1250);
  EXPECT_EQ(CodePageOfLocale(512), 1252);
  EXPECT_EQ(LanguageOfLocale(512), "Velmora");
  EXPECT_EQ(LanguageOfLocale(0x0407), "German");
  EXPECT_EQ(LanguageOfLocale(0x040E), ""); // nine letters do not fit the name buffer
  EXPECT_EQ(LanguageNameOfLocale(0x040E), "Hungarian");
}

TEST(VlmCollation, HungarianAlphabetSortsInHungarianOrder) {
  // Each word sorts strictly before the next one.
  const char *ordered[] = {"a",   "á",   "b",  "c",  "cz", "cs", "csz", "d",  "dz", "dzs", "e",  "é",  "f",
                           "g",   "gz",  "gy", "h",  "i",  "í",  "j",   "k",  "l",  "lz",  "ly", "m",  "n",
                           "nz",  "ny",  "o",  "ó",  "oz", "ö",  "ő",   "öz", "p",  "q",   "r",  "s",  "sz",
                           "szz", "t",   "tz", "ty", "u",  "ú",  "uz",  "ü",  "ű",  "üz",  "v",  "w",  "x",
                           "y",   "z",   "zz", "zs"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_EQ(CmpA("Hungarian_ci_as", ordered[i], ordered[i + 1]), -1) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(CmpW("Hungarian_ci_as", ordered[i + 1], ordered[i]), 1) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(CmpA("Hungarian_ci_as", "Á", "á"), 0);
  EXPECT_EQ(CmpA("Hungarian_ci_as", "ÖRS", "örs"), 0);
  EXPECT_NE(CmpA("Hungarian_ci_as", "a", "á"), 0);
  EXPECT_NE(CmpA("Hungarian_cs_as", "A", "a"), 0);
  EXPECT_EQ(CmpA("Hungarian_ci_ai", "kémia", "KEMIA"), 0);
}

TEST(VlmCollation, BuiltInCollationFollowsItsTables) {
  struct Case {
    const char *Collation, *A, *B;
    int Expected;
  } cases[] = {
      {"Velmora", "Strasse", "Straße", 1},   // ß counts as one s: "Strase" < "Strass"
      {"Velmora_CI_AS", "Strasse", "Straße", 0},
      {"Velmora", "Cafe", "Café", -1},
      {"Velmora", "Café", "Cafés", -1},
      {"Velmora_CI_AI", "Cafe", "Café", 0},
      {"Velmora", "A^B", "A B", 0},
      {"Velmora", "abc\x7f", "abcz", 1},
      {"Velmora", "ABC", "abc", 0},
      {"Velmora_CS_AS", "ABC", "abc", -1},
      {"Velmora", "Ab", "Abc", -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CmpA(c.Collation, c.A, c.B), c.Expected) << c.Collation << ": " << c.A << " vs " << c.B;
}

TEST(VlmCollation, PrefixKeySortsAfterEveryStringItBegins) {
  for (const char *coll : {"Velmora", "Hungarian_ci_as"}) {
    TStrCmpOptions o;
    uint32_t id = Locale(coll, &o);
    auto cmp = [&](std::string a, std::string b) { return CompareStrA(a.data(), a.size(), b.data(), b.size(), o, id); };
    const std::string key("Ab\0", 3);
    EXPECT_EQ(cmp(key, "Abc"), 1) << coll;
    EXPECT_EQ(cmp(key, "Ab"), 1) << coll;
    EXPECT_EQ(cmp(key, "Ac"), -1) << coll;
    EXPECT_EQ(cmp("Abc", key), -1) << coll;
    EXPECT_EQ(cmp(key, key), 0) << coll;
    std::u16string wkey(u"Ab\0", 3), w = u"Abzz";
    EXPECT_EQ(CompareStrW(wkey.data(), wkey.size(), w.data(), w.size(), o, id), 1) << coll;
  }
}

TEST(VlmCollation, AllDeleteStringIsTheHighestUnderEveryCollation) {
  for (const char *coll : {"Velmora", "Hungarian_ci_as", "German_cs_ai"}) {
    TStrCmpOptions o;
    uint32_t id = Locale(coll, &o);
    std::string high(50, '\x7f');
    for (std::string s : {"zzzz", "\xFF\xFF", "Zsuzsa", "~~~", ""})
      EXPECT_EQ(CompareStrA(high.data(), high.size(), s.data(), s.size(), o, id), 1) << coll << " " << s;
  }
}

struct LikeCase {
  const char *Value, *Pattern;
  char Escape;
  bool Expected;
};

void CheckLike(const char *Collation, const std::vector<LikeCase> &Cases) {
  TStrCmpOptions o;
  uint32_t id = Locale(Collation, &o);
  for (const auto &c : Cases) {
    std::string v = VlmUtf8ToAnsi(c.Value, id), p = VlmUtf8ToAnsi(c.Pattern, id);
    const int escape = c.Escape ? static_cast<uint8_t>(c.Escape) : kVlmNoEscape;
    EXPECT_EQ(MatchStrA(v.data(), v.size(), p.data(), p.size(), escape, '%', '_', o, id), c.Expected)
        << Collation << ": '" << c.Value << "' LIKE '" << c.Pattern << "'";
    std::u16string wv = VlmAnsiToWide(v, id), wp = VlmAnsiToWide(p, id);
    EXPECT_EQ(MatchStrW(wv.data(), wv.size(), wp.data(), wp.size(), escape, u'%', u'_', o, id),
              c.Expected)
        << Collation << " (wide): '" << c.Value << "' LIKE '" << c.Pattern << "'";
  }
}

const std::vector<LikeCase> kCommonLike = {
    {"Context", "%text%", 0, true},
    {"xabcx", "%ABC%", 0, true},
    {"", "%", 0, true},
    {"abc", "%", 0, true},
    {"", "%%", 0, false},
    {"a", "%%", 0, true},
    {"", "", 0, true},
    {"a", "", 0, false},
    {"a", "a%%", 0, false},
    {"ab", "a%%", 0, true},
    {"abc", "a_c", 0, true},
    {"ac", "a_c", 0, false},
    {"abbc", "a_c", 0, false},
    {"a%b", "a\\%b", '\\', true},
    {"a%bc", "a\\%b", '\\', false},
    {"axb", "a\\%b", '\\', false},
    {"5%", "5!%", '!', true},
    {"55", "5!%", '!', false},
    {"a\\", "a\\", '\\', true}, // a trailing escape is a literal itself
    {"ab", "a\\", '\\', false},
    {"abcabcabd", "%abc%abd", 0, true},
    {"abcab", "%b%b%", 0, true},
    {"abcab", "%b%b%_", 0, false},
    {"abcab", "%b%b", 0, true},
};

TEST(VlmCollation, LikeMatchesUnderTheBuiltInCollation) {
  CheckLike("Velmora", kCommonLike);
  CheckLike("Velmora", {{"Café", "caf_", 0, true}, {"Cafe", "%é", 0, false}});
}

TEST(VlmCollation, LikeMatchesUnderHungarian) {
  CheckLike("Hungarian_ci_as", kCommonLike);
  CheckLike("Hungarian_ci_as", {
                                   {"a", "%á%", 0, false},
                                   {"Kémia", "%kémia%", 0, true},
                                   {"kémia", "%kemia%", 0, false},
                                   {"Szőnyi Ödön", "%ŐNY%", 0, true},
                                   {"Őrség", "_rség", 0, true},
                               });
}

TEST(VlmCollation, LikeWithManyWildcardsOverALongTextStaysFast) {
  // Without the memo of failed positions this pattern takes exponential time.
  std::string value(20000, 'a');
  std::string pattern = "%a%a%a%a%a%a%a%a%a%a%a%a%b";
  for (const char *coll : {"Velmora", "Hungarian_ci_as"}) {
    TStrCmpOptions o;
    uint32_t id = Locale(coll, &o);
    EXPECT_FALSE(MatchStrA(value.data(), value.size(), pattern.data(), pattern.size(), kVlmNoEscape, '%', '_', o, id));
  }
}

// Without an escape character NUL is a character like any other: "x<NUL>%"
// is "x<NUL>" followed by anything, not "x%".
TEST(VlmCollation, WithoutEscapeCharacterNulIsLiteral) {
  const std::string value("x\0yz", 4), pattern("x\0%", 3), percent("x%", 2);
  const std::u16string wvalue(u"x\0yz", 4), wpattern(u"x\0%", 3), wpercent(u"x%", 2);
  for (const char *coll : {"Velmora", "Hungarian_ci_as"}) {
    TStrCmpOptions o;
    uint32_t id = Locale(coll, &o);
    EXPECT_TRUE(MatchStrA(value.data(), value.size(), pattern.data(), pattern.size(), kVlmNoEscape, '%', '_', o, id))
        << coll;
    EXPECT_FALSE(
        MatchStrA(percent.data(), percent.size(), pattern.data(), pattern.size(), kVlmNoEscape, '%', '_', o, id))
        << coll;
    EXPECT_TRUE(
        MatchStrW(wvalue.data(), wvalue.size(), wpattern.data(), wpattern.size(), kVlmNoEscape, u'%', u'_', o, id))
        << coll;
    EXPECT_FALSE(
        MatchStrW(wpercent.data(), wpercent.size(), wpattern.data(), wpattern.size(), kVlmNoEscape, u'%', u'_', o, id))
        << coll;
  }
}

TEST(VlmCollation, CaseMappingPerCollation) {
  std::string s = VlmUtf8ToAnsi("árvíztűrő tükörfúrógép", 0x040E);
  UpperStrA(s.data(), s.data(), s.size(), 0x040E);
  EXPECT_EQ(VlmAnsiToUtf8(s, 0x040E), "ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP");
  LowerStrA(s.data(), s.data(), s.size(), 0x040E);
  EXPECT_EQ(VlmAnsiToUtf8(s, 0x040E), "árvíztűrő tükörfúrógép");
  std::string b = "abc\xE9\xF7\xFF";
  UpperStrA(b.data(), b.data(), b.size(), 512);
  EXPECT_EQ(b, "ABC\xC9\xF7\x9F");
  LowerStrA(b.data(), b.data(), b.size(), 512);
  EXPECT_EQ(b, "abc\xE9\xF7\xFF");
  std::u16string w = u"\u00ffa";
  UpperStrW(w.data(), w.data(), w.size(), 512);
  EXPECT_EQ(w, u"\u0178A");
}

TEST(VlmCollation, SameNameIgnoresCaseAccentsAndSharpS) {
  EXPECT_TRUE(SameName("Tobrask", "TOBRASK"));
  EXPECT_TRUE(SameName("Straße", "STRASSE"));
  EXPECT_TRUE(SameName("Névsor", "nevsor"));
  EXPECT_FALSE(SameName("NEV", "NEVE"));
}

TEST(VlmCollation, UnknownLocaleRaisesAPlainException) {
  std::string a = "a";
  EXPECT_THROW(CompareStrA(a.data(), 1, a.data(), 1, 0, 0x7777), Exception);
}

} // namespace
