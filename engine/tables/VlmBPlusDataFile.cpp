// VlmBPlusDataFile: the header side of B+ data files.
#include "engine/tables/VlmBPlusDataFile.h"

#include "engine/foundation/VlmByteImage.h"

TVlmResult TVlmBPlusDataFile::Open(bool ReadOnly, bool Exclusive, const TVlmTableCryptor *Cryptor,
                                   TVlmTableDefs &Defs) {
  if (TVlmResult r = OpenStorage(ReadOnly, Exclusive); VlmFailed(r))
    return r;
  if (FStorage->Size() < kVlmBPlusDescriptorLengthPos + 4)
    return Error(vecHeaderCorrupt);
  uint8_t head[kVlmBPlusTreeHeaderPos];
  if (TVlmResult r = ReadBytes(0, head, sizeof head); VlmFailed(r))
    return r;
  if (VlmLoad<uint32_t>(head) != kVlmBPlusMagic)
    return Error(vecHeaderCorrupt);
  FNextRecordId = VlmLoad<int32_t>(head + kVlmBPlusNextRecordIdPos);
  const int64_t end = ReadHeaderFields(VlmLoad<int16_t>(head + 4), head[kVlmBPlusMethodPos], vecHeaderCorrupt,
                                       kVlmBPlusDescriptorLengthPos, Cryptor, Defs);
  if (end < 0)
    return static_cast<TVlmResult>(end);
  return NotSupported();
}
