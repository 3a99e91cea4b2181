/*
 * Provides ICU-based text services: language lookup, code-page conversion, case mapping and
 * collation of UTF-16 text. Code pages 1250, 1252 and 850 convert through built-in upper-half
 * tables. Any other known page converts through a per-thread ICU converter named "windows-" plus
 * its number. Collators are built once per locale and the two low flag bits, kept for the
 * program's life in a mutex-guarded map, and remembered per thread for the last language and flags
 * asked for. IcuCompare, IcuSortKey, IcuByteClasses and IcuAsciiLettersDistinct all use that
 * cache, and IcuByteClasses also decodes every byte of a code page to class it by collation
 * elements.
 */
#include "platform/IcuText.h"

#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Ordered by locale identifier: the lookup takes the first match, as an
// enumeration of the system's locales would.
const TIcuLanguage kLanguages[] = {
    {"Arabic", "ar", 0x0401, 1256},    {"Bulgarian", "bg", 0x0402, 1251},
    {"Catalan", "ca", 0x0403, 1252},   {"Chinese", "zh_Hant", 0x0404, 950},
    {"Czech", "cs", 0x0405, 1250},     {"Danish", "da", 0x0406, 1252},
    {"German", "de", 0x0407, 1252},    {"Greek", "el", 0x0408, 1253},
    {"English", "en", 0x0409, 1252},   {"Spanish", "es", 0x040A, 1252},
    {"Finnish", "fi", 0x040B, 1252},   {"French", "fr", 0x040C, 1252},
    {"Hebrew", "he", 0x040D, 1255},    {"Hungarian", "hu", 0x040E, 1250},
    {"Icelandic", "is", 0x040F, 1252}, {"Italian", "it", 0x0410, 1252},
    {"Japanese", "ja", 0x0411, 932},   {"Korean", "ko", 0x0412, 949},
    {"Dutch", "nl", 0x0413, 1252},     {"Norwegian", "nb", 0x0414, 1252},
    {"Polish", "pl", 0x0415, 1250},    {"Portuguese", "pt", 0x0416, 1252},
    {"Romanian", "ro", 0x0418, 1250},  {"Russian", "ru", 0x0419, 1251},
    {"Croatian", "hr", 0x041A, 1250},  {"Slovak", "sk", 0x041B, 1250},
    {"Albanian", "sq", 0x041C, 1250},  {"Swedish", "sv", 0x041D, 1252},
    {"Thai", "th", 0x041E, 874},       {"Turkish", "tr", 0x041F, 1254},
    {"Urdu", "ur", 0x0420, 1256},      {"Indonesian", "id", 0x0421, 1252},
    {"Ukrainian", "uk", 0x0422, 1251}, {"Belarusian", "be", 0x0423, 1251},
    {"Slovenian", "sl", 0x0424, 1250}, {"Estonian", "et", 0x0425, 1257},
    {"Latvian", "lv", 0x0426, 1257},   {"Lithuanian", "lt", 0x0427, 1257},
    {"Persian", "fa", 0x0429, 1256},   {"Vietnamese", "vi", 0x042A, 1258},
    {"Basque", "eu", 0x042D, 1252},    {"Macedonian", "mk", 0x042F, 1251},
    {"Afrikaans", "af", 0x0436, 1252}, {"Faroese", "fo", 0x0438, 1252},
    {"Malay", "ms", 0x043E, 1252},     {"Swahili", "sw", 0x0441, 1252},
    {"Galician", "gl", 0x0456, 1252},  {"Serbian", "sr_Latn", 0x081A, 1250},
};

// Upper halves (0x80..0xFF) of the table-driven code pages.
const char16_t kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

const char16_t kCp1250High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

const char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

// Returns the upper-half table of a table-driven page and null for any other page. That null is
// what sends IcuDecode and IcuEncode to an ICU converter.
const char16_t *TableHigh(uint16_t CodePage) {
  switch (CodePage) {
  case 1250:
    return kCp1250High;
  case 1252:
    return kCp1252High;
  case 850:
    return kCp850High;
  default:
    return nullptr;
  }
}

