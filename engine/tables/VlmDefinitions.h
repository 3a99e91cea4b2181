// VlmDefinitions: table definitions (columns, sort, check, key and foreign-key
// definitions) and the byte forms of the data file header that carries them.
//
// Heap data file header, levels 5 and 6 (little-endian; file offsets):
//
//   0     4     magic 0xFF57AA64 (bytes 64 AA 57 FF)
//   4     2     level (signed)
//   6     1     encryption method code (bit 7 ignored on reading)
//   7     4     record count (signed)
//   11    4     reserved, written 0
//   15    4     next record id (the auto-increment counter)
//   19    4     reserved, written 0
//   23    4502  index names area
//   4525  4     descriptor length L (signed)
//   4529  L     descriptor block (padded with zeros)
//   4529+L      first record, always a multiple of 8192 with >= 16384 bytes
//               of room for the header
//
// B+ data file header: 0 magic 20012002, 4 level, 6 next record id, 10
// method code, 11 the record tree's 22-byte header, 33 index names area,
// 4535 descriptor length, 4539 descriptor block.
//
// Index names area (4502 bytes): signed 16-bit count (0..50), then 50 slots
// of 90 bytes: unsigned 16-bit length (0..44) and that many UTF-16 units.
// Unused slots and slot bytes are zero.
//
// Descriptor block (strings: u16 length + UTF-16 units; a padded string of n
// always takes 2 + 2n bytes):
//   signature (40 chars, "v" "l" "m" at 7, 24, 37), password (padded 40),
//   collation, capacity u32, u32 0, record size u16, u16 0, auto-increment
//   index text (+ u8 unique flag when not empty), [level 6: u16 user types: name,
//   type code u16, super type code u16], u16 column count (1..1000), columns
//   (type u8, name, options u32, size u16, calculation, type-specific part),
//   candidate keys, checks, foreign keys, zero padding.
//
// Every length and count read from a header is checked by a bounded reader;
// an overrun or an impossible value is engine error 134.
//
// Thread-safety: definition objects belong to one table and are not locked;
// the codec functions are reentrant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmData.h"

// --- header constants
constexpr int16_t kVlmNewestLevel = 6;
constexpr uint32_t kVlmHeapMagic = 0xFF57AA64u;
constexpr uint32_t kVlmBPlusMagic = 20012002u;

constexpr int32_t kVlmHeapLevelPos = 4;
constexpr int32_t kVlmHeapMethodPos = 6;
constexpr int32_t kVlmHeapRecordCountPos = 7;
constexpr int32_t kVlmHeapNextRecordIdPos = 15;
constexpr int32_t kVlmHeapIndexNamesPos = 23;
constexpr int32_t kVlmHeapDescriptorLengthPos = 4525;

constexpr int32_t kVlmBPlusNextRecordIdPos = 6;
constexpr int32_t kVlmBPlusMethodPos = 10;
constexpr int32_t kVlmBPlusTreeHeaderPos = 11;
constexpr int32_t kVlmBPlusIndexNamesPos = 33;
constexpr int32_t kVlmBPlusDescriptorLengthPos = 4535;

constexpr int32_t kVlmIndexNamesSize = 4502;
constexpr int32_t kVlmMaxIndexNames = 50;
constexpr int32_t kVlmMaxIndexNameLength = 44;
constexpr int32_t kVlmIndexNameSlotSize = 90;

constexpr int32_t kVlmSignatureLength = 40;
constexpr int32_t kVlmPasswordLength = 40;
constexpr int32_t kVlmMaxColumns = 1000;

// Column option bits.
enum : uint32_t {
  kVlmColNotLoaded = 0x02, // cleared by the base table when it loads the column
  kVlmColNullByte = 0x08,  // the field image carries a null-indicator byte
  kVlmColNullable = 0x20,
  kVlmColUniqueId = 0x40, // RecordId column: the unique-id flag
};

