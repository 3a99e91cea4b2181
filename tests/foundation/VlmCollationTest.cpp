#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "LexiconNames.h"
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
  const char *ordered[] = {"a",  "á", "b",  "c",   "cz", "cs", "csz", "d", "dz", "dzs", "e",  "é",
                           "f",  "g", "gz", "gy",  "h",  "i",  "í",   "j", "k",  "l",   "lz", "ly",
                           "m",  "n", "nz", "ny",  "o",  "ó",  "oz",  "ö", "ő",  "öz",  "p",  "q",
                           "r",  "s", "sz", "szz", "t",  "tz", "ty",  "u", "ú",  "uz",  "ü",  "ű",
                           "üz", "v", "w",  "x",   "y",  "z",  "zz",  "zs"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_EQ(CmpA("Hungarian_ci_as", ordered[i], ordered[i + 1]), -1)
        << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(CmpW("Hungarian_ci_as", ordered[i + 1], ordered[i]), 1)
        << ordered[i + 1] << " > " << ordered[i];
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
      {"Velmora", "Strasse", "Straße", 1}, // ß counts as one s: "Strase" < "Strass"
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
    auto cmp = [&](std::string a, std::string b) {
      return CompareStrA(a.data(), a.size(), b.data(), b.size(), o, id);
    };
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

// A prefix key's ligature-expanded length decides how much of the other
// text is compared: 8-bit texts in the code page and their UTF-16 forms
// must give the same answers (ASCII, accented and ß texts, either side).
TEST(VlmCollation, EightBitAndWidePrefixKeysCompareAlike) {
  TStrCmpOptions o;
  const uint32_t id = Locale("Hungarian_ci_as", &o);
  const char *texts[] = {"Stra",   "Straß", "Strasse", "Strassen", "Szőke",
                         "Szőkeß", "Erdős", "Erdőss",  "Ábel",     "Abel"};
  for (const char *k : texts)
    for (const char *t : texts) {
      std::string key = VlmUtf8ToAnsi(k, id) + '\0', text = VlmUtf8ToAnsi(t, id);
      std::u16string wkey = VlmAnsiToWide(key, id), wtext = VlmAnsiToWide(text, id);
      EXPECT_EQ(CompareStrA(key.data(), key.size(), text.data(), text.size(), o, id),
                CompareStrW(wkey.data(), wkey.size(), wtext.data(), wtext.size(), o, id))
          << k << "+NUL vs " << t;
      EXPECT_EQ(CompareStrA(text.data(), text.size(), key.data(), key.size(), o, id),
                CompareStrW(wtext.data(), wtext.size(), wkey.data(), wkey.size(), o, id))
          << t << " vs " << k << "+NUL";
    }
}

// The lexicon's names in the order the list shows them: Hungarian letters
// ("Cs" after "C", "Sz" after "S", "Zs" after "Z", "ö" after "o"), and
// hyphens and apostrophes weigh nothing at the first level ("'Sigmond Elek"
// among the S names, "Erdey-Grúz" next to "Erdey").
TEST(VlmCollation, LexiconNamesSortInHungarianWordOrder) {
  const std::vector<std::string> names = LexiconSourceNames();
  const std::vector<std::string> expected = LexiconNamesInHungarianOrder();
  ASSERT_EQ(expected.size(), 111u);
  TStrCmpOptions o;
  const uint32_t id = Locale("Hungarian_ci_as", &o);
  std::vector<std::string> ansi, sorted;
  for (const std::string &n : names)
    ansi.push_back(VlmUtf8ToAnsi(n, id));
  std::sort(ansi.begin(), ansi.end(), [&](const std::string &A, const std::string &B) {
    return CompareStrA(A.data(), A.size(), B.data(), B.size(), o, id) < 0;
  });
  for (const std::string &a : ansi)
    sorted.push_back(VlmAnsiToUtf8(a, id));
  EXPECT_EQ(sorted, expected);
  // UTF-16 texts sort the same way, and the highest string stays last.
  std::vector<std::u16string> wide;
  for (const std::string &a : ansi)
    wide.push_back(VlmAnsiToWide(a, id));
  for (size_t i = 1; i < wide.size(); ++i)
    EXPECT_LT(CompareStrW(wide[i - 1].data(), wide[i - 1].size(), wide[i].data(), wide[i].size(), o, id), 0)
        << sorted[i - 1] << " < " << sorted[i];
  const std::string high(50, '\x7f');
  for (const std::string &a : ansi)
    EXPECT_EQ(CompareStrA(high.data(), high.size(), a.data(), a.size(), o, id), 1) << VlmAnsiToUtf8(a, id);
}

// Hyphens and apostrophes weigh nothing at the first level and only order
// texts that are otherwise equal; blanks and other punctuation keep their
// weight. The same for every language collation, 8-bit and UTF-16.
TEST(VlmCollation, WordSortIgnoresHyphensAndApostrophesFirst) {
  const std::vector<std::vector<std::string>> orders = {
      {"cooa", "co-op", "coop", "coopa", "cop"},
      {"Sasa", "'Sigmond", "Sigmond", "Sigmonda", "Sz"},
      {"a.bd", "ab c", "abc", "ab-d"},
      {"don't", "dont", "donu"},
  };
  for (const char *coll : {"Hungarian_ci_as", "English_cs_as", "German_ci_ai"}) {
    TStrCmpOptions o;
    const uint32_t id = Locale(coll, &o);
    for (const auto &order : orders)
      for (size_t i = 1; i < order.size(); ++i) {
        const std::string a = VlmUtf8ToAnsi(order[i - 1], id), b = VlmUtf8ToAnsi(order[i], id);
        EXPECT_LT(CompareStrA(a.data(), a.size(), b.data(), b.size(), o, id), 0)
            << coll << ": " << order[i - 1] << " < " << order[i];
        EXPECT_GT(CompareStrA(b.data(), b.size(), a.data(), a.size(), o, id), 0)
            << coll << ": " << order[i] << " > " << order[i - 1];
        const std::u16string wa = VlmAnsiToWide(a, id), wb = VlmAnsiToWide(b, id);
        EXPECT_LT(CompareStrW(wa.data(), wa.size(), wb.data(), wb.size(), o, id), 0)
            << coll << " (wide): " << order[i - 1];
      }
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
    EXPECT_EQ(MatchStrW(wv.data(), wv.size(), wp.data(), wp.size(), escape, u'%', u'_', o, id), c.Expected)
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
    EXPECT_FALSE(
        MatchStrA(value.data(), value.size(), pattern.data(), pattern.size(), kVlmNoEscape, '%', '_', o, id));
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
    EXPECT_TRUE(
        MatchStrA(value.data(), value.size(), pattern.data(), pattern.size(), kVlmNoEscape, '%', '_', o, id))
        << coll;
    EXPECT_FALSE(MatchStrA(percent.data(), percent.size(), pattern.data(), pattern.size(), kVlmNoEscape, '%',
                           '_', o, id))
        << coll;
    EXPECT_TRUE(MatchStrW(wvalue.data(), wvalue.size(), wpattern.data(), wpattern.size(), kVlmNoEscape, u'%',
                          u'_', o, id))
        << coll;
    EXPECT_FALSE(MatchStrW(wpercent.data(), wpercent.size(), wpattern.data(), wpattern.size(), kVlmNoEscape,
                           u'%', u'_', o, id))
        << coll;
  }
}

// The literal prefix of a LIKE pattern (an index range starts there) reads
// escapes as the matcher does: an escaped wildcard or escape is literal, a
// trailing escape is itself, and without an escape character (kVlmNoEscape
// or another character) nothing is escaped. A pattern without wildcards is
// all prefix, and the matcher must then accept the prefix as its value.
TEST(VlmCollation, LikePrefixStopsAtTheFirstUnescapedWildcard) {
  const struct {
    const char16_t *Pattern;
    int Escape;
    const char16_t *Prefix;
    bool Literal; // no unescaped wildcard
  } cases[] = {
      {u"", kVlmNoEscape, u"", true},         {u"abc", kVlmNoEscape, u"abc", true},
      {u"ab%cd", kVlmNoEscape, u"ab", false}, {u"ab_cd%", kVlmNoEscape, u"ab", false},
      {u"%ab", kVlmNoEscape, u"", false},     {u"a\\%b", kVlmNoEscape, u"a\\", false},
      {u"a\\%b", u'\\', u"a%b", true},        {u"a\\_b%", u'\\', u"a_b", false},
      {u"a\\\\%", u'\\', u"a\\", false},      {u"ab\\", u'\\', u"ab\\", true},
      {u"a!%b!!c_", u'!', u"a%b!c", false},   {u"a!xb", u'!', u"axb", true},
      {u"a!%b", u'\\', u"a!", false},         {u"Gy\u0151%z\u0151", kVlmNoEscape, u"Gy\u0151", false},
  };
  TStrCmpOptions o;
  const uint32_t id = Locale("Hungarian_ci_as", &o);
  for (const auto &c : cases) {
    const std::u16string pattern = c.Pattern;
    SCOPED_TRACE(std::string(pattern.begin(), pattern.end()) + " escape " + std::to_string(c.Escape));
    const std::u16string prefix = VlmLikePrefix(pattern, c.Escape);
    EXPECT_EQ(prefix, std::u16string(c.Prefix));
    if (c.Literal) {
      EXPECT_TRUE(MatchStrW(prefix.data(), prefix.size(), pattern.data(), pattern.size(), c.Escape, u'%',
                            u'_', o, id));
    }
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

// Tricky texts for the comparisons below: Hungarian double letters and their
// doubled forms, case, accents, ligatures, hyphens and apostrophes, the
// circumflex and DEL of the built-in collation, the highest string.
const char *const kTrickyTexts[] = {
    "",         " ",       "a",      "A",     "á",     "Á",     "ä",    "b",
    "c",        "C",       "cs",     "Cs",    "CS",    "cS",    "ccs",  "cscs",
    "csa",      "cza",     "d",      "dz",    "dzs",   "ddzs",  "gy",   "ggy",
    "gya",      "ly",      "lly",    "ny",    "sz",    "ssz",   "ty",   "zs",
    "zzs",      "o",       "ö",      "ő",     "Ö",     "Ő",     "u",    "ü",
    "ű",        "Strasse", "Straße", "ß",     "ss",    "co-op", "coop", "cop",
    "'Sigmond", "Sigmond", "Sa",     "a b",   "ab",    "a-b",   "a.b",  "A^B",
    "A B",      "Cafe",    "Café",   "Cafés", "x\x7f", "xz",    "ÿ",    "\x7f\x7f\x7f",
    "1",        "10",      "9",
};

// A key per text, compared bytewise, orders texts exactly as the comparison
// does, for every kind of collation, 8-bit and UTF-16.
TEST(VlmCollation, CollationKeysOrderAsTheComparison) {
  for (const char *coll : {"Hungarian_ci_as", "Hungarian_cs_as", "Hungarian_ci_ai", "German_cs_ai", "Velmora",
                           "Velmora_CI_AS", "Velmora_ci_ai"}) {
    TStrCmpOptions o;
    const uint32_t id = Locale(coll, &o);
    std::vector<std::string> texts, keysA, keysW;
    std::vector<std::u16string> wide;
    for (const char *t : kTrickyTexts) {
      texts.push_back(VlmUtf8ToAnsi(t, id));
      wide.push_back(VlmAnsiToWide(texts.back(), id));
      keysA.emplace_back();
      CollationKeyA(texts.back().data(), texts.back().size(), o, id, keysA.back());
      keysW.emplace_back();
      CollationKeyW(wide.back().data(), wide.back().size(), o, id, keysW.back());
    }
    for (size_t i = 0; i < texts.size(); ++i)
      for (size_t j = 0; j < texts.size(); ++j) {
        const std::string &a = texts[i], &b = texts[j];
        int cmp = CompareStrA(a.data(), a.size(), b.data(), b.size(), o, id);
        EXPECT_EQ(CompareCollationKeys(keysA[i], keysA[j]), cmp)
            << coll << ": " << kTrickyTexts[i] << " vs " << kTrickyTexts[j];
        int cmpW = CompareStrW(wide[i].data(), wide[i].size(), wide[j].data(), wide[j].size(), o, id);
        EXPECT_EQ(CompareCollationKeys(keysW[i], keysW[j]), cmpW)
            << coll << " (wide): " << kTrickyTexts[i] << " vs " << kTrickyTexts[j];
      }
  }
}

// LIKE over 8-bit text answers as the collator does, also where the quick
// byte search cannot decide alone (double letters, ignorable soft hyphen,
// ligatures, accents, case).
TEST(VlmCollation, QuickLikeOverBytesAgreesWithTheCollator) {
  const char *const values[] = {
      "kémia",  "KÉMIA",    "Kemia",         "a kémiai",
      "kocsi",  "kocSi",    "kodzsi",        "Szőnyi Ödön",
      "Straße", "Strasse",  "ke\xc2\xadmia", "soft\xc2\xadhyphen",
      "co-op",  "'Sigmond", "Gyöngyös",      "ggy",
      "Szz",    "xzsx",     "abc",           "",
  };
  const char *const patterns[] = {
      "%kémia%", "%KÉMIA%", "%kemia%", "%c%",   "%cs%", "%s%", "%z%",   "%zs%",
      "%dz%",    "%ss%",    "%ß%",     "%ő%",   "%o%",  "%ön", "%-%",   "%'%",
      "%y%",     "%gy%",    "k_mia",   "%a_c%", "%",    "a%c", "%m%a%", "%sof%",
  };
  for (const char *coll :
       {"Hungarian_ci_as", "Hungarian_cs_as", "Hungarian_ci_ai", "German_ci_as", "English_cs_ai"}) {
    TStrCmpOptions o;
    const uint32_t id = Locale(coll, &o);
    for (const char *value : values)
      for (const char *pattern : patterns) {
        const std::string v = VlmUtf8ToAnsi(value, id), p = VlmUtf8ToAnsi(pattern, id);
        const std::u16string wv = VlmAnsiToWide(v, id), wp = VlmAnsiToWide(p, id);
        EXPECT_EQ(MatchStrA(v.data(), v.size(), p.data(), p.size(), kVlmNoEscape, '%', '_', o, id),
                  MatchStrW(wv.data(), wv.size(), wp.data(), wp.size(), kVlmNoEscape, u'%', u'_', o, id))
            << coll << ": '" << value << "' LIKE '" << pattern << "'";
      }
  }
}

// A pattern compiled once answers every value as a fresh per-call match
// does: nothing of one value's match (failed positions, the folded value,
// the collator form an 8-bit pattern builds for a value the fast match
// cannot take) may leak into the next. The values switch between those
// paths: hyphens and apostrophes weigh nothing under the language
// collations, accents and case count or not by collation.
TEST(VlmCollation, ACompiledLikePatternAnswersEveryValueAsAFreshMatch) {
  const struct {
    const char *Pattern;
    char Escape;
  } patterns[] = {
      {"%text%", 0},  {"%abc%abd", 0}, {"%b%b%_", 0}, {"a\\%b", '\\'}, {"a\\", '\\'}, {"5!%", '!'},
      {"%kemia%", 0}, {"%ŐNY%", 0},    {"_rség", 0},  {"caf_", 0},     {"%coop%", 0}, {"co-%", 0},
      {"%'%", 0},     {"", 0},         {"%%", 0},     {"%", 0},        {"%é", 0},     {"Co_op", 0},
  };
  const char *values[] = {"",         "a",     "Context", "abcabcabd", "abcab", "a%b",         "axb",
                          "a\\",      "5%",    "55",      "Kémia",     "kemia", "Szőnyi Ödön", "Őrség",
                          "Café",     "Cafe",  "co-op",   "coop",      "Co-Op", "o'clock",     "xcoopx",
                          "co-op-co", "Ébred", "TEXTBOOK"};
  for (const char *coll : {"Velmora", "Hungarian_ci_as", "Hungarian_cs_ai", "German_ci_ai"}) {
    TStrCmpOptions o;
    const uint32_t id = Locale(coll, &o);
    for (const auto &pc : patterns) {
      const std::string p = VlmUtf8ToAnsi(pc.Pattern, id);
      const std::u16string wp = VlmAnsiToWide(p, id);
      const int escape = pc.Escape ? static_cast<uint8_t>(pc.Escape) : kVlmNoEscape;
      const TVlmLikePatternA compiled(p, escape, '%', '_', o, id);
      const TVlmLikePatternW wcompiled(wp, escape, u'%', u'_', o, id);
      for (const char *value : values) {
        const std::string v = VlmUtf8ToAnsi(value, id);
        const std::u16string wv = VlmAnsiToWide(v, id);
        EXPECT_EQ(compiled.Match(v),
                  MatchStrA(v.data(), v.size(), p.data(), p.size(), escape, '%', '_', o, id))
            << coll << ": '" << value << "' LIKE '" << pc.Pattern << "'";
        EXPECT_EQ(wcompiled.Match(wv),
                  MatchStrW(wv.data(), wv.size(), wp.data(), wp.size(), escape, u'%', u'_', o, id))
            << coll << " (wide): '" << value << "' LIKE '" << pc.Pattern << "'";
      }
    }
  }
}
