// VlmIndexKeys: the key images of index items, their order, and the text
// form of sort definitions.
//
// An index item is a 32-bit record number followed by the key: the levels
// of the sort definition one after another. A level of a fixed-size
// definition always takes its key size; in a variable-size definition (level
// 6 with String or WideString levels) a string level takes only its used
// bytes:
//
//   level 6, nullable:   [null byte][length prefix][characters]   (null: [0])
//   level 6, not null:   [length prefix][characters]
//   levels 4 and 5:      [length prefix][characters ... padding][null byte]
//   below level 4:       [length prefix][characters ... padding][0]
//
// (the last two only for shortened levels; a full-size level of a
// fixed-size definition is the column's field image as it lies in the
// record). The length prefix takes 1 byte for String columns of up to 256
// bytes (257 with a null byte), 2 bytes above, and always 2 bytes for
// WideString. A level of type 25 holds a record number of a related
// relation (signed 32-bit). Every prefix read from a key is bounded by the
// level's key size, so a damaged key never leads a comparison outside its
// level.
//
// Thread-safety: the functions are reentrant; they read only their
// arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/VlmDefinitions.h"

// The type code of a level holding a record number of a related relation.
constexpr int16_t kVlmRecordNoLevelType = 25;
// Record numbers of range bounds: every item with the bound's key lies
// between them.
constexpr int32_t kVlmLowerBoundRecNo = 1;
constexpr int32_t kVlmUpperBoundRecNo = 2147483647;
// Key size limits of an index definition and its level count below level 4.
constexpr int32_t kVlmMaxKeySize = 32767;
constexpr int32_t kVlmMaxKeySizeBelow4 = 512;
constexpr int32_t kVlmMaxIndexLevelsBelow4 = 10;

// What the key rules need to know of one level.
struct TVlmKeyLevel {
  int16_t Type = ctNull;                  // column type code, or 25
  const TVlmDataType *DataType = nullptr; // the column's (null for 25)
  uint16_t Size = 0;                      // the level's key size
  uint16_t ColumnSize = 0;                // the field image's size
  bool NullByte = false;                  // the field image has a null byte
  bool Descending = false;
  bool Compact = false; // string level of a variable-size definition
  int16_t TableLevel = 6;
  uint32_t LocaleId = 0;
  TStrCmpOptions StrOptions = 0;
  uint32_t PrefixSize = 0; // string levels: bytes of the length prefix
  uint32_t CharSize = 1;   // string levels: bytes per character
  bool IsString() const { return Type == ctString || Type == ctWideString; }
  bool Shortened() const { return IsString() && Size < ColumnSize; }
};

// Level Index (from 0) of Def over Columns at TableLevel. A calculated
// definition's single level is described by its result type at level 6 under
// the built-in collation. Raises EVlmEngine 98 (naming the index expression)
// for a level whose column does not exist, 187 for a calculated definition
// without a result type.
TVlmKeyLevel VlmKeyLevelOf(const TVlmSortDef &Def, int Index, const TVlmColumnDefs &Columns,
                           int16_t TableLevel);

// The bytes the level at Key takes (at most Level.Size).
uint32_t VlmKeyLevelUsedSize(const uint8_t *Key, const TVlmKeyLevel &Level);

// One level of two items: negative, 0 or positive, without regard to the
// level's direction. Options are added to the column's collation options.
int VlmCompareKeyLevel(const uint8_t *X, const uint8_t *Y, const TVlmKeyLevel &Level, TStrCmpOptions Options);

// For sorting many items: the collation key of the level's string value at
// Key into Out (replaced). False when the level compares without the
// collator or the key would not order it (not a string level, a null value,
// a value ending in NUL, which the comparison takes as a prefix key); the
// level is then compared by VlmCompareKeyLevel.
bool VlmKeyLevelCollationKey(const uint8_t *Key, const TVlmKeyLevel &Level, TStrCmpOptions Options,
                             std::string &Out);
// VlmCompareKeyLevel, the string values compared by their collation keys
// when both are given (KX, KY from VlmKeyLevelCollationKey; null when it
// answered false). Same result as VlmCompareKeyLevel.
int VlmCompareKeyLevelKeyed(const uint8_t *X, const uint8_t *Y, const TVlmKeyLevel &Level,
                            TStrCmpOptions Options, const std::string *KX, const std::string *KY);

// Writes the level's key from the column's field image Field (ColumnSize
// bytes) at Key; answers the bytes written (Level.Size, or the used size of
// a compact level). Not for type 25.
uint32_t VlmBuildKeyLevel(const uint8_t *Field, uint8_t *Key, const TVlmKeyLevel &Level);

// The inverse for string levels and a plain copy for the others: writes a
// proper field image of ColumnSize bytes at Field from the level's key (a
// shortened string keeps the characters the key holds).
void VlmKeyLevelToField(const uint8_t *Key, uint8_t *Field, const TVlmKeyLevel &Level);

// The items of a sort text: split at "," outside "(", "[", "{",
// "'" and double quotes; each item without surrounding blanks.
std::vector<std::string> VlmSplitSortSpec(std::string_view Spec);

// Definition comparisons for finding an index for a wanted order.
// Equal: same flags and levels (calculated: the same source).
bool VlmSortDefsEqual(const TVlmSortDef &A, const TVlmSortDef &B);
// Whether Index serves Wanted, read reversed when Reverse comes back true
// (only when AllowReverse).
bool VlmSortDefCovers(const TVlmSortDef &Index, const TVlmSortDef &Wanted, bool AllowReverse, bool &Reverse);

// The index expression text of Def: a calculated definition as "(" + its
// source + ")" (a procedural-language source keeps its stored "@");
// otherwise the levels joined by ", ", each with "-" when its direction
// differs from Reverse, then the column: its name (Readable), "${name}"
// (not Readable), "$n" (FieldNumbers, not Readable) or "n" (FieldNumbers,
// Readable), "?" for a column that does not exist; then, with WithSize 2
// always and with 1 when it differs from the column size, ":" and the level
// size (String levels: the size minus 1).
std::string VlmCalcSpecification(const TVlmSortDef &Def, const TVlmColumnDefs &Columns, int16_t TableLevel,
                                 bool Readable, bool Reverse, int WithSize, bool FieldNumbers);