// Table encryption methods and their header codes.
enum TLxEncryptionMethod : uint8_t {
  emNone,
  emProtection, // password check only, data not enciphered
  emClassic1,
  emClassic5,
  emFast,
  emBlowfish,
  emRijndael
};
// The code written for a method (1..6).
uint8_t VlmEncryptionMethodCode(TLxEncryptionMethod Method);
// The method a stored code stands for (bit 7 ignored; 0, 1, 7..127 none).
TLxEncryptionMethod VlmEncryptionMethodOfCode(uint8_t Code);
// Whether a method enciphers the table's data (everything but none and
// protection).
inline bool VlmIsCipherMethod(TLxEncryptionMethod Method) {
  return Method != emNone && Method != emProtection;
}

class IVlmRecordCalculation;

// --- expressions kept by their source text until the expression layer
// compiles them.
class TVlmCalculation {
public:
  explicit TVlmCalculation(std::string ASource) : FSource(std::move(ASource)) {}
  const std::string &Source() const { return FSource; }
  std::string FSource;
  std::vector<int32_t> FUsedRelations;
  const TVlmDataType *FResultType = nullptr;
  // Purpose bits of a calculated column: 1 initialization (default value),
  // 2 appending, 4 updating.
  uint8_t FPurposes = 0;
  // The compiled form, prepared for the records of the relation FCompiledFor
  // (never dereferenced here); copies of a definition do not share it: each
  // relation prepares its own when it first computes the calculation.
  std::shared_ptr<IVlmRecordCalculation> FCompiled;
  const void *FCompiledFor = nullptr;
};

// The purpose bits of a column with a calculation under column Options: a
// calculated column (0x01) is computed when appended, other sources are
// defaults (initialization); 0x04 adds computing at every change.
inline uint8_t VlmCalculationPurposes(uint32_t Options) {
  return static_cast<uint8_t>(((Options & 0x01) ? 2 : 1) | ((Options & 0x04) ? 4 : 0));
}

class TVlmCondition {
public:
  explicit TVlmCondition(std::string ASource) : FSource(std::move(ASource)) {}
  const std::string &Source() const { return FSource; }
  std::string FSource;
};

// --- column definitions

// One column. DataType is interned (never freed); Size is the bytes the
// column takes in a record, Position its offset there.
class TVlmColumnDef {
public:
  TVlmColumnDef(std::string AName, const TVlmDataType *ADataType, uint32_t AOptions);
  virtual ~TVlmColumnDef() = default;
  TVlmColumnDef(const TVlmColumnDef &) = delete;
  TVlmColumnDef &operator=(const TVlmColumnDef &) = delete;

  // A new definition of the class that fits DataType's column type. Options
  // are normalised: nullable from DataType, the null-byte bit set exactly for
  // types whose image carries one.
  static std::unique_ptr<TVlmColumnDef> Create(std::string Name, const TVlmDataType *DataType,
                                               uint32_t Options);
  // A copy of this definition (same class, calculation included).
  virtual std::unique_ptr<TVlmColumnDef> Clone() const;

  int16_t ColumnType() const { return DataType->ColumnType(); }
  bool IsNullable() const { return (Options & kVlmColNullable) != 0; }
  // The bytes a column of DataType takes in a record (block references 4,
  // Relation 0).
  static uint16_t SizeOfType(const TVlmDataType *DataType);

  std::string Name;
  const TVlmDataType *DataType;
  uint16_t Size;
  uint32_t Options;
  uint16_t Position = 0;
  int32_t BaseRltnIdx = -1;
  int32_t BaseFieldNo = -1;
  std::unique_ptr<TVlmCalculation> FCalculation;

protected:
  void CopyBaseTo(TVlmColumnDef &Other) const;
  // A new T with Def's common fields.
  template <class T> static std::unique_ptr<TVlmColumnDef> CloneAs(const T &Def);
};

