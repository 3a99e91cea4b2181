// VlmData: data types and values.
//
// Every column, expression result, variable and sort key has a data type
// object (the TVlmDataType family); every value travels in a 32-byte value
// cell (TVlmDataValue) that only its data type object can read. Data type
// objects are interned: all of them live in one process-wide registry for
// the whole run, equal requests return the same object, and the engine
// compares types by identity.
//
// Field images. Each type reads and writes its value in the form it has in a
// record buffer (all integers little-endian). A nullable type of most kinds
// carries a null byte (1 = value present, 0 = NULL): at table level 6 it is
// the first byte of the field, at levels 1..5 the last. DataSize() is the
// whole field image size including that byte.
//
//   Char      1 byte (code page 850 at level 1, 1252 above); 0 = empty
//   String    length prefix (1 byte if MaxLength < 256, 2 if <= 65535, else 4)
//             + MaxLength 8-bit characters in the collation's code page
//   WideStr.  length prefix (2 bytes if MaxLength <= 65535, else 4)
//             + MaxLength UTF-16 code units
//   Int16/Byte/Boolean/LongInt/Int64   2/1/1/4/8 bytes
//   RecordId/Link  4 bytes, never a null byte, 0 = NULL
//   Float     8-byte IEEE double
//   Date      4-byte packed date (null byte only with the column option)
//   Time      2 bytes of minutes (precision 1, 2) or 4 bytes of ms (3, 4)
//   DateTime  4-byte packed date + 4-byte ms since midnight
//   Guid      16 bytes;  Enum 1 byte (0 = NULL)
//   Memo, WideMemo, Blob: 4-byte block reference in the record (the table
//             layer reads and writes those files); in memory a memo value
//             image is [assigned byte][4-byte length][characters]
//   Relation  no bytes
//
// Implementation: VlmData.cpp (base, registry, null type, Enum, GUID, Char,
// Blob, Relation), VlmDataNumbers.cpp (the integer types and Float),
// VlmDataDates.cpp (Date, Time, DateTime), VlmDataText.cpp (string types).
//
// Stored length prefixes are never trusted: a prefix above MaxLength reads
// as MaxLength. Every string written is cut at MaxLength.
//
// Thread-safety: data type objects are immutable after creation and may be
// used from any thread; the registry is guarded by a mutex. A value cell
// belongs to its holder and is not locked.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmDateTime.h"

// Column type codes (16-bit signed; -1 only in memory).
enum TVlmColumnType : int16_t {
  ctNull = -1,
  ctChar = 0,
  ctString = 1,
  ctInt16 = 2,
  ctFloat = 3,
  ctByte = 4,
  ctBoolean = 5,
  ctDate = 6,
  ctMemo = 7,
  ctEnum = 8,
  ctRecordId = 9,
  ctLink = 10,
  ctBlob = 11,
  ctRelation = 12,
  ctTime = 13,
  ctLongInt = 16,
  ctDateTime = 17,
  ctWideString = 18,
  ctWideMemo = 19,
  ctInt64 = 20,
  ctGuid = 21,
};

// True for the column types whose values live in a memo or blob file
// (the record holds a block reference).
constexpr bool VlmIsBlockType(int16_t ColumnType) {
  return ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctWideMemo;
}

// The display name of a column type code ("" for codes without one).
std::string VlmColumnTypeName(int16_t ColumnType);

// Largest maximum lengths of bounded string types.
constexpr uint32_t kVlmMaxAnsiLength = 32764;
constexpr uint32_t kVlmMaxWideLength = 16382;
// MaxLength of unlimited string types (memos).
constexpr uint32_t kVlmUnlimitedLength = 0xFFFFFFFFu;

// A GUID as held in memory (16 bytes).
struct TVlmGuid {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
  bool operator==(const TVlmGuid &) const = default;
};
static_assert(sizeof(TVlmGuid) == 16);

// The value cell: 32 bytes. ColumnType 0 = empty; bit 15 set = reference
// (the payload points at a field image the cell does not own).
struct TVlmDataValue {
  uint16_t ColumnType;
  uint8_t Unused[6];
  union {
    uint8_t Image[24]; // field image of fixed-size types, held inline
    struct {
      uint8_t *DataPtr;  // owned buffer (strings: the characters, NUL-terminated)
      uint32_t DataSize; // bytes used in DataPtr (without the terminator)
      uint8_t Assigned;  // 0 = NULL
    } Owned;
    const uint8_t *Ref; // reference: the field image in a foreign buffer
    void *ObjectRef;    // Relation values
  };

  bool IsReference() const { return (ColumnType & 0x8000) != 0; }
};
static_assert(sizeof(TVlmDataValue) == 32);

