#include "engine/foundation/VlmCollation.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/VlmCommon.h"
#include "platform/IcuText.h"

namespace {

// The built-in accent table for codes 128..255 (code page 1252).
struct TAccentTable {
  uint8_t Map[256];
  TAccentTable() {
    for (int i = 0; i < 256; ++i)
      Map[i] = static_cast<uint8_t>(i);
    auto range = [this](int From, int To, char C) {
      for (int i = From; i <= To; ++i)
        Map[i] = static_cast<uint8_t>(C);
    };
    range(138, 138, 'S');
    range(140, 140, 'O');
    range(154, 154, 's');
    range(156, 156, 'o');
    range(159, 159, 'Y');
    range(192, 198, 'A');
    range(199, 199, 'C');
    range(200, 203, 'E');
    range(204, 207, 'I');
    range(208, 208, 'D');
    range(209, 209, 'N');
    range(210, 214, 'O');
    range(216, 216, 'O');
    range(217, 220, 'U');
    range(221, 221, 'Y');
    range(223, 223, 's');
    range(224, 230, 'a');
    range(231, 231, 'c');
    range(232, 235, 'e');
    range(236, 239, 'i');
    range(240, 240, 'd');
    range(241, 241, 'n');
    range(242, 246, 'o');
    range(248, 248, 'o');
    range(249, 252, 'u');
    range(253, 253, 'y');
    range(255, 255, 'y');
  }
};

const TAccentTable kAccent;

template <class Ch> unsigned Code(Ch C) {
  if constexpr (sizeof(Ch) == 1)
    return static_cast<uint8_t>(C);
  else
    return static_cast<uint16_t>(C);
}

// Walks one string of the built-in collation, character by mapped character.
template <class Ch> struct TBuiltinWalker {
  const Ch *S;
  size_t Len;
  size_t I = 0;
  bool PendingS = false;

  bool AtEnd() const { return !PendingS && I >= Len; }
  // The next mapped character; Accented when it went through the accent table.
  unsigned Next(TStrCmpOptions Options, bool &Accented) {
    Accented = false;
    unsigned c;
    if (PendingS) {
      PendingS = false;
      c = 's';
    } else {
      c = Code(S[I++]);
    }
    if (c == '^')
      c = ' ';
    else if (c == 223 && !(Options & scoLigatureSensitive)) {
      PendingS = true;
      c = 's';
    } else if (c == 127)
      c = sizeof(Ch) == 1 ? 255 : 65535;
    else if (c >= 128 && c <= 255) {
      c = kAccent.Map[c];
      Accented = true;
    }
    if (!(Options & scoCaseSensitive) && c >= 'a' && c <= 'z')
      c -= 32;
    return c;
  }
};

template <class Ch>
int BuiltinCompare(const Ch *A, size_t LenA, const Ch *B, size_t LenB, TStrCmpOptions Options) {
  TBuiltinWalker<Ch> wa{A, LenA}, wb{B, LenB};
  const bool accents = Options & scoAccentSensitive;
  long posA = -1, posB = -1;
  long step = 0;
  while (!wa.AtEnd() && !wb.AtEnd()) {
    bool accA, accB;
    unsigned ca = wa.Next(Options, accA);
    unsigned cb = wb.Next(Options, accB);
    if (accents) {
      if (accA && posA < 0)
        posA = step;
      if (accB && posB < 0)
        posB = step;
      if (posA >= 0 && posA == posB)
        posA = posB = -1;
    }
    if (ca != cb)
      return ca < cb ? -1 : 1;
    ++step;
  }
  if (!wa.AtEnd())
    return 1;
  if (!wb.AtEnd())
    return -1;
  if (posA < 0 && posB < 0)
    return 0;
  if (posA < 0)
    return -1;
  if (posB < 0)
    return 1;
  return posA < posB ? 1 : -1;
}

unsigned IcuFlags(TStrCmpOptions Options) {
  unsigned f = 0;
  if (!(Options & scoCaseSensitive))
    f |= icfIgnoreCase;
  if (!(Options & scoAccentSensitive))
    f |= icfIgnoreAccents;
  return f;
}

const TIcuLanguage &LanguageOrRaise(uint32_t LocaleId) {
  const TIcuLanguage *lang = IcuLanguageOfLocaleId(LocaleId);
  if (!lang)
    throw Exception(VlmFormat("Locale %d (%s) is not supported on this computer.",
                              {static_cast<int64_t>(LocaleId), LanguageOfLocale(LocaleId)}));
  return *lang;
}

uint16_t CodePageOrRaise(uint32_t LocaleId) {
  uint16_t cp = CodePageOfLocale(LocaleId);
  if (cp == 0 || !IcuIsKnownCodePage(cp))
    throw Exception(VlmFormat("Locale %d (%s) is not supported on this computer.",
                              {static_cast<int64_t>(LocaleId), LanguageOfLocale(LocaleId)}));
  return cp;
}

std::u16string Decode(const char *S, size_t Len, uint16_t CodePage) {
  std::u16string out;
  if (!IcuDecode(CodePage, std::string_view(S, Len), out))
    throw Exception("Code page " + VlmIntToStr(CodePage) + " cannot be converted.");
  return out;
}

// Word sort of the language collations: hyphens and apostrophes weigh
// nothing at the first level, so "'Sigmond" sorts among the S names and
// "co-op" next to "coop"; texts equal without them are ordered by the whole
// texts. Other punctuation and blanks keep their weight.
inline bool IsWordSortIgnorable(char16_t C) {
  return C == u'\'' || C == u'-' || (C >= 0x2010 && (C == 0x2010 || C == 0x2011 || C == 0x2019));
}

// Every comparison asks this of both texts: a plain loop the compiler can
// keep tight.
bool HasWordSortIgnorable(std::u16string_view S) {
  for (char16_t c : S)
    if (IsWordSortIgnorable(c))
      return true;
  return false;
}

void StripWordSortIgnorable(std::u16string_view S, std::u16string &Out) {
  Out.clear();
  for (char16_t c : S)
    if (!IsWordSortIgnorable(c))
      Out.push_back(c);
}

int WordSortCompare(const TIcuLanguage &Lang, unsigned Flags, std::u16string_view A, std::u16string_view B) {
  if (HasWordSortIgnorable(A) || HasWordSortIgnorable(B)) {
    thread_local std::u16string sa, sb;
    StripWordSortIgnorable(A, sa);
    StripWordSortIgnorable(B, sb);
    if (int r = IcuCompare(Lang, Flags, sa, sb))
      return r;
  }
  return IcuCompare(Lang, Flags, A, B);
}

// The core comparison (no prefix-key rule) of UTF-16 text.
int CoreCompareW(const char16_t *A, size_t LenA, const char16_t *B, size_t LenB, TStrCmpOptions Options,
                 uint32_t LocaleId) {
  if (LocaleId == kVlmBuiltinLocaleId)
    return BuiltinCompare(A, LenA, B, LenB, Options);
  return WordSortCompare(LanguageOrRaise(LocaleId), IcuFlags(Options), {A, LenA}, {B, LenB});
}

int CoreCompareA(const char *A, size_t LenA, const char *B, size_t LenB, TStrCmpOptions Options,
                 uint32_t LocaleId) {
  if (LocaleId == kVlmBuiltinLocaleId)
    return BuiltinCompare(A, LenA, B, LenB, Options);
  const TIcuLanguage &lang = LanguageOrRaise(LocaleId);
  uint16_t cp = CodePageOrRaise(LocaleId);
  thread_local std::u16string wa, wb;
  wa.clear();
  wb.clear();
  if (!IcuDecode(cp, {A, LenA}, wa) || !IcuDecode(cp, {B, LenB}, wb))
    throw Exception("Code page " + VlmIntToStr(cp) + " cannot be converted.");
  return WordSortCompare(lang, IcuFlags(Options), wa, wb);
}

size_t ExpandedLength(const char16_t *S, size_t Len, uint32_t) { return IcuExpandedLength({S, Len}); }
size_t ExpandedLength(const char *S, size_t Len, uint32_t LocaleId) {
  // No ASCII character is a ligature: only the text from the first byte
  // above 127 on (a character's first byte in every code page) is decoded.
  size_t ascii = 0;
  while (ascii < Len && static_cast<unsigned char>(S[ascii]) < 0x80)
    ++ascii;
  if (ascii == Len)
    return Len;
  return ascii + IcuExpandedLength(Decode(S + ascii, Len - ascii, CodePageOfLocale(LocaleId)));
}

int CoreCompare(const char16_t *A, size_t LenA, const char16_t *B, size_t LenB, TStrCmpOptions Options,
                uint32_t LocaleId) {
  return CoreCompareW(A, LenA, B, LenB, Options, LocaleId);
}
int CoreCompare(const char *A, size_t LenA, const char *B, size_t LenB, TStrCmpOptions Options,
                uint32_t LocaleId) {
  return CoreCompareA(A, LenA, B, LenB, Options, LocaleId);
}

// The prefix-key rule in front of the core comparison.
template <class Ch>
int CompareStr(const Ch *A, size_t LenA, const Ch *B, size_t LenB, TStrCmpOptions Options,
               uint32_t LocaleId) {
  const bool keyA = LenA > 0 && A[LenA - 1] == 0;
  const bool keyB = LenB > 0 && B[LenB - 1] == 0;
  if (keyA && keyB)
    return CoreCompare(A, LenA - 1, B, LenB - 1, Options, LocaleId);
  if (!keyA && !keyB)
    return CoreCompare(A, LenA, B, LenB, Options, LocaleId);
  const Ch *k = keyA ? A : B;
  size_t lk = (keyA ? LenA : LenB) - 1;
  const Ch *s = keyA ? B : A;
  size_t ls = keyA ? LenB : LenA;
  size_t part;
  if (Options & scoLigatureSensitive) {
    part = std::min(ls, lk);
  } else {
    size_t e = ExpandedLength(k, lk, LocaleId);
    size_t f = ExpandedLength(s, std::min(ls, e), LocaleId);
    part = 2 * e > f ? std::min(2 * e - f, ls) : 0;
  }
  int r = CoreCompare(s, part, k, lk, static_cast<TStrCmpOptions>(Options & ~scoAccentSensitive), LocaleId);
  if (r == 0)
    r = -1; // the prefix key sorts after every string that begins with it
  return keyA ? -r : r;
}

// ---- LIKE
// Escape is a character code or kVlmNoEscape, which no character equals.
template <class Ch> bool IsEscape(Ch C, int Escape) { return static_cast<int>(Code(C)) == Escape; }

// The escape rule of LIKE, in one place: the pattern character at P escapes
// the next one (which is then literal, whatever it is) when it is Escape and
// a character follows; a trailing Escape is a literal itself.
template <class Ch> bool EscapesNext(const Ch *Pattern, size_t PatternLen, size_t P, int Escape) {
  return IsEscape(Pattern[P], Escape) && P + 1 < PatternLen;
}

template <class Ch> struct TLikeToken {
  enum TKind { ltMany, ltOne, ltSegment } Kind;
  size_t SegStart = 0, SegLen = 0; // in TLikeTokens::SegText
  size_t ManyIndex = 0;            // for ltMany: its slot in TLikeMatcher::FExplored
};

// A pattern split into tokens: runs of literal characters (escapes left
// out), Many and One. Fold (8-bit only, or null): the segments are folded
// through it, for a value folded the same way, and compare bytewise: a "%"
// before a segment then jumps to the segment's next occurrence.
template <class Ch> struct TLikeTokens {
  std::vector<TLikeToken<Ch>> Tokens;
  std::basic_string<Ch> SegText;
  size_t ManyCount = 0;
  bool Folded = false;

  TLikeTokens() = default;
  TLikeTokens(const Ch *Pattern, size_t PatternLen, int Escape, Ch Many, Ch One,
              const uint8_t *Fold = nullptr)
      : Folded(Fold != nullptr) {
    size_t p = 0;
    while (p < PatternLen) {
      Ch c = Pattern[p];
      if (c == Many) {
        Tokens.push_back({TLikeToken<Ch>::ltMany, 0, 0, ManyCount++});
        ++p;
      } else if (c == One) {
        Tokens.push_back({TLikeToken<Ch>::ltOne});
        ++p;
      } else {
        TLikeToken<Ch> t{TLikeToken<Ch>::ltSegment, SegText.size(), 0, 0};
        if (EscapesNext(Pattern, PatternLen, p, Escape))
          ++p;
        auto folded = [Fold](Ch C) {
          if constexpr (sizeof(Ch) == 1)
            return Fold ? static_cast<Ch>(Fold[static_cast<uint8_t>(C)]) : C;
          else
            return C;
        };
        SegText.push_back(folded(Pattern[p++]));
        while (p < PatternLen && !IsEscape(Pattern[p], Escape) && Pattern[p] != Many && Pattern[p] != One)
          SegText.push_back(folded(Pattern[p++]));
        t.SegLen = SegText.size() - t.SegStart;
        Tokens.push_back(t);
      }
    }
  }
};

// Matches by (value position, token). A Many token that was explored from
// value position V without success has failed for every start >= V, so
// FExplored keeps, per Many token, the lowest such V; every (Many, position)
// pair is tried at most once and the cost stays linear per wildcard.
template <class Ch, class TSegEqual> class TLikeMatcher {
public:
  TLikeMatcher(const TLikeTokens<Ch> &Pattern, const Ch *Value, size_t ValueLen, TSegEqual SegEqual)
      : FPattern(Pattern), FValue(Value), FValueLen(ValueLen), FSegEqual(SegEqual),
        FExplored(Pattern.ManyCount, ValueLen) {}

  bool Match(size_t V, size_t T) {
    const auto &tokens = FPattern.Tokens;
    for (;;) {
      if (T == tokens.size())
        return V == FValueLen;
      const auto &tok = tokens[T];
      switch (tok.Kind) {
      case TLikeToken<Ch>::ltMany: {
        if (T + 1 == tokens.size())
          return true;
        size_t &explored = FExplored[tok.ManyIndex];
        if (V >= explored)
          return false;
        for (size_t k = V; k < explored; ++k) {
          if constexpr (sizeof(Ch) == 1) {
            const auto &next = tokens[T + 1];
            if (FPattern.Folded && next.Kind == TLikeToken<Ch>::ltSegment) {
              const void *hit =
                  memmem(FValue + k, FValueLen - k, FPattern.SegText.data() + next.SegStart, next.SegLen);
              if (!hit)
                break;
              k = static_cast<size_t>(static_cast<const Ch *>(hit) - FValue);
              if (k >= explored)
                break;
            }
          }
          if (Match(k, T + 1))
            return true;
        }
        explored = V;
        return false;
      }
      case TLikeToken<Ch>::ltOne:
        if (V == FValueLen)
          return false;
        ++V;
        ++T;
        break;
      case TLikeToken<Ch>::ltSegment:
        if (V == FValueLen || FValueLen - V < tok.SegLen)
          return false;
        if (!FSegEqual(FValue + V, FPattern.SegText.data() + tok.SegStart, tok.SegLen))
          return false;
        V += tok.SegLen;
        ++T;
        break;
      }
    }
  }

private:
  const TLikeTokens<Ch> &FPattern;
  const Ch *FValue;
  size_t FValueLen;
  TSegEqual FSegEqual;
  std::vector<size_t> FExplored;
};

template <class Ch, class TSegEqual>
bool RunLike(const TLikeTokens<Ch> &Pattern, const Ch *Value, size_t ValueLen, TSegEqual SegEqual) {
  TLikeMatcher<Ch, TSegEqual> m(Pattern, Value, ValueLen, SegEqual);
  return m.Match(0, 0);
}

// ---- 8-bit LIKE without the collator
// Per collation (locale and options): how each byte of its code page
// compares (IcuByteClasses). A pattern whose literal characters are all
// Simple, matched against a value without Transparent bytes, matches exactly
// when the folded value matches the folded pattern bytewise: both sides are
// then runs of single collation elements, and an Opaque byte never equals a
// Simple one. Everything else goes to the collator.
struct TByteTable {
  bool Usable = false;
  TIcuByteClasses Classes{};
};

const TByteTable &ByteTableFor(const TIcuLanguage &Lang, unsigned Flags, uint16_t CodePage) {
  thread_local const TIcuLanguage *lastLang = nullptr;
  thread_local unsigned lastFlags = 0;
  thread_local const TByteTable *last = nullptr;
  if (last && lastLang == &Lang && lastFlags == Flags)
    return *last;
  static std::mutex mutex;
  static std::map<std::pair<const TIcuLanguage *, unsigned>, std::unique_ptr<TByteTable>> tables;
  std::lock_guard<std::mutex> guard(mutex);
  auto &slot = tables[{&Lang, Flags}];
  if (!slot) {
    slot = std::make_unique<TByteTable>();
    slot->Usable = IcuByteClasses(Lang, Flags, CodePage, slot->Classes);
  }
  lastLang = &Lang;
  lastFlags = Flags;
  last = slot.get();
  return *last;
}

// True when every literal character of the pattern is Simple: then the
// fast match decides for every value without Transparent bytes.
bool FoldablePatternA(const TByteTable &Table, const char *Pattern, size_t PatternLen, int Escape, char Many,
                      char One) {
  const TIcuByteClasses &c = Table.Classes;
  for (size_t p = 0; p < PatternLen; ++p) {
    char ch = Pattern[p];
    if (EscapesNext(Pattern, PatternLen, p, Escape))
      ch = Pattern[++p];
    else if (ch == Many || ch == One)
      continue;
    if (c.Kind[static_cast<uint8_t>(ch)] != ibkSimple)
      return false;
  }
  return true;
}

// The fast match of a foldable pattern, or false in Done when the collator
// must decide.
bool MatchFoldedA(const TByteTable &Table, const TLikeTokens<char> &Pattern, const char *Value,
                  size_t ValueLen, bool &Done) {
  Done = false;
  const TIcuByteClasses &c = Table.Classes;
  thread_local std::string folded;
  folded.resize(ValueLen);
  for (size_t i = 0; i < ValueLen; ++i) {
    const auto b = static_cast<uint8_t>(Value[i]);
    if (c.Kind[b] == ibkTransparent)
      return false;
    folded[i] = static_cast<char>(c.Fold[b]);
  }
  Done = true;
  auto eq = [](const char *V, const char *S, size_t N) { return std::memcmp(V, S, N) == 0; };
  return RunLike(Pattern, folded.data(), ValueLen, eq);
}

bool IsAsciiAlnum(char16_t C) {
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}
char16_t FoldAscii(char16_t C) { return C >= 'A' && C <= 'Z' ? char16_t(C + 32) : C; }

// 8-bit case mapping through UTF-16; a character whose mapping has no
// single-byte form in the code page stays as it is.
void MapCaseA(char *Dest, const char *Src, size_t Len, uint32_t LocaleId, bool Upper) {
  if (Len == 0)
    return;
  const TIcuLanguage &lang = LanguageOrRaise(LocaleId);
  uint16_t cp = CodePageOrRaise(LocaleId);
  std::u16string w = Decode(Src, Len, cp);
  if (Upper)
    IcuUpper(&lang, w.data(), w.data(), w.size());
  else
    IcuLower(&lang, w.data(), w.data(), w.size());
  if (w.size() == Len) {
    // A single-byte code page: map character by character.
    for (size_t i = 0; i < Len; ++i) {
      std::string one;
      bool lost = false;
      if (IcuEncode(cp, std::u16string_view(&w[i], 1), one, '?', &lost) && !lost && one.size() == 1)
        Dest[i] = one[0];
      else
        Dest[i] = Src[i];
    }
    return;
  }
  std::string out;
  bool lost = false;
  if (IcuEncode(cp, w, out, '?', &lost) && !lost && out.size() == Len)
    std::copy(out.begin(), out.end(), Dest);
  else if (Dest != Src)
    std::copy(Src, Src + Len, Dest);
}

bool EndsWithI(std::string_view S, std::string_view Suffix) {
  if (S.size() < Suffix.size())
    return false;
  for (size_t i = 0; i < Suffix.size(); ++i) {
    char a = S[S.size() - Suffix.size() + i];
    if (a >= 'a' && a <= 'z')
      a = static_cast<char>(a - 32);
    if (a != Suffix[i])
      return false;
  }
  return true;
}

} // namespace

