/*
 * Runs the vlmsql command-line shell. It parses the options, creates or checks the database, then
 * opens it in one engine session and feeds lines from the SQL argument, the terminal or standard
 * input into RunLines. RunLines sends a line that starts with '.' at a statement boundary to
 * RunDotCommand; other lines go through a TStatementSplitter to RunStatement, which prepares each
 * statement, prints its result with VlmPrintTableHandle and reports failures on the error stream.
 * Any failure sets the lasting FFailed, which becomes exit status 1. -bail adds FStop and .quit
 * sets FQuit, and either one ends RunLines. SIGINT is caught only around each statement at the
 * terminal, and CloseDatabase rolls back an open transaction before it deletes the session.
 */
#include "Shell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/resource.h>

#include "CsvImport.h"
#include "LineInput.h"
#include "ResultPrinter.h"
#include "SchemaCommands.h"
#include "StatementSplitter.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmFormat.h"
#include "engine/foundation/VlmServices.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatementHandles.h"
#include "engine/storage/lxCompoundFile.h"
#include "platform/IcuText.h"

namespace {

namespace fs = std::filesystem;

// The exit statuses from Main: kStatusFailed when opening or any statement or command failed,
// kStatusUsage for bad arguments.
constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;
// The cursor type asked for: a static result. The shell prints a result once,
// so it has no use for a live view of a table, which for ORDER BY would make
// a temporary index inside the database (and fail on a read-only one); a
// static result is sorted by the session's sorter instead.
constexpr int16_t kStaticResult = 0;
// .read files may read files up to this depth.
constexpr int kMaxReadDepth = 16;
// Passed to VlmSessOpenDb under -readonly.
constexpr uint32_t kOpenReadOnly = 1;
constexpr int32_t kCacheSize = 40960;

// Raised by SIGINT while a statement runs at the terminal: the output stops
// and the rest of the line's statements are dropped.
std::atomic<bool> gInterrupted{false};

// Does nothing but set the flag. VlmPrintTableHandle polls it through its Stop argument, and
// RunLines checks it before each further statement.
void OnInterrupt(int) { gInterrupted.store(true); }

// Catches SIGINT for its lifetime (at the terminal only: elsewhere an
// interrupt ends the program as usual).
class TInterruptScope {
public:
  // The flag is reset before the handler goes in, so an interrupt from an earlier statement does
  // not stop this one. The previous action is kept in FPrevious, and the destructor restores it.
  explicit TInterruptScope(bool Active) : FActive(Active) {
    if (!FActive)
      return;
    gInterrupted.store(false);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &FPrevious);
  }
  ~TInterruptScope() {
    if (FActive)
      sigaction(SIGINT, &FPrevious, nullptr);
  }
  TInterruptScope(const TInterruptScope &) = delete;
  TInterruptScope &operator=(const TInterruptScope &) = delete;

private:
  bool FActive;
  struct sigaction FPrevious {};
};

const char *const kUsage = "Usage: vlmsql [OPTIONS] DATABASE [SQL]\n";

const char *const kOptionsHelp =
    "\n"
    "DATABASE is a single-file database (.vlmd) or a directory database. With SQL the\n"
    "shell runs it (statements separated by \";\", or one dot command) and ends;\n"
    "without, it reads statements and dot commands from standard input.\n"
    "\n"
    "Options:\n"
    "  -create      create DATABASE first: a single-file database when the name ends\n"
    "               in .vlmd, else a directory database (it must not exist yet, or\n"
    "               be an empty directory)\n"
    "  -readonly    open the database read-only\n"
    "  -sync full|normal\n"
    "               how far a commit is made durable: full (the default) survives\n"
    "               a power loss; normal hands the writes to the operating system\n"
    "               without syncs, so it survives a crash of vlmsql, not of the\n"
    "               machine\n"
    "  -table       aligned columns in a frame (the default on a terminal)\n"
    "  -list        values separated by \"|\" (the default otherwise)\n"
    "  -csv         comma-separated values (RFC 4180; NULL is an empty field)\n"
    "  -json        one JSON array of objects per result (NULL is null, blobs base64)\n"
    "  -line        one \"column = value\" line per value\n"
    "  -header      print column names (the default in table mode)\n"
    "  -noheader    do not print column names\n"
    "  -bail        stop at the first failing statement (not at the terminal)\n"
    "  -help        this text\n"
    "\n"
    "Values are printed as UTF-8; dates as YYYY-MM-DD, times as HH:MM[:SS[.mmm]],\n"
    "time stamps as YYYY-MM-DD HH:MM:SS.mmm (with \"T\" in JSON); a blob shows as\n"
    "\"[blob N bytes]\", in csv and json as the base64 of its bytes.\n"
    "Errors go to standard error as \"Error N: text\"; the exit status is 1 when a\n"
    "statement or command failed, 2 for a usage error.\n";

