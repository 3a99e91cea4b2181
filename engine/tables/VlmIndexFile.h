// VlmIndexFile: one index of a relation in a file of its own (".vlmi" at
// level 6, ".ind" at levels 4 and 5): page 0 holds the tree kind, the
// version, the tree header, the item count and the index definition; the
// other pages belong to the tree (VlmBPlusTree or VlmBTree).
//
// Page 0 (little-endian):
//
//   0        4    tree kind magic: C9 78 66 A6 (B+ tree) or AF 37 E5 00
//                 (B-tree, 15021999)
//   4        2    version (the table level)
//   6        T    tree header (B+ tree: T = 22; B-tree: T = 24)
//   P=6+T    4    item count
//   P+4      1    reserved, 0
//   P+5      1    calculated index flag
//   P+6      1    unique flag
//   P+7      2    number of levels n
//   P+9      5n   per level: u16 column number from 1 (bit 15: descending),
//                 u16 key size of the level, u8 column type code
//   then     2    item size (4 + the sum of the key sizes)
//
// A calculated index holds from P + 9 instead: u8 result type code, u16
// result size, u16 length L of the expression text, L UTF-16 code units,
// then the u16 item size.
//
// Page 0 is first read with a page size of 4096; the tree header gives the
// real page size. Every field read is checked (levels at most 256, sizes
// that add up, the definition inside page 0): a file that breaks a rule does
// not open (error 28) and is marked lost.
//
// Results: 16-bit; >= 0 success, else the negated engine code after the
// relation's error callback (OnError) was called with the code and the
// index name (the file name for 28 and 37). Without a callback the error is
// recorded in the services.
//
// The storage and its page site (on page 0) are TVlmTableFile's.
//
// Thread-safety: an index file belongs to its relation and is used by one
// thread at a time under the relation's table locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/tables/VlmDefinitions.h"
#include "engine/tables/VlmTableFile.h"
#include "engine/tables/VlmTreeBase.h"

enum TVlmIndexKind : uint8_t { tikUnknown, tikUser, tikTemporary, tikAdl, tikConstraint };

// The flag of a descending level in TVlmSortDef::TItem::Flags.
constexpr uint32_t kVlmSortItemDescending = 0x01;
// Bit 15 of a stored column number: a descending level.
constexpr uint16_t kVlmIndexDescendingBit = 0x8000;
// The largest number of levels of an index definition (10 below level 4).
constexpr int32_t kVlmMaxIndexLevels = 256;

// Called with an engine code and its argument before a failure is returned.
using TVlmIndexErrorFunc = std::function<void(int16_t Code, const std::string &Argument)>;
// The next item of a bulk build into Item (item size bytes) and its size in
// ItemSize; false when there is none.
using TVlmGetIndexItemFunc = std::function<bool(void *Param, uint8_t *Item, int32_t &ItemSize)>;
// Progress of a bulk build: Done of Count items.
using TVlmIndexProgressFunc = std::function<void(int32_t Done, int32_t Count)>;

class TVlmIndexFile : public TVlmTableFile {
public:
  // Create: Storage is the index's client storage (named after the file,
  // not open); the index file owns it. Services are borrowed.
  TVlmIndexFile(TVlmServices &AServices, int16_t AVersion, std::unique_ptr<TVlmClientStorage> AStorage);
  // The same definition, name, file name, flags and comparison on Storage,
  // with the tree cloned onto it (closed: NewStorage or Open follows).
  static std::unique_ptr<TVlmIndexFile> CreateCopy(const TVlmIndexFile &IndexFile,
                                                   std::unique_ptr<TVlmClientStorage> AStorage);
  // Closes without flushing (best effort).
  ~TVlmIndexFile() override;

  // --- definition and identity
  // Takes a copy of IndexDef. -61 (nothing recorded, no callback) for more
  // than 256 levels (10 below level 4); 0 otherwise.
  [[nodiscard]] TVlmResult SetIndexDefinition(const TVlmSortDef &IndexDef);
  void SetName(const std::string &Value) { FName = Value; }
  void SetKind(TVlmIndexKind Value) { FKind = Value; }
  void SetUnique(bool Value);
  // A primary index is unique.
  void SetPrimary(bool Value);
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  void SetCompareFunction(TVlmIsLessFunc Value) { FCompareFunction = std::move(Value); }
  void SetOnError(TVlmIndexErrorFunc Value) { FOnError = std::move(Value); }
  void SetEncryption(TLxCryptor *Value) { FEncryption = Value; }
  // Names compared without regard to case.
  bool IsSameName(const std::string &Name) const;

  // The B-tree page size rule for this index's item size and Capacity
  // items; used for new files of both tree kinds (the B+ tree caps it at
  // 65536).
  int32_t CalcPageSizeForCapacity(int32_t Capacity) const;

  // --- the file
  // Creates the file with PageSize and an empty tree (B+ tree when Version
  // is above 5 and the definition has variable size, else a B-tree), writes
  // page 0 and marks the index open. 0 or -4 (also without a definition,
  // for a version below 4, when the definition does not fit page 0, or for
  // a B+ tree item larger than a quarter page; B+ tree pages are at most
  // 65536 bytes, as their slot words are 16-bit).
  [[nodiscard]] TVlmResult NewStorage(int16_t Version, int32_t PageSize);
  // Opens an existing file: -37 (IsLost) when it does not exist, -28
  // (IsLost, storage closed) for any failure to open or read it, damage
  // included (a B+ tree whose own item count differs from the index's).
  [[nodiscard]] TVlmResult Open();
  // Frees the work buffers, the tree and the page site and closes the
  // storage; with Update the changes are flushed first. 0 or -10.
  [[nodiscard]] TVlmResult Close(bool Update);