bool ResolveCollation(std::string_view Name, uint32_t &LocaleId, TStrCmpOptions &Options) {
  if (Name.empty() || Name == kVlmBuiltinCollationName) {
    LocaleId = kVlmBuiltinLocaleId;
    Options = scoLigatureSensitive | scoAccentSensitive;
    return true;
  }
  TStrCmpOptions opts = scoAccentSensitive;
  if (EndsWithI(Name, "_AS")) {
    Name.remove_suffix(3);
  } else if (EndsWithI(Name, "_AI")) {
    Name.remove_suffix(3);
    opts = 0;
  }
  if (EndsWithI(Name, "_CS")) {
    Name.remove_suffix(3);
    opts |= scoCaseSensitive;
  } else if (EndsWithI(Name, "_CI")) {
    Name.remove_suffix(3);
  }
  uint32_t id = LocaleIdOfLanguage(Name);
  if (id == 0)
    return false;
  LocaleId = id;
  Options = opts;
  return true;
}

uint32_t LocaleIdOfLanguage(std::string_view Name) {
  if (EndsWithI(Name, "VELMORA") && Name.size() == 7)
    return kVlmBuiltinLocaleId;
  const TIcuLanguage *lang = IcuFindLanguage(Name);
  return lang ? lang->LocaleId : 0;
}

