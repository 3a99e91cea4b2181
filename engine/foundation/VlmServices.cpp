/*
 * Keeps one session's last error, its rotating log file, its defaults and file systems, and passes
 * stored calculation sources to the session's factories. Every error setter ends in Record, which
 * stores and logs the code and returns it negated; the position setters then add the line and
 * column. Inside a TVlmQuietErrors scope on the calling thread, setting, clearing, saving and
 * restoring all leave the stored error alone. FLogLevel is positive only while FLogFile is open.
 */
#include "engine/foundation/VlmServices.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine/foundation/VlmQuietErrors.h"

namespace {

// One blank per tab keeps the length, so stored column positions still point at the same
// character.
std::string TabsToBlanks(std::string s) {
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

std::string PadLeft(const std::string &s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// localtime_r fills a local tm, avoiding the shared static storage of localtime.
std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

} // namespace

TVlmExpressionSyntax VlmChooseExpressionSyntax(const std::string &Source, int TableLevel, std::string &Body) {
  // Up to level 4 the source stays whole, even "@a"; from level 5, "@a+1" gives the Velscript body
  // "a+1", while "a+1" or "" gives Velsql.
  if (TableLevel <= 4) {
    Body = Source;
    return tesVelscript;
  }
  if (!Source.empty() && Source[0] == '@') {
    Body = Source.substr(1);
    return tesVelscript;
  }
  Body = Source;
  return tesVelsql;
}

std::string VlmExpressionDef(const IVlmExpressionSource &Expr, int TableLevel) {
  if (TableLevel <= 4)
    return Expr.Source();
  // From level 5 a Velscript source regains its '@', so VlmChooseExpressionSyntax reads the stored
  // text back as Velscript.
  if (Expr.Syntax() == tesVelscript)
    return "@" + Expr.Source();
  return {};
}

TVlmServices::TVlmServices(int16_t ASessionHdl) : SessionHdl(ASessionHdl) {}

TVlmServices::~TVlmServices() {
  if (FLogLevel > 0)
    CloseLog();
}

int16_t TVlmServices::Record(int16_t Code, const std::string &Text) {
  // On a quiet thread nothing is stored or logged, yet the caller still gets a negative code; a
  // signal reports the generic unknown error.
  if (TVlmQuietErrors::Active())
    return static_cast<int16_t>(Code != kVlmSignalCode ? -Code : -static_cast<int16_t>(vecUnknownError));
  // A real code replaces the recorded error; a signal keeps an error already recorded and returns
  // it, e.g. a stored 25 gives -25.
  if (Code != kVlmSignalCode) {
    FLastErrorCode = Code;
    FLastErrorMsg = Text;
    // Record-not-found is recorded but not logged.
    if (Code != vecRecordNotFound)
      LogMessage(2, "Error " + VlmIntToStr(Code), Text);
  } else if (FLastErrorCode <= 0) {
    // A signal with nothing recorded would report success: record a
    // generic error so the caller still sees a failure.
    FLastErrorCode = vecUnknownError;
    FLastErrorMsg = VlmEngineMessage(vecUnknownError, {"internal signal without a recorded error"});
    LogMessage(2, "Error " + VlmIntToStr(FLastErrorCode), FLastErrorMsg);
  }
  return static_cast<int16_t>(-FLastErrorCode);
}

int16_t TVlmServices::SetLastError(int16_t Code, const TVlmArgs &Args) {
  if (Code == kVlmSignalCode)
    return Record(Code, {});
  const std::string &entry = VlmMessageText(Code);
  std::string text;
  // A failed format still records the raw entry, so the code is never lost.
  if (!VlmTryFormat(entry, Args, text))
    text = "Invalid error message: " + entry;
  return Record(Code, text);
}

int16_t TVlmServices::SetLastError(int16_t Code, const std::string &Description) {
  return SetLastError(Code, TVlmArgs{Description});
}

int16_t TVlmServices::SetLastError(int16_t Code, const char *Description) {
  return SetLastError(Code, TVlmArgs{Description});
}

int16_t TVlmServices::SetLastError(const EVlmEngine &Exc) {
  if (auto *c = dynamic_cast<const EVlmCompilerError *>(&Exc))
    return SetLastCompilerError(*c);
  return Record(Exc.Code(), Exc.Message());
}

int16_t TVlmServices::SetLastCompilerError(const EVlmCompilerError &Exc) {
  int16_t r = Record(Exc.Code(), Exc.Message());
  // The position fields follow Record's rule: they are set only for a real code outside a quiet
  // scope.
  if (Exc.Code() != kVlmSignalCode && !TVlmQuietErrors::Active()) {
    FLastErrorUnitName = Exc.ErrorUnitName();
    FLastErrorLine = TabsToBlanks(Exc.ErrorLine());
    FLastErrorLineNo = static_cast<uint16_t>(Exc.ErrorLineNo());
    FLastErrorPos = static_cast<uint16_t>(Exc.ErrorCharNo());
  }
  return r;
}

int16_t TVlmServices::SetLastErrorPos(int16_t Code, const std::string &Description, int Position,
                                      const std::string &Expression, bool /*Overwrite*/) {
  int16_t r = SetLastError(Code, Description);
  if (TVlmQuietErrors::Active())
    return r;
  FLastErrorLine = TabsToBlanks(Expression);
  FLastErrorPos = static_cast<uint16_t>(Position);
  return r;
}

int16_t TVlmServices::SetLastErrorMsgPos(int16_t Code, const std::string &Msg, int Position,
                                         const std::string &Expression) {
  // Msg is taken as given, without catalog lookup or formatting.
  int16_t r = Record(Code, Msg);
  if (TVlmQuietErrors::Active())
    return r;
  FLastErrorLine = TabsToBlanks(Expression);
  FLastErrorPos = static_cast<uint16_t>(Position);
  return r;
}

void TVlmServices::ClearLastError() {
  if (TVlmQuietErrors::Active())
    return;
  FLastErrorCode = 0;
  FLastErrorMsg.clear();
  FLastErrorLine.clear();
  FLastErrorPos = 0;
}

TVlmErrorState TVlmServices::SaveLastError() const {
  // Quiet threads get an empty state and RestoreLastError ignores them, so a save/restore pair
  // there changes nothing.
  if (TVlmQuietErrors::Active())
    return {};
  return {FLastErrorCode, FLastErrorMsg, FLastErrorUnitName, FLastErrorLine, FLastErrorLineNo, FLastErrorPos};
}

void TVlmServices::RestoreLastError(const TVlmErrorState &State) {
  if (TVlmQuietErrors::Active())
    return;
  FLastErrorCode = State.Code;
  FLastErrorMsg = State.Msg;
  FLastErrorUnitName = State.UnitName;
  FLastErrorLine = State.Line;
  FLastErrorLineNo = State.LineNo;
  FLastErrorPos = State.Pos;
}

std::unique_ptr<EVlmEngine> TVlmServices::CreateLastErrorExc() const {
  if (FLastErrorCode <= 0)
    return nullptr;
  return std::make_unique<EVlmEngine>(EVlmEngine::CreateMsg(FLastErrorCode, FLastErrorMsg));
}

std::string TVlmServices::LogFileName(int Slot) const {
  // Example: StationId 7 and slot 3 give PrivateDir + "VlmLog7_03.txt".
  return FPrivateDir + VlmFormat("VlmLog%d_%.2d.txt", {static_cast<int64_t>(StationId), Slot});
}

void TVlmServices::OpenLog(int Value) {
  // Failures land in ec and are ignored; missing slots are skipped.
  std::error_code ec;
  // Shift the slots: 5 is dropped, n becomes n+1.
  std::filesystem::remove(LogFileName(5), ec);
  // Descending order frees each target first: 4 moves to the emptied 5, then 3 to 4, and so on
  // down to 1 to 2.
  for (int n = 4; n >= 1; --n) {
    std::string from = LogFileName(n);
    if (std::filesystem::exists(from, ec))
      std::filesystem::rename(from, LogFileName(n + 1), ec);
  }
  std::string name = LogFileName(1);
  FLogFile = std::fopen(name.c_str(), "wb");
  if (!FLogFile) {
    // FLogLevel is still 0, so this failure is recorded but not logged, and logging stays off.
    SetLastError(vecWriteError, name);
    return;
  }
  // Set only after a successful open; e.g. 9 becomes 4.
  FLogLevel = static_cast<int16_t>(std::min(Value, 4));
  LogMessage(1, "Services", "Velmora log file opened");
}

void TVlmServices::CloseLog() {
  LogMessage(1, "Services", "Velmora log file closed");
  std::fclose(FLogFile);
  FLogFile = nullptr;
  FLogLevel = 0;
}

int16_t TVlmServices::SetLogLevel(int Value) {
  // Off to on opens the log, on to off closes it, and anything else only re-levels.
  if (FLogLevel <= 0 && Value > 0) {
    OpenLog(Value);
    return FLogFile ? 0 : static_cast<int16_t>(-FLastErrorCode);
  }
  if (FLogLevel > 0 && Value <= 0) {
    CloseLog();
    return 0;
  }
  // Also reached while closed with Value 0 or less, where the clamp keeps 0.
  FLogLevel = static_cast<int16_t>(std::clamp(Value, 0, 4));
  return 0;
}

void TVlmServices::LogMessage(int Level, const std::string &SubSystem, const std::string &MsgText) {
  if (FLogLevel <= 0 || Level > FLogLevel || !FLogFile)
    return;
  // Time, then the level right-aligned in 2 columns, then the subsystem right-aligned in 20, then
  // the text; e.g. level 2 prints " 2".
  std::string line = PadLeft(NowText(), 12) + " " + PadLeft(VlmIntToStr(Level), 2) + " " +
                     PadLeft(SubSystem, 20) + " " + MsgText + "\n";
  std::fwrite(line.data(), 1, line.size(), FLogFile);
  // Flushed per line so each entry reaches the file at once.
  std::fflush(FLogFile);
}

void TVlmServices::SetPrivateDir(const std::string &Value) {
  std::string dir = Value;
  // Empty means the system temp directory, falling back to "/tmp".
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty())
      dir = "/tmp";
  }
  // dir is non-empty here; the trailing '/' lets LogFileName append a bare name.
  if (dir.back() != '/')
    dir += '/';
  FPrivateDir = dir;
}

