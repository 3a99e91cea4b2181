// IcuText: the national-language text services of the engine, on ICU.
//
// Owns: the fixed language table (English language name -> ICU locale,
// numeric locale identifier, default 8-bit code page), the collator cache
// (one collator per locale and option set, created on first use and kept
// until the process ends), same-length case mapping per code point, the
// lengths of texts with ligatures expanded, and 8-bit code page conversion.
// Code pages 1250, 1252 and 850 are converted through fixed 256-entry tables
// (undefined bytes of 1250/1252 map to the C1 control with the same number,
// as the Windows converters do, so every byte round-trips); any other code
// page of the table goes through an ICU converter.
//
// Thread-safety: every function may be called from any thread. The collator
// cache is guarded by one mutex; a collator is immutable once published.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// One language of the fixed table.
struct TIcuLanguage {
  const char *EnglishName; // "Hungarian"
  const char *IcuLocale;   // "hu"
  uint32_t LocaleId;       // numeric locale identifier, 0x040E
  uint16_t CodePage;       // default 8-bit code page, 1250
};

// The whole table, in enumeration order (ascending locale identifier).
std::span<const TIcuLanguage> IcuLanguages();
// The first language whose English name equals Name without regard to
// (ASCII) case; null when none.
const TIcuLanguage *IcuFindLanguage(std::string_view Name);
// The language of a numeric locale identifier; null when unknown.
const TIcuLanguage *IcuLanguageOfLocaleId(uint32_t LocaleId);

// Comparison flags: which differences are ignored.
enum TIcuCompareFlag : unsigned { icfIgnoreCase = 1, icfIgnoreAccents = 2 };

// Compares A with B under the collation of Lang with Flags: -1, 0 or 1.
// Character U+007F is tailored to sort after every other character (the
// engine builds "highest" strings of it). Raises std::runtime_error when ICU
// cannot build the collator.
int IcuCompare(const TIcuLanguage &Lang, unsigned Flags, std::u16string_view A, std::u16string_view B);

// True when two single printable ASCII letters or digits that differ after
// ASCII case folding are known to differ under (Lang, Flags) too; the LIKE
// matcher uses it to reject positions without asking the collator.
bool IcuAsciiLettersDistinct(const TIcuLanguage &Lang, unsigned Flags);

// Appends to Key the sort key of Text under (Lang, Flags), terminating zero
// included: comparing two keys bytewise gives the order of IcuCompare.
// Raises std::runtime_error when ICU fails.
void IcuSortKey(const TIcuLanguage &Lang, unsigned Flags, std::u16string_view Text, std::string &Key);

// How the characters of an 8-bit code page behave under (Lang, Flags), for
// matching 8-bit text without the collator.
enum TIcuByteKind : uint8_t {
  // One collation element of its own: no contraction, expansion or
  // ignorable weight. Texts of such bytes compare equal exactly when their
  // bytes have equal Fold at every position.
  ibkSimple,
  // Never part of a text that equals a text of Simple bytes: its elements,
  // alone or in a contraction, have primary weights no Simple byte has.
  ibkOpaque,
  // Anything else (ignorable, or expanding into, or contracting to, weights
  // of Simple bytes): only the collator can tell.
  ibkTransparent,
};
struct TIcuByteClasses {
  // The lowest byte that compares equal to the byte as a single character;
  // a class holds bytes of one kind only.
  uint8_t Fold[256];
  TIcuByteKind Kind[256];
};
// Fills Out for CodePage under (Lang, Flags). False for an unknown code page.
[[nodiscard]] bool IcuByteClasses(const TIcuLanguage &Lang, unsigned Flags, uint16_t CodePage,
                                  TIcuByteClasses &Out);

// Same-length case mapping of Len UTF-16 code units from Src into Dest (the
// two may be the same buffer). Each code point maps by its simple mapping;
// Turkish and Azeri map the dotted and dotless i. A code point whose mapping
// would change the length stays as it is.
void IcuUpper(const TIcuLanguage *Lang, const char16_t *Src, char16_t *Dest, size_t Len);
void IcuLower(const TIcuLanguage *Lang, const char16_t *Src, char16_t *Dest, size_t Len);

// The length of Text with ligatures (ae, oe, ss, ij, the ff/fi/fl family)
// expanded.
size_t IcuExpandedLength(std::u16string_view Text);

// True when the code page can be converted (1250, 1252, 850 and the code
// pages of the language table).
bool IcuIsKnownCodePage(uint16_t CodePage);

// Decodes 8-bit text of CodePage into UTF-16 (appended to Out). False for an
// unknown code page.
[[nodiscard]] bool IcuDecode(uint16_t CodePage, std::string_view Bytes, std::u16string &Out);
// Encodes UTF-16 text into CodePage (appended to Out); characters without a
// mapping become DefaultChar (no best-fit replacements). Lost is set when a
// character was replaced. False for an unknown code page.
[[nodiscard]] bool IcuEncode(uint16_t CodePage, std::u16string_view Text, std::string &Out,
                             char DefaultChar = '?', bool *Lost = nullptr);

// The 256-entry best-fit tables between code page 850 and code page 1252.
uint8_t IcuCp850ToAnsi(uint8_t C);
uint8_t IcuAnsiToCp850(uint8_t C);

// UTF-8 <-> UTF-16 helpers; ill-formed UTF-8 becomes U+FFFD.
std::u16string IcuUtf8ToUtf16(std::string_view Text);
std::string IcuUtf16ToUtf8(std::u16string_view Text);
