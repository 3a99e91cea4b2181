// VlmHeapDataFile: the heap data file: records one after another behind the
// header (levels 5 and 6; header layout in VlmDefinitions.h).
//
//   0 .. F-1                 header (F = 4529 + descriptor length, a
//                            multiple of 8192)
//   F + (n-1) x RecordSize   record n, for n = 1 .. record count
//   beyond F + count x size  bytes without meaning
//
// The record count lives at header offset 7; after every insert, delete and
// clear it is written there and the storage's page count is set to hold
// F + count x record size bytes (at least one page), so the file grows and
// shrinks with its records at the next flush.
//
// Record numbers: 1 .. count. Reads outside that range answer -19; a write
// may overwrite 1 .. count or append count + 1 (nothing further).
//
// Thread-safety: as TVlmDataFile.
#pragma once

#include "engine/tables/VlmDataFile.h"

class TVlmHeapDataFile : public TVlmDataFile {
public:
  using TVlmDataFile::TVlmDataFile;

  bool CanDelete() const override { return false; }
  int64_t StorageSize() const override { return FFileOffset + int64_t{FRecordCount} * FRecordSize; }
  int32_t RecordCount() const override { return FRecordCount; }
  int32_t GetIndexNamesPos() const override { return kVlmHeapIndexNamesPos; }
  int32_t GetIndexNamesSize() const override { return kVlmIndexNamesSize; }
  int32_t GetRecordCountPos() const override { return kVlmHeapRecordCountPos; }
  int32_t GetNextRecordIdPos() const override { return kVlmHeapNextRecordIdPos; }

  [[nodiscard]] TVlmResult Open(bool ReadOnly, bool Exclusive, const TVlmTableCryptor *Cryptor,
                                TVlmTableDefs &Defs) override;
  [[nodiscard]] TVlmResult NewFile(int16_t Level, const TVlmTableCryptor *Cryptor,
                                   const TVlmTableDefs &Defs) override;
  // Count 0: the file shrinks to its header.
  [[nodiscard]] TVlmResult Clear() override;

  // 1 when there is a record, else -19.
  int32_t GetFirstRecordNo() override;
  // RecNo + 1 while RecNo < count, else -19.
  int32_t GetNextRecordNo(int32_t RecNo) override;
  // RecNo - 1 when RecNo >= 2, else -19.
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  // The count when there is a record, else -19.
  int32_t GetLastRecordNo() override;
  // -19 outside 1 .. count; -2 for a read error.
  [[nodiscard]] TVlmResult ReadRecord(int32_t RecNo, uint8_t *Buffer) override;
  // Overwrites 1 .. count, or writes count + 1 (the count is unchanged);
  // -3 otherwise and on a write error.
  [[nodiscard]] TVlmResult WriteRecord(int32_t RecNo, const uint8_t *Buffer) override;
  // Appends as count + 1 and returns the new count, or a negated code.
  [[nodiscard]] int32_t InsertRecord(const uint8_t *RecBuffer) override;
  // Drops the last record (the caller moves record count into RecNo first);
  // -19 when there is none.
  [[nodiscard]] TVlmResult DeleteRecord(int32_t RecNo) override;

  // File offset of record 1.
  int64_t FileOffset() const { return FFileOffset; }

protected:
  void ReadCachedHeaderFields() override;

private:
  int64_t RecordPos(int32_t RecNo) const { return FFileOffset + int64_t{RecNo - 1} * FRecordSize; }
  // Writes Count to the header and fits the page count to it.
  TVlmResult StoreCount(int32_t Count);

  int32_t FRecordCount = 0;
  int64_t FFileOffset = 0;
};