std::string TVlmServices::MaximumStringL(int Len) const {
  return std::string(static_cast<size_t>(std::max(Len, 0)), '\x7f');
}

std::u16string TVlmServices::MaximumStringW(int Len, bool /*Unicode*/) const {
  return std::u16string(static_cast<size_t>(std::max(Len, 0)), u'\x7f');
}

TLxFileSystem *TVlmServices::DetermineFileSystem(const std::string &Directory) const {
  std::string dir = Directory;
  // Trailing slashes are dropped, so "", "/" and "//" all pick the data file system.
  while (!dir.empty() && dir.back() == '/')
    dir.pop_back();
  return dir.empty() ? FDataFileSystem : FOSFileSystem;
}

int TVlmServices::FindRltnIdx(const std::string &TableName) const {
  return OnFindRltnIdx ? OnFindRltnIdx(TableName) : -1;
}

int TVlmServices::CalcRltnHdl(int RltnIdx) const { return OnCalcRltnHdl ? OnCalcRltnHdl(RltnIdx) : -1; }

std::unique_ptr<IVlmExpressionSource> TVlmServices::CreateCalculation(const std::string &Source,
                                                                      int TableLevel) const {
  if (!OnCreateCalculation)
    return nullptr;
  std::string body;
  // The factory gets the body without a Velscript '@' prefix.
  TVlmExpressionSyntax syntax = VlmChooseExpressionSyntax(Source, TableLevel, body);
  return OnCreateCalculation(body, syntax);
}

