// VlmIndexKeys: key images, key order and sort texts.
#include "engine/tables/VlmIndexKeys.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmFormat.h"
#include "engine/tables/VlmIndexFile.h"

namespace {

// Three-way comparison using only operator<, so two doubles where neither is less than the other
// (a NaN, for example) compare as equal.
template <class T> int Order(T A, T B) { return A < B ? -1 : (B < A ? 1 : 0); }

// Offset of the value inside a level: behind the null byte at level 6.
uint32_t ValueOffset(const TVlmKeyLevel &L) { return L.NullByte && L.TableLevel >= 6 ? 1 : 0; }
// A trailing null (or zero) byte of a string level below level 6.
uint32_t TrailingBytes(const TVlmKeyLevel &L) { return L.NullByte && L.TableLevel < 6 ? 1 : 0; }

// The bytes CompareValues reads behind the null byte.
uint32_t ValueWidth(const TVlmKeyLevel &L) {
  // The widths match the loads in CompareValues case by case. A Time level over a column under 4
  // bytes reads an int16, otherwise an int32. For string levels only the length prefix is counted,
  // because MaxChars bounds the characters separately.
  switch (L.Type) {
  case ctChar:
  case ctByte:
  case ctBoolean:
  case ctEnum:
    return 1;
  case ctString:
  case ctWideString:
    return L.PrefixSize;
  case ctInt16:
    return 2;
  case ctTime:
    return L.ColumnSize < 4 ? 2 : 4;
  case ctDate:
  case ctRecordId:
  case ctLink:
  case ctLongInt:
  case kVlmRecordNoLevelType:
    return 4;
  case ctDateTime:
  case ctFloat:
  case ctInt64:
    return 8;
  case ctGuid:
    // A Guid level without a data type falls back to 16 bytes. With one, the null byte at level 6
    // is left out: for example, DataSize 17 with a null byte at level 6 gives 16.
    return L.DataType ? L.DataType->DataSize() - ValueOffset(L) : 16;
  default:
    return 0;
  }
}

// The characters a string level can hold.
uint32_t MaxChars(const TVlmKeyLevel &L) {
  // fixed counts the bytes that are not characters. For example, a nullable level-6 String level
  // of Size 22 with a 1-byte prefix has fixed = 1 + 1 + 0 = 2, so chars = 20. A level smaller than
  // fixed holds no characters instead of wrapping the unsigned subtraction.
  const uint32_t fixed = ValueOffset(L) + L.PrefixSize + TrailingBytes(L);
  uint32_t chars = L.Size > fixed ? (L.Size - fixed) / L.CharSize : 0;
  if (L.DataType && L.DataType->IsStringType())
    chars = std::min(chars, static_cast<const TVlmStringType *>(L.DataType)->MaxLength());
  return chars;
}

// The character count of a string level's value, bounded by the level.
uint32_t StringLength(const uint8_t *Key, const TVlmKeyLevel &L) {
  // A prefix read from the key never counts for more than MaxChars, so a damaged prefix cannot
  // send a comparison or copy past the level. For example, a prefix of 300 in a level that holds
  // 20 characters gives 20.
  return std::min(VlmLoadPrefix(Key + ValueOffset(L), L.PrefixSize), MaxChars(L));
}

// Compares the character runs behind the prefixes, each cut to its bounded length. The caller's
// options are ORed onto the level's own collation options.
int CompareStrings(const uint8_t *X, const uint8_t *Y, const TVlmKeyLevel &L, TStrCmpOptions Options) {
  const uint32_t lx = StringLength(X, L), ly = StringLength(Y, L);
  const uint8_t *cx = X + ValueOffset(L) + L.PrefixSize, *cy = Y + ValueOffset(L) + L.PrefixSize;
  const TStrCmpOptions options = L.StrOptions | Options;
  // String levels go to the narrow comparer; any other level that reaches here is WideString, read
  // as 2-byte UTF-16 units.
  if (L.Type == ctString)
    return CompareStrA(reinterpret_cast<const char *>(cx), lx, reinterpret_cast<const char *>(cy), ly,
                       options, L.LocaleId);
  // Key bytes are not aligned for UTF-16 units: compare copies.
  std::u16string wx(lx, u'\0'), wy(ly, u'\0');
  std::memcpy(wx.data(), cx, size_t{lx} * 2);
  std::memcpy(wy.data(), cy, size_t{ly} * 2);
  return CompareStrW(wx.data(), lx, wy.data(), ly, options, L.LocaleId);
}

// Compares the value bytes behind a level-6 null byte according to the type. Null flags are
// already settled by VlmCompareKeyLevelKeyed before this runs. Integer, date and record-number
// values are loaded as signed, so negative values sort first.
int CompareValues(const uint8_t *X, const uint8_t *Y, const TVlmKeyLevel &L, TStrCmpOptions Options) {
  const uint32_t v = ValueOffset(L);
  const uint8_t *x = X + v, *y = Y + v;
  switch (L.Type) {
  case ctChar:
  case ctByte:
  case ctBoolean:
  case ctEnum:
    // Single-byte types compare as unsigned bytes.
    return Order(x[0], y[0]);
  case ctString:
  case ctWideString:
    return CompareStrings(X, Y, L, Options);
  case ctInt16:
    return Order(VlmLoad<int16_t>(x), VlmLoad<int16_t>(y));
  case ctTime:
    if (L.ColumnSize < 4)
      return Order(VlmLoad<int16_t>(x), VlmLoad<int16_t>(y));
    return Order(VlmLoad<int32_t>(x), VlmLoad<int32_t>(y));
  case ctDate:
  case ctRecordId:
  case ctLink:
  case ctLongInt:
  case kVlmRecordNoLevelType:
    return Order(VlmLoad<int32_t>(x), VlmLoad<int32_t>(y));
  case ctDateTime: {
    // A DateTime is compared as two signed 32-bit halves: the first half decides and the second
    // breaks ties.
    int c = Order(VlmLoad<int32_t>(x), VlmLoad<int32_t>(y));
    return c != 0 ? c : Order(VlmLoad<int32_t>(x + 4), VlmLoad<int32_t>(y + 4));
  }
  case ctFloat:
    return Order(VlmLoad<double>(x), VlmLoad<double>(y));
  case ctInt64:
    return Order(VlmLoad<int64_t>(x), VlmLoad<int64_t>(y));
  case ctGuid: {
    TVlmDataValue a, b;
    InitValue(a);
    InitValue(b);
    // The references are set on X and Y, the whole level including any null byte, not on the
    // offset value pointers. The type's CompareTo result is then mapped to -1, 0 or 1.
    L.DataType->SetReference(a, X);
    L.DataType->SetReference(b, Y);
    const int r = L.DataType->CompareTo(a, b, L.DataType, 0);
    return r == vcrLess ? -1 : (r == vcrGreater ? 1 : 0);
  }
  default: // Memo, Blob, Relation and others carry no order
    return 0;
  }
}

// A level that is the column's field image as it lies in the record.
bool IsPlainCopy(const TVlmKeyLevel &L) { return !L.IsString() || (!L.Shortened() && !L.Compact); }

// Copies min(FromSize, ToSize) bytes and zeroes the rest of To.
void CopyPadded(const uint8_t *From, uint32_t FromSize, uint8_t *To, uint32_t ToSize) {
  // A wider source is cut and a narrower one is zero-padded. For example, ColumnSize 8 into Size
  // 10 copies 8 bytes and zeroes 2.
  const uint32_t n = std::min(FromSize, ToSize);
  std::memcpy(To, From, n);
  std::memset(To + n, 0, ToSize - n);
}

bool IsAsciiBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Only space, tab, CR and LF count as blanks; any other whitespace stays part of the item.
std::string_view Trim(std::string_view S) {
  while (!S.empty() && IsAsciiBlank(S.front()))
    S.remove_prefix(1);
  while (!S.empty() && IsAsciiBlank(S.back()))
    S.remove_suffix(1);
  return S;
}

// A calculated definition is compared by its calculation's source when it has a calculation,
// otherwise by its own source. The match is exact, so a difference in spacing or letter case makes
// two calculations differ.
bool SameCalculation(const TVlmSortDef &A, const TVlmSortDef &B) {
  const std::string &a = A.FCalculation ? A.FCalculation->FSource : A.FSource;
  const std::string &b = B.FCalculation ? B.FCalculation->FSource : B.FSource;
  return a == b;
}

bool Descending(const TVlmSortDef::TItem &Item) { return (Item.Flags & kVlmSortItemDescending) != 0; }

} // namespace

