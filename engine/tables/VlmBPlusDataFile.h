// VlmBPlusDataFile: the data file whose records live in a B+ tree keyed by
// their record id (first word 20012002; header layout in VlmDefinitions.h).
//
// The record tree comes with the index trees. Until then Open reads and
// checks the header and fills the definitions, then answers engine error 187
// ("This feature is not supported: B+ data files"); every record operation
// and NewFile answer 187 too, and no byte of the file is written.
//
// Thread-safety: as TVlmDataFile.
#pragma once

#include "engine/tables/VlmDataFile.h"

class TVlmBPlusDataFile : public TVlmDataFile {
public:
  using TVlmDataFile::TVlmDataFile;

  bool CanDelete() const override { return true; }
  int64_t StorageSize() const override { return 0; }
  int32_t RecordCount() const override { return 0; }
  int32_t GetIndexNamesPos() const override { return kVlmBPlusIndexNamesPos; }
  int32_t GetIndexNamesSize() const override { return kVlmIndexNamesSize; }
  int32_t GetRecordCountPos() const override { return 0; }
  int32_t GetNextRecordIdPos() const override { return kVlmBPlusNextRecordIdPos; }

  // Header errors as for heap files (124 becomes 134 here); a sound header
  // fills Defs and IndexNames and answers -187.
  [[nodiscard]] TVlmResult Open(bool ReadOnly, bool Exclusive, const TVlmTableCryptor *Cryptor,
                                TVlmTableDefs &Defs) override;
  [[nodiscard]] TVlmResult NewFile(int16_t, const TVlmTableCryptor *, const TVlmTableDefs &) override {
    return NotSupported();
  }
  [[nodiscard]] TVlmResult Clear() override { return NotSupported(); }
  int32_t GetFirstRecordNo() override { return NotSupported(); }
  int32_t GetNextRecordNo(int32_t) override { return NotSupported(); }
  int32_t GetPrevRecordNo(int32_t) override { return NotSupported(); }
  int32_t GetLastRecordNo() override { return NotSupported(); }
  [[nodiscard]] TVlmResult ReadRecord(int32_t, uint8_t *) override { return NotSupported(); }
  [[nodiscard]] TVlmResult WriteRecord(int32_t, const uint8_t *) override { return NotSupported(); }
  [[nodiscard]] int32_t InsertRecord(const uint8_t *) override { return NotSupported(); }
  [[nodiscard]] TVlmResult DeleteRecord(int32_t) override { return NotSupported(); }
  void DeleteIndexName(int) override {}

private:
  TVlmResult NotSupported() { return Error(vecNotSupported, {"B+ data files"}); }
};
