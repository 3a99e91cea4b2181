// The SQL-logic corpus (tests/sql/logic/*.test) run through the flat
// statement functions: one test per file, each on a fresh database in a
// temporary directory. The file format is described in
// tests/sql/logic/README.md and read by SqlLogicFile.h; in short, blocks separated by blank lines:
//
//   statement ok | statement error CODE | statement count N
//   SQL...
//
//   query TYPES [nosort|rowsort]
//   SQL...
//   ----
//   expected rows, one per line, values separated by a tab
//
//   query TYPES rows N
//   SQL... (the rows are only counted)
//
//   table NAME [COLLATE c] (column TYPE, ...)
//   rows of the new table, values separated by a tab
//
// A "# known fault: ..." comment right above a block skips it; "onlyif
// sqlite" marks a block that only the generator runs. Every query runs for a
// static and for a live result. Every failing block is reported with its file
// and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SqlLogicFile.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmDateTime.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatementHandles.h"
#include "platform/IcuText.h"
#include "storage/TestDir.h"

namespace {

namespace fs = std::filesystem;

// Both the instantiation and each test read the corpus from this directory, so file names given to
// the tests are relative to it.
std::string CorpusDir() { return std::string(VLM_SOURCE_DIR) + "/tests/sql/logic"; }

// ------------------------------------------------------------ values

std::string Pad(int64_t V, int Width) {
  // Zero-pads on the left up to Width and never cuts. For example, Pad(7, 2) gives "07", while
  // Pad(12345, 4) stays "12345".
  std::string s = std::to_string(V);
  return std::string(s.size() < static_cast<size_t>(Width) ? static_cast<size_t>(Width) - s.size() : 0, '0') +
         s;
}

// Unpacks the engine's packed date and writes it as YYYY-MM-DD, the form the corpus uses for
// dates.
std::string IsoDate(int32_t Packed) {
  int y = 0, m = 0, d = 0;
  VlmUnpackDate(Packed, y, m, d);
  return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

// Ms is milliseconds, and the hours do not wrap at 24. For example, 3723004 gives 01:02:03.004,
// and 3723000 gives 01:02:03 because the fraction only appears when it is nonzero.
std::string IsoTime(int64_t Ms) {
  std::string s = Pad(Ms / 3600000, 2) + ":" + Pad(Ms / 60000 % 60, 2) + ":" + Pad(Ms / 1000 % 60, 2);
  if (Ms % 1000)
    s += "." + Pad(Ms % 1000, 3);
  return s;
}

// Tabs, line breaks and backslashes of a text value as escapes, so that a
// row stays one line.
std::string Escaped(const std::string &Text) {
  // An empty text is written as "(empty)" so that it differs from NULL in a result row. MakeTable
  // refuses this marker in table rows.
  if (Text.empty())
    return "(empty)";
  std::string s;
  for (char c : Text) {
    if (c == '\t')
      s += "\\t";
    else if (c == '\n')
      s += "\\n";
    else if (c == '\r')
      s += "\\r";
    else if (c == '\\')
      s += "\\\\";
    else
      s += c;
  }
  return s;
}

// NaN and the infinities get fixed names. Every other value is printed with three decimals, so
// 1.23456 becomes 1.235.
std::string FloatText(double D) {
  if (std::isnan(D))
    return "NaN";
  if (std::isinf(D))
    return D > 0 ? "Inf" : "-Inf";
  // The buffer is large enough for the widest %.3f output of any finite double.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", D);
  // Negative zero, and small negatives such as -0.0004 that round to zero, print as "-0.000". They
  // are normalised so they compare equal to "0.000".
  return std::strcmp(buf, "-0.000") == 0 ? "0.000" : buf;
}

// ANSI text is converted with the locale of the column's string type. Columns whose type is not a
// string type use the builtin locale.
uint32_t LocaleOf(const TVlmColumnDef &Col) {
  if (Col.DataType->IsStringType())
    return static_cast<const TVlmStringType *>(Col.DataType)->LocaleId();
  return kVlmBuiltinLocaleId;
}

// Column FieldNo of the current record of A in the corpus's text form.
std::string CellText(TVlmAccessor &A, const uint8_t *Rec, int FieldNo) {
  TVlmRelation &rel = A.Relation();
  const TVlmColumnDef &col = rel.GetColumnDef(FieldNo);
  const TVlmDataType *type = col.DataType;
  // Memo, wide memo and blob columns are read through the accessor, not from Rec. An empty memo
  // counts as NULL, and a relation column always reads as NULL.
  switch (col.ColumnType()) {
  case ctMemo: {
    std::string ansi;
    if (A.GetMemo(FieldNo, ansi) < 0)
      return "(error)";
    return ansi.empty() ? "NULL" : Escaped(VlmAnsiToUtf8(ansi, LocaleOf(col)));
  }
  case ctWideMemo: {
    std::u16string wide;
    if (A.GetWideMemo(FieldNo, wide) < 0)
      return "(error)";
    return wide.empty() ? "NULL" : Escaped(IcuUtf16ToUtf8(wide));
  }
  case ctBlob: {
    std::string bytes;
    if (A.GetBlob(FieldNo, bytes) < 0)
      return "(error)";
    // The first two bytes of a blob are not printed. A blob of two bytes or fewer is NULL, so the
    // bytes hdr hdr 0xAB 0x01 give x'ab01'.
    if (bytes.size() <= 2)
      return "NULL";
    std::string hex = "x'";
    for (size_t i = 2; i < bytes.size(); ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(bytes[i]));
      hex += b;
    }
    return hex + "'";
  }
  case ctRelation:
    return "NULL";
  default:
    break;
  }
  // Every other column is read from Rec at the column's position. NULL is checked before any
  // conversion by type.
  TVlmValueHolder v;
  type->ReadField(Rec + col.Position, *v);
  if (type->IsNull(*v))
    return "NULL";
  switch (col.ColumnType()) {
  case ctChar:
  case ctString:
    return Escaped(VlmAnsiToUtf8(type->GetAnsiString(*v), LocaleOf(col)));
  case ctWideString:
    return Escaped(IcuUtf16ToUtf8(type->GetWideString(*v)));
  case ctBoolean:
    // Booleans come out as 1 or 0. EngineText maps these back to True and False when a table block
    // is filled.
    return type->GetInteger(*v) ? "1" : "0";
  case ctFloat:
    return FloatText(type->GetDouble(*v));
  case ctDate:
    return IsoDate(type->GetDate(*v));
  case ctTime:
    // The time value is in engine ticks, so it is divided by kVlmTicksPerMs to get the
    // milliseconds that IsoTime expects.
    return IsoTime(type->GetTime(*v) / kVlmTicksPerMs);
  case ctDateTime: {
    const TVlmTimeStamp ts = type->GetTimeStamp(*v);
    // The time part of a timestamp goes straight to IsoTime, so it is already in milliseconds.
    // EngineText builds timestamps the same way.
    return IsoDate(ts.Date) + " " + IsoTime(ts.Time);
  }
  case ctEnum:
  case ctGuid:
    return type->ConvertToString(*v);
  default:
    // Every remaining column type, including integers of each width, prints as a plain integer.
    return std::to_string(type->GetInteger(*v));
  }
}

// ------------------------------------------------------------ running

class TLogicRunner {
public:
  // A fresh database in Dir; AutoIndexes: the plans may create temporary
  // indexes (the session's default) or must read tables whole.
  TLogicRunner(const TLogicFile &File, const std::string &Dir, bool AutoIndexes) : FFile(File) {
    // If this fails, FSess stays at zero or below. SetupError then reports the failure, and the
    // destructor deletes nothing.
    FSess = VlmCreateSession(u"");
    if (FSess <= 0) {
      FSetupError = "no session: " + std::to_string(FSess);
      return;
    }
    // SingleFile chooses between a database file and a database directory inside Dir.
    const std::string location = Dir + (File.SingleFile ? "/logic.vlmd" : "/logic");
    const uint8_t kind = File.SingleFile ? dbtSingleFile : dbtDbDirectory;
    // The database is opened only if it was created. Either failure is reported with the session's
    // last error.
    if (VlmSessCreateDatabase(FSess, kind, location, tmlUnmanaged, temDefault, "") != vrcOk ||
        VlmSessOpenDb(FSess, location, "", "", 40960, 0) != vrcOk)
      FSetupError = "cannot make the database: " + LastError();
    else if (VlmSessIsSingleFile(FSess) != (File.SingleFile ? 1 : 0))
      FSetupError = "the database is not of the kind the file asks for";
    else if (VlmSessSetSettings(FSess, false, false, AutoIndexes, 20000) != vrcOk)
      FSetupError = "cannot set the session's settings";
  }
  // Deletes the session only if it was actually created.
  ~TLogicRunner() {
    if (FSess > 0)
      (void)VlmSessDelete(FSess);
  }
  // The runner owns the session handle, so copying it would delete that session twice.
  TLogicRunner(const TLogicRunner &) = delete;
  TLogicRunner &operator=(const TLogicRunner &) = delete;

