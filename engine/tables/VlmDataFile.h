// VlmDataFile: the abstract data file of a table (".vlmt"): its header side
// (open, create, index names, the auto-increment counter) and its record
// store, read and written in 4096-byte pages through the page manager.
//
// The header layouts are in VlmDefinitions.h; the heap file's record area is
// in VlmHeapDataFile.h. A record is exactly the record size in bytes: the
// column images at their positions, no header, no padding. Memo, WideMemo
// and Blob columns hold a signed 32-bit first block number of the memo or
// blob file (0 = empty); a Relation column holds no bytes.
//
// Results: 16-bit, >= 0 success, else the negated engine code after the
// error was recorded in the table's services (reads: 2, writes: 3).
//
// The storage, its page site and the byte transfers are TVlmTableFile's.
//
// Thread-safety: a data file belongs to its table and is used by one thread
// at a time (the table's critical section guards it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmGuard.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/tables/VlmDefinitions.h"
#include "engine/tables/VlmTableFile.h"

// The table's encryption settings: the method and the password (UTF-8).
// Only "none" and "protection" (a password check; data stored plainly) are
// carried out here; the ciphers are a subsystem of their own, so a cipher
// method is refused (engine error 117) rather than stored in clear.
class TVlmTableCryptor : public TLxCryptor {
public:
  TVlmTableCryptor() = default;
  TVlmTableCryptor(TLxEncryptionMethod AMethod, std::string AKey)
      : FEncryptionMethod(AMethod), FKey(std::move(AKey)) {}
  // No cipher object for "none" and "protection"; raises EVlmEngine 117 for
  // the cipher methods.
  std::unique_ptr<TVlmEncryption> CreateEncryption() override;
  bool IsCorrectEncryption(const TVlmEncryption &) override { return false; }

  TLxEncryptionMethod FEncryptionMethod = emNone;
  std::string FKey;
};

// The identity cipher of a plain table.
class TVlmNoEncryption : public TVlmEncryption {
public:
  void EncryptBlock(void *, int32_t) override {}
  void DecryptBlock(void *, int32_t) override {}
};

class TVlmDataFile : public TVlmTableFile {
public:
  // Storage: the file's client storage (named, open or not); the file owns
  // it. Services: the table's session services (borrowed).
  TVlmDataFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage);

  // Which class a stored data file needs: reads its first word. 1 heap, 2 B+
  // tree, or a negative result (2 read error, 124 not a data file).
  [[nodiscard]] static TVlmResult DetectKind(TVlmServices &Services, TVlmClientStorage &Storage);
  // Opens the storage (when it is not open yet) and makes the data file
  // object of its kind; null with the error recorded in Services.
  static std::unique_ptr<TVlmDataFile>
  OpenFile(TVlmServices &Services, std::unique_ptr<TVlmClientStorage> Storage, bool ReadOnly, bool Exclusive);

  // --- slots 0..7 (IsOpen: the storage's, see TVlmTableFile)
  virtual bool CanDelete() const = 0;
  virtual int64_t StorageSize() const = 0;
  virtual int32_t RecordCount() const = 0;
  virtual int32_t GetIndexNamesPos() const = 0;
  virtual int32_t GetIndexNamesSize() const = 0;
  virtual int32_t GetRecordCountPos() const = 0;
  virtual int32_t GetNextRecordIdPos() const = 0;

  // --- slots 8..17
  // Reads the header and fills Defs (opening the client storage first when
  // needed). Cryptor: the method and password the caller supplies (none:
  // an unprotected table). 0, or 1 (cannot open), 2, 38 (wrong password or
  // damaged signature), 117 (cipher method), 124 (not a heap file of level 5
  // or 6), 134 (corrupt header), 138 (unknown collation), negated.
  [[nodiscard]] virtual TVlmResult Open(bool ReadOnly, bool Exclusive, const TVlmTableCryptor *Cryptor,
                                        TVlmTableDefs &Defs) = 0;
  // Creates the file (it must not exist: 72) and writes a complete header
  // for Defs at Level (5 or 6). 0, or 3, 72, 117, 134, 186, negated; on
  // failure the file is removed again.
  [[nodiscard]] virtual TVlmResult NewFile(int16_t Level, const TVlmTableCryptor *Cryptor,
                                           const TVlmTableDefs &Defs) = 0;
  // Frees the page site and closes the client storage (unflushed changes are
  // lost: Flush first, 0 or -3; UpdateDir as TVlmTableFile's).
  virtual void Close() { CloseStorage(); }
  [[nodiscard]] virtual TVlmResult Clear() = 0;
  virtual void Truncate() {}
  // Discards unflushed changes and rereads the cached header fields.
  virtual void Undo() { UndoStorage(); }
  // Drops the cache (another process may have changed the file) and rereads
  // the cached header fields.
  virtual void Invalidate() { InvalidateStorage(); }
  virtual bool CanAppend() const { return RecordCount() < 2147483647; }

  // --- slots 18..25: see the implementations for the record-number rules.
  virtual int32_t GetFirstRecordNo() = 0;
  virtual int32_t GetNextRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetPrevRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetLastRecordNo() = 0;
  // Whether a record has the number RecNo: 1..RecordCount here (dense
  // numbering); files that number records by id look it up. Records no
  // error.
  virtual bool HasRecordNo(int32_t RecNo) { return RecNo >= 1 && RecNo <= RecordCount(); }
  // Buffer: RecordSize() bytes.
  [[nodiscard]] virtual TVlmResult ReadRecord(int32_t RecNo, uint8_t *Buffer) = 0;
  [[nodiscard]] virtual TVlmResult WriteRecord(int32_t RecNo, const uint8_t *Buffer) = 0;
  // The new record's number, or a negated engine code.
  [[nodiscard]] virtual int32_t InsertRecord(const uint8_t *RecBuffer) = 0;
  [[nodiscard]] virtual TVlmResult DeleteRecord(int32_t RecNo) = 0;

  // --- slots 26..28: the index names area <-> IndexNames().
  [[nodiscard]] virtual TVlmResult ReadIndexNames();
  // Refuses (134, nothing written) more than 50 names or a name over 44
  // characters.
  [[nodiscard]] virtual TVlmResult WriteIndexNames();
  // Removes name IndexNo (from 1) from the list.
  virtual void DeleteIndexName(int IndexNo);

  // --- the auto-increment counter in the header
  [[nodiscard]] int32_t ReadNextRecordId();
  [[nodiscard]] TVlmResult WriteNextRecordId(int32_t RecordId);
  // The stored value, stored again plus one; a negated code on failure.
  [[nodiscard]] int32_t ObtainNewRecordId();
  // Stores RecordId again when the stored value is RecordId + 1.
  [[nodiscard]] TVlmResult RevokeRecordId(int32_t RecordId);
  void SetNextRecordId(int32_t Value) { FNextRecordId = Value; }
  int32_t NextRecordId() const { return FNextRecordId; }

  int16_t Version() const { return FLevel; }
  uint32_t RecordSize() const { return FRecordSize; }
  int32_t RecordIdPosition() const { return FRecordIdPosition; }
  std::vector<std::string> &IndexNames() { return FIndexNames; }
  TLxFileSystem &FileSystem() const { return FStorage->FileSystem(); }
  const std::string &FileName() const { return FStorage->Name(); }
  // The signature written by NewFile; random unless set before.
  void SetSignature(const std::string &Value) { FSignature = Value; }
  // The method the open file is encrypted with.
  TLxEncryptionMethod EncryptionMethod() const { return FCryptor.FEncryptionMethod; }
  const std::string &Signature() const { return FSignature; }

  // Byte transfer at a file position through the page cache. Reads: 0 or
  // -2 (also beyond the stored pages); writes extend the file: 0 or -3.
  using TVlmTableFile::ReadBytes;
  using TVlmTableFile::WriteBytes;

