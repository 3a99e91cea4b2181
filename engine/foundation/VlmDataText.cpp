// The string types of VlmData: String (1), Memo (7), WideString (18) and
// WideMemo (19), with their collation-aware comparison, LIKE and case
// mapping.
#include <algorithm>
#include <cstdlib>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmData.h"
#include "platform/IcuText.h"

namespace {

// Reinterprets raw bytes as UTF-16 units in host byte order; an odd trailing byte is dropped.
std::u16string ToU16(std::string_view Raw) {
  std::u16string w(Raw.size() / 2, u'\0');
  std::memcpy(w.data(), Raw.data(), w.size() * 2);
  return w;
}

// Returns the string type, or nullptr for any type that is not a string type.
const TVlmStringType *AsString(const TVlmDataType *T) {
  return T->IsStringType() ? static_cast<const TVlmStringType *>(T) : nullptr;
}

// The text of any string-like operand as UTF-16 (Char included).
std::u16string Text16(const TVlmDataType *T, const TVlmDataValue &V) {
  // Char and other non-string types provide their text through GetWideString.
  if (const auto *s = AsString(T))
    return s->GetText16(V);
  return T->GetWideString(V);
}

} // namespace

// ---------------------------------------------------------------- common

TVlmStringType::TVlmStringType(TVlmDataTypeKey AKey, uint32_t ALocaleId, TStrCmpOptions AOptions)
    : TVlmDataType(std::move(AKey)), FMaxLength(Key().MaxLength), FLocaleId(ALocaleId),
      FStrCmpOptions(AOptions) {}

// Only reports whether ResolveCollation accepts the name; the resolved locale and options are
// discarded.
bool TVlmStringType::IsSupportedCollation(std::string_view Name) {
  uint32_t locale;
  TStrCmpOptions options;
  return ResolveCollation(Name, locale, options);
}

// Sets the width of the length prefix: 4 for unlimited types, 1 for 8-bit fields under 256
// characters, 2 up to 65535 characters and 4 beyond. For example, a 100-character 8-bit field has
// a 1-byte prefix, while a 100-character UTF-16 field has 2.
uint32_t TVlmStringType::SizeByteCount() const {
  if (IsUnlimited())
    return 4;
  if (IsAnsiStringType() && FMaxLength < 256)
    return 1;
  return FMaxLength <= 65535 ? 2 : 4;
}

uint32_t TVlmStringType::ValueSize() const {
  // A fixed field is its prefix plus room for the maximum number of characters. A 100-character
  // field with 1-byte characters takes 1 + 100 = 101 bytes. Unlimited types keep 4 bytes here.
  return IsUnlimited() ? 4 : SizeByteCount() + FMaxLength * CharSize();
}

uint32_t TVlmStringType::DataSize() const { return ValueSize() + (HasNullByte() ? 1 : 0); }

// Unlimited strings mark null in the first byte of their referenced image instead of a separate
// null byte.
bool TVlmStringType::HasNullByte() const { return Nullable() && !IsUnlimited(); }

// Reads one of three layouts: an empty value, an owned heap buffer, or a reference into a record
// image. An unlimited reference holds a flag in byte 0, a character count in bytes 1 to 4, and the
// text from byte 5.
std::string_view TVlmStringType::RawBytes(const TVlmDataValue &Value) const {
  if (IsEmpty(Value))
    return {};
  if (!Value.IsReference()) {
    if (!Value.Owned.DataPtr)
      return {};
    return {reinterpret_cast<const char *>(Value.Owned.DataPtr), Value.Owned.DataSize};
  }
  const uint8_t *ref = Value.Ref;
  if (IsUnlimited())
    return {reinterpret_cast<const char *>(ref + 5), size_t{VlmLoad<uint32_t>(ref + 1)} * CharSize()};
  const uint8_t *base = ref + ValueOffset();
  // A stored prefix is never trusted beyond the field.
  uint32_t len = std::min(VlmLoadPrefix(base, SizeByteCount()), FMaxLength);
  return {reinterpret_cast<const char *>(base + SizeByteCount()), size_t{len} * CharSize()};
}