// Reverse map of one table-driven code page, built once.
struct TReverseTable {
  // Maps character to byte. emplace keeps the first entry, so a character listed twice maps to its
  // lowest byte.
  std::map<char16_t, uint8_t> Map;
  explicit TReverseTable(const char16_t *High) {
    for (int i = 0; i < 128; ++i)
      Map.emplace(High[i], static_cast<uint8_t>(0x80 + i));
  }
};

// The maps are built on first use. Any page other than 1250 and 1252 gets the 850 map, so callers
// must pass only table-driven pages.
const TReverseTable &Reverse(uint16_t CodePage) {
  static const TReverseTable r1250(kCp1250High), r1252(kCp1252High), r850(kCp850High);
  return CodePage == 1250 ? r1250 : CodePage == 1252 ? r1252 : r850;
}

// Characters below 0x80 are their own byte on every table page. A result of -1 means the page has
// no byte for C.
int EncodeTableChar(uint16_t CodePage, char16_t C) {
  if (C < 0x80)
    return C;
  const auto &m = Reverse(CodePage).Map;
  auto it = m.find(C);
  return it == m.end() ? -1 : it->second;
}

// Best fit for characters of one code page that the other lacks.
char BestFitAscii(char16_t U) {
  // Characters in 0x2500..0x257F become '-', '\xA6' or '+', and the switch handles single
  // characters. Anything unlisted becomes '?'. '\xA6' is a byte above 0x7F, not ASCII.
  if (U >= 0x2500 && U <= 0x257F) {
    if (U == 0x2500 || U == 0x2550)
      return '-';
    if (U == 0x2502 || U == 0x2551)
      return '\xA6';
    return '+';
  }
  switch (U) {
  case 0x2591:
  case 0x2592:
  case 0x2593:
  case 0x2588:
  case 0x2584:
  case 0x2580:
  case 0x25A0:
    return '\xA6';
  case 0x0131:
    return 'i';
  case 0x2017:
    return '_';
  case 0x20AC:
    return 'E';
  case 0x201A:
    return ',';
  case 0x201E:
  case 0x201C:
  case 0x201D:
    return '"';
  case 0x2026:
  case 0x2022:
    return '.';
  case 0x2020:
  case 0x2021:
    return '+';
  case 0x02C6:
    return '^';
  case 0x2030:
    return '%';
  case 0x0160:
    return 'S';
  case 0x0161:
    return 's';
  case 0x2039:
    return '<';
  case 0x203A:
    return '>';
  case 0x0152:
    return 'O';
  case 0x0153:
    return 'o';
  case 0x017D:
    return 'Z';
  case 0x017E:
    return 'z';
  case 0x2018:
  case 0x2019:
    return '\'';
  case 0x2013:
  case 0x2014:
    return '-';
  case 0x02DC:
    return '~';
  case 0x2122:
    return 'T';
  case 0x0178:
    return 'Y';
  default:
    return '?';
  }
}

// ToAnsi maps each code page 850 byte to a 1252 byte, and ToOem maps the other way. Bytes below
// 0x80 map to themselves, and a character the other page lacks takes its best fit.
struct TCp850Tables {
  uint8_t ToAnsi[256];
  uint8_t ToOem[256];
  TCp850Tables() {
    for (int i = 0; i < 256; ++i) {
      char16_t u = i < 128 ? char16_t(i) : kCp850High[i - 128];
      int b = EncodeTableChar(1252, u);
      // A best fit is stored as the byte it is, so '\xA6' lands as 1252 byte 0xA6.
      ToAnsi[i] = static_cast<uint8_t>(b >= 0 ? b : BestFitAscii(u));
      u = i < 128 ? char16_t(i) : kCp1252High[i - 128];
      b = EncodeTableChar(850, u);
      if (b < 0) {
        // The cast keeps '\xA6' at 166 where char is signed. Then 166 - 0x80 = 38 picks the 1252
        // character of that byte, which is looked up again in 850.
        b = static_cast<uint8_t>(BestFitAscii(u));
        if (b >= 0x80) // the broken bar of code page 1252
          b = EncodeTableChar(850, kCp1252High[b - 0x80]);
      }
      ToOem[i] = static_cast<uint8_t>(b);
    }
  }
};

