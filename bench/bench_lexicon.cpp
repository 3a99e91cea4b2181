// bench_lexicon: the lexicon's own windows over the engine, headless (Qt's
// offscreen platform), next to the same statements through the flat
// statement interface as vlmsql runs them. Prints the ratios.
//
//   A  opening the lexicon: extract the embedded image to "Tobrask.vlmd",
//      connect, open "Select * FROM Tobrask ORDER By NEV", the first screen
//      of the grid painted. Windows: the main window's start-up (FormShow)
//      and a grab of DBGrid1. Flat: the same extraction, a session, the
//      statement prepared as the query component prepares it (live
//      result), its result handle, the row count and sequence number the
//      grid asks for, and the first screen's rows read and decoded.
//   B  a search for "kémia" in the open lexicon: the search button's
//      handler (close, the four-LIKE statement, open, hit counter, page 0)
//      and a grab of the grid; flat: the former result handle deleted and
//      the search statement run the same way.
//      Goal for A and B: the windows and components add less than 20%
//      (ratio at most 1.20). Each is the median of --runs runs (default 15).
//   C  scale: a generated lexicon of --rows persons (default 100,000,
//      written by a child process so that its memory is not counted)
//      opened through the query component and the grid, then paged from
//      the top to the bottom with the grid painted at every page. Prints
//      the times, the rows the dataset holds, the peak resident memory
//      (VmHWM) before and after, and the size of the table's files; next
//      to it the same statement walked to the end through the flat
//      interface.
// Options: --runs N, --rows N (0 skips C); --layer windows|components|flat
// runs only that layer of A and B, for a profiler.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QTableView>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/DBGrid.h"
#include "app/DatabaseFile.h"
#include "app/Unit1.h"
#include "app/VlmQueryWindow.h"
#include "bench/BenchPersons.h"
#include "components/VlmDatabase.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatementHandles.h"
#include "platform/IcuText.h"

namespace fs = std::filesystem;