protected:
  static constexpr int32_t kPageSize = 4096;
  // Opens the client storage in pages of 4096 bytes unless it is open; 0 or
  // -1.
  TVlmResult OpenDataStorage(bool ReadOnly, bool Exclusive);
  // Checks the method against the level and the supplied password against
  // the stored one; 0 or the negated code.
  TVlmResult CheckMethod(TLxEncryptionMethod Method, int16_t Level);
  // Refuses a level this engine does not write (117); 0 otherwise.
  TVlmResult CheckNewLevel(int16_t Level);
  // Checks the level (above 6: 134, below 5: OldLevelCode) and the method,
  // takes them, then reads the index names and the descriptor (below).
  int64_t ReadHeaderFields(int16_t Level, uint8_t MethodCode, int16_t OldLevelCode, int32_t LengthPos,
                           const TVlmTableCryptor *Cryptor, TVlmTableDefs &Defs);
  // Reads the descriptor block at LengthPos (length word, then the block)
  // and fills Defs; the file position after it, or a negated code.
  int64_t ReadDescriptor(int32_t LengthPos, int16_t Level, const TVlmTableCryptor *Cryptor,
                         TVlmTableDefs &Defs);
  // The header bytes from the index names area on: names, length, padded
  // descriptor. Raises EVlmEngine.
  std::string EncodeHeaderTail(int32_t LengthPos, int16_t Level, const TVlmTableCryptor *Cryptor,
                               const TVlmTableDefs &Defs);
  // The steps every kind of data file takes to create its file: checks the
  // cipher, encodes the header tail (into Tail), refuses an existing file,
  // makes the storage and takes level, cipher and record layout over.
  TVlmResult BeginNewFile(int32_t LengthPos, int16_t Level, const TVlmTableCryptor *Cryptor,
                          const TVlmTableDefs &Defs, std::string &Tail);
  // Undoes and removes a file whose creation failed; returns Result.
  TVlmResult AbandonNewFile(TVlmResult Result);
  // Runs Body (returning an integer result) turning exceptions into
  // recorded errors: an engine error is recorded with its own code and
  // message (the signal answers what is recorded already); anything else
  // is the file's Fallback error naming the file (its read, write or
  // header error).
  template <class F> auto Guard(int16_t Fallback, F Body) -> decltype(Body());
  void TakeRecordLayout(const TVlmTableDefs &Defs);

  int16_t FLevel = kVlmNewestLevel;
  TVlmTableCryptor FCryptor;
  std::string FPassword;
  std::vector<std::string> FIndexNames;
  int32_t FNextRecordId = 0;
  int64_t FFileSize = 0;
  uint32_t FRecordSize = 0;
  int32_t FRecordIdPosition = -1;
  std::string FSignature;
};

// The lowest level this engine reads.
constexpr int16_t kVlmOldestReadableLevel = 5;
// The table name of a data file name: without directory and without a
// ".vlmt" or ".dat" extension.
std::string VlmTableNameOfFile(const std::string &FileName);

template <class F> auto TVlmDataFile::Guard(int16_t Fallback, F Body) -> decltype(Body()) {
  try {
    return Body();
  } catch (...) {
    if (VlmCurrentExceptionIsEngine())
      return static_cast<decltype(Body())>(VlmRecordException(*FServices));
    return static_cast<decltype(Body())>(Error(Fallback, {FileName()}));
  }
}