// Zeroes a cell (an empty cell). Never frees: use DoneValue for that.
inline void InitValue(TVlmDataValue &Value) { std::memset(&Value, 0, sizeof Value); }
inline bool IsEmpty(const TVlmDataValue &Value) { return Value.ColumnType == 0; }
// Frees an owned buffer (never a referenced one) and zeroes the cell.
void DoneValue(TVlmDataValue &Value);

// A value cell that frees itself; for callers that hold values in scope.
class TVlmValueHolder {
public:
  TVlmValueHolder() { InitValue(FValue); }
  ~TVlmValueHolder() { DoneValue(FValue); }
  TVlmValueHolder(const TVlmValueHolder &) = delete;
  TVlmValueHolder &operator=(const TVlmValueHolder &) = delete;
  TVlmDataValue &operator*() { return FValue; }
  const TVlmDataValue &operator*() const { return FValue; }
  TVlmDataValue *operator->() { return &FValue; }

private:
  TVlmDataValue FValue;
};

enum TVlmDataUnaryOperator : uint8_t { duoMinus, duoNot, duoInc, duoStringUpper, duoStringLower };
enum TVlmDataBinaryOperator : uint8_t {
  dboPlus,
  dboMinus,
  dboMultiply,
  dboDivide,
  dboDiv,
  dboMod,
  dboAnd,
  dboOr
};

// Comparison results of Compare/CompareTo.
enum : int { vcrNull = 0, vcrLess = 1, vcrEqual = 2, vcrGreater = 3, vcrNotComparable = -1 };

struct TVlmEnumItem {
  std::string Name;
  int32_t Value;
  bool operator==(const TVlmEnumItem &) const = default;
};

// Everything that identifies an interned data type.
struct TVlmDataTypeKey {
  int16_t ColumnType = ctNull;
  int16_t Level = 6;
  bool Nullable = true;
  bool HasNullByte = false; // date/time types
  int16_t Precision = 0;    // date/time types
  int16_t Scale = 0;        // float types
  uint32_t MaxLength = 0;   // string types; MaxSize of binary types
  std::string CollationName;
  bool Flags = false; // enum types
  std::string EnumName;
  std::vector<TVlmEnumItem> Items;
  bool operator==(const TVlmDataTypeKey &) const;
};

class TVlmStringType;

// The root of the data type family. Every accessor a class does not support
// raises Exception with a fixed text ("Is not an integer.", "Cannot assign
// integer.", ...). Values passed to a type's operations must be of that type
// (same column type) unless the operation takes an OtherType.
class TVlmDataType {
public:
  virtual ~TVlmDataType() = default;
  TVlmDataType(const TVlmDataType &) = delete;
  TVlmDataType &operator=(const TVlmDataType &) = delete;

  // --- properties
  virtual uint32_t DataSize() const;
  virtual bool HasNullByte() const;
  virtual std::string SqlName() const = 0;
  virtual std::string VscName() const = 0;
  int16_t ColumnType() const { return FKey.ColumnType; }
  bool Nullable() const { return FKey.Nullable; }
  int16_t Level() const { return FKey.Level; }
  const TVlmDataTypeKey &Key() const { return FKey; }

  // The same type with another nullability or level (interned).
  const TVlmDataType *GetNullableType(bool ANullable) const;
  const TVlmDataType *GetLevelType(int16_t ALevel) const;

