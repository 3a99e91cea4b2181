/*
 * Holds the SQL text in a line list and runs it through engine statement handles. An edit to the
 * list reaches SQLChanged, which closes and unprepares the query and rebuilds its parameters.
 * Prepare creates, fills and prepares a statement in FStmtHandle and sets FPrepared. CreateHandle
 * (Open) and ExecSQL prepare on demand, then run Execute: master values are copied, all parameters
 * are sent as UTF-16 texts, and the statement is executed. A statement they prepared themselves is
 * released before they return or rethrow.
 */
#include "components/VlmQuery.h"

#include "components/VlmDatabase.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatementHandles.h"
#include "platform/IcuText.h"

namespace {

// Pads to at least two digits without truncating: 7 gives "07", 123 gives "123". Three builds on
// Two: 5 gives "005", 45 gives "045".
std::string Two(int V) { return (V < 10 ? "0" : "") + std::to_string(V); }
std::string Three(int V) { return (V < 100 ? "0" : "") + Two(V); }

std::string TimePart(int32_t Ms) {
  // For example 3723004 ms gives 1 h, 62 % 60 = 2 min, 3723 % 60 = 3 s and 4 ms, so
  // "01:02:03.004". Hours do not wrap at 24.
  return Two(Ms / 3600000) + ":" + Two(Ms / 60000 % 60) + ":" + Two(Ms / 1000 % 60) + "." + Three(Ms % 1000);
}

} // namespace

// ============================================================ strings

void TStrings::Clear() {
  FLines.clear();
  Changed();
}

void TStrings::Add(const std::string &Line) {
  FLines.push_back(Line);
  Changed();
}

void TStrings::SetText(const std::string &Value) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A CR LF pair counts as one break. A trailing break adds no empty line: "a\n" gives one line,
  // "a\n\nb" gives three, and an empty Value gives none.
  while (start < Value.size()) {
    const size_t br = Value.find_first_of("\r\n", start);
    if (br == std::string::npos) {
      lines.push_back(Value.substr(start));
      break;
    }
    lines.push_back(Value.substr(start, br - start));
    start = br + 1;
    if (Value[br] == '\r' && start < Value.size() && Value[start] == '\n')
      ++start;
  }
  // Text that splits into the same lines fires no OnChange, so a prepared query is not closed or
  // unprepared.
  if (lines == FLines)
    return;
  FLines = std::move(lines);
  Changed();
}

std::string TStrings::Text() const {
  std::string out;
  // Every line, the last included, ends with CR LF, so SetText(Text()) gives back the same lines.
  for (const std::string &l : FLines)
    out += l + "\r\n";
  return out;
}

// ============================================================ parameters

bool VlmParamText(const TParam &Param, std::u16string &Text, bool &IsNull) {
  IsNull = false;
  const TVariant &v = Param.Value;
  // An empty variant is a null: IsNull is set, Text is cleared, and the result is still true.
  if (std::holds_alternative<std::monostate>(v)) {
    IsNull = true;
    Text.clear();
    return true;
  }
  std::string s;
  if (const auto *str = std::get_if<std::string>(&v)) {
    s = *str;
  } else if (const auto *i = std::get_if<int64_t>(&v)) {
    s = std::to_string(*i);
  } else if (const auto *d = std::get_if<double>(&v)) {
    s = VlmFloatText(*d);
  } else if (const auto *b = std::get_if<bool>(&v)) {
    s = *b ? "true" : "false";
  } else if (const auto *dt = std::get_if<TDateTime>(&v)) {
    int32_t days = 0, ms = 0;
    VlmDecodeDateTime(*dt, days, ms);
    int y = 0, m = 0, day = 0;
    VlmDateOfDays(days, y, m, day);
    const bool isDate = Param.DataType == ftDate;
    const bool isTime = Param.DataType == ftTime;
    // A value with day 0 and no ftDate type is a pure time. ftDate, or a zero time of day, gives
    // the zero-padded date. Anything else gives the unpadded date, "_" and the time.
    if (isTime || (!isDate && days == 0))
      s = TimePart(ms);
    else if (isDate || ms == 0)
      s = Two(day) + "." + Two(m) + "." + std::to_string(y);
    else
      s = std::to_string(day) + "." + std::to_string(m) + "." + std::to_string(y) + "_" + TimePart(ms);
  } else {
    return false;
  }
  Text = IcuUtf8ToUtf16(s);
  return true;
}

