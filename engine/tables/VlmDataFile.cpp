// VlmDataFile: header side and byte transfer shared by the data file kinds.
#include "engine/tables/VlmDataFile.h"

#include <algorithm>

#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBPlusDataFile.h"
#include "engine/tables/VlmHeapDataFile.h"

// Holds what the heap and B+ data file kinds share: telling them apart by their first four bytes,
// opening storage with the data page size, and handling the header's index-name area, its
// length-prefixed table descriptor and the next-record-id counter. Reading a header runs
// ReadHeaderFields, then CheckMethod, ReadIndexNames, ReadDescriptor and TakeRecordLayout.
// Creating runs BeginNewFile, which encodes the header tail before any storage exists, and
// AbandonNewFile undoes a failed creation. Cipher encryption methods are refused on both paths,
// and failures come back as failed results carrying an engine error.
std::unique_ptr<TVlmEncryption> TVlmTableCryptor::CreateEncryption() {
  if (VlmIsCipherMethod(FEncryptionMethod))
    RaiseEngineError(vecUnsupportedByLevel, TVlmArgs{"", "Strong encryption"});
  return nullptr;
}

std::string VlmTableNameOfFile(const std::string &FileName) {
  // Strips the directory at either slash kind, then one known extension compared through SameName,
  // e.g. "db/orders.dat" gives "orders".
  std::string name = FileName;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos)
    name.erase(0, slash + 1);
  for (const char *ext : {".vlmt", ".dat"}) {
    size_t n = std::char_traits<char>::length(ext);
    // The size must exceed the extension's, so a name that is only ".dat" stays whole.
    if (name.size() > n && SameName(name.substr(name.size() - n), ext))
      return name.substr(0, name.size() - n);
  }
  return name;
}

TVlmDataFile::TVlmDataFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage)
    : TVlmTableFile(AServices, std::move(AStorage), "data file") {}

TVlmResult TVlmDataFile::DetectKind(TVlmServices &Services, TVlmClientStorage &Storage) {
  uint8_t magic[4] = {};
  int32_t n = -1;
  // An exception while reading counts as a read failure. The result is 2 for B+, 1 for heap, and
  // "old table version" for a short file or an unknown magic.
  try {
    n = Storage.ReadDirect(0, magic, 4);
  } catch (const std::exception &) {
  }
  if (n < 0)
    return Services.SetLastError(vecReadError, TVlmArgs{Storage.Name()});
  if (n < 4)
    return Services.SetLastError(vecOldTableVersion, "");
  uint32_t word = VlmLoad<uint32_t>(magic);
  if (word == kVlmBPlusMagic)
    return 2;
  if (word == kVlmHeapMagic)
    return 1;
  return Services.SetLastError(vecOldTableVersion, "");
}

std::unique_ptr<TVlmDataFile> TVlmDataFile::OpenFile(TVlmServices &Services,
                                                     std::unique_ptr<TVlmClientStorage> Storage,
                                                     bool ReadOnly, bool Exclusive) {
  // The page size is set before opening, and an already open storage is used as it is. On any
  // failure the result is null with the last error set, and the storage dies with its pointer.
  if (!Storage->IsOpen()) {
    try {
      Storage->SetPageSize(kPageSize);
      Storage->Open(ReadOnly, Exclusive);
    } catch (const std::exception &) {
      Services.SetLastError(vecCannotOpenFile, TVlmArgs{Storage->Name()});
      return nullptr;
    }
  }
  TVlmResult kind = DetectKind(Services, *Storage);
  if (VlmFailed(kind))
    return nullptr;
  if (kind == 2)
    return std::make_unique<TVlmBPlusDataFile>(Services, std::move(Storage));
  return std::make_unique<TVlmHeapDataFile>(Services, std::move(Storage));
}

TVlmResult TVlmDataFile::OpenDataStorage(bool ReadOnly, bool Exclusive) {
  try {
    OpenStorage(ReadOnly, Exclusive, kPageSize);
    return 0;
  } catch (const std::exception &) {
    return Error(vecCannotOpenFile, {FileName()});
  }
}

// ------------------------------------------------------------ header side

TVlmResult TVlmDataFile::CheckMethod(TLxEncryptionMethod Method, int16_t Level) {
  if (VlmIsCipherMethod(Method)) {
    // Classic methods at level 4 or above are named "Classic encryption" in the message; any other
    // cipher method is named "Strong encryption". Non-cipher methods pass.
    const char *what = (Method == emClassic1 || Method == emClassic5) && Level >= 4 ? "Classic encryption"
                                                                                    : "Strong encryption";
    return Error(vecUnsupportedByLevel, {FileName(), what});
  }
  return 0;
}