  virtual void GetDefault(TVlmDataValue &Value) const;
  virtual void GetMaximum(TVlmDataValue &Value) const;
  virtual void GetMinimum(TVlmDataValue &Value) const;
  // Size in bytes of the value's image (DataSize for fixed types).
  virtual uint32_t GetSize(const TVlmDataValue &Value) const;
  // Makes an owned copy of Value in Other (Other is released first).
  virtual void CopyTo(const TVlmDataValue &Value, TVlmDataValue &Other) const;
  // Turns Value into a reference to the field image at Ref (not owned; must
  // outlive the cell's use).
  void SetReference(TVlmDataValue &Value, const uint8_t *Ref) const;
  // Value refers to Other's image (a copy when Other owns a string buffer).
  void SetReference(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const;
  // Assigns Other (of OtherType, same column type) to Value.
  virtual void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const;
  virtual bool IsNull(const TVlmDataValue &Value) const;
  // Raises engine error 47 when the type is not nullable.
  virtual void SetNull(TVlmDataValue &Value) const;

  virtual void SetInteger(TVlmDataValue &Value, int64_t V) const;
  virtual int64_t GetInteger(const TVlmDataValue &Value) const;
  virtual void SetDouble(TVlmDataValue &Value, double V) const;
  virtual double GetDouble(const TVlmDataValue &Value) const;
  virtual void SetGuid(TVlmDataValue &Value, const TVlmGuid &V) const;
  virtual TVlmGuid GetGuid(const TVlmDataValue &Value) const;
  // Time: 100-ns ticks since midnight.
  virtual void SetTime(TVlmDataValue &Value, int64_t Ticks) const;
  virtual int64_t GetTime(const TVlmDataValue &Value) const;
  // Date: packed date.
  virtual void SetDate(TVlmDataValue &Value, int32_t Packed) const;
  virtual int32_t GetDate(const TVlmDataValue &Value) const;
  virtual void SetTimeStamp(TVlmDataValue &Value, TVlmTimeStamp V) const;
  virtual TVlmTimeStamp GetTimeStamp(const TVlmDataValue &Value) const;
  // 8-bit text in this type's code page.
  virtual void SetAnsiString(TVlmDataValue &Value, std::string_view Str) const;
  virtual std::string GetAnsiString(const TVlmDataValue &Value) const;
  virtual void SetWideString(TVlmDataValue &Value, std::u16string_view Str) const;
  virtual std::u16string GetWideString(const TVlmDataValue &Value) const;
  virtual void SetObject(TVlmDataValue &Value, void *Obj) const;
  virtual void *GetObject(const TVlmDataValue &Value) const;
  // The concatenation of two byte ranges.
  virtual void SetBytes(TVlmDataValue &Value, const void *Value1, const void *Value2, uint32_t Size1,
                        uint32_t Size2) const;
  virtual std::string GetBytes(const TVlmDataValue &Value) const;

  virtual bool CanCompareTo(const TVlmDataType *OtherType) const;
  // 0 null, 1 less, 2 equal, 3 greater. Raises "Cannot compare these types".
  virtual int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                        const TVlmDataType *OtherType, TStrCmpOptions Options) const;
  virtual bool CanConvertTo(const TVlmDataType *OtherType, bool Explicitly) const;
  virtual bool CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const;
  virtual void ConvertTo(const TVlmDataValue &Value, TVlmDataValue &OtherValue,
                         const TVlmDataType *OtherType) const;
  virtual void ConvertFrom(TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                           const TVlmDataType *OtherType) const;
  // Text forms (UTF-8). A null value gives "". Raises engine error 52 for
  // types without a text form.
  virtual std::string ConvertToString(const TVlmDataValue &Value) const;
  // "" sets null (engine error 47 when not nullable); bad text raises
  // EConvertError or engine error 81.
  virtual void ConvertFromString(TVlmDataValue &Value, std::string_view Str) const;
  virtual const TVlmDataType *GetSuperType(const TVlmDataType *OtherType) const;
  virtual const TVlmDataType *GetResultDataType(TVlmDataUnaryOperator Op) const;
  virtual const TVlmDataType *GetResultDataTypeWith(TVlmDataBinaryOperator Op, const TVlmDataType *DataType1,
                                                    const TVlmDataType *DataType2) const;
  virtual void CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1,
                             const TVlmDataValue &Value2, TVlmDataValue &Result,
                             const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                             const TVlmDataType *ResultType) const;
  // Value (of this type) := Op applied to ArgumentValue of ArgumentType.
  virtual void CalculateWith(TVlmDataUnaryOperator Op, TVlmDataValue &Value,
                             const TVlmDataValue &ArgumentValue, const TVlmDataType *ArgumentType) const;

  // --- field images (record buffers). Not for Memo, WideMemo, Blob (their
  // fields are block references the table layer owns) nor Relation.
  // Reads the field image at Field into an owned value.
  void ReadField(const uint8_t *Field, TVlmDataValue &Value) const;
  // Writes Value (of this type) as DataSize() bytes at Field.
  void WriteField(const TVlmDataValue &Value, uint8_t *Field) const;

  // --- class-level operations
  static const TVlmDataType *GetDataType(int16_t ColumnType, bool Nullable, int16_t Level);
  static const TVlmDataType *GetDataType(int16_t ColumnType, bool Nullable, uint32_t Size, int16_t Level);
  // Raises 189 for a length above the maximum, 138 for an unknown collation.
  static const TVlmStringType *GetStringType(int16_t ColumnType, bool Nullable, uint32_t MaxLength,
                                             std::string_view CollationName, int16_t Level);
  static const TVlmStringType *GetApproxStringType(int16_t ColumnType, bool Nullable, uint32_t Length,
                                                   std::string_view CollationName, int16_t Level);
  static const TVlmDataType *GetFloatType(int16_t ColumnType, bool Nullable, int16_t Scale, int16_t Level);
  // A Time type has a null byte exactly when nullable; Date and DateTime
  // never (use the overload with HasNullByte for stored columns).
  static const TVlmDataType *GetDateTimeType(int16_t ColumnType, bool Nullable, int16_t Precision,
                                             int16_t Level);
  static const TVlmDataType *GetDateTimeType(int16_t ColumnType, bool Nullable, int16_t Precision,
                                             int16_t Level, bool HasNullByte);
  static const TVlmDataType *GetBinaryType(int16_t ColumnType, bool Nullable, uint32_t MaxSize,
                                           int16_t Level);
  static const TVlmDataType *GetEnumType(bool Nullable, bool Flags, const std::vector<TVlmEnumItem> &Items,
                                         int16_t Level, std::string_view Name = {});
  static const TVlmDataType *GetEnumType(bool Nullable, bool Flags, std::string_view EnumNames,
                                         char Separator, char Quote, int16_t Level);
  static const TVlmDataType *GetNullType(int16_t Level);
  static const TVlmDataType *GetVariableType(const TVlmDataType *DataType);
  static const TVlmDataType *GetVelscriptDataType(int16_t ColumnType);
  // Whether a column type may be nullable at a table level.
  static bool MayBeNullable(int16_t ColumnType, int16_t Level);

  static bool CanCompare(const TVlmDataType *DataType1, const TVlmDataType *DataType2);
  // 0..3, or -1 when neither type can compare to the other.
  static int Compare(const TVlmDataValue &Value1, const TVlmDataValue &Value2, const TVlmDataType *DataType1,
                     const TVlmDataType *DataType2, TStrCmpOptions Options = 0);
  static bool CanConvert(const TVlmDataType *FromDataType, const TVlmDataType *ToDataType, bool Explicitly);
  // Raises engine error 44 ("Type mismatch") when no conversion exists.
  static void Convert(const TVlmDataValue &FromValue, TVlmDataValue &ToValue,
                      const TVlmDataType *FromDataType, const TVlmDataType *ToDataType, bool Explicitly);
  static void Convert(TVlmDataValue &Value, const TVlmDataType *FromDataType, const TVlmDataType *ToDataType,
                      bool Explicitly);
  static const TVlmDataType *GetSuperType(const TVlmDataType *DataType1, const TVlmDataType *DataType2);
  // Null when the operation is not defined for the two types.
  static const TVlmDataType *GetResultDataType(TVlmDataBinaryOperator Op, const TVlmDataType *DataType1,
                                               const TVlmDataType *DataType2);
  // Raises Exception "Cannot perform this operation on these data types."
  // when undefined; 81 on overflow; 178 on division by zero.
  static void Calculate(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1, const TVlmDataValue &Value2,
                        TVlmDataValue &Result, const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                        const TVlmDataType *ResultType);
  static void SetNullOrDefault(TVlmDataValue &Value, const TVlmDataType *DataType);

  bool IsIntegerType() const;
  bool IsNumericType() const;
  bool IsStringType() const; // String, Memo, WideString, WideMemo
  bool IsAnsiStringType() const { return ColumnType() == ctString || ColumnType() == ctMemo; }
  bool IsWideStringType() const { return ColumnType() == ctWideString || ColumnType() == ctWideMemo; }