// Built once on first use; C++ makes the initialisation of a function-local static thread-safe.
const TCp850Tables &Cp850Tables() {
  static const TCp850Tables t;
  return t;
}

// ---- ICU converters for the other code pages (one set per thread: ICU
// converters hold state and must not be shared).
struct TConverterCache {
  // A page whose converter failed to open is kept as null, so this thread never retries the open.
  std::map<uint16_t, UConverter *> Map;
  ~TConverterCache() {
    for (auto &e : Map)
      if (e.second)
        ucnv_close(e.second);
  }
};

UConverter *ConverterFor(uint16_t CodePage) {
  // One cache per thread, with its converters closed when the thread ends. For example, page 1251
  // opens "windows-1251".
  thread_local TConverterCache cache;
  auto it = cache.Map.find(CodePage);
  if (it != cache.Map.end())
    return it->second;
  UErrorCode err = U_ZERO_ERROR;
  std::string name = "windows-" + std::to_string(CodePage);
  UConverter *c = ucnv_open(name.c_str(), &err);
  if (U_FAILURE(err))
    c = nullptr;
  cache.Map.emplace(CodePage, c);
  return c;
}

// ---- collators
struct TCollatorEntry {
  std::unique_ptr<icu::Collator> Collator;
  // Set when no two different characters of 0-9 and a-z compare equal.
  bool AsciiDistinct = false;
};

std::mutex gCollatorMutex;
// Entries are never removed and each sits behind its own unique_ptr, so the references CollatorFor
// returns stay valid for the rest of the program.
std::map<std::pair<std::string, unsigned>, std::unique_ptr<TCollatorEntry>> gCollators;

// Throws std::runtime_error when ICU cannot open the locale's collator or build the tailored one.
// A base collator that is not rule-based contributes no rules, leaving only the tailoring.
std::unique_ptr<TCollatorEntry> BuildCollator(const char *LocaleName, unsigned Flags) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> base(icu::Collator::createInstance(icu::Locale(LocaleName), err));
  if (U_FAILURE(err) || !base)
    throw std::runtime_error(std::string("Cannot open the collation of locale ") + LocaleName);
  auto entry = std::make_unique<TCollatorEntry>();
  icu::UnicodeString rules;
  if (auto *rb = dynamic_cast<icu::RuleBasedCollator *>(base.get()))
    rules = rb->getRules();
  // U+007F is ignorable by default; the engine's highest strings are made of
  // it, so it must sort after every other character.
  rules += icu::UnicodeString(u"&[before 1][first trailing]<\x7f");
  err = U_ZERO_ERROR;
  auto tailored = std::make_unique<icu::RuleBasedCollator>(rules, err);
  if (U_FAILURE(err))
    throw std::runtime_error(std::string("Cannot build the collation of locale ") + LocaleName);
  err = U_ZERO_ERROR;
  // The two low bits choose the strength. 0 keeps tertiary, where case and accents count.
  // icfIgnoreCase gives secondary. icfIgnoreAccents gives primary with the case level on, so case
  // still counts but accents do not. Any other value gives plain primary.
  switch (Flags & 3) {
  case 0:
    tailored->setStrength(icu::Collator::TERTIARY);
    break;
  case icfIgnoreCase:
    tailored->setStrength(icu::Collator::SECONDARY);
    break;
  case icfIgnoreAccents:
    tailored->setStrength(icu::Collator::PRIMARY);
    tailored->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, err);
    break;
  default:
    tailored->setStrength(icu::Collator::PRIMARY);
    break;
  }
  // Probe whether distinct ASCII letters and digits stay distinct.
  static const char kAlnum[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  bool distinct = true;
  // Compares every pair of the 36 characters, up to 36 * 35 / 2 = 630 comparisons, stopping at the
  // first equal pair.
  for (size_t i = 0; distinct && kAlnum[i]; ++i)
    for (size_t j = i + 1; distinct && kAlnum[j]; ++j) {
      char16_t a = kAlnum[i], b = kAlnum[j];
      UErrorCode e = U_ZERO_ERROR;
      if (tailored->compare(&a, 1, &b, 1, e) == UCOL_EQUAL)
        distinct = false;
    }
  entry->AsciiDistinct = distinct;
  entry->Collator = std::move(tailored);
  return entry;
}