const char *const kDotHelp =
    ".bail on|off           stop at the first failing statement\n"
    ".changes on|off        report the row count of statements without a result\n"
    ".headers on|off        print column names\n"
    ".help                  this list\n"
    ".import FILE TABLE     load the CSV file FILE (UTF-8, the first line names the\n"
    "                       columns) into TABLE in one transaction; a bad line\n"
    "                       loads nothing. A new TABLE gets a WIDESTRING(n) column\n"
    "                       per name, n the longest value in FILE (a wide memo\n"
    "                       beyond 1000 characters); an empty unquoted field is NULL\n"
    ".indexes [TABLE]       the indexes of TABLE (or of every table)\n"
    ".mode [MODE]           output mode: list, csv, json, line or table\n"
    ".quit                  leave the shell (also .exit)\n"
    ".read FILE             run the statements and commands of FILE\n"
    ".schema [TABLE]        the CREATE statements of TABLE (or of every table)\n"
    ".tables                the tables of the database\n"
    ".timer on|off          report the time each statement took\n"
    "\n"
    "BEGIN (or START TRANSACTION), COMMIT and ROLLBACK run statements as one\n"
    "transaction; a transaction still open when the shell ends is rolled back.\n";

// The offset of the first byte of Text that starts no well-formed UTF-8
// sequence (overlong forms, surrogates and code points beyond U+10FFFF
// included), npos when Text is UTF-8.
size_t FirstBadUtf8(std::string_view Text) {
  // Example: E0 80 80 fails at its first byte, because after E0 the next byte must be at least A0
  // (an overlong form). ED A0 80 fails because after ED the limit is 9F (a surrogate). F4 90 fails
  // because after F4 the limit is 8F.
  size_t i = 0;
  while (i < Text.size()) {
    const auto b = static_cast<unsigned char>(Text[i]);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // C0, C1, F5 to FF and stray continuation bytes 80 to BF fall to the else branch and are
    // reported at once.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      lo = b == 0xE0 ? 0xA0 : 0x80;
      hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      lo = b == 0xF0 ? 0x90 : 0x80;
      hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
      return i;
    }
    // The sequence needs bytes i+1 to i+n, so a lead byte too close to the end counts as truncated
    // and is reported.
    if (i + n >= Text.size())
      return i;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(Text[i + k]);
      // Only the first continuation byte has the narrowed lo..hi range; the others must be 80..BF.
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF))
        return i;
    }
    i += n + 1;
  }
  return std::string_view::npos;
}

bool EndsWithCi(const std::string &S, const std::string &Suffix) {
  return S.size() >= Suffix.size() && SameName(S.substr(S.size() - Suffix.size()), Suffix);
}

// Strips blanks, tabs and CR LF, so a dot command read from a file in binary mode loses its
// trailing CR. An all-blank line gives "".
std::string Trim(const std::string &S) {
  const size_t b = S.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  return S.substr(b, S.find_last_not_of(" \t\r\n") - b + 1);
}

// The words of a dot command; "..." and '...' keep blanks.
std::vector<std::string> SplitWords(const std::string &Line) {
  // Example: import "my file.csv" t gives import, my file.csv, t. A quote with no closing mark
  // takes the rest of the line, and text right after a closing quote starts a new word.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < Line.size()) {
    while (i < Line.size() && (Line[i] == ' ' || Line[i] == '\t'))
      ++i;
    if (i >= Line.size())
      break;
    std::string w;
    if (Line[i] == '"' || Line[i] == '\'') {
      const char quote = Line[i++];
      while (i < Line.size() && Line[i] != quote)
        w += Line[i++];
      ++i;
    } else {
      while (i < Line.size() && Line[i] != ' ' && Line[i] != '\t')
        w += Line[i++];
    }
    words.push_back(w);
  }
  return words;
}