void TVlmStringType::SetRawBytes(TVlmDataValue &Value, const void *Data, uint32_t Bytes) const {
  // Cuts the length to the field maximum, then rounds it down to whole characters. For example, 25
  // bytes into a 10-character field with 2-byte characters keeps 20.
  if (!IsUnlimited())
    Bytes = std::min(Bytes, FMaxLength * CharSize());
  Bytes -= Bytes % CharSize();
  auto *buf = static_cast<uint8_t *>(std::malloc(size_t{Bytes} + 2));
  if (!buf)
    throw std::bad_alloc();
  if (Bytes)
    std::memcpy(buf, Data, Bytes);
  // Two zero bytes follow the text, so both 8-bit and UTF-16 readers find a terminator.
  buf[Bytes] = buf[Bytes + 1] = 0;
  // The image is reset first and the new buffer attached afterwards. Setting Assigned to 1 is what
  // makes IsNull report a value.
  PrepareInline(Value);
  Value.Owned.DataPtr = buf;
  Value.Owned.DataSize = Bytes;
  Value.Owned.Assigned = 1;
}

void TVlmStringType::GetMaximum(TVlmDataValue &Value) const {
  // Unlimited types fill to the global maximum length for their character width; fixed types fill
  // to FMaxLength.
  GetMaximumFill(Value,
                 IsUnlimited() ? (IsWideStringType() ? kVlmMaxWideLength : kVlmMaxAnsiLength) : FMaxLength);
}

uint32_t TVlmStringType::GetSize(const TVlmDataValue &Value) const {
  // A fixed type always occupies DataSize whatever its content. An unlimited type needs 5 header
  // bytes plus its text bytes.
  if (!IsUnlimited())
    return DataSize();
  return 5 + static_cast<uint32_t>(RawBytes(Value).size());
}

void TVlmStringType::CopyTo(const TVlmDataValue &Value, TVlmDataValue &Other) const {
  // Copying an owned value onto itself does nothing. A reference copied onto itself is turned into
  // an owned copy.
  if (&Value == &Other && !Value.IsReference())
    return;
  // A null value copies as a freshly reset image.
  if (IsNull(Value)) {
    PrepareInline(Other);
    return;
  }
  std::string_view raw = RawBytes(Value);
  // The bytes are copied out first because raw may point into Other's own storage, which
  // SetRawBytes resets.
  std::string copy(raw);
  SetRawBytes(Other, copy.data(), static_cast<uint32_t>(copy.size()));
}

bool TVlmStringType::IsNull(const TVlmDataValue &Value) const {
  // Non-nullable types are never null, and an empty value always is. Owned values use Assigned;
  // unlimited references use byte 0; fixed references use the null byte.
  if (!Nullable())
    return false;
  if (IsEmpty(Value))
    return true;
  if (!Value.IsReference())
    return Value.Owned.Assigned == 0;
  if (IsUnlimited())
    return Value.Ref[0] == 0;
  return NullByteClear(Value.Ref);
}

void TVlmStringType::SetNull(TVlmDataValue &Value) const {
  RequireNullable();
  PrepareInline(Value);
}

bool TVlmStringType::CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const {
  // Same-locale strings convert implicitly when nothing narrows: a UTF-16 target accepts any
  // string, while an 8-bit target accepts only 8-bit ones.
  if (TVlmDataType::CanConvertFrom(OtherType, Explicitly))
    return true;
  if (const auto *s = AsString(OtherType)) {
    if (s->LocaleId() == FLocaleId && (IsWideStringType() || s->IsAnsiStringType()))
      return true;
  }
  // An explicit conversion takes the text form of any value that has one.
  if (Explicitly) {
    // Blob and Relation sources are refused even explicitly.
    switch (OtherType->ColumnType()) {
    case ctBlob:
    case ctRelation:
      return false;
    default:
      return true;
    }
  }
  return false;
}

void TVlmStringType::ConvertFromString(TVlmDataValue &Value, std::string_view Str) const {
  // UTF-8 input is converted to UTF-16 and stored through SetWideString, which 8-bit types map
  // further to their code page.
  SetWideString(Value, IcuUtf8ToUtf16(Str));
}