  // Empty when the runner is ready to run blocks.
  const std::string &SetupError() const { return FSetupError; }

  // "" when the block gave what it expects, else what went wrong.
  std::string Run(const TLogicBlock &B) {
    // The last error is cleared first so that LastError and LastErrorCode describe this block
    // alone.
    if (TVlmServices *s = VlmFindSession(FSess))
      s->ClearLastError();
    // "statement ok", "statement error" and "statement count" blocks all go to RunStatement.
    switch (B.Kind) {
    case TLogicBlock::lbTable:
      return MakeTable(B);
    case TLogicBlock::lbQuery:
      return RunQueryBothWays(B);
    default:
      return RunStatement(B);
    }
  }

private:
  // The session stores reasons as negative numbers. The sign is flipped so the code matches the
  // positive CODE of a "statement error" block.
  std::string LastError() {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(FSess, reason, msg);
    return "error " + std::to_string(-reason) + " \"" + msg + "\"";
  }
  // Gives the same number as LastError, without the message, for comparison with a block's
  // expected code.
  int LastErrorCode() {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(FSess, reason, msg);
    return -reason;
  }

  // A statement of the session for Sql, prepared and executed. Result is the
  // execution's result, or the first negative result of the three steps.
  struct TStatement {
    // A handle of zero or below means there is nothing for the destructor to free.
    int16_t Handle = 0;
    int32_t Result = 0;
    // Unprepares and then deletes the statement, in that order, and only for a valid handle.
    ~TStatement() {
      if (Handle > 0) {
        (void)VlmStmtUnprepare(Handle);
        (void)VlmStmtDelete(Handle);
      }
    }
  };
  // Each step runs only while the result so far is not negative, so a failed SetSqlText skips
  // Prepare and Execute. The handle is kept so the statement is still freed.
  void Execute(const std::string &Sql, TStatement &S, int16_t CursorType = 0) {
    S.Handle = VlmSessCreateStatement(FSess);
    if (S.Handle <= 0) {
      S.Result = S.Handle;
      return;
    }
    S.Result = VlmStmtSetSqlText(S.Handle, IcuUtf8ToUtf16(Sql));
    if (S.Result >= 0)
      S.Result = VlmStmtPrepare(S.Handle, CursorType);
    if (S.Result >= 0)
      S.Result = VlmStmtExecute(S.Handle);
  }

