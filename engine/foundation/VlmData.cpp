/*
 * Defines how engine values of each column type are built, read, compared, converted and written
 * to record fields. Each type object is fetched from one process-wide registry by its key, so
 * equal keys share a single object and types can be compared by pointer. A TVlmDataValue holds its
 * image inline, a malloc'd buffer, an object pointer, or a reference to external bytes. Value work
 * runs through the type's virtual methods, and the base class raises for any operation a subclass
 * does not take over. Conversions try the source type, then the target type, and fall back to
 * UTF-16 or UTF-8 text between them.
 */
#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmByteImage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "engine/foundation/VlmCollation.h"
#include "platform/IcuText.h"

// Images are copied with memcpy and read back as native integers (VlmLoad, the GUID word compare),
// so the byte order of stored fields equals that of the machine only on little-endian targets.
static_assert(std::endian::native == std::endian::little, "field images are little-endian");

namespace {

// Whether every byte of Text comes back as itself from UTF-16 in the code
// page of LocaleId (decided per byte, once per locale and thread): then an
// 8-bit text of that locale converts to another 8-bit type of it unchanged.
// Bytes a code page does not define (or only as part of a multi-byte
// character) do not.
bool SameThroughWide(std::string_view Text, uint32_t LocaleId) {
  // Cache of the per-byte round-trip results for the locale last asked for on this thread; Ready
  // tells a built table from the zero-initialized one.
  struct TTable {
    uint32_t Locale = 0;
    bool Ready = false;
    std::array<bool, 256> Same{};
  };
  // thread_local keeps the table free of locking; each thread builds its own, and asking for a
  // different locale rebuilds it.
  thread_local TTable table;
  // Rebuilt only when the locale changes, so alternating between two locales repeats the 256
  // conversions on every switch.
  if (!table.Ready || table.Locale != LocaleId) {
    table.Same.fill(false);
    try {
      for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        bool lost = false;
        // A byte counts as same only if narrowing its wide form gives the identical one-byte
        // string and VlmWideToAnsi reports no loss.
        table.Same[static_cast<size_t>(b)] =
            VlmWideToAnsi(VlmAnsiToWide(one, LocaleId), LocaleId, &lost) == one && !lost;
      }
    } catch (const std::exception &) {
      table.Same.fill(false); // no code page: the general conversion reports it
    }
    table.Locale = LocaleId;
    table.Ready = true;
  }
  // An empty Text gives true, since all_of over no bytes holds.
  return std::all_of(Text.begin(), Text.end(), [](char C) { return table.Same[static_cast<uint8_t>(C)]; });
}

// The stamp of null-type values (code -1 would read as a reference).
constexpr uint16_t kNullTypeStamp = 0x7FFF;

// Types whose inline values keep a malloc'd buffer in Owned.DataPtr; DoneValue frees that buffer
// only for these codes and only when the value is not a reference.
bool OwnsBuffer(uint16_t ColumnType) {
  switch (ColumnType) {
  case ctString:
  case ctMemo:
  case ctWideString:
  case ctWideMemo:
  case ctBlob:
    return true;
  default:
    return false;
  }
}

// Boolean, RecordId and Link count as integers here, so IsIntegerType, DefaultConvert and the
// registry treat them like Int16 or Int64.
bool IsIntegerCode(int16_t C) {
  switch (C) {
  case ctInt16:
  case ctByte:
  case ctBoolean:
  case ctRecordId:
  case ctLink:
  case ctLongInt:
  case ctInt64:
    return true;
  default:
    return false;
  }
}

// Declared noreturn so the base getters below, which return a value, can end in this call with no
// return statement.
[[noreturn]] void RaisePlain(const char *Text) { throw Exception(Text); }

// Decodes the single byte as code page 1252 and re-encodes it as UTF-8. The decode result is
// ignored, so a failed decode yields the UTF-8 of whatever w holds.
std::string Utf8OfLatin1Char(uint8_t C) {
  std::u16string w;
  (void)IcuDecode(1252, std::string_view(reinterpret_cast<const char *>(&C), 1), w);
  return IcuUtf16ToUtf8(w);
}

// Indexed by column type code; codes 14 and 15 have empty names.
const char *const kColumnTypeNames[22] = {
    "Char",    "String",   "Int16",      "Float",    "Byte",     "Boolean", "Date", "Memo",
    "Enum",    "RecordId", "Link",       "Blob",     "Relation", "Time",    "",     "",
    "LongInt", "DateTime", "WideString", "WideMemo", "Int64",    "Guid"};

} // namespace

// Codes outside 0 to 21, and the unnamed 14 and 15, give an empty string.
std::string VlmColumnTypeName(int16_t ColumnType) {
  return ColumnType >= 0 && ColumnType < 22 ? kColumnTypeNames[ColumnType] : "";
}

// Releases an owned buffer before InitValue resets the value. Reference values point at bytes they
// do not own and are never freed here.
void DoneValue(TVlmDataValue &Value) {
  if (!Value.IsReference() && OwnsBuffer(Value.ColumnType) && Value.Owned.DataPtr)
    std::free(Value.Owned.DataPtr);
  InitValue(Value);
}

// Equality looks only at the key fields that matter for each column type. Integer keys match on
// type, level and nullability alone, and EnumName is never compared, so an enum with the same
// items but another name gets the type created first.
bool TVlmDataTypeKey::operator==(const TVlmDataTypeKey &O) const {
  if (ColumnType != O.ColumnType || Level != O.Level || Nullable != O.Nullable)
    return false;
  switch (ColumnType) {
  case ctDate:
  case ctTime:
  case ctDateTime:
    return HasNullByte == O.HasNullByte && Precision == O.Precision;
  case ctString:
  case ctWideString:
    return MaxLength == O.MaxLength && CollationName == O.CollationName;
  case ctMemo:
  case ctWideMemo:
    return CollationName == O.CollationName;
  case ctFloat:
    return Scale == O.Scale;
  case ctEnum:
    return Flags == O.Flags && Items == O.Items;
  case ctBlob:
    return MaxLength == O.MaxLength;
  default:
    return true;
  }
}

// ---------------------------------------------------------------- registry

