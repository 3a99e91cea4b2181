// Helpers of the table tests: a byte builder for hand-made descriptors, hex
// text, and the column sets the tests use.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/foundation/VlmData.h"
#include "engine/tables/VlmDefinitions.h"

// The signature written at the start of descriptors that do not pass their own.
inline const std::string kTestSignature = "abcdefgvijklmnopqrstuvwxlzabcdefghijkmmn";

// Little-endian bytes appended in order.
struct TBytes {
  std::string Out;
  TBytes &U8(uint8_t V) {
    Out.push_back(static_cast<char>(V));
    return *this;
  }
  // Raw copies the value's bytes as they lie in memory, so the output is little-endian on a
  // little-endian host.
  TBytes &U16(uint16_t V) { return Raw(&V, 2); }
  TBytes &U32(uint32_t V) { return Raw(&V, 4); }
  TBytes &Zeros(size_t N) {
    Out.append(N, '\0');
    return *this;
  }
  // An ASCII string as u16 length + UTF-16 units.
  TBytes &Str(const std::string &S) {
    // The length is the number of bytes in S. Each char is widened through uint8_t, so bytes above
    // 0x7F become units 0x80 to 0xFF and are not sign-extended. For example, "ab" becomes 02 00 61
    // 00 62 00.
    U16(static_cast<uint16_t>(S.size()));
    for (char c : S)
      U16(static_cast<uint8_t>(c));
    return *this;
  }
  TBytes &Raw(const void *P, size_t N) {
    Out.append(static_cast<const char *>(P), N);
    return *this;
  }
};

// Produces two lowercase digits per byte, high nibble first; for example, the byte 0x0a gives
// "0a".
inline std::string HexOf(const std::string &Bytes) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : Bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Overwrites sizeof(T) bytes in place, so Bytes must already hold at least Offset plus sizeof(T)
// bytes; GetLE reads the same range back.
template <class T> void PutLE(std::string &Bytes, size_t Offset, T Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof Value);
}
template <class T> T GetLE(const std::string &Bytes, size_t Offset) {
  T v;
  std::memcpy(&v, Bytes.data() + Offset, sizeof v);
  return v;
}

// The start of a level 6 descriptor up to the column count.
inline TBytes DescriptorHead(const std::string &Signature, uint16_t RecordSize,
                             const std::string &AutoInc = {}) {
  TBytes b;
  // The fixed part is written in this order: signature, a zero u16, 80 zero bytes, collation name,
  // 1000, 0, the record size and a zero u16.
  b.Str(Signature).U16(0).Zeros(80).Str("Hungarian_ci_as").U32(1000).U32(0).U16(RecordSize).U16(0);
  b.Str(AutoInc);
  // A terminating zero byte follows the auto-increment spec only when the spec is not empty.
  if (!AutoInc.empty())
    b.U8(0);
  b.U16(0); // user types
  return b;
}

// A descriptor announcing Count columns, holding (when Count > 0) one column
// of type Code, Options and Size, with record size RecordSize (default Size).
inline std::string DescriptorWithColumn(uint8_t Code, const std::string &Name, uint32_t Options,
                                        uint16_t Size, uint16_t Count = 1, int RecordSize = -1) {
  // A negative RecordSize, the default, uses the column's Size, so a 4-byte column gives a record
  // size of 4.
  TBytes b = DescriptorHead(kTestSignature, static_cast<uint16_t>(RecordSize < 0 ? Size : RecordSize));
  // Count is written as given, even when it does not match the single column written, so tests can
  // announce a wrong number of columns.
  b.U16(Count);
  if (Count > 0) {
    b.U8(Code).Str(Name).U32(Options).U16(Size).Str("");
    // The bytes after the column's empty string depend on its type: string types add an empty
    // string and the size again, float and time add one byte of 2, the memo, enum, link and
    // relation types add an empty string, and other types add nothing.
    switch (Code) {
    case ctString:
    case ctWideString:
      b.Str("").U16(Size);
      break;
    case ctFloat:
    case ctTime:
      b.U8(2);
      break;
    case ctMemo:
    case ctWideMemo:
    case ctEnum:
    case ctLink:
    case ctRelation:
      b.Str("");
      break;
    default:
      break;
    }
  }
  b.U16(0).U16(0).U16(0);
  return b.Out;
}

inline std::string DescriptorWithSignature(const std::string &Signature) {
  TBytes b = DescriptorHead(Signature, 4);
  // These are the same bytes DescriptorWithColumn(ctLongInt, "I", 0, 4) would write, but under the
  // given signature.
  b.U16(1).U8(ctLongInt).Str("I").U32(0).U16(4).Str("").U16(0).U16(0).U16(0);
  return b.Out;
}