  // An error block must fail, and the session's last error code must equal Expected; the negative
  // result itself is not compared. A count block compares the execution's result with the expected
  // row count.
  std::string RunStatement(const TLogicBlock &B) {
    TStatement s;
    Execute(B.Sql, s);
    if (B.Kind == TLogicBlock::lbStatementError) {
      if (s.Result >= 0)
        return "expected error " + std::to_string(B.Expected) + ", but the statement succeeded";
      if (LastErrorCode() != B.Expected)
        return "expected error " + std::to_string(B.Expected) + ", got " + LastError() + " (result " +
               std::to_string(s.Result) + ")";
      return {};
    }
    if (s.Result < 0)
      return "failed with result " + std::to_string(s.Result) + ": " + LastError();
    if (B.Kind == TLogicBlock::lbStatementCount && s.Result != B.Expected)
      return "expected " + std::to_string(B.Expected) + " rows, got " + std::to_string(s.Result);
    return {};
  }

  // A query gives the same rows as a static result (a result set, cursor
  // type 0) and as a live one (cursor type 2: a plain table query is then
  // the table itself, browsed through an index for its ORDER BY).
  std::string RunQueryBothWays(const TLogicBlock &B) {
    // The live run happens only if the static run passed, so at most one failure is reported per
    // block.
    std::string problem = RunQuery(B, 0);
    if (problem.empty()) {
      problem = RunQuery(B, 2);
      if (!problem.empty())
        problem = "as a live result: " + problem;
    }
    return problem;
  }