// The process-wide list of data type objects. Objects are created on first
// request and live until the process ends; FMutex guards FTypes.
class TVlmDataTypeRegistry {
public:
  // Returns the one type object for Key, creating it on first request. The lock covers both the
  // lookup and the insert, so two threads asking for the same new key still get one object.
  static const TVlmDataType *Get(const TVlmDataTypeKey &Key) {
    static std::mutex mutex;
    // The vector is allocated with new and never deleted, so the returned pointers stay valid even
    // while other static objects are destroyed at exit.
    static std::vector<std::unique_ptr<TVlmDataType>> *types = new std::vector<std::unique_ptr<TVlmDataType>>;
    std::lock_guard<std::mutex> guard(mutex);
    // Linear search using the per-type key equality; the cost grows with the number of distinct
    // types requested.
    for (const auto &t : *types)
      if (t->FKey == Key)
        return t.get();
    // Create runs before emplace_back. If it throws, for example on an unknown collation, nothing
    // is added and the next request tries again.
    types->emplace_back(Create(Key));
    return types->back().get();
  }

private:
  // Maps a key to its concrete class. The four string codes must first resolve their collation
  // name to a locale and compare options, and the 8-bit and UTF-16 kinds get different classes.
  static TVlmDataType *Create(const TVlmDataTypeKey &Key) {
    switch (Key.ColumnType) {
    case ctNull:
      return new TVlmNullType(Key);
    case ctFloat:
      return new TVlmFloatType(Key);
    case ctEnum:
      return new TVlmEnumType(Key);
    case ctGuid:
      return new TVlmGuidType(Key);
    case ctDate:
    case ctTime:
    case ctDateTime:
      return new TVlmDateTimeType(Key);
    case ctChar:
      return new TVlmCharType(Key);
    case ctBlob:
      return new TVlmBinaryType(Key);
    case ctRelation:
      return new TVlmRelationType(Key);
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo: {
      uint32_t locale = 0;
      TStrCmpOptions options = 0;
      if (!ResolveCollation(Key.CollationName, locale, options))
        RaiseEngineError(vecCollationUnknown, TVlmArgs{Key.CollationName});
      if (Key.ColumnType == ctString || Key.ColumnType == ctMemo)
        return new TVlmAnsiStringType(Key, locale, options);
      return new TVlmWideStringType(Key, locale, options);
    }
    default:
      if (IsIntegerCode(Key.ColumnType))
        return new TVlmIntegerType(Key);
      // Any code not handled above and not an integer code is rejected here, and the registry
      // stays unchanged.
      throw Exception("Unknown column type " + VlmIntToStr(Key.ColumnType));
    }
  }
};

// ---------------------------------------------------------------- base

TVlmDataType::TVlmDataType(TVlmDataTypeKey AKey) : FKey(std::move(AKey)) {}

// Size of a field image: the value bytes plus one null byte when the type has one. For example, a
// ValueSize of 8 with a null byte gives 9.
uint32_t TVlmDataType::DataSize() const { return ValueSize() + (HasNullByte() ? 1 : 0); }
bool TVlmDataType::HasNullByte() const { return false; }

// Returns this when nullability already matches; otherwise it looks up the key that differs only
// in Nullable.
const TVlmDataType *TVlmDataType::GetNullableType(bool ANullable) const {
  if (ANullable == Nullable())
    return this;
  TVlmDataTypeKey k = FKey;
  k.Nullable = ANullable;
  // Time keeps its null byte tied to nullability, as the four-argument GetDateTimeType sets it,
  // whereas Date and DateTime keep their HasNullByte setting.
  if (ColumnType() == ctTime)
    k.HasNullByte = ANullable;
  return TVlmDataTypeRegistry::Get(k);
}

// Same key with only Level changed, so precision, length, collation and items carry over.
const TVlmDataType *TVlmDataType::GetLevelType(int16_t ALevel) const {
  if (ALevel == Level())
    return this;
  TVlmDataTypeKey k = FKey;
  k.Level = ALevel;
  return TVlmDataTypeRegistry::Get(k);
}

// Levels 6 and above put the null byte first (position 0), while lower levels put it after the
// value. A ValueSize of 8 gives position 8 at level 4 and 0 at level 6; -1 means there is no null
// byte.
int TVlmDataType::NullBytePos() const {
  if (!HasNullByte())
    return -1;
  return Level() >= 6 ? 0 : static_cast<int>(ValueSize());
}

// A reference value reads through Ref, and an inline one uses its own Image, so the read methods
// work for both kinds.
const uint8_t *TVlmDataType::ImageOf(const TVlmDataValue &Value) const {
  return Value.IsReference() ? Value.Ref : Value.Image;
}

// Frees whatever Value held, resets it, and stamps the column type, or kNullTypeStamp for the null
// type. Every setter calls this first and then fills the returned inline image.
uint8_t *TVlmDataType::PrepareInline(TVlmDataValue &Value) const {
  DoneValue(Value);
  Value.ColumnType = ColumnType() == ctNull ? kNullTypeStamp : static_cast<uint16_t>(ColumnType());
  return Value.Image;
}

// A null byte of 1 marks a value as assigned, and 0 marks it null; types without a null byte are
// left unchanged.
void TVlmDataType::MarkAssigned(uint8_t *Image) const {
  if (HasNullByte())
    Image[NullBytePos()] = 1;
}

// True only when a null byte exists and is 0, so a type without a null byte never reads as null
// here.
bool TVlmDataType::NullByteClear(const uint8_t *Image) const {
  return HasNullByte() && Image[NullBytePos()] == 0;
}

void TVlmDataType::RaiseRange(const std::string &Value, const std::string &Min,
                              const std::string &Max) const {
  RaiseEngineError(vecRangeExceeded, TVlmArgs{Value, SqlName(), Min, Max});
}

// The message names the direction as this type's VscName, then "->", then the target's.
void TVlmDataType::RaiseMismatch(const TVlmDataType *ToType) const {
  RaiseEngineError(vecTypeMismatch, TVlmArgs{VscName() + "->" + ToType->VscName()});
}

void TVlmDataType::RequireNullable() const {
  if (!Nullable())
    RaiseEngineError(vecNullNotAllowed, TVlmArgs{SqlName()});
}

// The default is an inline image stamped with the type and marked assigned, so it is non-null; the
// minimum and maximum reuse it unless a subclass overrides them.
void TVlmDataType::GetDefault(TVlmDataValue &Value) const { MarkAssigned(PrepareInline(Value)); }
void TVlmDataType::GetMaximum(TVlmDataValue &Value) const { GetDefault(Value); }
void TVlmDataType::GetMinimum(TVlmDataValue &Value) const { GetDefault(Value); }
uint32_t TVlmDataType::GetSize(const TVlmDataValue &) const { return DataSize(); }

// Copies at most 24 bytes of image into an inline value, so DataSize beyond 24 is cut.
void TVlmDataType::CopyTo(const TVlmDataValue &Value, TVlmDataValue &Other) const {
  // Copying a value onto itself matters only for a reference, which becomes an inline copy. The
  // bytes pass through a local buffer because PrepareInline resets Other, which is also Value, and
  // that would drop Ref before the copy.
  if (&Value == &Other) {
    if (!Value.IsReference())
      return;
    uint8_t image[24];
    std::memcpy(image, Value.Ref, std::min<uint32_t>(DataSize(), 24));
    std::memcpy(PrepareInline(Other), image, std::min<uint32_t>(DataSize(), 24));
    return;
  }
  const uint8_t *src = ImageOf(Value);
  uint8_t *dst = PrepareInline(Other);
  // A relation carries only an object pointer, which is copied as it is.
  if (ColumnType() == ctRelation) {
    Other.ObjectRef = Value.ObjectRef;
    return;
  }
  std::memcpy(dst, src, std::min<uint32_t>(DataSize(), 24));
}

// Sets the top bit 0x8000 on the stamp to mark Ref as borrowed field bytes. DoneValue then never
// frees them, and the caller must keep them alive while Value is in use.
void TVlmDataType::SetReference(TVlmDataValue &Value, const uint8_t *Ref) const {
  DoneValue(Value);
  Value.ColumnType = static_cast<uint16_t>(ColumnType() | 0x8000);
  Value.Ref = Ref;
}

// A reference is shared as the same Ref, and an inline value is copied through OtherType so Value
// never points into another value's storage.
void TVlmDataType::SetReference(TVlmDataValue &Value, const TVlmDataValue &Other,
                                const TVlmDataType *OtherType) const {
  if (Other.IsReference())
    SetReference(Value, Other.Ref);
  else
    OtherType->CopyTo(Other, Value);
}