std::string LanguageOfLocale(uint32_t LocaleId) {
  std::string name = LanguageNameOfLocale(LocaleId);
  // The name is read into a buffer of nine characters with its terminator.
  return name.size() <= 8 ? name : std::string();
}

std::string LanguageNameOfLocale(uint32_t LocaleId) {
  if (LocaleId == kVlmBuiltinLocaleId)
    return kVlmBuiltinCollationName;
  const TIcuLanguage *lang = IcuLanguageOfLocaleId(LocaleId);
  return lang ? lang->EnglishName : "";
}

uint16_t CodePageOfLocale(uint32_t LocaleId) {
  if (LocaleId == kVlmBuiltinLocaleId)
    return 1252;
  const TIcuLanguage *lang = IcuLanguageOfLocaleId(LocaleId);
  return lang ? lang->CodePage : 0;
}

int CompareStrA(const char *S1, size_t Len1, const char *S2, size_t Len2, TStrCmpOptions Options,
                uint32_t LocaleId) {
  return CompareStr(S1, Len1, S2, Len2, Options, LocaleId);
}

int CompareStrW(const char16_t *S1, size_t Len1, const char16_t *S2, size_t Len2, TStrCmpOptions Options,
                uint32_t LocaleId) {
  return CompareStr(S1, Len1, S2, Len2, Options, LocaleId);
}