// Any other word gives nullopt, which setSwitch reports as a usage error.
std::optional<bool> ParseSwitch(const std::string &Word) {
  for (const char *on : {"on", "yes", "true", "1"})
    if (SameName(Word, on))
      return true;
  for (const char *off : {"off", "no", "false", "0"})
    if (SameName(Word, off))
      return false;
  return std::nullopt;
}

// Where the lines being run come from.
struct TInputPlace {
  std::string FileName; // a .read file, else ""
  // True for the SQL argument, piped input and .read files, where VlmSqlErrorPlace turns a
  // statement-relative place into the input's row and column.
  bool Positional;      // errors name positions in the input, not in the statement
};

class TShell {
public:
  // Table mode is the default when the output is a terminal, list mode otherwise.
  TShell(std::ostream &Out, std::ostream &Err, const TShellTerminal &Terminal)
      : FOut(Out), FErr(Err), FTerminal(Terminal) {
    FMode = Terminal.Output ? TOutputMode::Table : TOutputMode::List;
  }
  ~TShell() { CloseDatabase(); }
  TShell(const TShell &) = delete;
  TShell &operator=(const TShell &) = delete;

  int Main(const std::vector<std::string> &Args, std::istream &In);

private:
  // ---------------------------------------------------------- setup
  // Parses the options; false (Status set) when the run ends here.
  bool ParseArgs(const std::vector<std::string> &Args, int &Status);
  bool OpenDatabase();
  // Makes the empty database -create asks for: a container, or a directory
  // (an empty one may exist).
  bool CreateDatabase(const std::string &Path);
  // Refuses what opening would wrongly take for a database: a file that is
  // neither a container nor a control file (the engine would open its
  // directory), a directory without tables or control file (the engine
  // would write a control file into it).
  bool CheckDatabase(const std::string &Path);
  void CloseDatabase();

  // ---------------------------------------------------------- running
  // Runs the lines of Source until its end, .quit or a stop by -bail.
  void RunLines(TLineSource &Source, const TInputPlace &Place);
  void RunStatement(const TSqlStatementText &Statement, const TInputPlace &Place);
  void RunDotCommand(const std::string &Line);
  void ReadFile(const std::string &FileName);
  // Once either flag is set, RunLines stops reading and drops what the splitter still holds.
  bool Stopped() const { return FQuit || FStop; }

  // ---------------------------------------------------------- output
  TOutputSettings Output() const { return {FMode, FHeader.value_or(FMode == TOutputMode::Table)}; }
  // Cleared before each statement and command, so ReportResult never shows an engine error left
  // over from earlier.
  void ClearLastError();
  // Reports a failed flat call: the recorded engine error, else the
  // result's text (formatted with Row, Col for -59); Where is appended.
  void ReportResult(int32_t Result, const std::string &Where = {}, int32_t Row = 0, int32_t Col = 0);
  void ReportError(const std::string &Text);
  void Failed();

  // Output and error streams given by the caller; the shell writes to these rather than to the
  // process streams.
  std::ostream &FOut;
  std::ostream &FErr;
  TShellTerminal FTerminal;

  // FSql holds the SQL argument; FHasSql says whether one was given, since an empty argument still
  // counts.
  std::string FDatabase, FSql;
  bool FHasSql = false, FCreate = false, FReadOnly = false;
  TVlmSyncMode FSyncMode = tsmFull; // -sync
  TOutputMode FMode;
  // Unset means the mode decides: on in table mode, off otherwise. -header, -noheader and .headers
  // make it explicit.
  std::optional<bool> FHeader;
  bool FBail = false, FTimer = false, FChanges = false;

  // 0 means no session; CloseDatabase and ReportResult check it before calling the engine.
  int16_t FSess = 0;
  // FFailed only ever becomes true and decides the exit status. FStop comes from -bail, FQuit from
  // .quit or .exit.
  bool FFailed = false, FQuit = false, FStop = false;
  // The current nesting of .read files, held below kMaxReadDepth.
  int FReadDepth = 0;
};