protected:
  explicit TVlmDataType(TVlmDataTypeKey AKey);
  // Bytes of the value without the null byte.
  virtual uint32_t ValueSize() const { return 0; }
  // Offset of the value inside the field image, and of the null byte (-1).
  uint32_t ValueOffset() const { return HasNullByte() && Level() >= 6 ? 1 : 0; }
  int NullBytePos() const;
  // The field image of a fixed-size value (inline or referenced).
  const uint8_t *ImageOf(const TVlmDataValue &Value) const;
  // Releases Value and makes it an inline owned cell of this type (zeroed);
  // returns the image.
  uint8_t *PrepareInline(TVlmDataValue &Value) const;
  // Marks an inline image as holding a value (null byte 1).
  void MarkAssigned(uint8_t *Image) const;
  bool NullByteClear(const uint8_t *Image) const;
  [[noreturn]] void RaiseRange(const std::string &Value, const std::string &Min,
                               const std::string &Max) const;
  [[noreturn]] void RaiseMismatch(const TVlmDataType *ToType) const;
  void RequireNullable() const;
  // The conversion shared by ConvertTo and ConvertFrom.
  void DefaultConvert(const TVlmDataValue &From, const TVlmDataType *FromType, TVlmDataValue &To,
                      const TVlmDataType *ToType) const;