struct TVlmLikePatternW::TImpl {
  TLikeTokens<char16_t> Tokens;
  TStrCmpOptions Options;
  const TIcuLanguage *Lang = nullptr; // null under the built-in collation
  unsigned Flags = 0;
  bool QuickReject = false;
};

TVlmLikePatternW::TVlmLikePatternW(std::u16string_view Pattern, int Escape, char16_t Many, char16_t One,
                                   TStrCmpOptions Options, uint32_t LocaleId)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Options = static_cast<TStrCmpOptions>(Options | scoLigatureSensitive);
  if (LocaleId != kVlmBuiltinLocaleId) {
    FImpl->Lang = &LanguageOrRaise(LocaleId);
    FImpl->Flags = IcuFlags(FImpl->Options);
    FImpl->QuickReject = IcuAsciiLettersDistinct(*FImpl->Lang, FImpl->Flags);
  }
  FImpl->Tokens = TLikeTokens<char16_t>(Pattern.data(), Pattern.size(), Escape, Many, One);
}

TVlmLikePatternW::~TVlmLikePatternW() = default;
TVlmLikePatternW::TVlmLikePatternW(TVlmLikePatternW &&) noexcept = default;
TVlmLikePatternW &TVlmLikePatternW::operator=(TVlmLikePatternW &&) noexcept = default;

