// VlmBPlusDataFile: the data file whose records live in a B+ tree keyed by
// their record id (first word 20012002; header layout in VlmDefinitions.h).
//
// Storage layout (4096-byte pages, like every data file):
//
//   0 .. E-1        the header: magic, level, next record id, method code,
//                   the record tree's 22-byte header at 11, index names at
//                   33, descriptor length at 4535, descriptor block at 4539
//                   (E = 4539 + descriptor length)
//   page B + p      tree page p (p >= 1), where B = ceil(E / 4096) - 1: the
//                   tree's pages follow the header's last page, which counts
//                   as the tree's header page 0
//
// Records are the tree's items: whole records, ordered by the signed 32-bit
// record id in their first 4 bytes (the RecordId column, which must come
// first). The record number of a record is its record id (from 1). As the
// tree orders records by their first 4 bytes alone, its separators are at
// most 4 bytes and a record may fill a leaf page: at most
// kVlmBPlusMaxRecordSize = 4084 bytes (4096 less the leaf links, one slot
// word and the count word); larger records are refused when the file is
// made (117) or opened (134).
//
// Thread-safety: as TVlmDataFile.
#pragma once

#include <memory>
#include <vector>

#include "engine/tables/VlmBPlusTree.h"
#include "engine/tables/VlmDataFile.h"

// The largest record of a B+ data file (pages of 4096 bytes).
constexpr int32_t kVlmBPlusMaxRecordSize = 4096 - 12;

class TVlmBPlusDataFile : public TVlmDataFile {
public:
  using TVlmDataFile::TVlmDataFile;
  ~TVlmBPlusDataFile() override;

  bool CanDelete() const override { return true; }
  bool IsOpen() const override { return FTree != nullptr; }
  // (tree pages + the header's pages before tree page 1) x 4096.
  int64_t StorageSize() const override;
  int32_t RecordCount() const override { return FTree ? FTree->ItemCount() : 0; }
  int32_t GetIndexNamesPos() const override { return kVlmBPlusIndexNamesPos; }
  int32_t GetIndexNamesSize() const override { return kVlmIndexNamesSize; }
  int32_t GetRecordCountPos() const override { return 0; }
  int32_t GetNextRecordIdPos() const override { return kVlmBPlusNextRecordIdPos; }

  // Header errors as for heap files (124 becomes 134 here); a record tree
  // that does not open, a page size other than 4096 or records too large
  // for a page are 134 too.
  [[nodiscard]] TVlmResult Open(bool ReadOnly, bool Exclusive, const TVlmTableCryptor *Cryptor,
                                TVlmTableDefs &Defs) override;
  // As the heap file's; the first column must be a RecordId column (117
  // "First column must be a record id") and a record at most 1013 bytes
  // (117). The tree starts empty.
  [[nodiscard]] TVlmResult NewFile(int16_t Level, const TVlmTableCryptor *Cryptor,
                                   const TVlmTableDefs &Defs) override;
  void Close() override;
  // The tree is emptied; the file shrinks to its header.
  [[nodiscard]] TVlmResult Clear() override;
  // The storage's page count follows the tree's, then everything is
  // written. 0 or -3.
  [[nodiscard]] TVlmResult Flush() override;
  void Undo() override;
  void Invalidate() override;

  // The smallest / largest record id, the next larger / smaller one than
  // RecNo (RecNo itself need not exist), or -19.
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;
  // Whether a record has the id RecNo (false on damage too).
  bool HasRecordNo(int32_t RecNo) override;
  // -19 when no record has the id RecNo; -2 on damage.
  [[nodiscard]] TVlmResult ReadRecord(int32_t RecNo, uint8_t *Buffer) override;
  // Replaces record RecNo by Buffer (whose id may differ from RecNo, but
  // must not be another record's: -3 then, and nothing changes). -19 when
  // RecNo is not there.
  [[nodiscard]] TVlmResult WriteRecord(int32_t RecNo, const uint8_t *Buffer) override;
  // Inserts the record; its record id, or -3 (an id below 1 or one in use).
  [[nodiscard]] int32_t InsertRecord(const uint8_t *RecBuffer) override;
  // -19 when RecNo is not there.
  [[nodiscard]] TVlmResult DeleteRecord(int32_t RecNo) override;
  void DeleteIndexName(int) override {}

  TVlmBPlusTree *RecordTree() const { return FTree.get(); }

private:
  // Makes and opens (or, with New, creates) the record tree behind a
  // header of HeaderEnd bytes.
  void StartTree(int64_t HeaderEnd, bool New);
  // The record with the smallest id >= Id into FScratch; false when none.
  bool FindAtLeast(int32_t Id);
  int32_t IdOfScratch() const;
  void ReadCachedHeaderFields() override;
  template <class F> int32_t TreeGuard(int32_t Fallback, F Body);

  std::unique_ptr<TVlmBPlusTree> FTree;
  int32_t FPageBase = 0;
  std::vector<uint8_t> FScratch; // one record
};
