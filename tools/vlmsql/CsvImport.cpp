/*
 * Imports a CSV file into a table of a session through the engine's flat handle calls. The header
 * record names the columns; when no table matches the name, a first pass over the file sizes a new
 * table's wide columns. Each later record is appended, filled through the header's column mapping
 * and posted, all inside one transaction that is committed at the end. TImportResources notes each
 * resource as it is acquired, so its destructor gives back whatever is held on any way out. Errors
 * derived from std::exception leave as EImportError.
 */
#include "tools/vlmsql/CsvImport.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmServices.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmTableHandles.h"
#include "platform/IcuText.h"
#include "tools/vlmsql/CsvReader.h"
#include "tools/vlmsql/ResultPrinter.h"
#include "tools/vlmsql/SchemaCommands.h"

namespace {

// Counted in UTF-16 code units.
constexpr size_t kMaxColumnName = 40;
constexpr uint16_t kAllRights = 0x0F;

[[noreturn]] void Fail(const std::string &Text) { throw EImportError(Text); }

[[noreturn]] void FailAt(int64_t Line, const std::string &Text) {
  Fail("line " + std::to_string(Line) + ": " + Text);
}

// The engine error behind a failed flat call, else the call's result text.
std::string EngineError(int16_t Sess, int32_t Result) {
  int16_t reason = 0;
  std::string message;
  (void)VlmSessGetLastError(Sess, reason, message);
  (void)VlmSessClearLastError(Sess);
  // A reason recorded by the session takes precedence over the call's result. Clearing it first
  // keeps a later failure from reporting it again.
  if (reason != 0)
    return "Error " + std::to_string(-reason) + ": " + message;
  return "Error " + std::to_string(Result) + ": " + VlmResultText(static_cast<int16_t>(Result));
}

std::u16string ToUtf16(const std::string &Text, int64_t Line) {
  std::u16string wide = IcuUtf8ToUtf16(Text);
  // A conversion that does not give back the same bytes marks text that is not UTF-8.
  if (IcuUtf16ToUtf8(wide) != Text)
    FailAt(Line, "the text is not UTF-8");
  return wide;
}

std::ifstream OpenFile(const std::string &FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in)
    Fail("cannot open \"" + FileName + "\"");
  return in;
}

// Reads the header record and checks its names.
std::vector<std::string> ReadHeader(TCsvReader &Reader, const std::string &FileName) {
  std::vector<std::string> names;
  // False on the very first record means the file holds no records at all.
  if (!Reader.Next(names))
    Fail("\"" + FileName + "\" is empty: its first line must name the columns");
  for (size_t i = 0; i < names.size(); ++i) {
    (void)ToUtf16(names[i], Reader.RecordLine());
    if (names[i].empty())
      FailAt(Reader.RecordLine(), "column " + std::to_string(i + 1) + " has no name");
    // Each name is compared with every earlier one through SameName, so the second occurrence is
    // the one reported.
    for (size_t j = 0; j < i; ++j)
      if (SameName(names[i], names[j]))
        FailAt(Reader.RecordLine(), "the column \"" + names[i] + "\" is named twice");
  }
  return names;
}

// For example, "3 fields where the header has 4", at the record's line.
void CheckFieldCount(const TCsvReader &Reader, size_t Count, size_t Expected) {
  if (Count != Expected)
    FailAt(Reader.RecordLine(), std::to_string(Count) + (Count == 1 ? " field" : " fields") +
                                    " where the header has " + std::to_string(Expected));
}

// Everything an import holds, given back on every way out: the record being
// appended is dropped, the transaction cancelled, the handle and the relation
// closed, and a table the import created deleted again unless it succeeded.
struct TImportResources {
  int16_t Sess = 0;
  std::string Table;
  bool Created = false;
  int32_t Rltn = 0;
  bool CloseRltn = false;
  int16_t Hdl = 0;
  bool InTransaction = false;
  bool Succeeded = false;
  std::ostream *Progress = nullptr;
  bool ProgressShown = false;

  // The pending record is cancelled before the transaction, and the handle deleted after it. The
  // relation is closed only when it was opened here, and the table deleted only when the import
  // created it and did not finish.
  ~TImportResources() {
    if (ProgressShown)
      *Progress << '\n' << std::flush;
    if (Hdl > 0)
      (void)VlmTableCancel(Hdl);
    if (InTransaction)
      (void)VlmSessCancelTransaction(Sess);
    if (Hdl > 0)
      (void)VlmTableDelete(Hdl);
    if (CloseRltn)
      (void)VlmSessCloseRelation(Sess, Rltn);
    if (Created && !Succeeded)
      (void)VlmSessDeleteTable(Sess, Table);
    (void)VlmSessClearLastError(Sess);
  }
};