// Base types accept no assignment; the mismatch is raised from OtherType's side and names the
// source first.
void TVlmDataType::Assign(TVlmDataValue &, const TVlmDataValue &, const TVlmDataType *OtherType) const {
  OtherType->RaiseMismatch(this);
}

// A non-nullable type never reports null, even when its null byte is clear.
bool TVlmDataType::IsNull(const TVlmDataValue &Value) const {
  return Nullable() && NullByteClear(ImageOf(Value));
}

// Raises for non-nullable types. Otherwise the fresh image from PrepareInline is left unmarked, so
// IsNull reads its null byte as clear.
void TVlmDataType::SetNull(TVlmDataValue &Value) const {
  RequireNullable();
  PrepareInline(Value);
}

// The typed getters and setters below raise by default; each subclass overrides only the ones its
// values support.
void TVlmDataType::SetInteger(TVlmDataValue &, int64_t) const { RaisePlain("Cannot assign integer."); }
int64_t TVlmDataType::GetInteger(const TVlmDataValue &) const { RaisePlain("Is not an integer."); }
void TVlmDataType::SetDouble(TVlmDataValue &, double) const { RaisePlain("Cannot assign double."); }
double TVlmDataType::GetDouble(const TVlmDataValue &) const {
  RaiseEngineError(vecTypeMismatch, TVlmArgs{VscName() + "->Double"});
}
void TVlmDataType::SetGuid(TVlmDataValue &, const TVlmGuid &) const { RaisePlain("Cannot assign GUID."); }
TVlmGuid TVlmDataType::GetGuid(const TVlmDataValue &) const { RaisePlain("Is not a GUID."); }
void TVlmDataType::SetTime(TVlmDataValue &, int64_t) const { RaisePlain("Cannot assign time."); }
int64_t TVlmDataType::GetTime(const TVlmDataValue &) const { RaisePlain("Is not a time."); }
void TVlmDataType::SetDate(TVlmDataValue &, int32_t) const { RaisePlain("Cannot assign date."); }
int32_t TVlmDataType::GetDate(const TVlmDataValue &) const { RaisePlain("Is not a date."); }
void TVlmDataType::SetTimeStamp(TVlmDataValue &, TVlmTimeStamp) const {
  RaisePlain("Cannot assign time stamp.");
}
TVlmTimeStamp TVlmDataType::GetTimeStamp(const TVlmDataValue &) const { RaisePlain("Is not a date."); }
void TVlmDataType::SetAnsiString(TVlmDataValue &, std::string_view) const {
  RaisePlain("Cannot assign ANSI string.");
}
std::string TVlmDataType::GetAnsiString(const TVlmDataValue &) const { RaisePlain("Is not an ANSI string."); }
void TVlmDataType::SetWideString(TVlmDataValue &, std::u16string_view) const {
  RaisePlain("Cannot assign Unicode string.");
}
std::u16string TVlmDataType::GetWideString(const TVlmDataValue &) const {
  RaisePlain("Is not a wide string.");
}
void TVlmDataType::SetObject(TVlmDataValue &, void *) const { RaisePlain("Cannot assign object."); }
void *TVlmDataType::GetObject(const TVlmDataValue &) const { RaisePlain("Is not a class."); }
void TVlmDataType::SetBytes(TVlmDataValue &, const void *, const void *, uint32_t, uint32_t) const {
  RaisePlain("Cannot assign bytes.");
}
std::string TVlmDataType::GetBytes(const TVlmDataValue &) const { RaisePlain("Is not a binary."); }

bool TVlmDataType::CanCompareTo(const TVlmDataType *) const { return false; }
int TVlmDataType::CompareTo(const TVlmDataValue &, const TVlmDataValue &, const TVlmDataType *,
                            TStrCmpOptions) const {
  RaisePlain("Cannot compare these types");
}

// The base converts only to itself; looser rules live in CanConvertFrom and in subclasses.
bool TVlmDataType::CanConvertTo(const TVlmDataType *OtherType, bool) const { return OtherType == this; }

// Converting from the null type needs a nullable target, and any string converts when the
// conversion is explicit. Char, Guid and Blob accept the same column type at another nullability
// or level, and Enum needs identical items as well.
bool TVlmDataType::CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const {
  if (OtherType == this)
    return true;
  if (OtherType->ColumnType() == ctNull)
    return Nullable();
  if (Explicitly && OtherType->IsStringType())
    return true;
  // Another nullability or level of the same kind of value.
  switch (ColumnType()) {
  case ctChar:
  case ctGuid:
  case ctBlob:
    return OtherType->ColumnType() == ColumnType();
  case ctEnum:
    return OtherType->Key().Items == Key().Items && OtherType->ColumnType() == ctEnum;
  default:
    return false;
  }
}

void TVlmDataType::ConvertTo(const TVlmDataValue &Value, TVlmDataValue &OtherValue,
                             const TVlmDataType *OtherType) const {
  DefaultConvert(Value, this, OtherValue, OtherType);
}

void TVlmDataType::ConvertFrom(TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                               const TVlmDataType *OtherType) const {
  DefaultConvert(OtherValue, OtherType, Value, this);
}

// Fallback conversion, with cases tried in this order: null, same column type, integer source,
// string source, string target. A null source always gives null or the default of ToType before
// any typed getter is called.
void TVlmDataType::DefaultConvert(const TVlmDataValue &From, const TVlmDataType *FromType, TVlmDataValue &To,
                                  const TVlmDataType *ToType) const {
  if (FromType->IsNull(From)) {
    SetNullOrDefault(To, ToType);
  } else if (FromType->ColumnType() == ToType->ColumnType()) {
    ToType->Assign(To, From, FromType);
  } else if (FromType->IsIntegerType()) {
    ToType->SetInteger(To, FromType->GetInteger(From));
  } else if (FromType->IsStringType()) {
    const auto *s = static_cast<const TVlmStringType *>(FromType);
    // The byte fast path applies only to 8-bit to 8-bit within one locale, and only when every
    // byte survives the UTF-16 round trip; otherwise the general path below runs.
    if (FromType->IsAnsiStringType() && ToType->IsAnsiStringType() &&
        s->LocaleId() == static_cast<const TVlmStringType *>(ToType)->LocaleId()) {
      // 8-bit to 8-bit of one code page (a memo compared as a string): the
      // bytes, when the way through UTF-16 would give them back anyway
      std::string bytes = FromType->GetAnsiString(From);
      if (SameThroughWide(bytes, s->LocaleId())) {
        ToType->SetAnsiString(To, bytes);
        return;
      }
    }
    // General string source: the UTF-16 text becomes UTF-8 and the target parses it with
    // ConvertFromString.
    ToType->ConvertFromString(To, IcuUtf16ToUtf8(s->GetText16(From)));
  } else if (ToType->IsStringType()) {
    // Non-string to string: the source renders UTF-8, and the target receives UTF-16 through
    // SetWideString, which for 8-bit targets does the encoding.
    std::string text = FromType->ConvertToString(From);
    ToType->SetWideString(To, IcuUtf8ToUtf16(text));
  } else {
    FromType->RaiseMismatch(ToType);
  }
}

std::string TVlmDataType::ConvertToString(const TVlmDataValue &) const {
  RaiseEngineError(vecUnknownError, "Cannot convert to string");
}

