// The index harness: one index file in memory, opened at version 6 (a
// B+ tree or a B-tree by its magic), walked forwards and backwards, searched
// and checked.
#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxMemoryFileSystem.h"
#include "engine/tables/VlmIndexFile.h"
#include "fuzz/FuzzBundle.h"
#include "fuzz/FuzzTargets.h"

namespace {

constexpr int kMaxSteps = 2000;

} // namespace

int VlmFuzzIndex(const uint8_t *Data, size_t Size) {
  TLxMemoryFileSystem fs;
  fs.SetMaxFileSize(64 << 20);
  fs.PutFile("T!Idx.vlmi", std::string(reinterpret_cast<const char *>(Data), Size));
  {
    TVlmPageManager pm;
    pm.RegisterClient(1, 2048);
    TVlmServices services(1);
    {
      auto storage = std::make_unique<TVlmClientStorage>(pm, fs, 1);
      storage->SetName("T!Idx.vlmi");
      TVlmIndexFile f(services, 6, std::move(storage));
      f.SetName("Idx");
      f.SetKind(tikUser);
      f.SetReadOnly(true);
      // Items are ordered by their record numbers (the first 4 bytes, which
      // every item has): the key bytes of a variable-size item may be
      // shorter than the item size.
      f.SetCompareFunction([](const uint8_t *X, const uint8_t *Y, bool &Unique, uint32_t, const void *) {
        Unique = false;
        return std::memcmp(X, Y, 4) < 0;
      });
      try {
        if (f.Open() == 0) {
          uint8_t *key = f.GetWorkInfo(0);
          int steps = 0;
          for (int r = f.Erster_Index(key); r == 0 && steps < kMaxSteps; r = f.Naechster_Index(key))
            ++steps;
          steps = 0;
          for (int r = f.Letzter_Index(key); r == 0 && steps < kMaxSteps; r = f.Vorheriger_Index(key))
            ++steps;
          if (f.Erster_Index(key) == 0) {
            (void)f.CalcItemSequenceNo(key);
            (void)f.Suche_Index(key);
          }
          int32_t items = 0, wrong = 0;
          (void)f.Check(items, wrong);
        }
      } catch (const Exception &) {
      }
      (void)f.Close(false);
    }
    VlmFuzzRequireReleased(pm, "reading the index file");
  }
  return 0;
}
