// VlmLocks: the lock file ("net file"), its move file, and the redo log of a
// table. Several sessions, in one process or several, coordinate a table
// through its lock file; the redo log lets a table's changes be rolled back,
// also by another session when the writer died.
//
// Lock file (little-endian, packed). Header, 30 bytes at offset 0:
//   off size field
//    0   4   Tag           0x834BCF55 (bytes 55 CF 4B 83)
//    4   2   Version       7
//    6   8   ChangeCount   +1 whenever an upgrade or write lock is released
//   14   2   IndexCount    indexes of the table, as last published
//   16   2   ReadLocks     18 2 UpgradeLocks (0/1)   20 2 WriteLocks (0/1)
//   22   2   LockWaiters   24 2 WriteWaiters
//   26   2   ItemCount     slots in the file, used or free
//   28   2   SessionCount  live sessions
// Slot i, 56 bytes at 30 + 56 x i:
//    0   8   Id            session id; 0 = free slot
//    8  41   Name          length byte + up to 40 8-bit characters
//   49   1   TableLock     TVlmTableLockType held
//   50   1   DesiredLock   lock waited for, or 0
//   51   4   EditRecNo     record being edited, or 0
//   55   1   VitalSign     255; never read as data: its owner holds a
//                          byte-range lock on it while logged in
// Bytes 0..3 are locked as the file mutex around every read-modify-write.
// Only the first 55 bytes of a slot are written after the owner took it.
//
// Move file: 8-byte entries appended at the end, ToRecNo then FromRecNo
// (signed 32-bit each): the record that was at FromRecNo is now at ToRecNo.
//
// Redo log: an 8-byte header, magic 0xE0D0C0B0 (bytes B0 C0 D0 E0) and a
// 32-bit 0, then entries in the order of the actions:
//   kind (1 byte: TVlmTableActionKind)  number (int32: record number, or the
//   column number of kinds 3 and 4)  payload  length (int32: the bytes of
//   kind + number + payload)
// Payloads: insert none; update and delete the record buffer (exactly the
// record size); blob the 8-bit bytes of the value; wide memo its UTF-16 code
// units. The blob entries of an update or delete follow its record entry.
// The header's 0 doubles as the length that stops a backward walk.
//
// Errors are raised as EVlmEngine: 106 login failed, 109 contradictory
// locks, 110 the file mutex or a lock-file transfer failed, 115 the lock
// file cannot be created, 185 a lock file of another kind, 2 a damaged redo
// log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/VlmStream.h"

class TLxFileSystem;
class TLxFileSystemStream;

enum TVlmTableLockType : uint8_t { tltNone = 0, tltRead = 1, tltUpgrade = 2, tltWrite = 3 };
enum TVlmTableActionKind : uint8_t {
  takInsert = 0,
  takUpdate = 1,
  takDelete = 2,
  takBlob = 3,
  takWideMemo = 4
};

constexpr uint32_t kVlmLockFileTag = 0x834BCF55u;
constexpr uint16_t kVlmLockFileVersion = 7;
constexpr int32_t kVlmLockHeaderSize = 30;
constexpr int32_t kVlmLockSlotSize = 56;
constexpr int32_t kVlmLockSlotDataSize = 55; // all but VitalSign
constexpr int32_t kVlmLockSlotNameMax = 40;
constexpr uint32_t kVlmRedoLogMagic = 0xE0D0C0B0u;
constexpr int32_t kVlmRedoLogHeaderSize = 8;
constexpr int32_t kVlmMaxUserInfo = 1000;

// The lock file's header as stored.
struct TVlmTableLockData {
  uint32_t Tag = 0;
  uint16_t Version = 0;
  int64_t ChangeCount = 0;
  uint16_t IndexCount = 0;
  uint16_t ReadLocks = 0;
  uint16_t UpgradeLocks = 0;
  uint16_t WriteLocks = 0;
  uint16_t LockWaiters = 0;
  uint16_t WriteWaiters = 0;
  uint16_t ItemCount = 0;
  uint16_t SessionCount = 0;

  void Decode(const uint8_t *Bytes);
  void Encode(uint8_t *Bytes) const;
};