// An empty string means null, which raises for non-nullable types through SetNull; any other text
// is rejected by the base.
void TVlmDataType::ConvertFromString(TVlmDataValue &Value, std::string_view Str) const {
  if (Str.empty())
    return SetNull(Value);
  RaiseEngineError(vecUnknownError, "Cannot convert from string");
}

const TVlmDataType *TVlmDataType::GetSuperType(const TVlmDataType *OtherType) const {
  return GetSuperType(this, OtherType);
}

const TVlmDataType *TVlmDataType::GetResultDataType(TVlmDataUnaryOperator) const { return nullptr; }
const TVlmDataType *TVlmDataType::GetResultDataTypeWith(TVlmDataBinaryOperator, const TVlmDataType *,
                                                        const TVlmDataType *) const {
  return nullptr;
}
void TVlmDataType::CalculateWith(TVlmDataBinaryOperator, const TVlmDataValue &, const TVlmDataValue &,
                                 TVlmDataValue &, const TVlmDataType *, const TVlmDataType *,
                                 const TVlmDataType *) const {
  RaisePlain("Cannot perform this operation on these data types.");
}
void TVlmDataType::CalculateWith(TVlmDataUnaryOperator, TVlmDataValue &, const TVlmDataValue &,
                                 const TVlmDataType *) const {
  RaisePlain("Cannot perform this operation on these data types.");
}

// Wraps the field bytes in a temporary reference and copies through CopyTo, so each type's own
// copy rules apply, such as Char's code page 850 translation or Blob's empty result.
void TVlmDataType::ReadField(const uint8_t *Field, TVlmDataValue &Value) const {
  TVlmDataValue ref;
  InitValue(ref);
  SetReference(ref, Field);
  CopyTo(ref, Value);
}

// Stores Value into a field image of DataSize bytes. Memo, WideMemo, Blob and Relation are refused
// because their content does not fit in the field.
void TVlmDataType::WriteField(const TVlmDataValue &Value, uint8_t *Field) const {
  switch (ColumnType()) {
  case ctMemo:
  case ctWideMemo:
  case ctBlob:
  case ctRelation:
    throw Exception("A " + VlmColumnTypeName(ColumnType()) + " field is written by its table");
  default:
    break;
  }
  if (IsStringType()) {
    const auto *st = static_cast<const TVlmStringType *>(this);
    uint32_t size = DataSize();
    // The field is zeroed first, so a null value leaves a clear null byte, a zero length and zero
    // padding.
    std::memset(Field, 0, size);
    if (IsNull(Value))
      return;
    uint8_t *base = Field + ValueOffset();
    uint32_t width = st->SizeByteCount();
    // Text longer than MaxLength is cut: with MaxLength 5, "abcdefg" stores length 5 and the bytes
    // "abcde".
    uint32_t len = std::min(st->GetLength(Value), st->MaxLength());
    // The length goes into a prefix of SizeByteCount bytes, and the characters follow it.
    VlmStorePrefix(base, width, len);
    std::string bytes = IsAnsiStringType() ? GetAnsiString(Value) : std::string();
    if (IsAnsiStringType()) {
      std::memcpy(base + width, bytes.data(), len);
    } else {
      std::u16string w = GetWideString(Value);
      // UTF-16 text takes two bytes per unit, so len counts units and not bytes.
      std::memcpy(base + width, w.data(), size_t{len} * 2);
    }
    MarkAssigned(Field);
    return;
  }
  // A reference to this very field already holds its bytes, so the overlapping memcpy is skipped.
  if (Value.IsReference() && Value.Ref == Field)
    return;
  std::memcpy(Field, ImageOf(Value), DataSize());
  // Level-1 Char fields store code page 850, while values hold ANSI; GetAnsiString translates back
  // when reading a reference.
  if (ColumnType() == ctChar && Level() == 1) {
    uint8_t &c = Field[ValueOffset()];
    c = IcuAnsiToCp850(c);
  }
}

bool TVlmDataType::IsIntegerType() const { return IsIntegerCode(ColumnType()); }
bool TVlmDataType::IsNumericType() const { return IsIntegerType() || ColumnType() == ctFloat; }
bool TVlmDataType::IsStringType() const { return IsAnsiStringType() || IsWideStringType(); }

// ---------------------------------------------------------------- class-level

const TVlmDataType *TVlmDataType::GetDataType(int16_t ColumnType, bool Nullable, int16_t Level) {
  // Lookup by column type alone. String, WideString and Enum need a length or items, so they give
  // nullptr here. Date kinds get precision 4, Float scale 2, memos unlimited length and Blob max
  // size 0, and codes not listed give nullptr.
  switch (ColumnType) {
  case ctString:
  case ctEnum:
  case ctWideString:
    return nullptr;
  case ctDate:
  case ctTime:
  case ctDateTime:
    return GetDateTimeType(ColumnType, Nullable, 4, Level);
  case ctMemo:
  case ctWideMemo:
    return GetStringType(ColumnType, Nullable, 0, "", Level);
  case ctFloat:
    return GetFloatType(ColumnType, Nullable, 2, Level);
  case ctBlob:
    return GetBinaryType(ColumnType, Nullable, 0, Level);
  case ctNull:
    return GetNullType(Level);
  default:
    if (!IsIntegerCode(ColumnType) && ColumnType != ctChar && ColumnType != ctGuid &&
        ColumnType != ctRelation)
      return nullptr;
    TVlmDataTypeKey k;
    k.ColumnType = ColumnType;
    k.Nullable = Nullable;
    k.Level = Level;
    return TVlmDataTypeRegistry::Get(k);
  }
}

// Derives the string length from a field size. For String: non-nullable, Size 11 gives 10 and Size
// 300 gives 298; nullable, Size 11 gives 9 and Size 300 gives 297.
const TVlmDataType *TVlmDataType::GetDataType(int16_t ColumnType, bool Nullable, uint32_t Size,
                                              int16_t Level) {
  if (ColumnType == ctString) {
    uint32_t len;
    if (!Nullable)
      len = Size <= 256 ? Size - 1 : Size - 2;
    else
      len = Size <= 257 ? Size - 2 : Size - 3;
    // Size below 2 would make the unsigned subtraction wrap, so it is rejected along with a zero
    // length, such as nullable Size 2.
    if (Size < 2 || len == 0)
      return nullptr;
    return GetStringType(ColumnType, Nullable, len, "", Level);
  }
  if (ColumnType == ctWideString) {
    // WideString halves the remaining bytes: non-nullable Size 22 gives 10, nullable Size 23 gives
    // 10, and nullable Size 4 gives 0 and then nullptr.
    uint32_t len = Nullable ? (Size - 3) / 2 : (Size - 2) / 2;
    if (Size < 4 || len == 0)
      return nullptr;
    return GetStringType(ColumnType, Nullable, len, "", Level);
  }
  return GetDataType(ColumnType, Nullable, Level);
}

