// VlmCollation: collations and text comparison.
//
// A collation name ("Hungarian_ci_as", "Velmora", "") resolves to a locale
// identifier and a set of comparison options. Locale 512 is the built-in,
// table-driven collation "Velmora" (8-bit code page 1252); every other locale
// is a language of the platform's language table (platform/IcuText.h), whose
// comparison, case mapping and 8-bit code page come from ICU.
//
// 8-bit strings are raw bytes in the code page of their collation
// (CodePageOfLocale); UTF-16 strings are char16_t code units.
//
// Thread-safety: every function is reentrant and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Comparison options, one byte: a set of the three flags below.
using TStrCmpOptions = uint8_t;
enum : TStrCmpOptions {
  scoCaseSensitive = 1,
  scoLigatureSensitive = 2,
  scoAccentSensitive = 4,
};

// The reserved locale identifier of the built-in collation.
constexpr uint32_t kVlmBuiltinLocaleId = 512;
// Its display name.
inline constexpr const char *kVlmBuiltinCollationName = "Velmora";

// Resolves a collation name. True when the name is valid; LocaleId and
// Options then hold the collation. Suffixes "_AS"/"_AI" then "_CS"/"_CI" are
// recognised at the end without regard to case; without them the collation
// is accent-sensitive and case-insensitive. The empty name and exactly
// "Velmora" are the built-in collation with ligature and accent sensitivity.
[[nodiscard]] bool ResolveCollation(std::string_view Name, uint32_t &LocaleId, TStrCmpOptions &Options);

// The locale of an English language name (without regard to case); 512 for
// "Velmora"; 0 when there is none.
uint32_t LocaleIdOfLanguage(std::string_view Name);
// "Velmora" for 512; otherwise the English language name when it has at most
// 8 characters, else (and for unknown locales) the empty string.
std::string LanguageOfLocale(uint32_t LocaleId);
// The full English language name of a locale ("Hungarian"), "Velmora" for
// 512, empty when unknown. For tools and messages.
std::string LanguageNameOfLocale(uint32_t LocaleId);
// 1252 for 512, else the locale's default 8-bit code page; 0 when unknown.
uint16_t CodePageOfLocale(uint32_t LocaleId);

// Comparison of two strings under (Options, LocaleId): -1, 0 or 1. A string
// whose last character is NUL is a prefix key: it sorts after every string
// that begins with it. A non-empty string made only of U+007F sorts after
// every other string. Raises Exception for a locale that is not supported.
int CompareStrA(const char *S1, size_t Len1, const char *S2, size_t Len2, TStrCmpOptions Options,
                uint32_t LocaleId);
int CompareStrW(const char16_t *S1, size_t Len1, const char16_t *S2, size_t Len2, TStrCmpOptions Options,
                uint32_t LocaleId);

// Sort keys, for sorting many values: CollationKeyA and CollationKeyW
// append to Key a byte string such that comparing two keys with
// CompareCollationKeys (bytewise, a key that is a prefix of the other
// first) gives the order of CompareStrA / CompareStrW under the same options
// and locale; equal keys mean equal strings. Computed once per value, a key
// spares the collator in every comparison of a sort. The strings are values,
// not prefix keys (a trailing NUL is an ordinary character here). Raises
// Exception for a locale that is not supported.
void CollationKeyA(const char *S, size_t Len, TStrCmpOptions Options, uint32_t LocaleId, std::string &Key);
void CollationKeyW(const char16_t *S, size_t Len, TStrCmpOptions Options, uint32_t LocaleId,
                   std::string &Key);
// -1, 0 or 1. Inline: a sort calls it for every comparison.
inline int CompareCollationKeys(std::string_view A, std::string_view B) {
  int r = A.compare(B);
  return (r > 0) - (r < 0);
}

// The escape argument of MatchStrA and MatchStrW when there is no escape
// character (LIKE without ESCAPE): then every pattern character but the
// wildcards is literal, NUL included.
constexpr int kVlmNoEscape = -1;