// The fast path matches the language by address and the whole of Flags. A miss locks the mutex,
// and a first use builds the collator while holding it, so other threads wait. A build that throws
// leaves both the map and the thread's last entry unchanged.
const TCollatorEntry &CollatorFor(const TIcuLanguage &Lang, unsigned Flags) {
  // Most callers compare under one collation many times in a row.
  thread_local const TIcuLanguage *lastLang = nullptr;
  thread_local unsigned lastFlags = 0;
  thread_local const TCollatorEntry *lastEntry = nullptr;
  if (lastEntry && lastLang == &Lang && lastFlags == Flags)
    return *lastEntry;
  std::lock_guard<std::mutex> guard(gCollatorMutex);
  // The key keeps only the two low flag bits, so flags that differ only in higher bits share one
  // collator.
  auto key = std::make_pair(std::string(Lang.IcuLocale), Flags & 3);
  auto it = gCollators.find(key);
  if (it == gCollators.end())
    it = gCollators.emplace(key, BuildCollator(Lang.IcuLocale, Flags & 3)).first;
  lastLang = &Lang;
  lastFlags = Flags;
  lastEntry = it->second.get();
  return *lastEntry;
}

// A null Lang is not Turkic.
bool IsTurkic(const TIcuLanguage *Lang) {
  return Lang && (std::strcmp(Lang->IcuLocale, "tr") == 0 || std::strcmp(Lang->IcuLocale, "az") == 0);
}

// Writes each mapped code point in place of its source. When the mapping needs a different number
// of UTF-16 units, the source units are kept, so Dest always receives exactly Len units. Dest may
// equal Src. An unpaired surrogate comes out of U16_NEXT as one unit.
template <class F> void MapCodePoints(const char16_t *Src, char16_t *Dest, size_t Len, F Map) {
  size_t i = 0;
  while (i < Len) {
    UChar32 c;
    size_t start = i;
    U16_NEXT(Src, i, Len, c);
    UChar32 m = Map(c);
    size_t n = i - start;
    if (static_cast<size_t>(U16_LENGTH(m)) != n) {
      if (Dest != Src)
        std::memcpy(Dest + start, Src + start, n * sizeof(char16_t));
      continue;
    }
    if (n == 1) {
      Dest[start] = static_cast<char16_t>(m);
    } else {
      Dest[start] = U16_LEAD(m);
      Dest[start + 1] = U16_TRAIL(m);
    }
  }
}

// Folds only a-z to upper case, so letters outside ASCII must match exactly.
bool AsciiIEquals(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'a' && a <= 'z')
      a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z')
      b = static_cast<char>(b - 32);
    if (a != b)
      return false;
  }
  return true;
}

} // namespace

std::span<const TIcuLanguage> IcuLanguages() { return kLanguages; }

// For example, "hungarian" finds the Hungarian row; returns null when no English name matches.
const TIcuLanguage *IcuFindLanguage(std::string_view Name) {
  for (const auto &l : kLanguages)
    if (AsciiIEquals(l.EnglishName, Name))
      return &l;
  return nullptr;
}

// Returns the first row with that locale id, or null if none has it.
const TIcuLanguage *IcuLanguageOfLocaleId(uint32_t LocaleId) {
  for (const auto &l : kLanguages)
    if (l.LocaleId == LocaleId)
      return &l;
  return nullptr;
}