  std::string RunQuery(const TLogicBlock &B, int16_t CursorType) {
    TStatement s;
    Execute(B.Sql, s, CursorType);
    if (s.Result < 0)
      return "failed with result " + std::to_string(s.Result) + ": " + LastError();
    // The result rows are read through a table handle. The loop below always deletes it.
    const int16_t table = VlmStmtCreateResultTableHdl(s.Handle);
    if (table <= 0)
      return "no result table: " + std::to_string(table) + " " + LastError();
    std::vector<std::string> rows;
    std::string problem;
    TVlmAccessor *a = VlmTableAccessor(table);
    // Each letter of TYPES stands for one column. If the counts differ, no rows are read, but the
    // handle is still deleted.
    const int columns = a->Relation().ColumnCount();
    if (columns != static_cast<int>(B.Types.size()))
      problem = "the result has " + std::to_string(columns) + " columns, the block names " +
                std::to_string(B.Types.size());
    const int32_t size = VlmTableGetRecSize(table);
    // The buffer size is clamped at zero in case the record size comes back negative.
    std::vector<uint8_t> rec(static_cast<size_t>(std::max(size, 0)));
    // Each step reads the current record and then moves by one. The end of the rows shows up as
    // vrcRecordDoesNotExist, which is not treated as an error.
    int32_t r = VlmTableFirst(table);
    while (r >= 0 && problem.empty()) {
      r = VlmTableGetRecord(table, rec.data(), size);
      if (r < 0)
        break;
      std::string row;
      try {
        for (int f = 1; f <= columns; ++f)
          row += (f > 1 ? "\t" : "") + CellText(*a, rec.data(), f);
      } catch (const EVlmEngine &e) {
        // A row that throws while being converted ends the reading. Its partial text is still
        // stored, but the problem takes precedence over it.
        problem = std::string("reading a row raised ") + e.what();
      }
      rows.push_back(row);
      r = VlmTableMoveBy(table, 1);
    }
    if (problem.empty() && r < 0 && r != vrcRecordDoesNotExist)
      problem = "reading the rows failed with " + std::to_string(r) + ": " + LastError();
    (void)VlmTableDelete(table);
    if (!problem.empty())
      return problem;
    // In a "rows N" block only the number of rows is compared, never their contents.
    if (B.RowCount >= 0)
      return static_cast<long long>(rows.size()) == B.RowCount
                 ? std::string()
                 : "expected " + std::to_string(B.RowCount) + " rows, got " + std::to_string(rows.size());
    std::vector<std::string> expected = B.Rows;
    // With rowsort, both sides are sorted before comparing, so row order does not matter.
    // Otherwise rows must match in order.
    if (B.RowSort) {
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
    }
    if (rows == expected)
      return {};
    std::string got;
    for (const std::string &row : rows)
      got += row + "\n";
    std::string want;
    for (const std::string &row : expected)
      want += row + "\n";
    return "rows differ\n-- expected:\n" + want + "-- got:\n" + got;
  }

  // ---- the "table" block: a table made through the creation functions
  // and filled through a table handle.

  struct TColumn {
    // A column name, which may contain spaces if it was quoted.
    std::string Name;
    // A column type from TypeNames.
    int16_t Type = 0;
    // 0 means the default size. Floats default to 4, and an explicit "(n)" overrides either.
    int32_t Size = 0;
    // Empty means the table's collation applies.
    std::string Collation;
  };