namespace {

const char *const kFullList = "Select * FROM Tobrask ORDER By NEV";
const char *const kSearchText = "kémia";
constexpr int16_t kLiveResult = 2; // the query component's cursor type
constexpr int32_t kCacheSizeKB = 40960;

using TClock = std::chrono::steady_clock;

double Since(TClock::time_point T0) { return std::chrono::duration<double>(TClock::now() - T0).count(); }

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

// A field of /proc/self/status in KB ("VmHWM", "VmRSS").
long StatusKB(const char *Field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(Field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0)
      return std::atol(line.c_str() + key.size());
  return -1;
}

// The program's platform services without dialogs: errors are printed and
// fail the run.
class TBenchEnv : public TAppEnvironment {
public:
  void ShowMessage(QWidget *, const QString &Text) override { Fail(Text); }
  void ShowError(QWidget *, const QString &Text) override { Fail(Text); }
  bool AskYesNo(QWidget *, const QString &, const QString &) override { return true; }
  int ShowModal(QDialog *) override { return 0; }
  void OpenDocument(const QUrl &) override {}
  void RequestEnd(int) override {}
  QString Error;

private:
  void Fail(const QString &Text) {
    if (Error.isEmpty())
      Error = Text;
  }
};

// ------------------------------------------------------------ flat interface
class TFlat {
public:
  explicit TFlat(const std::string &Location) {
    FSess = VlmCreateSession(u"");
    if (FSess <= 0 || VlmSessOpenDb(FSess, Location, "", "", kCacheSizeKB, 0) != vrcOk)
      throw std::runtime_error("cannot open " + Location + ": " + LastError());
  }
  ~TFlat() {
    Close();
    (void)VlmSessCloseDb(FSess);
    (void)VlmSessDelete(FSess);
  }
  std::string LastError() const {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(FSess, reason, msg);
    return msg;
  }
  // Runs Sql as the query component does and keeps its result handle open
  // (the former one is deleted first); the row count.
  int32_t Open(const std::string &Sql) {
    Close();
    const int16_t stmt = VlmSessCreateStatement(FSess);
    if (stmt <= 0 || VlmStmtSetSqlText(stmt, IcuUtf8ToUtf16(Sql)) < 0 ||
        VlmStmtPrepare(stmt, kLiveResult) < 0 || VlmStmtExecute(stmt) < 0 ||
        (FTable = VlmStmtCreateResultTableHdl(stmt)) <= 0) {
      FTable = 0;
      const std::string error = LastError();
      (void)VlmStmtDelete(stmt);
      throw std::runtime_error(Sql + ": " + error);
    }
    (void)VlmStmtUnprepare(stmt);
    (void)VlmStmtDelete(stmt);
    return VlmTableGetRowCount(FTable);
  }
  // Reads and decodes the three grid columns of Rows rows from the first
  // (all rows when Rows < 0); the rows read.
  int64_t Read(int64_t Rows) {
    TVlmRelation &rel = VlmTableAccessor(FTable)->Relation();
    const int fields[] = {rel.FindColumn("NEV", false), rel.FindColumn("SZULETETT", false),
                          rel.FindColumn("ELHUNYT", false)};
    std::vector<uint8_t> rec(static_cast<size_t>(VlmTableGetRecSize(FTable)));
    std::u16string text;
    int64_t read = 0;
    for (int32_t r = VlmTableFirst(FTable); r >= 0 && (Rows < 0 || read < Rows);
         r = VlmTableMoveBy(FTable, 1)) {
      if (VlmTableGetRecord(FTable, rec.data(), static_cast<int32_t>(rec.size())) < 0)
        throw std::runtime_error("reading a row: " + LastError());
      for (int f : fields)
        (void)rel.GetAsStringW(rec.data(), f, text);
      ++read;
    }
    (void)VlmTableGetSeqNo(FTable);
    return read;
  }
  void Close() {
    if (FTable > 0)
      (void)VlmTableDelete(FTable);
    FTable = 0;
  }

private:
  int16_t FSess = 0;
  int16_t FTable = 0;
};

// ------------------------------------------------------------ A and B
struct TTimes {
  std::vector<double> Open, Search;
  int Rows = 0, Hits = 0, ScreenRows = 0;
};

void RunWindows(const fs::path &Dir, TTimes &T) {
  TBenchEnv env;
  auto form = std::make_unique<TForm1>(&env);
  // the form as it stands before start-up: laid out, page 1 in front
  form->ensurePolished();
  const auto t0 = TClock::now();
  form->FormShow();
  (void)form->DBGrid1()->grab();
  T.Open.push_back(Since(t0));
  if (!env.Error.isEmpty())
    throw std::runtime_error("start-up: " + env.Error.toStdString());
  T.Rows = form->DataSource1()->RecordCount();
  T.ScreenRows = form->DBGrid1()->Model()->rowCount();

  form->findChild<QLineEdit *>("Edit1")->setText(QString::fromUtf8(kSearchText));
  const auto t1 = TClock::now();
  form->BitBtn1Click();
  (void)form->DBGrid1()->grab();
  T.Search.push_back(Since(t1));
  if (!env.Error.isEmpty())
    throw std::runtime_error("search: " + env.Error.toStdString());
  T.Hits = form->DataSource1()->RecordCount();
  form.reset(); // closes the query and the database, releases the file
  fs::remove(Dir / "Tobrask.vlmd");
}

// The query component and the data window the controls read (no widgets):
// the same work as RunWindows up to the painting, the first screen's texts
// read from the window's rows.
void ReadScreen(TVlmQueryWindow &W, TTimes &T, int &Count) {
  Count = W.RecordCount();
  (void)W.RecNo();
  for (int row = 0; row < W.WindowRows(); ++row)
    for (const char *field : {"NEV", "SZULETETT", "ELHUNYT"})
      (void)W.RowText(row, QString::fromLatin1(field));
  (void)T;
}

void RunComponents(const fs::path &Dir, int ScreenRows, TTimes &T) {
  const std::string path = (Dir / "Tobrask.vlmd").string();
  const auto t0 = TClock::now();
  TExtractedDatabaseFile file;
  std::string error;
  if (!file.Write(path, EmbeddedResource1(), error))
    throw std::runtime_error("extracting: " + error);
  {
    TVlmDatabase database("BenchDatabase");
    database.SetLocation(path);
    database.LoginPrompt = false;
    database.Open();
    TVlmQueryWindow window("BenchDatabase");
    window.SetBufferCount(ScreenRows);
    window.SetSql(kFullList);
    window.SetActive(true);
    ReadScreen(window, T, T.Rows);
    T.Open.push_back(Since(t0));
    const auto t1 = TClock::now();
    window.SetActive(false);
    window.SetSql(TForm1::SearchSql(QString::fromUtf8(kSearchText)));
    window.SetActive(true);
    ReadScreen(window, T, T.Hits);
    T.Search.push_back(Since(t1));
    window.SetActive(false);
    database.Close();
  }
  file.Release();
  fs::remove(path);
}

void RunFlat(const fs::path &Dir, int ScreenRows, TTimes &T) {
  const std::string path = (Dir / "Tobrask.vlmd").string();
  const auto t0 = TClock::now();
  TExtractedDatabaseFile file;
  std::string error;
  if (!file.Write(path, EmbeddedResource1(), error))
    throw std::runtime_error("extracting: " + error);
  {
    TFlat flat(path);
    T.Rows = flat.Open(kFullList);
    flat.Read(ScreenRows);
    T.Open.push_back(Since(t0));
    const auto t1 = TClock::now();
    T.Hits = flat.Open(TForm1::SearchSql(QString::fromUtf8(kSearchText)).toStdString());
    flat.Read(ScreenRows);
    T.Search.push_back(Since(t1));
  }
  file.Release();
  fs::remove(path);
}

void PrintRatio(const char *Name, const char *Layer, double Ours, double Flat, bool Goal) {
  const double ratio = Ours / Flat;
  std::printf("%-36s %-10s %8.2f ms  flat %8.2f ms  ratio %5.2f%s%s\n", Name, Layer, Ours * 1000, Flat * 1000,
              ratio, Goal ? " (goal <= 1.20)" : "", Goal && ratio > 1.20 ? "  MISSED" : "");
}

// Only one layer, for a profiler: "windows", "components" or "flat".
void RunLayer(const fs::path &Dir, int Runs, const std::string &Layer) {
  const fs::path old = fs::current_path();
  fs::current_path(Dir);
  TTimes t;
  for (int i = 0; i < Runs; ++i) {
    if (Layer == "windows")
      RunWindows(Dir, t);
    else if (Layer == "components")
      RunComponents(Dir, 22, t);
    else
      RunFlat(Dir, 22, t);
  }
  fs::current_path(old);
  std::printf("%s only: open %.2f ms, search %.2f ms (medians of %d)\n", Layer.c_str(), Median(t.Open) * 1000,
              Median(t.Search) * 1000, Runs);
}

void RunLexicon(const fs::path &Dir, int Runs) {
  const fs::path old = fs::current_path();
  fs::current_path(Dir);
  TTimes windows, components, flat;
  // one of each first, untimed: the page cache and the code warm up
  RunWindows(Dir, windows);
  RunComponents(Dir, windows.ScreenRows, components);
  RunFlat(Dir, windows.ScreenRows, flat);
  windows = TTimes{{}, {}, windows.Rows, windows.Hits, windows.ScreenRows};
  components = flat = TTimes{};
  // the order turns every run, so that no layer always follows another
  const std::function<void()> layers[] = {[&] { RunWindows(Dir, windows); },
                                          [&] { RunComponents(Dir, windows.ScreenRows, components); },
                                          [&] { RunFlat(Dir, windows.ScreenRows, flat); }};
  for (int i = 0; i < Runs; ++i)
    for (int k = 0; k < 3; ++k)
      layers[(i + k) % 3]();
  fs::current_path(old);
  std::printf("bench_lexicon: the embedded lexicon, %d persons, %d on the first screen, median of %d runs\n",
              windows.Rows, windows.ScreenRows, Runs);
  if (windows.Rows != flat.Rows || windows.Hits != flat.Hits || components.Rows != flat.Rows ||
      components.Hits != flat.Hits)
    std::printf("    ROW COUNTS DIFFER: windows %d / %d, components %d / %d, flat %d / %d\n", windows.Rows,
                windows.Hits, components.Rows, components.Hits, flat.Rows, flat.Hits);
  PrintRatio("A open lexicon, first screen", "components", Median(components.Open), Median(flat.Open), true);
  PrintRatio("A open lexicon, first screen", "painted", Median(windows.Open), Median(flat.Open), false);
  char name[64];
  std::snprintf(name, sizeof name, "B search \"%s\" (%d hits)", kSearchText, windows.Hits);
  PrintRatio(name, "components", Median(components.Search), Median(flat.Search), true);
  PrintRatio(name, "painted", Median(windows.Search), Median(flat.Search), false);
  std::fflush(stdout);
}

// ------------------------------------------------------------ C
// Writes the generated lexicon into Dir in a child process.
void Generate(const fs::path &Dir, int Rows) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0)
    throw std::runtime_error("fork failed");
  if (child == 0) {
    int code = 0;
    try {
      std::vector<std::string> places;
      WriteVelmora(Dir.string(), MakePersons(Rows, places), places);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "bench_lexicon: generating: %s\n", e.what());
      code = 1;
    }
    std::fflush(stderr);
    _exit(code);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("generating the lexicon failed");
}

