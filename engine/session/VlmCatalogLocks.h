// VlmCatalogLocks: a scope holding a group of relation locks taken through
// the catalog (TVlmCatalog::AcquireReadLocks / AcquireWriteLocks), released
// when the scope ends.
//
//   TVlmCatalogLocks locks(Catalog, TVlmCatalogLocks::tclWrite, Indexes);
//   if (!locks)
//     return locks.Result();
//
// A failed acquisition holds nothing (the catalog releases what it took).
// End() releases them early and answers the release's first failure: the
// end of a statement's write locks writes its changes.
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
  ~TVlmCatalogLocks() { (void)End(); }
  TVlmCatalogLocks(const TVlmCatalogLocks &) = delete;
  TVlmCatalogLocks &operator=(const TVlmCatalogLocks &) = delete;

  // True when the locks are held.
  explicit operator bool() const { return FResult >= 0; }
  // The acquisition's result (negative: nothing is held).
  TVlmResult Result() const { return FResult; }
  // Releases the locks now (0 when none are held any more).
  TVlmResult End() {
    if (FResult < 0 || FEnded)
      return 0;
    FEnded = true;
    return FKind == tclWrite ? FCatalog.ReleaseWriteLocks(FIndexes) : FCatalog.ReleaseReadLocks(FIndexes);
  }

private:
  TVlmCatalog &FCatalog;
  TKind FKind;
  std::vector<int16_t> FIndexes;
  TVlmResult FResult = 0;
  bool FEnded = false;
};