bool TVlmLikePatternW::Match(std::u16string_view Value) const {
  const TImpl &m = *FImpl;
  if (!m.Lang) {
    auto eq = [opts = m.Options](const char16_t *V, const char16_t *S, size_t N) {
      return BuiltinCompare(V, N, S, N, opts) == 0;
    };
    return RunLike(m.Tokens, Value.data(), Value.size(), eq);
  }
  auto eq = [&m](const char16_t *V, const char16_t *S, size_t N) {
    if (m.QuickReject && IsAsciiAlnum(V[0]) && IsAsciiAlnum(S[0]) && FoldAscii(V[0]) != FoldAscii(S[0]))
      return false;
    if (std::char_traits<char16_t>::compare(V, S, N) == 0)
      return true;
    return IcuCompare(*m.Lang, m.Flags, {V, N}, {S, N}) == 0;
  };
  return RunLike(m.Tokens, Value.data(), Value.size(), eq);
}

struct TVlmLikePatternA::TImpl {
  std::string Pattern;
  int Escape;
  char Many, One;
  TStrCmpOptions Options;
  uint32_t LocaleId;
  // The raw tokens under the built-in collation, the folded ones when
  // Table is set (a language collation whose fast match takes the pattern).
  TLikeTokens<char> Tokens;
  const TByteTable *Table = nullptr;
  uint16_t CodePage = 0;
  // The collator's form of the pattern (decoded), built when first needed.
  std::unique_ptr<TVlmLikePatternW> Wide;
};

