/*
 * Coordinates sessions that share one table through a lock file: a header of shared counters
 * followed by one slot per session, each slot holding the session's Id, name, table lock, awaited
 * lock and edited record, plus a vital-sign byte its owner keeps byte-range locked while it lives.
 * Every read-modify-write of header or slots happens inside a mutex taken as a byte-range lock on
 * the file's first four bytes, entered reentrantly through EnterFile and LeaveFile or TMutexGuard.
 * A move file collects 8-byte record-move entries that the other sessions read after their own
 * position. TVlmRedoLog appends row actions whose entries can be walked backwards for undo.
 */
#include "engine/storage/VlmLocks.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/storage/lxMemory.h"

// The login protocol, and why it is safe against concurrent logins and the
// last logout of other sessions (numbered as the code performs them):
//  1. OpenLockFile: open the file at the path; when it is missing, create it
//     with O_CREAT|O_EXCL (a second creator gets "exists" and opens it
//     instead), so no creator ever truncates a file another session uses.
//  2. OpenLockFile: enter the file mutex, then verify that the open file is
//     still the one at the path (device, inode, link count). A session that
//     logged out last deletes the file while it holds the mutex, so a file
//     found deleted or replaced here is left and step 1 runs again.
//  3. OpenLockFile: an empty file gets its header, under the mutex; a file of
//     another tag or version is refused (185) and left unchanged.
//  4. LogIn: the vital-sign byte of the chosen slot is locked BEFORE the slot
//     is written, so a slot with an Id always has a live owner or a dead
//     process behind it, never a live session without its lock.
//  5. LogIn: the move file is opened (created with O_CREAT|O_EXCL) before
//     the mutex is left, so it cannot be deleted between.
//  6. LogOut: the last session deletes the move file and the lock file while
//     it still holds the mutex; closing the handle then releases it.

namespace {

// Bounds the open-or-create loops of OpenLockFile and OpenMoveFile, so a file that vanishes again
// and again ends in a login error instead of an endless loop.
constexpr int32_t kMaxOpenAttempts = 100;
// The highest column number a blob or wide-memo entry of the redo log may carry; ValidEntry
// rejects larger ones.
constexpr int32_t kMaxRedoColumnNo = 32767;

void SleepRetry() {
  // Each thread seeds its own generator once, so pauses of 2 to 6 ms differ between contending
  // sessions instead of retrying in step.
  thread_local std::minstd_rand random{std::random_device{}()};
  std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 5));
}

std::string ExtensionFor(int TableLevel, bool IsRelTable, const char *Current, const char *Rel,
                         const char *Other) {
  // Tables of level 6 and above take the Current extension whatever IsRelTable says; lower levels
  // choose between Rel and Other.
  if (TableLevel >= 6)
    return Current;
  return IsRelTable ? Rel : Other;
}

// The two error codes treated as a missing file; any other failure to open is reported at once.
bool IsNotFound(int32_t Error) { return Error == 2 || Error == 3; }

[[noreturn]] void RaiseLoginError(const std::string &Detail) {
  throw EVlmEngine::CreateMsg(vecLoginError, VlmMessageText(vecLoginError) + ": " + Detail);
}

} // namespace

// --- records ---

void TVlmTableLockData::Decode(const uint8_t *Bytes) {
  // Reads the header fields at fixed byte offsets, the inverse of Encode; the 64-bit change count
  // fills offsets 6 to 13.
  TLxMemory m(static_cast<const void *>(Bytes), kVlmLockHeaderSize);
  Tag = m.ReadUInt32(0);
  Version = m.ReadUInt16(4);
  ChangeCount = m.ReadInt64(6);
  IndexCount = m.ReadUInt16(14);
  ReadLocks = m.ReadUInt16(16);
  UpgradeLocks = m.ReadUInt16(18);
  WriteLocks = m.ReadUInt16(20);
  LockWaiters = m.ReadUInt16(22);
  WriteWaiters = m.ReadUInt16(24);
  ItemCount = m.ReadUInt16(26);
  SessionCount = m.ReadUInt16(28);
}

void TVlmTableLockData::Encode(uint8_t *Bytes) const {
  TLxMemory m(static_cast<void *>(Bytes), kVlmLockHeaderSize);
  m.WriteUInt32(0, Tag);
  m.WriteUInt16(4, Version);
  m.WriteInt64(6, ChangeCount);
  m.WriteUInt16(14, IndexCount);
  m.WriteUInt16(16, ReadLocks);
  m.WriteUInt16(18, UpgradeLocks);
  m.WriteUInt16(20, WriteLocks);
  m.WriteUInt16(22, LockWaiters);
  m.WriteUInt16(24, WriteWaiters);
  m.WriteUInt16(26, ItemCount);
  m.WriteUInt16(28, SessionCount);
}

void TVlmSessionLockData::Decode(const uint8_t *Bytes) {
  TLxMemory m(static_cast<const void *>(Bytes), kVlmLockSlotDataSize);
  Id = m.ReadInt64(0);
  // The stored length byte may say up to 255: the slot holds 40 characters.
  size_t length = std::min<size_t>(m.ReadUInt8(8), kVlmLockSlotNameMax);
  // The name bytes start right after the length byte; with the cap the read stays inside the slot
  // data.
  Name.assign(reinterpret_cast<const char *>(Bytes + 9), length);
  TableLock = m.ReadUInt8(49);
  DesiredLock = m.ReadUInt8(50);
  EditRecNo = m.ReadInt32(51);
}

void TVlmSessionLockData::Encode(uint8_t *Bytes) const {
  TLxMemory m(static_cast<void *>(Bytes), kVlmLockSlotSize);
  // The whole slot, vital-sign area included, is zeroed first, so name bytes past the stored
  // length are always written as zeros.
  m.FillBytes(0, kVlmLockSlotSize, 0);
  m.WriteInt64(0, Id);
  // A longer name is cut to kVlmLockSlotNameMax characters, and the length byte then matches what
  // was written.
  std::string name = Name.substr(0, kVlmLockSlotNameMax);
  m.WriteUInt8(8, static_cast<uint8_t>(name.size()));
  m.WriteBytes(9, name.data(), name.size());
  m.WriteUInt8(49, TableLock);
  m.WriteUInt8(50, DesiredLock);
  m.WriteInt32(51, EditRecNo);
  m.WriteUInt8(55, VitalSign);
}

// --- names ---

std::string VlmLockFileName(const std::string &BaseFileName, int TableLevel, bool IsRelTable) {
  // For example BaseFileName "orders" becomes "orders.vlml" at level 6; at a lower level it
  // becomes "orders.rnt" for a rel table and "orders.net" otherwise.
  return BaseFileName + ExtensionFor(TableLevel, IsRelTable, ".vlml", ".rnt", ".net");
}

std::string VlmMoveFileName(const std::string &BaseFileName, int TableLevel, bool IsRelTable) {
  // Appended like the lock file's: replacing "the part from the last dot"
  // would make every table of a container such as "data.v2" share one file.
  return BaseFileName + ExtensionFor(TableLevel, IsRelTable, ".vlmv", ".rmv", ".mov");
}

