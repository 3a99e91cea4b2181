#include "engine/foundation/VlmServices.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace {

// Engine message catalog: index = engine code; empty entries have no text.
const char *const kCatalog[kVlmMaxEngineCode + 1] = {
    "", // 0: no error
    "Cannot open file \"%s\"", // 1
    "Error while reading from file \"%s\"", // 2
    "Error while writing to file \"%s\"", // 3
    "Cannot insert into index \"%s\"", // 4
    "Cannot delete from index \"%s\"", // 5
    "No suitable index found for \"%s\"", // 6
    "The search-condition is invalid: %s", // 7
    "Import error", // 8
    "Error in output format", // 9
    "Error while closing file \"%s\"", // 10
    "Index data too large: %s", // 11
    "Error while opening index \"%s\"", // 12
    "Index \"%s\" does not match table", // 13
    "\"%s\" is not a data field", // 14
    "", // 15
    "Cannot link tables in different databases", // 16
    "", // 17
    "Invalid text file handle", // 18
    "Record not found", // 19
    "Module \"%s\" not found. (If this is a call to ExcecMacro, please replace it with a direct call, since ExecMacro is not recommended. Read the online-help on ExecMacro)", // 20
    "", // 21
    "Index file \"%s\" already exists", // 22
    "Index \"%s\" already open", // 23
    "", // 24
    "Syntax error in expression \"%s\"", // 25
    "Invalid file name", // 26
    "", // 27
    "Inconsistent definition for index \"%s\"", // 28
    "Wrong program file version", // 29
    "Records must be unique with respect to \"%s\"", // 30
    "Cannot open memo file \"%s\"", // 31
    "Memo and blob fields not allowed", // 32
    "Error while writing to memo file", // 33
    "Permission to perform this operation not granted", // 34
    "A table named \"%s\" is already open", // 35
    "Index \"%s\" was not found or is invalid", // 36
    "File not found or access denied: \"%s\"", // 37
    "The supplied user credentials are invalid", // 38
    "", // 39
    "", // 40
    "Expression not complete", // 41
    "Operator not allowed for operand: %s", // 42
    "The value is outside the allowed range: \"%s\"", // 43
    "Type mismatch: %s", // 44
    "The character \"%s\" is not allowed here", // 45
    "\"%s\" is not a valid number", // 46
    "\"%s\" does not accept NULL values", // 47
    "Logical operand missing", // 48
    "Parameter \"%s\" has an invalid value", // 49
    "Unknown identifier \"%s\"", // 50
    "Array variable expected", // 51
    "Unknown error: %s", // 52
    "Too many variables", // 53
    "'=' missing", // 54
    "Number expected", // 55
    "\"%s\" expected but \"%s\" found", // 56
    "The number of columns given does not fit", // 57
    "\"%s\" is not a valid table or index name. (These identifiers must be valid file names without extension.)", // 58
    "Number of columns exceeds 1000 or total record size larger than 32 KB", // 59
    "The expression is too long or contains too many nested levels", // 60
    "Hierarchical index has too many levels (maximum is 10 for table level 1-4 and 256 from table level 5 on)", // 61
    "", // 62
    "", // 63
    "Table \"%s\" has no record id column", // 64
    "Table not found for L(NAME) or R(NAME)", // 65
    "Right for restructuring the table \"%s\" is missing", // 66
    "Number of indexes per table exceeds the maximum", // 67
    "Selection is empty", // 68
    "Missing formula", // 69
    "Invalid range constraint", // 70
    "Duplicate identifier \"%s\"", // 71
    "File or directory \"%s\" already exists", // 72
    "Table may have up to 9 indexed link fields", // 73
    "Up to 15 digits allowed", // 74
    "Expressions and statements must must not exceed 255 characters", // 75
    "More than one auto increment field", // 76
    "Not enough place holders", // 77
    "Too many place holders", // 78
    "Not enough space on page", // 79
    "More than one standard indexes", // 80
    "Value %s of type %s exceeds the allowed range from %s to %s", // 81
    "The command \"%s\" must not be used here", // 82
    "Data field not found: %s", // 83
    "No standard index defined", // 84
    "Definition missing", // 85
    "Report bands have to follow the sequence prologue, header, footer, group, data, epilogue and the module type (report, letter, class) must be found in the first line", // 86
    "Invalid access", // 87
    "Table \"%s\" not found", // 88
    "Variable expected", // 89
    "Error while writing to index", // 90
    "Error while reading from index \"%s\"", // 91
    "End of subreport not found", // 92
    "Keyword not allowed in current area", // 93
    "Cannot open more than 255 tables per session", // 94
    "Index \"%s\" is corrupt and must be deleted", // 95
    "", // 96
    "The block \"%s\" is not terminated correctly", // 97
    "Invalid index specification \"%s\"", // 98
    "Not enough memory", // 99
    "", // 100
    "Local procedures not permitted", // 101
    "\"endproc\" expected", // 102
    "Table \"%s\" is still in use by this or another application", // 103
    "Table is locked by another session", // 104
    "Record is being edited by another user", // 105
    "Error in login", // 106
    "Invalid connection id", // 107
    "Timeout", // 108
    "Unknown network error", // 109
    "Locking error", // 110
    "Cannot open blob storage of table \"%s\"", // 111
    "Memo storage of tables \"%s\" is damaged. Try to repair the table", // 112
    "Blob storage of table \"%s\" is damaged. Try to repair the table", // 113
    "Operation canceled", // 114
    "No write access to file \"%s\"", // 115
    "Index is in use", // 116
    "\"%s\" uses a feature that is not supported by tables of this level: %s", // 117
    "The external procedure \"%s\" has either thrown an exception or the dllproc declaration is incorrect", // 118
    "External procedure not found: %s", // 119
    "Cannot inititialize ODBC", // 120
    "Cannot open ODBC data source", // 121
    "Error in SQL query", // 122
    "Exception: %s", // 123
    "Old version of table file. Please repair/upgrade with a current version of Velmora Viewer and try again", // 124
    "Cannot assign to constant", // 125
    "This procedures needs an object, for which it can be executed", // 126
    "Array to large (up to 16 MB allowed)", // 127
    "Full-text search condition contains an error", // 128
    "The version of the dBase file is unknown", // 129
    "The file is in use by another user", // 130
    "", // 131
    "Unknown class \"%s\"", // 132
    "Invalid object reference", // 133
    "Table is of an unknown version (level > 6) or table file header is corrupt", // 134
    "%s", // 135
    "\"%s\" is not a method or property of class \"%s\"", // 136
    "\"%s\" is not a valid date", // 137
    "Collation \"%s\" does not exist", // 138
    "The argument of an aggregate must be a numeric expression", // 139
    "\"%s\" is not a valid time", // 140
    "Permission denied to create file \"%s\"", // 141
    "Permission denied to read file %s", // 142
    "Field size of field \"%s\" is zero", // 143
    "Type of column, parameter or variable \"%s\" is not known", // 144
    "Indication for AutoInc field \"%s\" undefined", // 145
    "The join \"%s\" contains an incompatible field pair", // 146
    "All tables within one session must use the same language driver", // 147
    "", // 148
    "Permission denied to create an index", // 149
    "The value list contains more items the the column list", // 150
    "Equate join has exactly one table on each side of the =", // 151
    "DBase III files unable to hold this data structure", // 152
    "External table error: %s", // 153
    "Relation table for \"%s\" could not be opened", // 154
    "At least one file could not be deleted (\"%s\")", // 155
    "Memo/blob storage of table \"%s\" exceeds maximum size", // 156
    "AutoInc field must not be modified", // 157
    "\"%s\" is not a valid timestamp", // 158
    "LanguageDriver \"%s\" not supported by operating system", // 159
    "Write permission for table %s is missing", // 160
    "The expression does not evaluate to a value", // 161
    "The data field \"%s\" is not of the required type", // 162
    "", // 163
    "\"%s\" is not a known type for variables and parameters", // 164
    "Error in OLE function call: %s", // 165
    "Module uses indirectly itself", // 166
    "The record violates a constraint: \"%s\"", // 167
    "Blob field expected", // 168
    "Memo field expected", // 169
    "There are locks on table \"%s\"", // 170
    "The maximimum capacity for \"%s\" is reached", // 171
    "The GROUP BY clause must list all aggregated SELECT elements but no non-aggregated SELECT element. \"%s\" does not satisfy this rule", // 172
    "\"%s\" is not a valid identifier (maximum length is 40 and column names for level 3 and below may not contain spaces or other special characters)", // 173
    "The identifier \"%s\" is ambigous. Please prefix field names by the table and add a dollar sign ($) to differentiate between fields and variables or procedures", // 174
    "The table \"%s\" is still accessed by this session", // 175
    "\"%s\" is not a valid index name. Index names must be valid Velmora identifiers and must not start with \"sys\" or \"tmpIdx\"", // 176
    "Not enough arguments given for procedure call", // 177
    "Division by zero", // 178
    "No row could be found in the parent table for integrity rule \"%s\"", // 179
    "The operation violates integrity rule \"%s\"", // 180
    "The record ist not in edit mode (call NewRec or ModfiyRec)", // 181
    "The cursor is not positioned on a valid record", // 182
    "There is already a transaction running", // 183
    "Parent table \"%s\" could not be found or opened", // 184
    "The locking file \"%s\" is either invalid or is not compatible with this application. Delete it and try again", // 185
    "The password is invalid (too short, too long or misses the numeric code part for classic encryption)", // 186
    "This feature is not supported: %s", // 187
    "Items in the ORDER BY clause must refer to the columns of the result table", // 188
    "String type has a length of %d, which is outside the allowed range of %d to %d", // 189
    "Ungültige Relationstabelle", // 190
    "Invalid database name \"%s\". Using a relative file path is not allowed", // 191
};