// Builds the key for a string type with a given collation; the registry resolves the collation
// when it first creates the type.
const TVlmStringType *TVlmDataType::GetStringType(int16_t ColumnType, bool Nullable, uint32_t MaxLength,
                                                  std::string_view CollationName, int16_t Level) {
  TVlmDataTypeKey k;
  k.ColumnType = ColumnType;
  k.Nullable = Nullable;
  k.Level = Level;
  k.CollationName = std::string(CollationName);
  // Memos and a MaxLength of 0 both mean unlimited length.
  if (ColumnType == ctMemo || ColumnType == ctWideMemo || MaxLength == 0) {
    k.MaxLength = kVlmUnlimitedLength;
  } else if (ColumnType == ctString || ColumnType == ctWideString) {
    uint32_t max = ColumnType == ctString ? kVlmMaxAnsiLength : kVlmMaxWideLength;
    // Lengths above the kind's maximum raise with the length and the allowed range from 1 to max.
    if (MaxLength > max)
      RaiseEngineError(vecStringLengthOutOfRange,
                       TVlmArgs{static_cast<int64_t>(MaxLength), 1, static_cast<int64_t>(max)});
    k.MaxLength = MaxLength;
  } else {
    throw Exception("Not a string column type: " + VlmIntToStr(ColumnType));
  }
  return static_cast<const TVlmStringType *>(TVlmDataTypeRegistry::Get(k));
}

// Rounds a length up so similar lengths share a type, capped at the kind's maximum. For example, 7
// gives 10, 37 gives 40, 150 gives 200, 2500 gives 3000, and above 10000 it gives the maximum.
const TVlmStringType *TVlmDataType::GetApproxStringType(int16_t ColumnType, bool Nullable, uint32_t Length,
                                                        std::string_view CollationName, int16_t Level) {
  uint32_t max = ColumnType == ctWideString ? kVlmMaxWideLength : kVlmMaxAnsiLength;
  uint32_t len;
  if (Length <= 10)
    len = 10;
  else if (Length <= 100)
    len = (Length + 9) / 10 * 10;
  else if (Length <= 1000)
    len = (Length + 99) / 100 * 100;
  else if (Length <= 10000)
    len = (Length + 999) / 1000 * 1000;
  else
    len = max;
  return GetStringType(ColumnType, Nullable, std::min(len, max), CollationName, Level);
}

const TVlmDataType *TVlmDataType::GetFloatType(int16_t ColumnType, bool Nullable, int16_t Scale,
                                               int16_t Level) {
  TVlmDataTypeKey k;
  k.ColumnType = ColumnType;
  k.Nullable = Nullable;
  k.Level = Level;
  k.Scale = Scale;
  return TVlmDataTypeRegistry::Get(k);
}

const TVlmDataType *TVlmDataType::GetDateTimeType(int16_t ColumnType, bool Nullable, int16_t Precision,
                                                  int16_t Level) {
  // By default only a nullable Time gets a null byte.
  return GetDateTimeType(ColumnType, Nullable, Precision, Level, ColumnType == ctTime && Nullable);
}

const TVlmDataType *TVlmDataType::GetDateTimeType(int16_t ColumnType, bool Nullable, int16_t Precision,
                                                  int16_t Level, bool HasNullByte) {
  TVlmDataTypeKey k;
  k.ColumnType = ColumnType;
  k.Nullable = Nullable;
  k.Level = Level;
  // Precision is forced into 1 to 4, so 0 becomes 1 and 7 becomes 4. A null byte is kept only for
  // nullable types.
  k.Precision = std::clamp<int16_t>(Precision, 1, 4);
  k.HasNullByte = HasNullByte && Nullable;
  return TVlmDataTypeRegistry::Get(k);
}

// Only Blob is a binary type here, and MaxSize becomes the key's MaxLength.
const TVlmDataType *TVlmDataType::GetBinaryType(int16_t ColumnType, bool Nullable, uint32_t MaxSize,
                                                int16_t Level) {
  if (ColumnType != ctBlob)
    return nullptr;
  TVlmDataTypeKey k;
  k.ColumnType = ColumnType;
  k.Nullable = Nullable;
  k.Level = Level;
  k.MaxLength = MaxSize;
  return TVlmDataTypeRegistry::Get(k);
}

// Name is stored in the key but takes no part in key equality, so the name a lookup returns is the
// one of the first request with these items.
const TVlmDataType *TVlmDataType::GetEnumType(bool Nullable, bool Flags,
                                              const std::vector<TVlmEnumItem> &Items, int16_t Level,
                                              std::string_view Name) {
  TVlmDataTypeKey k;
  k.ColumnType = ctEnum;
  k.Nullable = Nullable;
  k.Level = Level;
  k.Flags = Flags;
  k.Items = Items;
  k.EnumName = std::string(Name);
  return TVlmDataTypeRegistry::Get(k);
}

// Splits EnumNames at Separator outside Quote pairs. Names are trimmed of spaces, the quote
// characters are dropped, and values are numbered 1, 2, 3 by position.
const TVlmDataType *TVlmDataType::GetEnumType(bool Nullable, bool Flags, std::string_view EnumNames,
                                              char Separator, char Quote, int16_t Level) {
  std::vector<TVlmEnumItem> items;
  std::string cur;
  bool quoted = false;
  auto flush = [&] {
    std::string name = cur;
    size_t b = name.find_first_not_of(' '), e = name.find_last_not_of(' ');
    name = b == std::string::npos ? "" : name.substr(b, e - b + 1);
    int32_t number = static_cast<int32_t>(items.size()) + 1;
    items.push_back({name.empty() ? "Enum" + VlmIntToStr(number) : name, number});
    cur.clear();
  };
  // Example with separator ',': "x,,y" gives x=1, Enum2=2, y=3, and "x," gives x=1, Enum2=2, since
  // an empty name becomes "Enum" plus its number.
  for (char c : EnumNames) {
    if (Quote && c == Quote)
      quoted = !quoted;
    else if (c == Separator && !quoted)
      flush();
    else
      cur += c;
  }
  // Any non-empty input ends with one more flush, so a trailing separator adds an item; empty
  // input gives no items.
  if (!cur.empty() || !EnumNames.empty())
    flush();
  return GetEnumType(Nullable, Flags, items, Level);
}

const TVlmDataType *TVlmDataType::GetNullType(int16_t Level) {
  TVlmDataTypeKey k;
  k.ColumnType = ctNull;
  k.Level = Level;
  return TVlmDataTypeRegistry::Get(k);
}

// A memo becomes the matching string kind with unlimited length, keeping its collation,
// nullability and level; other types come back unchanged.
const TVlmDataType *TVlmDataType::GetVariableType(const TVlmDataType *DataType) {
  if (DataType->ColumnType() == ctMemo || DataType->ColumnType() == ctWideMemo) {
    const auto *s = static_cast<const TVlmStringType *>(DataType);
    TVlmDataTypeKey k = s->Key();
    k.ColumnType = DataType->ColumnType() == ctMemo ? ctString : ctWideString;
    k.MaxLength = kVlmUnlimitedLength;
    return TVlmDataTypeRegistry::Get(k);
  }
  return DataType;
}

// Script types are nullable level-6 types. All integer widths become Int64, an enum is carried as
// a non-nullable Byte, and unlisted codes give nullptr.
const TVlmDataType *TVlmDataType::GetVelscriptDataType(int16_t ColumnType) {
  switch (ColumnType) {
  case ctString:
  case ctWideString:
    return GetStringType(ColumnType, true, kVlmMaxWideLength, "", 6);
  case ctInt16:
  case ctByte:
  case ctLongInt:
  case ctInt64:
    return GetDataType(ctInt64, true, 6);
  case ctFloat:
  case ctBoolean:
  case ctDate:
  case ctBlob:
  case ctTime:
  case ctDateTime:
    return GetDataType(ColumnType, true, 6);
  case ctEnum:
    return GetDataType(ctByte, false, 6);
  default:
    return nullptr;
  }
}