// Builds the level in three steps. It fills it from the sort item, then from either the
// calculation's result type or the column, and then derives prefix and character size for string
// levels. Finally it strips ordering from any level too short to hold its value.
TVlmKeyLevel VlmKeyLevelOf(const TVlmSortDef &Def, int Index, const TVlmColumnDefs &Columns,
                           int16_t TableLevel) {
  const TVlmSortDef::TItem &item = Def.Items.at(static_cast<size_t>(Index));
  TVlmKeyLevel l;
  l.Type = item.ColumnType;
  l.Size = item.Size;
  l.Descending = Descending(item);
  l.TableLevel = TableLevel;
  // A calculated level is always described at table level 6, whatever TableLevel is passed. Its
  // null byte and column size come from the result type.
  if (Def.IsCalculated) {
    if (!Def.FCalculation || !Def.FCalculation->FResultType)
      RaiseEngineError(vecNotSupported, TVlmArgs{"Calculated index keys"});
    l.DataType = Def.FCalculation->FResultType->GetLevelType(6);
    l.TableLevel = 6;
    l.Type = l.DataType->ColumnType();
    l.ColumnSize = static_cast<uint16_t>(l.DataType->DataSize());
    l.NullByte = l.DataType->HasNullByte();
    // Only variable-size definitions make string levels compact.
    l.Compact = Def.IsVarSize && l.IsString();
    TStrCmpOptions options = 0;
    (void)ResolveCollation("", l.LocaleId, options);
    l.StrOptions = options;
  } else {
    // ColumnNo is 1-based; 0, or a number past the column count, raises an invalid-definition
    // error naming the source text.
    if (item.ColumnNo < 1 || item.ColumnNo > Columns.GetCount())
      RaiseEngineError(vecInvalidIndexDefinition, TVlmArgs{Def.FSource});
    const TVlmColumnDef &c = Columns[item.ColumnNo - 1];
    // A record-number level returns here with a 4-byte column size and no data type, null byte or
    // collation, so the string and size checks below never touch it.
    if (l.Type == kVlmRecordNoLevelType) {
      l.ColumnSize = 4;
      return l;
    }
    l.DataType = c.DataType;
    l.ColumnSize = c.Size;
    l.NullByte = (c.Options & kVlmColNullByte) != 0;
    // Compact is restricted to level 6, the only layout where the null byte comes before the value
    // and a null can shrink to one byte.
    l.Compact = Def.IsVarSize && TableLevel >= 6 && l.IsString();
    if (c.DataType->IsStringType()) {
      const auto *s = static_cast<const TVlmStringType *>(c.DataType);
      l.LocaleId = s->LocaleId();
      l.StrOptions = s->StrCmpOptions();
    }
  }
  // The prefix size comes from the string type and the character size from the level type: 2 bytes
  // for WideString, 1 for String.
  if (l.IsString() && l.DataType && l.DataType->IsStringType()) {
    const auto *s = static_cast<const TVlmStringType *>(l.DataType);
    l.PrefixSize = s->SizeByteCount();
    l.CharSize = l.Type == ctWideString ? 2 : 1;
  } else if (l.IsString()) {
    l.Type = ctNull; // a string level over a column of another type has no order
  }
  // A level too short for its type's value (a definition that does not fit
  // its table) is copied but not ordered: its bytes are never read beyond
  // the level.
  const uint32_t needed = ValueOffset(l) + ValueWidth(l) + (l.IsString() ? TrailingBytes(l) : 0);
  // For example, a nullable level-6 Int64 level needs 1 + 8 = 9 bytes. With Size 6 it becomes
  // ctNull without null byte or compaction, and is only copied. A nullable level of any type needs
  // at least its one null byte.
  if (l.Size < std::max<uint32_t>(needed, l.NullByte ? 1 : 0)) {
    l.Type = ctNull;
    l.NullByte = false;
    l.Compact = false;
  }
  return l;
}