std::string TVlmStringType::ConvertToString(const TVlmDataValue &Value) const {
  if (IsNull(Value))
    return {};
  // A null value gives an empty string, the same as an empty text.
  return IcuUtf16ToUtf8(GetText16(Value));
}

std::u16string TVlmStringType::GetText16(const TVlmDataValue &Value) const {
  std::string_view raw = RawBytes(Value);
  // UTF-16 types reinterpret their bytes; 8-bit types decode through FLocaleId.
  if (IsWideStringType())
    return ToU16(raw);
  return VlmAnsiToWide(raw, FLocaleId);
}

uint32_t TVlmStringType::GetLength(const TVlmDataValue &Value) const {
  // Counts characters, not bytes.
  return static_cast<uint32_t>(RawBytes(Value).size() / CharSize());
}

const TVlmDataType *TVlmStringType::GetResultDataType(TVlmDataUnaryOperator Op) const {
  // Only upper and lower case mapping are defined, and they keep the type.
  return Op == duoStringUpper || Op == duoStringLower ? this : nullptr;
}

void TVlmStringType::CalculateWith(TVlmDataUnaryOperator Op, TVlmDataValue &Value,
                                   const TVlmDataValue &ArgumentValue,
                                   const TVlmDataType *ArgumentType) const {
  // Other operators go to the base class. A null argument short-circuits to SetNullOrDefault.
  if (Op != duoStringUpper && Op != duoStringLower)
    return TVlmDataType::CalculateWith(Op, Value, ArgumentValue, ArgumentType);
  if (ArgumentType->IsNull(ArgumentValue))
    return SetNullOrDefault(Value, this);
  const bool upper = Op == duoStringUpper;
  // For an 8-bit result, the argument's bytes are used directly when the code page matches;
  // otherwise they pass through UTF-16. The mapping then runs in place with this type's locale.
  if (IsAnsiStringType()) {
    std::string s =
        ArgumentType->IsAnsiStringType() && AsString(ArgumentType)->CodePage() == CodePage()
            ? std::string(static_cast<const TVlmStringType *>(ArgumentType)->RawBytes(ArgumentValue))
            : VlmWideToAnsi(Text16(ArgumentType, ArgumentValue), FLocaleId);
    (upper ? UpperStrA : LowerStrA)(s.data(), s.data(), s.size(), FLocaleId);
    return SetAnsiString(Value, s);
  }
  // A UTF-16 result maps the widened text in place.
  std::u16string w = Text16(ArgumentType, ArgumentValue);
  (upper ? UpperStrW : LowerStrW)(w.data(), w.data(), w.size(), FLocaleId);
  SetWideString(Value, w);
}

bool TVlmStringType::Matches(const TVlmDataValue &Value, const TVlmDataValue &Pattern,
                             const TVlmDataType *PatternType, char16_t Escape, char16_t Many,
                             char16_t One) const {
  // A fresh cache per call means the pattern is compiled each time; the other overload lets a
  // caller reuse one cache across rows.
  TVlmLikeCache cache;
  return Matches(Value, Pattern, PatternType, Escape, cache, Many, One);
}