// RecordId is never nullable. At levels 3 and below, Char, String and WideString cannot be
// nullable either; everything else can.
bool TVlmDataType::MayBeNullable(int16_t ColumnType, int16_t Level) {
  if (ColumnType == ctRecordId)
    return false;
  if (Level <= 3)
    return ColumnType != ctChar && ColumnType != ctString && ColumnType != ctWideString;
  return true;
}

bool TVlmDataType::CanCompare(const TVlmDataType *DataType1, const TVlmDataType *DataType2) {
  return DataType1->CanCompareTo(DataType2) || DataType2->CanCompareTo(DataType1);
}

// DataType1 compares first. If only DataType2 can, the call is swapped and Less and Greater are
// exchanged, while other results such as Equal or Null pass through.
int TVlmDataType::Compare(const TVlmDataValue &Value1, const TVlmDataValue &Value2,
                          const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                          TStrCmpOptions Options) {
  if (DataType1->CanCompareTo(DataType2))
    return DataType1->CompareTo(Value1, Value2, DataType2, Options);
  if (!DataType2->CanCompareTo(DataType1))
    return vcrNotComparable;
  int r = DataType2->CompareTo(Value2, Value1, DataType1, Options);
  return r == vcrLess ? vcrGreater : r == vcrGreater ? vcrLess : r;
}

// Either side may claim the conversion. Convert below tries them in the same order.
bool TVlmDataType::CanConvert(const TVlmDataType *FromDataType, const TVlmDataType *ToDataType,
                              bool Explicitly) {
  return FromDataType->CanConvertTo(ToDataType, Explicitly) ||
         ToDataType->CanConvertFrom(FromDataType, Explicitly);
}

void TVlmDataType::Convert(const TVlmDataValue &FromValue, TVlmDataValue &ToValue,
                           const TVlmDataType *FromDataType, const TVlmDataType *ToDataType,
                           bool Explicitly) {
  if (FromDataType->CanConvertTo(ToDataType, Explicitly))
    FromDataType->ConvertTo(FromValue, ToValue, ToDataType);
  else if (ToDataType->CanConvertFrom(FromDataType, Explicitly))
    ToDataType->ConvertFrom(ToValue, FromValue, FromDataType);
  else
    FromDataType->RaiseMismatch(ToDataType);
}

// Converts in place through a temporary holder. The old value is released, the result is copied
// bytewise into Value, and InitValue clears the holder so it no longer refers to the buffer Value
// now owns.
void TVlmDataType::Convert(TVlmDataValue &Value, const TVlmDataType *FromDataType,
                           const TVlmDataType *ToDataType, bool Explicitly) {
  if (FromDataType == ToDataType)
    return;
  TVlmValueHolder tmp;
  Convert(Value, *tmp, FromDataType, ToDataType, Explicitly);
  DoneValue(Value);
  std::memcpy(&Value, &*tmp, sizeof Value);
  InitValue(*tmp);
}

// Finds a type that can hold values of both types. Null with X gives nullable X. For other pairs
// the result is nullable when either input is, and nullptr means no common type.
const TVlmDataType *TVlmDataType::GetSuperType(const TVlmDataType *DataType1, const TVlmDataType *DataType2) {
  if (DataType1->ColumnType() == ctNull)
    return DataType2->GetNullableType(true);
  if (DataType2->ColumnType() == ctNull)
    return DataType1->GetNullableType(true);
  bool nullable = DataType1->Nullable() || DataType2->Nullable();
  const TVlmDataType *r = nullptr;
  if (DataType1 == DataType2) {
    r = DataType1;
  } else if (DataType1->IsNumericType() && DataType2->IsNumericType()) {
    if (DataType2->CanConvertFrom(DataType1, false))
      r = DataType2;
    else if (DataType1->CanConvertFrom(DataType2, false))
      r = DataType1;
  } else if ((DataType1->IsAnsiStringType() && DataType2->IsAnsiStringType()) ||
             (DataType1->IsWideStringType() && DataType2->IsWideStringType())) {
    const auto *s1 = static_cast<const TVlmStringType *>(DataType1);
    const auto *s2 = static_cast<const TVlmStringType *>(DataType2);
    // For the same string kind, the longer MaxLength wins, and on a tie DataType1 is kept.
    r = s2->MaxLength() > s1->MaxLength() ? DataType2 : DataType1;
  } else if (DataType1->IsStringType() && DataType2->IsStringType()) {
    // 8-bit and UTF-16 text: UTF-16 holds both. The collation is the one of
    // the side that has one (a column's rather than a literal's empty name).
    const auto *s1 = static_cast<const TVlmStringType *>(DataType1);
    const auto *s2 = static_cast<const TVlmStringType *>(DataType2);
    const TVlmStringType *named = s1->CollationName().empty() ? s2 : s1;
    bool unlimited = s1->IsUnlimited() || s2->IsUnlimited();
    // Mixed kinds give UTF-16: for example 8-bit length 20 with UTF-16 length 50 gives WideString
    // 50, and any unlimited side gives WideMemo.
    r = GetStringType(unlimited ? ctWideMemo : ctWideString, nullable,
                      unlimited ? 0 : std::min(std::max(s1->MaxLength(), s2->MaxLength()), kVlmMaxWideLength),
                      named->CollationName(), named->Level());
  } else if (DataType1->ColumnType() == DataType2->ColumnType()) {
    // Other pairs of the same column type, such as two Guid levels, take DataType1.
    r = DataType1;
  }
  return r ? r->GetNullableType(nullable || r->Nullable()) : nullptr;
}

// The first operand's type is asked first, and the second is asked only if the first gives
// nullptr.
const TVlmDataType *TVlmDataType::GetResultDataType(TVlmDataBinaryOperator Op, const TVlmDataType *DataType1,
                                                    const TVlmDataType *DataType2) {
  if (const TVlmDataType *r = DataType1->GetResultDataTypeWith(Op, DataType1, DataType2))
    return r;
  return DataType2->GetResultDataTypeWith(Op, DataType1, DataType2);
}

// The type that reports a result type for Op does the work. This check comes before the null test,
// so an unsupported operation raises even when an operand is null.
void TVlmDataType::Calculate(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1,
                             const TVlmDataValue &Value2, TVlmDataValue &Result,
                             const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                             const TVlmDataType *ResultType) {
  const TVlmDataType *computer = nullptr;
  if (DataType1->GetResultDataTypeWith(Op, DataType1, DataType2))
    computer = DataType1;
  else if (DataType2->GetResultDataTypeWith(Op, DataType1, DataType2))
    computer = DataType2;
  if (!computer)
    RaisePlain("Cannot perform this operation on these data types.");
  // A null operand gives a null result, or the default when ResultType is not nullable, without
  // calling CalculateWith.
  if (DataType1->IsNull(Value1) || DataType2->IsNull(Value2)) {
    SetNullOrDefault(Result, ResultType);
    return;
  }
  computer->CalculateWith(Op, Value1, Value2, Result, DataType1, DataType2, ResultType);
}

// Lets non-nullable targets take the default in place of null instead of raising in SetNull.
void TVlmDataType::SetNullOrDefault(TVlmDataValue &Value, const TVlmDataType *DataType) {
  if (DataType->Nullable())
    DataType->SetNull(Value);
  else
    DataType->GetDefault(Value);
}

// ---------------------------------------------------------------- null type

void TVlmNullType::SetNull(TVlmDataValue &Value) const { PrepareInline(Value); }

