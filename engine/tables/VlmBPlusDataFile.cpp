// VlmBPlusDataFile: the header side of B+ data files and their records in
// the record tree.
#include "engine/tables/VlmBPlusDataFile.h"

#include <cstring>

#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxFileSystem.h"

namespace {
// Record ids compare as signed integers; the rest of a record does not
// take part.
bool RecordIdLess(const uint8_t *X, const uint8_t *Y, bool &Unique, uint32_t, const void *) {
  // Equal ids clear Unique; the size and parameter arguments are ignored, so only the first four
  // bytes of either side are ever read.
  const int32_t x = VlmLoad<int32_t>(X), y = VlmLoad<int32_t>(Y);
  if (x == y)
    Unique = false;
  return x < y;
}

// A four-byte image of Id, encoded as VlmLoad reads it back; it serves as a whole search item
// because RecordIdLess looks at nothing past those four bytes.
std::string IdKey(int32_t Id) {
  std::string k(4, '\0');
  VlmStore(reinterpret_cast<uint8_t *>(k.data()), Id);
  return k;
}

const uint8_t *Bytes(const std::string &S) { return reinterpret_cast<const uint8_t *>(S.data()); }
} // namespace

// Releasing the tree inside try keeps any failure while it closes from leaving the destructor.
TVlmBPlusDataFile::~TVlmBPlusDataFile() {
  try {
    FTree.reset();
  } catch (...) {
  }
}

// The data file's guard for a record tree that may be missing (a file that
// did not open): an engine error the tree raises (damage, a full file)
// keeps its code and message; anything else is Fallback.
template <class F> int32_t TVlmBPlusDataFile::TreeGuard(int32_t Fallback, F Body) {
  if (!FTree)
    return Error(static_cast<int16_t>(Fallback), {FileName()});
  return Guard(static_cast<int16_t>(Fallback), Body);
}

int64_t TVlmBPlusDataFile::StorageSize() const {
  // Example: a header ending at 4639 gives FPageBase 1, so a tree size of 3 yields (3 + 1) x 4096
  // = 16384 bytes; with no tree the size is 0.
  return FTree ? (int64_t{FTree->Size()} + FPageBase) * kPageSize : 0;
}

void TVlmBPlusDataFile::StartTree(int64_t HeaderEnd, bool New) {
  // Rounds the header end up to whole pages and takes one off: 4639 gives (4639 + 4095) / 4096 - 1
  // = 1, while an end of exactly 4096 gives 0.
  FPageBase = static_cast<int32_t>((HeaderEnd + kPageSize - 1) / kPageSize - 1);
  FTree = std::make_unique<TVlmBPlusTree>(*FStorage, kVlmBPlusTreeHeaderPos, RecordIdLess, FLevel);
  // Set before New or Open, because reading the tree header checks its page count against the
  // storage size using the page base.
  FTree->SetPageBase(FPageBase);
  FTree->SetKeyPrefix(4); // records are ordered by their record id alone
  if (New)
    FTree->New(kPageSize, nullptr);
  else
    FTree->Open(nullptr);
  // Raised as an exception after the tree is up, so Open turns it into vecHeaderCorrupt and
  // NewFile into a write error; a record under 4 bytes has no room for its id, and the id must sit
  // at offset 0 for RecordIdLess.
  if (FTree->PageSize() != kPageSize || static_cast<int32_t>(FRecordSize) > FTree->MaxItemSize() ||
      FRecordSize < 4 || FRecordIdPosition != 0)
    RaiseEngineError(vecHeaderCorrupt, TVlmArgs{});
  // Every lookup copies its record here, so each search overwrites the record of the one before.
  FScratch.assign(FRecordSize, 0);
}

TVlmResult TVlmBPlusDataFile::Open(bool ReadOnly, bool Exclusive, const TVlmTableCryptor *Cryptor,
                                   TVlmTableDefs &Defs) {
  if (TVlmResult r = OpenDataStorage(ReadOnly, Exclusive); VlmFailed(r))
    return r;
  // The storage must reach past the descriptor length word before any header field is read.
  if (FStorage->Size() < kVlmBPlusDescriptorLengthPos + 4)
    return Error(vecHeaderCorrupt);
  // Everything before the tree header: magic, level, next record id and method code.
  uint8_t head[kVlmBPlusTreeHeaderPos];
  if (TVlmResult r = ReadBytes(0, head, sizeof head); VlmFailed(r))
    return r;
  if (VlmLoad<uint32_t>(head) != kVlmBPlusMagic)
    return Error(vecHeaderCorrupt);
  FNextRecordId = VlmLoad<int32_t>(head + kVlmBPlusNextRecordIdPos);
  // Returns the end of the header, or a negative result code, which is passed on unchanged.
  const int64_t end = ReadHeaderFields(VlmLoad<int16_t>(head + 4), head[kVlmBPlusMethodPos], vecHeaderCorrupt,
                                       kVlmBPlusDescriptorLengthPos, Cryptor, Defs);
  if (end < 0)
    return static_cast<TVlmResult>(end);
  try {
    StartTree(end, false);
  } catch (const std::exception &) {
    // Dropping the half-made tree leaves IsOpen false after the failed open.
    FTree.reset();
    return Error(vecHeaderCorrupt);
  }
  return 0;
}