// ============================================================ the query

namespace VlmQuery {

TVlmQuery::TVlmQuery() {
  FSQL.OnChange = [this] { SQLChanged(); };
}

TVlmQuery::~TVlmQuery() {
  // Close and UnPrepare can raise engine errors, and none may escape a destructor.
  try {
    Close();
    UnPrepare();
  } catch (...) {
    // a destructor reports nothing
  }
}

void TVlmQuery::SQLChanged() {
  Close();
  UnPrepare();
  const std::string text = FSQL.Text();
  // AssignValues brings the values of the old parameters into the freshly parsed set. FParams is
  // then rebuilt in the new text's parameter order. FSQLW keeps the unparsed text, because that is
  // what Prepare hands to the engine.
  if (ParamCheck) {
    TParams fresh;
    FText = VlmParseSQL(text, &fresh);
    fresh.AssignValues(FParams);
    FParams.Clear();
    for (int i = 0; i < fresh.Count(); ++i) {
      TParam &p = FParams.Add(fresh.Items(i).Name);
      p = fresh.Items(i);
    }
  } else {
    FText = text;
  }
  FSQLW = text;
}

void TVlmQuery::Prepare() {
  // Any earlier statement is released first, so calling Prepare again never leaves a handle
  // behind.
  UnPrepare();
  OpenDatabase();
  const int16_t sess = SessionHdl();
  const int16_t stmt = VlmSessCreateStatement(sess);
  CheckVlmResult(stmt, sess, "Preparing SQL statement");
  // The handle is stored before the try so that the catch can delete it and zero it. FPrepared
  // stays false on failure.
  FStmtHandle = stmt;
  try {
    const int16_t r = VlmStmtSetSqlText(stmt, IcuUtf8ToUtf16(FSQLW));
    // An SQL error is reported with the statement text before the general result check runs.
    if (r == vrcSqlError)
      RaiseVlmSqlError(sess, stmt, FSQLW);
    CheckVlmResult(r, sess, "Preparing SQL statement");
    for (int i = 0; i < FParams.Count(); ++i) {
      const TParam &p = FParams.Items(i);
      int32_t size = p.Size;
      // A string parameter without a size takes the UTF-16 length of its current value, so "héllo"
      // gives 5. A non-string value gives 0.
      if ((p.DataType == ftString || p.DataType == ftWideString) && size < 1) {
        const auto *s = std::get_if<std::string>(&p.Value);
        size = s ? static_cast<int32_t>(IcuUtf8ToUtf16(*s).size()) : 0;
      }
      CheckVlmResult(
          VlmStmtAddParam(stmt, p.Name, static_cast<int16_t>(VlmDataTypeOfFieldType(p.DataType)), size), sess,
          "Preparing SQL statement");
    }
    const int16_t prepared = VlmStmtPrepare(stmt, CursorType());
    if (prepared == vrcSqlError)
      RaiseVlmSqlError(sess, stmt, FSQLW);
    CheckVlmResult(prepared, sess, "Preparing SQL statement");
  } catch (...) {
    (void)VlmStmtDelete(stmt);
    FStmtHandle = 0;
    throw;
  }
  FPrepared = true;
}

void TVlmQuery::UnPrepare() {
  if (FPrepared && FStmtHandle > 0)
    (void)VlmStmtUnprepare(FStmtHandle);
  FPrepared = false;
  if (FStmtHandle > 0)
    (void)VlmStmtDelete(FStmtHandle);
  FStmtHandle = 0;
}

void TVlmQuery::CopyMasterParams() {
  // Without an active master dataset the parameters keep their values. Parameters with no field of
  // the same name also stay unchanged.
  if (!DataSource || !DataSource->DataSet() || !DataSource->DataSet()->Active())
    return;
  TDataSet &master = *DataSource->DataSet();
  for (int i = 0; i < FParams.Count(); ++i) {
    TParam &p = FParams.Items(i);
    if (TField *f = master.FindField(p.Name)) {
      p.Value = f->AsVariant();
      if (p.DataType == ftUnknown)
        p.DataType = f->DataType();
    }
  }
}

void TVlmQuery::SendParams() {
  const int16_t sess = SessionHdl();
  // Parameters are cleared first. A null is then sent with length -1, and any other value with its
  // UTF-16 length.
  CheckVlmResult(VlmStmtClearParams(FStmtHandle), sess, "Preparing SQL statement");
  for (int i = 0; i < FParams.Count(); ++i) {
    const TParam &p = FParams.Items(i);
    std::u16string text;
    bool isNull = false;
    if (!VlmParamText(p, text, isNull))
      throw EDatabaseError("Unknown SQL parameter type.");
    const int16_t r =
        VlmStmtSetParam(FStmtHandle, p.Name, text, isNull ? -1 : static_cast<int32_t>(text.size()));
    CheckVlmResult(r, sess, "Cannot set parameter \"%s\" to \"%s\"", {p.Name, IcuUtf16ToUtf8(text)});
  }
}

int32_t TVlmQuery::Execute() {
  CopyMasterParams();
  SendParams();
  const int32_t r = VlmStmtExecute(FStmtHandle);
  // The raw result is returned so that callers can raise the engine error with its code.
  // RowsAffected only records -1 for it.
  FRowsAffected = r < 0 ? -1 : r;
  return r;
}

int16_t TVlmQuery::CreateHandle() {
  if (FSQLW.find_first_not_of(" \t\r\n") == std::string::npos)
    throw EDatabaseError("The SQL statement contains no text");
  // Only a statement prepared here is unprepared again, on success and on failure alike. A
  // statement prepared by the application stays for reuse.
  const bool wasPrepared = FPrepared;
  if (!wasPrepared)
    Prepare();
  const int16_t sess = SessionHdl();
  int32_t result = 0;
  try {
    result = Execute();
    if (result >= 0)
      result = VlmStmtCreateResultTableHdl(FStmtHandle);
  } catch (...) {
    if (!wasPrepared)
      UnPrepare();
    throw;
  }
  if (!wasPrepared)
    UnPrepare();
  // A negative result is an engine error. A result of 0 means the statement produced no result
  // table.
  if (result < 0)
    RaiseVlmError(sess, "Opening Velmora query", static_cast<int16_t>(result));
  if (result == 0)
    throw ENoResultSet(FSQLW);
  FOutOfTableState = ootBOT;
  return static_cast<int16_t>(result);
}

void TVlmQuery::InternalClose() {
  // a statement prepared by the application is released with the result
  UnPrepare();
  TVlmDataSet::InternalClose();
}

void TVlmQuery::ExecSQL() {
  if (FSQLW.find_first_not_of(" \t\r\n") == std::string::npos)
    throw EDatabaseError("The SQL statement contains no text");
  const bool wasPrepared = FPrepared;
  if (!wasPrepared)
    Prepare();
  const int16_t sess = SessionHdl();
  int32_t r = 0;
  try {
    r = Execute();
  } catch (...) {
    if (!wasPrepared)
      UnPrepare();
    throw;
  }
  if (!wasPrepared)
    UnPrepare();
  if (r < 0)
    RaiseVlmError(sess, "Executing SQL statement", static_cast<int16_t>(r));
}

} // namespace VlmQuery