private:
  friend class TVlmDataTypeRegistry;
  TVlmDataTypeKey FKey;
};

class TVlmNullType : public TVlmDataType {
public:
  std::string SqlName() const override { return "<null type>"; }
  std::string VscName() const override { return "<null type>"; }
  bool IsNull(const TVlmDataValue &) const override { return true; }
  void SetNull(TVlmDataValue &Value) const override;
  void GetDefault(TVlmDataValue &Value) const override { SetNull(Value); }
  bool CanCompareTo(const TVlmDataType *) const override { return true; }
  int CompareTo(const TVlmDataValue &, const TVlmDataValue &, const TVlmDataType *,
                TStrCmpOptions) const override {
    return vcrNull;
  }
  std::string ConvertToString(const TVlmDataValue &) const override { return {}; }

protected:
  using TVlmDataType::TVlmDataType;
  friend class TVlmDataTypeRegistry;
};

class TVlmNumericType : public TVlmDataType {
protected:
  using TVlmDataType::TVlmDataType;
};

class TVlmIntegerType : public TVlmNumericType {
public:
  bool HasNullByte() const override;
  std::string SqlName() const override;
  std::string VscName() const override { return "Integer"; }
  int64_t MinValue() const;
  int64_t MaxValue() const;
  void GetMaximum(TVlmDataValue &Value) const override;
  void GetMinimum(TVlmDataValue &Value) const override;
  bool IsNull(const TVlmDataValue &Value) const override;
  void SetNull(TVlmDataValue &Value) const override;
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  void SetInteger(TVlmDataValue &Value, int64_t V) const override;
  int64_t GetInteger(const TVlmDataValue &Value) const override;
  double GetDouble(const TVlmDataValue &Value) const override;
  bool CanCompareTo(const TVlmDataType *OtherType) const override;
  int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue, const TVlmDataType *OtherType,
                TStrCmpOptions Options) const override;
  bool CanConvertTo(const TVlmDataType *OtherType, bool Explicitly) const override;
  bool CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const override;
  std::string ConvertToString(const TVlmDataValue &Value) const override;
  void ConvertFromString(TVlmDataValue &Value, std::string_view Str) const override;
  const TVlmDataType *GetResultDataType(TVlmDataUnaryOperator Op) const override;
  const TVlmDataType *GetResultDataTypeWith(TVlmDataBinaryOperator Op, const TVlmDataType *DataType1,
                                            const TVlmDataType *DataType2) const override;
  void CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1, const TVlmDataValue &Value2,
                     TVlmDataValue &Result, const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                     const TVlmDataType *ResultType) const override;
  void CalculateWith(TVlmDataUnaryOperator Op, TVlmDataValue &Value, const TVlmDataValue &ArgumentValue,
                     const TVlmDataType *ArgumentType) const override;

protected:
  using TVlmNumericType::TVlmNumericType;
  uint32_t ValueSize() const override;
  friend class TVlmDataTypeRegistry;
};

class TVlmFloatType : public TVlmNumericType {
public:
  int16_t Precision() const { return 15; }
  int16_t Scale() const { return Key().Scale; }
  bool HasNullByte() const override { return Nullable(); }
  std::string SqlName() const override { return "DOUBLE"; }
  std::string VscName() const override { return "Real"; }
  void GetMaximum(TVlmDataValue &Value) const override;
  void GetMinimum(TVlmDataValue &Value) const override;
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  void SetInteger(TVlmDataValue &Value, int64_t V) const override;
  void SetDouble(TVlmDataValue &Value, double V) const override;
  double GetDouble(const TVlmDataValue &Value) const override;
  bool CanCompareTo(const TVlmDataType *OtherType) const override;
  int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue, const TVlmDataType *OtherType,
                TStrCmpOptions Options) const override;
  bool CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const override;
  std::string ConvertToString(const TVlmDataValue &Value) const override;
  void ConvertFromString(TVlmDataValue &Value, std::string_view Str) const override;
  const TVlmDataType *GetResultDataType(TVlmDataUnaryOperator Op) const override;
  const TVlmDataType *GetResultDataTypeWith(TVlmDataBinaryOperator Op, const TVlmDataType *DataType1,
                                            const TVlmDataType *DataType2) const override;
  void CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1, const TVlmDataValue &Value2,
                     TVlmDataValue &Result, const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                     const TVlmDataType *ResultType) const override;
  void CalculateWith(TVlmDataUnaryOperator Op, TVlmDataValue &Value, const TVlmDataValue &ArgumentValue,
                     const TVlmDataType *ArgumentType) const override;

protected:
  using TVlmNumericType::TVlmNumericType;
  uint32_t ValueSize() const override { return 8; }
  friend class TVlmDataTypeRegistry;
};