bool TVlmStringType::Matches(const TVlmDataValue &Value, const TVlmDataValue &Pattern,
                             const TVlmDataType *PatternType, char16_t Escape, TVlmLikeCache &Cache,
                             char16_t Many, char16_t One) const {
  // A null value or null pattern never matches.
  if (IsNull(Value) || PatternType->IsNull(Pattern))
    return false;
  const TStrCmpOptions opts = FStrCmpOptions;
  // The escape character 0 stands for none (LIKE without ESCAPE).
  const int escape = Escape == 0 ? kVlmNoEscape : Escape;
  // The byte path is taken only when both sides are 8-bit and all three special characters are
  // ASCII, so they can be narrowed to char below.
  const bool ansi =
      IsAnsiStringType() && PatternType->IsAnsiStringType() && Escape < 0x80 && Many < 0x80 && One < 0x80;
  std::string converted;
  std::u16string wide;
  std::string_view text;
  if (ansi) {
    const auto *pt = static_cast<const TVlmStringType *>(PatternType);
    // A pattern in another code page is converted through UTF-16 into this type's code page.
    if (pt->CodePage() == CodePage())
      text = pt->RawBytes(Pattern);
    else
      text = converted = VlmWideToAnsi(pt->GetText16(Pattern), FLocaleId);
  } else {
    wide = Text16(PatternType, Pattern);
    text = {reinterpret_cast<const char *>(wide.data()), wide.size() * sizeof(char16_t)};
  }
  // The cache is keyed on mode, locale, options, the three special characters and the pattern
  // text. Any difference, or a missing compiled pattern for the mode, rebuilds it.
  if (Cache.FAnsi != ansi || Cache.FLocaleId != FLocaleId || Cache.FOptions != opts ||
      Cache.FEscape != Escape || Cache.FMany != Many || Cache.FOne != One || Cache.FText != text ||
      !(ansi ? Cache.FPatternA.has_value() : Cache.FPatternW.has_value())) {
    // Both compiled forms are dropped so only the one for the current mode stays valid.
    Cache.FPatternA.reset();
    Cache.FPatternW.reset();
    Cache.FText.clear();
    if (ansi)
      Cache.FPatternA.emplace(text, escape, static_cast<char>(Many), static_cast<char>(One), opts, FLocaleId);
    else
      Cache.FPatternW.emplace(wide, escape, Many, One, opts, FLocaleId);
    Cache.FAnsi = ansi;
    Cache.FLocaleId = FLocaleId;
    Cache.FOptions = opts;
    Cache.FEscape = Escape;
    Cache.FMany = Many;
    Cache.FOne = One;
    Cache.FText = text;
  }
  // The value is matched in the same form the pattern was compiled for: raw bytes or UTF-16.
  if (ansi)
    return Cache.FPatternA->Match(RawBytes(Value));
  return Cache.FPatternW->Match(GetText16(Value));
}

// ---------------------------------------------------------------- 8-bit

std::string TVlmAnsiStringType::SqlName() const {
  // Unlimited types report LONGVARCHAR with no length or collation.
  if (IsUnlimited())
    return "LONGVARCHAR";
  std::string s = "VARCHAR(" + VlmIntToStr(MaxLength()) + ")";
  // The collation clause is added only when a collation name is set.
  if (!CollationName().empty())
    s += " COLLATE " + CollationName();
  return s;
}

void TVlmAnsiStringType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                                const TVlmDataType *OtherType) const {
  // A same-code-page 8-bit source is copied byte for byte. Other strings and Char pass through
  // UTF-16; anything else goes to the base class.
  if (OtherType->IsNull(Other))
    return SetNullOrDefault(Value, this);
  const auto *s = AsString(OtherType);
  if (s && s->IsAnsiStringType() && s->CodePage() == CodePage()) {
    std::string copy(s->RawBytes(Other));
    return SetRawBytes(Value, copy.data(), static_cast<uint32_t>(copy.size()));
  }
  if (s || OtherType->ColumnType() == ctChar)
    return SetWideString(Value, Text16(OtherType, Other));
  TVlmDataType::Assign(Value, Other, OtherType);
}

void TVlmAnsiStringType::SetAnsiString(TVlmDataValue &Value, std::string_view Str) const {
  // The length is capped to fit uint32; SetRawBytes then cuts it to the field.
  SetRawBytes(Value, Str.data(), static_cast<uint32_t>(std::min<size_t>(Str.size(), 0xFFFFFFF0u)));
}

std::string TVlmAnsiStringType::GetAnsiString(const TVlmDataValue &Value) const {
  return std::string(RawBytes(Value));
}

void TVlmAnsiStringType::SetWideString(TVlmDataValue &Value, std::u16string_view Str) const {
  SetAnsiString(Value, VlmWideToAnsi(Str, LocaleId()));
}

std::u16string TVlmAnsiStringType::GetWideString(const TVlmDataValue &Value) const {
  return GetText16(Value);
}

bool TVlmAnsiStringType::CanCompareTo(const TVlmDataType *OtherType) const {
  return OtherType->IsAnsiStringType();
}

