// vlmtool check: checks a database. A single-file database (.vlmd) gets the
// container check first; then every table in the database's root (NAME.vlmt
// with its memo, blob and index files) gets the engine's table check, opened
// read-only without a lock-file login. A directory is taken as a directory
// database: its tables only.
//
// Output, one line per finding, then the count:
//   PATH: TEXT                    the container ("(container)" or a virtual
//                                 file's path)
//   NAME.vlmt: OBJECT: SEVERITY: TEXT
//                                 a table; OBJECT is "Memo", "Blob", an
//                                 index name or "table" (it cannot be opened
//                                 or checked); SEVERITY "error", "warning"
//                                 or "information"
//   N defects                     errors and warnings of both
// Status 1 when there is any defect. The check writes nothing: a damaged
// index stays as it is and is reported.
//
// vlmtool repair: rebuilds every index of every table of the database from
// the table's rows (the database must not be in use), one line per table.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VlmToolCommands.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"

namespace {

constexpr uint16_t kAllRights = 0x0F;

struct TFinding {
  std::string Table, Object;
  uint8_t Severity; // 2 error, 1 warning, 0 information
  std::string Text;
};

const char *SeverityName(uint8_t Severity) {
  return Severity >= 2 ? "error" : Severity == 1 ? "warning" : "information";
}

bool IsTableFile(const std::string &Name) {
  if (Name.size() <= 5)
    return false;
  std::string ext = Name.substr(Name.size() - 5);
  for (char &c : ext)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return ext == ".vlmt";
}

// The names of the table files in the root of Fs, in directory order.
std::vector<std::string> TableFiles(TLxFileSystem &Fs) {
  std::vector<std::string> names;
  TLxFindFileRec rec;
  for (bool ok = Fs.FindFirstFile(Fs.JoinPath("", "*"), lfaAnyFile, rec); ok; ok = Fs.FindNextFile(rec))
    if ((rec.Attr & lfaDirectory) == 0 && IsTableFile(rec.Name))
      names.push_back(rec.Name);
  Fs.FindFileClose(rec);
  return names;
}

// A temporary directory for the check's report table, removed with the
// object.
class TReportDir {
public:
  TReportDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlmtool-check-XXXXXX").string();
    if (char *made = mkdtemp(pattern.data()))
      FPath = made;
  }
  ~TReportDir() {
    std::error_code ignored;
    if (!FPath.empty())
      std::filesystem::remove_all(FPath, ignored);
  }
  const std::string &Path() const { return FPath; }

private:
  std::string FPath;
};

// Runs the engine's table check on every table in the root of Fs, adding
// its findings; a table that cannot be opened or checked is one finding.
void CheckTables(TLxFileSystem &Fs, std::vector<TFinding> &Findings) {
  const std::vector<std::string> tables = TableFiles(Fs);
  if (tables.empty())
    return;
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  TReportDir dir;
  if (dir.Path().empty()) {
    Findings.push_back({"", "table", 2, "No directory for the check's report"});
    return;
  }
  TLxOSFileSystem reportFs;
  reportFs.SetBaseDirectory(dir.Path());
  TVlmServices reportServices(1);
  reportServices.SetDataFileSystem(&reportFs);
  reportServices.SetOSFileSystem(&reportFs);
  TVlmBaseTable report(reportServices, pm);
  report.SetFileName("Report.vlmt");
  report.SetLevel(6);
  bool made = report.AddColumn("TABLA", ctString, 128, 0, "", "") >= 0 &&
              report.AddColumn("TIPUS", ctByte, 0, 0, "", "") >= 0 &&
              report.AddColumn("OBJEKTUM", ctString, 128, 0, "", "") >= 0 &&
              report.AddColumn("SULYOSSAG", ctByte, 0, 0, "", "") >= 0 &&
              report.AddColumn("UZENET", ctString, 250, 0, "", "") >= 0 &&
              report.NewFile(nullptr, {}, {}, {}) >= 0;
  report.SetRights(kAllRights | kVlmRightExclusive);
  if (!made || VlmFailed(report.Open(false))) {
    Findings.push_back({"", "table", 2, "Cannot make the check's report: " + reportServices.LastErrorMsg()});
    return;
  }

  for (const std::string &name : tables) {
    TVlmServices services(1);
    services.SetDataFileSystem(&Fs);
    TVlmBaseTable table(services, pm);
    table.SetFileName(name);
    // No index build: an automatic index whose file is damaged or missing
    // would be rebuilt by the open, and the check would report the new one
    // as sound (and write it). Left unusable, it is reported.
    table.SetRights(kVlmRightSharedReadOnly | kVlmRightNoIndexBuild);
    if (VlmFailed(table.Open(false))) {
      Findings.push_back({name, "table", 2, services.LastErrorMsg()});
      continue;
    }
    if (VlmFailed(table.Setup(false)))
      Findings.push_back({name, "table", 2, "Indexes cannot be set up: " + services.LastErrorMsg()});
    const int32_t before = report.RecordCount();
    if (VlmFailed(table.Check(&report, {})))
      Findings.push_back({name, "table", 2, services.LastErrorMsg()});
    std::vector<uint8_t> row(static_cast<size_t>(report.RecordSize()));
    for (int32_t n = before + 1; n <= report.RecordCount(); ++n) {
      if (VlmFailed(report.ReadRecord(n, row.data())))
        break;
      std::string object, text;
      uint8_t severity = 2;
      report.GetAnsiString(row.data(), 3, object);
      report.GetUInt8(row.data(), 4, severity);
      report.GetAnsiString(row.data(), 5, text);
      Findings.push_back({name, object, severity, text});
    }
    (void)table.Close();
  }
  (void)report.Close();
}