// Maps ICU's result to -1, 0 or 1, and throws std::runtime_error on an ICU error.
int IcuCompare(const TIcuLanguage &Lang, unsigned Flags, std::u16string_view A, std::u16string_view B) {
  const auto &entry = CollatorFor(Lang, Flags);
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = entry.Collator->compare(A.data(), static_cast<int32_t>(A.size()), B.data(),
                                               static_cast<int32_t>(B.size()), err);
  if (U_FAILURE(err))
    throw std::runtime_error(std::string("Collation failed: ") + u_errorName(err));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Appends the key to Key without clearing it. The per-thread scratch buffer starts at 512 bytes
// and only grows. If ICU reports 700 bytes needed, scratch becomes 700 and the key is asked for
// again. A result of 0 or less throws.
void IcuSortKey(const TIcuLanguage &Lang, unsigned Flags, std::u16string_view Text, std::string &Key) {
  const icu::Collator &coll = *CollatorFor(Lang, Flags).Collator;
  const auto len = static_cast<int32_t>(Text.size());
  // Written into a scratch buffer first: growing Key would fill it with
  // zeros for nothing.
  thread_local std::vector<uint8_t> scratch(512);
  for (;;) {
    int32_t need = coll.getSortKey(Text.data(), len, scratch.data(), static_cast<int32_t>(scratch.size()));
    if (need <= 0)
      throw std::runtime_error("Collation failed: no sort key");
    if (static_cast<size_t>(need) <= scratch.size()) {
      Key.append(reinterpret_cast<const char *>(scratch.data()), static_cast<size_t>(need));
      return;
    }
    scratch.resize(static_cast<size_t>(need));
  }
}

namespace {

// The primary weights of the collation elements of Text (continuations
// included); Zero is set when an element has no primary weight.
void PrimariesOf(const icu::RuleBasedCollator &Coll, const icu::UnicodeString &Text,
                 std::vector<int32_t> &Out, bool &Zero) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::CollationElementIterator> it(Coll.createCollationElementIterator(Text));
  // A null iterator or an ICU error ends the walk without notice, leaving Out as it is.
  if (!it)
    return;
  for (int32_t order = it->next(err); U_SUCCESS(err) && order != icu::CollationElementIterator::NULLORDER;
       order = it->next(err)) {
    int32_t primary = icu::CollationElementIterator::primaryOrder(order);
    if (primary == 0)
      Zero = true;
    else
      Out.push_back(primary);
  }
}

} // namespace