// The order is fixed: arguments, then the database, then the lines, then closing. Closing here
// reports a rolled-back transaction before the output is flushed; the destructor's second
// CloseDatabase does nothing because FSess is 0 by then.
int TShell::Main(const std::vector<std::string> &Args, std::istream &In) {
  int status = 0;
  if (!ParseArgs(Args, status))
    return status;
  if (!OpenDatabase())
    return kStatusFailed;
  // The SQL argument and piped input report positional error places; the terminal reports places
  // inside the statement, because each statement is typed fresh.
  if (FHasSql) {
    std::istringstream text(FSql);
    TStreamLineSource source(text);
    RunLines(source, {"", true});
  } else if (FTerminal.Input) {
    FOut << "vlmsql: SQL shell of the Velmora engine. Enter \".help\" for the commands.\n";
    std::unique_ptr<TLineSource> source = VlmMakeTerminalLineSource();
    RunLines(*source, {"", false});
  } else {
    TStreamLineSource source(In);
    RunLines(source, {"", true});
  }
  CloseDatabase();
  FOut.flush();
  return FFailed ? kStatusFailed : 0;
}

// Example: -sync normal db "SELECT 1" sets tsmNormal and leaves db and SELECT 1 as plain
// arguments. "--name" is read like "-name", and after "--" every argument is plain.
bool TShell::ParseArgs(const std::vector<std::string> &Args, int &Status) {
  std::vector<std::string> plain;
  bool optionsEnded = false;
  bool syncValue = false; // the argument after -sync
  for (const std::string &arg : Args) {
    if (syncValue) {
      syncValue = false;
      if (arg != "full" && arg != "normal") {
        FErr << "Error: -sync takes full or normal, not \"" << arg << "\"\n" << kUsage;
        Status = kStatusUsage;
        return false;
      }
      FSyncMode = arg == "full" ? tsmFull : tsmNormal;
      continue;
    }
    // A lone "-" is shorter than two characters and so counts as a plain argument.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      plain.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    TOutputMode mode;
    if (name == "help" || name == "h") {
      FOut << kUsage << kOptionsHelp << "\nShell commands:\n" << kDotHelp;
      Status = 0;
      return false;
    } else if (name == "create") {
      FCreate = true;
    } else if (name == "readonly") {
      FReadOnly = true;
    } else if (name == "sync") {
      syncValue = true;
    } else if (name == "header") {
      FHeader = true;
    } else if (name == "noheader") {
      FHeader = false;
    } else if (name == "bail") {
      FBail = true;
    } else if (VlmParseOutputMode(name, mode)) {
      FMode = mode;
    } else {
      FErr << "Error: unknown option \"" << arg << "\"\n" << kUsage << "Use -help for the list of options.\n";
      Status = kStatusUsage;
      return false;
    }
  }
  if (syncValue) {
    FErr << "Error: -sync takes full or normal\n" << kUsage;
    Status = kStatusUsage;
    return false;
  }
  // Exactly one database and at most one SQL text; an empty database argument counts as none.
  if (plain.empty() || plain.size() > 2 || plain[0].empty()) {
    FErr << (plain.size() > 2 ? "Error: too many arguments\n" : "Error: no database given\n") << kUsage
         << "Use -help for the list of options.\n";
    Status = kStatusUsage;
    return false;
  }
  if (FCreate && FReadOnly) {
    FErr << "Error: -create and -readonly exclude each other\n";
    Status = kStatusUsage;
    return false;
  }
  FDatabase = plain[0];
  FHasSql = plain.size() == 2;
  if (FHasSql)
    FSql = plain[1];
  return true;
}

bool TShell::OpenDatabase() {
  std::error_code ec;
  // A name that cannot be made absolute sets ec and is reported below.
  std::string path = fs::absolute(FDatabase, ec).lexically_normal().string();
  // Example: "data/db/" normalizes with a trailing slash, which is stripped so that "db" is the
  // name of the directory. A single "/" is kept.
  while (path.size() > 1 && path.back() == '/') // "db/" names the directory db
    path.pop_back();
  if (ec) {
    ReportError("invalid database name \"" + FDatabase + "\"");
    return false;
  }
  // Creating or checking happens before any session exists, so a refused path leaves no session to
  // clean up.
  if (FCreate ? !CreateDatabase(path) : !CheckDatabase(path))
    return false;
  FSess = VlmCreateSession(u"");
  if (FSess <= 0) {
    ReportResult(FSess);
    FSess = 0;
    return false;
  }
  (void)VlmSessSetSyncMode(FSess, FSyncMode);
  const int16_t r = VlmSessOpenDb(FSess, path, "", "", kCacheSize, FReadOnly ? kOpenReadOnly : 0);
  if (r < 0) {
    ReportResult(r);
    return false;
  }
  return true;
}