TVlmLikePatternA::TVlmLikePatternA(std::string_view Pattern, int Escape, char Many, char One,
                                   TStrCmpOptions Options, uint32_t LocaleId)
    : FImpl(std::make_unique<TImpl>()) {
  TImpl &m = *FImpl;
  m.Pattern = Pattern;
  m.Escape = Escape;
  m.Many = Many;
  m.One = One;
  m.Options = static_cast<TStrCmpOptions>(Options | scoLigatureSensitive);
  m.LocaleId = LocaleId;
  if (LocaleId == kVlmBuiltinLocaleId) {
    m.Tokens = TLikeTokens<char>(Pattern.data(), Pattern.size(), Escape, Many, One);
    return;
  }
  m.CodePage = CodePageOrRaise(LocaleId);
  const TByteTable &table = ByteTableFor(LanguageOrRaise(LocaleId), IcuFlags(m.Options), m.CodePage);
  if (table.Usable && FoldablePatternA(table, Pattern.data(), Pattern.size(), Escape, Many, One)) {
    m.Table = &table;
    m.Tokens = TLikeTokens<char>(Pattern.data(), Pattern.size(), Escape, Many, One, table.Classes.Fold);
  }
}

TVlmLikePatternA::~TVlmLikePatternA() = default;
TVlmLikePatternA::TVlmLikePatternA(TVlmLikePatternA &&) noexcept = default;
TVlmLikePatternA &TVlmLikePatternA::operator=(TVlmLikePatternA &&) noexcept = default;