// Classes the 256 bytes of CodePage under the collator. Fold holds the lowest byte that compares
// equal to the byte alone, and Kind is Simple, Opaque or Transparent. Returns false with Out
// untouched when the collator is not rule-based, a byte cannot be decoded, or the contraction
// query fails.
bool IcuByteClasses(const TIcuLanguage &Lang, unsigned Flags, uint16_t CodePage, TIcuByteClasses &Out) {
  const icu::Collator &coll = *CollatorFor(Lang, Flags).Collator;
  const auto *rules = dynamic_cast<const icu::RuleBasedCollator *>(&coll);
  if (!rules)
    return false;
  // The character of every byte; a byte without one is Transparent.
  std::array<char16_t, 256> ch{};
  std::array<bool, 256> defined{};
  for (int b = 0; b < 256; ++b) {
    std::u16string w;
    char c = static_cast<char>(b);
    if (!IcuDecode(CodePage, std::string_view(&c, 1), w))
      return false;
    // A byte counts as defined only when it decodes to exactly one non-surrogate unit other than
    // U+FFFD.
    defined[b] = w.size() == 1 && !U16_IS_SURROGATE(w[0]) && w[0] != 0xFFFD;
    ch[b] = defined[b] ? w[0] : 0;
  }
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeSet contractions, expansions;
  // The final true asks ICU to include prefix contractions as well. Only the contraction set is
  // used below.
  ucol_getContractionsAndExpansions(rules->toUCollator(), contractions.toUSet(), expansions.toUSet(), true,
                                    &err);
  if (U_FAILURE(err))
    return false;
  // Every character of the code page that takes part in a contraction that
  // text of the code page can form (most contractions join a
  // letter with a combining mark, which no 8-bit code page of the table has).
  icu::UnicodeSet page;
  for (int b = 0; b < 256; ++b)
    if (defined[b])
      page.add(ch[static_cast<size_t>(b)]);
  // (Expansions are told by their elements below: a letter with an accent
  // is one primary element and an accent element; "ß" two primaries.)
  icu::UnicodeSet special;
  std::vector<icu::UnicodeString> contractionStrings;
  icu::UnicodeSetIterator iter(contractions);
  while (iter.next()) {
    const icu::UnicodeString &str =
        iter.isString() ? iter.getString() : icu::UnicodeString(iter.getCodepoint());
    // Keeps only contractions whose characters all exist on the page. Their characters become
    // special, which bars them from Simple.
    if (!page.containsAll(str))
      continue;
    special.addAll(str);
    contractionStrings.push_back(str);
  }
  // Classes of bytes equal as single characters, and the bytes that may be
  // Simple: one element with a primary weight (accents and case may add
  // elements without one), no contraction.
  std::array<bool, 256> simple{};
  std::array<std::vector<int32_t>, 256> primaries;
  for (int b = 0; b < 256; ++b) {
    // Fold[b] is the first lower byte that is defined, is its own fold and compares equal to b as
    // one character; otherwise it is b itself. For example, on a table page with case ignored,
    // 0x61 'a' folds to 0x41 'A'.
    Out.Fold[b] = static_cast<uint8_t>(b);
    for (int a = 0; a < b; ++a)
      if (defined[a] && defined[b] && Out.Fold[a] == a &&
          coll.compare(&ch[static_cast<size_t>(a)], 1, &ch[static_cast<size_t>(b)], 1, err) == UCOL_EQUAL) {
        Out.Fold[b] = static_cast<uint8_t>(a);
        break;
      }
    bool zero = false;
    if (defined[b])
      PrimariesOf(*rules, icu::UnicodeString(ch[static_cast<size_t>(b)]), primaries[static_cast<size_t>(b)],
                  zero);
    // Simple needs a defined byte that is in no page contraction and has exactly one primary
    // weight.
    simple[b] = defined[b] && !special.contains(ch[static_cast<size_t>(b)]) &&
                primaries[static_cast<size_t>(b)].size() == 1;
  }
  std::vector<std::vector<int32_t>> contractionPrimaries;
  for (const icu::UnicodeString &str : contractionStrings) {
    bool zero = false;
    contractionPrimaries.emplace_back();
    PrimariesOf(*rules, str, contractionPrimaries.back(), zero);
  }
  // A Simple byte must not share its primary weight with a byte of one
  // primary element that is not Simple (a letter of a contraction: "c" of
  // Hungarian "cs" takes "ç" along) nor with a contraction, so that such a
  // byte in a text makes it differ from any text of Simple bytes. Demoting
  // one byte may demote others; repeat until nothing changes. Bytes of
  // several primaries ("ß", "™", "…") demote nothing: they are Opaque when
  // one of their primaries is no Simple byte's, else Transparent.
  for (bool changed = true; changed;) {
    changed = false;
    // These two passes make each fold class all Simple or all not. One non-Simple member demotes
    // the class's representative, and then every member copies the representative.
    for (int b = 0; b < 256; ++b)
      if (!simple[b])
        simple[Out.Fold[b]] = false;
    for (int b = 0; b < 256; ++b)
      simple[b] = simple[Out.Fold[b]];
    std::set<int32_t> others;
    for (int b = 0; b < 256; ++b)
      if (!simple[b] && primaries[static_cast<size_t>(b)].size() == 1)
        others.insert(primaries[static_cast<size_t>(b)][0]);
    for (const auto &p : contractionPrimaries)
      others.insert(p.begin(), p.end());
    // A Simple byte has exactly one primary here, so indexing [0] is valid.
    for (int b = 0; b < 256; ++b)
      if (simple[b] && others.count(primaries[static_cast<size_t>(b)][0])) {
        simple[b] = false;
        changed = true;
      }
  }
  std::set<int32_t> simplePrimaries;
  for (int b = 0; b < 256; ++b)
    if (simple[b])
      simplePrimaries.insert(primaries[static_cast<size_t>(b)][0]);
  // An element sequence with a primary weight no Simple byte has.
  auto foreign = [&](const std::vector<int32_t> &P) {
    return std::any_of(P.begin(), P.end(), [&](int32_t x) { return simplePrimaries.count(x) == 0; });
  };
  // An undefined byte, or one whose elements carry no primary weight, has an empty list and is
  // Transparent. A byte found Opaque that lies in page contractions stays Opaque only if each
  // contraction containing it also has a primary no Simple byte has.
  for (int b = 0; b < 256; ++b) {
    if (simple[b]) {
      Out.Kind[b] = ibkSimple;
      continue;
    }
    bool opaque = defined[b] && foreign(primaries[static_cast<size_t>(b)]);
    for (size_t i = 0; opaque && i < contractionStrings.size(); ++i)
      if (contractionStrings[i].indexOf(ch[static_cast<size_t>(b)]) >= 0)
        opaque = foreign(contractionPrimaries[i]);
    Out.Kind[b] = opaque ? ibkOpaque : ibkTransparent;
  }
  // err also gathered the fold comparisons, so a failed comparison makes the result false even
  // though Out is filled.
  return U_SUCCESS(err);
}