// One session slot as stored. Name is 8-bit text of at most 40 characters
// (a longer stored length byte is clamped to 40).
struct TVlmSessionLockData {
  int64_t Id = 0;
  std::string Name;
  uint8_t TableLock = 0;
  uint8_t DesiredLock = 0;
  int32_t EditRecNo = 0;
  uint8_t VitalSign = 0;

  void Decode(const uint8_t *Bytes); // 55 bytes
  void Encode(uint8_t *Bytes) const; // 56 bytes
};

// One entry of GetLockInfo, 276 bytes as laid out in memory.
struct TVlmUserInfo {
  uint8_t NameLength;
  char Name[255];
  uint32_t SessionId; // low 32 bits
  uint8_t Used;       // 1 when the slot is used
  uint8_t Reserved1[3];
  int32_t Lock; // 0 none, 1 read, 2 upgrade, -1 write
  int32_t Reserved2;
  int32_t EditRecNo;
};
static_assert(sizeof(TVlmUserInfo) == 276, "a user info entry is 276 bytes");

// The answer of GetLockInfo. At most kVlmMaxUserInfo slots are reported
// (entries 0 .. min(ItemCount, 1000) - 1); the counts cover the whole file.
struct TVlmTableUsage {
  int32_t ItemCount, UserCount, ReadCount, UpgradeCount, WriteCount, WaitCount, WaitWriteCount, UpdateCount;
  TVlmUserInfo UserInfo[kVlmMaxUserInfo];
};

// File names. Level 6 and above: ".vlml" / ".vlmv" / ".vlmr"; older
// levels: ".rnt" / ".rmv" / ".rtr" for relation tables, ".net" / ".mov" /
// ".tra" for the others. Lock and move file: BaseFileName followed by the
// extension. Redo log: TableName with the extension of its file name
// replaced (added when it has none).
std::string VlmLockFileName(const std::string &BaseFileName, int TableLevel, bool IsRelTable);
std::string VlmMoveFileName(const std::string &BaseFileName, int TableLevel, bool IsRelTable);
std::string VlmRedoLogName(const std::string &TableName, int TableLevel, bool IsRelTable);

// A snapshot of a lock file read without logging in (for tools): the
// header, every whole slot and whether its owner is alive.
struct TVlmLockFileState {
  TVlmTableLockData Header;
  std::vector<TVlmSessionLockData> Slots;
  std::vector<bool> Alive;
  int64_t FileSize = 0;
};
// Reads FileName of FileSystem (shared, read and write, so the liveness
// trials can lock). Raises EVlmEngine 1 when it cannot be opened, 185 when
// it is no lock file.
TVlmLockFileState VlmReadLockFileState(TLxFileSystem &FileSystem, const std::string &FileName);

// One session's login to one table's lock file.
//
// Thread-safety: none of its own. Used by its session's thread and by the
// catalog's unlock thread under the catalog's lock. Two objects (even in one
// process) exclude each other through the file's byte-range locks.
class TVlmLockFile {
public:
  using THijackEvent = std::function<void()>;

  explicit TVlmLockFile(TLxFileSystem &AFileSystem);
  // Logs out (best effort).
  ~TVlmLockFile();
  TVlmLockFile(const TVlmLockFile &) = delete;
  TVlmLockFile &operator=(const TVlmLockFile &) = delete;

  // Set before LogIn. The name is 8-bit text; it is cut to 40 characters.
  void SetSessionId(int64_t Value) { FSessionId = Value; }
  void SetSessionName(const std::string &Value) { FSessionName = Value; }
  // Called when a session check removed dead sessions.
  void SetOnHijack(THijackEvent Value) { FOnHijack = std::move(Value); }

  // Opens or creates the lock file and the move file and takes a slot.
  // Raises 115 (cannot create the lock file), 106 (any other failure,
  // including a refused vital-sign lock), 185 (another tag or version).
  void LogIn(const std::string &BaseFileName, int TableLevel, bool IsRelTable);
  // Gives the slot back; the last session deletes both files. Answers
  // whether this session was the last. Nothing when not logged in.
  bool LogOut();
  bool IsLoggedIn() const { return FSessionDataPos >= 0; }