class TVlmEnumType : public TVlmDataType {
public:
  const std::string &Name() const { return Key().EnumName; }
  bool Flags() const { return Key().Flags; }
  int ItemCount() const { return static_cast<int>(Key().Items.size()); }
  const TVlmEnumItem &Item(int Index) const { return Key().Items.at(static_cast<size_t>(Index)); }
  bool HasNullByte() const override { return false; }
  std::string SqlName() const override { return "<enumeration>"; }
  std::string VscName() const override { return "<enumeration>"; }
  void GetDefault(TVlmDataValue &Value) const override;
  bool IsNull(const TVlmDataValue &Value) const override;
  void SetNull(TVlmDataValue &Value) const override;
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  void SetInteger(TVlmDataValue &Value, int64_t V) const override;
  int64_t GetInteger(const TVlmDataValue &Value) const override;
  bool CanCompareTo(const TVlmDataType *OtherType) const override;
  int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue, const TVlmDataType *OtherType,
                TStrCmpOptions Options) const override;
  std::string ConvertToString(const TVlmDataValue &Value) const override;
  void ConvertFromString(TVlmDataValue &Value, std::string_view Str) const override;

protected:
  using TVlmDataType::TVlmDataType;
  uint32_t ValueSize() const override { return 1; }
  friend class TVlmDataTypeRegistry;
};

class TVlmGuidType : public TVlmDataType {
public:
  bool HasNullByte() const override { return Nullable(); }
  std::string SqlName() const override { return "Guid"; }
  std::string VscName() const override { return "Guid"; }
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  void SetGuid(TVlmDataValue &Value, const TVlmGuid &V) const override;
  TVlmGuid GetGuid(const TVlmDataValue &Value) const override;
  bool CanCompareTo(const TVlmDataType *OtherType) const override;
  int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue, const TVlmDataType *OtherType,
                TStrCmpOptions Options) const override;
  std::string ConvertToString(const TVlmDataValue &Value) const override;
  void ConvertFromString(TVlmDataValue &Value, std::string_view Str) const override;

protected:
  using TVlmDataType::TVlmDataType;
  uint32_t ValueSize() const override { return 16; }
  friend class TVlmDataTypeRegistry;
};

// Date (6), Time (13) and DateTime (17).
class TVlmDateTimeType : public TVlmDataType {
public:
  int16_t Precision() const { return Key().Precision; }
  bool HasNullByte() const override { return Key().HasNullByte; }
  std::string SqlName() const override;
  std::string VscName() const override;
  void GetDefault(TVlmDataValue &Value) const override;
  void GetMaximum(TVlmDataValue &Value) const override;
  void GetMinimum(TVlmDataValue &Value) const override;
  bool IsNull(const TVlmDataValue &Value) const override;
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  // Date: a day number; Time: minutes since midnight.
  void SetInteger(TVlmDataValue &Value, int64_t V) const override;
  // Date: day number (+ fraction for DateTime); Time: minutes.
  void SetDouble(TVlmDataValue &Value, double V) const override;
  double GetDouble(const TVlmDataValue &Value) const override;
  void SetTime(TVlmDataValue &Value, int64_t Ticks) const override;
  int64_t GetTime(const TVlmDataValue &Value) const override;
  void SetDate(TVlmDataValue &Value, int32_t Packed) const override;
  int32_t GetDate(const TVlmDataValue &Value) const override;
  void SetTimeStamp(TVlmDataValue &Value, TVlmTimeStamp V) const override;
  TVlmTimeStamp GetTimeStamp(const TVlmDataValue &Value) const override;
  bool CanCompareTo(const TVlmDataType *OtherType) const override;
  int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue, const TVlmDataType *OtherType,
                TStrCmpOptions Options) const override;
  bool CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const override;
  void ConvertFrom(TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                   const TVlmDataType *OtherType) const override;
  std::string ConvertToString(const TVlmDataValue &Value) const override;
  void ConvertFromString(TVlmDataValue &Value, std::string_view Str) const override;
  const TVlmDataType *GetResultDataTypeWith(TVlmDataBinaryOperator Op, const TVlmDataType *DataType1,
                                            const TVlmDataType *DataType2) const override;
  void CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1, const TVlmDataValue &Value2,
                     TVlmDataValue &Result, const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                     const TVlmDataType *ResultType) const override;
  using TVlmDataType::CalculateWith;

protected:
  using TVlmDataType::TVlmDataType;
  uint32_t ValueSize() const override;
  friend class TVlmDataTypeRegistry;
};

