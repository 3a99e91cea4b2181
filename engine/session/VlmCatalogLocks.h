// VlmCatalogLocks: a scope holding a group of relation locks taken through
// the catalog (TVlmCatalog::AcquireReadLocks / AcquireWriteLocks), released
// when the scope ends.
//
//   TVlmCatalogLocks locks(Catalog, TVlmCatalogLocks::tclWrite, Indexes);
//   if (!locks)
//     return locks.Result();
//
// A failed acquisition holds nothing (the catalog releases what it took).
// Used on the session's thread, like the catalog.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/session/VlmCatalog.h"

class TVlmCatalogLocks {
public:
  enum TKind : uint8_t { tclRead, tclWrite };

  TVlmCatalogLocks(TVlmCatalog &ACatalog, TKind AKind, std::vector<int16_t> AIndexes)
      : FCatalog(ACatalog), FKind(AKind), FIndexes(std::move(AIndexes)) {
    FResult = FKind == tclWrite ? FCatalog.AcquireWriteLocks(FIndexes) : FCatalog.AcquireReadLocks(FIndexes);
  }
  ~TVlmCatalogLocks() {
    if (FResult >= 0)
      Release();
  }
  TVlmCatalogLocks(const TVlmCatalogLocks &) = delete;
  TVlmCatalogLocks &operator=(const TVlmCatalogLocks &) = delete;

  // True when the locks are held.
  explicit operator bool() const { return FResult >= 0; }
  // The acquisition's result (negative: nothing is held).
  TVlmResult Result() const { return FResult; }

private:
  void Release() {
    if (FKind == tclWrite)
      FCatalog.ReleaseWriteLocks(FIndexes);
    else
      FCatalog.ReleaseReadLocks(FIndexes);
  }

  TVlmCatalog &FCatalog;
  TKind FKind;
  std::vector<int16_t> FIndexes;
  TVlmResult FResult = 0;
};
