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
  const int16_t level = VlmLoad<int16_t>(head + 4);
  if (level > kVlmNewestLevel || level < kVlmOldestReadableLevel)
    return Error(vecHeaderCorrupt);
  const TLxEncryptionMethod method = VlmEncryptionMethodOfCode(head[kVlmBPlusMethodPos]);
  if (TVlmResult r = CheckMethod(method, level); VlmFailed(r))
    return r;
  FLevel = level;
  FCryptor = Cryptor ? *Cryptor : TVlmTableCryptor();
  FCryptor.FEncryptionMethod = method;
  FNextRecordId = VlmLoad<int32_t>(head + kVlmBPlusNextRecordIdPos);
  if (TVlmResult r = ReadIndexNames(); VlmFailed(r))
    return r;
  int64_t end = ReadDescriptor(kVlmBPlusDescriptorLengthPos, level, Cryptor, Defs);
  if (end < 0)
    return static_cast<TVlmResult>(end);
  return NotSupported();
}