// ---------------------------------------------------------------- enum

void TVlmEnumType::GetDefault(TVlmDataValue &Value) const {
  // The default is the first item's value, or 0 with no items, and 0 reads as null.
  uint8_t *img = PrepareInline(Value);
  img[0] = Key().Items.empty() ? 0 : static_cast<uint8_t>(Key().Items[0].Value);
}

// A byte of 0 means null whether or not the type is nullable, so enum values are kept at 1 or
// above, as the name parser numbers them.
bool TVlmEnumType::IsNull(const TVlmDataValue &Value) const { return ImageOf(Value)[0] == 0; }

void TVlmEnumType::SetNull(TVlmDataValue &Value) const {
  RequireNullable();
  PrepareInline(Value);
}

void TVlmEnumType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                          const TVlmDataType *OtherType) const {
  if (OtherType->IsNull(Other))
    return SetNullOrDefault(Value, this);
  SetInteger(Value, OtherType->GetInteger(Other));
}

// Values outside 0 to 255 raise a range error; 300, for example, reports the range 0 to 255.
void TVlmEnumType::SetInteger(TVlmDataValue &Value, int64_t V) const {
  if (V < 0 || V > 255)
    RaiseRange(VlmIntToStr(V), "0", "255");
  PrepareInline(Value)[0] = static_cast<uint8_t>(V);
}

int64_t TVlmEnumType::GetInteger(const TVlmDataValue &Value) const { return ImageOf(Value)[0]; }

bool TVlmEnumType::CanCompareTo(const TVlmDataType *OtherType) const {
  return OtherType->ColumnType() == ctEnum || OtherType->IsIntegerType();
}

// Compares the enum's byte with another enum or any integer type as int64; a null on either side
// gives vcrNull.
int TVlmEnumType::CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                            const TVlmDataType *OtherType, TStrCmpOptions) const {
  if (!CanCompareTo(OtherType))
    return TVlmDataType::CompareTo(Value, OtherValue, OtherType, 0);
  if (IsNull(Value) || OtherType->IsNull(OtherValue))
    return vcrNull;
  int64_t a = GetInteger(Value), b = OtherType->GetInteger(OtherValue);
  return a < b ? vcrLess : a > b ? vcrGreater : vcrEqual;
}

// Null gives an empty string. Otherwise the first item with a matching value gives its name, and a
// value with no item gives its number as text.
std::string TVlmEnumType::ConvertToString(const TVlmDataValue &Value) const {
  if (IsNull(Value))
    return {};
  int64_t v = GetInteger(Value);
  for (const auto &item : Key().Items)
    if (item.Value == v)
      return item.Name;
  return VlmIntToStr(v);
}

// Only item names are accepted, matched with SameName; empty text means null, and any other text,
// digits included, raises EConvertError unless an item has that name.
void TVlmEnumType::ConvertFromString(TVlmDataValue &Value, std::string_view Str) const {
  if (Str.empty())
    return SetNull(Value);
  for (const auto &item : Key().Items)
    if (SameName(item.Name, Str))
      return SetInteger(Value, item.Value);
  throw EConvertError("\"" + std::string(Str) + "\" is not a valid enumeration value for " + SqlName() + ".");
}

// ---------------------------------------------------------------- guid

void TVlmGuidType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                          const TVlmDataType *OtherType) const {
  if (OtherType->IsNull(Other))
    return SetNullOrDefault(Value, this);
  SetGuid(Value, OtherType->GetGuid(Other));
}

// The 16 GUID bytes go after ValueOffset, and the null byte, if any, is then set to assigned.
void TVlmGuidType::SetGuid(TVlmDataValue &Value, const TVlmGuid &V) const {
  uint8_t *img = PrepareInline(Value);
  std::memcpy(img + ValueOffset(), &V, 16);
  MarkAssigned(img);
}

TVlmGuid TVlmGuidType::GetGuid(const TVlmDataValue &Value) const {
  return VlmLoad<TVlmGuid>(ImageOf(Value) + ValueOffset());
}

bool TVlmGuidType::CanCompareTo(const TVlmDataType *OtherType) const {
  return OtherType->ColumnType() == ctGuid;
}

// Orders GUIDs by D1, D2 and D3 numerically. Next come D4's first two bytes read as one
// little-endian word, then D4 bytes 7 down to 2, so the last six bytes compare from the end.
int TVlmGuidType::CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                            const TVlmDataType *OtherType, TStrCmpOptions) const {
  if (!CanCompareTo(OtherType))
    return TVlmDataType::CompareTo(Value, OtherValue, OtherType, 0);
  if (IsNull(Value) || OtherType->IsNull(OtherValue))
    return vcrNull;
  TVlmGuid a = GetGuid(Value), b = OtherType->GetGuid(OtherValue);
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? vcrLess : x > y ? vcrGreater : vcrEqual; };
  if (a.D1 != b.D1)
    return cmp(a.D1, b.D1);
  if (a.D2 != b.D2)
    return cmp(a.D2, b.D2);
  if (a.D3 != b.D3)
    return cmp(a.D3, b.D3);
  uint16_t wa = VlmLoad<uint16_t>(a.D4), wb = VlmLoad<uint16_t>(b.D4);
  if (wa != wb)
    return cmp(wa, wb);
  for (int i = 7; i >= 2; --i)
    if (a.D4[i] != b.D4[i])
      return cmp(a.D4[i], b.D4[i]);
  return vcrEqual;
}

// Null gives an empty string; otherwise the braced uppercase 8-4-4-4-12 hex form.
std::string TVlmGuidType::ConvertToString(const TVlmDataValue &Value) const {
  if (IsNull(Value))
    return {};
  TVlmGuid g = GetGuid(Value);
  char b[64];
  std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3, g.D4[0],
                g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return b;
}

// Parses only the exact 38-character braced form, with dashes at positions 9, 14, 19 and 24.
void TVlmGuidType::ConvertFromString(TVlmDataValue &Value, std::string_view Str) const {
  if (Str.empty())
    return SetNull(Value);
  auto fail = [&]() -> void { throw EConvertError("'" + std::string(Str) + "' is not a valid GUID value"); };
  // {8-4-4-4-12}
  if (Str.size() != 38 || Str[0] != '{' || Str[37] != '}' || Str[9] != '-' || Str[14] != '-' ||
      Str[19] != '-' || Str[24] != '-')
    fail();
  // Each group must be hex digits through its whole width; a sign, a space or a short number makes
  // p stop early and fail.
  auto hex = [&](size_t Pos, size_t Len) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(Str.data() + Pos, Str.data() + Pos + Len, v, 16);
    if (ec != std::errc() || p != Str.data() + Pos + Len)
      fail();
    return v;
  };
  TVlmGuid g;
  g.D1 = static_cast<uint32_t>(hex(1, 8));
  g.D2 = static_cast<uint16_t>(hex(10, 4));
  g.D3 = static_cast<uint16_t>(hex(15, 4));
  g.D4[0] = static_cast<uint8_t>(hex(20, 2));
  g.D4[1] = static_cast<uint8_t>(hex(22, 2));
  for (int i = 0; i < 6; ++i)
    g.D4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * static_cast<size_t>(i), 2));
  SetGuid(Value, g);
}

// ---------------------------------------------------------------- char