TVlmResult TVlmDataFile::CheckNewLevel(int16_t Level) {
  // The level must lie between the oldest readable and the newest level.
  if (Level < kVlmOldestReadableLevel || Level > kVlmNewestLevel)
    return Error(vecUnsupportedByLevel, {FileName(), "Table level " + VlmIntToStr(Level)});
  return 0;
}

int64_t TVlmDataFile::ReadHeaderFields(int16_t Level, uint8_t MethodCode, int16_t OldLevelCode,
                                       int32_t LengthPos, const TVlmTableCryptor *Cryptor,
                                       TVlmTableDefs &Defs) {
  // A level above the newest is treated as a corrupt header, while one below the oldest reports
  // the caller's OldLevelCode.
  if (Level > kVlmNewestLevel)
    return Error(vecHeaderCorrupt);
  if (Level < kVlmOldestReadableLevel)
    return Error(OldLevelCode);
  const TLxEncryptionMethod method = VlmEncryptionMethodOfCode(MethodCode);
  if (TVlmResult r = CheckMethod(method, Level); VlmFailed(r))
    return r;
  FLevel = Level;
  // The caller's key is copied, and the encryption method is then taken from the header byte
  // instead.
  FCryptor = Cryptor ? *Cryptor : TVlmTableCryptor();
  FCryptor.FEncryptionMethod = method;
  if (TVlmResult r = ReadIndexNames(); VlmFailed(r))
    return r;
  return ReadDescriptor(LengthPos, Level, Cryptor, Defs);
}

int64_t TVlmDataFile::ReadDescriptor(int32_t LengthPos, int16_t Level, const TVlmTableCryptor *Cryptor,
                                     TVlmTableDefs &Defs) {
  // The descriptor is a 4-byte length at LengthPos followed by that many bytes. The result is the
  // offset after it, e.g. LengthPos 100 and length 300 give 404.
  int32_t length = 0;
  if (TVlmResult r = ReadInt32(LengthPos, length); VlmFailed(r))
    return r;
  const int64_t start = int64_t{LengthPos} + 4;
  // The block must lie inside the file; a negative or oversized length is
  // damage, never an allocation request.
  if (length < 0 || start + length > FStorage->Size())
    return Error(vecHeaderCorrupt);
  std::string block(static_cast<size_t>(length), '\0');
  if (TVlmResult r = ReadBytes(start, block.data(), length); VlmFailed(r))
    return r;
  TVlmDescriptorInfo info;
  // Parsing runs under Guard with the header-corrupt code.
  TVlmResult r = Guard(vecHeaderCorrupt, [&]() -> TVlmResult {
    VlmReadDescriptor(reinterpret_cast<const uint8_t *>(block.data()), block.size(), Level,
                      VlmTableNameOfFile(FileName()), info, Defs);
    return 0;
  });
  if (VlmFailed(r))
    return r;
  const std::string stored = VlmDecodePassword(info.PasswordForm, Level);
  const std::string supplied = Cryptor ? Cryptor->FKey : std::string();
  // An empty stored password needs no key; otherwise the supplied key must match exactly.
  if (!stored.empty() && stored != supplied)
    return Error(vecInvalidCredentials);
  FSignature = info.Signature;
  FPassword = stored;
  TakeRecordLayout(Defs);
  return start + length;
}

TVlmResult TVlmDataFile::BeginNewFile(int32_t LengthPos, int16_t Level, const TVlmTableCryptor *Cryptor,
                                      const TVlmTableDefs &Defs, std::string &Tail) {
  // Everything that can fail without touching the disk (method, password, tail encoding) happens
  // before the file is created.
  const TLxEncryptionMethod method = Cryptor ? Cryptor->FEncryptionMethod : emNone;
  if (TVlmResult r = CheckMethod(method, Level); VlmFailed(r))
    return r;
  // Protection without a non-empty key is refused before anything is written.
  if (method == emProtection && (!Cryptor || Cryptor->FKey.empty()))
    return Error(vecInvalidPassword);
  TVlmResult r = Guard(vecHeaderCorrupt, [&]() -> TVlmResult {
    Tail = EncodeHeaderTail(LengthPos, Level, Cryptor, Defs);
    return 0;
  });
  if (VlmFailed(r))
    return r;
  // An existing file is refused, never overwritten.
  if (FStorage->FileSystem().FileExists(FileName()))
    return Error(vecFileExists, {FileName()});
  try {
    CreateStorage(kPageSize);
  } catch (const std::exception &) {
    return Error(vecWriteError, {FileName()});
  }
  FLevel = Level;
  FCryptor = Cryptor ? *Cryptor : TVlmTableCryptor();
  FCryptor.FEncryptionMethod = method;
  TakeRecordLayout(Defs);
  return 0;
}