bool TVlmLikePatternA::Match(std::string_view Value) const {
  TImpl &m = *FImpl;
  if (m.LocaleId == kVlmBuiltinLocaleId) {
    auto eq = [opts = m.Options](const char *V, const char *S, size_t N) {
      return BuiltinCompare(V, N, S, N, opts) == 0;
    };
    return RunLike(m.Tokens, Value.data(), Value.size(), eq);
  }
  if (m.Table) {
    bool done;
    bool r = MatchFoldedA(*m.Table, m.Tokens, Value.data(), Value.size(), done);
    if (done)
      return r;
  }
  const uint16_t cp = m.CodePage;
  std::u16string v = Decode(Value.data(), Value.size(), cp);
  if (!m.Wide) {
    std::u16string p = Decode(m.Pattern.data(), m.Pattern.size(), cp);
    auto one = [cp](char C) { return C == 0 ? char16_t(0) : Decode(&C, 1, cp).at(0); };
    int escape = m.Escape == kVlmNoEscape ? kVlmNoEscape : one(static_cast<char>(m.Escape));
    m.Wide = std::make_unique<TVlmLikePatternW>(p, escape, one(m.Many), one(m.One), m.Options, m.LocaleId);
  }
  return m.Wide->Match(v);
}

bool MatchStrA(const char *Value, size_t ValueLen, const char *Pattern, size_t PatternLen, int Escape,
               char Many, char One, TStrCmpOptions Options, uint32_t LocaleId) {
  return TVlmLikePatternA({Pattern, PatternLen}, Escape, Many, One, Options, LocaleId)
      .Match({Value, ValueLen});
}

std::u16string VlmLikePrefix(std::u16string_view Pattern, int Escape, char16_t Many, char16_t One) {
  std::u16string prefix;
  for (size_t p = 0; p < Pattern.size(); ++p) {
    if (EscapesNext(Pattern.data(), Pattern.size(), p, Escape)) {
      prefix += Pattern[++p];
      continue;
    }
    if (Pattern[p] == Many || Pattern[p] == One)
      break;
    prefix += Pattern[p];
  }
  return prefix;
}

bool MatchStrW(const char16_t *Value, size_t ValueLen, const char16_t *Pattern, size_t PatternLen, int Escape,
               char16_t Many, char16_t One, TStrCmpOptions Options, uint32_t LocaleId) {
  return TVlmLikePatternW({Pattern, PatternLen}, Escape, Many, One, Options, LocaleId)
      .Match({Value, ValueLen});
}

namespace {

// The built-in collation's key: the mapped characters (three bytes each,
// big-endian, plus one so that the terminator 0 0 0 sorts first: a string
// that ends first is the smaller), then, when accents count, one byte per
// mapped character telling whether it was accented. Equal mapped texts are
// ordered by the first position where only one of them is accented, that
// one being the greater, which is what the flag bytes compare.
template <class Ch> void BuiltinKey(const Ch *S, size_t Len, TStrCmpOptions Options, std::string &Key) {
  TBuiltinWalker<Ch> w{S, Len};
  std::string flags;
  while (!w.AtEnd()) {
    bool accented;
    unsigned c = w.Next(Options, accented) + 1;
    Key.push_back(static_cast<char>(c >> 16));
    Key.push_back(static_cast<char>((c >> 8) & 0xFF));
    Key.push_back(static_cast<char>(c & 0xFF));
    flags.push_back(accented ? '\x02' : '\x01');
  }
  Key.append(3, '\0');
  if (Options & scoAccentSensitive)
    Key += flags;
}

// A language collation's key: the word-sort key of the text without
// hyphens and apostrophes, then the key of the whole text (each ends with a
// zero byte that no other byte of a key is, so the pair compares in order).
void WordSortKey(const TIcuLanguage &Lang, unsigned Flags, std::u16string_view Text, std::string &Key) {
  if (HasWordSortIgnorable(Text)) {
    thread_local std::u16string stripped;
    StripWordSortIgnorable(Text, stripped);
    IcuSortKey(Lang, Flags, stripped, Key);
    IcuSortKey(Lang, Flags, Text, Key);
    return;
  }
  size_t start = Key.size();
  IcuSortKey(Lang, Flags, Text, Key);
  Key.append(Key, start, std::string::npos);
}

} // namespace

