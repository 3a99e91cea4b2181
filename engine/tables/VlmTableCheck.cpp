// VlmTableCheck: the consistency check of a stored table (TVlmBaseTable::
// Check; the class is declared in VlmBaseTable.h). Its findings become rows
// of a report relation whose first five columns are: the table's standard
// name (text), the object kind (8-bit: 3 index, 4 memo or blob file), the
// object name (index name, "Memo" or "Blob"), the severity (8-bit: 2 error,
// 1 warning, 0 information) and the message text.
#include <functional>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmBaseTable.h"

namespace {

// Values written to report column 2 (object kind) and column 4 (severity); the user-terminated
// line uses kind 0.
constexpr uint8_t kObjectIndex = 3;
constexpr uint8_t kObjectStorage = 4;
constexpr uint8_t kError = 2;
constexpr uint8_t kWarning = 1;
constexpr uint8_t kInformation = 0;

// The severity of a report line of the memo and blob file check.
uint8_t StorageSeverity(const std::string &Line) {
  // Only these three exact lines are warnings. Any other line, including an unlisted one, counts
  // as an error; for example "Wrong block count" gives 1, and any other text gives 2.
  if (Line == "Wrong block count" || Line == "Freelist contains cycles" ||
      Line == "Unused block not in freelist")
    return kWarning;
  return kError;
}

} // namespace

// Pending changes are flushed first, so the check reads what is on disk. A flush failure is
// returned before any lock is taken or any row is reported.
TVlmResult TVlmBaseTable::Check(TVlmRelation *ReportRelation, const TVlmProgressFunction &ProgFun) {
  if (TVlmResult r = Flush(0); VlmFailed(r))
    return r;
  TReadScope lock(*this, true);
  // If the read scope cannot be obtained, its own result is returned and nothing is checked.
  if (!lock)
    return lock.Result();
  TVlmResult result = Guard([&]() -> TVlmResult {
    // Builds one report row: a zeroed buffer of the relation's record size is initialised, columns
    // 1 to 5 are set, and the row is appended. With no report relation, the checks still run but
    // nothing is recorded.
    auto report = [&](uint8_t Kind, const std::string &Object, uint8_t Severity, const std::string &Text) {
      if (!ReportRelation)
        return;
      std::vector<uint8_t> row(static_cast<size_t>(ReportRelation->RecordSize()), 0);
      VlmCheckRecorded(*FServices, ReportRelation->InitRecord(row.data(), false));
      ReportRelation->SetAnsiString(row.data(), 1, FStdName);
      ReportRelation->SetUInt8(row.data(), 2, Kind);
      ReportRelation->SetAnsiString(row.data(), 3, Object);
      ReportRelation->SetUInt8(row.data(), 4, Severity);
      ReportRelation->SetAnsiString(row.data(), 5, Text);
      VlmCheckRecorded(*FServices, ReportRelation->AppendRecord(row.data(), nullptr));
    };

    // The chain references come from the table's own records. If CheckChains fails, "Read error"
    // is added after the lines it has already produced and is always reported as an error.
    auto checkStorage = [&](TVlmBlockedBinaryFile &File, const char *Object, bool BlobFile) {
      const std::vector<TVlmChainRef> refs = ChainRefs(BlobFile);
      std::vector<std::string> lines;
      if (VlmFailed(File.CheckChains(refs, lines)))
        lines.push_back("Read error");
      for (const std::string &line : lines)
        report(kObjectStorage, Object, line == "Read error" ? kError : StorageSeverity(line), line);
    };

    // A registered index whose file cannot be opened gives only a warning and skips every other
    // test of that index.
    auto checkIndex = [&](int IndexNo) {
      TVlmIndexFile *registered = IndexAt(IndexNo);
      const std::string name = registered->Name();
      TVlmIndexFile *index = GetIndexFile(IndexNo);
      if (!index) {
        report(kObjectIndex, name, kWarning, "Index cannot be found");
        return;
      }
      try {
        const int32_t records = RecordCount();
        if (index->ItemCount() != records)
          report(kObjectIndex, name, kError, "Index has wrong number of items");
        int32_t items = 0, wrong = 0;
        VlmCheckRecorded(*FServices, index->Check(items, wrong));
        if (wrong > 0)
          report(kObjectIndex, name, kError, "Index has unordered sequence");
        const TVlmSortDef &def = index->IndexDef();
        std::vector<uint8_t> key(kVlmMaxIndexItemSize, 0), before;
        int32_t steps = 0;
        bool unsorted = false;
        // Walks the keys from the first one. A well-formed index yields at most RecordCount keys,
        // so with 3 records a fourth key means the chain revisits an entry. The walk stops there
        // so it cannot run forever.
        int r = index->Erster_Index(key.data());
        while (r == 0) {
          if (++steps > records) {
            report(kObjectIndex, name, kError, "Index contains loop");
            break;
          }
          bool unique = true;
          // Only the first misordering is reported. The unique flag that IndexLess fills in is not
          // used here.
          if (!unsorted && !before.empty() && IndexLess(key.data(), before.data(), unique, 0, def)) {
            report(kObjectIndex, name, kError, "Index is not correctly sorted");
            unsorted = true;
          }
          before = key;
          r = index->Naechster_Index(key.data());
        }
        // The walk ends on any nonzero result; only a negative one is recorded as a failure.
        if (r < 0)
          VlmCheckRecorded(*FServices, r);
        // After a detected loop, steps is records + 1, so this warning cannot follow a loop
        // report.
        if (steps < records)
          report(kObjectIndex, name, kWarning, "Index does not include all table records");
      } catch (const std::exception &) {
        report(kObjectIndex, name, kError, "Index ist corrupt");
      }
    };

    // All steps are collected before any runs, so the progress total is known in advance. The
    // order is memo, blob, then each registered index number from 0 to LastIndexNo.
    std::vector<std::function<void()>> steps;
    if (Memo)
      steps.push_back([&] { checkStorage(*Memo, "Memo", false); });
    if (Blob)
      steps.push_back([&] { checkStorage(*Blob, "Blob", true); });
    for (int n = 0; n <= LastIndexNo(); ++n)
      if (IndexAt(n))
        steps.push_back([&, n] { checkIndex(n); });
    const int64_t total = static_cast<int64_t>(steps.size());
    int64_t done = 0;
    for (auto &step : steps) {
      step();
      ++done;
      // A progress callback returning 1 stops the check after the current step. The stop is
      // reported with kind 0 and an empty object name, and the check still returns 0.
      if (ProgFun && ProgFun(done, total) == 1) {
        report(0, "", kInformation, "user terminated table analysis");
        break;
      }
    }
    return 0;
  });
  return result;
}

// Collects, for every record, each nonzero block index in the file's column types. The memo file
// gets ctMemo columns; the blob file gets ctBlob and ctWideMemo columns. Block 0 means the field
// has no chain.
std::vector<TVlmChainRef> TVlmBaseTable::ChainRefs(bool BlobFile) {
  std::vector<TVlmChainRef> refs;
  ForEachRecord([&](int32_t RecNo, const uint8_t *Record) {
    for (int c = 1; c <= ColumnCount(); ++c) {
      const int16_t type = GetDataType(c);
      const bool mine = BlobFile ? (type == ctBlob || type == ctWideMemo) : type == ctMemo;
      int32_t block = 0;
      if (mine && GetBlockIdx(Record, c, block) && block != 0)
        refs.push_back({RecNo, GetFieldName(c), block});
    }
  });
  return refs;
}