void TVlmDataFile::TakeRecordLayout(const TVlmTableDefs &Defs) {
  FRecordSize = Defs.ColumnDefs.GetRecordSize();
  int rid = Defs.ColumnDefs.FindFirst(ctRecordId);
  // The position of the first RecordId column, or -1 when there is none.
  FRecordIdPosition = rid >= 0 ? Defs.ColumnDefs[rid].Position : -1;
}

std::string TVlmDataFile::EncodeHeaderTail(int32_t LengthPos, int16_t Level, const TVlmTableCryptor *Cryptor,
                                           const TVlmTableDefs &Defs) {
  // The signature is generated once and reused on later encodings.
  if (FSignature.empty())
    FSignature = VlmNewSignature();
  TVlmDescriptorInfo info{FSignature, VlmEncodePassword(Cryptor ? Cryptor->FKey : std::string(), Level)};
  // The tail is laid out as the encoded index names, then the 4-byte descriptor length, then the
  // descriptor zero-padded to that length.
  std::string tail = VlmEncodeIndexNames(FIndexNames);
  std::string block = VlmWriteDescriptor(info, Defs, Level);
  int32_t length = VlmPaddedDescriptorLength(LengthPos, static_cast<int32_t>(block.size()));
  block.resize(static_cast<size_t>(length), '\0');
  uint8_t len[4];
  VlmStore(len, length);
  tail.append(reinterpret_cast<const char *>(len), 4);
  tail += block;
  return tail;
}

TVlmResult TVlmDataFile::AbandonNewFile(TVlmResult Result) {
  // The cleanup swallows exceptions so the original Result reaches the caller. Undo runs before
  // the close so unflushed pages are dropped, and the file is then deleted.
  try {
    UnloadPage();
    if (FStorage->IsOpen())
      FStorage->Undo();
  } catch (const std::exception &) {
  }
  CloseStorageQuietly();
  try {
    (void)FStorage->FileSystem().DeleteFile(FileName());
  } catch (const std::exception &) {
  }
  return Result;
}

TVlmResult TVlmDataFile::ReadIndexNames() {
  // The index-name area has a fixed size and position given by the file kind.
  std::string area(static_cast<size_t>(GetIndexNamesSize()), '\0');
  if (TVlmResult r = ReadBytes(GetIndexNamesPos(), area.data(), GetIndexNamesSize()); VlmFailed(r))
    return r;
  return Guard(vecHeaderCorrupt, [&]() -> TVlmResult {
    FIndexNames = VlmDecodeIndexNames(reinterpret_cast<const uint8_t *>(area.data()), area.size());
    return 0;
  });
}

TVlmResult TVlmDataFile::WriteIndexNames() {
  std::string area;
  TVlmResult r = Guard(vecHeaderCorrupt, [&]() -> TVlmResult {
    area = VlmEncodeIndexNames(FIndexNames);
    return 0;
  });
  if (VlmFailed(r))
    return r;
  return WriteBytes(GetIndexNamesPos(), area.data(), static_cast<int32_t>(area.size()));
}

void TVlmDataFile::DeleteIndexName(int IndexNo) {
  // IndexNo is 1-based; out-of-range numbers are ignored.
  if (IndexNo >= 1 && IndexNo <= static_cast<int>(FIndexNames.size()))
    FIndexNames.erase(FIndexNames.begin() + (IndexNo - 1));
}

int32_t TVlmDataFile::ReadNextRecordId() {
  int32_t v = 0;
  if (TVlmResult r = ReadInt32(GetNextRecordIdPos(), v); VlmFailed(r))
    return r;
  FNextRecordId = v;
  return v;
}

TVlmResult TVlmDataFile::WriteNextRecordId(int32_t RecordId) {
  if (TVlmResult r = WriteInt32(GetNextRecordIdPos(), RecordId); VlmFailed(r))
    return r;
  FNextRecordId = RecordId;
  return 0;
}

int32_t TVlmDataFile::ObtainNewRecordId() {
  // Reads the stored counter, not the cached one, writes id + 1 and returns id, e.g. stored 41
  // returns 41 and leaves 42.
  int32_t id = 0;
  if (TVlmResult r = ReadInt32(GetNextRecordIdPos(), id); VlmFailed(r))
    return r;
  if (TVlmResult r = WriteNextRecordId(id + 1); VlmFailed(r))
    return r;
  return id;
}

TVlmResult TVlmDataFile::RevokeRecordId(int32_t RecordId) {
  int32_t stored = 0;
  if (TVlmResult r = ReadInt32(GetNextRecordIdPos(), stored); VlmFailed(r))
    return r;
  // Only the most recently issued id can be taken back: with 42 stored, revoking 41 restores 41.
  // Any other id only refreshes the cache.
  if (stored == RecordId + 1)
    return WriteNextRecordId(RecordId);
  FNextRecordId = stored;
  return 0;
}