TVlmResult TVlmBPlusDataFile::NewFile(int16_t Level, const TVlmTableCryptor *Cryptor,
                                      const TVlmTableDefs &Defs) {
  const TLxEncryptionMethod method = Cryptor ? Cryptor->FEncryptionMethod : emNone;
  if (TVlmResult r = CheckNewLevel(Level); VlmFailed(r))
    return r;
  // An empty column list is refused with the same error as a wrong first column.
  if (Defs.ColumnDefs.GetCount() == 0 || Defs.ColumnDefs[0].ColumnType() != ctRecordId)
    return FServices->SetLastError(vecUnsupportedByLevel, "First column must be a record id");
  if (static_cast<int32_t>(Defs.ColumnDefs.GetRecordSize()) > kVlmBPlusMaxRecordSize)
    return Error(vecUnsupportedByLevel,
                 {FileName(), "Records of more than " + VlmIntToStr(kVlmBPlusMaxRecordSize) +
                                  " bytes in a B+ data file"});
  std::string tail;
  TVlmResult r = BeginNewFile(kVlmBPlusDescriptorLengthPos, Level, Cryptor, Defs, tail);
  if (VlmFailed(r))
    return r;
  FNextRecordId = static_cast<const TVlmRecordIdColumnDef &>(Defs.ColumnDefs[0]).StartValue;
  // Zero-filled up to the index names, so every byte the stores below do not set is 0; the tail
  // from BeginNewFile follows.
  std::string header(kVlmBPlusIndexNamesPos, '\0');
  auto *h = reinterpret_cast<uint8_t *>(header.data());
  VlmStore<uint32_t>(h, kVlmBPlusMagic);
  VlmStore<int16_t>(h + 4, Level);
  VlmStore<int32_t>(h + kVlmBPlusNextRecordIdPos, FNextRecordId);
  h[kVlmBPlusMethodPos] = VlmEncryptionMethodCode(method);
  header += tail;
  r = WriteBytes(0, header.data(), static_cast<int32_t>(header.size()));
  if (!VlmFailed(r)) {
    try {
      UnloadPage();
      StartTree(static_cast<int64_t>(header.size()), true);
      // The storage's page count becomes the tree's size plus the header pages before tree page 1.
      FStorage->SetPageCount(FTree->Size() + FPageBase);
    } catch (const std::exception &) {
      FTree.reset();
      // Any failure while the tree is created becomes a write error, and AbandonNewFile then runs
      // on it.
      r = WriteError();
    }
  }
  if (VlmFailed(r))
    return AbandonNewFile(r);
  return 0;
}

void TVlmBPlusDataFile::Close() {
  FTree.reset();
  TVlmDataFile::Close();
}

TVlmResult TVlmBPlusDataFile::Clear() {
  return static_cast<TVlmResult>(TreeGuard(vecWriteError, [&]() -> int32_t {
    UnloadPage();
    FTree->Clear();
    return 0;
  }));
}

TVlmResult TVlmBPlusDataFile::Flush() {
  // Without a tree only the base table file is flushed.
  if (!FTree)
    return TVlmTableFile::Flush();
  return static_cast<TVlmResult>(TreeGuard(vecWriteError, [&]() -> int32_t {
    UnloadPage();
    FTree->Flush();
    return 0;
  }));
}

void TVlmBPlusDataFile::Undo() {
  // The base undo runs first, so that the tree then rereads its header from the restored storage.
  TVlmDataFile::Undo();
  if (FTree)
    try {
      FTree->Undo();
    } catch (const std::exception &) {
      // the tree stays as it was read last; its next use reports damage
    }
}

void TVlmBPlusDataFile::Invalidate() {
  TVlmDataFile::Invalidate();
  if (FTree)
    try {
      // Update drops the cached path and rereads the tree header; a failure here is left for the
      // next tree operation.
      FTree->Update();
    } catch (const std::exception &) {
    }
}

// Only the next record id is refreshed; its result is discarded.
void TVlmBPlusDataFile::ReadCachedHeaderFields() { (void)ReadNextRecordId(); }

int32_t TVlmBPlusDataFile::IdOfScratch() const { return VlmLoad<int32_t>(FScratch.data()); }

bool TVlmBPlusDataFile::FindAtLeast(int32_t Id) {
  const std::string key = IdKey(Id);
  // Find yields 0 for an exact match or for the next larger record. Example: with ids 3 and 7, Id
  // 5 leaves record 7 in FScratch; an empty tree, or no larger id, gives false.
  return FTree->Find(Bytes(key), FScratch.data(), static_cast<int32_t>(FRecordSize)) == 0;
}