// Char, String, Memo, WideString, WideMemo. FCollationName is the column's
// own collation; empty means the table's.
class TVlmTextColumnDef : public TVlmColumnDef {
public:
  using TVlmColumnDef::TVlmColumnDef;
  std::unique_ptr<TVlmColumnDef> Clone() const override;
  std::string FCollationName;
};

class TVlmNumberColumnDef : public TVlmColumnDef {
public:
  using TVlmColumnDef::TVlmColumnDef;
  std::unique_ptr<TVlmColumnDef> Clone() const override;
};

class TVlmEnumColumnDef : public TVlmColumnDef {
public:
  using TVlmColumnDef::TVlmColumnDef;
  std::unique_ptr<TVlmColumnDef> Clone() const override;
};

class TVlmRecordIdColumnDef : public TVlmColumnDef {
public:
  using TVlmColumnDef::TVlmColumnDef;
  std::unique_ptr<TVlmColumnDef> Clone() const override;
  std::string IndexSpec; // the table's auto-increment index text
  int32_t StartValue = 1;
};

// Link and Relation.
class TVlmAdlColumnDef : public TVlmColumnDef {
public:
  using TVlmColumnDef::TVlmColumnDef;
  std::unique_ptr<TVlmColumnDef> Clone() const override;
  std::string LinkedTable; // "@" in a header: this table
  int32_t LinkedRltnIdx = -1;
  int32_t RelatedRltnIdx = -1;
  int32_t LinkIndexNo = 0;
  int32_t LinkColumnNo = 0;
};

class TVlmTimeColumnDef : public TVlmColumnDef {
public:
  using TVlmColumnDef::TVlmColumnDef;
  std::unique_ptr<TVlmColumnDef> Clone() const override;
};

// The ordered, owning list of a table's columns. Positions are kept packed:
// each column starts where the one before it ends.
class TVlmColumnDefs {
public:
  TVlmColumnDefs() = default;
  TVlmColumnDefs(const TVlmColumnDefs &) = delete;
  TVlmColumnDefs &operator=(const TVlmColumnDefs &) = delete;