// Only compact levels vary in size. A null value takes 1 byte; otherwise the size is null byte,
// prefix and characters, capped at Size. For example, a nullable WideString with a 2-byte prefix
// and 5 characters takes 1 + 2 + 10 = 13.
uint32_t VlmKeyLevelUsedSize(const uint8_t *Key, const TVlmKeyLevel &Level) {
  if (!Level.Compact)
    return Level.Size;
  const uint32_t v = ValueOffset(Level);
  if (Level.NullByte && Key[0] == 0)
    return 1;
  return std::min<uint32_t>(v + Level.PrefixSize + StringLength(Key, Level) * Level.CharSize, Level.Size);
}

// Passing no collation keys makes the keyed comparison fall back to CompareValues on the byte
// images.
int VlmCompareKeyLevel(const uint8_t *X, const uint8_t *Y, const TVlmKeyLevel &Level,
                       TStrCmpOptions Options) {
  return VlmCompareKeyLevelKeyed(X, Y, Level, Options, nullptr, nullptr);
}

// Gives a collation key only for a non-null string level that has a data type; every false answer
// leaves Out empty.
bool VlmKeyLevelCollationKey(const uint8_t *Key, const TVlmKeyLevel &Level, TStrCmpOptions Options,
                             std::string &Out) {
  Out.clear();
  if (!Level.IsString() || !Level.DataType)
    return false;
  if (Level.NullByte) {
    // The null byte lies where the layouts put it: first at level 6, last at levels 4 and 5. Below
    // level 4 the trailing byte is no null flag, so the value counts as present.
    const uint8_t nullByte =
        Level.TableLevel >= 6 ? Key[0] : (Level.TableLevel >= 4 ? Key[Level.Size - 1] : 1);
    if (nullByte == 0)
      return false;
  }
  const uint32_t len = StringLength(Key, Level);
  const uint8_t *chars = Key + ValueOffset(Level) + Level.PrefixSize;
  const TStrCmpOptions options = Level.StrOptions | Options;
  if (Level.Type == ctString) {
    // A value whose last counted character is NUL answers false, so the byte-image comparison
    // decides its order.
    if (len > 0 && chars[len - 1] == 0)
      return false;
    CollationKeyA(reinterpret_cast<const char *>(chars), len, options, Level.LocaleId, Out);
    return true;
  }
  // The characters are copied into an aligned UTF-16 buffer before the collator reads them.
  std::u16string w(len, u'\0');
  std::memcpy(w.data(), chars, size_t{len} * 2);
  if (len > 0 && w.back() == u'\0')
    return false;
  CollationKeyW(w.data(), len, options, Level.LocaleId, Out);
  return true;
}

