// The table harness: a table's file set in memory, read twice — through the
// table files (the tools' reader) and as a base table (the sessions'
// reader, with its lock file, indexes and check).
//
// An optional bundle part "faults" injects read faults, as a container
// gives them when the tile chain under a file is broken: "raise=N" makes the
// Nth read raise the container's error, "fail=N" makes it fail, "short=N"
// makes it transfer half (counted over the whole run, from 1).
#include <algorithm>
#include <sstream>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxMemoryFileSystem.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmTableFileSet.h"
#include "fuzz/FuzzBundle.h"
#include "fuzz/FuzzTargets.h"
#include "tests/storage/FaultyFileSystem.h"

namespace {

// Adds a third fault kind to the faulty file system. The read whose running number equals
// RaiseReadAt throws the container's damage error instead of reading. FailReadAt and ShortReadAt
// belong to the base class and are only set here.
class TRaisingFileSystem : public TFaultyFileSystem {
public:
  using TFaultyFileSystem::TFaultyFileSystem;
  // Zero, the default, never fires: the counter is incremented before the comparison, so it is at
  // least 1.
  int RaiseReadAt = 0;

  int32_t FileRead(int32_t Handle, int64_t Pos, void *Data, int32_t Count) override {
    // The count covers every read through this file system, by both readers and of every file. For
    // example, "raise=40" lands in the second reader if the first one read fewer than 40 times.
    if (++FReads == RaiseReadAt)
      throw ELxCompoundFileError("the tile chain under the file is broken", lceDamaged);
    return TFaultyFileSystem::FileRead(Handle, Pos, Data, Count);
  }

private:
  int FReads = 0;
};

// "raise=N fail=N short=N" in any order; other words are ignored.
void SetFaults(TRaisingFileSystem &Fs, const std::string &Spec) {
  std::istringstream in(Spec);
  std::string word;
  while (in >> word) {
    auto eq = word.find('=');
    // Skips a word with no '=', with nothing after it, or with more than five characters after it.
    // For example, "raise=123456" is 12 long with '=' at 5, and 12 - 5 = 7 > 6.
    if (eq == std::string::npos || eq + 1 >= word.size() || word.size() - eq > 6)
      continue;
    int n = 0;
    // Only the leading digits count, so "fail=12x" sets 12 and "raise=x" sets 0, which for raise
    // means off.
    for (size_t i = eq + 1; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
      n = n * 10 + (word[i] - '0');
    const std::string key = word.substr(0, eq);
    if (key == "raise")
      Fs.RaiseReadAt = n;
    else if (key == "fail")
      Fs.FailReadAt = n;
    else if (key == "short")
      Fs.ShortReadAt = n;
  }
}

// Caps the records each reader visits, so a header claiming a huge count still ends quickly.
constexpr int32_t kMaxRecords = 200;
// The largest memo the base-table reader asks for: 1 << 20 = 1,048,576 bytes.
constexpr int32_t kMaxValueBytes = 1 << 20;

bool IsMemo(int16_t Type) { return Type == ctMemo; }
bool IsBlobLike(int16_t Type) { return Type == ctBlob || Type == ctWideMemo; }

void ReadThroughTableFiles(TVlmServices &Services, TVlmPageManager &Pm, TLxFileSystem &Fs) {
  TVlmTableFileSet t(Services, Pm, Fs, "", "T");
  // Close runs after the catch, so the files are closed even when a read throws, before
  // VlmFuzzRequireReleased looks at the page manager.
  try {
    if (t.Open(true) != 0)
      return;
    TVlmRecord r = t.NewRecord();
    // Records are numbered from 1 and columns from 0 here. A failed read only skips its record,
    // and every value read is discarded, since only the decoding is exercised.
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
  // The table check runs only when no read threw; Close runs either way.
  try {
    t.SetFileName("T.vlmt");
    t.SetRights(0x0F);
    if (t.Open(false) != 0)
      return;
    t.SetGiveWayRate(0);
    // At least one byte, so rec.data() points into storage even when the header gives a record
    // size of zero or less.
    std::vector<uint8_t> rec(static_cast<size_t>(std::max(t.RecordSize(), 1)), 0);
    int32_t n = t.GetFirstRecordNo();
    // Follows the table's own record chain rather than counting 1..N, stopping after 200 steps or
    // at a record number of zero or less.
    for (int i = 0; i < kMaxRecords && n > 0; ++i, n = t.GetNextRecordNo(n)) {
      if (t.ReadRecord(n, rec.data()) != 0)
        continue;
      // Columns are numbered from 1 here, unlike in the table-files reader.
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

// Splits the input into files, naming the bytes before the first marker T.vlmt, and takes a
// "faults" part as the fault spec instead of a file. Then it runs both readers in turn on the same
// files and the same read counter.
int VlmFuzzTable(const uint8_t *Data, size_t Size) {
  TLxMemoryFileSystem memory;
  memory.SetMaxFileSize(64 << 20);
  TRaisingFileSystem fs(memory);
  for (const auto &[name, bytes] : VlmFuzzSplitBundle(Data, Size, "T.vlmt")) {
    if (name == "faults")
      SetFaults(fs, bytes);
    else
      memory.PutFile(name, bytes);
  }
  {
    // The inner scope destroys services and then the page manager before returning, services going
    // first as it is declared later.
    TVlmPageManager pm;
    pm.RegisterClient(1, 2048);
    TVlmServices services(1);
    // Data and OS file access both go through the faulty layer, so every file the readers open
    // counts reads and takes faults.
    services.SetDataFileSystem(&fs);
    services.SetOSFileSystem(&fs);
    services.StationId = 11;
    services.StationName = "S11";
    services.LockingTimeout = 5;
    ReadThroughTableFiles(services, pm, fs);
    // Checked after each reader, so anything left pinned is charged to the reader that left it.
    VlmFuzzRequireReleased(pm, "reading the table files");
    ReadAsBaseTable(services, pm);
    VlmFuzzRequireReleased(pm, "reading the base table");
  }
  return 0;
}
