// VlmHeapDataFile: opening, creating and the record area of heap files.
#include "engine/tables/VlmHeapDataFile.h"

#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxFileSystem.h"

TVlmResult TVlmHeapDataFile::Open(bool ReadOnly, bool Exclusive, const TVlmTableCryptor *Cryptor,
                                  TVlmTableDefs &Defs) {
  if (TVlmResult r = OpenDataStorage(ReadOnly, Exclusive); VlmFailed(r))
    return r;
  // The fixed part: magic .. index names .. descriptor length.
  if (FStorage->Size() < kVlmHeapDescriptorLengthPos + 4)
    return Error(vecOldTableVersion);
  // Only the 23 bytes before the index names area are read here; they carry the magic, level,
  // method code, record count and next record id.
  uint8_t head[kVlmHeapIndexNamesPos];
  if (TVlmResult r = ReadBytes(0, head, sizeof head); VlmFailed(r))
    return r;
  if (VlmLoad<uint32_t>(head) != kVlmHeapMagic)
    return Error(vecOldTableVersion);
  const int32_t count = VlmLoad<int32_t>(head + kVlmHeapRecordCountPos);
  FNextRecordId = VlmLoad<int32_t>(head + kVlmHeapNextRecordIdPos);
  // ReadHeaderFields returns the file offset of record 1, or a negative value that is a result
  // code and is passed back as it is.
  const int64_t first = ReadHeaderFields(VlmLoad<int16_t>(head + kVlmHeapLevelPos), head[kVlmHeapMethodPos],
                                         124, kVlmHeapDescriptorLengthPos, Cryptor, Defs);
  if (first < 0)
    return static_cast<TVlmResult>(first);
  // The records the header announces must lie inside the file.
  if (count < 0 || first + int64_t{count} * FRecordSize > FStorage->Size())
    return Error(vecHeaderCorrupt);
  FFileOffset = first;
  FRecordCount = count;
  return 0;
}

TVlmResult TVlmHeapDataFile::NewFile(int16_t Level, const TVlmTableCryptor *Cryptor,
                                     const TVlmTableDefs &Defs) {
  const TLxEncryptionMethod method = Cryptor ? Cryptor->FEncryptionMethod : emNone;
  if (TVlmResult r = CheckNewLevel(Level); VlmFailed(r))
    return r;
  std::string tail;
  TVlmResult r = BeginNewFile(kVlmHeapDescriptorLengthPos, Level, Cryptor, Defs, tail);
  if (VlmFailed(r))
    return r;
  int rid = Defs.ColumnDefs.FindFirst(ctRecordId);
  // A table without a RecordId column starts its ids at 1.
  FNextRecordId = rid >= 0 ? static_cast<const TVlmRecordIdColumnDef &>(Defs.ColumnDefs[rid]).StartValue : 1;
  // The 23-byte prefix plus the tail from BeginNewFile is the whole header, so its size is where
  // record 1 starts.
  std::string header = VlmEncodeHeapPrefix(Level, method, 0, FNextRecordId) + tail;
  FFileOffset = static_cast<int64_t>(header.size());
  FRecordCount = 0;
  r = WriteBytes(0, header.data(), static_cast<int32_t>(header.size()));
  // StoreCount(0) also fits the page count to the bare header; any failure from here on goes
  // through AbandonNewFile.
  if (!VlmFailed(r))
    r = StoreCount(0);
  if (VlmFailed(r))
    return AbandonNewFile(r);
  return 0;
}

// A failed read or a negative stored count leaves the cached count as it was.
void TVlmHeapDataFile::ReadCachedHeaderFields() {
  int32_t count = 0;
  if (!VlmFailed(ReadInt32(kVlmHeapRecordCountPos, count)) && count >= 0)
    FRecordCount = count;
  (void)ReadNextRecordId();
}

TVlmResult TVlmHeapDataFile::StoreCount(int32_t Count) {
  if (TVlmResult r = WriteInt32(kVlmHeapRecordCountPos, Count); VlmFailed(r))
    return r;
  FRecordCount = Count;
  try {
    const int64_t bytes = StorageSize();
    // The byte size is rounded up to whole pages with a minimum of one: a size of exactly two
    // pages gives 2, and one byte more gives 3.
    const int64_t pages = std::max<int64_t>(1, (bytes + kPageSize - 1) / kPageSize);
    UnloadPage();
    // An exception from resizing becomes a write error, but by then the header count and
    // FRecordCount already hold Count.
    FStorage->SetPageCount(static_cast<int32_t>(pages));
  } catch (const std::exception &) {
    return WriteError();
  }
  return 0;
}

TVlmResult TVlmHeapDataFile::Clear() { return StoreCount(0); }

int32_t TVlmHeapDataFile::GetFirstRecordNo() { return FRecordCount > 0 ? 1 : Error(vecRecordNotFound); }
int32_t TVlmHeapDataFile::GetLastRecordNo() {
  return FRecordCount > 0 ? FRecordCount : Error(vecRecordNotFound);
}
// RecNo 0 answers 1, so a walk can start before the first record.
int32_t TVlmHeapDataFile::GetNextRecordNo(int32_t RecNo) {
  return RecNo >= 0 && RecNo < FRecordCount ? RecNo + 1 : Error(vecRecordNotFound);
}
int32_t TVlmHeapDataFile::GetPrevRecordNo(int32_t RecNo) {
  // Count + 1 is accepted, so stepping back from one past the end gives the last record.
  return RecNo >= 2 && RecNo <= FRecordCount + 1 ? RecNo - 1 : Error(vecRecordNotFound);
}

TVlmResult TVlmHeapDataFile::ReadRecord(int32_t RecNo, uint8_t *Buffer) {
  if (RecNo < 1 || RecNo > FRecordCount)
    return Error(vecRecordNotFound);
  return ReadBytes(RecordPos(RecNo), Buffer, static_cast<int32_t>(FRecordSize));
}

// Count + 1 is allowed so InsertRecord can write the new record before the count grows.
TVlmResult TVlmHeapDataFile::WriteRecord(int32_t RecNo, const uint8_t *Buffer) {
  if (RecNo < 1 || RecNo > FRecordCount + 1)
    return WriteError();
  return WriteBytes(RecordPos(RecNo), Buffer, static_cast<int32_t>(FRecordSize));
}

// The record is written before the count; if storing the count fails, its bytes lie past the
// counted range and have no meaning.
int32_t TVlmHeapDataFile::InsertRecord(const uint8_t *RecBuffer) {
  if (!CanAppend())
    return WriteError();
  const int32_t n = FRecordCount + 1;
  if (TVlmResult r = WriteRecord(n, RecBuffer); VlmFailed(r))
    return r;
  if (TVlmResult r = StoreCount(n); VlmFailed(r))
    return r;
  return n;
}

// Only the count shrinks, so whatever RecNo names, the last record is the one dropped.
TVlmResult TVlmHeapDataFile::DeleteRecord(int32_t RecNo) {
  if (FRecordCount < 1 || RecNo < 1 || RecNo > FRecordCount)
    return Error(vecRecordNotFound);
  return StoreCount(FRecordCount - 1);
}