// symlink_status does not follow a link, so a link at Path counts as existing and is refused. An
// existing path is used only when it is an empty directory whose name does not end in .vlmd. For
// example, an empty directory named x.vlmd is refused, because a .vlmd name makes a container
// file.
bool TShell::CreateDatabase(const std::string &Path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(Path, ec);
  const bool emptyDirectory = fs::is_directory(st) && fs::is_empty(Path, ec) && !ec;
  // anything else there, a dangling link included, is left alone
  if (st.type() != fs::file_type::not_found && (!emptyDirectory || EndsWithCi(Path, ".vlmd"))) {
    ReportError("cannot create \"" + FDatabase + "\": it exists already");
    return false;
  }
  if (EndsWithCi(Path, ".vlmd")) {
    try {
      TLxCompoundFileIntf(Path).NewFile();
    } catch (const std::exception &e) {
      ReportError(e.what());
      return false;
    }
  } else if (!emptyDirectory && !fs::create_directory(Path, ec)) {
    ReportError("cannot create the directory \"" + FDatabase + "\": " + ec.message());
    return false;
  }
  return true; // opening the directory writes its control file
}

// status follows links. A regular file passes when its name ends in .vlmd or it is a compound
// file; a path that does not exist passes unchecked.
bool TShell::CheckDatabase(const std::string &Path) {
  std::error_code ec;
  const fs::file_status st = fs::status(Path, ec);
  if (fs::is_regular_file(st) && !EndsWithCi(Path, ".vlmd") && !TLxCompoundFileIntf::IsCompoundFile(Path)) {
    ReportError("\"" + FDatabase + "\" is not a database");
    return false;
  }
  if (!fs::is_directory(st))
    return true; // a container, a control file, or a name the engine completes
  const fs::path dir(Path);
  // A directory passes when it holds NAME.vlmd with its own name, or at least one regular .vlmt or
  // .dat file.
  if (fs::exists(dir / (dir.filename().string() + ".vlmd"), ec))
    return true;
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec) &&
        (EndsWithCi(e.path().string(), ".vlmt") || EndsWithCi(e.path().string(), ".dat")))
      return true;
  ReportError("\"" + FDatabase + "\" is not a database directory: it holds no tables and no control file \"" +
              dir.filename().string() + ".vlmd\" (-create makes one of an empty directory)");
  return false;
}

void TShell::CloseDatabase() {
  if (FSess <= 0)
    return;
  // A state above 0 means a transaction is still open; it is cancelled rather than left for the
  // engine to handle on close.
  if (VlmSessGetTransactionState(FSess) > 0) {
    // Nothing was committed: say so rather than let the rows go quietly.
    const bool undone = VlmSessCancelTransaction(FSess) == 0;
    FErr << (undone ? "vlmsql: the open transaction was rolled back\n"
                    : "Error: the open transaction could not be rolled back\n");
  }
  (void)VlmSessCloseDb(FSess);
  (void)VlmSessDelete(FSess);
  FSess = 0;
}

// At the terminal, output is flushed before each prompt and the source is told whether a
// transaction is open. The second argument of ReadLine says that the splitter holds part of a
// statement.
void TShell::RunLines(TLineSource &Source, const TInputPlace &Place) {
  TStatementSplitter splitter;
  TSqlStatementText statement;
  std::string line;
  while (!Stopped()) {
    if (FTerminal.Input) {
      FOut.flush();
      Source.SetInTransaction(VlmSessGetTransactionState(FSess) > 0);
    }
    if (!Source.ReadLine(line, !splitter.IsBlank()))
      break;
    const std::string trimmed = Trim(line);
    // A dot command is recognized only at a statement boundary; inside an unfinished statement, a
    // line starting with '.' is SQL text.
    if (splitter.IsBlank() && !trimmed.empty() && trimmed[0] == '.') {
      splitter.SkipLines(1);
      RunDotCommand(trimmed);
      continue;
    }
    splitter.Add(line);
    splitter.Add("\n");
    // The flag is reset for each line. After an interrupt, the line's remaining statements are
    // still taken from the splitter but are not run.
    gInterrupted.store(false);
    while (!Stopped() && splitter.Next(statement))
      if (!gInterrupted.load())
        RunStatement(statement, Place);
  }
  if (Stopped())
    return;
  // At the end of input, whatever the splitter still holds is taken out and run. This is skipped
  // when .quit or -bail stopped the run.
  splitter.Finish();
  while (!Stopped() && splitter.Next(statement))
    RunStatement(statement, Place);
}

