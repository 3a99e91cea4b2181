// VlmTableFile: the storage skeleton and the bounded transfers shared by the
// data, memo, blob and index files.
#include "engine/tables/VlmTableFile.h"

#include <algorithm>
#include <climits>

#include "engine/foundation/VlmByteImage.h"

TVlmTableFile::TVlmTableFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage,
                             const char *AKind)
    : FServices(&AServices), FStorage(std::move(AStorage)) {
  // A null storage fails the precondition with a message built from the kind, for example "A memo
  // file needs a client storage".
  Require(FStorage != nullptr, std::string("A ") + AKind + " needs a client storage");
}

// A destructor must not throw, so closing errors are swallowed here.
TVlmTableFile::~TVlmTableFile() { CloseStorageQuietly(); }

// ------------------------------------------------------------ storage

void TVlmTableFile::OpenStorage(bool ReadOnly, bool Exclusive, int32_t PageSize) {
  // When the storage is already open, the requested page size is ignored.
  if (FStorage->IsOpen())
    return;
  FStorage->SetPageSize(PageSize);
  FStorage->Open(ReadOnly, Exclusive);
}

void TVlmTableFile::CreateStorage(int32_t PageSize) {
  FStorage->SetPageSize(PageSize);
  FStorage->NewStorage();
}

void TVlmTableFile::CloseStorage() {
  // The page site is released before the storage it belongs to is closed.
  FPage.reset();
  if (FStorage->IsOpen())
    FStorage->Close();
}

void TVlmTableFile::CloseStorageQuietly() noexcept {
  try {
    CloseStorage();
  } catch (...) {
    // best effort: the storage leaves the page manager in any case
  }
}

// Any standard exception from flushing becomes the plain write error naming the storage; it does
// not go through StorageFailure.
TVlmResult TVlmTableFile::Flush() {
  try {
    FStorage->Flush();
    return 0;
  } catch (const std::exception &) {
    return WriteError();
  }
}

void TVlmTableFile::UndoStorage() {
  // The pinned page is released first, so the undo or cache drop does not leave the site holding a
  // stale page.
  UnloadPage();
  FStorage->Undo();
  ReadCachedHeaderFields();
}

void TVlmTableFile::InvalidateStorage() {
  UnloadPage();
  FStorage->Invalidate();
  ReadCachedHeaderFields();
}

void TVlmTableFile::UpdateDir() {
  if (FStorage->IsOpen())
    FStorage->UpdateDir();
}

// Made on first use and reused; CloseStorage discards it.
TVlmStoragePageSite &TVlmTableFile::Page() {
  if (!FPage)
    FPage = FStorage->CreatePageSite();
  return *FPage;
}

void TVlmTableFile::UnloadPage() {
  if (FPage)
    FPage->UnloadPage();
}

// ------------------------------------------------------------ bytes

TVlmResult TVlmTableFile::ReadBytes(int64_t Pos, void *Data, int32_t Count) {
  try {
    const int32_t pageSize = FStorage->PageSize();
    auto *out = static_cast<uint8_t *>(Data);
    // Copies page by page. With page size 4096, Pos 4000 and Count 200, the first pass takes 96
    // bytes from page 0 at offset 4000; the second takes 104 bytes from page 1 at offset 0.
    while (Count > 0) {
      // Every chunk is checked before it is read, so a refusal can come after earlier chunks have
      // already been copied into Data.
      if (Pos < 0 || pageSize <= 0 || Pos / pageSize >= FStorage->PageCount())
        return ReadError();
      const int32_t off = static_cast<int32_t>(Pos % pageSize);
      const int32_t n = std::min(Count, pageSize - off);
      Page().LoadPage(static_cast<int32_t>(Pos / pageSize));
      FPage->CopyTo(off, out, 0, n);
      out += n;
      Pos += n;
      Count -= n;
    }
    return 0;
  } catch (const std::exception &e) {
    return StorageFailure(vecReadError, e);
  }
}

TVlmResult TVlmTableFile::WriteBytes(int64_t Pos, const void *Data, int32_t Count) {
  try {
    const int32_t pageSize = FStorage->PageSize();
    const auto *in = static_cast<const uint8_t *>(Data);
    while (Count > 0) {
      // The page number must fit the 32-bit cast below. Pages past the current end are created
      // with InitPage instead of being loaded.
      if (Pos < 0 || pageSize <= 0 || Pos / pageSize > INT32_MAX)
        return WriteError();
      const int32_t page = static_cast<int32_t>(Pos / pageSize);
      const int32_t off = static_cast<int32_t>(Pos % pageSize);
      const int32_t n = std::min(Count, pageSize - off);
      if (page < FStorage->PageCount())
        Page().LoadPage(page);
      else
        Page().InitPage(page);
      FPage->CopyFrom(in, 0, off, n);
      in += n;
      Pos += n;
      Count -= n;
    }
    return 0;
  } catch (const std::exception &e) {
    return StorageFailure(vecWriteError, e);
  }
}

TVlmResult TVlmTableFile::ReadInt32(int64_t Pos, int32_t &Value) {
  uint8_t bytes[4];
  if (TVlmResult r = ReadBytes(Pos, bytes, 4); VlmFailed(r))
    return r;
  // Only after a complete four-byte read is Value assigned; on failure it keeps its previous
  // contents.
  Value = VlmLoad<int32_t>(bytes);
  return 0;
}

TVlmResult TVlmTableFile::WriteInt32(int64_t Pos, int32_t Value) {
  uint8_t bytes[4];
  VlmStore(bytes, Value);
  return WriteBytes(Pos, bytes, 4);
}

// ------------------------------------------------------------ errors

TVlmResult TVlmTableFile::Error(int16_t Code, const TVlmArgs &Args) {
  return FServices->SetLastError(Code, Args);
}
TVlmResult TVlmTableFile::ReadError() { return Error(vecReadError, {FStorage->Name()}); }
TVlmResult TVlmTableFile::WriteError() { return Error(vecWriteError, {FStorage->Name()}); }

TVlmResult TVlmTableFile::StorageFailure(int16_t Code, const std::exception &E) {
  // An engine exception keeps its own code and text. A page-manager Exception gets Code plus its
  // message in parentheses. Any other exception gets the plain Code naming the storage.
  if (const auto *engine = dynamic_cast<const EVlmEngine *>(&E))
    return FServices->SetLastError(*engine);
  // The page manager's exceptions (and the file systems' beneath it) carry
  // no engine code, but say what failed.
  if (const auto *reason = dynamic_cast<const Exception *>(&E))
    return FServices->SetLastError(EVlmEngine::CreateMsg(Code, VlmEngineMessage(Code, {FStorage->Name()}) +
                                                                   " (" + reason->Message() + ")"));
  return Error(Code, {FStorage->Name()});
}