  // --- items
  // Inserts Item of ItemSize bytes; the item count grows. 0, -4 (an item
  // in the index already, or one that does not fit), -171 (the file is
  // full) or -90.
  [[nodiscard]] TVlmResult Add_Index(const uint8_t *Item, int32_t ItemSize);
  // Deletes Key; the item count shrinks. 0; 1 when Key is not in the index
  // (nothing changes); -5 (a B-tree deletion failed) or -90.
  [[nodiscard]] TVlmResult Loesche_Index(const uint8_t *Key);
  // Navigation: the result is written over Key (item size bytes). 0 found,
  // 1 none, -1 the given item is not in the index, -91 failure.
  [[nodiscard]] int Erster_Index(uint8_t *Key);
  [[nodiscard]] int Letzter_Index(uint8_t *Key);
  [[nodiscard]] int Naechster_Index(uint8_t *Key);
  [[nodiscard]] int Vorheriger_Index(uint8_t *Key);
  // The first item equal to or greater than Key: 0, 1 when there is none
  // (also in an empty tree of either kind), -91.
  [[nodiscard]] int Suche_Index(uint8_t *Key);
  // The 1-based position of Item, 0 when absent, -91.
  [[nodiscard]] int32_t CalcItemSequenceNo(const uint8_t *Item);
  // Items and wrongly ordered neighbours, walking the whole tree; 0 or -91.
  [[nodiscard]] TVlmResult Check(int32_t &ItemCount, int32_t &WrongSortCount);

  // Inserts every item GetIndexItem gives, reporting progress at 0, after
  // every 1000 items and at Count. An engine exception is recorded in the
  // services and returned; any other gives -52 with its message.
  [[nodiscard]] TVlmResult BulkInsert(void *Param, int32_t Count, const TVlmGetIndexItemFunc &GetIndexItem,
                                      const TVlmIndexProgressFunc &Progress);
  // Empties the tree (count 0). 0 or -90.
  [[nodiscard]] TVlmResult Clear_Index();
  // Writes every change (nothing for a read-only index). 0 or -90.
  [[nodiscard]] TVlmResult Flush() override;
  // Discards unwritten changes. 0 or -91.
  [[nodiscard]] TVlmResult Undo();
  // Drops cached pages and rereads the header. 0 or -91.
  [[nodiscard]] TVlmResult Update();
  // Reads every page once. 0 or -91.
  [[nodiscard]] TVlmResult Preload();

  // A new zeroed item buffer of the item size.
  std::vector<uint8_t> CreateLongIndexInfo() const;
  // Work buffer Index (0..4) of the item size, owned here, made on first use.
  uint8_t *GetWorkInfo(int Index);

  // --- properties
  TVlmIndexKind Kind() const { return FKind; }
  const std::string &Name() const { return FName; }
  const TVlmSortDef &IndexDef() const { return *FIndexDef; }
  bool HasIndexDef() const { return FIndexDef != nullptr; }
  bool MustBeUnique() const { return Unique() || FIsPrimary; }
  const std::string &FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  int32_t ItemCount() const;
  bool Calculated() const { return FIndexDef && FIndexDef->IsCalculated; }
  int16_t Version() const { return FVersion; }
  bool Unique() const { return FIndexDef && FIndexDef->IsUnique; }
  bool IsPrimaryKey() const { return FIsPrimary; }
  bool IsAutomatic() const { return FKind == tikAdl || FKind == tikConstraint; }
  // The item size: 4 + the key sizes.
  int32_t IndSize() const { return FIndexDef ? static_cast<int32_t>(FIndexDef->FSize) : 0; }
  const TVlmIsLessFunc &CompareFunction() const { return FCompareFunction; }
  TLxCryptor *Encryption() const { return FEncryption; }
  bool IsOpen() const override { return FIsOpen; }
  bool IsLost() const { return FIsLost; }
  TVlmTreeBase *BTree() const { return FTree.get(); }

private:
  TVlmResult Fail(int16_t Code, const std::string &Argument);
  TVlmResult FailNoArg(int16_t Code);
  // The definition's bytes from P + 4 on.
  std::string EncodeDefinition() const;
  // Reads the definition at P from page 0's bytes; raises on any breach.
  void DecodeDefinition(const uint8_t *Page, size_t Size, int32_t P, bool VarSize);
  void WriteItemCount();
  void CloseQuietly();
  std::unique_ptr<TVlmTreeBase> MakeTree(bool BPlus);
  template <class F> int Navigate(F Body);
  // A tree operation under Navigate's error rule (91).
  TVlmResult RunTree(void (TVlmTreeBase::*Operation)());

  TVlmIndexKind FKind = tikUnknown;
  int16_t FVersion;
  std::unique_ptr<TVlmSortDef> FIndexDef;
  std::array<std::vector<uint8_t>, 5> FWorkInfos;
  int32_t FIsUniqueOffset = 0;
  int32_t FItemCountOffset = 0;
  std::string FName;
  std::string FFileName;
  bool FReadOnly = false;
  bool FExclusive = false;
  TVlmIndexErrorFunc FOnError;
  TVlmIsLessFunc FCompareFunction;
  TLxCryptor *FEncryption = nullptr; // borrowed
  bool FIsPrimary = false;
  std::unique_ptr<TVlmTreeBase> FTree;
  bool FIsOpen = false;
  bool FIsLost = false;
};

// A copy of a sort definition (the calculation's source and result type
// included).
std::unique_ptr<TVlmSortDef> VlmCopySortDef(const TVlmSortDef &Def);