void TShell::ClearLastError() { (void)VlmSessClearLastError(FSess); }

// At the terminal -bail never stops the shell; only a failure does get recorded.
void TShell::Failed() {
  FFailed = true;
  if (FBail && !FTerminal.Input)
    FStop = true;
}

// Flushing the output first keeps errors in order with the rows printed before them when both
// streams go to the same place.
void TShell::ReportError(const std::string &Text) {
  FOut.flush();
  FErr << "Error: " << Text << '\n';
  FErr.flush();
}

// The session's recorded error takes priority and is printed with its reason negated. Otherwise
// the result is narrowed to int16_t and its text is used; for vrcSqlError, Row and Col are
// formatted into that text.
void TShell::ReportResult(int32_t Result, const std::string &Where, int32_t Row, int32_t Col) {
  int16_t reason = 0;
  std::string message;
  if (FSess > 0)
    (void)VlmSessGetLastError(FSess, reason, message);
  FOut.flush();
  if (reason != 0) {
    FErr << "Error " << -reason << ": " << message << Where << '\n';
  } else {
    const auto code = static_cast<int16_t>(Result);
    std::string text = VlmResultText(code);
    if (code == vrcSqlError)
      text = VlmFormat(text, TVlmArgs{Row, Col});
    FErr << "Error " << code << ": " << text << Where << '\n';
  }
  FErr.flush();
}

// The times are taken before anything else, so .timer covers preparing, running and printing.
void TShell::RunStatement(const TSqlStatementText &Statement, const TInputPlace &Place) {
  const auto started = std::chrono::steady_clock::now();
  rusage usageBefore{};
  getrusage(RUSAGE_SELF, &usageBefore);
  ClearLastError();

  // The handler is in place for this statement only and is restored on every way out, exceptions
  // included.
  const TInterruptScope interrupts(FTerminal.Input);
  int16_t stmt = 0;
  int16_t table = 0;
  // Ends the statement and the result's table handle on every way out.
  auto release = [&] {
    if (stmt > 0) {
      (void)VlmStmtUnprepare(stmt);
      (void)VlmStmtDelete(stmt);
      stmt = 0;
    }
    if (table > 0) {
      (void)VlmTableDelete(table);
      table = 0;
    }
  };
  // Reports first, then releases the handles, then records the failure; the caller returns right
  // after.
  auto fail = [&](int32_t Result, const std::string &Where = {}, int32_t Row = 0, int32_t Col = 0) {
    ReportResult(Result, Where, Row, Col);
    release();
    Failed();
  };
  try {
    stmt = VlmSessCreateStatement(FSess);
    if (stmt <= 0) {
      const int16_t r = stmt;
      stmt = 0;
      return fail(r);
    }
    // Checked before conversion, so that bytes that are not UTF-8 are refused instead of being
    // stored as replacement characters.
    if (const size_t bad = FirstBadUtf8(Statement.Text); bad != std::string_view::npos) {
      // converted, the bytes would become U+FFFD and be stored as that (or
      // as "?" in an 8-bit column)
      const size_t lineEnd = bad == 0 ? std::string::npos : Statement.Text.rfind('\n', bad - 1);
      const size_t from = lineEnd == std::string::npos ? 0 : lineEnd + 1;
      const auto row =
          static_cast<int32_t>(std::count(Statement.Text.begin(),
                                          Statement.Text.begin() + static_cast<std::ptrdiff_t>(from), '\n')) +
          1;
      const auto col =
          static_cast<int32_t>(IcuUtf8ToUtf16(Statement.Text.substr(from, bad - from)).size()) + 1;
      ReportError("the statement is not UTF-8" +
                  VlmSqlErrorPlace(Statement, row, col, Place.Positional, Place.FileName));
      release();
      Failed();
      return;
    }
    int32_t r = VlmStmtSetSqlText(stmt, IcuUtf8ToUtf16(Statement.Text));
    if (r == vrcSqlError) {
      int32_t row = 0, col = 0;
      // Without a usable error position, the error is reported without a place.
      if (VlmStmtGetErrorPos(stmt, row, col) != vrcOk || row < 1)
        return fail(r);
      return fail(r, VlmSqlErrorPlace(Statement, row, col, Place.Positional, Place.FileName), row, col);
    }
    if (r < 0)
      return fail(r);
    if ((r = VlmStmtPrepare(stmt, kStaticResult)) < 0)
      return fail(r);
    // count is reported under .changes when the statement gives no result table.
    const int32_t count = VlmStmtExecute(stmt);
    if (count < 0)
      return fail(count);
    // A handle of 0 means the statement has no result table; that leads to the .changes branch
    // below.
    table = VlmStmtCreateResultTableHdl(stmt);
    if (table < 0) {
      r = table;
      table = 0;
      return fail(r);
    }
    // the result's relation stays while its handle is open
    (void)VlmStmtUnprepare(stmt);
    (void)VlmStmtDelete(stmt);
    stmt = 0;
    if (table > 0) {
      int64_t rows = 0;
      r = VlmPrintTableHandle(table, Output(), FOut, rows, &gInterrupted);
      if (r < 0)
        return fail(r);
      // A positive result means the print stopped at an interrupt. That is reported but does not
      // count as a failure, so -bail and the exit status are unaffected.
      if (r > 0) {
        release();
        ReportError("interrupted");
        return;
      }
    } else if (FChanges) {
      FOut << "changes: " << count << '\n';
    }
    release();
  } catch (const std::exception &e) {
    release();
    ReportError(e.what());
    Failed();
    return;
  }
  // Printed only after success, because every failure returns earlier. Example: user time going
  // from 1.250000 s to 1.750000 s prints "user 0.500".
  if (FTimer) {
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    auto seconds = [](const timeval &A, const timeval &B) {
      return static_cast<double>(B.tv_sec - A.tv_sec) + static_cast<double>(B.tv_usec - A.tv_usec) / 1e6;
    };
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char buf[128];
    std::snprintf(buf, sizeof buf, "Run time: real %.3f user %.3f sys %.3f\n", real,
                  seconds(usageBefore.ru_utime, usageAfter.ru_utime),
                  seconds(usageBefore.ru_stime, usageAfter.ru_stime));
    FOut << buf;
  }
  if (FTerminal.Input)
    FOut.flush();
}

