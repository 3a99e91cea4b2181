// VlmTableFile: what every file of a table has over the page manager: the
// client storage it owns, one page site on it, opening, creating and closing
// the storage, writing, undoing and dropping its cached pages, and bounded
// byte transfers at file positions through the page cache.
//
// Bytes on disk: none of its own. The data file (VlmDataFile), the memo and
// blob files (VlmBlobFile) and the index file (VlmIndexFile) own their
// layouts; this class moves their bytes and reports the failures.
//
// A failure of the storage is recorded in the table's services and returned
// negated: an engine error the page manager raised keeps its code and text;
// any other failure becomes the operation's code (2 reading, 3 writing)
// naming the file, with the page manager's reason added in parentheses. A
// transfer outside the pages the storage holds (reads) or outside a 32-bit
// page number (writes) is refused with the plain code.
//
// Thread-safety: a table file belongs to its table (or relation) and is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"

class TVlmTableFile {
public:
  // Closes the storage (best effort; unflushed changes are lost).
  virtual ~TVlmTableFile();
  TVlmTableFile(const TVlmTableFile &) = delete;
  TVlmTableFile &operator=(const TVlmTableFile &) = delete;

  // Whether the storage is open (a kind may ask more).
  virtual bool IsOpen() const { return FStorage->IsOpen(); }
  // Writes every change to the file; 0 or -3.
  [[nodiscard]] virtual TVlmResult Flush();
  // Reopens the storage's file handle (nothing while it is closed).
  virtual void UpdateDir();

  TVlmClientStorage &Storage() const { return *FStorage; }
  TVlmServices &Services() const { return *FServices; }

protected:
  // Storage: named, open or not; the file owns it. Services: the table's
  // session services (borrowed). Kind names the file's kind in the
  // precondition that a storage is given.
  TVlmTableFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage, const char *AKind);

  // Opens the storage with PageSize unless it is open. Raises the page
  // manager's exceptions.
  void OpenStorage(bool ReadOnly, bool Exclusive, int32_t PageSize);
  // Creates the file as a new storage of PageSize. Raises.
  void CreateStorage(int32_t PageSize);
  // Frees the page site and closes the storage (unflushed changes are
  // lost). Raises what closing the storage raises.
  void CloseStorage();
  // The same, never raising.
  void CloseStorageQuietly() noexcept;
  // Discards unflushed changes, then rereads the cached header fields.
  void UndoStorage();
  // Drops the cache (another process may have changed the file), then
  // rereads the cached header fields.
  void InvalidateStorage();
  // What a kind keeps of its header, read again after Undo and Invalidate.
  virtual void ReadCachedHeaderFields() {}

  // The page site, made on first use.
  TVlmStoragePageSite &Page();
  // Unpins the page site's page (when there is a site).
  void UnloadPage();

  // Count bytes at file position Pos, over the pages they span. Reads take
  // only pages the storage holds; writes make new pages beyond its end.
  // 0 or the negated code (reads 2, writes 3; see above).
  [[nodiscard]] TVlmResult ReadBytes(int64_t Pos, void *Data, int32_t Count);
  [[nodiscard]] TVlmResult WriteBytes(int64_t Pos, const void *Data, int32_t Count);
  // A signed 32-bit little-endian number at Pos, as above.
  [[nodiscard]] TVlmResult ReadInt32(int64_t Pos, int32_t &Value);
  [[nodiscard]] TVlmResult WriteInt32(int64_t Pos, int32_t Value);

  // Records Code with the arguments; returns it negated.
  TVlmResult Error(int16_t Code, const TVlmArgs &Args = {});
  // 2 / 3 naming the storage.
  TVlmResult ReadError();
  TVlmResult WriteError();
  // Records the failure E of a storage operation whose own code is Code
  // (the rule above); returns it negated.
  TVlmResult StorageFailure(int16_t Code, const std::exception &E);

  TVlmServices *FServices;
  std::unique_ptr<TVlmClientStorage> FStorage;
  std::unique_ptr<TVlmStoragePageSite> FPage;
};
