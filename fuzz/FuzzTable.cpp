// The table harness: a table's file set in memory, read twice — through the
// table files (the tools' reader) and as a base table (the sessions'
// reader, with its lock file, indexes and check).
#include <algorithm>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxMemoryFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmTableFiles.h"
#include "fuzz/FuzzBundle.h"
#include "fuzz/FuzzTargets.h"

namespace {

constexpr int32_t kMaxRecords = 200;
constexpr int32_t kMaxValueBytes = 1 << 20;

bool IsMemo(int16_t Type) {
  return Type == ctMemo;
}
bool IsBlobLike(int16_t Type) {
  return Type == ctBlob || Type == ctWideMemo;
}

void ReadThroughTableFiles(TVlmServices &Services, TVlmPageManager &Pm, TLxFileSystem &Fs) {
  TVlmTableFiles t(Services, Pm, Fs, "", "T");
  try {
    if (t.Open(true) != 0)
      return;
    TVlmRecord r = t.NewRecord();
    const int32_t count = std::min(t.RecordCount(), kMaxRecords);
    for (int32_t n = 1; n <= count; ++n) {
      if (t.ReadRecord(n, r) != 0)
        continue;
      for (int c = 0; c < t.Columns().GetCount(); ++c) {
        int16_t type = t.Columns()[c].ColumnType();
        std::string bytes;
        std::u16string wide;
        if (IsMemo(type))
          (void)t.GetMemo(r, c, bytes);
        else if (type == ctBlob)
          (void)t.GetBlob(r, c, bytes);
        else if (type == ctWideMemo)
          (void)t.GetWideMemo(r, c, wide);
        else if (type != ctRelation)
          (void)r.GetText(c);
      }
    }
  } catch (const Exception &) {
  }
  (void)t.Close();
}

void ReadAsBaseTable(TVlmServices &Services, TVlmPageManager &Pm) {
  TVlmBaseTable t(Services, Pm);
  try {
    t.SetFileName("T.vlmt");
    t.SetRights(0x0F);
    if (t.Open(false) != 0)
      return;
    t.SetGiveWayRate(0);
    std::vector<uint8_t> rec(static_cast<size_t>(std::max(t.RecordSize(), 1)), 0);
    int32_t n = t.GetFirstRecordNo();
    for (int i = 0; i < kMaxRecords && n > 0; ++i, n = t.GetNextRecordNo(n)) {
      if (t.ReadRecord(n, rec.data()) != 0)
        continue;
      for (int c = 1; c <= t.ColumnCount(); ++c) {
        int16_t type = t.GetDataType(c);
        std::string bytes;
        if (IsMemo(type) || type == ctWideMemo) {
          (void)t.GetMemoLength(rec.data(), c);
          (void)t.ReadMemoString(rec.data(), c, bytes, kMaxValueBytes, false);
        } else if (IsBlobLike(type)) {
          (void)t.GetBlobLength(rec.data(), c);
          (void)t.ReadBlobData(rec.data(), c, bytes);
        } else if (type != ctRelation) {
          std::u16string text;
          (void)t.GetAsStringW(rec.data(), c, text);
        }
      }
    }
    (void)t.Check(nullptr, {});
  } catch (const Exception &) {
  }
  (void)t.Close();
}

} // namespace

int VlmFuzzTable(const uint8_t *Data, size_t Size) {
  TLxMemoryFileSystem fs;
  fs.SetMaxFileSize(64 << 20);
  for (const auto &[name, bytes] : VlmFuzzSplitBundle(Data, Size, "T.vlmt"))
    fs.PutFile(name, bytes);
  {
    TVlmPageManager pm;
    pm.RegisterClient(1, 2048);
    TVlmServices services(1);
    services.SetDataFileSystem(&fs);
    services.SetOSFileSystem(&fs);
    services.StationId = 11;
    services.StationName = "S11";
    services.LockingTimeout = 5;
    ReadThroughTableFiles(services, pm, fs);
    VlmFuzzRequireReleased(pm, "reading the table files");
    ReadAsBaseTable(services, pm);
    VlmFuzzRequireReleased(pm, "reading the base table");
  }
  return 0;
}