// Reads the flag BuildCollator set, building the collator on first use.
bool IcuAsciiLettersDistinct(const TIcuLanguage &Lang, unsigned Flags) {
  return CollatorFor(Lang, Flags).AsciiDistinct;
}

void IcuUpper(const TIcuLanguage *Lang, const char16_t *Src, char16_t *Dest, size_t Len) {
  bool turkic = IsTurkic(Lang);
  MapCodePoints(Src, Dest, Len, [turkic](UChar32 c) -> UChar32 {
    if (turkic && c == 'i')
      return 0x130;
    return u_toupper(c);
  });
}

// Likewise, in Turkish or Azeri text 'I' becomes U+0131, the dotless small i.
void IcuLower(const TIcuLanguage *Lang, const char16_t *Src, char16_t *Dest, size_t Len) {
  bool turkic = IsTurkic(Lang);
  MapCodePoints(Src, Dest, Len, [turkic](UChar32 c) -> UChar32 {
    if (turkic && c == 'I')
      return 0x131;
    return u_tolower(c);
  });
}

// Counts UTF-16 units, with each listed ligature or digraph counting as its expansion, 2 or 3. For
// example, u"Straße" has 6 units and gives 7.
size_t IcuExpandedLength(std::u16string_view Text) {
  size_t n = 0;
  for (char16_t c : Text) {
    switch (c) {
    case 0x00C6:
    case 0x00E6:
    case 0x0152:
    case 0x0153:
    case 0x00DF:
    case 0x0132:
    case 0x0133:
    case 0xFB00:
    case 0xFB01:
    case 0xFB02:
    case 0xFB05:
    case 0xFB06:
    case 0x01C4:
    case 0x01C5:
    case 0x01C6:
    case 0x01C7:
    case 0x01C8:
    case 0x01C9:
    case 0x01CA:
    case 0x01CB:
    case 0x01CC:
      n += 2;
      break;
    case 0xFB03:
    case 0xFB04:
      n += 3;
      break;
    default:
      n += 1;
    }
  }
  return n;
}

// Table pages are always known. Any other page must belong to some language row and its converter
// must open; for example, 1251 opens "windows-1251".
bool IcuIsKnownCodePage(uint16_t CodePage) {
  if (TableHigh(CodePage))
    return true;
  for (const auto &l : kLanguages)
    if (l.CodePage == CodePage)
      return ConverterFor(CodePage) != nullptr;
  return false;
}

// Appends to Out. Table pages give one unit per byte, so 5 bytes add 5 units.
bool IcuDecode(uint16_t CodePage, std::string_view Bytes, std::u16string &Out) {
  if (const char16_t *high = TableHigh(CodePage)) {
    size_t base = Out.size();
    Out.resize(base + Bytes.size());
    for (size_t i = 0; i < Bytes.size(); ++i) {
      auto b = static_cast<uint8_t>(Bytes[i]);
      Out[base + i] = b < 0x80 ? char16_t(b) : high[b - 0x80];
    }
    return true;
  }
  if (!IcuIsKnownCodePage(CodePage))
    return false;
  UConverter *cnv = ConverterFor(CodePage);
  // The reset clears state left in this thread's converter by an earlier call.
  ucnv_reset(cnv);
  size_t base = Out.size();
  // Allows two units per byte plus two. On failure, Out is cut back to its length before the call.
  Out.resize(base + Bytes.size() * 2 + 2);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar *>(Out.data() + base),
                            static_cast<int32_t>(Out.size() - base), Bytes.data(),
                            static_cast<int32_t>(Bytes.size()), &err);
  if (U_FAILURE(err)) {
    Out.resize(base);
    return false;
  }
  Out.resize(base + static_cast<size_t>(n));
  return true;
}