std::string VlmRedoLogName(const std::string &TableName, int TableLevel, bool IsRelTable) {
  std::string ext = ExtensionFor(TableLevel, IsRelTable, ".vlmr", ".rtr", ".tra");
  // Only a dot inside the last path component is replaced: at level 6 "data.v2/orders" has no such
  // dot and becomes "data.v2/orders.vlmr", while "orders.dat" becomes "orders.vlmr".
  size_t nameStart = TableName.find_last_of("/\\");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t dot = TableName.rfind('.');
  if (dot == std::string::npos || dot < nameStart)
    return TableName + ext;
  return TableName.substr(0, dot) + ext;
}

// --- TVlmLockFile ---

class TVlmLockFile::TMutexGuard {
public:
  // Enters on construction and leaves on destruction, so every return or exception path undoes
  // exactly one EnterFile; a failing EnterFile already left on its own.
  explicit TMutexGuard(TVlmLockFile &AOwner) : FOwner(AOwner) { FOwner.EnterFile(); }
  ~TMutexGuard() { FOwner.LeaveFile(); }
  TMutexGuard(const TMutexGuard &) = delete;
  TMutexGuard &operator=(const TMutexGuard &) = delete;

private:
  TVlmLockFile &FOwner;
};

TVlmLockFile::TVlmLockFile(TLxFileSystem &AFileSystem) : FFileSystem(&AFileSystem) {}

// LogOut may raise, for example when the mutex stays taken; the destructor swallows that and still
// closes both files.
TVlmLockFile::~TVlmLockFile() {
  try {
    LogOut();
  } catch (...) {
    // best effort: the process's locks die with the handles below
  }
  CloseFiles();
}

int32_t TVlmLockFile::Handle() const { return FNetFile->Handle(); }

int64_t TVlmLockFile::VitalSignOffset(int32_t Index) const {
  // The vital-sign byte follows the data part of slot Index: for Index 2 it lies at header size +
  // 2 slot sizes + slot data size.
  return kVlmLockHeaderSize + int64_t{kVlmLockSlotSize} * Index + kVlmLockSlotDataSize;
}

void TVlmLockFile::RaiseLocking(const std::string &Detail) {
  throw EVlmEngine::CreateMsg(vecLockingError, VlmMessageText(vecLockingError) + ": " + Detail);
}

void TVlmLockFile::CloseFiles() {
  FMovFile.reset();
  FNetFile.reset(); // closing the handle drops every lock it held
  // The counters are reset to match the state once the handle is gone: no mutex, no vital-sign
  // lock and no slot.
  FEntered = 0;
  FVitalLocked = false;
  FSessionDataPos = -1;
}

int64_t TVlmLockFile::LockFileSize() {
  try {
    return FFileSystem->GetFileSize(Handle());
  } catch (const Exception &e) {
    RaiseLocking(e.Message());
  }
}

void TVlmLockFile::EnterFile() {
  Require(FNetFile != nullptr, "TVlmLockFile: no lock file open");
  // Re-entry only counts, so nested guards (CheckSessions inside LogOut, UnlockTable inside
  // UnlockTableIfRequired) lock the file once and unlock it when the count returns to 0.
  if (FEntered > 0) {
    ++FEntered;
    return;
  }
  // The wait for the mutex is bounded by FMutexTimeoutMs, and each contended try pauses through
  // SleepRetry.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FMutexTimeoutMs);
  for (;;) {
    int32_t answer = FFileSystem->LockFile(Handle(), 0, 4, true);
    if (answer == 1)
      break;
    // Only contention (0) is worth waiting for; any other answer is an error.
    if (answer < 0)
      RaiseLocking(VlmFormat("the mutex of net file \"%s\" cannot be locked (%d)",
                             {FLockFileName, FFileSystem->GetLastError()}));
    if (std::chrono::steady_clock::now() >= deadline)
      RaiseLocking(VlmFormat("the mutex of net file \"%s\" stayed taken", {FLockFileName}));
    SleepRetry();
  }
  FEntered = 1;
  try {
    // Other sessions may have changed header and slots while the mutex was free, so the header is
    // reread on every first entry; a logged-in session also checks tag and version and reloads its
    // own slot.
    ReadHeader();
    if (FSessionDataPos >= 0) {
      if (FTableLockData.Tag != kVlmLockFileTag || FTableLockData.Version != kVlmLockFileVersion)
        RaiseLocking(VlmFormat("net file \"%s\" is damaged", {FLockFileName}));
      ReadOwnSlot();
    }
  } catch (...) {
    // A failed reread leaves the mutex before rethrowing, so the entry count goes back to 0.
    LeaveFile();
    throw;
  }
}

void TVlmLockFile::LeaveFile() {
  if (FEntered <= 0 || !FNetFile)
    return;
  // Only the outermost leave unlocks the mutex bytes.
  if (--FEntered == 0)
    FFileSystem->UnlockFile(Handle(), 0, 4, true);
}

void TVlmLockFile::ReadHeader() {
  uint8_t bytes[kVlmLockHeaderSize] = {};
  int32_t got = FFileSystem->FileRead(Handle(), 0, bytes, kVlmLockHeaderSize);
  if (got < 0)
    RaiseLocking(VlmFormat("net file \"%s\" cannot be read", {FLockFileName}));
  if (got < kVlmLockHeaderSize)
    std::memset(bytes, 0, sizeof bytes); // no header yet (or a cut one): tag 0
  FTableLockData.Decode(bytes);
}

void TVlmLockFile::WriteHeader() {
  uint8_t bytes[kVlmLockHeaderSize];
  FTableLockData.Encode(bytes);
  // A short write is treated like an error answer.
  if (FFileSystem->FileWrite(Handle(), 0, bytes, kVlmLockHeaderSize) != kVlmLockHeaderSize)
    RaiseLocking(VlmFormat("net file \"%s\" cannot be written", {FLockFileName}));
}

bool TVlmLockFile::ReadSlot(int32_t Index, TVlmSessionLockData &Slot) {
  uint8_t bytes[kVlmLockSlotDataSize];
  int64_t pos = kVlmLockHeaderSize + int64_t{kVlmLockSlotSize} * Index;
  // A short read answers false, so a slot beyond the file's end counts as absent.
  if (FFileSystem->FileRead(Handle(), pos, bytes, kVlmLockSlotDataSize) != kVlmLockSlotDataSize)
    return false;
  Slot.Decode(bytes);
  return true;
}

// Bytes sets how much of the encoded slot reaches the file: kVlmLockSlotSize writes the vital-sign
// area too, and kVlmLockSlotDataSize writes only the data before it.
void TVlmLockFile::WriteSlot(int32_t Index, const TVlmSessionLockData &Slot, int32_t Bytes) {
  uint8_t bytes[kVlmLockSlotSize];
  Slot.Encode(bytes);
  int64_t pos = kVlmLockHeaderSize + int64_t{kVlmLockSlotSize} * Index;
  if (FFileSystem->FileWrite(Handle(), pos, bytes, Bytes) != Bytes)
    RaiseLocking(VlmFormat("net file \"%s\" cannot be written", {FLockFileName}));
}

void TVlmLockFile::ReadOwnSlot() {
  if (!ReadSlot(FSessionDataPos, FSessionLockData))
    RaiseLocking(VlmFormat("net file \"%s\" cannot be read", {FLockFileName}));
}