  // Takes ownership; returns the new column's index.
  int Add(std::unique_ptr<TVlmColumnDef> ColumnDef);
  int Add(const std::string &Name, const TVlmDataType *DataType, uint32_t Options);
  void Replace(int Index, std::unique_ptr<TVlmColumnDef> ColumnDef);
  void Delete(int Index);
  void Clear() { FItems.clear(); }
  // Index of the column named Name (case-insensitive), or -1.
  int Find(const std::string &Name) const;
  // Index of the first column of ColumnType, or -1.
  int FindFirst(int16_t ColumnType) const;
  TVlmColumnDef &GetColumnDef(int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  TVlmColumnDef &operator[](int Index) const { return GetColumnDef(Index); }
  int GetCount() const { return static_cast<int>(FItems.size()); }
  uint32_t GetRecordSize() const;
  // Recomputes every position.
  void ColumnDefChanged() { Reposition(0); }
  void Assign(const TVlmColumnDefs &Other);

private:
  void Reposition(int From);
  std::vector<std::unique_ptr<TVlmColumnDef>> FItems;
};

// --- other definitions
class TVlmNamedDef {
public:
  explicit TVlmNamedDef(std::string AName = {}) : Name(std::move(AName)) {}
  virtual ~TVlmNamedDef() = default;
  std::string Name;
};

// An index or sort order, kept by its source text; the sort layer
// fills in the levels.
class TVlmSortDef : public TVlmNamedDef {
public:
  struct TItem {
    int32_t ColumnNo = 0; // from 1
    uint16_t Size = 0;
    int16_t ColumnType = ctNull;
    uint32_t Flags = 0;
  };
  using TVlmNamedDef::TVlmNamedDef;
  std::string FSource;
  bool IsUnique = false;
  bool IsVarSize = false;
  bool IsCalculated = false;
  int LevelCount() const { return static_cast<int>(Items.size()); }
  std::vector<TItem> Items;
  std::unique_ptr<TVlmCalculation> FCalculation;
  uint32_t FSize = 0;
};

struct TVlmCheckDef {
  std::string Name;
  std::string FCondition; // source text
};

struct TVlmCandidateKeyDef {
  std::string Name;
  bool FIsPrimary = false;
  std::string FColumnNames;
  std::shared_ptr<TVlmSortDef> IndexDef; // set by the index layer
};

struct TVlmForeignKeyDef {
  std::string Name;
  std::string ColumnNames;
  std::string ParentTable;
  std::string ParentColumnNames;
  uint8_t UpdateAction = 0;
  uint8_t DeleteAction = 0;
};

struct TVlmTypeDef {
  std::string Name;
  uint16_t TypeCode = 0;
  uint16_t SuperTypeCode = 0;
};

// Everything a table header describes besides counts and index names.
struct TVlmTableDefs {
  uint32_t Capacity = 10000000;
  std::string CollationName;
  std::vector<TVlmTypeDef> Types;
  TVlmColumnDefs ColumnDefs;
  std::vector<TVlmCheckDef> CheckDefs;
  std::vector<TVlmCandidateKeyDef> KeyDefs;
  std::vector<TVlmForeignKeyDef> ForeignKeyDefs;
};

// --- the byte forms

// Descriptor fields that are not definitions.
struct TVlmDescriptorInfo {
  std::string Signature;       // 40 ASCII letters
  std::u16string PasswordForm; // the stored (obfuscated) password units
};

// A fresh signature: 40 random letters "a".."z" with "v", "l", "m" at 7, 24,
// 37.
std::string VlmNewSignature();
// Whether a signature has the required length and marks.
bool VlmIsValidSignature(const std::string &Signature);

// The stored form of a password at a level (5: 8-bit scrambled, 6: UTF-16
// scrambled); empty for an empty password. Raises EVlmEngine 186 for a
// password longer than 40 characters.
std::u16string VlmEncodePassword(const std::string &Password, int16_t Level);
std::string VlmDecodePassword(const std::u16string &Stored, int16_t Level);

// The unpadded descriptor block of Defs at Level (5 or 6). Raises EVlmEngine
// 134 when a count or string does not fit its field.
std::string VlmWriteDescriptor(const TVlmDescriptorInfo &Info, const TVlmTableDefs &Defs, int16_t Level);
// Parses a descriptor block of Size bytes. Defs is cleared and filled;
// TableName (without extension) replaces "@" as a linked table. Raises
// EVlmEngine 134 on any overrun or invalid value, 38 for a damaged
// signature, 138 for an unknown collation.
void VlmReadDescriptor(const uint8_t *Data, size_t Size, int16_t Level, const std::string &TableName,
                       TVlmDescriptorInfo &Info, TVlmTableDefs &Defs);
// The padded length L of a descriptor of UnpaddedSize whose length field is
// at LengthFieldPos: the first record then starts at a multiple of 8192
// leaving at least 16384 bytes of room.
int32_t VlmPaddedDescriptorLength(int32_t LengthFieldPos, int32_t UnpaddedSize);

// The 4502-byte index names area. Raises EVlmEngine 134 for more than 50
// names or a name over 44 UTF-16 units (nothing is written then).
std::string VlmEncodeIndexNames(const std::vector<std::string> &Names);
// Reads an index names area; raises EVlmEngine 134 for a count outside 0..50
// or a slot length over 44.
std::vector<std::string> VlmDecodeIndexNames(const uint8_t *Area, size_t Size);

// The leading part of a level 5/6 heap header (the 23 bytes before the
// index names area).
std::string VlmEncodeHeapPrefix(int16_t Level, TLxEncryptionMethod Method, int32_t RecordCount,
                                int32_t NextRecordId);