// Dir / "scale" must hold the generated lexicon (Generated: seconds it took).
void RunScale(const fs::path &Dir, int Rows, double Generated) {
  const fs::path db = Dir / "scale";
  auto t0 = TClock::now();
  const double generated = Generated;
  uintmax_t bytes = 0;
  for (const auto &e : fs::directory_iterator(db))
    if (e.is_regular_file() && e.path().stem() == "Tobrask")
      bytes += e.file_size();
  std::printf("bench_lexicon: scale, %d generated persons (%.1f s to write; Tobrask's files %.1f MB)\n", Rows,
              generated, static_cast<double>(bytes) / 1e6);
  const long hwmStart = StatusKB("VmHWM");

  double openTime = 0, scrollTime = 0;
  int pages = 0, maxWindow = 0, records = 0, lastRecNo = 0, buffers = 0;
  long hwmOpen = 0;
  {
    TVlmDatabase database("ScaleDatabase");
    database.SetLocation(db.string());
    database.LoginPrompt = false;
    database.Open();
    TVlmQueryWindow window("ScaleDatabase");
    TDBGrid grid({{"NEV", "Név", 200}, {"SZULETETT", "Született", 195}, {"ELHUNYT", "Elhunyt", 195}});
    grid.setGeometry(3, 19, 645, 454);
    QString failure;
    grid.SetErrorHandler([&](const QString &Message) { failure = Message; });
    grid.SetDataWindow(&window);
    window.SetSql(kFullList);
    t0 = TClock::now();
    window.SetActive(true);
    (void)grid.grab();
    openTime = Since(t0);
    hwmOpen = StatusKB("VmHWM");
    records = window.RecordCount();
    QTableView *table = grid.Table();
    t0 = TClock::now();
    while (!window.AtLast() && failure.isEmpty()) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
      QApplication::sendEvent(table, &key);
      (void)grid.grab();
      maxWindow = std::max(maxWindow, window.WindowRows());
      ++pages;
    }
    scrollTime = Since(t0);
    if (!failure.isEmpty())
      throw std::runtime_error("scrolling: " + failure.toStdString());
    lastRecNo = window.RecNo();
    buffers = window.VlmQuery1().BufferCount();
    window.SetActive(false);
    database.Close();
  }
  const long hwmEnd = StatusKB("VmHWM");
  std::printf("C open %d persons, first screen painted   %8.2f ms\n", records, openTime * 1000);
  std::printf(
      "C page down to the bottom, every page painted %6.2f s (%d pages, %.2f ms a page), ended at row %d\n",
      scrollTime, pages, pages ? scrollTime * 1000 / pages : 0.0, lastRecNo);
  std::printf("C rows held by the dataset: %d buffers, at most %d window rows, of %d rows%s\n", buffers,
              maxWindow, records, lastRecNo == records ? "" : "  DID NOT REACH THE LAST ROW");
  std::printf("C peak resident memory (VmHWM): %.1f MB before opening, %.1f MB after opening, %.1f MB after "
              "scrolling\n",
              static_cast<double>(hwmStart) / 1024.0, static_cast<double>(hwmOpen) / 1024.0,
              static_cast<double>(hwmEnd) / 1024.0);

  TFlat flat(db.string());
  t0 = TClock::now();
  flat.Open(kFullList);
  const int64_t walked = flat.Read(-1);
  std::printf("C flat: the same statement opened and walked to the end, %lld rows read and decoded %6.2f s\n",
              static_cast<long long>(walked), Since(t0));
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  int runs = 15, rows = 100000;
  std::string layer;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--layer") == 0) {
      layer = argv[i + 1];
      rows = 0;
    }
    if (std::strcmp(argv[i], "--runs") == 0)
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--rows") == 0)
      rows = std::atoi(argv[i + 1]);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const fs::path dir = fs::temp_directory_path() / ("bench_lexicon_" + std::to_string(getpid()));
  fs::create_directories(dir);
  int status = 0;
  double generated = 0;
  try {
    // before any thread of Qt or the engine exists: the child is a plain copy
    if (rows > 0) {
      fs::create_directories(dir / "scale");
      const auto t0 = TClock::now();
      Generate(dir / "scale", rows);
      generated = Since(t0);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_lexicon: %s\n", e.what());
    rows = 0;
    status = 1;
  }
  {
    QApplication app(argc, argv);
    try {
      if (!layer.empty())
        RunLayer(dir, runs, layer);
      else
        RunLexicon(dir, runs);
      if (rows > 0)
        RunScale(dir, rows, generated);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "bench_lexicon: %s\n", e.what());
      status = 1;
    }
  }
  VlmShutdownEngine();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