inline std::string DescriptorWithAutoInc(const std::string &Spec) {
  TBytes b = DescriptorHead(kTestSignature, 4, Spec);
  b.U16(1).U8(ctLongInt).Str("I").U32(0).U16(4).Str("").U16(0).U16(0).U16(0);
  return b.Out;
}

// The lexicon's table: three nullable strings of 50, a memo and a blob.
inline void MakeLexiconDefs(TVlmTableDefs &Defs) {
  const std::string coll = "Hungarian_ci_as";
  Defs.CollationName = coll;
  Defs.Capacity = 10000000;
  // Clearing the column list first lets the same Defs object be filled again.
  Defs.ColumnDefs.Clear();
  for (const char *name : {"NEV", "SZULETETT", "ELHUNYT"})
    Defs.ColumnDefs.Add(name, TVlmDataType::GetStringType(ctString, true, 50, coll, 6), 0);
  // With the three strings first, the memo is column 3 and the blob is column 4, which are the
  // indexes the blob tests use.
  Defs.ColumnDefs.Add("ELETRAJZ", TVlmDataType::GetStringType(ctMemo, true, 0, coll, 6), 0);
  Defs.ColumnDefs.Add("FOTO", TVlmDataType::GetBinaryType(ctBlob, true, 0, 6), 0);
}

// One column of every stored type (level 6).
inline void MakeAllTypesDefs(TVlmTableDefs &Defs) {
  const std::string coll = "Hungarian_ci_as";
  Defs.CollationName = coll;
  auto &c = Defs.ColumnDefs;
  c.Clear();
  int id = c.Add("ID", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
  // These casts rely on Add returning the new column's index and on the column def having the
  // subclass that matches its type.
  static_cast<TVlmRecordIdColumnDef &>(c[id]).IndexSpec = "ID";
  c[id].Options |= kVlmColUniqueId;
  c.Add("CH", TVlmDataType::GetDataType(ctChar, true, 6), 0);
  int s = c.Add("S", TVlmDataType::GetStringType(ctString, true, 20, "Hungarian_cs_as", 6), 0);
  // The case-sensitive collation is set both on the type and on the column def, so S differs from
  // the table's collation.
  static_cast<TVlmTextColumnDef &>(c[s]).FCollationName = "Hungarian_cs_as";
  c.Add("S300", TVlmDataType::GetStringType(ctString, false, 300, coll, 6), 0);
  c.Add("I16", TVlmDataType::GetDataType(ctInt16, true, 6), 0);
  c.Add("F", TVlmDataType::GetFloatType(ctFloat, true, 3, 6), 0);
  c.Add("B", TVlmDataType::GetDataType(ctByte, true, 6), 0);
  c.Add("BO", TVlmDataType::GetDataType(ctBoolean, true, 6), 0);
  c.Add("D", TVlmDataType::GetDateTimeType(ctDate, true, 4, 6), 0);
  c.Add("M", TVlmDataType::GetStringType(ctMemo, true, 0, coll, 6), 0);
  // Enum items a, b and c, separated by '\n'.
  c.Add("E", TVlmDataType::GetEnumType(true, false, "a\nb\nc", '\n', '\0', 6), 0);
  int l = c.Add("L", TVlmDataType::GetDataType(ctLink, true, 6), 0);
  static_cast<TVlmAdlColumnDef &>(c[l]).LinkedTable = "@";
  c.Add("BL", TVlmDataType::GetBinaryType(ctBlob, true, 0, 6), 0);
  c.Add("T", TVlmDataType::GetDateTimeType(ctTime, true, 3, 6), 0);
  c.Add("T2", TVlmDataType::GetDateTimeType(ctTime, false, 1, 6), 0);
  c.Add("LI", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  c.Add("DT", TVlmDataType::GetDateTimeType(ctDateTime, true, 4, 6), 0);
  c.Add("WS", TVlmDataType::GetStringType(ctWideString, true, 10, coll, 6), 0);
  c.Add("WM", TVlmDataType::GetStringType(ctWideMemo, true, 0, coll, 6), 0);
  c.Add("I64", TVlmDataType::GetDataType(ctInt64, true, 6), 0);
  c.Add("G", TVlmDataType::GetDataType(ctGuid, true, 6), 0);
  int k = c.Add("calc", TVlmDataType::GetDataType(ctInt16, false, 6), 0);
  // The calc column is not nullable and is computed from the formula over I16.
  c[k].FCalculation = std::make_unique<TVlmCalculation>("I16 * 2");
}