  // Changes the own table lock from FromLock to ToLock; with Immediate
  // false it waits (up to MaxWaitTries tries of 2 to 6 ms). Whether granted.
  [[nodiscard]] bool LockTable(TVlmTableLockType FromLock, TVlmTableLockType ToLock, bool Immediate);
  // Releases FromLock and takes the weaker ToLock without any check.
  void UnlockTable(TVlmTableLockType FromLock, TVlmTableLockType ToLock);
  // UnlockTable only when another session waits; whether it released.
  bool UnlockTableIfRequired(TVlmTableLockType FromLock, TVlmTableLockType ToLock);
  // True when this session is the only live one; the file mutex then stays
  // taken until UnlockExclusive.
  [[nodiscard]] bool LockExclusive();
  void UnlockExclusive();

  [[nodiscard]] bool LockRecord(int32_t RecordNo);
  void UnlockRecord(int32_t RecordNo);
  int32_t GetLockedRecord() const { return FSessionLockData.EditRecNo; }
  void SwitchRecordLock(int32_t FromRecNo, int32_t ToRecNo);

  // Whether another session released an upgrade or write lock since this
  // one last synchronised (SetSessionChangeCount).
  bool CheckUpdate();
  int64_t SessionChangeCount() const { return FChangeCount; }
  void SetSessionChangeCount(int64_t Value) { FChangeCount = Value; }

  // Appends a move to the move file; this session never reads it back.
  void AddRecordMove(int32_t FromRecNo, int32_t ToRecNo);
  // The next move of another session, in the order they were made; false
  // when there is none.
  [[nodiscard]] bool ReadRecordMove(int32_t &FromRecNo, int32_t &ToRecNo);

  int32_t ReadLockWaiters();
  void WriteIndexCount(int32_t IndexCount);
  void GetLockInfo(TVlmTableUsage &TableUsage);
  // The session check: clears the slots of dead sessions, recounts the
  // header and calls OnHijack when it removed one. Whether it did.
  bool CheckSessions();

  int64_t SessionId() const { return FSessionId; }
  const std::string &SessionName() const { return FSessionName; }
  int64_t TableChangeCount() const { return FTableLockData.ChangeCount; }
  int32_t TableIndexCount() const { return FTableLockData.IndexCount; }
  int32_t TableRecordCount() const { return 0; }
  TVlmTableLockType TableLock() const { return FTableLock; }
  int32_t SessionCount() const { return FTableLockData.SessionCount; }
  // Index of the own slot, -1 before login.
  int32_t SessionDataPos() const { return FSessionDataPos; }
  const std::string &LockFileName() const { return FLockFileName; }
  const std::string &MoveFileName() const { return FMoveFileName; }

  // Waiting limits: tries of a waiting LockTable (4000) and how long the
  // file mutex is waited for while another session holds it (20000 ms).
  void SetWaitLimits(int32_t MaxWaitTries, int32_t MutexTimeoutMs) {
    FMaxWaitTries = MaxWaitTries;
    FMutexTimeoutMs = MutexTimeoutMs;
  }

private:
  class TMutexGuard;

  void OpenLockFile();
  void OpenMoveFile();
  void CloseFiles();
  void EnterFile();
  void LeaveFile();
  void ReadHeader();
  void WriteHeader();
  void ReadOwnSlot();
  void WriteOwnSlot(int32_t Bytes = kVlmLockSlotDataSize);
  void WriteSlot(int32_t Index, const TVlmSessionLockData &Slot, int32_t Bytes);
  bool ReadSlot(int32_t Index, TVlmSessionLockData &Slot);
  int64_t LockFileSize();
  bool TryLock(TVlmTableLockType FromLock, TVlmTableLockType ToLock);
  void ReleaseInMemory(TVlmTableLockType FromLock);
  bool TryLockRecord(int32_t RecordNo);
  int32_t SlotsInFile();
  int64_t VitalSignOffset(int32_t Index) const;
  [[noreturn]] void RaiseLocking(const std::string &Detail);
  int32_t Handle() const;