void TVlmLockFile::WriteOwnSlot(int32_t Bytes) { WriteSlot(FSessionDataPos, FSessionLockData, Bytes); }

int32_t TVlmLockFile::SlotsInFile() {
  int64_t size = LockFileSize();
  // Slots are bounded both by whole slots present and by the header's ItemCount: with room for 2.5
  // slots and ItemCount 3 the answer is 2, and a file shorter than the header has none.
  int64_t whole = size < kVlmLockHeaderSize ? 0 : (size - kVlmLockHeaderSize) / kVlmLockSlotSize;
  return static_cast<int32_t>(std::min<int64_t>({whole, FTableLockData.ItemCount}));
}

void TVlmLockFile::OpenLockFile() {
  for (int32_t attempt = 0;; ++attempt) {
    if (attempt >= kMaxOpenAttempts)
      RaiseLoginError(VlmFormat("net file \"%s\" keeps vanishing", {FLockFileName}));
    // No sharing is denied, since every session of the table keeps this file open at the same
    // time.
    int32_t handle = FFileSystem->OpenFile(FLockFileName, lfmOpenReadWrite | lfmShareDenyNone);
    if (!TLxFileSystem::IsValidHandle(handle)) {
      int32_t error = FFileSystem->GetLastError();
      if (!IsNotFound(error))
        RaiseLoginError(FFileSystem->ExpandFileName(FLockFileName) + ": " +
                        TLxFileSystem::GetErrorMessage(error));
      // A missing file is created exclusively; when another session created it first, the next
      // attempt opens that file.
      handle = FFileSystem->CreateNewFile(FLockFileName, lfmOpenReadWrite | lfmShareDenyNone);
      if (!TLxFileSystem::IsValidHandle(handle)) {
        if (FFileSystem->GetLastError() == 183)
          continue; // another session created it first: open that one
        throw EVlmEngine(vecNoWriteAccess, TVlmArgs{FFileSystem->ExpandFileName(FLockFileName)});
      }
    }
    FNetFile = TLxFileSystemStream::CreateFromHandle(handle, *FFileSystem);
    // Step 2 needs the mutex before the path check, since a last session deletes the file only
    // while it holds the mutex.
    EnterFile();
    if (!FFileSystem->IsFileAtPath(handle, FLockFileName)) {
      // Deleted (or replaced) by a session that logged out last: start again.
      LeaveFile();
      FNetFile.reset();
      continue;
    }
    try {
      int64_t size = LockFileSize();
      // A header that never reached the disk (a power loss kept a slot
      // written after it) is written afresh: every session that used the
      // file died with the machine, and a live one writes the header
      // before anything else, under this mutex.
      if (size == 0 || (FTableLockData.Tag == 0 && FTableLockData.Version == 0)) {
        FTableLockData = TVlmTableLockData{};
        FTableLockData.Tag = kVlmLockFileTag;
        FTableLockData.Version = kVlmLockFileVersion;
        WriteHeader();
      }
      // A header of another tag or version is refused without being rewritten, so a file of
      // another format is never changed.
      if (FTableLockData.Tag != kVlmLockFileTag || FTableLockData.Version != kVlmLockFileVersion)
        throw EVlmEngine(vecInvalidLockFile, TVlmArgs{FFileSystem->ExpandFileName(FLockFileName)});
    } catch (...) {
      // On failure the mutex is left and the handle dropped before the error goes on to LogIn.
      LeaveFile();
      FNetFile.reset();
      throw;
    }
    return; // the mutex stays entered
  }
}

void TVlmLockFile::OpenMoveFile() {
  for (int32_t attempt = 0;; ++attempt) {
    if (attempt >= kMaxOpenAttempts)
      RaiseLoginError(VlmFormat("move file \"%s\" cannot be opened", {FMoveFileName}));
    FMovFile = std::make_unique<TLxFileSystemVlmStream>(*FFileSystem);
    // Reset opens an existing move file; when the file is missing, it is created exclusively and
    // closed, and the next attempt opens it.
    if (FMovFile->Reset(FMoveFileName, lfmOpenReadWrite | lfmShareDenyNone) == 0)
      break;
    int32_t error = FFileSystem->GetLastError();
    if (!IsNotFound(error))
      RaiseLoginError(FFileSystem->ExpandFileName(FMoveFileName) + ": " +
                      TLxFileSystem::GetErrorMessage(error));
    int32_t handle = FFileSystem->CreateNewFile(FMoveFileName, lfmOpenReadWrite | lfmShareDenyNone);
    if (TLxFileSystem::IsValidHandle(handle))
      FFileSystem->CloseFile(handle);
    else if (FFileSystem->GetLastError() != 183)
      RaiseLoginError(FFileSystem->ExpandFileName(FMoveFileName) + ": " +
                      TLxFileSystem::GetErrorMessage(FFileSystem->GetLastError()));
  }
  int64_t size = FMovFile->Size();
  if (size < 0)
    RaiseLoginError(VlmFormat("move file \"%s\" cannot be read", {FMoveFileName}));
  // A partial entry at the end is rounded away too: a size of 20 gives position 16.
  FMovePos = size - size % 8; // moves made before this login are never read
  // Positions of this session's own entries matter only past FMovePos, so a new login starts with
  // none.
  FOwnMoves.clear();
}

void TVlmLockFile::LogIn(const std::string &BaseFileName, int TableLevel, bool IsRelTable) {
  // FNetFile marks a login, so logging in twice without a LogOut is refused.
  Require(!FNetFile, "LogIn: already logged in");
  FLockFileName = VlmLockFileName(BaseFileName, TableLevel, IsRelTable);
  FMoveFileName = VlmMoveFileName(BaseFileName, TableLevel, IsRelTable);
  try {
    OpenLockFile(); // the mutex is entered from here on
  } catch (const EVlmEngine &) {
    CloseFiles();
    throw;
  } catch (const Exception &e) {
    CloseFiles();
    RaiseLoginError(e.Message());
  }
  int32_t slot = -1;
  bool slotWritten = false;
  try {
    // Dead sessions are removed first, so their slots count as free below and the session count is
    // exact.
    CheckSessions();
    int32_t items = SlotsInFile();
    TVlmSessionLockData probe;
    // The first empty slot (Id 0) is reused; only when none exists is a new slot appended at
    // ItemCount.
    for (int32_t i = 0; i < items && slot < 0; ++i)
      if (ReadSlot(i, probe) && probe.Id == 0)
        slot = i;
    bool appended = slot < 0;
    if (appended) {
      // ItemCount is a 16-bit field, so 65535 slots is the limit.
      if (FTableLockData.ItemCount >= 0xFFFF)
        RaiseLoginError("no free slot");
      slot = FTableLockData.ItemCount;
    }
    // The vital sign first: a written slot must never lack its lock, or
    // another session would declare this live one dead.
    if (FFileSystem->LockFile(Handle(), VitalSignOffset(slot), VitalSignOffset(slot) + 1, true) != 1)
      RaiseLoginError(VlmFormat("the vital sign of slot %d cannot be locked", {slot}));
    FVitalLocked = true;
    FSessionDataPos = slot;
    // The slot starts clear: no table lock, no desired lock and no edited record.
    FSessionLockData = TVlmSessionLockData{};
    FSessionLockData.Id = FSessionId;
    FSessionLockData.Name = FSessionName.substr(0, kVlmLockSlotNameMax);
    FSessionLockData.VitalSign = 255;
    slotWritten = true;
    // The full slot is written, vital-sign area included, so an appended slot extends the file by
    // a whole slot.
    WriteOwnSlot(kVlmLockSlotSize);
    if (appended)
      ++FTableLockData.ItemCount;
    ++FTableLockData.SessionCount;
    WriteHeader();
    FTableLock = tltNone;
    FChangeCount = 0;
    FMovePos = 0;
    // Step 5 opens the move file while the mutex is still held, so a last session's LogOut cannot
    // delete it in between.
    OpenMoveFile();
    // This leaves the mutex entry made by OpenLockFile.
    LeaveFile();
  } catch (const EVlmEngine &) {
    // Rolls back a half-made login as far as it can: the slot data is cleared and the session
    // count lowered. Closing the handle then drops the vital-sign lock and the mutex.
    if (slotWritten) {
      try {
        WriteSlot(slot, TVlmSessionLockData{}, kVlmLockSlotDataSize);
        if (FTableLockData.SessionCount > 0)
          --FTableLockData.SessionCount;
        WriteHeader();
      } catch (...) {
      }
    }
    CloseFiles();
    throw;
  } catch (const Exception &e) {
    CloseFiles();
    RaiseLoginError(e.Message());
  }
}