// Creates the table with a wide-string column per name, each as long as the
// longest value of its column in the file.
void CreateTable(TImportResources &Res, const std::string &FileName, const std::vector<std::string> &Names) {
  // Starting at 1 gives a column whose values are all empty a size of one.
  std::vector<uint32_t> longest(Names.size(), 1);
  {
    // A separate stream and reader, so the caller's reader still stands just after the header.
    std::ifstream in = OpenFile(FileName);
    TCsvReader reader(in);
    (void)ReadHeader(reader, FileName);
    std::vector<std::string> fields;
    while (reader.Next(fields)) {
      CheckFieldCount(reader, fields.size(), Names.size());
      // Lengths are in UTF-16 code units: values "ab" and "abcd" give 4.
      for (size_t i = 0; i < fields.size(); ++i)
        longest[i] =
            std::max(longest[i], static_cast<uint32_t>(ToUtf16(fields[i], reader.RecordLine()).size()));
    }
  }
  TVlmTableInfo info{};
  const std::u16string name = IcuUtf8ToUtf16(Res.Table);
  // The test with >= leaves at least one zeroed slot after the name in the zero-initialized info.
  if (name.size() >= std::size(info.Name))
    Fail("the table name \"" + Res.Table + "\" is too long");
  std::copy(name.begin(), name.end(), info.Name);
  info.Level = 6;
  std::vector<TVlmColumnSpecRec> columns(Names.size());
  for (size_t i = 0; i < Names.size(); ++i) {
    const std::u16string column = IcuUtf8ToUtf16(Names[i]);
    if (column.size() > kMaxColumnName)
      FailAt(1, "the column name \"" + Names[i] + "\" is longer than " + std::to_string(kMaxColumnName) +
                    " characters");
    std::copy(column.begin(), column.end(), columns[i].Name);
    // A column longer than kImportMaxWideLength becomes a wide memo of size 0; any other becomes a
    // wide string as long as its longest value.
    const bool memo = longest[i] > kImportMaxWideLength;
    columns[i].ColumnType = memo ? ctWideMemo : ctWideString;
    columns[i].Size = memo ? 0 : static_cast<int32_t>(longest[i]);
    columns[i].Options = 0x20; // nullable
  }
  const int16_t r =
      VlmSessCreateTable(Res.Sess, info, columns.data(), static_cast<int32_t>(columns.size()), nullptr, 0);
  if (r < 0)
    Fail("cannot create the table \"" + Res.Table + "\": " + EngineError(Res.Sess, r));
  // Set only after creation succeeded, so the destructor never deletes a table the import found.
  Res.Created = true;
}

struct TTarget {
  int16_t FieldNo;
  std::string Name;
  uint32_t MaxLength;    // 0: no limit checked here
  bool Ansi = false;     // an 8-bit text column
  uint32_t LocaleId = 0; // and its locale
};

// The columns of the handle the header names, in the header's order.
std::vector<TTarget> MapColumns(const TImportResources &Res, const std::vector<std::string> &Names) {
  const int16_t count = VlmTableGetNumFields(Res.Hdl);
  std::vector<TTarget> columns;
  // Placeholders, each replaced by the column found for its name. If any name is not found the
  // function fails, so none of them is handed out.
  std::vector<TTarget> targets(Names.size(), TTarget{0, {}, 0});
  for (int16_t no = 1; no <= count; ++no) {
    TVlmFieldSpec spec{};
    // A field whose spec cannot be read is left out and cannot be matched.
    if (VlmTableGetFieldSpec(Res.Hdl, no, spec) < 0)
      continue;
    const std::u16string wide(spec.Name, std::find(spec.Name, spec.Name + std::size(spec.Name), u'\0'));
    const bool bounded = spec.FldType == ctString || spec.FldType == ctWideString;
    // A length limit comes only from string and wide-string columns with a positive Param; every
    // other column is 0, not checked here.
    columns.push_back(
        {no, IcuUtf16ToUtf8(wide), bounded && spec.Param > 0 ? static_cast<uint32_t>(spec.Param) : 0});
    columns.back().Ansi = VlmAnsiColumnLocale(Res.Hdl, no, columns.back().LocaleId);
  }
  std::string unknown;
  // Every unknown name is collected, so one message lists them all, for example: has no column
  // "a", "b".
  for (size_t i = 0; i < Names.size(); ++i) {
    auto found = std::find_if(columns.begin(), columns.end(),
                              [&](const TTarget &C) { return SameName(C.Name, Names[i]); });
    if (found == columns.end())
      unknown += (unknown.empty() ? "" : ", ") + ("\"" + Names[i] + "\"");
    else
      targets[i] = *found;
  }
  if (!unknown.empty())
    FailAt(1, "the table \"" + Res.Table + "\" has no column " + unknown);
  return targets;
}

} // namespace