void CollationKeyA(const char *S, size_t Len, TStrCmpOptions Options, uint32_t LocaleId, std::string &Key) {
  if (LocaleId == kVlmBuiltinLocaleId)
    return BuiltinKey(S, Len, Options, Key);
  // A sort asks for many keys of one locale in a row.
  thread_local uint32_t lastLocale = 0;
  thread_local const TIcuLanguage *lang = nullptr;
  thread_local uint16_t cp = 0;
  if (!lang || lastLocale != LocaleId) {
    lang = &LanguageOrRaise(LocaleId);
    cp = CodePageOrRaise(LocaleId);
    lastLocale = LocaleId;
  }
  thread_local std::u16string w;
  w.clear();
  if (!IcuDecode(cp, {S, Len}, w))
    throw Exception("Code page " + VlmIntToStr(cp) + " cannot be converted.");
  WordSortKey(*lang, IcuFlags(Options), w, Key);
}

void CollationKeyW(const char16_t *S, size_t Len, TStrCmpOptions Options, uint32_t LocaleId,
                   std::string &Key) {
  if (LocaleId == kVlmBuiltinLocaleId)
    return BuiltinKey(S, Len, Options, Key);
  WordSortKey(LanguageOrRaise(LocaleId), IcuFlags(Options), {S, Len}, Key);
}

void UpperStrA(char *Dest, const char *Src, size_t Len, uint32_t LocaleId) {
  if (LocaleId != kVlmBuiltinLocaleId)
    return MapCaseA(Dest, Src, Len, LocaleId, true);
  for (size_t i = 0; i < Len; ++i) {
    auto c = static_cast<uint8_t>(Src[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 224 && c <= 254 && c != 247))
      c = static_cast<uint8_t>(c - 32);
    else if (c == 255)
      c = 159;
    Dest[i] = static_cast<char>(c);
  }
}

void LowerStrA(char *Dest, const char *Src, size_t Len, uint32_t LocaleId) {
  if (LocaleId != kVlmBuiltinLocaleId)
    return MapCaseA(Dest, Src, Len, LocaleId, false);
  for (size_t i = 0; i < Len; ++i) {
    auto c = static_cast<uint8_t>(Src[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 192 && c <= 222 && c != 215))
      c = static_cast<uint8_t>(c + 32);
    else if (c == 159)
      c = 255;
    Dest[i] = static_cast<char>(c);
  }
}

void UpperStrW(char16_t *Dest, const char16_t *Src, size_t Len, uint32_t LocaleId) {
  if (LocaleId != kVlmBuiltinLocaleId)
    return IcuUpper(&LanguageOrRaise(LocaleId), Src, Dest, Len);
  for (size_t i = 0; i < Len; ++i) {
    char16_t c = Src[i];
    if ((c >= 'a' && c <= 'z') || (c >= 224 && c <= 254 && c != 247))
      c = static_cast<char16_t>(c - 32);
    else if (c == 255)
      c = 0x178;
    Dest[i] = c;
  }
}

void LowerStrW(char16_t *Dest, const char16_t *Src, size_t Len, uint32_t LocaleId) {
  if (LocaleId != kVlmBuiltinLocaleId)
    return IcuLower(&LanguageOrRaise(LocaleId), Src, Dest, Len);
  for (size_t i = 0; i < Len; ++i) {
    char16_t c = Src[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 192 && c <= 222 && c != 215))
      c = static_cast<char16_t>(c + 32);
    else if (c == 0x178)
      c = 255;
    Dest[i] = c;
  }
}

bool SameName(std::string_view Name1, std::string_view Name2) {
  auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  };
  if (ascii(Name1) && ascii(Name2))
    return BuiltinCompare(Name1.data(), Name1.size(), Name2.data(), Name2.size(), 0) == 0;
  std::u16string a = IcuUtf8ToUtf16(Name1), b = IcuUtf8ToUtf16(Name2);
  return BuiltinCompare(a.data(), a.size(), b.data(), b.size(), 0) == 0;
}

std::u16string VlmAnsiToWide(std::string_view Text, uint32_t LocaleId) {
  return Decode(Text.data(), Text.size(), CodePageOrRaise(LocaleId));
}

std::string VlmWideToAnsi(std::u16string_view Text, uint32_t LocaleId, bool *Lost) {
  std::string out;
  uint16_t cp = CodePageOrRaise(LocaleId);
  if (!IcuEncode(cp, Text, out, '?', Lost))
    throw Exception("Code page " + VlmIntToStr(cp) + " cannot be converted.");
  return out;
}

std::string VlmAnsiToUtf8(std::string_view Text, uint32_t LocaleId) {
  return IcuUtf16ToUtf8(VlmAnsiToWide(Text, LocaleId));
}

std::string VlmUtf8ToAnsi(std::string_view Text, uint32_t LocaleId, bool *Lost) {
  return VlmWideToAnsi(IcuUtf8ToUtf16(Text), LocaleId, Lost);
}

uint8_t VlmBuiltinAccent(uint8_t C) { return kAccent.Map[C]; }