bool TVlmLockFile::LogOut() {
  if (!FNetFile)
    return false;
  bool last = false;
  try {
    TMutexGuard guard(*this);
    if (FVitalLocked) {
      // The vital-sign lock is dropped and the slot cleared inside the mutex, so no other
      // session's CheckSessions can see this slot between the two steps.
      FFileSystem->UnlockFile(Handle(), VitalSignOffset(FSessionDataPos),
                              VitalSignOffset(FSessionDataPos) + 1, true);
      FVitalLocked = false;
    }
    if (FSessionDataPos >= 0) {
      FSessionLockData = TVlmSessionLockData{};
      WriteOwnSlot();
      if (FTableLockData.SessionCount > 0)
        --FTableLockData.SessionCount;
      WriteHeader();
    }
    FSessionDataPos = -1; // the slot is free: the check counts the others
    // The recount also drops dead sessions, so a crashed session does not keep the files from
    // being deleted.
    CheckSessions();
    // Only the session that finds no live session left deletes both files and answers true.
    last = FTableLockData.SessionCount == 0;
    if (last) {
      // Deleted while the mutex is held: a session that opened the file
      // meanwhile finds it gone when it gets the mutex, and starts again.
      FMovFile.reset();
      (void)FFileSystem->DeleteFile(FMoveFileName);
      (void)FFileSystem->DeleteFile(FLockFileName);
    }
  } catch (...) {
    // On failure the handles are closed anyway, which frees the mutex and every lock, and the
    // error goes on.
    CloseFiles();
    throw;
  }
  CloseFiles();
  FTableLock = tltNone;
  return last;
}

bool TVlmLockFile::CheckSessions() {
  TMutexGuard guard(*this);
  int64_t size = LockFileSize();
  // The counters are rebuilt from the live slots rather than taken from the header: the copy
  // starts with every lock, waiter and session counter at zero.
  TVlmTableLockData counted = FTableLockData;
  counted.ReadLocks = counted.UpgradeLocks = counted.WriteLocks = 0;
  counted.LockWaiters = counted.WriteWaiters = counted.SessionCount = 0;
  bool removed = false;
  for (int32_t i = 0; i < counted.ItemCount; ++i) {
    int64_t slotEnd = kVlmLockHeaderSize + int64_t{kVlmLockSlotSize} * (i + 1);
    // A file cut short keeps only its whole slots: ItemCount shrinks to their number and the file
    // is trimmed to the header plus those slots.
    if (size < slotEnd) {
      int64_t whole = size < kVlmLockHeaderSize ? 0 : (size - kVlmLockHeaderSize) / kVlmLockSlotSize;
      counted.ItemCount = static_cast<uint16_t>(whole);
      try {
        FFileSystem->SetFileSize(Handle(), kVlmLockHeaderSize + whole * kVlmLockSlotSize);
      } catch (const Exception &e) {
        RaiseLocking(e.Message());
      }
      break;
    }
    TVlmSessionLockData slot;
    if (!ReadSlot(i, slot))
      RaiseLocking(VlmFormat("net file \"%s\" cannot be read", {FLockFileName}));
    if (slot.Id == 0)
      continue;
    // A slot is live when it is this session's own or when some process holds the lock on its
    // vital-sign byte; a process that died lost that lock with its handle.
    bool live = i == FSessionDataPos || LxIsRangeLocked(*FFileSystem, Handle(), VitalSignOffset(i), 1);
    if (!live) {
      // A session that died holding an upgrade or write lock may have
      // changed the table: every other session must read it again.
      if (slot.TableLock == tltUpgrade || slot.TableLock == tltWrite)
        ++counted.ChangeCount;
      // Only the data part of a dead slot is cleared.
      WriteSlot(i, TVlmSessionLockData{}, kVlmLockSlotDataSize);
      removed = true;
      continue;
    }
    ++counted.SessionCount;
    // Conflicting locks among live slots raise a network error whichever slot comes first: read
    // with write, two upgrades, upgrade with write, or write with any other lock. Read with
    // upgrade is allowed.
    int anyLock = counted.ReadLocks + counted.UpgradeLocks + counted.WriteLocks;
    switch (slot.TableLock) {
    case tltRead:
      if (counted.WriteLocks > 0)
        throw EVlmEngine::CreateMsg(vecNetworkError, VlmMessageText(vecNetworkError) +
                                                         ": net file contains read and write locks");
      ++counted.ReadLocks;
      break;
    case tltUpgrade:
      if (counted.UpgradeLocks + counted.WriteLocks > 0)
        throw EVlmEngine::CreateMsg(vecNetworkError, VlmMessageText(vecNetworkError) +
                                                         ": net file contains upgrade and write locks");
      ++counted.UpgradeLocks;
      break;
    case tltWrite:
      if (anyLock > 0)
        throw EVlmEngine::CreateMsg(vecNetworkError, VlmMessageText(vecNetworkError) +
                                                         ": net file contains read and write locks");
      ++counted.WriteLocks;
      break;
    default:
      break;
    }
    // Any nonzero DesiredLock counts as a waiter, and waiting writers are also counted apart,
    // because TryLock makes readers yield to them.
    if (slot.DesiredLock != 0)
      ++counted.LockWaiters;
    if (slot.DesiredLock == tltWrite)
      ++counted.WriteWaiters;
  }
  uint8_t before[kVlmLockHeaderSize], after[kVlmLockHeaderSize];
  FTableLockData.Encode(before);
  counted.Encode(after);
  // The header is written only when the recount changed a byte, so the common path makes no write.
  if (std::memcmp(before, after, sizeof before) != 0) {
    FTableLockData = counted;
    WriteHeader();
  }
  // FOnHijack hears that dead sessions were removed; the answer also lets a waiting lock or record
  // request try once more.
  if (removed && FOnHijack)
    FOnHijack();
  return removed;
}