class TVlmCharType : public TVlmDataType {
public:
  bool HasNullByte() const override { return Nullable(); }
  std::string SqlName() const override { return Nullable() ? "CHAR(1)" : "CHAR(1) NOT NULL"; }
  std::string VscName() const override { return "String"; }
  // A copy of a level-1 field image holds code page 1252.
  void CopyTo(const TVlmDataValue &Value, TVlmDataValue &Other) const override;
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  // One character of code page 1252 ("" for none).
  void SetAnsiString(TVlmDataValue &Value, std::string_view Str) const override;
  std::string GetAnsiString(const TVlmDataValue &Value) const override;
  void SetWideString(TVlmDataValue &Value, std::u16string_view Str) const override;
  std::u16string GetWideString(const TVlmDataValue &Value) const override;
  bool CanCompareTo(const TVlmDataType *OtherType) const override;
  int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue, const TVlmDataType *OtherType,
                TStrCmpOptions Options) const override;
  std::string ConvertToString(const TVlmDataValue &Value) const override;
  void ConvertFromString(TVlmDataValue &Value, std::string_view Str) const override;

protected:
  using TVlmDataType::TVlmDataType;
  uint32_t ValueSize() const override { return 1; }
  friend class TVlmDataTypeRegistry;
};

// The compiled LIKE pattern a TVlmStringType::Matches keeps between calls:
// compiled again only when the pattern's text, the escape, the wildcards or
// the value type's collation change (a constant pattern compiles once).
class TVlmLikeCache {
private:
  friend class TVlmStringType;
  bool FAnsi = false;
  uint32_t FLocaleId = 0;
  TStrCmpOptions FOptions = 0;
  char16_t FEscape = 0, FMany = 0, FOne = 0;
  std::string FText; // the pattern as compiled (UTF-16 code units as bytes when wide)
  std::optional<TVlmLikePatternA> FPatternA;
  std::optional<TVlmLikePatternW> FPatternW;
};

// The string types. Values own their characters in a buffer; references
// point at a field image (bounded types) or a memo image (unlimited types).
class TVlmStringType : public TVlmDataType {
public:
  uint32_t MaxLength() const { return FMaxLength; }
  bool IsUnlimited() const { return FMaxLength == kVlmUnlimitedLength; }
  const std::string &CollationName() const { return Key().CollationName; }
  uint32_t LocaleId() const { return FLocaleId; }
  TStrCmpOptions StrCmpOptions() const { return FStrCmpOptions; }
  // The code page of this type's 8-bit text.
  uint16_t CodePage() const { return CodePageOfLocale(FLocaleId); }
  uint32_t SizeByteCount() const;
  static bool IsSupportedCollation(std::string_view Name);

  uint32_t DataSize() const override;
  bool HasNullByte() const override;
  void GetMaximum(TVlmDataValue &Value) const override;
  uint32_t GetSize(const TVlmDataValue &Value) const override;
  void CopyTo(const TVlmDataValue &Value, TVlmDataValue &Other) const override;
  bool IsNull(const TVlmDataValue &Value) const override;
  void SetNull(TVlmDataValue &Value) const override;
  bool CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const override;
  void ConvertFromString(TVlmDataValue &Value, std::string_view Str) const override;
  std::string ConvertToString(const TVlmDataValue &Value) const override;
  const TVlmDataType *GetResultDataType(TVlmDataUnaryOperator Op) const override;
  void CalculateWith(TVlmDataUnaryOperator Op, TVlmDataValue &Value, const TVlmDataValue &ArgumentValue,
                     const TVlmDataType *ArgumentType) const override;
  using TVlmDataType::CalculateWith;

  // Characters in the value.
  uint32_t GetLength(const TVlmDataValue &Value) const;
  // Sets Len characters of code 127 (at most MaxLength): the highest string.
  virtual void GetMaximumFill(TVlmDataValue &Value, uint32_t Len) const = 0;
  // LIKE. False when the value or the pattern is null.
  bool Matches(const TVlmDataValue &Value, const TVlmDataValue &Pattern, const TVlmDataType *PatternType,
               char16_t Escape, char16_t Many = u'%', char16_t One = u'_') const;
  // The same, keeping the compiled pattern in Cache.
  bool Matches(const TVlmDataValue &Value, const TVlmDataValue &Pattern, const TVlmDataType *PatternType,
               char16_t Escape, TVlmLikeCache &Cache, char16_t Many = u'%', char16_t One = u'_') const;
  // The value as UTF-16 (8-bit text decoded with this type's code page).
  std::u16string GetText16(const TVlmDataValue &Value) const;
  // The raw characters (bytes; UTF-16 code units for wide types) of a value,
  // owned or referenced; valid while the value and its buffer live.
  std::string_view RawBytes(const TVlmDataValue &Value) const;

protected:
  TVlmStringType(TVlmDataTypeKey AKey, uint32_t ALocaleId, TStrCmpOptions AOptions);
  uint32_t ValueSize() const override;
  uint32_t CharSize() const { return IsWideStringType() ? 2 : 1; }
  void SetRawBytes(TVlmDataValue &Value, const void *Data, uint32_t Bytes) const;

private:
  uint32_t FMaxLength;
  uint32_t FLocaleId;
  TStrCmpOptions FStrCmpOptions;
};