void TShell::RunDotCommand(const std::string &Line) {
  // The leading '.' is dropped before splitting. arg() does not check its index, so each branch
  // checks args first.
  const std::vector<std::string> words = SplitWords(Line.substr(1));
  const std::string cmd = words.empty() ? std::string() : words[0];
  const size_t args = words.empty() ? 0 : words.size() - 1;
  auto arg = [&](size_t I) { return words[I]; };
  auto usage = [&](const char *Text) {
    ReportError(std::string("usage: ") + Text);
    Failed();
  };
  // Needs exactly one recognized word; anything else is a usage error and leaves Flag unchanged.
  auto setSwitch = [&](bool &Flag, const char *Usage) {
    std::optional<bool> v = args == 1 ? ParseSwitch(arg(1)) : std::nullopt;
    if (!v)
      return usage(Usage);
    Flag = *v;
  };
  ClearLastError();
  try {
    if (cmd == "quit" || cmd == "exit") {
      FQuit = true;
    } else if (cmd == "help") {
      FOut << kDotHelp;
    } else if (cmd == "bail") {
      setSwitch(FBail, ".bail on|off");
    } else if (cmd == "changes") {
      setSwitch(FChanges, ".changes on|off");
    } else if (cmd == "timer") {
      setSwitch(FTimer, ".timer on|off");
    } else if (cmd == "headers" || cmd == "header") {
      // Writes into a local first, so FHeader changes only on a valid word. After that, the
      // explicit value replaces the mode's default.
      bool on = false;
      setSwitch(on, ".headers on|off");
      if (args == 1 && ParseSwitch(arg(1)))
        FHeader = on;
    } else if (cmd == "mode") {
      TOutputMode mode;
      if (args == 0)
        FOut << "current output mode: " << VlmOutputModeName(FMode) << '\n';
      else if (args == 1 && VlmParseOutputMode(arg(1), mode))
        FMode = mode;
      else
        return usage(".mode list|csv|json|line|table");
    } else if (cmd == "read") {
      if (args != 1)
        return usage(".read FILE");
      ReadFile(arg(1));
    } else if (cmd == "import") {
      if (args != 2)
        return usage(".import FILE TABLE");
      // Refused before the CSV file is read.
      if (FReadOnly) {
        ReportError("cannot import into \"" + arg(2) + "\": the database is open read-only");
        return Failed();
      }
      try {
        TImportOptions options;
        // Progress goes to the error stream only when that stream is a terminal.
        if (FTerminal.Error)
          options.Progress = &FErr;
        FOut.flush();
        const int64_t rows = VlmImportCsv(FSess, arg(1), arg(2), options);
        FOut << "imported " << rows << (rows == 1 ? " row" : " rows") << " into " << arg(2) << '\n';
      } catch (const EImportError &e) {
        ReportError(std::string(e.what()) + " (nothing of \"" + arg(1) + "\" was imported)");
        return Failed();
      }
    } else if (cmd == "tables") {
      if (args != 0)
        return usage(".tables");
      for (const std::string &t : VlmListTables(FSess))
        FOut << t << '\n';
    } else if (cmd == "schema") {
      if (args > 1)
        return usage(".schema [TABLE]");
      // One named table or every listed table. A failure on one table is reported and the rest are
      // still described.
      const std::vector<std::string> tables =
          args == 1 ? std::vector<std::string>{arg(1)} : VlmListTables(FSess);
      for (const std::string &t : tables) {
        std::string ddl;
        if (const int32_t r = VlmDescribeTable(FSess, t, ddl); r < 0) {
          ReportResult(r);
          Failed();
          continue;
        }
        FOut << ddl;
      }
    } else if (cmd == "indexes" || cmd == "indices") {
      if (args > 1)
        return usage(".indexes [TABLE]");
      const std::vector<std::string> tables =
          args == 1 ? std::vector<std::string>{arg(1)} : VlmListTables(FSess);
      for (const std::string &t : tables) {
        std::vector<TIndexDescription> indexes;
        if (const int32_t r = VlmDescribeIndexes(FSess, t, indexes); r < 0) {
          ReportResult(r);
          Failed();
          continue;
        }
        // The table name is printed before each index only when every table is listed.
        for (const auto &ix : indexes)
          FOut << (args == 1 ? "" : t + " ") << ix.Name << " (" << ix.Expression << ") " << ix.Kind
               << (ix.Unique ? " unique" : "") << '\n';
      }
    } else {
      ReportError("unknown command \"." + cmd + "\"; enter \".help\" for the list of commands");
      Failed();
    }
  } catch (const std::exception &e) {
    ReportError(e.what());
    Failed();
  }
  if (FTerminal.Input)
    FOut.flush();
}