void TVlmCharType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                          const TVlmDataType *OtherType) const {
  if (OtherType->IsNull(Other))
    return SetNullOrDefault(Value, this);
  SetAnsiString(Value, OtherType->GetAnsiString(Other));
}

// Only references at level 1 need more than a byte copy. They go through GetAnsiString and
// SetAnsiString so the stored code page 850 byte becomes ANSI in the inline copy, and a null
// copies as an empty inline value.
void TVlmCharType::CopyTo(const TVlmDataValue &Value, TVlmDataValue &Other) const {
  if (!Value.IsReference() || Level() != 1)
    return TVlmDataType::CopyTo(Value, Other);
  if (IsNull(Value)) {
    PrepareInline(Other);
    return;
  }
  SetAnsiString(Other, GetAnsiString(Value));
}

// At most one byte is accepted. An empty string stores 0, which GetAnsiString returns as an empty
// string.
void TVlmCharType::SetAnsiString(TVlmDataValue &Value, std::string_view Str) const {
  if (Str.size() > 1)
    throw EConvertError("String too long");
  uint8_t *img = PrepareInline(Value);
  img[ValueOffset()] = Str.empty() ? 0 : static_cast<uint8_t>(Str[0]);
  MarkAssigned(img);
}

std::string TVlmCharType::GetAnsiString(const TVlmDataValue &Value) const {
  if (IsNull(Value))
    return {};
  uint8_t c = ImageOf(Value)[ValueOffset()];
  // Images read from level-1 records hold code page 850 until copied.
  if (Value.IsReference() && Level() == 1)
    c = IcuCp850ToAnsi(c);
  return c ? std::string(1, static_cast<char>(c)) : std::string();
}

// Encodes as code page 1252 and ignores the result status; the one-byte limit of SetAnsiString
// still applies.
void TVlmCharType::SetWideString(TVlmDataValue &Value, std::u16string_view Str) const {
  std::string a;
  (void)IcuEncode(1252, Str, a);
  SetAnsiString(Value, a);
}

std::u16string TVlmCharType::GetWideString(const TVlmDataValue &Value) const {
  std::u16string w;
  (void)IcuDecode(1252, GetAnsiString(Value), w);
  return w;
}

bool TVlmCharType::CanCompareTo(const TVlmDataType *OtherType) const {
  return OtherType->ColumnType() == ctChar;
}

int TVlmCharType::CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                            const TVlmDataType *OtherType, TStrCmpOptions) const {
  if (!CanCompareTo(OtherType))
    return TVlmDataType::CompareTo(Value, OtherValue, OtherType, 0);
  if (IsNull(Value) || OtherType->IsNull(OtherValue))
    return vcrNull;
  std::string a = GetAnsiString(Value), b = OtherType->GetAnsiString(OtherValue);
  uint8_t ca = a.empty() ? 0 : static_cast<uint8_t>(a[0]), cb = b.empty() ? 0 : static_cast<uint8_t>(b[0]);
  return ca < cb ? vcrLess : ca > cb ? vcrGreater : vcrEqual;
}

// The ANSI byte is decoded as code page 1252 and returned as UTF-8, so a non-ASCII byte gives more
// than one UTF-8 byte.
std::string TVlmCharType::ConvertToString(const TVlmDataValue &Value) const {
  std::string a = GetAnsiString(Value);
  return a.empty() ? a : Utf8OfLatin1Char(static_cast<uint8_t>(a[0]));
}

// Empty text gives null, or the default when the type is not nullable, instead of the base
// behaviour of raising. More than one UTF-16 unit raises.
void TVlmCharType::ConvertFromString(TVlmDataValue &Value, std::string_view Str) const {
  if (Str.empty())
    return SetNullOrDefault(Value, this);
  std::u16string w = IcuUtf8ToUtf16(Str);
  if (w.size() > 1)
    throw EConvertError("String too long");
  SetWideString(Value, w);
}

// ---------------------------------------------------------------- binary

uint32_t TVlmBinaryType::GetSize(const TVlmDataValue &Value) const {
  // Size is counted only for inline values that own bytes. References and empty values report 0.
  return Value.IsReference() || IsEmpty(Value) ? 0 : Value.Owned.DataSize;
}

// Copying a reference gives an empty inline value, because the field holds only the block
// reference and not the bytes.
void TVlmBinaryType::CopyTo(const TVlmDataValue &Value, TVlmDataValue &Other) const {
  if (&Value == &Other)
    return;
  if (Value.IsReference()) {
    // A reference to a record field holds only the block reference.
    PrepareInline(Other);
    return;
  }
  std::string bytes = IsEmpty(Value) ? std::string() : GetBytes(Value);
  SetBytes(Other, bytes.data(), nullptr, static_cast<uint32_t>(bytes.size()), 0);
}

// A reference is null when its first four bytes, read as int32, are 0. An inline value is null
// when empty or of size 0, so an empty blob counts as null.
bool TVlmBinaryType::IsNull(const TVlmDataValue &Value) const {
  if (Value.IsReference())
    return VlmLoad<int32_t>(Value.Ref) == 0;
  return IsEmpty(Value) || Value.Owned.DataSize == 0;
}

void TVlmBinaryType::SetNull(TVlmDataValue &Value) const {
  RequireNullable();
  PrepareInline(Value);
}

void TVlmBinaryType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                            const TVlmDataType *OtherType) const {
  OtherType->CopyTo(Other, Value);
}

// Joins the two pieces into one new buffer with a trailing zero byte, limiting the total to
// 0xFFFFFFF0. PrepareInline runs only after the copy, so the pieces may come from Value's own
// buffer before it is freed.
void TVlmBinaryType::SetBytes(TVlmDataValue &Value, const void *Value1, const void *Value2, uint32_t Size1,
                              uint32_t Size2) const {
  uint64_t total = uint64_t{Size1} + Size2;
  if (total > 0xFFFFFFF0u)
    RaisePlain("Cannot assign bytes.");
  auto *buf = static_cast<uint8_t *>(std::malloc(total + 1));
  if (!buf)
    throw std::bad_alloc();
  if (Size1)
    std::memcpy(buf, Value1, Size1);
  if (Size2)
    std::memcpy(buf + Size1, Value2, Size2);
  buf[total] = 0;
  PrepareInline(Value);
  Value.Owned.DataPtr = buf;
  Value.Owned.DataSize = static_cast<uint32_t>(total);
  Value.Owned.Assigned = 1;
}

// References hold no bytes and raise; an empty inline value gives an empty string.
std::string TVlmBinaryType::GetBytes(const TVlmDataValue &Value) const {
  if (Value.IsReference())
    RaisePlain("Is not a binary.");
  if (IsEmpty(Value) || !Value.Owned.DataPtr)
    return {};
  return std::string(reinterpret_cast<const char *>(Value.Owned.DataPtr), Value.Owned.DataSize);
}

// ---------------------------------------------------------------- relation

void TVlmRelationType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                              const TVlmDataType *OtherType) const {
  // Takes the object pointer from any type whose GetObject succeeds; the base GetObject raises.
  SetObject(Value, OtherType->GetObject(Other));
}

// Stores the pointer without taking ownership, since DoneValue frees buffers only for the
// OwnsBuffer types.
void TVlmRelationType::SetObject(TVlmDataValue &Value, void *Obj) const {
  PrepareInline(Value);
  Value.ObjectRef = Obj;
}

void *TVlmRelationType::GetObject(const TVlmDataValue &Value) const { return Value.ObjectRef; }