int32_t TVlmBPlusDataFile::GetFirstRecordNo() {
  return TreeGuard(vecReadError, [&]() -> int32_t {
    return FTree->FindFirst(FScratch.data(), static_cast<int32_t>(FRecordSize)) == 0
               ? IdOfScratch()
               : Error(vecRecordNotFound);
  });
}

int32_t TVlmBPlusDataFile::GetLastRecordNo() {
  return TreeGuard(vecReadError, [&]() -> int32_t {
    return FTree->FindLast(FScratch.data(), static_cast<int32_t>(FRecordSize)) == 0
               ? IdOfScratch()
               : Error(vecRecordNotFound);
  });
}

bool TVlmBPlusDataFile::HasRecordNo(int32_t RecNo) {
  // Ids below 1 are never stored, since InsertRecord refuses them, so these are answered without a
  // search.
  if (!FTree || RecNo < 1)
    return false;
  try {
    return FindAtLeast(RecNo) && IdOfScratch() == RecNo;
  } catch (const std::exception &) {
    return false;
  }
}

int32_t TVlmBPlusDataFile::GetNextRecordNo(int32_t RecNo) {
  return TreeGuard(vecReadError, [&]() -> int32_t {
    // The INT32_MAX test keeps RecNo + 1 from overflowing. Example: ids 3, 7, 9 and RecNo 7 search
    // from 8 and give 9.
    return RecNo < INT32_MAX && FindAtLeast(RecNo + 1) ? IdOfScratch() : Error(vecRecordNotFound);
  });
}

int32_t TVlmBPlusDataFile::GetPrevRecordNo(int32_t RecNo) {
  return TreeGuard(vecReadError, [&]() -> int32_t {
    const int32_t size = static_cast<int32_t>(FRecordSize);
    int r;
    // Example with ids 3, 7, 9: RecNo 8 finds 9 and steps back to 7; RecNo 10 finds nothing at or
    // above it and takes the last, 9; RecNo 3 has no predecessor and gives -19.
    if (FindAtLeast(RecNo)) {
      // FindPrev writes its result into FScratch, so the item it starts from must be copied first.
      std::vector<uint8_t> at(FScratch);
      r = FTree->FindPrev(at.data(), FScratch.data(), size);
    } else {
      r = FTree->FindLast(FScratch.data(), size);
    }
    // Guards the case where the last record is not below RecNo.
    return r == 0 && IdOfScratch() < RecNo ? IdOfScratch() : Error(vecRecordNotFound);
  });
}

TVlmResult TVlmBPlusDataFile::ReadRecord(int32_t RecNo, uint8_t *Buffer) {
  return static_cast<TVlmResult>(TreeGuard(vecReadError, [&]() -> int32_t {
    // Only an exact id match counts; a larger id found by the search is not a hit.
    if (!FindAtLeast(RecNo) || IdOfScratch() != RecNo)
      return Error(vecRecordNotFound);
    std::memcpy(Buffer, FScratch.data(), FRecordSize);
    return 0;
  }));
}

TVlmResult TVlmBPlusDataFile::WriteRecord(int32_t RecNo, const uint8_t *Buffer) {
  return static_cast<TVlmResult>(TreeGuard(vecWriteError, [&]() -> int32_t {
    const std::string key = IdKey(RecNo);
    const int32_t newId = VlmLoad<int32_t>(Buffer);
    // This lookup and the one below both overwrite FScratch.
    if (!FindAtLeast(RecNo) || IdOfScratch() != RecNo)
      return Error(vecRecordNotFound);
    // Another record with the new id would be lost by the insertion below.
    if (newId != RecNo && (newId < 1 || (FindAtLeast(newId) && IdOfScratch() == newId)))
      return WriteError();
    std::vector<uint8_t> record(Buffer, Buffer + FRecordSize); // Buffer may be FScratch's caller copy
    // Deleting and then inserting again places the record at the position of its new id; an
    // unchanged id still goes through both steps.
    if (!FTree->Delete(Bytes(key)))
      return Error(vecRecordNotFound);
    FTree->Insert(record.data(), static_cast<int32_t>(FRecordSize));
    return 0;
  }));
}

int32_t TVlmBPlusDataFile::InsertRecord(const uint8_t *RecBuffer) {
  return TreeGuard(vecWriteError, [&]() -> int32_t {
    const int32_t id = VlmLoad<int32_t>(RecBuffer);
    // An id below 1, a refusal by CanAppend or an id already present all give -3 with no change to
    // the tree.
    if (id < 1 || !CanAppend() || (FindAtLeast(id) && IdOfScratch() == id))
      return static_cast<int32_t>(WriteError());
    FTree->Insert(RecBuffer, static_cast<int32_t>(FRecordSize));
    return id;
  });
}

TVlmResult TVlmBPlusDataFile::DeleteRecord(int32_t RecNo) {
  return static_cast<TVlmResult>(TreeGuard(vecWriteError, [&]() -> int32_t {
    const std::string key = IdKey(RecNo);
    // Delete is false both for an empty tree and for an absent id.
    return FTree->Delete(Bytes(key)) ? 0 : Error(vecRecordNotFound);
  }));
}