  // Maps each corpus type name to an engine column type. Several names share one type, such as the
  // four floating names all becoming ctFloat.
  static const std::vector<std::pair<std::string, int16_t>> &TypeNames() {
    static const std::vector<std::pair<std::string, int16_t>> names{
        {"INTEGER", ctLongInt}, {"SMALLINT", ctInt16},   {"BIGINT", ctInt64},
        {"BYTE", ctByte},       {"DOUBLE", ctFloat},     {"FLOAT", ctFloat},
        {"REAL", ctFloat},      {"DECIMAL", ctFloat},    {"CHAR", ctString},
        {"VARCHAR", ctString},  {"WCHAR", ctWideString}, {"VARWCHAR", ctWideString},
        {"DATE", ctDate},       {"TIME", ctTime},        {"TIMESTAMP", ctDateTime},
        {"BOOLEAN", ctBoolean}, {"LONGVARCHAR", ctMemo}, {"LONGVARWCHAR", ctWideMemo}};
    return names;
  }

  // Reads "[COLLATE c] (name TYPE[(n)] [COLLATE c], ...)".
  static bool ParseColumns(const std::string &Text, std::string &TableCollation,
                           std::vector<TColumn> &Columns) {
    // tokens: words (a name in double quotes is one word), "(", ")", ","
    std::vector<std::string> tokens;
    std::string word;
    bool quoted = false;
    // A double quote switches quoting and is dropped. Spaces, parentheses and commas inside quotes
    // stay in the word, so "my col" INTEGER gives the tokens my col and INTEGER.
    for (char c : Text) {
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (quoted) {
        word += c;
        continue;
      }
      // A separator ends the current word. Parentheses and commas become tokens of their own, and
      // whitespace is discarded.
      if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ',') {
        if (!word.empty())
          tokens.push_back(word);
        word.clear();
        if (!std::isspace(static_cast<unsigned char>(c)))
          tokens.emplace_back(1, c);
      } else
        word += c;
    }
    if (!word.empty())
      tokens.push_back(word);
    size_t i = 0;
    auto upper = [](std::string S) {
      for (char &c : S)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return S;
    };
    // A table collation is only taken when a token follows COLLATE.
    if (i + 1 < tokens.size() && upper(tokens[i]) == "COLLATE") {
      TableCollation = tokens[i + 1];
      i += 2;
    }
    if (i >= tokens.size() || tokens[i] != "(")
      return false;
    ++i;
    while (i < tokens.size()) {
      TColumn col;
      col.Name = tokens[i++];
      if (i >= tokens.size())
        return false;
      const std::string type = upper(tokens[i++]);
      auto found = std::find_if(TypeNames().begin(), TypeNames().end(),
                                [&](const auto &P) { return P.first == type; });
      if (found == TypeNames().end())
        return false;
      col.Type = found->second;
      if (col.Type == ctFloat)
        col.Size = 4;
      // A size needs exactly "(", a number and ")". The number goes through atoi, so text that is
      // not a number gives 0.
      if (i < tokens.size() && tokens[i] == "(") {
        if (i + 2 >= tokens.size() || tokens[i + 2] != ")")
          return false;
        col.Size = std::atoi(tokens[i + 1].c_str());
        i += 3;
      }
      if (i + 1 < tokens.size() && upper(tokens[i]) == "COLLATE") {
        col.Collation = tokens[i + 1];
        i += 2;
      }
      Columns.push_back(col);
      if (i < tokens.size() && tokens[i] == ",") {
        ++i;
        continue;
      }
      // After the last column, ")" must be the final token. For example, "(a INTEGER, b
      // VARCHAR(20) COLLATE x)" passes, but anything after the ")" fails.
      return i + 1 == tokens.size() && tokens[i] == ")";
    }
    // Reached for "(" with nothing after it, or for a list that ends in a trailing comma.
    return false;
  }