int TVlmAnsiStringType::CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                                  const TVlmDataType *OtherType, TStrCmpOptions Options) const {
  if (!CanCompareTo(OtherType))
    return TVlmDataType::CompareTo(Value, OtherValue, OtherType, Options);
  if (IsNull(Value) || OtherType->IsNull(OtherValue))
    return vcrNull;
  // A string whose code page differs is converted into this one, so both sides are compared as
  // bytes under the same locale.
  const auto *o = static_cast<const TVlmStringType *>(OtherType);
  std::string_view a = RawBytes(Value);
  std::string converted;
  std::string_view b = o->RawBytes(OtherValue);
  if (o->CodePage() != CodePage()) {
    converted = VlmWideToAnsi(o->GetText16(OtherValue), LocaleId());
    b = converted;
  }
  // The caller's options are combined with the type's own collation options.
  return CompareStrA(a.data(), a.size(), b.data(), b.size(),
                     static_cast<TStrCmpOptions>(Options | StrCmpOptions()), LocaleId()) +
         2;
}

const TVlmDataType *TVlmAnsiStringType::GetResultDataTypeWith(TVlmDataBinaryOperator Op,
                                                              const TVlmDataType *DataType1,
                                                              const TVlmDataType *DataType2) const {
  // Concatenation takes the left operand's collation and level. If either side is unlimited the
  // result is Memo; otherwise the lengths add, capped at the 8-bit maximum. For example,
  // VARCHAR(10) plus VARCHAR(20) gives VARCHAR(30).
  if (Op != dboPlus || !DataType1->IsAnsiStringType() || !DataType2->IsAnsiStringType())
    return nullptr;
  const auto *s1 = static_cast<const TVlmStringType *>(DataType1);
  const auto *s2 = static_cast<const TVlmStringType *>(DataType2);
  bool nullable = s1->Nullable() || s2->Nullable();
  if (s1->IsUnlimited() || s2->IsUnlimited())
    return GetStringType(ctMemo, nullable, 0, s1->CollationName(), s1->Level());
  // Adding in 64 bits keeps two large 32-bit maxima from wrapping before the cap.
  uint64_t sum = uint64_t{s1->MaxLength()} + s2->MaxLength();
  return GetStringType(ctString, nullable, static_cast<uint32_t>(std::min<uint64_t>(sum, kVlmMaxAnsiLength)),
                       s1->CollationName(), s1->Level());
}

void TVlmAnsiStringType::CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1,
                                       const TVlmDataValue &Value2, TVlmDataValue &Result,
                                       const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                                       const TVlmDataType *ResultType) const {
  if (Op != dboPlus || !ResultType->IsStringType())
    return TVlmDataType::CalculateWith(Op, Value1, Value2, Result, DataType1, DataType2, ResultType);
  const auto *rt = static_cast<const TVlmStringType *>(ResultType);
  // Brings each operand into the result's code page, converting through UTF-16 when it differs.
  auto bytesIn = [rt](const TVlmDataType *T, const TVlmDataValue &V) {
    const auto *s = static_cast<const TVlmStringType *>(T);
    if (s->CodePage() == rt->CodePage())
      return std::string(s->GetAnsiString(V));
    return VlmWideToAnsi(s->GetText16(V), rt->LocaleId());
  };
  // The setter cuts the concatenation at the result's maximum length.
  ResultType->SetAnsiString(Result, bytesIn(DataType1, Value1) + bytesIn(DataType2, Value2));
}

void TVlmAnsiStringType::GetMaximumFill(TVlmDataValue &Value, uint32_t Len) const {
  // Fills with character 0x7F up to the requested length; fixed types are limited to their
  // maximum.
  SetAnsiString(Value, std::string(IsUnlimited() ? Len : std::min(Len, MaxLength()), '\x7f'));
}

// ---------------------------------------------------------------- UTF-16

std::string TVlmWideStringType::SqlName() const {
  // No collation appears in the UTF-16 SQL name.
  if (IsUnlimited())
    return "LONGVARWCHAR";
  return "VARWCHAR(" + VlmIntToStr(MaxLength()) + ")";
}