class TVlmAnsiStringType : public TVlmStringType {
public:
  std::string SqlName() const override;
  std::string VscName() const override { return "String"; }
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  void SetAnsiString(TVlmDataValue &Value, std::string_view Str) const override;
  std::string GetAnsiString(const TVlmDataValue &Value) const override;
  void SetWideString(TVlmDataValue &Value, std::u16string_view Str) const override;
  std::u16string GetWideString(const TVlmDataValue &Value) const override;
  bool CanCompareTo(const TVlmDataType *OtherType) const override;
  int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue, const TVlmDataType *OtherType,
                TStrCmpOptions Options) const override;
  const TVlmDataType *GetResultDataTypeWith(TVlmDataBinaryOperator Op, const TVlmDataType *DataType1,
                                            const TVlmDataType *DataType2) const override;
  void CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1, const TVlmDataValue &Value2,
                     TVlmDataValue &Result, const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                     const TVlmDataType *ResultType) const override;
  using TVlmStringType::CalculateWith;
  void GetMaximumFill(TVlmDataValue &Value, uint32_t Len) const override;

protected:
  using TVlmStringType::TVlmStringType;
  friend class TVlmDataTypeRegistry;
};

class TVlmWideStringType : public TVlmStringType {
public:
  std::string SqlName() const override;
  std::string VscName() const override { return "String"; }
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  void SetAnsiString(TVlmDataValue &Value, std::string_view Str) const override;
  std::string GetAnsiString(const TVlmDataValue &Value) const override;
  void SetWideString(TVlmDataValue &Value, std::u16string_view Str) const override;
  std::u16string GetWideString(const TVlmDataValue &Value) const override;
  bool CanCompareTo(const TVlmDataType *OtherType) const override;
  int CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue, const TVlmDataType *OtherType,
                TStrCmpOptions Options) const override;
  const TVlmDataType *GetResultDataTypeWith(TVlmDataBinaryOperator Op, const TVlmDataType *DataType1,
                                            const TVlmDataType *DataType2) const override;
  void CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1, const TVlmDataValue &Value2,
                     TVlmDataValue &Result, const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                     const TVlmDataType *ResultType) const override;
  using TVlmStringType::CalculateWith;
  void GetMaximumFill(TVlmDataValue &Value, uint32_t Len) const override;

protected:
  using TVlmStringType::TVlmStringType;
  friend class TVlmDataTypeRegistry;
};

class TVlmBinaryType : public TVlmDataType {
public:
  uint32_t MaxSize() const { return Key().MaxLength; }
  bool HasNullByte() const override { return false; }
  std::string SqlName() const override { return "LONGVARBINARY"; }
  std::string VscName() const override { return "Blob"; }
  uint32_t GetSize(const TVlmDataValue &Value) const override;
  void CopyTo(const TVlmDataValue &Value, TVlmDataValue &Other) const override;
  bool IsNull(const TVlmDataValue &Value) const override;
  void SetNull(TVlmDataValue &Value) const override;
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  void SetBytes(TVlmDataValue &Value, const void *Value1, const void *Value2, uint32_t Size1,
                uint32_t Size2) const override;
  std::string GetBytes(const TVlmDataValue &Value) const override;

protected:
  using TVlmDataType::TVlmDataType;
  uint32_t ValueSize() const override { return 4; }
  friend class TVlmDataTypeRegistry;
};

class TVlmRelationType : public TVlmDataType {
public:
  bool HasNullByte() const override { return false; }
  std::string SqlName() const override { return "Relation"; }
  std::string VscName() const override { return "Relation"; }
  bool IsNull(const TVlmDataValue &) const override { return false; }
  void Assign(TVlmDataValue &Value, const TVlmDataValue &Other, const TVlmDataType *OtherType) const override;
  void SetObject(TVlmDataValue &Value, void *Obj) const override;
  void *GetObject(const TVlmDataValue &Value) const override;

protected:
  using TVlmDataType::TVlmDataType;
  friend class TVlmDataTypeRegistry;
};