int64_t VlmImportCsv(int16_t SessHdl, const std::string &FileName, const std::string &Table,
                     const TImportOptions &Options) {
  TImportResources res;
  res.Sess = SessHdl;
  res.Table = Table;
  res.Progress = Options.Progress;
  (void)VlmSessClearLastError(SessHdl);
  try {
    std::ifstream in = OpenFile(FileName);
    TCsvReader reader(in);
    const std::vector<std::string> names = ReadHeader(reader, FileName);

    // An existing table is matched through SameName, and its own spelling is used for every later
    // call.
    const std::vector<std::string> tables = VlmListTables(SessHdl);
    auto existing =
        std::find_if(tables.begin(), tables.end(), [&](const std::string &T) { return SameName(T, Table); });
    if (existing != tables.end())
      res.Table = *existing;
    else
      CreateTable(res, FileName, names);

    // A relation the session already holds is reused and left open; only one opened here is closed
    // by the destructor.
    res.Rltn = VlmSessFindRltnHdl(SessHdl, res.Table);
    if (res.Rltn <= 0) {
      res.Rltn = VlmSessOpenTable(SessHdl, res.Table, "", kAllRights, false, false);
      if (res.Rltn <= 0)
        Fail("cannot open the table \"" + res.Table + "\": " + EngineError(SessHdl, res.Rltn));
      res.CloseRltn = true;
    }
    res.Hdl = VlmTableCreate(res.Rltn, res.Table);
    if (res.Hdl <= 0) {
      // The handle is reset to 0 before failing, so the destructor neither cancels nor deletes a
      // handle that was never made.
      const int16_t r = res.Hdl;
      res.Hdl = 0;
      Fail("cannot open the table \"" + res.Table + "\": " + EngineError(SessHdl, r));
    }
    if (VlmTableCanModify(res.Hdl) != 1)
      Fail("the table \"" + res.Table + "\" cannot be changed");
    // The mapping is done before the transaction begins, so a mapping failure has nothing to roll
    // back.
    const std::vector<TTarget> targets = MapColumns(res, names);

    if (const int16_t r = VlmSessBeginTransaction(SessHdl); r < 0)
      Fail("cannot start a transaction: " + EngineError(SessHdl, r));
    // Set only once the begin succeeded, so the destructor cancels only a real transaction.
    res.InTransaction = true;

    int64_t rows = 0;
    std::vector<std::string> fields;
    while (reader.Next(fields)) {
      // The record's starting line, taken once and used in every message about this record.
      const int64_t line = reader.RecordLine();
      CheckFieldCount(reader, fields.size(), targets.size());
      if (const int16_t r = VlmTableAppend(res.Hdl); r < 0)
        FailAt(line, EngineError(SessHdl, r));
      for (size_t i = 0; i < fields.size(); ++i) {
        const TTarget &t = targets[i];
        int16_t r = 0;
        // An unquoted empty field becomes null, while a quoted "" is put as an empty string.
        if (fields[i].empty() && !reader.Quoted(i)) {
          r = VlmTablePutFieldNull(res.Hdl, t.FieldNo);
        } else {
          const std::u16string value = ToUtf16(fields[i], line);
          // Compared in UTF-16 code units with the column's declared length.
          if (t.MaxLength > 0 && value.size() > t.MaxLength)
            FailAt(line, "the value of \"" + t.Name + "\" is longer than its " + std::to_string(t.MaxLength) +
                             " characters");
          // an 8-bit column would keep "?" for the characters its code
          // page lacks
          bool lost = false;
          if (t.Ansi)
            (void)VlmWideToAnsi(value, t.LocaleId, &lost);
          if (lost)
            FailAt(line, "the value of \"" + t.Name + "\" has characters that its code page " +
                             std::to_string(CodePageOfLocale(t.LocaleId)) + " lacks");
          r = VlmTablePutFieldAsString(res.Hdl, t.FieldNo, value);
        }
        if (r < 0)
          FailAt(line, "the value of \"" + t.Name + "\" is refused: " + EngineError(SessHdl, r));
      }
      if (const int16_t r = VlmTablePost(res.Hdl); r < 0)
        FailAt(line, EngineError(SessHdl, r));
      ++rows;
      // Each multiple of kImportProgressRows rows rewrites the same console line through "\r"; the
      // destructor ends that line with a newline.
      if (Options.Progress && rows % kImportProgressRows == 0) {
        *Options.Progress << "\rimported " << rows << " rows" << std::flush;
        res.ProgressShown = true;
      }
    }
    const int16_t r = VlmSessEndTransaction(SessHdl);
    if (r < 0)
      Fail("cannot commit the import: " + EngineError(SessHdl, r));
    // Cleared after the commit so the destructor does not cancel it, and Succeeded keeps a table
    // the import created.
    res.InTransaction = false;
    res.Succeeded = true;
    return rows;
  } catch (const ECsvError &e) {
    // CSV errors get the line of the record they were found in.
    FailAt(e.Line(), e.what());
  } catch (const EImportError &) {
    // Import errors are passed on unchanged rather than wrapped twice.
    throw;
  } catch (const std::exception &e) {
    // Any other std::exception becomes an EImportError with the same message.
    Fail(e.what());
  }
}