void TVlmWideStringType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                                const TVlmDataType *OtherType) const {
  if (OtherType->IsNull(Other))
    return SetNullOrDefault(Value, this);
  // Any string or Char source is taken as UTF-16; other types go to the base class.
  if (OtherType->IsStringType() || OtherType->ColumnType() == ctChar)
    return SetWideString(Value, Text16(OtherType, Other));
  TVlmDataType::Assign(Value, Other, OtherType);
}

void TVlmWideStringType::SetAnsiString(TVlmDataValue &Value, std::string_view Str) const {
  SetWideString(Value, VlmAnsiToWide(Str, LocaleId()));
}

std::string TVlmWideStringType::GetAnsiString(const TVlmDataValue &Value) const {
  return VlmWideToAnsi(GetWideString(Value), LocaleId());
}

void TVlmWideStringType::SetWideString(TVlmDataValue &Value, std::u16string_view Str) const {
  // The length is capped in characters and then doubled into bytes for SetRawBytes.
  SetRawBytes(Value, Str.data(), static_cast<uint32_t>(std::min<size_t>(Str.size(), 0x7FFFFFF0u) * 2));
}

std::u16string TVlmWideStringType::GetWideString(const TVlmDataValue &Value) const {
  return ToU16(RawBytes(Value));
}

bool TVlmWideStringType::CanCompareTo(const TVlmDataType *OtherType) const {
  // UTF-16 strings compare with any string type; 8-bit text is widened by Text16.
  return OtherType->IsStringType();
}

int TVlmWideStringType::CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                                  const TVlmDataType *OtherType, TStrCmpOptions Options) const {
  if (!CanCompareTo(OtherType))
    return TVlmDataType::CompareTo(Value, OtherValue, OtherType, Options);
  if (IsNull(Value) || OtherType->IsNull(OtherValue))
    return vcrNull;
  std::u16string a = GetWideString(Value), b = Text16(OtherType, OtherValue);
  return CompareStrW(a.data(), a.size(), b.data(), b.size(),
                     static_cast<TStrCmpOptions>(Options | StrCmpOptions()), LocaleId()) +
         2;
}

const TVlmDataType *TVlmWideStringType::GetResultDataTypeWith(TVlmDataBinaryOperator Op,
                                                              const TVlmDataType *DataType1,
                                                              const TVlmDataType *DataType2) const {
  // UTF-16 text after or before any text (8-bit text is widened). The
  // collation is the one of the side that has one, the left side's first.
  if (Op != dboPlus || !DataType1->IsStringType() || !DataType2->IsStringType() ||
      !(DataType1->IsWideStringType() || DataType2->IsWideStringType()))
    return nullptr;
  const auto *s1 = static_cast<const TVlmStringType *>(DataType1);
  const auto *s2 = static_cast<const TVlmStringType *>(DataType2);
  // The collation comes from the left side when it has one, otherwise from the right.
  const TVlmStringType *named = s1->CollationName().empty() ? s2 : s1;
  bool nullable = s1->Nullable() || s2->Nullable();
  if (s1->IsUnlimited() || s2->IsUnlimited())
    return GetStringType(ctWideMemo, nullable, 0, named->CollationName(), named->Level());
  uint64_t sum = uint64_t{s1->MaxLength()} + s2->MaxLength();
  return GetStringType(ctWideString, nullable,
                       static_cast<uint32_t>(std::min<uint64_t>(sum, kVlmMaxWideLength)),
                       named->CollationName(), named->Level());
}

void TVlmWideStringType::CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1,
                                       const TVlmDataValue &Value2, TVlmDataValue &Result,
                                       const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                                       const TVlmDataType *ResultType) const {
  if (Op != dboPlus || !ResultType->IsStringType())
    return TVlmDataType::CalculateWith(Op, Value1, Value2, Result, DataType1, DataType2, ResultType);
  // Both sides are widened and joined; the result type's setter cuts the text to its maximum
  // length.
  ResultType->SetWideString(Result, Text16(DataType1, Value1) + Text16(DataType2, Value2));
}

void TVlmWideStringType::GetMaximumFill(TVlmDataValue &Value, uint32_t Len) const {
  // Fills with character 0x7F like the 8-bit version, but in UTF-16 units.
  SetWideString(Value, std::u16string(IsUnlimited() ? Len : std::min(Len, MaxLength()), u'\x7f'));
}