void TVlmLockFile::ReleaseInMemory(TVlmTableLockType FromLock) {
  // Changes only the in-memory header and slot; callers write both under the mutex. Releasing an
  // upgrade or write lock bumps ChangeCount, marking the table as changed for the other sessions.
  auto &h = FTableLockData;
  switch (FromLock) {
  case tltRead:
    if (h.ReadLocks > 0)
      --h.ReadLocks;
    break;
  case tltUpgrade:
  case tltWrite:
    (FromLock == tltUpgrade ? h.UpgradeLocks : h.WriteLocks) = 0;
    ++h.ChangeCount;
    FChangeCount = h.ChangeCount; // our own change is no foreign one
    break;
  default:
    break;
  }
  FSessionLockData.TableLock = tltNone;
}

bool TVlmLockFile::TryLock(TVlmTableLockType FromLock, TVlmTableLockType ToLock) {
  // Decides from the in-memory header alone whether this session may go from FromLock to ToLock,
  // and on success records the grant in the header and own slot; nothing is written to the file
  // here.
  auto &h = FTableLockData;
  switch (ToLock) {
  case tltRead:
    if (h.WriteLocks > 0 || h.WriteWaiters > 0) // waiting writers go first
      return false;
    // A read is granted whatever FromLock is, once no writer holds or awaits the table.
    FSessionLockData.TableLock = tltRead;
    ++h.ReadLocks;
    return true;
  case tltUpgrade:
    if (FromLock != tltNone) {
      // An upgrade from a read is allowed only while no upgrade or write lock is held, and the
      // read is released first so the read count stays exact.
      if (FromLock != tltRead || h.UpgradeLocks + h.WriteLocks != 0)
        return false;
      ReleaseInMemory(tltRead);
    }
    if (h.UpgradeLocks > 0 || h.WriteLocks > 0)
      return false;
    FSessionLockData.TableLock = tltUpgrade;
    h.UpgradeLocks = 1;
    return true;
  case tltWrite:
    if (FromLock == tltRead || FromLock == tltUpgrade) {
      // Going to write needs this session's own lock to be the only one: alone as a reader the sum
      // is 1 and the read is released, but with a second reader the sum is 2 and the request
      // fails.
      if (h.ReadLocks + h.UpgradeLocks + h.WriteLocks > 1)
        return false;
      ReleaseInMemory(FromLock);
    } else if (FromLock == tltWrite) {
      return false;
    }
    if (h.ReadLocks > 0 || h.UpgradeLocks > 0 || h.WriteLocks > 0)
      return false;
    FSessionLockData.TableLock = tltWrite;
    h.WriteLocks = 1;
    return true;
  default:
    return false;
  }
}

bool TVlmLockFile::LockTable(TVlmTableLockType FromLock, TVlmTableLockType ToLock, bool Immediate) {
  TMutexGuard guard(*this);
  bool granted = TryLock(FromLock, ToLock);
  if (granted) {
    // A grant is written before the mutex is left, so other sessions see it at once.
    WriteOwnSlot();
    WriteHeader();
  } else if (!Immediate) {
    // A waiting session registers in its slot and in the header counters, so new readers yield to
    // a waiting writer and holders calling UnlockTableIfRequired give way.
    FSessionLockData.DesiredLock = ToLock;
    WriteOwnSlot();
    ++FTableLockData.LockWaiters;
    if (ToLock == tltWrite)
      ++FTableLockData.WriteWaiters;
    WriteHeader();
    auto withdraw = [&] {
      FSessionLockData.DesiredLock = 0;
      if (FTableLockData.LockWaiters > 0)
        --FTableLockData.LockWaiters;
      if (ToLock == tltWrite && FTableLockData.WriteWaiters > 0)
        --FTableLockData.WriteWaiters;
      WriteOwnSlot();
      WriteHeader();
    };
    try {
      // Each try leaves the mutex, pauses and re-enters, so holders can release in between;
      // EnterFile rereads the header before each TryLock.
      for (int32_t tries = 0; !granted && tries < FMaxWaitTries; ++tries) {
        LeaveFile();
        SleepRetry();
        EnterFile();
        granted = TryLock(FromLock, ToLock);
      }
      // After FMaxWaitTries, a CheckSessions that removed dead holders earns one last try.
      if (!granted && CheckSessions())
        granted = TryLock(FromLock, ToLock);
    } catch (...) {
      // The withdrawal is tried only while the mutex is still entered, and its own failure does
      // not replace the first error.
      if (FEntered > 0) {
        try {
          withdraw();
        } catch (...) {
        }
      }
      throw;
    }
    // Withdrawing also writes the slot and header, which puts a lock granted inside the loop on
    // disk together with the cleared registration.
    withdraw();
  }
  if (granted)
    FTableLock = ToLock;
  return granted;
}

void TVlmLockFile::UnlockTable(TVlmTableLockType FromLock, TVlmTableLockType ToLock) {
  TMutexGuard guard(*this);
  // The lower lock is taken without checks, which holds when coming down from a write lock, since
  // no other session holds any lock then.
  ReleaseInMemory(FromLock);
  if (ToLock == tltRead) {
    FSessionLockData.TableLock = tltRead;
    ++FTableLockData.ReadLocks;
  } else if (ToLock == tltUpgrade) {
    FSessionLockData.TableLock = tltUpgrade;
    FTableLockData.UpgradeLocks = 1;
  }
  WriteOwnSlot();
  WriteHeader();
  // A ToLock of tltWrite leaves no lock recorded, since only read and upgrade are re-taken above.
  FTableLock = ToLock == tltWrite ? tltNone : ToLock;
}

bool TVlmLockFile::UnlockTableIfRequired(TVlmTableLockType FromLock, TVlmTableLockType ToLock) {
  TMutexGuard guard(*this);
  // A holder gives up its lock only when some session waits; otherwise it keeps the lock and
  // answers false.
  if (FTableLockData.LockWaiters == 0)
    return false;
  UnlockTable(FromLock, ToLock);
  return true;
}

bool TVlmLockFile::LockExclusive() {
  // True only when this is the single live session after the recount. The mutex then stays held,
  // so no other session can log in or change locks until UnlockExclusive.
  EnterFile();
  try {
    CheckSessions();
  } catch (...) {
    LeaveFile();
    // A failed recount answers false instead of raising.
    return false;
  }
  if (FTableLockData.SessionCount == 1)
    return true; // the mutex stays entered until UnlockExclusive
  LeaveFile();
  return false;
}

void TVlmLockFile::UnlockExclusive() { LeaveFile(); }

bool TVlmLockFile::TryLockRecord(int32_t RecordNo) {
  // While another session holds the table write lock, no record can be locked.
  if (FTableLockData.WriteLocks > 0 && FSessionLockData.TableLock != tltWrite)
    return false;
  int32_t items = SlotsInFile();
  TVlmSessionLockData slot;
  // A record already edited in another live slot is refused. EditRecNo holds one record, so
  // locking another record replaces this session's previous record lock.
  for (int32_t i = 0; i < items; ++i)
    if (i != FSessionDataPos && ReadSlot(i, slot) && slot.Id != 0 && slot.EditRecNo == RecordNo)
      return false;
  FSessionLockData.EditRecNo = RecordNo;
  WriteOwnSlot();
  return true;
}