// LIKE: true when Value matches Pattern. Many matches any run of characters
// (a Many that is not the last pattern character needs at least one value
// character left for the rest of the pattern), One exactly one character,
// Escape (a character code: 0..255 for MatchStrA, a UTF-16 code unit for
// MatchStrW, or kVlmNoEscape) makes the next pattern character literal (a
// trailing Escape is a literal itself). Literal runs compare under (Options,
// LocaleId). The cost is bounded by (pattern wildcards + 1) x (value length)
// segment comparisons.
bool MatchStrA(const char *Value, size_t ValueLen, const char *Pattern, size_t PatternLen, int Escape,
               char Many, char One, TStrCmpOptions Options, uint32_t LocaleId);
bool MatchStrW(const char16_t *Value, size_t ValueLen, const char16_t *Pattern, size_t PatternLen, int Escape,
               char16_t Many, char16_t One, TStrCmpOptions Options, uint32_t LocaleId);

// A LIKE pattern tokenised once, for matching many values with the answers
// MatchStrA / MatchStrW give for the same pattern, escape, wildcards,
// options and locale. Compiling raises what they raise for a locale that is
// not supported. Match is not for concurrent use on one pattern: an 8-bit
// pattern builds its collator form when a value first needs it.
class TVlmLikePatternW {
public:
  TVlmLikePatternW(std::u16string_view Pattern, int Escape, char16_t Many, char16_t One,
                   TStrCmpOptions Options, uint32_t LocaleId);
  ~TVlmLikePatternW();
  TVlmLikePatternW(TVlmLikePatternW &&) noexcept;
  TVlmLikePatternW &operator=(TVlmLikePatternW &&) noexcept;
  bool Match(std::u16string_view Value) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

class TVlmLikePatternA {
public:
  TVlmLikePatternA(std::string_view Pattern, int Escape, char Many, char One, TStrCmpOptions Options,
                   uint32_t LocaleId);
  ~TVlmLikePatternA();
  TVlmLikePatternA(TVlmLikePatternA &&) noexcept;
  TVlmLikePatternA &operator=(TVlmLikePatternA &&) noexcept;
  bool Match(std::string_view Value) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// The literal prefix of a LIKE pattern, the characters every matching
// value begins with: the pattern up to its first Many or One that is not
// escaped, each escape left out. The escape rule is MatchStrW's (Escape as
// there). An index range of LIKE starts at this prefix.
std::u16string VlmLikePrefix(std::u16string_view Pattern, int Escape, char16_t Many = u'%',
                             char16_t One = u'_');

// Same-length case mapping of Len characters from Src into Dest (may be the
// same buffer).
void UpperStrA(char *Dest, const char *Src, size_t Len, uint32_t LocaleId);
void UpperStrW(char16_t *Dest, const char16_t *Src, size_t Len, uint32_t LocaleId);
void LowerStrA(char *Dest, const char *Src, size_t Len, uint32_t LocaleId);
void LowerStrW(char16_t *Dest, const char16_t *Src, size_t Len, uint32_t LocaleId);

// Identifier comparison (UTF-8 names): the built-in collation without
// options (case- and accent-insensitive, "ß" equal to "ss").
bool SameName(std::string_view Name1, std::string_view Name2);

// 8-bit text of a collation's code page <-> UTF-16 / UTF-8. Characters that
// the code page lacks become "?"; Lost (when given) tells whether that
// happened. Raises Exception when the locale has no code page.
std::u16string VlmAnsiToWide(std::string_view Text, uint32_t LocaleId);
std::string VlmWideToAnsi(std::u16string_view Text, uint32_t LocaleId, bool *Lost = nullptr);
std::string VlmAnsiToUtf8(std::string_view Text, uint32_t LocaleId);
std::string VlmUtf8ToAnsi(std::string_view Text, uint32_t LocaleId, bool *Lost = nullptr);

// The built-in collation's tables, exposed for the Char type of level-1
// tables and for tests.
uint8_t VlmBuiltinAccent(uint8_t C);
