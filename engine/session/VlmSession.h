// VlmSession: the session base class TVlmSession, the local session
// TVlmLocalSession (its services, its catalog and the database it opened),
// and TSessionList, the process-wide list of sessions (handles 1..100).
//
// A local session owns its services and its catalog. While a database is
// open it holds three file systems in its services: the data file system
// (the single-file container, or the database directory), the lock file
// system (the directory that holds the container, or the database
// directory; owned by the services) and the operating-system file system.
// The data and operating-system file systems are registered in the page
// manager, which owns them; the session takes one reference on each and
// releases it when the database closes.
//
// Session states: created (Initialize) -> open (OpenDb) -> closed (CloseDb)
// -> deleted (TSessionList::Delete). A closed session can be opened again.
//
// Thread-safety: the session list is guarded by its own mutex; a session is
// used by one thread at a time (its catalog's unlock thread aside). Which
// flat calls may come from which thread: VlmFlatInterface.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/VlmServices.h"
#include "engine/session/VlmCatalog.h"

class TLxFileSystem;

class TVlmSession {
public:
  virtual ~TVlmSession() = default;
  // 0, or a negated engine code.
  [[nodiscard]] virtual TVlmResult Initialize(int16_t Handle) = 0;
  virtual void Uninitialize() = 0;
  virtual bool GetIsOpen() const = 0;
  int32_t FConnectionId = 0;
};

// Flags of OpenDb.
enum : uint32_t {
  kVlmOpenReadOnly = 1,
  kVlmOpenExclusive = 2,
  kVlmOpenDeepFlush = 4,
  kVlmOpenSharedReadOnly = 8,
};

// The text a directory database's control file holds (8-bit, no terminator).
extern const char *const kVlmControlFileText;

class TVlmLocalSession : public TVlmSession {
public:
  TVlmLocalSession() = default;
  ~TVlmLocalSession() override;

  // Creates the services (with the calculation and condition factories the
  // SQL layer registered, VlmSqlHooks.h),
  // draws a non-zero station number, creates the catalog. 0.
  [[nodiscard]] TVlmResult Initialize(int16_t Handle) override;
  // CloseDb, then frees the catalog and the services.
  void Uninitialize() override;
  bool GetIsOpen() const override { return FServices && FServices->DataFileSystem() != nullptr; }
  // Between Initialize and Uninitialize.
  bool IsInitialized() const { return FServices != nullptr; }

  // Opens the database at Location (see the numbered steps in the .cpp); an
  // open database is closed first, and a failure of that close is answered.
  // 0; -37 missing file with an extension or a container that cannot be
  // opened, -130 container open in this process and exclusive asked, or
  // another negated code. Raises EVlmEngine 191 for a relative directory.
  // Every failure leaves the session closed.
  [[nodiscard]] TVlmResult OpenDb(const std::string &Location, const std::string &Key, int32_t CacheSize,
                                  uint32_t Flags);
  // Closes the catalog and releases the file systems. Nothing when closed.
  // 0, or the first failure (recorded) of closing a table or of releasing
  // the database's files: the session is closed all the same, but what
  // could not be written is reported, never dropped.
  TVlmResult CloseDb();
  // Creates an empty database at Location: a single-file container (a
  // name without extension gets ".vlmd"; missing directories on the way
  // are made) or a directory (made with its parents; an existing one is
  // accepted). With tmlManaged the database is opened once to create its
  // system tables "sys_UserTables" and "sys_UserColumns" (with Key and
  // Method) and closed again. 0, or the recorded engine error (72 for a
  // file or directory standing where the container would go, 3 for a
  // directory that cannot be made); a container file this call made is
  // removed again when a later step fails. Raises Exception "Session must
  // not be open to create a new database." while a database is open, and
  // EVlmEngine 191 for a relative directory.
  [[nodiscard]] TVlmResult CreateDatabase(TVlmDatabaseType Type, const std::string &Location,
                                          TVlmManagementLevel Level, TVlmEncryptionMethod Method,
                                          const std::string &Key);
  // User break: Ctrl+U was asked for (CtrlU); consumed by the answer.
  bool UserBreak();

  int16_t Handle() const { return FHandle; }
  TVlmServices &Services() const { return *FServices; }
  TVlmCatalog &Catalog() const { return *FCatalog; }

  bool StopPrg = false;
  bool CtrlU = false;
  bool MustBreak = true;

private:
  TVlmResult OpenFileSystems(const std::string &Location, uint32_t Flags);
  TVlmResult CloseServices();

  int16_t FHandle = 0;
  std::unique_ptr<TVlmServices> FServices;
  std::unique_ptr<TVlmCatalog> FCatalog;
  TLxFileSystem *FDataFs = nullptr; // one page-manager reference each
  TLxFileSystem *FOsFs = nullptr;
};

// The process-wide registry of sessions: handle -> session, under one mutex.
// It is the only place that knows the sessions; the flat interface resolves
// every session handle here, once per call.
//
// A slot is free, starting (Initialize runs; the handle is taken but not yet
// found), live, or ending (Uninitialize runs; the session is found only by
// the thread that ends it, whose close hooks still reach it). Handles of
// ended sessions are found no more; a freed handle is given out again.
class TSessionList {
public:
  static TSessionList &Instance();

  // Adds Session under the lowest free handle and calls Initialize: the
  // handle (1..100); -53 when 100 sessions exist; a negative Initialize
  // result (the session is dropped, its handle free again).
  int16_t Add(std::unique_ptr<TVlmSession> Session);
  // The live session of Handle, or null. The pointer stays valid until the
  // session is deleted: a caller that deletes a session must not use it on
  // another thread at the same time.
  TVlmSession *Find(int16_t Handle) const;
  TVlmLocalSession *FindLocal(int16_t Handle) const;
  // Uninitialize and free the slot; false for a handle of no live session
  // (also one that another thread is ending).
  bool Delete(int16_t Handle);
  // Deletes every session (at process end); all are ended even when one
  // raises, and the first exception is raised after.
  void DeleteAll();
  // Sessions that hold a handle.
  int Count() const;

private:
  enum class TSlotState : uint8_t { Free, Starting, Live, Ending };
  struct TSlot {
    std::unique_ptr<TVlmSession> Session;
    TSlotState State = TSlotState::Free;
    std::thread::id Ender; // while Ending
  };

  TSessionList() = default;
  // Frees the slot and deletes its session (outside the lock).
  void Release(size_t Slot);
  mutable std::mutex FCriticalSection;
  std::vector<TSlot> FSessions; // slot i: handle i + 1; guarded by FCriticalSection
};

// The statement and table-handle layers register here what must go before a
// session's database closes (its statements, its table handles): every
// hook is called with the session handle at the start of each CloseDb,
// also when the session is deleted. Hooks stay for the process.
using TVlmSessionCloseHook = std::function<void(int16_t SessHdl)>;
void VlmAddSessionCloseHook(TVlmSessionCloseHook Hook);

// A random station number in 0..2147483646; any thread.
uint32_t VlmRandomStationNo();