  // The engine's text form of a corpus value of a column of type Type: ISO
  // dates and times become the engine's own forms.
  static bool EngineText(int16_t Type, const std::string &Value, std::string &Text) {
    // Values of types other than boolean, date, time and timestamp are passed through unchanged.
    Text = Value;
    if (Type == ctBoolean) {
      // written 1 / 0 like the rows of a result
      Text = Value == "1" ? "True" : Value == "0" ? "False" : Value;
      return true;
    }
    if (Type != ctDate && Type != ctDateTime && Type != ctTime)
      return true;
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0, ms = 0;
    if (Type == ctTime) {
      // At least hh:mm is required, and missing seconds and milliseconds stay 0. So "12:30"
      // becomes 45000000 milliseconds before conversion to ticks.
      if (std::sscanf(Value.c_str(), "%d:%d:%d.%d", &hh, &mm, &ss, &ms) < 2)
        return false;
      Text = VlmTimeToStr((((hh * 60LL + mm) * 60 + ss) * 1000 + ms) * kVlmTicksPerMs, 4);
      return true;
    }
    // A valid year-month-day is required. For a timestamp, the time fields are optional and
    // default to midnight.
    const int n = std::sscanf(Value.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &m, &d, &hh, &mm, &ss, &ms);
    if (n < 3 || !VlmIsValidDate(y, m, d))
      return false;
    // The timestamp's time part is built in milliseconds, not ticks, which matches how CellText
    // prints it back.
    if (Type == ctDate)
      Text = VlmDateToStr(VlmPackDate(y, m, d));
    else
      Text = VlmTimeStampToStr(TVlmTimeStamp{VlmPackDate(y, m, d), ((hh * 60 + mm) * 60 + ss) * 1000 + ms});
    return true;
  }

  // The table is created from the parsed column list and then filled row by row through a table
  // handle. Filling stops at the first problem.
  std::string MakeTable(const TLogicBlock &B) {
    std::string collation;
    std::vector<TColumn> columns;
    if (!ParseColumns(B.Sql, collation, columns))
      return "cannot read the column list \"" + B.Sql + "\"";
    // The info starts zeroed, and put copies at most one code unit less than the field holds. This
    // keeps every name null-terminated and truncates names that are too long.
    TVlmTableInfo info{};
    auto put = [](auto &Field, const std::string &Text) {
      const std::u16string w = IcuUtf8ToUtf16(Text);
      std::copy_n(w.begin(), std::min(w.size(), std::size(Field) - 1), Field);
    };
    put(info.Name, B.TableName);
    put(info.Collation, collation);
    info.Level = 6;
    std::vector<TVlmColumnSpecRec> records(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      put(records[i].Name, columns[i].Name);
      records[i].ColumnType = columns[i].Type;
      records[i].Size = columns[i].Size;
      records[i].Options = 0x20; // nullable
      // A column without its own collation inherits the table's collation.
      put(records[i].Specification, columns[i].Collation.empty() ? collation : columns[i].Collation);
    }
    if (VlmSessCreateTable(FSess, info, records.data(), static_cast<int32_t>(records.size()), nullptr, 0) !=
        vrcOk)
      return "cannot create the table: " + LastError();
    const int32_t rltn = VlmSessOpenTable(FSess, B.TableName, "", 15, false, false);
    if (rltn <= 0)
      return "cannot open the new table: " + LastError();
    const int16_t h = VlmTableCreate(rltn, "Fill");
    if (h <= 0)
      return "no table handle: " + std::to_string(h);
    std::string problem;
    for (size_t r = 0; r < B.Rows.size() && problem.empty(); ++r) {
      std::vector<std::string> values;
      // The values of a row are split at tabs. A row ending in a tab loses its last empty field,
      // so the count check below then fails.
      std::stringstream row(B.Rows[r]);
      for (std::string v; std::getline(row, v, '\t');)
        values.push_back(v);
      const std::string where = "row " + std::to_string(r + 1) + ": ";
      if (values.size() != columns.size()) {
        problem = where + std::to_string(values.size()) + " values for " + std::to_string(columns.size()) +
                  " columns";
        break;
      }
      // A row is appended, its fields are set, and it is then posted. If any field fails, the row
      // is not posted, and the handle and relation are released anyway.
      if (VlmTableAppend(h) < 0) {
        problem = where + "cannot append: " + LastError();
        break;
      }
      for (size_t c = 0; c < values.size() && problem.empty(); ++c) {
        const auto no = static_cast<int16_t>(c + 1);
        std::string text;
        if (values[c] == "(empty)")
          // the text form of every type reads an empty text as NULL
          problem = where + "an empty text cannot be written here; insert it with SQL";
        else if (values[c] == "NULL") {
          if (VlmTablePutFieldNull(h, no) < 0)
            problem = where + "cannot set NULL: " + LastError();
        } else if (!EngineText(columns[c].Type, values[c], text))
          problem = where + "\"" + values[c] + "\" is no ISO date or time";
        else if (VlmTablePutFieldAsString(h, no, IcuUtf8ToUtf16(text)) < 0)
          problem = where + "cannot set \"" + values[c] + "\": " + LastError();
      }
      if (problem.empty() && VlmTablePost(h) < 0)
        problem = where + "cannot post: " + LastError();
    }
    (void)VlmTableDelete(h);
    (void)VlmSessCloseRelation(FSess, rltn);
    return problem;
  }