  TLxFileSystem *FFileSystem; // borrowed
  int64_t FSessionId = 0;
  std::string FSessionName;
  std::unique_ptr<TLxFileSystemStream> FNetFile;
  std::unique_ptr<TLxFileSystemVlmStream> FMovFile;
  std::string FLockFileName;
  std::string FMoveFileName;
  int64_t FChangeCount = 0;
  TVlmTableLockData FTableLockData;
  TVlmTableLockType FTableLock = tltNone;
  int32_t FSessionDataPos = -1;
  TVlmSessionLockData FSessionLockData;
  int64_t FMovePos = 0;
  std::set<int64_t> FOwnMoves; // own entries not yet passed by FMovePos
  int16_t FEntered = 0;
  bool FVitalLocked = false;
  THijackEvent FOnHijack;
  int32_t FMaxWaitTries = 4000;
  int32_t FMutexTimeoutMs = 20000;
};

// One value of a blob or memo column in the redo log.
struct TVlmBlobData {
  int32_t FieldNo = 0;
  std::string AnsiData;
  std::u16string WideData;
};
using TVlmBlobDataList = std::vector<TVlmBlobData>;

// The redo log of one table while a transaction is active.
//
// Thread-safety: one thread at a time.
class TVlmRedoLog {
public:
  // FileSystem is the table data file's (borrowed).
  TVlmRedoLog(TLxFileSystem &FileSystem, const std::string &TableName, int TableLevel, bool IsRel,
              int32_t RecordSize);
  ~TVlmRedoLog();
  TVlmRedoLog(const TVlmRedoLog &) = delete;
  TVlmRedoLog &operator=(const TVlmRedoLog &) = delete;

  // Creates the file (an existing one is cut), opened without sharing,
  // with its header; position 8. With Sync the header is made durable
  // (3 when that fails): a page journal found beside the log after a
  // power loss belongs to the transaction the log names. The stream's
  // result.
  [[nodiscard]] int16_t NewFile(bool Sync = false);
  // Opens an existing log: the stream's error, -1 for another magic, else
  // 0. The position becomes the end of its last complete entry: a torn
  // entry at the end (the writer died while appending) is ignored.
  [[nodiscard]] int16_t Open();
  // Append one action (and its blob entries); the stream's result.
  [[nodiscard]] int16_t LogInsert(int32_t RecordNo);
  [[nodiscard]] int16_t LogUpdate(int32_t RecordNo, const void *RecBuffer,
                                  const TVlmBlobDataList &BlobDataList);
  [[nodiscard]] int16_t LogDelete(int32_t RecordNo, const void *RecBuffer,
                                  const TVlmBlobDataList &BlobDataList);
  // Steps back over the previous action; false at the start of the log.
  // Raises EVlmEngine 2 (with the log's name) for an entry that is not
  // well formed, rather than undo garbage.
  [[nodiscard]] bool ReadPriorAction();
  void Close();
  // Cuts the log at Pos (the end of an action; actions behind it were
  // undone) and goes on from there; the stream's result.
  [[nodiscard]] int16_t CutAt(int64_t Pos);
  // Closes and deletes the file; the stream's result.
  int16_t Erase();

  const std::string &FileName() const { return FFileName; }
  int64_t Position() const { return FPosition; }
  TVlmTableActionKind LastActionKind() const { return FLastActionKind; }
  int32_t LastActionRecordNo() const { return FLastActionRecordNo; }
  const std::vector<uint8_t> &LastActionRecBuffer() const { return FLastActionRecBuffer; }
  const TVlmBlobDataList &LastActionBlobs() const { return FLastActionBlobs; }

private:
  int16_t Append(TVlmTableActionKind Kind, int32_t Number, const void *Payload, int32_t PayloadSize);
  int16_t AppendBlobs(const TVlmBlobDataList &BlobDataList);
  // Whether an entry of Length bytes with Kind and Number is well formed.
  bool ValidEntry(int64_t Start, int32_t Length, uint8_t Kind, int32_t Number) const;
  [[noreturn]] void RaiseDamaged();

  TLxFileSystem &FFileSystem;
  std::unique_ptr<TLxFileSystemVlmStream> FLogFile;
  std::string FFileName;
  int32_t FRecordSize;
  int64_t FPosition = 0;
  TVlmTableActionKind FLastActionKind = takInsert;
  int32_t FLastActionRecordNo = 0;
  std::vector<uint8_t> FLastActionRecBuffer;
  TVlmBlobDataList FLastActionBlobs;
};