// Rebuilds every index of every table in the root of Fs from its rows.
// False when a table could not be opened or an index not be built (said on
// standard error).
bool RepairTables(TLxFileSystem &Fs) {
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  bool ok = true;
  for (const std::string &name : TableFiles(Fs)) {
    TVlmServices services(1);
    services.SetDataFileSystem(&Fs);
    TVlmBaseTable table(services, pm);
    table.SetFileName(name);
    table.SetRights(kAllRights | kVlmRightExclusive);
    if (VlmFailed(table.Open(false))) {
      std::fprintf(stderr, "%s: cannot be opened: %s\n", name.c_str(), services.LastErrorMsg().c_str());
      ok = false;
      continue;
    }
    // an index that cannot be set up is built below all the same
    (void)table.Setup(false);
    if (VlmFailed(table.RegenIndex({}))) {
      std::fprintf(stderr, "%s: the indexes cannot be rebuilt: %s\n", name.c_str(),
                   services.LastErrorMsg().c_str());
      ok = false;
    } else {
      std::printf("%s: indexes rebuilt\n", name.c_str());
    }
    if (VlmFailed(table.Close()))
      ok = false;
  }
  return ok;
}

int RunRepair(const std::vector<std::string> &Args) {
  if (Args.size() != 1) {
    std::fprintf(stderr, "usage: vlmtool repair FILE\n");
    return 2;
  }
  const std::string &db = Args[0];
  if (std::filesystem::is_directory(db)) {
    TLxOSFileSystem fs;
    fs.SetBaseDirectory(db);
    return RepairTables(fs) ? 0 : 1;
  }
  TLxCompoundFileIntf cf(db);
  cf.Open();
  const bool ok = RepairTables(cf);
  cf.Close();
  return ok ? 0 : 1;
}

int RunCheck(const std::vector<std::string> &Args) {
  if (Args.size() != 1) {
    std::fprintf(stderr, "usage: vlmtool check FILE\n");
    return 2;
  }
  const std::string &db = Args[0];
  int32_t defects = 0;
  std::vector<TFinding> findings;
  if (std::filesystem::is_directory(db)) {
    TLxOSFileSystem fs;
    fs.SetBaseDirectory(db);
    CheckTables(fs, findings);
  } else {
    {
      TLxCompoundFileIntf cf(db);
      defects = cf.PerformCheck([](const std::string &Path, const std::string &Msg) {
        std::printf("%s: %s\n", Path.empty() ? "(container)" : Path.c_str(), Msg.c_str());
      });
    }
    TLxCompoundFileIntf cf(db);
    cf.SetReadOnly(true);
    try {
      cf.Open();
    } catch (const std::exception &e) {
      if (defects == 0) // a container the check passed should open
        findings.push_back({"", "table", 2, std::string("Tables not checked: ") + e.what()});
    }
    if (cf.IsOpen()) {
      CheckTables(cf, findings);
      cf.Close();
    }
  }
  for (const TFinding &f : findings) {
    if (f.Table.empty())
      std::printf("(tables): %s\n", f.Text.c_str());
    else
      std::printf("%s: %s: %s: %s\n", f.Table.c_str(), f.Object.c_str(), SeverityName(f.Severity),
                  f.Text.c_str());
    if (f.Severity >= 1)
      ++defects;
  }
  std::printf("%d defect%s\n", defects, defects == 1 ? "" : "s");
  return defects > 0 ? 1 : 0;
}

const TVlmToolRegistration
    kCheck({"check", "check FILE",
            "check a database (container and tables), reading only; status 1 on defects", RunCheck});
const TVlmToolRegistration kRepair({"repair", "repair FILE",
                                    "rebuild every index of every table of a database (no other user)",
                                    RunRepair});

} // namespace