bool TVlmLockFile::LockRecord(int32_t RecordNo) {
  TMutexGuard guard(*this);
  if (TryLockRecord(RecordNo))
    return true;
  LeaveFile();
  SleepRetry();
  EnterFile();
  if (TryLockRecord(RecordNo))
    return true;
  // After one pause and retry, a recount that removed dead sessions gives the record one last
  // chance.
  return CheckSessions() && TryLockRecord(RecordNo);
}

void TVlmLockFile::UnlockRecord(int32_t) {
  TMutexGuard guard(*this);
  // This session's edited record is cleared whatever record number is passed.
  FSessionLockData.EditRecNo = 0;
  WriteOwnSlot();
}

void TVlmLockFile::SwitchRecordLock(int32_t FromRecNo, int32_t ToRecNo) {
  TMutexGuard guard(*this);
  int32_t items = SlotsInFile();
  TVlmSessionLockData slot;
  // Every slot editing FromRecNo, this session's or another's, moves to ToRecNo, and the in-memory
  // copy follows for the own slot.
  for (int32_t i = 0; i < items; ++i) {
    if (!ReadSlot(i, slot) || slot.Id == 0 || slot.EditRecNo != FromRecNo)
      continue;
    slot.EditRecNo = ToRecNo;
    WriteSlot(i, slot, kVlmLockSlotDataSize);
    if (i == FSessionDataPos)
      FSessionLockData.EditRecNo = ToRecNo;
  }
}

bool TVlmLockFile::CheckUpdate() {
  TMutexGuard guard(*this);
  // True when a release of an upgrade or write lock raised ChangeCount past the value this session
  // last took; the guard's EnterFile has just reread the header.
  return FTableLockData.ChangeCount > FChangeCount;
}

void TVlmLockFile::AddRecordMove(int32_t FromRecNo, int32_t ToRecNo) {
  Require(FMovFile != nullptr, "AddRecordMove: not logged in");
  // Under the mutex, so appends of two sessions never meet at one offset.
  TMutexGuard guard(*this);
  int64_t size = FMovFile->Size();
  if (size < 0)
    RaiseLocking(VlmFormat("move file \"%s\" cannot be read", {FMoveFileName}));
  // For example, a size of 20 puts the new entry at offset 16.
  int64_t pos = size - size % 8; // a torn entry of a dead writer is overwritten
  uint8_t entry[8];
  TLxMemory m(static_cast<void *>(entry), sizeof entry);
  // Each entry holds ToRecNo and then FromRecNo, 4 bytes each.
  m.WriteInt32(0, ToRecNo);
  m.WriteInt32(4, FromRecNo);
  if (FMovFile->WriteNBytes(pos, 8, entry, false) != 0)
    RaiseLocking(VlmFormat("move file \"%s\" cannot be written", {FMoveFileName}));
  // If this session had read every earlier entry, its read position steps over its own entry;
  // otherwise the offset is kept so that ReadRecordMove skips it later.
  if (FMovePos == pos)
    FMovePos = pos + 8;
  else
    FOwnMoves.insert(pos); // foreign moves before it are still unread
}

bool TVlmLockFile::ReadRecordMove(int32_t &FromRecNo, int32_t &ToRecNo) {
  Require(FMovFile != nullptr, "ReadRecordMove: not logged in");
  // Entries are read in file order from FMovePos; this session's own entries are skipped and
  // forgotten, and a partial entry at the end waits for its last bytes.
  for (;;) {
    int64_t size = FMovFile->Size();
    if (size < 0 || FMovePos + 8 > size)
      return false;
    uint8_t entry[8];
    if (FMovFile->ReadNBytes(FMovePos, 8, entry, false) != 0)
      return false;
    int64_t pos = FMovePos;
    FMovePos += 8;
    if (FOwnMoves.erase(pos))
      continue;
    TLxMemory m(static_cast<const void *>(entry), sizeof entry);
    ToRecNo = m.ReadInt32(0);
    FromRecNo = m.ReadInt32(4);
    return true;
  }
}

int32_t TVlmLockFile::ReadLockWaiters() {
  TMutexGuard guard(*this);
  return FTableLockData.LockWaiters;
}

void TVlmLockFile::WriteIndexCount(int32_t IndexCount) {
  TMutexGuard guard(*this);
  // The count is stored in 16 bits, so a count above 65535 keeps only its low bits.
  FTableLockData.IndexCount = static_cast<uint16_t>(IndexCount);
  WriteHeader();
}

namespace {

void FillUserInfo(const TVlmSessionLockData &Slot, TVlmUserInfo &Info) {
  std::memset(&Info, 0, sizeof Info);
  size_t length = std::min<size_t>(Slot.Name.size(), sizeof Info.Name);
  Info.NameLength = static_cast<uint8_t>(length);
  std::memcpy(Info.Name, Slot.Name.data(), length);
  // Only the low 32 bits of the session Id are kept.
  Info.SessionId = static_cast<uint32_t>(Slot.Id);
  Info.Used = Slot.Id != 0 ? 1 : 0;
  // A write lock shows as -1, and other locks show as their own value.
  Info.Lock = Slot.TableLock == tltWrite ? -1 : Slot.TableLock;
  Info.EditRecNo = Slot.EditRecNo;
}

void FillUsageCounts(const TVlmTableLockData &H, TVlmTableUsage &Usage) {
  Usage.ItemCount = H.ItemCount;
  Usage.UserCount = H.SessionCount;
  Usage.ReadCount = H.ReadLocks;
  Usage.UpgradeCount = H.UpgradeLocks;
  Usage.WriteCount = H.WriteLocks;
  Usage.WaitCount = H.LockWaiters;
  Usage.WaitWriteCount = H.WriteWaiters;
  // Only the low 32 bits of the change count are reported.
  Usage.UpdateCount = static_cast<int32_t>(static_cast<uint32_t>(H.ChangeCount));
}

} // namespace

void TVlmLockFile::GetLockInfo(TVlmTableUsage &TableUsage) {
  TMutexGuard guard(*this);
  std::memset(&TableUsage, 0, sizeof TableUsage);
  FillUsageCounts(FTableLockData, TableUsage);
  int32_t entries = std::min(SlotsInFile(), kVlmMaxUserInfo); // the room there is
  TVlmSessionLockData slot;
  for (int32_t i = 0; i < entries; ++i)
    if (ReadSlot(i, slot))
      FillUserInfo(slot, TableUsage.UserInfo[i]);
}

// --- reading a lock file without logging in ---