  // Only a reference is kept, so the file must outlive the runner.
  const TLogicFile &FFile;
  // Zero or below means there is no session to delete.
  int16_t FSess = 0;
  std::string FSetupError;
};

class LogicCorpusTest : public ::testing::TestWithParam<std::string> {
protected:
  // Deletes every remaining session after each file, including any left behind by a failed setup.
  ~LogicCorpusTest() override { TSessionList::Instance().DeleteAll(); }
};

TEST_P(LogicCorpusTest, GivesTheExpectedAnswers) {
  // Every problem found while loading is reported before the test stops, so one bad file shows all
  // its faults at once.
  const TLogicFile file = LoadLogicFile(CorpusDir(), GetParam(), {"directory", "single-file"});
  for (const std::string &p : file.Problems)
    ADD_FAILURE() << p;
  ASSERT_TRUE(file.Problems.empty());
  int skipped = 0;
  // once with the temporary indexes the plans make by default, once with
  // every table read whole
  for (const bool autoIndexes : {true, false}) {
    // Each pass gets a new directory and database, so the second pass never sees the tables of the
    // first.
    TTestDir dir;
    TLogicRunner runner(file, dir.Path(), autoIndexes);
    ASSERT_EQ(runner.SetupError(), "");
    // The count is reset on each pass. Since it depends only on the blocks' KnownFault, the number
    // printed is the same for both passes.
    skipped = 0;
    for (const TLogicBlock &b : file.Blocks) {
      if (!b.KnownFault.empty()) {
        ++skipped;
        continue;
      }
      const std::string problem = runner.Run(b);
      // Failures point at the .test file and the block's line rather than at this source file.
      if (!problem.empty())
        ADD_FAILURE_AT(("tests/sql/logic/" + file.Name).c_str(), b.Line)
            << file.Name << ":" << b.Line << (autoIndexes ? "" : " (without temporary indexes)") << ": "
            << b.Sql << "\n"
            << problem;
    }
  }
  if (skipped)
    std::printf("%s: %d block(s) skipped as known faults\n", file.Name.c_str(), skipped);
}

// The test name is the file name without its last extension, with any character other than a
// letter or digit replaced by "_". For example, "join-null.test" becomes join_null, and a name
// without a dot is kept whole.
std::string FileTestName(const ::testing::TestParamInfo<std::string> &Info) {
  std::string name = Info.param.substr(0, Info.param.rfind('.'));
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

// One test is created per corpus file listed in the corpus directory.
INSTANTIATE_TEST_SUITE_P(Corpus, LogicCorpusTest, ::testing::ValuesIn(LogicFiles(CorpusDir())), FileTestName);
// An empty corpus then produces no test instead of a gtest error about an uninstantiated suite.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LogicCorpusTest);

} // namespace