// Flat-interface result codes and their texts.
const TEngErrorMsg kResultTexts[] = {
    {1, "Unknown error"},
    {0, "No error"},
    {-1, "Cannot open table"},
    {-2, "Out of memory"},
    {-3, "Cannot open module"},
    {-5, "Record is invalid"},
    {-7, "Invalid expression"},
    {-10, "Unknown table column"},
    {-11, "The record does not exist"},
    {-12, "Wrong password"},
    {-14, "Could not create table"},
    {-15, "Invalid access"},
    {-16, "The index does not exist"},
    {-17, "Invalid relation handle"},
    {-18, "Invalid index definition"},
    {-19, "Function can not be called in this context"},
    {-20, "Cannot delete record"},
    {-21, "Restructuring of table failed"},
    {-22, "Relation does not have a record id column"},
    {-23, "Column has not the correct data type"},
    {-25, "Could not write record to table"},
    {-26, "Record violates unique constraint"},
    {-27, "The index is still in use"},
    {-30, "The database table is read-only"},
    {-31, "Table access not possible at this time"},
    {-32, "Index is not available"},
    {-33, "Record is null"},
    {-38, "Record is unchanged"},
    {-40, "The procedure does not exist"},
    {-41, "The module does not exist"},
    {-42, "The procedure already exists"},
    {-43, "The identifier is not a valid Velmora identifier"},
    {-44, "Search-condition is invalid"},
    {-45, "The relation is already open"},
    {-46, "Error while executing SQL command"},
    {-47, "The database table is locked"},
    {-48, "Cannot delete index"},
    {-49, "Could not close relation"},
    {-50, "Invalid equate join"},
    {-51, "Could not delete table"},
    {-52, "Relation table (*.rel) not found"},
    {-53, "Could not create session"},
    {-54, "File already exists, directory not found or no write access"},
    {-55, "There is already a blob/memo transfer active"},
    {-56, "There is no active blob/memo transfer"},
    {-57, "Record is not in edit mode"},
    {-58, "Database not found"},
    {-59, "The SQL command has an error at row %d, column %d"},
    {-60, "Cannot execute SQL command"},
    {-61, "Compiler error"},
    {-62, "Error while executing program"},
    {-63, "Cannot begin or end the transaction"},
    {-64, "SQL command could not be prepared"},
    {-100, "Error in Velmora Engine"},
    {-101, "The table handle is invalid"},
    {-102, "An error occured in the database engine. Please save your work and re-start the application"},
    {-103, "The passed buffer is too small for the data."},
    {-104, "The statement handle is invalid"},
    {-105, "The session handle is invalid"},
    {-106, "A timeout occured during the server communication. Check whether the server is available and the timeout setting is correct"},
    {-107, "This function is not supported by the remote server"},
    {-108, "A communication error with the remote server has been detected"},
    {-201, "Error while reading from table"},
    {-202, "The program versions of Velmora server and client are not compatible"},
    {-203, "Unspecified error"},
    {-204, "Export failed"},
    {-205, "Import failed"},
};