std::unique_ptr<IVlmExpressionSource> TVlmServices::CreateCondition(const std::string &Source,
                                                                    int TableLevel) const {
  if (!OnCreateCondition)
    return nullptr;
  std::string body;
  TVlmExpressionSyntax syntax = VlmChooseExpressionSyntax(Source, TableLevel, body);
  return OnCreateCondition(body, syntax);
}

std::unique_ptr<IVlmRecordCalculation> TVlmServices::PrepareRecordCalculation(const std::string &Source,
                                                                              int TableLevel,
                                                                              TVlmRelation &Relation) const {
  std::string body;
  // Syntax is checked first: any level 4 source, or "@..." from level 5, is refused even with an
  // SQL layer installed.
  if (VlmChooseExpressionSyntax(Source, TableLevel, body) != tesVelsql)
    RaiseEngineError(vecNotSupported, TVlmArgs{std::string("Calculations in the procedural language")});
  if (!OnPrepareRecordCalculation)
    RaiseEngineError(vecNotSupported, TVlmArgs{std::string("Calculations without the SQL layer")});
  std::unique_ptr<IVlmRecordCalculation> calculation = OnPrepareRecordCalculation(body, Relation);
  // A null result is raised as unsupported, naming the source.
  if (!calculation)
    RaiseEngineError(vecNotSupported, TVlmArgs{std::string("Calculation \"") + Source + "\""});
  return calculation;
}