void TShell::ReadFile(const std::string &FileName) {
  // Stops runaway nesting, such as a file that reads itself, at depth kMaxReadDepth.
  if (FReadDepth >= kMaxReadDepth) {
    ReportError(".read nested too deeply at \"" + FileName + "\"");
    return Failed();
  }
  // Opened in binary mode, so lines keep any CR; Trim strips it from dot commands.
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {
    ReportError("cannot open \"" + FileName + "\"");
    return Failed();
  }
  TStreamLineSource source(in);
  ++FReadDepth;
  // the terminal's lines are edited; a file's are not, whoever reads it
  const bool terminal = FTerminal.Input;
  // While the file runs, errors report places in the file, and -bail stops at a failure even when
  // the shell is at a terminal.
  FTerminal.Input = false;
  const bool bail = FStop;
  RunLines(source, {FileName, true});
  FTerminal.Input = terminal;
  // at the terminal a -bail stop ends the file, not the shell
  if (terminal)
    FStop = bail;
  --FReadDepth;
}

} // namespace

std::string VlmSqlErrorPlace(const TSqlStatementText &Statement, int32_t Row, int32_t Col, bool Positional,
                             const std::string &FileName) {
  if (Positional) {
    Col = Row == 1 ? Statement.Column + Col - 1 : Col;
    Row = Statement.Line + Row - 1;
  }
  return " (row " + std::to_string(Row) + ", column " + std::to_string(Col) +
         (FileName.empty() ? "" : " in " + FileName) + ")";
}

int VlmShellMain(const std::vector<std::string> &Args, std::istream &In, std::ostream &Out, std::ostream &Err,
                 const TShellTerminal &Terminal) {
  TShell shell(Out, Err, Terminal);
  return shell.Main(Args, In);
}

// Runs a whole shell on in-memory input with the default terminal settings and returns the exit
// status together with everything written to the output and error streams.
TShellRunResult VlmShellRun(const std::vector<std::string> &Args, const std::string &Input) {
  std::istringstream in(Input);
  std::ostringstream out, err;
  TShellRunResult result;
  result.Status = VlmShellMain(Args, in, out, err);
  result.Out = out.str();
  result.Err = err.str();
  return result;
}