int VlmCompareKeyLevelKeyed(const uint8_t *X, const uint8_t *Y, const TVlmKeyLevel &Level,
                            TStrCmpOptions Options, const std::string *KX, const std::string *KY) {
  // Nulls are settled before the values. If either side's flag is 0, the flags themselves give the
  // order: null before non-null, and two nulls equal. Record-number levels skip this step.
  if (Level.NullByte && Level.Type != kVlmRecordNoLevelType) {
    if (Level.TableLevel >= 6) {
      if (X[0] == 0 || Y[0] == 0)
        return Order(X[0], Y[0]);
    } else if (Level.TableLevel >= 4) {
      const uint8_t nx = X[Level.Size - 1], ny = Y[Level.Size - 1];
      if (nx == 0 || ny == 0)
        return Order(nx, ny);
    }
  }
  // Collation keys replace the value comparison only when both are given; if one is missing, both
  // sides go through CompareValues.
  int c = KX && KY ? CompareCollationKeys(*KX, *KY) : CompareValues(X, Y, Level, Options);
  // Below level 4 the trailing byte breaks ties only after the values compare equal. For example,
  // equal strings with last bytes 0 and 1 give -1.
  if (c == 0 && Level.NullByte && Level.TableLevel < 4 && Level.Size > 0)
    c = Order(X[Level.Size - 1], Y[Level.Size - 1]);
  return c;
}

