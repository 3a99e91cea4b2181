// ResultPrinter: the shell's output of a result — rows read from a table
// handle of the flat interface and printed in one of the output modes.
//
// Every value leaves as UTF-8 whatever the table's code page. Cells by
// column type:
//   Char, String, Memo        8-bit text decoded with the code page of the
//                             column's collation; WideString, WideMemo from
//                             UTF-16
//   integers, RecordId, Link  decimal; Boolean "True" / "False" (JSON
//                             true / false); Float the shortest decimal that
//                             reads back as the same double
//   Date                      "YYYY-MM-DD"; Time "HH:MM", "HH:MM:SS" or
//                             "HH:MM:SS.mmm" by its precision; DateTime
//                             "YYYY-MM-DD HH:MM:SS.mmm" ("T" between date
//                             and time in JSON)
//   Enum, Guid                the engine's text form (item name, {...})
//   Blob                      its bytes after the two type bytes: base64 in
//                             csv and json, "[blob N bytes]" in the other
//                             modes
//   NULL (an empty memo or blob included)   empty, JSON null
//
// Modes:
// In list, line and table mode a CR LF line break (the stored form of
// memos) is written as LF.
//   list   values joined by "|", one row per line
//   csv    RFC 4180: fields joined by ",", quoted when they hold a comma, a
//          quote, CR or LF (quotes doubled); an empty string is written "",
//          NULL as an empty field; lines end in CR LF
//   json   one array of objects per result, one object per line, keys the
//          column names in column order; "[]" for no rows
//   line   one "NAME = value" line per column (names right-aligned), a
//          blank line between rows
//   table  aligned columns in a frame; numbers right-aligned; a cell is one
//          line (control characters become blanks) of at most
//          kMaxCellWidth columns, longer text is cut and ends in "…". The
//          widths come from the header and the first kTableBatchRows rows;
//          later rows are printed in those widths.
// Rows are printed as they are read (table mode holds its first batch).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

enum class TOutputMode { List, Csv, Json, Line, Table };

// The mode named Name ("list", "csv", "json", "line", "table"); false when
// none.
bool VlmParseOutputMode(const std::string &Name, TOutputMode &Mode);
const char *VlmOutputModeName(TOutputMode Mode);

struct TOutputSettings {
  TOutputMode Mode = TOutputMode::List;
  bool Header = false; // list, csv, table: a line of column names first
};

// One value of a result row.
struct TResultCell {
  enum TKind : uint8_t { rckNull, rckText, rckNumber, rckBoolean, rckBlob };
  TKind Kind = rckNull;
  // Text: UTF-8; Number: its decimal text; Boolean: "True" / "False"; Blob:
  // the bytes. JsonText: a date, time or time stamp's JSON form when it
  // differs from Text.
  std::string Text;
  std::string JsonText;
};

class TResultPrinter {
public:
  static constexpr size_t kTableBatchRows = 500;
  static constexpr size_t kMaxCellWidth = 60;

  virtual ~TResultPrinter() = default;
  virtual void Begin(const std::vector<std::string> &Names) = 0;
  virtual void Row(const std::vector<TResultCell> &Cells) = 0;
  // After the last row (also after a failed read: what was read is shown).
  virtual void End() = 0;
};

std::unique_ptr<TResultPrinter> VlmMakeResultPrinter(const TOutputSettings &Settings, std::ostream &Out);

// Prints every row of table handle TblHdl, from its first record in the
// handle's order. Rows := the rows printed. 0; 1 when Stop (may be null;
// set from a signal handler) was raised before all rows were printed; or
// the negative flat result of the move or read that failed (the engine
// error is then the session's last error).
int32_t VlmPrintTableHandle(int16_t TblHdl, const TOutputSettings &Settings, std::ostream &Out, int64_t &Rows,
                            const std::atomic<bool> *Stop = nullptr);

// The number of terminal columns Text (UTF-8) takes: combining marks take
// none, wide and full-width characters two.
size_t VlmDisplayWidth(const std::string &Text);

// Whether column FieldNo of table handle TblHdl holds 8-bit text (String,
// Memo; read from the column's type like the cells), and then the locale
// of its collation (its code page through CodePageOfLocale).
bool VlmAnsiColumnLocale(int16_t TblHdl, int FieldNo, uint32_t &LocaleId);