// Appends to Out. Lost, when given, reports whether any character was replaced by DefaultChar.
bool IcuEncode(uint16_t CodePage, std::u16string_view Text, std::string &Out, char DefaultChar, bool *Lost) {
  if (Lost)
    *Lost = false;
  if (TableHigh(CodePage)) {
    Out.reserve(Out.size() + Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
      char16_t c = Text[i];
      int b = EncodeTableChar(CodePage, c);
      // An unmappable character becomes DefaultChar. A surrogate pair yields only one DefaultChar
      // because its trail unit is skipped.
      if (b < 0) {
        b = static_cast<uint8_t>(DefaultChar);
        if (Lost)
          *Lost = true;
        // A surrogate pair is one character.
        if (U16_IS_LEAD(c) && i + 1 < Text.size() && U16_IS_TRAIL(Text[i + 1]))
          ++i;
      }
      Out.push_back(static_cast<char>(b));
    }
    return true;
  }
  if (!IcuIsKnownCodePage(CodePage))
    return false;
  UConverter *cnv = ConverterFor(CodePage);
  ucnv_reset(cnv);
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setSubstChars(cnv, &DefaultChar, 1, &err);
  err = U_ZERO_ERROR;
  // No best-fit: characters without a round-trip mapping become DefaultChar.
  ucnv_setFallback(cnv, false);
  size_t base = Out.size();
  // Allows four bytes per unit plus four, leaving room for multi-byte pages.
  Out.resize(base + Text.size() * 4 + 4);
  int32_t n =
      ucnv_fromUChars(cnv, Out.data() + base, static_cast<int32_t>(Out.size() - base),
                      reinterpret_cast<const UChar *>(Text.data()), static_cast<int32_t>(Text.size()), &err);
  if (U_FAILURE(err)) {
    Out.resize(base);
    return false;
  }
  Out.resize(base + static_cast<size_t>(n));
  // Lost comes from a round trip: any difference after decoding the appended bytes counts,
  // including mappings that are not one-to-one. If that decode fails, Lost stays false.
  if (Lost) {
    // Decode back to find replaced characters.
    std::u16string back;
    if (IcuDecode(CodePage, std::string_view(Out).substr(base), back))
      *Lost = back != Text;
  }
  return true;
}

// Both read the per-process tables built on first use.
uint8_t IcuCp850ToAnsi(uint8_t C) { return Cp850Tables().ToAnsi[C]; }
uint8_t IcuAnsiToCp850(uint8_t C) { return Cp850Tables().ToOem[C]; }

std::u16string IcuUtf8ToUtf16(std::string_view Text) {
  // Text.size() + 1 units always suffice, since UTF-8 never yields more UTF-16 units than it has
  // bytes. Invalid sequences become U+FFFD. On an ICU error the result is empty, the same as for
  // empty input.
  std::u16string out(Text.size() + 1, u'\0');
  int32_t n = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()), &n,
                       Text.data(), static_cast<int32_t>(Text.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err))
    return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string IcuUtf16ToUtf8(std::u16string_view Text) {
  // Three bytes per unit suffice: a BMP unit needs at most 3 bytes, and a surrogate pair needs 4
  // bytes for 2 units. Unpaired surrogates become U+FFFD.
  std::string out(Text.size() * 3 + 1, '\0');
  int32_t n = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n,
                     reinterpret_cast<const UChar *>(Text.data()), static_cast<int32_t>(Text.size()), 0xFFFD,
                     nullptr, &err);
  if (U_FAILURE(err))
    return {};
  out.resize(static_cast<size_t>(n));
  return out;
}