// Levels that are plain copies are the field image, padded or cut to the key size. Shortened or
// compact string levels are rebuilt from the bounded prefix and characters.
uint32_t VlmBuildKeyLevel(const uint8_t *Field, uint8_t *Key, const TVlmKeyLevel &Level) {
  if (IsPlainCopy(Level)) {
    CopyPadded(Field, Level.ColumnSize, Key, Level.Size);
    return Level.Size;
  }
  // The field's null byte is read from its first byte at level 6, otherwise from its last byte. A
  // column without one is treated as non-null (1).
  const uint8_t nullByte =
      Level.NullByte ? (Level.TableLevel >= 6 ? Field[0] : Field[Level.ColumnSize - 1]) : uint8_t{1};
  const uint32_t v = ValueOffset(Level);
  // A compact null value is written as its single zero null byte.
  if (Level.Compact && Level.NullByte && nullByte == 0) {
    Key[0] = 0;
    return 1;
  }
  const uint32_t len = StringLength(Field, Level); // the field's prefix, cut to what fits
  // For example, a compact nullable level-6 String with a 1-byte prefix and 4 characters writes 1
  // + 1 + 4 = 6 bytes. A non-compact level writes all Size bytes.
  const uint32_t used = v + Level.PrefixSize + len * Level.CharSize;
  const uint32_t written = Level.Compact ? used : Level.Size;
  // Zeroing first keeps the padding fixed, so equal values always give equal key bytes.
  std::memset(Key, 0, written);
  if (v > 0)
    Key[0] = nullByte;
  VlmStorePrefix(Key + v, Level.PrefixSize, len);
  std::memcpy(Key + v + Level.PrefixSize, Field + v + Level.PrefixSize, size_t{len} * Level.CharSize);
  // The trailing byte of a shortened level carries the null byte at levels 4 and 5 and is 0 below
  // level 4.
  if (TrailingBytes(Level) > 0 && !Level.Compact)
    Key[Level.Size - 1] = Level.TableLevel >= 4 ? nullByte : 0;
  return written;
}

// Reverses VlmBuildKeyLevel. The field is zeroed and its null byte restored at the position for
// the table level. For a non-null value, the bounded prefix and characters are copied back.
// Characters cut off when the level was shortened stay lost.
void VlmKeyLevelToField(const uint8_t *Key, uint8_t *Field, const TVlmKeyLevel &Level) {
  if (IsPlainCopy(Level)) {
    CopyPadded(Key, Level.Size, Field, Level.ColumnSize);
    return;
  }
  std::memset(Field, 0, Level.ColumnSize);
  uint8_t nullByte = 1;
  // Below level 4 the key stores no null flag, so a nullable field gets null byte 1 (non-null).
  if (Level.NullByte && Level.TableLevel >= 6)
    nullByte = Key[0];
  else if (Level.NullByte && Level.TableLevel >= 4)
    nullByte = Key[Level.Size - 1];
  if (Level.NullByte) {
    Field[Level.TableLevel >= 6 ? 0 : Level.ColumnSize - 1] = nullByte;
    if (nullByte == 0)
      return;
  }
  const uint32_t v = ValueOffset(Level);
  const uint32_t len = StringLength(Key, Level);
  VlmStorePrefix(Field + v, Level.PrefixSize, len);
  std::memcpy(Field + v + Level.PrefixSize, Key + v + Level.PrefixSize, size_t{len} * Level.CharSize);
}

// Tracks open brackets and quotes as a stack of expected closers, and splits at a comma only when
// the stack is empty. Inside a quote everything up to the matching quote is text. A closer that
// does not match the innermost opener is ignored. For example, "a, f(b, c), 'x,y'" gives three
// items.
std::vector<std::string> VlmSplitSortSpec(std::string_view Spec) {
  std::vector<std::string> items;
  std::string closers; // the brackets and quotes still open, innermost last
  size_t start = 0;
  for (size_t i = 0; i < Spec.size(); ++i) {
    const char c = Spec[i];
    if (!closers.empty() && (closers.back() == '\'' || closers.back() == '"')) {
      if (c == closers.back())
        closers.pop_back();
      continue;
    }
    switch (c) {
    case '(':
      closers.push_back(')');
      break;
    case '[':
      closers.push_back(']');
      break;
    case '{':
      closers.push_back('}');
      break;
    case '\'':
    case '"':
      closers.push_back(c);
      break;
    case ')':
    case ']':
    case '}':
      if (!closers.empty() && closers.back() == c)
        closers.pop_back();
      break;
    case ',':
      if (closers.empty()) {
        items.emplace_back(Trim(Spec.substr(start, i - start)));
        start = i + 1;
      }
      break;
    default:
      break;
    }
  }
  // The last item is always added, so an empty text gives one empty item and a trailing comma
  // gives an empty last item.
  items.emplace_back(Trim(Spec.substr(start)));
  return items;
}