std::string TabsToBlanks(std::string s) {
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

std::string PadLeft(const std::string &s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

} // namespace

const std::string &VlmMessageText(int Code) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    for (const char *t : kCatalog)
      v.emplace_back(t);
    return v;
  }();
  static const std::string empty;
  if (Code < 1 || Code > kVlmMaxEngineCode)
    return empty;
  return texts[static_cast<size_t>(Code)];
}

std::string VlmResultText(int16_t Result) {
  for (const TEngErrorMsg &e : kResultTexts)
    if (e.Error == Result)
      return e.Msg;
  return kResultTexts[0].Msg;
}

int16_t ErrorText(int16_t Result, char *Buffer, int MaxLen) {
  if (!Buffer || MaxLen < 0)
    return 0;
  std::string text = VlmResultText(Result);
  size_t n = std::min(text.size(), static_cast<size_t>(MaxLen));
  std::copy_n(text.data(), n, Buffer);
  Buffer[n] = '\0';
  return 0;
}

TVlmExpressionSyntax VlmChooseExpressionSyntax(const std::string &Source, int TableLevel,
                                               std::string &Body) {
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
  if (Code != kVlmSignalCode) {
    FLastErrorCode = Code;
    FLastErrorMsg = Text;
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
  if (Exc.Code() != kVlmSignalCode) {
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
  FLastErrorLine = TabsToBlanks(Expression);
  FLastErrorPos = static_cast<uint16_t>(Position);
  return r;
}

int16_t TVlmServices::SetLastErrorMsgPos(int16_t Code, const std::string &Msg, int Position,
                                         const std::string &Expression) {
  int16_t r = Record(Code, Msg);
  FLastErrorLine = TabsToBlanks(Expression);
  FLastErrorPos = static_cast<uint16_t>(Position);
  return r;
}

void TVlmServices::ClearLastError() {
  FLastErrorCode = 0;
  FLastErrorMsg.clear();
  FLastErrorLine.clear();
  FLastErrorPos = 0;
}

std::unique_ptr<EVlmEngine> TVlmServices::CreateLastErrorExc() const {
  if (FLastErrorCode <= 0)
    return nullptr;
  return std::make_unique<EVlmEngine>(EVlmEngine::CreateMsg(FLastErrorCode, FLastErrorMsg));
}

std::string TVlmServices::LogFileName(int Slot) const {
  return FPrivateDir + VlmFormat("VlmLog%d_%.2d.txt", {static_cast<int64_t>(StationId), Slot});
}

void TVlmServices::OpenLog(int Value) {
  std::error_code ec;
  // Shift the slots: 5 is dropped, n becomes n+1.
  std::filesystem::remove(LogFileName(5), ec);
  for (int n = 4; n >= 1; --n) {
    std::string from = LogFileName(n);
    if (std::filesystem::exists(from, ec))
      std::filesystem::rename(from, LogFileName(n + 1), ec);
  }
  std::string name = LogFileName(1);
  FLogFile = std::fopen(name.c_str(), "wb");
  if (!FLogFile) {
    SetLastError(vecWriteError, name);
    return;
  }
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
  if (FLogLevel <= 0 && Value > 0) {
    OpenLog(Value);
    return FLogFile ? 0 : static_cast<int16_t>(-FLastErrorCode);
  }
  if (FLogLevel > 0 && Value <= 0) {
    CloseLog();
    return 0;
  }
  FLogLevel = static_cast<int16_t>(std::clamp(Value, 0, 4));
  return 0;
}

void TVlmServices::LogMessage(int Level, const std::string &SubSystem, const std::string &MsgText) {
  if (FLogLevel <= 0 || Level > FLogLevel || !FLogFile)
    return;
  std::string line = PadLeft(NowText(), 12) + " " + PadLeft(VlmIntToStr(Level), 2) + " " +
                     PadLeft(SubSystem, 20) + " " + MsgText + "\n";
  std::fwrite(line.data(), 1, line.size(), FLogFile);
  std::fflush(FLogFile);
}

void TVlmServices::SetPrivateDir(const std::string &Value) {
  std::string dir = Value;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty())
      dir = "/tmp";
  }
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
  if (VlmChooseExpressionSyntax(Source, TableLevel, body) != tesVelsql)
    RaiseEngineError(vecNotSupported, TVlmArgs{std::string("Calculations in the procedural language")});
  if (!OnPrepareRecordCalculation)
    RaiseEngineError(vecNotSupported, TVlmArgs{std::string("Calculations without the SQL layer")});
  std::unique_ptr<IVlmRecordCalculation> calculation = OnPrepareRecordCalculation(body, Relation);
  if (!calculation)
    RaiseEngineError(vecNotSupported, TVlmArgs{std::string("Calculation \"") + Source + "\""});
  return calculation;
}