TVlmLockFileState VlmReadLockFileState(TLxFileSystem &FileSystem, const std::string &FileName) {
  // Opens its own handle and reads without taking a slot, so it can report on a file in use.
  int32_t handle = FileSystem.OpenFile(FileName, lfmOpenReadWrite | lfmShareDenyNone);
  if (!TLxFileSystem::IsValidHandle(handle))
    throw EVlmEngine(vecCannotOpenFile, TVlmArgs{FileSystem.ExpandFileName(FileName)});
  auto stream = TLxFileSystemStream::CreateFromHandle(handle, FileSystem);
  // The liveness trials run inside the file mutex, like every session's, so
  // they never meet a login that is locking its vital sign.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int32_t answer;
  while ((answer = FileSystem.LockFile(handle, 0, 4, true)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    SleepRetry();
  if (answer != 1)
    throw EVlmEngine::CreateMsg(vecLockingError,
                                VlmMessageText(vecLockingError) + ": the net file mutex is taken");
  TVlmLockFileState state;
  try {
    state.FileSize = FileSystem.GetFileSize(handle);
    uint8_t header[kVlmLockHeaderSize];
    // A file without a whole header, or of another tag or version, is rejected.
    if (FileSystem.FileRead(handle, 0, header, kVlmLockHeaderSize) != kVlmLockHeaderSize)
      throw EVlmEngine(vecInvalidLockFile, TVlmArgs{FileSystem.ExpandFileName(FileName)});
    state.Header.Decode(header);
    if (state.Header.Tag != kVlmLockFileTag || state.Header.Version != kVlmLockFileVersion)
      throw EVlmEngine(vecInvalidLockFile, TVlmArgs{FileSystem.ExpandFileName(FileName)});
    // Same bound as SlotsInFile: whole slots present, at most ItemCount.
    int64_t whole = (state.FileSize - kVlmLockHeaderSize) / kVlmLockSlotSize;
    int32_t items = static_cast<int32_t>(std::min<int64_t>(whole, state.Header.ItemCount));
    for (int32_t i = 0; i < items; ++i) {
      uint8_t bytes[kVlmLockSlotDataSize];
      int64_t pos = kVlmLockHeaderSize + int64_t{kVlmLockSlotSize} * i;
      if (FileSystem.FileRead(handle, pos, bytes, kVlmLockSlotDataSize) != kVlmLockSlotDataSize)
        break;
      TVlmSessionLockData slot;
      slot.Decode(bytes);
      // A slot is alive when it has an Id and its vital-sign byte is locked, checked through this
      // handle inside the mutex.
      bool alive = slot.Id != 0 && LxIsRangeLocked(FileSystem, handle, pos + kVlmLockSlotDataSize, 1);
      state.Slots.push_back(slot);
      state.Alive.push_back(alive);
    }
  } catch (...) {
    // The mutex is released on both the failing and the normal exit.
    FileSystem.UnlockFile(handle, 0, 4, true);
    throw;
  }
  FileSystem.UnlockFile(handle, 0, 4, true);
  return state;
}

// --- TVlmRedoLog ---

TVlmRedoLog::TVlmRedoLog(TLxFileSystem &FileSystem, const std::string &TableName, int TableLevel, bool IsRel,
                         int32_t RecordSize)
    : FFileSystem(FileSystem), FLogFile(std::make_unique<TLxFileSystemVlmStream>(FileSystem)),
      FFileName(VlmRedoLogName(TableName, TableLevel, IsRel)), FRecordSize(RecordSize),
      FLastActionRecBuffer(static_cast<size_t>(std::max(RecordSize, 0))) {
  // The record buffer above clamps a negative size to 0 so that this check can report it.
  Require(RecordSize > 0, "TVlmRedoLog: the record size must be positive");
}

TVlmRedoLog::~TVlmRedoLog() = default;

int16_t TVlmRedoLog::NewFile(bool Sync) {
  // A new log is started under the name and opened without sharing; its header holds the magic and
  // a zero field.
  int16_t result = FLogFile->Rewrite(FFileName, lfmOpenReadWrite | lfmShareExclusive, 0);
  if (result != 0)
    return result;
  uint8_t header[kVlmRedoLogHeaderSize];
  TLxMemory m(static_cast<void *>(header), sizeof header);
  m.WriteUInt32(0, kVlmRedoLogMagic);
  m.WriteInt32(4, 0);
  result = FLogFile->WriteNBytes(0, kVlmRedoLogHeaderSize, header, false);
  // With Sync the header is flushed to disk, and a failed flush is reported as a nonzero result.
  if (result == 0 && Sync && !FFileSystem.SyncFile(FLogFile->Handle()))
    result = 3;
  // FPosition moves past the header only on success, so no entry follows a header that failed.
  if (result == 0)
    FPosition = kVlmRedoLogHeaderSize;
  return result;
}

bool TVlmRedoLog::ValidEntry(int64_t Start, int32_t Length, uint8_t Kind, int32_t Number) const {
  // Every entry holds at least a kind and a number (5 bytes) and starts after the header. Inserts
  // carry no payload, updates and deletes exactly one record image, blobs a valid column, and wide
  // memos whole 16-bit units.
  if (Start < kVlmRedoLogHeaderSize || Length < 5)
    return false;
  switch (Kind) {
  case takInsert:
    return Length == 5 && Number >= 1;
  case takUpdate:
  case takDelete:
    return Length == 5 + FRecordSize && Number >= 1;
  case takBlob:
    return Number >= 1 && Number <= kMaxRedoColumnNo;
  case takWideMemo:
    return Number >= 1 && Number <= kMaxRedoColumnNo && (Length - 5) % 2 == 0;
  default:
    return false;
  }
}

int16_t TVlmRedoLog::Open() {
  int16_t result = FLogFile->Reset(FFileName, lfmOpenReadWrite | lfmShareExclusive);
  if (result != 0)
    return result;
  int64_t size = FLogFile->Size();
  if (size < 0)
    return static_cast<int16_t>(size);
  uint8_t magic[4];
  result = FLogFile->ReadNBytes(0, 4, magic, false);
  if (result != 0)
    return result;
  // A wrong magic answers -1 without looking at any entry.
  if (TLxMemory(static_cast<const void *>(magic), 4).ReadUInt32(0) != kVlmRedoLogMagic)
    return -1;
  // Find the end of the last complete entry: the latest position from which
  // a chain of well-formed entries leads back exactly to the header. A torn
  // entry at the end (the writer died while appending) is left out.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // The whole log is read into memory for the scan.
  if (size > 0 && FLogFile->ReadNBytes(0, static_cast<int32_t>(size), bytes.data(), false) != 0)
    return static_cast<int16_t>(-FLogFile->Error());
  TLxMemory log(static_cast<const void *>(bytes.data()), bytes.size());
  // boundary[p] says a chain of valid entries leads from the header to offset p.
  std::vector<bool> boundary(static_cast<size_t>(size) + 1, false);
  int64_t end = kVlmRedoLogHeaderSize;
  if (size >= kVlmRedoLogHeaderSize)
    boundary[kVlmRedoLogHeaderSize] = true;
  // Each offset p is tried as an entry's end, and the length before it locates the start, which
  // must already be a boundary. With the header ending at H, an insert ends at H+9, and an update
  // of a 100-byte record after it ends at H+9+109.
  for (int64_t p = kVlmRedoLogHeaderSize + 9; p <= size; ++p) {
    int32_t length = log.ReadInt32(static_cast<size_t>(p - 4));
    int64_t start = p - 4 - int64_t{length};
    if (length < 5 || start < kVlmRedoLogHeaderSize || !boundary[static_cast<size_t>(start)])
      continue;
    if (ValidEntry(start, length, log.ReadUInt8(static_cast<size_t>(start)),
                   log.ReadInt32(static_cast<size_t>(start + 1)))) {
      boundary[static_cast<size_t>(p)] = true;
      end = p;
    }
  }
  // The last boundary found wins, and anything after it, such as a torn entry, is overwritten by
  // the next Append.
  FPosition = end;
  return 0;
}

int16_t TVlmRedoLog::Append(TVlmTableActionKind Kind, int32_t Number, const void *Payload,
                            int32_t PayloadSize) {
  // One write per entry: a crash leaves at most the last entry torn.
  std::vector<uint8_t> entry(static_cast<size_t>(PayloadSize) + 9);
  TLxMemory m(static_cast<void *>(entry.data()), entry.size());
  m.WriteUInt8(0, Kind);
  m.WriteInt32(1, Number);
  if (PayloadSize > 0)
    m.WriteBytes(5, Payload, static_cast<size_t>(PayloadSize));
  m.WriteInt32(5 + static_cast<size_t>(PayloadSize), 5 + PayloadSize);
  int16_t result = FLogFile->WriteNBytes(FPosition, static_cast<int32_t>(entry.size()), entry.data(), false);
  // FPosition advances only after the whole entry was written.
  if (result == 0)
    FPosition += static_cast<int64_t>(entry.size());
  return result;
}

int16_t TVlmRedoLog::AppendBlobs(const TVlmBlobDataList &BlobDataList) {
  for (const auto &blob : BlobDataList) {
    // Entries without a positive column number are skipped.
    if (blob.FieldNo <= 0)
      continue;
    int16_t result;
    // Non-empty wide data wins over the byte data, and each unit is stored as 16 bits.
    if (!blob.WideData.empty()) {
      std::vector<uint8_t> units(blob.WideData.size() * 2);
      for (size_t i = 0; i < blob.WideData.size(); ++i)
        VlmStore<uint16_t>(units.data() + 2 * i, static_cast<uint16_t>(blob.WideData[i]));
      result = Append(takWideMemo, blob.FieldNo, units.data(), static_cast<int32_t>(units.size()));
    } else {
      result =
          Append(takBlob, blob.FieldNo, blob.AnsiData.data(), static_cast<int32_t>(blob.AnsiData.size()));
    }
    if (result != 0)
      return result;
  }
  return 0;
}

int16_t TVlmRedoLog::LogInsert(int32_t RecordNo) { return Append(takInsert, RecordNo, nullptr, 0); }

int16_t TVlmRedoLog::LogUpdate(int32_t RecordNo, const void *RecBuffer,
                               const TVlmBlobDataList &BlobDataList) {
  // The record image goes first and its blobs after it, so a backward walk meets the blobs before
  // their record.
  int16_t result = Append(takUpdate, RecordNo, RecBuffer, FRecordSize);
  return result != 0 ? result : AppendBlobs(BlobDataList);
}

int16_t TVlmRedoLog::LogDelete(int32_t RecordNo, const void *RecBuffer,
                               const TVlmBlobDataList &BlobDataList) {
  int16_t result = Append(takDelete, RecordNo, RecBuffer, FRecordSize);
  return result != 0 ? result : AppendBlobs(BlobDataList);
}

void TVlmRedoLog::RaiseDamaged() { throw EVlmEngine(vecReadError, TVlmArgs{FFileName}); }

bool TVlmRedoLog::ReadPriorAction() {
  // Walks back one action from FPosition: blob entries are gathered until the update or delete
  // record before them, which becomes the last action, and FPosition ends at that record's start.
  FLastActionBlobs.clear();
  for (;;) {
    if (FPosition < kVlmRedoLogHeaderSize)
      RaiseDamaged();
    // At the header the walk ends; a log whose header was cut short (the
    // disk filled while it was made) holds no action either.
    if (FPosition == kVlmRedoLogHeaderSize) {
      if (!FLastActionBlobs.empty())
        RaiseDamaged(); // blob entries without their record
      return false;
    }
    uint8_t lengthBytes[4];
    if (FLogFile->ReadNBytes(FPosition - 4, 4, lengthBytes, false) != 0)
      RaiseDamaged();
    int32_t length = TLxMemory(static_cast<const void *>(lengthBytes), 4).ReadInt32(0);
    if (length < 1) {
      if (FPosition != kVlmRedoLogHeaderSize || !FLastActionBlobs.empty())
        RaiseDamaged(); // a zero length inside the log, or blob entries without their record
      return false;
    }
    int64_t start = FPosition - 4 - int64_t{length};
    if (start < kVlmRedoLogHeaderSize)
      RaiseDamaged();
    std::vector<uint8_t> entry(static_cast<size_t>(length));
    if (FLogFile->ReadNBytes(start, length, entry.data(), false) != 0)
      RaiseDamaged();
    TLxMemory m(static_cast<const void *>(entry.data()), entry.size());
    uint8_t kind = m.ReadUInt8(0);
    int32_t number = m.ReadInt32(1);
    if (!ValidEntry(start, length, kind, number))
      RaiseDamaged();
    const size_t payload = static_cast<size_t>(length) - 5;
    FPosition = start;
    if (kind == takBlob || kind == takWideMemo) {
      // A blob is kept at index FieldNo - 1 and the list grows as needed, so blobs of higher
      // columns leave empty entries in between.
      if (FLastActionBlobs.size() < static_cast<size_t>(number))
        FLastActionBlobs.resize(static_cast<size_t>(number));
      TVlmBlobData &blob = FLastActionBlobs[static_cast<size_t>(number - 1)];
      blob.FieldNo = number;
      if (kind == takBlob) {
        blob.AnsiData.assign(reinterpret_cast<const char *>(entry.data() + 5), payload);
      } else {
        blob.WideData.resize(payload / 2);
        for (size_t i = 0; i < payload / 2; ++i)
          blob.WideData[i] = static_cast<char16_t>(m.ReadUInt16(5 + 2 * i));
      }
      continue;
    }
    if (kind == takInsert && !FLastActionBlobs.empty())
      RaiseDamaged(); // blob entries belong to an update or delete
    FLastActionKind = static_cast<TVlmTableActionKind>(kind);
    FLastActionRecordNo = number;
    // Updates and deletes carry the record image, which is copied out for the caller.
    if (kind != takInsert)
      std::memcpy(FLastActionRecBuffer.data(), entry.data() + 5, static_cast<size_t>(FRecordSize));
    return true;
  }
}

void TVlmRedoLog::Close() { FLogFile->Close(); }

int16_t TVlmRedoLog::CutAt(int64_t Pos) {
  // After a successful cut, the next append continues at Pos.
  int16_t result = FLogFile->Cut(Pos);
  if (result == 0)
    FPosition = Pos;
  return result;
}

int16_t TVlmRedoLog::Erase() {
  // Emptied while this writer still holds it without sharing: a process
  // that opens the name between the close and the deletion finds no log to
  // undo, never the whole log of a transaction that is being committed.
  (void)FLogFile->Cut(0);
  FLogFile->Close();
  return FLogFile->Erase();
}