// The three flags (uniqueness included) and the level count must match first. A calculated pair
// then depends only on the calculation text; other pairs depend on each level's type, column, size
// and direction.
bool VlmSortDefsEqual(const TVlmSortDef &A, const TVlmSortDef &B) {
  if (A.IsVarSize != B.IsVarSize || A.IsCalculated != B.IsCalculated || A.IsUnique != B.IsUnique ||
      A.LevelCount() != B.LevelCount())
    return false;
  if (A.IsCalculated)
    return SameCalculation(A, B);
  for (int i = 0; i < A.LevelCount(); ++i) {
    const auto &a = A.Items[static_cast<size_t>(i)], &b = B.Items[static_cast<size_t>(i)];
    if (a.ColumnType != b.ColumnType || a.ColumnNo != b.ColumnNo || a.Size != b.Size ||
        Descending(a) != Descending(b))
      return false;
  }
  return true;
}

// The first level decides whether the index is read reversed. Every later wanted level must then
// match the index level's direction, flipped by that choice. The index may have more levels than
// wanted. Reverse is set only on success.
bool VlmSortDefCovers(const TVlmSortDef &Index, const TVlmSortDef &Wanted, bool AllowReverse, bool &Reverse) {
  Reverse = false;
  if (Index.IsCalculated || Wanted.IsCalculated)
    return Index.IsCalculated && Wanted.IsCalculated && SameCalculation(Index, Wanted);
  if (Wanted.LevelCount() == 0 || Index.LevelCount() < Wanted.LevelCount())
    return false;
  const auto &i0 = Index.Items[0], &w0 = Wanted.Items[0];
  if (i0.ColumnNo != w0.ColumnNo)
    return false;
  const bool reverse = Descending(i0) != Descending(w0);
  if (reverse && !AllowReverse)
    return false;
  for (int k = 1; k < Wanted.LevelCount(); ++k) {
    const auto &ik = Index.Items[static_cast<size_t>(k)], &wk = Wanted.Items[static_cast<size_t>(k)];
    // For example, with index (a, -b) and wanted (-a, b), reverse is true from a. b's descending
    // index direction flipped gives ascending, which matches the wanted b.
    if (ik.ColumnNo != wk.ColumnNo || (Descending(ik) != reverse) != Descending(wk))
      return false;
  }
  Reverse = reverse;
  return true;
}

// Builds the text level by level. Reverse flips every level's sign, which gives the text of the
// index read backwards.
std::string VlmCalcSpecification(const TVlmSortDef &Def, const TVlmColumnDefs &Columns, int16_t TableLevel,
                                 bool Readable, bool Reverse, int WithSize, bool FieldNumbers) {
  (void)TableLevel; // a procedural-language source keeps its stored "@"
  if (Def.IsCalculated)
    return "(" + (Def.FCalculation ? Def.FCalculation->FSource : Def.FSource) + ")";
  std::string spec;
  for (const auto &item : Def.Items) {
    if (!spec.empty())
      spec += ", ";
    if (Descending(item) != Reverse)
      spec += '-';
    const bool exists = item.ColumnNo >= 1 && item.ColumnNo <= Columns.GetCount();
    if (!exists)
      spec += '?';
    else if (FieldNumbers)
      spec += (Readable ? "" : "$") + VlmIntToStr(item.ColumnNo);
    else if (Readable)
      spec += Columns[item.ColumnNo - 1].Name;
    else
      spec += "${" + Columns[item.ColumnNo - 1].Name + "}";
    // A missing column gets size -1, so with WithSize 1 its level size is always written.
    const int columnSize = exists ? Columns[item.ColumnNo - 1].Size : -1;
    if (WithSize >= 2 || (WithSize == 1 && item.Size != columnSize)) {
      // String level sizes print one less than stored; for example, item Size 21 prints ":20".
      const int size = item.ColumnType == ctString ? item.Size - 1 : item.Size;
      spec += ':' + VlmIntToStr(size);
    }
  }
  return spec;
}
